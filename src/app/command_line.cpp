/*
 * Turns the program's arguments into one command, runs it through the caller's services and
 * reduces the outcome to an exit status. Parsing finishes before anything runs, so a bad argument
 * has no side effects. A failure from parsing or from the chosen mode takes the same path:
 * rendered as one error line, handed to write_error, status 1. No state is kept between calls.
 */
#include "app/command_line.h"

#include <string>
#include <type_traits>
#include <utility>

#include "text/quote.h"
#include "text/utf8.h"

namespace nl::app {

namespace {

// An OS string made of ASCII characters, for comparing arguments with the option names.
OsString os_string(std::string_view ascii) {
  return OsString(ascii.begin(), ascii.end());
}

// argument_text copies wide units one for one into a u16string, which would cut off values if
// wchar_t were wider than 16 bits.
static_assert(!std::is_same_v<OsString::value_type, wchar_t> || sizeof(wchar_t) == sizeof(char16_t),
              "wide OS strings are UTF-16");

}  // namespace

std::string argument_text(const OsString& argument) {
  if constexpr (std::is_same_v<OsString::value_type, wchar_t>) {
    return text::utf16_to_utf8(std::u16string(argument.begin(), argument.end()));
  } else {
    return std::string(argument.begin(), argument.end());
  }
}

Result<Command, EntryError> parse_command_line(std::span<const OsString> arguments) {
  const OsString screenshot = os_string("--screenshot");
  const OsString help = os_string("--help");
  std::optional<std::filesystem::path> screenshot_path;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const OsString& argument = arguments[i];
    if (argument == screenshot) {
      if (i + 1 == arguments.size()) {
        return EntryError{TextError{"--screenshot requires a PNG filename"}};
      }
      // The next argument is taken as the path whatever it looks like: "--screenshot --help" names
      // a file "--help". When the option is repeated, the last path wins.
      screenshot_path = std::filesystem::path(arguments[++i]);
    } else if (argument == help) {
      return Command{ShowUsage{}};  // later arguments are not looked at
    } else {
      return EntryError{TextError{"Unknown argument: " + argument_text(argument)}};
    }
  }
  if (screenshot_path) return Command{RunScreenshot{std::move(*screenshot_path)}};
  return Command{RunTray{}};
}

std::string debug_rendering(const EntryError& error) {
  if (const auto* text_error = std::get_if<TextError>(&error)) {
    return text::quote(text_error->message);
  }
  if (const auto* os_error = std::get_if<OsError>(&error)) {
    return "Os { code: " + std::to_string(os_error->code.value()) +
           ", category: " + text::quote(os_error->code.category().name()) +
           ", message: " + text::quote(os_error->code.message()) + " }";
  }
  // Only the third alternative is left here, so std::get cannot throw.
  return "EventLoop { message: " + text::quote(std::get<EventLoopError>(error).message) + " }";
}

std::string error_line(const EntryError& error) {
  return "Error: " + debug_rendering(error) + "\n";
}

EntryResult create_parent_directories(const std::filesystem::path& file) {
  const std::filesystem::path parent = file.parent_path();
  if (parent.empty()) return Ok{};
  std::error_code code;
  std::filesystem::create_directories(parent, code);
  // The code is tested, not the returned bool, which is also false when the directory already
  // exists.
  if (code) return EntryError{OsError{code}};
  return Ok{};
}

namespace {

EntryResult run_command(const Command& command, const EntryServices& services) {
  if (std::holds_alternative<ShowUsage>(command)) {
    services.write_output(kUsageText);
    return Ok{};
  }
  if (const auto* screenshot = std::get_if<RunScreenshot>(&command)) {
    // Runs before the screenshot is taken, so a directory that cannot be made ends the command
    // with an OsError and the service is never called.
    if (auto made = create_parent_directories(screenshot->path); !made) return made;
    auto shot = services.run_screenshot_mode(screenshot->path);
    // The service has its own error type; only its message is carried over, so it prints as quoted
    // text.
    if (!shot) return EntryError{TextError{shot.error().message}};
    return Ok{};
  }
  return services.run_tray_mode();
}

}  // namespace

int run_entry(std::span<const OsString> arguments, const EntryServices& services) {
  auto command = parse_command_line(arguments);
  EntryResult result = command ? run_command(*command, services) : EntryResult(command.error());
  if (result) return 0;
  services.write_error(error_line(result.error()));
  return 1;
}

}  // namespace nl::app
