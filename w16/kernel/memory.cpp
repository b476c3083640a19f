// Global memory and instance thunks. Blocks never move, so a lock is only a count; handles are
// 16-bit and handed out round the table so that a freed handle is not soon reused (a stale
// GlobalFree then misses instead of freeing somebody else's block).
#include "w16/kernel/kernel.h"
#include "w16/testing.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

namespace {

struct Block {
    void* data;
    DWORD size;
    UINT flags;
    int locks;
};

std::mutex memoryLock;
std::unordered_map<HGLOBAL, Block> blocks;
std::map<uintptr_t, HGLOBAL> blockByAddress; // start address to handle, for GlobalHandle
HGLOBAL lastHandle = 0;

int allocationsToSkip = 0;
int allocationsToFail = 0; // below 0: every one from now on

std::unordered_map<FARPROC, int> thunks;
int liveThunks = 0;

// Under memoryLock. 0 when every handle is taken.
HGLOBAL NextFreeHandle() {
    for (unsigned tries = 0; tries < 0xFFFF; ++tries) {
        lastHandle = lastHandle == 0xFFFF ? 1 : lastHandle + 1;
        if (!blocks.count(lastHandle)) return lastHandle;
    }
    return 0;
}

// Under memoryLock: whether W16FailAllocations wants this allocation to fail.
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
    auto it = blocks.find(mem);
    return it == blocks.end() ? nullptr : &it->second;
}

} // namespace

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) {
    std::lock_guard guard(memoryLock);
    if (FailThisAllocation() || bytes == 0) return 0;
    HGLOBAL handle = NextFreeHandle();
    if (handle == 0) return 0;
    // Always zero-filled: GMEM_ZEROINIT costs nothing extra and stale bytes help nobody.
    void* data = std::calloc(1, bytes);
    if (!data) return 0;
    blocks[handle] = Block{data, bytes, flags, 0};
    blockByAddress[reinterpret_cast<uintptr_t>(data)] = handle;
    return handle;
}

LPVOID GlobalLock(HGLOBAL mem) {
    std::lock_guard guard(memoryLock);
    Block* block = Find(mem);
    if (!block) return nullptr;
    ++block->locks;
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL mem) {
    std::lock_guard guard(memoryLock);
    Block* block = Find(mem);
    if (!block) return FALSE;
    if (block->locks > 0) --block->locks;
    return block->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    std::lock_guard guard(memoryLock);
    Block* block = Find(mem);
    if (!block) return mem;
    blockByAddress.erase(reinterpret_cast<uintptr_t>(block->data));
    std::free(block->data);
    blocks.erase(mem);
    return 0;
}

DWORD GlobalHandle(const void* p) {
    std::lock_guard guard(memoryLock);
    auto address = reinterpret_cast<uintptr_t>(p);
    auto it = blockByAddress.upper_bound(address);
    if (it == blockByAddress.begin()) return 0;
    --it;
    const Block& block = blocks.at(it->second);
    if (address - it->first >= block.size) return 0;
    return it->second;
}

DWORD GlobalSize(HGLOBAL mem) {
    std::lock_guard guard(memoryLock);
    Block* block = Find(mem);
    return block ? block->size : 0;
}

int W16LiveBlocks(void) {
    std::lock_guard guard(memoryLock);
    return static_cast<int>(blocks.size());
}

void W16FailAllocations(int skip, int count) {
    std::lock_guard guard(memoryLock);
    allocationsToSkip = skip > 0 && count != 0 ? skip : 0;
    allocationsToFail = count;
}

FARPROC MakeProcInstance(FARPROC proc, HINSTANCE) {
    if (!proc) return nullptr;
    std::lock_guard guard(memoryLock);
    ++thunks[proc];
    ++liveThunks;
    return proc;
}

void FreeProcInstance(FARPROC proc) {
    std::lock_guard guard(memoryLock);
    auto it = thunks.find(proc);
    if (it == thunks.end()) return;
    if (--it->second == 0) thunks.erase(it);
    --liveThunks;
}

int W16LiveThunks(void) {
    std::lock_guard guard(memoryLock);
    return liveThunks;
}
