// Assignments, const declarations, increments and decrements.
#include "script/engine/ops/Assignments.h"

#include <algorithm>
#include <new>
#include <utility>


#include "core/ErrorCodes.h"
#include "script/engine/ops/Call.h"
#include "script/engine/ops/Exceptions.h"
#include "script/engine/ops/Operators.h"

#include "script/engine/CompiledScript.h"
#include "script/engine/Property.h"
#include "script/engine/RealEngine.h"
#include "script/engine/Workspace.h"
#include "script/engine/access/Names.h"

namespace LxScript {

using LxCore::f64;
using LxCore::String;
namespace Err = LxCore::Err;

namespace {

DataPool& pool() { return DataPool::get(); }

Variant* copyOf(const Variant* constant) { return constant ? new Variant(*constant) : nullptr; }

// "=" after the compound operator's own text; the value without its
// missing left side.
void appendOperator(String& out, bool compound, const jsOpcode* value) {
    if (const auto* binary = compound ? kindCast<jsOpBinary>(value) : nullptr)
        out += operatorText(binary->getOperator());
    out += '=';
}

void appendValue(String& out, const jsOpcode* value, const Variant* constant) {
    if (constant)
        appendConstant(out, *constant);
    else if (value)
        value->appendSource(out);
}

// Attributes under which a store does more than replace the slot's value.
constexpr u32 kStoresOtherwise = kReadOnly | kWatched | kWatchpoint | kReResolve | kRemoved;

// Whether op reads the variable symbol: a local or a free name.
bool namesVariable(const jsOpcode* op, DataPoolId symbol) {
    if (!op || !(op->is(OpKind::kLocal) || op->is(OpKind::kName)))
        return false;
    const auto* name = static_cast<const jsOpVariable*>(op);
    return name->getSymbol() == symbol && !name->isAttribute();
}

// value, when it is a sum that goes back into the variable it starts from:
// every compound +=, and name = name + x. Only an optimisation: the sum
// lets go of the variable's text only when the store replaces it anyway.
jsOpBinary* appendOf(jsOpcode* value, bool compound, DataPoolId symbol) {
    auto* sum = kindCast<jsOpBinary>(value);
    if (!sum || sum->getOperator() != kOpAdd)
        return nullptr;
    return compound || namesVariable(sum->getLeft(), symbol) ? sum : nullptr;
}

// Two keys of element sites that name one element whenever the sites'
// objects are one: equal constants, or one local or free name.
bool sameKey(const jsOpcode* a, const jsOpcode* b) {
    if (a && b && a->isConstant() && b->isConstant()) {
        const Variant& x = static_cast<const jsOpConstant*>(a)->getValue();
        const Variant& y = static_cast<const jsOpConstant*>(b)->getValue();
        return x.getType() == y.getType() && x.getType() < Variant::kScriptObject && x == y;
    }
    return a && b && (a->is(OpKind::kLocal) || a->is(OpKind::kName)) && a->is(b->kind()) &&
           static_cast<const jsOpVariable*>(a)->getSymbol() == static_cast<const jsOpVariable*>(b)->getSymbol() &&
           localSlotOf(a) == localSlotOf(b);
}

// Whether two references are written alike, so that they name one place
// while nothing runs between their reads: one local or free name, or one
// name or key of object parts written alike (this, a local, a name, such
// a property or element). Only a filter: the place is found again where
// it lies when the value is appended (MemberTarget). Object parts are
// followed in a loop, however deep.
bool samePlace(const jsOpcode* a, const jsOpcode* b) {
    for (;;) {
        if (!a || !b)
            return false;
        if (dynamic_cast<const jsOpThis*>(a))
            return dynamic_cast<const jsOpThis*>(b) != nullptr;
        const auto* x = dynamic_cast<const jsOpVariable*>(a);
        const auto* y = dynamic_cast<const jsOpVariable*>(b);
        if (!x || !y || !a->is(b->kind()) || x->isAttribute() || y->isAttribute() || x->getSymbol() != y->getSymbol())
            return false;
        switch (a->kind()) {
            case OpKind::kLocal:
            case OpKind::kName:
                return localSlotOf(a) == localSlotOf(b);
            case OpKind::kIndex:
                if (!sameKey(static_cast<const jsOpIndex*>(a)->getIndex(),
                             static_cast<const jsOpIndex*>(b)->getIndex()))
                    return false;
                [[fallthrough]];
            case OpKind::kProperty:
                a = static_cast<const jsOpProperty*>(a)->getObject();
                b = static_cast<const jsOpProperty*>(b)->getObject();
                break;
            default:
                return false;
        }
    }
}

// value, when it is a sum whose left side is written as target is
// (o.p = o.p + x, a[i] = a[i] + x), for a property or element target.
// Not under GeneralBuild: its place is read where it lies.
jsOpBinary* memberAppendOf(jsOpcode* value, const jsOpVariable* target) {
    auto* sum = kindCast<jsOpBinary>(value);
    if (GeneralBuild::on() || !sum || sum->getOperator() != kOpAdd ||
        !(target->is(OpKind::kProperty) || target->is(OpKind::kIndex)))
        return nullptr;
    return samePlace(sum->getLeft(), target) ? sum : nullptr;
}

// value, when it is a call x.concat(...) whose receiver is written as the
// target is (decided on the call's side, jsOpCall::concatReceiver), or
// names the variable symbol.
jsOpCall* concatOf(jsOpcode* value, const jsOpcode* target) {
    auto* call = dynamic_cast<jsOpCall*>(value);
    return call && samePlace(call->concatReceiver(), target) ? call : nullptr;
}
jsOpCall* concatOf(jsOpcode* value, DataPoolId symbol) {
    auto* call = dynamic_cast<jsOpCall*>(value);
    return call && namesVariable(call->concatReceiver(), symbol) ? call : nullptr;
}

// The value a store simply replaces in property, held by holder: an own,
// writable slot that nothing watches, plain or aliasing a local of an
// activation (a closure's variable, an argument), and no site keeps. Null
// otherwise.
Variant* plainValue(Property* property, Object* holder) {
    if (!property || !holder || property->getOwner() != holder ||
        (property->getAttributes() & kStoresOtherwise) || property->isKept() || holder->getPutThrough())
        return nullptr;
    switch (property->getKind()) {
        case Property::kPlain:
            return &property->cachedValue();
        case Property::kRef:
            return property->get(holder, 0);    // the local its write replaces
        default:
            return nullptr;
    }
}

// The same for a reference's slot.
Variant* plainVariable(const Reference& reference) { return plainValue(reference.property, reference.object); }

String* textOf(Variant* variable) { return variable ? variable->stringText() : nullptr; }

// The text of holder's own slot named symbol, as a plain store of the name
// replaces it and does nothing else: the store writes the slot the own
// lookup answers first (Object::ownCell), a value in its cell of a
// writable slot or a plain slot's (plainValue), on a valid holder with no
// live object and nothing to put through. Null otherwise.
String* ownText(Object& holder, DataPoolId symbol) {
    if (!holder.isValidByte() || holder.getLiveObject() || holder.getPutThrough())
        return nullptr;
    u32 attributes = 0;
    SlotCell* c = holder.ownCell(symbol, attributes);
    if (!c || (attributes & kStoresOtherwise))
        return nullptr;
    if (c->isSlot())
        return textOf(plainValue(c->slot, &holder));
    return c->kind == SlotCell::kString ? &c->string() : nullptr;
}

// The target as an index, for the element fast paths.
jsOpIndex* indexOf(jsOpVariable* target) {
    return kindCast<jsOpIndex>(target);
}

// A local slot of the running function.
class SlotTarget final : public AppendTarget {
public:
    explicit SlotTarget(i32 slot) : slot(slot) {}
    String* text(jsRunner& runner) override { return textOf(runner.slot(slot)); }

private:
    i32 slot;
};

// A name resolved after its value, as name = name + x stores.
class NameTarget final : public AppendTarget {
public:
    explicit NameTarget(jsOpVariable& name) : name(name) {}
    String* text(jsRunner& runner) override {
        Reference reference;
        if (name.getReference(runner, reference, kRefQuiet) != kStatusOK)
            return nullptr;
        return textOf(plainVariable(reference));
    }

private:
    jsOpVariable& name;
};

// A property or element that a plain store replaces, found as the store
// finds it with nothing run: the object the target's object part gives
// where it lies (peekObject: a local, this, a name or a property holding
// an object), the target's name or its key read in place (key: a number
// or a text), and that object's own slot of the name (ownText).
class MemberTarget final : public AppendTarget {
public:
    MemberTarget(const jsOpProperty& target, const Operand& key) : target(target), key(key) {}
    String* text(jsRunner& runner) override {
        Object* o = target.getObject()->peekObject(runner);
        DataPoolId symbol = target.getSymbol();
        if (!o || (target.is(OpKind::kIndex) && !keySymbol(runner, symbol)))
            return nullptr;
        return ownText(*o, symbol);
    }

private:
    // The name the key gives when reading it runs nothing, as the store
    // names its slot by it.
    bool keySymbol(jsRunner& runner, DataPoolId& symbol) const {
        const Variant* k = key.peek(runner);
        if (!k || (k->getType() != Variant::kNumber && k->getType() != Variant::kString))
            return false;
        symbol = pool().add(*k);
        return true;
    }

