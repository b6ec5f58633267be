/*
 * Tracks two things apart: what the application asked for, and the cookie the desktop gave in
 * return. Only the cookie can release an inhibition, so a request that was never granted is
 * released without a bus call.
 */
#include "ScreenSaverInhibitor.h"

#include "Platform/Foundation/Log.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace
{

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

bool serviceRuns(const QDBusConnection &bus)
{
    // The interface pointer is null on a connection that is not open, hence the order of these
    // tests.
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService).value();
}

} // namespace

ScreenSaverInhibitor &ScreenSaverInhibitor::shared()
{
    static ScreenSaverInhibitor instance;
    return instance;
}

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    // The desktop also drops an inhibition when our bus connection closes.
    setInhibited(false);
}

QDBusConnection ScreenSaverInhibitor::bus() const
{
    if (m_busAddress.isEmpty()) return QDBusConnection::sessionBus();
    // Qt keeps connections by name, so including the address gives each bus its own and reuses it
    // on later calls.
    return QDBusConnection::connectToBus(m_busAddress, QStringLiteral("tavro-screensaver-") + m_busAddress);
}

void ScreenSaverInhibitor::setInhibited(bool inhibited, const QString &reason)
{
    if (inhibited == m_requested) return;
    // Set before the outcome is known: if the service is absent or refuses, repeating the request
    // does nothing until it is released first.
    m_requested = inhibited;
    QDBusConnection bus = this->bus();
    if (!inhibited) {
        if (!m_cookie) return;
        const quint32 cookie = *m_cookie;
        m_cookie.reset();
        if (!bus.isConnected()) return;
        auto call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
        call << cookie;
        // Blocks the calling thread for at most kCallTimeoutMs; the reply is ignored and the
        // cookie is already forgotten.
        bus.call(call, QDBus::Block, kCallTimeoutMs);
        return;
    }
    if (!serviceRuns(bus)) return;
    auto call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
    const QString app = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Tavro")
                                                                      : QCoreApplication::applicationName();
    call << app << reason;
    QDBusReply<quint32> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.isValid())
        m_cookie = reply.value();
    else
        Log::line(QStringLiteral("The desktop did not take the screen-saver inhibition."));
}
