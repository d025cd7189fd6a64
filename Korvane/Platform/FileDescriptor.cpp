#include "Korvane/Platform/FileDescriptor.h"

#include <unistd.h>
#include <utility>

FileDescriptor::FileDescriptor(FileDescriptor &&other) noexcept
    : m_descriptor(other.release())
{}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    close();
}

int FileDescriptor::close() noexcept
{
    const int descriptor = release();
    // Linux releases the number even when close reports EINTR, so it is never closed a second time.
    return descriptor >= 0 ? ::close(descriptor) : 0;
}

void FileDescriptor::reset(int descriptor) noexcept
{
    close();
    m_descriptor = descriptor;
}

int FileDescriptor::release() noexcept
{
    return std::exchange(m_descriptor, -1);
}
