/*
 * Exercises the engine's Object directly from C++, without running scripts: property listings and
 * their filters, order after deletes and revivals, shared slot tables and their transitions,
 * object ids, array length from index names, reference and lock counts through Variant, prototype
 * rules, default-value conversion, long chains on a small stack, the object heap's chunks, and
 * watch handlers. Each test builds its objects through the ObjectTest fixture's helpers
 * (newObject, native, sym, space, names, text, errorCode) and checks what the engine reports back.
 * The watch test shares file-level globals with its native handler, so it resets them before each
 * part and again at its end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/tests/TestSupport.h"
#include "script/engine/TVContext.h"
#include "script/engine/tests/ObjectFixtures.h"

namespace LxScript {
namespace {

using LxCore::SimpleArray;

// Writes through put with no attribute flags, so the write takes the ordinary path; tests use this
// for every plain assignment.
void putValue(Object& o, const char* name, const Variant& v) { o.put(sym(name), v, 0); }

// ---- listings ----

TEST_F(ObjectTest, ListingsKeepCreationOrderAndFilter) {
    ObjectRef o = newObject();
    putValue(*o, "a", Variant(1));
    putValue(*o, "b", Variant(2));
    putValue(*o, "c", Variant(3));
    // Three names in one chain: each lookup of the last moves it to the front.
    putValue(*o, "16", Variant(4));
    putValue(*o, "32", Variant(5));
    putValue(*o, "48", Variant(6));
    o->createProperty(sym("hidden"), Variant(7), kDontEnum);
    o->createProperty(sym("fixed"), Variant(8), kReadOnly);
    ObjectRef method = native("m", [](Arguments&) {});
    putValue(*o, "m", Variant(method.get()));

    // Deleting b and putting it back revives its slot, and the listings below expect b after every
    // other name, so a revived slot lists as the newest.
    EXPECT_TRUE(o->deleteProperty(sym("b")));
    putValue(*o, "b", Variant(9));
    // These lookups reorder the chain that the names 16, 32 and 48 share; the listings must still
    // follow creation order, not chain order.
    for (const char* name : {"48", "32", "16", "48"}) {
        Variant v;
        ASSERT_NE(o->get(sym(name), v, 0), nullptr) << name;
    }

    struct Row {
        u32 filter;
        const char* listed;
    };
    // Each filter is a bit set. kListDontEnum adds hidden and __proto__, kListMethods picks only
    // the function-valued m, and kListWritable with kListOwnOnly leaves out the read-only fixed,
    // the method m and the inherited __proto__.
    const Row rows[] = {
        {kListForIn, "a c 16 32 48 fixed b"},
        {kListForIn | kListDontEnum, "a c 16 32 48 hidden fixed b __proto__"},
        {kListMethods, "m"},
        {kListReadOnly, "fixed"},
        {kListWritable | kListOwnOnly, "a c 16 32 48 b"},
        {kListMethods | kListReadOnly | kListWritable | kListDontEnum,
         "a c 16 32 48 hidden fixed m b __proto__"},
    };
    for (const Row& row : rows) {
        SimpleArray ids;
        o->getPropertyIDs(ids, row.filter);
        EXPECT_EQ(names(ids), row.listed) << std::hex << row.filter;
    }
    SimpleArray ids;
    // With kListRemoved the listing would also show removed slots; b was revived in place, so no
    // removed slot is left to show.
    o->getIDs(o.get(), ids, kListForIn | kListRemoved);
    EXPECT_EQ(names(ids), "a c 16 32 48 fixed b") << "b was revived in place";
}

// After 100000 delete-and-put cycles of one name, the listing must still show three names, so
// revivals may not pile up entries or move "again" after "last".
TEST_F(ObjectTest, ListingAfterManyRevivalsFollowsLiveSlots) {
    ObjectRef o = newObject();
    putValue(*o, "first", Variant(1));
    for (int i = 0; i < 100000; i++) {
        o->deleteProperty(sym("again"));
        putValue(*o, "again", Variant(i));
    }
    putValue(*o, "last", Variant(2));
    SimpleArray ids;
    o->getPropertyIDs(ids, kListForIn);
    EXPECT_EQ(names(ids), "first again last");
}

// A slot made again for a name whose cell a shape shares takes a new
// ordinal: the object then counts its ordinals in a table of its own, and
// names added later still come after it.
TEST_F(ObjectTest, ASlotMadeAgainOnASharedShapeListsLast) {
    ObjectRef o = newObject(), sibling = newObject();
    for (Object* each : {o.get(), sibling.get()}) {
        each->defineValue(sym("x"), Variant(1));
        each->defineValue(sym("y"), Variant(2));
    }
    ASSERT_EQ(o->slotTable(), sibling->slotTable()) << "one shape";
    // Making x again on o gives it a new ordinal; o then takes a table of its own, while sibling
    // stays on the shared one.
    o->createProperty(sym("x"), Variant(3), 0);
    putValue(*o, "z", Variant(4));
    putValue(*sibling, "z", Variant(5));
    SimpleArray ids;
    o->getPropertyIDs(ids, kListForIn);
    EXPECT_EQ(names(ids), "y x z");
    sibling->getPropertyIDs(ids, kListForIn);
    EXPECT_EQ(names(ids), "x y z") << "the shape's other object keeps its order";
}

// An object made, dropped and made again in one shape takes the same
// shared table back while few other shapes went meanwhile; after more than
// the kept tables' room, the table went and a new one is made.
TEST_F(ObjectTest, AShapeWhoseObjectsWentIsTakenBackWhileFewOthersWent) {
    // Builds a throwaway object with the given names and returns its table's serial; the ObjectRef
    // dies when the lambda returns, so the shape is left with no holder.
    const auto shapeOf = [&](const std::vector<std::string>& names) {
        ObjectRef o = newObject();
        for (const std::string& name : names)
            putValue(*o, name.c_str(), Variant(1));
        return o->slotTable()->getSerial();
    };
    const u64 first = shapeOf({"kx", "ky"});
    EXPECT_EQ(shapeOf({"kx", "ky"}), first) << "taken back";
    EXPECT_EQ(shapeOf({"kx", "ky"}), first) << "and again";
    // KeptTables::kCount + 1 distinct shapes, with names from i / 32 and i % 32 (for example i =
    // 33 gives ks1 and kt1), push the first shape's table out of the kept ones.
    for (u32 i = 0; i <= KeptTables::kCount; i++)
        shapeOf({"ks" + std::to_string(i / 32), "kt" + std::to_string(i % 32)});
    EXPECT_NE(shapeOf({"kx", "ky"}), first) << "let go after as many others";
}

// Past eight transitions from one table they are found through an index:
// each name still leads to its own table, whatever the order it is asked in.
TEST_F(ObjectTest, ManyTransitionsFromOneTableEachLeadToTheirOwn) {
    // Forty objects share the base table and each adds a different name, giving forty transitions
    // from one table, well past eight; held keeps the targets alive.
    constexpr int kNames = 40;
    std::vector<ObjectRef> held;
    for (int i = 0; i < kNames; i++) {
        held.push_back(newObject());
        putValue(*held.back(), "base", Variant(0));
        putValue(*held.back(), ("m" + std::to_string(i)).c_str(), Variant(i));
    }
    for (int round = 0; round < 2; round++)
        for (int i = kNames - 1; i >= 0; i -= 1 + round) {
            ObjectRef o = newObject();
            putValue(*o, "base", Variant(0));
            putValue(*o, ("m" + std::to_string(i)).c_str(), Variant(i));
            EXPECT_EQ(o->slotTable(), held[size_t(i)]->slotTable()) << i;
            EXPECT_NE(o->slotTable(), held[size_t((i + 1) % kNames)]->slotTable()) << i;
        }
}

// The ids objects are tested for sit in the object itself; any other id is
// kept aside and must come back whole, whatever its value.
TEST_F(ObjectTest, ObjectIdsOfAnyValueComeBack) {
    ObjectRef o = newObject();
    o->setClassID(sym("Thing"));
    // The ids include the two special constants, zero, negative values and both int32 extremes;
    // each must read back unchanged.
    for (i32 id : {i32(kPrototypeId), 12345, -3, INT32_MIN, INT32_MAX, 63, i32(kWorkspaceId), 0, -128, 7}) {
        o->setObjectID(id);
        EXPECT_EQ(o->getObjectID(), id);
        // Every id except 0 and kWorkspaceId is expected to register the object under its class
        // and id.
        if (id != 0 && id != kWorkspaceId) {
            EXPECT_EQ(space().findRegistered(sym("Thing"), id), o.get()) << id;
        }
    }
    // Once the id moved on, 12345 no longer finds the object.
    EXPECT_EQ(space().findRegistered(sym("Thing"), 12345), nullptr) << "an old id is let go";
    o->setObjectID(99);
    o->setClassID(sym("Other"));
    EXPECT_EQ(o->getObjectID(), 99) << "kept across a change of class";
    EXPECT_EQ(space().findRegistered(sym("Other"), 99), o.get());
    // describe() prints the id in brackets.
    EXPECT_NE(text(Variant(o->describe())).find("[99]"), std::string::npos);
}

// 20000 distinct names are each set and then deleted at once; afterwards at most 17 cells may
// remain on the lookup path.
TEST_F(ObjectTest, DistinctNamesSetAndDeletedLeaveTheLookupPath) {
    ObjectRef o = newObject();
    char name[16];
    for (int i = 0; i < 20000; i++) {
        std::snprintf(name, sizeof name, "k%d", i);
        putValue(*o, name, Variant(i));
        EXPECT_TRUE(o->deleteProperty(sym(name)));
    }
    u32 onPath = 0;
    o->forEachCell([&](DataPoolId, const SlotCell&) { onPath++; });
    EXPECT_LE(onPath, 17u) << "removed slots are taken off the chains";
    Variant v;
    EXPECT_EQ(o->get(sym("k19999"), v, 0), nullptr);
    // Removed slots are only counted until freeRemovedSlots runs; it brings the count to zero.
    o->freeRemovedSlots();
    EXPECT_EQ(o->getRemovedSlotCount(), 0u) << "freed while no script runs";
}

TEST_F(ObjectTest, ObjectListingsFilterAndNameReferrers) {
    // a is referred to by three slots: x and y on b, z on c.
    ObjectRef a = newObject(), b = newObject(), c = newObject();
    a->setClassID(Sym::kArray);
    a->setNameID(sym("aNameOfMoreThanSixteen"));
    putValue(*b, "x", Variant(a.get()));
    putValue(*b, "y", Variant(a.get()));
    putValue(*c, "z", Variant(a.get()));
    // Builds one line of the listing: the object's address as eight hex digits of the pointer's
    // low 32 bits, followed by the rest of the row.
    auto line = [](Object& o, const char* rest) {
        char address[16];
        std::snprintf(address, sizeof address, "%08x", unsigned(uintptr_t(&o)));
        return std::string(address) + rest;
    };
    // Ring order is newest first: c, then b.
    const std::string expected = "\nAddress  L Refs Prop Class      Name\n" +
                                 line(*a, "      4    3 Array      aNameOfMoreThanS \n") +
                                 " referenced by:\n" +
                                 line(*c, "      1    0 Object     Object            z\n") +
                                 line(*b, "      1    0 Object     Object            x y\n") + "\n";
    // Only class Array is listed; the name column is cut to sixteen characters, and each referrer
    // shows the names of its slots that hold a.
    EXPECT_EQ(text(Variant(space().listObjects(LxCore::String("Array")))), expected);
    // With a class given, summarizeObjects yields the count of objects of that class; with an
    // empty string it lists a count per class.
    EXPECT_EQ(text(Variant(space().summarizeObjects(LxCore::String("Array")))), "1");
    EXPECT_EQ(text(Variant(space().summarizeObjects(LxCore::String()))), "\n    2 Object\n    1 Array");
}

// ---- indexes and length ----

TEST_F(ObjectTest, IndexNamesSetTheLength) {
    struct Row {
        std::vector<const char*> put;
        u32 length;
    };
    // An index name sets the length to index + 1. "x" and "07" are not indexes and leave the
    // length alone; "4294967294", the largest index, gives 4294967295; this table expects "-0" to
    // count as index 0, giving length 1.
    const Row rows[] = {
        {{"5"}, 6},
        {{"0", "1", "x"}, 2},
        {{"2147483648"}, 2147483649u},
        {{"4294967294"}, 4294967295u},
        {{"4294967295"}, 0},        // not an index: no wrap to 0 either
        {{"07"}, 0},
        {{"-0"}, 1},
    };
    for (const Row& row : rows) {
        ObjectRef a = newObject();
        a->setClassID(Sym::kArray);
        for (const char* n : row.put)
            putValue(*a, n, Variant(1));
        EXPECT_EQ(a->getStoredLength(), row.length) << row.put.front();
    }
}

TEST_F(ObjectTest, ClearingPropertiesRecomputesTheLength) {
    ObjectRef a = newObject();
    a->setClassID(Sym::kArray);
    putValue(*a, "9", Variant(1));
    // Index 3 is read-only and index 6 don't-delete, while 9 is plain, so the length starts at 10.
    a->createProperty(sym("3"), Variant(2), kReadOnly);
    a->createProperty(sym("6"), Variant(3), kDontDelete);
    EXPECT_EQ(a->getStoredLength(), 10u);
    // clearProperties(0) spares both flagged slots, and the length is recomputed from the highest
    // survivor, 6 + 1 = 7. With 2 the don't-delete slot goes too, leaving 3 + 1 = 4.
    a->clearProperties(0);
    EXPECT_EQ(a->getStoredLength(), 7u) << "read-only 3 and don't-delete 6 stay";
    a->clearProperties(2);
    EXPECT_EQ(a->getStoredLength(), 4u) << "only read-only 3 stays";
    SimpleArray ids;
    a->getPropertyIDs(ids, kListForIn | kListDontEnum);
    EXPECT_EQ(names(ids), "3 length __proto__");
}

// ---- holders ----

// The core holds an object by the counts it carries in its first base, which
// starts where the object does: a plain object, an array and a function come
// back whole from a Variant, and a locked holder counts a lock beside the
// reference.
TEST_F(ObjectTest, VariantsHoldEveryKindOfObjectByItsCounts) {
    // The core reaches the counts through this base, so Object must derive from ScriptObject.
    static_assert(std::is_base_of_v<LxCore::ScriptObject, Object>);
    ObjectRef array = ObjectRef::adopt(Object::make(space(), Sym::kArray));
    const ObjectRef kinds[] = {newObject(), array, native("f", [](Arguments&) {})};
    for (const ObjectRef& o : kinds) {
        ASSERT_TRUE(o);
        // The ScriptObject base must start at the same address as the Object; the core reads its
        // counts from that address.
        EXPECT_EQ(static_cast<void*>(static_cast<LxCore::ScriptObject*>(o.get())), static_cast<void*>(o.get()));
        const u32 references = o->getRefCount();
        {
            // held adds one reference; assigning into the slot flagged kLockedReference adds a
            // second reference and one internal count, the lock.
            Variant held(*o);
            Variant locked;
            locked.setSlotFlags(Variant::kLockedReference);
            locked = held;
            EXPECT_EQ(objectOf(held), o.get());
            EXPECT_EQ(objectOf(locked), o.get());
            EXPECT_EQ(o->getRefCount(), references + 2);
            EXPECT_EQ(o->getInternalCount(), 1u);
        }
        // Leaving the scope must give back both references and the lock.
        EXPECT_EQ(o->getRefCount(), references);
        EXPECT_EQ(o->getInternalCount(), 0u);
    }
}

// ---- prototypes ----

TEST_F(ObjectTest, PrototypeCyclesAreRefused) {
    // a's prototype becomes b and b's becomes c; making a c's prototype, or a its own, would close
    // a cycle and is refused, leaving each prototype as it was.
    ObjectRef a = newObject(), b = newObject(), c = newObject();
    Object* original = c->getPrototype();
    EXPECT_TRUE(a->setPrototype(b.get()));
    EXPECT_TRUE(b->setPrototype(c.get()));
    EXPECT_FALSE(c->setPrototype(a.get()));
    EXPECT_EQ(c->getPrototype(), original);
    EXPECT_FALSE(a->setPrototype(a.get()));
    EXPECT_EQ(a->getPrototype(), b.get());

    // A lookup of a missing name, an operator search and a listing must each end without result
    // over the chain; the listing must come back empty.
    Variant v;
    EXPECT_EQ(a->get(sym("missing"), v, 0), nullptr);
    EXPECT_EQ(a->findOperator(15), nullptr);
    SimpleArray ids;
    a->getPropertyIDs(ids, kListForIn);
    EXPECT_EQ(ids.getCount(), 0);
}

TEST_F(ObjectTest, InheritedReadsAndShadowingWrites) {
    ObjectRef proto = newObject(), o = newObject();
    putValue(*proto, "x", Variant(1));
    proto->createProperty(sym("ro"), Variant(2), kReadOnly);
    o->setPrototype(proto.get());
    Variant v;
    EXPECT_NE(o->get(sym("x"), v, 0), nullptr);
    EXPECT_EQ(v.toNumber(), 1);
    // The write makes an own x on o; proto's x still reads 1.
    putValue(*o, "x", Variant(5));
    EXPECT_EQ(proto->get(sym("x"), v, 0)->getOwner(), proto.get());
    EXPECT_EQ(v.toNumber(), 1) << "the write shadows";
    // A write to a name whose inherited slot is read-only neither changes that slot nor makes an
    // own one on o.
    putValue(*o, "ro", Variant(9));
    o->get(sym("ro"), v, 0);
    EXPECT_EQ(v.toNumber(), 2) << "an inherited read-only slot takes nothing";
    EXPECT_EQ(o->findProperty(sym("ro"), kFindOwn), nullptr);
}

TEST_F(ObjectTest, RefPropertyThroughAPrototypeReadsUndefined) {
    ObjectRef holder = newObject(), o = newObject();
    // Reading this ref slot through a prototype finds the holder's property and sets v to
    // undefined, overwriting the 5 it held.
    holder->createRefProperty(sym("0"), 0, 0);
    o->setPrototype(holder.get());
    Variant v(5);
    Property* p = o->get(sym("0"), v, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getOwner(), holder.get());
    EXPECT_EQ(v.getType(), Variant::kUndefined);
}

TEST_F(ObjectTest, ValidityDoesNotDependOnTheReferenceCount) {
    ObjectRef o = newObject();
    // 1.1 million added references must not change validity; only invalidate() does.
    for (int i = 0; i < 1100000; i++)
        o->addRef();
    EXPECT_TRUE(o->isValid());
    for (int i = 0; i < 1100000; i++)
        o->dropRef();
    EXPECT_EQ(o->getRefCount(), 1u);
    o->invalidate();
    EXPECT_FALSE(o->isValid());
    Variant v;
    // A read on an invalidated object finds nothing and records error 45.
    EXPECT_EQ(o->get(sym("x"), v, 0), nullptr);
    EXPECT_EQ(errorCode(), 45);
}

// ---- default values ----

TEST_F(ObjectTest, DefaultValueTriesBothMethods) {
    // Static, so the capture-free lambdas handed to native can read them.
    static Variant valueOfAnswer, toStringAnswer;
    ObjectRef o = newObject();
    ObjectRef valueOf = native("valueOf", [](Arguments& a) { *a.result = valueOfAnswer; });
    ObjectRef toString = native("toString", [](Arguments& a) { *a.result = toStringAnswer; });
    putValue(*o, "valueOf", Variant(valueOf.get()));
    putValue(*o, "toString", Variant(toString.get()));

    ObjectRef other = newObject();
    struct Row {
        Variant valueOf, toString;
        u8 hint;
        const char* result;     // null: error 23
    };
    // Hint 0 tries valueOf first and hint 1 toString first. An object answer from valueOf falls
    // through to toString; when both answer objects, the conversion fails with error 23.
    const Row rows[] = {
        {Variant(3), Variant("s"), 0, "3"},
        {Variant(3), Variant("s"), 1, "s"},
        {Variant(other.get()), Variant("s"), 0, "s"},
        {Variant(other.get()), Variant(other.get()), 0, nullptr},
    };
    for (const Row& row : rows) {
        engine->clearError();
        valueOfAnswer = row.valueOf;
        toStringAnswer = row.toString;
        Variant result;
        bool ok = o->getDefaultValue(result, row.hint);
        if (row.result) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(text(result), row.result);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(errorCode(), 23);
        }
    }
    // Cleared so the statics keep no object alive past the test.
    valueOfAnswer.clear();
    toStringAnswer.clear();
}

// ---- long chains ----

// Recursion through valueOf: each call asks the same object again.
void recurseValueOf(Arguments& a) {
    // Asks the same object for its default value again, so the recursion only ends at the stack
    // limit.
    Variant again;
    objectOf(*a.thisValue)->getDefaultValue(again, 0);
    *a.result = again;
}

TEST_F(ObjectTest, LongChainsOnASmallStack) {
    constexpr int kLength = 1000000;
    const u32 before = space().getObjectCount();
    // A 256 KiB stack: marking, releasing or converting the million-long chain must not use stack
    // in proportion to its length.
    LxCore::runOnStack(256 * 1024, [&] {
        const DataPoolId next = sym("next");
        ObjectRef first = newObject();
        Object* last = first.get();
        for (int i = 0; i < kLength; i++) {
            ObjectRef n = newObject();
            last->put(next, Variant(n.get()), 0);
            last = n.get();
        }
        first->mark();
        u32 marked = 0;
        Object* o = space().getRingHead();
        // Walks the object ring once over every object, counting marks and clearing them; all
        // kLength + 1 links must have been marked from first.
        for (u32 n = space().getObjectCount(); n > 0; n--, o = o->ringNextObject()) {
            marked += o->isMarked();
            o->clearMark();
        }
        EXPECT_EQ(marked, u32(kLength + 1));

        ObjectRef keep(last);
        // Removes from the chain the slot that held last; keep is then its only reference.
        first->dropReferences(last, nullptr);
        EXPECT_EQ(last->getRefCount(), 1u) << "the slot that held it is gone";
        keep = ObjectRef();

        // Dropping the head releases the whole chain, and the object count returns to what it was
        // before.
        first = ObjectRef();    // the whole chain is released and destroyed
        EXPECT_EQ(space().getObjectCount(), before);

        ObjectRef deep = newObject();
        ObjectRef valueOf = native("valueOf", recurseValueOf);
        putValue(*deep, "valueOf", Variant(valueOf.get()));
        Variant result;
        // The valueOf recursion must stop with error 27 rather than overflow the small stack, and
        // the stack limit must be back at 0 afterwards.
        EXPECT_FALSE(deep->getDefaultValue(result, 0));
        EXPECT_EQ(errorCode(), 27) << "the limit lies inside the thread's stack";
        engine->clearError();
        EXPECT_EQ(TVContext::get().getStackLimit(), 0u) << "the limit is put back";
    });
}

TEST_F(ObjectTest, LongPrototypeChainsOnASmallStack) {
    constexpr int kLength = 1000000;
    const u32 before = space().getObjectCount();
    LxCore::runOnStack(256 * 1024, [&] {
        ObjectRef last = newObject();
        for (int i = 0; i < kLength; i++) {
            ObjectRef n = newObject();
            // Each new object takes the previous one as its prototype, building a chain a million
            // deep.
            ASSERT_TRUE(n->setPrototype(last.get()));
            last = n;
        }
        EXPECT_EQ(space().getObjectCount(), before + u32(kLength + 1));
        // A sweep must keep every link, since last holds the chain from outside.
        space().sweep();
        EXPECT_EQ(space().getObjectCount(), before + u32(kLength + 1)) << "held from outside, all stay";
        last = ObjectRef();     // the whole chain is released and destroyed
        EXPECT_EQ(space().getObjectCount(), before);
    });
}

TEST_F(ObjectTest, TeardownDestroysCyclesAndChains) {
    // Held from outside when the engine goes (the first reference of each).
    Object* a = new Object(space());
    Object* b = new Object(space());
    putValue(*a, "b", Variant(b));
    putValue(*b, "a", Variant(a));
    Object* tail = b;
    for (int i = 0; i < 10000; i++) {
        ObjectRef n = newObject();
        putValue(*tail, "next", Variant(n.get()));
        tail = n.get();
    }
    // Destroying the engine must free the cycle and the chain while they are still held from
    // outside.
    engine.reset();
}

// Chunks of the object heap whose blocks are all free go back to the core
// heap (what a reset leaves behind serves any need then); a block in use
// keeps its chunk.
TEST_F(ObjectTest, WhollyFreeChunksOfTheObjectHeapGoBack) {
    if (LxCore::kSanitizedBuild)
        GTEST_SKIP() << "under the address sanitizer every block is its own";
    constexpr size_t kSize = 232;               // a class few objects use
    constexpr size_t kChunk = 64 * 1024;
    std::vector<void*> blocks;
    // 2000 blocks of 232 bytes come to about seven 64 KiB chunks; all but one are freed.
    for (int i = 0; i < 2000; i++)              // some seven chunks' worth
        blocks.push_back(ObjectHeap::alloc(kSize));
    void* kept = blocks[1000];
    for (void* block : blocks)
        if (block != kept)
            ObjectHeap::free(block, kSize);
    // At least four chunks hold no block in use and go back; the chunk holding kept must stay.
    EXPECT_GE(ObjectHeap::releaseFreeChunks(), 4 * kChunk);
    // Writing the whole of kept requires its chunk to still be there.
    std::memset(kept, 0x5A, kSize);             // its chunk is still there
    ObjectHeap::free(kept, kSize);
    // Freeing the last block frees its chunk; a further call finds nothing left to release.
    EXPECT_GE(ObjectHeap::releaseFreeChunks(), kChunk);
    EXPECT_EQ(ObjectHeap::releaseFreeChunks(), 0u);
}

// ---- watch handlers ----

struct WatchCall {
    // One recorded call of watcher: the name, the old value and the new value, each as text.
    std::string name, old, value;
};
std::vector<WatchCall> watchCalls;
Variant watchAnswer;
bool unwatchInHandler = false;

// Records each call and answers watchAnswer; when unwatchInHandler is set, it also removes the
// watch on x from the object being written.
void watcher(Arguments& a) {
    watchCalls.push_back({text(a.arg(0)), text(a.arg(1)), text(a.arg(2))});
    if (unwatchInHandler)
        objectOf(*a.thisValue)->unwatch(sym("x"));
    *a.result = watchAnswer;
}

TEST_F(ObjectTest, WatchHandlers) {
    ObjectRef handler = native("watcher", watcher, 3);
    ObjectRef second = native("watcher", watcher, 3);
    auto reset = [] {
        watchCalls.clear();
        watchAnswer.clear();
        unwatchInHandler = false;
    };
    auto value = [](Object& o) {
        Variant v;
        o.get(sym("x"), v, 0);
        return text(v);
    };
    const DataPoolId x = sym("x");

    reset();
    ObjectRef o = newObject();
    o->watch(x, handler->asFunction());
    putValue(*o, "x", Variant(5));
    // A handler answering undefined keeps the value written; the watch also fires when the write
    // creates the slot.
    EXPECT_EQ(value(*o), "5") << "undefined keeps the value";
    ASSERT_EQ(watchCalls.size(), 1u) << "a new slot goes through the handler too";
    EXPECT_EQ(watchCalls[0].name, "x");
    EXPECT_EQ(watchCalls[0].value, "5");

    // A defined answer replaces the value written: 6 becomes 7.
    watchAnswer = Variant(7);
    putValue(*o, "x", Variant(6));
    EXPECT_EQ(value(*o), "7");
    EXPECT_EQ(watchCalls.back().old, "5");

    o->unwatch(x);
    watchCalls.clear();
    putValue(*o, "x", Variant(8));
    EXPECT_EQ(value(*o), "8");
    EXPECT_TRUE(watchCalls.empty());
    // Unwatching clears kWatched from the slot.
    EXPECT_FALSE(o->findProperty(x, 0)->getAttributes() & kWatched);

    reset();
    o->watch(x, handler->asFunction());
    // Watching again replaces the handler, so one write makes one call.
    o->watch(x, second->asFunction());      // replaces the first, which is let go
    putValue(*o, "x", Variant(9));
    EXPECT_EQ(watchCalls.size(), 1u);
    o->unwatch(x);

    reset();
    ObjectRef self = native("watcher", watcher, 3);
    Object* selfPointer = self.get();
    o->watch(x, selfPointer->asFunction());
    // Once self is dropped, only the watch holds the handler; the handler then unwatches during
    // its own call, and the running call must still finish and keep 10.
    self = ObjectRef();     // only the watch holds it now
    unwatchInHandler = true;
    putValue(*o, "x", Variant(10));
    EXPECT_EQ(value(*o), "10");
    EXPECT_EQ(watchCalls.size(), 1u);
    putValue(*o, "x", Variant(11));
    EXPECT_EQ(watchCalls.size(), 1u) << "unwatched from inside";

    reset();
    ObjectRef proto = newObject(), child = newObject();
    putValue(*proto, "x", Variant(1));
    proto->watch(x, handler->asFunction());
    child->setPrototype(proto.get());
    // Unwatching on the child must leave the prototype's own watch in place.
    child->unwatch(x);
    EXPECT_TRUE(proto->findProperty(x, 0)->getAttributes() & kWatched);
    putValue(*proto, "x", Variant(2));
    EXPECT_EQ(watchCalls.size(), 1u) << "the prototype's watch stays";
    // Resets the globals so no Variant or call record stays behind after the test.
    reset();
}

}  // namespace
}  // namespace LxScript
