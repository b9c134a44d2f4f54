// The compiled-script reader. The text comes from outside, so each field
// is checked against what its operation will do with it before the
// operation is built: an operation reads only children its execute copes
// with, slots its activation has, and operators its tables hold.
#include "script/engine/CompiledScript.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/ErrorCodes.h"
#include "script/engine/TVContext.h"
#include "script/engine/Workspace.h"
#include "script/engine/ops/Assignments.h"
#include "script/engine/ops/Call.h"
#include "script/engine/ops/E4X.h"
#include "script/engine/ops/Exceptions.h"
#include "script/engine/ops/Literals.h"
#include "script/engine/ops/Statements.h"
#include "script/frontend/Node.h"

namespace LxScript {

using LxCore::String;
using LxCore::unit;
using LxCore::Variant;
namespace Err = LxCore::Err;

namespace {

// This is the length of each entry in kHeaders, and isBinaryScript compares exactly this many
// characters.
constexpr i32 kHeaderLength = 15;
// kHeaders and kVersions are parallel arrays: the header matched at index h sets the version
// kVersions[h].
constexpr const char* kHeaders[] = {"@TVSBIN@TV@1.0@", "@TVSBIN@TV@2.0@", "@TVSBIN@TV@2.1@"};
constexpr i32 kVersions[] = {10, 20, 21};
// Versions from 2.0 on carry the attribute and "for each" booleans.
constexpr i32 kFirstVersionWithFlags = 20;

// The reader's stack allowance when no run has set a limit.
constexpr i32 kReaderStack = 1 << 20;
// Parameter and slot-group counts of one function: activations allocate
// their sum, so each stays small enough that no sum can wrap.
constexpr i32 kMaxLayoutCount = 65535;
// The 16-bit flags: bit 0 marks top-level code, bit 2 compiled code.
constexpr u32 kTopLevelFlag = 1;
// This flag is ORed into every scope the reader builds, marking it as loaded from compiled text.
constexpr u32 kCompiledFlag = 4;
constexpr const char* kCompiledSource = "[compiled code]";

// Operators each class runs (after the stored id is mapped).
constexpr i32 kBinaryOperators[] = {kOpMultiply, kOpDivide, kOpModulo, kOpAdd, kOpSubtract, kOpShiftLeft,
                                    kOpShiftRight, kOpShiftRightUnsigned, kOpLess, kOpLessEqual, kOpGreater,
                                    kOpGreaterEqual, kOpIn, kOpInstanceof, kOpEqual, kOpNotEqual, kOpStrictEqual,
                                    kOpStrictNotEqual, kOpBitAnd, kOpBitOr, kOpBitXor};
// Each table lists the operators one node class can run; readOperator rejects any other.
constexpr i32 kLogicalOperators[] = {kOpAnd, kOpOr};
constexpr i32 kUnaryOperators[] = {kOpTypeof, kOpDelete, kOpVoid, kOpBitNot, kOpNot, kOpPlus, kOpMinus};
constexpr i32 kReferenceOperators[] = {kOpTypeof, kOpDelete};
// These are the only comparisons a 'a' loop may use.
constexpr i32 kComparisons[] = {kOpLess, kOpLessEqual, kOpGreater, kOpGreaterEqual};

template <class T>
using Own = std::unique_ptr<T>;
using Op = Own<jsOpcode>;

// Returns an array's element count as an i32, so it can be passed as readOperator's count.
template <class T, size_t N>
constexpr i32 countOf(const T (&)[N]) {
    return i32(N);
}

// This is the map used by classes whose stored operator id is used unchanged.
i32 sameOperator(i32 id) { return id; }

// The classes that derive from jsOpVariable, by letter.
bool isVariableLetter(char c) { return c && std::strchr("jXQVepqr", c) != nullptr; }

// Letters whose fields begin with the statement header.
bool isStatementLetter(unit c) { return c < 128 && std::strchr("DHIJKLNOZabcfglm", char(c)) != nullptr; }

}  // namespace

// readHeader fills a Header and finish applies it to the statement built after it. Until then, the
// Header owns the child, so a failure in between frees it.
struct BinaryScriptReader::Header {
    // A value of -1 means no line; a negative line marks a second statement on that line.
    i32 line = -1;
    Own<jsOpStatement> child;
    std::vector<DataPoolId> labels;
};

// One 'M' being read: its slots are checked once its layout is known,
// which the format gives after the body.
struct BinaryScriptReader::FunctionFrame {
    // highestSlot stays at -1 until noteSlot sees an ordinary slot.
    i32 highestSlot = -1;
    bool specialSlot = false;
};

// The length is taken once, and every read stops at it with kReadPastEnd.
BinaryScriptReader::BinaryScriptReader(const String& text) : text(text), end(text.length()) {}

BinaryScriptReader::~BinaryScriptReader() = default;

// The code is stored before it is thrown, so read() can still report it after a catch of another
// type.
void BinaryScriptReader::fail(i32 code) {
    error = code;
    throw code;
}

bool BinaryScriptReader::isBinaryScript() {
    if (end < kHeaderLength)
        return false;
    for (i32 h = 0; h < countOf(kVersions); h++) {
        i32 i = 0;
        // Only the low byte of each character is compared, the same masking nextChar applies.
        while (i < kHeaderLength && (text[i] & 0xFF) == unit(kHeaders[h][i]))
            i++;
        if (i == kHeaderLength) {
            version = kVersions[h];
            cursor = kHeaderLength;
            return true;
        }
    }
    return false;
}

// root is cleared first, so a caller never sees a partial tree; made owns the tree until success.
i32 BinaryScriptReader::read(jsOpFunction*& root, const String& fileName) {
    root = nullptr;
    error = 0;
    Own<jsOpFunction> made;
    try {
        context = &TVContext::get();
        // The allowance is held for the whole read. readAnyNode checks the stack at every node, so
        // text nested too deeply ends in kStackOverrun.
        const StackLimitScope limit(*context, kReaderStack);
        // The file name is interned once; every statement position and scope built later names
        // this id.
        fileId = DataPool::get().add(fileName.chars(), fileName.length());
        if (!isBinaryScript())
            fail(Err::kSyntaxError);
        // The root must be a function; readFunction yields null both for 'n' and for any other
        // class, which it drops.
        made.reset(readFunction());
        if (!made)
            fail(Err::kSyntaxError);
        // The directive record can number the functions only once the whole root has been read.
        readDirectiveRecord();
        // Statement lines arrive in text order and may repeat; sorting and unique leave each line
        // once. For example, 5, 3, 5 becomes 3, 5.
        std::sort(lines.begin(), lines.end());
        lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
        for (i32 line : lines)
            made->lines.add(LxCore::SimpleArray::Value(line));
    } catch (i32 code) {
        error = code ? code : Err::kOutOfMemory;
    } catch (...) {
        // A non-integer exception is reported as out of memory unless fail had already stored a
        // code.
        if (!error)
            error = Err::kOutOfMemory;
    }
    if (error)
        return error;
    // The tree is released to the caller only on success; on error, made deletes whatever was
    // built.
    root = made.release();
    return 0;
}

jsOpStatements* BinaryScriptReader::setCurrentStatements(jsOpStatements* statements) {
    jsOpStatements* previous = currentStatements;
    currentStatements = statements;
    return previous;
}

// ---------------------------------------------------------------------------
// Items

unit BinaryScriptReader::nextChar() {
    // Line breaks are skipped anywhere, so the writer's 80-column breaks can fall inside any item.
    while (cursor < end) {
        const unit c = text[cursor++] & 0xFF;
        if (c != '\n' && c != '\r')
            return c;
    }
    fail(Err::kReadPastEnd);
}

// Letters stand for themselves, never for one of a run's zeros.
unit BinaryScriptReader::letterChar() {
    // While a zero run is half used, the next item must be a byte; a letter there means the run
    // and the text disagree.
    if (pendingZeros > 0)
        fail(Err::kSyntaxError);
    return nextChar();
}

i32 BinaryScriptReader::readByte() {
    // The zeros left over from a run are handed out one per call before any character is read.
    if (pendingZeros > 0) {
        pendingZeros--;
        return 0;
    }
    const unit c = nextChar();
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'g' && c <= 'n') {
        const unit low = nextChar();
        i32 bits;
        if (low >= 'A' && low <= 'Z')
            bits = low - 'A';
        else if (low >= 'a' && low <= 'f')
            bits = low - 'a' + 26;
        else
            fail(Err::kSyntaxError);
        // For example, 'm' then 'I' gives 6 * 32 + 8 = 200, matching the writer.
        return (c - 'g') * 32 + bits;
    }
    if (c == '0') {
        const unit run = nextChar();
        if (run < 'A' || run > 'Z')
            fail(Err::kSyntaxError);
        // The run letter holds the length minus 63, and this call returns one zero itself. For
        // example, 'A' leaves 1 pending, for 2 zeros in all.
        pendingZeros = run - 64;
        return 0;
    }
    fail(Err::kSyntaxError);
}

