// The encoder behind the Java stand-in of the hardware encoder bridge: libavcodec (libx264 or
// libx265) with the bridge's contract. Byte buffers come in the announced colour format; in
// surface mode each picture presented on the input surface's window (seen through X damage
// events) is read back and encoded, stamped frame index x 1/fps. A 2D texture handed to
// "encodeTexture" is read through a framebuffer of the caller's current GL context and drawn
// as a device's codec input surface would show it (texture row 0 at the bottom).
#include <GLES2/gl2.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <android/host_native_window.h>
#include <android/native_window_jni.h>
#include <jni.h>
#include <poll.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <future>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "base/thread/mutex.h"

namespace {

// Turns pictures into H.264 or H.265 packets held in a per-encoder queue that Java polls. Pictures
// arrive by byte buffer, by GL texture or from a capture thread watching an X11 window; all three
// paths fill the same reusable YUV 4:2:0 frame and pass it to EncodeLocked, which sends it to
// libavcodec and drains finished packets into the queue. One mutex per encoder guards that frame,
// the codec context and the queue. Java creates the encoder first, may attach one surface, signals
// end of stream to get the delayed packets out, and releases the handle last.
constexpr int kColorI420 = 19;
constexpr int kColorNV12 = 21;
constexpr int kColorNV21 = 39;
// Both Qcom values are read with the same tightly packed layout as the plain NV12 and NV21 ones.
constexpr int kColorNV12Qcom = 0x7FA30C00;
constexpr int kColorNV21Qcom = 0x7FA30C04;

// Process-wide sum over all encoders; releasing an encoder does not lower it.
std::atomic<int> g_surface_frames{0};

// One queue entry, pts in microseconds. The end-of-stream entry has eos set, empty data and pts 0.
struct Packet {
  std::vector<uint8_t> data;
  int64_t pts = 0;
  bool key = false;
  bool eos = false;
};

struct HostEncoder {
  // Guards ctx, frame, packet, out and flushed. The size and fps are written once in nativeCreate,
  // before any other thread can see the encoder, so they are read without it.
  Mutex mutex;
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::deque<Packet> out;
  // Set once by nativeSignalEndOfStream; from then on EncodeLocked refuses every picture.
  bool flushed = false;
  int width = 0;
  int height = 0;
  int fps = 30;
  // Surface mode.
  ANativeWindow* window = nullptr;
  std::thread capture;
  // Pipe that ends the capture thread's poll early: the thread waits on wake[0], Destroy writes to
  // wake[1]. Both stay -1 until a surface is attached.
  int wake[2] = {-1, -1};
  std::atomic<int> surface_frames{0};
  std::atomic<bool> stop{false};
  // Fed byte buffers: from then on the input surface is not read. A codec takes its input one
  // way; whatever lands on the window then is no picture of this stream.
  std::atomic<bool> buffer_input{false};
};

// Caller holds the mutex. One picture sent may yield no packet or several, since B-frames delay
// and reorder output, so this loops until the codec has nothing more to give. The bytes are copied
// because the AVPacket is unreferenced and reused on the next turn.
void DrainLocked(HostEncoder* e) {
  while (avcodec_receive_packet(e->ctx, e->packet) == 0) {
    Packet p;
    p.data.assign(e->packet->data, e->packet->data + e->packet->size);
    p.pts = av_rescale_q(e->packet->pts, e->ctx->time_base, AVRational{1, 1000000});
    p.key = (e->packet->flags & AV_PKT_FLAG_KEY) != 0;
    e->out.push_back(std::move(p));
    av_packet_unref(e->packet);
  }
}

// Caller holds the mutex and has already filled e->frame. Returns false after end of stream or
// when the codec rejects the frame; true means accepted, not that a packet is ready.
bool EncodeLocked(HostEncoder* e, int64_t pts_us, bool key) {
  if (e->flushed) return false;
  e->frame->pts = av_rescale_q(pts_us, AVRational{1, 1000000}, e->ctx->time_base);
  // The frame is reused, so the type must be reset to NONE as well, or one key request would carry
  // over to later pictures.
  e->frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(e->ctx, e->frame) < 0) return false;
  DrainLocked(e);
  return true;
}

