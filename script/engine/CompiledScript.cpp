// The compiled-script writer's primitives: items, zero runs, symbols and
// the 80-column rule.
#include "script/engine/CompiledScript.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/ErrorCodes.h"
#include "script/engine/Script.h"
#include "script/engine/ops/Opcode.h"
#include "script/frontend/Node.h"

namespace LxScript {

using LxCore::String;
using LxCore::Variant;
namespace Err = LxCore::Err;

namespace {

// Lines are broken by length: the first line holds 80 characters, and every later line holds 79
// characters plus its line feed, because the feed counts toward out's length. The reader drops
// line feeds wherever they fall, even inside an item.
constexpr i32 kLineWidth = 80;
// A run is written as '0' followed by the letter 63 + its length, so 27 is the longest run whose
// letter stays within 'Z'. For example, 30 zeros become "0Z" for 27 of them, then "0B" for the
// last 3.
constexpr i32 kLongestZeroRun = 27;
// A byte from 26 up takes two letters: kHighBits[byte / 32], then kLowBits[byte % 32]. For
// example, 200 gives 'm' (6) and then 'I' (8).
constexpr const char* kHighBits = "ghijklmn";
constexpr const char* kLowBits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef";

}  // namespace

CompiledScriptWriter::CompiledScriptWriter(String& out) : out(out) { out = kMagic; }

// A destructor must not throw, so any failure here is swallowed. write() has already flushed, so
// this call matters only when write() was never called or stopped early.
CompiledScriptWriter::~CompiledScriptWriter() {
    try {
        flushZeros();
    } catch (...) {
    }
}

i32 CompiledScriptWriter::write(Script& script) {
    error = 0;
    directiveFlags.clear();
    try {
        writeNode(reinterpret_cast<const jsOpcode*>(script.getRoot()));
        writeDirectiveRecord();
        // Here, not in the destructor, so that a shortage in the last run
        // of zeros is an error rather than a text cut short.
        flushZeros();
    } catch (i32 code) {
        // A thrown 0 would read as success, so it is reported as out of memory instead.
        error = code ? code : Err::kOutOfMemory;
    } catch (...) {
        error = Err::kOutOfMemory;
    }
    return error;
}

// The upper half goes through writeInt16, so halves from 0x8000 up are written negative. For
// example, 0x8004 is written as -32764, and the reader's u16 cast turns it back into 0x8004.
void CompiledScriptWriter::writeScopeFlags(u32 flags) {
    writeInt16(i32(flags >> 16));
    directiveFlags.push_back(LxCore::u16(flags & ScopeInfo::kDirectiveFlags));
}

// Only when a scope has directive flags: a document of a script without
// them is what it always was.
void CompiledScriptWriter::writeDirectiveRecord() {
    // This also returns when no scope was written, because all_of holds for an empty vector.
    if (std::all_of(directiveFlags.begin(), directiveFlags.end(), [](LxCore::u16 f) { return f == 0; }))
        return;
    // The mark goes through putChar, so pending zeros are flushed before it. Line feeds may fall
    // inside the mark, and the reader's skipMark steps over them.
    for (const char* c = kDirectiveMark; *c; c++)
        putChar(*c);
    writeInteger(i32(directiveFlags.size()));
    for (LxCore::u16 flags : directiveFlags)
        writeInt16(flags);
}

// pendingZeros is cleared before each putChar, so putChar does not re-enter this flush. A lone
// zero is written as the byte letter 'A', because a run letter for one zero would be '@', which is
// outside the 'A'..'Z' range the reader accepts.
void CompiledScriptWriter::flushZeros() {
    while (pendingZeros > 0) {
        const i32 n = pendingZeros;
        pendingZeros = 0;
        if (n == 1) {
            putChar('A');
            break;
        }
        const i32 k = n < kLongestZeroRun ? n : kLongestZeroRun;
        putChar('0');
        putChar(char(k + 63));
        pendingZeros = n - k;
    }
}

void CompiledScriptWriter::putChar(char c) {
    if (pendingZeros)
        flushZeros();
    // The check runs before appending, so the feed lands in front of the character that would
    // start the next line.
    if (out.length() % kLineWidth == 0)
        out += '\n';
    out += c;
}

// Zero bytes are only counted here. Zeros that end one item and begin the next merge into a single
// run, flushed by the next non-zero character.
void CompiledScriptWriter::writeByte(u32 byte) {
    byte &= 0xFF;
    if (byte == 0) {
        pendingZeros++;
    } else if (byte < 26) {
        putChar(char('A' + byte));
    } else {
        putChar(kHighBits[byte / 32]);
        putChar(kLowBits[byte % 32]);
    }
}

void CompiledScriptWriter::writeInteger(i32 value) {
    u32 magnitude = u32(value);
    // INT32_MIN has no positive i32 counterpart. It is written unsigned as 0x80000000 under '4'
    // with no 'y', and the reader maps that value back to -2147483648.
    if (value < 0 && value != i32(0x80000000)) {
        putChar('y');
        magnitude = u32(-value);
    }
    // Small magnitudes take one bare byte, and the reader recognises them by the absence of a
    // prefix. For example, 300 becomes '2', then byte 44 ("hM"), then byte 1 ("B"), giving "2hMB".
    if (magnitude < 256) {
        writeByte(magnitude);
    } else if (magnitude < 65536) {
        putChar('2');
        writeByte(magnitude);
        writeByte(magnitude >> 8);
    } else {
        putChar('4');
        for (i32 i = 0; i < 4; i++)
            writeByte(magnitude >> (8 * i));
    }
}

void CompiledScriptWriter::writeNumber(f64 value) {
    const Variant probe(value);
    probe.updateNumberFlags();
    // Negative zero fits no integer form without losing its sign, so it takes the raw form below.
    if ((probe.getFlags() & Variant::kInt32) && !(probe.getFlags() & Variant::kNegativeZero)) {
        writeInteger(i32(value));
        return;
    }
    // The double's raw bits are written low byte first with no 'y', since the sign is already in
    // the bits.
    putChar('8');
    u64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (i32 i = 0; i < 8; i++)
        writeByte(u32(bits >> (8 * i)));
}

void CompiledScriptWriter::writeString(const String& text) {
    writeInteger(text.length());
    for (i32 i = 0; i < text.length(); i++)
        writeInteger(i32(text[i]));
}

void CompiledScriptWriter::writeSymbol(DataPoolId id) {
    // Indexes start at 1, so a stored index is never a null pointer, and a null result from get
    // means the symbol has not been seen.
    if (void* known = symbols.get(id)) {
        writeInteger(i32(intptr_t(known)));
        return;
    }
    const i32 index = ++lastIndex;
    symbols.put(id, reinterpret_cast<void*>(intptr_t(index)));
    putChar('z');
    writeString(DataPool::get().getSymbol(id));
    writeInteger(index);
}

void CompiledScriptWriter::writeConstant(const Variant* value) {
    if (!value) {
        putChar('n');
        return;
    }
    const u32 type = value->getType();
    // The tag letter is 'a' + type, and the reader accepts only 'a' through 'e'.
    if (type > Variant::kString)
        throw Err::kCannotExecute;  // as an i32: the format cannot hold the type
    putChar(char('a' + type));
    switch (type) {
        case Variant::kBoolean:
            writeBool(value->toBoolean());
            break;
        case Variant::kNumber:
            writeNumber(value->toNumber());
            break;
        case Variant::kString:
            writeString(value->toString());
            break;
        default:
            break;
    }
}

// A null child is written as 'n', the same letter the reader returns as null.
void CompiledScriptWriter::writeNode(const jsOpcode* node) {
    if (node)
        node->write(*this);
    else
        putChar('n');
}

}  // namespace LxScript
