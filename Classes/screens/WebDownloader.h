// A small downloader for the registration request: one HTTPS GET at a
// time, its body collected and handed to the delegate on the main thread.
#pragma once

#include "Platform/Foundation/HttpsGet.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <memory>

class WebDownloader;

// Every callback is optional.
class WebDownloaderDelegate
{
public:
    virtual ~WebDownloaderDelegate() = default;
    virtual void webDownloadReady(WebDownloader *, const QByteArray &, const QVariant &) { }
    virtual void webDownloadError(WebDownloader *, const QString &, const QVariant &) { }
    virtual void webDownloadProgress(WebDownloader *, qint64, qint64, const QVariant &) { }
};

class WebDownloader
{
public:
    explicit WebDownloader(WebDownloaderDelegate *delegate = nullptr)
        : m_delegate(delegate)
    {
    }
    ~WebDownloader();
    WebDownloader(const WebDownloader &) = delete;
    WebDownloader &operator=(const WebDownloader &) = delete;

    void StartDownload(const QString &urlText, double timeoutSeconds, WebDownloaderDelegate *delegate,
        const QVariant &cookie = QVariant());
    void StopDownload();
    static QString UrlEncode(const QString &text);

    static const QString kErrorMessage;
    // A registration answer is a few hundred bytes; a longer body is refused.
    static constexpr qint64 kMaxBodyBytes = 1024 * 1024;

    qint64 contentLength() const { return m_contentLength; }

private:
    void fail();
    void failOversize();

    std::unique_ptr<HttpsGet> m_webConnection;
    WebDownloaderDelegate *m_delegate; // not owned
    qint64 m_contentLength = 0;
    QByteArray m_receivedData;
    QVariant m_currentCookie;
};
