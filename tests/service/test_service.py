"""The service as a device sees it: an account from the registration
endpoint, a workstation added through the bot, its key, queries, and the
images of a series over a bytestream, every envelope opened and checked."""

import asyncio
import base64
import hashlib
import io
import json
import ssl
import urllib.parse
import urllib.request
import uuid
import xml.etree.ElementTree as ET

import pytest
import slixmpp
from PIL import Image
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

from tavro_service import envelope
from tavro_service.client import local, strip_ns as plain_tree

PUBSUB = "http://jabber.org/protocol/pubsub"
SI = "http://jabber.org/protocol/si"
BYTESTREAMS = "http://jabber.org/protocol/bytestreams"
TIMEOUT = 20.0

STUDY_KEYS = [("0x0020", "0x000d"), ("0x0008", "0x0020"), ("0x0010", "0x0010"), ("0x0010", "0x0020"),
              ("0x0008", "0x0061"), ("0x0008", "0x1030"), ("0x0020", "0x1206"), ("0x0008", "0x0050"),
              ("0x0010", "0x0040"), ("0x0010", "0x0030")]
SERIES_KEYS = [("0x0020", "0x000e"), ("0x0008", "0x0021"), ("0x0008", "0x0060"), ("0x0008", "0x103e"),
               ("0x0020", "0x1209"), ("0x0008", "0x0080")]


def register(service, username, password, create):
    ctx = ssl.create_default_context(cafile=service["ca_certificate"])
    query = urllib.parse.urlencode({"username": username, "password": password, "phoneId": "test-phone",
                                    "create": "true" if create else "false"})
    with urllib.request.urlopen(service["registration_url"] + "?" + query, context=ctx, timeout=20) as resp:
        return ET.fromstring(resp.read())


class Device(slixmpp.ClientXMPP):
    """A device of its own: its key, its commands and a bytestream target."""

    def __init__(self, service, username, password):
        super().__init__("%s@%s/iphone" % (username, service["domain"]), password)
        self.service = service
        self.ca_certs = service["ca_certificate"]
        self.key = envelope.new_key_pair()
        self.messages = asyncio.Queue()
        self.offers = asyncio.Queue()
        self.presence = {}
        self.started = asyncio.get_event_loop().create_future()
        self.add_event_handler("session_start", self._started)
        path = "{jabber:client}message/{jabber:client}OrbiskXMP"
        self.register_handler(Callback(path, MatchXPath(path), lambda m: self.messages.put_nowait(m)))
        self.add_event_handler("presence", self._presence)
        for path in ("{jabber:client}iq/{%s}si" % SI, "{jabber:client}iq/{%s}query" % BYTESTREAMS):
            self.register_handler(Callback(path, MatchXPath(path), lambda iq: self.offers.put_nowait(iq)))

    async def _started(self, _):
        await self.get_roster()
        self.send_presence()
        self.started.set_result(True)

    def _presence(self, pres):
        self.presence[pres["from"].bare] = pres["type"]

    async def login(self):
        self.connect(address=("127.0.0.1", 5222), force_starttls=True)
        await asyncio.wait_for(self.started, TIMEOUT)
        node = "urn:xmpp:pubkey:" + self.boundjid.user
        for kind in ("create", "publish"):
            iq = self.make_iq_set(ito=self.service["pubsub_host"])
            ps = ET.SubElement(iq.xml, "{%s}pubsub" % PUBSUB)
            el = ET.SubElement(ps, "{%s}%s" % (PUBSUB, kind), node=node)
            if kind == "publish":
                item = ET.SubElement(el, "{%s}item" % PUBSUB, id=self.boundjid.user)
                ET.SubElement(item, "{%s}keyinfo" % PUBSUB).text = envelope.public_key_bits(self.key)
            await iq.send(timeout=TIMEOUT)

    async def fetch_key(self, bare):
        iq = self.make_iq_get(ito=self.service["pubsub_host"])
        ps = ET.SubElement(iq.xml, "{%s}pubsub" % PUBSUB)
        ET.SubElement(ps, "{%s}items" % PUBSUB, node="urn:xmpp:pubkey:" + bare.split("@")[0])
        result = await iq.send(timeout=TIMEOUT)
        keyinfo = [e for e in result.xml.iter() if local(e.tag) == "keyinfo"]
        return envelope.load_public_key_bits(keyinfo[0].text)

    def send_root(self, to, root):
        self.send_raw('<message to="%s">%s</message>' % (to, envelope.element_text(root)))

    async def reply_to(self, message_id, timeout=TIMEOUT):
        """The next message whose root carries `message_id`; others are kept aside."""
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        while True:
            msg = await asyncio.wait_for(self.messages.get(), max(0.01, deadline - loop.time()))
            for child in msg.xml:
                if local(child.tag) == "OrbiskXMP" and child.get("id") == message_id:
                    return msg, plain_tree(child)

    async def command(self, ws_jid, ws_key, element, timeout=TIMEOUT):
        mid = str(uuid.uuid4()).upper()
        self.send_root(ws_jid, envelope.seal(element, mid, self.key, ws_key))
        msg, root = await self.reply_to(mid, timeout)
        return mid, msg, root

    def open(self, root, ws_key):
        return envelope.open_root(root, self.key, ws_key)


