// The pump thread's control messages, asked by a second process (the peer)
// as another application would ask them.
#include "objects/ControlMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "objects/Message.h"
#include "objects/TellwireContext.h"
#include "objects/TellwireThread.h"
#include "objects/tests/TellwirePeer.h"
#include "objects/tests/TestConnector.h"
#include "objects/tests/TestContext.h"

using LxObjects::LoString;
using LxObjects::Tellwire;
using LxObjects::TellwireThread;
using TestConnectors::str;
using TestPeers::Received;
using TestPeers::Report;

namespace {

// The peer holds kAsker and sends every ping from it. kControl is the pump thread's specifier that
// the pings go to, and the answers must name it as their sender.
const char kAsker[] = "asker-1.0#ping";
const char kControl[] = "me-1.0#thread";

// Each test gets the installed applications of the base fixture, a "me-1.0" context whose pump
// thread has its mailbox, and a peer that holds kAsker. The peer is told to leave alone every word
// the pump thread answers with.
class ControlMessages : public TestConnectors::InstalledApps {
protected:
    void SetUp() override
    {
        InstalledApps::SetUp();
        context = TestContexts::useContext("me-1.0");
        thread = context->getPumpThread();
        // The pump thread's mailbox name is set some time after the context exists. A ping sent
        // before then would reach nobody, so setup polls until the name is non-empty.
        ASSERT_TRUE(TestFolders::eventually([this] { return !thread->getMailboxName().isEmpty(); }));
        peer.reset(new TestPeers::TellwirePeer);
        ASSERT_TRUE(peer->ready());
        // "hold" makes the peer take the kAsker mailbox, so the answers of the pump thread have a
        // holder to land with.
        ASSERT_EQ(peer->command({"hold", kAsker}), "ok");
        // The answers are pings themselves; the peer answers pings the way
        // a pump thread would, so it is told to leave them be.
        for (const char* word : {"ECHO_RESPONSE", "IDLE", "BUSY", "PUMPING", "UNDEFINED", "SEE BODY", "LAUNCHED",
                                 "MAIN", "debugger-2.0", "debugger-3.0", "-instance 3 file.txt"})
            ASSERT_EQ(peer->command({"answer", kAsker, word, "-"}), "ok");
    }

    void TearDown() override
    {
        // The peer is released before the base teardown runs.
        peer.reset();
        InstalledApps::TearDown();
    }

    // Sends a ping with the given fields and returns the one answer (an
    // empty message when none came within ms).
    Received ask(std::vector<std::string> fields, int ms = 5000)
    {
        // The serial is pre-incremented, so pings carry 4001, 4002 and so on, and after ask() the
        // member serial is that of the ping just sent. Caller fields come after the fixed words.
        std::vector<std::string> words = {"tell", kAsker, kControl, "type=ping", "serial=" + std::to_string(++serial)};
        words.insert(words.end(), fields.begin(), fields.end());
        EXPECT_EQ(peer->command(words), "ok");
        Report report = peer->next(kAsker, ms);
        // Anything but exactly one message within ms, whether none or several, gives a default
        // Received. Its fields are empty, so answer() reports "(none)".
        if (!report.got || report.messages.size() != 1)
            return Received();
        return report.messages[0];
    }

    // This is the usual query. The question goes in the h.ECHO_REQUEST header and the answer comes
    // back in the same header. "(none)" tells a missing answer apart from an empty value.
    std::string answer(const std::string& query, int ms = 5000)
    {
        Received r = ask({"h.ECHO_REQUEST=" + query}, ms);
        return r.fields.count("h.ECHO_REQUEST") ? r["h.ECHO_REQUEST"] : "(none)";
    }

