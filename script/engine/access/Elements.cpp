/*
 * Decides element keys and compound number updates when their sites are made, and holds the
 * out-of-line element reads and writes. An index that is a number-giving operator of a constant or
 * a local on each side keeps both sides and its operator, normalized so that offsets, sums and
 * differences of locals get their own shapes; any other index keeps only its operand.
 */
#include "script/engine/access/Elements.h"

#include <algorithm>
#include <utility>

#include "script/engine/Function.h"
#include "script/frontend/ConstantOps.h"

namespace LxScript {

// Applies op to 1 and 1 and asks whether a number came out; an operator it cannot apply gives
// none.
bool givesNumber(DataPoolId op) {
    ConstantOps::NumberResult probe;
    return ConstantOps::applyToNumbers(op, probe, 1, 1) && probe.isNumber;
}

namespace {

// A binary operation's operator and sides, as it tells them.
OperandShape binaryShape(jsOpcode* op) {
    OperandShape shape;
    if (op)
        op->describe(shape);
    return shape;
}

}  // namespace

const Operand* numberUpdateSide(jsOpcode* update, DataPoolId& op) {
    const OperandShape shape = binaryShape(update);
    op = shape.binary ? shape.op : 0;
    // The left side must be neither an operation nor a constant, the operator must give a number,
    // and the right side must peek; op is set for any binary update.
    if (!shape.binary || shape.left->getOperation() || shape.left->getConstant() || !givesNumber(op) ||
        !shape.right->peeks())
        return nullptr;
    return shape.right;
}

void NumberUpdate::decide(jsOpcode& decided, jsOpBinary* appending) {
    update = &decided;
    append = appending;
    DataPoolId id;
    side = numberUpdateSide(&decided, id);
    op = u16(id);
}

ElementKey ElementKey::decide(jsOpcode* index) {
    ElementKey made;
    made.key = Operand::of(index);
    made.inPlace = made.key.inPlace();
    // A general build, or a local key, keeps no sides, so op stays 0.
    if (GeneralBuild::on() || made.isLocal())
        return made;
    const OperandShape shape = binaryShape(index);
    if (!shape.binary || !givesNumber(shape.op))
        return made;
    // A side that is neither a number constant nor a local leaves op 0, so the key is read through
    // its operand.
    if (!made.left.decide(*shape.left) || !made.right.decide(*shape.right))
        return made;
    made.op = shape.op;
    made.normalize();
    return made;
}

// A constant on either side of a sum, or right of a difference, makes an
// offset of the local: its number added (negated for a difference, which
// then is a sum, x - c being x + -c to the bit) and the local on the left.
void ElementKey::normalize() {
    if (op != kOpAdd && op != kOpSubtract)
        return;
    // Example: 3 + i swaps to i + 3; i - 4 becomes i + -4; 3 - i stays, its shape kOther.
    if (!left.isLocal() && op == kOpAdd)
        std::swap(left, right);
    if (!left.isLocal() || right.isLocal())
        return;
    if (op == kOpSubtract)
        right.constant = -right.constant;
    op = kOpAdd;
}

ElementKey::Shape ElementKey::operatorShape() const {
    if (!left.isLocal() || (op != kOpAdd && op != kOpSubtract))
        return Shape::kOther;
    if (!right.isLocal())
        return op == kOpAdd ? Shape::kOffset : Shape::kOther;
    return op == kOpAdd ? Shape::kSum : Shape::kDifference;
}

i32 ElementKey::highestSlot() const {
    // A constant side's slot is -1, so i + 3 with i in slot 4 gives 4.
    if (!op)
        return key.getSlot();
    return std::max(left.slot, right.slot);
}

// The side's operand was decided by inPlaceOf: a constant or a local.
bool ElementKey::Side::decide(const Operand& operand) {
    if (const Variant* value = operand.getConstant()) {
        constant = value->getType() == Variant::kNumber ? value->toNumber() : 0;
        return value->getType() == Variant::kNumber;
    }
    slot = operand.getSlot();
    return slot >= 0;
}

namespace elements {

void readSlotElement(Object& holder, Property& slot, Variant& result) { readSlot(slot, &holder, result); }

Status readSlotElement(jsRunner& runner, Object& holder, Property& slot, Variant& result) {
    readSlot(slot, &holder, result);
    return runner.status();
}

Object* heldObjectOfOther(const SlotCell& cell) {
    if (!cell.isSlot())
        return cell.heldObject();
    Property* slot = cell.slot;
    // Only a plain Property without kReResolve gives its cached value without running anything.
    if (slot->getKind() != Property::kPlain || (slot->getAttributes() & kReResolve))
        return nullptr;
    return objectOf(slot->cachedValue());
}

Object* objectAtIndex(jsRunner& runner, const jsOpcode& part, u32 index) {
    Object* receiver = part.peekObject(runner);
    const SlotCell* cell = receiver ? liveCell(runner, *receiver, index) : nullptr;
    return cell ? heldObjectOf(*cell) : nullptr;
}

Property* writeCell(Object& holder, SlotCell& cell, u32 index, const Variant& value) {
    if (cell.isSlot())
        return cell.slot;
    // A plain store fills the cell and returns null; otherwise elementSlot gives the Property the
    // caller writes through.
    if (storesPlainly(holder, value)) {
        store(index, cell, value);
        return nullptr;
    }
    return holder.elementSlot(index);
}

void storeSlow(u32 index, SlotCell& cell, const Variant& value) {
    // An anonymous function still without an inferred name takes the index's data-pool id as one.
    if (Object* stored = objectOf(value))
        if (Function* function = stored->asFunction())
            if (function->getNameID() == Sym::kAnonymous && function->getInferredName() == 0)
                function->setInferredName(symbolOf(index));
    cell.store(value);
    cell.state = u8(kStateWritten);
}

}  // namespace elements
}  // namespace LxScript