// Semi-planar chroma into the frame's two planes; swap for NV21.
void FromSemiPlanar(HostEncoder* e, const uint8_t* src, bool vu) {
  const int w = e->width, h = e->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  // Copied row by row because linesize may be larger than the width through alignment padding,
  // while the source rows are packed.
  for (int y = 0; y < h; ++y) memcpy(e->frame->data[0] + y * e->frame->linesize[0], src + y * w, w);
  const uint8_t* uv = src + w * h;
  for (int y = 0; y < ch; ++y) {
    // The first byte of each chroma pair goes to plane 1 for NV12 and to plane 2 for NV21, so with
    // vu set the pointer named u addresses the V plane.
    uint8_t* u = e->frame->data[vu ? 2 : 1] + y * e->frame->linesize[1];
    uint8_t* v = e->frame->data[vu ? 1 : 2] + y * e->frame->linesize[2];
    const uint8_t* row = uv + y * w;
    for (int x = 0; x < cw; ++x) {
      u[x] = row[2 * x];
      v[x] = row[2 * x + 1];
    }
  }
}

// Expects packed Y, then U, then V. At 640x480, U starts at byte 307200 and V at 307200 + 320 *
// 240 = 384000.
void FromPlanar(HostEncoder* e, const uint8_t* src) {
  const int w = e->width, h = e->height, cw = w / 2, ch = h / 2;
  for (int y = 0; y < h; ++y) memcpy(e->frame->data[0] + y * e->frame->linesize[0], src + y * w, w);
  const uint8_t* u = src + w * h;
  const uint8_t* v = u + cw * ch;
  for (int y = 0; y < ch; ++y) {
    memcpy(e->frame->data[1] + y * e->frame->linesize[1], u + y * cw, cw);
    memcpy(e->frame->data[2] + y * e->frame->linesize[2], v + y * cw, cw);
  }
}

// Body of the capture thread, with an X connection of its own. It must answer through ready
// exactly once on every path, as nativeAttachSurface blocks on it; ready lives on that caller's
// stack and must not be touched after the answer.
void CaptureLoop(HostEncoder* e, Window window, std::promise<bool>* ready) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return ready->set_value(false);
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(d, &damage_event, &damage_error)) {
    XCloseDisplay(d);
    return ready->set_value(false);
  }
  // NonEmpty sends a notice only when the damage goes from empty to non-empty, so each notice must
  // be followed by XDamageSubtract or no further one arrives.
  Damage damage = XDamageCreate(d, window, XDamageReportNonEmpty);
  // What the window showed before anything was drawn (its mapping) is no picture.
  XDamageSubtract(d, damage, None, None);
  // Forces the server to handle the requests above, so that notices already raised are in the
  // queue and can be thrown away below.
  XSync(d, False);
  while (XPending(d)) {
    XEvent stale;
    XNextEvent(d, &stale);
  }
  // From here every presented picture is seen.
  ready->set_value(true);
  // Source and target sizes are equal, so this only converts colour and point sampling is enough.
  SwsContext* sws = sws_getContext(e->width, e->height, AV_PIX_FMT_BGR0, e->width, e->height, AV_PIX_FMT_YUV420P,
                                   SWS_POINT, nullptr, nullptr, nullptr);
  int64_t index = 0;
  while (!e->stop.load()) {
    // Xlib may already have read events into its own queue, where poll on the socket would not see
    // them, so the queue is checked first.
    if (!XPending(d)) {
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {e->wake[0], POLLIN, 0}};
      // The 200 ms limit makes the loop look at stop again even if no wake byte arrives.
      if (poll(fds, 2, 200) <= 0) continue;
      if (fds[1].revents) break;
    }
    XEvent event;
    XNextEvent(d, &event);
    if (event.type != damage_event + XDamageNotify) continue;
    // Every pending notice of this window is one presented picture at most.
    XDamageSubtract(d, damage, None, None);
    if (e->buffer_input.load()) continue;
    // The damage was cleared before this read, so a picture drawn during it raises a new notice
    // rather than going unseen.
    XImage* image = XGetImage(d, window, 0, 0, e->width, e->height, AllPlanes, ZPixmap);
    if (!image) continue;
    if (image->bits_per_pixel == 32 && sws) {
      const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(image->data)};
      const int stride[1] = {image->bytes_per_line};
      MutexLock lock(&e->mutex);
      // The codec may still hold references to the buffers of an earlier picture; this gives the
      // frame buffers of its own before they are overwritten.
      if (av_frame_make_writable(e->frame) == 0) {
        sws_scale(sws, src, stride, 0, e->height, e->frame->data, e->frame->linesize);
        // At 30 fps the stamps run 0, 33333, 66666. The index moves only when a picture was
        // accepted, so a refused one leaves no gap in time.
        if (EncodeLocked(e, index * 1000000 / e->fps, false)) {
          ++index;
          e->surface_frames.fetch_add(1);
          g_surface_frames.fetch_add(1);
        }
      }
    }
    XDestroyImage(image);
    // Encoded or not, the window may show the next picture now.
    HostNativeWindowPictureTaken(e->window);
  }
  sws_freeContext(sws);
  XDamageDestroy(d, damage);
  XCloseDisplay(d);
}

