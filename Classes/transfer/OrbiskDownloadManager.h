// The single instance that fetches images from workstations and keeps the two
// lists that outlive a run: the saved workstations and the patients, studies
// and series saved to the device, both PIN-encrypted in the settings store.
#pragma once

#include <QString>
#include <map>
#include <memory>
#include <vector>

class Connection;
class Patient;
class Series;
class Study;

class OrbiskDownloadManager
{
public:
    // The first call loads the saved stores with the PIN of the run, so it
    // must come after that PIN is known.
    static OrbiskDownloadManager &sharedInstance();

    // ---- Saved workstations and saved studies (main thread only) ----------

    const std::vector<std::shared_ptr<Connection>> &getSavedConnections() const { return m_connections; }
    void addSavedConnection(const std::shared_ptr<Connection> &connection);
    void removeSavedConnection(const std::shared_ptr<Connection> &connection);
    void commitSavedConnections();

    std::vector<std::shared_ptr<Patient>> getSavedPatients() const;
    std::shared_ptr<Patient> getSavedPatient(
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection) const;
    void addSavedPatient(
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection);
    void removeSavedPatient(
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection);
    void commitSavedPatients();
    void clearAllSavedPatients();

    void saveSeriesToDevice(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study,
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection);
    // Removals and lookups match saved series by patient id, study uid and
    // series uid alone, whichever workstation they were saved from.
    void removeDownloadedSeries(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study,
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection);
    void removeDownloadedSeriesWithUid(const QString &seriesUid, const std::shared_ptr<Study> &study,
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection);
    void removeDownloadedStudy(const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient,
        const std::shared_ptr<Connection> &connection);
    std::shared_ptr<Series> getDownloadedSeries(const std::shared_ptr<Series> &series,
        const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient,
        const std::shared_ptr<Connection> &connection) const;
    bool isSeriesDownloaded(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study,
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection) const;
    bool isStudyDownloaded(const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient,
        const std::shared_ptr<Connection> &connection) const;
    bool isStudyPartiallyDownloaded(const std::shared_ptr<Study> &study,
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection) const;

    // Reads both stores again with the current PIN, as at start-up (relinking
    // saved patients to the saved workstation records). Tests use it as a restart.
    void loadSavedStores();

    // ---- Downloads: image requests, file moves, bytestreams and image
    // callbacks come here with their own work. -------------------------------

private:
    OrbiskDownloadManager();
    OrbiskDownloadManager(const OrbiskDownloadManager &) = delete;
    OrbiskDownloadManager &operator=(const OrbiskDownloadManager &) = delete;

    std::shared_ptr<Series> findSavedSeries(const QString &seriesUid, const std::shared_ptr<Study> &study,
        const std::shared_ptr<Patient> &patient) const;

    // ---- Saved stores ----
    std::vector<std::shared_ptr<Connection>> m_connections;
    // Key: "<workstation JID>:<patient id>".
    std::map<QString, std::shared_ptr<Patient>> m_savedPatients;
    // False until the stores were read with the PIN of the run: until then
    // nothing is written back, so stores not yet read are never overwritten.
    bool m_storesLoaded = false;
};
