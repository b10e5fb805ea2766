"""Prints how mido plays a Standard MIDI File, in seconds: every tempo change and every note.

Usage: /usr/bin/python3 mido_seconds.py FILE
Lines: "tempo SECONDS MICROSECONDS_PER_QUARTER" and "note CHANNEL KEY START END VELOCITY", in the
order mido plays them (tracks merged); notes pair first in, first out per channel and key.
"""
import sys
from collections import defaultdict, deque

import mido


def main(path):
    now = 0.0
    pending = defaultdict(deque)
    notes = []
    for msg in mido.MidiFile(path):
        now += msg.time
        if msg.type == "set_tempo":
            print(f"tempo {now:.6f} {msg.tempo}")
        elif msg.type == "note_on" and msg.velocity > 0:
            entry = [msg.channel, msg.note, now, None, msg.velocity]
            pending[(msg.channel, msg.note)].append(entry)
            notes.append(entry)
        elif msg.type in ("note_on", "note_off"):
            queue = pending[(msg.channel, msg.note)]
            if queue:
                queue.popleft()[3] = now
    for channel, key, start, end, velocity in notes:
        print(f"note {channel} {key} {start:.6f} {-1.0 if end is None else end:.6f} {velocity}")


if __name__ == "__main__":
    main(sys.argv[1])
