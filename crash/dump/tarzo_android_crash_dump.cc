/*
 * Writes the text dump of one crash and finds the build ids of native libraries. Init stores
 * process, file and provider; StartDump then asks the matcher for the module to blame, opens the
 * file and runs the caller's steps, such as WriteBasicInfo or WriteMemInfo, which append through
 * Write to the open file. Without a matching module no file is opened. The property values and
 * build ids are cached for the whole process under their own mutexes, while the dump object itself
 * has no lock.
 */
#include "crash/dump/tarzo_android_crash_dump.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/system_properties.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "base/device/device_info.h"
#include "base/log/zel_logger_manager.h"
#include "base/thread/mutex.h"
#include "crash/capture/tarzo_crash_capture_impl.h"
#include "crash/capture/tarzo_crash_log_file.h"
#include "crash/common/crash_util.h"
#include "crash/common/tarzo_crash_logger.h"
#include "crash/sdk/crash_version_info.h"

namespace {

const char kHeaderLine[] = "*** *** *** *** *** *** *** *** *** *** *** *** *** *** *** ***";
const char kSectionLine[] = "--- --- --- --- --- --- --- --- --- --- --- --- --- --- --- ---";

// Same layout as the time field of a dump name, so 1706745599 in UTC gives "20240131235959".
std::string LocalStamp(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local = {};
  localtime_r(&t, &local);
  char buffer[32];
  snprintf(buffer, sizeof(buffer), "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buffer;
}

// Kept once not empty.
std::string CachedProperty(Mutex& mutex, std::string& value, const char* name) {
  // Held during the property read too, so threads asking at the same time do not race on the
  // value, and the copy returned is made under the lock.
  MutexLock lock(&mutex);
  if (value.empty()) value = TarzoAndroidCrashDump::GetSystemPropertyValue(name);
  return value;
}

// memcpy is used because the fields may lie at unaligned addresses. The bytes keep the processor's
// order, which on the little-endian arm64 matches the one ELF layout the callers accept.
uint64_t Read64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint16_t Read16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

}  // namespace

TarzoAndroidCrashDump::~TarzoAndroidCrashDump() {
  // Covers an object destroyed while its file is still open.
  if (out_) fclose(out_);
}

void TarzoAndroidCrashDump::Write(const std::string& text) {
  // Without an open file the text is dropped, so a step run outside StartDump writes nothing.
  if (out_) fwrite(text.data(), 1, text.size(), out_);
}

bool TarzoAndroidCrashDump::Init(pid_t pid, pid_t tid, std::shared_ptr<TarzoCrashLogFile> file,
                                 std::shared_ptr<TarzoCrashSdkProvider> provider) {
  CRASH_LOG(kZelLogInfo, "Init");
  // Both checks come before any member is set, so a failed Init leaves the object as it was.
  if (!file || !provider) {
    CRASH_LOG(kZelLogError, "illegal parameter");
    return false;
  }
  // The path stays empty until the file has a name, so naming must come before Init.
  if (file->GetFullPath().empty()) {
    CRASH_LOG(kZelLogError, "crash dump path empty");
    return false;
  }
  pid_ = pid;
  process_name_ = ReadProcessName(pid);
  tid_ = tid;
  file_ = std::move(file);
  provider_ = std::move(provider);
  CRASH_LOG(kZelLogInfo, "Init end");
  return true;
}

bool TarzoAndroidCrashDump::StartDump(const Matcher& matcher, const DumpStep* steps, size_t count) {
  CRASH_LOG(kZelLogDebug, "StartDump");
  if (!file_ || !provider_) return false;
  const std::vector<std::string> keywords = provider_->GetProxyModules();
  // A null matcher counts as no match. The matcher runs before the file is opened, so an unrelated
  // crash leaves no empty dump behind.
  module_name_ = matcher ? matcher(keywords) : std::string();
  if (module_name_.empty()) {
    std::string list = "[";
    for (size_t i = 0; i < keywords.size(); ++i) list += (i ? "," : "") + keywords[i];
    list += "]";
    CRASH_LOG(kZelLogInfo, "Not find related module on crash stack: %s", list.c_str());
    CRASH_LOG(kZelLogError, "crash module not matched");
    return false;
  }
  const std::string path = file_->GetFullPath();
  // Append mode keeps whatever a file of this name already holds.
  out_ = fopen(path.c_str(), "a");
  if (!out_) {
    CRASH_LOG(kZelLogError, "open dump file failed: %s", path.c_str());
    return false;
  }
  CRASH_LOG(kZelLogInfo, "open dump file(%s) success, start dump", path.c_str());
  // Read after the matcher has run, so anything it stored in stack_info_ appears in the header.
  const StackInfo& s = stack_info_;
  Write("CrashModule: " + module_name_ + "\n");
  // Five values, each followed by "|". An untouched stack_info_ gives "-1|-1|0|||".
  Write("StackInfo: " + std::to_string(s.appFirstIndex) + "|" + std::to_string(s.moduleFirstIndex) + "|" +
        std::to_string(s.stackDeep) + "|" + s.crashTag + "|" + s.crashMsg + "|\n");
  Write(std::string(kHeaderLine) + "\n");
  // The order of the steps is the order of the sections. A null step is skipped but still gets its
  // section line.
  for (size_t i = 0; i < count; ++i) {
    if (steps[i]) steps[i]();
    Write(std::string(kSectionLine) + "\n");
  }
  // Closing flushes the buffered text, so an error such as a full disk may first show here; it
  // becomes the result.
  const bool closed = fclose(out_) == 0;
  // Cleared so that Destroy and the destructor do not close the file a second time.
  out_ = nullptr;
  CRASH_LOG(kZelLogDebug, "EndDump");
  return closed;
}

void TarzoAndroidCrashDump::Destroy() {
  CRASH_LOG(kZelLogInfo, "Destroy");
  // A StartDump that ran to its end has already closed the file, and then there is nothing to do.
  // Calling this again has no effect.
  if (out_) {
    fclose(out_);
    out_ = nullptr;
  }
  CRASH_LOG(kZelLogInfo, "Destroy end");
}

bool TarzoAndroidCrashDump::WriteBasicInfo() {
  CRASH_LOG(kZelLogInfo, "WriteBasicInfo");
  // provider_ and file_ are used without a check, so Init must have succeeded first.
  CrashVersionInfo& info = provider_->GetSDKInfo();
  const int64_t launch = GetLaunchTimeValue(provider_->GetLaunchTime());
  std::string start, cost;
  // Without a launch time both fields stay empty. The 0 that GetLaunchTimeValue returns would
  // otherwise print as a date in 1970.
  if (provider_->GetLaunchTime()) {
    start = FormatLocalTime(launch, "%Y%m%d%H%M%S", 32);
    cost = std::to_string(SecondsSince(launch));
  }
  Write("Basic Information: 'pid: " + std::to_string(pid_) + "/tid: " + std::to_string(tid_) +
        "/time: " + LocalStamp(file_->GetCrashTime()) + "'\n");
  Write("Cpu Information: 'abi: " + GetCpuAbiList() + "/arch: arm64'\n");
  Write("Mobile Information: 'model: " + DeviceInfo::GetModel() + "/version: " + DeviceInfo::GetOsVersion() +
        "/sdk: " + DeviceInfo::GetSystemInfo(1) + "'\n");
  Write("Build fingerprint: '" + DeviceInfo::GetSystemInfo(2) + "'\n");
  Write("Runtime Information: 'start: " + start + "/cost: " + cost + "'\n");
  Write("Application Information: 'version: " + info.getUploadVersion() + "/subversion: " +
        info[CrashVersionInfo::kSubVersion] + "/buildseq: " + info[CrashVersionInfo::kBuildTime] + "'\n");
  Write("CrashSDK Information: 'version: 1.14.1/nativeseq: 20240812000000/javaseq: 2024081200000/target: release'\n");
  Write("Report Name: " + file_->GetName() + "\n");
  Write("UUID: " + info[CrashVersionInfo::kUuid] + "\n");
  Write(std::string("Log Type: ") + (IsNativeDump() ? "jni" : "java") + "\n");
  // A Java dump leaves out the kernel and build lines.
  if (IsNativeDump()) {
    Write("kernel version: " + DeviceInfo::GetUnameVersion() + "\n");
    // The property holds Unix seconds; the appended zeros turn them into milliseconds, so
    // 1700000000 becomes 1700000000000.
    Write("Build time: " + GetBuildDateUtc() + "000\n");
    Write("Build version incremental: " + GetBuildIncremental() + "\n");
  }
  Write("Activity: (none)\n");
  CRASH_LOG(kZelLogInfo, "WriteBasicInfo end");
  return true;
}

// Writes the "wk_" key and value lines. Like WriteBasicInfo it relies on a successful Init, and
// the module and stack lines need the matcher to have run.
bool TarzoAndroidCrashDump::WriteCustomInfo() {
  CRASH_LOG(kZelLogInfo, "WriteCustomInfo");
  CrashVersionInfo& info = provider_->GetSDKInfo();
  const StackInfo& s = stack_info_;
  auto line = [this](const std::string& key, const std::string& value) { Write("wk_" + key + ": " + value + "\n"); };
  line("crash_count", std::to_string(TarzoCrashCaptureImpl::GetCrashCount()));
  line("crashModule", module_name_);
  line("buildId", info[CrashVersionInfo::kBuildId]);
  line("buildTime", info[CrashVersionInfo::kBuildTime]);
  line("sdkType", info[CrashVersionInfo::kSdkType]);
  line("appName", info[CrashVersionInfo::kAppName]);
  line("appVersion", info[CrashVersionInfo::kAppVersion]);
  // The host's own pairs get the same prefix. A key that equals a built-in one adds a second line
  // and replaces nothing.
  for (const auto& [key, value] : TarzoCrashCaptureImpl::GetCustomInfo()) line(key, value);
  // "1" means the first app frame and the first module frame are the same one: indexes 3 and 3
  // give "1", 3 and 5 give "0".
  line("moduleMatchExactly", s.appFirstIndex == s.moduleFirstIndex ? "1" : "0");
  line("appFirstIndex", std::to_string(s.appFirstIndex));
  line("moduleFirstIndex", std::to_string(s.moduleFirstIndex));
  line("stackDeep", std::to_string(s.stackDeep));
  line("crashTag", s.crashTag);
  line("crashMsg", s.crashMsg);
  line("stackId", s.stackId);
  // With no launch time both time lines are left out.
  if (auto launch = provider_->GetLaunchTime()) {
    line("launch_time", FormatLocalTime(*launch, "%Y%m%d%H%M%S", 32));
    line("crash_time", FormatNowLocalTime("%Y%m%d%H%M%S", 32));
  }
  line("app_status", std::to_string(TarzoCrashCaptureImpl::GetAppStatus()));
  line("log_name", file_->GetName());
  line("crash_type", IsNativeDump() ? "0" : "4");
  CRASH_LOG(kZelLogInfo, "WriteCustomInfo end");
  return true;
}

// Copies a text file line by line. Files under /proc do not report their real size, so it reads
// until read returns nothing more.
bool TarzoAndroidCrashDump::WriteProcFileInfo(const char* title, const char* path) {
  CRASH_LOG(kZelLogInfo, "WriteProcFileInfo: %s", title);
  const int fd = openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    CRASH_LOG(kZelLogError, "WriteProcFileInfo failed");
    return false;
  }
  // Written after the open succeeded, so an unreadable file leaves no title without content.
  Write(std::string(title) + ":\n");
  std::string pending;
  char buffer[512];
  bool overlong = false;
  ssize_t n;
  while (!overlong && (n = read(fd, buffer, sizeof(buffer))) > 0) {
    // A read may end in the middle of a line. After "ab\ncd" the line "ab" is written and "cd"
    // waits for the next block.
    pending.append(buffer, static_cast<size_t>(n));
    size_t begin = 0;
    for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', begin)) {
      // The longest line copied has 511 characters and its newline. Leaving the loop here keeps
      // the long line in pending, where the size check below sees it.
      if (nl - begin >= 512) break;
      Write(pending.substr(begin, nl - begin + 1));
      begin = nl + 1;
    }
    // One erase after the loop, instead of one for each line, avoids moving the rest again and
    // again.
    pending.erase(0, begin);
    // A line that does not end within 512 bytes ends the copy.
    if (pending.size() >= 512) overlong = true;
  }
  close(fd);
  CRASH_LOG(kZelLogInfo, "WriteProcFileInfo end");
  return true;
}

