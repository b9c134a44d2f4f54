// The road from source text to a run result: guarded entries, compile,
// eval, execute, the run core, evaluation in a stopped frame, deadlines,
// halting and the status checks the operation tree makes.
#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "core/Clock.h"
#include "core/ErrorCodes.h"
#include "core/Localizer.h"
#include "core/ThreadData.h"
#include "script/engine/Property.h"
#include "script/engine/RealEngine.h"
#include "script/engine/Runner.h"
#include "script/engine/Script.h"
#include "script/engine/TVContext.h"
#include "script/engine/Workspace.h"
#include "script/engine/XMLSettings.h"

namespace LxScript {

using LxCore::String;
namespace Err = LxCore::Err;

namespace {

// With this divisor a deadline tick is 50 ms: a 5000 ms timeout puts the deadline 100 ticks ahead,
// and timeoutWithinRun multiplies ticks left by the same figure to get milliseconds back.
constexpr u32 kTickMs = 50;
// Either bit asks runScript to turn an object result into a primitive; bit 0x1 alone also picks
// the string hint there and, with kFlagErrorResult, the message text instead of an Error object.
constexpr u32 kFlagToPrimitive = 0x1 | 0x2;
constexpr u32 kFlagStringHint = 0x1;
// Passed on to newFunctionObject when execute wraps the compiled script in a function.
constexpr u32 kFlagGlobalScope = 0x10;
// On a failed run, runScript puts the error into the result (an Error object, or its message under
// the string hint) instead of leaving it cleared.
constexpr u32 kFlagErrorResult = 0x40;
// Makes execute run the script in mode 'L', which only declares its functions on the this object.
constexpr u32 kFlagDeclareOnly = 0x80;
// In mode 'C', constructs through newObject with the function's class instead of calling it.
constexpr u32 kFlagConstruct = 0x100;

// Codes sent to Callback::engineNotify: start and stop carry 1 for a nested run and 0 for an
// outermost one, and access carries 1 on entry and 0 on exit.
constexpr i32 kNotifyStart = i32(LxCore::fourCharCode("star"));
constexpr i32 kNotifyStop = i32(LxCore::fourCharCode("stop"));
constexpr i32 kNotifyAccess = i32(LxCore::fourCharCode("accs"));

}  // namespace

Workspace* RealEngine::getGlobal() const { return static_cast<Workspace*>(getGlobalObject()); }

// ---------------------------------------------------------------------------
// Guarded entries

void RealEngine::enterRun(EntryState& entry, i32 timeoutMs) {
    // Every value saved into entry is put back by leaveRun, so each enterRun needs a matching
    // leaveRun on every path, failures included; execute and evalInFrame keep that pairing.
    LxCore::ThreadData* record = LxCore::ThreadData::get();
    entry.previousEngine = record->engine;
    record->engine = this;
    TVContext& context = TVContext::get();
    entry.previousLimit = context.getStackLimit();
    // A limit is set only when the thread has none, and leaveRun restores the saved 0, so only the
    // entry that set a limit clears it again.
    if (entry.previousLimit == 0)
        setStackLimit();
    entry.previousLocalizer = LxCore::Localizer::getCurrent();
    if (LxCore::Localizer* own = getLocalizer())
        LxCore::Localizer::setCurrent(own);
    // Only a run that starts with no frame takes the default timeout and saves the XML namespace;
    // a nested entry with 0 runs with no deadline until leaveRun restores the outer one.
    entry.outermost = currentFrame == nullptr;
    if (entry.outermost && timeoutMs == 0)
        timeoutMs = i32(defaultTimeout);
    if (entry.outermost)
        entry.previousXMLNamespace = defaultXMLNamespaceOf(*this);
    entry.previousDeadline = deadline;
    // A timeout of 0 or below means no deadline; otherwise, for example, 1000 ms at tick 500 gives
    // a deadline of tick 520.
    deadline = timeoutMs > 0 ? LxCore::getTicks() + u32(timeoutMs) / kTickMs : 0;
    entry.entered = true;
}

void RealEngine::leaveRun(EntryState& entry) {
    // The flag makes leaveRun do nothing when enterRun never completed, for instance when it threw
    // partway or a matching leave already ran.
    if (!entry.entered)
        return;
    entry.entered = false;
    deadline = entry.previousDeadline;
    LxCore::Localizer::setCurrent(entry.previousLocalizer);
    if (entry.outermost)
        restoreDefaultXMLNamespace(*this, entry.previousXMLNamespace);
    TVContext::get().setStackLimit(entry.previousLimit);
    // find, not get, so leaving never creates a thread record just to restore the engine pointer.
    if (LxCore::ThreadData* record = LxCore::ThreadData::find())
        record->engine = entry.previousEngine;
}

// Native exceptions become engine errors at every entry.
void RealEngine::mapException() {
    // Rethrows the exception in flight to classify it, so this may only be called from inside a
    // catch handler.
    try {
        throw;
    } catch (const std::bad_alloc&) {
        // A collection is tried to free memory, and any failure in it is swallowed so the
        // out-of-memory error is still recorded.
        try {
            collectGarbage();
        } catch (...) {
        }
        setError(Err::kOutOfMemory);
    } catch (const std::exception& e) {
        setError(Err::kUncaughtException, String(e.what()), -1, false);
    } catch (...) {
        setError(Err::kUncaughtException, String("Unknown"), -1, false);
    }
}

void RealEngine::notifyAccess(bool enter) {
    if (enter) {
        // The counter nests: only the outer enter (0 to 1) and the outer leave (1 to 0) notify,
        // and only while no script frame is running.
        if (accessNesting++ == 0 && !currentFrame)
            if (Callback* callback = getCallback())
                callback->engineNotify(*this, kNotifyAccess, 1);
        return;
    }
    // An unmatched leave at 0 is ignored instead of wrapping the counter.
    if (accessNesting > 0 && --accessNesting == 0 && !currentFrame)
        if (Callback* callback = getCallback())
            callback->engineNotify(*this, kNotifyAccess, 0);
}

// ---------------------------------------------------------------------------
// Compile, eval, execute

Script* RealEngine::compile(const String& source, const String* name) {
    if (destroying)
        return nullptr;
    try {
        prepareToCompile();
        Script* script = compileSource(source, name, nullptr);
        if (!script) {
            // A failed compile always leaves an error behind.
            if (getError().getCode() == 0)
                setError(Err::kOutOfMemory);
            // Mirrors the compile error into pendingCode, which execute and the run loops test
            // instead of the error list.
            pendingCode = getError().getCode();
        }
        return script;
    } catch (...) {
        mapException();
        return nullptr;
    }
}

bool RealEngine::eval(const String& source, Variant* result, i32 timeout, i32 flags, Variant* scope,
                      const String* name) {
    if (destroying)
        return false;
    try {
        ensureInitialized();
    } catch (...) {
        mapException();
        return false;
    }
    if (result)
        result->clear();
    // Empty source succeeds at once with a cleared result and compiles nothing.
    if (source.isEmpty())
        return true;
    Script* script = compile(source, name);
    if (!script)
        return false;
    const bool ok = execute(script, result, timeout, flags, scope);
    // eval owns the script it compiled and releases it after the run, whatever the outcome.
    script->release();
    return ok;
}

bool RealEngine::execute(Script* script, Variant* result, i32 timeout, i32 flags, Variant* scope) {
    if (destroying || !script)
        return false;
    Variant scratch;
    Variant& out = result ? *result : scratch;
    EntryState entry;
    try {
        ensureInitialized();
        out.clear();
        // A negative timeout is treated as 0, so an outermost run then takes the default timeout.
        enterRun(entry, timeout < 0 ? 0 : timeout);
        // The this object is, in order, the object under primitive conversion in runScript, the
        // running frame's this, or the global workspace.
        Object* thisObject = valueConversionObject   ? valueConversionObject
                             : currentFrame          ? currentFrame->thisObject
                                                     : getGlobal();
        if (scope) {
            importValue(*scope, true);
            thisObject = objectOf(*scope);
            // A scope that is not an object fails with its text, and the run is left before
            // returning because the catch path below is skipped.
            if (!thisObject) {
                setError(Err::kNotAnObject, scope->toString(), -1, false);
                leaveRun(entry);
                return false;
            }
        }
        Variant function;
        newFunctionObject(function, script, (u32(flags) & kFlagGlobalScope) != 0);
        LxCore::Array none;
        runScript((u32(flags) & kFlagDeclareOnly) ? 'L' : 'C', objectOf(function), thisObject, none, &out,
                  u32(flags));
    } catch (...) {
        mapException();
    }
    leaveRun(entry);
    // Success is read from pendingCode, so an error raised anywhere in the run, even one mapped
    // from a native exception, returns false.
    return pendingCode == 0;
}

// ---------------------------------------------------------------------------
// The run core

namespace {

// A value stored in an error must outlive the engine's objects: its text.
void detachErrorValues(LxCore::Error& list) {
    // After detaching, records are edited in the list's own storage, and object values are
    // replaced by their string form.
    list.detach();
    for (auto* record = const_cast<LxCore::ErrorRecord*>(list.getRecord()); record; record = record->next) {
        if (!record->data)
            continue;
        if (objectOf(*record->data))
            record->data->setString(record->data->toString());
    }
}

}  // namespace

// Modes: 'C' calls or constructs, 'G' gets the property named by the first argument into the
// result, 'L' declares functions, 'P' stores the result into the property named by the first
// argument.
void RealEngine::runScript(char mode, Object* function, Object* thisObject, LxCore::BasicArray& args,
                           Variant* result, u32 flags) {
    if (destroying)
        return;
    Variant scratch;
    Variant& out = result ? *result : scratch;
    // In mode 'P' the result holds the value to store, so it must not be cleared.
    if (mode != 'P')
        out.clear();
    if (globalPending)
        ensureInitialized();
    if (!isInitialized()) {
        setError(Err::kText, String("Engine not initialized"), -1, false);
        return;
    }
    LxCore::Array imported;
    const LxCore::BasicArray* arguments = &args;
    // Only calls import their arguments, into a copy; the caller's array is left as given.
    if (mode == 'C') {
        for (u32 i = 0; i < args.length(); i++) {
            Variant& slot = imported.getOrCreate(i);
            if (const Variant* value = args.get(i))
                slot = *value;
            importValue(slot, true);
        }
        arguments = &imported;
    }
    const i64 nested = currentFrame ? 1 : 0;
    Callback* callback = getCallback();
    if (callback)
        callback->engineNotify(*this, kNotifyStart, nested);
    // The function and this object are held for the whole run so script cannot free them midway.
    ObjectRef heldFunction(function);
    ObjectRef heldThis(thisObject);
    // An error already pending before the run skips the operation entirely, while start and stop
    // are still notified.
    if (pendingCode == 0 && function) {
        switch (mode) {
            case 'C':
                if (flags & kFlagConstruct)
                    newObject(out, function->getClassID(), arguments, function);
                else
                    function->call(thisObject, *arguments, out);
                break;
            case 'G':
                function->get(DataPool::get().add((*arguments)[0]), out, 0);
                break;
            case 'L':
                function->declareFunctions(thisObject);
                break;
            case 'P':
                function->put(DataPool::get().add((*arguments)[0]), out, 0);
                break;
            default:
                break;
        }
    }
    if (pendingCode != 0) {
        out.clear();
    } else if (Object* object = objectOf(out)) {
        // Any flag at all imports an object result; only the two primitive bits go on to convert
        // it.
        if (flags)
            importValue(out, true);
        if (flags & kFlagToPrimitive) {
            ObjectRef held(object);
            Object* saved = valueConversionObject;
            // While converting, execute uses this object as this, so script run by getDefaultValue
            // sees it.
            valueConversionObject = object;
            Variant primitive;
            const bool ok = object->getDefaultValue(primitive, (flags & kFlagStringHint) ? 1 : 0);
            valueConversionObject = saved;
            // A conversion that fails, or yields another object, becomes kNoValue with the class
            // name, unless the conversion itself already raised an error.
            if (ok && !objectOf(primitive)) {
                out = primitive;
            } else if (pendingCode == 0) {
                String name;
                object->getClassName(name);
                setError(Err::kNoValue, name, -1, false);
            }
        }
    }
    // profileRunEnd charges time only when no frame remains, that is at the end of an outermost
    // call.
    if (mode == 'C' && getProfilingLevel() != 0)
        profileRunEnd();
    if (callback)
        callback->engineNotify(*this, kNotifyStop, nested);
    if (pendingCode != 0 && (flags & kFlagErrorResult)) {
        if (flags & kFlagStringHint) {
            String text;
            getError().getMessage(text);
            out.setString(text);
        } else {
            makeErrorObject(out);
        }
    }
    // Only an outermost run detaches error values, turning objects into text, so the error stays
    // readable after the engine's objects go.
    if (pendingCode != 0 && !currentFrame) {
        LxCore::Error list = getError();
        detachErrorValues(list);
        Engine::restoreError(list);
    }
}

// ---------------------------------------------------------------------------
// Catches held in their frames

void RealEngine::makeHeldScopes(const RuntimeEnv* frame) {
    // With a null frame every held catch still without a scope gets one; otherwise only those of
    // that frame do.
    for (HeldCatch* held = heldCatches; held; held = held->outer) {
        if (held->scope || (frame && held->frame != frame))
            continue;
        // As the catch makes its scope: the variable cannot be deleted.
        Object* scope = nullptr;
        newObjectRef(scope, Sym::kObject);
        // A failed allocation stops the loop, leaving later catches without a scope.
        if (!scope)
            return;
        scope->put(held->variable, *held->value, kPutDefine | kDontDelete);
        held->frame->getScope()->pushWith(scope);
        held->scope = scope;
    }
}

// Expects held.scope to be set; its reference is dropped whether or not it was still the front of
// the with chain.
void RealEngine::releaseHeldScope(HeldCatch& held) {
    Object* scope = held.scope;
    held.scope = nullptr;
    // Nothing between pushes onto the chain of a body that makes no with or
    // catch of its own.
    Workspace* chainOf = held.frame->peekScope();
    const ScopeChain* front = chainOf ? chainOf->getWithChain() : nullptr;
    // The scope is popped only when it is still the front entry, since the body may have pushed
    // nothing above it.
    if (front && front->object == scope)
        chainOf->popWith();
    scope->dropRef();
}

// ---------------------------------------------------------------------------
// Evaluation in a stopped frame

i32 RealEngine::evalInFrame(Object* frameObject, const String& source, Variant* result) {
    Variant scratch;
    Variant& out = result ? *result : scratch;
    // The caller's error is kept aside and restored at the end, so evaluating a condition never
    // alters the error of the stopped run.
    const LxCore::Error kept = getError();
    clearError();
    try {
        Script* script = compileSource(source, nullptr, nullptr);
        if (!script) {
            // A syntax error is reported in the result as an Error object made from the compile
            // error.
            makeErrorObject(out);
        } else {
            Variant function;
            newFunctionObject(function, script, false);
            script->release();
            const u32 savedFlags = getDebugFlags();
            const i32 savedDebug = getDebugLevel();
            const i32 savedProfiling = getProfilingLevel();
            // Debugging and profiling are off during the evaluation so it cannot stop in the
            // debugger again or add profiler records; all three settings are restored afterward.
            setDebugLevel(0);
            setProfilingLevel(0);
            // The outer run's clock is paused while it is stopped: this
            // evaluation keeps a deadline of its own and its own pause count.
            const u32 savedPauseCount = pauseNesting;
            const u32 savedPauseStart = pauseStart;
            pauseNesting = 0;
            pauseStart = 0;
            EntryState entry;
            enterRun(entry, frameEvalTimeout);
            LxCore::Array none;
            try {
                // kFlagErrorResult turns a runtime error into an Error object in the result
                // instead of a cleared value.
                runScript('C', objectOf(function), frameObject, none, &out, kFlagErrorResult);
            } catch (...) {
                mapException();
            }
            leaveRun(entry);
            pauseNesting = savedPauseCount;
            pauseStart = savedPauseStart;
            setDebugFlags(savedFlags);
            setDebugLevel(savedDebug);
            setProfilingLevel(savedProfiling);
        }
    } catch (...) {
        mapException();
    }
    // The code is read before restoreError, which overwrites pendingCode with the kept error's
    // code.
    const i32 code = pendingCode;
    restoreError(kept);
    return code;
}

// ---------------------------------------------------------------------------
// Halting, deadlines and status checks

void RealEngine::halt() {
    // Queued tasks are cleared even when idle; the halt error is set only while a frame runs.
    clearTasks();
    if (!currentFrame)
        return;
    setError(Err::kExecutionHalted);
    if (stoppedInDebugger) {
        clearStepFlags();       // as the debugger's own halt
        resumeDebugger();
    }
}

i32 RealEngine::setTimeout(i32 ms) {
    const i32 previous = i32(defaultTimeout);
    // Negative or zero values store 0, meaning no default deadline; the previous setting is
    // returned.
    defaultTimeout = u32(ms > 0 ? ms : 0);
    return previous;
}

void RealEngine::pauseTimeout(bool pause) {
    if (pause) {
        // Only the first of nested pauses records the start tick.
        if (pauseNesting++ == 0)
            pauseStart = LxCore::getTicks();
        return;
    }
    // An unmatched resume is ignored; only the last resume moves the deadline, by the paused span:
    // a deadline of 1000 paused from tick 900 to 940 becomes 1040.
    if (pauseNesting == 0 || --pauseNesting != 0)
        return;
    if (deadline)
        deadline += LxCore::getTicks() - pauseStart;
    pauseStart = 0;
    renewProfilingStamp();
}

void RealEngine::periodicCheck(u32 now) {
    // The callback and debugger poll run only when at least two ticks have passed since the last
    // one; checkTimeoutNow zeroes lastCheckTick to force them.
    if (now - lastCheckTick > 1) {
        lastCheckTick = now;
        if (!stoppedInDebugger)
            if (Callback* callback = getCallback())
                callback->running(*this);
        if (Debugger* hook = getDebugger()) {
            LxCore::LockableGuard guard(*hook);
            hook->poll(*this);
        }
    }
    // The signed difference survives tick wraparound: a deadline of 0xFFFFFFF0 with now at 0x10
    // gives 32, so the run times out; the deadline is zeroed so the error is raised once.
    if (pauseNesting == 0 && deadline != 0 && i32(now - deadline) >= 0) {
        deadline = 0;
        setError(Err::kEngineTimeout);
    }
}

bool RealEngine::boundaryWantsMore() const {
    // Any of these states makes every boundary check in, by arming attention to 1.
    const bool collectsAlways = (effectiveDebugFlags & kCollectAtEveryTrigger) && collectionHolds == 0;
    return collectsAlways || generalPaths || pendingCode != 0 || statementHooks != 0 ||
           objects.getObjectCount() > objects.collectMark;
}

bool RealEngine::settleAttention() {
    // attentionBase minus attention is the count of steps taken since the last arming; a check is
    // due when they use up statusCountdown, e.g. countdown 100, base 100, attention 0.
    statusCountdown -= u32(attentionBase - attention);
    const bool due = statusCountdown == 0;
    if (due) {
        statusChecks += statusReload;
        statusReload = kStatusCheckInterval;
        statusCountdown = kStatusCheckInterval;
    }
    attention = attentionBase = boundaryWantsMore() ? 1 : i32(statusCountdown);
    return due;
}

void RealEngine::rearmAttention() {
    const u32 made = u32(attentionBase - attention);
    // Progress that would reach the countdown, or a state needing every boundary, leaves the
    // counters for settleAttention; otherwise, say 30 of 100 steps, the countdown becomes 70 and
    // attention is rearmed to 70.
    if (made >= statusCountdown || boundaryWantsMore())
        return;
    statusCountdown -= made;
    attention = attentionBase = i32(statusCountdown);
}

// With no deadline, callback or debugger a check has nothing to look at:
// no clock is read (as pollWorkNow does).
void RealEngine::periodicCheckIfWatched() {
    if (deadline != 0 || getCallback() || getDebugger())
        periodicCheck(LxCore::getTicks());
}

void RealEngine::attendStatus() {
    if (settleAttention())
        periodicCheckIfWatched();
}

bool RealEngine::attendBoundary(bool collectFirst) {
    const bool due = settleAttention();
    // collectFirst only picks whether collection comes before the check or after it; after it,
    // collection is skipped once an error is pending.
    if (collectFirst)
        maybeCollectGarbage();
    if (due)
        periodicCheckIfWatched();
    if (pendingCode != 0)
        return false;
    if (!collectFirst)
        maybeCollectGarbage();
    return true;
}

bool RealEngine::pollWorkNow() {
    // Units consumed since the last poll are the gap between kWorkPollUnits and the remaining
    // countdown, which is then rearmed in full.
    workUnits += u64(i64(LxCore::kWorkPollUnits) - workCountdown);
    workCountdown = i32(LxCore::kWorkPollUnits);
    periodicCheckIfWatched();
    return pendingCode == 0;
}

i32 RealEngine::timeoutWithinRun(i32 ownMs) const {
    // A nested run's own timeout is clipped to what is left of the enclosing deadline: 40 ticks
    // left gives 2000 ms, so ownMs 500 stays 500 while 0 or 3000 becomes 2000.
    if (!currentFrame || deadline == 0)
        return ownMs;
    // A deadline already reached is the current tick's, seen at the next check.
    const i64 leftTicks = i32(deadline - LxCore::getTicks());
    // A deadline already passed still yields 1 ms, since a zero timeout would mean no deadline at
    // all.
    const i64 leftMs = leftTicks <= 0 ? 1 : std::min<i64>(leftTicks * kTickMs, INT32_MAX);
    return ownMs > 0 && ownMs < leftMs ? ownMs : i32(leftMs);
}

bool RealEngine::checkTimeoutNow() {
    if (currentFrame) {
        // Zeroing the last check tick makes periodicCheck also run the callback and debugger poll,
        // not just the deadline test.
        lastCheckTick = 0;
        periodicCheck(LxCore::getTicks());
    }
    return pendingCode == 0;
}

}  // namespace LxScript
