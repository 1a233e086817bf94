#include "encoder/hw_encoder_permission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/log/zel_log.h"
#include "event/event_test_util.h"
#include "framework/task/task_test_util.h"

namespace {

using event_test::RecordingReports;
using Texts = std::vector<std::pair<int32_t, std::string>>;

// Restores the process-wide inputs the other tests expect.
class HwEncoderPermissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_device_ = GetEncoderDevice();
    saved_list_ = GetEncoderAdaptiveList();
    saved_switch_ = IsHardwareEncoderEnabled();
  }
  void TearDown() override {
    SetEncoderDevice(saved_device_.model, saved_device_.sdk_level);
    SetEncoderAdaptiveList(saved_list_);
    SetHardwareEncoderEnabled(saved_switch_);
  }

 private:
  DeviceModelEntry saved_device_;
  std::vector<DeviceModelEntry> saved_list_;
  bool saved_switch_ = true;
};

TEST_F(HwEncoderPermissionTest, Table) {
  struct Case {
    const char* name;
    bool enabled;
    std::string model;
    int32_t level;
    std::vector<DeviceModelEntry> user;
    bool permitted;
    bool reported;
  };
  const Case cases[] = {
      {"first allowed level", true, "PXNE-HOST", 18, {}, true, false},
      {"level 17 refused", true, "PXNE-HOST", 17, {}, false, false},
      {"switch off", false, "PXNE-HOST", 30, {}, false, false},
      {"black listed", true, "OPPO R7", 30, {}, false, false},
      {"black list is exact", true, "OPPO R7 Plus", 30, {}, true, false},
      {"black list is case-sensitive", true, "oppo r7", 30, {}, true, false},
      {"user entry, every level", true, "MI 8", 23, {{"MI 8", 0}}, false, true},
      {"user entry, its level", true, "MI 8", 28, {{"MI 8", 28}}, false, true},
      {"user entry, other level", true, "MI 8", 27, {{"MI 8", 28}}, true, false},
      {"user entry is not a prefix", true, "MI 8 SE", 28, {{"MI 8", 0}}, true, false},
      {"user entry is not longer", true, "MI", 28, {{"MI 8", 0}}, true, false},
      {"later user entry", true, "MIX 3", 28, {{"MI 8", 0}, {"MIX 3", 0}}, false, true},
      // The feature-2 list is never consulted.
      {"Pixel XL unlisted", true, "Pixel XL", 28, {}, true, false},
      {"Pixel XL user-listed", true, "Pixel XL", 28, {{"Pixel XL", 0}}, false, true},
  };
  for (const Case& c : cases) {
    RecordingReports reports;
    const int64_t id = reports.Create()->GetId();
    SetHardwareEncoderEnabled(c.enabled);
    SetEncoderDevice(c.model, c.level);
    SetEncoderAdaptiveList(c.user);
    EXPECT_EQ(HardwareEncoderPermitted(id), c.permitted) << c.name;
    const Texts expected = c.reported ? Texts{{10108, "useradded=true"}} : Texts{};
    EXPECT_EQ(reports.log()->texts(), expected) << c.name;
  }
}

TEST_F(HwEncoderPermissionTest, NegativeReportIdSendsNothing) {
  RecordingReports reports;
  reports.Create();
  SetEncoderDevice("MI 8", 28);
  SetEncoderAdaptiveList({{"MI 8", 0}});
  EXPECT_FALSE(HardwareEncoderPermitted(-1));
  EXPECT_TRUE(reports.log()->texts().empty());
  // An empty list removes every user entry.
  SetEncoderAdaptiveList({});
  EXPECT_TRUE(HardwareEncoderPermitted(-1));
}

TEST_F(HwEncoderPermissionTest, BlackListFeatures) {
  struct Case {
    int32_t feature;
    std::string model;
    bool not_listed;
  };
  const Case cases[] = {
      {0, "HUAWEI P6-U06", false}, {0, "K-Touch H2", false}, {0, "Pixel XL", true}, {1, "PE-TL00M", false},
      {1, "OPPO R7", true},        {2, "Pixel XL", false},   {2, "GN9006", false},  {3, "MIX 3", false},
      {3, "MI 8", false},          {3, "MI 8 SE", true},     {0, "BlackListEnd", true},
  };
  for (const Case& c : cases) {
    SetEncoderDevice(c.model, 28);
    EXPECT_EQ(IsNotInHardwareBlackList(c.feature), c.not_listed) << c.feature << " " << c.model;
  }
  ZelLogInitModuleTables();
  task_test::LogCapture logs;
  EXPECT_FALSE(IsNotInHardwareBlackList(4));
  EXPECT_FALSE(IsNotInHardwareBlackList(-1));
  EXPECT_EQ(logs.Count("unknown feature 4"), 1);
  EXPECT_EQ(logs.Count("unknown feature -1"), 1);
}

// Java replaces the list while an encoder thread checks: every check sees one whole list or
// the other, never a mix or a list being rebuilt, and each denial is the one reported.
TEST_F(HwEncoderPermissionTest, ListReplacedWhileChecked) {
  SetEncoderDevice("MI 8", 28);
  // Same models, different lengths and order: a torn read shows up as neither.
  const std::vector<DeviceModelEntry> denying{{"A", 0}, {"MI 8", 28}, {"B", 0}};
  const std::vector<DeviceModelEntry> permitting{{"B", 0}, {"MI 8", 27}};
  auto same = [](const std::vector<DeviceModelEntry>& a, const std::vector<DeviceModelEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i].model != b[i].model || a[i].sdk_level != b[i].sdk_level) return false;
    }
    return true;
  };
  SetEncoderAdaptiveList(permitting);
  RecordingReports reports;
  const int64_t id = reports.Create()->GetId();
  std::atomic<bool> reading{false};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!reading) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) {
      SetEncoderAdaptiveList(i % 2 ? permitting : denying);
      SetHardwareEncoderEnabled(true);
    }
    stop = true;
  });
  int checks = 0, denied = 0, torn = 0;
  reading = true;
  // At least a few rounds even when the writer is done before this thread gets going.
  while (!stop || checks < 100) {
    const std::vector<DeviceModelEntry> seen = GetEncoderAdaptiveList();
    if (!same(seen, denying) && !same(seen, permitting)) ++torn;
    denied += !HardwareEncoderPermitted(id);
    ++checks;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  // The writer's last list permits.
  EXPECT_TRUE(same(GetEncoderAdaptiveList(), permitting));
  EXPECT_TRUE(HardwareEncoderPermitted(id));
  // One report per denial, each whole.
  const auto texts = reports.log()->texts();
  EXPECT_EQ(static_cast<int>(texts.size()), denied);
  for (const auto& t : texts) EXPECT_EQ(t, (std::pair<int32_t, std::string>{10108, "useradded=true"}));
}

}  // namespace