bool TarzoAndroidCrashDump::WriteMemInfo() { return WriteProcFileInfo("meminfo", "/proc/meminfo"); }

bool TarzoAndroidCrashDump::WriteStatusInfo() {
  char path[255];
  if (!BuildProcPath(path, sizeof(path), pid_, "status")) {
    CRASH_LOG(kZelLogError, "WriteStatusInfo failed: path error");
    return false;
  }
  return WriteProcFileInfo("status", path);
}

bool TarzoAndroidCrashDump::WriteLogcat() {
  // The logcat section is optional: with no manager or no text nothing is written, and the step
  // still succeeds.
  if (ZelLoggerManager* manager = ZelLoggerManager::GetInstance()) {
    const std::string text = manager->CaptureLogcat(2048);
    if (!text.empty()) Write("logcat:\n" + text + "\n");
  }
  return true;
}

bool TarzoAndroidCrashDump::WriteLine(const std::string& text) {
  Write(text + "\n");
  return true;
}

// Fills the buffer with "/proc/<pid>/<node>". On failure the buffer is left untouched, so callers
// must check the result before using it.
bool TarzoAndroidCrashDump::BuildProcPath(char* buffer, size_t size, pid_t pid, const char* node) {
  // A pid of 0 or below names no process directory, and the cast to unsigned below relies on this
  // check.
  if (pid <= 0 || !buffer || !node) {
    CRASH_LOG(kZelLogError, "BuildProcPath failed, invaild parm");
    return false;
  }
  const size_t length = strlen(node);
  if (length == 0) {
    CRASH_LOG(kZelLogError, "BuildProcPath failed, node len empty");
    return false;
  }
  // The 7 stands for "/proc/" and the second "/". Pid 1234 with "status" needs 6 + 4 + 7 = 17
  // characters, and the limit leaves room for the terminator. A buffer under 255 bytes is refused
  // even when the path would fit.
  if (!(length + static_cast<size_t>(CrashDigitCount(static_cast<uint64_t>(pid))) + 7 < 255) || size < 255) {
    CRASH_LOG(kZelLogError, "BuildProcPath failed, total length error");
    return false;
  }
  snprintf(buffer, size, "/proc/%d/%s", static_cast<int>(pid), node);
  return true;
}

