// Elements in place: a[i], a[i] = v, a[i] op= v, ++/-- of a[i] and a[i]()
// when a is an array whose store holds the element the key names. The
// element is read and written in its cell by the rules of
// access/Elements.h, with no name made for the key and no Property made of
// the element; whatever else (a hole, a removed element, an index past the
// store, a key that is no integer, E4X, any receiver without a store) goes
// the general way, getReference's.
#include "script/engine/ops/References.h"

#include <algorithm>

#include "script/engine/access/Cells.h"
#include "script/engine/access/Arguments.h"
#include "script/engine/access/Elements.h"
#include "script/engine/access/Texts.h"
#include "script/engine/ops/Assignments.h"
#include "script/engine/Property.h"
#include "script/engine/RealEngine.h"
#include "script/frontend/ConstantOps.h"

namespace LxScript {

namespace {

// The update's value into result: a sum grows target's text in place.
inline Status runUpdate(jsRunner& runner, jsOpcode& update, jsOpBinary* append, Variant& result,
                        AppendTarget& target) {
    return append ? append->executeAppending(runner, result, target) : update.execute(runner, result);
}

// A compact element that updateElement writes back into its cell: its text
// while the cell still holds it and the write will only replace it.
class ElementTarget final : public AppendTarget {
public:
    ElementTarget(Object& array, u32 at, const ElementPin& pin) : array(array), at(at), pin(pin) {}
    LxCore::String* text(jsRunner&) override {
        ElementStore* store = array.elementStore();
        if (pin.made || array.isCleared() || !store || at >= store->count || elements::putsThrough(array))
            return nullptr;
        SlotCell& cell = store->cells[at];
        return cell.kind == SlotCell::kString ? &cell.string() : nullptr;
    }

private:
    Object& array;
    u32 at;
    const ElementPin& pin;
};

}  // namespace

[[gnu::always_inline]] inline Status jsOpIndex::evaluateInPlace(jsRunner& runner, Reference& reference,
                                                                Variant& key, u32 flags) {
    if (Object* direct = site.peekReceiver(runner)) {
        direct->addRef();
        reference.object = direct;
        return site.getKey().read(runner, key);
    }
    return evaluate(runner, reference, key, flags);
}

[[gnu::always_inline]] inline SlotCell* jsOpIndex::elementOf(jsRunner& runner, Reference& reference,
                                                             const Variant& key, u32& at) const {
    Object* o = reference.object;
    if (!site.readsInCells() || !o || key.getType() != Variant::kNumber)
        return nullptr;
    SlotCell* cell = elements::storeCell(runner, *o, key.toNumber(), at);
    if (!cell || !cellIsLive(*cell))
        return nullptr;
    reference.symbol = elements::symbolOf(at);
    reference.member = 1;
    return cell;
}

// An element already held as a Property is the slot the lookup would
// find; a compact one gets its Property made by the lookup, as callers
// keep the slot.
Status jsOpIndex::getReference(jsRunner& runner, Reference& reference, u32 flags) {
    Variant key;
    if (const Status status = evaluate(runner, reference, key, flags))
        return status;
    u32 at;
    SlotCell* cell = elementOf(runner, reference, key, at);
    if (!cell || !cell->isSlot())
        return lookUp(runner, reference, key, flags);
    Property* found = cell->slot;
    if ((flags & kRefForCall) && (found->getAttributes() & kNativeBacked) && !(found->getAttributes() & kMethod))
        found = nullptr;
    reference.property = found;
    return runner.status();
}

void jsOpIndex::describe(OperandShape& shape) const { site.describe(shape); }

Object* jsOpIndex::peekObject(jsRunner& runner) const {
    Object* holder;
    const SlotCell* cell = site.peekCell(runner, holder);
    return cell ? elements::heldObjectOf(*cell) : nullptr;
}

Object* jsOpIndex::peekElementCallee(jsRunner& runner, Object*& receiver) const {
    const SlotCell* cell = site.peekCell(runner, receiver);
    if (!cell || (cell->isSlot() && (cell->slot->getAttributes() & kNativeBacked)))
        return nullptr;
    return elements::heldObjectOf(*cell);
}

// The site's way (ElementSite::chooseWays) reads or writes a framed site's
// element in place; anything else, and any case that declines, goes
// through readPeeked and assignPeeked.
Status jsOpIndex::execute(jsRunner& runner, Variant& result) { return readWay(*this, runner, result); }

Status jsOpIndex::assign(jsRunner& runner, const Variant& value) { return writeWay(*this, runner, value); }

// An element is read in place, with no Reference, when reading the
// receiver and the key runs nothing: nothing is held then. A key that runs
// (it may run script that lets go of the receiver) is read with the
// receiver held.
Status jsOpIndex::readPeeked(jsRunner& runner, Variant& result) {
    Object* direct = site.peekReceiver(runner);
    if (!direct)
        return readGeneral(runner, result, attribute);
    LxCore::f64 k;
    Status status;
    if (site.getKey().peekNumber(runner, k)) {
        if (elements::readAt(runner, *direct, k, result, status))
            return status;
        if (argumentsObject::readAt(*direct, k, result))
            return kStatusOK;
    }
    direct->addRef();
    Variant key;
    if (const Status status = site.getKey().read(runner, key)) {
        direct->dropRef();
        return status;
    }
    if (key.getType() == Variant::kNumber && elements::readAt(runner, *direct, key.toNumber(), result, status)) {
        direct->dropRef();
        return status;
    }
    Reference reference;
    reference.object = direct;
    return readThrough(runner, reference, key, result);
}

// A text is no object here: its units and length are read from it
// (access/Texts.h), and only another name makes the String object whose
// lookup answers it.
Status jsOpIndex::readGeneral(jsRunner& runner, Variant& result, bool peek) {
    if (!attribute) {
        const Variant* base = site.getReceiver().peek(runner);
        if (const LxCore::String* text = base ? texts::textOf(*base) : nullptr) {
            LxCore::f64 k;
            if (site.getKey().peekNumber(runner, k) && texts::readAt(runner.engine->getGlobalObject(), *text, k, result))
                return kStatusOK;
            return readOfValue(runner, result);
        }
        if (!base && !object->peekObject(runner))
            return readOfValue(runner, result);
    }
    Reference reference;
    Variant key;
    if (const Status status = peek ? evaluateInPlace(runner, reference, key, 0) : evaluate(runner, reference, key, 0))
        return status;
    return readThrough(runner, reference, key, result);
}

// As evaluate and readThrough, but a text's own member is answered before
// the text is made an object; a key that is an object (whose text may run
// script) is left to that way.
Status jsOpIndex::readOfValue(jsRunner& runner, Variant& result) {
    Variant value;
    if (const Status status = object->execute(runner, value))
        return status;
    Reference reference;
    Variant key;
    if (const LxCore::String* text = texts::textOf(value)) {
        if (const Status status = site.getKey().read(runner, key))
            return status;
        Object* global = runner.engine->getGlobalObject();
        if (key.getType() == Variant::kNumber
                ? texts::readAt(global, *text, key.toNumber(), result)
                : key.getType() != Variant::kScriptObject && texts::readNamed(global, *text, DataPool::get().add(key), result))
            return kStatusOK;
        if (const Status status = referValue(runner, reference, value))
            return status;
    } else {
        if (const Status status = referValue(runner, reference, value))
            return status;
        if (const Status status = site.getKey().read(runner, key))
            return status;
    }
    return readThrough(runner, reference, key, result);
}

Status jsOpIndex::readThrough(jsRunner& runner, Reference& reference, const Variant& key, Variant& result) {
    u32 at;
    if (SlotCell* cell = elementOf(runner, reference, key, at)) {
        elements::read(*reference.object, *cell, result);
        return runner.status();
    }
    // An own slot still in its cell is read from it: the lookup would make
    // it a Property for the rest of the object's life.
    Object* holder = reference.object;
    if (!attribute && holder && holder->answersFromCells() &&
        (key.getType() == Variant::kString || key.getType() == Variant::kNumber)) {
        reference.symbol = DataPool::get().add(key);
        if (holder->getOwnValue(reference.symbol, result))
            return runner.status();
        reference.property = holder->findProperty(reference.symbol, 0);
        reference.member = 1;
        return getReferenceValue(runner, reference, result, false);
    }
    if (const Status status = lookUp(runner, reference, key, 0))
        return status;
    return getReferenceValue(runner, reference, result, false);
}

Status jsOpIndex::assignPeeked(jsRunner& runner, const Variant& value) {
    Object* direct = site.peekReceiver(runner);
    if (!direct)
        return assignGeneral(runner, value, attribute);
    LxCore::f64 k;
    if (site.getKey().peekNumber(runner, k) && elements::writeAt(runner, *direct, k, value))
        return kStatusOK;
    // The key runs, and may run script: the receiver is held meanwhile.
    direct->addRef();
    Variant key;
    if (const Status status = site.getKey().read(runner, key)) {
        direct->dropRef();
        return status;
    }
    if (key.getType() == Variant::kNumber && elements::writeAt(runner, *direct, key.toNumber(), value)) {
        direct->dropRef();
        return kStatusOK;
    }
    Reference reference;
    reference.object = direct;
    return assignThrough(runner, reference, key, value);
}

Status jsOpIndex::assignGeneral(jsRunner& runner, const Variant& value, bool peek) {
    Reference reference;
    Variant key;
    if (const Status status = peek ? evaluateInPlace(runner, reference, key, kRefQuiet)
                                   : evaluate(runner, reference, key, kRefQuiet))
        return status;
    return assignThrough(runner, reference, key, value);
}

Status jsOpIndex::assignThrough(jsRunner& runner, Reference& reference, const Variant& key, const Variant& value) {
    u32 at;
    if (SlotCell* cell = elementOf(runner, reference, key, at)) {
        reference.property = elements::writeCell(*reference.object, *cell, at, value);
        if (!reference.property)
            return kStatusOK;
    } else if (const Status status = lookUp(runner, reference, key, kRefQuiet)) {
        return status;
    }
    assignReference(reference, value);
    return runner.status();
}

// The element's cell holds its value: a number with a number read in place
// is updated there, anything else through the pinned update.
Status jsOpIndex::assignCompound(jsRunner& runner, jsOpcode& update, jsOpBinary* append, Variant& result) {
    Object* direct;
    LxCore::f64 k;
    u32 at;
    SlotCell* cell = site.findFramed(runner, direct, k) ? elements::valueCell(runner, *direct, k, at) : nullptr;
    if (!cell)
        return updatePeeked(runner, update, append, result);
    if (decided.update != &update)
        decided.decide(update, append);
    if (decided.inPlace(runner, *direct, *cell, result))
        return kStatusOK;
    return updateHeld(runner, *direct, at, result);
}

// The value cell at `at`, the decided right side run with the array held.
Status jsOpIndex::updateHeld(jsRunner& runner, Object& array, u32 at, Variant& result) {
    Reference reference;
    reference.setObject(&array);
    reference.symbol = elements::symbolOf(at);
    reference.member = 1;
    return updateElement(runner, reference, at, *decided.update, decided.append, result);
}

Status jsOpIndex::updatePeeked(jsRunner& runner, jsOpcode& update, jsOpBinary* append, Variant& result) {
    if (Object* direct = site.peekReceiver(runner)) {
        LxCore::f64 k;
        u32 at;
        if (site.getKey().peekNumber(runner, k))
            if (SlotCell* cell = elements::valueCell(runner, *direct, k, at)) {
                if (decided.update != &update)
                    decided.decide(update, append);
                if (decided.inPlace(runner, *direct, *cell, result))
                    return kStatusOK;
                return updateHeld(runner, *direct, at, result);
            }
    }
    Reference reference;
    Variant key;
    if (const Status status = evaluateInPlace(runner, reference, key, kRefQuiet))
        return status;
    u32 at;
    SlotCell* cell = elementOf(runner, reference, key, at);
    if (cell && !cell->isSlot())
        return updateElement(runner, reference, at, update, append, result);
    if (cell) {
        reference.property = cell->slot;
        takeValue(cell->slot->get(reference.object, 0), result);
    } else {
        if (const Status status = lookUp(runner, reference, key, kRefQuiet))
            return status;
        if (reference.object)
            reference.object->get(reference.symbol, result, 0);
        else
            result.clear();
    }
    if (runner.errorPending())
        return runner.status();
    ReferenceTarget into(reference);
    if (const Status status = runUpdate(runner, update, append, result, into))
        return status;
    assignReference(reference, result);
    return runner.status();
}

// The compact element at `at` combined with its right side. That side may
// run script; the pin sends the write to the element's Property should the
// script remove or replace the element meanwhile.
Status jsOpIndex::updateElement(jsRunner& runner, Reference& reference, u32 at, jsOpcode& update,
                                jsOpBinary* append, Variant& result) {
    Object& array = *reference.object;
    elements::load(array.elementStore()->cells[at], result);
    Property* made;
    {
        ElementPin pin(array, at);
        ElementTarget into(array, at, pin);
        const Status status = runUpdate(runner, update, append, result, into);
        made = pin.made;
        if (status)
            return status;
    }
    ElementStore* store = array.elementStore();
    if (made) {
        reference.property = made;
    } else if (array.isCleared() || at >= store->count) {
        return runner.status();     // the element went with every slot of the array
    } else if (!(reference.property = elements::writeCell(array, store->cells[at], at, result))) {
        return runner.status();
    }
    assignReference(reference, result);
    return runner.status();
}

bool jsOpIndex::stepInPlace(jsRunner& runner, LxCore::f64 delta, bool postfix, Variant& result) {
    Object* direct;
    SlotCell* cell = site.peekCell(runner, direct);
    if (!cell || !cell->isNumber() || elements::putsThrough(*direct))
        return false;
    const LxCore::f64 x = cell->number;
    writeNumber(*cell, x + delta);
    result.setNumber(postfix ? x : x + delta);
    return true;
}

Status jsOpIndex::step(jsRunner& runner, Reference& reference, f64 delta, bool postfix, Variant& result,
                       bool& done) {
    Variant key;
    if (const Status status = evaluateInPlace(runner, reference, key, 0))
        return status;
    u32 at;
    SlotCell* cell = elementOf(runner, reference, key, at);
    if (!cell)
        return lookUp(runner, reference, key, 0);
    if (cell->isSlot()) {
        reference.property = cell->slot;
        return kStatusOK;
    }
    // An object's value may run script: the general way, with its Property.
    if (!elements::isPrimitive(*cell) || elements::putsThrough(*reference.object)) {
        reference.property = reference.object->elementSlot(at);
        return kStatusOK;
    }
    f64 x;
    if (cell->isNumber()) {
        x = cell->number;
    } else {
        cell->load(result);
        x = result.toNumber();
    }
    result.setNumber(x + delta);
    elements::store(at, *cell, result);
    if (postfix)
        result.setNumber(x);
    done = true;
    return kStatusOK;
}

// ---------------------------------------------------------------------------
// object[12]: a constant index names its element without a key to convert.

// The receiver is held by whoever gave it, or by the part's value.
Status jsOpProperty::readElement(jsRunner& runner, Variant& result) {
    Variant value;
    Object* receiver = object->peekObject(runner);
    if (!receiver) {
        if (const Status status = object->execute(runner, value))
            return status;
        receiver = objectOf(value);
        if (!receiver)
            return readOfValue(runner, value, result);
    }
    if (elements::readLive(runner, *receiver, element, result))
        return runner.status();
    return readByLookup(runner, receiver, result);
}

// As jsOpIndex::assign, the value computed already.
Status jsOpProperty::assignElement(jsRunner& runner, const Variant& value) {
    Reference reference;
    reference.symbol = symbol;
    if (const Status status = referObject(runner, reference, kRefQuiet))
        return status;
    if (SlotCell* cell = reference.object ? elements::liveCell(runner, *reference.object, element) : nullptr) {
        reference.property = elements::writeCell(*reference.object, *cell, element, value);
        if (!reference.property)
            return kStatusOK;
        reference.member = 1;
    } else if (const Status status = findMember(runner, reference, kRefQuiet)) {
        return status;
    }
    assignReference(reference, value);
    return runner.status();
}

}  // namespace LxScript
