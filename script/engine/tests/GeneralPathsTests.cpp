// The general-paths switch keeps every cache of the operation sites empty.
// Each case runs a script that fills one kind of cache, twice, without the
// switch and with it: without, the door counts fills and the tree's bytes
// change where the sites remember; with it, no fill is counted and no byte
// of the tree changes, so a fill that does not ask the door fails here
// whatever cache it fills.
#include <string>
#include <vector>

#include "script/engine/tests/RunFixtures.h"

namespace LxScript {
namespace {

class GeneralPathsTest : public RunTest {
protected:
    struct Outcome {
        std::string result;
        u64 fills = 0;
        bool treeWritten = false;
        bool treeSeen = false;      // the tree lies in an arena (not under the sanitizers)
    };

    Outcome runTwice(const char* source, bool general) {
        TearDown();
        SetUp();
        engine->setGeneralPaths(general);
        Outcome out;
        Script* script = engine->compile(LxCore::String(source), nullptr);
        EXPECT_NE(script, nullptr) << source;
        if (!script)
            return out;
        const OpArena* arena = script->getRoot()->getArena();
        const std::vector<LxCore::u8> built = bytesOf(arena);
        out.treeSeen = !built.empty();
        Variant result;
        for (int run = 0; run < 2; run++) {
            EXPECT_TRUE(engine->execute(script, &result, 0, 0, nullptr)) << source;
            EXPECT_EQ(engine->getError().getCode(), 0) << source;
        }
        out.result = text(result);
        out.fills = engine->getCacheFills();
        out.treeWritten = bytesOf(arena) != built;
        script->release();
        return out;
    }

    static std::vector<LxCore::u8> bytesOf(const OpArena* arena) {
        std::vector<LxCore::u8> bytes;
        if (arena)
            arena->forEachUsed([&](const LxCore::u8* from, const LxCore::u8* to) { bytes.insert(bytes.end(), from, to); });
        return bytes;
    }
};

TEST_F(GeneralPathsTest, NoCacheIsFilledUnderTheSwitch) {
    struct Case {
        const char* cache;
        const char* source;
    };
    const Case cases[] = {
        {"property hits",
         "function P(x) { this.x = x; } P.prototype.get = function () { return this.x; };"
         "var s = 0; for (var i = 0; i < 4; i++) { var o = new P(i); s += o.get() + o.x; } s"},
        {"an add to a shared table",
         "var s = 0; for (var i = 0; i < 4; i++) { var o = {}; o.a = i; o.b = i; s += o.b; } s"},
        {"a free name", "var g = 2; function f() { return g + g; } var s = 0; for (var i = 0; i < 4; i++) s += f(); s"},
        {"a closure's variable",
         "function mk() { var c = 3; return function () { return c; }; }"
         "var f = mk(), s = 0; for (var i = 0; i < 4; i++) s += f(); s"},
        {"a declared name in a with body",
         "function f(o) { var v = 5; with (o) { return v; } } var s = 0; for (var i = 0; i < 4; i++) s += f({}); s"},
        {"a text's method", "var s = ''; for (var i = 0; i < 4; i++) s += 'abc'.charAt(i % 3); s"},
        {"instanceof", "function C() {} var c = new C(), n = 0; for (var i = 0; i < 4; i++) if (c instanceof C) n++; n"},
        {"new of a script function", "function F() { this.a = 1; } var n = 0; for (var i = 0; i < 4; i++) n += new F().a; n"},
        {"an array literal", "var n = 0; for (var i = 0; i < 4; i++) n += [i, i].length; n"},
        {"a catch body's names",
         "function f(i) { var t; try { throw i; } catch (e) { t = e; } return t; }"
         "var s = 0; for (var i = 0; i < 4; i++) s += f(i); s"},
    };
    for (const Case& c : cases) {
        const Outcome fast = runTwice(c.source, false);
        EXPECT_GT(fast.fills, 0u) << c.cache;
        if (fast.treeSeen) {
            EXPECT_TRUE(fast.treeWritten) << c.cache << ": the site keeps nothing in the tree";
        }
        const Outcome general = runTwice(c.source, true);
        EXPECT_EQ(general.fills, 0u) << c.cache;
        EXPECT_FALSE(general.treeWritten) << c.cache << ": a site remembered something under the switch";
        EXPECT_EQ(general.result, fast.result) << c.cache;
    }
}

}  // namespace
}  // namespace LxScript