def query(keys, search=None, offset=None, count=None):
    req = ET.Element("queryRequest")
    if offset is not None:
        req.set("offset", str(offset))
    if count is not None:
        req.set("count", str(count))
    search = search or {}
    # Only the listed keys are written: a search key left out would search for nothing.
    assert all(k in keys for k in search), "every search key must be one of the query's keys"
    for g, e in keys:
        qe = ET.SubElement(req, "queryElement")
        if search.get((g, e)):
            qe.text = search[(g, e)]
        else:
            qe.set("isnull", "Y")
        qe.set("issearch", "Y" if (g, e) in search else "N")
        qe.set("g", g)
        qe.set("e", e)
    return req


def values(results, g, e):
    return [item.find("resultElement[@g='%s'][@e='%s']" % (g, e)).text or "" for item in results]


async def added_device(service, ws_index=0):
    """A fresh account, logged in, with workstation `ws_index` in its roster."""
    account = service.control("/account", {"prefix": "svc"})
    dev = Device(service, account["username"], account["password"])
    await dev.login()
    ws = service.workstation(ws_index)
    service.control("/link", {"device": dev.boundjid.bare, "workstation": ws["jid"], "name": ws["name"]})
    return dev, ws, await dev.fetch_key(ws["jid"])


async def target_bytestream(dev, sender_jid, timeout=TIMEOUT):
    """Answers the stream initiation and the bytestream offer of `sender_jid`
    as a target; (reader, writer, stream host JID)."""
    si = await asyncio.wait_for(dev.offers.get(), timeout)
    assert si["from"].full.startswith(sender_jid) and si.xml.find("{%s}si" % SI) is not None
    dev.send_raw('<iq type="result" to="%s" id="%s"><si xmlns="%s"><feature xmlns="http://jabber.org/protocol/'
                 'feature-neg"><x xmlns="jabber:x:data" type="submit"><field var="stream-method"><value>%s</value>'
                 '</field></x></feature></si></iq>' % (si["from"], si["id"], SI, BYTESTREAMS))
    offer = await asyncio.wait_for(dev.offers.get(), timeout)
    query_el = offer.xml.find("{%s}query" % BYTESTREAMS)
    assert query_el.get("mode") == "tcp"
    sid = query_el.get("sid")
    host = query_el.find("{%s}streamhost" % BYTESTREAMS)
    digest = hashlib.sha1((sid + offer["from"].full + dev.boundjid.full).encode()).hexdigest().encode()
    reader, writer = await asyncio.open_connection(host.get("host"), int(host.get("port")))
    writer.write(b"\x05\x01\x00")
    assert await reader.readexactly(2) == b"\x05\x00"
    writer.write(bytes([5, 1, 0, 3, len(digest)]) + digest + b"\x00\x00")
    rep = await reader.readexactly(5)
    await reader.readexactly(rep[4] + 2)
    assert rep[1] == 0
    dev.send_raw('<iq type="result" to="%s" id="%s"><query xmlns="%s" sid="%s"><streamhost-used jid="%s"/>'
                 '</query></iq>' % (offer["from"], offer["id"], BYTESTREAMS, sid, host.get("jid")))
    return reader, writer, host.get("jid")


