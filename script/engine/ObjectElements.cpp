// Script objects: an array's element store, its elements' pins, its
// length and its native "length" slot.
#include "script/engine/ObjectInternals.h"

#include <algorithm>

#include "script/engine/LiveHold.h"

namespace LxScript {

using namespace objectmodel;

namespace {

// Spilled elements come back into an array's store only while they are at
// least this share (1 in kSpilledShare) of its table's entries.
constexpr u32 kSpilledShare = 4;
// An array with more elements than this goes on the collector's work list
// rather than being looked through twice as a leaf.
constexpr u32 kLeafElements = 64;

}  // namespace

namespace objectmodel {

namespace {

// The innermost pin of this thread's operations.
thread_local ElementPin* pins = nullptr;

}  // namespace

bool anyElementPinned() { return pins != nullptr; }

}  // namespace objectmodel

void Object::reserveElements(u32 n) {
    ElementStore* store = elementStore();
    if (store && store->count == 0 && n > 0 && ElementStore::isStoreIndex(n - 1))
        store->reserveExactly(n);
}

namespace {

// A value defineValue keeps as it is: no import to make of it first.
bool definedAsIs(const Variant& v) {
    return v.getType() < Variant::kScriptObject || (objectOf(v) && !v.getNativeData());
}

}  // namespace

u32 Object::fillNewElements(const Variant* values, u32 n) {
    ElementStore* store = elementStore();
    if (!valid || !store || store->count != 0 || store->hasTail() || n == 0 || n > ElementStore::kDenseLimit ||
        !keepsCompactSlots() || data || getLiveObject())
        return 0;
    store->reserveExactly(n);
    noteChainChange();
    u32 made = 0;
    while (made < n && definedAsIs(values[made]))
        made++;
    if (!made)
        return 0;
    // The ordinals in one step when the counter has room for them all;
    // otherwise one at a time, which renumbers before it would wrap.
    u32* counter = ordinalCounter();
    const bool inRow = counter && *counter <= UINT32_MAX - made;
    const u32 first = inRow ? *counter : 0;
    if (inRow)
        *counter += made;
    for (u32 i = 0; i < made; i++) {
        SlotCell& c = store->cells[i];
        if (values[i].getType() == Variant::kNumber) {
            c.kind = SlotCell::kNumber;
            c.reserved = 0;
            c.number = values[i].toNumber();
        } else {
            c = SlotCell::of(values[i]);
        }
        c.state = u8(kStateCreated);
        c.ordinal = inRow ? first + i : takeOrdinal();
        store->count = i + 1;
    }
    raiseLengthFor(DataPoolId(DataPool::kIntegerTag | i32(made - 1)));
    return made;
}

bool Object::holdsLeafElements() const {
    const ElementStore* store = elementStore();
    if (!store || store->count > kLeafElements)
        return false;
    for (u32 i = 0; i < store->count; i++)
        if (store->cells[i].kind >= SlotCell::kBoxed)
            return false;
    return true;
}

Property* Object::elementSlot(u32 index) {
    return slotOf(elementStore()->cells[index], -1, DataPoolId(DataPool::kIntegerTag | i32(index)));
}

ElementPin::ElementPin(Object& pinned, u32 at) : array(&pinned), index(at), outer(pins) { pins = this; }

ElementPin::~ElementPin() { pins = outer; }

void Object::leavePins(SlotCell& cell) {
    ElementStore* store = elementStore();
    for (ElementPin* pin = pins; pin; pin = pin->outer)
        if (pin->array == this && !pin->made && store->cells + pin->index == &cell)
            pin->made = elementSlot(pin->index);
}

// The spilled elements come into the store, which grows up to the highest
// of them or index, when it would hold them all densely with the element
// at index. They must be a fair share of the table too: the walk of the
// table is then paid by the elements it moves. All or nothing: false,
// with every element where it was, when they stay (or memory ran out).
bool Object::absorbSpilled(u32 index) {
    ElementStore& store = *elementStore();
    const u32 top = std::max(store.spillHigh(), index);
    const u64 held = u64(store.live()) + store.spilled() + 1;
    if (store.spilled() == 0 || !ElementStore::isStoreIndex(index) || top >= ElementStore::reach(held) ||
        u64(store.spilled()) * kSpilledShare < table->size())
        return false;
    const u32 n = table->size();
    u32 moving = 0;
    for (u32 i = 0; i < n; i++)
        moving += DataPool::isIntegerId(table->at(i).symbol);
    std::vector<u8> keep;
    SlotCell* target;
    try {
        makeTableOwned();
        // A store cell carries no attributes: a live element with some
        // becomes a Property first.
        for (u32 i = 0; i < n; i++) {
            const SlotTable::Entry& e = table->at(i);
            if (DataPool::isIntegerId(e.symbol) && cells[i].holdsValue() &&
                (e.attributes & ~SlotTable::kSlotBacked) != 0)
                slotOf(cells[i], i32(i), e.symbol);
        }
        store.reserve(top + 1);
        keep.assign(n, 1);
        target = blockForEntries(n - moving);
    } catch (const std::bad_alloc&) {
        return false;
    }
    store.extendTo(top + 1);
    u32 removedLeft = table->getRemovedCount();
    for (u32 i = 0; i < n; i++) {
        const DataPoolId symbol = table->at(i).symbol;
        if (!DataPool::isIntegerId(symbol))
            continue;
        SlotCell& c = cells[i];
        const bool wasRemoved = cellRemoved(c, i32(i));
        store.cells[u32(symbol & DataPool::kPayloadMask)] = c;
        if (wasRemoved) {
            store.addRemoved();
            removedLeft--;
        } else {
            store.addLive();
        }
        keep[i] = 0;
    }
    keepEntries(keep, target);
    table->countRemoved(i32(removedLeft));
    store.forgetSpilled();
    return true;
}

// n ordinals in a row from an array's counter, dealt out again from 0
// first when they would wrap.
u32 Object::takeElementOrdinals(u32 n) {
    u32& next = static_cast<ArrayObject*>(this)->elements.nextOrdinal;
    if (next > UINT32_MAX - n)
        renumberOrdinals();
    const u32 first = next;
    next += n;
    return first;
}

namespace {

// A cell below the store's top that a push may fill as put would: a hole
// (a shortened array leaves them) or a removed element kept in the cell,
// which comes back off the removed count. A removed Property goes the
// general way.
bool reviveHole(ElementStore& store, u32 index) {
    const SlotCell& c = store.cells[index];
    if (c.kind == SlotCell::kRemoved) {
        store.dropRemoved();
        return true;
    }
    return c.kind == SlotCell::kEmpty;
}

}  // namespace

// A cell below the count lies below the capacity, and so does one
// coverNext opens: an index that is no store index never gets here.
ElementStore* Object::plainElementStore() {
    ElementStore* store = elementStore();
    return store && valid && !data && keepsCompactSlots() && store->spilled() == 0 && chainAnswersNoIndex()
               ? store
               : nullptr;
}

bool Object::appendElement(u32 index, const Variant& value) {
    ElementStore* store = plainElementStore();
    if (!store || index > store->count)
        return false;
    if (index < store->count ? !reviveHole(*store, index) : !store->coverNext(index))
        return false;
    SlotCell& c = store->cells[index];
    c = SlotCell::of(value);
    c.state = kStateWritten;
    // No side record, so no live object to tell of the add: linkCell's
    // steps, an array's ordinal taken in place.
    noteChainChange();
    c.ordinal = takeElementOrdinals(1);
    if (countsIndexLength())
        length = std::max(length, index + 1);
    store->addLive();
    // What setPutThrough would clear lives in the side record.
    if (Object* stored = objectOf(value); stored && stored->data)
        stored->setPutThrough(nullptr, nullptr);
    return true;
}

bool Object::holdsPlainElements(u32& live) {
    const ElementStore* store = plainElementStore();
    live = store ? store->live() : 0;
    return store != nullptr;
}

static_assert(SlotCell::kSlot == SlotCell::kBoxed + 1, "the kinds a run cannot copy come last");

// Each copy is what defineValue makes of it: the value in a new cell,
// created, numbered in index order, counted live; the length raised.
bool Object::copyElementRun(u32 from, u32 to, u32 shift, Object& target) {
    ElementStore* store = plainElementStore();
    ElementStore* into = target.elementStore();
    if (!store || !into || from < shift || from >= to || !ElementStore::isStoreIndex(to - 1) ||
        !target.valid || target.data || !target.keepsCompactSlots() || into->spilled() != 0 ||
        into->count > from - shift)
        return false;
    const u32 end = std::min(to, store->count);
    u32 held = 0, span = 0;
    // A boxed value is copied by allocating: a run that could fail halfway
    // goes element by element.
    if (!store->hasTail() && !into->hasTail() && into->count == from - shift) {
        // Every cell of the run is live and lands next to the target's last:
        // the store may always span it, and only the kinds need a look.
        for (u32 i = from; i < end; i++)
            if (store->cells[i].kind >= SlotCell::kBoxed)
                return false;
        if (end > from) {
            held = end - from;
            span = end - shift;
        }
    } else {
        for (u32 i = from; i < end; i++) {
            const SlotCell& c = store->cells[i];
            if (c.isSlot() || c.kind == SlotCell::kBoxed)
                return false;
            if (!c.holdsValue())
                continue;
            if (i - shift >= ElementStore::reach(u64(into->live()) + held + 1))
                return false;
            held++;
            span = i - shift + 1;
        }
    }
    if (held == 0)
        return true;
    if (span - into->count != held)
        into->makeTail();   // the run leaves holes; made first, it moves with the cells
    into->reserve(span);
    into->extendTo(span);
    u32 ordinal = target.takeElementOrdinals(held);
    for (u32 i = from; i < end; i++) {
        const SlotCell& c = store->cells[i];
        if (!c.holdsValue())
            continue;
        SlotCell& made = into->cells[i - shift];
        made.copyValue(c);
        made.state = kStateCreated;
        made.reserved = 0;
        made.ordinal = ordinal++;
    }
    into->addLive(held);
    target.noteChainChange();
    if (target.countsIndexLength())
        target.length = std::max(target.length, span);
    return true;
}

// Each pair as two puts over values in cells: the payloads trade places,
// ordinals stay, both cells written, and each object stored lets go of
// what it would put through.
bool Object::swapElementRun(u32 n, u32 from, u32 to) {
    ElementStore* store = plainElementStore();
    if (!store || n > store->count || to > n / 2)
        return false;
    for (u32 i = from; i < to; i++)
        if (!store->cells[i].holdsValue() || !store->cells[n - 1 - i].holdsValue())
            return false;
    for (u32 i = from; i < to; i++) {
        SlotCell& low = store->cells[i];
        SlotCell& high = store->cells[n - 1 - i];
        std::swap(low.kind, high.kind);
        std::swap(low.bits, high.bits);
        low.state = kStateWritten;
        high.state = kStateWritten;
        for (const SlotCell* c : {&low, &high})
            if (Object* stored = c->heldObject(); stored && stored->data)
                stored->setPutThrough(nullptr, nullptr);
    }
    return true;
}

// No side record here (appendElement refuses one), so no live collection
// answers the length: the field is it. The length as push writes it: the
// noted native slot marked written, else the general put.
bool Object::pushValue(const Variant& value, Variant& newLength) {
    const u32 index = length;
    if (classId != Sym::kArray || !appendElement(index, value))
        return false;
    const u32 pushed = index + 1;
    newLength.setNumber(f64(pushed));
    if (noteLengthSlot(true))
        length = pushed;
    else
        put(Sym::kLength, newLength, 0);
    return true;
}

// The library's pop reads the element (getValue: the cell's value),
// deletes it (deleteProperty, as a live own value is deleted) and stores
// the length (no live collection without a side record).
bool Object::popValue(Variant& out) {
    const ElementStore* store = usableStore();
    // A boxed host value goes through the handler, whose result is imported.
    const SlotCell* last = store && length && length <= store->count ? &store->cells[length - 1] : nullptr;
    if (!last || classId != Sym::kArray || data || !last->holdsValue() || last->kind == SlotCell::kBoxed)
        return false;
    const u32 index = length - 1;
    store->cells[index].load(out);
    deleteProperty(DataPoolId(DataPool::kIntegerTag | i32(index)));
    length = index;
    return true;
}

// Looking "length" up on an array whose prototype is the Array class's
// prototype makes the class's native length slot on the array itself (the
// row is a value, and values belong to the instance). Arrays read and set
// their length all the time, so that slot is kept as the ordinal and state
// it would have had, and made (materializeLengthSlot) only when someone
// needs it as a Property: a listing, a lookup, a write through a reference.
// False when the array is not one whose lookup makes it: the caller goes
// the general way then.
bool Object::noteLengthSlot(bool written) {
    if (!(traits & kArrayStore))
        return false;
    auto& array = static_cast<ArrayObject&>(*this);
    ElementStore& store = array.elements;
    if (store.hasLengthSlot()) {
        if (written)
            store.markLengthSlotWritten();
        return true;
    }
    if (!array.valid || array.classId != Sym::kArray || (array.traits & Object::kNoPlainLookup) ||
        array.objectId != 0 || (array.data && (array.data->watches || array.data->dispatcher)))
        return false;
    i32 place;
    if (array.findCell(Sym::kLength, place))
        return false;
    Object* proto = array.prototype;
    if (!proto || !proto->valid || !proto->isArrayClassPrototype() ||
        !proto->getDispatcher() || proto->findCell(Sym::kLength, place))
        return false;
    store.setLengthSlot(array.takeOrdinal(), written ? kStateWritten : kStateCreated);
    return true;
}

Property* Object::materializeLengthSlot() {
    ElementStore& store = static_cast<ArrayObject&>(*this).elements;
    const u32 ordinal = store.lengthSlotOrdinal();
    const u32 state = store.lengthSlotState();
    store.forgetLengthSlot();
    for (Object* p = prototype; p; p = p->prototype) {
        Dispatcher* d = p->getDispatcher();
        if (!d)
            continue;
        InheritedMember found;
        if (!findDispatcherMember(p, d, Sym::kLength, found))
            return nullptr;
        Object* owner = found.entry->isMethod() ? found.holder : this;
        Property* slot = owner->createDispatcherProperty(found.through, *found.entry, Sym::kLength);
        if (slot && slot->owner == this) {
            slot->ordinal = ordinal;
            slot->state = state;
            i32 place;
            if (SlotCell* c = findCell(Sym::kLength, place))
                c->ordinal = ordinal;
        }
        return slot;
    }
    return nullptr;
}

void Object::invalidateRange(u32 from, u32 to) {
    ReleaseBatch batch(getSpace());
    for (u32 i = 0; i < table->size(); i++) {
        u32 index;
        if (!cellRemoved(cells[i], i32(i)) && isIndexId(table->at(i).symbol, index) && index >= from &&
            index <= to)
            retireCell(cells[i], i32(i));
    }
    if (ElementStore* store = elementStore(); store && from < store->count) {
        const u32 last = std::min(to, store->count - 1);
        for (u32 i = from; i <= last; i++) {
            SlotCell& c = store->cells[i];
            if (c.kind != SlotCell::kEmpty && !cellRemoved(c, -1))
                retireCell(c, -1);
        }
    }
    settleRemoved();
}

u32 Object::getLength() {
    LxCore::LiveObject* live = getLiveObject();
    if (LxCore::LiveCollection* c = collectionOf(live)) {
        LiveHold hold(live);
        u32 n;
        if (c->getLength(n) == 0)
            length = n;
    }
    return length;
}

void Object::setLength(u32 value) {
    length = value;
    LxCore::LiveObject* live = getLiveObject();
    if (LxCore::LiveCollection* c = collectionOf(live)) {
        LiveHold hold(live);
        c->setLength(value);
    }
}

bool Object::getElements(LxCore::Array& out) {
    out.setLength(0);
    if (classId != Sym::kArray)
        return false;
    auto visit = [&](DataPoolId symbol, SlotCell& c, i32 place) {
        u32 index;
        if (cellRemoved(c, place) || !isIndexId(symbol, index))
            return;
        Variant& slot = out.getOrCreate(index);
        if (c.isSlot()) {
            const Variant* v = c.slot->get(this, 0);
            slot = v ? *v : Variant();
        } else {
            c.load(slot);
        }
    };
    forEachPlace(visit);
    return true;
}

}  // namespace LxScript
