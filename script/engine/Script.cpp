// Compiled scripts and script functions.
#include "script/engine/Script.h"

#include "core/ErrorCodes.h"
#include "script/engine/CompiledScript.h"
#include "script/engine/Property.h"
#include "script/engine/RealEngine.h"
#include "script/engine/TVContext.h"
#include "script/engine/Workspace.h"
#include "script/engine/ops/Literals.h"
#include "script/frontend/Node.h"

namespace LxScript {

using LxCore::String;
namespace Err = LxCore::Err;

namespace {

constexpr u32 kScriptLevelFlag = 0x10000;
constexpr u32 kCompiledFlag = 0x40000;
constexpr DataPoolId kEvalName = 127;        // "[eval]"
constexpr DataPoolId kToplevelName = 128;    // "[toplevel]"

DataPool& pool() { return DataPool::get(); }

// Returns the body's own name when its scope info has one. Script-level code, or a body without
// scope info, is named kEvalName while some frame is current and kToplevelName when none is. Any
// other unnamed function gets Sym::kAnonymous.
DataPoolId functionName(const RealEngine& engine, const jsOpFunction* body) {
    const ScopeInfo* info = body ? body->getScopeInfo() : nullptr;
    if (info && info->name)
        return info->name;
    if (!info || (info->flags & kScriptLevelFlag))
        return engine.getCurrentFrame() ? kEvalName : kToplevelName;
    return Sym::kAnonymous;
}

// Both activation workspaces and the global object count, and callers below cast to Workspace only
// after this test.
bool isWorkspace(const Object* object) {
    return object->getObjectID() == kWorkspaceId || object->getObjectID() == kGlobalObjectId;
}

}  // namespace

// ---------------------------------------------------------------------------
// Scripts

bool Script::isValidLine(const Script& script, i32 line) {
    // A negative line is rejected before any lookup, and a script without a root has no valid
    // lines.
    if (line < 0)
        return false;
    const jsOpFunction* root = script.getRoot();
    if (!root)
        return false;
    const LxCore::SimpleArray& lines = root->lines;
    // find gives an index, or a negative value when the line is not one of the root's statement
    // lines.
    return lines.find(LxCore::SimpleArray::Value(line)) >= 0;
}

jsScript::jsScript(jsOpFunction* root) : root(root) {
    const ScopeInfo* info = root ? root->getScopeInfo() : nullptr;
    // With no root or no scope info, the file symbol is 0, and getName never fills the name.
    fileSymbol = info ? info->file : 0;
}

jsScript::~jsScript() { delete root; }

bool jsScript::isCompiled() const {
    const ScopeInfo* info = root ? root->getScopeInfo() : nullptr;
    return info && (info->flags & kCompiledFlag);
}

const String& jsScript::getSource() const {
    const ScopeInfo* info = root ? root->getScopeInfo() : nullptr;
    return info ? info->source : String::emptyString();
}

const String& jsScript::getName() {
    // Resolved from the data pool on the first call and cached in name afterwards.
    if (name.isEmpty() && fileSymbol)
        name = pool().getSymbol(fileSymbol);
    return name;
}

void jsScript::getFileIDs(LxCore::SimpleArray& out) const {
    // Cleared first; the script's own file id comes first, then the root's ids, with no duplicates
    // removed.
    out.setCount(0);
    out.add(LxCore::SimpleArray::Value(fileSymbol));
    if (root)
        out.append(root->fileIds);
}

i32 jsScript::writeBinary(String& out) {
    CompiledScriptWriter writer(out);
    return writer.write(*this);
}

// ---------------------------------------------------------------------------
// Script functions

jsFunction::jsFunction(RealEngine& engine, Script* script, jsOpFunction* body, Object* definingScope,
                       bool globalScope)
    : Function(engine.getObjects(), functionName(engine, body)),
      global(globalScope ? 1 : 0),
      directCalls(0),
      locals(Workspace::localCountOf(body ? body->getScopeInfo() : nullptr)),
      script(script),
      info(body ? body->getScopeInfo() : nullptr),
      parameters(info ? u32(info->parameters) : 0) {
    code = body;
    // Script-level code takes no direct calls, and directCallee also needs a body to be present.
    directCalls = isScriptLevel() ? 0 : 1;
    directCallee = body && directCalls;
    if (script)
        script->addRef();
    length = parameters;
    // A global function ignores definingScope and closes over the engine's global object.
    Object* scope = globalScope ? engine.getGlobal() : definingScope;
    if (!scope) {
        // Without a scope, script-level code keeps 0 and any other function reports
        // kNoClosureScopes from nearKey().
        nearSerial = isScriptLevel() ? 0 : kNoClosureScopes;
        return;
    }
    // Marked even for script-level code, before the early return below.
    if (isWorkspace(scope))
        static_cast<Workspace*>(scope)->setArgumentsNeeded();
    // Script-level functions capture no closure; they run in the caller's scope (see
    // runScriptLevel).
    if (isScriptLevel())
        return;
    takeScopesOf(scope);
    for (i32 i = 0; i < closure.getCount(); i++) {
        Object* object = closure.get(i);
        // Each closure scope holds one counted and one internal reference; clear drops both for
        // each.
        object->addRef();
        object->addInternalRef();
    }
    // nearSerial is the nearest scope's layout serial only when that scope is a workspace with
    // scope info. It is kNoClosureScopes when the closure is empty, and otherwise it stays 0.
    Object* first = closure.nearest();
    // One with a layout: while it stays valid it keeps that layout.
    if (first && first->getObjectID() == kWorkspaceId && static_cast<Workspace*>(first)->getScopeInfo())
        nearSerial = static_cast<Workspace*>(first)->getScopeInfo()->serial;
    else if (!first)
        nearSerial = kNoClosureScopes;
}

jsFunction::~jsFunction() { clear(); }

// An activation outside with and catch: itself, then its function's
// scopes, without a list made on the way.
void jsFunction::takeScopesOf(Object* scope) {
    if (isWorkspace(scope)) {
        auto* activation = static_cast<Workspace*>(scope);
        Object* callee = activation->getCallee();
        Function* made = callee ? callee->asFunction() : nullptr;
        // Reusing the callee's closure needs no with chain, a non-global activation and a callee
        // that is script code. In that case the closure is this activation followed by the
        // callee's own closure scopes.
        if (!activation->getWithChain() && !activation->isGlobal() && made && made->isScriptCode()) {
            closure.assign(activation, static_cast<jsFunction*>(made)->closure);
            return;
        }
    }
    LxCore::SimpleArray scopes;
    // In any other case the scope lists its whole chain itself.
    scope->getScopeObjects(scopes);
    closure.assign(scopes);
}

RealEngine& jsFunction::getRealEngine() const { return static_cast<RealEngine&>(getSpace().getEngine()); }

ScopeInfo* jsFunction::getScopeInfo() { return info; }

bool jsFunction::isScriptLevel() const { return !info || (info->flags & kScriptLevelFlag); }

const ClosureScopes* jsFunction::getClosureScopes() { return closure.getCount() ? &closure : nullptr; }

void jsFunction::getIDs(Object* receiver, LxCore::SimpleArray& ids, u32 filter) {
    Function::getIDs(receiver, ids, filter);
    // prototype is offered only to listings of read-only or writable names that do not exclude
    // built-ins.
    if (!(filter & (kListReadOnly | kListWritable)) || (filter & kListNoBuiltIn))
        return;
    // When the first listed id is 0, nothing is added.
    if (ids.getCount() > 0 && ids.get(0) == 0)
        return;
    // Added only once, even if the base already listed it.
    if (ids.find(LxCore::SimpleArray::Value(Sym::kPrototype)) < 0)
        ids.add(LxCore::SimpleArray::Value(Sym::kPrototype));
}

// The closure scopes are let go inside one release batch: a long chain of
// closures and workspaces releases from the queue, not by recursion.
void jsFunction::clear() {
    // letGo makes clear run once, so the destructor's call after an explicit clear does nothing.
    if (letGo)
        return;
    letGo = 1;
    ReleaseBatch batch(getSpace());
    Function::clear();
    // Zeroed before the scopes are released, so nearKey() no longer reports a layout serial.
    nearSerial = 0;
    for (i32 i = 0; i < closure.getCount(); i++) {
        Object* object = closure.get(i);
        object->dropInternalRef();
        object->dropRef();
    }
    closure.clear();
    if (Script* s = script) {
        // The field is emptied before the release, so it never points at a released script.
        script = nullptr;
        s->release();
    }
}

void jsFunction::markReferences() {
    Function::markReferences();
    // The closure scopes are kept alive through the function during marking.
    for (i32 i = 0; i < closure.getCount(); i++)
        closure.get(i)->mark();
}

// One activation: the frame and the slots made by the runner; the
// workspace only when something asks for it.
void jsFunction::runActivation(Object* thisObject, const LxCore::BasicArray& args, Variant& result) {
    // Script-level code ignores args and runs in a borrowed scope.
    if (isScriptLevel()) {
        runScriptLevel(thisObject, result);
        return;
    }
    jsRunner::runCall(*this, args, thisObject, result);
}

// Script-level code called as a function runs in the scope of the frame
// that called it (the debugger's frame when stopped), else the global one.
void jsFunction::runScriptLevel(Object* thisObject, Variant& result) {
    RealEngine& engine = getRealEngine();
    StackLimitScope limit(TVContext::get(), jsRunner::kDirectCallStack);
    // The function, this and the chosen scope are each held for the whole run.
    ObjectRef self(this);
    ObjectRef heldThis(thisObject);
    Workspace* scope = nullptr;
    // The scope is chosen in order: the debugger's frame scope when stopped, then the current
    // frame's scope (unless the function is global), else the engine's global object.
    if (engine.isStoppedInDebugger())
        scope = engine.getFrameScope();
    if (!scope && !global && engine.getCurrentFrame()) {
        engine.showHeldCatches(engine.getCurrentFrame());
        scope = engine.getCurrentFrame()->getScope();
    }
    if (!scope)
        scope = engine.getGlobal();
    ObjectRef heldScope(scope);
    jsRunner::runScriptLevel(*this, *scope, thisObject, result);
}

void jsFunction::call(Object* thisObject, const LxCore::BasicArray& args, Variant& result) {
    runActivation(thisObject, args, result);
}

void jsFunction::construct(Object* newObject, const LxCore::BasicArray& args, Variant& result) {
    // Constructing script-level code fails with kNoConstructor under the class name, and result is
    // left untouched.
    if (isScriptLevel()) {
        String name;
        getClassName(name);
        getRealEngine().setError(Err::kNoConstructor, name, -1, false);
        return;
    }
    // The new object gets its class and prototype before the body runs with it as this.
    newObject->setClassID(Sym::kObject);
    newObject->setPrototype(getRealEngine().getPrototypeOf(this));
    runActivation(newObject, args, result);
}

i32 jsFunction::declareFunctions(Object* scope) {
    jsOpFunction* body = getBody();
    // Returns 0 without work when there is no body or the scope is not a workspace.
    if (!scope || !isWorkspace(scope) || !body)
        return 0;
    const bool isGlobalScope = scope->getObjectID() == kGlobalObjectId;
    // The last argument is true for an activation scope and false for the global object.
    const i32 code = body->declareFunctions(script, scope, !isGlobalScope);
    if (code)
        getRealEngine().setError(code);
    return code;
}

}  // namespace LxScript
