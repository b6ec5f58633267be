#include "Classes/transfer/OrbiskDownloadManager.h"

#include "Classes/core/Connection.h"
#include "Classes/core/Cryptography.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/transfer/PinProvider.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/SettingsStore.h"

#include <QCborMap>
#include <QCborValue>
#include <algorithm>

namespace
{

const QString kConnectionsKey = QStringLiteral("Connections");
const QString kSavedPatientsKey = QStringLiteral("SavedPatients");

QString savedPatientKey(const Patient &patient, const Connection &connection)
{
    return QStringLiteral("%1:%2").arg(
        connection.jabberID().value_or(QString()), patient.patientId().value_or(QString()));
}

// Both texts present and equal, case-sensitive.
bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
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

OrbiskDownloadManager &OrbiskDownloadManager::sharedInstance()
{
    static OrbiskDownloadManager instance; // made once, thread-safely
    // Made before the PIN was known: read the stores as soon as it is.
    if (!instance.m_storesLoaded && PinProvider::userPin()) instance.loadSavedStores();
    return instance;
}

OrbiskDownloadManager::OrbiskDownloadManager()
{
    loadSavedStores();
}

// ---- Saved workstations and saved studies ------------------------------------

void OrbiskDownloadManager::loadSavedStores()
{
    m_connections.clear();
    m_savedPatients.clear();
    m_storesLoaded = PinProvider::userPin().has_value();

    if (auto plain = readEncryptedEntry(kConnectionsKey))
        if (auto list = KeyedUnarchiver::unarchiveListWithData<Connection>(*plain))
            m_connections = std::move(*list);

    if (auto plain = readEncryptedEntry(kSavedPatientsKey)) {
        auto root = KeyedUnarchiver::decodeCbor(*plain);
        if (root && root->isMap()) {
            const QCborMap map = root->toMap();
            for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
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
        const auto &patient = entry.second;
        for (const auto &connection : m_connections)
            if (patient->connection() && sameText(patient->connection()->jabberID(), connection->jabberID()))
                patient->setConnection(connection);
    }
}

void OrbiskDownloadManager::addSavedConnection(const std::shared_ptr<Connection> &connection)
{
    if (!connection
        || std::find(m_connections.begin(), m_connections.end(), connection) != m_connections.end())
        return;
    m_connections.push_back(connection);
    commitSavedConnections();
}

void OrbiskDownloadManager::removeSavedConnection(const std::shared_ptr<Connection> &connection)
{
    auto it = std::find(m_connections.begin(), m_connections.end(), connection);
    if (!connection || it == m_connections.end()) return;
    m_connections.erase(it);
    commitSavedConnections();
}

void OrbiskDownloadManager::commitSavedConnections()
{
    if (!m_storesLoaded) {
        Log::line(QStringLiteral("The saved workstations were not read yet; not written."));
        return;
    }
    writeEncryptedEntry(kConnectionsKey, KeyedArchiver::archivedDataWithRootList(m_connections));
}

std::vector<std::shared_ptr<Patient>> OrbiskDownloadManager::getSavedPatients() const
{
    std::vector<std::shared_ptr<Patient>> list;
    list.reserve(m_savedPatients.size());
    for (const auto &entry : m_savedPatients)
        list.push_back(entry.second);
    return list;
}

std::shared_ptr<Patient> OrbiskDownloadManager::getSavedPatient(
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection) const
{
    if (!patient || !connection) return nullptr;
    auto it = m_savedPatients.find(savedPatientKey(*patient, *connection));
    return it == m_savedPatients.end() ? nullptr : it->second;
}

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
    if (writeEncryptedEntry(kSavedPatientsKey, QCborValue(map).toCbor()))
        SettingsStore::standard().synchronize();
}

void OrbiskDownloadManager::clearAllSavedPatients()
{
    m_savedPatients.clear();
    SettingsStore::standard().removeObjectForKey(kSavedPatientsKey);
}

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
    if (!alreadySaved) {
        savedStudy->setCountOfSeries(savedStudy->countOfSeries() + 1);
        auto list = savedSeries;
        list.push_back(series);
        savedStudy->setSeries(list);
    }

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
    if (changed) commitSavedPatients();
}

void OrbiskDownloadManager::removeDownloadedStudy(const std::shared_ptr<Study> &study,
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection)
{
    if (!study || !patient || !connection) return;
    // The caller's list, as the series query filled it.
    const auto seriesList = study->series();
    for (const auto &series : seriesList)
        removeDownloadedSeries(series, study, patient, connection);
}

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
    for (const auto &series : study->series())
        (isSeriesDownloaded(series, study, patient, connection) ? someFound : someMissing) = true;
    return someFound && someMissing;
}
