// The script object: every value of script type "object" is one. Its own
// properties live in cells, one per slot, named by a slot table that objects
// built alike share (ObjectSlots.h); an array's elements live in a dense
// store of cells instead. A prototype link, a class id, an object id, two
// reference counts and an optional native side complete it. Each engine
// keeps all its objects on one ring, in an ObjectSpace.
//
// The virtual operations are what the kinds of object (arrays, functions,
// activations, arguments, E4X values) override; callers reach each by its
// name, so their order in the class carries nothing.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

#include "core/Array.h"
#include "core/Broadcaster.h"
#include "core/Error.h"
#include "core/HashTable.h"
#include "core/Heap.h"
#include "core/Refcountable.h"
#include "core/SimpleArray.h"
#include "core/String.h"
#include "core/Types.h"
#include "core/ScriptObjectHooks.h"
#include "core/Variant.h"
#include "script/engine/Dispatcher.h"
#include "script/engine/Engine.h"
#include "script/engine/ObjectSlots.h"
#include "script/engine/Symbols.h"
#include "script/frontend/DataPool.h"

namespace LxCore {
class LiveMessage;
class LiveObject;
class ServiceInfo;
}  // namespace LxCore

namespace LxScript {

using LxCore::f64;
using LxCore::i8;
using LxCore::u8;
using LxCore::Variant;

class Dispatcher;
class Function;
struct PropEntryCopy;
class Object;
class ObjectData;
class ObjectSpace;
class Property;
class Script;
struct ReferrerIndex;

// Object ids with a meaning of their own; any other non-zero id registers the
// object under its class in the engine's reference table.
enum ObjectId : i32 {
    kGlobalObjectId = -1,
    kPrototypeId = -2,
    kArgumentsId = -9,
    kWorkspaceId = -10,
};

// The lookup word of findOwnProperty, findProperty and get.
constexpr u32 kFindRemoved = 0x10;        // removed slots count too
constexpr u32 kFindCallable = 0x20;       // the caller wants something to call
constexpr u32 kFindOwn = 0x40;            // no inherited lookup
constexpr u32 kFindMakeXMLChild = 0x80;   // make a missing XML child element

// put's flags: the low three bits are the attributes of a new slot.
constexpr u32 kPutAttributes = 0x7;
constexpr u32 kPutDefine = 0x8;           // no lookup: define on this object

// The filter word of the property listings.
constexpr u32 kListMethods = 0x80000000;
constexpr u32 kListReadOnly = 0x40000000;
constexpr u32 kListWritable = 0x20000000;
constexpr u32 kListHidden = 0x10000000;
constexpr u32 kListDontEnum = 0x08000000;
constexpr u32 kListOwnOnly = 0x04000000;
constexpr u32 kListNoBuiltIn = 0x02000000;
constexpr u32 kListStatic = 0x01000000;
constexpr u32 kListRemoved = 0x00000010;
constexpr u32 kListForIn = 0x60010000;    // for-in and the engine's property lists

// Counts of a script object shared with the core's Variant: the low 30 bits
// of the internal-reference word count internal holders, bit 30 is the
// collection mark.
constexpr u32 kInternalCountMask = LxCore::kLockCountMask;
constexpr u32 kMarkBit = 0x40000000;

// An array index named by a data-pool id: integer ids, "-0", and later
// symbols whose text is a decimal number below 2^32 - 1. The highest index is
// 4294967294, so that index + 1 is always a length.
bool isIndexId(DataPoolId id, u32& index);
inline bool isIndexId(DataPoolId id) {
    u32 index;
    return isIndexId(id, index);
}

// A Variant naming a script object by id and class name without holding it.
inline bool isUnboundReference(const Variant& v) {
    return v.getType() == Variant::kScriptObject && !v.getObject();
}

// The bound script object a Variant holds, or null: the core holds it by
// its base, which only the engine turns back into the object.
inline Object* objectOf(const Variant& v);

// Holds one counted reference to an object for a scope.
class ObjectRef {
public:
    ObjectRef() = default;
    explicit ObjectRef(Object* object);
    ObjectRef(const ObjectRef& other) : ObjectRef(other.held) {}
    ObjectRef(ObjectRef&& other) noexcept : held(other.held) { other.held = nullptr; }
    ObjectRef& operator=(const ObjectRef& other);
    // The reference changes holders; the one this held goes after.
    ObjectRef& operator=(ObjectRef&& other) noexcept {
        ObjectRef gone(std::move(other));
        std::swap(held, gone.held);
        return *this;
    }
    ~ObjectRef();

    Object* get() const { return held; }
    Object* operator->() const { return held; }
    Object& operator*() const { return *held; }
    explicit operator bool() const { return held != nullptr; }
    // Takes over a reference the caller owns (a fresh object's first one).
    static ObjectRef adopt(Object* object);

private:
    Object* held = nullptr;
};

// The core's part comes first: a Variant holds the object by it.
class Object : public LxCore::ScriptObject, public LxCore::Root {
public:
    // A fresh object of the space's engine: class "Object", the engine's
    // Object prototype, one reference (the caller's), head of the ring.
    explicit Object(ObjectSpace& space);
    // With a prototype of its own from the start (null: none), so that
    // activations never take and drop Object.prototype.
    Object(ObjectSpace& space, Object* firstPrototype);
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // A new object of the class (one reference, the caller's): an Array
    // gets the dense element store.
    static Object* make(ObjectSpace& space, DataPoolId classId);
    // What make(space, Array) and setPrototype(p) leave, made in one step:
    // an array literal's object. p is an object that lives.
    static Object* makeArray(ObjectSpace& space, Object& p);
    // What make(space, name), setClassID(Object) and setPrototype(p) leave,
    // made in one step: a constructor's new object, class Object, named
    // after the constructor (name 0: Object). Null p: the Object prototype.
    static Object* makeInstance(ObjectSpace& space, DataPoolId name, Object* p);

    // Objects and their cells come from the object heap.
    static void* operator new(size_t size) { return ObjectHeap::alloc(size); }
    static void operator delete(void* p, size_t size) { ObjectHeap::free(p, size); }

