// How much a match keeps to come back to. Patterns whose work is linear in
// their text keep no choice where none can be taken, so their memory stays
// flat (or grows with the choices they really have) however long the text;
// what a match may keep grows with its text; past that it ends with 27. The
// shortcuts that spare the choices never change an answer: patterns and
// texts of every shape are matched with them and without, and compared.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/Callbacks.h"
#include "core/ErrorCodes.h"
#include "core/RegExp.h"
#include "core/String.h"
#include "core/tests/TestCallbacks.h"
#include "core/tests/TestSupport.h"

namespace LxCore {
namespace {

class RegExpMemoryTest : public ::testing::Test {
protected:
    CoreStarted core;

    void TearDown() override {
        setRegExpMemoryForTests(0, 0);
        setRegExpShortcutsForTests(true);
        setRegExpStepFloorForTests(0);
    }
};

String repeated(const char* piece, i32 times) {
    std::string out;
    for (i32 i = 0; i < times; i++)
        out += piece;
    return String(out.c_str());
}

String operator+(String a, const String& b) {
    a += b;
    return a;
}

// The status, and on a match each group as "start-end" ("-" when unset).
std::string outcome(const RegExp& re, const String& text, i32 start = 0, WorkMeter* meter = nullptr) {
    CapturePair* pairs = re.allocCaptures();
    bool matched = false;
    const i32 status = execRegExp(re, text, start, pairs, matched, meter);
    std::string out = status ? std::to_string(status) : matched ? "" : "no";
    if (!status && matched) {
        for (i32 g = 0; g < re.getGroupCount(); g++) {
            if (g)
                out += " ";
            out += pairs[g].start < 0 ? "-" : std::to_string(pairs[g].start) + "-" + std::to_string(pairs[g].end);
        }
    }
    Heap::free(pairs);
    return out;
}

// A text: start, piece repeated, end.
struct Shape {
    const char* start;
    const char* piece;
    const char* end;
    String make(i32 pieces) const { return String(start) + repeated(piece, pieces) + String(end); }
};

// What the match keeps as its text doubles: nothing more, or twice as much
// (one choice a repetition that can really be taken back).
enum class Memory { kFlat, kLinear };

struct LongCase {
    const char* name;
    const char* pattern;
    Shape text;
    Memory memory;
    // The answer over `pieces` pieces, as outcome() gives it.
    std::string (*expected)(const Shape& s, i32 pieces);
};

std::string whole(const Shape& s, i32 pieces) { return "0-" + std::to_string(s.make(pieces).length()); }

// 2^20 and 2^21 units; a quarter of that under the sanitizers.
constexpr i32 kUnits = kSanitizedBuild ? 1 << 18 : 1 << 20;

const LongCase kLongCases[] = {
    {"alternatives of one unit, repeated", "(?:a|b)*c", {"", "ab", "c"}, Memory::kFlat, whole},
    {"sets and units as alternatives", "(?:[a-z]|_)+", {"", "a_", ""}, Memory::kFlat, whole},
    {"a quoted string with escapes", "\"(?:\\\\.|[^\"\\\\])*\"", {"\"", "x\\\"", "\""}, Memory::kFlat, whole},
    {"a quoted string, lazily", "\"(?:\\\\.|[^\"\\\\])*?\"", {"\"", "x\\\"", "\""}, Memory::kFlat, whole},
    {"a tag with quoted values", "<(?:[^>\"]|\"[^\"]*\")*>", {"<", "a\"b>\"", ">"}, Memory::kFlat, whole},
    {"line breaks to the end", "(?:\r\n|\n|\r)+", {"", "\r\n", ""}, Memory::kFlat, whole},
    {"no closing tag", "^(?:[^<]|<(?!\\/))*$", {"", "a<", ""}, Memory::kFlat, whole},
    {"a group repeated, then text", "(a)*c", {"", "a", "c"}, Memory::kFlat,
     [](const Shape& s, i32 pieces) {
         const i32 n = s.make(pieces).length();
         return "0-" + std::to_string(n) + " " + std::to_string(n - 2) + "-" + std::to_string(n - 1);
     }},
    {"groups repeated to the end", "(?:(a)|(b))*", {"", "ab", ""}, Memory::kFlat,
     [](const Shape& s, i32 pieces) {
         const i32 n = s.make(pieces).length();
         return "0-" + std::to_string(n) + " - " + std::to_string(n - 1) + "-" + std::to_string(n);
     }},
    // \r\n may also be \r then \n: a choice each round, which it keeps.
    {"line breaks, then text", "(?:\r\n|\n|\r)+x", {"", "\r\n", "x"}, Memory::kLinear, whole},
};

// Each case answers over a long text as over a short one (where the plain
// walk, without shortcuts, agrees), and keeps as much at 2n as at n, or
// twice as much where its choices are real.
TEST_F(RegExpMemoryTest, LinearPatternsOverLongTextsKeepNoChoiceTheyCannotTake) {
    for (const LongCase& c : kLongCases) {
        SCOPED_TRACE(c.name);
        for (bool shortcuts : {false, true}) {
            setRegExpShortcutsForTests(shortcuts);
            EXPECT_EQ(outcome(compileRegExp(String(c.pattern), 0), c.text.make(3)), c.expected(c.text, 3));
        }
        const RegExp re = compileRegExp(String(c.pattern), 0);
        RegExpPeaks peaks[2];
        for (i32 k = 0; k < 2; k++) {
            const i32 pieces = (kUnits << k) / i32(std::strlen(c.text.piece));
            EXPECT_EQ(outcome(re, c.text.make(pieces)), c.expected(c.text, pieces));
            peaks[k] = lastRegExpPeaks();
        }
        if (c.memory == Memory::kFlat) {
            EXPECT_LE(peaks[1].choices, 4u);
            EXPECT_EQ(peaks[1].choices, peaks[0].choices);
            EXPECT_LE(peaks[1].changes, 16u);
            EXPECT_EQ(peaks[1].changes, peaks[0].changes);
        } else {
            EXPECT_GE(peaks[1].choices, peaks[0].choices * 19 / 10);
            EXPECT_LE(peaks[1].choices, peaks[0].choices * 21 / 10);
            EXPECT_LE(peaks[1].bytes, (2 * u64(kUnits) + 1) * kRegExpMemoryPerUnit / 2)
                << "half the allowance at most";
        }
    }
}

// A choice takes 16 bytes and a logged change 8: a pattern that keeps one
// choice and logs two changes a repetition (of two units) holds 32 bytes
// for it (its stacks filled to a power of two).
TEST_F(RegExpMemoryTest, ARepetitionWithAChoiceTakesThirtyTwoBytes) {
    const RegExp re = compileRegExp(String("(?:\r\n|\n|\r)+x"), 0);
    const i32 rounds = (1 << 16) - 64;
    EXPECT_EQ(outcome(re, repeated("\r\n", rounds) + String("x")), "0-" + std::to_string(2 * rounds + 1));
    const RegExpPeaks peaks = lastRegExpPeaks();
    EXPECT_GE(peaks.choices, u32(rounds));
    EXPECT_LE(peaks.choices, u32(rounds) + 4);
    EXPECT_LE(peaks.changes, 2 * u32(rounds) + 8);
    EXPECT_LE(peaks.bytes, u64(rounds) * 33);
}

// What a match may keep grows with its text: a pattern that keeps a choice
// for each unit answers over n and 2n units past a low floor, and with less
// allowed for each unit than it keeps, it ends with 27, as does a pattern
// that keeps a hundred choices for each unit under the real allowance, with
// a deadline or without.
TEST_F(RegExpMemoryTest, MemoryPastWhatTheTextAllowsEndsWithStackOverrun) {
    const u64 lowFloor = 64 << 10;
    setRegExpMemoryForTests(lowFloor, 0);
    const RegExp kept = compileRegExp(String("(?:\r\n|\n|\r)+x"), 0);
    for (i32 rounds : {1 << 16, 1 << 17}) {
        EXPECT_EQ(outcome(kept, repeated("\r\n", rounds) + String("x")), "0-" + std::to_string(2 * rounds + 1));
        EXPECT_GT(lastRegExpPeaks().bytes, 4 * lowFloor);
    }
    setRegExpMemoryForTests(lowFloor, 4);
    EXPECT_EQ(outcome(kept, repeated("\r\n", 1 << 16) + String("x")), std::to_string(Err::kStackOverrun));
    EXPECT_LE(lastRegExpPeaks().bytes, lowFloor + 4 * ((u64(2) << 16) + 2));

    setRegExpMemoryForTests(lowFloor, 0);
    const RegExp many = compileRegExp(String("(?:") + repeated("(?:|a)", 100) + String("a)*x"), 0);
    const String text = repeated("a", 1 << 12);
    EXPECT_EQ(outcome(many, text), std::to_string(Err::kStackOverrun));
    const u64 allowed = lowFloor + kRegExpMemoryPerUnit * (u64(text.length()) + 1);
    EXPECT_LE(lastRegExpPeaks().bytes, allowed);
    EXPECT_GE(lastRegExpPeaks().bytes, allowed * 9 / 10);

    // A deadline that never passes, unless the memory does not end the
    // match (then the test fails, not hangs).
    class Watched : public TestCallbacks {
    public:
        u32 reports = 0;
        bool workHasDeadline() override { return true; }
        bool pollWork(u32) override { return ++reports < 100000; }
    } callbacks;
    UsingCallbacks installed(&callbacks);
    setRegExpStepFloorForTests(1000);
    WorkMeter meter;
    EXPECT_EQ(outcome(many, text, 0, &meter), std::to_string(Err::kStackOverrun));
}

// A small generator of patterns and texts over a few letters, with every
// construct the compiler knows.
class Shapes {
public:
    explicit Shapes(u32 seed) : state(seed) {}

