// Operations that store: assignment to any reference, assignment to a name
// of the running activation (through its slot when it has one), const
// declarations, and ++/-- in their general and local forms. A compound
// assignment's value is a binary operation without a left side, which
// combines the target's current value, left in the result, with its right.
#pragma once
#include "script/engine/ops/Operators.h"
#include "script/engine/ops/References.h"
#include "script/engine/access/Names.h"

namespace LxScript {

// The slot a reference names, for a sum that goes back into it: its text
// when the store through the reference replaces the value and does nothing
// else (an own plain slot or an activation's local, nothing watching).
class ReferenceTarget final : public AppendTarget {
public:
    explicit ReferenceTarget(const Reference& reference) : reference(reference) {}
    LxCore::String* text(jsRunner& runner) override;

private:
    const Reference& reference;
};

// target = value, target op= value. Without a target (not a reference)
// it raises error 3.
class jsOpCall;

// The sums around the one that starts from a place's own value, innermost
// first (the sums with a and then b in s = s + a + b): the place's text is
// read first, and each term runs in its turn, but the terms' simple values
// are appended only once the last has run, so that the text may grow where
// the place holds it and no term sees the place change before the store
// (run). Decided when the assignment is made; none under GeneralBuild.
class AppendChain {
public:
    AppendChain() = default;
    ~AppendChain();
    AppendChain(const AppendChain&) = delete;
    AppendChain& operator=(const AppendChain&) = delete;

    // Keeps the innermost sum of value whose left side starts(left)
    // accepts and the sums around it; nothing when value is no such chain
    // of two sums or more.
    template <class Starts>
    void decide(jsOpcode* value, Starts starts);
    bool empty() const { return count == 0; }
    // The value for target's place: the innermost sum, then those around
    // it, the terms appended there at once when the place holds the text.
    Status run(jsRunner& runner, Variant& result, AppendTarget& target) const;

private:
    // The sums from the i-th on (0 the innermost) by their own rule, once
    // the value is no text.
    Status runFrom(jsRunner& runner, Variant& result, u32 i) const;

    jsOpBinary* first = nullptr;
    jsOpBinary** sums = nullptr;     // from the tree's arena or the core heap, as operations are
    u32 count = 0;
};

class jsOpAssign : public jsOpcode {
public:
    // Owns target, value and constant; a plain assignment has a value
    // expression or a constant.
    jsOpAssign(jsOpVariable* target, jsOpcode* value, const Variant* constant, bool compound);
    ~jsOpAssign() override;

    static constexpr OpKind kKind = OpKind::kAssign;
    OpKind kind() const override { return kKind; }
    Status execute(jsRunner& runner, Variant& result) override;
    void appendSource(LxCore::String& out) const override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'B'; }

    jsOpVariable* getTarget() const { return target; }
    jsOpcode* getValue() const { return source.getOperation(); }
    const Variant* getConstant() const { return source.getConstant(); }
    bool isCompound() const { return compound; }
    // The assignment is a statement's whole expression. Its statement
    // says so when made, so the compiled text is unchanged.
    void setStatementValue();

private:
    // target op= value: the target's reference is taken first, and the
    // result written through it.
    [[gnu::noinline]] Status assignCompound(jsRunner& runner, Variant& result);
    // assignCompound past its in-place cases: through a Reference, in a
    // frame of its own so that those cases need none.
    [[gnu::noinline]] Status assignCompoundGenerally(jsRunner& runner, Variant& result);
    // object.name op= value for an own number, whose value runs.
    Status updateMember(jsRunner& runner, Object& receiver, LxCore::f64 number, jsOpcode& value,
                        Variant& result);

