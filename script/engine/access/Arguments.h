// An activation's arguments object read where its values lie: an element
// from the parameter slot it aliases, length from the argument count, each
// only where the object's own lookup would answer the same
// (ArgumentObject::aliasedElement, readOwnLength), so that no Property is
// made for the read. A rule, not a cache: the same under the switch.
#pragma once
#include "core/Variant.h"
#include "script/engine/Arguments.h"
#include "script/engine/access/Elements.h"

namespace LxScript::argumentsObject {

inline ArgumentObject* of(Object& holder) {
    return holder.getObjectID() == kArgumentsId ? static_cast<ArgumentObject*>(&holder) : nullptr;
}

// arguments[key]: true with the value in result; false, nothing read, when
// the general lookup must answer.
inline bool readAt(Object& holder, LxCore::f64 key, Variant& result) {
    ArgumentObject* arguments = of(holder);
    u32 at;
    if (!arguments || !storeIndexOf(key, u32(DataPool::kMaxInteger) + 1, at))
        return false;
    const Variant* value = arguments->aliasedElement(at);
    if (!value)
        return false;
    result = *value;
    return true;
}

// arguments.length, the same way.
inline bool readLength(Object& holder, Variant& result) {
    ArgumentObject* arguments = of(holder);
    return arguments && arguments->readOwnLength(result);
}

}  // namespace LxScript::argumentsObject
