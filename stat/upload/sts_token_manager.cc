#include "stat/upload/sts_token_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file/file_util.h"
#include "base/fs/file_system.h"
#include "base/thread/handler_thread.h"
#include "base/time/time_util.h"
#include "http/http_call.h"
#include "http/http_types.h"
#include "logger/region/region_env_config.h"
#include "stat/impl/public_params.h"
#include "stat/upload/stat_log.h"

namespace {

// Owner read and write only, also for a file that existed with wider modes.
bool WriteOwnerOnly(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && ok;
}

}  // namespace

StsTokenManager::StsTokenManager(const std::string& client_id, const std::string& business_type,
                                 const std::string& /*cache_dir*/, std::shared_ptr<PublicParams> params,
                                 std::shared_ptr<TaskRunner> runner)
    : params_(std::move(params)), client_id_(client_id), business_type_(business_type), runner_(std::move(runner)) {}

StsTokenManager::~StsTokenManager() {
  RecursiveMutexLock lock(&main_mutex_);
  ZEL_STAT_LOG(enable_log_, "StsTokenManager::~StsTokenManager");
  {
    MutexLock l(&listener_mutex_);
    ready_listeners_.clear();
    fail_listeners_.clear();
  }
  std::shared_ptr<StsTokenApi> api;
  {
    MutexLock l(&request_mutex_);
    api = std::move(api_);
  }
  api.reset();
  {
    RecursiveMutexLock l(&data_mutex_);
    data_.reset();
  }
  destroyed_ = true;
}

void StsTokenManager::RegisterCallbacks(ReadyCallback ready, FailCallback fail) {
  MutexLock lock(&listener_mutex_);
  if (ready) ready_listeners_.push_back(std::move(ready));
  if (fail) fail_listeners_.push_back(std::move(fail));
}

void StsTokenManager::Post(std::function<void(StsTokenManager*)> fn) {
  if (destroyed_ || !runner_) return;
  std::weak_ptr<StsTokenManager> weak = weak_from_this();
  runner_->GetHandler()->Post(HandlerTask::Create([weak, fn = std::move(fn)] {
    if (auto self = weak.lock()) fn(self.get());
  }));
}

bool StsTokenManager::RequestStsTokenData(ReadyCallback ready, FailCallback fail) {
  if (!ready || !fail) return false;
  Post([ready](StsTokenManager* self) { self->RunRequest(ready); });
  return true;
}

void StsTokenManager::RunRequest(const ReadyCallback& ready) {
  if (destroyed_) {
    ZEL_STAT_LOG(enable_log_, "StsTokenManager RequestStsTokenData [when destroy]");
    return;
  }
  RecursiveMutexLock lock(&main_mutex_);
  if (destroyed_) {
    ZEL_STAT_LOG(enable_log_, "StsTokenManager RequestStsTokenData [when destroy]");
    return;
  }
  // The request mutex before the data mutex, never inside it: RequestRemote takes them in
  // that order.
  bool in_flight;
  {
    MutexLock l(&request_mutex_);
    in_flight = api_ != nullptr;
  }
  RecursiveMutexLock data_lock(&data_mutex_);
  ZEL_STAT_LOG(enable_log_,
               "StsTokenManager RequestStsTokenData continue [mEnableStsTokenApi: %d, mStsTokenDataNotNull: %d, "
               "mStsTokenApiNotNull: %d]",
               enable_api_.load(), data_ != nullptr, in_flight);
  if (data_)
    ZEL_STAT_LOG(enable_log_, "StsTokenManager RequestStsTokenData continue data [expirationStr: %s, expiration: %llu]",
                 data_->expirationStr.c_str(), static_cast<unsigned long long>(data_->expiration));
  if (!IsStsTokenDataValid(data_.get()) && enable_api_) LoadStsTokenData();
  if (IsStsTokenDataExpired(data_.get(), enable_log_)) {
    data_lock.Unlock();
    if (enable_api_) {
      RequestRemote();
    } else {
      // Nothing can come without the service or a preset: say so, or the asker waits forever.
      NotifyFail();
    }
    return;
  }
  StsTokenData* data = data_.get();
  data_lock.Unlock();
  ready(data);
  ZEL_STAT_LOG(enable_log_, "StsTokenManager RequestStsTokenData return With Data");
}

void StsTokenManager::RequestRemote() {
  MutexLock lock(&request_mutex_);
  if (api_ || !enable_api_) return;
  ZEL_STAT_LOG(enable_log_, "StsTokenManager Request Remote");
  const std::string terminal = params_ ? params_->GetValue(6, 0) : std::string();
  const std::string model = params_ ? params_->GetValue(7, 0) : std::string();
  api_ = std::make_shared<StsTokenApi>(client_id_, business_type_, terminal, model);
  StsTokenData* record;
  {
    RecursiveMutexLock l(&data_mutex_);
    if (!data_) data_.reset(new StsTokenData());
    record = data_.get();
  }
  std::weak_ptr<StsTokenManager> weak = weak_from_this();
  auto post = [weak](std::function<void(StsTokenManager*)> fn) {
    if (auto self = weak.lock()) self->Post(std::move(fn));
  };
  const bool started = api_->Start(
      record, &data_mutex_,
      [post](const std::shared_ptr<HttpCall>&, const std::shared_ptr<HttpResponse>&) {
        post([](StsTokenManager* self) { self->OnRequestSuccess(); });
      },
      [post](const std::shared_ptr<HttpCall>&, int64_t code, const std::shared_ptr<HttpResponse>&) {
        post([code](StsTokenManager* self) { self->OnRequestFail(code); });
      },
      [post](StsTokenData* data) {
        const bool has = data != nullptr;
        post([has](StsTokenManager* self) { self->OnRemoteStsTokenDataReady(has); });
      });
  if (!started) {
    // No call was made, so no answer will come: fail now, as a failed call would.
    ZEL_STAT_LOG(enable_log_, "StsTokenManager Request Remote no call made");
    api_.reset();
    lock.Unlock();
    OnRequestFail(kHttpErrorUnknown);
  }
}

