/*
 * Decodes H.264 and HEVC through the platform's MediaCodec, feeding it on the caller's thread and
 * collecting frames on a thread of its own. Init picks a frame producer, starts the codec and then
 * the output thread; Decode queues packets, and OutputLoop hands each output index to the
 * producer. state_ links the two sides: 0 closed, 1 started without data, 2 data going in, 3
 * draining after an end-of-stream marker. The main lock covers the caller's methods and is taken
 * before the state lock; the output thread works without it, so a blocked caller doesn't stop
 * frames coming out.
 */
#include "decoder/video/android/android_h264_decoder_api18.h"

#include <string.h>
#include <time.h>

#include <chrono>
#include <string>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "decoder/decoder_log.h"
#include "decoder/demuxer/demuxer.h"
#include "decoder/media_packet.h"
#include "decoder/video/android/mediacodec_jni.h"
#include "decoder/video/android/mediacodec_ndk.h"
#include "decoder/video/android/surface_frame_producer.h"
#include "encoder/bitstream/h2645_nal_unit.h"
#include "encoder/bitstream/sps_parser.h"
#include "sdk/jni_register.h"

constexpr char kLogTag[] = "video_decoder";

namespace {

// The codec takes start codes: a packet in another form is converted first. A unit the codec
// refuses gives its buffer back empty, or every refused unit would cost the codec one of its few
// input buffers for good.
int32_t QueueAnnexB(MediaCodecApi* codec, int32_t index, VideoPacket* packet, int64_t pts, bool config) {
  // The conversion allocates a new block, freed here once QueueInput has returned; data already
  // behind start codes goes in directly.
  const uint8_t* data = packet->Data();
  const int32_t size = static_cast<int32_t>(packet->DataSize());
  int32_t rc = 0;
  if (packet->nalFormat == kNalFormatStartCode) {
    rc = codec->QueueInput(index, data, size, pts, config);
  } else {
    H2645NalUnit units;
    uint8_t* annexb = nullptr;
    int32_t annexb_size = 0;
    units.Parse(data, size, packet->codecId == kVideoCodecHevc ? kH2645CodecHevc : kH2645CodecH264, packet->nalFormat,
                config);
    units.ToAnnexB(&annexb, &annexb_size);
    rc = codec->QueueInput(index, annexb, annexb_size, pts, config);
    delete[] annexb;
  }
  if (rc != 0) {
    // FlushCache marks the end of stream with a null pointer and size 0, so an empty buffer goes
    // in with a real pointer.
    static const uint8_t kNothing = 0;
    codec->QueueInput(index, &kNothing, 0, pts, false);
  }
  return rc;
}

// Compares the whole model name, case included; an unknown model or another codec counts as not
// listed. New names go before the "BlackListEnd" entry, which stops the loop.
bool BlackListed(int32_t codec) {
  static const char* const kH264[] = {"2014501", "PE-TL00M", "BlackListEnd"};
  static const char* const kHevc[] = {"M5s", "BlackListEnd"};
  const char* model = JniRegister::GetModel();
  if (!model) return false;
  const char* const* list = codec == kVideoCodecH264 ? kH264 : codec == kVideoCodecHevc ? kHevc : nullptr;
  for (; list && strcmp(*list, "BlackListEnd") != 0; ++list)
    if (strcmp(*list, model) == 0) return true;
  return false;
}

}  // namespace

AndroidMediaCodecDecoder::AndroidMediaCodecDecoder() {
  if (MediaCodecNdk::IsAvailable()) {
    codec_ = std::make_unique<MediaCodecNdk>();
    useNdk = 1;
  } else {
    codec_ = std::make_unique<MediaCodecJni>();
  }
  decoderType = kVideoDecoderMediaCodec;
}

// Takes over a codec made by the caller, so any MediaCodecApi implementation can stand behind the
// decoder.
AndroidMediaCodecDecoder::AndroidMediaCodecDecoder(std::unique_ptr<MediaCodecApi> codec) : codec_(std::move(codec)) {
  decoderType = kVideoDecoderMediaCodec;
}

AndroidMediaCodecDecoder::~AndroidMediaCodecDecoder() {
  // Close joins the output thread, which uses the codec, so this has to come before the codec is
  // destroyed.
  Close();
  MutexLock lock(&main_mutex_);
  codec_.reset();
}

int32_t AndroidMediaCodecDecoder::state() {
  MutexLock lock(&state_mutex_);
  return state_;
}

