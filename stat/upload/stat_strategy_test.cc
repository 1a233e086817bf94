#include "stat/upload/stat_strategy.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

#include "base/file/file_util.h"
#include "base/thread/mutex.h"
#include "base/time/time_util.h"
#include "logger/producer/log_define.h"
#include "stat/upload/log_c_uploader.h"
#include "stat/upload/stat_upload_test_util.h"
#include "stat/upload/sts_token_manager.h"

namespace {

using namespace stat_upload_test;

// The "stat_log_seq" values of a post's log group.
std::vector<std::string> SeqsOfPost(const HttpRequestData& r) {
  auto it = r.headers.find("x-log-bodyrawsize");
  if (it == r.headers.end()) return {};
  const int raw_size = atoi(it->second.c_str());
  if (raw_size <= 0) return {};
  std::string raw(static_cast<size_t>(raw_size), '\0');
  if (LZ4_decompress_safe(r.body.data(), &raw[0], static_cast<int>(r.body.size()), raw_size) != raw_size) return {};
  // A Content: key field (0x0A, length, key), value field (0x12, length, value).
  const std::string key = std::string("\x0a\x0c") + "stat_log_seq" + "\x12";
  std::vector<std::string> out;
  for (size_t at = raw.find(key); at != std::string::npos; at = raw.find(key, at + 1)) {
    const size_t length_at = at + key.size();
    if (length_at >= raw.size()) break;
    out.push_back(raw.substr(length_at + 1, static_cast<uint8_t>(raw[length_at])));
  }
  return out;
}

struct Results {
  Mutex mutex;
  std::vector<std::tuple<int32_t, int64_t, bool>> calls PXNE_GUARDED_BY(mutex);
  void operator()(int32_t p, int64_t seq, bool all) {
    MutexLock l(&mutex);
    calls.emplace_back(p, seq, all);
  }
  std::vector<std::tuple<int32_t, int64_t, bool>> Get() {
    MutexLock l(&mutex);
    return calls;
  }
};

std::map<std::string, std::string> Rec(int seq, const std::string& extra = "") {
  return {{"event_id", "101"}, {"stat_log_seq", std::to_string(seq)}, {"x", extra}};
}

class StrategyTest : public testing::Test {
 protected:
  void SetUp() override {
    config_.businessType = "biz";
    config_.kvrEndPoint = "log.test.invalid";
    config_.kvrProject = "proj";
    config_.kvrLogStore = "store";
    config_.useHttpsProtocol = true;
    sts_ = std::make_shared<StsTokenManager>("client-7", "biz", "", nullptr, runner_);
    sts_->SetEnableStsTokenApi(false);
  }
  void TearDown() override {
    // The results go with the fixture. The retry thread keeps the strategies it reports to until
    // its report returns, so they may outlive the resets below: they stop reporting here, and the
    // report already running on that thread ends first.
    if (strategy_) strategy_->SetUploadResultCallback(nullptr);
    if (retry_) {
      retry_->SetUploadResultCallback(nullptr);
      retry_->WaitIdle();
    }
    // Strategies go before the network opens again, so that late results find nothing.
    strategy_.reset();
    retry_.reset();
    runner_->GetLooper()->Quit();
  }
  void Preset() { sts_->PresetStsTokenData("kid", "ksec", "tok", 0); }

