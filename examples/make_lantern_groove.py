#!/usr/bin/env python3
"""Writes lantern_groove.mid: a 41-bar groove in A minor at 124 beats per minute, composed for
the built-in song's patch bank the way a DAW would export it (format 1, one track per part).

  bars  1- 4  gated chords alone, hats from bar 3
  bars  5-12  kick, clap and the rolling bass join
  bars 13-28  the lead's melody, twice, the second time an octave up at its end
  bars 29-32  breakdown: drums out, the chords open up, the lead answers
  bars 33-40  everything again, crash every four bars
  bar  41     the last chord rings out

Channels follow the bank's programs: 2 gate chords, 3 lead, 6 kick, 7 crash, 9 bass, 10 the
noise kit (hats F#5, clap D4), and controller 7 is each part's fader. The chords' controller 7
is drawn as a sixteenth-note gate, the way the bank's chord patch expects it.

Usage: make_lantern_groove.py OUT.mid
"""
import struct
import sys

PPQ = 480
BAR = 4 * PPQ
E, Q, H, W = PPQ // 2, PPQ, 2 * PPQ, 4 * PPQ
US_PER_BEAT = 483871  # 124 beats per minute
BARS = 41

NOTE = {'C': 0, 'D': 2, 'E': 4, 'F': 5, 'G': 7, 'A': 9, 'B': 11}


def key(name):
    """C4 is 60; one accidental (# or b)."""
    pc = NOTE[name[0]]
    rest = name[1:]
    if rest and rest[0] in '#b':
        pc += 1 if rest[0] == '#' else -1
        rest = rest[1:]
    return 12 * (int(rest) + 1) + pc


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


class Track:
    def __init__(self, name):
        self.events = []  # (tick, order, bytes)
        self.meta(0, 0x03, name.encode())

    def add(self, tick, data):
        self.events.append((tick, len(self.events), bytes(data)))

    def meta(self, tick, kind, data):
        self.add(tick, bytes([0xFF, kind]) + vlq(len(data)) + data)

    def note(self, ch, tick, length, k, vel):
        self.add(tick, [0x90 | ch, k, vel])
        # A DAW's note off; sorted before a note on of the same tick below.
        self.events.append((tick + length, -1, bytes([0x80 | ch, k, 64])))

    def cc(self, ch, tick, number, value):
        self.add(tick, [0xB0 | ch, number, value])

    def program(self, ch, tick, p):
        self.add(tick, [0xC0 | ch, p])

    def chunk(self, end):
        out, now = bytearray(), 0
        for tick, _, data in sorted(self.events, key=lambda e: (e[0], e[1])):
            out += vlq(tick - now) + data
            now = tick
        out += vlq(max(0, end - now)) + b'\xFF\x2F\x00'
        return b'MTrk' + struct.pack('>I', len(out)) + bytes(out)


CHORDS = [('Am', ['A3', 'C4', 'E4'], 'A1'), ('F', ['A3', 'C4', 'F4'], 'F1'),
          ('C', ['G3', 'C4', 'E4'], 'C2'), ('G', ['G3', 'B3', 'D4'], 'G1')]


def chord_of(bar):
    return CHORDS[(bar - 1) % 4]


def at(bar, beat=1, extra=0):
    return (bar - 1) * BAR + (beat - 1) * Q + extra


# The melody: (length, note or None) per bar, over Am F C G twice.
MELODY = [
    [(Q, 'E5'), (E, 'C5'), (E, 'D5'), (Q, 'E5'), (Q, 'A4')],
    [(Q + E, 'F5'), (E, 'E5'), (H, 'C5')],
    [(E, 'E5'), (E, 'D5'), (E, 'C5'), (E, 'D5'), (Q, 'E5'), (Q, 'G5')],
    [(H + Q, 'D5'), (Q, None)],
    [(Q, 'A5'), (E, 'G5'), (E, 'E5'), (Q, 'A5'), (E, 'B5'), (E, 'C6')],
    [(H, 'A5'), (Q, 'G5'), (Q, 'F5')],
    [(Q, 'E5'), (Q, 'G5'), (Q, 'C6'), (E, 'B5'), (E, 'A5')],
    [(H, 'B5'), (H, 'G5')],
]
ANSWER = [  # the breakdown's answer, one phrase per bar
    [(H, 'E5'), (Q, 'D5'), (Q, 'C5')],
    [(W, 'A4')],
    [(Q, 'G4'), (Q, 'C5'), (H, 'E5')],
    [(H, 'D5'), (H, None)],
]


