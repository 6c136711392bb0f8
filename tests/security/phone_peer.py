#!/usr/bin/env python3
"""What a phone does with the Agent's envelopes and invites, written independently of the Agent's
code with Python's cryptography package. Reads one JSON request on stdin, writes the answer on
stdout; the mode is the first argument.

  aad            {"metadata": {...}}                                  -> the authenticated bytes (hex)
  open           {"key": hex, "metadata": {...}, "payload": {...}}    -> the plaintext (hex)
  seal           {"key": hex, "metadata": {...}, "plaintext": hex, "nonce": hex} -> the payload JSON
  verify-invite  {"link": "ostrel://connect?payload=..."}           -> "valid" or "invalid"
"""
import base64
import json
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def swift_json(value):
    # Sorted keys, compact, UTF-8, and every "/" escaped (a "/" can only occur inside strings).
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).replace("/", "\\/").encode()


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64url_encode(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def main():
    mode = sys.argv[1]
    request = json.load(sys.stdin)
    if mode == "aad":
        print(swift_json(request["metadata"]).hex())
    elif mode == "open":
        payload = request["payload"]
        assert payload["algorithm"] == "A256GCM"
        sealed = b64url_decode(payload["ciphertext"]) + b64url_decode(payload["tag"])
        plaintext = AESGCM(bytes.fromhex(request["key"])).decrypt(
            b64url_decode(payload["nonce"]), sealed, swift_json(request["metadata"]))
        print(plaintext.hex())
    elif mode == "seal":
        nonce = bytes.fromhex(request["nonce"])
        sealed = AESGCM(bytes.fromhex(request["key"])).encrypt(
            nonce, bytes.fromhex(request["plaintext"]), swift_json(request["metadata"]))
        print(json.dumps({"algorithm": "A256GCM", "nonce": b64url_encode(nonce),
                          "ciphertext": b64url_encode(sealed[:-16]), "tag": b64url_encode(sealed[-16:])}))
    elif mode == "verify-invite":
        prefix = "ostrel://connect?payload="
        link = request["link"]
        assert link.startswith(prefix)
        invite = json.loads(b64url_decode(link[len(prefix):]))
        signature = b64url_decode(invite.pop("signature"))
        key = Ed25519PublicKey.from_public_bytes(b64url_decode(invite["identity"]["signingPublicKey"]))
        try:
            key.verify(signature, swift_json(invite))
            print("valid")
        except InvalidSignature:
            print("invalid")
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
