// The XML tree: parsing safely, the compact writer, XPath reads.
#include "Platform/Xml/XmlElement.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{

// Text and child elements are kept in one sequence, so the text stays between the two children. In
// an attribute the line break is written as &#10; because a parser turns a raw one into a space.
TEST(XmlElement, CompactWriterKeepsOrderAndWritesEmptyElementsInFull)
{
    auto root = XmlElement::create("a");
    root->setAttribute("z", "1");
    root->setAttribute("b", "say \"hi\" & <bye>\n");
    auto child = XmlElement::create("empty");
    root->addChild(child);
    root->addText("x < y & z > w");
    root->addChild(XmlElement::create("c"));
    EXPECT_EQ(root->compactXMLString(),
        QString("<a z=\"1\" b=\"say &quot;hi&quot; &amp; &lt;bye&gt;&#10;\"><empty></empty>x &lt; y &amp; z "
                "&gt; w<c></c></a>"));
    root->setAttribute("z", "2"); // set again: replaced, and now last
    EXPECT_TRUE(root->compactXMLString().startsWith("<a b="));
    EXPECT_TRUE(root->compactXMLString().contains("z=\"2\">"));
}

// Past a few attributes an element keeps an index; setting a name again
// still replaces it and moves it last, and removal keeps the others' order.
TEST(XmlElement, ManyAttributesKeepTheirOrderAndReplacement)
{
    // Forty names, enough to be well past the small case, with a plain vector beside them as the
    // model of the expected order.
    auto e = XmlElement::create("a");
    std::vector<std::pair<QString, QString>> expected;
    for (int i = 0; i < 40; ++i) {
        e->setAttribute(QString("k%1").arg(i), QString::number(i));
        expected.emplace_back(QString("k%1").arg(i), QString::number(i));
    }
    e->setAttribute("k3", "again");
    // k3 still sits at position 3 here because nothing was removed before it; it then goes to the
    // end, as the element must do too.
    expected.erase(expected.begin() + 3);
    expected.emplace_back("k3", "again");
    e->removeAttribute("k0");
    expected.erase(expected.begin());
    EXPECT_EQ(e->attributes(), expected);
    for (const auto &[name, value] : expected)
        EXPECT_EQ(e->attribute(name), value) << name.toStdString();
    EXPECT_FALSE(e->attribute("k0"));
    // The copy needs an index of its own: a change through one that was shared would show up in
    // the original.
    auto copy = e->copy();
    copy->setAttribute("k39", "changed");
    EXPECT_EQ(copy->attribute("k39"), QString("changed"));
    EXPECT_EQ(e->attribute("k39"), QString("39"));
    // Removing from the front shifts the position of everything behind it. An index left out of
    // date would still find k5 afterwards, or fail to find it once it is set again.
    while (!e->attributes().empty())
        e->removeAttribute(e->attributes().front().first);
    EXPECT_FALSE(e->attribute("k5"));
    e->setAttribute("k5", "back");
    EXPECT_EQ(e->attribute("k5"), QString("back"));
}

// Starts with exactly "<a" and holds one "<b></b>", which the callers rely on when they cut off
// the start or replace parts to build other elements.
QByteArray withAttributes(int count)
{
    QByteArray tag = "<a";
    for (int i = 0; i < count; ++i)
        tag += " k" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + "\"";
    return tag + "><b></b></a>";
}

// libxml2 looks through an element's attributes for each one it adds: past
// the limit nothing is parsed; up to it every attribute arrives in order.
TEST(XmlElement, AttributesOfOneElementAreBounded)
{
    // The last accepted count, paired below with one more, which is refused.
    auto atLimit = XmlElement::parse(withAttributes(XmlElement::kMaxAttributes));
    ASSERT_TRUE(atLimit);
    ASSERT_EQ(atLimit->attributes().size(), size_t(XmlElement::kMaxAttributes));
    EXPECT_EQ(atLimit->attributes()[40].first, "k40");
    EXPECT_EQ(atLimit->attribute("k63"), QString("63"));
    EXPECT_FALSE(XmlElement::parse(withAttributes(XmlElement::kMaxAttributes + 1)));
    EXPECT_FALSE(XmlElement::parse(withAttributes(10000)));
    // Namespace declarations count too; each element has its own count.
    EXPECT_FALSE(XmlElement::parse("<a xmlns=\"urn:x\"" + withAttributes(XmlElement::kMaxAttributes).mid(2)));
    // The outer a and the c put in place of its b each carry the full limit. Twice the limit in
    // one document is accepted because the count starts afresh for each element.
    const QByteArray spread
        = withAttributes(XmlElement::kMaxAttributes)
              .replace("<b></b>",
                  withAttributes(XmlElement::kMaxAttributes).replace("<a", "<c").replace("</a>", "</c>"));
    EXPECT_TRUE(XmlElement::parse(spread));
}

