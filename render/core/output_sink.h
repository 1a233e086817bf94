// Where encoder output nodes hand the frames they read back: the render plugin.
#pragma once

class VideoFrame;

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual bool IsAccepting() = 0;
  virtual bool OnFrame(VideoFrame* frame) = 0;
  // The sink the canvas holds now.
  virtual OutputSink* GetSink() = 0;
};
