/*
 * Keeps the textures of one stream in step with the timeline. Load turns a timeline time into a
 * source time, keeps textures that already cover it and otherwise asks the requester and clears
 * ready_. OnLoaded takes the answer, makes textures through a hook or a plain upload and sets
 * ready_ on every way out, so a bad frame does not leave the stream waiting. source_mode_
 * remembers whether a handle hook or the plain upload was last in use, and ApplyToNode passes the
 * result on.
 */
#include "render/core/frame_async_loader.h"

#include <string.h>

#include "framework/frame/egl_img_buffer.h"
#include "framework/frame/frame_data_def.h"
#include "render/core/render_log.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"

void FrameAsyncLoader::SetActionInfo(const std::shared_ptr<ActionInfo>& info) {
  if (!info) return;
  if (info->tag == 2 || info->tag == 11) {
    if (auto* stream = dynamic_cast<const StreamActionInfo*>(info.get())) SetTrack(stream->track);
  } else if (info->tag == 3) {
    if (auto* source = dynamic_cast<const SourceStreamInfo*>(info.get())) SetTrack(source->track);
  } else {
    return;
  }
  // Reached for the accepted tags even when the cast failed, and it replaces an index set earlier
  // through SetStreamIndex.
  stream_index_ = track_.mTrackId;
}

