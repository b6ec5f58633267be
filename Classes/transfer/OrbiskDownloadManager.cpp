/*
 * Fetches images from workstations and keeps the encrypted lists of saved workstations and saved
 * studies. A request becomes a file move, recorded under its message id and then sent as a
 * command; the images come back as XMPP messages or over bytestreams that the workstation offers.
 * Both roads meet in handleFileMoveMessage, which counts the image against its move, caches it and
 * queues the delegate calls for the main thread. The client thread and the main thread share the
 * moves, streams, queues and delegates, each guarded by its own lock. The saved lists are written
 * back only after they were read with a PIN.
 */
#include "Classes/transfer/OrbiskDownloadManager.h"

#include "Classes/core/Connection.h"
#include "Classes/core/Cryptography.h"
#include "Classes/core/OrbiskXMPFileMove.h"
#include "Classes/core/OrbiskXMPUtilities.h"
#include "Classes/core/Patient.h"
#include "Classes/core/RequestQueues.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/core/TavroAppDelegate.h"
#include "Classes/core/UIUtilities.h"
#include "Classes/core/XmppClientThread.h"
#include "Classes/transfer/OrbiskImage.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Classes/transfer/PinProvider.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/MainThread.h"
#include "Platform/Foundation/SettingsStore.h"
#include "Platform/Xmpp/IqReply.h"
#include "Platform/Xmpp/Jid.h"

#include <QCborMap>
#include <QCborValue>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

const QString kConnectionsKey = QStringLiteral("Connections");
const QString kSavedPatientsKey = QStringLiteral("SavedPatients");

// Builds the key of m_savedPatients, which is also the key in the stored map: the JID, a colon and
// the patient id, with an absent part left empty, so patient 17 of a@b is "a@b:17". The
// two-argument arg replaces both markers in one pass, so a "%2" inside the JID stays as it is.
// Entries already stored are found only while this format is kept.
QString savedPatientKey(const Patient &patient, const Connection &connection)
{
    return QStringLiteral("%1:%2").arg(
        connection.jabberID().value_or(QString()), patient.patientId().value_or(QString()));
}

// Both texts present and equal, case-sensitive.
bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // Two absent ids do not match either, so records without an id are not taken for one another.
    return a && b && *a == *b;
}

// The stored bytes decrypted with the PIN of the run; none in every other case.
std::optional<QByteArray> readEncryptedEntry(const QString &key)
{
    auto pin = PinProvider::userPin();
    auto cipher = SettingsStore::standard().dataForKey(key);
    if (!pin || !cipher) return std::nullopt;
    return AES256::decryptWithPassphrase(*cipher, *pin);
}

// Encrypts before it touches the store, so a missing PIN or a failed encryption returns false and
// leaves the former entry in place.
bool writeEncryptedEntry(const QString &key, const QByteArray &archive)
{
    auto pin = PinProvider::userPin();
    if (!pin) return false;
    auto cipher = AES256::encryptWithPassphrase(archive, *pin);
    if (!cipher) return false;
    SettingsStore::standard().setData(key, *cipher);
    return true;
}

} // namespace

namespace
{
// Guards the first load of the saved stores, which either thread may ask for.
std::mutex g_storesLoadLock;
} // namespace

// The constructor makes the first attempt to load. While no PIN is set, later calls test only the
// flag and the PIN, and the first call after the PIN is known reads the stores.
OrbiskDownloadManager &OrbiskDownloadManager::sharedInstance()
{
    // Made once, thread-safely, and never destroyed: a client thread that
    // outlives the bounded wait at exit still reaches it while the process's
    // static objects are destroyed.
    static OrbiskDownloadManager &instance = *new OrbiskDownloadManager;
    // Made before the PIN was known: read the stores as soon as it is.
    if (!instance.m_storesLoaded.load()) {
        // The flag is tested again under the lock because another thread may have loaded the
        // stores while this one waited. A second load would replace the records that callers may
        // already hold. The constructor takes the same lock, but has released it by now.
        std::unique_lock locker(g_storesLoadLock);
        if (!instance.m_storesLoaded.load() && PinProvider::userPin()) instance.loadSavedStoresLocked();
    }
    return instance;
}

// ---- Saved workstations and saved studies ------------------------------------

void OrbiskDownloadManager::loadSavedStores()
{
    // Unlike sharedInstance, this reads again even when the stores are loaded, so whatever was
    // held only in memory is replaced by the stored lists.
    std::unique_lock locker(g_storesLoadLock);
    loadSavedStoresLocked();
}

// Empties the lists and deletes their stored entries under the load lock, so a load on another
// thread cannot run between the two and bring the old entries back. m_storesLoaded keeps its
// value, so after a load with a PIN later additions are still written.
void OrbiskDownloadManager::forgetSavedStores()
{
    std::unique_lock locker(g_storesLoadLock);
    m_connections.clear();
    m_savedPatients.clear();
    SettingsStore &store = SettingsStore::standard();
    store.removeObjectForKey(kConnectionsKey);
    store.removeObjectForKey(kSavedPatientsKey);
}

// The caller holds g_storesLoadLock. The lists are emptied first, so an entry that is absent,
// cannot be decrypted or does not decode leaves its list empty and not stale. The counter goes up
// for attempts without a PIN too.
void OrbiskDownloadManager::loadSavedStoresLocked()
{
    m_storeLoadCount.fetch_add(1);
    m_connections.clear();
    m_savedPatients.clear();
    // Sampled before the entries are read. If the PIN is set in between, the flag stays false and
    // the next sharedInstance call loads again; sampled afterwards, it could mark stores as read
    // that were skipped for want of a PIN.
    const bool havePin = PinProvider::userPin().has_value();

    if (auto plain = readEncryptedEntry(kConnectionsKey))
        if (auto list = KeyedUnarchiver::unarchiveListWithData<Connection>(*plain))
            m_connections = std::move(*list);

    if (auto plain = readEncryptedEntry(kSavedPatientsKey)) {
        auto root = KeyedUnarchiver::decodeCbor(*plain);
        if (root && root->isMap()) {
            const QCborMap map = root->toMap();
            for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
                // An entry with another kind of key, or whose value does not decode as a Patient,
                // is skipped, and the remaining entries are still read.
                if (!it.key().isString()) continue;
                // Each value is one archived Patient; a one-entry map lets the
                // unarchiver check its class and read it.
                QCborMap holder;
                holder.insert(QStringLiteral("p"), it.value());
                if (auto patient = KeyedUnarchiver(holder).decodeObject<Patient>(QStringLiteral("p")))
                    m_savedPatients[it.key().toString()] = std::move(patient);
            }
        }
    }

    // A saved patient shares its saved workstation's record (the last of equal JIDs).
    for (auto &entry : m_savedPatients) {
        // A patient whose workstation is not in the saved list keeps the connection it was decoded
        // with.
        const auto &patient = entry.second;
        for (const auto &connection : m_connections)
            if (patient->connection() && sameText(patient->connection()->jabberID(), connection->jabberID()))
                patient->setConnection(connection);
    }
    // Set last: a thread that sees the flag sees the stores read.
    m_storesLoaded.store(havePin);
}

// Compares pointers, not JIDs: the same record is not added twice, but another object with an
// equal JID becomes a further entry.
void OrbiskDownloadManager::addSavedConnection(const std::shared_ptr<Connection> &connection)
{
    if (!connection
        || std::find(m_connections.begin(), m_connections.end(), connection) != m_connections.end())
        return;
    m_connections.push_back(connection);
    commitSavedConnections();
}

// Finds the record by pointer, so the caller must pass the object held in the list. An equal copy
// is ignored and nothing is written.
void OrbiskDownloadManager::removeSavedConnection(const std::shared_ptr<Connection> &connection)
{
    auto it = std::find(m_connections.begin(), m_connections.end(), connection);
    if (!connection || it == m_connections.end()) return;
    m_connections.erase(it);
    commitSavedConnections();
}

