// The steps of a call's frame and of its body, inline where frames are made:
// the runner's entries and the call operation build the frame and run the
// body in their own native frame, one native frame a call. Included by
// Runner.cpp, ops/Call.cpp and ops/Literals.cpp (the body's execute) only.
#pragma once
#include <new>

#include "core/ErrorCodes.h"
#include "script/engine/RealEngine.h"
#include "script/engine/Runner.h"
#include "script/engine/Script.h"
#include "script/engine/TVContext.h"
#include "script/engine/Workspace.h"
#include "script/engine/XMLSettings.h"
#include "script/engine/ops/Literals.h"
#include "script/engine/ops/Statements.h"

namespace LxScript {

// Inline into the runner's constructors, which every call runs: the frame's
// set-up is a few stores.
[[gnu::always_inline]] inline RuntimeEnv::RuntimeEnv(RealEngine& engine, jsFunction* function, Workspace* scope, Object* thisObject,
                              Inline)
    : previous(engine.currentFrame),
      function(function),
      engine(&engine),
      thisObject(thisObject),
      scope(scope),
      pendingCode(engine.pendingCode) {}

[[gnu::always_inline]] inline void RuntimeEnv::takeStopRequest(RealEngine& engine) {
    if (!previous) {
        if (engine.getDebugLevel() == 2)
            stepFlags = kStopRequest;
    } else if ((previous->stepFlags & 0x6) == kStopRequest) {
        previous->stepFlags = 0;
        stepFlags = kStopRequest;
    }
}

[[gnu::always_inline]] inline void RuntimeEnv::pop() {
    if (engine->currentFrame != this)
        return;     // never linked (construction did not finish), or popped already
    // Unwatched, no frame has step flags. No step flags on the previous
    // frame and no stop request here: nothing to hand back.
    if (engine->watchesFrames() && previous && (previous->stepFlags != 0 || (stepFlags & kStopRequest))) {
        if (engine->getError().getCode() < 0)
            previous->stepFlags = 0;
        else if (stepFlags & kStopRequest)
            previous->stepFlags = u16((stepFlags | previous->stepFlags) & kStopRequest);
    }
    takeCodeBack();
    engine->currentFrame = previous;
}

// The caller runs again: the error code set or cleared while frames above it
// ran reached only them.
[[gnu::always_inline]] inline void RuntimeEnv::takeCodeBack() {
    if (previous)
        previous->pendingCode = engine->pendingCode;
}

[[gnu::always_inline]] inline jsRunner::jsRunner(RealEngine& engine, jsFunction& function, Variant* slots,
                                                 u32 slotCount, u32 argumentCount, Object* thisObject,
                                                 uintptr_t callerStackLimit, bool watched)
    : RuntimeEnv(engine, &function, nullptr, thisObject, Inline{}),
      body(function.getBody()),
      stackLimit(callerStackLimit),
      slots(slots),
      slotCount(slotCount),
      argumentCount(argumentCount) {
    takeStackLimit(watched);
}

[[gnu::always_inline]] inline void jsRunner::takeStackLimit(bool watched) {
    // None from the caller: the thread's.
    if (stackLimit == 0) {
        if (TVContext* context = TVContext::find())
            stackLimit = context->getStackLimit();
    }
    // Unwatched, no frame has step flags, and the debug and profiling
    // levels are 0. Taken once the runner stands, so that no frame of the
    // base's type is ever seen.
    if (watched) {
        takeStopRequest(*engine);
        if (engine->getProfilingLevel() != 0) {
            engine->profileEnter(*this);
            pendingCode = engine->pendingCode;     // an error it raised reached no unlinked frame
        }
    }
    // Linked last: nothing above may leave a dead frame current.
    engine->currentFrame = this;
}

// A frame whose maker left it already has nothing to do: the base's
// destructor neither.
[[gnu::always_inline]] inline jsRunner::~jsRunner() {
    if (engine)
        leave();
}

// Pops here and lets go of the engine; true when frames are watched now.
[[gnu::always_inline]] inline bool jsRunner::leave() {
    const bool watched = engine->watchesFrames();
    if (watched) {
        leaveWatched();
    } else {
        leaveScope();
        // Unwatched, no frame has step flags to hand back.
        if (engine->currentFrame == this) {
            takeCodeBack();
            engine->currentFrame = previous;
        }
    }
    engine = nullptr;
    return watched;
}

// Settled before the calls out: a throw from them leaves nothing for the
// destructor's second leave to do twice.
[[gnu::always_inline]] inline void jsRunner::leaveScope() {
    if (madeScope) {
        madeScope = false;
        scope->leaveFrame();
        scope->dropRef();
    }
}

// The engine's run flags while a body runs: the code's own directive flags
// over the engine's debug flags; every way out puts the old ones back.
class RunFlagsScope {
public:
    // The directive bits of a code record's flag word; the upper half marks
    // what kind of code it is.
    static constexpr u32 kDirectiveFlags = ScopeInfo::kDirectiveFlags;

