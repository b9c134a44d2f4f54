// Property sites answered from remembered cells: slots read and written in
// place stay in their cells, and a read-only slot in its cell refuses a
// write the way a Property does.
#include <functional>

#include "core/ErrorCodes.h"
#include "core/LiveObject.h"
#include "script/engine/Property.h"
#include "script/engine/tests/RunFixtures.h"

namespace LxScript {
namespace {

namespace Err = LxCore::Err;

class PropertySiteTest : public RunTest {
protected:
    Object* object(const char* name) { return objectOf(global(name)); }

    // The own cell of the name, or null.
    static const SlotCell* cellOf(Object& o, const char* name) {
        const SlotCell* found = nullptr;
        const DataPoolId wanted = sym(name);
        o.forEachCell([&](DataPoolId symbol, const SlotCell& c) {
            if (symbol == wanted)
                found = &c;
        });
        return found;
    }
};

TEST_F(PropertySiteTest, ReadsAndWritesThroughSitesLeaveSlotsInTheirCells) {
    ASSERT_EQ(run("function P(x) { this.x = x; this.y = 0; }"
                  "P.prototype.get = function () { return this.x; };"
                  "function r(o) { return o.x; } function w(o, v) { o.x = v; }"
                  "var o = new P(1), sum = 0;"
                  "for (var i = 0; i < 5; i++) { w(o, i); sum += r(o) + o.get(); }"),
              0);
    EXPECT_EQ(text(global("sum")), "20");
    Object* o = object("o");
    ASSERT_NE(o, nullptr);
    const SlotCell* x = cellOf(*o, "x");
    ASSERT_NE(x, nullptr);
    EXPECT_FALSE(x->isSlot());
    EXPECT_EQ(x->kind, SlotCell::kNumber);
    EXPECT_EQ(x->number, 4);
    EXPECT_EQ(x->state, kStateWritten);
    const SlotCell* y = cellOf(*o, "y");
    ASSERT_NE(y, nullptr);
    EXPECT_FALSE(y->isSlot());
}

TEST_F(PropertySiteTest, AReadOnlySlotInItsCellKeepsItsValue) {
    ASSERT_EQ(run("var o = {}; function w(o, v) { o.ro = v; return o.ro; }"), 0);
    Object* o = object("o");
    ASSERT_NE(o, nullptr);
    o->put(sym("ro"), Variant(1.0), kPutDefine | kReadOnly);
    const SlotCell* ro = cellOf(*o, "ro");
    ASSERT_NE(ro, nullptr);
    ASSERT_FALSE(ro->isSlot());
    Variant result;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(run("w(o, 5)", &result), 0);
        EXPECT_EQ(text(result), "1");
    }
    // Other objects of the same table, met by the site that wrote the
    // first one: each slot stays read-only in its cell.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(run("var p = {};"), 0);
        Object* p = object("p");
        ASSERT_NE(p, nullptr);
        p->put(sym("ro"), Variant(2.0), kPutDefine | kReadOnly);
        ASSERT_EQ(p->slotTable(), o->slotTable());
        ASSERT_EQ(run("w(p, 7)", &result), 0);
        EXPECT_EQ(text(result), "2");
    }
    // Strict mode reports the write.
    EXPECT_EQ(run("$.strict = true; w(o, 6);"), Err::kReadOnly);
    engine->clearError();
    ASSERT_EQ(run("$.strict = false; o.ro", &result), 0);
    EXPECT_EQ(text(result), "1");
}

TEST_F(PropertySiteTest, ASlotWrittenThroughASiteIsWatchedOnceAWatchIsSet) {
    ASSERT_EQ(run("var o = {}, seen = 0; o.x = 0;"
                  "function w(o, v) { o.x = v; }"
                  "w(o, 1); w(o, 2);"
                  "o.watch('x', function (n, a, b) { seen++; return b; });"
                  "w(o, 3); w(o, 4); o.unwatch('x'); w(o, 5);"),
              0);
    EXPECT_EQ(text(global("seen")), "2");
    Variant result;
    ASSERT_EQ(run("o.x", &result), 0);
    EXPECT_EQ(text(result), "5");
}

// An object made invalid after its sites remembered it: each site (a read,
// a write, a call, a ++) reports the object as the general lookup does, and
// another object of the same shape goes on through the same sites.
TEST_F(PropertySiteTest, AnInvalidObjectIsReportedThroughRememberedSites) {
    ASSERT_EQ(run("function P() { this.x = 1; } P.prototype.m = function () { return this.x; };"
                  "function r(o) { return o.x; } function w(o) { o.x = 2; return 0; }"
                  "function c(o) { return o.m(); } function s(o) { o.x++; return 0; }"
                  "var o = new P(), q = new P();"
                  "for (var i = 0; i < 3; i++) { r(o); w(o); c(o); s(o); }"),
              0);
    Object* o = object("o");
    ASSERT_NE(o, nullptr);
    o->invalidate();
    for (const char* site : {"r(o)", "w(o)", "c(o)", "s(o)"}) {
        EXPECT_EQ(run(site), Err::kInvalidObject) << site;
        engine->clearError();
    }
    Variant result;
    ASSERT_EQ(run("r(q) + w(q) + c(q) + s(q) + r(q)", &result), 0);
    EXPECT_EQ(text(result), "6");
}

