// Launch at login on Windows with the real reg.exe. Under Wine each test program gets a prefix
// of its own, so the registry starts clean; the value is read back through the registry API.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/win32/process.h"
#include "support/temp_folder.h"
#include "tray/launch_at_login.h"
#include "tray/reg_launch_at_login.h"

namespace nl::tray {
namespace {

using ::testing::ElementsAre;
using Arguments = std::vector<std::string>;

const wchar_t kRunSubkey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::optional<std::wstring> stored_value() {
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunSubkey, L"Netlantern", RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring data(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunSubkey, L"Netlantern", RRF_RT_REG_SZ, nullptr,
                     data.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.resize(size / sizeof(wchar_t));
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  return data;
}

bool value_exists() {
  return ::RegGetValueW(HKEY_CURRENT_USER, kRunSubkey, L"Netlantern", RRF_RT_ANY, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
}

void plant(DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kRunSubkey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(::RegSetValueExW(key, L"Netlantern", 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
}

void plant_text(const std::wstring& text) {
  plant(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::wstring quoted(const std::filesystem::path& path) {
  return L"\"" + path.native() + L"\"";
}

std::filesystem::path system_reg() {
  std::wstring folder(MAX_PATH, L'\0');
  folder.resize(::GetSystemDirectoryW(folder.data(), MAX_PATH));
  return std::filesystem::path(folder) / L"reg.exe";
}

class RealReg : public ::testing::Test {
 protected:
  void SetUp() override {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunSubkey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      ::RegDeleteValueW(key, L"Netlantern");
      ::RegCloseKey(key);
    }
    ASSERT_FALSE(value_exists());
  }
};

TEST_F(RealReg, OnOffTable) {
  const auto self = process::executable_path();
  ASSERT_TRUE(self.ok());

  EXPECT_FALSE(is_launch_at_login_enabled());
  ASSERT_TRUE(set_launch_at_login(false).ok());  // absent: nothing to delete
  EXPECT_FALSE(is_launch_at_login_enabled());

  const auto on = set_launch_at_login(true);
  ASSERT_TRUE(on.ok()) << on.error().message;
  EXPECT_TRUE(is_launch_at_login_enabled());
  EXPECT_EQ(stored_value(), quoted(*self));

  // Data naming another program: still on, and turning on writes our path over it.
  plant_text(L"\"C:\\Other Program\\other.exe\" --minimized");
  EXPECT_TRUE(is_launch_at_login_enabled());
  ASSERT_TRUE(set_launch_at_login(true).ok());
  EXPECT_EQ(stored_value(), quoted(*self));

  ASSERT_TRUE(set_launch_at_login(false).ok());
  EXPECT_FALSE(value_exists());
  EXPECT_FALSE(is_launch_at_login_enabled());
}

// The value's existence is the state, whatever its type.
TEST_F(RealReg, ValueOfAnyTypeMeansOn) {
  const DWORD number = 7;
  plant(REG_DWORD, &number, sizeof number);
  EXPECT_TRUE(is_launch_at_login_enabled());
  ASSERT_TRUE(set_launch_at_login(false).ok());
  EXPECT_FALSE(value_exists());
}

// Through the process seam: the exact command lines reach the system's reg.exe, none with a
// console window, and turning off an absent value runs no delete.
TEST_F(RealReg, CommandLinesAndCreationFlags) {
  std::vector<DWORD> flags;
  std::vector<std::wstring> applications;
  std::vector<Arguments> runs;
  RegTool tool{system_reg()};
  tool.run = [&](const process::Command& command) {
    runs.push_back(command.arguments);
    return process::win32::run(command, [&](const wchar_t* application, wchar_t* line, DWORD f,
                                            STARTUPINFOW* startup, PROCESS_INFORMATION* info) {
      flags.push_back(f);
      applications.emplace_back(application);
      return process::win32::create_process(application, line, f, startup, info);
    });
  };
  const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

  ASSERT_TRUE(
      reg_set_launch_at_login(tool, false, [] { return Result<std::string>("unused"); }).ok());
  EXPECT_THAT(runs, ElementsAre(Arguments{"query", key, "/v", "Netlantern"}));

  const std::string data = "C:\\Program Files\\Netlantern\\netlantern.exe";
  ASSERT_TRUE(reg_set_launch_at_login(tool, true, [&] { return Result<std::string>(data); }).ok());
  EXPECT_EQ(stored_value(), L"\"C:\\Program Files\\Netlantern\\netlantern.exe\"");
  ASSERT_TRUE(
      reg_set_launch_at_login(tool, false, [] { return Result<std::string>("unused"); }).ok());
  EXPECT_FALSE(value_exists());

  EXPECT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs.back(), (Arguments{"delete", key, "/v", "Netlantern", "/f"}));
  ASSERT_EQ(flags.size(), runs.size());
  for (std::size_t i = 0; i < flags.size(); ++i) {
    EXPECT_EQ(flags[i] & CREATE_NO_WINDOW, 0x08000000u) << "run " << i;
    EXPECT_EQ(applications[i], system_reg().native());
  }
}

// The stored data is the whole path in quotes, spaces inside them.
TEST_F(RealReg, ProgramInFolderWithSpaces) {
  const auto self = process::executable_path();
  ASSERT_TRUE(self.ok());
  testing::TempFolder temp("nl-launch-at-login");
  const auto folder = temp.path() / "folder with spaces";
  std::filesystem::create_directories(folder);
  const auto probe = folder / "launch at login probe.exe";
  std::filesystem::copy_file(self->parent_path() / NL_LAUNCH_AT_LOGIN_PROBE_NAME, probe);

  const auto on = process::run({probe, {"on"}, std::chrono::seconds(30)});
  ASSERT_TRUE(on.ok()) << on.error().message;
  ASSERT_EQ(on->exit_code, 0u) << on->error_output;
  EXPECT_EQ(stored_value(), quoted(probe));

  const auto query = process::run({probe, {"query"}, std::chrono::seconds(30)});
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(query->output, "true");
  const auto off = process::run({probe, {"off"}, std::chrono::seconds(30)});
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off->exit_code, 0u) << off->error_output;
  EXPECT_FALSE(value_exists());
}

// A reg.exe planted beside the program would win a program search; the system's must run instead.
// The stand-in answers every query with exit code 0, the system's reg.exe finds no value.
TEST_F(RealReg, PlantedRegBesideTheProgramIsNotRun) {
  const auto self = process::executable_path();
  ASSERT_TRUE(self.ok());
  testing::TempFolder folder("nl-planted-reg");
  const auto probe = folder.path() / "probe.exe";
  std::filesystem::copy_file(self->parent_path() / NL_LAUNCH_AT_LOGIN_PROBE_NAME, probe);
  std::filesystem::copy_file(self->parent_path() / NL_FAKE_REG_NAME, folder.path() / "reg.exe");

  const auto query = process::run({probe, {"query"}, std::chrono::seconds(30)});
  ASSERT_TRUE(query.ok()) << query.error().message;
  EXPECT_EQ(query->output, "false");
}

}  // namespace
}  // namespace nl::tray
