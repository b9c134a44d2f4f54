#include "script/engine/access/ElementSite.h"

#include <algorithm>

#include "script/engine/access/CacheFill.h"

namespace LxScript {

ElementSite ElementSite::decide(jsOpcode* object, jsOpcode* index, bool attribute) {
    ElementSite made;
    made.receiver = Operand::decide(object, nullptr);
    made.key = ElementKey::decide(index);
    made.inCells = !attribute && !GeneralBuild::on();
    if (made.inCells && made.receiver.getSlot() >= 0 && made.key.framed())
        made.span = std::max(made.receiver.getSlot(), made.key.highestSlot());
    return made;
}

// A framed site whose slots lie in the frame finds what the peeked way
// would, so its miss is final.
SlotCell* ElementSite::peekCell(jsRunner& runner, Object*& holder) const {
    Object* o;
    LxCore::f64 k;
    if (u32(span) < runner.getSlotCount()) {
        if (!findFramed(runner, o, k))
            return nullptr;
    } else {
        o = peekReceiver(runner);
        if (!o || !key.peekNumber(runner, k))
            return nullptr;
    }
    u32 at;
    SlotCell* cell = elements::storeCell(runner, *o, k, at);
    if (!cell || !cellIsLive(*cell))
        return nullptr;
    holder = o;
    return cell;
}

void ElementSite::describe(OperandShape& shape) const {
    if (span >= 0 && key.isLocal())
        shape.element = {receiver.getSlot(), key.highestSlot(), span};
}

}  // namespace LxScript
