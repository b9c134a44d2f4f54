// Expression operations that compute a value without storing it: constants,
// the binary operators with their overloading through operator methods,
// && and ||, the unary operators (typeof and delete of references too),
// void, ?: and the list, which is also the argument and element list of
// calls and literals.
//
// Operators are named by their data-pool ids (1..48) everywhere: in the
// tree, the compiled text and the names of operator methods.
#pragma once
#include "script/engine/access/Instance.h"
#include "script/engine/access/Operand.h"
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
class jsOpBinary : public jsOpcode {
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
    Status executeFromLeft(jsRunner& runner, Variant& result, AppendTarget& target) {
        if (runner.stackExhausted())
            return runner.stackOverrun();
        return withRight(runner, result, &target);
    }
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
    // Whether test has a way of its own, which makes no value where the
    // answer is at hand (see chooseTestWay).
    bool testsInPlace() const { return testWay != &valueTest; }
    // What execute runs, fixed once made: an operand may call it itself.
    Operand::BinaryPath getPath() const { return path; }
    // Older files store "in" and "instanceof" as their reserved words.
    static i32 mapStoredOperator(i32 op);
    // The number this operation gives when each side lies in place (a
    // constant, a local, an element of two locals, a free name, or such an
    // operation of its own, kMaxPeekDepth levels at most) and holds a
    // number: true, number set; false, nothing run. Only an operator that
    // gives a number has it (peeksNumber).
    bool peeksNumber() const { return numberPeek != nullptr; }
    [[gnu::always_inline]] bool peekNumber(jsRunner& runner, LxCore::f64& number) const {
        return numberPeek(*this, runner, number);
    }

protected:
    // The left value into result: the constant, the operation's value, or
    // what result holds already.
    [[gnu::always_inline]] inline Status evaluateLeft(jsRunner& runner, Variant& result) const;
    // The right value: the constant, or temp with the operation's value.
    [[gnu::always_inline]] inline Status evaluateRight(jsRunner& runner, Variant& temp,
                                                       const Variant*& value) const;
    void appendSide(LxCore::String& out, const jsOpcode* side, const Variant* constant) const;