    const jsOpProperty& target;
    const Operand& key;
};

// A place that holds no text to append to: the sums of a chain once its
// value is no text.
class NoPlace final : public AppendTarget {
public:
    String* text(jsRunner&) override { return nullptr; }
};

// The simple values of a chain's later terms, kept in order while the terms
// run, so that nothing they run sees the place change; appended once the
// last has run. The first kKept lie here, and those before them are folded
// into one text of their own, so a chain of any length keeps no more.
class Tail {
public:
    Tail() {}
    Tail(const Tail&) = delete;
    Tail& operator=(const Tail&) = delete;
    ~Tail() { clear(); }

    bool empty() const { return count == 0 && !folds; }
    void clear() {
        for (u32 i = 0; i < count; i++)
            kept[i].value.~Variant();
        count = 0;
        folds = false;
        folded.clear();
    }
    void add(const Variant& value) {
        if (count == kKept)
            fold();
        ::new (static_cast<void*>(&kept[count].value)) Variant(value);
        count++;
    }
    // Every value kept, after text.
    void appendTo(String& text) const {
        if (folds)
            text += folded;
        for (u32 i = 0; i < count; i++)
            text += *Variant::asString(kept[i].value);
    }
    // The place's text followed by the values, into result: when held (the
    // place's text, asked once every term has run) is result's, the place
    // lets go of it first, so that it grows in place, and holds the sum at
    // once, as appendInPlace leaves it; else the sum is result's alone.
    void appendInto(Variant& result, String* held) const {
        String* sum = result.stringText();
        if (!held || !sum->sharesBufferWith(*held)) {
            appendTo(*sum);
            return;
        }
        String text = *sum;
        const i32 before = text.length();
        held->clear();
        sum->clear();
        try {
            appendTo(text);
        } catch (...) {
            text.erase(before);
            *held = text;
            *sum = text;
            throw;
        }
        *held = text;
        *sum = text;
    }

private:
    static constexpr u32 kKept = 8;
    void fold() {
        folds = true;
        for (u32 i = 0; i < count; i++) {
            folded += *Variant::asString(kept[i].value);
            kept[i].value.~Variant();
        }
        count = 0;
    }
    union Kept {
        Kept() {}
        ~Kept() {}
        Variant value;
    };
    Kept kept[kKept];
    u32 count = 0;
    bool folds = false;
    String folded;
};

// A property target's reference holds the slot the object's own read would
// find by name, the lookup just made: its value is read from it, with no
// second lookup. A name's reference (the scope's) reads by name.
void readTarget(const jsOpVariable& target, const Reference& reference, Variant& result) {
    Object* holder = reference.object;
    Property* slot = reference.property;
    if (!holder) {
        result.clear();
        return;
    }
    if (!slot || !target.is(OpKind::kProperty)) {
        holder->get(reference.symbol, result, 0);
        return;
    }
    readSlot(*slot, holder, result);
}

}  // namespace

String* ReferenceTarget::text(jsRunner&) { return textOf(plainVariable(reference)); }

AppendChain::~AppendChain() { jsOpcode::operator delete(sums); }

// The place's value is read first and each term runs in its turn, as
// always; while the sum is a text and each term's value a simple one,
// adding them runs nothing, so the values are kept and the text is taken
// from the place only once the last term has run (whatever a term ran may
// have changed the place: it is asked again then).
Status AppendChain::run(jsRunner& runner, Variant& result, AppendTarget& target) const {
    if (runner.stackExhausted())
        return runner.stackOverrun();
    if (const Status status = first->getLeftOperand().read(runner, result))
        return status;
    Tail tail;
    for (u32 i = 0; i <= count; i++) {
        jsOpBinary& sum = i == 0 ? *first : *sums[i - 1];
        if (result.getType() != Variant::kString)
            return runFrom(runner, result, i);
        const Operand& side = sum.getRightOperand();
        const Variant* right = side.peek(runner);
        Variant made;
        if (!right) {
            if (const Status status = side.read(runner, made))
                return status;
            right = &made;
        }
        if (right->getType() < Variant::kScriptObject) {
            tail.add(*right);
            continue;
        }
        // An object's text may be anything and may read the place: the
        // sum so far is made, a copy, and the object added by the rule,
        // held here while its methods run.
        if (right != &made)
            made = *right;
        tail.appendTo(*result.stringText());
        tail.clear();
        if (const Status status = sum.withRightValue(runner, result, made))
            return status;
    }
    if (!tail.empty())
        tail.appendInto(result, target.text(runner));
    return kStatusOK;
}

// The sums from i on, each adding its right side to a value that is no
// text, by its own rule.
Status AppendChain::runFrom(jsRunner& runner, Variant& result, u32 i) const {
    NoPlace none;
    for (; i <= count; i++) {
        jsOpBinary& sum = i == 0 ? *first : *sums[i - 1];
        if (const Status status = sum.executeFromLeft(runner, result, none))
            return status;
    }
    return kStatusOK;
}

// Walked in a loop, however long the chain. Only an optimisation: a
// shortage of memory leaves no chain.
template <class Starts>
void AppendChain::decide(jsOpcode* value, Starts starts) {
    if (GeneralBuild::on())
        return;
    u32 n = 0;      // the sums around the innermost
    jsOpBinary* inner = kindCast<jsOpBinary>(value);
    for (; inner && inner->getOperator() == kOpAdd && inner->getLeft(); n++) {
        if (starts(inner->getLeft()))
            break;
        inner = kindCast<jsOpBinary>(const_cast<jsOpcode*>(inner->getLeft()));
    }
    if (!inner || inner->getOperator() != kOpAdd || !inner->getLeft() || n == 0)
        return;     // no such chain, or one sum alone (appendOf's)
    try {
        sums = static_cast<jsOpBinary**>(jsOpcode::operator new(sizeof(jsOpBinary*) * n));
    } catch (const std::bad_alloc&) {
        return;
    }
    first = inner;
    count = n;
    jsOpcode* op = value;
    for (u32 i = n; i-- > 0;) {
        sums[i] = static_cast<jsOpBinary*>(op);
        op = const_cast<jsOpcode*>(sums[i]->getLeft());
    }
}

bool objectToPrimitiveInPlace(jsRunner& runner, Variant& value, LxCore::u8 hint) {
    Object* object = objectOf(value);
    if (!object)
        return true;
    Variant primitive;
    if (!object->getDefaultValue(primitive, hint) || runner.errorPending())
        return false;
    value = primitive;
    return true;
}

// ---------------------------------------------------------------------------
// target = value

jsOpAssign::jsOpAssign(jsOpVariable* target, jsOpcode* value, const Variant* constant, bool compound)
    : target(target),
      source(Operand::decide(value, copyOf(constant))),
      compound(compound),
      append(appendFor(value, compound)),
      concat(target && !compound ? concatOf(value, target) : nullptr),
      element(indexOf(target)),
      placeKey(element ? Operand::of(element->getIndex()) : Operand()),
      member(compound ? kindCast<jsOpProperty>(target) : nullptr),
      memberSide(member ? numberUpdateSide(value, memberOp) : nullptr),
      appendingWay(target && (target->is(OpKind::kName) || target->is(OpKind::kLocal)) ? &appendNamedChainWay
                                                                                        : &appendMemberWay),
      way(wayOf()) {}

jsOpAssign::~jsOpAssign() {
    delete target;
    delete source.getOperation();
    delete source.getConstant();
}

// The sum that starts from the target's own value: a compound's value, or
// a sum written with the target on its left; else a chain of sums may.
jsOpBinary* jsOpAssign::appendFor(jsOpcode* value, bool compound) {
    if (!target || target->isAttribute())
        return nullptr;
    const DataPoolId symbol = target->getSymbol();
    if (compound || target->is(OpKind::kName)) {
        jsOpBinary* sum = appendOf(value, compound, symbol);
        if (!sum && !compound)
            chain.decide(value, [symbol](const jsOpcode* left) { return namesVariable(left, symbol); });
        return sum;
    }
    if (!target->is(OpKind::kProperty) && !target->is(OpKind::kIndex))
        return nullptr;
    jsOpBinary* sum = memberAppendOf(value, target);
    const jsOpVariable* place = target;
    if (!sum)
        chain.decide(value, [place](const jsOpcode* left) { return samePlace(left, place); });
    return sum;
}

// How the assignment runs, decided when it is made: the value run, or read
// where it lies, or a sum appended to the name's value, then stored;
// compound; or no target at all.
jsOpAssign::Way jsOpAssign::wayOf() const {
    if (!target)
        return &noTargetWay;
    if (compound)
        return &compoundWay;
    const bool named = target->is(OpKind::kName) || target->is(OpKind::kLocal);
    if (append && named)
        return &appendWay;
    if (append || !chain.empty())
        return source.runsBinary() ? &runWatchingWay<true> : &runWatchingWay<false>;
    if (concat)
        return named ? &concatWay : &concatMemberWay;
    if (!source.getOperation() || source.peeks())
        return &peekWay;
    return source.runsBinary() ? &runWay<true> : &runWay<false>;
}

Status jsOpAssign::execute(jsRunner& runner, Variant& result) { return way(*this, runner, result); }

// The value comes before the target's object and index: in o[i] = f(),
// f runs before o and i are evaluated.
template <bool kBinary>
Status jsOpAssign::runWay(jsOpAssign& self, jsRunner& runner, Variant& result) {
    if (const Status status = kBinary ? self.source.runBinary(runner, result) : self.source.run(runner, result))
        return status;
    return self.store(runner, result);
}

// A constant or a local where it lies: no call to read it. (An assignment
// without a value leaves the result as it is, as read does.)
Status jsOpAssign::peekWay(jsOpAssign& self, jsRunner& runner, Variant& result) {
    if (const Variant* value = self.source.peek(runner))
        result = *value;
    else if (const Status status = self.source.read(runner, result))
        return status;
    return self.store(runner, result);
}

Status jsOpAssign::peekNameStatementWay(jsOpAssign& self, jsRunner& runner, Variant& result) {
    auto& name = static_cast<jsOpName&>(*self.target);   // asName() said so (setStatementValue)
    const Variant* value = self.source.peek(runner);
    if (!value) {
        if (const Status status = self.source.read(runner, result))
            return status;
        return name.assign(runner, result);
    }
    if (!runner.scriptLevel && name.assignInPlace(runner, *value))
        return kStatusOK;
    result = *value;
    return name.assign(runner, result);
}

void jsOpAssign::setStatementValue() {
    if (way == &peekWay && target->asName() && !GeneralBuild::on())
        way = &peekNameStatementWay;
}

Status jsOpAssign::compoundWay(jsOpAssign& self, jsRunner& runner, Variant& result) {
    return self.assignCompound(runner, result);
}

// A sum that starts from the name's own value, which may give it its text.
Status jsOpAssign::appendWay(jsOpAssign& self, jsRunner& runner, Variant& result) {
    NameTarget into(*self.target);
    if (const Status status = self.append->executeAppending(runner, result, into))
        return status;
    return self.store(runner, result);
}

template <bool kBinary>
Status jsOpAssign::runWatchingWay(jsOpAssign& self, jsRunner& runner, Variant& result) {
    if (const Status status = kBinary ? self.source.runBinary(runner, result) : self.source.run(runner, result))
        return status;
    if (result.getType() == Variant::kString) [[unlikely]]
        self.way = self.appendingWay;
    return self.store(runner, result);
}

Status jsOpAssign::appendMemberWay(jsOpAssign& self, jsRunner& runner, Variant& result) {
    MemberTarget into(static_cast<const jsOpProperty&>(*self.target), self.placeKey);
    return self.appendThrough(runner, result, into);
}

Status jsOpAssign::appendNamedChainWay(jsOpAssign& self, jsRunner& runner, Variant& result) {
    NameTarget into(*self.target);
    return self.appendThrough(runner, result, into);
}

Status jsOpAssign::appendThrough(jsRunner& runner, Variant& result, AppendTarget& into) {
    if (const Status status = chain.empty() ? append->executeAppending(runner, result, into)
                                            : chain.run(runner, result, into))
        return status;
    if (result.getType() != Variant::kString)
        way = source.runsBinary() ? &runWatchingWay<true> : &runWatchingWay<false>;
    return store(runner, result);
}

// name = name.concat(...): the name's text may be appended to in place.
Status jsOpAssign::concatWay(jsOpAssign& self, jsRunner& runner, Variant& result) {
    NameTarget into(*self.target);
    if (const Status status = self.concat->executeAppending(runner, result, into))
        return status;
    return self.store(runner, result);
}

Status jsOpAssign::concatMemberWay(jsOpAssign& self, jsRunner& runner, Variant& result) {
    MemberTarget into(static_cast<const jsOpProperty&>(*self.target), self.placeKey);
    if (const Status status = self.concat->executeAppending(runner, result, into))
        return status;
    return self.store(runner, result);
}

// No target: error 3.
Status jsOpAssign::noTargetWay(jsOpAssign& self, jsRunner& runner, Variant& result) {
    result.clear();
    runner.engine->setError(Err::kCannotAssign);
    return runner.status();
}

inline Status jsOpAssign::store(jsRunner& runner, const Variant& value) {
    return element ? element->assign(runner, value) : target->assign(runner, value);
}

Status jsOpAssign::assignCompound(jsRunner& runner, Variant& result) {
    jsOpcode* value = source.getOperation();
    if (element && value)
        return element->assignCompound(runner, *value, append, result);
    if (member && value) {
        // A watch on the slot may have thrown: the status says so.
        if (memberSide && member->updateOwn(runner, *memberSide, memberOp, result))
            return runner.status();
        if (const SlotCell* cell; Object* o = member->ownNumber(runner, cell))
            return updateMember(runner, *o, cell->number, *value, result);
    }
    return assignCompoundGenerally(runner, result);
}

Status jsOpAssign::assignCompoundGenerally(jsRunner& runner, Variant& result) {
    jsOpcode* value = source.getOperation();
    Reference reference;
    if (const Status status = target->getReference(runner, reference, kRefQuiet))
        return status;
    readTarget(*target, reference, result);
    if (runner.errorPending())
        return runner.status();
    ReferenceTarget into(reference);
    if (const Status status = append ? append->executeAppending(runner, result, into)
                                     : value->execute(runner, result))
        return status;
    assignReference(reference, result);
    return runner.status();
}

// The own number read where it lies, the receiver held while the right
// side runs (it may drop the last other hold), the sum stored by the
// property's rule. No reference means no text to append to in place.
Status jsOpAssign::updateMember(jsRunner& runner, Object& receiver, f64 number, jsOpcode& value,
                                Variant& result) {
    ObjectRef hold(&receiver);
    result.setNumber(number);
    Reference none;
    ReferenceTarget into(none);
    if (const Status status = append ? append->executeAppending(runner, result, into) : value.execute(runner, result))
        return status;
    member->storeUpdated(&receiver, result);
    return runner.status();
}

void jsOpAssign::appendSource(String& out) const {
    if (target)
        target->appendSource(out);
    appendOperator(out, compound, source.getOperation());
    appendValue(out, source.getOperation(), source.getConstant());
}

void jsOpAssign::writeOperands(CompiledScriptWriter& writer) const {
    writer.writeNode(target);
    writer.writeNode(source.getOperation());
    writer.writeConstant(source.getConstant());
    writer.writeBool(compound);
}

// ---------------------------------------------------------------------------
// name = value

jsOpLocalAssign::jsOpLocalAssign(i32 slot, DataPoolId symbol, jsOpcode* value, const Variant* constant,
                                 bool compound, bool discardResult)
    : slot(slot),
      slotOffset(intptr_t(slot) * intptr_t(sizeof(Variant))),
      value(value),
      constant(copyOf(constant)),
      plain(compound ? Operand() : Operand::decide(value, this->constant)),
      symbol(symbol),
      compound(compound),
      discardResult(discardResult),
      append(appendFor(value)),
      concat(compound ? nullptr : concatOf(value, symbol)),
      appendsOtherwise(!chain.empty() || concat) {
    way = plain.peeks()                         ? &copyWay
          : !chain.empty()                      ? &chainWay
          : compound || append || concat ? &combineWay
                                                : &runWay;
    copyReach = way == &copyWay && slot >= 0 && !GeneralBuild::on() ? std::max(slot, plain.localSlot()) : -1;
    sourceOffset = intptr_t(plain.localSlot()) * intptr_t(sizeof(Variant));
    if (way == &runWay && discardResult && !this->constant && inBlock(slot) && !GeneralBuild::on())
        way = &runDeclarationWay;
}

jsOpBinary* jsOpLocalAssign::appendFor(jsOpcode* value) {
    jsOpBinary* sum = appendOf(value, compound, symbol);
    const DataPoolId name = symbol;
    if (!sum && !compound)
        chain.decide(value, [name](const jsOpcode* left) { return namesVariable(left, name); });
    return sum;
}

jsOpLocalAssign::~jsOpLocalAssign() {
    delete value;
    delete constant;
}

// A sum alone takes one test, as before chains and concat.
inline Status jsOpLocalAssign::runAppending(jsRunner& runner, Variant& result,
                                                                   AppendTarget& target) {
    if (append)
        return append->executeAppending(runner, result, target);
    if (appendsOtherwise) [[unlikely]]
        return appendOtherwise(runner, result, target);
    return value->execute(runner, result);
}

Status jsOpLocalAssign::appendOtherwise(jsRunner& runner, Variant& result, AppendTarget& target) {
    return concat ? concat->executeAppending(runner, result, target) : chain.run(runner, result, target);
}

inline Status jsOpLocalAssign::computeValue(jsRunner& runner, Variant& result,
                                                                   AppendTarget* target) {
    if (constant && !compound) {
        result = *constant;
        return kStatusOK;
    }
    if (target)
        return runAppending(runner, result, *target);
    return value->execute(runner, result);
}

// A slot of the frame's block takes the value without a Reference on the
// stack: a constant or another local straight from where it lies, else
// through result.
Status jsOpLocalAssign::execute(jsRunner& runner, Variant& result) { return way(*this, runner, result); }

Status jsOpLocalAssign::runWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result) {
    return self.assignThroughResult(runner, result);
}