int AndroidMediaCodecDecoder::Init(const VideoDecoderConfig& config) {
  mImpName = "MediaCodec";
  if (BlackListed(config.mCodec)) {
    DECODER_LOG(kZelLogError, kLogTag, "android hard decoder black list, not support");
    ReportError(kMcdecBlackList);
    return kMcdecBlackList;
  }
  const char* mime = config.mCodec == kVideoCodecH264 ? "video/avc" : config.mCodec == kVideoCodecHevc ? "video/hevc" : nullptr;
  if (!mime) {
    DECODER_LOG(kZelLogError, kLogTag, "codec is %d, not support", config.mCodec);
    ReportError(kMcdecCodec);
    return kMcdecCodec;
  }
  MutexLock lock(&main_mutex_);
  if (!codec_) return kMcdecCreate;
  // Without a texture or a surface to draw on, frames come out in buffers. FlushCache later treats
  // the two cases differently by asking the producer for its surface.
  if (config.mOutputTextureId <= 0 && !config.mSurface) {
    producer_ = std::make_unique<BufferFrameProducer>();
  } else {
    auto surface_producer = std::make_unique<SurfaceFrameProducer>();
    const int32_t rc = surface_producer->CreateSurface(config.mOutputTextureId, static_cast<jobject>(config.mSurface));
    if (rc != 0) {
      DECODER_LOG(kZelLogError, kLogTag, "CreateSurface failed. ret %d", rc);
      DECODER_LOG(kZelLogError, kLogTag, "failed to create frame producer");
      ReportError(kMcdecSurface);
      return kMcdecSurface;
    }
    producer_ = std::move(surface_producer);
  }
  // The producer comes first because the codec is created with its surface.
  int rc = codec_->Create(mime, false, producer_->GetSurface());
  if (rc < 0) {
    DECODER_LOG(kZelLogError, kLogTag, "failed to init mDecoder, ret %d", rc);
    codec_->Release();
    producer_.reset();
    ReportError(kMcdecCreate);
    return kMcdecCreate;
  }
  if (config.mWidth != 0 && config.mHeight != 0) {
    width_ = static_cast<int32_t>(config.mWidth);
    height_ = static_cast<int32_t>(config.mHeight);
  } else {
    // A missing size is not fatal: 1920x1080 stands in until the parameter sets of a key frame or
    // configuration packet give the real one.
    DECODER_LOG(kZelLogWarn, kLogTag, "wrong para width %d height %d", config.mWidth, config.mHeight);
    width_ = 1920;
    height_ = 1080;
  }
  CodecFormat format;
  format.width = width_;
  format.height = height_;
  rc = codec_->Configure(0, format);
  if (rc < 0) {
    DECODER_LOG(kZelLogError, kLogTag, "failed to config mDecoder rv %d", rc);
    codec_->Release();
    producer_.reset();
    ReportError(kMcdecConfigure);
    return kMcdecConfigure;
  }
  // The producer gets its codec, listener and size before the output thread exists, since that
  // thread calls Produce on it.
  producer_->SetCodec(codec_.get());
  producer_->SetListener(OutputStage());
  producer_->Init(width_, height_);
  producer_->SetDecoder(this);
  mConfig = config;
  if (codec_->Start() == -1) {
    DECODER_LOG(kZelLogError, kLogTag, "mediacodec start failed.");
    return kMcdecStart;
  }
  started_ = true;
  {
    // Set before the thread starts; in state 1 OutputLoop only sleeps, until DecodeData moves it
    // to 2.
    MutexLock state_lock(&state_mutex_);
    state_ = 1;
  }
  MutexLock running_lock(&running_mutex_);
  running_ = true;
  output_thread_ = std::thread([this] { OutputLoop(); });
  return 0;
}

