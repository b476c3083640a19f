// Global memory and thunks: counts, failures on demand, handles from inner pointers, bad frees.
#include "w16/testing.h"
#include "w16/windows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks the global memory and thunk calls by comparing W16LiveBlocks and W16LiveThunks before and
// after each balanced run of calls, so the tests hold whatever was live at the start. The
// parameterized KernelFailures tests build on the same fixture and make allocations fail through
// W16FailAllocations, a setting that outlasts the call and has to be cleared again. The last test
// stands apart: it runs in a forked child, because it uses up the address space, and reports
// through its exit code.
class KernelMemory : public ::testing::Test {
  protected:
    // Runs even when a test stops at a failed ASSERT, so a failure setting left on cannot spoil
    // the tests that follow in the same process.
    void TearDown() override { W16FailAllocations(0, 0); }
};

TEST_F(KernelMemory, LiveBlocksCountBackToZero) {
    int before = W16LiveBlocks();
    std::vector<HGLOBAL> handles;
    // 70000 does not fit in 16 bits: a size cut to a WORD would come back from GlobalSize as 4464.
    for (DWORD size : {1u, 16u, 4096u, 70000u}) {
        HGLOBAL h = GlobalAlloc(GHND | GMEM_DDESHARE, size);
        ASSERT_NE(h, 0);
        EXPECT_EQ(GlobalSize(h), size);
        handles.push_back(h);
    }
    EXPECT_EQ(W16LiveBlocks(), before + 4);
    for (HGLOBAL h : handles)
        EXPECT_EQ(GlobalFree(h), 0);
    EXPECT_EQ(W16LiveBlocks(), before);
}

TEST_F(KernelMemory, BlocksAreZeroFilledAndStayPut) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 256);
    ASSERT_NE(h, 0);
    auto* first = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(first[i], 0) << "byte " << i;
    // A non-zero pattern, so that the later look at byte 255 tells kept contents from a block that
    // was zeroed afresh.
    std::memset(first, 0xAB, 256);
    // Other allocations in between must not move a locked block.
    HGLOBAL other = GlobalAlloc(GHND, 1 << 20);
    // FALSE here means that the lock count has reached zero, not that the call failed.
    EXPECT_TRUE(GlobalUnlock(h) == FALSE);
    EXPECT_EQ(GlobalLock(h), first);
    EXPECT_EQ(first[255], 0xAB);
    GlobalUnlock(h);
    GlobalFree(other);
    GlobalFree(h);
}

TEST_F(KernelMemory, NestedLocksUnlockInTurn) {
    HGLOBAL h = GlobalAlloc(GHND, 8);
    GlobalLock(h);
    GlobalLock(h);
    EXPECT_NE(GlobalUnlock(h), FALSE); // one lock left
    EXPECT_EQ(GlobalUnlock(h), FALSE);
    GlobalFree(h);
}

TEST_F(KernelMemory, ZeroBytesFail) {
    int before = W16LiveBlocks();
    EXPECT_EQ(GlobalAlloc(GHND, 0), 0);
    EXPECT_EQ(W16LiveBlocks(), before);
}

TEST_F(KernelMemory, GlobalHandleFindsTheBlockFromAnyInnerPointer) {
    HGLOBAL a = GlobalAlloc(GHND, 100);
    HGLOBAL b = GlobalAlloc(GHND, 100);
    auto* pa = static_cast<char*>(GlobalLock(a));
    auto* pb = static_cast<char*>(GlobalLock(b));
    // 0 and 99 are the first and last bytes of a 100-byte block, so both edges are covered as well
    // as the inside.
    for (int offset : {0, 1, 50, 99}) {
        // The handle is in the low word of the result; the lookups that find nothing are compared
        // as a whole with 0.
        EXPECT_EQ(LOWORD(GlobalHandle(pa + offset)), a) << "offset " << offset;
        EXPECT_EQ(LOWORD(GlobalHandle(pb + offset)), b) << "offset " << offset;
    }
    int onStack = 0;
    EXPECT_EQ(GlobalHandle(&onStack), 0u);
    EXPECT_EQ(GlobalHandle(nullptr), 0u);
    GlobalFree(a);
    // pa serves only as an address to look up; nothing is read through it after the free.
    EXPECT_EQ(GlobalHandle(pa), 0u) << "a freed block is nobody's";
    GlobalFree(b);
}

TEST_F(KernelMemory, FreeOfABadOrFreedHandleIsRefused) {
    int before = W16LiveBlocks();
    HGLOBAL h = GlobalAlloc(GHND, 32);
    ASSERT_EQ(GlobalFree(h), 0);
    // GlobalFree returns 0 on success and the handle itself on refusal, which is why the free
    // above expects 0 and this one expects h.
    EXPECT_EQ(GlobalFree(h), h) << "second free";
    EXPECT_EQ(GlobalFree(0), 0) << "handle 0 is never a block, so it is handed back as it is";
    EXPECT_EQ(GlobalFree(0x7777), 0x7777);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(W16LiveBlocks(), before);
}

TEST_F(KernelMemory, AFreedHandleIsNotHandedOutAgainAtOnce) {
    // A stale second free would otherwise release whoever got the handle next.
    HGLOBAL first = GlobalAlloc(GHND, 8);
    GlobalFree(first);
    HGLOBAL second = GlobalAlloc(GHND, 8);
    EXPECT_NE(second, first);
    // The stale handle must be refused while second is live, and the lock below shows that second
    // survived the attempt.
    EXPECT_EQ(GlobalFree(first), first);
    EXPECT_NE(GlobalLock(second), nullptr);
    GlobalFree(second);
}

