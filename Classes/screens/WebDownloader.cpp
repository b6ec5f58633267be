#include "Classes/screens/WebDownloader.h"

#include "Classes/core/TextUtilities.h"
#include "Platform/Foundation/Log.h"

const QString WebDownloader::kErrorMessage
    = QStringLiteral("sorry, your phone is unable to connect to our servers.\n\nthis application requires an "
                     "internet connection.\n\n"
                     "please try again later when you have a connection.");

namespace
{
// A failing delegate callback must not take the downloader down with it.
template <class Fn> void guarded(Fn fn)
{
    try {
        fn();
    } catch (...) {
    }
}
} // namespace

WebDownloader::~WebDownloader()
{
    m_delegate = nullptr;
    StopDownload();
}

QString WebDownloader::UrlEncode(const QString &text)
{
    return TextUtilities::urlEncodeString(text);
}

void WebDownloader::StartDownload(
    const QString &urlText, double timeoutSeconds, WebDownloaderDelegate *delegate, const QVariant &cookie)
{
    m_delegate = delegate;
    m_currentCookie = cookie;
    m_receivedData.clear();
    m_contentLength = 0;
    QString text = urlText;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A password may hold characters the query encoding leaves as they are
    // (" < > ^ | ...): they are escaped here, not refused as a bad URL.
    const QUrl url(text, QUrl::TolerantMode);
    StopDownload();
    // One connection object for the downloader's life: a delegate may start
    // the next download from inside a callback of this one.
    if (!m_webConnection) m_webConnection = std::make_unique<HttpsGet>();
    HttpsGet::Callbacks callbacks;
    callbacks.response = [this](const HttpsGet::Response &response) {
        m_contentLength = response.announcedLength;
        if (m_contentLength > kMaxBodyBytes) failOversize();
    };
    callbacks.data = [this](const QByteArray &piece) {
        if (m_receivedData.size() + qint64(piece.size()) > kMaxBodyBytes) {
            failOversize();
            return;
        }
        m_receivedData += piece;
        if (m_delegate)
            guarded([&] {
                m_delegate->webDownloadProgress(
                    this, m_contentLength, m_receivedData.size(), m_currentCookie);
            });
    };
    callbacks.finished = [this] {
        if (m_delegate)
            guarded([&] { m_delegate->webDownloadReady(this, QByteArray(m_receivedData), m_currentCookie); });
    };
    callbacks.failed = [this] { fail(); };
    if (!m_webConnection->start(url, timeoutSeconds, std::move(callbacks))) fail();
}

void WebDownloader::fail()
{
    if (m_delegate) guarded([&] { m_delegate->webDownloadError(this, kErrorMessage, m_currentCookie); });
}

void WebDownloader::failOversize()
{
    Log::line(QStringLiteral("registration answer larger than %1 bytes refused").arg(kMaxBodyBytes));
    StopDownload();
    m_receivedData.clear();
    fail();
}

void WebDownloader::StopDownload()
{
    if (m_webConnection) m_webConnection->cancel();
}
