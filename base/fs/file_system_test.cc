#include "base/fs/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/crypto/hex.h"
#include "base/crypto/md5.h"
#include "base/fs/resource_key.h"
#include "host/log/host_logcat.h"
#include "tests/fixtures/base/base_test_util.h"

using base_test::ReadBytes;
using base_test::TempDir;
using base_test::WriteBytes;

namespace {

// Packs input with the product's resource tool stand-in (openssl and gzip).
bool Pack(const std::string& pattern, const std::string& input_path, const std::string& out) {
  int status = -1;
  base_test::Run(base_test::FixturePath("make_packed_resource.sh") + " '" + pattern + "' " +
                     input_path + " " + out + " 2>&1",
                 &status);
  return status == 0;
}

std::string ReadResourceCapturing(FileSystem& fs, const std::string& path, std::string* stdout_text) {
  testing::internal::CaptureStdout();
  std::string text = fs.ReadEncryptedResource(path);
  *stdout_text = testing::internal::GetCapturedStdout();
  return text;
}

}  // namespace

TEST(FileSystemTest, ResolvePath) {
  TempDir dir;
  FileUtil::MakeDirs(dir.File("ovr"), 0755);
  ASSERT_TRUE(WriteBytes(dir.File("ovr/there.txt"), "x"));
  for (bool android : {false, true}) {
    std::shared_ptr<FileSystem> fs = android ? CreateFileSystem() : std::make_shared<FileSystem>();
    EXPECT_EQ(fs->ResolvePath("a/b.txt"), "a/b.txt");
    fs->SetBaseDir(dir.File("base"));
    EXPECT_EQ(fs->GetBaseDir(), dir.File("base") + "/");
    EXPECT_EQ(fs->ResolvePath("a/b.txt"), dir.File("base/a/b.txt"));
    fs->SetBaseDir(dir.File("base") + "/");  // given with its slash: kept as it is
    EXPECT_EQ(fs->GetBaseDir(), dir.File("base") + "/");
    fs->SetOverrideDir(dir.File("ovr"));
    EXPECT_EQ(fs->GetOverrideDir(), dir.File("ovr") + "/");
    EXPECT_EQ(fs->ResolvePath("there.txt"), dir.File("ovr/there.txt"));
    EXPECT_EQ(fs->ResolvePath("missing.txt"), dir.File("base/missing.txt"));
    EXPECT_EQ(fs->ResolvePath("/abs/x"), "/abs/x");
    // A relative override directory is checked once, not resolved again and again.
    fs->SetOverrideDir("rel");
    EXPECT_EQ(fs->ResolvePath("y"), dir.File("base/y"));
    EXPECT_TRUE(fs->IsAbsolutePath("/x"));
    EXPECT_FALSE(fs->IsAbsolutePath("x"));
    EXPECT_FALSE(fs->IsAbsolutePath(""));
    EXPECT_EQ(fs->GetDefaultDir(), "");
    EXPECT_TRUE(fs->IsAvailable());
  }
}

TEST(FileSystemTest, WriteFileReplacesAppendsAndReportsFailure) {
  TempDir dir;
  auto fs = CreateFileSystem();
  const std::string f = dir.File("w.bin");
  EXPECT_TRUE(fs->WriteFile(f, "abc\0def", 7, false));
  EXPECT_EQ(ReadBytes(f), std::string("abc\0def", 7));
  EXPECT_TRUE(fs->WriteFile(f, "XY", 2, false));
  EXPECT_EQ(ReadBytes(f), "XY");
  EXPECT_TRUE(fs->WriteFile(f, "Z", 1, true));
  EXPECT_EQ(ReadBytes(f), "XYZ");

  // Disk full: the buffered bytes fail at close.
  EXPECT_FALSE(fs->WriteFile("/dev/full", "data", 4, false));
  EXPECT_FALSE(fs->WriteText("/dev/full", "data", true));
  EXPECT_FALSE(fs->WriteFile(dir.File("no/such/dir/f"), "x", 1, false));
  EXPECT_FALSE(fs->WriteFile(dir.path(), "x", 1, false));  // a directory

  EXPECT_TRUE(fs->WriteText(f, std::string("text\0hidden", 11), false));
  EXPECT_EQ(ReadBytes(f), "text");
  EXPECT_TRUE(fs->WriteText(f, "+more", true));
  EXPECT_EQ(ReadBytes(f), "text+more");
}