    // A word equal to the engine's is not written again: the hooks' switch
    // follows the word, so nothing would change.
    RunFlagsScope(RealEngine& engine, u32 flags) : engine(engine), kept(engine.getRunFlags()) {
        if (flags != kept)
            engine.setEffectiveDebugFlags(flags);
    }
    ~RunFlagsScope() {
        if (engine.getRunFlags() != kept)
            engine.setEffectiveDebugFlags(kept);
    }
    RunFlagsScope(const RunFlagsScope&) = delete;
    RunFlagsScope& operator=(const RunFlagsScope&) = delete;

private:
    RealEngine& engine;
    u32 kept;
};

// Room for the default xml namespace's keeper, made only while frames are
// watched: a quiet call makes none. A keeper made puts the namespace back
// on every way out, a throw included.
class KeeperRoom {
public:
    KeeperRoom() {}
    ~KeeperRoom() {
        if (made)
            room.keeper.~XMLNamespaceKeeper();
    }
    KeeperRoom(const KeeperRoom&) = delete;
    KeeperRoom& operator=(const KeeperRoom&) = delete;
    void make(RealEngine& engine) {
        ::new (&room.keeper) XMLNamespaceKeeper(engine.xmlSettingsSlot());
        made = true;
    }

private:
    union Room {
        Room() {}
        ~Room() {}
        XMLNamespaceKeeper keeper;
    } room;
    bool made = false;
};

// The end of a call during which watching went on (settings made then: the
// namespace goes back to the empty one, as a keeper puts it back); a call
// that began watched has its keeper's room put it back.
inline void endWatchedCall(RealEngine& engine) {
    if (engine.xmlSettingsSlot())
        restoreDefaultXMLNamespace(engine, LxCore::String());
}

// A function body: the prologue, the code's run flags, the top-level names
// (topLevel: the frame's, isTopLevel), the statements and the closing line.
// Inline in the runner's frame, where every call runs it.
[[gnu::always_inline]] inline Status jsOpFunction::runIn(jsRunner& runner, Variant& result, bool topLevel,
                                                          bool endsFrame) {
    // A body that ends its frame starts it too: the frame is on no line yet.
    if (endsFrame ? line >= 0 && !lineHook(this, runner, scriptId, line) : !prologue(runner))
        return kStatusError;
    RealEngine& engine = *runner.engine;
    // Every body checks on entry, so that recursion without loops still
    // meets deadlines and halts.
    if (!engine.checkInFrame())
        return kStatusError;
    const RunFlagsScope flags(engine, directives | engine.getDebugFlags());
    if (topLevel)
        declareTopLevelNames(runner);
    const Status status = entryList ? entryList->runInPlace(runner, result)
                          : entry   ? entry->execute(runner, result)
                                    : kStatusOK;
    // A break or continue that named nothing inside the body ends here.
    if (!endsFrame)
        runner.setCompletion(jsRunner::kNoCompletion, nullptr);
    if (status == kStatusError)
        return status;
    // A frame about to be left takes its closing line only for a watcher
    // (the debugger, line profiling, tracing, a pending error).
    if (endsFrame && !engine.watchesLines())
        return status;
    if (closingLine == -1)
        return status;
    if (runner.line != closingLine && !lineHook(this, runner, scriptId, closingLine))
        return kStatusError;
    return status;
}

[[gnu::always_inline]] inline void jsRunner::runBody(Variant& result, bool topLevel, bool stackChecked) {
    // A call's body writes its result before anything reads it, and every
    // way out but a return clears it: only a held value (which the body
    // must not keep alive) goes first. Script-level code answers with what
    // it leaves there.
    if (topLevel || result.getType() >= Variant::kScriptObject)
        result.clear();
    if (!stackChecked && stackExhausted()) {
        result.clear();
        engine->setError(LxCore::Err::kStackOverrun);
        return;
    }
    Status status;
    try {
        status = body->runIn(*this, result, topLevel, true);
    } catch (...) {
        // As at every engine entry: a shortage collects once, then ends the
        // run with -28.
        engine->mapException();
        status = this->status();
    }
    if (status == kStatusError || (status == kStatusOK && !topLevel))
        result.clear();
}

[[gnu::always_inline]] inline void jsRunner::runWatchedFrameHere(jsFunction& function, Variant* slots,
                                                                u32 slotCount, u32 argumentCount,
                                                                Object* thisObject, uintptr_t callerStackLimit,
                                                                Variant& result) {
    RealEngine& engine = function.getRealEngine();
    KeeperRoom room;
    {
        jsRunner frame(engine, function, slots, slotCount, argumentCount, thisObject, callerStackLimit, true);
        // Made once the frame stands, so that nothing is left to put back
        // when the frame's entry throws; the namespace is put back after
        // the frame is gone, as before.
        room.make(engine);
        frame.runBody(result, false, callerStackLimit != 0);
        frame.leave();
    }
}

[[gnu::always_inline]] inline void jsRunner::runFrame(jsFunction& function, Variant* slots, u32 slotCount,
                                                      u32 argumentCount, Object* thisObject,
                                                      uintptr_t callerStackLimit, Variant& result) {
    RealEngine& engine = static_cast<RealEngine&>(function.getSpace().getEngine());
    if (engine.watchesFrames()) [[unlikely]] {
        runWatchedFrame(function, slots, slotCount, argumentCount, thisObject, callerStackLimit, result);
        return;
    }
    bool watchedAtEnd;
    {
        jsRunner frame(engine, function, slots, slotCount, argumentCount, thisObject, callerStackLimit, false);
        frame.runBody(result, false, callerStackLimit != 0);
        // Left here, the destructor has nothing to do, not even its own
        // type's table to restore. Watching, once on, stays on, and the
        // workspace let go runs no script that could turn it on.
        watchedAtEnd = frame.leave();
    }
    // Watching went on during the call.
    if (watchedAtEnd) [[unlikely]]
        endWatchedCall(engine);
}

// Both ways in one native frame, for the makers that are not split by the
// watched test (new, calls from native code): a watched level there pays
// one runner and the keeper's room, never a second frame's runner.
[[gnu::always_inline]] inline void jsRunner::runFrameEitherWay(jsFunction& function, Variant* slots,
                                                               u32 slotCount, u32 argumentCount,
                                                               Object* thisObject, uintptr_t callerStackLimit,
                                                               Variant& result) {
    RealEngine& engine = static_cast<RealEngine&>(function.getSpace().getEngine());
    const bool watched = engine.watchesFrames();
    KeeperRoom room;
    bool watchedAtEnd;
    {
        jsRunner frame(engine, function, slots, slotCount, argumentCount, thisObject, callerStackLimit, watched);
        if (watched)
            room.make(engine);
        frame.runBody(result, false, callerStackLimit != 0);
        watchedAtEnd = frame.leave();
    }
    // A call that began watched has its keeper's room put the namespace back.
    if (watchedAtEnd && !watched) [[unlikely]]
        endWatchedCall(engine);
}

}  // namespace LxScript
