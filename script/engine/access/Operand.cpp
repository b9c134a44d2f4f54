#include "script/engine/access/Operand.h"

namespace LxScript {

Operand Operand::decide(jsOpcode* op, const Variant* constant) {
    Operand made;
    made.operation = op;
    made.constant = constant;
    if (constant || GeneralBuild::on() || !op)
        return made;
    OperandShape shape;
    op->describe(shape);
    made.slot = shape.slot;
    made.name = shape.name;
    made.binary = shape.binary;
    made.binaryPath = shape.path;
    made.element = shape.element;
    return made;
}

Operand Operand::of(jsOpcode* op) {
    OperandShape shape;
    if (op)
        op->describe(shape);
    return decide(op, shape.constant);
}

}  // namespace LxScript
