// Reference operations and reading through a reference.
#include "script/engine/ops/References.h"

#include "core/CharClass.h"
#include "core/ErrorCodes.h"
#include "script/engine/CompiledScript.h"
#include "script/engine/Function.h"
#include "script/engine/Property.h"
#include "script/engine/RealEngine.h"
#include "script/engine/Script.h"
#include "script/engine/Workspace.h"
#include "script/engine/access/Arguments.h"
#include "script/engine/access/Cells.h"
#include "script/engine/ops/Literals.h"
#include "script/frontend/ConstantOps.h"
#include "script/frontend/Node.h"

namespace LxScript {

using LxCore::String;
namespace Err = LxCore::Err;

namespace {

DataPool& pool() { return DataPool::get(); }

// The lookup flags a reference passes on to the object.
constexpr u32 kLookupFlags = kFindCallable | kFindOwn | kFindMakeXMLChild;

bool isIdentifier(const String& name) {
    if (name.isEmpty() || !LxCore::isIdentifierStart(name[0]))
        return false;
    for (i32 i = 1; i < name.length(); i++)
        if (!LxCore::isIdentifierPart(name[i]))
            return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading through a reference

Status getReferenceValue(jsRunner& runner, Reference& reference, Variant& result, bool report) {
    if (!reference.property) {
        result.clear();
        RealEngine& engine = *runner.engine;
        if (Callback* callback = engine.getCallback()) {
            Variant holder(reference.object);
            Variant name;
            pool().getValue(reference.symbol, name);
            if (callback->undefinedError(engine, holder, name, result) &&
                result.getType() != Variant::kUndefined && reference.object)
                reference.property = reference.object->createProperty(reference.symbol, result, 0);
        }
        if (!reference.property) {
            result.clear();
            if (!report)
                return runner.status();
            engine.setError(Err::kUndefined, pool().getSymbol(reference.symbol), -1, false);
            return runner.status();
        }
    }
    takeValue(reference.property->get(reference.object, 0), result);
    return runner.status();
}

Status readName(jsRunner& runner, DataPoolId symbol, Variant& result) {
    Reference reference;
    reference.symbol = symbol;
    runner.resolveForRead(symbol, reference, 0);
    return getReferenceValue(runner, reference, result, true);
}

// ---------------------------------------------------------------------------
// Names

jsOpVariable::jsOpVariable(DataPoolId symbol, bool attribute) : symbol(symbol), attribute(attribute) {}

Status jsOpVariable::getReference(jsRunner& runner, Reference& reference, u32 flags) {
    reference.symbol = symbol;
    runner.resolveForRead(symbol, reference, flags);
    return kStatusOK;
}

Status jsOpVariable::execute(jsRunner& runner, Variant& result) {
    Reference reference;
    if (const Status status = getReference(runner, reference, 0))
        return status;
    return getReferenceValue(runner, reference, result, true);
}

Status jsOpVariable::evaluateQuietly(jsRunner& runner, Variant& result) { return execute(runner, result); }

Status jsOpVariable::assign(jsRunner& runner, const Variant& value) {
    Reference reference;
    if (const Status status = getReference(runner, reference, kRefQuiet))
        return status;
    assignReference(reference, value);
    return runner.status();
}

Object* jsOpVariable::peekObject(jsRunner& runner) const {
    if (attribute || !is(OpKind::kName))
        return nullptr;     // a plain name only, not the kinds built on it
    Reference reference;
    runner.resolveForRead(symbol, reference, 0);
    return reference.property ? reference.property->objectInPlace() : nullptr;
}

void jsOpVariable::appendSource(String& out) const { out += pool().getSymbol(symbol); }

void jsOpVariable::writeOperands(CompiledScriptWriter& writer) const {
    writer.writeSymbol(symbol);
    writer.writeBool(attribute);
}

// ---------------------------------------------------------------------------
// Free names

namespace {

// An activation among a function's closure scopes (not a with or catch
// object, not the global object), or null.
Workspace* activationAt(const ClosureScopes& closure, u32 i) {
    auto* scope = closure.get(i32(i));
    return scope && scope->getObjectID() == kWorkspaceId ? static_cast<Workspace*>(scope) : nullptr;
}

// The serial of an activation's scope; 0 (no scope's) for anything else.
u64 scopeSerial(const Workspace* activation) {
    const ScopeInfo* info = activation ? activation->getScopeInfo() : nullptr;
    return info ? info->serial : 0;
}

}  // namespace

// The names every activation answers itself never take the remembered way.
jsOpName::jsOpName(DataPoolId symbol, bool attribute)
    : jsOpVariable(symbol, attribute),
      cacheable(!attribute && symbol != 0 && symbol != kNameArguments && symbol != Sym::kCallee) {}

namespace {

// A shared table's serial: no other table ever has it and the table never
// changes, so a table of that serial has the same names. 0 (no table's)
// for a table its object changes in place.
u64 sharedSerial(const SlotTable* table) { return table->isShared() ? table->getSerial() : 0; }

[[gnu::noinline]] bool searchLacks(const SlotTable* table, DataPoolId symbol) { return table->find(symbol) < 0; }

// A table seen without the name, or this one, lacks it.
[[gnu::always_inline]] inline bool tableLacks(const SlotTable* table, u64 seen, DataPoolId symbol) {
    return table->getSerial() == seen || searchLacks(table, symbol);
}

}  // namespace

inline bool jsOpName::frameMisses(const Workspace& frame) const {
    return !frame.getWithChain() && tableLacks(frame.slotTable(), hit.frameTable, symbol);
}

// An activation whose scope does not declare the name (the serial says
// which scope it is, and so which function it runs, whose name is its
// body's) and that has no own slot of it (an eval's var).
bool jsOpName::passes(Object* scope, u32 i) const {
    if (!scope || scope->getObjectID() != kWorkspaceId || !scope->isValidByte())
        return false;
    auto* activation = static_cast<Workspace*>(scope);
    return scopeSerial(activation) == hit.scopes[i] && tableLacks(activation->slotTable(), hit.tables[i], symbol);
}

bool jsOpName::passesAll(const ClosureScopes& closure) const {
    for (u32 i = 0; i < hit.depth; i++)
        if (!passes(closure.get(i32(i)), i))
            return false;
    return true;
}

inline const Variant* jsOpName::closureLocal(jsRunner& runner) const {
    if (const Workspace* frame = runner.peekScope(); frame && !frameMisses(*frame))
        return nullptr;
    const ClosureScopes& closure = runner.function->closureScopes();
    if (hit.depth && !passesAll(closure))
        return nullptr;
    return holderLocal(hit, closure);
}

inline SlotCell* jsOpName::frameCell(jsRunner& runner) const {
    Workspace* frame = runner.peekScope();
    return !runner.scriptLevel && frame && !frame->getWithChain() ? liveCellOf(hit, frame) : nullptr;
}

inline SlotCell* jsOpName::globalCell(jsRunner& runner) const {
    if (const Workspace* frame = runner.peekScope(); frame && !frameMisses(*frame))
        return nullptr;
    const ClosureScopes& closure = runner.function->closureScopes();
    if (u32(closure.getCount()) != hit.depth || (hit.depth && !passesAll(closure)))
        return nullptr;
    Object* global = runner.engine->getGlobalObject();
    return global ? liveCellOf(hit, global) : nullptr;
}

// A live cell's value: in place, or by its slot's own read (the holder
// held meanwhile).
[[gnu::noinline]] static Status readSlotOf(jsRunner& runner, Property& slot, Object* holder, Variant& result) {
    readSlotThrough(slot, holder, result);
    return runner.status();
}

[[gnu::always_inline]] static inline Status readCell(jsRunner& runner, SlotCell& c, Object* holder, Variant& result) {
    if (c.holdsValue()) {
        c.load(result);
        return kStatusOK;
    }
    if (Property& slot = *c.slot; slot.getKind() == Property::kPlain && !(slot.getAttributes() & kReResolve)) {
        result = slot.cachedValue();
        return kStatusOK;
    }
    return readSlotOf(runner, *c.slot, holder, result);
}

// The innermost with or catch scope when its own slots answer a lookup
// first and alone (an XML object answers only the names it has, an array
// may keep its length outside its cells).
static Object* innermostScope(const Workspace& frame) {
    const ScopeChain* node = frame.getWithChain();
    Object* scope = node ? node->object : nullptr;
    if (!scope || !scope->hasPlainLookup() || scope->elementStore())
        return nullptr;
    const DataPoolId cls = scope->getClassID();
    return cls == Sym::kXML || cls == Sym::kXMLList ? nullptr : scope;
}

inline bool jsOpName::ownCell(Object* holder, Found& found) const {
    found.cell = liveCellOf(hit, holder);
    found.holder = holder;
    return found.cell != nullptr;
}

// A function's name is its body's, so the running function's is checked
// once, when the hit is made.
inline bool jsOpName::matchHit(jsRunner& runner, Found& found) const {
    Workspace* frame = runner.peekScope();
    switch (hit.holder) {
        case NameHit::kNone:
        case NameHit::kOwnName:
            return false;
        case NameHit::kFrameCell:
            found.cell = frameCell(runner);
            found.holder = frame;
            return found.cell != nullptr;
        case NameHit::kClosureLocal:
            if (!(found.value = closureLocal(runner)))
                return false;
            found.holder = activationAt(runner.function->closureScopes(), hit.depth);
            return true;
        case NameHit::kWithCell: {
            Object* scope = frame ? innermostScope(*frame) : nullptr;
            return scope && ownCell(scope, found);
        }
        default:
            break;
    }
    if (runner.scriptLevel) {
        // Top-level code sees its names as the global object's own.
        return hit.holder == NameHit::kGlobalCell && frame && frame == runner.engine->getGlobalObject() &&
               !frame->getWithChain() && ownCell(frame, found);
    }
    if (hit.holder == NameHit::kGlobalCell) {
        found.cell = globalCell(runner);
        found.holder = runner.engine->getGlobalObject();
        return found.cell != nullptr;
    }
    if (frame && !frameMisses(*frame))
        return false;
    const ClosureScopes& closure = runner.function->closureScopes();
    if (u32(closure.getCount()) <= hit.depth || (hit.depth && !passesAll(closure)))
        return false;
    Workspace* holder = activationAt(closure, hit.depth);
    return holder && ownCell(holder, found);
}

// The walk of the general lookup over a frame and closure scopes that hold
// nothing but activations, remembered when it ends at a local or an own
// slot of one of them or at an own slot of the global object.
bool jsOpName::remember(jsRunner& runner, Found& found) const {
    if (refills >= kMaxRefills || !CacheFill::opens(runner))
        return false;
    refills++;
    hit.holder = NameHit::kNone;
    hit.nearKey = NameHit::kNoLayout;
    NameHit made;
    made.symbol = symbol;
    Workspace* frame = runner.peekScope();
    Object* global = runner.engine->getGlobalObject();
    auto commit = [&](NameHit::Holder holder, u32 depth, u32 place) {
        made.holder = holder;
        made.depth = u8(depth);
        made.place = place;
        if (holder == NameHit::kClosureLocal && depth == 0)
            made.nearKey = made.scopes[0];
        else if (holder == NameHit::kGlobalCell && depth == 0)
            made.nearKey = jsFunction::kNoClosureScopes;
        hit = made;
        CacheFill::made(*runner.engine);
        return matchHit(runner, found);
    };
    if (Object* scope = frame ? innermostScope(*frame) : nullptr) {
        const i32 place = scope->slotTable()->find(symbol);
        if (place >= 0)
            return commit(NameHit::kWithCell, 0, u32(place));
    }
    if (runner.scriptLevel) {
        if (!global || frame != global || frame->getWithChain())
            return false;
        const i32 place = global->slotTable()->find(symbol);
        return place >= 0 && commit(NameHit::kGlobalCell, 0, u32(place));
    }
    const ScopeInfo* own = runner.body ? runner.body->getScopeInfo() : nullptr;
    if (own && own->lookup(symbol) != 0)
        return false;
    if (runner.function->getNameID() == symbol) {
        // Found as the frame's callee: only a call takes it (findCallee).
        hit.holder = NameHit::kOwnName;
        CacheFill::made(*runner.engine);
        return false;
    }
    if (frame) {
        if (frame->getWithChain())
            return false;   // a with or catch scope without the name
        const i32 place = frame->slotTable()->find(symbol);
        if (place >= 0)
            return commit(NameHit::kFrameCell, 0, u32(place));
        made.frameTable = sharedSerial(frame->slotTable());
    }
    const ClosureScopes& closure = runner.function->closureScopes();
    const u32 count = u32(closure.getCount());
    for (u32 i = 0; i < count; i++) {
        Workspace* activation = activationAt(closure, i);
        if (i >= NameHit::kMaxScopes || !(made.scopes[i] = scopeSerial(activation)))
            return false;
        i32 index;
        if (Workspace::resolveLocal(activation->getScopeInfo(), symbol, index))
            return commit(NameHit::kClosureLocal, i, u32(index));
        const i32 place = activation->slotTable()->find(symbol);
        if (place >= 0)
            return commit(NameHit::kClosureCell, i, u32(place));
        const Object* callee = activation->getCallee();
        if (callee && callee->getNameID() == symbol)
            return false;   // the scope's function by its own name
        made.tables[i] = sharedSerial(activation->slotTable());
    }
    const i32 place = global ? global->slotTable()->find(symbol) : -1;
    return place >= 0 && commit(NameHit::kGlobalCell, count, u32(place));
}

inline bool jsOpName::lookUp(jsRunner& runner, Found& found) const {
    return cacheable && (matchHit(runner, found) || remember(runner, found));
}

// Most reads come from a frame that made no activation of its own and
// pass no scope: the holder alone is checked, with nothing called on the
// way. Any other hit goes through matchHit.
Status jsOpName::execute(jsRunner& runner, Variant& result) {
    if (hit.holder == NameHit::kClosureLocal) {
        if (const Variant* value = peekNearLocal(hit, runner)) {
            result = *value;
            return kStatusOK;
        }
    } else if (hit.holder == NameHit::kGlobalCell) {
        if (SlotCell* c = runner.scriptLevel ? topLevelGlobalCell(hit, runner) : nearGlobalCell(hit, runner))
            return readCell(runner, *c, runner.engine->getGlobalObject(), result);
    } else if (hit.holder == NameHit::kWithCell) {
        const Workspace* frame = runner.peekScope();
        if (Object* scope = frame ? innermostScope(*frame) : nullptr)
            if (SlotCell* c = liveCellOf(hit, scope))
                return readCell(runner, *c, scope, result);
    }
    return executeOther(runner, result);
}

Status jsOpName::executeOther(jsRunner& runner, Variant& result) {
    Found found;
    if (!lookUp(runner, found))
        return readGeneral(runner, result);
    if (found.value) {
        result = *found.value;
        return kStatusOK;
    }
    return readCell(runner, *found.cell, found.holder, result);
}

Status jsOpName::readGeneral(jsRunner& runner, Variant& result) {
    Reference reference;
    if (const Status status = jsOpVariable::getReference(runner, reference, 0))
        return status;
    return getReferenceValue(runner, reference, result, true);
}

// A hit is named by the Property the holder's own lookup gives: a local's
// alias, or the cell's slot.
Status jsOpName::getReference(jsRunner& runner, Reference& reference, u32 flags) {
    Found found;
    if (lookUp(runner, found)) {
        Property* slot = nullptr;
        if (found.cell)
            slot = found.cell->isSlot() ? found.cell->slot : nullptr;
        else
            slot = static_cast<Workspace*>(found.holder)->ownSlot(symbol);
        if (!slot)
            slot = found.holder->findOwnProperty(symbol, flags & (kFindCallable | kFindOwn));
        if (slot) {
            reference.symbol = symbol;
            reference.setObject(found.holder);
            reference.property = slot;
            return kStatusOK;
        }
    }
    return jsOpVariable::getReference(runner, reference, flags);
}

// A global's plain slot takes the value in place with one check of its
// cell; any other cell the hit names goes by assignOther.
Status jsOpName::assign(jsRunner& runner, const Variant& value) {
    if (assignInPlace(runner, value))
        return kStatusOK;
    return assignOther(runner, value);
}

// A cell the lookup finds takes the value as a reference's write would
// store it, without the Property a reference makes of it for good.
Status jsOpName::assignOther(jsRunner& runner, const Variant& value) {
    Found found;
    if (lookUp(runner, found) && found.cell && storeOwn(found.holder, *found.cell, value, symbol))
        return runner.status();
    return jsOpVariable::assign(runner, value);
}

// The object a hit's value is when reading it runs nothing; null otherwise.
Object* jsOpName::valueObject(const Found& found) {
    return found.value ? objectOf(*found.value) : cellObject(*found.cell);
}

Object* jsOpName::peekObject(jsRunner& runner) const {
    if (const Variant* value = peekNearLocal(hit, runner))
        return objectOf(*value);
    if (const SlotCell* c = nearGlobalCell(hit, runner))
        return cellObject(*c);
    return peekObjectOther(runner);
}

Object* jsOpName::peekObjectOther(jsRunner& runner) const {
    Found found;
    if (!lookUp(runner, found))
        return jsOpVariable::peekObject(runner);
    return valueObject(found);
}

// A global or a function declared in the frame, read from a frame that
// passes nothing: the cell alone is checked, with nothing called on the
// way. Any other hit goes through matchHit.
Object* jsOpName::findCallee(jsRunner& runner) const {
    const SlotCell* c = nullptr;
    if (hit.holder == NameHit::kGlobalCell) {
        c = runner.scriptLevel ? topLevelGlobalCell(hit, runner) : nearGlobalCell(hit, runner);
    } else if (hit.holder == NameHit::kOwnName) {
        if (!runner.peekScope() && !runner.scriptLevel)
            return runner.function;     // as readOwnName answers it
    } else if (hit.holder == NameHit::kFrameCell) {
        c = frameCell(runner);
    } else if (hit.holder == NameHit::kClosureCell) {
        c = nearClosureCell(hit, runner);
    }
    return c ? cellObject(*c) : findCalleeOther(runner);
}

// A with or catch scope is the this of what is called through it.
Object* jsOpName::findCalleeOther(jsRunner& runner) const {
    Found found;
    return lookUp(runner, found) && hit.holder != NameHit::kWithCell ? valueObject(found) : nullptr;
}

// ---------------------------------------------------------------------------
// object.name

jsOpProperty::jsOpProperty(jsOpcode* object, DataPoolId symbol, bool attribute)
    : jsOpVariable(symbol, attribute),
      object(object),
      receiver(ReceiverPeek::of(object)),
      cacheable(PropertyCache::remembers(symbol, attribute)) {
    if (!attribute && DataPool::isIntegerId(symbol) && !GeneralBuild::on())
        element = u32(symbol & DataPool::kPayloadMask);
}

jsOpProperty::~jsOpProperty() { delete object; }

Status jsOpProperty::referObject(jsRunner& runner, Reference& reference, u32 flags) {
    // this.x and local.x: no value copied, no holder made.
    if (Object* direct = peekReceiver(runner)) {
        reference.setObject(direct);
        return kStatusOK;
    }
    Variant value;
    jsOpVariable* quiet = (flags & kRefQuiet) ? object->asVariable() : nullptr;
    if (const Status status = quiet ? quiet->evaluateQuietly(runner, value) : object->execute(runner, value))
        return status;
    return referValue(runner, reference, value);
}


// ---- reading

Status jsOpProperty::getReference(jsRunner& runner, Reference& reference, u32 flags) {
    reference.symbol = symbol;
    // The receiver where it lies, and its own cell's Property first.
    if (Object* o = receiver.peek(runner)) {
        reference.setObject(o);
        if (u32 place; cache.ownPlace(o, false, place)) {
            if (const SlotCell* c = o->cellAt(place); c->isSlot() && !c->slot->isRemoved()) {
                reference.property = c->slot;
                reference.member = 1;
                return runner.status();
            }
        }
    } else if (const Status status = referObject(runner, reference, flags)) {
        return status;
    }
    return findOnReceiver(runner, reference, flags);
}


// The receiver where it lies and the place of its own writable cell a
// remembered hit names, looked up once so that the first update remembers
// it; null when the general way must answer (a pending error stops
// everything).
inline Object* jsOpProperty::ownWritable(jsRunner& runner, u32& place) const {
    Object* o = receiver.peek(runner);
    if (!o || !cacheable || runner.errorPending())
        return nullptr;
    return cache.ownPlace(o, true, place) || cache.ownWritable(o, symbol, place) ? o : nullptr;
}

// A number in the cell is stepped or updated there; a plain Property's is
// stored through storeOwn (stepCell). A hit holds nothing across a call; a
// miss looks up in stepLookedUp.
bool jsOpProperty::stepOwn(jsRunner& runner, f64 delta, bool postfix, Variant& result) {
    Object* o = receiver.peek(runner);
    if (!o || !cacheable || runner.errorPending())
        return false;
    u32 place;
    if (!cache.ownPlace(o, true, place))
        return stepLookedUp(cache, o, symbol, delta, postfix, result);
    return stepCell(o, *o->cellAt(place), symbol, delta, postfix, result);
}

bool jsOpProperty::updateOwn(jsRunner& runner, const Operand& side, DataPoolId op, Variant& result) {
    f64 y;
    u32 place;
    Object* o = side.peekNumber(runner, y) ? ownWritable(runner, place) : nullptr;
    if (!o)
        return false;
    SlotCell& c = *o->cellAt(place);
    if (numberInCell(o, c)) {
        ConstantOps::applyToNumbers(op, result, c.number, y);
        writeNumber(c, result.toNumber());
        return true;
    }
    f64 x;
    if (!slotNumber(c, x))
        return false;
    ConstantOps::applyToNumbers(op, result, x, y);
    return storeOwn(o, c, result, symbol);
}

Object* jsOpProperty::ownNumber(jsRunner& runner, const SlotCell*& cell) const {
    u32 place;
    Object* o = ownWritable(runner, place);
    if (!o || !numberInCell(o, *o->cellAt(place)))
        return nullptr;
    cell = o->cellAt(place);
    return o;
}


inline Status jsOpProperty::readFrom(jsRunner& runner, Object* receiver, Variant& result) {
    return symbol == Sym::kLength ? readLength(runner, receiver, result) : readRemembered(runner, receiver, result);
}

// The common case first: the receiver where it lies, its own cell a
// remembered hit names, a value in that cell.
Status jsOpProperty::execute(jsRunner& runner, Variant& result) {
    if (Object* o = receiver.peek(runner)) {
        if (readOwn(o, result))
            return kStatusOK;
        if (cacheable)
            return readFrom(runner, o, result);
    }
    return readSite(runner, result);
}

// A receiver at hand of a site that remembers: its own cell, else the
// site's lookup.
inline Status jsOpProperty::readAt(jsRunner& runner, Object* o, Variant& result) {
    return readOwn(o, result) ? kStatusOK : readFrom(runner, o, result);
}

// The object part runs: a call, or a peek that answered nothing. Its
// value holds the receiver, whose own cell is asked first, as execute asks.
Status jsOpProperty::readRun(jsRunner& runner, Variant& result) {
    Variant value;
    if (const Status status = object->execute(runner, value))
        return status;
    if (Object* receiver = objectOf(value))
        return readAt(runner, receiver, result);
    return readOfValue(runner, value, result);
}

// No local or this to peek, or no object in it, or a site that remembers
// nothing: an element site, or the general way; else the object part's own
// peek (a name, a property), else its run.
Status jsOpProperty::readSite(jsRunner& runner, Variant& result) {
    if (!cacheable)
        return element != kNoElement ? readElement(runner, result) : readGeneral(runner, result);
    if (receiver.asksPart()) {
        if (Object* o = object->peekObject(runner))
            return readAt(runner, o, result);
    } else if (const Variant* held = peekHeld(runner)) {
        // No copy of what the local or name holds (a text, most often).
        Object* o = objectOf(*held);
        return o ? readAt(runner, o, result) : readOfValue(runner, *held, result);
    }
    return readRun(runner, result);
}

Status jsOpProperty::readGeneral(jsRunner& runner, Variant& result) {
    if (symbol == Sym::kLength && is(OpKind::kProperty) && !object->peekObject(runner)) {
        Variant value;
        if (const Status status = object->execute(runner, value))
            return status;
        return readOfValue(runner, value, result);
    }
    Reference reference;
    if (const Status status = getReference(runner, reference, 0))
        return status;
    return getReferenceValue(runner, reference, result, false);
}

// An array's length, as the library reads it, is answered before anything
// is set up for a lookup (a loop's i < list.length).
// A length slot noted already is answered with nothing saved on the way;
// noting one goes on in readRemembered.
Status jsOpProperty::readLength(jsRunner& runner, Object* receiver, Variant& result) {
    if (storedLength(receiver, result))
        return kStatusOK;
    if (argumentsObject::readLength(*receiver, result))
        return kStatusOK;
    return readRemembered(runner, receiver, result);
}

// The receiver is held by whoever gave it for as long as reading a cell
// runs nothing; a slot's own read may run native code, so it is held then.
Status jsOpProperty::readRemembered(jsRunner& runner, Object* receiver, Variant& result) {
    if (symbol == Sym::kLength && noteLength(receiver, result))
        return kStatusOK;
    u32 depth;
    if (SlotCell* c = lookUpCell(receiver, 0, depth)) {
        if (c->isNumber()) {
            result.setNumber(c->number);
            return kStatusOK;
        }
        if (c->holdsValue()) {
            c->load(result);
            return kStatusOK;
        }
        readSlot(*c->slot, receiver, result);
        return runner.status();
    }
    // An array's length, as the library reads it.
    if (symbol == Sym::kLength && receiver->noteLengthSlot(false)) {
        result.setNumber(f64(receiver->getStoredLength()));
        return kStatusOK;
    }
    return readByLookup(runner, receiver, result);
}

Status jsOpProperty::readByLookup(jsRunner& runner, Object* receiver, Variant& result) {
    Reference reference;
    reference.symbol = symbol;
    reference.setObject(receiver);
    if (const Status status = findMember(runner, reference, 0))
        return status;
    return getReferenceValue(runner, reference, result, false);
}

inline Object* jsOpProperty::peekMember(jsRunner& runner, Object*& receiver) const {
    receiver = cacheable ? peekReceiver(runner) : nullptr;
    u32 depth;
    SlotCell* c = receiver ? lookUpCell(receiver, 0, depth) : nullptr;
    return c ? cellObject(*c) : nullptr;
}

inline const Variant* jsOpProperty::peekHeld(jsRunner& runner) const {
    if (const Variant* local = receiver.peekLocal(runner))
        return local;
    return receiver.byName() ? static_cast<const jsOpLocalVariable*>(object)->peekByName(runner) : nullptr;
}

// The object part of another site (x.a.b): most often an object in the
// receiver's own cell, asked for first; a null or other value there is
// answered too, with no lookup to find the same cell again.
Object* jsOpProperty::peekObject(jsRunner& runner) const {
    if (element != kNoElement)
        return elements::objectAtIndex(runner, *object, element);
    Object* receiver = cacheable ? peekReceiver(runner) : nullptr;
    if (!receiver)
        return nullptr;
    if (Object* own; ownObject(receiver, own))
        return own;
    return cache.objectOf(receiver, symbol);
}

// A method found so is called as it is in its cell, not copied out; the
// caller holds receiver for the call before anything runs, as the reference
// the general way makes would hold it.
Object* jsOpProperty::peekCallee(jsRunner& runner, Object*& receiver) const {
    return peekMember(runner, receiver);
}

// The name read of the object expression's value, the general way; a
// text's length is its own: no String wrapper is made to answer it.
Status jsOpProperty::readOfValue(jsRunner& runner, const Variant& value, Variant& result) {
    if (const LxCore::String* text = value.getType() == Variant::kString ? Variant::asString(value) : nullptr;
        text && symbol == Sym::kLength) {
        result.setInt(text->length());
        return kStatusOK;
    }
    Reference reference;
    reference.symbol = symbol;
    if (const Status status = referValue(runner, reference, value))
        return status;
    if (const Status status = findMember(runner, reference, 0))
        return status;
    return getReferenceValue(runner, reference, result, false);
}

Status jsOpProperty::evaluateQuietly(jsRunner& runner, Variant& result) {
    Reference reference;
    if (const Status status = getReference(runner, reference, kRefQuiet))
        return status;
    return getReferenceValue(runner, reference, result, false);
}

// ---- writing

namespace {

// A write answered from a cell is one to an own slot: an inherited one is
// shadowed, which the general way does (and it finds an add's target).
constexpr u32 kWriteLookup = kRefQuiet | kRefOwnOnly;

}  // namespace

// A name new to the receiver and to its chain, as constructors add them,
// is made in its cell (PropertyCache::addNew), so that the next receiver
// built alike skips the cell lookup.
constexpr u32 kAddLookup = kRefQuiet & kLookupFlags;

// A cacheable site's write to a receiver held where it lies: the add the
// site made last first, with nothing else on the way.
inline Status jsOpProperty::assignTo(jsRunner& runner, Object* receiver, const Variant& value) {
    if (cache.addedFrom(receiver) && cache.addAgain(runner, receiver, symbol, value))
        return runner.status();
    return storeTo(runner, receiver, value);
}

// The common case first, as for reading: a value over the value in the
// receiver's own cell.
Status jsOpProperty::assign(jsRunner& runner, const Variant& value) {
    if (Object* o = receiver.peek(runner)) {
        if (writeOwn(o, value))
            return runner.status();
        if (cacheable)
            return assignTo(runner, o, value);
    }
    return assignSite(runner, value);
}

// As readSite for a write.
Status jsOpProperty::assignSite(jsRunner& runner, const Variant& value) {
    if (!cacheable)
        return element != kNoElement ? assignElement(runner, value) : jsOpVariable::assign(runner, value);
    if (Object* o = receiver.decided() ? nullptr : object->peekObject(runner))
        return writeOwn(o, value) ? runner.status() : assignTo(runner, o, value);
    return assignValue(runner, value);
}

Status jsOpProperty::storeTo(jsRunner& runner, Object* receiver, const Variant& value) {
    if (cache.addedFrom(receiver) && cache.addNew(runner, receiver, symbol, kAddLookup, value))
        return runner.status();
    u32 depth;
    SlotCell* c = lookUpCell(receiver, kWriteLookup, depth);
    if (c && depth == 0 && storeOwn(receiver, *c, value, symbol))
        return runner.status();
    if (!c && CacheFill::opens(runner) && cache.addNew(runner, receiver, symbol, kAddLookup, value))
        return runner.status();
    Reference reference;
    reference.symbol = symbol;
    reference.setObject(receiver);
    return assignThrough(runner, reference, c, value);
}

// The object part is no peek: its value, evaluated quietly, holds it.
Status jsOpProperty::assignValue(jsRunner& runner, const Variant& value) {
    Variant held;
    jsOpVariable* quiet = object->asVariable();
    if (const Status status = quiet ? quiet->evaluateQuietly(runner, held) : object->execute(runner, held))
        return status;
    Reference reference;
    reference.symbol = symbol;
    Object* receiver = objectOf(held);
    if (!receiver) {
        if (const Status status = referValue(runner, reference, held))
            return status;
        return assignThrough(runner, reference, nullptr, value);
    }
    u32 depth;
    SlotCell* c = lookUpCell(receiver, kWriteLookup, depth);
    if (c && depth == 0 && storeOwn(receiver, *c, value, symbol))
        return runner.status();
    if (!c && CacheFill::opens(runner) && cache.addNew(runner, receiver, symbol, kAddLookup, value))
        return runner.status();
    reference.setObject(receiver);
    return assignThrough(runner, reference, c, value);
}

// c: the remembered cell of the name, or null.
Status jsOpProperty::assignThrough(jsRunner& runner, Reference& reference, SlotCell* c, const Variant& value) {
    if (c && c->isSlot()) {
        reference.property = c->slot;
        reference.member = 1;
    } else if (const Status status = findMember(runner, reference, kRefQuiet)) {
        return status;
    }
    assignReference(reference, value);
    return runner.status();
}

// x.name, or x["a \"b\""], x[12]: numbers and "-0" go unquoted.
void jsOpProperty::appendSource(String& out) const {
    object->appendSource(out);
    const String name = pool().getSymbol(symbol);
    if (isIdentifier(name)) {
        out += '.';
        out += name;
        return;
    }
    out += '[';
    if (symbol == DataPool::kMinusZero || pool().isNumber(symbol)) {
        out += name;
    } else {
        String quoted(name);
        quoted.replaceAll("\"", "\\\"");
        out += '"';
        out += quoted;
        out += '"';
    }
    out += ']';
}

void jsOpProperty::writeOperands(CompiledScriptWriter& writer) const {
    jsOpVariable::writeOperands(writer);
    writer.writeNode(object);
}

// ---------------------------------------------------------------------------
// object[index]

i32 localSlotOf(const jsOpcode* op) {
    const auto* local = kindCast<jsOpLocalVariable>(op);
    return local ? local->getSlot() : -1;
}

jsOpIndex::jsOpIndex(jsOpcode* object, jsOpcode* index, bool attribute)
    : jsOpProperty(object, 0, attribute), site(ElementSite::decide(object, index, attribute)) {
    site.chooseWays(readWay, writeWay);
}

jsOpIndex::~jsOpIndex() { delete site.getKey().getOperation(); }

Status jsOpIndex::evaluate(jsRunner& runner, Reference& reference, Variant& key, u32 flags) {
    if (const Status status = referObject(runner, reference, flags))
        return status;
    return site.getKey().read(runner, key);
}

Status jsOpIndex::lookUp(jsRunner& runner, Reference& reference, const Variant& key, u32 flags) {
    // An object key's text may run script; what it leaves pending stops
    // everything, so nothing is looked up, stored or deleted under a name
    // that was never made.
    if (attribute) {
        String name("@");
        name += key.toString();
        reference.symbol = pool().add(name.chars());
    } else {
        reference.symbol = pool().add(key);
    }
    if (runner.errorPending() || !reference.object)
        return runner.status();
    Property* found = reference.object->findProperty(reference.symbol, 0);
    if ((flags & kRefForCall) && found && (found->getAttributes() & kNativeBacked) &&
        !(found->getAttributes() & kMethod))
        found = nullptr;
    reference.property = found;
    reference.member = 1;
    return runner.status();
}

void jsOpIndex::appendSource(String& out) const {
    object->appendSource(out);
    if (attribute)
        out += ".@";
    out += '[';
    site.getKey().getOperation()->appendSource(out);
    out += ']';
}

void jsOpIndex::writeOperands(CompiledScriptWriter& writer) const {
    jsOpProperty::writeOperands(writer);
    writer.writeNode(site.getKey().getOperation());
}

// ---------------------------------------------------------------------------
// Locals

jsOpLocalVariable::jsOpLocalVariable(i32 slot, DataPoolId symbol) : jsOpVariable(symbol, false), slot(slot) {}

SlotCell* jsOpLocalVariable::namedCell(jsRunner& runner, Object*& holder) const {
    Workspace* scope = runner.peekScope();
    if (!scope || namedWhere == kNowhere)
        return nullptr;
    if (namedWhere == kInWith) {
        holder = innermostScope(*scope);
    } else {
        holder = scope;
        if (namedWhere == kInScope ? scope->getWithChain() != nullptr : !scope->withChainLacks(symbol))
            return nullptr;
    }
    return holder ? liveCellAt(holder, namedPlace, symbol) : nullptr;
}

void jsOpLocalVariable::rememberNamed(jsRunner& runner, const Reference& reference) const {
    Workspace* scope = runner.peekScope();
    Object* holder = reference.object;
    if (refills >= kMaxRefills || !scope || !holder || !reference.property || !CacheFill::opens(runner))
        return;
    u8 where = kNowhere;
    if (holder == scope)
        where = scope->getWithChain() ? kInScopePastWith : kInScope;
    else if (holder == innermostScope(*scope))
        where = kInWith;
    const i32 place = holder->slotTable()->find(symbol);
    if (where == kNowhere || place < 0)
        return;
    const SlotCell* c = holder->cellAt(u32(place));
    if (c->isSlot() ? c->slot != reference.property : !c->holdsValue())
        return;
    refills++;
    namedWhere = where;
    namedPlace = u32(place);
    CacheFill::made(*runner.engine);
}

Status jsOpLocalVariable::getReference(jsRunner& runner, Reference& reference, u32 flags) {
    reference.symbol = symbol;
    reference.property = nullptr;
    Object* holder;
    if (slot >= 0) {
        reference.setObject(runner.getScope());
    } else if (SlotCell* c = namedCell(runner, holder); c && c->isSlot()) {
        // As resolveForWrite would name it.
        reference.setObject(holder);
        reference.property = c->slot;
        reference.member = 1;
    } else {
        runner.getScope()->resolveForWrite(symbol, reference, flags);
        rememberNamed(runner, reference);
    }
    return runner.status();
}

// A slot of the frame's block is read without a frame of its own; the
// callee and arguments slots and names without a slot go the long way.
Status jsOpLocalVariable::execute(jsRunner& runner, Variant& result) {
    if (u32(slot) < runner.getSlotCount()) {
        result = runner.frameSlot(u32(slot));
        return kStatusOK;
    }
    return readOutsideFrame(runner, result);
}

Status jsOpLocalVariable::readOutsideFrame(jsRunner& runner, Variant& result) {
    if (slot == Workspace::kArgumentsSlot)
        if (const Workspace* scope = runner.peekScope(); scope && scope->argumentsIfMade()) {
            result = *scope->argumentsSlot();
            return kStatusOK;
        }
    if (slot >= 0) {
        Variant* local = runner.slot(slot);
        if (!local)
            return runner.status();
        result = *local;
        return kStatusOK;
    }
    Object* holder;
    if (SlotCell* c = namedCell(runner, holder))
        return readCell(runner, *c, holder, result);
    Reference reference;
    getReference(runner, reference, 0);
    takeValue(reference.property ? reference.property->get(reference.object, 0) : nullptr, result);
    return runner.status();
}

Status jsOpLocalVariable::evaluateQuietly(jsRunner& runner, Variant& result) { return execute(runner, result); }

Object* jsOpLocalVariable::peekObject(jsRunner& runner) const {
    if (u32(slot) < runner.getSlotCount())
        return objectOf(runner.frameSlot(u32(slot)));
    if (slot >= 0) {
        // The arguments object once made: making it is left to a read.
        const Workspace* scope = slot == Workspace::kArgumentsSlot ? runner.peekScope() : nullptr;
        return scope ? scope->argumentsIfMade() : nullptr;
    }
    return peekObjectByName(runner);
}

// A name without a slot whose value is an object: the remembered cell
// first, else the general way, remembered for the next time.
Object* jsOpLocalVariable::peekObjectByName(jsRunner& runner) const {
    Object* holder;
    if (const SlotCell* c = namedCell(runner, holder))
        return cellObject(*c);
    Reference reference;
    reference.symbol = symbol;
    runner.getScope()->resolveForWrite(symbol, reference, 0);
    rememberNamed(runner, reference);
    return reference.property ? reference.property->objectInPlace() : nullptr;
}

// The scope holds its slot while the script runs. A value stored in the
// remembered cell itself is no Variant to point at: the part runs.
const Variant* jsOpLocalVariable::peekByName(jsRunner& runner) const {
    Object* holder;
    if (const SlotCell* c = namedCell(runner, holder))
        return c->isSlot() ? c->slot->valueInPlace() : c->kind == SlotCell::kBoxed ? c->boxed : nullptr;
    Reference reference;
    reference.symbol = symbol;
    runner.getScope()->resolveForWrite(symbol, reference, 0);
    rememberNamed(runner, reference);
    return reference.property ? reference.property->valueInPlace() : nullptr;
}

void jsOpLocalVariable::writeOperands(CompiledScriptWriter& writer) const {
    jsOpVariable::writeOperands(writer);
    writer.writeInteger(slot);
}

// ---------------------------------------------------------------------------
// this

jsOpThis::jsOpThis() : jsOpVariable(kWordThis, false) {}

Status jsOpThis::execute(jsRunner& runner, Variant& result) {
    result.setObject(runner.thisObject);
    return kStatusOK;
}

Status jsOpThis::evaluateQuietly(jsRunner& runner, Variant& result) { return execute(runner, result); }

Object* jsOpThis::peekObject(jsRunner& runner) const { return runner.thisObject; }

Status jsOpThis::getReference(jsRunner& runner, Reference& reference, u32) {
    reference.setObject(runner.thisObject);
    reference.symbol = symbol;
    reference.property = nullptr;
    reference.member = 1;
    return kStatusOK;
}

void jsOpThis::appendSource(String& out) const { out += "this"; }

}  // namespace LxScript
