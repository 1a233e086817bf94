// Stand-in of the NDK media codec library (libmediandk.so) that really decodes: H.264 and HEVC
// through libavcodec, written into output buffers in a device's layout (colour format, row
// stride and slice height padding chosen by the tests, 19 / 21 / 39 / 0x7FA30C03 tiled /
// 0x7FA30C04). Synchronous underneath: a queued input is sent to the decoder at once; outputs
// are taken when the caller dequeues them. The library sees callers only through the exported
// C functions, looked up by name as on a device.
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include "base/thread/mutex.h"

namespace {

constexpr int kOk = 0;
constexpr int kErrorUnknown = -10000;
constexpr int kErrorInvalid = -10001;
constexpr ssize_t kTryAgain = -1;
constexpr ssize_t kFormatChanged = -2;
constexpr uint32_t kFlagConfig = 2;
constexpr uint32_t kFlagEos = 4;
constexpr int kInputs = 4;
constexpr int kOutputs = 6;

// An alignment of 1 adds no padding. AMediaCodec_configure copies the global value, so a later
// HostMediaCodecSetOutputLayout reaches only codecs configured after it.
struct Layout {
  int color = 21;
  int stride_align = 1;
  int slice_align = 1;
  int input_capacity = 2 << 20;
};
Mutex g_layout_mutex;
Layout g_layout PXNE_GUARDED_BY(g_layout_mutex);
// Test controls: no free input buffer / no output at all while set.
std::atomic<bool> g_input_stall{false};
std::atomic<bool> g_output_stall{false};

// Rounds up by division, so the alignment need not be a power of two. Align(1080, 16) is 1095 / 16
// * 16 = 1088.
int Align(int v, int a) { return a > 1 ? (v + a - 1) / a * a : v; }

}  // namespace

struct ANativeWindow;

struct AMediaFormat {
  std::map<std::string, int32_t> ints;
  std::map<std::string, std::string> strings;
};

struct AMediaCodecBufferInfo {
  int32_t offset;
  int32_t size;
  int64_t presentationTimeUs;
  uint32_t flags;
};

// Callers name a buffer by its slot index. An input slot is taken on dequeue and stays busy while
// its entry waits in pending, until FeedLocked has passed the data on. An output slot is filled in
// AMediaCodec_dequeueOutputBuffer and stays busy until AMediaCodec_releaseOutputBuffer. A flush
// frees both kinds.
struct AMediaCodec {
  Mutex mutex;
  CondVar cv;
  std::string mime;
  const AVCodec* codec = nullptr;
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  Layout layout;
  bool configured = false;
  bool started = false;
  int width = 0;
  int height = 0;
  ANativeWindow* window = nullptr;
  std::vector<uint8_t> inputs[kInputs];
  bool input_busy[kInputs] = {};
  struct Pending {
    std::vector<uint8_t> data;
    int64_t pts;
    uint32_t flags;
    int index;
  };
  std::deque<Pending> pending;  // inputs the decoder did not take yet
  std::vector<uint8_t> outputs[kOutputs];
  bool output_busy[kOutputs] = {};
  AMediaCodecBufferInfo output_info[kOutputs] = {};
  // The end of the stream takes three steps: wanted once the flagged input is reached, sent once
  // the decoder was told to drain, out once the empty end buffer went to the caller.
  bool eos_wanted = false;
  bool eos_sent = false;
  bool eos_out = false;
  bool format_known = false;
  int out_width = 0;
  int out_height = 0;
  int stride = 0;
  int slice = 0;
  int rendered = 0;
  // Output slot that is filled and busy but not yet returned, because kFormatChanged went out in
  // its place; -1 for none.
  int held = -1;
};

