// Reference operations: names, properties, indexes, locals and this. Each
// computes its value like any operation and can also fill a Reference (the
// holder object and the property slot) for assignment, ++/--, delete,
// typeof and calls.
#pragma once
#include "script/engine/Property.h"
#include "script/engine/access/ElementSite.h"
#include "script/engine/access/Names.h"
#include "script/engine/access/Operand.h"
#include "script/engine/access/PropertySite.h"
#include "script/engine/ops/Opcode.h"

namespace LxScript {

class SlotCell;
class jsOpBinary;
class jsOpName;

// getReference flags.
enum ReferenceFlag : u32 {
    kRefForCall = 0x20,     // the reference is made for a call
    kRefOwnOnly = 0x40,     // own properties only
    kRefQuiet = 0x80,       // the object part is itself evaluated quietly
};

// A plain name, resolved along the activation's scope chain.
class jsOpVariable : public jsOpcode {
public:
    // attribute: the name stood behind an E4X "@"; the symbol becomes
    // "@name".
    jsOpVariable(DataPoolId symbol, bool attribute);

    Status execute(jsRunner& runner, Variant& result) override;
    void appendSource(LxCore::String& out) const override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'j'; }
    static constexpr OpKind kKind = OpKind::kName;
    OpKind kind() const override { return kKind; }
    jsOpVariable* asVariable() override { return this; }
    Object* peekObject(jsRunner& runner) const override;
    virtual jsOpName* asName() { return nullptr; }
    // Fills reference; a non-zero status is an error.
    virtual Status getReference(jsRunner& runner, Reference& reference, u32 flags);
    // The value without raising error 2 for a missing name.
    virtual Status evaluateQuietly(jsRunner& runner, Variant& result);

    DataPoolId getSymbol() const { return symbol; }
    bool isAttribute() const { return attribute; }
    // A plain name (not a property, index or this access): ++ of a missing
    // one raises error 2.
    virtual bool isPlainName() const { return true; }
    // target = value: the reference made with the object part evaluated
    // quietly, then the store through it.
    virtual Status assign(jsRunner& runner, const Variant& value);

protected:
    DataPoolId symbol;
    bool attribute;
};

// A plain name the running code does not declare (no "@"): a global, a
// variable of an enclosing function, or one an eval or with brings in.
class jsOpName final : public jsOpVariable {
public:
    jsOpName(DataPoolId symbol, bool attribute);

    Status execute(jsRunner& runner, Variant& result) override;
    Status getReference(jsRunner& runner, Reference& reference, u32 flags) override;
    // A global's own slot where the site found it last is written there, as
    // the global object's own write would; so is any cell the site's lookup
    // finds (assignOther); anything else by the reference.
    Status assign(jsRunner& runner, const Variant& value) override;
    // The first of those: a global's slot that takes the value in place
    // (globalSlotInPlace), where nothing runs; false, nothing done, for any
    // other.
    bool assignInPlace(jsRunner& runner, const Variant& value) {
        if (hit.holder != NameHit::kGlobalCell)
            return false;
        Object* global = runner.scriptLevel ? topLevelGlobal(hit, runner) : nearGlobal(hit, runner);
        Property* slot = global ? globalSlotInPlace(hit, global) : nullptr;
        if (!slot)
            return false;
        noteStored(value, getSymbol());
        slot->storeInPlace(value);
        return true;
    }
    Object* peekObject(jsRunner& runner) const override;
    jsOpName* asName() override { return this; }
    void describe(OperandShape& shape) const override { shape.name = &hit; }

    // The callee of name(...) from the remembered hit when reading it runs
    // nothing and gives an object; null: the general way answers. Its
    // holder is the global object or an activation (a with or catch scope
    // is left to the general way): the call's this is the global object.
    Object* findCallee(jsRunner& runner) const;
    // What the site remembers, for operands that read it in place.
    const NameHit& getHit() const { return hit; }

private:
    // Where a hit leads: a local's value, or an own cell of the holder (its
    // value, or the Property that holds it).
    struct Found {
        const Variant* value = nullptr;
        SlotCell* cell = nullptr;
        Object* holder = nullptr;
    };
    static constexpr u8 kMaxRefills = 32;   // then the site stays with the general way