// Returns "none" when the file cannot be opened, which is also the result for an invalid pid.
std::string TarzoAndroidCrashDump::ReadProcessName(pid_t pid) {
  char path[255];
  if (!BuildProcPath(path, sizeof(path), pid, "cmdline")) return "none";
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "none";
  char buffer[256] = {};
  // One byte less than the zeroed buffer, so the text stays terminated.
  const ssize_t n = read(fd, buffer, 255);
  close(fd);
  if (n > 0 && buffer[n - 1] == '\n') buffer[n - 1] = 0;
  // The kernel separates the arguments by zero bytes, so the conversion to a string stops after
  // the first one, the process name.
  return buffer;
}

// Looks up the id by path in a map that lives as long as the process. An empty id is stored too,
// so a file without one is not read again.
std::string TarzoAndroidCrashDump::GetBuildId(const std::string& path) {
  static Mutex* mutex = new Mutex();
  static auto* cache = new std::map<std::string, std::string>();
  {
    MutexLock lock(mutex);
    auto it = cache->find(path);
    if (it != cache->end()) return it->second;
  }
  // Read with the mutex released, so a slow file does not hold up other lookups. Two threads may
  // then read the same file; emplace keeps the first entry and both get that one.
  const std::string id = ReadElfBuildId(path);
  MutexLock lock(mutex);
  return cache->emplace(path, id).first->second;
}

