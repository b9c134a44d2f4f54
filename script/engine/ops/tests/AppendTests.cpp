// What the append suite (appends.tvs) cannot show: that s += x, s = s + x
// and s = s.concat(x) cost work in proportion to the text they build,
// through every kind of reference, and that a live object's member still
// takes each sum through its own put.
//
// The work is counted as the bytes the core heap asks its allocator for:
// a text copied at every append makes that grow as the square of the
// appends, a text grown in place by doubling only in proportion.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/LiveObject.h"
#include "core/tests/TestAllocator.h"
#include "script/engine/tests/RunFixtures.h"

namespace LxScript {
namespace {

using LxCore::String;
using LxCore::u64;

// Fixture for the first file's tests: each test runs script source through RunTest and counts,
// through the counting allocator, the heap bytes that one call of grow asks for.
class AppendTest : public RunTest {
protected:
    // The allocator stays until the library's end, which frees the
    // engine's blocks through it and then takes it out.
    void SetUp() override {
        RunTest::SetUp();
        // The counting allocator is installed only after RunTest::SetUp has finished, so it sees
        // the requests made while the tests' scripts run.
        LxCore::setAllocatorForTests(&counting);
    }

    // The bytes that grow(n) asks of the heap; grow gives back the length
    // of the text it built, n.
    u64 bytesToGrow(i32 n) {
        // Builds the script call text, for example "grow(3000)", which run then evaluates, leaving
        // the call's value in length.
        const std::string call = "grow(" + std::to_string(n) + ")";
        Variant length;
        // The counter is zeroed before each call, so the value returned below covers this one call
        // and nothing earlier.
        counting.bytesRequested = 0;
        // EXPECT rather than ASSERT: a failed run is reported, but the count is still returned so
        // expectLinear can go on to the next kind.
        EXPECT_EQ(run(call.c_str(), &length), 0) << call;
        // Checks that grow really built n characters; a script that stopped early would otherwise
        // look cheap.
        EXPECT_EQ(length.toNumber(), n) << call;
        return counting.bytesRequested;
    }

    // One case of the append tests: a label and the source that defines grow for it.
    struct Kind {
        // Used only to label failure messages.
        const char* name;
        const char* grow;       // defines grow(n)
    };

    // Appends in sequences of n and 2n: copying the text at each append
    // makes the second cost four times the first, growing it in place twice.
    template <size_t N>
    void expectLinear(const Kind (&kinds)[N]) {
        // With copying at each append the work is about 1+2+...+n characters, near n²/2: some 4.5
        // million for 3000 appends and 18 million for 6000, four times as much. Doubling copies at
        // most about 2n, so the ratio stays near 2.
        constexpr i32 kAppends = 3000;
        for (const Kind& kind : kinds) {
            // Each kind's source defines grow again, replacing the previous kind's definition.
            // ASSERT stops the test here, because the calls below would otherwise run a stale or
            // missing grow.
            ASSERT_EQ(run(kind.grow), 0) << kind.name;
            // The result is dropped so one-time costs stay out of once; counted there, they would
            // raise the bound 3 * once and could hide a quadratic cost.
            bytesToGrow(kAppends);     // the sites' first runs make what they keep
            const u64 once = bytesToGrow(kAppends);
            const u64 twice = bytesToGrow(2 * kAppends);
            // The bound 3 sits between the ratio near 2 for in-place growth and the ratio near 4
            // for copying. In the example above, 18 million against 3 × 4.5 million fails.
            EXPECT_LT(twice, 3 * once) << kind.name << ": " << once << " bytes for " << kAppends << " appends, "
                                       << twice << " for twice as many";
        }
    }

