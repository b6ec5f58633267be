// The single instance that fetches images from workstations: it asks for the
// missing images of a series with a file move, takes the workstation's SOCKS5
// bytestream as target, reads one image stanza at a time, opens, caches and
// announces each image to the delegates registered for it; and it keeps the
// two lists that outlive a run: the saved workstations and the patients,
// studies and series saved to the device, PIN-encrypted in the settings store.
#pragma once

#include "Classes/core/XmppMessage.h"
#include "Platform/Xmpp/BytestreamEndpoint.h"
#include "Platform/Xmpp/TcpStream.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class Connection;
class OrbiskImage;
class OrbiskXMPFileMove;
class Patient;
class Series;
class Study;

// Told of each image of a series it registered for; always on the main thread.
class OrbiskDownloadManagerDelegate
{
public:
    virtual ~OrbiskDownloadManagerDelegate() = default;
    // remaining: the move's images still to come after this one; total: the move's count.
    virtual void orbiskImageDownloaded(const std::shared_ptr<OrbiskImage> & /*image*/, qint32 /*index*/,
        qint32 /*remaining*/, qint32 /*total*/)
    {
    }
};

// One image callback waiting for the main thread; it keeps its delegate alive
// until it is delivered or dropped.
class OrbiskImageDownloadedDelegateParams
{
public:
    std::shared_ptr<OrbiskDownloadManagerDelegate> delegate() const { return m_delegate; }
    std::shared_ptr<OrbiskImage> orbiskImage() const { return m_orbiskImage; }
    qint32 index() const { return m_index; }
    qint32 remaining() const { return m_remaining; }
    qint32 total() const { return m_total; }

private:
    friend class OrbiskDownloadManager;
    std::shared_ptr<OrbiskDownloadManagerDelegate> m_delegate;
    std::shared_ptr<OrbiskImage> m_orbiskImage;
    qint32 m_index = 0;
    qint32 m_remaining = 0;
    qint32 m_total = 0;
};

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
    // A new account is stored: both lists are dropped and both entries
    // removed, so nothing of the earlier account is shown to the new one or
    // written again under its PIN.
    void forgetSavedStores();

    // ---- Image requests (main thread) -----------------------------------------

    // Asks for the images first..last (inclusive) of the series that the cache
    // lacks; true when a file move was sent. A full-image request for a series
    // that is already downloading only registers the delegate. Indices below 0
    // give no request; a range is walked for at most kMaxImagesPerRequest images.
    bool beginImageDownload(qint32 startIndex, qint32 endIndex, const std::shared_ptr<Series> &series,
        const std::shared_ptr<Connection> &connection, bool isThumbnail,
        const std::shared_ptr<OrbiskDownloadManagerDelegate> &delegate);
    // Every full image of the series, with no delegate; false while any move
    // for the series is running.
    bool beginSeriesDownload(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study,
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection,
        bool displayUI);
    static constexpr qint64 kMaxImagesPerRequest = 65536;

    // Registrations per download key, held without ownership. Each delegate
    // calls removeDelegate before it goes away (a destructor may: only the
    // identity is compared).
    void addImageDownloadDelegate(const std::shared_ptr<OrbiskDownloadManagerDelegate> &delegate,
        const QString &seriesId, const QString &connectionId, bool isThumbnail);
    void removeDelegate(const OrbiskDownloadManagerDelegate *delegate);
    // "<workstation JID>:<series uid>:T" or ":F".
    static QString getImageDownloadKey(
        const QString &seriesId, const QString &connectionId, bool isThumbnail);

    bool isSeriesDownloading(const std::shared_ptr<Series> &series) const;
    // True when no full-image move is pending; otherwise false, with the
    // "Download Alert" when showAlert is set.
    bool shouldAllowDownload(bool showAlert);
    // Drops every pending move, queued callback and queued image text, and has
    // the client thread close every bytestream (a bounded wait). Main thread;
    // never from the client thread. Registrations stay.
    void stopAllDownloads();

    void dispatchCallbacks();
    static void notifyDelegate(const std::shared_ptr<OrbiskDownloadManagerDelegate> &delegate,
        const std::shared_ptr<OrbiskImage> &image, qint32 index, qint32 remaining, qint32 total);

    // The last sign of life of a download, for the download watchdogs.
    void updateLastReadTime();
    bool hasBeenLessThanNSecondsSinceLastRead(double seconds) const;
    QDateTime lastReadTime() const;

    // The save-to-device screen sets this while it downloads (its
    // IsDownloading): image stanzas are then handled one at a time on the main
    // thread. Any thread.
    void setSaveScreenIsDownloading(bool downloading) { m_saveScreenIsDownloading.store(downloading); }
    bool saveScreenIsDownloading() const { return m_saveScreenIsDownloading.load(); }

    // ---- Reception (client thread unless said otherwise) -----------------------

    // The manager as the XMPP client's delegate (after the application delegate).
    XmppClientDelegate *clientDelegate() { return &m_clientDelegate; }
    // The manager as the reply delegate of its own file-move commands.
    std::shared_ptr<XmppReplyDelegate> replyDelegate() const { return m_replyDelegate; }

    void xmppClientDidReceiveIQ(XmppClient *client, const XmlElement::Ptr &iq);
    // Either thread: directly from the XMPP client, or through the reply dispatch.
    void xmppClientDidReceiveMessage(XmppClient *client, const XmlElement::Ptr &message);
    void cleanupBytestream(BytestreamEndpoint *endpoint);
    // Run by the client thread when cleanUpDownloads is set.
    void cleanUpAllSockets();
    // Main thread: the oldest image text queued while the save screen downloads.
    void decryptAndSaveNextImage();
    // Any thread, once cleanUpDownloads is set: lets go a client thread that
    // waits for the main thread to take a queued image text.
    void wakeQueuedReader();
    // The stream-initiation answer to an offer, byte for byte as sent.
    static XmlElement::Ptr streamInitiationAnswer(const XmlElement &offer);
    // The error answer to a stream negotiation that is not taken.
    static XmlElement::Ptr streamNegotiationRefusal(const XmlElement &request);

    // What the manager uses of the rest of the program. By default the
    // application delegate; tests that run their own queues and client thread
    // replace it.
    struct Road {
        std::function<void(const std::shared_ptr<OrbiskXMPBase> &, const std::shared_ptr<Connection> &,
            const std::shared_ptr<XmppReplyDelegate> &)>
            sendOrbiskXMPCommand;
        std::function<void(const XmppReplyDelegate *)> removeMessagesWithDelegate;
        std::function<QString()> getClientJabberId;
        // Sets cleanUpDownloads and wakes the client thread; false when no
        // client thread runs to carry it out.
        std::function<bool()> requestCleanUpDownloads;
        std::function<bool()> cleanUpDownloads;
        std::function<void()> alertDownloadDisconnect; // any thread
        std::function<bool()> isOnClientThread;
        // Takes a finished move's command out of the outgoing queue (any thread).
        std::function<void(const OrbiskXMPBase *)> removeMessageWithCommand;
        std::function<void(const QString &, const QString &)> showAlert;
    };
    void setRoad(const Road &road);
    static Road applicationRoad();

    // Tests.
    int pendingFileMoveCount() const;
    std::vector<std::shared_ptr<OrbiskXMPFileMove>> pendingFileMoves() const;
    int queuedCallbackCount() const;
    int bytestreamCount() const;
    int queuedImageMessageCount() const;
    int storeLoadCount() const { return m_storeLoadCount.load(); }
    // Tests shorten the read time-out (30 s) and its extensions (10 s).
    void setReadTimeouts(double first, double extension);
    // The longest stopAllDownloads waits for the client thread.
    static constexpr int kStopWaitMilliseconds = 3000;

