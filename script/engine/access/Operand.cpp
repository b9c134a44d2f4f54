#include "script/engine/access/Operand.h"

#include "script/engine/ops/Operators.h"
#include "script/engine/ops/References.h"

namespace LxScript {

Operand Operand::decide(jsOpcode* op, const Variant* constant) {
    Operand made;
    made.operation = op;
    made.constant = constant;
    if (!constant && !GeneralBuild::on()) {
        made.slot = localSlotOf(op);
        jsOpVariable* variable = op ? op->asVariable() : nullptr;
        if (const jsOpName* name = variable ? variable->asName() : nullptr)
            made.name = &name->getHit();
        if (jsOpBinary* binary = kindCast<jsOpBinary>(op)) {
            made.binary = binary;
            made.binaryPath = binary->getPath();
        }
        if (const jsOpIndex* index = kindCast<jsOpIndex>(op))
            index->numberPlace(made.element);
    }
    return made;
}

Operand Operand::of(jsOpcode* op) {
    const bool constant = op && op->isConstant();
    return decide(op, constant ? &static_cast<const jsOpConstant*>(op)->getValue() : nullptr);
}

}  // namespace LxScript
