// Frame animations: a presentation time becomes a progress value in 0..1 (start, delay,
// duration, repeats, reversal, fill), shaped by one of nine interpolation curves. Concrete
// animations write the curved value into a node's animated properties in Apply.
#pragma once

#include <stdint.h>

#include <memory>

struct AnimatedProperties;

class AnimationCurve {
 public:
  AnimationCurve(uint8_t type, float parameter) : type_(type), parameter_(parameter) {}
  virtual ~AnimationCurve() = default;
  virtual float Evaluate(float x) const = 0;
  uint8_t GetType() const { return type_; }
  float GetParameter() const { return parameter_; }

 protected:
  uint8_t type_;
  float parameter_;
};

class FrameAnimation {
 public:
  explicit FrameAnimation(int32_t kind);
  virtual ~FrameAnimation();

  virtual void SetStartTime(int64_t start) { start_time_ = start; }
  virtual int64_t GetStartTime() const { return start_time_; }
  virtual void SetDelay(int64_t delay) { delay_ = delay; }
  virtual int64_t GetDelay() const { return delay_; }
  virtual void SetDuration(int64_t duration) { duration_ = duration; }
  virtual int64_t GetDuration() const { return duration_; }
  virtual void SetRepeatCount(int32_t count) { repeat_count_ = count; }
  virtual void SetRepeatMode(uint32_t mode) { repeat_mode_ = mode; }
  virtual void SetFillBefore(bool fill) { fill_before_ = fill; }
  virtual void SetFillAfter(bool fill) { fill_after_ = fill; }
  virtual bool GetFillBefore() const { return fill_before_; }
  virtual bool GetFillAfter() const { return fill_after_; }
  virtual void SetCurve(uint8_t type) { curve_ = CreateCurve(type); }
  // 255 without a curve.
  virtual uint8_t GetCurveType() const { return curve_ ? curve_->GetType() : 255; }
  virtual void Rescale(int64_t start, int64_t duration);
  // True in every case, also when nothing was applied.
  virtual bool Update(int64_t pts, AnimatedProperties* target);
  virtual bool IsActiveAt(int64_t pts);
  virtual std::shared_ptr<FrameAnimation> Clone() const { return nullptr; }
  virtual void Apply(AnimatedProperties* target, float progress, float value) {
    (void)target;
    (void)progress;
    (void)value;
  }

  void SetId(int32_t id) { id_ = id; }
  int32_t GetId() const { return id_; }
  int32_t GetKind() const { return kind_; }

  // Types 0 to 8; empty for any other type.
  static std::shared_ptr<AnimationCurve> CreateCurve(uint8_t type);

 private:
  int32_t id_ = 0;
  int32_t kind_;
  int64_t start_time_ = -1;
  int64_t delay_ = 0;
  int64_t duration_ = 0;
  bool fill_before_ = false;
  bool fill_after_ = false;
  int32_t repeat_count_ = 0;
  uint32_t repeat_mode_ = 0;
  std::shared_ptr<AnimationCurve> curve_;
};
