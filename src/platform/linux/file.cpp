// Whole-file writes with POSIX calls; errors carry strerror's text and the errno number.
#include "platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/linux/file.h"

namespace nl::file {
namespace {

// Linux moves at most 0x7ffff000 bytes per write(); asking for 1 GiB keeps every call whole.
constexpr std::size_t kLargestWrite = std::size_t{1} << 30;

Error os_error(int error) {
  return make_error(std::string(std::strerror(error)) + " (os error " + std::to_string(error) +
                    ")");
}

}  // namespace

int write_all(int fd, std::span<const std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), kLargestWrite));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;  // no progress on a regular file: stop rather than spin
    // A short write (signal, full disk) is retried with the rest; a full disk then gives ENOSPC.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

Result<Ok> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error(errno);

  // Nothing between open() and close() can throw or return early, so the descriptor needs no owner,
  // and closing it by hand lets a failed close (delayed write errors on NFS, say) be reported.
  const int write_error = write_all(fd, bytes);
  const int close_error = ::close(fd) == 0 ? 0 : errno;
  if (write_error != 0) return os_error(write_error);
  if (close_error != 0) return os_error(close_error);
  return Ok{};
}

}  // namespace nl::file
