// Regular expressions: the backtracking matcher.
//
// One loop walks the node lists; choices it may come back to are kept on a
// heap stack, never on the C++ stack, and the registers it changes (group
// pairs, repetition counts) are logged on a trail, each once above each
// choice, so going back to a choice puts exactly the changes since then
// back. Lookaheads cut the choices made inside them when they succeed,
// which makes them atomic.
//
// No choice is kept whose way would fail at its first test (an alternative,
// another round, the way out of a repetition: see RegExpPrepare.cpp), and a
// way out of a repetition that ends the pattern makes every older choice
// useless. So a pattern whose work is linear keeps nothing for each
// repetition it has no real choice in, however long its text. The two
// stacks may together hold what the text allows (kRegExpMemoryFloor and
// kRegExpMemoryPerUnit); past that the match stops with 27.
//
// A match for a script carries a meter: every kPollSteps steps, and every
// kScanChunk units a scan skips, it reports its work, and it stops when the
// meter says so. Its steps are bounded in proportion to its text and pattern
// unless a deadline watches it.
#include <algorithm>
#include <new>

#include "core/Callbacks.h"
#include "core/CharClass.h"
#include "core/ErrorCodes.h"
#include "core/RegExp.h"
#include "core/RegExpNodes.h"

namespace LxCore {

namespace {

// Steps between two reports to the meter.
constexpr u64 kPollSteps = u64(kWorkPollUnits) * kRegExpStepsPerWorkUnit;

// No bound: a deadline watches the match.
constexpr u64 kUnbounded = ~u64(0);

u64 gStepFloor = kRegExpStepFloor;
u64 gMemoryFloor = kRegExpMemoryFloor;
u64 gMemoryPerUnit = kRegExpMemoryPerUnit;
RegExpPeaks gLastPeaks;
// Where a match with a meter first looks: its first report, or the floor.
u64 gFirstLook = kPollSteps;
// Units the first-unit scan skips between two reports.
constexpr i32 kScanChunk = i32(kPollSteps);
// Rounds of a simple repetition between two looks at the bound and the
// meter (a power of two).
constexpr i32 kRoundsPerLook = 4096;

bool isLineBreak(unit c) { return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029; }

// A way to come back to. Its node tells what it is: an alternation's next
// alternative (count: which), a greedy repetition's way out or a lazy one's
// next round, a simple repetition's back-off or raise (count: the rounds
// held or made), a lookahead whose body failed.
struct Choice {
    u32 node;               // its id in the pattern's table
    i32 pos;
    u32 trail;              // trail height when the choice was made
    i32 count;
};
static_assert(sizeof(Choice) == 16, "a choice is kept for each repetition that has one");

struct TrailEntry {
    u32 slot;
    i32 old;
};

// A stack of plain values on the core heap whose growth draws on the bytes
// its match may still take: push is false, and nothing grows, when it would
// pass them. Growth throws std::bad_alloc.
template <class T>
class BoundedStack {
public:
    BoundedStack() = default;
    ~BoundedStack() { Heap::free(items); }
    BoundedStack(const BoundedStack&) = delete;
    BoundedStack& operator=(const BoundedStack&) = delete;

    u32 size() const { return count; }
    bool empty() const { return count == 0; }
    u64 bytes() const { return u64(capacity) * sizeof(T); }
    T& operator[](u32 index) { return items[index]; }
    T& back() { return items[count - 1]; }
    void pop() { --count; }
    void truncate(u32 n) { count = n; }
    bool push(const T& value, u64& allowance) {
        if (count == capacity && !grow(allowance)) return false;
        items[count++] = value;
        return true;
    }

private:
    static constexpr u32 kFirst = 16;

    // Doubles, or takes what is left of the allowance.
    bool grow(u64& allowance) {
        const u64 more = std::min({u64(capacity ? capacity : kFirst), allowance / sizeof(T), u64(~u32(0) - capacity)});
        if (more == 0) return false;
        const u64 size = (capacity + more) * sizeof(T);
        items = static_cast<T*>(items ? Heap::realloc(items, size) : Heap::alloc(size));
        capacity += u32(more);
        allowance -= more * sizeof(T);
        return true;
    }