TEST(XmlElement, ParseAndWriteRoundTrip)
{
    // Written the way the writer does it, with double quotes and separate end tags for empty
    // elements, so that the output can be compared byte for byte.
    const QByteArray text
        = "<message xmlns=\"jabber:client\" from=\"a@b/c\" id=\"1\"><body>caf\xc3\xa9 &amp; tea</body>"
          "<OrbiskXMP Version=\"1.0\" id=\"X\"><x:y xmlns:x=\"urn:x\" x:k=\"v\"></x:y></OrbiskXMP></message>";
    auto e = XmlElement::parse(text);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->compactXML(), text);
    EXPECT_EQ(e->namespaceURI(), "jabber:client");
    // OrbiskXMP declares no namespace and is found under the one it inherits from message.
    ASSERT_TRUE(e->elementForName("OrbiskXMP", "jabber:client"));
    EXPECT_EQ(e->elementForName("body")->stringValue(), QString::fromUtf8("caf\xc3\xa9 & tea"));
    // The prefix is declared on the element that uses it, so its own declarations must be read
    // before its name is resolved.
    auto y = e->elementForName("OrbiskXMP")->childAtIndex(0);
    EXPECT_EQ(y->localName(), "y");
    EXPECT_EQ(y->namespaceURI(), "urn:x");
    // Surrounding blanks and CDATA are fine.
    auto c = XmlElement::parse(QByteArray("  <a><![CDATA[<raw>]]></a>\n"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->stringValue(), "<raw>");
}

TEST(XmlElement, RefusesMalformedAndDangerousInput)
{
    // The rows with a DOCTYPE are otherwise well-formed and declare the entities they use, so they
    // are refused for the declaration itself and not for a syntax error. The \xff\xfe row is not
    // valid UTF-8.
    const char *bad[] = {
        "",
        "<a>",
        "<a></b>",
        "not xml",
        "<a x='1' x='2'></a>",
        "<a>\xff\xfe</a>",
        "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>",
        "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a></a>",
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
        "\"&lol;&lol;&lol;\">]><a>&lol2;</a>",
    };
    for (const char *text : bad)
        EXPECT_FALSE(XmlElement::parse(QByteArray(text))) << text;
    // Here there is no DOCTYPE: an entity that nobody declared is refused too, rather than read as
    // empty text.
    EXPECT_FALSE(XmlElement::parse(QByteArray("<a>&undefined;</a>")));
}

// Gives depth levels of a; an element passed as inner stands one level deeper, while text adds no
// level.
QByteArray nested(int depth, const QByteArray &inner = QByteArray())
{
    return QByteArray("<a>").repeated(depth) + inner + QByteArray("</a>").repeated(depth);
}

TEST(XmlElement, NestingIsBoundedEvenWhenHugeTextIsAllowed)
{
    // 100,000 levels once overflowed the stack of every recursive tree walk.
    EXPECT_FALSE(XmlElement::parse(nested(100000)));
    // The limit is passed in two ways, by one more a and by an empty b inside the deepest allowed
    // a. Text in that same place is accepted below.
    EXPECT_FALSE(XmlElement::parse(nested(XmlElement::kMaxDepth + 1)));
    EXPECT_FALSE(XmlElement::parse(nested(XmlElement::kMaxDepth, "<b></b>")));
    auto deepest = XmlElement::parse(nested(XmlElement::kMaxDepth, "text"));
    ASSERT_TRUE(deepest);
    EXPECT_EQ(deepest->stringValue(), "text");
    // Siblings and attributes do not count as depth.
    QByteArray wide = "<r>" + QByteArray("<x a=\"1\"><y></y></x>").repeated(10000) + "</r>";
    // The r, x and y add three levels, which is why the a elements stop at kMaxDepth - 3. The
    // 20,000 elements inside r also show that the depth falls again at each end tag.
    auto flat = XmlElement::parse(nested(XmlElement::kMaxDepth - 3, wide)); // y at the deepest level
    ASSERT_TRUE(flat);
}

