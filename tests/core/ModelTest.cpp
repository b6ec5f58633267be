// Reply parsing into the data model, and the model's archives.
#include "Classes/core/Cryptography.h"
#include "Classes/core/DateUtilities.h"
#include "Classes/core/DicomMoveReply.h"
#include "Classes/core/DicomTarget.h"
#include "Classes/core/Patient.h"
#include "Platform/Security/KeyStore.h"
#include "support/TempDataDir.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace
{

// Renders one result field as text. Tests join such fields inside a resultItem and wrap them with
// rootWith before handing the tree to a parser. The value goes in without XML escaping, so a new
// case must pass text that is already valid XML content. The three-argument arg fills its markers
// in one pass, so a marker inside the value would not be replaced again.
QString element(const char *g, const char *e, const QString &value)
{
    return QString("<resultElement g=\"%1\" e=\"%2\">%3</resultElement>").arg(g, e, value);
}

// One result item of a priors reply: a series with its study and patient.
QString priorsItem(const QString &studyUid, const QString &seriesUid, const QString &extra = QString())
{
    // The patient id and name are the same in every item, so all items of one reply describe one
    // patient and the tree test varies just the study and series uids.
    QString item
        = "<resultItem>" + element("0x0010", "0x0020", "P1") + element("0x0010", "0x0010", "DOE^JOHN");
    // A null QString leaves the element out, which is how a case says that a uid is missing. An
    // empty but non-null string would still add an element without text.
    if (!studyUid.isNull()) item += element("0x0020", "0x000d", studyUid);
    if (!seriesUid.isNull()) item += element("0x0020", "0x000e", seriesUid);
    return item + extra + "</resultItem>";
}

// Wraps the content in the root element and parses it. The parsers take a raw pointer, so the
// returned pointer must stay alive while the value of get() is in use.
XmlElement::Ptr rootWith(const QString &content)
{
    return XmlElement::parse(QString("<OrbiskXMP Version=\"1.0\" id=\"x\">%1</OrbiskXMP>").arg(content));
}

TEST(Parsers, StudyListGivesOnePatientPerItem)
{
    // The first item fills every field checked below and the second has a patient id alone, so one
    // reply covers both a full and a nearly empty result. The series count carries a leading blank
    // that the parser has to skip.
    auto root = rootWith("<queryResults><resultItem>" + element("0x0010", "0x0020", "P1")
        + element("0x0010", "0x0010", "DOE^JOHN") + element("0x0010", "0x0040", "M")
        + element("0x0010", "0x0030", "19700215") + element("0x0020", "0x000d", "1.2")
        + element("0x0008", "0x0020", "202401021530") + element("0x0008", "0x0061", "CT\\MR")
        + element("0x0008", "0x1030", "HEAD") + element("0x0008", "0x0050", "ACC1")
        + element("0x0020", "0x1206", " 3") + "</resultItem><resultItem>" + element("0x0010", "0x0020", "P2")
        + "</resultItem></queryResults>");
    auto patients = Patient::patientsWithOrbiskXMPElement(root.get());
    ASSERT_EQ(patients.size(), 2u);
    const auto &p = patients[0];
    EXPECT_EQ(p->patientId(), QString("P1"));
    // The caret that separates the parts of a DICOM person name comes out as a space.
    EXPECT_EQ(p->name(), QString("DOE JOHN"));
    EXPECT_EQ(p->sex(), QString("M"));
    EXPECT_EQ(p->birthDate(), QDateTime(QDate(1970, 2, 15), QTime(0, 0), Qt::LocalTime));
    ASSERT_EQ(p->studies().size(), 1u);
    const auto &s = p->studies()[0];
    EXPECT_EQ(s->uid(), QString("1.2"));
    // Twelve digits are read as year, month, day, hour and minute in local time: 202401021530 is 2
    // January 2024, 15:30.
    EXPECT_EQ(s->date(), QDateTime(QDate(2024, 1, 2), QTime(15, 30), Qt::LocalTime));
    // The C++ escape stands for a single backslash. Several modalities stay together in one string
    // and are not split at the separator.
    EXPECT_EQ(s->type(), QString("CT\\MR"));
    EXPECT_EQ(s->countOfSeries(), 3);
    EXPECT_EQ(s->accessionNumber(), QString("ACC1"));
    // A missing name is reported as absent, not as an empty string. The item still yields a study
    // although it has no study fields, and that study's series count falls back to 0.
    EXPECT_FALSE(patients[1]->name());
    EXPECT_EQ(patients[1]->studies()[0]->countOfSeries(), 0);
}

TEST(Parsers, DatesAreReadByLength)
{
    struct Case {
        const char *value;
        // The pattern for values without seconds. A 14-digit value is read down to the second
        // whatever this pattern is: 19700215103045 gives 10:30:45 even with yyyyMMdd.
        const char *shortPattern;
        // No value means the text must be rejected. That covers a length that does not fit the
        // pattern, month 13, an empty text and a date with dashes.
        std::optional<QDateTime> expected;
    };
    const Case cases[] = {
        { "19700215", "yyyyMMdd", QDateTime(QDate(1970, 2, 15), QTime(0, 0), Qt::LocalTime) },
        { "19700215103045", "yyyyMMdd", QDateTime(QDate(1970, 2, 15), QTime(10, 30, 45), Qt::LocalTime) },
        { "202401021530", "yyyyMMddHHmm", QDateTime(QDate(2024, 1, 2), QTime(15, 30), Qt::LocalTime) },
        { "20240102", "yyyyMMddHHmm", std::nullopt }, // a study date of 8 characters
        { "20241302", "yyyyMMdd", std::nullopt },
        { "", "yyyyMMdd", std::nullopt },
        { "2024-01-02", "yyyyMMdd", std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(DateUtilities::dateFromWorkstationValue(QString(c.value), c.shortPattern), c.expected)
            << c.value;
    // An absent input gives an absent date, so callers can pass on an optional field without
    // testing it first.
    EXPECT_FALSE(DateUtilities::dateFromWorkstationValue(std::nullopt, "yyyyMMdd"));
}

TEST(Parsers, CountsAreTheLeadingIntegerClamped)
{
    // Leading blanks and a sign are accepted and reading stops at the first character that is no
    // digit, so "  7x" gives 7 while "x12" gives 0. Values beyond 32 bits stop at the nearest
    // limit. The lowest limit is written as a subtraction because 2147483648 does not fit an int
    // literal.
    const std::pair<std::optional<QString>, qint32> cases[] = {
        { QString("12 "), 12 },
        { QString("  7x"), 7 },
        { QString("-3"), -3 },
        { QString("+4"), 4 },
        { QString("x12"), 0 },
        { std::nullopt, 0 },
        { QString(""), 0 },
        { QString("99999999999999999999"), 2147483647 },
        { QString("-99999999999"), -2147483647 - 1 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(leadingInt32(c.first), c.second) << c.first.value_or("(none)").toStdString();
}

TEST(Parsers, SeriesTreeGroupsByStudyAndSeries)
{
    // The items are interleaved on purpose: S1/A, S2/B, S1/C, S1/A again, then D and E without a
    // study uid. Grouping must therefore look back at earlier studies, not just at the previous
    // item. The result is S1 with A and C, S2 with B, and one study each for D and E, four in all.
    auto root = rootWith("<queryResults>" + priorsItem("S1", "A", element("0x0008", "0x0060", "CT"))
        + priorsItem("S2", "B") + priorsItem("S1", "C") + priorsItem("S1", "A") + priorsItem(QString(), "D")
        + priorsItem(QString(), "E") + "</queryResults>");
    auto patient = Patient::seriesTreeWithOrbiskXMPElement(root.get());
    ASSERT_TRUE(patient);
    EXPECT_EQ(patient->patientId(), QString("P1"));
    const auto &studies = patient->studies();
    ASSERT_EQ(studies.size(), 4u) << "two studies without uid stay apart";
    EXPECT_EQ(studies[0]->uid(), QString("S1"));
    // Series A occurs twice in the reply but is listed once, so S1 has two series and not three.
    ASSERT_EQ(studies[0]->series().size(), 2u);
    EXPECT_EQ(studies[0]->series()[0]->uid(), QString("A"));
    // The modality comes from the first item for A. The repeated item has none, and it must not
    // clear the value already read.
    EXPECT_EQ(studies[0]->series()[0]->modality(), QString("CT"));
    EXPECT_EQ(studies[0]->series()[1]->uid(), QString("C"));
    EXPECT_EQ(studies[1]->uid(), QString("S2"));
    // Studies keep the order of first appearance, so the first one without a uid stands third.
    EXPECT_FALSE(studies[2]->uid());
}

TEST(Parsers, MissingResultsGiveEmptyListsAndNoTree)
{
    // Two different gaps: a reply without the results element, and one whose results element holds
    // no items. The list parsers are checked with the first, the tree parser with both.
    auto none = rootWith("<somethingElse></somethingElse>");
    auto empty = rootWith("<queryResults></queryResults>");
    EXPECT_TRUE(Patient::patientsWithOrbiskXMPElement(none.get()).empty());
    EXPECT_TRUE(Series::seriesWithOrbiskXMPElement(none.get()).empty());
    EXPECT_TRUE(Series::seriesWithOrbiskXMPElement(nullptr).empty());
    // The tree parser returns one patient, not a list, so having no results is reported as a null
    // pointer that callers must test.
    EXPECT_FALSE(Patient::seriesTreeWithOrbiskXMPElement(none.get()));
    EXPECT_FALSE(Patient::seriesTreeWithOrbiskXMPElement(empty.get()));
    EXPECT_TRUE(DicomTarget::dicomTargetsWithOrbiskXMPElement(none.get()).empty());
    // Parsing a single node differs from the list parsers: even a null node gives a patient, and
    // that patient has exactly one study. The result is dereferenced here without a test.
    EXPECT_TRUE(Patient::patientWithXMLNode(nullptr)->studies().size() == 1);
}

TEST(Parsers, SeriesAndDicomTargets)
{
    auto root = rootWith("<queryResults><resultItem>" + element("0x0020", "0x000e", "1.2.3.4")
        + element("0x0008", "0x0021", "202001010101") + element("0x0008", "0x0060", "MR")
        + element("0x0008", "0x103e", "T1^AX") + element("0x0020", "0x1209", "300")
        + element("0x0008", "0x0080", "General") + "</resultItem></queryResults>");
    auto series = Series::seriesWithOrbiskXMPElement(root.get());
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0]->uid(), QString("1.2.3.4"));
    // Carets are turned into spaces in the series description too, as they are in patient names.
    EXPECT_EQ(series[0]->description(), QString("T1 AX"));
    EXPECT_EQ(series[0]->imageCount(), 300);
    EXPECT_EQ(series[0]->institution(), QString("General"));

    // The parsed root is a temporary that lives until the end of this statement. The targets are
    // read afterwards, so they must not point into the tree.
    auto targets = DicomTarget::dicomTargetsWithOrbiskXMPElement(
        rootWith("<getDICOMTargetsResponse><DICOMTarget><AETitle>AE1</AETitle><DisplayName>One</DisplayName>"
                 "</DICOMTarget><DICOMTarget><AETitle>AE2</AETitle></DICOMTarget></getDICOMTargetsResponse>")
            .get());
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0]->displayName(), QString("One"));
    EXPECT_EQ(targets[1]->targetID(), QString("AE2"));
    // A target without a display name is still listed, with the name absent. Code that shows
    // targets has to handle that.
    EXPECT_FALSE(targets[1]->displayName());
}

// One row of the table below. The name is printed when a check fails, and the reason stays empty
// unless the move was refused.
struct MoveReplyCase {
    const char *name;
    const char *content; // inside the opened root; nullptr: no root at all
    DicomMoveReply::Outcome outcome;
    const char *reason;
};

TEST(Parsers, MoveRepliesAreMovedRefusedOrUnreadable)
{
    using O = DicomMoveReply::Outcome;
    // A refusal needs success to be exactly "N"; its reason is the error text, or empty if there
    // is none. A lower-case "n" counts as moved and its error text is dropped. Replies without a
    // move item, or with a different element under the root, count as moved as well. Unreadable is
    // kept for a missing root and for a root without content.
    const MoveReplyCase cases[] = {
        { "success Y", "<dicomCMoveResponse><moveItem success=\"Y\"/></dicomCMoveResponse>", O::Moved, "" },
        { "N with error",
            "<dicomCMoveResponse><moveItem success=\"N\"><error>AE refused</error></moveItem>"
            "</dicomCMoveResponse>",
            O::Refused, "AE refused" },
        { "N without error", "<dicomCMoveResponse><moveItem success=\"N\"/></dicomCMoveResponse>", O::Refused,
            "" },
        { "only N exactly refuses",
            "<dicomCMoveResponse><moveItem success=\"n\"><error>x</error></moveItem></dicomCMoveResponse>",
            O::Moved, "" },
        { "no move item", "<dicomCMoveResponse><other/></dicomCMoveResponse>", O::Moved, "" },
        { "no response element", "<queryResults/>", O::Moved, "" },
        { "empty root", "", O::Unreadable, "" },
        { "no root", nullptr, O::Unreadable, "" },
    };
    for (const auto &c : cases) {
        auto root = c.content ? rootWith(c.content) : nullptr;
        // Stops if a table entry fails to parse. Otherwise the null root would be judged
        // unreadable, and the "empty root" row could pass for the wrong reason.
        ASSERT_TRUE(root || !c.content) << c.name;
        const auto reply = DicomMoveReply::dicomMoveReplyWithOrbiskXMPElement(root.get());
        EXPECT_EQ(reply.outcome, c.outcome) << c.name;
        EXPECT_EQ(reply.reason, QString(c.reason)) << c.name;
    }
}

// GoogleTest builds a new fixture object for each test, so every archive test starts with its own
// data directory object.
class ArchiveTest : public ::testing::Test
{
protected:
    TempDataDir data;
};

TEST_F(ArchiveTest, SavedPatientRoundTrips)
{
    auto connection = std::make_shared<Connection>();
    connection->setConnectionName(QString("Reading room"));
    connection->setJabberID(QString("ws1@example.org"));
    connection->setPublicKey(QString("AAAA"));
    // Set to true so that the check after decoding means something: the online state is not kept
    // in the archive and must come back as false.
    connection->setIsOnline(true);
    auto series = std::make_shared<Series>();
    series->setUid(QString("1.2.3.4"));
    series->setModality(QString("CT"));
    series->setImageCount(300);
    series->setDate(QDateTime(QDate(2020, 1, 1), QTime(1, 1), Qt::LocalTime));
    auto study = std::make_shared<Study>();
    study->setUid(QString("1.2.3"));
    study->setIsFavorite(true);
    study->setCountOfSeries(1);
    study->setSeries({ series });
    auto patient = std::make_shared<Patient>();
    patient->setPatientId(QString("P1"));
    patient->setName(QString("DOE JOHN"));
    patient->setBirthDate(QDateTime(QDate(1970, 2, 15), QTime(0, 0), Qt::LocalTime));
    patient->setConnection(connection);
    patient->setStudies({ study });
    // Also differs from the default on purpose. The selected study is not restored from an
    // archive, so 2 has to come back as 0.
    patient->setCurrentStudyIndex(2);

    // The patient is archived inside a list, and the nested connection, study and series travel
    // with it. The checks below walk down the same chain.
    const QByteArray archive = KeyedArchiver::archivedDataWithRootList<Patient>({ patient });
    auto decoded = KeyedUnarchiver::unarchiveListWithData<Patient>(archive);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1u);
    const auto &p = decoded->front();
    EXPECT_EQ(p->patientId(), QString("P1"));
    EXPECT_EQ(p->birthDate(), patient->birthDate());
    EXPECT_EQ(p->currentStudyIndex(), 0);
    ASSERT_TRUE(p->connection());
    EXPECT_EQ(p->connection()->jabberID(), QString("ws1@example.org"));
    EXPECT_EQ(p->connection()->publicKey(), QString("AAAA"));
    EXPECT_FALSE(p->connection()->isOnline());
    ASSERT_EQ(p->studies().size(), 1u);
    EXPECT_TRUE(p->studies()[0]->isFavorite());
    ASSERT_EQ(p->studies()[0]->series().size(), 1u);
    EXPECT_EQ(p->studies()[0]->series()[0]->modality(), QString("CT"));
    EXPECT_EQ(p->studies()[0]->series()[0]->imageCount(), 300);
    EXPECT_EQ(p->studies()[0]->series()[0]->date(), series->date());
}

