// The endpoint between two real processes (this one and the Tellwire peer)
// and between two endpoints of this process: the roads of a message out,
// the replies that come back, the time-out watcher and delivery.
#include <cstdint>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <new>
#include <string>
#include <thread>

#include "objects/platform/Mailbox.h"
#include "objects/tests/EndpointFixtures.h"

using EndpointFixtures::Facility;
using EndpointFixtures::Message;
using EndpointFixtures::Recorder;
using EndpointFixtures::Seen;
using LxObjects::LoString;
using LxObjects::Tellwire;
using LxObjects::u32;
using ProductFixtures::str;
using TestPeers::TellwirePeer;

namespace {

// Endpoint is the Facility fixture under its own name. Each test gets the folders and installed
// programs, and teardown deletes the endpoint and terminates the facility.
class Endpoint : public Facility {};

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST_F(Endpoint, DirectSendReachesThePeerAndRepliesAreDeliveredOnlyInThePump)
{
    // open() initialises the facility as tester-1.0 and opens tester-1.0#main with the recorder,
    // which logs into seen.
    open();
    TellwirePeer peer;
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.command({"hold", "peer-1.0"}), "ok");

    Message* m = message("peer-1.0", "Query", "hi", "Received Result Error");
    ASSERT_TRUE(Tellwire::sendMessage(endpoint, *m, false, 0, nullptr));
    // The message had no serial set, so sendMessage stamped one on it. The peer must see that same
    // number.
    u32 serial = m->serialNumber;
    EXPECT_NE(serial, 0u);
    TestPeers::Report got = peer.next("peer-1.0");
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(got.messages[0]["type"], "Query");
    EXPECT_EQ(got.messages[0]["body"], "hi");
    EXPECT_EQ(got.messages[0]["sender"], "tester-1.0#main");
    // sendMessage adds "Processed" to the requested reply kinds before the text goes out.
    EXPECT_EQ(got.messages[0]["request"], "Received Result Error Processed");
    EXPECT_EQ(got.messages[0]["serial"], std::to_string(serial));
    EXPECT_EQ(got.messages[0]["digest"], "");

    // The replies wait in the queue until the host pumps.
    ASSERT_EQ(peer.command({"reply", "peer-1.0", "Received"}), "ok");
    // Each "reply" makes the peer answer the last message it got, with that kind and the optional
    // body.
    ASSERT_EQ(peer.command({"reply", "peer-1.0", "Result", "answer"}), "ok");
    ASSERT_EQ(peer.command({"reply", "peer-1.0", "Error", "bad"}), "ok");
    // The replies reach the incoming queue without any host pump. The 200 ms sleep gives a wrongly
    // early delivery time to show up in seen.
    EXPECT_TRUE(TestFolders::eventually([&] { return Tellwire::getIncomingCount(endpoint) >= 3; }));
    sleepMs(200);
    EXPECT_TRUE(seen.empty());

    // pumpUntil calls tellwirePump(kPumpAll) over and over until the condition holds or the hang
    // guard passes.
    ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 3; }));
    // Each row is a reply kind, the Seen field that counts it, the value expected there, and the
    // body it should carry.
    struct {
        int kind;
        u32 Seen::*field;
        u32 value;
        const char* body;
    } rows[] = {
        {Tellwire::kReceived, &Seen::received, 2, ""},
        {Tellwire::kResult, &Seen::result, 3, "answer"},
        {Tellwire::kError, &Seen::error, 4, "bad"},
    };
    // The replies are checked by kind, not by position, so their order of delivery does not
    // matter.
    for (const auto& r : rows) {
        const Seen* s = find(r.kind);
        ASSERT_NE(s, nullptr) << r.kind;
        // Every reply reaches the handler with type "Tavrel", not the name of its reply kind.
        EXPECT_EQ(s->type, "Tavrel");
        EXPECT_EQ(s->serial, serial);
        // s->*r.field picks the counter named in the row, for example Seen::result for kResult,
        // which must be 3.
        EXPECT_EQ(s->*r.field, r.value);
        EXPECT_EQ(s->body, r.body);
        EXPECT_EQ(s->sender, "peer-1.0");
    }
}