def file_move(series_uid, dest, thumbnail=False, ranges=()):
    req = ET.Element("SOCKS5FileMoveRequest")
    for tag, text in (("destJID", dest), ("SeriesID", series_uid), ("Thumbnail", "Y" if thumbnail else "N"),
                      ("MaxPixels", "2097152")):
        ET.SubElement(req, tag).text = text
    if thumbnail:
        ET.SubElement(req, "Width").text = "100"
        ET.SubElement(req, "Height").text = "100"
    if ranges:
        fr = ET.SubElement(req, "ForRange")
        for a, b in ranges:
            ET.SubElement(fr, "Range", StartIndex=str(a), EndIndex=str(b))
    return req


async def receive_images(dev, ws_key, reader, move_id, limit):
    """Reads stanzas until the workstation closes the stream; the opened image elements."""
    images, buf = [], b""
    while len(images) <= limit:
        chunk = await asyncio.wait_for(reader.read(1 << 16), TIMEOUT)
        if not chunk:
            break
        buf += chunk
        while b"</message>" in buf:
            stanza, buf = buf.split(b"</message>", 1)
            root = ET.fromstring(stanza + b"</message>").find("OrbiskXMP")
            assert root.get("id") == move_id
            opened = dev.open(root, ws_key)
            assert opened.signed and opened.element is not None, opened.error
            images.append(opened.element)
    assert buf == b""
    return images


def run(coro):
    asyncio.run(asyncio.wait_for(coro, 120))


