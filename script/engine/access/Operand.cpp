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
    const InPlace kind = inPlaceOf(shape, constant);
    made.slot = kind == InPlace::kLocal ? shape.slot : -1;
    made.name = kind == InPlace::kFreeName ? shape.name : nullptr;
    made.binary = shape.binary;
    made.binaryPath = shape.path;
    made.element = shape.element;
    return made;
}

InPlace inPlaceOf(const OperandShape& shape, const Variant* constant) {
    if (constant)
        return InPlace::kConstant;
    if (GeneralBuild::on())
        return InPlace::kRuns;
    if (shape.slot >= 0)
        return InPlace::kLocal;
    if (shape.declared)
        return InPlace::kDeclared;
    if (shape.isThis)
        return InPlace::kThis;
    return shape.name ? InPlace::kFreeName : InPlace::kRuns;
}

Operand Operand::of(jsOpcode* op) {
    OperandShape shape;
    if (op)
        op->describe(shape);
    return decide(op, shape.constant);
}

}  // namespace LxScript
