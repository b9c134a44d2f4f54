// The XML node model, its printer and its parser.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "core/Error.h"
#include "core/ThreadData.h"
#include "core/XML.h"
#include "core/tests/TestAllocator.h"
#include "core/tests/TestSupport.h"

namespace LxCore {
namespace {

class XMLTest : public ::testing::Test {
protected:
    CoreStarted core;

    // Both defaults are shared by every test and are read by parsers and constructors. Clearing
    // them keeps a namespace set by one test, such as the URI in ParsesTextListsAndOptions, from
    // reaching the next test. The node handed back by setDefaultNamespace is released here, and
    // the URI is reset to an empty String.
    void TearDown() override {
        if (XML* old = XML::setDefaultNamespace(nullptr))
            old->release();
        XML::setDefaultNamespaceURI(String());
    }
};

// Owns one reference for a test.
struct Node {
    XML* p;
    explicit Node(XML* node) : p(node) {}
    // Only a non-null pointer is released, so a Node may hold the null result of a failed parse or
    // build.
    ~Node() {
        if (p)
            p->release();
    }
    // Copying is forbidden so that the one reference is released exactly once.
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    XML* operator->() const { return p; }
    XML* get() const { return p; }
};

// The parser advances a local copy of start, so the end position is lost. Tests that need it call
// parseXMLText themselves. The last two flags are always false here; only ignoreWhitespace can be
// chosen.
XML* parse(const std::string& text, Error& error, i32 start = 0, bool ignoreWhitespace = false) {
    i32 position = start;
    return parseXMLText(S(text), position, error, ignoreWhitespace, false, false);
}

// A failure is recorded against the text, but the node is still returned as it is, so a failed
// parse hands back nullptr to the caller.
XML* parseOk(const std::string& text) {
    Error error;
    XML* node = parse(text, error);
    EXPECT_NE(node, nullptr) << text;
    EXPECT_TRUE(error.isEmpty()) << text;
    return node;
}

// With indent -1 the print has no line breaks. A positive indent puts each child on its own line
// with that many spaces per level; the cases of PrintsElementsTextAndEscapes show both.
std::string print(const XML* node, i32 indent = -1) {
    String out;
    return N(node->toXMLString(out, indent));
}

// Makes a namespace node whose name is the prefix and whose value is the URI. The prefix "*"
// leaves the printer to make one up, as the printing cases show.
XML* namespaceNode(const char* prefix, const char* uri) {
    XML* ns = new XML(XML::kNamespace, String(prefix));
    ns->setValue(String(uri));
    return ns;
}

// NewNodeNamespaceScope sets the namespace that constructors give new nodes. With URI "u" every
// constructor except the text one takes it. With "" or "*" only XML(kElement, name) still does.
TEST_F(XMLTest, ConstructorsTakeTheNamespaceForNewNodes) {
    struct Case {
        const char* uri;
        bool byName;        // XML(name) and XML(kind) take it
    } cases[] = {{"u", true}, {"", false}, {"*", false}};
    Node outer(namespaceNode("o", "outer"));
    // Scopes nest. Each inner scope below ends within its loop pass, and the check after the loop
    // expects the outer namespace again.
    NewNodeNamespaceScope outerScope(outer.get());
    for (const Case& c : cases) {
        Node ns(namespaceNode("p", c.uri));
        NewNodeNamespaceScope scope(ns.get());
        Node byName(new XML(String("a")));
        Node byKind(new XML(XML::kAttribute));
        Node byKindAndText(new XML(XML::kElement, String("a")));
        Node text(new XML(XML::kText, String("a")));
        // For "" and "*", byName and byKind get some namespace other than ns; the test does not
        // say which one.
        EXPECT_EQ(byName->getNamespace() == ns.get(), c.byName) << c.uri;
        EXPECT_EQ(byKind->getNamespace() == ns.get(), c.byName) << c.uri;
        EXPECT_EQ(byKindAndText->getNamespace(), ns.get()) << c.uri;
        EXPECT_EQ(text->getNamespace(), nullptr);
        EXPECT_EQ(str(text->getValue()), u"a");
    }
    // Each scope put back the one before it.
    Node after(new XML(String("a")));
    EXPECT_EQ(after->getNamespace(), outer.get());
}

TEST_F(XMLTest, PrintsElementsTextAndEscapes) {
    struct Case {
        std::function<XML*()> build;
        i32 indent;
        const char* expected;
    } cases[] = {
        {[] { XML* a = new XML(String("a")); a->addChild(String("b"), String("x&<>\"")); return a; }, -1,
         "<a><b>x&amp;&lt;&gt;\"</b></a>"},
        {[] { XML* a = new XML(String("a")); a->addChild(String("b")); a->addChild(String("c")); return a; }, 2,
         "<a>\n  <b/>\n  <c/>\n</a>"},
        {[] {
             XML* a = new XML(String("a"));
             XML* b = a->addChild(String("b"));
             b->addChild(String("c"), String("t"));
             // The comment is appended after c, so it prints as b's second child, at b's depth
             // plus one.
             b->insert(new XML(XML::kComment, String("k")), XML::kAppend, true);
             return a;
         }, 1, "<a>\n <b>\n  <c>t</c>\n  <!--k-->\n </b>\n</a>"},
        {[] {
             XML* a = new XML(String("a"));
             a->insert(new XML(XML::kText, String("x")), 0, true);
             // Once its only child is removed, the element prints with an end tag. The
             // never-filled b of the second case prints as <b/>.
             a->removeChildAt(0, 0);
             return a;
         }, -1, "<a></a>"},
        {[] { XML* a = new XML(String("a")); a->put(S("@x"), S("\"\t>&<\n\r")); return a; }, -1,
         "<a x=\"&quot;&#x9;>&amp;&lt;&#xA;&#xD;\"/>"},
        {[] {
             XML* a = new XML(String("a"));
             XML* t = new XML(XML::kText, S("a]]>b"));
             // A text node named CDATA prints as a section. The "]]>" in its value is split across
             // two sections, so no section ends early.
             t->setName(String("CDATA"));
             a->insert(t, XML::kAppend, true);
             return a;
         }, -1, "<a><![CDATA[a]]]]><![CDATA[>b]]></a>"},
        {[] {
             XML* a = new XML(String("a"));
             a->insert(new XML(XML::kProcessingInstruction, String("pi")), XML::kAppend, true);
             return a;
         }, -1, "<a><?pi?></a>"},
        // Made prefixes: the last name-like piece of the URI, then -1, -2.
        {[] {
             XML* a = new XML(String("a"));
             XML* b = a->addChild(String("b"));
             XML* c = a->addChild(String("c"));
             // These Nodes release their reference when the lambda returns. The expected print
             // relies on b and c holding namespaces of their own.
             Node n1(namespaceNode("*", "http://x/my.ns"));
             Node n2(namespaceNode("*", "http://y/my"));
             b->setNamespace(n1.get());
             c->setNamespace(n2.get());
             return a;
         }, -1, "<a><my:b xmlns:my=\"http://x/my.ns\"/><my:c xmlns:my=\"http://y/my\"/></a>"},
        {[] {
             // Nested scopes cannot share a made prefix. The outer element takes "my" and the
             // inner one gets "my-1". In the case above, the siblings both took "my".
             XML* a = new XML(String("a"));
             Node n1(namespaceNode("*", "http://x/my.ns"));
             Node n2(namespaceNode("*", "http://y/my"));
             a->setNamespace(n1.get());
             a->addChild(String("c"))->setNamespace(n2.get());
             return a;
         }, -1, "<my:a xmlns:my=\"http://x/my.ns\"><my-1:c xmlns:my-1=\"http://y/my\"/></my:a>"},
        {[] {
             XML* a = new XML(String("a"));
             // With this URI the expected print uses "a" as the made prefix.
             Node n(namespaceNode("*", "http://x/XmlThing/9/"));
             a->setNamespace(n.get());
             return a;
         }, -1, "<a:a xmlns:a=\"http://x/XmlThing/9/\"/>"},
    };
    for (const Case& c : cases) {
        Node node(c.build());
        EXPECT_EQ(print(node.get(), c.indent), c.expected);
    }
}

// Each text is parsed, printed and parsed again. The second tree must equal the first, and it must
// print the same way, so a second pass changes nothing.
TEST_F(XMLTest, RoundTripGivesEqualTrees) {
    const char* texts[] = {
        "<r xmlns=\"urn:d\"><a xmlns:p=\"urn:p\"><p:x p:y=\"1\"/></a>"
        "<b xmlns:p=\"urn:p\"><p:x/></b><c xmlns:p=\"urn:q\"><p:x/></c></r>",
        "<r>line1\r\nline2\rline3\nend<a q='\"&#9;x'/></r>",
        "<r><![CDATA[ <b> ]]><!--c--><?pi data?><e xml:lang=\"en\"/></r>",
    };
    for (const char* text : texts) {
        Node first(parseOk(text));
        std::string printed = print(first.get());
        Error error;
        Node second(parse(printed, error));
        ASSERT_NE(second.get(), nullptr) << printed;
        EXPECT_TRUE(first->equals(second.get(), false)) << printed;
        EXPECT_EQ(print(second.get()), printed);
    }
    // The siblings each declare p again once the first one's scope is closed.
    Node siblings(parseOk("<r><a xmlns:p=\"urn:p\"><p:x/></a><b xmlns:p=\"urn:p\"><p:x/></b></r>"));
    EXPECT_EQ(print(siblings.get()),
              "<r><a xmlns:p=\"urn:p\"><p:x/></a><b xmlns:p=\"urn:p\"><p:x/></b></r>");
    // The raw CR LF stays as two units in the value, while the reference &#10; becomes a single
    // LF. toString with -1 gives the text without markup.
    Node lines(parseOk("<a>x\r\ny&#10;z</a>"));
    String value;
    EXPECT_EQ(str(lines->toString(value, -1)), u"x\r\ny\nz");
}

TEST_F(XMLTest, BuiltTreesReparseInTheirNamespaces) {
    // A made prefix under an explicit one of the same name, and one prefix
    // on two URIs on one element.
    Node root(new XML(String("r")));
    Node mine(namespaceNode("my", "urn:explicit"));
    root->setNamespace(mine.get());
    XML* inner = root->addChild(String("i"));
    // The printer would make "my" from this URI, but the root already declares "my" explicitly.
    // The reparse checks that i still lands in urn:made/my and not in urn:explicit.
    Node made(namespaceNode("*", "urn:made/my"));
    inner->setNamespace(made.get());
    XML* twice = root->addChild(String("t"));
    Node p1(namespaceNode("p", "urn:one"));
    Node p2(namespaceNode("p", "urn:two"));
    twice->setNamespace(p1.get());
    XML* attribute = twice->put(S("@x"), S("v"));
    // The element t and its attribute x now use prefix p for two different URIs. The printer must
    // give one of them another prefix for the reparse to find both.
    attribute->setNamespace(p2.get());

    std::string printed = print(root.get());
    Node back(parseOk(printed));
    struct Expect {
        const char* name;
        i32 count;
    } expects[] = {{"urn:made/my::i", 1}, {"urn:explicit::i", 0}, {"urn:one::t", 1},
                   {"urn:two::t", 0}};
    // A name of the form "uri::local" matches by URI whatever the prefix is. find returns a list
    // that the Node owns and releases.
    for (const Expect& e : expects) {
        Node found(back->find(S(e.name), 0));
        EXPECT_EQ(found->getChildCount(), e.count) << e.name << " in " << printed;
    }
    Node t(back->find(S("urn:one::t"), 0));
    ASSERT_EQ(t->getChildCount(), 1);
    Node x(t->getChild(0)->find(S("urn:two::@x"), 0));
    EXPECT_EQ(x->getChildCount(), 1) << printed;
    EXPECT_EQ(str(back->getNamespace()->getValue()), u"urn:explicit");
}

// Each case parses the text afresh. "b" matches only the b in no namespace, while "*::b" also
// matches p:b. "p:b" resolves p from declarations in scope; "q:b" finds nothing because q is never
// declared. Inside c, the default namespace urn:q takes the plain "b".
TEST_F(XMLTest, QualifiedNamesFindPutAndRemove) {
    const char* text =
        "<r xmlns:p=\"urn:p\"><b/><p:b/><c xmlns=\"urn:q\"><b/></c><a x=\"1\" p:x=\"2\"/></r>";
    struct Case {
        const char* name;
        const char* on;         // "" the root, else the first child of that name
        i32 found;
    } cases[] = {
        {"b", "", 1},          {"urn:p::b", "", 1},   {"*::b", "", 2},      {"p:b", "", 1},
        {"*", "", 4},          {"urn:q::b", "*::c", 1},  {"b", "*::c", 0},        {"urn:p::@x", "a", 1},
        {"@urn:p::x", "a", 1}, {"@x", "a", 1},        {"@*", "a", 2},       {"*::@x", "a", 2},
        {"q:b", "", 0},        {"urn:none::b", "", 0},
    };
    for (const Case& c : cases) {
        Node root(parseOk(text));
        XML* on = root.get();
        // The first element matched by `on` becomes the node that the name is searched in.
        if (*c.on) {
            Node found(root->find(S(c.on), 0));
            on = found->getChild(0);
        }
        Node found(on->find(S(c.name), 0));
        EXPECT_EQ(found->getChildCount(), c.found) << c.name;
    }
    Node root(parseOk(text));
    // The print afterwards shows p:b gone while r keeps its xmlns:p declaration.
    EXPECT_EQ(root->removeByName(S("urn:p::b")), 1);
    EXPECT_EQ(print(root.get()),
              "<r xmlns:p=\"urn:p\"><b/><c xmlns=\"urn:q\"><b/></c><a x=\"1\" p:x=\"2\"/></r>");
    // No element in urn:p is left to replace, so put makes one. It reuses the prefix p that r
    // already declares for urn:p.
    XML* put = root->put(S("urn:p::b"), S("v"));
    ASSERT_NE(put, nullptr);
    EXPECT_EQ(str(put->getName()), u"b");
    EXPECT_EQ(str(put->getNamespace()->getName()), u"p");
    XML* any = root->put(S("*::z"), S("w"));
    EXPECT_EQ(any->getNamespace(), nullptr);
    EXPECT_EQ(str(any->getName()), u"z");
    Node a(root->find(S("a"), 0));
    // The URI urn:n is declared nowhere. The reparse afterwards shows that the printer declares
    // it, so the attribute keeps its namespace.
    XML* attribute = a->getChild(0)->put(S("urn:n::@y"), S("3"));
    EXPECT_EQ(str(attribute->getNamespace()->getValue()), u"urn:n");
    Node back(parseOk(print(root.get())));
    Node again(back->find(S("a"), 0));
    Node y(again->getChild(0)->find(S("@urn:n::y"), 0));
    EXPECT_EQ(y->getChildCount(), 1) << print(root.get());
    // A path makes what is missing on its way.
    root->put(S("m/n"), S("deep"));
    String deep;
    root->getString(S("m/n"), deep);
    EXPECT_EQ(str(deep), u"deep");
}

TEST_F(XMLTest, RemovedNodesForgetTheirParent) {
    XML* r = parseOk("<r a=\"1\"><x/><y/><z/><w/> <v/></r>");
    // Each kept node gets an extra reference, so it survives removal and can still be asked for
    // its parent. The Nodes hold that reference.
    auto keep = [](XML* node) {
        node->addRef();
        return node;
    };
    Node x(keep(r->getChild(0)));
    Node y(keep(r->getChild(1)));
    Node z(keep(r->getChild(2)));
    Node w(keep(r->getChild(3)));
    Node space(keep(r->getChild(4)));
    Node a(keep(r->getAttribute(0)));
    r->removeChild(x.get());
    // Once x is gone, y sits at index 0.
    r->removeChildAt(0, 0);                 // y
    EXPECT_EQ(r->removeByName(S("z")), 0);
    // Putting "w" replaces the existing w element, so the old node loses its parent too.
    r->put(S("w"), S("new"));
    space->setValue(String());
    // The whitespace text was emptied first, and normalize then takes it out.
    r->normalize();
    for (XML* node : {x.get(), y.get(), z.get(), w.get(), space.get()})
        EXPECT_EQ(node->getParent(), nullptr);
    EXPECT_EQ(a->getParent(), r);
    // a still holds a reference, so it outlives r. Releasing r clears a's parent and leaves its
    // value.
    r->release();
    EXPECT_EQ(a->getParent(), nullptr);
    EXPECT_EQ(str(a->getValue()), u"1");
}

// Builds a chain of 100000 nested e elements from the bottom up, each new parent appending the
// current top. It then copies, compares, prints, lists, searches and releases the chain, and
// returns 1 only if every check held.
void* deepTreeWork(void*) {
    const i32 depth = 100000;
    XML* top = new XML(String("e"));
    for (i32 i = 1; i < depth; i++) {
        XML* parent = new XML(String("e"));
        parent->insert(top, XML::kAppend, true);
        top = parent;
    }
    XML* copy = top->copy(true);
    bool same = top->equals(copy, false) && copy->equals(top, false);
    String printed;
    top->toXMLString(printed, -1);
    // The innermost <e/> takes 4 units and each of the other 99999 levels adds <e> and </e>, 7
    // units. That gives 7 × 99999 + 4 = 699997.
    bool printedAll = printed.length() == 7 * (depth - 1) + 4;
    XML* all = top->getDescendants();
    // getDescendants leaves out the node it is called on, so 99999 of the 100000 levels are
    // counted.
    bool counted = all->getChildCount() == depth - 1;
    all->release();
    XML* found = top->find(String("e"), XML::kDescendants);
    counted = counted && found->getChildCount() == depth - 1;
    found->release();
    bool contained = top->contains(copy, false);
    top->release();
    copy->release();
    return reinterpret_cast<void*>(intptr_t(same && printedAll && counted && contained));
}

// A 256 KB stack leaves about 2.6 bytes per level across 100000 levels. Every walk in
// deepTreeWork, including the final release, must therefore run without one stack frame per level.
TEST_F(XMLTest, DeepTreesNeedNoStack) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, deepTreeWork, nullptr), 0);
    void* result = nullptr;
    pthread_join(thread, &result);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(result, reinterpret_cast<void*>(1));
}

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; i++)
        out += piece;
    return out;
}