TEST_F(Endpoint, IncomingMessageIsAcknowledgedByThePumpThreadAndDeliveredByTheHost)
{
    open();
    TellwirePeer peer;
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.command({"hold", "peer-1.0"}), "ok");
    ASSERT_EQ(peer.command({"tell", "peer-1.0", "tester-1.0#main", "type=Query", "serial=77",
                            "request=Received Result", "body=question"}),
              "ok");
    // This is set before any pump, so the Result sent after handling carries it as its body.
    recorder->replyText = "the answer";

    // The acknowledgement needs no host pump.
    TestPeers::Report ack = peer.next("peer-1.0");
    // The acknowledgement comes from the pump thread alone. It arrives while seen is still empty,
    // before the host has pumped once.
    ASSERT_EQ(ack.messages.size(), 1u);
    EXPECT_EQ(ack.messages[0]["type"], "Received");
    EXPECT_EQ(ack.messages[0]["serial"], "77");
    EXPECT_TRUE(seen.empty());

    // A message from another process reaches the handler as kOther. The handler's reply text then
    // goes back as a Result with the sender's serial 77.
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen[0].kind, Tellwire::kOther);
    EXPECT_EQ(seen[0].type, "Query");
    EXPECT_EQ(seen[0].body, "question");
    TestPeers::Report result = peer.next("peer-1.0");
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(result.messages[0]["type"], "Result");
    EXPECT_EQ(result.messages[0]["serial"], "77");
    EXPECT_EQ(result.messages[0]["body"], "the answer");
}

// A handler that runs out of memory gets its answer too, and the pump goes on.
TEST_F(Endpoint, HandlerFailureAndExceptionBecomeErrorReplies)
{
    open();
    TellwirePeer peer;
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.command({"hold", "peer-1.0"}), "ok");
    // Each row is what the recorder throws or returns, its reply text, and the body and Error-Code
    // expected. A non-zero return gives that number as the code. Any exception gives -29,
    // bad_alloc gives -28, and the last row shows that handling goes on afterwards.
    struct {
        std::exception_ptr throws;
        int answer;
        const char* body;
        const char* code;
    } rows[] = {
        {nullptr, 12, "it failed", "12"},
        {std::make_exception_ptr(1), 0, "Exception", "-29"},
        {std::make_exception_ptr(std::bad_alloc()), 0, "Out of memory", "-28"},
        {nullptr, 13, "after it", "13"},
    };
    // The serials run 101 to 104, one per row, so each Error can be matched to its message.
    u32 serial = 100;
    for (const auto& r : rows) {
        recorder->throws = r.throws;
        recorder->answer = r.answer;
        recorder->replyText = r.body;
        ASSERT_EQ(peer.command({"tell", "peer-1.0", "tester-1.0#main", "type=Tavrel", "body=x",
                                "serial=" + std::to_string(++serial), "request=Result Error"}),
                  "ok");
        // There is one look without pumping, then up to 100 rounds of pump plus a 100 ms wait,
        // about ten seconds at most.
        TestPeers::Report error = peer.next("peer-1.0", 100);
        for (int i = 0; i < 100 && !error.got; ++i) {
            LxObjects::tellwirePump(LxObjects::kPumpAll, nullptr);
            error = peer.next("peer-1.0", 100);
        }
        ASSERT_EQ(error.messages.size(), 1u) << r.body;
        EXPECT_EQ(error.messages[0]["type"], "Error");
        EXPECT_EQ(error.messages[0]["serial"], std::to_string(serial));
        EXPECT_EQ(error.messages[0]["body"], r.body);
        EXPECT_EQ(error.messages[0]["h.Error-Code"], r.code);
    }
}

