// The scope objects a closure keeps, nearest first. Every closure made
// keeps one list, most of them one or two long: those two stay in the
// function object, and only a longer list takes a block of its own. The
// nearest is always in place, so reading it takes no test of the count.
// A longer list's block comes from the objects' blocks, which carry no
// header.
#pragma once
#include "core/SmallBlocks.h"
#include "core/SimpleArray.h"
#include "core/Types.h"

namespace LxScript {

class Object;

class ClosureScopes {
public:
    static constexpr LxCore::u32 kInPlace = 2;

    ClosureScopes() : second(nullptr) {}
    ~ClosureScopes() { clear(); }
    ClosureScopes(const ClosureScopes&) = delete;
    ClosureScopes& operator=(const ClosureScopes&) = delete;

    LxCore::i32 getCount() const { return LxCore::i32(count); }
    // Null outside the list.
    Object* get(LxCore::i32 index) const { return LxCore::u32(index) < count ? at(LxCore::u32(index)) : nullptr; }
    // The nearest scope; null when there is none.
    Object* nearest() const { return first; }

    // Takes the objects of from (it holds Object pointers) in its order; the
    // caller counts them.
    void assign(const LxCore::SimpleArray& from) {
        clear();
        const auto n = LxCore::u32(from.getCount());
        if (n > kInPlace)
            rest = static_cast<Object**>(LxCore::SmallBlocks::alloc(restBytes(n)));
        for (LxCore::u32 i = 0; i < n; i++)
            place(i, n) = reinterpret_cast<Object*>(from.get(LxCore::i32(i)));
        count = n;
    }
    // nearest, then the scopes of outer (the function that made nearest).
    void assign(Object* nearest, const ClosureScopes& outer) {
        clear();
        const LxCore::u32 n = 1 + outer.count;
        if (n > kInPlace)
            rest = static_cast<Object**>(LxCore::SmallBlocks::alloc(restBytes(n)));
        first = nearest;
        for (LxCore::u32 i = 1; i < n; i++)
            place(i, n) = outer.at(i - 1);
        count = n;
    }
    // Forgets the objects (the caller lets them go first).
    void clear() {
        if (count > kInPlace)
            LxCore::SmallBlocks::free(rest, restBytes(count));
        first = nullptr;
        second = nullptr;
        count = 0;
    }

private:
    static size_t restBytes(LxCore::u32 n) { return size_t(n - 1) * sizeof(Object*); }
    Object* at(LxCore::u32 i) const { return i == 0 ? first : count <= kInPlace ? second : rest[i - 1]; }
    Object*& place(LxCore::u32 i, LxCore::u32 n) { return i == 0 ? first : n <= kInPlace ? second : rest[i - 1]; }

    Object* first = nullptr;
    union {
        Object* second;         // a list of two
        Object** rest;          // a longer list: all but the first
    };
    LxCore::u32 count = 0;
};

}  // namespace LxScript
