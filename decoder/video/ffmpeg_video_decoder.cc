/*
 * Decodes video packets with libavcodec and passes each picture on as a VideoFrame with its own
 * copy of the pixels. Init allocates the context, and the codec is opened later by a configuration
 * packet, or by the first video packet if none came. Decode fills mPacket, DecodeOne sends it and
 * collects the finished pictures, and OutputPicture copies them out and matches their timing by
 * pts. Two flags last between calls: mThrowPacket drops packets until a key frame, and mDrained
 * asks for a codec reset before the next input.
 */
#include "decoder/video/ffmpeg_video_decoder.h"

#include <string.h>

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include "decoder/decoder_log.h"
#include "decoder/demuxer/demuxer.h"
#include "decoder/media_packet.h"
#include "encoder/bitstream/codec_id_map.h"
#include "framework/frame/frame_data_def.h"

constexpr char kLogTag[] = "video_decoder";

namespace {

// One tick is a microsecond, so a pts of 1500000 stands for 1.5 seconds.
constexpr AVRational kMicros = {1, 1000000};

// Gives -1 for a format without a counterpart, on which OutputPicture refuses the picture.
int32_t SystemPixelFormat(int format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P: return kPixelFormatI420;
    case AV_PIX_FMT_RGB24: return kPixelFormatRGB24;
    case AV_PIX_FMT_BGR24: return kPixelFormatBGR24;
    case AV_PIX_FMT_YUV444P: return kPixelFormatI444;
    case AV_PIX_FMT_PAL8: return kPixelFormatPal8;
    case AV_PIX_FMT_YUVJ420P: return kPixelFormatI420Full;
    case AV_PIX_FMT_YUVJ422P: return kPixelFormatI422;
    case AV_PIX_FMT_YUVJ444P: return kPixelFormatI444Full;
    case AV_PIX_FMT_NV12: return kPixelFormatNV12;
    case AV_PIX_FMT_NV21: return kPixelFormatNV21;
    // FFmpeg names the four-channel formats by byte order in memory; the constants here spell the
    // same channels in reverse, so RGBA becomes ABGR. The 24-bit formats above keep their names.
    case AV_PIX_FMT_ARGB: return kPixelFormatBGRA;
    case AV_PIX_FMT_RGBA: return kPixelFormatABGR;
    case AV_PIX_FMT_BGRA: return kPixelFormatARGB;
    case AV_PIX_FMT_RGBA64BE: return kPixelFormatRGBA64BE;
    default: return -1;
  }
}

int32_t ColorSpaceOf(int space) {
  switch (space) {
    case AVCOL_SPC_BT709: return kColorSpaceBt709;
    case AVCOL_SPC_BT470BG: case AVCOL_SPC_SMPTE170M: return kColorSpaceBt601;
    case AVCOL_SPC_BT2020_NCL: case AVCOL_SPC_BT2020_CL: return kColorSpaceBt2020;
    default: return kColorSpaceUnknown;
  }
}

std::string ErrorText(int code) {
  char buf[64] = {0};
  av_strerror(code, buf, sizeof(buf));
  return buf;
}

std::string HexDump(const uint8_t* data, uint32_t size) {
  std::string out;
  char item[8];
  for (uint32_t i = 0; i < size; ++i) {
    snprintf(item, sizeof(item), "%02x ", data[i]);
    out += item;
    // Breaks the line after 16 bytes: index 15 ends the first line and index 31 the second.
    if (i % 16 == 15) out += "\n";
  }
  return out;
}

}  // namespace

FFmpegVideoDecoder::FFmpegVideoDecoder() { decoderType = kVideoDecoderFFmpeg; }

FFmpegVideoDecoder::~FFmpegVideoDecoder() { Close(); }

