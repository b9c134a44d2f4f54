/*
 * Tests String's text formatting and conversions: sprintf and appendDouble, source quoting,
 * literal and hex parsing, URI coding, line-feed and case conversion, and byte encoding through
 * encoders. Each test runs with the core started by the fixture, whose TearDown clears the
 * localization hooks so a resolver set by one test never reaches the next. The format helper runs
 * String::sprintf and hands back a std::u16string, so expectations are written as u"" literals.
 * UncountedUtf8 reports no count ahead, which pushes conversions onto the chunked path.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <clocale>
#include <cstdint>
#include <locale.h>
#include <string>
#include <vector>

#include "core/Encoder.h"
#include "core/String.h"
#include "core/ThreadData.h"
#include "core/tests/TestSupport.h"

using namespace LxCore;

namespace {

class StringFormatTest : public ::testing::Test {
protected:
    CoreStarted core;
    // Only ZStringLiteralsGoThroughTheResolver installs a resolver; clearing here after every test
    // keeps later literal parsing free of it, whatever the test order.
    void TearDown() override { String::setLocalizationHooks(nullptr, nullptr); }
};

template <typename... Args>
std::u16string format(const char* f, Args... args) {
    // A fresh String each call, so no earlier text takes part; the arguments reach sprintf exactly
    // as given, with no promotion beyond the usual variadic ones.
    String s;
    s.sprintf(f, args...);
    return str(s);
}

// A UTF-8 encoder that cannot count ahead, so conversions go in chunks.
class UncountedUtf8 : public UTF8Encoder {
public:
    // Both overrides set n to kEncoderNoCount and return 0; ChunkedConversionsKeepEverything
    // depends on both directions doing this.
    i32 getCharCount(const char*, i32, u32& n) const override {
        n = kEncoderNoCount;
        return 0;
    }
    i32 getByteCount(const unit*, i32, u32& n) const override {
        n = kEncoderNoCount;
        return 0;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// sprintf

TEST_F(StringFormatTest, WidthsJustifyAndPad) {
    // The sign counts toward the width: -42 with %05d is '-' then zeros up to five characters,
    // giving "-0042".
    EXPECT_EQ(format("%5d|%-5d|%05d", 42, 42, -42), u"   42|42   |-0042");
    EXPECT_EQ(format("%+05d|%+d|%+d", 42, 0, -3), u"+0042|+0|-3");
    EXPECT_EQ(format("%-05d|", 7), u"00007|");  // zero padding wins over '-'
    EXPECT_EQ(format("[%6s][%-6s]", "ab", "ab"), u"[    ab][ab    ]");
    // INT_MIN prints every digit, so negating the most negative int must not lose the value; %ld
    // with -1 prints as a plain signed number.
    EXPECT_EQ(format("%d %ld", INT_MIN, -1), u"-2147483648 -1");
}

TEST_F(StringFormatTest, UnsignedConversionsKeepSixteenBitsWithoutL) {
    // Without l only the low 16 bits are printed: 0x12345 keeps 0x2345, while %lx shows all of it.
    EXPECT_EQ(format("%x|%lx", 0x12345, 0x12345), u"2345|12345");
    EXPECT_EQ(format("%X|%lX", 0xABCDEF, 0xABCDEF), u"CDEF|ABCDEF");
    // 70000 is 0x11170; dropping bit 16 leaves 0x1170, which is 4464.
    EXPECT_EQ(format("%u|%lu", 70000, 4294967295u), u"4464|4294967295");
    // %b and %B both print binary (5 is 101, 6 is 110); %lb of 0x10000 is a 1 followed by sixteen
    // zeros.
    EXPECT_EQ(format("%o|%b|%B|%lb", 8, 5, 6, 0x10000), u"10|101|110|10000000000000000");
    // The + flag changes nothing on an unsigned conversion.
    EXPECT_EQ(format("%hx|%+u", 0xFFFF, 5), u"ffff|5");
}

TEST_F(StringFormatTest, PointerIsLowThirtyTwoBitsInSixteen) {
    void* p = reinterpret_cast<void*>(uintptr_t(0x123456789ABCull));
    // 0x123456789ABC keeps its low 32 bits, 56789abc, right-justified in sixteen columns; %P gives
    // uppercase digits.
    EXPECT_EQ(format("%p|%P", p, p), u"        56789abc|        56789ABC");
    EXPECT_EQ(format("%0p", p), u"0000000056789abc");
    // A null pointer is a single 0 in the same sixteen columns.
    EXPECT_EQ(format("%p", static_cast<void*>(nullptr)), u"               0");
}

TEST_F(StringFormatTest, StringsAndCharacters) {
    // Null arguments to %s and %ls both print "(null)" instead of being read.
    EXPECT_EQ(format("%s|%ls", static_cast<const char*>(nullptr),
                     static_cast<const unit*>(nullptr)),
              u"(null)|(null)");
    // Precision limits how many characters are taken from the argument, and .0 takes none.
    EXPECT_EQ(format("%.2s|%.2ls|%.0s|", "abc", u"abc", "abc"), u"ab|ab||");
    EXPECT_EQ(format("%s", "caf\xE9"), u"caf\u00E9");  // through the current encoder
    EXPECT_EQ(format("%ls", u"\u4E2D\U0001F600"), u"\u4E2D\U0001F600");
    // A zero character argument adds nothing to the text, whether passed to %lc or %c.
    EXPECT_EQ(format("%c%lc%lc|%c", 'A', unit(0x00E9), 0, 0), u"A\u00E9|");
    // Width pads characters just as it pads strings.
    EXPECT_EQ(format("%3c|%-3lc|", 'x', unit('y')), u"  x|y  |");
}

TEST_F(StringFormatTest, LiteralsAndUnknownConversions) {
    EXPECT_EQ(format("100%%"), u"100%");
    // An unknown conversion letter prints as the bare letter, with the percent sign dropped.
    EXPECT_EQ(format("%q%S", 1), u"qS");
    EXPECT_EQ(format("no args"), u"no args");
    // An unfinished conversion ends the text; nothing past the 0 is read.
    EXPECT_EQ(format("abc%"), u"abc");
    // Flags, width, precision and the l prefix are all read past before the text ends, and still
    // nothing is written for them.
    EXPECT_EQ(format("abc%-+05.3l"), u"abc");
    EXPECT_EQ(format("abc%5"), u"abc");
}

TEST_F(StringFormatTest, StarWidthAndPrecision) {
    // A star takes the width from the next int argument, before the value itself.
    EXPECT_EQ(format("%*d|%-*d|", 5, 42, 4, 1), u"   42|1   |");
    EXPECT_EQ(format("%*d|", -4, 1), u"1   |");  // negative: left-justified
    // A negative star precision means no limit, so all of "abc" is printed.
    EXPECT_EQ(format("%.*s|%.*s", 1, "abc", -1, "abc"), u"a|abc");
}

TEST_F(StringFormatTest, HugeWidthsAreClampedAndPrecisionsSaturate) {
    String s;
    // A width literal too large for an int is still clamped, here to 0x10000 units, rather than
    // wrapping.
    s.sprintf("%999999999999d", 1);
    EXPECT_EQ(s.length(), 0x10000);
    s.sprintf("%*d", INT_MAX, 1);
    EXPECT_EQ(s.length(), 0x10000);
    // INT_MIN as a star width is negative, so it left-justifies: the '1' comes first and the
    // padding after it.
    s.sprintf("%*d", INT_MIN, 1);
    EXPECT_EQ(s.length(), 0x10000);
    EXPECT_EQ(s[0], '1');
    // 2147483648 is one past INT_MAX; the precision saturates instead of wrapping negative, so the
    // whole string still prints.
    EXPECT_EQ(format("%.99999999999999s|%.2147483648ls", "abc", u"de"), u"abc|de");
    EXPECT_EQ(format("%.99999999999f", 0.5), u"0.50000000000000");
}

TEST_F(StringFormatTest, Doubles) {
    // %.0f of 2.5 gives 2, rounding the tie to even as the C formatter does.
    EXPECT_EQ(format("%f|%.2f|%.0f", 1.5, 3.14159, 2.5), u"1.500000|3.14|2");
    EXPECT_EQ(format("%e|%E|%.2e", 12345.678, 12345.678, 0.000123),
              u"1.234568e+04|1.234568E+04|1.23e-04");
    // 1e-10 under %G keeps exponent digits only as needed ("1E-10"), unlike the %e forms, which
    // print at least two.
    EXPECT_EQ(format("%g|%G|%.3g|%lg", 0.1, 1e-10, 3.14159, 100.0),
              u"0.1|1E-10|3.14159|100");  // 'g' takes no precision
    EXPECT_EQ(format("%+f|%+.1f|%+g", 1.0, -1.0, 2.0), u"+1.000000|-1.0|+2");
    // With zero padding the sign comes before the zeros: -3.14159 in %010.2f fills to ten
    // characters as "-000003.14".
    EXPECT_EQ(format("%10.2f|%-8.1f|%010.2f", 3.14159, 2.5, -3.14159),
              u"      3.14|2.5     |-000003.14");
    EXPECT_EQ(format("%.20f", 0.1), u"0.10000000000000");  // precision capped at 14
    // Infinities print as inf and -inf; %F gives uppercase.
    EXPECT_EQ(format("%f|%f|%F", 1.0 / 0.0, -1.0 / 0.0, 1.0 / 0.0), u"inf|-inf|INF");
}

TEST_F(StringFormatTest, FixedFormShowsAtMostSeventeenDigits) {
    // Digits past the seventeenth become zeros: the exact value begins 12345678901234568, and the
    // last four of its 21 digits print as 0000.
    EXPECT_EQ(format("%.0f", 123456789012345678901.0), u"123456789012345680000");
    // A leading minus sign is not counted among the seventeen.
    EXPECT_EQ(format("%.0f", -123456789012345678901.0), u"-123456789012345680000");
    // The seventeen digits are all before the point here, so the three decimals print as zeros.
    EXPECT_EQ(format("%.3f", 12345678901234567.0), u"12345678901234568.000");
    EXPECT_EQ(format("%.2f", 1234567890123456.0), u"1234567890123456.00");
}

// The fixed and exponential forms take their digits from the library's
// conversion; they must be the C formatter's to the last digit, ties and
// extremes included (the fixed form past 17 characters is zeros either way).
TEST_F(StringFormatTest, FixedAndExponentialMatchTheCFormatter) {
    // Includes ties (0.5, 2.5, 0.125), 2.675, which is stored just below its decimal, the smallest
    // subnormal, the largest finite double and negative zero.
    std::vector<double> values = {0.5,     1.5,      2.5,     0.125,   1.25,   1e-7,   5e-324,
                                  1e21,    1e22,     0.1,     2.675,   1e300,  9.5,    0.05,
                                  -0.0,    -2.5,     123.455, 1e-300,  4.35,   1.7976931348623157e308};
    // Xorshift with a fixed seed draws the same 3000 rounds on every run; random bit patterns that
    // are NaN or infinite are skipped.
    uint64_t bits = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 3000; ++i) {
        bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
        // For example, bits % 100000000 equal to 12345678 gives 12345.678.
        values.push_back(double(bits % 100000000) / 1000.0);  // the short decimals scripts print
    }
    // The C locale is set for this thread, so snprintf writes '.' and the expected text never
    // depends on the host.
    locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    locale_t old = uselocale(c);
    for (double v : values) {
        for (const char* f : {"%.0f", "%.2f", "%.6f", "%.14f", "%.0e", "%.3e", "%.14E", "%+.1f", "%f", "%e"}) {
            char expected[512];
            std::snprintf(expected, sizeof expected, f, v);
            // Only %f formats get the zeroing below; the exponential forms must match snprintf
            // exactly.
            const bool fixed = f[std::strlen(f) - 1] == 'f';
            // From index 17, or 18 after a sign, each digit becomes '0': snprintf's
            // 123456789012345683968 turns into 123456789012345680000. The '.' is left as it is.
            for (int i = expected[0] == '-' || expected[0] == '+' ? 18 : 17; fixed && expected[i]; ++i)
                if (expected[i] >= '0' && expected[i] <= '9') expected[i] = '0';
            const std::u16string got = format(f, v);
            // ASSERT ends the test at the first mismatch rather than reporting thousands of them.
            ASSERT_EQ(got, std::u16string(expected, expected + std::strlen(expected))) << f << " of " << v;
        }
    }
    // Put the previous thread locale back before freeing the C locale, so this thread is never
    // left using a freed one.
    uselocale(old);
    freelocale(c);
}

TEST_F(StringFormatTest, NConversionPrintsLikeF) {
    // %n prints like %f, and %N like %F, hence INF in uppercase.
    EXPECT_EQ(format("%n|%.1N", 2.5, 1.0 / 0.0), u"2.500000|INF");
    String s;
    // Arguments are value, conversion letter, precision and flag; 1.25 to one place rounds the tie
    // to even, giving 1.2.
    s.appendDouble(1.25, 'n', 1, 0);
    // A precision of -1 falls back to six places, as %f does by default.
    s.appendDouble(1.0, 'd', -1, 0);  // anything else reads as 'f' too
    EXPECT_EQ(str(s), u"1.21.000000");
}

TEST_F(StringFormatTest, AppendDoubleAppends) {
    String s("x=");
    // 'g' with -1 gives 0.25; 'e' at one place with '+' gives +1.0e+00.
    s.appendDouble(0.25, 'g', -1, 0);
    s.appendDouble(1.0, 'e', 1, '+');
    s.appendDouble(3.0, 'f', 0, 'Q');  // no such flag: ignored
    s.appendDouble(4.0, 'f', 1, '-');  // would only pad against the internal width
    s.appendDouble(5.0, 'f', 1, '0');
    // The pieces are x=, 0.25, +1.0e+00, 3, 4.0 and 5.0, run together: with no width, neither '-'
    // nor '0' pads.
    EXPECT_EQ(str(s), u"x=0.25+1.0e+0034.05.0");
}

TEST_F(StringFormatTest, FormatArgumentMayBeTheTargetItself) {
    String s("abc");
    // The argument points into s's own buffer, and the result shows it was read in full before s
    // was rewritten.
    s.sprintf("[%ls]", s.chars());
    EXPECT_EQ(str(s), u"[abc]");
}

// Numbers are written with '.' whatever numeric locale the host set.
TEST_F(StringFormatTest, NumbersIgnoreTheHostLocale) {
    // The first name newlocale accepts is used; newlocale returns null for a locale that is not
    // installed.
    const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                                "de_DE",       "fr_FR",      "ru_RU.UTF-8", "es_ES.UTF-8"};
    const char* found = nullptr;
    for (const char* name : candidates) {
        locale_t probe = newlocale(LC_ALL_MASK, name, locale_t(0));
        if (!probe) continue;
        freelocale(probe);
        found = name;
        break;
    }
    if (!found) GTEST_SKIP() << "no comma-decimal locale installed";

    // The name is copied into a std::string because the next setlocale call may overwrite the
    // buffer the returned pointer refers to.
    std::string saved = setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(setlocale(LC_NUMERIC, found), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");  // the host's formatter does use the comma
    // Under the comma locale set globally, sprintf still writes '.' in f, g and e forms.
    EXPECT_EQ(format("%.2f|%g|%e", 1.5, 0.5, 2.0), u"1.50|0.5|2.000000e+00");
    setlocale(LC_NUMERIC, saved.c_str());

    // The same check against a locale set for this thread only, through uselocale.
    locale_t threadLocale = newlocale(LC_ALL_MASK, found, locale_t(0));
    locale_t old = uselocale(threadLocale);
    EXPECT_EQ(format("%.1f", 2.5), u"2.5");
    uselocale(old);
    freelocale(threadLocale);
}

// ---------------------------------------------------------------------------
// toSource

TEST_F(StringFormatTest, ToSource) {
    String s = make(u"a\t\"\u00E9\\");
    EXPECT_EQ(str(s.toSource(true)), u"\"a\\t\\\"\\u00E9\\\\\"");
    EXPECT_EQ(str(s.toSource(false)), u"\"a\\t\\\"\u00E9\\\\\"");
    // Named escapes are used for \b, \f, \n and \r; other control characters, 0x7F included,
    // become \x with two uppercase hex digits.
    EXPECT_EQ(str(make(u"\b\f\n\r\x01\x7F\x1F").toSource(false)),
              u"\"\\b\\f\\n\\r\\x01\\x7F\\x1F\"");
    EXPECT_EQ(str(make(u"\uABCD\U0001F600").toSource(true)), u"\"\\uABCD\\uD83D\\uDE00\"");
    EXPECT_EQ(str(String().toSource(true)), u"\"\"");
}

// ---------------------------------------------------------------------------
// parseLiteral, extractLiteral, parseHex

TEST_F(StringFormatTest, ParseLiteralQuotesAndLineEnds) {
    String out;
    i32 pos = 0;
    // A single-quoted literal cut by a line end returns false with the text read so far; pos is 5,
    // just past the \n at index 4.
    EXPECT_FALSE(make(u"'abc\nrest").parseLiteral(out, pos));
    EXPECT_EQ(str(out), u"abc");
    EXPECT_EQ(pos, 5);

    pos = 0;
    // Unquoted text runs to the end of the string and returns true.
    EXPECT_TRUE(make(u"abc def").parseLiteral(out, pos));
    EXPECT_EQ(str(out), u"abc def");
    EXPECT_EQ(pos, 7);

    pos = 0;
    // Reading stops just past the closing quote, at index 5; the rest is left for the caller.
    EXPECT_TRUE(make(u"\"a'b\" tail").parseLiteral(out, pos));
    EXPECT_EQ(str(out), u"a'b");
    EXPECT_EQ(pos, 5);

    pos = 0;  // CR LF is one line end
    // CR at index 3 and LF at index 4 are passed together, leaving pos at 5.
    EXPECT_TRUE(make(u"abc\r\nx").parseLiteral(out, pos));
    EXPECT_EQ(str(out), u"abc");
    EXPECT_EQ(pos, 5);

    pos = 0;
    // U+2028 ends the literal as a line end does; it sits at index 3, so pos is 4, and the quote
    // is still open.
    EXPECT_FALSE(make(u"\"ab\u2028cd\"").parseLiteral(out, pos));
    EXPECT_EQ(pos, 4);

    pos = 0;
    EXPECT_FALSE(make(u"\"abc").parseLiteral(out, pos));  // the text ends with the quote open
    EXPECT_EQ(pos, 4);

    pos = 9;  // at or past the end: empty and true
    out = "old";
    // Any text already in out is replaced, not appended to.
    EXPECT_TRUE(make(u"abc").parseLiteral(out, pos));
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(StringFormatTest, ParseLiteralEscapes) {
    struct Case {
        std::u16string text;
        bool ok;
        std::u16string value;
    };
    // \101 is octal for 65, 'A'; \x and \X both take hex, \U takes eight hex digits, and an
    // unknown escape such as \q stands for its own letter. A bad escape, or \U above 10FFFF,
    // returns false with only the text before it.
    const Case cases[] = {
        {u"'\\101'", true, u"A"},
        {u"'\\u0041'", true, u"A"},
        {u"'\\x41\\X4a'", true, u"AJ"},
        {u"'\\U0001F600'", true, u"\U0001F600"},
        {u"'\\U0000004A'", true, u"J"},
        {u"'\\b\\f\\n\\r\\t\\v'", true, u"\b\f\n\r\t\v"},
        {u"'\\q\\'\\\\'", true, u"q'\\"},
        {u"'\\400'", true, u" 0"},          // a first digit above 3 takes two digits
        {u"'\\0'", true, std::u16string(1, u'\0')},
        {u"'\\08'", true, std::u16string(u"\0" "8", 2)},
        {u"'\\7777'", true, u"?77"},        // \77 is '?', the other 7s stand alone
        {u"'ab\\\ncd'", true, u"abcd"},     // line continuation
        {u"'ab\\\r\ncd'", true, u"abcd"},
        {u"'\\xZZ'", false, u""},
        {u"'a\\u00G1'", false, u"a"},
        {u"'\\U00110000'", false, u""},
    };
    for (const Case& c : cases) {
        // Each unit is narrowed to a char, just to label a failure.
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        String out;
        i32 pos = 0;
        EXPECT_EQ(make(c.text).parseLiteral(out, pos), c.ok);
        EXPECT_EQ(str(out), c.value);
    }
}

// A text that ends inside the digits of an escape stops there: it must not
// restart from an earlier position or loop.
TEST_F(StringFormatTest, ParseLiteralStopsWhenTextEndsInsideHexDigits) {
    // Each text ends inside the digits of an escape, or right after the x or u, quoted or not.
    const std::u16string texts[] = {u"\"\\x4", u"\\u12", u"'ab\\U0001", u"\\x", u"\"\\u"};
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        String s = make(text);
        String out;
        i32 pos = 0;
        EXPECT_FALSE(s.parseLiteral(out, pos));
        EXPECT_EQ(pos, s.length());

        String copy = s;
        EXPECT_FALSE(copy.extractLiteral(out));
        // extractLiteral consumed everything it read, so a text that ends inside an escape leaves
        // the string empty.
        EXPECT_TRUE(copy.isEmpty());
    }
}

TEST_F(StringFormatTest, ParseHex) {
    String s("x4F1g");
    u32 v = 99;
    // parseHex(position, digits, value) returns the position after the digits: "4F" from index 1
    // ends at 3.
    EXPECT_EQ(s.parseHex(1, 2, v), 3);
    EXPECT_EQ(v, 0x4Fu);
    // The fourth character, 'g', is not a hex digit, so no position comes back.
    EXPECT_EQ(s.parseHex(1, 4, v), String::kHexNotDigit);
    // With zero digits wanted, value is reset to 0.
    EXPECT_EQ(s.parseHex(1, 0, v), 1);  // no digits wanted: the position back
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(s.parseHex(5, 2, v), String::kHexEndOfText);
    // A negative start is treated as not a digit.
    EXPECT_EQ(s.parseHex(-1, 2, v), String::kHexNotDigit);

    String t("ab");  // ends after one of two digits: distinct from any position
    // The value keeps the partial result, 0xB, even though the text ended early.
    EXPECT_EQ(t.parseHex(1, 2, v), String::kHexEndOfText);
    EXPECT_EQ(v, 0xBu);
    EXPECT_EQ(t.parseHex(0, 2, v), 2);
    EXPECT_EQ(v, 0xABu);
}

TEST_F(StringFormatTest, ExtractLiteralErasesWhatItRead) {
    String s("\"first\" second");
    String out;
    EXPECT_TRUE(s.extractLiteral(out));
    EXPECT_EQ(str(out), u"first");
    // The literal and its closing quote are removed; the space after them stays.
    EXPECT_EQ(str(s), u" second");

    String line = make(u"one\ntwo");
    EXPECT_TRUE(line.extractLiteral(out));
    // The line end is consumed along with the line.
    EXPECT_EQ(str(out), u"one");
    EXPECT_EQ(str(line), u"two");

    String self("'x\\ty' z");  // out may be the string itself
    // The value is written to out only after reading, so the string can receive its own literal.
    EXPECT_TRUE(self.extractLiteral(self));
    EXPECT_EQ(str(self), u"x\ty");
}

namespace {
// Replaces the whole text with a fixed word, so a test can tell whether the resolver ran.
void testResolver(String& text) { text = "resolved"; }
}  // namespace

TEST_F(StringFormatTest, ZStringLiteralsGoThroughTheResolver) {
    String::setLocalizationHooks(nullptr, nullptr);  // the library fills the seam at start
    String out;
    i32 pos = 0;
    EXPECT_TRUE(String("'$$$/a/b=text'").parseLiteral(out, pos));
    EXPECT_EQ(str(out), u"$$$/a/b=text");  // no localizer yet: unchanged

    String::setLocalizationHooks(testResolver, nullptr);
    pos = 0;
    EXPECT_TRUE(String("'$$$/a/b=text'").parseLiteral(out, pos));
    EXPECT_EQ(str(out), u"resolved");
    pos = 0;
    // A literal starting with only two dollar signs is not passed to the resolver.
    EXPECT_TRUE(String("'$$/a'").parseLiteral(out, pos));
    EXPECT_EQ(str(out), u"$$/a");
}

// ---------------------------------------------------------------------------
// URI coding

TEST_F(StringFormatTest, EncodeURI) {
    String s = make(u"a b/\u00E9");
    String t = s;
    // With an empty keep list the letters stay and the space and '/' are escaped; é becomes its
    // UTF-8 bytes C3 A9 in uppercase %XX.
    EXPECT_TRUE(s.encodeURI(""));
    EXPECT_EQ(str(s), u"a%20b%2F%C3%A9");
    EXPECT_TRUE(t.encodeURI("/"));
    EXPECT_EQ(str(t), u"a%20b/%C3%A9");

    String w = make(u"x-y_z.\U0001F600");
    // Listed characters stay; the '_' is not listed here and is escaped as %5F.
    EXPECT_TRUE(w.encodeURI(u"-."));
    EXPECT_EQ(str(w), u"x-y%5Fz.%F0%9F%98%80");

    String n = make(u"a&b");
    // A null keep list acts like an empty one.
    EXPECT_TRUE(n.encodeURI(static_cast<const char*>(nullptr)));
    EXPECT_EQ(str(n), u"a%26b");

    String bad = make(u"a\xDC00");  // not UTF-8 encodable: untouched
    // A lone low surrogate has no UTF-8 form, so the call returns false and leaves the string
    // untouched.
    EXPECT_FALSE(bad.encodeURI(""));
    EXPECT_EQ(str(bad), u"a\xDC00");
}

TEST_F(StringFormatTest, DecodeURI) {
    struct Case {
        std::u16string text;
        bool ok;
        std::u16string result;
    };
    // A malformed escape fails the whole call and leaves the text as it was, even the %41 before
    // it. Valid escapes are gathered into byte runs and decoded as UTF-8, and each stretch that
    // will not decode becomes one '?'.
    const Case cases[] = {
        {u"%41%zz", false, u"%41%zz"},
        {u"abc%4", false, u"abc%4"},
        {u"abc%", false, u"abc%"},
        {u"%C3%A9", true, u"\u00E9"},
        {u"%c3%a9x%2Fy", true, u"\u00E9x/y"},
        {u"%F0%9F%98%80", true, u"\U0001F600"},
        {u"%80", true, u"?"},
        {u"%80%80%FF", true, u"?"},      // one stretch of undecodable bytes, one '?'
        {u"%E2%82", true, u"?"},         // the run ends inside a character
        {u"%41%FF", true, u"A?"},        // a bad byte does not cost the text before it
        {u"%FF%41", true, u"?A"},        // nor the text after it
        {u"%80a%80", true, u"?a?"},
        {u"plain \u00E9", true, u"plain \u00E9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        String s = make(c.text);
        EXPECT_EQ(s.decodeURI(), c.ok);
        EXPECT_EQ(str(s), c.result);
    }
}

// ---------------------------------------------------------------------------
// Line breaks and case

TEST_F(StringFormatTest, ConvertLineFeeds) {
    String s = make(u"a\r\nb\rc");
    // Mode 3 writes LF; the return value counts line ends, and CR LF counts as one, giving 2.
    EXPECT_EQ(s.convertLineFeeds(3), 2);
    EXPECT_EQ(str(s), u"a\nb\nc");

    s = make(u"a\nb\r\nc\r");
    // Mode 0 writes CR LF and mode 2 CR; a trailing CR is counted and converted too.
    EXPECT_EQ(s.convertLineFeeds(0), 3);
    EXPECT_EQ(str(s), u"a\r\nb\r\nc\r\n");
    s = make(u"a\nb\r\nc\r");
    EXPECT_EQ(s.convertLineFeeds(2), 3);
    EXPECT_EQ(str(s), u"a\rb\rc\r");

    String same = make(u"x\ny\n");  // already in style: left alone
    String copy = same;
    EXPECT_EQ(same.convertLineFeeds(3), 2);
    // When nothing changes, the buffer stays shared with the copy and is not copied.
    EXPECT_TRUE(same.sharesBufferWith(copy));

    String none("abc");
    EXPECT_EQ(none.convertLineFeeds(1), 0);
    String odd = make(u"a\nb");
    EXPECT_EQ(odd.convertLineFeeds(7), 1);  // unknown mode: counted, not changed
    EXPECT_EQ(str(odd), u"a\nb");

    EXPECT_EQ(getPlatformLineFeed(), 1);
}

TEST_F(StringFormatTest, CaseMapping) {
    String s = make(u"Ab\u00C9\u0130");
    String copy = s;
    // toLower writes to its own buffer, so the copy keeps the original; U+0130 lowers to a plain
    // 'i'.
    EXPECT_TRUE(s.toLower());
    EXPECT_EQ(str(s), u"ab\u00E9i");
    EXPECT_EQ(str(copy), u"Ab\u00C9\u0130");
    EXPECT_TRUE(s.toUpper());
    EXPECT_EQ(str(s), u"AB\u00C9I");

    String lower("abc");
    String shared = lower;
    // Returns false when nothing changed, without copying the shared buffer.
    EXPECT_FALSE(lower.toLower());
    EXPECT_TRUE(lower.sharesBufferWith(shared));  // nothing changed, nothing copied
}

// ---------------------------------------------------------------------------
// Byte conversion

// Without an encoder named, bytes go through the current one: CP1252 here.
TEST_F(StringFormatTest, WithoutAnEncoderBytesUseTheCurrentOne) {
    String s;
    // -1 as length reads up to the terminating zero; 0 is returned on success.
    EXPECT_EQ(s.decode("caf\xE9", -1), 0u);
    EXPECT_EQ(str(s), u"caf\u00E9");
    EXPECT_EQ(str(String("\xFF", static_cast<Encoder*>(nullptr))), u"\u00FF");

    const char* bytes = nullptr;
    u32 length = 0;
    EXPECT_EQ(s.encode(bytes, length), 0u);
    EXPECT_EQ(std::string(bytes, length), "caf\xE9");

    String euro = make(u"1\u20AC");
    EXPECT_EQ(euro.encode(bytes, length), 0u);
    // The euro sign maps to byte 0x80 in CP1252.
    EXPECT_EQ(std::string(bytes, length), "1\x80");
    // A character with no byte in the encoding becomes '?' and the call returns 37.
    EXPECT_EQ(make(u"1\u4E2D").encode(bytes, length), 37u);
    EXPECT_EQ(std::string(bytes, length), "1?");
}

TEST_F(StringFormatTest, DecodeAndEncodeUtf8) {
    String s;
    EXPECT_EQ(s.decode("h\xC3\xA9\xF0\x9F\x98\x80", 7, utf8Encoder()), 0u);
    EXPECT_EQ(str(s), u"h\u00E9\U0001F600");

    // Bytes cut inside a character return 38, keeping the complete characters before them.
    EXPECT_EQ(s.decode("ok\xC3", 3, utf8Encoder()), 38u);
    EXPECT_EQ(str(s), u"ok");
    // An invalid byte returns 37, keeping "ab" and dropping everything from that byte on.
    EXPECT_EQ(s.decode("ab\xFF" "cd", 5, utf8Encoder()), 37u);
    EXPECT_EQ(str(s), u"ab");

    EXPECT_EQ(s.decode("", 0, utf8Encoder()), 0u);
    EXPECT_TRUE(s.isEmpty());
    // A null pointer decodes as empty text, whatever the length.
    EXPECT_EQ(s.decode(nullptr, 5, utf8Encoder()), 0u);
    EXPECT_TRUE(s.isEmpty());

    // The returned bytes live in this thread's scratch buffer, as
    // ScratchBufferShrinksOnlyWhenLarge checks.
    const char* bytes = make(u"\u00E9!").encode(utf8Encoder());
    EXPECT_STREQ(bytes, "\xC3\xA9!");
    for (int i = 3; i < 7; ++i) EXPECT_EQ(bytes[i], 0);  // four zero bytes end the text

    u32 length = 9;
    // length is overwritten to 1: the bytes stop before the lone surrogate, and the call returns
    // 37.
    EXPECT_EQ(make(u"x\xDC00y").encode(bytes, length, utf8Encoder()), 37u);
    EXPECT_EQ(std::string(bytes, length), "x");
}

// Without a count ahead the text goes in chunks; a character that needs two
// units must not end the decoding where a chunk runs out of room.
TEST_F(StringFormatTest, ChunkedConversionsKeepEverything) {
    UncountedUtf8 uncounted;
    // After 2047 'a's the four-byte character starts at unit 2047, so its surrogate pair is units
    // 2047 and 2048; 3000 'b's follow, making the last index 5048.
    std::string bytes(2047, 'a');
    bytes += "\xF0\x9F\x98\x80";
    bytes += std::string(3000, 'b');
    String s;
    EXPECT_EQ(s.decode(bytes.data(), i32(bytes.size()), &uncounted), 0u);
    ASSERT_EQ(s.length(), 2047 + 2 + 3000);
    EXPECT_EQ(s[2047], 0xD83D);
    EXPECT_EQ(s[2048], 0xDE00);
    EXPECT_EQ(s[5048], 'b');

    const char* out = nullptr;
    u32 length = 0;
    EXPECT_EQ(s.encode(out, length, &uncounted), 0u);
    // Encoding back through the same uncounted encoder must reproduce the bytes exactly.
    EXPECT_EQ(std::string(out, length), bytes);
}

TEST_F(StringFormatTest, ScratchBufferShrinksOnlyWhenLarge) {
    // ThreadData::get gives this thread's data, whose scratch buffer encode writes into.
    ThreadData* t = ThreadData::get();
    String big;
    big.fill('x', 40000);
    const char* bytes = big.encode(utf8Encoder());
    EXPECT_EQ(t->scratchLength, 40000u);
    // At least four bytes beyond the 40000 characters, leaving room for the zero bytes that end
    // the text.
    EXPECT_GE(t->scratchSize, 40004);
    EXPECT_EQ(bytes[40000], 0);

    bytes = String("short").encode(utf8Encoder());
    EXPECT_STREQ(bytes, "short");
    // After the large encode, a short one leaves scratchSize at 16384, replacing the 40000-byte
    // buffer.
    EXPECT_EQ(t->scratchSize, 16384);  // the big buffer was given back

    bytes = String("tiny").encode(utf8Encoder());
    // A buffer already at 16384 is kept; only the length changes.
    EXPECT_EQ(t->scratchSize, 16384);  // smaller buffers stay
    EXPECT_EQ(t->scratchLength, 4u);
}
