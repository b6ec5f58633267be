"""The service's wire helpers without a running service: base64 as the device
reads it, no DTDs or entities in decrypted XML, and text that arrives as sent."""

import xml.etree.ElementTree as ET

import pytest

from tavro_service import envelope

BASE64_CASES = [
    ("QQ==", b"A"),
    ("QQ", b"A"),
    ("Q Q = =\n", b"A"),
    ("Q\tQ\r\n\v\f", b"A"),
    ("QQ==QQ==", b"\x41\x04\x10"),  # "=" does not end the data
    ("=Q=Q=", b"A"),
    ("QR==", b"A"),  # the unused bits of a last group are not checked
    ("YWJj", b"abc"),
    ("YWJjZA", b"abcd"),
    ("", b""),
    ("====", b""),
    ("Q", None),
    ("QQ#=", None),
    ("QQ-_", None),  # the URL-safe alphabet is another alphabet
    ("YWJj\x00", None),
    ("YWJ\u00e9", None),
    ("YWJjZ", None),
    ("YW\x1cJj", None),  # white space to Python, not to the device
    ("YW\u00a0Jj", None),
    ("YW\u2028Jj", None),
]


@pytest.mark.parametrize("text,expected", BASE64_CASES)
def test_base64_decodes_as_the_device_does(text, expected):
    assert envelope.unb64(text) == expected


def test_base64_round_trips_every_length():
    data = bytes(range(256)) * 2
    for n in range(0, 40):
        assert envelope.unb64(envelope.b64(data[:n])) == data[:n]


@pytest.mark.parametrize("xml", [
    '<!DOCTYPE q [<!ENTITY e "boom">]><queryRequest>&e;</queryRequest>',
    '<!DOCTYPE q SYSTEM "file:///etc/passwd"><queryRequest/>',
    '<!DOCTYPE q [<!ENTITY a "x"><!ENTITY b "&a;&a;">]><q>&b;</q>',
    '<q>&undefined;</q>',
])
def test_decrypted_commands_with_a_dtd_or_entities_are_refused(xml):
    with pytest.raises(ET.ParseError):
        envelope.parse_untrusted(xml)


def test_sealed_commands_with_a_dtd_do_not_open():
    device, workstation = envelope.new_key_pair(), envelope.new_key_pair()
    key, iv = b"k" * 16, b"i" * 16
    cipher = envelope.aes_encrypt(b'<!DOCTYPE q [<!ENTITY e "x">]><q>&e;</q>', key, iv)
    root = envelope.root("M")
    root.set("signature", envelope.b64(envelope.sign(device, cipher)))
    root.set("key", envelope.b64(envelope.rsa_encrypt_blocks(workstation.public_key(), iv + key)))
    root.text = envelope.b64(cipher)
    opened = envelope.open_root(root, workstation, device.public_key())
    assert opened.element is None and opened.error == "not XML"


def test_plain_xml_with_character_references_still_parses():
    assert envelope.parse_untrusted("<q a='&amp;&#13;'>&lt;&#65;</q>").text == "<A"


@pytest.mark.parametrize("text", ["line\r\nend", "a\rb", "\r", "tab\tand\nlf"])
def test_text_reaches_the_reader_as_it_was_sent(text):
    element = ET.Element("resultElement", g="0x0008", e="0x1030", note=text)
    element.text = text
    sent = envelope.element_text(envelope.plain(element, "M"))
    assert "\r" not in sent
    back = envelope.parse_untrusted(sent).find("resultElement")
    assert back.text == text and back.get("note") == text


def test_sealed_text_keeps_its_carriage_returns():
    device, workstation = envelope.new_key_pair(), envelope.new_key_pair()
    element = ET.Element("FAILURE")
    element.text = "first\r\nsecond"
    root = envelope.seal(element, "M", workstation, device.public_key())
    opened = envelope.open_root(ET.fromstring(envelope.element_text(root)), device, workstation.public_key())
    assert opened.signed and opened.element.text == "first\r\nsecond"