    ~Object() override;
    // Returns the slot written; null when nothing was written, and for a
    // slot kept in its cell (findOwnProperty gives its Property).
    virtual Property* put(DataPoolId symbol, const Variant& value, u32 flags);
    virtual void getIDs(Object* receiver, LxCore::SimpleArray& ids, u32 filter);
    virtual void dropReferences(Object* target, Object* from);
    virtual bool isValid() const;
    // Called by whoever drops the reference count to 0.
    virtual void release();
    virtual void getClassName(LxCore::String& out) const;
    virtual void setClassID(DataPoolId classId);
    virtual void setNativeData(LxCore::Root* data);
    virtual Variant& getPrivateValue();
    virtual Property* getPutThrough() const;
    virtual void setPutThrough(Object* holder, Property* property);
    virtual void setLiveObject(LxCore::LiveObject* live);
    virtual Engine* getEngine() const;
    virtual void setObjectID(i32 id);
    // hint 0 number, 1 string.
    virtual bool getDefaultValue(Variant& result, u8 hint);
    // The same conversion for a caller that reads nothing of the value (a
    // this its native method never reads): a method the conversion would
    // call that answers quietly (Function::answersQuietly) is found but not
    // called, since calling it would show nothing. False as getDefaultValue.
    bool convertForEffects(u8 hint);
    // Whether the method that conversion asks first is found in place,
    // making nothing: an own slot of an object on the chain that answers
    // from its cells, holding a function read without a call, that answers
    // quietly. False: the lookup decides (a row of a dispatcher, a live
    // object, a slot read by a call, a chain longer than kQuietWalk).
    bool convertsQuietly(u8 hint);
    static constexpr u32 kQuietWalk = 8;
    virtual void invalidate();
    virtual void invalidateClass(DataPoolId classId);
    virtual void dropReferencesTo(Object* target);
    virtual Variant* getLocal(u32 slot);
    virtual void setLocal(u32 slot, const Variant& value);
    virtual void removeProperty(DataPoolId symbol, bool unlink);
    virtual void invalidateAll();
    virtual void clearProperties(i32 level);
    virtual void clear();
    // Sets the mark and queues the object; its references are marked from
    // the space's work list (markReferences), never by recursion.
    virtual void mark();
    virtual Property* getCallProperty();
    virtual Property* findOperator(DataPoolId symbol);
    virtual void getPropertyIDs(LxCore::SimpleArray& ids, u32 filter);
    virtual void invalidateRange(u32 from, u32 to);
    virtual void watch(DataPoolId symbol, Function* handler);
    virtual void unwatch(DataPoolId symbol);
    virtual void callWatchHandler(Property* slot, Variant& newValue);
    virtual Function* asFunction();
    // A script function whose call from script builds its frame at the call
    // site (jsFunction::takesDirectCalls, with a body): fixed when it is
    // made, so a call asks this byte instead of the virtual asFunction.
    bool isDirectCallee() const { return directCallee; }
    // A native method whose row needs no check or conversion of this
    // (DispatcherFunction::plainCall): fixed when it is made, so a call
    // site asks this byte instead of the virtual call.
    bool isPlainNative() const { return plainNative; }
    virtual LxCore::String getText();
    virtual void getScopeObjects(LxCore::SimpleArray& out);
    virtual Property* findOwnProperty(DataPoolId symbol, u32 flags);
    virtual Property* get(DataPoolId symbol, Variant& out, u32 flags);
    virtual Property* findProperty(DataPoolId symbol, u32 flags);
    virtual bool deleteProperty(DataPoolId symbol);
    virtual void construct(Object* newObject, const LxCore::BasicArray& args,
                           Variant& result);
    virtual void call(Object* thisObject, const LxCore::BasicArray& args,
                      Variant& result);
    virtual i32 declareFunctions(Object* scope);
    virtual Script* getScript();
    virtual LxCore::ServiceInfo* getServiceInfo();
    virtual i32 getPropertyValues(LxCore::THashTable<Variant>& out, u32 filter,
                                  LxCore::Error* err);
    virtual i32 putPropertyValues(const LxCore::THashTable<Variant>& values,
                                  LxCore::Error* err);
    virtual bool getElements(LxCore::Array& out);

    bool onMessage(LxCore::Message& message) override;

    // get without making a Property of a slot kept in its cell: what the
    // interpreter and the library read through. False when nothing was
    // found (out undefined).
    bool getValue(DataPoolId symbol, Variant& out, u32 flags);
    // The value of an own live slot, read as getValue reads it, without
    // asking a live object or the prototypes; false when there is none (out
    // undefined).
    bool getOwnValue(DataPoolId symbol, Variant& out);
    // Whether an own live slot of that name is held (not made on lookup).
    bool hasOwnValue(DataPoolId symbol) const;
    // Whether the object or a prototype has the name, as findProperty finds
    // it; an own live slot of a plain lookup answers without a Property.
    bool hasName(DataPoolId symbol);

    // Slot creation; every path links the slot (ordinal, watch bit, length,
    // operator count). Null when the object is invalid.
    Property* createProperty(DataPoolId symbol, const Variant& value, u32 attributes);
    Property* createProperty(DataPoolId symbol, u32 attributes);
    Property* createRefProperty(DataPoolId symbol, u32 slot, u32 attributes);
    Property* createDispatcherProperty(Dispatcher* dispatcher, const PropEntryCopy& entry,
                                       DataPoolId symbol);
    // Whether a row made on this object through dispatcher is the Array
    // class's own (its native length answers the stored length).
    bool madeByArrayClass(const Dispatcher* dispatcher) const;
    // The Array class's prototype, whose dispatcher's rows arrays take.
    bool isArrayClassPrototype() const { return classId == Sym::kArray && objectId == kPrototypeId; }
    // createProperty(symbol, value, attributes) on an object known to have
    // no slot of that name (a fresh literal, a new instance's own values):
    // the slot stays in its cell.
    void defineValue(DataPoolId symbol, const Variant& value, u32 attributes = 0);

    // References. dropRef calls release at 0.
    void addRef() { counts.references++; }
    void dropRef();
    u32 getRefCount() const { return counts.references; }
    u32 getInternalCount() const { return counts.locks & kInternalCountMask; }
    // Raised only below the cap and lowered only above 0, so that the mark bit
    // never disturbs the count.
    void addInternalRef();
    void dropInternalRef();
    bool isMarked() const { return (counts.locks & kMarkBit) != 0; }
    void clearMark() { counts.locks &= ~kMarkBit; }
    // Marks what this object holds; called from the space's mark work list.
    virtual void markReferences();
    // The prototype link is held from inside the object graph, like a
    // property's value: a prototype that only unreachable objects link to is
    // unreachable too, and a collection takes it with them. p stays marked
    // as a prototype for good.
    static void holdPrototype(Object& p) {
        p.addRef();
        p.addInternalRef();
        if (p.traits & kWasPrototype)
            return;
        if (!p.valid || (p.traits & kNoPlainLookup))
            noteOperatorsPossible();
        p.traits |= kWasPrototype;
    }
    // valid cleared: a prototype so makes hasOperators' walk fail.
    void markInvalid() {
        if (traits & kWasPrototype)
            noteOperatorsPossible();
        valid = 0;
    }
    static void letPrototypeGo(Object& p) {
        p.dropInternalRef();
        p.dropRef();
    }