void OrbiskDownloadManager::commitSavedConnections()
{
    // Before a load with a PIN the list in memory can be empty while the stored one is not;
    // writing it then would wipe out the stored workstations.
    if (!m_storesLoaded) {
        Log::line(QStringLiteral("The saved workstations were not read yet; not written."));
        return;
    }
    writeEncryptedEntry(kConnectionsKey, KeyedArchiver::archivedDataWithRootList(m_connections));
}

// The vector is new but the Patient records are shared, so a change made to one of them changes
// the saved data and is stored by the next commit.
std::vector<std::shared_ptr<Patient>> OrbiskDownloadManager::getSavedPatients() const
{
    std::vector<std::shared_ptr<Patient>> list;
    list.reserve(m_savedPatients.size());
    for (const auto &entry : m_savedPatients)
        list.push_back(entry.second);
    return list;
}

// Looks up by workstation and patient id together, unlike findSavedSeries, which accepts a copy
// from whichever workstation it came.
std::shared_ptr<Patient> OrbiskDownloadManager::getSavedPatient(
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection) const
{
    if (!patient || !connection) return nullptr;
    auto it = m_savedPatients.find(savedPatientKey(*patient, *connection));
    return it == m_savedPatients.end() ? nullptr : it->second;
}

// Replaces the whole record under the same key, saved studies included. saveSeriesToDevice
// therefore calls it only for a patient not saved before, and changes an existing record in place.
void OrbiskDownloadManager::addSavedPatient(
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection)
{
    if (!patient || !connection) return;
    m_savedPatients[savedPatientKey(*patient, *connection)] = patient;
    commitSavedPatients();
}

void OrbiskDownloadManager::removeSavedPatient(
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection)
{
    if (!patient || !connection) return;
    m_savedPatients.erase(savedPatientKey(*patient, *connection));
    commitSavedPatients();
}

void OrbiskDownloadManager::commitSavedPatients()
{
    if (!m_storesLoaded) {
        Log::line(QStringLiteral("The saved studies were not read yet; not written."));
        return;
    }
    QCborMap map;
    for (const auto &entry : m_savedPatients)
        map.insert(entry.first, KeyedArchiver::encodeRecord(*entry.second));
    // The whole map is encoded anew at each commit. The store is flushed only if the entry was
    // really written; without a PIN there is nothing new to flush.
    if (writeEncryptedEntry(kSavedPatientsKey, QCborValue(map).toCbor()))
        SettingsStore::standard().synchronize();
}

// Deletes the stored entry where commitSavedPatients would write an empty map, so it also works
// without a PIN and before the stores were read.
void OrbiskDownloadManager::clearAllSavedPatients()
{
    m_savedPatients.clear();
    SettingsStore::standard().removeObjectForKey(kSavedPatientsKey);
}

// Records the series under its patient and study; the images themselves are not fetched or copied
// here. A new patient or study is entered as a copy without its children, so that only the series
// passed here shows as saved and not everything else the caller's records list.
void OrbiskDownloadManager::saveSeriesToDevice(const std::shared_ptr<Series> &series,
    const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient,
    const std::shared_ptr<Connection> &connection)
{
    if (!series || !study || !patient || !connection) return;
    auto savedPatient = getSavedPatient(patient, connection);
    const bool isNewPatient = !savedPatient;
    if (isNewPatient) savedPatient = patient->copyWithoutStudies();

    std::shared_ptr<Study> savedStudy;
    for (const auto &candidate : savedPatient->studies())
        if (sameText(candidate->uid(), study->uid())) {
            savedStudy = candidate;
            break;
        }
    if (!savedStudy) {
        savedStudy = study->copyWithoutSeries();
        auto studies = savedPatient->studies();
        studies.push_back(savedStudy);
        savedPatient->setStudies(studies);
    }

    const auto &savedSeries = savedStudy->series();
    const bool alreadySaved = std::any_of(savedSeries.begin(), savedSeries.end(),
        [&](const auto &s) { return sameText(s->uid(), series->uid()); });
    // A series that is already recorded does not raise the count or enter the list twice.
    // Otherwise the caller's Series object itself goes into the list, so later changes to it show
    // in the saved data.
    if (!alreadySaved) {
        savedStudy->setCountOfSeries(savedStudy->countOfSeries() + 1);
        auto list = savedSeries;
        list.push_back(series);
        savedStudy->setSeries(list);
    }

    // A new patient has to enter m_savedPatients, which addSavedPatient does before it writes. An
    // existing one was changed in place in the map and only needs writing.
    if (isNewPatient)
        addSavedPatient(savedPatient, connection);
    else
        commitSavedPatients();
}

void OrbiskDownloadManager::removeDownloadedSeries(const std::shared_ptr<Series> &series,
    const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient,
    const std::shared_ptr<Connection> &connection)
{
    if (series && series->uid()) removeDownloadedSeriesWithUid(*series->uid(), study, patient, connection);
}

void OrbiskDownloadManager::removeDownloadedSeriesWithUid(const QString &seriesUid,
    const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient,
    const std::shared_ptr<Connection> &)
{
    // Matched by ids alone, as the lookups match: every saved copy goes, so a
    // series saved from two workstations no longer shows as saved afterwards.
    if (!study || !patient) return;
    bool changed = false;
    for (auto entry = m_savedPatients.begin(); entry != m_savedPatients.end();) {
        const auto savedPatient = entry->second;
        if (!sameText(savedPatient->patientId(), patient->patientId())) {
            ++entry;
            continue;
        }
        // A copy that the loop below shrinks; the patient gets it back only if a study was
        // dropped. The series list is changed on the shared Study record itself, so a study that
        // merely lost one series needs no setStudies.
        auto studies = savedPatient->studies();
        const std::size_t before = studies.size();
        bool patientChanged = false;
        for (auto studyIt = studies.begin(); studyIt != studies.end();) {
            const auto &savedStudy = *studyIt;
            auto list = savedStudy->series();
            auto it = std::find_if(
                list.begin(), list.end(), [&](const auto &s) { return s->uid() && *s->uid() == seriesUid; });
            if (!sameText(savedStudy->uid(), study->uid()) || it == list.end()) {
                ++studyIt;
                continue;
            }
            list.erase(it);
            savedStudy->setSeries(list);
            savedStudy->setCountOfSeries(savedStudy->countOfSeries() - 1);
            patientChanged = true;
            // A study without series is dropped, and below a patient without studies. With series
            // A and B saved, removing A leaves the study with B; removing B then takes the study
            // out, and the patient too if that was the last study. erase returns the next
            // position, so the loop does not step past it.
            studyIt = list.empty() ? studies.erase(studyIt) : studyIt + 1;
        }
        if (!patientChanged) {
            ++entry;
            continue;
        }
        changed = true;
        if (studies.size() != before) savedPatient->setStudies(studies);
        entry = studies.empty() ? m_savedPatients.erase(entry) : std::next(entry);
    }
    // One write covers all the copies removed; when nothing matched, the store is left alone.
    if (changed) commitSavedPatients();
}

void OrbiskDownloadManager::removeDownloadedStudy(const std::shared_ptr<Study> &study,
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection)
{
    if (!study || !patient || !connection) return;
    // The caller's list, as the series query filled it.
    const auto seriesList = study->series();
    // seriesList is a copy because study may be the saved record itself, whose own list shrinks
    // with each removal.
    for (const auto &series : seriesList)
        removeDownloadedSeries(series, study, patient, connection);
}

