// Expression operations that compute a value without storing it: constants,
// the binary operators with their overloading through operator methods,
// && and ||, the unary operators (typeof and delete of references too),
// void, ?: and the list, which is also the argument and element list of
// calls and literals.
//
// Operators are named by their data-pool ids (1..48) everywhere: in the
// tree, the compiled text and the names of operator methods.
#pragma once
#include "script/engine/access/BinarySite.h"
#include "script/engine/ops/Opcode.h"

namespace LxCore {
class BasicArray;
}  // namespace LxCore

namespace LxScript {

class TVVariantArray;

// The place a sum goes back into (s += x, s = s + x, o.p += x, a[i] += x,
// s = s.concat(x)), asked once the right side has run so that it sees what
// that side did.
class AppendTarget {
public:
    // The text the place holds, when the store will only replace it: a
    // variable's, a property's or an element's own. Null when it holds no
    // text or the store does more (read-only, watched, a setter, inherited...).
    virtual LxCore::String* text(jsRunner& runner) = 0;

protected:
    ~AppendTarget() = default;
};

// value's text followed by right's, where held (a place's text, which the
// sum replaces anyway) is that very text: the place lets go of it first, so
// that the append is its only holder and grows it in place (the buffer
// doubling) rather than copying it. The place and value get the sum, and
// the old text back when the append fails. False, nothing done, when value
// holds no text that held shares. right is a simple value.
bool appendInPlace(Variant& value, const Variant& right, LxCore::String* held);

// A constant value. Kind 4 makes it a number, kinds 5 and 6 a string (the
// parse-tree kinds of number and string literals).
class jsOpConstant : public jsOpcode {
public:
    explicit jsOpConstant(const Variant& value, i32 kind = 0);
    // The data pool's value of a constant id.
    explicit jsOpConstant(DataPoolId poolConstant);

    Status execute(jsRunner& runner, Variant& result) override;
    void appendSource(LxCore::String& out) const override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    bool isConstant() const override { return true; }
    void describe(OperandShape& shape) const override { shape.constant = &value; }
    char letter() const override { return 'F'; }

    const Variant& getValue() const { return value; }
    // A constant as a parse-tree kind asks for it.
    static void convertForKind(Variant& value, i32 kind);

private:
    Variant value;
};

// left op right. Either side is an operation or a constant; a left side
// with neither is the value already in the result (compound assignment).
// The operator, the sides and the path chosen for them are its BinarySite;
// what no path answers goes on by the general steps here.
class jsOpBinary : public BinarySite {
public:
    jsOpBinary(i32 op, jsOpcode* left, jsOpcode* right) { finishMaking(op, left, nullptr, 0, right, nullptr, 0); }
    jsOpBinary(i32 op, const Variant& leftConstant, i32 kind, jsOpcode* right) {
        finishMaking(op, nullptr, &leftConstant, kind, right, nullptr, 0);
    }
    jsOpBinary(i32 op, jsOpcode* left, const Variant& rightConstant, i32 kind) {
        finishMaking(op, left, nullptr, 0, nullptr, &rightConstant, kind);
    }
    // Every field at once (the compiled-script reader); the operator id as
    // stored, older files' codes included.
    jsOpBinary(i32 op, jsOpcode* left, jsOpcode* right, const Variant* leftConstant,
               const Variant* rightConstant) {
        finishMaking(op, left, leftConstant, 0, right, rightConstant, 0);
    }
    ~jsOpBinary() override;

    Status execute(jsRunner& runner, Variant& result) override;
    Truth test(jsRunner& runner) override;
    void describe(OperandShape& shape) const override;
    // The same, for a sum that goes back into target's variable: when that
    // variable and the left value share a text, the variable lets go of it
    // so that the text grows in place instead of being copied.
    Status executeAppending(jsRunner& runner, Variant& result, AppendTarget& target);
    // The same with the left value in result already (the sum around one
    // that ran: s = s + a + b): the right side runs and is added to it.
    Status executeFromLeft(jsRunner& runner, Variant& result, AppendTarget& target);
    // result op right with the right value made already, beside a left
    // value in result that is no object (a chain of sums that kept its
    // terms' values until the last had run).
    Status withRightValue(jsRunner& runner, Variant& result, const Variant& right);
    void appendSource(LxCore::String& out) const override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'C'; }
    static constexpr OpKind kKind = OpKind::kBinary;
    OpKind kind() const override { return kKind; }

    i32 getOperator() const { return op; }
    i32 getOverloadId() const { return overloadId; }
    bool isNegated() const { return negate; }
    const jsOpcode* getLeft() const { return lhs.getOperation(); }
    const jsOpcode* getRight() const { return rhs.getOperation(); }
    const Variant* getLeftConstant() const { return lhs.getConstant(); }
    const Variant* getRightConstant() const { return rhs.getConstant(); }
    const Operand& getLeftOperand() const { return lhs; }
    const Operand& getRightOperand() const { return rhs; }
    // Older files store "in" and "instanceof" as their reserved words.
    static i32 mapStoredOperator(i32 op);

private:
    void setOperator(i32 id);
    void finishMaking(i32 id, jsOpcode* left, const Variant* lc, i32 leftKind, jsOpcode* right,
                      const Variant* rc, i32 rightKind);
    static Operand sideOf(jsOpcode* operation, const Variant* constant, i32 kind);
    void dropOperands();
};

// && and ||: the right side runs only when the left one does not decide.
class jsOpLogAndOr : public jsOpBinary {
public:
    using jsOpBinary::jsOpBinary;

