// What only the Linux file facility has: writing all of a buffer to a descriptor.
#pragma once

#include <cstdint>
#include <span>

namespace nl::file {

// Writes every byte, retrying short writes and EINTR. Gives the errno of the first failed
// write(), or 0 once every byte is written.
int write_all(int fd, std::span<const std::uint8_t> bytes) noexcept;

}  // namespace nl::file
