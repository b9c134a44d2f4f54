// Statements that decide what runs next: statement lists with their
// hoisted function declarations, expression, return and debugger
// statements, if, the loops (do, while, for, the counting loop, for-in and
// for-each-in) and switch.
//
// A pending break or continue lives in the runner: after each child a
// breakable asks it whether the completion names this statement
// (jsRunner::takeCompletion). Loops make no heap allocation per pass.
#pragma once
#include "script/engine/ops/Operators.h"

namespace LxScript {

class jsOpFunction;
class jsOpFunctionDecl;

// A condition (if, the loops) as decided when its statement is made: the
// operation's own test when that answers without making a value (see
// answersTest); a constant or a local read where it lies, with no call;
// else its value, made in the caller's scratch and converted.
class Condition {
public:
    explicit Condition(jsOpcode* op)
        : operand(Operand::of(op)),
          way(answersTest(op) ? Way::kTest : operand.peeks() ? Way::kInPlace : Way::kValue) {}

    [[gnu::always_inline]] Truth byValue(jsRunner& runner, Variant& scratch) const {
        const Status status = operand.getOperation()->execute(runner, scratch);
        return {status, status == kStatusOK && scratch.toBoolean()};
    }
    // The ways one at a time: a statement picks its own path, so that each
    // answer stays in registers (see conditionHolds).
    bool tests() const { return way == Way::kTest; }
    bool readsInPlace() const { return way == Way::kInPlace; }
    [[gnu::always_inline]] Truth byTest(jsRunner& runner) const { return operand.getOperation()->test(runner); }
    [[gnu::always_inline]] const Variant* inPlace(jsRunner& runner) const { return operand.peek(runner); }

private:
    enum class Way : u8 { kTest, kInPlace, kValue };
    Operand operand;
    Way way;
};

// { ... }: runs its statements in order; creates the functions declared in
// it before the first one runs.
class jsOpStatements : public jsOpBreakable {
public:
    static constexpr OpKind kKind = OpKind::kStatements;
    OpKind kind() const override { return kKind; }
    jsOpStatements() = default;
    ~jsOpStatements() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'b'; }
    // A list takes only a break that names one of its labels.
    bool isBreakTarget(DataPoolId label, bool isBreak) const override;
    bool isLoop() const override { return false; }
    i32 declareFunctions(Script* script, Object* receiver, bool deletable) override;
    jsOpStatement* findStatement(i32 line) override;

    void appendStatement(jsOpStatement* statement);     // owned; becomes its parent
    void appendHoisted(jsOpFunction* body);             // owned
    void appendDeclaration(jsOpFunctionDecl* decl);     // not owned: lives in the tree below
    i32 getStatementCount() const { return statements.getCount(); }
    jsOpStatement* getStatement(i32 i) const { return statements.get(i); }
    i32 getHoistedCount() const { return hoisted.getCount(); }
    jsOpFunction* getHoisted(i32 i) const { return hoisted.get(i); }
    // The statements in turn, each followed by the boundary: what execute
    // runs past its stack test and hoisting. A list without labels or
    // hoisted functions is never a break's target, so a loop runs it so as
    // its pass (see passList).
    [[gnu::always_inline]] inline Status runStatements(jsRunner& runner, Variant& result) const;
    // The same with every statement run in full: the pass of a loop whose
    // frame has no register to spare for the quiet way (while, for).
    [[gnu::always_inline]] inline Status runEachInFull(jsRunner& runner, Variant& result) const;
    bool runsAsPass() const { return !labels && hoisted.getCount() == 0; }
    // runStatements out of line, for an if whose branch or a function whose
    // body the list is (runsAsPass).
    [[gnu::noinline]] Status runInPlace(jsRunner& runner, Variant& result) const;

private:
    // Before the first statement: the hoisted functions on the scope.
    void declareHoisted(jsRunner& runner);

    LxCore::TSimpleArray<jsOpStatement> statements;
    LxCore::TSimpleArray<jsOpFunction> hoisted;
    LxCore::TSimpleArray<jsOpFunctionDecl> declarations;
};

class jsOpExprStatement : public jsOpStatement {
public:
    static constexpr OpKind kKind = OpKind::kExpressionStatement;
    OpKind kind() const override { return kKind; }
    explicit jsOpExprStatement(jsOpcode* expression);
    ~jsOpExprStatement() override;

    Status execute(jsRunner& runner, Variant& result) override;
    Status executeUnwatched(jsRunner& runner, Variant& result) override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'J'; }

    jsOpcode* getExpression() const { return expression; }
    // What running the statement runs, when that is the expression alone:
    // without a line of its own it takes no line and runs no hook. Null
    // otherwise.
    jsOpcode* runsAlone() const { return line < 0 ? expression : nullptr; }

private:
    // On a new line that the engine watches: the hooks (or the stop of a
    // pending error), then the expression.
    [[gnu::noinline]] Status executeWatched(jsRunner& runner, Variant& result);

    jsOpcode* expression;
};

