// Arrays built element by element.
#include "script/library/ArrayBuilder.h"

#include "script/engine/RealEngine.h"
#include "script/engine/Symbols.h"

namespace LxScript {

// Makes the Array on first need and holds it in made, so that add and answer share one object; add
// checks pollWork, then defines each value at the next index id (0, 1, 2, …), and answer gives out
// the array only when no error is pending.
Object* ArrayBuilder::array() {
    if (!target) {
        engine.newPlainObject(made, Sym::kArray);
        target = objectOf(made);
    }
    return target;
}

bool ArrayBuilder::add(const Variant& value) {
    if (!engine.pollWork() || !array())
        return false;
    const DataPoolId index = DataPool::get().add(next++);
    // Object values are imported through a copy, so the caller's variant is left as given.
    if (value.getType() >= Variant::kScriptObject) {
        Variant resolved(value);
        engine.importValue(resolved, true);
        target->defineValue(index, resolved);
    } else {
        target->defineValue(index, value);
    }
    return true;
}

bool ArrayBuilder::addText(const LxCore::String& piece) {
    text.setString(piece);
    return add(text);
}

void ArrayBuilder::answer(Variant& result) {
    if (array() && engine.getPendingCode() == 0)
        result = made;
}

}  // namespace LxScript
