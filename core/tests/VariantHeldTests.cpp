// Variants that hold something: script objects and references to them,
// points, rects, arrays and file specifications.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/Array.h"
#include "core/FileSpec.h"
#include "core/Point.h"
#include "core/RegExp.h"
#include "core/String.h"
#include "core/Variant.h"
#include "core/tests/FakeScriptObjects.h"
#include "core/tests/TestSupport.h"

using namespace LxCore;

namespace {

// NaN and infinity for the coordinate tests, where the text form must still give whole numbers.
constexpr f64 kNaN = std::numeric_limits<f64>::quiet_NaN();
constexpr f64 kInf = std::numeric_limits<f64>::infinity();

// Each test gets its own CoreStarted and FakeScriptObjects members, built before the body and
// destroyed after it.
class VariantHeldTest : public ::testing::Test {
protected:
    CoreStarted core;
    FakeScriptObjects hooks;
};

// Units of 128 and above become '?', so expectations can be written as plain ASCII strings.
std::string ascii(const String& s) {
    std::string out;
    for (i32 i = 0; i < s.length(); ++i) out += s[i] < 128 ? char(s[i]) : '?';
    return out;
}

// The text of the value as asString gives it, passed through ascii.
std::string textOf(const Variant& v) { return ascii(*Variant::asString(v)); }

// An Array of number elements in the order given.
Array numbers(std::initializer_list<f64> values) {
    Array a;
    for (f64 x : values) a.appendNumber(x);
    return a;
}

Variant arrayValue(const Array& a) {
    Variant v;
    v.setArray(a);
    return v;
}

// The two-number array converts to a point, and the coordinates are then written through getPoint.
// So values such as NaN or 1e20 reach the point as given.
Variant pointValue(f64 x, f64 y) {
    Variant v = arrayValue(numbers({0, 0}));
    v.convertTo(Variant::kPoint);
    v.getPoint()->x = x;
    v.getPoint()->y = y;
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Script objects

TEST_F(VariantHeldTest, HoldingAnObjectKeepsItsCountsBalanced) {
    FakeObject o;
    {
        Variant plain(o.handle());
        EXPECT_EQ(plain.getType(), Variant::kScriptObject);
        EXPECT_EQ(plain.getObject(), &o.handle());
        // The FakeObject starts with one reference of its own, seen again after the scope; the
        // Variant adds the second.
        EXPECT_EQ(o.counts.references, 2u);

        Variant locked;
        // The flag is set on the slot before the assignment, so taking the object counts a lock as
        // well as a reference.
        locked.setSlotFlags(Variant::kLockedReference);
        locked = plain;
        EXPECT_EQ(o.counts.references, 3u);
        EXPECT_EQ(o.counts.locks, 1u);
        // Setting the object already held changes no count.
        locked.setObject(o.handle());  // the same object: nothing happens
        EXPECT_EQ(o.counts.references, 3u);
        EXPECT_EQ(o.counts.locks, 1u);

        Variant copy(locked);  // a copy without the flag counts no lock
        EXPECT_EQ(o.counts.references, 4u);
        EXPECT_EQ(o.counts.locks, 1u);
        EXPECT_EQ(copy.getFlags() & Variant::kLockedReference, 0);

        // Replacing the object by a number releases both its reference and its lock. The slot
        // keeps the flag for whatever it holds next.
        locked.setNumber(1);
        EXPECT_EQ(o.counts.references, 3u);
        EXPECT_EQ(o.counts.locks, 0u);
        EXPECT_EQ(locked.getFlags(), Variant::kLockedReference);

        // Turning the flag on and off while holding keeps the lock count true.
        copy.setSlotFlags(Variant::kLockedReference);
        EXPECT_EQ(o.counts.locks, 1u);
        copy.setSlotFlags(0);
        EXPECT_EQ(o.counts.locks, 0u);
    }
    // Only the fake's own reference remains, so the object is not finalized.
    EXPECT_EQ(o.counts.references, 1u);
    EXPECT_EQ(o.finalized, 0);
}

TEST_F(VariantHeldTest, TheLastReferenceFinalizesOnce) {
    FakeObject o;
    o.counts.references = 0;  // only Variants hold it
    Variant a(o.handle());
    Variant b(a);
    // b now holds one reference and one lock.
    b.setSlotFlags(Variant::kLockedReference);  // b now counts a lock too
    // Clearing a leaves b's reference in place, so nothing is finalized yet.
    a.clear();
    EXPECT_EQ(o.finalized, 0);
    // Replacing b's object releases the last reference and its lock, which finalizes the object
    // once.
    b = Variant(2);
    EXPECT_EQ(o.finalized, 1);
    EXPECT_EQ(o.counts.references, 0u);
    EXPECT_EQ(o.counts.locks, 0u);
    // Clearing a Variant that no longer holds the object finalizes nothing more.
    b.clear();
    EXPECT_EQ(o.finalized, 1);

    // A finalize that clears the very Variant being released finds it
    // already empty.
    FakeObject p;
    p.counts.references = 0;
    Variant* holder = new Variant(p.handle());
    // The finalize deletes the very Variant whose setNull releases the object.
    p.onFinalize = [&] {
        holder->clear();
        delete holder;
        holder = nullptr;
    };
    holder->setNull();
    // The object is finalized once and holder is deleted: the clear inside the finalize released
    // nothing more.
    EXPECT_EQ(p.finalized, 1);
    EXPECT_EQ(holder, nullptr);
}

// A value given back for reuse ends undefined with no flags, whatever it
// held: its object let go (and its lock), a text others share left to them.
TEST_F(VariantHeldTest, AValueGivenBackForReuseKeepsNothing) {
    FakeObject o;
    o.counts.references = 0;  // only Variants hold it
    const Variant object(o.handle());
    const String shared("shared");
    const struct {
        const char* what;
        Variant value;
        u16 slotFlags;
    } cases[] = {
        {"a number with a slot flag", Variant(2), 0x400},
        {"a string", Variant(shared), 0},
        {"an object", object, 0},
        {"an object with a lock", object, Variant::kLockedReference},
        {"an object with another slot flag", object, 0x400},
    };
    const u32 held = o.counts.references;  // the table's own copies
    // Each case is assigned into a fresh slot whose flags are set first, so those flags are the
    // target's own.
    for (const auto& c : cases) {
        Variant v;
        v.setSlotFlags(c.slotFlags);
        v = c.value;
        if (c.value.getType() == Variant::kString)
            (void)Variant::asString(v);
        v.clearForReuse();
        EXPECT_EQ(v.getType(), Variant::kUndefined) << c.what;
        // Unlike setNumber, which kept the slot's flag in the first test, clearForReuse leaves no
        // flags.
        EXPECT_EQ(v.getFlags(), 0) << c.what;
        // The object's count returns to what the table's own copies hold, and no lock remains.
        EXPECT_EQ(o.counts.references, held) << c.what;
        EXPECT_EQ(o.counts.locks, 0u) << c.what;
    }
    // The shared text is left to its other holders, unchanged.
    EXPECT_EQ(ascii(shared), "shared");
    EXPECT_EQ(o.finalized, 0);

    // The last reference: the finalize finds the Variant undefined already.
    FakeObject last;
    last.counts.references = 0;
    Variant holder(last.handle());
    // The finalize runs after holder is already undefined.
    last.onFinalize = [&] { EXPECT_EQ(holder.getType(), Variant::kUndefined); };
    holder.clearForReuse();
    EXPECT_EQ(last.finalized, 1);
}

TEST_F(VariantHeldTest, LockCountsLookAtTheirLowThirtyBitsOnly) {
    // A bit the lock-count helpers leave alone, as the table shows.
    const u32 mark = 0x40000000;
    // Each row gives the word before, after a raise and after a lower. 5 becomes 6 and 4, with the
    // mark unchanged. At kLockCountMask a raise stays put, and with only the mark set there is
    // nothing to lower.
    const struct {
        u32 before, raised, lowered;
    } cases[] = {
        {0, 1, 0},
        {5, 6, 4},
        {mark | 5, mark | 6, mark | 4},
        {mark, mark | 1, mark},                   // nothing to lower under the mark
        {kLockCountMask, kLockCountMask, kLockCountMask - 1},  // the cap
        {mark | kLockCountMask, mark | kLockCountMask, mark | (kLockCountMask - 1)},
    };
    for (const auto& c : cases) {
        u32 word = c.before;
        raiseLockCount(word);
        EXPECT_EQ(word, c.raised) << std::hex << c.before;
        // The word is reset before each helper, so both results start from the same value.
        word = c.before;
        lowerLockCount(word);
        EXPECT_EQ(word, c.lowered) << std::hex << c.before;
    }

    // A mark set between a Variant's raise and its lower leaves the count true.
    FakeObject o;
    {
        Variant v;
        v.setSlotFlags(Variant::kLockedReference);
        v.setObject(o.handle());
        // The mark is set while v holds a lock. The lower at the end of the scope takes the count
        // from 1 back to 0 and leaves the mark.
        o.counts.locks |= mark;
    }
    EXPECT_EQ(o.counts.locks, mark);
}

TEST_F(VariantHeldTest, ObjectsAndReferencesCompareByObjectIdAndClass) {
    FakeObject a, b;
    a.id = 7;
    a.className = "Window";
    b.id = 7;
    b.className = "Window";
    // a and b are distinct objects with the same id and class.
    const Variant boundA(a.handle()), boundA2(a.handle()), boundB(b.handle());
    // These Variants are unbound references, built from an id, a class name and no native data.
    const Variant ref(7, String("Window"), nullptr), ref2(7, String("Window"), nullptr);
    const Variant otherClass(7, String("Panel"), nullptr), otherId(8, String("Window"), nullptr);
    // Bound Variants compare by object; references and mixed pairs compare by id and class. So
    // boundA equals ref and ref equals boundB, yet boundA and boundB differ.
    const struct {
        const Variant& left;
        const Variant& right;
        bool equal;
    } cases[] = {
        {boundA, boundA2, true},   {boundA, boundB, false},     // bound: the same object only
        {ref, ref2, true},         {ref, otherClass, false},    {ref, otherId, false},
        {boundA, ref, true},       {ref, boundB, true},         {boundA, otherClass, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.left == c.right, c.equal);
}

TEST_F(VariantHeldTest, ObjectsConvertThroughTheirHooks) {
    FakeObject o;
    o.id = 42;
    o.className = "Thing";
    Variant v(o.handle());
    // The text form of a held object is its class name.
    EXPECT_EQ(textOf(v), "Thing");
    EXPECT_TRUE(v.toBoolean());
    EXPECT_EQ(v.toNumber(), 42);  // no default value: the id
    EXPECT_EQ(v.toInt(), 42);
    EXPECT_EQ(v.toInt(0, 10), 42);  // an id is not clamped
    // Without a default value, toString gives "undefined", unlike the class name from asString.
    EXPECT_EQ(ascii(v.toString()), "undefined");

    // Once a default value is set, toNumber and toString both go through it, so "12" gives 12.
    o.defaultValue = Variant("12");
    EXPECT_EQ(v.toNumber(), 12);
    EXPECT_EQ(ascii(v.toString()), "12");
    String out;
    v.toString(out);
    EXPECT_EQ(ascii(out), "12");
    EXPECT_TRUE(v.isValidObject());
    // Validity is read from the object, so the change shows at once.
    o.valid = false;
    EXPECT_FALSE(v.isValidObject());

    Root data;
    // The native data passes through to the object itself.
    v.setNativeData(&data);
    EXPECT_EQ(o.nativeData, &data);
    EXPECT_EQ(v.getNativeData(), &data);
    // A bound object is not an object reference, even with native data.
    EXPECT_FALSE(v.isObjectReference());

    FileSpec spec(String("/tmp/some-file"), true);
    EXPECT_EQ(v.getFileSpec(), nullptr);
    // getFileSpec reports the object's file spec, null until one is set.
    o.fileSpec = &spec;
    EXPECT_EQ(v.getFileSpec(), &spec);

    // Converting to a string keeps the class name and releases the object, back to the fake's own
    // reference.
    v.convertTo(Variant::kString);
    EXPECT_EQ(textOf(v), "Thing");
    EXPECT_EQ(o.counts.references, 1u);
}

TEST_F(VariantHeldTest, UnboundReferencesKeepIdClassAndData) {
    Root data;
    // Built from an id, a class name and native data, with no object bound.
    Variant ref(9, String("Layer"), &data);
    EXPECT_EQ(ref.getType(), Variant::kScriptObject);
    EXPECT_EQ(ref.getObject(), nullptr);
    EXPECT_TRUE(ref.isObjectReference());
    EXPECT_FALSE(ref.isValidObject());
    EXPECT_EQ(ref.getNativeData(), &data);
    // Its text is the class name and its number is the id.
    EXPECT_EQ(textOf(ref), "Layer");
    EXPECT_EQ(ref.toNumber(), 9);
    EXPECT_EQ(ref.toInt(), 9);

    Variant copy;
    // Assignment copies id, class and data, and the two then compare equal.
    copy = ref;
    EXPECT_EQ(textOf(copy), "Layer");
    EXPECT_EQ(copy.getNativeData(), &data);
    EXPECT_TRUE(copy == ref);
    // Clearing the copy's data makes it no longer count as an object reference, while ref keeps
    // its own data.
    copy.setNativeData(nullptr);
    EXPECT_FALSE(copy.isObjectReference());
    EXPECT_EQ(ref.getNativeData(), &data);
}

TEST_F(VariantHeldTest, WithoutHooksNoObjectIsHeld) {
    FakeObject o;
    ScriptObjectHooks::setCurrent(nullptr);
    // With no current hooks, a Variant made from a handle holds null and takes no reference.
    Variant v(o.handle());
    EXPECT_EQ(v.getType(), Variant::kNull);
    EXPECT_EQ(o.counts.references, 1u);
}

// ---------------------------------------------------------------------------
// Points, rects, arrays, files

TEST_F(VariantHeldTest, PointsAndRectsConvertToAndFromArrays) {
    Variant p = pointValue(3, 4);
    // A point prints as x:y, and as an array as [x,y].
    EXPECT_EQ(textOf(p), "3:4");
    p.convertTo(Variant::kArray);
    EXPECT_EQ(textOf(p), "[3,4]");

    Variant r = arrayValue(numbers({1, 2, 3, 4}));
    // Four numbers convert to a rect printed as 1:2-3:4.
    r.convertTo(Variant::kRect);
    ASSERT_NE(r.getRect(), nullptr);
    EXPECT_EQ(textOf(r), "1:2-3:4");
    r.convertTo(Variant::kArray);
    EXPECT_EQ(textOf(r), "[1,2,3,4]");

    // Missing elements count as 0; other values give (0, 0).
    Variant shortArray = arrayValue(numbers({7.9}));
    shortArray.convertTo(Variant::kRect);
    EXPECT_EQ(textOf(shortArray), "7:0-0:0");
    Variant text("1,2");
    // Text is not parsed into coordinates, so "1,2" gives 0:0.
    text.convertTo(Variant::kPoint);
    EXPECT_EQ(textOf(text), "0:0");

    // A point is not a number and is false as a boolean.
    EXPECT_TRUE(std::isnan(pointValue(1, 2).toNumber()));
    EXPECT_FALSE(pointValue(1, 2).toBoolean());
}

TEST_F(VariantHeldTest, CoordinatesSaturateInTheirText) {
    // NaN prints as 0 and 1e20 as INT_MAX.
    EXPECT_EQ(textOf(pointValue(kNaN, 1e20)), "0:2147483647");
    Variant r;
    // In the rect, -1e20 and -infinity give INT_MIN and infinity gives INT_MAX. The '-' separator
    // then stands beside the minus sign.
    r.setRect(Rect(kNaN, 1e20, -1e20, kInf));
    EXPECT_EQ(textOf(r), "0:2147483647--2147483648:2147483647");
    r.setRect(Rect(-1.9, 2.9, -kInf, 0));
    // Fractions are cut toward zero: -1.9 prints as -1 and 2.9 as 2.
    EXPECT_EQ(textOf(r), "-1:2--2147483648:0");
}

TEST_F(VariantHeldTest, HeldRecordsCompareByValue) {
    Variant r1, r2, rNaN;
    r1.setRect(Rect(0, 0, 5, 5));
    r2.setRect(Rect(0, 0, 6, 6));
    rNaN.setRect(Rect(kNaN, 0, 5, 5));
    // Each row gives two values, whether == holds and the sign compare must give. A rect with NaN
    // is not equal to itself, though compare gives 0. Arrays order by their text.
    const struct {
        Variant left, right;
        bool equal;
        i32 order;
    } cases[] = {
        {pointValue(1, 1), pointValue(1, 1), true, 0},
        {pointValue(1, 1), pointValue(2, 2), false, 1},
        {pointValue(2, 2), pointValue(1, 1), false, -1},
        {r1, r1, true, 0},
        {r1, r2, false, 1},
        {rNaN, rNaN, false, 0},
        {arrayValue(numbers({1, 2})), arrayValue(numbers({1, 2})), true, 0},
        {arrayValue(numbers({1, 2})), arrayValue(numbers({1, 3})), false, -1},  // by text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.left == c.right, c.equal) << textOf(c.left) << " " << textOf(c.right);
        const i32 order = c.left.compare(c.right);
        // Only the sign of compare is checked, reduced to -1, 0 or 1.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << textOf(c.left) << " " << textOf(c.right);
    }
}

TEST_F(VariantHeldTest, CopiesOwnTheirRecords) {
    Variant a = pointValue(1, 2);
    // The copy holds its own point, so changing b leaves a alone.
    Variant b(a);
    b.getPoint()->x = 9;
    EXPECT_EQ(textOf(a), "1:2");
    EXPECT_EQ(textOf(b), "9:2");

    Array elements = numbers({5});
    Variant v = arrayValue(elements);
    // The Variant's array shares data with elements until written; the append copies first.
    v.getArray()->appendNumber(6);  // copy-on-write: the source stays
    EXPECT_EQ(elements.length(), 1u);
    EXPECT_EQ(textOf(v), "[5,6]");
}

TEST_F(VariantHeldTest, AValueMayBeAssignedFromInsideItself) {
    // The sources below live in the value they replace.
    Array inner = numbers({1, 2});
    Array outer;
    outer[0].setArray(inner);
    outer[1].setRect(Rect(1, 2, 3, 4));
    Variant v = arrayValue(outer);
    // Dropping outer and inner leaves v's data as the only holder. So each source below lives only
    // inside the value being replaced.
    outer = Array();
    inner = Array();

    Variant w(v);
    // The rect is read from the array w is about to let go of, and it arrives whole.
    w = (*w.getArray())[1];
    EXPECT_EQ(textOf(w), "1:2-3:4");
    // The inner array comes from v's own data and replaces that data.
    v.setArray(*(*v.getArray())[0].getArray());
    EXPECT_EQ(textOf(v), "[1,2]");
    // The first number of v's own array replaces that array.
    v = (*v.getArray())[0];
    EXPECT_EQ(textOf(v), "1");
}

TEST_F(VariantHeldTest, FileSpecsOrderByTheirResolvedPaths) {
    Variant a, b, a2;
    a.setFileSpec(FileSpec(String("/tmp/a-file"), true));
    b.setFileSpec(FileSpec(String("/tmp/b-file"), true));
    a2.setFileSpec(FileSpec(String("/tmp/a-file"), true));
    // A file spec prints as "[object File]" and is not a number.
    EXPECT_EQ(textOf(a), "[object File]");
    EXPECT_TRUE(a == a2);
    EXPECT_FALSE(a == b);
    // Order follows the resolved paths, so /tmp/a-file comes before /tmp/b-file.
    EXPECT_EQ(a.compare(a2), 0);
    EXPECT_LT(a.compare(b), 0);
    EXPECT_GT(b.compare(a), 0);
    EXPECT_TRUE(std::isnan(a.toNumber()));

    Variant path("/tmp/c-file");
    // A path text converts to a file spec of that path.
    path.convertTo(Variant::kFileSpec);
    ASSERT_NE(path.getFileSpec(), nullptr);
    String native;
    path.getFileSpec()->getNativePath(native);
    EXPECT_EQ(ascii(native), "/tmp/c-file");
}

// Compiles the source with the flags and holds the result.
Variant regExpValue(const char* source, u32 flags = 0) {
    Variant v;
    v.setRegExp(compileRegExp(String(source), flags));
    return v;
}

TEST_F(VariantHeldTest, RegExpsShareTheirPatternAndCompareBySourceAndFlags) {
    Variant five("5");
    // Text converts to a RegExp whose source is the text.
    five.convertTo(Variant::kRegExp);
    ASSERT_NE(five.getRegExp(), nullptr);
    EXPECT_EQ(ascii(five.getRegExp()->getSource()), "5");
    EXPECT_EQ(textOf(five), "5");
    EXPECT_EQ(five.toNumber(), 5);
    EXPECT_FALSE(five.toBoolean());

    const Variant a = regExpValue("a"), b = regExpValue("b");
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == regExpValue("a"));
    // The same source with different flags is unequal.
    EXPECT_FALSE(a == regExpValue("a", kRegExpIgnoreCase));
    EXPECT_LT(a.compare(b), 0);
    EXPECT_EQ(a.compare(regExpValue("a")), 0);

    Variant* first = new Variant(a);
    Variant second(*first);
    // A copy shares the compiled pattern data rather than compiling again.
    EXPECT_EQ(&first->getRegExp()->data(), &a.getRegExp()->data());
    // Deleting the first holder leaves the pattern usable through the second.
    delete first;
    CapturePair pair[1];
    EXPECT_TRUE(execRegExp(*second.getRegExp(), String("xa"), 0, pair));

    // A RegExp object gives the expression of its internal value; the
    // conversion shares it.
    FakeObject object, other;
    // With kRegExpClassID as class id, getRegExp reads the object's internal value.
    object.classID = other.classID = Variant::kRegExpClassID;
    object.internalValue = b;
    Variant held(object.handle());
    ASSERT_NE(held.getRegExp(), nullptr);
    EXPECT_EQ(&held.getRegExp()->data(), &b.getRegExp()->data());
    // Converting keeps sharing b's pattern and releases the object, back to the fake's own
    // reference.
    held.convertTo(Variant::kRegExp);
    EXPECT_EQ(&held.getRegExp()->data(), &b.getRegExp()->data());
    EXPECT_EQ(object.counts.references, 1u);

    // Objects whose values point at each other give none.
    object.internalValue = Variant(other.handle());
    other.internalValue = Variant(object.handle());
    EXPECT_EQ(Variant(object.handle()).getRegExp(), nullptr);
    // A class id other than kRegExpClassID also gives null.
    object.classID = 0x20000090;
    EXPECT_EQ(Variant(object.handle()).getRegExp(), nullptr);
    // Clearing both internal values cuts the cycle before the fakes go.
    object.internalValue.clear();
    other.internalValue.clear();
}

TEST_F(VariantHeldTest, AnArrayHoldingItselfPrintsThis) {
    Array a = numbers({1});
    // Element 1 now holds the array's own data.
    a[1].setArray(a);  // a's data now holds itself
    String text;
    // The nested self shows as [this] instead of its text again.
    a.toString(text);
    EXPECT_EQ(ascii(text), "1,[this]");
    // Writing through a[1] now would copy the data first; the cycle is cut
    // in place so that the data can go.
    const_cast<Variant*>(a.get(1))->clear();
}

// The narrow move and copy, for a caller that knows the source holds a bound
// object: each does what the assignment does, or declines and changes nothing.
TEST_F(VariantHeldTest, NarrowObjectMovesAndCopiesDoWhatAssignmentDoes) {
    struct Case {
        const char* name;
        bool overObject;       // the target holds another object, which goes
        u16 targetFlags;
        u16 sourceFlags;
        bool moved;
        bool copied;           // a copy takes a reference of its own, whatever the source counts
    };
    const Case cases[] = {
        {"over a simple value", false, 0, 0, true, true},
        {"over another object", true, 0, 0, true, true},
        {"onto a slot that counts a lock", false, Variant::kLockedReference, 0, false, false},
        {"from a slot that counts a lock", false, 0, Variant::kLockedReference, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool move : {true, false}) {
            // done is the expected result for this mode: takeObjectFrom moves the object, and
            // holdObjectOf copies it.
            const bool done = move ? c.moved : c.copied;
            FakeObject o;
            FakeObject old;
            o.counts.references = 0;
            old.counts.references = 0;
            {
                Variant target;
                if (c.overObject)
                    target.setObject(old.handle());
                else
                    target.setNumber(3);
                // Flags are set after the values are held, so a lock is counted at once, as
                // setSlotFlags does on a holding slot.
                target.setSlotFlags(c.targetFlags);
                Variant source(o.handle());
                source.setSlotFlags(c.sourceFlags);
                // Either call reports whether it acted. A lock on the target makes both decline; a
                // lock on the source makes only the move decline.
                EXPECT_EQ(move ? target.takeObjectFrom(source) : target.holdObjectOf(source), done);
                // On a decline, the target keeps what it held.
                EXPECT_EQ(target.getObject(), done ? &o.handle() : c.overObject ? &old.handle() : nullptr);
                EXPECT_EQ(source.getObject(), done && move ? nullptr : &o.handle());
                // Slot flags stay with their slots in every case.
                EXPECT_EQ(source.getFlags() & Variant::kSlotFlags, c.sourceFlags);
                EXPECT_EQ(target.getFlags() & Variant::kSlotFlags, c.targetFlags);
                // Only a copy adds a reference; a move hands over the source's own.
                EXPECT_EQ(o.counts.references, done && !move ? 2u : 1u);
                // The replaced object, held only by the target, is finalized when it goes.
                EXPECT_EQ(old.finalized, done && c.overObject ? 1 : 0);
                EXPECT_TRUE(target.holdsSameObject(source) == (done && !move && !c.targetFlags));
            }
            // At scope end, o has been finalized exactly once and no lock is left, whichever way
            // the call went.
            EXPECT_EQ(o.finalized, 1);
            EXPECT_EQ(o.counts.locks, 0u);
        }
    }
    // A move onto itself declines.
    FakeObject o;
    Variant v(o.handle());
    // A move onto itself declines and keeps the object.
    EXPECT_FALSE(v.takeObjectFrom(v));
    EXPECT_EQ(v.getObject(), &o.handle());
    EXPECT_TRUE(v.holdsSameObject(v));
}