    // An enclosing activation's local where the site found it last: the
    // value in place, or null when anything else answers.
    [[gnu::always_inline]] inline const Variant* closureLocal(jsRunner& runner) const;
    // An own slot of the global object where the site found it last, from
    // a function's code: its live cell, or null.
    [[gnu::always_inline]] inline SlotCell* globalCell(jsRunner& runner) const;
    // An own slot of the frame's activation where the site found it last.
    [[gnu::always_inline]] inline SlotCell* frameCell(jsRunner& runner) const;
    [[gnu::noinline]] Status executeOther(jsRunner& runner, Variant& result);
    Status assignOther(jsRunner& runner, const Variant& value);
    [[gnu::noinline]] Object* findCalleeOther(jsRunner& runner) const;
    [[gnu::noinline]] Object* peekObjectOther(jsRunner& runner) const;
    [[gnu::always_inline]] inline bool lookUp(jsRunner& runner, Found& found) const;
    [[gnu::always_inline]] inline bool matchHit(jsRunner& runner, Found& found) const;
    [[gnu::noinline]] bool remember(jsRunner& runner, Found& found) const;
    // Nothing of the running function's own activation answers the name:
    // no with or catch scope, no own slot of it.
    [[gnu::always_inline]] inline bool frameMisses(const Workspace& frame) const;
    // The closure scope passed at depth i.
    bool passes(Object* scope, u32 i) const;
    // Every closure scope before the holder.
    [[gnu::noinline]] bool passesAll(const ClosureScopes& closure) const;
    // The holder's live own cell of the name at the remembered place.
    [[gnu::always_inline]] inline bool ownCell(Object* holder, Found& found) const;
    Status readGeneral(jsRunner& runner, Variant& result);
    static Object* valueObject(const Found& found);

    mutable NameHit hit;
    mutable u8 refills = 0;
    bool cacheable;
};

// object.name. A site whose name is neither an index nor "prototype"
// remembers where its last hits were (the operation tree runs on one engine
// thread at a time), so that a receiver shaped like one met before is
// answered from the cell without a lookup; anything else goes the general
// way.
class jsOpProperty : public jsOpVariable {
public:
    jsOpProperty(jsOpcode* object, DataPoolId symbol, bool attribute);   // owns object
    ~jsOpProperty() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void appendSource(LxCore::String& out) const override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'X'; }
    static constexpr OpKind kKind = OpKind::kProperty;
    OpKind kind() const override { return kKind; }
    Status getReference(jsRunner& runner, Reference& reference, u32 flags) override;
    // The same once the caller has run the object part into value (a call
    // site that looked at the value first): the part is not run again.
    Status getReferenceOf(jsRunner& runner, Reference& reference, const Variant& value, u32 flags);
    Status evaluateQuietly(jsRunner& runner, Variant& result) override;
    bool isPlainName() const override { return false; }
    Status assign(jsRunner& runner, const Variant& value) override;
    Object* peekObject(jsRunner& runner) const override;
    // The callee of a call o.name(...) when the site answers it from a
    // remembered cell, reading nothing that runs code, with its holder (the
    // call's this, not held: the caller holds it) in receiver; null: the
    // general way (getReference) answers.
    Object* peekCallee(jsRunner& runner, Object*& receiver) const;
    // The receiver's own live slot read from its cell, when the receiver
    // lies where reading it runs nothing (typeof o.name): no Property is
    // made of the slot; false, nothing found, otherwise.
    bool peekOwnValue(jsRunner& runner, Variant& result) const;

    // ++ and -- of the receiver's own number where it lies, and op= of a
    // number read in place (side, the operator op), stored as the general
    // write would; false, nothing done, when the general way must.
    bool stepOwn(jsRunner& runner, LxCore::f64 delta, bool postfix, Variant& result);
    bool updateOwn(jsRunner& runner, const Operand& side, DataPoolId op, Variant& result);
    // op= whose right side runs: the receiver whose own writable cell holds
    // a number where it lies (into cell), else null; and, once the side
    // has run, the write the general way makes through the reference it
    // takes first (that own slot, found again by name, or a new one).
    Object* ownNumber(jsRunner& runner, const SlotCell*& cell) const;
    void storeUpdated(Object* o, const Variant& value) const { LxScript::storeUpdated(cache, o, symbol, value); }
    jsOpcode* getObject() const { return object; }