// l0 is "lol" and each later entity holds ten references to the one before. l9 therefore expands
// to 10^9 copies, 3 × 10^9 units, while the document text stays short.
std::string billionLaughs() {
    std::string text = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; i++)
        text += "<!ENTITY l" + std::to_string(i) + " \"" +
                repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">";
    return text + "]><r>&l9;</r>";
}

// What a parse may ask of the heap before it gives up on any of the inputs
// below (some 2 MB for the entity bomb, whose full text would take gigabytes).
constexpr u64 kBadInputBytes = u64(16) << 20;

TEST_F(XMLTest, BadInputFailsWithItsCodeAndFreesAll) {
    // Two hundred entities, each of which refers to the one before, so expanding e199 nests 199
    // references deep.
    std::string chain = "<!DOCTYPE r [<!ENTITY e0 \"x\">";
    for (int i = 1; i < 200; i++)
        chain += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
    chain += "]><r>&e199;</r>";
    // The lead holds one line break. Every expected line grows by one after it, and every expected
    // start grows by its length.
    const std::u16string lead = u"x = 1;\n  ";     // parsing starts after it
    std::u16string lone = u"<a>";
    lone += char16_t(0xD800);
    lone += u"<b/></a>";
    auto units = [](const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); };
    struct Case {
        std::u16string text;
        i32 code;
        i32 line;           // of the error, counted in the whole text
        i32 position;       // -1: not checked
    } cases[] = {
        {units(billionLaughs()), 8, 0, -1},
        {units(repeat("<a>", 4097) + repeat("</a>", 4097)), 27, 0, 4096 * 3},
        {lone, 60, 0, 3},
        {u"<a><b>", 61, 0, -1},
        {u"<a/><b/>", 64, 0, 4},
        {u"<a>\n<b></a>", 62, 1, 9},
        {u"<a x='1' x='2'/>", 63, 0, -1},
        {u"<p:a/>", 72, 0, -1},
        {units(chain), 27, 0, -1},
    };
    {
        // The localizer keeps what it learns on first use.
        Error warmUp;
        Node none(parse("<a/><b/>", warmUp));
    }
    for (const Case& c : cases) {
        std::string shown;
        // The first 40 units of the case, with non-ASCII units shown as '?', label any failure.
        for (char16_t u : c.text.substr(0, 40))
            shown += u < 128 ? char(u) : '?';
        // Each case is parsed twice: once alone, and once after the lead, starting at the lead's
        // length.
        for (bool fromLead : {false, true}) {
            const i32 offset = fromLead ? i32(lead.size()) : 0;
            String source = make(fromLead ? lead + c.text : c.text);
            TestAllocator allocator;
            {
                UsingAllocator use(&allocator);
                Error error;
                i32 position = offset;
                XML* node = parseXMLText(source, position, error, false, false, false);
                EXPECT_EQ(node, nullptr);
                EXPECT_LT(allocator.bytesRequested, kBadInputBytes) << shown;
                // A failed parse leaves the caller's position where it started.
                EXPECT_EQ(position, offset);
                // A limit of the reader is no error of the text: it keeps
                // its own number on top, as anywhere else.
                ASSERT_EQ(error.getCode(), c.code == 27 ? 27 : 1) << shown;
                // The record with the case's own code is the second in the chain, under the top
                // one.
                const ErrorRecord* record = error.getRecord()->next;
                ASSERT_NE(record, nullptr);
                EXPECT_EQ(record->code, c.code) << shown;
                EXPECT_EQ(record->line, c.line + (fromLead ? 1 : 0)) << shown;
                if (c.position >= 0) {
                    EXPECT_EQ(record->start, c.position + offset) << shown;
                }
                // The message is checked only without the lead, because the lead moves the error
                // to the second line.
                if (c.code == 64 && !fromLead) {
                    EXPECT_EQ(str(error.getRecord()->message), u"XML error in line 1");
                }
            }
            // The check comes after the scope has closed, so the Error has been destroyed and the
            // allocator uninstalled. Only then must every block request have been matched by a
            // free.
            EXPECT_EQ(allocator.blockRequests, allocator.frees) << shown;
        }
    }
}

