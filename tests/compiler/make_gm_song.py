#!/usr/bin/env python3
"""Writes a General MIDI file the way a DAW exports one: format 1 at 480 ticks per quarter note,
a tempo track with the song's name, time signature, tempo and section markers, then one track
per part with its name, bank select, program change, volume, pan and effect sends at the start,
notes as note-ons with velocity 0 in running status, and the drums on MIDI channel 10 with no
program change. Eight bars in C major at 126 beats per minute.

    make_gm_song.py OUT.mid [--print-map] [--loud]

--loud doubles every melodic note an octave up and writes every velocity and every volume as 127,
as a careless mix does (it clips unless the import brings the levels down). --print-map prints the parts as "MIDI-CHANNEL PROGRAM NAME" lines (channel 1 to 16, program 1 to
128 as General MIDI lists them; 0 for the drums), which the import test checks the report against.
"""
import struct
import sys

PPQ = 480
BAR = 4 * PPQ

# (MIDI channel 1-16, GM program 1-128, track name, notes); notes are (bar, beat, length in
# beats, key, velocity), bars and beats counted from 1.
CHORDS = [(60, 64, 67), (57, 60, 64), (53, 57, 60), (55, 59, 62)] * 2  # C Am F G


def chord_part(octave_shift, velocity, length=4.0):
    out = []
    for bar, chord in enumerate(CHORDS, start=1):
        for key in chord:
            out.append((bar, 1, length, key + octave_shift, velocity))
    return out


def bass_part():
    roots = [36, 33, 29, 31] * 2
    out = []
    for bar, root in enumerate(roots, start=1):
        for beat in (1, 2, 3, 4):
            out.append((bar, beat, 0.9, root + (12 if beat == 3 else 0), 100))
    return out


def melody_part():
    line = [(1, 76), (2, 74), (3, 72), (4, 74), (1, 76), (2, 76), (3, 76)]
    out = []
    for bar in range(1, 9):
        for beat, key in line[: 4 if bar % 2 else 3]:
            out.append((bar, beat, 0.9, key - (0 if bar <= 4 else 5), 96))
    return out


def arp_part():
    out = []
    for bar, chord in enumerate(CHORDS, start=1):
        for step in range(8):
            out.append((bar, 1 + step * 0.5, 0.45, chord[step % 3] + 12, 84))
    return out


def drum_part():
    out = []
    for bar in range(1, 9):
        for beat in (1, 3):
            out.append((bar, beat, 0.25, 36, 112))      # kick
        for beat in (2, 4):
            out.append((bar, beat, 0.25, 38, 104))      # snare
        for eighth in range(8):
            key = 46 if eighth == 7 and bar % 2 == 0 else 42
            out.append((bar, 1 + eighth * 0.5, 0.2, key, 80))  # hats
    out.append((1, 1, 1, 49, 100))                          # crash on the downbeats of the sections
    out.append((5, 1, 1, 49, 100))
    for i, key in enumerate((50, 48, 45, 43)):              # a tom fill into bar 5
        out.append((4, 3 + i * 0.5, 0.4, key, 100))
    out.append((6, 2.5, 0.2, 39, 90))                       # a clap and a cowbell
    out.append((7, 4, 0.2, 56, 80))
    return out


def piano_part():
    return [(bar, beat, 0.9, key, 80) for bar, chord in enumerate(CHORDS, start=1) for beat in (1, 3) for key in chord]


PARTS = [
    (1, 1, "Grand Piano", piano_part()),
    (2, 34, "Finger Bass", bass_part()),
    (3, 49, "Strings", chord_part(-12, 70)),
    (4, 81, "Square Lead", melody_part()),
    (5, 90, "Warm Pad", chord_part(12, 60)),
    (6, 25, "Nylon Guitar", arp_part()),
    (7, 57, "Trumpet", [(b, 1, 2, 67, 90) for b in (3, 4, 7, 8)]),
    (10, 0, "Drums", drum_part()),
]


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def track(events):
    """events: (tick, priority, bytes); running status for channel messages, as DAWs write."""
    events.sort(key=lambda e: (e[0], e[1]))
    out = bytearray()
    last = 0
    status = None
    for tick, _, data in events:
        out += vlq(tick - last)
        last = tick
        if data[0] < 0xF0 and data[0] == status:
            out += data[1:]
        else:
            out += data
            status = data[0] if data[0] < 0xF0 else None
    return b"MTrk" + struct.pack(">I", len(out)) + bytes(out)


def meta(kind, payload):
    return bytes([0xFF, kind]) + vlq(len(payload)) + payload


def tick_of(bar, beat):
    return int(round((bar - 1) * BAR + (beat - 1) * PPQ))


def build(loud=False):
    end = 9 * BAR
    us = int(round(60_000_000 / 126))
    tempo = [
        (0, 0, meta(0x03, b"GM Test Song")),
        (0, 1, meta(0x58, bytes([4, 2, 24, 8]))),
        (0, 2, meta(0x51, us.to_bytes(3, "big"))),
        (0, 3, meta(0x06, b"Intro")),
        (tick_of(5, 1), 3, meta(0x06, b"Verse")),
        (end, 9, meta(0x2F, b"")),
    ]
    chunks = [track(tempo)]
    for channel, program, name, notes in PARTS:
        c = channel - 1
        ev = [(0, 0, meta(0x03, name.encode()))]
        ev.append((0, 1, bytes([0xB0 | c, 0, 0])))     # bank select MSB and LSB
        ev.append((0, 1, bytes([0xB0 | c, 32, 0])))
        if program:
            ev.append((0, 2, bytes([0xC0 | c, program - 1])))
        ev.append((0, 3, bytes([0xB0 | c, 7, 127 if loud else 100])))  # volume, pan, reverb and chorus sends
        ev.append((0, 3, bytes([0xB0 | c, 10, 64])))
        ev.append((0, 3, bytes([0xB0 | c, 91, 40])))
        ev.append((0, 3, bytes([0xB0 | c, 93, 0])))
        if loud and channel != 10:
            notes = notes + [(b, beat, n, k + 12, v) for (b, beat, n, k, v) in notes if k + 12 < 128]
        for bar, beat, length, key, velocity in notes:
            on = tick_of(bar, beat)
            off = on + int(round(length * PPQ))
            ev.append((on, 5, bytes([0x90 | c, key, 127 if loud else velocity])))
            ev.append((off, 4, bytes([0x90 | c, key, 0])))
        if channel == 4:                                 # a mod-wheel swell on the lead
            for i in range(16):
                ev.append((tick_of(5, 1) + i * PPQ, 3, bytes([0xB0 | c, 1, i * 8])))
        ev.append((end, 9, meta(0x2F, b"")))
        chunks.append(track(ev))
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), PPQ)
    return header + b"".join(chunks)


def main(argv):
    if len(argv) < 2 or argv[1].startswith("-"):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "wb") as f:
        f.write(build("--loud" in argv[2:]))
    if "--print-map" in argv[2:]:
        for channel, program, name, _ in PARTS:
            print(channel, program, name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
