#!/usr/bin/python3
"""Renders a song with copper-render, measures the mix and every channel alone, checks the
release and production targets and draws the song's pictures.

The mix: peak, DC per side, integrated and short-term loudness of the 16-bit export (ffmpeg's
ebur128), loudness of the sections against each other, the best-fit triad of every beat against
the intended harmony, how deep a silent beat falls, the share of the low end, how much the
climax's second half repeats the main theme, levels and spectral balance per section. Every
channel is rendered alone (--solo) in parallel and measured where its notes sound: loudness,
how deep a gate closes, how far the bass ducks under the kick, whether the kick's tail beats
against the bass, how much of the bell lies on the chord. The renderer's summary gives the
voice statistics. With --check the exit code is 1 when a target is missed.

usage: song_analysis.py --render BUILD/tools/render/copper-render --image SONG.img
                        [--builtin] [--source SONG.song] [--png FILE] [--chroma-png FILE]
                        [--check] [--keep DIR] [--jobs N]
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import song_measures as sm  # noqa: E402

PEAK_LIMIT = 0.45        # Play's output gain of 2.2 clips above 32600 / 72089.6 = 0.4522
PEAK_FLOOR = 0.3
LUFS_RANGE = (-21.0, -17.0)
DC_LIMIT = 0.001
CHANNEL_FLOOR_DB = -45.0
TAIL_SECONDS = 0.25      # counted after a note's end as part of where the channel plays
END_SECONDS = 0.5        # the stretch before the last sample that must have faded out
END_CEILING_DB = -50.0
HELD_CHANNELS = {3: "lead", 9: "bass", 11: "sub"}   # no held voice of theirs may be stolen
BANDS = ((20, 60, "sub"), (60, 250, "bass"), (250, 1000, "low-mid"), (1000, 4000, "mid"),
         (4000, 10000, "high"), (10000, 22050, "air"))

# The production targets. Channels by their part in the song; sections by their labels.
LEAD, KICK, KIT, BASS, BELL = 3, 6, 10, 9, 1
MAIN, BREAK, CLIMAX = "Main theme", "Break", "Climax"
DROP_BARS = 8            # the climax's first bars, the drop, must outdo the main theme
DROP_OVER_MAIN_LU = 1.0
BREAK_UNDER_CLIMAX_LU = 5.0
REPLAY_LIMIT = 0.85      # bar-by-bar similarity of the climax after the drop to the main theme
SILENT_DROP_DB = 12.0    # a beat where nothing plays, under the three beats before it
SILENT_FLOOR_DB = -60.0  # beats of the mix quieter than this carry no harmony to judge
CHANGE_FIT = 0.85        # best-fit triad right on the first two beats after a chord change
SONG_FIT = 0.90          # and over all beats
TRIAD_BAND = (63.5, 2100.0)    # C2 to C7: the bass register carries the roots
TRIAD_COMPRESS = 100.0   # the triad fit weighs which notes sound, not how loud the loudest is
GATE_DEPTH_DB = 10.0
LOW_CUTOFF_HZ, LOW_SHARE = 100.0, 20.0
DUCK_DB = 10.0           # the bass under the kick: its first 50 ms against the off-beat's
TAIL_AUDIBLE_DB = -30.0  # a kick tail quieter than this, 120-240 ms after the hit, cannot beat
KIT_UNDER_LU = 3.0
BELL_ON_CHORD = 0.80

# ----------------------------------------------------------------------------------------------
# Reading

def read_wave(path):
    """Returns (rate, samples of shape (n, channels)) of a 16-bit PCM or 32-bit float wave."""
    with open(path, "rb") as f:
        head = f.read(12)
        if head[0:4] != b"RIFF" or head[8:12] != b"WAVE":
            raise ValueError(f"{path}: not a RIFF wave file")
        fmt = None
        while True:
            chunk = f.read(8)
            if len(chunk) < 8:
                raise ValueError(f"{path}: no data chunk")
            cid, size = chunk[0:4], struct.unpack("<I", chunk[4:8])[0]
            if cid == b"data":
                break
            body = f.read(size + (size & 1))
            if cid == b"fmt ":
                fmt = struct.unpack_from("<HHIIHH", body)
        if fmt is None:
            raise ValueError(f"{path}: no fmt chunk before the data")
        tag, channels, rate, _, _, bits = fmt
        if tag == 3 and bits == 32:
            x = np.fromfile(f, dtype="<f4", count=size // 4)
        elif tag == 1 and bits == 16:
            x = np.fromfile(f, dtype="<i2", count=size // 2).astype(np.float32) / 32767.0
        else:
            raise ValueError(f"{path}: unsupported format tag {tag}, {bits} bits")
    return rate, x.reshape(-1, channels)



class Song:
    """What the analysis needs of a song image: time base, tempo map, every note, and the
    ticks that carry events, from which the player counts its frames."""

    LANE_BYTES = (4, 5, 4, 4, 4, 4, 4, 4, 4)   # bytes per event of the lanes after the note lane

    def __init__(self, image):
        word = lambda p: struct.unpack_from("<I", image, p)[0]
        self.ticks_per_beat, self.end_tick, count = word(0), word(4), word(8)
        planes = image[12:12 + 10 * count]
        self.tempo = []          # (tick, microseconds per beat)
        self.beats_per_bar = 4
        tick = 0
        for i in range(count):
            tick += planes[i] + 256 * planes[count + i] + 65536 * planes[2 * count + i]
            self.tempo.append((tick, struct.unpack_from("<I", planes, 3 * count + 4 * i)[0]))
            if i == 0:
                self.beats_per_bar = planes[7 * count] or 4
        pos = 12 + 10 * count
        self.notes = []          # (channel, key, velocity, start tick, end tick)
        ticks = set(t for t, _ in self.tempo)

        def lane_ticks(at, n):
            d = np.frombuffer(image, np.uint8, 3 * n, at).astype(np.int64)
            ticks.update(np.cumsum(d[:n] + 256 * d[n:2 * n] + 65536 * d[2 * n:]).tolist())

        for ch in range(16):
            n = word(pos)
            pos += 4
            if n == 0:
                continue
            lane = image[pos:pos + 5 * n]
            lane_ticks(pos, n)
            pos += 5 * n
            for size in self.LANE_BYTES:
                m = word(pos)
                if m:
                    lane_ticks(pos + 4, m)
                pos += 4 + size * m
            tick, key, vel, held = 0, 0, 0, {}
            for i in range(n):
                tick += lane[i] + 256 * lane[n + i] + 65536 * lane[2 * n + i]
                key = (key + lane[3 * n + i]) & 255
                vel = (vel + lane[4 * n + i]) & 255
                if vel:
                    held.setdefault(key, []).append((tick, vel))
                elif held.get(key):
                    start, v = held[key].pop(0)
                    self.notes.append((ch, key, v, start, tick))
            for key, starts in held.items():
                self.notes.extend((ch, key, v, s, self.end_tick) for s, v in starts)
        self.channels = sorted({n[0] for n in self.notes})
        self.event_ticks = np.array(sorted(t for t in ticks if t <= self.end_tick), dtype=np.int64)
        self._frames = {}

    def seconds(self, tick):
        """Song time of a tick (500000 microseconds per beat before the first tempo record)."""
        t, at, us = 0.0, 0, 500000
        for rec_tick, rec_us in self.tempo:
            if rec_tick >= tick:
                break
            t += (rec_tick - at) * us / (self.ticks_per_beat * 1e6)
            at, us = rec_tick, rec_us
        return t + (tick - at) * us / (self.ticks_per_beat * 1e6)

    def frame(self, tick, rate):
        """The output frame at which a tick sounds. The player counts whole samples per span
        between event ticks and carries the remainders in 32 bits, so by the end of a song its
        clock lags the exact time by many milliseconds; this follows the player's count."""
        if rate not in self._frames:
            ticks = self.event_ticks
            div = self.ticks_per_beat * 10000
            tempo = dict(self.tempo)
            factor, rem, at = rate * 5000, 0, 0
            frames = np.zeros(len(ticks), dtype=np.int64)
            factors = np.zeros(len(ticks), dtype=np.int64)
            for i in range(len(ticks)):
                if int(ticks[i]) in tempo:
                    factor = (rate // 100) * tempo[int(ticks[i])]
                frames[i], factors[i] = at, factor
                if i + 1 < len(ticks):
                    q, r = divmod(int(ticks[i + 1] - ticks[i]) * factor, div)
                    before, rem = rem, (rem + r) & 0xFFFFFFFF
                    at += q + (1 if rem < before else 0)
            self._frames[rate] = (frames, factors, div)
        frames, factors, div = self._frames[rate]
        j = max(0, int(np.searchsorted(self.event_ticks, tick, side="right")) - 1)
        return int(frames[j] + (tick - int(self.event_ticks[j])) * int(factors[j]) // div)

    def bar_tick(self, bar, beat=1, ticks=0):
        return ((bar - 1) * self.beats_per_bar + beat - 1) * self.ticks_per_beat + ticks

    def bar_ticks(self):
        return self.beats_per_bar * self.ticks_per_beat

    def sounding(self, ch, first, end):
        """Notes of channel ch (or of every channel when ch is None) sounding in [first, end)."""
        return [n for n in self.notes if (ch is None or n[0] == ch) and n[3] < end and n[4] > first]


NOTE_PCS = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def note_key(name):
    m = re.fullmatch(r"([A-G])([#b]?)(-?\d+)", name)
    if not m:
        raise ValueError(f"not a note: {name}")
    return NOTE_PCS[m.group(1)] + {"#": 1, "b": -1, "": 0}[m.group(2)] + 12 * (int(m.group(3)) + 1)


class Source:
    """What the analysis reads of a song's source: section labels, channel names, the intended
    harmony and the gates of the controller curves."""

    def __init__(self, path, song):
        self.song = song
        self.sections, self.names, self.chords, self.harmony, self.gates = [], {}, {}, [], []
        progressions = {}
        block = None
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = re.sub(r"(^|\s)#.*", "", line)
                t = re.findall(r'"[^"]*"|\S+', line)
                if not t:
                    continue
                if block:
                    block = None if t[0] == "end" else block
                    continue
                try:
                    self._statement(t, progressions)
                except (ValueError, KeyError, IndexError) as e:
                    raise ValueError(f"{path}:{number}: {e}") from None
                if t[0] in ("master", "patch", "channel", "pattern"):
                    block = t[0]
        self.sections.sort()

    def position(self, text):
        if text.startswith("@"):
            return int(text[1:])
        p = re.fullmatch(r"(\d+)(?::(\d+))?(?:\+(\d+))?", text)
        if not p:
            raise ValueError(f"cannot read the position {text}")
        return self.song.bar_tick(int(p.group(1)), int(p.group(2) or 1), int(p.group(3) or 0))

    def duration(self, text):
        if "/" in text:
            n, m = text.split("/")
            return 4 * self.song.ticks_per_beat * int(n) // int(m)
        if text.endswith("bar"):
            return int(text[:-3]) * self.song.bar_ticks()
        if text.endswith("b"):
            return int(text[:-1]) * self.song.ticks_per_beat
        return int(text)

    def _length(self, text):   # harmony lengths: bars, or beats with a b
        if text.endswith("b"):
            return int(text[:-1]) * self.song.ticks_per_beat
        return int(text) * self.song.bar_ticks()

    def _statement(self, t, progressions):
        if t[0] == "section":
            self.sections.append((self.position(t[2]), t[1].strip('"')))
        elif t[0] == "channel" and len(t) > 2:
            self.names[int(t[1])] = t[2].strip('"')
        elif t[0] == "chord":
            colon = t.index(":")
            keys = [note_key(t[2])] + [note_key(n) for n in t[colon + 1:]]
            triad = sm.triad_of(keys, bass=keys[0])
            if triad is None:
                raise ValueError(f"chord {t[1]} is no major or minor triad")
            self.chords[t[1]] = (triad, sorted({k % 12 for k in keys}))
        elif t[0] == "progression":
            progressions[t[1]] = [(c, self._length(n)) for c, n in (i.split(":") for i in t[2:])]
        elif t[0] == "harmony":
            at = self.position(t[1])
            for item in t[2:]:
                if ":" in item:
                    name, n = item.split(":")
                    seq = [(name, self._length(n))]
                else:
                    name, _, times = item.partition("*")
                    seq = progressions[name] * int(times or 1)
                for chord, n in seq:
                    self.chords[chord]  # must be defined
                    self.harmony.append((at, at + n, chord))
                    at += n
        elif t[0] == "cc" and "gate" in t and t[4] == "to":
            g = t.index("gate")
            self.gates.append((int(t[1]), self.position(t[3]), self.position(t[5]),
                               self.duration(t[g + 1]), t[g + 2].strip('"')))


def read_sections(song, source):
    """(name, first tick, end tick) of each section: the source's labels, else 16-bar blocks."""
    marks = [(t, name) for t, name in source.sections] if source else []
    if not marks:
        block = 16 * song.bar_ticks()
        marks = [(t, f"bars {t // song.bar_ticks() + 1}+") for t in range(0, song.end_tick, block)]
    ends = [t for t, _ in marks[1:]] + [song.end_tick + 1]
    return [(name, t, e) for (t, name), e in zip(marks, ends)]


# ----------------------------------------------------------------------------------------------
# Measuring

db = sm.db


def rms_db(x):
    return db(sm.power(x)) if len(x) else -np.inf


def band_shares(mono, rate):
    """Share of the power in each of BANDS, in percent (averaged power spectrum, 8192 points)."""
    n = 8192
    frames = len(mono) // n
    if frames == 0:
        return [0.0] * len(BANDS)
    win = np.hanning(n).astype(np.float32)
    power = np.zeros(n // 2 + 1)
    for i in range(0, frames, 64):
        block = mono[i * n:min(frames, i + 64) * n].reshape(-1, n) * win
        power += np.sum(np.abs(np.fft.rfft(block, axis=1)) ** 2, axis=0)
    freq = np.fft.rfftfreq(n, 1.0 / rate)
    total = power[freq >= BANDS[0][0]].sum()
    if total <= 0:
        return [0.0] * len(BANDS)
    return [100.0 * power[(freq >= lo) & (freq < hi)].sum() / total for lo, hi, _ in BANDS]


def loudness(path):
    """Integrated loudness and the short-term curve (seconds, LUFS) from ffmpeg's ebur128."""
    out = subprocess.run(["ffmpeg", "-nostats", "-hide_banner", "-i", path, "-af",
                          "ebur128=framelog=info", "-f", "null", "-"],
                         capture_output=True, text=True, check=True).stderr
    curve = [(float(t), float(s)) for t, s in
             re.findall(r"t:\s*([\d.]+)\s+TARGET:.*?S:\s*(-?[\d.]+)", out)]
    summary = out[out.rfind("Summary:"):]
    found = re.search(r"I:\s*(-?[\d.]+) LUFS", summary)
    if not found:
        raise RuntimeError(f"ffmpeg gave no integrated loudness for {path}")
    return float(found.group(1)), np.array(curve).reshape(-1, 2)


def render(renderer, song, out, *extra):
    cmd = [renderer, "-o", out, *extra] + (["--song", song] if song else [])
    res = subprocess.run(cmd, capture_output=True, text=True)
    if res.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed: {res.stderr.strip()}")
    return res.stdout


def voice_stats(summary):
    """The renderer summary's voice lines: most busy, stolen in all, stolen per channel."""
    value = lambda name: re.search(rf"^{name}\s+(\d+)\s*$", summary, re.M)
    busy, stolen = value("most voices busy"), value("held voices stolen")
    if not busy or not stolen:
        raise RuntimeError("the renderer's summary has no voice statistics")
    per_channel = {int(c): int(n) for c, n in
                   re.findall(r"^held voices stolen on channel (\d+)\s+(\d+)\s*$", summary, re.M)}
    return int(busy.group(1)), int(stolen.group(1)), per_channel


def played_mask(song, frames, rate, ch, first, end):
    """Frames where channel ch sounds a note that starts in [first, end), tails included."""
    mask = np.zeros(frames, dtype=bool)
    tail = int(TAIL_SECONDS * rate)
    for c, _, _, s, e in song.notes:
        if c == ch and first <= s < end:
            a = song.frame(s, rate)
            b = min(frames, song.frame(e, rate) + tail)
            mask[a:b] = True
    return mask


def pitch_hz(key):
    """Melodic patches sound their keys at their names (A4 = 440 Hz)."""
    return 440.0 * 2.0 ** ((key - 69) / 12.0)


def section(sections, name):
    return next(((a, b) for n, a, b in sections if n == name), None)


def beat_chromas(song, source, mono, rate, lo, hi, ch=None, compress=None):
    """(beat tick, intended chord name, chroma) per beat of the harmony; with ch, only beats in
    which channel ch sounds a note."""
    tpb, out = song.ticks_per_beat, []
    for first, end, name in source.harmony:
        for b in range(first, min(end, song.end_tick), tpb):
            if ch is not None and not song.sounding(ch, b, b + tpb):
                continue
            seg = mono[song.frame(b, rate):song.frame(b + tpb, rate)]
            out.append((b, name, seg, sm.chroma(seg, rate, lo, hi, compress)))
    return out


def gate_steps(song, gate, rate):
    """(first frame, end frame, open) of every step of a gate curve where its channel plays."""
    ch, first, end, period, pattern = gate
    step = period // len(pattern)
    steps = []
    for t in range(first - first % step, end - step + 1, step):
        if t < first or not song.sounding(ch, t, t + step):
            continue
        steps.append((song.frame(t, rate), song.frame(t + step, rate),
                      pattern[(t % period) // step] != "."))
    return steps


def hits(song, ch, first, end, rate):
    return [song.frame(s, rate) for c, _, _, s, _ in song.notes if c == ch and first <= s < end]


# ----------------------------------------------------------------------------------------------
# The pictures

def draw(png, rate, mix, curve, sections, song, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    block = rate // 20
    n = len(mix) // block
    frames = mix[:n * block].reshape(n, block, 2)
    peak = np.abs(frames).max(axis=1)
    rms = np.sqrt(np.mean(np.square(frames, dtype=np.float64), axis=1))
    t = (np.arange(n) + 0.5) * block / rate
    length = len(mix) / rate

    fig, ax = plt.subplots(3, 1, figsize=(13, 8.5), sharex=True,
                           gridspec_kw={"height_ratios": [1.2, 2.2, 1]})
    ax[0].fill_between(t, peak[:, 0], -peak[:, 1], color="#d9a066", lw=0, label="peak")
    ax[0].fill_between(t, rms[:, 0], -rms[:, 1], color="#8a4b1c", lw=0, label="RMS")
    ax[0].axhline(PEAK_LIMIT, color="#999", lw=0.6, ls="--")
    ax[0].axhline(-PEAK_LIMIT, color="#999", lw=0.6, ls="--")
    ax[0].set_ylim(-0.5, 0.5)
    ax[0].set_ylabel("left (up) / right")
    ax[0].legend(loc="upper right", fontsize=8, frameon=False)
    ax[0].set_title(title)

    hop, size = rate // 10, 4096
    mono = mix.mean(axis=1)
    cols = (len(mono) - size) // hop
    win = np.hanning(size).astype(np.float32)
    power = np.empty((size // 2 + 1, cols), dtype=np.float32)
    for i in range(0, cols, 256):
        j = min(cols, i + 256)
        idx = np.arange(i, j)[:, None] * hop + np.arange(size)[None, :]
        power[:, i:j] = (np.abs(np.fft.rfft(mono[idx] * win, axis=1)) ** 2).T
    freq = np.fft.rfftfreq(size, 1.0 / rate)
    keep = (freq >= 30) & (freq <= 16000)
    level = 10 * np.log10(power[keep] / (win.sum() ** 2) + 1e-14)
    ax[1].pcolormesh((np.arange(cols) * hop + size / 2) / rate, freq[keep], level,
                     shading="auto", cmap="magma", vmin=-100, vmax=-25, rasterized=True)
    ax[1].set_yscale("log")
    ax[1].set_yticks([50, 100, 200, 500, 1000, 2000, 5000, 10000])
    ax[1].set_yticklabels(["50", "100", "200", "500", "1k", "2k", "5k", "10k"])
    ax[1].set_ylabel("Hz")

    if len(curve):
        ax[2].plot(curve[:, 0], np.maximum(curve[:, 1], -60), color="#2a6f97", lw=1)
    ax[2].set_ylim(-45, -5)
    ax[2].set_ylabel("short-term LUFS")
    ax[2].set_xlabel("seconds")
    ax[2].set_xlim(0, length)
    for name, first, _ in sections:
        x = song.seconds(first)
        for a in ax:
            a.axvline(x, color="#444", lw=0.6, alpha=0.6)
        ax[2].text(x + 1, -8, name, fontsize=8, va="top")
    fig.tight_layout()
    fig.savefig(png, dpi=80)
    plt.close(fig)


def draw_chroma(png, rate, beats, song, source, sections, title):
    """The mix's pitch classes beat by beat, each beat scaled to its strongest class, with the
    intended chord's tones framed and a strip that is green where the best-fit triad is the
    intended chord."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Rectangle

    tpb = song.ticks_per_beat
    n = max(b for b, _, _, _ in beats) // tpb + 1
    img = np.full((12, n), np.nan)
    fit = np.full((1, n), np.nan)
    for b, name, _, ch in beats:
        if ch.max() > 0:
            img[:, b // tpb] = ch / ch.max()
            fit[0, b // tpb] = 1.0 if sm.best_triad(ch) == source.chords[name][0] else 0.0
    bar = song.bar_ticks() / tpb
    fig, ax = plt.subplots(2, 1, figsize=(13, 5.2), sharex=True,
                           gridspec_kw={"height_ratios": [12, 1]})
    ax[0].imshow(img, aspect="auto", origin="lower", cmap="magma", interpolation="nearest",
                 extent=(0, n / bar, -0.5, 11.5))
    for first, end, name in source.harmony:
        for pc in sm.triad_tones(*source.chords[name][0]):
            ax[0].add_patch(Rectangle((first / tpb / bar, pc - 0.5), (end - first) / tpb / bar, 1,
                                      fill=False, ec="#6fd0ff", lw=0.7))
        ax[0].text(first / tpb / bar + 0.1, 11.55, name, fontsize=5, va="bottom", color="#333")
    ax[0].set_yticks(range(12))
    ax[0].set_yticklabels(sm.NOTE_NAMES, fontsize=7)
    ax[0].set_title(title + ": pitch classes per beat, the intended triads framed", pad=12)
    ax[1].imshow(fit, aspect="auto", cmap=matplotlib.colors.ListedColormap(["#c0392b", "#2e8b57"]),
                 interpolation="nearest", extent=(0, n / bar, 0, 1), vmin=0, vmax=1)
    ax[1].set_yticks([])
    ax[1].set_ylabel("fit", rotation=0, ha="right", va="center", fontsize=8)
    ax[1].set_xlabel("bar")
    for name, first, _ in sections:
        for a in ax:
            a.axvline(first / tpb / bar, color="#ddd", lw=0.8)
    ax[1].set_xticks(np.arange(0, n / bar + 1, 16))
    ax[1].set_xticklabels([str(int(x) + 1) for x in np.arange(0, n / bar + 1, 16)])
    fig.tight_layout()
    fig.savefig(png, dpi=90)
    plt.close(fig)


# ----------------------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--render", required=True, help="path of copper-render")
    ap.add_argument("--image", required=True, help="the song image whose notes are measured")
    ap.add_argument("--builtin", action="store_true",
                    help="render the renderer's built-in song instead of passing --song IMAGE")
    ap.add_argument("--source", help="song source: section labels, channel names, harmony, gates")
    ap.add_argument("--png", help="write the song's picture here")
    ap.add_argument("--chroma-png", help="write the pitch classes against the chords here")
    ap.add_argument("--title", default="Copper_Lanterns - velmoth", help="the pictures' title")
    ap.add_argument("--check", action="store_true", help="exit 1 when a target is missed")
    ap.add_argument("--keep", help="keep the renders in this directory")
    ap.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 2))
    args = ap.parse_args()

    with open(args.image, "rb") as f:
        song = Song(f.read())
    source = Source(args.source, song) if args.source else None
    sections = read_sections(song, source)
    render_song = None if args.builtin else args.image
    harmony = bool(source and source.harmony)
    main_span, climax_span = section(sections, MAIN), section(sections, CLIMAX)

    work = args.keep or tempfile.mkdtemp(prefix="copper-analysis-")
    os.makedirs(work, exist_ok=True)
    failures = []

    def target(ok, text):
        print(("  ok    " if ok else "  MISS  ") + text)
        if not ok:
            failures.append(text)

    def solo(ch):
        path = os.path.join(work, f"solo{ch:02d}.f32.wav")
        render(args.render, render_song, path, "--format", "f32", "--solo", str(ch))
        rate, sig = read_wave(path)
        if not args.keep:
            os.remove(path)
        r = {"ch": ch, "levels": {}, "lufs": {}, "gates": []}
        played = np.zeros(len(sig), dtype=bool)
        for name, first, end in sections:
            mask = played_mask(song, len(sig), rate, ch, first, end)
            if mask.any():
                r["levels"][name] = rms_db(sig[mask])
                played |= mask
        mono = sig.mean(axis=1)
        r["shares"] = band_shares(mono[played], rate)
        r["all"], r["top"] = rms_db(sig[played]), float(np.max(np.abs(sig)))
        kw = sm.k_weighted(sig, rate)
        for name, first, end in sections:
            r["lufs"][name] = sm.gated_loudness(kw[song.frame(first, rate):song.frame(end, rate)], rate)
        del kw
        for gate in (source.gates if source else []):
            if gate[0] == ch:
                r["gates"].append((gate, sm.gate_depth_db(mono, rate, gate_steps(song, gate, rate))))
        spans = [(n, s) for n, s in ((MAIN, main_span), (CLIMAX, climax_span)) if s]
        if ch == BASS:
            r["duck"] = {n: sm.duck_db(mono, rate, hits(song, KICK, a, b, rate)) for n, (a, b) in spans}
        if ch == KICK:
            bass = [(song.frame(s, rate), song.frame(e, rate), pitch_hz(k))
                    for c, k, _, s, e in song.notes if c == BASS]
            tails = []
            for _, (a, b) in spans:
                for h in hits(song, KICK, a, b, rate):
                    t = sm.tail(mono, rate, h)
                    if t is None:
                        continue
                    lo, hi = h + int(0.12 * rate), h + int(0.24 * rate)
                    under = [f for s, e, f in bass if s < hi and e > lo]
                    tails.append((t[0], t[1], t[0] > TAIL_AUDIBLE_DB and sm.beats_against(t[1], under)))
            r["tails"] = tails
        if ch == BELL and harmony:
            on = total = strongest = count = 0.0
            for _, name, _, c in beat_chromas(song, source, mono, rate, 100.0, 5000.0, ch=BELL):
                tones = source.chords[name][1]
                on += sum(c[t] for t in tones)
                total += float(c.sum())
                strongest += int(np.argmax(c)) in tones
                count += 1
            r["bell"] = (on / total if total else 0.0, strongest / count if count else 0.0)
        return r

    try:
        mix_f32 = os.path.join(work, "mix.f32.wav")
        mix_s16 = os.path.join(work, "mix.wav")
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, args.jobs)) as pool:
            full = pool.submit(render, args.render, render_song, mix_f32, "--format", "f32")
            s16 = pool.submit(lambda: (render(args.render, render_song, mix_s16),
                                       loudness(mix_s16))[1])
            solos = [pool.submit(solo, ch) for ch in song.channels]
            summary = full.result()
            rate, mix = read_wave(mix_f32)
            integrated, curve = s16.result()
            solos = {r["ch"]: r for r in (s.result() for s in solos)}

        length = len(mix) / rate
        print(f"mix: {len(mix)} frames, {length:.2f} s at {rate} Hz")
        finite = bool(np.all(np.isfinite(mix)))
        target(finite, "no NaN or infinity")
        peak = float(np.max(np.abs(mix))) if finite else float("nan")
        at = int(np.argmax(np.max(np.abs(mix), axis=1))) / rate if finite else 0.0
        target(PEAK_FLOOR < peak <= PEAK_LIMIT,
               f"peak {peak:.4f} in ({PEAK_FLOOR}, {PEAK_LIMIT}], at {at:.2f} s")
        for side, name in ((0, "left"), (1, "right")):
            mean = float(np.mean(mix[:, side], dtype=np.float64))
            target(abs(mean) < DC_LIMIT, f"mean of the {name} side {mean:+.6f}, |mean| < {DC_LIMIT}")
        lo, hi = LUFS_RANGE
        target(lo <= integrated <= hi,
               f"integrated loudness of the 16-bit export {integrated:.1f} LUFS in [{lo}, {hi}]")
        end_db = rms_db(mix[-int(END_SECONDS * rate):])
        target(end_db < END_CEILING_DB,
               f"the last {END_SECONDS} s {end_db:.1f} dBFS RMS < {END_CEILING_DB}: faded out")

        busy, stolen, per_channel = voice_stats(summary)
        print(f"voices: most busy at once {busy}; note-ons that stole a held voice {stolen}"
              + "".join(f", channel {c}: {n}" for c, n in sorted(per_channel.items())))
        for ch, role in sorted(HELD_CHANNELS.items()):
            n = per_channel.get(ch, 0)
            target(n == 0, f"held {role} voices stolen on channel {ch}: {n}")

        for ch, r in sorted(solos.items()):
            name, level = min(r["levels"].items(), key=lambda kv: kv[1])
            target(level >= CHANNEL_FLOOR_DB,
                   f"channel {ch:2d} alone: quietest section where it plays ({name}) "
                   f"{level:6.1f} dBFS RMS >= {CHANNEL_FLOOR_DB}")

        mono = mix.mean(axis=1)
        kw = sm.k_weighted(mix, rate)
        span_lufs = lambda a, b: sm.gated_loudness(kw[song.frame(a, rate):song.frame(b, rate)], rate)
        tpb, bar = song.ticks_per_beat, song.bar_ticks()
        bar_no = lambda t: t // bar + 1

        print("\nsilence, harmony and the drop:")
        busy_beats = np.zeros(song.end_tick // tpb + 1, dtype=bool)
        for _, _, _, s, e in song.notes:
            busy_beats[s // tpb:-(-e // tpb)] = True
        for b in range(3, song.end_tick // tpb):
            if busy_beats[b] or not busy_beats[b - 3:b].all():
                continue
            t = b * tpb
            before = sm.power(mix[song.frame(t - 3 * tpb, rate):song.frame(t, rate)])
            drop = db(before) - rms_db(mix[song.frame(t, rate):song.frame(t + tpb, rate)])
            target(drop >= SILENT_DROP_DB,
                   f"the silent beat at {bar_no(t)}:{b % song.beats_per_bar + 1} {drop:.1f} dB under "
                   f"the three beats before it, >= {SILENT_DROP_DB}")

        beats = []
        if harmony:
            beats = beat_chromas(song, source, mono, rate, TRIAD_BAND[0], TRIAD_BAND[1],
                                 compress=TRIAD_COMPRESS)
            judged = [(b, name, sm.best_triad(c) == source.chords[name][0])
                      for b, name, seg, c in beats if rms_db(seg) >= SILENT_FLOOR_DB]
            prev, after_change = None, []
            for i, (b, name, right) in enumerate(judged):
                if prev is not None and name != prev:
                    after_change += [judged[j] for j in (i, i + 1) if j < len(judged)
                                     and judged[j][0] - b <= tpb]
                prev = name
            share = lambda items: sum(r for _, _, r in items) / len(items) if items else 0.0
            late = sorted({bar_no(b) for b, _, r in after_change if not r})
            target(share(after_change) >= CHANGE_FIT,
                   f"best-fit triad is the intended chord on {100 * share(after_change):.1f} % of "
                   f"the {len(after_change)} beats right after a chord change, >= {100 * CHANGE_FIT:.0f} %"
                   + (f" (missed in bars {', '.join(map(str, late[:12]))}{' ...' if len(late) > 12 else ''})"
                      if late else ""))
            target(share(judged) >= SONG_FIT,
                   f"best-fit triad is the intended chord on {100 * share(judged):.1f} % of all "
                   f"{len(judged)} sounding beats, >= {100 * SONG_FIT:.0f} %")

        brk = section(sections, BREAK)
        if main_span and climax_span:
            main_lufs = span_lufs(*main_span)
            drop_end = min(climax_span[1], climax_span[0] + DROP_BARS * bar)
            drop_lufs = span_lufs(climax_span[0], drop_end)
            target(drop_lufs - main_lufs >= DROP_OVER_MAIN_LU,
                   f"the drop (bars {bar_no(climax_span[0])}-{bar_no(drop_end - 1)}) {drop_lufs:.1f} LUFS, "
                   f"{drop_lufs - main_lufs:+.1f} LU on the main theme's {main_lufs:.1f}, "
                   f">= +{DROP_OVER_MAIN_LU}")
            climax_lufs = span_lufs(*climax_span)
            if brk:
                brk_lufs = span_lufs(*brk)
                target(climax_lufs - brk_lufs >= BREAK_UNDER_CLIMAX_LU,
                       f"the break {brk_lufs:.1f} LUFS, {climax_lufs - brk_lufs:.1f} LU under the "
                       f"climax's {climax_lufs:.1f}, >= {BREAK_UNDER_CLIMAX_LU}")
            sims = []
            for i in range((main_span[1] - main_span[0]) // bar):
                a, c = main_span[0] + i * bar, drop_end + i * bar
                if c + bar > climax_span[1]:
                    break
                pa = sm.bar_picture(mono[song.frame(a, rate):song.frame(a + bar, rate)], rate)
                pc = sm.bar_picture(mono[song.frame(c, rate):song.frame(c + bar, rate)], rate)
                sims.append(sm.similarity(pa, pc))
            if sims:
                target(float(np.mean(sims)) <= REPLAY_LIMIT,
                       f"bars {bar_no(drop_end)}-{bar_no(drop_end) + len(sims) - 1} against the main "
                       f"theme bar by bar: similarity {np.mean(sims):.3f} (least {min(sims):.3f}), "
                       f"<= {REPLAY_LIMIT}")

        print("\nlow end, kick and bass, gates, the kit and the bell:")
        for name, sp in ((MAIN, main_span), (CLIMAX, climax_span)):
            if not sp:
                continue
            part = mono[song.frame(sp[0], rate):song.frame(sp[1], rate)]
            low = sm.low_share(part, rate, LOW_CUTOFF_HZ)
            target(low >= LOW_SHARE, f"{name}: {low:.1f} % of the power below {LOW_CUTOFF_HZ:.0f} Hz, "
                                     f">= {LOW_SHARE:.0f} %")
        for name, d in solos.get(BASS, {}).get("duck", {}).items():
            if d is not None and song.sounding(KICK, *section(sections, name)):
                target(d >= DUCK_DB, f"{name}: the bass ducks {d:.1f} dB under the kick "
                                     f"(median over the kicks), >= {DUCK_DB}")
        tails = solos.get(KICK, {}).get("tails", [])
        if tails:
            beating = sum(1 for t in tails if t[2])
            target(beating == 0,
                   f"kick tails 120-240 ms after the hit: median {np.median([t[0] for t in tails]):.1f} dB "
                   f"under the hit, near {np.median([t[1] for t in tails]):.0f} Hz; beating against "
                   f"the bass (audible above {TAIL_AUDIBLE_DB} dB and 0.5-20 Hz off a bass note): "
                   f"{beating} of {len(tails)}, none allowed")
        for ch, r in sorted(solos.items()):
            for (c, first, end, period, pattern), depth in r["gates"]:
                if depth is not None:
                    target(-depth >= GATE_DEPTH_DB,
                           f"channel {c} gate, bars {bar_no(first)}-{bar_no(end - 1)}: closed steps "
                           f"{-depth:.1f} dB under the open ones, >= {GATE_DEPTH_DB}")
        if main_span and all(c in solos for c in (KIT, LEAD, KICK)):
            kit, lead, kick = (solos[c]["lufs"][MAIN] for c in (KIT, LEAD, KICK))
            target(min(lead, kick) - kit >= KIT_UNDER_LU,
                   f"{MAIN}: the hats and clap (channel {KIT}) {kit:.1f} LUFS, {lead - kit:.1f} LU under "
                   f"the lead and {kick - kit:.1f} LU under the kick, >= {KIT_UNDER_LU}")
        if "bell" in solos.get(BELL, {}):
            on, strongest = solos[BELL]["bell"]
            target(on >= BELL_ON_CHORD,
                   f"the bell: {100 * on:.1f} % of its chroma on the chord's tones (its strongest "
                   f"pitch class on the chord in {100 * strongest:.0f} % of its beats), "
                   f">= {100 * BELL_ON_CHORD:.0f} %")

        print("\nsections of the mix (RMS and peak in dBFS, loudness and short-term loudness in "
              "LUFS, power per band in %):")
        print(f"  {'section':<12} {'from s':>7} {'RMS':>6} {'peak':>6} {'LUFS':>6} {'S mean':>7} "
              f"{'S max':>6}  " + " ".join(f"{b[2]:>7}" for b in BANDS))
        for name, first, end in sections:
            a, b = song.frame(first, rate), min(len(mix), song.frame(end, rate))
            part = mix[a:b]
            st = curve[(curve[:, 0] >= a / rate) & (curve[:, 0] < b / rate), 1] if len(curve) else []
            st = [s for s in st if s > -70]
            shares = band_shares(part.mean(axis=1), rate)
            print(f"  {name:<12} {a / rate:7.1f} {rms_db(part):6.1f} "
                  f"{db(float(np.max(np.abs(part))) ** 2):6.1f} {span_lufs(first, end):6.1f} "
                  f"{(np.mean(st) if st else -np.inf):7.1f} {(max(st) if st else -np.inf):6.1f}  "
                  + " ".join(f"{s:7.1f}" for s in shares))

        print("\nchannels alone: RMS in dBFS where they play, loudness in LUFS per section:")
        print(f"  {'ch':>2} {'name':<11} {'all':>6} {'peak':>6}  "
              + " ".join(f"{n[:10]:>10}" for n, _, _ in sections) + "  | band %: "
              + " ".join(b[2] for b in BANDS))
        for ch, r in sorted(solos.items()):
            cells = [f"{r['levels'][n]:5.1f}{r['lufs'][n]:5.0f}" if n in r["levels"] else f"{'-':>10}"
                     for n, _, _ in sections]
            label = (source.names.get(ch, "") if source else "")[:11]
            print(f"  {ch:2d} {label:<11} {r['all']:6.1f} {db(r['top'] ** 2):6.1f}  " + " ".join(cells)
                  + "  | " + " ".join(f"{s:.0f}" for s in r["shares"]))

        if args.png:
            draw(args.png, rate, mix, curve, sections, song, args.title)
            print(f"\npicture: {args.png}")
        if args.chroma_png and beats:
            draw_chroma(args.chroma_png, rate, beats, song, source, sections, args.title)
            print(f"picture: {args.chroma_png}")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    if failures:
        print(f"{len(failures)} target(s) missed", file=sys.stderr)
        return 1 if args.check else 0
    print("all targets met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
