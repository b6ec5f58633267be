// The byte-level nesting count that refuses over-deep stanzas before QXmpp
// parses them: markup that only looks like elements is not counted, and the
// result does not depend on how the bytes are split into reads.
#include "Platform/Xml/XmlDepthCounter.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace
{

// Each table row gives markup, a limit and the expected outcome, and one parameterised test runs
// it behind a common stream header. The row is replayed with a fresh counter for each read size,
// from the whole input down to single bytes. The stream root counts as level 1, so a limit of 2
// leaves room for a stanza but not for a child that stays open.
struct DepthCase {
    const char *name;
    const char *xml;
    int maxDepth;
    bool accepted;
    int depthAfter; // when accepted
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const DepthCase &c, std::ostream *os)
{
    *os << c.name;
}

const char *const kHeader = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                            "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";

class XmlDepthCounterTest : public ::testing::TestWithParam<DepthCase>
{
};

TEST_P(XmlDepthCounterTest, CountsOnlyRealElementsWhateverTheReadSizes)
{
    const DepthCase &c = GetParam();
    const QByteArray bytes = QByteArray(kHeader) + c.xml;
    for (int chunk : { int(bytes.size()), 1, 2, 7 }) {
        XmlDepthCounter counter(c.maxDepth);
        bool accepted = true;
        // Only the answer to the last read is kept, so a refusal must stick through the reads
        // after it for this to see it.
        for (int at = 0; at < bytes.size(); at += chunk)
            accepted = counter.feed(bytes.constData() + at, std::min(chunk, int(bytes.size()) - at));
        EXPECT_EQ(accepted, c.accepted) << "reads of " << chunk << " bytes";
        // After a refusal the depth is not compared, so the 0 in the refused rows carries no
        // expectation.
        if (c.accepted) {
            EXPECT_EQ(counter.depth(), c.depthAfter) << "reads of " << chunk << " bytes";
        }
    }
}

// With the header at level 1, "OneLevelTooDeep" reaches message 2, body 3 and a 4, over its limit
// of 3. In "CDataHidesTags" the three closing brackets test that the last two still end the
// section. "StreamRestartIsNotNested" expects depth 1 because a second stream header starts over,
// while the same tag inside an open message adds a level.
INSTANTIATE_TEST_SUITE_P(Markup, XmlDepthCounterTest,
    ::testing::Values(DepthCase { "StanzaWithinTheLimit", "<message><body>x</body></message>", 3, true, 1 },
        DepthCase { "OneLevelTooDeep", "<message><body><a>", 3, false, 0 },
        DepthCase { "EmptyElementsOpenNothing", "<message><a/><b x='1'/><c\n/></message>", 2, true, 1 },
        DepthCase { "QuotedGreaterThanAndSlash", "<message a='>' b=\"/>\"><c/></message>", 2, true, 1 },
        DepthCase { "CommentHidesTags", "<!-- <a><b><c> -- -> --><message/>", 2, true, 1 },
        DepthCase { "CDataHidesTags", "<message><![CDATA[<a><b><c>]]]></message>", 2, true, 1 },
        DepthCase { "InstructionHidesTags", "<?pi <a><b>?><message/>", 2, true, 1 },
        DepthCase { "TextGreaterThanIsText", "<message>a > b</message>", 2, true, 1 },
        DepthCase { "StreamRestartIsNotNested",
            "<proceed/><?xml version='1.0'?><stream:stream xmlns='jabber:client'><message/>", 2, true, 1 },
        DepthCase { "StreamHeaderInsideAStanzaCounts", "<message><stream:stream><a>", 3, false, 0 },
        DepthCase { "StreamEndClosesTheRoot", "<message/></stream:stream>", 2, true, 0 }),
    [](const ::testing::TestParamInfo<DepthCase> &info) { return std::string(info.param.name); });

TEST(XmlDepthCounter, StaysRefusedUntilReset)
{
    XmlDepthCounter counter(2);
    EXPECT_FALSE(counter.feed(QByteArray(kHeader) + "<a><b>"));
    // The end tags would bring the depth back under 2, yet the answer stays false until reset().
    EXPECT_FALSE(counter.feed(QByteArray("</b></a>")));
    counter.reset();
    EXPECT_TRUE(counter.feed(QByteArray(kHeader) + "<a></a>"));
}

} // namespace
