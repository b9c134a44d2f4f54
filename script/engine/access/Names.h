// Free names read in place: what a name site remembers of where its last
// lookup ended, and the checks of a remembered local of the nearest
// closure scope and of a remembered global slot that the site and the
// operands naming it share, so that each rule has one home. The site's own
// checks of the scopes it passes, and the fill, are the name operation's
// (ops/References.cpp).
#pragma once
#include "core/SimpleArray.h"
#include "core/Types.h"
#include "core/Variant.h"
#include "script/engine/ObjectSlots.h"
#include "script/engine/Property.h"
#include "script/engine/RealEngine.h"
#include "script/engine/Runner.h"
#include "script/engine/Script.h"
#include "script/engine/Workspace.h"
#include "script/engine/access/CacheFill.h"

namespace LxScript {

// What a free-name site remembers of where its last lookup ended: an own
// slot of the innermost with or catch scope (a catch's variable), an own
// slot of the running frame's activation (a function declared there), a
// local or an own slot of an enclosing activation, an own slot of the
// global object, or the running function called by its own name. The
// scopes passed on the way are known by serials: an enclosing activation
// by its scope's, and the activations' shared slot tables that were seen
// without the name by theirs. Nothing is held: a use checks every scope on
// the way again (a table of another serial is searched for the name), so
// that an eval's var, a with or catch scope, a deleted or replaced slot or
// another shape of scopes sends the site the general way.
struct NameHit {
    static constexpr u32 kMaxScopes = 3;    // closure scopes looked through
    enum Holder : u8 {
        kNone,
        kFrameCell,     // an own slot of the running frame's activation
        kClosureLocal,  // a local of the closure scope at depth
        kClosureCell,   // an own slot of the closure scope at depth
        kGlobalCell,    // an own slot of the global object, past every closure scope
        kWithCell,      // an own slot of the innermost with or catch scope
        kOwnName,       // the running function's own name, which its body does not declare
    };
    // No scope's layout serial (serials count from 1).
    static constexpr u64 kNoLayout = ~u64(0);
    DataPoolId symbol = 0;          // the site's name
    u64 frameTable = 0;             // the frame activation's shared table, seen without the name
    u64 scopes[kMaxScopes] = {};    // the activations passed, then (kClosureLocal) the holder
    u64 tables[kMaxScopes] = {};    // the shared tables of those passed, seen without the name
    // What the running function's nearKey() is when this hit is read past
    // its frame alone: for a local of the nearest closure scope
    // (kClosureLocal at depth 0) that scope's layout serial, for a global
    // slot met past no closure scope (kGlobalCell at depth 0)
    // jsFunction::kNoClosureScopes; so that holder, depth, the scopes and
    // the runner's level are checked by one compare. kNoLayout otherwise.
    u64 nearKey = kNoLayout;
    u32 place = 0;                  // the holder's slot or cell
    u8 depth = 0;                   // closure scopes passed
    u8 holder = kNone;
};

// The remembered local in an activation with a layout, at the hit's depth:
// valid (only letting the scope go takes its layout, and that marks it
// invalid first), of the remembered scope, the slot in its block; null
// otherwise.
[[gnu::always_inline]] inline const Variant* localIn(const NameHit& hit, const Workspace& holder, u32 depth) {
    return holder.isValidByte() && holder.getScopeInfo()->serial == hit.scopes[depth] ? holder.blockSlot(hit.place)
                                                                                       : nullptr;
}

// The remembered local of the closure scope at the hit's depth, that scope
// checked alone (an activation with a layout, then localIn); null otherwise.
// depth: the hit's, given as a constant where the caller has checked it.
[[gnu::always_inline]] inline const Variant* holderLocal(const NameHit& hit, const ClosureScopes& closure,
                                                         u32 depth) {
    auto* scope = closure.get(i32(depth));
    if (!scope || scope->getObjectID() != kWorkspaceId || !static_cast<Workspace*>(scope)->getScopeInfo())
        return nullptr;
    return localIn(hit, *static_cast<Workspace*>(scope), depth);
}

[[gnu::always_inline]] inline const Variant* holderLocal(const NameHit& hit, const ClosureScopes& closure) {
    return holderLocal(hit, closure, hit.depth);
}

// Whether the holder's cell at the remembered place is the name's. A name
// has one entry in a table, so the entry at the place names the cell
// whatever the table's serial.
[[gnu::always_inline]] inline bool namedAt(const Object* holder, u32 place, DataPoolId symbol) {
    const SlotTable* table = holder->slotTable();
    return holder->isValidByte() && place < table->size() && table->at(place).symbol == symbol;
}

// The holder's cell of the name at the remembered place, live or not.
[[gnu::always_inline]] inline SlotCell* cellNamedAt(Object* holder, u32 place, DataPoolId symbol) {
    return namedAt(holder, place, symbol) ? holder->cellAt(place) : nullptr;
}

// The holder's live own cell of the name at the remembered place.
[[gnu::always_inline]] inline SlotCell* liveCellAt(Object* holder, u32 place, DataPoolId symbol) {
    SlotCell* c = cellNamedAt(holder, place, symbol);
    return c && (c->holdsValue() || (c->isSlot() && !c->slot->isRemoved())) ? c : nullptr;
}

// The object a cell holds when reading it runs nothing; null otherwise.
[[gnu::always_inline]] inline Object* cellObject(const SlotCell& c) {
    if (c.kind == SlotCell::kObject)
        return c.object;
    return c.holdsValue() ? c.heldObject() : (c.slot ? c.slot->objectInPlace() : nullptr);
}

// The object holder's live own slot named symbol at place holds, where
// reading it runs nothing. Null when the general read must answer.
[[gnu::always_inline]] inline Object* objectAt(Object* holder, u32 place, DataPoolId symbol) {
    const SlotCell* c = liveCellAt(holder, place, symbol);
    return c ? cellObject(*c) : nullptr;
}

[[gnu::always_inline]] inline SlotCell* liveCellOf(const NameHit& hit, Object* holder) {
    return liveCellAt(holder, hit.place, hit.symbol);
}

// Nothing of the running function's frame stands before its closure
// scopes: it made no activation, or its activation has no with or catch
// scope and the shared table seen without the name.
[[gnu::always_inline]] inline bool framePassesOn(const NameHit& hit, const jsRunner& runner) {
    const Workspace* frame = runner.peekScope();
    if (!frame) [[likely]]
        return true;
    return !frame->getWithChain() && frame->slotTable()->getSerial() == hit.frameTable;
}

// Whether the hit is read past the running function's frame alone, with
// the running function's key (see NameHit::nearKey).
[[gnu::always_inline]] inline bool nearAlone(const NameHit& hit, u64 key, jsRunner& runner) {
    return runner.function->nearKey() == key && hit.nearKey == key && framePassesOn(hit, runner);
}

// The global object, for a name remembered there, read from a function's
// frame that passes on and has no closure scope: its cell alone is then
// checked. Null when the site's own lookup must answer.
[[gnu::always_inline]] inline Object* nearGlobal(const NameHit& hit, jsRunner& runner) {
    return nearAlone(hit, jsFunction::kNoClosureScopes, runner) ? runner.engine->getGlobalObject() : nullptr;
}

// The global object's live cell of such a name.
[[gnu::always_inline]] inline SlotCell* nearGlobalCell(const NameHit& hit, jsRunner& runner) {
    Object* global = nearGlobal(hit, runner);
    return global ? liveCellOf(hit, global) : nullptr;
}

// The global object, for a name remembered there, read from top-level code
// whose scope is the global object without a with or catch scope.
inline Object* topLevelGlobal(const NameHit& hit, jsRunner& runner) {
    Object* global = runner.engine->getGlobalObject();
    const Workspace* frame = runner.peekScope();
    if (hit.holder != NameHit::kGlobalCell || !runner.scriptLevel || !frame || frame != global ||
        frame->getWithChain())
        return nullptr;
    return global;
}

// The global object's live cell of such a name.
[[gnu::always_inline]] inline SlotCell* topLevelGlobalCell(const NameHit& hit, jsRunner& runner) {
    Object* global = topLevelGlobal(hit, runner);
    return global ? liveCellOf(hit, global) : nullptr;
}

// The global object's slot at the remembered place when a write is a store
// in place, as storeOwn would make it: a Property of the global (a
// script-level var is one from its declaration) that putsInPlace and is
// not removed, on a global with nothing to put through. Null when storeOwn
// or the general write must answer (a watched slot, a value in its cell).
inline Property* globalSlotInPlace(const NameHit& hit, Object* global) {
    if (!namedAt(global, hit.place, hit.symbol))
        return nullptr;
    const SlotCell& c = *global->cellAt(hit.place);
    if (!c.isSlot())
        return nullptr;
    Property* slot = c.slot;
    if (!slot->putsInPlace(kRemoved) || slot->getOwner() != global)
        return nullptr;
    const ObjectData* data = global->getData();
    return data && data->putThrough ? nullptr : slot;
}

// The live cell of a name remembered as an own slot of the nearest closure
// scope (a function declared in the enclosing function), read from a frame
// that passes on; null when the site's own lookup must answer.
[[gnu::always_inline]] inline SlotCell* nearClosureCell(const NameHit& hit, jsRunner& runner) {
    if (hit.holder != NameHit::kClosureCell || hit.depth != 0 || !framePassesOn(hit, runner))
        return nullptr;
    auto* scope = runner.function->closureScopes().nearest();
    return scope && scope->getObjectID() == kWorkspaceId ? liveCellOf(hit, scope) : nullptr;
}

// The remembered local of the nearest closure scope, for a function whose
// key is that scope's layout (nearAlone): in place, with nothing called.
// The function found that scope and its layout once, when it was made (a
// valid scope keeps its layout); its validity and block (which moves when
// the enclosing call ends) are read at each use.
[[gnu::always_inline]] inline const Variant* nearLocalOf(const NameHit& hit, const jsFunction& function) {
    const Workspace& scope = function.nearActivation();
    if (!scope.isValidByte())
        return nullptr;
    // A valid activation with a layout holds every local and parameter of
    // it: in its frame's block while the call runs (slotCountFor), then,
    // held by this function, in a copy of that block at full size
    // (leaveFrame). The place is one of them (a site never remembers
    // arguments or the callee, jsOpName::cacheable), so the slot is there
    // and callers' tests of the answer fold.
    if (hit.place >= scope.getSlotCount())
        __builtin_unreachable();
    const Variant* local = scope.blockSlot(hit.place);
    if (!local)
        __builtin_unreachable();
    return local;
}

// The value of a name remembered as a local of the nearest closure scope,
// read from a frame that passes on; null when the site's own lookup must
// answer.
[[gnu::always_inline]] inline const Variant* peekNearLocal(const NameHit& hit, jsRunner& runner) {
    const jsFunction& function = *runner.function;
    if (function.nearKey() != hit.nearKey || hit.nearKey == jsFunction::kNoClosureScopes ||
        !framePassesOn(hit, runner))
        return nullptr;
    return nearLocalOf(hit, function);
}

// The value kept in the global object's plain slot at the remembered place
// (a Property whose value is kept in it, read without a call); null
// otherwise. A removed slot and one resolved again fail one test. Code
// runs only while the global object stands (as nearGlobal takes it).
[[gnu::always_inline]] inline const Variant* plainGlobalValue(const NameHit& hit, jsRunner& runner) {
    const Object* global = runner.engine->getGlobalObject();
    if (!namedAt(global, hit.place, hit.symbol))
        return nullptr;
    const SlotCell& c = *global->cellAt(hit.place);
    if (!c.isSlot())
        return nullptr;
    Property* slot = c.slot;
    return slot->getKind() == Property::kPlain && !(slot->getAttributes() & (kReResolve | kRemoved))
               ? &slot->cachedValue()
               : nullptr;
}

// A free name's value in place: a remembered local of the nearest closure
// scope, or a plain slot of the global object met past no closure scope,
// both read past the frame alone (one compare of keys tells which); null
// when the name must be run.
[[gnu::always_inline]] inline const Variant* peekName(const NameHit& hit, jsRunner& runner) {
    const jsFunction& function = *runner.function;
    const u64 key = function.nearKey();
    if (key != hit.nearKey || !framePassesOn(hit, runner))
        return nullptr;
    return key == jsFunction::kNoClosureScopes ? plainGlobalValue(hit, runner) : nearLocalOf(hit, function);
}

// Where a name without a slot of its site lies in an activation's slots: a
// variable or parameter its scope declares (a constant is none), found
// once for that scope.
struct DeclaredSlot {
    const ScopeInfo* scope = nullptr;   // what index was found for; never followed
    i32 index = -1;                     // -1: none

