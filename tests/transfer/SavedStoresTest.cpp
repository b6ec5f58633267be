// The saved workstations and saved studies: PIN-encrypted in the settings
// store, relinked at load, written back after every change.
#include "Classes/core/Connection.h"
#include "Classes/core/Cryptography.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/PinProvider.h"
#include "TransferTestEnvironment.h"

#include <QCborMap>

namespace
{

// One instance serves the whole test process, so its lists outlive a single test. The fixture
// therefore reloads them from the fresh settings before each test.
OrbiskDownloadManager &manager()
{
    return OrbiskDownloadManager::sharedInstance();
}

std::shared_ptr<Connection> workstation(const QString &jid, const QString &name = QStringLiteral("CT room"))
{
    auto c = std::make_shared<Connection>();
    c->setJabberID(jid);
    c->setConnectionName(name);
    return c;
}

std::shared_ptr<Series> series(const QString &uid)
{
    auto s = std::make_shared<Series>();
    s->setUid(uid);
    s->setImageCount(3);
    s->setModality(QStringLiteral("CT"));
    return s;
}

std::shared_ptr<Study> study(const QString &uid, std::vector<std::shared_ptr<Series>> list = {})
{
    auto s = std::make_shared<Study>();
    s->setUid(uid);
    s->setCountOfSeries(9); // as the workstation reported it; a saved copy starts at 0
    s->setSeries(list);
    return s;
}

// Builds a new record on each call, so a test can ask about a patient with an equal ID but a
// different object from the one it saved.
std::shared_ptr<Patient> patient(const QString &id, const std::shared_ptr<Connection> &connection)
{
    auto p = std::make_shared<Patient>();
    p->setPatientId(id);
    p->setName(QStringLiteral("DOE^JANE"));
    p->setConnection(connection);
    return p;
}

class SavedStores : public TransferTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first: it supplies the empty data folder, settings store and
        // PIN that the load below reads.
        TransferTest::SetUp();
        manager().loadSavedStores();
    }
    // A new run: the stores are read again from the settings file.
    void restart()
    {
        // The PIN is left alone, so whatever the test last set decides whether the reload can
        // decrypt the stores.
        SettingsStore::resetStandard();
        manager().loadSavedStores();
    }
};

// The store makes its own copies of the patient and the study but keeps the caller's series
// object. Saving that series again must neither add a second entry nor raise the count.
TEST_F(SavedStores, SavingASeriesTwiceKeepsOne)
{
    auto ws = workstation("ws@example.org");
    auto p = patient("P1", ws);
    auto st = study("ST1");
    auto se = series("SE1");
    manager().saveSeriesToDevice(se, st, p, ws);
    manager().saveSeriesToDevice(se, st, p, ws);

    auto saved = manager().getSavedPatient(p, ws);
    ASSERT_TRUE(saved);
    EXPECT_NE(saved, p); // a copy made for the store
    ASSERT_EQ(saved->studies().size(), 1u);
    // The study passed in reports 9 series; the saved copy counts only what was saved, which is 1
    // here.
    EXPECT_EQ(saved->studies()[0]->countOfSeries(), 1);
    ASSERT_EQ(saved->studies()[0]->series().size(), 1u);
    EXPECT_EQ(saved->studies()[0]->series()[0], se); // the caller's own record
    EXPECT_TRUE(manager().isSeriesDownloaded(se, st, p, ws));
    EXPECT_EQ(manager().getDownloadedSeries(se, st, p, ws), se);
}

