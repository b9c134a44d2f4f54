/*
 * Computes operator results on primitive values for both constant folding and the run-time
 * operators. applyBinary first hands two numbers to the inline applyToNumbers, then falls back to
 * a per-operator switch that converts its operands. Equality is layered: strictEquals adds a type
 * check to looseEquals, and equalityHolds picks between them and flips the answer for the
 * not-equal ids. Concatenation takes right's text before left's in both of its branches.
 */
#include "script/frontend/ConstantOps.h"

#include <cmath>

namespace LxScript {
namespace ConstantOps {

using LxCore::f64;
using LxCore::i32;
using LxCore::String;
using LxCore::Variant;

namespace {

// A script object's text is that of its default value, made apart.
[[gnu::noinline]] void concatenateObjectTexts(Variant& value, const Variant& left, const Variant& right) {
    // Right is converted before left; swapping these lines would change which conversion runs
    // first.
    const String tail = right.toString();
    const String head = left.toString();
    value.setConcatenation(head, tail);
}

}  // namespace

void concatenate(Variant& value, const Variant& left, const Variant& right) {
    // Any object on either side takes the out-of-line path, which converts each side to a String.
    if (left.getObject() || right.getObject()) {
        concatenateObjectTexts(value, left, right);
        return;
    }
    // No object is on either side here, so each side's text comes from asString, again right
    // before left.
    const String* tail = Variant::asString(right);
    const String* head = Variant::asString(left);
    value.setConcatenation(*head, *tail);
}

f64 remainder(f64 x, f64 y) {
    // Whole numbers of 31 bits divide exactly, as fmod would, at a fraction
    // of its cost; the sign of a zero result is the dividend's.
    constexpr f64 kLimit = 2147483647.0;
    // NaN fails every comparison and goes to fmod. The bound leaves out -2147483648, so a % b
    // never meets INT_MIN % -1.
    if (x >= -kLimit && x <= kLimit && y >= -kLimit && y <= kLimit) {
        const i32 a = i32(x), b = i32(y);
        // This checks that both numbers are whole and the divisor is nonzero. A y of 0 falls
        // through to fmod, which gives NaN.
        if (f64(a) == x && f64(b) == y && b != 0) {
            const i32 r = a % b;
            // C++ % takes the dividend's sign: 7 % -3 gives 1. For -6 % 3, r is 0 and x is
            // negative, so the result is -0.0.
            return r == 0 && std::signbit(x) ? -0.0 : f64(r);
        }
    }
    return std::fmod(x, y);
}

const char* typeOfPrimitive(const Variant& value) {
    switch (value.getType()) {
        case Variant::kUndefined: return "undefined";
        // null's typeof is "object". Objects get nullptr, and the caller answers for them.
        case Variant::kNull: return "object";
        case Variant::kBoolean: return "boolean";
        case Variant::kNumber: return "number";
        case Variant::kString: return "string";
        default: return nullptr;
    }
}

bool looseEquals(const Variant& a, const Variant& b) {
    const Variant::Type ta = a.getType(), tb = b.getType();
    if (ta == tb) {
        if (ta == Variant::kNumber)
            return a.toNumber() == b.toNumber();    // NaN never equal, +0 equal to -0
        if (ta == Variant::kUndefined || ta == Variant::kNull)
            return true;
        // Any other shared type is equal only up to kScriptObject and only through Variant's ==.
        // Types beyond kScriptObject are never equal.
        return ta <= Variant::kScriptObject && a == b;
    }
    auto isNothing = [](Variant::Type t) { return t == Variant::kUndefined || t == Variant::kNull; };
    if (isNothing(ta) || isNothing(tb))
        return isNothing(ta) && isNothing(tb);
    // A boolean counts as 0 or 1; a string met by a number becomes a number.
    auto isSimple = [](Variant::Type t) {
        return t == Variant::kBoolean || t == Variant::kNumber || t == Variant::kString;
    };
    if (!isSimple(ta) || !isSimple(tb))
        return false;
    // Mixed booleans, numbers and strings compare as numbers: true == 1 gives 1 == 1.
    return a.toNumber() == b.toNumber();
}

// With the types equal, looseEquals only takes its same-type branch.
bool strictEquals(const Variant& a, const Variant& b) { return a.getType() == b.getType() && looseEquals(a, b); }

bool equalityHolds(DataPoolId op, const Variant& a, const Variant& b) {
    const bool strict = op == kOpStrictEqual || op == kOpStrictNotEqual;
    const bool same = strict ? strictEquals(a, b) : looseEquals(a, b);
    // For "!==" on 1 and "1", same is false and the op test is true, so the result is true.
    return same != (op == kOpNotEqual || op == kOpStrictNotEqual);
}

bool applyBinary(DataPoolId op, Variant& value, const Variant& right) {
    // The equality ids are not in applyToNumbers, so two numbers with those ids still reach the
    // switch.
    if (value.getType() == Variant::kNumber && right.getType() == Variant::kNumber &&
        applyToNumbers(op, value, value.toNumber(), right.toNumber()))
        return true;
    switch (op) {
        case kOpAdd:
            if (value.getType() == Variant::kString || right.getType() == Variant::kString) {
                // Passing value as left lets its text grow in place.
                concatenate(value, value, right);
                return true;
            }
            // Without a string, "+" adds numbers, so true + true gives 2.
            value.setNumber(value.toNumber() + right.toNumber());
            return true;
        case kOpSubtract: value.setNumber(value.toNumber() - right.toNumber()); return true;
        case kOpMultiply: value.setNumber(value.toNumber() * right.toNumber()); return true;
        case kOpDivide: value.setNumber(value.toNumber() / right.toNumber()); return true;
        case kOpModulo: value.setNumber(remainder(value.toNumber(), right.toNumber())); return true;
        case kOpShiftLeft: value.setInt(shiftLeft(value.toInt(), right.toInt())); return true;
        case kOpShiftRight: value.setInt(shiftRight(value.toInt(), right.toInt())); return true;
        case kOpShiftRightUnsigned: value.setUInt(shiftRightUnsigned(value.toInt(), right.toInt())); return true;
        case kOpBitAnd: value.setInt(value.toInt() & right.toInt()); return true;
        case kOpBitOr: value.setInt(value.toInt() | right.toInt()); return true;
        case kOpBitXor: value.setInt(value.toInt() ^ right.toInt()); return true;
        case kOpLess: case kOpLessEqual: case kOpGreater: case kOpGreaterEqual: {
            // An unordered pair (a NaN took part) is false for all four.
            // undefined is NaN as a number; the core's order, made for
            // sorting, puts it first instead.
            const bool undefinedSide = value.getType() == Variant::kUndefined || right.getType() == Variant::kUndefined;
            // undefined is forced to be unordered, so undefined < 1 is false rather than following
            // the core's sorting order.
            const i32 c = undefinedSide ? Variant::kUnordered : value.compare(right);
            const bool result = c != Variant::kUnordered &&
                                (op == kOpLess ? c < 0 : op == kOpLessEqual ? c <= 0 : op == kOpGreater ? c > 0 : c >= 0);
            value.setBool(result);
            return true;
        }
        case kOpEqual:
        case kOpNotEqual:
        case kOpStrictEqual:
        case kOpStrictNotEqual: value.setBool(equalityHolds(op, value, right)); return true;
        default: return false;
    }
}

bool applyUnary(DataPoolId op, Variant& value) {
    switch (op) {
        case kOpBitNot: value.setInt(~value.toInt()); return true;
        case kOpNot: value.setBool(!value.toBoolean()); return true;
        case kOpPlus: value.setNumber(value.toNumber()); return true;
        case kOpMinus: value.setNumber(-value.toNumber()); return true;     // -(-0) is +0
        default: return false;
    }
}

}  // namespace ConstantOps
}  // namespace LxScript