    T* items = nullptr;
    u32 count = 0;
    u32 capacity = 0;
};

// kRegExpMemoryFloor, and kRegExpMemoryPerUnit for each unit of text from
// the start on (and one more); saturated.
u64 memoryAllowance(i32 length, i32 origin) {
    const u64 units = u64(std::max(length - origin, 0)) + 1;
    u64 grown = 0;
    u64 total = 0;
    if (__builtin_mul_overflow(units, gMemoryPerUnit, &grown) || __builtin_add_overflow(grown, gMemoryFloor, &total))
        return ~u64(0);
    return total;
}

class Matcher {
public:
    Matcher(const RegExpData& data, const String& subject, i32 start, WorkMeter* meter)
        : re(data),
          text(subject.chars()),
          length(subject.length()),
          ignoreCase(data.flags & kRegExpIgnoreCase),
          multiline(data.flags & kRegExpMultiline),
          pendingBase(2 * data.groupCount),
          quantifierBase(3 * data.groupCount),
          lookaheadBase(3 * data.groupCount + 2 * data.quantifierCount),
          meter(meter),
          checkAt(meter ? gFirstLook : gStepFloor),
          bound(gStepFloor),
          origin(start),
          allowance(memoryAllowance(length, start)),
          plainLog(gRegExpShortcuts ? ~u32(0) : 0) {}
    ~Matcher() {
        if (regs != inlineRegs) Heap::free(regs);
        if (logged != inlineLogged) Heap::free(logged);
        gLastPeaks = {std::max(peakChoices, choices.size()), std::max(peakChanges, trail.size()),
                      choices.bytes() + trail.bytes()};
    }
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    i32 search(CapturePair* pairs, bool& matched);

private:
    enum Step { kMatch, kAdvance, kFail, kFound, kNotFound, kStopped };

    const RegExpData& re;
    const unit* text;
    const i32 length;
    const bool ignoreCase;
    const bool multiline;
    const i32 pendingBase;      // a capture group's start while it is open
    const i32 quantifierBase;   // a repetition's count and the start of its current round
    const i32 lookaheadBase;    // a lookahead's barrier on the choice stack

    static constexpr i32 kInlineSlots = 48;
    i32 inlineRegs[kInlineSlots];
    i32* regs = inlineRegs;
    // One more than where each register was last logged on the trail (0:
    // not there). A change needs no entry when one for its register stands
    // at or above the last choice's height (`floor`): going back there puts
    // the oldest of them back.
    u32 inlineLogged[kInlineSlots];
    u32* logged = inlineLogged;
    u32 floor = 0;
    BoundedStack<Choice> choices;
    BoundedStack<TrailEntry> trail;
    u64 steps = 0;
    bool stopped = false;
    i32 stopStatus = 0;         // why: what the search answers
    WorkMeter* const meter;
    u64 checkAt;                // the next step count that needs a look: the bound or a report
    u64 reportedSteps = 0;
    // The steps it may take: the floor until the steps reach it, then the
    // whole bound, worked out only then (kUnbounded under a deadline).
    u64 bound;
    bool boundWhole = false;
    const i32 origin;           // the first start position
    u64 allowance;              // the bytes both stacks may still take
    const u32 plainLog;         // 0 for the plain walk, which logs every change
    u32 peakChoices = 0;
    u32 peakChanges = 0;

    const reAtom* node = nullptr;
    i32 pos = 0;

    u64 wholeBound() const;
    bool passBound();
    bool checkpoint();
    bool report(u64 work);
    // Stops the match for status; false, for the caller to pass on.
    bool stop(i32 status) {
        stopped = true;
        stopStatus = status;
        return false;
    }
    // One more step in a loop of its own; false (stopped set) when the
    // match has to stop.
    bool tick() { return ++steps <= checkAt || checkpoint(); }
    i32 skipTo(unit wanted, i32 at);
    // What nextStart answers besides a position.
    static constexpr i32 kNoStart = -2;
    static constexpr i32 kScanStopped = -1;
    bool unitMayStart(unit c) const {
        const RegExpStarts& s = re.starts;
        return c < RegExpStarts::kMappedUnits ? (s.firstUnits[c >> 5] >> (c & 31)) & 1 : s.wide;
    }
    bool mayStartAt(i32 at) const;
    i32 nextStart(i32 at);
    Step run(const reAtom* head, i32 start);
    Step matchNode();
    Step advance();
    Step backtrack();
    Step repeat(const reQuantifier* q);
    Step startRound(const reQuantifier* q);
    Step matchSimple(const reQuantifier* q);
    Step resumeSimple(Choice& c, const reQuantifier* q, bool more, i32 keptCount, i32 keptAt, i32 count, i32 at);
    bool giveBack(const reQuantifier* q, i32& count, i32& at);
    i32 matchAtom(const reAtom* a, i32 at) const;
    // A test is a node tried: a step.
    bool mayStart(const reAtom* lead) {
        if (!lead) return true;
        ++steps;
        return matchAtom(lead, pos) >= 0;
    }
    i32 viableAlternative(const reAlternative* alt, i32 from);
    Step backOffSimple(Choice& c, const reQuantifier* q);
    Step raiseSimple(Choice& c, const reQuantifier* q);
    bool sameText(i32 at, const unit* other, i32 n, bool otherLowered) const;

