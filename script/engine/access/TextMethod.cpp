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

Object* TextMethodSite::prototypeOf(RealEngine& engine, DataPoolId cls) const {
    Object* global = engine.getGlobalObject();
    Property* classSlot = global ? slotAt(global, stringPlace, cls) : nullptr;
    Object* function = classSlot ? classFunctionIn(*classSlot) : nullptr;
    Function* f = function ? function->asFunction() : nullptr;
    if (!f || !f->hasPrototypeSlot())
        return nullptr;
    // The prototype as getPrototypeOf reads it, when reading runs nothing.
    return objectInPlace(slotAt(f, prototypePlace, Sym::kPrototype));
}

DispatcherFunction* TextMethodSite::find(RealEngine& engine, DataPoolId symbol) const {
    if (methodPlace == kNoPlace)
        return nullptr;
    Object* proto = prototypeOf(engine, Sym::kString);
    if (!proto || !isTextPrototype(*proto))
        return nullptr;
    Property* methodSlot = slotAt(proto, methodPlace, symbol);
    Property* toStringSlot = slotAt(proto, toStringPlace, Sym::kToString);
    if (!methodSlot || !toStringSlot)
        return nullptr;
    DispatcherFunction* method = nativeMethodIn(*methodSlot, *proto, true);
    return method ? textMethodOf(method, nativeMethodIn(*toStringSlot, *proto, true)) : nullptr;
}

DispatcherFunction* TextMethodSite::findForNumber(RealEngine& engine, DataPoolId symbol) const {
    if (methodPlace == kNoPlace)
        return nullptr;
    Object* proto = prototypeOf(engine, Sym::kNumber);
    if (!proto || proto->getClassID() != Sym::kNumber || !proto->isValid())
        return nullptr;
    Property* methodSlot = slotAt(proto, methodPlace, symbol);
    DispatcherFunction* method = methodSlot ? nativeMethodIn(*methodSlot, *proto, true) : nullptr;
    return method && method->takesPrimitiveOf(Sym::kNumber) ? method : nullptr;
}

void TextMethodSite::remember(RealEngine& engine, DataPoolId symbol, DataPoolId cls) {
    // Only places are read: the lookup that found the method made every slot.
    Object* global = engine.getGlobalObject();
    if (!CacheFill::opens(engine) || !global)
        return;
    const u32 atString = placeOf(*global, cls);
    Property* stringSlot = slotAt(global, atString, cls);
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