// ready_ means that the request was answered, not that there is a new picture: a null or invalid
// frame sets it and leaves the old textures in place. The frame is not released here.
void FrameAsyncLoader::OnLoaded(VideoFrame* frame) {
  if (!frame) {
    ready_ = true;
    return;
  }
  if (frame->mWidth < 1 || frame->mHeight < 1) {
    RENDER_LOG("frame_async_loader", kZelLogError, "frame async loader onLoaded data pts %lld invalid hw %d-%d",
               static_cast<long long>(frame->mPts), frame->mWidth, frame->mHeight);
    ready_ = true;
    return;
  }
  // Whole quarter turns pass, negative ones too: -90 leaves 0, while 45 leaves 45 and is refused.
  if (frame->mRotation % 90 != 0) {
    RENDER_LOG("frame_async_loader", kZelLogError, "frame async loader onLoaded data pts %lld invalid rotation %d",
               static_cast<long long>(frame->mPts), frame->mRotation);
    ready_ = true;
    return;
  }
  // Has to come before RememberGeometry, so that the frame is compared with its predecessor and
  // not with itself.
  if (GeometryChanged(*frame)) SetNodeFlags(kFlagNeedsPrepare | kFlagSizeChanged, kFlagPrepared);
  FrameTextures* hooked = nullptr;
  // Only the first hook that is set gets the frame. If its road yields null, the plain upload
  // below takes over and the other hooks are not tried.
  if (pre_texture_hook_) {
    hooked = PreTextureRoad(frame);
  } else if (handle_texture_hook_) {
    hooked = HandleTextureRoad(frame);
  } else if (handle_pixels_hook_) {
    hooked = HandlePixelsRoad(frame);
  }
  if (hooked) {
    SetNodeFlags(kFlagDrawn, 0);
    RememberGeometry(*frame);
    ready_ = true;
    return;
  }
  // A single frame declined by a handle hook is enough to get here. Its textures are dropped so
  // that the upload starts with its own, and the node has to prepare again.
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
  // The ratio is used as height over width: 1.5 with a width of 640 gives a height of 960. Exactly
  // 1 keeps the frame's own height.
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

// A frame without a texture reference, or a failed UpdateTexImg, keeps the previous textures on
// show. If there are none yet, the null result sends the frame to the plain upload.
FrameTextures* FrameAsyncLoader::PreTextureRoad(VideoFrame* frame) {
  if (!frame->mTextureRef) return textures_.get();
  float matrix[16] = {0};
  RenderContext* context = Context();
  if (!frame->mTextureRef->UpdateTexImg(matrix) || !context || !context->GetDevice()) {
    RENDER_LOG("frame_async_loader", kZelLogError, "UpdateTexImg failed %ld", static_cast<long>(frame->mPts));
    RememberGeometry(*frame);
    return textures_.get();
  }
  if (!textures_) textures_.reset(new FrameTextures);
  int32_t source_id = frame->mTextureRef->mTextureId;
  int32_t id = pre_texture_hook_(source_id, frame->mWidth, frame->mHeight);
  // The returned id tells what the hook did: the same id means the external source texture is used
  // as it is, another id means an ordinary 2D texture.
  int32_t format = id == source_id ? kPixelFormatTextureOES : kPixelFormatTexture2D;
  RefPtr<RHITexture> texture = context->GetDevice()->WrapTexture(
      id, id == source_id ? GL_TEXTURE_EXTERNAL_OES : GL_TEXTURE_2D, frame->mWidth, frame->mHeight, 0);
  // External and 2D textures need different sampler types in the shader, so a switch between them
  // calls for a new preparation.
  if (textures_->pixelFormat != format) SetNodeFlags(kFlagNeedsPrepare, 0);
  // The slot is rebuilt for each frame, because the hook may return another id every time.
  textures_->slots.clear();
  textures_->slots.push_back(TextureSlot{"VOXE_Tex0", 0, texture});
  textures_->pts = frame->mPts;
  textures_->duration = frame->mDuration;
  textures_->pixelFormat = format;
  memcpy(textures_->textureMatrix.m, matrix, sizeof(matrix));
  textures_->rotation = frame->mRotation;
  textures_->hFlip = frame->mHFlip;
  textures_->vFlip = frame->mVFlip;
  textures_->lineSize0 = frame->mLineSize[0];
  textures_->width = frame->mWidth;
  textures_->height = frame->mHeight;
  textures_->orientationApplied = frame->mFromCaptureTexture;
  textures_->externalPixels = false;
  RememberGeometry(*frame);
  return textures_.get();
}

// Each reason to decline is checked before any state changes; ids below 1 count as no texture.
FrameTextures* FrameAsyncLoader::HandleTextureRoad(VideoFrame* frame) {
  if (!frame->mImageObject) return nullptr;
  int32_t id = handle_texture_hook_(frame->mImageObject);
  if (id < 1) return nullptr;
  RenderContext* context = Context();
  if (!context || !context->GetDevice()) return nullptr;
  if (source_mode_ != 2) {
    textures_.reset();
    source_mode_ = 2;
    SetNodeFlags(kFlagNeedsPrepare, 0);
  }
  if (!textures_) textures_.reset(new FrameTextures);
  RefPtr<RHITexture> texture = context->GetDevice()->WrapTexture2D(id, frame->mWidth, frame->mHeight, 0);
  // The plane list is cut down to one entry to match the single slot, so nothing of an earlier
  // frame with more planes is left beside it.
  planes_.clear();
  TexturePlaneDesc plane;
  plane.sampler = "VOXE_Tex0";
  plane.descriptor = RefPtr<TextureDescriptor>(new TextureDescriptor(3, frame->mWidth, frame->mHeight, 1));
  planes_.push_back(plane);
  textures_->slots.clear();
  textures_->slots.push_back(TextureSlot{"VOXE_Tex0", 0, texture});
  textures_->pixelFormat = kPixelFormatTexture2D;
  textures_->externalPixels = false;
  textures_->orientationApplied = false;
  textures_->pts = frame->mPts;
  textures_->duration = frame->mDuration;
  textures_->rotation = frame->mRotation;
  textures_->hFlip = frame->mHFlip;
  textures_->vFlip = frame->mVFlip;
  textures_->width = frame->mWidth;
  textures_->height = frame->mHeight;
  textures_->lineSize0 = frame->mLineSize[0];
  texture_frame_ = false;
  return textures_.get();
}

FrameTextures* FrameAsyncLoader::HandlePixelsRoad(VideoFrame* frame) {
  if (!frame->mImageObject) return nullptr;
  void* pixels = handle_pixels_hook_(frame->mImageObject);
  if (!pixels) return nullptr;
  if ((textures_ && !textures_->externalPixels) || source_mode_ != 3) {
    textures_.reset();
    source_mode_ = 3;
    SetNodeFlags(kFlagNeedsPrepare, 0);
  }
  bool external = textures_ ? textures_->externalPixels : false;
  // Must run before UploadPlanes: it sets up the textures from the frame, and the hook's pixels
  // are then written over them.
  FrameTextures* t = UploadFrame(frame);
  if (!t) return nullptr;
  // The hook's pixels are laid out as the frame's planes: each plane from its own place.
  UploadPlanes(frame, static_cast<const uint8_t*>(pixels));
  t->pts = frame->mPts;
  t->duration = frame->mDuration;
  t->pixelFormat = frame->mPixelFormat;
  t->width = frame->mWidth;
  t->height = frame->mHeight;
  t->lineSize0 = frame->mLineSize[0];
  t->rotation = frame->mRotation;
  t->hFlip = frame->mHFlip;
  t->vFlip = frame->mVFlip;
  t->colourSpace = frame->mColorSpace;
  t->colourRange = frame->mColorRange;
  t->orientationApplied = frame->mFromCaptureTexture;
  t->externalPixels = external;
  return t;
}

void FrameAsyncLoader::Load(int64_t pts) {
  int64_t source_pts = track_.ToPartPts(pts);
  last_pts_ = pts;
  // No part of the track covers this time. The textures are dropped before GiveTextures, so the
  // node does not keep the old picture.
  if (source_pts == -1) {
    SetNodeFlags(0, kFlagDrawn);
    ready_ = true;
    textures_.reset();
    GiveTextures();
    return;
  }
  // The end is exclusive: with pts 1000 and duration 500, source times 1000 to 1499 reuse the
  // textures and 1500 asks for a new frame.
  if (textures_ && textures_->pts <= source_pts && source_pts < textures_->pts + textures_->duration) {
    SetNodeFlags(kFlagDrawn, 0);
    ready_ = true;
    return;
  }
  // The part is looked up by timeline time, while the frame is wanted by source time. The old
  // textures stay until the answer comes.
  if (requester_) requester_->RequestFrame(stream_index_, track_.FindPartIndex(pts), source_pts, pts);
  ready_ = false;
}

bool FrameAsyncLoader::ApplyToNode() {
  GiveTextures();
  return node_ && textures_;
}