TEST(FileSystemTest, ReadsPlainFiles) {
  TempDir dir;
  const std::string content = base_test::RandomBytes(100000, 4);
  ASSERT_TRUE(WriteBytes(dir.File("data.bin"), content));
  ASSERT_TRUE(WriteBytes(dir.File("empty"), ""));
  for (bool android : {false, true}) {
    std::shared_ptr<FileSystem> fs = android ? CreateFileSystem() : std::make_shared<FileSystem>();
    auto data = fs->ReadFileData(dir.File("data.bin"));
    ASSERT_EQ(data->size(), content.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data->data()), data->size()), content);

    // Relative: an asset on Android (none here), a file of the working directory otherwise.
    EXPECT_EQ(fs->ReadFileData("data.bin")->size(), 0u);
    // An absolute base directory makes it a plain file for both.
    fs->SetBaseDir(dir.path());
    EXPECT_EQ(fs->ReadFileData("data.bin")->size(), content.size());
    EXPECT_EQ(fs->ReadFileData(dir.File("missing"))->size(), 0u);
    EXPECT_EQ(fs->ReadFileData(dir.path())->size(), 0u);  // a directory
    FileData into;
    EXPECT_TRUE(fs->ReadFileInto(dir.File("empty"), &into));
    EXPECT_EQ(into.size(), 0u);
    EXPECT_FALSE(fs->ReadFileInto(dir.path(), &into));
    EXPECT_FALSE(fs->ReadFileInto(dir.File("data.bin"), nullptr));

    EXPECT_EQ(fs->ReadFileText(dir.File("data.bin")), content);
    EXPECT_EQ(fs->ReadFileText(dir.File("missing")), "");
    EXPECT_EQ(fs->ReadFileText(dir.path()), "");

    auto stream = fs->OpenStream(dir.File("data.bin"), std::ios::binary);
    ASSERT_TRUE(stream);
    std::string first(10, '\0');
    stream->read(&first[0], 10);
    EXPECT_EQ(first, content.substr(0, 10));
    EXPECT_FALSE(fs->OpenStream(dir.File("missing"), std::ios::binary));

    EXPECT_TRUE(fs->Exists(dir.File("empty")));
    EXPECT_FALSE(fs->Exists(dir.File("missing")));
    EXPECT_TRUE(fs->OpenInputStream(dir.File("data.bin")));
    EXPECT_FALSE(fs->OpenInputStream(dir.File("missing")));
  }
}

TEST(FileSystemTest, AndroidRelativePathsWithoutAssetManagerFail) {
  auto fs = CreateFileSystem();
  FileData data;
  EXPECT_FALSE(fs->ReadFileInto("shaders/a.glsl", &data));
  EXPECT_FALSE(fs->Exists("shaders/a.glsl"));
  EXPECT_EQ(fs->ReadFileText("shaders/a.glsl"), "");
  auto stream = fs->OpenStream("shaders/a.glsl", std::ios::binary);
  ASSERT_TRUE(stream);  // an in-memory stream of nothing
  EXPECT_EQ(stream->get(), std::char_traits<char>::eof());
}

TEST(FileSystemTest, ListDirOfResolvedPath) {
  TempDir dir;
  FileUtil::MakeDirs(dir.File("d/sub"), 0755);
  ASSERT_TRUE(WriteBytes(dir.File("d/f2"), "x"));
  ASSERT_TRUE(WriteBytes(dir.File("d/f1"), "x"));
  FileSystem fs;
  fs.SetBaseDir(dir.path());
  EXPECT_EQ(fs.ListDir("d"), (std::vector<std::string>{"f1", "f2", "sub"}));
}

TEST(FileSystemTest, FileInputStream) {
  TempDir dir;
  ASSERT_TRUE(WriteBytes(dir.File("t.txt"), "line1\nline2"));
  FileInputStream s(dir.File("t.txt"));
  EXPECT_EQ(s.ReadAll(), "");  // not open yet
  EXPECT_EQ(s.GetResolvedPath(), dir.File("t.txt"));
  EXPECT_TRUE(s.Exists());
  EXPECT_TRUE(s.Open(std::ios::binary));
  EXPECT_TRUE(s.Open(std::ios::binary));  // already open
  EXPECT_EQ(s.ReadAll(), "line1\nline2");
  s.Close();
  EXPECT_EQ(s.ReadAll(), "");
  FileInputStream missing(dir.File("none"));
  EXPECT_FALSE(missing.Exists());
  EXPECT_FALSE(missing.Open(std::ios::binary));
}

