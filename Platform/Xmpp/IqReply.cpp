#include "Platform/Xmpp/IqReply.h"

const QString IqReply::kStanzaErrorsNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-stanzas");
const QString IqReply::kStreamInitiationNs = QStringLiteral("http://jabber.org/protocol/si");
const QString IqReply::kBytestreamsNs = QStringLiteral("http://jabber.org/protocol/bytestreams");

bool IqReply::isRequest(const XmlElement &iq)
{
    if (iq.localName() != QLatin1String("iq")) return false;
    const auto type = iq.attribute(QStringLiteral("type"));
    return type == QStringLiteral("get") || type == QStringLiteral("set");
}

XmlElement::Ptr IqReply::payload(const XmlElement &iq)
{
    const auto children = iq.children();
    return children.empty() ? nullptr : children.front();
}

bool IqReply::payloadIsIn(const XmlElement &iq, const QString &xmlns)
{
    const auto child = payload(iq);
    return child && (child->namespaceURI() == xmlns || child->attribute(QStringLiteral("xmlns")) == xmlns);
}

bool IqReply::isStreamNegotiation(const XmlElement &iq)
{
    return isRequest(iq) && (payloadIsIn(iq, kStreamInitiationNs) || payloadIsIn(iq, kBytestreamsNs));
}

XmlElement::Ptr IqReply::error(
    const QString &to, const QString &id, const QString &errorType, const QString &condition)
{
    auto iq = XmlElement::create(QStringLiteral("iq"));
    iq->setAttribute(QStringLiteral("type"), QStringLiteral("error"));
    iq->setAttribute(QStringLiteral("to"), to);
    iq->setAttribute(QStringLiteral("id"), id);
    auto error = XmlElement::create(QStringLiteral("error"));
    error->setAttribute(QStringLiteral("type"), errorType);
    error->addChild(XmlElement::create(condition, kStanzaErrorsNs));
    iq->addChild(error);
    return iq;
}

XmlElement::Ptr IqReply::error(const XmlElement &request, const QString &errorType, const QString &condition)
{
    return error(request.attribute(QStringLiteral("from")).value_or(QString()),
        request.attribute(QStringLiteral("id")).value_or(QString()), errorType, condition);
}
