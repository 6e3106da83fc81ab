// Files: writing a whole file at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.h"

namespace nl::file {

// Creates the file, or empties it if it exists, and writes all the bytes. A failure to open, write
// or close gives the system's text and code: "No such file or directory (os error 2)" on Linux
// (strerror and errno), "The system cannot find the path specified. (os error 3)" on Windows
// (FormatMessageW and GetLastError). A failed write leaves the file incomplete.
Result<Ok> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace nl::file