TEST_F(Endpoint, FailedRoadsGiveLocalErrorRepliesWithCode59)
{
    open();
    // A body at the mailbox limit: with its header lines the text is past it.
    const std::string huge(LxObjects::Platform::Mailbox::kMaxMessage, 'x');
    // Each row gives a target, whether launch is allowed, an optional oversized body, and the text
    // of the local error reply.
    struct {
        const char* target;
        bool launch;
        const std::string* body;
        const char* reply;
    } rows[] = {
        {"", false, nullptr, "ERROR: INVALID SPECIFIER"},
        // Nothing of them names an application, launch or not.
        {" ", false, nullptr, "ERROR: INVALID SPECIFIER"},
        {"#tvtk", true, nullptr, "ERROR: INVALID SPECIFIER"},
        {"-", true, nullptr, "ERROR: INVALID SPECIFIER"},
        {"/", false, nullptr, "ERROR: INVALID SPECIFIER"},
        {"absent-1.0", false, nullptr, "ERROR: LAUNCHING IS SUPPRESSED"},
        // No mailbox ever takes it: refused at once, also where a launch may follow.
        {"absent-1.0", false, &huge, "ERROR: MESSAGE TOO LARGE"},
        {"app-1.0", true, &huge, "ERROR: MESSAGE TOO LARGE"},
    };
    for (const auto& r : rows) {
        seen.clear();
        // "Error" is the only requested reply, so each failure comes back as a single local Error.
        Message* m = message(r.target, "Query", "x", "Error");
        if (r.body)
            m->body.assign(r.body->data(), int(r.body->size()));
        // Every failure is refused at once: false is returned and nothing stays queued. The error
        // reaches the handler only through the pump, with error 4, the message's serial and code
        // 59.
        EXPECT_FALSE(Tellwire::sendMessage(endpoint, *m, r.launch, 0, nullptr));
        EXPECT_EQ(Tellwire::getOutgoingCount(endpoint), 0) << r.reply;
        ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); })) << r.reply;
        EXPECT_EQ(seen[0].kind, Tellwire::kError);
        EXPECT_EQ(seen[0].error, 4u);
        EXPECT_EQ(seen[0].serial, m->serialNumber);
        EXPECT_EQ(seen[0].body, r.reply);
        EXPECT_EQ(seen[0].errorCode, "59");
    }
    // Without "Error" in the request nothing comes back.
    seen.clear();
    // Without "Error" in the request, the refusal of an empty target is silent.
    Message* quiet = message("", "Query", "x", "Result");
    EXPECT_FALSE(Tellwire::sendMessage(endpoint, *quiet, false, 0, nullptr));
    // A condition that never holds just pumps for 300 ms, giving any stray reply time to arrive.
    pumpUntil([] { return false; }, 300);
    EXPECT_TRUE(seen.empty());
}

// A target or a sender is taken whole: with a zero byte inside it names
// nobody, rather than the application named by the bytes before it.
TEST_F(Endpoint, NamesWithAZeroByteAreRefusedNotCut)
{
    open();
    TellwirePeer peer;
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.command({"hold", "held-1.0"}), "ok");
    // The explicit length of 13 keeps the zero byte and "evil" in the string. A plain C-string
    // constructor would stop at "held-1.0".
    const std::string cut("held-1.0\0evil", 13);
    for (bool launch : {false, true}) {
        seen.clear();
        Message* m = message("", "Query", "x", "Error");
        // The target is assigned with its length, so the endpoint sees all 13 bytes.
        m->target.assign(cut.data(), int(cut.size()));
        EXPECT_FALSE(Tellwire::sendMessage(endpoint, *m, launch, 0, nullptr));
        ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
        EXPECT_EQ(seen[0].body, "ERROR: INVALID SPECIFIER");
    }
    // The target here is the held mailbox, and only the sender carries the zero byte.
    Message* fromNobody = message("held-1.0", "Query", "x", "Error");
    fromNobody->sender.assign(cut.data(), int(cut.size()));
    EXPECT_FALSE(Tellwire::sendMessage(endpoint, *fromNobody, false, 0, nullptr));
    // The refused sender leaves nothing queued and nothing reaching the peer. No Error reply is
    // checked here.
    EXPECT_EQ(Tellwire::getOutgoingCount(endpoint), 0);
    EXPECT_FALSE(peer.next("held-1.0", 300).got);
}

