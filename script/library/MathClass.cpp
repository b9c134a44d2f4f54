// Math: each function converts its arguments to numbers (the rows' argument
// conversion turns objects into primitives first) and answers a number.
#include "script/library/MathClass.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

namespace LxScript {

namespace {

// Used both by atan2Of for its special quadrants and by jsMathClass::get for the row whose mode is
// 'p'.
constexpr f64 kPi = 3.141592653589793;
constexpr f64 kNaN = std::numeric_limits<f64>::quiet_NaN();
constexpr f64 kInfinity = std::numeric_limits<f64>::infinity();

f64 number(const Arguments& args, u32 i) { return args.arg(i).toNumber(); }

void answer(Arguments& args, f64 value) { args.result->setNumber(value); }

// ---------------------------------------------------------------------------
// The random generator: xoshiro256**, one state for the process.

// The kernel's random bytes: the seed needs nothing more, and asking the
// kernel spares every run the mapping of a cryptography library.
bool systemRandomBytes(void* out, size_t size) {
    // getrandom may fill fewer bytes than asked, so the loop advances by what it got until size
    // reaches zero; a call interrupted by a signal (EINTR) is simply retried.
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t got = getrandom(bytes, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Any other failure reports false, and RandomSource::seed then falls back to its
            // clock-based seed.
            return false;
        }
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

class RandomSource {
public:
    // One state is shared by every caller, so the lock covers both the lazy first seeding and each
    // step; seeding under the lock means it happens once.
    f64 next() {
        std::lock_guard<std::mutex> guard(lock);
        if (!seeded)
            seed();
        // The top 53 bits of the 64-bit output times 2^-53 give a double in [0, 1): an all-ones
        // output yields 1 - 2^-53, never 1.
        return f64(step() >> 11) * 0x1p-53;
    }

private:
    std::mutex lock;
    // Stays all zero until seed() runs; next() checks seeded before any step.
    uint64_t state[4] = {};
    bool seeded = false;

    // k must be 1..63, since k = 0 would shift by 64; step() passes only 7 and 45.
    static uint64_t rotate(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    uint64_t step() {
        // The output is scrambled from state[1] before the state moves; the xor and rotate steps
        // below then advance all four words.
        const uint64_t result = rotate(state[1] * 5, 7) * 9;
        const uint64_t t = state[1] << 17;
        state[2] ^= state[0];
        state[3] ^= state[1];
        state[1] ^= state[2];
        state[0] ^= state[3];
        state[2] ^= t;
        state[3] = rotate(state[3], 45);
        return result;
    }

    // Without the system's source the clock and an address serve, stretched
    // by splitmix64; an all-zero state would only ever give zeros.
    void seed() {
        if (!systemRandomBytes(state, sizeof state)) {
            // The steady clock's tick count mixed with this object's address gives one 64-bit seed
            // word.
            uint64_t x = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         uint64_t(reinterpret_cast<uintptr_t>(this));
            // splitmix64 advances x by a fixed odd increment per word and mixes each value, so one
            // seed word fills all four state words differently.
            for (uint64_t& word : state) {
                uint64_t z = (x += 0x9E3779B97F4A7C15ull);
                z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
                z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
                word = z ^ (z >> 31);
            }
        }
        // Checked after either source, since kernel bytes may also come out all zero.
        if ((state[0] | state[1] | state[2] | state[3]) == 0)
            state[0] = 1;
        seeded = true;
    }
};

RandomSource& randomSource() {
    // A function-local static is built on first use, and C++ makes that initialization
    // thread-safe.
    static RandomSource source;
    return source;
}

// An infinity is no integer, odd or even.
bool isOddInteger(f64 y) { return std::isfinite(y) && std::trunc(y) == y && std::fmod(y, 2.0) != 0; }

// ---------------------------------------------------------------------------
// Functions of numbers: each row's handler and its number form (a call
// site with number arguments asks the form) are the same function.

f64 absOf(f64 x) { return std::fabs(x); }
// An out-of-range argument gets NaN directly rather than passing through std::acos's domain error;
// NaN fails both comparisons and reaches std::acos, which answers NaN.
f64 acosOf(f64 x) { return x < -1 || x > 1 ? kNaN : std::acos(x); }
// Returning x for zero keeps the sign, so asin(-0) is -0.
f64 asinOf(f64 x) { return x == 0 ? x : (x < -1 || x > 1 ? kNaN : std::asin(x)); }
f64 atanOf(f64 x) { return x == 0 ? x : std::atan(x); }
f64 ceilOf(f64 x) { return std::ceil(x); }
f64 cosOf(f64 x) { return std::cos(x); }
// The negative-infinity case answers exactly 0.
f64 expOf(f64 x) { return x == -kInfinity ? 0 : std::exp(x); }
f64 floorOf(f64 x) { return std::floor(x); }
// Either zero gives -Infinity, because -0 is not below 0; negatives give NaN.
f64 logOf(f64 x) { return x < 0 ? kNaN : (x == 0 ? -kInfinity : std::log(x)); }
f64 sinOf(f64 x) { return std::sin(x); }
// -0 is not below 0, so sqrt(-0) passes to std::sqrt and stays -0.
f64 sqrtOf(f64 x) { return x < 0 ? kNaN : std::sqrt(x); }
f64 tanOf(f64 x) { return x == 0 ? x : std::tan(x); }

f64 atan2Of(f64 y, f64 x) {
    if (std::isnan(y) || std::isnan(x))
        return kNaN;
    // y is -0 and x is +0 or -0 (both satisfy x >= 0): atan2(-0, -0) is -π and atan2(-0, +0) is
    // -0.
    if (x >= 0 && y == 0 && std::signbit(y))
        return std::signbit(x) ? -kPi : -0.0;
    // Both infinite: x = +∞ gives ±π/4, x = -∞ gives ±3π/4, with the sign taken from y.
    if (std::isinf(y) && std::isinf(x))
        return std::copysign(x > 0 ? kPi / 4 : 3 * kPi / 4, y);
    // Reached only with y = +0, since -0 with any zero x was answered above, so atan2(+0, -0) is
    // π.
    if (y == 0 && x == 0 && std::signbit(x))
        return kPi;
    const f64 r = std::atan2(y, x);
    // With x infinite and y negative and finite, for example atan2(-1, +∞), a zero result is
    // forced to -0.
    return std::isinf(x) && y < 0 && r == 0 ? -0.0 : r;
}

// min and max, one argument further on a result that is no NaN: NaN wins
// at once; of two zeros min takes -0 and max +0.
template <bool isMax>
f64 nextExtreme(f64 result, f64 x) {
    if (std::isnan(x))
        return x;
    // Two zeros compare equal, so the sign is chosen here: max(-0, +0) is +0 and min(+0, -0) is
    // -0.
    if (x == 0 && result == 0 && std::signbit(x) != std::signbit(result))
        return isMax ? 0.0 : -0.0;
    // Ties keep the current result.
    return (isMax ? x > result : result > x) ? x : result;
}

template <bool isMax>
f64 extremeOfTwo(f64 a, f64 b) {
    // A NaN first operand wins before b is looked at, so max(NaN, 1) is NaN.
    return std::isnan(a) ? a : nextExtreme<isMax>(a, b);
}

// ---------------------------------------------------------------------------
// Handlers

template <NumberForm::Unary f>
void unaryHandler(Arguments& a) {
    // One instantiation per function, so a row's handler and its number form compute through the
    // same f.
    answer(a, f(number(a, 0)));
}

template <NumberForm::Binary f>
void binaryHandler(Arguments& a) {
    const f64 x = number(a, 0), y = number(a, 1);
    answer(a, f(x, y));
}

void mathRandomHandler(Arguments& a) { answer(a, mathRandom()); }

template <bool isMax>
void extremeHandler(Arguments& a) {
    // With no arguments max answers -Infinity and min +Infinity, the values every number beats.
    const u32 n = a.count();
    if (n == 0)
        return answer(a, isMax ? -kInfinity : kInfinity);
    f64 result = number(a, 0);
    // Once result is NaN the loop stops and later arguments are not converted: for max(1, NaN, 3)
    // the third is never read.
    for (u32 i = 1; i < n && !std::isnan(result); i++)
        result = nextExtreme<isMax>(result, number(a, i));
    answer(a, result);
}

// Method rows give name, argument count, flags, handler, signature text and number form; constant
// rows put a mode character in the count field, which jsMathClass::get reads; the all-null row
// ends the table.
const PropEntry kMathTable[] = {
    {"abs", 1, kStaticMethod | kArgsToNumber, unaryHandler<absOf>, "number,n:number", absOf},
    {"acos", 1, kStaticMethod | kArgsToNumber, unaryHandler<acosOf>, "number,n:number", acosOf},
    {"asin", 1, kStaticMethod | kArgsToNumber, unaryHandler<asinOf>, "number,n:number", asinOf},
    {"atan", 1, kStaticMethod | kArgsToNumber, unaryHandler<atanOf>, "number,n:number", atanOf},
    {"atan2", 2, kStaticMethod | kArgsToNumber, binaryHandler<atan2Of>, "number,y:number,x:number", atan2Of},
    {"ceil", 1, kStaticMethod | kArgsToNumber, unaryHandler<ceilOf>, "number,n:number", ceilOf},
    {"cos", 1, kStaticMethod | kArgsToNumber, unaryHandler<cosOf>, "number,n:number", cosOf},
    {"exp", 1, kStaticMethod | kArgsToNumber, unaryHandler<expOf>, "number,n:number", expOf},
    {"floor", 1, kStaticMethod | kArgsToNumber, unaryHandler<floorOf>, "number,n:number", floorOf},
    {"log", 1, kStaticMethod | kArgsToNumber, unaryHandler<logOf>, "number,n:number", logOf},
    {"max", 2, kStaticMethod | kArgsToNumber, extremeHandler<true>, "number,a:number,b:number",
     extremeOfTwo<true>},
    {"min", 2, kStaticMethod | kArgsToNumber, extremeHandler<false>, "number,y:number,x:number",
     extremeOfTwo<false>},
    {"pow", 2, kStaticMethod | kArgsToNumber, binaryHandler<mathPow>, "number,x:number,y:number", mathPow},
    {"random", 0, kStaticMethod | kArgsToNumber, mathRandomHandler, "number"},
    {"round", 1, kStaticMethod | kArgsToNumber, unaryHandler<mathRound>, "number,n:number", mathRound},
    {"sin", 1, kStaticMethod | kArgsToNumber, unaryHandler<sinOf>, "number,n:number", sinOf},
    {"sqrt", 1, kStaticMethod | kArgsToNumber, unaryHandler<sqrtOf>, "number,n:number", sqrtOf},
    {"tan", 1, kStaticMethod | kArgsToNumber, unaryHandler<tanOf>, "number,n:number", tanOf},
    {"E", 'E', kStatic | kReadOnlyValue, nullptr, "number"},
    {"LN10", '1', kStatic | kReadOnlyValue, nullptr, "number"},
    {"LN2", '2', kStatic | kReadOnlyValue, nullptr, "number"},
    {"LOG2E", 'g', kStatic | kReadOnlyValue, nullptr, "number"},
    {"LOG10E", 'G', kStatic | kReadOnlyValue, nullptr, "number"},
    {"PI", 'p', kStatic | kReadOnlyValue, nullptr, "number"},
    {"SQRT1_2", 'q', kStatic | kReadOnlyValue, nullptr, "number"},
    {"SQRT2", 'Q', kStatic | kReadOnlyValue, nullptr, "number"},
    {nullptr, 0, 0, nullptr, nullptr},
};

}  // namespace

jsMathClass::jsMathClass() : Dispatcher("JavaScript") {
    addClass("Math");
    registerProperties(0, kMathTable);
}

// The mode is the character from the constant's row in kMathTable; an unknown mode returns without
// touching the result.
void jsMathClass::get(Arguments& args) {
    f64 value;
    switch (args.mode) {
        case 'E': value = 2.718281828459045; break;
        case '1': value = 2.302585092994046; break;
        case '2': value = 0.6931471805599453; break;
        case 'g': value = 1.4426950408889634; break;
        case 'G': value = 0.4342944819032518; break;
        case 'p': value = kPi; break;
        case 'q': value = 0.7071067811865476; break;
        case 'Q': value = 1.4142135623730951; break;
        default: return;
    }
    args.result->setNumber(value);
}

// floor(x + 0.5) would round 0.49999999999999994 up (the sum rounds to 1)
// and odd integers above 2^52 too; x - floor(x) is exact.
f64 mathRound(f64 x) {
    // From 2^52 up every double is an integer, so it returns unchanged, as do infinities, NaN and
    // both zeros.
    if (!std::isfinite(x) || x == 0 || std::fabs(x) >= 0x1p52)
        return x;
    f64 r = std::floor(x);
    // For -2.5: floor is -3 and x - r = 0.5, so r becomes -2.
    if (x - r >= 0.5)
        r += 1;
    // copysign keeps the sign of x on a zero result: -0.3 floors to -1, rounds up to 0, and
    // answers -0.
    return std::copysign(std::fabs(r), x);
}

// Oddness is read from the double itself: beyond 2^53 every double is even,
// and no 32-bit cut is involved.
f64 mathPow(f64 x, f64 y) {
    // The order matters: y = 0 answers 1 even when x is NaN, so the NaN-x test comes after it.
    if (std::isnan(y))
        return kNaN;
    if (y == 0)
        return 1;
    if (std::isnan(x))
        return kNaN;
    // ±1 raised to an infinite power is NaN here, where std::pow would give 1.
    if (std::fabs(x) == 1 && std::isinf(y))
        return kNaN;
    if (x == 0 && std::signbit(x)) {
        // pow(-0, 3) is -0 and pow(-0, -3) is -Infinity; a non-odd y gives pow(-0, 2) = +0 and
        // pow(-0, -2) = +Infinity.
        if (isOddInteger(y))
            return y > 0 ? -0.0 : -kInfinity;
        return y < 0 ? kInfinity : 0.0;
    }
    if (x == 0)
        return y < 0 ? kInfinity : 0.0;
    return std::pow(x, y);
}

// Every call draws from the one shared RandomSource.
f64 mathRandom() { return randomSource().next(); }

// The name argument is not used.
Dispatcher* newMathClass(const char*) { return new jsMathClass; }

}  // namespace LxScript
