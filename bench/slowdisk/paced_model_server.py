#!/usr/bin/env python3
"""The stand-in model of the Codex tests (tests/support/fake_model_server.py) with one more answer,
for benchmarks: a reply whose pieces leave at a steady pace. The newest user text asks for it and
gives its shape:

  script:paced pieces=3000 characters=32 interval-ms=10

Each delta is `characters` characters long. The first leaves as the answer starts, and the one
numbered n is due n intervals after it: a late delta leaves at once, so a reader that falls behind
sees the pieces bunch up, not the reply take longer. When the last piece has gone, the log gets a
line {"paced": {"pieces", "started", "finished"}} (seconds since the epoch).

Every other text is answered as fake_model_server.py answers it, and the usage is its usage.
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                'tests', 'support'))
import fake_model_server as stand_in  # noqa: E402

PACED = re.compile(r'script:paced pieces=(\d+) characters=(\d+) interval-ms=(\d+(?:\.\d+)?)')


def paced_text(pieces, characters):
    """`pieces` pieces of exactly `characters` characters, each numbered so that they differ."""
    words = ' and the next step waits for review' * (characters // 8 + 2)
    return ''.join((f'{n}' + words)[:characters] for n in range(pieces))


class PacedHandler(stand_in.Handler):
    pace = None

    def plan(self, script, body):
        found = PACED.search(stand_in.newest_user_text(body))
        if not found:
            return super().plan(script, body)
        pieces, characters = int(found.group(1)), int(found.group(2))
        return {'items': [{'message': paced_text(pieces, characters)}], 'pieces': pieces,
                'interval': float(found.group(3)) / 1000}

    def stream(self, answer, body):
        if 'interval' not in answer:
            return super().stream(answer, body)
        self.pace = {'interval': answer['interval'], 'sent': 0, 'start': None}
        started = time.time()
        try:
            super().stream(answer, body)
        finally:
            sent = self.pace['sent']
            self.pace = None
        self.state.log({'paced': {'pieces': sent, 'started': started, 'finished': time.time()}})

    def event(self, kind, payload):
        if self.pace is not None and kind == 'response.output_text.delta':
            if self.pace['start'] is None:
                self.pace['start'] = time.monotonic()
            due = self.pace['start'] + self.pace['sent'] * self.pace['interval']
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            self.pace['sent'] += 1
        super().event(kind, payload)


if __name__ == '__main__':
    # The stand-in's own start, with this handler in place of its own.
    stand_in.Handler = PacedHandler
    stand_in.main()