// Matches patient id, study uid and series uid through all saved patients, without regard to the
// workstation. study and patient must not be null; getDownloadedSeries tests them before it calls
// this.
std::shared_ptr<Series> OrbiskDownloadManager::findSavedSeries(const QString &seriesUid,
    const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient) const
{
    for (const auto &entry : m_savedPatients) {
        const auto &savedPatient = entry.second;
        if (!sameText(savedPatient->patientId(), patient->patientId())) continue;
        for (const auto &savedStudy : savedPatient->studies()) {
            if (!sameText(savedStudy->uid(), study->uid())) continue;
            for (const auto &savedSeries : savedStudy->series())
                if (savedSeries->uid() && *savedSeries->uid() == seriesUid) return savedSeries;
        }
    }
    return nullptr;
}

std::shared_ptr<Series> OrbiskDownloadManager::getDownloadedSeries(const std::shared_ptr<Series> &series,
    const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient,
    const std::shared_ptr<Connection> &) const
{
    if (!series || !series->uid() || !study || !patient) return nullptr;
    return findSavedSeries(*series->uid(), study, patient);
}

bool OrbiskDownloadManager::isSeriesDownloaded(const std::shared_ptr<Series> &series,
    const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient,
    const std::shared_ptr<Connection> &connection) const
{
    return getDownloadedSeries(series, study, patient, connection) != nullptr;
}

// True unless some listed series is not saved. An empty series list therefore gives true here and
// false in isStudyPartiallyDownloaded, so both answers mean something only once the study's series
// are known.
bool OrbiskDownloadManager::isStudyDownloaded(const std::shared_ptr<Study> &study,
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection) const
{
    if (!study || !patient || !connection) return false;
    for (const auto &series : study->series())
        if (!isSeriesDownloaded(series, study, patient, connection)) return false;
    return true;
}

bool OrbiskDownloadManager::isStudyPartiallyDownloaded(const std::shared_ptr<Study> &study,
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection) const
{
    if (!study || !patient || !connection) return false;
    bool someFound = false;
    bool someMissing = false;
    // The condition chooses which of the two flags is set. With series A saved and series B not,
    // both end up true and the study is partial; with both saved, only someFound is set.
    for (const auto &series : study->series())
        (isSeriesDownloaded(series, study, patient, connection) ? someFound : someMissing) = true;
    return someFound && someMissing;
}

// ---- Downloads -----------------------------------------------------------------

namespace
{

// Each read on a bytestream runs up to and including this text, which makes one chunk end where
// one message stanza ends.
const QByteArray kStanzaTerminator = QByteArrayLiteral("</message>");
const QString kFeatureNegNs = QStringLiteral("http://jabber.org/protocol/feature-neg");
// A stream that brought fewer new bytes than this since the previous timeout is taken as stalled
// in tcpStreamShouldExtendRead.
constexpr qint64 kMinimumProgressBytes = 100;

// The child of the given local name in the given namespace (declared on it or inherited).
XmlElement::Ptr childInNamespace(const XmlElement &element, const QString &name, const QString &ns)
{
    for (const auto &child : element.children())
        if (child->localName() == name
            && (child->namespaceURI() == ns || child->attribute(QStringLiteral("xmlns")) == ns))
            return child;
    return nullptr;
}

// True for well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *end = p + bytes.size();
    while (p < end) {
        // Image stanzas are almost all ASCII (base64): skip it eight bytes at a time.
        while (end - p >= 8) {
            quint64 word;
            // Copied with memcpy because p need not lie on an eight-byte boundary. The mask picks
            // the top bit of each byte: one set bit means a byte outside ASCII, and the code below
            // then moves on by single characters until the next eight bytes are clear.
            memcpy(&word, p, 8);
            if (word & 0x8080808080808080ULL) break;
            p += 8;
        }
        if (p >= end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length;
        quint32 min;
        quint32 value;
        // The lead byte gives the length, the smallest value that needs this length, and the first
        // bits. For C3 A9 the length is 2 and the value starts as 3; A9 adds its low six bits,
        // 0x29, giving 0xE9, which is above 0x80 and accepted. C0 80 would give 0, below 0x80, and
        // is refused as overlong.
        if ((c & 0xE0) == 0xC0) {
            length = 2, min = 0x80, value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, min = 0x800, value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, min = 0x10000, value = c & 0x07;
        } else {
            // Reached by a continuation byte without a lead byte and by F8 to FF, which begin no
            // sequence.
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes would be
        // read.
        if (end - p < length) return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            value = (value << 6) | (p[i] & 0x3F);
        }
        if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        p += length;
    }
    return true;
}

QString jabberIdOf(const OrbiskXMPFileMove &move)
{
    return move.connection() ? move.connection()->jabberID().value_or(QString()) : QString();
}

} // namespace

// The manager as the reply delegate of its own file-move commands.
class OrbiskDownloadManager::ReplyDelegate : public XmppReplyDelegate
{
public:
    // One instance goes out with each command as its reply delegate. Its address also tells the
    // request queue which commands are this manager's when stopAllDownloads withdraws them.
    explicit ReplyDelegate(OrbiskDownloadManager &owner)
        : m_owner(owner)
    {
    }
    void xmppClientDidReceiveMessage(XmppClient *client, const XmlElement::Ptr &message) override
    {
        m_owner.xmppClientDidReceiveMessage(client, message);
    }

private:
    OrbiskDownloadManager &m_owner;
};

// The endpoint and stream callbacks, on the client thread.
class OrbiskDownloadManager::StreamReader : public BytestreamEndpointDelegate, public TcpStreamDelegate
{
public:
    explicit StreamReader(OrbiskDownloadManager &owner)
        : m_owner(owner)
    {
    }
    void bytestreamDidSucceed(BytestreamEndpoint *endpoint, TcpStream *stream) override
    {
        m_owner.bytestreamDidSucceed(endpoint, stream);
    }
    void bytestreamDidFail(BytestreamEndpoint *endpoint) override { m_owner.bytestreamDidFail(endpoint); }
    void tcpStreamDidReadData(TcpStream *stream, const QByteArray &data, long) override
    {
        m_owner.tcpStreamDidRead(stream, data);
    }
    double tcpStreamShouldTimeoutReadWithTag(
        TcpStream *stream, long, double elapsed, qint64 bytesDone) override
    {
        return m_owner.tcpStreamShouldExtendRead(stream, elapsed, bytesDone);
    }
    void tcpStreamDidExceedReadLimit(TcpStream *stream) override { m_owner.tcpStreamDidExceedLimit(stream); }
    void tcpStreamPeerDidClose(TcpStream *stream, qint64 partialBytes) override
    {
        m_owner.tcpStreamPeerDidClose(stream, partialBytes);
    }

private:
    OrbiskDownloadManager &m_owner;
};

void OrbiskDownloadManager::ClientDelegate::clientDidReceiveMessage(
    XmppClient *client, const XmlElement::Ptr &message)
{
    m_owner.xmppClientDidReceiveMessage(client, message);
}

void OrbiskDownloadManager::ClientDelegate::clientDidReceiveIQ(XmppClient *client, const XmlElement::Ptr &iq)
{
    m_owner.xmppClientDidReceiveIQ(client, iq);
}

OrbiskDownloadManager::OrbiskDownloadManager()
    : m_lastReadTime(QDateTime::currentDateTimeUtc())
    , m_streamReader(std::make_unique<StreamReader>(*this))
    , m_replyDelegate(std::make_shared<ReplyDelegate>(*this))
    , m_road(applicationRoad())
{
    // Without a PIN this leaves both lists empty and the flag false, and sharedInstance tries
    // again later.
    std::unique_lock locker(g_storesLoadLock);
    loadSavedStoresLocked();
}

