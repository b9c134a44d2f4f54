// The engine's share of the object model: the ring and its teardown, the
// class table, the reference table, the native maps and the object listings.
#include <unordered_map>

#include "core/LiveObject.h"
#include "script/engine/Function.h"
#include "script/engine/Object.h"
#include "script/engine/Property.h"
#include "script/engine/TVContext.h"

namespace LxScript {

using LxCore::String;

namespace {

// Pointer keys: the low bits of heap addresses carry nothing.
i64 pointerKey(const void* p) { return i64(uintptr_t(p) >> 4); }

// Returns the text as it is when it fits, else its first width characters. For example, a
// 14-character class name is cut to 10 so that the %-10ls column of describe stays aligned.
String cut(const String& text, i32 width) {
    return text.length() <= width ? text : text.substr(0, width);
}

}  // namespace

// The root slot table is made from this space as it is built. The destructor releases it last,
// after every object and table that came from the space.
ObjectSpace::ObjectSpace(Engine& engine) : engine(engine), rootTable(SlotTable::newRoot(*this)) {}

// Teardown order: the ring's objects go first, then the per-class reference tables, then the kept
// tables. The root table made by the constructor is released last.
ObjectSpace::~ObjectSpace() {
    destroyAll();
    clearReferences();
    keptTables.close();
    rootTable->release();
}

// Each value in references is an IntHashTable of objects keyed by id, one per class id (see
// findRegistered). This deletes every one of those tables; the entries of references themselves
// are not removed here.
void ObjectSpace::clearReferences() {
    references.forEach(
        [](i64, void** value, void*) {
            delete static_cast<LxCore::IntHashTable*>(*value);
            return false;
        },
        nullptr);
}

// The walk is bounded by objectCount steps from ringHead as well as by a null link. next is read
// before invalidateClass runs, so the step to the following object does not depend on o after the
// call.
void ObjectSpace::invalidateClassObjects(DataPoolId classId) {
    CollectingScope collecting(*this);
    ReleaseBatch batch(*this);
    Object* o = ringHead;
    for (u32 n = objectCount; n > 0 && o; n--) {
        Object* next = o->ringNext;
        o->invalidateClass(classId);
        o = next;
    }
}

// The kept prototypes are about to go with everything else: forget them
// without counting.
void ObjectSpace::dropPrototypes() {
    objectPrototype = functionPrototype = errorPrototype = globalObject = nullptr;
}

// Teardown runs in two phases: first every object is cleared while the space is collecting, so no
// object is freed mid-walk and each saved next pointer stays valid; then the objects are deleted.
void ObjectSpace::destroyAll() {
    // On an empty ring this returns before noting a kept change, so the kept answers and
    // prototypes are left as they are.
    if (!ringHead)
        return;
    Object::noteKeptChange();       // every kept answer goes with the objects
    dropPrototypes();
    CollectingScope collecting(*this);
    {
        ReleaseBatch batch(*this);
        // This guard sets clearingAll to 1 for the clearing pass and back to 0 when the block
        // ends, including when it is left by an exception.
        struct ClearingAll {
            u8& flag;
            explicit ClearingAll(u8& f) : flag(f) { flag = 1; }
            ~ClearingAll() { flag = 0; }
        } clearingScope(clearingAll);
        // Clearing makes no object go (collecting): the ring stays as it is.
        Object* o = ringHead;
        // There is no null check here, unlike the other walks: the loop relies on the ring holding
        // objectCount members from ringHead.
        for (u32 n = objectCount; n > 0; n--) {
            Object* next = o->ringNext;
            o->clear();
            o = next;
        }
    }
    // Deletion starts only after the release batch's scope has closed. Each delete has to take its
    // object out of the ring and move ringHead on, or this loop would not end.
    while (ringHead)
        delete ringHead;
    suspects.clear();
}

Dispatcher* ObjectSpace::getDispatcherByID(DataPoolId classId) const {
    return static_cast<Dispatcher*>(classTable.get(classId));
}

// classOrder gets the id only when the table holds nothing for it yet. Replacing an existing
// dispatcher therefore keeps the class in its first-registration place.
void ObjectSpace::setDispatcher(DataPoolId classId, Dispatcher* dispatcher) {
    if (!classTable.get(classId))
        classOrder.push_back(classId);
    classTable.put(classId, dispatcher);
}

// This is a two-level lookup: first the class's table in references, then the id within it. A
// class with no table yields null.
Object* ObjectSpace::findRegistered(DataPoolId classId, i32 id) const {
    auto* table = static_cast<LxCore::IntHashTable*>(references.get(classId));
    return table ? static_cast<Object*>(table->get(id)) : nullptr;
}

// Live objects are keyed by pointerKey of their address. For example, 0x1000 and 0x1010 become
// keys 0x100 and 0x101.
Object* ObjectSpace::findObjectOfLiveObject(const LxCore::LiveObject* live) const {
    return static_cast<Object*>(liveObjects.get(pointerKey(live)));
}

Object* ObjectSpace::findObjectOfNativeData(const LxCore::Root* native) const {
    return static_cast<Object*>(nativeDataMap.get(pointerKey(native)));
}

Object* ObjectSpace::resolveObject(const Variant& value) { return objectOf(value); }

// made is adopted, so it owns the reference from Object::make. The prototype is replaced only when
// constructor is a Function with a prototype object; otherwise the object keeps whatever make gave
// it.
void ObjectSpace::newInstance(Variant& result, DataPoolId classId, Object* constructor) {
    ObjectRef made = ObjectRef::adopt(Object::make(*this, classId));
    if (Function* f = constructor ? constructor->asFunction() : nullptr)
        if (Object* proto = f->getPrototypeObject())
            made->setPrototype(proto);
    result.setObject(made.get());
}

void ObjectSpace::callMethod(Object& self, Object& method, const LxCore::BasicArray& args,
                             Variant& result) {
    // held keeps the method alive for the whole call, even if the call drops every other reference
    // to it.
    ObjectRef held(&method);
    method.call(&self, args, result);
}

bool ObjectSpace::checkStack() const {
    // A thread with no TVContext always passes the stack check.
    TVContext* context = TVContext::find();
    return !context || context->checkStack();
}

// ---------------------------------------------------------------------------
// Listings

String Object::describe() const {
    // The line shows the low 32 bits of the address as 8 hex digits, 'L' when a live object is
    // attached, the reference and internal counts, the class cut to 10 characters, the name (the
    // nameId symbol, else the class) cut to 16, and a tag.
    String cls;
    getClassName(cls);
    String name = nameId ? DataPool::get().getSymbol(nameId) : cls;
    String tag;
    const i32 id = getObjectID();
    // Id 0 gets no tag, the four special ids get a bracketed word, and any other id shows in
    // brackets. For example, 42 gives "[42]".
    switch (id) {
        case 0:
            break;
        case kWorkspaceId:
            tag = "[workspace]";
            break;
        case kArgumentsId:
            tag = "[arguments]";
            break;
        case kPrototypeId:
            tag = "[proto]";
            break;
        case kGlobalObjectId:
            tag = "[global]";
            break;
        default:
            tag.sprintf("[%ld]", id);
            break;
    }
    String line;
    line.sprintf("%08lx %c %4d %4d %-10ls %-16ls %ls", u32(uintptr_t(this)), getLiveObject() ? 'L' : ' ',
                 i32(counts.references), i32(getInternalCount()), cut(cls, 10).chars(),
                 cut(name, 16).chars(), tag.chars());
    return line;
}

// Who holds each object, built by one scan of the ring: referrers in ring
// order, their slots in scan order.
struct ReferrerIndex {
    struct Holder {
        const Object* referrer;
        std::vector<DataPoolId> slots;
    };
    std::unordered_map<const Object*, std::vector<Holder>> byTarget;

