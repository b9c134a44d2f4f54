// Source text of values and the default string conversion of objects.
#include "script/library/SourceText.h"

#include "core/CharClass.h"
#include "core/ErrorCodes.h"
#include "core/Localizer.h"
#include "script/engine/Object.h"
#include "script/engine/RealEngine.h"
#include "script/engine/Symbols.h"
#include "script/engine/TVContext.h"

namespace LxScript {

using LxCore::String;
using LxCore::unit;
namespace Err = LxCore::Err;

namespace {

// Bit of the engine's debug flags that, like a positive localizeNesting in the thread's TVContext,
// makes defaultObjectText look for a locale-named property before the class text.
constexpr u32 kLocalizeFlag = 0x200;

DataPool& pool() { return DataPool::get(); }

// Any nonzero code counts. The helpers check it after each call that may run script or convert a
// value, and answer false so every caller up the chain stops too.
bool errorPending(Engine& engine) { return engine.getError().getCode() != 0; }

// "[object Class]" of each built-in class, made once and shared by every
// result (a copy is a count), never let go, so no order of ending matters.
constexpr u32 kBuiltInClasses = u32(Sym::kXMLList - Sym::kArray) + 1;

// Answers null for a class that Sym::isBuiltInClass rejects; the caller then builds the text from
// the class name. The table is indexed from Sym::kArray and holds one entry per id from
// Sym::kArray through Sym::kXMLList, so classId Sym::kArray + 2 reads texts[2].
const String* builtInObjectText(DataPoolId classId) {
    if (!Sym::isBuiltInClass(classId))
        return nullptr;
    static const String* const texts = [] {
        auto* made = new String[kBuiltInClasses];
        for (u32 i = 0; i < kBuiltInClasses; i++) {
            made[i] = u"[object ";
            made[i] += pool().getSymbol(DataPoolId(Sym::kArray + i));
            made[i] += u']';
        }
        return made;
    }();
    return &texts[classId - Sym::kArray];
}

// The first unit must pass isIdentifierStart and each later one isIdentifierPart: "a1" passes,
// "1a" fails at once, and empty text fails.
bool isIdentifierText(const String& name) {
    const i32 n = name.length();
    if (n == 0 || !LxCore::isIdentifierStart(name[0]))
        return false;
    for (i32 i = 1; i < n; i++)
        if (!LxCore::isIdentifierPart(name[i]))
            return false;
    return true;
}

// Calls the object's method of that name without arguments. False when the
// property holds no function: nothing ran.
bool callMethod(Object& object, DataPoolId name, Variant& result) {
    Variant method;
    object.get(name, method, kFindCallable);
    // A value that is no object, or an object that is no function, answers false before any call
    // is made.
    Object* callee = objectOf(method);
    if (!callee || !callee->asFunction())
        return false;
    // Holds a reference to the callee while it runs.
    ObjectRef held(callee);
    LxCore::Array none;
    callee->call(&object, none, result);
    return true;
}

}  // namespace

// Entering fails when sourceDepth has reached kMaxSourceDepth or checkStack reports too little
// stack. The error is then set and entered stays false, so the destructor takes nothing back.
// Callers test ok() before nesting deeper.
SourceNesting::SourceNesting(Engine& engine) : context(&TVContext::get()) {
    entered = context->sourceDepth < kMaxSourceDepth && context->checkStack();
    if (entered)
        context->sourceDepth++;
    else
        engine.setError(Err::kStackOverrun);
}

SourceNesting::~SourceNesting() {
    if (entered)
        context->sourceDepth--;
}

void appendQuoted(String& out, const String& text, bool escapeNonAscii) {
    String quoted = text.toSource(escapeNonAscii);
    // Line separators end a string literal; the core escapes them only
    // with the rest of non-ASCII.
    if (!escapeNonAscii && (quoted.find(unit(0x2028)) >= 0 || quoted.find(unit(0x2029)) >= 0)) {
        const unit lineSeparator[] = {0x2028, 0};
        const unit paragraphSeparator[] = {0x2029, 0};
        quoted.replaceAll(String(lineSeparator), String("\\u2028"));
        quoted.replaceAll(String(paragraphSeparator), String("\\u2029"));
    }
    out += quoted;
}

bool isPlainName(const String& text) {
    if (!isIdentifierText(text))
        return false;
    // Adding interns the text in the pool. The name prints bare only when its id falls outside
    // kFirstReservedWord..kLastReservedWord, so reserved words come out quoted.
    const DataPoolId id = pool().add(text.chars());
    return id < kFirstReservedWord || id > kLastReservedWord;
}

// Index names and plain names print bare; all else is quoted with non-ASCII escaped. A key "a b"
// gives a quoted literal, and a key 5 gives 5.
void appendPropertyKey(String& out, DataPoolId name) {
    u32 index;
    const String text = pool().getSymbol(name);
    // "-0" names index 0 but is no key a literal can spell bare.
    if ((name != Sym::kMinusZero && isIndexId(name, index)) || isPlainName(text))
        out += text;
    else
        appendQuoted(out, text, true);
}

// An object with a toSource method prints as that method's result converted to text, unquoted; an
// object without one prints as its quoted string conversion. A primitive string is quoted, other
// primitives print as their text, and that path answers true.
bool appendValueSource(RealEngine& engine, const Variant& value, String& out, bool escapeNonAscii) {
    if (Object* o = objectOf(value)) {
        ObjectRef held(o);
        Variant result;
        if (!callMethod(*o, pool().add("toSource"), result)) {
            String text = value.toString();
            if (errorPending(engine))
                return false;
            appendQuoted(out, text, escapeNonAscii);
            return true;
        }
        if (errorPending(engine))
            return false;
        String text = result.toString();
        if (errorPending(engine))
            return false;
        out += text;
        return true;
    }
    String text = value.toString();
    if (value.getType() == Variant::kString)
        appendQuoted(out, text, escapeNonAscii);
    else
        out += text;
    return true;
}

// Writes {key:value, ...} over the for-in property ids, and a live object prints {} unread. Plain
// nested objects (class Sym::kObject) recurse, with each level counted by SourceNesting. A value
// that is the object itself prints this instead of recursing.
bool appendObjectSource(RealEngine& engine, Object& object, String& out) {
    if (object.getLiveObject()) {
        out += "{}";
        return true;
    }
    SourceNesting level(engine);
    if (!level.ok())
        return false;
    ObjectRef self(&object);
    LxCore::SimpleArray ids;
    object.getPropertyIDs(ids, kListForIn);
    out += unit('{');
    for (i32 i = 0; i < ids.getCount(); i++) {
        // A false pollWork ends the walk: the caller gets false, and out keeps the text written so
        // far, with no closing brace.
        if (!engine.pollWork())
            return false;
        const DataPoolId name = DataPoolId(ids.get(i));
        Variant value;
        object.get(name, value, 0);
        if (errorPending(engine))
            return false;
        if (i > 0)
            out += ", ";
        appendPropertyKey(out, name);
        out += unit(':');
        Object* nested = objectOf(value);
        if (nested == &object) {
            out += "this";
        } else if (nested && nested->getClassID() == Sym::kObject) {
            if (!appendObjectSource(engine, *nested, out))
                return false;
        } else if (!appendValueSource(engine, value, out, false)) {
            return false;
        }
    }
    out += unit('}');
    return true;
}

// With localizing on, tries properties named by the locale; for "de_DE" the order is de_DE_Win,
// de_DE, de_Win, de, en, and the first one present gives the text. Otherwise, or when none is
// present, built-in classes share their cached text and others get "[object " + class name + "]".
bool defaultObjectText(RealEngine& engine, Object& object, String& out) {
    const u32 flags = engine.getDebugFlags() | engine.getEffectiveDebugFlags();
    TVContext* context = TVContext::find();
    if ((flags & kLocalizeFlag) || (context && context->localizeNesting > 0)) {
        // A table may name itself, or another table that names it.
        SourceNesting level(engine);
        if (!level.ok())
            return false;
        ObjectRef self(&object);
        String locale = engine.getLocaleText();
        if (locale.isEmpty())
            locale = LxCore::Localizer::getCurrentLocale();
        auto withWin = [](String text) { return text += "_Win"; };
        String candidates[5];
        i32 count = 0;
        candidates[count++] = withWin(locale);
        candidates[count++] = locale;
        const i32 underscore = locale.find(unit('_'));
        if (underscore >= 0) {
            const String language = locale.substr(0, underscore);
            candidates[count++] = withWin(language);
            candidates[count++] = language;
        }
        candidates[count++] = String("en");
        for (i32 i = 0; i < count; i++) {
            if (candidates[i].isEmpty())
                continue;
            Variant value;
            if (!object.get(pool().add(candidates[i].chars()), value, 0))
                continue;
            if (errorPending(engine))
                return false;
            out = value.toString();
            return !errorPending(engine);
        }
    }
    if (const String* shared = builtInObjectText(object.getClassID())) {
        out = *shared;
        return true;
    }
    String name;
    object.getClassName(name);
    // Put together in place: a format would cost more than the text.
    out = u"[object ";
    out += name;
    out += u']';
    return true;
}

}  // namespace LxScript
