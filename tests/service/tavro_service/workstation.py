"""A workstation: publishes its key, opens the device's envelopes, answers
queries, DICOM targets and moves, and sends the images of a file move over a
SOCKS5 bytestream (its own stream host or the server's proxy), each image one
encrypted message stanza. Every fault mode is looked up per device."""

import asyncio
import base64
import collections
import uuid
import xml.etree.ElementTree as ET

import slixmpp

from . import envelope, query, socks5
from .client import Client, find_root, log, xml_attr

SI = "http://jabber.org/protocol/si"
FILE_TRANSFER = "http://jabber.org/protocol/si/profile/file-transfer"
FEATURE_NEG = "http://jabber.org/protocol/feature-neg"
XDATA = "jabber:x:data"
BYTESTREAMS = "http://jabber.org/protocol/bytestreams"

MAX_IMAGES_PER_MOVE = 5000
PREFETCH = 4
SI_TIMEOUT = 20.0
OFFER_TIMEOUT = 40.0
DRAIN_TIMEOUT = 120.0


def _number(value):
    return "%.10g" % value


class Stopped(Exception):
    """The transfer ends here on purpose (a fault mode) or because the peer left."""


class Outgoing:
    """The sending end of one bytestream, with the fault modes that shape
    what the target receives."""

    def __init__(self, reader, writer, faults):
        self.reader, self.writer = reader, writer
        self.sent = 0
        self.stall = faults.get("stall")
        self.cut = faults.get("close-mid-stanza")
        self.drip = faults.get("drip")
        self.silence = faults.get("silence-after-last")
        self.cut_at = None
        self.drip_until = None

    async def _put(self, data):
        self.writer.write(data)
        self.sent += len(data)
        try:
            await asyncio.wait_for(self.writer.drain(), DRAIN_TIMEOUT)
        except (asyncio.TimeoutError, ConnectionError) as exc:
            raise Stopped("peer not reading: %s" % exc)

    async def wait_for_peer(self, seconds):
        """Holds the stream open and silent until the target closes it."""
        loop = asyncio.get_running_loop()
        deadline = loop.time() + seconds
        while loop.time() < deadline:
            try:
                chunk = await asyncio.wait_for(self.reader.read(4096), deadline - loop.time())
            except (asyncio.TimeoutError, ConnectionError):
                return
            if not chunk:
                return

    async def write(self, data, stanza=True):
        if self.cut is not None and self.cut_at is None and stanza:
            self.cut_at = self.cut["bytes"] or (self.sent + max(1, len(data) // 2))
        limit = self.cut_at if self.cut is not None else (self.stall["bytes"] if self.stall else None)
        if limit is not None and self.sent + len(data) >= limit:
            await self._put(data[:max(0, limit - self.sent)])
            if self.stall and self.cut is None:
                await self.wait_for_peer(self.stall["seconds"])
            raise Stopped("fault mode ended the stream after %d bytes" % self.sent)
        if not self.drip:
            await self._put(data)
            return
        loop = asyncio.get_running_loop()
        if self.drip_until is None:
            self.drip_until = loop.time() + self.drip["seconds"]
        step = max(1, self.drip["bytes"])
        for i in range(0, len(data), step):
            if loop.time() > self.drip_until:
                raise Stopped("drip time is up")
            await self._put(data[i:i + step])
            await asyncio.sleep(self.drip["interval"])

    async def finish(self, completed):
        if completed and self.silence:
            await self.wait_for_peer(self.silence["seconds"])
        self.writer.close()


class Workstation(Client):
    def __init__(self, cfg, ca, db, store, faults, service, pool):
        super().__init__(cfg["jid"], cfg["password"], ca, "workstation")
        self.cfg, self.db, self.store, self.faults, self.pool = cfg, db, store, faults, pool
        self.pubsub, self.proxy_jid, self.proxy_port = service["pubsub"], service["proxy"], service["proxy_port"]
        self.peers = service["workstations"]  # bare JID -> Workstation, for replies from the wrong sender
        self.key = envelope.new_key_pair()
        self.host = socks5.StreamHost()
        self.device_keys = {}
        self.tasks = set()

    async def ready(self):
        if self.host.port is None:
            await self.host.start()
        await self.publish_key(self.pubsub, envelope.public_key_bits(self.key))

    async def stop(self):
        self.host.close()
        for task in list(self.tasks):
            task.cancel()
        await super().stop()

    # --- receiving ---------------------------------------------------------

    def on_root_message(self, msg):
        if msg["type"] == "error":
            return
        root = find_root(msg.xml)
        sender = msg["from"]
        if root is None:
            return
        if sender.domain != self.boundjid.domain or not self.linked(sender.bare):
            log.info("%s: ignored a command from %s (not in the roster)", self.boundjid.user, sender.bare)
            return
        task = asyncio.ensure_future(self._handle(root, sender))
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)

    async def device_key(self, bare, refresh=False):
        if refresh or bare not in self.device_keys:
            key = await self.fetch_key(self.pubsub, bare.split("@", 1)[0])
            if key is None:
                return None
            self.device_keys[bare] = key
        return self.device_keys[bare]

    async def _handle(self, root, sender):
        try:
            await self._dispatch(root, sender)
        except asyncio.CancelledError:
            raise
        except Stopped as stop:
            log.info("%s: transfer to %s stopped: %s", self.boundjid.user, sender.bare, stop)
        except Exception:
            log.exception("%s: handling a command from %s failed", self.boundjid.user, sender.bare)

    async def _dispatch(self, root, sender):
        key = await self.device_key(sender.bare)
        if key is None:
            log.info("%s: no published key for %s", self.boundjid.user, sender.bare)
            return
        opened = envelope.open_root(root, self.key, key)
        if opened.error == "bad signature":
            # The device may have made a new key since we fetched it.
            key = await self.device_key(sender.bare, refresh=True)
            opened = envelope.open_root(root, self.key, key)
        if not opened.signed or opened.element is None:
            log.info("%s: refused a command from %s: %s", self.boundjid.user, sender.bare,
                     opened.error or "not encrypted")
            return
        cmd, mid = opened.element, root.get("id") or ""
        faults = self.faults.active(sender.bare, self.boundjid.bare)
        ctx = (sender, mid, faults, key)
        if cmd.tag == "queryRequest":
            await self.reply(ctx, query.answer(self.db, cmd), "query")
        elif cmd.tag == "getDICOMTargetsRequest":
            await self.targets(ctx, cmd)
        elif cmd.tag == "dicomCMoveRequest":
            await self.dicom_move(ctx, cmd)
        elif cmd.tag in ("SOCKS5FileMoveRequest", "FileMoveRequest"):
            await self.file_move(ctx, cmd)
        else:
            log.info("%s: unknown command %s", self.boundjid.user, cmd.tag)

    # --- replies -------------------------------------------------------------

    def sealed_root(self, ctx, child, kind, message_id=None):
        _, mid, faults, key = ctx
        mid = mid if message_id is None else message_id
        if faults.applies("plain", kind):
            return envelope.element_text(envelope.plain(child, mid))
        tamper = bool(faults.applies("bad-signature", kind))
        return envelope.element_text(envelope.seal(child, mid, self.key, key, tamper=tamper))

    def sender_for(self, faults, kind):
        """The client a reply goes out from: another workstation in the
        wrong-sender mode."""
        if faults.applies("wrong-sender", kind):
            for bare, ws in self.peers.items():
                if bare != self.boundjid.bare and ws.online.done() and not ws.online.exception():
                    return ws
        return self

    async def reply(self, ctx, child, kind, plain=False):
        sender, mid, faults, _ = ctx
        if faults.applies("no-reply", kind):
            return
        slow = faults.applies("slow", kind)
        if slow:
            await asyncio.sleep(slow["seconds"])
        text = envelope.element_text(envelope.plain(child, mid)) if plain else self.sealed_root(ctx, child, kind)
        self.sender_for(faults, kind).send_raw('<message to="%s">%s</message>' % (xml_attr(sender.full), text))

    async def targets(self, ctx, cmd):
        faults = ctx[2]
        failure = faults.get("targets-failure")
        if failure:
            fail = ET.Element("FAILURE")
            fail.text = failure["text"]
            await self.reply(ctx, fail, "targets", plain=True)
            return
        resp = ET.Element("getDICOMTargetsResponse", id=cmd.get("id") or "")
        if faults.get("targets-empty") is None:
            for ae, name in self.cfg["targets"]:
                t = ET.SubElement(resp, "DICOMTarget")
                ET.SubElement(t, "AETitle").text = ae
                ET.SubElement(t, "DisplayName").text = name
        await self.reply(ctx, resp, "targets")

    async def dicom_move(self, ctx, cmd):
        item = cmd.find("moveItem")
        dest, kind, uid = "", "study", ""
        if item is not None:
            dest = (item.findtext("destAETitle") or "").strip()
            for child in item:
                if child.tag != "destAETitle":
                    kind, uid = child.tag, (child.text or "").strip()
                    break
        error = None
        forced = ctx[2].get("move-failure")
        if forced:
            error = forced["text"]
        elif dest not in {ae for ae, _ in self.cfg["targets"]}:
            error = "Unknown DICOM station."
        elif kind != "study" or uid not in self.db.study_uids():
            error = "Unknown study."
        resp = ET.Element("dicomCMoveResponse", id=cmd.get("id") or "")
        mi = ET.SubElement(resp, "moveItem", success="N" if error else "Y")
        ET.SubElement(mi, "destAETitle").text = dest
        ET.SubElement(mi, kind).text = uid
        if error:
            ET.SubElement(mi, "error").text = error
        await self.reply(ctx, resp, "dicommove")

    # --- file moves ------------------------------------------------------------

    @staticmethod
    def indices(cmd, series):
        if series is None:
            return []
        ranges = cmd.find("ForRange")
        last = series.count - 1
        if ranges is None:
            return list(range(series.count))
        out, seen = [], set()
        for r in ranges.findall("Range"):
            start = query._int(r.get("StartIndex"), 0)
            end = query._int(r.get("EndIndex"), last)
            for i in range(max(0, start), min(last, end) + 1):
                if i not in seen and len(out) < MAX_IMAGES_PER_MOVE:
                    seen.add(i)
                    out.append(i)
        return out

    def image_stanza(self, ctx, response_tag, series, index, thumbnail, position, frm, to):
        """One image message as bytes (runs in a worker thread)."""
        _, mid, faults, _ = ctx
        data, meta = self.store.get(series, index, thumbnail)
        escape = faults.get("series-escape")
        resp = ET.Element(response_tag, id=mid)
        for tag, text in (("SeriesID", escape["value"] if escape else series.uid), ("Index", str(index)),
                          ("WindowWidth", _number(meta["width"])), ("WindowCenter", _number(meta["center"])),
                          ("RescaleSlope", _number(meta["slope"])),
                          ("RescaleIntercept", _number(meta["intercept"])),
                          ("WindowLeveled", "Y" if meta["leveled"] else "N"),
                          ("ImageData", base64.b64encode(data).decode("ascii"))):
            ET.SubElement(resp, tag).text = text
        unknown = faults.get("unknown-move-id")
        move_id = str(uuid.uuid4()).upper() if unknown and position >= unknown["after"] else mid
        root = self.sealed_root(ctx, resp, "images", message_id=move_id)
        attrs = ('from="%s" ' % xml_attr(frm) if frm else "") + 'to="%s"' % xml_attr(to)
        return ("<message %s>%s</message>" % (attrs, root)).encode("utf-8")

    async def file_move(self, ctx, cmd):
        sender, mid, faults, _ = ctx
        socks = cmd.tag == "SOCKS5FileMoveRequest"
        series = self.db.series_by_uid.get((cmd.findtext("SeriesID") or "").strip())
        thumbnail = (cmd.findtext("Thumbnail") or "").strip() == "Y"
        todo = self.indices(cmd, series)
        response_tag = "SOCKS5FileMoveResponse" if socks else "FileMoveResponse"
        if socks:
            ack = ET.Element(response_tag, id=mid, Status="ACCEPTED" if todo else "FAILURE")
            await self.reply(ctx, ack, "ack")
        if not todo:
            return
        log.info("%s: moving %d %s of %s to %s", self.boundjid.user, len(todo),
                 "thumbnails" if thumbnail else "images", series.uid, sender.bare)
        if not socks:
            # In-band form: the image messages go through the server.
            async for data in self._stanzas(ctx, response_tag, series, todo, thumbnail, None, sender.full):
                self.send_raw(data.decode("utf-8"))
            return
        initiator = self.sender_for(faults, "offer")
        stream = await self._open_bytestream(initiator, sender.full, faults, series)
        if stream is None:
            return
        out = Outgoing(*stream, faults)
        completed = False
        try:
            position = 0
            async for data in self._stanzas(ctx, response_tag, series, todo, thumbnail,
                                            self.boundjid.full, sender.full):
                for extra in self._injected(ctx, position, len(todo)):
                    await out.write(extra, stanza=False)
                await out.write(data)
                position += 1
            for extra in self._injected(ctx, position, len(todo), at_end=True):
                await out.write(extra, stanza=False)
            completed = True
        except Stopped as stop:
            log.info("%s: bytestream to %s: %s", self.boundjid.user, sender.bare, stop)
        finally:
            await out.finish(completed)

    async def _stanzas(self, ctx, tag, series, todo, thumbnail, frm, to):
        """Image stanzas in order, a few encoded ahead in worker threads."""
        loop = asyncio.get_running_loop()
        pending = collections.deque()
        items = iter(enumerate(todo))

        def more():
            for pos, index in items:
                pending.append(loop.run_in_executor(
                    self.pool, self.image_stanza, ctx, tag, series, index, thumbnail, pos, frm, to))
                return

        for _ in range(PREFETCH):
            more()
        try:
            while pending:
                data = await pending.popleft()
                more()
                yield data
        finally:
            for fut in pending:
                fut.cancel()

    def _injected(self, ctx, position, total, at_end=False):
        """Bad chunks that a fault mode puts before the image at `position`."""
        faults, mid = ctx[2], ctx[1]
        out = []
        for mode, chunk in (("garbage", lambda: [b"<message><not-xml & <<</message>"]),
                            ("non-utf8", lambda: [b"<message>\xff\xfe\xc3\x28\x80</message>"]),
                            ("oversize", lambda: self._oversize(mid, faults.get("oversize")["bytes"]))):
            params = faults.get(mode)
            if params is None:
                continue
            at = min(params["after"], total)
            if (at_end and at == total) or (not at_end and position == at):
                out.extend(chunk())
        return out

    @staticmethod
    def _oversize(mid, size):
        yield ('<message><OrbiskXMP Version="1.0" id="%s">' % xml_attr(mid)).encode()
        block = b"A" * (1 << 20)
        left = size
        while left > 0:
            yield block[:min(left, len(block))]
            left -= len(block)
        yield b"</OrbiskXMP></message>"

    async def _open_bytestream(self, initiator, target, faults, series):
        """Stream initiation, then the bytestream offer; the connected
        (reader, writer), or None when the target does not take it."""
        sid = uuid.uuid4().hex
        si = ET.Element("{%s}si" % SI, {"id": sid, "profile": FILE_TRANSFER,
                                        "mime-type": "application/octet-stream"})
        ET.SubElement(si, "{%s}file" % FILE_TRANSFER, name="%s.images" % series.uid, size="0")
        feature = ET.SubElement(si, "{%s}feature" % FEATURE_NEG)
        form = ET.SubElement(feature, "{%s}x" % XDATA, type="form")
        field = ET.SubElement(form, "{%s}field" % XDATA, var="stream-method", type="list-single")
        ET.SubElement(ET.SubElement(field, "{%s}option" % XDATA), "{%s}value" % XDATA).text = BYTESTREAMS
        try:
            await initiator.iq("set", target, si, timeout=SI_TIMEOUT)
        except (slixmpp.exceptions.IqError, slixmpp.exceptions.IqTimeout) as err:
            log.info("%s: stream initiation to %s refused or unanswered (%s)", self.boundjid.user, target,
                     type(err).__name__)
            return None
        use = (faults.get("streamhost") or {"use": "both"})["use"]
        digest = socks5.stream_hash(sid, initiator.boundjid.full, target)
        direct = initiator.host.expect(digest)
        offer = ET.Element("{%s}query" % BYTESTREAMS, sid=sid, mode="tcp")
        if use in ("both", "direct"):
            ET.SubElement(offer, "{%s}streamhost" % BYTESTREAMS, jid=initiator.boundjid.full,
                          host="127.0.0.1", port=str(initiator.host.port))
        if use in ("both", "proxy"):
            ET.SubElement(offer, "{%s}streamhost" % BYTESTREAMS, jid=self.proxy_jid,
                          host="127.0.0.1", port=str(self.proxy_port))
        took_direct = False
        try:
            try:
                result = await initiator.iq("set", target, offer, timeout=OFFER_TIMEOUT)
            except (slixmpp.exceptions.IqError, slixmpp.exceptions.IqTimeout) as err:
                log.info("%s: bytestream offer to %s failed (%s)", self.boundjid.user, target, type(err).__name__)
                return None
            used = result.xml.find(".//{%s}streamhost-used" % BYTESTREAMS)
            jid = (used.get("jid") if used is not None else "") or ""
            if jid.lower() == initiator.boundjid.full.lower():
                stream = await asyncio.wait_for(asyncio.shield(direct), socks5.HANDSHAKE_TIMEOUT)
                took_direct = True
                return stream
            if jid.lower() == self.proxy_jid.lower():
                stream = await socks5.connect_proxy("127.0.0.1", self.proxy_port, digest)
                activate = ET.Element("{%s}query" % BYTESTREAMS, sid=sid)
                ET.SubElement(activate, "{%s}activate" % BYTESTREAMS).text = target
                try:
                    await initiator.iq("set", self.proxy_jid, activate)
                except (slixmpp.exceptions.IqError, slixmpp.exceptions.IqTimeout):
                    stream[1].close()
                    return None
                return stream
            log.info("%s: target used an unknown stream host", self.boundjid.user)
            return None
        except (asyncio.TimeoutError, ConnectionError, asyncio.IncompleteReadError) as err:
            log.info("%s: bytestream to %s not connected (%s)", self.boundjid.user, target, type(err).__name__)
            return None
        finally:
            initiator.host.release(digest, took_direct)
