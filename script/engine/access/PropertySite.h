// What a property site (object.name) reads and writes in place, and what it
// remembers of where its last lookups ended, each rule once:
// - ReceiverPeek: the object part as decided when the site is made (a
//   local read in its frame slot, this, a name without a frame slot read
//   where its scope holds it, or the part's own peek or run);
// - PropertyCache: the remembered hits, their guards and the walk that
//   fills them, and the table a new name was last added to;
// - the reads and writes of a remembered cell.
// The caches are listed in docs/engine-caches.md.
#pragma once
#include "core/Types.h"
#include "core/Variant.h"
#include "script/engine/Object.h"
#include "script/engine/Runner.h"
#include "script/engine/access/Cells.h"

namespace LxScript {

class jsOpcode;

// The receiver of a site read where it lies, without a copy or a call:
// reading a local or this has no effect. An object part of another kind
// either has a peek of its own (a name, a property) or none at all (a
// call, an index), which is decided too; a declared name without a frame
// slot also tells its value where its scope holds it. A tree built for the
// general paths decides nothing, and the object part's own peek answers
// then.
class ReceiverPeek {
public:
    static ReceiverPeek of(const jsOpcode* object);

    // Whether peek speaks for the object part: its null then means that the
    // part's value is no object where it lies, so the part runs.
    bool decided() const { return kind != kRun && kind != kByName; }
    // Only the part's own peek can tell (a name, a property, an element).
    bool asksPart() const { return kind == kRun; }

    [[gnu::always_inline]] Object* peek(jsRunner& runner) const {
        if (kind == kLocal)
            return u32(slot) < runner.getSlotCount() ? objectOf(runner.frameSlot(u32(slot))) : nullptr;
        return kind == kThis ? runner.thisObject : nullptr;
    }
    // The object part's value in its frame slot, whatever it holds, when
    // the part is a local there; null otherwise.
    [[gnu::always_inline]] const Variant* peekLocal(jsRunner& runner) const {
        return kind == kLocal ? runner.frameSlotAt(slot) : nullptr;
    }
    // The part is a declared name without a frame slot, whose value its
    // scope holds (the part's own peekByName; its peek answers objects).
    bool byName() const { return kind == kByName; }

private:
    enum Kind : u8 {
        kRun,       // the part's own peek answers
        kLocal,
        kThis,
        kNone,      // the part has no peek: it runs
        kByName,    // a declared name without a frame slot: its own peek
    };
    i32 slot = -1;
    Kind kind = kRun;
};

// One remembered hit: the serials of the shared slot tables met from the
// receiver up to the object that holds the name, and the place of the
// name's cell there. Nothing is held or pointed at: a use compares the
// serials with the tables of the objects it meets, so a table or object that
// went can never be taken for the one remembered. A shared table's entries
// never change, so what the hit notes of the holder's entry holds for as
// long as the serial matches.
struct PropertyHit {
    static constexpr u32 kMaxDepth = 3;     // prototypes passed on the way
    u64 tables[kMaxDepth + 1] = {};         // 0 matches no table
    u32 place = 0;
    u8 depth = 0;
    u8 writable = 0;                        // the entry is not read-only
};

// The hits of one site (the operation tree runs on one engine thread at a
// time) and the add memory. Hits are only filled while the fast paths are
// on (walkChain), and only for a name the site may remember at all.
class PropertyCache {
public:
    static constexpr u32 kHits = 2;
    // Older hits past those, which lookUp asks when the first miss (ownPlace
    // does not, so that the own reads and writes test no more): a site that
    // meets more kinds of receiver, as a method called on each kind of a
    // family, keeps them too.
    static constexpr u32 kMore = kHits;

    PropertyCache() = default;
    ~PropertyCache();
    PropertyCache(const PropertyCache&) = delete;
    PropertyCache& operator=(const PropertyCache&) = delete;

    // Whether a site of this name remembers anything: not "@" names, the
    // empty name, "prototype" (a function's own lookup) or indexes.
    static bool remembers(DataPoolId symbol, bool attribute);

