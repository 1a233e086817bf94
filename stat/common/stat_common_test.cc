#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stat/common/common_stat_channel.h"
#include "stat/common/crash_stat_recorder.h"
#include "stat/common/public_param_snapshot.h"
#include "stat/stat_manager.h"

namespace {

using Pairs = std::map<std::string, std::string>;

std::vector<int32_t> Keys(int n) {
  std::vector<int32_t> keys;
  for (int i = 0; i < n; ++i) keys.push_back(100 + i);
  return keys;
}

// One process-wide snapshot: the cases run in order within one test.
TEST(PublicParamSnapshotTest, SlotsCapacityAndValues) {
  PublicParamSnapshot* snapshot = PublicParamSnapshot::GetInstance();
  EXPECT_EQ(snapshot, PublicParamSnapshot::GetInstance());
  snapshot->SetValue(100, "early", "x");  // before any slot exists: nothing
  EXPECT_TRUE(snapshot->GetAll().empty());
  EXPECT_TRUE(snapshot->crash_id_prefix().empty());

  snapshot->SetKeys(Keys(3), {{"tag_a", 0}});
  EXPECT_EQ(snapshot->key_capacity(), 67u);
  EXPECT_EQ(snapshot->tag_capacity(), 65u);
  snapshot->SetValue(100, "k100", std::string(300, 'v'));
  snapshot->SetValue(102, std::string(300, 'n'), "short");
  snapshot->SetValue(5, "no_slot", "x");
  snapshot->SetTagValue("tag_a", "ta");
  snapshot->SetTagValue("tag_b", "tb");  // no slot
  Pairs all = snapshot->GetAll();
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(all["k100"], std::string(255, 'v'));
  EXPECT_EQ(all[std::string(255, 'n')], "short");
  EXPECT_EQ(all["tag_a"], "ta");

  // The buffers never grow: of 70 keys only the first 67 slots keep values.
  const std::string prefix = snapshot->crash_id_prefix();
  snapshot->SetKeys(Keys(70), {});
  EXPECT_EQ(snapshot->key_capacity(), 67u);
  EXPECT_EQ(snapshot->crash_id_prefix(), prefix);
  snapshot->SetValue(166, "slot66", "in");
  snapshot->SetValue(167, "slot67", "out");
  all = snapshot->GetAll();
  EXPECT_EQ(all["slot66"], "in");
  EXPECT_EQ(all.count("slot67"), 0u);

  // A tag entry replaces a key entry of the same name.
  snapshot->SetValue(101, "tag_a", "from key");
  EXPECT_EQ(snapshot->GetAll()["tag_a"], "ta");
}

class KeysManager : public StatManager {
 public:
  void SetPublicParamKeys(const std::vector<int32_t>& keys, const std::vector<StatTag>& tags) override {
    ++pushes;
    this->keys = keys;
    this->tags = tags;
  }
  void SetCustomParamGetter(const StatTextParamGetter&) override { ++getters; }
  int pushes = 0;
  int getters = 0;
  std::vector<int32_t> keys;
  std::vector<StatTag> tags;
};

TEST(CommonStatChannelTest, ParametersGoToTheRegisteredManager) {
  KeysManager manager;
  CommonStatChannel* channel = CommonStatChannel::GetInstance();
  channel->SetPublicParams({{"early", "1"}});  // nothing registered: kept, not pushed
  SetGlobalStatManager(&manager);
  // A registered manager keeps Init from making one of its own.
  channel->Init("", "");
  EXPECT_EQ(GetGlobalStatManager(), &manager);
  EXPECT_EQ(manager.getters, 0);
  channel->SetPublicParams({});
  EXPECT_EQ(manager.pushes, 0);
  channel->SetPublicParams({{"k", "v"}});
  EXPECT_EQ(manager.pushes, 1);
  EXPECT_EQ(manager.keys, (std::vector<int32_t>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 17, 18, 19, 20, 25, 31}));
  ASSERT_EQ(manager.tags.size(), 2u);
  EXPECT_EQ(manager.tags[0].name, "early");
  EXPECT_EQ(manager.tags[1].name, "k");
  EXPECT_EQ(manager.tags[1].type, 0);
  // The snapshot has slots for the same keys.
  PublicParamSnapshot::GetInstance()->SetValue(31, "pro_n", "proc");
  EXPECT_EQ(PublicParamSnapshot::GetInstance()->GetAll()["pro_n"], "proc");
  SetGlobalStatManager(nullptr);
}

TEST(CrashStatRecorderTest, WithoutACachePathNothingIsWritten) {
  PublicParamSnapshot* snapshot = PublicParamSnapshot::GetInstance();
  EXPECT_EQ(CrashStatRecorder::FilePath(), "");
  CrashStatRecorder::Add(snapshot, 20104, {{"a", "1"}});
  EXPECT_FALSE(CrashStatRecorder::Flush(snapshot));
  EXPECT_EQ(CrashStatRecorder::SendSaved(snapshot), 0);
}

}  // namespace
