/*
 * Mixes the ports of a conference in blocks of 441 samples per plane, the left plane stored before
 * the right. One Process call runs four stages under a single lock: it pulls and scales the
 * inputs, ranks the ports by smoothed energy, builds for each port with an output a mix of the
 * loudest other ports, then scales that mix and pushes it to the sink. Volumes, mutes and
 * attachments change under the same lock, so they take effect between blocks. Gains and energies
 * stay in the port from block to block, which lets volume changes slide.
 */
#include "audio/conference/conf_mixer.h"

#include <string.h>

#include <new>

#include "audio/dsp/conf_log.h"
#include "base/thread/mutex.h"

// Gains in fixed point: the port's shift decides what counts as unity, namely 1 << shift. Each
// step is about 1.26 times the one before, and index 0 is silence.
const int32_t kConfInputVolumeTable[11] = {0, 128, 161, 203, 256, 322, 406, 512, 645, 813, 1024};
// Steps are coarse up to 1024, about 1.7 times each, and finer above it, about 1.14 to 1.18 times.
const int32_t kConfOutputVolumeTable[11] = {0, 128, 215, 361, 606, 1024, 1167, 1330, 1517, 1729, 2048};

namespace {

constexpr int32_t kMaxGain = 2048;
// Unity for ConfDecayMix, which shifts its products right by 7.
constexpr int32_t kUnityDecay = 128;

int16_t Saturate(int32_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

int ClampIndex(int index) {
  // Negative indexes would read before the table.
  if (index < 0) return 0;
  return index > 10 ? 10 : index;
}

// A quarter of the old value plus three quarters of the new: 1000 followed by 2000 gives 250 +
// 1500 = 1750. The ranking thus follows a new talker within a few blocks but is less jumpy than
// with raw energies.
int32_t Smooth(int32_t energy, int32_t e) {
  return static_cast<int32_t>(static_cast<uint32_t>(energy) / 4u + (3u * static_cast<uint32_t>(e)) / 4u);
}

}  // namespace

// Moves the gain by 1 per sample towards the target, so a volume change makes no audible step.
// From 128 to 1024 takes 896 samples, two blocks and 14 samples of a third; the gain reached is
// stored for the next block. Both planes use the same gain at each index, which keeps the stereo
// balance.
void ConfGainRamp(int16_t* planes, int32_t* gain, int32_t target, int32_t shift) {
  int32_t g = *gain;
  int16_t* right = planes + kConfMixerSamples;
  if (g == target) {
    // Steady gain: unity leaves the planes as they are; otherwise one scale for all samples.
    if (shift >= 0 && shift < 31 && g == (1 << shift)) return;
    for (int i = 0; i < kConfMixerPlaneSamples; ++i) planes[i] = Saturate((planes[i] * g) >> shift);
    *gain = g > kMaxGain ? kMaxGain : g;
    return;
  }
  for (int i = 0; i < kConfMixerSamples; ++i) {
    if (g < target) {
      ++g;
    } else if (g > target) {
      --g;
    }
    planes[i] = Saturate((planes[i] * g) >> shift);
    right[i] = Saturate((right[i] * g) >> shift);
  }
  *gain = g > kMaxGain ? kMaxGain : g;
}

// Mean absolute level over both planes. The sum stays below 882 * 32768, about 29 million, and
// fits 32 bits.
int32_t ConfFrameEnergy(const int16_t* planes) {
  int32_t sum = 0;
  for (int i = 0; i < kConfMixerPlaneSamples; ++i) sum += planes[i] < 0 ? -planes[i] : planes[i];
  return sum / kConfMixerPlaneSamples;
}

// Adds the sources under one common gain that drops at once when a sum would clip and then
// recovers slowly. The gain is handed back through the pointer, so the recovery continues in the
// next block.
void ConfDecayMix(int32_t* gain, const int16_t* const* sources, int source_count, int16_t* out, int count) {
  int32_t g = *gain;
  if (g > kUnityDecay) {
    ConfLog("[audio]: audio mixer's decay is err !\n");
    return;
  }
  for (int i = 0; i < count; ++i) {
    int32_t s = 0;
    for (int k = 0; k < source_count; ++k) s += sources[k][i];
    const int32_t product = g * s;
    // These bounds are the 16-bit range shifted left by 7. Two sources at 30000 give 128 * 60000 =
    // 7680000, which is too much; the gain falls to 4194175 / 60000 = 69 and the sample becomes
    // 32343.
    if (product >= -4194304 && product <= 4194303) {
      out[i] = static_cast<int16_t>(product >> 7);
    } else {
      // The largest gain below g that keeps the sample within range.
      int32_t k = s > 0 ? 4194175 / s : 4194176 / -s;
      if (k >= g) k = g - 1;
      if (k < 1) k = 1;
      out[i] = Saturate((k * s) >> 7);
      g = k;
    }
    // Recovers 3 per sample: from 69 back to 128 takes 20 samples without another overload.
    if (g < kUnityDecay) {
      g += 3;
      if (g > kUnityDecay) g = kUnityDecay;
    }
  }
  *gain = g;
}

// Returns 0 on success, 1 for too many ports and 2 for a null out pointer or failed allocation. A
// negative count yields a mixer without ports.
int ConfMixer::Create(int max_ports, ConfMixer** out) {
  if (!out) return 2;
  *out = nullptr;
  if (max_ports > kConfMixerMaxPorts) {
    ConfLog("[audio]:maxPorts is too much !the maxPort is %d \n", kConfMixerMaxPorts);
    return 1;
  }
  if (max_ports < 0) max_ports = 0;
  *out = new (std::nothrow) ConfMixer(max_ports);
  return *out ? 0 : 2;
}

void ConfMixer::Destroy(ConfMixer* mixer) { delete mixer; }

ConfMixer::ConfMixer(int max_ports) : max_ports_(max_ports) {
  for (int i = 0; i < kConfMixerMaxPorts; ++i) ranking_[i] = i;
}

ConfMixer::~ConfMixer() {
  for (MixerPort* port : ports_) delete port;
}

// Takes no lock itself; the caller must hold mutex_. Null stands for both an id out of range and a
// slot without a port.
MixerPort* ConfMixer::PortLocked(int id) const {
  if (id < 0 || id >= max_ports_) return nullptr;
  return ports_[id];
}

// Hands out the lowest free id, so a freed id is reused first. Returns -1 when all slots are taken
// or the allocation fails.
int ConfMixer::RequestPort() {
  MutexLock lock(&mutex_);
  for (int id = 0; id < max_ports_; ++id) {
    if (ports_[id]) continue;
    ports_[id] = new (std::nothrow) MixerPort();
    if (!ports_[id]) return -1;
    ++port_count_;
    return id;
  }
  return -1;
}

void ConfMixer::FreePort(int id) {
  // The slot is emptied under the lock, so Process can no longer reach the port, and the delete
  // itself runs after the lock is released.
  MixerPort* freed = nullptr;
  {
    MutexLock lock(&mutex_);
    if (!PortLocked(id)) {
      ConfLog("[audio]:the portId is not exite !");
      return;
    }
    freed = ports_[id];
    ports_[id] = nullptr;
    --port_count_;
    if (master_port_ == id) master_port_ = -1;
  }
  delete freed;
}

int ConfMixer::AttachDecoder(MixerSource* source, int id) {
  MutexLock lock(&mutex_);
  MixerPort* port = PortLocked(id);
  if (!port) return -1;
  // A port takes one source at a time; the old one has to be detached first. AttachMaster, in
  // contrast, replaces both ends without asking.
  if (port->input) {
    ConfLog("[audio]:decPort[%d] is busy !", id);
    return -1;
  }
  port->input = source;
  return 0;
}

int ConfMixer::AttachEncoder(MixerSink* sink, int id) {
  MutexLock lock(&mutex_);
  MixerPort* port = PortLocked(id);
  if (!port) return -1;
  if (port->output) {
    ConfLog("[audio]:encPort[%d] is busy !", id);
    return -1;
  }
  port->output = sink;
  return 0;
}

// Process holds the same lock for its whole block, so once this returns the mixer is not inside a
// call to the source and will not start another.
void ConfMixer::DetachDecoder(int id) {
  MutexLock lock(&mutex_);
  if (MixerPort* port = PortLocked(id)) port->input = nullptr;
}

void ConfMixer::DetachEncoder(int id) {
  MutexLock lock(&mutex_);
  if (MixerPort* port = PortLocked(id)) port->output = nullptr;
}

int ConfMixer::AttachMaster(MixerSource* source, MixerSink* sink, int id) {
  MutexLock lock(&mutex_);
  MixerPort* port = PortLocked(id);
  if (!port) return -1;
  port->input = source;
  port->output = sink;
  master_port_ = id;
  return 0;
}

void ConfMixer::DetachMaster(int id) {
  MutexLock lock(&mutex_);
  if (MixerPort* port = PortLocked(id)) {
    port->input = nullptr;
    port->output = nullptr;
  }
}

int ConfMixer::SetInputVolume(int id, int index) {
  MutexLock lock(&mutex_);
  MixerPort* port = PortLocked(id);
  if (!port) {
    ConfLog("[audio]:conf %d,portId%d,port is invalid !\n", 0, id);
    return 4;
  }
  port->input_volume = ClampIndex(index);
  port->input_target_gain = kConfInputVolumeTable[port->input_volume];
  // Before the port's first block there is nothing to slide from, so the gain is set at once;
  // later PullInputs ramps it. Bit 1 of processed marks the input and bit 2 the output.
  if (!(port->processed & 1)) port->input_gain = port->input_target_gain;
  return 0;
}

int ConfMixer::SetOutputVolume(int id, int index) {
  MutexLock lock(&mutex_);
  MixerPort* port = PortLocked(id);
  if (!port) {
    ConfLog("[audio]:conf %d,portId%d,port is invalid !\n", 0, id);
    return 4;
  }
  port->output_volume = ClampIndex(index);
  port->output_target_gain = kConfOutputVolumeTable[port->output_volume];
  if (!(port->processed & 2)) port->output_gain = port->output_target_gain;
  return 0;
}

int ConfMixer::SetInputMute(int id, int16_t mute) {
  MutexLock lock(&mutex_);
  MixerPort* port = PortLocked(id);
  if (!port) {
    ConfLog("[audio]:conf %d,portId%d,port is invalid !\n", 0, id);
    return 4;
  }
  port->input_mute = mute;
  return 0;
}

int ConfMixer::SetOutputMute(int id, int16_t mute) {
  MutexLock lock(&mutex_);
  MixerPort* port = PortLocked(id);
  if (!port) {
    ConfLog("[audio]:conf %d,portId%d,port is invalid !\n", 0, id);
    return 4;
  }
  port->output_mute = mute;
  return 0;
}

int ConfMixer::port_count() const {
  MutexLock lock(&mutex_);
  return port_count_;
}

int ConfMixer::master_port() const {
  MutexLock lock(&mutex_);
  return master_port_;
}

const MixerPort* ConfMixer::port(int id) const {
  MutexLock lock(&mutex_);
  return PortLocked(id);
}

int ConfMixer::PullInputs() {
  for (int id = 0; id < max_ports_; ++id) {
    MixerPort* port = ports_[id];
    if (!port || !port->input) continue;
    MixerPullArgs args{port->input_planes, 0, kMixerSourceData};
    port->input->PullForMixer(&args);
    if (args.status == kMixerSourceNotReady) return 6;
    // A muted source is still pulled, so its stream keeps moving and does not resume with old
    // samples.
    if (args.status == kMixerSourceSilence || port->input_mute) {
      memset(port->input_planes, 0, sizeof(port->input_planes));
    }
    // Runs on silence too, so a volume set during a mute has already been reached when the sound
    // returns.
    ConfGainRamp(port->input_planes, &port->input_gain, port->input_target_gain, port->input_shift);
    port->processed |= 1;
  }
  return 0;
}

void ConfMixer::RankInputs() {
  for (int id = 0; id < max_ports_; ++id) {
    MixerPort* port = ports_[id];
    if (port && port->input) {
      port->input_energy = Smooth(port->input_energy, ConfFrameEnergy(port->input_planes));
      energies_[id] = port->input_energy;
    } else {
      energies_[id] = 0;
    }
  }
  // Stable insertion sort, highest energy first.
  for (int i = 0; i < max_ports_; ++i) {
    int32_t id = i;
    int j = i;
    // The strict comparison leaves equal energies in id order: 5, 9, 9 ranks as ports 1, 2, 0.
    // Only entries below i are read, and this pass has already written those, so the previous
    // ranking does not matter.
    while (j > 0 && energies_[ranking_[j - 1]] < energies_[id]) {
      ranking_[j] = ranking_[j - 1];
      --j;
    }
    ranking_[j] = id;
  }
}

void ConfMixer::MixOutputs() {
  // One rank more than can be mixed, because a port skips itself: with a limit of 3, four ranks
  // still leave three others.
  const int looked = max_mixed_ + 1 < max_ports_ ? max_mixed_ + 1 : max_ports_;
  for (int id = 0; id < max_ports_; ++id) {
    MixerPort* port = ports_[id];
    if (!port || !port->output) continue;
    const MixerPort* selected[kConfMixerMaxMixed + 1];
    int count = 0;
    for (int r = 0; r < looked && count < max_mixed_; ++r) {
      const int other = ranking_[r];
      if (other == id) continue;
      const MixerPort* candidate = ports_[other];
      if (candidate && candidate->input) selected[count++] = candidate;
    }
    // Port 0 can ask to hear itself. This comes on top of the limit, which is why the arrays have
    // one extra place.
    if (id == 0 && port->self_mix == 1 && port->input) selected[count++] = port;

    if (count == 0) {
      memset(port->output_planes, 0, sizeof(port->output_planes));
    } else if (count == 1) {
      // A single source cannot overflow, so it is copied without the decay gain.
      memcpy(port->output_planes, selected[0]->input_planes, sizeof(port->output_planes));
    } else {
      for (int plane = 0; plane < 2; ++plane) {
        const int16_t* sources[kConfMixerMaxMixed + 1];
        for (int k = 0; k < count; ++k) sources[k] = selected[k]->input_planes + plane * kConfMixerSamples;
        // Each plane has its own decay gain, so an overload on the left does not lower the right.
        ConfDecayMix(&port->decay_gain[plane], sources, count, port->output_planes + plane * kConfMixerSamples,
                     kConfMixerSamples);
      }
    }
  }
}

void ConfMixer::PushOutputs() {
  for (int id = 0; id < max_ports_; ++id) {
    MixerPort* port = ports_[id];
    if (!port || !port->output) continue;
    // Muting comes before the ramp and the energy, so the gain keeps moving and the measured
    // energy falls with the silence.
    if (port->output_mute) memset(port->output_planes, 0, sizeof(port->output_planes));
    ConfGainRamp(port->output_planes, &port->output_gain, port->output_target_gain, port->output_shift);
    port->processed |= 2;
    port->output_energy = Smooth(port->output_energy, ConfFrameEnergy(port->output_planes));
    port->output->PushFromMixer(MixerPushArgs{port->output_planes, kConfMixerSamples});
  }
}

// Returns 6 without mixing or pushing if a source is not ready; result is then left untouched.
// Otherwise result receives port 0's planes after mute and gain, or silence if there is no port 0.
int ConfMixer::Process(int16_t* result) {
  {
    MutexLock lock(&mutex_);
    if (PullInputs() != 0) return 6;
    RankInputs();
    MixOutputs();
    PushOutputs();
    if (result) {
      const MixerPort* first = PortLocked(0);
      if (first) {
        memcpy(result, first->output_planes, sizeof(first->output_planes));
      } else {
        memset(result, 0, kConfMixerPlaneSamples * sizeof(int16_t));
      }
    }
  }
  {
    // Taking the lock for a moment lets a thread that holds done_mutex_ on its way into a wait get
    // there before the notify, so it does not miss the wakeup.
    MutexLock lock(&done_mutex_);
  }
  done_.NotifyAll();
  return 0;
}
