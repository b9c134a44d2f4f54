// What a text.name() call site remembers of the built-in String method its
// last call found (builtInTextMethod, PrimitiveCall.h): the places of the
// four slots that decide it, the global object's "String", that function's
// "prototype", and the prototype's method and "toString". Only places are
// kept: a use reads each slot again where its name stands at the place and
// applies the lookup's own rules to what it holds, so a replaced, deleted,
// moved or redefined slot, another String or prototype, or an invalid
// object is never taken for the one remembered; the lookup answers then.
#pragma once
#include "core/Types.h"
#include "script/engine/Object.h"
#include "script/engine/Symbols.h"

namespace LxScript {

class DispatcherFunction;
class RealEngine;

class TextMethodSite {
public:
    // The method the lookup would answer now, found through the remembered
    // places; null when the lookup must answer (nothing remembered, or a
    // slot that is not where and what it was).
    DispatcherFunction* find(RealEngine& engine, DataPoolId symbol) const;
    // The same for a number's method (builtInNumberMethod): the global
    // "Number" and its prototype, whose method must take the number itself.
    DispatcherFunction* findForNumber(RealEngine& engine, DataPoolId symbol) const;
    // After the lookup found method: the places of its slots, kept only
    // while the fast paths are on. cls is the global function's name.
    void remember(RealEngine& engine, DataPoolId symbol, DataPoolId cls = Sym::kString);

    // A place no slot has: nothing remembered.
    static constexpr u32 kNoPlace = ~0u;

private:
    // The prototype the global function cls holds, through the places.
    Object* prototypeOf(RealEngine& engine, DataPoolId cls) const;

    u32 stringPlace = kNoPlace;     // the global object's "String" (or "Number")
    u32 prototypePlace = kNoPlace;  // that function's "prototype"
    u32 methodPlace = kNoPlace;     // the prototype's method
    u32 toStringPlace = kNoPlace;   // the prototype's "toString" (of a text's prototype)
};

}  // namespace LxScript
