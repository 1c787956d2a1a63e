#!/usr/bin/python3
"""Renders a song with copper-render, measures the mix and every channel alone, checks the
release targets and draws the song's picture.

The mix: peak, DC per side, integrated and short-term loudness of the 16-bit export (ffmpeg's
ebur128), levels and spectral balance per section, and how quietly the outro ends. Every
channel is rendered alone (--solo) in parallel and measured where its notes sound. The
renderer's summary gives the voice statistics. With --check the exit code is 1 when a target
is missed.

usage: song_analysis.py --render BUILD/tools/render/copper-render --image SONG.img
                        [--builtin] [--source SONG.song] [--png FILE] [--check]
                        [--keep DIR] [--jobs N]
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
    """What the analysis needs of a song image: time base, tempo map and every note."""

    LANE_BYTES = (4, 5, 4, 4, 4, 4, 4, 4, 4)   # the lanes after the note lane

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
        for ch in range(16):
            n = word(pos)
            pos += 4
            if n == 0:
                continue
            lane = image[pos:pos + 5 * n]
            pos += 5 * n
            for size in self.LANE_BYTES:
                pos += 4 + size * word(pos)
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

    def seconds(self, tick):
        """Song time of a tick (500000 microseconds per beat before the first tempo record)."""
        t, at, us = 0.0, 0, 500000
        for rec_tick, rec_us in self.tempo:
            if rec_tick >= tick:
                break
            t += (rec_tick - at) * us / (self.ticks_per_beat * 1e6)
            at, us = rec_tick, rec_us
        return t + (tick - at) * us / (self.ticks_per_beat * 1e6)

    def bar_tick(self, bar, beat=1, ticks=0):
        return ((bar - 1) * self.beats_per_bar + beat - 1) * self.ticks_per_beat + ticks


def read_sections(song, source):
    """(name, first tick, end tick) of each section: the source's labels, else 16-bar blocks."""
    marks = []
    if source:
        with open(source, encoding="utf-8") as f:
            for line in f:
                m = re.match(r'\s*section\s+"([^"]*)"\s+(\S+)', line)
                if not m:
                    continue
                pos = m.group(2)
                if pos.startswith("@"):
                    tick = int(pos[1:])
                else:
                    p = re.fullmatch(r"(\d+)(?::(\d+))?(?:\+(\d+))?", pos)
                    if not p:
                        raise ValueError(f"{source}: cannot read section position {pos}")
                    tick = song.bar_tick(int(p.group(1)), int(p.group(2) or 1), int(p.group(3) or 0))
                marks.append((tick, m.group(1)))
    if not marks:
        block = 16 * song.beats_per_bar * song.ticks_per_beat
        marks = [(t, f"bars {t // (song.beats_per_bar * song.ticks_per_beat) + 1}+")
                 for t in range(0, song.end_tick, block)]
    marks.sort()
    ends = [t for t, _ in marks[1:]] + [song.end_tick + 1]
    return [(name, t, e) for (t, name), e in zip(marks, ends)]


# ----------------------------------------------------------------------------------------------
# Measuring

def db(power):
    return 10.0 * np.log10(power) if power > 0 else -np.inf


def rms_db(x):
    return db(float(np.mean(np.square(x, dtype=np.float64)))) if x.size else -np.inf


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
            a = int(song.seconds(s) * rate)
            b = min(frames, int(song.seconds(e) * rate) + tail)
            mask[a:b] = True
    return mask


# ----------------------------------------------------------------------------------------------
# The picture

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


# ----------------------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--render", required=True, help="path of copper-render")
    ap.add_argument("--image", required=True, help="the song image whose notes are measured")
    ap.add_argument("--builtin", action="store_true",
                    help="render the renderer's built-in song instead of passing --song IMAGE")
    ap.add_argument("--source", help="song source whose section labels name the sections")
    ap.add_argument("--png", help="write the song's picture here")
    ap.add_argument("--title", default="Copper_Lanterns - velmoth", help="the picture's title")
    ap.add_argument("--check", action="store_true", help="exit 1 when a target is missed")
    ap.add_argument("--keep", help="keep the renders in this directory")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = ap.parse_args()

    with open(args.image, "rb") as f:
        song = Song(f.read())
    sections = read_sections(song, args.source)
    render_song = None if args.builtin else args.image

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
        levels = {}
        played = np.zeros(len(sig), dtype=bool)
        for name, first, end in sections:
            mask = played_mask(song, len(sig), rate, ch, first, end)
            if mask.any():
                levels[name] = (rms_db(sig[mask]), float(np.max(np.abs(sig[mask]))))
                played |= mask
        mono = sig[played].mean(axis=1)
        return ch, levels, band_shares(mono, rate), rms_db(sig[played]), float(np.max(np.abs(sig)))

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
            solos = [s.result() for s in solos]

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

        for ch, levels, _, _, _ in solos:
            name, (level, _) = min(levels.items(), key=lambda kv: kv[1][0])
            target(level >= CHANNEL_FLOOR_DB,
                   f"channel {ch:2d} alone: quietest section where it plays ({name}) "
                   f"{level:6.1f} dBFS RMS >= {CHANNEL_FLOOR_DB}")

        print("\nsections of the mix (RMS and peak in dBFS, short-term loudness in LUFS, "
              "power per band in %):")
        print(f"  {'section':<12} {'from s':>7} {'RMS':>6} {'peak':>6} {'S mean':>7} {'S max':>6}  "
              + " ".join(f"{b[2]:>7}" for b in BANDS))
        for name, first, end in sections:
            a, b = int(song.seconds(first) * rate), min(len(mix), int(song.seconds(end) * rate))
            part = mix[a:b]
            st = curve[(curve[:, 0] >= a / rate) & (curve[:, 0] < b / rate), 1] if len(curve) else []
            st = [s for s in st if s > -70]
            shares = band_shares(part.mean(axis=1), rate)
            print(f"  {name:<12} {a / rate:7.1f} {rms_db(part):6.1f} "
                  f"{db(float(np.max(np.abs(part))) ** 2):6.1f} "
                  f"{(np.mean(st) if st else -np.inf):7.1f} {(max(st) if st else -np.inf):6.1f}  "
                  + " ".join(f"{s:7.1f}" for s in shares))

        print("\nchannels alone, RMS in dBFS where they play, per section:")
        print(f"  {'ch':>2} {'all':>6} {'peak':>6}  " + " ".join(f"{n[:10]:>10}" for n, _, _ in sections)
              + "  | band %: " + " ".join(b[2] for b in BANDS))
        for ch, levels, shares, overall, top in solos:
            cells = [f"{levels[n][0]:10.1f}" if n in levels else f"{'-':>10}" for n, _, _ in sections]
            print(f"  {ch:2d} {overall:6.1f} {db(top ** 2):6.1f}  " + " ".join(cells)
                  + "  | " + " ".join(f"{s:.0f}" for s in shares))

        if args.png:
            draw(args.png, rate, mix, curve, sections, song, args.title)
            print(f"\npicture: {args.png}")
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
