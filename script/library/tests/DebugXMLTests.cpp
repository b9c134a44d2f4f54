// The XML debug command protocol: requests parsed from markup, replies
// printed and read back, stops made by a scripted debugger hook.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/platform/MemoryReserve.h"
#include "core/Encoder.h"
#include "core/Clock.h"
#include "core/Dictionary.h"
#include "core/Error.h"
#include "core/File.h"
#include "core/FileSpec.h"
#include "core/LivePropertyManager.h"
#include "core/Point.h"
#include "core/XML.h"
#include "core/tests/TestSupport.h"
#include "script/composition/InitTerm.h"
#include "script/composition/jsEngine.h"
#include "script/engine/Property.h"
#include "script/engine/RealEngine.h"
#include "script/engine/Script.h"
#include "script/library/debug/DebugAPI.h"
#include "script/library/debug/DebugXMLValues.h"

namespace LxScript {
namespace {

using LxCore::Error;
using LxCore::String;
using LxCore::XML;

// ASCII as it is, other units as \uXXXX.
std::string ascii(const String& s) {
    std::string out;
    for (i32 i = 0; i < s.length(); i++) {
        const unsigned c = s[i];
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
            out += escaped;
        }
    }
    return out;
}

// The length is passed explicitly, so the String takes every char16_t of the literal as one unit.
String u16(const std::u16string& s) {
    return String(reinterpret_cast<const LxCore::unit*>(s.c_str()), i32(s.size()));
}

// The parse error and the end position are thrown away; callers only check for a null result.
XML* parse(const String& markup) {
    Error error;
    i32 position = 0;
    return LxCore::parseXMLText(markup, position, error, true, true, true);
}

// A debugger hook that runs the test's code at each stop.
class ScriptedHook : public Debugger {
public:
    // Runs inside the stop itself, so the requests it sends are answered while the engine is
    // stopped, and the run resumes only when it returns.
    std::function<void()> onBreak;
    std::function<void()> onPoll;
    // Counts every stop, including those with no onBreak set.
    i32 breaks = 0;
    i32 polls = 0;
    // With onBreak empty, the stop returns at once and the run goes on as it would without a
    // debugger command.
    void breakExecution(Engine&) override {
        breaks++;
        if (onBreak)
            onBreak();
    }
    void endOfRun(Engine&) override {}
    // Called while work runs or a file is read; onPoll may send commands or set an engine error
    // there.
    void poll(Engine&) override {
        polls++;
        if (onPoll)
            onPoll();
    }
};

// Each test gets a fresh engine named "main", which is the name every engine-bound reply carries
// in its engine attribute.
class DebugXMLTest : public ::testing::Test {
protected:
    // The global init must come before the engine is made, and initialize before the debug API is
    // taken from it. A null api would make every later request meaningless, so SetUp stops there.
    void SetUp() override {
        InitTerm::init();
        engine.reset(new jsEngine);
        engine->initialize();
        engine->setName(String("main"));
        api = debugAPIOf(*engine);
        ASSERT_NE(api, nullptr);
    }
    // Hooks are locals of the test bodies and are already gone here; the engine is detached from
    // its debugger before it is destroyed, and the global exit comes last.
    void TearDown() override {
        engine->setDebugger(nullptr);
        engine.reset();
        InitTerm::exit();
    }

    // The reply to a request (null for none); errors holds what failed.
    XML* request(const String& markup, Error& errors, bool isStatic = false) {
        // The parse can only fail if the test's own markup is malformed, which is reported with
        // the markup in ASCII.
        XML* parsed = parse(markup);
        EXPECT_NE(parsed, nullptr) << ascii(markup);
        if (!parsed)
            return nullptr;
        // The static entry point is given no engine, so it can only answer commands that need
        // none.
        XML* reply = isStatic ? DebugAPI::executeStaticXML(*parsed, errors) : api->executeXML(*parsed, errors);
        // The request is released before the reply is used, so the reply must not depend on it;
        // the caller owns and releases the reply.
        parsed->release();
        return reply;
    }
    // The reply's markup, "" for none; errors must stay empty.
    std::string reply(const String& markup) {
        Error errors;
        XML* out = request(markup, errors);
        // Checked before the null test, so a command that fails without a reply is still reported.
        EXPECT_EQ(errors.getCode(), 0) << ascii(markup);
        if (!out)
            return std::string();
        String text;
        out->toXMLString(text, -1);
        out->release();
        return ascii(text);
    }
    std::string reply(const char* markup) { return reply(String(markup)); }
    // The error number a request fails with, and no reply.
    i32 failure(const String& markup, std::string* message = nullptr) {
        Error errors;
        XML* out = request(markup, errors);
        EXPECT_EQ(out, nullptr) << ascii(markup);
        if (out)
            out->release();
        if (message) {
            String text;
            errors.getMessage(text);
            *message = ascii(text);
        }
        return errors.getCode();
    }
    i32 run(const char* source) {
        // Clearing first makes the returned code belong to this evaluation alone; 0 means the
        // source ran without error.
        engine->clearError();
        Variant result;
        engine->eval(String(source), &result, 0, 0, nullptr, nullptr);
        return engine->getError().getCode();
    }
    // Looks the named global up, then the property on it, passing kFindRemoved. Returns null when
    // the global holds no object.
    Property* slotOf(const char* objectName, const char* name) {
        Variant holder;
        engine->getGlobalObject()->get(DataPool::get().add(objectName), holder, 0);
        Object* object = objectOf(holder);
        return object ? object->findProperty(DataPool::get().add(name), kFindRemoved) : nullptr;
    }