TEST(XmlElement, NamespaceUrisSurviveRoundTrips)
{
    const QByteArray text
        = "<a xmlns=\"urn:x?p=1&amp;q=&lt;2&gt;\"><p:b xmlns:p=\"urn:y&amp;&amp;z\"></p:b></a>";
    // Each round parses what the last one wrote. An escaping mistake would add up, with &amp;
    // becoming &amp;amp; and then longer still, and show in the URI or in the final comparison.
    QByteArray current = text;
    for (int round = 0; round < 3; ++round) {
        auto e = XmlElement::parse(current);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->namespaceURI(), "urn:x?p=1&q=<2>");
        EXPECT_EQ(e->childAtIndex(0)->namespaceURI(), "urn:y&&z");
        // The declaration can also be read as an ordinary attribute, with its value unescaped.
        EXPECT_EQ(e->attribute("xmlns"), QString("urn:x?p=1&q=<2>"));
        current = e->compactXML();
    }
    EXPECT_EQ(current, text);
}

TEST(XmlElement, ParsesFromManyThreadsAtOnce)
{
    const QByteArray text = "<m xmlns=\"jabber:client\"><b x=\"1\">v</b></m>";
    std::vector<std::thread> threads;
    // Atomic because all eight threads add to it; the total is checked only after they are joined.
    std::atomic<int> parsed { 0 };
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Every good parse is paired with a failing one, so that errors raised in one thread
            // run beside successes in the others. A pair counts only if both come out right, which
            // makes 1,600 in all.
            for (int i = 0; i < 200; ++i)
                if (XmlElement::parse(text) && XmlElement::parse(QByteArray("<broken")) == nullptr) ++parsed;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(parsed.load(), 8 * 200);
}

TEST(XmlElement, CopyIsDeepAndChildrenCanBeRemoved)
{
    auto e = XmlElement::parse(QByteArray("<r a=\"1\">t<x>1</x><y></y></r>"));
    auto copy = e->copy();
    // Child indexes count elements only: the text "t" comes first, yet index 0 is x and index 1 is
    // y.
    copy->childAtIndex(0)->setStringValue("changed");
    copy->removeAttribute("a");
    EXPECT_EQ(e->compactXMLString(), QString("<r a=\"1\">t<x>1</x><y></y></r>"));
    e->removeChildAtIndex(1);
    EXPECT_EQ(e->compactXMLString(), QString("<r a=\"1\">t<x>1</x></r>"));
    // Takes out the elements and leaves the text.
    e->removeAllChildElements();
    EXPECT_EQ(e->compactXMLString(), QString("<r a=\"1\">t</r>"));
    // Looked at last, after the original has lost its children too, so independence is shown in
    // both directions.
    EXPECT_EQ(copy->compactXMLString(), QString("<r>t<x>changed</x><y></y></r>"));
}

// Paths may start at the root, search at any depth, or be relative to the element itself:
// "message" finds a child of response. No match, a broken expression and a result that is a number
// all give no value.
TEST(XmlElement, XPathGivesTheFirstMatch)
{
    auto e = XmlElement::parse(
        QByteArray("<response state=\"OK\"><message>Welcome</message><username>al</username>"
                   "<username>second</username></response>"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->stringForXPath("/response/@state"), QString("OK"));
    EXPECT_EQ(e->stringForXPath("//username"), QString("al"));
    EXPECT_EQ(e->stringForXPath("message"), QString("Welcome"));
    EXPECT_FALSE(e->stringForXPath("//password"));
    EXPECT_FALSE(e->stringForXPath("//[broken"));
    EXPECT_FALSE(e->stringForXPath("count(//username)")) << "not a node";
}

} // namespace
