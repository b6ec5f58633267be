/*
 * Builds the bot's command root with either one "deregister" child holding the nickname, or "nick"
 * followed by "id". On deregistering, the connection code is left out even if it was set.
 */
#include "Classes/core/OrbiskXMPConnectionRequest.h"

XmlElement::Ptr OrbiskXMPConnectionRequest::getOrbiskXMPElement() const
{
    auto root = OrbiskXMPBase::getOrbiskXMPElement();
    auto child = [&root](const QString &name, const QString &text) {
        auto e = XmlElement::create(name);
        e->setStringValue(text);
        root->addChild(e);
    };
    if (m_isDeregister) {
        child(QStringLiteral("deregister"), m_nickname);
    } else {
        child(QStringLiteral("nick"), m_nickname);
        child(QStringLiteral("id"), m_connectionCode);
    }
    return root;
}
