#!/usr/bin/env python3
"""Attacks an HTTP server and its discovery responder the way a hostile client on the
network would, and prints one JSON object saying what the server did.

Standard library only. Every attack goes to the host given (loopback in the tests), is
bounded in count and time, and stops by itself.

  slowloris  open N connections and send one header byte every INTERVAL seconds; report how
             many the server closed and after how long
  idle       open N connections and send nothing; same report
  hold       open N connections, send the first byte of a request on each and keep them open
             until standard input closes; report how many the server closed at once (over its
             caps) and how many it kept
  withhold   open N connections, each declaring LENGTH body bytes to PATH and sending all but
             the last WITHHOLD; report the status lines that came back and the closes
  bodies     send the Content-Length / Transfer-Encoding cases; report each status line
  query      send one request with ITEMS query items; report its status line
  logpath    send requests whose paths carry %0A, %0D, %1B and a 10 MB path; report statuses
  discovery  send COUNT discovery probes to a UDP port; report how many replies came back
"""

import argparse
import json
import resource
import select
import socket
import sys
import time

DEADLINE = 60.0


def connect(host, port, source=None):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if source:
        sock.bind((source, 0))
    sock.settimeout(10)
    sock.connect((host, port))
    sock.setblocking(False)
    return sock


def closed_by_peer(sock):
    """True once the server has closed (end of file or reset); reads and drops what arrives."""
    try:
        data = sock.recv(65536)
        return data == b"" or None
    except BlockingIOError:
        return False
    except (ConnectionResetError, BrokenPipeError):
        return True


def drip(args, payload_step):
    sockets = [connect(args.host, args.port) for _ in range(args.connections)]
    started = time.monotonic()
    closed_at = {}
    request = b"GET / HTTP/1.1\r\nHost: x\r\n" + b"X-Pad: " + b"a" * 4096
    position = 0
    next_send = started
    while len(closed_at) < len(sockets) and time.monotonic() - started < args.duration:
        now = time.monotonic()
        if payload_step and now >= next_send:
            for index, sock in enumerate(sockets):
                if index in closed_at:
                    continue
                try:
                    sock.send(request[position:position + 1])
                except (BrokenPipeError, ConnectionResetError):
                    closed_at[index] = now - started
            position = (position + 1) % len(request)
            next_send = now + args.interval
        open_sockets = [s for i, s in enumerate(sockets) if i not in closed_at]
        readable, _, _ = select.select(open_sockets, [], [], 0.05)
        for sock in readable:
            result = closed_by_peer(sock)
            if result:
                closed_at[sockets.index(sock)] = time.monotonic() - started
    for sock in sockets:
        sock.close()
    times = sorted(closed_at.values())
    return {"connections": len(sockets), "closed": len(times),
            "firstClose": times[0] if times else None, "lastClose": times[-1] if times else None}


def hold(args):
    sockets = []
    refused = 0
    for _ in range(args.connections):
        try:
            sock = connect(args.host, args.port, args.source)
            # The server takes a connection once its request begins; one that never sends is
            # left to the system until then.
            sock.send(b"G")
            sockets.append(sock)
        except OSError:
            refused += 1
    # A connection over a cap is closed at once: wait a moment for those closes to arrive.
    closed = set()
    settle_until = time.monotonic() + args.settle
    while time.monotonic() < settle_until and len(closed) < len(sockets):
        readable, _, _ = select.select([s for s in sockets if s not in closed], [], [], 0.05)
        for sock in readable:
            if closed_by_peer(sock):
                closed.add(sock)
    print(json.dumps({"connections": args.connections, "refused": refused,
                      "closedAtOnce": len(closed), "held": len(sockets) - len(closed)}), flush=True)
    # Held until the test closes standard input (or the deadline passes).
    select.select([sys.stdin], [], [], DEADLINE)
    for sock in sockets:
        sock.close()
    return None


def read_reply(sock, limit):
    sock.setblocking(True)
    sock.settimeout(limit)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    return data


