#pragma once

// Owns one open file descriptor (a file, folder, socket, pipe or terminal) and closes it exactly once: when the
// owner ends, is given another, or calls close(). It moves but never copies, so no two owners can close the same
// number, and a number closed here and then reused elsewhere is never closed again.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int descriptor) noexcept
        : m_descriptor(descriptor)
    {}
    FileDescriptor(FileDescriptor &&other) noexcept;
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor();

    int get() const noexcept { return m_descriptor; }
    bool isOpen() const noexcept { return m_descriptor >= 0; }
    // Closes now and gives close(2)'s result (0 when none was open): after writes, close can be the first to
    // report that the data did not reach the file. The descriptor counts as closed whatever the result.
    int close() noexcept;
    // Closes the one held (if any) and takes `descriptor`.
    void reset(int descriptor = -1) noexcept;
    // Hands the descriptor to a caller that closes it itself.
    int release() noexcept;

private:
    int m_descriptor = -1;
};
