// Sends dump files to the crash service one at a time on its own worker: reads the file, gzips it
// unless its name already ends in ".gz", and hands the bytes to the network client. It neither
// retries nor deletes; the caller decides on the (code, message) result.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/thread/mutex.h"
#include "crash/upload/tarzo_crash_network_client.h"

class CrashUploadWorker {
 public:
  CrashUploadWorker();
  // Drops queued tasks without running them, then joins the thread.
  ~CrashUploadWorker();
  CrashUploadWorker(const CrashUploadWorker&) = delete;
  CrashUploadWorker& operator=(const CrashUploadWorker&) = delete;

  // Empty tasks, and tasks posted after the worker stopped, are dropped.
  void Post(std::function<void()> task);

 private:
  void Loop();

  std::atomic<bool> running_{true};
  Mutex mutex_;
  CondVar cv_;
  std::deque<std::function<void()>> tasks_ PXNE_GUARDED_BY(mutex_);
  std::thread thread_;
};

class TarzoCrashUploaderImpl {
 public:
  static constexpr int32_t kTimeoutCode = 408;

  // Either may be null: a missing client is created, a missing worker made and started.
  TarzoCrashUploaderImpl(std::shared_ptr<TarzoCrashNetworkClient> client = nullptr,
                         std::shared_ptr<CrashUploadWorker> worker = nullptr, bool make_worker = true);

  void UploadAsync(const std::string& url, const std::string& file_name, const std::string& file_path,
                   CrashUploadCallback callback);
  // At most timeout_ms; (408, "Request Timeout") when it passes, and a late result is ignored.
  std::pair<int32_t, std::string> UploadSync(const std::string& url, const std::string& file_name,
                                             const std::string& file_path, int64_t timeout_ms);

  static void UploadFile(const std::shared_ptr<TarzoCrashNetworkClient>& client, const std::string& url,
                         std::string file_name, const std::string& file_path, const CrashUploadCallback& callback);

 private:
  std::shared_ptr<TarzoCrashNetworkClient> client_;
  std::shared_ptr<CrashUploadWorker> worker_;
};

// The gzip stream of the bytes, or empty when it fails or would be longer than the input.
std::string GzipText(const std::string& bytes);
// Compressed length, or -1.
int64_t GzipCompress(const void* input, size_t input_length, void* output, size_t output_size);