    std::unique_ptr<jsEngine> engine;
    DebugAPI* api = nullptr;
};

// ---- The command list ----

TEST_F(DebugXMLTest, InfoListsTheTwentyCommandsOnceAndTwiceTheSame) {
    // Asking twice and comparing shows the listing does not change between calls.
    const std::string first = reply("<get-info/>");
    EXPECT_EQ(first, reply("<get-info/>"));
    const char* const names[] = {"get-properties", "eval", "get-breakpoints", "breakpoints", "get-profiling",
                                 "clear-profiling", "get-break", "get-frame", "set-frame", "continue",
                                 "break", "halt", "stepinto", "stepover", "stepout", "print",
                                 "get-dictionaries", "get-map", "get-package", "tofront"};
    std::string expected = "<info tvversion=\"4.5.5\" engine=\"main\">";
    // The first sixteen names are engine commands (static="false"); the last four, from index 16,
    // are marked static="true".
    for (i32 i = 0; i < 20; i++)
        expected += std::string("<command version=\"1\" static=\"") + (i >= 16 ? "true" : "false") + "\">" +
                    names[i] + "</command>";
    expected += "</info>";
    EXPECT_EQ(first, expected);
    // The static entry point names no engine.
    Error errors;
    // The same request through the static path carries no engine attribute but still lists all
    // twenty commands.
    XML* info = request(String("<get-info/>"), errors, true);
    ASSERT_NE(info, nullptr);
    String text;
    info->getString(String("@engine"), text);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(info->getChildCount(), 20);
    info->release();
}

TEST_F(DebugXMLTest, UnknownCommandsAreBadArguments) {
    std::string message;
    // An unknown element name fails with 19 and the message "Bad argument " followed by that name.
    EXPECT_EQ(failure(String("<nonsense/>"), &message), 19);
    EXPECT_EQ(message, "Bad argument nonsense");
    // Command names are matched exactly, so a change of case is as unknown as any other name.
    EXPECT_EQ(failure(String("<Get-Info/>")), 19);
    // Engine commands are unknown to the static entry point.
    Error errors;
    // eval is an engine command, so the static path rejects it with the same code as an unknown
    // name.
    EXPECT_EQ(request(String("<eval><source>1</source></eval>"), errors, true), nullptr);
    EXPECT_EQ(errors.getCode(), 19);
}

// ---- Replies that always parse back ----

TEST_F(DebugXMLTest, AValueHoldingTheCDATAEndComesBackInTwoSections) {
    Error errors;
    // The markup's &gt; makes the source 'a]]>b'. A value holding "]]>" cannot sit in one CDATA
    // section, so it is split after "]]", giving sections "a]]" and ">b".
    XML* out = request(String("<eval><source>'a]]&gt;b'</source></eval>"), errors);
    ASSERT_NE(out, nullptr);
    XML* value = out->getChild(0);
    ASSERT_EQ(value->getChildCount(), 2);
    EXPECT_TRUE(value->getChild(0)->isCDATA());
    EXPECT_TRUE(value->getChild(1)->isCDATA());
    EXPECT_EQ(ascii(value->getChild(0)->getValue()), "a]]");
    EXPECT_EQ(ascii(value->getChild(1)->getValue()), ">b");
    String printed;
    out->toXMLString(printed, -1);
    out->release();
    // Parsing the printed reply joins the two sections back into the original five characters.
    XML* again = parse(printed);
    ASSERT_NE(again, nullptr);
    String text;
    again->getString(String("value"), text);
    EXPECT_EQ(ascii(text), "a]]>b");
    again->release();
}

TEST_F(DebugXMLTest, UnitsXMLCannotCarryBecomeReplacementCharacters) {
    // NUL, a lone surrogate, U+FFFE and a control unit; TAB, LF and CR stay.
    const struct {
        const char16_t* source;
        const char* text;
    } cases[] = {
        {u"'\\u0000\\uD800x'", "\\uFFFD\\uFFFDx"},
        {u"'\\uDC00\\uFFFE\\u0001\\uFFFF'", "\\uFFFD\\uFFFD\\uFFFD\\uFFFD"},
        {u"'\\uD83D\\uDE00'", "\\uD83D\\uDE00"},
        {u"'a\\tb\\nc\\rd'", "a\\u0009b\\u000Ac\\u000Dd"},
    };
    for (const auto& c : cases) {
        Error errors;
        String markup = u16(u"<eval><source>");
        markup += u16(c.source);
        markup += "</source></eval>";
        XML* out = request(markup, errors);
        ASSERT_NE(out, nullptr);
        String printed;
        out->toXMLString(printed, -1);
        out->release();
        // Through UTF-8 and back, as a front end reads it.
        const String decoded(printed.encode(LxCore::utf8Encoder()), LxCore::utf8Encoder());
        XML* again = parse(decoded);
        ASSERT_NE(again, nullptr) << ascii(printed);
        String text;
        again->getString(String("value"), text);
        EXPECT_EQ(ascii(text), c.text);
        again->release();
    }
}

// ---- get-properties ----

TEST_F(DebugXMLTest, ChangesAreReportedOnceEach) {
    ASSERT_EQ(run("var o = {a: 1, b: 2};"), 0);
    // exclude="prototype" keeps the prototype object itself out of the listing, while __proto__
    // still appears.
    const char* const request = "<get-properties object=\"o\" all=\"false\" exclude=\"prototype\"/>";
    // The first listing of an object reports every property as "new", including __proto__.
    EXPECT_EQ(reply(request),
              "<properties object=\"o\" engine=\"main\">"
              "<property type=\"number\" name=\"a\" state=\"new\"><![CDATA[1]]></property>"
              "<property type=\"number\" name=\"b\" state=\"new\"><![CDATA[2]]></property>"
              "<property type=\"Object\" name=\"__proto__\" state=\"new\"><![CDATA[[object Object]]]></property>"
              "</properties>");
    // Reporting a property clears its state, so an immediate second request lists nothing.
    EXPECT_EQ(reply(request), "<properties object=\"o\" engine=\"main\"/>");
    // A property an assignment makes has been written as well: "changed".
    ASSERT_EQ(run("o.a = 5; o.c = 3; delete o.b;"), 0);
    // a was overwritten (changed) and b was deleted, which is shown with type and value undefined.
    // c, made by the assignment, is "changed" rather than "new".
    EXPECT_EQ(reply(request),
              "<properties object=\"o\" engine=\"main\">"
              "<property type=\"number\" name=\"a\" state=\"changed\"><![CDATA[5]]></property>"
              "<property type=\"undefined\" name=\"b\" state=\"deleted\"><![CDATA[undefined]]></property>"
              "<property type=\"number\" name=\"c\" state=\"changed\"><![CDATA[3]]></property></properties>");
    // Once reported, the deletion and both changes are not repeated.
    EXPECT_EQ(reply(request), "<properties object=\"o\" engine=\"main\"/>");
    // With all, every property, the unchanged ones with an empty state.
    EXPECT_EQ(reply("<get-properties object=\"o\" all=\"true\" exclude=\"prototype\"/>"),
              "<properties object=\"o\" engine=\"main\">"
              "<property type=\"number\" name=\"a\" state=\"\"><![CDATA[5]]></property>"
              "<property type=\"Object\" name=\"__proto__\" state=\"\"><![CDATA[[object Object]]]></property>"
              "<property type=\"number\" name=\"c\" state=\"\"><![CDATA[3]]></property></properties>");
}

// The properties of a listing as "name=state:value", in order.
std::string listed(const std::string& reply) {
    // The non-greedy value group stops at the first "]]></property>". Only property elements with
    // attributes in the order type, name, state are matched, so value elements such as "this" are
    // skipped. A reply with a=1 and b=2, both new, gives "a=new:1 b=new:2".
    static const std::regex property("<property type=\"[^\"]*\" name=\"([^\"]*)\" state=\"([^\"]*)\">"
                                     "<!\\[CDATA\\[(.*?)\\]\\]></property>");
    std::string out;
    for (std::sregex_iterator it(reply.begin(), reply.end(), property), end; it != end; ++it)
        out += (out.empty() ? "" : " ") + (*it)[1].str() + "=" + (*it)[2].str() + ":" + (*it)[3].str();
    return out;
}

// A function's variables are there from its start, undefined until
// assigned. Its code writes them through the activation's slots, past
// their properties, and the listing of changes still sees every write.
TEST_F(DebugXMLTest, AFunctionsVariablesListFromItsStartWithEachChange) {
    // At each stop the hook lists the frame's variables and then steps over one line, so each
    // listing shows what the previous line wrote.
    ScriptedHook hook;
    engine->setDebugger(&hook);
    std::vector<std::string> listings;
    hook.onBreak = [&] {
        // Only the first stop asks for all variables; later stops ask only for changes since the
        // last listing.
        listings.push_back(listed(reply(listings.empty() ? "<get-properties all=\"true\" exclude=\"Object,Function\"/>"
                                                         : "<get-properties exclude=\"Object,Function\"/>")));
        reply("<stepover/>");
    };
    reply("<eval file=\"t.tvs\" debug=\"1\"><source>function f(a) {\n  var n = NaN, b;\n  var c = 2;\n"
          "  c = 3; a = 4;\n  return n;\n}\nf(1);</source>"
          "<breakpoints><breakpoint file=\"t.tvs\" line=\"2\" enabled=\"true\"/></breakpoints></eval>");
    ASSERT_GE(listings.size(), 5u);
    // Any order of the names will do for the first listing.
    for (const char* local : {"a=new:1", "n=new:undefined", "b=new:undefined", "c=new:undefined"})
        EXPECT_NE((" " + listings[0] + " ").find(std::string(" ") + local + " "), std::string::npos) << listings[0];
    EXPECT_EQ(listings[1], "n=changed:NaN");
    EXPECT_EQ(listings[2], "c=changed:2");
    // A second write, and a parameter's; NaN is still what it was.
    const bool either = listings[3] == "a=changed:4 c=changed:3" || listings[3] == "c=changed:3 a=changed:4";
    EXPECT_TRUE(either) << listings[3];
    EXPECT_EQ(listings[4], "");
}

TEST_F(DebugXMLTest, MaxLeavesOutNumberedNamesFromItsValueOn) {
    // max="3" drops properties whose names begin with digits forming a number of at least 3. Here
    // "3", "10" and "3d" are dropped, while "0", "2", "x" and "y9" stay.
    ASSERT_EQ(run("var o = {x: 0, 0: 'a', 2: 'b', 3: 'c', 10: 'd', '3d': 'e', y9: 'f'};"), 0);
    const std::string out = reply("<get-properties object=\"o\" all=\"true\" max=\"3\" exclude=\"prototype\"/>");
    for (const char* kept : {"name=\"x\"", "name=\"0\"", "name=\"2\"", "name=\"y9\""})
        EXPECT_NE(out.find(kept), std::string::npos) << kept << " in " << out;
    for (const char* left : {"name=\"3\"", "name=\"10\"", "name=\"3d\""})
        EXPECT_EQ(out.find(left), std::string::npos) << left << " in " << out;
    // Absent, 20.
    const std::string all = reply("<get-properties object=\"[global]\" all=\"true\" exclude=\"builtin\"/>");
    // Listing the global object with built-ins excluded shows no value element of type Workspace.
    EXPECT_EQ(all.find("value type=\"Workspace\""), std::string::npos);
}

TEST_F(DebugXMLTest, ExcludedTypesAndTheGlobalObject) {
    // One property of each kind, so the exclude list can be checked type by type.
    ASSERT_EQ(run("var o = {n: 1, s: 'x', f: function g() {}, u: undefined};"), 0);
    const std::string out =
        reply("<get-properties object=\"o\" all=\"true\" exclude=\"prototype, number ,Function,Object\"/>");
    EXPECT_EQ(out, "<properties object=\"o\" engine=\"main\">"
                   "<property type=\"string\" name=\"s\" state=\"new\"><![CDATA[x]]></property>"
                   "<property type=\"undefined\" name=\"u\" state=\"new\"><![CDATA[undefined]]></property>"
                   "</properties>");
    // The global object reports itself first as "this", unless built-ins are left out.
    const std::string global = reply("<get-properties object=\"[global]\" all=\"false\"/>");
    // "[global]" is reported as "$.global", and the first child of the reply is a value element
    // rather than a property.
    EXPECT_EQ(global.find("<properties object=\"$.global\" engine=\"main\"><value "), 0u) << global;
    EXPECT_NE(global.find("name=\"this\" readonly=\"true\""), std::string::npos);
    // "$.global" is accepted directly, and exclude="builtin" also drops the "this" entry.
    const std::string quiet = reply("<get-properties object=\"$.global\" all=\"false\" exclude=\"builtin\"/>");
    EXPECT_EQ(quiet.find("name=\"this\""), std::string::npos) << quiet;
}

TEST_F(DebugXMLTest, AFailingObjectExpressionHandsItsErrorOn) {
    std::string message;
    // The expression's own error, 2, is handed back with no reply, and its message names the
    // undefined identifier.
    EXPECT_EQ(failure(String("<get-properties object=\"nosuch.x\"/>"), &message), 2);
    EXPECT_NE(message.find("nosuch"), std::string::npos) << message;
    // A value that is no object lists nothing.
    EXPECT_EQ(reply("<get-properties object=\"1 + 1\"/>"), "<properties object=\"1 + 1\" engine=\"main\"/>");
}

// Counts the outside accesses the engine announces.
class AccessCounter : public Callback {
public:
    i32 depth = 0;
    // Each 'accs' notification with a nonzero value opens an outside access and each zero value
    // closes one, so a balanced run ends at depth 0.
    void engineNotify(Engine&, i32 code, i64 value) override {
        if (code == i32(LxCore::fourCharCode("accs")))
            depth += value ? 1 : -1;
    }
};

// Each way out of a listing lowers the suppression again and ends the
// outside access: later errors still break into the debugger.
TEST_F(DebugXMLTest, ErrorsStillStopAfterAFailingListing) {
    ScriptedHook hook;
    engine->setDebugger(&hook);
    AccessCounter accesses;
    engine->setCallback(&accesses);
    // Giving o a prototype with its own property makes a full listing walk on into a second
    // object.
    ASSERT_EQ(run("var o = {a: 1}; o.__proto__ = {b: 2};"), 0);
    EXPECT_EQ(failure(String("<get-properties object=\"nosuch.x\"/>")), 2);
    // An invalid object on the way (a prototype) ends the listing with 45.
    Variant holder;
    engine->getGlobalObject()->get(DataPool::get().add("o"), holder, 0);
    // The prototype is invalidated, so the listing of o meets an invalid object after it has
    // begun.
    objectOf(holder)->getPrototype()->invalidate();
    std::string message;
    EXPECT_EQ(failure(String("<get-properties object=\"o\" all=\"false\"/>"), &message), 45);
    EXPECT_EQ(message, "Object is invalid");
    // The discarded reply reported nothing: the change is still to come.
    Property* a = slotOf("o", "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getState(), kStateCreated);
    // Both failing listings closed every outside access they opened.
    EXPECT_EQ(accesses.depth, 0);
    Error errors;
    // The call to an undefined function is a runtime error; with debug="1" it must still reach the
    // hook exactly once.
    XML* out = request(String("<eval debug=\"1\"><source>var z = 1;\nnosuchFunction();</source></eval>"), errors);
    ASSERT_NE(out, nullptr);
    out->release();
    EXPECT_EQ(hook.breaks, 1);
    engine->setCallback(nullptr);
}

// ---- Breakpoints and flags ----

TEST_F(DebugXMLTest, BreakpointLinesCountFromOne) {
    // The request mixes enabled values ("1", "no", "true"), a condition in the element's text, an
    // overflowing line number and an unknown child element, which is skipped. The command itself
    // gives no reply.
    EXPECT_EQ(reply("<breakpoints flags=\"65535\"><breakpoint file=\"t.tvs\" line=\"1\" hits=\"2\" enabled=\"1\"/>"
                    "<breakpoint file=\"t.tvs\" line=\"0\" count=\"4\" enabled=\"no\">x &gt; 1</breakpoint>"
                    "<breakpoint file=\"u.tvs\" line=\"4294967297\" enabled=\"true\"/><other/></breakpoints>"),
              "");
    LxCore::TSimpleArray<BreakpointInfo> list;
    api->getBreakpoints(list);
    ASSERT_EQ(list.getCount(), 3);
    const struct {
        i32 line, hits, count;
        u8 enabled;
        const char* condition;
    } expected[] = {{0, 2, 0, 1, ""}, {0, 0, 4, 0, "x > 1"}, {0, 0, 0, 1, ""}};
    for (i32 i = 0; i < 3; i++) {
        const BreakpointInfo& b = *list.get(i);
        EXPECT_EQ(b.line, expected[i].line) << i;
        EXPECT_EQ(b.hits, expected[i].hits) << i;
        EXPECT_EQ(b.count, expected[i].count) << i;
        EXPECT_EQ(b.enabled, expected[i].enabled) << i;
        EXPECT_EQ(ascii(b.condition), expected[i].condition) << i;
        // The test deletes each entry the list returned.
        delete list.get(i);
    }
    // The debug level went to 1; only the debugger's flag bits were taken.
    EXPECT_EQ(engine->getDebugLevel(), 1);
    // Of flags="65535" only 0x403 was kept, which the reply prints as 1027.
    EXPECT_EQ(engine->getDebugFlags() & 0xFFFF, 0x403u);
    EXPECT_EQ(reply("<get-breakpoints/>"),
              "<breakpoints flags=\"1027\" engine=\"main\">"
              "<breakpoint file=\"t.tvs\" line=\"1\" hits=\"2\" count=\"0\"/>"
              "<breakpoint file=\"t.tvs\" line=\"1\" hits=\"0\" count=\"4\"><![CDATA[x > 1]]></breakpoint>"
              "<breakpoint file=\"u.tvs\" line=\"1\" hits=\"0\" count=\"0\"/></breakpoints>");
}

TEST_F(DebugXMLTest, StepCommandsSetProfilingAndFlags) {
    // The profiling level and the flags start from non-default values, so the effect of a step
    // command can be seen.
    engine->setProfilingLevel(2);
    engine->setDebugFlags(0x10403);
    // A step with no attributes sets profiling to 0 and clears the low flag bits, keeping only the
    // 0x10000 bit.
    EXPECT_EQ(reply("<stepinto/>"), "");
    EXPECT_EQ(engine->getProfilingLevel(), 0);
    EXPECT_EQ(engine->getDebugFlags(), 0x10000u);
    const struct {
        const char* profiling;
        i32 level;
    } cases[] = {{"3", 3}, {"-2", 2}, {"9", 4}, {"-2147483648", 4}, {"2147483648", 0}, {"x", 0}};
    for (const auto& c : cases) {
        String markup("<stepover flags=\"-1\" profiling=\"");
        markup += c.profiling;
        markup += "\"/>";
        EXPECT_EQ(reply(markup), "");
        EXPECT_EQ(engine->getProfilingLevel(), c.level) << c.profiling;
        // flags="-1" sets the same low bits as before, 0x403, while the 0x10000 bit stays, so the
        // full value is 0x10403.
        EXPECT_EQ(engine->getDebugFlags(), 0x10403u);
    }
    // A step's breakpoints replace the engine's; break and halt take none.
    EXPECT_EQ(reply("<continue><breakpoints><breakpoint file=\"a.tvs\" line=\"3\"/></breakpoints></continue>"), "");
    EXPECT_EQ(reply("<break><breakpoints/></break>"), "");
    LxCore::TSimpleArray<BreakpointInfo> list;
    api->getBreakpoints(list);
    ASSERT_EQ(list.getCount(), 1);
    EXPECT_EQ(list.get(0)->line, 2);
    delete list.get(0);
}

// ---- Frames and stops ----

TEST_F(DebugXMLTest, NoFrameNoReplyNoError) {
    // With the engine not stopped, the frame commands answer nothing and report no error.
    EXPECT_EQ(reply("<get-frame/>"), "");
    EXPECT_EQ(reply("<set-frame frame=\"2\"/>"), "");
    // get-break still answers, with flags 0 and an empty stack.
    EXPECT_EQ(reply("<get-break/>"), "<break flags=\"0\" engine=\"main\"><stack/><profiling/></break>");
}

TEST_F(DebugXMLTest, AStopInAFunctionShowsItsFrame) {
    ScriptedHook hook;
    engine->setDebugger(&hook);
    std::string brk, frame, outer, properties, setFrame, after;
    // Every reply is taken while the run is stopped at the breakpoint inside f.
    hook.onBreak = [&] {
        brk = reply("<get-break/>");
        frame = reply("<get-frame/>");
        outer = reply("<get-frame frame=\"1\"/>");
        properties = reply("<get-frame all=\"true\" exclude=\"prototype\"/>");
        setFrame = reply("<set-frame frame=\"1\"/>");
        // ascii(String()) is empty, so after holds only the context level, which set-frame has
        // just moved to 1.
        after = ascii(String()) + std::to_string(api->getContextLevel());
    };
    const std::string out = reply(
        "<eval file=\"t.tvs\" debug=\"1\"><source>function f(a) {\n  var b = a + 1;\n  return b;\n}\n"
        "f(3);\n1;</source><breakpoints><breakpoint file=\"t.tvs\" line=\"2\" enabled=\"true\"/></breakpoints></eval>");
    EXPECT_EQ(hook.breaks, 1);
    EXPECT_EQ(out, "<evalresult engine=\"main\"><value type=\"number\"><![CDATA[1]]></value><profiling/></evalresult>");
    // Stack entries are listed outermost first: the file's top level, then the call f(3).
    EXPECT_NE(brk.find("<stack><frameinfo><![CDATA[[t.tvs]]]></frameinfo><frameinfo><![CDATA[f(3)]]></frameinfo></stack>"),
              std::string::npos)
        << brk;
    EXPECT_NE(brk.find("<frame file=\"t.tvs\" line=\"2\" type=\"script\" name=\"f\">"), std::string::npos) << brk;
    EXPECT_EQ(frame.find("<frame file=\"t.tvs\" line=\"2\" type=\"script\" name=\"f\" engine=\"main\">"
                         "<param><![CDATA[3]]></param><source><![CDATA["),
              0u)
        << frame;
    EXPECT_EQ(outer.find("<frame file=\"t.tvs\" line=\"5\" type=\"script\" engine=\"main\"><source>"), 0u) << outer;
    // The frame listing starts with a read-only "this" value of type global, followed by the
    // parameter a as a new property.
    EXPECT_NE(properties.find("<value type=\"global\" name=\"this\" readonly=\"true\">"), std::string::npos)
        << properties;
    EXPECT_NE(properties.find("<property type=\"number\" name=\"a\" state=\"new\"><![CDATA[3]]></property>"),
              std::string::npos)
        << properties;
    // set-frame answers with the frame it selected.
    EXPECT_EQ(setFrame.find("<frame file=\"t.tvs\" line=\"5\""), 0u) << setFrame;
    EXPECT_EQ(after, "1");
    // The levels the evaluation set are undone.
    EXPECT_EQ(engine->getDebugLevel(), 0);
}

TEST_F(DebugXMLTest, ResetWhileStoppedIsRefusedAndRunsNothing) {
    ScriptedHook hook;
    engine->setDebugger(&hook);
    i32 code = 0;
    std::string message;
    // The reset eval is sent from inside the stop and must be refused with "Bad argument reset".
    hook.onBreak = [&] { code = failure(String("<eval reset=\"true\"><source>marker = 2;</source></eval>"), &message); };
    // With debug="2" the run stops once before the second line.
    reply("<eval debug=\"2\"><source>var marker = 1;\nmarker;</source></eval>");
    EXPECT_EQ(hook.breaks, 1);
    EXPECT_EQ(code, 19);
    EXPECT_EQ(message, "Bad argument reset");
    Variant marker;
    engine->getGlobalObject()->get(DataPool::get().add("marker"), marker, 0);
    // The refused reset ran nothing, so marker still holds the 1 from the outer run.
    EXPECT_EQ(marker.toInt(), 1);
    // Idle, a reset is fine.
    EXPECT_EQ(reply("<eval reset=\"true\"><source>typeof marker</source></eval>"),
              "<evalresult engine=\"main\"><value type=\"string\"><![CDATA[undefined]]></value><profiling/></evalresult>");
}

TEST_F(DebugXMLTest, AnEvaluationWhileStoppedLeavesTheStoppedError) {
    ScriptedHook hook;
    engine->setDebugger(&hook);
    std::string evaluated, brk;
    hook.onBreak = [&] {
        // An evaluation sent during the stop fails with its own error, and then get-break is asked
        // whether the stop's error survived.
        evaluated = reply("<eval><source>nosuch2</source></eval>");
        brk = reply("<get-break/>");
    };
    const std::string out = reply("<eval debug=\"1\"><source>nosuch1;\n'went on';</source></eval>");
    EXPECT_EQ(hook.breaks, 1);
    EXPECT_NE(evaluated.find("<error id=\"2\""), std::string::npos) << evaluated;
    EXPECT_NE(evaluated.find("nosuch2 is undefined"), std::string::npos) << evaluated;
    // The stopped run still reports nosuch1, not the later nosuch2.
    EXPECT_NE(brk.find("nosuch1 is undefined"), std::string::npos) << brk;
    EXPECT_NE(out.find("<error id=\"2\""), std::string::npos) << out;
    // The outer run ends with its own error and never reaches the second line.
    EXPECT_EQ(out.find("went on"), std::string::npos) << out;
}

// ---- eval ----

TEST_F(DebugXMLTest, EvalReportsErrorsAndReadsFiles) {
    const std::string out = reply("<eval file=\"e.tvs\"><source>var q = 1;\nq.x.y;</source></eval>");
    EXPECT_EQ(out.find("<evalresult engine=\"main\"><error id=\""), 0u) << out;
    EXPECT_NE(out.find("file=\"e.tvs\" line=\"2\""), std::string::npos) << out;
    EXPECT_EQ(engine->getError().getCode(), 0);
    // A missing script file fails the whole command with 48 and no reply.
    EXPECT_EQ(failure(String("<eval file=\"/nonexistent/x.tvs\"/>")), 48);
    // Properties come along when asked for.
    EXPECT_EQ(reply("<eval all=\"true\" object=\"p\" exclude=\"prototype,Object\"><source>var p = {k: 'v'}; 7</source></eval>"),
              "<evalresult engine=\"main\"><value type=\"number\"><![CDATA[7]]></value>"
              "<properties object=\"p\"><property type=\"string\" name=\"k\" state=\"new\"><![CDATA[v]]></property>"
              "</properties><profiling/></evalresult>");
}

// An XML parse error names what went wrong below its line, in the reply too.
TEST_F(DebugXMLTest, AnXMLParseErrorSaysWhatWentWrong) {
    // The &lt; escapes make the script build XML with a mismatched closing tag. The reply carries
    // error 62, with the parser's reason after a newline.
    const std::string out = reply("<eval><source>new XML('&lt;a>&lt;b>&lt;/a>')</source></eval>");
    EXPECT_EQ(out.find("<evalresult engine=\"main\"><error id=\"62\""), 0u) << out;
    EXPECT_NE(out.find(">XML error in line 1\\u000A- Mismatched tag</error>"), std::string::npos) << out;
}

// ---- Values of every kind ----

TEST_F(DebugXMLTest, ValuesAreTypedByKindAndClass) {
    const struct {
        const char* source;
        const char* value;
    } cases[] = {
        {"undefined", "<value type=\"undefined\"><![CDATA[undefined]]></value>"},
        {"null", "<value type=\"null\"><![CDATA[null]]></value>"},
        {"2 &gt; 1", "<value type=\"boolean\"><![CDATA[true]]></value>"},
        {"0.5", "<value type=\"number\"><![CDATA[0.5]]></value>"},
        {"[1, 2]", "<value type=\"Array\"><![CDATA[1,2]]></value>"},
        {"(function g(a) { return a; })", "<value type=\"Function\"><![CDATA[g()]]></value>"},
        {"({toString: function () { return 'mine'; }})", "<value type=\"Object\"><![CDATA[mine]]></value>"},
        {"({toString: function () { throw 'bad'; }})", "<value type=\"error\"><![CDATA["},
    };
    for (const auto& c : cases) {
        String markup("<eval><source>");
        markup += c.source;
        markup += "</source></eval>";
        const std::string out = reply(markup);
        EXPECT_NE(out.find(c.value), std::string::npos) << c.source << ": " << out;
    }
    // Kinds scripts do not make: their type names; a reference by its class.
    LxCore::Variant rect;
    rect.setRect(LxCore::Rect());
    // A reference variant is reported under the class name it was made with.
    LxCore::Variant reference(7u, String("Thing"), nullptr);
    const struct {
        const LxCore::Variant* value;
        const char* type;
    } kinds[] = {{&rect, "rect"}, {&reference, "Thing"}};
    for (const auto& k : kinds) {
        // valueElement is called directly, with null as its last argument; the caller releases the
        // element.
        XML* element = DebugXML::valueElement(*engine, *k.value, nullptr);
        ASSERT_NE(element, nullptr);
        String type;
        element->getString(String("@type"), type);
        EXPECT_EQ(ascii(type), k.type);
        element->release();
    }
}

// ---- Files, output and dictionaries ----

class TempFolder {
public:
    // mkdtemp replaces the XXXXXX with a unique suffix and makes the folder.
    TempFolder() {
        char pattern[] = "/tmp/debugxmlXXXXXX";
        path = mkdtemp(pattern);
    }
    // rmdir only removes an empty folder, so every entry made inside it must be listed in files;
    // std::remove also removes an empty subfolder.
    ~TempFolder() {
        for (const std::string& f : files)
            std::remove(f.c_str());
        rmdir(path.c_str());
    }
    // Bytes are written as given, with no newline translation, and the path is recorded for
    // removal.
    std::string write(const char* name, const std::string& bytes) {
        const std::string file = path + "/" + name;
        std::ofstream(file, std::ios::binary) << bytes;
        files.push_back(file);
        return file;
    }
    std::string path;
    std::vector<std::string> files;
};

TEST_F(DebugXMLTest, EvalReadsFilesByTheirByteOrderMark) {
    TempFolder folder;
    const struct {
        const char* name;
        std::string bytes;
        const char* value;
    } cases[] = {
        {"plain.tvs", "'caf\xC3\xA9'", "caf\\u00E9"},
        {"marked.tvs", std::string("\xFF\xFE'\0x\0'\0", 8), "x"},
    };
    for (const auto& c : cases) {
        const std::string file = folder.write(c.name, c.bytes);
        const std::string out = reply(String(("<eval file=\"" + file + "\"/>").c_str()));
        EXPECT_NE(out.find(std::string("<![CDATA[") + c.value + "]]>"), std::string::npos) << out;
    }
}

// Only a regular file of bounded size is read: a device, a pipe (which
// would wait for a writer), a folder or a file over the bound is refused
// at once, by an error that names it.
TEST_F(DebugXMLTest, EvalReadsOnlyRegularScriptFilesOfBoundedSize) {
    TempFolder folder;
    const std::string normal = folder.write("normal.tvs", "6 * 7");
    const std::string sparse = folder.write("sparse.tvs", "");
    // The file is made one byte longer than the bound without writing any data.
    ASSERT_EQ(truncate(sparse.c_str(), off_t(LxCore::kMaxScriptFileBytes) + 1), 0);
    const std::string fifo = folder.path + "/fifo.tvs";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string sub = folder.path + "/folder.tvs";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // The pipe and the subfolder are added so the destructor removes them before removing the
    // folder.
    folder.files.insert(folder.files.end(), {fifo, sub});
    const struct {
        std::string file;
        i32 status;
        std::string message;
    } cases[] = {
        {"/dev/zero", 52, "/dev/zero is not a regular file"},
        {fifo, 52, fifo + " is not a regular file"},
        {sub, 52, sub + " is not a regular file"},
        {sparse, 41, sparse + " is out of range"},
        {folder.path + "/missing.tvs", 48, "File or folder does not exist"},
    };
    for (const auto& c : cases) {
        std::string message;
        // Each bad path fails at once with its own code, and the message names the path, except
        // for the missing file. Reading the pipe would otherwise wait for a writer.
        EXPECT_EQ(failure(String(("<eval file=\"" + c.file + "\" timeout=\"2000\"/>").c_str()), &message), c.status)
            << c.file;
        EXPECT_EQ(message, c.message);
    }
    // A regular file within the bound runs normally: 6 * 7 gives 42.
    EXPECT_NE(reply(String(("<eval file=\"" + normal + "\" timeout=\"2000\"/>").c_str())).find("<![CDATA[42]]>"),
              std::string::npos);
}

// Between the blocks of a long script file the hook is polled, as while a
// script runs: a <halt/> it takes in (the error it sets) or the eval's
// deadline ends the read, and leaves no error on the engine.
TEST_F(DebugXMLTest, AHaltOrTheDeadlineEndsTheReadingOfAScriptFile) {
    TempFolder folder;
    // One MiB of spaces before the 5 makes the reading span many blocks, and the script's value is
    // 5.
    const std::string file = folder.write("long.tvs", std::string(size_t(1) << 20, ' ') + "5");
    ScriptedHook hook;
    engine->setDebugger(&hook);
    const struct {
        const char* name;
        std::function<void()> onPoll;
        const char* timeout;
        i32 status;
    } rows[] = {
        {"halt", [&] { engine->setError(LxCore::Err::kExecutionHalted); }, "0", -34},
        {"deadline", [] { usleep(20000); }, "1", -35},
        {"neither", nullptr, "0", 0},
    };
    for (const auto& r : rows) {
        hook.onPoll = r.onPoll;
        // Polls are counted afresh for each row, so each row must itself poll at least once.
        hook.polls = 0;
        const String markup(("<eval file=\"" + file + "\" timeout=\"" + r.timeout + "\"/>").c_str());
        if (r.status != 0)
            EXPECT_EQ(failure(markup), r.status) << r.name;
        else
            EXPECT_NE(reply(markup).find("<![CDATA[5]]>"), std::string::npos) << r.name;
        EXPECT_GT(hook.polls, 0) << r.name;
        // Whether the read was ended or finished, the engine carries no error afterwards.
        EXPECT_EQ(engine->getError().getCode(), 0) << r.name;
    }
}

// A long match is a long native call like any other: a <halt/> taken in
// while it runs ends it with -34, and the <eval>'s timeout with -35, each
// within a few polls of the work (the clock moves a tick a reading), not at
// the end of its 10^8 steps. Every unit of the text may begin a match, so
// that each start is tried and none is scanned past.
TEST_F(DebugXMLTest, AHaltOrTheTimeoutEndsALongMatch) {
    // The counter is static so the capture-free lambda given as the tick source can advance it by
    // 50 at each reading.
    static u32 fakeMs = 0;
    auto& real = static_cast<RealEngine&>(*engine);
    ScriptedHook hook;
    engine->setDebugger(&hook);
    u64 startUnits = 0;
    // Doubling 'a' until the length reaches 16777216 leaves no 'd' anywhere, so the regular
    // expression fails at every one of the 2^24 starting positions. %1 is replaced by each row's
    // timeout.
    const String source("<eval timeout=\"%1\"><source><![CDATA[var s = 'a';\n"
                        "while (s.length < 16777216) s += s;\n"
                        "/(?:a|c)d/.test(s)]]></source></eval>");
    const struct {
        const char* name;
        const char* timeout;
        bool halts;             // the hook sends <halt/> once the match runs
        bool fakeClock;         // a tick a reading: the hook is polled at each look
        const char* reply;      // how the reply begins
    } rows[] = {
        {"halt", "0", true, true, "<evalresult engine=\"main\"><error id=\"-34\""},
        {"timeout", "100", false, true, "<evalresult engine=\"main\"><error id=\"-35\""},
        {"neither", "0", false, false, "<evalresult engine=\"main\"><value type=\"boolean\"><![CDATA[false]]>"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        bool halted = false;
        hook.onPoll = [&] {
            // Making the text reports no work: the match has begun.
            if (r.halts && !halted && real.getWorkUnits() > startUnits + 64 * LxCore::kWorkPollUnits) {
                halted = true;
                EXPECT_EQ(reply("<halt/>"), "");
            }
        };
        if (r.fakeClock)
            LxCore::setTickSourceForTests([] { return fakeMs += 50; });
        startUnits = real.getWorkUnits();
        String markup(source);
        markup.replaceAll(String("%1"), String(r.timeout));
        const std::string out = reply(markup);
        // The real clock is restored before the checks, so the next row and other tests read real
        // time.
        LxCore::setTickSourceForTests(nullptr);
        EXPECT_EQ(out.find(r.reply), 0u) << out;
        const u64 units = real.getWorkUnits() - startUnits;
        // The whole match reports some 6 * 10^6 units; a stop comes after
        // the first report (the halt after the 64th) and long before that.
        if (!r.fakeClock) {
            // Without a stop, the whole match is run and reports well over 4,000,000 units.
            EXPECT_GT(units, u64(4000000));
        } else {
            // A stopped match has done at least one poll's worth of work but far less than the
            // whole.
            EXPECT_GE(units, u64(LxCore::kWorkPollUnits));
            EXPECT_LT(units, u64(1000000));
        }
    }
}

// XML nested past the reader's limit fails a script with 27, as deep
// nesting does anywhere, under the text that names its line.
TEST_F(DebugXMLTest, XMLNestedPastTheLimitFailsWith27) {
    // join over a 5001-slot array gives 5000 copies of "<a>" and 5000 of "</a>", 5000 levels deep.
    const std::string out = reply("<eval><source><![CDATA[var open = new Array(5001).join('<a>');\n"
                                  "new XML(open + new Array(5001).join('</a>'))]]></source></eval>");
    EXPECT_EQ(out.find("<evalresult engine=\"main\"><error id=\"27\""), 0u) << out;
    EXPECT_NE(out.find(">XML error in line 1\\u000A- Stack overrun</error>"), std::string::npos) << out;
}

TEST_F(DebugXMLTest, PrintWritesTheChildrenToTheStream) {
    // With no output stream set, print accepts its content, drops it and answers nothing.
    EXPECT_EQ(reply("<print>dropped</print>"), "");
    TempFolder folder;
    const std::string file = folder.write("out.txt", "");
    LxCore::File stream{LxCore::FileSpec(String(file.c_str()), false)};
    ASSERT_EQ(stream.open(String("w")), 0);
    api->setOutputStream(&stream);
    // The children are written as markup: the text is escaped again, the element is printed whole,
    // and no print element wraps them.
    EXPECT_EQ(reply("<print>one &amp;<b x=\"1\">two</b></print>"), "");
    // The stream is detached before it is closed, so the API holds no pointer to a closed stream.
    api->setOutputStream(nullptr);
    stream.close();
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), "one &amp;<b x=\"1\">two</b>");
}

// The rows end with an all-null entry; the last field holds a type and a description separated by
// a tab.
const LxCore::LivePropertyInfo kShapeRows[] = {
    {"x", 1, 0x62, "number\tThe x coordinate."},
    {nullptr, 0, 0, nullptr},
};

// Limits the address space to what is in use and a little more; false when
// it cannot.
bool leaveLittleAddressSpace(long spareKb) {
    // VmSize is read in kB from /proc/self/status, and the limit is (kb + spareKb) * 1024 bytes,
    // set as both soft and hard limit. For example, 200000 kB in use and 16384 spare gives
    // 221577216 bytes. When no VmSize line is found, kb stays 0 and setrlimit is never called.
    long kb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (std::sscanf(line.c_str(), "VmSize: %ld kB", &kb) == 1)
            break;
    const rlim_t bytes = rlim_t(kb + spareKb) * 1024;
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = bytes;
    return kb > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
}

// A command whose own work runs out of memory fails with -28 and its
// text, and the memory held back for the answer is given up. Run in a
// child with little address space left; a sanitized build cannot be held
// to a limit.
TEST_F(DebugXMLTest, ACommandThatRunsOutOfMemoryFailsWithItsText) {
    if (LxCore::kSanitizedBuild)
        GTEST_SKIP() << "an address-space limit cannot hold a sanitized build";
    // The element's text alone is 16 MiB, as large as the spare address space the child is left,
    // so printing it cannot fit.
    XML* request = parse(String(("<print><a>" + std::string(size_t(16) << 20, 'x') + "</a></print>").c_str()));
    ASSERT_NE(request, nullptr);
    LxCore::File stream{LxCore::FileSpec(String("/dev/null"), false)};
    ASSERT_EQ(stream.open(String("w")), 0);
    api->setOutputStream(&stream);
    // Runs only in the death-test child. It exits 2 if the limit could not be set, and 0 only if
    // the command gave no reply, code -28 and "Out of memory", with no MemoryReserve held
    // afterwards; otherwise it exits 1.
    auto child = [&] {
        LxBase::MemoryReserve::take(0);
        if (!leaveLittleAddressSpace(16 * 1024))
            return 2;
        Error errors;
        XML* out = api->executeXML(*request, errors);
        String message;
        errors.getMessage(message);
        const bool failed = !out && errors.getCode() == -28 && ascii(message) == "Out of memory";
        return failed && !LxBase::MemoryReserve::isHeld() ? 0 : 1;
    };
    // EXPECT_EXIT runs the lambda in a separate process, so the address-space limit never reaches
    // the parent. _exit ends that process without running destructors.
    EXPECT_EXIT(_exit(child()), ::testing::ExitedWithCode(0), "");
    // The parent detaches the stream and frees the request, both of which the child only used.
    api->setOutputStream(nullptr);
    request->release();
}

TEST_F(DebugXMLTest, DictionariesAnswerWithoutAnEngine) {
    // The dictionary is registered globally, so it must be unregistered and deleted at the end.
    auto* d = new LxCore::Dictionary(LxCore::kScriptClient);
    d->setName(String("Shapes"));
    d->addClass(kShapeRows, "Geometry\tShapes", "Point\tA point");
    ASSERT_TRUE(LxCore::Dictionary::registerDictionary(d));
    const std::string list = reply("<get-dictionaries/>");
    EXPECT_EQ(list.find("<dictionaries>"), 0u) << list;
    EXPECT_NE(list.find(">Shapes</dictionary>"), std::string::npos) << list;
    // get-map and get-dictionary both answer with a map element.
    EXPECT_EQ(reply("<get-map dictname=\"Shapes\" prefix=\"help/\"/>").find("<map "), 0u);
    EXPECT_EQ(reply("<get-dictionary dictname=\"Shapes\"/>").find("<map "), 0u);
    // With no group and no elements, get-package answers with the dictionary's map followed by its
    // package.
    const std::string whole = reply("<get-package dictname=\"Shapes\"/>");
    EXPECT_EQ(whole.find("<dictionary><map "), 0u) << whole;
    EXPECT_NE(whole.find("<package><classdef"), std::string::npos) << whole;
    EXPECT_EQ(reply("<get-package dictname=\"Shapes\" group=\"Geometry\"/>").find("<package><classdef"), 0u);
    EXPECT_EQ(reply("<get-package dictname=\"Shapes\"><element>Point</element></get-package>").find("<package><classdef"),
              0u);
    std::string message;
    // One unknown element fails the whole request with 2, even though Point exists.
    EXPECT_EQ(failure(String("<get-package dictname=\"Shapes\"><element>Point</element><element>Line</element>"
                             "</get-package>"),
                      &message),
              2);
    EXPECT_EQ(message, "Line is undefined");
    for (const char* command : {"get-map", "get-dictionary", "get-package"})
        EXPECT_EQ(failure(String((std::string("<") + command + " dictname=\"None\"/>").c_str())), -36) << command;
    // Served statically too; tofront does nothing on this platform.
    Error errors;
    XML* map = request(String("<get-map dictname=\"Shapes\"/>"), errors, true);
    ASSERT_NE(map, nullptr);
    map->release();
    // tofront through the static path answers nothing and sets no error.
    EXPECT_EQ(request(String("<tofront id=\"12345\"/>"), errors, true), nullptr);
    EXPECT_EQ(errors.getCode(), 0);
    LxCore::Dictionary::unregisterDictionary(d);
    delete d;
}

// ---- Run control and profiling through the service ----

// The line attribute of the reply's "frame" element.
std::string frameLine(const std::string& reply) {
    // Finds the first line attribute after "<frame " and returns its value, or "?" when there is
    // none. '<frame file="t.tvs" line="2"' gives "2"; the 6 is the length of line=".
    const size_t at = reply.find("<frame ");
    const size_t line = reply.find("line=\"", at);
    if (at == std::string::npos || line == std::string::npos)
        return "?";
    return reply.substr(line + 6, reply.find('"', line + 6) - line - 6);
}

TEST_F(DebugXMLTest, StepsWalkThroughACall) {
    ScriptedHook hook;
    engine->setDebugger(&hook);
    const char* const steps[] = {"<stepinto/>", "<stepover/>", "<stepout/>", "<continue/>"};
    std::vector<std::string> lines;
    // Records where each stop is, marked " f" when it is inside f, then answers with the next
    // step. The index is clamped, so the fourth and any later stop answer continue.
    hook.onBreak = [&] {
        const std::string b = reply("<get-break/>");
        lines.push_back(frameLine(b) + (b.find("name=\"f\"") != std::string::npos ? " f" : ""));
        reply(steps[std::min<size_t>(lines.size() - 1, 3)]);
    };
    // The run stops first at the breakpoint on the call f(3).
    const std::string out = reply(
        "<eval file=\"t.tvs\" debug=\"1\"><source>function f(a) {\n  var b = a + 1;\n  return b;\n}\n"
        "f(3);\nvar after = 'done';</source>"
        "<breakpoints><breakpoint file=\"t.tvs\" line=\"5\" enabled=\"true\"/></breakpoints></eval>");
    // Into f (where its first line hook is the engine's), over to the next
    // line of f, out to the line after the call.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "5");
    // Stepping into f stops on its first line or on the first line of its body.
    EXPECT_TRUE(lines[1] == "1 f" || lines[1] == "2 f") << lines[1];
    // Stepping over moves exactly one line on within f.
    EXPECT_EQ(lines[2], std::to_string(std::atoi(lines[1].c_str()) + 1) + " f");
    // Stepping out of f stops on the line after the call, which the fourth answer continues from.
    EXPECT_EQ(lines[3], "6");
    // The last statement is a var declaration, so the evaluation's value is undefined.
    EXPECT_EQ(out, "<evalresult engine=\"main\"><value type=\"undefined\"><![CDATA[undefined]]></value>"
                   "<profiling/></evalresult>");
}

TEST_F(DebugXMLTest, HaltWhileStoppedEndsTheRun) {
    ScriptedHook hook;
    engine->setDebugger(&hook);
    // The halt is sent from inside the stop; the run then ends with -34 instead of going on.
    hook.onBreak = [&] { EXPECT_EQ(reply("<halt/>"), ""); };
    const std::string out = reply("<eval debug=\"2\"><source>var x = 1;\nx = 2;</source></eval>");
    EXPECT_EQ(hook.breaks, 1);
    EXPECT_EQ(out.find("<evalresult engine=\"main\"><error id=\"-34\""), 0u) << out;
    EXPECT_NE(out.find(">Execution halted</error>"), std::string::npos) << out;
}

TEST_F(DebugXMLTest, ProfilingGroupsRecordsByFileAndFunction) {
    // The file and function names are turned into pool ids, which are the keys of the profiler
    // records.
    const i32 a = i32(DataPool::get().add("a.tvs"));
    const i32 b = i32(DataPool::get().add("b.tvs"));
    const i32 f = i32(DataPool::get().add("f"));
    // Top-level code of two files (function 0), and a function of one.
    engine->findProfilerRecord(b, 0, 0)->hits = 2;
    engine->findProfilerRecord(a, 4, f)->hits = 1;
    engine->findProfilerRecord(a, 0, 0)->hits = 3;
    engine->findProfilerRecord(a, 1, 0)->time = 7;
    engine->setProfilingLevel(2);
    // Records are grouped by file, then by function; the top level comes first as an unnamed
    // function, and a.tvs is listed before b.tvs although b's record was made first.
    EXPECT_EQ(reply("<get-profiling/>"),
              "<profiling engine=\"main\">"
              "<file name=\"a.tvs\"><function>"
              "<data line=\"1\" time=\"0\" hits=\"3\"/><data line=\"2\" time=\"7\" hits=\"0\"/></function>"
              "<function name=\"f\"><data line=\"5\" time=\"0\" hits=\"1\"/></function></file>"
              "<file name=\"b.tvs\"><function><data line=\"1\" time=\"0\" hits=\"2\"/></function></file>"
              "</profiling>");
    // Levels without time leave it out; erase empties the records.
    engine->setProfilingLevel(1);
    // At level 1 the time attribute is left out, and erase="true" drops the records once they are
    // reported.
    EXPECT_NE(reply("<get-profiling erase=\"true\"/>").find("<data line=\"1\" hits=\"2\"/>"), std::string::npos);
    EXPECT_EQ(engine->getProfilerRecords(), nullptr);
    EXPECT_EQ(reply("<get-profiling/>"), "<profiling engine=\"main\"/>");
    // A record is made so that clear-profiling has something to remove.
    engine->findProfilerRecord(a, 0, 0);
    EXPECT_EQ(reply("<clear-profiling/>"), "");
    EXPECT_EQ(engine->getProfilerRecords(), nullptr);
}

TEST_F(DebugXMLTest, EvalProfilesItsRunAtTheClampedLevel) {
    // The level -2147483648 is clamped to 4, as for step commands. Being negative, it also sends
    // the records with the reply and restores the level afterwards.
    const std::string out = reply(
        "<eval file=\"p.tvs\" profiling=\"-2147483648\"><source>function g() {}\ng();\ng();</source></eval>");
    EXPECT_NE(out.find("<profiling><file name=\"p.tvs\">"), std::string::npos) << out;
    // Negative: the records went with the reply; the level is back.
    EXPECT_EQ(engine->getProfilerRecords(), nullptr);
    EXPECT_EQ(engine->getProfilingLevel(), 0);
    // A positive level keeps the records on the engine after the reply and leaves the time
    // attribute out.
    const std::string kept = reply("<eval file=\"p.tvs\" profiling=\"1\"><source>function g() {}\ng();</source></eval>");
    EXPECT_NE(kept.find("<function name=\"g\"><data line=\"1\" hits=\"1\"/>"), std::string::npos) << kept;
    EXPECT_NE(engine->getProfilerRecords(), nullptr);
}

// A compiled script's functions are profiled as its source's are: under
// the file, each by its own first line.
TEST_F(DebugXMLTest, CompiledCodeProfilesAsItsSourceDoes) {
    const char* source = "var a = 1;\nfunction g() {}\nfunction h() {\n}\ng(); h();";
    Script* script = engine->compile(String(source), nullptr);
    ASSERT_NE(script, nullptr);
    String compiled;
    // The compiled script is written into a String and later sent as the CDATA source of an eval.
    ASSERT_EQ(script->writeBinary(compiled), 0);
    script->release();
    // Returns the reply from its profiling element on, or the whole reply if there is none, so the
    // two runs are compared only by their profiles.
    auto profiled = [&](const String& text) {
        String markup("<eval file=\"p.tvs\" profiling=\"1\"><source><![CDATA[");
        markup += text;
        markup += "]]></source></eval>";
        const std::string out = reply(markup);
        const size_t at = out.find("<profiling>");
        return at == std::string::npos ? out : out.substr(at);
    };
    const std::string fromSource = profiled(String(source));
    EXPECT_NE(fromSource.find("<function name=\"h\"><data line=\"3\" hits=\"1\"/>"), std::string::npos)
        << fromSource;
    // Compiled code gives the same file, functions, lines and hits as its source.
    EXPECT_EQ(profiled(compiled), fromSource);
}

}  // namespace
}  // namespace LxScript
