#pragma once

#include <atomic>

// The works that runOnOwnThread() started and whose awaiting coroutine has not taken their outcome yet. A program
// that ends while one is out leaves that coroutine suspended for good, its frame never freed: the tests' main()
// lets them finish before it returns.
namespace OwnThreadWorks {

inline std::atomic<int> &awaited()
{
    static std::atomic<int> count{0};
    return count;
}

} // namespace OwnThreadWorks
