"""The emulated PIV card on its own, APDU by APDU: what OpenSC never sends in the end-to-end tests
(extended lengths, malformed commands, a chain broken off) and the rules a real card keeps (the PIN
counter, the signature key's one use per VERIFY). RSA results are checked with the public key."""

import os
import sys
import unittest

try:
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
except ImportError:
    print("python3-cryptography is not installed")
    sys.exit(77)  # CTest's "skipped"

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import piv_card  # noqa: E402

KEY = rsa.generate_private_key(public_exponent=65537, key_size=2048)
KEY_PEM = KEY.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption())
CERT = bytes.fromhex("3003020101")  # the card keeps a certificate's bytes without reading them
SELECT = bytes.fromhex("00A4040009A00000030800001000")
VERIFY_1234 = bytes.fromhex("002000800831323334FFFFFFFF")
VERIFY_9999 = bytes.fromhex("002000800839393939FFFFFFFF")
VERIFY_STATUS = bytes.fromhex("00200080")


def ga_template(block):
    return piv_card.tlv(b"\x7C", piv_card.tlv(b"\x82", b"") + piv_card.tlv(b"\x81", block))


def general_authenticate(reference, block):
    """In one extended-length command: the template is longer than a short command holds."""
    template = ga_template(block)
    return bytes([0x00, 0x87, 0x07, reference, 0x00]) + len(template).to_bytes(2, "big") + template + b"\x00\x00"