    ObjectSpace& getSpace() const { return table->getSpace(); }
    ObjectData* getData() const { return data; }
    ObjectData& data_();                        // made on first need
    // The destructor's work, run by the most derived destructor that needs its
    // own members still alive (an ArrayObject's store), once.
    void teardown();
    Dispatcher* getDispatcher() const;
    LxCore::LiveObject* getLiveObject() const;
    LxCore::Root* getNativeData() const;
    // Converts to the id; a test for one of ObjectId's reads one byte.
    inline class ObjectIdValue getObjectID() const;
    DataPoolId getClassID() const { return classId; }
    DataPoolId getNameID() const { return nameId; }
    void setNameID(DataPoolId id) { nameId = id; }
    Object* getPrototype() const { return prototype; }
    // False, changing nothing, when p's prototype chain holds this object.
    bool setPrototype(Object* p);
    u32 getLength();
    void setLength(u32 length);
    u32 getStoredLength() const { return length; }
    // Only an array's length follows its elements: a function's is its
    // declared parameter count, and other objects keep theirs in a
    // property of their own.
    bool countsIndexLength() const { return classId == Sym::kArray; }
    bool hasOperators();
    // hasOperators' answer, read inline when the space remembers that no
    // link from the prototype on offers operator methods (see ChainMemory):
    // the question every comparison of objects asks of both operands.
    inline bool offersOperators();
    // Whether that remembered answer holds now: no lookup, no effect.
    inline bool remembersNoOperators();
    // The object's own part of it: valid, no side record (no live object
    // or dispatcher), no operator among its own slots, and a prototype
    // whose chain the space may remember: objects of one prototype that
    // pass this share the rest of the answer.
    inline bool ownsNoOperators() const;
    // Whether hasOperators would surely answer false, and walk nothing:
    // this object is valid and has no live object, and nothing in the
    // process yet could make any chain offer an operator method or fail
    // the walk (see operatorsPossible). One load for every object then.
    inline bool offersNoOperatorYet() const;
    // Set for good by the first operator-named slot of any table, the first
    // operator row of any dispatcher, a live object on a prototype or a
    // prototype invalidated (the collector clears only what no running
    // object links to): the links of chains offersNoOperatorYet does not
    // walk. A flag for the process, as dispatchers are shared.
    static inline std::atomic<bool> operatorsPossible{false};
    static void noteOperatorsPossible() { operatorsPossible.store(true, std::memory_order_relaxed); }
    // An answer a site read from slots (a text's method, TextMethodSite)
    // holds while this count stays where it was when the answer was read.
    // It rises at every change of a kept slot (Property::keepForSites) and
    // of a kept object (noteKeptObjectChange). One count for the process: a
    // rise elsewhere only costs a site one check.
    static LxCore::u64 keptEpoch() { return keptChanges.load(std::memory_order_relaxed); }
    static void noteKeptChange() { keptChanges.fetch_add(1, std::memory_order_relaxed); }
    // Changes of this object's class, validity or lookup raise keptEpoch.
    void keepForSites() { slotsKept = 1; }
    bool isCleared() const { return cleared != 0; }
    bool isValidByte() const { return valid != 0; }
    // The store of a valid ArrayObject, tested in one byte: what the
    // element fast paths use in place; null for anything else.
    inline ElementStore* usableStore() const;
    u64* getHostDataSlot();
    void materializeNativeProperties();
    // Whether slot is one of this object's slots.
    bool holdsSlot(const Property* slot) const;
    // The native row that an own-property test counts as this object's own
    // before any read made its slot (see the source); null when none.
    const PropEntryCopy* findOwnNativeEntry(DataPoolId symbol);
    // Removed slots leave the lookup path once they outnumber the live ones.
    // A Property pointer stays valid while a script runs (the space is not
    // idle) until its object is cleared; removed slots taken off the path then
    // wait here, and the collector frees them once no script runs. While idle,
    // deleting a property may free slots of that object at once.
    void freeRemovedSlots();
    u32 getRemovedSlotCount() const;
    // Own slots that are not removed.
    u32 liveSlotCount() const;

    // Every slot held as a Property, live and removed (compact slots are
    // not visited: forEachCell sees every slot).
    template <class F>
    void forEachSlot(F&& f) const;
    // f(symbol, cell) for every own slot on the lookup path, live and
    // removed, table entries first and elements after, each in place order.
    template <class F>
    void forEachCell(F&& f) const;
    // f(symbol, cell, place) over the same cells, place as findCell gives it.
    template <class F>
    void forEachPlace(F&& f) const;
    Object* ringNextObject() const { return ringNext; }

    // The name errors and listings show: the name id's text, else the class's.
    LxCore::String displayName() const;
    // The object line of the object listings.
    LxCore::String describe() const;

