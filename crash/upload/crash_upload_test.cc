// The crash upload request's wire layout and the uploader's reading, compression and ordering,
// against a recording network client; the gzip stream is checked with zcat.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "crash/upload/tarzo_crash_network_client.h"
#include "base/thread/mutex.h"
#include "crash/upload/tarzo_crash_uploader.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

struct Sent {
  std::string url, name, data;
};

// Records each post; answers at once with (code, message) unless told to hold the answer.
class RecordingClient : public TarzoCrashNetworkClient {
 public:
  void Post(const std::string& url, const std::string& file_name, const std::string& data,
            CrashUploadCallback callback) override {
    MutexLock lock(&mutex_);
    sent.push_back({url, file_name, data});
    if (hold) {
      held.push_back(callback);
    } else if (callback) {
      callback(200, "ok " + file_name);
    }
    cv_.NotifyAll();
  }
  bool WaitSent(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    MutexLock lock(&mutex_);
    bool waiting = true;
    while (waiting && sent.size() < n) waiting = cv_.WaitUntil(&lock, deadline);
    return sent.size() >= n;
  }
  std::vector<Sent> sent;
  std::vector<CrashUploadCallback> held;
  bool hold = false;

 private:
  Mutex mutex_;
  CondVar cv_;
};

struct Result {
  int32_t code = 0;
  std::string message;
};

}  // namespace

TEST(CrashUploadRequest, MultipartLayoutByteForByte) {
  const std::string boundary = TarzoCrashNetworkClient::MakeBoundary(1700000000);
  EXPECT_EQ(boundary, "TarzoBoundary+1700000000");
  EXPECT_EQ(TarzoCrashNetworkClient::ContentType(boundary),
            "multipart/form-data; charset=utf-8; boundary=TarzoBoundary+1700000000");
  const std::string data("\x1f\x8b\x08\0\r\n--x", 9);
  const std::string body = TarzoCrashNetworkClient::BuildBody(boundary, "my dump.log.gz", data);
  const std::string expected = std::string("--TarzoBoundary+1700000000\r\n") +
                               "Content-Disposition: form-data; name=\"file\"; filename=\"my dump.log.gz\"\r\n" +
                               "\r\n" + data + "\r\n--TarzoBoundary+1700000000--\r\n";
  EXPECT_EQ(body, expected);
}

TEST(CrashUploadRequest, EmptyArgumentsAreAParamErrorWithoutARequest) {
  auto client = TarzoCrashNetworkClient::Create();
  std::vector<Result> results;
  auto record = [&](int32_t code, const std::string& message) { results.push_back({code, message}); };
  client->Post("", "a.log", "x", record);
  client->Post("https://h/upload", "", "x", record);
  client->Post("https://h/upload", "a.log", "", record);
  client->Post("", "", "", nullptr);  // no callback: nothing to report
  ASSERT_EQ(results.size(), 3u);
  for (auto& r : results) {
    EXPECT_EQ(r.code, 400);
    EXPECT_EQ(r.message, "Param error");
  }
}

TEST(CrashGzip, StreamsDecompressWithZcatAndTinyInputsFail) {
  base_test::TempDir dir;
  std::string text;
  for (int i = 0; i < 500; ++i) text += "frame #" + std::to_string(i) + " pc 0000 libpxne.so\n";
  const std::string gz = GzipText(text);
  ASSERT_FALSE(gz.empty());
  EXPECT_LT(gz.size(), text.size());
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
  ASSERT_TRUE(base_test::WriteBytes(dir.File("d.gz"), gz));
  int status = -1;
  EXPECT_EQ(base_test::Run("zcat " + dir.File("d.gz"), &status), text);
  EXPECT_EQ(status, 0);

  EXPECT_EQ(GzipText(""), "");
  EXPECT_EQ(GzipText("x"), "") << "the stream is longer than one byte";
  const std::string random = base_test::RandomBytes(4096, 7);
  EXPECT_EQ(GzipText(random), "") << "incompressible input would grow";
  char small[4];
  EXPECT_EQ(GzipCompress(text.data(), text.size(), small, sizeof(small)), -1);
}

