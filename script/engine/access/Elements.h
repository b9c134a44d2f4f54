// An array's elements read and written in their cells of its element store,
// each rule in one place: which key names a cell, the guard an in-place
// access passes (else the general lookup answers, which finds or makes the
// element's Property), how a cell's value is read, and how a value is
// stored so that the store matches what the element's Property would take.
// The operations (ops/Elements.cpp) call these; the sites decide when they
// are made whether they may (docs/engine-caches.md).
#pragma once
#include "core/Types.h"
#include "core/Variant.h"
#include "script/engine/Object.h"
#include "script/engine/Property.h"
#include "script/engine/Runner.h"
#include "script/engine/access/Cells.h"
#include "script/engine/access/Operand.h"
#include "script/frontend/ConstantOps.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace LxScript {

class jsOpcode;
class jsOpBinary;

// ---- keys

// Whether op gives a number from two numbers (an arithmetic or bitwise
// operator, not a comparison), by the operator's own rule.
bool givesNumber(DataPoolId op);

// The right operand of a compound update (x op= y) whose operator gives a
// number, when it may be read in place (op: the operator); null otherwise.
// Member and element sites both update a number in place by it.
const Operand* numberUpdateSide(jsOpcode* update, DataPoolId& op);

// What an element site's compound update (a[k] op= y) may do in the cell:
// decided on its first run, as the right side is the site's own for good.
struct NumberUpdate {
    jsOpcode* update = nullptr;         // the right side decided for
    jsOpBinary* append = nullptr;       // its appending form, when a sum
    const Operand* side = nullptr;      // its right operand, when a numeric operator's in place
    u16 op = 0;

    void decide(jsOpcode& update, jsOpBinary* append);
    // The cell's number combined with the side's number read in place and
    // stored there, as the store would put it, into result too; false,
    // nothing done, for any other cell or side, or a holder that puts
    // through.
    [[gnu::always_inline]] bool inPlace(jsRunner& runner, const Object& holder, SlotCell& cell,
                                        Variant& result) const;
};

// The store index a number names: an integer below count. -0 names 0, as
// the data pool gives it 0's id; NaN, fractions, negative and larger
// numbers name no cell of the store.
[[gnu::always_inline]] inline bool storeIndexOf(LxCore::f64 d, u32 count, u32& at) {
#if defined(__SSE2__) && defined(__x86_64__)
    // The truncation gives the least 64-bit integer for NaN and for numbers
    // out of its range, which name no cell and give no d back.
    const LxCore::i64 whole = _mm_cvttsd_si64(_mm_set_sd(d));
    if (u64(whole) >= count || LxCore::f64(whole) != d)
        return false;
    at = u32(whole);
    return true;
#else
    if (!(d >= 0 && d < LxCore::f64(count)))
        return false;
    at = u32(d);
    return LxCore::f64(at) == d;
#endif
}

// Whether slot is one of the running frame's: its value is then
// runner.frameSlot(slot), a reference, so that no null test follows as one
// follows the pointer frameSlotAt gives.
[[gnu::always_inline]] inline bool inFrame(const jsRunner& runner, i32 slot) {
    return u32(slot) < runner.getSlotCount();
}

// The index of an element site, decided when the site is made: the
// operand (a constant, a local read in its frame slot, or an operation
// that runs) and, when the index is a numeric operator of two such
// operands (i & 1023, i + 1), a constant one a number, those two: their
// number is then computed where they lie, since reading them runs nothing.
// A tree built for the general paths decides neither, so its key always
// runs. Its operand and its sides are decided by Operand::decide, from
// what the index operation tells of itself.
class ElementKey {
public:
    ElementKey() = default;
    static ElementKey decide(jsOpcode* index);

