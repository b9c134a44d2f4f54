// What an element site (a[k]) reads in place, decided when the site is
// made: its receiver and key as operands, and whether every slot they read
// may be taken from the frame at once (a local receiver with a local key or
// a numeric operator of two sides read in place). The site's array and
// key's number are then found with one test of the frame's size, by one
// data-driven way for every key form; any other site peeks its receiver and
// key one by one. The cells themselves are read and written by the rules of
// Elements.h.
#pragma once
#include "core/Types.h"
#include "script/engine/access/Elements.h"

namespace LxScript {

class ElementSite {
public:
    ElementSite() = default;
    // object and index: the site's parts (the operation owns them);
    // attribute: an "@" stands before the index, whose elements are never
    // read in cells. A tree built for the general paths reads none either.
    static ElementSite decide(jsOpcode* object, jsOpcode* index, bool attribute);

    // The array in the receiver's frame slot and the key's number where it
    // lies, for a framed site whose slots all lie in the frame: what the
    // peeked way would find, so a miss is final for a cell read; false:
    // that way answers. Which of the two spans is set says the key's
    // form, so a local key is told from an operator by the test of the
    // frame's size it needs anyway.
    bool findFramed(jsRunner& runner, Object*& holder, LxCore::f64& number) const {
        return find(runner, holder, number) == Found::kYes;
    }
    // The receiver when reading the object part has no effect (null:
    // evaluate it): a local read in its frame slot, or the object part's
    // own peek; null for a site whose elements are not read in cells.
    [[gnu::always_inline]] Object* peekReceiver(jsRunner& runner) const {
        if (!inCells)
            return nullptr;
        if (receiver.getSlot() >= 0) {
            // A slot past the frame's block (arguments): the part's own peek.
            const Variant* local = receiver.peekLocal(runner);
            return local ? objectOf(*local) : receiver.getOperation()->peekObject(runner);
        }
        return receiver.getOperation()->peekObject(runner);
    }
    // The live cell the site names when reading it runs nothing, with its
    // holder; null: the general way answers. A framed site whose slots lie
    // in the frame finds what the peeked way would, so its miss is final.
    SlotCell* peekCell(jsRunner& runner, Object*& holder) const {
        Object* o;
        LxCore::f64 k;
        const Found found = find(runner, o, k);
        if (found == Found::kNo)
            return nullptr;
        if (found == Found::kNotFramed) {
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
    // Where an operator may read the site's number in its cell: a local
    // receiver with a local key; place left as it is otherwise.
    void describe(OperandShape& shape) const;

    // The ways an element site's operation reads and writes, chosen when
    // it is made (chooseWays): a copy for each key shape whose site is
    // framed (a local key, an offset, a difference, a sum: the shapes the
    // workloads pay for a copy of), the operator as data for any other;
    // each finds the cell in place or goes on by the operation's own
    // peeked way (Op::readPeeked, Op::assignPeeked).
    template <class Op>
    using ReadWay = Status (*)(Op& op, jsRunner& runner, Variant& result);
    template <class Op>
    using WriteWay = Status (*)(Op& op, jsRunner& runner, const Variant& value);
    template <class Op>
    void chooseWays(ReadWay<Op>& read, WriteWay<Op>& write) const;

    bool readsInCells() const { return inCells; }
    const Operand& getReceiver() const { return receiver; }
    const ElementKey& getKey() const { return key; }

private:
    enum Way : u8 { kLocal, kOffset, kDifference, kSum, kOperator, kWays };
    static Way wayOf(ElementKey::Shape shape);
    // The way whose span is set; kWays: none.
    Way framedWay() const;
    enum class Found : u8 { kYes, kNo, kNotFramed };
    // findFramed's answer, a site not framed or whose slots do not all lie
    // in the frame told apart from a miss.
    // For the reads of peekCell and assignCompound: the shapes are told
    // apart by which span is set, in the order the workloads meet them
    // there; the test of the frame's size each needs anyway is the way's
    // choice, with no jump through a table.
    Found find(jsRunner& runner, Object*& holder, LxCore::f64& number) const {
        using Shape = ElementKey::Shape;
        const u32 count = runner.getSlotCount();
        if (u32(spans[kLocal]) < count)
            return found(runner, holder) && key.peekLocalFramed(runner, number) ? Found::kYes : Found::kNo;
        if (u32(spans[kOperator]) < count)
            return found(runner, holder) && key.peekOperatorFramed(runner, number) ? Found::kYes : Found::kNo;
        if (u32(spans[kOffset]) < count)
            return found(runner, holder) && key.peekShapedFramed<Shape::kOffset>(runner, number) ? Found::kYes
                                                                                                : Found::kNo;
        if (u32(spans[kDifference]) < count)
            return found(runner, holder) && key.peekShapedFramed<Shape::kDifference>(runner, number) ? Found::kYes
                                                                                                    : Found::kNo;
        if (u32(spans[kSum]) < count)
            return found(runner, holder) && key.peekShapedFramed<Shape::kSum>(runner, number) ? Found::kYes
                                                                                             : Found::kNo;
        return Found::kNotFramed;
    }
    bool found(jsRunner& runner, Object*& holder) const {
        holder = objectOf(runner.frameSlot(u32(receiver.getSlot())));
        return holder != nullptr;
    }

    // The cell's number found by way W (kWays: not framed, so never).
    template <u8 W>
    bool findAs(jsRunner& runner, Object*& holder, LxCore::f64& number) const {
        using Shape = ElementKey::Shape;
        if constexpr (W == kWays) {
            return false;
        } else {
            if (u32(spans[W]) >= runner.getSlotCount() || !found(runner, holder))
                return false;
            if constexpr (W == kLocal)
                return key.peekLocalFramed(runner, number);
            else if constexpr (W == kOffset)
                return key.peekShapedFramed<Shape::kOffset>(runner, number);
            else if constexpr (W == kDifference)
                return key.peekShapedFramed<Shape::kDifference>(runner, number);
            else if constexpr (W == kSum)
                return key.peekShapedFramed<Shape::kSum>(runner, number);
            else
                return key.peekOperatorFramed(runner, number);
        }
    }
    template <class Op, u8 W>
    static Status readAs(Op& op, jsRunner& runner, Variant& result) {
        Object* holder;
        LxCore::f64 k;
        Status status;
        if (op.elementSite().template findAs<W>(runner, holder, k) &&
            elements::readAt(runner, *holder, k, result, status))
            return status;
        return op.readPeeked(runner, result);
    }
    template <class Op, u8 W>
    static Status writeAs(Op& op, jsRunner& runner, const Variant& value) {
        Object* holder;
        LxCore::f64 k;
        if (op.elementSite().template findAs<W>(runner, holder, k) && elements::writeAt(runner, *holder, k, value))
            return kStatusOK;
        return op.assignPeeked(runner, value);
    }
    template <class Op, u8 W>
    static void waysAs(ReadWay<Op>& read, WriteWay<Op>& write) {
        read = &readAs<Op, W>;
        write = &writeAs<Op, W>;
    }

    Operand receiver;       // the object part, read in its frame slot when a local
    ElementKey key;         // the index, its number read in place where it may be
    // The highest frame slot findFramed reads, set for the key's shape
    // only (-1 for the others, and for a site that is not framed): a local
    // key, an offset, a difference or a sum of locals, any other operator.
    i32 spans[kWays] = {-1, -1, -1, -1, -1};
    bool inCells = false;
};

template <class Op>
void ElementSite::chooseWays(ReadWay<Op>& read, WriteWay<Op>& write) const {
    switch (framedWay()) {
        case kLocal: waysAs<Op, kLocal>(read, write); break;
        case kOffset: waysAs<Op, kOffset>(read, write); break;
        case kDifference: waysAs<Op, kDifference>(read, write); break;
        case kSum: waysAs<Op, kSum>(read, write); break;
        case kOperator: waysAs<Op, kOperator>(read, write); break;
        default: waysAs<Op, kWays>(read, write); break;
    }
}

}  // namespace LxScript
