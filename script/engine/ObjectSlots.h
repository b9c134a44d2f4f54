// Compact storage of script objects: the heap their small blocks come from,
// the 16-byte value cell a slot keeps instead of a full Property, the slot
// tables (names and attributes in creation order) that objects built alike
// share, and the dense element store of arrays.
//
// A slot lives in a cell. A plain slot keeps its value in the cell itself;
// a slot that must be a Property (a native member, an alias of a local, a
// live object's member, a watched slot, or any slot someone asked a
// Property* for) keeps a pointer to it there, for the rest of the object's
// life. The cell also carries the slot's creation ordinal and state, so
// that listings and the debugger see compact slots as they see Properties.
#pragma once
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "core/SmallBlocks.h"
#include "core/String.h"
#include "core/Types.h"
#include "core/Variant.h"
#include "script/frontend/DataPool.h"

namespace LxScript {

using LxCore::f64;
using LxCore::i32;
using LxCore::u16;
using LxCore::u32;
using LxCore::u64;
using LxCore::u8;
using LxCore::Variant;

class Object;
class ObjectSpace;
class Property;

// Objects, Properties and cells take their blocks from the core's small
// blocks: no header per block, the size given back when a block is freed.
using ObjectHeap = LxCore::SmallBlocks;

// The value of one slot, or the Property that holds it.
class SlotCell {
public:
    enum Kind : u8 {
        kEmpty = 0,         // no slot here (an element hole); all-zero memory reads so
        kRemoved,           // a removed slot kept for revival: no value
        kUndefined,
        kNull,
        kBoolean,
        kNumber,
        kString,
        kObject,            // a bound script object: one reference and one internal reference
        kBoxed,             // any other value, in a Variant of its own
        kSlot,              // a Property holds the slot
    };

    Kind kind;
    u8 state;               // the Property states: 1 created, 2 written, 3 removed
    u16 reserved;
    u32 ordinal;            // creation order within the object
    union {
        u64 bits;
        f64 number;
        u8 boolean;
        Object* object;
        Variant* boxed;
        Property* slot;
        alignas(LxCore::String) unsigned char text[sizeof(LxCore::String)];
    };

    // A value of its own, no Property.
    bool holdsValue() const { return kind >= kUndefined && kind <= kBoxed; }
    bool isSlot() const { return kind == kSlot; }
    bool isPresent() const { return kind >= kUndefined; }

    // The value as a Variant; undefined for an empty or removed cell. A
    // number is loaded inline (Object.h), the rest out of line, where an
    // object comes first: inline, it would cost every caller the registers
    // its release needs.
    inline void load(Variant& out) const;
    // A new value: kind and payload from v, the old payload released after,
    // so that v may live in the old value. Ordinal and state stay. A number,
    // an object or another simple value over one of those is stored in
    // place, without a copy of the cell.
    void store(const Variant& v);
    // A cell holding v (kind and payload only).
    static SlotCell of(const Variant& v) {
        SlotCell c;
        c.adopt(v);
        c.state = 0;
        c.reserved = 0;
        c.ordinal = 0;
        return c;
    }
    // This cell, whose payload holds nothing, takes a copy of from's value
    // (not boxed, not a Property): what a load and a store would make of
    // it, without a Variant between. Ordinal and state stay.
    inline void copyValue(const SlotCell& from);
    // Gives back what the cell holds (not a Property) and leaves kind as
    // given; ordinal and state stay.
    void releaseValue(Kind becomes);
    // The bound script object the value holds, or null.
    Object* heldObject() const;
    // A number cell's value without a Variant.
    bool isNumber() const { return kind == kNumber; }

    LxCore::String& string() { return *std::launder(reinterpret_cast<LxCore::String*>(text)); }
    const LxCore::String& string() const {
        return *std::launder(reinterpret_cast<const LxCore::String*>(text));
    }