void AndroidMediaCodecDecoder::UpdateSizeFromParameterSets(const uint8_t* data, int32_t size, int32_t codec,
                                                          int32_t nal_format, bool config) {
  H2645NalUnit units;
  if (units.Parse(data, size, codec == kVideoCodecHevc ? kH2645CodecHevc : kH2645CodecH264, nal_format, config) != 0)
    return;
  // The NAL unit type of a sequence parameter set: 33 in HEVC, 7 in H.264.
  const int32_t wanted = codec == kVideoCodecHevc ? 33 : 7;
  for (const NalRecord& u : units.Units()) {
    if (u.type != wanted) continue;
    int rc = 0;
    if (codec == kVideoCodecHevc) {
      int32_t w = 0, h = 0;
      rc = ParseHevcSps(u.payload, u.payload_length, &w, &h);
      if (rc == 0) {
        width_ = w;
        height_ = h;
      }
    } else {
      H264SpsInfo sps;
      rc = ParseH264Sps(&sps, u.payload, u.payload_length);
      if (rc == 0) {
        // The size is coded in macroblocks of 16 pixels, less the cropped edges: 68 rows give
        // 1088, and a bottom crop of 8 leaves 1080.
        width_ = 16 * sps.mb_width - sps.crop_left - sps.crop_right;
        height_ = 16 * sps.mb_height - sps.crop_top - sps.crop_bottom;
      }
    }
    if (rc != 0) {
      DECODER_LOG(kZelLogError, kLogTag, "sps_dec error. ret %d", rc);
      // Dumps the refused unit as hex, 16 bytes to a row, so that it can be examined from the log
      // alone.
      std::string dump;
      char hex[8];
      for (int32_t i = 0; i < u.nal_length; ++i) {
        snprintf(hex, sizeof(hex), "%02x ", u.nal[i]);
        dump += hex;
        if (i % 16 == 15) dump += "\n";
      }
      DECODER_LOG(kZelLogError, kLogTag, "sps detail %s", dump.c_str());
    }
    // The first parameter set found decides; when it can't be parsed, the earlier width_ and
    // height_ stay.
    return;
  }
}

int AndroidMediaCodecDecoder::Decode(VideoPacket* packet) {
  MutexLock lock(&main_mutex_);
  if (!packet) return kMcdecPacketType;
  int rc = 0;
  // The type is a bit set compared as a whole: 1 is video, 5 is video plus key frame, 9 is video
  // plus configuration. Any other mix, audio included, is refused.
  if (packet->type == 1 || packet->type == 5) {
    rc = DecodeData(packet);
  } else if (packet->type == 9) {
    rc = DecodeConfig(packet);
  } else {
    DECODER_LOG(kZelLogError, kLogTag, "decoder decode packet with unknown type %d", packet->type);
    ReportError(kMcdecPacketType);
    rc = kMcdecPacketType;
  }
  if (rc < 0) {
    DECODER_LOG(kZelLogError, kLogTag, "decode packet failed. ret %d, pts %ld size %d type %d", rc,
                static_cast<long>(packet->mPts), static_cast<int>(packet->DataSize()), packet->type);
  }
  return rc;
}

int AndroidMediaCodecDecoder::DecodeData(VideoPacket* packet) {
  if (!started_ || !producer_) return kMcdecDataInput;
  const uint8_t* data = packet->Data();
  const int32_t size = static_cast<int32_t>(packet->DataSize());
  // A key frame may carry a new parameter set, so the size is updated before it is copied into
  // this frame's time info. It also ends the wait for a key frame that a flush began.
  if (packet->type == 5) {
    UpdateSizeFromParameterSets(data, size, packet->codecId, packet->nalFormat, false);
    need_key_ = false;
  }
  if (need_key_) {
    // Returns 0 though nothing was queued: after a flush the frames a non-key packet refers to are
    // gone, so it is dropped and the caller simply goes on.
    DECODER_LOG(kZelLogError, kLogTag, "need key packet, throw this");
    return 0;
  }
  if (state() == 3) {
    DECODER_LOG(kZelLogWarn, kLogTag, "decoder state end-of-stream. lost frame.");
    return 0;
  }
  producer_->Start();
  // Waits 1 ms at most, with the main lock held. On kVdecTryAgain the packet was not taken, so the
  // caller has to offer the same one again or lose it.
  const int32_t index = codec_->DequeueInput(1000);
  if (index == kCodecTryAgain) return kVdecTryAgain;
  if (index == -1) {
    DECODER_LOG(kZelLogError, kLogTag, "dequeue_in error.");
    return kMcdecDataInput;
  }
  int32_t queued = 0;
  if (index >= 0) {
    queued = QueueAnnexB(codec_.get(), index, packet, packet->mPts, false);
    if (queued == 0) {
      // Only accepted packets are counted: OutputLoop compares this count with the frames
      // produced, and a refused packet would keep the two from meeting.
      ++input_count_;
      FrameTimeInfo info;
      info.width = width_;
      info.height = height_;
      info.pts = packet->mPts;
      info.duration = packet->mDuration;
      info.extra = packet->mDecodeTag;
      // A discard packet still has to be decoded because others may refer to it; only its frame is
      // held back.
      info.output = !packet->discard;
      AddTimeInfo(info);
      OnInput(packet->mPts);
    }
  }
  {
    MutexLock state_lock(&state_mutex_);
    // The first data packet lets OutputLoop start dequeuing. States other than 1 are left alone.
    if (state_ == 1) state_ = 2;
  }
  if (queued != 0) {
    DECODER_LOG(kZelLogError, kLogTag, "queue_in error. ret %d", queued);
    return kMcdecQueueData;
  }
  return 0;
}