f64 BinaryScriptReader::readNumber() {
    // A pending zero is the one-byte number 0.
    if (pendingZeros > 0) {
        pendingZeros--;
        return 0;
    }
    f64 sign = 1;
    unit c = nextChar();
    if (c == 'y') {
        sign = -1;
        c = nextChar();
    }
    switch (c) {
        case '2': {
            const u32 low = u32(readByte());
            // The low byte comes first, as the writer wrote it.
            return sign * f64(low | u32(readByte()) << 8);
        }
        case '4': {
            u32 value = 0;
            for (i32 i = 0; i < 4; i++)
                value |= u32(readByte()) << (8 * i);
            // The writer gives INT32_MIN as unsigned 0x80000000, so that one value is turned back
            // to negative here.
            return sign * (value == 0x80000000u ? -2147483648.0 : f64(value));
        }
        case '8': {
            u64 bits = 0;
            for (i32 i = 0; i < 8; i++)
                bits |= u64(readByte()) << (8 * i);
            f64 value;
            std::memcpy(&value, &bits, sizeof value);
            return sign * value;
        }
        default:
            // The character is stepped back so readByte reads it again as a bare one-byte number.
            // For "yF" this gives -5.
            cursor--;
            return sign * readByte();
    }
}

// NaN, infinities and values outside the 32-bit ranges have no integer
// conversion; values from 2^31 on wrap as the writer's unsigned form does.
i32 BinaryScriptReader::readInt32() {
    const f64 value = readNumber();
    // NaN fails because both comparisons are false; the range admits both the signed form and the
    // writer's unsigned form.
    if (!(value >= -2147483648.0 && value <= 4294967295.0))
        fail(Err::kSyntaxError);
    const f64 whole = std::trunc(value);
    // Values from 2^31 up wrap through u32. For example, 4294967295 gives -1.
    return whole >= 2147483648.0 ? i32(u32(whole)) : i32(whole);
}