// Grants a number of requests, then refuses every further one.
class CountdownAllocator : public Allocator {
public:
    int allowed = 0;
    int outstanding = 0;

    void* alloc(u64 size) override { return allocBlock(size); }
    // allowed drops on refused requests too, so it may go negative; any value of 0 or below
    // refuses. outstanding counts only blocks actually handed out.
    void* allocBlock(u64 size) override {
        if (allowed-- <= 0)
            return nullptr;
        outstanding++;
        return std::malloc(size);
    }
    // A null free changes no count, because refused requests never raised outstanding.
    void free(void* p) override {
        if (p)
            outstanding--;
        std::free(p);
    }
    // A refused realloc leaves the old block in place, so outstanding stays correct. A granted
    // realloc moves a block without changing the count.
    void* realloc(void* p, u64 size) override { return allowed-- > 0 ? std::realloc(p, size) : nullptr; }
    void trim() override {}
};

TEST_F(XMLTest, ExhaustedMemoryIsAnErrorNeverACrash) {
    const String text = S("<r xmlns:p=\"urn:p\" a=\"1\"><p:x y=\"2\">text<!--c--><?pi d?></p:x>"
                          "<![CDATA[z]]>" + repeat("<e/>", 50) + "</r>");
    {
        Error warmUp;
        Node none(parse("<a/><b/>", warmUp));
    }
    bool succeeded = false;
    // Budgets rise in steps of 7 until a parse succeeds, up to 2000. Every failing budget must
    // report one of the two expected codes and free everything it took.
    for (int allowed = 0; !succeeded && allowed < 2000; allowed += 7) {
        CountdownAllocator allocator;
        {
            UsingAllocator use(&allocator);
            allocator.allowed = allowed;
            Error error;
            i32 position = 0;
            XML* node = parseXMLText(text, position, error, false, false, false);
            succeeded = node != nullptr;
            if (node)
                node->release();
            else
                EXPECT_TRUE(error.getCode() == -28 || error.getCode() == 1) << allowed;
        }
        EXPECT_EQ(allocator.outstanding, 0) << allowed;
    }
    EXPECT_TRUE(succeeded);
}