    // The sides, each an operation or a constant this operation owns, read
    // in place where that has no effect.
    Operand lhs;
    Operand rhs;
    u16 op = 0;
    u16 overloadId = 0;
    bool overloadable = false;
    bool toPrimitive = false;
    bool negate = false;
    bool numeric = false;       // an operator ConstantOps::applyToNumbers computes
    bool bothInPlace = false;   // numeric or an equality, and each side a constant or a local with a slot
    bool equality = false;      // == != === !==
    bool keepsName = false;     // "in" with a constant left side: its name is `name`
    DataPoolId name = 0;

private:
    // How execute runs this operation, chosen once it is made from the
    // operator and the kinds of its sides (Side): a number operator gets a
    // path with its operator and both kinds fixed in it (both sides in
    // place, or one of them running), an equality one for its right side;
    // the rest runs generally.
    using Path = Operand::BinaryPath;
    Path path = nullptr;
    // Where instanceOfAs last found its constructor's "prototype".
    PrototypePlace prototypePlace;
    // The operator a path works with: its own, or (kAnyOperator) this one's.
    static constexpr u16 kAnyOperator = 0;
    template <u16 Op>
    u16 operatorOf() const { return Op == kAnyOperator ? op : Op; }
    enum Side : u8 {
        kAnySide,           // a constant or a local (or an equality's free name), peeked
        kLocalSide,         // a local in its frame slot
        kNumberSide,        // a constant number
        kRunningSide,       // an operation that runs
        kResultSide,        // neither: the value in the result (compound assignment)
        kFreeSide,          // a free name, peeked where its site found it, else run
        kBinarySide,        // a binary operation, run through its path
        kPeekedSide,        // a property read whose own peek may give its object, else run
        kNullishSide,       // an equality's constant undefined or null (see nullishConstant)
        kElementSide,       // an element of two locals, its number read in its cell, else run
        kPeekedBinarySide,  // a binary operation whose peekNumber may answer, else run through its path
        kKindSide,          // any side, its kind taken as data (leftPeek, rightPeek)
        kRanKindSide,       // the same, as the otherwise path takes it (runningKind of the kind)
    };
    // The kind a side given as data (kKindSide, kRanKindSide) has for S.
    template <u8 S>
    static u8 givenKind(u8 kind) { return S == kRanKindSide ? runningKind(kind) : kind; }
    static constexpr bool kindGiven(u8 side) { return side == kKindSide || side == kRanKindSide; }
    // Whether a side of this kind has a number peekNumber may read.
    static bool peekableKind(u8 kind);
    // peekNumber's way, chosen with the path; null for none.
    using NumberPeek = bool (*)(const jsOpBinary& self, jsRunner& runner, LxCore::f64& number);
    NumberPeek numberPeek = nullptr;
    // The path the sides would have were the element and the peeked
    // operation run (runningKind): taken when their numbers are not there,
    // so that texts and objects go on as before.
    Path otherwise = nullptr;
    static u8 runningKind(u8 kind);
    static constexpr bool runsOtherwise(u8 kind) { return kind == kElementSide || kind == kPeekedBinarySide; }
    // Whether rightRunsAs runs its left side (else reads it in place):
    // a number in place is a local's, a constant's or an element's.
    template <u8 S>
    static bool leftRunsFirst(u8 kind) {
        const u8 k = kindGiven(S) ? givenKind<S>(kind) : S;
        return k != kLocalSide && k != kNumberSide && k != kElementSide;
    }
    static constexpr u8 kMaxPeekDepth = 4;
    u8 peekDepth = 0;           // the levels of operations peekNumber reads, this one's included
    u8 leftPeek = kAnySide;     // the sides' kinds, for the ways that take them as data
    u8 rightPeek = kAnySide;
    template <u16 Op, u8 Left, u8 Right>
    static bool peekNumbersAs(const jsOpBinary& self, jsRunner& runner, LxCore::f64& number);
    // A side's number by its kind given as data (leftPeek, rightPeek).
    static inline bool kindNumber(const Operand& side, u8 kind, jsRunner& runner, LxCore::f64& number);
    // Both sides' numbers, each by its kind S (or the kind given).
    template <u8 S>
    [[gnu::always_inline]] static inline bool numberOfSide(const Operand& side, u8 kind, jsRunner& runner,
                                                           LxCore::f64& number);
    template <u8 Left, u8 Right>
    [[gnu::always_inline]] inline bool sideNumbers(jsRunner& runner, LxCore::f64& x, LxCore::f64& y) const;
    static NumberPeek numberPeekFor(u16 op, u8 left, u8 right);
    // The kind a side that runs takes for the number paths: an element of
    // two locals, or a binary operation that peeks its number.
    u8 numberKind(u8 kind, const Operand& side) const;
    template <u8 S>
    [[gnu::always_inline]] static inline const Variant* peekSide(const Operand& side, jsRunner& runner);
    // The same by a kind given as data.
    static inline const Variant* peekKind(const Operand& side, u8 kind, jsRunner& runner);
    // A side's number where it lies (any side kind but one that runs);
    // false: the side must run.
    template <u8 S>
    [[gnu::always_inline]] static inline bool sideNumber(const Operand& side, jsRunner& runner, LxCore::f64& number);
    // A side that runs (kRunningSide or kBinarySide, or such a kind given) run.
    template <u8 S>
    [[gnu::always_inline]] static inline Status runSide(const Operand& side, u8 kind, jsRunner& runner,
                                                        Variant& into);