TEST_F(ArchiveTest, MissingAndWrongKeysFallBack)
{
    // A series without "modality", a study without "series", a patient whose birth date is text.
    QCborMap s;
    // Archives built by hand name their record type under "$class". The last check of this test
    // reads this same map as a Patient and expects nothing.
    s.insert(QString("$class"), QString("Series"));
    s.insert(QString("uid"), QString("9"));
    auto series = KeyedUnarchiver::unarchiveObjectWithData<Series>(QCborValue(s).toCbor());
    ASSERT_TRUE(series);
    EXPECT_FALSE(series->modality());
    EXPECT_EQ(series->imageCount(), 0);
    QCborMap st;
    st.insert(QString("$class"), QString("Study"));
    auto study = KeyedUnarchiver::unarchiveObjectWithData<Study>(QCborValue(st).toCbor());
    ASSERT_TRUE(study);
    EXPECT_TRUE(study->series().empty());
    QCborMap p;
    p.insert(QString("$class"), QString("Patient"));
    p.insert(QString("patientId"), QString("P9"));
    // Text where a date belongs costs just that field: the birth date is absent while the patient
    // id beside it is still read.
    p.insert(QString("birthDate"), QString("yesterday"));
    auto patient = KeyedUnarchiver::unarchiveObjectWithData<Patient>(QCborValue(p).toCbor());
    ASSERT_TRUE(patient);
    EXPECT_EQ(patient->patientId(), QString("P9"));
    EXPECT_FALSE(patient->birthDate());
    // Another record's archive is not a patient.
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData<Patient>(QCborValue(s).toCbor()));
}

