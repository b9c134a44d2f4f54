// if: its paths, chosen by the condition's way and by whether each branch
// is a list that runs in place. Apart from the loops, so that its paths do
// not take the inlining the loops' own steps need.
#include "script/engine/ops/Statements.h"

#include "script/engine/CompiledScript.h"
#include "script/engine/RealEngine.h"

namespace LxScript {

jsOpIf::jsOpIf(jsOpcode* condition, jsOpStatement* thenBranch, jsOpStatement* elseBranch)
    : path(&firstRun), condition(condition), elseBranch(elseBranch), guard(condition) {
    setChild(thenBranch);
    if (elseBranch)
        elseBranch->setParent(this);
    if (GeneralBuild::on())
        path = pathFor(false, false);
}

jsOpIf::~jsOpIf() {
    delete condition;
    delete elseBranch;
}

Status jsOpIf::execute(jsRunner& runner, Variant& result) { return path(*this, runner, result); }

Status jsOpIf::firstRun(jsOpIf& self, jsRunner& runner, Variant& result) {
    self.path = self.pathFor(self.runsInPlace(self.child), self.runsInPlace(self.elseBranch));
    return self.path(self, runner, result);
}

// A labelled if settles its branch's completion itself, so its branches
// keep their own runs.
bool jsOpIf::runsInPlace(const jsOpStatement* branch) const {
    const auto* list = kindCast<jsOpStatements>(branch);
    return !labels && list && list->runsAsPass();
}

jsOpIf::Path jsOpIf::pathFor(bool thenInPlace, bool elseInPlace) const {
    static constexpr Path kPaths[3][2][2] = {
        {{&run<Way::kTest, false, false>, &run<Way::kTest, false, true>},
         {&run<Way::kTest, true, false>, &run<Way::kTest, true, true>}},
        {{&run<Way::kInPlace, false, false>, &run<Way::kInPlace, false, true>},
         {&run<Way::kInPlace, true, false>, &run<Way::kInPlace, true, true>}},
        {{&run<Way::kValue, false, false>, &run<Way::kValue, false, true>},
         {&run<Way::kValue, true, false>, &run<Way::kValue, true, true>}},
    };
    const Way way = guard.tests() ? Way::kTest : guard.readsInPlace() ? Way::kInPlace : Way::kValue;
    return kPaths[u8(way)][thenInPlace][elseInPlace];
}

inline Status jsOpIf::enter(jsRunner& runner) const {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    return prologue(runner) ? kStatusOK : kStatusError;
}

namespace {

// A branch as its path runs it: a list in place, else its own execute.
template <bool inPlace>
inline Status runBranch(jsOpStatement* branch, jsRunner& runner, Variant& result) {
    if constexpr (inPlace)
        return static_cast<const jsOpStatements*>(branch)->runInPlace(runner, result);
    else
        return branch ? branch->execute(runner, result) : kStatusOK;
}

}  // namespace

// Without labels there is nothing to settle: the branch runs as a jump,
// and a recursion through it keeps no frame of the if.
template <bool thenInPlace, bool elseInPlace>
inline Status jsOpIf::choose(jsRunner& runner, Variant& result, Truth chosen) {
    if (chosen.status != kStatusOK)
        return chosen.status;
    if (labels)
        return settle(runner, runBranch<false>(chosen.holds ? child : elseBranch, runner, result));
    return chosen.holds ? runBranch<thenInPlace>(child, runner, result)
                        : runBranch<elseInPlace>(elseBranch, runner, result);
}

// The value way makes it on this path's own frame, with no call.
template <jsOpIf::Way way, bool thenInPlace, bool elseInPlace>
Status jsOpIf::run(jsOpIf& self, jsRunner& runner, Variant& result) {
    if (const Status s = self.enter(runner))
        return s;
    Truth chosen;
    if constexpr (way == Way::kTest) {
        chosen = self.guard.byTest(runner);
    } else if constexpr (way == Way::kInPlace) {
        const Variant* value = self.guard.inPlace(runner);
        chosen = value ? Truth{kStatusOK, truthOf(*value)} : self.truthOfValue(runner);
    } else {
        Variant value;
        chosen = self.guard.byValue(runner, value);
    }
    return self.choose<thenInPlace, elseInPlace>(runner, result, chosen);
}

Truth jsOpIf::truthOfValue(jsRunner& runner) const {
    Variant value;
    return guard.byValue(runner, value);
}

jsOpStatement* jsOpIf::findStatement(i32 wanted) {
    if (jsOpStatement* found = jsOpStatement::findStatement(wanted))
        return found;
    return elseBranch ? elseBranch->findStatement(wanted) : nullptr;
}

void jsOpIf::writeOperands(CompiledScriptWriter& writer) const {
    jsOpStatement::writeOperands(writer);
    writer.writeNode(condition);
    writer.writeNode(elseBranch);
}

}  // namespace LxScript
