#include "script/engine/access/Operand.h"

namespace LxScript {

namespace {

Operand::Kind constantKind(const Variant& value) {
    const u32 type = value.getType();
    if (type == Variant::kNumber)
        return Operand::Kind::kNumber;
    const bool nullish = type == Variant::kUndefined || type == Variant::kNull;
    return nullish && !GeneralBuild::on() ? Operand::Kind::kNullish : Operand::Kind::kConstant;
}

}  // namespace

Operand Operand::decide(jsOpcode* op, const Variant* constant) {
    Operand made;
    made.operation = op;
    made.constant = constant;
    if (constant) {
        made.kind = constantKind(*constant);
        return made;
    }
    if (!op)
        return made;
    made.kind = Kind::kRuns;
    if (GeneralBuild::on())
        return made;
    OperandShape shape;
    op->describe(shape);
    made.slot = shape.slot;
    made.name = shape.name;
    made.binary = shape.binary;
    made.binaryPath = shape.path;
    made.element = shape.element;
    made.kind = made.slot >= 0                                ? Kind::kLocal
                : made.name                                   ? Kind::kFree
                : made.binary                                 ? Kind::kBinary
                : made.element.span >= 0                      ? Kind::kElement
                : op->is(OpKind::kProperty) || op->is(OpKind::kIndex) ? Kind::kMember
                                                              : Kind::kRuns;
    return made;
}

Operand Operand::of(jsOpcode* op) {
    OperandShape shape;
    if (op)
        op->describe(shape);
    return decide(op, shape.constant);
}

}  // namespace LxScript