    // The dense element store; null unless this is an array that has one.
    ElementStore* elementStore() const;
    // Room for an array's first n elements, filled at once (a literal, the
    // constructor's list): exactly n cells.
    void reserveElements(u32 n);
    // A new array's first elements from values[0 .. n - 1] in one step, as
    // defineValue makes each in turn (in its cell, created, numbered in
    // order, the length raised), for an array made as one whose store is
    // still empty: the count made, up to the first value that is neither
    // simple nor a bound object (0 for any other object).
    u32 fillNewElements(const Variant* values, u32 n);
    // Whether this is an array whose elements let it be marked and let go
    // of as a leaf (see ObjectSpace::isLeaf): a small store whose cells
    // hold no Property and no boxed value.
    bool holdsLeafElements() const;
    // The Property of the live element at index of the store (index below
    // the store's count), made from its cell on first need as a lookup
    // makes it.
    Property* elementSlot(u32 index);
    // The table naming the object's slots and their cells: an operation's
    // cache may keep (table, place) while the table is shared.
    const SlotTable* slotTable() const { return table; }
    SlotCell* cellAt(u32 place) const { return cells + place; }
    // The own cell the own lookup answers symbol from first (an element of
    // the store or a table entry; every lookup asks it before anything
    // else), live or removed, with its slot's attributes (kRemoved for a
    // removed one); null when there is none. Makes and runs nothing.
    SlotCell* ownCell(DataPoolId symbol, u32& attributes) const;
    // An own miss is final and the inherited lookup starts at the
    // prototype: no live object, no dispatcher of its own, no class objects,
    // no override of the lookups (activations, arguments, functions).
    bool hasPlainLookup() const { return valid & kPlainLookupBit; }
    // The own lookup answers from the cells first, as the base lookup does:
    // valid, not the global object, an activation or an arguments object
    // (scope objects), and no live object behind it now or before.
    bool answersFromCells() const { return valid & kCellsFirstBit; }
    // Whether a write of symbol, looked up with flags, would add a plain
    // slot in a cell of this object's own: no side record (no watch, live
    // object or put-through), no array, a shared table without the name,
    // and nothing on the chain answers it. Makes nothing; an invalid object
    // on the chain sets the error as the lookup would.
    bool takesNewValue(DataPoolId symbol, u32 flags);
    // What takesNewValue asks of the object itself.
    bool addsInCells() const { return !data && !xmlClass && !(traits & kArrayStore) && hasPlainLookup(); }
    // The chain has no prototype, or the space remembers that nothing on it
    // answers symbol; false: the inherited lookup must tell.
    bool chainMisses(DataPoolId symbol) const { return !prototype || restMisses(symbol); }
    // Whether the inherited lookup from this object finds nothing for any
    // array index name: no side record, and the space remembers (or finds
    // now) that the chain holds no element, no index-named slot, no native
    // row that answers one, and nothing that answers as it pleases.
    inline bool chainAnswersNoIndex();
    // A push's write of the element at index as put makes it when nothing
    // but a new cell can answer: an array made as one, valid, without a
    // side record (no watch, live object or put-through), its store ending
    // at index or holding a hole there, nothing spilled, and a chain that
    // answers no index.
    // False, nothing done, otherwise.
    bool appendElement(u32 index, const Variant& value);
    // push(value) as Array.prototype.push makes it on an array made as
    // one: the value appended (appendElement) at the length, then the new
    // length, a number, into newLength and stored as push stores it. False,
    // nothing done, when the append declines.
    bool pushValue(const Variant& value, Variant& newLength);
    // pop() as Array.prototype.pop makes it on an array made as one whose
    // last element holds a value in its cell, without a side record: that
    // value into out, the element deleted, the length one less. False,
    // nothing done, otherwise.
    bool popValue(Variant& out);
    // The live elements of an array as appendElement wants it (valid, no
    // side record, nothing spilled, an index-free chain), whose cells slice
    // and reverse may then take a run at a time; false for anything else.
    bool holdsPlainElements(u32& live);
    // A run of slice's copy: the own elements [from, to) of such an array
    // to from - shift .. of target, as defining each in turn would make it.
    // Every cell of the run a value or a hole (holes stay holes), none
    // placed where the store's rule would spill it; target an array made
    // as one without a side record, nothing spilled, whose store ends
    // below the run. The target's length is the caller's. False, nothing
    // done, otherwise.
    bool copyElementRun(u32 from, u32 to, u32 shift, Object& target);
    // A run of reverse's swaps of the first n elements, the pairs (i,
    // n - 1 - i) for i in [from, to), as writing each pair would make them:
    // values moved, ordinals kept, both cells written. Every cell of the
    // run a value in its cell. False, nothing done, otherwise.
    bool swapElementRun(u32 n, u32 from, u32 to);
    // The write takesNewValue allowed (symbol no array index): the new
    // slot, written, in its cell.
    void addNewValue(DataPoolId symbol, const Variant& value);

protected:
    // What appendElement asks of the array before touching its store in
    // place, beyond the index: its store, or null.
    ElementStore* plainElementStore();
    // ---- slot storage (Object.cpp) ----
    // The own cell named symbol, live or removed, or null; place: its table
    // entry, or -1 for an element.
    SlotCell* findCell(DataPoolId symbol, i32& place) const;
    // The Property of a cell, made from its compact slot on first need.
    Property* slotOf(SlotCell& cell, i32 place, DataPoolId symbol);
    // The attributes of the slot in a cell (kRemoved included).
    u32 cellAttributes(const SlotCell& cell, i32 place) const;
    [[gnu::always_inline]] inline bool cellRemoved(const SlotCell& cell, i32 place) const;   // ObjectInternals.h
    // A new slot's cell (ordinal given, value undefined), in the element
    // store or the table; null only when allocation failed before anything
    // changed (it throws then).
    // With guess, a block that must grow takes room for the size objects of
    // the shape are expected to reach (growCells); an object literal, whose
    // first name may begin other shapes too, grows exactly.
    SlotCell* newCell(DataPoolId symbol, u32 attributes, bool slotBacked, i32& place, bool guess);
    [[gnu::always_inline]] inline SlotCell* newTableCell(DataPoolId symbol, u32 key, i32& place,
                                                         bool guess);   // Object.cpp only
    // An array's elements between its store and its table (see ElementStore).
    bool absorbSpilled(u32 index);
    void spillSparseStore();
    void makeTableOwned();
    // Room for the cells of newSize table entries, and for those of
    // `expected` entries when the block must grow (a shared table's
    // expectedSize; 0: no guess).
    [[gnu::always_inline]] inline void growCells(u32 newSize, u32 expected);   // Object.cpp only
    // The cells kept for n table entries (see kCellRoom).
    u32 cellCapacity(u32 n) const;
    // Links a new or revived compact slot: ordinal, length, operators.
    void linkCell(SlotCell& cell, DataPoolId symbol);
    // An array's length passes an element added at an index.
    void raiseLengthFor(DataPoolId symbol) {
        u32 index;
        if (countsIndexLength() && isIndexId(symbol, index))
            length = std::max(length, index + 1);
    }
    // A removed slot at place comes back to life in the counts.
    void countRevived(i32 place);
    // newCell for a value held in made, released when no cell can be had.
    SlotCell* newValueCell(DataPoolId symbol, u32 attributes, SlotCell& made, i32& place, bool guess);
    // Puts made's value into a new or revived cell and links it.
    void fillCell(SlotCell& cell, const SlotCell& made, u32 state, DataPoolId symbol, i32 place);
    // The lookup that revives removed slots and finds compact ones: the
    // Property (made on demand) of an own slot, live or removed.
    Property* searchChain(DataPoolId symbol);
    // The value of an own live slot; false, out untouched, when none.
    bool readOwnCell(DataPoolId symbol, Variant& out, u32 flags);
    Property* linkProperty(Property* slot, bool revive);
    // Marks a slot removed and clears it; it stays on the lookup path for
    // revival until settleRemoved finds too many removed slots on it.
    void retireProperty(Property* slot);
    void retireCell(SlotCell& cell, i32 place);
    // An element of the store leaves its cell: the pins on it take its
    // Property first (see ElementPin).
    void leavePins(SlotCell& cell);
    void settleRemoved();
    void takeRemovedOffPath();
    void takeRemovedEntriesOffPath(bool idle);
    SlotCell* blockForEntries(u32 kept);
    void keepEntries(const std::vector<u8>& keep, SlotCell* target);
    void retireOffPath(Property* slot, bool idle);
    void freeRemovedSlotsNow();
    Property* writeNewSlot(DataPoolId symbol, const Variant& value, u32 attributes,
                           Property* removed);
    // writeNewSlot for put: a revived or new slot with the value, kept in
    // its cell when it may be (null then), else its Property.
    Property* writeNewCell(DataPoolId symbol, const Variant& value, u32 attributes,
                           SlotCell* removed, i32 place);
    // The own "length" slot of an array, kept as an ordinal until now.
    Property* materializeLengthSlot();

public:
    // An array's own native "length" slot, kept as an ordinal and a state
    // (see Object.cpp): noted as read, or as written. False when this is not
    // an array whose lookup of "length" would make that slot; the caller
    // then goes the general way.
    bool noteLengthSlot(bool written);

protected:
    // Ordinals only order an object's slots. An array counts them itself;
    // another object's counter lives in its table when the table is its own,
    // and while it shares one, every cell was added last and its ordinal is
    // its place, so the table's size is the next one.
    void renumberOrdinals();
    u32 takeOrdinal();
    // An array's: n ordinals in a row, the first returned.
    u32 takeElementOrdinals(u32 n);
    u32* ordinalCounter();          // null: the shared table's size counts
    u32 peekOrdinal();              // what takeOrdinal would give next
    // What the inherited lookup met: a plain slot, or a native row with the
    // dispatcher it came through and the object whose table holds it.
    struct InheritedMember {
        Property* slot = nullptr;
        const PropEntryCopy* entry = nullptr;
        Dispatcher* through = nullptr;
        Object* holder = nullptr;
    };
    Property* findInherited(DataPoolId symbol, u32 flags);
    InheritedMember lookUpInherited(DataPoolId symbol, u32 flags);
    bool findDispatcherMember(Object* holder, Dispatcher* dispatcher, DataPoolId symbol,
                              InheritedMember& found);
    const PropEntryCopy* findDispatcherEntry(Object* holder, Dispatcher* dispatcher,
                                             DataPoolId symbol);
    Property* findClassObject(DataPoolId symbol);
    // The class object the embedding's callback names (see the source).
    ObjectRef classObjectFromCallback(DataPoolId symbol, u32& hookFlags, bool& known);
    // The live-object side.
    Property* findLiveProperty(DataPoolId symbol, u32 flags);
    Property* findLiveOperator(LxCore::LiveObject* live, DataPoolId symbol);
    void collectLiveIDs(LxCore::SimpleArray& ids, u32 filter);
    bool liveDefaultValue(Variant& result, u8 hint);
    // getDefaultValue; unread: a quiet method is found but not called.
    bool defaultValue(Variant& result, u8 hint, bool unread);
    void callLive(const LxCore::BasicArray& args, Variant& result);
    bool constructLive(Object* newObject, const LxCore::BasicArray& args, Variant& result);
    void invokeByName(LxCore::LiveMessage& request);
    void notifyPropertyAdded();
    void runPutThrough();
    bool reachesSlot(const Property* slot) const;
    void destroySlots();
    // Whether destroySlots has anything to do: a slot, a table or a block.
    bool holdsAnySlot() const;
    void finishRelease();
    bool freesAsLeaf() const;
    void freeLeaf();
    inline void leaveRing(ObjectSpace& s);
    void collectOwnIDs(LxCore::SimpleArray& ids, u32 filter);
    // Whether new slots may stay in their cells: not on activations, the
    // global object or arguments objects, whose slots scope lookups hold.
    bool keepsCompactSlots() const {
        return objectId != kWorkspaceId && objectId != kGlobalObjectId && objectId != kArgumentsId;
    }