Status jsOpLocalAssign::runStatementWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result) {
    return self.runStatement(runner, result);
}

// A declared local written from a with or catch body, found before the
// value runs (declaredLocalForWrite); the frame's block never moves.
Status jsOpLocalAssign::assignDeclared(jsRunner& runner, Variant& local, Variant& result) {
    if (const Status status = computeValue(runner, result))
        return status;
    noteStoredUnder(symbol, result);
    return storeResult(local, result);
}

// A slot below the special ones stands only in function code, which runs
// only in a call frame of its own function, and that frame's block holds
// every local and parameter (slotCountFor; the compiled-text reader refuses
// a slot past the layout): the statement's copy tests no range.
void jsOpLocalAssign::setStatementValue() {
    if (way == &copyWay && copyReach >= 0 && copyReach < Workspace::kArgumentsSlot)
        way = plain.localSlot() >= 0 ? &copyLocalStatementWay
              : plain.freeName()          ? &copyNameStatementWay
                                          : &copyStatementWay;
    else if (way == &runWay && !discardResult && !GeneralBuild::on() && inBlock(slot) &&
             kindCast<jsOpCaughtValue>(value))
        way = &copyCaughtStatementWay;
    else if (way == &runWay && !discardResult && !GeneralBuild::on())
        way = !inBlock(slot)       ? &runStatementWay
              : plain.runsBinary() ? &runLocalStatementWay<true>
                                   : &runLocalStatementWay<false>;
}

