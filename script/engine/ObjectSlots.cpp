// Value cells, slot tables and element stores.
#include "script/engine/ObjectSlots.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "core/Heap.h"
#include "script/engine/Object.h"
#include "script/engine/Property.h"

namespace LxScript {

using LxCore::String;

// ---------------------------------------------------------------------------
// Cells

SlotCell* SlotCell::allocate(u32 count) {
    // Returns uninitialised memory for count cells of 16 bytes each; count is widened to size_t
    // before the multiply so that the byte size cannot wrap in 32 bits.
    return static_cast<SlotCell*>(ObjectHeap::alloc(size_t(count) * sizeof(SlotCell)));
}

void SlotCell::deallocate(SlotCell* cells, u32 count) {
    // The small-block heap keeps no header, so count must be the same number the block was
    // allocated with.
    ObjectHeap::free(cells, size_t(count) * sizeof(SlotCell));
}

// Only kind and the payload word are written, so whatever the old payload held is neither read nor
// released. A string or object Variant for which asString or objectOf gives null falls through to
// the boxed case below.
void SlotCell::adopt(const Variant& v) {
    switch (v.getType()) {
        case Variant::kUndefined:
            kind = kUndefined;
            // Zeroing bits gives undefined and null a fully defined payload word, as the boolean
            // case does before it sets its one byte.
            bits = 0;
            return;
        case Variant::kNull:
            kind = kNull;
            bits = 0;
            return;
        case Variant::kBoolean:
            kind = kBoolean;
            bits = 0;
            boolean = v.toBoolean() ? 1 : 0;
            return;
        case Variant::kNumber:
            kind = kNumber;
            number = v.toNumber();
            return;
        case Variant::kString:
            if (const String* s = Variant::asString(v)) {
                new (text) String(*s);
                kind = kString;
                return;
            }
            break;
        case Variant::kScriptObject:
            // A bound object takes both a reference and an internal reference; every path that
            // later releases a kObject cell drops both.
            if (Object* o = objectOf(v)) {
                o->addRef();
                o->addInternalRef();
                object = o;
                kind = kObject;
                return;
            }
            break;
        default:
            break;
    }
    boxed = new Variant(v);
    kind = kBoxed;
}

// The kinds of the simple values follow the Variant's types in order.
static_assert(int(SlotCell::kUndefined) + int(Variant::kNull) == int(SlotCell::kNull) &&
              int(SlotCell::kUndefined) + int(Variant::kBoolean) == int(SlotCell::kBoolean) &&
              int(SlotCell::kUndefined) + int(Variant::kNumber) == int(SlotCell::kNumber));

// A simple value over a simple one, or an object over either or over an
// object, with nothing on the stack; the rest (a text, a boxed value or a
// Property given back, or stored) goes to storeOver.
void SlotCell::store(const Variant& v) {
    const u32 type = v.getType();
    // Fast path: an old kind below kString (empty, removed, undefined, null, boolean, number)
    // holds nothing to release, and a new type up to kNumber maps onto a kind by offset. For
    // example, Variant::kNumber gives kUndefined + kNumber, which is kNumber, as the static_assert
    // checks.
    if (kind < kString && type <= Variant::kNumber) {
        bits = 0;
        kind = Kind(kUndefined + type);
        if (type == Variant::kNumber)
            number = v.toNumber();
        else if (type == Variant::kBoolean)
            boolean = v.toBoolean() ? 1 : 0;
        return;
    }
    Object* made = type == Variant::kScriptObject ? objectOf(v) : nullptr;
    // Taken for any value that is not a bound object, and for an object over a string, a boxed
    // value or a Property. Only an object over a simple value or over another object stays here.
    if (!made || (kind >= kString && kind != kObject)) {
        storeOver(v);
        return;
    }
    Object* old = kind == kObject ? object : nullptr;
    // The new object is counted before the old one is dropped, so storing a cell's own object back
    // into it never lets its counts reach zero in between.
    made->addRef();
    made->addInternalRef();
    object = made;
    kind = kObject;
    if (old) {
        old->dropInternalRef();
        old->dropRef();
    }
}

void SlotCell::storeOver(const Variant& v) {
    const u32 type = v.getType();
    Object* made = type == Variant::kScriptObject ? objectOf(v) : nullptr;
    // Catches what store passed on that can still be done in place: a simple value or object over
    // an object, or an object over a simple value. For example, a number stored over a kObject
    // cell takes this branch, and the old object is dropped last.
    if (kind <= kObject && kind != kString && (made || type <= Variant::kNumber)) {
        Object* old = kind == kObject ? object : nullptr;
        bits = 0;
        if (made) {
            made->addRef();
            made->addInternalRef();
            object = made;
            kind = kObject;
        } else {
            kind = Kind(kUndefined + type);
            if (type == Variant::kNumber)
                number = v.toNumber();
            else if (type == Variant::kBoolean)
                boolean = v.toBoolean() ? 1 : 0;
        }
        if (old) {
            old->dropInternalRef();
            old->dropRef();
        }
        return;
    }
    // The new payload is built before anything is released because v may live inside the old
    // payload, for example in the boxed Variant this cell owns.
    SlotCell fresh;
    fresh.adopt(v);
    // The whole old cell is copied so that releaseValue can work on the copy. Only kind and bits
    // are assigned, so ordinal and state stay. The 16-byte size assert leaves the union one 8-byte
    // word, so bits carries any payload, a string's included.
    SlotCell old = *this;
    kind = fresh.kind;
    bits = fresh.bits;
    old.releaseValue(kEmpty);
}

// kind is set to becomes, and bits cleared, before references are dropped or the box deleted.
// While dropRef runs, the cell therefore no longer names what it is letting go of.
void SlotCell::releaseValue(Kind becomes) {
    switch (kind) {
        case kString:
            kind = becomes;
            // The string lives inside the cell, so it is destroyed in place and not deleted.
            string().~String();
            break;
        case kObject: {
            Object* o = object;
            kind = becomes;
            bits = 0;
            o->dropInternalRef();
            o->dropRef();
            return;
        }
        case kBoxed: {
            Variant* held = boxed;
            kind = becomes;
            bits = 0;
            delete held;
            return;
        }
        default:
            kind = becomes;
            break;
    }
    bits = 0;
}

// Kinds not listed, among them empty, removed, undefined and kSlot, give a cleared Variant.
void SlotCell::loadOther(Variant& out) const {
    switch (kind) {
        case kObject:
            out.setObject(*object);
            return;
        case kNull:
            out.setNull();
            return;
        case kBoolean:
            out.setBool(boolean != 0);
            return;
        case kNumber:
            out.setNumber(number);
            return;
        case kString:
            out.setString(string());
            return;
        case kBoxed:
            out = *boxed;
            return;
        default:
            out.clear();
            return;
    }
}

// A boxed value is looked into through objectOf; a Property-backed cell or any other kind answers
// null.
Object* SlotCell::heldObject() const {
    if (kind == kObject)
        return object;
    if (kind == kBoxed)
        return objectOf(*boxed);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Slot tables

bool isOverloadable(DataPoolId s) {
    // One bit per accepted symbol: bit n stands for symbol n + 8. Symbol 10 tests bit 2, which is
    // set; symbol 9 tests bit 1, which is not.
    static constexpr u32 kMask = 1u << (8 - 8) | 1u << (10 - 8) | 1u << (11 - 8) | 1u << (12 - 8) |
                                 1u << (13 - 8) | 1u << (14 - 8) | 1u << (15 - 8) | 1u << (16 - 8) |
                                 1u << (17 - 8) | 1u << (18 - 8) | 1u << (19 - 8) | 1u << (20 - 8) |
                                 1u << (21 - 8) | 1u << (26 - 8) | 1u << (28 - 8) | 1u << (30 - 8) |
                                 1u << (31 - 8) | 1u << (32 - 8);
    // The lower bound is checked first so that s - 8 cannot wrap, and the upper one keeps the
    // shift below 25.
    return s >= 8 && s <= 32 && (kMask >> (s - 8) & 1) != 0;
}

namespace {

// Tables are made on whichever thread runs an engine; the count is shared.
std::atomic<u64> lastTableSerial{0};

}  // namespace

// Serials start at 1. Relaxed ordering suffices because only uniqueness of the fetched values is
// needed.
SlotTable::SlotTable(ObjectSpace& space)
    : space(&space), serial(lastTableSerial.fetch_add(1, std::memory_order_relaxed) + 1) {}

// Each buffer is freed with the size it was allocated with. parent is cleared before the parent
// forgets this child and drops the reference the child held, and that release may in turn destroy
// the parent.
SlotTable::~SlotTable() {
    ObjectHeap::free(entries, size_t(capacity) * sizeof(Entry));
    ObjectHeap::free(hash, size_t(hashMask + 1) * sizeof(u32));
    ObjectHeap::free(transitionIndex, kTransitionBuckets);
    if (SlotTable* p = parent) {
        parent = nullptr;
        p->forget(this);
        p->release();
    }
}

SlotTable* SlotTable::newRoot(ObjectSpace& space) {
    void* memory = ObjectHeap::alloc(sizeof(SlotTable));
    return new (memory) SlotTable(space);
}

// A shared table made by a transition may be wanted again soon; a root or
// an owned one never is.
void SlotTable::destroy() {
    // A root has no parent and an owned copy is not shared, so both are destroyed at once; keep
    // may also refuse.
    if (shared && parent && space->keptTables.keep(this))
        return;
    destroyNow();
}

void SlotTable::destroyNow() {
    this->~SlotTable();
    ObjectHeap::free(this, sizeof(SlotTable));
}

// The table let go of may be the last holder of its parent, which then
// comes here again: it goes at once, so that one add never lets a chain of
// tables go through the ring.
bool KeptTables::keep(SlotTable* table) {
    // refs is set to 1 so that the ring holds this table's one reference. The slot is filled and
    // next advanced before the oldest is released, so any reentrant keep finds the ring
    // consistent, and evicting makes it refuse.
    if (evicting || closed)
        return false;
    table->refs = 1;
    SlotTable* oldest = tables[next];
    tables[next] = table;
    // next cycles over the kCount (64) slots, so the slot overwritten holds the table kept 64
    // keeps ago.
    next = (next + 1) % kCount;
    if (oldest) {
        evicting = 1;
        oldest->release();
        evicting = 0;
    }
    return true;
}

// A table let go of here goes at once, as when the ring pushes one out.
void KeptTables::letGo() {
    // std::exchange empties each slot before its table is released, so no table is released twice.
    // evicting makes keep refuse during the sweep, so released tables go at once instead of
    // refilling the ring.
    if (evicting)
        return;
    evicting = 1;
    for (SlotTable*& table : tables)
        if (SlotTable* held = std::exchange(table, nullptr))
            held->release();
    evicting = 0;
    next = 0;
}

void KeptTables::close() {
    // closed is set before the sweep, so no table released from here on is kept.
    closed = 1;
    letGo();
}

// The removal swaps in the last transition, which moves positions, so the index is rebuilt.
// lastChild is cleared so that extended's fast path never hands out the departing child.
void SlotTable::forget(SlotTable* child) {
    for (size_t i = 0; i < transitions.size(); i++) {
        if (transitions[i].second == child) {
            if (lastChild == child)
                lastChild = nullptr;
            transitions[i] = transitions.back();
            transitions.pop_back();
            indexTransitions();
            renewChainEnds();
            return;
        }
    }
}

// A parent's answer follows from its only child's, so the walk stops at the
// first table whose answer stays.
void SlotTable::renewChainEnds() {
    for (SlotTable* t = this; t; t = t->parent) {
        // A table with exactly one transition takes its child's chainEnd, and any other table
        // takes its own count. For example, a root of 0 names whose single child of 1 name has a
        // single child of 2 names gets chainEnd 2 at all three.
        const u32 end = t->transitions.size() == 1 ? t->transitions[0].second->chainEnd : t->count;
        if (end == t->chainEnd)
            return;
        t->chainEnd = end;
    }
}

void SlotTable::reserve(u32 wanted) {
    if (wanted <= capacity)
        return;
    // A shared table is filled once at creation, so it gets exactly what is wanted. An owned table
    // doubles, with 4 at least: capacity 4 and wanted 5 give 8.
    const u32 grown = isShared() ? wanted : std::max(wanted, capacity < 4 ? 4 : capacity * 2);
    auto* fresh = static_cast<Entry*>(ObjectHeap::alloc(size_t(grown) * sizeof(Entry)));
    if (count)
        std::memcpy(fresh, entries, size_t(count) * sizeof(Entry));
    ObjectHeap::free(entries, size_t(capacity) * sizeof(Entry));
    entries = fresh;
    capacity = grown;
}

void SlotTable::tally(DataPoolId symbol, i32 direction) {
    if (!isOverloadable(symbol))
        return;
    // direction is +1 or -1; only the additions notify Object that operators may be defined.
    operators = u32(i32(operators) + direction);
    if (direction > 0)
        Object::noteOperatorsPossible();
}

// Half full at most; rebuilt whole when it would pass that.
void SlotTable::rebuildHash() {
    ObjectHeap::free(hash, size_t(hashMask + 1) * sizeof(u32));
    hash = nullptr;
    hashMask = 0;
    // At kLinearLimit (8) names or fewer, find scans the entries and hash stays null.
    if (count <= kLinearLimit)
        return;
    // The smallest power of two of at least 16 and at least twice count: count 9 gives 32 buckets
    // and mask 31.
    u32 size = 16;
    while (size < count * 2)
        size *= 2;
    hash = static_cast<u32*>(ObjectHeap::alloc(size_t(size) * sizeof(u32)));
    std::memset(hash, 0, size_t(size) * sizeof(u32));
    hashMask = size - 1;
    for (u32 i = 0; i < count; i++)
        hashInsert(i);
}

void SlotTable::hashInsert(u32 index) {
    // Linear probing; a bucket stores index + 1, so 0 marks empty. The half-full bound guarantees
    // that an empty bucket ends every probe.
    u32 h = SlotTable::mix(entries[index].symbol) & hashMask;
    while (hash[h] != 0)
        h = (h + 1) & hashMask;
    hash[h] = index + 1;
}

SlotTable* SlotTable::searchTransitions(DataPoolId symbol, u32 attributes) {
    // A table of kMaxShared (64) names offers no further transition; null makes the caller take an
    // owned copy.
    if (count >= kMaxShared)
        return nullptr;
    const u64 key = transitionKey(symbol, attributes);
    if (const i32 at = findTransition(key); at >= 0) {
        SlotTable* child = transitions[size_t(at)].second;
        lastKey = key;
        lastChild = child;
        child->addRef();
        return child;
    }
    if (transitions.size() >= kMaxTransitions)
        return nullptr;
    // Both the vector slot and the index are reserved before the child exists, so any throw
    // happens before this table is changed and emplace_back later needs no allocation.
    transitions.reserve(transitions.size() + 1);
    if (transitions.size() >= kLinearTransitions && !transitionIndex)
        transitionIndex = static_cast<u8*>(ObjectHeap::alloc(kTransitionBuckets));
    // The child has no parent yet, so releasing it on failure destroys it at once instead of
    // passing it to the ring.
    SlotTable* child = newRoot(*space);
    try {
        child->reserve(count + 1);
        if (count)
            std::memcpy(child->entries, entries, size_t(count) * sizeof(Entry));
        child->entries[count] = Entry{symbol, attributes};
        child->count = count + 1;
        // A new child has no transitions, so its chain ends at itself.
        child->chainEnd = count + 1;
        child->operators = operators;
        child->tally(symbol, 1);
        child->rebuildHash();
    } catch (...) {
        child->release();
        throw;
    }
    // The child holds a counted reference to this table; the transitions list holds none to the
    // child, whose destructor removes it through forget.
    child->parent = this;
    addRef();
    transitions.emplace_back(key, child);
    lastKey = key;
    lastChild = child;
    indexTransitions();
    renewChainEnds();
    return child;
}

i32 SlotTable::findTransition(u64 key) const {
    if (!transitionIndex) {
        for (size_t i = 0; i < transitions.size(); i++)
            if (transitions[i].first == key)
                return i32(i);
        return -1;
    }
    // At most 64 transitions in 128 buckets, so the probe always reaches an empty bucket; each
    // bucket holds a position + 1.
    for (u32 h = mixKey(key) % kTransitionBuckets;; h = (h + 1) % kTransitionBuckets) {
        const u32 e = transitionIndex[h];
        if (e == 0)
            return -1;
        if (transitions[e - 1].first == key)
            return i32(e - 1);
    }
}

// Made again whole after each change: transitions come and go far more
// rarely than they are taken.
void SlotTable::indexTransitions() {
    // The index exists only once a transition is added while kLinearTransitions (8) already stand,
    // that is, from the ninth on.
    if (!transitionIndex)
        return;
    std::memset(transitionIndex, 0, kTransitionBuckets);
    for (u32 i = 0; i < transitions.size(); i++) {
        u32 h = mixKey(transitions[i].first) % kTransitionBuckets;
        while (transitionIndex[h] != 0)
            h = (h + 1) % kTransitionBuckets;
        transitionIndex[h] = u8(i + 1);
    }
}

SlotTable* SlotTable::ownedCopy() const {
    SlotTable* copy = newRoot(*space);
    // Set before reserve so that the copy is sized as an owned table; it has no parent,
    // transitions or chainEnd, so its destroy never keeps it in the ring.
    copy->shared = 0;
    try {
        copy->reserve(count);
        if (count)
            std::memcpy(copy->entries, entries, size_t(count) * sizeof(Entry));
        copy->count = count;
        copy->operators = operators;
        copy->removed = removed;
        copy->rebuildHash();
    } catch (...) {
        copy->release();
        throw;
    }
    return copy;
}

void SlotTable::append(DataPoolId symbol, u32 attributes) {
    reserve(count + 1);
    entries[count++] = Entry{symbol, attributes};
    tally(symbol, 1);
    if (count <= kLinearLimit)
        return;
    // Rebuilt the first time count passes 8, and again whenever the buckets would be more than
    // half full: at 9 names, 32 buckets; at 17, 34 > 32, so 64.
    if (!hash || count * 2 > hashMask + 1) {
        try {
            rebuildHash();
        } catch (...) {
            // count and tally are rolled back, so a failed append leaves the table as before;
            // reserve throws before anything changes.
            tally(symbol, -1);
            count--;
            throw;
        }
        return;
    }
    hashInsert(count - 1);
}

void SlotTable::dropLast() {
    tally(entries[count - 1].symbol, -1);
    count--;
    try {
        // Rebuilt whole: linear probing cannot simply empty one bucket without breaking the probes
        // that pass it.
        rebuildHash();
    } catch (...) {
        // Without an index the entries are searched one by one.
    }
}

void SlotTable::compact(const std::vector<u8>& keep) {
    u32 kept = 0;
    operators = 0;
    // Entries move down in place, and kept never passes i, so no entry is overwritten before it is
    // read; keep needs count flags, and operators are recounted from the kept entries.
    for (u32 i = 0; i < count; i++) {
        if (!keep[i])
            continue;
        entries[kept++] = entries[i];
        tally(entries[i].symbol, 1);
    }
    count = kept;
    removed = 0;
    try {
        rebuildHash();
    } catch (...) {
        // Without an index the entries are searched one by one.
    }
}

// ---------------------------------------------------------------------------
// Element stores

namespace {

// Only integer ids (0 .. DataPool::kMaxInteger) name elements of the store.
constexpr u32 kMaxElements = u32(DataPool::kMaxInteger) + 1;
// A store whose cells outnumber its count this many times gives room back.
constexpr u32 kShrinkFactor = 4;

}  // namespace

bool ElementStore::isStoreIndex(u32 index) { return index < kMaxElements; }

bool ElementStore::cover(u32 index) {
    if (index < count)
        return true;
    // Below kDenseLimit every index is a store index within reach.
    if (index >= kDenseLimit && (!isStoreIndex(index) || index >= reach(u64(live()) + spilled() + 1)))
        return false;
    // The store never grows up to the lowest spilled index, so no index is held both here and in
    // the table.
    if (index >= spillLow())
        return false;
    // Capacity first, then the tail. Both may throw std::bad_alloc, and both happen before count
    // changes.
    if (index >= capacity())
        reserve(index + 1);
    if (index > count)
        makeTail();         // the cells between are holes
    // The new top cell is left empty; with a tail the caller counts it through addLive, and
    // without one count already counts it.
    extendTo(index + 1);
    return true;
}

void ElementStore::reserve(u32 n) {
    if (n <= capacity())
        return;
    // Growth by half plus 4, capped at kMaxElements: capacity 8 and n 9 give max(9, 16), which is
    // 16.
    const u64 wanted = std::max<u64>(n, u64(capacity()) + capacity() / 2 + 4);
    reserveExactly(u32(std::min<u64>(wanted, kMaxElements)));
}

void ElementStore::reserveExactly(u32 n) {
    if (n <= capacity())
        return;
    if (!cells) {
        cells = SlotCell::allocate(n);      // a new store: nothing to move
        // The OR keeps room's flag bits.
        room |= n;
        return;
    }
    resize(n);
}

// The block holds the cells, then the tail when there is one.
void ElementStore::resize(u32 to) {
    const u32 had = capacity();
    const u32 tailCount = tailCells();
    // The tail sits at cells + capacity, which moves with the new capacity, so it is saved before
    // the block changes and written back after room is updated.
    SlotCell keptTail[kMostTailCells];
    if (tailCount)
        std::memcpy(static_cast<void*>(keptTail), cells + had, size_t(tailCount) * sizeof(SlotCell));
    SlotCell* fresh;
    // Only growth of a block larger than ObjectHeap::kLargest uses the core heap's realloc;
    // shrinking and small blocks are copied.
    if (to > had && (had + tailCount) * sizeof(SlotCell) > ObjectHeap::kLargest) {
        // Large stores move by the core heap's realloc: the pages travel
        // without a copy, and no second copy is ever resident.
        fresh = static_cast<SlotCell*>(LxCore::Heap::realloc(cells, size_t(to + tailCount) * sizeof(SlotCell)));
    } else {
        // A size of zero with no tail leaves the store with no block.
        fresh = to + tailCount ? SlotCell::allocate(to + tailCount) : nullptr;
        if (count)
            std::memcpy(static_cast<void*>(fresh), cells, size_t(std::min(count, to)) * sizeof(SlotCell));
        SlotCell::deallocate(cells, had + tailCount);
    }
    cells = fresh;
    // The capacity bits are replaced; the flag bits are kept.
    room = (room & ~kCapacityMask) | to;
    if (tailCount)
        std::memcpy(static_cast<void*>(cells + to), keptTail, size_t(tailCount) * sizeof(SlotCell));
}

void ElementStore::growTail(u32 n) {
    const u32 had = tailCells();
    if (had >= n)
        return;
    const u32 cap = capacity();
    // n is 1 or kMostTailCells (2). The cells and any existing tail are copied over, and the old
    // block is freed with its old size.
    SlotCell* fresh = SlotCell::allocate(cap + n);
    if (count)
        std::memcpy(static_cast<void*>(fresh), cells, size_t(count) * sizeof(SlotCell));
    if (had)
        std::memcpy(static_cast<void*>(fresh + cap), cells + cap, size_t(had) * sizeof(SlotCell));
    SlotCell::deallocate(cells, cap + had);
    cells = fresh;
    if (!had) {
        room |= kHasTail;
        // A new tail starts with live = count, because without a tail every cell below count is
        // live.
        new (static_cast<void*>(cells + cap)) Tail{count, 0, 0, 0, kNoSpill};
    }
    if (n > 1) {
        tail()->wide = 1;
        new (static_cast<void*>(cells + cap + 1)) SpillTop{0};
    }
}

void ElementStore::extendTo(u32 n) {
    if (n <= count)
        return;
    // All-zero cells read as kEmpty with state and ordinal 0.
    std::memset(static_cast<void*>(cells + count), 0, size_t(n - count) * sizeof(SlotCell));
    count = n;
}

void ElementStore::countLive(u32 n) { tail()->live += n; }

void ElementStore::noteSpilled(u32 index) {
    // May throw before anything is counted; the spill cell must exist before spillHigh is written.
    makeSpillTail();
    Tail& t = *tail();
    t.spilled++;
    t.spillLow = std::min(t.spillLow, index);
    SpillTop& top = *spillTop();
    top.spillHigh = std::max(top.spillHigh, index);
}

void ElementStore::forgetSpilled() {
    if (!hasTail())
        return;
    Tail& t = *tail();
    t.spilled = 0;
    t.spillLow = kNoSpill;
    if (t.wide)
        spillTop()->spillHigh = 0;
}

void ElementStore::shrinkTo(u32 newCount) {
    if (newCount < count)
        count = newCount;
    // Shrinks only when the capacity exceeds 4 × max(count, 8). For example, count 10 with
    // capacity 64 gives 64 > 40, so the store is resized to 10.
    if (capacity() <= kShrinkFactor * std::max<u32>(count, 8))
        return;
    const u32 fitted = count == 0 ? 0 : std::max<u32>(count, 8);
    try {
        // On std::bad_alloc the old block stays in use; count has already been lowered.
        resize(fitted);
    } catch (const std::bad_alloc&) {
        // the larger block serves as well
    }
}

u32 ElementStore::lengthSlotState() const {
    if (lengthOrdinal == kNoLengthSlot)
        return 0;
    return (room & kLengthWritten) ? kStateWritten : kStateCreated;
}

void ElementStore::setLengthSlot(u32 ordinal, u32 state) {
    lengthOrdinal = ordinal;
    // Any state other than kStateWritten clears the flag, and lengthSlotState then reads it as
    // kStateCreated.
    room = state == kStateWritten ? room | kLengthWritten : room & ~kLengthWritten;
}

void ElementStore::clearAll() {
    // Only cells with a value of their own are released. Empty, removed and Property cells are
    // left alone, and count is unchanged.
    for (u32 i = 0; i < count; i++)
        if (cells[i].holdsValue())
            cells[i].releaseValue(SlotCell::kEmpty);
}

}  // namespace LxScript