def test_register_add_workstation_query_and_receive_a_series(service):
    async def scenario():
        username = "svc-%s@example.com" % uuid.uuid4().hex[:8]
        answer = register(service, username, "pass word", create=True)
        assert answer.get("state") == "success"
        assert answer.findtext("xmppServer") == "127.0.0.1" and answer.findtext("xmppBot") == service["bot_jid"]
        assert register(service, username, "pass word", create=True).get("state") == "error"
        assert register(service, username, "wrong", create=False).get("state") == "error"
        assert register(service, username, "pass word", create=False).findtext("username") == \
            answer.findtext("username")

        dev = Device(service, answer.findtext("username"), answer.findtext("password"))
        await dev.login()
        try:
            ws = service.workstation(0)
            # Add the workstation through the bot, with a wrong code first.
            for code, status in (("0000-0000", "FAILURE"), (ws["code"], "SUCCESS")):
                mid = str(uuid.uuid4()).upper()
                root = envelope.root(mid)
                ET.SubElement(root, "nick").text = "My scanner"
                ET.SubElement(root, "id").text = code
                dev.send_root(service["bot_jid"], root)
                msg, reply = await dev.reply_to(mid)
                assert msg["from"].bare == service["bot_jid"]
                assert reply.find("registerResponse").get("status") == status
            for _ in range(100):
                if dev.client_roster.has_jid(ws["jid"]) and dev.presence.get(ws["jid"]) == "available":
                    break
                await asyncio.sleep(0.05)
            item = dev.client_roster[ws["jid"]]
            assert item["name"] == "My scanner" and item["subscription"] == "both"
            assert dev.presence.get(ws["jid"]) == "available"

            ws_key = await dev.fetch_key(ws["jid"])
            assert ws_key is not None and ws_key.key_size == 1024

            # Study list, two pages.
            seen = []
            for offset in (0, 25):
                _, msg, root = await dev.command(ws["jid"], ws_key, query(STUDY_KEYS, offset=offset, count=25))
                assert msg["from"].bare == ws["jid"]
                opened = dev.open(root, ws_key)
                assert opened.signed and opened.element.tag == "queryResults", opened.error
                seen += values(opened.element, "0x0020", "0x000d")
            assert len(seen) > 25 and len(seen) == len(set(seen))

            # Search by name, and the series of one study.
            _, _, root = await dev.command(ws["jid"], ws_key, query(STUDY_KEYS, {("0x0010", "0x0010"): "doe"},
                                                                   offset=0, count=25))
            results = dev.open(root, ws_key).element
            names = values(results, "0x0010", "0x0010")
            assert names and all("DOE" in n for n in names)
            assert values(results, "0x0010", "0x0020").count("PID-1001") == 3
            study = [i for i in results if values([i], "0x0008", "0x1030")[0] == "MR Brain"][0]
            study_uid = values([study], "0x0020", "0x000d")[0]
            keys = [("0x0020", "0x000d")] + SERIES_KEYS
            _, _, root = await dev.command(ws["jid"], ws_key, query(keys, {("0x0020", "0x000d"): study_uid}))
            series = dev.open(root, ws_key).element
            counts = [int(c) for c in values(series, "0x0020", "0x1209")]
            assert len(series) == 2 and counts == [24, 24]
            series_uid = values(series, "0x0020", "0x000e")[1]  # the JPEG one

            # The images of images 3..9 over the workstation's own stream host.
            mid = str(uuid.uuid4()).upper()
            dev.send_root(ws["jid"], envelope.seal(file_move(series_uid, dev.boundjid.full, ranges=[(3, 9)]), mid,
                                                   dev.key, ws_key))
            _, ack = await dev.reply_to(mid)
            opened = dev.open(ack, ws_key)
            assert opened.element.tag == "SOCKS5FileMoveResponse" and opened.element.get("Status")
            reader, writer, used = await target_bytestream(dev, ws["jid"])
            assert used.startswith(ws["jid"])
            images = await receive_images(dev, ws_key, reader, mid, 7)
            writer.close()
            assert [int(i.findtext("Index")) for i in images] == list(range(3, 10))
            for image in images:
                assert image.findtext("SeriesID") == series_uid
                assert image.findtext("WindowLeveled") in ("Y", "N")
                float(image.findtext("WindowWidth"))
                picture = Image.open(io.BytesIO(base64.b64decode(image.findtext("ImageData"))))
                assert picture.format == "JPEG" and picture.size == (256, 256)
        finally:
            dev.disconnect()
    run(scenario())


def test_thumbnail_over_the_proxy_and_deregister(service):
    async def scenario():
        dev, ws, ws_key = await added_device(service, 1)
        try:
            service.control("/fault", {"device": dev.boundjid.bare, "workstation": ws["jid"], "mode": "streamhost",
                                       "params": {"use": "proxy"}})
            keys = [("0x0010", "0x0020"), ("0x0020", "0x000d")] + SERIES_KEYS
            _, _, root = await dev.command(ws["jid"], ws_key, query(keys, {("0x0010", "0x0020"): "PID-2001"}))
            results = dev.open(root, ws_key).element
            assert len(results) and set(values(results, "0x0010", "0x0020")) == {"PID-2001"}
            series_uid = values(results, "0x0020", "0x000e")[0]
            mid = str(uuid.uuid4()).upper()
            dev.send_root(ws["jid"], envelope.seal(file_move(series_uid, dev.boundjid.full, thumbnail=True,
                                                             ranges=[(0, 0)]), mid, dev.key, ws_key))
            await dev.reply_to(mid)
            reader, writer, used = await target_bytestream(dev, ws["jid"])
            assert used == service["proxy_jid"]
            images = await receive_images(dev, ws_key, reader, mid, 1)
            writer.close()
            assert len(images) == 1
            picture = Image.open(io.BytesIO(base64.b64decode(images[0].findtext("ImageData"))))
            assert picture.size == (100, 100)

            mid = str(uuid.uuid4()).upper()
            root = envelope.root(mid)
            ET.SubElement(root, "deregister").text = ws["jid"]
            dev.send_root(service["bot_jid"], root)
            _, reply = await dev.reply_to(mid)
            assert reply.find("registerResponse").get("status") == "SUCCESS"
            for _ in range(100):
                if not dev.client_roster.has_jid(ws["jid"]) or \
                        dev.client_roster[ws["jid"]]["subscription"] == "none":
                    break
                await asyncio.sleep(0.05)
            assert not dev.client_roster.has_jid(ws["jid"]) or \
                dev.client_roster[ws["jid"]]["subscription"] == "none"
        finally:
            service.control("/clear", {"device": dev.boundjid.bare})
            dev.disconnect()
    run(scenario())


