/*
 * Decides once, when an operation is made, how each operand will be read: a constant by its
 * value's type, anything else from what the operation describes of itself through inPlaceOf. Under
 * GeneralBuild only constant kinds and kRuns are chosen, and no slot, name, binary path or element
 * place is kept.
 */
#include "script/engine/access/Operand.h"

namespace LxScript {

namespace {

Operand::Kind constantKind(const Variant& value) {
    const u32 type = value.getType();
    if (type == Variant::kNumber)
        return Operand::Kind::kNumber;
    // Undefined and null become kNullish only outside GeneralBuild; there they stay plain
    // kConstant.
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
    // With neither operation nor constant, kind stays the default kResult: the value already in
    // the result.
    if (!op)
        return made;
    made.kind = Kind::kRuns;
    if (GeneralBuild::on())
        return made;
    OperandShape shape;
    op->describe(shape);
    // constant is null here, so inPlaceOf never answers kConstant; kDeclared and kThis set neither
    // slot nor name and fall through to the later kinds.
    const InPlace kind = inPlaceOf(shape, constant);
    made.slot = kind == InPlace::kLocal ? shape.slot : -1;
    made.name = kind == InPlace::kFreeName ? shape.name : nullptr;
    // The binary operation is op itself (jsOpBinary::describe).
    made.binaryPath = shape.binary ? shape.path : nullptr;
    made.element = shape.element;
    // The first test that holds wins, so a frame slot makes kLocal even when the shape also names
    // a binary path or an element place.
    made.kind = made.slot >= 0                                ? Kind::kLocal
                : made.name                                   ? Kind::kFree
                : made.binaryPath                             ? Kind::kBinary
                : made.element.span >= 0                      ? Kind::kElement
                : op->is(OpKind::kProperty) || op->is(OpKind::kIndex) ? Kind::kMember
                                                              : Kind::kRuns;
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
    // Without op the shape stays empty, so decide gets no constant and returns kResult.
    if (op)
        op->describe(shape);
    return decide(op, shape.constant);
}

}  // namespace LxScript