TEST(ResourceKeyTest, StemAndKey) {
  EXPECT_EQ(ResourceStem("/a/b/shader.frag.bin"), "shader.frag");
  EXPECT_EQ(ResourceStem("dir.x/noext"), "noext");
  EXPECT_EQ(ResourceStem("plain"), "plain");
  const std::string saved = GetResourceKeyPattern();
  SetResourceKeyPattern("k-{stem}-{stem}");
  uint8_t key[16];
  MakeResourceKey("/x/abc.bin", key);
  EXPECT_EQ(HexEncodeLower(key, 16), Md5Hex("k-abc-abc", 9));
  SetResourceKeyPattern(saved);
}

class EncryptedResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Big enough for several inflate steps, compressible like shader text.
    for (int i = 0; text_.size() < 70000; ++i) {
      text_ += "uniform vec4 u_color" + std::to_string(i) + "; // line " + std::to_string(i * 7) + "\n";
    }
    ASSERT_TRUE(WriteBytes(dir_.File("plain.txt"), text_));
  }
  TempDir dir_;
  std::string text_;
  std::string out_;
};

TEST_F(EncryptedResourceTest, ReadsBackWithDefaultAndConfiguredPattern) {
  auto fs = CreateFileSystem();
  const std::string packed = dir_.File("blur.frag.bin");
  ASSERT_TRUE(Pack(GetResourceKeyPattern(), dir_.File("plain.txt"), packed));
  EXPECT_TRUE(ReadResourceCapturing(*fs, packed, &out_) == text_);
  EXPECT_EQ(out_, "");

  // Through the base directory too.
  fs->SetBaseDir(dir_.path());
  FileSystem plain;
  plain.SetBaseDir(dir_.path());
  EXPECT_TRUE(plain.ReadEncryptedResource("blur.frag.bin") == text_);

  const std::string saved = GetResourceKeyPattern();
  SetResourceKeyPattern("another product {stem} key");
  ASSERT_TRUE(Pack("another product {stem} key", dir_.File("plain.txt"), dir_.File("other.bin")));
  EXPECT_TRUE(ReadResourceCapturing(*fs, dir_.File("other.bin"), &out_) == text_);
  // The old file no longer opens with the new pattern.
  EXPECT_EQ(ReadResourceCapturing(*fs, packed, &out_), "");
  EXPECT_EQ(out_, "gzip uncompress data error!!\n");
  SetResourceKeyPattern(saved);

  // A small file and an empty one.
  ASSERT_TRUE(WriteBytes(dir_.File("tiny.txt"), "x"));
  ASSERT_TRUE(Pack(saved, dir_.File("tiny.txt"), dir_.File("tiny.bin")));
  EXPECT_EQ(fs->ReadEncryptedResource(dir_.File("tiny.bin")), "x");
  ASSERT_TRUE(WriteBytes(dir_.File("none.txt"), ""));
  ASSERT_TRUE(Pack(saved, dir_.File("none.txt"), dir_.File("none.bin")));
  EXPECT_EQ(ReadResourceCapturing(*fs, dir_.File("none.bin"), &out_), "");
  EXPECT_EQ(out_, "") << "an empty gzip stream is a proper one";
}

TEST_F(EncryptedResourceTest, DamagedAndShortFilesGiveEmptyText) {
  auto fs = CreateFileSystem();
  const std::string packed = dir_.File("res.bin");
  ASSERT_TRUE(Pack(GetResourceKeyPattern(), dir_.File("plain.txt"), packed));
  const std::string good = ReadBytes(packed);
  ASSERT_GT(good.size(), 64u);

  // Lengths that are not whole blocks: refused before any decryption, silently.
  for (size_t len : {0, 15, 17, 31, 33}) {
    ASSERT_TRUE(WriteBytes(dir_.File("len.bin"), good.substr(0, len)));
    EXPECT_EQ(ReadResourceCapturing(*fs, dir_.File("len.bin"), &out_), "") << len;
    EXPECT_EQ(out_, "") << len;
  }
  struct Damage {
    const char* what;
    std::string bytes;
  };
  std::string flipped_mid = good;
  flipped_mid[good.size() / 2] ^= 0x20;
  std::string flipped_gzip_header = good;
  flipped_gzip_header[16 + 8] ^= 0x01;  // the block holding the gzip magic
  std::vector<Damage> damages = {
      {"IV only", good.substr(0, 16)},
      {"cut by whole blocks", good.substr(0, good.size() - 64)},
      {"cut to two blocks", good.substr(0, 32)},
      {"byte flipped in the middle", flipped_mid},
      {"gzip header damaged", flipped_gzip_header},
      {"random bytes", base_test::RandomBytes(4096, 77)},
  };
  for (const auto& d : damages) {
    ASSERT_TRUE(WriteBytes(dir_.File("bad.bin"), d.bytes));
    EXPECT_EQ(ReadResourceCapturing(*fs, dir_.File("bad.bin"), &out_), "") << d.what;
    EXPECT_EQ(out_, "gzip uncompress data error!!\n") << d.what;
  }
  // Renamed: the stem, and so the key, differs.
  ASSERT_TRUE(WriteBytes(dir_.File("renamed.bin"), good));
  EXPECT_EQ(ReadResourceCapturing(*fs, dir_.File("renamed.bin"), &out_), "");
  // A missing file.
  EXPECT_EQ(ReadResourceCapturing(*fs, dir_.File("missing.bin"), &out_), "");
  EXPECT_EQ(out_, "");
}