    Object* ringNext = nullptr;
    Object* ringPrevious = nullptr;
    ObjectData* data = nullptr;
    Object* prototype = nullptr;
    SlotTable* table;               // counted; never null
    SlotCell* cells = nullptr;      // one per table entry (capacity: cellCapacity(table->size()))
    DataPoolId classId = Sym::kObject;
    DataPoolId nameId = 0;
    u32 length = 0;
    // Nonzero while valid; its other bits are the lookup tests the sites
    // make on each object they meet, kept by every writer of the fields
    // they come from (lookupBits), and an ArrayObject's store (kStoreBit),
    // so that the element guard is one test.
    u8 valid = kValidBit | kPlainLookupBit | kCellsFirstBit;
    // Bits of one byte: each is read as a byte would be.
    u8 cleared : 1 = 0;
    u8 xmlClass : 1 = 0;            // class "XML" or "XMLList": removed slots revive on lookup
    u8 directCallee : 1 = 0;        // see isDirectCallee
    u8 plainNative : 1 = 0;         // see isPlainNative
    u8 slotsKept : 1 = 0;           // see keepForSites
    // 0, or an id of ObjectId, or kRegisteredId for any other id, which the
    // side record keeps: the ids every object is tested for fit in a byte.
    i8 objectId = 0;
    u8 traits = 0;

    static constexpr i8 kRegisteredId = 63;
    static inline std::atomic<LxCore::u64> keptChanges{1};

    static constexpr u8 kValidBit = 1;
    static constexpr u8 kPlainLookupBit = 2;    // hasPlainLookup
    static constexpr u8 kCellsFirstBit = 4;     // answersFromCells
    static constexpr u8 kStoreBit = 8;          // an ArrayObject: usableStore
    // A made object's class and name, before anyone sees it.
    void takeFirstClass(DataPoolId id);
    // The bits of valid from traits, objectId and classId; after a change
    // of any of them (an invalid object stays so).
    void refreshLookupBits() {
        if (!valid)
            return;
        const bool plain = !(traits & kNoPlainLookup);
        const int lookup = (plain && objectId == 0 && classId != Sym::kFunction ? kPlainLookupBit : 0) |
                           (plain && (objectId >= 0 || objectId == kPrototypeId) ? kCellsFirstBit : 0);
        valid = u8((valid & kStoreBit) | kValidBit | lookup);
    }

    static constexpr u8 kArrayStore = 1;        // an ArrayObject: elements in its store
    static constexpr u8 kNoPlainLookup = 2;     // a live object is or was attached
    static constexpr u8 kTornDown = 4;          // teardown ran (an ArrayObject's, while it was one)
    static constexpr u8 kOnMissChain = 8;       // on a chain the space remembers (ChainMemory)
    static constexpr u8 kWasPrototype = 16;     // some object had it as its prototype (kept for good)
    // Cells kept beyond the table's size, taken in one step for the names
    // an object of its shape is expected to add: 0, or the count of cells
    // less 1 (2 to 8; above 8 the cells double anyway).
    static constexpr u8 kCellRoom = 0xE0;
    static constexpr u32 kCellRoomShift = 5;
    static constexpr u32 kMostRoom = 8;

    // A slot, the prototype, the class, the side or the validity of this
    // object changed: what the space remembers of chains through it goes.
    void noteChainChange();
    // Its class, id, live object, validity or native slots changed: answers
    // kept from it go (keepForSites). A slot's own changes are its
    // Property's (Property::keepForSites). Clearing needs none: a kept
    // object is cleared only with every object (ObjectSpace::destroyAll
    // raises the count) or once no kept slot holds it, a change raised then.
    void noteKeptObjectChange() {
        if (slotsKept)
            noteKeptChange();
    }
    // Whether the inherited walk from start could be remembered as a miss
    // of the name, marking the chain's objects if so. The links after last
    // are on a chain the space remembers already (null: none are).
    static bool markMissChain(Object* start, const Object* last);
    // The same for hasOperators' answer from start on.
    static bool markOperatorFreeChain(Object* start, const Object* last);
    // Whether no object of the chain from start on answers an array index
    // name (see chainAnswersNoIndex), marking them if so.
    static bool markIndexFreeChain(Object* start);
    // chainAnswersNoIndex when the space's entry does not hold: the walk,
    // remembered.
    bool findIndexFreeChain();
    // Whether the space remembers the chain from this object's prototype
    // on, so that a walk may stop here: a remembered chain is marked, so
    // the mark is tested first.
    inline bool restMisses(DataPoolId symbol) const;
    inline bool restIsOperatorFree() const;

    friend class ObjectSpace;
    friend class Property;
    friend class ArrayObject;
    friend class ElementPin;
    friend class ObjectIdValue;
};

// An element an operation has read and will write once script has run in
// between (a[i] += f()). A lookup makes the element's Property, and the
// write goes to that Property whatever the script did to the element: a
// pin lets the element stay in its cell meanwhile, and should its slot be
// removed or replaced, the slot's Property is made (or taken) at that
// moment and left in made, for the write to go to. Pins of a thread form a
// stack; an operation holds the array for as long as its pin lives.
class ElementPin {
public:
    ElementPin(Object& array, u32 index);
    ~ElementPin();
    ElementPin(const ElementPin&) = delete;
    ElementPin& operator=(const ElementPin&) = delete;

    // The pinned slot's Property once it left its cell; null while it stays.
    Property* made = nullptr;

private:
    Object* array;
    u32 index;
    ElementPin* outer;