Status jsOpLocalAssign::combineWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result) {
    return self.combineInSlot(runner, result);
}

// A slot outside the frame's block goes through combineInSlot too.
Status jsOpLocalAssign::chainWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result) {
    Variant* local = runner.frameSlotAt(self.slot);
    if (!local || local->getType() == Variant::kString)
        return self.combineInSlot(runner, result);
    if (const Status status = self.plain.runsBinary() ? self.plain.runBinary(runner, result)
                                                      : self.value->execute(runner, result))
        return status;
    return self.storeResult(*local, result);
}

Status jsOpLocalAssign::copyWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result) {
    if (u32(self.slot) >= runner.getSlotCount())
        return self.assignOutsideFrame(runner, result);
    Variant& local = runner.frameSlot(u32(self.slot));
    const Variant* in = self.plain.peek(runner);
    if (!in)
        return self.assignThroughResult(runner, result);
    // A simple value over a simple value copies inline and keeps no frame.
    if (in->getType() < Variant::kString && local.getType() < Variant::kScriptObject && !self.discardResult) {
        local = *in;
        result = local;
        return kStatusOK;
    }
    return self.copyInPlace(*in, local, result);
}

inline Status jsOpLocalAssign::copyPeeked(jsRunner& runner, const Variant* in, Variant& result) {
    if (in)
        return copyStatement(*in, atOffset(&runner.frameSlot(0), slotOffset), result);
    return assignThroughResult(runner, result);
}

