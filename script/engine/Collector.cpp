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
#include "script/engine/Workspace.h"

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
    letGoOfSuspects();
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

// Marking's enumeration of references: every reference an object's marking
// meets goes onto the work list (a second one to the same object within
// one object's marking is met once), and its mark is taken away again.
class ObjectSpace::ReferenceWalk {
public:
    explicit ReferenceWalk(ObjectSpace& s) : s(s) { s.marking = s.leafRunning = 1; }
    ~ReferenceWalk() {
        drop();
        s.marking = s.leafRunning = 0;
    }
    ReferenceWalk(const ReferenceWalk&) = delete;
    ReferenceWalk& operator=(const ReferenceWalk&) = delete;

    // The objects o refers to; valid until the next call, which takes their
    // marks away first (as the walk's end does).
    const std::vector<Object*>& of(Object* o) {
        drop();
        o->markReferences();
        return s.markStack;
    }

private:
    void drop() {
        for (Object* t : s.markStack)
            t->clearMark();
        s.markStack.clear();
    }
    ObjectSpace& s;
};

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
    ReferenceWalk walk(*this);
    o = ringHead;
    for (u32 n = objectCount; n > 0; n--, o = o->ringNext) {
        if (o->cleared)
            continue;
        for (Object* target : walk.of(o)) {
            const bool inRing = std::binary_search(ring.begin(), ring.end(), target);
            if (!inRing || target->cleared) {
                const LxCore::String line = o->describe();
                const char* holder = line.encode(LxCore::utf8Encoder());
                std::fprintf(stderr, "sweep check: %s holds %s object %p\n", holder ? holder : "?",
                             inRing ? "a cleared" : "a lost", static_cast<void*>(target));
                std::abort();
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Cycles checked alone
//
// An activation that outlives its frame is held by something the frame left
// behind: most often the closures it made, which it holds in turn (a closure
// keeps its maker's activation whole, for the debugger to show). When
// nothing else holds them, such a cycle would wait for a sweep. Each
// suspect is checked alone instead, as a sweep would check it: the members
// it reaches that may belong to a cycle (mayJoinCycle) are gathered with
// the references counted to each from members; a member with a holder not
// counted so is reached from outside, and so is every member it reaches.
// The members left unreached, the activation among them, are freed as a
// sweep frees what it did not reach. A reference met twice in one member
// counts once, so every error of the count falls on keeping.

void ObjectSpace::suspectCycle(Object* activation) {
    if (suspects.size() >= kSuspects)
        return;
    // Short of memory for the list, the suspect is left to the sweep.
    try {
        suspects.push_back(activation);
    } catch (const std::bad_alloc&) {
        return;
    }
    static_cast<Workspace*>(activation)->suspected = 1;
    if (suspects.size() < kSuspects)
        return;
    if (suspectsWorthChecking())
        suspectsFilled();
    else
        letGoOfSuspects();
}

void ObjectSpace::forgetSuspect(Object* activation) {
    for (Object*& o : suspects)
        if (o == activation)
            o = nullptr;
}

// A check reads some kCycleMembers objects; on a small heap a sweep reads
// fewer than the suspects' checks would, and frees them too: they are let
// go. Checked sweeps check every suspect, so that each verdict is confirmed.
bool ObjectSpace::suspectsWorthChecking() const { return objectCount >= kSuspectHeapFloor || sweepChecks; }

bool ObjectSpace::suspectsToCheck() {
    if (suspects.empty())
        return false;
    if (suspectsWorthChecking())
        return true;
    letGoOfSuspects();
    return false;
}

// After a sweep too: every suspect left is reachable.
void ObjectSpace::letGoOfSuspects() {
    for (Object* activation : suspects)
        if (activation)
            static_cast<Workspace*>(activation)->suspected = 0;
    suspects.clear();
}

void ObjectSpace::checkSuspects() {
    if (collecting)
        return;
    // Freeing one cycle may free a later suspect: its entry is cleared then.
    for (size_t i = 0; i < suspects.size(); i++) {
        Object* activation = suspects[i];
        if (!activation)
            continue;
        suspects[i] = nullptr;
        static_cast<Workspace*>(activation)->suspected = 0;
        if (freeIfCycle(activation))
            cyclesFreed++;
    }
    suspects.clear();
}

bool ObjectSpace::freeIfCycle(Object* activation) {
    if (!mayJoinCycle(*activation))
        return false;
    Object* members[kCycleMembers];
    u32 holders[kCycleMembers];
    bool reached[kCycleMembers];
    const u32 n = gatherCycle(activation, members, holders);
    if (!reachFromOutside(members, holders, reached, n))
        return false;
    if (sweepChecks)
        confirmUnreached(members, reached, n);
    // Each unreached member is held through its clearing, as a sweep's pass
    // 2 clears with every member still there; the last holds let them go.
    ReleaseBatch batch(*this);
    ObjectRef held[kCycleMembers];
    for (u32 i = 0; i < n; i++)
        if (!reached[i])
            held[i] = ObjectRef(members[i]);
    for (u32 i = 0; i < n; i++)
        if (!reached[i])
            members[i]->clear();
    return true;
}


// The members: the activation and, breadth first, what it reaches through
// objects that may join, up to kCycleMembers; each with the references
// counted to it from members. An object left out for want of room counts
// as outside: what it holds is reached.
u32 ObjectSpace::gatherCycle(Object* activation, Object** members, u32* holders) {
    ReferenceWalk walk(*this);
    u32 n = 0;
    members[n] = activation;
    holders[n++] = 0;
    for (u32 i = 0; i < n; i++) {
        for (Object* target : walk.of(members[i])) {
            // Held more widely than any member may be (a prototype, the
            // global): neither a member nor one to be. Should a member's
            // count have risen meanwhile, its holders fall short of it and
            // it counts as reached: the error falls on keeping.
            if (target->counts.references > kCycleMemberHolders)
                continue;
            Object** const end = members + n;
            Object** const found = std::find(members, end, target);
            if (found != end) {
                holders[found - members]++;
            } else if (n < kCycleMembers && mayJoinCycle(*target)) {
                members[n] = target;
                holders[n++] = 1;
            }
        }
    }
    return n;
}

// Which members something outside the group reaches: those with a holder
// not counted from members, and every member they reach. False when that
// includes the activation (the first member): nothing is garbage then.
bool ObjectSpace::reachFromOutside(Object* const* members, const u32* holders, bool* reached, u32 n) {
    u32 work[kCycleMembers];
    u32 pending = 0;
    for (u32 i = 0; i < n; i++) {
        reached[i] = holders[i] != members[i]->counts.references;
        if (reached[i])
            work[pending++] = i;
    }
    ReferenceWalk walk(*this);
    while (pending > 0 && !reached[0]) {
        for (Object* target : walk.of(members[work[--pending]])) {
            Object* const* const found = std::find(members, members + n, target);
            const u32 j = u32(found - members);
            if (j < n && !reached[j]) {
                reached[j] = true;
                work[pending++] = j;
            }
        }
    }
    return !reached[0];
}

// Under the sweep checks, a verdict is confirmed by marking from every
// outside holder: no member found unreached may be marked.
void ObjectSpace::confirmUnreached(Object* const* members, const bool* reached, u32 n) {
    SweepScope scope(*this);
    if (globalObject)
        globalObject->mark();
    markHeldObjects();
    for (u32 i = 0; i < n; i++) {
        if (!reached[i] && members[i]->isMarked()) {
            const LxCore::String line = members[i]->describe();
            const char* text = line.encode(LxCore::utf8Encoder());
            std::fprintf(stderr, "cycle check: %s is reached from outside its cycle\n", text ? text : "?");
            std::abort();
        }
    }
}

// ---------------------------------------------------------------------------
// The engine's operations

void RealEngine::suspectsFilled() {
    if (baselineStepped)
        return;
    // Any count passes a baseline this far back (counts stay below 2^30).
    trueCollectionBaseline = objects.objectCountAtCollection;
    objects.objectCountAtCollection = u32(-(collectionAllowance + 1));
    baselineStepped = true;
}

void RealEngine::triggerCollection() {
    LxCore::LockableGuard guard(*this);
    if (baselineStepped) {
        objects.objectCountAtCollection = trueCollectionBaseline;
        baselineStepped = false;
    }
    if (objects.isCollecting())
        return;
    const bool sweepDue = collectionPassed() || (effectiveDebugFlags & kCollectAtEveryTrigger);
    const bool checking = objects.suspectsToCheck();
    // Checking the suspects is collecting too: a host that refuses keeps
    // every object. They go first: what they free may leave no sweep due.
    if ((!checking && !sweepDue) || !consentsToCollect())
        return;
    if (checking) {
        objects.checkSuspects();
        if (!collectionPassed() && !(effectiveDebugFlags & kCollectAtEveryTrigger))
            return;
    }
    sweepConsented();
}

void RealEngine::collectGarbage() {
    if (objects.isCollecting() || !consentsToCollect())
        return;
    sweepConsented();
}

bool RealEngine::consentsToCollect() {
    Callback* callback = getCallback();
    return !callback || callback->garbageCollecting(*this);
}

void RealEngine::sweepConsented() {
    HoldScope hold(*this);
    objects.sweep();
    renewCollectionBaseline();
}

void RealEngine::renewCollectionBaseline() {
    baselineStepped = false;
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