  std::shared_ptr<RetryStatStrategy> MakeRetry(const StatStrategyConfig& s) {
    retry_ = std::make_shared<RetryStatStrategy>(config_, sts_, s, nullptr, dir_.path());
    retry_->SetUploadResultCallback([this](int32_t p, int64_t q, bool a) { results_(p, q, a); });
    return retry_;
  }
  std::shared_ptr<StatStrategy> Make(StatStrategyConfig s) {
    StatStrategyConfig low = DefaultStatStrategyConfig(0, 1, 1);
    low.uploadRecordLimit = s.uploadRecordLimit;
    if (!retry_) MakeRetry(low);
    strategy_ = std::make_shared<StatStrategy>(config_, sts_, s, nullptr);
    strategy_->SetRetryStrategy(retry_);
    retry_->AddFeed(strategy_);
    strategy_->SetTaskRunner(runner_);
    strategy_->SetUploadResultCallback([this](int32_t p, int64_t q, bool a) { results_(p, q, a); });
    return strategy_;
  }
  std::vector<std::string> Files(int32_t priority) {
    return FileUtil::ListDir(retry_->RetryDirectory(priority), true, false);
  }
  void WriteFile(int32_t priority, const std::string& name, const std::string& text) {
    FileUtil::MakeDirs(retry_->RetryDirectory(priority), 0700);
    FILE* f = fopen((retry_->RetryDirectory(priority) + name).c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

  base_test::TempDir dir_;
  FakeServices services_;
  std::shared_ptr<TaskRunner> runner_ =
      std::make_shared<TaskRunner>(std::make_shared<HandlerThread>(false, "strategy_test"));
  StatConfig config_;
  std::shared_ptr<StsTokenManager> sts_;
  Results results_;
  std::shared_ptr<RetryStatStrategy> retry_;
  std::shared_ptr<StatStrategy> strategy_;
};

TEST(StatStrategyConfigTest, DefaultsAndBatches) {
  const StatStrategyConfig high = DefaultStatStrategyConfig(1, 1, 1);
  EXPECT_EQ(high.recordSizeLimit, 6u);
  EXPECT_EQ(high.memoryCacheLimit, 6144u);
  EXPECT_EQ(high.recordTimeLimit, 500u);
  const StatStrategyConfig low = DefaultStatStrategyConfig(0, 2, 3);
  EXPECT_EQ(low.recordSizeLimit, 120u);
  EXPECT_EQ(low.recordTimeLimit, 90000u);
  EXPECT_EQ(low.uploadRecordLimit, 240u);

  std::vector<CacheRecord> records(150);
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].size = 1;
    records[i].time = static_cast<int64_t>(i + 1);
  }
  StatBatch b = SelectBatch(&records, 120);
  EXPECT_EQ(b.records.size(), 120u);
  EXPECT_EQ(b.bytes, 120u);
  EXPECT_EQ(b.next_time, 121);
  EXPECT_EQ(records.size(), 30u);
  b = SelectBatch(&records, 120);
  EXPECT_EQ(b.next_time, 0);
}

// The retry strategy and the result callback are set by their owner while the credentials
// thread already reports the uploader ready and results come in (the crash statistics recorder
// sets its callback late); both are taken under the strategy's locks.
TEST_F(StrategyTest, ARetryStrategyAndCallbackSetLateMeetRunningUploads) {
  MakeRetry(DefaultStatStrategyConfig(0, 1, 1));
  strategy_ = std::make_shared<StatStrategy>(config_, sts_, DefaultStatStrategyConfig(1, 1, 1), nullptr);
  strategy_->SetTaskRunner(runner_);
  StatStrategy* s = strategy_.get();
  std::thread uploads([s] {
    for (int i = 0; i < 200; ++i) {
      s->OnLogCUploaderReady();
      s->OnLogUploadResult(0, true, true, 0, 0, nullptr);
    }
  });
  for (int i = 0; i < 200; ++i) {
    s->SetRetryStrategy(retry_);
    s->SetUploadResultCallback([this](int32_t p, int64_t q, bool a) { results_(p, q, a); });
  }
  uploads.join();
  retry_->WaitIdle();
  const size_t before = results_.Get().size();
  s->OnLogUploadResult(0, true, true, 0, 0, nullptr);
  // The retry strategy reports its resends from its own thread meanwhile: look for this one.
  const auto calls = results_.Get();
  const auto from = calls.begin() + static_cast<std::ptrdiff_t>(before);
  EXPECT_NE(std::find(from, calls.end(), std::make_tuple(1, int64_t{0}, false)), calls.end());
  retry_->WaitIdle();
}

TEST_F(StrategyTest, HighFlushesAtTheSixthRecordAndMatchesEachResultToItsBatch) {
  Preset();
  auto s = Make(DefaultStatStrategyConfig(1, 1, 1));
  ASSERT_TRUE(WaitFor([&] { return s->uploader()->ready(); }));
  services_.CloseGate();
  for (int i = 1; i <= 5; ++i) s->AddRecord(Rec(i));
  EXPECT_EQ(s->CachedCount(), 5u);
  EXPECT_EQ(s->UploadingBatchCount(), 0u);
  EXPECT_TRUE(s->FlushPending());  // one delayed flush, not one per record
  s->AddRecord(Rec(6));
  EXPECT_EQ(s->CachedCount(), 0u);
  EXPECT_EQ(s->MemoryCache(), 0u);
  EXPECT_EQ(s->UploadingBatchCount(), 1u);
  // A second batch while the first is still in flight.
  s->AddRecord(Rec(7));
  s->TryFlush(false, true);
  EXPECT_EQ(s->UploadingBatchCount(), 2u);
  services_.OpenGate();
  // Each success reports its own batch's last sequence; the retry strategy's final report
  // (nothing stored, nothing in flight) comes only after the second.
  auto uploads = [&] {
    std::vector<std::tuple<int32_t, int64_t, bool>> out;
    for (auto& c : results_.Get())
      if (!std::get<2>(c)) out.push_back(c);
    return out;
  };
  ASSERT_TRUE(WaitFor([&] { return uploads().size() >= 2; }));
  EXPECT_EQ(uploads()[0], std::make_tuple(1, int64_t{6}, false));
  EXPECT_EQ(uploads()[1], std::make_tuple(1, int64_t{7}, false));
  ASSERT_TRUE(WaitFor([&] { return results_.Get().size() >= 3; }));
  retry_->WaitIdle();
  const auto calls = results_.Get();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], std::make_tuple(1, int64_t{7}, false));
  EXPECT_EQ(calls[2], std::make_tuple(1, int64_t{7}, true));
  EXPECT_EQ(s->UploadingBatchCount(), 0u);
}