    jsOpVariable* target;
    Operand source;         // the value expression or the constant, which this owns
    bool compound;
    AppendChain chain;      // value, when it is a chain of sums that starts from the target's own value
    jsOpBinary* append;     // value, when it is a sum that starts from the target's own value
    jsOpCall* concat;       // value, when it is target.concat(...)
    jsOpIndex* element;     // target, when it is an index
    Operand placeKey;       // element's key, read in place to find its slot (MemberTarget)
    // target op= side for object.name and a numeric operator whose right
    // operand may be read in place: the property's own number updated
    // where it lies (jsOpProperty::updateOwn); null otherwise.
    jsOpProperty* member;
    DataPoolId memberOp = 0;    // set before memberSide is decided
    const Operand* memberSide;
    // append, decided when made; else chain, for a chain of sums.
    jsOpBinary* appendFor(jsOpcode* value, bool compound);
    // The way execute takes, decided when made (wayOf).
    using Way = Status (*)(jsOpAssign& self, jsRunner& runner, Variant& result);
    Way wayOf() const;
    // The value run, then stored; a binary operation by its path
    // (kBinary), with no jump through execute.
    template <bool kBinary>
    static Status runWay(jsOpAssign& self, jsRunner& runner, Variant& result);
    static Status peekWay(jsOpAssign& self, jsRunner& runner, Variant& result);
    // The same for a statement's whole expression naming a free name,
    // whose value a call frame never reads: a global's slot takes the
    // value from where it lies (jsOpName::assignInPlace).
    static Status peekNameStatementWay(jsOpAssign& self, jsRunner& runner, Variant& result);
    static Status compoundWay(jsOpAssign& self, jsRunner& runner, Variant& result);
    static Status appendWay(jsOpAssign& self, jsRunner& runner, Variant& result);
    // A sum appending to a member or element, or a chain of sums: run by
    // the value's path (which a number takes fastest) until the value
    // stored is a text, then through the place (appendingWay) until it is
    // none: way is a cache of which.
    template <bool kBinary>
    static Status runWatchingWay(jsOpAssign& self, jsRunner& runner, Variant& result);
    static Status appendMemberWay(jsOpAssign& self, jsRunner& runner, Variant& result);
    static Status appendNamedChainWay(jsOpAssign& self, jsRunner& runner, Variant& result);
    // Those two: the value through the place into, then stored.
    Status appendThrough(jsRunner& runner, Variant& result, AppendTarget& into);
    static Status concatWay(jsOpAssign& self, jsRunner& runner, Variant& result);
    static Status concatMemberWay(jsOpAssign& self, jsRunner& runner, Variant& result);
    static Status noTargetWay(jsOpAssign& self, jsRunner& runner, Variant& result);
    // The value through the target: the element's way, or the reference's.
    inline Status store(jsRunner& runner, const Variant& value);
    Way appendingWay;       // for runWatchingWay: the way through the place
    Way way;
};

// name = value for a name of the running function: the slot when it has
// one, else the name resolved for writing. A declaration's initialiser
// discards its result (var x = 5 has no value).
class jsOpLocalAssign : public jsOpcode {
public:
    static constexpr OpKind kKind = OpKind::kLocalAssign;
    OpKind kind() const override { return kKind; }
    jsOpLocalAssign(i32 slot, DataPoolId symbol, jsOpcode* value, const Variant* constant,
                    bool compound, bool discardResult);
    ~jsOpLocalAssign() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void appendSource(LxCore::String& out) const override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'S'; }

    i32 getSlot() const { return slot; }
    DataPoolId getSymbol() const { return symbol; }
    jsOpcode* getValue() const { return value; }
    const Variant* getConstant() const { return constant; }
    bool isCompound() const { return compound; }
    bool discardsResult() const { return discardResult; }
    // The assignment is a statement's whole expression. Its statement
    // says so when made, so the compiled text is unchanged.
    void setStatementValue();

