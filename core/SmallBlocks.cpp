// Small blocks without a header, carved from chunks of the core heap.
#include "core/SmallBlocks.h"

#include <algorithm>
#include <new>
#include <vector>

#include "core/Heap.h"

namespace LxCore {

SmallBlocks::Lists SmallBlocks::lists = {};

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer every block is its own, so that a use after
// free is caught.
void* SmallBlocks::allocOther(size_t size) { return Heap::alloc(size); }
void SmallBlocks::freeOther(void* p) { Heap::free(p); }
size_t SmallBlocks::releaseFreeChunks() { return 0; }
size_t SmallBlocks::bytesInUse() { return 0; }
#else
namespace {

constexpr size_t kChunkSize = 64 * 1024;

// The newest chunk's unused room, and every chunk handed out.
struct Chunks {
    char* next = nullptr;
    char* end = nullptr;
    std::vector<void*> all;             // kept for reuse, given back only on request
};

// Never destroyed: blocks may be freed while the process exits.
Chunks& chunks() {
    static Chunks* state = new Chunks;
    return *state;
}

}  // namespace

void* SmallBlocks::allocOther(size_t size) {
    if (size > kLargest)
        return Heap::alloc(size);
    // The class's list is empty: a block from the newest chunk.
    const size_t sizeClass = classOf(size);
    const size_t bytes = (sizeClass + 1) * kStep;
    Chunks& c = chunks();
    if (size_t(c.end - c.next) < bytes) {
        void* chunk = Heap::alloc(kChunkSize);
        try {
            c.all.push_back(chunk);
        } catch (...) {
            Heap::free(chunk);
            throw;
        }
        // The rest of the chunk before (less than the block asked for) is a
        // free block too, so that every chunk but the newest is carved whole.
        if (const size_t rest = size_t(c.end - c.next)) {
            void*& first = lists.free[classOf(rest)];
            *reinterpret_cast<void**>(c.next) = first;
            first = c.next;
        }
        c.next = static_cast<char*>(chunk);
        c.end = c.next + kChunkSize;
    }
    void* block = c.next;
    c.next += bytes;
    return block;
}

void SmallBlocks::freeOther(void* p) { Heap::free(p); }

size_t SmallBlocks::bytesInUse() {
    const Chunks& c = chunks();
    size_t bytes = c.all.size() * kChunkSize - size_t(c.end - c.next);
    for (size_t k = 0; k < kClasses; k++)
        for (void* block = lists.free[k]; block; block = *static_cast<void**>(block))
            bytes -= (k + 1) * kStep;
    return bytes;
}

// The free bytes of each chunk are summed over the free lists; a chunk
// (not the newest, which is still being carved) whose bytes are all free
// loses its blocks from the lists and goes back. Linear in the free
// blocks, with a search among the chunks for each.
size_t SmallBlocks::releaseFreeChunks() {
    Chunks& c = chunks();
    const size_t count = c.all.size();
    if (count < 2)
        return 0;
    std::vector<char*> starts;
    std::vector<size_t> freeBytes;
    try {
        starts.reserve(count - 1);
        freeBytes.assign(count - 1, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (size_t i = 0; i + 1 < count; i++)
        starts.push_back(static_cast<char*>(c.all[i]));
    std::sort(starts.begin(), starts.end());
    // The index of the chunk that holds a block; count - 1 for the newest.
    auto chunkOf = [&](void* block) {
        const char* at = static_cast<char*>(block);
        auto after = std::upper_bound(starts.begin(), starts.end(), at);
        if (after == starts.begin() || at >= *(after - 1) + kChunkSize)
            return count - 1;
        return size_t(after - starts.begin() - 1);
    };
    bool any = false;
    for (size_t k = 0; k < kClasses; k++)
        for (void* block = lists.free[k]; block; block = *static_cast<void**>(block)) {
            const size_t at = chunkOf(block);
            if (at < count - 1)
                any |= (freeBytes[at] += (k + 1) * kStep) == kChunkSize;
        }
    if (!any)
        return 0;
    for (size_t k = 0; k < kClasses; k++) {
        void** link = &lists.free[k];
        while (void* block = *link) {
            const size_t at = chunkOf(block);
            if (at < count - 1 && freeBytes[at] == kChunkSize)
                *link = *static_cast<void**>(block);
            else
                link = static_cast<void**>(block);
        }
    }
    size_t kept = 0, released = 0;
    for (size_t i = 0; i + 1 < count; i++) {
        void* chunk = c.all[i];
        if (freeBytes[chunkOf(chunk)] == kChunkSize) {
            Heap::free(chunk);
            released += kChunkSize;
        } else {
            c.all[kept++] = chunk;
        }
    }
    c.all[kept++] = c.all[count - 1];
    c.all.resize(kept);
    return released;
}
#endif

}  // namespace LxCore