    // The key's number where reading it runs nothing and gives a number;
    // false: the key must be read (and may run script).
    [[gnu::always_inline]] bool peekNumber(jsRunner& runner, LxCore::f64& number) const {
        if (op)
            return peekCombined(runner, number);
        return inPlace && key.peekNumber(runner, number);
    }
    // The same for a site whose slots the key reads are known to lie in the
    // frame (highestSlot): a local key's number, and an operator key's by
    // its operator as data (offsets, sums and differences of locals have
    // their own copies, peekShapedFramed).
    bool peekLocalFramed(jsRunner& runner, LxCore::f64& number) const {
        return localNumber(runner, key.getSlot(), number);
    }
    // An operator key of the shape its site's way was chosen for
    // (operatorShape), its sides read without asking which they are.
    enum class Shape : u8 { kOffset, kSum, kDifference, kOther };
    Shape operatorShape() const;
    template <Shape S>
    bool peekShapedFramed(jsRunner& runner, LxCore::f64& number) const {
        LxCore::f64 x, y;
        if constexpr (S == Shape::kOther) {
            return peekOperatorFramed(runner, number);
        } else {
            if (!localNumber(runner, left.slot, x))
                return false;
            if constexpr (S == Shape::kOffset) {
                number = x + right.constant;
                return true;
            }
            if (!localNumber(runner, right.slot, y))
                return false;
            number = S == Shape::kSum ? x + y : x - y;
            return true;
        }
    }
    bool peekOperatorFramed(jsRunner& runner, LxCore::f64& number) const {
        LxCore::f64 x, y;
        if (!framedNumber(runner, left.slot, left.constant, x) || !framedNumber(runner, right.slot, right.constant, y))
            return false;
        number = numberOf(op, x, y);
        return true;
    }
    // Whether peekOperatorFramed may answer: an operator of two sides read
    // in place.
    bool isOperator() const { return op != 0; }
    // A local alone.
    bool isLocal() const { return !op && !key.getConstant() && key.getSlot() >= 0; }
    // The highest frame slot the framed peeks read (-1: none).
    i32 highestSlot() const;
    Status read(jsRunner& runner, Variant& into) const { return key.read(runner, into); }
    const Operand& operand() const { return key; }

    // Whether the key must always run (neither read nor computed in place).
    bool runs() const { return !inPlace && !op; }
    jsOpcode* getOperation() const { return key.getOperation(); }

private:
    // A side of the numeric operator: a constant number, or a local read
    // in its frame slot, as the side's operand was decided.
    struct Side {
        LxCore::f64 constant = 0;
        i32 slot = -1;                  // -1: the constant
        // The side of operand, if it is one: false for a constant that is
        // no number, which would never let the key be computed.
        bool decide(const Operand& operand);
        bool isLocal() const { return slot >= 0; }
    };
    // A constant beside a local goes right, a difference with one a sum.
    void normalize();
    [[gnu::always_inline]] static bool peekSide(jsRunner& runner, const Side& side, LxCore::f64& number) {
        if (side.slot >= 0 && !inFrame(runner, side.slot))
            return false;
        return framedNumber(runner, side.slot, side.constant, number);
    }
    // A frame slot's number.
    [[gnu::always_inline]] static bool localNumber(jsRunner& runner, i32 slot, LxCore::f64& number) {
        const Variant& value = runner.frameSlot(u32(slot));
        if (value.getType() != Variant::kNumber)
            return false;
        number = value.toNumber();
        return true;
    }
    // The same, the slot in the frame; constant for slot -1.
    [[gnu::always_inline]] static bool framedNumber(jsRunner& runner, i32 slot, LxCore::f64 constant,
                                                    LxCore::f64& number) {
        if (slot < 0) {
            number = constant;
            return true;
        }
        return localNumber(runner, slot, number);
    }
    [[gnu::always_inline]] static LxCore::f64 numberOf(DataPoolId op, LxCore::f64 x, LxCore::f64 y) {
        ConstantOps::NumberResult value;
        ConstantOps::applyToNumbers(op, value, x, y);
        return value.number;
    }
    [[gnu::always_inline]] bool peekCombined(jsRunner& runner, LxCore::f64& number) const {
        LxCore::f64 x, y;
        if (!peekSide(runner, left, x) || !peekSide(runner, right, y))
            return false;
        number = op == kOpAdd ? x + y : op == kOpSubtract ? x - y : numberOf(op, x, y);
        return true;
    }

    Operand key;
    Side left;
    Side right;
    DataPoolId op = 0;                  // its operator, one that gives a number
    bool inPlace = false;               // key is a constant or a local read in place
};

// ---- the guard

