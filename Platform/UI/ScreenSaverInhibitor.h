// Keeps the desktop's screen saver and screen lock away while the application
// asks it to: the session bus's org.freedesktop.ScreenSaver Inhibit, released
// with UnInhibit. Where no such service runs, it does nothing. Main thread.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <optional>

class ScreenSaverInhibitor
{
public:
    static ScreenSaverInhibitor &shared();

    // Idempotent: inhibiting twice keeps one inhibition, releasing twice releases once.
    void setInhibited(bool inhibited, const QString &reason = QStringLiteral("Saving images to the device"));
    bool isInhibited() const { return m_requested; }
    // The desktop's cookie while it holds our inhibition.
    std::optional<quint32> cookie() const { return m_cookie; }

    static constexpr int kCallTimeoutMs = 1000;

    // Tests: another bus in place of the session bus (empty: the session bus again).
    void useBus(const QString &address) { m_busAddress = address; }

private:
    ScreenSaverInhibitor() = default;
    ~ScreenSaverInhibitor();

    QDBusConnection bus() const;

    QString m_busAddress;
    bool m_requested = false;
    std::optional<quint32> m_cookie;
};
