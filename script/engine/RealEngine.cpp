// Engine state: construction, lazy set-up with the registration of the
// native classes, cloning, API objects, the stack budget and teardown; and
// the value services the object model calls.
#include "script/engine/RealEngine.h"

#include <cstdlib>
#include <exception>
#include <new>

#include "base/platform/EnvironmentLock.h"
#include "core/Broadcaster.h"
#include "core/ErrorCodes.h"
#include "core/ThreadData.h"
#include "core/platform/NativeText.h"
#include "script/engine/LiveHold.h"
#include "script/engine/Property.h"
#include "script/engine/TVContext.h"
#include "script/frontend/ParserAPI.h"

namespace LxScript {

using LxCore::String;
namespace Err = LxCore::Err;

namespace {


// A class object's global property: read-only, hidden from for-in, kept.
constexpr u32 kConstructorAttributes = kNativeBacked | kMethod | kReadOnly | kDontEnum | kDontDelete;
// Same attributes as a constructor's global property, minus kMethod: used when registerClass makes
// the class object as a plain instance rather than a function.
constexpr u32 kClassObjectAttributes = kNativeBacked | kReadOnly | kDontEnum | kDontDelete;

DataPool& pool() { return DataPool::get(); }

// True for a class symbol that Sym counts as built in, or for a class named exactly File, Folder
// or Socket, compared as text. When true, registerClass adds kBuiltIn to the global property and
// to every row it copies onto the class object.
bool isBuiltInName(DataPoolId classSymbol) {
    if (Sym::isBuiltInClass(classSymbol))
        return true;
    const String name = pool().getSymbol(classSymbol);
    return name.compare("File") == 0 || name.compare("Folder") == 0 || name.compare("Socket") == 0;
}

// Ends a reference the engine counted, leaving the pointer null.
template <class T>
void dropCounted(T*& held) {
    // The pointer is cleared before dropRef runs, so nothing reached during the drop can see the
    // ending reference through it.
    if (T* o = held) {
        held = nullptr;
        o->dropRef();
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The object space's services

EngineObjects::EngineObjects(RealEngine& engine) : ObjectSpace(engine), real(engine) {}

// Each service of the object space forwards to the RealEngine it was built with, held as real.
u32 EngineObjects::getEffectiveDebugFlags() const { return real.effectiveDebugFlags; }

void EngineObjects::importValue(Variant& value, bool import) { real.importValue(value, import); }

void EngineObjects::watchpointHit(Property& slot) { real.watchpointHit(slot); }

// The space counts as idle exactly when no script is running in the engine.
bool EngineObjects::isIdle() const { return !real.isRunning(); }

Object* EngineObjects::resolveObject(const Variant& value) { return real.resolveObject(value); }

// A due collection is not run here; it is only signalled to the engine through forceAttention.
void EngineObjects::collectionDue() { real.forceAttention(); }

void EngineObjects::suspectsFilled() { real.suspectsFilled(); }

void EngineObjects::newInstance(Variant& result, DataPoolId classId, Object* constructor) {
    real.newInstance(result, classId, constructor);
}

// ---------------------------------------------------------------------------
// Life

RealEngine::RealEngine() : objects(*this) {
    // JSINCLUDE, when set, replaces includePath after conversion from the platform's native text.
    // When it is absent, includePath keeps its default.
    std::string path;
    if (LxBase::readEnvironment("JSINCLUDE", path))
        includePath = LxCore::fromNative(path.data(), path.size());
    // The $ object's dispatcher is registered here once the $ class exists.
}

RealEngine::~RealEngine() {
    // The shutdown broadcast goes out first, while everything is still in place; both destroying
    // flags are raised before anything is released.
    broadcast(LxCore::fourCharCode("enSh"));
    destroying = 1;
    objects.destroying = 1;
    // The thread's record stops naming this engine, so code on this thread no longer finds it.
    if (LxCore::ThreadData* record = LxCore::ThreadData::find())
        if (record->engine == this)
            record->engine = nullptr;
    tasks.releaseAll();
    tasks.setCount(0);
    // A running engine gets kExecutionHalted. The error is cleared again below, once tasks and
    // records are gone.
    if (isRunning())
        setError(Err::kExecutionHalted);
    records.releaseAll();
    records.setCount(0);
    clearError();
    pendingCode = 0;
    clearDebugState();
    releaseAPIs();
    // These point at script objects that destroyAll frees, so they are nulled first.
    objectConstructor = regExpConstructor = nullptr;
    if (globalLiveObject) {
        globalLiveObject->release();
        globalLiveObject = nullptr;
    }
    // The global live object is released before the objects that wrap it are destroyed.
    objects.destroyAll();
    delete xmlSettings;
    xmlSettings = nullptr;
    if (regExpGlobals)
        regExpGlobals->dispose();
    regExpGlobals = nullptr;
}

void RealEngine::releaseAPIs() {
    // Deletes each API object that getAPI cached.
    apis.forEach(
        [](i64, void** value, void*) {
            delete static_cast<API*>(*value);
            return false;
        },
        nullptr);
}

// Engine::clone makes the copy. If it fails, its status is returned and out is not touched. A
// RealEngine copy shares the include path, the flag byte, both default dispatchers, the class
// table's dispatcher for each class, the stack budget and the debugger; its debug level starts at
// 0. Whatever the copy is, 0 is returned, and the copy is deleted when out is null.
i32 RealEngine::clone(Engine** out) const {
    Engine* made = nullptr;
    const i32 status = Engine::clone(&made);
    if (status != 0)
        return status;
    if (auto* copy = dynamic_cast<RealEngine*>(made)) {
        copy->includePath = includePath;
        copy->flagByte = flagByte;
        copy->objects.setDefaultDispatcher(0, objects.getDefaultDispatcher(0));
        copy->objects.setDefaultDispatcher(1, objects.getDefaultDispatcher(1));
        for (i32 i = 0; i < objects.getClassTableSize(); i++) {
            const DataPoolId cls = objects.getClassTableEntry(i);
            copy->objects.setDispatcher(cls, objects.getDispatcherByID(cls));
        }
        copy->stackBudget = stackBudget;
        copy->setDebugger(debugger);
        copy->setDebugLevel(0);
        if (globalLiveObject) {
            // The hold keeps the global live object alive while it is cloned. If the clone fails,
            // the copy has no global live object, and buildGlobalState makes one when the copy
            // first builds.
            LiveHold hold(globalLiveObject);
            LxCore::LiveObject* twin = nullptr;
            if (globalLiveObject->clone(twin, true) == 0)
                copy->globalLiveObject = twin;
        }
    }
    if (out)
        *out = made;
    else
        delete made;
    return 0;
}

// ---------------------------------------------------------------------------
// Stack budget

void RealEngine::setStackBudget(i32 bytes) { stackBudget = std::max(bytes, kMinStackBudget); }

// TVContext places its stack bottom from stackBudget. setStackBudget never lets that budget fall
// below kMinStackBudget.
void RealEngine::setStackLimit() { TVContext::get().setStackBottom(stackBudget); }

// ---------------------------------------------------------------------------
// Dispatchers

void RealEngine::registerDispatcher(Dispatcher* dispatcher, bool isDefault) {
    // A null dispatcher is ignored.
    if (!dispatcher)
        return;
    try {
        DispatcherLock lock(dispatcher);
        // The dispatcher keeps each class's symbol beside its name.
        for (i32 i = 0; i < dispatcher->getClassCount(); i++)
            objects.setDispatcher(dispatcher->getClassID(i), dispatcher);
        // The first default dispatcher fills slot 0 and every later one goes to slot 1.
        // buildGlobalState takes the global object's class from slot 1 when it is set.
        if (isDefault) {
            if (!objects.getDefaultDispatcher(0))
                objects.setDefaultDispatcher(0, dispatcher);
            else
                objects.setDefaultDispatcher(1, dispatcher);
        }
    } catch (const std::bad_alloc&) {
        // An allocation failure becomes the engine's error instead of leaving this call.
        mapException();
    }
}

Dispatcher* RealEngine::getDispatcher(const String& className) {
    // An empty name answers default dispatcher 0. Any other name is interned into the pool and
    // looked up by its symbol.
    if (className.isEmpty())
        return objects.getDefaultDispatcher(0);
    return objects.getDispatcherByID(pool().add(className.chars()));
}

Dispatcher* RealEngine::getDispatcherByID(i32 classSymbol) {
    return objects.getDispatcherByID(classSymbol);
}

// The debugger and live-object interfaces come with their classes.
API* RealEngine::createAPI(i32 code) {
    // Only the parser and hilite codes make an object; any other code answers null, and getAPI
    // then caches nothing.
    if (code == API::kParser)
        return new ParserAPI(*this, *this);
    if (code == API::kHilite)
        return new HiliteAPI(*this, *this);
    return nullptr;
}

API* RealEngine::getAPI(i32 code) {
    // The front end's interfaces need only what a compile needs.
    if (code == API::kParser || code == API::kHilite)
        prepareToCompile();
    else
        ensureInitialized();
    // One API object per code: later calls answer the cached one.
    if (auto* cached = static_cast<API*>(apis.get(code)))
        return cached;
    // An allocation failure while creating the API is recorded as the engine's error, and null is
    // answered.
    try {
        API* made = createAPI(code);
        if (made)
            apis.put(code, made);
        return made;
    } catch (const std::bad_alloc&) {
        mapException();
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Lazy set-up

void RealEngine::initialize() {
    // Resetting under running frames would free the objects they unwind through.
    if (isRunning()) {
        // The refusal names "reset" and leaves all state as it is.
        setError(Err::kBadArgument, String("reset"), -1, false);
        return;
    }
    // A pending deferred build is dropped: the teardown and the full build both happen now.
    globalPending = false;
    tearDownGlobalState();
    buildPendingGlobalState();
}

void RealEngine::prepareToCompile() {
    // Nothing happens when the engine is initialised or a deferred build is already pending.
    if (isInitialized() || globalPending)
        return;
    if (!deferGlobal) {
        initialize();
        return;
    }
    // With deferGlobal set, the old global state goes now, but the new one is built only at the
    // next ensureInitialized.
    tearDownGlobalState();
    globalPending = true;
}

// What the reset left since is kept: the build comes where an initialised
// engine would already have it.
void RealEngine::ensureInitialized() {
    if (isInitialized())
        return;
    // A pending build is done without a second teardown, so anything left since prepareToCompile
    // survives.
    if (globalPending) {
        globalPending = false;
        buildPendingGlobalState();
        return;
    }
    initialize();
}

void RealEngine::buildPendingGlobalState() {
    // Any exception is recorded through mapException. tearDownGlobalState clears the error, so the
    // error is saved and restored around the teardown; otherwise the caller would see no failure.
    try {
        buildGlobalState();
        return;
    } catch (...) {
        mapException();
    }
    // The next entry tries again from nothing.
    LxCore::Error kept = getError();
    tearDownGlobalState();
    restoreError(kept);
}

void RealEngine::tearDownGlobalState() {
    // Tasks and records are released before destroyAll, so none of them outlives the objects it
    // refers to.
    tasks.releaseAll();
    tasks.setCount(0);
    clearError();
    setDebugLevel(0);
    setProfilingLevel(0);
    setDebugFlags(0);
    clearDebugState();
    records.releaseAll();
    records.setCount(0);
    objects.clearReferences();
    objectConstructor = regExpConstructor = nullptr;
    // The global live object is reset rather than released. buildGlobalState makes a new one only
    // when none exists, so the same one is reused.
    if (globalLiveObject) {
        LiveHold hold(globalLiveObject);
        globalLiveObject->reset();
    }
    objects.destroyAll();
    delete xmlSettings;
    xmlSettings = nullptr;
    valueConversionObject = nullptr;
    currentFrame = nullptr;
    objects.objectCountAtCollection = 0;
    baselineStepped = false;
    // The collection counters start again from kCollectionThreshold, as for a fresh engine.
    collectionAllowance = kCollectionThreshold;
    renewCollectMark();
    deadline = pauseStart = pauseNesting = 0;
    tryDepth = 0;
    accessNesting = 0;
    pendingCode = 0;
    resetByte = stoppedInDebugger = debuggerEntered = 0;
}

void RealEngine::buildGlobalState() {
    // The global object's class comes from default dispatcher 1, else 0. With neither, a text
    // error is set and nothing is thrown, so the caller's teardown is not run.
    Dispatcher* global = objects.getDefaultDispatcher(1);
    if (!global)
        global = objects.getDefaultDispatcher(0);
    if (!global) {
        setError(Err::kText, String("Engine not initialized"), -1, false);
        return;
    }
    Object* made = newWorkspace();
    // A failed workspace becomes bad_alloc, which buildPendingGlobalState maps and then answers by
    // tearing down.
    if (!made)
        throw std::bad_alloc();
    objects.globalObject = made;       // the factory's reference
    Object::noteKeptChange();          // answers kept from the last one go
    {
        DispatcherLock lock(global);
        made->setClassID(global->getClassID(0));
        made->setObjectID(kGlobalObjectId);
    }
    // Object and Function first: every later class object needs their prototypes.
    for (DataPoolId first : {Sym::kObject, Sym::kFunction})
        if (Dispatcher* d = objects.getDispatcherByID(first))
            registerClass(*d, first);
    // The class table can map several classes to one dispatcher. Each dispatcher is gathered once,
    // in table order: three entries naming the same dispatcher give one pass over its class list.
    std::vector<Dispatcher*> distinct;
    for (i32 i = 0; i < objects.getClassTableSize(); i++) {
        Dispatcher* d = objects.getDispatcherByID(objects.getClassTableEntry(i));
        if (std::find(distinct.begin(), distinct.end(), d) == distinct.end())
            distinct.push_back(d);
    }
    for (Dispatcher* d : distinct) {
        DispatcherLock lock(d);
        for (i32 i = 0; i < d->getClassCount(); i++) {
            const DataPoolId cls = d->getClassID(i);
            // Object and Function were registered above. A class listed by two dispatchers keeps
            // the first registration, because registerClass returns when the global property is
            // present.
            if (cls != Sym::kObject && cls != Sym::kFunction)
                registerClass(*d, cls);
        }
    }
    // The global object's prototype is set only now, because registerClass fills objectPrototype
    // while it handles Object.
    made->setPrototype(objects.objectPrototype);
    if (!globalLiveObject) {
        LxCore::LiveObject* live = nullptr;
        // When createInstance fails or hands back null, a plain LiveObject named "global" is made
        // instead.
        if (LxCore::LiveObject::createInstance(live, String("global"), 0x10000) != 0 || !live)
            live = new LxCore::LiveObject("global", true);
        globalLiveObject = live;
    }
    made->setLiveObject(globalLiveObject);
    setUpGlobal(*globalLiveObject);
}

LxCore::LiveObject* RealEngine::getGlobalLiveObject() {
    // The engine is initialised first, so the live object answered is the one the global object
    // uses.
    ensureInitialized();
    return globalLiveObject;
}

void RealEngine::setGlobalLiveObject(LxCore::LiveObject* live) {
    // Passing the current object is a no-op, and it does not even initialise the engine.
    if (live == globalLiveObject)
        return;
    // Initialisation comes before the swap, so a build it triggers uses the old object. The new
    // object is counted before the old one is released.
    ensureInitialized();
    if (live)
        live->addRef();
    if (globalLiveObject)
        globalLiveObject->release();
    globalLiveObject = live;
    // A null object, or a global object that is missing after a failed build, only replaces the
    // pointer.
    if (!live || !objects.globalObject)
        return;
    setUpGlobal(*live);
    objects.globalObject->setLiveObject(live);
}

void RealEngine::registerClass(Dispatcher& d, DataPoolId cls) {
    // The class object is chosen by the class's constructor row. A method row with a handler gives
    // a DispatcherFunction. A method row without a handler, or no row while the first row is
    // static, gives a plain instance carrying every row. No row on a dispatcher that is not a
    // default gives a bare Function. Any other case registers nothing.
    Object* global = getGlobalObject();
    if (Property* there = global->findOwnProperty(cls, kFindOwn))
        if (!there->isRemoved())
            return;     // another dispatcher registered the class first
    LxCore::TSimpleArray<const PropInfo> rows;
    d.getProperties(cls, 0, rows);
    // Only the first row is checked for being static.
    const bool firstStatic = rows.getCount() > 0 && rows.get(0)->isStatic();
    const PropInfo* constructorRow = d.findProperty(cls, cls, nullptr, true, false);
    const u32 builtIn = isBuiltInName(cls) ? u32(kBuiltIn) : 0u;

    ObjectRef classObject;
    u32 attributes;
    bool allRows = false;
    if (constructorRow && constructorRow->isMethod() && constructorRow->handler) {
        ObjectRef f = ObjectRef::adopt(new DispatcherFunction(objects, &d, *constructorRow, cls));
        Function* function = f->asFunction();
        function->findProperty(Sym::kPrototype, kFindOwn);
        Object* proto = function->getPrototypeObject();
        if (!proto)
            proto = objects.objectPrototype;
        if (proto) {
            LxCore::Array none;
            Variant ignored;
            // The class's prototype is run through the constructor once, with no arguments; the
            // result is ignored.
            f->construct(proto, none, ignored);
        }
        if (cls == Sym::kObject) {
            objectConstructor = function;
            objects.objectPrototype = proto;
            // The space holds its own reference to each prototype it records.
            if (proto)
                proto->addRef();
        } else if (cls == Sym::kFunction) {
            objects.functionPrototype = proto;
            if (proto) {
                proto->addRef();
                // The Function prototype becomes the prototype of both the Function and the Object
                // constructors, since Object is registered first.
                f->setPrototype(proto);
                if (objectConstructor)
                    objectConstructor->setPrototype(proto);
            }
        } else if (cls == Sym::kRegExp) {
            regExpConstructor = function;
        } else if (cls == Sym::kError) {
            objects.errorPrototype = proto;
            if (proto)
                proto->addRef();
        }
        classObject = f;
        attributes = kConstructorAttributes;
    } else if ((constructorRow && constructorRow->isMethod()) || (!constructorRow && firstStatic)) {
        Variant made;
        newObject(made, cls, nullptr, nullptr);
        classObject = ObjectRef(objectOf(made));
        if (!classObject)
            return;
        // A class object made as an instance is marked with kPrototypeId, and it carries the
        // instance rows as well as the static ones.
        classObject->setObjectID(kPrototypeId);
        attributes = kClassObjectAttributes;
        allRows = true;
    } else if (!constructorRow) {
        if (objects.isDefaultDispatcher(&d))
            return;
        classObject = ObjectRef::adopt(new Function(objects, cls));
        attributes = kConstructorAttributes;
    } else {
        return;     // a constructor row that is not a constructor
    }
    for (i32 i = 0; i < rows.getCount(); i++) {
        const PropInfo* row = rows.get(i);
        // The constructor row itself is never copied. Unless allRows is set, only static rows are
        // copied onto the class object.
        if (row->symbol == cls || (!allRows && !row->isStatic()))
            continue;
        if (Property* p = classObject->createDispatcherProperty(&d, *row, row->symbol))
            p->addAttributes(builtIn);
    }
    // The global property is created after the rows are copied.
    global->createProperty(cls, Variant(classObject.get()), attributes | builtIn);
}

// ---------------------------------------------------------------------------
// Invalidation

void RealEngine::invalidateClass(const String& name) {
    // Nothing is done before initialisation or for an empty name.
    if (!isInitialized() || name.isEmpty())
        return;
    const DataPoolId cls = pool().add(name.chars());
    Object* global = getGlobalObject();
    // The global object's own class is never removed.
    if (global->getClassID() == cls)
        return;
    global->removeProperty(cls, true);
    objects.invalidateClassObjects(cls);
}

// ---------------------------------------------------------------------------
// Value services

Object* RealEngine::getPrototypeOf(Object* constructor) {
    Object* proto = nullptr;
    if (Function* f = constructor ? constructor->asFunction() : nullptr)
        proto = f->getPrototypeObject();
    // Object.prototype is the fallback for a null constructor, a non-function, or a function
    // without a prototype object.
    return proto ? proto : objects.objectPrototype;
}

void RealEngine::newInstance(Variant& result, i32 cls, Object* constructor) {
    // An Array keeps its elements in the dense store.
    ObjectRef made = ObjectRef::adopt(Object::make(objects, cls));
    // No constructor code runs here, and the prototype is set only when a constructor is given.
    result.setObject(made.get());
    if (constructor)
        made->setPrototype(getPrototypeOf(constructor));
}

void RealEngine::newObject(Variant& result, i32 cls, const LxCore::BasicArray* args,
                           Object* constructor) {
    // An Array keeps its elements in the dense store.
    ObjectRef made = ObjectRef::adopt(Object::make(objects, cls));
    result.setObject(made.get());
    // An Object made with neither arguments nor constructor is answered as made, without a
    // prototype set or a constructor run.
    if (cls == Sym::kObject && !constructor && !args)
        return;
    ObjectRef ctor(constructor);
    // Without a constructor, the one used is the global property named by the class. If that is
    // not an object, the bare instance is the answer.
    if (!ctor) {
        Object* global = getGlobalObject();
        Variant value;
        if (global)
            global->get(cls, value, 0);
        ctor = ObjectRef(objectOf(value));
        if (!ctor)
            return;
    }
    made->setPrototype(getPrototypeOf(ctor.get()));
    LxCore::Array none;
    Variant constructed;
    ctor->construct(made.get(), args ? *args : none, constructed);
    // A constructor that returns a different object replaces the result. Any other return value
    // leaves the new instance as the answer.
    if (Object* other = objectOf(constructed))
        if (other != made.get())
            result.setObject(other);
}

}  // namespace LxScript
