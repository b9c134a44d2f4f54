// A text's units and length read from the text itself, where the String
// object a read would make for it answers them so: that object, fresh,
// has nothing of its own and asks its prototype, whose own live slot of
// the name comes first, then the prototype's table (a unit at an index
// below the length, the length), which sees the object as its this. So the
// text answers only when the prototype is the text prototype and has no
// own slot of the name; every other name and case goes through the object.
#pragma once
#include "core/String.h"
#include "core/Variant.h"
#include "script/engine/Function.h"
#include "script/engine/Object.h"
#include "script/engine/PrimitiveCall.h"
#include "script/engine/Symbols.h"
#include "script/engine/access/Names.h"
#include "script/frontend/DataPool.h"

namespace LxScript::texts {

// The object holder's own slot named symbol holds, read where it lies.
inline Object* ownObject(Object& holder, DataPoolId symbol) {
    const i32 at = holder.slotTable()->find(symbol);
    return at >= 0 ? objectAt(&holder, u32(at), symbol) : nullptr;
}

// The prototype a String object made now gets (that of the global
// "String", as getPrototypeOf reads it), found with nothing run; null when
// it is not the text prototype or making the object must answer (a getter,
// a slot not made yet, no function there).
inline Object* textPrototype(Object* global) {
    Object* string = global ? ownObject(*global, Sym::kString) : nullptr;
    const Function* f = string ? string->asFunction() : nullptr;
    Object* proto = f && f->hasPrototypeSlot() ? ownObject(*string, Sym::kPrototype) : nullptr;
    return proto && isTextPrototype(*proto) && !proto->getLiveObject() ? proto : nullptr;
}

// Whether that prototype leaves symbol to its table: no own live slot.
inline bool leavesToTable(Object& proto, DataPoolId symbol) {
    const i32 at = proto.slotTable()->find(symbol);
    return at < 0 || !liveCellAt(&proto, u32(at), symbol);
}

// The unit at index as a one-unit text (such texts are shared, not made).
inline void unitAt(const LxCore::String& text, u32 index, Variant& result) {
    const LxCore::unit c = text[i32(index)];
    result.setString(LxCore::String(&c, 1));
}

// The member an index or "length" names, answered from the text; false
// when the object must answer.
inline bool readNamed(Object* global, const LxCore::String& text, DataPoolId symbol, Variant& result) {
    u32 index = 0;
    const bool length = symbol == Sym::kLength;
    if (!length && (!isIndexId(symbol, index) || index >= u32(text.length())))
        return false;
    Object* proto = textPrototype(global);
    if (!proto || !leavesToTable(*proto, symbol))
        return false;
    if (length)
        result.setInt(text.length());
    else
        unitAt(text, index, result);
    return true;
}

// The same for a number key: an index below the length (-0 names 0).
inline bool readAt(Object* global, const LxCore::String& text, LxCore::f64 key, Variant& result) {
    if (!(key >= 0 && key < LxCore::f64(text.length())) || key != LxCore::f64(u32(key)) ||
        key > LxCore::f64(DataPool::kMaxInteger))
        return false;
    const u32 index = u32(key);
    Object* proto = textPrototype(global);
    if (!proto || !leavesToTable(*proto, DataPoolId(DataPool::kIntegerTag | i32(index))))
        return false;
    unitAt(text, index, result);
    return true;
}

// The text a value is, or null.
inline const LxCore::String* textOf(const Variant& value) {
    return value.getType() == Variant::kString ? Variant::asString(value) : nullptr;
}

}  // namespace LxScript::texts