def play_phrase(track, ch, bar, phrase, shift=0, vel=100, gate=0.9):
    for b, notes in enumerate(phrase):
        t = at(bar + b)
        for length, name in notes:
            if name:
                track.note(ch, t, int(length * gate), key(name) + shift, vel)
            t += length


def main(path):
    tempo = Track('Lantern Groove')
    tempo.meta(0, 0x58, bytes([4, 2, 24, 8]))
    tempo.meta(0, 0x51, US_PER_BEAT.to_bytes(3, 'big'))
    tempo.meta(0, 0x59, bytes([0, 1]))  # A minor: a DAW writes it, the image has no place for it

    chords, lead, kick, crash, bass, kit = (Track(n) for n in ('Chords', 'Lead', 'Kick', 'Crash', 'Bass', 'Kit'))
    for track, ch, program, volume in ((chords, 2, 2, None), (lead, 3, 3, 112), (kick, 6, 6, 118),
                                       (crash, 7, 7, 84), (bass, 9, 9, 108), (kit, 10, 10, 100)):
        track.program(ch, 0, program)
        track.add(0, [0xE0 | ch, 0, 64])
        if volume is not None:  # the chords' fader is their gate below
            track.cc(ch, 0, 7, volume)
    lead.cc(3, 0, 1, 64)
    lead.cc(3, 0, 4, 64)

    # Chords: whole bars, gated by controller 7 in sixteenths; the gate opens fully in the breakdown.
    gate = 'x.xx.x.xx.x.xx.x'
    for bar in range(1, BARS + 1):
        tones = chord_of(bar)[1] if bar < BARS else ['A3', 'C4', 'E4', 'A4']
        vel = 84 if 29 <= bar <= 32 else 96
        for name in tones:
            chords.note(2, at(bar), BAR - 10 if bar < BARS else BAR, key(name), vel)
        for step, mark in enumerate(gate):
            open_level = 100 if bar < BARS else 100 - 6 * step
            level = open_level if (mark == 'x' or 29 <= bar <= 32 or bar == BARS) else 18
            chords.cc(2, at(bar) + step * (Q // 4), 7, max(0, level))

    # Lead.
    play_phrase(lead, 3, 13, MELODY)
    play_phrase(lead, 3, 21, MELODY[:6])
    play_phrase(lead, 3, 27, MELODY[6:], shift=12, vel=110)
    play_phrase(lead, 3, 29, ANSWER, vel=90)
    play_phrase(lead, 3, 33, MELODY)
    lead.note(3, at(41), W, key('A5'), 104)

    drums = [b for b in range(5, 41) if not 29 <= b <= 32]
    for bar in drums:
        for beat in range(1, 5):
            kick.note(6, at(bar, beat), 40, key('C2'), 120 if beat in (1, 3) else 110)
        for beat in (2, 4):
            kit.note(10, at(bar, beat), 40, key('D4'), 108)
    for bar in range(3, 41):
        if 29 <= bar <= 32:
            continue
        for beat in range(1, 5):
            kit.note(10, at(bar, beat, E), 24, key('F#5'), 92)
            if bar >= 13:
                kit.note(10, at(bar, beat, E + E // 2), 20, key('F#5'), 50)
    for bar in (5, 13, 21, 33, 37, 41):
        crash.note(7, at(bar), BAR, key('C#5'), 110)

    # Bass: rolling eighths on the chord's root, the octave on the off-beats.
    for bar in range(5, 41):
        if 29 <= bar <= 31:
            continue
        root = key(chord_of(bar)[2])
        for step in range(8):
            bass.note(9, at(bar) + step * E, int(E * 0.8), root + (12 if step % 2 else 0), 104 if step % 2 else 112)
    bass.note(9, at(41), W, key('A1'), 112)

    end = at(BARS + 5)  # four bars for the last chord and the reverb to ring out
    tempo.meta(end, 0x06, b'end')  # without it the song would stop at its last note off
    tracks = [tempo, chords, lead, kick, crash, bass, kit]
    data = b'MThd' + struct.pack('>IHHH', 6, 1, len(tracks), PPQ) + b''.join(t.chunk(end) for t in tracks)
    with open(path, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
