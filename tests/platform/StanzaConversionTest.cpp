// A stanza as QXmpp hands it over (its DOM tree) becomes our element tree:
// every attribute with its value, the DOM's meaning of a name given twice
// (the last value), and stanzas past the limits dropped before conversion.
#include "Platform/Xmpp/QXmppClientFacade.h"

#include <QDomDocument>
#include <gtest/gtest.h>

namespace
{

class Messages : public XmppClientDelegate
{
public:
    std::vector<XmlElement::Ptr> received;
    void clientDidReceiveMessage(XmppClient *, const XmlElement::Ptr &m) override { received.push_back(m); }
};

// As QXmpp parses a read: the stanza inside the stream's root.
XmlElement::Ptr taken(const QByteArray &stanza)
{
    QDomDocument doc;
    if (!doc.setContent(
            "<stream:stream xmlns=\"jabber:client\" xmlns:stream=\"http://etherx.jabber.org/streams\">"
                + stanza + "</stream:stream>",
            true))
        return nullptr;
    QXmppClientFacade facade;
    Messages messages;
    facade.addDelegate(&messages);
    EXPECT_TRUE(facade.handleIncoming(doc.documentElement().firstChildElement()));
    return messages.received.empty() ? nullptr : messages.received.front();
}

QByteArray attributes(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += " k" + QByteArray::number(i) + "=\"v" + QByteArray::number(i) + "\"";
    return out;
}

TEST(StanzaConversion, EveryAttributeArrivesWithItsValue)
{
    auto m = taken("<message id=\"1\" xmlns:p=\"urn:p\" p:q=\"&lt;&amp;&quot;\"><x xmlns=\"urn:x\""
        + attributes(XmlElement::kMaxAttributes - 1) + "/></message>");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->attribute("xmlns"), QString("jabber:client"));
    EXPECT_EQ(m->attribute("id"), QString("1"));
    EXPECT_EQ(m->attribute("p:q"), QString("<&\""));
    auto x = m->elementForName("x");
    ASSERT_TRUE(x);
    EXPECT_EQ(x->attributes().size(), size_t(XmlElement::kMaxAttributes)); // with its xmlns
    for (int i = 0; i < XmlElement::kMaxAttributes - 1; ++i)
        EXPECT_EQ(x->attribute(QString("k%1").arg(i)), QString("v%1").arg(i));
}

// The server's parser refuses a name given twice. Qt's DOM keeps every
// copy and lists the later ones first, so the converted tree has the name
// once, with the value written first.
TEST(StanzaConversion, ANameGivenTwiceKeepsTheFirstValue)
{
    auto m = taken("<message id=\"1\" a=\"first\" a=\"second\" b=\"x\" b=\"y\" b=\"z\"/>");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->attribute("a"), QString("first"));
    EXPECT_EQ(m->attribute("b"), QString("x"));
    for (const char *name : { "a", "b" })
        EXPECT_EQ(std::count_if(m->attributes().begin(), m->attributes().end(),
                      [name](const auto &a) { return a.first == name; }),
            1)
            << name;
}

TEST(StanzaConversion, StanzasPastTheLimitsAreDropped)
{
    EXPECT_FALSE(taken("<message><x" + attributes(XmlElement::kMaxAttributes + 1) + "/></message>"));
    const int levels = XmlElement::kMaxDepth;
    EXPECT_FALSE(taken("<message>" + QByteArray("<stream:stream>").repeated(levels)
        + QByteArray("</stream:stream>").repeated(levels) + "</message>"));
    EXPECT_TRUE(taken("<message>" + QByteArray("<stream:stream>").repeated(levels - 1)
        + QByteArray("</stream:stream>").repeated(levels - 1) + "</message>"));
}

} // namespace
