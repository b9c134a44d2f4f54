// Regular expressions: the pass after compiling. It numbers the nodes, so
// that a choice names its node in 32 bits, and finds the tests the matcher
// may make before it keeps a choice: what each alternative, each round of a
// repetition and what follows a repetition must start with. A choice whose
// way would fail at its first test can never be taken, so the matcher keeps
// none, and a linear pattern keeps none per repetition however long its text.
// It also finds where a match may start at all: only where the text (or a
// line) begins when every way tests ^ first, and only at the units a match
// can begin with, so that the search scans past the others.
#include <iterator>
#include <new>

#include "core/CharClass.h"
#include "core/RegExpNodes.h"

namespace LxCore {

namespace {

// Past this many nodes a choice could not name its node (4 billion nodes
// take far more memory than any pattern can; the compiler fails first).
constexpr u64 kMaxNodes = 0xFFFFFFFFu;

// Every node in the order a walk meets it: a container before the nodes of
// its lists, and those before the node after it, so that both the first
// node of a container and the node after any node come later in the table.
void numberNodes(RegExpData& data) {
    PodStack<reAtom*> table;
    PodStack<reAtom*> pending;  // lists still to walk, the next on top
    pending.push(data.head);
    while (!pending.empty()) {
        reAtom* a = pending.back();
        pending.pop();
        for (; a; a = a->next) {
            if (table.size() >= kMaxNodes) throw std::bad_alloc();
            a->id = table.size();
            table.push(a);
            if (a->kind == reAtom::kQuantifier || a->kind == reAtom::kSubExpr) {
                pending.push(a->next);
                pending.push(static_cast<reContainer*>(a)->first);
                break;
            }
            if (a->kind == reAtom::kAlternative) {
                const reAlternative* alt = static_cast<const reAlternative*>(a);
                pending.push(a->next);
                for (i32 k = alt->count; k-- > 0;) pending.push(alt->alternatives[k]);
                break;
            }
        }
    }
    data.nodes = static_cast<reAtom**>(Heap::alloc(u64(table.size()) * sizeof(reAtom*)));
    data.nodeCount = table.size();
    for (u32 k = 0; k < table.size(); ++k) data.nodes[k] = table[k];
}

// The test that must hold where the list from `a` on starts matching, given
// those of the nodes after it (lead[]); null when none is known. Zero-width
// nodes that always hold, and negative lookaheads (which never move the
// position), pass the question on to the node after them.
const reAtom* leadOf(const reAtom* a, const PodStack<const reAtom*>& lead) {
    const reAtom* after = a->next ? lead[a->next->id] : nullptr;
    switch (a->kind) {
        case reAtom::kBol:
        case reAtom::kEol:
        case reAtom::kWordBoundary:
        case reAtom::kAnyChar:
        case reAtom::kSet:
            return a;
        case reAtom::kString:
            return static_cast<const reString*>(a)->text.isEmpty() ? after : a;
        case reAtom::kSubExpr: {
            const reSubExpr* s = static_cast<const reSubExpr*>(a);
            return s->groupKind == reSubExpr::kNegativeLookahead ? after : lead[s->first->id];
        }
        case reAtom::kQuantifier: {
            const reQuantifier* q = static_cast<const reQuantifier*>(a);
            return q->min > 0 ? lead[q->first->id] : nullptr;
        }
        default:  // a back reference depends on the groups; an alternation on which alternative
            return nullptr;
    }
}

// What follows a node once it has matched: the test the rest must pass, or
// the end of the pattern (nothing left that can fail).
struct Follow {
    const reAtom* lead;
    bool end;
};

// The follow of `a`, given those of its owners (follow[]): past the end of a
// group or an alternative the pattern goes on after its owner; after a round
// or a lookahead's body, nothing is known.
Follow followOf(const reAtom* a, const PodStack<const reAtom*>& lead, const PodStack<Follow>& follow) {
    if (a->next) return {lead[a->next->id], false};
    const reAtom* owner = a->up;
    if (!owner) return {nullptr, true};
    const bool passes = owner->kind == reAtom::kAlternative ||
                        (owner->kind == reAtom::kSubExpr &&
                         static_cast<const reSubExpr*>(owner)->groupKind <= reSubExpr::kNonCapturing);
    return passes ? follow[owner->id] : Follow{nullptr, false};
}

void noteLeads(RegExpData& data) {
    const u32 n = data.nodeCount;
    PodStack<const reAtom*> lead;
    PodStack<Follow> follow;
    for (u32 k = 0; k < n; ++k) {
        lead.push(nullptr);
        follow.push({nullptr, false});
    }
    for (u32 k = n; k-- > 0;) lead[k] = leadOf(data.nodes[k], lead);
    for (u32 k = 0; k < n; ++k) follow[k] = followOf(data.nodes[k], lead, follow);
    // Whether a node lies in a round of some repetition (its owner's come first).
    PodStack<bool> repeated;
    for (u32 k = 0; k < n; ++k) {
        const reAtom* owner = data.nodes[k]->up;
        repeated.push(owner && (owner->kind == reAtom::kQuantifier || repeated[owner->id]));
    }
    for (u32 k = 0; k < n; ++k) {
        reAtom* a = data.nodes[k];
        if (a->kind == reAtom::kQuantifier) {
            reQuantifier* q = static_cast<reQuantifier*>(a);
            q->roundLead = lead[q->first->id];
            q->exitLead = follow[k].lead;
            q->endsMatch = follow[k].end;
            q->givesBackEagerly = q->simpleWidth > 0 && !q->lazy && repeated[k] && (q->followedBy >= 0 || q->exitLead);
        } else if (a->kind == reAtom::kAlternative) {
            reAlternative* alt = static_cast<reAlternative*>(a);
            alt->leads = static_cast<const reAtom**>(Heap::alloc(u64(alt->count) * sizeof(reAtom*)));
            for (i32 i = 0; i < alt->count; ++i) alt->leads[i] = lead[alt->alternatives[i]->id];
        }
    }
}

// ---------------------------------------------------------------------------
// Where a match may start

constexpr u32 kLatinUnits = RegExpStarts::kMappedUnits;
constexpr u32 kMapWords = kLatinUnits / 32;

// The units a match of the list from a node on may begin with: Latin-1 ones
// in the map, any past them when wide; passes when the list may match
// without taking a unit, so that what follows its list may begin it too.
struct FirstUnits {
    u32 map[kMapWords];
    bool wide;
    bool passes;

