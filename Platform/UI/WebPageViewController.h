// The screen around the in-app page view: pushed on a navigation controller,
// it opens one URL and shows the page under the bar.
#pragma once

#include "UIViewController.h"

#include <QUrl>

class WebPageView;

class WebPageViewController : public UIViewController
{
public:
    WebPageViewController() = default;
    explicit WebPageViewController(const QUrl &url);

    void openURL(const QUrl &url);
    WebPageView *webView();
    void loadView() override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return true; }

private:
    QUrl m_url;
    std::shared_ptr<WebPageView> m_webView;
};