// Removal cascades upwards: the study's count falls from 2 to 1 with the first series, and the
// last series takes its study and patient out of the store with it.
TEST_F(SavedStores, RemovingEverySeriesLeavesAnEmptyStore)
{
    auto ws = workstation("ws@example.org");
    auto p = patient("P1", ws);
    auto st = study("ST1");
    manager().saveSeriesToDevice(series("A"), st, p, ws);
    manager().saveSeriesToDevice(series("B"), st, p, ws);
    EXPECT_EQ(manager().getSavedPatient(p, ws)->studies()[0]->countOfSeries(), 2);

    manager().removeDownloadedSeriesWithUid("A", st, p, ws);
    EXPECT_EQ(manager().getSavedPatient(p, ws)->studies()[0]->countOfSeries(), 1);
    // A newly built series with UID "B" is enough, since the match is on the UID and not on the
    // object.
    manager().removeDownloadedSeries(series("B"), st, p, ws);
    EXPECT_FALSE(manager().getSavedPatient(p, ws));
    EXPECT_TRUE(manager().getSavedPatients().empty());

    // Reads the stored bytes without the manager: decrypt with the test PIN, then decode the CBOR.
    // An emptied store is still written, as an encrypted empty map, so the key stays present.
    auto plain
        = AES256::decryptWithPassphrase(*SettingsStore::standard().dataForKey("SavedPatients"), "1234");
    ASSERT_TRUE(plain);
    auto root = KeyedUnarchiver::decodeCbor(*plain);
    ASSERT_TRUE(root && root->isMap());
    EXPECT_TRUE(root->toMap().isEmpty());
}

// The workstation passed to a lookup or a removal does not narrow the match; patient, study and
// series IDs decide. If only one of the two compared workstations, a series could be shown as
// saved and yet not be removable.
TEST_F(SavedStores, RemovalMatchesByIdsAloneAsTheLookupsDo)
{
    auto first = workstation("one@example.org");
    auto second = workstation("two@example.org");
    auto st = study("ST1");
    auto se = series("SE1");
    manager().saveSeriesToDevice(se, st, patient("P1", first), first);
    EXPECT_TRUE(manager().isSeriesDownloaded(se, st, patient("P1", second), second)) << "found by ids alone";

    // Saved from the first workstation only: removing it through the second one's screens removes it.
    manager().saveSeriesToDevice(series("SE2"), study("ST2"), patient("P2", second), second);
    manager().removeDownloadedSeries(se, st, patient("P1", second), second);
    EXPECT_FALSE(manager().isSeriesDownloaded(se, st, patient("P1", first), first));
    EXPECT_FALSE(manager().getSavedPatient(patient("P1", first), first));
    EXPECT_TRUE(manager().getSavedPatient(patient("P2", second), second)) << "other entries stay";

    // Saved from both: one removal takes both copies, so the lookup agrees.
    manager().saveSeriesToDevice(se, st, patient("P1", first), first);
    manager().saveSeriesToDevice(se, st, patient("P1", second), second);
    // The same patient saved from two workstations makes two entries: P1 from the first, P1 from
    // the second, and P2 from the second make 3. Removing SE1 empties both P1 entries, which
    // leaves only P2.
    EXPECT_EQ(manager().getSavedPatients().size(), 3u);
    manager().removeDownloadedSeries(se, st, patient("P1", first), first);
    EXPECT_FALSE(manager().isSeriesDownloaded(se, st, patient("P1", second), second));
    EXPECT_EQ(manager().getSavedPatients().size(), 1u);

    // Nothing left to match: nothing changes.
    manager().removeDownloadedSeries(se, st, patient("P1", second), second);
    EXPECT_EQ(manager().getSavedPatients().size(), 1u);
}

// Whether a study counts as downloaded depends on the series list of the study passed in, each
// looked up in the store, and not on the reported count of 9. With the list A and B, saving A
// makes it partial, and saving B makes it complete and no longer partial.
TEST_F(SavedStores, StudyTestsWalkTheGivenSeriesList)
{
    auto ws = workstation("ws@example.org");
    auto p = patient("P1", ws);
    auto a = series("A");
    auto b = series("B");
    auto empty = study("ST1");
    // With no series in the list, none is missing, so the study counts as downloaded; none is
    // found either, so it is not partial.
    EXPECT_TRUE(manager().isStudyDownloaded(empty, p, ws));
    EXPECT_FALSE(manager().isStudyPartiallyDownloaded(empty, p, ws));

    auto st = study("ST1", { a, b });
    manager().saveSeriesToDevice(a, st, p, ws);
    EXPECT_FALSE(manager().isStudyDownloaded(st, p, ws));
    EXPECT_TRUE(manager().isStudyPartiallyDownloaded(st, p, ws));
    manager().saveSeriesToDevice(b, st, p, ws);
    EXPECT_TRUE(manager().isStudyDownloaded(st, p, ws));
    EXPECT_FALSE(manager().isStudyPartiallyDownloaded(st, p, ws));
    // A null study or a null workstation answers false, although the same study is fully saved at
    // this point.
    EXPECT_FALSE(manager().isStudyDownloaded(nullptr, p, ws));
    EXPECT_FALSE(manager().isStudyDownloaded(st, p, nullptr));

    // Removal walks the given list too. This record has the saved study's UID but no series, so
    // nothing goes; the next one lists only A, so B stays.
    manager().removeDownloadedStudy(empty, p, ws);
    EXPECT_TRUE(manager().isStudyDownloaded(st, p, ws)) << "an empty list removes nothing";
    manager().removeDownloadedStudy(study("ST1", { a }), p, ws);
    EXPECT_FALSE(manager().isSeriesDownloaded(a, st, p, ws));
    EXPECT_TRUE(manager().isSeriesDownloaded(b, st, p, ws)) << "not in the given list, stays saved";
}