    LxCore::TestAllocator counting;     // its bytesRequested: the heap bytes asked for
};

// Compound assignment s += 'x' is tried through each kind of place a value can live, each case
// building the same text of n characters.
TEST_F(AppendTest, AppendsThroughEveryReferenceCostLinearWork) {
    const Kind kinds[] = {
        {"a local", "function grow(n) { var s = ''; for (var i = 0; i < n; i++) s += 'x'; return s.length; }"},
        {"a global",
         "var g; function grow(n) { g = ''; for (var i = 0; i < n; i++) g += 'x'; return g.length; }"},
        {"a closure's variable",
         "function grow(n) { var s = ''; function add() { s += 'x'; }"
         " for (var i = 0; i < n; i++) add(); return s.length; }"},
        {"a parameter", "function grow(n, s) { s = ''; for (var i = 0; i < n; i++) s += 'x'; return s.length; }"},
        {"an arguments element",
         "function add(n, s) { for (var i = 0; i < n; i++) arguments[1] += 'x'; return s.length; }"
         " function grow(n) { return add(n, ''); }"},
        {"a property",
         "function grow(n) { var o = {s: ''}; for (var i = 0; i < n; i++) o.s += 'x'; return o.s.length; }"},
        {"a property of this",
         "function Text() { this.s = ''; }"
         " Text.prototype.add = function (n) { for (var i = 0; i < n; i++) this.s += 'x'; };"
         " function grow(n) { var t = new Text(); t.add(n); return t.s.length; }"},
        {"a property by key",
         "function grow(n) { var o = {s: ''}, k = 's'; for (var i = 0; i < n; i++) o[k] += 'x'; return o.s.length; }"},
        {"an array element",
         "function grow(n) { var a = ['']; for (var i = 0; i < n; i++) a[0] += 'x'; return a[0].length; }"},
        {"an element of a global array",
         "var list; function grow(n) { list = ['']; for (var i = 0; i < n; i++) list[0] += 'x'; return list[0].length; }"},
        {"a name of a with scope",
         "function grow(n) { var o = {s: ''}; with (o) { for (var i = 0; i < n; i++) s += 'x'; } return o.s.length; }"},
        {"a text passed to calls",
         "function seen(t) { return t.length; }"
         " function grow(n) { var s = ''; for (var i = 0; i < n; i++) { s += 'x'; seen(s); s.charAt(0); }"
         " return s.length; }"},
    };
    // Every kind is checked in turn within this one test; a failure names the kind and both byte
    // counts.
    expectLinear(kinds);
}

// The same appends written out in full: the sum's left side or concat's
// receiver is the place the value goes back into.
TEST_F(AppendTest, AppendsWrittenOutCostLinearWork) {
    // Loops that step by k append k characters per pass, so the length still equals n. Both 3000
    // and 6000 divide by 2, 3 and 12, which the length check in bytesToGrow relies on. For
    // instance, concat(i % 10) adds one digit, and y() + i % 10 adds two characters.
    const Kind kinds[] = {
        {"a local", "function grow(n) { var s = ''; for (var i = 0; i < n; i++) s = s + 'x'; return s.length; }"},
        {"a global",
         "var g; function grow(n) { g = ''; for (var i = 0; i < n; i++) g = g + 'x'; return g.length; }"},
        {"a closure's variable",
         "function grow(n) { var s = ''; function add() { s = s + 'x'; }"
         " for (var i = 0; i < n; i++) add(); return s.length; }"},
        {"a parameter, from a local",
         "function grow(n, s) { s = ''; var x = 'x'; for (var i = 0; i < n; i++) s = s + x; return s.length; }"},
        {"a property",
         "function grow(n) { var o = {s: ''}; for (var i = 0; i < n; i++) o.s = o.s + 'x'; return o.s.length; }"},
        {"a property of this",
         "function Text() { this.s = ''; }"
         " Text.prototype.add = function (n) { for (var i = 0; i < n; i++) this.s = this.s + 'x'; };"
         " function grow(n) { var t = new Text(); t.add(n); return t.s.length; }"},
        {"a property of a global object",
         "var holder; function grow(n) { holder = {s: ''};"
         " for (var i = 0; i < n; i++) holder.s = holder.s + 'x'; return holder.s.length; }"},
        {"a property of a property",
         "function grow(n) { var o = {inner: {s: ''}};"
         " for (var i = 0; i < n; i++) o.inner.s = o.inner.s + 'x'; return o.inner.s.length; }"},
        {"a property by key",
         "function grow(n) { var o = {s: ''}, k = 's';"
         " for (var i = 0; i < n; i++) o[k] = o[k] + 'x'; return o.s.length; }"},
        {"an array element",
         "function grow(n) { var a = ['']; for (var i = 0; i < n; i++) a[0] = a[0] + 'x'; return a[0].length; }"},
        {"an array element by a local key",
         "function grow(n) { var a = ['', ''], at = 1;"
         " for (var i = 0; i < n; i++) a[at] = a[at] + 'x'; return a[1].length; }"},
        {"an element of a global array",
         "var list; function grow(n) { list = [''];"
         " for (var i = 0; i < n; i++) list[0] = list[0] + 'x'; return list[0].length; }"},
        {"a name of a with scope",
         "function grow(n) { var o = {s: ''}; with (o) { for (var i = 0; i < n; i++) s = s + 'x'; }"
         " return o.s.length; }"},
        {"a sum of three terms to a local",
         "function grow(n) { var s = '', x = 'x'; for (var i = 0; i < n; i += 2) s = s + x + 'y'; return s.length; }"},
        {"a sum of three terms to a global",
         "var t; function grow(n) { t = ''; var x = 'x';"
         " for (var i = 0; i < n; i += 2) t = t + x + 'y'; return t.length; }"},
        {"a sum of three terms to a closure's variable",
         "function grow(n) { var s = ''; function add(x) { s = s + x + 'y'; }"
         " for (var i = 0; i < n; i += 2) add('x'); return s.length; }"},
        {"a sum of four terms to a property",
         "function grow(n) { var o = {s: ''}, x = 'x';"
         " for (var i = 0; i < n; i += 3) o.s = o.s + x + 'y' + 'z'; return o.s.length; }"},
        {"a sum of three terms to an array element",
         "function grow(n) { var a = [''], x = 'x';"
         " for (var i = 0; i < n; i += 2) a[0] = a[0] + x + 'y'; return a[0].length; }"},
        {"concat to a local",
         "function grow(n) { var s = ''; for (var i = 0; i < n; i++) s = s.concat('x'); return s.length; }"},
        {"concat to a global",
         "var c; function grow(n) { c = ''; for (var i = 0; i < n; i++) c = c.concat('x'); return c.length; }"},
        {"concat to a closure's variable",
         "function grow(n) { var s = ''; function add() { s = s.concat('x'); }"
         " for (var i = 0; i < n; i++) add(); return s.length; }"},
        {"concat to a property",
         "function grow(n) { var o = {s: ''}; for (var i = 0; i < n; i++) o.s = o.s.concat('x'); return o.s.length; }"},
        {"concat to an array element",
         "function grow(n) { var a = ['']; for (var i = 0; i < n; i++) a[0] = a[0].concat('x'); return a[0].length; }"},
        {"concat of two texts",
         "function grow(n) { var s = ''; for (var i = 0; i < n; i += 2) s = s.concat('x', 'y'); return s.length; }"},
        {"concat of a number",
         "function grow(n) { var s = ''; for (var i = 0; i < n; i++) s = s.concat(i % 10); return s.length; }"},
        {"a sum whose later term runs, to a local",
         "function y() { return 'y'; }"
         " function grow(n) { var s = '', a = ['x']; for (var i = 0; i < n; i += 2) s = s + a[0] + y(); return s.length; }"},
        {"a sum whose later terms run, to a global",
         "var t; function y() { return 'y'; }"
         " function grow(n) { t = ''; for (var i = 0; i < n; i += 2) t = t + y() + y(); return t.length; }"},
        {"a sum whose later terms run, to a property",
         "function y() { return 'y'; }"
         " function grow(n) { var o = {s: ''}; for (var i = 0; i < n; i += 3) o.s = o.s + y() + 'x' + y();"
         " return o.s.length; }"},
        {"a sum whose later terms run, to an array element",
         "function grow(n) { var a = [''], b = ['x']; for (var i = 0; i < n; i += 2) a[0] = a[0] + b[0] + b[0];"
         " return a[0].length; }"},
        {"a sum of a running term and a number",
         "function y() { return 'y'; }"
         " function grow(n) { var s = ''; for (var i = 0; i < n; i += 2) s = s + y() + i % 10; return s.length; }"},
        {"a sum of twelve terms, some running",
         "function y() { return 'y'; }"
         " function grow(n) { var s = ''; for (var i = 0; i < n; i += 12)"
         " s = s + y() + 'a' + 'b' + y() + 'c' + 'd' + y() + 'e' + 'f' + y() + 'g' + 'h'; return s.length; }"},
        {"an arguments element",
         "function add(n, s) { for (var i = 0; i < n; i++) arguments[1] = arguments[1] + 'x'; return s.length; }"
         " function grow(n) { return add(n, ''); }"},
        {"a sum whose later term runs, to an arguments element",
         "function y() { return 'y'; }"
         " function add(n, s) { for (var i = 0; i < n; i += 2) arguments[1] = arguments[1] + y() + 'x';"
         " return s.length; } function grow(n) { return add(n, ''); }"},
    };
    // Uses the same 3000/6000 comparison as the compound-assignment test.
    expectLinear(kinds);
}

// A native object with one text member, "text", that counts its writes.
class Note : public LxCore::LiveObject {
public:
    // The only property id this object answers to.
    static constexpr i32 kText = 1;
    // The kind reported for that id by findProperty and getPropertyKind.
    static constexpr u32 kValueMember = 2;
    Note() : LiveObject("Note", false) {}