TEST_F(ArchiveTest, TruncatedOrRandomArchivesDecodeToNothing)
{
    auto patient = std::make_shared<Patient>();
    patient->setPatientId(QString("P1"));
    auto study = std::make_shared<Study>();
    // The same study and the same patient are each listed twice, so the archive to be cut also
    // contains repeated objects.
    study->setSeries({ std::make_shared<Series>(), std::make_shared<Series>() });
    patient->setStudies({ study, study });
    const QByteArray archive = KeyedArchiver::archivedDataWithRootList<Patient>({ patient, patient });
    // Tries every shorter prefix, from no bytes up to all but the last one. The full length is
    // left out because it would decode.
    for (int cut = 0; cut < archive.size(); ++cut)
        EXPECT_FALSE(KeyedUnarchiver::unarchiveListWithData<Patient>(archive.left(cut))) << cut;
    // The fixed seed gives the same byte sequences on each run, so a failure can be repeated.
    QRandomGenerator random(42);
    for (int i = 0; i < 2000; ++i) {
        // The upper bound is exclusive, so the length is 1 to 199 bytes. The buffer starts
        // uninitialized and the loop below fills every byte.
        QByteArray junk(int(random.bounded(1, 200)), Qt::Uninitialized);
        for (char &c : junk)
            c = char(random.bounded(256));
        // A huge claimed length must not be allocated: 0x9b = array with a 64-bit count.
        if (i % 4 == 0) junk = QByteArray("\x9b\x7f\xff\xff\xff\xff\xff\xff\xff", 9) + junk;
        auto list = KeyedUnarchiver::unarchiveListWithData<Patient>(junk);
        // Random bytes may happen to form a valid list, so a result is allowed. Each CBOR item
        // takes at least one byte, so a list can never have more entries than the input has bytes.
        EXPECT_TRUE(!list || list->size() <= size_t(junk.size()));
    }
}

