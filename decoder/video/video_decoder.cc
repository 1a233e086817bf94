/*
 * Holds what all video decoders share, above all the stage between a concrete decoder and the
 * user's listener. A decoder hands its pictures to OutputStage(), which converts two formats to
 * ARGB, stamps the configured values on each picture and passes it on. Timestamps and other
 * per-picture data wait in a store keyed by pts until the picture comes out. Statistics gathered
 * along the way are reported when the decoder is destroyed.
 */
#include "decoder/video/video_decoder.h"

#include <sstream>

#include "decoder/convert/tarzo_color_space.h"
#include "decoder/decoder_log.h"
#include "encoder/bitstream/key_value_writer.h"
#include "event/tarzo_event_report.h"
#include "framework/frame/frame_data_def.h"
#include "stat/stat_manager.h"

constexpr char kLogTag[] = "video_decoder";

std::string VideoDecoderConfig::Dump() const {
  std::ostringstream out;
  const char* s = "&";
  const char* a = "=";
  WriteKeyValueUInt(out, s, a, "mWidth", mWidth);
  WriteKeyValueUInt(out, s, a, "mHeight", mHeight);
  WriteKeyValueInt(out, s, a, "mCodec", mCodec);
  WriteKeyValueInt(out, s, a, "mRotate", mRotate);
  WriteKeyValueFloat(out, s, a, "mFrameRate", mFrameRate);
  WriteKeyValueFloat(out, s, a, "mDisplayAspectRatio", mDisplayAspectRatio);
  WriteKeyValueInt(out, s, a, "mColorSpace", mColorSpace);
  WriteKeyValueInt(out, s, a, "mColorRange", mColorRange);
  WriteKeyValueInt(out, s, a, "mOutputTextureId", mOutputTextureId);
  // The text leaves the process: say whether a surface is set, not where it lives.
  WriteKeyValueBool(out, s, a, "mSurface", mSurface != nullptr);
  WriteKeyValueInt(out, s, a, "mCodecType", mCodecType);
  WriteKeyValueUInt(out, s, a, "mThreads", mThreads);
  WriteKeyValueInt(out, s, a, "mOutputFormat", mOutputFormat);
  WriteKeyValueBool(out, s, a, "mHFlip", mHFlip);
  WriteKeyValueBool(out, s, a, "mVFlip", mVFlip);
  return out.str();
}

// Gives concrete decoders an ordinary listener to call, so none can reach the user's listener
// without passing through the conversion. The user's listener is borrowed and may be null.
class VideoDecoder::Stage : public VideoDecoderListener {
 public:
  explicit Stage(VideoDecoder* decoder) : decoder_(decoder) {}
  void OnDecodedFrame(VideoFrame* frame) override { decoder_->ConvertDecodedFrame(frame); }
  void OnDecodedMsgHandle(int msg_id) override {
    // Without a listener the message is dropped before it is logged.
    if (!listener) return;
    DECODER_LOG(kZelLogError, kLogTag, "OnDecodedMsgHandle msgId = %d", msg_id);
    listener->OnDecodedMsgHandle(msg_id);
  }

  VideoDecoderListener* listener = nullptr;

 private:
  VideoDecoder* const decoder_;
};

// The stage keeps a plain pointer back to this decoder; that holds because the decoder owns it and
// destroys it first.
VideoDecoder::VideoDecoder() : stage_(new Stage(this)) {}

VideoDecoder::~VideoDecoder() {
  // Runs before the stage and the stored times are released, while the statistics are complete.
  TarzoPylonReporter::ReportById(mConfig.mReportId, 10201, Dump(), false);
  stage_.reset();
  ClearTimeInfo();
}

void VideoDecoder::SetCallback(VideoDecoderListener* listener) { stage_->listener = listener; }

VideoDecoderListener* VideoDecoder::OutputStage() { return stage_.get(); }

