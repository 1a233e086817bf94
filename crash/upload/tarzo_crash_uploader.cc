/*
 * Moves a dump from disk to the network client, with a single-thread task queue in between.
 * UploadAsync queues UploadFile on the worker, or runs it on the caller's thread when there is no
 * worker; UploadSync is the same path with a promise waiting at the end. UploadFile reads,
 * compresses when needed and calls the client's Post, whose callback carries the result back. The
 * queue and its condition variable are shared under one mutex, and the running flag ends the loop.
 */
#include "crash/upload/tarzo_crash_uploader.h"

#include <stdio.h>
#include <zlib.h>

#include <chrono>
#include <future>

#include "base/thread/mutex.h"
#include "crash/common/crash_util.h"
#include "crash/common/tarzo_crash_logger.h"

CrashUploadWorker::CrashUploadWorker() : thread_([this] { Loop(); }) {}

CrashUploadWorker::~CrashUploadWorker() {
  running_.store(false);
  // Holds the dropped tasks until after the join, so whatever they captured is destroyed outside
  // the lock and the worker can take the mutex to leave its loop.
  std::deque<std::function<void()>> dropped;
  {
    MutexLock lock(&mutex_);
    dropped.swap(tasks_);
    cv_.NotifyAll();
  }
  if (thread_.joinable()) thread_.join();
}

void CrashUploadWorker::Post(std::function<void()> task) {
  if (!task) return;
  MutexLock lock(&mutex_);
  if (!running_.load()) return;
  tasks_.push_back(std::move(task));
  cv_.NotifyOne();
}

void CrashUploadWorker::Loop() {
  while (running_.load()) {
    std::function<void()> task;
    {
      // One wait without an inner loop is enough: a spurious wake-up finds no task, leaves the
      // block and comes round again.
      MutexLock lock(&mutex_);
      // The flag is tested under the lock so that the destructor's wake-up is never missed.
      if (tasks_.empty() && running_.load()) cv_.Wait(&lock);
      if (!tasks_.empty() && running_.load()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    // Runs with the mutex released, so a task may itself call Post, and callers are not held up by
    // a slow upload.
    if (task) task();
  }
}

// With no worker and make_worker false, worker_ stays null and uploads run on the calling thread.
TarzoCrashUploaderImpl::TarzoCrashUploaderImpl(std::shared_ptr<TarzoCrashNetworkClient> client,
                                               std::shared_ptr<CrashUploadWorker> worker, bool make_worker)
    : client_(client ? std::move(client) : TarzoCrashNetworkClient::Create()),
      worker_(worker ? std::move(worker) : make_worker ? std::make_shared<CrashUploadWorker>() : nullptr) {}

void TarzoCrashUploaderImpl::UploadAsync(const std::string& url, const std::string& file_name,
                                         const std::string& file_path, CrashUploadCallback callback) {
  // The task captures the client and copies of the strings rather than this, so a queued upload
  // does not depend on the uploader outliving it.
  auto client = client_;
  if (!worker_) {
    UploadFile(client, url, file_name, file_path, callback);
    return;
  }
  worker_->Post([client, url, file_name, file_path, callback] { UploadFile(client, url, file_name, file_path, callback); });
}

std::pair<int32_t, std::string> TarzoCrashUploaderImpl::UploadSync(const std::string& url,
                                                                   const std::string& file_name,
                                                                   const std::string& file_path,
                                                                   int64_t timeout_ms) {
  // Shared with the callback: a result after the time-out finds the promise still alive.
  auto promise = std::make_shared<std::promise<std::pair<int32_t, std::string>>>();
  // set_value throws on a second call, so the first answer wins and later ones are dropped.
  auto fulfilled = std::make_shared<std::atomic<bool>>(false);
  auto future = promise->get_future();
  UploadAsync(url, file_name, file_path, [promise, fulfilled](int32_t code, const std::string& message) {
    if (!fulfilled->exchange(true)) promise->set_value({code, message});
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (future.wait_until(deadline) != std::future_status::ready) return {kTimeoutCode, "Request Timeout"};
  return future.get();
}

void TarzoCrashUploaderImpl::UploadFile(const std::shared_ptr<TarzoCrashNetworkClient>& client,
                                        const std::string& url, std::string file_name, const std::string& file_path,
                                        const CrashUploadCallback& callback) {
  if (!client) {
    if (callback) callback(400, "inner error! network client not exist!!");
    return;
  }
  std::string bytes;
  if (FILE* f = fopen(file_path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.append(buf, n);
    fclose(f);
  }
  // A file that cannot be opened and one with no bytes end in the same error.
  if (bytes.empty()) {
    if (callback) callback(400, "inner error! read file failed!!");
    return;
  }
  if (!CrashEndsWith(file_name, ".gz")) {
    CRASH_LOG(kZelLogDebug, "need to gzip");
    std::string gz = GzipText(bytes);
    // When compression gives nothing, the plain bytes go out under the unchanged name, so the
    // ".gz" suffix is added just to data gzipped here.
    if (!gz.empty()) {
      CRASH_LOG(kZelLogDebug, "gzip success: srcLength=%d, gzipLength=%d", static_cast<int>(bytes.size()),
                static_cast<int>(gz.size()));
      file_name += ".gz";
      bytes.swap(gz);
    } else {
      CRASH_LOG(kZelLogDebug, "gzip failed");
    }
  }
  client->Post(url, file_name, bytes, callback);
}

std::string GzipText(const std::string& bytes) {
  if (bytes.empty()) return std::string();
  std::string out(bytes.size() + 1, '\0');
  const int64_t n = GzipCompress(bytes.data(), bytes.size(), &out[0], out.size());
  // The buffer has one spare byte, so a result one byte longer than the input can be told apart
  // and refused. For 100 bytes, a stream of 100 is kept and one of 101 is not. Very short inputs
  // come back empty, because the gzip header and trailer alone take 18 bytes.
  if (n < 1 || static_cast<size_t>(n) > bytes.size()) return std::string();
  out.resize(static_cast<size_t>(n));
  return out;
}

int64_t GzipCompress(const void* input, size_t input_length, void* output, size_t output_size) {
  z_stream stream = {};
  // A window of 31 is zlib's 15-bit window plus 16, which asks for a gzip wrapper instead of a
  // zlib one.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) < 0) return -1;
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(input));
  stream.avail_in = static_cast<uInt>(input_length);
  stream.next_out = static_cast<Bytef*>(output);
  stream.avail_out = static_cast<uInt>(output_size);
  // The whole input goes in one call. If the output runs out, deflate can return Z_OK, which is
  // not negative, so the end-of-stream test below is needed as well.
  const int rc = deflate(&stream, Z_FINISH);
  const size_t left = stream.avail_out;
  deflateEnd(&stream);
  if (rc < 0) return -1;
  // A stream that did not fit is not a whole gzip file.
  if (rc != Z_STREAM_END) return -1;
  return static_cast<int64_t>(output_size - left);
}