// The value is cut to 16 bits and sign-extended, the inverse of writeInt16. For example, 0x8004
// gives -32764.
i32 BinaryScriptReader::readInt16() { return i32(LxCore::i16(readInt32())); }

bool BinaryScriptReader::readBool() {
    const unit c = letterChar();
    if (c != 't' && c != 'f')
        fail(Err::kSyntaxError);
    return c == 't';
}

void BinaryScriptReader::readString(String& out) {
    // The length is never used to reserve space; a negative length reads no characters, and a
    // false large one runs into the end.
    out = String();
    const i32 length = readInt32();
    for (i32 i = 0; i < length; i++)
        out += unit(readInt32());
}

void BinaryScriptReader::readConstant(Variant& out) {
    // These letters are the writer's 'a' + type, in the same order.
    switch (letterChar()) {
        case 'a':
            out.clear();
            break;
        case 'b':
            out.setNull();
            break;
        case 'c':
            out.setBool(readBool());
            break;
        case 'd':
            out.setNumber(readNumber());
            break;
        case 'e': {
            String value;
            readString(value);
            out.setString(value);
            break;
        }
        default:
            fail(Err::kSyntaxError);
    }
}

bool BinaryScriptReader::readOptionalConstant(Variant& out) {
    if (letterChar() == 'n')
        return false;
    // The letter is stepped back so readConstant sees it as its tag.
    cursor--;
    readConstant(out);
    return true;
}

DataPoolId BinaryScriptReader::readSymbol() {
    // A symbol read mid-run takes the zero as its index, because a run never stands for 'z'.
    if (pendingZeros == 0) {
        if (nextChar() == 'z') {
            String name;
            readString(name);
            const DataPoolId id = DataPool::get().add(name.chars(), name.length());
            // The index stored in the text is the key; later uses of the symbol give only that
            // index.
            symbols.put(readInt32(), reinterpret_cast<void*>(intptr_t(id)));
            return id;
        }
        // Not a definition, so the character is put back and read as the index.
        cursor--;
    }
    return DataPoolId(intptr_t(symbols.get(readInt32())));
}

i32 BinaryScriptReader::readOperator(const i32* allowed, i32 count, i32 (*map)(i32)) {
    // The stored symbol is mapped to an operator id first, then checked against the class's table.
    // For example, a unary operator stored in a 'C' node fails.
    const i32 op = map(readSymbol());
    if (std::find(allowed, allowed + count, op) == allowed + count)
        fail(Err::kSyntaxError);
    return op;
}

// ---------------------------------------------------------------------------
// Typed child reads

jsOpcode* BinaryScriptReader::readNode() { return readAnyNode(false); }

jsOpcode* BinaryScriptReader::readRequired() {
    // This is used where the operation's execute needs the child, so 'n' there is malformed.
    jsOpcode* node = readNode();
    if (!node)
        fail(Err::kSyntaxError);
    return node;
}

// A function or statement of another class is read and dropped, together
// with the declarations it held, so none is left registered, and with the
// functions inside it, which the directive record still counts.
void BinaryScriptReader::drop(jsOpcode* node, const Mark& before) {
    // Declarations read inside the dropped node are deleted with it, so they are cut from the
    // pending list before readStatements can register them.
    if (declarations.size() > before.declarations)
        declarations.resize(before.declarations);
    // Bodies are nulled, not erased, so bodies.size() still counts every scope the directive
    // record numbers.
    std::fill(bodies.begin() + std::ptrdiff_t(before.bodies), bodies.end(), nullptr);
    delete node;
}