void StsTokenManager::OnRemoteStsTokenDataReady(bool has_record) {
  if (destroyed_) {
    ZEL_STAT_LOG(enable_log_, "StsTokenManager OnRemoteStsTokenDataReady [when destroy]");
    return;
  }
  RecursiveMutexLock lock(&main_mutex_);
  if (destroyed_) {
    ZEL_STAT_LOG(enable_log_, "StsTokenManager OnRemoteStsTokenDataReady [when destroy]");
    return;
  }
  ZEL_STAT_LOG(enable_log_, "StsTokenManager OnRemoteStsTokenDataReady [isDataReady: %d]", has_record);
  if (has_record && enable_api_) SaveStsTokenData();
  StsTokenData* data;
  {
    RecursiveMutexLock l(&data_mutex_);
    data = data_.get();
  }
  MutexLock l(&listener_mutex_);
  if (data) {
    for (auto& cb : ready_listeners_) cb(data);
  } else {
    for (auto& cb : fail_listeners_) cb(0);
  }
}

void StsTokenManager::OnRequestSuccess() {
  if (destroyed_) {
    ZEL_STAT_LOG(enable_log_, "StsTokenManager OnRequestSuccess [when destroy]");
    return;
  }
  RecursiveMutexLock lock(&main_mutex_);
  if (destroyed_) return;
  {
    MutexLock l(&request_mutex_);
    api_.reset();
  }
  retry_count_ = 0;
}

void StsTokenManager::OnRequestFail(int64_t code) {
  if (destroyed_) {
    ZEL_STAT_LOG(enable_log_, "OnRequestFail OnRequestSuccess [when destroy]");
    return;
  }
  RecursiveMutexLock lock(&main_mutex_);
  if (destroyed_) return;
  ZEL_STAT_LOG(enable_log_, "StsTokenManager OnRequestFail [code: %lld, retryCount: %d]",
               static_cast<long long>(code), retry_count_);
  {
    MutexLock l(&request_mutex_);
    api_.reset();
  }
  MutexLock l(&listener_mutex_);
  if (fail_listeners_.empty()) return;
  if (retry_count_ < kRetryLimit) {
    ++retry_count_;
    ReadyCallback ready = ready_listeners_.empty() ? ReadyCallback() : ready_listeners_.front();
    RequestStsTokenData(ready ? ready : [](StsTokenData*) {}, fail_listeners_.front());
  } else {
    for (auto& cb : fail_listeners_) cb(0);
    retry_count_ = 0;
  }
}

void StsTokenManager::NotifyFail() {
  MutexLock l(&listener_mutex_);
  for (auto& cb : fail_listeners_) cb(0);
}

void StsTokenManager::PresetStsTokenData(const std::string& access_key_id, const std::string& access_key_secret,
                                         const std::string& security_token, uint64_t expiration_sec) {
  ZEL_STAT_LOG(enable_log_,
               "StsTokenManager PresetStsTokenData@%p begin [accessKeyId: %s, expiration: %llu, "
               "mEnableStsTokenApi:  %d]",
               static_cast<void*>(this), access_key_id.c_str(), static_cast<unsigned long long>(expiration_sec),
               enable_api_.load());
  if (enable_api_) return;
  {
    RecursiveMutexLock l(&data_mutex_);
    if (!data_) data_.reset(new StsTokenData());
    data_->accessKeyId = access_key_id;
    data_->accessKeySecret = access_key_secret;
    data_->securityToken = security_token;
    data_->expiration =
        expiration_sec != 0 ? expiration_sec : static_cast<uint64_t>(TimeUtil::NowSec()) + 31536000u;
  }
  Post([](StsTokenManager* self) { self->OnRemoteStsTokenDataReady(true); });
}

std::string StsTokenManager::GetStsTokenDirectory() {
  const std::string base = GetStsTokenFilesDir();
  if (base.empty()) return std::string();
  return base + "/" + ".sts" + "/";
}

std::string StsTokenManager::GetStsTokenFilePath() {
  const std::string dir = GetStsTokenDirectory();
  if (dir.empty()) return std::string();
  return dir + business_type_ + "_" + RegionName(RegionEnvConfig::GetInstance()->GetRegion()) + "sts.txt";
}

std::shared_ptr<StsTokenApi> StsTokenManager::CurrentRequest() {
  MutexLock l(&request_mutex_);
  return api_;
}

bool StsTokenManager::SaveStsTokenData() {
  RecursiveMutexLock l(&data_mutex_);
  ZEL_STAT_LOG(enable_log_, "StsTokenManager SaveStsTokenData");
  if (!data_) return false;
  const std::string dir = GetStsTokenDirectory();
  if (dir.empty()) return false;
  if (!FileUtil::Exists(dir)) FileUtil::MakeDirs(dir, 0700);
  return WriteOwnerOnly(GetStsTokenFilePath(), SerializeStsTokenData(*data_, true));
}

bool StsTokenManager::LoadStsTokenData() {
  RecursiveMutexLock l(&data_mutex_);
  ZEL_STAT_LOG(enable_log_, "StsTokenManager LoadStsTokenData");
  const std::string path = GetStsTokenFilePath();
  if (path.empty() || !FileUtil::Exists(path)) return false;
  const std::string text = CreateFileSystem()->ReadFileText(path);
  if (!data_) data_.reset(new StsTokenData());
  ParseStsTokenData(data_.get(), text, true);
  return IsStsTokenDataValid(data_.get());
}
