// The scanner: one pass over the units of a text range, one token per call.
// Every lookahead stops at the range end, so a range that ends inside a
// token reads as a text that ends there.
#include "script/frontend/Scanner.h"

#include <cmath>

#include "core/CharClass.h"
#include "core/ErrorCodes.h"
#include "core/FileSpec.h"
#include "core/NumberText.h"
#include "core/platform/FileSystem.h"
#include "script/frontend/Preprocessor.h"

namespace LxScript {

using LxCore::f64;
using LxCore::i64;
using LxCore::String;
using LxCore::u32;
namespace Err = LxCore::Err;

namespace {

// Caps the length of an error span, which record passes on as a 16-bit value; 0xFFFF is the
// largest value that fits.
constexpr i32 kMaxErrorLength = 0xFFFF;

// ASCII classes: bit 1 starts a name, bit 2 continues one, bit 4 is a
// decimal digit, bit 8 a hexadecimal digit.
constexpr LxCore::u8 kStart = 1, kPart = 2, kDigit = 4, kHex = 8;

// Filled at compile time. Letters, '$' and '_' both start and continue a name, and digits only
// continue one. The hexadecimal bit is ORed onto letters that already have their name bits, so 'c'
// ends up as kStart|kPart|kHex and '7' as kPart|kDigit|kHex.
struct AsciiClasses {
    LxCore::u8 bits[128] = {};
    constexpr AsciiClasses() {
        for (int c = 'a'; c <= 'z'; c++)
            bits[c] = kStart | kPart;
        for (int c = 'A'; c <= 'Z'; c++)
            bits[c] = kStart | kPart;
        bits[int('$')] = bits[int('_')] = kStart | kPart;
        for (int c = '0'; c <= '9'; c++)
            bits[c] = kPart | kDigit | kHex;
        for (int c = 'a'; c <= 'f'; c++)
            bits[c] |= kHex;
        for (int c = 'A'; c <= 'F'; c++)
            bits[c] |= kHex;
    }
};
constexpr AsciiClasses kAscii;

// The range test comes first, so -1 (the end of input) and units of 128 or more never index the
// table.
bool hasClass(i32 c, LxCore::u8 bit) { return c >= 0 && c < 128 && (kAscii.bits[c] & bit); }
bool isDigit(i32 c) { return c >= '0' && c <= '9'; }
bool isHexDigit(i32 c) { return hasClass(c, kHex); }
// Valid only for a hexadecimal digit. ORing with 0x20 folds an upper-case letter to lower case:
// 'B' (66) becomes 'b' (98), giving 98 - 97 + 10 = 11.
i32 hexValue(i32 c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
// ASCII, including -1, goes through the table, so the end of input never starts a name; other
// units ask the core Unicode classifier.
bool isNameStart(i32 c) { return c < 128 ? hasClass(c, kStart) : LxCore::isIdentifierStart(unit(c)); }
bool isNamePart(i32 c) { return c < 128 ? hasClass(c, kPart) : LxCore::isIdentifierPart(unit(c)); }
// LF, CR and the two Unicode line and paragraph separators. CR LF is merged into one line end only
// by readChar and setPosition.
bool isRawLineEnd(unit c) { return c == 10 || c == 13 || c == 0x2028 || c == 0x2029; }
// Space and tab are answered first, and other printable ASCII is never blank. The rest goes to the
// Unicode white-space test, except -1, 0 and the '\n' that readChar returns for every line end, so
// line ends are never blanks.
bool isBlank(i32 c) {
    if (c == ' ' || c == '\t')
        return true;
    if (c > ' ' && c < 128)
        return false;
    return c > 0 && c != '\n' && LxCore::isWhiteSpaceChar(unit(c));
}

// A text of at most 15 decimal digits is exact as a double; -1 for others,
// which the number reader converts.
f64 smallInteger(const unit* digits, i32 n) {
    // 15 digits are at most 999,999,999,999,999, which is below 2^53, so the integer converts
    // without rounding.
    if (n > 15)
        return -1;
    LxCore::i64 value = 0;
    for (i32 i = 0; i < n; i++) {
        const unit c = digits[i];
        // A '.' or an exponent letter makes the text no integer: "12.5" gives -1 and goes to the
        // full number parser.
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return f64(value);
}

// Punctuation that stands for itself: 0x40000000 plus its code.
i32 punctuation(unit c) { return 0x40000000 | c; }

}  // namespace

// One text being read; included texts link the text that included them.
class ScannerSource : public LxCore::Root {
public:
    // The text being read, held here so the unit pointer the scanner reads through stays tied to
    // this source.
    String text;
    String identity;            // native full path, for recognising include loops
    // The text whose directive included this one; null only for the text handed to the
    // constructor.
    ScannerSource* including = nullptr;
    DataPoolId file = 0;
    // pos, line and lineStart are only copies, saved by enterPending when a nested text is entered
    // and restored by popSource when it ends.
    i32 pos = 0;
    i32 end = 0;
    i32 line = 0;
    i32 lineStart = 0;
    // How many includes deep this text is, checked against the preprocessor's include limit.
    i32 depth = 0;
    // Set once identity has been filled; include() computes identities lazily while walking the
    // chain.
    bool identityKnown = false;
};

// The state of one XML literal; literals nest through embedded expressions.
class XMLLiteralState : public LxCore::Root {
public:
    // The literal that was open when this one started; a literal inside an embedded expression
    // links here.
    XMLLiteralState* outer = nullptr;
    // The number of elements opened and not yet closed; the literal ends when it is back at 0
    // after a '>'.
    i32 depth = 0;
    unit quote = 0;             // the quote of an attribute value being read
    bool inTag = false;
    bool closing = false;       // "</"
    bool selfClosing = false;   // "/>"
    // Set after '=' inside a tag and cleared by a quote, a space or the end of the tag; it tells a
    // brace in an attribute value apart from one in the tag itself.
    bool afterEquals = false;
};

// ---------------------------------------------------------------------------
// Construction

jsScanner::jsScanner(const FrontEndOptions* options, DataPoolId fileId, const String& source, LxCore::Error& errors,
                     i32 start, i32 length)
    : errors(errors), source(new ScannerSource), file(fileId) {
    // A start outside the text is moved to its end, so the range is empty. A negative or too long
    // length means "to the end": with size 10 and start 4, a length of 20 gives stop 10.
    const i32 size = source.length();
    if (start < 0 || start > size)
        start = size;
    i32 stop = length < 0 || length > size - start ? size : start + length;
    this->source->text = source;
    this->source->file = fileId;
    this->source->end = stop;
    // The scanner reads through this pointer; popSource and enterPending reset it whenever the
    // current source changes.
    text = this->source->text.chars();
    pos = start;
    end = stop;
    lineStart = start;
    if (options) {
        includePath = options->getIncludePath();
        preprocessorOn = options->isPreprocessorOn();
    }
}

// Frees a pending include that was never entered, the whole chain of sources including the
// outermost one, and any XML literal states still open.
jsScanner::~jsScanner() {
    delete pending;
    while (source) {
        ScannerSource* including = source->including;
        delete source;
        source = including;
    }
    while (xml) {
        XMLLiteralState* outer = xml->outer;
        delete xml;
        xml = outer;
    }
}

// Walks to the outermost source, so the result is always the text given to the constructor, even
// while an include is being read.
const String& jsScanner::getText() const {
    const ScannerSource* s = source;
    while (s->including)
        s = s->including;
    return s->text;
}

// The text currently being read, which inside an include is the included file.
const String& jsScanner::getSource() const { return source->text; }

// ---------------------------------------------------------------------------
// The character reader

namespace {

// One character from `at` on: see jsScanner::get. Only a line end reads
// as '\n'.
inline i32 readChar(const unit* text, i32& at, i32 end) {
    // Control units, line ends and non-ASCII need care; printable ASCII is returned at once. CR LF
    // is consumed as one line end, NUL reads as a space, and format characters above 255 are
    // skipped without a trace. -1 means the range has ended.
    while (at < end) {
        const unit c = text[at++];
        if (c >= 32 && c < 127)
            return c;
        if (c == 13) {
            if (at < end && text[at] == 10)
                at++;
            return '\n';
        }
        if (isRawLineEnd(c))
            return '\n';
        if (c == 0)
            return ' ';
        if (c > 255 && LxCore::isFormatChar(c))
            continue;
        return c;
    }
    return -1;
}

}  // namespace

// The only reader that counts lines. peekAt and peek move a private cursor and never call newLine.
i32 jsScanner::get() {
    const i32 c = readChar(text, pos, end);
    if (c == '\n')
        newLine();
    return c;
}

// Advances only the caller's cursor, so several calls look ahead several characters while pos
// stays put.
i32 jsScanner::peekAt(i32& at) const { return readChar(text, at, end); }

i32 jsScanner::peek() const {
    i32 at = pos;
    return peekAt(at);
}

// With a pushed-back token, this looks at the raw unit at that token's start instead. Otherwise it
// returns the first character past blanks and line ends, or 0 at the end, without moving pos or
// counting lines.
unit jsScanner::peekChar() const {
    if (hasPushed)
        return pushed.offset < end ? text[pushed.offset] : 0;
    i32 at = pos;
    for (;;) {
        const i32 c = peekAt(at);
        if (c == kEndChar)
            return 0;
        if (c != '\n' && !isBlank(c))
            return unit(c);
    }
}

// Skips white space and line ends; false when every source has ended.
bool jsScanner::skipBlanks() {
    // Each pass first skips spaces and tabs in place, then lets get() handle anything that could
    // be a line end, a format character or the end of the text.
    for (;;) {
        while (pos < end && (text[pos] == ' ' || text[pos] == '\t'))
            pos++;
        // Printable ASCII needs no normalising, so pos already stands on the token's first unit.
        if (pos < end && text[pos] > ' ' && text[pos] < 127)
            return true;        // most tokens start so
        // Remembered so that a non-blank character read through get() can be unread, leaving the
        // token scanner to read it itself.
        const i32 at = pos;
        const i32 c = get();
        if (c == '\n') {
            atLineStart = true;
            continue;
        }
        if (c == kEndChar) {
            // When an included text runs out, scanning goes on in its includer; only the end of
            // the outermost text ends the scan.
            if (!popSource())
                return false;
            continue;
        }
        if (isBlank(c))
            continue;
        pos = at;       // no line end lies between
        return true;
    }
}

// Goes on in the text that included the current one.
bool jsScanner::popSource() {
    // The outermost text is never popped. The includer's position, line and file are restored from
    // what enterPending saved, so reading resumes just after the include directive.
    ScannerSource* ended = source;
    if (!ended->including)
        return false;
    source = ended->including;
    delete ended;
    text = source->text.chars();
    pos = source->pos;
    end = source->end;
    line = source->line;
    lineStart = source->lineStart;
    file = source->file;
    return true;
}

// An included text starts once its directive line has been read.
void jsScanner::enterPending() {
    // include() only prepares the new source during the directive. next() enters it before the
    // following token, so the rest of the directive line has already been read from the includer.
    ScannerSource* entered = pending;
    pending = nullptr;
    // The includer's reading state is saved into its own record, because the scanner's fields are
    // about to be overwritten for the new text.
    source->pos = pos;
    source->line = line;
    source->lineStart = lineStart;
    entered->including = source;
    source = entered;
    text = source->text.chars();
    pos = 0;
    end = source->end;
    line = 0;
    lineStart = 0;
    file = source->file;
    // The included text starts on a fresh line, so a '#' directive at its very start is accepted.
    atLineStart = true;
}

// Holds only one token; a second pushBack before the next call to next() replaces the first.
void jsScanner::pushBack(const ScanInfo& t) {
    pushed = t;
    hasPushed = true;
}

void jsScanner::setPosition(i32 offset) {
    if (offset < 0)
        offset = 0;
    if (offset > end)
        offset = end;
    // Moving back before the current line's start makes the line count stale, so it is counted
    // again from offset 0, with CR LF as one line end. Moving forward keeps the current line
    // values.
    if (offset < lineStart) {
        // Count the lines again from the start of the text.
        line = 0;
        lineStart = 0;
        for (i32 at = 0; at < offset;) {
            const unit c = text[at++];
            if (c == 13 && at < offset && text[at] == 10)
                at++;
            if (isRawLineEnd(c)) {
                line++;
                lineStart = at;
            }
        }
    }
    pos = offset;
    // A jump drops any pushed-back token and clears the end state.
    hasPushed = false;
    atEnd = false;
}

// Restores a token's own start. The line start is derived from it: a token at offset 50 in column
// 8 gives lineStart 42.
void jsScanner::rewind(const ScanInfo& t) {
    pos = t.offset < 0 ? 0 : t.offset > end ? end : t.offset;
    line = t.line;
    lineStart = t.offset - t.column;
    hasPushed = false;
    atEnd = false;
}

// ---------------------------------------------------------------------------
// Tokens

bool jsScanner::next(ScanInfo& t, bool operandExpected) {
    token = &t;
    if (hasPushed) {
        t = pushed;
        hasPushed = false;
        tokenLineEnds = lineEnds;
        return ok;
    }
    if (!ok) {
        t.code = 0;
        t.kind = ScanInfo::kNone;
        t.length = 0;
        return false;
    }
    if (pending)
        enterPending();
    // The value is set by the tokens that have one; others leave it be.
    const bool more = skipBlanks();
    t.offset = pos;
    t.file = file;
    t.line = line;
    t.column = pos - lineStart;
    tokenLineEnds = lineEnds;
    // Every source has ended, so the token is kEnd with length 0 at the final position.
    if (!more) {
        atEnd = true;
        t.code = TokenCode::kEnd;
        t.kind = ScanInfo::kOperator;
        t.length = 0;
        return ok;
    }
    const bool lineStartHere = atLineStart;
    atLineStart = false;
    // Printable ASCII is taken raw. Anything else goes through get(), so a format character before
    // the token is skipped and a non-ASCII first character is read normalised.
    const i32 first = text[pos] > ' ' && text[pos] < 127 ? text[pos++] : get();
    scanToken(t, first, operandExpected, lineStartHere);
    if (ok) {
        t.length = pos - t.offset;
    } else {
        t.code = 0;
        t.kind = ScanInfo::kNone;
        // A failed token keeps whatever span was read, so the caller can still see where scanning
        // stopped.
        t.length = pos > t.offset ? pos - t.offset : 0;
    }
    return ok;
}

// Only a raw '=' right after the operator makes it compound. The assigning code is found by
// offset: operators from kOpMultiply up to kOpShiftRightUnsigned map onto the run that starts at
// kOpMultiplyAssign, the rest onto the run that starts at kOpBitAndAssign. So '%=' becomes
// kOpModulo - kOpMultiply + kOpMultiplyAssign.
void jsScanner::operatorToken(ScanInfo& t, i32 code, bool compound) {
    // "*=" ... "^=": the operators 12..19 and 30..32 directly followed by "=".
    if (compound && pos < end && text[pos] == '=') {
        pos++;
        code = code <= kOpShiftRightUnsigned ? code - kOpMultiply + kOpMultiplyAssign
                                             : code - kOpBitAnd + kOpBitAndAssign;
    }
    t.code = code;
    t.kind = ScanInfo::kOperator;
}

void jsScanner::scanToken(ScanInfo& t, i32 c, bool operandExpected, bool lineStartHere) {
    // Consumes one raw unit only when it matches. A format character between, say, two '=' signs
    // keeps them apart.
    auto follows = [this](unit u) {
        if (pos < end && text[pos] == u) {
            pos++;
            return true;
        }
        return false;
    };
    switch (c) {
        case '(': case ')': case ';': case '?': case '@': case '[': case ']': case '{': case '}':
            t.code = punctuation(unit(c));
            t.kind = ScanInfo::kOperator;
            return;
        case ',':
            return operatorToken(t, kOpComma, false);
        case '.':
            // ".5" is a number. Otherwise ".." is one token, and a single '.' is member access.
            if (isDigit(peek()))
                return scanNumber(t, c);
            t.code = follows('.') ? TokenCode::kDotDot : TokenCode::kDot;
            t.kind = ScanInfo::kOperator;
            return;
        case ':':
            t.code = follows(':') ? TokenCode::kColonColon : TokenCode::kColon;
            t.kind = ScanInfo::kOperator;
            return;
        case '~':
            return operatorToken(t, kOpBitNot, false);
        case '!':
            // '!' then '=' is "!="; a further '=' makes it "!==".
            if (follows('='))
                return operatorToken(t, follows('=') ? kOpStrictNotEqual : kOpNotEqual, false);
            return operatorToken(t, kOpNot, false);
        case '%':
            return operatorToken(t, kOpModulo, true);
        case '&':
            return follows('&') ? operatorToken(t, kOpAnd, false) : operatorToken(t, kOpBitAnd, true);
        case '|':
            return follows('|') ? operatorToken(t, kOpOr, false) : operatorToken(t, kOpBitOr, true);
        case '^':
            return operatorToken(t, kOpBitXor, true);
        case '+':
            return follows('+') ? operatorToken(t, kOpPreIncrement, false) : operatorToken(t, kOpAdd, true);
        case '-':
            return follows('-') ? operatorToken(t, kOpPreDecrement, false) : operatorToken(t, kOpSubtract, true);
        case '*':
            // The token '*' is already consumed, so a '/' right after it is a comment end that was
            // never opened.
            if (peek() == '/')
                return error(Err::kSyntaxError);  // a comment end without its start
            if (operandExpected) {
                t.code = kOpMultiply;           // the E4X wildcard, read as a name
                t.kind = ScanInfo::kName;
                return;
            }
            return operatorToken(t, kOpMultiply, true);
        case '/': {
            const i32 n = peek();
            if (n == '/') {
                get();
                t.code = TokenCode::kComment;
                t.kind = ScanInfo::kOperator;
                i32 at = pos;
                while (at < end && (text[at] == ' ' || text[at] == '\t'))
                    at++;
                // "//@" opens a directive line when the preprocessor is on, but "//@@" stays an
                // ordinary comment. Spaces and tabs may stand between "//" and '@'.
                if (preprocessorOn && at < end && text[at] == '@' && !(at + 1 < end && text[at + 1] == '@')) {
                    pos = at + 1;
                    return directive();
                }
                return skipLineComment();
            }
            if (n == '*') {
                get();
                t.code = TokenCode::kComment;
                t.kind = ScanInfo::kOperator;
                return skipBlockComment();
            }
            // The same '/' starts a regular expression where an operand is expected and is
            // division elsewhere; only the caller's flag decides.
            if (operandExpected)
                return scanRegExp(t);
            return operatorToken(t, kOpDivide, true);
        }
        case '<':
            // "<<" may take '=' to become "<<="; "<=" cannot take another.
            if (follows('<'))
                return operatorToken(t, kOpShiftLeft, true);
            return operatorToken(t, follows('=') ? kOpLessEqual : kOpLess, false);
        case '>':
            if (follows('>'))
                return operatorToken(t, follows('>') ? kOpShiftRightUnsigned : kOpShiftRight, true);
            return operatorToken(t, follows('=') ? kOpGreaterEqual : kOpGreater, false);
        case '=':
            if (follows('='))
                return operatorToken(t, follows('=') ? kOpStrictEqual : kOpEqual, false);
            return operatorToken(t, kOpAssign, false);
        case '"': case '\'':
            return scanString(t, unit(c));
        case '#':
            // A '#' directive counts only as the first token after a line end or at the start of
            // an included text.
            if (!lineStartHere)
                return error(Err::kSyntaxError);
            t.code = TokenCode::kComment;
            t.kind = ScanInfo::kOperator;
            return directive();
        default:
            break;
    }
    if (isDigit(c))
        return scanNumber(t, c);
    if (c == '\\' || isNameStart(c))
        return scanName(t, c);
    error(Err::kSyntaxError);
}

// ---------------------------------------------------------------------------
// Names

void jsScanner::scanName(ScanInfo& t, i32 first) {
    // The fast path interns a name where it stands when no escape or skipped unit is involved.
    // Otherwise the name is built in the buffer, one decoded character at a time.
    DataPool& pool = DataPool::get();
    const i32 start = pos - 1;
    bool escaped = false;
    DataPoolId id;
    // Most names are plain ASCII: intern them where they stand, hashed on
    // the way.
    i32 at = pos;
    // The hash is built while the name is read, so addName does not need a second pass over the
    // units.
    u32 hash = DataPool::hashStep(DataPool::kHashStart, text[start]);
    while (at < end && text[at] < 128 && hasClass(text[at], kPart))
        hash = DataPool::hashStep(hash, text[at++]);
    // This fast path needs several things: the first unit was read raw, so text[start] equals
    // first; the name ends before the range end or at a unit that is neither a backslash nor a
    // non-ASCII name part. Otherwise the slow loop reads it.
    const bool plain = first != '\\' && text[start] == first &&
                       (at == end || (text[at] != '\\' && (text[at] < 128 || !isNamePart(text[at]))));
    // A format character right after the name would be skipped by readChar and the name would go
    // on past it, so that case also takes the slow path.
    if (plain && !(at < end && text[at] > 255 && LxCore::isFormatChar(text[at]))) {
        pos = at;
        id = pool.addName(text + start, at - start, hash);
    } else {
        buffer.clear();
        i32 c = first;
        for (;;) {
            if (c == '\\') {
                escaped = true;
                i32 value = 0;
                if (get() != 'u')
                    return error(Err::kSyntaxError);
                for (int i = 0; i < 4; i++) {
                    const i32 h = get();
                    if (!isHexDigit(h))
                        return error(Err::kSyntaxError);
                    value = value * 16 + hexValue(h);
                }
                // An escape stands for a character the name could hold as it is.
                if (!(buffer.isEmpty() ? isNameStart(value) : isNamePart(value)))
                    return error(Err::kSyntaxError);
                c = value;
            }
            buffer += unit(c);
            c = peek();
            if (c != '\\' && (c == kEndChar || !isNamePart(c)))
                break;
            get();
        }
        id = pool.add(buffer.chars(), buffer.length());
    }
    // The names AND, OR and XOR scan as the bitwise operators.
    switch (id) {
        case kNameAND: t.code = kOpBitAnd; t.kind = ScanInfo::kOperator; return;
        case kNameOR: t.code = kOpBitOr; t.kind = ScanInfo::kOperator; return;
        case kNameXOR: t.code = kOpBitXor; t.kind = ScanInfo::kOperator; return;
        default: break;
    }
    t.code = id;
    // A reserved word spelt with an escape stays a name.
    t.kind = id >= kFirstReservedWord && id <= kLastReservedWord && !escaped ? ScanInfo::kOperator : ScanInfo::kName;
}

// ---------------------------------------------------------------------------
// Numbers

void jsScanner::scanNumber(ScanInfo& t, i32 first) {
    t.code = 0;
    t.kind = ScanInfo::kNumber;
    f64 value;
    // "0x" with no digits after it is the number 0; hexadecimal digits are read through peek, so
    // format characters between them are skipped.
    if (first == '0' && (peek() == 'x' || peek() == 'X')) {
        get();
        numberText.clear();
        while (isHexDigit(peek()))
            numberText += unit(get());
        value = numberText.isEmpty() ? 0 : LxCore::parseInteger(numberText, 16, 0);
    } else if (first == '0' && peek() != '.' && peek() != 'e' && peek() != 'E') {
        // Octal, unless an 8 or a 9 makes it decimal; a letter is no digit.
        numberText.clear();
        bool decimal = false;
        // Hexadecimal letters end the loop only to be reported. "017" is octal 15, "019" is
        // decimal 19, and "01a" is kBadDigit because 'a' passes the hexadecimal test but is no
        // digit.
        for (i32 c = peek(); isHexDigit(c); c = peek()) {
            if (!isDigit(c))
                return error(Err::kBadDigit);
            decimal |= c >= '8';
            numberText += unit(get());
        }
        // A lone "0" reads no digits and is the number 0.
        value = numberText.isEmpty() ? 0 : LxCore::parseInteger(numberText, decimal ? 10 : 8, 0);
    } else if (!scanDecimal(first, value)) {
        return;
    }
    t.value.setNumber(value);
}

// Digits, at most one ".", then an optional exponent. A "." that begins a
// member access ends the number before it.
bool jsScanner::scanDecimal(i32 first, f64& value) {
    // start is the first unit of the number. For ".5" that unit is the '.', which is why dot
    // starts true.
    const i32 start = pos - 1;
    bool plain = text[start] == first;      // no unit was skipped: the text is the number
    bool dot = first == '.';
    // Reading a digit through get() that moves pos by more than one unit means a format character
    // was skipped, so the raw text is no longer the number.
    auto take = [&] {
        const i32 before = pos;
        get();
        plain = plain && pos == before + 1;
    };
    for (;;) {
        // Raw digits are skipped in place. peek() then catches digits that follow a skipped format
        // character.
        while (pos < end && text[pos] >= '0' && text[pos] <= '9')
            pos++;
        const i32 c = peek();
        if (isDigit(c)) {
            take();
            continue;
        }
        if (c != '.')
            break;
        // Looks two characters past the '.', without consuming, to decide whether it belongs to
        // the number.
        i32 at = pos;
        peekAt(at);
        const i32 after = peekAt(at);
        // "1.e5" and "1.e+5" keep the dot as part of an exponent form, while "1.each" leaves
        // ".each" for member access.
        if (after == 'e' || after == 'E') {
            const i32 third = peekAt(at);
            if (!isDigit(third) && third != '+' && third != '-')
                break;          // 1.each: the number 1, then ".each"
        } else if (after != kEndChar && after != '\\' && isNameStart(after)) {
            if (dot)
                break;          // 1.5.toString
            error(Err::kBadDigit);  // 1.toString
            return false;
        }
        // A second '.' that is not member access, as in "1.2.3", is a bad digit.
        if (dot) {
            error(Err::kBadDigit);
            return false;
        }
        dot = true;
        take();
    }
    const i32 e = peek();
    if (e == 'e' || e == 'E') {
        take();
        if (peek() == '+' || peek() == '-')
            take();
        // An exponent needs at least one digit after its optional sign: "1e" and "1e+" are errors.
        if (!isDigit(peek())) {
            error(Err::kBadDigit);
            return false;
        }
        while (isDigit(peek()))
            take();
    }
    // Plain integers of up to 15 digits are converted here. Text with a '.', an exponent, more
    // digits or skipped units goes to the full parser.
    value = plain ? smallInteger(text + start, pos - start) : -1;
    if (value >= 0)
        return true;
    numberText.clear();
    if (plain) {
        numberText.append(text + start, pos - start);
    } else {
        // Format characters stood between the units: leave them out.
        for (i32 at = start; at < pos; at++)
            if (text[at] < 127 && text[at] > ' ')
                numberText += text[at];
    }
    // Nothing read here should give NaN; if the parser still returns it, the number is reported as
    // a bad digit.
    value = LxCore::parseNumber(numberText, 0);
    if (std::isnan(value)) {
        error(Err::kBadDigit);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Strings

void jsScanner::scanString(ScanInfo& t, unit quote) {
    t.code = 0;
    t.kind = ScanInfo::kString;
    // The value is set only when the quoted text was read without error.
    if (readQuoted(quote, buffer))
        t.value.setString(buffer);
}

// Reads a quoted text after its opening quote into out. Two more quotes
// open a triple-quoted text that may span lines and ends at the next run of
// three or more quotes, the quotes before its last three being text.
bool jsScanner::readQuoted(unit quote, String& out) {
    out.clear();
    // Counts the quotes that directly follow the opening one. One means the empty string, as in
    // ''; two or more open a triple-quoted text.
    i32 more = 0;
    while (pos + more < end && text[pos + more] == quote)
        more++;
    if (more == 1) {
        pos++;
        return true;            // ''
    }
    const bool triple = more >= 2;
    if (triple)
        pos += 2;
    for (;;) {
        // Plain units go in as one run.
        i32 run = pos;
        // Scans raw units without quotes, backslashes or control codes, so format characters
        // inside a string stay in the text.
        while (run < end && text[run] >= 32 && text[run] < 127 && text[run] != quote && text[run] != '\\')
            run++;
        if (run > pos) {
            out.append(text + pos, run - pos);
            pos = run;
        }
        // Everything else goes through get(), so CR LF inside a triple-quoted text becomes a
        // single '\n'.
        const i32 c = get();
        if (c == kEndChar) {
            error(Err::kUnterminatedString);
            return false;
        }
        if (c == quote) {
            if (!triple)
                return true;
            i32 count = 1;
            while (pos < end && text[pos] == quote) {
                pos++;
                count++;
            }
            // In a triple-quoted text, a run of quotes ends the text when it has at least three.
            // The quotes before its last three belong to the text: a run of four ends the text and
            // appends one quote, and a run of two is text.
            for (i32 i = count >= 3 ? 3 : 0; i < count; i++)
                out += quote;
            if (count >= 3)
                return true;
        } else if (c == '\n') {
            if (!triple) {
                error(Err::kUnterminatedString);
                return false;
            }
            out += unit('\n');
        } else if (c == '\\') {
            if (!readEscape(out))
                return false;
        } else {
            out += unit(c);
        }
    }
}

// After a backslash. Too few hexadecimal digits leave the letter itself.
bool jsScanner::readEscape(String& out) {
    const i32 c = get();
    // Reads exactly count raw digits. Too few units or a non-digit consume nothing, and the caller
    // then keeps just the letter, so "\x4" reads as "x4".
    auto hexDigits = [this](i32 count, u32& value) {
        if (end - pos < count)
            return false;
        value = 0;
        for (i32 i = 0; i < count; i++) {
            if (!isHexDigit(text[pos + i]))
                return false;
            value = value * 16 + u32(hexValue(text[pos + i]));
        }
        pos += count;
        return true;
    };
    u32 value = 0;
    switch (c) {
        case kEndChar:
            error(Err::kUnterminatedString);
            return false;
        case 'b': out += unit(8); return true;
        case 'f': out += unit(12); return true;
        case 'n': out += unit(10); return true;
        case 'r': out += unit(13); return true;
        case 't': out += unit(9); return true;
        case 'v': out += unit(11); return true;
        case 'x': case 'X':
            out += hexDigits(2, value) ? unit(value) : unit(c);
            return true;
        case 'u':
            out += hexDigits(4, value) ? unit(value) : unit(c);
            return true;
        case 'U': {
            // Remembered so that an out-of-range error can quote the ten units from the backslash
            // through the eighth digit.
            const i32 start = pos;
            if (!hexDigits(8, value)) {
                out += unit(c);
                return true;
            }
            if (value > 0x10FFFF) {
                error(Err::kOutOfRange, String(text + start - 2, 10));
                return false;
            }
            // Code points above the 16-bit range become a surrogate pair. 0x1F600 minus 0x10000 is
            // 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
            if (value >= 0x10000) {
                value -= 0x10000;
                out += unit(0xD800 + (value >> 10));
                out += unit(0xDC00 + (value & 0x3FF));
            } else {
                out += unit(value);
            }
            return true;
        }
        default:
            break;
    }
    if (c >= '0' && c <= '7') {
        value = u32(c - '0');
        // Escapes starting with 0 to 3 may have three octal digits and the others two, so the
        // value stays within 255: "\377" is 255, while "\477" is "\47" followed by '7'.
        const i32 digits = c <= '3' ? 3 : 2;
        for (i32 i = 1; i < digits && pos < end && text[pos] >= '0' && text[pos] <= '7'; i++)
            value = value * 8 + u32(text[pos++] - '0');
        out += unit(value);
        return true;
    }
    out += unit(c);             // a line end too: it becomes part of the text
    return true;
}

// ---------------------------------------------------------------------------
// Regular expressions, comments

void jsScanner::scanRegExp(ScanInfo& t) {
    buffer.clear();
    for (;;) {
        // Plain units go in as one run.
        i32 run = pos;
        // Scans raw units up to a slash, a backslash or a control code; get() handles the rest, so
        // a line end in the pattern is caught.
        while (run < end && text[run] >= 32 && text[run] < 127 && text[run] != '/' && text[run] != '\\')
            run++;
        if (run > pos) {
            buffer.append(text + pos, run - pos);
            pos = run;
        }
        const i32 c = get();
        if (c == kEndChar || c == '\n')
            return error(Err::kSyntaxError);
        if (c == '/')
            break;
        buffer += unit(c);
        // An escaped unit is kept with its backslash, so "\/" does not end the pattern and the
        // pattern text is kept as written.
        if (c == '\\') {
            const i32 escaped = get();
            if (escaped == kEndChar || escaped == '\n')
                return error(Err::kSyntaxError);
            buffer += unit(escaped);
        }
    }
    // The value holds the pattern, then a '\n' (which the loop above never lets into a pattern),
    // then any of the flags g, i and m.
    buffer += unit('\n');
    for (i32 f = peek(); f == 'g' || f == 'i' || f == 'm'; f = peek())
        buffer += unit(get());
    t.code = 0;
    t.kind = ScanInfo::kRegExp;
    t.value.setString(buffer);
}

void jsScanner::skipLineComment() {
    // Stops before the line end so skipBlanks reads it through get(), counting the line and
    // marking the next token as first on its line.
    while (pos < end && !isRawLineEnd(text[pos]))
        pos++;
}

void jsScanner::skipBlockComment() {
    for (;;) {
        // Units that are neither "*" nor a possible line end go by at once.
        while (pos < end && text[pos] != '*' && text[pos] >= 32 && text[pos] != 0x2028 && text[pos] != 0x2029)
            pos++;
        const i32 c = get();
        if (c == kEndChar)
            return error(Err::kUnterminatedComment);
        if (c == '*' && peek() == '/') {
            get();
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Directive lines

void jsScanner::directive() {
    String word;
    // The directive word is a run of lower-case ASCII letters, so any other character ends it.
    for (i32 c = peek(); c >= 'a' && c <= 'z'; c = peek())
        word += unit(get());
    String argument;
    bool hasArgument = false;
    i32 c = peek();
    if (c != '\n') {
        while (c != kEndChar && isBlank(c)) {
            get();
            c = peek();
        }
        // A quoted argument follows the string rules, escapes included; an unquoted one runs up to
        // a blank, ';' or the line end.
        if (c == '"' || c == '\'') {
            get();
            if (!readQuoted(unit(c), argument))
                return;
            hasArgument = true;
        } else {
            for (; c != kEndChar && c != '\n' && c != ';' && !isBlank(c); c = peek())
                argument += unit(get());
            hasArgument = !argument.isEmpty();
        }
    }
    // Whatever follows the argument on the line is ignored.
    skipLineComment();
    actOn(word, argument, hasArgument);
}

void jsScanner::actOn(const String& word, const String& argument, bool hasArgument) {
    if (word.compare("include") == 0) {
        // include, script, strict and debug act only while directivesApplied is set. includepath
        // and show are checked and applied either way.
        if (directivesApplied)
            include(argument);
    } else if (word.compare("script") == 0) {
        if (directivesApplied)
            scriptName = argument;
    } else if (word.compare("strict") == 0) {
        if (directivesApplied)
            flags = argument.compare("off") == 0 ? flags & ~kDirectiveStrict : flags | kDirectiveStrict;
    } else if (word.compare("debug") == 0) {
        if (directivesApplied)
            flags = (hasArgument ? LxCore::utf16ToInt(argument.chars()) : 0) & kDirectiveFlags;
    } else if (word.compare("includepath") == 0) {
        // Later include paths are appended to the current list, separated by ';'.
        if (!includePath.isEmpty())
            includePath += unit(';');
        includePath += argument;
    } else if (word.compare("show") == 0) {
        if (argument.compare("include") != 0)
            error(Err::kSyntaxError);
    } else if (word.compare("engine") != 0 && word.compare("target") != 0 && word.compare("targetengine") != 0) {
        error(Err::kSyntaxError);  // an unknown or misspelt directive
    }
}

// Resolves, checks and reads an include; its text is entered at the next
// token, after the directive line.
void jsScanner::include(const String& argument) {
    DataPool& pool = DataPool::get();
    LxCore::FileSpec spec;
    // An include is resolved relative to the folder of the file that holds the directive, and then
    // through the include path.
    const String folder = Preprocessor::getFolderOf(pool.getSymbol(file));
    if (!Preprocessor::resolveIncludeFile(folder, argument, includePath, spec))
        return includeError(Err::kFileNotFound, argument);
    String path, identity;
    spec.toURI(path, false);
    spec.getNativePath(identity);
    // Including any file already on the chain, the current one among them, fails as a loop. Paths
    // are compared in native form, using the platform's notion of the same path.
    for (ScannerSource* s = source; s; s = s->including) {
        if (!s->identityKnown) {
            const String name = pool.getSymbol(s->file);
            if (!name.isEmpty())
                LxCore::FileSpec(name, false).getNativePath(s->identity);
            s->identityKnown = true;
        }
        if (!s->identity.isEmpty() && LxCore::platformSamePath(s->identity, identity))
            return includeError(Err::kStackOverrun, path);
    }
    if (source->depth + 1 > Preprocessor::kMaxIncludeDepth)
        return includeError(Err::kStackOverrun, path);
    // The count goes up before the check, so every include that gets this far counts, even one
    // that later fails.
    if (++includeCount > Preprocessor::kMaxIncludeCount)
        return includeError(Err::kOutOfRange, path);
    String included;
    if (i32 status = Preprocessor::readIncludeFile(spec, included))
        return includeError(status, path);
    // The total counts the text of every file read, across the whole scan.
    includedText += included.length();
    if (includedText > Preprocessor::kMaxIncludedText)
        return includeError(Err::kOutOfRange, path);
    // An empty file adds no source and scanning goes on after the directive.
    if (included.isEmpty())
        return;
    pending = new ScannerSource;
    pending->text = included;
    pending->identity = identity;
    pending->identityKnown = true;
    // The include's URI is interned as its file id, so tokens and errors from it report that name.
    pending->file = pool.add(path.chars(), path.length());
    pending->end = included.length();
    pending->depth = source->depth + 1;
}

// ---------------------------------------------------------------------------
// XML pieces

bool jsScanner::matchRaw(i32 at, const char* ascii) const {
    // Compares raw units: a format character or a line end is not skipped or merged.
    for (; *ascii; ascii++, at++)
        if (at >= end || text[at] != unit(*ascii))
            return false;
    return true;
}

// Reads on to just after `close`; false (error 61) when the text ends first.
bool jsScanner::xmlSkipTo(const char* close) {
    for (;;) {
        if (matchRaw(pos, close)) {
            // The closing text is consumed through get(), one unit per character it holds.
            for (const char* c = close; *c; c++)
                get();
            return true;
        }
        // Every unit before the closing text is read through get(), so lines inside CDATA,
        // comments and processing instructions are counted.
        if (get() == kEndChar) {
            error(Err::kUnclosedToken);
            return false;
        }
    }
}

bool jsScanner::readXMLPiece(ScanInfo& t) {
    token = &t;
    // A '}' token while a literal is open means an embedded expression has just ended, and the
    // same literal resumes. Any other token starts a new literal, nested inside whatever literal
    // is open.
    const bool resume = t.code == TokenCode::kRightBrace && xml;
    // Reading restarts at the token's own start, so a new literal reads its '<' again.
    rewind(t);
    if (resume) {
        if (pos < end && text[pos] == '}')
            pos++;
    } else {
        XMLLiteralState* state = new XMLLiteralState;
        state->outer = xml;
        xml = state;
    }
    XMLLiteralState& s = *xml;
    t.code = TokenCode::kXMLPiece;
    t.kind = ScanInfo::kString;
    t.offset = pos;
    t.line = line;
    t.column = pos - lineStart;
    t.file = file;
    t.value.clear();
    tokenLineEnds = lineEnds;
    const i32 start = pos;
    // Sets the piece's text and length. With done, the literal's state is popped and freed, and
    // the outer literal becomes current again.
    auto finish = [&](bool done) {
        t.length = pos - start;
        t.value.setString(String(text + start, pos - start));
        if (done) {
            xml = s.outer;
            delete &s;
        }
    };
    while (ok) {
        const i32 at = pos;
        const i32 c = get();
        if (c == kEndChar) {
            error(Err::kUnclosedToken);
            break;
        }
        // The piece ends before the '{' and false is returned. xmlStop records where the brace
        // stood: in a quoted value, in content, after '=' or elsewhere in a tag.
        if (c == '{') {
            // An embedded expression follows: stop before its brace.
            pos = at;
            xmlStop = s.quote ? kInQuotedValue : !s.inTag ? kInContent : s.afterEquals ? kInAttributeValue : kInTag;
            finish(false);
            return false;
        }
        // Inside a quoted attribute value only the matching quote or a brace matters.
        if (s.quote) {
            if (c == s.quote)
                s.quote = 0;    // "/>" and ">" inside the quotes were text
            continue;
        }
        if (c == '<') {
            if (s.inTag) {
                error(Err::kNotWellFormed);
                break;
            }
            // CDATA sections, comments and processing instructions are skipped as a whole. At
            // depth 0 such a piece is the whole literal.
            const char* close = matchRaw(pos, "![CDATA[") ? "]]>" : matchRaw(pos, "!--") ? "-->"
                                : matchRaw(pos, "?")         ? "?>" : nullptr;
            if (close) {
                if (!xmlSkipTo(close))
                    break;
                if (s.depth == 0) {
                    finish(true);
                    return true;
                }
                continue;
            }
            s.inTag = true;
            s.afterEquals = false;
            // "</" marks a closing tag and leaves the depth alone until its '>'. Any other tag
            // opens an element.
            if (pos < end && text[pos] == '/') {
                if (s.depth == 0) {
                    error(Err::kNotWellFormed);  // a closing tag with nothing open
                    break;
                }
                get();
                s.closing = true;
            } else {
                s.depth++;
            }
            continue;
        }
        // Outside tags, content is skipped; a stray '>' is not well formed.
        if (!s.inTag) {
            if (c == '>') {
                error(Err::kNotWellFormed);
                break;
            }
            continue;
        }
        switch (c) {
            case '"': case '\'':
                s.quote = unit(c);
                s.afterEquals = false;
                break;
            case '=':
                s.afterEquals = true;
                break;
            case ' ':
                s.afterEquals = false;
                break;
            case '/':
                // "/>" marks a self-closing tag; inside a closing tag it is an error, and the
                // error ends the loop, because it clears ok.
                if (pos < end && text[pos] == '>') {
                    if (s.closing) {
                        error(Err::kNotWellFormed);
                        break;
                    }
                    s.selfClosing = true;
                }
                break;
            // A closing or self-closing tag takes back the element it counted. In "<a><b/></a>",
            // "<a" and "<b" raise the depth to 2, "/>" lowers it to 1 and "</a>" to 0, which
            // completes the literal.
            case '>':
                if (s.closing || s.selfClosing)
                    s.depth--;
                s.inTag = s.closing = s.selfClosing = s.afterEquals = false;
                if (s.depth == 0) {
                    finish(true);
                    return true;
                }
                break;
            default:
                break;
        }
    }
    // On an error the state is kept, and the piece's length covers what was read.
    t.length = pos - start;
    return false;
}

// ---------------------------------------------------------------------------
// Errors

void jsScanner::error(i32 code) { error(code, String()); }

// Errors found while scanning use the default message for their code, with text as an extra
// argument.
void jsScanner::error(i32 code, const String& text) { record(code, text, true); }

void jsScanner::includeError(i32 code, const String& name) {
    // Include errors carry a message built by the preprocessor from the code and the file name,
    // not the default one.
    record(code, Preprocessor::includeErrorText(code, name), false);
}

// Only the first error is recorded; from then on every token is lost.
void jsScanner::record(i32 code, const String& text, bool useDefaultText) {
    // Any error, recorded or not, clears ok.
    if (!ok)
        return;
    ok = false;
    // When the error list already has an entry, nothing is added, though scanning still stops.
    if (!errors.isEmpty())
        return;
    ScanInfo& t = *token;
    const i32 read = pos - t.offset;
    // The span runs from the token's start to where reading stopped, at least 1 and at most
    // kMaxErrorLength units.
    const i32 length = read < 1 ? 1 : read > kMaxErrorLength ? kMaxErrorLength : read;
    errors.push(code, text, nullptr, useDefaultText);
    errors.setSource(source->text, t.line, t.offset, t.column, LxCore::u16(length));
    errors.setFileName(DataPool::get().getSymbol(file));
    t.code = 0;
    t.kind = ScanInfo::kNone;
}

}  // namespace LxScript