jsOpFunction* BinaryScriptReader::readFunction() {
    const Mark before = mark();
    // 'M' is allowed here, and only here. Any other class is dropped with what it added, and the
    // caller gets null.
    jsOpcode* node = readAnyNode(true);
    if (!node || node->asFunctionBody())
        return node ? node->asFunctionBody() : nullptr;
    drop(node, before);
    return nullptr;
}

jsOpStatement* BinaryScriptReader::readStatement() {
    const Mark before = mark();
    // A node of another class is dropped rather than failing, and null is returned.
    jsOpcode* node = readNode();
    if (!node || node->asStatement())
        return node ? node->asStatement() : nullptr;
    drop(node, before);
    return nullptr;
}

jsOpList* BinaryScriptReader::readList() {
    jsOpcode* node = readNode();
    // The wrong class fails at once; 'n' still yields null.
    if (node && node->letter() != 'R') {
        delete node;
        fail(Err::kSyntaxError);
    }
    return static_cast<jsOpList*>(node);
}

jsOpVariable* BinaryScriptReader::readVariable() {
    jsOpcode* node = readNode();
    // Only the classes listed in isVariableLetter are accepted; 'n' yields null.
    if (node && !isVariableLetter(node->letter())) {
        delete node;
        fail(Err::kSyntaxError);
    }
    return static_cast<jsOpVariable*>(node);
}

// ---------------------------------------------------------------------------
// Nodes

jsOpcode* BinaryScriptReader::readAnyNode(bool functionAllowed) {
    // This check runs at every node, since each level of nesting recurses through here.
    if (!context->checkStack())
        fail(Err::kStackOverrun);
    const unit c = letterChar();
    if (c == 'n')
        return nullptr;
    // Valid letters are 'A'..'Z' and 'a'..'s'; 'n' was handled above.
    if (c < 'A' || c > 's' || (c > 'Z' && c < 'a'))
        fail(Err::kSyntaxError);
    // A function may appear only where readFunction asked for one.
    if (c == 'M') {
        if (!functionAllowed)
            fail(Err::kSyntaxError);
        return readFunctionBody();
    }
    // Letters outside the statement set carry no header, so their fields start right after the
    // letter.
    if (!isStatementLetter(c))
        return build(c);
    Header header;
    readHeader(header);
    // build's result is owned before finish, so it is freed if something throws before finish
    // takes it.
    Own<jsOpcode> node(build(c));
    return finish(static_cast<jsOpStatement*>(node.release()), header);
}

void BinaryScriptReader::readHeader(Header& header) {
    // -1, a line, or a line negated: the one value with no negation is none.
    header.line = readInt32();
    // INT32_MIN is rejected because finish negates negative lines, and this value has no negation.
    if (header.line == INT32_MIN)
        fail(Err::kSyntaxError);
    header.child.reset(readStatement());
    const i32 count = readInt32();
    // Counts are only read as they go, so only a negative count is rejected here; a false large
    // count runs into the end.
    if (count < 0)
        fail(Err::kSyntaxError);
    for (i32 i = 0; i < count; i++)
        header.labels.push_back(readSymbol());
}

jsOpStatement* BinaryScriptReader::finish(jsOpStatement* statement, Header& header) {
    // finish owns the statement at once, so a throw from setChild or addLabel frees it.
    Own<jsOpStatement> owned(statement);
    statement->setPosition(fileId, header.line);
    if (header.child)
        statement->setChild(header.child.release());
    for (DataPoolId label : header.labels)
        statement->addLabel(label);
    // A second statement on a line carries the line negated.
    if (header.line >= 0 || header.line < -1)
        lines.push_back(header.line >= 0 ? header.line : -header.line);
    return owned.release();
}

// -1 names no slot; the two special slots exist in every activation;
// others are checked against the layout when it has been read.
void BinaryScriptReader::noteSlot(i32 slot) {
    // -1 is kept for nodes that name no slot.
    if (slot == -1)
        return;
    // A slot outside any function has no activation to live in.
    if (functions.empty())
        fail(Err::kSyntaxError);
    FunctionFrame& frame = functions.back();
    // The special slots exist in every activation, so only their use is recorded; top-level code
    // may use neither.
    if (slot == Workspace::kArgumentsSlot || slot == Workspace::kCalleeSlot)
        frame.specialSlot = true;
    else if (slot < 0)
        fail(Err::kSyntaxError);
    else
        frame.highestSlot = std::max(frame.highestSlot, slot);
}

