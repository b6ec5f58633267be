// The XMPP client on QXmpp: TLS required with the certificate checked, the
// strongest SASL mechanism offered, roster, presence and reconnection. Our
// stanzas go out byte for byte as written; every incoming message and IQ
// reaches the delegates as an element tree. Made, used and destroyed on one
// thread (the client thread); its sockets run on that thread's event loop.
#pragma once

#include "Platform/Xml/XmlDepthCounter.h"
#include "Platform/Xmpp/XmppClient.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <map>
#include <memory>

class QSslSocket;
class QXmppClient;
class QXmppRosterManager;
class QDomElement;
class QTimer;

class QXmppClientFacade : public QObject, public XmppClient
{
    Q_OBJECT
public:
    explicit QXmppClientFacade(QObject *parent = nullptr);
    ~QXmppClientFacade() override;

    void setHost(const QString &host) { m_host = host; }
    void setPort(int port) { m_port = port; }
    void setJid(const QString &fullJid) { m_jid = fullJid; }
    void setPassword(const QString &password) { m_password = password; }
    // Trusted in addition to the system's CAs.
    void setCaCertificates(const QList<QSslCertificate> &certificates) { m_caCertificates = certificates; }
    // Any loss of the stream that was not asked for (disconnectFromServer)
    // brings a new connection after a back-off of 1 s, doubled on each failed
    // attempt up to 30 s, and back to 1 s once connected. A refused password or
    // a session taken over by another client stops it.
    void setAutoReconnect(bool on) { m_autoReconnect = on; }
    bool isReconnectScheduled() const;
    // The wait before the next reconnection, should the stream be lost now.
    int reconnectDelayMs() const { return m_reconnectDelayMs; }
    // QXmpp sets no limit on an attempt: a server that accepts the connection
    // and then stalls (before or in TLS, in the stream or the login) would
    // leave the client connecting for good. An attempt not signed in is given
    // up when the server has sent nothing for kConnectAttemptTimeoutMs, or
    // after kConnectAttemptMaxMs in all; the reconnection above takes over.
    static constexpr int kConnectAttemptTimeoutMs = 20000;
    static constexpr int kConnectAttemptMaxMs = 120000;
    void setConnectAttemptTimeout(int milliseconds) { m_attemptTimeoutMs = milliseconds; } // tests shorten it
    // Delegates are not owned and are called in the order added.
    void addDelegate(XmppClientDelegate *delegate) { m_delegates.push_back(delegate); }

    void connectToServer();
    void disconnectFromServer();

    bool isConnected() const override;
    bool isAuthenticated() const;
    // No socket of an earlier stream is open or still closing: connecting now
    // cannot collide with it.
    bool isStreamClosed() const;
    // QXmpp authenticates while it connects; nothing is left to do here.
    void authenticate() override { }
    void sendElement(const XmlElement &stanza) override;
    std::vector<RosterEntry> sortedRosterEntries() const override;

    // Called by the stanza tap that sees every stanza before QXmpp does;
    // true when QXmpp must not handle it too.
    bool handleIncoming(const QDomElement &stanza);
    // An IQ request the app does not serve: service-unavailable (RFC 6120 8.2.3).
    void answerUnserved(const QDomElement &request);

private:
    void onConnected();
    void onDisconnected();
    void onError(int error);
    void scheduleReconnect();
    void reconnect();
    void stopReconnecting();
    QString streamSocketError() const;
    void giveUpAttempt();
    void watchStreamSocket();
    void countIncomingDepth();
    void abortSockets();
    QXmppRosterManager &roster() const;
    void copyRosterFromManager();
    void notifyRoster();
    void takeRosterAnswer(const XmlElement &iq);

    QXmppClient *m_client;
    QString m_host;
    int m_port = 5222;
    QString m_jid;
    QString m_password;
    QList<QSslCertificate> m_caCertificates;
    bool m_autoReconnect = true;
    // Connected at our request and not disconnected since: a lost stream comes back.
    bool m_wantConnection = false;
    QTimer *m_reconnectTimer;
    int m_reconnectDelayMs;
    QTimer *m_attemptTimer;
    int m_attemptTimeoutMs = kConnectAttemptTimeoutMs;
    QElapsedTimer m_attemptClock;
    bool m_heardFromServer = false; // since the attempt timer last started
    bool m_abortingOldStream = false;
    // Its reads show an attempt's progress and are counted before QXmpp sees them.
    QSslSocket *m_watchedSocket = nullptr;
    XmlDepthCounter m_incomingDepth;
    bool m_refusingStream = false; // the rest of this stream goes unread
    // QXmpp's reader, called by us once a read ends a top-level element.
    QPointer<QObject> m_streamReader;
    qint64 m_countedBytes = 0; // of the bytes held for QXmpp, those counted already
    qint64 m_forcedHandOverBytes = 0; // held this much, QXmpp gets them anyway
    std::vector<XmppClientDelegate *> m_delegates;
    std::map<QString, QString> m_roster; // prepared bare JID -> nickname
    QSet<QString> m_rosterRequestIds; // our own roster requests, answered outside QXmpp
};
