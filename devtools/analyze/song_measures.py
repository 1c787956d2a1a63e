"""Measures of the song analysis, each on plain sample arrays so that it can be checked on a
synthetic signal: loudness (ITU-R BS.1770 K-weighting and gating), chroma and best-fit triads,
the depth of a gate, ducking under a kick, a kick's tail, and how alike two bars sound.
"""
import numpy as np
from scipy import signal

NOTE_NAMES = ("C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B")


def db(power):
    return 10.0 * np.log10(power) if power > 0 else -np.inf


def power(x):
    return float(np.mean(np.square(x, dtype=np.float64))) if len(x) else 0.0


# ----------------------------------------------------------------------------------------------
# Loudness

def k_weighting(rate):
    """The two biquads of the K-weighting: a high shelf near 1.7 kHz and a high-pass near 38 Hz,
    designed for this rate (the standard's 48 kHz coefficients, derived from their analog
    prototypes)."""
    # High shelf, +4 dB.
    f0, gain, q = 1681.974450955533, 3.999843853973347, 0.7071752369554196
    k = np.tan(np.pi * f0 / rate)
    vh, vb = 10.0 ** (gain / 20.0), (10.0 ** (gain / 20.0)) ** 0.4996667741545416
    a0 = 1.0 + k / q + k * k
    shelf = (np.array([vh + vb * k / q + k * k, 2.0 * (k * k - vh), vh - vb * k / q + k * k]) / a0,
             np.array([1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0]))
    # High-pass.
    f0, q = 38.13547087602444, 0.5003270373238773
    k = np.tan(np.pi * f0 / rate)
    a0 = 1.0 + k / q + k * k
    high = (np.array([1.0, -2.0, 1.0]),
            np.array([1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0]))
    return shelf, high


def k_weighted(x, rate):
    """x of shape (n, channels), K-weighted in double precision."""
    shelf, high = k_weighting(rate)
    y = signal.lfilter(shelf[0], shelf[1], np.asarray(x, dtype=np.float64), axis=0)
    return signal.lfilter(high[0], high[1], y, axis=0)


def gated_loudness(kw, rate):
    """Integrated loudness in LUFS of a K-weighted stretch: 400 ms blocks overlapping by 75 %,
    the absolute gate at -70 LUFS and the relative gate 10 LU below the ungated mean."""
    block, hop = int(0.4 * rate), int(0.1 * rate)
    if len(kw) < block:
        return -np.inf
    sq = np.concatenate([np.zeros((1, kw.shape[1])), np.cumsum(np.square(kw), axis=0)])
    starts = np.arange(0, len(kw) - block + 1, hop)
    z = (sq[starts + block] - sq[starts]) / block          # mean square per block and channel
    zsum = z.sum(axis=1)
    lk = lambda p: -0.691 + 10.0 * np.log10(p) if p > 0 else -np.inf
    with np.errstate(divide="ignore"):
        blk = -0.691 + 10.0 * np.log10(np.maximum(zsum, 1e-300))
    keep = blk > -70.0
    if not keep.any():
        return -np.inf
    rel = lk(float(zsum[keep].mean())) - 10.0
    keep &= blk > rel
    return lk(float(zsum[keep].mean())) if keep.any() else -np.inf


# ----------------------------------------------------------------------------------------------
# Pitch classes and chords

def chroma(x, rate, lo=130.0, hi=2100.0, compress=None):
    """Power per pitch class (C = 0) of a mono stretch, from one Hann-windowed spectrum; every
    bin between lo and hi Hz counts towards its nearest semitone. With compress = g, each
    semitone's power p becomes log10(1 + g * p / the strongest semitone's) before the classes
    are summed, so that one loud note (a bass root) does not outweigh the rest of the chord."""
    n = 1 << int(np.ceil(np.log2(max(len(x), 2048))))
    n = max(n, 16384)
    powers = np.abs(np.fft.rfft(np.asarray(x, dtype=np.float64) * np.hanning(len(x)), n)) ** 2
    freq = np.fft.rfftfreq(n, 1.0 / rate)
    sel = (freq >= lo) & (freq <= hi)
    midi = np.round(69.0 + 12.0 * np.log2(freq[sel] / 440.0)).astype(int)
    semis = np.bincount(midi, weights=powers[sel])
    if compress is not None and semis.max() > 0:
        semis = np.log10(1.0 + compress * semis / semis.max())
    return np.bincount(np.arange(len(semis)) % 12, weights=semis, minlength=12)


TRIADS = [(root, quality) for root in range(12) for quality in ("", "m")]


def triad_tones(root, quality):
    return {root % 12, (root + (3 if quality == "m" else 4)) % 12, (root + 7) % 12}


def best_triad(ch):
    """The major or minor triad holding the most chroma power."""
    scores = [sum(ch[t] for t in triad_tones(r, q)) for r, q in TRIADS]
    return TRIADS[int(np.argmax(scores))]


def triad_of(pitch_classes, bass=None):
    """The triad that a chord's pitch classes spell (its bass note preferred as the root)."""
    pcs = set(p % 12 for p in pitch_classes)
    found = [t for t in TRIADS if triad_tones(*t) <= pcs]
    if not found:
        return None
    for t in found:
        if bass is not None and t[0] == bass % 12:
            return t
    return found[0]