// Leaves the codec unopened, because libavcodec reads the extradata while opening and that arrives
// later with the configuration packet.
int FFmpegVideoDecoder::Init(const VideoDecoderConfig& config) {
  mImpName = "FFMpeg";
  if (config.mOutputFormat == kPixelFormatTextureOES) {
    DECODER_LOG(kZelLogError, kLogTag, "ffmpeg not support TEXTURE_OES.");
    ReportError(kVdecErrorTextureOes);
    return kVdecErrorTextureOes;
  }
  const int codec_id = ToAVCodecIdVideo(config.mCodec);
  const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codec_id));
  if (!codec) {
    DECODER_LOG(kZelLogError, kLogTag, "Can not find decoder! type %d ", codec_id);
    ReportError(kVdecErrorNoDecoder);
    return kVdecErrorNoDecoder;
  }
  mCodecContext = avcodec_alloc_context3(codec);
  if (!mCodecContext) {
    DECODER_LOG(kZelLogError, kLogTag, "avcodec_alloc_context3 failed! codec %d", codec_id);
    ReportError(kVdecErrorAllocContext);
    return kVdecErrorAllocContext;
  }
  // With both time bases in microseconds, the packets' pts, dts and duration pass through without
  // rescaling.
  mCodecContext->time_base = kMicros;
  mCodecContext->pkt_timebase = kMicros;
  mCodecContext->thread_count = static_cast<int>(config.mThreads);
  // Close frees both and nulls the pointers, so the Close and Init pair in OpenCodec allocates
  // them anew.
  if (!mPacket) mPacket = av_packet_alloc();
  if (!mFrame) mFrame = av_frame_alloc();
  mColorSpace = config.mColorSpace;
  mColorRange = config.mColorRange;
  // Kept so that OpenCodec can run Init again when the configuration changes.
  mConfig = config;
  decoderType = kVideoDecoderFFmpeg;
  return 0;
}

// Opens the codec with the packet's bytes as extradata, or with none when config is null. An open
// codec with identical extradata is just flushed; with different bytes it is drained, closed and
// built again.
int FFmpegVideoDecoder::OpenCodec(VideoPacket* config) {
  const uint32_t size = config ? config->DataSize() : 0;
  if (mOpened && size > 0 && mCodecContext && mCodecContext->extradata &&
      mCodecContext->extradata_size == static_cast<int>(size) &&
      memcmp(mCodecContext->extradata, config->Data(), size) == 0) {
    // The configuration the codec runs with, again (a seek or a drain puts it back in front
    // of the packets): the pictures inside still come out and the codec starts afresh, without
    // the cost of opening it again.
    FlushCache(false);
    return 0;
  }
  if (mOpened) {
    // Must come before Close, which frees the context together with the pictures still inside it.
    FlushCache(false);
    Close();
    int ret = Init(mConfig);
    mOpened = false;
    if (ret != 0) return ret;
  }
  if (!mCodecContext) return kVdecErrorState;
  if (size > 0) {
    av_freep(&mCodecContext->extradata);
    // libavcodec's readers may run past the end of the data, so it requires zeroed padding there.
    // For 40 bytes the block is 40 plus the padding, while extradata_size stays 40. The context
    // frees this block itself, so it must come from FFmpeg's allocator.
    mCodecContext->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (mCodecContext->extradata) {
      memcpy(mCodecContext->extradata, config->Data(), size);
      mCodecContext->extradata_size = static_cast<int>(size);
    }
  }
  int ret = avcodec_open2(mCodecContext, mCodecContext->codec, nullptr);
  if (ret >= 0) {
    mOpened = true;
    return 0;
  }
  DECODER_LOG(kZelLogError, kLogTag, "avcodec_open2 failed, ret %d:%s", ret, ErrorText(ret).c_str());
  if (size > 0) DECODER_LOG(kZelLogError, kLogTag, "extradata is \n%s", HexDump(config->Data(), size).c_str());
  return kVdecErrorOpen;
}

