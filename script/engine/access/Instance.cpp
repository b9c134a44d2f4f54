#include "script/engine/access/Instance.h"

namespace LxScript {

void PrototypePlace::remember(RealEngine& engine, const Object& constructor) {
    if (engine.takesGeneralPaths() || !constructor.isValidByte())
        return;
    const i32 found = constructor.slotTable()->find(Sym::kPrototype);
    if (found < 0 || u32(found) == place)
        return;
    place = u32(found);
    engine.noteCacheFill();
}

}  // namespace LxScript