// The Java handle is the encoder's address; 0 becomes null, which the callers check for.
HostEncoder* Of(jlong handle) { return reinterpret_cast<HostEncoder*>(static_cast<intptr_t>(handle)); }

// Also cleans up an encoder that nativeCreate could not open, so it must cope with no thread, no
// pipe and no window.
void Destroy(JNIEnv* env, HostEncoder* e) {
  if (e->capture.joinable()) {
    e->stop.store(true);
    if (write(e->wake[1], "x", 1) < 0) {
    }
    // The thread uses the pipe, the window, the frame and the codec context, so it must have ended
    // before any of them is closed or freed.
    e->capture.join();
  }
  for (int fd : e->wake)
    if (fd >= 0) close(fd);
  if (e->window) {
    // Detaching comes before the release, so a producer waiting for a picture to be taken learns
    // that the reader is gone.
    HostNativeWindowSetConsumer(e->window, 0);
    ANativeWindow_release(e->window);
  }
  (void)env;
  avcodec_free_context(&e->ctx);
  av_frame_free(&e->frame);
  av_packet_free(&e->packet);
  delete e;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_vantor_ket_MediaCodecVideoEncoder_nativeCreate(JNIEnv*, jclass, jint codec_type,
                                                                                 jint width, jint height, jint kbps,
                                                                                 jint fps, jint key_interval_s,
                                                                                 jint b_frames) {
  // Odd sizes are refused because 4:2:0 chroma has half the width and height of the picture.
  if (width <= 0 || height <= 0 || fps <= 0 || (width & 1) || (height & 1)) return 0;
  // Type 3 selects H.264 and 4 selects H.265. Any other type looks up libx264 here but is turned
  // away by the next check.
  const AVCodec* codec = avcodec_find_encoder_by_name(codec_type == 4 ? "libx265" : "libx264");
  if (!codec || (codec_type != 3 && codec_type != 4)) return 0;
  av_log_set_level(AV_LOG_ERROR);
  auto* e = new HostEncoder;
  e->width = width;
  e->height = height;
  e->fps = fps;
  e->ctx = avcodec_alloc_context3(codec);
  e->ctx->width = width;
  e->ctx->height = height;
  e->ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  // Microsecond ticks, matching the stamps Java passes in and reads back.
  e->ctx->time_base = AVRational{1, 1000000};
  e->ctx->framerate = AVRational{fps, 1};
  // Kilobits to bits: 2500 becomes 2500000. Zero or less falls back to 1000 kbit/s.
  e->ctx->bit_rate = static_cast<int64_t>(kbps > 0 ? kbps : 1000) * 1000;
  // The interval is counted in pictures: 2 s at 30 fps gives 60. Without an interval it is ten
  // seconds' worth.
  e->ctx->gop_size = key_interval_s > 0 ? key_interval_s * fps : fps * 10;
  e->ctx->max_b_frames = b_frames > 0 ? b_frames : 0;
  e->ctx->thread_count = 1;
  // A device codec holds a picture or two, not a look-ahead window.
  const std::string lookahead = "rc-lookahead=" + std::to_string(b_frames > 0 ? b_frames : 0);
  if (codec_type == 3) {
    av_opt_set(e->ctx->priv_data, "preset", "veryfast", 0);
    if (b_frames <= 0) {
      av_opt_set(e->ctx->priv_data, "tune", "zerolatency", 0);
    } else {
      // With two B-frames the string is "rc-lookahead=2:sync-lookahead=0". Private options like
      // these have to be set before avcodec_open2.
      av_opt_set(e->ctx->priv_data, "x264-params", (lookahead + ":sync-lookahead=0").c_str(), 0);
    }
  } else {
    av_opt_set(e->ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(e->ctx->priv_data, "x265-params", ("log-level=error:" + lookahead).c_str(), 0);
  }
  e->frame = av_frame_alloc();
  e->packet = av_packet_alloc();
  e->frame->format = AV_PIX_FMT_YUV420P;
  e->frame->width = width;
  e->frame->height = height;
  if (avcodec_open2(e->ctx, codec, nullptr) < 0 || av_frame_get_buffer(e->frame, 32) < 0) {
    Destroy(nullptr, e);
    return 0;
  }
  return static_cast<jlong>(reinterpret_cast<intptr_t>(e));
}

JNIEXPORT jboolean JNICALL Java_com_vantor_ket_MediaCodecVideoEncoder_nativeAttachSurface(JNIEnv* env, jclass,
                                                                                       jlong handle, jobject surface) {
  HostEncoder* e = Of(handle);
  // An encoder takes one surface in its lifetime; a second attach fails.
  if (!e || !surface || e->window) return JNI_FALSE;
  e->window = ANativeWindow_fromSurface(env, surface);
  if (!e->window) return JNI_FALSE;
  const unsigned long xid = HostNativeWindowHandle(e->window);
  // The id is 0 for a window that feeds a surface texture: it has no X11 window to capture.
  if (!xid || pipe(e->wake) != 0) return JNI_FALSE;
  std::promise<bool> ready;
  std::future<bool> started = ready.get_future();
  HostNativeWindowSetConsumer(e->window, 1);
  e->capture = std::thread(CaptureLoop, e, static_cast<Window>(xid), &ready);
  // Waits until the thread has subscribed to damage, so a picture presented after this call
  // returns is not missed.
  return started.get() ? JNI_TRUE : JNI_FALSE;
}

// Takes one packed picture from a direct ByteBuffer. A heap buffer has no direct address and is
// refused, as are unknown colour formats.
JNIEXPORT jboolean JNICALL Java_com_vantor_ket_MediaCodecVideoEncoder_nativeEncodeBuffer(
    JNIEnv* env, jclass, jlong handle, jobject buffer, jint size, jint color_format, jboolean key, jlong pts_us) {
  HostEncoder* e = Of(handle);
  if (!e || !buffer) return JNI_FALSE;
  auto* src = static_cast<const uint8_t*>(env->GetDirectBufferAddress(buffer));
  const jlong capacity = env->GetDirectBufferCapacity(buffer);
  // One and a half bytes per pixel: 640x480 needs 460800. Both the buffer's capacity and the
  // stated size must reach it.
  const int64_t need = static_cast<int64_t>(e->width) * e->height * 3 / 2;
  if (!src || capacity < need || size < need) return JNI_FALSE;
  e->buffer_input.store(true);
  MutexLock lock(&e->mutex);
  if (av_frame_make_writable(e->frame) < 0) return JNI_FALSE;
  switch (color_format) {
    case kColorI420:
      FromPlanar(e, src);
      break;
    case kColorNV12:
    case kColorNV12Qcom:
      FromSemiPlanar(e, src, false);
      break;
    case kColorNV21:
    case kColorNV21Qcom:
      FromSemiPlanar(e, src, true);
      break;
    default:
      return JNI_FALSE;
  }
  return EncodeLocked(e, pts_us, key) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_vantor_ket_MediaCodecVideoEncoder_nativeEncodeTexture(
    JNIEnv*, jclass, jlong handle, jint texture, jint texture_width, jint texture_height, jboolean key,
    jlong pts_us) {
  HostEncoder* e = Of(handle);
  // The size limit keeps the readback buffer at or below 8192 * 8192 * 4 bytes, 256 MiB.
  if (!e || texture <= 0 || texture_width <= 0 || texture_height <= 0 || texture_width > 8192 ||
      texture_height > 8192) {
    return JNI_FALSE;
  }
  // The caller's context must be current and able to see the texture.
  std::vector<uint8_t> rgba(static_cast<size_t>(texture_width) * texture_height * 4);
  // The caller's framebuffer binding is remembered and put back after the read, whether or not the
  // read worked.
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  GLuint fb = 0;
  glGenFramebuffers(1, &fb);
  glBindFramebuffer(GL_FRAMEBUFFER, fb);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, static_cast<GLuint>(texture), 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (complete) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, texture_width, texture_height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  glDeleteFramebuffers(1, &fb);
  if (!complete || glGetError() != GL_NO_ERROR) return JNI_FALSE;
  // Scales the texture to the encoder's size when the two differ, besides converting the colour.
  SwsContext* sws = sws_getContext(texture_width, texture_height, AV_PIX_FMT_RGBA, e->width, e->height,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return JNI_FALSE;
  // Bottom row first: the picture's top is the texture's last row.
  const uint8_t* src[1] = {rgba.data() + static_cast<size_t>(texture_height - 1) * texture_width * 4};
  // A negative stride walks upwards through memory. For a 4x3 texture the start is byte 32 and the
  // step -16, so rows are read at 32, 16 and 0.
  const int stride[1] = {-texture_width * 4};
  bool ok = false;
  {
    MutexLock lock(&e->mutex);
    if (av_frame_make_writable(e->frame) == 0) {
      sws_scale(sws, src, stride, 0, texture_height, e->frame->data, e->frame->linesize);
      ok = EncodeLocked(e, pts_us, key);
    }
  }
  sws_freeContext(sws);
  return ok ? JNI_TRUE : JNI_FALSE;
}

// Hands out the oldest packet and writes {pts, key, eos} to meta. Null means nothing is ready yet,
// whereas the end of the stream is an empty array with eos set to 1.
JNIEXPORT jbyteArray JNICALL Java_com_vantor_ket_MediaCodecVideoEncoder_nativeDequeue(JNIEnv* env, jclass,
                                                                                   jlong handle, jlongArray meta) {
  HostEncoder* e = Of(handle);
  if (!e || !meta || env->GetArrayLength(meta) < 3) return nullptr;
  Packet p;
  {
    MutexLock lock(&e->mutex);
    if (e->out.empty()) return nullptr;
    // Moved out under the lock so that the JNI calls and the copy below do not hold up encoding.
    p = std::move(e->out.front());
    e->out.pop_front();
  }
  const jlong values[3] = {p.pts, p.key ? 1 : 0, p.eos ? 1 : 0};
  env->SetLongArrayRegion(meta, 0, 3, values);
  jbyteArray data = env->NewByteArray(static_cast<jsize>(p.data.size()));
  if (!data) return nullptr;
  env->SetByteArrayRegion(data, 0, static_cast<jsize>(p.data.size()), reinterpret_cast<const jbyte*>(p.data.data()));
  return data;
}

JNIEXPORT jboolean JNICALL Java_com_vantor_ket_MediaCodecVideoEncoder_nativeSignalEndOfStream(JNIEnv*, jclass,
                                                                                           jlong handle) {
  HostEncoder* e = Of(handle);
  if (!e) return JNI_FALSE;
  MutexLock lock(&e->mutex);
  // A repeated call succeeds without queueing a second end marker.
  if (e->flushed) return JNI_TRUE;
  e->flushed = true;
  // A null frame switches the codec to draining, so the following DrainLocked collects the
  // pictures it had held back. The end marker is queued after them and is therefore the last
  // entry.
  avcodec_send_frame(e->ctx, nullptr);
  DrainLocked(e);
  Packet eos;
  eos.eos = true;
  e->out.push_back(std::move(eos));
  return JNI_TRUE;
}

JNIEXPORT jboolean JNICALL Java_com_vantor_ket_MediaCodecVideoEncoder_nativeSetRates(JNIEnv*, jclass, jlong handle,
                                                                                  jint kbps, jint fps) {
  HostEncoder* e = Of(handle);
  if (!e || kbps <= 0 || fps <= 0) return JNI_FALSE;
  MutexLock lock(&e->mutex);
  // libx264 picks a changed bitrate up at its next frame.
  e->ctx->bit_rate = static_cast<int64_t>(kbps) * 1000;
  e->ctx->rc_max_rate = 0;
  return JNI_TRUE;
}

JNIEXPORT jint JNICALL Java_com_vantor_ket_MediaCodecVideoEncoder_nativeSurfaceFramesTotal(JNIEnv*, jclass) {
  return g_surface_frames.load();
}

// Ignores a zero handle. Destroy does not take the mutex, so no other call may be using this
// handle now or later.
JNIEXPORT void JNICALL Java_com_vantor_ket_MediaCodecVideoEncoder_nativeRelease(JNIEnv* env, jclass, jlong handle) {
  if (HostEncoder* e = Of(handle)) Destroy(env, e);
}

}  // extern "C"
