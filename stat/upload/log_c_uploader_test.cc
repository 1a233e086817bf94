/*
 * Drives a LogCUploader against faked credential and log services and checks how its flags, its
 * ready callback and the request counts move together. The fixture's Make builds and starts an
 * uploader; the tests then poll with WaitFor, because credentials and send results arrive
 * asynchronously. One test follows expired credentials being renewed under a live producer, the
 * other a credential fetch that fails or is switched off.
 */
#include "stat/upload/log_c_uploader.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/time/time_util.h"
#include "stat/upload/stat_upload_test_util.h"
#include "stat/upload/sts_token_manager.h"

namespace {

using namespace stat_upload_test;

struct SendDone {
  // Only result 0 is counted, so waiting for ok == 1 cannot be satisfied by an error result.
  static void Callback(const char*, int32_t result, size_t, size_t, const char*, const char*, const unsigned char*,
                       void* user) {
    auto* self = static_cast<SendDone*>(user);
    if (result == 0) ++self->ok;
  }
  std::atomic<int> ok{0};
};

class LogCUploaderTest : public testing::Test {
 protected:
  void SetUp() override { SetStsTokenFilesDir(dir_.path()); }
  void TearDown() override { runner_->GetLooper()->Quit(); }
  std::shared_ptr<LogCUploader> Make(const std::shared_ptr<StsTokenManager>& sts) {
    // The sizes equal what StatStrategy's constructor derives from its default limits: 61440 * 4 =
    // 245760 bytes and 60 * 4 = 240 records per package, with a buffer of twice the bytes.
    auto u = std::make_shared<LogCUploader>("log.test.invalid", "proj", "store", sts, &SendDone::Callback, 245760,
                                            240, 1000, 491520, true, &done_, false);
    u->SetReadyCallback([this] { ++ready_calls_; });
    u->Start();
    return u;
  }

  base_test::TempDir dir_;
  FakeServices services_;
  std::shared_ptr<TaskRunner> runner_ =
      std::make_shared<TaskRunner>(std::make_shared<HandlerThread>(false, "uploader_test"));
  SendDone done_;
  std::atomic<int> ready_calls_{0};
};

TEST_F(LogCUploaderTest, WaitsForCredentialsWithOneRequestAndRenewsInPlace) {
  std::atomic<int> replies{0};
  // While this is set the credential reply is held back, so the requesting state can be observed.
  std::atomic<bool> hold{true};
  // Declared after the values the reply lambda captures by reference, so it is destroyed before
  // them.
  const auto closing = services_.CloseAtScopeEnd();
  services_.SetSts([&](const HttpRequestData&) {
    WaitFor([&] { return !hold.load(); });
    return Body(200, CredentialReply(replies++ == 0 ? "2000-01-01T00:00:00Z" : "2030-01-01T00:00:00Z"));
  });
  auto sts = std::make_shared<StsTokenManager>("client-7", "biz", "", nullptr, runner_);
  auto u = Make(sts);
  EXPECT_TRUE(u->token_requesting());
  EXPECT_FALSE(u->Upload({{{"a", "1"}}}));
  // A second refused upload joins the pending request instead of starting another: the count
  // checked below is still 1.
  EXPECT_FALSE(u->Upload({{{"a", "1"}}}));
  EXPECT_EQ(u->SetUploadSpeedLimit(500), false);  // kept for the producer made later
  hold = false;
  // The ready callback runs once the uploader's lock is let go, just after the flags change.
  ASSERT_TRUE(WaitFor([&] { return u->ready() && !u->token_requesting() && ready_calls_.load() >= 1; }));
  EXPECT_EQ(services_.sts_count(), 1);
  EXPECT_EQ(ready_calls_.load(), 1);
  // The first credentials had already expired: refused, and a renewal starts.
  EXPECT_FALSE(u->Upload({{{"a", "1"}}}));
  ASSERT_TRUE(WaitFor([&] { return services_.sts_count() == 2 && !u->token_requesting(); }))
      << services_.sts_count() << " " << u->token_requesting();
  EXPECT_TRUE(u->ready());
  EXPECT_EQ(ready_calls_.load(), 1);  // the producer was kept, only its credentials changed
  EXPECT_TRUE(u->Upload({{{"a", "1"}}, {{"b", "2"}}, {{"c", "3"}}}));
  EXPECT_FALSE(u->Upload({}));
  ASSERT_TRUE(WaitFor([&] { return done_.ok.load() == 1; }));
  EXPECT_EQ(services_.log_count(), 1);  // three records, one package
  EXPECT_FALSE(u->AddKvrTag("k", ""));
  EXPECT_TRUE(u->AddKvrTag("k", "v"));
  EXPECT_TRUE(u->SetNtpTimeOffset(3));
  u->ReleaseInstance();
  EXPECT_FALSE(u->Upload({{{"a", "1"}}}));
}

TEST_F(LogCUploaderTest, AFailedFetchClearsTheRequestingFlag) {
  services_.SetSts([](const HttpRequestData&) { return Body(500, ""); });
  auto sts = std::make_shared<StsTokenManager>("client-7", "biz", "", nullptr, runner_);
  auto u = Make(sts);
  ASSERT_TRUE(WaitFor([&] { return !u->token_requesting(); }));
  // One failed fetch makes four requests, so the fetch started by the next upload brings the count
  // to 8.
  EXPECT_EQ(services_.sts_count(), 4);
  // The next upload asks again.
  EXPECT_FALSE(u->Upload({{{"a", "1"}}}));
  ASSERT_TRUE(WaitFor([&] { return services_.sts_count() == 8 && !u->token_requesting(); }));

  // Service off and nothing preset: the flag clears too.
  auto off = std::make_shared<StsTokenManager>("client-7", "biz2", "", nullptr, runner_);
  off->SetEnableStsTokenApi(false);
  auto u2 = Make(off);
  ASSERT_TRUE(WaitFor([&] { return !u2->token_requesting(); }));
  EXPECT_FALSE(u2->ready());
}

}  // namespace