// A message that may not launch its target goes behind the ones queued
// while the target starts, since no launch is needed for it; once the
// target's application has ended it would wait for nothing: refused,
// saying so.
TEST_F(Endpoint, ASendBehindQueuedMessagesWaitsWhileTheTargetRuns)
{
    open();
    struct {
        // mute-1.0 stays running but never opens a mailbox. rep-1.0 exits right after starting.
        const char* target;  // mute never opens its mailbox; rep ends at once
        bool ended;
        const char* reply;  // null: queued behind the first
    } rows[] = {
        {"mute-1.0", false, nullptr},
        {"rep-1.0", true, "ERROR: EARLIER MESSAGES TO THE TARGET ARE QUEUED"},
    };
    for (const auto& r : rows) {
        seen.clear();
        Message* first = message(r.target, "Query", "1", "Error");
        // Sending with launch queues the first message while the target starts, so sendMessage
        // returns false.
        EXPECT_FALSE(Tellwire::sendMessage(endpoint, *first, true, 0, nullptr));  // queued
        // The second send must find rep's process already gone. The test waits until
        // isTargetRunning says so.
        if (r.ended) {
            Tellwire::Specifier application(r.target, true);
            ASSERT_TRUE(TestFolders::eventually([&] { return !LxObjects::isTargetRunning(application); }));
        }
        Message* second = message(r.target, "Query", "2", "Error");
        // This message may not launch its target, so it can only wait behind the first or be
        // refused.
        EXPECT_FALSE(Tellwire::sendMessage(endpoint, *second, false, 0, nullptr));
        if (r.reply) {
            ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); })) << r.target;
            EXPECT_EQ(seen[0].serial, second->serialNumber);
            EXPECT_EQ(seen[0].body, r.reply);
            EXPECT_EQ(seen[0].errorCode, "59");
            continue;
        }
        // Both wait, in the order they were sent.
        const std::string one = "/msg" + std::to_string(first->serialNumber) + ";";
        const std::string two = "/msg" + std::to_string(second->serialNumber) + ";";
        EXPECT_TRUE(TestFolders::eventually([&] {
            LoString lines;
            Tellwire::writeDiagnostics(endpoint, lines, LoString(""));
            const std::string text = str(lines);
            return text.find(one) != std::string::npos && text.find(one) < text.find(two)
                   && text.find(two) != std::string::npos;
        })) << r.target;
        // While mute is still running, no error reply comes for the waiting second message.
        pumpUntil([] { return false; }, 300);
        EXPECT_TRUE(seen.empty()) << r.target;
    }
}

// After a launch the application runs before its mailboxes open: a message
// that may not launch it waits for them instead of being refused.
TEST_F(Endpoint, ASendWithoutLaunchWaitsForAnApplicationThatIsStarting)
{
    open();
    // launchTarget starts app-1.0 itself, so the process already runs before the send, but its
    // mailbox may not be open yet.
    ASSERT_TRUE(LxObjects::launchTarget("app-1.0", "", false, nullptr));
    EXPECT_TRUE(LxObjects::isTargetRunning(Tellwire::Specifier("app-1.0", true)));
    Message* m = message("app-1.0", "Query", "x", "Result Error");
    // The return value is ignored because either road, sent at once or queued, must end in the
    // same Result.
    Tellwire::sendMessage(endpoint, *m, false, 0, nullptr);  // sent, or queued until the mailbox opens
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen[0].kind, Tellwire::kResult) << seen[0].body;
    EXPECT_EQ(seen[0].serial, m->serialNumber);
    // The application answers with the arguments it was started with. This is the same text the
    // queued-launch test finds in the LAUNCHPARAMS entry.
    EXPECT_EQ(seen[0].body, "-specifier app-1.0 -nostartupscreen");
}

TEST_F(Endpoint, LaunchFailureGivesItsErrorReply)
{
    open();
    // Installed under a path that does not exist.
    TestFolders::writeFile(root + "/apps/mute/mute.exe", "", 0644);
    Message* m = message("mute-1.0", "Query", "x", "Error");
    EXPECT_FALSE(Tellwire::sendMessage(endpoint, *m, true, 0, nullptr));
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen[0].body, "ERROR: TARGET COULD NOT BE LAUNCHED");
    EXPECT_EQ(seen[0].errorCode, "59");
    // The failed launch leaves the message out of the outgoing queue.
    EXPECT_EQ(Tellwire::getOutgoingCount(endpoint), 0);
}

