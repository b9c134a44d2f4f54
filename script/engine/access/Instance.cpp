/*
 * Fills the remembered places after a general read: each remember stores a slot index only while
 * CacheFill::opens allows it, and reports a changed index through CacheFill::made.
 */
#include "script/engine/access/Instance.h"

#include "script/engine/access/CacheFill.h"

namespace LxScript {

void PrototypePlace::remember(RealEngine& engine, const Object& constructor) {
    if (!CacheFill::opens(engine) || !constructor.isValidByte())
        return;
    const i32 found = constructor.slotTable()->find(Sym::kPrototype);
    // No own "prototype" leaves the old place, which find checks again; an unchanged place is not
    // reported.
    if (found < 0 || u32(found) == place)
        return;
    place = u32(found);
    CacheFill::made(engine);
}

void ArrayPrototypePlace::remember(RealEngine& engine, Object& global) {
    if (!CacheFill::opens(engine) || !global.isValidByte())
        return;
    const i32 found = global.slotTable()->find(Sym::kArray);
    if (found < 0)
        return;
    Object* array = objectAt(&global, u32(found), Sym::kArray);
    const Function* f = array ? array->asFunction() : nullptr;
    // A non-function, or a function without its prototype slot yet, keeps the old places, as find
    // refuses both.
    if (!f || !f->hasPrototypeSlot())
        return;
    if (u32(found) != place) {
        place = u32(found);
        CacheFill::made(engine);
    }
    // Filled even when the Array place was unchanged.
    prototype.remember(engine, *array);
}

}  // namespace LxScript
