/*
 * Turns a filter's type, frequency, width and gain into second-order coefficients. Biquad_Create
 * fills the fields, chooses the width kind and calls biquad_getopts, which also works directly on
 * a struct the caller has filled. Nothing is stored until every check has passed, so a failed
 * design leaves the old coefficients and state in place.
 */
#include "audio/dsp/biquad.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <new>

int biquad_getopts(BiquadFilter* f) {
  const double w0 = 2 * M_PI * f->frequency / f->sample_rate;
  // Negating <= also refuses a NaN, such as frequency 0 over sample rate 0. Exactly half the
  // sample rate is still accepted.
  if (!(w0 <= M_PI)) {
    printf("biquad_getopts: w0 > M_PI:%lf\n", w0);
    return 5;
  }
  // Dividing by 40, not 20, makes A the square root of the amplitude gain: the peaking filter
  // reaches A * A at its centre.
  const double A = pow(10.0, f->gain_db / 40.0);
  const double sw = sin(w0);
  const double cw = cos(w0);
  const double p = f->width;
  if (f->width_kind < kBiquadWidthHz || f->width_kind > kBiquadWidthSlope || f->width_kind == kBiquadWidthUnsupported) {
    return 1;
  }
  double alpha = 0;
  // A zero width keeps alpha at 0, which avoids dividing by p in the Q and slope formulas.
  if (p != 0) {
    switch (f->width_kind) {
      case kBiquadWidthHz:
        alpha = sw * p / (2 * f->frequency);
        break;
      case kBiquadWidthTangent:
        alpha = tan(M_PI * p / f->sample_rate);
        break;
      case kBiquadWidthOctaves:
        alpha = sw * sinh(M_LN2 / 2 * p * w0 / sw);
        break;
      case kBiquadWidthQ:
        alpha = sw / (2 * p);
        break;
      default:
        // Only the slope kind gets here, as the range check has refused the others. With slope 1
        // the (1 / p - 1) term vanishes, leaving sw / 2 * sqrt(2).
        alpha = sw / 2 * sqrt((A + 1 / A) * (1 / p - 1) + 2);
        break;
    }
  }
  const double sa = 2 * sqrt(A) * alpha;
  double b0, b1, b2, a0, a1, a2;
  switch (f->type) {
    case kBiquadLowPass:
      b0 = (1 - cw) / 2;
      b1 = 1 - cw;
      b2 = (1 - cw) / 2;
      a0 = 1 + alpha;
      a1 = -2 * cw;
      a2 = 1 - alpha;
      break;
    case kBiquadHighPass:
      b0 = (1 + cw) / 2;
      b1 = -(1 + cw);
      b2 = (1 + cw) / 2;
      a0 = 1 + alpha;
      a1 = -2 * cw;
      a2 = 1 - alpha;
      break;
    case kBiquadPeaking:
      // 0 dB gives exactly 1, where numerator and denominator would be equal and the filter would
      // change nothing. A caller that wants a nearly flat band has to pass a small gain such as
      // 0.01.
      if (A == 1) {
        printf("error:A==1");
        return 1;
      }
      b0 = 1 + alpha * A;
      b1 = -2 * cw;
      b2 = 1 - alpha * A;
      a0 = 1 + alpha / A;
      a1 = -2 * cw;
      a2 = 1 - alpha / A;
      break;
    case kBiquadLowShelf:
      if (A == 1) {
        printf("error:A==1");
        return 1;
      }
      b0 = A * ((A + 1) - (A - 1) * cw + sa);
      b1 = 2 * A * ((A - 1) - (A + 1) * cw);
      b2 = A * ((A + 1) - (A - 1) * cw - sa);
      a0 = (A + 1) + (A - 1) * cw + sa;
      a1 = -2 * ((A - 1) + (A + 1) * cw);
      a2 = (A + 1) + (A - 1) * cw - sa;
      break;
    case kBiquadHighShelf:
      if (A == 0) {
        printf("error:A==0");
        return 1;
      }
      b0 = A * ((A + 1) + (A - 1) * cw + sa);
      b1 = -2 * A * ((A - 1) + (A + 1) * cw);
      b2 = A * ((A + 1) + (A - 1) * cw - sa);
      a0 = (A + 1) - (A - 1) * cw + sa;
      a1 = 2 * ((A - 1) - (A + 1) * cw);
      a2 = (A + 1) - (A - 1) * cw - sa;
      break;
    default:
      return 2;
  }
  f->a0 = a0;
  f->b0 = b0 / a0;
  f->b1 = b1 / a0;
  f->b2 = b2 / a0;
  f->a1 = a1 / a0;
  f->a2 = a2 / a0;
  memset(f->state, 0, sizeof(f->state));
  return 0;
}

BiquadFilter* Biquad_Create(int sample_rate, int extra, int type, double frequency, double width, double gain_db) {
  auto* f = new (std::nothrow) BiquadFilter();
  if (!f) {
    puts("Biquad_Create:malloc fail");
    return nullptr;
  }
  f->sample_rate = sample_rate;
  f->extra = extra;
  f->type = type;
  f->frequency = frequency;
  f->width = width;
  f->gain_db = gain_db;
  f->width_kind = (type == kBiquadLowShelf || type == kBiquadHighShelf) ? kBiquadWidthSlope : kBiquadWidthQ;
  // An unknown type was given the Q kind above; it is refused here with 2.
  int ret = biquad_getopts(f);
  if (ret != 0) {
    printf("Biquad_Create: init fail:%d\n", ret);
    delete f;
    return nullptr;
  }
  return f;
}

void Biquad_Free(BiquadFilter* filter) { delete filter; }
