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

// What a check through the places read: the slots and objects an answer
// rests on, kept for sites once it is found.
struct TextMethodSite::Slots {
    Object* global = nullptr;
    Property* classSlot = nullptr;
    Object* function = nullptr;
    Property* prototypeSlot = nullptr;
    Object* proto = nullptr;
    Property* methodSlot = nullptr;
    Property* toStringSlot = nullptr;
    Object* toString = nullptr;

    void keep() const {
        for (Object* o : {global, function, proto, toString})
            if (o)
                o->keepForSites();
        for (Property* p : {classSlot, prototypeSlot, methodSlot, toStringSlot})
            if (p)
                p->keepForSites();
    }
};

bool TextMethodSite::prototypeOf(RealEngine& engine, DataPoolId cls, Slots& slots) const {
    Object* global = slots.global = engine.getGlobalObject();
    Property* classSlot = slots.classSlot = global ? slotAt(global, stringPlace, cls) : nullptr;
    Object* function = slots.function = classSlot ? classFunctionIn(*classSlot) : nullptr;
    Function* f = function ? function->asFunction() : nullptr;
    if (!f || !f->hasPrototypeSlot())
        return false;
    // The prototype as getPrototypeOf reads it, when reading runs nothing.
    slots.prototypeSlot = slotAt(f, prototypePlace, Sym::kPrototype);
    slots.proto = objectInPlace(slots.prototypeSlot);
    return slots.proto != nullptr;
}

DispatcherFunction* TextMethodSite::textMethodAt(RealEngine& engine, DataPoolId symbol, Slots& slots) const {
    if (!prototypeOf(engine, Sym::kString, slots))
        return nullptr;
    Object& proto = *slots.proto;
    if (!isTextPrototype(proto))
        return nullptr;
    slots.methodSlot = slotAt(&proto, methodPlace, symbol);
    slots.toStringSlot = slotAt(&proto, toStringPlace, Sym::kToString);
    if (!slots.methodSlot || !slots.toStringSlot)
        return nullptr;
    DispatcherFunction* method = nativeMethodIn(*slots.methodSlot, proto, true);
    DispatcherFunction* toString = nativeMethodIn(*slots.toStringSlot, proto, true);
    slots.toString = toString;
    return method ? textMethodOf(method, toString) : nullptr;
}

DispatcherFunction* TextMethodSite::numberMethodAt(RealEngine& engine, DataPoolId symbol, Slots& slots) const {
    if (!prototypeOf(engine, Sym::kNumber, slots))
        return nullptr;
    Object& proto = *slots.proto;
    if (proto.getClassID() != Sym::kNumber || !proto.isValid())
        return nullptr;
    slots.methodSlot = slotAt(&proto, methodPlace, symbol);
    DispatcherFunction* method = slots.methodSlot ? nativeMethodIn(*slots.methodSlot, proto, true) : nullptr;
    return method && method->takesPrimitiveOf(Sym::kNumber) ? method : nullptr;
}

// No script runs between the check and the keeping: the answer is what the
// slots hold at the count read.
DispatcherFunction* TextMethodSite::findByPlaces(RealEngine& engine, DataPoolId symbol, DataPoolId cls) {
    if (methodPlace == kNoPlace)
        return nullptr;
    Slots slots;
    DispatcherFunction* method =
        cls == Sym::kNumber ? numberMethodAt(engine, symbol, slots) : textMethodAt(engine, symbol, slots);
    if (!method)
        return nullptr;
    slots.keep();
    keptAt = Object::keptEpoch();
    keptFor = cls;
    keptIn = &engine;
    answer = method;
    return method;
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
