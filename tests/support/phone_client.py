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
  canonical-paths [{"path": ..., "query": {...}}, ...]               -> a JSON array of targets
  cancel-proof   {"seed": hex (the Ed25519 private key), "label": ..., "agentId": ...,
                  "pairingRequestId": ..., "clientChallenge": ...}    -> the signature (base64url)
  request        {"port": n, "method": "POST", "path": "/api/v2/x", "query": {...},
                  "deviceId": ..., "accessToken": ..., "key": hex, "sequence": n,
                  "requestId": ..., "body": text, "headers": {...}, "plain": bool}
                 -> {"status": n, "headers": {lower-case name: value}, "sealed": bool,
                     "body": text (opened when the reply was sealed)}; with "plain" true the
                     body goes out as it is, with the bearer token and request id but no envelope
  events         {"port": n, "accessToken": ..., "count": n, "deviceId": ..., "key": hex (opens
                  sealed events), "query": {...}, "headers": {...}, "until": kind}
                 -> {"status": n, "headers": {...}, "events": [{"id", "event", "data" (the
                     plaintext JSON), "sealed": {...} (the wrapper, when sealed)}]} after `count`
                     events (heartbeats are not events), or up to a session event of that kind
  websocket      {"port": n, "path": ..., "query": {...}, "headers": {...}, "count": n,
                  "deviceId": ..., "key": hex (opens sealed messages), "until": kind}
                 -> {"messages": [{"binary": bool, "data": JSON, "sealed": {...}}], "closeCode": n
                     or null}: `count` messages, or every message until the Agent closes, or up
                     to a session event of that kind
  follow         {"port": n, "stream": "sse" or "websocket", "path": ... (a WebSocket's),
                  "accessToken": ..., "deviceId": ..., "key": hex (asks for sealed events),
                  "bytesPerSecond": n, "until": kind}
                 -> {"messages": n, "lastMessage": the newest "session.message" message,
                     "lastEvent": the event of that kind, "ended": why the stream ended first, or
                     null}: takes at most bytesPerSecond from the system, as a phone on a slow
                     link does, until a session event of that kind arrives; prints "following"
                     on a line of its own first, once the stream's ready message is in

Three subcommands take arguments instead, and keep the phone's credentials in a state file
(written with mode 0600: it holds private keys, the device key and tokens):

  pair --base http://127.0.0.1:17321 --state FILE [--name N] [--platform P] [--nonce INVITE_NONCE]
       [--print FIELD] [--await-approval]
      makes Ed25519 and X25519 keys, asks to pair, approves the request with its code through the
      desktop decision route (this machine's loopback is the desktop), completes, checks the
      Agent's signature and derives the device key; prints the state (or one field of it bare).
      With --await-approval it approves nothing itself: it prints {"pairingRequestId", "shortCode"}
      on a line of its own at once, then asks for the request's status every 0.2 s until it is
      "approved" (at most 60 s, then it fails) before completing, as a phone waits for the person
      at the desktop
  refresh --state FILE [--print FIELD]
      exchanges the refresh token for new tokens and saves them
  request --state FILE METHOD PATH [--body TEXT] [--query NAME=VALUE ...]
      sends the request sealed with the state's credentials (the next envelope number) and
      prints {"status", "headers", "sealed", "body"} with the reply opened
"""
import argparse
import base64
import hashlib
import http.client
import json
import os
import socket
import sys
import time
from urllib.parse import quote, urlsplit

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.serialization import Encoding, NoEncryption, PrivateFormat, PublicFormat

LABEL = "ostrel.agent.v2"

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


def send(port, method, path, query=None, body=b"", headers=None, host="127.0.0.1"):
    """One HTTP exchange with the Agent (on loopback unless a host is given): (status,
    lower-case headers, body)."""
    target = canonical_path(path, query) if query else quote(path, safe=PATH_SAFE)
    connection = http.client.HTTPConnection(host, port, timeout=30)
    try:
        connection.request(method, target, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
    finally:
        connection.close()


def sealed_request(port, method, path, device_id, access_token, key, sequence, request_id, body=b"", query=None,
                   headers=None, host="127.0.0.1"):
    """Sends the body sealed for the device and opens the reply when it comes sealed."""
    target = canonical_path(path, query or {})
    payload = seal_request(key, metadata(device_id, request_id, sequence, method, target, "http.request"), body)
    all_headers = {"authorization": "Bearer " + access_token, "x-ostrel-envelope": "1",
                   "x-ostrel-envelope-sequence": str(sequence), "x-request-id": request_id,
                   "content-type": "application/vnd.ostrel.encrypted+json"}
    all_headers.update(headers or {})
    status, reply_headers, reply = send(port, method, path, query, json.dumps(payload).encode(), all_headers, host)
    sealed = reply_headers.get("x-ostrel-envelope") == "1"
    # A reply to HEAD is its head alone: there is nothing to open.
    if sealed and method != "HEAD":
        reply = open_reply(key, metadata(device_id, request_id, sequence, method, target, "http.response"),
                           json.loads(reply))
    try:
        return {"status": status, "headers": reply_headers, "sealed": sealed, "body": reply.decode()}
    except UnicodeDecodeError:
        # A download's bytes are no text: they come back as base64.
        return {"status": status, "headers": reply_headers, "sealed": sealed,
                "bodyBase64": base64.b64encode(reply).decode()}


def plain_request(port, method, path, access_token, request_id, body=b"", query=None, headers=None):
    """Sends the body as it is, with the phone's bearer token and request id, as a phone does
    where the Agent does not require the envelope."""
    all_headers = {"authorization": "Bearer " + access_token, "x-request-id": request_id,
                   "content-type": "application/json"}
    all_headers.update(headers or {})
    status, reply_headers, reply = send(port, method, path, query, body, all_headers)
    return {"status": status, "headers": reply_headers, "sealed": reply_headers.get("x-ostrel-envelope") == "1",
            "body": reply.decode()}


def open_stream_message(message, key, device_id, request_id, method, path):
    """A stream message as {"data": plaintext JSON, "sealed": the wrapper when it was sealed}."""
    if key is None or message.get("type") != "encrypted":
        return {"data": message}
    meta = metadata(device_id, request_id, message["sequence"], method, path, message["payloadType"])
    return {"data": json.loads(open_reply(key, meta, message)), "sealed": message}


def ends_at(data, until):
    """Whether an opened stream message carries a session event of the kind `until`, on the event
    stream (the event itself) or on a session WebSocket (its envelope)."""
    if until is None or not isinstance(data, dict):
        return False
    event = data.get("event") if isinstance(data.get("event"), dict) else data
    return event.get("kind") == until


def read_events(port, access_token, count, device_id=None, key=None, query=None, headers=None, until=None):
    """Reads `count` events of the event stream, or fewer up to one whose session event is of the
    kind `until`; the connection is then dropped."""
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
                    if ends_at(opened["data"], until):
                        break
                fields = {}
            elif not line.startswith(":"):
                name, _, value = line.partition(": ")
                fields[name] = fields[name] + "\n" + value if name == "data" and name in fields else value
        return {"status": response.status, "headers": {k.lower(): v for k, v in response.getheaders()},
                "events": events}
    finally:
        connection.close()


def websocket_messages(port, path, count, device_id=None, key=None, query=None, headers=None, until=None):
    """Opens a WebSocket with Python's websockets package and reads `count` messages, or all of
    them until the Agent closes, or those up to one whose session event is of the kind `until`."""
    import asyncio
    import websockets

    async def run():
        uri = "ws://127.0.0.1:%d%s" % (port, canonical_path(path, query) if query else path)
        messages = []
        close_code = None
        # A phone takes a message of any length: a long reply is one.
        async with websockets.connect(uri, extra_headers=headers or {}, open_timeout=30, max_size=None) as socket:
            try:
                while len(messages) < count:
                    frame = await asyncio.wait_for(socket.recv(), 30)
                    opened = open_stream_message(json.loads(frame), key, device_id, "ws", "WS", path)
                    messages.append(dict(opened, binary=isinstance(frame, bytes)))
                    if ends_at(opened["data"], until):
                        break
            except websockets.ConnectionClosed as closed:
                close_code = closed.rcvd.code if closed.rcvd else None
        return {"messages": messages, "closeCode": close_code}

    return asyncio.run(run())


class PacedSocket:
    """A connected socket read at most `rate` bytes a second, through a small receive buffer, so
    that what the reader has not taken backs up into the sender."""

    def __init__(self, sock, rate):
        self.sock = sock
        self.rate = rate
        self.start = time.monotonic()
        self.taken = 0
        self.buffer = b""

    def fill(self):
        # A pause is not made up for by more than a tenth of a second's worth at once.
        due = min(self.rate * (time.monotonic() - self.start) - self.taken, max(4096, self.rate / 10))
        if due < 4096:
            time.sleep(max(0.002, (4096 - due) / self.rate))
            due = 4096
        chunk = self.sock.recv(int(due))
        if not chunk:
            raise EOFError("the Agent ended the stream")
        self.taken += len(chunk)
        self.buffer += chunk

    def take(self, count):
        while len(self.buffer) < count:
            self.fill()
        taken, self.buffer = self.buffer[:count], self.buffer[count:]
        return taken

    def line(self):
        while b"\r\n" not in self.buffer:
            self.fill()
        line, _, self.buffer = self.buffer.partition(b"\r\n")
        return line


def follow(request):
    """Follows one stream at a slow phone's pace until a session event of the kind asked for."""
    key = bytes.fromhex(request["key"]) if request.get("key") else None
    device = request.get("deviceId")
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    sock.settimeout(60)
    sock.connect(("127.0.0.1", request["port"]))
    reader = PacedSocket(sock, request["bytesPerSecond"])
    headers = {"Host": "127.0.0.1", "Authorization": "Bearer " + request["accessToken"]}
    websocket = request["stream"] == "websocket"
    path = request["path"] if websocket else "/api/v2/events"
    if websocket:
        headers.update({"Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Version": "13",
                        "Sec-WebSocket-Key": base64.b64encode(os.urandom(16)).decode()})
        if key:
            headers["x-ostrel-ws-encryption"] = "1"
    else:
        headers["Accept"] = "text/event-stream"
        if key:
            headers["x-ostrel-sse-encryption"] = "1"
    sock.sendall(("GET %s HTTP/1.1\r\n" % path + "".join("%s: %s\r\n" % item for item in headers.items())
                  + "\r\n").encode())
    while reader.line():
        pass
    result = {"messages": 0, "lastMessage": None, "lastEvent": None, "ended": None}

    def handle(payload, event=None):
        message = json.loads(payload)
        if websocket:
            opened = open_stream_message(message, key, device, "ws", "WS", path)["data"]
            kind = opened.get("type")
            body = opened.get("message") if kind == "session.message" else opened.get("event")
        else:
            body = open_stream_message(message, key, device, "sse", "SSE", path)["data"]
            kind = event
        result["messages"] += 1
        if kind == "ready":
            # The subscription is in place: whoever waits for it may go on.
            print("following", flush=True)
        elif kind == "session.message":
            result["lastMessage"] = body
        elif isinstance(body, dict) and body.get("kind") == request["until"]:
            result["lastEvent"] = body
            return True
        return False

    try:
        while True:
            if websocket:
                head = reader.take(2)
                opcode, length = head[0] & 0x0F, head[1] & 0x7F
                if length == 126:
                    length = int.from_bytes(reader.take(2), "big")
                elif length == 127:
                    length = int.from_bytes(reader.take(8), "big")
                payload = reader.take(length)
                if opcode == 8:
                    result["ended"] = "closed with %d" % int.from_bytes(payload[:2], "big")
                    break
                if opcode == 2 and handle(payload):
                    break
            else:
                size = int(reader.line(), 16)
                block = reader.take(size + 2)[:size].decode()
                lines = block.split("\n")
                data = "\n".join(line[6:] for line in lines if line.startswith("data: "))
                event = next((line[7:] for line in lines if line.startswith("event: ")), None)
                if data and handle(data, event):
                    break
    except (EOFError, OSError) as error:
        result["ended"] = str(error) or type(error).__name__
    finally:
        sock.close()
    return result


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


def raw_public(key):
    return key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def raw_private(key):
    return key.private_bytes(Encoding.Raw, PrivateFormat.Raw, NoEncryption())


class Agent:
    """The Agent at a base URL ("http://host:port"), spoken to in plain JSON."""

    def __init__(self, base):
        parts = urlsplit(base)
        if parts.scheme != "http" or not parts.hostname:
            raise SystemExit("the base must be http://host:port")
        self.base = base
        self.host = parts.hostname
        self.port = parts.port or 80

    def call(self, method, path, body=None, expect=200):
        """The reply's "data"; any other status than `expect` ends the run with the reply."""
        payload = json.dumps(body).encode() if body is not None else b""
        headers = {"content-type": "application/json"} if body is not None else {}
        status, _, reply = send(self.port, method, path, None, payload, headers, self.host)
        if status != expect:
            raise SystemExit("%s %s answered %d: %s" % (method, path, status, reply.decode(errors="replace")))
        return json.loads(reply)["data"]


def proof_message(agent_id, request_id, client_challenge):
    """What the phone signs to complete pairing: the four texts joined with NUL."""
    return "\0".join([LABEL, agent_id, request_id, client_challenge]).encode()


def derive_device_key(agreement_key, agent_agreement_public, salt):
    shared = agreement_key.exchange(X25519PublicKey.from_public_bytes(agent_agreement_public))
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=LABEL.encode()).derive(shared)


def await_approval(agent, request_id, short_code, deadline_seconds=60.0, interval=0.2):
    """Shows the code (prints it) and waits for the desktop to approve the request."""
    print(json.dumps({"pairingRequestId": request_id, "shortCode": short_code}), flush=True)
    deadline = time.monotonic() + deadline_seconds
    while True:
        status = agent.call("GET", "/api/v2/pairing/requests/" + request_id)["status"]
        if status == "approved":
            return
        if status != "pending":
            raise SystemExit("the pairing request ended as %s" % status)
        if time.monotonic() >= deadline:
            raise SystemExit("the pairing request was not approved in time")
        time.sleep(interval)


def pair(base, name="Test Phone", platform="android", nonce=None, await_desktop=False):
    """The phone's side of pairing, from discovery to a verified completion; the state to keep."""
    agent = Agent(base)
    discovery = agent.call("GET", "/api/v2/discovery/connection")
    agent_id = discovery["agentId"]
    signing = Ed25519PrivateKey.generate()
    agreement = X25519PrivateKey.generate()
    challenge = b64url_encode(os.urandom(32))
    body = {"deviceName": name, "platform": platform, "appVersion": "1.0.0",
            "deviceSigningPublicKey": b64url_encode(raw_public(signing)),
            "deviceKeyAgreementPublicKey": b64url_encode(raw_public(agreement)), "clientChallenge": challenge}
    if nonce:
        body["pairingNonce"] = nonce
    created = agent.call("POST", "/api/v2/pairing/requests", body)
    request_id = created["pairingRequestId"]
    identity = created["agentIdentity"]
    if identity is None or identity != discovery["identity"]:
        raise SystemExit("the Agent's identity is missing or differs from the one it advertises")
    if await_desktop:
        await_approval(agent, request_id, created["shortCode"])
    else:
        status = agent.call("GET", "/api/v2/pairing/requests/" + request_id)["status"]
        print("pairing request %s code %s status %s" % (request_id, created["shortCode"], status), file=sys.stderr)
        approved = agent.call("POST", "/api/v2/admin/pairing/%s/approve" % request_id,
                              {"pairingCode": created["shortCode"]})
        print("desktop decision: %s" % approved["status"], file=sys.stderr)

    proof = proof_message(agent_id, request_id, challenge)
    completed = agent.call("POST", "/api/v2/pairing/complete",
                           {"pairingRequestId": request_id, "signature": b64url_encode(signing.sign(proof))})
    salt = hashlib.sha256(proof).digest()
    device_id = "dev_" + b64url_encode(raw_public(signing))
    if completed["deviceId"] != device_id or b64url_decode(completed["keyDerivationSalt"]) != salt:
        raise SystemExit("the completion names another device or salt")
    agent_signing = Ed25519PublicKey.from_public_bytes(b64url_decode(identity["signingPublicKey"]))
    try:
        agent_signing.verify(b64url_decode(completed["agentSignature"]), proof + device_id.encode() + salt)
    except InvalidSignature:
        raise SystemExit("the Agent's signature over the pairing does not verify")
    key = derive_device_key(agreement, b64url_decode(identity["keyAgreementPublicKey"]), salt)
    return {"base": base, "agentId": agent_id, "agentIdentity": identity, "pairingRequestId": request_id,
            "deviceId": device_id, "accessToken": completed["accessToken"], "refreshToken": completed["refreshToken"],
            "accessTokenExpiresAt": completed["accessTokenExpiresAt"], "keyId": completed["keyId"], "key": key.hex(),
            "signingPrivateKey": raw_private(signing).hex(), "keyAgreementPrivateKey": raw_private(agreement).hex(),
            "sequence": 0}


def refresh(state):
    """New tokens for the state's device; the state with them."""
    data = Agent(state["base"]).call("POST", "/api/v2/auth/refresh",
                                     {"deviceId": state["deviceId"], "refreshToken": state["refreshToken"]})
    return dict(state, accessToken=data["accessToken"], refreshToken=data["refreshToken"],
                accessTokenExpiresAt=data["accessTokenExpiresAt"])


def state_request(state, method, path, body=b"", query=None):
    """A sealed request with the state's next envelope number; (the reply, the new state)."""
    agent = Agent(state["base"])
    sequence = state.get("sequence", 0) + 1
    state = dict(state, sequence=sequence)
    reply = sealed_request(agent.port, method, path, state["deviceId"], state["accessToken"], bytes.fromhex(state["key"]),
                           sequence, "req_phone_%d" % sequence, body, query, None, agent.host)
    return reply, state


def load_state(path):
    with open(path) as file:
        return json.load(file)


def save_state(path, state):
    """Written whole to a new file that only the user may read, then moved over the old one."""
    temporary = path + ".tmp"
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w") as file:
        json.dump(state, file, indent=2, sort_keys=True)
    os.replace(temporary, path)


def print_state(state, field):
    print(state[field] if field else json.dumps(state, sort_keys=True))


def state_main(command, arguments):
    parser = argparse.ArgumentParser(prog="phone_client.py " + command)
    parser.add_argument("--state", required=True)
    if command == "pair":
        parser.add_argument("--base", required=True)
        parser.add_argument("--name", default="Test Phone")
        parser.add_argument("--platform", default="android")
        parser.add_argument("--nonce")
        parser.add_argument("--await-approval", action="store_true")
    if command in ("pair", "refresh"):
        parser.add_argument("--print", dest="field")
    else:
        parser.add_argument("method")
        parser.add_argument("path")
        parser.add_argument("--body", default="")
        parser.add_argument("--query", action="append", default=[])
    options = parser.parse_args(arguments)
    if command == "pair":
        state = pair(options.base, options.name, options.platform, options.nonce, options.await_approval)
        save_state(options.state, state)
        print_state(state, options.field)
    elif command == "refresh":
        state = refresh(load_state(options.state))
        save_state(options.state, state)
        print_state(state, options.field)
    else:
        query = dict(item.split("=", 1) for item in options.query)
        reply, state = state_request(load_state(options.state), options.method, options.path, options.body.encode(),
                                     query or None)
        save_state(options.state, state)
        print(json.dumps(reply))


def main():
    command = sys.argv[1]
    if command in ("pair", "refresh") or (command == "request" and len(sys.argv) > 2):
        state_main(command, sys.argv[2:])
        return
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
    elif command == "canonical-paths":
        print(json.dumps([canonical_path(item["path"], item.get("query") or {}) for item in request]))
    elif command == "cancel-proof":
        print(cancel_proof(bytes.fromhex(request["seed"]), request["label"], request["agentId"],
                           request["pairingRequestId"], request["clientChallenge"]))
    elif command == "request" and request.get("plain"):
        print(json.dumps(plain_request(request["port"], request["method"], request["path"], request["accessToken"],
                                       request["requestId"], request.get("body", "").encode(), request.get("query"),
                                       request.get("headers"))))
    elif command == "request":
        print(json.dumps(sealed_request(
            request["port"], request["method"], request["path"], request["deviceId"], request["accessToken"],
            bytes.fromhex(request["key"]), request["sequence"], request["requestId"],
            request.get("body", "").encode(), request.get("query"), request.get("headers"))))
    elif command == "events":
        key = bytes.fromhex(request["key"]) if request.get("key") else None
        print(json.dumps(read_events(request["port"], request["accessToken"], request["count"], request.get("deviceId"),
                                     key, request.get("query"), request.get("headers"), request.get("until"))))
    elif command == "follow":
        print(json.dumps(follow(request)))
    elif command == "websocket":
        key = bytes.fromhex(request["key"]) if request.get("key") else None
        print(json.dumps(websocket_messages(request["port"], request["path"], request.get("count", 1 << 30),
                                            request.get("deviceId"), key, request.get("query"),
                                            request.get("headers"), request.get("until"))))
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
