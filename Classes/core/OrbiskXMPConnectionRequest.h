// The bot's register ("nick" and connection code) and deregister commands;
// they travel in the clear to the service's bot.
#pragma once

#include "Classes/core/OrbiskXMPBase.h"

class OrbiskXMPConnectionRequest : public OrbiskXMPBase
{
public:
    const QString &nickname() const { return m_nickname; }
    void setNickname(const QString &value) { m_nickname = value; }
    const QString &connectionCode() const { return m_connectionCode; }
    void setConnectionCode(const QString &value) { m_connectionCode = value; }
    bool isDeregister() const { return m_isDeregister; }
    void setIsDeregister(bool value) { m_isDeregister = value; }
    XmlElement::Ptr getOrbiskXMPElement() const override;

private:
    QString m_nickname;
    QString m_connectionCode;
    bool m_isDeregister = false;
};
