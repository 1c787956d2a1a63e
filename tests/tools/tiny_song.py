"""A one-channel test song image: a pulse tone with a quick envelope on channel 0, 96 ticks per
beat at the default tempo, and an optional speech text."""
import struct


def lane(ticks, *planes):
    n = len(ticks)
    deltas = [t - p for t, p in zip(ticks, [0] + ticks[:-1])]
    out = struct.pack('<I', n)
    for shift in (0, 8, 16):
        out += bytes((d >> shift) & 255 for d in deltas)
    for plane in planes:
        run, coded = 0, []
        for v in plane:
            coded.append((v - run) & 255)
            run = v
        out += bytes(coded)
    return out


def image(end_tick, ticks, keys, velocities, speech=None):
    img = struct.pack('<III', 96, end_tick, 0)
    img += lane(ticks, keys, velocities)
    img += lane([0], [0]) + lane([], [], []) + b''.join(lane([], []) for _ in range(7))
    img += struct.pack('<I', 0) * 15
    img += struct.pack('<I', 23) + bytes([38, 113, 56, 66, 87, 88, 69, 90, 1, 4, 61, 15, 115, 1, 1, 1, 1, 88, 21,
                                          63, 73, 99, 0])
    voice = bytearray(59)
    for at, value in {0: 64, 1: 64, 2: 2, 4: 64, 5: 64, 6: 64, 7: 100, 10: 64, 11: 64, 16: 64, 17: 64, 29: 32,
                      32: 10, 33: 40, 34: 128, 35: 64, 36: 10, 37: 128, 40: 128, 41: 64}.items():
        voice[at] = value
    channel = bytes([50, 0, 0, 0, 0, 64, 64, 0, 0, 0, 32, 0, 0, 96, 64, 10, 10, 40, 20, 64] + [0] * 9)
    patch = bytes(voice) + channel + bytes([16, 0])
    img += struct.pack('<I', 4 + len(patch)) + struct.pack('<I', 4) + patch
    if speech is None:
        img += struct.pack('<I', 0)
    else:
        img += struct.pack('<I', 8 + len(speech)) + struct.pack('<II', 1, 8) + speech
    return img