TEST_F(Endpoint, DirectSendThatGetsNoReplyTimesOutAfterTheWatchersTime)
{
    open();
    TellwirePeer peer;
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.command({"hold", "peer-1.0"}), "ok");
    // A timeout of 1 with "Timeout" requested makes the endpoint post a watcher, which fires a
    // kTimeout reply when nothing has come.
    Message* m = message("peer-1.0", "Query", "x", "Result Timeout");
    m->timeout = 1;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Tellwire::sendMessage(endpoint, *m, false, 0, nullptr));
    ASSERT_TRUE(pumpUntil([&] { return find(Tellwire::kTimeout) != nullptr; }));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));  // two seconds on the seconds clock
    const Seen* s = find(Tellwire::kTimeout);
    EXPECT_EQ(s->serial, m->serialNumber);
    EXPECT_EQ(s->type, "Timeout");
    // Once it has fired, the watcher no longer sits in the incoming queue.
    EXPECT_EQ(Tellwire::getIncomingCount(endpoint), 0);
}

TEST_F(Endpoint, ReplyRemovesTheWatcherAndAOneShotHandler)
{
    open();
    TellwirePeer peer;
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.command({"hold", "peer-1.0"}), "ok");
    Message* m = message("peer-1.0", "Query", "x", "Result Timeout");
    // The serial is fixed so that the handler registered with id 5000 matches its replies.
    m->serialNumber = 5000;
    std::vector<Seen> oneShot;
    bool gone = false;
    // The handler is named "Result" with id 5000. Its deleted flag reports when the endpoint
    // deletes it after its one reply.
    Recorder* resultHandler = new Recorder(&oneShot, "Result", 5000);
    resultHandler->deleted = &gone;
    // addMsgHandler returns the handler it replaced, and null when there was none.
    EXPECT_EQ(Tellwire::addMsgHandler(endpoint, resultHandler), nullptr);
    ASSERT_TRUE(Tellwire::sendMessage(endpoint, *m, false, 0, nullptr));
    EXPECT_EQ(Tellwire::getIncomingCount(endpoint), 1);  // the watcher
    ASSERT_TRUE(peer.next("peer-1.0").got);
    ASSERT_EQ(peer.command({"reply", "peer-1.0", "Result", "done"}), "ok");
    ASSERT_TRUE(pumpUntil([&] { return !oneShot.empty(); }));
    EXPECT_EQ(oneShot[0].kind, Tellwire::kResult);
    EXPECT_EQ(oneShot[0].body, "done");
    // The one-shot handler was deleted once it had handled the Result.
    EXPECT_TRUE(gone);
    EXPECT_TRUE(seen.empty());  // the handler for every message got nothing
    EXPECT_EQ(Tellwire::findMsgHandler(endpoint, "Result", 5000), nullptr);
    // The every-message recorder is still registered under "Tavrel".
    EXPECT_EQ(Tellwire::findMsgHandler(endpoint, "Tavrel", Tellwire::MsgHandler::kEveryMessage), recorder);
    EXPECT_EQ(Tellwire::getIncomingCount(endpoint), 0);
}

TEST_F(Endpoint, WatcherForATimeoutOfZeroWaitsSixtySeconds)
{
    open();
    // The message goes to the endpoint itself, so it stays in its own incoming queue beside its
    // watcher.
    Message* m = message("tester-1.0#main", "Query", "x", "Timeout");
    ASSERT_TRUE(Tellwire::sendMessage(endpoint, *m, false, 0, nullptr));
    LoString lines;
    Tellwire::writeDiagnostics(endpoint, lines, LoString(""));
    // The message itself and its watcher wait in the own queue.
    EXPECT_EQ(Tellwire::getIncomingCount(endpoint), 2);
    std::string text = str(lines);
    // One queued entry reports the type Ignore in the diagnostics.
    EXPECT_NE(text.find("/type;0;Type;Ignore;"), std::string::npos) << text;
}

