// Regular expressions: a pattern compiled with the flags of the first byte
// (global, ignoreCase, multiline in its low bits) and matched over the text
// after the zero byte as a global search walks it, once as it is and once
// compiled and matched without the shortcuts that spare choices: both must
// give the same answers. The bound on a match's steps starts at a million
// (and grows with the short text), so a runaway pattern stops well inside
// the time a fuzzer allows one input.
#include <string>

#include "core/RegExp.h"
#include "core/String.h"
#include "fuzz/FuzzSupport.h"

using namespace LxCore;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TavrelFuzz::setUp();
    setRegExpStepFloorForTests(1000000);
    return 0;
}

namespace {

// One global search: each match's pairs in turn, or the status it stopped
// with.
std::string walk(const RegExp& re, const String& text, bool shortcuts) {
    setRegExpShortcutsForTests(shortcuts);
    std::string out;
    CapturePair* pairs = re.allocCaptures();
    i32 at = 0;
    for (int round = 0; round < 8; ++round) {
        bool matched = false;
        if (const i32 status = execRegExp(re, text, at, pairs, matched)) {
            out += "stopped " + std::to_string(status);
            break;
        }
        if (!matched) break;
        for (i32 g = 0; g < re.getGroupCount(); ++g) {
            if (pairs[g].start >= 0 && (pairs[g].start > pairs[g].end || pairs[g].end > text.length())) __builtin_trap();
            out += std::to_string(pairs[g].start) + "," + std::to_string(pairs[g].end) + " ";
        }
        out += "; ";
        at = pairs[0].end > at ? pairs[0].end : at + 1;
    }
    Heap::free(pairs);
    setRegExpShortcutsForTests(true);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const u32 flags = data[0] & 7;
    std::string first, second;
    TavrelFuzz::split(data + 1, size - 1, first, second);
    const String pattern = TavrelFuzz::text(reinterpret_cast<const uint8_t*>(first.data()), first.size());
    const String text = TavrelFuzz::text(reinterpret_cast<const uint8_t*>(second.data()), second.size());
    const RegExp quick = compileRegExp(pattern, flags);
    setRegExpShortcutsForTests(false);
    const RegExp plain = compileRegExp(pattern, flags);
    setRegExpShortcutsForTests(true);
    if (quick.isValid() != plain.isValid()) __builtin_trap();
    const std::string got = walk(quick, text, true);
    const std::string wanted = walk(plain, text, false);
    // The walks take different steps: one may stop at the bound where the
    // other answers.
    if (got != wanted && got.find("stopped") == std::string::npos && wanted.find("stopped") == std::string::npos)
        __builtin_trap();
    return 0;
}
