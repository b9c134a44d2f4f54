// The collector: reference counts free most objects at once; cycles (closures
// and their workspaces, prototypes and constructors, objects pointing at each
// other) are reclaimed by marking what is reachable and sweeping the ring.
//
// Pass 1 marks everything held from outside the object graph (a reference
// count above the internal count: native Variants, frames, tasks) and the
// global object; pass 2 clears every unmarked object held only from inside,
// which breaks the cycles; pass 3 deletes what came down to zero.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/Encoder.h"
#include "core/LiveObject.h"
#include "script/engine/LiveHold.h"
#include "script/engine/Object.h"
#include "script/engine/RealEngine.h"

namespace LxScript {

namespace {

bool sweepChecks = false;

}  // namespace

// ---------------------------------------------------------------------------
// The sweep

// Restores the collecting byte on every way out; when host code throws out
// of a pass, the marks set so far are taken away so that the next sweep
// starts clean.
class SweepScope {
public:
    explicit SweepScope(ObjectSpace& space) : space(space), collecting(space) {}
    ~SweepScope() {
        std::vector<Object*>().swap(space.sweepList);
        if (!finished)
            space.clearMarks();
    }
    SweepScope(const SweepScope&) = delete;
    SweepScope& operator=(const SweepScope&) = delete;

