// Small blocks without a header: for callers that know a block's size when
// they give it back (script objects and their cells, short string buffers).
#pragma once
#include <cstddef>
#include "core/Types.h"

namespace LxCore {

// Blocks of up to kLargest bytes in size classes of kStep, carved from
// chunks of the core heap that are kept for reuse: no header per block, and
// no search of a general heap for the many small blocks. Larger blocks go
// to the core heap. The caller passes the size back when it frees. Like the
// core heap's caches, one thread uses it at a time.
class SmallBlocks {
public:
    static constexpr size_t kLargest = 256;
    static constexpr size_t kStep = 8;
    static constexpr size_t kClasses = kLargest / kStep;

    // Inline: a block of a class with a free one is a pop off its list.
    static void* alloc(size_t size) {
#if !defined(__SANITIZE_ADDRESS__)
        if (size <= kLargest) {
            void*& first = lists.free[classOf(size)];
            if (void* block = first) {
                first = *static_cast<void**>(block);
                return block;
            }
        }
#endif
        return allocOther(size);            // throws std::bad_alloc
    }
    static void free(void* p, size_t size) {
#if !defined(__SANITIZE_ADDRESS__)
        if (p && size <= kLargest) {
            void*& first = lists.free[classOf(size)];
            *static_cast<void**>(p) = first;
            first = p;
            return;
        }
#endif
        freeOther(p);
    }
    // Gives the chunks none of whose blocks is in use back to the core
    // heap, so that what was freed serves any need (after a reset). The
    // bytes given back; 0 also when there is no memory to sort the chunks
    // in.
    static size_t releaseFreeChunks();
    // The bytes of the chunks handed out and not given back: tests see that
    // every block goes back to the size it came from. 0 under the address
    // sanitizer, which gives each block its own so that a use after free is
    // caught.
    static size_t bytesInUse();

private:
    // Free lists by class: a block's first word links the next. Plain data
    // that is never destroyed: blocks may be freed while the process exits.
    struct Lists {
        void* free[kClasses];
    };
    static Lists lists;

    static size_t classOf(size_t size) { return size == 0 ? 0 : (size - 1) / kStep; }
    static void* allocOther(size_t size);
    static void freeOther(void* p);
};

}  // namespace LxCore