TEST_F(XMLTest, IndentationPastTheStringLimitIsExhaustedMemory) {
    Node root(parseOk("<a><b><c/></b></a>"));
    String out;
    // An indent of 0x7FFFFFFF per level makes the printed text exceed what a String can hold. The
    // printer throws std::bad_alloc rather than returning a cut result.
    EXPECT_THROW(root->toXMLString(out, 0x7FFFFFFF), std::bad_alloc);
}

TEST_F(XMLTest, ParsesTextListsAndOptions) {
    Error error;
    i32 position = 0;
    // With ignoreWhitespace set, bare text parses as one text node with its surrounding spaces
    // trimmed.
    Node text(parseXMLText(S("  abc  "), position, error, true, false, false));
    EXPECT_EQ(text->getKind(), XML::kText);
    EXPECT_EQ(str(text->getValue()), u"abc");

    const std::string literal = "v = <>x<a/></>;";
    // The list literal starts at index 4. The parser stops on the ';' after "</>", one unit before
    // the end.
    position = 4;
    Node list(parseXMLText(S(literal), position, error, false, false, false));
    ASSERT_NE(list.get(), nullptr);
    EXPECT_EQ(list->getKind(), XML::kList);
    ASSERT_EQ(list->getChildCount(), 2);
    EXPECT_EQ(list->getChild(0)->getKind(), XML::kText);
    // Items of a list literal have no parent.
    EXPECT_EQ(list->getChild(1)->getParent(), nullptr);
    EXPECT_EQ(position, i32(literal.size()) - 1);

    position = 0;
    // "<>x<a/>" never closes its list, so the parse fails.
    EXPECT_EQ(parseXMLText(S("<>x<a/>"), position, error, false, false, false), nullptr);
    EXPECT_EQ(error.getCode(), 62);
    error.clear();
    // An error inside a list literal is placed in the caller's text.
    const std::string broken = "v =\n <><a></b></>;";
    position = 5;
    EXPECT_EQ(parseXMLText(S(broken), position, error, false, false, false), nullptr);
    ASSERT_EQ(error.getCode(), 1);
    EXPECT_EQ(error.getRecord()->next->code, 62);
    // The start is the name after "</" in the caller's whole text. The line is 1 because the text
    // breaks after "v =".
    EXPECT_EQ(error.getRecord()->next->start, i32(broken.find("</b>")) + 2);
    EXPECT_EQ(error.getRecord()->next->line, 1);
    EXPECT_EQ(position, 5);
    error.clear();

    XML::setDefaultNamespaceURI(S("urn:d&\""));
    Node inDefault(parseOk("<a><b/></a>"));
    EXPECT_EQ(str(inDefault->getNamespace()->getValue()), u"urn:d&\"");
    position = 0;
    Node items(parseXMLText(S("<><a/><b/></>"), position, error, false, false, false));
    ASSERT_NE(items.get(), nullptr) << N(error.getRecord() ? error.getRecord()->message : String());
    // Each top-level item of the list carries a declaration of the default URI, stored unescaped.
    for (i32 i = 0; i < items->getChildCount(); i++)
        EXPECT_EQ(str(items->getChild(i)->getDeclaration(0)->getValue()), u"urn:d&\"");
    XML::setDefaultNamespaceURI(String());

    // With all three flags set, text that is only whitespace is dropped, but " t " inside b is
    // kept as it is.
    Node spaced(parseXMLText(S("<a>\n  <b> t </b>\n  <c/>\n</a>"), position = 0, error, true, true, true));
    EXPECT_EQ(print(spaced.get()), "<a><b> t </b><c/></a>");
    Node cdata(parseOk("<a><![CDATA[<b>]]></a>"));
    EXPECT_TRUE(cdata->getChild(0)->isCDATA());
    EXPECT_EQ(str(cdata->getChild(0)->getValue()), u"<b>");
    // An empty section is no characters: the text around it stays one node,
    // as its print reads back; a section with characters still splits it.
    Node empty(parseOk("<a>$<![CDATA[]]>]U]<![CDATA[>]]></a>"));
    // Expected: "$" and "]U]" joined into one plain text, then ">" as a section.
    ASSERT_EQ(empty->getChildCount(), 2);
    EXPECT_EQ(str(empty->getChild(0)->getValue()), u"$]U]");
    EXPECT_FALSE(empty->getChild(0)->isCDATA());
    EXPECT_TRUE(empty->getChild(1)->isCDATA());
    Node split(parseOk("<a>x<![CDATA[y]]>z</a>"));
    ASSERT_EQ(split->getChildCount(), 3);
    EXPECT_EQ(print(split.get()), "<a>x<![CDATA[y]]>z</a>");
}

