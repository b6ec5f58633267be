"""The XMPP client that the bot and the workstations are built on, with the
few helpers they share: plain element trees, key publication and fetch."""

import asyncio
import logging
import xml.etree.ElementTree as ET

import slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

from . import envelope

PUBSUB = "http://jabber.org/protocol/pubsub"
ADMIN = "urn:tavro:test:admin"
KEY_NODE = "urn:xmpp:pubkey:"
IQ_TIMEOUT = 10.0

log = logging.getLogger("tavro.service")


def local(tag):
    return tag.split("}", 1)[-1]


def strip_ns(elem):
    """A copy of an element tree with every namespace dropped."""
    out = ET.Element(local(elem.tag), {local(k): v for k, v in elem.attrib.items()})
    out.text = elem.text
    for child in elem:
        c = strip_ns(child)
        c.tail = child.tail
        out.append(c)
    return out


def find_root(message_xml):
    for child in message_xml:
        if local(child.tag) == envelope.ROOT:
            return strip_ns(child)
    return None


def xml_attr(value):
    return (value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


class Client(slixmpp.ClientXMPP):
    def __init__(self, jid, password, ca, resource):
        super().__init__("%s/%s" % (jid, resource), password)
        self.ca_certs = ca
        self.online = asyncio.get_event_loop().create_future()
        self.stopping = False
        self.roster.auto_authorize = False
        self.roster.auto_subscribe = False
        self.add_event_handler("session_start", self._session_start)
        self.add_event_handler("disconnected", self._disconnected)
        self.add_event_handler("failed_auth", self._failed_auth)
        # slixmpp's own message event needs a body; workstation messages have none.
        path = "{jabber:client}message/{jabber:client}%s" % envelope.ROOT
        self.register_handler(Callback("workstation message", MatchXPath(path), self.on_root_message))

    def on_root_message(self, msg):
        """A message stanza that carries a workstation root element."""

    def start(self):
        self.connect(address=("127.0.0.1", 5222), use_ssl=False, force_starttls=True)

    async def _session_start(self, _event):
        try:
            await self.get_roster(timeout=IQ_TIMEOUT)
            self.send_presence()
            await self.ready()
        except Exception as exc:  # the start script reports it
            if not self.online.done():
                self.online.set_exception(exc)
            return
        if not self.online.done():
            self.online.set_result(True)

    async def ready(self):
        """Work to do after each login, before the client counts as online."""

    def _failed_auth(self, _event):
        if not self.online.done():
            self.online.set_exception(RuntimeError("authentication failed for %s" % self.boundjid.bare))

    def _disconnected(self, _event):
        if self.stopping:
            return
        log.info("%s disconnected; reconnecting", self.boundjid.bare)
        asyncio.get_event_loop().call_later(1.0, self.start)

    async def stop(self):
        self.stopping = True
        self.disconnect(wait=1.0)

    def linked(self, bare):
        """True when `bare` is in the roster with a mutual subscription."""
        if not self.client_roster.has_jid(bare):
            return False
        return self.client_roster[bare]["subscription"] == "both"

    async def iq(self, kind, to, payload, timeout=IQ_TIMEOUT):
        """Sends an IQ with one payload element; the result IQ, or raises."""
        # slixmpp gives every make_iq the id "0" unless told: concurrent IQs would collide.
        iq = self.make_iq(id=self.new_id(), ifrom=self.boundjid, ito=to, itype=kind)
        iq.append(payload)
        return await iq.send(timeout=timeout)

    async def admin(self, **attrs):
        """A command of the server's own test plugin; the error condition or None."""
        cmd = ET.Element("{%s}command" % ADMIN, {k: str(v) for k, v in attrs.items()})
        try:
            await self.iq("set", self.boundjid.domain, cmd)
            return None
        except slixmpp.exceptions.IqError as err:
            return err.iq["error"]["condition"] or "error"
        except slixmpp.exceptions.IqTimeout:
            return "timeout"

    async def publish_key(self, pubsub_host, bits):
        node = KEY_NODE + self.boundjid.user
        create = ET.Element("{%s}pubsub" % PUBSUB)
        ET.SubElement(create, "{%s}create" % PUBSUB, node=node)
        try:
            await self.iq("set", pubsub_host, create)
        except slixmpp.exceptions.IqError as err:
            if err.iq["error"]["condition"] != "conflict":
                raise
        publish = ET.Element("{%s}pubsub" % PUBSUB)
        pub = ET.SubElement(publish, "{%s}publish" % PUBSUB, node=node)
        item = ET.SubElement(pub, "{%s}item" % PUBSUB, id=self.boundjid.user)
        ET.SubElement(item, "{%s}keyinfo" % PUBSUB).text = bits
        await self.iq("set", pubsub_host, publish)

    async def fetch_key(self, pubsub_host, user):
        """The RSA public key published by `user`, or None."""
        query = ET.Element("{%s}pubsub" % PUBSUB)
        ET.SubElement(query, "{%s}items" % PUBSUB, node=KEY_NODE + user)
        try:
            result = await self.iq("get", pubsub_host, query)
        except (slixmpp.exceptions.IqError, slixmpp.exceptions.IqTimeout):
            return None
        for elem in result.xml.iter():
            if local(elem.tag) == "keyinfo":
                return envelope.load_public_key_bits(elem.text or "")
        return None