Status jsOpLocalAssign::copyLocalStatementWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result) {
    Variant* const block = &runner.frameSlot(0);
    return self.copyStatement(atOffset(block, self.sourceOffset), atOffset(block, self.slotOffset), result);
}

Status jsOpLocalAssign::copyStatementWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result) {
    return self.copyPeeked(runner, self.plain.peek(runner), result);
}

Status jsOpLocalAssign::copyNameStatementWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result) {
    return self.copyPeeked(runner, self.plain.peekFree(runner), result);
}

Status jsOpLocalAssign::copyCaughtStatementWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result) {
    return self.copyPeeked(runner, static_cast<const jsOpCaughtValue*>(self.value)->peek(runner), result);
}

// A simple value goes to the slot alone when result holds nothing either.
inline Status jsOpLocalAssign::copyStatement(const Variant& in, Variant& local, Variant& result) const {
    if (in.getType() < Variant::kString && local.getType() < Variant::kScriptObject &&
        result.getType() < Variant::kString) {
        local = in;
        return kStatusOK;
    }
    return copyStatementValue(in, local, result);
}

// A bound object is copied with no general guard, and result, which no one
// reads, is left alone when it holds that object already.
Status jsOpLocalAssign::copyStatementValue(const Variant& in, Variant& local, Variant& result) const {
    if (&in != &local && !(in.getObject() && local.holdObjectOf(in)))
        local = in;
    if (!discardResult && result.holdsSameObject(local))
        return kStatusOK;
    return giveResult(local, result);
}

