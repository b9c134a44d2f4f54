/*
 * Carries out each core call the binding exposes under the turn, a process-wide recursive mutex
 * that a TVDTurn holds for its lifetime, so calls from several threads run one at a time while a
 * thread already holding the turn may take it again. Most calls answer kTVDNotInitialized while
 * the session is down, then work on application names through normalised specifiers and convert
 * text between std::string UTF-8 and the core's String or LoString. The two path conversions need
 * no session and start the core library around themselves instead. A wait for the turn can be
 * given up through a callback, which leaves the turn not held.
 */
#include "modules/node-addon/source/TVDCoreAPI.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "core/Encoder.h"
#include "core/Error.h"
#include "core/FileSpec.h"
#include "core/InitTerm.h"
#include "core/String.h"
#include "modules/node-addon/source/TVDSession.h"
#include "modules/node-addon/source/TVDWorkers.h"
#include "objects/LoString.h"
#include "objects/Specifier.h"
#include "objects/Tellwire.h"
#include "objects/TellwireContext.h"
#include "objects/TellwireThread.h"
#include "script/engine/TVContext.h"
#include "script/frontend/Preprocessor.h"

using LxCore::FileSpec;
using LxCore::i32;
using LxCore::String;
using LxObjects::LoString;
using LxObjects::Tellwire;
using Specifier = LxObjects::Tellwire::Specifier;

namespace {

// Decodes at most String::kMaxLength bytes: a longer text is cut there rather than refused.
String fromUtf8(const std::string& text) {
    String out;
    const size_t n = text.size() > size_t(String::kMaxLength) ? size_t(String::kMaxLength) : text.size();
    out.decode(text.data(), i32(n), LxCore::utf8Encoder());
    return out;
}

// An encoding that yields no bytes pointer gives the empty string instead of building a
// std::string from null.
std::string toUtf8(const String& text) {
    const char* bytes = nullptr;
    LxCore::u32 length = 0;
    text.encode(bytes, length, LxCore::utf8Encoder());
    return std::string(bytes ? bytes : "", length);
}

// Copies exactly length() bytes, so zero bytes inside the text are kept.
std::string toStd(const LoString& text) { return std::string(text.text(), size_t(text.length())); }

// A normalised specifier of the whole text: one that names no application
// (a zero byte in it, say) gives the empty specifier.
Specifier normalized(const std::string& text) { return Specifier(text.data(), text.size(), true); }

// What Tellwire takes as a C string would end at a zero byte: a text that
// holds one is refused whole rather than cut.
bool holdsZero(const std::string& text) { return text.find('\0') != std::string::npos; }

bool up() { return TVDSession::get().isUp(); }

// The core library started around a call that needs no session.
class CoreInit {
public:
    // Each CoreInit pairs one init with one exit; copying is deleted so that no copy could run
    // exit a second time.
    CoreInit() { LxCore::InitTerm::init(); }
    ~CoreInit() { LxCore::InitTerm::exit(); }
    CoreInit(const CoreInit&) = delete;
    CoreInit& operator=(const CoreInit&) = delete;
};

// Recursive so that a thread already holding the turn (a pump callback that calls the binding
// again, say) can take it again; timed so that a waiting call can stop to ask whether it is still
// wanted.
std::recursive_timed_mutex gTurn;
// How many turns this thread holds at once; only the outermost one touches the stack limit.
thread_local int tTurnDepth = 0;

}  // namespace

// Blocks until the turn is free and never gives up, so this turn is always held.
TVDTurn::TVDTurn() {
    gTurn.lock();
    enter();
}

// Takes the turn at once when it is free; otherwise retries every kRecheckMilliseconds for as long
// as stillWanted(context) says yes. A turn not taken never runs enter, so its destructor releases
// nothing.
TVDTurn::TVDTurn(StillWanted stillWanted, void* context) {
    if (gTurn.try_lock()) {
        enter();
        return;
    }
    bool taken = false;
    while (!taken && stillWanted(context))
        taken = gTurn.try_lock_for(std::chrono::milliseconds(kRecheckMilliseconds));
    // Wanted when the wait began is not wanted now: asked once more.
    if (taken && !stillWanted(context)) {
        gTurn.unlock();
        taken = false;
    }
    if (taken)
        enter();
}