# Reply faults: the mode, what the device asks, and what it must see.
REPLY_FAULTS = [
    ("plain", {}, "query", lambda msg, root, opened, ws: not opened.signed and opened.element.tag == "queryResults"),
    ("bad-signature", {}, "query", lambda msg, root, opened, ws: opened.error == "bad signature"),
    ("wrong-sender", {}, "query", lambda msg, root, opened, ws: msg["from"].bare != ws["jid"] and opened.signed),
    ("targets-failure", {"text": "No targets here."}, "targets",
     lambda msg, root, opened, ws: root.findtext("FAILURE") == "No targets here."),
    ("move-failure", {"text": "Refused."}, "move",
     lambda msg, root, opened, ws: opened.element.find("moveItem").get("success") == "N"
     and opened.element.findtext("moveItem/error") == "Refused."),
]


@pytest.mark.parametrize("mode,params,ask,check", REPLY_FAULTS, ids=[f[0] for f in REPLY_FAULTS])
def test_reply_fault_modes_apply_to_the_chosen_device_only(service, mode, params, ask, check):
    async def scenario():
        dev, ws, ws_key = await added_device(service)
        other, _, other_key = await added_device(service)
        try:
            service.control("/fault", {"device": dev.boundjid.bare, "workstation": ws["jid"], "mode": mode,
                                       "params": params})
            request = {"query": lambda: query(STUDY_KEYS, offset=0, count=2),
                       "targets": lambda: ET.Element("getDICOMTargetsRequest", id="T1"),
                       "move": lambda: _dicom_move()}[ask]
            _, msg, root = await dev.command(ws["jid"], ws_key, request())
            assert check(msg, root, dev.open(root, ws_key), ws)
            # Another device at the same workstation gets the normal answer.
            _, msg, root = await other.command(ws["jid"], other_key, request())
            opened = other.open(root, other_key)
            assert msg["from"].bare == ws["jid"] and opened.signed and opened.element is not None
        finally:
            service.control("/clear", {"device": dev.boundjid.bare})
            dev.disconnect()
            other.disconnect()

    def _dicom_move():
        req = ET.Element("dicomCMoveRequest", id="M1")
        item = ET.SubElement(req, "moveItem")
        ET.SubElement(item, "destAETitle").text = "PACS_MAIN"
        ET.SubElement(item, "study").text = "1.2.826.0.1.3680043.9.7433.1.1.1"
        return req
    run(scenario())


def test_stall_fault_stops_the_bytestream_after_the_given_bytes(service):
    async def scenario():
        dev, ws, ws_key = await added_device(service)
        try:
            service.control("/fault", {"device": dev.boundjid.bare, "workstation": ws["jid"], "mode": "stall",
                                       "params": {"bytes": 700, "seconds": 30}})
            mid = str(uuid.uuid4()).upper()
            dev.send_root(ws["jid"], envelope.seal(file_move("1.2.826.0.1.3680043.9.7433.1.1.1.2",
                                                             dev.boundjid.full), mid, dev.key, ws_key))
            await dev.reply_to(mid)
            reader, writer, _ = await target_bytestream(dev, ws["jid"])
            got = b""
            try:
                while len(got) < 1000:
                    got += await asyncio.wait_for(reader.read(4096), 2.0)
            except asyncio.TimeoutError:
                pass
            writer.close()
            assert len(got) == 700 and got.startswith(b"<message")
        finally:
            service.control("/clear", {"device": dev.boundjid.bare})
            dev.disconnect()
    run(scenario())