// Gathers the manager's calls into the application as functions that setRoad can replace. Those
// that need the app delegate look it up at each call, and do nothing or give an empty or false
// answer while it, its queues or its client thread does not exist.
OrbiskDownloadManager::Road OrbiskDownloadManager::applicationRoad()
{
    Road road;
    road.sendOrbiskXMPCommand
        = [](const std::shared_ptr<OrbiskXMPBase> &command, const std::shared_ptr<Connection> &connection,
              const std::shared_ptr<XmppReplyDelegate> &delegate) {
              if (auto app = TavroAppDelegate::sharedInstance())
                  app->sendOrbiskXMPCommand(command, connection, delegate);
          };
    road.removeMessagesWithDelegate = [](const XmppReplyDelegate *delegate) {
        if (auto app = TavroAppDelegate::sharedInstance()) app->removeMessagesWithDelegate(delegate);
    };
    road.removeMessageWithCommand = [](const OrbiskXMPBase *command) {
        auto app = TavroAppDelegate::sharedInstance();
        if (app && app->requestQueues()) app->requestQueues()->removeMessageWithCommand(command);
    };
    road.getClientJabberId = [] {
        auto app = TavroAppDelegate::sharedInstance();
        return app ? app->getClientJabberId() : QString();
    };
    road.requestCleanUpDownloads = [] {
        auto app = TavroAppDelegate::sharedInstance();
        return app && app->xmppClientThread() && app->xmppClientThread()->requestCleanUpDownloads();
    };
    road.cleanUpDownloads = [] {
        auto app = TavroAppDelegate::sharedInstance();
        return app && app->xmppClientThread() && app->xmppClientThread()->cleanUpDownloads.load();
    };
    road.alertDownloadDisconnect = [] {
        auto app = TavroAppDelegate::sharedInstance();
        if (app && app->xmppClientThread()) app->xmppClientThread()->alertDownloadDisconnect();
    };
    road.isOnClientThread = [] {
        auto app = TavroAppDelegate::sharedInstance();
        return app && app->xmppClientThread() && app->xmppClientThread()->isCurrentThread();
    };
    road.showAlert
        = [](const QString &title, const QString &message) { UIUtilities::showAlert(title, message); };
    return road;
}

void OrbiskDownloadManager::setRoad(const Road &road)
{
    std::unique_lock locker(m_roadLock);
    m_road = road;
}

// Returns a copy, so callers run the functions without holding m_roadLock, and one operation keeps
// the same set even if setRoad is called meanwhile. A function may be unset, which is why callers
// test each one before using it.
OrbiskDownloadManager::Road OrbiskDownloadManager::road() const
{
    std::unique_lock locker(m_roadLock);
    return m_road;
}

// Delegates are registered under this key and queueCallbacks looks them up with it, so both must
// spell the JID alike. Full images and thumbnails have separate listeners: series 1.2 of a@b gives
// "a@b:1.2:F" or "a@b:1.2:T".
QString OrbiskDownloadManager::getImageDownloadKey(
    const QString &seriesId, const QString &connectionId, bool isThumbnail)
{
    // Concatenated, never QString::arg: a "%1" inside a uid must stay as it is.
    return connectionId + QLatin1Char(':') + seriesId + QLatin1Char(':')
        + (isThumbnail ? QLatin1Char('T') : QLatin1Char('F'));
}

// Requests those images from startIndex to endIndex, both included, that the cache lacks, as one
// move made of index ranges. Returns true only when a new move was recorded. On false nothing was
// sent, though the delegate may have joined a full-size download already under way.
bool OrbiskDownloadManager::beginImageDownload(qint32 startIndex, qint32 endIndex,
    const std::shared_ptr<Series> &series, const std::shared_ptr<Connection> &connection, bool isThumbnail,
    const std::shared_ptr<OrbiskDownloadManagerDelegate> &delegate)
{
    // A request counts as activity, so a stall measured with hasBeenLessThanNSecondsSinceLastRead
    // runs from here and not from some earlier transfer.
    updateLastReadTime();
    if (!series || !connection || !series->uid() || !connection->jabberID()) return false;
    const QString seriesId = *series->uid();
    const QString jabberId = *connection->jabberID();
    OrbiskImageManager &cache = OrbiskImageManager::sharedInstance();
    if (!isThumbnail) {
        // A second full-size request for a series only joins the listeners, since another move
        // would fetch the same images twice. Thumbnail requests are not held back by this.
        if (isSeriesDownloading(series)) {
            addImageDownloadDelegate(delegate, seriesId, jabberId, false);
            return false;
        }
        // Nothing is left to fetch once the cache holds as many images as the series counts. A
        // series with an image count of 0 stops here as well.
        if (cache.getNumberOfCachedImagesForSeriesID(seriesId, connection, false) >= series->imageCount())
            return false;
    }
    if (startIndex < 0 || startIndex > endIndex) return false;

    // An image count from the network may be huge: the walk is bounded.
    qint64 last = endIndex;
    // last is 64 bits wide, so an endIndex at the top of qint32 overflows neither this count nor
    // last + 1 in the loop. Images beyond the limit are left for a later request.
    if (last - startIndex + 1 > kMaxImagesPerRequest) {
        last = startIndex + kMaxImagesPerRequest - 1;
        Log::line(QStringLiteral("Image request for %1 limited to %2 images.")
                      .arg(seriesId, QString::number(kMaxImagesPerRequest)));
    }
    auto move = std::make_shared<OrbiskXMPFileMove>();
    qint64 missing = 0;
    qint64 runStart = -1;
    // Runs one index past last; that extra index counts as not missing and so closes a run that
    // reaches the end. With 0 to 5 asked for and only 2 cached, the range 0-1 closes at index 2,
    // the range 3-5 closes at index 6, and missing is 5.
    for (qint64 index = startIndex; index <= last + 1; ++index) {
        const bool isMissing
            = index <= last && !cache.orbiskImageIsCached(qint32(index), seriesId, jabberId, isThumbnail);
        if (isMissing) {
            ++missing;
            if (runStart < 0) runStart = index;
        } else if (runStart >= 0) {
            move->ranges().push_back(
                OrbiskXMPFileMoveRange::fileMoveRangeWithStartIndex(qint32(runStart), qint32(index - 1)));
            runStart = -1;
        }
    }
    // Everything asked for is cached. The delegate is not registered either, as no image will come
    // for it.
    if (move->ranges().empty()) return false;

    move->setRequestViaTURN(true);
    move->setRequestThumbnail(isThumbnail);
    move->setDestJid(road().getClientJabberId ? road().getClientJabberId() : QString());
    move->setSeriesId(seriesId);
    move->setConnection(connection);
    if (isThumbnail) {
        move->setThumbnailWidth(100);
        move->setThumbnailHeight(100);
    }
    // The move ends when this count reaches zero, so it starts from the images really requested
    // and not from the width of the index range.
    move->setImagesLeftToReceive(qint32(missing));
    move->setTotalImages(qint32(missing));
    {
        // The move is recorded and the delegate registered before the command goes out. An answer
        // can arrive on the client thread at once, and handleFileMoveMessage drops an image whose
        // move it does not find.
        std::unique_lock locker(m_fileMovesLock);
        m_fileMoves[move->messageId()] = move;
    }
    addImageDownloadDelegate(delegate, seriesId, jabberId, isThumbnail);
    const Road r = road();
    if (r.sendOrbiskXMPCommand) r.sendOrbiskXMPCommand(move, connection, m_replyDelegate);
    Log::line(QStringLiteral("Downloading images for ") + seriesId + QLatin1Char('-')
        + QString::number(startIndex) + QStringLiteral("->") + QString::number(endIndex));
    return true;
}

// Asks for indexes 0 to imageCount - 1 without a delegate, so the images are reported only to
// delegates registered for this series by other calls. The study, the patient and the flag play no
// part.
bool OrbiskDownloadManager::beginSeriesDownload(const std::shared_ptr<Series> &series,
    const std::shared_ptr<Study> &, const std::shared_ptr<Patient> &,
    const std::shared_ptr<Connection> &connection, bool)
{
    if (!series || isSeriesDownloading(series)) return false;
    return beginImageDownload(0, series->imageCount() - 1, series, connection, false, nullptr);
}

