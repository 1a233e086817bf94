// Residual echo left in the echo filter's output: a leak-scaled estimate and a coherence-based one.
#include <math.h>
#include <string.h>

#include "audio_processing/vantor_aec/mdf/mdf.h"

namespace {

// Writes n / 2 + 1 powers from the packed layout. X[0] and X[n - 1] are the real-only first and
// last bins, so they are squared alone; bin 3 comes from X[5] and X[6].
void Power(const float* X, float* P, int n) {
  P[0] = X[0] * X[0];
  for (int k = 1; k < n / 2; ++k) P[k] = X[2 * k - 1] * X[2 * k - 1] + X[2 * k] * X[2 * k];
  P[n / 2] = X[n - 1] * X[n - 1];
}

// Same packing as Power. The last bin needs its own case, because at k = n / 2 the general index
// for Im would be n, one past the end.
float Re(const float* X, int k, int n) { return k == 0 ? X[0] : (k == n / 2 ? X[n - 1] : X[2 * k - 1]); }
float Im(const float* X, int k, int n) { return (k == 0 || k == n / 2) ? 0.0f : X[2 * k]; }

// Magnitude of the normalised correlation without mean removal, from 0 to 1, so an inverted copy
// also scores 1. The sums are double because squared 16-bit-range samples outgrow float precision
// over a window.
float Corr(const float* a, const float* b, int n) {
  double ab = 0, aa = 0, bb = 0;
  for (int i = 0; i < n; ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  if (aa == 0) aa = 1;
  if (bb == 0) bb = 1;
  return static_cast<float>(fabs(ab) / sqrt(aa * bb));
}

// The factor 2^-30 makes the square of 32768 equal 0 dB, and the added 1e-10 stops silence at -100
// dB. For example, 1073741 is about -30 dB and 10737 about -50 dB, the two limits used in step 16.
float LevelDb(double e) { return static_cast<float>(10.0 * log10(e * pow(2.0, -30.0) + 1e-10)); }

int16_t ToS16(float v) {
  if (v >= 32767.0f) return 32767;
  if (v <= -32767.0f) return -32767;
  return static_cast<int16_t>(v);
}

}  // namespace

// Scales the power spectrum of the echo history by one factor for all bins. The factor grows with
// the leak estimate and with how strongly the output still correlates with the echo.
void MdfState_ResidualBasic(MdfState* st, float* residual) {
  const int F = st->frame_size, N = st->window_size;
  MdfResidualState* r = &st->res;
  if (!st->adapted) {
    // Before adaptation the far end at five times its level stands in for the echo. This
    // overwrites the history itself, so the correlations below read the replacement too.
    for (int i = 0; i < F; ++i) st->echo_hist[F + i] = 5.0f * st->x[i];
  }
  for (int i = 0; i < N; ++i) r->work[i] = 1.5f * st->echo_hist[i];
  PackedFftMixed_Forward(st->mixed, r->work, r->spectrum_r);
  Power(r->spectrum_r, r->p_r, N);

  const float l = Corr(st->input, st->echo_hist + F, F);
  const float m = Corr(st->out_hist + F, st->echo_hist + F, F);
  r->c_in = l;
  r->c_out = m;
  const float leak = st->leak_estimate;
  float t;
  float v = 0.0f;
  int state;
  // State 0 means little echo, 1 moderate and 2 strong. With l = 0.7 and m = 0.2 the limit is
  // 0.25, giving state 1; with l = 0.95 and m = 0.12 it tightens to 0.1, giving state 2.
  if (l > 0.98f) {
    state = 2;
  } else {
    float u = 0.25f;
    state = -1;
    if (l > 0.9f) {
      u = 0.1f;
    } else if (l < 0.5f && m < 0.15f) {
      state = 0;
    }
    if (state != 0) state = m < u ? 1 : 2;
  }
  if (state == 0) {
    t = 2.0f * leak;
  } else if (state == 1) {
    if (m < 0.1f) v = l <= 0.8f ? 2.5f : 5.0f;
    else if (m < 0.15f) v = l <= 0.8f ? 5.0f : 10.0f;
    else v = l <= 0.8f ? 10.0f : 15.0f;
    t = leak * v;
    // Pey can raise the factor but not lower it. In state 1 it is weighted by the leak, in state 2
    // it counts in full.
    if (leak * st->Pey / 16384.0f > t) t = leak * st->Pey / 16384.0f;
  } else {
    const float u = m < 0.4f ? 20.0f : (m < 0.5f ? 25.0f : 30.0f);
    t = leak * u;
    if (st->Pey / 16384.0f > t) t = st->Pey / 16384.0f;
  }
  if (!st->adapted) {
    static const float kScale[] = {90, 80, 70, 60, 50, 40, 30, 20, 10};
    for (int i = 0; i < 9; ++i) {
      // The first step below the leak decides: 0.75 passes 0.7 and gives a factor of at least 0.75
      // * 70 = 52.5. A leak under the last step, 0.1, adds no floor.
      if (leak > 0.9f - 0.1f * i) {
        if (leak * kScale[i] > t) t = leak * kScale[i];
        break;
      }
    }
  }
  for (int k = 0; k <= F; ++k) residual[k] = t * r->p_r[k];
}

// Builds a capped residual per bin from smoothed coherences, then lets slower trackers and
// counters replace it. The steps share p_r, thr and residual in place, so their order matters, and
// the recursive averages assume one call per frame.
void MdfState_ResidualCoherence(MdfState* st, float* residual, const int16_t*, const float* noise) {
  const int F = st->frame_size, N = st->window_size;
  MdfResidualState* r = &st->res;
  // Frequencies become bins as hz * N / rate. With N = 256 at 16 kHz, kL rounds 1.6 to 2, kH is 8
  // and kY is 16.
  const int kL = static_cast<int>(floor(100.0 * N / st->sampling_rate + 0.5));
  const int kH = static_cast<int>(floor(500.0 * N / st->sampling_rate + 0.5));
  int kY = 1000 * N / st->sampling_rate;
  if (kY > F) kY = F;
  const float* Ed = st->echo_deemph_hist;
  const float* x = st->x;
  const float* D = st->near_hist;
  const float* O = st->out_hist;
  const float* w = st->window;
  const int mode = st->residual_mode;

  // 1. Far activity.
  int16_t far16[512], fe16[512];
  // The two local buffers hold 512 samples, so a longer frame is judged by its first 512.
  const int cnt = F < 512 ? F : 512;
  for (int i = 0; i < cnt; ++i) {
    far16[i] = ToS16(st->far_hist[F + i]);
    fe16[i] = ToS16(st->far_hist[F + i] + Ed[F + i]);
  }
  const float far_db = PeakMeter_ProcessAverage(&r->far_level, far16, cnt);
  r->far_active = far_db > -28.0f;
  // An onset of far activity starts a hold covering nine frames, this one included. It then runs
  // down even while the far end stays active.
  if (r->far_active && !r->prev_far_active) r->far_hold = 9;
  else if (r->far_hold > 0) r->far_hold--;
  r->prev_far_active = r->far_active;
  const int activity = Activity_Decide(&r->far_vad, fe16, cnt);

  // 2. Amplitude tracker and the activity budget.
  float a = 0.0f;
  for (int i = 0; i < F; ++i) {
    const float m = fabsf(Ed[i]) > fabsf(x[i]) ? fabsf(Ed[i]) : fabsf(x[i]);
    a += m;
  }
  a /= F;
  // Fast rise and slow fall: from 100, a frame averaging 300 lifts amp to 280 at once, while a
  // silent frame only takes it to 90.
  r->amp = a > r->amp ? 0.9f * a + 0.1f * r->amp : 0.1f * a + 0.9f * r->amp;
  if (r->amp_hold > 0) r->amp_hold--;
  // Each loud frame spends one unit of budget and restarts the 62-frame hold. Once the budget is
  // gone the hold can't be restarted.
  if (r->amp > 200.0f && r->budget > 0) {
    r->amp_hold = 62;
    r->budget--;
    if (r->budget == 0) r->budget_exhausted = 1;
  }

  // 3. Reference.
  float* R = r->ref;
  const bool hold = r->amp_hold > 0;
  // The budget is tested after step 2 spent it, so the frame that uses the last unit already falls
  // back to the plain echo, whatever is left of the hold.
  if ((hold || !st->adapted) && r->budget >= 1) {
    for (int i = 0; i < N; ++i) {
      if (st->adapted && hold) R[i] = 0.9f * Ed[i] + 0.1f * x[i];
      else R[i] = fabsf(Ed[i]) > fabsf(x[i]) ? Ed[i] : x[i];
    }
  } else {
    memcpy(R, Ed, sizeof(float) * N);
  }
  if (mode == 0) {
    // Mode 0 discards the choice above and keeps one percent of the echo amplitude, which is 1e-4
    // of its power.
    for (int i = 0; i < N; ++i) R[i] = 0.01f * Ed[i];
  }
  memmove(r->mag_hist, r->mag_hist + F, sizeof(float) * F);
  for (int i = 0; i < F; ++i) r->mag_hist[F + i] = fabsf(R[F + i]);

  // 4. Correlations.
  r->c_in = 0.9f * r->c_in + 0.1f * Corr(D, Ed, N);
  r->c_out = 0.9f * r->c_out + 0.1f * Corr(O, Ed, N);

  // 5. Spectra and coherences.
  const float* sigs[4] = {R, r->mag_hist, O, D};
  float* specs[4] = {r->spectrum_r, r->spectrum_h, r->spectrum_o, r->spectrum_d};
  float* pows[4] = {r->p_r, r->p_h, r->p_o, r->p_d};
  for (int s = 0; s < 4; ++s) {
    for (int i = 0; i < N; ++i) r->work[i] = w[i] * sigs[s][i];
    PackedFftMixed_Forward(st->mixed, r->work, specs[s]);
    Power(specs[s], pows[s], N);
  }
  float* cohor = residual;  // the residual array holds the output coherence until step 11
  float cDR = 0.0f, cOR = 0.0f;
  for (int k = 0; k <= F; ++k) {
    const float rr = Re(r->spectrum_r, k, N), ri = Im(r->spectrum_r, k, N);
    const float dr = Re(r->spectrum_d, k, N), di = Im(r->spectrum_d, k, N);
    const float orr = Re(r->spectrum_o, k, N), oi = Im(r->spectrum_o, k, N);
    // The averaging must come before the coherence: from a single frame, any two nonzero bins
    // would give a coherence of 1.
    r->s_dd[k] = 0.9f * r->s_dd[k] + 0.1f * r->p_d[k];
    r->s_oo[k] = 0.9f * r->s_oo[k] + 0.1f * r->p_o[k];
    r->s_rr[k] = 0.9f * r->s_rr[k] + 0.1f * r->p_r[k];
    r->s_dr_re[k] = 0.9f * r->s_dr_re[k] + 0.1f * (dr * rr + di * ri);
    r->s_dr_im[k] = 0.9f * r->s_dr_im[k] + 0.1f * (dr * ri - di * rr);
    r->s_or_re[k] = 0.9f * r->s_or_re[k] + 0.1f * (orr * rr + oi * ri);
    r->s_or_im[k] = 0.9f * r->s_or_im[k] + 0.1f * (orr * ri - oi * rr);
    // Squared cross-spectrum over the product of the powers, between 0 and 1. The small addend
    // makes silent bins 0 instead of 0 / 0.
    const float cdr = (r->s_dr_re[k] * r->s_dr_re[k] + r->s_dr_im[k] * r->s_dr_im[k]) / (r->s_dd[k] * r->s_rr[k] + 1e-10f);
    const float cor = (r->s_or_re[k] * r->s_or_re[k] + r->s_or_im[k] * r->s_or_im[k]) / (r->s_oo[k] * r->s_rr[k] + 1e-10f);
    cohor[k] = cor;
    cDR += cdr;
    cOR += cor;
  }
  cDR /= (F + 1);
  cOR /= (F + 1);

  // 6. ERLE and the correlation gain.
  double ed = 0, eo = 0;
  // Only the newest F samples count here, unlike the correlations over N. ERLE is capped at 30 dB
  // but may be negative when the output is louder than the input.
  for (int i = F; i < N; ++i) {
    ed += static_cast<double>(D[i]) * D[i];
    eo += static_cast<double>(O[i]) * O[i];
  }
  float erle = static_cast<float>(10.0 * log10(ed + 1e-10) - 10.0 * log10(eo + 1e-10));
  if (erle > 30.0f) erle = 30.0f;
  float g = st->Pey / 16384.0f;
  if (g > 16.0f) g = 16.0f;

  // 7. Reference boost.
  float* PR = r->p_r;
  // N > 15 ensures that bin 8 exists. As cOR is above 0.1, the factor 10 * cOR is at least 1 and
  // the boost never lowers PR. With p_o / p_d = 2, p_h = 3, PR = 4 and cOR = 0.5, alt is 6 and PR
  // becomes 30. PR is p_r itself, so later steps see the raised power.
  if (N > 15 && cOR > 0.1f && r->c_in > 0.1f && (erle < 0.0f || g > 1.0f)) {
    for (int k = 8; k <= F; ++k) {
      if (r->p_d[k] > 0.0f && r->p_o[k] / r->p_d[k] > 1.0f) {
        const float alt = (r->p_o[k] / r->p_d[k]) * r->p_h[k];
        PR[k] = 10.0f * cOR * (PR[k] > alt ? PR[k] : alt);
      }
    }
  }

  // 8. Band gain.
  double sr = 0, so = 0;
  for (int k = kL; k <= kH; ++k) {
    sr += PR[k];
    so += r->p_o[k];
  }
  const float f = so > 0 ? static_cast<float>(sr / so) : 0.0f;
  const float b = powf(10.0f, erle / 20.0f) + 1e-10f;
  // With g = 0.5, f = 4 and an ERLE of 20 dB, b is 10 and gl is 0.2; a cOR of 0.3 then lifts it to
  // 0.3. The far hold and the unadapted floor come after the limits so that they can exceed them.
  float gl = (g > 1.0f && f > 1.0f) ? (f / b < 1.0f ? f / b : 1.0f) : g * f / b;
  if (gl < cOR) gl = cOR;
  if (gl > 100.0f * cOR) gl = 100.0f * cOR;
  if (r->far_hold > 0) gl = 120.0f;
  if (!st->adapted && gl < 1000.0f * r->c_in) gl = 1000.0f * r->c_in;

  // 9. First band tracker.
  float sumO = 0.0f, sumA = 0.0f, sumN = 0.0f;
  for (int k = kL; k < kH; ++k) {
    float g1 = r->p_o[k] / (PR[k] + 1e-10f);
    // The cap decides what counts as echo. Where p_o / PR stays below gl, nearly the whole bin is
    // subtracted and a1 decays towards 0; above it, the excess is kept.
    if (g1 > gl) g1 = gl;
    r->a1[k] = 0.9f * r->a1[k] + 0.1f * (r->p_o[k] - g1 * PR[k]);
    r->b1[k] = 0.9f * r->b1[k] + 0.1f * r->p_o[k];
    sumO += r->p_o[k];
    // a1 / b1 is the smoothed share of a bin that survives, weighted by its current power, so
    // ratio1 is near 1 for an echo-free band and near 0 for pure echo.
    sumA += r->p_o[k] * r->a1[k] / (r->b1[k] + 1e-10f);
    // A null noise pointer leaves sumN at 0, which also makes noiseratio 0.
    sumN += noise ? noise[k] : 0.0f;
  }
  r->q0 = 0.9f * r->q0 + 0.1f * sumO;
  r->q1 = 0.9f * r->q1 + 0.1f * sumA;
  const float ratio1 = r->q1 / (r->q0 + 1e-10f);
  const float noiseratio = sumN > 0.0f ? r->q1 / sumN : 0.0f;

  // 10. Scale.
  float gx = powf(10.0f, (-15.0f * log10f(ratio1 > 1e-10f ? ratio1 : 1e-10f) - 9.0f) / 10.0f);
  // The less of the band survives, the larger the scale: ratio1 = 1 gives 0.126, 0.1 gives 3.98,
  // and 0.01 gives 126, cut to 120.
  if (gx > 120.0f) gx = 120.0f;
  if (gx < r->c_out) gx = r->c_out;
  float gy = (gx > 4.0f && noiseratio > 43.0f && ratio1 > 0.1f) ? 4.0f : gx;
  // For at most 250 qualifying frames before adaptation the scale is at least 150, as the filter
  // can't yet remove echo; c_in = 0.5 makes it 500.
  if (!st->adapted && r->startup_count < 250 && far_db > -60.0f && activity) {
    r->startup_count++;
    gy = 1000.0f * r->c_in > 150.0f ? 1000.0f * r->c_in : 150.0f;
  }

  // 11. First pass.
  float* t = r->thr;
  for (int k = 0; k <= F; ++k) {
    // cohor shares its memory with residual, so bin k must be read here before it is overwritten
    // two lines below.
    t[k] = 10.0f * gy * (cohor[k] > 0.1f ? cohor[k] : 0.1f);
    const float lim = r->p_o[k] / (PR[k] + 1e-10f);
    // The lower of the two factors keeps the residual within the output power: PR = 2, p_o = 100
    // and t = 30 give 60, while t = 80 gives 100.
    residual[k] = PR[k] * (lim < t[k] ? lim : t[k]);
    r->first_pass[k] = residual[k];
  }

  // 12. Second coherence on the cleaned output.
  float gm = 0.25f * (g > st->leak_estimate ? g : st->leak_estimate);
  if (gm < 1.0f) gm = 1.0f;
  for (int k = 0; k <= F; ++k) {
    // Share of the output that the first pass leaves, applied as a gain: p_o = 100 and residual =
    // 60 give 0.4.
    float q = r->p_o[k] > 0.0f ? (r->p_o[k] - residual[k]) / r->p_o[k] : 0.0f;
    if (q < 0.0f) q = 0.0f;
    const float orr = q * Re(r->spectrum_o, k, N), oi = q * Im(r->spectrum_o, k, N);
    const float rr = Re(r->spectrum_r, k, N), ri = Im(r->spectrum_r, k, N);
    r->s_o2o2[k] = 0.9f * r->s_o2o2[k] + 0.1f * (orr * orr + oi * oi);
    r->s_rr2[k] = 0.9f * r->s_rr2[k] + 0.1f * r->p_r[k];
    r->s_o2r_re[k] = 0.9f * r->s_o2r_re[k] + 0.1f * (orr * rr + oi * ri);
    r->s_o2r_im[k] = 0.9f * r->s_o2r_im[k] + 0.1f * (orr * ri - oi * rr);
    // The averages above run in every frame, but they touch the threshold only when the output is
    // coherent overall. The multiplier is about 1 or more, so this step can only raise t.
    if (cOR > 0.1f) {
      float c = (r->s_o2r_re[k] * r->s_o2r_re[k] + r->s_o2r_im[k] * r->s_o2r_im[k]) / (r->s_o2o2[k] * r->s_rr2[k] + 1e-10f);
      t[k] = 10.0f * gm * (c > 0.1f ? c : 0.1f) * t[k];
    }
  }

  // 13. High-band boost.
  float kxf = st->Pey / 16384.0f;
  // The upper limit is applied last and wins if the two cross. With kL = 2 and kH = 8 both equal
  // 8, so the bands split at bin 8.
  if (kxf < kH) kxf = static_cast<float>(kH);
  if (kxf > 4.0f * kL) kxf = 4.0f * kL;
  int kX = static_cast<int>(kxf);
  if (kX > F) kX = F;
  double e1 = 0, e2 = 0;
  for (int k = kL; k <= F; ++k) {
    const float v = r->p_o[k] - residual[k] > 0.0f ? r->p_o[k] - residual[k] : 0.0f;
    if (k <= kX) e1 += v; else e2 += v;
  }
  float boost = static_cast<float>(e2 / (e1 + 1.0));
  if (boost > 1000.0f) boost = 1000.0f;
  // More power left above the split than below it raises all thresholds by that ratio, up to 1000.
  if (boost > 1.0f && (cOR > 0.05f || !st->adapted)) {
    for (int k = 0; k <= F; ++k) t[k] *= boost;
  }

  // 14. Final residual.
  for (int k = 0; k <= F; ++k) {
    // Same formula as the first pass with thresholds that have only grown, so the result is not
    // below first_pass, which step 22 may bring back.
    const float lim = r->p_o[k] / (PR[k] + 1e-10f);
    residual[k] = PR[k] * (lim < t[k] ? lim : t[k]);
  }

  // 15. Second band tracker.
  float sO2 = 0.0f, sA2 = 0.0f;
  double ptot = 0, pfree = 0;
  for (int k = 1; k <= F; ++k) {
    r->a2[k] = 0.9f * r->a2[k] + 0.1f * (r->p_o[k] - residual[k]);
    // Bin 0 is left out. ratio2 is the surviving share over the whole spectrum after the final
    // residual, where ratio1 covers only the low band.
    r->b2[k] = 0.9f * r->b2[k] + 0.1f * r->p_o[k];
    sO2 += r->p_o[k];
    sA2 += r->p_o[k] * r->a2[k] / (r->b2[k] + 1e-10f);
    ptot += r->p_o[k];
    pfree += r->p_o[k] - residual[k] > 0.0f ? r->p_o[k] - residual[k] : 0.0f;
  }
  r->p0 = 0.9f * r->p0 + 0.1f * sO2;
  r->p1 = 0.9f * r->p1 + 0.1f * sA2;
  const float ratio2 = r->p1 / (r->p0 + 1e-10f);
  int crossings = 0;
  for (int i = 1; i < N; ++i) crossings += (O[i] >= 0.0f) != (O[i - 1] >= 0.0f);
  const float z = static_cast<float>(crossings) / N;

  // 16. Level update.
  int updated = 0;
  // The reference level learns only from frames with few sign changes that are either nearly
  // untouched (ratio2 above 0.99) or barely correlated with the echo, and that are loud enough.
  if (((r->c_in >= 0.1f && z < 0.2f && ratio2 > 0.99f) || (r->c_in < 0.1f && z < 0.2f)) &&
      (ptot > 1073741.0 || (erle < 1.0f && z < 0.1f && ptot > 10737.0))) {
    r->level_avg = static_cast<float>((ptot + r->level_avg) / 2.0);
    r->level_db = LevelDb(r->level_avg);
    r->level_db = r->level_db < -40.0f ? -40.0f : (r->level_db > -30.0f ? -30.0f : r->level_db);
    updated = 1;
  }

  // 17. Echo decision.
  int e = 0;
  const float Er = LevelDb(pfree), Et = LevelDb(ptot);
  if (erle > 0.0f && Er > -80.0f) {
    // Et - Er is the reduction in dB. Clear cases count c1 up; weaker ones still pass as echo
    // while c1 lasts, each using one. For example, ratio2 = 0.2, Er = -45 and Et = -43 is a clear
    // case.
    if (ratio2 < 0.1f || (Er < -40.0f && ((ratio2 < 0.25f && Et - Er < 3.0f) || (ratio2 < 0.5f && Et - Er < 1.5f))) ||
        (Er < -50.0f && ratio2 < 0.7f && Et - Er < 1.0f)) {
      e = 1;
      r->c1++;
    } else if (r->c1 > 0 && ((ratio2 < 0.7f && Er < -50.0f) || (Er < -30.0f && ratio1 > ratio2 && ratio2 < 0.5f && Et - Er < 6.0f))) {
      e = 1;
      r->c1--;
    } else {
      r->c1 = 0;
    }
  }

  // 18. Mode 3 guard.
  if (mode == 3) {
    const bool ratios_fell = (ratio1 <= r->prev_ratio1 || ratio1 <= 0.1f) && (ratio2 <= r->prev_ratio2 || ratio2 <= 0.1f);
    const bool coh_rose = cOR >= r->prev_cor && cDR >= r->prev_cdr;
    // Any of these signs supports an echo and restarts the count. The third frame in a row without
    // one cancels the decision and the stored c1.
    if (r->c_in >= 0.9f || ratios_fell || coh_rose) {
      r->mode3_count = 0;
    } else if (++r->mode3_count >= 3) {
      e = 0;
      r->c1 = 0;
    }
  }
  // Saved after the guard, which needs the previous frame's values, and in every mode.
  r->prev_ratio1 = ratio1;
  r->prev_cor = cOR;
  r->prev_ratio2 = ratio2;
  r->prev_cdr = cDR;

  // 19. All of the output counts as echo.
  if (r->c_in >= 0.98f || e) {
    for (int k = 0; k <= F; ++k) residual[k] = r->p_o[k];
  }

  // 20. Echo floor.
  double e3 = 0, e4 = 0, pen = 0;
  for (int k = 0; k <= F; ++k) {
    // A peak-hold that loses 40 percent per frame, so a bin stays marked as echo for a while after
    // the residual drops.
    r->echo_floor[k] = 0.6f * r->echo_floor[k] > residual[k] ? 0.6f * r->echo_floor[k] : residual[k];
    const float v = r->p_o[k] - r->echo_floor[k] > 0.0f ? r->p_o[k] - r->echo_floor[k] : 0.0f;
    if (k >= kL && k <= kY) e3 += v;
    if (k > kY) e4 += v;
    if (k >= 1) pen += v;
  }
  const float Ln = LevelDb(pen);

  // 21. Persistence.
  r->persist_flag = 0;
  const int before = r->c2;
  // c2 falls by one when neither signal resembles the echo. Otherwise the level left above the
  // floor decides, with the learned level_db as its yardstick.
  if (r->c_out <= 0.1f && r->c_in <= 0.2f) {
    if (r->c2 > 0) r->c2--;
  } else {
    int c2 = r->c2;
    bool uncapped = false;
    if (Ln >= r->level_db) c2 += 2;
    else if (Ln > -30.0f || r->level_db - Ln <= 9.0f) c2 += 1;
    else if (Ln > -40.0f) c2 += erle < 1.0f ? 1 : -1;
    else if (Ln > -60.0f && erle < 1.0f && (cOR < 0.1f || r->c_out < 0.15f)) {
      if (c2 > 0) {
        c2 += 1;
        uncapped = true;
      }
    } else {
      c2 = c2 == 1 ? 0 : c2 - 2;
    }
    if (c2 < 0) c2 = 0;
    // Growth stops at 20, so 19 + 2 gives 20. A count already above it, reached through the
    // uncapped branch, is held: 23 + 1 stays 23.
    if (!uncapped && c2 > 20 && c2 > r->c2) c2 = 20 > r->c2 ? 20 : r->c2;
    r->c2 = c2;
  }
  // The flag is rebuilt each frame and needs a count that has just moved and ended above 4. The
  // level halves, about 3 dB, unless step 16 refreshed it in this frame.
  if (r->c2 != before) {
    if (r->c2 > 4) r->persist_flag = 1;
    if (r->c2 > 0 && !updated) {
      r->level_avg *= 0.5f;
      r->level_db = LevelDb(r->level_avg);
      r->level_db = r->level_db < -40.0f ? -40.0f : (r->level_db > -30.0f ? -30.0f : r->level_db);
    }
  }

  // 22. A persistent echo keeps the first-pass estimate unless the high band is free of it.
  const double ratio = e4 / (e3 + 1.0);
  // This comes last, so it also replaces a residual that step 19 had set to the full output power.
  // When the high band holds over twice the low band's power, the count drops by 5 instead, as
  // from 12 to 7.
  if (ratio <= 2.0 && r->persist_flag) {
    memcpy(residual, r->first_pass, sizeof(float) * (F + 1));
  } else if (ratio > 2.0) {
    r->persist_flag = 0;
    r->c2 = r->c2 <= 4 ? 0 : r->c2 - 5;
  }
}