TEST_F(StrategyTest, RetryableFailuresRequeueTwiceThenGoToTheRetryStrategy) {
  Preset();
  auto s = Make(DefaultStatStrategyConfig(1, 1, 1));
  ASSERT_TRUE(WaitFor([&] { return s->uploader()->ready(); }));
  services_.CloseGate();
  s->AddRecord(Rec(1));
  s->AddRecord(Rec(2));
  for (int attempt = 0; attempt < 3; ++attempt) {
    s->TryFlush(false, true);
    ASSERT_EQ(s->UploadingBatchCount(), 1u);
    // A failed attempt the producer repeats changes nothing.
    StatStrategy::OnSendDone("store", PRODUCER_RESULT_NETWORK, 0, 0, "", "", nullptr, s->send_token());
    EXPECT_EQ(s->UploadingBatchCount(), 1u);
    StatStrategy::OnSendDone("store", PRODUCER_RESULT_DROPPED, 10, 5, "", "", nullptr, s->send_token());
    EXPECT_EQ(s->UploadingBatchCount(), 0u);
    if (attempt < 2) {
      EXPECT_EQ(s->CachedCount(), 2u);
      EXPECT_NE(s->RecordTime(), 0);
    }
  }
  EXPECT_EQ(s->CachedCount(), 0u);
  EXPECT_EQ(retry_->FailRecordCount(1), 2u);
}

TEST_F(StrategyTest, AFailedFullBatchWithItsPackageIsSavedRaw) {
  Preset();
  StatStrategyConfig c = DefaultStatStrategyConfig(1, 1, 1);
  c.uploadRecordLimit = 2;
  auto s = Make(c);
  ASSERT_TRUE(WaitFor([&] { return s->uploader()->ready(); }));
  services_.CloseGate();
  s->AddRecord(Rec(1));
  s->AddRecord(Rec(2));
  s->TryFlush(false, true);
  const unsigned char package[4] = {1, 2, 3, 4};
  StatStrategy::OnSendDone("store", PRODUCER_RESULT_DROPPED, 10, 4, "", "", package, s->send_token());
  retry_->WaitIdle();
  const auto files = Files(1);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex("[0-9]+_[0-9]+_10_4_\\.raw"))) << files[0];
  EXPECT_EQ(base_test::ReadBytes(retry_->RetryDirectory(1) + files[0]), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(retry_->FailRecordCount(1), 0u);
}