// Registers the delegate under the key, and the key under the delegate's address, each once
// however often it is called. The delegate is held weakly, so being registered does not keep it
// alive.
void OrbiskDownloadManager::addImageDownloadDelegate(
    const std::shared_ptr<OrbiskDownloadManagerDelegate> &delegate, const QString &seriesId,
    const QString &connectionId, bool isThumbnail)
{
    if (!delegate) return;
    const QString key = getImageDownloadKey(seriesId, connectionId, isThumbnail);
    // The order of removeDelegate (reverse, then keys, then list): the other
    // order deadlocks against a removal running on another thread.
    std::unique_lock reverseLocker(m_reverseDictLock);
    std::unique_lock dictLocker(m_delegateDictLock);
    auto &list = m_imageDownloadDelegateDict[key];
    if (!list) list = std::make_shared<DelegateList>();
    std::unique_lock listLocker(list->lock);
    const bool present = std::any_of(list->delegates.begin(), list->delegates.end(),
        [&](const RegisteredDelegate &d) { return d.identity == delegate.get(); });
    if (!present) list->delegates.push_back({ delegate.get(), delegate });
    auto &keys = m_imageDownloadDelegateReverseDict[delegate.get()];
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
}

// Uses the reverse index to visit only the keys this delegate was registered under. It compares
// raw addresses, so it also works from the delegate's destructor, when weak pointers to it have
// already expired.
void OrbiskDownloadManager::removeDelegate(const OrbiskDownloadManagerDelegate *delegate)
{
    if (!delegate) return;
    std::unique_lock reverseLocker(m_reverseDictLock);
    auto entry = m_imageDownloadDelegateReverseDict.find(delegate);
    if (entry == m_imageDownloadDelegateReverseDict.end()) return;
    for (const QString &key : entry->second) {
        std::unique_lock dictLocker(m_delegateDictLock);
        auto found = m_imageDownloadDelegateDict.find(key);
        if (found == m_imageDownloadDelegateDict.end()) continue;
        bool empty;
        {
            std::unique_lock listLocker(found->second->lock);
            auto &list = found->second->delegates;
            list.erase(std::remove_if(list.begin(), list.end(),
                           [&](const RegisteredDelegate &d) { return d.identity == delegate; }),
                list.end());
            empty = list.empty();
        }
        // Erased only after the inner block has released the list's lock, because this may destroy
        // the list and the mutex inside it.
        if (empty) m_imageDownloadDelegateDict.erase(found);
    }
    m_imageDownloadDelegateReverseDict.erase(entry);
}

// Matches the series uid alone, whichever workstation the move goes to. Pending thumbnail moves do
// not count.
bool OrbiskDownloadManager::isSeriesDownloading(const std::shared_ptr<Series> &series) const
{
    if (!series || !series->uid()) return false;
    std::unique_lock locker(m_fileMovesLock);
    return std::any_of(m_fileMoves.begin(), m_fileMoves.end(), [&](const auto &entry) {
        return !entry.second->requestThumbnail() && entry.second->seriesId() == *series->uid();
    });
}

// One pending full-size move of whatever series is enough to refuse a new download; thumbnail
// moves do not stand in the way. The alert is shown after the lock is released, so the interface
// never runs under m_fileMovesLock.
bool OrbiskDownloadManager::shouldAllowDownload(bool showAlert)
{
    bool fullMovePending;
    {
        std::unique_lock locker(m_fileMovesLock);
        fullMovePending = std::any_of(m_fileMoves.begin(), m_fileMoves.end(),
            [](const auto &entry) { return !entry.second->requestThumbnail(); });
    }
    if (!fullMovePending) return true;
    const Road r = road();
    if (showAlert && r.showAlert)
        r.showAlert(QStringLiteral("Download Alert"),
            QStringLiteral(
                "You currently have another item downloading. Please cancel the current download to "
                "begin a new one."));
    return false;
}

// Forgets the moves, callbacks and waiting texts first, then has the client thread close the
// sockets and waits for it a limited time. With the moves gone, an image that still arrives finds
// no pending move and is dropped.
void OrbiskDownloadManager::stopAllDownloads()
{
    const Road r = road();
    if (r.isOnClientThread && r.isOnClientThread()) {
        // It would wait for itself.
        Log::line(QStringLiteral("stopAllDownloads called on the client thread; ignored."));
        return;
    }
    // Released outside the locks: a record may hold a delegate's last reference.
    std::map<QString, std::shared_ptr<OrbiskXMPFileMove>> moves;
    std::deque<OrbiskImageDownloadedDelegateParams> records;
    {
        std::unique_lock locker(m_fileMovesLock);
        moves.swap(m_fileMoves);
    }
    {
        std::unique_lock locker(m_callbacksLock);
        records.swap(m_callbacks);
    }
    {
        std::unique_lock locker(m_imageMessagesLock);
        m_imageMessages.clear();
    }
    // The stopped moves' commands must not go out after a reconnection.
    if (r.removeMessagesWithDelegate) r.removeMessagesWithDelegate(m_replyDelegate.get());
    records.clear();
    moves.clear();
    // False means that no clean-up was requested, for instance because there is no client thread,
    // so there is no flag to wait for.
    if (!r.requestCleanUpDownloads || !r.requestCleanUpDownloads()) return;
    // The client thread may be held in tcpStreamDidRead, waiting for the main thread to take a
    // text. It must be let go before the wait below, or it could not get to closing the sockets.
    wakeQueuedReader();
    QElapsedTimer waited;
    waited.start();
    while (r.cleanUpDownloads && r.cleanUpDownloads()) {
        if (waited.elapsed() > kStopWaitMilliseconds) {
            Log::line(QStringLiteral("The bytestreams were not closed within %1 ms; not waiting longer.")
                          .arg(kStopWaitMilliseconds));
            return;
        }
        QThread::msleep(10);
    }
}

// Makes one record for each living delegate of the series. A record holds a strong reference, so
// the delegate cannot go away between here and its call. The delegates are not called under these
// locks, because a callback may itself add or remove delegates.
void OrbiskDownloadManager::queueCallbacks(const std::shared_ptr<OrbiskImage> &image, const QString &jabberId,
    bool isThumbnail, qint32 remaining, qint32 total)
{
    if (!image || !image->seriesId()) return;
    const QString key = getImageDownloadKey(*image->seriesId(), jabberId, isThumbnail);
    {
        std::unique_lock dictLocker(m_delegateDictLock);
        auto found = m_imageDownloadDelegateDict.find(key);
        if (found == m_imageDownloadDelegateDict.end()) return;
        std::unique_lock listLocker(found->second->lock);
        for (const RegisteredDelegate &registered : found->second->delegates) {
            OrbiskImageDownloadedDelegateParams record;
            record.m_delegate = registered.delegate.lock();
            if (!record.m_delegate) continue; // gone without removing itself
            record.m_orbiskImage = image;
            record.m_index = image->imageIndex();
            record.m_remaining = remaining;
            record.m_total = total;
            std::unique_lock queueLocker(m_callbacksLock);
            m_callbacks.push_back(std::move(record));
        }
    }
    if (MainThread::isCurrent())
        dispatchCallbacks();
    else
        MainThread::post([this] { dispatchCallbacks(); });
}

void OrbiskDownloadManager::dispatchCallbacks()
{
    // Drains the whole queue, so a dispatch posted later may find it empty. Each record is taken
    // out under the lock and delivered without it, which lets a callback start or stop downloads.
    // A stop made from a callback empties the queue and thereby ends this loop.
    for (;;) {
        OrbiskImageDownloadedDelegateParams record;
        {
            std::unique_lock locker(m_callbacksLock);
            if (m_callbacks.empty()) return;
            record = std::move(m_callbacks.front());
            m_callbacks.pop_front();
        }
        notifyDelegate(
            record.delegate(), record.orbiskImage(), record.index(), record.remaining(), record.total());
    }
}

