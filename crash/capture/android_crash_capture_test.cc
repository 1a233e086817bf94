// The composite capture: its children are registered, rolled back, activated and deactivated
// together, each keeping its own count; the device texts are taken once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crash/capture/tarzo_android_crash_capture.h"
#include "crash/capture/tarzo_crash_log_file.h"

namespace {

class FakeCapture : public TarzoCaptureBase {
 public:
  explicit FakeCapture(std::vector<std::string>* trail, std::string name, bool accept = true)
      : trail_(trail), name_(std::move(name)), accept_(accept) {}
  int actives = 0, inactives = 0;

 protected:
  bool Register() override {
    trail_->push_back(name_ + ".register");
    return accept_;
  }
  void UnRegister() override { trail_->push_back(name_ + ".unregister"); }
  void Active() override { ++actives; }
  void Inactive() override { ++inactives; }

 private:
  std::vector<std::string>* trail_;
  std::string name_;
  bool accept_;
};

std::shared_ptr<TarzoAndroidCrashCapture> Make(const std::vector<std::shared_ptr<TarzoCaptureBase>>& children) {
  return TarzoAndroidCrashCapture::CreateWith(nullptr, TarzoCrashLogFile::Create("/tmp/none"), {}, children);
}

}  // namespace

TEST(AndroidCrashCapture, AFailedChildUndoesTheRegistrationOfAll) {
  std::vector<std::string> trail;
  auto native = std::make_shared<FakeCapture>(&trail, "native");
  auto java = std::make_shared<FakeCapture>(&trail, "java", false);
  auto composite = Make({native, java});
  EXPECT_TRUE(native->initialised() && java->initialised()) << "children get the composite's Init";
  EXPECT_FALSE(composite->TryRegister());
  EXPECT_EQ(trail, (std::vector<std::string>{"native.register", "java.register", "native.unregister",
                                             "java.unregister"}));

  trail.clear();
  auto ok = Make({std::make_shared<FakeCapture>(&trail, "a"), std::make_shared<FakeCapture>(&trail, "b")});
  EXPECT_TRUE(ok->TryRegister());
  ok->TryUnRegister();
  EXPECT_EQ(trail, (std::vector<std::string>{"a.register", "b.register", "a.unregister", "b.unregister"}));

  EXPECT_FALSE(Make({})->TryRegister()) << "nothing to capture with";
}

TEST(AndroidCrashCapture, ChildrenCountTheirOwnActivations) {
  std::vector<std::string> trail;
  auto a = std::make_shared<FakeCapture>(&trail, "a");
  auto b = std::make_shared<FakeCapture>(&trail, "b");
  auto composite = Make({a, b});
  composite->Activate();
  composite->Activate();
  composite->Deactivate();
  EXPECT_EQ(a->activation_count(), 1);
  EXPECT_EQ(b->activation_count(), 1);
  EXPECT_EQ(a->inactives, 0) << "still active";
  composite->Deactivate();
  EXPECT_EQ(a->inactives, 1);
  EXPECT_EQ(b->inactives, 1);
  EXPECT_EQ(a->actives, 2);
}

TEST(AndroidCrashCapture, DeviceTextsAreTakenOnce) {
  SetCrashDeviceTexts("Model X", "13");
  Make({});
  EXPECT_EQ(CrashDeviceModel(), "Model-X");
  EXPECT_EQ(CrashSystemVersion(), "13");
}
