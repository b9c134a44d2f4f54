/*
 * Runs a slot's own read, keeping its holder held while it runs.
 */
#include "script/engine/access/Cells.h"

namespace LxScript {

void readSlotThrough(Property& slot, Object* holder, Variant& result) {
    const ObjectRef hold(holder);
    takeValue(slot.get(holder, 0), result);
}

}  // namespace LxScript