    // The place of the receiver's own cell a remembered hit names, without
    // a walk: the first test of every read and write. The cell is live or
    // holds a Property (a shared table's cells are never removed ones).
    [[gnu::always_inline]] bool ownPlace(const Object* receiver, bool forWrite, u32& place) const {
        const u64 serial = receiver->slotTable()->getSerial();
        for (const PropertyHit& hit : hits) {
            if (hit.tables[0] == serial && hit.depth == 0) {
                place = hit.place;
                return receiver->answersFromCells() && (hit.writable || !forWrite);
            }
        }
        return false;
    }

    // The live cell of the name on receiver's chain that a remembered hit
    // names, else the one a walk that makes nothing finds (then
    // remembered); null when the general lookup must answer. depth: the
    // prototypes passed; ownOnly: the receiver's own cells only.
    // The receiver's serial is read once for all the hits it is held to.
    [[gnu::always_inline]] SlotCell* lookUp(Object* receiver, DataPoolId symbol, bool ownOnly, u32& depth) const {
        const u64 serial = receiver->slotTable()->getSerial();
        for (const PropertyHit& hit : hits)
            if (SlotCell* c = match(hit, receiver, serial))
                return answer(hit, c, ownOnly, depth);
        if (const PropertyHit* older = more)
            for (u32 i = 0; i < kMore; i++)
                if (SlotCell* c = match(older[i], receiver, serial))
                    return answer(older[i], c, ownOnly, depth);
        return walkChain(receiver, symbol, ownOnly, depth);
    }

    // The place of the receiver's own writable cell of the name, looked up
    // (and so remembered) when no hit names it yet; false: none there.
    [[gnu::noinline]] bool ownWritable(Object* receiver, DataPoolId symbol, u32& place) const {
        u32 depth;
        return lookUp(receiver, symbol, true, depth) && ownPlace(receiver, true, place);
    }
    // The object in the cell of the name a hit or a walk finds on the
    // receiver's chain, where reading it runs nothing; null otherwise.
    [[gnu::noinline]] Object* objectOf(Object* receiver, DataPoolId symbol) const;

    // The add memory: the table a new name was last added to by the site.
    bool addedFrom(const Object* receiver) const { return receiver->slotTable()->getSerial() == addFrom; }
    // The write of a name neither the receiver nor its chain has, made in
    // its cell as the general write would make it, and the table it was
    // added to remembered; false: the general way writes it. flags: the
    // general write's lookup flags. The receiver is held while the chain's
    // lookup may run native code.
    bool addNew(jsRunner& runner, Object* receiver, DataPoolId symbol, u32 flags, const Variant& value) const;
    // The add the site made last, to a receiver of the same table: the
    // table lacks the name still (a shared table's entries never change),
    // so only the receiver and the chain, as the space remembers it, are
    // asked again; nothing runs then, so nothing holds the receiver.
    [[gnu::always_inline]] inline bool addAgain(jsRunner& runner, Object* receiver, DataPoolId symbol,
                                                const Variant& value) const;
    // Notes the table an add went from; true when that is a new fill.
    bool noteAdd(u64 from) const {
        const bool fresh = addFrom != from;
        addFrom = from;
        return fresh;
    }

private:
    // serial: the receiver's table's.
    [[gnu::always_inline]] static SlotCell* match(const PropertyHit& hit, Object* receiver, u64 serial);
    // A matched hit's cell, unless the lookup wants own cells only.
    [[gnu::always_inline]] static SlotCell* answer(const PropertyHit& hit, SlotCell* c, bool ownOnly, u32& depth) {
        if (hit.depth && ownOnly)
            return nullptr;
        depth = hit.depth;
        return c;
    }
    // A hit of "length" that passes objects is kept with its first serial
    // inverted, which no table has: the inline match, which tests no name,
    // never takes it, and only the walk of a "length" site asks it, with
    // the test for arrays on each object passed.
    static u64 keptApart(u64 serial) { return ~serial; }
    [[gnu::noinline]] SlotCell* matchLength(Object* receiver, u32& depth) const;
    static SlotCell* matchApart(const PropertyHit& hit, Object* receiver);
    [[gnu::noinline]] SlotCell* walkChain(Object* receiver, DataPoolId symbol, bool ownOnly, u32& depth) const;
    [[gnu::noinline]] SlotCell* walkLength(Object* receiver, bool ownOnly, u32& depth) const;
    template <bool kLength>
    [[gnu::always_inline]] inline SlotCell* walk(Object* receiver, DataPoolId symbol, bool ownOnly,
                                                 u32& depth) const;
    static bool fills(const Object* receiver);
    void remember(const PropertyHit& found) const;

