// The byte-level count that refuses over-deep stanzas, and elements of too
// many attributes, before QXmpp parses them: markup that only looks like
// elements is not counted, every element below the stream's root counts
// whatever its name or form, and the result does not depend on how the bytes
// are split into reads.
#include "Platform/Xml/XmlDepthCounter.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace
{

// One row of the table: the markup fed after kHeader and what the counter must say of it. The
// stream's root takes the first level, so a maxDepth of 3 leaves room for a stanza and one level
// of children.
struct DepthCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters and digits.
    const char *name;
    // Only a pointer: built markup has to live in a namespace-scope array, as the ones above the
    // table do.
    const char *xml;
    int maxDepth;
    int maxAttributes;
    bool accepted;
    // Counts the root while it is open: 1 after a finished stanza, 0 once the stream itself is
    // closed.
    int depthAfter; // when accepted
};

// GoogleTest finds this by the argument's type and prints the row's name instead of the struct's
// raw bytes.
void PrintTo(const DepthCase &c, std::ostream *os)
{
    *os << c.name;
}

// Leaves the root open, so each row's markup starts at depth 1.
const char *const kHeader = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                            "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";

class XmlDepthCounterTest : public ::testing::TestWithParam<DepthCase>
{
};

TEST_P(XmlDepthCounterTest, CountsOnlyRealElementsWhateverTheReadSizes)
{
    const DepthCase &c = GetParam();
    const QByteArray bytes = QByteArray(kHeader) + c.xml;
    // One read of everything first, then sizes that cut terminators such as --> and ]]> at
    // different places.
    for (int chunk : { int(bytes.size()), 1, 2, 7 }) {
        XmlDepthCounter counter(c.maxDepth, c.maxAttributes);
        bool accepted = true;
        // Only the answer of the last read is kept. That is enough because a refusal stays: a
        // counter that accepted again after refusing would fail the rows expecting false.
        for (int at = 0; at < bytes.size(); at += chunk)
            accepted = counter.feed(bytes.constData() + at, std::min(chunk, int(bytes.size()) - at));
        EXPECT_EQ(accepted, c.accepted) << "reads of " << chunk << " bytes";
        if (c.accepted) {
            EXPECT_EQ(counter.depth(), c.depthAfter) << "reads of " << chunk << " bytes";
        }
    }
}

// With the root and the message the deepest level is levels + 2: six levels reach depth 8, refused
// at a limit of 7 and accepted at 8.
QByteArray nestedStreams(int levels)
{
    return "<message>" + QByteArray("<stream:stream>").repeated(levels) + "x"
        + QByteArray("</stream:stream>").repeated(levels) + "</message>";
}

// The values alternate between a quoted slash and a quoted >, which would end the tag early if
// quotes were ignored.
QByteArray withAttributes(int count)
{
    QByteArray tag = "<message";
    for (int i = 0; i < count; ++i)
        tag += " a" + QByteArray::number(i) + (i % 2 ? "='>'" : "=\"/\"");
    return tag + "/>";
}

const QByteArray kNestedStreams = nestedStreams(6);
// Under the root the three headers stand at levels 2, 3 and 4 and the a at 5, so a limit of 4
// refuses it only if every header is counted.
const QByteArray kStanzaNamedLikeTheRoot = "<stream:stream><stream:stream><stream:stream><a/>";
const QByteArray kAttributes8 = withAttributes(8);
const QByteArray kAttributes9 = withAttributes(9);

