// Cutting a byte stream into stanzas: segments of any size, several stanzas
// in one segment, a terminator split across segments, and the length cap.
#include "Platform/Xmpp/StanzaFramer.h"

#include <gtest/gtest.h>

namespace
{

// Feeds a framer through one helper that drains finished chunks after each append, then compares
// the chunks, the bytes left over and the remaining room with counts worked out from the input.
const QByteArray kEnd("</message>");

// The last piece may be shorter, since mid() stops at the end of the data. The segment must be
// above zero or the loop would not advance.
std::vector<QByteArray> feed(StanzaFramer &framer, const QByteArray &bytes, int segment)
{
    std::vector<QByteArray> chunks;
    for (int at = 0; at < bytes.size(); at += segment) {
        framer.append(bytes.mid(at, segment));
        while (auto chunk = framer.takeChunk())
            chunks.push_back(*chunk);
    }
    return chunks;
}

TEST(StanzaFramer, CutsAtEveryTerminatorWhateverTheSegments)
{
    const QByteArray a("<message><b>1</b></message>");
    const QByteArray b("<message>\xc3\xa9</message>");
    const QByteArray tail("<message>half");
    // The terminator is 10 bytes, so 9, 10 and 11 sit around its length. The input is 27 + 21 + 13
    // = 61 bytes, so 64 and 4096 deliver it in one append.
    for (int segment : { 1, 2, 3, 9, 10, 11, 64, 4096 }) {
        SCOPED_TRACE(segment);
        StanzaFramer framer(kEnd, 1 << 20);
        const auto chunks = feed(framer, a + b + tail, segment);
        ASSERT_EQ(chunks.size(), 2u);
        EXPECT_EQ(chunks[0], a);
        EXPECT_EQ(chunks[1], b);
        EXPECT_EQ(framer.bufferedBytes(), tail.size());
        EXPECT_FALSE(framer.exceededLimit());
    }
}

// Thousands of stanzas in one read come out in order from a moving start,
// and what is left of the read joins the next one.
TEST(StanzaFramer, ManyStanzasInOneReadComeOutInOrder)
{
    QByteArray read;
    for (int i = 0; i < 2000; ++i)
        read += "<message>" + QByteArray::number(i) + kEnd;
    StanzaFramer framer(kEnd, 64);
    framer.append(read + "<message>tail</mes");
    for (int i = 0; i < 2000; ++i) {
        auto chunk = framer.takeChunk();
        ASSERT_TRUE(chunk) << i;
        ASSERT_EQ(*chunk, "<message>" + QByteArray::number(i) + kEnd);
    }
    EXPECT_FALSE(framer.takeChunk());
    EXPECT_EQ(framer.bufferedBytes(), 18);
    EXPECT_EQ(framer.room(), 64 - 18);
    framer.append(QByteArray("sage>"));
    EXPECT_EQ(framer.takeChunk(), QByteArray("<message>tail</message>"));
    EXPECT_EQ(framer.bufferedBytes(), 0);
}

TEST(StanzaFramer, AChunkMayFillTheCapButNotPassIt)
{
    const QByteArray exact = QByteArray(100 - kEnd.size(), 'A') + kEnd;
    StanzaFramer fits(kEnd, 100);
    EXPECT_EQ(fits.room(), 100);
    auto chunks = feed(fits, exact, 7);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], exact);

    StanzaFramer tooLong(kEnd, 100);
    tooLong.append(QByteArray(100, 'A'));
    EXPECT_FALSE(tooLong.takeChunk());
    EXPECT_TRUE(tooLong.exceededLimit());
    EXPECT_EQ(tooLong.room(), 0) << "the reader takes nothing more";

    // A chunk taken out leaves room for what followed it.
    StanzaFramer next(kEnd, 100);
    // This append holds 100 + 9 = 109 bytes, and the finished chunk must still come out. The 9
    // bytes left then give a room of 91.
    next.append(exact + "<message>");
    EXPECT_TRUE(next.takeChunk());
    EXPECT_EQ(next.room(), 100 - 9);
}

} // namespace
