// throw, try/catch/finally and with.
#include "script/engine/ops/Exceptions.h"

#include "core/ErrorCodes.h"
#include "script/engine/CompiledScript.h"
#include "script/engine/Property.h"
#include "script/engine/RealEngine.h"
#include "script/engine/Workspace.h"
#include "script/engine/access/CacheFill.h"
#include "script/engine/access/Cells.h"
#include "script/engine/ops/References.h"
#include "script/engine/ops/Statements.h"

namespace LxScript {

using LxCore::String;
namespace Err = LxCore::Err;

namespace {

// The engine's try depth while a try statement runs, lowered on every way
// out: it decides whether a debugger break is skipped for caught errors.
class TryDepthScope {
public:
    explicit TryDepthScope(RealEngine& engine) : engine(engine) { engine.tryDepthWord()++; }
    ~TryDepthScope() {
        if (engine.tryDepthWord() > 0)
            engine.tryDepthWord()--;
    }
    TryDepthScope(const TryDepthScope&) = delete;
    TryDepthScope& operator=(const TryDepthScope&) = delete;

private:
    RealEngine& engine;
};

bool fatalPending(const jsRunner& runner) { return runner.engine->getError().getCode() < 0; }

// A block of a try statement that is a list with no label or hoisted
// function of its own, which runs in place (the try tested the stack
// already, and no break can name the list); else null.
const jsOpStatements* inPlaceList(const jsOpStatement* block) {
    const auto* list = kindCast<jsOpStatements>(block);
    return list && list->runsAsPass() ? list : nullptr;
}

Status runBlock(jsRunner& runner, jsOpStatement* block, Variant& result) {
    if (!block)
        return kStatusOK;
    if (const jsOpStatements* list = inPlaceList(block))
        return list->runInPlace(runner, result);
    return block->execute(runner, result);
}

}  // namespace

Status raiseException(jsRunner& runner, const Variant& value, bool whereLater) {
    RealEngine& engine = *runner.engine;
    if (!objectOf(value)) {
        // A primitive's text is its own and runs nothing: taken when read.
        engine.setThrownError(value, nullptr, whereLater);
        return runner.status();
    }
    // The message is only for a report; a default value that fails must not
    // take the thrown value's place.
    String text;
    errorText(text, value);
    if (runner.errorPending()) {
        runner.clearError();
        text = "[object ";
        String name;
        objectOf(value)->getClassName(name);
        text += name;
        text += "]";
    }
    engine.setThrownError(value, &text, whereLater);
    // A host callback may have cleared the error meanwhile.
    return runner.status();
}

// ---------------------------------------------------------------------------
// throw

jsOpThrow::jsOpThrow(jsOpcode* value) : value(value), thrown(Operand::of(value)) {}

jsOpThrow::~jsOpThrow() { delete value; }

Status jsOpThrow::execute(jsRunner& runner, Variant& result) {
    if (!prologue(runner))
        return kStatusError;
    // A primitive where it lies is handed as it is, without a copy first.
    if (const Variant* in = thrown.peek(runner);
        in && !objectOf(*in) && CacheFill::opens(runner) && tryAroundKnown(runner) == kHanded &&
        runner.engine->handsUnheld()) {
        runner.engine->handThrow(*in);
        return kStatusError;
    }
    if (const Status s = value->execute(runner, result))
        return s;
    const u8 around = tryAroundKnown(runner);
    // An object's message is made at the throw (its default value may run
    // script), so only a primitive is handed.
    if (around == kHanded && !objectOf(result) && CacheFill::opens(runner) && runner.engine->handsUnheld()) {
        runner.engine->handThrow(result);
        return kStatusError;
    }
    return raiseException(runner, result, around != kOutside);
}

u8 jsOpThrow::tryAroundKnown(const jsRunner& runner) {
    u8 known = tryAround.load(std::memory_order_relaxed);
    if (known == kNotKnown && !CacheFill::opens(runner))
        return findTryAround();     // the switch: found again, nothing kept
    if (known == kNotKnown) {
        known = findTryAround();
        tryAround.store(known, std::memory_order_relaxed);
    }
    return known;
}

u8 jsOpThrow::findTryAround() const {
    // Lists and ifs pass an error status straight up and read nothing of
    // the pending error on the way.
    bool plain = true;
    const jsOpStatement* from = this;
    for (jsOpStatement* s = parent; s && !s->asFunctionBody(); from = s, s = s->getParent()) {
        const auto* statement = dynamic_cast<const jsOpTry*>(s);
        if (statement && s->getChild() == from)
            return plain && statement->catchesEverything() ? kHanded : kInside;
        if (!kindCast<jsOpStatements>(s) && !dynamic_cast<const jsOpIf*>(s))
            plain = false;
    }
    return kOutside;
}

void jsOpThrow::writeOperands(CompiledScriptWriter& writer) const {
    jsOpStatement::writeOperands(writer);
    writer.writeNode(value);
}

// ---------------------------------------------------------------------------
// try

jsOpTry::jsOpTry(jsOpStatement* block, jsOpStatement* finallyBlock) : finallyBlock(finallyBlock) {
    setChild(block);
    blockList = inPlaceList(block);
    if (finallyBlock)
        finallyBlock->setParent(this);
}

jsOpTry::~jsOpTry() {
    delete plainBody;
    delete finallyBlock;
    for (i32 i = 0; i < clauses.getCount(); i++) {
        Clause* clause = clauses.get(i);
        delete clause->condition;
        delete clause->body;
        delete clause;
    }
}

void jsOpTry::appendCatch(DataPoolId variable, jsOpcode* condition, jsOpStatement* body) {
    Handover<jsOpcode> holdCondition(condition);
    Handover<jsOpStatement> holdBody(body);
    auto* clause = new Clause;
    Handover<Clause> holdClause(clause);
    clause->variable = variable;
    clause->condition = condition;
    clause->body = body;
    clauses.add(clause);
    holdClause.taken();
    holdCondition.taken();
    holdBody.taken();
    if (body)
        body->setParent(this);
}

void jsOpTry::setPlainBody(jsOpStatement* body, std::vector<DataPoolId> names) {
    delete plainBody;
    plainBody = body;
    plainNames = std::move(names);
    plainList = inPlaceList(body);
    if (body)
        body->setParent(this);
}

// What a catch clause sees: a thrown value as it was thrown (also
// undefined), the message of an error 54 raised without a value, and an
// Error object of its class for any other error.
bool jsOpTry::takeException(jsRunner& runner, Variant& exception) {
    RealEngine& engine = *runner.engine;
    if (engine.peekThrownValue(exception)) {
        engine.importValue(exception, true);
        runner.clearError();
        return true;
    }
    const LxCore::Error& error = engine.getError();
    const i32 code = error.getCode();
    if (code < 0)
        return false;
    const LxCore::ErrorRecord* record = error.getRecord();
    if (code == Err::kScriptException && record && record->data) {
        exception = *record->data;
        engine.importValue(exception, true);
    } else if (code == Err::kScriptException) {
        if (record && !record->message.isEmpty())
            exception.setString(record->message);
    } else {
        engine.makeErrorObject(exception);
    }
    runner.clearError();
    return true;
}

namespace {

// What a catch scope object is right after its variable is stored: a later
// catch may take it again only if nothing changed it since (a function
// called from the body may get it as this, a closure or an eval keep it).
struct ScopeState {
    explicit ScopeState(Object* scope)
        : prototype(scope->getPrototype()), name(scope->getNameID()), length(scope->getStoredLength()),
          serial(scope->slotTable()->getSerial()) {}

