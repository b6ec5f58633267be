// JID parsing and stringprep preparation.
#include "Platform/Xmpp/Jid.h"

#include <gtest/gtest.h>

namespace
{

// Addresses are parsed into prepared forms, compared in those forms, and refused when a part is
// empty, malformed or too long. The tests need no connection or shared state; each works on
// literal text alone.
TEST(Jid, PreparesEachPart)
{
    struct Case {
        const char *text;
        const char *bare;
        const char *full;
    };
    // Case is folded before the slash but kept after it, and the first slash ends the domain, so
    // later ones belong to the resource. The sharp s literal is split because the following "e"
    // would be read as another hex digit of the escape.
    const Case cases[] = {
        { "Alice@Example.ORG/iPhone", "alice@example.org", "alice@example.org/iPhone" },
        { "example.org", "example.org", "example.org" },
        { "pubsub.example.org/x", "pubsub.example.org", "pubsub.example.org/x" },
        { "ws1@example.org/agent/with/slashes", "ws1@example.org", "ws1@example.org/agent/with/slashes" },
        { "Stra\xc3\x9f"
          "e@example.org",
            "strasse@example.org", "strasse@example.org" },
        { "a@example.org.", "a@example.org", "a@example.org" },
    };
    for (const auto &c : cases) {
        auto jid = Jid::parse(QString::fromUtf8(c.text));
        ASSERT_TRUE(jid) << c.text;
        EXPECT_EQ(jid->bare(), QString::fromUtf8(c.bare)) << c.text;
        EXPECT_EQ(jid->full(), QString::fromUtf8(c.full)) << c.text;
    }
}

TEST(Jid, RefusesInvalidParts)
{
    // One dot at the end of a domain is accepted and dropped, but "x.org.." leaves an empty label.
    for (const char *text : { "", "@example.org", "a@", "a@example.org/", "a b@example.org",
             "a\"b@example.org", "a@b@example.org", "x.org..", "a@x..org", "a@.x.org", "a@." })
        EXPECT_FALSE(Jid::parse(QString::fromUtf8(text))) << text;
    // nameprep maps a soft hyphen to nothing: "x.org..", with an empty label.
    EXPECT_FALSE(Jid::parse(QString::fromUtf8("a@x.org.\xc2\xad.")));
    // A NUL in any part once cut that part short ("ws1@x.org\0evil" read as "ws1@x.org").
    for (const QString &text : { QString("ws1@x.org") + QChar(0) + "evil",
             QString("ws") + QChar(0) + "1@x.org", QString("ws1@x.org/r") + QChar(0) + "x" })
        EXPECT_FALSE(Jid::parse(text)) << text.toStdString();
    // 1100 characters exceed the 1023 bytes that XMPP allows for one part.
    EXPECT_FALSE(Jid::parse(QString(1100, 'a') + "@example.org"));
}

TEST(Jid, ComparesPreparedBareForms)
{
    EXPECT_TRUE(Jid::sameBare("WS1@Example.org/agent", "ws1@example.org"));
    EXPECT_FALSE(Jid::sameBare("ws1@example.org", "ws2@example.org"));
    // Equal texts are not enough: an empty string is no valid address, so it matches nothing, not
    // even itself.
    EXPECT_FALSE(Jid::sameBare("", ""));
    EXPECT_EQ(Jid::bareOf("Bot@Example.org/x"), "bot@example.org");
}

} // namespace
