// The crash SDK interface and its core: module keywords and registration, the region switch,
// the capture's registration and activation counts, the proxy keyword list and crash handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash/capture/tarzo_capture_base.h"
#include "crash/capture/tarzo_crash_log_file.h"
#include "crash/common/crash_util.h"
#include "crash/sdk/tarzo_crash_sdk.h"
#include "crash/sdk/tarzo_crash_sdk_impl.h"
#include "logger/region/region_env_config.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

// Stands in for a real capture and counts the calls that the base class makes to its four hooks.
// The tests read the counters to see when module registrations lead to a real registration or
// activation, and report crashes through callback() as a capture would.
class TestCapture : public TarzoCaptureBase {
 public:
  // Set to false to make the next registration fail, for the paths that must undo their work.
  bool register_result = true;
  int registers = 0, unregisters = 0, actives = 0, inactives = 0;
  TarzoCrashCallback& callback() { return callback_; }

 protected:
  bool Register() override {
    ++registers;
    return register_result;
  }
  void UnRegister() override { ++unregisters; }
  void Active() override { ++actives; }
  void Inactive() override { ++inactives; }
};

// The factory keeps a reference to the same capture that is returned, so the test watches the very
// object the core uses. It has to be installed before the core's Init, and while Init has not used
// it the capture stays uninitialised.
std::shared_ptr<TestCapture> InstallTestCapture(TarzoCrashSdkImpl& core) {
  auto capture = std::make_shared<TestCapture>();
  core.SetCaptureFactory([capture](std::shared_ptr<TarzoCrashSdkProvider> provider,
                                   std::shared_ptr<TarzoCrashLogFile> file, TarzoCrashCallback callback) {
    capture->Init(std::move(provider), std::move(file), std::move(callback));
    return capture;
  });
  return capture;
}

CrashVersionInfo Version(const std::string& uuid = "user-1") {
  CrashVersionInfo v;
  v[CrashVersionInfo::kSdkId] = "cliprasdk";
  v[CrashVersionInfo::kSdkVersion] = "3.0.0";
  v[CrashVersionInfo::kUuid] = uuid;
  v[CrashVersionInfo::kModuleName] = "fenta";
  return v;
}

// Adds the slash that ends crashDir, so a test passes its directory without one.
CrashInitParam Param(const std::string& dir) {
  CrashInitParam p;
  p.crashDir = dir + "/";
  p.uploadEnabled = false;  // no network in these tests
  return p;
}

}  // namespace

TEST(CrashModule, KeywordsKeepTheirOrderWithoutEmptiesOrRepeats) {
  auto module = std::make_shared<TarzoCrashModule>("fenta");
  // Each call returns the module itself, which lets calls be chained. That works only for a module
  // owned by a shared_ptr, hence make_shared.
  EXPECT_EQ(module->AddMatchKeyword("pxne")->AddMatchKeyword("com.vantor.cliprasdk").get(), module.get());
  module->AddMatchKeyword("")->AddMatchKeyword("com.vantor.clipra")->AddMatchKeyword("pxne");
  // A keyword keeps the place of its first addition: the second "pxne" neither moves it nor adds
  // another.
  EXPECT_EQ(module->keywords(), (std::vector<std::string>{"pxne", "com.vantor.cliprasdk", "com.vantor.clipra"}));
  EXPECT_TRUE(module->HasKeyword("com.vantor.clipra"));
  // Keywords are compared whole; the beginning of one is no match.
  EXPECT_FALSE(module->HasKeyword("com.vantor"));
  EXPECT_TRUE(module->module_info().empty());
}

