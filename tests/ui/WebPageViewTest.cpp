// The in-app page view: only https is fetched, the server's certificate is
// checked, and a page is shown as a static document without running scripts.
#include "Platform/UI/WebPageView.h"

#include "support/TestService.h"

#include <QFile>
#include <QImage>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace
{

// Checks which addresses the page view accepts, what it makes of HTML, and how it treats a server
// whose certificate authority it doesn't know. Refused addresses and HTML strings are judged right
// after the call, while the https test waits for the load handler through loadAndWait. That last
// test changes the process-wide TLS configuration for one load and puts it back.
TEST(WebPageView, OnlyHttpsAddressesAreFetched)
{
    for (const char *address :
        { "http://127.0.0.1:1/help", "file:///etc/hostname", "ftp://127.0.0.1/x", "" }) {
        WebPageView page;
        int calls = 0;
        // Starts as true, so the false expected below can only have come from the handler.
        bool ok = true;
        page.setLoadHandler([&](WebPageView *, bool loaded) {
            ++calls;
            ok = loaded;
        });
        EXPECT_FALSE(page.loadURL(QUrl(QLatin1String(address)))) << address;
        EXPECT_EQ(page.state(), WebPageView::Failed) << address;
        // No event loop runs in between, so the handler must be called before loadURL returns, and
        // once only.
        EXPECT_EQ(calls, 1) << address;
        EXPECT_FALSE(ok) << address;
    }
}

TEST(WebPageView, APageIsShownAsTextAndItsScriptsDoNotRun)
{
    WebPageView page;
    page.loadHTMLString(QStringLiteral("<html><body><h1>Help</h1><p id=\"p\">before</p>"
                                       "<script>document.getElementById('p').innerHTML='after';</script>"
                                       "<noscript>no scripts</noscript></body></html>"));
    EXPECT_EQ(page.state(), WebPageView::Loaded);
    QString text = page.plainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Help")));
    // Had the script run, it would have replaced this paragraph's text with "after".
    EXPECT_TRUE(text.contains(QStringLiteral("before")));
    // This fragment, with its quote and semicolon, occurs only in the script's source, so finding
    // it would mean the source is displayed.
    EXPECT_FALSE(text.contains(QStringLiteral("after';"))) << "a script is neither run nor shown";
    EXPECT_FALSE(text.contains(QStringLiteral("after</"))) << "nor shown as text";
    EXPECT_GT(page.contentSize().height(), 16);
}

TEST(WebPageView, APageCannotMakeTheProgramReadLocalFiles)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tall.png"));
    QImage tall(10, 2000, QImage::Format_RGB32);
    tall.fill(Qt::red);
    // Without the file on disk, the height check below would pass for the wrong reason.
    ASSERT_TRUE(tall.save(file));
    WebPageView page;
    // The image is named twice, by its full file URL and by its bare name.
    page.loadHTMLString(QStringLiteral("<p>x</p><img src=\"%1\"><img src=\"tall.png\">")
                            .arg(QUrl::fromLocalFile(file).toString()));
    EXPECT_EQ(page.state(), WebPageView::Loaded);
    // The image is 2000 pixels high, so a page that had laid it out at its own size would far
    // exceed this bound.
    EXPECT_LT(page.contentSize().height(), 500) << "the local image was not loaded";
}

// Waits for the page to end loading; true when it loaded.
bool loadAndWait(WebPageView &page, const QUrl &url)
{
    bool done = false, loaded = false;
    page.setLoadHandler([&](WebPageView *, bool ok) {
        done = true;
        loaded = ok;
    });
    if (!page.loadURL(url)) return false;
    // False stands for a failed load as well as for 20 seconds without an answer; callers check
    // state() to tell them apart.
    return QTest::qWaitFor([&] { return done; }, 20000) && loaded;
}

TEST(WebPageView, TheServersCertificateIsChecked)
{
    TAVRO_SERVICE_OR_SKIP(service);
    QUrl help = QUrl(service.registrationUrl()).resolved(QUrl(QStringLiteral("/help")));
    // Another scheme would be refused before any connection, and the failure below would say
    // nothing about certificates.
    ASSERT_EQ(help.scheme(), QStringLiteral("https"));
    ASSERT_EQ(help.host(), QStringLiteral("127.0.0.1"));

    WebPageView untrusted;
    EXPECT_FALSE(loadAndWait(untrusted, help)) << "the service's own CA is not trusted by default";
    EXPECT_EQ(untrusted.state(), WebPageView::Failed);
    EXPECT_FALSE(untrusted.plainText().contains(QStringLiteral("help page")));

    // With the service's CA trusted by the process, the same page loads.
    QFile ca(service.caCertificate());
    ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    // The service's authority is added to the existing ones, not put in their place.
    trusting.setCaCertificates(saved.caCertificates() + QSslCertificate::fromData(ca.readAll(), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(trusting);
    WebPageView trusted;
    bool loaded = loadAndWait(trusted, help);
    // Restored before the results are checked, so later tests in this process don't inherit the
    // added authority.
    QSslConfiguration::setDefaultConfiguration(saved);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(trusted.state(), WebPageView::Loaded);
    EXPECT_TRUE(
        trusted.plainText().contains(QStringLiteral("This is the help page of the local test service.")));
}

} // namespace