SMALL_SERIES = "1.2.826.0.1.3680043.9.7433.1.1.3.1"  # CT, 10 images of 128 x 128


def _ids(stanzas):
    return [ET.fromstring(s).find("OrbiskXMP").get("id") for s in stanzas]


# Bytestream faults: mode, parameters, and a check of (stanzas, leftover bytes, closed, move id).
STREAM_FAULTS = [
    ("garbage", {"after": 1}, lambda s, rest, closed, mid: len(s) == 4 and b"not-xml" in s[1] and closed),
    ("non-utf8", {"after": 0}, lambda s, rest, closed, mid: len(s) == 4 and _utf8_fails(s[0]) and closed),
    ("unknown-move-id", {"after": 1},
     lambda s, rest, closed, mid: _ids(s)[0] == mid and mid not in _ids(s)[1:] and len(s) == 3),
    ("oversize", {"after": 3, "bytes": 3 << 20},
     lambda s, rest, closed, mid: len(s) == 4 and len(s[3]) > 3 << 20 and _ids(s)[3] == mid),
    ("close-mid-stanza", {}, lambda s, rest, closed, mid: not s and rest.startswith(b"<message") and closed),
    ("silence-after-last", {"seconds": 20}, lambda s, rest, closed, mid: len(s) == 3 and not closed),
    ("drip", {"bytes": 200, "interval": 0.5}, lambda s, rest, closed, mid: not s and 200 <= len(rest) <= 800),
]


def _utf8_fails(data):
    try:
        data.decode("utf-8")
        return False
    except UnicodeDecodeError:
        return True


@pytest.mark.parametrize("mode,params,check", STREAM_FAULTS, ids=[f[0] for f in STREAM_FAULTS])
def test_bytestream_fault_modes(service, mode, params, check):
    async def scenario():
        dev, ws, ws_key = await added_device(service)
        try:
            service.control("/fault", {"device": dev.boundjid.bare, "workstation": ws["jid"], "mode": mode,
                                       "params": params})
            mid = str(uuid.uuid4()).upper()
            dev.send_root(ws["jid"], envelope.seal(file_move(SMALL_SERIES, dev.boundjid.full, ranges=[(0, 2)]),
                                                   mid, dev.key, ws_key))
            await dev.reply_to(mid)
            reader, writer, _ = await target_bytestream(dev, ws["jid"])
            buf, closed = b"", False
            loop = asyncio.get_running_loop()
            deadline = loop.time() + 2.0
            while loop.time() < deadline:
                try:
                    chunk = await asyncio.wait_for(reader.read(1 << 16), deadline - loop.time())
                except asyncio.TimeoutError:
                    break
                if not chunk:
                    closed = True
                    break
                buf += chunk
            writer.close()
            parts = buf.split(b"</message>")
            stanzas, rest = [p + b"</message>" for p in parts[:-1]], parts[-1]
            assert check(stanzas, rest, closed, mid)
        finally:
            service.control("/clear", {"device": dev.boundjid.bare})
            dev.disconnect()
    run(scenario())


def test_commands_from_devices_outside_the_roster_are_ignored(service):
    async def scenario():
        account = service.control("/account", {})
        dev = Device(service, account["username"], account["password"])
        await dev.login()
        try:
            ws = service.workstation(0)
            key = await dev.fetch_key(ws["jid"])
            with pytest.raises(asyncio.TimeoutError):
                await dev.command(ws["jid"], key, query(STUDY_KEYS, offset=0, count=1), timeout=2.0)
        finally:
            dev.disconnect()
    run(scenario())


def test_the_printed_summary_leaves_the_control_token_out(service):
    from tavro_service.launcher import summary
    printed = summary(service.info)
    assert service["control_token"] not in printed
    assert json.loads(printed)["control_url"] == service["control_url"]
