// A small script-enabled application for the demo and the add-on's tests:
// it holds a Tellwire endpoint under its specifier with the engine "tvtk"
// and answers every debug message with a result. It prints "ready" and
// that endpoint's name once its mailboxes are open, then one line
// "debug <kind> <body>" for each message the endpoint is handed, and ends
// when its standard input (a pipe or a socket) closes, when a debug message
// asks it to, or after five minutes (a launched copy reads /dev/null), so
// it never outlives its front end.
//
//   tavrel_sample_app [-specifier <specifier>] [...]
//
// Where it cannot serve under exactly that name (the specifier names no
// application, the runtime folder cannot hold mailboxes, or the name is in
// use) it says why on standard error and ends with status 1.
//
// The reply to a debug message with body B is "sampleapp: B"; the body
// "fail" is answered with the error 7 instead, and "quit" ends the
// application once its reply is on its way.
//
// The debug protocol on Linux
// ---------------------------
// The application hosts one script engine named "main", and its endpoint
// carries the XML debug protocol between that engine and a front end:
//
// - A "Debug" message to "<application>#tvtk" whose body begins with '<'
//   is a request: one XML element in UTF-8, run by the engine's debugger
//   service with a fresh error list. The reply to it (a "Result", matched
//   by the request's serial number) holds the answer element, or nothing
//   for a command without one. A failed request gets an "Error" reply
//   whose code is the error's number and whose body is the protocol's
//   <error id=".." file=".." line="..">message</error> element; a body
//   that is not XML gives the parser's error, one that holds no element 19,
//   an answer too large for Tellwire's 64 MiB messages 52.
// - The sender of the last request is the front end. When the engine
//   stops, the front end is sent a "Debug" message (no reply asked) whose
//   body is the answer to <get-break/>; the engine stays stopped, serving
//   every request, until a command resumes it. With no front end, or one
//   whose mailbox is gone, it continues at once. $.write text goes to the
//   front end the same way, as <output><![CDATA[text]]></output>.
// - While a script runs, the engine looks at its mailbox now and then and
//   serves only <break/>, <halt/>, <get-info/>, <get-breakpoints/> and
//   <breakpoints>; other requests get error 32. While a command given to
//   the stopped engine runs script (an eval, the object of get-properties,
//   a value's text), only <halt/>, which ends that command's run and
//   leaves the engine stopped, and <get-info/> are served.
// - While an eval reads its file= the same requests are served as while a
//   script runs; <halt/> ends the read (error -34), as does the eval's
//   timeout (-35).
// - Out of memory the application keeps answering: it holds a few
//   megabytes back while a script runs and gives them up when the script
//   runs out (its eval answers -28), or when a request finds no memory (an
//   Error reply -28). <eval reset="true"> frees what the script's globals
//   held.
// - The ends above hold while stopped and while a script runs: the script
//   is halted and the application ends.
#include <cstdio>
#include <string>

#include "core/String.h"
#include "examples/AppEnds.h"
#include "examples/DebugCarrier.h"
#include "objects/LoString.h"
#include "objects/Message.h"
#include "objects/Specifier.h"
#include "objects/PlatformServices.h"
#include "objects/Tellwire.h"
#include "objects/platform/Mailbox.h"
#include "script/composition/InitTerm.h"
#include "script/engine/RealEngine.h"
#include "script/engine/TVContext.h"
#include "script/library/debug/DebugAPI.h"

using LxObjects::LoString;
using LxObjects::Tellwire;

namespace {

constexpr int kIdleWaitMs = 20;

std::string specifierArgument(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "-specifier")
            return argv[i + 1];
    return "sampleapp-1.0";
}