Status jsOpLocalAssign::copyInPlace(const Variant& in, Variant& local, Variant& result) const {
    if (&in != &local)
        local = in;
    return giveResult(local, result);
}

// A plain value that runs (or a local this frame does not hold in place):
// into result, then copied into the slot, which never moves while the
// frame runs.
Status jsOpLocalAssign::assignThroughResult(jsRunner& runner, Variant& result) {
    Variant* const target = runner.frameSlotAt(slot);
    if (!target)
        return assignOutsideFrame(runner, result);
    if (const Status status = computeValue(runner, result))
        return status;
    return storeResult(*target, result);
}

// A simple value over a simple value is copied here, with no call; else an
// object result moves into the slot.
[[gnu::always_inline]] inline Status jsOpLocalAssign::storeStatementValue(Variant& local, Variant& result) {
    if (result.getType() < Variant::kString && local.getType() < Variant::kScriptObject) {
        local = result;
        return kStatusOK;
    }
    return takeObjectOrCopy(local, result);
}

// Only a call frame has a block of slots, and nothing reads a statement's
// value there (see copyStatementWay): an object result may move into the
// slot. Anything else is copied, so that result keeps the text it reuses.
Status jsOpLocalAssign::runStatement(jsRunner& runner, Variant& result) {
    if (u32(slot) >= runner.getSlotCount())
        return assignOutsideFrame(runner, result);
    if (const Status status = value->execute(runner, result))
        return status;
    // The block never moves while the frame runs.
    return storeStatementValue(runner.frameSlot(u32(slot)), result);
}