protected:
    // No element: the name is no integer a dense store could hold.
    static constexpr u32 kNoElement = 0xFFFFFFFFu;

    // The getReference flags a member's lookup takes.
    static constexpr u32 kMemberLookup = kFindCallable | kFindOwn | kFindMakeXMLChild;

    // The object expression's value as an object into reference.
    Status referObject(jsRunner& runner, Reference& reference, u32 flags);
    // A failed conversion raised an error; should a host callback have
    // cleared it, the reference goes on without an object.
    Status referValue(jsRunner& runner, Reference& reference, const Variant& value) {
        ObjectRef holder;
        if (!toObjectValue(runner, value, holder))
            return runner.status();
        reference.setObject(holder.get());
        return kStatusOK;
    }
    Status findMember(jsRunner& runner, Reference& reference, u32 flags) {
        if (reference.object)
            reference.property = reference.object->findProperty(symbol, flags & kMemberLookup);
        reference.member = 1;
        return runner.status();
    }
    // getReference's steps once the receiver is in reference.
    Status findOnReceiver(jsRunner& runner, Reference& reference, u32 flags);
    Status readOfValue(jsRunner& runner, const Variant& value, Variant& result);

    jsOpcode* object;

private:
    // The object part's value when it is an object that reading leaves as
    // it is (a local, this, a name or property read without a call); null:
    // run the part.
    Object* peekReceiver(jsRunner& runner) const {
        return receiver.decided() ? receiver.peek(runner) : object->peekObject(runner);
    }
    // The object in the cell the site's cache names for the receiver at
    // hand, when reading it runs nothing, and that receiver; null
    // otherwise.
    [[gnu::always_inline]] inline Object* peekMember(jsRunner& runner, Object*& receiver) const;
    // The receiver's own cell a remembered hit names, read or written in
    // place (or the object it holds); false or null, nothing done,
    // otherwise.
    [[gnu::always_inline]] bool readOwn(Object* o, Variant& result) const {
        u32 place;
        return cache.ownPlace(o, false, place) && readCellInPlace(*o->cellAt(place), result);
    }
    // ownObject answers (true) for a value of the own cell that is held
    // in it, into own (null for a value that is no object); false: a
    // slot's or boxed value, or no own hit, which the lookup answers.
    [[gnu::always_inline]] bool ownObject(const Object* o, Object*& own) const {
        u32 place;
        if (!cache.ownPlace(o, false, place))
            return false;
        const SlotCell* c = o->cellAt(place);
        own = c->kind == SlotCell::kObject ? c->object : nullptr;
        return c->holdsValue() && c->kind != SlotCell::kBoxed;
    }
    [[gnu::always_inline]] bool writeOwn(Object* o, const Variant& value) const {
        u32 place;
        return cache.ownPlace(o, true, place) && storeValueCell(o, *o->cellAt(place), value, symbol);
    }
    // The object part's value where it lies, whatever it holds: a local's
    // frame slot, or what a name without a slot holds in its scope; null
    // when the part must run.
    const Variant* peekHeld(jsRunner& runner) const;
    inline Status readAt(jsRunner& runner, Object* o, Variant& result);
    // execute and assign past the remembered own cell.
    [[gnu::always_inline]] inline Object* ownWritable(jsRunner& runner, u32& place) const;
    // What execute and assign do past a receiver where it lies: an element
    // site or the general way, else the object part's own peek or its run.
    [[gnu::noinline]] Status readSite(jsRunner& runner, Variant& result);
    [[gnu::noinline]] Status readRun(jsRunner& runner, Variant& result);
    [[gnu::noinline]] Status assignSite(jsRunner& runner, const Variant& value);
    // A cacheable site's write to a receiver held where it lies: the add
    // the site made last first, with nothing else on the way.
    inline Status assignTo(jsRunner& runner, Object* receiver, const Variant& value);
    [[gnu::noinline]] Status storeTo(jsRunner& runner, Object* receiver, const Variant& value);
    Status readGeneral(jsRunner& runner, Variant& result);
    Status assignValue(jsRunner& runner, const Variant& value);
    Status assignThrough(jsRunner& runner, Reference& reference, SlotCell* c, const Variant& value);
    // A remembered cell's read, else the general lookup's; "length" first
    // asks what an array keeps of it (storedLength), out of line so that
    // no other name pays for it.
    [[gnu::always_inline]] inline Status readFrom(jsRunner& runner, Object* receiver, Variant& result);
    Status readLength(jsRunner& runner, Object* receiver, Variant& result);
    [[gnu::noinline]] Status readRemembered(jsRunner& runner, Object* receiver, Variant& result);
    // The name's read off receiver by the general lookup.
    Status readByLookup(jsRunner& runner, Object* receiver, Variant& result);
    // object[12] with the index written as a constant: the element read and
    // written in its cell as jsOpIndex does (Elements.cpp), else the general
    // way.
    Status readElement(jsRunner& runner, Variant& result);
    Status assignElement(jsRunner& runner, const Variant& value);
    // The cell of the name on receiver's chain the site's cache answers
    // with (see PropertyCache::lookUp); null when the general lookup must.
    SlotCell* lookUpCell(Object* receiver, u32 flags, u32& depth) const {
        return cache.lookUp(receiver, symbol, (flags & kRefOwnOnly) != 0, depth);
    }

    // What every run reads before the cache, beside the table pointer and
    // the name, so that a read past a hit touches as few lines as it can.
    ReceiverPeek receiver;
    bool cacheable;
    u32 element = kNoElement;
    PropertyCache cache;
};
// Defined here so that the call site and the typeof test take them in line.

