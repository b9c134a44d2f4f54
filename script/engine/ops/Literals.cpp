// Array, object and regular-expression literals, function bodies and
// function expressions.
#include "script/engine/ops/Literals.h"

#include "core/ErrorCodes.h"
#include "script/engine/Arguments.h"
#include "script/engine/CompiledScript.h"
#include "script/engine/Property.h"
#include "script/engine/RealEngine.h"
#include "script/engine/RunnerFrame.h"
#include "script/engine/Script.h"
#include "script/engine/SlotStack.h"
#include "script/engine/Workspace.h"
#include "script/engine/ops/Statements.h"
#include "script/frontend/Node.h"

namespace LxScript {

using LxCore::String;
namespace Err = LxCore::Err;

namespace {

DataPool& pool() { return DataPool::get(); }


}  // namespace

namespace {

// Elements from..count - 1 of a new array, each made without a lookup.
void defineElements(RealEngine& engine, Object& array, const LxCore::BasicArray& values, u32 from) {
    const u32 count = values.length();
    for (u32 i = from; i < count; i++) {
        if (!engine.pollWork())
            return;
        const Variant* v = values.get(i);
        if (v && v->getType() >= Variant::kScriptObject) {
            Variant resolved(*v);
            engine.importValue(resolved, true);
            array.defineValue(DataPool::get().add(i), resolved);
        } else {
            array.defineValue(DataPool::get().add(i), v ? *v : Variant());
        }
    }
}

}  // namespace

void fillArrayElements(RealEngine& engine, Object& array, const LxCore::BasicArray& values) {
    const u32 count = values.length();
    // The array is new: its slots are made without a lookup, in their cells
    // where they may be, so that index sites read them in place.
    array.setLength(count);
    array.reserveElements(count);
    defineElements(engine, array, values, 0);
}

// A literal's values lie in one block: most go into their cells at once.
void fillArrayLiteral(Object& array, const SlotArray& values) {
    RealEngine& engine = static_cast<RealEngine&>(*array.getEngine());
    const u32 count = values.length();
    array.setLength(count);
    const u32 made = count ? array.fillNewElements(values.data(), count) : 0;
    if (made)
        engine.pollWork(made);
    if (made == count)
        return;
    array.reserveElements(count);
    defineElements(engine, array, values, made);
}

// ---------------------------------------------------------------------------
// Array literals

jsOpArray::jsOpArray(jsOpList* elements) : elements(elements) {
    if (!elements || elements->length() == 0)
        return;
    // From the tree's arena, as a call's argument operands; a shortage
    // leaves nothing behind.
    try {
        elementOperands = static_cast<Operand*>(jsOpcode::operator new(sizeof(Operand) * u32(elements->length())));
    } catch (...) {
        delete elements;
        throw;
    }
    elementCount = u32(elements->length());
    for (u32 i = 0; i < elementCount; i++)
        ::new (&elementOperands[i]) Operand(Operand::of(elements->get(i32(i))));
}

jsOpArray::~jsOpArray() {
    delete elements;
    jsOpcode::operator delete(elementOperands);
}

// An elision stays undefined.
Status jsOpArray::evaluate(jsRunner& runner, Variant* values) const {
    return readOperands(runner, elementOperands, elementCount, values);
}

// As the engine's newPlainObject makes an Array, its prototype read where
// the last one was found: made before the array, as the general read of a
// made slot leaves it.
void jsOpArray::make(jsRunner& runner, Variant& result) {
    RealEngine& engine = *runner.engine;
    Object* global = engine.getGlobalObject();
    if (Object* prototype = global ? arrayPrototype.find(*global) : nullptr) {
        const ObjectRef made = ObjectRef::adopt(Object::makeArray(engine.getObjects(), *prototype));
        result.setObject(made.get());
        return;
    }
    engine.newPlainObject(result, Sym::kArray);
    if (global)
        arrayPrototype.remember(engine, *global);
}

Status jsOpArray::execute(jsRunner& runner, Variant& result) {
    // [] has no values to hold, and a new array has no length to set.
    if (elementCount == 0) {
        make(runner, result);
        return runner.status();
    }
    // The values are held from the slot stack, as a call's arguments: no
    // heap block, and the collector sees them held.
    const SlotArray values(runner.engine->getSlotStack(), elementCount);
    if (const Status s = evaluate(runner, values.data())) {
        result.clear();
        return s;
    }
    make(runner, result);
    if (Object* array = objectOf(result))
        fillArrayLiteral(*array, values);
    return runner.status();
}

void jsOpArray::appendSource(String& out) const {
    out += '[';
    for (i32 i = 0; elements && i < elements->length(); i++) {
        if (i > 0)
            out += ',';
        if (const jsOpcode* element = elements->get(i))
            element->appendSource(out);
    }
    out += ']';
}

void jsOpArray::writeOperands(CompiledScriptWriter& writer) const { writer.writeNode(elements); }

// ---------------------------------------------------------------------------
// Object literals

jsOpObject::jsOpObject(DataPoolId classSymbol) : classSymbol(classSymbol) {}

jsOpObject::~jsOpObject() { deleteEntries(values); }

void jsOpObject::append(DataPoolId name, jsOpcode* value) {
    Handover<jsOpcode> hold(value);
    names.add(LxCore::SimpleArray::Value(name));
    try {
        values.add(value);
    } catch (...) {
        names.removeAt(names.getCount() - 1);
        throw;
    }
    hold.taken();
}

// A plain literal is a plain object; another class is made by the engine's
// factory when the engine has a class table for it.
Status jsOpObject::create(jsRunner& runner, Variant& result) {
    RealEngine& engine = *runner.engine;
    if (classSymbol == Sym::kObject) {
        engine.newPlainObject(result, classSymbol);
    } else if (engine.getDispatcherByID(classSymbol)) {
        engine.newObject(result, classSymbol, nullptr, nullptr);
    } else {
        result.clear();
        const String name = pool().getSymbol(classSymbol);
        runner.setError(Err::kNotAnObject, &name);
    }
    return runner.status();
}

Status jsOpObject::execute(jsRunner& runner, Variant& result) {
    if (const Status s = create(runner, result))
        return s;
    Object* object = objectOf(result);
    if (!object)
        return runner.status();
    // A plain literal's slots stay in their cells: the fresh object has no
    // slot but those the literal made.
    const bool plain = classSymbol == Sym::kObject;
    Variant value;
    for (i32 i = 0; i < values.getCount(); i++) {
        if (jsOpcode* expression = values.get(i)) {
            if (const Status s = expression->execute(runner, value))
                return s;
        } else {
            value.clear();
        }
        // A repeated name replaces the earlier value.
        const DataPoolId name = DataPoolId(names.get(i));
        if (plain && !object->hasOwnValue(name))
            object->defineValue(name, value);
        else if (Property* own = object->findOwnProperty(name, kFindOwn))
            own->put(object, value);
        else
            object->createProperty(name, value, 0);
    }
    return runner.status();
}

void jsOpObject::appendSource(String& out) const {
    out += '{';
    for (i32 i = 0; i < values.getCount(); i++) {
        if (i > 0)
            out += ',';
        out += pool().getSymbol(DataPoolId(names.get(i)));
        out += ':';
        if (const jsOpcode* value = values.get(i))
            value->appendSource(out);
    }
    out += '}';
}

void jsOpObject::writeOperands(CompiledScriptWriter& writer) const {
    writer.writeSymbol(classSymbol);
    writer.writeInteger(values.getCount());
    for (i32 i = 0; i < values.getCount(); i++) {
        writer.writeSymbol(DataPoolId(names.get(i)));
        writer.writeNode(values.get(i));
    }
}

// ---------------------------------------------------------------------------
// Regular-expression literals

jsOpRegExp::jsOpRegExp(const String& pattern, const String& flags) : pattern(pattern), flags(flags) {}

Status jsOpRegExp::execute(jsRunner& runner, Variant& result) {
    TVVariantArray args(flags.isEmpty() ? 1 : 2);
    args.at(0).setString(pattern);
    if (!flags.isEmpty())
        args.at(1).setString(flags);
    runner.engine->newObject(result, Sym::kRegExp, &args, nullptr);
    return runner.status();
}

void jsOpRegExp::appendSource(String& out) const {
    out += '/';
    out += pattern;
    out += '/';
    out += flags;
}

void jsOpRegExp::writeOperands(CompiledScriptWriter& writer) const {
    writer.writeString(pattern);
    writer.writeString(flags);
}

// ---------------------------------------------------------------------------
// Function bodies

jsOpFunction::jsOpFunction(ScopeInfo* info, i32 closingLine)
    : info(info), directives(info ? info->flags & RunFlagsScope::kDirectiveFlags : 0), closingLine(closingLine) {
    if (info)
        info->incRef();
}

jsOpFunction::~jsOpFunction() {
    if (info)
        info->decRef();
    if (arena) {
        // The tree goes before the arena that holds it.
        delete takeChild();
        delete arena;
    }
}

void jsOpFunction::addDirectiveFlags(u32 flags) {
    if (!info)
        return;
    info->flags |= flags & RunFlagsScope::kDirectiveFlags;
    directives = info->flags & RunFlagsScope::kDirectiveFlags;
}

bool jsOpFunction::isTopLevel() const { return !info || (info->flags & ScopeInfo::kScriptScope); }

void jsOpFunction::declareTopLevelNames(jsRunner& runner) const {
    if (!info || info->symbols.getCount() == 0)
        return;
    // Parameters, then variables, each in their declared order.
    const i32 parameters = info->parameters;
    LxCore::SimpleArray ordered;
    ordered.setCount(parameters + info->variables);
    LxCore::SimpleArray keys;
    info->symbols.getKeys(keys);
    for (i32 i = 0; i < keys.getCount(); i++) {
        const DataPoolId name = DataPoolId(keys.get(i));
        const i32 slot = info->lookup(name);
        const i32 index = slot & ~ScopeInfo::kSlotTagMask;
        if ((slot & ScopeInfo::kSlotTagMask) == ScopeInfo::kParameterSlot)
            ordered.set(index, LxCore::SimpleArray::Value(name));
        else if ((slot & ScopeInfo::kSlotTagMask) == ScopeInfo::kVariableSlot)
            ordered.set(parameters + index, LxCore::SimpleArray::Value(name));
    }
    Workspace* scope = runner.getScope();
    const u32 attributes = scope->isGlobal() ? u32(kDontDelete) : 0;
    for (i32 i = 0; i < ordered.getCount(); i++) {
        const DataPoolId name = DataPoolId(ordered.get(i));
        if (name && !scope->findOwnProperty(name, kFindOwn))
            scope->createProperty(name, attributes);
    }
}

void jsOpFunction::setBody(jsOpStatement* statements) {
    jsOpStatement::setChild(statements);
    entry = child;
    entryList = nullptr;
    // The list's own step adds nothing to a lone return: no hoisted
    // functions to declare, no boundary after a statement that always
    // leaves, and whatever runs a body has checked the stack. A plain list
    // (runsAsPass) runs its statements in place. The general paths keep the
    // list's step.
    const auto* list = GeneralBuild::on() ? nullptr : dynamic_cast<const jsOpStatements*>(child);
    if (!list)
        return;
    jsOpReturn* sole = list->getStatementCount() == 1 && list->getHoistedCount() == 0 && list->getLabelCount() == 0
                           ? dynamic_cast<jsOpReturn*>(list->getStatement(0))
                           : nullptr;
    if (sole)
        entry = sole;
    else if (list->runsAsPass())
        entryList = list;
}

Status jsOpFunction::execute(jsRunner& runner, Variant& result) { return runIn(runner, result, isTopLevel()); }

jsOpStatement* jsOpFunction::findStatement(i32 wanted) {
    if (wanted >= 0 && wanted == closingLine)
        return this;
    return jsOpStatement::findStatement(wanted);
}

void jsOpFunction::writeOperands(CompiledScriptWriter& writer) const {
    jsOpStatement::writeOperands(writer);
    LxCore::SimpleArray keys;
    if (info)
        info->symbols.getKeys(keys);
    writer.writeInteger(keys.getCount());
    for (i32 i = 0; i < keys.getCount(); i++) {
        const DataPoolId name = DataPoolId(keys.get(i));
        writer.writeSymbol(name);
        writer.writeInteger(info->lookup(name));
    }
    writer.writeInteger(info ? info->parameters : 0);
    writer.writeInteger(info ? info->variables : 0);
    writer.writeInteger(info ? info->constants : 0);
    writer.writeSymbol(info ? info->name : 0);
    writer.writeScopeFlags(info ? info->flags : 0);
    writer.writeInteger(closingLine);
}

// ---------------------------------------------------------------------------
// Function expressions

jsOpFunctionDecl::jsOpFunctionDecl(jsOpFunction* body)
    : body(body), name(body && body->getScopeInfo() ? body->getScopeInfo()->name : 0) {}

jsOpFunctionDecl::~jsOpFunctionDecl() { delete body; }

Status jsOpFunctionDecl::execute(jsRunner& runner, Variant& result) {
    const ObjectRef made = ObjectRef::adopt(
        new jsFunction(*runner.engine, runner.function->getScript(), body, runner.getScope(), false));
    result.setObject(made.get());
    return runner.status();
}

void jsOpFunctionDecl::appendSource(String& out) const {
    out += "function";
    if (name) {
        out += ' ';
        out += pool().getSymbol(name);
    }
    out += "(){}";
}

jsOpStatement* jsOpFunctionDecl::findStatement(i32 wanted) {
    if (wanted >= 0 && wanted == line)
        return this;
    return body ? body->findStatement(wanted) : nullptr;
}

void jsOpFunctionDecl::writeOperands(CompiledScriptWriter& writer) const {
    jsOpStatement::writeOperands(writer);
    writer.writeNode(body);
}

}  // namespace LxScript
