/*
 * Pins down formatNumber, parseNumber, parseInteger and parseDigits with table-driven gtest cases.
 * Format rows go through format(), which renders into a fresh String and narrows it with ascii(),
 * and checkFormats compares each result with its expected text. Parse rows are compared with
 * same(), so NaN matches NaN and -0 is told from +0, and the rest text written through the out
 * parameter is checked too. Every test runs in the NumberTextTest fixture, whose member is built
 * before and destroyed after each test body.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "core/NumberText.h"
#include "core/String.h"
#include "core/tests/TestSupport.h"

using namespace LxCore;

namespace {

// Expected values built from kNaN must go through same(), because NaN never compares equal under
// ==.
constexpr f64 kNaN = std::numeric_limits<f64>::quiet_NaN();
constexpr f64 kInf = std::numeric_limits<f64>::infinity();

// gtest makes a new fixture object for each TEST_F, so the member below brackets every single test
// rather than the whole suite.
class NumberTextTest : public ::testing::Test {
protected:
    CoreStarted core;
};

// char(s[i]) keeps only the low byte of each unit; that is enough here because every formatted
// text compared in these tests is ASCII.
std::string ascii(const String& s) {
    std::string out;
    for (i32 i = 0; i < s.length(); ++i) out += char(s[i]);
    return out;
}

// The defaults (radix 10, 15 digits, automatic mode) match what most rows use, so plain format(v)
// is the common automatic text.
std::string format(f64 value, u32 radix = 10, u32 digits = 15, u32 mode = kFormatAutomatic) {
    String out;
    formatNumber(out, value, radix, digits, mode);
    return ascii(out);
}

// Equal as numbers, with NaN equal to NaN and the sign of zero counted.
bool same(f64 a, f64 b) {
    // True only when both sides are NaN; a NaN against a number is a mismatch.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // a == b alone would accept 0.0 for -0.0; comparing signbit as well makes rows such as "-0"
    // demand a negative zero.
    return a == b && std::signbit(a) == std::signbit(b);
}

// %.17g prints enough significant digits to identify any double, so failure messages show the
// exact value tested rather than a rounded one.
std::string show(f64 v) {
    char buffer[40];
    // 40 bytes is ample: the longest %.17g text, such as "-1.7976931348623157e+308", is 24
    // characters.
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// mode is a plain u32, so tables can give raw numbers as well as the named constants, and
// out-of-range modes can be tried.
struct FormatCase {
    f64 value;
    u32 radix;
    u32 digits;
    u32 mode;
    const char* expected;
};

void checkFormats(const FormatCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const FormatCase& c = cases[i];
        // EXPECT rather than ASSERT, so every failing row in a table is reported, each tagged with
        // its exact value and arguments.
        EXPECT_EQ(format(c.value, c.radix, c.digits, c.mode), c.expected)
            << show(c.value) << " radix " << c.radix << " digits " << c.digits << " mode " << c.mode;
    }
}

// text is UTF-16 so rows can hold units beyond ASCII, such as U+00A0 and U+2028; rest is the
// unread tail the parse must report.
struct ParseCase {
    std::u16string text;
    u32 flags;
    f64 expected;
    std::u16string rest;
};

}  // namespace

// ---------------------------------------------------------------------------
// formatNumber

TEST_F(NumberTextTest, AutomaticFormShowsFifteenSignificantDigits) {
    // The rows show where the automatic form switches to exponential text: 1e-6 stays fixed as
    // "0.000001" but 1e-7 becomes "1e-7", and 1e21 becomes "1e+21" while 1e20 is written whole.
    // Exponents carry no leading zeros and always a sign.
    const FormatCase cases[] = {
        {0.1 + 0.2, 10, 15, 0, "0.3"},
        {123.456, 10, 15, 0, "123.456"},
        {0.1, 10, 15, 0, "0.1"},
        {-1.5, 10, 15, 0, "-1.5"},
        {1.0 / 3, 10, 15, 0, "0.33333333333333"},  // the formatter's precision stops at 14
        {2.0 / 3, 10, 15, 0, "0.66666666666667"},
        {123456.789, 10, 15, 0, "123456.789"},
        {1e-6, 10, 15, 0, "0.000001"},
        {1e-7, 10, 15, 0, "1e-7"},
        {1.5e-7, 10, 15, 0, "1.5e-7"},
        {5e-324, 10, 15, 0, "4.94065645841247e-324"},
        {1e21, 10, 15, 0, "1e+21"},
        {1.5e300, 10, 15, 0, "1.5e+300"},
        {-2.5e-300, 10, 15, 0, "-2.5e-300"},
        {123.456, 10, 1, 0, "123.5"},  // fewer digits asked: fewer shown
    };
    checkFormats(cases, std::size(cases));
}

// Trace of the 2^66 row: its 20 digits 73786976294838206464 keep the first 17, and the last three,
// 464, are written as 000. Negative zero prints without a sign.
TEST_F(NumberTextTest, AutomaticFormWritesIntegersWhole) {
    const FormatCase cases[] = {
        {0, 10, 15, 0, "0"},
        {-0.0, 10, 15, 0, "0"},
        {999999999, 10, 15, 0, "999999999"},
        {-999999999, 10, 15, 0, "-999999999"},
        {1000000000, 10, 15, 0, "1000000000"},
        {4294967295.0, 10, 15, 0, "4294967295"},
        {9007199254740992.0, 10, 15, 0, "9007199254740992"},
        {1e20, 10, 15, 0, "100000000000000000000"},
        // The fixed form shows at most 17 significant digits.
        {73786976294838206464.0, 10, 15, 0, "73786976294838206000"},  // 2^66
    };
    checkFormats(cases, std::size(cases));
}

// DBL_MAX needs 17 digits to be written, more than the 15 asked, and radix 16 still yields decimal
// text for it, so a radix other than 10 does not reach it.
TEST_F(NumberTextTest, SpecialValuesHaveTheirNamesInEveryForm) {
    const FormatCase cases[] = {
        {kNaN, 10, 15, 0, "NaN"},
        {kInf, 10, 15, 0, "Infinity"},
        {-kInf, 10, 15, 0, "-Infinity"},
        {kNaN, 16, 15, 0, "NaN"},
        {kInf, 2, 15, 0, "Infinity"},
        {-kInf, 10, 2, 1, "-Infinity"},
        {kNaN, 10, 2, 2, "NaN"},
        {DBL_MAX, 10, 15, 0, "1.7976931348623157e+308"},
        {-DBL_MAX, 10, 15, 0, "-1.7976931348623157e+308"},
        {DBL_MAX, 16, 15, 0, "1.7976931348623157e+308"},
    };
    checkFormats(cases, std::size(cases));
}

// Only the integer part is written, cut toward zero: -255.75 gives "-ff" and -0.5 gives "0"
// without a sign. A radix of 1 or 37 gives "NaN", and a large value such as 1e21 is written in
// full rather than with an exponent.
TEST_F(NumberTextTest, RadixFormsWriteTheIntegerPart) {
    const FormatCase cases[] = {
        {255, 16, 15, 0, "ff"},
        {-255.75, 16, 15, 0, "-ff"},
        {255, 1, 15, 0, "NaN"},
        {255, 37, 15, 0, "NaN"},
        {0, 2, 15, 0, "0"},
        {-0.0, 2, 15, 0, "0"},
        {0.5, 16, 15, 0, "0"},
        {-0.5, 2, 15, 0, "0"},
        {35, 36, 15, 0, "z"},
        {-36, 36, 15, 0, "-10"},
        {10, 2, 15, 0, "1010"},
        {1e21, 16, 15, 0, "3635c9adc5dea00000"},
        {9007199254740991, 36, 15, 0, "2gosa7pa2gv"},  // 2^53 - 1: the last integer steps
        {9007199254740992, 36, 15, 0, "2gosa7pa2gw"},  // 2^53: the floating steps
        {-4294967295.5, 16, 15, 0, "-ffffffff"},
        {255, 16, 3, 1, "ff"},  // mode and digits play no part
    };
    checkFormats(cases, std::size(cases));
}

TEST_F(NumberTextTest, RadixTwoHoldsTheLongestIntegerPart) {
    // 2^1023 takes 1024 binary digits, the longest integer part a finite double has, so the output
    // must have room for that many.
    EXPECT_EQ(format(std::ldexp(1.0, 1023), 2), "1" + std::string(1023, '0'));
    EXPECT_EQ(format(-std::ldexp(1.0, 1023), 2), "-1" + std::string(1023, '0'));
    EXPECT_EQ(format(std::ldexp(1.0, 53), 2), "1" + std::string(53, '0'));
    // 2^53 - 1 is 53 ones, the largest integer below which every integer is exact.
    EXPECT_EQ(format(std::ldexp(1.0, 53) - 1, 2), std::string(53, '1'));
    // The double just below DBL_MAX has a 53-bit mantissa of 52 ones and a final 0, followed by
    // 971 zero bits, so its text is 1024 digits starting with 52 ones and a 0.
    const std::string max = format(std::nextafter(DBL_MAX, 0.0), 2);
    EXPECT_EQ(max.size(), 1024u);
    EXPECT_EQ(max.substr(0, 53), std::string(52, '1') + "0");
}

// In the fixed form, digits counts the decimals, padded with zeros; at 0 no point is written.
// -0.0001 keeps its minus at two decimals, unlike an exact -0.0, and 1e21 is written whole here
// though the automatic form uses an exponent.
TEST_F(NumberTextTest, FixedFormHasExactlyTheDigitsAsked) {
    const FormatCase cases[] = {
        {1.5, 10, 3, 1, "1.500"},
        {1.5, 10, 0, 1, "2"},
        {123.456, 10, 0, 1, "123"},
        {0, 10, 2, 1, "0.00"},
        {-1.5, 10, 1, 1, "-1.5"},
        {-0.0001, 10, 2, 1, "-0.00"},
        {0.000001, 10, 3, 1, "0.000"},
        {1.005, 10, 2, 1, "1.00"},  // the double lies below 1.005
        {1e20, 10, 2, 1, "100000000000000000000.00"},
        {1e21, 10, 2, 1, "1000000000000000000000.00"},
    };
    checkFormats(cases, std::size(cases));
    // 100 decimals: "1.5" plus 99 zeros, so the whole request is honoured by padding.
    EXPECT_EQ(format(1.5, 10, 100, 1), "1.5" + std::string(99, '0'));
    // 1/3 shows fourteen 3s and then zeros, the same 14-digit precision the automatic form has,
    // padded out to the 20 decimals asked.
    EXPECT_EQ(format(1.0 / 3, 10, 20, 1), "0.33333333333333000000");
}

// In the exponential form, digits counts the places after the point, and zero prints as "0.00e+0".
// 123456 at 0 digits reads 1.23456 before rounding, so it goes down to "1e+5".
TEST_F(NumberTextTest, ExponentialFormHasExactlyTheDigitsAsked) {
    const FormatCase cases[] = {
        {1.5, 10, 2, 2, "1.50e+0"},
        {1500, 10, 1, 2, "1.5e+3"},
        {1500, 10, 0, 2, "2e+3"},
        {0, 10, 2, 2, "0.00e+0"},
        {1e-7, 10, 0, 2, "1e-7"},
        {123456, 10, 0, 2, "1e+5"},
        {1.23e-300, 10, 3, 2, "1.230e-300"},
        {-1.23e300, 10, 3, 2, "-1.230e+300"},
        {1.0 / 3, 10, 20, 2, "3.33333333333333000000e-1"},
    };
    checkFormats(cases, std::size(cases));
}

// Mended: the C formatter broke an exact tie to even ("2" for 2.5 at no
// decimals); the fixed and exponential forms take the larger magnitude.
TEST_F(NumberTextTest, FixedAndExponentialFormsRoundAnExactTieAwayFromZero) {
    // 2^-15 is exact in binary and has a decimal expansion ending in 5, which gives an exact tie
    // to round at chosen places.
    const f64 twoToMinus15 = std::ldexp(1.0, -15);  // 0.000030517578125
    // 2.5, 0.125 and 99.625 are exact sums of powers of two, so their ties are real ties; 1.35 and
    // 1.45 are not exact, and the nearest double alone decides their rounding. The tie rows after
    // 2^-15: at 9 exponential digits, 3.051757812 followed by 5 rounds up to 3.051757813.
    // 4503599627370494.5 is 2^52 - 1.5, still exact because the spacing below 2^52 is 0.5.
    const FormatCase cases[] = {
        {2.5, 10, 0, kFormatFixed, "3"},
        {-2.5, 10, 0, kFormatFixed, "-3"},
        {0.5, 10, 0, kFormatFixed, "1"},
        {-0.5, 10, 0, kFormatFixed, "-1"},
        {0.125, 10, 2, kFormatFixed, "0.13"},
        {0.375, 10, 2, kFormatFixed, "0.38"},  // a tie that rounded up already
        {9.5, 10, 0, kFormatFixed, "10"},
        {99.625, 10, 2, kFormatFixed, "99.63"},
        {2.5, 10, 1, kFormatFixed, "2.5"},
        {1.005, 10, 2, kFormatFixed, "1.00"},  // below the tie: no tie at all
        {4503599627370494.5, 10, 0, kFormatFixed, "4503599627370495"},
        {123456789012344.5, 10, 3, kFormatFixed, "123456789012345.000"},  // budget spent
        // Only 14 decimals are printed; the tie lies at the last of them.
        {twoToMinus15, 10, 14, kFormatFixed, "0.00003051757813"},
        {twoToMinus15, 10, 20, kFormatFixed, "0.00003051757813000000"},
        {1.25, 10, 1, kFormatExponential, "1.3e+0"},
        {-1.25, 10, 1, kFormatExponential, "-1.3e+0"},
        {0.125, 10, 1, kFormatExponential, "1.3e-1"},
        {25, 10, 0, kFormatExponential, "3e+1"},
        {125, 10, 1, kFormatExponential, "1.3e+2"},
        {9.5, 10, 0, kFormatExponential, "1e+1"},
        {-9.5, 10, 0, kFormatExponential, "-1e+1"},
        {1.35, 10, 1, kFormatExponential, "1.4e+0"},  // above the tie
        {1.45, 10, 1, kFormatExponential, "1.4e+0"},  // below the tie
        {twoToMinus15, 10, 13, kFormatExponential, "3.0517578125000e-5"},
        {twoToMinus15, 10, 10, kFormatExponential, "3.0517578125e-5"},
        {twoToMinus15, 10, 9, kFormatExponential, "3.051757813e-5"},
        {5e-324, 10, 0, kFormatExponential, "5e-324"},
    };
    checkFormats(cases, std::size(cases));
    // The automatic form keeps the C formatter's rounding.
    EXPECT_EQ(format(0.125, 10, 2, kFormatAutomatic), "0.12");
}

// Mended: negative zero printed "-0.00" in the fixed and "-0.00e+0" in the
// exponential form, while its automatic text is "0".
TEST_F(NumberTextTest, NegativeZeroPrintsAsZeroInEveryForm) {
    // Only an exact zero loses its sign; -0.0001, which rounds to zero, still prints "-0.00" in
    // the fixed-form test.
    EXPECT_EQ(format(-0.0, 10, 2, kFormatFixed), "0.00");
    EXPECT_EQ(format(-0.0, 10, 2, kFormatExponential), "0.00e+0");
    EXPECT_EQ(format(-0.0, 10, 0, kFormatFixed), "0");
}

// Mended: once the whole digits spend the budget of 15, the precision is 0
// (rounded), not the formatter's default of six digits (cut off).
TEST_F(NumberTextTest, SpentDigitBudgetRoundsToAnInteger) {
    // 1234567890123456.75 has 16 whole digits, more than the 15 of the budget, so no decimals are
    // left and the .75 rounds the integer up to ...457; the spacing at this size is 0.25, so .75
    // is held exactly.
    EXPECT_EQ(format(1234567890123456.75), "1234567890123457");
    EXPECT_EQ(format(-1234567890123456.75), "-1234567890123457");
    // At two fixed decimals the fraction is still rounded into the whole part first and only zeros
    // fill the decimals.
    EXPECT_EQ(format(1234567890123456.75, 10, 2, kFormatFixed), "1234567890123457.00");
}

TEST_F(NumberTextTest, OutOfRangeModesAndDigitsStaySafe) {
    // Digit counts above 100 behave as 100, here for both 1000 and 0xFFFFFFFF.
    EXPECT_EQ(format(1.5, 10, 1000, kFormatFixed), format(1.5, 10, 100, kFormatFixed));
    EXPECT_EQ(format(1.5, 10, 0xFFFFFFFF, kFormatExponential), format(1.5, 10, 100, kFormatExponential));
    // Mode 7 gives the same text as the exponential row for 1500 at one digit.
    EXPECT_EQ(format(1500, 10, 1, 7), "1.5e+3");
    EXPECT_EQ(format(1500, 0, 15, 0), "1500");  // radix 0 means 10
}

// formatNumber replaces the text of out rather than appending to it, whatever was there.
TEST_F(NumberTextTest, FormattingReplacesTheOldText) {
    String out("something long that was here before");
    formatNumber(out, 42, 10, 15, kFormatAutomatic);
    EXPECT_EQ(ascii(out), "42");
    // A copy taken before the second call keeps "42", so reformatting out never shows through an
    // earlier copy.
    String shared = out;
    formatNumber(out, 7, 16, 15, kFormatAutomatic);
    EXPECT_EQ(ascii(out), "7");
    EXPECT_EQ(ascii(shared), "42");
}

// The host locale is switched to one whose decimal separator is a comma, to show that formatting
// and parsing still use a point.
TEST_F(NumberTextTest, NumbersUseTheCDecimalPointWhateverTheLocale) {
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"};
    // setlocale's returned text can be overwritten by later calls, so it is copied into a
    // std::string before the locale changes.
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char* used = nullptr;
    for (const char* name : names)
        if (std::setlocale(LC_NUMERIC, name)) {
            used = name;
            break;
        }
    // A skip leaves the locale as it was, because every setlocale attempt that failed changed
    // nothing.
    if (!used) GTEST_SKIP() << "no locale with a decimal comma installed";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Checks that the locale really took effect, so the checks below are not passing trivially.
    EXPECT_STREQ(probe, "1,5");  // the host's own formatter does use the comma
    EXPECT_EQ(format(1.5), "1.5");
    EXPECT_EQ(format(1.5, 10, 2, kFormatFixed), "1.50");
    EXPECT_EQ(format(1.5, 10, 2, kFormatExponential), "1.50e+0");
    EXPECT_EQ(parseNumber(String("1.5"), kParseWholeText), 1.5);
    // The comma is no decimal point to parseNumber: whole-text parsing of "1,5" is NaN.
    EXPECT_TRUE(std::isnan(parseNumber(String("1,5"), kParseWholeText)));
    EXPECT_EQ(parseNumber(String("2.2250738585072014e-308"), kParseWholeText), DBL_MIN);
    // Restored at the end, so later tests run in the original numeric locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// ---------------------------------------------------------------------------
// parseNumber

TEST_F(NumberTextTest, ParseNumberReadsDecimalText) {
    // Per the rows, empty or blank text reads 0, a lone sign or an exponent marker without digits
    // reads NaN, and under flags 2 the readable prefix is kept: "1ex" reads 1 with "ex" left
    // unread. Leading U+00A0 is skipped; out-of-range exponents give infinity or zero.
    const ParseCase cases[] = {
        {u"  12 ", 0x101, 12, u" "},
        {u"12 abc", 0x101, 12, u" abc"},
        {u"12abc", 0x101, kNaN, u"abc"},
        {u"", 0x101, 0, u""},
        {u"   ", 0x101, 0, u""},
        {u"-", 0x101, kNaN, u""},
        {u"- 5", 0x101, kNaN, u" 5"},
        {u"1e", 0x101, kNaN, u"e"},
        {u"1e-", 0x101, kNaN, u"e-"},
        {u"1ex", 2, 1, u"ex"},
        {u"5em", 2, 5, u"em"},
        {u"2.5E+", 2, 2.5, u"E+"},
        {u"1e999", 0x101, kInf, u""},
        {u"-1e999", 0x101, -kInf, u""},
        {u"1e-999", 0x101, 0, u""},
        {u"+5", 0x101, 5, u""},
        {u"-0", 0x101, -0.0, u""},
        {u"-0.0e5", 0x101, -0.0, u""},
        {u".5", 0x101, 0.5, u""},
        {u"5.", 0x101, 5, u""},
        {u".", 0x101, kNaN, u""},
        {u"1.2.3", 2, 1.2, u".3"},
        {u"1.5e3", 0x101, 1500, u""},
        {u"1E-2", 0x101, 0.01, u""},
        {u"1e+2", 0x101, 100, u""},
        {u"0.1", 0x101, 0.1, u""},
        {u"0.30000000000000004", 0x101, 0.1 + 0.2, u""},
        {u"010", 0x101, 10, u""},
        {u"000", 0, 0, u""},
        {u"12\t", 1, 12, u"\t"},
        {u"\u00a012", 0, 12, u""},
        {u"12\u2028", 1, kNaN, u"\u2028"},  // a line separator is no white space
        {u"12 ", 0, kNaN, u" "},
        {u" 12", 0, 12, u""},
        {u"12abc", 2, 12, u"abc"},
        {u"abc", 2, kNaN, u"abc"},
    };
    for (const ParseCase& c : cases) {
        // rest starts as "unchanged", so a parse that never writes its out parameter fails the
        // comparison even when the expected tail is empty.
        String rest("unchanged");
        f64 value = parseNumber(make(c.text), c.flags, &rest);
        // EXPECT_PRED2 with same() makes NaN rows and the -0 rows compare as intended.
        EXPECT_PRED2(same, value, c.expected) << std::string(c.text.begin(), c.text.end());
        EXPECT_TRUE(rest == make(c.rest)) << std::string(c.text.begin(), c.text.end());
    }
}

// "0x" with no hex digit reads NaN. The names are case-sensitive: "infinity" and "Inf" are NaN and
// leave the whole text unread.
TEST_F(NumberTextTest, ParseNumberReadsHexInfinityAndNaN) {
    const ParseCase cases[] = {
        {u"0x1F", 0x101, 31, u""},
        {u"0X1f", 0x101, 31, u""},
        {u"-0x10", 0x101, -16, u""},
        {u" +0x10 ", 0x101, 16, u" "},
        {u"0xG", 0x101, kNaN, u"G"},
        {u"0x", 0x101, kNaN, u""},
        {u"0x1F", 0x202, 0, u"x1F"},  // "0x" is no prefix: the 0 alone is read
        {u"0x1F", 0x200, kNaN, u"x1F"},
        {u"Infinity", 0x101, kInf, u""},
        {u"-Infinity", 0x101, -kInf, u""},
        {u"+Infinity ", 1, kInf, u" "},
        {u"Infinityx", 1, kNaN, u"x"},
        {u"Infinityx", 2, kInf, u"x"},
        {u"infinity", 0x101, kNaN, u"infinity"},
        {u"Inf", 0x101, kNaN, u"Inf"},
        {u"NaN", 0x101, kNaN, u""},
        {u"-NaN", 0x101, kNaN, u""},
    };
    for (const ParseCase& c : cases) {
        String rest("unchanged");
        f64 value = parseNumber(make(c.text), c.flags, &rest);
        EXPECT_PRED2(same, value, c.expected) << std::string(c.text.begin(), c.text.end());
        EXPECT_TRUE(rest == make(c.rest)) << std::string(c.text.begin(), c.text.end());
    }
    // A minus before NaN is consumed but not carried onto the result.
    EXPECT_FALSE(std::signbit(parseNumber(String("-NaN"), 0)));
}

// Mended: exponents below -308 divided by an infinite power of ten and read 0.
TEST_F(NumberTextTest, ParseNumberReadsNumbersBelowTheNormalRange) {
    // 3e-324 lies above half of denorm_min (about 2.47e-324), so it rounds up to the smallest
    // subnormal. The long-mantissa row shows the point shift adding into the exponent: 1e-30 times
    // 1e-290 is 1e-320.
    const struct {
        const char* text;
        f64 expected;
    } cases[] = {
        {"5e-324", 5e-324},
        {"4.9406564584124654e-324", std::numeric_limits<f64>::denorm_min()},
        {"3e-324", 5e-324},
        {"2e-324", 0},  // below half the smallest subnormal
        {"1e-309", 1e-309},
        {"-1e-309", -1e-309},
        {"2.2250738585072014e-308", DBL_MIN},
        {"2.225073858507201e-308", std::nextafter(DBL_MIN, 0.0)},
        {"0.000000000000000000000000000001e-290", 1e-320},
        {"1e-400", 0},
    };
    for (const auto& c : cases)
        EXPECT_PRED2(same, parseNumber(String(c.text), kParseWholeText), c.expected) << c.text;
    EXPECT_EQ(parseNumber(String("1e-330"), 0), 0);
}

// Halfway between DBL_MAX and 2^1024 lies between the two 17-digit texts ...158e308 and
// ...159e308: the first still rounds down to DBL_MAX and the second overflows to infinity.
TEST_F(NumberTextTest, ParseNumberReadsTheTopOfTheRange) {
    EXPECT_EQ(parseNumber(String("1.7976931348623157e308"), 0), DBL_MAX);
    EXPECT_EQ(parseNumber(String("1.7976931348623157e+308"), 0), DBL_MAX);
    EXPECT_EQ(parseNumber(String("17976931348623158e292"), 0), DBL_MAX);
    EXPECT_EQ(parseNumber(String("-1.7976931348623157e308"), 0), -DBL_MAX);
    EXPECT_EQ(parseNumber(String("1.7976931348623159e308"), 0), kInf);
    EXPECT_EQ(parseNumber(String("1e308"), 0), 1e308);
}

// Every double written with 17 significant digits reads back as itself.
TEST_F(NumberTextTest, ParseNumberRoundTripsSeventeenDigitText) {
    // The three shift-and-xor steps are the xorshift64 generator, giving a fixed, repeatable run
    // of 64-bit patterns.
    u64 state = 0x9E3779B97F4A7C15ull;
    i32 checked = 0;
    for (i32 i = 0; i < 20000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        f64 value;
        // Reinterpreting the bits reaches every sign, exponent and subnormal, not only values a
        // uniform random double would give.
        std::memcpy(&value, &state, sizeof value);
        // Patterns with an all-ones exponent, about 1 in 2048 (roughly 10 of 20000), are
        // infinities or NaN and are skipped, hence the bound of 19000 below.
        if (!std::isfinite(value)) continue;
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
        f64 back = parseNumber(String(buffer), kParseWholeText);
        // ASSERT stops the loop at the first mismatch instead of flooding the log.
        ASSERT_PRED2(same, back, value) << buffer;
        ++checked;
    }
    EXPECT_GT(checked, 19000);
}

TEST_F(NumberTextTest, ParseNumberReadsLongDigitRunsToTheNearestDouble) {
    // The double literal on the right is rounded to the nearest double too, so the check asks for
    // the same rounding of all 19 digits.
    EXPECT_EQ(parseNumber(String("1234567890123456789"), 0), 1234567890123456789.0);
    EXPECT_EQ(parseNumber(String("9999999999999999999"), 0), 1e19);
    EXPECT_EQ(parseNumber(String("123456789012345678901234567890"), 0), 1.2345678901234568e29);
    EXPECT_EQ(parseNumber(String("0.1234567890123456789"), 0), 0.1234567890123456789);
    EXPECT_EQ(parseNumber(String("9007199254740993"), 0), 9007199254740992.0);  // tie to even
}

// The exact decimal text of odd x 2^-shift: odd x 5^shift with the point
// shift places from the right.
std::string exactBinaryFraction(u64 odd, i32 shift) {
    // Digits are kept least significant first, so each pass of multiplying by 5 runs from the low
    // end with its carry. Example: odd 3, shift 2 gives 15, then 75, padded to "570", reversed
    // "075", and the point makes "0.75", which is 3/4.
    std::string digits;  // least significant first
    for (u64 v = odd; v; v /= 10) digits += char('0' + v % 10);
    for (i32 i = 0; i < shift; ++i) {
        i32 carry = 0;
        for (char& d : digits) {
            const i32 product = (d - '0') * 5 + carry;
            d = char('0' + product % 10);
            carry = product / 10;
        }
        for (; carry; carry /= 10) digits += char('0' + carry % 10);
    }
    // Pads with leading zeros so at least one digit stands before the point.
    if (digits.size() <= size_t(shift)) digits.resize(size_t(shift) + 1, '0');
    std::string text(digits.rbegin(), digits.rend());
    text.insert(text.size() - size_t(shift), ".");
    return text;
}

// Mended: digits past the 18th were rounded into the 18th first, so a tie
// there was broken again at the double (200000000000000016.1 read as 2e17).
// Every digit counts: a point halfway between two doubles, written out in
// full, goes to the even one, and anything after it, however far out,
// decides.
TEST_F(NumberTextTest, ParseNumberRoundsOnceOverAllDigits) {
    // Each row gives an exact halfway point between two adjacent doubles, those doubles, and the
    // even one. 200000000000000016 sits midway in a spacing of 32 between 2e17 and 2e17 + 32; 1 +
    // 2^-53 sits midway between 1 and the next double.
    const f64 one = 1;
    const struct {
        std::string halfway;
        f64 below, above, even;
    } cases[] = {
        {"200000000000000016", 2e17, 200000000000000032.0, 2e17},
        {exactBinaryFraction((u64(1) << 53) + 1, 53), one, std::nextafter(one, 2.0), one},
        // Half the smallest subnormal: 752 significant digits.
        {exactBinaryFraction(1, 1075), 0, std::numeric_limits<f64>::denorm_min(), 0},
        // Just below the smallest normal double: 768 significant digits, the most a
        // halfway point has.
        {exactBinaryFraction((u64(1) << 53) - 1, 1075), std::nextafter(DBL_MIN, 0.0), DBL_MIN, DBL_MIN},
    };
    // 1000 zeros and a final 1 put the text just above the tie; dropping the last digit by one and
    // adding 1000 nines puts it just below. Each halfway text ends in 6 or 5, so the last digit
    // can be lowered without a borrow.
    const std::string far(1000, '0');
    for (const auto& c : cases) {
        const std::string& h = c.halfway;
        // The integer halfway text gets a decimal point first, so the appended digits form a
        // fraction instead of multiplying the integer.
        const std::string point = h.find('.') == std::string::npos ? "." : "";
        const std::string above = h + point + far + "1";
        const std::string below = h.substr(0, h.size() - 1) + char(h.back() - 1) + point + std::string(1000, '9');
        EXPECT_PRED2(same, parseNumber(String(h.c_str()), 0), c.even) << h;
        EXPECT_PRED2(same, parseNumber(String(above.c_str()), 0), c.above) << h;
        EXPECT_PRED2(same, parseNumber(String(below.c_str()), 0), c.below) << h;
    }
    // The same value is written with the point moved by an exponent ("...161e-1", "...161e22").
    // The last row is 1 + 2^-53 with its final 5 raised to 6, just above the tie, so it rounds up.
    const struct {
        const char* text;
        f64 expected;
    } texts[] = {
        {"200000000000000016.1", 200000000000000032.0},
        {"200000000000000016.0000000000000000000000001", 200000000000000032.0},
        {"2000000000000000161e-1", 200000000000000032.0},
        {"0.00002000000000000000161e22", 200000000000000032.0},
        {"200000000000000015.9", 2e17},
        {"-200000000000000016.1", -200000000000000032.0},
        {"1.00000000000000011102230246251565404236316680908203126", std::nextafter(one, 2.0)},
    };
    for (const auto& t : texts) EXPECT_PRED2(same, parseNumber(String(t.text), 0), t.expected) << t.text;
}

// A million digits read in one pass, whatever exponent comes after them.
TEST_F(NumberTextTest, ParseNumberScalesLongDigitRunsByTheirExponent) {
    // Each text shifts a million-digit run by its exponent: 1,000,000 ones times e-999991 leaves 9
    // whole digits, matching nine; a point, a million zeros and "25" give 2.5e-1000001, and
    // e1000001 brings that back to 2.5.
    const std::u16string ones(1000000, u'1');
    const f64 nine = parseNumber(String("111111111.11111111111111111111111111111111"), 0);
    EXPECT_EQ(parseNumber(make(ones + u"e-999991"), 0), nine);
    EXPECT_EQ(parseNumber(make(u"0." + ones + u"e9"), 0), nine);
    EXPECT_EQ(parseNumber(make(ones + u"e-1000308"), 0), parseNumber(String("1.111111111111111111111e-309"), 0));
    EXPECT_EQ(parseNumber(make(u"0." + std::u16string(1000000, u'0') + u"25e1000001"), 0), 2.5);
}

// Mended: a few mantissas of 18 digits were forced to fixed results by the
// count of digits read; the same number now reads the same however written.
TEST_F(NumberTextTest, ParseNumberGivesTheNearestDoubleWhateverTheDigitCount) {
    // The spacing of doubles near 1.23e17 is 16, so all four texts lie nearest 123456789012345680,
    // and 123456789012345670 nearest 123456789012345664; trailing fractional zeros never change
    // the result.
    const char* texts[] = {"123456789012345678.9", "123456789012345678.90",
                           "123456789012345678.9012", "123456789012345679"};
    for (const char* t : texts) EXPECT_EQ(parseNumber(String(t), 0), 1.2345678901234568e17) << t;
    EXPECT_EQ(parseNumber(String("123456789012345670.0000"), 0), 123456789012345664.0);
    EXPECT_EQ(parseNumber(String("123456789012345670.00"), 0), 123456789012345664.0);
}

// Mended: an exponent capped at 511 gave wrong numbers when many digits
// shifted the point the other way.
TEST_F(NumberTextTest, ParseNumberAddsLongDigitRunsToLargeExponents) {
    // "0." with 600 zeros and a 1 is 1e-601, and e700 lifts it to 1e99; a 1 with 600 zeros is
    // 1e600, and e-600 brings it to 1. Exponents far past any range give infinity or zero.
    std::string small = "0." + std::string(600, '0') + "1e700";
    EXPECT_DOUBLE_EQ(parseNumber(String(small.c_str()), 0), 1e99);
    std::string large = "1" + std::string(600, '0') + "e-600";
    EXPECT_EQ(parseNumber(String(large.c_str()), 0), 1);
    EXPECT_EQ(parseNumber(String("1e99999999999999999999999"), 0), kInf);
    EXPECT_EQ(parseNumber(String("1e-99999999999999999999999"), 0), 0);
}

// Leading zeros and trailing fractional zeros do not count toward the size of the value, while a
// million significant digits overflow to infinity or underflow to +0.
TEST_F(NumberTextTest, ParseNumberCopesWithHugeDigitRuns) {
    std::u16string ones(1000000, u'1');
    EXPECT_EQ(parseNumber(make(ones), 0), kInf);
    std::u16string tiny = u"0." + std::u16string(1000000, u'0') + u"1";
    EXPECT_PRED2(same, parseNumber(make(tiny), 0), 0.0);
    std::u16string exact = std::u16string(1000000, u'0') + u"42";
    EXPECT_EQ(parseNumber(make(exact), 0), 42);
    std::u16string fraction = u"3." + std::u16string(1000000, u'0');
    EXPECT_EQ(parseNumber(make(fraction), 0), 3);
}

// The zero unit ends the number: under kParseToWhiteSpace it is no white space, so the result is
// NaN, and kParsePrefix reads 12 and leaves three units (the zero, the space and the 3).
TEST_F(NumberTextTest, ParseNumberStopsAtAnEmbeddedZero) {
    const unit units[] = {u'1', u'2', 0, u' ', u'3'};
    String s(units, 5);
    EXPECT_TRUE(std::isnan(parseNumber(s, kParseToWhiteSpace)));
    String rest;
    EXPECT_EQ(parseNumber(s, kParsePrefix, &rest), 12);
    EXPECT_EQ(rest.length(), 3);
}

// The automatic text need not give back the same double (0.1 + 0.2 prints "0.3", which reads as
// 0.3), but formatting what it reads gives the same text again.
TEST_F(NumberTextTest, AutomaticTextReadsBackAsTheSameTextForm) {
    const f64 values[] = {0.1 + 0.2, 123.456, 1e21, 1e-7, 5e-324, 1.5e300, 0.000001, 42, -3.25};
    for (f64 v : values) {
        std::string first = format(v);
        f64 back = parseNumber(String(first.c_str()), 0);
        EXPECT_EQ(format(back), first) << first;
    }
}

// ---------------------------------------------------------------------------
// parseInteger and parseDigits

TEST_F(NumberTextTest, ParseIntegerReadsEveryRadix) {
    // The rows show radix 0 detecting "0x" as hex and a leading 0 as octal, so "010" reads 8, yet
    // "09" reads 9. A radix outside 2 to 36 other than 0 reads NaN and leaves the text unread,
    // except that empty text reads 0 at any radix.
    const struct {
        std::u16string text;
        u32 radix;
        u32 flags;
        f64 expected;
        std::u16string rest;
    } cases[] = {
        {u"ff", 16, 0, 255, u""},
        {u"FF", 16, 0, 255, u""},
        {u"0x10", 0, 0, 16, u""},
        {u"0x10", 16, 0, 16, u""},
        {u"0x10", 10, 0, kNaN, u"x10"},
        {u"0x10", 10, 2, 0, u"x10"},
        {u"0x10", 0, 0x202, 0, u"x10"},
        {u"010", 0, 0, 8, u""},
        {u"010", 0, 0x100, 10, u""},
        {u"010", 8, 0, 8, u""},
        {u"09", 0, 0, 9, u""},
        {u"019", 0, 2, 1, u"9"},
        {u"0", 0, 0, 0, u""},
        {u"0x", 0, 0, kNaN, u""},
        {u"12", 37, 0, kNaN, u"12"},
        {u"12", 1, 0, kNaN, u"12"},
        {u"  12", 99, 0, kNaN, u"  12"},
        {u":", 0, 2, kNaN, u":"},
        {u":", 36, 2, kNaN, u":"},
        {u"z", 36, 0, 35, u""},
        {u"Z", 36, 0, 35, u""},
        {u"1010", 2, 0, 10, u""},
        {u"102", 2, 2, 2, u"2"},
        {u"  -12 ", 10, 1, -12, u" "},
        {u"-0", 10, 0, -0.0, u""},
        {u"+7", 0, 0, 7, u""},
        {u"-", 10, 0, kNaN, u""},
        {u"- 1", 10, 0, kNaN, u" 1"},
        {u"", 10, 0, 0, u""},
        {u"  ", 10, 0, 0, u""},
        {u"", 99, 0, 0, u""},
        {u"12.5", 10, 2, 12, u".5"},
        {u"12.5", 10, 1, kNaN, u".5"},
    };
    for (const auto& c : cases) {
        String rest("unchanged");
        f64 value = parseInteger(make(c.text), c.radix, c.flags, &rest);
        EXPECT_PRED2(same, value, c.expected) << std::string(c.text.begin(), c.text.end()) << " radix "
                                              << c.radix;
        EXPECT_TRUE(rest == make(c.rest)) << std::string(c.text.begin(), c.text.end());
    }
}

TEST_F(NumberTextTest, ParseIntegerBeyondSixtyFourBits) {
    EXPECT_EQ(parseInteger(String("9223372036854775807"), 10, 0), 9223372036854775807.0);
    // 9223372036854775808 is 2^63 and exact; past 64 bits the value keeps going instead of
    // wrapping.
    EXPECT_EQ(parseInteger(String("9223372036854775808"), 10, 0), 9223372036854775808.0);
    EXPECT_DOUBLE_EQ(parseInteger(String("123456789012345678901234567890"), 10, 0), 1.2345678901234568e29);
    // Twenty f digits are 2^80 - 1, which has no exact double and rounds to 2^80.
    EXPECT_EQ(parseInteger(String("ffffffffffffffffffff"), 16, 0), std::ldexp(1.0, 80));
    std::string e308 = "1" + std::string(308, '0');
    EXPECT_DOUBLE_EQ(parseInteger(String(e308.c_str()), 10, 0), 1e308);
    std::string e400 = "1" + std::string(400, '0');
    EXPECT_EQ(parseInteger(String(e400.c_str()), 10, 0), kInf);
    std::u16string ones(1000000, u'1');
    EXPECT_EQ(parseInteger(make(ones), 0, 0), kInf);
    EXPECT_EQ(parseInteger(make(ones), 2, 0), kInf);
}

TEST_F(NumberTextTest, ParseIntegerRoundsToNearestAboveTwoToThe53) {
    // 2^53 + 1 is a tie and goes to even; 2^53 + 3 goes up to 2^53 + 4.
    EXPECT_EQ(parseInteger(String("20000000000001"), 16, 0), 9007199254740992.0);
    EXPECT_EQ(parseInteger(String("20000000000003"), 16, 0), 9007199254740996.0);
    EXPECT_EQ(parseInteger(String("9007199254740993"), 10, 0), 9007199254740992.0);
    // Twenty-one octal 7s are 2^63 - 1; the literal 9223372036854775807.0 is itself the double
    // 2^63, the nearest to that value.
    EXPECT_EQ(parseInteger(String("777777777777777777777"), 8, 0), 9223372036854775807.0);
}

// Mended: past 63 bits the value was rounded there and the later digits
// dropped, so a tie at the double was broken without them.
TEST_F(NumberTextTest, ParseIntegerRoundsOnceOverAllDigits) {
    // At 2^64 the spacing is 4096, so adding 2048 makes an exact tie. In hex,
    // 2000000000000100000000000 is 2^97 + 2^44, half the spacing 2^45; with a 3 in place of the 1,
    // the value lies midway between 2^97 + 2^45 and 2^97 + 2^46 and goes to the even 2^97 + 2^46.
    // The radix-32 rows put 2^67 on 2^120, whose spacing is 2^68.
    const f64 twoTo64 = std::ldexp(1.0, 64);
    const struct {
        const char* text;
        u32 radix;
        f64 expected;
    } cases[] = {
        {"18446744073709553664", 10, twoTo64},  // 2^64 + 2^11: a tie, to even
        {"18446744073709553665", 10, twoTo64 + 4096},
        {"18446744073709553663", 10, twoTo64},
        {"200000000000000016", 10, 2e17},
        {"200000000000000017", 10, 200000000000000032.0},
        {"2000000000000100000000000", 16, std::ldexp(1.0, 97)},
        {"2000000000000100000000001", 16, std::ldexp(1.0, 97) + std::ldexp(1.0, 45)},
        {"2000000000000300000000000", 16, std::ldexp(1.0, 97) + std::ldexp(1.0, 46)},
        {"1000000000040000000000000", 32, std::ldexp(1.0, 120)},
        {"1000000000040000000000001", 32, std::ldexp(1.0, 120) + std::ldexp(1.0, 68)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseInteger(String(c.text), c.radix, 0), c.expected) << c.text << " radix " << c.radix;
    // 155 binary digits: the top bit is 2^154, the second 1 is 2^101, half the spacing 2^102, and
    // the final 1 at 2^0, a hundred places further on, tips it up.
    const std::string binary = "1" + std::string(52, '0') + "1" + std::string(100, '0') + "1";
    EXPECT_EQ(parseInteger(String(binary.c_str()), 2, 0), std::ldexp(1.0, 154) + std::ldexp(1.0, 102));
    // A million leading zeros cost nothing, while a 1 followed by them in hex is 16^1000000 and
    // overflows.
    std::u16string zeros(1000000, u'0');
    EXPECT_EQ(parseInteger(make(u"1" + zeros), 16, 0), kInf);
    EXPECT_EQ(parseInteger(make(zeros + u"1f"), 16, 0), 31);
    EXPECT_EQ(parseInteger(make(zeros + u"42"), 10, 0), 42);
}

// parseDigits returns the position after the last unit read and writes both the value and the
// radix it used. Radix 0 reports 16 for "0x", 8 for a leading 0 (even "0" alone), and 10 for
// "089", where all three digits are read. A bad radix such as 37 is reported back unchanged.
TEST_F(NumberTextTest, ParseDigitsDetectsAndReportsTheRadix) {
    const struct {
        const char16_t* text;
        u32 radix;
        u32 flags;
        f64 value;
        u32 radixUsed;
        i32 read;
    } cases[] = {
        {u"", 0, 0, kNaN, 10, 0},
        {u"0x1A", 0, 0, 26, 16, 4},
        {u"0x1A", 10, 0, 0, 10, 1},
        {u"0x1A", 0, 0x200, 0, 8, 1},
        {u"777", 0, 0, 777, 10, 3},
        {u"0777", 0, 0, 511, 8, 4},
        {u"0777", 0, 0x100, 777, 10, 4},
        {u"0", 0, 0, 0, 8, 1},
        {u"089", 0, 0, 89, 10, 3},
        {u"12", 37, 0, kNaN, 37, 0},
        {u"xyz", 0, 0, kNaN, 10, 0},
    };
    for (const auto& c : cases) {
        f64 value = 0;
        u32 radix = c.radix;
        const unit* end = parseDigits(c.text, &value, &radix, c.flags);
        EXPECT_PRED2(same, value, c.value) << "radix " << c.radix;
        EXPECT_EQ(radix, c.radixUsed);
        EXPECT_EQ(end - c.text, c.read);
    }
    f64 value = 0;
    u32 radix = 0;
    // A null text returns null and still sets the value to NaN.
    EXPECT_EQ(parseDigits(nullptr, &value, &radix, 0), nullptr);
    EXPECT_TRUE(std::isnan(value));
}