    Status execute(jsRunner& runner, Variant& result) override;
    Truth test(jsRunner& runner) override;
    // No binary path of its own: an operand runs it.
    void describe(OperandShape&) const override {}
    char letter() const override { return 'U'; }
    static constexpr OpKind kKind = OpKind::kLogical;
    OpKind kind() const override { return kKind; }
};

// ~ ! + - of a value; typeof and void of a value; delete of a value that is
// not a reference (the value is computed, the result is false).
class jsOpUnary : public jsOpcode {
public:
    // The operator id as stored; older files' codes are mapped.
    jsOpUnary(i32 op, jsOpcode* operand);
    ~jsOpUnary() override;

    Status execute(jsRunner& runner, Variant& result) override;
    // !x as a condition: the operand's own test, negated.
    Truth test(jsRunner& runner) override;
    void appendSource(LxCore::String& out) const override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'h'; }
    static constexpr OpKind kKind = OpKind::kUnary;
    OpKind kind() const override { return kKind; }

    i32 getOperator() const { return op; }
    bool isOverloadable() const { return overloadable; }
    const jsOpcode* getOperand() const { return operand; }
    // Older files store 15/16 for unary + and -, and the reserved words of
    // delete, typeof and void.
    static i32 mapStoredOperator(i32 op);

protected:
    jsOpcode* operand;
    u8 op;
    bool overloadable;
};

// typeof and delete of a reference: an undeclared name has typeof
// "undefined", without an error.
class jsOpUnaryRef : public jsOpUnary {
public:
    jsOpUnaryRef(i32 op, jsOpcode* reference);

    Status execute(jsRunner& runner, Variant& result) override;
    void appendSource(LxCore::String& out) const override;
    char letter() const override { return 'i'; }

private:
    i32 typeOfSlot;     // typeof of a local with a slot: the slot, else -1
};

class jsOpVoid : public jsOpcode {
public:
    explicit jsOpVoid(jsOpcode* operand);
    ~jsOpVoid() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void appendSource(LxCore::String& out) const override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'k'; }

private:
    jsOpcode* operand;
};

// condition ? then : else
class jsOpTernary : public jsOpcode {
public:
    jsOpTernary(jsOpcode* condition, jsOpcode* thenValue, jsOpcode* elseValue);
    ~jsOpTernary() override;

    Status execute(jsRunner& runner, Variant& result) override;
    Truth test(jsRunner& runner) override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'd'; }
    static constexpr OpKind kKind = OpKind::kConditional;
    OpKind kind() const override { return kKind; }

private:
    jsOpcode* condition;
    jsOpcode* thenValue;
    jsOpcode* elseValue;
    bool conditionTests;        // see answersTest
};

// A comma expression, or the entries of an argument, element or case list.
// Entries may be null (a hole, or default in a case list).
class jsOpList : public jsOpcode {
public:
    explicit jsOpList(bool comma);
    ~jsOpList() override;

    // The comma expression: every entry in order into result.
    Status execute(jsRunner& runner, Variant& result) override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'R'; }
    static constexpr OpKind kKind = OpKind::kList;
    OpKind kind() const override { return kKind; }

    void append(jsOpcode* entry);       // owned, even when growth throws; may be null
    i32 length() const { return entries.getCount(); }
    jsOpcode* get(i32 index) const { return entries.get(index); }
    bool isComma() const { return comma; }

    // Each entry into the matching element of values (as many as entries);
    // a null entry leaves its element undefined. The first non-zero status
    // ends it.
    Status evaluateInto(jsRunner& runner, Variant* values) const;
    Status evaluateInto(jsRunner& runner, TVVariantArray& values) const;

private:
    LxCore::TSimpleArray<jsOpcode> entries;
    bool comma;
};

// Helpers the other operations share.

// Deletes the operations a list owns.
template <class T>
void deleteEntries(const LxCore::TSimpleArray<T>& list) {
    for (i32 i = 0; i < list.getCount(); i++)
        delete list.get(i);
}

// Holds an operation handed to a builder until its list has taken it: when
// growth throws, the operation is deleted instead of lost.
template <class T>
class Handover {
public:
    explicit Handover(T* item) : item(item) {}
    ~Handover() { delete item; }
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;
    void taken() { item = nullptr; }

private:
    T* item;
};

// Adds an owned operation to a list; deleted when growth throws.
template <class T>
void addOwned(LxCore::TSimpleArray<T>& list, T* item) {
    Handover<T> hold(item);
    list.add(item);
    hold.taken();
}

// Whether a condition's test answers without making its value (&& and ||,
// ?:, an operator of number constants and locals); else execute and convert.
bool answersTest(const jsOpcode* condition);
// The operator's text ("+", "typeof", ...); empty for an unknown id.
const char* operatorText(i32 op);
// A constant's source form: a string in double quotes, else its text.
void appendConstant(LxCore::String& out, const Variant& value);
// An object operand's primitive value in place, the string hint for a Date
// when stringHintForDate; false when that raised an error.
bool operandToPrimitive(jsRunner& runner, Variant& value, bool stringHintForDate);
// Calls the operator method found in `holder` (its value must be callable):
// this = holder, arguments = the given ones. False when the method's value
// is not callable.
bool callOperatorMethod(jsRunner& runner, Object* holder, Property* method,
                        const LxCore::BasicArray& args, Variant& result);

}  // namespace LxScript