    void setOperator(i32 id);
    void finishMaking(i32 id, jsOpcode* left, const Variant* lc, i32 leftKind, jsOpcode* right,
                      const Variant* rc, i32 rightKind);
    void choosePath();
    // A number operator's path, and its peekNumber way, for its sides' kinds.
    void pickNumberPath(u8 left, u8 right);
    // How test answers, chosen with the path: an equality of two sides read
    // in place, or of a left value made beside a right one read in place or
    // peeked, instanceof of a local and a constructor read in place, and an
    // order of two numbers in place (constants and locals, or a local and a
    // free name) answer without a value of their own; the rest makes the
    // value and takes its truth.
    using TestPath = Truth (*)(jsOpBinary& self, jsRunner& runner);
    TestPath testWay = nullptr;
    void chooseTestWay(u8 left, u8 right);
    template <u8 Left, u8 Right>
    static Truth equalityTestAs(jsOpBinary& self, jsRunner& runner);
    // A property or element on the left (kPeekedSide) is asked for its
    // object first, while its last value was one (peeksLeft); else the left
    // value is made (testMadeLeft).
    template <u8 Left, u8 Right>
    static Truth equalityTestAfterLeft(jsOpBinary& self, jsRunner& runner);
    template <u8 Left, u8 Right>
    [[gnu::noinline]] Truth testMadeLeft(jsRunner& runner);
    template <u8 Right>
    static Truth instanceTestAs(jsOpBinary& self, jsRunner& runner);
    static Truth numbersTest(jsOpBinary& self, jsRunner& runner);
    template <u16 Op>
    static Truth orderTestAs(jsOpBinary& self, jsRunner& runner);
    static TestPath orderTestFor(u16 op);
    static Truth valueTest(jsOpBinary& self, jsRunner& runner);
    bool peeksLeft = true;
    u8 rightMisses = 0;
    static u8 sideKind(const Operand& side);
    // The way a number operator's path takes for its sides, and the kinds
    // it reads them as; a few (operator, way, kinds) have a copy of their
    // own (kOwnPaths), the rest take operator and kinds as data.
    enum class Way : u8 { kGeneral, kInPlace, kLeftRuns, kRightRuns };
    struct WayOf {
        Way way;
        u8 left;
        u8 right;
    };
    struct OwnPath;
    static const OwnPath kOwnPaths[];
    struct OwnPeek;
    static const OwnPeek kOwnPeeks[];
    static WayOf numberWayFor(u8 left, u8 right);
    static WayOf binarySideWayFor(u8 left, u8 right);
    // A way with an element (kElementSide) or a peeked binary operation
    // (kPeekedBinarySide) on either side.
    static WayOf inPlaceSideWayFor(u8 left, u8 right);
    // The path of a way: its own copy, else the data one (ran: the otherwise
    // path's).
    static Path numberPathFor(u16 op, u8 left, u8 right, bool ran);
    static Operand sideOf(jsOpcode* operation, const Variant* constant, i32 kind);
    void dropOperands();
    // Both numbers in place: result set, true; else nothing done.
    template <u16 Op, u8 Left, u8 Right>
    [[gnu::always_inline]] inline bool numbersInPlace(jsRunner& runner, Variant& result) const;
    template <u16 Op, u8 Left, u8 Right>
    static Status numbersInPlaceAs(jsOpBinary& self, jsRunner& runner, Variant& result);
    [[gnu::noinline]] bool textsInPlace(jsRunner& runner, Variant& result) const;
    // A sum that is not of two numbers in place: textsInPlace, else run.
    // Out of line, so that the numbers' way keeps no frame.
    [[gnu::noinline]] Status sumOtherwise(jsRunner& runner, Variant& result);
    // The left side run, then a number in place on the right; else withRight.
    template <u16 Op, u8 Right, u8 Left = kRunningSide>
    [[gnu::always_inline]] inline Status leftThenRight(jsRunner& runner, Variant& result, AppendTarget* target);
    template <u16 Op, u8 Right, u8 Left = kRunningSide>
    static Status leftRunsAs(jsOpBinary& self, jsRunner& runner, Variant& result);
    // A right side that runs: a left number (in place, or the left side's
    // value) kept aside while the right side's value goes into the result.
    template <u16 Op, u8 Left, u8 Right = kRunningSide>
    static Status rightRunsAs(jsOpBinary& self, jsRunner& runner, Variant& result);
    // The rest once that value is no number: as withRight with the left number.
    [[gnu::noinline]] Status numberWithRight(jsRunner& runner, Variant& result, LxCore::f64 left);
    static Status generally(jsOpBinary& self, jsRunner& runner, Variant& result);
    // x instanceof C with C a local or a free name read in place: the
    // answer at once when neither side can offer an operator method. A
    // local x is read in place too (Left kLocalSide), else made first.
    template <u8 Left, u8 Right>
    static Status instanceOfAs(jsOpBinary& self, jsRunner& runner, Variant& result);
    // The rule both instanceof ways take with the sides at hand.
    enum class InstanceStep : u8 { kNot, kHolds, kLookup, kGeneral };
    [[gnu::always_inline]] inline InstanceStep instanceStep(jsRunner& runner, const LxCore::Variant& x,
                                                            const LxCore::Variant& y) const;
    // kLookup's answer: isInstance, then the prototype's place remembered.
    [[gnu::noinline]] bool instanceByLookup(jsRunner& runner, const LxCore::Variant& x, const LxCore::Variant& y);
    [[gnu::noinline]] Truth instanceTestByLookup(jsRunner& runner, const LxCore::Variant& x,
                                                 const LxCore::Variant& y);
    // An equality of two sides read in place that no operator method can
    // answer and no conversion takes part in; else run.
    static Status equalityInPlace(jsOpBinary& self, jsRunner& runner, Variant& result);
    // An equality whose sides are not both in place: the left value, then
    // the comparison; a simple right value in place beside a simple left one
    // is compared where it lies.
    template <u8 Left, u8 Right>
    static Status equalityAfterLeft(jsOpBinary& self, jsRunner& runner, Variant& result);
    // An equality's sides as its paths take them (the rows and columns of
    // their tables).
    u8 leftRow(u8 left) const;
    u8 rightColumn(u8 right) const;
    static constexpr u8 kRunsColumn = 3;    // a right side that runs: no test way
    static constexpr u8 kNullishColumn = 4;
    // The kind each column reads its right side as, for the ways that take
    // it as data.
    static constexpr u8 kColumnKinds[5] = {kAnySide, kLocalSide, kPeekedSide, kRunningSide, kNullishSide};
    // And each row its left side (a side of row 0 is read, or run, by its operand).
    static constexpr u8 kRowKinds[3] = {kAnySide, kBinarySide, kPeekedSide};
    static bool nullishConstant(const Operand& side);
    // The steps the equalities with a left value share: the left side's
    // object peeked beside a right side in place; the left value made; the
    // rule with the right side in place once it is.
    template <u8 Left, u8 Right>
    [[gnu::always_inline]] inline bool peekedLeftAnswers(jsRunner& runner, Truth& answer) const;
    template <u8 Left>
    [[gnu::always_inline]] inline Status makeLeft(jsRunner& runner, Variant& into);
    // A local on the left (kLocalSide) beside a peeked right side: the rule
    // with the local where it lies.
    [[gnu::always_inline]] inline bool localAnswers(jsRunner& runner, Truth& answer);
    template <u8 Right>
    [[gnu::always_inline]] inline bool rightAnswers(jsRunner& runner, const Variant& x, const Variant*& y,
                                                    Truth& answer);
    // A right side's peek is tried while it answers; after kPeekMisses
    // misses in a row, once in 256 runs.
    static constexpr u8 kPeekMisses = 8;
    [[gnu::always_inline]] static bool worthPeeking(u8& misses) {
        return misses < kPeekMisses || ++misses == 0;
    }
    // instanceof with its right side in place: the left value, then the
    // answer there when no operator method can give one; else withRight.
    // Its answer (true) when it has one, nothing run; false when the
    // comparison has to run.
    [[gnu::always_inline]] inline bool equalityDecided(jsRunner& runner, Truth& answer) const;
    // test when the value has to be made, by way: out of line, so that the
    // answers in place keep no value on the stack.
    [[gnu::noinline]] Truth testByValue(jsRunner& runner, Path way);
    // Out of line behind the in-place case, which then needs no frame; a
    // recursion through an operand pays one frame per level.
    [[gnu::noinline]] Status run(jsRunner& runner, Variant& result, AppendTarget* target);
    // The right side and the slow cases, apart from run so that a recursion
    // through the left operand keeps only run's small frame on the stack.
    [[gnu::noinline]] Status withRight(jsRunner& runner, Variant& result, AppendTarget* target);
    // result op right for two values that are no script objects; false,
    // nothing done, for "in" and "instanceof".
    bool primitives(jsRunner& runner, Variant& result, const Variant& right, AppendTarget* target) const;
    // withRight for the equalities.
    [[gnu::noinline]] Status compareOperands(jsRunner& runner, Variant& result);
    // The rest of it, past the rule for values at hand; y the right value
    // in place, or null.
    [[gnu::noinline]] Status compareUndecided(jsRunner& runner, Variant& result, const Variant* y);
    // The operands once either is an object: operator methods, then combine.
    // Out of line: its frame is large and only objects need it.
    [[gnu::noinline]] Status objectOperands(jsRunner& runner, Variant& result, const Variant& rightValue,
                                            Object* leftObject, Property* method);
    // The found method's answer, else (when it has none) combine.
    Status methodOrCombine(jsRunner& runner, Variant& result, const Variant& rightValue, Object* holder,
                           Property* method, bool reversed);
    Status combine(jsRunner& runner, Variant& result, const Variant& rightValue);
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
