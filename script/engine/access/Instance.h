// What an `x instanceof C` or `new C` site remembers of where C keeps
// "prototype": the place of C's own slot, read again at each use by
// objectAt (a value in its cell, or a Property's value read in place,
// neither of which runs anything). Only a place is kept, so another constructor, a
// moved, removed or redefined slot or an invalid object is never taken for
// the one remembered: the general read answers then.
#pragma once
#include "core/Types.h"
#include "script/engine/Function.h"
#include "script/engine/access/Names.h"

namespace LxScript {

class PrototypePlace {
public:
    // The object C's "prototype" holds, read where it lies; null when the
    // general read must answer (nothing remembered, another slot there, a
    // value that is no object in its cell, a getter or a native slot).
    [[gnu::always_inline]] Object* find(Object& constructor) const {
        return objectAt(&constructor, place, Sym::kPrototype);
    }
    // After a general read: the place of C's own "prototype", kept only
    // while the fast paths are on.
    void remember(RealEngine& engine, const Object& constructor);

private:
    // No place: namedAt refuses it, so nothing is found.
    static constexpr u32 kNoPlace = ~0u;
    u32 place = kNoPlace;
};

// What an array literal remembers of where the global object keeps "Array"
// and where that function keeps "prototype", both read again at each use:
// the prototype the engine would give the new array, read without a
// lookup. A function whose "prototype" slot is not made yet, or anything
// but a function there, is left to the general read (which makes the slot,
// or answers Object's prototype).
class ArrayPrototypePlace {
public:
    [[gnu::always_inline]] Object* find(Object& global) const {
        Object* array = objectAt(&global, place, Sym::kArray);
        const Function* f = array ? array->asFunction() : nullptr;
        return f && f->hasPrototypeSlot() ? prototype.find(*array) : nullptr;
    }
    // After a general read: both places, kept only while the fast paths
    // are on.
    void remember(RealEngine& engine, Object& global);

private:
    static constexpr u32 kNoPlace = ~0u;
    u32 place = kNoPlace;
    PrototypePlace prototype;
};

}  // namespace LxScript