void VideoDecoder::ReportError(int64_t code) {
  StatManager* manager = GetGlobalStatManager();
  // Without a global manager the error goes unreported, and the caller is not told.
  if (!manager) return;
  std::map<std::string, std::string> params = {
      {"type", "4"},     {"imp_name_", mImpName},         {"biz_type", "2"},
      {"ssrc", "0"},     {"major_err", std::to_string(code)}, {"minor_err", "0"},
  };
  manager->Stat(20303, params, kStatPriorityHigh, {}, {}, nullptr);
}

void VideoDecoder::AddTimeInfo(const FrameTimeInfo& info) { time_infos_.Add(info); }

bool VideoDecoder::TakeTimeInfo(int64_t pts, FrameTimeInfo* out) { return time_infos_.Take(pts, out); }

void VideoDecoder::ClearTimeInfo() { time_infos_.Clear(); }

namespace {

// A new ARGB frame with the times and rotation of the source.
VideoFrame* NewArgbLike(const VideoFrame* frame) {
  // One packed plane of 4 bytes per pixel without padding: a width of 1920 gives lines of 7680
  // bytes. The other planes stay 0.
  int32_t lines[4] = {frame->mWidth * 4, 0, 0, 0};
  auto* out = new VideoFrame(frame->mWidth, frame->mHeight, lines, kPixelFormatARGB, frame->mPts, frame->mDuration,
                             frame->mRotation, frame->mColorSpace, frame->mColorRange);
  // The constructor does not take these two, so they are copied by hand; without the tag a
  // converted picture could not be traced to its packet.
  out->mDts = frame->mDts;
  out->mDecodeTag = frame->mDecodeTag;
  return out;
}

}  // namespace

// Delivers one picture on the calling thread. The caller keeps its own reference to frame;
// whichever frame goes out is released here once the listener returns.
void VideoDecoder::ConvertDecodedFrame(VideoFrame* frame) {
  VideoDecoderListener* listener = stage_ ? stage_->listener : nullptr;
  // Checked before any work, so without a listener nothing is converted and no picture size is
  // recorded.
  if (!frame || !listener) return;
  VideoFrame* out = nullptr;
  if (frame->mPixelFormat == kPixelFormatRGBA64BE || frame->mPixelFormat == kPixelFormatPal8) {
    out = NewArgbLike(frame);
    // A failed pixel allocation skips both conversions and ends in the release below.
    int ret = out->Data() ? 0 : -2;
    if (ret == 0 && frame->mPixelFormat == kPixelFormatRGBA64BE) {
      ret = Rgba64ToArgb(frame->Data(), frame->mLineSize[0], out->Data(), out->mLineSize[0], frame->mWidth,
                         frame->mHeight, false);
    } else if (ret == 0) {
      ret = PaletteToArgb(frame->Data(), out->Data(), frame->mWidth, frame->mHeight, frame->mLineSize[0]);
    }
    // A picture that cannot be converted is dropped: the listener does not hear of it, and the new
    // frame's only reference is given up.
    if (ret != 0) {
      out->Release();
      return;
    }
  } else {
    // Takes a reference so that both branches reach the end owning exactly one, which the final
    // Release gives back.
    frame->AddRef();
    out = frame;
  }
  // Only logged: the picture still goes out in the format it has. A setting of -1 asks for no
  // particular format.
  if (mConfig.mOutputFormat != -1 && mConfig.mOutputFormat != out->mPixelFormat) {
    DECODER_LOG(kZelLogError, kLogTag, "output format %d from %d is not converted", mConfig.mOutputFormat,
                out->mPixelFormat);
  }
  // The configuration wins over what the picture brought, including the rotation and colour values
  // just copied into a converted one. An unconverted picture is changed in place, not on a copy.
  out->mRotation = mConfig.mRotate;
  out->mHFlip = mConfig.mHFlip;
  out->mVFlip = mConfig.mVFlip;
  out->mDisplayAspectRatio = mConfig.mDisplayAspectRatio;
  out->mColorSpace = mConfig.mColorSpace;
  out->mColorRange = mConfig.mColorRange;
  SetPictureInfo(out->mWidth, out->mHeight, out->mPixelFormat);
  listener->OnDecodedFrame(out);
  // A listener that wants the picture after its callback must have taken its own reference by now.
  out->Release();
}