    friend class Object;
};

// An Array made as one (Object::make): its elements in a dense store.
class ArrayObject final : public Object {
public:
    explicit ArrayObject(ObjectSpace& space);
    ArrayObject(ObjectSpace& space, Object* firstPrototype);
    ~ArrayObject() override;

    ElementStore elements;          // with the array's ordinal counter
};

// An array is its object and its store, nothing more: a kept pair of
// numbers stays within 160 bytes (the array, two cells, its cell in the
// array that keeps it).
static_assert(sizeof(ArrayObject) == sizeof(Object) + sizeof(ElementStore));
static_assert(sizeof(ArrayObject) + 3 * sizeof(SlotCell) <= 152);

inline ElementStore* Object::elementStore() const {
    return (traits & kArrayStore) ? &static_cast<ArrayObject*>(const_cast<Object*>(this))->elements
                                  : nullptr;
}

inline ElementStore* Object::usableStore() const {
    return (valid & kStoreBit) ? &static_cast<ArrayObject*>(const_cast<Object*>(this))->elements : nullptr;
}

template <class F>
void Object::forEachPlace(F&& f) const {
    for (u32 i = 0; i < table->size(); i++)
        f(table->at(i).symbol, cells[i], i32(i));
    if (ElementStore* store = elementStore())
        for (u32 i = 0; i < store->count; i++)
            if (store->cells[i].kind != SlotCell::kEmpty)
                f(DataPoolId(DataPool::kIntegerTag | i32(i)), store->cells[i], -1);
}

template <class F>
void Object::forEachCell(F&& f) const {
    forEachPlace([&](DataPoolId symbol, SlotCell& c, i32) { f(symbol, c); });
}

inline Object* objectOf(const Variant& v) { return static_cast<Object*>(v.getObject()); }

inline void SlotCell::load(Variant& out) const {
    if (kind == kNumber)
        out.setNumber(number);
    else if (kind == kObject)
        out.setObject(*object);
    else
        loadOther(out);
}

// Simple values need no count: their kind and payload are the copy.
inline void SlotCell::copyValue(const SlotCell& from) {
    kind = from.kind;
    if (kind == kString) {
        new (text) LxCore::String(from.string());
        return;
    }
    bits = from.bits;
    if (kind == kObject) {
        object->addRef();
        object->addInternalRef();
    }
}

// The side record, made on first need.
class ObjectData : public LxCore::Root {
public:
    ObjectData();
    ~ObjectData();

    Variant privateValue;           // primitive value of wrapper objects
    Dispatcher* dispatcher = nullptr;   // class prototypes and the global object only
    LxCore::IntHashTable* watches = nullptr;   // symbol -> WatchCell
    Property* putThrough = nullptr;
    Variant putThroughHolder;       // the holder, counted as an internal reference
    LxCore::Refcountable* classInfo = nullptr;  // the reflection description, when made
    u64 hostData = 0;
    LxCore::LiveObject* liveObject = nullptr;   // one reference held
    LxCore::Root* nativeData = nullptr;         // owned unless the live object's
    Property* retired = nullptr;    // removed slots off the lookup path
    u32 retiredCount = 0;
    i32 registeredId = 0;           // the object id, when it is none of ObjectId's
    u8 dotFlag = 0;                 // the dispatcher has ".index", ".number" or ".name"
};

inline LxCore::LiveObject* Object::getLiveObject() const { return data ? data->liveObject : nullptr; }

// What getObjectID gives: the id, read whole when converted, while a test
// for one of ObjectId's asks the object's byte alone, since a registered id
// is none of them. The tests every call and name lookup makes (is this an
// activation?) so cost what they did when the id filled a word. It reads the
// object when used: convert it at once rather than keep it.
class ObjectIdValue {
public:
    explicit ObjectIdValue(const Object& o) : object(o) {}
    operator i32() const {
        return object.objectId == Object::kRegisteredId ? object.data->registeredId : object.objectId;
    }
    bool operator==(ObjectId special) const { return object.objectId == special; }
    // No registered id is 0: a test for 0 (an ordinary object) is one too.
    bool operator==(i32 id) const { return id == 0 ? object.objectId == 0 : i32(*this) == id; }

private:
    const Object& object;
};

inline ObjectIdValue Object::getObjectID() const { return ObjectIdValue(*this); }

inline Dispatcher* Object::getDispatcher() const { return data ? data->dispatcher : nullptr; }

// One watch: the handler, one reference held.
struct WatchCell : public LxCore::Root {
    Function* handler;
};

// Names a dispatcher's lookup did not find (see Object::findDispatcherMember),
// one entry per place: each holds while no dispatcher of the process changed
// since (Dispatcher::changeCount), so that adding a name to an object does
// not ask the Object class's tables every time.
struct DispatcherMisses {
    static constexpr u32 kEntries = 256;
    struct Entry {
        const Dispatcher* dispatcher = nullptr;
        DataPoolId classId = 0;
        DataPoolId symbol = 0;
        LxCore::u64 changes = 0;
    };
    Entry entries[kEntries];

    Entry& at(const Dispatcher* d, DataPoolId classId, DataPoolId symbol) {
        const u32 h = (u32(symbol) * 0x9E3779B1u) ^ u32(uintptr_t(d) >> 4) ^ u32(classId);
        return entries[(h ^ (h >> 16)) & (kEntries - 1)];
    }
    void clear() {
        for (Entry& e : entries)
            e = Entry();
    }
};

// What the space remembers of prototype chains: names the inherited lookup
// did not find from a prototype on (a receiver without a side record whose
// own lookup missed asks its prototype's entry first), and prototypes from
// which no link offers operator methods (asked by every comparison of
// objects). An entry holds while no object of the chain changed (the epoch,
// raised by marked objects only) and no dispatcher changed.
struct ChainMemory {
    static constexpr u32 kEntries = 256;
    struct Miss {
        const Object* start = nullptr;
        DataPoolId symbol = 0;
        LxCore::u64 epoch = 0;
        LxCore::u64 changes = 0;
    };
    struct OperatorFree {
        const Object* start = nullptr;
        LxCore::u64 epoch = 0;
        LxCore::u64 changes = 0;
    };
    // Whether the chain answers any array index at all: free false
    // remembers one that may, so that it is not looked through again.
    struct IndexFree {
        const Object* start = nullptr;
        LxCore::u64 epoch = 0;
        LxCore::u64 changes = 0;
        bool free = false;
    };
    Miss misses[kEntries];
    OperatorFree operatorFree[kEntries];
    IndexFree indexFree[kEntries];
    LxCore::u64 epoch = 1;

