// Operations that store: assignment to any reference, assignment to a name
// of the running activation (through its slot when it has one), const
// declarations, and ++/-- in their general and local forms. A compound
// assignment's value is a binary operation without a left side, which
// combines the target's current value, left in the result, with its right.
#pragma once
#include <cassert>
#include "script/engine/ops/Operators.h"
#include "script/engine/ops/References.h"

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
class jsOpAssign : public jsOpcode {
public:
    // Owns target, value and constant; a plain assignment has a value
    // expression or a constant.
    jsOpAssign(jsOpVariable* target, jsOpcode* value, const Variant* constant, bool compound);
    ~jsOpAssign() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void appendSource(LxCore::String& out) const override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'B'; }

    jsOpVariable* getTarget() const { return target; }
    jsOpcode* getValue() const { return source.getOperation(); }
    const Variant* getConstant() const { return source.getConstant(); }
    bool isCompound() const { return compound; }

private:
    // target op= value: the target's reference is taken first, and the
    // result written through it.
    [[gnu::noinline]] Status assignCompound(jsRunner& runner, Variant& result);

    jsOpVariable* target;
    Operand source;         // the value expression or the constant, which this owns
    bool compound;
    jsOpBinary* append;     // value, when it is a sum that starts from the target's own value
    jsOpIndex* element;     // target, when it is an index
};

// name = value for a name of the running function: the slot when it has
// one, else the name resolved for writing. A declaration's initialiser
// discards its result (var x = 5 has no value).
class jsOpLocalAssign : public jsOpcode {
public:
    jsOpLocalAssign(i32 slot, DataPoolId symbol, jsOpcode* value, const Variant* constant,
                    bool compound, bool discardResult);
    ~jsOpLocalAssign() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void appendSource(LxCore::String& out) const override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'S'; }

    // As the whole expression of a statement. In a function's call frame
    // that statement's value is never seen (the body's result is cleared
    // when it ends), so the slot alone takes the value and result is left
    // undefined, as a declaration's initialiser leaves it. Only a call frame
    // has a block, so a slot in range answers for the frame too.
    [[gnu::always_inline]] Status executeStatement(jsRunner& runner, Variant& result) {
        if (u32(copyReach) < runner.getSlotCount() && result.getType() == Variant::kUndefined) {
            assert(!runner.scriptLevel);
            Variant& local = runner.frameSlot(u32(slot));
            if (sourceSlot >= 0)
                return copyStatement(runner.frameSlot(u32(sourceSlot)), local, result);
            if (const Variant* in = plain.peek(runner))
                return copyStatement(*in, local, result);
        }
        return runner.scriptLevel ? jsOpLocalAssign::execute(runner, result) : executeDiscarding(runner, result);
    }

    i32 getSlot() const { return slot; }
    DataPoolId getSymbol() const { return symbol; }
    jsOpcode* getValue() const { return value; }
    const Variant* getConstant() const { return constant; }
    bool isCompound() const { return compound; }
    bool discardsResult() const { return discardResult; }

protected:
    // The value into result: the constant, or the value expression (a sum
    // that starts from the name's value appends in place through target).
    Status computeValue(jsRunner& runner, Variant& result, AppendTarget* target = nullptr);
    // The assignment's value once the variable holds it: a copy in result,
    // or result left undefined when the value is discarded.
    static Status giveResult(const Variant& stored, Variant& result, bool discard) {
        if (!discard)
            result = stored;
        else if (result.getType() != Variant::kUndefined)
            result.clear();
        return kStatusOK;
    }
    // A statement's value read in place into a slot of the frame's block,
    // result left undefined.
    [[gnu::always_inline]] static Status copyStatement(const Variant& in, Variant& local, Variant& result) {
        if (in.getType() < Variant::kString && local.getType() < Variant::kScriptObject) {
            local = in;
            return kStatusOK;
        }
        return copyInPlace(in, local, result, true);
    }
    // The assignment, its value in result or (discard) not.
    [[gnu::always_inline]] inline Status run(jsRunner& runner, Variant& result, bool discard);
    [[gnu::noinline]] Status executeDiscarding(jsRunner& runner, Variant& result);
    // A name without a slot in the frame's block: by name, or through the
    // workspace.
    [[gnu::noinline]] Status assignOutsideFrame(jsRunner& runner, Variant& result, bool discard);
    // A value read in place into a slot of the frame's block.
    [[gnu::noinline]] static Status copyInPlace(const Variant& in, Variant& local, Variant& result, bool discard);
    // The value run into result first, then stored.
    [[gnu::noinline]] Status assignThroughResult(jsRunner& runner, Variant& result, bool discard);
    [[gnu::noinline]] Status combineInSlot(jsRunner& runner, Variant& result, bool discard);
    // The value in result into the slot, result kept or discarded.
    static inline Status storeResult(Variant& local, Variant& result, bool discard);

    DataPoolId symbol;
    i32 slot;
    jsOpcode* value;
    Variant* constant;
    // A plain assignment's value where reading it has no effect (the
    // constant, a local of the frame): copied slot to slot.
    Operand plain;
    bool compound;
    bool discardResult;
    jsOpBinary* append;     // value, when it is a sum that starts from the name's own value
    // How a slot of the frame's block takes the value, decided when made:
    // copied from where plain lies, run into result, or combined with the
    // slot's own value (compound, or a sum that appends to it).
    enum class Way : u8 { kCopy, kRun, kCombine };
    Way way;
    // For a statement: the source's slot when it is a local, else -1; and
    // the higher of it and slot when way is kCopy, else -1, so that one
    // range test answers for both slots and the way.
    i32 sourceSlot;
    i32 copyReach;
};

// const name = value: a second declaration of the name raises error 40.
class jsOpConstAssign : public jsOpLocalAssign {
public:
    jsOpConstAssign(i32 slot, DataPoolId symbol, jsOpcode* value, const Variant* constant,
                    bool discardResult);

    Status execute(jsRunner& runner, Variant& result) override;
    void appendSource(LxCore::String& out) const override;
    char letter() const override { return 'G'; }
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
    jsOpVariable* target;
    jsOpIndex* element;     // target, when it is an index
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