    i32 in(const ScopeInfo* info, DataPoolId symbol) {
        if (info != scope) {
            const i32 tagged = info ? info->lookupRunning(symbol) : 0;
            scope = info;
            if (!tagged || (tagged & ScopeInfo::kSlotTagMask) == ScopeInfo::kConstantSlot ||
                !Workspace::resolveLocal(info, symbol, index))
                index = -1;
        }
        return index;
    }
};

// The frame slot of a variable or parameter the running function declares,
// assigned in a with or catch body, where its site keeps no slot: what
// resolveForWrite and the alias's put would write, when no object of the
// with chain may have the name and the activation's own cell of it is
// absent or the alias of that slot with nothing to call or report (no watch
// or watchpoint, writable, marked written already). Null when the general
// write must answer. Found before the value runs, as the general way
// resolves first.
inline Variant* declaredLocalForWrite(jsRunner& runner, DataPoolId symbol, DeclaredSlot& declared) {
    Workspace* scope = runner.peekScope();
    if (!scope || !scope->isValidByte() || scope->isCleared() || scope->getData() || !CacheFill::opens(runner))
        return nullptr;
    // The running function's own scope only: its code, which holds the
    // scope, outlives every run of the site, so the memo's key is never
    // another scope at the same address.
    const ScopeInfo* info = scope->getScopeInfo();
    if (!runner.function || runner.function->getScopeInfo() != info)
        return nullptr;
    const i32 index = declared.in(info, symbol);
    if (index < 0 || u32(index) >= runner.getSlotCount() || !scope->withChainLacks(symbol))
        return nullptr;
    if (const i32 place = scope->slotTable()->find(symbol); place >= 0) {
        const SlotCell* c = scope->cellAt(u32(place));
        const Property* p = c->isSlot() ? c->slot : nullptr;
        constexpr u32 kCalls = kReadOnly | kWatched | kWatchpoint | kRemoved;
        if (!p || p->getKind() != Property::kRef || static_cast<const RefProperty*>(p)->getSlot() != u32(index) ||
            (p->getAttributes() & kCalls) || !p->isMarkedWritten())
            return nullptr;
    }
    return &runner.frameSlot(u32(index));
}

}  // namespace LxScript