// The type is compared as a whole, so a packet with any other combination of flags ends in the
// unknown-type branch. A configuration packet opens or restarts the codec and is not itself sent
// as a picture.
int FFmpegVideoDecoder::Decode(VideoPacket* packet) {
  if (!packet) return kVdecErrorPacketType;
  int result = 0;
  const int32_t type = packet->type;
  if (type == (kPacketVideo | kPacketConfig)) {
    result = OpenCodec(packet);
  } else if (type == kPacketVideo || type == (kPacketVideo | kPacketKeyFrame)) {
    // Streams that carry their parameters inside the video packets can start without a
    // configuration packet.
    if (!mOpened) result = OpenCodec(nullptr);
    if (result == 0) {
      const bool key = (type & kPacketKeyFrame) != 0;
      // After a Flush or a failed decode the reference pictures are missing, so packets are
      // skipped until a key frame. The skip returns 0, and the caller sees the packet as consumed.
      if (mThrowPacket && !key) {
        DECODER_LOG(kZelLogWarn, kLogTag, "mThrowPacket = true. drop frame %ld", static_cast<long>(packet->mPts));
        return 0;
      }
      if (key) mThrowPacket = false;
      if (mDrained) {
        // A drained codec takes no more input; it restarts as the old decode call did.
        avcodec_flush_buffers(mCodecContext);
        mDrained = false;
      }
      // An empty packet would tell the codec that the stream ended.
      if (packet->DataSize() == 0) return 0;
      av_packet_unref(mPacket);
      // The data is borrowed and has no reference-counted buffer behind it, so libavcodec makes
      // its own copy when it keeps the packet.
      mPacket->data = packet->Data();
      mPacket->size = static_cast<int>(packet->DataSize());
      mPacket->stream_index = 0;
      mPacket->duration = packet->GetDuration();
      mPacket->flags = key ? AV_PKT_FLAG_KEY : 0;
      mPacket->pts = packet->mPts;
      mPacket->dts = packet->mDts;
      if (packet->discard) {
        // The codec still decodes the packet, since later pictures may refer to it, but outputs no
        // picture. Its timing is therefore not recorded, as nothing would come out to claim it.
        mPacket->flags |= AV_PKT_FLAG_DISCARD;
      } else {
        FrameTimeInfo info;
        info.pts = packet->mPts;
        info.duration = packet->GetDuration();
        info.extra = packet->mDecodeTag;
        AddTimeInfo(info);
      }
      bool got = false;
      result = DecodeOne(false, &got);
      // The packet's bytes belong to the caller.
      mPacket->data = nullptr;
      mPacket->size = 0;
      if (result != 0) mThrowPacket = true;
    }
  } else {
    DECODER_LOG(kZelLogError, kLogTag, "decoder decode packet with unknown type %d", type);
    ReportError(kVdecErrorPacketType);
    result = kVdecErrorPacketType;
  }
  if (result != 0) {
    ReportError(result);
    DECODER_LOG(kZelLogError, kLogTag, "decode packet failed. ret %d, pts %ld size %d type %d", result,
                static_cast<long>(packet->mPts), static_cast<int>(packet->DataSize()), type);
  }
  return result;
}

// Sends mPacket, or the end-of-stream signal when drain is set, and then takes out every picture
// that is ready. One packet may yield none or several, because codecs reorder and delay pictures.
int FFmpegVideoDecoder::DecodeOne(bool drain, bool* got_picture) {
  *got_picture = false;
  if (!mCodecContext || !mOpened) {
    DECODER_LOG(kZelLogError, kLogTag, "error state. mCodecContext is %p, mOpened is %d",
                static_cast<void*>(mCodecContext), mOpened ? 1 : 0);
    return kVdecErrorState;
  }
  if (!drain) OnInput(mPacket->pts);
  int ret = avcodec_send_packet(mCodecContext, drain ? nullptr : mPacket);
  if (ret == AVERROR_EOF && drain) ret = 0;  // already drained
  // EAGAIN is not a failure: the codec refuses input until its finished pictures have been read,
  // which the loop below does.
  if (ret < 0 && ret != AVERROR(EAGAIN)) {
    DECODER_LOG(kZelLogError, kLogTag, "avcodec_decode_video2 failed. ff error %d:%s", ret, ErrorText(ret).c_str());
    return ret == AVERROR_INVALIDDATA ? kVdecInvalidData : kVdecErrorDecode;
  }
  const bool resend = ret == AVERROR(EAGAIN);
  int result = 0;
  for (;;) {
    ret = avcodec_receive_frame(mCodecContext, mFrame);
    // EAGAIN means that the codec needs more input, and EOF that draining is complete.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      DECODER_LOG(kZelLogError, kLogTag, "avcodec_decode_video2 failed. ff error %d:%s", ret, ErrorText(ret).c_str());
      return ret == AVERROR_INVALIDDATA ? kVdecInvalidData : kVdecErrorDecode;
    }
    *got_picture = true;
    int rv = OutputPicture(mFrame);
    if (rv != 0) {
      DECODER_LOG(kZelLogError, kLogTag, "send video Frame failed, rv %d", rv);
      // A picture that cannot be delivered does not stop the loop. The rest still come out, and
      // the last such error is returned.
      result = rv;
    }
    av_frame_unref(mFrame);
  }
  // Pictures that this second send makes ready stay in the codec until the next call reads them.
  if (resend) {
    // The decoder was full: its frames are out now, so it takes the packet.
    ret = avcodec_send_packet(mCodecContext, mPacket);
    if (ret < 0) {
      DECODER_LOG(kZelLogError, kLogTag, "avcodec_decode_video2 failed. ff error %d:%s", ret, ErrorText(ret).c_str());
      return ret == AVERROR_INVALIDDATA ? kVdecInvalidData : kVdecErrorDecode;
    }
  }
  return result;
}

