// Reads a file of tests/text/data/ whole; the directory comes from the build (NL_TEXT_TEST_DATA).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace nl::text::testing {

inline std::string read_data_file(const std::string& name) {
  std::ifstream in(std::string(NL_TEXT_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace nl::text::testing