protected:
    // The value into result: the constant, or the value expression (a sum
    // that starts from the name's value appends in place through target).
    inline Status computeValue(jsRunner& runner, Variant& result, AppendTarget* target = nullptr);
    // The value expression run for target's place: a sum or a concat that
    // starts from the name's own text may grow it there.
    inline Status runAppending(jsRunner& runner, Variant& result, AppendTarget& target);
    // The assignment's value once the variable holds it: a copy in result,
    // or result left undefined for a declaration.
    Status giveResult(const Variant& stored, Variant& result) const {
        if (!discardResult)
            result = stored;
        else if (result.getType() != Variant::kUndefined)
            result.clear();
        return kStatusOK;
    }
    // append, decided when made; else chain, for a chain of sums.
    jsOpBinary* appendFor(jsOpcode* value);
    // runAppending for a chain or concat.
    Status appendOtherwise(jsRunner& runner, Variant& result, AppendTarget& target);
    // The ways, one of which execute jumps to.
    using Way = Status (*)(jsOpLocalAssign& self, jsRunner& runner, Variant& result);
    // The value where peek finds it, copied.
    static Status copyWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result);
    // A statement's whole expression, its value unseen in a call frame,
    // whose block holds both slots (see setStatementValue): a local's
    // value, or one peek finds.
    static Status copyLocalStatementWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result);
    static Status copyStatementWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result);
    // The same from a free name read where its site found it last.
    static Status copyNameStatementWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result);
    // The same from a catch variable held in its frame (jsOpCaughtValue).
    static Status copyCaughtStatementWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result);
    static Status runWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result);
    // The same for a statement's whole expression: in a call frame an object
    // changes holders from result to the slot, without a count going up and
    // down again.
    static Status runStatementWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result);
    // The same for a slot the frame's block holds: no range test. A binary
    // operation runs by its path (kBinary), with no jump through execute.
    template <bool kBinary>
    static Status runLocalStatementWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result);
    // A declaration's value that runs, into a slot the frame's block holds.
    static Status runDeclarationWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result);
    // A slot below the special ones, which stands only in function code
    // (see setStatementValue).
    static bool inBlock(i32 slot) { return slot >= 0 && slot < Workspace::kArgumentsSlot; }
    static Status combineWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result);
    // A chain of sums (chain): combined with the slot's own value while
    // that is a text, else run by the value's path into result.
    static Status chainWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result);
    // What peek found into the frame's slot, as copyStatement; the value
    // run into result first when peek found none.
    [[gnu::always_inline]] inline Status copyPeeked(jsRunner& runner, const Variant* in, Variant& result);
    // A statement's value into a slot of the frame's block.
    [[gnu::always_inline]] inline Status copyStatement(const Variant& in, Variant& local, Variant& result) const;
    // A name without a slot in the frame's block: by name, or through the
    // workspace.
    [[gnu::noinline]] Status assignOutsideFrame(jsRunner& runner, Variant& result);
    Status assignDeclared(jsRunner& runner, Variant& local, Variant& result);
    // A value read in place into a slot of the frame's block.
    [[gnu::noinline]] Status copyInPlace(const Variant& in, Variant& local, Variant& result) const;
    // The same for a statement's value (see copyStatement).
    [[gnu::noinline]] Status copyStatementValue(const Variant& in, Variant& local, Variant& result) const;
    // The value run into result first, then stored.
    [[gnu::noinline]] Status assignThroughResult(jsRunner& runner, Variant& result);
    [[gnu::noinline]] Status runStatement(jsRunner& runner, Variant& result);
    // result into local: an object moved, anything else copied.
    [[gnu::noinline]] static Status takeObjectOrCopy(Variant& local, Variant& result);
    // A declaration's value moved into local, result left undefined.
    static inline Status moveDeclared(Variant& local, Variant& result);
    static inline Status storeStatementValue(Variant& local, Variant& result);
    [[gnu::noinline]] Status combineInSlot(jsRunner& runner, Variant& result);
    // The value in result into the slot, result kept or discarded.
    inline Status storeResult(Variant& local, Variant& result) const;

    // First, beside the table pointer, what every run reads: the way and
    // the slots the ways test and copy.
    //
    // How a slot of the frame's block takes the value, decided when made:
    // copied from where plain lies, run into result, or combined with the
    // slot's own value (compound, or a sum that appends to it); or, for a
    // statement's whole expression, copied without giving a value (the
    // body's result is cleared when a call ends, so no one reads it).
    Way way;
    // The higher of slot and the source's (plain.localSlot()) for a copy
    // (when the tree is not built for the general paths), else -1: one
    // range test answers for both slots.
    i32 copyReach;
    i32 slot;
    // slot and the source's slot as byte offsets in the frame's block, for
    // the statement's copy (read only when both are in range).
    intptr_t slotOffset;
    intptr_t sourceOffset;
    jsOpcode* value;
    Variant* constant;
    // A plain assignment's value where reading it has no effect (the
    // constant, a local of the frame): copied slot to slot.
    Operand plain;
    DataPoolId symbol;
    bool compound;
    bool discardResult;
    AppendChain chain;      // value, when it is a chain of sums that starts from the name's own value
    jsOpBinary* append;     // value, when it is a sum that starts from the name's own value
    jsOpCall* concat;       // value, when it is name.concat(...)
    bool appendsOtherwise;  // a chain or concat
    // A name without a slot (in a with or catch body): the local it names.
    DeclaredSlot declared;
    static Variant& atOffset(Variant* block, intptr_t offset) {
        return *reinterpret_cast<Variant*>(reinterpret_cast<char*>(block) + offset);
    }
};

