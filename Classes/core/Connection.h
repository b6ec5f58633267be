// One workstation: display name, bare JID, public key text and online flag,
// with the key store reference of its key cached for the envelope.
#pragma once

#include "Classes/core/CryptoUtilities.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Xmpp/RosterEntry.h"

#include <QString>
#include <memory>
#include <mutex>
#include <optional>

class Connection
{
public:
    static constexpr const char *kArchiveClass = "Connection";

    Connection() = default;
    static std::shared_ptr<Connection> connectionWithXMPPUser(const RosterEntry &entry);

    std::optional<QString> connectionName() const { return m_connectionName; }
    void setConnectionName(const std::optional<QString> &name) { m_connectionName = name; }
    std::optional<QString> jabberID() const { return m_jabberID; }
    void setJabberID(const std::optional<QString> &jid) { m_jabberID = jid; }
    std::optional<QString> publicKey() const;
    // Stores the key text and forgets the cached key store reference.
    void setPublicKey(const std::optional<QString> &key);
    bool isOnline() const { return m_isOnline; }
    void setIsOnline(bool online) { m_isOnline = online; }

    // The workstation's key for the envelope; adds the key text to the key
    // store the first time (replacing an older key of this JID). Called on
    // the main and the client thread; the cache is guarded by a lock.
    KeyRef getPublicKeyRef();

    void encodeWithCoder(KeyedArchiver &coder) const;
    static std::shared_ptr<Connection> initWithCoder(const KeyedUnarchiver &coder);

private:
    std::optional<QString> m_connectionName;
    std::optional<QString> m_jabberID;
    std::optional<QString> m_publicKey;
    bool m_isOnline = false;
    std::optional<QByteArray> m_publicKeyRef;
    mutable std::mutex m_keyMutex;
};
