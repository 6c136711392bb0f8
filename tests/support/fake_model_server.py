#!/usr/bin/env python3
"""A stand-in for the model provider that the real Codex CLI talks to in the integration tests.

Codex is pointed at it through a config.toml whose provider has
base_url "http://127.0.0.1:<port>/v1" and wire_api "responses". Every POST to ".../responses" is
answered with one Server-Sent-Events stream chosen by a tag in the newest user text that is not one
of Codex's injected blocks (those begin with "<"):

  script:text     an assistant message ("phase" "final_answer") streamed in several deltas
  script:command  an "exec_command" call that asks for escalated permissions; the request that
                  carries the call's output is answered with a final answer
  script:hold     the answer is held back (HOLD_SECONDS) so that the turn can be interrupted
  script:cut      the first stream for this text is cut off part-way; the retry completes
  script:patch    an "exec_command" call running apply_patch, which adds PATCH_FILE in the project
                  folder; the request that carries the call's output is answered with a final
                  answer
  script:long     LONG_ANSWER, about 2 MB of text that JSON escapes in many ways (its JSON
                  string is over 4 MiB), streamed in LONG_PIECES deltas

Text without a tag gets the text answer. GET requests are answered with an empty list, other POSTs
with 404. Every request is appended to the log file as one JSON line, before its answer goes out:
{"method", "path", "headers", "body", "script", "answer"}, where "answer" holds the output items
sent ({"message": text} or {"command": line, "justification": text}) and "hold" or "cut" when the
stream was held back or cut.

Standard library only. Usage:

  fake_model_server.py --log FILE [--port N] [--loopback-up] [--exec PROGRAM ARGS...]

Without --exec it listens on 127.0.0.1 (port 0 picks a free one), prints "listening <port>" on its
own line and serves until it is terminated. With --exec it listens first, then runs PROGRAM as its
child with its own standard streams, passes termination signals on to it and ends with its status,
so the server lives exactly as long as the program. Started with "unshare --net", PROGRAM and the
server share a network namespace of their own: --loopback-up brings its loopback interface up.
"""

import argparse
import fcntl
import http.server
import json
import os
import select
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import threading
import time
import traceback

HOLD_SECONDS = 300.0
SCRIPTS = ("text", "command", "hold", "cut", "patch", "long")

# What the scripted answers say, so that tests can compare against them.
TEXT_ANSWER = "The stand-in model says hello. This answer arrives in several pieces."
COMMAND_FILE = "stand-in-command-ran.txt"
COMMAND_LINE = f"echo approved > {COMMAND_FILE}"
COMMAND_JUSTIFICATION = "The stand-in model wants to write a file in the project folder."
COMMAND_DONE_ANSWER = "The stand-in model has read the command's result."
HOLD_ANSWER = "This answer was held back."
CUT_ANSWER = "This answer survived a cut stream and a retry."
PATCH_FILE = "stand-in-patched.txt"
PATCH_LINE = f"apply_patch <<'EOF'\n*** Begin Patch\n*** Add File: {PATCH_FILE}\n+patched by the stand-in\n*** End Patch\nEOF\n"
PATCH_DONE_ANSWER = "The stand-in model has added the file."
LONG_PIECES = 64


def long_answer():
    """About 2 MB of text that JSON writes in more than twice as many bytes: quotes, backslashes,
    slashes, tabs, line feeds and control characters (six bytes each), and characters UTF-8
    writes in two, three and four bytes."""
    controls = "".join(chr(code) for code in (1, 2, 3, 4, 5, 6, 7, 11, 14, 15, 16, 17, 18, 19, 27, 31))
    lines = []
    size = 0
    while size < 2 * 1024 * 1024:
        line = f'{len(lines)} "quoted" back\\slash a/b\ttab {controls} caf\u00e9 \u4e2d\u6587 \U0001F600\n'
        lines.append(line)
        size += len(line.encode())
    return "".join(lines)


LONG_ANSWER = long_answer()


