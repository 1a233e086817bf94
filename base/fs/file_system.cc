#include "base/fs/file_system.h"

#include <android/asset_manager.h>
#include <android/asset_manager_jni.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

#include "base/crypto/aes128.h"
#include "base/file/file_util.h"
#include "base/fs/resource_key.h"
#include "sdk/jni_env.h"

namespace {

constexpr size_t kIvSize = 16;
constexpr size_t kReservedSize = 8;
constexpr size_t kInflateStep = 16384;

std::string WithSlash(const std::string& dir) {
  if (dir.empty() || dir.back() == '/') return dir;
  return dir + "/";
}

// Inflates a gzip stream (gzip wrapper only). False unless the stream ends properly within
// max_out bytes of output: a small damaged or forged file must not grow without end.
bool GunzipAppend(const uint8_t* in, size_t length, size_t max_out, std::string* out) {
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  if (inflateInit2(&zs, 31) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(length);
  char buf[kInflateStep];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    rc = inflate(&zs, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const size_t produced = sizeof(buf) - zs.avail_out;
    if (produced > max_out - out->size()) {
      rc = Z_MEM_ERROR;
      break;
    }
    out->append(buf, produced);
    // No progress with input left means the stream is cut short.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      rc = Z_BUF_ERROR;
      break;
    }
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

// The calling thread's asset, or null; JNI attaches the thread when needed.
class ScopedAsset {
 public:
  explicit ScopedAsset(const std::string& name) {
    ScopedJniEnv env;
    if (!env.IsValid()) return;
    AAssetManager* mgr = JniGlobalCache::GetAssetManager(env.GetEnv());
    if (mgr) asset_ = AAssetManager_open(mgr, name.c_str(), AASSET_MODE_UNKNOWN);
  }
  ~ScopedAsset() {
    if (asset_) AAsset_close(asset_);
  }
  ScopedAsset(const ScopedAsset&) = delete;
  ScopedAsset& operator=(const ScopedAsset&) = delete;

  AAsset* get() const { return asset_; }
  int64_t length() const { return asset_ ? static_cast<int64_t>(AAsset_getLength64(asset_)) : -1; }

  // Reads exactly n bytes.
  bool ReadAll(void* dst, uint64_t n) {
    auto* p = static_cast<uint8_t*>(dst);
    while (n > 0) {
      size_t want = n > (1u << 30) ? (1u << 30) : static_cast<size_t>(n);
      int got = AAsset_read(asset_, p, want);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<uint64_t>(got);
    }
    return true;
  }

 private:
  AAsset* asset_ = nullptr;
};

}  // namespace

FileSystem::~FileSystem() = default;

bool FileSystem::IsAvailable() { return true; }

std::shared_ptr<FileInputStream> FileSystem::OpenInputStream(const std::string& path) {
  auto stream = std::make_shared<FileInputStream>(path, weak_from_this());
  return stream->Exists() ? stream : nullptr;
}

std::shared_ptr<FileData> FileSystem::ReadFileData(const std::string& path) {
  auto data = std::make_shared<FileData>();
  if (!ReadFileInto(path, data.get())) data->Clear();
  return data;
}

bool FileSystem::ReadPlainFileInto(const std::string& resolved, FileData* data) {
  if (!data) return false;
  int fd = open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Only regular files: a directory or a device has no size to read whole.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !data->Allocate(static_cast<uint64_t>(st.st_size))) {
    close(fd);
    return false;
  }
  uint64_t done = 0;
  while (done < data->size()) {
    ssize_t n = read(fd, data->data() + done, static_cast<size_t>(data->size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  close(fd);
  if (done != data->size()) {
    data->Clear();
    return false;
  }
  return true;
}

bool FileSystem::ReadFileInto(const std::string& path, FileData* data) {
  return ReadPlainFileInto(ResolvePath(path), data);
}

std::unique_ptr<std::istream> FileSystem::OpenPlainStream(const std::string& resolved,
                                                          std::ios_base::openmode mode) {
  auto stream = std::make_unique<std::ifstream>(resolved, mode | std::ios::in);
  if (!stream->is_open()) return nullptr;
  return stream;
}

std::unique_ptr<std::istream> FileSystem::OpenStream(const std::string& path, std::ios_base::openmode mode) {
  return OpenPlainStream(ResolvePath(path), mode);
}

bool FileSystem::WriteFile(const std::string& path, const void* bytes, size_t length, bool append) {
  if (!bytes && length > 0) return false;
  FILE* f = fopen(path.c_str(), append ? "ab" : "wb");
  if (!f) return false;
  bool ok = length == 0 || fwrite(bytes, 1, length, f) == length;
  // Data still buffered is only known to be stored once the close succeeds (disk full).
  if (fclose(f) != 0) ok = false;
  return ok;
}

std::string FileSystem::ReadPlainFileText(const std::string& resolved) {
  std::shared_ptr<FileInputStream> stream = OpenInputStream(resolved);
  if (stream && stream->Open(std::ios::in)) return stream->ReadAll();
  return std::string();
}

std::string FileSystem::ReadFileText(const std::string& path) {
  return ReadPlainFileText(ResolvePath(path));
}

bool FileSystem::WriteText(const std::string& path, const std::string& text, bool append) {
  const size_t length = strnlen(text.c_str(), text.size());
  FILE* f = fopen(path.c_str(), append ? "a" : "w");
  if (!f) return false;
  bool ok = length == 0 || fwrite(text.data(), 1, length, f) == length;
  if (fclose(f) != 0) ok = false;
  return ok;
}

std::string FileSystem::ReadEncryptedResource(const std::string& path) {
  std::shared_ptr<FileData> data = ReadFileData(path);
  const uint64_t size = data->size();
  if (size == 0 || size % 16 != 0) return std::string();
  if (size < kIvSize + 16 || size - kIvSize > UINT32_MAX) {
    // An IV alone, or more than one pass can decrypt: nothing inflatable.
    printf("gzip uncompress data error!!\n");
    return std::string();
  }
  uint8_t key[16];
  MakeResourceKey(path, key);
  AesContext ctx;
  Aes128Init(&ctx, key, data->data());
  memset(key, 0, sizeof(key));
  Aes128CbcDecrypt(&ctx, data->data() + kIvSize, static_cast<uint32_t>(size - kIvSize));
  memset(&ctx, 0, sizeof(ctx));
  std::string out;
  const size_t start = kIvSize + kReservedSize;
  const size_t max_out = max_inflated_size_.load(std::memory_order_relaxed);
  if (!GunzipAppend(data->data() + start, static_cast<size_t>(size - start), max_out, &out)) {
    out.clear();
    out.shrink_to_fit();
    printf("gzip uncompress data error!!\n");
    fflush(stdout);
    return std::string();
  }
  return out;
}

void FileSystem::SetMaxInflatedSize(size_t bytes) { max_inflated_size_.store(bytes, std::memory_order_relaxed); }

size_t FileSystem::GetMaxInflatedSize() { return max_inflated_size_.load(std::memory_order_relaxed); }

void FileSystem::SetBaseDir(const std::string& dir) { base_dir_ = WithSlash(dir); }

std::string FileSystem::GetBaseDir() { return base_dir_; }

void FileSystem::SetOverrideDir(const std::string& dir) { override_dir_ = WithSlash(dir); }

std::string FileSystem::GetOverrideDir() { return override_dir_; }

std::string FileSystem::ResolvePath(const std::string& path) {
  if (IsAbsolutePath(path)) return path;
  if (!override_dir_.empty()) {
    std::string candidate = override_dir_ + path;
    if (ExistsResolved(candidate)) return candidate;
  }
  if (!base_dir_.empty()) return base_dir_ + path;
  return path;
}

bool FileSystem::ExistsResolved(const std::string& resolved) {
  struct stat st;
  return stat(resolved.c_str(), &st) == 0;
}

bool FileSystem::Exists(const std::string& path) { return ExistsResolved(path); }

std::string FileSystem::GetDefaultDir() { return std::string(); }

bool FileSystem::IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::vector<std::string> FileSystem::ListDir(const std::string& path) {
  return FileUtil::ListDir(ResolvePath(path), true, true);
}

// ---- AndroidFileSystem ----

bool AndroidFileSystem::ReadFileInto(const std::string& path, FileData* data) {
  const std::string resolved = ResolvePath(path);
  if (IsAbsolutePath(resolved)) return ReadPlainFileInto(resolved, data);
  if (!data) return false;
  ScopedAsset asset(resolved);
  if (!asset.get()) return false;
  const int64_t length = asset.length();
  if (length > 0) {
    if (!data->Allocate(static_cast<uint64_t>(length))) return false;
    if (!asset.ReadAll(data->data(), data->size())) {
      data->Clear();
      return false;
    }
  }
  return true;
}

std::unique_ptr<std::istream> AndroidFileSystem::OpenStream(const std::string& path,
                                                            std::ios_base::openmode mode) {
  const std::string resolved = ResolvePath(path);
  if (IsAbsolutePath(resolved)) return OpenPlainStream(resolved, mode);
  std::shared_ptr<FileData> data = ReadFileData(resolved);
  std::string bytes(reinterpret_cast<const char*>(data->data()), static_cast<size_t>(data->size()));
  return std::make_unique<std::istringstream>(std::move(bytes), mode | std::ios::in);
}

std::string AndroidFileSystem::ReadFileText(const std::string& path) {
  const std::string resolved = ResolvePath(path);
  if (IsAbsolutePath(resolved)) {
    std::string text = ReadPlainFileText(resolved);
    if (!text.empty()) return text;
  }
  ScopedAsset asset(resolved);
  const int64_t length = asset.length();
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  if (!asset.ReadAll(&text[0], text.size())) return std::string();
  return text;
}

bool AndroidFileSystem::ExistsResolved(const std::string& resolved) {
  if (IsAbsolutePath(resolved)) return FileSystem::ExistsResolved(resolved);
  ScopedAsset asset(resolved);
  return asset.length() > 0;
}

bool AndroidFileSystem::Exists(const std::string& path) { return ExistsResolved(ResolvePath(path)); }

std::shared_ptr<FileSystem> CreateFileSystem() { return std::make_shared<AndroidFileSystem>(); }
