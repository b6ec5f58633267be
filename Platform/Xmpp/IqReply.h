// Answers to IQ requests (RFC 6120 8.2.3): a request ("get" or "set") gets
// exactly one answer, a result or an error; results and errors are never
// answered. Stream negotiations (XEP-0095 stream initiation, XEP-0065
// bytestreams) are left by the XMPP client to its delegates, which answer
// each one, taken or refused; it answers every other request it does not serve.
#pragma once

#include "Platform/Xml/XmlElement.h"

#include <QString>

class IqReply
{
public:
    static const QString kStanzaErrorsNs; // "urn:ietf:params:xml:ns:xmpp-stanzas"
    static const QString kStreamInitiationNs; // "http://jabber.org/protocol/si"
    static const QString kBytestreamsNs; // "http://jabber.org/protocol/bytestreams"

    static bool isRequest(const XmlElement &iq);
    // The request's one payload: its first child element, or none.
    static XmlElement::Ptr payload(const XmlElement &iq);
    static bool payloadIsIn(const XmlElement &iq, const QString &xmlns);
    static bool isStreamNegotiation(const XmlElement &iq);

    // An error answer with one defined condition, addressed back to the
    // sender; the request is not copied into it.
    static XmlElement::Ptr error(
        const QString &to, const QString &id, const QString &errorType, const QString &condition);
    static XmlElement::Ptr error(
        const XmlElement &request, const QString &errorType, const QString &condition);
};