def status_line(data):
    return data.split(b"\r\n", 1)[0].decode("latin-1") if data else None


def withhold(args):
    sockets = []
    for _ in range(args.connections):
        sock = connect(args.host, args.port)
        sock.setblocking(True)
        head = ("POST %s HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                "Content-Length: %d\r\n\r\n" % (args.path, args.length)).encode()
        body = b"x" * (args.length - args.withhold)
        try:
            sock.sendall(head + body)
        except (BrokenPipeError, ConnectionResetError):
            pass
        sockets.append(sock)
    statuses = [status_line(read_reply(sock, args.duration)) for sock in sockets]
    for sock in sockets:
        sock.close()
    return {"connections": len(sockets), "statuses": statuses}


BODY_CASES = {
    "transfer_encoding_chunked": b"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    "content_length_not_a_number": b"POST /x HTTP/1.1\r\nContent-Length: abc\r\n\r\nhello",
    "content_length_list": b"POST /x HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\nhello",
    "content_length_past_2_to_the_63": b"POST /x HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n",
    "content_length_twice_differing": b"POST /x HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 2\r\n\r\nhello",
    "content_length_twice_the_same": b"POST /x HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
}


def send_one(args, request):
    sock = connect(args.host, args.port)
    sock.setblocking(True)
    try:
        sock.sendall(request)
    except (BrokenPipeError, ConnectionResetError):
        pass
    reply = read_reply(sock, args.duration)
    sock.close()
    return status_line(reply)


def bodies(args):
    return {name: send_one(args, request) for name, request in BODY_CASES.items()}


def query(args):
    target = "/?" + "&".join("k%d=v" % i for i in range(args.items))
    started = time.monotonic()
    status = send_one(args, ("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % target).encode())
    return {"status": status, "bytes": len(target), "seconds": time.monotonic() - started}


def logpath(args):
    paths = {"line_feed": "/a%0Aforged%20line", "carriage_return": "/a%0Dforged", "escape": "/a%1B[31mred",
             "ten_megabytes": "/" + "a" * (10 * 1000 * 1000)}
    return {name: send_one(args, ("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode())
            for name, path in paths.items()}


def discovery(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.source or "127.0.0.1", 0))
    for _ in range(args.count):
        sock.sendto(b"ostrel.agent.discover.v2", (args.host, args.port))
    replies = 0
    sock.settimeout(args.settle)
    try:
        while True:
            sock.recvfrom(65536)
            replies += 1
    except socket.timeout:
        pass
    sock.close()
    return {"sent": args.count, "replies": replies}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("attack", choices=["slowloris", "idle", "hold", "withhold", "bodies", "query", "logpath",
                                           "discovery"])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--source", help="local address to send from (loopback range)")
    parser.add_argument("--connections", type=int, default=10)
    parser.add_argument("--interval", type=float, default=1.0)
    parser.add_argument("--duration", type=float, default=20.0)
    parser.add_argument("--settle", type=float, default=0.5)
    parser.add_argument("--length", type=int, default=16 * 1024 * 1024 - 1000)
    parser.add_argument("--withhold", type=int, default=10)
    parser.add_argument("--path", default="/v1/pairing/requests")
    parser.add_argument("--items", type=int, default=1000000)
    parser.add_argument("--count", type=int, default=10)
    args = parser.parse_args()
    args.duration = min(args.duration, DEADLINE)
    # A test may have lowered the descriptor limit for the server it runs; the attacker takes
    # all it is allowed.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    if args.attack == "slowloris":
        result = drip(args, True)
    elif args.attack == "idle":
        result = drip(args, False)
    elif args.attack == "hold":
        result = hold(args)
    elif args.attack == "withhold":
        result = withhold(args)
    elif args.attack == "bodies":
        result = bodies(args)
    elif args.attack == "query":
        result = query(args)
    elif args.attack == "logpath":
        result = logpath(args)
    else:
        result = discovery(args)
    if result is not None:
        print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main()
