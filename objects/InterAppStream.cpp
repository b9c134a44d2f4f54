/*
 * Wraps a named per-user mailbox for text sent between applications and keeps what arrives in a
 * buffer. The base class holds the name, the user-id prefix that scopes mailbox names, and the
 * received text, reading each under the object's lock. WinInterAppStream opens the mailbox when
 * constructed, appends one message per readOne, and takeReceived drains the buffer. One
 * process-wide ping stream sits behind a mutex: openPingStream replaces it, getPingStream makes a
 * fallback-named one when none exists, and findPingStream never creates one, which pingTarget
 * relies on.
 */
#include "objects/InterAppStream.h"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "objects/PlatformServices.h"
#include "objects/TellwireUtils.h"

namespace LxObjects {

namespace {

std::string_view view(const LoString& s)
{
    return std::string_view(s.text(), size_t(s.length()));
}

// The mailbox name used when the ping stream is asked for before openPingStream has set one, or
// after it has failed.
const char kFallbackPingName[] = "interappstream-1.0";

// The ping mailbox is replaced only at facility start and shutdown, but
// made on first use by whichever thread asks first.
std::mutex pingMutex;
InterAppStream* pingStream = nullptr;

InterAppStream* newStream(const LoString& name)
{
    InterAppStream* stream = new InterAppStream(name);
    if (!stream)
        throw std::bad_alloc();
    return stream;
}

}  // namespace

// ---- BaseInterAppStream -------------------------------------------------------

BaseInterAppStream::BaseInterAppStream(const LoString& name)
    : name_(name), prefix_(getUserId()), mailboxName_(name)
{
}

BaseInterAppStream::~BaseInterAppStream() = default;

bool BaseInterAppStream::isEmpty()
{
    ObjectLock guard(*this);
    return received_.isEmpty();
}

// Copying and clearing under one lock means a message appended by readOne cannot slip between the
// two steps and be lost.
void BaseInterAppStream::takeReceived(LoString& out)
{
    ObjectLock guard(*this);
    out = received_;
    received_.assign("", 0);
}

// The name is checked within this user's prefix, so another user's mailbox of the same name does
// not count.
bool BaseInterAppStream::isNameFree(const LoString& name)
{
    ObjectLock guard(*this);
    return !Platform::Mailbox::isHeld(view(prefix_), view(name));
}

LoString BaseInterAppStream::getName()
{
    ObjectLock guard(*this);
    return name_;
}

// ---- WinInterAppStream ----------------------------------------------------------

WinInterAppStream::WinInterAppStream(const LoString& name) : BaseInterAppStream(name)
{
    // Failure to create is not reported here; isOpen tells the caller.
    mailbox_.create(view(prefix_), view(mailboxName_));
}

WinInterAppStream::~WinInterAppStream()
{
    ObjectLock guard(*this);
    mailbox_.close();
}

bool WinInterAppStream::isOpen()
{
    ObjectLock guard(*this);
    return mailbox_.isOpen();
}

bool WinInterAppStream::send(const LoString& target, const LoString& text)
{
    ObjectLock guard(*this);
    return Platform::Mailbox::send(view(prefix_), view(target), view(text));
}

bool WinInterAppStream::readOne()
{
    ObjectLock guard(*this);
    // A message that could not be appended is left waiting rather than lost.
    if (received_.length() > INT_MAX - int(Platform::Mailbox::kMaxMessage) - 256)
        return false;
    // A failed read leaves received_ unchanged.
    std::string message;
    if (!mailbox_.readOne(message))
        return false;
    received_.append(message.data(), int(message.size()));
    return true;
}

bool WinInterAppStream::hasMessage()
{
    ObjectLock guard(*this);
    return mailbox_.hasMessage();
}

bool WinInterAppStream::waitForMessage(int ms)
{
    ObjectLock guard(*this);
    return mailbox_.wait(ms);
}

// ---- the ping mailbox ---------------------------------------------------------

void openPingStream(const LoString& spec)
{
    std::lock_guard<std::mutex> guard(pingMutex);
    // The old stream is deleted before the new one is tried, so a bad spec leaves no stream, and a
    // later getPingStream then makes the fallback.
    delete pingStream;
    pingStream = nullptr;
    Tellwire::Specifier name(spec, false);
    // The engine part is replaced by "ping"; an empty spec, or one that refuses the engine, ends
    // with no stream.
    if (name.isEmpty() || !name.setEngine(LoString("ping")))
        return;
    InterAppStream* stream = newStream(name);
    // Only a stream whose mailbox opened is kept; any other is deleted at once.
    if (stream->isOpen())
        pingStream = stream;
    else
        delete stream;
}

InterAppStream* getPingStream()
{
    std::lock_guard<std::mutex> guard(pingMutex);
    if (!pingStream)
        pingStream = newStream(LoString(kFallbackPingName));
    return pingStream;
}

InterAppStream* findPingStream()
{
    std::lock_guard<std::mutex> guard(pingMutex);
    return pingStream;
}

void closePingStream()
{
    std::lock_guard<std::mutex> guard(pingMutex);
    delete pingStream;
    pingStream = nullptr;
}

void pingTarget(LoString& out, const Tellwire::Specifier& target, const LoString& query, int timeout,
                const LoString* body)
{
    // Uses find rather than get, so a ping never creates the fallback stream; a missing or closed
    // stream yields the no-stream word.
    InterAppStream* stream = findPingStream();
    if (!stream || !stream->isOpen()) {
        out.assign(TellwireUtils::statusWord(TellwireUtils::kNoInterAppStream));
        return;
    }
    TellwireUtils::sendPing(out, target, true, query, u32(std::rand()), timeout, body ? *body : LoString(),
                            nullptr);
}

}  // namespace LxObjects
