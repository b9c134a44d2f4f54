// Calls and construction: f(args), o.m(args), o[k](args) and new. The callee
// and its holder come from the callee's reference when it is one; the
// arguments are evaluated into one block of the engine's slot stack.
#pragma once
#include "script/engine/access/Instance.h"
#include "script/engine/access/TextMethod.h"
#include "script/engine/ops/Operators.h"

namespace LxScript {

class DispatcherFunction;
class jsFunction;
class jsOpIndex;
class jsOpLocalVariable;
class jsOpName;
class jsOpProperty;

class jsOpCall : public jsOpcode {
public:
    // Owns callee and arguments (null: none); construct for "new".
    jsOpCall(jsOpcode* callee, jsOpList* arguments, bool construct);
    ~jsOpCall() override;

    // The callee first, the call's value at the end.
    Status execute(jsRunner& runner, Variant& result) override;
    // The same for x = x.concat(...) (concatReceiver): where target's
    // place holds the receiver's text, a built-in concat of simple values
    // grows that text in place (appendInPlace).
    Status executeAppending(jsRunner& runner, Variant& result, AppendTarget& target);
    // The receiver of a site text.concat(...) that executeAppending may
    // append for, decided when made (not new, not under GeneralBuild); null
    // for any other site.
    const jsOpcode* concatReceiver() const;
    // "f()": arguments are not shown.
    void appendSource(LxCore::String& out) const override;
    void writeOperands(CompiledScriptWriter& writer) const override;
    char letter() const override { return 'E'; }

    jsOpcode* getCallee() const { return callee; }
    jsOpList* getArguments() const { return arguments; }
    bool isConstruct() const { return construct; }

private:
    // Step 1: the callee into found when a slot holds it as an object, else
    // its value into result; its holder into holder.
    Status findCallee(jsRunner& runner, Variant& result, ObjectRef& holder, Object*& found);
    inline Status callFound(jsRunner& runner, Variant& result);
    inline Status invoke(jsRunner& runner, Object* function, Object* holder, Variant& result);
    Status callScript(jsRunner& runner, jsFunction& function, Object* thisObject, Variant& result);
    // callScript for a call that begins while frames are watched.
    Status callScriptWatched(jsRunner& runner, jsFunction& function, Object* thisObject, Variant& result);
    Status constructScript(jsRunner& runner, jsFunction& function, Variant& result);
    // Any other callee: its own call or the engine's construction.
    Status invokeOther(jsRunner& runner, Object& function, Object* thisObject, Variant& result);
    // A call of Array's own push with one argument: its value appended in
    // place when this is an array that takes it; otherwise the native call
    // with the value read.
    Status pushOrCall(jsRunner& runner, DispatcherFunction& push, Object& thisObject, Variant& result);
    // A call of a native that takes numbers: the form's
    // answer when every argument is a number, else the plain call.
    Status callNumbers(jsRunner& runner, DispatcherFunction& native, Object* thisObject, Variant& result);
    // The plain call after callNumbers read `read` numbers and then last
    // (null: nothing more), the rest of the arguments run now.
    Status callPlainFrom(jsRunner& runner, DispatcherFunction& native, Object* thisObject,
                         const LxCore::f64* numbers, u32 read, const Variant* last, Variant& result);
    Status notCallable(jsRunner& runner, Variant& result);
    // text.name(...) with a built-in String method, or number.name(...) with
    // a Number method that takes the number: false, nothing run, otherwise.
    bool callOnPrimitive(jsRunner& runner, const Variant* receiver, Variant& result, Status& status);
    // A member site whose receiver part runs (o.f().name(...)): the part
    // run once, then callOnPrimitive for a text or number, else the callee
    // found through the value and called.
    Status callOnReceiver(jsRunner& runner, Variant& result);
    // findCallee's steps once the reference stands.
    void takeCallee(jsRunner& runner, Reference& reference, Variant& result, ObjectRef& holder, Object*& found);
    // The same for executeAppending, the receiver's text (that of target's
    // place) in result.
    bool concatOnText(jsRunner& runner, Variant& result, Status& status, AppendTarget& target);
    // The built-in String method text.name(...) reaches, or the Number
    // method number.name(...) does, its place remembered; null for none.
    DispatcherFunction* primitiveMethodOf(RealEngine& engine, bool onNumber);
    // Its steps past the kept answer: the places, then the lookup.
    DispatcherFunction* lookUpPrimitiveMethod(RealEngine& engine, bool onNumber);
    // The arguments in order into values (argumentCount of them, a block
    // just taken from the slot stack); the first status that is not OK ends it.
    inline Status evaluateArguments(jsRunner& runner, Variant* values) const;

    // Read by execute at every call: kept beside the table pointer, so that
    // a call touches one line of the site where it can.
    enum class CalleeWay : u8 { kFound, kName, kElement, kMember };
    // Which peek execute asks first, decided when made; a member site whose
    // last call went to a text's method skips its peek (kFound) until a call
    // there finds no text.
    CalleeWay way = CalleeWay::kFound;
    bool construct;
    bool ownName = false;               // callee as a plain name
    bool onText = false;                // textBase is read in place
    bool runsReceiver = false;          // a member site whose receiver is not read in place
    bool nativesInPlace = false;        // not new, not under GeneralBuild: natives' in-place ways are asked
    u32 argumentCount = 0;
    jsOpProperty* member = nullptr;     // callee as o.name, or null
    jsOpName* name = nullptr;           // callee as a free name, or null
    jsOpIndex* element = nullptr;       // callee as an index, or null
    Operand* argumentOperands = nullptr;    // one per argument: read in place, or its operation run
    jsOpcode* callee;
    jsOpVariable* calleeReference;      // callee seen as a reference, or null
    Operand local;                      // callee as a local read in its slot
    jsOpList* arguments;
    Operand textBase;                   // text.name(...): the local or constant text
    TextMethodSite textMethod;          // where its built-in method was found last
    PrototypePlace constructedPrototype; // new F: where F's "prototype" was found last
};

}  // namespace LxScript
