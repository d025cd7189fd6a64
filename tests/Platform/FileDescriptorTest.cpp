/*
 * Checks a move-only owner of a POSIX descriptor: moving hands the number on and empties the
 * source, assigning over an owner closes what it held, release gives the number up unclosed, and
 * close closes it once. Each test opens pipe read ends as real descriptors and asks the kernel
 * through fcntl whether a number is still open, rather than trusting the owner's own state.
 */
#include "Korvane/Platform/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace {

bool isOpenNumber(int descriptor)
{
    // F_GETFD fails with EBADF only for a number that is not open; any other outcome counts as
    // open.
    return ::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF;
}

int openPipeEnd(int *other = nullptr)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    // Only the read end is kept unless the caller asks for the write end; on failure -1 comes back
    // and the ASSERT_GE checks stop the test.
    if (other)
        *other = ends[1];
    else
        ::close(ends[1]);
    return ends[0];
}

} // namespace

// Two owners of one number would close it twice, the second time perhaps a descriptor opened since.
static_assert(!std::is_copy_constructible_v<FileDescriptor> && !std::is_copy_assignable_v<FileDescriptor>);
static_assert(std::is_nothrow_move_constructible_v<FileDescriptor> &&
              std::is_nothrow_move_assignable_v<FileDescriptor>);

TEST(FileDescriptor, OwnershipMovesAndTheNumberIsClosedOnceByItsLastOwner)
{
    const int number = openPipeEnd();
    ASSERT_GE(number, 0);
    {
        FileDescriptor first(number);
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first.isOpen());
        EXPECT_EQ(second.get(), number);
        FileDescriptor third;
        third = std::move(second);
        EXPECT_FALSE(second.isOpen());
        EXPECT_EQ(third.get(), number);
        // Moves alone must not close: the number stays open while its last owner lives.
        EXPECT_TRUE(isOpenNumber(number));
    }
    // Only third's destruction closes it; first and second, emptied by the moves, close nothing.
    EXPECT_FALSE(isOpenNumber(number));
}

TEST(FileDescriptor, TakingAnotherClosesTheOldAndReleaseHandsTheNumberOn)
{
    const int old = openPipeEnd();
    const int taken = openPipeEnd();
    ASSERT_GE(old, 0);
    ASSERT_GE(taken, 0);
    FileDescriptor owner(old);
    FileDescriptor other(taken);
    owner = std::move(other);
    EXPECT_FALSE(isOpenNumber(old));
    EXPECT_EQ(owner.get(), taken);

    // After release the test holds the number, so reset(taken) gives it back and reset() then
    // closes it.
    EXPECT_EQ(owner.release(), taken);
    EXPECT_FALSE(owner.isOpen());
    EXPECT_TRUE(isOpenNumber(taken));
    owner.reset(taken);
    owner.reset();
    EXPECT_FALSE(isOpenNumber(taken));
}

TEST(FileDescriptor, CloseReportsCloseResultOnceAndLeavesNothingToCloseAgain)
{
    const int number = openPipeEnd();
    ASSERT_GE(number, 0);
    FileDescriptor owner(number);
    EXPECT_EQ(owner.close(), 0);
    EXPECT_FALSE(owner.isOpen());
    EXPECT_FALSE(isOpenNumber(number));
    // A second close is no close(2) of a number that may belong to someone else by now.
    const int reused = openPipeEnd();
    ASSERT_GE(reused, 0);
    // A new descriptor takes the lowest free number, so reused may well equal number; a second
    // close must still report 0 and leave it open.
    EXPECT_EQ(owner.close(), 0);
    EXPECT_TRUE(isOpenNumber(reused));
    ::close(reused);

    FileDescriptor none;
    EXPECT_EQ(none.get(), -1);
    EXPECT_EQ(none.close(), 0);
}