// Saved workstations are compared by object identity, not by JID. Adding the same record again is
// ignored, while a second record with an equal JID becomes an entry of its own.
TEST_F(SavedStores, WorkstationsAreKeptByRecord)
{
    auto ws = workstation("ws@example.org");
    manager().addSavedConnection(ws);
    manager().addSavedConnection(ws);
    EXPECT_EQ(manager().getSavedConnections().size(), 1u);
    manager().addSavedConnection(workstation("ws@example.org"));
    EXPECT_EQ(manager().getSavedConnections().size(), 2u);
    manager().removeSavedConnection(workstation("ws@example.org")); // another record: nothing
    EXPECT_EQ(manager().getSavedConnections().size(), 2u);
    manager().removeSavedConnection(ws);
    ASSERT_EQ(manager().getSavedConnections().size(), 1u);
    // The entry that is left is the lookalike added second, which shows that removal picked the
    // exact record and not the first with that JID.
    EXPECT_NE(manager().getSavedConnections()[0], ws);
}

// Loading builds new objects, so the checks compare field values and not the pointers from before
// the restart. The one identity that must hold is between the loaded patient's connection and the
// loaded workstation.
TEST_F(SavedStores, SurviveARestartWithThePinAndRelinkToTheSavedWorkstation)
{
    auto ws = workstation("ws@example.org", "MR suite");
    ws->setPublicKey(QStringLiteral("AAAA"));
    manager().addSavedConnection(ws);
    auto se = series("SE1");
    auto st = study("ST1");
    st->setDescription(QStringLiteral("Head"));
    // The patient is given another record with the same JID as the saved workstation. After the
    // reload its connection must still be the saved workstation's own record.
    manager().saveSeriesToDevice(se, st, patient("P1", workstation("ws@example.org")), ws);
    // Only the workstations are committed by hand. The restart can find the saved study only
    // because saveSeriesToDevice wrote it itself.
    manager().commitSavedConnections();

    restart();
    ASSERT_EQ(manager().getSavedConnections().size(), 1u);
    auto loadedWs = manager().getSavedConnections()[0];
    EXPECT_NE(loadedWs, ws);
    EXPECT_EQ(loadedWs->connectionName(), QStringLiteral("MR suite"));
    EXPECT_EQ(loadedWs->publicKey(), QStringLiteral("AAAA"));
    const auto patients = manager().getSavedPatients();
    ASSERT_EQ(patients.size(), 1u);
    EXPECT_EQ(patients[0]->connection(), loadedWs) << "shares the saved workstation's record";
    // A change made through the workstation list must show through the patient, which would fail
    // if the load had built two records for one workstation.
    loadedWs->setIsOnline(true);
    EXPECT_TRUE(patients[0]->connection()->isOnline());
    ASSERT_EQ(patients[0]->studies().size(), 1u);
    EXPECT_EQ(patients[0]->studies()[0]->description(), QStringLiteral("Head"));
    EXPECT_EQ(patients[0]->studies()[0]->countOfSeries(), 1);
    EXPECT_EQ(patients[0]->studies()[0]->series()[0]->modality(), QStringLiteral("CT"));
    EXPECT_TRUE(manager().isSeriesDownloaded(se, st, patient("P1", loadedWs), loadedWs));

    // The entries are cipher text: neither the JID nor the name is readable.
    const QByteArray stored = *SettingsStore::standard().dataForKey("SavedPatients");
    EXPECT_FALSE(stored.contains("ws@example.org"));
    EXPECT_FALSE(SettingsStore::standard().dataForKey("Connections")->contains("MR suite"));
}

