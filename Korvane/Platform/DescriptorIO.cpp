/*
 * Wraps read(2), write(2) and pwrite(2) so that EINTR simply repeats the call. The full variants
 * build on readSome and writeSome, looping over partial transfers. On any other failure they
 * return -1 or false, with errno as the failing call left it.
 */
#include "Korvane/Platform/DescriptorIO.h"

#include <cerrno>
#include <unistd.h>

namespace DescriptorIO {

ssize_t readSome(int descriptor, void *buffer, size_t length) noexcept
{
    ssize_t count = 0;
    // Only EINTR repeats; EAGAIN and every other error return -1 at once.
    do {
        count = ::read(descriptor, buffer, length);
    } while (count < 0 && errno == EINTR);
    return count;
}

ssize_t writeSome(int descriptor, const void *data, size_t length) noexcept
{
    ssize_t count = 0;
    do {
        count = ::write(descriptor, data, length);
    } while (count < 0 && errno == EINTR);
    return count;
}

ssize_t readFull(int descriptor, void *buffer, size_t length) noexcept
{
    char *cursor = static_cast<char *>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t count = readSome(descriptor, cursor + done, length - done);
        if (count < 0)
            return -1;
        // A read of 0 bytes is the end of the file: the count so far comes back, e.g. 10 when 16
        // were asked.
        if (count == 0)
            break;
        done += size_t(count);
    }
    return ssize_t(done);
}

bool writeFull(int descriptor, const void *data, size_t length) noexcept
{
    const char *cursor = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t count = writeSome(descriptor, cursor, length);
        if (count < 0)
            return false;
        cursor += count;
        length -= size_t(count);
    }
    return true;
}

bool writeFullAt(int descriptor, const void *data, size_t length, off_t offset) noexcept
{
    const char *cursor = static_cast<const char *>(data);
    while (length > 0) {
        // pwrite leaves the file position alone, so the offset is advanced by hand: a 100-byte
        // write at 4096 that takes 60 continues with 40 bytes at 4156.
        const ssize_t count = ::pwrite(descriptor, cursor, length, offset);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        cursor += count;
        length -= size_t(count);
        offset += count;
    }
    return true;
}

} // namespace DescriptorIO