# ----------------------------------------------------------------------------------------------
# Envelopes in time

def gate_depth_db(mono, rate, steps):
    """steps: (first frame, end frame, open) per gate step. Power of the closed steps against the
    open ones, in dB (negative when the closed steps are quieter)."""
    on = [power(mono[a:b]) for a, b, o in steps if o and b > a]
    off = [power(mono[a:b]) for a, b, o in steps if not o and b > a]
    if not on or not off:
        return None
    return db(float(np.mean(off))) - db(float(np.mean(on)))


def duck_db(mono, rate, hits, under=0.05, after=None):
    """How far a part ducks under each hit: its power in the first `under` seconds after a hit
    against the power in the same length starting `after` seconds later (half the distance to
    the next hit when None). The median over the hits, in dB (positive: quieter under the hit)."""
    n = int(under * rate)
    out = []
    for i, h in enumerate(hits):
        later = int(after * rate) if after is not None else (
            (hits[i + 1] - h) // 2 if i + 1 < len(hits) else None)
        if later is None or h + later + n > len(mono):
            continue
        dip, free = power(mono[h:h + n]), power(mono[h + later:h + later + n])
        if free > 0:
            out.append(db(free) - db(dip) if dip > 0 else 200.0)
    return float(np.median(out)) if out else None


def tail(mono, rate, hit, start=0.12, end=0.24, head=0.04, lo=25.0, hi=250.0):
    """A hit's tail: its level from start to end seconds after the hit against its first `head`
    seconds (dB), and the strongest frequency between lo and hi Hz in that stretch."""
    a, b = hit + int(start * rate), hit + int(end * rate)
    body = mono[hit:hit + int(head * rate)]
    seg = mono[a:b]
    if len(seg) < b - a or power(body) <= 0:
        return None
    level = db(power(seg)) - db(power(body))
    n = 1 << 16
    magnitudes = np.abs(np.fft.rfft(seg * np.hanning(len(seg)), n))
    freq = np.fft.rfftfreq(n, 1.0 / rate)
    sel = (freq >= lo) & (freq <= hi)
    return level, float(freq[sel][np.argmax(magnitudes[sel])])


def beats_against(freq, others, width=(0.5, 20.0)):
    """True when freq lies close enough to one of others (or to its octave) to beat: more than
    width[0] and less than width[1] Hz away."""
    for f in others:
        for g in (f, 2.0 * f):
            if width[0] < abs(freq - g) < width[1]:
                return True
    return False


# ----------------------------------------------------------------------------------------------
# Spectra

def low_share(mono, rate, cutoff=100.0, floor=20.0):
    """Percentage of the power between floor and the Nyquist frequency that lies below cutoff
    (averaged power spectrum of 8192-point Hann frames)."""
    n = 8192
    frames = len(mono) // n
    if frames == 0:
        return 0.0
    win = np.hanning(n)
    pw = np.zeros(n // 2 + 1)
    for i in range(0, frames, 64):
        block = mono[i * n:min(frames, i + 64) * n].reshape(-1, n) * win
        pw += np.sum(np.abs(np.fft.rfft(block, axis=1)) ** 2, axis=0)
    freq = np.fft.rfftfreq(n, 1.0 / rate)
    total = pw[freq >= floor].sum()
    return 100.0 * pw[(freq >= floor) & (freq < cutoff)].sum() / total if total > 0 else 0.0


def bar_picture(mono, rate, steps=16, lo=55.0, hi=8000.0, span_db=60.0):
    """A bar as a picture: for each of its steps, the level in dB per semitone from lo to hi Hz,
    floored span_db below the bar's loudest cell. What two bars share of it is what a listener
    hears repeat: the notes, their rhythm and the balance of the parts."""
    n = 4096
    edges = np.linspace(0, len(mono), steps + 1).astype(int)
    freq = np.fft.rfftfreq(n, 1.0 / rate)
    sel = (freq >= lo) & (freq < hi)
    semis = np.floor(12.0 * np.log2(freq[sel] / lo)).astype(int)
    bands = int(np.ceil(12.0 * np.log2(hi / lo)))
    win = np.hanning(n)
    rows = []
    for a, b in zip(edges[:-1], edges[1:]):
        seg = np.zeros(n)
        take = mono[a:min(b, a + n)]
        seg[:len(take)] = take
        powers = np.abs(np.fft.rfft(seg * win)) ** 2
        rows.append(np.bincount(semis, weights=powers[sel], minlength=bands)[:bands])
    pic = 10.0 * np.log10(np.array(rows) + 1e-20)
    return np.maximum(pic, pic.max() - span_db)


def similarity(pic_a, pic_b):
    """Pearson correlation of two bar pictures: 1 for a replay, near 0 for unrelated bars."""
    a, b = pic_a.ravel() - pic_a.mean(), pic_b.ravel() - pic_b.mean()
    den = float(np.sqrt(np.dot(a, a) * np.dot(b, b)))
    return float(np.dot(a, b)) / den if den > 0 else 0.0
