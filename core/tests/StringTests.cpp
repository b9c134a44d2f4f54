// Copy-on-write strings: buffer sharing, capacity rules, editing and search.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/Heap.h"
#include "core/String.h"
#include "core/tests/TestAllocator.h"
#include "core/tests/TestSupport.h"

using namespace LxCore;

namespace {

// Each test gets its own CoreStarted member, built before the test body runs and destroyed after
// it.
class StringTest : public ::testing::Test {
protected:
    CoreStarted core;
};

// A private buffer holding the text (not shared with anything).
String privateString(const char16_t* s) {
    String r(s);
    // Detaching gives r a buffer no other String holds, even where the constructor handed back a
    // shared one such as the common empty buffer or a one-unit text's buffer. Tests that check
    // capacity or in-place writes start from here, so the result depends on this string alone.
    r.detach();
    return r;
}

// ---- sharing ----

TEST_F(StringTest, EmptyStringsShareOneBuffer) {
    String a;
    String b("");
    String c(static_cast<const char*>(nullptr));
    String d(u"abc", 0);
    // A null pointer given a length of 5 still yields the shared empty text.
    String e(static_cast<const unit*>(nullptr), 5);
    String f(a);
    // The list includes String::emptyString() itself, so every way of making an empty text must
    // land on that one buffer; f shows that copying an empty string keeps it there.
    for (const String* s : std::initializer_list<const String*>{&b, &c, &d, &e, &f, &String::emptyString()}) {
        EXPECT_TRUE(s->isEmpty());
        EXPECT_TRUE(a.sharesBufferWith(*s));
        // Even the empty buffer holds a terminating zero at index 0, so chars() can always be read
        // as a zero-ended unit array.
        EXPECT_EQ(s->chars()[0], 0);
    }
}

TEST_F(StringTest, CopiesShareUntilOneChanges) {
    String a("hello");
    String b(a);
    String c;
    c = a;
    EXPECT_TRUE(a.sharesBufferWith(b));
    EXPECT_TRUE(a.sharesBufferWith(c));
    // setAt on a shared buffer copies it first. b gets a private buffer with the change, while a
    // and c keep sharing the untouched "hello".
    b.setAt(0, u'J');
    EXPECT_EQ(str(a), u"hello");
    EXPECT_EQ(str(b), u"Jello");
    EXPECT_FALSE(a.sharesBufferWith(b));
    EXPECT_TRUE(a.sharesBufferWith(c));
}

// Every changing operation works on a private buffer and leaves a copy alone.
TEST_F(StringTest, ChangingOperationsDetach) {
    // Each edit carries a name so a failed expectation reports which operation wrote through the
    // shared buffer. reset and the assignments are included because they too must not leave the
    // copy on the original's buffer.
    const std::vector<std::pair<const char*, std::function<void(String&)>>> edits = {
        {"setLength", [](String& s) { s.setLength(3); }},
        {"fill", [](String& s) { s.fill(u'x', 4); }},
        {"setAt", [](String& s) { s.setAt(1, u'z'); }},
        {"append", [](String& s) { s += u"!"; }},
        {"append bytes", [](String& s) { s += "!"; }},
        {"insert", [](String& s) { s.insert(u'-', 2); }},
        {"replace", [](String& s) { s.replace(u"b", u"B"); }},
        {"replaceAll", [](String& s) { s.replaceAll("a", "A"); }},
        {"replaceAll unit", [](String& s) { s.replaceAll(u'c', u'C'); }},
        {"erase", [](String& s) { s.erase(1, 2); }},
        {"trim", [](String& s) { s.trim(); }},
        {"nextToken", [](String& s) { s.nextToken(','); }},
        {"reset", [](String& s) { s.reset(); }},
        {"getBuffer", [](String& s) { s.getBuffer()[0] = u'#'; }},
        {"assign unit", [](String& s) { s = u'q'; }},
        {"assign units", [](String& s) { s = u"qq"; }},
    };
    for (const auto& [name, edit] : edits) {
        // The leading and trailing spaces, the comma and the repeated "abc" give trim, nextToken,
        // replace, replaceAll and erase each something to change, so no edit passes by doing
        // nothing.
        String original(u" abc,abc ");
        String copy(original);
        edit(copy);
        EXPECT_EQ(str(original), u" abc,abc ") << name;
        EXPECT_FALSE(copy.sharesBufferWith(original)) << name;
    }
}

// A one-unit text of the Latin-1 range, however made, shares a buffer that
// stays as it is: every edit of one holder leaves the others, and texts
// made later, alone. Units past that range get buffers of their own.
TEST_F(StringTest, OneUnitTextsShareABufferNoEditReaches) {
    // Several edits take the string itself as their argument (append, insert, setConcatenation),
    // so their source units lie in the very shared buffer that must stay unchanged.
    // setLength(5000) grows far past it, and "unshareable" marks the string before writing.
    const std::vector<std::pair<const char*, std::function<void(String&)>>> edits = {
        {"setAt", [](String& s) { s.setAt(0, u'z'); }},
        {"append", [](String& s) { s += u"!"; }},
        {"setLength", [](String& s) { s.setLength(5000); }},
        {"getBuffer", [](String& s) { s.getBuffer()[0] = u'#'; }},
        {"toUpper", [](String& s) { s.toUpper(); }},
        {"reset", [](String& s) { s.reset(); }},
        {"unshareable", [](String& s) { s.setShareable(false); s.setAt(0, u'y'); }},
        {"concatenation", [](String& s) { s.setConcatenation(s, String("c")); }},
        {"append itself", [](String& s) { s += s; }},
        {"insert itself", [](String& s) { s.insert(s, 0); }},
    };
    // The makers cover text built from bytes, from units with a length, cut out by substr and
    // assigned from a single unit. Each must land on the same shared buffer.
    const std::vector<std::pair<const char*, std::function<String()>>> makers = {
        {"bytes", [] { return String("b"); }},
        {"units", [] { return String(u"b", 1); }},
        {"substr", [] { return String("abc").substr(1, 1); }},
        {"assigned unit", [] { String s; s = u'b'; return s; }},
    };
    for (const auto& [made, make] : makers)
        for (const auto& [name, edit] : edits) {
            String edited = make(), other = make();
            // A freshly built String("b") is the reference holder: sharing with it shows that the
            // maker's result sits on the common buffer for 'b'.
            EXPECT_TRUE(edited.sharesBufferWith(String("b"))) << made;
            edit(edited);
            EXPECT_EQ(str(other), u"b") << made << ", " << name;
            // A text made only after the edit, by cutting "b" out of "xbx", still reads "b". So
            // the edit did not write into the common buffer that later texts are handed.
            EXPECT_EQ(str(String(u"xbx").substr(1, 1)), u"b") << made << ", " << name;
        }
    // U+0100 is the first unit past Latin-1, so two texts holding it get separate buffers. U+00FF,
    // the last unit of the range, still shares.
    EXPECT_FALSE(String(u"\u0100", 1).sharesBufferWith(String(u"\u0100", 1)));
    EXPECT_TRUE(String(u"\u00ff", 1).sharesBufferWith(String(u"\u00ff", 1)));
}

TEST_F(StringTest, UnshareableBufferIsCopiedWhenTaken) {
    String a("text");
    a.setShareable(false);
    EXPECT_FALSE(a.isShareable());

    // Copying an unshareable string makes a new buffer, and the copy starts shareable. The mark
    // belongs to the buffer a holds, not to the text.
    String b(a);
    EXPECT_FALSE(b.sharesBufferWith(a));
    EXPECT_TRUE(b.isShareable());
    EXPECT_EQ(str(b), u"text");

    String c;
    c = a;
    EXPECT_FALSE(c.sharesBufferWith(a));
    EXPECT_TRUE(c.isShareable());

    // A whole-text substr normally shares the source buffer, as the Substr test shows. From an
    // unshareable one it copies, as the constructor does.
    String whole = a.substr(0, -1);
    EXPECT_FALSE(whole.sharesBufferWith(a));
    EXPECT_EQ(str(whole), u"text");

    // Growing and shrinking in place keep the mark.
    a.setLength(3000);
    a.setLength(4);
    EXPECT_FALSE(a.isShareable());
    EXPECT_EQ(str(a), u"text");
}

// A private copy that fails for lack of memory leaves the target holding
// what it held, and the source's buffer counted as before.
TEST_F(StringTest, FailedCopyOfUnshareableBufferChangesNothing) {
    Heap::setCacheSize(0);      // every request reaches the allocator
    TestAllocator allocator;
    UsingAllocator use(&allocator);
    String a;
    a.fill(u'x', 1000);         // past the small blocks: the allocator's
    a.setShareable(false);
    String b = privateString(u"before");
    // With failures set, the assignment and the copy constructor both need a private 1000-unit
    // copy of a's unshareable buffer, so both throw bad_alloc.
    allocator.failures = 1000;
    EXPECT_THROW(b = a, std::bad_alloc);
    EXPECT_THROW(String copy(a), std::bad_alloc);
    allocator.failures = 0;
    // b keeps its old text, and a's buffer has no other holders. Neither the failed assignment nor
    // the failed construction left a count raised on it.
    EXPECT_EQ(str(b), u"before");
    EXPECT_EQ(a.length(), 1000);
    EXPECT_FALSE(a.hasOtherHolders());
    // Once a is shareable again, assignment shares the buffer, showing that the earlier failures
    // left it usable.
    a.setShareable(true);
    b = a;
    EXPECT_TRUE(b.sharesBufferWith(a));
}

TEST_F(StringTest, SelfAssignmentKeepsTheBuffer) {
    for (bool shareable : {true, false}) {
        String a("self");
        a.setShareable(shareable);
        // before records the buffer address so the check below can show that self-assignment made
        // no copy. This holds even in the unshareable round, where any other assignment would
        // copy.
        const unit* before = a.chars();
        const String& alias = a;
        // Assigning through a const reference to the same object reaches operator= with this and
        // the argument equal.
        a = alias;
        EXPECT_EQ(a.chars(), before);
        EXPECT_EQ(str(a), u"self");
        EXPECT_EQ(a.isShareable(), shareable);
    }
}

TEST_F(StringTest, UnshareableEmptyStringLeavesSharedEmptyAlone) {
    String a;
    // Marking the empty string unshareable must give a a buffer of its own. Otherwise the shared
    // empty buffer that every default String holds would become unshareable too.
    a.setShareable(false);
    EXPECT_FALSE(a.isShareable());
    EXPECT_FALSE(a.sharesBufferWith(String()));
    EXPECT_TRUE(String().isShareable());
    // A copy of an unshareable empty text is not a new buffer but the shared empty one.
    String copy(a);
    EXPECT_TRUE(copy.sharesBufferWith(String()));
    // Appending to a's private empty buffer leaves the shared empty text empty.
    a += u"x";
    EXPECT_EQ(str(a), u"x");
    EXPECT_TRUE(String().isEmpty());
}

// ---- construction and assignment ----

TEST_F(StringTest, BytesWidenWithoutSign) {
    // Bytes convert as unsigned values, so 0xE9 becomes U+00E9 rather than a sign-extended unit.
    String s("a\xE9");
    EXPECT_EQ(str(s), u"a\u00E9");
    // Appending a single char widens the same way, so 0xFF becomes U+00FF.
    s += '\xFF';
    s += "\x80";
    EXPECT_EQ(str(s), u"a\u00E9\u00FF\u0080");
}

TEST_F(StringTest, CharAssignmentIsSignExtended) {
    String s("long text");
    // A single char assigned converts through its signed value where char is signed. '\xE9' is -23
    // and becomes unit 0xFFE9, unlike the appends in BytesWidenWithoutSign.
    s = '\xE9';
    EXPECT_EQ(str(s), std::u16string(1, u'\xFFE9'));
    s = 'A';
    EXPECT_EQ(str(s), u"A");
    // Assigning a zero char, or below a zero unit, gives the shared empty text, not a one-unit
    // text holding 0.
    s = char(0);
    EXPECT_TRUE(s.sharesBufferWith(String()));
    s = u'\x263A';
    EXPECT_EQ(str(s), u"\u263A");
    s = unit(0);
    EXPECT_TRUE(s.sharesBufferWith(String()));
}

TEST_F(StringTest, AssignmentFromPointers) {
    String s("x");
    s = "bytes\xE9";
    EXPECT_EQ(str(s), u"bytes\u00E9");
    s = u"units";
    EXPECT_EQ(str(s), u"units");
    // A null byte pointer assigns the empty text and lands on the shared empty buffer.
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.sharesBufferWith(String()));
    s = u"again";
    s = u"";
    EXPECT_TRUE(s.sharesBufferWith(String()));
}

