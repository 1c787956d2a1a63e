"""The song analysis's measures on synthetic signals: each one is shown a signal that meets
its target and one that misses it."""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "devtools", "analyze"))
import song_measures as sm  # noqa: E402

RATE = 44100


def tone(freqs, seconds, amp=0.1, rate=RATE):
    t = np.arange(int(seconds * rate)) / rate
    return sum(amp * np.sin(2 * np.pi * f * t) for f in freqs)


def hz(key):
    return 440.0 * 2.0 ** ((key - 69) / 12.0)


class Loudness(unittest.TestCase):
    def test_a_1khz_tone_reads_its_level_and_silence_and_quiet_stretches_are_gated(self):
        amp = 10 ** (-23 / 20)
        x = tone([1000.0], 10.0, amp)
        stereo = np.stack([x, x], axis=1)
        lufs = lambda y: sm.gated_loudness(sm.k_weighted(y, RATE), RATE)
        cases = [
            ("steady", stereo, -23.0),
            ("with as long a silence", np.concatenate([stereo, np.zeros_like(stereo)]), -23.0),
            ("with a stretch 20 dB quieter", np.concatenate([stereo, stereo * 0.1]), -23.0),
            ("6 dB louder", stereo * 2, -23.0 + 6.02),
        ]
        for name, y, want in cases:
            with self.subTest(name):
                self.assertAlmostEqual(lufs(y), want, delta=0.1)
        self.assertEqual(lufs(np.zeros((RATE, 2))), -np.inf)


class Chords(unittest.TestCase):
    def test_best_fit_triads(self):
        d_minor = [hz(50), hz(62), hz(65), hz(69)]
        cases = [
            ("D minor", tone(d_minor, 0.36), (2, "m")),
            ("B flat major, root position", tone([hz(58), hz(62), hz(65), hz(70)], 0.36), (10, "")),
            # The upper notes decide the quality under a root 26 dB louder.
            ("D minor over a loud D2", tone([hz(38)], 0.36, 1.0) + tone(d_minor[1:], 0.36, 0.05), (2, "m")),
        ]
        for name, x, want in cases:
            with self.subTest(name):
                self.assertEqual(sm.best_triad(sm.chroma(x, RATE, 63.5, 2100.0, compress=100.0)), want)
        c_major = tone([hz(48), hz(64), hz(67)], 0.36)
        self.assertNotEqual(sm.best_triad(sm.chroma(c_major, RATE, 63.5, 2100.0, compress=100.0)), (2, "m"))

    def test_a_chord_spells_its_triad(self):
        self.assertEqual(sm.triad_of([34, 62, 65, 70], bass=34), (10, ""))   # Bb1 : D4 F4 Bb4
        self.assertEqual(sm.triad_of([45, 61, 64, 69], bass=45), (9, ""))    # A1 : C#4 E4 A4
        self.assertEqual(sm.triad_of([38, 62, 65, 69], bass=38), (2, "m"))
        self.assertIsNone(sm.triad_of([60, 62, 64]))

    def test_share_of_chroma_on_the_chord(self):
        tones = sm.triad_tones(2, "m")
        f = hz(74)   # D5
        pure = tone([f, 4 * f], 0.36)
        sour = tone([f], 0.36, 0.02) + tone([2.5 * f, 4.5 * f], 0.36, 0.14)
        share = lambda x: sum(sm.chroma(x, RATE, 100.0, 5000.0)[t] for t in tones) / sm.chroma(
            x, RATE, 100.0, 5000.0).sum()
        self.assertGreater(share(pure), 0.95)
        self.assertLess(share(sour), 0.5)


class TimeShapes(unittest.TestCase):
    def test_gate_depth(self):
        step = RATE // 10
        pattern = "xx.x"
        x = tone([300.0], 1.6)
        for floor, want in ((0.1, -20.0), (0.7, -3.1)):
            with self.subTest(floor=floor):
                gain = np.concatenate([np.full(step, 1.0 if pattern[i % 4] == "x" else floor)
                                       for i in range(16)])
                steps = [(i * step, (i + 1) * step, pattern[i % 4] == "x") for i in range(16)]
                self.assertAlmostEqual(sm.gate_depth_db(x * gain, RATE, steps), want, delta=0.3)
        self.assertIsNone(sm.gate_depth_db(x, RATE, [(0, step, True)]))

    def test_ducking_under_hits(self):
        beat = int(0.364 * RATE)
        hits = [i * beat for i in range(8)]
        x = tone([70.0], 8 * 0.364 + 0.4)
        ducked = x.copy()
        for h in hits:
            ducked[h:h + int(0.05 * RATE)] *= 0.1
        self.assertAlmostEqual(sm.duck_db(ducked, RATE, hits), 20.0, delta=0.5)
        self.assertAlmostEqual(sm.duck_db(x, RATE, hits), 0.0, delta=0.5)

    def test_a_kick_tail_and_whether_it_beats(self):
        t = np.arange(int(0.5 * RATE)) / RATE
        for halving, audible in ((0.01, False), (0.06, True)):
            with self.subTest(halving=halving):
                kick = np.sin(2 * np.pi * 55.0 * t) * 0.5 ** (t / halving)
                level, freq = sm.tail(kick, RATE, 0)
                self.assertEqual(level > -30.0, audible, level)
                self.assertAlmostEqual(freq, 55.0, delta=1.0)
        cases = [([58.27], True), ([55.0], False), ([27.5], False), ([110.0], False), ([87.31], False)]
        for bass, beats in cases:
            with self.subTest(bass=bass):
                self.assertEqual(sm.beats_against(55.0, bass), beats)


class Spectra(unittest.TestCase):
    def test_low_share(self):
        x = tone([50.0], 2.0) + tone([1000.0], 2.0)
        self.assertAlmostEqual(sm.low_share(x, RATE), 50.0, delta=1.0)
        self.assertLess(sm.low_share(tone([1000.0], 2.0), RATE), 1.0)

    def test_a_replayed_bar_is_alike_and_a_new_line_is_not(self):
        bar = 1.4545
        rng = np.random.default_rng(1)
        n = int(bar * RATE)
        drums = np.zeros(n)
        for i in range(4):
            a = i * n // 4
            drums[a:a + 2000] += rng.standard_normal(2000) * 0.2
        def melody(keys):
            x = np.concatenate([tone([hz(k)], bar / len(keys)) for k in keys])[:n]
            return np.pad(x, (0, n - len(x)))
        first = drums + melody([69, 65, 67, 69])
        again = drums + melody([69, 65, 67, 69])
        varied = drums + melody([81, 77, 79, 86, 84, 81, 77, 74])
        pic = lambda x: sm.bar_picture(x, RATE)
        self.assertGreater(sm.similarity(pic(first), pic(again)), 0.99)
        self.assertLess(sm.similarity(pic(first), pic(varied)), 0.85)


if __name__ == "__main__":
    unittest.main()
