// How much work a match may do. Its steps are counted as the units it
// reports on a meter, so the tests compare work, never time: a match whose
// work grows with its text alone finishes however far that takes it past
// the least bound (lowered here so that short texts show it), with twice the
// work for twice the text; runaway backtracking ends with the timeout's error
// at a bound that grows with the text. (What a match keeps to come back to,
// and its bound, are in RegExpMemoryTests.)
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

// Counts the units reported; says to stop from report `stopAt` on (0:
// never); tells of a deadline when `deadline` is set.
class CountingCallbacks : public TestCallbacks {
public:
    u32 stopAt = 0;
    bool deadline = false;
    u32 reports = 0;
    u64 units = 0;
    u32 deadlineAsks = 0;
    bool pollWork(u32 given) override {
        reports++;
        units += given;
        return stopAt == 0 || reports < stopAt;
    }
    bool workHasDeadline() override {
        deadlineAsks++;
        return deadline;
    }
};

// The least bound the tests set: far below the work of every case.
constexpr u64 kLowBound = 10000;

class RegExpWorkTest : public ::testing::Test {
protected:
    CoreStarted core;
    CountingCallbacks callbacks;
    UsingCallbacks installed{&callbacks};

    void SetUp() override { setRegExpStepFloorForTests(kLowBound); }
    void TearDown() override { setRegExpStepFloorForTests(0); }

    struct Outcome {
        i32 status;
        bool matched;
        u64 units;      // reported on the meter
    };
    Outcome run(const RegExp& re, const String& text) {
        callbacks.reports = 0;
        callbacks.units = 0;
        callbacks.deadlineAsks = 0;
        CapturePair* pairs = re.allocCaptures();
        WorkMeter meter;
        bool matched = false;
        const i32 status = execRegExp(re, text, 0, pairs, matched, &meter);
        Heap::free(pairs);
        return {status, matched, callbacks.units};
    }
};

String repeated(const char* piece, i32 times) {
    std::string out;
    for (i32 i = 0; i < times; i++)
        out += piece;
    return String(out.c_str());
}

// 50 words as alternatives.
String fiftyWords() {
    std::string out;
    for (int i = 0; i < 50; i++)
        out += (i ? "|w" : "w") + std::to_string(i) + "x";
    return String(out.c_str());
}

constexpr i32 kUnits = 1 << 17;

// A pattern over n and 2n units of text made of a piece repeated.
struct Linear {
    const char* name;
    String pattern;
    const char* start;      // before the pieces
    const char* piece;
    const char* end;        // after them
    bool matched;
};

TEST_F(RegExpWorkTest, WorkLinearInTheTextFinishesWithTwiceTheWorkForTwiceTheText) {
    const Linear cases[] = {
        {"alternatives at every unit", String("(?:b|c)d"), "", "a", "", false},
        {"found at the end", String("(?:b|c)d"), "", "a", "cd", true},
        {"50 alternatives", fiftyWords(), "", "a", "w49x", true},
        {"groups of alternatives", String("(a|b)(c|d)"), "", "a", "", false},
        {"a set", String("[^a]"), "", "a", "", false},
        {"a first unit scanned for", String("x"), "", "a", "", false},
        {"a lazy scan", String("a.*?b"), "a", "c", "", false},
        {"words", String("\\w+@\\w+\\.\\w+"), "", "some words and ", "name@host.org", true},
    };
    for (const Linear& c : cases) {
        SCOPED_TRACE(c.name);
        const RegExp re = compileRegExp(c.pattern, 0);
        ASSERT_TRUE(re.isValid());
        u64 units[2] = {};
        for (i32 k = 0; k < 2; k++) {
            const i32 pieces = (kUnits << k) / i32(std::strlen(c.piece));
            String text(c.start);
            text += repeated(c.piece, pieces);
            text += c.end;
            const Outcome o = run(re, text);
            ASSERT_EQ(o.status, 0);
            EXPECT_EQ(o.matched, c.matched);
            units[k] = o.units;
        }
        EXPECT_GT(units[0] * kRegExpStepsPerWorkUnit, 10 * kLowBound) << "the work must pass the least bound";
        EXPECT_GE(units[1], units[0] * 19 / 10);
        EXPECT_LE(units[1], units[0] * 21 / 10);
    }
}

