// Reads and writes of a value cell of an object's slots or element store
// that the operations make in place, so that each rule has one home.
#pragma once
#include "core/Types.h"
#include "core/Variant.h"
#include "script/engine/Object.h"
#include "script/engine/ObjectSlots.h"
#include "script/engine/Property.h"

namespace LxScript {

// What a slot's read answered; none reads as undefined.
inline void takeValue(const Variant* value, Variant& result) {
    if (value)
        result = *value;
    else
        result.clear();
}

// A slot's own read, which may run native code: the holder is held meanwhile.
void readSlotThrough(Property& slot, Object* holder, Variant& result);

// A found slot's value: a plain slot's in place, any other by its own read.
inline void readSlot(Property& slot, Object* holder, Variant& result) {
    if (const Variant* value = slot.valueInPlace())
        result = *value;
    else
        readSlotThrough(slot, holder, result);
}

// A number written into a cell that holds a number.
[[gnu::always_inline]] inline void writeNumber(SlotCell& cell, LxCore::f64 number) {
    cell.number = number;
    cell.state = u8(kStateWritten);
}

// A number stored over a number in place: true, the cell written; false,
// nothing done, when either is of another kind (the caller stores it).
[[gnu::always_inline]] inline bool storeNumberOver(SlotCell& cell, const Variant& value) {
    if (!cell.isNumber() || value.getType() != Variant::kNumber)
        return false;
    writeNumber(cell, value.toNumber());
    return true;
}

// A value stored over an own plain slot kept in its cell, as the object's
// own write of it does: the cell takes the value and is written, and a
// stored object forgets where it was read from (its put-through). The
// caller knows the slot writable and the object without a put-through.
inline void storeOver(SlotCell& cell, const Variant& value) {
    cell.store(value);
    cell.state = u8(kStateWritten);
    if (Object* stored = objectOf(value))
        stored->setPutThrough(nullptr, nullptr);
}

}  // namespace LxScript