    mutable PropertyHit hits[kHits];
    mutable u64 addFrom = 0;        // the table the site's last new name was added to
    // The older hits, as hits go on: made when a third hit comes, which
    // few sites meet, so that a site keeps two hits' room in the tree.
    mutable PropertyHit* more = nullptr;
};

// An object the own-miss of the name is final on and that has no inherited
// lookup of its own before its prototype's. An array's own "length" may be
// kept outside its cells, so a lookup of "length" (kLength) passes no array.
template <bool kLength>
[[gnu::always_inline]] inline bool passesOn(const Object* o) {
    return o->hasPlainLookup() && (!kLength || !o->elementStore());
}

// A cell the general lookup would answer with. An object, as a method
// is, is tested for first: the caller's test for one follows at once.
[[gnu::always_inline]] inline bool liveCell(const SlotCell& c) {
    return c.kind == SlotCell::kObject || (c.isSlot() ? !c.slot->isRemoved() : c.holdsValue());
}

[[gnu::always_inline]] inline SlotCell* PropertyCache::match(const PropertyHit& hit, Object* receiver, u64 serial) {
    Object* o = receiver;
    for (u32 i = 0; i < hit.depth; i++) {
        if (serial != hit.tables[i] || !o->hasPlainLookup())
            return nullptr;
        o = o->getPrototype();
        if (!o)
            return nullptr;
        serial = o->slotTable()->getSerial();
    }
    if (serial != hit.tables[hit.depth] || !o->answersFromCells())
        return nullptr;
    SlotCell* c = o->cellAt(hit.place);
    return liveCell(*c) ? c : nullptr;
}

// A cell's value read in place: a value of its own, or a Property's (a
// lookup or a compound write made one) that reading runs nothing for;
// false, nothing read, for any other Property. A number or an object, the
// values most read, are taken without a call.
[[gnu::always_inline]] inline bool readCellInPlace(const SlotCell& c, Variant& result) {
    if (c.isNumber()) {
        result.setNumber(c.number);
        return true;
    }
    if (c.kind == SlotCell::kObject) {
        result.setObject(*c.object);
        return true;
    }
    if (c.holdsValue()) {
        c.load(result);
        return true;
    }
    if (!c.isSlot() || c.slot->isRemoved())
        return false;
    const Variant* value = c.slot->valueInPlace();
    if (!value)
        return false;
    result = *value;
    return true;
}

// What every store of a script object does first, as assignReference does:
// an anonymous function takes the name it is stored under, and a stored
// object is no longer written back into where it was read from. Only an
// object named as anonymous functions are, or one with a side record, has
// anything to note: most stored objects are let through without a call.
void noteStoredObject(Object& stored, DataPoolId symbol);
[[gnu::always_inline]] inline void noteStored(const Variant& value, DataPoolId symbol) {
    if (Object* stored = objectOf(value); stored && (stored->getNameID() == Sym::kAnonymous || stored->getData()))
        noteStoredObject(*stored, symbol);
}

// A value stored in an own cell that holds one, of a writable entry, on a
// receiver with nothing to put through; false, nothing done, otherwise
// (the caller goes through the slot's Property or a reference).
[[gnu::always_inline]] inline bool storeValueCell(const Object* receiver, SlotCell& c, const Variant& value,
                                                  DataPoolId symbol) {
    if (!c.holdsValue())
        return false;
    if (const ObjectData* data = receiver->getData(); data && data->putThrough)
        return false;
    if (storeNumberOver(c, value))
        return true;
    noteStored(value, symbol);
    c.store(value);
    c.state = kStateWritten;
    return true;
}

// A number in an own cell of a writable entry that a number stored over
// it replaces in place, as storeValueCell stores it; false for any other
// cell or a receiver with something to put through.
[[gnu::always_inline]] inline bool numberInCell(const Object* receiver, const SlotCell& c) {
    if (!c.isNumber())
        return false;
    const ObjectData* data = receiver->getData();
    return !data || !data->putThrough;
}

// The number a plain Property holds where reading runs nothing; false for
// any other slot or value.
[[gnu::always_inline]] inline bool slotNumber(const SlotCell& c, LxCore::f64& number) {
    if (!c.isSlot() || c.slot->isRemoved())
        return false;
    const Variant* value = c.slot->valueInPlace();
    if (!value || value->getType() != Variant::kNumber)
        return false;
    number = value->toNumber();
    return true;
}

// ++ and -- of an own writable cell of the receiver (found by a hit): a
// number in the cell stepped there, a plain Property's number stored
// through storeOwn, so a watch runs and a put-through sends the write the
// general way; false, nothing done, for anything else.
bool stepSlot(Object* receiver, SlotCell& c, DataPoolId symbol, LxCore::f64 delta, bool postfix,
              Variant& result);
inline bool stepCell(Object* receiver, SlotCell& c, DataPoolId symbol, LxCore::f64 delta,
                                            bool postfix, Variant& result) {
    if (!numberInCell(receiver, c))
        return stepSlot(receiver, c, symbol, delta, postfix, result);
    const LxCore::f64 x = c.number;
    writeNumber(c, x + delta);
    result.setNumber(postfix ? x : x + delta);
    return true;
}

// stepCell past a miss of the hits: the own writable cell looked up (and so
// remembered) first, out of line so that a hit saves nothing for it.
bool stepLookedUp(const PropertyCache& cache, Object* receiver, DataPoolId symbol,
                                    LxCore::f64 delta, bool postfix, Variant& result);

// An array's length, as the library reads it, answered without a lookup:
// with no "length" in its own table a lookup could find nothing, its walk
// stopping at the array; a length slot noted already answers at once
// (storedLength), else noteLength notes one now. False: the lookup
// answers.
inline bool storedLength(Object* receiver, Variant& result) {
    const ElementStore* store = receiver->elementStore();
    if (!store || !store->hasLengthSlot() || receiver->slotTable()->find(Sym::kLength) >= 0)
        return false;
    result.setNumber(LxCore::f64(receiver->getStoredLength()));
    return true;
}
bool noteLength(Object* receiver, Variant& result);

// An own writable slot of the receiver that a store simply replaces, as
// assignReference and the object's own write would: a slot in its cell
// takes the value in place, a plain Property through its put (which holds
// the objects while a watch handler runs). False: go through a reference.
bool storeOwn(Object* receiver, SlotCell& c, const Variant& value, DataPoolId symbol);

// The write of an update whose right side ran, which may have changed the
// receiver: its own cell written in place only where a remembered hit
// still names it and it holds a value; else the own slot's Property (made
// from its cell now) takes the write, or, when the name went, the object
// defines it again, as assignReference does.
void storeUpdated(const PropertyCache& cache, Object* receiver, DataPoolId symbol, const Variant& value);

inline bool PropertyCache::addAgain(jsRunner& runner, Object* receiver, DataPoolId symbol,
                                                           const Variant& value) const {
    if (!receiver->addsInCells() || !receiver->chainMisses(symbol) || runner.errorPending())
        return false;
    noteStored(value, symbol);
    receiver->addNewValue(symbol, value);
    return true;
}

}  // namespace LxScript
