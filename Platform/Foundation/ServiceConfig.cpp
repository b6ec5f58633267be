/*
 * Keeps one process-wide set of endpoints behind a mutex, filled at start-up from the build's
 * macros. An override is put together in a local copy and checked before it replaces the shared
 * set, so a reader gets either the old values or the new ones, never a mixture.
 */
#include "Platform/Foundation/ServiceConfig.h"

#include "BuildSettings.h"
#include "Platform/Foundation/Log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <mutex>

namespace
{

ServiceConfig buildConfig()
{
    ServiceConfig c;
    c.registrationUrlAmerica = QStringLiteral(TAVRO_REGISTRATION_URL_AMERICA);
    c.registrationUrlEurope = QStringLiteral(TAVRO_REGISTRATION_URL_EUROPE);
    c.xmppDomain = QStringLiteral(TAVRO_XMPP_DOMAIN);
    c.pubsubHost = QStringLiteral(TAVRO_PUBSUB_HOST);
    c.helpUrl = QStringLiteral(TAVRO_HELP_URL);
    return c;
}

std::mutex g_mutex;
ServiceConfig g_config = buildConfig();

bool isHttps(const QString &url)
{
    QUrl u(url, QUrl::StrictMode);
    return u.isValid() && u.scheme() == QLatin1String("https") && !u.host().isEmpty();
}

} // namespace

ServiceConfig ServiceConfig::current()
{
    std::unique_lock locker(g_mutex);
    return g_config;
}

bool ServiceConfig::loadOverride(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024) {
        Log::line(QStringLiteral("Could not read the service configuration file."));
        return false;
    }
    QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) {
        Log::line(QStringLiteral("The service configuration file is not a JSON object."));
        return false;
    }
    const QJsonObject o = doc.object();
    // Starting from the build settings, not from g_config, keeps values of an earlier override
    // from leaking into this one.
    ServiceConfig c = buildConfig();
    // A key that is absent or not a string leaves the build's value in place.
    auto take = [&o](const char *key, QString &field) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isString()) field = v.toString();
    };
    take("TAVRO_REGISTRATION_URL_AMERICA", c.registrationUrlAmerica);
    take("TAVRO_REGISTRATION_URL_EUROPE", c.registrationUrlEurope);
    take("TAVRO_XMPP_DOMAIN", c.xmppDomain);
    take("TAVRO_PUBSUB_HOST", c.pubsubHost);
    take("TAVRO_HELP_URL", c.helpUrl);
    take("TAVRO_CA_CERTIFICATE", c.caCertificateFile);
    for (const QString &url : { c.registrationUrlAmerica, c.registrationUrlEurope, c.helpUrl }) {
        if (!isHttps(url)) {
            Log::line(
                QStringLiteral("The service configuration names an endpoint that is not https; ignored."));
            return false;
        }
    }
    // The lock is taken only for the swap, so reading and parsing the file never holds up
    // current().
    std::unique_lock locker(g_mutex);
    g_config = c;
    return true;
}

void ServiceConfig::resetToBuild()
{
    std::unique_lock locker(g_mutex);
    g_config = buildConfig();
}