inline Status jsOpProperty::findOnReceiver(jsRunner& runner, Reference& reference, u32 flags) {
    // A remembered slot that is a Property already; a slot still in its
    // cell becomes one the general way.
    u32 depth;
    SlotCell* c = cacheable && reference.object ? lookUpCell(reference.object, flags, depth) : nullptr;
    if (c && c->isSlot()) {
        reference.property = c->slot;
        reference.member = 1;
        return runner.status();
    }
    return findMember(runner, reference, flags);
}

inline Status jsOpProperty::getReferenceOf(jsRunner& runner, Reference& reference, const Variant& value,
                                           u32 flags) {
    reference.symbol = symbol;
    if (const Status status = referValue(runner, reference, value))
        return status;
    return findOnReceiver(runner, reference, flags);
}

inline bool jsOpProperty::peekOwnValue(jsRunner& runner, Variant& result) const {
    Object* o = attribute ? nullptr : peekReceiver(runner);
    if (!o || !o->answersFromCells())
        return false;
    // A value held in the cell is read without running anything; a
    // Property's read may run native code, which the general way holds the
    // receiver for.
    u32 attributes;
    const SlotCell* c = o->ownCell(symbol, attributes);
    if (!c || !c->holdsValue())
        return false;
    c->load(result);
    return true;
}

