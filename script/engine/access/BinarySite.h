// A binary operation's operator and sides, and the paths chosen for them
// when it is made: numbers read where they lie, a side that runs beside one
// in place, equalities and instanceof answered without a value of their own.
// What no path answers goes on through the operation's general steps
// (BinaryGeneral), which the operation installs. The operation derives from
// it, so that a path gets the operation itself, with nothing to adjust.
#pragma once
#include "script/engine/access/Instance.h"
#include "script/engine/access/Operand.h"

namespace LxScript {

class AppendTarget;
class BinarySite;

// The operation's general steps, where a path's case is not at hand: the
// right side and the rest once the left value is made (a sum going back into
// target's place may grow its text); the same with a left number kept aside
// and the right value in the result; an equality past the rule for values
// at hand, y the right value in place or null.
struct BinaryGeneral {
    Status (*withRight)(BinarySite& site, jsRunner& runner, Variant& result, AppendTarget* target);
    Status (*numberWithRight)(BinarySite& site, jsRunner& runner, Variant& result, LxCore::f64 left);
    Status (*compareUndecided)(BinarySite& site, jsRunner& runner, Variant& result, const Variant* y);
};

// The rules the paths share with the general steps.
namespace binary {

inline bool isNullish(u32 type) { return type == Variant::kUndefined || type == Variant::kNull; }

// Two numbers under == and ===: NaN equals nothing, +0 equals -0.
inline bool sameNumber(const Variant& x, const Variant& y) { return x.toNumber() == y.toNumber(); }

// The process-wide answer first, in line: the chain memory is asked only
// once an operator method could be anywhere.
inline bool noOperatorsRemembered(Object* object) {
    return object->offersNoOperatorYet() || object->remembersNoOperators();
}

// "instanceof": whether the right side's prototype lies on the left
// object's chain; chainHolds once that prototype is known.
bool isInstance(const Variant& left, const Variant& right);
bool chainHolds(Object* object, Object* constructor, Object* proto);

}  // namespace binary

class BinarySite : public jsOpcode {
public:
    // What execute runs, fixed once made: an operand may call it itself.
    BinaryPath getPath() const { return path; }
    // The truth as a condition, by the way chosen for it.
    Truth answerTest(jsRunner& runner) { return testWay(*this, runner); }
    // Whether test has a way of its own, which makes no value where the
    // answer is at hand (see chooseTestWay).
    bool testsInPlace() const;
    // The number this operation gives when each side lies in place (a
    // constant, a local, an element of two locals, a free name, or such an
    // operation of its own, kMaxPeekDepth levels at most) and holds a
    // number: true, number set; false, nothing run. Only an operator that
    // gives a number has it (peeksNumber).
    bool peeksNumber() const { return numberPeek != nullptr; }
    [[gnu::always_inline]] bool peekNumber(jsRunner& runner, LxCore::f64& number) const {
        return numberPeek(*this, runner, number);
    }
    // The general run from the start; a sum going back into target's place
    // may grow its text there.
    [[gnu::noinline]] Status run(jsRunner& runner, Variant& result, AppendTarget* target);
    // The general steps once the left value is in result, for == != === !==:
    // the rule for values at hand, then compareUndecided.
    [[gnu::noinline]] Status compareOperands(jsRunner& runner, Variant& result);

    // The left value into result: the constant, the operation's value, or
    // what result holds already.
    [[gnu::always_inline]] Status evaluateLeft(jsRunner& runner, Variant& result) const {
        return lhs.read(runner, result);
    }
    // The right value: the constant, or temp with the operation's value.
    [[gnu::always_inline]] Status evaluateRight(jsRunner& runner, Variant& temp, const Variant*& value) const {
        if (const Variant* constant = rhs.getConstant()) {
            value = constant;
            return kStatusOK;
        }
        value = &temp;
        return rhs.read(runner, temp);
    }

    // The operation's data, which its general steps read: the operator and
    // its flags first, beside the table pointer, with the paths below.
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

protected:
    BinarySite() = default;
    // The paths for the operator and sides set above.
    void choosePath();
    // The operation's general steps (ops/Operators.cpp fills them).
    static const BinaryGeneral general;
    using Path = BinaryPath;
    Path path = nullptr;

private:
    // How test answers (chooseTestWay).
    using TestPath = Truth (*)(BinarySite& self, jsRunner& runner);
    TestPath testWay = nullptr;

public:
    // The sides, each an operation or a constant the operation owns, read in
    // place where that has no effect; after the operator and the paths, so
    // that a run reads its first line for them.
    Operand lhs;
    Operand rhs;

private:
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
    using NumberPeek = bool (*)(const BinarySite& self, jsRunner& runner, LxCore::f64& number);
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
    static bool peekNumbersAs(const BinarySite& self, jsRunner& runner, LxCore::f64& number);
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

