// The render plugin's requests and its screen-capture answer.
#pragma once

#include <stdint.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "framework/core/msg_type.h"
#include "framework/core/plugin_interface.h"
#include "framework/frame/track_def.h"
#include "render/core/scene_description.h"
#include "render/core/texture_loader.h"

class FrameAnimation;
struct ActionInfo;

// Places within the family must stay distinct. A handler compares this number and then casts
// without a further check, so two classes sharing a place would have their messages read as the
// wrong type.
constexpr int64_t RenderMsgType(int place) { return MsgTypeNumber(kMsgFamilyRender, place); }

// Name must be the enclosing class, with PluginMsg as its direct base. The constructor takes no
// fields, so a sender creates the message and then fills it; a field left alone keeps its default.
#define PXNE_RENDER_MSG(Name, place) \
  static constexpr int64_t kType = RenderMsgType(place); \
  Name() : PluginMsg(kType) {}

// While the engine is running, a repeat is answered with 0 and its eventReportId is ignored.
class RenderInit : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderInit, 1)
  int64_t eventReportId = -1;
};
class RenderUnInit : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderUnInit, 2)
};
// Replaces the whole scene. A null scene changes nothing and is answered with 0.
class RenderReqScene : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderReqScene, 3)
  std::shared_ptr<SceneDescription> scene;
};
class RenderReqOption : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderReqOption, 4)
  int32_t nodeId = 0;
  std::shared_ptr<ActionInfo> info;
};
class RenderReqAddFrameAnim : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderReqAddFrameAnim, 5)
  bool clearFirst = false;
  // Keyed by node id. Unknown nodes and null animations are skipped and the rest still applied;
  // with clearFirst, an empty list just clears the node.
  std::map<int32_t, std::list<std::shared_ptr<FrameAnimation>>> animations;
};
class RenderReqRmvFrameAnim : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderReqRmvFrameAnim, 6)
  std::list<std::pair<int32_t, int32_t>> animations;
};
class RenderReqClearFrameAnim : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderReqClearFrameAnim, 7)
  std::list<int32_t> nodeIds;
};
// Changes the rates, viewport size and options of the scene already built. Unlike RenderReqScene,
// its handler does not clear the roots and leaves the compose mode alone.
class RenderReqSceneByParam : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderReqSceneByParam, 8)
  std::shared_ptr<SceneDescription> scene;
};
// Answered with the new texture's id, or 0 when none could be made.
class RenderCreateTexture : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderCreateTexture, 9)
  int32_t textureKind = 22;
};
class RenderReleaseTexture : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderReleaseTexture, 10)
};
class RenderFileStreamList : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderFileStreamList, 11)
  std::list<TrackDef> tracks;
};
// Mode 0 follows the plugin clock; other modes step through time by the render interval. In mode 1
// a finished frame leads straight on to the next.
class RenderReqRenderMode : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderReqRenderMode, 12)
  int32_t mode = 0;
};
class RenderReqRefreshForce : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderReqRefreshForce, 13)
};
class RenderEnterForeground : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderEnterForeground, 14)
};
class RenderEnterBackground : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderEnterBackground, 15)
};
class RenderClearScreen : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderClearScreen, 16)
};
class RenderReqDraw : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderReqDraw, 17)
  int64_t pts = 0;
};
// A one-shot signal, fulfilled by the next frame after the request.
using LoadPtsSignal = std::function<void()>;
// A later request replaces a signal that is still waiting, and the replaced one is not called.
class RenderReqLoadPts : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderReqLoadPts, 18)
  int64_t pts = 0;
  std::shared_ptr<LoadPtsSignal> signal;
};
// A capture's picture: RGBA bytes, the bottom row first; on input the asked size.
struct CaptureBuffer {
  std::shared_ptr<std::vector<uint8_t>> buffer;
  int32_t width = 0;
  int32_t height = 0;
};
// Reads the shown picture into the buffer, width and height; 0, or -1.
using CaptureFunction =
    std::function<int32_t(std::shared_ptr<std::vector<uint8_t>>* buffer, int32_t* width, int32_t* height)>;
using ScreenCaptureCallback = std::function<void(int64_t pts, const CaptureFunction& capture)>;
class RenderReqDrawToBuffer : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderReqDrawToBuffer, 19)
  int64_t pts = 0;  // negative: capture without drawing first
  // Must stay valid until the request has been handled, because it is filled in place.
  CaptureBuffer* capture = nullptr;
};
// The result 0 means that the first display root took the request, not that a picture exists yet.
class RenderAsyncScreenCapture : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderAsyncScreenCapture, 20)
  int64_t pts = 0;
  int64_t tolerance = 0;
  ScreenCaptureCallback callback;
};
// The node must be a DisplayNode2; otherwise the answer is 0 and no RenderScreenCaptureRsp
// follows.
class RenderScreenCapture : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderScreenCapture, 21)
  int32_t nodeId = 0;
};
// Replaces the whole set: a hook left empty takes the earlier one away.
class RenderReqCallback : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderReqCallback, 22)
  int64_t streamId = 0;
  TextureLoader::PreTextureHook preTextureHook;
  TextureLoader::HandleTextureHook handleTextureHook;
  TextureLoader::HandlePixelsHook handlePixelsHook;
  std::function<void()> initCallback;
  std::function<void()> destroyCallback;
};
class RenderForceDestroyCallback : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderForceDestroyCallback, 23)
};
// Sent to the owner after RenderScreenCapture: width x height x 4 RGBA bytes.
class RenderScreenCaptureRsp : public PluginMsg {
 public:
  PXNE_RENDER_MSG(RenderScreenCaptureRsp, 24)
  std::shared_ptr<std::vector<uint8_t>> buffer;
  int32_t width = 0;
  int32_t height = 0;
};

#undef PXNE_RENDER_MSG

// The four requests that share their names with the synchronous entry points.
using RenderInitMsg = RenderInit;
using RenderReqSceneMsg = RenderReqScene;
using RenderReqOptionMsg = RenderReqOption;
using RenderCreateTextureMsg = RenderCreateTexture;