    void add(u32 c) { map[c >> 5] |= 1u << (c & 31); }
    bool has(u32 c) const { return (map[c >> 5] >> (c & 31)) & 1; }
    void join(const FirstUnits& other) {
        for (u32 w = 0; w < kMapWords; ++w) map[w] |= other.map[w];
        wide |= other.wide;
    }
};

constexpr FirstUnits kTakesNothing = {{}, false, true};

FirstUnits anyUnit(bool passes) {
    FirstUnits f = {{}, true, passes};
    for (u32& w : f.map) w = ~0u;
    return f;
}

// The Latin-1 units lower- and upper-cased, worked out once: a pattern
// under ignoreCase would ask the case tables for each of them otherwise.
struct LatinCases {
    unit lower[kLatinUnits];
    unit upper[kLatinUnits];
};

const LatinCases& latinCases() {
    static const LatinCases cases = [] {
        LatinCases made;
        for (u32 c = 0; c < kLatinUnits; ++c) {
            made.lower[c] = toLowerChar(unit(c));
            made.upper[c] = toUpperChar(unit(c));
        }
        return made;
    }();
    return cases;
}

// A unit of a string's first: under ignoreCase the text is lower-cased and
// each unit of the subject is compared lower-cased; units past Latin-1 may
// lower to anything, so they all may begin it then.
FirstUnits stringUnits(unit first, bool ignoreCase) {
    FirstUnits f = {{}, first >= kLatinUnits || ignoreCase, false};
    if (!ignoreCase) {
        if (first < kLatinUnits) f.add(first);
        return f;
    }
    const LatinCases& cases = latinCases();
    for (u32 c = 0; c < kLatinUnits; ++c)
        if (cases.lower[c] == first) f.add(c);
    return f;
}

// A set's own members among the Latin-1 units: a plain set's ASCII bitmap
// and ranges are read as they are.
FirstUnits plainMembers(const SetData& set) {
    FirstUnits f = {{}, false, false};
    if (set.complements) {
        for (u32 c = 0; c < kLatinUnits; ++c)
            if (set.contains(unit(c))) f.add(c);
        f.wide = true;
        return f;
    }
    for (u32 w = 0; w < std::size(set.ascii); ++w) f.map[w] = set.ascii[w];
    for (u32 r = 0; r < set.rangeCount; ++r) {
        const SetRange& range = set.ranges[r];
        for (u32 c = range.low; c <= range.high && c < kLatinUnits; ++c) f.add(c);
        if (range.high >= kLatinUnits) f.wide = true;
    }
    return f;
}

// A set's units as the matcher tests them (matchAtom): under ignoreCase a
// unit is in when its lower or its upper case is.
FirstUnits setUnits(const reSet* s, bool ignoreCase) {
    const SetData& set = *s->set;
    FirstUnits f = plainMembers(set);
    if (ignoreCase) {
        const FirstUnits plain = f;
        const LatinCases& cases = latinCases();
        auto in = [&](unit u) { return u < kLatinUnits ? plain.has(u) : set.contains(u); };
        f = {{}, true, false};
        for (u32 c = 0; c < kLatinUnits; ++c)
            if (in(cases.lower[c]) || in(cases.upper[c])) f.add(c);
    }
    if (s->negated) {
        for (u32& w : f.map) w = ~w;
        f.wide = true;
    }
    return f;
}

// Own units of a node, then, when it may take none, those of what follows
// it in its list (or the list's end, which passes).
FirstUnits thenNext(FirstUnits own, const reAtom* a, const PodStack<FirstUnits>& first) {
    if (!own.passes) return own;
    const FirstUnits& next = a->next ? first[a->next->id] : kTakesNothing;
    own.join(next);
    own.passes = next.passes;
    return own;
}

FirstUnits firstOf(const reAtom* a, bool ignoreCase, const PodStack<FirstUnits>& first) {
    switch (a->kind) {
        case reAtom::kString: {
            const String& text = static_cast<const reString*>(a)->text;
            return text.isEmpty() ? thenNext(kTakesNothing, a, first) : stringUnits(text[0], ignoreCase);
        }
        case reAtom::kAnyChar: {
            if (static_cast<const reAnyChar*>(a)->count <= 0) return thenNext(kTakesNothing, a, first);
            FirstUnits f = anyUnit(false);
            f.map[0x0A >> 5] &= ~(1u << (0x0A & 31));
            return f;
        }
        case reAtom::kSet:
            return setUnits(static_cast<const reSet*>(a), ignoreCase);
        case reAtom::kBackRef:
            return anyUnit(true);
        case reAtom::kSubExpr: {
            const reSubExpr* g = static_cast<const reSubExpr*>(a);
            const bool body = g->groupKind <= reSubExpr::kNonCapturing && g->first;
            return thenNext(body ? first[g->first->id] : kTakesNothing, a, first);
        }
        case reAtom::kQuantifier: {
            const reQuantifier* q = static_cast<const reQuantifier*>(a);
            FirstUnits own = q->max > 0 && q->first ? first[q->first->id] : kTakesNothing;
            if (q->min == 0) own.passes = true;
            return thenNext(own, a, first);
        }
        case reAtom::kAlternative: {
            const reAlternative* alt = static_cast<const reAlternative*>(a);
            FirstUnits own = {{}, false, false};
            for (i32 k = 0; k < alt->count; ++k) {
                const FirstUnits& way = alt->alternatives[k] ? first[alt->alternatives[k]->id] : kTakesNothing;
                own.join(way);
                own.passes |= way.passes;
            }
            return thenNext(own, a, first);
        }
        default:  // ^, $ and \b take no unit
            return thenNext(kTakesNothing, a, first);
    }
}

// Whether every way through the list from a node on tests ^ before it
// takes a unit.
bool anchoredOf(const reAtom* a, const PodStack<u8>& anchored) {
    const bool next = a->next && anchored[a->next->id];
    switch (a->kind) {
        case reAtom::kBol:
            return true;
        case reAtom::kString:
            return static_cast<const reString*>(a)->text.isEmpty() && next;
        case reAtom::kSubExpr: {
            const reSubExpr* g = static_cast<const reSubExpr*>(a);
            if (g->groupKind > reSubExpr::kNonCapturing) return next;
            return g->first && anchored[g->first->id];
        }
        case reAtom::kQuantifier: {
            const reQuantifier* q = static_cast<const reQuantifier*>(a);
            return q->min > 0 && q->first && anchored[q->first->id];
        }
        case reAtom::kAlternative: {
            const reAlternative* alt = static_cast<const reAlternative*>(a);
            for (i32 k = 0; k < alt->count; ++k)
                if (!alt->alternatives[k] || !anchored[alt->alternatives[k]->id]) return false;
            return alt->count > 0;
        }
        case reAtom::kEol:
        case reAtom::kWordBoundary:
            return next;
        default:
            return false;
    }
}

// Whether a node may match without taking a unit, given whether the lists
// after it may (listPasses[]).
bool passesOf(const reAtom* a, const PodStack<u8>& listPasses) {
    switch (a->kind) {
        case reAtom::kString:
            return static_cast<const reString*>(a)->text.isEmpty();
        case reAtom::kAnyChar:
            return static_cast<const reAnyChar*>(a)->count <= 0;
        case reAtom::kSet:
            return false;
        case reAtom::kSubExpr: {
            const reSubExpr* g = static_cast<const reSubExpr*>(a);
            return g->groupKind > reSubExpr::kNonCapturing || !g->first || listPasses[g->first->id];
        }
        case reAtom::kQuantifier: {
            const reQuantifier* q = static_cast<const reQuantifier*>(a);
            return q->min == 0 || q->max == 0 || !q->first || listPasses[q->first->id];
        }
        case reAtom::kAlternative: {
            const reAlternative* alt = static_cast<const reAlternative*>(a);
            for (i32 k = 0; k < alt->count; ++k)
                if (!alt->alternatives[k] || listPasses[alt->alternatives[k]->id]) return true;
            return false;
        }
        default:  // ^, $, \b and a back reference may take none
            return true;
    }
}

// The nodes whose first units the pattern's first units are made of: the
// head, what follows a node that may take no unit, and the lists a needed
// container opens with. A container and a node come before their lists and
// the node after them in the table, so one walk from its start marks them.
void markNeeded(const RegExpData& data, const PodStack<u8>& listPasses, PodStack<u8>& needed) {
    auto need = [&](const reAtom* a) {
        if (a) needed[a->id] = 1;
    };
    need(data.head);
    for (u32 k = 0; k < data.nodeCount; ++k) {
        if (!needed[k]) continue;
        const reAtom* a = data.nodes[k];
        if (passesOf(a, listPasses)) need(a->next);
        if (a->kind == reAtom::kSubExpr || a->kind == reAtom::kQuantifier) {
            need(static_cast<const reContainer*>(a)->first);
        } else if (a->kind == reAtom::kAlternative) {
            const reAlternative* alt = static_cast<const reAlternative*>(a);
            for (i32 i = 0; i < alt->count; ++i) need(alt->alternatives[i]);
        }
    }
}

// The analyses run over the table from its end, where a node's list
// successor and the lists it holds come after it; the first units only for
// the nodes they are made of, since a set's under ignoreCase asks the set
// for each Latin-1 unit.
void noteStarts(RegExpData& data) {
    const bool ignoreCase = data.flags & kRegExpIgnoreCase;
    const u32 n = data.nodeCount;
    PodStack<FirstUnits> first;
    PodStack<u8> anchored, listPasses, needed;
    for (u32 k = 0; k < n; ++k) {
        first.push(kTakesNothing);
        anchored.push(0);
        listPasses.push(0);
        needed.push(0);
    }
    for (u32 k = n; k-- > 0;) {
        const reAtom* a = data.nodes[k];
        listPasses[k] = passesOf(a, listPasses) && (!a->next || listPasses[a->next->id]);
        anchored[k] = anchoredOf(a, anchored);
    }
    markNeeded(data, listPasses, needed);
    for (u32 k = n; k-- > 0;)
        if (needed[k]) first[k] = firstOf(data.nodes[k], ignoreCase, first);
    RegExpStarts& starts = data.starts;
    if (anchored[data.head->id])
        starts.anchor = data.flags & kRegExpMultiline ? RegExpStarts::kLineStart : RegExpStarts::kTextStart;
    const FirstUnits& f = first[data.head->id];
    // Every unit, or one alone (the only word in use holding one bit).
    bool every = f.wide;
    u32 wordsInUse = 0, lastInUse = 0;
    for (u32 w = 0; w < kMapWords; ++w) {
        every &= f.map[w] == ~0u;
        if (f.map[w]) {
            wordsInUse++;
            lastInUse = w;
        }
    }
    if (f.passes || every) return;
    starts.filtered = true;
    starts.wide = f.wide;
    for (u32 w = 0; w < kMapWords; ++w) starts.firstUnits[w] = f.map[w];
    const u32 word = f.map[lastInUse];
    if (wordsInUse == 1 && (word & (word - 1)) == 0 && !f.wide && starts.onlyUnit < 0)
        starts.onlyUnit = i32(lastInUse * 32 + u32(__builtin_ctz(word)));
}

}  // namespace

void prepareNodes(RegExpData& data) {
    numberNodes(data);
    // A pattern that starts with plain text can only match where its first
    // unit stands.
    if (data.head->kind == reAtom::kString && !(data.flags & kRegExpIgnoreCase)) {
        const String& text = static_cast<const reString*>(data.head)->text;
        if (!text.isEmpty()) data.starts.onlyUnit = text[0];
    }
    if (gRegExpShortcuts) {
        noteLeads(data);
        noteStarts(data);
    }
}

}  // namespace LxCore