    // Multiplicative hashing, the entry from the product's top bits: every
    // bit of the address counts, however the allocator aligns objects (with
    // the low bits alone, objects a kilobyte apart all met in one entry).
    static constexpr u32 kEntryBits = 8;
    static_assert(kEntries == 1u << kEntryBits);
    static u32 entryOf(const Object* start, u32 salt) {
        return ((u32(uintptr_t(start) >> 4) ^ salt) * 0x9E3779B1u) >> (32 - kEntryBits);
    }
    // A miss may lie in either entry of its pair: two names of one chain
    // that meet in one entry (as some addresses make them) would otherwise
    // put each other out at every add.
    bool remembersMiss(const Object* start, DataPoolId symbol) const {
        const u32 e = entryOf(start, u32(symbol) * 0x85EBCA6Bu);
        return holds(misses[e], start, symbol) || holds(misses[e ^ 1], start, symbol);
    }
    // The new miss takes the first entry; one standing there for another
    // key moves to the second.
    void rememberMiss(const Miss& miss) {
        Miss& first = misses[entryOf(miss.start, u32(miss.symbol) * 0x85EBCA6Bu)];
        const bool other = first.start != miss.start || first.symbol != miss.symbol;
        if (other && first.epoch == epoch && first.changes == Dispatcher::changeCount())
            misses[(&first - misses) ^ 1] = first;
        first = miss;
    }
    OperatorFree& operatorFreeAt(const Object* start) { return operatorFree[entryOf(start, 0)]; }
    IndexFree& indexFreeAt(const Object* start) { return indexFree[entryOf(start, 0)]; }
    // Whether an entry still stands for its chain.
    bool holds(const Miss& miss, const Object* start, DataPoolId symbol) const {
        return miss.start == start && miss.symbol == symbol && miss.epoch == epoch &&
               miss.changes == Dispatcher::changeCount();
    }
    bool holds(const OperatorFree& free, const Object* start) const {
        return free.start == start && free.epoch == epoch && free.changes == Dispatcher::changeCount();
    }
    bool holds(const IndexFree& entry, const Object* start) const {
        return entry.start == start && entry.epoch == epoch && entry.changes == Dispatcher::changeCount();
    }
};

// The engine's share of the object model: the ring, counts, maps, class
// table and the prototypes objects are made with. An engine owns one; the
// virtual services are the engine's own operations that objects call.
class ObjectSpace {
public:
    explicit ObjectSpace(Engine& engine);
    virtual ~ObjectSpace();
    ObjectSpace(const ObjectSpace&) = delete;
    ObjectSpace& operator=(const ObjectSpace&) = delete;

    Engine& getEngine() const { return engine; }
    // The empty table every object starts from.
    SlotTable* getRootTable() const { return rootTable; }

    // The chains as their remembered misses stand: what was found of names
    // each remembered to miss from start on, when the mark was taken, holds
    // while the mark does (no object of a remembered chain and no
    // dispatcher changed since).
    struct ChainMark {
        const Object* start = nullptr;
        LxCore::u64 epoch = 0;
        LxCore::u64 changes = 0;
    };
    ChainMark markChains(const Object* start) const { return {start, chains.epoch, Dispatcher::changeCount()}; }
    bool stillHolds(const ChainMark& mark, const Object* start) const {
        return mark.start == start && mark.epoch == chains.epoch && mark.changes == Dispatcher::changeCount();
    }
    bool remembersMissFrom(const Object* start, DataPoolId symbol) const { return chains.remembersMiss(start, symbol); }

    // Clears every object, then deletes them all (teardown and re-initialisation).
    void destroyAll();
    u32 getObjectCount() const { return objectCount; }
    Object* getRingHead() const { return ringHead; }
    bool isCollecting() const { return collecting != 0; }

    // The engine's class table: class symbol -> dispatcher, in the order the
    // classes were first entered.
    Dispatcher* getDispatcherByID(DataPoolId classId) const;
    void setDispatcher(DataPoolId classId, Dispatcher* dispatcher);
    i32 getClassTableSize() const { return i32(classOrder.size()); }
    DataPoolId getClassTableEntry(i32 i) const { return classOrder[size_t(i)]; }
    Dispatcher* getDefaultDispatcher(i32 which) const { return defaultDispatchers[which & 1]; }
    void setDefaultDispatcher(i32 which, Dispatcher* d) {
        defaultDispatchers[which & 1] = d;
        dispatcherMisses.clear();
        chains.epoch++;
    }
    bool isDefaultDispatcher(const Dispatcher* d) const {
        return d && (d == defaultDispatchers[0] || d == defaultDispatchers[1]);
    }

    // The reference table: (class symbol, object id) -> object.
    Object* findRegistered(DataPoolId classId, i32 id) const;
    void clearReferences();
    // Runs invalidateClass on every object of the ring.
    void invalidateClassObjects(DataPoolId classId);
    // The two maps of the native side.
    Object* findObjectOfLiveObject(const LxCore::LiveObject* live) const;
    Object* findObjectOfNativeData(const LxCore::Root* native) const;

    // Object listings (the $ object's).
    LxCore::String listObjects(const LxCore::String& classFilter);
    LxCore::String listLiveObjects(const LxCore::String& classFilter);
    LxCore::String summarizeObjects(const LxCore::String& classFilter);

    // Engine services objects use; the engine overrides them.
    virtual u32 getEffectiveDebugFlags() const { return effectiveDebugFlags; }
    // In place; imported script forms of native values. The base keeps
    // every value as it is.
    virtual void importValue(Variant& value, bool import) {}
    // A debugger watchpoint was written.
    virtual void watchpointHit(Property& slot) {}
    // Native code runs a script method of an object; the base calls it.
    virtual void callMethod(Object& self, Object& method, const LxCore::BasicArray& args,
                            Variant& result);
    // The runner's stack check; the base asks the thread's script context.
    virtual bool checkStack() const;
    // True while no script runs: no Property pointer is held outside the
    // objects, so removed slots can go.
    virtual bool isIdle() const { return true; }
    // The object a value names: a bound object, or the registered object an
    // unbound reference names; the base knows bound objects only.
    virtual Object* resolveObject(const Variant& value);
    // A new object of the class with the constructor's prototype in result;
    // no constructor runs.
    virtual void newInstance(Variant& result, DataPoolId classId, Object* constructor);

    // Marking runs from a work list, so that long chains never reach the
    // native stack: mark queues, the outermost call drains.
    void pushMark(Object* object);
    // Releases cascading from one release run from a queue for the same reason.
    bool queueRelease(Object* object);

    // Mark and sweep over the ring from the global object and every object
    // held from outside the object graph; nothing while a sweep runs.
    void sweep();

    // Activations that outlived their frames: most are held only by the
    // closures they made, which they hold in turn, and such a small cycle
    // is freed by checking it alone (Collector.cpp) instead of waiting for
    // a sweep. The list is checked when it fills, at the next trigger.
    static constexpr u32 kSuspects = 256;
    // The most objects a check gathers, and the most holders a member may
    // have: a bigger cycle waits for a sweep.
    static constexpr u32 kCycleMembers = 16;
    static constexpr u32 kCycleMemberHolders = 8;
    // Below this many objects the suspects are left to the sweep.
    static constexpr u32 kSuspectHeapFloor = kSuspects * 64;
    // Nothing when the list is full already (the sweep will see it); a
    // list that fills on a small heap is let go.
    void suspectCycle(Object* activation);
    bool suspectsWorthChecking() const;
    void forgetSuspect(Object* activation);
    // Whether suspects wait and the heap is large enough for checking them
    // to pay; when it is not, they are let go.
    bool suspectsToCheck();
    // Frees every suspect found held by nothing but a cycle of its own.
    void checkSuspects();
    // The list filled: the engine makes its next trigger test fire.
    virtual void suspectsFilled() {}
    // Cycles freed by checkSuspects (for tests).
    u64 cyclesFreed = 0;
    // Test runs: after each sweep, every survivor's references must lead to
    // uncleared objects of the ring; a breach is reported and aborts.
    static void checkSweeps(bool on);

