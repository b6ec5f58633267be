#include "WebPageView.h"

#include "Platform/Foundation/Log.h"
#include "UIFont.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

namespace
{
// The page is shown as it came: images and style sheets it names are never
// loaded, so a page from the network cannot make the program read local files.
class InertTextDocument : public QTextDocument
{
protected:
    QVariant loadResource(int, const QUrl &) override { return QVariant(); }
};
} // namespace

WebPageView::WebPageView()
    : WebPageView(CGRect(0, 0, 320, 416))
{
}

WebPageView::WebPageView(const CGRect &frame)
    : UIScrollView(frame)
    , m_document(std::make_unique<InertTextDocument>())
{
    setBackgroundColor(Qt::white);
    m_document->setDefaultFont(UIFont::systemFontOfSize(15));
}

WebPageView::~WebPageView()
{
    stopLoading();
}

bool WebPageView::loadURL(const QUrl &url)
{
    stopLoading();
    m_url = url;
    if (!url.isValid() || url.scheme() != QLatin1String("https")) {
        m_state = Failed;
        if (m_handler) m_handler(this, false);
        return false;
    }
    // The same fetch as every request of the program: certificates checked
    // against the system's and the service's CAs, no redirects, no cache.
    if (!m_network) m_network = std::make_unique<HttpsGet>();
    m_response = HttpsGet::Response();
    m_body.clear();
    HttpsGet::Callbacks callbacks;
    callbacks.response = [this](const HttpsGet::Response &response) { m_response = response; };
    callbacks.data = [this](const QByteArray &piece) {
        m_body += piece;
        // A page larger than any help page is refused.
        if (m_body.size() > kMaxPageBytes) {
            m_network->cancel();
            finished(false);
        }
    };
    callbacks.finished = [this] { finished(true); };
    callbacks.failed = [this] { finished(false); };
    m_state = Loading;
    if (!m_network->start(url, 30.0, std::move(callbacks))) {
        finished(false);
        return false;
    }
    return true;
}

void WebPageView::stopLoading()
{
    if (m_network) m_network->cancel();
}

void WebPageView::finished(bool answered)
{
    const int status = m_response.httpStatus;
    if (!answered || status < 200 || status >= 300) {
        Log::line(QStringLiteral("The page could not be loaded."));
        m_state = Failed;
        m_document->setPlainText(QStringLiteral("The page could not be loaded."));
        layoutDocument();
        if (m_handler) m_handler(this, false);
        return;
    }
    QString text = QString::fromUtf8(m_body);
    m_body.clear();
    if (m_response.contentType.contains(QLatin1String("html")))
        loadHTMLString(text);
    else {
        m_document->setPlainText(text);
        layoutDocument();
    }
    m_state = Loaded;
    if (m_handler) m_handler(this, true);
}

void WebPageView::loadHTMLString(const QString &html)
{
    // QTextDocument keeps the layout and text of the page; it has no script engine and fetches nothing.
    m_document->setHtml(html);
    m_state = Loaded;
    layoutDocument();
}

QString WebPageView::plainText() const
{
    return m_document->toPlainText();
}

void WebPageView::layoutDocument()
{
    m_document->setTextWidth(std::max(0.0, bounds().width() - 16));
    setContentSize(CGSize(bounds().width(), m_document->size().height() + 16));
    setNeedsDisplay();
}

void WebPageView::layoutSubviews()
{
    if (std::abs(m_document->textWidth() - (bounds().width() - 16)) > 0.5) layoutDocument();
}

void WebPageView::drawContent(QPainter &painter, const CGRect &b)
{
    painter.save();
    painter.translate(8, 8);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = b.translated(-8, -8);
    context.palette.setColor(QPalette::Text, Qt::black);
    m_document->documentLayout()->draw(&painter, context);
    painter.restore();
}
