#!/usr/bin/env python3
"""A stand-in for "codex app-server --listen stdio://" that plays a scripted exchange.

Tests start it through a small "codex" wrapper (see FakeCodexAppServer.h) that sets
FAKE_CODEX_HOME to the wrapper's folder. Everything the fake reads and writes lives there:

  script.json     the exchange to play (read once at start; missing = no steps)
  launch.json     written at start: {"argv": [...arguments...], "cwd": "...", "env": {...}}
  received.jsonl  every line read from standard input, appended and flushed as it arrives

Script format: {"steps": [step, step, ...]}. Steps run in order; each is an object with one of
these keys (plus the options shown):

  {"await": "turn/start"}          read input lines until a message whose "method" equals the
                                   text ("*" takes any message with a method); lines in between
                                   are only recorded. Options:
        "reply": {...}             answer it: the object is written as one line, with "id" set
                                   to the message's own id unless the object has an "id" already
                                   (so {"result": {...}} or {"error": {...}} is the usual form)
        "idAsText": true           the inserted "id" is the message's id written as a string
  {"awaitResponse": 17}            read input lines until an answer (no "method") whose "id"
                                   equals the value, JSON type included (17 is not "17")
  {"send": {...}}                  write the object as one JSON line (notification, server
                                   request or a hand-made answer)
  {"raw": "text"}                  write the text to standard output exactly as given (no newline
                                   added): split objects, blank lines, text that is not JSON
  {"stderr": "text"}               write the text to standard error exactly as given
  {"stream": {"message": {...}, "count": 5000, "perSecond": 1000}}
                                   write `count` copies of the message, one line each, piece n
                                   (from 0) due at start + n / perSecond; every "{n}" in the
                                   message's JSON text becomes n. Pieces that fall due together
                                   go out in one write. Writes "stream.json" ({"started",
                                   "finished"}: time.time() seconds) when done
  {"mark": "name"}                 make an empty file of that name in FAKE_CODEX_HOME once every
                                   earlier step was written out, so a test can wait for that point
  {"awaitFile": "name"}            wait until a file of that name exists in FAKE_CODEX_HOME: the
                                   test makes it (FakeCodexAppServer::release) to let the fake
                                   go on at a moment of its choosing
  {"sleep": 0.5}                   pause for that many seconds
  {"spawn": "name"}                start "sleep 300" as a child in the fake's own process group, as
                                   Codex starts a command for a turn, and write its process id to
                                   the file "name" in FAKE_CODEX_HOME. Options:
        "deaf": true               the child ignores the termination signal
  {"closeStdin": true}             close standard input (later writes of the Agent find no reader)
  {"ignoreTerm": true}             ignore the termination signal from now on (by default it ends
                                   the fake at once)
  {"exit": 3}                      exit at once with that status

After the last step the fake keeps recording input until it ends, then exits with status 0;
when it closed its input it waits instead until it is terminated (or, ignoring that, killed).
Every write is flushed at once, so each step reaches the reader as it happens.
"""
import json
import os
import signal
import subprocess
import sys
import time

HOME = os.environ.get("FAKE_CODEX_HOME", os.path.dirname(os.path.abspath(sys.argv[0])))


def home_path(name):
    return os.path.join(HOME, name)


def write_launch():
    with open(home_path("launch.json"), "w", encoding="utf-8") as out:
        json.dump({"argv": sys.argv[1:], "cwd": os.getcwd(), "env": dict(os.environ)}, out)


def load_steps():
    try:
        with open(home_path("script.json"), encoding="utf-8") as source:
            return json.load(source).get("steps", [])
    except FileNotFoundError:
        return []


class Channel:
    def __init__(self):
        self.stdin = sys.stdin.buffer
        self.stdout = sys.stdout.buffer
        self.stderr = sys.stderr.buffer
        self.received = open(home_path("received.jsonl"), "ab")
        self.input_closed = False

    def read_message(self):
        """The next input line parsed (None for a line that is not JSON); raises EOFError."""
        if self.input_closed:
            raise EOFError
        line = self.stdin.readline()
        if not line:
            raise EOFError
        self.received.write(line if line.endswith(b"\n") else line + b"\n")
        self.received.flush()
        try:
            return json.loads(line)
        except ValueError:
            return None

    def write(self, data):
        self.stdout.write(data)
        self.stdout.flush()

    def send(self, message):
        self.write(json.dumps(message, separators=(",", ":")).encode("utf-8") + b"\n")


def same_json(a, b):
    return type(a) is type(b) and a == b


def play(channel, step):
    if "await" in step:
        wanted = step["await"]
        while True:
            message = channel.read_message()
            if not isinstance(message, dict) or "method" not in message:
                continue
            if wanted == "*" or message["method"] == wanted:
                break
        if "reply" in step:
            answer = dict(step["reply"])
            if "id" not in answer:
                answer["id"] = str(message.get("id")) if step.get("idAsText") else message.get("id")
            channel.send(answer)
    elif "awaitResponse" in step:
        wanted = step["awaitResponse"]
        while True:
            message = channel.read_message()
            if isinstance(message, dict) and "method" not in message and same_json(message.get("id"), wanted):
                break
    elif "send" in step:
        channel.send(step["send"])
    elif "raw" in step:
        channel.write(step["raw"].encode("utf-8"))
    elif "stderr" in step:
        channel.stderr.write(step["stderr"].encode("utf-8"))
        channel.stderr.flush()
    elif "stream" in step:
        stream(channel, step["stream"])
    elif "mark" in step:
        open(home_path(os.path.basename(step["mark"])), "w").close()
    elif "awaitFile" in step:
        path = home_path(os.path.basename(step["awaitFile"]))
        while not os.path.exists(path):
            time.sleep(0.01)
    elif "sleep" in step:
        time.sleep(float(step["sleep"]))
    elif "spawn" in step:
        spawn(step["spawn"], bool(step.get("deaf")))
    elif "closeStdin" in step:
        try:
            os.close(0)
        except OSError:
            pass
        channel.input_closed = True
    elif "ignoreTerm" in step:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    elif "exit" in step:
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(int(step["exit"]))
    else:
        raise ValueError("unknown step: %r" % (step,))


def spawn(name, deaf):
    action = signal.SIG_IGN if deaf else signal.SIG_DFL
    child = subprocess.Popen(["sleep", "300"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, preexec_fn=lambda: signal.signal(signal.SIGTERM, action))
    # Written whole before it is seen: a reader never finds half a number.
    path = home_path(os.path.basename(name))
    with open(path + ".part", "w") as out:
        out.write(str(child.pid))
    os.rename(path + ".part", path)


def stream(channel, spec):
    template = json.dumps(spec["message"], separators=(",", ":"))
    count = int(spec["count"])
    interval = 1.0 / float(spec["perSecond"])
    started = time.time()
    clock_start = time.monotonic()
    written = 0
    while written < count:
        due = min(count, int((time.monotonic() - clock_start) / interval) + 1)
        if due > written:
            channel.write(b"".join(template.replace("{n}", str(n)).encode("utf-8") + b"\n"
                                   for n in range(written, due)))
            written = due
        else:
            time.sleep(max(0.0, clock_start + written * interval - time.monotonic()))
    with open(home_path("stream.json"), "w", encoding="utf-8") as out:
        json.dump({"started": started, "finished": time.time()}, out)


def main():
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    write_launch()
    channel = Channel()
    try:
        for step in load_steps():
            play(channel, step)
        while True:
            channel.read_message()
    except EOFError:
        pass
    if channel.input_closed:
        while True:
            signal.pause()


if __name__ == "__main__":
    main()