// object[index], and object.@[index] with the attribute flag.
class jsOpIndex final : public jsOpProperty {
public:
    jsOpIndex(jsOpcode* object, jsOpcode* index, bool attribute);   // owns both
    ~jsOpIndex() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void appendSource(LxCore::String& out) const override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'Q'; }
    static constexpr OpKind kKind = OpKind::kIndex;
    OpKind kind() const override { return kKind; }
    Status getReference(jsRunner& runner, Reference& reference, u32 flags) override;
    // The object a live element holds when reading the site runs nothing.
    Object* peekObject(jsRunner& runner) const override;

    jsOpcode* getIndex() const { return site.getKey().getOperation(); }
    const ElementSite& elementSite() const { return site; }
    // Where an operator may read this site's number in its cell: a local
    // receiver with a local key, in cells; place left as it is otherwise.
    void describe(OperandShape& shape) const override;

    // What assignments, ++/-- and calls do to this target, with the element
    // of an array's store read and written in its cell when the key names
    // one (Elements.cpp, by the rules of access/Elements.h); anything else
    // goes the way of getReference.
    // target = value with value computed already.
    Status assign(jsRunner& runner, const Variant& value) override;
    // target op= value: update combines the target's value, left in
    // result, with its right side; append is update when it is a sum, which
    // may grow the target's text in place.
    Status assignCompound(jsRunner& runner, jsOpcode& update, jsOpBinary* append, Variant& result);
    // ++/-- of a number element when reading the site runs nothing: stored,
    // result the operation's value; false, nothing done, otherwise.
    bool stepInPlace(jsRunner& runner, LxCore::f64 delta, bool postfix, Variant& result);
    // ++/--: fills reference as getReference does, or stores the new value
    // itself (done; result the operation's value).
    Status step(jsRunner& runner, Reference& reference, LxCore::f64 delta, bool postfix, Variant& result,
                bool& done);
    // The callee of object[index](...) when reading the site runs nothing
    // and the element holds an object; receiver is the call's this (the
    // caller holds it). Null: the general way answers.
    Object* peekElementCallee(jsRunner& runner, Object*& receiver) const;

private:
    // getReference in two steps: the object and the key, evaluated in that
    // order, then the lookup of the key's name.
    Status evaluate(jsRunner& runner, Reference& reference, Variant& key, u32 flags);
    Status lookUp(jsRunner& runner, Reference& reference, const Variant& key, u32 flags);
    // evaluate into a fresh reference, a receiver that reading has no effect
    // for held without a call (Elements.cpp).
    Status evaluateInPlace(jsRunner& runner, Reference& reference, Variant& key, u32 flags);
    // The receiver's own live element the key names in its store, the
    // reference made to name it; null: the key goes the general way.
    SlotCell* elementOf(jsRunner& runner, Reference& reference, const Variant& key, u32& at) const;
    Status updateElement(jsRunner& runner, Reference& reference, u32 at, jsOpcode& update,
                         jsOpBinary* append, Variant& result);
    // The update's steps past the element's number cell updated in place
    // (NumberUpdate): run with the array held and the element pinned; else
    // (updatePeeked) the general way.
    [[gnu::noinline]] Status updateHeld(jsRunner& runner, Object& array, u32 at, Variant& result);
    [[gnu::noinline]] Status updatePeeked(jsRunner& runner, jsOpcode& update, jsOpBinary* append, Variant& result);
    // A peeked receiver, held while a key that is not read in place runs;
    // a key that names no cell goes on the general way with the receiver
    // (taken over) and the key read.
    [[gnu::noinline]] Status readPeeked(jsRunner& runner, Variant& result);
    [[gnu::noinline]] Status assignPeeked(jsRunner& runner, const Variant& value);
    // The site's ways go on by these.
    friend class ElementSite;
    // The general ways: peek false when the receiver could not be peeked.
    [[gnu::noinline]] Status readGeneral(jsRunner& runner, Variant& result, bool peek);
    // The object part run into a value: a text answers its own members.
    Status readOfValue(jsRunner& runner, Variant& result);
    Status readThrough(jsRunner& runner, Reference& reference, const Variant& key, Variant& result);
    [[gnu::noinline]] Status assignGeneral(jsRunner& runner, const Variant& value, bool peek);
    Status assignThrough(jsRunner& runner, Reference& reference, const Variant& key, const Variant& value);

    ElementSite site;       // the receiver and key, and whether they are read in the frame
    NumberUpdate decided;   // the compound right side met, decided at its first run
    // The ways execute and assign take, chosen for the site by ElementSite.
    ElementSite::ReadWay<jsOpIndex> readWay = nullptr;
    ElementSite::WriteWay<jsOpIndex> writeWay = nullptr;
};

