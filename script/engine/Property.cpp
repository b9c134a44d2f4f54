// Property slots: reading, writing, clearing and marking for each kind, the
// watch handlers and the debugger's watchpoint.
#include "script/engine/Property.h"

#include <cmath>

#include "core/ErrorCodes.h"
#include "script/engine/DispInfo.h"
#include "script/engine/Function.h"
#include "script/engine/LiveHold.h"

namespace LxScript {

using LxCore::String;
namespace Err = LxCore::Err;

namespace {

// Methods and instance-only rows are never native values.
u32 normalized(u32 attributes) {
    // For example, attributes carrying kMethod and kNativeValue come back without kNativeValue.
    // Attributes with neither kMethod nor kInstancesOnly pass unchanged.
    return (attributes & (kMethod | kInstancesOnly)) ? attributes & ~kNativeValue : attributes;
}

// The engine's current error code. Callers read it before and after a step to tell a newly raised
// error from one that was already pending.
i32 pendingCode(Object* o) { return o->getEngine()->getError().getCode(); }

}  // namespace

// ---------------------------------------------------------------------------
// Plain slots

Property::Property(Object* owner, DataPoolId symbol, u32 attributes, Kind kind)
    : symbol(symbol), owner(owner), attributes(normalized(attributes)), kind(kind) {
    // Every kind of slot flags its value as a locked reference at construction.
    value.setSlotFlags(Variant::kLockedReference);
}

Property::Property(Object* owner, DataPoolId symbol, u32 attributes)
    : Property(owner, symbol, attributes, kPlain) {}

Property::Property(Object* owner, DataPoolId symbol, const Variant& initial, u32 attributes)
    : Property(owner, symbol, attributes, kPlain) {
    value = initial;
}

Property::~Property() = default;

Dispatcher* Property::getDispatcher() const { return nullptr; }

// Service info is given only when the value holds a function object; any other value gives null.
LxCore::ServiceInfo* Property::getServiceInfo() {
    Object* o = objectOf(value);
    return o && o->asFunction() ? o->getServiceInfo() : nullptr;
}

// A class object slot of the global object asks the callback again on every
// read after the first.
Variant* Property::get(Object*, u32) {
    // Slots without kReResolve always hand back their stored value without a lookup.
    if (!(attributes & kReResolve))
        return &value;
    // The first read returns the value the slot was made with and only marks it fetched.
    if (!(attributes & kFetched)) {
        attributes |= kFetched;
        return &value;
    }
    // Later reads ask the owner's callback. When the callback leaves bit 2 of hookFlags clear,
    // kReResolve is dropped and reads become plain. A null result keeps the old value.
    u32 hookFlags = 0;
    bool known = false;
    ObjectRef found = owner->classObjectFromCallback(symbol, hookFlags, known);
    if (!(hookFlags & 2))
        attributes &= ~kReResolve;
    if (found)
        value.setObject(found.get());
    return &value;
}

// Both the object that writes and the slot's owner are held while the watch
// handler runs script, so neither can go under the write.
void Property::put(Object* object, const Variant& newValue) {
    // A write to a read-only slot is dropped silently: no handler runs, and neither the watchpoint
    // nor the state changes.
    if (attributes & kReadOnly)
        return;
    if (attributes & kWatched) {
        ObjectRef writer(object), holder(owner);
        // The code taken before the handler runs means only an error raised by the handler itself
        // stops the write. If an error was already pending, the write goes ahead.
        const i32 before = pendingCode(object);
        // The handler receives a copy it may change, and the copy is what gets written.
        Variant copy(newValue);
        object->callWatchHandler(this, copy);
        if ((before == 0 && pendingCode(object) != 0) || isRemoved())
            return;     // the handler threw or deleted the property
        write(object, copy);
    } else {
        write(object, newValue);
    }
    // Change notes, the watchpoint and the written state follow only a completed write, never a
    // refused one.
    noteChanged();
    if (attributes & kWatchpoint)
        enterWatchpoint();
    state = kStateWritten;
}

void Property::write(Object*, const Variant& newValue) { value = newValue; }

void Property::enterWatchpoint() { owner->getSpace().watchpointHit(*this); }

void Property::mark() {
    if (Object* o = objectOf(value))
        o->mark();
}

bool Property::clear(bool) {
    value.clear();
    noteChanged();
    return true;
}

bool Property::isDispatcher() const { return kind == kDispatcher; }

// A nonzero state wins. A local slot with state 0 is worked out by comparing the local's current
// value with the one last reported.
u32 Property::getState() {
    if (state != 0 || kind != kRef)
        return state;
    return static_cast<RefProperty*>(this)->differsFromReported() ? kStateWritten : 0;
}

void Property::resetState() {
    state = 0;
    if (kind == kRef)
        static_cast<RefProperty*>(this)->noteReported();
}

// The value is read through get, so a re-resolving slot may call the owner's callback here. A null
// read clears valueOut.
void Property::getWatchpointInfo(Variant& object, u32& symbolOut, Variant& valueOut) {
    object.setObject(owner);
    symbolOut = u32(symbol);
    const Variant* v = get(owner, 0);
    if (v)
        valueOut = *v;
    else
        valueOut.clear();
}

// ---------------------------------------------------------------------------
// Local slots of an activation

RefProperty::RefProperty(Object* owner, u32 slot, DataPoolId symbol, u32 attributes)
    : Property(owner, symbol, attributes, kRef), slot(slot) {
    // reported holds the local's value as last reported; it is flagged as a locked reference like
    // value.
    reported.setSlotFlags(Variant::kLockedReference);
}

// Through the slot's owner: an object that inherits the slot has no locals.
Variant* RefProperty::get(Object*, u32) { return owner->getLocal(slot); }

// Writes go to the owner's local; the slot's own value member is not written.
void RefProperty::write(Object*, const Variant& newValue) { owner->setLocal(slot, newValue); }

// Both value and reported are cleared. Unlike the plain slot's clear, this does not call
// noteChanged.
bool RefProperty::clear(bool) {
    value.clear();
    reported.clear();
    return true;
}

// The reported value is marked as well, so an object that is only remembered there stays alive.
void RefProperty::mark() {
    Property::mark();
    if (Object* o = objectOf(reported))
        o->mark();
}

// NaN is the value it was, though it equals nothing.
bool RefProperty::differsFromReported() {
    // A missing local counts as unchanged. For example, reported NaN with NaN now gives false, and
    // reported 1 with 2 now gives true.
    const Variant* now = owner->getLocal(slot);
    if (!now)
        return false;
    const bool bothNaN = now->getType() == Variant::kNumber && reported.getType() == Variant::kNumber &&
                         std::isnan(now->toNumber()) && std::isnan(reported.toNumber());
    return !bothNaN && !(*now == reported);
}

void RefProperty::noteReported() {
    const Variant* now = owner->getLocal(slot);
    // A missing local is recorded as an empty Variant.
    reported = now ? *now : Variant();
}

// ---------------------------------------------------------------------------
// Native members of a class table

DispatcherProperty::DispatcherProperty(Object* owner, Dispatcher* dispatcher,
                                       const PropEntryCopy& row, DataPoolId symbol)
    : Property(owner, symbol, u32(row.flags) & kRowAttributeBits, kDispatcher),
      entry(row),
      dispatcher(dispatcher) {
    // Value rows get kWriteThrough, and every row gets kNativeBacked. kBuiltIn is added for
    // built-in classes and for the space's default dispatcher.
    if (!row.isMethod())
        attributes |= kWriteThrough;
    attributes |= kNativeBacked;
    ObjectSpace& space = owner->getSpace();
    if (Sym::isBuiltInClass(dispatcher->getClassID(0)) || dispatcher == space.getDefaultDispatcher(0))
        attributes |= kBuiltIn;
}

// This returns the row's owner, not the dispatcher field that runNative calls through.
Dispatcher* DispatcherProperty::getDispatcher() const { return entry.owner; }

LxCore::ServiceInfo* DispatcherProperty::getServiceInfo() { return DispServiceInfo::of(entry); }

void DispatcherProperty::runNative(Object* object, u32 mode, const Variant* argument,
                                   Variant& result) {
    Engine* engine = object->getEngine();
    Variant self(object);
    // A row with kThisToNumber or kThisToString first turns this into a primitive, with hint 1 for
    // string and 0 for number. A new error during that conversion returns before any native call,
    // leaving result untouched.
    if (attributes & (kThisToNumber | kThisToString)) {
        Variant primitive;
        const i32 before = engine->getError().getCode();
        object->getDefaultValue(primitive, (attributes & kThisToString) ? 1 : 0);
        if (before == 0 && engine->getError().getCode() != 0)
            return;
        self = primitive;
    }
    // The symbol's value is passed as the name, and a given argument goes as a one-element array.
    Variant name;
    DataPool::get().getValue(symbol, name);
    LxCore::Array args;
    if (argument)
        args.getOrCreate(0) = *argument;
    Arguments record;
    record.dispatcher = entry.owner;
    record.engine = engine;
    record.thisValue = &self;
    record.name = &name;
    record.mode = mode;
    record.args = &args;
    record.result = &result;
    // The dispatcher stays locked for the call. A row with a handler is called; otherwise the call
    // is put when an argument is given, else get.
    DispatcherLock lock(dispatcher);
    if (entry.handler)
        dispatcher->call(record, entry.handler);
    else if (argument)
        dispatcher->put(record);
    else
        dispatcher->get(record);
}

Variant* DispatcherProperty::get(Object* object, u32 flags) {
    // The value is recomputed on every read for native values, and once otherwise. Since
    // normalized drops kNativeValue from method rows, a method's function is made on its first
    // read and then reused.
    if ((attributes & kNativeValue) || !(attributes & kFetched)) {
        if (entry.isMethod()) {
            ObjectSpace& space = owner->getSpace();
            ObjectRef f = ObjectRef::adopt(
                new DispatcherFunction(space, dispatcher, entry, object->getClassID()));
            f->setNameID(symbol);
            value.setObject(f.get());
            attributes |= kDontEnum;
        } else if (!entry.handler && (flags & kFindCallable)) {
            value.clear();
        } else if (storedLength) {
            // A stored-length row reads the object's current length as a number.
            value.setNumber(f64(object->getLength()));
        } else {
            Variant result;
            const i32 before = pendingCode(object);
            runNative(object, entry.handler ? Arguments::kGet : u32(entry.id), nullptr, result);
            // The native result replaces the cache only when no new error was raised. An error
            // that was pending beforehand does not block it.
            if (before != 0 || pendingCode(object) == 0) {
                adoptNativeResult(owner->getSpace(), objectOf(value), result);
                value = result;
            }
        }
        attributes |= kFetched;
    }
    // The put-through link is set again on every read, to the object that read the value.
    if (attributes & kPutThroughLink)
        if (Object* o = objectOf(value))
            o->setPutThrough(object, this);
    return &value;
}

void DispatcherProperty::write(Object* object, const Variant& newValue) {
    // The value is cached and marked fetched and written first. Native-value rows then forward it
    // to the native put.
    value = newValue;
    attributes |= kFetched;
    state = kStateWritten;
    if (attributes & kNativeValue) {
        Variant result;
        runNative(object, entry.handler ? Arguments::kPut : u32(entry.id), &newValue, result);
    }
    // An object value gets the put-through link when this row has kPutThroughLink, and has its
    // link cleared otherwise.
    if (Object* o = objectOf(newValue)) {
        if (attributes & kPutThroughLink)
            o->setPutThrough(object, this);
        else
            o->setPutThrough(nullptr, nullptr);
    }
}

void DispatcherProperty::mark() {
    const u32 type = value.getType();
    // Cached object values of native-value rows are dropped at mark time rather than kept alive,
    // unless kKeepCached is set. kNativeValue makes the next get fetch them again anyway.
    if ((attributes & kNativeValue) && !(attributes & kKeepCached) &&
        (type == Variant::kScriptObject || type == Variant::kLiveObject)) {
        value.clear();
        return;
    }
    Property::mark();
}

bool DispatcherProperty::clear(bool final) {
    // A final clear only drops the cache. Otherwise a writable native value is set to undefined
    // through the native put. Either way the result is true.
    if (final) {
        value.clear();
    } else if ((attributes & kNativeValue) && !(attributes & kReadOnly)) {
        Variant undefined, result;
        runNative(owner, entry.handler ? Arguments::kPut : u32(entry.id), &undefined, result);
    }
    noteChanged();
    return true;
}

// The same script object comes back for the same native object.
void adoptNativeResult(ObjectSpace& space, Object* previous, Variant& result) {
    // The previous object is reused when the result is an unbound reference with the same id, that
    // id is not kArgumentsId, and its text equals the previous class name. The new native data
    // then moves onto the previous object.
    if (previous && isUnboundReference(result) && i32(result.getID()) != kArgumentsId &&
        i32(result.getID()) == previous->getObjectID()) {
        String name;
        previous->getClassName(name);
        if (result.toString() == name) {
            previous->setNativeData(result.getNativeData());
            result.setObject(previous);
            return;
        }
    }
    // A result with the same live object also reuses the previous object. Anything else is
    // imported into the space.
    if (previous && result.getType() == Variant::kLiveObject &&
        result.getLiveObject() == previous->getLiveObject()) {
        result.setObject(previous);
        return;
    }
    space.importValue(result, true);
}

// ---------------------------------------------------------------------------
// Live-object properties

namespace {

// Gives the starting attributes for a live member's kind. Kinds 1, 2, 5, 6 and 7 have their own
// sets, and any other kind gets the default set.
u32 liveAttributes(i32 kind) {
    switch (kind) {
        case 1:
            return 0x3010001;
        case 2:
            return 0x3010000;
        case 5:
        case 6:
            return 0x3010020;
        case 7:
            return 0x3010021;
        default:
            return 0x2010000;
    }
}

}  // namespace

LiveObjectProperty::LiveObjectProperty(Object* owner, LxCore::LiveObject* live, DataPoolId symbol,
                                       i32 id, i32 liveKind)
    : Property(owner, symbol, liveAttributes(liveKind), kLive), live(live), id(id),
      liveKind(liveKind) {
    const DataPoolId cls = owner->getClassID();
    // On XML and XMLList owners, valueOf and toString always become kind 6 with kind 6's
    // attributes, whatever kind was given.
    if ((cls == Sym::kXML || cls == Sym::kXMLList) &&
        (id == LiveObjectFunction::kValueOf || id == LiveObjectFunction::kToString)) {
        this->liveKind = 6;
        attributes = 0x3010020;
    }
    addLiveFlags();
}

LiveObjectProperty::LiveObjectProperty(Object* owner, LxCore::LiveObject* live, DataPoolId symbol,
                                       u32 index)
    : Property(owner, symbol, 0x3210000, kLive), live(live), id(i32(index)), liveKind(2) {
    addLiveFlags();
}

// The live object's flags can add kDontEnum and kBuiltIn to the attributes.
void LiveObjectProperty::addLiveFlags() {
    if (live->getFlags() & LxCore::kLiveNotEnumerated)
        attributes |= kDontEnum;
    if (live->getFlags() & LxCore::kLiveBuiltIn)
        attributes |= kBuiltIn;
}

LxCore::ServiceInfo* LiveObjectProperty::getServiceInfo() { return describeLiveMember(live, id); }

// The live object is held while it is asked. The class info is released once the member's info is
// taken from it. A null live object or a null class info gives null.
LxCore::ServiceInfo* describeLiveMember(LxCore::LiveObject* live, i32 id) {
    if (!live)
        return nullptr;
    LiveHold hold(live);
    LxCore::ClassInfo* info = live->getClassInfo();
    if (!info)
        return nullptr;
    LxCore::ServiceInfo* member = info->getServiceInfo(id);
    info->release();
    return member;
}

// A slot of one live object used on an object that has none, or another.
bool LiveObjectProperty::refuse(Object* object) {
    // Only the object whose own live object is this slot's may use it. Any other object gets
    // kNotSupported, naming the symbol, and true.
    if (object->getLiveObject() && object->getLiveObject() == live)
        return false;
    object->getEngine()->setError(Err::kNotSupported, DataPool::get().getSymbol(symbol), -1, false);
    return true;
}

// The id and kind as the live object knows them now; false when the member
// is gone (the error is raised and the cached value dropped).
bool LiveObjectProperty::refresh() {
    // Fixed ids from kSelf through kToString are never refreshed.
    if (id >= LiveObjectFunction::kSelf && id <= LiveObjectFunction::kToString)
        return true;
    i32 newId = id;
    u32 newKind = u32(liveKind);
    // A kRefreshId member is looked up by name only once, after which the flag is cleared. A
    // failed lookup reports the error, drops the cache and returns false.
    if (attributes & kRefreshId) {
        const String name = DataPool::get().getSymbol(symbol);
        const i32 status = live->findProperty(name, newId, newKind, 0x10000);
        if (status != 0) {
            reportLiveError(*owner->getEngine(), live, status, LxCore::Error(), name);
            value.clear();
            return false;
        }
        attributes &= ~kRefreshId;
    } else if (live->getFlags() & 0x2) {
        newKind = live->getPropertyKind(id);
    }
    if (newId == id && i32(newKind) == liveKind)
        return true;
    Object* held = objectOf(value);
    auto* method = held ? dynamic_cast<LiveObjectFunction*>(held) : nullptr;
    // A member that was kind 5 and stays kind 5 keeps its function object and only takes the new
    // id. Any other change drops the cached value.
    if (liveKind == 5 && newKind == 5 && method)
        method->setMethodID(newId);
    else
        value.clear();
    id = newId;
    liveKind = i32(newKind);
    return true;
}

Variant* LiveObjectProperty::get(Object* object, u32 flags) {
    if (refuse(object))
        return nullptr;
    LiveHold hold(live);
    // Kind 16, or a member that is gone, returns the cached value without asking the live object.
    if (!refresh() || liveKind == 16)
        return &value;
    // Kind 5, or a callable lookup of any kind other than 1 and 2, is served as a method. Its
    // function object is made once and reused while the cache holds a function.
    const bool method = liveKind == 5 || ((flags & kFindCallable) && liveKind != 1 && liveKind != 2);
    if (method) {
        Object* held = objectOf(value);
        if (!held || !held->asFunction()) {
            ObjectSpace& space = owner->getSpace();
            const DataPoolId cls = DataPool::get().add(live->getClassName().chars());
            ObjectRef f = ObjectRef::adopt(new LiveObjectFunction(space, cls, symbol, id));
            value.setObject(f.get());
        }
        if (liveKind == 5)
            attributes = 0x2010427 | (attributes & (kWatched | kWatchpoint));
        return &value;
    }
    const DataPoolId cls = owner->getClassID();
    // A callable lookup of a non-method member on XML or XMLList gives null.
    if ((flags & kFindCallable) && (cls == Sym::kXML || cls == Sym::kXMLList))
        return nullptr;
    Variant result;
    LxCore::Error error;
    i32 status;
    if (attributes & kCollectionElement) {
        LxCore::LiveCollection* c = collectionOf(live);
        status = c ? c->getItem(u32(id), result, &error) : Err::kUndefined;
    } else {
        status = live->get(id, result, &error);
    }
    // kUndefined means the member has no value, so the answer is null. Any other failure is
    // reported and the previous cached value is returned.
    if (status == Err::kUndefined)
        return nullptr;
    if (status != 0) {
        reportLiveError(*owner->getEngine(), live, status, error, DataPool::get().getSymbol(symbol));
        return &value;
    }
    adoptNativeResult(owner->getSpace(), objectOf(value), result);
    value = result;
    return &value;
}

void LiveObjectProperty::write(Object* object, const Variant& newValue) {
    if (refuse(object))
        return;
    // The value is cached before forwarding. Kinds 1, 5 and 7 are not sent to the live object at
    // all.
    value = newValue;
    if (liveKind == 1 || liveKind == 5 || liveKind == 7)
        return;
    LiveHold hold(live);
    LxCore::Array single;
    single.getOrCreate(0) = newValue;
    const LxCore::Array native = toNativeArguments(single);
    LxCore::Error error;
    i32 status;
    if (attributes & kCollectionElement) {
        LxCore::LiveCollection* c = collectionOf(live);
        status = c ? c->putItem(u32(id), native[0], &error) : Err::kUndefined;
    } else {
        status = live->put(id, native[0], &error);
    }
    // A kReadOnly status is ignored silently, while other failures are reported.
    if (status != 0 && status != Err::kReadOnly)
        reportLiveError(*owner->getEngine(), live, status, error, DataPool::get().getSymbol(symbol));
}

bool LiveObjectProperty::clear(bool final) {
    // A final clear only drops the cache. Otherwise the member is removed from the live object,
    // and a missing member counts as success. An owner with no live object gives false.
    if (final) {
        value.clear();
        return true;
    }
    if (!owner->getLiveObject())
        return false;
    LiveHold hold(live);
    i32 status;
    if (attributes & kCollectionElement) {
        LxCore::LiveCollection* c = collectionOf(live);
        status = c ? c->removeItem(u32(id)) : Err::kUndefined;
    } else {
        status = live->removeProperty(id);
    }
    return status == 0 || status == Err::kUndefined;
}

}  // namespace LxScript