// As runStatement for a slot the block holds (see setStatementValue): the
// slot is found before the value runs, so that only it and result are kept.
template <bool kBinary>
Status jsOpLocalAssign::runLocalStatementWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result) {
    Variant& local = atOffset(&runner.frameSlot(0), self.slotOffset);
    if (const Status status = kBinary ? self.plain.runBinary(runner, result) : self.value->execute(runner, result))
        return status;
    return storeStatementValue(local, result);
}

// A declaration's value, moved into a slot the block holds; result is left
// undefined, as storeResult leaves it.
Status jsOpLocalAssign::runDeclarationWay(jsOpLocalAssign& self, jsRunner& runner, Variant& result) {
    Variant& local = atOffset(&runner.frameSlot(0), self.slotOffset);
    if (const Status status = self.value->execute(runner, result))
        return status;
    return moveDeclared(local, result);
}

// A simple value over a simple value is copied and result emptied, each
// type read once; a bound object changes holders with no general guard.
inline Status jsOpLocalAssign::moveDeclared(Variant& local, Variant& result) {
    if (result.getType() < Variant::kString && local.getType() < Variant::kScriptObject) {
        local = result;
        result.clear();
        return kStatusOK;
    }
    if (result.getObject() && local.takeObjectFrom(result))
        return kStatusOK;
    local = std::move(result);
    if (result.getType() != Variant::kUndefined)
        result.clear();
    return kStatusOK;
}

// Out of line: a simple value's step keeps no more registers for it.
Status jsOpLocalAssign::takeObjectOrCopy(Variant& local, Variant& result) {
    if (result.getObject() && local.takeObjectFrom(result))
        return kStatusOK;
    if (result.getType() == Variant::kScriptObject)
        local = std::move(result);
    else
        local = result;
    return kStatusOK;
}

// A discarded result is moved in, so an object changes holders without a
// count going up and down again.
inline Status jsOpLocalAssign::storeResult(Variant& local, Variant& result) const {
    if (!discardResult) {
        local = result;
        return kStatusOK;
    }
    local = std::move(result);
    if (result.getType() != Variant::kUndefined)
        result.clear();
    return kStatusOK;
}

// Compound, or a sum that starts from the slot's own value: that value may
// give its text to the sum.
Status jsOpLocalAssign::combineInSlot(jsRunner& runner, Variant& result) {
    Variant* const target = runner.frameSlotAt(slot);
    if (!target)
        return assignOutsideFrame(runner, result);
    if (compound)
        result = *target;
    SlotTarget into(slot);
    if (const Status status = runAppending(runner, result, into))
        return status;
    return storeResult(*target, result);
}

Status jsOpLocalAssign::assignOutsideFrame(jsRunner& runner, Variant& result) {
    // Script-level code has no block of slots: its names go the general way.
    if (slot < 0 && !compound && runner.getSlotCount() != 0)
        if (Variant* local = declaredLocalForWrite(runner, symbol, declared))
            return assignDeclared(runner, *local, result);
    if (slot < 0) {
        Reference reference;
        runner.getScope()->resolveForWrite(symbol, reference, kRefQuiet);
        if (runner.errorPending())
            return runner.status();
        if (compound) {
            const Variant* current =
                reference.property ? reference.property->get(reference.object, 0) : nullptr;
            if (current)
                result = *current;
            else
                result.clear();
        }
        ReferenceTarget into(reference);
        if (const Status status = computeValue(runner, result, &into))
            return status;
        assignReference(reference, result);
        if (const Status status = runner.status())
            return status;
    } else {
        Variant* local = runner.slot(slot);
        if (!local)
            return runner.status();
        if (compound)
            result = *local;
        SlotTarget into(slot);
        if (const Status status = computeValue(runner, result, &into))
            return status;
        *local = result;
    }
    if (discardResult && result.getType() != Variant::kUndefined)
        result.clear();
    return kStatusOK;
}

void jsOpLocalAssign::appendSource(String& out) const {
    out += pool().getSymbol(symbol);
    appendOperator(out, compound, value);
    appendValue(out, value, constant);
}

void jsOpLocalAssign::writeOperands(CompiledScriptWriter& writer) const {
    writer.writeSymbol(symbol);
    writer.writeInteger(slot);
    writer.writeNode(value);
    writer.writeConstant(constant);
    writer.writeBool(compound);
    writer.writeBool(discardResult);
}

