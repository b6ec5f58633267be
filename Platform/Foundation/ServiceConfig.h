// The service endpoints: the settings of the build, or, for the test service
// and the demo, the values of a --service-config JSON file with the same
// keys plus a CA certificate to trust. Endpoints must be https.
#pragma once

#include <QString>

class ServiceConfig
{
public:
    static ServiceConfig current(); // a copy: safe on any thread
    // Reads FILE over the build settings; false (and no change) when the file
    // cannot be read, is not JSON, or names an endpoint that is not https.
    static bool loadOverride(const QString &fileName);
    static void resetToBuild(); // tests

    QString registrationUrlAmerica;
    QString registrationUrlEurope;
    QString xmppDomain;
    QString pubsubHost;
    QString helpUrl;
    QString caCertificateFile; // empty: system CAs only
};