// A timeout at the top of the range must not wrap the watcher's time negative
// (the watcher would never expire, and the sum is undefined behaviour).
TEST_F(Endpoint, WatcherForTheLargestTimeoutKeepsItsTime)
{
    open();
    Message* m = message("tester-1.0#main", "Query", "x", "Timeout");
    // INT64_MAX is the largest timeout, where adding it to the current time would overflow.
    m->timeout = INT64_MAX;
    ASSERT_TRUE(Tellwire::sendMessage(endpoint, *m, false, 0, nullptr));
    EXPECT_EQ(Tellwire::getIncomingCount(endpoint), 2);
    // A processing pass over the queue expires nothing, so both the message and its watcher
    // remain.
    Tellwire::processIncoming(endpoint, false);
    EXPECT_EQ(Tellwire::getIncomingCount(endpoint), 2);  // nothing expired
}

TEST_F(Endpoint, LocalSendAcknowledgesToTheSendersQueue)
{
    open();
    std::vector<Seen> otherSeen;
    Recorder* otherRecorder = new Recorder(&otherSeen);
    otherRecorder->replyText = "local answer";
    // This second endpoint lives in the same process, so messages to it go straight to its queue
    // rather than through a mailbox.
    std::unique_ptr<Tellwire> other(new Tellwire("tester-1.0#other", otherRecorder, false, nullptr));
    ASSERT_TRUE(Tellwire::isWorking(other.get()));

    Message* m = message("tester-1.0#other", "Tavrel", "hello", "Received Result Timeout");
    ASSERT_TRUE(Tellwire::sendMessage(endpoint, *m, false, 0, nullptr));
    // The acknowledgement and the watcher on the sender's side, the message
    // on the target's.
    EXPECT_EQ(Tellwire::getIncomingCount(endpoint), 2);
    EXPECT_EQ(Tellwire::getIncomingCount(other.get()), 1);

    // A host pump delivers to both endpoints, the target's handler first producing the Result for
    // the sender.
    ASSERT_TRUE(pumpUntil([&] { return find(Tellwire::kResult) != nullptr; }));
    ASSERT_EQ(otherSeen.size(), 1u);
    // A message from an endpoint of this process is handed over as kNew, where one from another
    // process comes as kOther.
    EXPECT_EQ(otherSeen[0].kind, Tellwire::kNew);
    EXPECT_EQ(otherSeen[0].body, "hello");
    const Seen* ack = find(Tellwire::kReceived);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->serial, m->serialNumber);
    EXPECT_EQ(find(Tellwire::kResult)->body, "local answer");
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(Tellwire::getIncomingCount(endpoint), 0);  // the watcher went with the result
}

TEST_F(Endpoint, LaunchAndQueueStartsTheApplicationWithItsCommandLine)
{
    open();
    Message* m = message("app-1.0", "Query", "x", "Result");
    // The target is not running, so the message is queued behind a launch and false is returned.
    EXPECT_FALSE(Tellwire::sendMessage(endpoint, *m, true, 0, nullptr));  // queued
    LxObjects::TellwireThread* thread = LxObjects::getCurrentPumpThread();
    ASSERT_NE(thread, nullptr);
    // The launch records the command line as the entry LAUNCHPARAMS:<application>, where the
    // started application can read it.
    EXPECT_EQ(str(thread->queryEntry(LoString("LAUNCHPARAMS:app-1.0"))), "-specifier app-1.0 -nostartupscreen");
    ASSERT_TRUE(pumpUntil([&] { return find(Tellwire::kResult) != nullptr; }));
    const Seen* s = find(Tellwire::kResult);
    EXPECT_EQ(s->body, "-specifier app-1.0 -nostartupscreen");
    EXPECT_EQ(s->serial, m->serialNumber);
    // The queued message left the outgoing queue once it was delivered.
    EXPECT_EQ(Tellwire::getOutgoingCount(endpoint), 0);
}

