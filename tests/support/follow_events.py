#!/usr/bin/env python3
"""A paired phone that opens the Agent's event stream (SSE, without a last event id unless one is
given, so the Agent replays what it logged, or what followed that event) and follows it until an
event whose payload's "kind" is the one given.

  follow_events.py STATE_FILE KIND [LAST_EVENT_ID]

STATE_FILE is the phone's state as phone_client.py pair writes it. Prints the events read, in
order, as a JSON array of {"id", "event", "data" (the payload, opened when sealed)}. Fails when
the stream ends or stays silent for 30 s before such an event arrives.
"""
import http.client
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import phone_client  # noqa: E402


def follow(state, kind, last_event_id=None):
    agent = phone_client.Agent(state["base"])
    key = bytes.fromhex(state["key"])
    connection = http.client.HTTPConnection(agent.host, agent.port, timeout=30)
    headers = {"Accept": "text/event-stream", "Authorization": "Bearer " + state["accessToken"]}
    if last_event_id:
        headers["Last-Event-ID"] = last_event_id
    try:
        connection.request("GET", "/api/v2/events", headers=headers)
        response = connection.getresponse()
        if response.status != 200:
            raise SystemExit("the event stream answered %d" % response.status)
        events = []
        fields = {}
        # Heartbeats keep the connection busy; only events count as the stream saying something.
        silent_since = time.monotonic()
        while True:
            line = response.readline()
            if not line:
                raise SystemExit("the event stream ended before a %s event" % kind)
            if time.monotonic() - silent_since > 30:
                raise SystemExit("the event stream sent no %s event" % kind)
            line = line.decode().rstrip("\n")
            if line == "":
                if "event" in fields:
                    message = json.loads(fields.get("data", "null"))
                    opened = phone_client.open_stream_message(message, key, state["deviceId"], "sse", "SSE",
                                                              "/api/v2/events")
                    events.append({"id": fields.get("id"), "event": fields["event"], "data": opened["data"]})
                    silent_since = time.monotonic()
                    if isinstance(opened["data"], dict) and opened["data"].get("kind") == kind:
                        return events
                fields = {}
            elif not line.startswith(":"):
                name, _, value = line.partition(": ")
                fields[name] = fields[name] + "\n" + value if name == "data" and name in fields else value
    finally:
        connection.close()


def main():
    state = phone_client.load_state(sys.argv[1])
    print(json.dumps(follow(state, sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)))


if __name__ == "__main__":
    main()