// An empty element counts while it is read: root 1, message 2, a 3 is past a limit of 2. The
// comment and CDATA rows hold near-terminators that must not end the section. After proceed or
// success the next stream header is a new root, so its message is at level 2 again; with another
// stanza between them the header is an ordinary element at level 2 and its a, at 3, is refused.
// The last row has six attributes in all but at most three on one element.
INSTANTIATE_TEST_SUITE_P(Markup, XmlDepthCounterTest,
    ::testing::Values(
        DepthCase { "StanzaWithinTheLimit", "<message><body>x</body></message>", 3, 8, true, 1 },
        DepthCase { "OneLevelTooDeep", "<message><body><a>", 3, 8, false, 0 },
        DepthCase { "EmptyElementsOpenNothing", "<message><a/><b x='1'/><c\n/></message>", 3, 8, true, 1 },
        DepthCase { "AnEmptyElementCountsAtItsLevel", "<message><a/></message>", 2, 8, false, 0 },
        DepthCase { "BothFormsOneRule", "<message><a></a></message>", 2, 8, false, 0 },
        DepthCase { "QuotedGreaterThanAndSlash", "<message a='>' b=\"/>\"><c/></message>", 3, 8, true, 1 },
        DepthCase { "CommentHidesTags", "<!-- <a><b><c> -- -> --><message/>", 2, 8, true, 1 },
        DepthCase { "CDataHidesTags", "<message><![CDATA[<a><b><c>]]]></message>", 2, 8, true, 1 },
        DepthCase { "InstructionHidesTags", "<?pi <a><b>?><message/>", 2, 8, true, 1 },
        DepthCase { "TextGreaterThanIsText", "<message>a > b</message>", 2, 8, true, 1 },
        DepthCase { "StreamRestartIsNotNested",
            "<proceed/><?xml version='1.0'?><stream:stream xmlns='jabber:client'><message/>", 2, 8, true, 1 },
        DepthCase { "RestartAfterTheLogin",
            "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>ZT0x</success><stream:stream "
            "xmlns='jabber:client'><stream:features/>",
            2, 8, true, 1 },
        DepthCase { "StreamHeaderInsideAStanzaCounts", "<message><stream:stream><a>", 3, 8, false, 0 },
        DepthCase { "NestedStreamHeadersInsideAStanzaCount", kNestedStreams.constData(), 7, 8, false, 0 },
        DepthCase { "NestedStreamHeadersWithinTheLimit", kNestedStreams.constData(), 8, 8, true, 1 },
        DepthCase { "AStanzaNamedLikeTheRootCounts", kStanzaNamedLikeTheRoot.constData(), 4, 8, false, 0 },
        DepthCase { "OnlyTheHeaderRightAfterARestartElement", "<proceed/><message/><stream:stream><a/>", 2, 8,
            false, 0 },
        DepthCase { "StreamEndClosesTheRoot", "<message/></stream:stream>", 2, 8, true, 0 },
        DepthCase { "AttributesUpToTheLimit", kAttributes8.constData(), 2, 8, true, 1 },
        DepthCase { "OneAttributeTooMany", kAttributes9.constData(), 2, 8, false, 0 },
        DepthCase { "AttributesCountPerElement",
            "<message a='1' b='2' c='3'><x d='4'/><y e='5' f='6'/></message>", 3, 3, true, 1 }),
    [](const ::testing::TestParamInfo<DepthCase> &info) { return std::string(info.param.name); });

// The facade hands QXmpp a read only once it ends a top-level element, so
// that a large stanza arriving in many reads is parsed once.
TEST(XmlDepthCounter, TellsWhenTheBytesEndATopLevelElement)
{
    XmlDepthCounter counter(8, 8);
    counter.feed(QByteArray(kHeader));
    // The count after the header is not pinned to a number; later checks compare against it.
    const quint64 afterHeader = counter.topLevelEnds();
    EXPECT_GT(afterHeader, 0u) << "the stream's opening is QXmpp's at once";
    EXPECT_TRUE(counter.betweenTopLevelElements());
    counter.feed(QByteArray("<message a='x"));
    EXPECT_FALSE(counter.betweenTopLevelElements()) << "in the stanza's start tag";
    counter.feed(QByteArray("y'><body>text"));
    counter.feed(QByteArray("</body><x/>"));
    EXPECT_EQ(counter.topLevelEnds(), afterHeader) << "inside a stanza";
    // Adds two ends, the message's and the empty presence's, while the iq is left inside its start
    // tag.
    counter.feed(QByteArray("</message><presence/><iq"));
    EXPECT_EQ(counter.topLevelEnds(), afterHeader + 2);
    EXPECT_FALSE(counter.betweenTopLevelElements());
    counter.feed(QByteArray(" type='get'/> "));
    EXPECT_TRUE(counter.betweenTopLevelElements());
}

TEST(XmlDepthCounter, StaysRefusedUntilReset)
{
    // The root is level 1 and a level 2, so b at level 3 is the one refused.
    XmlDepthCounter counter(2, 8);
    EXPECT_FALSE(counter.feed(QByteArray(kHeader) + "<a><b>"));
    // These end tags would bring the depth back within the limit, yet the refusal holds.
    EXPECT_FALSE(counter.feed(QByteArray("</b></a>")));
    // Forgets the depth as well as the refusal: the header that follows is taken as a new root.
    counter.reset();
    EXPECT_TRUE(counter.feed(QByteArray(kHeader) + "<a></a>"));
}

} // namespace