    Object* objectPrototype = nullptr;      // counted
    Object* functionPrototype = nullptr;    // counted
    Object* errorPrototype = nullptr;       // counted
    Object* globalObject = nullptr;         // counted
    u32 effectiveDebugFlags = 0;
    u32 objectCountAtCollection = 0;
    // The count past which a collection is due (the engine keeps it): a new
    // object past it tells the engine, through collectionDue.
    u32 collectMark = 0xFFFFFFFFu;
    virtual void collectionDue() {}
    u8 destroying = 0;                      // the engine is going: messages are ignored
    // Links walked by the walks that do not look a name up (the cycle test
    // of setPrototype, the marking of remembered chains): tests count them
    // to show that a chain costs the same per link whatever its length.
    LxCore::u64 chainSteps = 0;
    // Shared tables kept after their last object went (ObjectSlots.h).
    KeptTables keptTables;

protected:
    void dropPrototypes();

private:
    Engine& engine;
    SlotTable* rootTable;
    Object* ringHead = nullptr;
    u32 objectCount = 0;
    u8 collecting = 0;
    u8 marking = 0;
    u8 releasing = 0;
    u8 releaseQueueStuck = 0;               // it could not grow in this batch
    u8 clearingAll = 0;                     // destroyAll clears the ring in order: releases wait for it
    u8 leafRunning = 0;                     // a leaf is marked or released in place (or the
                                            // sweep check wants every reference queued)
    std::vector<Object*> markStack;
    std::vector<Object*> releaseQueue;
    std::vector<Object*> sweepList;         // the ring while a sweep runs (Collector.cpp)
    std::vector<Object*> suspects;          // not counted: each forgets itself as it goes
    LxCore::IntHashTable liveObjects;       // LiveObject -> Object
    LxCore::IntHashTable nativeDataMap;     // native data -> Object
    LxCore::IntHashTable references;        // class symbol -> IntHashTable (id -> Object)
    LxCore::IntHashTable classTable;        // class symbol -> Dispatcher
    std::vector<DataPoolId> classOrder;
    Dispatcher* defaultDispatchers[2] = {};
    DispatcherMisses dispatcherMisses;
    ChainMemory chains;

    void drainReleases(std::exception_ptr& failure);
    // A plain object without a side record whose cells hold no Property
    // and no boxed value: marking or releasing it runs no native code and
    // reaches nothing but its prototype and the objects of its cells.
    static bool isLeaf(const Object& object);
    bool listRing();
    bool freeIfCycle(Object* activation);
    void letGoOfSuspects();
    u32 gatherCycle(Object* activation, Object** members, u32* holders);
    bool reachFromOutside(Object* const* members, const u32* holders, bool* reached, u32 n);
    void confirmUnreached(Object* const* members, const bool* reached, u32 n);
    class ReferenceWalk;
    static bool mayJoinCycle(const Object& o);
    template <class F>
    void forEachSwept(F&& f);
    void markHeldObjects();
    void clearUnreached();
    void deleteUnheld();
    void clearMarks();
    void checkSurvivors();
    void appendReferrers(LxCore::String& out, const Object& target, const ReferrerIndex& index) const;

    friend class Object;
    friend class CollectingScope;
    friend class SweepScope;
    friend class ReleaseBatch;
};

// Releases that cascade from one release (a long list let go at once) wait
// in the space's queue and are run by the outermost batch, so that no chain
// of objects reaches the native stack. Host code that throws from a release
// stops nothing: the queue is drained, then the first exception goes on
// (unless the batch ends while another one unwinds: a second exception
// would end the process). Batches are made at every release, so making one
// costs two stores.
class ReleaseBatch {
public:
    explicit ReleaseBatch(ObjectSpace& s) : space(s), outer(!s.releasing) { s.releasing = 1; }
    ~ReleaseBatch() noexcept(false) {
        if (outer)
            finish();
    }
    ReleaseBatch(const ReleaseBatch&) = delete;
    ReleaseBatch& operator=(const ReleaseBatch&) = delete;

private:
    ObjectSpace& space;
    bool outer;

    void finish();
};

// Sets the collecting byte for a scope and restores it on every way out.
class CollectingScope {
public:
    explicit CollectingScope(ObjectSpace& space) : space(space), saved(space.collecting) {
        space.collecting = 1;
    }
    ~CollectingScope() { space.collecting = saved; }
    CollectingScope(const CollectingScope&) = delete;
    CollectingScope& operator=(const CollectingScope&) = delete;

private:
    ObjectSpace& space;
    u8 saved;
};

inline ObjectRef::ObjectRef(Object* object) : held(object) {
    if (held)
        held->addRef();
}

inline ObjectRef::~ObjectRef() {
    if (held)
        held->dropRef();
}

inline ObjectRef& ObjectRef::operator=(const ObjectRef& other) {
    ObjectRef copy(other);
    std::swap(held, copy.held);
    return *this;
}

inline ObjectRef ObjectRef::adopt(Object* object) {
    ObjectRef ref;
    ref.held = object;
    return ref;
}

inline void Object::dropRef() {
    if (counts.references > 0 && --counts.references == 0)
        release();
}

inline void Object::addInternalRef() { LxCore::raiseLockCount(counts.locks); }

inline void Object::dropInternalRef() { LxCore::lowerLockCount(counts.locks); }

inline void Object::noteChainChange() {
    if (traits & kOnMissChain)
        getSpace().chains.epoch++;
}

// The remembered answer inline: a push and every new index ask it.
inline bool Object::chainAnswersNoIndex() {
    if (data)
        return false;
    if (!prototype)
        return true;
    ChainMemory& chains = getSpace().chains;
    const ChainMemory::IndexFree& entry = chains.indexFreeAt(prototype);
    return chains.holds(entry, prototype) ? entry.free : findIndexFreeChain();
}

inline bool Object::restMisses(DataPoolId symbol) const {
    if (!prototype || !(prototype->traits & kOnMissChain))
        return false;
    return getSpace().chains.remembersMiss(prototype, symbol);
}

inline bool Object::restIsOperatorFree() const {
    if (!prototype || !(prototype->traits & kOnMissChain))
        return false;
    ChainMemory& chains = getSpace().chains;
    return chains.holds(chains.operatorFreeAt(prototype), prototype);
}

inline bool Object::ownsNoOperators() const {
    return valid && !data && table->getOperatorCount() == 0 && prototype;
}

inline bool Object::offersNoOperatorYet() const {
    return !operatorsPossible.load(std::memory_order_relaxed) && valid && !(traits & kNoPlainLookup);
}

// The remembered case of hasOperators, which it would answer the same way.
inline bool Object::remembersNoOperators() {
    if (offersNoOperatorYet())
        return true;
    if (!ownsNoOperators())
        return false;
    ChainMemory& chains = getSpace().chains;
    return chains.holds(chains.operatorFreeAt(prototype), prototype);
}

inline bool Object::offersOperators() { return !remembersNoOperators() && hasOperators(); }

}  // namespace LxScript
