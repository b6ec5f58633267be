/*
 * Builds a workstation record from a roster entry or an archive and turns its base64 key text into
 * a usable key. The text is decoded and put into the key store on first use; the persistent
 * reference that comes back is cached and serves later calls. One mutex covers text and reference
 * together, so a thread asking for the key cannot pair a new text with an old reference.
 */
#include "Classes/core/Connection.h"

#include "Classes/core/Cryptography.h"

std::shared_ptr<Connection> Connection::connectionWithXMPPUser(const RosterEntry &entry)
{
    auto c = std::make_shared<Connection>();
    c->m_connectionName = entry.nickname;
    c->m_jabberID = entry.jid;
    c->m_isOnline = entry.isOnline;
    return c;
}

std::optional<QString> Connection::publicKey() const
{
    std::unique_lock locker(m_keyMutex);
    return m_publicKey;
}

void Connection::setPublicKey(const std::optional<QString> &key)
{
    std::unique_lock locker(m_keyMutex);
    m_publicKey = key;
    // Without this, getPublicKeyRef would go on returning the key of the previous text.
    m_publicKeyRef.reset();
}

KeyRef Connection::getPublicKeyRef()
{
    std::unique_lock locker(m_keyMutex);
    if (m_publicKeyRef) {
        if (auto key = CryptoUtilities::getKeyRefWithPersistentKeyRef(*m_publicKeyRef)) return key;
        // Another record of the same workstation replaced the item: add ours again.
        m_publicKeyRef.reset();
    }
    if (!m_publicKey || !m_jabberID) return nullptr;
    auto bits = Cryptography::decodeFromBase64(*m_publicKey);
    if (!bits || bits->isEmpty()) return nullptr;
    auto reference = CryptoUtilities::addPeerPublicKey(*m_jabberID, *bits);
    if (!reference) return nullptr;
    m_publicKeyRef = reference;
    return CryptoUtilities::getKeyRefWithPersistentKeyRef(*m_publicKeyRef);
}

void Connection::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeString(QStringLiteral("connectionName"), m_connectionName);
    coder.encodeString(QStringLiteral("jabberID"), m_jabberID);
    // Read through the locking getter. The key store reference is not archived, so a restored
    // record adds its key again when it is first asked for.
    coder.encodeString(QStringLiteral("publicKey"), publicKey());
}

std::shared_ptr<Connection> Connection::initWithCoder(const KeyedUnarchiver &coder)
{
    auto c = std::make_shared<Connection>();
    c->m_connectionName = coder.decodeString(QStringLiteral("connectionName"));
    c->m_jabberID = coder.decodeString(QStringLiteral("jabberID"));
    c->setPublicKey(coder.decodeString(QStringLiteral("publicKey")));
    c->m_isOnline = false;
    return c;
}