// ---------------------------------------------------------------------------
// const name = value

jsOpConstAssign::jsOpConstAssign(i32 slot, DataPoolId symbol, jsOpcode* value, const Variant* constant,
                                 bool discardResult)
    : jsOpLocalAssign(slot, symbol, value, constant, false, discardResult) {}

Status jsOpConstAssign::execute(jsRunner& runner, Variant& result) {
    if (const Status status = computeValue(runner, result))
        return status;
    runner.getScope()->declareConstant(symbol, slot, result);
    const Status status = runner.status();
    if (status == kStatusOK && discardResult)
        result.clear();
    return status;
}

void jsOpConstAssign::appendSource(String& out) const {
    out += "const ";
    jsOpLocalAssign::appendSource(out);
}

// ---------------------------------------------------------------------------
// ++ and --

namespace {

void appendStep(String& out, f64 delta) { out += delta > 0 ? "++" : "--"; }

}  // namespace

jsOpIncDec::jsOpIncDec(jsOpVariable* target, i32 delta, bool postfix)
    : target(target), element(indexOf(target)), member(kindCast<jsOpProperty>(target)), delta(delta),
      postfix(postfix) {}

jsOpIncDec::~jsOpIncDec() { delete target; }

Status jsOpIncDec::execute(jsRunner& runner, Variant& result) {
    if (element && element->stepInPlace(runner, delta, postfix, result))
        return kStatusOK;
    if (member && member->stepOwn(runner, delta, postfix, result))
        return runner.status();
    return stepGenerally(runner, result);
}

Status jsOpIncDec::stepGenerally(jsRunner& runner, Variant& result) {
    if (!target) {
        runner.engine->setError(Err::kCannotAssign);
        result.clear();
        return runner.status();
    }
    Reference reference;
    bool done = false;
    if (const Status status = element ? element->step(runner, reference, delta, postfix, result, done)
                                      : target->getReference(runner, reference, 0))
        return status;
    if (done)
        return kStatusOK;
    if (!reference.property) {
        if (!reference.object ||
            (reference.object == runner.engine->getGlobal() && target->isPlainName()))
            runner.engine->setError(Err::kUndefined, pool().getSymbol(reference.symbol), -1, false);
        result.setNaN();
        return runner.status();
    }
    const Variant* current = reference.property->get(reference.object, 0);
    if (current)
        result = *current;
    else
        result.clear();
    // A conversion that raises stores nothing: the value stays.
    if (!toPrimitiveInPlace(runner, result))
        return runner.status();
    const f64 x = result.toNumber();
    result.setNumber(x + delta);
    if (!reference.property->isReadOnly())
        assignReference(reference, result);
    if (postfix)
        result.setNumber(x);
    return runner.status();
}

void jsOpIncDec::appendSource(String& out) const {
    if (!postfix)
        appendStep(out, delta);
    if (target)
        target->appendSource(out);
    else
        out += "[no lvalue]";
    if (postfix)
        appendStep(out, delta);
}

void jsOpIncDec::writeOperands(CompiledScriptWriter& writer) const {
    writer.writeNode(target);
    writer.writeInt16(delta);
    writer.writeBool(postfix);
}

jsOpLocalIncDec::jsOpLocalIncDec(i32 slot, DataPoolId symbol, f64 delta, bool postfix)
    : symbol(symbol), slot(slot), delta(delta), postfix(postfix) {}

// A number in a slot of the frame's block steps in place.
Status jsOpLocalIncDec::execute(jsRunner& runner, Variant& result) {
    if (u32(slot) < runner.getSlotCount()) {
        Variant& local = runner.frameSlot(u32(slot));
        if (local.getType() == Variant::kNumber) {
            const f64 x = local.toNumber();
            local.setNumber(x + delta);
            result.setNumber(postfix ? x : x + delta);
            return runner.status();
        }
    }
    return stepOutsideFrame(runner, result);
}

Status jsOpLocalIncDec::stepOutsideFrame(jsRunner& runner, Variant& result) {
    f64 x;
    if (slot < 0) {
        Reference reference;
        runner.getScope()->resolveForWrite(symbol, reference, 0);
        if (runner.errorPending())
            return runner.status();
        const Variant* current =
            reference.property ? reference.property->get(reference.object, 0) : nullptr;
        if (current)
            result = *current;
        else
            result.clear();
        if (!toPrimitiveInPlace(runner, result))
            return runner.status();
        x = result.toNumber();
        result.setNumber(x + delta);
        assignReference(reference, result);
    } else {
        Variant* local = runner.slot(slot);
        if (!local)
            return runner.status();
        if (local->getType() == Variant::kNumber) {
            x = local->toNumber();
        } else {
            Variant primitive(*local);
            if (!toPrimitiveInPlace(runner, primitive))
                return runner.status();
            x = primitive.toNumber();
        }
        local->setNumber(x + delta);
    }
    result.setNumber(postfix ? x : x + delta);
    return runner.status();
}

void jsOpLocalIncDec::appendSource(String& out) const {
    if (!postfix)
        appendStep(out, delta);
    out += pool().getSymbol(symbol);
    if (postfix)
        appendStep(out, delta);
}

void jsOpLocalIncDec::writeOperands(CompiledScriptWriter& writer) const {
    writer.writeSymbol(symbol);
    writer.writeInteger(slot);
    writer.writeNumber(delta);
    writer.writeBool(postfix);
}

}  // namespace LxScript