void OrbiskDownloadManager::notifyDelegate(const std::shared_ptr<OrbiskDownloadManagerDelegate> &delegate,
    const std::shared_ptr<OrbiskImage> &image, qint32 index, qint32 remaining, qint32 total)
{
    if (delegate) delegate->orbiskImageDownloaded(image, index, remaining, total);
}

void OrbiskDownloadManager::updateLastReadTime()
{
    std::unique_lock locker(m_lastReadLock);
    m_lastReadTime = QDateTime::currentDateTimeUtc();
}

bool OrbiskDownloadManager::hasBeenLessThanNSecondsSinceLastRead(double seconds) const
{
    // Bounded so that the milliseconds fit in qint64: 1e9 seconds are 1e12 ms. Positive infinity
    // becomes 1e9; negative infinity and NaN become -1e9, which makes the answer false. With a
    // last read at 12:00:00 and 30 seconds, the answer stays true up to 12:00:30.
    const double bounded
        = std::isfinite(seconds) ? std::clamp(seconds, -1e9, 1e9) : (seconds > 0 ? 1e9 : -1e9);
    return lastReadTime().addMSecs(qint64(bounded * 1000.0)) >= QDateTime::currentDateTimeUtc();
}

QDateTime OrbiskDownloadManager::lastReadTime() const
{
    std::unique_lock locker(m_lastReadLock);
    return m_lastReadTime;
}

int OrbiskDownloadManager::pendingFileMoveCount() const
{
    std::unique_lock locker(m_fileMovesLock);
    return int(m_fileMoves.size());
}

std::vector<std::shared_ptr<OrbiskXMPFileMove>> OrbiskDownloadManager::pendingFileMoves() const
{
    std::unique_lock locker(m_fileMovesLock);
    std::vector<std::shared_ptr<OrbiskXMPFileMove>> list;
    for (const auto &entry : m_fileMoves)
        list.push_back(entry.second);
    return list;
}

int OrbiskDownloadManager::queuedCallbackCount() const
{
    std::unique_lock locker(m_callbacksLock);
    return int(m_callbacks.size());
}

int OrbiskDownloadManager::bytestreamCount() const
{
    std::unique_lock locker(m_bytestreamsLock);
    return int(m_bytestreams.size());
}

// ---- Reception -------------------------------------------------------------------

std::shared_ptr<OrbiskXMPFileMove> OrbiskDownloadManager::pendingMove(const QString &moveId) const
{
    // The shared pointer keeps the move alive after the lock is released, but not in the map:
    // another thread may finish or stop it at once. That is why handleFileMoveMessage looks it up
    // again before counting.
    std::unique_lock locker(m_fileMovesLock);
    auto found = m_fileMoves.find(moveId);
    return found == m_fileMoves.end() ? nullptr : found->second;
}

// Compares bare JIDs, so the resource part does not matter, and thumbnail moves count too. This
// decides whose stream offers are accepted and whether a silent stream still owes images.
bool OrbiskDownloadManager::isPendingWorkstation(const QString &from) const
{
    std::unique_lock locker(m_fileMovesLock);
    return std::any_of(m_fileMoves.begin(), m_fileMoves.end(),
        [&](const auto &entry) { return Jid::sameBare(from, jabberIdOf(*entry.second)); });
}

// Accepts a stream initiation by submitting a form whose stream-method field names bytestreams as
// the way to transfer. The id is taken from the offer, since the sender matches a result to its
// request by it.
XmlElement::Ptr OrbiskDownloadManager::streamInitiationAnswer(const XmlElement &offer)
{
    auto iq = XmlElement::create(QStringLiteral("iq"));
    iq->setAttribute(QStringLiteral("type"), QStringLiteral("result"));
    iq->setAttribute(QStringLiteral("to"), offer.attribute(QStringLiteral("from")).value_or(QString()));
    iq->setAttribute(QStringLiteral("id"), offer.attribute(QStringLiteral("id")).value_or(QString()));
    auto si = XmlElement::create(QStringLiteral("si"), IqReply::kStreamInitiationNs);
    auto feature = XmlElement::create(QStringLiteral("feature"), kFeatureNegNs);
    auto x = XmlElement::create(QStringLiteral("x"), QStringLiteral("jabber:x:data"));
    x->setAttribute(QStringLiteral("type"), QStringLiteral("submit"));
    auto field = XmlElement::create(QStringLiteral("field"));
    field->setAttribute(QStringLiteral("var"), QStringLiteral("stream-method"));
    auto value = XmlElement::create(QStringLiteral("value"));
    value->setStringValue(BytestreamEndpoint::kBytestreamsNs);
    field->addChild(value);
    x->addChild(field);
    feature->addChild(x);
    si->addChild(feature);
    iq->addChild(si);
    return iq;
}

void OrbiskDownloadManager::xmppClientDidReceiveIQ(XmppClient *client, const XmlElement::Ptr &iq)
{
    // The XMPP client leaves every stream negotiation to this manager: each
    // one gets exactly one answer from here (or from its endpoint).
    if (!client || !iq || !IqReply::isStreamNegotiation(*iq)) return;
    const QString from = iq->attribute(QStringLiteral("from")).value_or(QString());
    if (BytestreamEndpoint::isOffer(*iq)) {
        const QString id = BytestreamEndpoint::offerId(*iq);
        {
            // The same offer again while its endpoint still connects: that endpoint answers it.
            std::unique_lock locker(m_bytestreamsLock);
            // An endpoint that already has its stream does not count as still connecting, so an
            // offer repeated after that is handled as a new one.
            for (const auto &endpoint : m_bytestreams)
                if (endpoint->offerIqId() == id && endpoint->initiator() == from
                    && !m_tcpStreams.count(endpoint.get()))
                    return;
        }
        // Only a workstation with a pending move gets an endpoint. An offer from another sender
        // falls through to the refusal at the end.
        if (isPendingWorkstation(from)) {
            const Road r = road();
            std::unique_ptr<BytestreamEndpoint, DeleteLater> endpoint(new BytestreamEndpoint(
                *client, *iq, r.getClientJabberId ? r.getClientJabberId() : QString()));
            std::unique_lock locker(m_bytestreamsLock);
            // The endpoint is listed before it starts, because bytestreamDidSucceed accepts only
            // endpoints it finds in m_bytestreams. The plain pointer is kept since the move into
            // the list empties endpoint.
            BytestreamEndpoint *started = endpoint.get();
            m_bytestreams.push_back(std::move(endpoint));
            started->start(m_streamReader.get());
            return;
        }
    } else if (iq->attribute(QStringLiteral("type")) == QStringLiteral("set")
        && childInNamespace(*iq, QStringLiteral("si"), IqReply::kStreamInitiationNs)
        && isPendingWorkstation(from)) {
        client->sendElement(*streamInitiationAnswer(*iq));
        return;
    }
    client->sendElement(*streamNegotiationRefusal(*iq));
}

XmlElement::Ptr OrbiskDownloadManager::streamNegotiationRefusal(const XmlElement &request)
{
    // A declined offer as XEP-0096 (stream initiation) and XEP-0065
    // (bytestreams) name it; a query of either kind is not served here.
    if (request.attribute(QStringLiteral("type")) != QStringLiteral("set"))
        return IqReply::error(request, QStringLiteral("cancel"), QStringLiteral("service-unavailable"));
    if (IqReply::payloadIsIn(request, IqReply::kStreamInitiationNs))
        return IqReply::error(request, QStringLiteral("cancel"), QStringLiteral("forbidden"));
    return IqReply::error(request, QStringLiteral("auth"), QStringLiteral("not-acceptable"));
}

