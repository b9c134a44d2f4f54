// What the files of the object model share: Object.cpp (life, slot storage,
// writing), ObjectLookup.cpp, ObjectElements.cpp and ObjectListing.cpp. No
// other file includes it.
#pragma once
#include <typeinfo>

#include "script/engine/Object.h"
#include "script/engine/Property.h"

namespace LxScript {

namespace objectmodel {

inline DataPool& pool() { return DataPool::get(); }

// Whether an operation of this thread pins an element (see ElementPin).
bool anyElementPinned();

// Whether o is of class T exactly, by the identity of its type record: one
// a class in the binary the engine is linked into. typeid's equality
// compares the names' texts of two unequal records, which the collector's
// tests of every object it meets paid for. Every caller takes a no for the
// general way, so a second record of a class could only cost a shortcut.
template <class T>
bool isExactly(const Object& o) {
    return &typeid(o) == &typeid(T);
}

}  // namespace objectmodel

// Hot in every lookup and write: inline wherever the object model runs.
[[gnu::always_inline]] inline bool Object::cellRemoved(const SlotCell& cell, i32 place) const {
    (void)place;
    return cell.isSlot() ? cell.slot->isRemoved() : cell.kind == SlotCell::kRemoved;
}

}  // namespace LxScript