TEST(CrashVersion, UploadVersionAndBuildDefaults) {
  CrashVersionInfo v;
  EXPECT_EQ(v[CrashVersionInfo::kSubVersion], "release");
  v[CrashVersionInfo::kSdkVersion] = "3.0.0";
  v[CrashVersionInfo::kSdkType] = "basic";
  EXPECT_EQ(v.getUploadVersion(), "3.0.0-basic");
  v[CrashVersionInfo::kSdkType] = "";
  // The first call stored its text in the upload version field, so a version or type changed later
  // has no effect. Both must be set before the first call.
  EXPECT_EQ(v.getUploadVersion(), "3.0.0-basic") << "cached";
  CrashVersionInfo bare;
  bare[CrashVersionInfo::kSdkVersion] = "3.0.0";
  EXPECT_EQ(bare.getUploadVersion(), "3.0.0");
  EXPECT_FALSE(IsZelpackBuild());
  EXPECT_TRUE(IsReleaseBuild());
}

TEST(CrashCore, TheRegionSwitchKeepsTheCoreUninitialised) {
  base_test::TempDir dir;
  // The switch belongs to the whole process, so it is turned on again right after Init for the
  // sake of the other tests. The checks then run with the switch on, which shows that it counts at
  // the time of Init: turning it on later does not initialise the core.
  RegionEnvConfig::GetInstance()->SetCrashUploadEnabled(false);
  auto core = std::make_shared<TarzoCrashSdkImpl>();
  auto capture = InstallTestCapture(*core);
  core->Init(Param(dir.path()), Version());
  RegionEnvConfig::GetInstance()->SetCrashUploadEnabled(true);
  EXPECT_FALSE(core->initialised());
  EXPECT_FALSE(capture->initialised());
  EXPECT_FALSE(core->RegisterModule(std::make_shared<TarzoCrashModule>("fenta")));
  EXPECT_FALSE(core->last_crash().IsValid());
  // The core turned the module away before asking the capture.
  EXPECT_EQ(capture->registers, 0);
}

TEST(CrashCore, TheCaptureIsRegisteredOnceAndActivatedPerModule) {
  base_test::TempDir dir;
  auto core = std::make_shared<TarzoCrashSdkImpl>();
  auto capture = InstallTestCapture(*core);
  core->Init(Param(dir.path()), Version());
  // A second set-up with other values changes nothing.
  CrashInitParam other = Param(dir.path() + "/other");
  other.pendingUploadLimit = 3;
  core->Init(other, Version("user-2"));
  EXPECT_EQ(core->GetInitParam().crashDir, dir.path() + "/");
  // 10 is the default of CrashInitParam, which the first set-up left alone; the 3 of the second
  // one is dropped.
  EXPECT_EQ(core->GetInitParam().pendingUploadLimit, 10);
  EXPECT_EQ(core->GetSDKInfo()[CrashVersionInfo::kUuid], "user-1");
  ASSERT_TRUE(capture->initialised());
  EXPECT_NE(core->GetLaunchTime(), nullptr);
  EXPECT_TRUE(core->GetProxyModules().empty()) << "absent until a module registers";

  auto refused = std::make_shared<TarzoCrashModule>("a");
  // When the capture cannot register, the module is not kept and nothing is activated, so a later
  // registration starts from a clean count and tries the capture again.
  capture->register_result = false;
  EXPECT_FALSE(core->RegisterModule(refused));
  EXPECT_EQ(core->module_count(), 0u);
  EXPECT_EQ(capture->actives, 0);
  capture->register_result = true;

  auto first = std::make_shared<TarzoCrashModule>("first");
  first->AddMatchKeyword("pxne")->AddMatchKeyword("com.vantor.utils");
  auto second = std::make_shared<TarzoCrashModule>("second");
  second->AddMatchKeyword("libsecond")->AddMatchKeyword("pxne");
  EXPECT_TRUE(core->RegisterModule(first));
  // Registering a module that is already there succeeds but does not activate the capture a second
  // time, so actives ends at 2 for two modules and three successful calls.
  EXPECT_TRUE(core->RegisterModule(first));
  EXPECT_TRUE(core->RegisterModule(second));
  EXPECT_FALSE(core->RegisterModule(nullptr));
  EXPECT_EQ(capture->registers, 2) << "the refused attempt and the first module";
  EXPECT_EQ(capture->actives, 2);
  EXPECT_EQ(core->module_count(), 2u);

  // The common packages, then each module's keywords once (modules in identity order).
  std::vector<std::string> expected = {"com.vantor.common.network", "com.vantor.utils", "com.vantor.zel_stat"};
  // Modules are ordered by their address, which can differ from run to run, so the expected order
  // is worked out here. "com.vantor.utils" from the first module is already among the common
  // packages, and "pxne" is claimed by both modules; each is listed once.
  auto in_order = first.get() < second.get() ? std::vector<std::string>{"pxne", "libsecond"}
                                             : std::vector<std::string>{"libsecond", "pxne"};
  expected.insert(expected.end(), in_order.begin(), in_order.end());
  EXPECT_EQ(core->GetProxyModules(), expected);

  core->UnRegisterModule(second);
  EXPECT_EQ(capture->inactives, 0) << "one activation is left";
  EXPECT_EQ(capture->unregisters, 0);
  // Removing a module that is no longer registered must not use up the activation that belongs to
  // the other one: the count stays at 1 and does not drop to 0.
  core->UnRegisterModule(second);
  EXPECT_EQ(capture->activation_count(), 1);
  EXPECT_EQ(core->GetProxyModules(), expected) << "not rebuilt on unregistration";
  core->UnRegisterModule(first);
  // Only when the last activation goes is the capture made inactive and then unregistered, once
  // each.
  EXPECT_EQ(capture->inactives, 1);
  EXPECT_EQ(capture->unregisters, 1);
}

