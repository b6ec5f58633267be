// The XMPP client as the messaging core sees it: send a stanza, tell whether
// the stream is open, give the roster; and the callbacks it makes. The real
// client (QXmppClientFacade) and test doubles implement it. Used on the
// client thread only.
#pragma once

#include "Platform/Xml/XmlElement.h"
#include "Platform/Xmpp/RosterEntry.h"

#include <vector>

class XmppClient;

// Every callback is optional; all arrive on the client thread.
class XmppClientDelegate
{
public:
    virtual ~XmppClientDelegate() = default;
    virtual void clientDidConnect(XmppClient *) { }
    virtual void clientDidAuthenticate(XmppClient *) { }
    virtual void clientDidNotAuthenticate(XmppClient *) { }
    virtual void clientDidDisconnect(XmppClient *) { }
    virtual void clientDidReceiveMessage(XmppClient *, const XmlElement::Ptr &) { }
    virtual void clientDidReceiveIQ(XmppClient *, const XmlElement::Ptr &) { }
    // After every roster answer, roster push and presence change.
    virtual void clientDidUpdateRoster(XmppClient *) { }
};

class XmppClient
{
public:
    virtual ~XmppClient() = default;
    virtual bool isConnected() const = 0; // the stream is open
    virtual void authenticate() = 0;
    virtual void sendElement(const XmlElement &stanza) = 0;
    // Sorted by display name (nickname, or the bare JID without one).
    virtual std::vector<RosterEntry> sortedRosterEntries() const = 0;
};