    static SlotCell* allocate(u32 count);               // uninitialised
    static void deallocate(SlotCell* cells, u32 count);

private:
    // Builds this cell's payload from v without looking at the old one.
    void adopt(const Variant& v);
    // store over a value that may hold something to give back.
    [[gnu::noinline]] void storeOver(const Variant& v);
    void loadOther(Variant& out) const;
};

static_assert(sizeof(SlotCell) == 16, "a cell is two words");

// The names of an object's slots in creation order with their attributes.
// Objects that add the same names with the same attributes in the same order
// share one table: each table keeps the tables made from it by one more
// name (its transitions), and a table with a holder is never changed. An
// object that deletes a name, or that grows past kMaxShared names, or whose
// table has too many transitions, gets a table of its own that it changes
// in place (owned). A name's place in the table is the place of its cell.
class SlotTable {
public:
    struct Entry {
        DataPoolId symbol;
        u32 attributes;     // the slot's attributes; kSlotBacked: the cell holds a Property
    };

    // Marks entries whose cell holds a Property from the start (native
    // members, aliases of locals, live members): part of the transition key,
    // so that a plain slot never takes such an entry's attributes.
    static constexpr u32 kSlotBacked = 0x40000000;
    static constexpr u32 kMaxShared = 64;
    static constexpr u32 kMaxTransitions = 64;

    // The empty, shared table objects of a space start from (one reference
    // for the caller).
    static SlotTable* newRoot(ObjectSpace& space);

    void addRef() { refs++; }
    friend class KeptTables;
    // Inline: every add to a shared table lets go of the one it leaves.
    void release() {
        if (--refs == 0)
            destroy();
    }

    ObjectSpace& getSpace() const { return *space; }
    u32 size() const { return count; }
    bool isShared() const { return shared != 0; }
    // No two tables of the process's life have the same serial: a cache
    // that keeps one never takes a later table at the same address for
    // this one, and needs no reference to it.
    u64 getSerial() const { return serial; }
    const Entry& at(u32 i) const { return entries[i]; }
    Entry& at(u32 i) { return entries[i]; }
    // The entry named symbol, or -1. O(1) past kLinearLimit names. Inline:
    // every property access asks it.
    i32 find(DataPoolId symbol) const {
        if (!hash) {
            for (u32 i = 0; i < count; i++)
                if (entries[i].symbol == symbol)
                    return i32(i);
            return -1;
        }
        for (u32 h = mix(symbol) & hashMask;; h = (h + 1) & hashMask) {
            const u32 e = hash[h];
            if (e == 0)
                return -1;
            if (entries[e - 1].symbol == symbol)
                return i32(e - 1);
        }
    }
    // The size of the table that the run of single transitions from this
    // one ends at: what an object built through it is likely to reach, so
    // that its cells can be had in one step (Object::growCells).
    u32 expectedSize() const { return chainEnd; }
    u32 getOperatorCount() const { return operators; }
    u32 getIndexCount() const { return indexes; }
    // Owned tables: the next ordinal of the object that holds it.
    u32& ordinalCounter() { return ordinals; }
    // Owned tables: removed entries still on the lookup path.
    u32 getRemovedCount() const { return removed; }
    void countRemoved(i32 delta) { removed = u32(i32(removed) + delta); }

    // A shared table: the table with one more entry (one reference for the
    // caller); null when the caller should take an owned copy instead.
    SlotTable* extended(DataPoolId symbol, u32 attributes) {
        // Inline: the transition taken last, as objects are mostly built in
        // runs of one shape.
        if (lastKey == transitionKey(symbol, attributes) && lastChild) {
            lastChild->addRef();
            return lastChild;
        }
        return searchTransitions(symbol, attributes);
    }
    // An owned copy of this table's entries (one reference for the caller).
    SlotTable* ownedCopy() const;
    // Owned tables only.
    void append(DataPoolId symbol, u32 attributes);
    void dropLast();
    // Owned: keeps the entries whose keep[i] is true, in order.
    void compact(const std::vector<u8>& keep);

private:
    explicit SlotTable(ObjectSpace& space);
    ~SlotTable();
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    static constexpr u32 kLinearLimit = 8;
    // Past this many transitions they are found through an index.
    static constexpr u32 kLinearTransitions = 8;
    // Buckets of the transition index: at most half full.
    static constexpr u32 kTransitionBuckets = 2 * kMaxTransitions;
    static_assert(kMaxTransitions < 255, "a bucket holds an index + 1 in a byte");

