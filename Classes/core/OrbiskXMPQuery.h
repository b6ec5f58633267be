// A database query to a workstation: "queryRequest" with one "queryElement"
// per parameter, and an optional page ("offset", "count").
#pragma once

#include "Classes/core/OrbiskXMPBase.h"

#include <optional>

class OrbiskXMPQuery : public OrbiskXMPBase
{
public:
    OrbiskXMPQuery();

    XmlElement::Ptr addQueryParameter(const void *unused, const QString &group, const QString &element,
        const std::optional<QString> &value, bool isReturn, bool isSearch);
    void setOffset(qint32 offset);
    void setCount(qint32 count);
    qint32 offset() const { return m_offset; }
    qint32 count() const { return m_count; }
    XmlElement::Ptr queryRequestElement() const { return m_queryRequestElement; }

    XmlElement::Ptr getOrbiskXMPElement() const override;

private:
    XmlElement::Ptr m_queryRequestElement;
    qint32 m_offset = -1;
    qint32 m_count = -1;
};
