// A Secret Service of a test's own: gnome-keyring-daemon with its files in
// a temporary folder, its "login" collection made and unlocked with a
// password passed on its standard input, on a D-Bus session bus of the test
// process. That bus listens on a socket file (a file socket also reaches
// into a network namespace, an abstract one does not), starts no service on
// demand (without the keyring it has none) and lives as long as the process:
// a process keeps one session bus, as GLib does. While this object lives,
// the process's DBUS_SESSION_BUS_ADDRESS names that bus; nothing of the
// user's own session is reached. One at a time.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

class PrivateSecretService
{
public:
    PrivateSecretService();
    ~PrivateSecretService();

    bool isRunning() const { return m_ready; }
    QString busAddress() const { return m_address; }

    // The keyring stops or comes back (with the same files and password).
    void stopKeyring();
    bool startKeyring();
    // The keyring stays on the bus but answers nothing (a hung service) until resumed.
    void pauseKeyring();
    void resumeKeyring();
    // Locks the default collection, as the desktop's "lock keyring" does.
    bool lockDefaultCollection();

    // What secret-tool, the desktop's own client, finds: the number of items
    // that match "attribute value ..." pairs, and the secret of the one item.
    int countItems(const QStringList &attributes) const;
    std::optional<QByteArray> lookup(const QStringList &attributes) const;

private:
    std::optional<QByteArray> secretTool(const QStringList &arguments) const;
    QProcessEnvironment keyringEnvironment() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_keyring;
    QString m_address;
    QByteArray m_savedAddress;
    bool m_hadAddress = false;
    bool m_ready = false;
};