    // Every round and group changes registers: this stays inline.
    void set(i32 slot, i32 value) {
        if (regs[slot] == value) return;
        if (logged[slot] <= floor) {
            if (trail.push({u32(slot), regs[slot]}, allowance))
                logged[slot] = trail.size() & plainLog;
            else
                stop(Err::kStackOverrun);
        }
        regs[slot] = value;
    }
    // Takes the entries above height back off the trail; with putBack,
    // their registers get their old values again.
    void unwind(u32 height, bool putBack = true) {
        peakChanges = std::max(peakChanges, trail.size());
        while (trail.size() > height) {
            const TrailEntry& e = trail.back();
            if (putBack) regs[e.slot] = e.old;
            logged[e.slot] = 0;
            trail.pop();
        }
    }
    void choose(const reAtom* at, i32 count) { chooseAt(at, count, pos); }
    void chooseAt(const reAtom* at, i32 count, i32 where) {
        if (!choices.push({at->id, where, trail.size(), count}, allowance)) {
            stop(Err::kStackOverrun);
            return;
        }
        floor = trail.size();
    }
    // The choices above `height` are gone. (The stacks' peaks are noted as
    // they shrink.)
    void dropChoices(u32 height) {
        peakChoices = std::max(peakChoices, choices.size());
        choices.truncate(height);
        floor = height ? choices.back().trail : 0;
    }
    void dropChoice() { dropChoices(choices.size() - 1); }
    // Nothing after here can fail: no choice made so far will be taken
    // again, nor any change before it put back.
    void forgetChoices() {
        dropChoices(0);
        unwind(0, false);
    }
    i32 countSlot(const reQuantifier* q) const { return quantifierBase + 2 * q->index; }
    i32 roundSlot(const reQuantifier* q) const { return quantifierBase + 2 * q->index + 1; }
};

// ---------------------------------------------------------------------------
// Single atoms

bool Matcher::sameText(i32 at, const unit* other, i32 n, bool otherLowered) const {
    const unit* t = text + at;
    if (!ignoreCase) {
        for (i32 k = 0; k < n; ++k)
            if (t[k] != other[k]) return false;
        return true;
    }
    for (i32 k = 0; k < n; ++k) {
        const unit o = otherLowered ? other[k] : toLowerChar(other[k]);
        if (toLowerChar(t[k]) != o) return false;
    }
    return true;
}

// The position after the atom matched at `at`, or -1. Nothing is read past
// the text: a node fails when the text ends first.
i32 Matcher::matchAtom(const reAtom* a, i32 at) const {
    switch (a->kind) {
        case reAtom::kBol:
            return at == 0 || (multiline && isLineBreak(text[at - 1])) ? at : -1;
        case reAtom::kEol:
            return at == length || (multiline && isLineBreak(text[at])) ? at : -1;
        case reAtom::kAnyChar: {
            const i32 n = static_cast<const reAnyChar*>(a)->count;
            if (length - at < n) return -1;
            for (i32 k = 0; k < n; ++k)
                if (text[at + k] == 0x0A) return -1;
            return at + n;
        }
        case reAtom::kString: {
            const String& s = static_cast<const reString*>(a)->text;
            const i32 n = s.length();
            if (length - at < n) return -1;
            if (n == 1 && !ignoreCase) return text[at] == s[0] ? at + 1 : -1;
            return sameText(at, s.chars(), n, true) ? at + n : -1;
        }
        case reAtom::kBackRef: {
            const i32 g = static_cast<const reBackRef*>(a)->group;
            if (g >= re.groupCount) return -1;
            const i32 from = regs[2 * g], to = regs[2 * g + 1];
            if (from < 0 || to <= from) return at;  // unset or empty: matches empty
            const i32 n = to - from;
            if (length - at < n || !sameText(at, text + from, n, false)) return -1;
            return at + n;
        }
        case reAtom::kSet: {
            if (at >= length) return -1;
            const reSet* s = static_cast<const reSet*>(a);
            const unit c = text[at];
            const bool in = ignoreCase ? s->set->contains(toLowerChar(c)) || s->set->contains(toUpperChar(c))
                                       : s->set->contains(c);
            return in != s->negated ? at + 1 : -1;
        }
        case reAtom::kWordBoundary: {
            if (at == length) return at;  // both forms hold at the end
            const bool before = at > 0 && isRegExpWordChar(text[at - 1]);
            const bool boundary = before != isRegExpWordChar(text[at]);
            return boundary != static_cast<const reWordBoundary*>(a)->negated ? at : -1;
        }
        default:
            return -1;
    }
}

// ---------------------------------------------------------------------------
// Bound and meter

// The floor, and kRegExpStepsPerUnit for each unit of text from the first
// start on (and one more) times each unit of the pattern (and one more);
// saturated below kUnbounded.
u64 Matcher::wholeBound() const {
    const u64 area = (u64(length - origin) + 1) * (u64(re.source.length()) + 1);    // below 2^63
    u64 grown = 0;
    u64 total = 0;
    if (__builtin_mul_overflow(area, kRegExpStepsPerUnit, &grown) ||
        __builtin_add_overflow(grown, gStepFloor, &total))
        return kUnbounded - 1;
    return std::min(total, kUnbounded - 1);
}

// The steps have passed the bound held: true when the match may go on, up
// to the whole bound, or without one while a deadline watches it (asked
// once, after the whole bound).
bool Matcher::passBound() {
    if (!boundWhole) {
        boundWhole = true;
        bound = wholeBound();
        if (steps <= bound) return true;
    }
    if (!meter || !meter->hasDeadline()) return false;
    bound = kUnbounded;
    return true;
}

// At checkAt: past the bound the match stops (passBound); before it the
// meter hears of the steps since the last report.
bool Matcher::checkpoint() {
    if (steps > bound && !passBound()) return stop(Err::kEngineTimeout);
    if (!report(steps - reportedSteps)) return false;
    reportedSteps = steps;
    checkAt = std::min(bound, steps + kPollSteps);
    return true;
}

// work in steps; false when the meter says to stop.
bool Matcher::report(u64 work) {
    if (!meter || meter->add(u32(work / kRegExpStepsPerWorkUnit))) return true;
    return stop(kRegExpInterrupted);
}

// The first position from at on that holds wanted, or length; -1 when the
// meter stopped the scan.
i32 Matcher::skipTo(unit wanted, i32 at) {
    while (at < length) {
        const i32 end = length - at > kScanChunk ? at + kScanChunk : length;
        while (at < end && text[at] != wanted) ++at;
        if (at < end) return at;
        if (!report(kPollSteps)) return -1;
    }
    return length;
}

bool Matcher::mayStartAt(i32 at) const {
    const RegExpStarts& s = re.starts;
    if (s.anchor == RegExpStarts::kLineStart && at > 0 && !isLineBreak(text[at - 1])) return false;
    return !s.filtered || (at < length && unitMayStart(text[at]));
}

// The first position from `at` on where a match may start, kNoStart when
// none is left, kScanStopped when the meter stopped the scan.
i32 Matcher::nextStart(i32 at) {
    const RegExpStarts& s = re.starts;
    if (s.anchor == RegExpStarts::kTextStart) return at == 0 ? 0 : kNoStart;
    if (s.anchor == RegExpStarts::kAnywhere) {
        if (s.onlyUnit >= 0) {
            at = skipTo(unit(s.onlyUnit), at);
            return at < 0 ? kScanStopped : at < length ? at : kNoStart;
        }
        if (!s.filtered) return at;
    }
    // Filtered by the first unit alone (anywhere), the scan reads one unit
    // a position.
    const bool byUnit = s.anchor == RegExpStarts::kAnywhere;
    while (at < length) {
        const i32 end = length - at > kScanChunk ? at + kScanChunk : length;
        if (byUnit) {
            while (at < end && !unitMayStart(text[at])) ++at;
            if (at < end) return at;
        } else {
            for (; at < end; ++at)
                if (mayStartAt(at)) return at;
        }
        if (!report(kPollSteps)) return kScanStopped;
    }
    return mayStartAt(at) ? at : kNoStart;
}

// ---------------------------------------------------------------------------
// The walk

Matcher::Step Matcher::run(const reAtom* head, i32 start) {
    node = head;
    pos = start;
    Step step = kMatch;
    for (;;) {
        if ((++steps > checkAt && !checkpoint()) || stopped) return kStopped;
        switch (step) {
            case kMatch:
                step = matchNode();
                break;
            case kAdvance:
                step = advance();
                break;
            case kFail:
                step = backtrack();
                break;
            default:
                return step;
        }
    }
}

Matcher::Step Matcher::matchNode() {
    switch (node->kind) {
        case reAtom::kSubExpr: {
            const reSubExpr* s = static_cast<const reSubExpr*>(node);
            if (s->groupKind == reSubExpr::kCapture) {
                set(pendingBase + s->group, pos);
            } else if (s->groupKind != reSubExpr::kNonCapturing) {
                regs[lookaheadBase + s->slot] = i32(choices.size());
                choose(s, 0);
            }
            node = s->first;
            return kMatch;
        }
        case reAtom::kQuantifier: {
            const reQuantifier* q = static_cast<const reQuantifier*>(node);
            if (q->simpleWidth > 0) return matchSimple(q);
            set(countSlot(q), 0);
            return repeat(q);
        }
        case reAtom::kAlternative: {
            const reAlternative* alt = static_cast<const reAlternative*>(node);
            const i32 first = viableAlternative(alt, 0);
            if (first < 0) return kFail;
            const i32 then = viableAlternative(alt, first + 1);
            if (then >= 0) choose(alt, then);
            node = alt->alternatives[first];
            return kMatch;
        }
        default: {
            const i32 next = matchAtom(node, pos);
            if (next < 0) return kFail;
            pos = next;
            return kAdvance;
        }
    }
}

// The first alternative from `from` on whose test holds here; -1 when none.
i32 Matcher::viableAlternative(const reAlternative* alt, i32 from) {
    if (!alt->leads) return from < alt->count ? from : -1;
    for (i32 k = from; k < alt->count; ++k)
        if (mayStart(alt->leads[k])) return k;
    return -1;
}

// At a repetition boundary: another round, or on past the repetition (node
// left on the quantifier, kAdvance). A way that fails at its first test is
// not kept: it is no choice. (A greedy one's next round is tried first; when
// it fails at once, its way out goes at once too.)
Matcher::Step Matcher::repeat(const reQuantifier* q) {
    const i32 count = regs[countSlot(q)];
    node = q;
    if (count < q->min) return startRound(q);
    if (count >= q->max) return kAdvance;
    if (!mayStart(q->exitLead)) return startRound(q);
    if (q->lazy) {
        // Its next round is tried when all after it failed: kept only
        // where a round can start.
        if (mayStart(q->roundLead)) choose(q, 0);
        return kAdvance;
    }
    if (q->endsMatch) forgetChoices();
    choose(q, 0);
    return startRound(q);
}

// A round starts with the groups inside unset, as each round makes its own.
Matcher::Step Matcher::startRound(const reQuantifier* q) {
    set(roundSlot(q), pos);
    for (i32 g = q->groupsFrom; g < q->groupsTo; ++g) {
        set(2 * g, -1);
        set(2 * g + 1, 0);
    }
    node = q->first;
    return kMatch;
}

// Repetitions of a fixed-width child: the rounds are positions, so one
// choice covers them all and each back-off or raise is one step.
Matcher::Step Matcher::matchSimple(const reQuantifier* q) {
    const reAtom* child = q->first;
    const i32 limit = q->lazy ? q->min : q->max;
    i32 count = 0;
    i32 at = pos;
    while (count < limit) {
        const i32 next = matchAtom(child, at);
        if (next < 0) break;
        at = next;
        if ((++count & (kRoundsPerLook - 1)) == 0) {
            steps += kRoundsPerLook;
            if (steps > checkAt && !checkpoint()) return kFail;
        }
    }
    steps += u64(count & (kRoundsPerLook - 1));
    if (count < q->min) return kFail;
    pos = at;
    node = q;
    if (q->lazy) {
        if (count < q->max) choose(q, count);
        return kAdvance;
    }
    if (count == q->min) return kAdvance;
    if (q->endsMatch) forgetChoices();
    if (!q->givesBackEagerly) {
        choose(q, count);
        return kAdvance;
    }
    // Kept where its first give-back can be followed, if anywhere (a stop
    // on the way is seen by the walk).
    i32 next = count;
    i32 nextAt = at;
    if (giveBack(q, next, nextAt)) chooseAt(q, next + 1, nextAt + q->simpleWidth);
    return kAdvance;
}

Matcher::Step Matcher::advance() {
    for (;;) {
        if (node->next) {
            node = node->next;
            return kMatch;
        }
        const reAtom* owner = node->up;
        if (!owner) return kFound;
        ++steps;
        switch (owner->kind) {
            case reAtom::kSubExpr: {
                const reSubExpr* s = static_cast<const reSubExpr*>(owner);
                if (s->groupKind == reSubExpr::kCapture) {
                    set(2 * s->group, regs[pendingBase + s->group]);
                    set(2 * s->group + 1, pos);
                } else if (s->groupKind != reSubExpr::kNonCapturing) {
                    const u32 barrier = u32(regs[lookaheadBase + s->slot]);
                    const Choice made = choices[barrier];
                    dropChoices(barrier);
                    if (s->groupKind == reSubExpr::kNegativeLookahead) {
                        unwind(made.trail);
                        return kFail;
                    }
                    pos = made.pos;
                }
                node = s;
                break;
            }
            case reAtom::kQuantifier: {
                const reQuantifier* q = static_cast<const reQuantifier*>(owner);
                const i32 count = regs[countSlot(q)];
                if (pos == regs[roundSlot(q)]) {
                    // A round that consumed nothing ends the repetition; it
                    // stands for the rounds still missing, never for more.
                    if (count >= q->min) return kFail;
                    set(countSlot(q), q->min);
                    node = q;
                    break;
                }
                set(countSlot(q), count + 1);
                if (repeat(q) == kMatch) return kMatch;
                break;
            }
            default:
                node = owner;
                break;
        }
    }
}

// A simple repetition goes on after `count` rounds, at `at`; its choice
// stays for the next back-off or raise, from `keptCount` rounds at `keptAt`,
// while `more` are left.
Matcher::Step Matcher::resumeSimple(Choice& c, const reQuantifier* q, bool more, i32 keptCount, i32 keptAt,
                                    i32 count, i32 at) {
    if (more) {
        c.count = keptCount;
        c.pos = keptAt;
    } else {
        dropChoice();
    }
    pos = at;
    node = q;
    return kAdvance;
}

// From `count` rounds of a simple greedy repetition, ending at `at`, to
// fewer: one fewer, and fewer while what follows cannot start after them.
// False when none is left where it can (or the match stopped).
bool Matcher::giveBack(const reQuantifier* q, i32& count, i32& at) {
    // Locals, not the references, in the loops: the steps it ticks might
    // alias them.
    const i32 width = q->simpleWidth;
    i32 n = count;
    i32 end = at;
    bool found = false;
    if (q->followedBy >= 0) {
        const unit wanted = unit(q->followedBy);
        while (n > q->min) {
            --n;
            end -= width;
            if ((found = text[end] == wanted) || !tick()) break;
        }
    } else {
        while (n > q->min) {
            --n;
            end -= width;
            if ((found = !q->exitLead || matchAtom(q->exitLead, end) >= 0) || !tick()) break;
        }
    }
    count = n;
    at = end;
    return found;
}

// A simple greedy repetition gives back rounds. One that gives back
// eagerly keeps its choice only while a further give-back can be followed,
// and keeps it at that one.
Matcher::Step Matcher::backOffSimple(Choice& c, const reQuantifier* q) {
    i32 count = c.count;
    i32 at = c.pos;
    if (!giveBack(q, count, at)) {
        dropChoice();
        return kFail;
    }
    if (!q->givesBackEagerly) return resumeSimple(c, q, count > q->min, count, at, count, at);
    i32 next = count;
    i32 nextAt = at;
    const bool more = giveBack(q, next, nextAt);
    return resumeSimple(c, q, more, next + 1, nextAt + q->simpleWidth, count, at);
}

// A simple lazy repetition makes one more round, and more while the text
// after them cannot start what follows.
Matcher::Step Matcher::raiseSimple(Choice& c, const reQuantifier* q) {
    i32 count = c.count;
    i32 at = c.pos;
    do {
        at = matchAtom(q->first, at);
        if (at < 0) {
            dropChoice();
            return kFail;
        }
        ++count;
        if (!tick()) return kFail;
    } while (q->followedBy >= 0 && count < q->max && (at == length || text[at] != unit(q->followedBy)));
    return resumeSimple(c, q, count < q->max, count, at, count, at);
}

Matcher::Step Matcher::backtrack() {
    if (choices.empty()) return kNotFound;
    Choice& c = choices.back();
    unwind(c.trail);
    pos = c.pos;
    const reAtom* made = re.nodes[c.node];
    switch (made->kind) {
        case reAtom::kAlternative: {
            const reAlternative* alt = static_cast<const reAlternative*>(made);
            node = alt->alternatives[c.count];
            const i32 then = viableAlternative(alt, c.count + 1);
            if (then >= 0)
                c.count = then;
            else
                dropChoice();
            return kMatch;
        }
        case reAtom::kQuantifier: {
            const reQuantifier* q = static_cast<const reQuantifier*>(made);
            if (q->simpleWidth > 0) return q->lazy ? raiseSimple(c, q) : backOffSimple(c, q);
            dropChoice();
            if (q->lazy) return startRound(q);  // one more round
            node = q;                           // out of the repetition here
            return kAdvance;
        }
        default: {
            const reSubExpr* s = static_cast<const reSubExpr*>(made);
            dropChoice();
            if (s->groupKind == reSubExpr::kLookahead) return kFail;
            node = s;  // a negative lookahead holds where its body failed
            return kAdvance;
        }
    }
}

// ---------------------------------------------------------------------------
// The search

i32 Matcher::search(CapturePair* pairs, bool& matched) {
    matched = false;
    for (i32 g = 0; g < re.groupCount; ++g) pairs[g] = {-1, 0};
    const i32 start = origin;
    if (!re.head || start < 0 || (length > 0 && start >= length)) return 0;

    if (re.slotCount > kInlineSlots) {
        regs = static_cast<i32*>(Heap::alloc(u64(re.slotCount) * sizeof(i32)));
        logged = static_cast<u32*>(Heap::alloc(u64(re.slotCount) * sizeof(u32)));
    }
    for (i32 s = 0; s < re.slotCount; ++s) logged[s] = 0;
    for (i32 g = 0; g < re.groupCount; ++g) {
        regs[2 * g] = -1;
        regs[2 * g + 1] = 0;
        regs[pendingBase + g] = -1;
    }
    for (i32 s = quantifierBase; s < re.slotCount; ++s) regs[s] = 0;

    for (i32 at = start; at <= length; ++at) {
        at = nextStart(at);
        if (at == kScanStopped) return kRegExpInterrupted;
        if (at == kNoStart) break;
        const Step step = run(re.head, at);
        if (step == kStopped) return stopStatus;
        if (step == kFound) {
            for (i32 g = 1; g < re.groupCount; ++g) pairs[g] = {regs[2 * g], regs[2 * g + 1]};
            pairs[0] = {at, pos};
            matched = true;
            return 0;
        }
        // Most starts fail at their first node, with nothing to take back.
        if (!trail.empty()) unwind(0);
        if (!choices.empty()) dropChoices(0);
    }
    return 0;
}

}  // namespace

void setRegExpMemoryForTests(u64 floor, u64 perUnit) {
    gMemoryFloor = floor ? floor : kRegExpMemoryFloor;
    gMemoryPerUnit = perUnit ? perUnit : kRegExpMemoryPerUnit;
}

RegExpPeaks lastRegExpPeaks() { return gLastPeaks; }

void setRegExpStepFloorForTests(u64 steps) {
    gStepFloor = steps ? steps : kRegExpStepFloor;
    gFirstLook = std::min(gStepFloor, kPollSteps);
}

i32 execRegExp(const RegExp& re, const String& text, i32 start, CapturePair* pairs, bool& matched,
               WorkMeter* meter) {
    Matcher matcher(re.data(), text, start, meter);
    return matcher.search(pairs, matched);
}

bool execRegExp(const RegExp& re, const String& text, i32 start, CapturePair* pairs) {
    bool matched = false;
    return execRegExp(re, text, start, pairs, matched) == 0 && matched;
}

}  // namespace LxCore
