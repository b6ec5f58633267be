// The exact XML of every workstation command and of the iq builder.
#include "Classes/core/IQMessage.h"
#include "Classes/core/OrbiskXMPConnectionRequest.h"
#include "Classes/core/OrbiskXMPDicomMoveRequest.h"
#include "Classes/core/OrbiskXMPFileMove.h"
#include "Classes/core/OrbiskXMPGetDicomTargetsRequest.h"
#include "Classes/core/OrbiskXMPQuery.h"
#include "Platform/Foundation/Device.h"

#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

namespace
{

// The command's XML with its generated ids replaced by fixed names.
QString xmlOf(const OrbiskXMPBase &command, const QString &innerId = QString())
{
    // The ids are new for each command object, so they must be replaced before the text can be
    // compared with a fixed string.
    QString xml = command.getMessageString();
    xml.replace(command.messageId(), "MID");
    // Replacing an empty string would insert RID between all the characters, so commands without a
    // second id skip this step.
    if (!innerId.isEmpty()) xml.replace(innerId, "RID");
    return xml;
}

// The order of the tags here is the order of the queryElement entries in the expected XML. No
// value gives isnull="Y", and the last argument, false, gives issearch="N". The first pair names
// its type so that the compiler can deduce the element type of the list.
void addStudyListParameters(OrbiskXMPQuery &q)
{
    for (auto ge : { std::pair { "0x0020", "0x000d" }, { "0x0008", "0x0020" }, { "0x0010", "0x0010" },
             { "0x0010", "0x0020" }, { "0x0008", "0x0061" }, { "0x0008", "0x1030" }, { "0x0020", "0x1206" },
             { "0x0008", "0x0050" }, { "0x0010", "0x0040" }, { "0x0010", "0x0030" } })
        q.addQueryParameter(nullptr, ge.first, ge.second, std::nullopt, true, false);
}

// The command is built inside a function, so it is made only when the test calls it, after the
// device idiom is set; the file move's MaxPixels depends on that. In the expected text MID stands
// for the message id and RID for the inner request or move id.
struct CommandCase {
    const char *name;
    std::function<QString()> build;
    const char *expected;
};

std::vector<CommandCase> commandCases()
{
    return {
        { "study list page",
            [] {
                OrbiskXMPQuery q;
                addStudyListParameters(q);
                // Offset and count are set after the parameters, yet they are written as
                // attributes of the enclosing queryRequest.
                q.setOffset(25);
                q.setCount(25);
                return xmlOf(q);
            },
            "<OrbiskXMP Version=\"1.0\" id=\"MID\"><queryRequest offset=\"25\" count=\"25\">"
            "<queryElement isnull=\"Y\" issearch=\"N\" g=\"0x0020\" e=\"0x000d\"></queryElement>"
            "<queryElement isnull=\"Y\" issearch=\"N\" g=\"0x0008\" e=\"0x0020\"></queryElement>"
            "<queryElement isnull=\"Y\" issearch=\"N\" g=\"0x0010\" e=\"0x0010\"></queryElement>"
            "<queryElement isnull=\"Y\" issearch=\"N\" g=\"0x0010\" e=\"0x0020\"></queryElement>"
            "<queryElement isnull=\"Y\" issearch=\"N\" g=\"0x0008\" e=\"0x0061\"></queryElement>"
            "<queryElement isnull=\"Y\" issearch=\"N\" g=\"0x0008\" e=\"0x1030\"></queryElement>"
            "<queryElement isnull=\"Y\" issearch=\"N\" g=\"0x0020\" e=\"0x1206\"></queryElement>"
            "<queryElement isnull=\"Y\" issearch=\"N\" g=\"0x0008\" e=\"0x0050\"></queryElement>"
            "<queryElement isnull=\"Y\" issearch=\"N\" g=\"0x0010\" e=\"0x0040\"></queryElement>"
            "<queryElement isnull=\"Y\" issearch=\"N\" g=\"0x0010\" e=\"0x0030\"></queryElement>"
            "</queryRequest></OrbiskXMP>" },
        { "study search with a name, an empty accession number and a start date",
            [] {
                OrbiskXMPQuery q;
                q.addQueryParameter(nullptr, "0x0020", "0x000d", std::nullopt, true, false);
                // The trailing hyphen leaves the range open, which in DICOM matching means from
                // this time onwards.
                q.addQueryParameter(nullptr, "0x0008", "0x0020", QString("20240101000000-"), true, true);
                q.addQueryParameter(nullptr, "0x0010", "0x0010", QString("DOE*"), true, true);
                // An empty value is written like a missing one, with isnull="Y", but the element
                // keeps issearch="Y" because the search flag is passed on its own.
                q.addQueryParameter(nullptr, "0x0008", "0x0050", QString(""), true, true);
                q.setOffset(0);
                q.setCount(25);
                return xmlOf(q);
            },
            "<OrbiskXMP Version=\"1.0\" id=\"MID\"><queryRequest offset=\"0\" count=\"25\">"
            "<queryElement isnull=\"Y\" issearch=\"N\" g=\"0x0020\" e=\"0x000d\"></queryElement>"
            "<queryElement issearch=\"Y\" g=\"0x0008\" e=\"0x0020\">20240101000000-</queryElement>"
            "<queryElement issearch=\"Y\" g=\"0x0010\" e=\"0x0010\">DOE*</queryElement>"
            "<queryElement isnull=\"Y\" issearch=\"Y\" g=\"0x0008\" e=\"0x0050\"></queryElement>"
            "</queryRequest></OrbiskXMP>" },
        { "series list of a study, no page",
            [] {
                OrbiskXMPQuery q;
                // The ampersand checks that values are escaped: it must come out as &amp;. Neither
                // offset nor count is set in this case, so queryRequest carries no attributes.
                q.addQueryParameter(nullptr, "0x0020", "0x000d", QString("1.2.3&4"), true, true);
                q.addQueryParameter(nullptr, "0x0020", "0x000e", std::nullopt, true, false);
                q.addQueryParameter(nullptr, "0x0008", "0x0060", std::nullopt, true, false);
                return xmlOf(q);
            },
            "<OrbiskXMP Version=\"1.0\" id=\"MID\"><queryRequest>"
            "<queryElement issearch=\"Y\" g=\"0x0020\" e=\"0x000d\">1.2.3&amp;4</queryElement>"
            "<queryElement isnull=\"Y\" issearch=\"N\" g=\"0x0020\" e=\"0x000e\"></queryElement>"
            "<queryElement isnull=\"Y\" issearch=\"N\" g=\"0x0008\" e=\"0x0060\"></queryElement>"
            "</queryRequest></OrbiskXMP>" },
        { "count set twice stands once, after the offset",
            [] {
                OrbiskXMPQuery q;
                // The count is set first and then replaced: 10 must vanish, 25 must stand once,
                // and the offset must still come before it whatever the order of the calls.
                q.setCount(10);
                q.setOffset(50);
                q.setCount(25);
                // With both flags false the element is written bare: neither the tag numbers nor
                // the value P1 appear.
                q.addQueryParameter(nullptr, "0x0010", "0x0020", QString("P1"), false, false);
                return xmlOf(q);
            },
            "<OrbiskXMP Version=\"1.0\" id=\"MID\"><queryRequest offset=\"50\" "
            "count=\"25\"><queryElement></queryElement>"
            "</queryRequest></OrbiskXMP>" },
        { "full-image file move with ranges",
            [] {
                OrbiskXMPFileMove m;
                // This flag changes the element's name to SOCKS5FileMoveRequest; without it the
                // same fields go into FileMoveRequest, as the next case shows.
                m.setRequestViaTURN(true);
                m.setDestJid("alice@example.org/iphone");
                m.setSeriesId("1.2.840.1");
                m.setThumbnailWidth(100); // never sent for full images
                m.ranges().push_back(OrbiskXMPFileMoveRange::fileMoveRangeWithStartIndex(0, 9));
                // An index of -1 means an open end, and its attribute is left out: (5, -1) gives
                // only StartIndex and (-1, 7) only EndIndex. Index 0 in the range above is a real
                // value and is written.
                m.ranges().push_back(OrbiskXMPFileMoveRange::fileMoveRangeWithStartIndex(5, -1));
                m.ranges().push_back(OrbiskXMPFileMoveRange::fileMoveRangeWithStartIndex(-1, 7));
                return xmlOf(m);
            },
            "<OrbiskXMP Version=\"1.0\" "
            "id=\"MID\"><SOCKS5FileMoveRequest><destJID>alice@example.org/iphone</destJID>"
            "<SeriesID>1.2.840.1</SeriesID><Thumbnail>N</Thumbnail><MaxPixels>2097152</MaxPixels><ForRange>"
            "<Range StartIndex=\"0\" EndIndex=\"9\"></Range><Range StartIndex=\"5\"></Range><Range "
            "EndIndex=\"7\"></Range>"
            "</ForRange></SOCKS5FileMoveRequest></OrbiskXMP>" },
        { "thumbnail file move, older form, no range",
            [] {
                OrbiskXMPFileMove m;
                m.setDestJid("a@b/iphone");
                m.setSeriesId("9");
                // Width and Height are sent only for thumbnails. With no ranges added, the whole
                // ForRange element is missing rather than empty.
                m.setRequestThumbnail(true);
                m.setThumbnailWidth(100);
                m.setThumbnailHeight(100);
                return xmlOf(m);
            },
            "<OrbiskXMP Version=\"1.0\" "
            "id=\"MID\"><FileMoveRequest><destJID>a@b/iphone</destJID><SeriesID>9</SeriesID>"
            "<Thumbnail>Y</Thumbnail><MaxPixels>2097152</MaxPixels><Width>100</Width><Height>100</Height>"
            "</FileMoveRequest></OrbiskXMP>" },
        { "thumbnail file move without a size",
            [] {
                // The destination is left unset and still yields an empty destJID element, while
                // the unset width and height yield no elements at all.
                OrbiskXMPFileMove m;
                m.setRequestViaTURN(true);
                m.setRequestThumbnail(true);
                m.setSeriesId("9");
                return xmlOf(m);
            },
            "<OrbiskXMP Version=\"1.0\" "
            "id=\"MID\"><SOCKS5FileMoveRequest><destJID></destJID><SeriesID>9</SeriesID>"
            "<Thumbnail>Y</Thumbnail><MaxPixels>2097152</MaxPixels></SOCKS5FileMoveRequest></OrbiskXMP>" },
        { "DICOM targets",
            [] {
                OrbiskXMPGetDicomTargetsRequest r;
                // The request has an id of its own besides the message id, so both are replaced.
                return xmlOf(r, r.requestID());
            },
            "<OrbiskXMP Version=\"1.0\" id=\"MID\"><getDICOMTargetsRequest "
            "id=\"RID\"></getDICOMTargetsRequest></OrbiskXMP>" },
        { "DICOM move of a study",
            [] {
                OrbiskXMPDicomMoveRequest r;
                auto target = std::make_shared<DicomTarget>();
                target->setTargetID(QString("PACS_AE"));
                // The display name must not appear in the command; the target is sent by its id
                // alone, as destAETitle.
                target->setDisplayName(QString("Main PACS"));
                r.setDestinationTarget(target);
                // The element type becomes the tag name around the UID, so "study" gives
                // <study>1.2.3</study>.
                r.setElementType("study");
                r.setElementUid("1.2.3");
                return xmlOf(r, r.moveID());
            },
            "<OrbiskXMP Version=\"1.0\" id=\"MID\"><dicomCMoveRequest "
            "id=\"RID\"><moveItem><destAETitle>PACS_AE</destAETitle>"
            "<study>1.2.3</study></moveItem></dicomCMoveRequest></OrbiskXMP>" },
        { "register with the bot",
            [] {
                OrbiskXMPConnectionRequest r;
                // The angle brackets check that the nickname is escaped as element text.
                r.setNickname("Reading room <2>");
                r.setConnectionCode("ABC-123");
                return xmlOf(r);
            },
            "<OrbiskXMP Version=\"1.0\" id=\"MID\"><nick>Reading room "
            "&lt;2&gt;</nick><id>ABC-123</id></OrbiskXMP>" },
        { "deregister",
            [] {
                OrbiskXMPConnectionRequest r;
                // With this flag the nickname is written inside a deregister element, which takes
                // the place of both nick and id.
                r.setIsDeregister(true);
                r.setNickname("ws1@example.org");
                return xmlOf(r);
            },
            "<OrbiskXMP Version=\"1.0\" id=\"MID\"><deregister>ws1@example.org</deregister></OrbiskXMP>" },
    };
}

TEST(Commands, WriteTheirExactXml)
{
    // The expected file moves hold 2097152 pixels, the limit for the pad idiom, so the idiom is
    // set before any command is built.
    Device::setIdiom(Device::Idiom::Pad);
    // EXPECT_EQ lets the loop go on after a mismatch, and the case name shows which command
    // differs.
    for (const auto &c : commandCases())
        EXPECT_EQ(c.build(), QString(c.expected)) << c.name;
}

TEST(Commands, SmallDeviceAsksForFewerPixels)
{
    // The phone limit is 1024 * 1024 = 1048576, half of the pad's 2097152. The rest of the command
    // does not matter here, so it stays at its defaults.
    Device::setIdiom(Device::Idiom::Phone);
    OrbiskXMPFileMove m;
    EXPECT_TRUE(m.getMessageString().contains("<MaxPixels>1048576</MaxPixels>"));
    // The idiom is shared by the whole process, so it is put back to the pad value for tests that
    // run later.
    Device::setIdiom(Device::Idiom::Pad);
}

TEST(Commands, IdsAreFreshUpperCaseUuids)
{
    // The anchors make the whole id match, so lower-case digits, braces or extra text would fail.
    const QRegularExpression uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    OrbiskXMPQuery a, b;
    EXPECT_TRUE(uuid.match(a.messageId()).hasMatch()) << a.messageId().toStdString();
    EXPECT_NE(a.messageId(), b.messageId());
    OrbiskXMPGetDicomTargetsRequest r;
    EXPECT_TRUE(uuid.match(r.requestID()).hasMatch());
    // The inner request id must differ from the message id of the same command.
    EXPECT_NE(r.requestID(), r.messageId());
    // Version has to be the first attribute, since the expected texts compare attributes in order.
    EXPECT_EQ(a.getOrbiskXMPElement()->attributes().front().first, "Version");
    // A query sent again for the next page keeps its id and shows the new offset.
    a.setOffset(0);
    // The text is kept before the offset changes, which shows that each call writes the command
    // from its current values: the first still says 0 while the next says 25, under the same id.
    const QString first = a.getMessageString();
    a.setOffset(25);
    EXPECT_TRUE(a.getMessageString().contains("offset=\"25\""));
    EXPECT_TRUE(first.contains("offset=\"0\""));
    EXPECT_TRUE(a.getMessageString().contains(a.messageId()));
}

TEST(Commands, IqWritesEveryAttributeInOrder)
{
    // The arguments are type, sender, receiver and id. The empty receiver must still be written as
    // to="" and not be dropped.
    auto iq = IQMessage::iqMessageWithType("get", "alice@example.org/iphone", "", "X1");
    EXPECT_EQ(iq->getElement()->compactXMLString(),
        QString("<iq type=\"get\" from=\"alice@example.org/iphone\" to=\"\" id=\"X1\"></iq>"));
}

} // namespace