// The engine "main" with the carrier as its debugger; null when none can
// be made.
LxScript::RealEngine* makeEngine() {
    auto* engine = static_cast<LxScript::RealEngine*>(LxScript::Engine::createEngine(0));
    if (!engine)
        return nullptr;
    engine->initialize();
    engine->setName(LxCore::String("main"));
    // Its scripts run on this thread: all of its stack is theirs, less the
    // reserve the engine keeps.
    if (const LxCore::i32 room = LxScript::TVContext::stackRoom())
        engine->setStackBudget(room);
    return engine;
}

int refuse(const std::string& why) {
    std::fprintf(stderr, "sample application: %s\n", why.c_str());
    return 1;
}

std::string text(const LoString& s) { return std::string(s.text(), size_t(s.length())); }

// Why an endpoint is not open under exactly its name; empty when it is.
// Tellwire takes another instance's name where the one asked for is held,
// where nobody would send to it.
std::string endpointFault(const Tellwire* endpoint, const LoString& name) {
    LoString opened;
    Tellwire::getSpecifier(endpoint, opened);
    if (Tellwire::isWorking(endpoint) && text(opened) == text(name))
        return std::string();
    const LoString user = LxObjects::getUserId();
    const std::string folders = LxObjects::Platform::Mailbox::folderProblem(text(user), text(name));
    if (!folders.empty())
        return "no mailbox can be opened: " + folders;
    return "the name " + text(name) + " is in use: another copy of the application, or another program, serves "
           "under it; start this one with another -specifier";
}

int serveUntilEnd(const Tellwire::Specifier& own, const Tellwire::Specifier& debugName,
                  SampleApp::DebugCarrier& carrier, SampleApp::AppEnds& ends) {
    Tellwire* main = new Tellwire(own.text(), nullptr, true, nullptr);
    Tellwire* debug = new Tellwire(debugName.text(), new SampleApp::CarrierHandler(carrier), false, nullptr);
    // The debug endpoint's name first: it is the one front ends send to.
    std::string fault = endpointFault(debug, debugName);
    if (fault.empty())
        fault = endpointFault(main, own);
    if (!fault.empty()) {
        delete debug;
        delete main;
        return refuse(fault);
    }
    carrier.setEndpoint(debug);
    std::printf("ready %s\n", debugName.text());
    std::fflush(stdout);
    do
        LxObjects::tellwirePump(LxObjects::kPumpAll, nullptr);
    while (!ends.shouldEnd(kIdleWaitMs));
    LxObjects::tellwirePump(LxObjects::kPumpOutgoing, nullptr);
    carrier.setEndpoint(nullptr);
    delete debug;
    delete main;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A launch names the debug endpoint itself; the application's own
    // name is the specifier without its engine part.
    const std::string given = specifierArgument(argc, argv);
    Tellwire::Specifier own(given.data(), given.size(), false);
    own.setEngine(LoString(""));
    Tellwire::Specifier debugName(own);
    if (!debugName.setEngine(LoString("tvtk")) || !LxObjects::isSpecifierText(own)
        || !LxObjects::isSpecifierText(debugName))
        return refuse("\"" + given + "\" is no application specifier");
    LxScript::InitTerm::init();
    LxScript::RealEngine* engine = makeEngine();
    LxScript::DebugAPI* api = engine ? LxScript::debugAPIOf(*engine) : nullptr;
    if (!api) {
        std::fprintf(stderr, "sample application: no engine\n");
        delete engine;
        LxScript::InitTerm::exit();
        return 1;
    }
    if (!LxObjects::tellwireInit(own, true)) {
        std::fprintf(stderr, "sample application: Tellwire did not start\n");
        delete engine;
        LxScript::InitTerm::exit();
        return 1;
    }
    SampleApp::AppEnds ends;
    SampleApp::DebugCarrier carrier(*engine, *api, ends);
    engine->setDebugger(&carrier);
    const int status = serveUntilEnd(own, debugName, carrier, ends);
    engine->setDebugger(nullptr);
    delete engine;
    LxObjects::tellwireTerminate();
    LxScript::InitTerm::exit();
    return status;
}
