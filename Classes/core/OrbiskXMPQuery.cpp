/*
 * Collects query parameters and paging in one "queryRequest" element that lives as long as the
 * query. Each setter writes into that element at once, and building the root only copies it, so
 * later changes show up in the next root but not in earlier ones.
 */
#include "Classes/core/OrbiskXMPQuery.h"

OrbiskXMPQuery::OrbiskXMPQuery()
    : m_queryRequestElement(XmlElement::create(QStringLiteral("queryRequest")))
{
}

XmlElement::Ptr OrbiskXMPQuery::addQueryParameter(const void *unused, const QString &group,
    const QString &element, const std::optional<QString> &value, bool isReturn, bool isSearch)
{
    Q_UNUSED(unused)
    auto parameter = XmlElement::create(QStringLiteral("queryElement"));
    // A return-only column without a value gets isnull="Y" and issearch="N"; a search for "CT"
    // gets the text and issearch="Y". An empty string is treated like no value.
    if (isReturn || isSearch) {
        if (value && !value->isEmpty())
            parameter->setStringValue(*value);
        else
            parameter->setAttribute(QStringLiteral("isnull"), QStringLiteral("Y"));
        parameter->setAttribute(
            QStringLiteral("issearch"), isSearch ? QStringLiteral("Y") : QStringLiteral("N"));
        parameter->setAttribute(QStringLiteral("g"), group);
        parameter->setAttribute(QStringLiteral("e"), element);
    }
    m_queryRequestElement->addChild(parameter);
    // This is the live node inside the query, so a change to it also reaches roots built later.
    return parameter;
}

// The attribute exists only after this call; a query that never sets a page sends none, not -1.
void OrbiskXMPQuery::setOffset(qint32 offset)
{
    m_offset = offset;
    m_queryRequestElement->setAttribute(QStringLiteral("offset"), QString::number(offset));
}

void OrbiskXMPQuery::setCount(qint32 count)
{
    m_count = count;
    m_queryRequestElement->setAttribute(QStringLiteral("count"), QString::number(count));
}

XmlElement::Ptr OrbiskXMPQuery::getOrbiskXMPElement() const
{
    auto root = OrbiskXMPBase::getOrbiskXMPElement();
    // The query keeps its own element; a copy goes into each root so a root
    // handed to the sending thread never shares nodes with the screen's query.
    root->addChild(m_queryRequestElement->copy());
    return root;
}
