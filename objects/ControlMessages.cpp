/*
 * Answers control messages sent to a thread. ThreadMainMsgHandler takes only ping-type messages
 * and reads their request header. A plain name is passed on to the entry handler the thread holds
 * under that name, or else answered with the thread's stored value. A "kind=target" query for one
 * of three forward kinds installs or removes a ThreadForwardMsgHandler on the context's main
 * endpoint and records the target under that entry; the forwarder turns each message it gets into
 * a "Debug" message with a Command header and sends it to the target. The launched, diagnostics
 * and info handlers each answer one request, the last two by writing reports into the message
 * body.
 */
#include "objects/ControlMessages.h"

#include <cstring>
#include <new>
#include <string_view>

#include "objects/Connector.h"
#include "objects/Specifier.h"
#include "objects/TellwireContext.h"
#include "objects/TellwireThread.h"
#include "objects/TellwireUtils.h"

namespace LxObjects {

using Message = Tellwire::Message;
using Specifier = Tellwire::Specifier;
using namespace TellwireUtils;

namespace {

// Spans exactly length() bytes, so comparisons never depend on a terminating NUL.
std::string_view view(const LoString& s)
{
    return std::string_view(s.text(), size_t(s.length()));
}

bool is(const LoString& s, StatusWord word)
{
    return view(s) == statusWord(word);
}

// Only these kinds may be set through a "key=target" query on the main handler.
const StatusWord kForwardKinds[] = {kFwdMessages, kFwdLogs, kFwdErrors};

bool isForwardKind(const LoString& key)
{
    for (StatusWord kind : kForwardKinds)
        if (is(key, kind))
            return true;
    return false;
}

TellwireThread* pumpThreadOf(TellwireContext* context)
{
    return context ? context->getPumpThread() : nullptr;
}

// Writes a root line, then a count line under path, then each endpoint's own report; with root
// "/messages" and label "Messages" the first line is "/messages;1;Messages;;". Null endpoints are
// skipped but still counted.
void endpointReports(LoString& out, TellwireContext* context, const char* root, const LoString& path,
                     const char* label, const LoString& spec)
{
    out += root;
    out += ";1;";
    out += label;
    out += ";;\n";
    int count = context->getEndpointCount();
    LoString number;
    number += u32(count);
    appendDiagnosticsLine(out, path, "1", spec, number);
    for (int i = 0; i < count; ++i)
        if (Tellwire* endpoint = context->getEndpoint(i))
            Tellwire::writeDiagnostics(endpoint, out, path);
}

}  // namespace

// ---- MAIN ---------------------------------------------------------------------------

ThreadMainMsgHandler::ThreadMainMsgHandler(TellwireContext* context, TellwireThread* thread)
    : ThreadMsgHandler(context),
      type_(statusWord(kPing)),
      requestHeader_(statusWord(kEchoRequest)),
      responseHeader_(statusWord(kEchoResponse)),
      thread_(thread)
{
}

int ThreadMainMsgHandler::handle(int kind, Message& message, LoString* reply)
{
    // Messages of any other type, or a handler with no thread, return 0 with no reply.
    if (view(message.type) != view(type_) || !thread_)
        return 0;
    LoString query = message.getHeader(requestHeader_.text());
    // Without a request header the message is an answer: the response header names the entry whose
    // handler gets it as kResult, without a reply. An empty entry, or one that maps back to this
    // handler, drops it.
    if (query.isEmpty()) {
        LoString entry = message.getHeader(responseHeader_.text());
        Tellwire::MsgHandler* handler = entry.isEmpty() ? nullptr : thread_->getEntryHandler(entry);
        return handler && handler != this ? handler->handle(Tellwire::kResult, message, nullptr) : 0;
    }
    LoString answer;
    // Everything after the first "=" is the target, so "key=" removes that forwarder. A key that
    // is not a forward kind is ignored without a reply.
    if (const char* equals = std::strchr(query.text(), '=')) {
        LoString key(query.text(), int(equals - query.text()));
        if (!isForwardKind(key))
            return 0;
        return forward(key, LoString(equals + 1), reply);
    }
    Tellwire::MsgHandler* handler = thread_->getEntryHandler(query);
    // The entry "MAIN" names this handler: its value answers, so that the
    // handler never calls itself.
    if (handler && handler != this)
        return handler->handle(Tellwire::kNew, message, reply);
    // An empty stored value becomes the undefined word, so a caller that passes reply always gets
    // a non-empty answer.
    answer = thread_->queryEntry(query);
    if (answer.isEmpty())
        answer.assign(statusWord(kUndefined));
    if (reply)
        *reply = answer;
    return 0;
}

// Installs (or with an empty target removes) the forwarder of that kind on
// the main endpoint and records its target; the answer is the target.
int ThreadMainMsgHandler::forward(const LoString& key, const LoString& target, LoString* reply)
{
    // Without a main endpoint nothing is installed, yet the entry is still recorded below.
    if (Tellwire* endpoint = context_ ? context_->getMainEndpoint() : nullptr) {
        if (!target.isEmpty()) {
            ThreadForwardMsgHandler* forwarder = new ThreadForwardMsgHandler(context_, target, key);
            if (!forwarder)
                throw std::bad_alloc();
            // The new forwarder is named by key, because its getName returns kind_. The pointer
            // addMsgHandler returns is deleted here.
            delete Tellwire::addMsgHandler(endpoint, forwarder);
        } else {
            // Matches by key text, the same name the forwarder reports.
            delete Tellwire::removeMsgHandler(endpoint, key.text(), Tellwire::MsgHandler::kEveryMessage);
        }
    }
    thread_->setEntry(key, target);
    // Clearing a forwarder leaves *reply untouched.
    if (reply && !target.isEmpty())
        *reply = target;
    return 0;
}

// ---- LAUNCHED ---------------------------------------------------------------------------

int ThreadLaunchedMsgHandler::handle(int, Message& message, LoString* reply)
{
    // Engine and instance are cleared, so senders that differ only in those share one LAUNCHPARAMS
    // entry, which is reset to empty.
    Specifier sender(message.sender, false);
    sender.setEngine(LoString());
    sender.setInstance(LoString());
    LoString entry("LAUNCHPARAMS:");
    entry += sender;
    if (TellwireThread* thread = pumpThreadOf(context_))
        thread->setEntry(entry, LoString());
    if (reply)
        reply->assign(statusWord(kLaunched));
    return 0;
}

void ThreadLaunchedMsgHandler::getName(LoString& out)
{
    out.assign(statusWord(kLaunched));
}

// ---- DIAGNOSTICS ---------------------------------------------------------------------------

int ThreadDiagnosticsMsgHandler::handle(int, Message& message, LoString* reply)
{
    // A request with nowhere to put the reply gets no report at all.
    if (!reply)
        return 0;
    reply->assign(statusWord(kSeeBody));
    writeTellwireDiagnostics(message.body, false);
    return 0;
}

void ThreadDiagnosticsMsgHandler::getName(LoString& out)
{
    out.assign(statusWord(kDiagnostics));
}

// ---- INFO -------------------------------------------------------------------------------

int ThreadInfoMsgHandler::handle(int, Message& message, LoString* reply)
{
    if (!reply || !context_)
        return 0;
    reply->assign(statusWord(kSeeBody));
    LoString own;
    context_->getContextSpecifier(own);
    Specifier s(own, false);
    LoString p("/");
    p += s;

    // The topics are taken out of the body, which is then reused for the report. Empty or "all"
    // selects four topics; "log" is not among them, so the log report appears only when named.
    LoString topics = message.body;
    message.body.assign("");
    if (topics.isEmpty() || view(topics) == "all")
        topics.assign("context,thread,messages,connector");
    // A substring match: "threads" also selects "thread", and "messages,log" selects both.
    auto asked = [&topics](const char* topic) { return std::strstr(topics.text(), topic) != nullptr; };

    TellwireThread* thread = pumpThreadOf(context_);
    // The pump thread's status value heads both the context and the thread sections; it is empty
    // when there is no pump thread.
    LoString status = thread ? thread->queryEntry(LoString(statusWord(kStatus))) : LoString();
    LoString& body = message.body;
    if (asked("context")) {
        appendDiagnosticsLine(body, p, "1", s, status);
        context_->writeContextDiagnostics(body, p.text());
    }
    if (asked("thread")) {
        appendDiagnosticsLine(body, p, "1", s, status);
        if (thread)
            thread->writeThreadDiagnostics(body, p.text());
    }
    if (asked("messages")) {
        // The path is "/messages" followed by "/" and the context's specifier.
        LoString m("/messages");
        m += p;
        endpointReports(body, context_, "/messages", m, "Messages", s);
    }
    if (asked("log")) {
        LoString l("/log");
        l += p;
        endpointReports(body, context_, "/log", l, "Log", s);
    }
    if (asked("connector"))
        if (TellwireConnector* connector = getGlobalConnector())
            connector->writeDiagnostics(body, LoString());
    return 0;
}

void ThreadInfoMsgHandler::getName(LoString& out)
{
    out.assign(statusWord(kInfo));
}

// ---- forwarders -----------------------------------------------------------------------------

ThreadForwardMsgHandler::ThreadForwardMsgHandler(TellwireContext* context, const LoString& target,
                                                 const LoString& kind)
    : ThreadMsgHandler(context), target_(target), kind_(kind)
{
}

int ThreadForwardMsgHandler::handle(int, Message& message, LoString*)
{
    // With no main endpoint or no target the message is left as it was.
    Tellwire* endpoint = context_ ? context_->getMainEndpoint() : nullptr;
    if (!endpoint || target_.isEmpty())
        return 0;
    Specifier target(target_, false);
    // A message for a target that is not running is dropped without notice.
    if (!isTargetRunning(target))
        return 0;
    // The caller's message is rewritten in place; from here on it is the outgoing debug message,
    // not the original.
    message.target = target;
    Tellwire::getSpecifier(endpoint, message.sender);
    message.type.assign("Debug");
    message.timeout = 0;
    message.addHeader(LoString("Command"), kind_);
    Tellwire::sendMessage(endpoint, message, false, 0, nullptr);
    return 0;
}

void ThreadForwardMsgHandler::getName(LoString& out)
{
    // The kind doubles as the handler name, which is what forward removes by.
    out = kind_;
}

}  // namespace LxObjects