TEST_F(StringTest, UnitsWithLength) {
    EXPECT_EQ(str(String(u"abcdef", 3)), u"abc");
    // A length of -1 reads up to the first zero unit, so the embedded zero ends the text at "abc".
    EXPECT_EQ(str(String(u"abc\0def", -1)), u"abc");
    const unit embedded[] = {u'a', 0, u'b'};
    // With an explicit length, the zero at index 1 is kept as part of the text, making it three
    // units long.
    String s(embedded, 3);
    EXPECT_EQ(s.length(), 3);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], u'b');
    // Indexing at the length gives the terminating zero, and a negative index gives 0 as well.
    EXPECT_EQ(s[3], 0);
    EXPECT_EQ(s[-1], 0);
}

TEST_F(StringTest, ClearAndReset) {
    String s = privateString(u"some text");
    // 100 units need 101 with the zero, so the buffer is 128, the next power of two.
    s.setLength(100);
    EXPECT_EQ(s.capacity(), 128);
    // On a private buffer, reset empties the text but keeps the 128-unit buffer, so the string
    // stays apart from the shared empty one.
    s.reset();
    EXPECT_EQ(s.length(), 0);
    EXPECT_EQ(s.capacity(), 128);
    EXPECT_FALSE(s.sharesBufferWith(String()));

    // A shared buffer is left to its other holders; the reset one is new.
    String t = privateString(u"shared");
    String other(t);
    // other still holds the buffer, so reset leaves it to other and gives t a new empty 16-unit
    // buffer.
    t.reset();
    EXPECT_EQ(t.length(), 0);
    EXPECT_EQ(t.capacity(), 16);
    EXPECT_FALSE(t.sharesBufferWith(other));
    EXPECT_EQ(str(other), u"shared");

    // Unlike reset, clear drops the buffer and returns to the shared empty text.
    s.clear();
    EXPECT_TRUE(s.sharesBufferWith(String()));
}

