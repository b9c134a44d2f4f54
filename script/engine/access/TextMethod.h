// What a text.name() call site remembers of the built-in String method its
// last call found (builtInTextMethod, PrimitiveCall.h): the places of the
// four slots that decide it, the global object's "String", that function's
// "prototype", and the prototype's method and "toString", and the answer
// they gave. The answer holds while Object::keptEpoch stays: the slots and
// their objects are kept for sites, so that any change of them raises it.
// Otherwise each slot is read again where its name stands at its place by
// the lookup's own rules, so a replaced, deleted, moved or redefined slot,
// another String or prototype, or an invalid object is never taken for the
// one remembered; the lookup answers then.
#pragma once
#include "core/Types.h"
#include "script/engine/Object.h"
#include "script/engine/Symbols.h"

namespace LxScript {

class DispatcherFunction;
class RealEngine;

class TextMethodSite {
public:
    // The method the lookup would answer now: the kept answer while nothing
    // kept changed, else found through the remembered places (and kept);
    // null when the lookup must answer (nothing remembered, or a slot that
    // is not where and what it was).
    DispatcherFunction* find(RealEngine& engine, DataPoolId symbol) {
        if (DispatcherFunction* method = keptAnswer(engine, Sym::kString))
            return method;
        return findByPlaces(engine, symbol, Sym::kString);
    }
    // The same for a number's method (builtInNumberMethod): the global
    // "Number" and its prototype, whose method must take the number itself.
    DispatcherFunction* findForNumber(RealEngine& engine, DataPoolId symbol) {
        if (DispatcherFunction* method = keptAnswer(engine, Sym::kNumber))
            return method;
        return findByPlaces(engine, symbol, Sym::kNumber);
    }
    // The kept answer for a call in engine on a cls value while it stands,
    // else null: find's first step, for a caller that keeps it inline.
    DispatcherFunction* keptAnswer(const RealEngine& engine, DataPoolId cls) const {
        return keptAt == Object::keptEpoch() && keptIn == &engine && keptFor == cls ? answer : nullptr;
    }
    // After the lookup found method: the places of its slots, kept only
    // while the fast paths are on. cls is the global function's name.
    void remember(RealEngine& engine, DataPoolId symbol, DataPoolId cls = Sym::kString);

    // A place no slot has: nothing remembered.
    static constexpr u32 kNoPlace = ~0u;

private:
    struct Slots;
    // The prototype the global function cls holds, through the places.
    bool prototypeOf(RealEngine& engine, DataPoolId cls, Slots& slots) const;
    DispatcherFunction* findByPlaces(RealEngine& engine, DataPoolId symbol, DataPoolId cls);
    DispatcherFunction* textMethodAt(RealEngine& engine, DataPoolId symbol, Slots& slots) const;
    DispatcherFunction* numberMethodAt(RealEngine& engine, DataPoolId symbol, Slots& slots) const;

    u32 stringPlace = kNoPlace;     // the global object's "String" (or "Number")
    u32 prototypePlace = kNoPlace;  // that function's "prototype"
    u32 methodPlace = kNoPlace;     // the prototype's method
    u32 toStringPlace = kNoPlace;   // the prototype's "toString" (of a text's prototype)
    DataPoolId keptFor = 0;         // the class of the kept answer
    const RealEngine* keptIn = nullptr;  // whose objects it was read from
    LxCore::u64 keptAt = 0;         // Object::keptEpoch when it was found (never 0)
    DispatcherFunction* answer = nullptr;
};

}  // namespace LxScript
