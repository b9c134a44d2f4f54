// An operand as decided when its operation is made: a constant, a local of
// the running frame read in its slot, a free name read where its site found
// it last, or an operation that runs. Reading a constant, a local or a
// remembered name has no effect, so `peek` answers for them in place,
// without a copy; anything else runs through `read`.
#pragma once
#include "core/Types.h"
#include "core/Variant.h"
#include "script/engine/Runner.h"
#include "script/engine/access/Names.h"
#include "script/engine/ops/Opcode.h"

namespace LxScript {

class Object;
class BinarySite;
class Operand;

// A binary operation's path, taken when it was made (its execute is one
// jump through it).
using BinaryPath = Status (*)(BinarySite& self, jsRunner& runner, Variant& result);

// An element site of two locals (a[i]) whose number an operator may read
// in its cell (elements::numberAt): the receiver's and the key's frame
// slots and the higher of them; span -1 for any other operand.
struct ElementPlace {
    i32 receiver = -1;
    i32 key = -1;
    i32 span = -1;
};

// What an operation tells of itself when an operand is made of it
// (jsOpcode::describe): the operand's way is decided from this alone, here.
struct OperandShape {
    const Variant* constant = nullptr;  // a constant's value
    bool declared = false;              // a name the running code declares
    i32 slot = -1;                      // its frame slot, when it has one
    bool isThis = false;
    const NameHit* name = nullptr;      // a free name's site memory
    // A binary operation (not && or ||), with its path and sides; a left
    // side with neither operation nor constant is the value in the result.
    BinarySite* binary = nullptr;
    BinaryPath path = nullptr;
    u16 op = 0;
    const Operand* left = nullptr;
    const Operand* right = nullptr;
    ElementPlace element;               // an element of two locals
};

// What an operand may read in place, decided from its operation's shape
// alone by inPlaceOf: the one chooser that Operand, a property site's
// receiver (ReceiverPeek) and an element key's sides are decided by.
// kConstant: a constant the operation keeps; kLocal: a frame slot;
// kDeclared: a declared name without one; kThis; kFreeName: a name read
// where its site found it; kRuns: nothing, the operation runs (always so
// in a tree built for the general paths, but for a constant).
enum class InPlace : u8 { kRuns, kConstant, kLocal, kDeclared, kThis, kFreeName };
InPlace inPlaceOf(const OperandShape& shape, const Variant* constant);

class Operand {
public:
    Operand() = default;

    // What the operand is, decided once here: the kinds the operations
    // choose their ways by. A tree built for the general paths has only the
    // first four and kRuns.
    enum class Kind : u8 {
        kResult,    // neither operation nor constant: the value in the result
        kConstant,  // a constant that is no number
        kNumber,    // a constant number
        kNullish,   // a constant undefined or null, which an equality takes by a rule of its own
        kLocal,     // a local read in its frame slot
        kFree,      // a free name read where its site found it
        kBinary,    // a binary operation run through its path
        kElement,   // an element of two locals, read in its cell (elements::numberAt)
        kMember,    // another property or element read, which may peek its object
        kRuns,      // any other operation
    };

    // What op is to its operation: constant, when the operation keeps one
    // for it (op then null or unused), else a local's frame slot (none in a
    // tree built for the general paths), or op itself, run. The operand owns
    // nothing: the operation frees what it names.
    static Operand decide(jsOpcode* op, const Variant* constant);
    // The same, a constant operation's value taken as the constant.
    static Operand of(jsOpcode* op);

    // The value where it lies, for a constant, a local in range or a free
    // name its site found in the nearest closure scope or in a plain global
    // slot; null: `read` must run the operation.
    [[gnu::always_inline]] const Variant* peek(jsRunner& runner) const {
        if (constant)
            return constant;
        if (u32(slot) < runner.getSlotCount())
            return &runner.frameSlot(u32(slot));
        return name ? peekName(*name, runner) : nullptr;
    }