// A pattern every way of which tests ^ first (not multi-line) is tried
// where the text begins only: its failing match costs the same over n and
// 2n units, and too little to report.
TEST_F(RegExpWorkTest, APatternAnchoredAtTheTextsStartIsTriedThereOnly) {
    const struct {
        const char* pattern;
        const char* piece;
    } cases[] = {
        {"^x", "a"},
        {"^a|^b", "c"},
        {"(?:^b|^c)d", "c"},
        {"^(?:a|b)*x", "ab\n"},
        {"^[a-c]+$", "abc\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const RegExp re = compileRegExp(String(c.pattern), 0);
        ASSERT_TRUE(re.isValid());
        u64 units[2] = {};
        for (i32 k = 0; k < 2; k++) {
            const i32 length = kUnits << k;
            const Outcome o = run(re, repeated(c.piece, length / i32(std::strlen(c.piece))));
            ASSERT_EQ(o.status, 0);
            EXPECT_FALSE(o.matched);
            units[k] = o.units;
        }
        EXPECT_EQ(units[0], units[1]);
    }
}

// The scans past the positions where no match can start report their work
// as they go, and stop when the meter says so.
TEST_F(RegExpWorkTest, ScansForAStartStopWhenTheMeterSaysSo) {
    const struct {
        const char* pattern;
        u32 flags;
    } cases[] = {
        {"x", 0},
        {"[xy]z", 0},
        {"^x", kRegExpMultiline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const RegExp re = compileRegExp(String(c.pattern), c.flags);
        callbacks.stopAt = 0;
        const Outcome whole = run(re, repeated("a", kUnits));
        EXPECT_EQ(whole.status, 0);
        EXPECT_GT(callbacks.reports, 2u);
        callbacks.stopAt = 2;
        const Outcome stopped = run(re, repeated("a", kUnits));
        EXPECT_EQ(stopped.status, kRegExpInterrupted);
        EXPECT_EQ(callbacks.reports, 2u);
    }
    callbacks.stopAt = 0;
}

// Without a deadline, runaway work ends at a bound in proportion to its
// text: twice the text, twice the steps before it ends.
TEST_F(RegExpWorkTest, RunawayWorkEndsAtABoundThatGrowsWithTheText) {
    const struct {
        const char* name;
        const char* pattern;
        const char* piece;
    } cases[] = {
        {"a greedy scan at every start", ".*x", "a"},
        {"a simple repetition at every start", "a*b", "a"},
        {"a repetition of alternatives at every start", "(?:a|b)*c", "ab"},
        {"nested repetitions", "(a+)+b", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RegExp re = compileRegExp(String(c.pattern), 0);
        u64 units[2] = {};
        for (i32 k = 0; k < 2; k++) {
            const i32 length = (1 << 14) << k;
            const Outcome o = run(re, repeated(c.piece, length / i32(std::strlen(c.piece))));
            EXPECT_EQ(o.status, Err::kEngineTimeout);
            EXPECT_FALSE(o.matched);
            units[k] = o.units;
        }
        EXPECT_GE(units[1], units[0] * 18 / 10);
        EXPECT_LE(units[1], units[0] * 22 / 10);
    }
}

// Under a deadline there is no bound: the same runaway work goes on until
// the callbacks say to stop (the deadline passed, a halt came).
TEST_F(RegExpWorkTest, UnderADeadlineOnlyTheCallbacksEndRunawayWork) {
    const RegExp re = compileRegExp(String(".*x"), 0);
    const String text = repeated("a", 1 << 14);
    const Outcome bounded = run(re, text);
    ASSERT_EQ(bounded.status, Err::kEngineTimeout);

    callbacks.deadline = true;
    callbacks.stopAt = 4 * u32(bounded.units / kWorkPollUnits) + 4;
    const Outcome watched = run(re, text);
    EXPECT_EQ(watched.status, kRegExpInterrupted);
    EXPECT_FALSE(watched.matched);
    EXPECT_EQ(callbacks.reports, callbacks.stopAt);
    EXPECT_GT(watched.units, 3 * bounded.units) << "the bound held under a deadline";
    EXPECT_EQ(callbacks.deadlineAsks, 1u) << "asked once, at the bound";

    // Work within the bound never asks.
    callbacks.stopAt = 0;
    const Outcome small = run(re, repeated("a", 64));
    EXPECT_EQ(small.status, 0);
    EXPECT_EQ(callbacks.deadlineAsks, 0u);
}

}  // namespace
}  // namespace LxCore