    static u64 transitionKey(DataPoolId symbol, u32 attributes) { return u64(u32(symbol)) << 32 | attributes; }
    SlotTable* searchTransitions(DataPoolId symbol, u32 attributes);

    static u32 mix(DataPoolId s) {
        u32 h = u32(s);
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        return h;
    }

    void destroy();
    void destroyNow();
    void reserve(u32 wanted);
    void tally(DataPoolId symbol, i32 direction);
    void rebuildHash();
    void hashInsert(u32 index);
    void forget(SlotTable* child);
    i32 findTransition(u64 key) const;
    void indexTransitions();
    static u32 mixKey(u64 key) { return mix(DataPoolId(u32(key >> 32) ^ u32(key) * 0x9E3779B9u)); }
    // After a transition came or went: expectedSize along the chain of
    // parents, as far as it changes.
    void renewChainEnds();

    ObjectSpace* space;
    SlotTable* parent = nullptr;        // counted; the table this one extends
    u32 refs = 1;
    u32 count = 0;
    u32 capacity = 0;
    u32 operators = 0;                  // entries named by an overloadable operator
    u32 indexes = 0;                    // entries named by an array index
    u32 removed = 0;
    u32 chainEnd = 0;                   // see expectedSize
    u32 ordinals = 0;                   // see ordinalCounter
    u32 hashMask = 0;
    u8 shared = 1;
    Entry* entries = nullptr;
    u32* hash = nullptr;                // entry index + 1 per bucket, 0 empty
    std::vector<std::pair<u64, SlotTable*>> transitions;   // not counted
    u8* transitionIndex = nullptr;      // kTransitionBuckets, transition + 1 each, 0 empty
    u64 lastKey = 0;                    // the transition taken last, while it stands
    SlotTable* lastChild = nullptr;
    u64 serial;
};

// Shared tables that no object holds any more, kept a while: objects made,
// dropped and made again in one shape (a result record built per call)
// take the same tables back instead of making and forgetting them each
// time. A fixed ring holds one reference to each; the oldest goes when a
// new one comes, so what it keeps is bounded.
class KeptTables {
public:
    static constexpr u32 kCount = 64;

    KeptTables() = default;
    KeptTables(const KeptTables&) = delete;
    KeptTables& operator=(const KeptTables&) = delete;

    // Takes a table whose last reference went; false when it should go now
    // (while the ring lets one go, or once it is closed).
    bool keep(SlotTable* table);
    // Lets every table go (a collection: what stays after it is what
    // objects hold).
    void letGo();
    // letGo, and keeps none from then on: the space ends.
    void close();

private:
    SlotTable* tables[kCount] = {};
    u32 next = 0;
    u8 evicting = 0;
    u8 closed = 0;
};

// Operator symbols 8 .. 32 that objects may define methods for.
bool isOverloadable(DataPoolId symbol);

// The elements of an array in one block of cells, index by index: no
// symbol per element, no lookup. The block stays dense: it grows to an
// index only while it would hold at least about half as many elements as
// cells (kDenseLimit cells are always allowed), so that its memory follows
// the elements held, never the largest index. An element past that lies in
// the object's table (it is spilled), and the store never grows up to the
// lowest spilled index, so that an index lives in one place only. Once the
// store could hold the spilled elements densely they come back into it
// (Object::absorbSpilled); a store left mostly holes by removals gives its
// elements to the table (Object::spillSparseStore).
//
// What most arrays never need (holes, removed elements still on the lookup
// path, spilled ones) is counted in a tail after the block's cells, made
// the first time it is needed: a store without one has none of them, so
// every cell below its count is live. The tail is one cell, and a second
// from the first spill on. The store also keeps the
// array's ordinal counter and its native "length" slot until a Property of
// it is needed (see Object::noteLengthSlot): the slot's ordinal and state.
// An array is thus its object and 24 bytes, and its cells.
struct ElementStore {
    static constexpr u32 kDenseLimit = 1024;
    static constexpr u32 kNoSpill = 0xFFFFFFFF;