// held_ is what the destructor checks before unlocking; a nested turn counts itself in the depth
// and returns here without touching the stack limit.
void TVDTurn::enter() {
    held_ = true;
    if (tTurnDepth++ > 0)
        return;
    // A limit left from another thread's stack would mean nothing on this one.
    if (LxScript::TVContext* context = LxScript::TVContext::find()) {
        // Saved so that the outermost destructor can put it back; that destructor restores only a
        // nonzero saved limit.
        savedStackLimit_ = context->getStackLimit();
        context->setStackLimit(0);
    }
}

// Each held turn unlocks exactly once, matching its one lock of the recursive mutex.
TVDTurn::~TVDTurn() {
    if (!held_)
        return;
    // Only the outermost turn on this thread restores the limit, once the depth is back to 0.
    if (--tTurnDepth == 0 && savedStackLimit_ != 0) {
        if (LxScript::TVContext* context = LxScript::TVContext::find())
            context->setStackLimit(savedStackLimit_);
    }
    gTurn.unlock();
}

TVDCoreStatus TVDInitialize(const std::string& application, const std::string& version,
                            TVDMessageCallback callback) {
    TVDTurn turn;
    return TVDSession::get().start(application, version, callback);
}

bool TVDIsInitialized() {
    TVDTurn turn;
    return up();
}

TVDCoreStatus TVDTerminate() {
    TVDTurn turn;
    if (!up())
        return kTVDNotInitialized;
    TVDSession::get().stop();
    return kTVDSuccess;
}

TVDCoreStatus TVDResolveApplicationSpecifier(const std::string& specifier, std::string& out) {
    TVDTurn turn;
    if (!up())
        return kTVDNotInitialized;
    // A text that names no application comes back as the empty specifier, still with kTVDSuccess.
    out = toStd(normalized(specifier));
    return kTVDSuccess;
}

TVDCoreStatus TVDGetInstalledApplicationSpecifiers(std::vector<std::string>& out) {
    TVDTurn turn;
    if (!up())
        return kTVDNotInitialized;
    const LxObjects::u32 count = Tellwire::getInstalledSpecifierCount();
    // Appends after whatever out already holds; out is not cleared first.
    out.reserve(out.size() + count);
    for (LxObjects::u32 i = 0; i < count; ++i) {
        LoString specifier;
        Tellwire::getInstalledSpecifier(specifier, i);
        out.push_back(toStd(specifier));
    }
    return kTVDSuccess;
}

TVDCoreStatus TVDGetDisplayNameForApplication(const std::string& specifier, std::string& name) {
    TVDTurn turn;
    if (!up())
        return kTVDNotInitialized;
    // The display name is looked up from the normalised specifier's name, version and locale taken
    // apart.
    Specifier spec = normalized(specifier);
    LoString appName, version, locale, display;
    spec.getName(appName);
    spec.getVersion(version);
    spec.getLocale(locale);
    Tellwire::getDisplayName(display, appName, version, locale);
    name = toStd(display);
    return kTVDSuccess;
}

TVDCoreStatus TVDGetApplicationInstalled(const std::string& specifier, bool& installed) {
    TVDTurn turn;
    if (!up())
        return kTVDNotInitialized;
    installed = normalized(specifier).isInstalled();
    return kTVDSuccess;
}

TVDCoreStatus TVDGetApplicationRunning(const std::string& specifier, bool& running) {
    TVDTurn turn;
    if (!up())
        return kTVDNotInitialized;
    running = LxObjects::isTargetRunning(normalized(specifier));
    return kTVDSuccess;
}

TVDCoreStatus TVDLaunchApplication(const std::string& specifier, const std::string& parameters, bool flag) {
    TVDTurn turn;
    if (!up())
        return kTVDNotInitialized;
    if (holdsZero(specifier) || holdsZero(parameters))
        return kTVDRefused;
    // flag goes to launchTarget negated; only a true answer from it gives kTVDSuccess.
    return LxObjects::launchTarget(specifier.c_str(), parameters.c_str(), !flag, nullptr) ? kTVDSuccess
                                                                                           : kTVDRefused;
}

TVDCoreStatus TVDBringApplicationToFront(const std::string& specifier) {
    TVDTurn turn;
    if (!up())
        return kTVDNotInitialized;
    // A specifier holding a zero byte is skipped without any call, yet the answer is still
    // kTVDSuccess.
    if (!holdsZero(specifier))
        Tellwire::bringApplicationToFront(specifier.c_str(), nullptr);
    return kTVDSuccess;
}