TEST_F(XMLTest, ComparesCopiesAndNormalizes) {
    Node a(parseOk("<a x=\"1\" y=\"2\"><b/>t</a>"));
    Node b(parseOk("<a y=\"2\" x=\"1\"><b/>t</a>"));
    Node c(parseOk("<a x=\"1\" y=\"2\">t<b/></a>"));
    // Attribute order does not count in equals, but child order does.
    EXPECT_TRUE(a->equals(b.get(), false));
    EXPECT_FALSE(a->equals(c.get(), false));
    EXPECT_TRUE(c->contains(c->getChild(1), true));

    Node doc(parseOk("<r xmlns:p=\"urn:p\"><p:a><p:b/></p:a></r>"));
    Node inner(doc->find(S("urn:p::a"), 0));
    // The copy is cut loose from r, which declared p. It carries its own xmlns:p, and that
    // declaration is the very namespace its child uses.
    Node copied(inner->getChild(0)->copy(true));
    EXPECT_EQ(copied->getParent(), nullptr);
    EXPECT_EQ(print(copied.get()), "<p:a xmlns:p=\"urn:p\"><p:b/></p:a>");
    EXPECT_EQ(copied->getChild(0)->getNamespace(), copied->getDeclaration(0));

    Node texts(new XML(String("a")));
    for (const char* t : {"x", "", "y"})
        texts->insert(new XML(XML::kText, String(t)), XML::kAppend, true);
    texts->addChild(String("b"));
    texts->insert(new XML(XML::kText, String("z")), XML::kAppend, true);
    // The empty text is dropped and "x" and "y" merge. "z" stays separate because b lies between
    // them.
    texts->normalize();
    EXPECT_EQ(print(texts.get()), "<a>xy<b/>z</a>");
    // Inserting a node into itself, or into one of its own descendants, is refused with false.
    EXPECT_FALSE(texts->insert(texts.get(), 0, false));
    EXPECT_FALSE(texts->getChild(1)->insert(texts.get(), 0, false));
}

}  // namespace
}  // namespace LxCore