int AndroidMediaCodecDecoder::DecodeConfig(VideoPacket* packet) {
  if (!started_) return kMcdecConfigInput;
  const uint8_t* data = packet->Data();
  const int32_t size = static_cast<int32_t>(packet->DataSize());
  UpdateSizeFromParameterSets(data, size, packet->codecId, packet->nalFormat, true);
  int32_t index = kCodecTryAgain;
  // Bounded: each try holds the main lock for up to 4 ms.
  for (int i = 0; i < kInputRetries && index == kCodecTryAgain; ++i) index = codec_->DequeueInput(4000);
  if (index < 0) {
    DECODER_LOG(kZelLogError, kLogTag, "dequeue_in error. ret %d", index);
    return kMcdecConfigInput;
  }
  // Goes in with the config flag and time 0. It yields no frame, so it is neither counted as input
  // nor given a time entry.
  const int32_t queued = QueueAnnexB(codec_.get(), index, packet, 0, true);
  if (queued != 0) {
    DECODER_LOG(kZelLogError, kLogTag, "queue_in error. ret %d", queued);
    return kMcdecQueueConfig;
  }
  return 0;
}

void AndroidMediaCodecDecoder::OutputLoop() {
  while (true) {
    {
      MutexLock lock(&running_mutex_);
      if (!running_) return;
    }
    int32_t index = 0;
    int32_t state = 0;
    {
      MutexLock lock(&state_mutex_);
      state = state_;
      // Dequeued under the state lock because Flush and FlushCache flush the codec under the same
      // lock; a flush can't run in the middle of this call.
      if (state == 2 || state == 3) index = codec_->DequeueOutput(1000);
    }
    if (state != 2 && state != 3) {
      // Sleeps with no lock held, which keeps the loop from spinning and lets callers take the
      // state lock between two tries.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (index == kCodecTryAgain) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (index == -1) {
      DECODER_LOG(kZelLogError, kLogTag, "dequeue_out occur error. flush state %d", state);
      // The output thread ends here after telling the listener. started_ stays set, so Close still
      // joins it and releases the codec.
      if (VideoDecoderListener* out = OutputStage()) out->OnDecodedMsgHandle(kMcdecOutput);
      return;
    }
    const int32_t produced = producer_->Produce(index);
    // A drain is over when the codec reports the end or when as many frames came out as packets
    // went in, say 10 and 10. The counts can also meet during normal decoding; flush_mode_ is then
    // 0 and nothing happens.
    if (produced == kProduceEndOfStream || producer_->output_count() == input_count_) {
      bool announce = false;
      {
        MutexLock lock(&state_mutex_);
        if (flush_mode_ == 2) {
          // Cleared so that the end is announced once, even if both conditions are met by
          // different frames.
          flush_mode_ = 0;
          announce = true;
        } else if (flush_mode_ == 1) {
          flush_done_ = true;
          flush_signal_.NotifyAll();
        }
      }
      if (announce) {
        // Called without the state lock, so the listener may use state() or Wake. It must not call
        // methods that take the main lock: Close holds that lock while it joins this very thread.
        if (VideoDecoderListener* out = OutputStage()) out->OnDecodedMsgHandle(kMcdecEndOfStream);
      }
    }
  }
}

