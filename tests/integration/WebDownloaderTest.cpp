// The registration request over real HTTPS against the test service's
// endpoint: answers, error answers, time-outs and certificate checks.
#include "Classes/screens/WebDownloader.h"

#include "Classes/core/TextUtilities.h"
#include "Platform/Foundation/ServiceConfig.h"
#include "Platform/Xml/XmlElement.h"
#include "support/ServiceTest.h"

#include <QTest>
#include <gtest/gtest.h>

namespace
{

// Each test starts a real request and turns the Qt event loop with qWaitFor until a delegate
// callback has stored a body or an error, then checks which of the two arrived. A body means that
// an answer came, even one that refuses the sign-in or has an HTTP error status; an error means
// that no usable answer came. The waits in milliseconds are longer than the time limits given to
// StartDownload, so the downloader's own limit ends a stuck request before the test gives up.
class Recorder : public WebDownloaderDelegate
{
public:
    std::optional<QByteArray> body;
    std::optional<QString> error;
    qint64 progressCalls = 0;
    void webDownloadReady(WebDownloader *, const QByteArray &data, const QVariant &) override { body = data; }
    void webDownloadError(WebDownloader *, const QString &message, const QVariant &) override
    {
        error = message;
    }
    void webDownloadProgress(WebDownloader *, qint64, qint64, const QVariant &) override { ++progressCalls; }
    // Stays true after the first outcome, since nothing clears the two fields; a second request
    // therefore needs a fresh Recorder.
    bool done() const { return body || error; }
};

class WebDownloaderTest : public ServiceTest
{
protected:
    QString requestUrl(const QString &user, const QString &password, bool create) const
    {
        // The four values go into one arg() call, which replaces all markers in a single pass.
        // With chained calls, an encoded value such as "%26" would itself be taken for a marker by
        // the next call.
        return ServiceConfig::current().registrationUrlEurope
            + QString("?username=%1&password=%2&phoneId=%3&create=%4")
                  .arg(WebDownloader::UrlEncode(user), WebDownloader::UrlEncode(password), "PHONE",
                      create ? "true" : "false");
    }

    // Declared before the downloader that points to it, so it is built first and destroyed last.
    Recorder recorder;
    WebDownloader downloader { &recorder };
};

TEST_F(WebDownloaderTest, CreatesAnAccountAndSignsInWithIt)
{
    // A new name on each run, so that create=true meets no account left by an earlier run.
    const QString user = "dl" + TextUtilities::createUniqueString()->left(8).toLower() + "@example.com";
    // Percent, space, plus, ampersand and semicolon can all change meaning in a query; a bare "&"
    // would end the password early.
    const QString password = "p%ss w+rd&;";
    downloader.StartDownload(requestUrl(user, password, true), 10, &recorder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.done(); }, 15000));
    ASSERT_TRUE(recorder.body) << recorder.error.value_or("").toStdString();
    EXPECT_GT(recorder.progressCalls, 0);
    auto answer = XmlElement::parse(recorder.body->trimmed());
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->stringForXPath("//response/@state"), QString("error"));
    EXPECT_EQ(answer->stringForXPath("//response/password"), password) << "the password arrived unchanged";
    EXPECT_TRUE(answer->stringForXPath("//response/xmppBot"));

    Recorder again;
    WebDownloader second(&again);
    // A refused sign-in is still a delivered answer: it comes through webDownloadReady, with the
    // refusal in the XML state.
    second.StartDownload(requestUrl(user, "wrong", false), 10, &again);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.done(); }, 15000));
    ASSERT_TRUE(again.body);
    EXPECT_EQ(
        XmlElement::parse(again.body->trimmed())->stringForXPath("//response/@state"), QString("error"));
}

TEST_F(WebDownloaderTest, FailuresGiveTheFixedMessage)
{
    struct Case {
        const char *what;
        QString url;
    };
    const Case cases[] = {
        { "no region chosen", QString() },
        { "not https", QString("http://127.0.0.1:1/jabber") },
        { "nothing listening", QString("https://127.0.0.1:1/jabber") },
    };
    for (const auto &c : cases) {
        Recorder r;
        WebDownloader d(&r);
        d.StartDownload(c.url, 10, &r);
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.done(); }, 15000)) << c.what;
        // An empty optional never equals the message, so this also fails if a body came instead.
        EXPECT_EQ(r.error, WebDownloader::kErrorMessage) << c.what;
    }
}

TEST_F(WebDownloaderTest, ADelegateMayStartTheNextDownloadFromItsCallback)
{
    // Retries from inside the failure callback: the running request must not
    // be destroyed under its own callback.
    class Retrier : public WebDownloaderDelegate
    {
    public:
        int failures = 0;
        bool ready = false;
        QString second;
        void webDownloadError(WebDownloader *d, const QString &, const QVariant &) override
        {
            // Only the first failure starts another request, on the same downloader; a second
            // failure just raises the count to 2, which ends the wait below.
            if (++failures == 1) d->StartDownload(second, 10, this);
        }
        void webDownloadReady(WebDownloader *, const QByteArray &, const QVariant &) override
        {
            ready = true;
        }
    } retrier;
    retrier.second = requestUrl("nobody", "x", false);
    WebDownloader d(&retrier);
    d.StartDownload("https://127.0.0.1:1/jabber", 10, &retrier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return retrier.ready || retrier.failures > 1; }, 15000));
    EXPECT_TRUE(retrier.ready);
    EXPECT_EQ(retrier.failures, 1);
}

TEST_F(WebDownloaderTest, NoAnswerInTimeIsAFailure)
{
    // Only the user name sets this request apart from the others, so its prefix is what selects
    // the slow answer.
    downloader.StartDownload(
        requestUrl("slow-" + *TextUtilities::createUniqueString(), "x", false), 1.0, &recorder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.done(); }, 10000));
    EXPECT_EQ(recorder.error, WebDownloader::kErrorMessage);
}

TEST_F(WebDownloaderTest, AnHttpErrorStatusStillDeliversItsBody)
{
    downloader.StartDownload(
        requestUrl("status500-" + *TextUtilities::createUniqueString(), "x", false), 10, &recorder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.done(); }, 15000));
    EXPECT_TRUE(recorder.body);
}

TEST_F(WebDownloaderTest, AnAnswerOverTheSizeCapIsAFailure)
{
    // Once collected without bound until the time-out.
    downloader.StartDownload(
        requestUrl("oversize-" + *TextUtilities::createUniqueString(), "x", false), 10, &recorder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.done(); }, 15000));
    EXPECT_EQ(recorder.error, WebDownloader::kErrorMessage);
    // What had arrived before the cap was reached must not be handed over as an answer.
    EXPECT_FALSE(recorder.body);
}

TEST_F(WebDownloaderTest, AnUntrustedServerIsRefused)
{
    // Built before the reset, because requestUrl reads the current configuration and would
    // otherwise take the address from the build's own settings.
    const QString url = requestUrl("nobody", "x", false);
    ServiceConfig::resetToBuild(); // no test CA: the endpoint's certificate is not trusted
    downloader.StartDownload(url, 10, &recorder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.done(); }, 15000));
    EXPECT_EQ(recorder.error, WebDownloader::kErrorMessage);
}

} // namespace
