// The conference mixer: a table of ports, each with an optional input (a source) and output (a
// sink). One Process call mixes one 10 ms block at 44.1 kHz: every output receives the mix of at
// most three of the loudest other inputs, with volume ramps, mutes and a clipping-free decay
// gain. Creates no thread; every call may come from any thread (one mutex serialises them).
#pragma once

#include <stdint.h>

#include "base/thread/mutex.h"


constexpr int kConfMixerMaxPorts = 101;
constexpr int kConfMixerMaxMixed = 3;
constexpr int kConfMixerSamples = 441;
// Two planes (left, right) of 441 samples, the second right after the first.
constexpr int kConfMixerPlaneSamples = 2 * kConfMixerSamples;

// Status a source reports.
enum MixerSourceStatus {
  kMixerSourceData = 0,
  kMixerSourceNotReady = 1,
  kMixerSourceSilence = 2,
};

struct MixerPullArgs {
  int16_t* planes;
  int32_t count;
  int32_t status;
};

struct MixerPushArgs {
  const int16_t* planes;
  int32_t count;
};

class MixerSource {
 public:
  virtual ~MixerSource() = default;
  // Fills args->planes (two planes of 441) and sets count and status. Called under the mixer
  // lock: must not call back into the mixer.
  virtual void PullForMixer(MixerPullArgs* args) = 0;
};

class MixerSink {
 public:
  virtual ~MixerSink() = default;
  // Receives the port's mixed planes. Called under the mixer lock: must not call back into the
  // mixer.
  virtual int PushFromMixer(const MixerPushArgs& args) = 0;
};

// Gains are Q10 (sample * gain >> 10); decay gains Q7 (128 = unity).
struct MixerPort {
  MixerSink* output = nullptr;
  MixerSource* input = nullptr;
  int32_t output_energy = 0;
  int32_t input_energy = 0;
  int32_t input_volume = 10;
  int32_t input_target_gain = 1024;
  int32_t input_gain = 1024;
  int16_t input_mute = 0;
  int32_t input_shift = 10;
  int32_t output_volume = 5;
  int32_t output_target_gain = 1024;
  int32_t output_gain = 1024;
  int32_t self_mix = 0;
  int16_t output_mute = 0;
  int32_t output_shift = 10;
  // Bit 0: input processed; bit 1: output processed. Never cleared.
  int16_t processed = 0;
  int16_t input_planes[kConfMixerPlaneSamples] = {};
  int16_t output_planes[kConfMixerPlaneSamples] = {};
  int32_t decay_gain[2] = {128, 128};
};

// Q10 gains by volume index 0..10.
extern const int32_t kConfInputVolumeTable[11];
extern const int32_t kConfOutputVolumeTable[11];

// Moves the gain one unit toward the target per sample position and scales both planes,
// saturating; stores the final gain capped at 2048.
void ConfGainRamp(int16_t* planes, int32_t* gain, int32_t target, int32_t shift);
// Mean absolute value of the two planes (integer division).
int32_t ConfFrameEnergy(const int16_t* planes);
// Mixes count samples of the sources' planes into out with the Q7 decay gain *gain, lowering it
// at once where the sum would clip and recovering by 3 per sample. A stored gain above 128 is
// logged and nothing is mixed.
void ConfDecayMix(int32_t* gain, const int16_t* const* sources, int source_count, int16_t* out, int count);

class ConfMixer {
 public:
  // More than 101 ports: logged, 1. Otherwise *out is the mixer and 0 (2 when memory runs out).
  static int Create(int max_ports, ConfMixer** out);
  static void Destroy(ConfMixer* mixer);

  // The lowest free id, or -1 when every slot is taken.
  int RequestPort();
  void FreePort(int id);
  // -1 when the side is already set (logged) or the id has no port.
  int AttachDecoder(MixerSource* source, int id);
  int AttachEncoder(MixerSink* sink, int id);
  void DetachDecoder(int id);
  void DetachEncoder(int id);
  // The same object as the port's input and output; the port becomes the master port.
  int AttachMaster(MixerSource* source, MixerSink* sink, int id);
  void DetachMaster(int id);

  // Index clamped to 0..10. 4 for an id without a port (logged).
  int SetInputVolume(int id, int index);
  int SetOutputVolume(int id, int index);
  int SetInputMute(int id, int16_t mute);
  int SetOutputMute(int id, int16_t mute);

  // One mix. 6 when an input was not ready (outputs not pushed); otherwise 0, and result (room for
  // 882 samples), when given, receives port 0's output planes (zeros without a port 0).
  int Process(int16_t* result);

  int port_count() const;
  int master_port() const;
  int max_ports() const { return max_ports_; }
  int max_mixed() const { return max_mixed_; }
  // Tests and the engine read a port's state between runs; nullptr for a free slot.
  const MixerPort* port(int id) const;
  // The ranking of the last run, highest energy first.
  const int32_t* ranking() const { return ranking_; }
  const int32_t* energies() const { return energies_; }

 private:
  ConfMixer(int max_ports);
  ~ConfMixer();
  MixerPort* PortLocked(int id) const PXNE_REQUIRES(mutex_);
  int PullInputs() PXNE_REQUIRES(mutex_);
  void RankInputs() PXNE_REQUIRES(mutex_);
  void MixOutputs() PXNE_REQUIRES(mutex_);
  void PushOutputs() PXNE_REQUIRES(mutex_);

  const int max_ports_;
  const int max_mixed_ = kConfMixerMaxMixed;
  mutable Mutex mutex_;
  int port_count_ PXNE_GUARDED_BY(mutex_) = 0;
  int master_port_ PXNE_GUARDED_BY(mutex_) = -1;
  int32_t energies_[kConfMixerMaxPorts] PXNE_GUARDED_BY(mutex_) = {};
  int32_t ranking_[kConfMixerMaxPorts] PXNE_GUARDED_BY(mutex_) = {};
  MixerPort* ports_[kConfMixerMaxPorts] PXNE_GUARDED_BY(mutex_) = {};
  // Signalled after each run; nothing waits on it yet.
  Mutex done_mutex_;
  CondVar done_;
};