// ---- capacity ----

TEST_F(StringTest, NewBufferCapacity) {
    // Each pair is a length and its expected capacity: the smallest power of two, at least 16,
    // that holds the length plus its zero. So 15 fits 16, 16 needs 32, 1023 fits 1024 and 1024
    // needs 2048.
    const std::vector<std::pair<i32, i32>> cases = {
        {1, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 64}, {1000, 1024}, {1023, 1024}, {1024, 2048},
    };
    for (auto [n, capacity] : cases) {
        String s;
        s.allocate(n);
        EXPECT_EQ(s.length(), n);
        EXPECT_EQ(s.capacity(), capacity) << n;
        // allocate writes the terminating zero at index n.
        EXPECT_EQ(s.chars()[n], 0);
        // Filling to the same length reuses the buffer, so the capacity stays.
        s.fill(u'x', n);
        EXPECT_EQ(s.capacity(), capacity) << n;
    }
}

TEST_F(StringTest, SetLengthKeepsOrShrinksByTheSpareRule) {
    String s = privateString(u"abc");
    // After the initial length 5, growing to 3000 takes 4096 and dropping to 10 moves to 16.
    // Regrowing to 2100 takes 4096 again. At 2047 units plus the zero, 2048 units are spare and
    // the buffer is kept; at 2046, 2049 are spare and it moves to 2048. In that 2048-unit buffer a
    // length of 1 is kept.
    const std::vector<std::pair<i32, i32>> steps = {
        {5, 16}, {3000, 4096}, {10, 16}, {2100, 4096}, {2047, 4096}, {2046, 2048}, {1, 2048},
    };
    s.setLength(5);
    for (auto [n, capacity] : steps) {
        s.setLength(n);
        EXPECT_EQ(s.length(), n);
        EXPECT_EQ(s.capacity(), capacity) << n;
        EXPECT_EQ(s.chars()[n], 0);
    }
    // The first unit survives every move, so each reallocation copies what fits.
    EXPECT_EQ(s[0], u'a');
    // A length of 0, and also a negative one, returns to the shared empty buffer.
    s.setLength(0);
    EXPECT_TRUE(s.sharesBufferWith(String()));
    s.setLength(-4);
    EXPECT_TRUE(s.sharesBufferWith(String()));
}

TEST_F(StringTest, SetLengthOfSharedBufferCopiesWhatFits) {
    String a("abcdef");
    String b(a);
    // Shrinking a shared buffer copies only the first three units into b's own buffer.
    b.setLength(3);
    EXPECT_EQ(str(b), u"abc");
    EXPECT_EQ(str(a), u"abcdef");
    String c(a);
    // Growing the shared text to 40 gives a 64-unit buffer that holds the six old units first.
    c.setLength(40);
    EXPECT_EQ(c.capacity(), 64);
    EXPECT_EQ(str(c.substr(0, 6)), u"abcdef");
}

TEST_F(StringTest, RepeatedAppendsDoubleTheCapacity) {
    String s;
    std::vector<i32> seen;
    for (int i = 0; i < 300; i++) {
        // Single-unit appends grow the capacity by doubling, from 16 up to 512. 300 units and the
        // zero fit in 512, so no later step appears.
        s += u'x';
        // Records each capacity once, in the order it appears.
        if (seen.empty() || seen.back() != s.capacity()) seen.push_back(s.capacity());
    }
    EXPECT_EQ(seen, (std::vector<i32>{16, 32, 64, 128, 256, 512}));
    EXPECT_EQ(s.length(), 300);
}