    bool finished = false;

private:
    ObjectSpace& space;
    CollectingScope collecting;
};

void ObjectSpace::checkSweeps(bool on) { sweepChecks = on; }

void ObjectSpace::sweep() {
    if (!ringHead || collecting)
        return;
    SweepScope scope(*this);
    sweepList.clear();
    if (globalObject)
        globalObject->mark();
    markHeldObjects();
    clearUnreached();
    deleteUnheld();
    keptTables.letGo();
    scope.finished = true;
    if (sweepChecks)
        checkSurvivors();
}

// The ring as the sweep walks it, in its order: walking along the links
// waits for each object in turn, so one walk lists them and the passes read
// the list with the objects ahead of them already on their way. Only pass 3
// deletes, and only the object in hand. Host code reached from a pass may add
// objects (they join at the ring's far end and become its head); a list that
// no longer matches is made again, as the walk from the head would have met
// them. Should the list not fit in memory, the passes walk the links.
bool ObjectSpace::listRing() {
    if (sweepList.size() == objectCount && (objectCount == 0 || sweepList.front() == ringHead))
        return true;
    sweepList.clear();
    try {
        sweepList.reserve(objectCount);
    } catch (const std::bad_alloc&) {
        return false;
    }
    Object* o = ringHead;
    for (u32 n = objectCount; n > 0; n--, o = o->ringNext)
        sweepList.push_back(o);
    return true;
}

template <class F>
void ObjectSpace::forEachSwept(F&& f) {
    if (!listRing()) {
        Object* o = ringHead;
        for (u32 n = objectCount; n > 0; n--) {
            Object* next = o->ringNext;
            f(o);
            o = next;
        }
        return;
    }
    // Far enough ahead to cover the memory's latency, near enough to stay cached.
    constexpr size_t kFetchAhead = 8;
    Object* const* list = sweepList.data();
    const size_t count = sweepList.size();
    for (size_t i = 0; i < count; i++) {
        if (i + kFetchAhead < count)
            __builtin_prefetch(list[i + kFetchAhead], 1);
        f(list[i]);
    }
}

// Pass 1: every object held from outside the graph is marked, with what it
// reaches.
void ObjectSpace::markHeldObjects() {
    forEachSwept([](Object* o) {
        if (o->isMarked())
            return;
        const bool heldOutside = o->counts.references > o->getInternalCount();
        if (LxCore::LiveObject* live = o->getLiveObject()) {
            if (!o->valid)
                o->setLiveObject(nullptr);
            else if (heldOutside || (live->getRefCount() >= 2 && o->liveSlotCount() > 0))
                o->mark();
        } else if (heldOutside) {
            o->mark();
        }
    });
}

// Pass 2: unmarked and held only from inside the graph (the internal word,
// mark bit included, equals the reference count).
void ObjectSpace::clearUnreached() {
    ReleaseBatch batch(*this);
    forEachSwept([](Object* o) {
        if (o->counts.locks == o->counts.references)
            o->clear();
    });
}

// Pass 3: objects that came down to no holder at all go; survivors lose their
// marks, and the first of them becomes the head.
void ObjectSpace::deleteUnheld() {
    ReleaseBatch batch(*this);
    const bool idle = isIdle();
    Object* newHead = nullptr;
    forEachSwept([&](Object* o) {
        if (o->counts.locks == 0 && o->counts.references == 0) {
            delete o;
        } else {
            o->clearMark();
            if (idle)
                o->freeRemovedSlotsNow();
            if (!newHead)
                newHead = o;
        }
    });
    if (newHead)
        ringHead = newHead;
}

void ObjectSpace::clearMarks() {
    Object* o = ringHead;
    for (u32 n = objectCount; n > 0 && o; n--, o = o->ringNext)
        o->clearMark();
}

// Each survivor's references, gathered by its own marking code (with the
// work list held back) and checked against the ring.
// (A sorted list, not a hash set: this runs after every sweep of the
// collect-at-every-trigger runs.)
void ObjectSpace::checkSurvivors() {
    std::vector<const Object*> ring;
    ring.reserve(objectCount);
    Object* o = ringHead;
    for (u32 n = objectCount; n > 0; n--, o = o->ringNext)
        ring.push_back(o);
    std::sort(ring.begin(), ring.end());
    marking = 1;
    leafRunning = 1;    // every reference onto the work list, leaves too
    o = ringHead;
    for (u32 n = objectCount; n > 0; n--, o = o->ringNext) {
        if (o->cleared)
            continue;
        o->markReferences();
        for (Object* target : markStack) {
            const bool inRing = std::binary_search(ring.begin(), ring.end(), target);
            if (inRing)
                target->clearMark();
            if (!inRing || target->cleared) {
                const LxCore::String line = o->describe();
                const char* holder = line.encode(LxCore::utf8Encoder());
                std::fprintf(stderr, "sweep check: %s holds %s object %p\n", holder ? holder : "?",
                             inRing ? "a cleared" : "a lost", static_cast<void*>(target));
                std::abort();
            }
        }
        markStack.clear();
    }
    marking = 0;
    leafRunning = 0;
}

// ---------------------------------------------------------------------------
// The engine's operations

void RealEngine::triggerCollection() {
    LxCore::LockableGuard guard(*this);
    collectGarbage();
}

void RealEngine::collectGarbage() {
    if (objects.isCollecting())
        return;
    if (Callback* callback = getCallback())
        if (!callback->garbageCollecting(*this))
            return;
    HoldScope hold(*this);
    objects.sweep();
    renewCollectionBaseline();
}

void RealEngine::renewCollectionBaseline() {
    const u32 count = objects.getObjectCount();
    objects.objectCountAtCollection = count;
    collectionAllowance = std::max(kCollectionThreshold, i32(std::min<u32>(count / 2, 0x40000000)));
    renewCollectMark();
}

bool RealEngine::holdCollection(bool hold) {
    if (hold)
        return ++collectionHolds != 0;
    if (collectionHolds == 0)
        return false;
    if (--collectionHolds != 0)
        return true;
    if (effectiveDebugFlags & kCollectAtEveryTrigger)
        forceAttention();
    return false;
}

void RealEngine::releaseObject(Variant& value) {
    if (!isInitialized())
        return;
    Object* object = resolveObject(value);
    // Activations and the special objects (ids -10 to -1) are never let go.
    if (object && u32(object->getObjectID()) < u32(kWorkspaceId)) {
        {
            ObjectRef held(object);
            getGlobalObject()->dropReferencesTo(object);
        }
        value.clear();
        if (collectionHolds == 0) {
            HoldScope hold(*this);
            objects.sweep();
        }
        renewCollectionBaseline();
    }
    value.clear();
}

void RealEngine::invalidateObject(Variant& value) {
    if (!isInitialized())
        return;
    if (Object* object = resolveObject(value)) {
        ObjectRef held(object);
        object->invalidate();
    }
}

}  // namespace LxScript
