#include "script/engine/access/PropertySite.h"

#include <new>

#include "core/SmallBlocks.h"
#include "script/engine/Function.h"
#include "script/engine/RealEngine.h"
#include "script/engine/access/CacheFill.h"
#include "script/engine/access/Operand.h"

namespace LxScript {

// Decided by the operands' own chooser: what it reads in place is read so
// here; a free name or a property or element site asks the part's own peek,
// anything else has none.
ReceiverPeek ReceiverPeek::of(const jsOpcode* object) {
    ReceiverPeek made;
    OperandShape shape;
    if (object)
        object->describe(shape);
    switch (inPlaceOf(shape, nullptr)) {
        case InPlace::kLocal:
            made.kind = kLocal;
            made.slot = shape.slot;
            break;
        case InPlace::kDeclared: made.kind = kByName; break;
        case InPlace::kThis: made.kind = kThis; break;
        case InPlace::kFreeName: break;
        default:
            if (!GeneralBuild::on() && !(object && (object->is(OpKind::kName) || object->is(OpKind::kLocal) ||
                                                    object->is(OpKind::kProperty) || object->is(OpKind::kIndex))))
                made.kind = kNone;
            break;
    }
    return made;
}

bool PropertyCache::remembers(DataPoolId symbol, bool attribute) {
    return !attribute && symbol != Sym::kEmpty && symbol != Sym::kPrototype && !isIndexId(symbol);
}

// The walk of the general lookup over objects whose lookups are all their
// shared tables, making nothing. "length" has a walk of its own, so that
// no other name pays for its test of arrays.
SlotCell* PropertyCache::walkChain(Object* receiver, DataPoolId symbol, bool ownOnly, u32& depth) const {
    if (symbol == Sym::kLength)
        return walkLength(receiver, ownOnly, depth);
    return walk<false>(receiver, symbol, ownOnly, depth);
}

SlotCell* PropertyCache::walkLength(Object* receiver, bool ownOnly, u32& depth) const {
    if (!ownOnly && fills(receiver))
        if (SlotCell* c = matchLength(receiver, depth))
            return c;
    return walk<true>(receiver, Sym::kLength, ownOnly, depth);
}

template <bool kLength>
SlotCell* PropertyCache::walk(Object* receiver, DataPoolId symbol, bool ownOnly, u32& depth) const {
    if (!fills(receiver))
        return nullptr;
    PropertyHit found;
    Object* o = receiver;
    for (u32 d = 0;; d++) {
        const SlotTable* table = o->slotTable();
        if (!table->isShared())
            return nullptr;
        found.tables[d] = table->getSerial();
        const i32 place = table->find(symbol);
        if (place >= 0) {
            SlotCell* c = o->cellAt(u32(place));
            if (!o->answersFromCells() || !liveCell(*c))
                return nullptr;
            found.place = u32(place);
            found.depth = u8(d);
            found.writable = !(table->at(u32(place)).attributes & kReadOnly);
            if (kLength && d > 0)
                found.tables[0] = keptApart(found.tables[0]);
            remember(found);
            CacheFill::made(static_cast<RealEngine&>(receiver->getSpace().getEngine()));
            depth = d;
            return c;
        }
        if (d == PropertyHit::kMaxDepth || ownOnly || !passesOn<kLength>(o))
            return nullptr;
        o = o->getPrototype();
        if (!o)
            return nullptr;
    }
}

bool PropertyCache::fills(const Object* receiver) {
    return CacheFill::opens(static_cast<const RealEngine&>(receiver->getSpace().getEngine()));
}

// match for a hit kept apart, each object passed tested as the walk tests it.
SlotCell* PropertyCache::matchLength(Object* receiver, u32& depth) const {
    const u64 apart = keptApart(receiver->slotTable()->getSerial());
    for (const PropertyHit* list : {static_cast<const PropertyHit*>(hits), static_cast<const PropertyHit*>(more)})
        for (u32 i = 0; list && i < kHits; i++)
            if (list[i].tables[0] == apart && list[i].depth)
                if (SlotCell* c = matchApart(list[i], receiver)) {
                    depth = list[i].depth;
                    return c;
                }
    return nullptr;
}

SlotCell* PropertyCache::matchApart(const PropertyHit& hit, Object* receiver) {
    Object* o = receiver;
    for (u32 i = 0; i < hit.depth && o; i++, o = o->getPrototype())
        if (!passesOn<true>(o))
            return nullptr;
    PropertyHit plain = hit;
    plain.tables[0] = keptApart(hit.tables[0]);
    return match(plain, receiver, receiver->slotTable()->getSerial());
}

// The newest hit goes first and the oldest goes: a site whose receivers'
// tables are made anew (a new run's objects) keeps answering from its first
// hit, and one that meets up to four kinds of receiver in turn keeps them all.
PropertyCache::~PropertyCache() {
    if (more)
        LxCore::SmallBlocks::free(more, kMore * sizeof(PropertyHit));
}

void PropertyCache::remember(const PropertyHit& found) const {
    if (!more && hits[kHits - 1].tables[0]) {
        // Without memory for the older hits, the oldest goes at once.
        try {
            more = new (LxCore::SmallBlocks::alloc(kMore * sizeof(PropertyHit))) PropertyHit[kMore];
        } catch (const std::bad_alloc&) {
        }
    }
    if (more) {
        for (u32 i = kMore - 1; i > 0; i--)
            more[i] = more[i - 1];
        more[0] = hits[kHits - 1];
    }
    for (u32 i = kHits - 1; i > 0; i--)
        hits[i] = hits[i - 1];
    hits[0] = found;
}

void noteStoredObject(Object& stored, DataPoolId symbol) {
    if (Function* function = stored.asFunction())
        if (function->getNameID() == Sym::kAnonymous && function->getInferredName() == 0)
            function->setInferredName(symbol);
    // Without a side record there is no put-through to forget.
    if (stored.getData())
        stored.setPutThrough(nullptr, nullptr);
}

bool storeOwn(Object* receiver, SlotCell& c, const Variant& value, DataPoolId symbol) {
    const ObjectData* data = receiver->getData();
    if (data && data->putThrough)
        return false;
    if (c.holdsValue()) {
        const u32 place = u32(&c - receiver->cellAt(0));
        if (receiver->slotTable()->at(place).attributes & kReadOnly)
            return false;
        return storeValueCell(receiver, c, value, symbol);
    }
    Property* slot = c.slot;
    if (slot->getKind() != Property::kPlain || slot->getOwner() != receiver || slot->isReadOnly())
        return false;
    noteStored(value, symbol);
    if (!slot->putPlain(value))
        slot->put(receiver, value);
    return true;
}

Object* PropertyCache::objectOf(Object* receiver, DataPoolId symbol) const {
    u32 depth;
    SlotCell* c = lookUp(receiver, symbol, false, depth);
    return c ? cellObject(*c) : nullptr;
}

bool PropertyCache::addNew(jsRunner& runner, Object* receiver, DataPoolId symbol, u32 flags,
                           const Variant& value) const {
    const ObjectRef hold(receiver);
    if (!receiver->takesNewValue(symbol, flags))
        return false;
    if (runner.errorPending())
        return true;        // the general way stops at the failed lookup too
    const u64 from = receiver->slotTable()->getSerial();
    noteStored(value, symbol);
    receiver->addNewValue(symbol, value);
    if (noteAdd(from))
        CacheFill::made(*runner.engine);
    return true;
}

bool stepSlot(Object* receiver, SlotCell& c, DataPoolId symbol, LxCore::f64 delta, bool postfix, Variant& result) {
    LxCore::f64 x;
    if (!slotNumber(c, x))
        return false;
    result.setNumber(x + delta);
    if (!storeOwn(receiver, c, result, symbol))
        return false;
    if (postfix)
        result.setNumber(x);
    return true;
}

bool stepLookedUp(const PropertyCache& cache, Object* receiver, DataPoolId symbol, LxCore::f64 delta, bool postfix,
                  Variant& result) {
    u32 place;
    return cache.ownWritable(receiver, symbol, place) &&
           stepCell(receiver, *receiver->cellAt(place), symbol, delta, postfix, result);
}

bool noteLength(Object* receiver, Variant& result) {
    if (!receiver->elementStore() || receiver->slotTable()->find(Sym::kLength) >= 0 ||
        !receiver->noteLengthSlot(false))
        return false;
    result.setNumber(LxCore::f64(receiver->getStoredLength()));
    return true;
}

void storeUpdated(const PropertyCache& cache, Object* receiver, DataPoolId symbol, const Variant& value) {
    if (u32 place; cache.ownPlace(receiver, true, place) && storeValueCell(receiver, *receiver->cellAt(place), value, symbol))
        return;
    Reference reference;
    reference.setObject(receiver);
    reference.symbol = symbol;
    reference.member = 1;
    reference.property = receiver->findOwnProperty(symbol, 0);
    assignReference(reference, value);
}

}  // namespace LxScript
