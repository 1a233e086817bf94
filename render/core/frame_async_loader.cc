#include "render/core/frame_async_loader.h"

#include "framework/frame/frame_data_def.h"
#include "render/core/render_log.h"

void FrameAsyncLoader::OnLoaded(VideoFrame* frame) {
  if (!frame) {
    ready_ = true;
    return;
  }
  if (frame->mWidth < 1 || frame->mHeight < 1) {
    RENDER_LOG("frame_async_loader", 6, "frame async loader onLoaded data pts %lld invalid hw %d-%d",
               static_cast<long long>(frame->mPts), frame->mWidth, frame->mHeight);
    ready_ = true;
    return;
  }
  if (frame->mRotation % 90 != 0) {
    RENDER_LOG("frame_async_loader", 6, "frame async loader onLoaded data pts %lld invalid rotation %d",
               static_cast<long long>(frame->mPts), frame->mRotation);
    ready_ = true;
    return;
  }
  if (GeometryChanged(*frame)) SetNodeFlags(kFlagNeedsPrepare | kFlagSizeChanged, kFlagPrepared);
  if (source_mode_ != 0) {
    source_mode_ = 0;
    textures_.reset();
    SetNodeFlags(kFlagNeedsPrepare, 0);
  }
  FrameTextures* t = UploadFrame(frame);
  if (!t) {
    ready_ = true;
    return;
  }
  t->pts = frame->mPts;
  t->duration = frame->mDuration;
  t->pixelFormat = frame->mPixelFormat;
  t->width = frame->mWidth;
  t->height = frame->mDisplayAspectRatio != 1.0f
                  ? static_cast<int32_t>(frame->mDisplayAspectRatio * static_cast<float>(frame->mWidth))
                  : frame->mHeight;
  t->rotation = frame->mRotation;
  t->hFlip = frame->mHFlip;
  t->vFlip = frame->mVFlip;
  t->lineSize0 = frame->mLineSize[0];
  t->externalPixels = false;
  t->colourSpace = frame->mColorSpace;
  t->colourRange = frame->mColorRange;
  t->orientationApplied = frame->mFromCaptureTexture;
  SetNodeFlags(kFlagDrawn, 0);
  RememberGeometry(*frame);
  ready_ = true;
}

void FrameAsyncLoader::Load(int64_t pts) {
  int64_t source_pts = track_.ToPartPts(pts);
  last_pts_ = pts;
  if (source_pts == -1) {
    SetNodeFlags(0, kFlagDrawn);
    ready_ = true;
    textures_.reset();
    GiveTextures();
    return;
  }
  if (textures_ && textures_->pts <= source_pts && source_pts < textures_->pts + textures_->duration) {
    SetNodeFlags(kFlagDrawn, 0);
    ready_ = true;
    return;
  }
  if (requester_) requester_->RequestFrame(stream_index_, track_.FindPartIndex(pts), source_pts, pts);
  ready_ = false;
}

bool FrameAsyncLoader::ApplyToNode() {
  GiveTextures();
  return node_ && textures_;
}
