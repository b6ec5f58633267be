// The target's side of one SOCKS5 bytestream offer (XEP-0065): the stream
// hosts of the offer are tried in order (the initiator's own host, a proxy),
// each with a bounded SOCKS5 handshake; the first that connects is named to
// the initiator in the IQ result, and the connected stream is handed over.
// When none connects the offer is refused. Made, used and destroyed on the
// client thread.
#pragma once

#include "Platform/Xml/XmlElement.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <vector>

class QTcpSocket;
class QTimer;
class TcpStream;
class XmppClient;
class BytestreamEndpoint;

class BytestreamEndpointDelegate
{
public:
    virtual ~BytestreamEndpointDelegate() = default;
    // The stream is the delegate's from now on (release it with deleteLater).
    virtual void bytestreamDidSucceed(BytestreamEndpoint *, TcpStream *) = 0;
    virtual void bytestreamDidFail(BytestreamEndpoint *) = 0;
};

class BytestreamEndpoint : public QObject
{
    Q_OBJECT
public:
    static const QString kBytestreamsNs; // "http://jabber.org/protocol/bytestreams"
    static constexpr int kHostTimeoutMilliseconds = 5000;

    // An IQ "set" whose "query" child is in the bytestreams namespace with a
    // "mode" of "tcp" (any case) and a stream id.
    static bool isOffer(const XmlElement &iq);
    // The offer IQ's "id" (what the answer must carry).
    static QString offerId(const XmlElement &iq);

    // ownJid: the device's full JID, used when the offer has no "to".
    BytestreamEndpoint(XmppClient &client, const XmlElement &offer, const QString &ownJid);
    ~BytestreamEndpoint() override;

    void start(BytestreamEndpointDelegate *delegate);
    // Gives up a negotiation still under way; no report follows.
    void stop();

    QString offerIqId() const { return m_iqId; }
    QString initiator() const { return m_initiator; } // the offer's "from", as sent
    QString streamId() const { return m_sid; }
    // SHA-1 of stream id, initiator and target JIDs, in lower-case hex.
    static QByteArray streamHash(const QString &sid, const QString &initiator, const QString &target);

private:
    struct StreamHost {
        QString jid;
        QString host;
        quint16 port = 0;
    };
    void tryNextHost();
    void onConnected();
    void onReadyRead();
    void onHostFailed();
    void succeed();
    void refuse();

    XmppClient &m_client;
    BytestreamEndpointDelegate *m_delegate = nullptr;
    QString m_iqId;
    QString m_initiator;
    QString m_target;
    QString m_sid;
    std::vector<StreamHost> m_hosts;
    size_t m_next = 0;
    QTcpSocket *m_socket = nullptr;
    QTimer *m_timer;
    QByteArray m_reply; // SOCKS5 bytes received so far from the current host
    int m_stage = 0; // 0 method reply, 1 connect reply
    bool m_done = false;
};
