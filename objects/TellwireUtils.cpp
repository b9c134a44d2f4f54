/*
 * Sends ping messages over the inter-app stream and waits for their answers, with small helpers
 * for timing, clock formatting and splitting diagnostic and argument text. sendPing builds one
 * message and, for one target or for every application the global connector lists, turns each
 * target into its thread mailbox name and passes it to sendAndWait. sendAndWait writes a status
 * word, the answer text or "Timeout" into out. Waiting callers take turns on one process-wide
 * mutex, and each reply read from the stream is matched to its request by serial number.
 */
#include "objects/TellwireUtils.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include "objects/Connector.h"
#include "objects/InterAppStream.h"

namespace LxObjects {
namespace TellwireUtils {

using Message = Tellwire::Message;
using Specifier = Tellwire::Specifier;

namespace {

std::string_view view(const LoString& s)
{
    return std::string_view(s.text(), size_t(s.length()));
}

// Indexed by StatusWord values in statusWord and throughout, so this order must follow the enum's
// order.
const char* const kWords[kStatusWordCount] = {
    "MAIN", "NOP", "ping", "ECHO_REQUEST", "ECHO_RESPONSE", "STATUS", "BUSY", "IDLE", "LAUNCHED",
    "DIAGNOSTICS", "INFO", "FWDERRORS", "FWDLOGS", "FWDMESSAGES", "SEE BODY", "PUMPING", "INVALIDSPEC",
    "NOINTERAPPSTREAM", "MSGTOSTRINGERROR", "NOERROR", "ISNOTRUNNING", "ISNOTINSTALLED", "UNDEFINED",
};

// Answers that mean the ping reached nobody.
const StatusWord kUnreached[] = {kUndefined, kIsNotInstalled, kIsNotRunning, kMsgToStringError};

bool reached(const LoString& answer)
{
    // Any answer outside these four words counts as reached, so "Timeout" and "NOERROR" both
    // count.
    for (StatusWord word : kUnreached)
        if (view(answer) == kWords[word])
            return false;
    return true;
}

// The answer to serial among the messages of one mailbox text; answers to
// other requests (earlier calls that gave up waiting) are skipped.
bool findAnswer(const LoString& text, u32 serial, LoString& answer)
{
    int pos = 0;
    while (pos < text.length()) {
        Message reply;
        // parseMessage gives the bytes it consumed, so pos steps from one message of the text to
        // the next.
        pos += parseMessage(reply, text.text() + pos, text.length() - pos);
        if (reply.serialNumber != serial)
            continue;
        // The answer travels in the ECHO_REQUEST header, and the word "SEE BODY" there means the
        // body holds it.
        answer = reply.getHeader(kWords[kEchoRequest]);
        if (view(answer) == kWords[kSeeBody])
            answer = reply.body;
        return true;
    }
    return false;
}

std::mutex waitingTurn;

// Waits a moment for a message where the stream can; otherwise yields.
void pause(BaseInterAppStream& stream, double leftMs)
{
    // Rounds up and caps at 10 ms: 3.4 ms left waits 4 ms, and 25 ms left waits 10 ms, so a
    // positive remainder never waits 0 ms.
    int ms = leftMs < 10 ? int(leftMs) + 1 : 10;
    if (auto* win = dynamic_cast<WinInterAppStream*>(&stream))
        win->waitForMessage(ms);
    else
        std::this_thread::yield();
}

}  // namespace

const char kAllRunningApps[] = "allRunningApps";
const char kTimeout[] = "Timeout";

const char* statusWord(StatusWord word)
{
    // A value outside the table gives an empty string, not a read past its end.
    return word >= 0 && word < kStatusWordCount ? kWords[word] : "";
}

Timer::Timer() : start_(0)
{
    using namespace std::chrono;
    // Milliseconds of the steady clock as a double; elapsed takes a fresh Timer and subtracts this
    // start.
    start_ = double(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

double Timer::elapsed() const
{
    return Timer().start_ - start_;
}

LoString threadMailboxName(const Specifier& target)
{
    LoString name;
    target.getName(name);
    Specifier mailbox(target);
    // An empty result is what sendPing reports as INVALIDSPEC.
    if (name.isEmpty() || !mailbox.setEngine(LoString("thread")))
        return LoString();
    return mailbox;
}

void sendPing(LoString& out, const LoString& target, bool request, const LoString& value, u32 serial,
              i64 timeoutSeconds, const LoString& body, u32* count)
{
    // With no open ping stream the call returns with out empty and the count at 0.
    out.assign("");
    if (count)
        *count = 0;
    InterAppStream* stream = findPingStream();
    if (!stream || !stream->isOpen())
        return;

    Message message;
    message.sender = stream->getName();
    message.type.assign(kWords[kPing]);
    message.serialNumber = serial;
    message.timeout = timeoutSeconds;
    // With an empty value, the word ECHO_REQUEST itself is sent as the header's value.
    message.addHeader(kWords[request ? kEchoRequest : kEchoResponse],
                      value.isEmpty() ? kWords[kEchoRequest] : value.text());
    if (!body.isEmpty())
        message.body = body;

    bool everyone = view(target) == kAllRunningApps;
    TellwireConnector* connector = getGlobalConnector();
    // For "allRunningApps" with no connector there are 0 targets and out stays empty; with 3
    // applications out keeps only the third result.
    int targets = everyone ? (connector ? connector->getApplicationCount() : 0) : 1;
    for (int i = 0; i < targets; ++i) {
        LoString text = target;
        if (everyone)
            connector->getApplicationSpecifier(text, u32(i));
        LoString mailbox = threadMailboxName(Specifier(text, false));
        if (mailbox.isEmpty()) {
            out.assign(kWords[kInvalidSpec]);
            continue;
        }
        message.target = mailbox;
        sendAndWait(out, message, *stream);
        if (count && reached(out))
            ++*count;
    }
}

void sendAndWait(LoString& out, const Message& message, BaseInterAppStream& stream)
{
    // A message to its own sender is never sent and gives UNDEFINED.
    if (view(message.sender) == view(message.target)) {
        out.assign(kWords[kUndefined]);
        return;
    }
    LoString text;
    if (!serializeMessageWithDigest(message, text)) {
        out.assign(kWords[kMsgToStringError]);
        return;
    }
    // A free name has no listener; with the engine cleared, the target tells NOTRUNNING
    // (installed) apart from NOTINSTALLED.
    if (stream.isNameFree(message.target)) {
        Specifier target(message.target, true);
        target.setEngine(LoString());
        out.assign(kWords[target.isInstalled() ? kIsNotRunning : kIsNotInstalled]);
        return;
    }

    // Started before taking the turn, so time spent waiting for the mutex counts against the
    // timeout.
    Timer timer;
    // One caller waits at a time, so that no other caller takes its answer
    // and skips it; sending alone needs no turn.
    std::lock_guard<std::mutex> turn(waitingTurn);
    bool sent = stream.send(message.target, text);
    out.assign(kWords[sent ? kNoError : kUndefined]);
    // A timeout of 0 or less does not wait, and out stays NOERROR or UNDEFINED.
    if (message.timeout <= 0)
        return;

    // A timeout of 2 seconds gives a limit of 2000 ms.
    double limit = double(message.timeout) * 1000.0;
    bool answered = false;
    LoString answer;
    // Until the send succeeds it is retried about every millisecond; after that, one message at a
    // time is read until the answer comes or the time runs out.
    for (double left = limit; !answered && left > 0; left = limit - timer.elapsed()) {
        if (!sent) {
            sent = stream.send(message.target, text);
            if (!sent)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (stream.readOne()) {
            // Taken out before it is read, so that it is never read again.
            LoString received;
            stream.takeReceived(received);
            answered = findAnswer(received, message.serialNumber, answer);
        } else {
            pause(stream, left);
        }
    }
    if (!sent)
        out.assign(kWords[kUndefined]);
    else if (!answered)
        out.assign(kTimeout);
    else
        out = answer;
}

void formatTime(LoString& out, const i64* time)
{
    out.assign("");
    // A null time formats the current time.
    time_t t = time ? time_t(*time) : std::time(nullptr);
    struct tm parts;
    char text[64];
    if (!localtime_r(&t, &parts))
        return;
    size_t n = std::strftime(text, sizeof text, "%H:%M:%S", &parts);
    if (n > 0 && text[n - 1] == '\n')
        --n;
    out.assign(text, int(n));
}

// Reads "path;0|1;label;value" up to a newline: "a/b;1;Size;42\nx" gives path "a/b", flag 1, label
// "Size", value "42" and returns 14. Malformed lines return 0, leave flag alone and leave the
// outputs empty.
int parseDiagnosticsLine(const char* text, LoString& path, LoString& label, LoString& value, int& flag)
{
    path.assign("");
    label.assign("");
    value.assign("");
    if (!text)
        return 0;
    const char* newline = std::strchr(text, '\n');
    const char* end = newline ? newline : text + std::strlen(text);
    // The next field up to its ";"; null when the line holds no ";" more.
    auto field = [end](const char* from) {
        return static_cast<const char*>(std::memchr(from, ';', size_t(end - from)));
    };

    const char* p = text;
    const char* semi = field(p);
    if (!semi || semi == p)
        return 0;
    LoString pathText(p, int(semi - p));
    p = semi + 1;
    if (end - p < 2 || (p[0] != '0' && p[0] != '1') || p[1] != ';')
        return 0;
    int flagValue = p[0] - '0';
    p += 2;
    semi = field(p);
    if (!semi || semi == p)
        return 0;
    LoString labelText(p, int(semi - p));
    p = semi + 1;
    semi = field(p);
    // The value ends at the next ";" when there is one, so "42;x" gives "42".
    value.assign(p, int((semi ? semi : end) - p));
    path = pathText;
    label = labelText;
    flag = flagValue;
    return int((newline ? newline + 1 : end) - text);
}

int splitArguments(const char* text, LoVector<LoString>& words)
{
    // Any run of these characters separates words, so "a = 'b'" gives "a" and "b".
    static const char kCuts[] = " =;\"':";
    if (text) {
        const char* p = text;
        for (;;) {
            p += std::strspn(p, kCuts);
            if (!*p)
                break;
            size_t n = std::strcspn(p, kCuts);
            LoString* word = new LoString(p, int(n));
            if (!word)
                throw std::bad_alloc();
            words.append(word);
            p += n;
        }
    }
    // Words are appended to what the vector already holds, and the count includes those earlier
    // entries.
    return words.count();
}

}  // namespace TellwireUtils
}  // namespace LxObjects