    SlotCell* cells = nullptr;
    u32 count = 0;          // cells 0 .. count - 1 are initialised (holes are kEmpty)

    u32 capacity() const { return room & kCapacityMask; }

    // The cells with a live slot: all of them without a tail.
    u32 live() const { return hasTail() ? tail()->live : count; }
    // n cells more hold a live slot: holes or removed elements filled, or
    // cells just opened at the top (which count already counts without a
    // tail). A caller that leaves a cell below count not live makes the
    // tail first.
    void addLive(u32 n = 1) {
        if (hasTail())
            countLive(n);
    }
    // A live cell fewer (the tail made), or one that is filled again at once.
    void dropLive() {
        if (hasTail())
            tail()->live--;
    }

    // The counts the tail keeps: 0 (and no spilled index) without it.
    u32 removed() const { return hasTail() ? tail()->removed : 0; }
    u32 spilled() const { return hasTail() ? tail()->spilled : 0; }
    // The lowest spilled index: count never passes it.
    u32 spillLow() const { return hasTail() ? tail()->spillLow : kNoSpill; }
    // The highest spilled index (at least).
    u32 spillHigh() const { return hasTail() && tail()->wide ? spillTop()->spillHigh : 0; }
    // Makes the tail when there is none. Throws std::bad_alloc, changing
    // nothing: callers make it before they change what it will count, and
    // take their cells again after it (the block moves).
    void makeTail() { growTail(1); }
    // The same, with room for the spill (before the first element spills).
    void makeSpillTail() { growTail(kMostTailCells); }
    bool hasTail() const { return (room & kHasTail) != 0; }
    // A removed element more (the tail made) or fewer on the lookup path.
    void addRemoved() { tail()->removed++; }
    void dropRemoved() { tail()->removed--; }
    // A live element removed, or a removed one revived (the tail made).
    void retireLive() {
        Tail& t = *tail();
        t.live--;
        t.removed++;
    }
    void reviveRemoved() {
        Tail& t = *tail();
        t.live++;
        t.removed--;
    }
    void clearRemoved() {
        if (hasTail())
            tail()->removed = 0;
    }
    // One more spilled element (the spill's tail made).
    void noteSpilled(u32 index);
    void forgetSpilled();

    // Room past twice the elements held, so that a store filled with a gap
    // now and then keeps growing.
    static constexpr u32 kGrowSlack = 64;
    // The cells a store may span when it holds `held` elements.
    static u64 reach(u64 held) { return held * 2 + kGrowSlack > kDenseLimit ? held * 2 + kGrowSlack : kDenseLimit; }
    // Whether an index is one the store can hold at all (an integer id's).
    static bool isStoreIndex(u32 index);
    // Room up to index (count grows to index + 1, new cells empty) when
    // the store may span it with one more element; false otherwise.
    bool cover(u32 index);
    // cover for a push: the next cell of a store with room and no tail is
    // opened in place (an index below the capacity is a store index, and
    // such a store spills nothing and reaches past its live cells), the
    // rest goes to cover.
    bool coverNext(u32 index) {
        if (index != count || index >= capacity() || hasTail())
            return cover(index);
        SlotCell& c = cells[index];
        c.kind = SlotCell::kEmpty;
        c.state = 0;
        c.reserved = 0;
        c.ordinal = 0;
        c.bits = 0;
        count = index + 1;
        return true;
    }
    // Capacity for n cells, with room to grow past them; count stays.
    // Throws std::bad_alloc.
    void reserve(u32 n);
    // Capacity for exactly n cells when there is less: a store filled at
    // once (a literal) takes no more. Throws std::bad_alloc.
    void reserveExactly(u32 n);
    // Empty cells from count up to n - 1, within the capacity.
    void extendTo(u32 n);
    void clearAll();        // releases every value; Properties are the caller's
    // Drops the cells from newCount on (empty ones) and the room a much
    // smaller store no longer needs.
    void shrinkTo(u32 newCount);
    // The block taken out, the store left empty (its length slot too; the
    // ordinal counter stays): the caller lets go of the cells' values, then
    // frees it.
    struct Block {
        SlotCell* cells = nullptr;
        u32 count = 0;
        u32 size = 0;       // cells allocated, the tail's included
    };
    Block takeBlock() {
        const Block taken{cells, count, blockSize()};
        const u32 ordinals = nextOrdinal;
        *this = ElementStore();
        nextOrdinal = ordinals;
        return taken;
    }
    static void freeBlock(const Block& block) {
        if (block.cells)
            SlotCell::deallocate(block.cells, block.size);
    }