void OrbiskDownloadManager::bytestreamDidSucceed(BytestreamEndpoint *endpoint, TcpStream *stream)
{
    // Takes ownership at once, so the early return below releases the stream as well.
    std::unique_ptr<TcpStream, DeleteLater> owned(stream);
    std::unique_lock locker(m_bytestreamsLock);
    const bool known = std::any_of(
        m_bytestreams.begin(), m_bytestreams.end(), [&](const auto &e) { return e.get() == endpoint; });
    if (!known) return; // cleaned up meanwhile; the stream goes with owned
    // The stream belongs to the workstation that offered it, and only to it.
    stream->setPeer(Jid::bareOf(endpoint->initiator()));
    stream->setDelegate(m_streamReader.get());
    m_tcpStreams[endpoint] = std::move(owned);
    locker.unlock();
    readFromBytestream(stream);
}

void OrbiskDownloadManager::bytestreamDidFail(BytestreamEndpoint *endpoint)
{
    // Cleaned up before the notice goes out, so a restart that follows from it no longer finds the
    // failed endpoint.
    cleanupBytestream(endpoint);
    const Road r = road();
    if (r.alertDownloadDisconnect) r.alertDownloadDisconnect();
}

// Starts one read, up to the end of the next message. The handler of a finished read calls this
// again to go on with the stream. The progress count returns to 0 because it is compared with the
// bytes done by the read now starting.
void OrbiskDownloadManager::readFromBytestream(TcpStream *stream)
{
    {
        std::unique_lock locker(m_lastBytesReadLock);
        m_tcpStreamsLastBytesRead[stream] = 0;
    }
    MainThread::post([this] { updateLastReadTime(); });
    stream->readToData(kStanzaTerminator, m_firstReadTimeout.load(), 0);
}

// While the save screen downloads, the raw text is queued for the main thread, which parses and
// saves one image at a time; otherwise the stanza is handled here on the client thread. A chunk
// that is dropped as unreadable, or that has no message id, does not end the stream: the next read
// is started all the same.
void OrbiskDownloadManager::tcpStreamDidRead(TcpStream *stream, const QByteArray &bytes)
{
    Log::line(QStringLiteral("Read %1 bytes from a bytestream.").arg(bytes.size()));
    MainThread::post([this] { updateLastReadTime(); });
    const Road r = road();
    const auto cleaningUp = [&r] { return r.cleanUpDownloads && r.cleanUpDownloads(); };
    if (!isValidUtf8(bytes)) {
        Log::line(QStringLiteral("A bytestream chunk that is not UTF-8 text was dropped."));
        readFromBytestream(stream);
        return;
    }

    if (saveScreenIsDownloading()) {
        std::unique_lock locker(m_imageMessagesLock);
        // Read while a stop is under way: it belongs to no download any more.
        if (cleaningUp()) return;
        // The first text makes the queue one long and reading goes on. A second one arriving
        // before the main thread took the first makes it two, and the client thread then waits
        // until one is taken.
        m_imageMessages.push_back({ bytes, stream->peer() });
        // Back-pressure: at most one text ahead of the main thread, which
        // signals when it takes one; so does a stop (wakeQueuedReader).
        m_imageMessageTaken.wait(locker, [&] { return m_imageMessages.size() <= 1 || cleaningUp(); });
        if (cleaningUp()) {
            // The stop emptied the queue before it set the flag; nothing queued since may stay.
            m_imageMessages.clear();
            return;
        }
        locker.unlock();
        // One call is posted for each queued text and takes at most one, so other work waiting on
        // the main thread gets its turn between images.
        MainThread::postBehindWaitingEvents([this] { decryptAndSaveNextImage(); });
        readFromBytestream(stream);
        return;
    }

    auto stanza = XmlElement::parse(bytes);
    if (!stanza) {
        Log::line(QStringLiteral("A bytestream chunk that is not one XML element was dropped."));
        readFromBytestream(stream);
        return;
    }
    const auto moveId = OrbiskXMPUtilities::getOrbiskXMPMessageID(*stanza);
    if (!moveId || moveId->isEmpty()) {
        readFromBytestream(stream);
        return;
    }
    // A finished or stopped move has left m_fileMoves, so a further stanza with its id ends the
    // stream below.
    auto move = pendingMove(*moveId);
    if (!move || !Jid::sameBare(stream->peer(), jabberIdOf(*move))) {
        // No move of this stream's workstation has this id: the stream is done with.
        std::unique_lock locker(m_bytestreamsLock);
        stream->disconnectStream();
        for (auto it = m_tcpStreams.begin(); it != m_tcpStreams.end(); ++it)
            if (it->second.get() == stream) {
                {
                    std::unique_lock countLocker(m_lastBytesReadLock);
                    m_tcpStreamsLastBytesRead.erase(stream);
                }
                m_streamMoveIds.erase(stream);
                // Releases the stream, and so comes last: the entries erased above are keyed by
                // its address, and one left behind could be taken for a later stream at the same
                // address.
                m_tcpStreams.erase(it);
                break;
            }
        return;
    }
    // Kept for tcpStreamPeerDidClose, which asks whether this very move is still pending when the
    // stream ends.
    m_streamMoveIds[stream] = *moveId;
    handleFileMoveMessage(*stanza, true, stream->peer());
    readFromBytestream(stream);
}

void OrbiskDownloadManager::decryptAndSaveNextImage()
{
    QueuedImageMessage message;
    {
        std::unique_lock locker(m_imageMessagesLock);
        // A stop may have emptied the queue after this call was posted.
        if (m_imageMessages.empty()) return;
        message = std::move(m_imageMessages.front());
        m_imageMessages.pop_front();
    }
    // Signalled before the parsing and saving, so the client thread can read the next image while
    // this one is being worked on.
    m_imageMessageTaken.notify_all();
    auto stanza = XmlElement::parse(message.text);
    if (stanza) handleFileMoveMessage(*stanza, true, message.streamPeer);
}

void OrbiskDownloadManager::wakeQueuedReader()
{
    // Under the lock: a reader between its test of the flag and its wait would miss the signal.
    {
        std::unique_lock locker(m_imageMessagesLock);
    }
    m_imageMessageTaken.notify_all();
}

int OrbiskDownloadManager::queuedImageMessageCount() const
{
    std::unique_lock locker(m_imageMessagesLock);
    return int(m_imageMessages.size());
}

// Called when a read has run out of time; returns the seconds to go on waiting, or a negative
// number to give the stream up. Progress is what came since the previous check: 5000 bytes then
// and 5060 now make 60, under the minimum of 100, so the stream is given up once more than a
// second has elapsed. With 6000 now, the progress is 1000 and the read is extended.
double OrbiskDownloadManager::tcpStreamShouldExtendRead(TcpStream *stream, double elapsed, qint64 bytesDone)
{
    qint64 progress = 0;
    {
        std::unique_lock locker(m_lastBytesReadLock);
        auto found = m_tcpStreamsLastBytesRead.find(stream);
        if (found != m_tcpStreamsLastBytesRead.end()) progress = bytesDone - found->second;
        m_tcpStreamsLastBytesRead[stream] = bytesDone;
    }
    if (stream->isConnected() && progress < kMinimumProgressBytes && elapsed > 1.0) {
        if (!isPendingWorkstation(stream->peer())) {
            // Silent after its last image: nothing is lost, no restart is needed.
            Log::line(QStringLiteral("A bytestream with no download left was closed."));
            return -1.0;
        }
        Log::line(QStringLiteral("Bytestream failed to send at least %1 bytes in %2 seconds.")
                      .arg(QString::number(kMinimumProgressBytes), QString::number(elapsed, 'f', 6)));
        const Road r = road();
        if (r.alertDownloadDisconnect) r.alertDownloadDisconnect();
        return -1.0;
    }
    MainThread::post([this] { updateLastReadTime(); });
    return m_readExtension.load();
}

