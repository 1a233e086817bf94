// Asset manager stand-in: assets are the files below the directory that the Java
// android.content.res.AssetManager stand-in was made with (its getRootDirectory()).
#include <android/asset_manager.h>
#include <android/asset_manager_jni.h>
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "base/thread/mutex.h"

// Serves named assets out of a directory tree through the NDK asset calls. A Java manager object
// is turned into a native one that holds the root path, and opening an asset loads the whole file
// into memory, so reads, seeks and length queries work on that copy and never go back to disk.
// Directory listings are gathered in full when opened and then handed out one name at a time. The
// managers are shared and stay for the process, while each asset or listing belongs to its caller
// until the matching close.
struct AAssetManager {
  std::string root;  // ends in '/'
};

struct AAsset {
  std::vector<char> bytes;
  off64_t pos = 0;
};

struct AAssetDir {
  std::vector<std::string> names;
  size_t next = 0;
};

namespace {

// Guards the map and its entries. A manager's root is read without it, since nothing here writes
// root after the manager is made.
Mutex g_mutex;
std::map<std::string, AAssetManager*>* g_managers PXNE_GUARDED_BY(g_mutex) = nullptr;  // kept for the process

// Asset names stay inside the asset root, as they stay inside the package on a device.
bool ValidName(const char* name) {
  // A leading slash is refused, so a name is always relative to the root it gets appended to.
  if (!name || !*name || name[0] == '/') return false;
  std::string n = name;
  size_t start = 0;
  // Checks one path segment per turn. The <= lets a name ending in '/' yield a last empty segment,
  // and compare() accepts a start equal to the size.
  while (start <= n.size()) {
    size_t end = n.find('/', start);
    if (end == std::string::npos) end = n.size();
    // Only a segment that is exactly ".." is refused: "a/../b" fails at its second segment, while
    // "..a" and "a..b" pass.
    if (n.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" {

AAssetManager* AAssetManager_fromJava(JNIEnv* env, jobject asset_manager) {
  if (!env || !asset_manager) return nullptr;
  jclass cls = env->GetObjectClass(asset_manager);
  jmethodID get_root = env->GetMethodID(cls, "getRootDirectory", "()Ljava/lang/String;");
  env->DeleteLocalRef(cls);
  if (!get_root) {
    // A failed lookup leaves a Java exception pending, which must be cleared before the caller
    // makes further JNI calls.
    env->ExceptionClear();
    return nullptr;
  }
  auto text = static_cast<jstring>(env->CallObjectMethod(asset_manager, get_root));
  if (env->ExceptionCheck() || !text) {
    env->ExceptionClear();
    return nullptr;
  }
  const char* chars = env->GetStringUTFChars(text, nullptr);
  std::string root = chars ? chars : "";
  if (chars) env->ReleaseStringUTFChars(text, chars);
  env->DeleteLocalRef(text);
  if (root.empty()) return nullptr;
  // With the slash added, "/x" and "/x/" share one map key, and names can be appended directly.
  if (root.back() != '/') root += '/';

  MutexLock lock(&g_mutex);
  if (!g_managers) g_managers = new std::map<std::string, AAssetManager*>();
  // The reference is to the map's own slot, null on first use of a root, so the same root gives
  // the same manager each time.
  AAssetManager*& mgr = (*g_managers)[root];
  if (!mgr) mgr = new AAssetManager{root};
  return mgr;
}

AAsset* AAssetManager_open(AAssetManager* mgr, const char* filename, int mode) {
  (void)mode;
  if (!mgr || !ValidName(filename)) return nullptr;
  std::string path = mgr->root + filename;
  struct stat st;
  // Directories pass stat() but are no assets, so they are turned away here.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  auto* asset = new AAsset();
  asset->bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = asset->bytes.empty() ? 0 : fread(asset->bytes.data(), 1, asset->bytes.size(), f);
  fclose(f);
  // A short read leaves the asset with just the bytes that arrived, so its length never counts
  // unread ones.
  asset->bytes.resize(got);
  return asset;
}

AAssetDir* AAssetManager_openDir(AAssetManager* mgr, const char* dir_name) {
  if (!mgr || !dir_name) return nullptr;
  // The empty name is allowed here, unlike for an asset: it lists the root itself.
  if (*dir_name && !ValidName(dir_name)) return nullptr;
  auto* dir = new AAssetDir();
  std::string path = mgr->root + dir_name;
  // A directory that can't be opened gives an empty listing, not null.
  if (DIR* d = opendir(path.c_str())) {
    while (struct dirent* e = readdir(d)) {
      // Like the platform, only files are listed.
      if (e->d_type == DT_REG) dir->names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  return dir;
}

const char* AAssetDir_getNextFileName(AAssetDir* dir) {
  if (!dir || dir->next >= dir->names.size()) return nullptr;
  // The string belongs to the listing and stays valid until it is closed; a rewind doesn't touch
  // it.
  return dir->names[dir->next++].c_str();
}

void AAssetDir_rewind(AAssetDir* dir) {
  if (dir) dir->next = 0;
}

void AAssetDir_close(AAssetDir* dir) { delete dir; }

int AAsset_read(AAsset* asset, void* buf, size_t count) {
  if (!asset || (!buf && count)) return -1;
  off64_t left = static_cast<off64_t>(asset->bytes.size()) - asset->pos;
  // Copies at most what is left: asking for 10 bytes with 4 left gives 4, and at the end 0.
  size_t n = left <= 0 ? 0 : (count < static_cast<size_t>(left) ? count : static_cast<size_t>(left));
  // The count is returned as an int, so one call is capped at the largest int.
  if (n > 0x7fffffff) n = 0x7fffffff;
  if (n) memcpy(buf, asset->bytes.data() + asset->pos, n);
  asset->pos += static_cast<off64_t>(n);
  return static_cast<int>(n);
}

off64_t AAsset_seek64(AAsset* asset, off64_t offset, int whence) {
  if (!asset) return -1;
  off64_t base = whence == SEEK_SET ? 0
                 : whence == SEEK_CUR ? asset->pos
                 : whence == SEEK_END ? static_cast<off64_t>(asset->bytes.size())
                                      : -1;
  if (base < 0) return -1;
  // With 10 bytes, SEEK_END and -3 give 7. An offset of 1 would give 11 and is refused, leaving
  // the position as it was; landing exactly on the end is allowed.
  off64_t pos = base + offset;
  if (pos < 0 || pos > static_cast<off64_t>(asset->bytes.size())) return -1;
  asset->pos = pos;
  return pos;
}

off_t AAsset_seek(AAsset* asset, off_t offset, int whence) {
  return static_cast<off_t>(AAsset_seek64(asset, offset, whence));
}

void AAsset_close(AAsset* asset) { delete asset; }

const void* AAsset_getBuffer(AAsset* asset) {
  if (!asset) return nullptr;
  static const char kEmpty = 0;
  // Gives the whole content whatever the read position. An empty asset gets the address of a
  // static byte, so that null keeps meaning failure.
  return asset->bytes.empty() ? &kEmpty : asset->bytes.data();
}

off64_t AAsset_getLength64(AAsset* asset) {
  return asset ? static_cast<off64_t>(asset->bytes.size()) : -1;
}

off_t AAsset_getLength(AAsset* asset) { return static_cast<off_t>(AAsset_getLength64(asset)); }

off64_t AAsset_getRemainingLength64(AAsset* asset) {
  return asset ? static_cast<off64_t>(asset->bytes.size()) - asset->pos : -1;
}

off_t AAsset_getRemainingLength(AAsset* asset) {
  return static_cast<off_t>(AAsset_getRemainingLength64(asset));
}

int AAsset_isAllocated(AAsset* asset) { return asset ? 1 : 0; }

}  // extern "C"