TEST_F(StringTest, FillAndSetAt) {
    String s;
    s.fill(u'-', 4);
    s.setAt(1, u'+');
    // setAt at -1 or at the length is out of range and changes nothing.
    s.setAt(-1, u'!');
    s.setAt(4, u'!');
    EXPECT_EQ(str(s), u"-+--");
    // Filling with zero units drops back to the shared empty buffer.
    s.fill(u'x', 0);
    EXPECT_TRUE(s.sharesBufferWith(String()));
}

// ---- appending and inserting ----

TEST_F(StringTest, AppendForms) {
    String s;
    // Appending an empty String to the empty text keeps the shared empty buffer rather than making
    // a private one.
    s += String();
    EXPECT_TRUE(s.sharesBufferWith(String()));
    s += String("ab");
    s += 'c';
    s += "de";
    s += u'f';
    s += u"gh";
    // Only the first two units "ij" are taken; the next call, with -1, reads "kl" up to its zero.
    s.append(u"ijkl", 2);
    s.append(u"kl", -1);
    // A null pointer, a zero length, and null byte or unit pointers all append nothing.
    s.append(nullptr, 5);
    s.append(u"zz", 0);
    s += static_cast<const char*>(nullptr);
    s += static_cast<const unit*>(nullptr);
    EXPECT_EQ(str(s), u"abcdefghijkl");
}

TEST_F(StringTest, InsertPositions) {
    const std::vector<std::pair<i32, const char16_t*>> cases = {
        {-3, u"XYabc"}, {0, u"XYabc"}, {1, u"aXYbc"}, {3, u"abcXY"}, {99, u"abcXY"},
    };
    // Positions are clamped: -3 inserts at the start and 99 at the end, as the table shows.
    for (auto [pos, expected] : cases) {
        String s("abc");
        s.insert(String("XY"), pos);
        EXPECT_EQ(str(s), expected) << pos;
    }
    String s("ac");
    s.insert(u'b', 1);
    // A byte text inserted at -1 lands at the front, and inserting an empty String changes
    // nothing.
    s.insert("<", -1);
    s.insert(String(), 1);
    EXPECT_EQ(str(s), u"<abc");
}

// ---- aliasing: the argument lies in this string's own buffer ----

TEST_F(StringTest, SelfAppendAndInsert) {
    String s = privateString(u"abc");
    // The argument is the string itself, so its three units must be read before the append changes
    // the buffer.
    s += s;
    EXPECT_EQ(str(s), u"abcabc");

    String t = privateString(u"0123456789abcde");  // full 16-unit buffer: the append reallocates
    // The three units come from inside t's own buffer, which this append reallocates. The expected
    // text shows they arrive as they were.
    t.append(t.chars() + 2, 3);
    EXPECT_EQ(str(t), u"0123456789abcde234");

    String u = privateString(u"abc");
    u.insert(u, 1);
    EXPECT_EQ(str(u), u"aabcbc");

    String v = privateString(u"abcdef");
    // Assigning a pointer into the string's own buffer keeps the four units from index 2 on.
    v = v.chars() + 2;
    EXPECT_EQ(str(v), u"cdef");

    String w = privateString(u"abcdef");
    // With -1, the length is read up to w's own zero, so the appended text is the original six
    // units.
    w.append(w.chars(), -1);
    EXPECT_EQ(str(w), u"abcdefabcdef");

    // A shared one-unit text: the copy of the argument must not share it again.
    String one("x"), two("x");
    // Both strings start on the common buffer for "x", so the appended unit is read from the
    // buffer that two keeps.
    one.append(two.chars(), 1);
    EXPECT_EQ(str(one), u"xx");
    EXPECT_EQ(str(two), u"x");
}

// A one-unit text in a shared static buffer edited with its own units: the
// units are read from the buffer that stays, and the text gets a new one.
TEST_F(StringTest, OneUnitTextEditedWithItsOwnUnits) {
    // Each case names an edit and the text it must leave. Every one of them reads its argument
    // from the shared buffer that s starts on.
    const std::vector<std::tuple<const char*, std::function<void(String&)>, const char16_t*>> edits = {
        {"+= itself", [](String& s) { s += s; }, u"bb"},
        {"append its units", [](String& s) { s.append(s.chars(), 1); }, u"bb"},
        {"append up to its 0", [](String& s) { s.append(s.chars(), -1); }, u"bb"},
        {"insert itself", [](String& s) { s.insert(s, 0); }, u"bb"},
        {"insert itself after", [](String& s) { s.insert(s, 1); }, u"bb"},
        {"assign its units", [](String& s) { s = s.chars(); }, u"b"},
        {"replace by itself", [](String& s) { s.replace(s, s); }, u"b"},
        {"concatenation with itself", [](String& s) { s.setConcatenation(s, s); }, u"bb"},
        {"doubled four times", [](String& s) { for (int i = 0; i < 4; i++) s += s; }, u"bbbbbbbbbbbbbbbb"},
    };
    for (const auto& [name, edit, expected] : edits) {
        String s(u"b", 1);
        // ASSERT rather than EXPECT, since the rest of the case only means something when s starts
        // on the shared buffer.
        ASSERT_TRUE(s.sharesBufferWith(String("b"))) << name;
        edit(s);
        EXPECT_EQ(str(s), expected) << name;
        // After each edit, a new String("b") still reads "b", so the common buffer was never
        // written.
        EXPECT_EQ(str(String("b")), u"b") << name;
    }
}