// Apply from the next read and the next timeout; a read already running keeps the first timeout it
// was started with.
void OrbiskDownloadManager::setReadTimeouts(double first, double extension)
{
    m_firstReadTimeout.store(first);
    m_readExtension.store(extension);
}

void OrbiskDownloadManager::tcpStreamDidExceedLimit(TcpStream *)
{
    Log::line(QStringLiteral("An image stanza longer than %1 bytes was refused; the bytestream is closed.")
                  .arg(TcpStream::kDefaultMaxReadBytes));
    const Road r = road();
    if (r.alertDownloadDisconnect) r.alertDownloadDisconnect();
}

void OrbiskDownloadManager::tcpStreamPeerDidClose(TcpStream *stream, qint64 partialBytes)
{
    // A workstation closes its stream when the move's images are sent; a stream
    // that ends while images of its move are still missing is a failed
    // bytestream, and the downloads must be restarted now, not by a watchdog.
    QString moveId;
    // Only the direct path of tcpStreamDidRead records an id. For a stream read in queued mode, or
    // one that ended before its first image, the id stays empty and the test below asks whether
    // the workstation has some pending move.
    if (auto found = m_streamMoveIds.find(stream); found != m_streamMoveIds.end()) moveId = found->second;
    // Copied now because the stream may be gone when the posted call runs.
    const QString peer = stream->peer();
    // Images read in queued mode are counted on the main thread: look behind
    // the ones already queued there, whose calls were posted before this one.
    MainThread::postBehindWaitingEvents([this, moveId, peer, partialBytes] {
        const bool missing = moveId.isEmpty() ? isPendingWorkstation(peer) : bool(pendingMove(moveId));
        if (!missing) return;
        Log::line(QStringLiteral("A bytestream ended before its images were all sent (%1 bytes of an "
                                 "unfinished image).")
                      .arg(partialBytes));
        const Road r = road();
        if (r.alertDownloadDisconnect) r.alertDownloadDisconnect();
    });
}

void OrbiskDownloadManager::xmppClientDidReceiveMessage(XmppClient *, const XmlElement::Ptr &message)
{
    if (message) handleFileMoveMessage(*message, false, QString());
}

void OrbiskDownloadManager::forgetMove(const std::shared_ptr<OrbiskXMPFileMove> &move)
{
    const Road r = road();
    if (r.removeMessageWithCommand) r.removeMessageWithCommand(move.get());
}

// Finds the move by id, checks the sender, opens the stanza, counts the image and only then
// decides whether to keep it. Counting comes first so that an image that cannot be used still
// brings its move nearer to its end and does not leave it pending. Runs on the client thread, or
// on the main thread for queued texts.
void OrbiskDownloadManager::handleFileMoveMessage(
    const XmlElement &stanza, bool fromBytestream, const QString &streamPeer)
{
    const auto moveId = OrbiskXMPUtilities::getOrbiskXMPMessageID(stanza);
    if (!moveId || moveId->isEmpty()) return;
    auto move = pendingMove(*moveId);
    if (!move) return;
    const QString jabberId = jabberIdOf(*move);
    // On a bytestream the peer noted when the stream was set up counts as the sender, not the from
    // attribute written in the text.
    const QString sender
        = fromBytestream ? streamPeer : stanza.attribute(QStringLiteral("from")).value_or(QString());
    if (!Jid::sameBare(sender, jabberId)) return;

    // Opening changes the stanza; another reader may hold the one handed in.
    auto copy = stanza.copy();
    auto sealedRoot = OrbiskXMPUtilities::getOrbiskXMPRoot(*copy);
    // Read before the stanza is opened, because opening changes it. A missing and an empty
    // signature both count as not sealed.
    const bool sealed
        = sealedRoot && !sealedRoot->attribute(QStringLiteral("signature")).value_or(QString()).isEmpty();
    auto root = OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(*copy, move->connection().get());
    if (root) {
        // The workstation's acknowledgement carries the same id but no image. Counting it would
        // end a move of three images after the second one.
        auto ack = root->elementForName(QStringLiteral("SOCKS5FileMoveResponse"));
        if (ack && ack->attribute(QStringLiteral("Status"))) return;
    }
    const bool opened = sealed && root && root->childCount() > 0;

    qint32 remaining;
    qint32 total;
    bool finished = false;
    {
        std::unique_lock locker(m_fileMovesLock);
        auto found = m_fileMoves.find(*moveId);
        if (found == m_fileMoves.end() || found->second != move) return; // finished or stopped meanwhile
        // Three images give 2, 1 and 0 remaining, and at 0 the move leaves the map. Counting and
        // removal share one lock, so two threads cannot both take themselves for the last image.
        remaining = move->imagesLeftToReceive() - 1;
        move->setImagesLeftToReceive(remaining);
        total = move->totalImages();
        if (remaining < 1) {
            m_fileMoves.erase(found);
            finished = true;
        }
    }
    // Withdrawn from the request queues only after the lock is released, so their code does not
    // run under m_fileMovesLock.
    if (finished) forgetMove(move);

    // Built from the copy, which has been opened by now; the stanza handed in is still in its
    // sealed form.
    auto image = OrbiskImage::orbiskImageWithXMPPMessage(*copy);
    Log::line(QStringLiteral("Received ") + image->seriesId().value_or(QString()) + QLatin1Char('-')
        + QString::number(image->imageIndex()) + QStringLiteral(" from server. ") + QString::number(remaining)
        + QStringLiteral(" more remaining."));
    // Only what the workstation sealed and signed, for the series asked for, is kept.
    if (!opened || image->seriesId() != move->seriesId()) {
        Log::line(
            QStringLiteral("An image that was not sealed by its workstation, or not of the series asked "
                           "for, was counted but not kept."));
        return;
    }
    // Saved before the callbacks are queued, so a delegate that looks in the cache on being told
    // of the image can already count on the save having been attempted.
    OrbiskImageManager::sharedInstance().saveOrbiskImageToDiskCache(
        *image, jabberId, move->requestThumbnail());
    queueCallbacks(image, jabberId, move->requestThumbnail(), remaining, total);
}

// Stops the endpoint, closes its stream if it has one and drops their entries. The endpoint
// pointer must not be used afterwards, as m_bytestreams was its owner. cleanUpAllSockets already
// holds m_bytestreamsLock when it calls this, so that lock has to be recursive.
void OrbiskDownloadManager::cleanupBytestream(BytestreamEndpoint *endpoint)
{
    std::unique_lock locker(m_bytestreamsLock);
    endpoint->stop();
    auto stream = m_tcpStreams.find(endpoint);
    if (stream != m_tcpStreams.end()) {
        stream->second->disconnectStream();
        // Only this stream's count: the others' transfers go on.
        {
            std::unique_lock countLocker(m_lastBytesReadLock);
            m_tcpStreamsLastBytesRead.erase(stream->second.get());
        }
        m_streamMoveIds.erase(stream->second.get());
        m_tcpStreams.erase(stream);
    }
    m_bytestreams.erase(std::remove_if(m_bytestreams.begin(), m_bytestreams.end(),
                            [&](const auto &e) { return e.get() == endpoint; }),
        m_bytestreams.end());
}

void OrbiskDownloadManager::cleanUpAllSockets()
{
    std::unique_lock locker(m_bytestreamsLock);
    Log::line(QStringLiteral("Stopping All Downloads..."));
    // cleanupBytestream takes the endpoint out of the list itself, so the loop asks for the front
    // again each time; an iterator kept across the call would no longer be valid.
    while (!m_bytestreams.empty())
        cleanupBytestream(m_bytestreams.front().get());
}