TEST_F(StrategyTest, ARefusedHandOverKeepsTheTimeTriggerAndFlushesWhenReady) {
  StatStrategyConfig c = DefaultStatStrategyConfig(1, 1, 1);
  c.recordTimeLimit = 20;
  auto s = Make(c);
  s->AddRecord(Rec(3));
  // No credentials: the delayed flush is refused, and the record waits with its age trigger on.
  ASSERT_TRUE(WaitFor([&] { return s->FlushPending() && s->RecordTime() != 0 && s->CachedCount() == 1; }));
  // A task due after that pending try reaches the same loop after it: by then the try has been
  // refused and the record is still there.
  std::atomic<bool> tried{false};
  size_t cached = 0;
  int64_t record_time = 0;
  auto after_try = HandlerTask::Create([&] {
    cached = s->CachedCount();
    record_time = s->RecordTime();
    tried = true;
  });
  runner_->GetHandler()->PostDelayed(after_try, 3 * c.recordTimeLimit);
  ASSERT_TRUE(WaitFor([&] { return tried.load(); }));
  EXPECT_EQ(cached, 1u);
  EXPECT_NE(record_time, 0);
  // The delayed flush re-arms itself after each refusal, so whether one is pending at a given
  // moment is a race; what matters is that the record leaves once credentials are there.
  Preset();
  ASSERT_TRUE(WaitFor([&] { return !results_.Get().empty(); }));
  EXPECT_EQ(results_.Get()[0], std::make_tuple(1, int64_t{3}, false));
  EXPECT_EQ(s->CachedCount(), 0u);
}

// A timed try that finds the records not old enough yet arms the next one. Here a batch is put
// back after the try was armed, so the records are younger than the try expects; a timer tick
// early does the same. Before, such records waited for a record that might never come.
TEST_F(StrategyTest, ATimedTryBeforeTheRecordsAreDueArmsTheNext) {
  Preset();
  StatStrategyConfig c = DefaultStatStrategyConfig(1, 1, 1);
  c.recordTimeLimit = 1000;
  auto s = Make(c);
  ASSERT_TRUE(WaitFor([&] { return s->uploader()->ready(); }));
  services_.CloseGate();
  s->AddRecord(Rec(1));  // arms the timed try
  const int64_t armed_at = s->RecordTime();
  s->TryFlush(false, true);
  ASSERT_EQ(s->UploadingBatchCount(), 1u);
  ASSERT_TRUE(s->FlushPending());
  // The batch comes back a little later with a fresh time, the try still pending.
  ASSERT_TRUE(WaitFor([&] { return static_cast<int64_t>(TimeUtil::NowMs(0)) >= armed_at + 20; }));
  StatStrategy::OnSendDone("store", PRODUCER_RESULT_DROPPED, 10, 5, "", "", nullptr, s->send_token());
  ASSERT_EQ(s->CachedCount(), 1u);
  ASSERT_GT(s->RecordTime(), armed_at);
  // The try comes before the record is due; the one it arms hands it over.
  ASSERT_TRUE(WaitFor([&] { return s->UploadingBatchCount() == 1u && s->CachedCount() == 0u; }, 20000))
      << "cached " << s->CachedCount() << ", try pending " << s->FlushPending();
}

TEST_F(StrategyTest, LeavingHandsCacheAndBatchInFlightToTheRetryStrategy) {
  Preset();
  auto s = Make(DefaultStatStrategyConfig(1, 1, 1));
  ASSERT_TRUE(WaitFor([&] { return s->uploader()->ready(); }));
  services_.CloseGate();
  s->AddRecord(Rec(1));
  s->AddRecord(Rec(2));
  s->TryFlush(false, true);
  s->AddRecord(Rec(3));
  void* raw = s->send_token();
  strategy_.reset();
  s.reset();
  EXPECT_EQ(retry_->FailRecordCount(1), 3u);
  // A late result for the strategy is dropped.
  StatStrategy::OnSendDone("store", PRODUCER_RESULT_OK, 0, 0, "", "", nullptr, raw);
}

TEST_F(StrategyTest, RecordFilesEncodingAndSplitting) {
  MakeRetry(DefaultStatStrategyConfig(0, 1, 1));
  std::vector<CacheRecord> in(2);
  in[0].pairs = {{"event_id", "101"}, {"sid", "a b`c=d\ne%f"}};
  in[1].pairs = {{"event_id", "102"}};
  const std::string text = RetryStatStrategy::EncodeRecords(in);
  EXPECT_EQ(text.find('\n'), text.rfind('\n'));
  EXPECT_EQ(text.substr(text.find('\n') + 1), "event_id=102");
  const auto out = RetryStatStrategy::DecodeRecords(text + "\nnothing here\n");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].pairs, in[0].pairs);
  EXPECT_EQ(out[1].pairs, in[1].pairs);
  EXPECT_EQ(out[0].time, 0);

  std::vector<CacheRecord> many(121);
  for (size_t i = 0; i < many.size(); ++i) many[i].pairs = Rec(static_cast<int>(i));
  retry_->OnLogUploadFail(0, many);
  retry_->WaitIdle();
  auto files = Files(0);
  ASSERT_EQ(files.size(), 2u);
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return atoi(a.c_str() + a.find('_') + 1) < atoi(b.c_str() + b.find('_') + 1);
  });
  for (const auto& f : files) EXPECT_TRUE(std::regex_match(f, std::regex("[0-9]+_[0-9]+_\\.rec"))) << f;
  auto count = [&](const std::string& f) {
    return RetryStatStrategy::DecodeRecords(base_test::ReadBytes(retry_->RetryDirectory(0) + f)).size();
  };
  EXPECT_EQ(count(files[0]), 120u);
  EXPECT_EQ(count(files[1]), 1u);
}