jsOpFunction* BinaryScriptReader::readFunctionBody() {
    // The body's declarations belong to its own statement lists.
    jsOpStatements* const outerStatements = setCurrentStatements(nullptr);
    // noteSlot records into this frame for the whole body, including nested nodes that are not
    // functions.
    functions.push_back(FunctionFrame());
    Header header;
    readHeader(header);

    // Entries are kept until the sizes are read, because the sizes come after them.
    std::vector<std::pair<DataPoolId, i32>> entries;
    const i32 count = readInt32();
    if (count < 0)
        fail(Err::kSyntaxError);
    for (i32 i = 0; i < count; i++) {
        const DataPoolId name = readSymbol();
        entries.emplace_back(name, readInt32());
    }
    // Each size is at most 65535, so the sum below is at most 196605 and cannot wrap.
    i32 sizes[3];   // parameters, variables (A), constants (B)
    for (i32& size : sizes) {
        size = readInt32();
        if (size < 0 || size > kMaxLayoutCount)
            fail(Err::kSyntaxError);
    }
    const DataPoolId name = readSymbol();
    // Only 16 bits of flags are stored; the u16 cast undoes readInt16's sign extension.
    const u32 flags = u16(readInt16());
    const i32 closingLine = readInt32();

    for (const auto& entry : entries) {
        // The untagged index must fall inside its group. An unknown tag has a limit of 0, so it
        // always fails.
        const i32 index = entry.second & ~ScopeInfo::kSlotTagMask;
        i32 limit;
        switch (entry.second & ScopeInfo::kSlotTagMask) {
            case ScopeInfo::kParameterSlot: limit = sizes[0]; break;
            case ScopeInfo::kVariableSlot: limit = sizes[1]; break;
            case ScopeInfo::kConstantSlot: limit = sizes[2]; break;
            default: limit = 0; break;
        }
        // For example, a parameter entry with index 3 fails when the function has 3 parameters.
        if (index >= limit)
            fail(Err::kSyntaxError);
    }
    // The frame is copied before pop_back, because functions.back() is invalid after it.
    const FunctionFrame frame = functions.back();
    functions.pop_back();
    const bool topLevel = functions.empty() || (flags & kTopLevelFlag);
    // Top-level code must use no local slot. Other functions must use slots below the sum, so
    // sizes of 2, 3 and 1 allow slots 0 through 5 and reject 6.
    if (topLevel ? (frame.highestSlot >= 0 || frame.specialSlot)
                 : frame.highestSlot >= sizes[0] + sizes[1] + sizes[2])
        fail(Err::kSyntaxError);

    ScopeInfo* info = new ScopeInfo;
    // The reader holds its own reference, and Release gives it back on every exit, including a
    // throw from the jsOpFunction constructor.
    info->incRef();
    struct Release {
        ScopeInfo* info;
        ~Release() { info->decRef(); }
    } release{info};
    for (const auto& entry : entries)
        info->symbols.put(entry.first, reinterpret_cast<void*>(intptr_t(entry.second)));
    info->parameters = sizes[0];
    info->variables = sizes[1];
    info->constants = sizes[2];
    info->name = name;
    // The stored half moves up with kCompiledFlag ORed in, and the lower half waits for the
    // directive record. For example, 0x0001 becomes 0x00050000.
    info->flags = (flags | kCompiledFlag) << 16;
    info->source = kCompiledSource;
    // Where the function begins, as the profiler keys it: the function's
    // line is its statement line, and the document's the only file it names.
    info->line = header.line;
    info->file = fileId;

    Own<jsOpFunction> body(new jsOpFunction(info, closingLine));
    body->setPosition(fileId, header.line);
    if (header.child)
        body->setBody(header.child.release());
    for (DataPoolId label : header.labels)
        body->addLabel(label);
    setCurrentStatements(outerStatements);
    // Bodies are pushed once complete, so inner functions come before the one holding them,
    // matching the order of each scope's flags, which follow its body.
    bodies.push_back(body.get());
    return body.release();
}

// Whether the text goes on with mark (line breaks skipped); steps over it
// when it does, and leaves the cursor when it does not.
bool BinaryScriptReader::skipMark(const char* mark) {
    // The lookahead is kept in a local, so cursor moves only on a full match.
    i32 at = cursor;
    for (const char* c = mark; *c; c++) {
        // The writer's line breaks can fall inside the mark, so they are skipped before each
        // character.
        while (at < end && ((text[at] & 0xFF) == '\n' || (text[at] & 0xFF) == '\r'))
            at++;
        if (at >= end || (text[at] & 0xFF) != unit(*c))
            return false;
        at++;
    }
    cursor = at;
    return true;
}

// The directive record after the root (CompiledScriptWriter). Text there
// that does not begin with its mark is skipped, as the format has it; a
// record that does must hold one entry per function read.
void BinaryScriptReader::readDirectiveRecord() {
    // The mark cannot start in the middle of a zero run, and text after the root without the mark
    // is ignored.
    if (pendingZeros > 0 || !skipMark(CompiledScriptWriter::kDirectiveMark))
        return;
    // The count must match every function read, including those dropped, whose slots stay as
    // nulls.
    if (readInt32() != i32(bodies.size()))
        fail(Err::kSyntaxError);
    for (jsOpFunction* body : bodies) {
        const u32 flags = u32(LxCore::u16(readInt16()));
        // Entries for dropped functions are read and discarded, and zero flags add nothing.
        if (body && flags)
            body->addDirectiveFlags(flags);
    }
}