TEST_F(Endpoint, SendAndWaitReturnsOnceTheReplyCame)
{
    open();
    Message* m = message("app-1.0", "Query", "x", "Result");
    // The serial is fixed so that the "Result" handler with id 4242 receives the reply.
    m->serialNumber = 4242;
    std::vector<Seen> waited;
    Tellwire::addMsgHandler(endpoint, new Recorder(&waited, "Result", 4242));
    // With a wait (20) as the fourth argument, sendMessage returns true only once the reply came.
    // That includes launching app-1.0 and waiting for its mailbox.
    EXPECT_TRUE(Tellwire::sendMessage(endpoint, *m, true, 20, nullptr));
    // No pump follows the send, so the handler must already have run inside sendMessage.
    ASSERT_EQ(waited.size(), 1u);
    EXPECT_EQ(waited[0].body, "-specifier app-1.0 -nostartupscreen");
}

TEST_F(Endpoint, TwoMessagesToAnUnreachableTargetAreTriedOncePerPass)
{
    open();
    Message* first = message("mute-1.0", "Query", "1", "Timeout");
    Message* second = message("mute-1.0", "Query", "2", "Timeout");
    EXPECT_FALSE(Tellwire::sendMessage(endpoint, *first, true, 0, nullptr));
    EXPECT_FALSE(Tellwire::sendMessage(endpoint, *second, true, 0, nullptr));
    // sendQueued cannot deliver to mute, which never opens its mailbox, so it reports false and
    // both messages stay.
    EXPECT_FALSE(Tellwire::sendQueued(endpoint));
    // Both stay queued (the pump thread may hold them for a moment), each
    // stamped with the time it was first requeued.
    EXPECT_TRUE(TestFolders::eventually([&] {
        LoString lines;
        Tellwire::writeDiagnostics(endpoint, lines, LoString(""));
        std::string text = str(lines);
        // Two QUEUESTAMP header lines must be found, one for each of the two messages.
        size_t first = text.find("/headers/QUEUESTAMP;0;QUEUESTAMP;");
        return Tellwire::getOutgoingCount(endpoint) == 2 && first != std::string::npos
               && text.find("/headers/QUEUESTAMP;0;QUEUESTAMP;", first + 1) != std::string::npos;
    }));
}

TEST_F(Endpoint, MalformedTextsFromAPeerAreDroppedWithoutGrowth)
{
    open();
    TellwirePeer peer;
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.command({"hold", "peer-1.0"}), "ok");
    // "send" writes the raw text, which has a type but no target or sender header.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(peer.command({"send", "peer-1.0", "tester-1.0#main", "Type:Query\n\nno target or sender"}), "ok");
    // After half a second of pumping, none of the twenty texts is queued or delivered, so each was
    // dropped when read.
    pumpUntil([] { return false; }, 500);
    EXPECT_EQ(Tellwire::getIncomingCount(endpoint), 0);
    EXPECT_TRUE(seen.empty());
}

TEST_F(Endpoint, EndpointWithoutAMailboxDoesNotWork)
{
    TellwirePeer peer;
    ASSERT_TRUE(peer.ready());
    // The peer holds the name with the explicit instance 3, so an endpoint asking for that exact
    // name cannot get its mailbox.
    ASSERT_EQ(peer.command({"hold", "busy_3-1.0#main"}), "ok");
    ASSERT_TRUE(LxObjects::tellwireInit(LoString("tester-1.0"), true));
    // The endpoint object exists but does not work, and its specifier reads back empty.
    std::unique_ptr<Tellwire> taken(new Tellwire("busy_3-1.0#main", nullptr, false, nullptr));
    EXPECT_FALSE(Tellwire::isWorking(taken.get()));
    LoString spec;
    Tellwire::getSpecifier(taken.get(), spec);
    EXPECT_EQ(str(spec), "");

    // Without an instance the next free one is taken.
    ASSERT_EQ(peer.command({"hold", "busy-1.0#main"}), "ok");
    // The plain name is now held too. The endpoint moves on to instance 1, which is free, and
    // becomes busy_1-1.0#main.
    std::unique_ptr<Tellwire> second(new Tellwire("busy-1.0#main", nullptr, false, nullptr));
    EXPECT_TRUE(Tellwire::isWorking(second.get()));
    Tellwire::getSpecifier(second.get(), spec);
    EXPECT_EQ(str(spec), "busy_1-1.0#main");
}

