// The pattern algorithms behind RegExp and String's match, search, replace
// and split, over the core's regular expressions, and the per-engine record
// of the last successful match that RegExp's class-level properties report.
// Nothing here runs script except through a Replacer; every operation holds
// its own counted pattern and text, so script that recompiles or drops them
// meanwhile changes nothing under it. Each operation counts its work (a unit
// a match, with the matcher's steps and the text a replacement writes) on a
// meter of its own, so a running script's deadline or halt stops it.
#pragma once
#include <optional>
#include <vector>

#include "core/Array.h"
#include "core/Callbacks.h"
#include "core/Refcountable.h"
#include "core/RegExp.h"
#include "core/String.h"
#include "core/Types.h"

namespace LxScript {

using LxCore::f64;
using LxCore::i32;
using LxCore::u16;
using LxCore::u32;

// What the operations answer besides 0: the error a match stopped with
// before it could tell (the core's Err::kEngineTimeout past the bound on its
// steps, 27 past its backtracking memory), or a status saying that the engine
// holds the error already: this when a replacer failed, the core's
// kRegExpInterrupted when the work was stopped (a deadline or a halt).
constexpr i32 kPatternScriptFailed = -2;

// Class-level switches of reGlobals::flags (the same bits as a pattern's).
constexpr u16 kClassGlobal = 1;
constexpr u16 kClassIgnoreCase = 2;
constexpr u16 kClassMultiline = 4;

// A pattern's capture pairs: in place for the few groups most patterns
// have, else on the core heap.
class CaptureArray {
public:
    explicit CaptureArray(const LxCore::RegExp& pattern) : pairs(room) {
        const i32 count = pattern.getGroupCount() > 1 ? pattern.getGroupCount() : 1;
        if (count > kInPlace)
            pairs = pattern.allocCaptures();
        else
            for (i32 g = 0; g < count; g++)
                room[g] = {-1, 0};
    }
    ~CaptureArray() {
        if (pairs != room)
            LxCore::Heap::free(pairs);
    }
    CaptureArray(const CaptureArray&) = delete;
    CaptureArray& operator=(const CaptureArray&) = delete;
    LxCore::CapturePair& operator[](i32 i) { return pairs[i]; }
    LxCore::CapturePair* get() { return pairs; }

private:
    static constexpr i32 kInPlace = 10;
    LxCore::CapturePair room[kInPlace];
    LxCore::CapturePair* pairs;
};

// Patterns compiled lately, by source and flags: a script that makes the
// same pattern again (a literal in a loop or a function, new RegExp of the
// same text) takes the compiled one, which nothing changes once made.
class CompiledPatterns {
public:
    // The pattern of source and flags: kept, or compiled now (and kept when
    // it compiled). general: compiled now, nothing kept or asked.
    LxCore::RegExp compile(const LxCore::String& source, u32 flags, bool general);

private:
    static constexpr u32 kEntries = 64;
    static u32 entryOf(const LxCore::String& source, u32 flags);
    std::optional<LxCore::RegExp> entries[kEntries];
};

// One engine's match globals, made on first use; the engine deletes them.
class reGlobals : public LxCore::NativeData {
public:
    CompiledPatterns compiled;  // the patterns this engine made lately

    LxCore::String lastInput;   // the text of the last match
    LxCore::String input;       // RegExp.input, set only by assignment
    i32 leftEnd = 0;            // start of the last match
    f64 rightStart = 0;         // end of the last match
    u16 flags = 0;              // kClass... switches

    // The matching step: searches text from start with the pattern's flags
    // joined by the class-level ones; a match fills the globals. Returns 0
    // with end set to the match end (-1 when nothing matched), the error the
    // match stopped with, or with a meter kRegExpInterrupted when the meter
    // said to stop (a unit counts the step itself).
    i32 match(const LxCore::RegExp& pattern, const LxCore::String& text, i32 start,
              CaptureArray& pairs, i32& end, LxCore::WorkMeter* meter = nullptr);

    // The last match: whole text, then each group (undefined: unset). Its
    // texts are cut from the last input when first asked for: most matches
    // are followed by another before anyone reads them.
    const LxCore::Array& matches() const;

private:
    // The pattern recompiled with the class-level flags, kept while the
    // pattern and the flags stay the same.
    std::optional<LxCore::RegExp> base;
    std::optional<LxCore::RegExp> effective;
    // Where the last match's groups lie in lastInput, and their list once cut.
    std::vector<LxCore::CapturePair> groups;
    mutable LxCore::Array list;
    mutable bool listCut = true;

    const LxCore::RegExp& effectivePattern(const LxCore::RegExp& pattern);
};

// A replace that calls script for each match.
class Replacer {
public:
    virtual ~Replacer() = default;
    // args: each group's text (undefined for one that did not take part),
    // the match's offset and the text. False when the call failed.
    virtual bool replace(const LxCore::Array& args, LxCore::String& out) = 0;
};

// Where match and split put what they cut, in order: a list, or the
// elements of the array a call answers, made as they come (RegExpClass.cpp).
class PieceSink {
public:
    virtual ~PieceSink() = default;
    // The units [start, end) of text. False: stop, an error is pending (the
    // work was stopped).
    virtual bool piece(const LxCore::String& text, i32 start, i32 end) = 0;
    // A group that took no part.
    virtual bool unset() = 0;
    virtual u32 count() const = 0;
    // After an error: what was put so far is not an answer.
    virtual void discard() = 0;
};

// Pieces gathered in a core list (emptied first).
class ListPieces final : public PieceSink {
public:
    explicit ListPieces(LxCore::Array& list) : list(list) { list.setLength(0); }
    bool piece(const LxCore::String& text, i32 start, i32 end) override;
    bool unset() override;
    u32 count() const override { return list.length(); }
    void discard() override { list.setLength(0); }

private:
    LxCore::Array& list;
};

// String.prototype.match: the group texts of one match, or with the
// pattern's own global flag every whole match; index is the start of the
// last successful match. No piece means null.
i32 collectMatches(reGlobals& globals, const LxCore::RegExp& pattern, const LxCore::String& text,
                   PieceSink& list, i32& index);
// String.prototype.search: the first match's start, -1 when none.
i32 findFirstMatch(reGlobals& globals, const LxCore::RegExp& pattern, const LxCore::String& text,
                  i32& position);
// String.prototype.replace: the matches in the original text replaced, by
// the replacer when given, else by the replacement text with its "$" forms.
i32 replaceMatches(reGlobals& globals, const LxCore::RegExp& pattern, const LxCore::String& text,
                   const LxCore::String& replacement, Replacer* replacer, LxCore::String& out);
// String.prototype.split: the pieces between matches, each followed by the
// groups; limit counts separators.
i32 splitAtMatches(reGlobals& globals, const LxCore::RegExp& pattern, const LxCore::String& text,
                   u32 limit, PieceSink& pieces);

}  // namespace LxScript