jsOpcode* BinaryScriptReader::readStatements() {
    Own<jsOpStatements> list(new jsOpStatements);
    // 'N' nodes read below register into this list; nested lists restore this one when they
    // finish.
    jsOpStatements* const outer = setCurrentStatements(list.get());
    // Declarations from before this list are left alone; only those added after this mark belong
    // to it.
    const size_t mark = declarations.size();
    i32 count = readInt32();
    if (count < 0)
        fail(Err::kSyntaxError);
    for (i32 i = 0; i < count; i++) {
        // The builders own what they are given, even when they fail.
        if (jsOpFunction* function = readFunction())
            list->appendHoisted(function);
    }
    count = readInt32();
    if (count < 0)
        fail(Err::kSyntaxError);
    for (i32 i = 0; i < count; i++) {
        if (jsOpStatement* statement = readStatement())
            list->appendStatement(statement);
    }
    setCurrentStatements(outer);
    // Nested lists have already cut their own declarations, so only this list's are left above the
    // mark.
    for (size_t d = mark; d < declarations.size(); d++)
        list->appendDeclaration(declarations[d]);
    // The declarations are cut so the enclosing list does not register them again.
    declarations.resize(mark);
    return list.release();
}

jsOpcode* BinaryScriptReader::readSwitch() {
    Op discriminant(readRequired());
    std::vector<Own<jsOpList>> groups;
    i32 count = readInt32();
    if (count < 0)
        fail(Err::kSyntaxError);
    for (i32 i = 0; i < count; i++) {
        // A case group must be a list; a null group fails.
        groups.emplace_back(readList());
        if (!groups.back())
            fail(Err::kSyntaxError);
    }
    count = readInt32();
    // The bodies count must equal the groups count, pairing each body with group i.
    if (count != i32(groups.size()))
        fail(Err::kSyntaxError);
    std::vector<Own<jsOpStatement>> bodies;
    for (i32 i = 0; i < count; i++)
        bodies.emplace_back(readStatement());
    // discriminant is released only after the constructor returns, so a throwing constructor
    // leaves it to be freed.
    Own<jsOpSwitch> made(new jsOpSwitch(discriminant.get()));
    discriminant.release();
    for (size_t i = 0; i < groups.size(); i++)
        made->appendCase(groups[i].release(), bodies[i].release());
    return made.release();
}

// 'o': a count, then that many parts, each with its kind (0 markup, 1 in a
// tag, 2 an attribute value, 3 content).
jsOpcode* BinaryScriptReader::readXMLLiteral() {
    const i32 count = readInt32();
    if (count < 0)
        fail(Err::kSyntaxError);
    Own<jsOpXMLConstant> literal(new jsOpXMLConstant);
    for (i32 i = 0; i < count; i++) {
        Op part(readRequired());
        const i32 kind = readInt32();
        // Only the four kinds listed above are accepted.
        if (kind < 0 || kind > 3)
            fail(Err::kSyntaxError);
        literal->append(part.release(), kind);
    }
    return literal.release();
}

jsOpcode* BinaryScriptReader::readTry() {
    struct Clause {
        DataPoolId variable;
        Op guard;
        Own<jsOpStatement> body;
    };
    // This is the number of catch clauses; the finally block is read before them and may be null.
    const i32 count = readInt32();
    if (count < 0)
        fail(Err::kSyntaxError);
    Own<jsOpStatement> finallyBlock(readStatement());
    std::vector<Clause> clauses;
    for (i32 i = 0; i < count; i++) {
        Clause clause;
        clause.variable = readSymbol();
        clause.guard.reset(readNode());
        clause.body.reset(readStatement());
        clauses.push_back(std::move(clause));
    }
    // The guarded block itself is the header's child, which finish attaches after this.
    Own<jsOpTry> made(new jsOpTry(nullptr, finallyBlock.get()));
    finallyBlock.release();
    for (Clause& clause : clauses)
        made->appendCatch(clause.variable, clause.guard.release(), clause.body.release());
    return made.release();
}