    std::string pattern(int depth = 0) {
        std::string out;
        const int items = 1 + pick(depth ? 3 : 5);
        for (int i = 0; i < items; i++) {
            out += atom(depth);
            if (pick(3) == 0)
                out += quantifier();
        }
        if (pick(4) == 0)
            out += "|" + (pick(3) ? pattern(depth + 1) : std::string());
        return out;
    }

    std::string text() {
        static const char* const units[] = {"a", "b", "c", "A", "B", "\r", "\n", "_", "\"", "\\"};
        std::string out;
        for (int n = pick(14); n > 0; n--)
            out += units[pick(10)];
        return out;
    }

    u32 pick(u32 n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    }

private:
    u32 state;

    std::string atom(int depth) {
        static const char* const plain[] = {
            "a", "b", "ab", "B", "\r\n", "\n", "\r", ".", "[ab]", "[^a]", "[a-c_]", "\\w", "\\W", "\\s",
            "^", "$", "\\b", "\\B", "\\1", "\\2", "\"", "\\\\", "[^\"\\\\]", "(?:)", "x",
        };
        const u32 kind = depth < 3 ? pick(10) : 9;
        switch (kind) {
            case 0: return "(" + pattern(depth + 1) + ")";
            case 1: return "(?:" + pattern(depth + 1) + ")";
            case 2: return "(?=" + pattern(depth + 1) + ")";
            case 3: return "(?!" + pattern(depth + 1) + ")";
            case 4: return "(?:" + alternatives() + ")";
            default: return plain[pick(sizeof plain / sizeof plain[0])];
        }
    }

