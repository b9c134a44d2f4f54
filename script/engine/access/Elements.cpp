#include "script/engine/access/Elements.h"

#include <array>
#include <utility>

#include "script/engine/Function.h"
#include "script/engine/ops/Operators.h"
#include "script/engine/ops/References.h"
#include "script/frontend/ConstantOps.h"

namespace LxScript {

bool givesNumber(DataPoolId op) {
    ConstantOps::NumberResult probe;
    return ConstantOps::applyToNumbers(op, probe, 1, 1) && probe.isNumber;
}

const Operand* numberUpdateSide(jsOpcode* update, DataPoolId& op) {
    const auto* binary = kindCast<jsOpBinary>(update);
    op = binary ? binary->getOperator() : 0;
    if (!binary || binary->getLeft() || binary->getLeftConstant() || !givesNumber(op) ||
        !binary->getRightOperand().peeks())
        return nullptr;
    return &binary->getRightOperand();
}

namespace {

// The operator's rule made for one operator, so that its number comes
// without a choice among the operators at each use.
template <DataPoolId op>
LxCore::f64 numberOf(LxCore::f64 x, LxCore::f64 y) {
    ConstantOps::NumberResult value;
    ConstantOps::applyToNumbers(op, value, x, y);
    return value.number;
}

// One function for each operator id from kOpMultiply to kOpBitXor, the
// span that holds every operator giving a number.
constexpr DataPoolId kFirstNumeric = kOpMultiply;
constexpr DataPoolId kLastNumeric = kOpBitXor;
using NumberFunction = LxCore::f64 (*)(LxCore::f64, LxCore::f64);

template <DataPoolId... offsets>
constexpr auto numberFunctions(std::integer_sequence<DataPoolId, offsets...>) {
    return std::array<NumberFunction, sizeof...(offsets)>{&numberOf<kFirstNumeric + offsets>...};
}

constexpr auto kNumberFunctions =
    numberFunctions(std::make_integer_sequence<DataPoolId, kLastNumeric - kFirstNumeric + 1>());

NumberFunction numberFunctionOf(DataPoolId op) {
    if (op < kFirstNumeric || op > kLastNumeric || !givesNumber(op))
        return nullptr;
    return kNumberFunctions[size_t(op - kFirstNumeric)];
}

}  // namespace

ElementKey ElementKey::decide(jsOpcode* index) {
    ElementKey made;
    made.key = Operand::of(index);
    made.inPlace = made.key.inPlace();
    if (GeneralBuild::on())
        return made;
    const auto* binary = kindCast<jsOpBinary>(index);
    NumberFunction apply = binary ? numberFunctionOf(binary->getOperator()) : nullptr;
    if (!apply)
        return made;
    if (!made.left.decide(binary->getLeftOperand()) || !made.right.decide(binary->getRightOperand()))
        return made;
    made.op = binary->getOperator();
    made.apply = apply;
    return made;
}

bool ElementKey::Side::decide(const Operand& operand) {
    if (const Variant* value = operand.getConstant()) {
        constant = value->getType() == Variant::kNumber ? value->toNumber() : 0;
        return value->getType() == Variant::kNumber;
    }
    // A side with neither operation nor constant is no operand of its own.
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
    if (slot->getKind() != Property::kPlain || (slot->getAttributes() & kReResolve))
        return nullptr;
    return objectOf(slot->cachedValue());
}

Property* writeCell(Object& holder, SlotCell& cell, u32 index, const Variant& value) {
    if (cell.isSlot())
        return cell.slot;
    if (storesPlainly(holder, value)) {
        store(index, cell, value);
        return nullptr;
    }
    return holder.elementSlot(index);
}

void storeSlow(u32 index, SlotCell& cell, const Variant& value) {
    if (Object* stored = objectOf(value))
        if (Function* function = stored->asFunction())
            if (function->getNameID() == Sym::kAnonymous && function->getInferredName() == 0)
                function->setInferredName(symbolOf(index));
    cell.store(value);
    cell.state = u8(kStateWritten);
}

}  // namespace elements
}  // namespace LxScript