TEST(Archive, ChunkedStringLengthsAreBoundedByTheInput)
{
    // Indefinite-length strings whose one chunk claims 2 GiB: once allocated
    // in full from six bytes of a key store item.
    for (const char *hex :
        { "5f5a7fffffe0", "7f7a7fffffe0", "5f41615a7fffffe0ff", "a1616b7f617a7a7fffffe0ff" })
        EXPECT_FALSE(KeyedUnarchiver::decodeCbor(QByteArray::fromHex(hex))) << hex;
    // Well-formed chunked strings still decode whole.
    EXPECT_EQ(
        KeyedUnarchiver::decodeCbor(QByteArray::fromHex("5f426162426364ff")), QCborValue(QByteArray("abcd")));
    // The text counterpart of the byte string check above: the chunks are joined into one value,
    // and the result keeps its type, text here and bytes there.
    EXPECT_EQ(
        KeyedUnarchiver::decodeCbor(QByteArray::fromHex("7f626162626364ff")), QCborValue(QString("abcd")));
    // A chunked string without chunks is valid and gives an empty value, which is different from a
    // failed decode.
    EXPECT_EQ(KeyedUnarchiver::decodeCbor(QByteArray::fromHex("5fff")), QCborValue(QByteArray("")));
    // The beginning of the valid text string above, cut off after three bytes. An unfinished
    // string gives nothing, not the part read so far.
    EXPECT_FALSE(KeyedUnarchiver::decodeCbor(QByteArray::fromHex("7f6261")));
}

