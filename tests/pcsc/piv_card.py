"""A PIV card (NIST SP 800-73-4) as far as OpenSC's PIV driver needs one: the application's SELECT,
GET DATA for the card's data objects, VERIFY of the card-holder PIN with its retry counter, and
GENERAL AUTHENTICATE for the RSA private-key operation of the keys it holds. Pure logic: one command
APDU in, one response APDU out; virtual_reader.py carries the bytes to the reader.

Written for the tests from the standards; the RSA arithmetic comes from the cryptography package.
"""

import os

from cryptography.hazmat.primitives import serialization

# The PIV application's AID; SELECT may name it without the version (the first 9 bytes).
PIV_AID = bytes.fromhex("A000000308000010000100")

# Key references, the tags of the certificates that go with them, and the algorithm each is used with.
SLOT_CERT_TAG = {
    0x9A: bytes.fromhex("5FC105"),  # PIV Authentication
    0x9C: bytes.fromhex("5FC10A"),  # Digital Signature: the PIN is needed right before every use
    0x9D: bytes.fromhex("5FC10B"),  # Key Management
    0x9E: bytes.fromhex("5FC101"),  # Card Authentication: no PIN at all
}
RSA_ALGORITHM = {1024: 0x06, 2048: 0x07}

CHUID_TAG = bytes.fromhex("5FC102")
CCC_TAG = bytes.fromhex("5FC107")
DISCOVERY_TAG = bytes.fromhex("7E")

PIN_REFERENCE = 0x80
PIN_LENGTH = 8  # the PIN travels padded with FF to eight bytes

SW_OK = b"\x90\x00"
SW_WRONG_LENGTH = b"\x67\x00"
SW_SECURITY = b"\x69\x82"
SW_BLOCKED = b"\x69\x83"
SW_WRONG_DATA = b"\x6A\x80"
SW_NOT_FOUND = b"\x6A\x82"
SW_WRONG_P1P2 = b"\x6A\x86"
SW_NO_REFERENCE = b"\x6A\x88"
SW_NO_INS = b"\x6D\x00"
SW_NO_CLA = b"\x6E\x00"


def tlv(tag, value):
    """BER-TLV with the definite length forms a PIV card uses."""
    n = len(value)
    if n < 0x80:
        length = bytes([n])
    elif n < 0x100:
        length = bytes([0x81, n])
    else:
        length = bytes([0x82, n >> 8, n & 0xFF])
    return tag + length + value


def parse_tlv(data):
    """The top-level (tag, value) pairs of BER-TLV data; None when it does not parse."""
    items = []
    i = 0
    while i < len(data):
        tag = data[i:i + 1]
        i += 1
        if tag and tag[0] & 0x1F == 0x1F:
            while i < len(data) and data[i] & 0x80:
                tag += data[i:i + 1]
                i += 1
            tag += data[i:i + 1]
            i += 1
        if i >= len(data):
            return None
        first = data[i]
        i += 1
        if first < 0x80:
            n = first
        elif first in (0x81, 0x82):
            count = first & 0x7F
            if i + count > len(data):
                return None
            n = int.from_bytes(data[i:i + count], "big")
            i += count
        else:
            return None
        if i + n > len(data):
            return None
        items.append((tag, data[i:i + n]))
        i += n
    return items


class Apdu:
    """A command APDU in short or extended form (ISO 7816-4, 5.1)."""

    def __init__(self, raw):
        if len(raw) < 4:
            raise ValueError("shorter than a header")
        self.cla, self.ins, self.p1, self.p2 = raw[0], raw[1], raw[2], raw[3]
        body = raw[4:]
        self.data = b""
        self.ne = 0
        self.extended = False
        if not body:
            return
        if len(body) == 1:
            self.ne = body[0] or 256
        elif body[0] == 0 and len(body) >= 3:
            self.extended = True
            if len(body) == 3:
                self.ne = int.from_bytes(body[1:3], "big") or 65536
                return
            nc = int.from_bytes(body[1:3], "big")
            self.data = body[3:3 + nc]
            rest = body[3 + nc:]
            if len(self.data) != nc or len(rest) not in (0, 2):
                raise ValueError("extended lengths do not add up")
            if rest:
                self.ne = int.from_bytes(rest, "big") or 65536
        else:
            nc = body[0]
            self.data = body[1:1 + nc]
            rest = body[1 + nc:]
            if len(self.data) != nc or len(rest) not in (0, 1):
                raise ValueError("short lengths do not add up")
            if rest:
                self.ne = rest[0] or 256


