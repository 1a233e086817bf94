/*
 * Runs a worker thread that takes frames from the input queue, draws them through a renderer made
 * on that same thread, and gets the results back through a listener that puts them on the output
 * queue. The caller's side moves state_, while alive_ and command_ tell the worker whether to run,
 * pause, stop or end. Init has to come before Start, and Uninit joins the thread. Where
 * wait_mutex_ and init_mutex_ are both held, wait_mutex_ is taken first.
 */
#include "tools/transcode/video_filter_render_engine.h"

#include <chrono>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "framework/core/class_id.h"
#include "render/transcoder/renderer_for_transcoder.h"
#include "tools/tools_log.h"

constexpr char kLogTag[] = "VideoFilterRenderEngine";

namespace {
// Longest sleep before the worker looks at its conditions again, even if no wake arrives.
constexpr auto kWaitStep = std::chrono::seconds(1);
}  // namespace

// With rotation 90 and a stored size of 1920x1080, the upright crop {100, 200, 300, 400} becomes
// {200, 1080 - 100 - 300 = 680, 400, 300}. Any rotation other than 90, 180 or 270 leaves the crop
// as it is.
CropRect MapCropToFrame(const CropRect& c, int32_t rotation, int32_t width, int32_t height) {
  switch (rotation) {
    case 90:
      return {c.y, height - c.x - c.width, c.height, c.width};
    case 180:
      return {width - c.x - c.width, height - c.y - c.height, c.width, c.height};
    case 270:
      return {width - c.y - c.height, c.x, c.height, c.width};
    default:
      return c;
  }
}

// 0xFF8040 gives 255, 128, 64; bits above the lowest 24 are masked off.
void SplitBackgroundColor(int32_t color, int32_t rgb[3]) {
  rgb[0] = (color >> 16) & 0xff;
  rgb[1] = (color >> 8) & 0xff;
  rgb[2] = color & 0xff;
}

bool VideoFilterRendererListener::OnFrame(VideoFrame* frame) {
  if (!engine_) {
    if (frame) frame->Release();
    return false;
  }
  engine_->TakeDrawnFrame(frame);
  return true;
}

PXNE_DEFINE_TYPE_ID(VideoFilterRenderEngine)

VideoFilterRenderEngine::VideoFilterRenderEngine() = default;

VideoFilterRenderEngine::~VideoFilterRenderEngine() { Uninit(); }

void* VideoFilterRenderEngine::QueryInterface(int64_t type_id) {
  if (type_id == TypeId()) return static_cast<void*>(this);
  return TranscodeFilter::QueryInterface(type_id);
}

int32_t VideoFilterRenderEngine::Init(const TranscodeFilterConfig* config) {
  // The state check also keeps worker_ from being assigned while it still holds a thread, which
  // would terminate the process.
  if (!config || state_ != kTranscodeUninited) return -1;
  config_ = *config;
  listener_ = config_.listener;
  {
    // Reset before the thread starts, so the wait below cannot pick up the result of an earlier
    // run.
    MutexLock lock(&init_mutex_);
    init_known_ = false;
    init_result_ = -1;
    worker_ended_ = false;
  }
  // Must be set before the thread starts: the worker leaves its loop on kAliveEnd.
  alive_ = kAliveRun;
  state_ = kTranscodeInited;
  command_ = kCommandIdle;
  worker_ = std::thread(&VideoFilterRenderEngine::Worker, this);
  MutexLock lock(&init_mutex_);
  while (!init_known_) init_cv_.Wait(&lock);
  // A filter that cannot draw is a failed one: the caller hears of it now, not frame by frame.
  return init_result_;
}