// A sum lands where no other holder sees it change: in a's own buffer when
// this string is a alone, in this string's buffer when nothing else holds it
// and the sum fits by the spare rule, else in a new one.
TEST_F(StringTest, ConcatenationPlacesTheSum) {
    String a = privateString(u"abc");
    const unit* before = a.chars();
    a.setConcatenation(a, String("de"));
    EXPECT_EQ(str(a), u"abcde");
    EXPECT_EQ(a.chars(), before);                       // appended in place

    String held = privateString(u"abc");
    String other(held);
    // held shares its buffer with other, so the sum cannot be appended in place.
    held.setConcatenation(held, String("de"));
    EXPECT_EQ(str(held), u"abcde");
    EXPECT_EQ(str(other), u"abc");                      // the other holder keeps its text

    String into = privateString(u"0123456789");
    const unit* reused = into.chars();
    // into's 16-unit buffer is private and "xyz" fits with little spare, so the sum is written
    // over its old text.
    into.setConcatenation(String("xy"), String("z"));
    EXPECT_EQ(str(into), u"xyz");
    EXPECT_EQ(into.chars(), reused);                    // its own buffer, written over

    String big;
    // setLength(3000) gives a 4096-unit buffer. Two units would leave far more spare than the rule
    // allows, so a 16-unit buffer replaces it.
    big.setLength(3000);
    big.setConcatenation(String("x"), String("y"));
    EXPECT_EQ(str(big), u"xy");
    EXPECT_EQ(big.capacity(), 16);                      // too much spare: a new buffer

    String locked = privateString(u"0123456789");
    locked.setShareable(false);
    locked.setConcatenation(String("x"), String("y"));
    EXPECT_EQ(str(locked), u"xy");
    EXPECT_TRUE(locked.isShareable());                  // replaced, as an assignment would

    String s = privateString(u"ab");
    // Both sides are s, so the units are read twice from the buffer being written.
    s.setConcatenation(s, s);
    EXPECT_EQ(str(s), u"abab");
    String t = privateString(u"ab");
    String u(u"cd");
    // t is the right side, and its units must land after u's without being overwritten first.
    t.setConcatenation(u, t);
    EXPECT_EQ(str(t), u"cdab");
    String e;
    e.setConcatenation(String(), u);
    EXPECT_TRUE(e.sharesBufferWith(u));                 // an empty side shares the other
    // An empty right side likewise leaves e sharing u's buffer.
    e.setConcatenation(u, String());
    EXPECT_TRUE(e.sharesBufferWith(u));
}

TEST_F(StringTest, ReplaceWithOwnText) {
    String s = privateString(u"a-b");
    // replace returns the index of the replaced match, 1. The replacement is s as it was, so "a-b"
    // becomes "a" + "a-b" + "b".
    EXPECT_EQ(s.replace(String("-"), s), 1);
    EXPECT_EQ(str(s), u"aa-bb");

    String t = privateString(u"x.y.z");
    // replaceAll returns the count of matches replaced. Each dot is replaced by the original
    // "x.y.z", giving x, x.y.z, y, x.y.z and z joined.
    EXPECT_EQ(t.replaceAll(".", t), 2);
    EXPECT_EQ(str(t), u"xx.y.zyx.y.zz");

    String u = privateString(u"same");
    // The needle is the whole text, so it matches once, at 0, and the text becomes "!".
    EXPECT_EQ(u.replaceAll(u, String("!")), 1);
    EXPECT_EQ(str(u), u"!");

    String v = privateString(u"abcabc");
    // Both pointers lie in v's buffer: the needle reads "abc" from index 3, and the replacement
    // reads the whole "abcabc". The match at 0 is replaced, and the remaining "abc" follows.
    EXPECT_EQ(v.replace(v.chars() + 3, v.chars()), 0);
    EXPECT_EQ(str(v), u"abcabcabc");
}

// ---- comparison ----

TEST_F(StringTest, CompareTable) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        i32 expected;
    };
    // The expected values show the result: the difference of the first differing units where there
    // is one, else -1 or 1 by length, else 0. Units compare unsigned, so 0xFFFF minus 'a' is
    // positive.
    const std::vector<Case> cases = {
        {u"abc", u"abd", -1}, {u"abd", u"abc", 1},  {u"ab", u"abc", -1}, {u"abc", u"ab", 1},
        {u"abc", u"abc", 0},  {u"", u"a", -1},      {u"a", u"", 1},      {u"", u"", 0},
        {u"a", u"z", 'a' - 'z'}, {u"\xFFFF", u"a", 0xFFFF - 'a'},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(String(cases[i].a).compare(String(cases[i].b)), cases[i].expected) << i;
    }
    String s("same");
    // Comparing a string with itself gives 0.
    EXPECT_EQ(s.compare(s), 0);
}

TEST_F(StringTest, CompareAgainstBytes) {
    String s(u"ab\u00E9");
    // Bytes compare as unsigned values, so 0xE9 matches U+00E9.
    EXPECT_EQ(s.compare("ab\xE9"), 0);
    EXPECT_LT(s.compare("ab\xEA"), 0);
    EXPECT_EQ(s.compare("ab"), 1);
    EXPECT_EQ(s.compare("ab\xE9z"), -1);
    // Against a null byte pointer, a nonempty string compares greater, with exactly 1.
    EXPECT_EQ(s.compare(static_cast<const char*>(nullptr)), 1);
    // A length limits the comparison. With 2, only "ab" of "abX" is compared and it matches; "a"
    // is shorter than s's first two units, so s is greater. A length of 0 compares nothing.
    EXPECT_EQ(s.compare("abX", 2), 0);
    EXPECT_EQ(s.compare("a", 2), 1);
    EXPECT_EQ(s.compare("zzz", 0), 0);
}

TEST_F(StringTest, CompareIgnoreCase) {
    EXPECT_EQ(String("HeLLo").compareIgnoreCase(String("hello")), 0);
    EXPECT_EQ(String("HeLLo").compareIgnoreCase("hELLO"), 0);
    EXPECT_LT(String("abc").compareIgnoreCase("ABD"), 0);
    // After "abc" matches, the shorter side gives exactly -1.
    EXPECT_EQ(String("abc").compareIgnoreCase("ABCD"), -1);
    // With a count of 3, only "abc" is compared, so the differing fourth unit is not seen.
    EXPECT_EQ(String("abcx").compareIgnoreCase("ABCY", 3), 0);
    EXPECT_EQ(String("abcx").compareIgnoreCase(String("ABCY"), 3), 0);
    // Between two Strings the folding covers Latin-1 letters too, so é and É match.
    EXPECT_EQ(String(u"\u00E9t\u00E9").compareIgnoreCase(String(u"\u00C9T\u00C9")), 0);
    // The byte side only folds a to z.
    EXPECT_NE(String(u"\u00E9").compareIgnoreCase("\xE9"), 0);
}