    // A free name's value where its site found it last, for sites that
    // chose their way by freeName(): nothing else to test first.
    [[gnu::always_inline]] const Variant* peekFree(jsRunner& runner) const { return peekName(*name, runner); }

    // A local's value in its frame slot only, for sites where a constant
    // never stands (a constant index names its element at a property site).
    [[gnu::always_inline]] const Variant* peekLocal(jsRunner& runner) const { return runner.frameSlotAt(slot); }

    // The number in place (what peek answers, when it holds one).
    [[gnu::always_inline]] bool peekNumber(jsRunner& runner, LxCore::f64& number) const {
        const Variant* value = peek(runner);
        if (!value || value->getType() != Variant::kNumber)
            return false;
        number = value->toNumber();
        return true;
    }

    // The value into `into`: the constant copied, else the operation run
    // (an operand with neither leaves `into` as it is).
    [[gnu::always_inline]] Status read(jsRunner& runner, Variant& into) const {
        if (constant) {
            into = *constant;
            return kStatusOK;
        }
        return operation ? operation->execute(runner, into) : kStatusOK;
    }

    // The operation run, for sites that keep no constant for it and have
    // tried their local in place already (the operation is always there).
    [[gnu::always_inline]] Status run(jsRunner& runner, Variant& into) const {
        return operation->execute(runner, into);
    }

    // The same for a binary operation (runsBinary), through its path: each
    // site's call then has one target the processor foresees, where
    // execute's one jump serves every binary operation.
    inline Status runBinary(jsRunner& runner, Variant& into) const;

    // Whether peek may answer: a constant or a local with a slot.
    bool inPlace() const { return constant || slot >= 0; }
    // Whether peek may answer at times: also a free name, whose site's
    // memory can fail; callers fall back to read when it does.
    bool peeks() const { return inPlace() || name; }
    // A free name alone: peekFree may answer.
    bool freeName() const { return name && !inPlace(); }
    // A binary operation that runBinary may run (none in a tree built for
    // the general paths).
    bool runsBinary() const { return binaryPath != nullptr; }
    inline BinarySite* getBinary() const;    // null unless runsBinary
    // The same for a side known to run its binary operation: no test.
    inline BinarySite& binarySite() const;
    // An element site that elements::numberAt may read (none in a tree
    // built for the general paths).
    bool readsElement() const { return element.span >= 0; }
    const ElementPlace& elementPlace() const { return element; }
    const Variant* getConstant() const { return constant; }
    jsOpcode* getOperation() const { return operation; }
    i32 getSlot() const { return slot; }
    Kind getKind() const { return kind; }
    // The frame slot of a local read in place, else -1.
    i32 localSlot() const { return kind == Kind::kLocal ? slot : -1; }

    using BinaryPath = LxScript::BinaryPath;

private:
    jsOpcode* operation = nullptr;
    const Variant* constant = nullptr;
    const NameHit* name = nullptr;      // the site's, when op is a free name
    i32 slot = -1;
    ElementPlace element;
    Kind kind = Kind::kResult;
    // A binary operation's path, fixed when it was made; the operation is
    // the site it runs (runBinary and getBinary, in BinarySite.h, where the
    // site's class is known), so no pointer of its own is kept.
    BinaryPath binaryPath = nullptr;
};

// Each operand's value, in turn, into values, a block just taken from the
// slot stack: a value read in place is copied in with nothing old to give
// back. A call's arguments and an array literal's elements both run so.
inline Status readOperands(jsRunner& runner, const Operand* operands, u32 count,
                                                  Variant* values) {
    for (u32 i = 0; i < count; i++) {
        const Operand& operand = operands[i];
        if (const Variant* value = operand.peek(runner))
            values[i].copyOntoFresh(*value);
        else if (const Status s = operand.read(runner, values[i]))
            return s;
    }
    return kStatusOK;
}

}  // namespace LxScript
