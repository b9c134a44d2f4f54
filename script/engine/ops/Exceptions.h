// throw, try/catch/finally and with. A thrown value is no native exception:
// it becomes the engine's current error (54, the value attached), and every
// operation above returns the error status until a try statement takes the
// error over. Fatal errors (negative numbers) pass every try untouched.
#pragma once
#include <atomic>
#include <vector>

#include "script/engine/RealEngine.h"
#include "script/engine/ops/Operators.h"

namespace LxScript {

class jsOpStatements;

class jsOpThrow : public jsOpStatement {
public:
    explicit jsOpThrow(jsOpcode* value);
    ~jsOpThrow() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'f'; }

private:
    // Whether the throw lies in the block of a try statement of its own
    // function: that statement takes the error before any other statement
    // runs, so where it was thrown need only be read if it is read at all.
    // kHanded: only statement lists and ifs lie between, and the try's
    // catch takes every value, so the value may be handed to it directly.
    u8 tryAroundKnown(const jsRunner& runner);
    u8 findTryAround() const;

    enum : u8 { kNotKnown, kInside, kOutside, kHanded };
    jsOpcode* value;
    Operand thrown;                            // value, read in place when it lies there
    std::atomic<u8> tryAround{kNotKnown};      // found on the first run
};

// The child is the try block. Catch clauses are tried in order; a clause
// with a condition (catch (e if ...)) takes only what the condition accepts.
class jsOpTry : public jsOpStatement {
public:
    jsOpTry(jsOpStatement* block, jsOpStatement* finallyBlock);     // owned; either may be null
    ~jsOpTry() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'g'; }
    jsOpStatement* findStatement(i32 line) override;

    // condition null: the clause takes everything. Owns condition and body.
    void appendCatch(DataPoolId variable, jsOpcode* condition, jsOpStatement* body);
    // The sole clause's body made again to run with its variable held in
    // the frame (RealEngine::holdCatch) instead of a scope object: it reads
    // the variable through jsOpCaughtValue, writes it nowhere, and makes no
    // function, eval, with, try or debugger statement; names: every other
    // name it uses. Owned; never written into a compiled text, which keeps
    // the clause's own body.
    void setPlainBody(jsOpStatement* body, std::vector<DataPoolId> names);
    // A catch without a condition comes first: every value thrown is caught.
    bool catchesEverything() const { return clauses.getCount() > 0 && !clauses.get(0)->condition; }

private:
    struct Clause : public LxCore::Root {
        DataPoolId variable;
        jsOpcode* condition;
        jsOpStatement* body;
    };

    // The exception value of the pending error; false when it is fatal.
    bool takeException(jsRunner& runner, Variant& exception);
    // Steps through the clauses; caught: a clause took the exception.
    Status runClauses(jsRunner& runner, const Variant& exception, Variant& result, bool& caught);
    Status runFinally(jsRunner& runner, Status status, Variant& result);
    // Whether the plain body may take this catch: nothing would see the
    // scope object (the switch off, no debugger at a debug level), and the
    // chain a catch scope would inherit (Object.prototype's) answers none
    // of the body's names, so that without the scope every name resolves
    // where it would through it.
    bool runsPlainly(jsRunner& runner);
    // The names asked of the chain when the mark no longer holds: the mark
    // taken again when every miss is remembered.
    bool plainNamesMissed(jsRunner& runner);
    // exception: where the caught value lies while the body runs.
    Status runPlainly(jsRunner& runner, const Variant* exception, Variant& result);
    // The error the block ended with, through the clauses and finally: the
    // general way.
    Status catchError(jsRunner& runner, Variant& result);

    jsOpStatement* finallyBlock;
    // The block when it runs in place (see runBlock), found when made; a
    // try read from a compiled text, whose block comes later, asks each run.
    const jsOpStatements* blockList = nullptr;
    LxCore::TSimpleArray<Clause> clauses;
    jsOpStatement* plainBody = nullptr;
    const jsOpStatements* plainList = nullptr;  // plainBody when it runs in place (see runBlock)
    std::vector<DataPoolId> plainNames;
    ObjectSpace::ChainMark namesMissed;     // the chains when all plainNames were remembered missing
};

// The catch variable read in a catch body that runs without its scope
// object (jsOpTry::setPlainBody): the value its frame holds, or, once code
// that takes the chain as objects made the scope, the variable there.
class jsOpCaughtValue : public jsOpcode {
public:
    static constexpr OpKind kKind = OpKind::kCaughtValue;
    OpKind kind() const override { return kKind; }
    explicit jsOpCaughtValue(DataPoolId variable) : variable(variable) {}

    Status execute(jsRunner& runner, Variant& result) override;
    // The value where this frame holds it; null once the scope was made or
    // when the catch held is not this one (execute then resolves the name).
    const Variant* peek(const jsRunner& runner) const {
        const RealEngine::HeldCatch* held = runner.engine->innermostHeldCatch();
        return held && held->frame == &runner && !held->scope && held->variable == variable ? held->value
                                                                                             : nullptr;
    }
    // The name, as a failed call's message shows its callee.
    void appendSource(LxCore::String& out) const override;

private:
    DataPoolId variable;
};

// The child is the body, run with the object in front of the scope chain.
class jsOpWith : public jsOpStatement {
public:
    jsOpWith(jsOpcode* object, jsOpStatement* body);
    ~jsOpWith() override;

    Status execute(jsRunner& runner, Variant& result) override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'm'; }

private:
    jsOpcode* object;
};

// Raises error 54 for value (its error text as the message) and attaches a
// copy of it to the new record; returns the runner's status.
// whereLater: see Engine::setThrownError.
Status raiseException(jsRunner& runner, const Variant& value, bool whereLater = false);

}  // namespace LxScript
