// The entries of the request queues: an outgoing command or stanza with its
// reply delegate, and a matched reply waiting for the main thread; and the
// reply callbacks a delegate may implement.
#pragma once

#include "Classes/core/Connection.h"
#include "Classes/core/OrbiskXMPBase.h"
#include "Platform/Xmpp/XmppClient.h"

#include <memory>

// Both callbacks are optional; they run on the main thread with the stanza
// exactly as received (a workstation reply still sealed).
class XmppReplyDelegate
{
public:
    virtual ~XmppReplyDelegate() = default;
    virtual void xmppClientDidReceiveMessage(XmppClient *, const XmlElement::Ptr &) { }
    virtual void xmppClientDidReceiveIQ(XmppClient *, const XmlElement::Ptr &) { }
};

struct XmppMessage {
    std::shared_ptr<XmppReplyDelegate> delegate; // kept until matched or withdrawn
    bool sent = false;
    std::shared_ptr<OrbiskXMPBase> command;
    XmlElement::Ptr message; // a ready stanza, sent unchanged
    std::shared_ptr<Connection> connection; // none: the command goes to the bot
};

struct XmppRecvMessage {
    std::shared_ptr<XmppReplyDelegate> delegate;
    XmlElement::Ptr message;
    XmppClient *sender = nullptr;
};
