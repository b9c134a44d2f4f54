#include "script/engine/access/TextMethod.h"

#include "script/engine/Function.h"
#include "script/engine/PrimitiveCall.h"
#include "script/engine/RealEngine.h"
#include "script/engine/access/CacheFill.h"
#include "script/engine/access/Names.h"

namespace LxScript {

namespace {

// The Property of holder's live own slot named symbol at place, which its
// own lookup would answer with; null otherwise (a slot still kept in its
// cell has never been looked up so, and goes the lookup's way once).
inline Property* slotAt(Object* holder, u32 place, DataPoolId symbol) {
    const SlotCell* c = liveCellAt(holder, place, symbol);
    return c && c->isSlot() ? c->slot : nullptr;
}

// The place of holder's own slot named symbol, or one past every place.
u32 placeOf(const Object& holder, DataPoolId symbol) {
    const i32 place = holder.slotTable()->find(symbol);
    return place >= 0 ? u32(place) : TextMethodSite::kNoPlace;
}

// The object a slot holds when reading it runs nothing.
Object* objectInPlace(Property* slot) { return slot ? slot->objectInPlace() : nullptr; }

}  // namespace

DispatcherFunction* TextMethodSite::find(RealEngine& engine, DataPoolId symbol) const {
    if (methodPlace == kNoPlace)
        return nullptr;
    Object* global = engine.getGlobalObject();
    Property* stringSlot = global ? slotAt(global, stringPlace, Sym::kString) : nullptr;
    Object* function = stringSlot ? classFunctionIn(*stringSlot) : nullptr;
    Function* f = function ? function->asFunction() : nullptr;
    if (!f || !f->hasPrototypeSlot())
        return nullptr;
    // The prototype as getPrototypeOf reads it, when reading runs nothing.
    Object* proto = objectInPlace(slotAt(f, prototypePlace, Sym::kPrototype));
    if (!proto || !isTextPrototype(*proto))
        return nullptr;
    Property* methodSlot = slotAt(proto, methodPlace, symbol);
    Property* toStringSlot = slotAt(proto, toStringPlace, Sym::kToString);
    if (!methodSlot || !toStringSlot)
        return nullptr;
    DispatcherFunction* method = nativeMethodIn(*methodSlot, *proto, true);
    return method ? textMethodOf(method, nativeMethodIn(*toStringSlot, *proto, true)) : nullptr;
}

void TextMethodSite::remember(RealEngine& engine, DataPoolId symbol) {
    // Only places are read: the lookup that found the method made every slot.
    Object* global = engine.getGlobalObject();
    if (!CacheFill::opens(engine) || !global)
        return;
    const u32 atString = placeOf(*global, Sym::kString);
    Property* stringSlot = slotAt(global, atString, Sym::kString);
    Object* function = stringSlot ? classFunctionIn(*stringSlot) : nullptr;
    if (!function)
        return;
    const u32 atPrototype = placeOf(*function, Sym::kPrototype);
    Object* proto = objectInPlace(slotAt(function, atPrototype, Sym::kPrototype));
    if (!proto)
        return;
    stringPlace = atString;
    prototypePlace = atPrototype;
    methodPlace = placeOf(*proto, symbol);
    toStringPlace = placeOf(*proto, Sym::kToString);
    CacheFill::made(engine);
}

}  // namespace LxScript