// The fields after the letter (and after the statement header), in the
// order of the format's table.
jsOpcode* BinaryScriptReader::build(unit letter) {
    // The attribute and "for each" booleans exist only from version 2.0 on. The `flagged &&` tests
    // below read no character at all for older text.
    const bool flagged = version >= kFirstVersionWithFlags;
    switch (letter) {
        case 'A': {
            Own<jsOpList> elements(readList());
            return new jsOpArray(elements.release());
        }
        case 'B': {
            Own<jsOpVariable> target(readVariable());
            Op value(readNode());
            Variant constant;
            const bool hasConstant = readOptionalConstant(constant);
            const bool compound = readBool();
            // A compound assignment always needs a value node; a plain one may use the constant
            // instead.
            if (!value && (compound || !hasConstant))
                fail(Err::kSyntaxError);
            return new jsOpAssign(target.release(), value.release(), hasConstant ? &constant : nullptr, compound);
        }
        case 'C':
        case 'U': {
            const i32 op = letter == 'C' ? readOperator(kBinaryOperators, countOf(kBinaryOperators),
                                                        jsOpBinary::mapStoredOperator)
                                         : readOperator(kLogicalOperators, countOf(kLogicalOperators), sameOperator);
            Op left(readNode());
            Op right(readNode());
            Variant leftConstant, rightConstant;
            const bool hasLeft = readOptionalConstant(leftConstant);
            const bool hasRight = readOptionalConstant(rightConstant);
            // The right side needs a node or a constant; the left side may have neither.
            if (!right && !hasRight)
                fail(Err::kSyntaxError);
            const Variant* lc = hasLeft ? &leftConstant : nullptr;
            const Variant* rc = hasRight ? &rightConstant : nullptr;
            if (letter == 'C')
                return new jsOpBinary(op, left.release(), right.release(), lc, rc);
            return new jsOpLogAndOr(op, left.release(), right.release(), lc, rc);
        }
        case 'D': {
            const DataPoolId label = readSymbol();
            return new jsOpBreak(label, readBool());
        }
        case 'E': {
            Op callee(readRequired());
            Own<jsOpList> arguments(readList());
            const bool construct = readBool();
            return new jsOpCall(callee.release(), arguments.release(), construct);
        }
        case 'F': {
            Variant value;
            readConstant(value);
            return new jsOpConstant(value);
        }
        case 'G':
        case 'S': {
            const DataPoolId name = readSymbol();
            const i32 slot = readInt32();
            // The slot is noted for the enclosing function's check, which waits until its layout
            // has been read.
            noteSlot(slot);
            Op value(readNode());
            Variant constant;
            const bool hasConstant = readOptionalConstant(constant);
            const bool compound = readBool();
            const bool discard = readBool();
            // A 'G' node ignores compound, so only 'S' requires a value for it.
            if (!value && ((compound && letter == 'S') || !hasConstant))
                fail(Err::kSyntaxError);
            const Variant* c = hasConstant ? &constant : nullptr;
            if (letter == 'G')
                return new jsOpConstAssign(slot, name, value.release(), c, discard);
            return new jsOpLocalAssign(slot, name, value.release(), c, compound, discard);
        }
        case 'H':
            return new jsOpDebugger;
        case 'I': {
            Op condition(readRequired());
            // The loop body is the header's child, which finish sets; the same holds for the null
            // bodies below.
            return new jsOpDo(condition.release(), nullptr);
        }
        case 'J': {
            Op expression(readRequired());
            return new jsOpExprStatement(expression.release());
        }
        case 'K': {
            Op init(readNode());
            Op condition(readNode());
            Op update(readNode());
            return new jsOpFor(init.release(), condition.release(), update.release(), nullptr);
        }
        case 'L': {
            Own<jsOpVariable> target(readVariable());
            Op object(readRequired());
            const i32 slot = readInt32();
            noteSlot(slot);
            const DataPoolId name = readSymbol();
            // The flag is read only for flagged versions; older text means a plain for-in.
            const bool each = flagged && readBool();
            return new jsOpForIn(target.release(), slot, name, object.release(), nullptr, each);
        }
        case 'N': {
            // A declaration must sit inside a statements list, so readStatements can register it.
            if (!currentStatements)
                fail(Err::kSyntaxError);
            Own<jsOpFunction> function(readFunction());
            if (!function)
                fail(Err::kSyntaxError);
            Own<jsOpFunctionDecl> declaration(new jsOpFunctionDecl(function.get()));
            function.release();
            // The declaration is kept pending until its list takes it, or until drop cuts it.
            declarations.push_back(declaration.get());
            return declaration.release();
        }
        case 'O': {
            Op condition(readRequired());
            Own<jsOpStatement> elseBranch(readStatement());
            return new jsOpIf(condition.release(), nullptr, elseBranch.release());
        }
        case 'P': {
            Own<jsOpVariable> target(readVariable());
            // The step is cut to 16 bits, as the writer's writeInt16 wrote it.
            const i32 step = readInt16();
            const bool postfix = readBool();
            return new jsOpIncDec(target.release(), step, postfix);
        }
        case 'Q':
        case 'X':
        case 'V':
        case 'e':
        case 'j': {
            // These classes share a name and flag prefix. 'e' reads both and uses neither.
            const DataPoolId name = readSymbol();
            const bool attribute = flagged && readBool();
            if (letter == 'j')
                return new jsOpName(name, attribute);
            if (letter == 'e')
                return new jsOpThis;
            if (letter == 'V') {
                const i32 slot = readInt32();
                noteSlot(slot);
                return new jsOpLocalVariable(slot, name);
            }
            Op object(readRequired());
            if (letter == 'X')
                return new jsOpProperty(object.release(), name, attribute);
            Op index(readRequired());
            return new jsOpIndex(object.release(), index.release(), attribute);
        }
        case 'R': {
            const i32 count = readInt32();
            if (count < 0)
                fail(Err::kSyntaxError);
            std::vector<Op> entries;
            for (i32 i = 0; i < count; i++)
                entries.emplace_back(readNode());
            // The entries are collected first because the list's boolean follows them in the text.
            Own<jsOpList> list(new jsOpList(readBool()));
            for (Op& entry : entries)
                list->append(entry.release());
            return list.release();
        }
        case 'T': {
            const DataPoolId name = readSymbol();
            const i32 slot = readInt32();
            noteSlot(slot);
            const f64 step = readNumber();
            return new jsOpLocalIncDec(slot, name, step, readBool());
        }
        case 'W': {
            Own<jsOpObject> object(new jsOpObject(readSymbol()));
            const i32 count = readInt32();
            if (count < 0)
                fail(Err::kSyntaxError);
            for (i32 i = 0; i < count; i++) {
                const DataPoolId name = readSymbol();
                // Every property needs a value node.
                object->append(name, readRequired());
            }
            return object.release();
        }
        case 'Y': {
            String pattern, flags;
            readString(pattern);
            readString(flags);
            return new jsOpRegExp(pattern, flags);
        }
        case 'Z': {
            Op value(readNode());
            return new jsOpReturn(value.release());
        }
        case 'a': {
            Own<jsOpVariable> counter(readVariable());
            const f64 start = readNumber();
            Op limit(readRequired());
            const f64 step = readNumber();
            const i32 slot = readInt32();
            noteSlot(slot);
            const i32 compare = readOperator(kComparisons, countOf(kComparisons), sameOperator);
            // The loop needs either a counter that asVariable accepts or a slot.
            if ((!counter || !counter->asVariable()) && slot == -1)
                fail(Err::kSyntaxError);
            return new jsOpSimpleFor(counter.release(), slot, start, limit.release(), step, compare, nullptr);
        }
        case 'b':
            return readStatements();
        case 'c':
            return readSwitch();
        case 'd': {
            Op condition(readRequired());
            Op thenValue(readRequired());
            Op elseValue(readRequired());
            return new jsOpTernary(condition.release(), thenValue.release(), elseValue.release());
        }
        case 'f': {
            Op value(readRequired());
            return new jsOpThrow(value.release());
        }
        case 'g':
            return readTry();
        case 'h':
        case 'i': {
            const i32 op = letter == 'h'
                               ? readOperator(kUnaryOperators, countOf(kUnaryOperators), jsOpUnary::mapStoredOperator)
                               : readOperator(kReferenceOperators, countOf(kReferenceOperators),
                                              jsOpUnary::mapStoredOperator);
            Op operand(readRequired());
            if (letter == 'h')
                return new jsOpUnary(op, operand.release());
            // 'i' works on a reference, so its operand must be one of the variable classes.
            if (!isVariableLetter(operand->letter()))
                fail(Err::kSyntaxError);
            return new jsOpUnaryRef(op, operand.release());
        }
        case 'k': {
            Op operand(readRequired());
            return new jsOpVoid(operand.release());
        }
        case 'l': {
            Op condition(readNode());
            return new jsOpWhile(condition.release(), nullptr);
        }
        case 'm': {
            Op object(readRequired());
            return new jsOpWith(object.release(), nullptr);
        }
        case 'o':
            return readXMLLiteral();
        case 'p': {
            const DataPoolId nsName = readSymbol();
            const bool attribute = flagged && readBool();
            Op object(readNode());
            Own<jsOpVariable> nsExpression(readVariable());
            Op localExpression(readNode());
            const DataPoolId localName = readSymbol();
            return new jsOpXMLQualifiedName(object.release(), nsName, nsExpression.release(), localExpression.release(),
                                            localName, attribute);
        }
        case 'q': {
            const DataPoolId name = readSymbol();
            const bool attribute = flagged && readBool();
            Op object(readRequired());
            Own<jsOpVariable> nameReference(readVariable());
            Op nameExpression(readNode());
            return new jsOpXMLDescendants(object.release(), nameReference.release(), nameExpression.release(), name,
                                          attribute);
        }
        case 'r': {
            // The name and flag are read only to move past them; the node does not take them.
            readSymbol();
            if (flagged)
                readBool();
            Op object(readRequired());
            Op predicate(readRequired());
            return new jsOpXMLPredicate(object.release(), predicate.release());
        }
        case 's': {
            const i32 op = readOperator(kUnaryOperators, countOf(kUnaryOperators), jsOpUnary::mapStoredOperator);
            Op operand(readRequired());
            return new jsOpXMLUnaryRef(op, operand.release());
        }
        default:
            // This catches letters in the accepted range that have no builder.
            fail(Err::kSyntaxError);
    }
}

}  // namespace LxScript
