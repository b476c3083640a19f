// Global memory and instance thunks. Blocks never move, so a lock is only a count; handles are
// 16-bit and handed out round the table so that a freed handle is not soon reused (a stale
// GlobalFree then misses instead of freeing somebody else's block). The table has a slot for
// every handle, so that a block is found, made and freed without a search: a program that
// allocates a block per log line does so many thousand times a second.
#include "w16/kernel/kernel.h"
#include "w16/testing.h"

// Under the address sanitizer every block goes back to the C heap at once, so that a use
// after GlobalFree is caught as one and the leak check sees nothing kept.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define W16_KEEP_NO_BLOCKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define W16_KEEP_NO_BLOCKS 1
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/single_threaded.h>
#include <unordered_map>
#include <vector>

namespace {

struct Block {
    void* data; // null: the handle is free
    DWORD size;
    UINT flags;
    int locks;
};

std::mutex memoryMutex;

// The memory lock, taken only once the program has more than one thread: until then nobody
// can race, and a log that makes and frees a block per line would pay for it on every one.
struct MemoryLock {
    bool held;
    MemoryLock() : held(!__libc_single_threaded) {
        if (held) memoryMutex.lock();
    }
    ~MemoryLock() {
        if (held) memoryMutex.unlock();
    }
    MemoryLock(const MemoryLock&) = delete;
    MemoryLock& operator=(const MemoryLock&) = delete;
};
std::vector<Block> blocks(0x10000); // handle n is blocks[n]; handle 0 is never given out
int liveBlocks = 0;
HGLOBAL lastHandle = 0;

// Small blocks given back are kept for the next allocation of their size rather than returned
// to the C heap at once: a log frees its 16000 line blocks together and makes them anew one by
// one. A free never allocates (and so never throws), even when memory has run out: a program
// out of memory must still be able to give back what it holds. So the room to keep a block is
// made when it is allocated, where a failure is allowed; a block with no room goes back to
// the C heap.
#ifdef W16_KEEP_NO_BLOCKS
const DWORD keptMaxSize = 0;
#else
const DWORD keptMaxSize = 512;
#endif
const size_t keptMaxBytes = 8u << 20;
// By size; never destroyed, so that what it keeps stays reachable to the very end.
std::vector<void*>* const kept = new std::vector<void*>[keptMaxSize + 1];
size_t* const liveOfSize = new size_t[keptMaxSize + 1]();
size_t keptBytes = 0;

void* NewData(DWORD bytes) {
    if (bytes <= keptMaxSize && !kept[bytes].empty()) {
        void* data = kept[bytes].back();
        kept[bytes].pop_back();
        keptBytes -= bytes;
        return std::memset(data, 0, bytes);
    }
    return std::calloc(1, bytes);
}

// After an allocation: room to keep every live block of its size once it is freed.
void MakeRoomToKeep(DWORD bytes) {
    if (bytes > keptMaxSize) return;
    std::vector<void*>& list = kept[bytes];
    size_t wanted = list.size() + ++liveOfSize[bytes];
    if (list.capacity() >= wanted) return; // nearly always
    wanted = std::min(wanted, keptMaxBytes / bytes);
    if (list.capacity() >= wanted) return;
    try {
        list.reserve(std::max(wanted, 2 * list.capacity()));
    } catch (const std::bad_alloc&) {
        // Out of memory: the block goes back to the C heap when it is freed.
    }
}

void DropData(void* data, DWORD bytes) {
    if (bytes <= keptMaxSize) {
        --liveOfSize[bytes];
        std::vector<void*>& list = kept[bytes];
        if (list.size() < list.capacity() && keptBytes + bytes <= keptMaxBytes) {
            list.push_back(data); // within its capacity: no allocation
            keptBytes += bytes;
            return;
        }
    }
    std::free(data);
}

int allocationsToSkip = 0;
int allocationsToFail = 0; // below 0: every one from now on

std::unordered_map<FARPROC, int> thunks;
int liveThunks = 0;

// Under the memory lock. 0 when every handle is taken.
HGLOBAL NextFreeHandle() {
    for (unsigned tries = 0; tries < 0xFFFF; ++tries) {
        lastHandle = lastHandle == 0xFFFF ? 1 : lastHandle + 1;
        if (!blocks[lastHandle].data) return lastHandle;
    }
    return 0;
}

// Under the memory lock: whether W16FailAllocations wants this allocation to fail.
bool FailThisAllocation() {
    if (allocationsToSkip > 0) {
        --allocationsToSkip;
        return false;
    }
    if (allocationsToFail == 0) return false;
    if (allocationsToFail > 0) --allocationsToFail;
    return true;
}

Block* Find(HGLOBAL mem) {
    return mem != 0 && blocks[mem].data ? &blocks[mem] : nullptr;
}

} // namespace

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) {
    MemoryLock guard;
    if (FailThisAllocation() || bytes == 0) return 0;
    HGLOBAL handle = NextFreeHandle();
    if (handle == 0) return 0;
    // Always zero-filled: GMEM_ZEROINIT costs nothing extra and stale bytes help nobody.
    void* data = NewData(bytes);
    if (!data) return 0;
    MakeRoomToKeep(bytes);
    blocks[handle] = Block{data, bytes, flags, 0};
    ++liveBlocks;
    return handle;
}

LPVOID GlobalLock(HGLOBAL mem) {
    MemoryLock guard;
    Block* block = Find(mem);
    if (!block) return nullptr;
    ++block->locks;
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL mem) {
    MemoryLock guard;
    Block* block = Find(mem);
    if (!block) return FALSE;
    if (block->locks > 0) --block->locks;
    return block->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    MemoryLock guard;
    Block* block = Find(mem);
    if (!block) return mem;
    DropData(block->data, block->size);
    *block = Block{};
    --liveBlocks;
    return 0;
}

// A walk over the table: only a block given back from its pointer alone needs it.
DWORD GlobalHandle(const void* p) {
    MemoryLock guard;
    auto address = reinterpret_cast<uintptr_t>(p);
    for (size_t handle = 1; handle < blocks.size(); ++handle) {
        const Block& block = blocks[handle];
        auto start = reinterpret_cast<uintptr_t>(block.data);
        if (block.data && address >= start && address - start < block.size) return (DWORD)handle;
    }
    return 0;
}

DWORD GlobalSize(HGLOBAL mem) {
    MemoryLock guard;
    Block* block = Find(mem);
    return block ? block->size : 0;
}

int W16LiveBlocks(void) {
    MemoryLock guard;
    return liveBlocks;
}

void W16FailAllocations(int skip, int count) {
    MemoryLock guard;
    allocationsToSkip = skip > 0 && count != 0 ? skip : 0;
    allocationsToFail = count;
}

FARPROC MakeProcInstance(FARPROC proc, HINSTANCE) {
    if (!proc) return nullptr;
    MemoryLock guard;
    ++thunks[proc];
    ++liveThunks;
    return proc;
}

void FreeProcInstance(FARPROC proc) {
    MemoryLock guard;
    auto it = thunks.find(proc);
    if (it == thunks.end()) return;
    if (--it->second == 0) thunks.erase(it);
    --liveThunks;
}

int W16LiveThunks(void) {
    MemoryLock guard;
    return liveThunks;
}