int FFmpegVideoDecoder::OutputPicture(AVFrame* picture) {
  const int64_t start = NowMs();
  const int32_t format = SystemPixelFormat(picture->format);
  if (format < 0) {
    DECODER_LOG(kZelLogError, kLogTag, "output unknown format %d", picture->format);
    return kVdecErrorPixelFormat;
  }
  // A configured value other than 0 overrides what the stream says; the range below follows the
  // same rule.
  int32_t space = mColorSpace != 0 ? mColorSpace : ColorSpaceOf(picture->colorspace);
  int32_t range = mColorRange;
  if (range == 0) {
    range = picture->color_range == AVCOL_RANGE_MPEG ? kColorRangeLimited
            : picture->color_range == AVCOL_RANGE_JPEG ? kColorRangeFull
                                                        : kColorRangeUnknown;
  }
  FrameTimeInfo info;
  // Pictures can leave in another order than their packets came in, so the pts is the key that
  // links them. Without a match the frame gets no decode tag.
  const bool found = TakeTimeInfo(picture->pts, &info);
  if (!found) DECODER_LOG(kZelLogWarn, kLogTag, "get time info failed. pts %ld", static_cast<long>(picture->pts));
  int32_t lines[4];
  // The frame takes over the codec's row strides, padding included, so source and destination rows
  // have the same length.
  for (int i = 0; i < 4; ++i) lines[i] = picture->linesize[i];
  const int64_t duration = picture->pkt_duration > 0 ? picture->pkt_duration : info.duration;
  auto* frame = new VideoFrame(picture->width, picture->height, lines, format, picture->pts, duration, 0, space, range);
  if (found) frame->mDecodeTag = info.extra;
  if (!frame->Data()) {
    frame->Release();
    return kVdecErrorPixelFormat;
  }
  uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
  uint8_t* w = frame->Data();
  for (int i = 0; i < 4; ++i) {
    // The planes lie one after another in the frame's buffer. Sizes of 307200, 76800, 76800 and 0
    // put them at offsets 0, 307200 and 384000, and the fourth pointer stays null.
    if (frame->mPlaneSize[i] > 0) planes[i] = w;
    w += frame->mPlaneSize[i];
  }
  // Every row of every plane, so an odd height keeps its last chroma row.
  av_image_copy(planes, lines, const_cast<const uint8_t**>(picture->data), picture->linesize,
                static_cast<AVPixelFormat>(picture->format), picture->width, picture->height);
  OutputStage()->OnDecodedFrame(frame);
  // Drops this method's own reference, so the frame must not be touched after this line.
  frame->Release();
  OnOutput(picture->pts, NowMs() - start, 0);
  return 0;
}

// Delivers the pictures still inside the codec, unlike Flush, which discards them. With last set
// the codec stays drained and Decode resets it if another packet comes; otherwise it is reset here
// at once. Before the codec is opened there is nothing to deliver, and the result is 0.
int FFmpegVideoDecoder::FlushCache(bool last) {
  if (!mCodecContext || !mOpened) {
    DECODER_LOG(kZelLogWarn, kLogTag, "error state. mCodecContext is %p, mOpened is %d",
                static_cast<void*>(mCodecContext), mOpened ? 1 : 0);
    return 0;
  }
  const int64_t start = NowMs();
  bool got = false;
  int rv = DecodeOne(true, &got);
  mDrained = last;
  if (!last) {
    // Timing entries that no picture has claimed by now belong to input from before the reset and
    // would otherwise linger.
    ClearTimeInfo();
    avcodec_flush_buffers(mCodecContext);
  }
  if (rv != 0) {
    DECODER_LOG(kZelLogError, kLogTag, "ffmpeg flushCache failed. rv %d", rv);
    return kVdecErrorFlush;
  }
  OnFlush(NowMs() - start);
  return 0;
}

void FFmpegVideoDecoder::Flush() {
  if (!mCodecContext || !mOpened) {
    DECODER_LOG(kZelLogWarn, kLogTag, "error state. mCodecContext is %p, mOpened is %d",
                static_cast<void*>(mCodecContext), mOpened ? 1 : 0);
    return;
  }
  ClearTimeInfo();
  // The reset drops the reference pictures, so a packet that depends on them could not be decoded
  // correctly.
  mThrowPacket = true;
  mDrained = false;
  avcodec_flush_buffers(mCodecContext);
}

// Can run repeatedly, since FFmpeg's free functions accept null and reset the pointer they are
// given. Afterwards Init is needed before the next decode.
void FFmpegVideoDecoder::Close() {
  if (mCodecContext) avcodec_free_context(&mCodecContext);
  mOpened = false;
  mDrained = false;
  av_frame_free(&mFrame);
  if (mPacket) {
    mPacket->data = nullptr;
    mPacket->size = 0;
    av_packet_free(&mPacket);
  }
}
