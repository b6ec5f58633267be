// The in-app page view: fetches one page over HTTPS (certificates checked, no
// redirects, size capped) and shows it as a static document. It runs no
// scripts and loads nothing else from the network.
#pragma once

#include "Platform/Foundation/HttpsGet.h"
#include "UIScrollView.h"

#include <QUrl>
#include <functional>
#include <memory>

class QTextDocument;

class WebPageView : public UIScrollView
{
public:
    enum State { Idle, Loading, Loaded, Failed };
    static constexpr qint64 kMaxPageBytes = 4 * 1024 * 1024;

    WebPageView();
    explicit WebPageView(const CGRect &frame);
    ~WebPageView() override;

    // False (and nothing fetched) for anything but an https URL.
    bool loadURL(const QUrl &url);
    // Shows a page given as text (HTML or plain), as a fetched one is shown.
    void loadHTMLString(const QString &html);
    void stopLoading();
    State state() const { return m_state; }
    QString plainText() const;
    QUrl url() const { return m_url; }
    void setLoadHandler(std::function<void(WebPageView *, bool ok)> handler)
    {
        m_handler = std::move(handler);
    }

    void layoutSubviews() override;
    void drawContent(QPainter &painter, const CGRect &bounds) override;

private:
    void finished(bool answered);
    void layoutDocument();
    std::unique_ptr<QTextDocument> m_document;
    std::unique_ptr<HttpsGet> m_network;
    HttpsGet::Response m_response;
    QByteArray m_body;
    QUrl m_url;
    State m_state = Idle;
    std::function<void(WebPageView *, bool)> m_handler;
};