private:
    struct RegisteredDelegate {
        const OrbiskDownloadManagerDelegate *identity;
        std::weak_ptr<OrbiskDownloadManagerDelegate> delegate;
    };
    struct DelegateList {
        std::mutex lock;
        std::vector<RegisteredDelegate> delegates;
    };
    class ClientDelegate : public XmppClientDelegate
    {
    public:
        explicit ClientDelegate(OrbiskDownloadManager &owner)
            : m_owner(owner)
        {
        }
        void clientDidReceiveMessage(XmppClient *client, const XmlElement::Ptr &message) override;
        void clientDidReceiveIQ(XmppClient *client, const XmlElement::Ptr &iq) override;

    private:
        OrbiskDownloadManager &m_owner;
    };
    class ReplyDelegate;
    class StreamReader;

    OrbiskDownloadManager();
    OrbiskDownloadManager(const OrbiskDownloadManager &) = delete;
    OrbiskDownloadManager &operator=(const OrbiskDownloadManager &) = delete;

    std::shared_ptr<Series> findSavedSeries(const QString &seriesUid, const std::shared_ptr<Study> &study,
        const std::shared_ptr<Patient> &patient) const;

    // Reception steps.
    std::shared_ptr<OrbiskXMPFileMove> pendingMove(const QString &moveId) const;
    bool isPendingWorkstation(const QString &from) const;
    void handleFileMoveMessage(const XmlElement &stanza, bool fromBytestream, const QString &streamPeer);
    void loadSavedStoresLocked();
    void queueCallbacks(const std::shared_ptr<OrbiskImage> &image, const QString &jabberId, bool isThumbnail,
        qint32 remaining, qint32 total);
    void readFromBytestream(TcpStream *stream);
    void bytestreamDidSucceed(BytestreamEndpoint *endpoint, TcpStream *stream);
    void bytestreamDidFail(BytestreamEndpoint *endpoint);
    void tcpStreamDidRead(TcpStream *stream, const QByteArray &bytes);
    double tcpStreamShouldExtendRead(TcpStream *stream, double elapsed, qint64 bytesDone);
    void tcpStreamDidExceedLimit(TcpStream *stream);
    void tcpStreamPeerDidClose(TcpStream *stream, qint64 partialBytes);
    void forgetMove(const std::shared_ptr<OrbiskXMPFileMove> &move);
    Road road() const;

    // ---- Downloads ----
    mutable std::mutex m_fileMovesLock;
    std::map<QString, std::shared_ptr<OrbiskXMPFileMove>> m_fileMoves;
    std::mutex m_delegateDictLock;
    std::map<QString, std::shared_ptr<DelegateList>> m_imageDownloadDelegateDict;
    std::mutex m_reverseDictLock;
    std::map<const OrbiskDownloadManagerDelegate *, std::vector<QString>> m_imageDownloadDelegateReverseDict;
    mutable std::mutex m_callbacksLock;
    std::deque<OrbiskImageDownloadedDelegateParams> m_callbacks;
    mutable std::mutex m_lastReadLock;
    QDateTime m_lastReadTime;
    std::atomic<bool> m_saveScreenIsDownloading { false };
    std::atomic<double> m_firstReadTimeout { 30.0 };
    std::atomic<double> m_readExtension { 10.0 };

    // ---- Reception ----
    mutable std::recursive_mutex m_bytestreamsLock;
    std::vector<std::unique_ptr<BytestreamEndpoint, DeleteLater>> m_bytestreams;
    std::map<BytestreamEndpoint *, std::unique_ptr<TcpStream, DeleteLater>>
        m_tcpStreams; // client thread only
    // The move whose images each stream last brought (direct mode); client thread only.
    std::map<const TcpStream *, QString> m_streamMoveIds;
    std::mutex m_lastBytesReadLock;
    std::map<TcpStream *, qint64> m_tcpStreamsLastBytesRead;
    struct QueuedImageMessage {
        QByteArray text;
        QString streamPeer; // the workstation whose bytestream it came on
    };
    mutable std::mutex m_imageMessagesLock;
    std::deque<QueuedImageMessage> m_imageMessages;
    // Signalled when the main thread takes a queued text, and at a stop.
    std::condition_variable m_imageMessageTaken;
    std::unique_ptr<StreamReader> m_streamReader;
    ClientDelegate m_clientDelegate { *this };
    std::shared_ptr<XmppReplyDelegate> m_replyDelegate;
    mutable std::mutex m_roadLock;
    Road m_road;

    // ---- Saved stores ----
    std::vector<std::shared_ptr<Connection>> m_connections;
    // Key: "<workstation JID>:<patient id>".
    std::map<QString, std::shared_ptr<Patient>> m_savedPatients;
    // False until the stores were read with the PIN of the run: until then
    // nothing is written back, so stores not yet read are never overwritten.
    std::atomic<bool> m_storesLoaded { false };
    std::atomic<int> m_storeLoadCount { 0 };
};
