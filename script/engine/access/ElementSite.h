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
    // that way answers.
    [[gnu::always_inline]] bool findFramed(jsRunner& runner, Object*& holder, LxCore::f64& number) const {
        if (u32(span) >= runner.getSlotCount())
            return false;
        holder = objectOf(runner.frameSlot(u32(receiver.getSlot())));
        return holder && key.peekFramed(runner, number);
    }
    // The receiver when reading the object part has no effect (null:
    // evaluate it): a local read in its frame slot, or the object part's
    // own peek; null for a site whose elements are not read in cells.
    [[gnu::always_inline]] Object* peekReceiver(jsRunner& runner) const {
        if (!inCells)
            return nullptr;
        if (receiver.getSlot() >= 0) {
            const Variant* local = receiver.peekLocal(runner);
            return local ? objectOf(*local) : nullptr;
        }
        return receiver.getOperation()->peekObject(runner);
    }
    // The live cell the site names when reading it runs nothing, with its
    // holder; null: the general way answers.
    SlotCell* peekCell(jsRunner& runner, Object*& holder) const;
    // Where an operator may read the site's number in its cell: a local
    // receiver with a local key; place left as it is otherwise.
    void describe(OperandShape& shape) const;

    bool readsInCells() const { return inCells; }
    const Operand& getReceiver() const { return receiver; }
    const ElementKey& getKey() const { return key; }

private:
    Operand receiver;       // the object part, read in its frame slot when a local
    ElementKey key;         // the index, its number read in place where it may be
    i32 span = -1;          // the highest frame slot findFramed reads; -1: not framed
    bool inCells = false;
};

}  // namespace LxScript