class PivKey:
    def __init__(self, key_pem, cert_der):
        self.key = serialization.load_pem_private_key(key_pem, password=None)
        self.numbers = self.key.private_numbers()
        self.bits = self.key.key_size
        self.cert = cert_der

    def raw_private(self, block):
        """The RSA private-key operation on one block as long as the modulus (no padding: OpenSC pads)."""
        n = self.numbers.public_numbers.n
        value = int.from_bytes(block, "big")
        if value >= n:
            return None
        return pow(value, self.numbers.d, n).to_bytes((self.bits + 7) // 8, "big")


class PivCard:
    """One card: its keys by reference, the PIN and its retry counter, and what a power cycle clears."""

    def __init__(self, keys, pin="1234", tries=3, serial=None):
        self.keys = keys  # {key reference: PivKey}
        self.pin = pin.encode("ascii").ljust(PIN_LENGTH, b"\xFF")
        self.max_tries = tries
        self.tries = tries  # kept across power cycles, as the card's own memory keeps it
        # Card identifier and GUID: a fresh serial number per card unless the test names one.
        self.guid = serial or os.urandom(16)
        self.objects = self._objects()
        self.power_on()

    # ---- state ------------------------------------------------------------------------------------

    def power_on(self):
        self.selected = False
        self.verified = False
        self.signature_allowed = False  # the Digital Signature key's one use after VERIFY
        self.chain = None  # (ins, p1, p2, data so far) of a command chain
        self.pending = b""  # response bytes left for GET RESPONSE

    # ---- data objects ---------------------------------------------------------------------------

    def _objects(self):
        fascn = bytes.fromhex("D4E739DA739CED39CE739D836858210842108421C84210C3EB")
        chuid = (tlv(b"\x30", fascn) + tlv(b"\x34", self.guid) + tlv(b"\x35", b"20361231") +
                 tlv(b"\x3E", b"") + tlv(b"\xFE", b""))
        ccc = (tlv(b"\xF0", b"\xA0\x00\x00\x01\x16\xFF\x02" + self.guid[:14]) + tlv(b"\xF1", b"\x21") +
               tlv(b"\xF2", b"\x21") + tlv(b"\xF3", b"") + tlv(b"\xF4", b"\x00") + tlv(b"\xF5", b"\x10") +
               tlv(b"\xF6", b"") + tlv(b"\xF7", b"") + tlv(b"\xFA", b"") + tlv(b"\xFB", b"") +
               tlv(b"\xFC", b"") + tlv(b"\xFD", b"") + tlv(b"\xFE", b""))
        objects = {
            CHUID_TAG: tlv(b"\x53", chuid),
            CCC_TAG: tlv(b"\x53", ccc),
            # The discovery object: the AID, and a PIN policy of the application PIN alone.
            DISCOVERY_TAG: tlv(b"\x7E", tlv(b"\x4F", PIV_AID) + tlv(b"\x5F\x2F", b"\x40\x00")),
        }
        for reference, key in self.keys.items():
            body = tlv(b"\x70", key.cert) + tlv(b"\x71", b"\x00") + tlv(b"\xFE", b"")
            objects[SLOT_CERT_TAG[reference]] = tlv(b"\x53", body)
        return objects

    def application_template(self):
        """SELECT's answer: the Application Property Template (SP 800-73-4 part 2, table 3)."""
        algorithms = b"".join(tlv(b"\x80", bytes([a])) for a in sorted(set(RSA_ALGORITHM.values())))
        return tlv(b"\x61", tlv(b"\x4F", PIV_AID[5:]) + tlv(b"\x79", tlv(b"\x4F", PIV_AID[:5])) +
                   tlv(b"\x50", b"Pelorin test PIV") + tlv(b"\xAC", algorithms + tlv(b"\x06", b"\x00")))

    # ---- commands ---------------------------------------------------------------------------------

    def process(self, raw):
        try:
            apdu = Apdu(raw)
        except ValueError:
            return SW_WRONG_LENGTH
        if apdu.ins == 0xC0:  # GET RESPONSE
            return self._respond(self.pending, apdu.ne or 256)
        self.pending = b""
        if apdu.cla & 0xEF != 0x00:
            return SW_NO_CLA
        if apdu.cla & 0x10:  # a chained part: kept until the last one comes
            if self.chain and self.chain[:3] != (apdu.ins, apdu.p1, apdu.p2):
                self.chain = None
            data = (self.chain[3] if self.chain else b"") + apdu.data
            self.chain = (apdu.ins, apdu.p1, apdu.p2, data)
            return SW_OK
        if self.chain:
            if self.chain[:3] == (apdu.ins, apdu.p1, apdu.p2):
                apdu.data = self.chain[3] + apdu.data
            self.chain = None
        handler = {0xA4: self._select, 0xCB: self._get_data, 0x20: self._verify,
                   0x87: self._general_authenticate}.get(apdu.ins)
        if handler is None:
            return SW_NO_INS
        if apdu.ins != 0xA4 and not self.selected:
            return SW_NO_INS
        data, sw = handler(apdu)
        if sw != SW_OK:
            return sw
        return self._respond(data, apdu.ne or (65536 if apdu.extended else 256))

    def _respond(self, data, ne):
        """At most ne bytes now; the rest waits for GET RESPONSE behind 61xx."""
        now, self.pending = data[:ne], data[ne:]
        if self.pending:
            return now + bytes([0x61, min(len(self.pending), 256) & 0xFF])
        return now + SW_OK

    def _select(self, apdu):
        if apdu.p1 != 0x04:
            return b"", SW_NOT_FOUND
        if len(apdu.data) < 5 or not PIV_AID.startswith(apdu.data):
            # Another application: the PIV application stays as it was.
            return b"", SW_NOT_FOUND
        self.selected = True
        return self.application_template(), SW_OK

    def _get_data(self, apdu):
        if (apdu.p1, apdu.p2) != (0x3F, 0xFF):
            return b"", SW_WRONG_P1P2
        items = parse_tlv(apdu.data)
        if not items or items[0][0] != b"\x5C":
            return b"", SW_WRONG_DATA
        found = self.objects.get(items[0][1])
        if found is None:
            return b"", SW_NOT_FOUND
        return found, SW_OK

    def _verify(self, apdu):
        if apdu.p2 != PIN_REFERENCE:
            return b"", SW_NO_REFERENCE
        if apdu.p1 == 0xFF:  # resets the PIN's security status
            if apdu.data:
                return b"", SW_WRONG_LENGTH
            self.verified = self.signature_allowed = False
            return b"", SW_OK
        if apdu.p1 != 0x00:
            return b"", SW_WRONG_P1P2
        if self.tries == 0:
            return b"", SW_BLOCKED
        if not apdu.data:  # the status alone: verified, or how many tries are left
            return b"", SW_OK if self.verified else bytes([0x63, 0xC0 | self.tries])
        if len(apdu.data) != PIN_LENGTH:
            return b"", SW_WRONG_DATA
        if apdu.data == self.pin:
            self.tries = self.max_tries
            self.verified = self.signature_allowed = True
            return b"", SW_OK
        self.tries -= 1
        self.verified = self.signature_allowed = False
        return b"", SW_BLOCKED if self.tries == 0 else bytes([0x63, 0xC0 | self.tries])

    def _general_authenticate(self, apdu):
        key = self.keys.get(apdu.p2)
        if key is None:
            return b"", SW_NO_REFERENCE
        if apdu.p1 != RSA_ALGORITHM.get(key.bits):
            return b"", SW_WRONG_P1P2
        if apdu.p2 == 0x9C:
            allowed, self.signature_allowed = self.signature_allowed, False
        else:
            allowed = self.verified or apdu.p2 == 0x9E
        if not allowed:
            return b"", SW_SECURITY
        template = parse_tlv(apdu.data)
        if not template or template[0][0] != b"\x7C":
            return b"", SW_WRONG_DATA
        fields = dict(parse_tlv(template[0][1]) or [])
        challenge = fields.get(b"\x81")
        if b"\x82" not in fields or challenge is None or len(challenge) != (key.bits + 7) // 8:
            return b"", SW_WRONG_DATA
        result = key.raw_private(challenge)
        if result is None:
            return b"", SW_WRONG_DATA
        return tlv(b"\x7C", tlv(b"\x82", result)), SW_OK


# An ATR offering T=1, with proprietary historical bytes naming the card.
def make_atr():
    historical = b"PelorinPIV"
    body = bytes([0x80 | len(historical), 0x80, 0x01]) + historical
    tck = 0
    for b in body:
        tck ^= b
    return b"\x3B" + body + bytes([tck])
