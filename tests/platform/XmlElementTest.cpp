// The XML tree: parsing safely, the compact writer, XPath reads.
#include "Platform/Xml/XmlElement.h"

#include <gtest/gtest.h>

namespace
{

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

TEST(XmlElement, ParseAndWriteRoundTrip)
{
    const QByteArray text
        = "<message xmlns=\"jabber:client\" from=\"a@b/c\" id=\"1\"><body>caf\xc3\xa9 &amp; tea</body>"
          "<OrbiskXMP Version=\"1.0\" id=\"X\"><x:y xmlns:x=\"urn:x\" x:k=\"v\"></x:y></OrbiskXMP></message>";
    auto e = XmlElement::parse(text);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->compactXML(), text);
    EXPECT_EQ(e->namespaceURI(), "jabber:client");
    ASSERT_TRUE(e->elementForName("OrbiskXMP", "jabber:client"));
    EXPECT_EQ(e->elementForName("body")->stringValue(), QString::fromUtf8("caf\xc3\xa9 & tea"));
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
    EXPECT_FALSE(XmlElement::parse(QByteArray("<a>&undefined;</a>")));
}

TEST(XmlElement, CopyIsDeepAndChildrenCanBeRemoved)
{
    auto e = XmlElement::parse(QByteArray("<r a=\"1\">t<x>1</x><y></y></r>"));
    auto copy = e->copy();
    copy->childAtIndex(0)->setStringValue("changed");
    copy->removeAttribute("a");
    EXPECT_EQ(e->compactXMLString(), QString("<r a=\"1\">t<x>1</x><y></y></r>"));
    e->removeChildAtIndex(1);
    EXPECT_EQ(e->compactXMLString(), QString("<r a=\"1\">t<x>1</x></r>"));
    e->removeAllChildElements();
    EXPECT_EQ(e->compactXMLString(), QString("<r a=\"1\">t</r>"));
    EXPECT_EQ(copy->compactXMLString(), QString("<r>t<x>changed</x><y></y></r>"));
}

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
