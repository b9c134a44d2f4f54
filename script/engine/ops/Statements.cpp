// Statement lists, expression/return/debugger statements, if, loops and
// switch.
#include "script/engine/ops/Statements.h"

#include <cmath>
#include <cstring>

#include "core/ErrorCodes.h"
#include "core/Heap.h"
#include "script/engine/Arguments.h"
#include "script/engine/LibraryHooks.h"
#include "script/engine/CompiledScript.h"
#include "script/engine/Property.h"
#include "script/engine/RealEngine.h"
#include "script/engine/Script.h"
#include "script/engine/Symbols.h"
#include "script/engine/Workspace.h"
#include "script/engine/ops/Assignments.h"
#include "script/engine/ops/Literals.h"
#include "script/engine/ops/References.h"
#include "script/frontend/ConstantOps.h"
#include "script/frontend/Node.h"

namespace LxScript {

using LxCore::f64;
using LxCore::String;
namespace Err = LxCore::Err;

namespace {

// The end of a loop's pass: the debugger sees the loop's line, and the
// condition and a body on the loop's own line (no line of their own) run on
// it, so an error there names it. The body's first statement still runs the
// line hook in each pass: standing on another line, or second on the loop's
// line and then line-less, it never carries the loop's line. A loop that is
// itself second on its line has no line to give.
inline void takePassLine(jsRunner& runner, const jsOpStatement& loop, i32 line) {
    // A negative line is always -1 (setPosition).
    takeLine(runner, loop.getScriptId(), line);
}

inline void endOfPass(jsRunner& runner, const jsOpStatement& loop, i32 line) {
    if (runner.engine->wantsStatementHooks())
        runner.setLine(loop.getScriptId(), line);
    takePassLine(runner, loop, line);
}

// Nothing to settle after a child: no error or return, no break or
// continue. One test for the common case.
inline bool goesOn(const jsRunner& runner, Status status) {
    return (u32(status) | runner.getCompletion()) == 0;
}

// A boundary between statements or passes: the engine's status check
// (false: stop), and a collection when due, before or after it.
inline bool checkThenCollect(jsRunner& runner) { return runner.engine->checkThenCollect(); }

}  // namespace

// Each statement's own completion is settled where execute ends (a loop
// running the list as its pass has none to settle, see runsAsPass).
// The list never changes once made, so its array is not read again after
// each statement. (The engine is: one more register would make the frame,
// on every recursion's path, larger.) A statement after a quiet boundary
// runs unwatched; the first, and one after the slow path, run in full.
inline Status jsOpStatements::runStatements(jsRunner& runner, Variant& result) const {
    const LxCore::TSimpleArray<jsOpStatement>::View list = statements.view();
    if (list.getCount() == 0)
        return kStatusOK;
    Status status = list[0]->execute(runner, result);
    for (i32 i = 1;; i++) {
        if (!goesOn(runner, status))
            return status;
        if (runner.engine->boundaryIsQuiet()) {
            if (i == list.getCount())
                return status;
            status = list[i]->executeUnwatched(runner, result);
            continue;
        }
        if (!runner.engine->attendBoundary(false))
            return kStatusError;
        if (i == list.getCount())
            return status;
        status = list[i]->execute(runner, result);
    }
}

inline Status jsOpStatements::runEachInFull(jsRunner& runner, Variant& result) const {
    const LxCore::TSimpleArray<jsOpStatement>::View list = statements.view();
    Status status = kStatusOK;
    for (i32 i = 0; i < list.getCount(); i++) {
        status = list[i]->execute(runner, result);
        if (!goesOn(runner, status))
            return status;
        if (!checkThenCollect(runner))
            return kStatusError;
    }
    return status;
}

namespace {

// After a loop's body: true, the loop goes on; false, it ends with status
// (the body's when not 0, else the runner's).
[[gnu::always_inline]] inline bool settlePass(jsRunner& runner, const jsOpStatement& loop, Status& status) {
    if (goesOn(runner, status))
        return true;
    switch (runner.takeCompletion(&loop)) {
        case jsRunner::kTakeNone:
        case jsRunner::kTakeContinue:
            return status == kStatusOK;
        case jsRunner::kTakeBreak:
            if (status == kStatusOK)
                status = runner.status();
            return false;
        default:
            return false;
    }
}

// Runs a loop's body (its child, or what that runs as) into result. True:
// the loop goes on. False: it ends and status is what it returns: the
// body's status when not 0, else the runner's. Inline: it is every loop's
// step.
[[gnu::always_inline]] inline bool runLoopBody(jsRunner& runner, const jsOpStatement& loop, jsOpcode* body,
                                               Variant& result, Status& status) {
    status = body ? body->execute(runner, result) : kStatusOK;
    return settlePass(runner, loop, status);
}

// The same for a body whose list runs as the pass.
[[gnu::always_inline]] inline bool runLoopBody(jsRunner& runner, const jsOpStatement& loop,
                                               const jsOpStatements& list, Variant& result, Status& status) {
    status = list.runStatements(runner, result);
    return settlePass(runner, loop, status);
}

// Either, as passList found, the list's statements each run in full.
inline bool runLoopBody(jsRunner& runner, const jsOpStatement& loop, const jsOpStatements* list,
                        jsOpcode* body, Variant& result, Status& status) {
    if (!list)
        return runLoopBody(runner, loop, body, result, status);
    status = list->runEachInFull(runner, result);
    return settlePass(runner, loop, status);
}

inline bool runLoopBody(jsRunner& runner, const jsOpStatement& loop, Variant& result, Status& status) {
    return runLoopBody(runner, loop, loop.getChild(), result, status);
}

// A loop's body that is a list its passes run in place (runsAsPass), with
// no call, stack test or completion of its own; else null.
inline const jsOpStatements* passList(const jsRunner& runner, jsOpcode* body) {
    const auto* list = kindCast<jsOpStatements>(body);
    return list && list->runsAsPass() && CacheFill::opens(runner) ? list : nullptr;
}

// Whether a loop's condition lets the pass run. False: the loop ends with
// status, the condition's error or the runner's status. Each way ends on
// its own, so that its answer stays in registers.
inline bool settleCondition(jsRunner& runner, Truth answer, Status& status) {
    if (answer.status != kStatusOK) {
        status = answer.status;
        return false;
    }
    if (answer.holds)
        return true;
    status = runner.status();
    return false;
}

[[gnu::always_inline]] inline bool conditionHolds(jsRunner& runner, const Condition& guard, Variant& scratch,
                                                  Status& status) {
    if (guard.tests())
        return settleCondition(runner, guard.byTest(runner), status);
    if (guard.readsInPlace())
        if (const Variant* value = guard.inPlace(runner))
            return truthOf(*value) || settleCondition(runner, {kStatusOK, false}, status);
    return settleCondition(runner, guard.byValue(runner, scratch), status);
}

// The end of a pass (when the loop has a body) on the loop's own line, and
// the boundary after it. A quiet boundary also means that no line hook is
// wanted. The line is read after the countdown, with the script.
inline bool endPassThenBoundary(jsRunner& runner, const jsOpStatement& loop, bool ends, bool collectFirst) {
    RealEngine& engine = *runner.engine;
    if (engine.boundaryIsQuiet()) {
        if (ends)
            takePassLine(runner, loop, loop.getLine());
        return true;
    }
    if (ends)
        endOfPass(runner, loop, loop.getLine());
    return engine.attendBoundary(collectFirst);
}

// An expression whose value no one reads (a statement's whole expression,
// a for loop's init and update) tells a local assignment so. A const
// declaration is of another kind.
void valueUnread(jsOpcode* expression) {
    if (auto* assignment = kindCast<jsOpLocalAssign>(expression))
        assignment->setStatementValue();
    else if (auto* named = kindCast<jsOpAssign>(expression))
        named->setStatementValue();
}

template <class T>
void writeList(CompiledScriptWriter& writer, const LxCore::TSimpleArray<T>& list) {
    writer.writeInteger(list.getCount());
    for (i32 i = 0; i < list.getCount(); i++)
        writer.writeNode(list.get(i));
}

}  // namespace

// ---------------------------------------------------------------------------
// Statement lists

jsOpStatements::~jsOpStatements() {
    deleteEntries(statements);
    deleteEntries(hoisted);
}

void jsOpStatements::appendStatement(jsOpStatement* statement) {
    addOwned(statements, statement);
    if (statement)
        statement->setParent(this);
}

void jsOpStatements::appendHoisted(jsOpFunction* body) { addOwned(hoisted, body); }

void jsOpStatements::appendDeclaration(jsOpFunctionDecl* decl) { declarations.add(decl); }

bool jsOpStatements::isBreakTarget(DataPoolId label, bool isBreak) const {
    return jsOpStatement::isBreakTarget(label, isBreak);
}

// Declarations made here may outlive the activation as closures. They can
// be deleted only in evaluated code (top-level code run from another frame).
void jsOpStatements::declareHoisted(jsRunner& runner) {
    runner.getScope()->setArgumentsNeeded();
    const ScopeInfo* info = runner.getScopeInfo();
    const bool topLevel = !info || (info->flags & ScopeInfo::kScriptScope);
    declareFunctions(runner.function->getScript(), runner.getScope(), topLevel && runner.previous);
}

Status jsOpStatements::execute(jsRunner& runner, Variant& result) {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    if (hoisted.getCount() > 0)
        declareHoisted(runner);
    const Status status = runStatements(runner, result);
    // Nothing to take unless a break names one of the list's labels.
    runner.takeCompletion(this);
    return status;
}

Status jsOpStatements::runInPlace(jsRunner& runner, Variant& result) const {
    return runStatements(runner, result);
}

i32 jsOpStatements::declareFunctions(Script* script, Object* receiver, bool deletable) {
    RealEngine& engine = *static_cast<RealEngine*>(receiver->getEngine());
    for (i32 i = 0; i < hoisted.getCount(); i++) {
        jsOpFunction* body = hoisted.get(i);
        const ScopeInfo* info = body->getScopeInfo();
        const DataPoolId name = info ? info->name : 0;
        if (!name)
            continue;
        // Running the list again keeps the function this body made.
        Variant current;
        receiver->get(name, current, kFindOwn);
        auto* existing = dynamic_cast<jsFunction*>(objectOf(current));
        if (existing && existing->getBody() == body)
            continue;
        const ObjectRef made = ObjectRef::adopt(new jsFunction(engine, script, body, receiver, false));
        receiver->put(name, Variant(made.get()), deletable ? 0 : u32(kDontDelete));
    }
    return 0;
}

jsOpStatement* jsOpStatements::findStatement(i32 wanted) {
    for (i32 i = 0; i < statements.getCount(); i++)
        if (jsOpStatement* found = statements.get(i)->findStatement(wanted))
            return found;
    for (i32 i = 0; i < hoisted.getCount(); i++)
        if (jsOpStatement* found = hoisted.get(i)->findStatement(wanted))
            return found;
    for (i32 i = 0; i < declarations.getCount(); i++)
        if (jsOpStatement* found = declarations.get(i)->findStatement(wanted))
            return found;
    return nullptr;
}

void jsOpStatements::writeOperands(CompiledScriptWriter& writer) const {
    jsOpStatement::writeOperands(writer);
    writeList(writer, hoisted);
    writeList(writer, statements);
}

// ---------------------------------------------------------------------------
// Expression, return and debugger statements

jsOpExprStatement::jsOpExprStatement(jsOpcode* expression) : expression(expression) {
    valueUnread(expression);
}

jsOpExprStatement::~jsOpExprStatement() { delete expression; }

// The prologue spelt out so that when nothing watches lines every way on is
// a jump: to the expression, or to the watched run. Unwatched, the line is
// taken without asking whether the frame is on it already.
Status jsOpExprStatement::execute(jsRunner& runner, Variant& result) {
    if (line >= 0) {
        if (!runner.engine->watchesLines())
            takeLine(runner, scriptId, line);
        else if (startsLine(runner))
            return executeWatched(runner, result);
    }
    return expression->execute(runner, result);
}

Status jsOpExprStatement::executeUnwatched(jsRunner& runner, Variant& result) {
    if (line >= 0)
        takeLine(runner, scriptId, line);
    return expression->execute(runner, result);
}

Status jsOpExprStatement::executeWatched(jsRunner& runner, Variant& result) {
    if (!watchedLine(runner, scriptId, line))
        return kStatusError;
    return expression->execute(runner, result);
}

void jsOpExprStatement::writeOperands(CompiledScriptWriter& writer) const {
    jsOpStatement::writeOperands(writer);
    writer.writeNode(expression);
}

jsOpReturn::jsOpReturn(jsOpcode* value)
    : value(value), returned(Operand::of(value)), inPlace(returned.peeks()) {}

jsOpReturn::~jsOpReturn() { delete value; }

Status jsOpReturn::execute(jsRunner& runner, Variant& result) {
    if (!prologue(runner))
        return kStatusError;
    return giveValue(runner, result);
}

Status jsOpReturn::executeUnwatched(jsRunner& runner, Variant& result) {
    if (line >= 0)
        takeLine(runner, scriptId, line);
    return giveValue(runner, result);
}

inline Status jsOpReturn::giveValue(jsRunner& runner, Variant& result) {
    if (inPlace) {
        if (const Variant* in = returned.peek(runner)) {
            result = *in;
            return kStatusReturn;
        }
    }
    if (!value) {
        result.clear();
        return kStatusReturn;
    }
    const Status s = value->execute(runner, result);
    return s != kStatusOK ? s : kStatusReturn;
}

void jsOpReturn::writeOperands(CompiledScriptWriter& writer) const {
    jsOpStatement::writeOperands(writer);
    writer.writeNode(value);
}

Status jsOpDebugger::execute(jsRunner& runner, Variant&) {
    if (!prologue(runner))
        return kStatusError;
    RealEngine& engine = *runner.engine;
    if (engine.getDebugLevel() != 0)
        engine.enterDebugger(String());
    return kStatusOK;
}

// ---------------------------------------------------------------------------
// do, while, for

jsOpDo::jsOpDo(jsOpcode* condition, jsOpStatement* body, i32 whileLine)
    : condition(condition), whileLine(whileLine < 0 ? -1 : whileLine), guard(condition) {
    setChild(body);
}

jsOpDo::~jsOpDo() { delete condition; }

Status jsOpDo::execute(jsRunner& runner, Variant& result) {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    if (!prologue(runner))
        return kStatusError;
    Variant value;
    for (;;) {
        if (!checkThenCollect(runner))
            return runner.status();
        Status status;
        if (!runLoopBody(runner, *this, result, status))
            return status;
        endOfPass(runner, *this, whileLine);
        if (!conditionHolds(runner, guard, value, status))
            return status;
    }
}

void jsOpDo::writeOperands(CompiledScriptWriter& writer) const {
    jsOpStatement::writeOperands(writer);
    writer.writeNode(condition);
}

jsOpWhile::jsOpWhile(jsOpcode* condition, jsOpStatement* body)
    : condition(condition), guard(condition) {
    setChild(body);
}

jsOpWhile::~jsOpWhile() { delete condition; }

Status jsOpWhile::execute(jsRunner& runner, Variant& result) {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    if (!prologue(runner))
        return kStatusError;
    Variant value;
    const jsOpStatements* const list = passList(runner, child);
    if (!checkThenCollect(runner))
        return runner.status();
    for (;;) {
        Status status;
        if (condition && !conditionHolds(runner, guard, value, status))
            return status;
        if (!runLoopBody(runner, *this, list, child, result, status))
            return status;
        if (!endPassThenBoundary(runner, *this, true, false))
            return runner.status();
    }
}

void jsOpWhile::writeOperands(CompiledScriptWriter& writer) const {
    jsOpStatement::writeOperands(writer);
    writer.writeNode(condition);
}

jsOpFor::jsOpFor(jsOpcode* init, jsOpcode* condition, jsOpcode* update, jsOpStatement* body)
    : init(init), condition(condition), update(update), guard(condition) {
    setChild(body);
    valueUnread(init);
    valueUnread(update);
}

jsOpFor::~jsOpFor() {
    delete init;
    delete condition;
    delete update;
}

Status jsOpFor::execute(jsRunner& runner, Variant& result) {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    if (!prologue(runner))
        return kStatusError;
    Variant value;
    const jsOpStatements* const list = passList(runner, child);
    if (init)
        if (const Status s = init->execute(runner, value))
            return s;
    if (!checkThenCollect(runner))
        return runner.status();
    for (;;) {
        Status status;
        if (condition && !conditionHolds(runner, guard, value, status))
            return status;
        if (!runLoopBody(runner, *this, list, child, result, status))
            return status;
        if (update)
            if (const Status s = update->execute(runner, value))
                return s;
        if (!endPassThenBoundary(runner, *this, child != nullptr, false))
            return runner.status();
    }
}

void jsOpFor::writeOperands(CompiledScriptWriter& writer) const {
    jsOpStatement::writeOperands(writer);
    writer.writeNode(init);
    writer.writeNode(condition);
    writer.writeNode(update);
}

// ---------------------------------------------------------------------------
// The counting loop

jsOpSimpleFor::jsOpSimpleFor(jsOpcode* counter, i32 slot, f64 start, jsOpcode* limit, f64 step,
                             i32 compareOp, jsOpStatement* body)
    : counter(counter),
      counterReference(counter ? counter->asVariable() : nullptr),
      limit(Operand::of(limit)),
      start(start),
      step(step),
      slot(slot),
      compareOp(compareOp),
      limitWay(limitWayOf(this->limit)) {
    setChild(body);
}

// Under the general paths the operand has no slot and no name: only a
// constant is read in place, as it always was.
jsOpSimpleFor::LimitWay jsOpSimpleFor::limitWayOf(const Operand& limit) {
    if (limit.getConstant())
        return kLimitOther;
    if (limit.getSlot() >= 0)
        return kLimitLocal;
    return limit.freeName() ? kLimitName : kLimitOther;
}

jsOpSimpleFor::~jsOpSimpleFor() {
    delete counter;
    delete limit.getOperation();
}

template <i32 kCompare>
inline bool jsOpSimpleFor::holds(f64 v, f64 bound) {
    switch (kCompare) {
        case kOpLess: return v < bound;
        case kOpLessEqual: return v <= bound;
        case kOpGreater: return v > bound;
        case kOpGreaterEqual: return v >= bound;
        default: return false;      // any other operator ends the loop
    }
}

// A number read in place (a constant, a local of the running call, a
// remembered free name) has no effect to read. Anything else runs.
template <bool kFreeName>
inline Status jsOpSimpleFor::evaluateLimit(jsRunner& runner, Variant& scratch, f64& bound) const {
    const Variant* value = kFreeName                  ? limit.peekFree(runner)
                           : limitWay == kLimitLocal  ? limit.peekLocal(runner)
                           : limitWay == kLimitName   ? limit.peekFree(runner)
                                                      : limit.getConstant();
    if (value && value->getType() == Variant::kNumber) {
        bound = value->toNumber();
        return kStatusOK;
    }
    if (const Status s = limit.read(runner, scratch))
        return s;
    bound = scratch.toNumber();
    return kStatusOK;
}

Status jsOpSimpleFor::execute(jsRunner& runner, Variant& result) {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    if (!prologue(runner))
        return kStatusError;
    switch (compareOp) {
        case kOpLess: return run<kOpLess>(runner, result);
        case kOpLessEqual: return run<kOpLessEqual>(runner, result);
        case kOpGreater: return run<kOpGreater>(runner, result);
        case kOpGreaterEqual: return run<kOpGreaterEqual>(runner, result);
        default: return run<0>(runner, result);
    }
}

bool jsOpSimpleFor::passesList(const jsRunner& runner) const { return passList(runner, child) != nullptr; }

// What a pass runs: the body, or the expression alone of an expression
// statement that runs as its expression (the body on the loop's line).
jsOpcode* jsOpSimpleFor::passBody(const jsRunner& runner) const {
    const auto* statement = kindCast<jsOpExprStatement>(child);
    if (!statement || statement->getLine() >= 0 || !CacheFill::opens(runner))
        return child;
    return statement->runsAlone();
}

// A local of the running function: the slot is the variable.
template <i32 kCompare, bool kFreeName, bool kList>
Status jsOpSimpleFor::runWithSlot(jsRunner& runner, Variant& result) {
    Variant* variable = runner.slot(slot);
    if (!variable)
        return runner.status();
    Variant bound;
    jsOpcode* const body = passBody(runner);
    f64 v = start;
    variable->setNumber(v);
    for (;;) {
        f64 boundNumber;
        if (const Status s = evaluateLimit<kFreeName>(runner, bound, boundNumber))
            return s;
        if (!holds<kCompare>(v, boundNumber))
            return runner.status();
        Status status;
        const bool goesOn = kList ? runLoopBody(runner, *this, *static_cast<const jsOpStatements*>(body), result,
                                                status)
                                  : runLoopBody(runner, *this, body, result, status);
        if (!goesOn)
            return status;
        // The body may have changed the variable: it is read after the
        // boundary. A quiet boundary also means that no line hook is wanted.
        if (runner.engine->boundaryIsQuiet()) {
            v = variable->toNumber() + step;
            variable->setNumber(v);
            if (body)
                takePassLine(runner, *this, line);
        } else {
            const Next next = attendPassEnd(runner, *variable);
            if (!next.goesOn)
                return kStatusError;
            v = next.value;
            variable->setNumber(v);
        }
    }
}

jsOpSimpleFor::Next jsOpSimpleFor::attendPassEnd(jsRunner& runner, const Variant& variable) const {
    if (!runner.engine->attendBoundary(true))
        return {false, 0};
    const f64 v = variable.toNumber() + step;
    if (child)
        endOfPass(runner, *this, line);
    return {true, v};
}

// Any other variable: written and read back through its reference, whose
// slot is found once.
template <i32 kCompare>
Status jsOpSimpleFor::runWithReference(jsRunner& runner, Variant& result) {
    Reference reference;
    if (const Status s = counterReference->getReference(runner, reference, 0))
        return s;
    Variant number(start);
    assignReference(reference, number);
    if (runner.errorPending())
        return kStatusError;
    Variant bound;
    f64 v = start;
    for (;;) {
        Property* property = reference.property;
        if (!property || property->isRemoved()) {
            // The variable was deleted meanwhile.
            if (reference.object == runner.engine->getGlobal() && counterReference->isPlainName()) {
                const String name = DataPool::get().getSymbol(reference.symbol);
                runner.setError(Err::kUndefined, &name);
                return runner.status();
            }
            if (reference.object) {
                Variant nan;
                nan.setNaN();
                reference.object->put(reference.symbol, nan, 0);
            }
            return kStatusOK;
        }
        number.setNumber(v);
        property->put(reference.object, number);
        f64 boundNumber;
        if (const Status s = evaluateLimit<false>(runner, bound, boundNumber))
            return s;
        if (!holds<kCompare>(v, boundNumber))
            return runner.status();
        Status status;
        if (!runLoopBody(runner, *this, result, status))
            return status;
        if (!runner.engine->collectThenCheck())
            return kStatusError;
        const Variant* now = property->isRemoved() ? nullptr : property->get(reference.object, 0);
        v = (now ? now->toNumber() : LxCore::f64(NAN)) + step;
        if (child)
            endOfPass(runner, *this, line);
    }
}

void jsOpSimpleFor::writeOperands(CompiledScriptWriter& writer) const {
    jsOpStatement::writeOperands(writer);
    writer.writeNode(counter);
    writer.writeNumber(start);
    writer.writeNode(limit.getOperation());
    writer.writeNumber(step);
    writer.writeInteger(slot);
    writer.writeSymbol(compareOp);
}

// ---------------------------------------------------------------------------
// for-in and for-each-in

jsOpForIn::jsOpForIn(jsOpcode* target, i32 slot, DataPoolId symbol, jsOpcode* object,
                     jsOpStatement* body, bool each)
    : target(target),
      targetReference(target ? target->asVariable() : nullptr),
      object(object),
      symbol(symbol),
      slot(slot),
      each(each) {
    setChild(body);
}

jsOpForIn::~jsOpForIn() {
    delete target;
    delete object;
}

Status jsOpForIn::assign(jsRunner& runner, const Variant& value) {
    if (!targetReference && slot >= 0) {
        Variant* variable = runner.slot(slot);
        if (!variable)
            return runner.status();
        *variable = value;
        return kStatusOK;
    }
    Reference reference;
    if (targetReference) {
        if (const Status s = targetReference->getReference(runner, reference, kRefQuiet))
            return s;
    } else {
        reference.symbol = symbol;
        runner.getScope()->resolveForWrite(symbol, reference, 0);
    }
    assignReference(reference, value);
    return runner.errorPending() ? kStatusError : kStatusOK;
}

Status jsOpForIn::execute(jsRunner& runner, Variant& result) {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    if (!prologue(runner))
        return kStatusError;
    Variant value;
    if (const Status s = object->execute(runner, value))
        return s;
    ObjectRef holder;
    if (!toObjectValue(runner, value, holder))
        return runner.status();
    const DataPoolId cls = holder->getClassID();
    if ((cls == Sym::kXML || cls == Sym::kXMLList) && holder->getLiveObject())
        return overXML(runner, result, holder.get());
    // The names as they stand now: names deleted by the body are still
    // visited (for each skips them), names added are not.
    LxCore::SimpleArray ids;
    holder->getPropertyIDs(ids, kListForIn);
    const DataPool& pool = DataPool::get();
    for (i32 i = 0; i < ids.getCount(); i++) {
        const DataPoolId id = DataPoolId(ids.get(i));
        if (each) {
            Property* property = holder->findProperty(id, 0);
            if (runner.errorPending())
                return runner.status();
            if (!property)
                continue;
            const Variant* v = property->get(holder.get(), 0);
            if (runner.errorPending())
                return runner.status();
            if (v)
                value = *v;
            else
                value.clear();
        } else {
            value.setString(pool.getSymbol(id));
        }
        Status status;
        if (!pass(runner, result, value, status))
            return status;
    }
    return runner.status();
}

// One pass with the loop variable set to value; false: the loop ends with
// status.
bool jsOpForIn::pass(jsRunner& runner, Variant& result, const Variant& value, Status& status) {
    if (assign(runner, value) != kStatusOK) {
        status = kStatusError;
        return false;
    }
    if (!runLoopBody(runner, *this, result, status))
        return false;
    const bool goOn = endPassThenBoundary(runner, *this, child != nullptr, true);
    status = runner.status();
    return goOn;
}

// E4X objects give their own names (item indexes) and values (the items).
Status jsOpForIn::overXML(jsRunner& runner, Variant& result, Object* holder) {
    LxCore::Array entries;
    if (each)
        libraryHooks().collectXMLForEachValues(holder->getLiveObject(), entries);
    else
        libraryHooks().collectXMLForInKeys(holder->getLiveObject(), entries);
    for (u32 i = 0; i < entries.length(); i++) {
        Variant value = entries[i];
        if (each)
            runner.engine->importValue(value, true);
        else
            value.setString(value.toString());
        Status status;
        if (!pass(runner, result, value, status))
            return status;
    }
    return runner.status();
}

void jsOpForIn::writeOperands(CompiledScriptWriter& writer) const {
    jsOpStatement::writeOperands(writer);
    writer.writeNode(target);
    writer.writeNode(object);
    writer.writeInteger(slot);
    writer.writeSymbol(symbol);
    writer.writeBool(each);
}

// ---------------------------------------------------------------------------
// switch

jsOpSwitch::jsOpSwitch(jsOpcode* discriminant) : discriminant(discriminant) {}

jsOpSwitch::~jsOpSwitch() {
    LxCore::Heap::free(cases);
    delete discriminant;
    deleteEntries(groups);
    deleteEntries(bodies);
}

void jsOpSwitch::appendCase(jsOpList* group, jsOpStatement* body) {
    Handover<jsOpList> holdGroup(group);
    Handover<jsOpStatement> holdBody(body);
    reserveCases(group);
    groups.add(group);
    try {
        bodies.add(body);
    } catch (...) {
        groups.removeAt(groups.getCount() - 1);
        throw;
    }
    holdGroup.taken();
    holdBody.taken();
    if (body)
        body->setParent(this);
    for (i32 e = 0; group && e < group->length(); e++)
        if (const jsOpcode* expression = group->get(e); expression && !expression->isConstant())
            constantCases = false;
    noteConstants(group, groups.getCount() - 1);
}

namespace {

// A text's length and first unit: texts that differ in either never match.
u32 textKeyOf(const Variant& text) {
    const LxCore::String& s = *Variant::asString(text);
    return u32(s.length()) << 16 | s[0];
}

}  // namespace

void jsOpSwitch::reserveCases(const jsOpList* group) {
    const u32 needed = caseCount + u32(group ? group->length() : 0);
    if (!constantCases || needed <= caseRoom)
        return;
    const u32 room = needed > caseRoom * 2 ? needed : caseRoom * 2;
    auto* grown = static_cast<ConstantCase*>(LxCore::Heap::alloc(sizeof(ConstantCase) * u64(room)));
    if (caseCount)
        std::memcpy(grown, cases, sizeof(ConstantCase) * caseCount);
    LxCore::Heap::free(cases);
    cases = grown;
    caseRoom = room;
}

void jsOpSwitch::noteConstants(const jsOpList* group, i32 index) {
    if (!constantCases) {
        LxCore::Heap::free(cases);
        cases = nullptr;
        caseCount = caseRoom = 0;
        return;
    }
    for (i32 e = 0; group && e < group->length(); e++) {
        const jsOpcode* expression = group->get(e);
        if (!expression) {
            constantDefault = index;
            continue;
        }
        const Variant& constant = static_cast<const jsOpConstant*>(expression)->getValue();
        const Variant::Type type = constant.getType();
        cases[caseCount++] = {type == Variant::kNumber ? constant.toNumber() : 0, &constant, index,
                              type == Variant::kString ? textKeyOf(constant) : 0, type};
    }
}

i32 jsOpSwitch::selectConstant(const Variant& value) const {
    const Variant::Type type = value.getType();
    const f64 number = type == Variant::kNumber ? value.toNumber() : 0;
    const u32 key = type == Variant::kString ? textKeyOf(value) : 0;
    for (u32 i = 0; i < caseCount; i++) {
        const ConstantCase& c = cases[i];
        if (c.type != type)
            continue;
        if (type == Variant::kNumber ? c.number == number     // NaN never equal, +0 equal to -0
                                     : (type != Variant::kString || c.textKey == key) &&
                                           ConstantOps::strictEquals(value, *c.value))
            return c.group;
    }
    return constantDefault;
}

// Cases match strictly, or through a "===" method of the discriminant (or,
// failing that, of the first case value that has one).
Status jsOpSwitch::select(jsRunner& runner, const Variant& value, i32& chosen) {
    chosen = -1;
    Object* holder = objectOf(value);
    Property* method = holder && holder->hasOperators() ? holder->findOperator(kOpStrictEqual) : nullptr;
    if (constantCases && !method && !runner.errorPending()) {
        chosen = selectConstant(value);
        return kStatusOK;
    }
    bool reversed = false;
    ObjectRef holdMethodHolder;
    i32 defaultGroup = -1;
    Variant caseValue;
    for (i32 g = 0; g < groups.getCount(); g++) {
        const jsOpList* group = groups.get(g);
        for (i32 e = 0; group && e < group->length(); e++) {
            jsOpcode* expression = group->get(e);
            if (!expression) {
                defaultGroup = g;
                continue;
            }
            if (const Status s = expression->execute(runner, caseValue))
                return s;
            if (!method && !runner.errorPending()) {
                Object* candidate = objectOf(caseValue);
                if (candidate && candidate->hasOperators())
                    method = candidate->findOperator(kOpStrictEqual);
                if (method) {
                    holder = candidate;
                    holdMethodHolder = ObjectRef(candidate);
                    reversed = true;
                }
            }
            bool match;
            if (method) {
                TVVariantArray args(2);
                args.at(0) = reversed ? value : caseValue;
                args.at(1).setBool(reversed);
                Variant answer;
                match = callOperatorMethod(runner, holder, method, args, answer) && answer.toBoolean();
            } else {
                match = ConstantOps::strictEquals(value, caseValue);
            }
            if (runner.errorPending())
                return runner.status();
            if (match) {
                chosen = g;
                return kStatusOK;
            }
        }
    }
    chosen = defaultGroup;
    return kStatusOK;
}

Status jsOpSwitch::execute(jsRunner& runner, Variant& result) {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    if (!prologue(runner))
        return kStatusError;
    Variant value;
    if (const Status s = discriminant->execute(runner, value))
        return s;
    // A simple value offers no "===" method, and constant cases none either.
    i32 chosen;
    if (constantCases && value.getType() <= Variant::kString && !runner.errorPending())
        chosen = selectConstant(value);
    else if (const Status s = select(runner, value, chosen))
        return s;
    if (chosen < 0)
        return runner.status();
    // From the chosen group on, falling through the later bodies.
    Status status = kStatusOK;
    for (i32 i = chosen; i < bodies.getCount(); i++) {
        jsOpStatement* body = bodies.get(i);
        if (!body)
            continue;
        status = body->execute(runner, result);
        if (runner.takeCompletion(this) != jsRunner::kTakeNone || status != kStatusOK)
            return status;
    }
    return runner.status();
}

jsOpStatement* jsOpSwitch::findStatement(i32 wanted) {
    if (jsOpStatement* found = jsOpStatement::findStatement(wanted))
        return found;
    for (i32 i = 0; i < bodies.getCount(); i++)
        if (jsOpStatement* body = bodies.get(i))
            if (jsOpStatement* found = body->findStatement(wanted))
                return found;
    return nullptr;
}

void jsOpSwitch::writeOperands(CompiledScriptWriter& writer) const {
    jsOpStatement::writeOperands(writer);
    writer.writeNode(discriminant);
    writeList(writer, groups);
    writeList(writer, bodies);
}

}  // namespace LxScript
