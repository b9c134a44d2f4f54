// What an `x instanceof C` site remembers of where C keeps "prototype": the
// place of C's own slot, read again at each use as Object::getValue reads an
// own live slot (a value in its cell, or a plain Property's value, neither
// of which runs anything). Only a place is kept, so another constructor, a
// moved, removed or redefined slot or an invalid object is never taken for
// the one remembered: the general read answers then.
#pragma once
#include "core/Types.h"
#include "script/engine/access/Names.h"

namespace LxScript {

class PrototypePlace {
public:
    // The object C's "prototype" holds, read where it lies; null when the
    // general read must answer (nothing remembered, another slot there, a
    // value that is no object in its cell, a getter or a native slot).
    [[gnu::always_inline]] Object* find(Object& constructor) const {
        const SlotCell* c = liveCellAt(&constructor, place, Sym::kPrototype);
        if (!c)
            return nullptr;
        if (c->kind == SlotCell::kObject)
            return c->object;
        if (!c->isSlot())
            return nullptr;
        Property* slot = c->slot;
        return slot->getKind() == Property::kPlain && !(slot->getAttributes() & kReResolve)
                   ? objectOf(slot->cachedValue())
                   : nullptr;
    }
    // After a general read: the place of C's own "prototype", kept only
    // while the fast paths are on.
    void remember(RealEngine& engine, const Object& constructor);

private:
    // No place: namedAt refuses it, so nothing is found.
    static constexpr u32 kNoPlace = ~0u;
    u32 place = kNoPlace;
};

}  // namespace LxScript