TEST(CrashCore, ACrashIsDescribedAndReachesTheModulesThatClaimIt) {
  base_test::TempDir dir;
  auto core = std::make_shared<TarzoCrashSdkImpl>();
  auto capture = InstallTestCapture(*core);
  core->Init(Param(dir.path()), Version());
  auto module = std::make_shared<TarzoCrashModule>("fenta");
  module->AddMatchKeyword("pxne");
  std::vector<CrashDescInfo> seen;
  // The callback refers to the local vector, so the module is taken off the core before the test
  // ends.
  module->SetCrashCallback([&](const CrashDescInfo& d) { seen.push_back(d); });
  ASSERT_TRUE(core->RegisterModule(module));

  auto file = TarzoCrashLogFile::Create(core->GetInitParam().crashDir);
  file->GetName() = "dump.log";
  file->GetCrashTime() = 1706745599;
  StackInfo stack;
  stack.appFirstIndex = 2;
  stack.moduleFirstIndex = 3;
  stack.stackDeep = 12;
  stack.crashTag = "SIGSEGV";
  stack.crashMsg = "fault";
  // A native crash reports from the dump sub-process: only the description is kept there.
  capture->callback()("pxne", 0, 0, stack, file);
  // The core fills an empty stack id and writes it back into the caller's StackInfo. It hashes
  // five values, each followed by a comma, the last one included.
  EXPECT_EQ(stack.stackId, CrashMd5Hex("2,3,12,SIGSEGV,fault,"));
  EXPECT_TRUE(seen.empty()) << "the modules hear of a native crash at the next start";
  const std::string native_desc = base_test::ReadBytes(dir.File(".crash_desc_info"));
  // The search is limited to position 0, so this asks whether the file begins with the text. The
  // third value is the crash type.
  EXPECT_EQ(native_desc.rfind("pxne|1706745599|0|dump.log|", 0), 0u) << native_desc;

  // The same crash with type 4 goes to the claiming module at once, besides being saved.
  capture->callback()("pxne", 4, 0, stack, file);
  ASSERT_EQ(seen.size(), 1u);
  const CrashDescInfo& d = seen[0];
  EXPECT_EQ(d.crashModule, "pxne");
  EXPECT_EQ(d.crashTime, "1706745599");
  EXPECT_EQ(d.logName, "dump.log");
  // crashDir already ends with a slash and the path adds another. The double slash is part of the
  // text hashed into crashId, so tidying the path would change the id.
  EXPECT_EQ(d.logPath, dir.path() + "//dump.log");
  EXPECT_EQ(d.crashId, CrashMd5Hex("user-1" + d.logPath));
  EXPECT_EQ(d.captureResult, 0);
  EXPECT_EQ(d.launchTime, std::to_string(*core->GetLaunchTime()));
  // Comparing the whole file also shows that the description of the native crash was replaced and
  // not added to. The stack id is the hash that the earlier call left in stack.
  EXPECT_EQ(base_test::ReadBytes(dir.File(".crash_desc_info")),
            "pxne|1706745599|4|dump.log|" + d.logPath + "|0|" + d.crashId + "|2|3|12|SIGSEGV|fault|" + stack.stackId +
                "|" + d.launchTime + "|\n");

  // A stack id already given is kept; a failed dump still reaches the callback.
  stack.stackId = "given";
  capture->callback()("pxne", 4, 1, stack, file);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].stackInfo.stackId, "given");
  EXPECT_EQ(seen[1].captureResult, 1);
  EXPECT_EQ(seen[1].crashType, 4);

  // A keyword no module claims is described but calls no module; an empty one stores nothing.
  core->OnCrash("com.vantor.utils", 4, 0, stack, file);
  EXPECT_EQ(seen.size(), 2u);
  // The 17 characters are the 16 of the keyword and the bar after it.
  EXPECT_EQ(base_test::ReadBytes(dir.File(".crash_desc_info")).substr(0, 17), "com.vantor.utils|");
  // Cleared first, so that a file found afterwards could only come from the call with the empty
  // keyword.
  remove(dir.File(".crash_desc_info").c_str());
  core->OnCrash("", 0, 0, stack, file);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_FALSE(FileUtil::Exists(dir.File(".crash_desc_info")));
  core->UnRegisterModule(module);
}

