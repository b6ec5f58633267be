/*
 * Creates a page view as the screen's view and loads the stored URL into it, or loads a new URL at
 * once when the view already exists.
 */
#include "WebPageViewController.h"

#include "WebPageView.h"

WebPageViewController::WebPageViewController(const QUrl &url)
    : m_url(url)
{
}

void WebPageViewController::loadView()
{
    m_webView = std::make_shared<WebPageView>(CGRect(0, 0, 320, 416));
    setView(m_webView);
    if (m_url.isValid()) m_webView->loadURL(m_url);
}

WebPageView *WebPageViewController::webView()
{
    // Calling view() first makes sure loadView has run, as m_webView is null until then.
    view();
    return m_webView.get();
}

void WebPageViewController::openURL(const QUrl &url)
{
    m_url = url;
    if (isViewLoaded()) m_webView->loadURL(url);
}