    // Alternatives of one unit or one set, which may become one set.
    std::string alternatives() {
        static const char* const units[] = {"a", "b", "B", "_", "\\n", "[a-c]", "[^b]", "\\d", "\\w", "\\S"};
        std::string out = units[pick(10)];
        for (int n = 1 + pick(3); n > 0; n--)
            out += std::string("|") + units[pick(10)];
        return out;
    }

    std::string quantifier() {
        static const char* const forms[] = {"*", "+", "?", "{2}", "{1,3}", "{0,}", "{2,}"};
        return std::string(forms[pick(7)]) + (pick(3) == 0 ? "?" : "");
    }
};

// With the shortcuts and without them, every pattern gives the same answer
// at every start of every text: match, groups and all, and the same
// stopped matches. (A match that stops at the lowered bound on its steps
// in either walk is not compared: the walks take different steps.)
TEST_F(RegExpMemoryTest, ShortcutsNeverChangeAnAnswer) {
    setRegExpStepFloorForTests(200000);
    Shapes shapes(20261213);
    const int patterns = kSanitizedBuild ? 3000 : 12000;
    int compared = 0;
    for (int p = 0; p < patterns; p++) {
        const std::string source = shapes.pattern();
        const u32 flags = shapes.pick(4) == 0 ? kRegExpIgnoreCase : shapes.pick(4) == 0 ? kRegExpMultiline : 0;
        setRegExpShortcutsForTests(false);
        const RegExp plain = compileRegExp(String(source.c_str()), flags);
        setRegExpShortcutsForTests(true);
        const RegExp quick = compileRegExp(String(source.c_str()), flags);
        ASSERT_EQ(plain.isValid(), quick.isValid()) << source;
        if (!plain.isValid())
            continue;
        for (int t = 0; t < 4; t++) {
            const String text(shapes.text().c_str());
            for (i32 start = 0; start <= text.length(); start++) {
                setRegExpShortcutsForTests(false);
                const std::string expected = outcome(plain, text, start);
                setRegExpShortcutsForTests(true);
                const std::string got = outcome(quick, text, start);
                if (expected == std::to_string(Err::kEngineTimeout) || got == std::to_string(Err::kEngineTimeout))
                    continue;
                ASSERT_EQ(got, expected) << "/" << source << "/ flags " << flags << " start " << start;
                compared++;
            }
        }
    }
    EXPECT_GT(compared, patterns) << "the generator makes patterns that compile";
}

// Alternatives of one unit become one set; under ignoreCase each unit of the
// text matches it exactly where it matched one of them.
TEST_F(RegExpMemoryTest, AlternativesMadeOneSetMatchEveryUnitAsBefore) {
    std::string source = "(?:";
    for (int c = 0x21; c < 0x7F; c++) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x|", c);
        source += escaped;
    }
    // Under ignoreCase U+017F's upper case is S, U+212A's lower case k.
    source += "[\\u00c0-\\u00ff]|\\u0130|\\u212a)";
    for (u32 flags : {0u, u32(kRegExpIgnoreCase)}) {
        setRegExpShortcutsForTests(false);
        const RegExp plain = compileRegExp(String(source.c_str()), flags);
        setRegExpShortcutsForTests(true);
        const RegExp quick = compileRegExp(String(source.c_str()), flags);
        ASSERT_TRUE(quick.isValid());
        for (u32 c = 0; c < 0x10000; c++) {
            const unit u = unit(c);
            const String text(&u, 1);
            CapturePair a[1], b[1];
            setRegExpShortcutsForTests(false);
            const bool expected = execRegExp(plain, text, 0, a);
            setRegExpShortcutsForTests(true);
            const bool got = execRegExp(quick, text, 0, b);
            ASSERT_EQ(got, expected) << "unit " << c << " flags " << flags;
        }
    }
}

}  // namespace
}  // namespace LxCore