// const name = value: a second declaration of the name raises error 40.
class jsOpConstAssign : public jsOpLocalAssign {
public:
    jsOpConstAssign(i32 slot, DataPoolId symbol, jsOpcode* value, const Variant* constant,
                    bool discardResult);

    Status execute(jsRunner& runner, Variant& result) override;
    void appendSource(LxCore::String& out) const override;
    char letter() const override { return 'G'; }
    // Not a plain local assignment: it keeps its own execute.
    OpKind kind() const override { return OpKind::kOther; }
};

// ++target, target--, ... On a conversion error nothing is stored.
class jsOpIncDec : public jsOpcode {
public:
    jsOpIncDec(jsOpVariable* target, i32 delta, bool postfix);   // owns target
    ~jsOpIncDec() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void appendSource(LxCore::String& out) const override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'P'; }

private:
    // execute past its in-place steps: through a Reference, in a frame of
    // its own so that those steps need none.
    [[gnu::noinline]] Status stepGenerally(jsRunner& runner, Variant& result);

    jsOpVariable* target;
    jsOpIndex* element;     // target, when it is an index
    jsOpProperty* member;   // target, when it is object.name
    i32 delta;              // +1 or -1
    bool postfix;
};

// ++name for a name of the running function, through its slot when it has
// one. On a conversion error nothing is stored.
class jsOpLocalIncDec : public jsOpcode {
public:
    jsOpLocalIncDec(i32 slot, DataPoolId symbol, LxCore::f64 delta, bool postfix);

    Status execute(jsRunner& runner, Variant& result) override;
    void appendSource(LxCore::String& out) const override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'T'; }

private:
    // A name without a frame slot, or a value that is not a number.
    [[gnu::noinline]] Status stepOutsideFrame(jsRunner& runner, Variant& result);

    DataPoolId symbol;
    i32 slot;
    LxCore::f64 delta;
    bool postfix;
};

// The primitive value of value in place (an object's default value, hint
// 0 number, 1 string); false when that raised an error, value unchanged.
// Anything but an object is its own primitive value, without a call.
bool objectToPrimitiveInPlace(jsRunner& runner, Variant& value, LxCore::u8 hint);
inline bool toPrimitiveInPlace(jsRunner& runner, Variant& value, LxCore::u8 hint = 0) {
    return value.getType() != Variant::kScriptObject || objectToPrimitiveInPlace(runner, value, hint);
}

}  // namespace LxScript
