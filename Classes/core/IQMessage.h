// A plain XMPP "iq" stanza under construction.
#pragma once

#include "Platform/Xml/XmlElement.h"

#include <memory>

class IQMessage
{
public:
    // "type", "from", "to" and "id", in this order, each written even when empty.
    static std::shared_ptr<IQMessage> iqMessageWithType(
        const QString &type, const QString &from, const QString &to, const QString &iqId);
    explicit IQMessage(XmlElement::Ptr element)
        : m_iqElement(std::move(element))
    {
    }
    XmlElement::Ptr getElement() const { return m_iqElement; }

private:
    XmlElement::Ptr m_iqElement;
};