struct FailureCase {
    const char* name;
    // The next `skip` allocations succeed and the `count` after them fail; a count of -1 keeps
    // failing until the setting is replaced.
    int skip, count;
    std::vector<bool> expected; // success of each of the next allocations
};

// Lets the test framework print a case by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const FailureCase& c) {
    return out << c.name;
}

class KernelFailures : public KernelMemory, public ::testing::WithParamInterface<FailureCase> {};

// Makes one allocation per entry of `expected` and compares each outcome in turn. With skip 2 and
// count 2, allocations 0 and 1 succeed, 2 and 3 fail, and 4 succeeds again.
TEST_P(KernelFailures, AllocationsFailOnDemand) {
    const FailureCase& c = GetParam();
    int before = W16LiveBlocks();
    W16FailAllocations(c.skip, c.count);
    std::vector<HGLOBAL> made;
    for (size_t i = 0; i < c.expected.size(); ++i) {
        HGLOBAL h = GlobalAlloc(GHND, 10);
        EXPECT_EQ(h != 0, c.expected[i]) << "allocation " << i;
        if (h) made.push_back(h);
    }
    // A failed allocation must leave no trace in the count, so only the handles in `made` are
    // added.
    EXPECT_EQ(W16LiveBlocks(), before + static_cast<int>(made.size()));
    for (HGLOBAL h : made)
        GlobalFree(h);
    W16FailAllocations(0, 0);
    HGLOBAL after = GlobalAlloc(GHND, 10);
    EXPECT_NE(after, 0) << "(0, 0) ends the failures";
    GlobalFree(after);
}

// The lambda's result becomes part of each test's name, so case names must be unique and free of
// blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, KernelFailures,
    ::testing::Values(FailureCase{"none", 0, 0, {true, true}},
                      FailureCase{"failFirst", 0, 1, {false, true, true}},
                      FailureCase{"skipTwoFailTwo", 2, 2, {true, true, false, false, true}},
                      FailureCase{"allFromThird", 2, -1, {true, true, false, false, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

void SomeCallback() {}
void OtherCallback() {}

TEST(KernelThunks, CountBackToZeroAndNeverBelow) {
    int before = W16LiveThunks();
    FARPROC a = MakeProcInstance(SomeCallback, 1);
    // Same function, so the same pointer as `a`, yet it counts as a thunk of its own and needs its
    // own free.
    FARPROC a2 = MakeProcInstance(SomeCallback, 1);
    FARPROC b = MakeProcInstance(OtherCallback, 1);
    EXPECT_EQ(a, SomeCallback) << "a thunk is the function itself";
    EXPECT_EQ(a2, SomeCallback);
    EXPECT_EQ(b, OtherCallback);
    EXPECT_EQ(W16LiveThunks(), before + 3);
    FreeProcInstance(a);
    FreeProcInstance(b);
    FreeProcInstance(b); // freed once too often
    // Three made, one free each for a and b: the extra free of b must not use up the count that a2
    // still holds, so one is left.
    EXPECT_EQ(W16LiveThunks(), before + 1);
    FreeProcInstance(a2);
    // The first free of a2 brought the count back to `before`; this one and the null one must not
    // take it lower.
    FreeProcInstance(a2);
    FreeProcInstance(nullptr);
    EXPECT_EQ(W16LiveThunks(), before);
}

} // namespace

namespace {

// Out of memory for real (an address-space limit, as `ulimit -v` sets), a program must still
// give back what it holds: freeing every block, of every kept size, neither allocates nor
// throws. In a child process, whose limit goes with it.
TEST(KernelMemoryLimit, FreesWorkWhenMemoryHasRunOut) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#endif
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<HGLOBAL> blocks;
        // Room for more than the 60000 handles the loop can add, so push_back never has to
        // allocate once memory is short.
        blocks.reserve(0x10000);
        std::vector<void*> filler;
        // Reserved before the process size is read below, so this large array is already part of
        // the measured size and does not eat into the 64 MiB margin.
        filler.reserve(1 << 22);
        struct rlimit limit;
        // Fills in the hard limit too, so that setrlimit below changes only the soft one.
        getrlimit(RLIMIT_AS, &limit);
        // A little above what the process has now: the blocks and the filler take the rest.
        std::FILE* status = std::fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        // The first number in statm is the total size in pages, hence the multiplication by the
        // page size. _exit ends the child without running the parent's exit handlers or the rest
        // of the tests.
        if (!status || std::fscanf(status, "%lu", &pages) != 1) _exit(10);
        std::fclose(status);
        limit.rlim_cur = pages * (rlim_t)sysconf(_SC_PAGESIZE) + (64u << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(11);
        // Sizes go 8, 16, up to 512 and then start over, since 512 % 512 + 8 is 8: 64 different
        // sizes in rotation.
        for (DWORD size = 8; blocks.size() < 60000; size = size % 512 + 8) {
            HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
            if (!h) break;
            blocks.push_back(h);
        }
        // Takes the rest in pages first, then in 16-byte pieces to fill the gaps that are left.
        // The capacity check keeps push_back from reallocating, which would throw here.
        for (void* p; filler.size() < filler.capacity() && (p = std::malloc(4096));)
            filler.push_back(p);
        for (void* p; filler.size() < filler.capacity() && (p = std::malloc(16));)
            filler.push_back(p);
        // Proves the premise: if even a small request still succeeds, the frees below would show
        // nothing.
        if (std::malloc(16)) _exit(12); // memory has not run out
        try {
            for (HGLOBAL h : blocks)
                if (GlobalFree(h) != 0) _exit(13);
        } catch (...) {
            _exit(14);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Checked before the exit code is read, because WEXITSTATUS means something only for a child
    // that exited by itself; codes 10 to 14 tell which step failed.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