namespace {

// Writes one decoded picture into a device-layout buffer.
void WritePicture(AMediaCodec* c, const AVFrame* f, std::vector<uint8_t>* out) {
  // Chroma sizes round up, so a 5x5 picture has 3x3 chroma. The frame has to be planar 4:2:0 with
  // 8-bit samples, as all three planes are read one byte per sample.
  const int w = f->width, h = f->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  const int stride = c->stride, slice = c->slice;
  const int color = c->layout.color;
  if (color == 0x7FA30C03) {
    // 64x32 tiles, two planes: the inverse of the device's tile walk.
    const int tw = (((w - 1) / 64 + 2) / 2) * 2;
    const int th = (h - 1) / 32 + 1;
    const int tc = (h / 2 - 1) / 32 + 1;
    size_t chroma_start = static_cast<size_t>(tw) * th * 2048;
    // Chroma starts on a multiple of 8192 bytes, four tiles. At 640x480 the 10 * 15 = 150 luma
    // tiles take 307200 bytes; 150 is not a multiple of 4, so the start moves up to 311296.
    if ((tw * th) & 2) chroma_start = (chroma_start + 8191) / 8192 * 8192;
    out->assign(chroma_start + static_cast<size_t>(tw) * tc * 2048 + 8192, 0);
    // Maps tile column x of row y, out of n rows, to the tile's place in memory. Rows are
    // interleaved in pairs: row 0 puts columns 0 to 7 at 0, 1, 6, 7, 8, 9, 14, 15 and row 1 puts
    // them at 2, 3, 4, 5, 10, 11, 12, 13. With n odd the last row has no partner and is stored in
    // plain order.
    auto pos = [&](int x, int y, int n) {
      int p = x + (y & ~1) * tw;
      if (y & 1) {
        p += (x & ~3) + 2;
      } else if (!((n & 1) && y == n - 1)) {
        p += (x + 2) & ~3;
      }
      return p;
    };
    for (int y = 0; y < th; ++y) {
      for (int x = 0; x < (w + 63) / 64; ++x) {
        uint8_t* tile = out->data() + static_cast<size_t>(pos(x, y, th)) * 2048;
        for (int r = 0; r < 32 && 32 * y + r < h; ++r) {
          const int n = std::min(64, w - 64 * x);
          memcpy(tile + r * 64, f->data[0] + (32 * y + r) * f->linesize[0] + 64 * x, n);
        }
        // A chroma tile holds 32 rows of UV pairs and so serves two luma tile rows, the even one
        // in its first 1024 bytes and the odd one in the rest. For y = 3 that is the second half
        // of chroma tile row 1, chroma rows 48 to 63.
        uint8_t* ctile = out->data() + chroma_start + static_cast<size_t>(pos(x, y / 2, tc)) * 2048 + ((y & 1) ? 1024 : 0);
        for (int k = 0; k < 16 && 16 * y + k < ch; ++k) {
          const int row = 16 * y + k;
          for (int b = 0; b < 64 && 64 * x + b < 2 * cw && 64 * x + b < w; b += 2) {
            const int cx = (64 * x + b) / 2;
            ctile[k * 64 + b] = f->data[1][row * f->linesize[1] + cx];
            ctile[k * 64 + b + 1] = f->data[2][row * f->linesize[2] + cx];
          }
        }
      }
    }
    return;
  }
  const size_t luma = static_cast<size_t>(stride) * slice;
  // The extra stride makes room when slice is odd: with stride 8 and slice 5, luma is 40 and luma
  // * 3 / 2 is 60, which leaves 20 bytes for chroma, but three chroma rows need 24.
  out->assign(luma * 3 / 2 + stride, 0);
  for (int y = 0; y < h; ++y) memcpy(out->data() + y * stride, f->data[0] + y * f->linesize[0], w);
  uint8_t* chroma = out->data() + luma;
  if (color == 19) {
    uint8_t* u = chroma;
    // The same spacing that ToRgba reads for colour 19: with stride 1920 and slice 1088, V starts
    // 522240 bytes after U.
    uint8_t* v = chroma + luma / 4;
    for (int y = 0; y < ch; ++y) {
      memcpy(u + y * (stride / 2), f->data[1] + y * f->linesize[1], cw);
      memcpy(v + y * (stride / 2), f->data[2] + y * f->linesize[2], cw);
    }
    return;
  }
  const bool vu = color == 39;
  for (int y = 0; y < ch; ++y) {
    uint8_t* row = chroma + y * stride;
    for (int x = 0; x < cw; ++x) {
      row[2 * x] = f->data[vu ? 2 : 1][y * f->linesize[1] + x];
      row[2 * x + 1] = f->data[vu ? 1 : 2][y * f->linesize[2] + x];
    }
  }
}

// Hands queued inputs to the decoder while it takes them. Under the codec's mutex.
void FeedLocked(AMediaCodec* c) {
  while (!c->pending.empty()) {
    auto& p = c->pending.front();
    int rc = 0;
    if (p.flags & kFlagEos) {
      // Draining starts once the decoder has taken every packet (see the output side): a drain
      // sent while its last packet still waits inside would drop that packet.
      c->eos_wanted = true;
    } else if (!p.data.empty()) {  // an empty buffer carries nothing; to libavcodec it would mean the end
      av_packet_unref(c->packet);
      c->packet->data = p.data.data();
      c->packet->size = static_cast<int>(p.data.size());
      c->packet->pts = p.pts;
      rc = avcodec_send_packet(c->ctx, c->packet);
      // The packet only borrows the entry's bytes, so the pointer is cleared before the entry is
      // popped below.
      c->packet->data = nullptr;
      c->packet->size = 0;
    }
    // The entry stays in front with its slot busy, to be tried again later. Any other result, a
    // decode error included, counts as taken, so a bad packet does not block those behind it.
    if (rc == AVERROR(EAGAIN)) return;  // frames must come out first
    if (p.index >= 0) c->input_busy[p.index] = false;
    c->pending.pop_front();
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void HostMediaCodecSetOutputLayout(int color, int stride_align,
                                                                          int slice_align, int input_capacity) {
  MutexLock lock(&g_layout_mutex);
  g_layout.color = color;
  g_layout.stride_align = stride_align;
  g_layout.slice_align = slice_align;
  g_layout.input_capacity = input_capacity > 0 ? input_capacity : (2 << 20);
}

// Applies to the whole process. A dequeue call reads its switch once on entry: it then returns
// kTryAgain at once, whatever its timeout, while a call already waiting is not interrupted.
__attribute__((visibility("default"))) void HostMediaCodecSetStalls(int input, int output) {
  g_input_stall.store(input != 0);
  g_output_stall.store(output != 0);
}

__attribute__((visibility("default"))) int HostMediaCodecRenderedCount(AMediaCodec* c) {
  if (!c) return 0;
  MutexLock lock(&c->mutex);
  return c->rendered;
}

// Goes by lower-case substrings, HEVC first, so "test.h265.decoder" gives video/hevc; a name with
// none of them gives null. Only the type is stored here, and AMediaCodec_configure opens the
// decoder.
AMediaCodec* AMediaCodec_createCodecByName(const char* name) {
  if (!name) return nullptr;
  const std::string n = name;
  const char* mime = nullptr;
  if (n.find("hevc") != std::string::npos || n.find("h265") != std::string::npos) {
    mime = "video/hevc";
  } else if (n.find("avc") != std::string::npos || n.find("h264") != std::string::npos) {
    mime = "video/avc";
  }
  if (!mime) return nullptr;
  auto* c = new AMediaCodec;
  c->mime = mime;
  return c;
}

AMediaCodec* AMediaCodec_createDecoderByType(const char* mime) {
  if (!mime) return nullptr;
  const std::string m = mime;
  if (m != "video/avc" && m != "video/hevc") return nullptr;
  auto* c = new AMediaCodec;
  c->mime = m;
  return c;
}

int AMediaCodec_configure(AMediaCodec* c, const AMediaFormat* format, ANativeWindow* window, void* /*crypto*/,
                          uint32_t flags) {
  if (!c || !format || flags != 0 || c->configured) return kErrorInvalid;
  auto w = format->ints.find("width");
  auto h = format->ints.find("height");
  if (w == format->ints.end() || h == format->ints.end() || w->second <= 0 || h->second <= 0) return kErrorInvalid;
  c->codec = avcodec_find_decoder(c->mime == "video/hevc" ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (!c->codec) return kErrorUnknown;
  c->ctx = avcodec_alloc_context3(c->codec);
  // With more than one thread the decoder may hold pictures back until more packets or a drain
  // arrive, so an input need not give an output at once.
  c->ctx->thread_count = 2;
  if (avcodec_open2(c->ctx, c->codec, nullptr) < 0) {
    avcodec_free_context(&c->ctx);
    return kErrorUnknown;
  }
  c->frame = av_frame_alloc();
  c->packet = av_packet_alloc();
  {
    MutexLock lock(&g_layout_mutex);
    c->layout = g_layout;
  }
  c->width = w->second;
  c->height = h->second;
  // Kept as a bare pointer with no reference taken, so the caller has to keep the window alive
  // while the codec may render to it.
  c->window = window;
  for (auto& in : c->inputs) in.assign(static_cast<size_t>(c->layout.input_capacity), 0);
  c->configured = true;
  return kOk;
}

int AMediaCodec_start(AMediaCodec* c) {
  if (!c || !c->configured) return kErrorInvalid;
  MutexLock lock(&c->mutex);
  c->started = true;
  return kOk;
}

int AMediaCodec_stop(AMediaCodec* c) {
  if (!c) return kErrorInvalid;
  MutexLock lock(&c->mutex);
  c->started = false;
  c->cv.NotifyAll();
  return kOk;
}

int AMediaCodec_flush(AMediaCodec* c) {
  if (!c || !c->configured) return kErrorInvalid;
  MutexLock lock(&c->mutex);
  // This also ends a drain, so input is accepted again after the end of the stream. Slot indices
  // the caller still holds become invalid. format_known stays set, so pictures of the same size do
  // not announce the format again.
  avcodec_flush_buffers(c->ctx);
  c->pending.clear();
  for (bool& b : c->input_busy) b = false;
  for (bool& b : c->output_busy) b = false;
  c->held = -1;
  c->eos_wanted = c->eos_sent = c->eos_out = false;
  c->cv.NotifyAll();
  return kOk;
}

// The libavcodec free calls accept null fields, so a codec that was never configured can be
// deleted too. No other call may be running on it.
int AMediaCodec_delete(AMediaCodec* c) {
  if (!c) return kErrorInvalid;
  av_frame_free(&c->frame);
  av_packet_free(&c->packet);
  avcodec_free_context(&c->ctx);
  delete c;
  return kOk;
}

// The caller frees the result with AMediaFormat_delete. Crop edges are inclusive: 1080 lines give
// crop-bottom 1079 even when slice-height is 1088. Before the first picture the sizes are 0 and
// those edges -1.
AMediaFormat* AMediaCodec_getOutputFormat(AMediaCodec* c) {
  if (!c) return nullptr;
  MutexLock lock(&c->mutex);
  auto* f = new AMediaFormat;
  f->strings["mime"] = c->mime;
  f->ints["width"] = c->out_width;
  f->ints["height"] = c->out_height;
  f->ints["stride"] = c->stride;
  f->ints["slice-height"] = c->slice;
  f->ints["color-format"] = c->layout.color;
  f->ints["crop-left"] = 0;
  f->ints["crop-top"] = 0;
  f->ints["crop-right"] = c->out_width - 1;
  f->ints["crop-bottom"] = c->out_height - 1;
  return f;
}

ssize_t AMediaCodec_dequeueInputBuffer(AMediaCodec* c, int64_t timeout_us) {
  if (!c) return kErrorInvalid;
  MutexLock lock(&c->mutex);
  if (!c->started) return kErrorInvalid;
  if (g_input_stall.load()) return kTryAgain;
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout_us > 0 ? timeout_us : 0);
  while (true) {
    FeedLocked(c);
    for (int i = 0; i < kInputs; ++i) {
      if (!c->input_busy[i]) {
        c->input_busy[i] = true;
        return i;
      }
    }
    // A timeout of 0 makes one attempt. After a wake-up the search starts over, since another
    // thread may have taken the freed slot.
    if (timeout_us == 0 || !c->cv.WaitUntil(&lock, until)) return kTryAgain;
  }
}

uint8_t* AMediaCodec_getInputBuffer(AMediaCodec* c, size_t index, size_t* out_size) {
  if (!c || index >= static_cast<size_t>(kInputs)) return nullptr;
  MutexLock lock(&c->mutex);
  if (!c->input_busy[index]) return nullptr;
  if (out_size) *out_size = c->inputs[index].size();
  return c->inputs[index].data();
}

int AMediaCodec_queueInputBuffer(AMediaCodec* c, size_t index, int64_t offset, size_t size, uint64_t pts,
                                 uint32_t flags) {
  if (!c || index >= static_cast<size_t>(kInputs)) return kErrorInvalid;
  MutexLock lock(&c->mutex);
  if (!c->started || !c->input_busy[index] || offset < 0 ||
      static_cast<size_t>(offset) + size > c->inputs[index].size()) {
    return kErrorInvalid;
  }
  AMediaCodec::Pending p;
  p.data.assign(c->inputs[index].data() + offset, c->inputs[index].data() + offset + size);
  // libavcodec may read past the end of a packet and wants zeroed padding there. Growing writes
  // the zeros and shrinking keeps the allocation, so they stay behind the data while size() gives
  // the real length.
  p.data.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  p.data.resize(size);
  p.pts = static_cast<int64_t>(pts);
  p.flags = flags;
  p.index = static_cast<int>(index);
  // Configuration data rides in front of the next picture, as the decoder reads it in-band.
  c->pending.push_back(std::move(p));
  (void)kFlagConfig;
  FeedLocked(c);
  c->cv.NotifyAll();
  return kOk;
}

ssize_t AMediaCodec_dequeueOutputBuffer(AMediaCodec* c, AMediaCodecBufferInfo* info, int64_t timeout_us) {
  if (!c || !info) return kErrorInvalid;
  MutexLock lock(&c->mutex);
  if (!c->started) return kErrorInvalid;
  if (g_output_stall.load()) return kTryAgain;
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout_us > 0 ? timeout_us : 0);
  while (true) {
    // A picture held back behind a format change goes out first.
    if (c->held >= 0) {
      const int slot = c->held;
      c->held = -1;
      *info = c->output_info[slot];
      return slot;
    }
    // With every output slot busy no frame is taken from the decoder, so unreleased buffers in
    // time hold back the input too.
    int slot = -1;
    for (int i = 0; i < kOutputs && slot < 0; ++i)
      if (!c->output_busy[i]) slot = i;
    if (slot >= 0 && !c->eos_out) {
      const int rc = avcodec_receive_frame(c->ctx, c->frame);
      if (rc == 0) {
        const bool changed = !c->format_known || c->frame->width != c->out_width || c->frame->height != c->out_height;
        if (changed) {
          c->format_known = true;
          c->out_width = c->frame->width;
          c->out_height = c->frame->height;
          c->stride = Align(c->out_width, c->layout.stride_align);
          c->slice = Align(c->out_height, c->layout.slice_align);
        }
        WritePicture(c, c->frame, &c->outputs[slot]);
        c->output_busy[slot] = true;
        c->output_info[slot] = {0, static_cast<int32_t>(c->outputs[slot].size()), c->frame->pts, 0};
        av_frame_unref(c->frame);
        // Taking a frame out can make room for a packet the decoder refused before.
        FeedLocked(c);
        if (changed) {
          // The new format is announced before the first buffer of that size.
          c->held = slot;
          return kFormatChanged;
        }
        *info = c->output_info[slot];
        return slot;
      }
      if (rc == AVERROR(EAGAIN) && c->eos_wanted && !c->eos_sent && c->pending.empty()) {
        // Every packet is inside and decoded as far as it goes: now drain.
        avcodec_send_packet(c->ctx, nullptr);
        c->eos_sent = true;
        // Tries again without waiting, so even a call with timeout 0 can return a drained picture.
        continue;
      }
      // The end uses a slot of its own with size 0. AMediaCodec_getOutputBuffer gives null for it,
      // and the caller releases it like a picture. No more output follows until a flush.
      if (rc == AVERROR_EOF && c->eos_sent) {
        c->eos_out = true;
        c->outputs[slot].clear();
        c->output_busy[slot] = true;
        c->output_info[slot] = {0, 0, 0, kFlagEos};
        *info = c->output_info[slot];
        return slot;
      }
      FeedLocked(c);
    }
    if (timeout_us == 0 || !c->cv.WaitUntil(&lock, until)) return kTryAgain;
  }
}

uint8_t* AMediaCodec_getOutputBuffer(AMediaCodec* c, size_t index, size_t* out_size) {
  if (!c || index >= static_cast<size_t>(kOutputs)) return nullptr;
  MutexLock lock(&c->mutex);
  if (!c->output_busy[index] || c->outputs[index].empty()) return nullptr;
  if (out_size) *out_size = c->outputs[index].size();
  return c->outputs[index].data();
}

int AMediaCodec_releaseOutputBuffer(AMediaCodec* c, size_t index, bool render) {
  if (!c || index >= static_cast<size_t>(kOutputs)) return kErrorInvalid;
  // The picture is copied under the lock, because the slot can be refilled as soon as it is free.
  // The window is called after unlocking, so its work does not hold up other calls on this codec.
  std::vector<uint8_t> picture;
  ANativeWindow* window = nullptr;
  int32_t layout[5] = {};
  int64_t pts = 0;
  {
    MutexLock lock(&c->mutex);
    if (!c->output_busy[index]) return kErrorInvalid;
    if (render && c->window && !c->outputs[index].empty()) {
      // Rendering hands the picture to the window's surface texture, as the platform does.
      picture = c->outputs[index];
      window = c->window;
      layout[0] = c->out_width;
      layout[1] = c->out_height;
      layout[2] = c->stride;
      layout[3] = c->slice;
      layout[4] = c->layout.color;
      pts = c->output_info[index].presentationTimeUs;
    }
    c->output_busy[index] = false;
    // Counts each release that asks for rendering, also without a window or for the empty end
    // buffer.
    if (render) ++c->rendered;
    FeedLocked(c);
    c->cv.NotifyAll();
  }
  if (window) {
    // The window stand-in lives in the process already (the app links it); looked up, not linked.
    using Queue = int32_t (*)(ANativeWindow*, const uint8_t*, size_t, int64_t, const int32_t*);
    // Looked up once per process: if the name is not found for the first picture, later ones are
    // not queued either.
    static const auto queue = reinterpret_cast<Queue>(dlsym(RTLD_DEFAULT, "HostNativeWindowQueuePicture"));
    if (queue) queue(window, picture.data(), picture.size(), pts, layout);
  }
  return kOk;
}

#ifndef HOST_MEDIANDK_WITHOUT_SURFACE_SWITCH
// Takes effect from the next release; null stops pictures from being queued. Defining the macro
// above leaves the function out, so a lookup by name finds nothing.
int AMediaCodec_setOutputSurface(AMediaCodec* c, ANativeWindow* window) {
  if (!c) return kErrorInvalid;
  MutexLock lock(&c->mutex);
  c->window = window;
  return kOk;
}
#endif

AMediaFormat* AMediaFormat_new() { return new AMediaFormat; }

// Deleting null does nothing and still returns kOk.
int AMediaFormat_delete(AMediaFormat* f) {
  delete f;
  return kOk;
}

void AMediaFormat_setString(AMediaFormat* f, const char* name, const char* value) {
  if (f && name && value) f->strings[name] = value;
}

void AMediaFormat_setInt32(AMediaFormat* f, const char* name, int32_t value) {
  if (f && name) f->ints[name] = value;
}

#ifndef HOST_MEDIANDK_BROKEN
// Leaves *out untouched when the name was not set as an integer; a string under the same name does
// not count. HOST_MEDIANDK_BROKEN removes this function from the library.
bool AMediaFormat_getInt32(AMediaFormat* f, const char* name, int32_t* out) {
  if (!f || !name || !out) return false;
  auto it = f->ints.find(name);
  if (it == f->ints.end()) return false;
  *out = it->second;
  return true;
}
#endif

}  // extern "C"