// A small packed file may claim any inflated size: past the bound it is refused, not grown.
TEST_F(EncryptedResourceTest, InflatedSizeIsBounded) {
  auto fs = CreateFileSystem();
  EXPECT_EQ(fs->GetMaxInflatedSize(), FileSystem::kDefaultMaxInflatedSize);
  EXPECT_GE(FileSystem::kDefaultMaxInflatedSize, size_t{64} << 20);
  const std::string key = GetResourceKeyPattern();
  // Zeros beyond the default bound pack into a few tens of kilobytes.
  const std::string zeros = dir_.File("zeros.txt");
  ASSERT_TRUE(WriteBytes(zeros, ""));
  ASSERT_EQ(truncate(zeros.c_str(), static_cast<off_t>(FileSystem::kDefaultMaxInflatedSize + 1)), 0);
  ASSERT_TRUE(Pack(key, zeros, dir_.File("bomb.bin")));
  EXPECT_LT(ReadBytes(dir_.File("bomb.bin")).size(), size_t{1} << 20);
  EXPECT_EQ(ReadResourceCapturing(*fs, dir_.File("bomb.bin"), &out_), "");
  EXPECT_EQ(out_, "gzip uncompress data error!!\n");

  // The bound is a setting; a resource of exactly the bound still reads.
  const size_t size = text_.size();
  ASSERT_TRUE(Pack(key, dir_.File("plain.txt"), dir_.File("res.bin")));
  fs->SetMaxInflatedSize(size);
  EXPECT_TRUE(ReadResourceCapturing(*fs, dir_.File("res.bin"), &out_) == text_);
  EXPECT_EQ(out_, "");
  fs->SetMaxInflatedSize(size - 1);
  EXPECT_EQ(ReadResourceCapturing(*fs, dir_.File("res.bin"), &out_), "");
  EXPECT_EQ(out_, "gzip uncompress data error!!\n");
  fs->SetMaxInflatedSize(FileSystem::kDefaultMaxInflatedSize + 1);
  EXPECT_EQ(fs->ReadEncryptedResource(dir_.File("bomb.bin")).size(), FileSystem::kDefaultMaxInflatedSize + 1);
}

TEST_F(EncryptedResourceTest, PatternIsNeverLogged) {
  const std::string saved = GetResourceKeyPattern();
  SetResourceKeyPattern("SECRET-PATTERN-{stem}");
  ASSERT_TRUE(Pack("SECRET-PATTERN-{stem}", dir_.File("plain.txt"), dir_.File("s.bin")));
  size_t mark = HostLogcatMark();
  auto fs = CreateFileSystem();
  std::string bad = ReadBytes(dir_.File("s.bin"));
  bad[40] ^= 1;
  ASSERT_TRUE(WriteBytes(dir_.File("s2.bin"), bad));
  EXPECT_TRUE(ReadResourceCapturing(*fs, dir_.File("s.bin"), &out_) == text_);
  std::string all_out = out_;
  ReadResourceCapturing(*fs, dir_.File("s2.bin"), &out_);
  all_out += out_;
  EXPECT_EQ(all_out.find("SECRET"), std::string::npos);
  for (const auto& r : HostLogcatSince(mark)) EXPECT_EQ(r.text.find("SECRET"), std::string::npos) << r.text;
  SetResourceKeyPattern(saved);
}
