// Function objects: every callable value is a script object of class
// "Function". The base supplies the lazily made "prototype" object, the
// display text and the class of the objects the function constructs; its
// native kinds call a class-table row (DispatcherFunction) or a live object
// (LiveObjectFunction). Script functions derive from the same base.
#pragma once
#include <optional>

#include "script/engine/ClosureScopes.h"
#include "script/engine/Dispatcher.h"
#include "script/engine/Object.h"

namespace LxScript {

class ScopeInfo;

class Function : public Object {
public:
    Function(ObjectSpace& space, DataPoolId name);
    ~Function() override;

    void getIDs(Object* receiver, LxCore::SimpleArray& ids, u32 filter) override;
    void invalidateClass(DataPoolId classId) override;
    Function* asFunction() override { return this; }
    Property* findProperty(DataPoolId symbol, u32 flags) override;
    // A closure's scopes; null when it keeps none.
    virtual const ClosureScopes* getClosureScopes();
    virtual ScopeInfo* getScopeInfo();

    // The object "prototype" holds, made on demand; null when that value is
    // not an object.
    Object* getPrototypeObject();
    // Whether the "prototype" slot is made: until then a lookup of it makes it.
    bool hasPrototypeSlot() const { return prototypeSlot != nullptr; }
    // Holds the shared table the object of its last new ended with, so
    // that the tables on the way there (each holds the one before) outlive
    // the objects built through them: the next new takes them again, sized
    // as before, instead of making them anew once those objects are gone.
    void rememberShape(const Object& made) {
        if (made.slotTable() != lastShape)
            holdShape(made.slotTable());
    }
    // Makes the "prototype" slot (attributes 6) when missing and stores p.
    void setPrototypeObject(Object* p);
    LxCore::String toDisplayString(bool withKeyword);
    void setInferredName(DataPoolId name) { inferredName = name; }
    DataPoolId getInferredName() const { return inferredName; }
    DataPoolId getConstructedClass() const { return constructedClass; }
    void setConstructedClass(DataPoolId c) { constructedClass = c; }
    bool isPlaceholder() const { return placeholder != 0; }
    void setPlaceholder(bool on) { placeholder = on ? 1 : 0; }
    // Whether a "prototype" made for a function named like a natively served
    // class becomes that class's prototype: not for script functions (they
    // have code), whose prototype is always a plain object.
    virtual bool mayBeClassConstructor() const { return code == nullptr; }
    // Whether calling this with receiver as this, and no arguments, would
    // answer a primitive without running script, raising an error or
    // changing anything: such a call whose answer nobody reads may be left
    // out.
    virtual bool answersQuietly(const Object& receiver) const {
        (void)receiver;
        return false;
    }
    // A script function (jsFunction): calls from script take its fast path.
    bool isScriptCode() const { return code != nullptr; }

protected:
    Property* makePrototypeProperty();
    // Calls and constructions of an invalid function raise 45.
    bool usable();

    // Laid out without holes, the last three bytes and word free for a
    // kind's own fields: every closure made is one of these.
    void* code = nullptr;                       // script functions: their body
    DataPoolId constructedClass = Sym::kObject;
    DataPoolId inferredName = 0;
    Property* prototypeSlot = nullptr;
    const SlotTable* lastShape = nullptr;       // counted; see rememberShape
    u8 placeholder = 0;

private:
    void holdShape(const SlotTable* shape);
};

// Calls one method row of a class table.
class DispatcherFunction : public Function {
public:
    DispatcherFunction(ObjectSpace& space, Dispatcher* dispatcher, const PropEntryCopy& row,
                       DataPoolId classId);
    ~DispatcherFunction() override;

    void construct(Object* newObject, const LxCore::BasicArray& args, Variant& result) override;
    void call(Object* thisObject, const LxCore::BasicArray& args, Variant& result) override;
    LxCore::ServiceInfo* getServiceInfo() override;
    // A valid row marked kQuietAnswer whose class check lets receiver in,
    // and that converts nothing.
    bool answersQuietly(const Object& receiver) const override;
    // call for a caller that holds this function, made plain
    // (isPlainNative), with args's count values in a row at values: the
    // handler reads them there, and they are looked through for objects
    // in place. Null values: args is read as it is (call's plain way).
    void callPlain(Object* thisObject, const LxCore::BasicArray& args, const Variant* values, u32 count,
                   Variant& result);

