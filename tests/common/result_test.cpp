/*
 * Checks that a Result can be made straight from a value or an error, gives back whichever it
 * holds, and works with move-only values and with an error type other than the default.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace nl {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return make_error("not a digit");
  return c - '0';
}

TEST(Result, CarriesValueOrErrorText) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "not a digit");
}

TEST(Result, MovesOutMoveOnlyValues) {
  Result<std::unique_ptr<std::string>> held = std::make_unique<std::string>("owned");
  // std::move makes value() run on an rvalue, so the unique_ptr, which cannot be copied, can be
  // moved out.
  std::unique_ptr<std::string> taken = std::move(held).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, "owned");
}

struct CodedError {
  int code;
};

TEST(Result, TakesAnErrorTypeOfItsOwn) {
  Result<Ok, CodedError> failed = CodedError{42};
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, 42);
  Result<Ok, CodedError> fine = Ok{};
  EXPECT_TRUE(fine.ok());
}

}  // namespace
}  // namespace nl
