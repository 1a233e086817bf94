/*
 * Feeds packets to a libavcodec audio decoder and copies the decoded samples into AudioFrames for
 * the shared output stage. Init must come first and prepares the context; the codec itself opens
 * on the first configuration or audio packet. Decode and FlushCache both go through
 * SendAndReceive, which pushes input and then empties the codec through OutputFrame. Each packet's
 * tag waits in the time list until a frame with the same pts claims it.
 */
#include "decoder/audio/ffmpeg_audio_decoder.h"

#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "decoder/decoder_log.h"
#include "decoder/media_packet.h"
#include "encoder/bitstream/codec_id_map.h"
#include "framework/frame/frame_data_def.h"

constexpr char kLogTag[] = "audio_decoder";

namespace {

// Timestamps go in and come out in microseconds, so a pts of 1000000 is one second.
constexpr AVRational kMicros = {1, 1000000};

std::string ErrorText(int code) {
  char buf[64] = {0};
  av_strerror(code, buf, sizeof(buf));
  return buf;
}

}  // namespace

FFmpegAudioDecoder::~FFmpegAudioDecoder() { Close(); }

int FFmpegAudioDecoder::Init(const AudioDecoderConfig& config) {
  mConfig = config;
  if (mCodecContext) {
    DECODER_LOG(kZelLogError, kLogTag, "mAudioDecoder already exist.");
    return kAdecErrorReinit;
  }
  const AVCodec* codec = nullptr;
  // For this codec id the named decoder is preferred; a libavcodec built without it falls through
  // to the lookup by id.
  if (config.codecId == 1001) {
    codec = avcodec_find_decoder_by_name("libfdk_aac");
    if (!codec) DECODER_LOG(kZelLogWarn, kLogTag, "cannot find libfdk_aac audio decoder. choose by type.");
  }
  const int codec_id = ToAVCodecIdAudio(config.codecId, config.sampleFormat);
  if (!codec) codec = avcodec_find_decoder(static_cast<AVCodecID>(codec_id));
  if (!codec) {
    DECODER_LOG(kZelLogError, kLogTag, "Can not find decoder! type %d ", codec_id);
    return kAdecErrorNoDecoder;
  }
  mCodecContext = avcodec_alloc_context3(codec);
  if (!mCodecContext) {
    DECODER_LOG(kZelLogError, kLogTag, "avcodec_alloc_context3 failed! codec %d", codec_id);
    return kAdecErrorAllocContext;
  }
  mCodecContext->sample_rate = config.sampleRate;
  if (config.channels > 0) av_channel_layout_default(&mCodecContext->ch_layout, config.channels);
  mCodecContext->sample_fmt = static_cast<AVSampleFormat>(ToAVSampleFormat(config.sampleFormat));
  mCodecContext->thread_count = 1;
  mCodecContext->time_base = kMicros;
  mCodecContext->pkt_timebase = kMicros;
  // Holds just until decoderOpen, which sets another level before the codec opens.
  mCodecContext->skip_frame = AVDISCARD_NONKEY;
  mCodecContext->flags2 |= AV_CODEC_FLAG2_FAST;
  mPacket = av_packet_alloc();
  mFrame = av_frame_alloc();
  return 0;
}

int FFmpegAudioDecoder::decoderOpen(AudioPacket* config) {
  const uint32_t size = config ? config->DataSize() : 0;
  if (size > 0) {
    av_freep(&mCodecContext->extradata);
    // libavcodec requires zeroed padding after extradata because its readers may run past the end.
    // The block must come from the av_malloc family, since the context frees it.
    mCodecContext->extradata = static_cast<uint8_t*>(av_mallocz(size + 64));
    if (mCodecContext->extradata) {
      memcpy(mCodecContext->extradata, config->Data(), size);
      mCodecContext->extradata_size = static_cast<int>(size);
    }
  }
  mCodecContext->skip_frame = AVDISCARD_NONREF;
  mCodecContext->skip_loop_filter = AVDISCARD_ALL;
  mCodecContext->skip_idct = AVDISCARD_ALL;
  mCodecContext->flags2 |= AV_CODEC_FLAG2_FAST;
  int ret = avcodec_open2(mCodecContext, mCodecContext->codec, nullptr);
  if (ret < 0) {
    DECODER_LOG(kZelLogError, kLogTag, "FFmpegAudioDecoder::decoderOpen ff error %d:%s", ret, ErrorText(ret).c_str());
    return kAdecErrorOpen;
  }
  // Set on success alone, so after a failed open the next audio packet tries again.
  opened = true;
  return 0;
}

