#!/usr/bin/env python3
"""Opens sealed artifact payloads the way a phone does, written independently of the Agent's code
with Python's cryptography package.

  artifact_payload.py KEY PAYLOAD_FILE...

KEY is the ticket's "encryptionKey" text; the AES-256-GCM key is the SHA-256 of its UTF-8 bytes.
Each file holds one payload (a whole artifact from "/encrypted-download", or a chunk from
"/encrypted-download-chunk"), in order. The joined plaintext goes to stdout; the run fails when a
payload does not open, or when the SHA-256 of the joined plaintext is not the payloads' "checksum".
"""
import base64
import hashlib
import json
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def open_payload(key_text, payload):
    assert payload["algorithm"] == "A256GCM"
    key = hashlib.sha256(key_text.encode()).digest()
    sealed = b64url_decode(payload["ciphertext"]) + b64url_decode(payload["tag"])
    return AESGCM(key).decrypt(b64url_decode(payload["iv"]), sealed, None)


def main():
    key_text = sys.argv[1]
    plaintext = b""
    checksums = set()
    for name in sys.argv[2:]:
        with open(name, "rb") as file:
            payload = json.load(file)
        if "offset" in payload and payload["offset"] != len(plaintext):
            raise SystemExit("chunk at %d follows %d bytes" % (payload["offset"], len(plaintext)))
        plaintext += open_payload(key_text, payload)
        checksums.add(payload["checksum"])
    digest = hashlib.sha256(plaintext).hexdigest()
    if checksums != {digest}:
        raise SystemExit("checksum %s, payloads say %s" % (digest, sorted(checksums)))
    sys.stdout.buffer.write(plaintext)


if __name__ == "__main__":
    main()
