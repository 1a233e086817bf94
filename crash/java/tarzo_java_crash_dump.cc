/*
 * Parses a Java stack trace, decides which module the crash belongs to and writes the dump file.
 * WriteCrashDumpFile stores the text and passes StartDump a matcher and an ordered list of steps;
 * the matcher, MatchModule, parses the text with ParseJavaStack and fills stack_info_, items_ and
 * stat_stack_. After the steps, those members supply the caller's results and the crash report.
 * Init must succeed first, and UnInit ends the work.
 */
#include "crash/java/tarzo_java_crash_dump.h"

#include "crash/capture/tarzo_crash_capture_impl.h"
#include "crash/capture/tarzo_crash_log_file.h"
#include "crash/common/crash_util.h"
#include "crash/common/tarzo_crash_logger.h"
#include "crash/sdk/crash_version_info.h"

namespace {

// Accepts frames with or without the leading tab. The "..." lines count here, although
// ParseJavaStack does not store them as frames.
bool IsFrameLine(const std::string& line) {
  return CrashStartsWith(line, "\tat ") || CrashStartsWith(line, "\t...") || CrashStartsWith(line, "at ") ||
         CrashStartsWith(line, "...");
}

// Expects the text after "at ". The dots matter: "javafx.A.b" is not a system frame, as it does
// not start with "java." or "javax.".
bool IsSystemFrame(const std::string& frame) {
  for (const char* prefix : {"java.", "javax.", "com.android.", "android.", "androidx."})
    if (CrashStartsWith(frame, prefix)) return true;
  return false;
}

}  // namespace

// Also runs after an explicit UnInit, so Destroy has to accept a second call.
TarzoJavaCrashDump::~TarzoJavaCrashDump() { UnInit(); }

bool TarzoJavaCrashDump::Init(pid_t pid, pid_t tid, std::shared_ptr<TarzoCrashLogFile> file,
                              std::shared_ptr<TarzoCrashSdkProvider> provider) {
  CRASH_LOG(kZelLogInfo, "Init");
  if (!TarzoAndroidCrashDump::Init(pid, tid, std::move(file), std::move(provider))) return false;
  CRASH_LOG(kZelLogInfo, "Init end");
  return true;
}

void TarzoJavaCrashDump::UnInit() {
  CRASH_LOG(kZelLogInfo, "UnInit");
  Destroy();
  CRASH_LOG(kZelLogInfo, "UnInit end");
}

JavaStack TarzoJavaCrashDump::ParseJavaStack(const std::string& text) {
  JavaStack stack;
  if (text.empty()) return stack;
  stack.lines = CrashSplit(text, "\n", true);
  const auto& lines = stack.lines;
  if (lines.empty()) return stack;
  std::string cause = lines[0];
  // Searching from the end finds the last "Caused by: " line, the innermost cause of a chained
  // exception. Without one, the first line is used.
  for (size_t i = lines.size(); i-- > 0;) {
    if (CrashStartsWith(lines[i], "Caused by: ")) {
      cause = lines[i];
      break;
    }
  }
  const size_t exception_at = cause.rfind("Exception: ");
  const size_t error_at = cause.rfind("Error: ");
  if (cause.empty() || (cause.find(':') == std::string::npos && cause.find(' ') == std::string::npos) ||
      (exception_at == std::string::npos && error_at == std::string::npos)) {
    stack.exceptionClass = cause;
    stack.message = cause;
  } else {
    size_t p, marker;
    if (exception_at != std::string::npos && (error_at == std::string::npos || exception_at > error_at)) {
      p = exception_at;
      marker = 11;
    } else {
      p = error_at;
      marker = 7;
    }
    // Finds the ": " before the class name, which strips "Caused by: " and outer exceptions alike.
    // In "x.FooException: y.BarError: deep" the later marker is at p = 21 and the colon at 14, so
    // begin is 16, end is 21 + 7 - 2 = 26, and the class is "y.BarError".
    const size_t colon = cause.rfind(": ", p);
    const size_t begin = colon == std::string::npos ? 0 : colon + 2;
    const size_t end = p + marker - 2;
    stack.exceptionClass = begin < end ? cause.substr(begin, end - begin) : cause.substr(0, end);
    stack.message = cause.substr(p + marker);
  }
  int32_t first = 1;
  for (size_t i = lines.size(); i-- > 0;) {
    if (!IsFrameLine(lines[i]) && CrashEndsWith(lines[i], stack.message)) {
      first = static_cast<int32_t>(i) + 1;
      break;
    }
  }
  stack.firstFrameIndex = first;
  if (static_cast<size_t>(first) >= lines.size() || lines[first].empty()) return stack;
  const size_t at = lines[first].find_first_of("at ");
  if (at == std::string::npos) return stack;
  // Skips "at " and what stands before it: 1 + 3 = 4 with a leading tab, 0 + 3 = 3 without. The
  // offset of the first frame is used for all of them.
  const size_t k = at + 3;
  for (size_t i = static_cast<size_t>(first); i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Stopping at the first other line keeps the frames consecutive, so frame i is line
    // firstFrameIndex + i, which MatchModule relies on.
    if (!CrashStartsWith(line, "\tat ") && !CrashStartsWith(line, "at ")) break;
    stack.frames.push_back(k < line.size() ? line.substr(k) : std::string());
  }
  return stack;
}

