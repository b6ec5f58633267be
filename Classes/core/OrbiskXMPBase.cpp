/*
 * Builds outgoing OrbiskXMP messages and opens incoming ones. To seal a message, its command is
 * encrypted with a fresh AES key, the cipher is signed with the device's key, and IV and AES key
 * are encrypted for the receiver. Opening checks the signature with the workstation's key,
 * recovers IV and AES key, decrypts, and puts the command back under the root, so that callers
 * read sealed and plain messages alike.
 */
#include "Classes/core/OrbiskXMPBase.h"

#include "Classes/core/Connection.h"
#include "Classes/core/Cryptography.h"
#include "Classes/core/OrbiskXMPUtilities.h"
#include "Classes/core/TextUtilities.h"
#include "Platform/Foundation/Log.h"

#include <QElapsedTimer>

// Signing and decryption find the device's pair under this name, so it must be the name the pair
// was generated with.
const QString OrbiskXMPBase::kDeviceKeyName = QStringLiteral("Tavro");

OrbiskXMPBase::OrbiskXMPBase()
    : m_messageId(generateGUID())
{
}

QString OrbiskXMPBase::generateGUID()
{
    return TextUtilities::createUniqueString().value_or(QString());
}

XmlElement::Ptr OrbiskXMPBase::getOrbiskXMPElement() const
{
    auto root = XmlElement::create(QStringLiteral("OrbiskXMP"));
    root->setAttribute(QStringLiteral("Version"), QStringLiteral("1.0"));
    root->setAttribute(QStringLiteral("id"), m_messageId);
    return root;
}

QString OrbiskXMPBase::getMessageString() const
{
    return getOrbiskXMPElement()->compactXMLString();
}

XmlElement::Ptr OrbiskXMPBase::getEncryptedOrbiskXMPElementForPublicKeyRef(const KeyRef &publicKey) const
{
    auto root = getOrbiskXMPElement();
    // Without a command there is nothing to seal: the root is returned unsigned, even when
    // publicKey is null.
    if (root->childCount() == 0) return root;
    auto key = CryptoUtilities::generateRandomAESKey(false);
    auto iv = CryptoUtilities::generateRandomAESKey(true);
    if (!key || !iv || !publicKey) return nullptr;
    // Only the first child is sealed, and removeAllContent below drops the others, so a message
    // must carry its whole command in one element.
    const QByteArray plain = root->childAtIndex(0)->compactXML();
    auto cipher = CryptoUtilities::encryptDataWithAES(plain, *iv, *key);
    if (!cipher) return nullptr;
    // The signature covers the cipher, not the plain text, which lets openSealed check it before
    // decrypting anything.
    auto signature = CryptoUtilities::getSignatureForData(*cipher, kDeviceKeyName);
    if (!signature) return nullptr;
    // The order is fixed: openSealed takes bytes 0 to 15 as the IV and 16 to 31 as the key.
    auto wrapped = CryptoUtilities::encryptDataWithRSA(publicKey, *iv + *key);
    if (!wrapped) return nullptr;
    root->setAttribute(QStringLiteral("signature"), Cryptography::base64StringFromData(*signature));
    root->setAttribute(QStringLiteral("key"), Cryptography::base64StringFromData(*wrapped));
    root->removeAllContent();
    root->setStringValue(Cryptography::base64StringFromData(*cipher));
    return root;
}

namespace
{

// The command element inside a sealed root, or none when anything fails.
XmlElement::Ptr openSealed(const XmlElement &root, const QByteArray &cipher, Connection *connection)
{
    auto signature
        = Cryptography::decodeFromBase64(root.attribute(QStringLiteral("signature")).value_or(QString()));
    if (!signature || !connection) return nullptr;
    // A workstation without a usable key gives a null reference here, which verifySignature
    // refuses.
    if (!CryptoUtilities::verifySignature(cipher, connection->getPublicKeyRef(), *signature)) return nullptr;
    auto wrapped = Cryptography::decodeFromBase64(root.attribute(QStringLiteral("key")).value_or(QString()));
    if (!wrapped) return nullptr;
    auto keyMaterial = CryptoUtilities::decryptDataWithRSA(OrbiskXMPBase::kDeviceKeyName, *wrapped);
    if (!keyMaterial || keyMaterial->size() < 32) return nullptr;
    auto plain = CryptoUtilities::decryptDataWithAES(cipher, keyMaterial->left(16), keyMaterial->mid(16, 16));
    if (!plain) return nullptr;
    return XmlElement::parse(*plain);
}

} // namespace

XmlElement::Ptr OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(XmlElement &stanza, Connection *connection)
{
    auto root = OrbiskXMPUtilities::getOrbiskXMPRoot(stanza);
    if (!root) return nullptr;
    auto signature = root->attribute(QStringLiteral("signature"));
    if (!signature || signature->isEmpty()) return root; // plain: the callers have checked the sender
    Log::line(QStringLiteral("Start Decryption..."));
    QElapsedTimer timer;
    timer.start();
    auto cipher = Cryptography::decodeFromBase64(root->stringValue());
    XmlElement::Ptr opened = cipher ? openSealed(*root, *cipher, connection) : nullptr;
    if (opened) {
        root->removeAttribute(QStringLiteral("signature"));
        root->removeAttribute(QStringLiteral("key"));
        root->removeAllContent();
        root->addChild(opened);
    } else {
        // A sealed message that could not be opened comes back as a root without child elements
        // and with its signature still set; null is returned only when the stanza gave no root.
        root->removeAllChildElements();
    }
    Log::line(QStringLiteral("Decryption Time: %1(s)").arg(double(timer.nsecsElapsed()) / 1e9, 0, 'f', 6));
    return root;
}
