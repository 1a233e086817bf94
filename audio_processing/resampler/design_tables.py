#!/usr/bin/python3
"""Offline design of the resampler's coefficient tables (needs numpy and scipy; not run by the
build or the tests). Prints the tables that apm_resampler_tables.cc holds:
- the 144-phase, 6-tap interpolation kernel: a symmetric least-squares low-pass at 144 times the
  rate, flat to 0.3 and low from 0.7 of the input rate, each phase normalised to unit gain;
- the down FIR tables: AR2 poles searched on a grid, for each a weighted least-squares fit of the
  6 x L polyphase taps to a delayed unit response up to 0.8 of the output's Nyquist frequency and
  zero beyond it (with the AR2 response folded in), keeping the best attenuation with ripple
  within 1 dB;
- the ARMA4 tables: fourth-order elliptic low-passes (cut-off 0.8 of the output's Nyquist
  frequency, stopband depth searched for the best attenuation at the output's Nyquist frequency)
  split into two sections of the form (1 + c z^-1 + z^-2) / (1 - a z^-1 - b z^-2), with the gain
  C6 set for a peak of 0 dB.
"""
import json

import numpy as np
from scipy import signal

def db(x): return 20*np.log10(np.abs(x)+1e-15)

# ---------- 6-tap interpolation kernel, 144 phases ----------
def kernel():
    L = 144; N = 6*L
    c = (N-1)/2
    Fp, Fs = 0.30, 0.70
    F = np.concatenate([np.linspace(0, Fp, 300), np.linspace(Fs, 72, 20000)])/L
    D = (F*L <= Fp).astype(float)
    W = np.where(F*L <= Fp, 1.0, 3.0)
    n = np.arange(N//2)
    C = 2*np.cos(2*np.pi*np.outer(F, (N//2 - 1 - n) + 0.5))  # symmetric even-length
    for it in range(8):
        A = C*W[:, None]; b = D*W
        x, *_ = np.linalg.lstsq(A, b, rcond=None)
        H = C@x
        err = np.abs(H - D)
        W = W*(1 + 0.5*err/err.max())
    h = np.concatenate([x, x[::-1]])*L  # so that each phase sums to about 1
    tab = np.zeros((144, 3))
    for p in range(144):
        taps = np.array([h[p + 720 - 144*j] for j in range(6)])
        taps = taps/taps.sum()
        tab[p] = taps[:3]
    q = np.round(tab*16384).astype(int)
    # Each phase's six taps (three and the mirrored three of phase 143 - p) sum to 16384.
    for p in range(144):
        s = q[p].sum() + q[143-p].sum()
        q[p][2] += 16384 - s if p < 72 else 0
    for p in range(72, 144):
        s = q[p].sum() + q[143-p].sum()
        assert s == 16384, (p, s)
    return q

# ---------- down FIR tables ----------
def down_table(L, M, ar2=None, fixed=None):
    P = 6*L
    F = np.concatenate([np.linspace(0, 0.4/M, 200), np.linspace(0.5/M, 0.5, 3000)])
    pas = F <= 0.4/M
    def ar2resp(a0, a1, F):
        f_in = F*L  # cycles per input sample
        zi = np.exp(-2j*np.pi*f_in)
        return 1/(1 - a0*zi - a1*zi**2)
    best = None
    if ar2 is None:
        cands = []
        for r in [0.0, 0.5, 0.6, 0.7, 0.75, 0.8, 0.85, 0.9]:
            for th in np.linspace(0.3, 0.95, 27):
                theta = th*np.pi*L/M if r > 0 else 0
                theta = min(theta, np.pi*0.98)
                cands.append((2*r*np.cos(theta), -r*r))
    else:
        cands = [ar2]
    q = np.arange(P)
    for a0, a1 in cands:
        a0q = np.round(a0*16384)/16384; a1q = np.round(a1*16384)/16384
        A = ar2resp(a0q, a1q, F)
        for tau in np.arange(1.0, P - 1, 0.5):
            E = np.exp(-2j*np.pi*np.outer(F, q))*A[:, None]
            D = np.where(pas, np.exp(-2j*np.pi*F*tau), 0)
            W = np.where(pas, 1.0, 2.0)
            if fixed is not None:
                fq = np.arange(0, P, L)
                fv = np.zeros(P); fv[fq] = fixed
                free = np.setdiff1d(q, fq)
                cols = np.concatenate([(E@fv)[:, None], E[:, free]], axis=1)
            else:
                cols = E
            for it in range(4):
                Ab = np.vstack([(cols*W[:, None]).real, (cols*W[:, None]).imag])
                bb = np.concatenate([(D*W).real, (D*W).imag])
                x, *_ = np.linalg.lstsq(Ab, bb, rcond=None)
                H = cols@x
                err = np.abs(H - D)
                W = W*(1 + err/err.max())
            if fixed is not None:
                h = np.zeros(P); h[fq] = fixed*x[0]; h[free] = x[1:]
            else:
                h = x
            T = (np.exp(-2j*np.pi*np.outer(F, q))@h)*A
            dc = np.abs(T[0])
            Tn = T/dc
            rip = db(Tn[pas]).max() - db(Tn[pas]).min()
            att = -db(Tn[~pas]).max()
            score = att if rip <= 1.0 else att - 100*(rip - 1)
            if best is None or score > best[0]:
                best = (score, rip, att, a0q, a1q, h, tau)
    score, rip, att, a0q, a1q, h, tau = best
    return best

def table_ints(best, L, fixed_ints=None):
    score, rip, att, a0q, a1q, h, tau = best
    P = 6*L
    if fixed_ints is not None:
        scale = fixed_ints[-1]/h[0]
    else:
        scale = 30000/np.abs(h).max()
    hi = np.round(h*scale).astype(int)
    rows = []
    for p in range(L):
        rows += [hi[p + L*(5-j)] for j in range(6)]
    return [int(round(a0q*16384)), int(round(a1q*16384))] + rows


print("interpolation kernel (Q14):")
print(kernel().tolist())
for name, L, M in [("3/4", 3, 4), ("2/3", 2, 3), ("1/2", 1, 2), ("3/8", 3, 8), ("1/3", 1, 3)]:
    best = down_table(L, M)
    print(name, "ripple %.2f dB, attenuation %.1f dB" % (best[1], best[2]), table_ints(best, L))
def db(x): return 20*np.log10(np.abs(x)+1e-15)
arma = {}
for num in [80, 120, 160, 240, 320]:
    r = num/441
    wp = 0.8*r; ws = r
    bestz = None
    w = np.linspace(0, np.pi, 8192); f = w/np.pi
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
    q = lambda v: int(round(v*16384))
    # c0 zero of section 1, c1 zero of section 2; section 1 has the less resonant poles.
    C = [q(-2*zu[1].real), q(-2*zu[0].real), q(2*pu[0].real), q(-abs(pu[0])**2), q(2*pu[1].real), q(-abs(pu[1])**2)]
    cq = [v/16384 for v in C]
    zi = np.exp(-1j*w)
    H1 = (1 + cq[0]*zi + zi**2)/(1 - cq[2]*zi - cq[3]*zi**2)
    H2 = (1 + cq[1]*zi + zi**2)/(1 - cq[4]*zi - cq[5]*zi**2)
    H = H1*H2
    c6 = int(np.floor(65536/np.abs(H).max()))
    Ht = H*c6/65536
    print(num, "rp", rp, "rs", rs, "att %.1f" % -db(Ht[f >= ws]).max(), "peak %.2f" % db(Ht).max(),
          "ripple %.2f" % (db(Ht[f <= wp]).max()-db(Ht[f <= wp]).min()), "c6", c6, "sec1 peak %.1f dB" % db(H1).max(), C)
    arma[num] = C + [c6]
print(arma)