// Runs as the matcher of StartDump. An empty result means that no frame outside the system
// contained a keyword, and items_ is then empty as well.
std::string TarzoJavaCrashDump::MatchModule(const std::vector<std::string>& keywords) {
  const JavaStack stack = ParseJavaStack(stack_text_);
  stack_info_.stackDeep = static_cast<int64_t>(stack.lines.size());
  items_.clear();
  std::string result;
  for (size_t i = 0; i < stack.frames.size(); ++i) {
    const std::string& frame = stack.frames[i];
    const int32_t line_index = stack.firstFrameIndex + static_cast<int32_t>(i);
    if (IsSystemFrame(frame)) continue;
    if (stack_info_.appFirstIndex < 0) stack_info_.appFirstIndex = line_index;
    // The longest keyword found: "com.vantor.clipra" also occurs in every
    // "com.vantor.cliprasdk" frame, and the answer must not depend on the list's order.
    const std::string* found = nullptr;
    for (const auto& keyword : keywords)
      if (!keyword.empty() && frame.find(keyword) != std::string::npos && (!found || keyword.size() > found->size()))
        found = &keyword;
    if (!found) continue;
    StackInfoItem item;
    item.index = line_index;
    item.frame = frame;
    // Changes the item's copy alone; crashMsg below keeps the frame as it was.
    for (char& c : item.frame) {
      if (c == ',') c = '+';
      if (c == ';') c = '=';
    }
    items_.push_back(std::move(item));
    // The first matching frame decides the module, tag and message. Later matches just add items.
    if (result.empty()) {
      stack_info_.moduleFirstIndex = line_index;
      stack_info_.crashTag = stack.exceptionClass;
      stack_info_.crashMsg = stack.message + " ->at " + frame;
      result = *found;
    }
  }
  stat_stack_ = TarzoCrashCaptureImpl::FormatStackItems(items_);
  // The id is built from the matched frames and not from the exception's message, so crashes with
  // the same items share it even when their messages differ.
  stack_info_.stackId = TarzoCrashCaptureImpl::MakeStackId(stat_stack_);
  return result;
}

bool TarzoJavaCrashDump::WriteJavaStack(const std::string& thread_name, const std::string& stack_text) {
  for (const std::string& line : {"Process Name: '" + process_name_ + "'", "Thread Name: '" + thread_name + "'",
                                  std::string("Back traces starts."), stack_text, std::string("Back traces ends.")}) {
    Write(line + "\n");
    // Flushing after each piece hands it to the system, so what was written survives if the
    // process dies before the next one.
    if (out_) fflush(out_);
  }
  return true;
}

// Returns 0 when the dump was written, 1 when a module matched but writing failed, and -1 when
// nothing matched.
int32_t TarzoJavaCrashDump::WriteCrashDumpFile(const std::string& thread_name, const std::string& stack_text,
                                               std::string* module, StackInfo* stack_info) {
  CRASH_LOG(kZelLogInfo, "WriteCrashDumpFile");
  // Must be set before StartDump, since MatchModule reads the stack from this member.
  stack_text_ = stack_text;
  // The order is the layout of the file. The first end flag comes before the logcat section, so a
  // file with that flag but not the second still holds the crash sections.
  const DumpStep steps[] = {
      [this] { return WriteBasicInfo(); },
      [this] { return WriteCustomInfo(); },
      [this, &thread_name, &stack_text] { return WriteJavaStack(thread_name, stack_text); },
      [this] { return WriteMemInfo(); },
      [this] { return WriteStatusInfo(); },
      [this] { return WriteLine("##CRASH_INFO_END_FLAG##"); },
      [this] { return WriteLogcat(); },
      [this] { return WriteLine("##ALL_INFO_END_FLAG##"); },
  };
  const bool written = StartDump([this](const std::vector<std::string>& k) { return MatchModule(k); }, steps,
                                 sizeof(steps) / sizeof(steps[0]));
  if (module) *module = module_name_;
  if (stack_info) *stack_info = stack_info_;
  CRASH_LOG(kZelLogInfo, "WriteCrashDumpFile end");
  // Non-empty items mean a match, so a crash whose file could not be written is reported too, with
  // written false.
  if (!items_.empty()) {
    CrashPairs extra;
    if (auto launch = provider_->GetLaunchTime()) extra["launch_time"] = FormatLocalTime(*launch, "%Y%m%d%H%M%S", 32);
    extra["crash_time"] = FormatNowLocalTime("%Y%m%d%H%M%S", 32);
    extra["log_name"] = file_->GetName();
    TarzoCrashCaptureImpl::ReportCrashDumped(kCrashTypeJava, written, &stack_info_, stat_stack_, file_->GetName(),
                                             extra);
  }
  if (written) return 0;
  return items_.empty() ? -1 : 1;
}
