// Compiled scripts and script functions. The compiler hands out a jsScript:
// the root of an operation tree with its name. Running it, and every
// function the script defines, goes through jsFunction: made over a body
// operation, it captures its closure scopes when it is created and runs a
// frame (and, for functions, a workspace) for every call.
#pragma once
#include "core/Refcountable.h"
#include "core/SimpleArray.h"
#include "core/String.h"
#include "script/engine/Function.h"
#include "script/engine/Workspace.h"

namespace LxScript {

class jsOpFunction;
class RealEngine;
class ScopeInfo;

class Script : public LxCore::Refcountable {
public:
    Script() = default;
    ~Script() override = default;
    virtual bool isCompiled() const = 0;                        // read from compiled text
    virtual const LxCore::String& getSource() const = 0;
    virtual const LxCore::String& getName() = 0;
    virtual DataPoolId getFileID() const = 0;
    virtual void getFileIDs(LxCore::SimpleArray& out) const = 0;
    // The compiled-script text; 0 or an error number.
    virtual i32 writeBinary(LxCore::String& out) = 0;

    // Whether a statement starts at line (0-based).
    static bool isValidLine(const Script& script, i32 line);
    virtual jsOpFunction* getRoot() const = 0;
};

class jsScript : public Script {
public:
    explicit jsScript(jsOpFunction* root);     // owns root
    ~jsScript() override;

    bool isCompiled() const override;
    const LxCore::String& getSource() const override;
    const LxCore::String& getName() override;
    DataPoolId getFileID() const override { return fileSymbol; }
    void getFileIDs(LxCore::SimpleArray& out) const override;
    i32 writeBinary(LxCore::String& out) override;
    jsOpFunction* getRoot() const override { return root; }

private:
    jsOpFunction* root;
    LxCore::String name;
    DataPoolId fileSymbol;
};

class jsFunction : public Function {
public:
    // Over body, a function of script (one reference held). The defining
    // scope gives the closure scopes (the global object when global).
    jsFunction(RealEngine& engine, Script* script, jsOpFunction* body, Object* definingScope,
               bool global);
    ~jsFunction() override;

    void getIDs(Object* receiver, LxCore::SimpleArray& ids, u32 filter) override;
    void clear() override;
    void markReferences() override;
    void construct(Object* newObject, const LxCore::BasicArray& args, Variant& result) override;
    void call(Object* thisObject, const LxCore::BasicArray& args, Variant& result) override;
    i32 declareFunctions(Object* scope) override;
    Script* getScript() override { return script; }
    const ClosureScopes* getClosureScopes() override;
    // The same scopes without a virtual call, empty when there are none.
    const ClosureScopes& closureScopes() const { return closure; }
    // What a name site compares in one step with what it remembered: the
    // layout serial of the first closure scope when that is an activation
    // with a layout; kNoClosureScopes for a function that is not script
    // level and has none (its runner is then not script level either, so
    // past its frame only the global object is left); 0 otherwise. Only
    // letting the scopes go (clear, which marks them invalid first) takes
    // it.
    static constexpr u64 kNoClosureScopes = ~u64(1);   // serials count from 1, never so far
    u64 nearKey() const { return nearSerial; }
    // That activation, for a caller that found nearKey() a layout serial
    // (so the closure has it, and the bound's test folds).
    Workspace& nearActivation() const {
        if (closure.getCount() <= 0)
            __builtin_unreachable();
        return *static_cast<Workspace*>(closure.nearest());
    }
    ScopeInfo* getScopeInfo() override;
    // A script function's prototype is always a plain object.
    bool mayBeClassConstructor() const override { return false; }

    jsOpFunction* getBody() const { return static_cast<jsOpFunction*>(code); }
    // The layout of a call's block (Workspace::localCountOf, slotCountOf),
    // read from the code record once.
    u32 localCount() const { return locals; }
    u32 slotCountFor(u32 argumentCount) const { return Workspace::slotCountOf(locals, parameters, argumentCount); }
    // A call from script builds the callee's frame itself: not for
    // script-level code, which runs in its caller's scope. Decided when the
    // function is made.
    bool takesDirectCalls() const { return directCalls != 0; }
    bool isScriptLevel() const;
    bool isGlobal() const { return global != 0; }
    RealEngine& getRealEngine() const;

private:
    void takeScopesOf(Object* scope);
    void runActivation(Object* thisObject, const LxCore::BasicArray& args, Variant& result);
    // Out of line: a call's frame holds only the runner it needs.
    [[gnu::noinline]] void runScriptLevel(Object* thisObject, Variant& result);

    // In this order the fields take no more room than they need (the
    // bytes and locals in the base's last word, parameters after the
    // scopes' count); the body is the base's code.
    u8 global;
    u8 directCalls;
    u8 letGo = 0;                   // clear ran: the closure scopes and the script are let go
    u32 locals;
    Script* script;
    ScopeInfo* info;                // the body's; the body holds it
    // No unique address: parameters takes the padding after its count.
    [[no_unique_address]] ClosureScopes closure;    // each counted and locked
    u32 parameters;
    u64 nearSerial = 0;             // nearKey()
};

// Every closure made is one: it stays within 168 bytes.
static_assert(sizeof(jsFunction) <= 168);

}  // namespace LxScript