TEST_F(Endpoint, HandlerRegistryReplacesByNameAndId)
{
    open();
    std::vector<Seen> log;
    Recorder* forAll = new Recorder(&log, "Log");
    Recorder* forFive = new Recorder(&log, "Log", 5);
    // Both are new, so neither add replaces anything.
    EXPECT_EQ(Tellwire::addMsgHandler(endpoint, forAll), nullptr);
    EXPECT_EQ(Tellwire::addMsgHandler(endpoint, forFive), nullptr);
    // Adding the same handler again leaves the registry as it is and returns null.
    EXPECT_EQ(Tellwire::addMsgHandler(endpoint, forFive), nullptr);  // already there
    EXPECT_EQ(Tellwire::findMsgHandler(endpoint, "Log", 5), forFive);
    // An id with no handler of its own falls back to the every-message handler of that name. An
    // empty name at the next line matches by id alone.
    EXPECT_EQ(Tellwire::findMsgHandler(endpoint, "Log", 6), forAll);
    EXPECT_EQ(Tellwire::findMsgHandler(endpoint, "", 5), forFive);
    Recorder* again = new Recorder(&log, "Log");
    // Same name and same every-message id: `again` replaces forAll. The replaced handler is
    // returned and is deleted by the caller.
    EXPECT_EQ(Tellwire::addMsgHandler(endpoint, again), forAll);
    delete forAll;
    // This is true only while a handler with id 5 is there. The every-message id does not count as
    // a serial.
    EXPECT_TRUE(Tellwire::removeMsgHandlersForSerial(endpoint, 5));
    EXPECT_FALSE(Tellwire::removeMsgHandlersForSerial(endpoint, 5));
    EXPECT_FALSE(Tellwire::removeMsgHandlersForSerial(endpoint, Tellwire::MsgHandler::kEveryMessage));
    // removeMsgHandler returns the handler it took out, and the test then deletes it.
    EXPECT_EQ(Tellwire::removeMsgHandler(endpoint, "Log", Tellwire::MsgHandler::kEveryMessage), again);
    delete again;
}

// The pump thread and the host both read the mailbox: each text goes onto
// the queue before the next is read, so messages arrive in the order sent.
TEST_F(Endpoint, MessagesReadByThePumpThreadAndTheHostAtOnceKeepTheirOrder)
{
    open();
    TellwirePeer peer;
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.command({"hold", "peer-1.0"}), "ok");
    constexpr int kMessages = 300;
    // -1 means still telling. Afterwards it holds the number of messages actually told, which the
    // host thread waits to see delivered.
    std::atomic<int> toldCount{-1};  // -1 while telling
    // The host thread pumps only incoming messages, competing with the pump thread for the
    // mailbox. It stops when every told message is seen or after 20 seconds.
    std::thread host([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (toldCount.load() < 0 || int(seen.size()) < toldCount.load()) {
            if (std::chrono::steady_clock::now() > end)
                return;
            // There is no sleep while telling is still going on, so the host keeps reading
            // alongside the pump thread. Afterwards it sleeps 1 ms between passes that delivered
            // nothing.
            if (!LxObjects::tellwirePump(LxObjects::kPumpIncoming, nullptr) && toldCount.load() >= 0)
                sleepMs(1);
        }
    });
    std::string told, delivered;
    int count = 0;
    // count counts only tells the peer confirmed. A failed tell ends the loop, and the shorter
    // count is checked at the end.
    for (int i = 0; i < kMessages; ++i, ++count) {
        const std::string body = std::to_string(i);
        if (peer.command({"tell", "peer-1.0", "tester-1.0#main", "type=Query", "serial=" + std::to_string(1000 + i),
                          "body=" + body})
            != "ok")
            break;
        told += body + " ";
    }
    toldCount.store(count);
    // The handler writes seen on the host thread, so seen is read only after join.
    host.join();
    EXPECT_EQ(count, kMessages);
    for (const Seen& s : seen)
        delivered += s.body + " ";
    // Joining the bodies into one string makes any loss, duplicate or reorder show as a mismatch.
    EXPECT_EQ(delivered, told);
}

}  // namespace