// Each store is encrypted as a whole under the PIN known when it is written, so after a PIN change
// the two stores can be under different PINs until both have been committed.
TEST_F(SavedStores, AnotherPinLoadsEmptyAndTheNextCommitReplaces)
{
    auto ws = workstation("ws@example.org");
    manager().addSavedConnection(ws);
    manager().saveSeriesToDevice(series("SE1"), study("ST1"), patient("P1", ws), ws);

    setPin("9999");
    // The load must fall back to empty lists without printing anything to stderr.
    testing::internal::CaptureStderr();
    restart();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(manager().getSavedConnections().empty());
    EXPECT_TRUE(manager().getSavedPatients().empty());
    EXPECT_TRUE(SettingsStore::standard().contains("SavedPatients")) << "kept until the next commit";

    // Adding a workstation writes only the workstation store, now under 9999. Back on 1234 that
    // store no longer decrypts, while the patients, untouched since they were written under 1234,
    // load again.
    manager().addSavedConnection(workstation("new@example.org"));
    setPin("1234");
    restart();
    EXPECT_TRUE(manager().getSavedConnections().empty()) << "replaced under the new PIN";
    EXPECT_EQ(manager().getSavedPatients().size(), 1u) << "not yet committed under the new PIN";
}

// An empty list that was never loaded differs from one that is really empty: committing the first
// would wipe the stored data.
TEST_F(SavedStores, StoresReadBeforeThePinIsKnownAreNeverOverwritten)
{
    auto ws = workstation("ws@example.org");
    manager().addSavedConnection(ws);
    manager().saveSeriesToDevice(series("SE1"), study("ST1"), patient("P1", ws), ws);

    // A run that makes the manager before its first sign-in reads nothing...
    PinProvider::setReader([] { return std::optional<QString>(); });
    restart();
    EXPECT_TRUE(manager().getSavedPatients().empty());
    // Without a PIN these commits must leave the stored bytes as they are; the lists in memory are
    // empty only because nothing could be read.
    manager().commitSavedConnections();
    manager().commitSavedPatients();
    // ...and once the PIN is known, the stores are read before anything is written.
    PinProvider::setReader([] { return std::optional<QString>(QStringLiteral("1234")); });
    // No restart comes before this, so asking for the list must itself trigger the load that was
    // put off.
    EXPECT_EQ(manager().getSavedConnections().size(), 1u);
    EXPECT_EQ(manager().getSavedPatients().size(), 1u);
}

TEST_F(SavedStores, ClearingSavedPatientsKeepsTheWorkstations)
{
    auto ws = workstation("ws@example.org");
    manager().addSavedConnection(ws);
    manager().saveSeriesToDevice(series("SE1"), study("ST1"), patient("P1", ws), ws);
    manager().clearAllSavedPatients();
    EXPECT_TRUE(manager().getSavedPatients().empty());
    // Clearing removes the key altogether, unlike taking out the last series, which leaves an
    // encrypted empty map behind.
    EXPECT_FALSE(SettingsStore::standard().contains("SavedPatients"));
    restart();
    EXPECT_EQ(manager().getSavedConnections().size(), 1u);
    EXPECT_TRUE(manager().getSavedPatients().empty());
}

TEST_F(SavedStores, DamagedEntriesLoadAsEmpty)
{
    // Each entry gets one step further through loading: bytes that do not decrypt, text that
    // decrypts but is not CBOR, and valid CBOR that holds a number where a map is expected.
    for (const QByteArray &bytes :
        { QByteArray("garbage"), *AES256::encryptWithPassphrase("not cbor", "1234"),
            *AES256::encryptWithPassphrase(QCborValue(42).toCbor(), "1234") }) {
        SettingsStore::standard().setData("Connections", bytes);
        SettingsStore::standard().setData("SavedPatients", bytes);
        restart();
        EXPECT_TRUE(manager().getSavedConnections().empty());
        EXPECT_TRUE(manager().getSavedPatients().empty());
    }
}

} // namespace