class jsOpReturn : public jsOpStatement {
public:
    explicit jsOpReturn(jsOpcode* value);       // null: return without a value
    ~jsOpReturn() override;

    Status execute(jsRunner& runner, Variant& result) override;
    Status executeUnwatched(jsRunner& runner, Variant& result) override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'Z'; }

private:
    // What execute runs past its prologue.
    [[gnu::always_inline]] inline Status giveValue(jsRunner& runner, Variant& result);

    jsOpcode* value;
    Operand returned;       // value, copied where it lies when a constant or a local
    bool inPlace;           // returned may be
};

class jsOpDebugger : public jsOpStatement {
public:
    Status execute(jsRunner& runner, Variant& result) override;
    char letter() const override { return 'H'; }
};

// The child is the then-branch.
class jsOpIf : public jsOpStatement {
public:
    jsOpIf(jsOpcode* condition, jsOpStatement* thenBranch, jsOpStatement* elseBranch);
    ~jsOpIf() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'O'; }
    // The then-branch, then the else-branch.
    jsOpStatement* findStatement(i32 line) override;

    const jsOpcode* getCondition() const { return condition; }
    const jsOpStatement* getElse() const { return elseBranch; }

private:
    // execute's path, by the condition's way (tested, read in place, or a
    // value made on the path's own frame; the first two keep no value) and
    // by whether each branch is a list that runs in place (runsAsPass).
    using Path = Status (*)(jsOpIf& self, jsRunner& runner, Variant& result);
    enum class Way : u8 { kTest, kInPlace, kValue };
    template <Way way, bool thenInPlace, bool elseInPlace>
    static Status run(jsOpIf& self, jsRunner& runner, Variant& result);
    // The first run's path: the branches are known by then (the compiled-text
    // reader attaches the then-branch and the labels after the if is made).
    static Status firstRun(jsOpIf& self, jsRunner& runner, Variant& result);
    Path pathFor(bool thenInPlace, bool elseInPlace) const;
    // A branch run in place: a list that no break can name, with no call of
    // its own stack test, hoisting or completion.
    bool runsInPlace(const jsOpStatement* branch) const;
    // The stack check and the prologue: 0, or the status to return.
    [[gnu::always_inline]] inline Status enter(jsRunner& runner) const;
    // The value made and converted, after enter, for a name read in place
    // that its site no longer finds.
    [[gnu::noinline]] Truth truthOfValue(jsRunner& runner) const;
    // The branch the answer picks, run.
    template <bool thenInPlace, bool elseInPlace>
    [[gnu::always_inline]] inline Status choose(jsRunner& runner, Variant& result, Truth chosen);

    Path path;      // first: execute reads it beside the table pointer
    jsOpcode* condition;
    jsOpStatement* elseBranch;
    Condition guard;
};

// The loops keep their body as the child.
class jsOpDo : public jsOpBreakable {
public:
    // whileLine: the line of the closing while clause, -1 when not known.
    jsOpDo(jsOpcode* condition, jsOpStatement* body, i32 whileLine = -1);
    ~jsOpDo() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'I'; }
    const jsOpcode* getCondition() const { return condition; }

private:
    jsOpcode* condition;
    i32 whileLine;
    Condition guard;
};

class jsOpWhile : public jsOpBreakable {
public:
    jsOpWhile(jsOpcode* condition, jsOpStatement* body);    // condition null: run until left
    ~jsOpWhile() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'l'; }
    const jsOpcode* getCondition() const { return condition; }

private:
    jsOpcode* condition;
    Condition guard;
};

class jsOpFor : public jsOpBreakable {
public:
    jsOpFor(jsOpcode* init, jsOpcode* condition, jsOpcode* update, jsOpStatement* body);
    ~jsOpFor() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'K'; }

private:
    jsOpcode* init;
    jsOpcode* condition;
    jsOpcode* update;
    Condition guard;
};

// The counting loop: a variable from a constant start by a constant step
// while it compares (< <= > >=) with a limit evaluated each pass. The body
// may change the variable; the next value is the changed one plus the step.
class jsOpSimpleFor : public jsOpBreakable {
public:
    // counter: the variable's reference operation, or null for a local slot.
    jsOpSimpleFor(jsOpcode* counter, i32 slot, LxCore::f64 start, jsOpcode* limit,
                  LxCore::f64 step, i32 compareOp, jsOpStatement* body);
    ~jsOpSimpleFor() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'a'; }

    const jsOpcode* getCounter() const { return counter; }
    const jsOpcode* getLimit() const { return limit.getOperation(); }
    LxCore::f64 getStart() const { return start; }
    LxCore::f64 getStep() const { return step; }
    i32 getSlot() const { return slot; }
    i32 getCompareOp() const { return compareOp; }

