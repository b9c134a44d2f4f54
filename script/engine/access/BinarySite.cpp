// The paths of a binary operation, chosen once it is made from its operator
// and the kinds of its sides. Each falls back on the operation's general
// steps (BinaryGeneral) where its case is not at hand, so that it answers as
// those steps would.
#include "script/engine/access/BinarySite.h"

#include <algorithm>

#include "script/engine/access/Elements.h"
#include "script/frontend/ConstantOps.h"

namespace LxScript {

using namespace binary;

// "instanceof" once the constructor's prototype is known: whether it lies
// on the object's chain. Objects of a live class match by name. The chain
// is finite: prototype cycles are refused where they are made.
bool binary::chainHolds(Object* object, Object* constructor, Object* proto) {
    if (object->getLiveObject() && object->getNameID() == constructor->getNameID())
        return true;
    for (Object* o = object->getPrototype(); o; o = o->getPrototype())
        if (o == proto)
            return true;
    return false;
}

// "instanceof": whether the right side's prototype lies on the left
// object's chain.
bool binary::isInstance(const Variant& left, const Variant& right) {
    Object* object = objectOf(left);
    Object* constructor = objectOf(right);
    if (!object || !constructor)
        return false;
    // Reading the prototype may run a getter that replaces what a side read
    // in place holds.
    const ObjectRef holdObject(object), holdConstructor(constructor);
    Variant protoValue;
    constructor->getValue(Sym::kPrototype, protoValue, 0);
    Object* proto = objectOf(protoValue);
    return proto && chainHolds(object, constructor, proto);
}

namespace {

// Two objects under an equality: their identity when neither offers an
// operator method (an unset object is no object: the general path answers).
[[gnu::always_inline]] inline bool identityAnswers(jsRunner& runner, bool negate, Object* a, Object* b,
                                                   Truth& answer) {
    if (!a || !b || runner.errorPending() || !noOperatorsRemembered(a) || (a != b && !noOperatorsRemembered(b)))
        return false;
    answer = {kStatusOK, (a == b) != negate};
    return true;
}

// An object beside a value of another type (other): never equal, and
// nothing is converted when the equality is strict or the other value
// undefined or null (decidedAlone); the object must offer no method.
[[gnu::always_inline]] inline bool objectBesideOther(jsRunner& runner, i32 op, bool negate, Object* object,
                                                     u32 other, Truth& answer) {
    if (!object || !(isNullish(other) || op == kOpStrictEqual || op == kOpStrictNotEqual) || runner.errorPending() ||
        !noOperatorsRemembered(object))
        return false;
    answer = {kStatusOK, negate};
    return true;
}

// The rule below for an object on the left, given as it lies in its cell.
[[gnu::always_inline]] inline bool objectEqualityAnswers(jsRunner& runner, i32 op, bool negate, Object* a,
                                                         const Variant& y, Truth& answer) {
    if (y.getType() == Variant::kScriptObject)
        return identityAnswers(runner, negate, a, objectOf(y), answer);
    return objectBesideOther(runner, op, negate, a, y.getType(), answer);
}

// undefined and null on both sides (x == null where x holds either):
// loosely equal, strictly only when of one type, as equalityHolds says.
inline bool nullishBoth(const Variant& x, const Variant& y) {
    return isNullish(x.getType()) && isNullish(y.getType());
}
inline bool nullishEquality(i32 op, bool negate, const Variant& x, const Variant& y) {
    const bool strict = op == kOpStrictEqual || op == kOpStrictNotEqual;
    return (!strict || x.getType() == y.getType()) != negate;
}

// The one rule for an equality of two values at hand: its answer (true)
// when no operator method can answer and nothing is converted, so
// that the general path would only compare, as equalityOf does: two simple
// values, two objects, or an object and a value decidedAlone with it. False,
// nothing done, otherwise or with an error pending beside an object.
// nullishAnswers is this rule for a y known to be undefined or null: a
// change here is a change there.
[[gnu::always_inline]] inline bool equalityAnswers(jsRunner& runner, i32 op, bool negate, const Variant& x,
                                                   const Variant& y, Truth& answer) {
    if (x.getType() == Variant::kNumber && y.getType() == Variant::kNumber) {
        answer = {runner.status(), sameNumber(x, y) != negate};
        return true;
    }
    if (x.getType() < Variant::kScriptObject && y.getType() < Variant::kScriptObject) {
        answer = {runner.status(), nullishBoth(x, y) ? nullishEquality(op, negate, x, y)
                                                     : ConstantOps::equalityHolds(op, x, y)};
        return true;
    }
    if (x.getType() == y.getType())
        return identityAnswers(runner, negate, objectOf(x), objectOf(y), answer);
    const bool left = x.getType() == Variant::kScriptObject;
    return objectBesideOther(runner, op, negate, objectOf(left ? x : y), left ? y.getType() : x.getType(), answer);
}

// The rule beside a constant undefined or null (y), as equalityAnswers
// gives it: a simple value is compared at once, an object only where no
// operator method can answer; anything else is left to the general path.
[[gnu::always_inline]] inline bool nullishAnswers(jsRunner& runner, i32 op, bool negate, const Variant& x,
                                                  const Variant& y, Truth& answer) {
    const u32 type = x.getType();
    if (type < Variant::kScriptObject) {
        answer = {runner.status(), isNullish(type) ? nullishEquality(op, negate, x, y) : negate};
        return true;
    }
    return type == Variant::kScriptObject && objectBesideOther(runner, op, negate, objectOf(x), y.getType(), answer);
}

// A way chosen by the kinds of an operation's two sides, from a table.
template <class Way>
struct KindPair {
    u8 left;
    u8 right;
    Way way;
};

// A comparison (or any operator the number table computes) of two numbers:
// its truth; false in known when the operator is another.
inline bool truthOfNumbers(i32 op, LxCore::f64 x, LxCore::f64 y, bool& known) {
    known = true;
    switch (op) {
        case kOpLess: return x < y;
        case kOpLessEqual: return x <= y;
        case kOpGreater: return x > y;
        case kOpGreaterEqual: return x >= y;
        case kOpEqual:
        case kOpStrictEqual: return x == y;
        case kOpNotEqual:
        case kOpStrictNotEqual: return x != y;
        default: {
            Variant value;
            known = ConstantOps::applyToNumbers(op, value, x, y);
            return known && value.toBoolean();
        }
    }
}

}  // namespace

template <u8 S>
const Variant* BinarySite::peekSide(const Operand& side, jsRunner& runner) {
    if constexpr (S == kNumberSide || S == kNullishSide)
        return side.getConstant();
    else if constexpr (S == kLocalSide)
        return side.peekLocal(runner);
    else if constexpr (S == kFreeSide)
        return side.peekFree(runner);
    else
        return side.peek(runner);
}

// Every kind a side is peeked as (a constant, a local, a free name) is
// what its operand peeks.
inline const Variant* BinarySite::peekKind(const Operand& side, u8, jsRunner& runner) { return side.peek(runner); }

template <u8 S>
bool BinarySite::sideNumber(const Operand& side, jsRunner& runner, LxCore::f64& number) {
    if constexpr (S == kElementSide) {
        return elements::numberAt(runner, side.elementPlace(), number);
    } else if constexpr (S == kPeekedBinarySide) {
        return side.binarySite().peekNumber(runner, number);
    } else {
        const Variant* value = peekSide<S>(side, runner);
        if (!value || (S != kNumberSide && value->getType() != Variant::kNumber))
            return false;
        number = value->toNumber();
        return true;
    }
}

inline bool BinarySite::peekableKind(u8 kind) {
    return kind == kLocalSide || kind == kNumberSide || kind == kElementSide || kind == kFreeSide ||
           kind == kPeekedBinarySide;
}

// An element and a peeked operation have reads of their own; any other
// side is read as its operand peeks (a constant, a local in its slot, a free
// name where its site found it), and a side that runs peeks nothing.
inline bool BinarySite::kindNumber(const Operand& side, u8 kind, jsRunner& runner, LxCore::f64& number) {
    if (kind == kElementSide)
        return sideNumber<kElementSide>(side, runner, number);
    if (kind == kPeekedBinarySide)
        return sideNumber<kPeekedBinarySide>(side, runner, number);
    return side.peekNumber(runner, number);
}

template <u8 S>
bool BinarySite::numberOfSide(const Operand& side, u8 kind, jsRunner& runner, LxCore::f64& number) {
    if constexpr (kindGiven(S))
        return kindNumber(side, givenKind<S>(kind), runner, number);
    else
        return sideNumber<S>(side, runner, number);
}

template <u8 Left, u8 Right>
bool BinarySite::sideNumbers(jsRunner& runner, LxCore::f64& x, LxCore::f64& y) const {
    return numberOfSide<Left>(lhs, leftPeek, runner, x) && numberOfSide<Right>(rhs, rightPeek, runner, y);
}

template <u16 Op, u8 Left, u8 Right>
bool BinarySite::peekNumbersAs(const BinarySite& self, jsRunner& runner, LxCore::f64& number) {
    LxCore::f64 x, y;
    if (!self.sideNumbers<Left, Right>(runner, x, y))
        return false;
    ConstantOps::NumberResult value;
    ConstantOps::applyToNumbers(self.operatorOf<Op>(), value, x, y);
    number = value.number;
    return true;
}

// The same for the peeks of a number by the operation around.
struct BinarySite::OwnPeek {
    u16 op;
    u8 left;
    u8 right;
    NumberPeek peek;
};

const BinarySite::OwnPeek BinarySite::kOwnPeeks[] = {
    {kOpMultiply, kLocalSide, kLocalSide, &peekNumbersAs<kOpMultiply, kLocalSide, kLocalSide>},
    {kOpShiftRight, kLocalSide, kNumberSide, &peekNumbersAs<kOpShiftRight, kLocalSide, kNumberSide>},
    {kOpAdd, kPeekedBinarySide, kPeekedBinarySide, &peekNumbersAs<kOpAdd, kPeekedBinarySide, kPeekedBinarySide>},
    {kOpAdd, kElementSide, kPeekedBinarySide, &peekNumbersAs<kOpAdd, kElementSide, kPeekedBinarySide>},
    {kOpMultiply, kLocalSide, kElementSide, &peekNumbersAs<kOpMultiply, kLocalSide, kElementSide>},
    {kOpMultiply, kLocalSide, kNumberSide, &peekNumbersAs<kOpMultiply, kLocalSide, kNumberSide>},
    {kOpBitAnd, kLocalSide, kLocalSide, &peekNumbersAs<kOpBitAnd, kLocalSide, kLocalSide>},
    {kOpShiftLeft, kPeekedBinarySide, kNumberSide, &peekNumbersAs<kOpShiftLeft, kPeekedBinarySide, kNumberSide>},
    {kAnyOperator, kLocalSide, kNumberSide, &peekNumbersAs<kAnyOperator, kLocalSide, kNumberSide>},
    {kAnyOperator, kLocalSide, kLocalSide, &peekNumbersAs<kAnyOperator, kLocalSide, kLocalSide>},
    {kAnyOperator, kPeekedBinarySide, kNumberSide, &peekNumbersAs<kAnyOperator, kPeekedBinarySide, kNumberSide>},
};

// A pair of sides that lie in place peeks its number by its own copy
// (kOwnPeeks), else by their kinds as data. A comparison gives no number.
BinarySite::NumberPeek BinarySite::numberPeekFor(u16 id, u8 left, u8 right) {
    if (id == kOpLess || id == kOpLessEqual || id == kOpGreater || id == kOpGreaterEqual)
        return nullptr;
    if (!peekableKind(left) || !peekableKind(right) || (left == kNumberSide && right == kNumberSide))
        return nullptr;
    for (const OwnPeek& own : kOwnPeeks)
        if ((own.op == id || own.op == kAnyOperator) && own.left == left && own.right == right)
            return own.peek;
    return &peekNumbersAs<kAnyOperator, kKindSide, kKindSide>;
}

template <u8 S>
Status BinarySite::runSide(const Operand& side, u8 kind, jsRunner& runner, Variant& into) {
    if constexpr (kindGiven(S)) {
        if (runningKind(kind) == kBinarySide)
            return side.runBinary(runner, into);
        return side.run(runner, into);
    } else if constexpr (S == kBinarySide) {
        return side.runBinary(runner, into);
    } else {
        return side.run(runner, into);
    }
}

// Two numbers read in place from constants and locals: no copy, no
// temporary, no frame, nothing that could recurse. Reading a local has no
// effect, so any other value takes the general path as if this were not.
template <u16 Op, u8 Left, u8 Right>
bool BinarySite::numbersInPlace(jsRunner& runner, Variant& result) const {
    LxCore::f64 x, y;
    if (!sideNumbers<Left, Right>(runner, x, y))
        return false;
    ConstantOps::applyToNumbers(operatorOf<Op>(), result, x, y);
    return true;
}

template <u16 Op, u8 Left, u8 Right>
Status BinarySite::numbersInPlaceAs(BinarySite& self, jsRunner& runner, Variant& result) {
    if (self.numbersInPlace<Op, Left, Right>(runner, result))
        return runner.status();
    if constexpr (kindGiven(Left)) {
        if (runsOtherwise(self.leftPeek) || runsOtherwise(self.rightPeek))
            return self.otherwise(self, runner, result);
    } else if constexpr (runsOtherwise(Left) || runsOtherwise(Right)) {
        return self.otherwise(self, runner, result);
    }
    if (self.operatorOf<Op>() == kOpAdd)
        return self.sumOtherwise(runner, result);
    return self.run(runner, result, nullptr);
}

// A sum of texts (or of a text and another simple value) read in place:
// nothing runs, so the sum is made at once from the values where they lie.
bool BinarySite::textsInPlace(jsRunner& runner, Variant& result) const {
    const Variant* x = lhs.peek(runner);
    const Variant* y = rhs.peek(runner);
    if (!x || !y || !ConstantOps::joinsTexts(*x, *y))
        return false;
    ConstantOps::concatenate(result, *x, *y);
    return true;
}

Status BinarySite::sumOtherwise(jsRunner& runner, Variant& result) {
    if (textsInPlace(runner, result))
        return runner.status();
    return run(runner, result, nullptr);
}

template <u16 Op, u8 Right, u8 Left>
Status BinarySite::leftRunsAs(BinarySite& self, jsRunner& runner, Variant& result) {
    return self.leftThenRight<Op, Right, Left>(runner, result, nullptr);
}

Status BinarySite::generally(BinarySite& self, jsRunner& runner, Variant& result) {
    return self.run(runner, result, nullptr);
}

// Reading both sides had no effect, and a side whose chain is remembered
// without operator methods has none to ask: what the general path would do
// comes down to combine's isInstance, answered here while the constructor's
// prototype lies where the site found it last (kLookup: isInstance reads
// it). kGeneral: an operator method may answer, or an error is pending.
BinarySite::InstanceStep BinarySite::instanceStep(jsRunner& runner, const Variant& x, const Variant& y) const {
    Object* object = objectOf(x);
    Object* constructor = objectOf(y);
    if (runner.errorPending() || (object && !noOperatorsRemembered(object)) ||
        (constructor && !noOperatorsRemembered(constructor)))
        return InstanceStep::kGeneral;
    // isInstance reads nothing without both objects.
    if (!object || !constructor)
        return InstanceStep::kNot;
    Object* proto = prototypePlace.find(*constructor);
    if (!proto)
        return InstanceStep::kLookup;
    return chainHolds(object, constructor, proto) ? InstanceStep::kHolds : InstanceStep::kNot;
}

// The left value read in place (a local) or made, then the right side in
// place and the one rule; without its answer, before the right side is
// read, the general path from the point reached.
template <u8 Left, u8 Right>
Status BinarySite::instanceOfAs(BinarySite& self, jsRunner& runner, Variant& result) {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    const Variant* x = &result;
    if constexpr (Left == kLocalSide) {
        x = peekSide<kLocalSide>(self.lhs, runner);
        if (!x)
            return self.run(runner, result, nullptr);
    } else if (const Status s = self.evaluateLeft(runner, result)) {
        return s;
    }
    const Variant* y = peekSide<Right>(self.rhs, runner);
    const InstanceStep step = y ? self.instanceStep(runner, *x, *y) : InstanceStep::kGeneral;
    if (step == InstanceStep::kGeneral) {
        if constexpr (Left == kLocalSide)
            return self.run(runner, result, nullptr);
        else
            return general.withRight(self, runner, result, nullptr);
    }
    const bool holds = step == InstanceStep::kLookup ? self.instanceByLookup(runner, *x, *y)
                                                     : step == InstanceStep::kHolds;
    result.setBool(holds);
    return runner.status();
}

// The prototype read by the general lookup, which may run a getter: the
// constructor is held while its place is remembered.
bool BinarySite::instanceByLookup(jsRunner& runner, const Variant& x, const Variant& y) {
    const ObjectRef constructor(objectOf(y));
    const bool holds = isInstance(x, y);
    if (constructor.get() && !runner.errorPending())
        prototypePlace.remember(*runner.engine, *constructor.get());
    return holds;
}

Status BinarySite::equalityInPlace(BinarySite& self, jsRunner& runner, Variant& result) {
    if (Truth answer; self.equalityDecided(runner, answer)) {
        result.setBool(answer.holds);
        return answer.status;
    }
    return self.run(runner, result, nullptr);
}

// A property or element on the left, asked for its own peek (which runs
// nothing) while its last value was an object, beside a right side read in
// place: comparing that object is comparing the value.
template <u8 Left, u8 Right>
bool BinarySite::peekedLeftAnswers(jsRunner& runner, Truth& answer) const {
    if constexpr (Left == kPeekedSide) {
        const u8 right = kindGiven(Right) ? rightPeek : Right;
        if (!peeksLeft || right == kRunningSide || right == kPeekedSide)
            return false;
        Object* a = lhs.getOperation()->peekObject(runner);
        if (!a)
            return false;
        const Variant* y = kindGiven(Right) ? peekKind(rhs, right, runner) : peekSide<Right>(rhs, runner);
        return y && objectEqualityAnswers(runner, op, negate, a, *y, answer);
    }
    return false;
}

template <u8 Left>
Status BinarySite::makeLeft(jsRunner& runner, Variant& into) {
    const bool binary = Left == kBinarySide || (kindGiven(Left) && leftPeek == kBinarySide);
    const Status s = binary ? runSide<kBinarySide>(lhs, leftPeek, runner, into) : evaluateLeft(runner, into);
    if constexpr (Left == kPeekedSide)
        peeksLeft = into.getType() == Variant::kScriptObject;
    return s;
}

// The rule once the left value is made, with the right side read in place
// (y, for compareUndecided) or, for a property or element on the right,
// its own peek while that answers (the object it gives is compared as the
// value would be: the rule is the same either way round).
template <u8 Right>
bool BinarySite::rightAnswers(jsRunner& runner, const Variant& x, const Variant*& y, Truth& answer) {
    if constexpr (kindGiven(Right)) {
        switch (rightPeek) {
            case kPeekedSide: return rightAnswers<kPeekedSide>(runner, x, y, answer);
            case kNullishSide: return rightAnswers<kNullishSide>(runner, x, y, answer);
            case kRunningSide: return false;
            case kLocalSide: return rightAnswers<kLocalSide>(runner, x, y, answer);
            case kFreeSide: return rightAnswers<kFreeSide>(runner, x, y, answer);
            default: return rightAnswers<kAnySide>(runner, x, y, answer);
        }
    } else if constexpr (Right == kPeekedSide) {
        if (!worthPeeking(rightMisses))
            return false;
        Object* b = rhs.getOperation()->peekObject(runner);
        if (b && objectEqualityAnswers(runner, op, negate, b, x, answer)) {
            rightMisses = 0;
            return true;
        }
        if (rightMisses < kPeekMisses)
            rightMisses++;
        return false;
    } else if constexpr (Right == kNullishSide) {
        y = rhs.getConstant();
        return nullishAnswers(runner, op, negate, x, *y, answer);
    } else if constexpr (Right != kRunningSide) {
        y = peekSide<Right>(rhs, runner);
        return y && equalityAnswers(runner, op, negate, x, *y, answer);
    }
    return false;
}

// A local beside a property or an element asked for its own peek: neither
// read runs anything, so the local is compared where it lies, with no copy.
bool BinarySite::localAnswers(jsRunner& runner, Truth& answer) {
    const Variant* x = peekSide<kLocalSide>(lhs, runner);
    const Variant* y = nullptr;
    return x && rightAnswers<kPeekedSide>(runner, *x, y, answer);
}

// The left value, then the one rule with a right side in place; else the
// comparison goes on as compareOperands would (a side that runs is never in
// place).
template <u8 Left, u8 Right>
Status BinarySite::equalityAfterLeft(BinarySite& self, jsRunner& runner, Variant& result) {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    if constexpr (Left == kLocalSide) {
        if (Truth answer; self.localAnswers(runner, answer)) {
            result.setBool(answer.holds);
            return answer.status;
        }
        return self.run(runner, result, nullptr);
    }
    if (Truth answer; self.peekedLeftAnswers<Left, Right>(runner, answer)) {
        result.setBool(answer.holds);
        return answer.status;
    }
    if (const Status s = self.makeLeft<Left>(runner, result))
        return s;
    const Variant* y = nullptr;
    if (Truth answer; self.rightAnswers<Right>(runner, result, y, answer)) {
        result.setBool(answer.holds);
        return answer.status;
    }
    return general.compareUndecided(self, runner, result, y);
}

// The side kind the paths start from, by what the operand is; an element
// and a member read run unless a path takes them otherwise (numberKind,
// peekedRead).
u8 BinarySite::sideKind(const Operand& side) {
    static constexpr u8 kSides[] = {
        kResultSide, kAnySide, kNumberSide, kAnySide, kLocalSide,
        kFreeSide, kBinarySide, kRunningSide, kRunningSide, kRunningSide,
    };
    static_assert(sizeof kSides == size_t(Operand::Kind::kRuns) + 1, "a side for every kind of operand");
    return kSides[u8(side.getKind())];
}

// A constant undefined or null, taken by a rule of its own.
bool BinarySite::nullishConstant(const Operand& side) { return side.getKind() == Operand::Kind::kNullish; }

// A property or an element read, which an equality asks for its own peek.
static bool peekedRead(const Operand& side) {
    return side.getKind() == Operand::Kind::kMember || side.getKind() == Operand::Kind::kElement;
}

// An equality's left side as its paths take it: by its binary path, asked
// for its own peek, or read (a constant, a local, a free name, or any other
// operation run).
inline u8 BinarySite::leftRow(u8 left) const {
    if (left == kBinarySide)
        return 1;
    return peekedRead(lhs) ? 2 : 0;
}

// Its right side: a constant or a free name read in place, a local, a
// property or an element asked for its own peek, or any other that runs.
inline u8 BinarySite::rightColumn(u8 right) const {
    if (right == kLocalSide)
        return 1;
    if (nullishConstant(rhs))
        return kNullishColumn;
    if (right <= kNumberSide || right == kFreeSide)
        return 0;
    return peekedRead(rhs) ? 2 : kRunsColumn;
}

// A binary operation on a side that runs beside a number in place, or on
// either side of another that runs (a + b * c, (x << 1) | carry): its path
// is called from here.
BinarySite::WayOf BinarySite::binarySideWayFor(u8 left, u8 right) {
    if (left == kBinarySide) {
        if (right == kLocalSide || right == kNumberSide || right == kFreeSide)
            return {Way::kLeftRuns, kBinarySide, right};
        if (right == kRunningSide || right == kBinarySide)
            return {Way::kRightRuns, kBinarySide, kRunningSide};
        return {Way::kGeneral, left, right};
    }
    if (left == kLocalSide || left == kNumberSide)
        return {Way::kRightRuns, left, kBinarySide};
    if (left == kRunningSide || left == kFreeSide)
        return {Way::kRightRuns, kRunningSide, kBinarySide};
    return {Way::kGeneral, left, right};
}

// An element or a peeked binary operation on a side: numbers in place or
// one side running for the pairs that have a way; the other pairs of sides
// that all lie in place in place too; anything else as numberWayFor takes
// it, the element and the operation running.
BinarySite::WayOf BinarySite::inPlaceSideWayFor(u8 left, u8 right) {
    static constexpr KindPair<Way> kPairs[] = {
        {kElementSide, kLocalSide, Way::kInPlace},
        {kElementSide, kNumberSide, Way::kInPlace},
        {kElementSide, kElementSide, Way::kInPlace},
        {kLocalSide, kElementSide, Way::kInPlace},
        {kNumberSide, kElementSide, Way::kInPlace},
        {kElementSide, kBinarySide, Way::kRightRuns},
        {kElementSide, kRunningSide, Way::kRightRuns},
        {kBinarySide, kElementSide, Way::kLeftRuns},
        {kRunningSide, kElementSide, Way::kLeftRuns},
        {kElementSide, kPeekedBinarySide, Way::kInPlace},
        {kPeekedBinarySide, kLocalSide, Way::kInPlace},
        {kLocalSide, kPeekedBinarySide, Way::kInPlace},
        {kPeekedBinarySide, kNumberSide, Way::kInPlace},
        {kPeekedBinarySide, kPeekedBinarySide, Way::kInPlace},
    };
    for (const KindPair<Way>& pair : kPairs)
        if (pair.left == left && pair.right == right)
            return {pair.way, left, right};
    if ((left == kPeekedBinarySide || right == kPeekedBinarySide) && peekableKind(left) && peekableKind(right))
        return {Way::kInPlace, kKindSide, kKindSide};
    return numberWayFor(runningKind(left), runningKind(right));
}

// The sides' kinds a way is made for; any other pair runs generally. A
// free name has ways of its own on the right of a local or of a side that
// runs, and on the left of a number (x & MASK, (x >> 8) & MASK, N + 2);
// elsewhere it runs, as any operation.
BinarySite::WayOf BinarySite::numberWayFor(u8 left, u8 right) {
    if (left == kElementSide || right == kElementSide || left == kPeekedBinarySide || right == kPeekedBinarySide)
        return inPlaceSideWayFor(left, right);
    if (left == kBinarySide || right == kBinarySide)
        return binarySideWayFor(left, right);
    if (left == kLocalSide && right == kFreeSide)
        return {Way::kInPlace, left, right};
    if (left == kRunningSide && right == kFreeSide)
        return {Way::kLeftRuns, left, right};
    if (left == kFreeSide && right == kNumberSide)
        return {Way::kInPlace, left, right};
    if (left == kFreeSide)
        left = kRunningSide;
    if (right == kFreeSide)
        right = kRunningSide;
    if (left <= kNumberSide && right <= kNumberSide)
        return {Way::kInPlace, left, right};
    if (left == kRunningSide && (right == kLocalSide || right == kNumberSide))
        return {Way::kLeftRuns, left, right};
    if (right == kRunningSide && (left == kLocalSide || left == kNumberSide || left == kRunningSide))
        return {Way::kRightRuns, left, right};
    return {Way::kGeneral, left, right};
}

// The copies the workloads pay for (a few per cent of a classic workload
// each under callgrind, where the data path would add its reads of the
// operator and kinds): an operator and the kinds of its sides fixed in the
// code. Any other takes the data path, whose operator and kinds are read
// from the operation (op, leftPeek, rightPeek). A side that runs costs far
// more than those reads, so few of its ways have a copy.
struct BinarySite::OwnPath {
    u16 op;
    Way way;
    u8 left;
    u8 right;
    Path path;
};

// kAnyOperator: the kinds fixed, the operator read (one jump on it). The
// first entry that fits is taken, so an operator's own copy comes first.
const BinarySite::OwnPath BinarySite::kOwnPaths[] = {
    {kOpAdd, Way::kInPlace, kLocalSide, kLocalSide, &numbersInPlaceAs<kOpAdd, kLocalSide, kLocalSide>},
    {kOpAdd, Way::kInPlace, kPeekedBinarySide, kNumberSide, &numbersInPlaceAs<kOpAdd, kPeekedBinarySide, kNumberSide>},
    {kOpShiftRight, Way::kInPlace, kPeekedBinarySide, kNumberSide,
     &numbersInPlaceAs<kOpShiftRight, kPeekedBinarySide, kNumberSide>},
    {kAnyOperator, Way::kInPlace, kLocalSide, kLocalSide, &numbersInPlaceAs<kAnyOperator, kLocalSide, kLocalSide>},
    {kAnyOperator, Way::kInPlace, kLocalSide, kNumberSide, &numbersInPlaceAs<kAnyOperator, kLocalSide, kNumberSide>},
    {kAnyOperator, Way::kInPlace, kPeekedBinarySide, kNumberSide,
     &numbersInPlaceAs<kAnyOperator, kPeekedBinarySide, kNumberSide>},
    {kOpShiftRight, Way::kInPlace, kLocalSide, kFreeSide, &numbersInPlaceAs<kOpShiftRight, kLocalSide, kFreeSide>},
    {kOpBitAnd, Way::kInPlace, kLocalSide, kFreeSide, &numbersInPlaceAs<kOpBitAnd, kLocalSide, kFreeSide>},
    {kOpAdd, Way::kInPlace, kPeekedBinarySide, kLocalSide,
     &numbersInPlaceAs<kOpAdd, kPeekedBinarySide, kLocalSide>},
    {kOpAdd, Way::kInPlace, kLocalSide, kPeekedBinarySide,
     &numbersInPlaceAs<kOpAdd, kLocalSide, kPeekedBinarySide>},
    {kOpMultiply, Way::kInPlace, kLocalSide, kElementSide, &numbersInPlaceAs<kOpMultiply, kLocalSide, kElementSide>},
    {kOpBitAnd, Way::kLeftRuns, kRunningSide, kFreeSide, &leftRunsAs<kOpBitAnd, kFreeSide, kRunningSide>},
    {kOpAdd, Way::kRightRuns, kElementSide, kBinarySide, &rightRunsAs<kOpAdd, kElementSide, kBinarySide>},
    {kOpAdd, Way::kRightRuns, kBinarySide, kRunningSide, &rightRunsAs<kOpAdd, kBinarySide, kRunningSide>},
    {kOpAdd, Way::kRightRuns, kRunningSide, kRunningSide, &rightRunsAs<kOpAdd, kRunningSide, kRunningSide>},
    {kOpMultiply, Way::kRightRuns, kLocalSide, kBinarySide, &rightRunsAs<kOpMultiply, kLocalSide, kBinarySide>},
    {kOpMultiply, Way::kRightRuns, kRunningSide, kRunningSide, &rightRunsAs<kOpMultiply, kRunningSide, kRunningSide>},
    {kOpSubtract, Way::kRightRuns, kRunningSide, kRunningSide, &rightRunsAs<kOpSubtract, kRunningSide, kRunningSide>},
    {kOpMultiply, Way::kLeftRuns, kRunningSide, kLocalSide, &leftRunsAs<kOpMultiply, kLocalSide, kRunningSide>},
    {kOpMultiply, Way::kLeftRuns, kBinarySide, kLocalSide, &leftRunsAs<kOpMultiply, kLocalSide, kBinarySide>},
    // Multi-word arithmetic in script (v8/crypto's inner loop) pays for these.
    {kOpGreaterEqual, Way::kLeftRuns, kRunningSide, kNumberSide,
     &leftRunsAs<kOpGreaterEqual, kNumberSide, kRunningSide>},
    {kOpAdd, Way::kLeftRuns, kBinarySide, kLocalSide, &leftRunsAs<kOpAdd, kLocalSide, kBinarySide>},
    {kOpBitAnd, Way::kInPlace, kLocalSide, kNumberSide, &numbersInPlaceAs<kOpBitAnd, kLocalSide, kNumberSide>},
    {kOpBitAnd, Way::kInPlace, kElementSide, kNumberSide, &numbersInPlaceAs<kOpBitAnd, kElementSide, kNumberSide>},
    {kOpAdd, Way::kInPlace, kPeekedBinarySide, kPeekedBinarySide,
     &numbersInPlaceAs<kOpAdd, kPeekedBinarySide, kPeekedBinarySide>},
    {kAnyOperator, Way::kLeftRuns, kRunningSide, kNumberSide, &leftRunsAs<kAnyOperator, kNumberSide, kRunningSide>},
    {kAnyOperator, Way::kRightRuns, kLocalSide, kRunningSide, &rightRunsAs<kAnyOperator, kLocalSide, kRunningSide>},
};

BinarySite::Path BinarySite::numberPathFor(u16 id, u8 left, u8 right, bool ran) {
    const WayOf chosen = numberWayFor(left, right);
    for (const OwnPath& own : kOwnPaths)
        if ((own.op == id || own.op == kAnyOperator) && own.way == chosen.way && own.left == chosen.left &&
            own.right == chosen.right)
            return own.path;
    switch (chosen.way) {
        case Way::kInPlace: return &numbersInPlaceAs<kAnyOperator, kKindSide, kKindSide>;
        case Way::kLeftRuns: return &leftRunsAs<kAnyOperator, kKindSide, kKindSide>;
        case Way::kRightRuns:
            return ran ? &rightRunsAs<kAnyOperator, kRanKindSide, kRanKindSide>
                       : &rightRunsAs<kAnyOperator, kKindSide, kKindSide>;
        case Way::kGeneral: break;
    }
    return &generally;
}

// An equality gets the path made for its sides, a number operator the one
// made for its operator and sides, instanceof one for a right side in
// place; everything else runs generally.
void BinarySite::choosePath() {
    path = &generally;
    const u8 left = sideKind(lhs), right = sideKind(rhs);
    chooseTestWay(left, right);
    if (equality) {
        // A free name is peeked where its site found it, else the general
        // run answers: reading it has no effect either way.
        if (bothInPlace || (lhs.peeks() && rhs.peeks())) {
            path = &equalityInPlace;
            return;
        }
        // The pairs met most have a copy of their own; the rest take the
        // right side's kind as data (rightPeek).
        static constexpr Path kKinds = &equalityAfterLeft<kKindSide, kKindSide>;
        static constexpr Path kPeeked = &equalityAfterLeft<kPeekedSide, kKindSide>;
        static constexpr Path kPaths[3][5] = {
            {kKinds, kKinds, kKinds, kKinds, kKinds},
            {&equalityAfterLeft<kBinarySide, kAnySide>, kKinds, kKinds, kKinds, kKinds},
            {kPeeked, kPeeked, kPeeked, kPeeked, &equalityAfterLeft<kPeekedSide, kNullishSide>},
        };
        const u8 column = rightColumn(right);
        leftPeek = kRowKinds[leftRow(left)];
        rightPeek = kColumnKinds[column];
        path = kPaths[leftRow(left)][column];
        if (left == kLocalSide && leftRow(left) == 0 && column == 2)
            path = &equalityAfterLeft<kLocalSide, kPeekedSide>;
        return;
    }
    if (op == kOpInstanceof) {
        const bool localLeft = left == kLocalSide;
        if (right == kLocalSide)
            path = localLeft ? &instanceOfAs<kLocalSide, kLocalSide> : &instanceOfAs<kAnySide, kLocalSide>;
        else if (right == kFreeSide)
            path = localLeft ? &instanceOfAs<kLocalSide, kFreeSide> : &instanceOfAs<kAnySide, kFreeSide>;
        return;
    }
    if (!numeric)
        return;
    pickNumberPath(numberKind(left, lhs), numberKind(right, rhs));
}

// An element of two locals on a number operator's side is read as a
// number in its cell, and a binary operation's number peeked, else run.
u8 BinarySite::numberKind(u8 kind, const Operand& side) const {
    if (side.getKind() == Operand::Kind::kElement)
        return kElementSide;
    const BinarySite* binary = side.getBinary();
    if (kind == kBinarySide && binary->peeksNumber() && binary->peekDepth < kMaxPeekDepth)
        return kPeekedBinarySide;
    return kind;
}

inline u8 BinarySite::runningKind(u8 kind) {
    return kind == kElementSide ? u8(kRunningSide) : kind == kPeekedBinarySide ? u8(kBinarySide) : kind;
}

void BinarySite::pickNumberPath(u8 left, u8 right) {
    leftPeek = left;
    rightPeek = right;
    path = numberPathFor(op, left, right, false);
    otherwise = numberPathFor(op, runningKind(left), runningKind(right), true);
    numberPeek = numberPeekFor(op, left, right);
    if (!numberPeek)
        return;
    const auto depthOf = [](u8 kind, const Operand& side) -> u8 {
        return kind == kPeekedBinarySide ? side.getBinary()->peekDepth : 0;
    };
    peekDepth = u8(1 + std::max(depthOf(left, lhs), depthOf(right, rhs)));
}

// Reading a local or a constant has no effect, and a remembered chain
// answers without a lookup, so what the general path would do comes down
// to the comparison itself; any other case takes that path from the start.
bool BinarySite::equalityDecided(jsRunner& runner, Truth& answer) const {
    const Variant* x = lhs.peek(runner);
    const Variant* y = rhs.peek(runner);
    return x && y && equalityAnswers(runner, op, negate, *x, *y, answer);
}

// The left side and two numbers stay in this frame; the right side and the
// slow cases take theirs from withRight, and objects from objectOperands, so
// a recursion through the left operand (f(n) + 1) keeps only this small
// frame on the stack per level.
template <u16 Op, u8 Right, u8 Left>
Status BinarySite::leftThenRight(jsRunner& runner, Variant& result, AppendTarget* target) {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    if constexpr (Left == kAnySide) {
        if (const Status s = evaluateLeft(runner, result))
            return s;
    } else if (const Status s = runSide<Left>(lhs, leftPeek, runner, result)) {
        return s;
    }
    // A number on the left (an operation's value) and one in place on the right.
    if ((Op != kAnyOperator || numeric) && result.getType() == Variant::kNumber) {
        LxCore::f64 y;
        if (numberOfSide<Right>(rhs, rightPeek, runner, y)) {
            ConstantOps::applyToNumbers(operatorOf<Op>(), result, result.toNumber(), y);
            return runner.status();
        }
    }
    return general.withRight(*this, runner, result, target);
}

// The left value is taken before the right side runs, as the general path
// takes it: a number needs no copy but its own, so the right side's value
// may go straight into the result. Anything but a number on the left takes
// the general path, before the right side has run.
template <u16 Op, u8 Left, u8 Right>
Status BinarySite::rightRunsAs(BinarySite& self, jsRunner& runner, Variant& result) {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    LxCore::f64 x;
    if (leftRunsFirst<Left>(self.leftPeek)) {
        if (const Status s = runSide<Left>(self.lhs, self.leftPeek, runner, result))
            return s;
        if (result.getType() != Variant::kNumber)
            return general.withRight(self, runner, result, nullptr);
        x = result.toNumber();
    } else if (!numberOfSide<Left>(self.lhs, self.leftPeek, runner, x)) {
        if (runsOtherwise(kindGiven(Left) ? givenKind<Left>(self.leftPeek) : Left))
            return self.otherwise(self, runner, result);
        return self.run(runner, result, nullptr);
    }
    if (const Status s = runSide<Right>(self.rhs, self.rightPeek, runner, result)) {
        result.setNumber(x);
        return s;
    }
    if (result.getType() != Variant::kNumber)
        return general.numberWithRight(self, runner, result, x);
    ConstantOps::applyToNumbers(self.operatorOf<Op>(), result, x, result.toNumber());
    return runner.status();
}

Status BinarySite::run(jsRunner& runner, Variant& result, AppendTarget* target) {
    return leftThenRight<kAnyOperator, kAnySide, kAnySide>(runner, result, target);
}

// withRight for == != === !==. Where no operator method is found and no
// conversion takes part, the comparison is made at once: a right side read
// in place needs no copy, and no object needs a hold.
Status BinarySite::compareOperands(jsRunner& runner, Variant& result) {
    const Variant* y = rhs.peek(runner);
    if (Truth answer; y && equalityAnswers(runner, op, negate, result, *y, answer)) {
        result.setBool(answer.holds);
        return answer.status;
    }
    return general.compareUndecided(*this, runner, result, y);
}

void BinarySite::chooseTestWay(u8 left, u8 right) {
    testWay = &valueTest;
    const bool rightPeeks = rhs.peeks();
    if (equality && lhs.peeks() && rightPeeks) {
        // A side that peeks is read as a local, a free name, else (a
        // constant) by its own peek.
        // A local on the left has copies of its own; the rest take the
        // right side's kind as data (rightPeek).
        static constexpr TestPath kKinds = &equalityTestAs<kKindSide, kKindSide>;
        static constexpr TestPath kWays[3][4] = {
            {kKinds, kKinds, kKinds, kKinds},
            {&equalityTestAs<kLocalSide, kAnySide>, kKinds, &equalityTestAs<kLocalSide, kFreeSide>,
             &equalityTestAs<kLocalSide, kNullishSide>},
            {kKinds, kKinds, kKinds, kKinds},
        };
        static constexpr u8 kSideKinds[4] = {kAnySide, kLocalSide, kFreeSide, kNullishSide};
        auto row = [](u8 k) { return k == kLocalSide ? 1 : k == kFreeSide ? 2 : 0; };
        const u8 column = nullishConstant(rhs) ? 3 : row(right);
        leftPeek = kSideKinds[row(left)];
        rightPeek = kSideKinds[column];
        testWay = kWays[row(left)][column];
        return;
    }
    if (equality && left != kResultSide && rightColumn(right) != kRunsColumn) {
        // The columns as rightColumn gives them; the one of a side that runs
        // stands empty.
        static constexpr TestPath kKinds = &equalityTestAfterLeft<kKindSide, kKindSide>;
        static constexpr TestPath kPeeked = &equalityTestAfterLeft<kPeekedSide, kKindSide>;
        static constexpr TestPath kWays[3][5] = {
            {kKinds, kKinds, kKinds, nullptr, kKinds},
            {kKinds, kKinds, kKinds, nullptr, kKinds},
            {&equalityTestAfterLeft<kPeekedSide, kAnySide>, &equalityTestAfterLeft<kPeekedSide, kLocalSide>,
             kPeeked, nullptr, &equalityTestAfterLeft<kPeekedSide, kNullishSide>},
        };
        const u8 column = rightColumn(right);
        leftPeek = kRowKinds[leftRow(left)];
        rightPeek = kColumnKinds[column];
        testWay = kWays[leftRow(left)][column];
        if (left == kLocalSide && leftRow(left) == 0 && column == 2)
            testWay = &equalityTestAfterLeft<kLocalSide, kPeekedSide>;
        return;
    }
    if (op == kOpInstanceof && left == kLocalSide && (right == kLocalSide || right == kFreeSide)) {
        testWay = right == kLocalSide ? &instanceTestAs<kLocalSide> : &instanceTestAs<kFreeSide>;
        return;
    }
    if (bothInPlace)
        testWay = &numbersTest;
    else if (left == kLocalSide && right == kFreeSide)
        testWay = orderTestFor(op);
}

// Reading a local, a constant or a remembered name has no effect, so what
// the general path would do comes down to the comparison itself (the one
// rule); without its answer the general run makes the value.
template <u8 Left, u8 Right>
Truth BinarySite::equalityTestAs(BinarySite& self, jsRunner& runner) {
    const Variant* x = kindGiven(Left) ? peekKind(self.lhs, self.leftPeek, runner) : peekSide<Left>(self.lhs, runner);
    const u8 right = kindGiven(Right) ? self.rightPeek : Right;
    if (right == kNullishSide) {
        if (Truth answer; x && nullishAnswers(runner, self.op, self.negate, *x, *self.rhs.getConstant(), answer))
            return answer;
    } else {
        const Variant* y = kindGiven(Right) ? peekKind(self.rhs, right, runner) : peekSide<Right>(self.rhs, runner);
        if (Truth answer; x && y && equalityAnswers(runner, self.op, self.negate, *x, *y, answer))
            return answer;
    }
    return self.testByValue(runner, &generally);
}

// As equalityAfterLeft, with the truth as the answer.
template <u8 Left, u8 Right>
Truth BinarySite::equalityTestAfterLeft(BinarySite& self, jsRunner& runner) {
    if constexpr (Left == kLocalSide) {
        // Reading both sides had no effect: without an answer the value is
        // made from the start.
        if (Truth answer; self.localAnswers(runner, answer))
            return answer;
        return self.testByValue(runner, &generally);
    }
    if (runner.stackExhausted())
        return {runner.stackOverrun(), false};
    if (Truth answer; self.peekedLeftAnswers<Left, Right>(runner, answer))
        return answer;
    return self.testMadeLeft<Left, kKindSide>(runner);
}

// The left value made on this frame of its own, then the rule, else the
// comparison goes on as compareOperands would, and its truth is the answer.
template <u8 Left, u8 Right>
Truth BinarySite::testMadeLeft(jsRunner& runner) {
    Variant left;
    if (const Status s = makeLeft<Left>(runner, left))
        return {s, false};
    const Variant* y = nullptr;
    if (Truth answer; rightAnswers<Right>(runner, left, y, answer))
        return answer;
    const Status s = general.compareUndecided(*this, runner, left, y);
    return {s, s == kStatusOK && truthOf(left)};
}

// x instanceof C by instanceOfAs's rule; without its answer the value is
// made by that path, from the start (reading the sides had no effect).
template <u8 Right>
Truth BinarySite::instanceTestAs(BinarySite& self, jsRunner& runner) {
    const Variant* x = peekSide<kLocalSide>(self.lhs, runner);
    const Variant* y = x ? peekSide<Right>(self.rhs, runner) : nullptr;
    const InstanceStep step = y ? self.instanceStep(runner, *x, *y) : InstanceStep::kGeneral;
    if (step == InstanceStep::kGeneral)
        return self.testByValue(runner, self.path);
    if (step == InstanceStep::kLookup)
        return self.instanceTestByLookup(runner, *x, *y);
    return {runner.status(), step == InstanceStep::kHolds};
}

Truth BinarySite::instanceTestByLookup(jsRunner& runner, const Variant& x, const Variant& y) {
    const bool holds = instanceByLookup(runner, x, y);
    const Status status = runner.status();
    return {status, status == kStatusOK && holds};
}

// Two numbers read in place from constants and locals answer without a
// value; anything else is computed and converted.
Truth BinarySite::numbersTest(BinarySite& self, jsRunner& runner) {
    const Variant* x = self.lhs.peek(runner);
    const Variant* y = self.rhs.peek(runner);
    if (x && y && x->getType() == Variant::kNumber && y->getType() == Variant::kNumber) {
        bool known;
        const bool holds = truthOfNumbers(self.op, x->toNumber(), y->toNumber(), known);
        if (known)
            return {runner.status(), holds};
    }
    return self.testByValue(runner, self.path);
}

// A local ordered against a free name (i < N, a loop's limit): both
// numbers where they lie answer; else the value is made.
template <u16 Op>
Truth BinarySite::orderTestAs(BinarySite& self, jsRunner& runner) {
    const Variant* x = peekSide<kLocalSide>(self.lhs, runner);
    const Variant* y = x ? peekSide<kFreeSide>(self.rhs, runner) : nullptr;
    if (!y || x->getType() != Variant::kNumber || y->getType() != Variant::kNumber)
        return self.testByValue(runner, self.path);
    bool known;
    const bool holds = truthOfNumbers(self.operatorOf<Op>(), x->toNumber(), y->toNumber(), known);
    return {runner.status(), holds};
}

BinarySite::TestPath BinarySite::orderTestFor(u16 id) {
    switch (id) {
        case kOpLess: return &orderTestAs<kOpLess>;
        case kOpLessEqual: return &orderTestAs<kOpLessEqual>;
        case kOpGreater: return &orderTestAs<kOpGreater>;
        case kOpGreaterEqual: return &orderTestAs<kOpGreaterEqual>;
        default: return &valueTest;
    }
}

bool BinarySite::testsInPlace() const { return testWay != &valueTest; }

Truth BinarySite::valueTest(BinarySite& self, jsRunner& runner) { return self.testByValue(runner, self.path); }

// The path itself, not execute: jsOpLogAndOr, the one class below, has a
// test of its own.
Truth BinarySite::testByValue(jsRunner& runner, Path way) {
    Variant value;
    const Status status = way(*this, runner, value);
    return {status, status == kStatusOK && truthOf(value)};
}

}  // namespace LxScript

