#!/usr/bin/env python3
"""A phone's side of the Agent's API, written independently of the Agent's code with Python's
cryptography package: the envelope, the canonical request target, invites, and sealed requests
over HTTP. Usable as a module (import phone_client) or as a command that reads one JSON request
on stdin and writes the answer on stdout, the subcommand being the first argument:

  aad            {"metadata": {...}}                                  -> the authenticated bytes (hex)
  open           {"key": hex, "metadata": {...}, "payload": {...}}    -> the plaintext (hex)
  seal           {"key": hex, "metadata": {...}, "plaintext": hex, "nonce": hex} -> the payload JSON
  verify-invite  {"link": "ostrel://connect?payload=..."}           -> "valid" or "invalid"
  canonical-path {"path": text, "query": {name: value}}               -> the canonical target
  cancel-proof   {"seed": hex (the Ed25519 private key), "label": ..., "agentId": ...,
                  "pairingRequestId": ..., "clientChallenge": ...}    -> the signature (base64url)
  request        {"port": n, "method": "POST", "path": "/api/v2/x", "query": {...},
                  "deviceId": ..., "accessToken": ..., "key": hex, "sequence": n,
                  "requestId": ..., "body": text, "headers": {...}}
                 -> {"status": n, "headers": {lower-case name: value}, "sealed": bool,
                     "body": text (opened when the reply was sealed)}
  events         {"port": n, "accessToken": ..., "count": n, "deviceId": ..., "key": hex (opens
                  sealed events), "query": {...}, "headers": {...}}
                 -> {"status": n, "headers": {...}, "events": [{"id", "event", "data" (the
                     plaintext JSON), "sealed": {...} (the wrapper, when sealed)}]} after `count`
                     events (heartbeats are not events)
  websocket      {"port": n, "path": ..., "query": {...}, "headers": {...}, "count": n,
                  "deviceId": ..., "key": hex (opens sealed messages)}
                 -> {"messages": [{"binary": bool, "data": JSON, "sealed": {...}}], "closeCode": n
                     or null}: `count` messages, or every message until the Agent closes
"""
import base64
import http.client
import json
import os
import sys
from urllib.parse import quote

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

# Characters kept as they are besides letters, digits and "-._~" (which quote() always keeps).
PATH_SAFE = "!$&'()*+,=:@/"
QUERY_ITEM_SAFE = "!$'()*+,;:@/?"


