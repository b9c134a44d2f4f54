// Calls and construction.
#include "core/ErrorCodes.h"
#include "script/engine/ops/Call.h"
#include "script/engine/Workspace.h"

#include "script/engine/Arguments.h"
#include "script/engine/CompiledScript.h"
#include "script/engine/Function.h"
#include "script/engine/LibraryHooks.h"
#include "script/engine/PrimitiveCall.h"
#include "script/engine/Property.h"
#include "script/engine/RealEngine.h"
#include "script/engine/RunnerFrame.h"
#include "script/engine/Script.h"
#include "script/engine/SlotStack.h"
#include "script/engine/XMLSettings.h"
#include "script/engine/access/NativeCall.h"
#include "script/engine/ops/Literals.h"
#include "script/engine/ops/References.h"
#include "script/frontend/Node.h"

namespace LxScript {

using LxCore::String;
namespace Err = LxCore::Err;

namespace {

// A method an XML value with simple content does not have is looked up on
// a String of its text; the call's this stays the XML value.
void lookUpOnXMLText(jsRunner& runner, Object& holder, DataPoolId symbol, Variant& result) {
    String text;
    if (!libraryHooks().xmlSimpleText(holder, text))
        return;
    ObjectRef wrapper;
    if (toObjectValue(runner, Variant(text), wrapper) && wrapper)
        wrapper->get(symbol, result, 0);
}

// The base of a text.name(...) site (a local or a constant, whose value may
// be text), decided once when the site is made; no operand read in place
// for any other callee.
Operand textBaseOf(jsOpVariable* calleeReference) {
    const auto* property = kindCast<jsOpProperty>(calleeReference);
    if (!property || property->isAttribute())
        return Operand();
    return Operand::of(property->getObject());
}

// concat's text of simple values appended to value's where held, the
// place's text, is that text (appendInPlace): their strings joined first,
// so that one append makes the sum. False, nothing done, when a value is an
// object (its string may run script) or held is not value's text.
bool appendTexts(Variant& value, const Variant* values, u32 count, String* held) {
    for (u32 i = 0; i < count; i++)
        if (values[i].getType() >= Variant::kScriptObject)
            return false;
    if (count == 1)
        return appendInPlace(value, values[0], held);
    String tail;
    for (u32 i = 0; i < count; i++)
        tail += values[i].toString();
    return appendInPlace(value, Variant(tail), held);
}

// Whether a receiver part is worth running by the call site itself: not a
// name or this, which hold objects nearly always (f.call(...)) and whose
// calls keep no frame of the site's below the callee's.
bool runsAsReceiver(const jsOpcode* part) {
    OperandShape shape;
    part->describe(shape);
    return !shape.isThis && !part->is(OpKind::kName) && !part->is(OpKind::kLocal);
}

// A script function called or constructed from script: the direct path's
// callee, or null. Script-level code is no such callee (decided when the
// function was made).
jsFunction* scriptCallee(Object& function) {
    return function.isDirectCallee() ? static_cast<jsFunction*>(&function) : nullptr;
}

}  // namespace

jsOpCall::jsOpCall(jsOpcode* callee, jsOpList* arguments, bool construct)
    : construct(construct), callee(callee), calleeReference(callee->asVariable()), arguments(arguments) {
    if (arguments && arguments->length() > 0) {
        // From where operations come: the tree's arena, else the core heap.
        // A shortage leaves nothing behind: what the site was given goes too.
        try {
            argumentOperands =
                static_cast<Operand*>(jsOpcode::operator new(sizeof(Operand) * u32(arguments->length())));
        } catch (...) {
            delete callee;
            delete arguments;
            throw;
        }
        argumentCount = u32(arguments->length());
        for (u32 i = 0; i < argumentCount; i++)
            ::new (&argumentOperands[i]) Operand(Operand::of(arguments->get(i32(i))));
    }
    local = Operand::decide(kindCast<jsOpLocalVariable>(calleeReference), nullptr);
    ownName = calleeReference && calleeReference->is(OpKind::kName) && !calleeReference->isAttribute();
    if (!construct)
        textBase = textBaseOf(calleeReference);
    onText = textBase.inPlace();
    if (ownName)
        name = calleeReference->asName();
    element = kindCast<jsOpIndex>(calleeReference);
    member = kindCast<jsOpProperty>(calleeReference);
    way = name ? CalleeWay::kName : element ? CalleeWay::kElement : member ? CalleeWay::kMember : CalleeWay::kFound;
    nativesInPlace = !construct && !GeneralBuild::on();
    runsReceiver = nativesInPlace && member && !member->isAttribute() && !onText && runsAsReceiver(member->getObject());
}

jsOpCall::~jsOpCall() {
    delete callee;
    delete arguments;
    jsOpcode::operator delete(argumentOperands);
}

// Inline: a script call evaluates its arguments in its own native frame.
[[gnu::always_inline]] inline Status jsOpCall::evaluateArguments(jsRunner& runner, Variant* values) const {
    return readOperands(runner, argumentOperands, argumentCount, values);
}

// A built-in String method called on a text read in place gets the text as
// its this without the String object a lookup through it would make; so
// does a Number method that reads its this only for the value (Number's own
// table), called on a number. False, nothing run, when that does not apply.
// Out of line: the call site's frame, on the native stack of every call,
// stays without its slot block.
bool jsOpCall::callOnPrimitive(jsRunner& runner, const Variant* receiver, Variant& result,
                                                  Status& status) {
    const auto type = receiver ? receiver->getType() : Variant::kUndefined;
    DispatcherFunction* method = type == Variant::kString || type == Variant::kNumber
                                     ? primitiveMethodOf(*runner.engine, type == Variant::kNumber)
                                     : nullptr;
    if (!method)
        return false;
    const ObjectRef hold(method);
    if (runner.errorPending()) {
        status = runner.status();
        return true;
    }
    // One slot block: the arguments, then the receiver, taken before the
    // arguments, which may change the local, into a cell whose text buffer
    // is reused.
    SlotArray block(runner.engine->getSlotStack(), argumentCount + 1);
    Variant* values = block.data();
    Variant& self = values[argumentCount];
    self = *receiver;
    if ((status = evaluateArguments(runner, values)) != kStatusOK)
        return true;
    method->callOnPrimitive(self, values, argumentCount, result);
    status = runner.status();
    return true;
}

// The method of a call on a text or a number: the site's kept answer, else
// its places, else the lookup, whose places the site then keeps.
DispatcherFunction* jsOpCall::primitiveMethodOf(RealEngine& engine, bool onNumber) {
    if (DispatcherFunction* kept = textMethod.keptAnswer(engine, onNumber ? Sym::kNumber : Sym::kString))
        return kept;
    return lookUpPrimitiveMethod(engine, onNumber);
}

DispatcherFunction* jsOpCall::lookUpPrimitiveMethod(RealEngine& engine, bool onNumber) {
    const DataPoolId symbol = calleeReference->getSymbol();
    DispatcherFunction* method = onNumber ? textMethod.findForNumber(engine, symbol) : textMethod.find(engine, symbol);
    if (!method) {
        method = onNumber ? builtInNumberMethod(engine, symbol) : builtInTextMethod(engine, symbol);
        if (!method)
            return nullptr;
        textMethod.remember(engine, symbol, onNumber ? Sym::kNumber : Sym::kString);
    }
    return method;
}

const jsOpcode* jsOpCall::concatReceiver() const {
    if (!nativesInPlace || !member || member->isAttribute())
        return nullptr;
    return DataPool::get().getSymbol(member->getSymbol()).compare("concat") == 0 ? member->getObject() : nullptr;
}

// The receiver names the place, and reading it runs nothing when the place
// holds a text the store would replace (a value in a plain slot): that
// text is its value. No text there: the call runs as any other.
Status jsOpCall::executeAppending(jsRunner& runner, Variant& result, AppendTarget& target) {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    runner.engine->maybeCollectGarbage();
    // Taken into result before anything is looked up: result and the place
    // are then the text's only holders.
    if (const LxCore::String* held = target.text(runner)) {
        result.setString(*held);
        Status status;
        if (concatOnText(runner, result, status, target))
            return status;
    }
    return execute(runner, result);
}

// As callOnPrimitive, the receiver's text in result, where it stays while the
// arguments run (they may change the place). The rule is concat's own:
// the text followed by each value's string, which for a simple value is
// what the sum of the two texts gives.
bool jsOpCall::concatOnText(jsRunner& runner, Variant& result, Status& status,
                                              AppendTarget& target) {
    RealEngine& engine = *runner.engine;
    DispatcherFunction* method = primitiveMethodOf(engine, false);
    if (!method)
        return false;
    const ObjectRef hold(method);
    if (runner.errorPending()) {
        status = runner.status();
        return true;
    }
    SlotArray block(engine.getSlotStack(), argumentCount + 1);
    Variant* values = block.data();
    if ((status = evaluateArguments(runner, values)) != kStatusOK)
        return true;
    if (!method->appendsTexts() || !appendTexts(result, values, argumentCount, target.text(runner))) {
        Variant& text = values[argumentCount];
        text = result;
        method->callOnPrimitive(text, values, argumentCount, result);
    }
    status = runner.status();
    return true;
}

// Inline in both callers: a script callee's call is their last step.
[[gnu::always_inline]] inline Status jsOpCall::invoke(jsRunner& runner, Object* function, Object* holder,
                                                      Variant& result) {
    if (runner.errorPending())
        return runner.status();
    Object* thisObject = holder ? holder : function;
    // A name found in an activation is called with the global object.
    if (thisObject->getObjectID() == kWorkspaceId)
        thisObject = runner.engine->getGlobalObject();
    if (jsFunction* script = scriptCallee(*function)) {
        if (construct)
            return constructScript(runner, *script, result);
        return callScript(runner, *script, thisObject, result);
    }
    return invokeOther(runner, *function, thisObject, result);
}

// Every other callee: found through its reference or as a value, its holder
// held for the call.
[[gnu::always_inline]] inline Status jsOpCall::callFound(jsRunner& runner, Variant& result) {
    if (onText) {
        // A text has no cell: a site whose receiver was text last time asks
        // for its method first, a choice the general paths never make.
        Status status;
        if (callOnPrimitive(runner, textBase.peek(runner), result, status)) {
            if (way != CalleeWay::kFound && CacheFill::opens(runner))
                way = CalleeWay::kFound;
            return status;
        }
        way = CalleeWay::kMember;
    }
    if (runsReceiver) {
        // An object where it lies: the general way reads it there.
        if (!member->getObject()->peekObject(runner))
            return callOnReceiver(runner, result);
        way = CalleeWay::kMember;
    }
    ObjectRef holder;
    Object* found = nullptr;
    if (const Status s = findCallee(runner, result, holder, found))
        return s;
    Object* function = found ? found : objectOf(result);
    if (!function)
        return notCallable(runner, result);
    return invoke(runner, function, holder.get(), result);
}

Status jsOpCall::execute(jsRunner& runner, Variant& result) {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    // Before the callee is looked up: every value met so far is held by a
    // frame or a native Variant, which the collector sees.
    runner.engine->maybeCollectGarbage();
    // One byte says which peek: the member's, the most common, is tested first.
    if (way == CalleeWay::kMember) {
        // A method in its receiver's cell: called as it lies there, the
        // receiver held for the call.
        Object* receiver;
        if (Object* method = member->peekCallee(runner, receiver)) {
            // Never null with a method: held with no test for null.
            receiver->addRef();
            const ObjectRef hold = ObjectRef::adopt(receiver);
            return invoke(runner, method, receiver, result);
        }
    } else if (way == CalleeWay::kName) {
        // A global or an enclosing function's local where the site found it
        // last: the object itself, no copy of its value.
        if (Object* named = name->findCallee(runner))
            return invoke(runner, named, runner.engine->getGlobalObject(), result);
    } else if (way == CalleeWay::kElement) {
        // An array's element read in its cell: the array is the call's this.
        Object* receiver;
        if (Object* held = element->peekElementCallee(runner, receiver)) {
            const ObjectRef hold(receiver);
            return invoke(runner, held, receiver, result);
        }
    }
    return callFound(runner, result);
}

Status jsOpCall::findCallee(jsRunner& runner, Variant& result, ObjectRef& holder, Object*& found) {
    // A local or the running function's own name: the value as it is, called
    // with the global object, and no activation object made to find it.
    if (const Variant* value = local.peekLocal(runner)) {
        result = *value;
        holder = ObjectRef(runner.engine->getGlobalObject());
        return kStatusOK;
    }
    if (ownName && runner.readOwnName(calleeReference->getSymbol(), result)) {
        holder = ObjectRef(runner.engine->getGlobalObject());
        return kStatusOK;
    }
    if (calleeReference) {
        // A member's cell was looked at by execute already.
        Reference reference;
        if (const Status s = calleeReference->getReference(runner, reference, kRefForCall))
            return s;
        takeCallee(runner, reference, result, holder, found);
        return kStatusOK;
    }
    // Not a reference (f()(), (function(){})()): the value is its own holder.
    if (const Status s = callee->execute(runner, result))
        return s;
    if (Object* object = objectOf(result)) {
        holder = ObjectRef(object);
        return kStatusOK;
    }
    return toObjectValue(runner, result, holder) ? kStatusOK : runner.status();
}

void jsOpCall::takeCallee(jsRunner& runner, Reference& reference, Variant& result, ObjectRef& holder,
                          Object*& found) {
    if (reference.property) {
        // An object in the slot is called as it is there, not copied
        // out: the holder keeps the slot, the call holds the callee.
        const Variant* value = reference.property->get(reference.object, kFindCallable);
        if ((found = value ? objectOf(*value) : nullptr) != nullptr) {
            holder = ObjectRef::adopt(reference.object);
            reference.object = nullptr;
            return;
        }
        takeValue(value, result);
    } else if (reference.object) {
        reference.object->get(reference.symbol, result, kFindCallable);
    } else {
        result.clear();
    }
    holder = ObjectRef(reference.object);
    if (result.getType() == Variant::kUndefined && reference.object)
        lookUpOnXMLText(runner, *reference.object, reference.symbol, result);
}

// The receiver part runs once, as the general way runs it: a text or a
// number is not made into an object when its built-in method takes it as
// it is. Out of line: the call operation's own native frame, on the stack
// of every call, holds none of this.
Status jsOpCall::callOnReceiver(jsRunner& runner, Variant& result) {
    ObjectRef holder;
    Object* found = nullptr;
    {
        Variant value;
        if (const Status s = member->getObject()->execute(runner, value))
            return s;
        if (Status status; callOnPrimitive(runner, &value, result, status)) {
            if (way != CalleeWay::kFound && CacheFill::opens(runner))
                way = CalleeWay::kFound;
            return status;
        }
        way = CalleeWay::kMember;
        Reference reference;
        if (const Status s = member->getReferenceOf(runner, reference, value, kRefForCall))
            return s;
        takeCallee(runner, reference, result, holder, found);
    }
    Object* function = found ? found : objectOf(result);
    if (!function)
        return notCallable(runner, result);
    return invoke(runner, function, holder.get(), result);
}

// Out of line: a script call's native frame holds no argument array.
[[gnu::noinline]] Status jsOpCall::invokeOther(jsRunner& runner, Object& function, Object* thisObject,
                                               Variant& result) {
    RealEngine& engine = *runner.engine;
    const ObjectRef hold(&function);
    if (nativesInPlace && function.isPlainNative()) {
        // The callee's own row says which in-place way it has.
        auto& native = static_cast<DispatcherFunction&>(function);
        if (argumentCount == 1 && native.pushesInPlace())
            return pushOrCall(runner, native, *thisObject, result);
        if (argumentCount == 0 && natives::popInPlace(native, *thisObject, result))
            return runner.status();
        if (natives::takesNumbers(native, argumentCount))
            return callNumbers(runner, native, thisObject, result);
    }
    SlotArray args(engine.getSlotStack(), argumentCount);
    if (const Status s = evaluateArguments(runner, args.data()))
        return s;
    if (construct) {
        // Whatever cannot construct refuses in its own construct operation
        // (script-level code, native methods): error 22.
        engine.newObject(result, function.getNameID(), &args, &function);
    } else if (function.isPlainNative()) {
        static_cast<DispatcherFunction&>(function).callPlain(thisObject, args, args.data(), argumentCount,
                                                             result);
    } else {
        result.clear();
        function.call(thisObject, args, result);
    }
    return runner.status();
}

// The value where it lies, else run into result; nothing runs between its
// reading and the append. The caller holds push and this.
Status jsOpCall::pushOrCall(jsRunner& runner, DispatcherFunction& push, Object& thisObject, Variant& result) {
    const Operand& argument = argumentOperands[0];
    const Variant* value = argument.peek(runner);
    if (!value) {
        if (const Status s = argument.read(runner, result))
            return s;
        value = &result;
    }
    if (natives::pushInPlace(push, thisObject, *value, result))
        return runner.status();
    SlotArray args(runner.engine->getSlotStack(), 1);
    args.data()[0] = *value;
    result.clear();
    push.call(&thisObject, args, result);
    return runner.status();
}

// Each value where it lies, else run into result, kept as its number: no
// argument array. The caller holds native.
Status jsOpCall::callNumbers(jsRunner& runner, DispatcherFunction& native, Object* thisObject, Variant& result) {
    LxCore::f64 numbers[2];
    for (u32 i = 0; i < argumentCount; i++) {
        const Operand& argument = argumentOperands[i];
        const Variant* value = argument.peek(runner);
        if (!value) {
            if (const Status s = argument.read(runner, result))
                return s;
            value = &result;
        }
        if (value->getType() != Variant::kNumber)
            return callPlainFrom(runner, native, thisObject, numbers, i, value, result);
        numbers[i] = value->toNumber();
    }
    // The arguments may have run script that let the function go invalid.
    if (!natives::takesNumbers(native, argumentCount))
        return callPlainFrom(runner, native, thisObject, numbers, argumentCount, nullptr, result);
    result.setNumber(natives::answerNumbers(native, numbers, argumentCount));
    return runner.status();
}

// Out of line: callNumbers' frame holds no argument array.
[[gnu::noinline]] Status jsOpCall::callPlainFrom(jsRunner& runner, DispatcherFunction& native, Object* thisObject,
                                                 const LxCore::f64* numbers, u32 read, const Variant* last,
                                                 Variant& result) {
    SlotArray args(runner.engine->getSlotStack(), argumentCount);
    Variant* values = args.data();
    for (u32 i = 0; i < read; i++)
        values[i].setNumber(numbers[i]);
    u32 next = read;
    if (last)
        values[next++] = *last;
    for (; next < argumentCount; next++) {
        const Operand& argument = argumentOperands[next];
        if (const Variant* value = argument.peek(runner))
            values[next] = *value;
        else if (const Status s = argument.read(runner, values[next]))
            return s;
    }
    native.callPlain(thisObject, args, values, argumentCount, result);
    return runner.status();
}

// The arguments go straight into the callee's block, after its locals: no
// argument array, no copy, no virtual call. The caller holds this through
// the callee's holder; the callee is held here, since the arguments may
// replace what named it.
// A call that begins watched goes its own way by a sibling call, taken
// before anything is held: neither native frame is under the other.
Status jsOpCall::callScript(jsRunner& runner, jsFunction& function, Object* thisObject, Variant& result) {
    if (runner.engine->watchesFrames()) [[unlikely]]
        return callScriptWatched(runner, function, thisObject, result);
    const ObjectRef hold(&function);
    SlotArray slots(runner.engine->getSlotStack(), function.slotCountFor(argumentCount));
    if (const Status s = evaluateArguments(runner, slots.data() + function.localCount()))
        return s;
    jsRunner::runFrame(function, slots.data(), slots.length(), argumentCount, thisObject,
                       runner.getStackLimit(), result);
    return runner.status();
}

// Flattened, so that the watched frame's runner and keeper lie in this one
// native frame.
[[gnu::noinline, gnu::flatten]] Status jsOpCall::callScriptWatched(jsRunner& runner, jsFunction& function,
                                                                   Object* thisObject, Variant& result) {
    const ObjectRef hold(&function);
    SlotArray slots(runner.engine->getSlotStack(), function.slotCountFor(argumentCount));
    if (const Status s = evaluateArguments(runner, slots.data() + function.localCount()))
        return s;
    jsRunner::runWatchedFrameHere(function, slots.data(), slots.length(), argumentCount, thisObject,
                                  runner.getStackLimit(), result);
    return runner.status();
}

namespace {

// The object new F makes, with F's prototype, in one step once F's
// prototype slot was made (read where place says, else by the engine, and
// its place kept): a prototype made now comes after the object on the
// ring, as it always did. One reference, the caller's.
Object* makeConstructed(RealEngine& engine, jsFunction& function, PrototypePlace& place) {
    Object* prototype = place.find(function);
    if (!prototype && function.hasPrototypeSlot()) {
        prototype = engine.getPrototypeOf(&function);
        place.remember(engine, function);
    }
    Object* made = Object::makeInstance(engine.getObjects(), function.getNameID(), prototype);
    if (!prototype)
        made->setPrototype(engine.getPrototypeOf(&function));
    return made;
}

}  // namespace

// new F(...) of a script function: the arguments straight into its block as
// for a call, then the object made as the engine's newObject makes it, its
// prototype read once. The body's own object answer wins over the new one.
[[gnu::noinline]] Status jsOpCall::constructScript(jsRunner& runner, jsFunction& function, Variant& result) {
    RealEngine& engine = *runner.engine;
    const ObjectRef hold(&function);
    SlotArray slots(engine.getSlotStack(), function.slotCountFor(argumentCount));
    if (const Status s = evaluateArguments(runner, slots.data() + function.localCount()))
        return s;
    const ObjectRef made = ObjectRef::adopt(makeConstructed(engine, function, constructedPrototype));
    jsRunner::runFrameEitherWay(function, slots.data(), slots.length(), argumentCount, made.get(),
                                runner.getStackLimit(), result);
    function.rememberShape(*made);
    Object* other = objectOf(result);
    if (!other || other == made.get())
        result.setObject(made.get());
    return runner.status();
}

// A callee that is no object: error 24 (22 for new) with the callee's text,
// in place of the error 2 an undeclared name raised on the way.
Status jsOpCall::notCallable(jsRunner& runner, Variant& result) {
    result.clear();
    const i32 pending = runner.engine->getError().getCode();
    if (pending == 0 || pending == Err::kUndefined) {
        const String text = callee->sourceText();
        runner.clearError();
        runner.setError(construct ? Err::kNoConstructor : Err::kNotAFunction, &text);
    }
    return runner.status();
}

void jsOpCall::appendSource(String& out) const {
    callee->appendSource(out);
    out += "()";
}

void jsOpCall::writeOperands(CompiledScriptWriter& writer) const {
    writer.writeNode(callee);
    writer.writeNode(arguments);
    writer.writeBool(construct);
}

}  // namespace LxScript