// Two objects are told apart by identity at once only while no chain can
// offer an operator method or fail its walk: a prototype made invalid after
// the comparison sites ran is reported by each of them, as the general walk
// reports it, and objects of another chain are still compared.
TEST_F(PropertySiteTest, AnInvalidPrototypeIsReportedByComparisons) {
    ASSERT_EQ(run("function P() {} var a = new P(), b = new P(), x = {}, y = {};"
                  "function strict(l, r) { return l === r; } function loose(l, r) { return l != r; }"
                  "function held(l, r) { var h = {l: l}; return h.l === r; }"
                  "for (var i = 0; i < 3; i++) { strict(a, b); loose(a, a); held(b, a); }"
                  "var proto = P.prototype;"),
              0);
    Object* proto = object("proto");
    ASSERT_NE(proto, nullptr);
    proto->invalidate();
    EXPECT_TRUE(Object::operatorsPossible.load()) << "a prototype made invalid";
    for (const char* site : {"strict(a, b)", "loose(a, a)", "held(b, a)", "strict(x, a)"}) {
        EXPECT_EQ(run(site), Err::kInvalidObject) << site;
        engine->clearError();
    }
    Variant result;
    ASSERT_EQ(run("[strict(x, y), strict(x, x), loose(x, y), held(y, y)].join()", &result), 0);
    EXPECT_EQ(text(result), "false,true,true,true");
}

// With the general-paths switch no site remembers anything (property,
// name and add sites alike) and the answers are the same; without it the
// same script fills those caches.
TEST_F(PropertySiteTest, TheGeneralSwitchLeavesEverySiteCacheEmpty) {
    const char* source =
        "function P(x) { this.x = x; this.y = x; } P.prototype.get = function () { return this.x; };"
        "var g = 0, a = [1, 2, 3];"
        "function f() { var s = 0; for (var i = 0; i < 20; i++) {"
        " var o = new P(i); s += o.get() + o.y + a[i % 3] + g; g++; a[i % 3] += 1; } return s; }"
        "f() + ',' + a";
    Variant fast, general;
    ASSERT_EQ(run(source, &fast), 0);
    EXPECT_GT(engine->getCacheFills(), 0u);
    TearDown();
    SetUp();
    engine->setGeneralPaths(true);
    ASSERT_EQ(run(source, &general), 0);
    EXPECT_EQ(engine->getCacheFills(), 0u);
    EXPECT_EQ(text(general), text(fast));
}

// The lookup bits every site tests on the objects it meets follow each
// change of the fields they come from, off and on again, and the sites
// that remembered the object answer as before.
TEST_F(PropertySiteTest, TheLookupBitsFollowEveryChangeOfTheirFields) {
    ASSERT_EQ(run("function P(x) { this.x = x; } P.prototype.get = function () { return this.x; };"
                  "function r(o) { return o.x; } function c(o) { return o.get(); }"
                  "function args() { return arguments; }"
                  "var o = new P(1), f = P, a = args(), s = '';"
                  "for (var i = 0; i < 3; i++) s = r(o) + ',' + c(o);"),
              0);
    Object* o = object("o");
    ASSERT_NE(o, nullptr);
    struct Case {
        const char* what;
        Object* object;
        bool plain, cells;
    };
    const Case kinds[] = {
        {"a plain object", o, true, true},
        {"a function", object("f"), false, true},
        {"an arguments object", object("a"), false, false},
        {"the global object", engine->getGlobalObject(), false, false},
        {"a class prototype", object("f")->getPrototype(), false, true},
    };
    for (const Case& k : kinds) {
        ASSERT_NE(k.object, nullptr) << k.what;
        EXPECT_EQ(k.object->hasPlainLookup(), k.plain) << k.what;
        EXPECT_EQ(k.object->answersFromCells(), k.cells) << k.what;
    }
    LxCore::RefcountablePtr live(new LxCore::LiveObject("Widget", false));
    struct Step {
        const char* what;
        std::function<void()> change;
        bool plain, cells;
    };
    const Step steps[] = {
        {"a registered id", [&] { o->setObjectID(40); }, false, true},
        {"the id taken back", [&] { o->setObjectID(0); }, true, true},
        {"a new class", [&] { o->setClassID(sym("Thing")); }, true, true},
        {"a registered id kept over a new class", [&] { o->setObjectID(41); o->setClassID(sym("Other")); },
         false, true},
        {"the id taken back again", [&] { o->setObjectID(0); }, true, true},
        {"a class prototype's id", [&] { o->setObjectID(kPrototypeId); }, false, true},
        {"the id taken back from a prototype", [&] { o->setObjectID(0); }, true, true},
        {"a live object", [&] { o->setLiveObject(static_cast<LxCore::LiveObject*>(live.get())); }, false,
         false},
        {"the id taken back after a live object", [&] { o->setObjectID(0); }, false, false},
    };
    Variant result;
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(o->hasPlainLookup(), step.plain) << step.what;
        EXPECT_EQ(o->answersFromCells(), step.cells) << step.what;
        EXPECT_TRUE(o->isValid()) << step.what;
        ASSERT_EQ(run("r(o) + ',' + c(o)", &result), 0) << step.what;
        EXPECT_EQ(text(result), "1,1") << step.what;
    }
    o->invalidate();
    EXPECT_FALSE(o->isValid());
    EXPECT_FALSE(o->hasPlainLookup());
    EXPECT_FALSE(o->answersFromCells());
}

}  // namespace
}  // namespace LxScript
