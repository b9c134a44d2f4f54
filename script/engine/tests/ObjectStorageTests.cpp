// Where an object's slots live: every block of cells an object takes, in
// whatever steps its shape made it grow, goes back to the object heap at the
// size it came from.
#include "core/tests/TestSupport.h"
#include "script/engine/ObjectSlots.h"
#include "script/engine/tests/RunFixtures.h"

namespace LxScript {
namespace {

// Shapes reached in every way the cells grow and shrink: constructors whose
// first names begin longer shapes (room taken ahead), objects that stop
// early on such a shape, literals that share a constructor's first name,
// names past the room and past eight, deletions that give an object a table
// of its own and shrink its cells, names added again, and shapes too long or
// too varied to share.
const char* const kShapes = R"(
function Quad(a, b) { this.a = a; this.b = b; this.c = a + b; this.d = a - b; }
function Part(a, stop) { this.a = a; if (!stop) { this.b = 1; this.c = 2; } }
function Wide(n) { for (var i = 0; i < n; i++) this["w" + i] = i; }
(function () {
    var kept = [];
    for (var i = 0; i < 400; i++) {
        var q = new Quad(i, 2);
        q.e = 5;
        var p = new Part(i, i % 3 == 0);
        var lit = {a: i};
        var longer = {a: i, b: 2, c: 3};
        var w = new Wide(i % 12);
        if (i % 5 == 0) { delete q.b; delete q.c; delete q.a; q.b = 1; }
        if (i % 7 == 0) { for (var k = 0; k < 20; k++) w["x" + k] = k; delete w.x3; }
        var own = {};
        own["n" + (i % 97)] = i;
        kept.push(q, p, lit, longer, w, own);
        if (kept.length > 300)
            kept = [];
    }
    var many = {};
    for (var j = 0; j < 100; j++)
        many["m" + j] = j;
    for (var j = 0; j < 95; j++)
        delete many["m" + j];
})();
)";

TEST_F(RunTest, EveryBlockOfCellsGoesBackAtItsOwnSize) {
    if (LxCore::kSanitizedBuild)
        GTEST_SKIP() << "under the address sanitizer every block is its own";
    // The first run makes what stays between runs (the shared tables
    // objects pass through are made again only when none holds them).
    ASSERT_EQ(run(kShapes), 0);
    engine->collectGarbage();
    const size_t before = ObjectHeap::bytesInUse();
    ASSERT_EQ(run(kShapes), 0);
    engine->collectGarbage();
    EXPECT_EQ(ObjectHeap::bytesInUse(), before);
}

}  // namespace
}  // namespace LxScript
