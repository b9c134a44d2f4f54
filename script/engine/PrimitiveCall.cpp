// Calls of built-in String methods on a primitive string without a wrapper.
#include "script/engine/PrimitiveCall.h"

#include <optional>
#include <typeinfo>

#include "script/engine/Arguments.h"
#include "script/engine/Function.h"
#include "script/engine/RealEngine.h"

namespace LxScript {

namespace {

// Values in a row held elsewhere, seen as a call's argument array.
class ValueRun final : public LxCore::BasicArray {
public:
    ValueRun(const Variant* values, u32 count) : values(values), count(count) {}
    u32 length() const override { return count; }
    bool has(u32 i) const override { return i < count; }
    const Variant* get(u32 i) const override { return i < count ? &values[i] : nullptr; }

private:
    const Variant* values;
    u32 count;
};

// The native method the class prototype holds under symbol, found as a
// wrapper's lookup finds it (own slot first, then the prototype's own
// table), or null for anything else: a script value, a value row, a method
// served higher up. Nothing runs on the way: only plain slots and method
// rows are read.
DispatcherFunction* nativeMethodOf(Object& proto, DataPoolId symbol) {
    Property* p = proto.findOwnProperty(symbol, kFindCallable);
    if (!p) {
        const PropEntryCopy* entry = proto.findOwnNativeEntry(symbol);
        if (!entry || !entry->isMethod())
            return nullptr;
        p = proto.findProperty(symbol, kFindCallable);
        if (!p)
            return nullptr;
    }
    return nativeMethodIn(*p, proto, false);
}

// The prototype a wrapper of class cls made now gets: that of the global
// function of the class's name.
Object* wrapperPrototype(RealEngine& engine, DataPoolId cls) {
    Object* global = engine.getGlobalObject();
    if (!global)
        return nullptr;
    Property* slot = global->findOwnProperty(cls, 0);
    Object* function = slot ? classFunctionIn(*slot) : nullptr;
    return function ? engine.getPrototypeOf(function) : nullptr;
}

}  // namespace

DispatcherFunction* builtInTextMethod(RealEngine& engine, DataPoolId symbol) {
    // Indexes are answered by the table's catch-all row, through a probe.
    if (DataPool::isIntegerId(symbol))
        return nullptr;
    Object* proto = wrapperPrototype(engine, Sym::kString);
    if (!proto || !isTextPrototype(*proto))
        return nullptr;
    DispatcherFunction* method = nativeMethodOf(*proto, symbol);
    if (!method)
        return nullptr;
    return textMethodOf(method, nativeMethodOf(*proto, Sym::kToString));
}

DispatcherFunction* builtInNumberMethod(RealEngine& engine, DataPoolId symbol) {
    if (DataPool::isIntegerId(symbol))
        return nullptr;
    Object* proto = wrapperPrototype(engine, Sym::kNumber);
    if (!proto || proto->getClassID() != Sym::kNumber || !proto->isValid())
        return nullptr;
    DispatcherFunction* method = nativeMethodOf(*proto, symbol);
    return method && method->takesPrimitiveOf(Sym::kNumber) ? method : nullptr;
}

void DispatcherFunction::callOnPrimitive(Variant& thisValue, const Variant* args, u32 count, Variant& result) {
    result.clear();
    if (!isValidByte() && !usable())
        return;
    DispatcherLock lock(reachedThrough);
    const ValueRun given(args, count);
    // Only objects are converted: without one the values go as they are,
    // found here in the run itself rather than through the array's virtual
    // reads (argumentsFor would ask again, and only then).
    bool objects = false;
    for (u32 i = 0; i < count; i++)
        objects |= args[i].getType() == Variant::kScriptObject;
    std::optional<LxCore::Array> converted;
    const LxCore::BasicArray* use = objects ? argumentsFor(given, converted) : &given;
    if (!use)
        return;
    runHandler(thisValue, *use, Arguments::kCall, result);
    importResult(result);
}

}  // namespace LxScript
