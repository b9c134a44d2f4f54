// The live-object side of script objects: attaching a LxCore::LiveObject,
// its members as properties, its messages, and calls, construction and
// default values through it.
#include "core/ErrorCodes.h"
#include "script/engine/Function.h"
#include "script/engine/LiveHold.h"
#include "script/engine/Object.h"
#include "script/engine/Property.h"
#include "script/engine/LibraryHooks.h"

namespace LxScript {

using LxCore::LiveObject;
using LxCore::String;
namespace Err = LxCore::Err;

namespace {

// The messages a script object listens for on its live object.
constexpr u32 kMessages[] = {
    LxCore::fourCharCode("loFo"), LxCore::fourCharCode("loCi"), LxCore::fourCharCode("loIn"),
    LxCore::fourCharCode("loIw"), LxCore::fourCharCode("DELE"),
};
// Sent to the live object by notifyPropertyAdded and kept out of kMessages, so a script object
// does not listen for it.
constexpr u32 kPropertyAdded = LxCore::fourCharCode("loJP");

// Drops the low four bits of the address, so addresses 0x1230 through 0x123F all give key 0x123;
// every map in the space is keyed this way.
i64 pointerKey(const void* p) { return i64(uintptr_t(p) >> 4); }

}  // namespace

// Arguments as native code wants them: a script object that wraps a live
// object (a function aside) becomes that live object.
LxCore::Array toNativeArguments(const LxCore::BasicArray& args) {
    // The output has one entry per argument; a null entry is skipped and its position keeps
    // whatever the sized array holds there.
    LxCore::Array out(args.length());
    for (u32 i = 0; i < args.length(); i++) {
        const Variant* v = args.get(i);
        if (!v)
            continue;
        Object* o = objectOf(*v);
        // A function stays a script value even when it wraps a live object, so native code
        // receives callables as script functions.
        if (o && o->getLiveObject() && !o->asFunction())
            out.getOrCreate(i).setLiveObject(*o->getLiveObject(), 0);
        else
            out.getOrCreate(i) = *v;
    }
    return out;
}

// A live object's failure: its own error list when it filled one, else its
// text for the code with the name.
void reportLiveError(Engine& engine, LiveObject* live, i32 code, const LxCore::Error& error,
                     const String& name) {
    // A filled error list wins over the code; the live object is not asked to format anything.
    if (!error.isEmpty()) {
        engine.setError(error);
        return;
    }
    String text;
    // With no live object, failed is the code itself, so a nonzero code takes the name branch;
    // with code 0, !live still does.
    const i32 failed = live ? live->formatError(text, code, &name) : code;
    if (failed != 0 || !live)
        engine.setError(code, name, -1, false);
    else
        engine.setError(code, text, -1, true);
}

// ---------------------------------------------------------------------------
// Attaching

void Object::setLiveObject(LiveObject* live) {
    // Both notes come before any change, so state that depends on the chain or the kept objects
    // sees the old live object go.
    noteChainChange();
    noteKeptObjectChange();
    ObjectSpace& s = getSpace();
    if (LiveObject* old = getLiveObject()) {
        {
            // Listeners are removed under the old object's lock, and release comes last, so
            // neither map nor listener list refers to it once released.
            LxCore::LockableGuard guard(*old);
            for (u32 id : kMessages)
                old->removeListener(this, id);
        }
        s.liveObjects.remove(pointerKey(old));
        data->liveObject = nullptr;
        if (data->nativeData) {
            s.nativeDataMap.remove(pointerKey(data->nativeData));
            data->nativeData = nullptr;     // the live object's: forgotten, not ended
        }
        old->release();
    }
    if (!live)
        return;
    // Functions keep their class id; any other object takes the live object's class name, even
    // when the live object turns out invalid below.
    if (classId != Sym::kFunction)
        setClassID(DataPool::get().add(live->getClassName().chars()));
    // An invalid live object is never addRef'd or stored; the object is invalidated instead.
    if (!live->isValid()) {
        invalidate();
        return;
    }
    ObjectData& d = data_();
    live->addRef();
    d.liveObject = live;
    // Own misses ask the live object from now on.
    traits |= kNoPlainLookup;
    refreshLookupBits();
    // A prototype whose lookups now reach a live object may gain operators.
    if (traits & kWasPrototype)
        noteOperatorsPossible();
    {
        LxCore::LockableGuard guard(*live);
        for (u32 id : kMessages)
            live->addListener(this, id);
    }
    if (d.nativeData) {
        // Data of its own gives way to the live object's.
        s.nativeDataMap.remove(pointerKey(d.nativeData));
        static_cast<LxCore::NativeData*>(d.nativeData)->dispose();
        d.nativeData = nullptr;
    }
    // May be null, in which case no native-data entry is made and only the live-object map below
    // is filled.
    d.nativeData = live->getNativeData();
    if (d.nativeData)
        s.nativeDataMap.put(pointerKey(d.nativeData), this);
    s.liveObjects.put(pointerKey(live), this);
}

void Object::notifyPropertyAdded() {
    LiveObject* live = getLiveObject();
    // The global object never sends this message.
    if (!live || objectId == kGlobalObjectId)
        return;
    LiveHold hold(live);
    LxCore::Message added(kPropertyAdded);
    live->onMessage(added);
}

// ---------------------------------------------------------------------------
// Messages

bool Object::onMessage(LxCore::Message& message) {
    ObjectSpace& s = getSpace();
    // All messages are ignored while the space is being destroyed; the handler always returns
    // false.
    if (s.destroying)
        return false;
    const u32 id = message.getId();
    // Keeps this object referenced while setLiveObject(nullptr) and invalidate run, since
    // detaching may drop other references.
    ObjectRef self(this);
    if (id == LxCore::fourCharCode("DELE") || id == LxCore::fourCharCode("loIw")) {
        setLiveObject(nullptr);
        invalidate();
    } else if (id == LxCore::fourCharCode("loFo")) {
        // The native layout changed: live slots look their ids up again.
        for (u32 i = 0; i < table->size(); i++)
            slotOf(cells[i], i32(i), table->at(i).symbol)->addAttributes(kRefreshId);
        if (ElementStore* store = elementStore())
            for (u32 i = 0; i < store->count; i++)
                if (store->cells[i].kind != SlotCell::kEmpty)
                    slotOf(store->cells[i], -1, DataPoolId(DataPool::kIntegerTag | i32(i)))
                        ->addAttributes(kRefreshId);
    } else if (id == LxCore::fourCharCode("loCi")) {
        Variant* data = message.getData();
        if (s.collecting || !data)
            return false;
        const String name = data->toString();
        // The name arrives in data and the answer leaves in it: cleared first, so a missing or
        // non-function member answers an empty value and a function answers true.
        data->clear();
        Variant value;
        get(DataPool::get().add(name.chars()), value, 0);
        Object* f = objectOf(value);
        if (f && f->getClassID() == Sym::kFunction)
            data->setBool(true);
    } else if (id == LxCore::fourCharCode("loIn")) {
        auto* request = dynamic_cast<LxCore::LiveMessage*>(&message);
        if (s.collecting || !request)
            return false;
        invokeByName(*request);
    }
    return false;
}

// A native request to run one of this object's script methods by name.
void Object::invokeByName(LxCore::LiveMessage& request) {
    Engine& engine = getSpace().getEngine();
    const LxCore::Error& pending = engine.getError();
    // An error already pending is handed to the request unchanged and left set; the method is not
    // run.
    if (pending.getCode() != 0) {
        request.status = pending.getCode();
        if (request.error)
            *request.error = pending;
        return;
    }
    // The same Variant carries the method name in and the call's result out.
    Variant& data = *request.getData();
    const String name = data.toString();
    data.clear();
    Variant value;
    get(DataPool::get().add(name.chars()), value, 0);
    Object* f = objectOf(value);
    if (!f || f->getClassID() != Sym::kFunction) {
        request.status = Err::kNotAFunction;
        if (request.error)
            request.error->push(Err::kNotAFunction, name, nullptr, true);
        return;
    }
    // An error raised by the call is moved into the request and cleared, so it does not stay
    // pending in the engine.
    getSpace().callMethod(*this, *f, request.args, data);
    const LxCore::Error& left = engine.getError();
    if (left.getCode() != 0) {
        request.status = left.getCode();
        if (request.error)
            *request.error = left;
        engine.clearError();
    }
}

// ---------------------------------------------------------------------------
// Members as properties

// An own miss on an object with a live object: a collection element, the
// reserved toString and valueOf methods, or a member the live object knows.
Property* Object::findLiveProperty(DataPoolId symbol, u32 flags) {
    LiveObject* live = getLiveObject();
    LiveHold hold(live);
    u32 index;
    // An index name becomes an element property only when the live object has a collection;
    // otherwise it is looked up by name.
    if (isIndexId(symbol, index) && collectionOf(live))
        return linkProperty(new LiveObjectProperty(this, live, symbol, index), false);
    if (symbol == Sym::kToString || symbol == Sym::kValueOf) {
        const i32 id = symbol == Sym::kToString ? LiveObjectFunction::kToString
                                                : LiveObjectFunction::kValueOf;
        // Kind 5 is the kind findLiveOperator requires of an operator.
        return linkProperty(new LiveObjectProperty(this, live, symbol, id, 5), false);
    }
    const String name = DataPool::get().getSymbol(symbol);
    i32 id = 0;
    u32 kind = 0;
    const i32 status = live->findProperty(name, id, kind, 0x10000);
    if (status == 0 && (flags & kFindMakeXMLChild) && xmlClass)
        libraryHooks().ensureXMLChildElement(*this, symbol);
    if (status == 0)
        return linkProperty(new LiveObjectProperty(this, live, symbol, id, i32(kind)), false);
    // An unknown member is a quiet miss; only other failures set an engine error.
    if (status != Err::kUndefined)
        reportLiveError(getSpace().getEngine(), live, status, LxCore::Error(), name);
    return nullptr;
}

// On the object asked, for the live object that reports the operator.
Property* Object::findLiveOperator(LiveObject* live, DataPoolId symbol) {
    LiveHold hold(live);
    // A fixed base plus the symbol gives each operator symbol its own id; only kind 5 counts as an
    // operator.
    const i32 id = 0x1FF100F8 + symbol;
    if (live->getPropertyKind(id) != 5)
        return nullptr;
    return linkProperty(new LiveObjectProperty(this, live, symbol, id, 5), false);
}

void Object::collectLiveIDs(LxCore::SimpleArray& ids, u32 filter) {
    LiveObject* live = getLiveObject();
    LiveHold hold(live);
    LxCore::SimpleArray native;
    // On failure the error is reported with an empty name and ids is left unchanged.
    const i32 status = live->getPropertyIDs(native, filter);
    if (status != 0) {
        reportLiveError(getSpace().getEngine(), live, status, LxCore::Error(), String());
        return;
    }
    DataPool& pool = DataPool::get();
    for (i32 i = 0; i < native.getCount(); i++) {
        String name;
        // Members whose name cannot be read are skipped rather than failing the listing.
        if (live->getPropertyName(i32(native.get(i)), name, 0x10000) != 0)
            continue;
        const DataPoolId symbol = pool.add(name.chars());
        ids.add(symbol);
        // Looking the name up links a property for it, through findLiveProperty, before
        // enumeration reads it.
        findOwnProperty(symbol, kFindOwn);
    }
}

// ---------------------------------------------------------------------------
// Values, calls and construction

bool Object::liveDefaultValue(Variant& result, u8 hint) {
    LiveObject* live = getLiveObject();
    LiveHold hold(live);
    // Only hint 0 tries valueOf; an undefined result there falls back to toString, so the method
    // always returns true.
    if (hint == 0) {
        live->valueOf(result);
        if (result.getType() != Variant::kUndefined)
            return true;
    }
    String text;
    live->toString(text);
    result.setString(text);
    return true;
}

void Object::callLive(const LxCore::BasicArray& args, Variant& result) {
    LiveObject* live = getLiveObject();
    LiveHold hold(live);
    LxCore::Array native = toNativeArguments(args);
    LxCore::Error error;
    const i32 status = live->call(LiveObjectFunction::kSelf, native, result, &error);
    // The native result is brought into the space as a script value only on success.
    if (status == 0)
        getSpace().importValue(result, true);
    else
        reportLiveError(getSpace().getEngine(), live, status, error, displayName());
}

bool Object::constructLive(Object* newObject, const LxCore::BasicArray& args, Variant& result) {
    LiveObject* live = getLiveObject();
    // False is returned only here, when the live object cannot make instances; every later path
    // returns true, even after an error.
    if (!(live->getFlags() & LxCore::kLiveFactory))
        return false;
    Engine& engine = getSpace().getEngine();
    LiveObject* made = nullptr;
    i32 status;
    {
        LiveHold hold(live);
        status = live->clone(made, true);
    }
    if (status != 0 || !made) {
        // A clone that reports success but yields nothing becomes kNotSupported.
        engine.setError(status ? status : Err::kNotSupported, live->getClassName(), -1, false);
        return true;
    }
    LxCore::Error error;
    {
        LiveHold hold(made);
        status = made->initialize(toNativeArguments(args), &error);
    }
    // With status 0 and no newObject, nothing is attached and result is left unchanged.
    if (status == 0 && newObject) {
        newObject->setLiveObject(made);
        result.setObject(newObject);
    } else if (status != 0) {
        reportLiveError(engine, made, status, error, live->getClassName());
    }
    // The clone's own reference is dropped here; setLiveObject added one of its own, so newObject
    // keeps made alive.
    made->release();
    return true;
}

}  // namespace LxScript