// sendMessage answers false also for a message it queued while its target
// starts, launched by this send or before. Such a message grew the
// outgoing queue; the pump thread pumps
// only under its own lock, so holding it keeps the queue still until the
// count is read.
TVDCoreStatus TVDSendDebugMessage(LxObjects::Tellwire::Message& message, bool launch) {
    TVDTurn turn;
    if (!up())
        return kTVDNotInitialized;
    Tellwire* endpoint = TVDSession::get().getEndpoint();
    // Taken only when a pump thread exists, and held until return so that both counts see the same
    // queue.
    std::optional<LxObjects::ObjectLock> pumpStill;
    if (LxObjects::TellwireThread* thread = LxObjects::getCurrentPumpThread())
        pumpStill.emplace(*thread);
    // Example: 3 queued before the send, sendMessage answers false, 4 queued after: the message
    // waits in the queue, so kTVDSuccess; still 3 gives kTVDRefused.
    const int queued = Tellwire::getOutgoingCount(endpoint);
    if (Tellwire::sendMessage(endpoint, message, launch, 0, nullptr))
        return kTVDSuccess;
    return Tellwire::getOutgoingCount(endpoint) > queued ? kTVDSuccess : kTVDRefused;
}

TVDCoreStatus TVDPumpMessages() {
    TVDTurn turn;
    if (!up())
        return kTVDNotInitialized;
    TVDSession::get().pump();
    return kTVDSuccess;
}

TVDCoreStatus TVDCheckSyntax(const std::string& script, const std::string& fileName,
                             const std::string& includePath, std::string& report) {
    TVDTurn turn;
    if (!up())
        return kTVDNotInitialized;
    String text = LxScript::checkSyntax(fromUtf8(script), fromUtf8(fileName), fromUtf8(includePath));
    // An empty check result leaves report as the caller gave it.
    if (!text.isEmpty())
        report = toUtf8(text);
    return kTVDSuccess;
}

TVDCoreStatus TVDCompileToTVSBin(const std::string& script, const std::string& fileName,
                                 const std::string& includePath, std::string& out) {
    TVDTurn turn;
    if (!up())
        return kTVDNotInitialized;
    String errorText;
    String compiled = LxScript::compileToText(fromUtf8(script), fromUtf8(fileName), fromUtf8(includePath), errorText);
    // Any error text makes this a compile error whatever compiled holds, and out then carries the
    // error text instead of the output.
    if (!errorText.isEmpty()) {
        out = toUtf8(errorText);
        return kTVDCompileError;
    }
    out = toUtf8(compiled);
    return kTVDSuccess;
}

TVDCoreStatus TVDGetScriptDirectives(const std::string& script, const std::string& fileName,
                                     std::string& scriptName, std::string& strict, std::string& target,
                                     std::string& targetEngine, std::string& error) {
    TVDTurn turn;
    if (!up())
        return kTVDNotInitialized;
    LxScript::Preprocessor preprocessor;
    String result;
    LxCore::Error errors;
    const i32 rc = preprocessor.process(fromUtf8(script), fromUtf8(fileName), result, &errors);
    // A nonzero rc becomes the collected message with the code appended, for example "message (5)"
    // for rc 5.
    if (rc != 0) {
        String message;
        errors.getMessage(message);
        error = toUtf8(message) + " (" + std::to_string(rc) + ")";
        return kTVDPreprocessorError;
    }
    struct Wanted {
        const char* name;
        std::string* out;
    };
    const Wanted wanted[] = {
        {"script", &scriptName}, {"strict", &strict}, {"target", &target}, {"targetengine", &targetEngine}};
    // A directive the script does not set leaves its output string untouched.
    for (const Wanted& w : wanted)
        if (const String* value = preprocessor.getDirective(String(w.name)))
            *w.out = toUtf8(*value);
    return kTVDSuccess;
}

TVDCoreStatus TVDPathToUri(const std::string& path, std::string& uri) {
    TVDTurn turn;
    // Declared after the turn, so the core library is stopped before the turn is released.
    CoreInit core;
    String out;
    FileSpec(fromUtf8(path), true).toURI(out, true);
    uri = toUtf8(out);
    return kTVDSuccess;
}

TVDCoreStatus TVDUriToPath(const std::string& uri, std::string& path) {
    TVDTurn turn;
    CoreInit core;
    String out;
    FileSpec(fromUtf8(uri), false).getNativePath(out);
    path = toUtf8(out);
    return kTVDSuccess;
}
