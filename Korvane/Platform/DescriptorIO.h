#pragma once

#include <cstddef>
#include <sys/types.h>

// Reading and writing a descriptor where a signal may interrupt the call: an interrupted call is simply made again.
// Failures give -1 or false with errno set, so each caller words its own error. All of them are plain system calls
// and thus safe in a signal handler.
namespace DescriptorIO {

// One read(2) or write(2); on a non-blocking descriptor EAGAIN comes back as a failure to wait on.
ssize_t readSome(int descriptor, void *buffer, size_t length) noexcept;
ssize_t writeSome(int descriptor, const void *data, size_t length) noexcept;

// Reads until `length` bytes have come or the end of the file; gives how many came (fewer only at the end).
ssize_t readFull(int descriptor, void *buffer, size_t length) noexcept;

// Writes all `length` bytes, at the file position or at `offset`.
bool writeFull(int descriptor, const void *data, size_t length) noexcept;
bool writeFullAt(int descriptor, const void *data, size_t length, off_t offset) noexcept;

} // namespace DescriptorIO