    Dispatcher* getReachedThrough() const { return reachedThrough; }
    const PropEntryCopy& getRow() const { return row; }
    // A row that converts this to a primitive with the string hint, for any
    // class of this: called on a primitive string, it gets the text as it is
    // (PrimitiveCall.cpp), and no wrapper object is made.
    bool takesPrimitiveThis() const {
        return (row.flags & kThisToString) && !(row.flags & kInstancesOnly) && row.handler;
    }
    // An instance method that reads its this only for its value, reached
    // through the table of classId: its class check lets in the wrapper a
    // primitive of that class would be made, so it may get the primitive.
    bool takesPrimitiveOf(DataPoolId classId) const {
        return (row.flags & kThisValueOnly) && row.handler && reachedThrough->isClass(classId);
    }
    // Array's push as its own table serves it, valid: a call with one
    // argument on an array may be made as Object::pushValue, under the
    // dispatcher's lock, in place of the handler.
    bool pushesInPlace() const { return (inPlaceRow & kPushRow) && isValidByte(); }
    // The same for Array's pop, called without arguments (Object::popValue).
    bool popsInPlace() const { return (inPlaceRow & kPopRow) && isValidByte(); }
    // String's concat as its own table serves it, valid: called on a text
    // with simple values, its answer is the text followed by each value's
    // string, which a call site may append itself (jsOpCall::concatOnText).
    bool appendsTexts() const {
        return (row.flags & kConcatRow) && reachedThrough == row.owner && isValidByte();
    }
    // The row's number form when its plain call is reached through its own
    // dispatcher; none otherwise. The caller tests validity.
    const NumberForm& numberForm() const { return numbers; }
    // The caller holds this, and the count arguments in a row at args.
    void callOnPrimitive(Variant& thisValue, const Variant* args, u32 count, Variant& result);

private:
    // The arguments as the row wants them: object arguments become their
    // default values (hint 0 for kArgsToNumber, 1 for kArgsToString) in
    // converted, made only then; otherwise args as they are. Null when a
    // conversion left an error pending: the handler must not run then.
    const LxCore::BasicArray* argumentsFor(const LxCore::BasicArray& args,
                                           std::optional<LxCore::Array>& converted) {
        return (row.flags & (kArgsToNumber | kArgsToString)) ? convertedArguments(args, converted) : &args;
    }
    const LxCore::BasicArray* convertedArguments(const LxCore::BasicArray& args,
                                                 std::optional<LxCore::Array>& converted);
    void runHandler(Variant& thisValue, const LxCore::BasicArray& args, u32 mode,
                    Variant& result);
    void callChecked(Object* thisObject, const LxCore::BasicArray& args, Variant& result);
    // The plain call's handler run: values null when the caller has no row.
    void runPlain(Object* thisObject, const LxCore::BasicArray& args, const Variant* values, u32 count,
                  Variant& result);
    // A call's result as the engine keeps it; a simple value is kept as it is.
    void importResult(Variant& result) {
        if (result.getType() >= Variant::kScriptObject)
            getSpace().importValue(result, true);
    }
    void adoptReference(const Variant& reference, Variant& result);
    // The name a handler is called by, made once per name rather than per call.
    Variant& nameForCall();

    Dispatcher* reachedThrough;
    PropEntryCopy row;
    Variant callName;
    DataPoolId callNameId = 0;
    // The row flags that check or convert a call's this before its handler runs.
    static constexpr i32 kCheckedCall = i32(kInstancesOnly | kThisToNumber | kThisToString);
    // Decided once from the row: a handler, and none of kCheckedCall.
    bool plainCall;
    // kPushRow or kPopRow of a plain call's row reached through its own
    // dispatcher (no other dispatcher's call stands between); else 0.
    u32 inPlaceRow;
    NumberForm numbers;
};

// Calls a method of a live object, or makes instances of a live-object class.
class LiveObjectFunction : public Function {
public:
    static constexpr i32 kSelf = 0x1FF10000;       // the class itself
    static constexpr i32 kToString = 0x1FF1FFFF;
    static constexpr i32 kValueOf = 0x1FF1FFFE;

    LiveObjectFunction(ObjectSpace& space, DataPoolId classSymbol, DataPoolId name, i32 methodId);

    void construct(Object* newObject, const LxCore::BasicArray& args, Variant& result) override;
    void call(Object* thisObject, const LxCore::BasicArray& args, Variant& result) override;
    LxCore::ServiceInfo* getServiceInfo() override;
    i32 getMethodID() const { return methodId; }
    void setMethodID(i32 id) { methodId = id; }

private:
    i32 methodId;
};

}  // namespace LxScript