TEST_F(StrategyTest, ResendSkipsBadFilesRemovesExpiredOnesAndReportsTruthfully) {
  Preset();
  MakeRetry(DefaultStatStrategyConfig(0, 1, 1));
  ASSERT_TRUE(WaitFor([&] { return retry_->uploader()->ready(); }));
  const int64_t now = static_cast<int64_t>(TimeUtil::NowMs());
  const std::string old_name = std::to_string(now - 8LL * 86400000) + "_0_.rec";
  const std::string good_low = std::to_string(now - 1000) + "_1_.rec";
  const std::string bad_low = std::to_string(now) + "_2_x.raw";  // too few pieces
  const std::string empty_high = std::to_string(now) + "_3_.rec";
  const std::string good_high = std::to_string(now - 5) + "_4_.rec";
  WriteFile(0, old_name, "event_id=1");
  WriteFile(0, good_low, "event_id=2");
  WriteFile(0, bad_low, "xx");
  WriteFile(1, empty_high, "no pairs");
  WriteFile(1, good_high, "event_id=3");
  retry_->RequestResend(false, 1, 42);
  ASSERT_TRUE(WaitFor([&] {
    auto r = results_.Get();
    return !r.empty() && std::get<2>(r.back());
  }));
  const auto calls = results_.Get();
  ASSERT_EQ(calls.size(), 1u);  // the final report only once everything went
  EXPECT_EQ(calls[0], std::make_tuple(1, int64_t{42}, true));
  EXPECT_TRUE(Files(0).empty());
  EXPECT_TRUE(Files(1).empty());
  EXPECT_EQ(services_.log_count(), 2);  // the expired and the bad files were never sent
}

TEST_F(StrategyTest, ResendPausesAfterTwoFailuresAndARefusalLeavesNothingInFlight) {
  MakeRetry(DefaultStatStrategyConfig(0, 1, 1));
  WriteFile(0, std::to_string(TimeUtil::NowMs()) + "_0_.rec", "event_id=7");
  // No credentials yet: the hand-over is refused and resending is not left dead.
  retry_->RequestResend(false, 0, 0);
  retry_->WaitIdle();
  EXPECT_FALSE(retry_->ResendInFlight());
  EXPECT_EQ(Files(0).size(), 1u);

  Preset();
  ASSERT_TRUE(WaitFor([&] { return retry_->uploader()->ready(); }));
  services_.CloseGate();
  retry_->RequestResend(false, 0, 0);
  retry_->WaitIdle();
  ASSERT_TRUE(retry_->ResendInFlight());
  retry_->OnLogUploadResult(PRODUCER_RESULT_DROPPED, false, true, 0, 0, nullptr);
  retry_->WaitIdle();
  retry_->WaitIdle();
  EXPECT_TRUE(retry_->ResendInFlight());  // tried once more
  retry_->OnLogUploadResult(PRODUCER_RESULT_DROPPED, false, true, 0, 0, nullptr);
  retry_->WaitIdle();
  retry_->WaitIdle();
  EXPECT_FALSE(retry_->ResendInFlight());  // paused
  retry_->RequestResend(false, 0, 0);
  retry_->WaitIdle();
  EXPECT_TRUE(retry_->ResendInFlight());
  EXPECT_EQ(Files(0).size(), 1u);
}

