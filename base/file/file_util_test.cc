#include "base/file/file_util.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/fixtures/base/base_test_util.h"

using base_test::TempDir;
using base_test::WriteBytes;

TEST(FileUtilTest, SplitsPaths) {
  struct Case {
    const char* path;
    const char* base;
    const char* dir;
    const char* ext;
  };
  const Case cases[] = {
      {"a/b/c.txt", "c.txt", "a/b/", "txt"},
      {"a.tar.gz", "a.tar.gz", "", "gz"},
      {"noext", "noext", "", "noext"},
      {"/abs/dir/", "", "/abs/dir/", "/abs/dir/"},
      {"/x.d/file", "file", "/x.d/", "d/file"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileUtil::BaseName(c.path), c.base) << c.path;
    EXPECT_EQ(FileUtil::DirName(c.path), c.dir) << c.path;
    EXPECT_EQ(FileUtil::Extension(c.path), c.ext) << c.path;
  }
}

TEST(FileUtilTest, ListDirFiltersByTypeAndSorts) {
  TempDir dir;
  ASSERT_TRUE(WriteBytes(dir.File("b"), "1"));
  ASSERT_TRUE(WriteBytes(dir.File("a"), "22"));
  ASSERT_EQ(mkdir(dir.File("c").c_str(), 0755), 0);
  ASSERT_EQ(symlink("a", dir.File("link").c_str()), 0);
  // A socket is neither a file nor a directory.
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", dir.File("sock").c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  close(s);

  EXPECT_EQ(FileUtil::ListDir(dir.path(), true, false), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(FileUtil::ListDir(dir.path(), false, true), (std::vector<std::string>{"c"}));
  EXPECT_EQ(FileUtil::ListDir(dir.path(), true, true), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(FileUtil::ListDir(dir.File("missing"), true, true).empty());
}

TEST(FileUtilTest, MakeDirsAndWritableDir) {
  TempDir dir;
  const std::string deep = dir.path() + "/x/y/z/";
  FileUtil::MakeDirs(deep, 0755);
  EXPECT_TRUE(FileUtil::Exists(dir.path() + "/x"));
  EXPECT_TRUE(FileUtil::Exists(dir.path() + "/x/y"));
  EXPECT_TRUE(FileUtil::Exists(dir.path() + "/x/y/z"));
  FileUtil::MakeDirs("", 0755);  // nothing happens

  EXPECT_EQ(FileUtil::MakeWritableDir(dir.path() + "/w/v"), 0);
  EXPECT_TRUE(FileUtil::Exists(dir.path() + "/w/v"));
  // Below a regular file nothing can be made.
  ASSERT_TRUE(WriteBytes(dir.File("plain"), "x"));
  EXPECT_EQ(FileUtil::MakeWritableDir(dir.File("plain") + "/sub"), -1);
}

TEST(FileUtilTest, RemoveDirEmptiesOrRemoves) {
  TempDir dir;
  const std::string d = dir.File("d");
  FileUtil::MakeDirs(d + "/sub/deeper", 0755);
  ASSERT_TRUE(WriteBytes(d + "/f1", "1"));
  ASSERT_TRUE(WriteBytes(d + "/sub/f2", "2"));
  ASSERT_TRUE(WriteBytes(d + "/sub/deeper/f3", "3"));

  EXPECT_TRUE(FileUtil::RemoveDir(d, false));
  EXPECT_TRUE(FileUtil::Exists(d));
  EXPECT_TRUE(FileUtil::ListDir(d, true, true).empty());

  ASSERT_TRUE(WriteBytes(d + "/again", "x"));
  EXPECT_TRUE(FileUtil::RemoveDir(d, true));
  EXPECT_FALSE(FileUtil::Exists(d));

  EXPECT_FALSE(FileUtil::RemoveDir("", false));
  // A directory that cannot be opened: nothing to empty, but removing it fails.
  EXPECT_TRUE(FileUtil::RemoveDir(dir.File("missing"), false));
  EXPECT_FALSE(FileUtil::RemoveDir(dir.File("missing"), true));
}

TEST(FileUtilTest, FileSizeAndExists) {
  TempDir dir;
  ASSERT_TRUE(WriteBytes(dir.File("f"), std::string(1234, 'x')));
  EXPECT_EQ(FileUtil::FileSize(dir.File("f")), 1234u);
  EXPECT_EQ(FileUtil::FileSize(dir.File("missing")), 0u);
  EXPECT_TRUE(FileUtil::Exists(dir.File("f")));
  EXPECT_FALSE(FileUtil::Exists(dir.File("missing")));
}
