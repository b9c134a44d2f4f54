/*
 * Decides once, when an element site is made, whether its cells may be read in place, and which
 * one framed way does it. A local receiver sets a single span, the highest frame slot read, under
 * the way its key's form names; framedWay later picks that way back out for chooseWays.
 */
#include "script/engine/access/ElementSite.h"

#include <algorithm>

#include "script/engine/access/CacheFill.h"

namespace LxScript {

ElementSite::Way ElementSite::wayOf(ElementKey::Shape shape) {
    switch (shape) {
        case ElementKey::Shape::kOffset: return kOffset;
        case ElementKey::Shape::kDifference: return kDifference;
        case ElementKey::Shape::kSum: return kSum;
        default: return kOperator;
    }
}

ElementSite::Way ElementSite::framedWay() const {
    for (u8 w = kLocal; w < kWays; w++)
        if (spans[w] >= 0)
            return Way(w);
    return kWays;
}

ElementSite ElementSite::decide(jsOpcode* object, jsOpcode* index, bool attribute) {
    ElementSite made;
    made.receiver = Operand::decide(object, nullptr);
    made.key = ElementKey::decide(index);
    made.inCells = !attribute && !GeneralBuild::on();
    // A receiver that is no local, or a key neither local nor an operator, leaves every span -1.
    if (!made.inCells || made.receiver.getSlot() < 0)
        return made;
    // Example: receiver in slot 2 and key i + j in slots 5 and 3 give span 5.
    const i32 span = std::max(made.receiver.getSlot(), made.key.highestSlot());
    if (made.key.isLocal())
        made.spans[kLocal] = span;
    else if (made.key.isOperator())
        made.spans[wayOf(made.key.operatorShape())] = span;
    return made;
}

void ElementSite::describe(OperandShape& shape) const {
    if (spans[kLocal] >= 0)
        shape.element = {receiver.getSlot(), key.highestSlot(), spans[kLocal]};
}

}  // namespace LxScript