private:
    // One loop for each comparison, so that a pass makes its own without
    // asking which it is.
    template <i32 kCompare>
    Status run(jsRunner& runner, Variant& result) {
        if (counterReference)
            return runWithReference<kCompare>(runner, result);
        if (passesList(runner))
            return limitWay == kLimitName ? runWithSlot<kCompare, true, true>(runner, result)
                                          : runWithSlot<kCompare, false, true>(runner, result);
        return limitWay == kLimitName ? runWithSlot<kCompare, true, false>(runner, result)
                                      : runWithSlot<kCompare, false, false>(runner, result);
    }
    // Whether the passes run the body's list in place (see passList).
    bool passesList(const jsRunner& runner) const;
    // The boundary after a pass when it is not quiet, then the next value
    // and the end of the pass. In registers, so the loop keeps no more on
    // its frame.
    struct Next {
        bool goesOn;        // false: stop
        LxCore::f64 value;
    };
    [[gnu::noinline]] Next attendPassEnd(jsRunner& runner, const Variant& variable) const;
    // Out of line: a recursion through the body keeps only the loop's frame.
    // kFreeName: the limit is a free name (a way of its own, since a pass
    // reading an enclosing function's variable tests for nothing else).
    // kList: the body is a list run in place, a way of its own so that
    // other bodies' passes keep no more registers.
    template <i32 kCompare, bool kFreeName, bool kList>
    [[gnu::noinline]] Status runWithSlot(jsRunner& runner, Variant& result);
    template <i32 kCompare>
    [[gnu::noinline]] Status runWithReference(jsRunner& runner, Variant& result);
    // The comparison that keeps the loop going.
    template <i32 kCompare>
    static bool holds(LxCore::f64 v, LxCore::f64 bound);
    // The limit's number into bound; scratch holds its value when it runs.
    template <bool kFreeName>
    Status evaluateLimit(jsRunner& runner, Variant& scratch, LxCore::f64& bound) const;
    // Where a pass finds its limit in place, chosen when the loop is made so
    // that a pass tests for nothing else: a local in its slot, a free name
    // where its site found it last, else the constant when there is one.
    // What holds no number there runs.
    enum LimitWay : u8 { kLimitLocal, kLimitName, kLimitOther };
    static LimitWay limitWayOf(const Operand& limit);
    // What a pass runs, found at each run: a body that runs as its
    // expression alone is skipped to it (the body on the loop's line saves
    // a call each pass); the body itself under the general paths.
    jsOpcode* passBody(const jsRunner& runner) const;

    jsOpcode* counter;
    jsOpVariable* counterReference;     // counter as a reference
    Operand limit;      // read in place when a constant or a local
    LxCore::f64 start;
    LxCore::f64 step;
    i32 slot;
    i32 compareOp;
    LimitWay limitWay;
};

// for (v in o) and for each (v in o). The names are taken once, before the
// first pass.
class jsOpForIn : public jsOpBreakable {
public:
    // target: the variable's reference operation, or null; then the local
    // slot (or -1) and the symbol name the variable.
    jsOpForIn(jsOpcode* target, i32 slot, DataPoolId symbol, jsOpcode* object, jsOpStatement* body,
              bool each);
    ~jsOpForIn() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'L'; }

private:
    // The loop variable = value; a non-zero status when the write failed.
    Status assign(jsRunner& runner, const Variant& value);
    Status overXML(jsRunner& runner, Variant& result, Object* holder);
    bool pass(jsRunner& runner, Variant& result, const Variant& value, Status& status);

    jsOpcode* target;
    jsOpVariable* targetReference;
    jsOpcode* object;
    DataPoolId symbol;
    i32 slot;
    bool each;
};

// The case groups are lists of case expressions (a null entry marks the
// default group); one body per group, may be null. No child.
class jsOpSwitch : public jsOpBreakable {
public:
    explicit jsOpSwitch(jsOpcode* discriminant);
    ~jsOpSwitch() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'c'; }
    bool isLoop() const override { return false; }
    jsOpStatement* findStatement(i32 line) override;

    void appendCase(jsOpList* group, jsOpStatement* body);     // both owned

private:
    // The index of the group that matches, -1 for none; a non-zero status
    // when a case expression or a method failed.
    Status select(jsRunner& runner, const Variant& value, i32& chosen);
    // The same when every case is a constant and the discriminant offers no
    // "===" method: no case can offer one either, so each constant is
    // compared where it lies.
    i32 selectConstant(const Variant& value) const;
    // Room in `cases` for one more group's constants.
    void reserveCases(const jsOpList* group);
    void noteConstants(const jsOpList* group, i32 index);

    // A constant case as selectConstant reads it: in one block, in case
    // order, so that finding the group reads the block and, for a text, only
    // the texts whose length and first unit match.
    struct ConstantCase {
        f64 number;             // a number's value
        const Variant* value;   // the constant where its operation holds it
        i32 group;
        u32 textKey;            // a text's, see textKeyOf
        Variant::Type type;
    };

    jsOpcode* discriminant;
    bool constantCases = true;  // every case expression a constant
    i32 constantDefault = -1;   // while constantCases: the group of "default"
    ConstantCase* cases = nullptr;   // while constantCases; the core heap's
    u32 caseCount = 0;
    u32 caseRoom = 0;
    LxCore::TSimpleArray<jsOpList> groups;
    LxCore::TSimpleArray<jsOpStatement> bodies;
};

}  // namespace LxScript