namespace elements {

// Whether holder writes a change of itself back into its holder: then
// every store goes the general way, which runs that write.
[[gnu::always_inline]] inline bool putsThrough(const Object& holder) {
    const ObjectData* d = holder.getData();
    return d && d->putThrough;
}

// The cell of holder's store at index when an operation may use it in
// place: holder keeps its elements in a store (an array made as one), is
// valid, no error is pending (a pending error stops everything, so nothing
// is read or stored under it), and the index lies in the store. The cell
// may be a hole, a removed element, a value or a Property.
[[gnu::always_inline]] inline SlotCell* storeCell(const jsRunner& runner, Object& holder, u32 index) {
    ElementStore* store = holder.usableStore();
    if (!store || runner.errorPending() || index >= store->count)
        return nullptr;
    return &store->cells[index];
}

// The same for a key's number, with the index it names.
[[gnu::always_inline]] inline SlotCell* storeCell(const jsRunner& runner, Object& holder, LxCore::f64 key,
                                                  u32& at) {
    ElementStore* store = holder.usableStore();
    if (!store || runner.errorPending() || !storeIndexOf(key, store->count, at))
        return nullptr;
    // Told to the compiler (a store with cells has them), so that callers'
    // null tests fold away.
    SlotCell* const cell = store->cells + at;
    if (!cell)
        __builtin_unreachable();
    return cell;
}

// A live element holding its value in its cell (no Property): what a read
// or a plain store uses in place. Null for anything else.
[[gnu::always_inline]] inline SlotCell* valueCell(const jsRunner& runner, Object& holder, LxCore::f64 key,
                                                  u32& at) {
    SlotCell* cell = storeCell(runner, holder, key, at);
    return cell && cell->holdsValue() ? cell : nullptr;
}

// A live element holding a number in its cell, on a holder that puts
// nothing through: what ++/-- and a number update change in place.
[[gnu::always_inline]] inline SlotCell* numberCell(const jsRunner& runner, Object& holder, LxCore::f64 key,
                                                   u32& at) {
    if (putsThrough(holder))
        return nullptr;
    SlotCell* cell = storeCell(runner, holder, key, at);
    return cell && cell->isNumber() ? cell : nullptr;
}

// A live element, in its cell or held as a Property (watched, read-only,
// asked for by a lookup): null for holes and removed elements, which the
// general lookup answers through the prototypes.
[[gnu::always_inline]] inline SlotCell* liveCell(const jsRunner& runner, Object& holder, u32 index) {
    SlotCell* cell = storeCell(runner, holder, index);
    return cell && cellIsLive(*cell) ? cell : nullptr;
}

// A live element held as a Property.
[[gnu::always_inline]] inline bool isLiveSlot(const SlotCell& cell) {
    return cell.isSlot() && !cell.slot->isRemoved();
}

// The data-pool id that names the element at index.
inline DataPoolId symbolOf(u32 index) { return DataPoolId(DataPool::kIntegerTag | i32(index)); }

// ---- reading

// A value cell's value, a number's in place.
[[gnu::always_inline]] inline void load(const SlotCell& cell, Variant& result) {
    if (cell.isNumber())
        result.setNumber(cell.number);
    else
        cell.load(result);
}

// A live element's value as its Property gives it: a Property's own read
// may run native code, so holder is held then.
void readSlotElement(Object& holder, Property& slot, Variant& result);
// The same as an operation's status.
[[gnu::noinline]] Status readSlotElement(jsRunner& runner, Object& holder, Property& slot, Variant& result);
[[gnu::always_inline]] inline void read(Object& holder, const SlotCell& cell, Variant& result) {
    if (cell.isSlot())
        readSlotElement(holder, *cell.slot, result);
    else
        load(cell, result);
}

// The live element at the key's index read in place, in its cell or
// through its Property: true, status the read's; false, nothing done,
// when the general way must answer (a hole, a removed element, a key that
// names no cell, a receiver without a store).
[[gnu::always_inline]] inline bool readAt(jsRunner& runner, Object& holder, LxCore::f64 key, Variant& result,
                                          Status& status) {
    u32 at;
    const SlotCell* cell = storeCell(runner, holder, key, at);
    if (!cell)
        return false;
    if (cell->isNumber()) {
        result.setNumber(cell->number);
        status = kStatusOK;
        return true;
    }
    if (cell->holdsValue()) {
        cell->load(result);
        status = kStatusOK;
        return true;
    }
    if (!isLiveSlot(*cell))
        return false;
    status = readSlotElement(runner, holder, *cell->slot, result);
    return true;
}

// The live element at a constant index read in place (object[12]): false,
// nothing read, when the general lookup must answer.
inline bool readLive(const jsRunner& runner, Object& holder, u32 index, Variant& result) {
    const SlotCell* cell = liveCell(runner, holder, index);
    if (!cell)
        return false;
    read(holder, *cell, result);
    return true;
}

// The object the live element at a constant index holds (object[12].x),
// part being the object part, whose own peek gives the receiver; null
// when reading either would run anything. Out of line, so that the peeks
// of other property sites save nothing for it.
Object* objectAtIndex(jsRunner& runner, const jsOpcode& part, u32 index);

// The number in the cell of an element site of two locals (a[i]), as the
// site's own read in place finds it: false, nothing read, when a slot lies
// outside the frame, the receiver or key is not what that read takes, or
// the cell holds anything but a number (a hole, a Property, another value).
// Reading in place runs nothing, so the site may run instead.
[[gnu::always_inline]] inline bool numberAt(jsRunner& runner, const ElementPlace& place, LxCore::f64& number) {
    if (u32(place.span) >= runner.getSlotCount())
        return false;
    Object* holder = objectOf(runner.frameSlot(u32(place.receiver)));
    const Variant& key = runner.frameSlot(u32(place.key));
    if (!holder || key.getType() != Variant::kNumber)
        return false;
    u32 at;
    const SlotCell* cell = storeCell(runner, *holder, key.toNumber(), at);
    if (!cell || !cell->isNumber())
        return false;
    number = cell->number;
    return true;
}

// The object a live element holds when reading it runs nothing (a value,
// or a plain Property's); null otherwise.
Object* heldObjectOfOther(const SlotCell& cell);
[[gnu::always_inline]] inline Object* heldObjectOf(const SlotCell& cell) {
    return cell.kind == SlotCell::kObject ? cell.object : heldObjectOfOther(cell);
}

// The cell kinds whose value converts to a number without running script.
inline bool isPrimitive(const SlotCell& cell) { return cell.kind <= SlotCell::kString; }

// ---- writing

// Whether a value cell of holder takes value as its Property's write
// would, with nothing else to do: holder puts nothing through, and a
// stored object's own put-through link has nothing to clear (no side
// record).
[[gnu::always_inline]] inline bool storedPlainly(const Variant& value) {
    const Object* stored = objectOf(value);
    return !stored || !stored->getData();
}
[[gnu::always_inline]] inline bool storesPlainly(const Object& holder, const Variant& value) {
    return !putsThrough(holder) && storedPlainly(value);
}

// value into the value cell of the element at index, as assignReference
// stores into the element's own plain Property: a number over a number in
// place, an anonymous function taking the index as its inferred name.
// The caller checked storesPlainly.
void storeSlow(u32 index, SlotCell& cell, const Variant& value);
[[gnu::always_inline]] inline void store(u32 index, SlotCell& cell, const Variant& value) {
    if (!storeNumberOver(cell, value))
        storeSlow(index, cell, value);
}

// value stored in place into the element at the key's index when that
// element holds its value in its cell and takes value plainly: true;
// false, nothing done, when the general way must store it.
[[gnu::always_inline]] inline bool writeAt(const jsRunner& runner, Object& holder, LxCore::f64 key,
                                           const Variant& value) {
    u32 at;
    if (putsThrough(holder))
        return false;
    SlotCell* cell = storeCell(runner, holder, key, at);
    if (!cell)
        return false;
    if (storeNumberOver(*cell, value))
        return true;
    if (!cell->holdsValue() || !storedPlainly(value))
        return false;
    storeSlow(at, *cell, value);
    return true;
}

// Where a write of value into the live element at index goes: stored in
// its cell when it holds its value there and takes value plainly (null
// returned), else through the element's Property (returned; made from the
// cell when it had none), which the caller writes as assignReference does.
Property* writeCell(Object& holder, SlotCell& cell, u32 index, const Variant& value);

}  // namespace elements

inline bool NumberUpdate::inPlace(jsRunner& runner, const Object& holder, SlotCell& cell,
                                                         Variant& result) const {
    LxCore::f64 y;
    if (!cell.isNumber() || elements::putsThrough(holder) || !side || !side->peekNumber(runner, y))
        return false;
    ConstantOps::applyToNumbers(op, result, cell.number, y);
    writeNumber(cell, result.toNumber());
    return true;
}

}  // namespace LxScript
