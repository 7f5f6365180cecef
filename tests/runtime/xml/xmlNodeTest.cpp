/*
 * Parses small documents into node trees and checks text, attributes, path lookup, child ownership
 * and printing. Most tests run a table of inputs through one loop and print the failing input with
 * the assertion. Parents own their children through unique pointers, so lookups hand out raw
 * pointers that are valid as long as the tree is. The tree fixture is built anew for each test, so
 * attributes added in one do not show up in another.
 */
#include "runtime/xml/xmlNode.h"

#include "tests/runtime/textTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{

std::string printed(const xmlNode& node)
{
    std::ostringstream out;
    out << node;
    return out.str();
}

// A node without an id appears as "?" in the list, so an unexpected match shows up in the
// comparison instead of throwing.
std::vector<std::string> idsOf(const std::vector<const xmlNode*>& nodes)
{
    std::vector<std::string> ids;
    for (const xmlNode* node : nodes)
        ids.push_back(node->attributeOr("id", "?"));
    return ids;
}

} // namespace

TEST(xmlNodeParse, textIsGatheredAndTrimmedUnlessPreserved)
{
    struct Case
    {
        const char* document;
        const char* path;
        const char* text;
    };
    // Text pieces around child elements are joined first and trimmed at the outer ends afterwards:
    // " 1 " and " 2 " become "1  2". A CDATA section switches trimming off for its element, so " x
    // ", " y " and " " stay whole, and also for a child opened after it. The xml:space setting is
    // inherited until a descendant sets it to default.
    const Case cases[] = {
        {"<a>  word  </a>", "/a", "word"},
        {"<a xml:space=\"preserve\">  word  </a>", "/a", "  word  "},
        {"<a xml:space=\"preserve\"><b>  word  </b></a>", "/a/b", "  word  "},
        {"<a xml:space=\"preserve\"><b xml:space=\"default\">  word  </b></a>", "/a/b", "word"},
        {"<a> x <![CDATA[ y ]]> </a>", "/a", " x  y  "},
        {"<a><![CDATA[ y ]]><b> z </b></a>", "/a/b", " z "},
        {"<a> 1 <b> inner </b> 2 </a>", "/a", "1  2"},
        {"<a> 1 <b> inner </b> 2 </a>", "/a/b", "inner"},
        {"<a>x &amp; y &#233;</a>", "/a", "x & y \xc3\xa9"},
        {"<a>\t\r\n</a>", "/a", ""},
    };
    for (const auto& c : cases)
    {
        const auto root = xmlNode::parse(std::string(c.document));
        const xmlNode* node = root->findPath(c.path);
        ASSERT_NE(node, nullptr) << c.document;
        EXPECT_EQ(node->text(), c.text) << c.document;
    }
}

TEST(xmlNodeParse, attributesInOrderWithEntitiesReplaced)
{
    const auto root = xmlNode::parse(std::string("<e z=\"1\" a=\"x &amp; &quot;y&quot;\" m=\"\"/>"));
    // Document order is kept, not sorted, and an empty value still counts as a present attribute.
    const xmlNode::attributeList expected{{"z", "1"}, {"a", "x & \"y\""}, {"m", ""}};
    EXPECT_EQ(root->attributes(), expected);
    EXPECT_EQ(root->parent(), nullptr);
    EXPECT_TRUE(root->childrenEmpty());
}

TEST(xmlNodeParse, defaultedAttributesAreNotTaken)
{
    // The DTD supplies a default for d, which Expat can report like a written attribute. Just the
    // s that stands in the document may arrive.
    const auto root = xmlNode::parse(std::string("<!DOCTYPE e [<!ATTLIST e d CDATA \"dflt\">]><e s=\"1\"/>"));
    EXPECT_EQ(root->attributes(), (xmlNode::attributeList{{"s", "1"}}));
}

TEST(xmlNodeParse, inputForms)
{
    const std::string document = "<r><c/></r>";
    EXPECT_EQ(
        xmlNode::parse(reinterpret_cast<const unsigned char*>(document.data()), document.size())->name(),
        "r");
    EXPECT_EQ(xmlNode::parse(uniString::utf8(document))->name(), "r");
    EXPECT_EQ(xmlNode::parse("<lit/>")->name(), "lit");
    // A document in UTF-16 with a byte-order mark is delivered as UTF-8.
    const unsigned char utf16[] = {0xFF, 0xFE, '<', 0, 0xE9, 0, '/', 0, '>', 0};
    // The length is passed explicitly because the data holds zero bytes. After the little-endian
    // mark FF FE the document reads <é/>, and the unit 0xE9 comes back as the two UTF-8 bytes C3
    // A9.
    EXPECT_EQ(xmlNode::parse(utf16, sizeof utf16)->name(), "\xc3\xa9");
}

