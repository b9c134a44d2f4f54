// Argument arrays and the arguments object.
#include "script/engine/Arguments.h"

#include <new>

#include "script/engine/Property.h"
#include "script/engine/Workspace.h"

namespace LxScript {

// Up to kInline values live in the object's own room, and more go on the heap; every value is
// placement-constructed, so the destructor destroys exactly count of them.
TVVariantArray::TVVariantArray(u32 n) : count(n) {
    values = n <= kInline ? reinterpret_cast<Variant*>(room)
                          : static_cast<Variant*>(LxCore::Heap::alloc(u64(n) * sizeof(Variant)));
    for (u32 i = 0; i < n; i++)
        ::new (&values[i]) Variant;
}

TVVariantArray::~TVVariantArray() {
    for (u32 i = 0; i < count; i++)
        values[i].~Variant();
    // Heap storage is recognised by values not pointing into room.
    if (values != reinterpret_cast<Variant*>(room))
        LxCore::Heap::free(values);
}

// Holds two references on the workspace, a plain one and an internal one; clear drops both.
ArgumentObject::ArgumentObject(Workspace& w) : Object(w.getSpace()), workspace(&w) {
    objectId = kArgumentsId;
    refreshLookupBits();
    w.addRef();
    w.addInternalRef();
}

ArgumentObject::~ArgumentObject() {
    if (!cleared)
        ArgumentObject::clear();
}

// "length" and "callee" first, then the indexes; own slots are not listed.
void ArgumentObject::getIDs(Object*, LxCore::SimpleArray& ids, u32 filter) {
    // Nothing is listed when built-ins are excluded, when neither writable nor read-only names are
    // asked for, or after clear.
    if ((filter & kListNoBuiltIn) || !(filter & (kListWritable | kListReadOnly)) || !workspace)
        return;
    ids.add(Sym::kLength);
    ids.add(Sym::kCallee);
    DataPool& pool = DataPool::get();
    // With three arguments the list is length, callee, 0, 1, 2.
    for (u32 i = 0; i < workspace->getArgumentCount(); i++)
        ids.add(pool.add(i));
}

Variant* ArgumentObject::getLocal(u32 slot) { return workspace ? workspace->getSlot(i32(slot)) : nullptr; }

void ArgumentObject::setLocal(u32 slot, const Variant& value) {
    if (Variant* v = getLocal(slot))
        *v = value;
}

void ArgumentObject::clear() {
    if (cleared)
        return;
    ReleaseBatch batch(getSpace());
    Object::clear();
    if (Workspace* w = workspace) {
        // The pointer is nulled before the references drop, so anything reached during the release
        // finds the object already detached.
        workspace = nullptr;
        w->dropInternalRef();
        w->dropRef();
    }
}

void ArgumentObject::markReferences() {
    Object::markReferences();
    if (workspace)
        workspace->mark();
}

// Only a plain object answers for its lookup: no side record, no elements.
static bool answersPlainly(const Object& o) { return o.isValidByte() && !o.getData() && !o.elementStore(); }

// Returns the block slot that an index reads through only for a plain object, an index below the
// argument count that fits a pool integer, and, if an own slot exists, a live reference to that
// same parameter slot; otherwise null, for the general path.
Variant* ArgumentObject::aliasedElement(u32 index) const {
    if (!workspace || !answersPlainly(*this) || index >= workspace->getArgumentCount() ||
        index > u32(DataPool::kMaxInteger))
        return nullptr;
    const u32 slot = u32(workspace->firstParameterSlot(i32(index)));
    const i32 place = slotTable()->find(DataPool::kIntegerTag | i32(index));
    if (place >= 0) {
        const Property* p = cellAt(u32(place))->isSlot() ? cellAt(u32(place))->slot : nullptr;
        if (!p || p->isRemoved() || p->getKind() != Property::kRef || static_cast<const RefProperty*>(p)->getSlot() != slot)
            return nullptr;
    }
    return workspace->blockSlot(slot);
}

bool ArgumentObject::readOwnLength(Variant& result) const {
    // Fails once any own length slot exists, since that slot may hold another value.
    if (!workspace || !answersPlainly(*this) || slotTable()->find(Sym::kLength) >= 0)
        return false;
    result.setUInt(workspace->getArgumentCount());
    return true;
}

// Slots made on first lookup stay; an index at or past the argument count
// makes nothing (a write there makes an ordinary property).
Property* ArgumentObject::findOwnProperty(DataPoolId symbol, u32 flags) {
    // Removed slots are found too, so a deleted index, length or callee is never re-created;
    // callers see a removed slot only when they ask for one.
    Property* p = Object::findOwnProperty(symbol, flags | kFindRemoved);
    if (p)
        return !p->isRemoved() || (flags & kFindRemoved) ? p : nullptr;
    if (!valid || !workspace)
        return nullptr;
    u32 index;
    if (isIndexId(symbol, index)) {
        // With two arguments, index 1 makes a reference slot to the second parameter, and index 2
        // makes nothing.
        if (index >= workspace->getArgumentCount())
            return nullptr;
        return createRefProperty(symbol, u32(workspace->firstParameterSlot(i32(index))), kDontEnum);
    }
    if (symbol == Sym::kCallee) {
        // callee and length are copied into plain, non-enumerable slots at their first lookup,
        // while indexes become references, so writes to an index reach the parameter itself.
        Variant callee(workspace->getCallee());
        return createProperty(symbol, callee, kDontEnum);
    }
    if (symbol == Sym::kLength) {
        Variant count;
        count.setUInt(workspace->getArgumentCount());
        return createProperty(symbol, count, kDontEnum);
    }
    return nullptr;
}

}  // namespace LxScript
