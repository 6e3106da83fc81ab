// The netlantern command line: what it asks for, the usage text, and how the entry routine's
// errors are written before the process exits.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "common/result.h"
#include "platform/console.h"

namespace nl::app {

// An argument as the OS hands it over: UTF-16 on Windows, bytes on Linux.
using OsString = console::OsString;

inline constexpr std::string_view kUsageText =
    "Netlantern: a menu bar/system tray website finder.\n"
    "Usage: netlantern [--screenshot <file.png>]\n";

// What the command line asks for.
struct ShowUsage {
  friend bool operator==(const ShowUsage&, const ShowUsage&) = default;
};
struct RunScreenshot {
  std::filesystem::path path;  // exactly as given
  friend bool operator==(const RunScreenshot&, const RunScreenshot&) = default;
};
struct RunTray {
  friend bool operator==(const RunTray&, const RunTray&) = default;
};
using Command = std::variant<ShowUsage, RunScreenshot, RunTray>;

// The three kinds of error the entry routine ends with, each with its own debug rendering.
struct TextError {
  std::string message;
  friend bool operator==(const TextError&, const TextError&) = default;
};
struct OsError {
  std::error_code code;
  friend bool operator==(const OsError&, const OsError&) = default;
};
struct EventLoopError {
  std::string message;
  friend bool operator==(const EventLoopError&, const EventLoopError&) = default;
};
using EntryError = std::variant<TextError, OsError, EventLoopError>;
using EntryResult = Result<Ok, EntryError>;

// Reads the arguments after the program's name, strictly left to right.
Result<Command, EntryError> parse_command_line(std::span<const OsString> arguments);

// UTF-8 text of an argument for messages: UTF-16 with each unpaired surrogate as U+FFFD on
// Windows; the bytes unchanged on Linux (the quoted rendering shows invalid UTF-8 as U+FFFD).
std::string argument_text(const OsString& argument);

// Text errors as their quoted rendering; OS and event-loop errors as a structured description.
std::string debug_rendering(const EntryError& error);

// "Error: ", the debug rendering and a line feed.
std::string error_line(const EntryError& error);

// Creates the screenshot file's parent directory and all its missing ancestors; nothing for a
// bare file name.
EntryResult create_parent_directories(const std::filesystem::path& file);

// What the entry routine reaches outside itself; the per-OS program glue fills it in.
struct EntryServices {
  std::function<Result<Ok>(const std::filesystem::path&)> run_screenshot_mode;
  std::function<EntryResult()> run_tray_mode;
  std::function<void(std::string_view bytes)> write_output;
  std::function<void(std::string_view bytes)> write_error;
};

// Parses, runs the chosen mode and reports; gives the process's exit status (0 or 1).
int run_entry(std::span<const OsString> arguments, const EntryServices& services);

}  // namespace nl::app