TEST_F(StringTest, Equality) {
    String a("abc");
    EXPECT_TRUE(a == a);
    EXPECT_TRUE(a == String(u"abc"));
    EXPECT_FALSE(a == String("abd"));
    EXPECT_FALSE(a == String("ab"));
    const unit withZero[] = {u'a', u'b', u'c', 0};
    // The explicit fourth unit 0 is part of that text, so the lengths differ and the texts are
    // unequal.
    EXPECT_FALSE(a == String(withZero, 4));
    EXPECT_TRUE(String() == String(""));
}

// ---- search ----

TEST_F(StringTest, FindTable) {
    const String s("abcabc");
    struct Case {
        const char* needle;
        i32 start;
        bool backward;
        i32 expected;
    };
    // Each row gives needle, start, direction and expected index. Forward, a start below 0 clamps
    // to 0. Backward, the start is the last index a match may begin at, so "bc" from 3 finds 1 and
    // from 4 finds 4, while -1 or 99 mean the end. An empty needle gives its clamped start, and -2
    // backward means the end, 6.
    const std::vector<Case> cases = {
        {"bc", 0, false, 1},  {"bc", 2, false, 4},  {"bc", 5, false, -1}, {"bc", -7, false, 1},
        {"bc", -1, true, 4},  {"bc", 3, true, 1},   {"bc", 4, true, 4},   {"bc", 0, true, -1},
        {"bc", 99, true, 4},  {"bc", 99, false, -1}, {"abcabcx", 0, false, -1},
        {"abcabc", 0, false, 0}, {"abcabc", -1, true, 0}, {"x", 0, false, -1},
        {"", 3, false, 3},    {"", 3, true, 3},     {"", -2, false, 0},   {"", -2, true, 6},
        {"", 99, false, 6},
    };
    // Every case runs with the needle as a String and as bytes, and both forms must give the same
    // index.
    for (const Case& c : cases) {
        EXPECT_EQ(s.find(String(c.needle), c.start, c.backward), c.expected)
            << c.needle << " " << c.start << " " << c.backward;
        EXPECT_EQ(s.find(c.needle, c.start, c.backward), c.expected) << c.needle;
    }
    EXPECT_EQ(s.find(u'c'), 2);
    EXPECT_EQ(s.find(u'c', 3), 5);
    EXPECT_EQ(s.find(u'c', -1, true), 5);
    EXPECT_EQ(s.find(u'c', 4, true), 2);
    EXPECT_EQ(s.indexOf(u"ca", 2, 0), 2);
    EXPECT_EQ(s.indexOf(u"cab", -1, 0), 2);
    EXPECT_EQ(s.lastIndexOf(u"ab", 2, -1), 3);
    EXPECT_EQ(s.lastIndexOf(u"ab", 2, 2), 0);
    // A null needle matches at once, at 2.
    EXPECT_EQ(s.indexOf(nullptr, 3, 2), 2);
    // Searching the empty text finds nothing.
    EXPECT_EQ(String().find("a"), -1);
}

// Long needles take a different search path; both directions must agree
// with a plain search.
TEST_F(StringTest, SearchAgreesWithReference) {
    // A fixed seed keeps the 300 rounds the same on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 300; round++) {
        std::u16string hay, needle;
        int hayLength = 50 + int(random() % 200);
        int needleLength = 1 + int(random() % 40);
        // A two-letter alphabet makes partial matches frequent.
        for (int i = 0; i < hayLength; i++) hay += char16_t(u'a' + random() % 2);
        if (random() % 2) {
            // In about half the rounds the needle is cut from the haystack, so a match exists.
            // Near the end, substr gives a shorter needle.
            size_t from = random() % (hay.size() - 1);
            needle = hay.substr(from, size_t(needleLength));
        } else {
            for (int i = 0; i < needleLength; i++) needle += char16_t(u'a' + random() % 2);
        }
        String s(hay.c_str(), i32(hay.size()));
        String n(needle.c_str(), i32(needle.size()));
        // std::u16string find and rfind take the same start, so find's forward start and backward
        // last start line up with them.
        i32 start = i32(random() % hay.size());
        auto expectIndex = [](size_t r) { return r == std::u16string::npos ? -1 : i32(r); };
        ASSERT_EQ(s.find(n, start), expectIndex(hay.find(needle, size_t(start))));
        ASSERT_EQ(s.find(n, start, true), expectIndex(hay.rfind(needle, size_t(start))));
        ASSERT_EQ(s.find(n, -1, true), expectIndex(hay.rfind(needle)));
    }
}

TEST_F(StringTest, LongNeedleInRepetitiveText) {
    std::u16string hay(200000, u'a');
    hay += u'b';
    std::u16string needle(5000, u'a');
    needle += u'b';
    String s(hay.c_str(), i32(hay.size()));
    // The only match begins 5001 units before the end of the 200001-unit text: 200001 - 5001 =
    // 195000.
    EXPECT_EQ(s.find(String(needle.c_str(), i32(needle.size()))), 195000);
    std::u16string back = u"b" + std::u16string(5000, u'a');
    std::u16string hay2 = u"b" + std::u16string(200000, u'a');
    String s2(hay2.c_str(), i32(hay2.size()));
    // Searching backward, "b" followed by 5000 'a' can only begin at 0, where the single 'b'
    // stands.
    EXPECT_EQ(s2.find(String(back.c_str(), i32(back.size())), -1, true), 0);
}

TEST_F(StringTest, FindFirstOf) {
    const String s(u"key = v\u00E9;");
    // In "key = vé;", the '=' is at 4 and the ';' at 8. Starting from 5 skips the '='.
    EXPECT_EQ(s.findFirstOf("=;"), 4);
    EXPECT_EQ(s.findFirstOf("=;", 5), 8);
    // The byte 0xE9 widens to U+00E9, found at index 7.
    EXPECT_EQ(s.findFirstOf("\xE9"), 7);
    EXPECT_EQ(s.findFirstOf("#"), -1);
    // An empty or null set matches at the start itself.
    EXPECT_EQ(s.findFirstOf("", 3), 3);
    EXPECT_EQ(s.findFirstOf(nullptr, 2), 2);
    // Unlike find, a negative start here gives -1, as does a start past the end.
    EXPECT_EQ(s.findFirstOf("=", -1), -1);
    EXPECT_EQ(s.findFirstOf("=", 99), -1);
    const unit withZero[] = {u'a', 0, u'b'};
    // The embedded zero does not end the search, so 'b' is found at 2.
    EXPECT_EQ(String(withZero, 3).findFirstOf("b"), 2);
}