TEST(xmlNodeParse, errorsCarryExpatTextAndLine)
{
    struct Case
    {
        std::string document;
        const char* message;
    };
    const Case cases[] = {
        {"", "XML parser error: no element found at line 1"},
        {"<a><b></a>", "XML parser error: mismatched tag at line 1"},
        {"<a/>\n<b/>", "XML parser error: junk after document element at line 2"},
        {"<a>\n\n<</a>", "XML parser error: not well-formed (invalid token) at line 3"},
        {"<a>", "XML parser error: no element found at line 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorText([&] { xmlNode::parse(c.document); }), c.message);
}

TEST(xmlNodeParse, deeplyNestedDocument)
{
    // At this depth, handling that recurses once per level could exhaust the stack, both while
    // building the tree and while freeing it.
    const int depth = 100000;
    std::string document;
    for (int i = 0; i < depth; ++i)
        document += "<n>";
    for (int i = 0; i < depth; ++i)
        document += "</n>";
    auto root = xmlNode::parse(document);
    ASSERT_NE(root, nullptr);
    // Freed explicitly, so that destroying the deep tree is a visible step of the test.
    root.reset();
}

namespace
{

class xmlNodeTree : public ::testing::Test
{
protected:
    // The two event elements have another element between them, so collecting by name has to skip
    // over a sibling that does not match.
    std::unique_ptr<xmlNode> m_root = xmlNode::parse(std::string(R"(<a>
          <b id="b1"><c id="c1"/><c id="c2"/></b>
          <b id="b2"><c id="c3"/></b>
          <event id="e1"/><other/><event id="e2"/>
        </a>)"));
};

} // namespace

TEST_F(xmlNodeTree, findPathRelativeAbsoluteAndSpecialComponents)
{
    // The c under the second b, id c3, serves as a deep starting point for paths that climb or
    // begin at the root.
    const xmlNode* b2c = m_root->findAll("b").back()->findPath("c");
    ASSERT_NE(b2c, nullptr);
    struct Case
    {
        const xmlNode* start;
        const char* path;
        const char* id;
    };
    // A leading slash starts at the root, and the first component must then name it. Empty
    // components and "." are skipped, and blanks around a component are dropped, so "b//./ c "
    // reaches c1. The root's own name is compared without trimming, hence "/ a/b" finds nothing.
    // From c3, "../../b" climbs to the root and takes the first b. Climbing above the root, an
    // empty path and a different letter case give null.
    const Case cases[] = {
        {m_root.get(), "b/c", "c1"},
        {m_root.get(), "/a/b/c", "c1"},
        {b2c, "/a/b", "b1"},
        {b2c, "..", "b2"},
        {b2c, "../../b", "b1"},
        {b2c, ".", "c3"},
        {m_root.get(), "b//./ c ", "c1"},
        {m_root.get(), " b / c", "c1"},
        {b2c, "/", "?"},
        {b2c, "/a", "?"},
        {m_root.get(), "", nullptr},
        {m_root.get(), "..", nullptr},
        {m_root.get(), "/x/b", nullptr},
        {m_root.get(), "/ a/b", nullptr},
        {m_root.get(), "b/missing", nullptr},
        {m_root.get(), "B", nullptr},
    };
    for (const auto& c : cases)
    {
        const xmlNode* found = c.start->findPath(c.path);
        // A null id in the table marks a path that must find nothing.
        if (c.id == nullptr)
        {
            EXPECT_EQ(found, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.path;
        EXPECT_EQ(found->attributeOr("id", "?"), c.id) << c.path;
    }
    // The "?" in the table would fit any node without an id, so the pointer is compared to pin the
    // result to the root.
    EXPECT_EQ(b2c->findPath("/"), m_root.get());
}

TEST_F(xmlNodeTree, findAllCollectsNamedChildrenInOrder)
{
    const xmlNode& root = *m_root;
    EXPECT_EQ(idsOf(root.findAll("/a/event")), (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(idsOf(root.findAll("event")), (std::vector<std::string>{"e1", "e2"}));
    // The leading components lead to the first b, and just the last one collects, so c3 under the
    // second b is not included.
    EXPECT_EQ(idsOf(root.findAll("b/c")), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(idsOf(root.findAll("b/../b")), (std::vector<std::string>{"b1", "b2"}));
    // The root is nobody's child, so a path that ends at it collects nothing.
    EXPECT_TRUE(root.findAll("/a").empty());
    EXPECT_TRUE(root.findAll("/").empty());
    EXPECT_TRUE(root.findAll("").empty());
    EXPECT_TRUE(root.findAll("/x/event").empty());
    // The last component is compared with its blanks here, unlike in findPath, where " b / c"
    // matches.
    EXPECT_TRUE(root.findAll(" event").empty());
    EXPECT_TRUE(root.findAll("missing/c").empty());
    EXPECT_EQ(m_root->findAll("b").size(), 2u);
}

TEST_F(xmlNodeTree, attributeGetters)
{
    xmlNode* event = m_root->findPath("event");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->attribute("id"), "e1");
    std::string target;
    event->attribute("id", target);
    EXPECT_EQ(target, "e1");
    EXPECT_EQ(event->attributeOr("missing", "dflt"), "dflt");
    EXPECT_EQ(errorText([&] { m_root->findPath("other")->attribute("id"); }),
              "attribute id in node other not found.");

    // Of two attributes with the same name the first is found, so n reads as 42. Conversion skips
    // leading blanks and stops at the first character that does not fit: "2.5e1z" gives 25. Text
    // without digits gives 0 and replaces the earlier value, and a number too large is held at
    // INT_MAX.
    event->addAttribute({"n", " 42abc"});
    event->addAttribute({"n", "7"});
    event->addAttribute({"x", "none"});
    event->addAttribute({"big", "99999999999999"});
    event->addAttribute({"d", "2.5e1z"});
    int number = -1;
    event->attributeInt("n", number);
    EXPECT_EQ(number, 42);
    event->attributeInt("x", number);
    EXPECT_EQ(number, 0);
    event->attributeInt("big", number);
    EXPECT_EQ(number, INT_MAX);
    double real = 0;
    event->attributeDouble("d", real);
    EXPECT_DOUBLE_EQ(real, 25.0);
    EXPECT_THROW(event->attributeInt("missing", number), std::runtime_error);
    EXPECT_THROW(event->attributeDouble("missing", real), std::runtime_error);

    auto writable = event->findAttribute("x");
    ASSERT_NE(writable, event->attributes().end());
    // The iterator points into the node's own list, so writing through it changes what later
    // lookups return.
    writable->second = "changed";
    EXPECT_EQ(event->attribute("x"), "changed");
}

TEST(xmlNodeChildren, addInsertDetachDelete)
{
    xmlNode root("r", "");
    xmlNode* first = root.addChild(std::make_unique<xmlNode>("first", ""));
    EXPECT_EQ(first->parent(), &root);
    root.insertChild(root.childrenBegin(), std::make_unique<xmlNode>("zero", ""));
    root.addChild(std::make_unique<xmlNode>("last", ""));
    EXPECT_EQ((*root.childrenBegin())->name(), "zero");
    EXPECT_EQ((*root.childrenBegin())->parent(), &root);

    std::unique_ptr<xmlNode> detached;
    // Ownership moves into the second argument, the node loses its parent, and the returned
    // iterator stands on the next sibling.
    const auto after = root.detachChild(std::next(root.childrenBegin()), detached);
    ASSERT_EQ(detached.get(), first);
    EXPECT_EQ(detached->parent(), nullptr);
    EXPECT_EQ((*after)->name(), "last");

    // A pointer that is not among the children is refused with false. The detached node still
    // belongs to the unique pointer.
    EXPECT_FALSE(root.deleteChild(detached.get()));
    // Taken before the deletion, since the iterator refers to the very element about to be
    // removed.
    const xmlNode* last = after->get();
    EXPECT_TRUE(root.deleteChild(last));
    root.deleteChild(root.childrenBegin());
    EXPECT_TRUE(root.childrenEmpty());
    root.text() = "edited";
    EXPECT_EQ(root.text(), "edited");
}

TEST(xmlNodePrint, indentedAndUnescaped)
{
    xmlNode root("a", "t");
    root.addChild(std::make_unique<xmlNode>("b", ""));
    // A start tag goes on a new line with one tab per level. An element with children closes on
    // its own line, one without closes right after its text.
    EXPECT_EQ(printed(root), "\n<a>t\n\t<b></b>\n</a>\n");

    xmlNode leaf("e", "x & <y>");
    leaf.addAttribute({"k", "v"});
    leaf.addAttribute({"q", "a&\"b"});
    // Markup characters come out as they are stored, so printed text is not necessarily a document
    // that parse accepts.
    EXPECT_EQ(printed(leaf), "\n<e k=\"v\" q=\"a&\"b\">x & <y></e>\n");

    const auto parsed = xmlNode::parse(std::string("<a><b><c>x</c></b><d/></a>"));
    std::ostringstream out;
    xmlNode::print(out, *parsed, 1);
    // Starting at level 1 shifts the whole tree by one tab. Unlike the stream operator, print ends
    // without a newline.
    EXPECT_EQ(out.str(), "\n\t<a>\n\t\t<b>\n\t\t\t<c>x</c>\n\t\t</b>\n\t\t<d></d>\n\t</a>");
}