TEST(CrashSdk, ModulesRegisterOnceThroughTheProcessCore) {
  base_test::TempDir dir;
  // This core is the process-wide one that CreateModule initialises, so the capture has to be
  // installed before the module is created.
  auto capture = InstallTestCapture(*TarzoCrashSdkImpl::GetInstance());
  CrashVersionInfo v = Version();
  v[CrashVersionInfo::kBuildId] = "own-id";
  auto module = TarzoCrashSdk::CreateModule(Param(dir.path()), v);
  ASSERT_TRUE(module);
  EXPECT_EQ(module->name(), "fenta");
  EXPECT_TRUE(module->keywords().empty()) << "no keyword of its own in this build";
  CrashVersionInfo& kept = TarzoCrashSdkImpl::GetInstance()->GetSDKInfo();
  EXPECT_EQ(kept[CrashVersionInfo::kBuildId], "own-id");
  // Only blank build values are filled in: the caller's id is kept while the missing time gets the
  // default.
  EXPECT_EQ(kept[CrashVersionInfo::kBuildTime], "240912155428");
  EXPECT_FALSE(TarzoCrashSdk::GetLastCrashInfo().IsValid());

  auto never = std::make_shared<TarzoCrashModule>("never");
  // A module that was never registered does not reach the core, so the capture's counters stay
  // put.
  never->UnRegister();
  EXPECT_EQ(capture->unregisters, 0);

  EXPECT_TRUE(module->Register());
  // The module's own flag answers the second call, and the capture sees one registration and one
  // activation.
  EXPECT_TRUE(module->Register());
  EXPECT_TRUE(module->registered());
  EXPECT_EQ(capture->registers, 1);
  EXPECT_EQ(capture->actives, 1);
  EXPECT_EQ(TarzoCrashSdkImpl::GetInstance()->module_count(), 1u);

  module->UnRegister();
  EXPECT_FALSE(module->registered());
  EXPECT_EQ(capture->unregisters, 1);
  module->UnRegister();
  EXPECT_EQ(capture->unregisters, 1);

  capture->register_result = false;
  EXPECT_FALSE(module->Register());
  // A failed registration clears the flag again, so the module does not count as registered and
  // may try once more.
  EXPECT_FALSE(module->registered());
}