// Drains the codec by queueing an end-of-stream marker. With last set it returns at once and the
// listener hears of the end later; otherwise it waits until the frames are out. It keeps the main
// lock while waiting, so Decode, Flush and Close block meanwhile, and only Wake can cut the wait
// short.
int AndroidMediaCodecDecoder::FlushCache(bool last) {
  MutexLock lock(&main_mutex_);
  const int64_t start = NowMs();
  if (!started_) {
    DECODER_LOG(kZelLogWarn, kLogTag, "Android hard decoder failed to flushcache, wrong state");
    return 0;
  }
  if (input_count_ <= 0) return 0;
  {
    MutexLock state_lock(&state_mutex_);
    // Only state 2 has something to drain: 1 means no data since the last flush, and 3 means a
    // marker is already in.
    if (state_ != 2) {
      DECODER_LOG(kZelLogWarn, kLogTag, "already flushed. state: %d", state_);
      return 0;
    }
    state_ = 3;
    // Armed before the marker goes in: the end of stream can come out before this thread waits,
    // and its notice must not be lost.
    flush_mode_ = last ? 2 : 1;
    flush_done_ = false;
  }
  // Nothing after the marker can refer to frames before it, so decoding may resume only at a key
  // frame.
  need_key_ = true;
  int32_t index = kCodecTryAgain;
  for (int i = 0; i < kInputRetries && index == kCodecTryAgain; ++i) index = codec_->DequeueInput(2000);
  if (index < 0) {
    DECODER_LOG(kZelLogError, kLogTag, "dequeue_in error. %d", index);
    MutexLock state_lock(&state_mutex_);
    // No marker went in, so no end would ever come out: the state and mode are put back, or later
    // packets would be dropped as past the end.
    state_ = 2;
    flush_mode_ = 0;
    return kMcdecEosInput;
  }
  const int32_t queued = codec_->QueueInput(index, nullptr, 0, 0, false);
  if (queued != 0) {
    DECODER_LOG(kZelLogError, kLogTag, "Android hard decoder failed to flushcache, queue_in ret %d", queued);
    MutexLock state_lock(&state_mutex_);
    state_ = 2;
    flush_mode_ = 0;
    return kMcdecQueueEos;
  }
  int result = 0;
  {
    MutexLock state_lock(&state_mutex_);
    if (last) return 0;
    // A fixed point in time, so wake-ups without a result don't extend the 60 seconds. The wait
    // gives up the state lock, which OutputLoop needs to set flush_done_.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!flush_done_ && flush_signal_.WaitUntil(&state_lock, deadline)) {
    }
    // Reads the flag and not the wait's result, so a drain that finishes right at the deadline
    // still counts.
    const bool signalled = flush_done_;
    flush_mode_ = 0;
    if (!signalled) {
      DECODER_LOG(kZelLogError, kLogTag, "flush failed because timeout. input %d, output %d", input_count_.load(),
                  producer_ ? producer_->output_count() : 0);
      result = kMcdecFlushTimeout;
    } else if (wake_flag_ == 1) {
      wake_flag_ = 0;
      result = kMcdecFlushWoken;
    } else {
      ClearTimeInfo();
      // With a surface the codec is not flushed and the state stays 3, so Flush has to run before
      // new data is taken. Without one, the codec is flushed here and state 1 accepts data again,
      // from a key frame on.
      if (producer_ && producer_->GetSurface()) {
        result = 0;
      } else {
        if (codec_->Flush() < 0) {
          DECODER_LOG(kZelLogError, kLogTag, "flush failed. ret %d", -1);
          result = kMcdecFlush;
        }
        state_ = 1;
      }
    }
  }
  OnFlush(NowMs() - start);
  if (result < 0) {
    DECODER_LOG(kZelLogError, kLogTag, "flushCache failed. ret %d", result);
    return result;
  }
  return 0;
}

// Throws away what is in the codec, where FlushCache lets it come out. The state lock is held over
// the codec's flush to keep OutputLoop from dequeuing, and state 1 then stops it until new data
// arrives.
void AndroidMediaCodecDecoder::Flush() {
  MutexLock lock(&main_mutex_);
  if (producer_) producer_->Reset();
  if (started_ && input_count_ > 0) {
    ClearTimeInfo();
    need_key_ = true;
    MutexLock state_lock(&state_mutex_);
    state_ = 1;
    codec_->Flush();
    input_count_ = 0;
  }
}

// May be called again, as the destructor does: without started_ the codec is left alone.
void AndroidMediaCodecDecoder::Close() {
  MutexLock lock(&main_mutex_);
  if (producer_) producer_->Stop();
  if (started_) {
    {
      MutexLock running_lock(&running_mutex_);
      running_ = false;
    }
    // Joined before the codec is stopped and the producer destroyed, because the thread may still
    // be using both. The running lock is released first, since the loop takes it to see that it
    // should end.
    if (output_thread_.joinable()) output_thread_.join();
    {
      MutexLock state_lock(&state_mutex_);
      state_ = 0;
    }
    codec_->Stop();
    codec_->Release();
    started_ = false;
  }
  producer_.reset();
  input_count_ = 0;
}

// Takes only the state lock, so it gets through while FlushCache waits with the main lock. With
// flag true that wait ends in kMcdecFlushWoken; with false it ends as if the drain had finished.
// Outside a flush it does nothing.
void AndroidMediaCodecDecoder::Wake(bool flag) {
  MutexLock lock(&state_mutex_);
  if (flush_mode_ != 0) {
    wake_flag_ = flag ? 1 : 0;
    flush_done_ = true;
    flush_signal_.NotifyAll();
  }
}