TEST(CrashUploader, ReadsCompressesAndNamesWhatItSends) {
  base_test::TempDir dir;
  std::string text(2000, 'a');
  base_test::WriteBytes(dir.File("dump.log"), text);
  base_test::WriteBytes(dir.File("one.log"), "x");
  base_test::WriteBytes(dir.File("old.log.gz"), "not really gzip");
  base_test::WriteBytes(dir.File("empty.log"), "");
  auto client = std::make_shared<RecordingClient>();
  std::vector<Result> results;
  auto record = [&](int32_t code, const std::string& message) { results.push_back({code, message}); };

  TarzoCrashUploaderImpl::UploadFile(client, "https://h/upload", "dump.log", dir.File("dump.log"), record);
  TarzoCrashUploaderImpl::UploadFile(client, "https://h/upload", "one.log", dir.File("one.log"), record);
  TarzoCrashUploaderImpl::UploadFile(client, "https://h/upload", "old.log.gz", dir.File("old.log.gz"), record);
  TarzoCrashUploaderImpl::UploadFile(client, "https://h/upload", "gone.log", dir.File("gone.log"), record);
  TarzoCrashUploaderImpl::UploadFile(client, "https://h/upload", "empty.log", dir.File("empty.log"), record);
  TarzoCrashUploaderImpl::UploadFile(nullptr, "https://h/upload", "dump.log", dir.File("dump.log"), record);

  ASSERT_EQ(client->sent.size(), 3u) << "missing and empty files send nothing";
  EXPECT_EQ(client->sent[0].name, "dump.log.gz");
  base_test::WriteBytes(dir.File("sent.gz"), client->sent[0].data);
  EXPECT_EQ(base_test::Run("zcat " + dir.File("sent.gz")), text);
  EXPECT_EQ(client->sent[1].name, "one.log") << "one byte cannot be compressed: sent as read";
  EXPECT_EQ(client->sent[1].data, "x");
  EXPECT_EQ(client->sent[2].name, "old.log.gz");
  EXPECT_EQ(client->sent[2].data, "not really gzip");
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0].message, "ok dump.log.gz");
  EXPECT_EQ(results[3].code, 400);
  EXPECT_EQ(results[3].message, "inner error! read file failed!!");
  EXPECT_EQ(results[4].message, "inner error! read file failed!!");
  EXPECT_EQ(results[5].code, 400);
  EXPECT_EQ(results[5].message, "inner error! network client not exist!!");
}

TEST(CrashUploader, AsyncUploadsRunInOrderAndASyncUploadTimesOut) {
  base_test::TempDir dir;
  base_test::WriteBytes(dir.File("a.log"), "x");
  base_test::WriteBytes(dir.File("b.log"), "y");
  auto client = std::make_shared<RecordingClient>();
  client->hold = true;
  TarzoCrashUploaderImpl uploader(client);
  uploader.UploadAsync("u", "a.log", dir.File("a.log"), nullptr);
  uploader.UploadAsync("u", "b.log", dir.File("b.log"), nullptr);
  ASSERT_TRUE(client->WaitSent(2));
  EXPECT_EQ(client->sent[0].name, "a.log");
  EXPECT_EQ(client->sent[1].name, "b.log");

  // The answer never comes within the time-out; a late one is ignored.
  auto [code, message] = uploader.UploadSync("u", "a.log", dir.File("a.log"), 50);
  EXPECT_EQ(code, 408);
  EXPECT_EQ(message, "Request Timeout");
  ASSERT_TRUE(client->WaitSent(3));
  client->held.back()(200, "late");

  client->hold = false;
  auto ok = uploader.UploadSync("u", "b.log", dir.File("b.log"), 10000);
  EXPECT_EQ(ok.first, 200);
  EXPECT_EQ(ok.second, "ok b.log");
}

TEST(CrashUploader, WithoutAWorkerTheUploadRunsOnTheCaller) {
  base_test::TempDir dir;
  base_test::WriteBytes(dir.File("a.log"), "x");
  auto client = std::make_shared<RecordingClient>();
  TarzoCrashUploaderImpl uploader(client, nullptr, false);
  Result r;
  uploader.UploadAsync("u", "a.log", dir.File("a.log"), [&](int32_t c, const std::string& m) { r = {c, m}; });
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(client->sent.size(), 1u);
}