int32_t VideoFilterRenderEngine::WorkerInit() {
  renderer_.reset(new RendererForTranscoder());
  if (!renderer_->Init()) {
    TOOLS_LOG(kZelLogError, kLogTag, "render_engine OnInit failed ,ret is %d", 0);
    return -1;
  }
  renderer_listener_.reset(new VideoFilterRendererListener(this));
  renderer_->SetListener(renderer_listener_.get());
  const int32_t id = static_cast<int32_t>(renderer_->CreateTexture(true));
  if (id < 1) {
    TOOLS_LOG(kZelLogError, kLogTag, "create textureId failed,ret is %d", id);
    // An id of 0 becomes -1, because Init would pass 0 on as success.
    return id < 0 ? id : -1;
  }
  texture_id_ = id;
  return 0;
}

bool VideoFilterRenderEngine::CanDraw() {
  return alive_ == kAliveRun && !input_.Empty() && output_.Size() < kTranscodeQueueCapacity;
}

// Called by the worker with wait_mutex_ held, and takes init_mutex_ inside it. Stop therefore
// calls Wake before it locks init_mutex_; the opposite order could deadlock.
void VideoFilterRenderEngine::AcknowledgeStop() {
  if (command_ != kCommandStop) return;
  {
    MutexLock lock(&init_mutex_);
    stop_acknowledged_ = true;
  }
  init_cv_.NotifyAll();
  command_ = kCommandIdle;
}

void VideoFilterRenderEngine::Worker() {
  const int32_t result = WorkerInit();
  {
    MutexLock lock(&init_mutex_);
    init_result_ = result;
    init_known_ = true;
  }
  init_cv_.NotifyAll();
  // After a failed WorkerInit the loop is skipped and the thread goes straight to the cleanup
  // below.
  while (result == 0 && alive_ != kAliveEnd) {
    if (!CanDraw()) {
      MutexLock lock(&wait_mutex_);
      while (command_ != kCommandDraw && alive_ != kAliveEnd) {
        AcknowledgeStop();
        wait_cv_.WaitFor(&lock, kWaitStep);
      }
      // Woken by a command, the worker may still have nothing to draw, no room in the output, or
      // be paused, so it waits again here.
      while (alive_ != kAliveEnd && !CanDraw()) {
        AcknowledgeStop();
        wait_cv_.WaitFor(&lock, kWaitStep);
      }
      if (alive_ == kAliveEnd) break;
    }
    MutexLock draw(&draw_mutex_);
    // Checked again under draw_mutex_: Pause changes alive_ and then passes through this mutex, so
    // no new draw begins once it has returned.
    if (alive_ != kAliveRun) continue;
    {
      MutexLock lock(&surface_mutex_);
      if (surface_changed_ && renderer_) {
        renderer_->SetOutputWindow(surface_);
        surface_changed_ = false;
      }
    }
    DrawOne();
  }
  if (renderer_) {
    if (texture_id_ > 0) renderer_->DeleteTexture(static_cast<uint32_t>(texture_id_.load()));
    texture_id_ = 0;
    renderer_->Release();
    renderer_->UnInit();
    renderer_.reset();
  }
  // Freed after the renderer, which was given a plain pointer to it.
  renderer_listener_.reset();
  {
    MutexLock lock(&init_mutex_);
    // Lets Stop return without an acknowledgement when the thread is already past its loop, as
    // after a failed Init.
    worker_ended_ = true;
  }
  init_cv_.NotifyAll();
}

