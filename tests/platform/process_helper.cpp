// Child for the process tests. Modes:
//   argv                   print each parse of the command line: one hex-encoded argument a line,
//                          "--" after each
//   flood <out> <err>      write <out> bytes to stdout and <err> to stderr in alternating chunks
//   sleep                  sleep for a minute
//   exit <code>            exit with <code>
//   stdin                  read standard input to its end and print how many bytes came
//   record <file> <args>   write the parses of <args> as argv prints them into <file> (made whole
//                          under another name first), for a child nobody waits for
#include "process_helper.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

void write_all(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

// Each parse without its first `skip` arguments (the mode and its own arguments).
std::string parses_text(const std::vector<std::vector<std::string>>& parses, std::size_t skip) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  for (const auto& parse : parses) {
    for (std::size_t i = skip; i < parse.size(); ++i) {
      for (const unsigned char c : parse[i]) {
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 15]);
      }
      text.push_back('\n');
    }
    text += "--\n";
  }
  return text;
}

int print_parses(const std::vector<std::vector<std::string>>& parses) {
  write_all(stdout, parses_text(parses, 1));
  return 0;
}

int record(const std::vector<std::vector<std::string>>& parses) {
  const std::filesystem::path file = parses.front()[1];
  std::filesystem::path part = file;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << parses_text(parses, 2);
    if (!out.flush()) return 1;
  }
  std::error_code error;
  std::filesystem::rename(part, file, error);
  return error ? 1 : 0;
}

// Both pipes fill up unless the parent reads them at the same time.
int flood(std::size_t out_bytes, std::size_t err_bytes) {
  constexpr std::size_t chunk = 4096;
  std::size_t out_done = 0;
  std::size_t err_done = 0;
  while (out_done < out_bytes || err_done < err_bytes) {
    std::string piece;
    for (std::size_t i = 0; i < chunk && out_done < out_bytes; ++i, ++out_done) {
      piece.push_back(static_cast<char>('a' + out_done % 26));
    }
    write_all(stdout, piece);
    std::fflush(stdout);
    piece.clear();
    for (std::size_t i = 0; i < chunk && err_done < err_bytes; ++i, ++err_done) {
      piece.push_back(static_cast<char>('0' + err_done % 10));
    }
    write_all(stderr, piece);
    std::fflush(stderr);
  }
  return 0;
}

int count_stdin() {
  std::size_t total = 0;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin)) total += n;
  write_all(stdout, std::to_string(total));
  return 0;
}

}  // namespace

int run_helper(const std::vector<std::vector<std::string>>& parses) {
  const auto& args = parses.front();
  const std::string_view mode = args.empty() ? std::string_view() : std::string_view(args[0]);
  if (mode == "argv") return print_parses(parses);
  if (mode == "flood" && args.size() == 3) {
    return flood(std::stoul(args[1]), std::stoul(args[2]));
  }
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  if (mode == "quiet-sleep") {
    std::fclose(stdout);
    std::fclose(stderr);
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  if (mode == "exit" && args.size() == 2) return static_cast<int>(std::stoul(args[1]));
  if (mode == "stdin") return count_stdin();
  if (mode == "record" && args.size() >= 2) return record(parses);
  write_all(stderr, "process_helper: unknown mode\n");
  return 100;
}
