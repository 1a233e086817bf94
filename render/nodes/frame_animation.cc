/*
 * Maps a timestamp to a progress value, bends it through a curve object and hands both numbers to
 * Apply. Update and IsActiveAt work out the same raw progress separately, so a change to the
 * timing in one usually needs the same change in the other. Either one fixes the start time on its
 * first call if none was set, with -1 meaning unset.
 */
#include "render/nodes/frame_animation.h"

#include <math.h>

namespace {

constexpr double kPi = 3.141592653589793;

class LinearCurve : public AnimationCurve {
 public:
  LinearCurve() : AnimationCurve(0, 0) {}
  float Evaluate(float x) const override { return x; }
};

class AccelerateCurve : public AnimationCurve {
 public:
  AccelerateCurve() : AnimationCurve(1, 1.0f) {}
  float Evaluate(float x) const override {
    // The default parameter gives a plain square without powf; 0.5 becomes 0.25.
    if (parameter_ == 1.0f) return x * x;
    return powf(x, 2 * parameter_);
  }
};

class DecelerateCurve : public AnimationCurve {
 public:
  DecelerateCurve() : AnimationCurve(2, 1.0f) {}
  float Evaluate(float x) const override {
    if (parameter_ == 1.0f) return 1.0f - (1.0f - x) * (1.0f - x);
    return 1.0f - powf(1.0f - x, 2 * parameter_);
  }
};

class AccelerateDecelerateCurve : public AnimationCurve {
 public:
  AccelerateDecelerateCurve() : AnimationCurve(3, 0) {}
  float Evaluate(float x) const override {
    // The angle runs from pi to 2 pi, so the halved cosine climbs from -0.5 to 0.5 and the next
    // line lifts it to 0..1.
    float half = static_cast<float>(cos((static_cast<double>(x) + 1) * kPi) * 0.5);
    return half + 0.5f;
  }
};

class OvershootCurve : public AnimationCurve {
 public:
  OvershootCurve() : AnimationCurve(4, 2.0f) {}
  float Evaluate(float x) const override {
    float t = x - 1.0f;
    float tension = parameter_;
    // Passes 1 before settling: with tension 2, x = 0.5 gives 0.25 * 0.5 + 1 = 1.125.
    return t * t * ((tension + 1) * t + tension) + 1.0f;
  }
};

class AnticipateOvershootCurve : public AnimationCurve {
 public:
  explicit AnticipateOvershootCurve(uint8_t type) : AnimationCurve(type, 2.0f) {}
  float Evaluate(float x) const override {
    float tension = parameter_;
    // The two halves meet at 0.5; with tension 2 the curve dips to -0.0625 at x = 0.25 and peaks
    // symmetrically at 1.0625 at x = 0.75.
    if (x < 0.5f) {
      float t = 2 * x;
      return 0.5f * t * t * ((tension + 1) * t - tension);
    }
    float t = 2 * x - 2;
    return 0.5f * (t * t * ((tension + 1) * t + tension) + 2);
  }
};

class BounceCurve : public AnimationCurve {
 public:
  BounceCurve() : AnimationCurve(7, 0) {}
  static float Bounce(float t) { return t * t * 8.0f; }
  float Evaluate(float x) const override {
    // Four parabolas that meet near 1, with low points 0, 0.7, 0.9 and 0.95.
    float t = x * 1.1226f;
    if (t < 0.3535f) return Bounce(t);
    if (t < 0.7408f) return Bounce(t - 0.54719f) + 0.7f;
    if (t < 0.9644f) return Bounce(t - 0.8526f) + 0.9f;
    return Bounce(t - 1.0435f) + 0.95f;
  }
};

class CycleCurve : public AnimationCurve {
 public:
  CycleCurve() : AnimationCurve(8, 1.0f) {}
  float Evaluate(float x) const override {
    return static_cast<float>(sin(static_cast<double>(2 * parameter_) * kPi * static_cast<double>(x)));
  }
};

}  // namespace

FrameAnimation::FrameAnimation(int32_t kind) : kind_(kind), curve_(CreateCurve(0)) {}

FrameAnimation::~FrameAnimation() = default;

std::shared_ptr<AnimationCurve> FrameAnimation::CreateCurve(uint8_t type) {
  switch (type) {
    case 0:
      return std::make_shared<LinearCurve>();
    case 1:
      return std::make_shared<AccelerateCurve>();
    case 2:
      return std::make_shared<DecelerateCurve>();
    case 3:
      return std::make_shared<AccelerateDecelerateCurve>();
    case 4:
      return std::make_shared<OvershootCurve>();
    case 5:
    case 6:
      // Both numbers share one class, so the type is passed on for GetType to report.
      return std::make_shared<AnticipateOvershootCurve>(type);
    case 7:
      return std::make_shared<BounceCurve>();
    case 8:
      return std::make_shared<CycleCurve>();
    default:
      return nullptr;
  }
}

void FrameAnimation::Rescale(int64_t start, int64_t duration) {
  if (duration_ == 0) return;
  float ratio = static_cast<float>(duration) / static_cast<float>(duration_);
  start_time_ = start;
  delay_ = static_cast<int64_t>(ratio * static_cast<float>(delay_));
  duration_ = duration;
}

bool FrameAnimation::IsActiveAt(int64_t pts) {
  if (start_time_ == -1) start_time_ = pts;
  if (duration_ == 0) return true;
  float p = static_cast<float>(pts - start_time_ - delay_) / static_cast<float>(duration_);
  if (p < 0 && !fill_before_) return false;
  if (p <= 1) return true;
  if (fill_after_) return true;
  if (repeat_mode_ == 0) return false;
  // The count is of runs after the first: 3 keeps it active while the truncated progress is at
  // most 3, so four runs.
  return static_cast<float>(repeat_count_) >= truncf(p);
}

bool FrameAnimation::Update(int64_t pts, AnimatedProperties* target) {
  if (start_time_ == -1) start_time_ = pts;
  float p;
  bool reverse = false;
  bool settled = false;
  if (duration_ != 0) {
    p = static_cast<float>(pts - start_time_ - delay_) / static_cast<float>(duration_);
    settled = p < 1;
  } else if (start_time_ > pts) {
    p = 0;
    settled = true;
  } else {
    p = 1;
  }
  // Only a finished first run gets here. With duration 1000000, mode 2 and 1250000 elapsed, p is
  // 1.25, n is 1 and odd, the remainder gives 0.25 and reversal makes it 0.75.
  if (!settled && repeat_mode_ != 0) {
    float n = truncf(p);
    if (static_cast<float>(repeat_count_) < n) return true;
    reverse = repeat_mode_ == 2 && fmodf(n, 2.0f) == 1.0f;
    // The remainder is taken in integers, so late runs keep their fraction.
    if (duration_ != 0) p = static_cast<float>((pts - start_time_ - delay_) % duration_) / static_cast<float>(duration_);
  }
  if (p < 0) p = 0;
  if (p > 1) p = 1;
  if (reverse) p = 1 - p;
  float value = curve_ ? curve_->Evaluate(p) : p;
  Apply(target, p, value);
  return true;
}
