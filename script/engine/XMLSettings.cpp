/*
 * Keeps one XML settings record per engine in the engine's own slot, made on first use by
 * current(), and reads or puts back its default namespace; XMLNamespaceKeeper copies that
 * namespace when an activation starts and writes it back when it ends.
 */
#include "script/engine/XMLSettings.h"

#include <new>

#include "script/engine/RealEngine.h"

namespace LxScript {

using LxCore::String;

XMLSettings* XMLSettings::current() {
    // Any current engine that is not a RealEngine has no slot, so callers get null.
    auto* engine = dynamic_cast<RealEngine*>(Engine::getCurrent());
    if (!engine)
        return nullptr;
    LxCore::Root*& slot = engine->xmlSettingsSlot();
    if (!slot) {
        // Frames keep the default namespace from now on.
        engine->watchFrames();
        slot = new XMLSettings;
    }
    return static_cast<XMLSettings*>(slot);
}

i32 XMLSettings::formatting() {
    const XMLSettings* s = current();
    if (!s)
        return 2;
    return s->prettyPrinting ? s->prettyIndent : -1;
}

String defaultXMLNamespaceOf(RealEngine& engine) {
    const auto* s = static_cast<const XMLSettings*>(engine.xmlSettingsSlot());
    return s ? s->defaultNamespace : String();
}

// The union member holds no live String until this placement new; restore destroys it only when
// had is set, which is exactly when this ran.
void XMLNamespaceKeeper::keep() { new (&before) String(static_cast<const XMLSettings*>(*settings)->defaultNamespace); }

// Settings made during the activation go back to the empty namespace.
void XMLNamespaceKeeper::restore() noexcept {
    auto* s = static_cast<XMLSettings*>(*settings);
    if (had) {
        if (s)
            s->defaultNamespace = before;
        before.~String();
    } else if (s) {
        s->defaultNamespace = String();
    }
}

void restoreDefaultXMLNamespace(RealEngine& engine, const String& uri) noexcept {
    if (auto* s = static_cast<XMLSettings*>(engine.xmlSettingsSlot()))
        s->defaultNamespace = uri;
}

}  // namespace LxScript
