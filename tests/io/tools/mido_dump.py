"""Prints what mido reads in a Standard MIDI File, one line per fact, for the tests to compare.

Usage: /usr/bin/python3 mido_dump.py FILE...
Notes are paired first in, first out per channel and key; a note-on of velocity 0 is a note-off.
A file mido cannot read prints one line: "error".
"""
import sys
from collections import defaultdict, deque

import mido


def dump(path):
    try:
        midi = mido.MidiFile(path)
    except Exception:
        print("error")
        return
    print(f"file type={midi.type} tracks={len(midi.tracks)} ticks_per_beat={midi.ticks_per_beat}")
    for index, track in enumerate(midi.tracks):
        tick = 0
        pending = defaultdict(deque)
        for msg in track:
            tick += msg.time
            kind = msg.type
            if kind == "track_name":
                # mido decodes meta text as Latin-1; the bytes themselves are UTF-8 here
                name = msg.name.encode("latin-1").decode("utf-8", "replace")
                print(f"track {index} name {name}")
            elif kind == "set_tempo":
                print(f"track {index} tempo {tick} {msg.tempo}")
            elif kind == "time_signature":
                print(f"track {index} time {tick} {msg.numerator}/{msg.denominator}")
            elif kind == "key_signature":
                print(f"track {index} key {tick} {msg.key}")
            elif kind == "program_change":
                print(f"track {index} program {tick} ch{msg.channel} {msg.program}")
            elif kind == "note_on" and msg.velocity > 0:
                pending[(msg.channel, msg.note)].append((tick, msg.velocity))
            elif kind in ("note_on", "note_off"):
                waiting = pending[(msg.channel, msg.note)]
                if waiting:
                    start, velocity = waiting.popleft()
                    print(f"track {index} note ch{msg.channel} {msg.note} v{velocity} {start}-{tick}")
            elif kind == "end_of_track":
                print(f"track {index} end {tick}")
        for (channel, note), waiting in sorted(pending.items()):
            for start, _ in waiting:
                print(f"track {index} hanging ch{channel} {note} {start}")


sys.stdout.reconfigure(encoding="utf-8")
for name in sys.argv[1:]:
    print(f"== {name}")
    dump(name)
