// A text.name() site remembers where the built-in String method it called
// was found. What a host does to the objects that decide the method, between
// two calls of one site, is met as the general paths meet it.
#include <functional>
#include <string>

#include "script/engine/Arguments.h"
#include "script/engine/Dispatcher.h"
#include "script/engine/Function.h"
#include "script/engine/Property.h"
#include "script/engine/tests/RunFixtures.h"

namespace LxScript {
namespace {

class TextCallSiteTest : public RunTest {
public:
    using Change = std::function<void(TextCallSiteTest&)>;

    Object* globalObject() { return engine->getGlobalObject(); }
    Object* stringFunction() { return objectOf(global("String")); }
    Object* stringPrototype() {
        Variant proto;
        stringFunction()->get(sym("prototype"), proto, 0);
        return objectOf(proto);
    }
    Object* method(const char* name) { return objectOf(methodValue(name)); }
    Variant methodValue(const char* name) {
        Variant value;
        stringPrototype()->get(sym(name), value, 0);
        return value;
    }
    Property* slot(const char* name) { return stringPrototype()->findOwnProperty(sym(name), kFindCallable); }
    ObjectSpace& space() { return engine->getObjects(); }

    // A fresh engine, the site run twice, the change, the site again: the
    // pending code and the answer.
    std::string outcome(bool general, const Change& change) {
        TearDown();
        SetUp();
        engine->setGeneralPaths(general);
        EXPECT_EQ(run("function site(s) { return s.charCodeAt(1); } var warm = site('abc') + site('abc');"), 0);
        EXPECT_EQ(text(global("warm")), "196");
        change(*this);
        Variant result;
        const i32 code = run("site('abc')", &result);
        engine->clearError();
        return std::to_string(code) + ":" + text(result);
    }
};

TEST_F(TextCallSiteTest, HostChangesMeetTheSiteAsTheGeneralPaths) {
    const struct {
        const char* what;
        Change change;
        const char* wanted;
    } cases[] = {
        {"nothing", [](TextCallSiteTest&) {}, "0:98"},
        {"the method's slot redefined with a number",
         [](TextCallSiteTest& t) { t.stringPrototype()->put(sym("charCodeAt"), Variant(5), kPutDefine); }, nullptr},
        {"the method's slot made read-only",
         [](TextCallSiteTest& t) {
             Variant saved;
             t.stringPrototype()->get(sym("charCodeAt"), saved, 0);
             t.stringPrototype()->put(sym("charCodeAt"), saved, kPutDefine | kReadOnly);
         },
         "0:98"},
        {"toString deleted", [](TextCallSiteTest& t) { t.stringPrototype()->deleteProperty(sym("toString")); },
         nullptr},
        {"the method made invalid", [](TextCallSiteTest& t) { t.method("charCodeAt")->invalidate(); }, nullptr},
        {"toString made invalid", [](TextCallSiteTest& t) { t.method("toString")->invalidate(); }, nullptr},
        {"String.prototype made invalid", [](TextCallSiteTest& t) { t.stringPrototype()->invalidate(); }, nullptr},
        {"the String function made invalid", [](TextCallSiteTest& t) { t.stringFunction()->invalidate(); },
         nullptr},
        {"the global String redefined", [](TextCallSiteTest& t) {
             t.globalObject()->put(sym("String"), Variant(1), kPutDefine);
         }, "0:98"},
        // Writes a host makes through the slots themselves.
        {"the method's slot written", [](TextCallSiteTest& t) { t.slot("charCodeAt")->put(t.stringPrototype(), Variant(5)); },
         "24:undefined"},
        {"toString's slot written",
         [](TextCallSiteTest& t) {
             t.slot("toString")->put(t.stringPrototype(), Variant(t.methodValue("valueOf")));
         },
         nullptr},
        {"the method's slot cleared", [](TextCallSiteTest& t) { t.slot("charCodeAt")->clear(true); }, nullptr},
        {"the method's slot removed and unlinked",
         [](TextCallSiteTest& t) { t.stringPrototype()->removeProperty(sym("charCodeAt"), true); }, nullptr},
        {"the method's slot marked removed",
         [](TextCallSiteTest& t) { t.slot("charCodeAt")->addAttributes(kRemoved); }, nullptr},
        {"the method's slot given a watchpoint, then written",
         [](TextCallSiteTest& t) {
             Property* p = t.slot("charCodeAt");
             p->addAttributes(kWatchpoint);
             p->put(t.stringPrototype(), Variant(5));
             p->removeAttributes(kWatchpoint);
         },
         "24:undefined"},
        {"String's prototype set in place",
         [](TextCallSiteTest& t) {
             const ObjectRef other = ObjectRef::adopt(Object::make(t.space(), Sym::kObject));
             t.stringFunction()->asFunction()->setPrototypeObject(other.get());
         },
         "24:undefined"},
        {"the global String's slot written",
         [](TextCallSiteTest& t) {
             t.globalObject()->findOwnProperty(sym("String"), 0)->put(t.globalObject(), Variant(5));
         },
         "0:98"},
    };
    for (const auto& c : cases) {
        const std::string fast = outcome(false, c.change);
        EXPECT_EQ(fast, outcome(true, c.change)) << c.what;
        if (c.wanted) {
            EXPECT_EQ(fast, c.wanted) << c.what;
        }
    }
}

// A host's row read by the text's own site: "hostCode" answers the text's
// length plus its argument.
void hostCode(Arguments& a) {
    a.result->setNumber(f64(a.thisValue->toString().length()) + a.arg(0).toNumber());
}

// Rows the host registers on the String table between two calls of a site:
// a new method, and one under a name the site has called already.
TEST_F(TextCallSiteTest, RowsRegisteredLaterMeetTheSiteAsTheGeneralPaths) {
    std::string answers[2];
    for (const bool general : {false, true}) {
        TearDown();
        SetUp();
        engine->setGeneralPaths(general);
        std::string& got = answers[general ? 1 : 0];
        ASSERT_EQ(run("function host(s) { try { return s.hostCode(2); } catch (e) { return 'error'; } }"
                      "function code(s) { return s.charCodeAt(1); }"
                      "var before = host('abc') + ',' + code('abc') + code('abc');"),
                  0);
        got = text(global("before"));
        const PropEntry rows[] = {{"hostCode", 1, kMethod | kThisToString, hostCode, nullptr},
                                  {"charCodeAt", 1, kMethod | kThisToString, hostCode, nullptr},
                                  {nullptr, 0, 0, nullptr, nullptr}};
        engine->getDispatcherByID(Sym::kString)->registerProperties(0, rows, "String");
        Variant result;
        ASSERT_EQ(run("host('abc') + ',' + host('abc') + ',' + code('abc')", &result), 0);
        got += "|" + text(result);
    }
    EXPECT_EQ(answers[0], answers[1]);
    // The new row answers at once; the String prototype's slot made from
    // the first charCodeAt row keeps that row.
    EXPECT_EQ(answers[0], "error,9898|5,5,98");
}

// The site fills its memory once, then the memory answers: a loop of text
// calls fills one more than the same loop without them. Under the switch
// nothing is ever filled.
TEST_F(TextCallSiteTest, OnlyTheFastPathsRememberTheMethod) {
    for (const bool general : {false, true}) {
        TearDown();
        SetUp();
        engine->setGeneralPaths(general);
        ASSERT_EQ(run("function f(s) { var n = 0; for (var i = 0; i < 20; i++) n += s.charCodeAt(i % 3); return n; }"
                      "function g(s) { var n = 0; for (var i = 0; i < 20; i++) n += i % 3; return n; }"),
                  0);
        Variant result;
        u64 before = engine->getCacheFills();
        ASSERT_EQ(run("g('abc')", &result), 0);
        const u64 without = engine->getCacheFills() - before;
        before = engine->getCacheFills();
        ASSERT_EQ(run("f('abc')", &result), 0);
        EXPECT_EQ(text(result), "1959");
        EXPECT_EQ(engine->getCacheFills() - before, without + (general ? 0 : 1));
        EXPECT_EQ(without == 0, general);
    }
}

}  // namespace
}  // namespace LxScript
