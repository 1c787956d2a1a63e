#!/usr/bin/python3
"""Formant check of the speech demonstration: finds the spectral envelope peaks of the
sustained IY ("la-zy") in a rendering and checks the two strongest against the IY frame's
first two formants, 250 Hz and 2320 Hz, within 10 %.

The envelope is an all-pole (LPC) fit of the segment after a low-pass and decimation to
11025 Hz: with the voice's harmonics 82 Hz apart it follows the resonances rather than the
single harmonics. Usage: analyze_speech_demo.py WAVE [--from S --to S]; exit status 0 when
both peaks are within tolerance, 1 when not, 2 on a bad file or arguments."""

import argparse
import sys
import wave

import numpy as np

# The sustained IY: note 10 of the melody starts 37 sixteenths in (208.3 ms each) and is
# held for 14; the IY settles 150 ms after its note on.
SIXTEENTH = 60.0 / 72 / 4
IY_FROM = 37 * SIXTEENTH + 0.4
IY_TO = (37 + 14) * SIXTEENTH - 0.2
EXPECTED = (250.0, 2320.0)
TOLERANCE = 0.10


def read_left(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 2:
            raise ValueError("expected 16-bit stereo PCM")
        rate = w.getframerate()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2)
    return data[:, 0].astype(float) / 32768.0, rate


def decimate(x, q):
    n = np.arange(-127, 128)
    h = np.sinc(n / q) / q * np.hamming(len(n))
    return np.convolve(x, h, mode="same")[::q]


def lpc(y, order):
    r = np.correlate(y, y, "full")[len(y) - 1 : len(y) + order]
    a = np.zeros(order + 1)
    a[0] = 1.0
    err = r[0]
    for i in range(1, order + 1):
        k = -(r[i] + np.dot(a[1:i], r[i - 1 : 0 : -1])) / err
        a[1 : i + 1] = a[1 : i + 1] + k * np.concatenate([a[i - 1 : 0 : -1], [1.0]])
        err *= 1 - k * k
    return a, err


def envelope_peaks(x, rate, order=14):
    q = max(1, rate // 11025)
    y = decimate(x, q) * 1.0
    y = y * np.hamming(len(y))
    a, err = lpc(y, order)
    low = rate / q
    freqs = np.linspace(0, low / 2, 4096)
    z = np.exp(-2j * np.pi * np.outer(freqs, np.arange(order + 1)) / low)
    db = 20 * np.log10(np.sqrt(err) / np.abs(z @ a))
    peaks = [i for i in range(1, len(freqs) - 1) if db[i] > db[i - 1] and db[i] >= db[i + 1]]
    peaks.sort(key=lambda i: -db[i])
    return [(freqs[i], db[i]) for i in peaks]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("wave")
    p.add_argument("--from", dest="start", type=float, default=IY_FROM)
    p.add_argument("--to", dest="end", type=float, default=IY_TO)
    args = p.parse_args()
    try:
        x, rate = read_left(args.wave)
    except (OSError, ValueError, wave.Error) as e:
        print(f"analyze_speech_demo: {args.wave}: {e}", file=sys.stderr)
        return 2
    seg = x[int(args.start * rate) : int(args.end * rate)]
    if len(seg) < rate // 10 or np.max(np.abs(seg)) < 1e-3:
        print(f"analyze_speech_demo: no sound between {args.start:.2f} s and {args.end:.2f} s", file=sys.stderr)
        return 1
    peaks = envelope_peaks(seg, rate)
    print(f"segment {args.start:.3f}-{args.end:.3f} s, rms {20 * np.log10(np.sqrt(np.mean(seg ** 2))):.1f} dBFS")
    print("envelope peaks (strongest first): " + ", ".join(f"{f:.0f} Hz {d:.1f} dB" for f, d in peaks[:4]))
    if len(peaks) < 2:
        print("fewer than two envelope peaks", file=sys.stderr)
        return 1
    two = sorted(f for f, _ in peaks[:2])
    ok = True
    for found, want in zip(two, EXPECTED):
        off = (found - want) / want
        good = abs(off) <= TOLERANCE
        ok = ok and good
        print(f"  {want:.0f} Hz: found {found:.0f} Hz ({off * 100:+.1f} %) {'ok' if good else 'OUT OF TOLERANCE'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
