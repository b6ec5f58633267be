"""The encrypted envelope of workstation messages, written from the wire form:
the command element's XML text is AES-128-CBC encrypted (PKCS #7) under a
fresh key and IV, the cipher text is signed (RSA PKCS #1 v1.5 over SHA-1) by
the sender, and IV + key are RSA-encrypted (PKCS #1 v1.5) for the receiver.
Everything is standard base64 without line breaks."""

import base64
import os
import xml.etree.ElementTree as ET
from xml.parsers import expat

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, padding as sympad, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

ROOT = "OrbiskXMP"


def b64(data):
    return base64.b64encode(data).decode("ascii")


ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
_VALUE = {c: i for i, c in enumerate(ALPHABET)}
_SKIPPED = frozenset(" \t\n\v\f\r=")


def unb64(text):
    """Base64 as the device reads it: white space and "=" are skipped wherever
    they stand, any other character outside the alphabet refuses the text, and
    a last group of one character too; the unused bits of a last group are not
    checked. None when the text is not acceptable."""
    values = []
    for c in text or "":
        if c in _SKIPPED:
            continue
        v = _VALUE.get(c)
        if v is None:
            return None
        values.append(v)
    if len(values) % 4 == 1:
        return None
    out = bytearray()
    for i in range(0, len(values), 4):
        group = values[i:i + 4]
        n = 0
        for v in group:
            n = (n << 6) | v
        n <<= 6 * (4 - len(group))
        out += n.to_bytes(3, "big")[:len(group) - 1]
    return bytes(out)


class _NoDtd(Exception):
    pass


def _name(raw):
    # expat writes "uri}local" for a name in a namespace; ElementTree "{uri}local".
    return "{" + raw if "}" in raw else raw


def parse_untrusted(text):
    """XML from a peer: a document type declaration or an entity declaration
    refuses the text (ET.ParseError), so no entity is ever expanded."""
    builder = ET.TreeBuilder()
    parser = expat.ParserCreate(namespace_separator="}")

    def refuse(*_):
        raise _NoDtd()

    parser.StartDoctypeDeclHandler = refuse
    parser.EntityDeclHandler = refuse
    parser.UnparsedEntityDeclHandler = refuse
    parser.StartElementHandler = lambda tag, attrs: builder.start(
        _name(tag), {_name(k): v for k, v in attrs.items()})
    parser.EndElementHandler = lambda tag: builder.end(_name(tag))
    parser.CharacterDataHandler = builder.data
    try:
        parser.Parse(text, True)
        return builder.close()
    except _NoDtd:
        raise ET.ParseError("a document type declaration") from None
    except expat.ExpatError as e:
        raise ET.ParseError(str(e)) from None


def new_key_pair(bits=1024):
    return rsa.generate_private_key(public_exponent=65537, key_size=bits)


def public_key_bits(key):
    """The PKCS #1 RSAPublicKey DER of a key, as base64 text."""
    pub = key.public_key() if hasattr(key, "public_key") else key
    return b64(pub.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.PKCS1))


def load_public_key_bits(text):
    """Accepts exactly the PKCS #1 form; None for anything else."""
    der = unb64(text)
    if not der:
        return None
    try:
        key = serialization.load_der_public_key(der)
    except (ValueError, TypeError):
        return None
    if not isinstance(key, rsa.RSAPublicKey):
        return None
    if key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.PKCS1) != der:
        return None
    return key


def private_key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def load_private_key_pem(data):
    return serialization.load_pem_private_key(data, password=None)


def aes_encrypt(data, key, iv):
    padder = sympad.PKCS7(128).padder()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return enc.update(padder.update(data) + padder.finalize()) + enc.finalize()


def aes_decrypt(data, key, iv):
    """None on a cipher or padding error."""
    if len(data) == 0 or len(data) % 16:
        return None
    dec = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    plain = dec.update(data) + dec.finalize()
    unpadder = sympad.PKCS7(128).unpadder()
    try:
        return unpadder.update(plain) + unpadder.finalize()
    except ValueError:
        return None


def rsa_encrypt_blocks(pub, data):
    block = pub.key_size // 8
    chunk = block - 11
    out = b""
    for i in range(0, len(data), chunk):
        out += pub.encrypt(data[i:i + chunk], padding.PKCS1v15())
    return out


def rsa_decrypt_blocks(priv, data):
    block = priv.key_size // 8
    if len(data) % block:
        return None
    out = b""
    try:
        for i in range(0, len(data), block):
            out += priv.decrypt(data[i:i + block], padding.PKCS1v15())
    except ValueError:
        return None
    return out


def sign(priv, data):
    return priv.sign(data, padding.PKCS1v15(), hashes.SHA1())


def verify(pub, data, signature):
    if pub is None or len(signature) != pub.key_size // 8:
        return False
    try:
        pub.verify(signature, data, padding.PKCS1v15(), hashes.SHA1())
        return True
    except InvalidSignature:
        return False


def element_text(elem):
    """Compact XML text of an element: no declaration, no added white space,
    and an element without content as a start and an end tag."""
    def fill(e):
        if len(e) == 0 and e.text is None:
            e.text = ""
        for child in e:
            fill(child)
    fill(elem)
    text = ET.tostring(elem, encoding="unicode", short_empty_elements=False).strip()
    # A raw CR would reach the reader as LF (XML end-of-line handling); ET
    # already writes it as a reference in attributes, so any left is in text.
    return text.replace("\r", "&#13;")


def root(message_id, attrs=None):
    r = ET.Element(ROOT)
    r.set("Version", "1.0")
    r.set("id", message_id)
    for k, v in (attrs or {}).items():
        r.set(k, v)
    return r


def seal(child, message_id, sender_private, receiver_public, tamper=False):
    """The envelope root for `child`. With tamper, the signature is made over
    other bytes, so that it does not verify."""
    key, iv = os.urandom(16), os.urandom(16)
    cipher = aes_encrypt(element_text(child).encode("utf-8"), key, iv)
    signature = sign(sender_private, cipher + (b"x" if tamper else b""))
    wrapped = rsa_encrypt_blocks(receiver_public, iv + key)
    r = root(message_id)
    r.set("signature", b64(signature))
    r.set("key", b64(wrapped))
    r.text = b64(cipher)
    return r


def plain(child, message_id):
    r = root(message_id)
    r.append(child)
    return r


class Opened:
    """The result of opening an envelope: `element` is the command or reply
    element, `signed` whether it came encrypted and verified."""

    def __init__(self, element, signed, error=None):
        self.element, self.signed, self.error = element, signed, error


def open_root(r, receiver_private, sender_public):
    """Opens a received root. A root without signature is plain (its first
    child is the element); otherwise the signature must verify with the
    sender's key and the content must decrypt and parse."""
    signature = r.get("signature")
    if not signature:
        children = list(r)
        return Opened(children[0] if children else None, False)
    cipher = unb64(r.text or "")
    sig = unb64(signature)
    if cipher is None or sig is None:
        return Opened(None, True, "not base64")
    if not verify(sender_public, cipher, sig):
        return Opened(None, True, "bad signature")
    wrapped = unb64(r.get("key") or "")
    ivkey = rsa_decrypt_blocks(receiver_private, wrapped) if wrapped else None
    if not ivkey or len(ivkey) < 32:
        return Opened(None, True, "bad key")
    data = aes_decrypt(cipher, ivkey[16:32], ivkey[0:16])
    if data is None:
        return Opened(None, True, "cipher error")
    try:
        return Opened(parse_untrusted(data.decode("utf-8")), True)
    except (UnicodeDecodeError, ET.ParseError):
        return Opened(None, True, "not XML")
