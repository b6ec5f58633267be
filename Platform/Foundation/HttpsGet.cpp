/*
 * Runs one GET at a time and turns the reply's signals into callbacks. After start(),
 * metaDataChanged, readyRead and finished lead to the response, data and closing callbacks, while
 * the timer ends a slow request as failed. m_reply is set just while a request runs, and the
 * handlers test it before they act. finish() and cancel() both go through dropReply(), so a
 * request ends with at most one of finished or failed.
 */
#include "Platform/Foundation/HttpsGet.h"

#include "Platform/Foundation/ServiceConfig.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

HttpsGet::HttpsGet(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { finish(false); });
    // The URL carries credentials: no cache may keep it or its answer.
    m_manager->setCache(nullptr);
}

HttpsGet::~HttpsGet()
{
    cancel();
}

bool HttpsGet::start(const QUrl &url, double timeoutSeconds, Callbacks callbacks)
{
    // A running request is dropped without a callback even when the new URL is then refused.
    cancel();
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return false;
    QNetworkRequest request(url);
    // With manual redirects a 302 is handed to the response callback like any other status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString caFile = ServiceConfig::current().caCertificateFile;
    if (!caFile.isEmpty()) {
        auto cas = ssl.caCertificates();
        cas += QSslCertificate::fromPath(caFile);
        ssl.setCaCertificates(cas);
    }
    request.setSslConfiguration(ssl);
    m_callbacks = std::move(callbacks);
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        if (!m_reply || !m_callbacks.response) return;
        Response response;
        response.httpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        response.announcedLength = length.isValid() ? length.toLongLong() : -1;
        response.contentType = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
        // A copy: the callback may cancel, which clears m_callbacks.
        auto callback = m_callbacks.response;
        callback(response);
    });
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        if (!m_reply) return;
        // The piece is read before the callback runs, because a cancelling callback drops the
        // reply.
        const QByteArray piece = m_reply->readAll();
        auto callback = m_callbacks.data; // may cancel, which clears m_callbacks
        if (callback && !piece.isEmpty()) callback(piece);
    });
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        // Any HTTP answer is an answer, whatever its status; only a missing
        // one (no connection, TLS failure, cancelled) is a failure.
        const bool answered = m_reply
            && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
            && m_reply->error() != QNetworkReply::OperationCanceledError;
        // Bytes still unread when the reply finishes are delivered here, so that the data is
        // complete before the finished callback.
        if (answered && m_reply->bytesAvailable() > 0 && m_callbacks.data) {
            auto callback = m_callbacks.data; // may cancel, which clears m_callbacks
            callback(m_reply->readAll());
        }
        finish(answered); // nothing left to do when the data callback cancelled
    });
    // The limit covers the whole exchange and is not restarted by arriving data. It is clamped to
    // between 0.1 s and one hour: 0.05 gives 100 ms, 7200 gives 3,600,000 ms.
    m_timer->start(int(qBound(0.1, timeoutSeconds, 3600.0) * 1000));
    return true;
}

// Needs a running reply; both callers check. The signals are disconnected before abort(), which
// would otherwise emit finished and re-enter finish(). Deletion is deferred because this can run
// inside one of the reply's own signals.
void HttpsGet::dropReply()
{
    m_timer->stop();
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void HttpsGet::finish(bool ok)
{
    if (!m_reply) return;
    dropReply();
    // The callbacks are moved out and the member reset before either is called, so a closing
    // callback can call start() without its new callbacks being wiped.
    Callbacks callbacks = std::move(m_callbacks);
    m_callbacks = Callbacks();
    if (ok && callbacks.finished)
        callbacks.finished();
    else if (!ok && callbacks.failed)
        callbacks.failed();
}

void HttpsGet::cancel()
{
    if (!m_reply) return;
    dropReply();
    m_callbacks = Callbacks();
}
