// The steps of a call's frame, inline where frames are made: the runner's
// entries and the call operation build the frame and run the body in their
// own native frame, one native frame a call. Included by Runner.cpp and
// ops/Call.cpp only.
#pragma once
#include "core/ErrorCodes.h"
#include "script/engine/RealEngine.h"
#include "script/engine/Runner.h"
#include "script/engine/Script.h"
#include "script/engine/TVContext.h"
#include "script/engine/Workspace.h"
#include "script/engine/XMLSettings.h"
#include "script/engine/ops/Literals.h"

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
      pendingCode(&engine.pendingCode) {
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
    // No step flags on the previous frame and no stop request here: nothing to hand back.
    if (previous && (previous->stepFlags != 0 || (stepFlags & kStopRequest))) {
        if (engine->getError().getCode() < 0)
            previous->stepFlags = 0;
        else if (stepFlags & kStopRequest)
            previous->stepFlags = u16((stepFlags | previous->stepFlags) & kStopRequest);
    }
    engine->currentFrame = previous;
}

[[gnu::always_inline]] inline jsRunner::jsRunner(RealEngine& engine, jsFunction& function, Variant* slots,
                                                 u32 slotCount, u32 argumentCount, Object* thisObject,
                                                 uintptr_t callerStackLimit)
    : RuntimeEnv(engine, &function, nullptr, thisObject, Inline{}),
      body(function.getBody()),
      slots(slots),
      slotCount(slotCount),
      argumentCount(argumentCount) {
    takeStackLimit(callerStackLimit);
}

[[gnu::always_inline]] inline void jsRunner::takeStackLimit(uintptr_t callerStackLimit) {
    if (callerStackLimit != 0)
        stackLimit = callerStackLimit;
    else if (TVContext* context = TVContext::find())
        stackLimit = context->getStackLimit();
    if (engine->getProfilingLevel() != 0)
        engine->profileEnter(*this);
    // Linked last: nothing above may leave a dead frame current.
    engine->currentFrame = this;
}

// Pops here and lets go of the engine, so that the base's destructor finds
// nothing left to do.
[[gnu::always_inline]] inline jsRunner::~jsRunner() {
    if (profiler && engine->currentFrame == this)
        engine->profileLeave(*this);
    if (madeScope) {
        scope->leaveFrame();
        scope->dropRef();
    }
    pop();
    engine = nullptr;
}

[[gnu::always_inline]] inline void jsRunner::runBody(Variant& result) {
    result.clear();
    if (stackExhausted()) {
        engine->setError(LxCore::Err::kStackOverrun);
        return;
    }
    Status status;
    try {
        status = body->execute(*this, result);
    } catch (...) {
        // As at every engine entry: a shortage collects once, then ends the
        // run with -28.
        engine->mapException();
        status = this->status();
    }
    setCompletion(kNoCompletion, nullptr);
    if (status == kStatusError || (status == kStatusOK && !scriptLevel))
        result.clear();
}

[[gnu::always_inline]] inline void jsRunner::runFrame(jsFunction& function, Variant* slots, u32 slotCount,
                                                      u32 argumentCount, Object* thisObject,
                                                      uintptr_t callerStackLimit, Variant& result) {
    RealEngine& engine = static_cast<RealEngine&>(function.getSpace().getEngine());
    const XMLNamespaceKeeper keeper(engine.xmlSettingsSlot());
    jsRunner frame(engine, function, slots, slotCount, argumentCount, thisObject, callerStackLimit);
    frame.runBody(result);
}

}  // namespace LxScript