    // A single pass over the ring. A slot cell counts its cached value unless the slot was
    // removed; any other cell counts its held object. Cells that hold no object are skipped.
    explicit ReferrerIndex(const Object* head, u32 count) {
        const Object* o = head;
        for (u32 n = count; n > 0 && o; n--, o = o->ringNextObject()) {
            o->forEachCell([&](DataPoolId symbol, const SlotCell& c) {
                const Object* target = c.isSlot() ? (c.slot->isRemoved() ? nullptr : objectOf(c.slot->cachedValue()))
                                                  : c.heldObject();
                if (!target)
                    return;
                std::vector<Holder>& holders = byTarget[target];
                // A referrer's cells are all visited together, so a new Holder starts only when
                // the referrer changes. If A holds T in slots x and y, T gets one Holder {A, [x,
                // y]}.
                if (holders.empty() || holders.back().referrer != o)
                    holders.push_back(Holder{o, {}});
                holders.back().slots.push_back(symbol);
            });
        }
    }
};

// The block that follows an object in a listing when anything refers to it.
void ObjectSpace::appendReferrers(String& out, const Object& target,
                                  const ReferrerIndex& index) const {
    // Objects that nothing refers to get no block. Each holder prints as its describe line, then
    // its slot names separated by spaces, and the block ends with a blank line.
    auto found = index.byTarget.find(&target);
    if (found == index.byTarget.end())
        return;
    out += " referenced by:\n";
    DataPool& pool = DataPool::get();
    for (const ReferrerIndex::Holder& h : found->second) {
        out += h.referrer->describe();
        for (DataPoolId s : h.slots) {
            out += ' ';
            out += pool.getSymbol(s);
        }
        out += '\n';
    }
    out += '\n';
}

String ObjectSpace::listObjects(const String& classFilter) {
    // The referrer index is built once before the walk. The filter compares class names exactly,
    // and an empty filter lists every object.
    String out("\nAddress  L Refs Prop Class      Name\n");
    ReferrerIndex index(ringHead, objectCount);
    Object* o = ringHead;
    for (u32 n = objectCount; n > 0 && o; n--, o = o->ringNext) {
        String cls;
        o->getClassName(cls);
        if (!classFilter.isEmpty() && !(cls == classFilter))
            continue;
        out += o->describe();
        out += '\n';
        appendReferrers(out, *o, index);
    }
    return out;
}

// Only objects with a live object are listed. Both the filter and the printed address use the live
// object's class and address, not the script object's.
String ObjectSpace::listLiveObjects(const String& classFilter) {
    String out("\nAddress              Class\n");
    ReferrerIndex index(ringHead, objectCount);
    Object* o = ringHead;
    for (u32 n = objectCount; n > 0 && o; n--, o = o->ringNext) {
        LxCore::LiveObject* live = o->getLiveObject();
        if (!live)
            continue;
        const String cls = live->getClassName();
        if (!classFilter.isEmpty() && !(cls == classFilter))
            continue;
        String line;
        line.sprintf("%08lx             %ls\n", u32(uintptr_t(live)), cls.chars());
        out += line;
        appendReferrers(out, *o, index);
    }
    return out;
}

String ObjectSpace::summarizeObjects(const String& classFilter) {
    String out;
    Object* o = ringHead;
    // With a filter, the answer is only the count as a decimal string, for example "3". Workspace
    // and arguments objects are not renamed on this path.
    if (!classFilter.isEmpty()) {
        i32 count = 0;
        for (u32 n = objectCount; n > 0 && o; n--, o = o->ringNext) {
            String cls;
            o->getClassName(cls);
            if (cls == classFilter)
                count++;
        }
        out.sprintf("%ld", count);
        return out;
    }
    // Names in the order they are first met along the ring.
    std::vector<std::pair<String, i32>> counts;
    // Workspace and arguments objects of class Object are counted under their own pseudo-names.
    // The linear search keeps classes in the order first met, at a cost that grows with the number
    // of distinct names.
    for (u32 n = objectCount; n > 0 && o; n--, o = o->ringNext) {
        String cls;
        o->getClassName(cls);
        if (o->getClassID() == Sym::kObject && o->getObjectID() == kWorkspaceId)
            cls = "(workspace)";
        else if (o->getClassID() == Sym::kObject && o->getObjectID() == kArgumentsId)
            cls = "(arguments)";
        auto at = std::find_if(counts.begin(), counts.end(),
                               [&](const std::pair<String, i32>& e) { return e.first == cls; });
        if (at == counts.end())
            counts.emplace_back(cls, 1);
        else
            at->second++;
    }
    for (const auto& e : counts) {
        String line;
        // Each entry starts with a newline and a count right-aligned to 5 columns, for example "\n
        // 12 Object".
        line.sprintf("\n%5d %ls", e.second, e.first.chars());
        out += line;
    }
    return out;
}

}  // namespace LxScript