def swift_json(value):
    """Sorted keys, compact, UTF-8, and every "/" escaped (a "/" can only occur inside strings)."""
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).replace("/", "\\/").encode()


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64url_encode(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def canonical_path(path, query):
    """The request target the envelope's metadata names: the path alone without a query, else
    the encoded path, "?" and the items sorted by name, "&" and "=" encoded inside them."""
    if not query:
        return path
    items = "&".join(quote(name, safe=QUERY_ITEM_SAFE) + "=" + quote(value, safe=QUERY_ITEM_SAFE)
                     for name, value in sorted(query.items()))
    return quote(path, safe=PATH_SAFE) + "?" + items


def metadata(device_id, request_id, sequence, method, path, payload_type):
    return {"deviceID": device_id, "requestID": request_id, "sequence": sequence, "method": method,
            "path": path, "payloadType": payload_type}


def seal(key, meta, plaintext, nonce=None):
    nonce = nonce if nonce is not None else os.urandom(12)
    sealed = AESGCM(key).encrypt(nonce, plaintext, swift_json(meta))
    return {"algorithm": "A256GCM", "nonce": b64url_encode(nonce),
            "ciphertext": b64url_encode(sealed[:-16]), "tag": b64url_encode(sealed[-16:])}


def open_payload(key, meta, payload):
    assert payload["algorithm"] == "A256GCM"
    sealed = b64url_decode(payload["ciphertext"]) + b64url_decode(payload["tag"])
    return AESGCM(key).decrypt(b64url_decode(payload["nonce"]), sealed, swift_json(meta))


def seal_request(key, meta, body):
    """A request's envelope: the plaintext is {"body": standard base64}."""
    return seal(key, meta, json.dumps({"body": base64.b64encode(body).decode()}).encode())


def open_reply(key, meta, payload):
    """A reply's envelope: the plaintext is a JSON string of standard base64."""
    return base64.b64decode(json.loads(open_payload(key, meta, payload)))


def send(port, method, path, query=None, body=b"", headers=None):
    """One HTTP exchange with the Agent on loopback: (status, lower-case headers, body)."""
    target = canonical_path(path, query) if query else quote(path, safe=PATH_SAFE)
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request(method, target, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
    finally:
        connection.close()


def sealed_request(port, method, path, device_id, access_token, key, sequence, request_id, body=b"", query=None,
                   headers=None):
    """Sends the body sealed for the device and opens the reply when it comes sealed."""
    target = canonical_path(path, query or {})
    payload = seal_request(key, metadata(device_id, request_id, sequence, method, target, "http.request"), body)
    all_headers = {"authorization": "Bearer " + access_token, "x-ostrel-envelope": "1",
                   "x-ostrel-envelope-sequence": str(sequence), "x-request-id": request_id,
                   "content-type": "application/vnd.ostrel.encrypted+json"}
    all_headers.update(headers or {})
    status, reply_headers, reply = send(port, method, path, query, json.dumps(payload).encode(), all_headers)
    sealed = reply_headers.get("x-ostrel-envelope") == "1"
    if sealed:
        reply = open_reply(key, metadata(device_id, request_id, sequence, method, target, "http.response"),
                           json.loads(reply))
    return {"status": status, "headers": reply_headers, "sealed": sealed, "body": reply.decode()}


def open_stream_message(message, key, device_id, request_id, method, path):
    """A stream message as {"data": plaintext JSON, "sealed": the wrapper when it was sealed}."""
    if key is None or message.get("type") != "encrypted":
        return {"data": message}
    meta = metadata(device_id, request_id, message["sequence"], method, path, message["payloadType"])
    return {"data": json.loads(open_reply(key, meta, message)), "sealed": message}


def read_events(port, access_token, count, device_id=None, key=None, query=None, headers=None):
    """Reads `count` events of the event stream; the connection is then dropped."""
    target = canonical_path("/api/v2/events", query) if query else "/api/v2/events"
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        all_headers = {"Accept": "text/event-stream", "Authorization": "Bearer " + access_token}
        all_headers.update(headers or {})
        connection.request("GET", target, headers=all_headers)
        response = connection.getresponse()
        events = []
        fields = {}
        while len(events) < count:
            line = response.readline()
            if not line:
                break
            line = line.decode().rstrip("\n")
            if line == "":
                if "event" in fields:
                    message = json.loads(fields.get("data", "null"))
                    opened = open_stream_message(message, key, device_id, "sse", "SSE", "/api/v2/events")
                    events.append(dict(opened, id=fields.get("id"), event=fields["event"]))
                fields = {}
            elif not line.startswith(":"):
                name, _, value = line.partition(": ")
                fields[name] = fields[name] + "\n" + value if name == "data" and name in fields else value
        return {"status": response.status, "headers": {k.lower(): v for k, v in response.getheaders()},
                "events": events}
    finally:
        connection.close()


def websocket_messages(port, path, count, device_id=None, key=None, query=None, headers=None):
    """Opens a WebSocket with Python's websockets package and reads `count` messages, or all of
    them until the Agent closes."""
    import asyncio
    import websockets

    async def run():
        uri = "ws://127.0.0.1:%d%s" % (port, canonical_path(path, query) if query else path)
        messages = []
        close_code = None
        async with websockets.connect(uri, extra_headers=headers or {}, open_timeout=30) as socket:
            try:
                while len(messages) < count:
                    frame = await asyncio.wait_for(socket.recv(), 30)
                    opened = open_stream_message(json.loads(frame), key, device_id, "ws", "WS", path)
                    messages.append(dict(opened, binary=isinstance(frame, bytes)))
            except websockets.ConnectionClosed as closed:
                close_code = closed.rcvd.code if closed.rcvd else None
        return {"messages": messages, "closeCode": close_code}

    return asyncio.run(run())


def verify_invite(link):
    prefix = "ostrel://connect?payload="
    assert link.startswith(prefix)
    invite = json.loads(b64url_decode(link[len(prefix):]))
    signature = b64url_decode(invite.pop("signature"))
    key = Ed25519PublicKey.from_public_bytes(b64url_decode(invite["identity"]["signingPublicKey"]))
    try:
        key.verify(signature, swift_json(invite))
        return True
    except InvalidSignature:
        return False


def cancel_proof(seed, label, agent_id, request_id, client_challenge):
    """The phone's signature withdrawing its pairing request: the five texts joined with NUL."""
    message = "\0".join([label, agent_id, request_id, client_challenge, "cancel"]).encode()
    return b64url_encode(Ed25519PrivateKey.from_private_bytes(seed).sign(message))


def main():
    command = sys.argv[1]
    request = json.load(sys.stdin)
    if command == "aad":
        print(swift_json(request["metadata"]).hex())
    elif command == "open":
        print(open_payload(bytes.fromhex(request["key"]), request["metadata"], request["payload"]).hex())
    elif command == "seal":
        print(json.dumps(seal(bytes.fromhex(request["key"]), request["metadata"], bytes.fromhex(request["plaintext"]),
                              bytes.fromhex(request["nonce"]))))
    elif command == "verify-invite":
        print("valid" if verify_invite(request["link"]) else "invalid")
    elif command == "canonical-path":
        print(canonical_path(request["path"], request.get("query") or {}))
    elif command == "cancel-proof":
        print(cancel_proof(bytes.fromhex(request["seed"]), request["label"], request["agentId"],
                           request["pairingRequestId"], request["clientChallenge"]))
    elif command == "request":
        print(json.dumps(sealed_request(
            request["port"], request["method"], request["path"], request["deviceId"], request["accessToken"],
            bytes.fromhex(request["key"]), request["sequence"], request["requestId"],
            request.get("body", "").encode(), request.get("query"), request.get("headers"))))
    elif command == "events":
        key = bytes.fromhex(request["key"]) if request.get("key") else None
        print(json.dumps(read_events(request["port"], request["accessToken"], request["count"], request.get("deviceId"),
                                     key, request.get("query"), request.get("headers"))))
    elif command == "websocket":
        key = bytes.fromhex(request["key"]) if request.get("key") else None
        print(json.dumps(websocket_messages(request["port"], request["path"], request.get("count", 1 << 30),
                                            request.get("deviceId"), key, request.get("query"),
                                            request.get("headers"))))
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