    // A number operator's path, and its peekNumber way, for its sides' kinds.
    void pickNumberPath(u8 left, u8 right);
    // How test answers, chosen with the path: an equality of two sides read
    // in place, or of a left value made beside a right one read in place or
    // peeked, instanceof of a local and a constructor read in place, and an
    // order of two numbers in place (constants and locals, or a local and a
    // free name) answer without a value of their own; the rest makes the
    // value and takes its truth.
    void chooseTestWay(u8 left, u8 right);
    template <u8 Left, u8 Right>
    static Truth equalityTestAs(BinarySite& self, jsRunner& runner);
    // A property or element on the left (kPeekedSide) is asked for its
    // object first, while its last value was one (peeksLeft); else the left
    // value is made (testMadeLeft).
    template <u8 Left, u8 Right>
    static Truth equalityTestAfterLeft(BinarySite& self, jsRunner& runner);
    template <u8 Left, u8 Right>
    [[gnu::noinline]] Truth testMadeLeft(jsRunner& runner);
    template <u8 Right>
    static Truth instanceTestAs(BinarySite& self, jsRunner& runner);
    static Truth numbersTest(BinarySite& self, jsRunner& runner);
    template <u16 Op>
    static Truth orderTestAs(BinarySite& self, jsRunner& runner);
    static TestPath orderTestFor(u16 op);
    static Truth valueTest(BinarySite& self, jsRunner& runner);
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
    // Both numbers in place: result set, true; else nothing done.
    template <u16 Op, u8 Left, u8 Right>
    [[gnu::always_inline]] inline bool numbersInPlace(jsRunner& runner, Variant& result) const;
    template <u16 Op, u8 Left, u8 Right>
    static Status numbersInPlaceAs(BinarySite& self, jsRunner& runner, Variant& result);
    [[gnu::noinline]] bool textsInPlace(jsRunner& runner, Variant& result) const;
    // A sum that is not of two numbers in place: textsInPlace, else run.
    // Out of line, so that the numbers' way keeps no frame.
    [[gnu::noinline]] Status sumOtherwise(jsRunner& runner, Variant& result);
    // The left side run, then a number in place on the right; else the
    // general steps.
    template <u16 Op, u8 Right, u8 Left = kRunningSide>
    [[gnu::always_inline]] inline Status leftThenRight(jsRunner& runner, Variant& result, AppendTarget* target);
    template <u16 Op, u8 Right, u8 Left = kRunningSide>
    static Status leftRunsAs(BinarySite& self, jsRunner& runner, Variant& result);
    // A right side that runs: a left number (in place, or the left side's
    // value) kept aside while the right side's value goes into the result.
    template <u16 Op, u8 Left, u8 Right = kRunningSide>
    static Status rightRunsAs(BinarySite& self, jsRunner& runner, Variant& result);
    static Status generally(BinarySite& self, jsRunner& runner, Variant& result);
    // x instanceof C with C a local or a free name read in place: the
    // answer at once when neither side can offer an operator method. A
    // local x is read in place too (Left kLocalSide), else made first.
    template <u8 Left, u8 Right>
    static Status instanceOfAs(BinarySite& self, jsRunner& runner, Variant& result);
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
    static Status equalityInPlace(BinarySite& self, jsRunner& runner, Variant& result);
    // An equality whose sides are not both in place: the left value, then
    // the comparison; a simple right value in place beside a simple left one
    // is compared where it lies.
    template <u8 Left, u8 Right>
    static Status equalityAfterLeft(BinarySite& self, jsRunner& runner, Variant& result);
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
    // An equality of two sides in place: its answer (true) when it has one,
    // nothing run; false when the comparison has to run.
    [[gnu::always_inline]] inline bool equalityDecided(jsRunner& runner, Truth& answer) const;
    // test when the value has to be made, by way: out of line, so that the
    // answers in place keep no value on the stack.
    [[gnu::noinline]] Truth testByValue(jsRunner& runner, Path way);
};

inline BinarySite* Operand::getBinary() const {
    return binaryPath ? static_cast<BinarySite*>(operation) : nullptr;
}

inline BinarySite& Operand::binarySite() const { return *static_cast<BinarySite*>(operation); }

inline Status Operand::runBinary(jsRunner& runner, Variant& into) const {
    return binaryPath(binarySite(), runner, into);
}

}  // namespace LxScript
