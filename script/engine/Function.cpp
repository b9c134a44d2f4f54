// Function objects: the lazy "prototype", display text, and the native call
// and construction of class-table rows and live objects.
#include "script/engine/Function.h"

#include <optional>

#include "core/ErrorCodes.h"
#include "script/engine/DispInfo.h"
#include "script/engine/LibraryHooks.h"
#include "script/engine/LiveHold.h"
#include "script/engine/Property.h"
#include "script/engine/RealEngine.h"
#include "script/engine/access/CacheFill.h"

namespace LxScript {

using LxCore::String;
namespace Err = LxCore::Err;

namespace {

DataPool& pool() { return DataPool::get(); }

// Reading the error through getError builds a pending thrown value's record first (settledError),
// so this test also settles any throw waiting to be built.
bool errorPending(Engine& engine) { return engine.getError().getCode() != 0; }

// Whether any argument is an object, which a row may want converted.
bool hasObject(const LxCore::BasicArray& args) {
    // A null entry (a hole in the array) is skipped, not taken as an object.
    for (u32 i = 0; i < args.length(); i++)
        if (const Variant* v = args.get(i); v && v->getType() == Variant::kScriptObject)
            return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Function

Function::Function(ObjectSpace& s, DataPoolId name) : Object(s) {
    classId = Sym::kFunction;
    refreshLookupBits();
    nameId = name;
    // A space that has no Function prototype yet leaves this function without a prototype.
    if (s.functionPrototype)
        setPrototype(s.functionPrototype);
}

void Function::getIDs(Object* receiver, LxCore::SimpleArray& ids, u32 filter) {
    Object::getIDs(receiver, ids, filter);
    // The "prototype" slot is made lazily, so a listing must name it even before a lookup has made
    // it. This happens only when the filter asks for non-enumerable ids, for read-only or writable
    // ones, and does not leave out built-ins. An id already in the list (the slot was made) is not
    // added twice.
    if ((filter & kListDontEnum) && (filter & (kListReadOnly | kListWritable)) &&
        !(filter & kListNoBuiltIn)) {
        for (i32 i = 0; i < ids.getCount(); i++)
            if (ids.get(i) == Sym::kPrototype)
                return;
        ids.add(Sym::kPrototype);
    }
}

void Function::invalidateClass(DataPoolId id) {
    // Only a valid function that constructs that class is invalidated; after that, usable refuses
    // its calls and constructions.
    if (valid && constructedClass == id)
        invalidate();
}

Property* Function::findProperty(DataPoolId symbol, u32 flags) {
    // Any lookup of "prototype" makes the slot on first use, even a kFindOwn one such as
    // getPrototypeObject's. An invalid function never gets one.
    if (symbol == Sym::kPrototype && !prototypeSlot && valid)
        makePrototypeProperty();
    return Object::findProperty(symbol, flags);
}

const ClosureScopes* Function::getClosureScopes() { return nullptr; }

bool Function::usable() {
    if (valid)
        return true;
    // The error is raised here, so callers only return when this answers false.
    getSpace().getEngine().setError(Err::kInvalidObject);
    return false;
}

ScopeInfo* Function::getScopeInfo() { return nullptr; }

// A function named like a class the engine serves natively is that class's
// constructor: its prototype becomes the class prototype (id -2), read-only.
Property* Function::makePrototypeProperty() {
    ObjectSpace& s = getSpace();
    // XMLList instances answer through XML's prototype.
    if (Object* shared = libraryHooks().linkXMLListPrototype(*this, s.globalObject)) {
        setPrototypeObject(shared);
        return prototypeSlot;
    }
    ObjectRef proto = ObjectRef::adopt(new Object(s));
    proto->setNameID(nameId);
    libraryHooks().attachXMLPrototype(*this, *proto);
    // DontEnum and DontDelete always; kReadOnly is added only for a class constructor. For
    // example, a native function named like a class the space has a dispatcher for gets a
    // read-only prototype carrying that class id and kPrototypeId. A script function has code, so
    // mayBeClassConstructor is false and its prototype stays a plain writable object.
    u32 attributes = kDontEnum | kDontDelete;
    if (mayBeClassConstructor() && nameId != 0 && s.getDispatcherByID(nameId)) {
        attributes |= kReadOnly;
        proto->setClassID(nameId);
        proto->setObjectID(kPrototypeId);
    }
    // The constructor back-link is set on the new object before the check below, so it is set even
    // when that object ends up unused.
    proto->createProperty(Sym::kConstructor, Variant(this), kDontEnum);
    // A live "prototype" slot found on the chain wins, and the object just built is not stored. A
    // removed one is handed to writeNewSlot to be reused.
    Property* own = searchChain(Sym::kPrototype);
    if (own && !own->isRemoved()) {
        prototypeSlot = own;    // made before: keep it
        return own;
    }
    prototypeSlot = writeNewSlot(Sym::kPrototype, Variant(proto.get()), attributes,
                                 own && own->isRemoved() ? own : nullptr);
    return prototypeSlot;
}

Function::~Function() {
    // This releases the table that holdShape counted.
    if (lastShape)
        const_cast<SlotTable*>(lastShape)->release();
}

void Function::holdShape(const SlotTable* shape) {
    // Unshared tables are not held. The new table is counted before the old one is released, so a
    // shared chain between them is never dropped in between.
    if (!shape->isShared())
        return;
    const_cast<SlotTable*>(shape)->addRef();
    if (lastShape)
        const_cast<SlotTable*>(lastShape)->release();
    lastShape = shape;
}

Object* Function::getPrototypeObject() {
    Property* p = findProperty(Sym::kPrototype, kFindOwn);
    // get may answer null, and objectOf answers null for a non-object value, so the result is null
    // in either case.
    const Variant* v = p ? p->get(this, 0) : nullptr;
    return v ? objectOf(*v) : nullptr;
}

void Function::setPrototypeObject(Object* p) {
    Property* own = searchChain(Sym::kPrototype);
    // A live slot is overwritten in place and marked changed; otherwise a new DontEnum/DontDelete
    // slot is written, reusing a removed one if there is one.
    if (own && !own->isRemoved()) {
        own->cachedValue().setObject(p);
        own->noteChanged();
    } else {
        prototypeSlot = writeNewSlot(Sym::kPrototype, Variant(p), kDontEnum | kDontDelete,
                                     own);
    }
    // When a live slot was overwritten but never cached (prototypeSlot still null), it is cached
    // now, so later lookups do not rebuild it.
    if (!prototypeSlot)
        prototypeSlot = own;
}

String Function::toDisplayString(bool withKeyword) {
    String out;
    if (withKeyword)
        out += "function ";
    // The inferred name comes before the declared one, then the anonymous symbol. For example,
    // inferred "onClick" with withKeyword gives "function onClick()". Parameters are never listed.
    const DataPoolId name = inferredName ? inferredName : nameId ? nameId : Sym::kAnonymous;
    out += pool().getSymbol(name);
    out += "()";
    return out;
}

// ---------------------------------------------------------------------------
// Native rows

DispatcherFunction::DispatcherFunction(ObjectSpace& s, Dispatcher* dispatcher,
                                       const PropEntryCopy& entry, DataPoolId classId)
    : Function(s, entry.symbol), reachedThrough(dispatcher), row(entry),
      plainCall(entry.handler && !(entry.flags & kCheckedCall)),
      inPlaceRow(plainCall && dispatcher == entry.owner ? u32(entry.flags) & (kPushRow | kPopRow) : 0),
      numbers(plainCall && dispatcher == entry.owner ? entry.numbers : NumberForm()) {
    // plainNative mirrors plainCall for callers outside this class. The row's id is what length
    // holds. inPlaceRow and numbers above are set only for a plain row reached through its own
    // dispatcher.
    plainNative = plainCall;
    constructedClass = classId;
    length = u32(entry.id);
}

DispatcherFunction::~DispatcherFunction() = default;

LxCore::ServiceInfo* DispatcherFunction::getServiceInfo() { return DispServiceInfo::of(row); }

bool DispatcherFunction::answersQuietly(const Object& receiver) const {
    // isValidByte is checked first; a kInstancesOnly row must also accept the receiver's class
    // through the dispatcher it was reached through.
    return isValidByte() && row.handler && (row.flags & kQuietAnswer) &&
           !(row.flags & (kThisToNumber | kThisToString | kArgsToNumber | kArgsToString)) &&
           (!(row.flags & kInstancesOnly) || reachedThrough->isClass(receiver.getClassID()));
}

// Out of line: the native frame of a call that converts nothing stays
// small. Without an object among them the arguments are taken as they are.
const LxCore::BasicArray* DispatcherFunction::convertedArguments(
    const LxCore::BasicArray& args, std::optional<LxCore::Array>& converted) {
    // Without an object argument, converted stays empty and the caller's array is used as it is.
    if (!hasObject(args))
        return &args;
    LxCore::Array& out = converted.emplace();
    const u8 hint = (row.flags & kArgsToString) ? 1 : 0;
    Engine& engine = getSpace().getEngine();
    const u32 n = args.length();
    for (u32 i = 0; i < n; i++) {
        const Variant* v = args.get(i);
        // Every index is created, so the converted array keeps the caller's length, even where an
        // entry was null and its slot is left as created.
        Variant& slot = out.getOrCreate(i);
        Object* o = v ? objectOf(*v) : nullptr;
        if (!o) {
            if (v)
                slot = *v;
            continue;
        }
        o->getDefaultValue(slot, hint);
        // The first failing conversion stops the loop. Null tells argumentsFor's caller not to run
        // the handler.
        if (errorPending(engine))
            return nullptr;
    }
    return &out;
}

// The function's own name: the error classes call the Error row by theirs.
Variant& DispatcherFunction::nameForCall() {
    const DataPoolId id = nameId ? nameId : row.symbol;
    // The name's value is fetched again only when the id changes or nothing has been fetched yet
    // (callName still undefined). For example, an error class that reuses the Error row keeps its
    // own nameId, so the handler sees that class's name.
    if (id != callNameId || callName.getType() == Variant::kUndefined) {
        pool().getValue(id, callName);
        callNameId = id;
    }
    return callName;
}

void DispatcherFunction::runHandler(Variant& thisValue, const LxCore::BasicArray& args, u32 mode,
                                    Variant& result) {
    // A row without a handler leaves result as the caller passed it.
    if (!row.handler)
        return;
    Arguments record;
    record.dispatcher = row.owner;
    record.engine = &getSpace().getEngine();
    record.thisValue = &thisValue;
    record.name = &nameForCall();
    record.mode = mode;
    record.args = &args;
    record.result = &result;
    reachedThrough->call(record, row.handler);
}

void DispatcherFunction::call(Object* thisObject, const LxCore::BasicArray& args,
                              Variant& result) {
    if (plainCall) {
        // self keeps the function alive while its handler runs, in case the handler drops the last
        // other reference to it.
        const ObjectRef self(this);
        callPlain(thisObject, args, nullptr, 0, result);
        return;
    }
    result.clear();
    // The cheap validity byte is tried first; usable is reached only for an invalid function, and
    // it raises the error.
    if (isValidByte() || usable())
        callChecked(thisObject, args, result);
}

namespace {

bool anyObject(const Variant* values, u32 count) {
    bool objects = false;
    // Every value is scanned, with no early exit.
    for (u32 i = 0; i < count; i++)
        objects |= values[i].getType() == Variant::kScriptObject;
    return objects;
}

}  // namespace

void DispatcherFunction::callPlain(Object* thisObject, const LxCore::BasicArray& args, const Variant* values,
                                   u32 count, Variant& result) {
    result.clear();
    // As in call, an invalid function gets its error from usable and result stays cleared.
    if (!isValidByte() && !usable())
        return;
    // Only an object argument is converted: without one the arguments go as
    // they are.
    if ((row.flags & (kArgsToNumber | kArgsToString)) && (values ? anyObject(values, count) : hasObject(args)))
        callChecked(thisObject, args, result);
    else
        runPlain(thisObject, args, values, count, result);
}

// Nothing to check or convert: the handler gets this and the arguments as
// they come, through one record.
void DispatcherFunction::runPlain(Object* thisObject, const LxCore::BasicArray& args, const Variant* values,
                                  u32 count, Variant& result) {
    Arguments record;
    record.args = &args;
    record.result = &result;
    record.values = values;
    record.valueCount = count;
    record.mode = Arguments::kCall;
    // The dispatcher's lock is taken before the handler runs, and it is held until the result is
    // imported.
    DispatcherLock lock(reachedThrough);
    Variant thisValue;
    thisValue.setObject(thisObject);
    record.dispatcher = row.owner;
    record.engine = &getSpace().getEngine();
    record.thisValue = &thisValue;
    record.name = &nameForCall();
    reachedThrough->call(record, row.handler);
    importResult(result);
}

// A row that checks or converts its this, an object argument for a row
// that converts them, or a row without handler. Out of line: the plain
// call's native frame stays small.
void DispatcherFunction::callChecked(Object* thisObject, const LxCore::BasicArray& args,
                                                       Variant& result) {
    Engine& engine = getSpace().getEngine();
    ObjectRef self(this);
    DispatcherLock lock(reachedThrough);
    // This is reached also for rows without kCheckedCall flags, so the class check applies only to
    // kInstancesOnly rows. A missing this fails as a wrong class does.
    if ((row.flags & kInstancesOnly) &&
        (!thisObject || !reachedThrough->isClass(thisObject->getClassID()))) {
        String text;
        // For example "Date.getTime()": non-literal, so the text replaces "%1" in the error's
        // message, and line -1 means the running line.
        text.sprintf("%ls.%ls()", reachedThrough->getClass(0).chars(),
                     pool().getSymbol(nameId).chars());
        engine.setError(Err::kWrongClass, text, -1, false);
        return;
    }
    // Most calls take the arguments as they are: no array is made for them.
    std::optional<LxCore::Array> converted;
    const LxCore::BasicArray* use = argumentsFor(args, converted);
    if (!use)
        return;
    Variant thisValue(thisObject);
    if (thisObject && (row.flags & (kThisToNumber | kThisToString))) {
        const u8 hint = (row.flags & kThisToString) ? 1 : 0;
        // A handler that never reads its this keeps the object: only what
        // the conversion runs can be seen. Not under the general-paths
        // switch, where the method is called as ever.
        if ((row.flags & kThisUnread) && CacheFill::opens(static_cast<RealEngine&>(engine))) {
            thisObject->convertForEffects(hint);
            if (errorPending(engine))
                return;
        } else {
            Variant primitive;
            thisObject->getDefaultValue(primitive, hint);
            if (errorPending(engine))
                return;
            thisValue = primitive;
        }
    }
    runHandler(thisValue, *use, Arguments::kCall, result);
    importResult(result);
}

void DispatcherFunction::construct(Object* newObject, const LxCore::BasicArray& args,
                                   Variant& result) {
    // Only usable is checked here, not the validity byte first.
    if (!usable())
        return;
    ObjectRef self(this);
    DispatcherLock lock(reachedThrough);
    std::optional<LxCore::Array> converted;
    const LxCore::BasicArray* use = argumentsFor(args, converted);
    if (!use)
        return;
    Variant thisValue(newObject);
    Variant made;
    runHandler(thisValue, *use, Arguments::kConstruct, made);
    // A live object is imported before it is handed back. A script object is returned as itself,
    // and an unbound reference is adopted. For any other answer, result is left as it came.
    if (made.getType() == Variant::kLiveObject) {
        getSpace().importValue(made, true);
        result = made;
    } else if (Object* o = objectOf(made)) {
        result.setObject(o);
    } else if (isUnboundReference(made)) {
        adoptReference(made, result);
    }
}

// The handler answered a reference: the object it names receives the native
// data, or a new instance of its class is made for it. That instance is not
// constructed again: the handler made it already, and would only answer the
// same reference once more.
void DispatcherFunction::adoptReference(const Variant& reference, Variant& result) {
    // The native data is read before the reference is resolved, so that both branches can attach
    // it.
    LxCore::Root* native = reference.getNativeData();
    Object* named = getSpace().resolveObject(reference);
    if (!named) {
        // No object is named, so a new instance is made of the class given by the reference's
        // text, with this function as its constructor. The object id is then taken from the
        // reference. If no instance is made, the native data is not attached.
        getSpace().newInstance(result, pool().add(reference.toString().chars()), this);
        named = objectOf(result);
        if (!named)
            return;
        named->setObjectID(i32(reference.getID()));
    } else {
        result.setObject(named);
    }
    if (native)
        named->setNativeData(native);
}

// ---------------------------------------------------------------------------
// Live-object methods

LiveObjectFunction::LiveObjectFunction(ObjectSpace& s, DataPoolId classSymbol, DataPoolId name,
                                       i32 id)
    : Function(s, name), methodId(id) {
    // The class symbol is what call compares against the live object's class name.
    constructedClass = classSymbol;
}

LxCore::ServiceInfo* LiveObjectFunction::getServiceInfo() {
    // kSelf stands for the class itself, so it has no member to describe.
    return methodId == kSelf ? nullptr : describeLiveMember(getLiveObject(), methodId);
}

void LiveObjectFunction::call(Object* thisObject, const LxCore::BasicArray& args,
                              Variant& result) {
    result.clear();
    if (!usable())
        return;
    Engine& engine = getSpace().getEngine();
    ObjectRef self(this);
    // kSelf calls the function's own live object; any other method id calls the live object of
    // this.
    LxCore::LiveObject* live = methodId == kSelf ? getLiveObject()
                               : thisObject ? thisObject->getLiveObject() : nullptr;
    if (!live) {
        // A class object without a live object answers undefined and raises nothing; a method
        // called on a non-live this raises kNotSupported with the method's name.
        if (methodId != kSelf)
            engine.setError(Err::kNotSupported, pool().getSymbol(nameId), -1, false);
        return;
    }
    LxCore::Error error;
    i32 code = 0;
    {
        LiveHold hold(live);
        if (methodId == kToString) {
            String text;
            live->toString(text);
            result.setString(text);
        } else if (methodId == kValueOf) {
            live->valueOf(result);
            // A valueOf that gives nothing answers the live object itself.
            if (result.getType() == Variant::kUndefined)
                result.setLiveObject(*live, 0);
        } else if (pool().add(live->getClassName().chars()) == constructedClass) {
            code = live->call(methodId, toNativeArguments(args), result, &error);
            // Calling the class itself where it cannot be called, or where it answers undefined,
            // counts as success, with result as the call left it.
            if (methodId == kSelf && (code == Err::kNotAFunction || code == Err::kUndefined))
                code = 0;
        } else {
            code = Err::kWrongClass;
        }
    }
    // A record is built only when the live object filled none: a wrong class names
    // "Class.method()", and any other nonzero code names the method.
    if (error.isEmpty() && code == Err::kWrongClass) {
        String text;
        text.sprintf("%ls.%ls()", live->getClassName().chars(), pool().getSymbol(nameId).chars());
        error.push(Err::kWrongClass, text, nullptr, true);
    } else if (error.isEmpty() && code != 0) {
        error.push(code, pool().getSymbol(nameId), nullptr, true);
    }
    // The result is imported only on success; otherwise the error is recorded on the engine.
    if (error.isEmpty())
        getSpace().importValue(result, true);
    else
        engine.setError(error);
}

// A clone of the class's own live object, or a new instance of the class
// named like the function, initialised with the arguments.
void LiveObjectFunction::construct(Object* newObject, const LxCore::BasicArray& args,
                                   Variant& result) {
    if (!usable())
        return;
    Engine& engine = getSpace().getEngine();
    ObjectRef self(this);
    LxCore::LiveObject* made = nullptr;
    LxCore::Error error;
    // Cloning the function's own live object is tried first. A failed clone falls through to a
    // fresh instance made by the function's name.
    if (LxCore::LiveObject* own = getLiveObject()) {
        LiveHold hold(own);
        if (own->clone(made, true) != 0)
            made = nullptr;
    }
    if (!made) {
        const String name = pool().getSymbol(nameId);
        const i32 status = LxCore::LiveObject::createInstance(made, name, 0x10000);
        if (status != 0 || !made) {
            // A zero status that still gives no object is reported as 22.
            error.push(status ? status : 22, name, nullptr, true);
            engine.setError(error);
            return;
        }
    }
    i32 status;
    {
        LiveHold hold(made);
        // The hold keeps made alive while initialize runs.
        status = made->initialize(toNativeArguments(args), &error);
    }
    // A failed initialize that filled no record gets one naming the function. The object is still
    // attached below before the error is recorded.
    if (status != 0 && error.isEmpty())
        error.push(status, pool().getSymbol(nameId), nullptr, true);
    // Without newObject, made is not attached and result is left as it came.
    if (newObject) {
        newObject->setLiveObject(made);
        result.setObject(newObject);
    }
    // made is released on every path past its creation, whether it was attached or not.
    made->release();
    if (!error.isEmpty())
        engine.setError(error);
}

}  // namespace LxScript