// Only the parts the note lookup needs are read: the file header, the section headers, the
// section names and the note. A library may be hundreds of megabytes, and a dump reads every
// library it names within the few seconds it has.
std::string TarzoAndroidCrashDump::ReadElfBuildId(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) {
    close(fd);
    return "";
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  auto read_at = [&](uint64_t offset, uint64_t length, std::string* out) {
    // Comparing length with size - offset avoids the overflow that offset + length could have with
    // values from a damaged file. The 1 GiB limit bounds the allocation below.
    if (offset > size || length > size - offset || length > (1u << 30)) return false;
    out->resize(length);
    for (uint64_t done = 0; done < length;) {
      // pread may return fewer bytes than asked, so the loop goes on from what is done. No bytes
      // before the end, as when the file has shrunk, counts as a failure.
      const ssize_t n = pread(fd, &(*out)[done], length - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<uint64_t>(n);
    }
    return true;
  };
  std::string id;
  std::string file_header, table, names, note;
  // Run as a lambda so that an early return from any check still reaches the close below, with id
  // left empty.
  [&] {
    if (!read_at(0, 64, &file_header)) return;
    const uint8_t* eh = reinterpret_cast<const uint8_t*>(file_header.data());
    // Only 64-bit (2) little-endian (1) ELF files are accepted, since the offsets below are those
    // of that layout.
    if (memcmp(eh, "\x7f" "ELF", 4) != 0 || eh[4] != 2 || eh[5] != 1) return;
    const uint64_t sh_offset = Read64(eh + 40);
    const uint16_t sh_entsize = Read16(eh + 58);
    const uint16_t sh_count = Read16(eh + 60);
    const uint16_t sh_strndx = Read16(eh + 62);
    // A header under 64 bytes would put the fields read below outside its entry. The last test
    // also rejects a file with no sections, where the count is 0.
    if (sh_entsize < 64 || sh_offset > size || sh_strndx >= sh_count) return;
    // The headers that lie inside the file; a lookup that reaches past them finds nothing.
    const uint64_t whole = static_cast<uint64_t>(sh_count) * sh_entsize;
    // With 30 headers of 64 bytes but 1000 bytes left in the file, min(1920, 1000) / 64 gives 15
    // usable headers.
    const uint64_t inside = std::min<uint64_t>(whole, size - sh_offset) / sh_entsize;
    if (!read_at(sh_offset, inside * sh_entsize, &table)) return;
    auto header = [&](uint64_t i) -> const uint8_t* {
      return i < inside ? reinterpret_cast<const uint8_t*>(table.data()) + i * sh_entsize : nullptr;
    };
    const uint8_t* names_header = header(sh_strndx);
    if (!names_header) return;
    // In a section header the file offset is at byte 24 and the size at byte 32.
    if (!read_at(Read64(names_header + 24), Read64(names_header + 32), &names)) return;
    static const char kNote[] = ".note.gnu.build-id";
    for (uint16_t i = 0; i < sh_count; ++i) {
      const uint8_t* h = header(i);
      if (!h) return;
      const uint32_t name = Read32(h);
      // sizeof(kNote) is 19, the 18 characters and the terminator. Comparing the terminator too
      // rejects longer names that merely begin this way, and the size test keeps the comparison
      // inside the name table.
      if (name >= names.size() || names.size() - name < sizeof(kNote)) continue;
      if (memcmp(names.data() + name, kNote, sizeof(kNote)) != 0) continue;
      const uint64_t length = Read64(h + 32);
      // A note starts with three 4-byte numbers: name size, description size and type.
      if (length < 12 || !read_at(Read64(h + 24), length, &note)) return;
      const uint8_t* n = reinterpret_cast<const uint8_t*>(note.data());
      // The usual name "GNU" with its terminator has size 4, so skip is 12 + 4 = 16. The 64-bit
      // cast keeps a huge size from wrapping around when 3 is added.
      const uint64_t skip = 12 + ((static_cast<uint64_t>(Read32(n)) + 3) & ~static_cast<uint64_t>(3));
      if (skip > length) return;
      // Cut to the section's end. In a 36-byte note with a 20-byte description end is 36, and the
      // id becomes 40 digits.
      const uint64_t end = std::min<uint64_t>(length, skip + Read32(n + 4));
      id = CrashHexEncode(n + skip, static_cast<size_t>(end - skip), false);
      return;
    }
  }();
  close(fd);
  return id;
}

// The same lookup on bytes already in memory. The image must be laid out as in the file, because
// sections are found by their file offsets.
std::string TarzoAndroidCrashDump::ParseElfBuildId(const uint8_t* image, size_t size) {
  if (!image || size < 64 || memcmp(image, "\x7f" "ELF", 4) != 0 || image[4] != 2 || image[5] != 1) return "";
  const uint64_t sh_offset = Read64(image + 40);
  const uint16_t sh_entsize = Read16(image + 58);
  const uint16_t sh_count = Read16(image + 60);
  const uint16_t sh_strndx = Read16(image + 62);
  auto header = [&](uint64_t i) -> const uint8_t* {
    if (sh_entsize < 64 || sh_offset > size) return nullptr;
    const uint64_t at = sh_offset + i * sh_entsize;
    // The first test catches a sum that wrapped around; the others require all 64 bytes to lie
    // inside the image.
    if (at < sh_offset || at > size || size - at < 64) return nullptr;
    return image + at;
  };
  if (sh_strndx >= sh_count) return "";
  const uint8_t* names_header = header(sh_strndx);
  if (!names_header) return "";
  const uint64_t names_offset = Read64(names_header + 24);
  const uint64_t names_size = Read64(names_header + 32);
  // Checked once here, so the name comparison in the loop needs to test only against names_size.
  if (names_offset > size || names_size > size - names_offset) return "";
  static const char kNote[] = ".note.gnu.build-id";
  for (uint16_t i = 0; i < sh_count; ++i) {
    const uint8_t* h = header(i);
    if (!h) return "";
    const uint32_t name = Read32(h);
    if (name >= names_size || names_size - name < sizeof(kNote)) continue;
    if (memcmp(image + names_offset + name, kNote, sizeof(kNote)) != 0) continue;
    const uint64_t offset = Read64(h + 24);
    const uint64_t length = Read64(h + 32);
    // Offset and length are checked before any byte of the note is read.
    if (offset > size || length > size - offset || length < 12) return "";
    const uint32_t name_size = Read32(image + offset);
    // The name is padded to four bytes, as the note's layout has it.
    const uint64_t skip = 12 + ((static_cast<uint64_t>(name_size) + 3) & ~static_cast<uint64_t>(3));
    if (skip > length) return "";
    const uint32_t desc_size = Read32(image + offset + 4);
    const uint64_t end = std::min<uint64_t>(length, skip + desc_size);
    return CrashHexEncode(image + offset + skip, static_cast<size_t>(end - skip), false);
  }
  return "";
}

std::string TarzoAndroidCrashDump::GetSystemPropertyValue(const char* name) {
  // Android limits the text this call writes to 92 bytes with its terminator, so it fits. An unset
  // property gives "".
  char value[125] = {};
  if (!name) return "";
  __system_property_get(name, value);
  value[sizeof(value) - 1] = 0;
  return value;
}

std::string TarzoAndroidCrashDump::GetBuildDateUtc() {
  // The mutex and value belong to this property alone, so reading another property does not wait
  // for it.
  static Mutex mutex;
  static std::string value;
  return CachedProperty(mutex, value, "ro.build.date.utc");
}

std::string TarzoAndroidCrashDump::GetBuildIncremental() {
  static Mutex mutex;
  static std::string value;
  return CachedProperty(mutex, value, "ro.build.version.incremental");
}

std::string TarzoAndroidCrashDump::GetCpuAbiList() {
  static Mutex mutex;
  static std::string value;
  return CachedProperty(mutex, value, "ro.product.cpu.abilist");
}
