// Regular expressions: a compiler from a UTF-16 pattern to a list of nodes,
// and a backtracking matcher over UTF-16 text. A compiled expression is
// immutable and shared by reference; all state of a match lives in one call.
#pragma once
#include "core/Heap.h"
#include "core/Refcountable.h"
#include "core/String.h"
#include "core/Types.h"

namespace LxCore {

class WorkMeter;
class reAtom;

// Flags of a compiled expression.
constexpr u32 kRegExpGlobal = 1;
constexpr u32 kRegExpIgnoreCase = 2;
constexpr u32 kRegExpMultiline = 4;

// Groups nest at most this deep; one more does not compile (27).
constexpr i32 kRegExpMaxNesting = 1000;
// The bound on a match's steps over all its start positions when no
// deadline watches it: kRegExpStepFloor, and kRegExpStepsPerUnit more for
// each unit of text from the start on times each unit of the pattern. Every
// node tried, given up or reset is a step. Work linear in the text stays far
// below it however long the text; runaway backtracking ends there with the
// timeout's error (Err::kEngineTimeout) instead of hanging the caller. Under
// a deadline (WorkMeter::hasDeadline) there is no bound: the deadline or a
// halt ends the match.
constexpr u64 kRegExpStepFloor = 100000000;
constexpr u64 kRegExpStepsPerUnit = 16;

// For tests and fuzzing only: the floor of the bound of the matches that
// follow; 0 puts kRegExpStepFloor back.
void setRegExpStepFloorForTests(u64 steps);

// The backtracking memory a match may hold at once (its stack of choices and
// the log of changes that goes with it): kRegExpMemoryFloor bytes, and
// kRegExpMemoryPerUnit more for each unit of text from the start on (and one
// more). Matches that keep no choice where none can be taken stay far below
// it however long the text; a match that would keep more stops with 27, its
// stack of choices having overrun, as a recursive matcher's stack would. A
// deadline does not lift it: it bounds memory, not time.
constexpr u64 kRegExpMemoryFloor = u64(64) << 20;
constexpr u64 kRegExpMemoryPerUnit = 64;

// For tests only: the floor and the allowance per unit of the matches that
// follow; 0 puts the default back.
void setRegExpMemoryForTests(u64 floor, u64 perUnit);

// The most a match held at once: choices, logged changes, and the bytes of
// both stacks as allocated.
struct RegExpPeaks {
    u32 choices = 0;
    u32 changes = 0;
    u64 bytes = 0;
};
// The peaks of the last match made on this process, for tests and measures.
RegExpPeaks lastRegExpPeaks();

// For tests only: with false, the patterns compiled and the matches made
// after take none of the shortcuts that spare steps and memory (sets for
// alternatives of one unit, choices skipped where what follows cannot
// start), so that their answers can be compared with the plain walk's.
void setRegExpShortcutsForTests(bool on);

// A match's steps are cheaper than the units of work a meter counts: this
// many make one unit.
constexpr u32 kRegExpStepsPerWorkUnit = 16;
// What a match answers when its meter told it to stop (the script it
// served has to end; its engine holds the error).
constexpr i32 kRegExpInterrupted = -1;

// A group's match: start and end; an unset group has start -1.
struct CapturePair {
    i32 start;
    i32 end;
};

// Where a match may start, worked out once after compiling; the matcher
// enters no other start position.
struct RegExpStarts {
    enum Anchor : u8 {
        kAnywhere = 0,
        kTextStart = 1,     // every way begins with ^, not multi-line
        kLineStart = 2,     // the same, multi-line
    };
    Anchor anchor = kAnywhere;
    // filtered: a match takes at least one unit and begins with one of
    // firstUnits (Latin-1, one bit each) or, when wide, with any unit past
    // them. onlyUnit: the one unit it must begin with, when known (else -1).
    static constexpr u32 kMappedUnits = 256;
    bool filtered = false;
    bool wide = false;
    i32 onlyUnit = -1;
    u32 firstUnits[kMappedUnits / 32] = {};
};

class RegExpData : public Refcountable {
public:
    String source;
    reAtom* head = nullptr;             // null when the pattern did not compile
    i32 groupCount = 0;                 // capture groups + 1 (the whole match)
    i32 quantifierCount = 0;
    i32 alternativeCount = 0;
    u32 flags = 0;
    i32 status = 0;                     // 0, Err::kSyntaxError or Err::kStackOverrun
    i32 slotCount = 0;                  // per-match registers the nodes use
    reAtom** nodes = nullptr;           // every node, by id: a choice names its node by that
    u32 nodeCount = 0;
    RegExpStarts starts;

    RegExpData() = default;
    ~RegExpData() override;
    RegExpData(const RegExpData&) = delete;
    RegExpData& operator=(const RegExpData&) = delete;
};

// A handle holding one reference to its compiled data.
class RegExp : public Root {
public:
    explicit RegExp(RegExpData* data);  // takes over the caller's reference
    RegExp(const RegExp& other);        // shares the data
    RegExp& operator=(const RegExp& other);
    ~RegExp();

    bool isValid() const { return d->head != nullptr; }
    // Why the pattern did not compile: 0 when it did.
    i32 getStatus() const { return d->status; }
    const String& getSource() const { return d->source; }
    u32 getFlags() const { return d->flags; }
    i32 getGroupCount() const { return d->groupCount; }
    const RegExpData& data() const { return *d; }

    // The same compiled pattern, or the same source and flags.
    bool operator==(const RegExp& other) const;

    // groupCount pairs, each {-1, 0}, on the core heap: free with Heap::free.
    // Throws std::bad_alloc.
    CapturePair* allocCaptures() const;

private:
    RegExpData* d;
};

// Always makes the data; RegExp::isValid tells whether the pattern compiled.
// Throws std::bad_alloc.
RegExp compileRegExp(const String& pattern, u32 flags);

// Searches text from start on. pairs holds at least getGroupCount() pairs;
// on a match pair 0 is the whole match and the others are the groups.
// Returns 0 with matched set, or why the match stopped before it could tell
// (a stopped match must never read as no match): Err::kEngineTimeout past
// the bound on its steps, 27 past what its text allows it to keep
// (kRegExpMemoryFloor: its stack of choices overran). With a meter the match reports its work as it goes
// and answers kRegExpInterrupted when the meter says to stop. Throws
// std::bad_alloc.
i32 execRegExp(const RegExp& re, const String& text, i32 start, CapturePair* pairs, bool& matched,
               WorkMeter* meter = nullptr);
// The same for callers that cannot fail: a stopped match is false.
bool execRegExp(const RegExp& re, const String& text, i32 start, CapturePair* pairs);

}  // namespace LxCore