TEST_F(ArchiveTest, CopiesKeepWhatTheSavedStoresNeed)
{
    auto connection = std::make_shared<Connection>();
    auto patient = std::make_shared<Patient>();
    patient->setPatientId(QString("P1"));
    patient->setCurrentStudyIndex(3);
    patient->setConnection(connection);
    patient->setStudies({ std::make_shared<Study>() });
    auto copy = patient->copyWithoutStudies();
    // Unlike an archive round trip, a copy keeps the selected study index.
    EXPECT_EQ(copy->currentStudyIndex(), 3);
    // Compares pointers: the copy shares the connection object with the original, so a change to
    // the connection shows in both.
    EXPECT_EQ(copy->connection(), connection);
    EXPECT_TRUE(copy->studies().empty());

    auto study = std::make_shared<Study>();
    study->setUid(QString("1.2"));
    study->setIsFavorite(true);
    study->setCountOfSeries(7);
    study->setSeries({ std::make_shared<Series>() });
    auto studyCopy = study->copyWithoutSeries();
    EXPECT_EQ(studyCopy->uid(), QString("1.2"));
    EXPECT_TRUE(studyCopy->isFavorite());
    // The count was set to 7 to make the reset visible. It goes back to 0 together with the
    // dropped series, while uid and favourite mark are kept.
    EXPECT_EQ(studyCopy->countOfSeries(), 0);
    EXPECT_TRUE(studyCopy->series().empty());
}

