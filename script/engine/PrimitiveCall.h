// A method called on a primitive string (text.charCodeAt(i)) without the
// String object the call would otherwise make for the text, where that
// object could not be seen: the method is a built-in that takes its this
// with the string hint, and the object's toString is the built-in one, so
// the method would see the text anyway.
#pragma once
#include <typeinfo>

#include "script/engine/Function.h"
#include "script/engine/Object.h"
#include "script/engine/Property.h"

namespace LxScript {

class RealEngine;

// The built-in method that text.name() reaches through the String object
// made for the text, when it takes the text itself as this; null otherwise.
// Finding it runs no script and makes nothing a wrapper's lookup would not.
DispatcherFunction* builtInTextMethod(RealEngine& engine, DataPoolId symbol);
// The same for n.name() on a primitive number: the built-in Number method
// that takes the number itself as this (takesPrimitiveOf), else null.
DispatcherFunction* builtInNumberMethod(RealEngine& engine, DataPoolId symbol);

// The steps of that lookup, each rule once, for a site that finds the
// slots again by their places (access/TextMethod.h):
// - the String function the global slot holds: a plain slot's object, read
//   in place; null for anything else (a getter, a host's answer), which is
//   left to the wrapper's own making, so that it runs once;
inline Object* classFunctionIn(Property& globalSlot) {
    if (globalSlot.getKind() != Property::kPlain || (globalSlot.getAttributes() & kReResolve))
        return nullptr;
    return objectOf(globalSlot.cachedValue());
}
// - whether an object is the prototype a String object is made with;
inline bool isTextPrototype(Object& proto) { return proto.getClassID() == Sym::kString && proto.isValid(); }
// - the native method an own slot of that prototype holds: a plain slot's
//   value or a method row's (read in place: only once fetched, else null),
//   of the class exactly (nothing derives from it, and this costs far less
//   than a dynamic_cast); null for anything else;
inline DispatcherFunction* nativeMethodIn(Property& slot, Object& proto, bool inPlace) {
    const Variant* value = nullptr;
    if (slot.getKind() == Property::kPlain && !(slot.getAttributes() & kReResolve))
        value = &slot.cachedValue();
    else if (slot.getKind() == Property::kDispatcher && !(slot.getAttributes() & kWriteThrough))
        value = inPlace ? slot.valueInPlace() : slot.get(&proto, kFindCallable);
    Object* object = value ? objectOf(*value) : nullptr;
    return object && typeid(*object) == typeid(DispatcherFunction) ? static_cast<DispatcherFunction*>(object)
                                                                   : nullptr;
}
// - the method, when it takes the text as this through that toString: the
//   wrapper's text with the string hint is its own only through the String
//   table's toString, and only while that can be called.
inline DispatcherFunction* textMethodOf(DispatcherFunction* method, DispatcherFunction* toString) {
    if (!method || !method->takesPrimitiveThis())
        return nullptr;
    if (!toString || !toString->isValidByte() || toString->getRow().symbol != Sym::kToString ||
        !toString->getRow().owner->isClass(Sym::kString))
        return nullptr;
    return method;
}

}  // namespace LxScript