    // Starts as "a", so the test's five writes end in "abcdde".
    String text = "a";
    // Counts the calls of put that reach the text member, one per assignment the script makes.
    int puts = 0;

    // Only the name "text" resolves. Any other name returns 2 and leaves id and kind untouched.
    i32 findProperty(const String& name, i32& id, u32& kind, u32) override {
        if (name.compare("text") != 0)
            return 2;
        id = kText;
        kind = kValueMember;
        return 0;
    }
    // Ids other than kText report 16 instead of the value-member kind.
    u32 getPropertyKind(i32 id) override { return id == kText ? kValueMember : 16; }
    i32 getPropertyName(i32 id, String& name, u32) override {
        if (id != kText)
            return 2;
        name = "text";
        return 0;
    }
    // Lists the single id, so enumerating the object shows just "text".
    i32 getPropertyIDs(LxCore::SimpleArray& ids, u32) override {
        ids.add(kText);
        return 0;
    }
    // Each read hands out the current text as a new string value. This is why a value read before
    // later writes, like kept, still holds the old text.
    i32 get(i32 id, Variant& result, LxCore::Error*) override {
        if (id != kText)
            return 2;
        result.setString(text);
        return 0;
    }
    // Every accepted write is counted before the value is converted to a string and stored; other
    // ids return 2 without counting.
    i32 put(i32 id, const Variant& value, LxCore::Error*) override {
        if (id != kText)
            return 2;
        puts++;
        text = value.toString();
        return 0;
    }
};

// Each form of append to a live object's member must go through put once, not bypass it by growing
// the text in place.
TEST_F(AppendTest, ALiveMemberTakesEachSumThroughItsPut) {
    auto* note = new Note;
    Variant wrapped;
    wrapped.setLiveObject(*note, 0);
    // The test drops its own reference once the variant wraps the note. The later reads of
    // note->puts rely on the engine's global still holding the object.
    note->release();
    engine->importValue(wrapped, true);
    // Checks that importing left an engine object standing for the native one, before it is bound
    // to the global name note.
    ASSERT_NE(objectOf(wrapped), nullptr);
    engine->getGlobalObject()->put(sym("note"), wrapped, 0);

    // Five writes in all: two +=, two passes of the written-out sum, and one concat. They take
    // text through "ab", "abc", "abcd" and "abcdd" to "abcdde".
    ASSERT_EQ(run("var kept = note.text; note.text += 'b'; note.text += 'c';"
                  " for (var i = 0; i < 2; i++) note.text = note.text + 'd'; note.text = note.text.concat('e');"),
              0);
    // Exactly five puts shows that none of the three forms skipped put or wrote the member twice.
    EXPECT_EQ(note->puts, 5);
    // kept was read before any write and still shows "a", so the appends did not alter a text
    // already handed out.
    EXPECT_EQ(text(global("kept")), "a");
    Variant now;
    ASSERT_EQ(run("note.text", &now), 0);
    // Reading note.text again goes through get, confirming that the value put stored is the one
    // the script now sees.
    EXPECT_EQ(text(now), "abcdde");
}

}  // namespace
}  // namespace LxScript
