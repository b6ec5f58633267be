/*
 * Asks the pubsub service for a workstation's public key through the request queues and returns a
 * connection carrying it, or null if no usable key arrives.
 */
#include "support/WorkstationKey.h"

#include "Classes/core/TextUtilities.h"

#include <QTest>

namespace
{
class IqRecorder : public XmppReplyDelegate
{
public:
    std::vector<XmlElement::Ptr> iqs;
    void xmppClientDidReceiveIQ(XmppClient *, const XmlElement::Ptr &iq) override { iqs.push_back(iq); }
};
} // namespace

std::shared_ptr<Connection> workstationWithKey(
    RequestQueues &queues, const QString &deviceJid, const QString &pubsubHost, const QString &jid)
{
    auto ws = std::make_shared<Connection>();
    ws->setJabberID(jid);
    // The node is named after the part of the JID before the "@": for "ws1@host" it ends in
    // "pubkey:ws1".
    auto iq = XmlElement::parse(
        QString("<iq type=\"get\" from=\"%1\" to=\"%2\" id=\"%3\"><pubsub "
                "xmlns=\"http://jabber.org/protocol/pubsub\"><items node=\"urn:xmpp:pubkey:%4\">"
                "</items></pubsub></iq>")
            .arg(deviceJid, pubsubHost, *TextUtilities::createUniqueString(), jid.section('@', 0, 0)));
    auto recorder = std::make_shared<IqRecorder>();
    queues.sendMessage(iq, recorder);
    // Waiting this way keeps the event loop running while the reply is outstanding.
    if (!QTest::qWaitFor([&] { return !recorder->iqs.empty(); }, 10000)) return nullptr;
    // Matching on local-name() finds the element whatever its namespace. A reply without one, such
    // as an error, ends in null.
    auto key = recorder->iqs.front()->stringForXPath("//*[local-name()='keyinfo']");
    if (!key || key->isEmpty()) return nullptr;
    ws->setPublicKey(*key);
    return ws;
}