TEST_F(ArchiveTest, TwoRecordsOfOneWorkstationBothKeepAUsableKey)
{
    // A saved record and a roster record of the same workstation each add the
    // key under the same tag; neither may be left with a dead reference.
    const QString key = Cryptography::base64StringFromData(RsaKey::generate(1024)->publicPkcs1());
    Connection saved, fromRoster;
    for (Connection *c : { &saved, &fromRoster }) {
        c->setJabberID(QString("ws1@example.org"));
        c->setPublicKey(key);
    }
    ASSERT_TRUE(saved.getPublicKeyRef());
    ASSERT_TRUE(fromRoster.getPublicKeyRef()); // replaces the item saved had added
    // The repeated call is the point of the test: the item behind the first reference has been
    // replaced by now, and the connection must still hand out a key.
    EXPECT_TRUE(saved.getPublicKeyRef());
    EXPECT_TRUE(fromRoster.getPublicKeyRef());
}

TEST_F(ArchiveTest, ConnectionKeyReferenceFollowsTheKeyText)
{
    auto key = RsaKey::generate(1024);
    // A second, different key makes a stale cached reference visible, since its public bytes would
    // not match the new text.
    auto other = RsaKey::generate(1024);
    Connection c;
    c.setJabberID(QString("ws1@example.org"));
    EXPECT_FALSE(c.getPublicKeyRef()) << "no key text, nothing cached";
    c.setPublicKey(Cryptography::base64StringFromData(key->publicPkcs1()));
    auto first = c.getPublicKeyRef();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->publicPkcs1(), key->publicPkcs1());
    // Setting new key text must drop the reference cached for the old one, or data would go on
    // being sealed for the previous key.
    c.setPublicKey(Cryptography::base64StringFromData(other->publicPkcs1()));
    auto second = c.getPublicKeyRef();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->publicPkcs1(), other->publicPkcs1());
    auto added = CryptoUtilities::addPeerPublicKey("probe@example.org", key->publicPkcs1());
    auto found = KeyStore::shared().persistentReference(
        CryptoUtilities::kItemClass, CryptoUtilities::kKeyType, "peer.probe@example.org.public");
    ASSERT_TRUE(added && found);
    EXPECT_EQ(*added, *found) << "workstation keys are tagged peer.<JID>.public";
}

} // namespace
