// Frames, the body runner and the run-time operations of the operation tree.
#include "script/engine/Runner.h"

#include <new>
#include <stdexcept>

#include "core/ErrorCodes.h"
#include "core/FileSpec.h"
#include "script/engine/Property.h"
#include "script/engine/RealEngine.h"
#include "script/engine/RunnerFrame.h"
#include "script/engine/Script.h"
#include "script/engine/SlotStack.h"
#include "script/engine/TVContext.h"
#include "script/engine/Workspace.h"
#include "script/engine/ops/Literals.h"
#include "script/frontend/Node.h"

namespace LxScript {

using LxCore::String;
namespace Err = LxCore::Err;

namespace {

// Tested against the space's effective debug flags in assignReference: a write to a read-only
// property raises an error only while this bit is set, and is dropped silently otherwise.
constexpr u32 kStrictFlag = 0x100;
constexpr u32 kScriptLevelFlag = 0x10000;     // of ScopeInfo::flags
// A bit of ScopeInfo::flags, like kScriptLevelFlag; isCompiled reports it, and a frame without
// scope info counts as not compiled.
constexpr u32 kCompiledFlag = 0x40000;
// Passed to both argument-text builders in getFrameText, so a call that made a workspace and one
// that did not describe their arguments the same way.
constexpr u32 kArgumentTextLength = 20;

DataPool& pool() { return DataPool::get(); }

}  // namespace

// ---------------------------------------------------------------------------
// References

void Reference::setObject(Object* holder) {
    // The new holder is counted before the old one is dropped, so setting the object a reference
    // already holds never lets its count reach zero in between.
    if (holder)
        holder->addRef();
    Object* old = object;
    object = holder;
    if (old)
        old->dropRef();
}

void Reference::release() {
    // The fields are emptied before dropRef runs, so the reference never points at an object it no
    // longer counts, even when this drop ends that object.
    property = nullptr;
    if (Object* old = object) {
        object = nullptr;
        old->dropRef();
    }
}

// ---------------------------------------------------------------------------
// Frames

RuntimeEnv::RuntimeEnv(RealEngine& engine, jsFunction* function, Workspace* scope, Object* thisObject)
    : RuntimeEnv(engine, function, scope, thisObject, Inline{}) {
    // Unwatched, no frame has step flags and the debug level is 0.
    if (engine.watchesFrames())
        takeStopRequest(engine);
}

void RuntimeEnv::popAtEnd() { pop(); }

void RuntimeEnv::setLine(DataPoolId file, i32 statementLine) {
    // A negative line leaves fileId and line at the last statement reached.
    if (statementLine < 0)
        return;
    fileId = file;
    line = statementLine;
    // With the debug level at 0 the stop request stays in stepFlags, to be taken at a line reached
    // once debugging is on.
    if (engine->getDebugLevel() == 0)
        return;
    const bool stopRequested = (stepFlags & kStopRequest) != 0;
    // The request is cleared before reachLine, so one request stops at one line only; reachLine is
    // told whether one was pending.
    stepFlags = u16(stepFlags & ~kStopRequest);
    engine->reachLine(*this, file, statementLine, stopRequested);
}

void RuntimeEnv::setError(i32 code, const String* text) {
    if (text)
        engine->setError(code, *text, -1, false);
    else
        engine->setError(code);
}

void RuntimeEnv::clearError() {
    // Only a marker set by an error raised in this frame is reset; the engine's error is cleared
    // either way.
    if (errorMarker == u32(Sym::kError))
        errorMarker = 0;
    engine->clearError();
}

bool RuntimeEnv::isCompiled() const {
    ScopeInfo* info = getScopeInfo();
    return info && (info->flags & kCompiledFlag);
}

i32 RuntimeEnv::depth() const {
    i32 n = 0;
    // The frame itself is counted, so a frame with no previous frame has depth 1.
    for (const RuntimeEnv* frame = this; frame; frame = frame->previous)
        n++;
    return n;
}

String& RuntimeEnv::getFrameText(String& out) {
    out.clear();
    return out;
}

u32 RuntimeEnv::getFunctionInfo(String& name, LxCore::Array& values) {
    name.clear();
    return 0;
}

// ---------------------------------------------------------------------------
// The runner

jsRunner::jsRunner(jsFunction& function, Workspace& scope, Object* thisObject)
    : RuntimeEnv(function.getRealEngine(), &function, &scope, thisObject, Inline{}), body(function.getBody()) {
    ScopeInfo* info = function.getScopeInfo();
    // Code without scope info runs as script level, like code whose scope info carries the flag.
    scriptLevel = !info || (info->flags & kScriptLevelFlag);
    // The last step of construction: takes the stack limit and links the frame.
    takeStackLimit(engine->watchesFrames());
}

Workspace* jsRunner::makeScope() {
    // Script-level frames keep the scope they were given, and a frame without a function gets
    // none; getScope returns null then.
    if (scriptLevel || !function)
        return nullptr;
    // The workspace is built over the frame's own slot block, and madeScope marks it for
    // leaveScope to leave and let go.
    scope = new Workspace(*function, slots, slotCount, argumentCount);
    madeScope = true;
    return scope;
}

Variant* jsRunner::specialSlot(i32 index) {
    Workspace* workspace = getScope();
    // getScope makes the workspace when it is missing, so reading the callee or arguments slot
    // makes a call's activation object.
    return workspace ? workspace->getSlot(index) : nullptr;
}

// Workspace::resolveLocal's answer without the slot: the names every
// activation has first, then the body's scope (the function's own), whose
// memo answers a free name read again without a hash lookup.
bool jsRunner::declaresName(DataPoolId symbol) const {
    // The 0 test keeps a symbol of 0 from matching a function whose name id is 0.
    if (symbol == kNameArguments || symbol == Sym::kCallee || (symbol != 0 && symbol == function->getNameID()))
        return true;
    const ScopeInfo* info = body ? body->getScopeInfo() : nullptr;
    // A non-zero answer from the body's scope means the name is declared in the function itself.
    return info && info->lookupRunning(symbol) != 0;
}

bool jsRunner::resolveForRead(DataPoolId symbol, Reference& reference, u32 flags) {
    // Once a workspace exists, or the name belongs to the activation, the workspace answers;
    // otherwise the lookup below runs without making one.
    if (scope || scriptLevel || declaresName(symbol))
        return getScope()->resolveForRead(symbol, reference, flags);
    // Only the callable and own bits reach the closure and global lookups.
    flags &= kFindCallable | kFindOwn;
    reference.symbol = symbol;
    reference.property = nullptr;
    Property* found = nullptr;
    Object* holder = Workspace::findInClosure(function, symbol, found, flags);
    Object* global = engine->getGlobal();
    if (!holder && global && (found = global->findProperty(symbol, flags)) != nullptr)
        holder = global;
    // A name found nowhere leaves the global object as holder with a null property, returning
    // false: assignReference then puts the name on the global object.
    reference.setObject(holder ? holder : global);
    reference.property = found;
    return holder != nullptr;
}

bool jsRunner::readOwnName(DataPoolId symbol, Variant& out) {
    // Only a call without a workspace whose function is named by symbol is answered here; the
    // caller resolves every other case.
    if (scope || scriptLevel || symbol == 0 || symbol != function->getNameID())
        return false;
    i32 index;
    // A local, such as a parameter or variable with the function's own name, shadows it, so the
    // slot is read instead.
    if (Workspace::resolveLocal(function->getScopeInfo(), symbol, index))
        return false;
    out.setObject(function);
    return true;
}

ScopeInfo* jsRunner::getScopeInfo() const { return function ? function->getScopeInfo() : nullptr; }

Status jsRunner::stackOverrun() {
    // status() reads pendingCode, which the engine copies into the running frame when its error
    // changes.
    engine->setError(Err::kStackOverrun);
    return status();
}

// Out of line: only a watched frame's end comes here.
void jsRunner::leaveWatched() {
    // A profiler record is taken only while frames are watched.
    if (profiler && engine->currentFrame == this)
        engine->profileLeave(*this);
    // The workspace is left before the pop, while this frame is still the current one.
    leaveScope();
    pop();
}

void jsRunner::runWatchedFrame(jsFunction& function, Variant* slots, u32 slotCount, u32 argumentCount,
                               Object* thisObject, uintptr_t callerStackLimit, Variant& result) {
    runWatchedFrameHere(function, slots, slotCount, argumentCount, thisObject, callerStackLimit, result);
}

void jsRunner::runScriptLevel(jsFunction& function, Workspace& scope, Object* thisObject, Variant& result) {
    // The frame lives on this native stack frame: constructed it is pushed, and it is popped when
    // this function returns.
    jsRunner frame(function, scope, thisObject);
    // stackChecked is false: runBody makes the stack check itself.
    frame.runBody(result, frame.scriptLevel, false);
}

void jsRunner::runCall(jsFunction& function, const LxCore::BasicArray& args, Object* thisObject,
                       Variant& result) {
    RealEngine& engine = function.getRealEngine();
    // Makes a limit of kDirectCallStack bytes when the thread has none, and gives it up at the end
    // of the call.
    const StackLimitScope limit(TVContext::get(), kDirectCallStack);
    // The function and this are held for the whole call, as runFrame requires of its caller.
    const ObjectRef self(&function);
    const ObjectRef heldThis(thisObject);
    const u32 argumentCount = args.length();
    const u32 first = function.localCount();
    // Arguments follow the locals: a function with 2 locals called with 3 arguments gets them in
    // slots 2, 3 and 4.
    SlotArray slots(engine.getSlotStack(), function.slotCountFor(argumentCount));
    for (u32 i = 0; i < argumentCount; i++)
        if (const Variant* value = args.get(i))
            slots.data()[first + i] = *value;
    // A caller stack limit of 0 makes the frame take the thread's limit, the one set above.
    runFrameEitherWay(function, slots.data(), slots.length(), argumentCount, thisObject, 0, result);
}

// "[file]" for a script's top level; name(arguments) for a function. Runs
// no script.
String& jsRunner::getFrameText(String& out) {
    out.clear();
    if (scriptLevel) {
        // A script-level frame with no file yet gives an empty text.
        if (fileId == 0)
            return out;
        String name;
        LxCore::FileSpec(pool().getSymbol(fileId), true).getName(name);
        out.sprintf("[%ls]", name.chars());
        return out;
    }
    // An unnamed function is shown by its class name.
    out += pool().getSymbol(function->getNameID() ? function->getNameID() : function->getClassID());
    out += '(';
    LxCore::Array texts;
    // Argument texts come from the workspace when one was made, else straight from the block after
    // the locals.
    if (scope)
        scope->getArgumentTexts(texts, kArgumentTextLength);
    else
        Workspace::argumentTexts(slots + Workspace::localCountOf(getScopeInfo()), argumentCount, texts,
                                 kArgumentTextLength);
    for (u32 i = 0; i < texts.length(); i++) {
        // Arguments are joined by commas without spaces.
        if (i)
            out += ',';
        out += texts[i].toString();
    }
    out += ')';
    return out;
}

u32 jsRunner::getFunctionInfo(String& name, LxCore::Array& values) {
    name = pool().getSymbol(function->getNameID() ? function->getNameID() : function->getClassID());
    ScopeInfo* info = getScopeInfo();
    // Script-level frames leave values untouched, returning only the declared count.
    if (!scriptLevel) {
        const u32 first = Workspace::localCountOf(info);
        for (u32 i = 0; i < argumentCount; i++) {
            const Variant* value = slot(i32(first + i));
            // slot reads the block first and the workspace for other indexes; a missing slot gives
            // an empty Variant.
            values.getOrCreate(i) = value ? *value : Variant();
        }
    }
    // The declared parameter count, which can differ from the argumentCount entries written to
    // values.
    return info ? u32(info->parameters) : 0;
}

// ---------------------------------------------------------------------------
// Run-time operations

namespace {

bool isNullish(u32 type) { return type == Variant::kUndefined || type == Variant::kNull; }

// Callers guarantee both values have the same type; objects compare by identity, and a null object
// pointer equals nothing.
bool sameTypeEquals(const Variant& a, const Variant& b) {
    switch (a.getType()) {
        case Variant::kUndefined:
        case Variant::kNull:
            return true;
        case Variant::kBoolean:
        case Variant::kNumber:
        case Variant::kString:
            return a == b;
        case Variant::kScriptObject:
            return objectOf(a) && objectOf(a) == objectOf(b);
        default:
            return false;
    }
}

// The default value of an object compared with a primitive: the string
// hint for a Date.
bool defaultValueOf(Object& object, Variant& out) {
    // Hint 1 for a Date, 0 for every other class.
    if (!object.getDefaultValue(out, object.getClassID() == Sym::kDate ? 1 : 0))
        return false;
    // A default value that is still an object raises kNoValue with the class name, and the
    // comparison answers false.
    if (objectOf(out)) {
        String name;
        object.getClassName(name);
        object.getSpace().getEngine().setError(Err::kNoValue, name, -1, false);
        return false;
    }
    return true;
}

}  // namespace

// Each round either decides or makes one side more primitive, so the
// comparison ends; a default value that stays an object decides "unequal".
bool looseEquals(const Variant& left, const Variant& right) {
    // Same types are decided at once, without copying either value.
    if (left.getType() == right.getType())
        return sameTypeEquals(left, right);
    Variant a(left);
    Variant b(right);
    // Example: true == "1": the boolean becomes 1, then the string becomes 1, then number against
    // number gives true.
    for (;;) {
        const u32 ta = a.getType();
        const u32 tb = b.getType();
        if (ta == tb)
            return sameTypeEquals(a, b);
        if (isNullish(ta) || isNullish(tb))
            return isNullish(ta) && isNullish(tb);
        if (ta == Variant::kBoolean) {
            a.setNumber(a.toNumber());
        } else if (tb == Variant::kBoolean) {
            b.setNumber(b.toNumber());
        } else if (ta == Variant::kNumber && tb == Variant::kString) {
            b.setNumber(b.toNumber());
        } else if (ta == Variant::kString && tb == Variant::kNumber) {
            a.setNumber(a.toNumber());
        } else if (ta == Variant::kScriptObject && objectOf(a) &&
                   (tb == Variant::kNumber || tb == Variant::kString)) {
            Variant value;
            if (!defaultValueOf(*objectOf(a), value))
                return false;
            a = value;
        } else if (tb == Variant::kScriptObject && objectOf(b) &&
                   (ta == Variant::kNumber || ta == Variant::kString)) {
            Variant value;
            if (!defaultValueOf(*objectOf(b), value))
                return false;
            b = value;
        } else {
            // Any other pair of types, such as an object against undefined, never compares equal.
            return false;
        }
    }
}

bool toObjectValue(jsRunner& runner, const Variant& value, ObjectRef& out) {
    // An object is returned as it is, counted by out.
    if (Object* object = objectOf(value)) {
        out = ObjectRef(object);
        return true;
    }
    DataPoolId wrapper = 0;
    switch (value.getType()) {
        case Variant::kBoolean:
            wrapper = Sym::kBoolean;
            break;
        case Variant::kNumber:
            wrapper = Sym::kNumber;
            break;
        case Variant::kString:
            wrapper = Sym::kString;
            break;
        default:
            runner.engine->setError(Err::kNotAnObject, value.toString(), -1, false);
            return false;
    }
    Object* holder = nullptr;
    runner.engine->newObjectRef(holder, wrapper);
    // adopt takes over the count newObjectRef made, so the wrapper is not counted twice.
    out = ObjectRef::adopt(holder);
    if (!holder)
        return false;
    // The wrapper's private value holds the primitive it stands for.
    holder->getPrivateValue() = value;
    return true;
}

String& errorText(String& out, const Variant& value) {
    Object* object = objectOf(value);
    if (!object) {
        out = value.toString();
        return out;
    }
    Variant text;
    // Hint 1 asks for the text form; when no default value comes, the text is empty.
    if (!object->getDefaultValue(text, 1)) {
        out.clear();
        return out;
    }
    out = text.toString();
    // Example: "Error: bad input" becomes "bad input"; any other text stays as it is.
    if (out.compare("Error: ", 7) == 0)
        out.erase(0, 7);
    return out;
}

void noteStoredUnder(DataPoolId symbol, const Variant& value) {
    if (Object* stored = objectOf(value)) {
        // Example: storing an anonymous function under f gives it the inferred name f, unless it
        // already has one.
        if (Function* function = stored->asFunction())
            if (function->getNameID() == Sym::kAnonymous && function->getInferredName() == 0)
                function->setInferredName(symbol);
        // Every object stored, function or not, has its put-through cleared.
        stored->setPutThrough(nullptr, nullptr);
    }
}

void assignReference(Reference& reference, const Variant& value) {
    Object* holder = reference.object;
    // A reference without a holder writes nothing.
    if (!holder)
        return;
    noteStoredUnder(reference.symbol, value);
    Property* property = reference.property;
    if (property && property->isRemoved()) {
        // Removed since the reference was made (the value's own code may
        // delete its target): the holder finds or makes the name again.
        property = reference.property = nullptr;
    }
    if (property) {
        // A read-only property is never written; only strict mode reports it.
        if (property->isReadOnly()) {
            if (holder->getSpace().getEffectiveDebugFlags() & kStrictFlag)
                holder->getSpace().getEngine().setError(Err::kReadOnly, pool().getSymbol(reference.symbol), -1,
                                                        false);
            return;
        }
        // The found property is written directly only when the holder owns it or it writes
        // through, and the holder puts nothing through.
        if ((property->getOwner() == holder || (property->getAttributes() & kWriteThrough)) &&
            !holder->getPutThrough()) {
            property->put(holder, value);
            return;
        }
    }
    if (holder->getPutThrough())
        reference.member = 0;
    // The property put returns is kept, so the next assignment through the same reference writes
    // it directly; a property found on a prototype gets an own property on the holder.
    reference.property = holder->put(reference.symbol, value, reference.member > 0 ? u32(kPutDefine) : 0u);
}

namespace {

// The answers of typeof. Each is made once and shared by every result (a
// copy is a count), never let go, so no order of ending matters.
enum TypeName : u8 { kUndefinedType, kObjectType, kBooleanType, kNumberType, kStringType, kXmlType, kFunctionType, kTypeNames };

const String& typeText(TypeName which) {
    static const String* const texts =
        new String[kTypeNames]{"undefined", "object", "boolean", "number", "string", "xml", "function"};
    return texts[which];
}

TypeName objectType(const Variant& v) {
    Object* object = objectOf(v);
    // A script-object value without an object reads as "object".
    if (!object)
        return kObjectType;
    const DataPoolId cls = object->getClassID();
    // XML and XMLList are "xml" only with a live object, and RegExp reads as "function".
    if ((cls == Sym::kXML || cls == Sym::kXMLList) && object->getLiveObject())
        return kXmlType;
    if (object->asFunction() || cls == Sym::kFunction || cls == Sym::kRegExp)
        return kFunctionType;
    return kObjectType;
}

}  // namespace

const String& typeOfText(const Variant& v) {
    TypeName type = kUndefinedType;
    switch (v.getType()) {
        // typeof null is "object"; undefined and any type not listed stay "undefined".
        case Variant::kNull: type = kObjectType; break;
        case Variant::kBoolean: type = kBooleanType; break;
        case Variant::kNumber: type = kNumberType; break;
        case Variant::kString: type = kStringType; break;
        case Variant::kScriptObject: type = objectType(v); break;
        default: break;
    }
    return typeText(type);
}

// The value is replaced in place by the shared text.
void typeOfName(Variant& v) { v.setString(typeOfText(v)); }

void writeTraceLine(RuntimeEnv& frame, const String& text) {
    RealEngine& engine = *frame.engine;
    if (engine.tracing)
        return;     // $.write traced through this hook would trace itself forever
    engine.tracing = 1;
    String frameText;
    frame.getFrameText(frameText);
    String line;
    // The depth is right-aligned in three places: a first-level frame of a.js writing hi gives "
    // 1 [a.js] hi" and a line feed.
    line.sprintf("%3d %ls", frame.depth(), frameText.chars());
    line += ' ';
    line += text;
    line += '\n';
    engine.writeTrace(line);
    // The guard is cleared after the write, so the next trace line is written again.
    engine.tracing = 0;
}

}  // namespace LxScript