// Handles the front item and pops it only when done. An item that is not a VideoFrame goes to the
// output unchanged.
void VideoFilterRenderEngine::DrawOne() {
  TranscodeItem item = input_.Front();
  if (!item) return;
  auto frame = TranscodeItemAs<VideoFrame>(item);
  if (!frame) {
    // The end marker follows every frame pushed before it.
    output_.Push(item);
    if (listener_) listener_->OnOutputReady();
    input_.Pop();
    if (listener_) listener_->OnInputConsumed();
    return;
  }
  const CropRect upright{config_.crop_x, config_.crop_y, config_.crop_width, config_.crop_height};
  const CropRect crop = MapCropToFrame(upright, frame->mRotation, frame->mWidth, frame->mHeight);
  renderer_->SetCrop(crop.x, crop.y, crop.width, crop.height);
  int32_t rgb[3];
  SplitBackgroundColor(config_.background_color, rgb);
  renderer_->SetClearColor(rgb[0], rgb[1], rgb[2]);
  renderer_->SetOutputSize(config_.output_width, config_.output_height, config_.crop_mode != 0);
  const int64_t end = frame->mPts + frame->GetDuration();
  if (renderer_->DrawFrame(frame.get())) {
    if (listener_) listener_->OnProgress(end);
  } else {
    TOOLS_LOG(kZelLogError, kLogTag, "render_engine Draw one frame failed ");
    // A failed draw is reported, but the frame is still popped below, so it is not tried again.
    if (listener_) listener_->OnError(-2);
  }
  input_.Pop();
  if (listener_) listener_->OnInputConsumed();
}

void VideoFilterRenderEngine::TakeDrawnFrame(VideoFrame* frame) {
  if (!frame) return;
  output_.Push(MakeSharedFrame<MediaObject>(frame, false));
  if (listener_) listener_->OnOutputReady();
}

// Taking and dropping the mutex closes a gap: a worker that has just tested its conditions holds
// it until it sleeps, so the notification cannot fall between test and wait.
void VideoFilterRenderEngine::Wake() {
  { MutexLock lock(&wait_mutex_); }
  wait_cv_.NotifyAll();
}

int32_t VideoFilterRenderEngine::Start() {
  switch (state_.load()) {
    case kTranscodeUninited:
      return -1;
    case kTranscodeInited:
      command_ = kCommandDraw;
      break;
    case kTranscodePaused: {
      MutexLock lock(&wait_mutex_);
      alive_ = kAliveRun;
      command_ = kCommandDraw;
      break;
    }
    default:
      break;
  }
  {
    MutexLock lock(&init_mutex_);
    // Cleared before the worker is woken, so a later Stop waits for a new acknowledgement.
    stop_acknowledged_ = false;
  }
  state_ = kTranscodeRunning;
  Wake();
  return 0;
}

void VideoFilterRenderEngine::Pause() {
  if (state_ != kTranscodeRunning) return;
  {
    MutexLock lock(&wait_mutex_);
    alive_ = kAlivePause;
  }
  // A draw in progress ends before Pause returns.
  { MutexLock draw(&draw_mutex_); }
  state_ = kTranscodePaused;
}

void VideoFilterRenderEngine::Stop() {
  if (state_ != kTranscodeRunning && state_ != kTranscodePaused) return;
  state_ = kTranscodeInited;
  command_ = kCommandStop;
  Wake();
  MutexLock lock(&init_mutex_);
  // A worker that keeps drawing acknowledges once the input is empty or the output full.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!stop_acknowledged_ && !worker_ended_ && init_cv_.WaitUntil(&lock, deadline)) {
  }
}

void VideoFilterRenderEngine::Uninit() {
  // Stop leaves the state at kTranscodeInited, which lets the next check pass. A second Uninit,
  // such as the destructor's, returns there.
  if (state_ == kTranscodeRunning || state_ == kTranscodePaused) Stop();
  if (state_ != kTranscodeInited) return;
  {
    MutexLock lock(&wait_mutex_);
    alive_ = kAliveEnd;
  }
  wait_cv_.NotifyAll();
  // Joined before Clear, so the worker is no longer using the queues.
  if (worker_.joinable()) worker_.join();
  Clear();
  {
    MutexLock lock(&init_mutex_);
    init_result_ = -1;
    stop_acknowledged_ = true;
  }
  state_ = kTranscodeUninited;
}

// Of several calls between two draws only the last surface reaches the renderer. The pointer is
// kept as given, so the surface must outlive that handover.
void VideoFilterRenderEngine::SetOutputSurface(SurfaceProvider* surface) {
  MutexLock lock(&surface_mutex_);
  surface_ = surface;
  surface_changed_ = true;
}
