/*
 * Creates the iq element with its addressing attributes and wraps it; content is added afterwards
 * through the element that getElement gives out.
 */
#include "Classes/core/IQMessage.h"

std::shared_ptr<IQMessage> IQMessage::iqMessageWithType(
    const QString &type, const QString &from, const QString &to, const QString &iqId)
{
    auto iq = XmlElement::create(QStringLiteral("iq"));
    iq->setAttribute(QStringLiteral("type"), type);
    iq->setAttribute(QStringLiteral("from"), from);
    iq->setAttribute(QStringLiteral("to"), to);
    iq->setAttribute(QStringLiteral("id"), iqId);
    return std::make_shared<IQMessage>(iq);
}