    // Held by nobody else, its variable alone in a shared table (names and
    // attributes fixed), no side record (watches, host data, removed
    // slots), no elements.
    bool holds(Object* scope) const {
        const SlotTable* table = scope->slotTable();
        return scope->getRefCount() == 1 && scope->getInternalCount() == 0 && scope->isValidByte() &&
               !scope->isCleared() && !scope->getData() && !scope->elementStore() && scope->getObjectID() == 0 &&
               scope->getClassID() == Sym::kObject && scope->getPrototype() == prototype &&
               scope->getNameID() == name && scope->getStoredLength() == length && table->isShared() &&
               table->getSerial() == serial && table->size() == 1;
    }

    Object* prototype;
    DataPoolId name;
    u32 length;
    u64 serial;
};

// A catch's scope object (one reference, the caller's): the activation's
// spare when it was kept for the same variable (its cell the variable's
// only slot, which a store may take in place), else a new one.
Object* acquireCatchScope(jsRunner& runner, DataPoolId variable, SlotCell*& variableCell) {
    variableCell = nullptr;
    if (Object* spare = runner.getScope()->takeSpareScope()) {
        const SlotTable* table = spare->slotTable();
        if (spare->isValidByte() && !spare->isCleared() && table->size() == 1 && table->at(0).symbol == variable) {
            if (spare->cellAt(0)->holdsValue() && CacheFill::opens(runner))
                variableCell = spare->cellAt(0);
            return spare;
        }
        spare->dropRef();
    }
    Object* scope = nullptr;
    runner.engine->newObjectRef(scope, Sym::kObject);
    return scope;
}

// The variable's value, which a kept scope must not hold on to when it
// holds anything (an object, a text), let go as a write of undefined would:
// in its cell, else by a put. False when the scope cannot be kept.
bool letGoOfValue(jsRunner& runner, Object* scope, DataPoolId variable, const ScopeState& made) {
    SlotCell* c = scope->cellAt(0);
    if (c->holdsValue() && CacheFill::opens(runner)) {
        if (c->kind > SlotCell::kNumber)
            storeOver(*c, Variant());
        return true;
    }
    Variant left;
    if (!scope->getOwnValue(variable, left))
        return false;
    if (left.getType() <= Variant::kNumber)
        return true;
    scope->put(variable, Variant(), kPutDefine | kDontDelete);
    return made.holds(scope);
}

}  // namespace

Status jsOpTry::runClauses(jsRunner& runner, const Variant& exception, Variant& result, bool& caught) {
    caught = false;
    SlotCell* variableCell;
    Object* scope = acquireCatchScope(runner, clauses.get(0)->variable, variableCell);
    if (!scope)
        return runner.status();
    // The chain holds the one reference while the clauses run.
    Workspace* workspace = runner.getScope();
    workspace->pushWithHeld(scope);
    Status status = kStatusOK;
    bool kept = false;
    for (i32 i = 0; i < clauses.getCount(); i++) {
        const Clause* clause = clauses.get(i);
        // The catch variable cannot be deleted by the script.
        if (i == 0 && variableCell)
            storeOver(*variableCell, exception);
        else
            scope->put(clause->variable, exception, kPutDefine | kDontDelete);
        if (clause->condition) {
            Variant accepted;
            if (const Status s = clause->condition->execute(runner, accepted)) {
                if (Object* taken = workspace->popWithHeld())
                    taken->dropRef();
                return s;
            }
            if (!accepted.toBoolean()) {
                scope->removeProperty(clause->variable, false);
                continue;
            }
        }
        caught = true;
        const ScopeState made(scope);
        status = runBlock(runner, clause->body, result);
        scope = workspace->popWithHeld();
        kept = scope && made.holds(scope) && letGoOfValue(runner, scope, clause->variable, made);
        break;
    }
    if (!caught)
        scope = workspace->popWithHeld();
    if (!scope)
        return status;
    if (kept && runner.getScope() == workspace)
        workspace->keepSpareScope(scope);
    else
        scope->dropRef();
    return status;
}

bool jsOpTry::runsPlainly(jsRunner& runner) {
    if (!plainBody || !CacheFill::opens(runner) || runner.engine->debuggerWatches())
        return false;
    const ObjectSpace& space = runner.engine->getObjects();
    return space.stillHolds(namesMissed, space.objectPrototype) || plainNamesMissed(runner);
}

bool jsOpTry::plainNamesMissed(jsRunner& runner) {
    ObjectSpace& space = runner.engine->getObjects();
    const Object* inherited = space.objectPrototype;
    if (!inherited)
        return true;        // a scope without a chain has nothing but its variable
    // Asked of an object made as the catch scope is, which remembers each
    // miss on the way; while every miss is remembered, the mark stands.
    ObjectRef probe = ObjectRef::adopt(Object::make(space, Sym::kObject));
    if (probe->getPrototype() != inherited)
        return false;
    bool remembered = true;
    for (const DataPoolId name : plainNames) {
        if (!probe->takesNewValue(name, 0) || runner.errorPending())
            return false;
        remembered = remembered && space.remembersMissFrom(inherited, name);
    }
    if (remembered) {
        namesMissed = space.markChains(inherited);
        CacheFill::made(*runner.engine);
    }
    return true;
}

namespace {

// The catch held in the frame while the plain body runs, let go on every
// way out.
class HeldCatchScope {
public:
    HeldCatchScope(jsRunner& runner, DataPoolId variable, const Variant* value)
        : engine(*runner.engine), held{&runner, variable, value, nullptr, nullptr} {
        engine.holdCatch(held);
    }
    ~HeldCatchScope() { engine.releaseCatch(held); }
    HeldCatchScope(const HeldCatchScope&) = delete;
    HeldCatchScope& operator=(const HeldCatchScope&) = delete;

private:
    RealEngine& engine;
    RealEngine::HeldCatch held;
};

}  // namespace

Status jsOpTry::runPlainly(jsRunner& runner, const Variant* exception, Variant& result) {
    const HeldCatchScope held(runner, clauses.get(0)->variable, exception);
    return plainList ? plainList->runInPlace(runner, result) : plainBody->execute(runner, result);
}

Status jsOpCaughtValue::execute(jsRunner& runner, Variant& result) {
    if (const Variant* held = peek(runner)) {
        result = *held;
        return kStatusOK;
    }
    // The scope was made (or the catch is not this frame's): the name as
    // the chain resolves it.
    Reference reference;
    runner.resolveForRead(variable, reference, 0);
    if (runner.errorPending())
        return kStatusError;
    return getReferenceValue(runner, reference, result, true);
}

void jsOpCaughtValue::appendSource(String& out) const { out += DataPool::get().getSymbol(variable); }

// The finally block runs with the error and any pending break or continue
// set aside. An error it raises stays (the one set aside is dropped); if it
// ends normally, what was set aside comes back.
Status jsOpTry::runFinally(jsRunner& runner, Status status, Variant& result) {
    RealEngine& engine = *runner.engine;
    const Variant kept(result);
    const LxCore::Error keptError(engine.getError());
    const jsRunner::Aside aside = runner.setAside();
    engine.clearError();
    const Status f = finallyBlock->execute(runner, result);
    if (runner.errorPending())
        return kStatusError;
    engine.restoreError(keptError);
    if (f == kStatusError)
        return kStatusError;
    if (f == kStatusOK)
        runner.restoreAside(aside);
    if (f != kStatusReturn && status == kStatusReturn) {
        result = kept;
        return kStatusReturn;
    }
    return status != kStatusOK ? status : f;
}

Status jsOpTry::execute(jsRunner& runner, Variant& result) {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    if (!prologue(runner))
        return kStatusError;
    const TryDepthScope depth(*runner.engine);
    Status status = blockList ? blockList->runInPlace(runner, result) : runBlock(runner, child, result);
    if (status == kStatusError) {
        // A value handed by a throw in the block goes to the plain body
        // where it lies.
        if (!runner.engine->waitsHanded() || !runsPlainly(runner))
            return catchError(runner, result);
        status = runPlainly(runner, runner.engine->takeHandedInPlace(), result);
        runner.engine->letGoOfHanded();
    }
    // A fatal error (from a catch body) skips finally.
    if (finallyBlock && !(status == kStatusError && fatalPending(runner)))
        status = runFinally(runner, status, result);
    return settle(runner, status);
}

Status jsOpTry::catchError(jsRunner& runner, Variant& result) {
    Status status = kStatusError;
    Variant exception;
    bool pending = false;
    if (runner.engine->takeHandedThrow(exception) || runner.errorPending()) {
        if (runner.errorPending() && !takeException(runner, exception))
            return kStatusError;
        status = kStatusOK;
        pending = true;
        if (clauses.getCount() > 0 && runsPlainly(runner)) {
            status = runPlainly(runner, &exception, result);
            pending = false;
        } else if (clauses.getCount() > 0) {
            bool caught;
            status = runClauses(runner, exception, result, caught);
            if (status != kStatusOK && !caught)
                return status;      // a failing condition skips finally
            pending = !caught;
        }
    }
    // A fatal error (from a catch body) skips finally as well.
    if (finallyBlock && !(status == kStatusError && fatalPending(runner)))
        status = runFinally(runner, status, result);
    if (status == kStatusOK && pending)
        status = raiseException(runner, exception);
    return settle(runner, status);
}

jsOpStatement* jsOpTry::findStatement(i32 wanted) {
    if (jsOpStatement* found = jsOpStatement::findStatement(wanted))
        return found;
    for (i32 i = 0; i < clauses.getCount(); i++)
        if (jsOpStatement* body = clauses.get(i)->body)
            if (jsOpStatement* found = body->findStatement(wanted))
                return found;
    return finallyBlock ? finallyBlock->findStatement(wanted) : nullptr;
}

void jsOpTry::writeOperands(CompiledScriptWriter& writer) const {
    jsOpStatement::writeOperands(writer);
    writer.writeInteger(clauses.getCount());
    writer.writeNode(finallyBlock);
    for (i32 i = 0; i < clauses.getCount(); i++) {
        const Clause* clause = clauses.get(i);
        writer.writeSymbol(clause->variable);
        writer.writeNode(clause->condition);
        writer.writeNode(clause->body);
    }
}

// ---------------------------------------------------------------------------
// with

jsOpWith::jsOpWith(jsOpcode* object, jsOpStatement* body) : object(object) { setChild(body); }

jsOpWith::~jsOpWith() { delete object; }

Status jsOpWith::execute(jsRunner& runner, Variant& result) {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    if (!prologue(runner))
        return kStatusError;
    if (const Status s = object->execute(runner, result))
        return s;
    ObjectRef scope;
    if (!toObjectValue(runner, result, scope))
        return runner.status();
    if (!child) {
        result.clear();
        return kStatusOK;
    }
    runner.getScope()->pushWith(scope.get());
    const Status status = child->execute(runner, result);
    runner.getScope()->popWith();
    return settle(runner, status);
}

void jsOpWith::writeOperands(CompiledScriptWriter& writer) const {
    jsOpStatement::writeOperands(writer);
    writer.writeNode(object);
}

}  // namespace LxScript