def bring_loopback_up():
    SIOCGIFFLAGS = 0x8913
    SIOCSIFFLAGS = 0x8914
    IFF_UP = 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sh", b"lo", 0)
        flags = struct.unpack("16sh", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sh", b"lo", flags | IFF_UP))


def text_of_content(content):
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        parts = []
        for part in content:
            if isinstance(part, dict) and isinstance(part.get("text"), str):
                parts.append(part["text"])
        return "".join(parts)
    return ""


def newest_user_text(body):
    """The newest user text that is not a block Codex injected itself."""
    items = body.get("input") if isinstance(body, dict) else None
    if not isinstance(items, list):
        return ""
    for item in reversed(items):
        if not isinstance(item, dict) or item.get("role") != "user":
            continue
        text = text_of_content(item.get("content")).strip()
        if text and not text.startswith("<"):
            return text
    return ""


def script_for(text):
    for name in SCRIPTS:
        if f"script:{name}" in text:
            return name
    return "text"


def call_outputs(body):
    """call_id to output text of every function call output in the request since the newest user
    text (earlier turns of the thread come along in every request)."""
    outputs = {}
    for item in body.get("input", []) if isinstance(body, dict) else []:
        if isinstance(item, dict) and item.get("role") == "user":
            text = text_of_content(item.get("content")).strip()
            if text and not text.startswith("<"):
                outputs = {}
        if isinstance(item, dict) and item.get("type") == "function_call_output":
            output = item.get("output")
            if not isinstance(output, str):
                output = json.dumps(output)
            outputs[item.get("call_id")] = output
    return outputs


def usage(body):
    # Rough figures are enough; Codex only adds them up.
    size = len(json.dumps(body))
    return {
        "input_tokens": size // 4,
        "input_tokens_details": {"cached_tokens": 0},
        "output_tokens": 20,
        "output_tokens_details": {"reasoning_tokens": 0},
        "total_tokens": size // 4 + 20,
    }


class CutStream(Exception):
    pass


class State:
    def __init__(self, log_path):
        self.lock = threading.Lock()
        self.log_path = log_path
        self.counter = 0
        self.cut_texts = set()

    def next_id(self):
        with self.lock:
            self.counter += 1
            return self.counter

    def log(self, record):
        line = json.dumps(record, sort_keys=True) + "\n"
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(line)

    def first_cut(self, text):
        with self.lock:
            if text in self.cut_texts:
                return False
            self.cut_texts.add(text)
            return True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "StandInModel/1"

    def log_message(self, format, *args):
        pass

    @property
    def state(self):
        return self.server.state

    def read_body(self):
        """The request's JSON body; None when there is none or it is not JSON."""
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            return json.loads(raw) if raw else None
        except ValueError:
            return None

    def send_json(self, status, value):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.state.log({"method": "GET", "path": self.path, "body": None, "script": None, "answer": None,
                        "headers": {k.lower(): v for k, v in self.headers.items()}})
        self.send_json(200, {"object": "list", "data": [], "models": []})

    def do_POST(self):
        body = self.read_body()
        record = {"method": "POST", "path": self.path, "body": body, "script": None, "answer": None,
                  "headers": {k.lower(): v for k, v in self.headers.items()}}
        if not self.path.split("?")[0].endswith("/responses"):
            self.state.log(record)
            self.send_json(404, {"error": {"message": "not found", "type": "invalid_request_error"}})
            return
        record["script"] = script_for(newest_user_text(body))
        record["answer"] = answer = self.plan(record["script"], body)
        # Logged before the first byte goes out, so that a test that saw the turn end finds it.
        self.state.log(record)
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            self.stream(answer, body)
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except CutStream:
            # No terminating chunk: the client sees the stream end before the response completed.
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    # Scripts -----------------------------------------------------------------------------------

    def plan(self, script, body):
        """The answer to one request: its output items ({"message": text} or {"command": line,
        "justification": text}), whether it is held back and whether its stream is cut."""
        if script == "command":
            if any(str(call_id).startswith("call_standin_") for call_id in call_outputs(body)):
                return {"items": [{"message": COMMAND_DONE_ANSWER}]}
            return {"items": [{"command": COMMAND_LINE, "justification": COMMAND_JUSTIFICATION}]}
        if script == "patch":
            if any(str(call_id).startswith("call_standin_") for call_id in call_outputs(body)):
                return {"items": [{"message": PATCH_DONE_ANSWER}]}
            return {"items": [{"command": PATCH_LINE, "justification": None}]}
        if script == "hold":
            return {"items": [{"message": HOLD_ANSWER}], "hold": True}
        if script == "cut":
            return {"items": [{"message": CUT_ANSWER}], "cut": self.state.first_cut(newest_user_text(body))}
        if script == "long":
            return {"items": [{"message": LONG_ANSWER}], "pieces": LONG_PIECES}
        return {"items": [{"message": TEXT_ANSWER}]}

    def stream(self, answer, body):
        response_id = f"resp_standin_{self.state.next_id()}"
        self.event("response.created", {"response": {"id": response_id, "status": "in_progress"}})
        if answer.get("hold"):
            self.hold()
        for index, item in enumerate(answer["items"]):
            if "message" in item:
                self.message(index, item["message"], pieces=answer.get("pieces", 4),
                             cut_after=2 if answer.get("cut") else None)
            else:
                self.call(index, item["command"], item["justification"])
        self.event("response.completed",
                   {"response": {"id": response_id, "status": "completed", "usage": usage(body)}})

    def hold(self):
        """Waits HOLD_SECONDS, or until the client goes away (an interrupt)."""
        deadline = time.monotonic() + HOLD_SECONDS
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            readable, _, _ = select.select([self.connection], [], [], left)
            if readable and not self.connection.recv(1, socket.MSG_PEEK):
                raise BrokenPipeError()

    # Server-Sent Events ------------------------------------------------------------------------

    def event(self, kind, payload):
        payload = dict(payload, type=kind)
        data = f"event: {kind}\ndata: {json.dumps(payload)}\n\n".encode()
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def message(self, index, text, pieces=4, cut_after=None):
        """An assistant message whose text arrives in `pieces` deltas; cut before the delta
        numbered `cut_after` when given."""
        item_id = f"msg_standin_{self.state.next_id()}"
        item = {"type": "message", "id": item_id, "role": "assistant", "status": "in_progress",
                "content": [], "phase": "final_answer"}
        self.event("response.output_item.added", {"output_index": index, "item": item})
        step = max(1, -(-len(text) // pieces))
        for n, start in enumerate(range(0, len(text), step)):
            if cut_after is not None and n == cut_after:
                raise CutStream()
            self.event("response.output_text.delta",
                       {"item_id": item_id, "output_index": index, "content_index": 0,
                        "delta": text[start:start + step]})
        done = dict(item, status="completed",
                    content=[{"type": "output_text", "text": text, "annotations": []}])
        self.event("response.output_item.done", {"output_index": index, "item": done})

    def call(self, index, command, justification):
        """A call of Codex's "exec_command" tool; with a justification it asks to run outside the
        sandbox, which needs the user's approval."""
        # No login shell: a user's profile may be slow or ask for things; the command needs none
        # of it.
        arguments = {"cmd": command, "login": False}
        if justification is not None:
            arguments.update(sandbox_permissions="require_escalated", justification=justification)
        item = {"type": "function_call", "id": f"fc_standin_{self.state.next_id()}",
                "call_id": f"call_standin_{self.state.next_id()}", "name": "exec_command",
                "arguments": json.dumps(arguments), "status": "completed"}
        self.event("response.output_item.added", {"output_index": index, "item": item})
        self.event("response.output_item.done", {"output_index": index, "item": item})


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Standard error may be the supervised program's: keep the server's troubles out of it.
        with open(self.state.log_path + ".err", "a", encoding="utf-8") as f:
            traceback.print_exc(file=f)


def supervise(program):
    """Runs the program as a child with this process's standard streams, passes termination
    signals on to it and ends with its status, so that whoever started this process sees the
    program's own exit."""
    child = subprocess.Popen(program)

    def forward(signum, frame):
        child.send_signal(signum)

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, forward)
    status = child.wait()
    if status < 0:
        signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
    sys.exit(status)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--loopback-up", action="store_true")
    parser.add_argument("--exec", nargs=argparse.REMAINDER, dest="program")
    args = parser.parse_args()

    if args.loopback_up:
        bring_loopback_up()
    server = Server(("127.0.0.1", args.port), Handler)
    server.state = State(args.log)

    if args.program:
        threading.Thread(target=server.serve_forever, daemon=True).start()
        supervise(args.program)

    print(f"listening {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