    LxObjects::TellwireContext* context = nullptr;
    TellwireThread* thread = nullptr;
    std::unique_ptr<TestPeers::TellwirePeer> peer;
    // Starting at 4000 makes the first ping's serial 4001.
    int serial = 4000;
};

TEST_F(ControlMessages, EchoIsAnsweredWithTheRequestsSerialNumber)
{
    // A request whose value is ECHO_REQUEST is the plain echo. The answer keeps the type, the body
    // and the serial, and swaps sender and target.
    Received r = ask({"h.ECHO_REQUEST=ECHO_REQUEST", "body=kept"});
    EXPECT_EQ(r["type"], "ping");
    EXPECT_EQ(r["h.ECHO_REQUEST"], "ECHO_RESPONSE");
    EXPECT_EQ(r["serial"], std::to_string(serial));
    EXPECT_EQ(r["sender"], kControl);
    EXPECT_EQ(r["target"], kAsker);
    EXPECT_EQ(r["body"], "kept");
}

TEST_F(ControlMessages, QueriesAnsweredFromTheEntries)
{
    // With no STATUS entry set by the test, the status is answered IDLE.
    EXPECT_EQ(answer("STATUS"), "IDLE");
    thread->setEntry(LoString("LAUNCHPARAMS"), LoString("-instance 3 file.txt"));
    EXPECT_EQ(answer("LAUNCHPARAMS"), "-instance 3 file.txt");
    // An unknown key is still answered, with "UNDEFINED", rather than ignored.
    EXPECT_EQ(answer("WHATEVER"), "UNDEFINED");
    EXPECT_EQ(answer("MAIN"), "MAIN") << "the MAIN entry never calls its own handler";
}

TEST_F(ControlMessages, StatusIsBusyWhileTheHostIsOverdue)
{
    // A STATUS entry other than IDLE is answered as it stands.
    thread->setEntry(LoString("STATUS"), LoString("PUMPING"));
    EXPECT_EQ(answer("STATUS"), "PUMPING");
    thread->setEntry(LoString("STATUS"), LoString("IDLE"));
    // The pump statistics are set 1000 behind the thread's last pump, so the host counts as
    // overdue and the IDLE status is answered BUSY instead.
    thread->setPumpStatistics(20, thread->getLastPump() - 1000);
    EXPECT_EQ(answer("STATUS"), "BUSY");
}

TEST_F(ControlMessages, ForwardersAreInstalledAndRemoved)
{
    // The forwarders are message handlers on the main endpoint, so the test needs that endpoint to
    // look them up.
    Tellwire* main = context->getMainEndpoint();
    ASSERT_NE(main, nullptr);
    // FWDLOGS=target installs a handler named FWDLOGS, found for any id (0xFFFFFFFF), and records
    // the target as the FWDLOGS entry. The answer echoes the target.
    EXPECT_EQ(answer("FWDLOGS=debugger-2.0"), "debugger-2.0");
    Tellwire::MsgHandler* forwarder = Tellwire::findMsgHandler(main, "FWDLOGS", 0xFFFFFFFF);
    ASSERT_NE(forwarder, nullptr);
    LoString name;
    forwarder->getName(name);
    EXPECT_EQ(str(name), "FWDLOGS");
    EXPECT_EQ(str(thread->queryEntry(LoString("FWDLOGS"))), "debugger-2.0");
    // The key without a value reads the recorded target back.
    EXPECT_EQ(answer("FWDLOGS"), "debugger-2.0");

    // A second request replaces the forwarder; an empty target removes it
    // and gets no answer.
    EXPECT_EQ(answer("FWDLOGS=debugger-3.0"), "debugger-3.0");
    // No answer is expected here, so the wait is 500 ms rather than 5000 to keep the test short.
    EXPECT_EQ(answer("FWDLOGS=", 500), "(none)");
    EXPECT_EQ(Tellwire::findMsgHandler(main, "FWDLOGS", 0xFFFFFFFF), nullptr);
    // findEntry gives -1 for an entry that is not there, so the recorded target went along with
    // the handler.
    EXPECT_EQ(thread->findEntry(LoString("FWDLOGS")), -1);
}

TEST_F(ControlMessages, OtherKeysChangeNothing)
{
    // A value on a key that is not a forwarder, such as STATUS=BUSY, is not acted on. There is no
    // answer, and the status stays IDLE as the next line shows.
    EXPECT_EQ(answer("STATUS=BUSY", 500), "(none)");
    EXPECT_EQ(answer("STATUS"), "IDLE");
    // None of the requests above creates a forwarder entry of another kind.
    EXPECT_EQ(thread->findEntry(LoString("FWDMESSAGES")), -1);
}

// Without a main endpoint the target is still recorded and answered.
TEST_F(ControlMessages, ForwardingWithoutAMainEndpointOnlyRecords)
{
    // With the main endpoint cleared there is nothing to install a handler on, yet the request
    // still answers and still records its target.
    context->setMainEndpoint(nullptr);
    EXPECT_EQ(answer("FWDERRORS=debugger-2.0"), "debugger-2.0");
    EXPECT_EQ(str(thread->queryEntry(LoString("FWDERRORS"))), "debugger-2.0");
}

TEST_F(ControlMessages, LaunchedDropsThePendingParameters)
{
    // The pending launch parameters are keyed by the asking application, "asker-1.0", and carry an
    // expiry. LAUNCHED from that application removes the entry before it expires.
    thread->setEntry(LoString("LAUNCHPARAMS:asker-1.0"), LoString("-specifier asker-1.0"));
    thread->setEntryExpiry(LoString("LAUNCHPARAMS:asker-1.0"), 300);
    EXPECT_EQ(answer("LAUNCHED"), "LAUNCHED");
    EXPECT_EQ(thread->findEntry(LoString("LAUNCHPARAMS:asker-1.0")), -1);
}

TEST_F(ControlMessages, InfoWritesTheTopicsAskedFor)
{
    // INFO answers "SEE BODY" and writes its lines into the body. The request body is a
    // comma-separated list of the topics wanted.
    Received r = ask({"h.ECHO_REQUEST=INFO", "body=thread,log"});
    EXPECT_EQ(r["h.ECHO_REQUEST"], "SEE BODY");
    std::string body = r["body"];
    // rfind(prefix, 0) == 0 checks that the body starts with the prefix. Each line has the form
    // path;flag;label;value.
    EXPECT_EQ(body.rfind("/me-1.0;1;me-1.0;IDLE;\n/me-1.0/thread;1;Thread;me-1.0#thread;\n", 0), 0u) << body;
    size_t log = body.find("/log;1;Log;;\n/log/me-1.0;1;me-1.0;1;\n/log/me-1.0/me-1.0;1;me-1.0;(main);\n");
    EXPECT_NE(log, std::string::npos) << body;
    // Topics that were not asked for leave no lines at all.
    EXPECT_EQ(body.find("/context"), std::string::npos);
    EXPECT_EQ(body.find("/messages"), std::string::npos);
    EXPECT_EQ(body.find("/targets"), std::string::npos);

    // An empty body asks for everything but the log, in this order.
    body = ask({"h.ECHO_REQUEST=INFO"})["body"];
    // With no topics given, the order is context, thread, messages, targets. The comparisons below
    // check each position against the next.
    size_t context = body.find("/me-1.0/context;1;Info;;\n");
    size_t threadAt = body.find("/me-1.0/thread;1;Thread;");
    size_t messages = body.find("/messages;1;Messages;;\n/messages/me-1.0;1;me-1.0;1;\n");
    size_t targets = body.find("/targets;1;Targets;0;\n");
    EXPECT_NE(context, std::string::npos) << body;
    EXPECT_LT(context, threadAt);
    EXPECT_LT(threadAt, messages);
    EXPECT_LT(messages, targets);
    EXPECT_NE(targets, std::string::npos) << body;
    EXPECT_EQ(body.find("/log;"), std::string::npos);
    // The status is a line of its own under context, with flag 0, carrying the same IDLE that a
    // STATUS query answers.
    EXPECT_NE(body.find("/me-1.0/context/status;0;Status;IDLE;\n"), std::string::npos) << body;
}

TEST_F(ControlMessages, DiagnosticsComeInTheBody)
{
    // DIAGNOSTICS also answers in the body. The request body is neither read as a topic list nor
    // echoed back.
    Received r = ask({"h.ECHO_REQUEST=DIAGNOSTICS", "body=ignored"});
    EXPECT_EQ(r["h.ECHO_REQUEST"], "SEE BODY");
    EXPECT_NE(r["body"].find("/me-1.0/thread;1;Thread;me-1.0#thread;\n"), std::string::npos) << r["body"];
    EXPECT_EQ(r["body"].find("ignored"), std::string::npos);
}

// "ECHO_RESPONSE" hands the message to the handler of that entry as an
// answer; nothing is sent back.
TEST_F(ControlMessages, ResponsesGoToTheEntrysHandler)
{
    // The recorder stores the kind it is handed, negated when a reply string is offered, so a
    // single atomic shows both facts.
    struct Recorder : Tellwire::MsgHandler {
        explicit Recorder(std::atomic<int>* kind) : kind(kind) {}
        int handle(int k, Tellwire::Message&, LoString* reply) override
        {
            *kind = reply ? -k : k;
            return 0;
        }
        std::atomic<int>* kind;
    };
    std::atomic<int> kind{0};
    // The entry WAITING gets this recorder as its handler. The ping below names that entry in
    // h.ECHO_RESPONSE.
    thread->setEntryHandler(LoString("WAITING"), new Recorder(&kind));
    EXPECT_EQ(peer->command({"tell", kAsker, kControl, "type=ping", "serial=9", "h.ECHO_RESPONSE=WAITING"}), "ok");
    EXPECT_TRUE(TestFolders::eventually([&] { return kind != 0; }));
    // A positive 3 means the handler got kind 3 with no reply pointer, so it had no way to answer.
    EXPECT_EQ(kind, 3);
    // Nothing is sent back to the asker for a response.
    EXPECT_FALSE(peer->next(kAsker, 300).got);
}

// An answer never goes to another pump thread, which would answer it in
// turn: the two would ping each other for ever.
TEST_F(ControlMessages, NoAnswerToAnotherPumpThread)
{
    // The peer holds a name ending in "#thread", so any answer sent there would be seen by next().
    ASSERT_EQ(peer->command({"hold", "other-1.0#thread"}), "ok");
    EXPECT_EQ(peer->command({"tell", "other-1.0#thread", kControl, "type=ping", "h.ECHO_REQUEST=STATUS"}), "ok");
    EXPECT_FALSE(peer->next("other-1.0#thread", 400).got);
    // The pump thread still answers an ordinary asker afterwards.
    EXPECT_EQ(answer("STATUS"), "IDLE");
}

TEST_F(ControlMessages, OtherTypesAndProbesAreNotAnswered)
{
    // A message whose type is not ping goes unanswered even with ECHO_REQUEST. A ping without
    // ECHO_REQUEST is a probe and goes unanswered too.
    EXPECT_EQ(peer->command({"tell", kAsker, kControl, "type=Tavrel", "body=x", "h.ECHO_REQUEST=STATUS"}), "ok");
    EXPECT_EQ(peer->command({"tell", kAsker, kControl, "type=ping"}), "ok");
    EXPECT_FALSE(peer->next(kAsker, 400).got);
    EXPECT_EQ(answer("STATUS"), "IDLE") << "the pump goes on";
}

}  // namespace
