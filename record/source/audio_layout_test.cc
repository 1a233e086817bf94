// The audio settings' change bits, and the audio layout model: node numbering, the track shapes
// by flags, rate and far end, rebuild versus update, the process options of a processor and the
// recording's format.
#include <gtest/gtest.h>

#include "record/source/audio_layout_model.h"
#include "record/source/source_input.h"
#include "record/source/source_settings.h"

namespace {

std::shared_ptr<AudioSourceSettings> Settings(int64_t id, bool render, bool output, int channels = 1,
                                              bool fixed_tempo = false) {
  auto input = std::make_shared<AudioSourceInfo>();
  input->SetFormat(channels, 44100, 1);
  auto s = std::make_shared<AudioSourceSettings>(input);
  s->SetSourceId(id);
  s->SetNeedRender(render);
  s->SetNeedOutput(output);
  s->SetFixedTempo(fixed_tempo);
  return s;
}

bool Feeds(const std::shared_ptr<GraphVertex>& from, const std::shared_ptr<GraphVertex>& to) {
  for (const auto& o : from->GetOutputs()) {
    if (o == to) return true;
  }
  return false;
}

TEST(AudioSourceSettings, SettersMarkOnlyRealChanges) {
  auto s = Settings(1, false, false);
  EXPECT_FLOAT_EQ(s->GetVolume(), 1.0f);
  EXPECT_FALSE(s->GetDenoiseWeight() || s->GetEffect() || s->GetFadeIn() || s->GetFadeOut() || s->GetEchoFarEnd());
  EXPECT_EQ(s->GetChangeMask(), 0u);
  s->SetVolume(1.0f);
  EXPECT_EQ(s->GetChangeMask(), 0u);
  s->SetVolume(0.5f);
  EXPECT_EQ(s->GetChangeMask(), 1u);
  s->SetChanged(1, false);
  s->SetVolume(0.5f);
  EXPECT_EQ(s->GetChangeMask(), 0u);
  s->SetDenoiseWeight(0.0f);
  EXPECT_TRUE(s->IsChanged(2));
  s->SetEffect(IntFloatPair{3, 1.0f});
  s->SetChanged(4, false);
  s->SetEffect(IntFloatPair{3, 1.0f});
  EXPECT_FALSE(s->IsChanged(4));
  s->SetEffect(IntFloatPair{3, 1.5f});
  s->SetFadeIn(IntInt64Pair{0, 500});
  EXPECT_TRUE(s->IsChanged(12));
  s->SetChanged(8, false);
  EXPECT_FALSE(s->IsChanged(12));
  int runs = 0;
  s->TakeIfChanged(16, [&] { ++runs; });
  EXPECT_EQ(runs, 0);
  s->TakeIfChanged(4, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(s->IsChanged(4));
  s->SetEchoFarEnd(9);
  s->SetChanged(32, false);
  s->SetEchoFarEnd(std::nullopt);
  EXPECT_TRUE(s->IsChanged(32));
  s->SetChanged(32, false);
  s->SetEchoFarEnd(std::nullopt);
  EXPECT_FALSE(s->IsChanged(32));
}

TEST(AudioLayoutModel, NumbersNodesDepthFirstAndSharesOneProcessorAtRateOne) {
  AudioLayoutModel model;
  auto changes = model.AddSource(Settings(10, true, true));
  EXPECT_TRUE(changes->NeedRebuild());
  auto t = model.FindTrack(10);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->render_processor(), t->output_processor());
  EXPECT_EQ(t->GetInputNode()->getNodeId(), 1u);
  EXPECT_EQ(t->render_processor()->getNodeId(), 2u);
  EXPECT_EQ(t->speaker()->getNodeId(), 3u);
  EXPECT_EQ(model.GetOutputNode()->getNodeId(), 4u);
  EXPECT_TRUE(Feeds(t->GetInputNode(), t->render_processor()));
  EXPECT_TRUE(Feeds(t->render_processor(), t->speaker()));
  EXPECT_TRUE(Feeds(t->render_processor(), model.GetOutputNode()));
  EXPECT_EQ(t->GetOutputBranch()->GetTarget(), model.GetOutputNode());

  model.AddSource(Settings(20, true, true));
  auto t2 = model.FindTrack(20);
  EXPECT_EQ(t2->GetInputNode()->getNodeId(), 5u);
  EXPECT_EQ(t2->render_processor()->getNodeId(), 6u);
  EXPECT_EQ(t2->speaker()->getNodeId(), 7u);
  EXPECT_EQ(model.GetOutputNode()->getNodeId(), 4u);
  EXPECT_EQ(model.GetInputNodes().size(), 2u);
  EXPECT_EQ(model.GetInputNodes()[0], t->GetInputNode());

  EXPECT_TRUE(model.TakeChanges()->NeedRebuild());
  EXPECT_FALSE(model.TakeChanges()->HasChanges());
}

TEST(AudioLayoutModel, ShapesByFlagsRateAndFixedTempo) {
  struct Case {
    bool render, output, fixed;
    float rate;
    bool shared;
    float render_tempo, output_tempo;
  } cases[] = {
      {true, true, false, 1.0f, true, 1.0f, 1.0f},   {true, true, false, 2.0f, false, 1.0f, 2.0f},
      {true, true, true, 2.0f, false, 0.5f, 1.0f},   {true, false, false, 2.0f, false, 1.0f, 0},
      {false, true, false, 2.0f, false, 0, 2.0f},    {false, false, false, 1.0f, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.render << c.output << c.fixed << " rate " << c.rate);
    AudioLayoutModel model;
    model.SetRate(c.rate);
    model.AddSource(Settings(1, c.render, c.output, 1, c.fixed));
    auto t = model.FindTrack(1);
    EXPECT_EQ(bool(t->render_processor()), c.render);
    EXPECT_EQ(bool(t->speaker()), c.render);
    EXPECT_EQ(bool(t->output_processor()), c.output);
    EXPECT_EQ(bool(t->GetOutputBranch()), c.output);
    if (c.render && c.output) {
      EXPECT_EQ(t->render_processor() == t->output_processor(), c.shared);
    }
    if (c.render) {
      EXPECT_FLOAT_EQ(t->render_processor()->tempo, c.render_tempo);
      EXPECT_TRUE(Feeds(t->render_processor(), t->speaker()));
    }
    if (c.output) {
      EXPECT_FLOAT_EQ(t->output_processor()->tempo, c.output_tempo);
      EXPECT_TRUE(Feeds(t->output_processor(), model.GetOutputNode()));
    }
    if (!c.render && !c.output) {
      EXPECT_TRUE(t->GetInputNode()->GetOutputs().empty());
    }
  }
}

TEST(AudioLayoutModel, RateChangesRebuildAcrossOneAndUpdateOtherwise) {
  AudioLayoutModel model;
  model.AddSource(Settings(1, true, true));
  model.TakeChanges();
  auto before = model.FindTrack(1)->render_processor();
  EXPECT_FALSE(model.SetRate(1.0f)->HasChanges());
  auto changes = model.SetRate(2.0f);
  EXPECT_TRUE(changes->NeedRebuild());
  auto t = model.FindTrack(1);
  EXPECT_NE(t->render_processor(), t->output_processor());
  EXPECT_GT(t->render_processor()->getNodeId(), 4u);
  EXPECT_GT(t->output_processor()->getNodeId(), 4u);
  EXPECT_NE(t->render_processor(), before);
  model.TakeChanges();

  changes = model.SetRate(1.5f);
  EXPECT_FALSE(changes->NeedRebuild());
  ASSERT_EQ(changes->GetChangedNodes().size(), 2u);
  EXPECT_FLOAT_EQ(t->output_processor()->tempo, 1.5f);
  model.TakeChanges();
  EXPECT_FALSE(model.FindTrack(1)->ReRate(1.50005f)->HasChanges());
}

TEST(AudioLayoutModel, OptionChangesListProcessorsAndClearTheirBits) {
  AudioLayoutModel model;
  auto both = Settings(1, true, true);
  auto render_only = Settings(2, true, false);
  model.AddSource(both);
  model.AddSource(render_only);
  model.TakeChanges();

  both->SetVolume(0.3f);
  auto changes = model.UpdateSource(both);
  EXPECT_FALSE(changes->NeedRebuild());
  ASSERT_EQ(changes->GetChangedNodes().size(), 1u);
  EXPECT_EQ(changes->GetChangedNodes()[0], model.FindTrack(1)->output_processor());
  EXPECT_FLOAT_EQ(model.FindTrack(1)->output_processor()->volume, 0.3f);
  EXPECT_FALSE(both->IsChanged(1));
  model.TakeChanges();

  render_only->SetVolume(0.7f);
  changes = model.UpdateSource(render_only);
  ASSERT_EQ(changes->GetChangedNodes().size(), 1u);
  EXPECT_FLOAT_EQ(model.FindTrack(2)->render_processor()->volume, 0.7f);
  model.TakeChanges();
  // Taken once: a later update reports nothing.
  EXPECT_FALSE(render_only->IsChanged(1));
  EXPECT_FALSE(model.UpdateSource(render_only)->HasChanges());

  // A branch added later starts from every setting, not only the pending bits.
  render_only->SetNeedOutput(true);
  changes = model.UpdateSource(render_only);
  EXPECT_TRUE(changes->NeedRebuild());
  EXPECT_FLOAT_EQ(model.FindTrack(2)->output_processor()->volume, 0.7f);

  // Clearing a flag drops its branch.
  model.TakeChanges();
  both->SetNeedOutput(false);
  EXPECT_TRUE(model.UpdateSource(both)->NeedRebuild());
  EXPECT_FALSE(model.FindTrack(1)->output_processor());
  EXPECT_FALSE(model.FindTrack(1)->GetOutputBranch());
  both->SetNeedRender(false);
  model.UpdateSource(both);
  EXPECT_FALSE(model.FindTrack(1)->speaker());
  EXPECT_FALSE(model.FindTrack(1)->render_processor());
}

TEST(AudioLayoutModel, AddUpdateAndRemoveOfKnownAndUnknownIds) {
  AudioLayoutModel model;
  auto s = Settings(5, true, false);
  model.UpdateSource(s);
  EXPECT_TRUE(model.FindTrack(5));
  model.TakeChanges();
  auto first = model.FindTrack(5);
  s->SetVolume(0.2f);
  auto changes = model.AddSource(s);
  EXPECT_FALSE(changes->NeedRebuild());
  EXPECT_EQ(model.FindTrack(5), first);
  model.TakeChanges();
  EXPECT_FALSE(model.RemoveSource(99)->HasChanges());
  EXPECT_TRUE(model.RemoveSource(5)->NeedRebuild());
  EXPECT_FALSE(model.FindTrack(5));
}

TEST(AudioLayoutModel, FarEndBindsToTheFeederOfTheFarSpeakerOrItsInput) {
  AudioLayoutModel model;
  model.SetRate(2.0f);
  auto near = Settings(1, false, true);
  near->SetEchoFarEnd(2);
  model.AddSource(near);
  auto t1 = model.FindTrack(1);
  ASSERT_EQ(t1->output_processor()->GetLinks().size(), 2u);  // output link and far-end link
  EXPECT_EQ(t1->output_processor()->GetInputs().size(), 1u);

  // The far source comes later, played on the preview (its processor feeds the speaker).
  model.AddSource(Settings(2, true, false));
  auto t2 = model.FindTrack(2);
  ASSERT_EQ(t1->output_processor()->GetInputs().size(), 2u);
  EXPECT_EQ(t1->output_processor()->GetInputs()[1].lock(), t2->render_processor());

  // Without a speaker the link binds to the far source's input node.
  AudioLayoutModel plain;
  auto far = Settings(3, false, true);
  plain.AddSource(far);
  auto n = Settings(4, false, true);
  n->SetEchoFarEnd(3);
  EXPECT_TRUE(plain.AddSource(n)->NeedRebuild());
  auto t4 = plain.FindTrack(4);
  ASSERT_EQ(t4->output_processor()->GetInputs().size(), 2u);
  EXPECT_EQ(t4->output_processor()->GetInputs()[1].lock(), plain.FindTrack(3)->GetInputNode());

  // A far end set later on a shared processor splits it.
  AudioLayoutModel split;
  auto s = Settings(7, true, true);
  split.AddSource(s);
  split.TakeChanges();
  s->SetEchoFarEnd(8);
  EXPECT_TRUE(split.UpdateSource(s)->NeedRebuild());
  EXPECT_NE(split.FindTrack(7)->render_processor(), split.FindTrack(7)->output_processor());
  EXPECT_TRUE(split.FindTrack(7)->output_processor()->far_end);
}

TEST(AudioLayoutModel, DroppingTheModelFreesTracksWithFarEndLinks) {
  std::weak_ptr<AudioLayoutProcessorNode> weak;
  {
    AudioLayoutModel model;
    auto s = Settings(1, false, true);
    s->SetEchoFarEnd(2);
    model.AddSource(s);
    weak = model.FindTrack(1)->output_processor();
  }
  EXPECT_TRUE(weak.expired());
  // Also a track dropped without any unlink.
  {
    auto s = Settings(1, false, true);
    s->SetEchoFarEnd(2);
    auto track = std::make_shared<AudioLayoutTrack>(s, 1.0f);
    weak = track->output_processor();
  }
  EXPECT_TRUE(weak.expired());
}

TEST(AudioLayoutModel, OutputFormatTakesTheWidestRecordedSource) {
  AudioLayoutModel model;
  EXPECT_EQ(model.GetOutputFormat()->GetChannels(), 1);
  model.AddSource(Settings(1, false, true, 1));
  model.AddSource(Settings(2, true, false, 2));
  EXPECT_EQ(model.GetOutputFormat()->GetChannels(), 1);
  model.AddSource(Settings(3, false, true, 2));
  auto f = model.GetOutputFormat();
  EXPECT_EQ(f->GetChannels(), 2);
  EXPECT_EQ(f->GetSampleRate(), 44100);
  EXPECT_EQ(f->GetSampleFormat(), 1);
  model.AddSource(Settings(4, false, true, 6));
  EXPECT_EQ(model.GetOutputFormat()->GetChannels(), 2);
}

TEST(AudioLayoutProcessOptions, EntriesFromAProcessor) {
  AudioLayoutProcessorNode node(42);
  node.tempo = 1.5f;
  node.volume = 0.55f;
  auto list = MakeProcessOptions(node);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].mType, 7);
  EXPECT_FLOAT_EQ(list[0].mParam, 1.5f);
  EXPECT_EQ(list[1].mType, 2);
  EXPECT_FLOAT_EQ(list[1].mParam, 6.0f);
  EXPECT_EQ(list[1].mId, 42);
  EXPECT_EQ(list[1].mStartTime, 0);
  EXPECT_EQ(list[1].mEndTime, 86400000000LL);
  node.volume = 0;
  EXPECT_FLOAT_EQ(MakeProcessOptions(node)[1].mParam, 0.0f);
  node.volume = 1.0f;
  EXPECT_FLOAT_EQ(MakeProcessOptions(node)[1].mParam, 10.0f);

  struct { int id; float p; int type; float param; } effects[] = {
      {1, 2, 17, 2}, {2, 3.5f, 18, -3.5f}, {3, 1, 8, 1}, {7, 1, 15, 1}, {8, 1, -1, 1},
      {9, 1, 20, 1}, {11, 1, 16, 1},       {13, 1, 19, 1}, {0, 1, -1, 1}, {14, 1, -1, 1}};
  for (const auto& e : effects) {
    node.voice_effect = IntFloatPair{e.id, e.p};
    auto l = MakeProcessOptions(node);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[2].mType, e.type) << e.id;
    EXPECT_FLOAT_EQ(l[2].mParam, e.param) << e.id;
  }
  node.voice_effect.reset();
  node.denoise_weight = 0.4f;
  node.fade_in = IntInt64Pair{2, 1500};
  node.fade_out = IntInt64Pair{3, 900};
  node.far_end = 7;
  list = MakeProcessOptions(node);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[2].mType, 12);
  EXPECT_FLOAT_EQ(list[2].mParam, 0.4f);
  EXPECT_EQ(list[3].mType, 21);
  ASSERT_TRUE(list[3].fade());
  EXPECT_EQ(list[3].fade()->length_ms, 1500);
  EXPECT_EQ(list[3].fade()->fade_type, 2);
  EXPECT_EQ(list[3].fade()->source_id, 42);
  EXPECT_EQ(list[4].mType, 23);
  ASSERT_TRUE(list[4].aec_far());
  EXPECT_EQ(list[4].aec_far()->far_stream_id, 7);
  EXPECT_EQ(list[4].aec_far()->keep_far, 0);
}

}  // namespace
