// One HTTPS GET on the main thread's event loop: certificate checks on
// (system CAs plus the service's CA), no redirects followed, nothing cached,
// nothing logged, an overall time-out. Only https URLs are fetched.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

class HttpsGet : public QObject
{
    Q_OBJECT
public:
    struct Response {
        int httpStatus = 0;
        qint64 announcedLength = -1; // -1: none announced
        QString contentType;
    };
    struct Callbacks {
        std::function<void(const Response &)> response;
        std::function<void(const QByteArray &piece)> data;
        std::function<void()> finished;
        std::function<void()> failed; // no connection, TLS failure, time-out, refused URL
    };

    explicit HttpsGet(QObject *parent = nullptr);
    ~HttpsGet() override;

    // False (and no callback) when the URL is not https or cannot be fetched.
    bool start(const QUrl &url, double timeoutSeconds, Callbacks callbacks);
    void cancel(); // no callback follows
    bool isRunning() const { return m_reply != nullptr; }

private:
    void finish(bool ok);
    void dropReply();

    QNetworkAccessManager *m_manager;
    QNetworkReply *m_reply = nullptr;
    QTimer *m_timer;
    Callbacks m_callbacks;
};