// ---- replacing ----

TEST_F(StringTest, Replace) {
    String s("one two one");
    // replace returns the index of what it replaced, and changes only the first match from the
    // start.
    EXPECT_EQ(s.replace(String("one"), String("1")), 0);
    EXPECT_EQ(str(s), u"1 two one");
    // Starting at 1 skips the first "1" and finds "one" at 6.
    EXPECT_EQ(s.replace(String("one"), String("1"), 1), 6);
    EXPECT_EQ(str(s), u"1 two 1");
    // No match gives -1 and leaves the text alone.
    EXPECT_EQ(s.replace(String("zzz"), String("!")), -1);
    EXPECT_EQ(s.replace(String(), String(">"), 3), 0);
    EXPECT_EQ(str(s), u">1 two 1");
    // Start 2 passes the '1' at index 1, so the '1' at 7 is the one replaced.
    EXPECT_EQ(s.replace(u'1', u'I', 2), 7);
    EXPECT_EQ(str(s), u">1 two I");
    // Replacing with an empty unit text removes "two" at 3, leaving two spaces.
    EXPECT_EQ(s.replace(u"two", u""), 3);
    EXPECT_EQ(str(s), u">1  I");
}

TEST_F(StringTest, ReplaceAllTable) {
    struct Case {
        const char* text;
        const char* find;
        const char* replacement;
        i32 start;
        i32 count;
        const char16_t* expected;
    };
    // Each row gives text, needle, replacement, start, expected count and expected text.
    // Replacements are not searched again, so "a" to "aa" gives three, and matches do not overlap,
    // so "aa" matches once in "aaa". Start 2 skips the first "b", -5 clamps to 0, and an empty
    // needle replaces nothing.
    const std::vector<Case> cases = {
        {"aaa", "a", "aa", 0, 3, u"aaaaaa"},
        {"aaa", "aa", "b", 0, 1, u"ba"},
        {"abcabc", "bc", "", 0, 2, u"aa"},
        {"abcabc", "abc", "", 0, 2, u""},
        {"abcabc", "b", "B", 2, 1, u"abcaBc"},
        {"abcabc", "b", "B", -5, 2, u"aBcaBc"},
        {"abc", "", "x", 0, 0, u"abc"},
        {"abc", "z", "x", 0, 0, u"abc"},
        {"%1 and %1", "%1", "arg", 0, 2, u"arg and arg"},
    };
    for (const Case& c : cases) {
        String s(c.text);
        EXPECT_EQ(s.replaceAll(c.find, c.replacement, c.start), c.count) << c.text << c.find;
        EXPECT_EQ(str(s), c.expected) << c.text << c.find;
    }
    String s("x %1 y");
    // A byte needle with a String replacement, here U+00E9.
    EXPECT_EQ(s.replaceAll("%1", String(u"\u00E9")), 1);
    EXPECT_EQ(str(s), u"x \u00E9 y");
    String gone("abab");
    // Removing every match leaves an empty text, which lands on the shared empty buffer.
    gone.replaceAll(String("ab"), String());
    EXPECT_TRUE(gone.sharesBufferWith(String()));
}

TEST_F(StringTest, ReplaceAllUnits) {
    String s("a.b.c");
    String copy(s);
    // Both dots are replaced, and s is detached first, so copy keeps its dots.
    EXPECT_EQ(s.replaceAll(u'.', u'/'), 2);
    EXPECT_EQ(str(s), u"a/b/c");
    EXPECT_EQ(str(copy), u"a.b.c");
    String none(copy);
    // With no match the string is not detached and still shares copy's buffer.
    EXPECT_EQ(none.replaceAll(u'#', u'/'), 0);
    EXPECT_TRUE(none.sharesBufferWith(copy));
    // From start 2, only the slash at 3 is turned back into a dot.
    EXPECT_EQ(s.replaceAll(u'/', u'.', 2), 1);
    EXPECT_EQ(str(s), u"a/b.c");
}

TEST_F(StringTest, ReplaceAllKeepsUnshareableMark) {
    String s("a-b-c");
    s.setShareable(false);
    // The edit works on the unshareable buffer and keeps its mark.
    s.replaceAll("-", "+");
    EXPECT_EQ(str(s), u"a+b+c");
    EXPECT_FALSE(s.isShareable());
}

// ---- cutting ----

TEST_F(StringTest, EraseTable) {
    struct Case {
        i32 start;
        i32 count;
        const char16_t* expected;
    };
    // Each row gives start, count and the text left from "abcdef". A negative start erases
    // nothing. A count of -1, or one past the end, erases to the end. A start at or past the
    // length changes nothing.
    const std::vector<Case> cases = {
        {1, 2, u"adef"}, {-1, 2, u"abcdef"}, {2, -1, u"ab"}, {2, 99, u"ab"},
        {6, 1, u"abcdef"}, {9, 1, u"abcdef"}, {0, 0, u"abcdef"}, {5, 1, u"abcde"},
    };
    for (const Case& c : cases) {
        String s("abcdef");
        s.erase(c.start, c.count);
        EXPECT_EQ(str(s), c.expected) << c.start << " " << c.count;
    }
    String s("abcdef");
    // Erasing the whole text returns to the shared empty buffer, whether the count is -1 or the
    // exact length.
    s.erase(0, -1);
    EXPECT_TRUE(s.sharesBufferWith(String()));
    String t("abcdef");
    t.erase(0, 6);
    EXPECT_TRUE(t.sharesBufferWith(String()));
}

TEST_F(StringTest, EraseShrinksByTheSpareRule) {
    String s;
    s.fill(u'x', 3000);
    // 3000 units sit in a 4096-unit buffer. Erasing down to 10 moves to a 16-unit buffer, as
    // setLength does.
    s.erase(10, -1);
    EXPECT_EQ(s.length(), 10);
    EXPECT_EQ(s.capacity(), 16);
    s.fill(u'y', 2100);
    // 2047 units and the zero leave 2048 spare in 4096, so erase keeps the buffer, at the same
    // point as setLength.
    s.erase(2047, -1);
    EXPECT_EQ(s.capacity(), 4096);
}

