// Keeps a statistics manager's short-term credentials: reloads them from the credential file,
// fetches new ones when missing or expired (retrying a failed fetch), saves them and tells its
// listeners. Credentials can be preset instead when the credential service is off.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "stat/upload/sts_token.h"

class PublicParams;
class TaskRunner;

class StsTokenManager : public std::enable_shared_from_this<StsTokenManager> {
 public:
  using ReadyCallback = std::function<void(StsTokenData*)>;
  using FailCallback = std::function<void(int32_t reason)>;

  // Make with std::make_shared: queued tasks hold only a weak reference.
  StsTokenManager(const std::string& client_id, const std::string& business_type, const std::string& cache_dir,
                  std::shared_ptr<PublicParams> params, std::shared_ptr<TaskRunner> runner);
  ~StsTokenManager();
  StsTokenManager(const StsTokenManager&) = delete;
  StsTokenManager& operator=(const StsTokenManager&) = delete;

  void SetEnableLog(bool on) { enable_log_ = on; }
  void SetEnableStsTokenApi(bool on) { enable_api_ = on; }

  void RegisterCallbacks(ReadyCallback ready, FailCallback fail);
  // False when either callback is empty. Every outcome reaches a listener: the ready callback
  // given here, or the registered ready or fail listeners.
  bool RequestStsTokenData(ReadyCallback ready, FailCallback fail);
  // Ignored while the credential service is in use. Expiration 0: one year from now.
  void PresetStsTokenData(const std::string& access_key_id, const std::string& access_key_secret,
                          const std::string& security_token, uint64_t expiration_sec);
  bool LoadStsTokenData();
  bool SaveStsTokenData();

  // Below the application's private files directory; empty when that is not set.
  std::string GetStsTokenDirectory();
  std::string GetStsTokenFilePath();
  // The role request in flight, for tests.
  std::shared_ptr<StsTokenApi> CurrentRequest();

 private:
  void Post(std::function<void(StsTokenManager*)> fn);
  void RunRequest(const ReadyCallback& ready);
  void RequestRemote();
  void OnRemoteStsTokenDataReady(bool has_record);
  void OnRequestSuccess();
  void OnRequestFail(int64_t code);
  void NotifyFail();

  std::atomic<bool> enable_log_{false};
  std::atomic<bool> enable_api_{true};
  // Serialises the tasks and the destruction. Recursive: a remote request that makes no call
  // fails at once (RunRequest to RequestRemote to OnRequestFail), taking it again.
  RecursiveMutex main_mutex_;
  uint8_t retry_count_ PXNE_GUARDED_BY(main_mutex_) = 0;
  static constexpr uint8_t kRetryLimit = 3;
  const std::shared_ptr<PublicParams> params_;
  Mutex request_mutex_;
  std::shared_ptr<StsTokenApi> api_ PXNE_GUARDED_BY(request_mutex_);
  // Recursive: the request task holds it while it reloads the file (LoadStsTokenData), which
  // takes it again.
  RecursiveMutex data_mutex_ PXNE_ACQUIRED_AFTER(request_mutex_);
  std::unique_ptr<StsTokenData> data_ PXNE_GUARDED_BY(data_mutex_);
  const std::string client_id_;
  const std::string business_type_;
  const std::shared_ptr<TaskRunner> runner_;
  Mutex listener_mutex_;
  std::vector<ReadyCallback> ready_listeners_ PXNE_GUARDED_BY(listener_mutex_);
  std::vector<FailCallback> fail_listeners_ PXNE_GUARDED_BY(listener_mutex_);
  std::atomic<bool> destroyed_{false};
};
