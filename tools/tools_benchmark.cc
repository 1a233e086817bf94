// 10 thumbnails of a 1080p clip against 10 `ffmpeg -ss t -frames:v 1` calls (goal: half their
// time or less), and the parser's key set against `ffprobe -show_streams -show_format` (goal: no
// slower). Run by hand; compare the pairs in one run.
#include <benchmark/benchmark.h>

#include <string>

#include "base/thread/mutex.h"
#include "tests/fixtures/media/media_fixture.h"
#include "tools/file_thumbnails.h"
#include "tools/media_info_parser.h"

namespace {

// Encodes the clip on the first call and returns the same path afterwards. The benchmarks call it
// before their timed loops, so the encoding is not measured.
const std::string& Clip() {
  static media_test::MediaDir* dir = new media_test::MediaDir();
  static const std::string path =
      dir->Make("clip.mp4", media_test::VideoSource(1920, 1080, 30, 10) + " " + media_test::AudioSource(44100, 10) +
                                " -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p -c:a aac");
  return path;
}

class Counter : public ThumbnailsCallback {
 public:
  // Errors count as answers too, so Wait ends even when a time gets no picture.
  void OnPicError(int32_t, int64_t, bool) override { Add(); }
  void OnPicAvailable(uint8_t*, int64_t, int32_t, int32_t, int32_t) override { Add(); }
  void OnError(int32_t) override {}
  void Wait(int n) {
    MutexLock lock(&mutex_);
    while (count_ < n) cv_.Wait(&lock);
  }

 private:
  void Add() {
    MutexLock lock(&mutex_);
    ++count_;
    cv_.NotifyAll();
  }
  Mutex mutex_;
  CondVar cv_;
  int count_ = 0;
};

void BM_Thumbnails10(benchmark::State& state) {
  const std::string& clip = Clip();
  for (auto _ : state) {
    // Declared before the extractor, which keeps a plain pointer to it, so it is destroyed after
    // it.
    Counter counter;
    FileThumbnails t;
    t.SetDstSize(320, 180);
    t.Prepare(clip, &counter);
    int64_t times[10];
    // Runs from 0.25 s to 8.8 s, inside the 10 s clip. Steps of 0.95 s against one-second groups
    // make nearly every time need another key frame.
    for (int i = 0; i < 10; ++i) times[i] = i * 950000LL + 250000;
    t.AddPicTime(times, 10);
    t.Start();
    counter.Wait(10);
    t.Release();
  }
}
// Wall-clock time, because the decoding happens on the worker thread and would be missing from
// this thread's CPU time.
BENCHMARK(BM_Thumbnails10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegThumbnails10(benchmark::State& state) {
  const std::string& clip = Clip();
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      // The same ten times as above, but each call also pays for starting a process and opening
      // the file.
      const std::string ss = std::to_string((i * 950000LL + 250000) / 1e6);
      media_test::Run("ffmpeg -nostdin -v error -ss " + ss + " -i '" + clip +
                      "' -frames:v 1 -s 320x180 -pix_fmt rgba -f rawvideo - > /dev/null");
    }
  }
}
BENCHMARK(BM_FfmpegThumbnails10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParserAllKeys(benchmark::State& state) {
  const std::string& clip = Clip();
  for (auto _ : state) {
    MediaInfoParser parser;
    parser.Init(clip);
    std::string v;
    // Covers keys 0 to 29, the full range Init can fill.
    for (int key = 0; key < 30; ++key) parser.GetValue(key, &v);
    benchmark::DoNotOptimize(parser.CheckInvertAvailable());
  }
}
BENCHMARK(BM_ParserAllKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ffprobe(benchmark::State& state) {
  const std::string& clip = Clip();
  // Includes the start of the ffprobe process, while the parser runs in this one.
  for (auto _ : state) media_test::Run("ffprobe -v error -show_streams -show_format '" + clip + "' > /dev/null");
}
BENCHMARK(BM_Ffprobe)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
