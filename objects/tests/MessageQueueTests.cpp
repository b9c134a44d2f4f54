/*
 * Tests the MessageQueue's rules for expiry and delivery: what enqueueing refuses or fills in, how
 * a sweep takes the first deliverable message while moving passed local watchers to the back, how
 * expiry passes drop messages and send time-out replies through RecordingHooks, and how targets
 * stay known while messages are in hand. The helpers build heap messages, hand them to the queue,
 * read the queue's order back from its diagnostics text, and sweep and delete in one step. A
 * threaded test checks that each message is taken only once. A long seeded random run checks the
 * queue against the same rules kept on a plain vector.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "MessageTestSupport.h"
#include "objects/MessageQueue.h"

using namespace MessageTestSupport;
using LxObjects::i64;
using LxObjects::u32;
using Message = LxObjects::Tellwire::Message;
using LxObjects::now;
using LxObjects::TellwireData::isExpired;
using LxObjects::TellwireData::MessageQueue;

namespace {

// Builds a heap message from sender "tvtk" to "app-1.0". It stays the caller's until it is passed
// to enqueueMessage, which these tests then never delete.
Message* queued(u32 serial, const char* type = "Query", i64 timeout = 0, i64 timestamp = 0,
                const char* request = "")
{
    Message* m = new Message;
    m->target.assign("app-1.0");
    m->sender.assign("tvtk");
    m->type.assign(type);
    m->serialNumber = serial;
    m->timeout = timeout;
    // A zero stamp becomes the current time here, so callers that pass none get a fresh message;
    // to test enqueue's own stamping, a caller must set the stamp back to 0 afterwards.
    m->timestamp = timestamp ? timestamp : now();
    m->responseRequest.assign(request);
    m->body.assign("b");
    return m;
}

// A local time-out watcher as the endpoint plants it.
Message* watcher(u32 serial, i64 timeout = 60, i64 timestamp = 0)
{
    // Type "Ignore", request exactly "Timeout", and target equal to sender:
    // RemovesOnlyTheLocalWatchersOfASerialNumber shows that changing any one of these stops
    // removeLocalWatchers from treating it as a watcher.
    Message* m = queued(serial, "Ignore", timeout, timestamp, "Timeout");
    m->target.assign("tvtk");
    return m;
}

// The serial numbers in the queue, in order, read from its diagnostics.
std::vector<u32> serials(const MessageQueue& queue)
{
    // Room first: a text grows 128 bytes at a time.
    LoString out(std::string(size_t(queue.count()) * 1024, ' ').c_str());
    out.assign("", 0);
    // Two calls because a log path lists only "Log" messages and any other path lists the rest
    // (see DiagnosticsListLogsOrTheOthers); these tests enqueue only Query and Ignore messages,
    // which the first call lists in queue order.
    queue.writeDiagnostics(out, LoString(""));
    queue.writeDiagnostics(out, LoString("/log"));
    std::vector<u32> list;
    std::string text = str(out);
    // Each message's diagnostics carry this marker once; 30 is its length, so stoul starts at the
    // digits and stops at the ';' after them.
    for (size_t at = 0; (at = text.find("/serialnumber;0;Serial-Number;", at)) != std::string::npos;) {
        at += 30;
        list.push_back(u32(std::stoul(text.substr(at))));
    }
    return list;
}

// Takes and deletes a message; its serial number, or 0 when none came.
u32 sweep(MessageQueue& queue)
{
    Message* m = queue.sweepQueue();
    u32 serial = m ? m->serialNumber : 0;
    // Deleting a null pointer does nothing, so the empty case needs no branch.
    delete m;
    return serial;
}

// Adds nothing to MessageFixture; each TEST_F(Queue, ...) runs under that fixture's set-up and
// tear-down.
class Queue : public MessageFixture {
};

}  // namespace

TEST(MessageExpiry, TimeoutRunsFromTheTimestamp)
{
    // The cases pin the rule: with a positive timeout and a positive stamp, a message expires once
    // now reaches stamp + timeout + 1. For example, timeout 10 and stamp t-11 are due at t, so
    // they are expired; stamp t-10 is due at t+1, so it is not. A timeout of -1, a stamp of 0 or
    // below on a Query, and sums past LLONG_MAX never expire, while an Ignore with timeout 0
    // expires at once.
    const i64 t = 1700000000;
    struct {
        i64 timeout, timestamp;
        const char* type;
        bool expired;
    } cases[] = {
        // Not before the whole second after stamp + timeout: the stamp may
        // stand for the end of its second.
        {10, t - 11, "Query", true},
        {10, t - 10, "Query", false},
        {10, t - 9, "Query", false},
        {10, t - 100000, "Ignore", true},
        {0, t - 100000, "Query", false},
        {0, t, "Ignore", true},
        {0, 0, "Ignore", true},
        {-1, 1, "Query", false},
        {-1, 1, "Ignore", false},
        {10, 0, "Query", false},
        {10, -5, "Query", false},
        {1, LLONG_MAX, "Query", false},
        {LLONG_MAX, 1, "Query", false},
        {4294967295LL, t - 10, "Query", false},
        {1, 1, "Query", true},
    };
    for (const auto& c : cases) {
        Message m;
        m.timeout = c.timeout;
        m.timestamp = c.timestamp;
        m.type.assign(c.type);
        EXPECT_EQ(isExpired(m, t), c.expired) << c.timeout << " " << c.timestamp << " " << c.type;
    }
}

// The queue keeps each message's time-out as a point in time; at the edges
// (no timestamp, no time-out, sums past the largest time) it must expire
// exactly what the rule expires, in a pass and in a sweep alike.
TEST_F(Queue, ExpiresByTheRuleAtItsEdges)
{
    const i64 t = now();
    struct {
        i64 timeout, timestamp;
        const char* type;
    } cases[] = {
        {10, t - 10, "Query"}, {10, t - 5, "Query"},     {-1, 1, "Query"},          {-1, 1, "Ignore"},
        {10, -5, "Query"},     {1, LLONG_MAX, "Query"},  {LLONG_MAX, 1, "Query"},   {LLONG_MAX, 2, "Query"},
        {1, 1, "Query"},       {1, 1, "Ignore"},         {4294967295LL, t - 10, "Query"},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.timeout) + " " + std::to_string(c.timestamp) + " " + c.type;
        // The rule's verdict is taken with a fresh now() for each case, and the unique_ptr frees
        // the probe message.
        const bool expired = isExpired(*std::unique_ptr<Message>(queued(1, c.type, c.timeout, c.timestamp)), now());
        MessageQueue pass, swept;
        pass.enqueueMessage(queued(1, c.type, c.timeout, c.timestamp));
        pass.expireMessages();
        EXPECT_EQ(pass.count(), expired ? 0 : 1) << what;
        swept.enqueueMessage(queued(1, c.type, c.timeout, c.timestamp));
        const bool taken = sweep(swept) == 1;
        // A sweep must drop an expired message, take a live Query, and leave a live Ignore watcher
        // in place, as the count check below requires.
        EXPECT_EQ(taken, !expired && std::string(c.type) != "Ignore") << what;
        EXPECT_EQ(swept.count(), expired || taken ? 0 : 1) << what;
    }
}

TEST_F(Queue, EnqueueCompletesTimeoutAndTimestamp)
{
    MessageQueue queue;
    EXPECT_FALSE(queue.enqueueMessage(nullptr));
    // A rejected message is freed (the leak check sees one that is not).
    Message* noTarget = queued(1);
    noTarget->target.assign("");
    EXPECT_FALSE(queue.enqueueMessage(noTarget));
    Message* noSender = queued(2);
    noSender->sender.assign("");
    EXPECT_FALSE(queue.enqueueMessage(noSender));
    EXPECT_TRUE(queue.isEmpty());

    Message* fresh = queued(3);
    fresh->timestamp = 0;
    i64 before = now();
    ASSERT_TRUE(queue.enqueueMessage(fresh));
    // A timeout of 0 is replaced by 600 and a zero stamp by the time of enqueueing.
    EXPECT_EQ(fresh->timeout, 600);
    EXPECT_GE(fresh->timestamp, before);

    Message* kept = queued(4, "Query", -1, 77);
    ASSERT_TRUE(queue.enqueueMessage(kept));
    // A timeout of -1 and a stamp already set are left as given.
    EXPECT_EQ(kept->timeout, -1);
    EXPECT_EQ(kept->timestamp, 77);
    EXPECT_EQ(queue.count(), 2);
    EXPECT_FALSE(queue.isEmpty());
    EXPECT_EQ(serials(queue), (std::vector<u32>{3, 4}));
}

TEST_F(Queue, SweepTakesTheFirstDeliverableAndMovesWatchersToTheEnd)
{
    MessageQueue queue;
    queue.enqueueMessage(watcher(1));
    queue.enqueueMessage(queued(2));
    queue.enqueueMessage(watcher(3));
    queue.enqueueMessage(queued(4));

    // Trace: 1,2,3,4 holds watcher 1 ahead of 2; the sweep passes 1, takes 2, and moves the passed
    // 1 behind the rest, giving 3,4,1. The next sweep passes 3, takes 4, and leaves 1,3.
    EXPECT_EQ(sweep(queue), 2u);
    EXPECT_EQ(serials(queue), (std::vector<u32>{3, 4, 1}));
    EXPECT_EQ(sweep(queue), 4u);
    EXPECT_EQ(serials(queue), (std::vector<u32>{1, 3}));
    EXPECT_EQ(sweep(queue), 0u);  // only watchers are left, and they stay
    EXPECT_EQ(serials(queue), (std::vector<u32>{1, 3}));

    MessageQueue empty;
    EXPECT_EQ(empty.sweepQueue(), nullptr);
}

TEST_F(Queue, SweepDropsExpiredMessagesAndTellsTheirSenders)
{
    RecordingHooks hooks;
    MessageQueue queue;
    // The stamp is now-6 and the timeout 5, so it was due at now, and this sweep drops it; 2 is
    // far past due.
    queue.enqueueMessage(queued(1, "Query", 5, now() - 6, "Result Timeout"));
    queue.enqueueMessage(queued(2, "Query", 5, now() - 60, "Result"));
    queue.enqueueMessage(queued(3));
    EXPECT_EQ(sweep(queue), 3u);
    EXPECT_TRUE(queue.isEmpty());
    ASSERT_EQ(hooks.sent.size(), 1u);  // only 1 asked for a time-out reply
    EXPECT_EQ(str(hooks.sent[0]->type), "Timeout");
    EXPECT_EQ(hooks.sent[0]->serialNumber, 1u);
    EXPECT_EQ(str(hooks.sent[0]->target), "tvtk");
}

TEST_F(Queue, ExpiryPassRemovesEveryExpiredMessage)
{
    RecordingHooks hooks;
    MessageQueue queue;
    i64 old = now() - 1000;
    queue.enqueueMessage(queued(1, "Query", 10, old, "Timeout"));
    queue.enqueueMessage(queued(2));
    queue.enqueueMessage(watcher(3, 10, old));
    queue.enqueueMessage(queued(4, "Query", -1, old, "Timeout"));
    // Its request holds "Timeout" among other words, which is enough for a reply even on a Debug
    // message. Serial 4 never expires, having timeout -1.
    queue.enqueueMessage(queued(5, "Debug", 10, old, "Result Timeout"));
    queue.enqueueMessage(queued(6, "Query", 10, old, "Result"));
    queue.expireMessages();
    EXPECT_EQ(serials(queue), (std::vector<u32>{2, 4}));
    // From the last to the first; 6 asked for no time-out reply.
    std::vector<std::string> replies;
    for (const auto& m : hooks.sent)
        replies.push_back(str(m->type) + " " + std::to_string(m->serialNumber) + " to " + str(m->target));
    EXPECT_EQ(replies, (std::vector<std::string>{"Timeout 5 to tvtk", "Timeout 3 to tvtk", "Timeout 1 to tvtk"}));
}

TEST_F(Queue, ReplyMayLandInTheQueueThatIsBeingSwept)
{
    RecordingHooks hooks;
    MessageQueue queue;
    // With loopback set, each time-out reply is enqueued into this same queue, which is being
    // walked at that moment.
    hooks.loopback = &queue;
    i64 old = now() - 1000;
    queue.enqueueMessage(queued(1, "Query", 10, old, "Timeout"));
    queue.enqueueMessage(queued(2, "Query", 10, old, "Timeout"));
    queue.expireMessages();
    // The replies are new messages with the default timeout.
    EXPECT_EQ(serials(queue), (std::vector<u32>{2, 1}));

    queue.enqueueMessage(queued(3, "Query", 10, old, "Timeout"));
    // The replies are deliverable "Timeout" messages carrying the serials of the messages they
    // answer, so sweeps take them in the order the pass added them.
    EXPECT_EQ(sweep(queue), 2u);
    EXPECT_EQ(sweep(queue), 1u);
    EXPECT_EQ(sweep(queue), 3u);  // the reply to the expired 3
    EXPECT_TRUE(queue.isEmpty());
}

TEST_F(Queue, WithoutAContextExpiredMessagesAreDroppedQuietly)
{
    MessageQueue queue;
    queue.setName(LoString("/messages/app/app#x/in"));
    queue.enqueueMessage(queued(1, "Query", 10, now() - 1000, "Timeout"));
    queue.enqueueMessage(queued(2, "Query", 10, now() - 1000, "Timeout"));
    queue.expireMessages();
    EXPECT_TRUE(queue.isEmpty());
    queue.enqueueMessage(queued(3, "Query", 10, now() - 1000, "Timeout"));
    // The only message is expired, so the sweep drops it and returns nothing, with no
    // RecordingHooks to receive a reply.
    EXPECT_EQ(queue.sweepQueue(), nullptr);
    // Left queued, so the queue is destroyed holding a message that asks for a time-out reply,
    // again without hooks.
    queue.enqueueMessage(queued(4, "Query", 0, 0, "Timeout"));
}

TEST_F(Queue, RemovesOnlyTheLocalWatchersOfASerialNumber)
{
    struct {
        const char* what;
        void (*change)(Message&);
        bool removed;
    } cases[] = {
        {"a watcher", [](Message&) {}, true},
        {"another serial", [](Message& m) { m.serialNumber = 8; }, false},
        {"no timeout", [](Message& m) { m.timeout = -1; }, false},
        {"another type", [](Message& m) { m.type.assign("Query"); }, false},
        {"more asked", [](Message& m) { m.responseRequest.assign("Timeout Result"); }, false},
        {"target is not the sender", [](Message& m) { m.target.assign("app"); }, false},
    };
    // Each case queues a plain message 7, a changed watcher, and an unchanged watcher 7. The
    // unchanged one always goes and the plain Query always stays, so the count shows only whether
    // the changed one counted as a watcher.
    for (const auto& c : cases) {
        MessageQueue queue;
        queue.enqueueMessage(queued(7));
        Message* w = watcher(7);
        c.change(*w);
        queue.enqueueMessage(w);
        queue.enqueueMessage(watcher(7));
        // In every case here the call returns false, whether or not watchers went.
        EXPECT_FALSE(queue.removeLocalWatchers(7)) << c.what;
        EXPECT_EQ(queue.count(), c.removed ? 1 : 2) << c.what;
    }

    MessageQueue queue;
    // A watcher whose serial is kUnset is not removed by asking for kUnset.
    queue.enqueueMessage(watcher(Message::kUnset));
    EXPECT_FALSE(queue.removeLocalWatchers(Message::kUnset));
    EXPECT_EQ(queue.count(), 1);
}

TEST_F(Queue, FindsTheFirstMessageToATarget)
{
    MessageQueue queue;
    Message* a = queued(1);
    a->target.assign("a");
    Message* b = queued(2);
    b->target.assign("b");
    Message* b2 = queued(3);
    b2->target.assign("b");
    queue.enqueueMessage(a);
    queue.enqueueMessage(b);
    queue.enqueueMessage(b2);
    // The first of the two "b" messages is returned, the match is case-sensitive ("B" finds
    // nothing), and finding removes nothing.
    EXPECT_EQ(queue.findMessageForTarget(LoString("b")), b);
    EXPECT_EQ(queue.findMessageForTarget(LoString("c")), nullptr);
    EXPECT_EQ(queue.findMessageForTarget(LoString("B")), nullptr);
    EXPECT_EQ(queue.count(), 3);
}

TEST_F(Queue, DestroyingTheQueueTellsEverySender)
{
    RecordingHooks hooks;
    {
        MessageQueue queue;
        queue.setName(LoString("/q"));
        queue.enqueueMessage(queued(1, "Query", 0, 0, "Timeout"));
        queue.enqueueMessage(queued(2, "Query", 0, 0, "Result"));
        queue.enqueueMessage(watcher(3));
    }
    std::vector<u32> told;
    for (const auto& m : hooks.sent)
        told.push_back(m->serialNumber);
    // Destruction replies in queue order to each message that asked for "Timeout": the watcher 3
    // gets one and the "Result"-only 2 does not.
    EXPECT_EQ(told, (std::vector<u32>{1, 3}));
}

TEST_F(Queue, NamedQueueWritesTheForwardingLog)
{
    RecordingHooks hooks;
    {
        MessageQueue queue;
        queue.setName(LoString("/messages/app/app#x/in"));
        EXPECT_EQ(str(queue.getName()), "/messages/app/app#x/in");
        queue.enqueueMessage(queued(3, "Query", 5, now() - 100, "Timeout"));
        queue.enqueueMessage(queued(4, "Debug", 5, now() - 100, "Timeout"));
        queue.enqueueMessage(queued(1));
        queue.enqueueMessage(queued(2, "Debug"));
        EXPECT_EQ(sweep(queue), 1u);
        EXPECT_EQ(sweep(queue), 2u);
    }
    // Trace: Query 3 and Query 1 are logged "added", while the Debug messages 4 and 2 leave no
    // entry. The first sweep drops 3 ("timed out"), drops 4 silently, and takes 1 ("picked"); the
    // second sweep takes 2 silently.
    EXPECT_EQ(hooks.forwardedWords(),
              (std::vector<std::string>{"added", "added", "timed out", "picked"}));
    for (const auto& m : hooks.forwarded)
        EXPECT_EQ(str(m->getHeader("MsgRoot")), "/messages/app/app#x/in");

    // Records while an unnamed queue adds and hands out a message; an unnamed queue writes no
    // forwarding log.
    RecordingHooks quiet;
    MessageQueue unnamed;
    unnamed.enqueueMessage(queued(5));
    EXPECT_EQ(sweep(unnamed), 5u);
    EXPECT_TRUE(quiet.forwarded.empty());
}

TEST_F(Queue, DiagnosticsListLogsOrTheOthers)
{
    MessageQueue queue;
    queue.enqueueMessage(queued(1));
    queue.enqueueMessage(queued(2, "Log"));
    queue.enqueueMessage(queued(3, "Debug"));
    LoString others, logs;
    // The return value counts the lines written, two for the others and one for the log; each line
    // starts with the path plus "/msg" and the serial.
    EXPECT_EQ(queue.writeDiagnostics(others, LoString("/p/in")), 2);
    EXPECT_EQ(queue.writeDiagnostics(logs, LoString("/logs")), 1);
    EXPECT_EQ(str(others).find("/p/in/msg1;1;msg["), 0u);
    EXPECT_NE(str(others).find("\n/p/in/msg3;1;msg["), std::string::npos);
    EXPECT_EQ(str(others).find("msg2"), std::string::npos);
    EXPECT_EQ(str(logs).find("/logs/msg2;1;msg["), 0u);
    LoString none;
    // An empty queue writes nothing and returns 0.
    EXPECT_EQ(MessageQueue().writeDiagnostics(none, LoString("/x")), 0);
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(Queue, EachMessageIsTakenByOneSweeperOnly)
{
    MessageQueue queue;
    const int perWriter = 2000;
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 1; i <= perWriter; ++i) {
            // The writer adds 2000 deliverable messages plus one watcher for every tenth, giving
            // 200 watchers, which no sweep ever takes.
            queue.enqueueMessage(queued(u32(i)));
            if (i % 10 == 0)
                queue.enqueueMessage(watcher(u32(100000 + i)));
        }
        writing = false;
    });
    std::vector<std::vector<u32>> taken(3);
    std::vector<std::thread> sweepers;
    for (auto& mine : taken) {
        sweepers.emplace_back([&queue, &writing, &mine] {
            for (;;) {
                // The flag is read before the sweep: if it was already false and the sweep finds
                // nothing, every message was added before that sweep, so stopping cannot miss one.
                // Read after the sweep, a last enqueue could slip in between.
                bool more = writing;
                Message* m = queue.sweepQueue();
                if (m) {
                    mine.push_back(m->serialNumber);
                    delete m;
                } else if (!more) {
                    break;
                }
            }
        });
    }
    writer.join();
    for (auto& t : sweepers)
        t.join();
    std::multiset<u32> all;
    for (const auto& mine : taken)
        all.insert(mine.begin(), mine.end());
    // The three sweepers' takes, pooled, must hold each serial exactly once: none lost, none taken
    // twice.
    EXPECT_EQ(all.size(), size_t(perWriter));
    for (int i = 1; i <= perWriter; ++i)
        EXPECT_EQ(all.count(u32(i)), 1u) << i;
    EXPECT_EQ(queue.count(), perWriter / 10);  // the watchers stay
}

TEST_F(Queue, AMessageExpiresWhenItsTimeComesAfterTheQueueWasLastWalked)
{
    RecordingHooks hooks;
    MessageQueue queue;
    const i64 start = now();
    queue.enqueueMessage(queued(1, "Query", 600, start, "Timeout"));
    // Stamped start-1 with timeout 1, the watcher falls due at start+1 by the rule above.
    queue.enqueueMessage(watcher(2, 1, start - 1));
    queue.enqueueMessage(queued(3, "Query", 600, start, "Timeout"));
    // The watcher is due at start + 1: the sweep walks the queue before.
    EXPECT_EQ(sweep(queue), 1u);
    // Checked only while the clock is still before the watcher's due second; a slow run may
    // already have passed it.
    if (now() < start + 1) {
        EXPECT_EQ(queue.count(), 2);
    }
    while (now() < start + 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.expireMessages();
    EXPECT_EQ(serials(queue), (std::vector<u32>{3}));
    ASSERT_EQ(hooks.sent.size(), 1u);
    EXPECT_EQ(hooks.sent[0]->serialNumber, 2u);
    EXPECT_EQ(str(hooks.sent[0]->type), "Timeout");
}

TEST_F(Queue, AnExpiredMessageAddedToAWalkedQueueStillExpires)
{
    RecordingHooks hooks;
    MessageQueue queue;
    // A zero stamp becomes now here, so 1 stays live through both passes.
    queue.enqueueMessage(queued(1, "Query", 600, 0, "Timeout"));
    queue.expireMessages();
    queue.enqueueMessage(queued(2, "Query", 10, now() - 100, "Timeout"));
    // Timeout -1: this watcher never expires, so only the late-added expired 2 is answered.
    queue.enqueueMessage(watcher(3, -1));
    queue.expireMessages();
    EXPECT_EQ(serials(queue), (std::vector<u32>{1, 3}));
    ASSERT_EQ(hooks.sent.size(), 1u);
    EXPECT_EQ(hooks.sent[0]->serialNumber, 2u);
}

TEST_F(Queue, TargetsAreKnownWhileTheirMessagesWait)
{
    MessageQueue queue;
    const LoString a("a"), b("b");
    for (u32 serial : {1u, 2u, 3u}) {
        Message* m = serial == 2 ? watcher(serial) : queued(serial);
        // Setting sender equal to target keeps watcher 2 local, so removeLocalWatchers(2) below
        // still removes it.
        m->target = serial == 1 ? a : b;
        m->sender = m->target;
        queue.enqueueMessage(m);
    }
    EXPECT_TRUE(queue.hasMessageForTarget(a));
    EXPECT_TRUE(queue.hasMessageForTarget(b));
    EXPECT_FALSE(queue.hasMessageForTarget(LoString("c")));
    EXPECT_EQ(sweep(queue), 1u);
    EXPECT_FALSE(queue.hasMessageForTarget(a));
    EXPECT_EQ(queue.findMessageForTarget(a), nullptr);
    EXPECT_EQ(sweep(queue), 3u);
    EXPECT_TRUE(queue.hasMessageForTarget(b));  // the watcher is still there
    EXPECT_EQ(queue.findMessageForTarget(b)->serialNumber, 2u);
    queue.removeLocalWatchers(2);
    EXPECT_FALSE(queue.hasMessageForTarget(b));
    EXPECT_TRUE(queue.isEmpty());
}

// A sending pass holds the messages it took: while they are in hand a send
// to their target must still see them waiting (else it would overtake
// them), and what the pass puts back goes ahead of what came meanwhile.
TEST_F(Queue, MessagesInHandStayAheadOfLaterOnes)
{
    MessageQueue queue;
    const LoString target("app-1.0");
    for (u32 serial : {1u, 2u})
        queue.enqueueMessage(queued(serial));
    // Taken messages leave the queue, yet their target still counts as having a message waiting.
    std::unique_ptr<Message> first(queue.takeToSend()), second(queue.takeToSend());
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_TRUE(queue.hasMessageForTarget(target));
    queue.enqueueMessage(queued(3));  // sent meanwhile
    // Returned in reverse of taking; the sweeps below expect 1, 2, 3, so the returned pair lands
    // ahead of 3 in their original order.
    queue.putBack(second.release());
    queue.putBack(first.release());
    for (u32 serial : {1u, 2u, 3u})
        EXPECT_EQ(sweep(queue), serial);
    EXPECT_FALSE(queue.hasMessageForTarget(target));

    // Sent or dropped, it no longer holds the target.
    queue.enqueueMessage(queued(4));
    std::unique_ptr<Message> sent(queue.takeToSend());
    EXPECT_TRUE(queue.hasMessageForTarget(target));
    // A message that is never put back releases its target's hold only through settle.
    queue.settle(sent->target);
    EXPECT_FALSE(queue.hasMessageForTarget(target));
}

// The queue against its rules written out plainly on a vector: random
// additions (deliverable, local watcher, expired), sweeps, expiry passes and
// watcher removals.
TEST_F(Queue, AgreesWithThePlainRulesOverALongRandomRun)
{
    RecordingHooks hooks;
    MessageQueue queue;
    struct Plain {
        u32 serial;
        bool watcher, expired;
    };
    std::vector<Plain> plain;
    std::multiset<u32> expiredSerials;
    auto dropExpired = [&] {
        // Walked backwards so each erase shifts only entries already visited; each dropped serial
        // is recorded for the final reply count.
        for (size_t i = plain.size(); i-- > 0;)
            if (plain[i].expired) {
                expiredSerials.insert(plain[i].serial);
                plain.erase(plain.begin() + std::ptrdiff_t(i));
            }
    };
    // Expired ones met on the way go, watchers passed move to the end.
    auto plainSweep = [&] {
        u32 taken = 0;
        size_t at = 0;
        while (!taken && at < plain.size()) {
            if (plain[at].expired) {
                expiredSerials.insert(plain[at].serial);
                plain.erase(plain.begin() + std::ptrdiff_t(at));
            } else if (plain[at].watcher) {
                ++at;
            } else {
                taken = plain[at].serial;
                plain.erase(plain.begin() + std::ptrdiff_t(at));
            }
        }
        // The entries before at are the watchers passed, so they move to the back; when nothing
        // was taken, at equals the size and the rotate changes nothing.
        std::rotate(plain.begin(), plain.begin() + std::ptrdiff_t(at), plain.end());
        return taken;
    };
    // A fixed seed makes a failing step repeat on every run.
    std::mt19937 random(41);
    const i64 old = now() - 1000;
    u32 next = 1;
    const int steps = 5000;
    for (int step = 0; step < steps; ++step) {
        // Out of 10, 4 add a message, 4 sweep, 1 runs an expiry pass and 1 removes watchers.
        const int what = int(random() % 10);
        if (what < 4) {
            // One in three is a watcher and one in eight is expired. Expired ones get timeout 10
            // and a stamp 1000 seconds old; the rest get 600 and the current time.
            const bool isWatcher = random() % 3 == 0, expired = random() % 8 == 0;
            const u32 serial = next++;
            Message* m = isWatcher ? watcher(serial, expired ? 10 : 600, expired ? old : 0)
                                   : queued(serial, "Query", expired ? 10 : 600, expired ? old : 0, "Timeout");
            queue.enqueueMessage(m);
            plain.push_back({serial, isWatcher, expired});
        } else if (what < 8) {
            ASSERT_EQ(sweep(queue), plainSweep()) << "step " << step;
        } else if (what < 9) {
            dropExpired();
            queue.expireMessages();
        } else if (next > 1) {
            // Picks one of the last up to 40 serials: with next=10 the range is 9 down to 1. The
            // next>1 guard keeps the modulo from being zero.
            const u32 serial = next - 1 - u32(random() % std::min(next - 1, 40u));
            // An expired watcher goes too, without a word.
            auto found = std::find_if(plain.begin(), plain.end(),
                                      [&](const Plain& p) { return p.serial == serial && p.watcher; });
            if (found != plain.end())
                plain.erase(found);
            queue.removeLocalWatchers(serial);
        }
        // Every 250 steps and at the end, both sides drop their expired messages, then the full
        // order and the count must agree.
        if (step % 250 == 0 || step == steps - 1) {
            dropExpired();
            queue.expireMessages();
            std::vector<u32> expected;
            for (const Plain& p : plain)
                expected.push_back(p.serial);
            ASSERT_EQ(serials(queue), expected) << "step " << step;
            ASSERT_EQ(queue.count(), int(plain.size()));
        }
    }
    std::multiset<u32> told;
    for (const auto& m : hooks.sent)
        told.insert(m->serialNumber);
    // Every expired message, whether dropped by a sweep or by a pass, got exactly one reply, and a
    // watcher that was removed got none.
    EXPECT_EQ(told, expiredSerials);
}
