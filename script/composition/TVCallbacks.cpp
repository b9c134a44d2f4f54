/*
 * Implements the core's host callbacks on top of the script engine. Each callback answers from
 * whichever engine Engine::getCurrent reports, or with a neutral value when there is none. install
 * swaps the single process-wide instance and clears the current pointer before it deletes the old
 * one. getLocaleInfo reads only plain own slots of the global "$" object, so no native or script
 * code runs, and a thread-local nesting count makes any re-entrant call on the same thread return
 * at once. Host words are kept in each script object's host-data slot, and every value that is not
 * an object shares one word.
 */
#include "script/composition/TVCallbacks.h"

#include "core/Dictionary.h"
#include "core/Localizer.h"
#include "core/String.h"
#include "core/Variant.h"
#include "script/engine/Dispatcher.h"
#include "script/engine/DispatcherDictionary.h"
#include "script/engine/Property.h"
#include "script/engine/RealEngine.h"
#include "script/engine/Runner.h"
#include "script/engine/Symbols.h"
#include "script/frontend/DataPool.h"
#include "script/library/dollar/DollarClass.h"
#include "script/library/e4x/XMLObject.h"

namespace LxCore {

using LxScript::DataPool;
using LxScript::Object;
using LxScript::Property;
using LxScript::RealEngine;

namespace {

// The one instance that install made, or null; it is owned here and deleted by the next install.
TVCallbacks* installed = nullptr;
intptr_t sharedWord = 0;            // the host word of values that are no script object
// Depth of getLocaleInfo calls on this thread; while it is above zero, a further call returns
// before touching its outputs.
thread_local u32 localeNesting = 0;

// Null when no engine is current or the current one is not a RealEngine; every caller treats both
// cases as having no engine.
RealEngine* currentEngine() { return dynamic_cast<RealEngine*>(LxScript::Engine::getCurrent()); }

// A plain own slot's value; null for any other kind of slot, which would run
// native or script code to answer.
const Variant* plainValue(Object* object, LxScript::DataPoolId name) {
    if (!object)
        return nullptr;
    // Only own slots are searched, so a "zstringInfo" inherited through a prototype is never read.
    Property* slot = object->findOwnProperty(name, 0);
    return slot && slot->getKind() == Property::kPlain ? &slot->cachedValue() : nullptr;
}

// Keeps the nesting count for one call on every way out.
struct Nesting {
    Nesting() { localeNesting++; }
    ~Nesting() { localeNesting--; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
};

}  // namespace

void TVCallbacks::getLocaleInfo(String& locale, String& info) {
    RealEngine* engine = currentEngine();
    if (!engine || localeNesting > 0)
        return;
    // Counted before any read, so a localisation set off by what follows meets the check above;
    // the destructor undoes the count on every return.
    const Nesting nesting;
    // What "$".locale reads: the engine's own setting, else the localizer's.
    locale = engine->getLocaleText().isEmpty() ? Localizer::getCurrentLocale() : engine->getLocaleText();
    // Before initialization the global object is left alone, so only locale is set.
    if (!engine->isInitialized())
        return;
    const Variant* dollar = plainValue(engine->getGlobalObject(), LxScript::Sym::kDollar);
    Object* holder = dollar ? LxScript::objectOf(*dollar) : nullptr;
    const Variant* zstring = holder ? plainValue(holder, DataPool::get().add("zstringInfo")) : nullptr;
    // A missing slot, an accessor slot or a non-string value leaves info as the caller passed it.
    if (zstring && zstring->getType() == Variant::kString)
        info = zstring->toString();
}

Dictionary* TVCallbacks::createDictionary() { return new LxScript::DispatcherDictionary; }

void TVCallbacks::getCurrentScriptFile(String& out) {
    out.clear();
    RealEngine* engine = currentEngine();
    if (!engine)
        return;
    // Walks outward from the innermost frame and stops at the first one with a proper file name;
    // out stays empty if none has one.
    for (LxScript::RuntimeEnv* frame = engine->getCurrentFrame(); frame; frame = frame->previous) {
        if (LxScript::hasProperFileName(*frame)) {
            out = DataPool::get().getSymbol(frame->fileId);
            return;
        }
    }
}

Dictionary* TVCallbacks::createDefaultDictionary() {
    Dictionary* dictionary = new Dictionary(kScriptClient);
    // If adding the XML classes throws, the half-built dictionary is freed before the exception
    // goes on, so the caller gets either a full dictionary or none.
    try {
        dictionary->addClasses(LxScript::getXMLClassTable());
    } catch (...) {
        delete dictionary;
        throw;
    }
    return dictionary;
}

void TVCallbacks::getSymbolName(String& out, u32 id) { out = DataPool::get().getSymbol(LxScript::DataPoolId(id)); }

LxScript::Engine* TVCallbacks::getCurrentEngine() { return LxScript::Engine::getCurrent(); }

intptr_t TVCallbacks::getObjectData(const Variant& value) {
    Object* object = LxScript::objectOf(value);
    // Every non-object value reads the same shared word, so setting data through one primitive
    // changes what all the others read.
    return object ? intptr_t(*object->getHostDataSlot()) : sharedWord;
}

void TVCallbacks::setObjectData(const Variant& value, intptr_t data) {
    if (Object* object = LxScript::objectOf(value))
        *object->getHostDataSlot() = u64(data);
    else
        sharedWord = data;
}

bool TVCallbacks::pollWork(u32 units) {
    RealEngine* engine = currentEngine();
    // With no current engine the poll answers true.
    return !engine || engine->pollWork(units);
}

bool TVCallbacks::workHasDeadline() {
    RealEngine* engine = currentEngine();
    return engine && engine->hasDeadline();
}

void TVCallbacks::install(bool start) {
    // The current pointer is cleared before deleting, so the core never holds a deleted instance;
    // when start is false, nothing is installed afterwards.
    Callbacks::setCurrent(nullptr);
    delete installed;
    installed = start ? new TVCallbacks : nullptr;
    Callbacks::setCurrent(installed);
}

}  // namespace LxCore