int FFmpegAudioDecoder::Decode(AudioPacket* packet) {
  if (!packet || !mCodecContext) {
    DECODER_LOG(kZelLogError, kLogTag, "error, mCodecContext %p, packet %p", static_cast<void*>(mCodecContext),
                static_cast<void*>(packet));
    return kAdecErrorState;
  }
  const int32_t type = packet->type;
  if (type == (kPacketAudio | kPacketConfig)) {
    if (opened) return 0;  // the codec is configured once; a repeated configuration changes nothing
    return decoderOpen(packet);
  }
  if (type != kPacketAudio && type != (kPacketAudio | kPacketKeyFrame)) {
    DECODER_LOG(kZelLogError, kLogTag, "unknown type.");
    return -1;
  }
  // Streams without a configuration packet open here, with just the parameters given to Init.
  if (!opened) {
    int ret = decoderOpen(nullptr);
    if (ret != 0) {
      DECODER_LOG(kZelLogError, kLogTag, "ffmpeg decoderOpen failed ret is %d.", ret);
      return ret;
    }
  }
  // An empty packet would tell the codec that the stream ended.
  if (packet->DataSize() == 0) return 0;
  av_packet_unref(mPacket);
  // The packet borrows the caller's bytes without a buffer reference, so libavcodec copies what it
  // needs to keep. The pointer is cleared after the call so that mPacket does not refer to memory
  // the caller may release.
  mPacket->data = packet->Data();
  mPacket->size = static_cast<int>(packet->DataSize());
  mPacket->stream_index = 0;
  mPacket->flags = (type & kPacketKeyFrame) ? AV_PKT_FLAG_KEY : 0;
  mPacket->duration = 0;
  mPacket->pts = packet->mPts;
  mPacket->dts = packet->mDts;
  if (packet->discard) {
    // The codec still decodes such a packet to keep its state but drops the output, so no time
    // info is stored: no frame would come to claim it.
    mPacket->flags |= AV_PKT_FLAG_DISCARD;
  } else {
    AudioTimeInfo info;
    info.pts = packet->mPts;
    info.extra = packet->mDecodeTag;
    AddAudioTimeInfo(info);
  }
  int ret = SendAndReceive(false);
  mPacket->data = nullptr;
  mPacket->size = 0;
  if (ret != 0) DECODER_LOG(kZelLogError, kLogTag, "fmgDecodePkt failed. ret %d ", ret);
  return ret;
}

int FFmpegAudioDecoder::SendAndReceive(bool drain) {
  int ret = avcodec_send_packet(mCodecContext, drain ? nullptr : mPacket);
  // A null packet starts draining. Once the codec is already drained it answers end of file, which
  // counts as success here.
  if (ret == AVERROR_EOF && drain) ret = 0;
  if (ret < 0) {
    DECODER_LOG(kZelLogError, kLogTag, "avcodec_decode_audio4 failed. ff error %d:%s", ret, ErrorText(ret).c_str());
    // Invalid data maps to a positive code and other failures to a negative one, so callers can
    // tell a bad packet from a broken decoder by the sign.
    return ret == AVERROR_INVALIDDATA ? kAdecInvalidData : kAdecErrorDecode;
  }
  // One packet may give no frame, one or several. Reading until the codec asks for more input
  // leaves it ready to accept the next packet.
  for (;;) {
    ret = avcodec_receive_frame(mCodecContext, mFrame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
    if (ret < 0) {
      DECODER_LOG(kZelLogError, kLogTag, "avcodec_decode_audio4 failed. ff error %d:%s", ret, ErrorText(ret).c_str());
      return ret == AVERROR_INVALIDDATA ? kAdecInvalidData : kAdecErrorDecode;
    }
    OutputFrame(mFrame);
    av_frame_unref(mFrame);
  }
}

void FFmpegAudioDecoder::OutputFrame(AVFrame* f) {
  const int32_t format = FromAVSampleFormat(f->format);
  const int32_t bps = AudioFrame::GetBytesPerSample(format);
  const int32_t channels = f->ch_layout.nb_channels;
  if (format < 0 || bps <= 0 || channels <= 0 || f->nb_samples <= 0) return;
  int planes = 0;
  while (planes < 8 && f->data[planes]) ++planes;
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format)) != 0;
  // Exactly the samples of the frame: a padded line size would add samples that were never decoded.
  const int64_t length = static_cast<int64_t>(bps) * f->nb_samples * (planar ? 1 : channels);
  // For 1024 stereo samples of 4 bytes, planar data is 2 planes of 4096 bytes and interleaved data
  // is 1 plane of 8192; both total 8192.
  const int64_t size = length * planes;
  uint8_t* block = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(size)));
  if (!block) return;
  for (int i = 0; i < planes; ++i) memcpy(block + i * length, f->data[i], static_cast<size_t>(length));
  auto* frame = new AudioFrame(block, static_cast<uint32_t>(size), f->sample_rate, channels, format, f->pts);
  AudioTimeInfo info;
  // A frame without a matching entry is still delivered, with its tag left as constructed.
  if (TakeAudioTimeInfo(f->pts, &info)) {
    frame->mDecodeTag = info.extra;
  } else {
    DECODER_LOG(kZelLogWarn, kLogTag, "get time info failed. pts %ld", static_cast<long>(f->pts));
  }
  Output(frame);
  // Drops this method's own reference; a listener that keeps the frame holds another.
  frame->Release();
}

void FFmpegAudioDecoder::FlushCache() {
  if (opened) {
    SendAndReceive(true);
    // After draining, the codec refuses new packets until it is flushed; this lets decoding
    // continue with the same open codec.
    avcodec_flush_buffers(mCodecContext);
  }
  ClearAudioTimeInfo();
  // Comes last because the frames drained from the codec pass through the resampler and add to its
  // tail.
  DrainResampler();
}

void FFmpegAudioDecoder::Flush() {
  if (opened) avcodec_flush_buffers(mCodecContext);
  ClearAudioTimeInfo();
  // Unlike FlushCache, the samples held in the resampler are discarded, so audio from before a
  // seek does not run into what follows.
  ResetResampler();
}

void FFmpegAudioDecoder::Close() {
  // Also frees the extradata and nulls the pointer, so Init can be called again and a second
  // Close, such as the destructor's, finds nothing left to free.
  if (mCodecContext) avcodec_free_context(&mCodecContext);
  opened = false;
  av_frame_free(&mFrame);
  if (mPacket) {
    // The bytes were never owned by the packet, so the pointer is cleared before the packet is
    // freed.
    mPacket->data = nullptr;
    mPacket->size = 0;
    av_packet_free(&mPacket);
  }
}
