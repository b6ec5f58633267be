// Base of every workstation command: its message id, the root element
// "OrbiskXMP", and the envelope that seals a command for one workstation
// and opens what a workstation sent back.
#pragma once

#include "Classes/core/CryptoUtilities.h"
#include "Platform/Xml/XmlElement.h"

#include <QString>
#include <memory>

class Connection;

class OrbiskXMPBase
{
public:
    OrbiskXMPBase();
    virtual ~OrbiskXMPBase() = default;
    OrbiskXMPBase(const OrbiskXMPBase &) = delete;
    OrbiskXMPBase &operator=(const OrbiskXMPBase &) = delete;

    QString messageId() const { return m_messageId; }

    // A new plain root; subclasses add their command element.
    virtual XmlElement::Ptr getOrbiskXMPElement() const;
    QString getMessageString() const;

    // The sealed root for the workstation's key, or the plain root when it
    // has no child. No result when the envelope cannot be made (no key,
    // signing or wrapping failed): such a command must not be sent at all.
    XmlElement::Ptr getEncryptedOrbiskXMPElementForPublicKeyRef(const KeyRef &publicKey) const;

    // Opens the stanza's "OrbiskXMP" element in place and returns it; none
    // when the stanza has no such child. A root that fails to open keeps its
    // attributes and text but loses every child element.
    static XmlElement::Ptr getOrbiskXMPElementFromXMPPMessage(XmlElement &stanza, Connection *connection);

    static QString generateGUID();

    static const QString kDeviceKeyName; // "Tavro"

private:
    QString m_messageId;
};
