// Regular expressions: the pass after compiling. It numbers the nodes, so
// that a choice names its node in 32 bits, and finds the tests the matcher
// may make before it keeps a choice: what each alternative, each round of a
// repetition and what follows a repetition must start with. A choice whose
// way would fail at its first test can never be taken, so the matcher keeps
// none, and a linear pattern keeps none per repetition however long its text.
#include <new>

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

}  // namespace

void prepareNodes(RegExpData& data) {
    numberNodes(data);
    if (gRegExpShortcuts) noteLeads(data);
}

}  // namespace LxCore