// Discarded packages (429: an unclassified status) leave the records with the retry strategy,
// which sends nothing by itself until a later success; asked to, it sends each of them once.
TEST_F(StrategyTest, KeptRecordsAreSentAgainOnRequestOnceTheNetworkIsBack) {
  Preset();
  auto s = Make(DefaultStatStrategyConfig(0, 1, 1));
  ASSERT_TRUE(WaitFor([&] { return s->uploader()->ready() && retry_->uploader()->ready(); }));
  // Markers that share no four bytes, so each stays readable in the compressed body.
  const std::vector<std::string> markers = {"Kq7Zr9mW", "pX2vLt8N", "Hy4cDj6B"};
  Mutex mutex;
  std::map<std::string, int> accepted;
  std::atomic<int> status{429};
  const auto closing = services_.CloseAtScopeEnd();
  services_.SetLog([&](const HttpRequestData& r) {
    const int now = status.load();
    if (now == 200) {
      MutexLock lock(&mutex);
      for (const auto& m : markers)
        if (r.body.find(m) != std::string::npos) ++accepted[m];
    }
    return Body(now, now == 200 ? "" : "Too Many Requests");
  });
  for (int i = 0; i < 3; ++i) s->AddRecord(Rec(i + 1, markers[i]));
  // Refused attempts: the records go back to the cache twice, then to the retry strategy.
  ASSERT_TRUE(WaitFor([&] {
    if (s->UploadingBatchCount() == 0 && s->CachedCount() != 0) s->TryFlush(false, true);
    return retry_->FailRecordCount(0) + s->CachedCount() == 3 && retry_->FailRecordCount(0) != 0 &&
           s->UploadingBatchCount() == 0;
  }));
  status = 200;
  s->ResendStored();
  auto final_report = [&] {
    for (const auto& call : results_.Get())
      if (std::get<2>(call)) return true;
    return false;
  };
  auto all_accepted = [&] {
    MutexLock lock(&mutex);
    for (const auto& m : markers)
      if (accepted[m] == 0) return false;
    return true;
  };
  ASSERT_TRUE(WaitFor([&] { return all_accepted() && final_report() && Files(0).empty(); }));
  {
    MutexLock lock(&mutex);
    for (const auto& m : markers) EXPECT_EQ(accepted[m], 1) << m;
  }
  EXPECT_EQ(retry_->FailRecordCount(0), 0u);
  EXPECT_EQ(s->CachedCount(), 0u);
  EXPECT_TRUE(Files(0).empty());
}

// A resend pass that finds no retry file says "all sent" only when the strategies feeding the
// retry strategy hold nothing either: not while a batch is with the producer, nor while
// refused records wait in the cache.
TEST_F(StrategyTest, NoFinalReportWhileABatchIsInFlightOrRecordsWaitInTheCache) {
  Preset();
  auto s = Make(DefaultStatStrategyConfig(0, 1, 1));
  ASSERT_TRUE(WaitFor([&] { return s->uploader()->ready() && retry_->uploader()->ready(); }));
  auto final_reports = [&] {
    int n = 0;
    for (const auto& call : results_.Get()) n += std::get<2>(call);
    return n;
  };
  services_.CloseGate();
  s->AddRecord(Rec(1));
  s->TryFlush(false, true);
  ASSERT_TRUE(WaitFor([&] { return services_.log_count() == 1 && s->UploadingBatchCount() == 1; }));
  retry_->RequestResend(false, 0, 0);
  retry_->WaitIdle();
  EXPECT_EQ(final_reports(), 0) << "the batch is still with the producer";

  // Refused records put back in the cache hold the report back too.
  s->OnLogUploadResult(PRODUCER_RESULT_DROPPED, false, true, 0, 0, nullptr);
  ASSERT_EQ(s->CachedCount(), 1u);
  retry_->RequestResend(false, 0, 0);
  retry_->WaitIdle();
  EXPECT_EQ(final_reports(), 0) << "a record waits in the cache";

  // Sent: the pass after the success reports.
  services_.OpenGate();
  s->TryFlush(false, true);
  ASSERT_TRUE(WaitFor([&] { return final_reports() >= 1; }));
  EXPECT_EQ(s->CachedCount(), 0u);
  EXPECT_EQ(s->UploadingBatchCount(), 0u);
}

// Sequence numbers no other test uses: a late post of an earlier test's producer may still
// arrive.
constexpr int kKilledSeq = 7000;