TEST_F(StringTest, Substr) {
    const String s("abcdef");
    // A substr covering the whole text, with count -1, exact or too large, shares s's buffer
    // instead of copying.
    EXPECT_TRUE(s.substr(0, -1).sharesBufferWith(s));
    EXPECT_TRUE(s.substr(0, 6).sharesBufferWith(s));
    EXPECT_TRUE(s.substr(0, 60).sharesBufferWith(s));
    EXPECT_EQ(str(s.substr(2, 2)), u"cd");
    EXPECT_EQ(str(s.substr(2, -1)), u"cdef");
    EXPECT_EQ(str(s.substr(4, 10)), u"ef");
    // A start at the length, or a zero count, gives the shared empty text.
    EXPECT_TRUE(s.substr(6, 1).sharesBufferWith(String()));
    EXPECT_TRUE(s.substr(2, 0).sharesBufferWith(String()));
    // A negative start reads from the beginning, never before the buffer.
    EXPECT_EQ(str(s.substr(-3, 2)), u"ab");
    EXPECT_EQ(str(s.substr(-3, -1)), u"abcdef");
    // Even INT_MIN as a start is taken as the beginning.
    EXPECT_EQ(str(s.substr(INT_MIN, 1)), u"a");
}

TEST_F(StringTest, Trim) {
    // Each pair is an input and its expected result. Spaces, tabs, CR, LF and control bytes such
    // as 0x01 and 0x1F go from both ends, while inner spaces stay.
    const std::vector<std::pair<const char*, const char16_t*>> cases = {
        {"  a b \t\r\n", u"a b"}, {"ab", u"ab"}, {" \x01\x20", u""}, {"", u""}, {"x ", u"x"},
        {"\x1F" "x", u"x"},
    };
    for (auto [in, expected] : cases) {
        String s(in);
        s.trim();
        EXPECT_EQ(str(s), expected) << in;
    }
    // U+00A0 is not trimmed, so the text keeps both no-break spaces.
    String nbsp(u"\u00A0x\u00A0");
    nbsp.trim();
    EXPECT_EQ(str(nbsp), u"\u00A0x\u00A0");
}

TEST_F(StringTest, NextToken) {
    String s("  a , b");
    // The token is trimmed, but the rest after the comma keeps its leading space.
    EXPECT_EQ(str(s.nextToken(',')), u"a");
    EXPECT_EQ(str(s), u" b");
    // With no further separator, the rest is the last token and the string is left empty.
    EXPECT_EQ(str(s.nextToken(',')), u"b");
    EXPECT_TRUE(s.isEmpty());

    String t("abc");
    EXPECT_EQ(str(t.nextToken(',')), u"abc");
    // Taking the whole text leaves t on the shared empty buffer.
    EXPECT_TRUE(t.sharesBufferWith(String()));

    String u(u"x\u2022y");
    // A unit separator outside Latin-1 works the same way.
    EXPECT_EQ(str(u.nextToken(u'\x2022')), u"x");
    EXPECT_EQ(str(u), u"y");

    String v("k :: v :: w");
    // With a multi-unit separator, the token ends before "::" and the rest starts after both
    // colons.
    EXPECT_EQ(str(v.nextToken("::")), u"k");
    EXPECT_EQ(str(v), u" v :: w");

    String w(",x");
    // A leading separator gives an empty token and drops the separator.
    EXPECT_EQ(str(w.nextToken(',')), u"");
    EXPECT_EQ(str(w), u"x");
}

// An empty separator cannot split: the whole text comes out, so a loop
// until empty ends.
TEST_F(StringTest, NextTokenWithEmptySeparatorTakesAll) {
    for (const char* separator : {"", static_cast<const char*>(nullptr)}) {
        String s(" a,b ");
        // The whole text comes out trimmed.
        EXPECT_EQ(str(s.nextToken(separator)), u"a,b");
        EXPECT_TRUE(s.isEmpty());
    }
}

// ---- size limits ----

TEST_F(StringTest, LengthOverflowFailsWithBadAlloc) {
    String s;
    // Where the platform cannot reserve the buffer, the test is skipped rather than failed.
    try {
        s.setLength(1 << 30);  // 2^31 units of address space, hardly touched
    } catch (const std::bad_alloc&) {
        GTEST_SKIP() << "no room for a 4 GB buffer here";
    }
    // 2^30 units plus the zero need a power-of-two capacity above 2^30, hence 2^31.
    ASSERT_EQ(s.capacity(), i64(1) << 31);
    s.setAt(0, u'a');

    // Each of these would need 2^31 units, past the largest i32 length. So they throw and leave
    // the text as it was.
    EXPECT_THROW(s += s, std::bad_alloc);
    EXPECT_THROW(s.insert(s, 5), std::bad_alloc);
    EXPECT_THROW(s.append(s.chars(), s.length()), std::bad_alloc);
    EXPECT_EQ(s.length(), 1 << 30);
    EXPECT_EQ(s[0], u'a');

    // The largest length still fits the same buffer; one more unit does not.
    s.setLength(INT_MAX);
    EXPECT_EQ(s.length(), INT_MAX);
    EXPECT_EQ(s.capacity(), i64(1) << 31);
    // Each of these would go at least one unit past INT_MAX; replacing "a" with "xy" adds one.
    EXPECT_THROW(s += u'x', std::bad_alloc);
    EXPECT_THROW(s += 'x', std::bad_alloc);
    EXPECT_THROW(s += "xy", std::bad_alloc);
    EXPECT_THROW(s.insert(u'x', 0), std::bad_alloc);
    EXPECT_THROW(s.replace(String("a"), String("xy")), std::bad_alloc);
    EXPECT_EQ(s.length(), INT_MAX);
    EXPECT_EQ(s[0], u'a');

    // Shrinking to 3 leaves almost the whole buffer spare, so a 16-unit buffer replaces it,
    // keeping the first unit.
    s.setLength(3);
    EXPECT_EQ(s.capacity(), 16);
    EXPECT_EQ(s[0], u'a');
}

}  // namespace