// A name the running function declares: its slot in the workspace, or -1
// where the code generator only knew the name is declared (script scope,
// with and catch bodies).
class jsOpLocalVariable : public jsOpVariable {
public:
    jsOpLocalVariable(i32 slot, DataPoolId symbol);

    Status execute(jsRunner& runner, Variant& result) override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'V'; }
    static constexpr OpKind kKind = OpKind::kLocal;
    OpKind kind() const override { return kKind; }
    Status getReference(jsRunner& runner, Reference& reference, u32 flags) override;
    Status evaluateQuietly(jsRunner& runner, Variant& result) override;
    Object* peekObject(jsRunner& runner) const override;
    void describe(OperandShape& shape) const override {
        shape.declared = true;
        shape.slot = slot;
    }

    i32 getSlot() const { return slot; }
    // A name without a slot (script level, with and catch bodies): the
    // value its scope holds for it where it lies, when reading it runs
    // nothing; null otherwise.
    [[gnu::noinline]] const Variant* peekByName(jsRunner& runner) const;

private:
    // Where a name without a slot was found last: an own slot of the
    // frame's scope (the global object for a script's top level), with no
    // with or catch scope in front or each of them without the name, or
    // an own slot of the innermost with or catch scope.
    enum Where : u8 { kNowhere, kInScope, kInScopePastWith, kInWith };
    static constexpr u8 kMaxRefills = 32;   // then the site stays with the general way

    [[gnu::noinline]] Status readOutsideFrame(jsRunner& runner, Variant& result);
    [[gnu::noinline]] Object* peekObjectByName(jsRunner& runner) const;
    // The live cell of a name without a slot where the site found it last,
    // and its holder; null when the general way must answer.
    SlotCell* namedCell(jsRunner& runner, Object*& holder) const;
    // After the general way found the name in holder's cell, the site
    // remembers where.
    void rememberNamed(jsRunner& runner, const Reference& reference) const;

    i32 slot;
    mutable u32 namedPlace = 0;
    mutable u8 namedWhere = kNowhere;
    mutable u8 refills = 0;
};

// The frame slot a plain local read names (-1 for none), or -1 for any other
// operation.
i32 localSlotOf(const jsOpcode* op);

// this: a value, not a place. It does not offer itself as a reference, so
// typeof and calls use the value, assignment and ++ find no target (error
// 3), and nothing named "this" is ever created on the object. Its
// reference, when asked directly, holds the this-object and no property.
class jsOpThis : public jsOpVariable {
public:
    jsOpThis();

    Status execute(jsRunner& runner, Variant& result) override;
    void appendSource(LxCore::String& out) const override;
    char letter() const override { return 'e'; }
    OpKind kind() const override { return OpKind::kOther; }
    jsOpVariable* asVariable() override { return nullptr; }
    Status getReference(jsRunner& runner, Reference& reference, u32 flags) override;
    Status evaluateQuietly(jsRunner& runner, Variant& result) override;
    Object* peekObject(jsRunner& runner) const override;
    bool isPlainName() const override { return false; }
    void describe(OperandShape& shape) const override { shape.isThis = true; }
};

// Reading through a reference, with the host's undefined-name hook. With
// report, a missing name raises error 2.
Status getReferenceValue(jsRunner& runner, Reference& reference, Variant& result, bool report);
// A name's value along the scope chain, error 2 when it is missing.
Status readName(jsRunner& runner, DataPoolId symbol, Variant& result);

}  // namespace LxScript