// The child of the test below, started as a process of its own: takes 30 records, starts an
// upload that hangs, says so, and waits to be killed.
TEST(StrategyChild, TakesRecordsAndHangsUntilKilled) {
  const char* cache = getenv("PXNE_STAT_CHILD_CACHE");
  const char* ready = getenv("PXNE_STAT_CHILD_READY");
  if (!cache || !ready) GTEST_SKIP() << "run by RecordsOfAKilledProcessAreSentOnceByTheNextStart";
  FakeServices services;
  services.CloseGate();
  auto runner = std::make_shared<TaskRunner>(std::make_shared<HandlerThread>(false, "child"));
  auto sts = std::make_shared<StsTokenManager>("client-7", "biz", "", nullptr, runner);
  sts->SetEnableStsTokenApi(false);
  sts->PresetStsTokenData("kid", "ksec", "tok", 0);
  StatConfig config;
  config.businessType = "biz";
  config.kvrEndPoint = "log.test.invalid";
  config.kvrProject = "proj";
  config.kvrLogStore = "store";
  const StatStrategyConfig low = DefaultStatStrategyConfig(0, 1, 1);
  auto retry = std::make_shared<RetryStatStrategy>(config, sts, low, nullptr, cache);
  auto s = std::make_shared<StatStrategy>(config, sts, low, nullptr);
  s->SetRetryStrategy(retry);
  s->SetTaskRunner(runner);
  ASSERT_TRUE(WaitFor([&] { return s->uploader()->ready(); }));
  for (int i = 1; i <= 30; ++i) s->AddRecord(Rec(kKilledSeq + i));
  s->TryFlush(false, true);
  ASSERT_TRUE(WaitFor([&] { return services.log_count() == 1; })) << "the post is under way";
  base_test::WriteBytes(ready, "y");
  for (;;) pause();
}

// A process killed with SIGKILL while its upload hangs: the records it had taken are in its
// journal, and the next start sends each of them once.
TEST_F(StrategyTest, RecordsOfAKilledProcessAreSentOnceByTheNextStart) {
  const std::string cache = dir_.File("cache");
  const std::string ready = dir_.File("ready");
  FileUtil::MakeDirs(cache, 0700);
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  const pid_t child = fork();
  if (child == 0) {
    setenv("PXNE_STAT_CHILD_CACHE", cache.c_str(), 1);
    setenv("PXNE_STAT_CHILD_READY", ready.c_str(), 1);
    execl(exe, exe, "--gtest_filter=StrategyChild.TakesRecordsAndHangsUntilKilled", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  const bool child_ready =
      WaitFor([&] { return access(ready.c_str(), F_OK) == 0 || waitpid(child, &status, WNOHANG) == child; }, 30000) &&
      access(ready.c_str(), F_OK) == 0;
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  ASSERT_TRUE(child_ready);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const StatStrategyConfig low = DefaultStatStrategyConfig(0, 1, 1);

  Mutex mutex;
  std::map<std::string, int> accepted;
  const auto closing = services_.CloseAtScopeEnd();
  services_.SetLog([&](const HttpRequestData& r) {
    MutexLock lock(&mutex);
    for (const auto& seq : SeqsOfPost(r)) ++accepted[seq];
    return Body(200, "");
  });
  // The next start.
  retry_ = std::make_shared<RetryStatStrategy>(config_, sts_, low, nullptr, cache);
  retry_->SetUploadResultCallback([this](int32_t p, int64_t q, bool a) { results_(p, q, a); });
  const std::string journal = retry_->JournalDirectory(0);
  EXPECT_TRUE(FileUtil::ListDir(journal, true, false).empty()) << "taken over as a retry file";
  ASSERT_EQ(Files(0).size(), 1u);
  EXPECT_EQ(RetryStatStrategy::DecodeRecords(base_test::ReadBytes(retry_->RetryDirectory(0) + Files(0)[0])).size(),
            30u);
  auto s = Make(low);
  Preset();
  ASSERT_TRUE(WaitFor([&] { return s->uploader()->ready() && retry_->uploader()->ready(); }));
  s->AddRecord(Rec(kKilledSeq + 31));
  s->TryFlush(false, true);
  auto all_sent = [&] {
    MutexLock lock(&mutex);
    for (int i = 1; i <= 31; ++i)
      if (accepted[std::to_string(kKilledSeq + i)] == 0) return false;
    return true;
  };
  ASSERT_TRUE(WaitFor([&] { return all_sent() && Files(0).empty() && retry_->JournalCount(0) == 0; }));
  {
    MutexLock lock(&mutex);
    for (int i = 1; i <= 31; ++i) EXPECT_EQ(accepted[std::to_string(kKilledSeq + i)], 1) << i;
  }
  EXPECT_TRUE(FileUtil::ListDir(journal, true, false).empty());
}

}  // namespace