    // The array's own native "length" slot while it is kept as an ordinal
    // and a state: 0 none, else kStateCreated or kStateWritten.
    bool hasLengthSlot() const { return lengthOrdinal != kNoLengthSlot; }
    u32 lengthSlotState() const;
    u32 lengthSlotOrdinal() const { return lengthOrdinal; }
    void setLengthSlot(u32 ordinal, u32 state);
    void markLengthSlotWritten() { room |= kLengthWritten; }
    void forgetLengthSlot() {
        lengthOrdinal = kNoLengthSlot;
        room &= ~kLengthWritten;
    }
    // Where the ordinal lies, for renumbering; null without the slot.
    u32* lengthSlotOrdinalPlace() { return lengthOrdinal == kNoLengthSlot ? nullptr : &lengthOrdinal; }

    // The array's ordinal counter (Object::ordinalCounter), renumbered
    // before it would wrap.
    u32 nextOrdinal = 0;

private:
    struct Tail {
        u32 live : 31;      // cells with a live slot
        u32 wide : 1;       // a SpillTop follows
        u32 removed;        // removed elements still on the lookup path
        u32 spilled;        // table entries naming an element, live or removed
        u32 spillLow;
    };
    struct SpillTop {
        u32 spillHigh;
    };
    static constexpr u32 kMostTailCells = 2;
    static_assert(sizeof(Tail) == sizeof(SlotCell) && sizeof(SpillTop) <= sizeof(SlotCell),
                  "the tail's parts take a cell's room each");

    static constexpr u32 kCapacityMask = 0x3FFFFFFF;   // stores hold at most 2^29 cells
    static constexpr u32 kHasTail = 0x40000000;
    static constexpr u32 kLengthWritten = 0x80000000;
    static constexpr u32 kNoLengthSlot = 0xFFFFFFFF;  // an ordinal never handed out

    Tail* tail() const { return std::launder(reinterpret_cast<Tail*>(cells + capacity())); }
    SpillTop* spillTop() const { return std::launder(reinterpret_cast<SpillTop*>(cells + capacity() + 1)); }
    u32 tailCells() const { return hasTail() ? 1 + tail()->wide : 0; }
    // Moves the cells to a block with n tail cells when it has fewer, the
    // tail kept and its new parts made. Throws std::bad_alloc.
    void growTail(u32 n);
    // Out of line: the arrays that push most have no tail.
    [[gnu::noinline]] void countLive(u32 n);
    u32 blockSize() const { return capacity() + tailCells(); }
    // Moves the cells (and the tail) to a block of `to` cells.
    void resize(u32 to);

    u32 room = 0;           // the capacity, kHasTail and kLengthWritten
    u32 lengthOrdinal = kNoLengthSlot;
};

static_assert(sizeof(ElementStore) == 24, "an array's store and ordinal counter are three words");

}  // namespace LxScript