class PivCardTest(unittest.TestCase):
    def setUp(self):
        self.card = piv_card.PivCard({0x9A: piv_card.PivKey(KEY_PEM, CERT), 0x9C: piv_card.PivKey(KEY_PEM, CERT)})

    def send(self, apdu):
        return self.card.process(apdu)

    def block(self, value=0x1234567):
        return value.to_bytes(256, "big")

    def check_rsa(self, response, block):
        """response is 7C {82 result} 9000; the result raised to e gives the block back."""
        self.assertEqual(response[-2:], piv_card.SW_OK)
        outer = piv_card.parse_tlv(response[:-2])
        inner = dict(piv_card.parse_tlv(outer[0][1]))
        numbers = KEY.public_key().public_numbers()
        self.assertEqual(pow(int.from_bytes(inner[b"\x82"], "big"), numbers.e, numbers.n), int.from_bytes(block, "big"))

    def test_select_and_other_applications(self):
        self.assertEqual(self.send(bytes.fromhex("00CB3FFF035C017E00")), piv_card.SW_NO_INS)  # not selected yet
        answer = self.send(SELECT)
        self.assertEqual(answer[-2:], piv_card.SW_OK)
        self.assertEqual(answer[0], 0x61)
        self.assertEqual(self.send(bytes.fromhex("00A4040006A00000000101")), piv_card.SW_NOT_FOUND)
        # A failed SELECT of another application leaves this one selected.
        self.assertEqual(self.send(bytes.fromhex("00CB3FFF035C017E00"))[-2:], piv_card.SW_OK)

    def test_malformed_commands(self):
        for apdu in ["00A404", "00A404000AA000000308", "00A4040002A000000000", "00CB3FFF00000300"]:
            with self.subTest(apdu=apdu):
                self.assertEqual(self.send(bytes.fromhex(apdu)), piv_card.SW_WRONG_LENGTH)
        self.send(SELECT)
        for apdu, sw in [("80CB3FFF035C017E00", piv_card.SW_NO_CLA), ("00CB3FFE035C017E00", piv_card.SW_WRONG_P1P2),
                         ("00CB3FFF037E017E00", piv_card.SW_WRONG_DATA), ("00CB3FFF055C035FC10D00", piv_card.SW_NOT_FOUND),
                         ("00CA3FFF00", piv_card.SW_NO_INS)]:
            with self.subTest(apdu=apdu):
                self.assertEqual(self.send(bytes.fromhex(apdu)), sw)

    def test_pin_counter(self):
        self.send(SELECT)
        steps = [(VERIFY_STATUS, b"\x63\xC3"), (VERIFY_9999, b"\x63\xC2"), (VERIFY_1234, piv_card.SW_OK),
                 (VERIFY_STATUS, piv_card.SW_OK), (VERIFY_9999, b"\x63\xC2"), (VERIFY_STATUS, b"\x63\xC2"),
                 (VERIFY_9999, b"\x63\xC1"), (VERIFY_9999, piv_card.SW_BLOCKED), (VERIFY_1234, piv_card.SW_BLOCKED),
                 (VERIFY_STATUS, piv_card.SW_BLOCKED)]
        for number, (apdu, sw) in enumerate(steps):
            with self.subTest(step=number):
                self.assertEqual(self.send(apdu), sw)
        self.card.power_on()  # the counter is the card's own memory: a power cycle keeps it
        self.send(SELECT)
        self.assertEqual(self.send(VERIFY_1234), piv_card.SW_BLOCKED)

    def test_log_out_and_power_clear_the_pin(self):
        self.send(SELECT)
        self.send(VERIFY_1234)
        self.assertEqual(self.send(bytes.fromhex("00200081")), piv_card.SW_NO_REFERENCE)  # no PUK on this card
        self.assertEqual(self.send(bytes.fromhex("00200180")), piv_card.SW_WRONG_P1P2)
        self.assertEqual(self.send(bytes.fromhex("0020FF80")), piv_card.SW_OK)
        self.assertEqual(self.send(VERIFY_STATUS), b"\x63\xC3")
        self.send(VERIFY_1234)
        self.card.power_on()
        self.send(SELECT)
        self.assertEqual(self.send(VERIFY_STATUS), b"\x63\xC3")

    def test_keys_need_the_pin_and_the_signature_key_needs_it_every_time(self):
        self.send(SELECT)
        block = self.block()
        self.assertEqual(self.send(general_authenticate(0x9A, block)), piv_card.SW_SECURITY)
        self.assertEqual(self.send(general_authenticate(0x9D, block)), piv_card.SW_NO_REFERENCE)
        self.send(VERIFY_1234)
        for _ in range(2):
            self.check_rsa(self.send(general_authenticate(0x9A, block)), block)
        self.check_rsa(self.send(general_authenticate(0x9C, block)), block)
        self.assertEqual(self.send(general_authenticate(0x9C, block)), piv_card.SW_SECURITY)
        self.send(VERIFY_1234)
        self.check_rsa(self.send(general_authenticate(0x9C, block)), block)

    def test_rsa_refuses_blocks_that_are_no_key_input(self):
        self.send(SELECT)
        self.send(VERIFY_1234)
        numbers = KEY.public_key().public_numbers()
        for name, block in [("short", b"\x01" * 255), ("modulus itself", numbers.n.to_bytes(256, "big"))]:
            with self.subTest(name):
                self.assertEqual(self.send(general_authenticate(0x9A, block)), piv_card.SW_WRONG_DATA)
        wrong_algorithm = bytearray(general_authenticate(0x9A, self.block()))
        wrong_algorithm[2] = 0x06
        self.assertEqual(self.send(bytes(wrong_algorithm)), piv_card.SW_WRONG_P1P2)

    def test_chained_command_and_response_in_parts(self):
        self.send(SELECT)
        self.send(VERIFY_1234)
        block = self.block(0xABCDEF)
        whole = ga_template(block)
        first, last = whole[:200], whole[200:]
        self.assertEqual(self.send(bytes([0x10, 0x87, 0x07, 0x9A, len(first)]) + first), piv_card.SW_OK)
        answer = self.send(bytes([0x00, 0x87, 0x07, 0x9A, len(last)]) + last + b"\x00")
        # 264 bytes of answer with Le 256: the rest behind 61 08, fetched with GET RESPONSE.
        self.assertEqual(len(answer), 258)
        self.assertEqual(answer[-2:], b"\x61\x08")
        rest = self.send(bytes.fromhex("00C0000008"))
        self.check_rsa(answer[:-2] + rest, block)
        # A chain broken off by another command is forgotten.
        self.send(bytes([0x10, 0x87, 0x07, 0x9A, len(first)]) + first)
        self.send(VERIFY_STATUS)
        self.assertEqual(self.send(bytes([0x00, 0x87, 0x07, 0x9A, len(last)]) + last + b"\x00"), piv_card.SW_WRONG_DATA)

    def test_atr_check_byte(self):
        atr = piv_card.make_atr()
        check = 0
        for b in atr[1:]:
            check ^= b
        self.assertEqual(check, 0)
        self.assertEqual(atr[0], 0x3B)


if __name__ == "__main__":
    unittest.main()
