#!/usr/bin/python3
"""Offline design of the resampler's coefficient tables (not run by the build or the tests).
Prints the tables that apm_resampler_tables.cc holds:
- the down FIR tables (needs numpy): Kaiser-windowed linear-phase low-passes at L times the input
  rate, cut-off halfway between 0.8 and 1.0 of the output's Nyquist frequency, 66 dB down beyond
  it, split into L phases (oldest sample's tap first) after a pass-through AR2 pair (0, 0);
- the low-pass that takes the place of the ARMA4 section for the 160/441 interpolation (44.1 to
  16 kHz, and 22.05 to 16 kHz after doubling by zeros), designed the same way at the input rate;
- the 144-phase, 6-tap fractional-delay kernel (needs numpy): each phase a least-squares fit of a
  delay of 2 + (p + 0.5) / 144 samples up to 0.21 of the input rate, exact at 0 Hz, in Q14 with
  the six taps of each phase summing to 16384 (rows hold the first three; phase 143 - p reversed
  gives the other three);
- with --arma (needs scipy as well), the ARMA4 tables of the other ratios: fourth-order elliptic
  low-passes (cut-off 0.8 of the output's Nyquist frequency, stopband depth searched for the best
  attenuation at the output's Nyquist frequency) split into two sections of the form
  (1 + c z^-1 + z^-2) / (1 - a z^-1 - b z^-2), with the gain C6 set for a peak of 0 dB.
"""
import sys

import numpy as np


def db(x):
    return 20 * np.log10(np.abs(x) + 1e-15)


def lowpass(n, fc, a):
    """n taps, cut-off fc in cycles per sample, Kaiser window for a dB of stopband."""
    k = np.arange(n) - (n - 1) / 2
    h = 2 * fc * np.sinc(2 * fc * k) * np.kaiser(n, 0.1102 * (a - 8.7))
    return h / h.sum()


def kaiser_length(df, a):
    return int(np.ceil((a - 7.95) / (2.285 * 2 * np.pi * df))) + 1


def to_ints(h, L, T):
    hi = np.round(h * 30000 / np.abs(h).max()).astype(int)
    rows = []
    for p in range(L):
        rows += [int(hi[p + L * (T - 1 - i)]) for i in range(T)]
    return rows


def down_table(L, M, a=66.0):
    fp, fs = 0.4 / M, 0.5 / M  # cycles per sample at L x the input rate
    T = int(np.ceil(kaiser_length(fs - fp, a) / L))
    h = lowpass(L * T, (fp + fs) / 2, a) * L
    return [0, 0] + to_ints(h, L, T), T


def anti_alias(ratio, a=66.0):
    fp, fs = 0.4 * ratio, 0.5 * ratio
    n = kaiser_length(fs - fp, a)
    return to_ints(lowpass(n, (fp + fs) / 2, a), 1, n)


def kernel(band=0.21):
    f = np.linspace(0, band, 400)
    w = np.ones_like(f)
    w[0] = 1000.0
    k = np.arange(6)
    e = np.exp(-2j * np.pi * np.outer(f, k)) * w[:, None]
    a = np.vstack([e.real, e.imag])
    rows = np.zeros((144, 3))
    for p in range(144):
        d = np.exp(-2j * np.pi * f * (2 + (p + 0.5) / 144)) * w
        c, *_ = np.linalg.lstsq(a, np.concatenate([d.real, d.imag]), rcond=None)
        rows[p] = c[:3]
    q = np.round(rows * 16384).astype(int)
    for p in range(72):
        q[p][2] += 16384 - (q[p].sum() + q[143 - p].sum())
    return q.tolist()


print("interpolation kernel (Q14):")
print(kernel())
for name, L, M in [("3/4", 3, 4), ("2/3", 2, 3), ("1/2", 1, 2), ("3/8", 3, 8), ("1/3", 1, 3)]:
    table, taps = down_table(L, M)
    print(name, "%d phase(s) of %d taps:" % (L, taps), table)
print("160/441 low-pass:", anti_alias(160 / 441))

if "--arma" in sys.argv:
    from scipy import signal
    arma = {}
    for num in [80, 120, 160, 240, 320]:
        r = num / 441
        wp = 0.8 * r
        ws = r
        bestz = None
        w = np.linspace(0, np.pi, 8192)
        f = w / np.pi
        for rp in [0.1, 0.2, 0.3, 0.5, 0.8]:
            for rs in np.arange(20, 80, 1.0):
                z, p, k = signal.ellip(4, rp, rs, wp, output="zpk")
                _, H = signal.freqz_zpk(z, p, k, worN=w)
                att = -db(H[f >= ws]).max()
                if bestz is None or att > bestz[0]:
                    bestz = (att, rp, rs, z, p, k)
        att, rp, rs, z, p, k = bestz
        zu = sorted([zz for zz in z if zz.imag > 0], key=lambda v: np.angle(v))
        pu = sorted([pp for pp in p if pp.imag > 0], key=lambda v: np.abs(v))
        q = lambda v: int(round(v * 16384))
        C = [q(-2 * zu[1].real), q(-2 * zu[0].real), q(2 * pu[0].real), q(-abs(pu[0]) ** 2), q(2 * pu[1].real),
             q(-abs(pu[1]) ** 2)]
        cq = [v / 16384 for v in C]
        zi = np.exp(-1j * w)
        H = (1 + cq[0] * zi + zi ** 2) / (1 - cq[2] * zi - cq[3] * zi ** 2) * (1 + cq[1] * zi + zi ** 2) / (
            1 - cq[4] * zi - cq[5] * zi ** 2)
        arma[num] = C + [int(np.floor(65536 / np.abs(H).max()))]
    print(arma)
