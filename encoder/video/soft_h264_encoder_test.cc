/*
 * Drives the software H.264 encoder wrapper through its public calls and checks what reaches the
 * core, the callback and the statistics sink. Fixture injects a RecordingCore through the create
 * and destroy hooks and a clock read from its own counter, so a test scripts the core's answers
 * and moves time by hand. A test usually calls InitEncode, then Encode, and then reads the
 * options, events, frames and reports that were kept. The last three tests leave the fake out and
 * use the library's own core, and the final one has FFmpeg judge the resulting stream.
 */
#include "encoder/video/soft_h264_encoder.h"

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "encoder/video/soft_h264_encoder_factory.h"
#include "stat/stat_manager.h"
#include "tests/fixtures/base/base_test_util.h"

using namespace h264enc;

namespace {

// Keeps every option it was given and answers scripted outputs.
class RecordingCore : public CKestH264SVCEncoder {
 public:
  // The value is held as raw bytes because its type depends on the id, so readers copy it back
  // into the matching struct.
  struct Option {
    uint32_t id;
    std::vector<uint8_t> bytes;
  };
  // Both copies are made before the scripted result is returned, so a refused initialisation is
  // recorded too. Later options change only current, and init_param stays as the wrapper first
  // sent it.
  int32_t InitializeExt(const SEncodingParamExt* p) override {
    init_param = *p;
    current = *p;
    return init_result;
  }
  // All fields but the QP bounds start at zero, so a zero in init_param can mean that the fill
  // left the field alone. The business type one test relies on this for the level and colour
  // fields.
  int32_t FillDefaultParams(SEncodingParamExt* p) override {
    *p = SEncodingParamExt{};
    p->iMaxQp = 51;
    p->iMinQp = 0;
    return 0;
  }
  int32_t Uninitialize() override { return uninit_result; }
  int32_t EncodeFrame(const SInputPicture* pic, SFrameOutputInfo* out) override {
    last_picture = *pic;
    // Time moves before the result is looked at, so a failing encode costs time as well.
    if (clock) *clock += encode_cost;
    ++encoded;
    // A scripted failure leaves the output record untouched and keeps a pending IDR for the next
    // call that succeeds.
    if (encode_result) return encode_result;
    out->iLayerNum = 1;
    out->asLayerOutput[0].iNalCount = 2;
    out->asLayerOutput[0].pNalLengthInByte = lengths;
    out->asLayerOutput[0].pBsBuf = bitstream;
    out->asLayerOutput[0].uiTemporalId = 0;
    // The forced IDR is answered once. The flag is cleared right after, and later pictures fall
    // back to frame_type.
    out->eFrameCodingType = idr_pending ? 1 : frame_type;
    idr_pending = false;
    // The two counts differ by 4, which the packing test sees as a reference distance of 2.
    out->iCurPoc = 8;
    out->iRefPoc = 4;
    return 0;
  }
  int32_t ForceIntraFrame(bool, int32_t) override {
    idr_pending = true;
    // The comma operator counts the call and still returns 0 for success.
    return ++forced, 0;
  }
  int32_t SetOption(uint32_t id, void* value) override {
    size_t size = Size(id);
    std::vector<uint8_t> bytes(size);
    if (size) memcpy(bytes.data(), value, size);
    // The option is stored whatever is answered below, so a refused resolution change still
    // appears in Find.
    options.push_back({id, bytes});
    // The record read back follows what the options changed.
    if (id == ENCODER_OPTION_SVC_ENCODE_PARAM_EXT) current = *static_cast<SEncodingParamExt*>(value);
    if (id == ENCODER_OPTION_PRESET) current.iPreset = *static_cast<int32_t*>(value);
    if (id == ENCODER_OPTION_SPEEDUP) current.iEncSpeedupIdx = *static_cast<int32_t*>(value);
    if (id == ENCODER_OPTION_MINMAX_QP) {
      current.iMinQp = static_cast<SoftH264QpRange*>(value)->min_qp;
      current.iMaxQp = static_cast<SoftH264QpRange*>(value)->max_qp;
    }
    // Only the resolution change can be made to fail; the other options are accepted.
    return id == ENCODER_OPTION_RESOLUTION_CHANGE ? resolution_result : 0;
  }
  int32_t GetOption(uint32_t id, void* value) override {
    if (id == ENCODER_OPTION_SVC_ENCODE_PARAM_EXT) *static_cast<SEncodingParamExt*>(value) = current;
    // The last-frame QP is fixed at 27, the value the packing test expects on the delivered frame.
    if (id == ENCODER_OPTION_GET_STATISTICS) static_cast<SEncodeStatistics*>(value)->uiLastFrameQp = 27;
    return 0;
  }
  // Gives the number of bytes SetOption copies from the caller's pointer. An option whose value is
  // not four bytes long needs its own case, or the copy reads too much or too little.
  static size_t Size(uint32_t id) {
    switch (id) {
      case ENCODER_OPTION_SVC_ENCODE_PARAM_EXT: return sizeof(SEncodingParamExt);
      case ENCODER_OPTION_MINMAX_QP: return sizeof(SoftH264QpRange);
      case ENCODER_OPTION_PROFILE: case ENCODER_OPTION_BITRATE: case ENCODER_OPTION_RESOLUTION_CHANGE:
        return sizeof(SoftH264LayerValue);
      case ENCODER_OPTION_TRACE_CALLBACK: return sizeof(void*);
      case ENCODER_OPTION_LTR_RECOVERY: return sizeof(LtrRecoveryRequest);
      case ENCODER_OPTION_LTR_FEEDBACK: return sizeof(LtrMarkingFeedback);
      case ENCODER_OPTION_SAME_TL_QP_RANGE: case ENCODER_OPTION_NS_RCC: case ENCODER_OPTION_NS_SCC: return 1;
      case ENCODER_OPTION_RC_FAST_CONVERGE: case ENCODER_OPTION_LTR: return sizeof(SoftH264SwitchValue);
      default: return 4;
    }
  }
  // Returns matches in the order they were sent. The pointers lead into options, so the next
  // SetOption may invalidate them; read them before calling the encoder again.
  std::vector<const Option*> Find(uint32_t id) const {
    std::vector<const Option*> found;
    for (const auto& o : options) if (o.id == id) found.push_back(&o);
    return found;
  }
  // Gives the newest value sent for the id, or a zeroed T when none was sent. T must be trivially
  // copyable and no larger than what Size gives for that id, since sizeof(T) bytes are copied.
  template <typename T>
  T Last(uint32_t id) const {
    T value{};
    auto found = Find(id);
    if (!found.empty()) memcpy(&value, found.back()->bytes.data(), sizeof(T));
    return value;
  }

  SEncodingParamExt init_param{};
  SEncodingParamExt current{};
  SInputPicture last_picture{};
  std::vector<Option> options;
  int32_t init_result = 0, uninit_result = 0, encode_result = 0, resolution_result = 0;
  // An IDR only when one was forced, else this type.
  int32_t frame_type = 3, forced = 0, encoded = 0;
  bool idr_pending = false;
  int64_t* clock = nullptr;  // advanced by encode_cost per call
  int64_t encode_cost = 0;
  // The two lengths add up to the 11 bytes of bitstream. Keep them in step, because the wrapper is
  // told to read 6 + 5 bytes from that buffer.
  int32_t lengths[2] = {6, 5};
  uint8_t bitstream[11] = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65};
};

// Holds shared references to what is delivered, so frames and events can be examined after the
// encode call has returned.
class RecordingCallback : public VideoEncoderCallback {
 public:
  int32_t OnEncodedFrame(const std::shared_ptr<EncodedVideoFrame>& f) override { return frames.push_back(f), 0; }
  int32_t OnEncoderEvent(const std::shared_ptr<EncoderEvent>& e) override { return events.push_back(e), 0; }
  std::vector<std::shared_ptr<EncodedVideoFrame>> frames;
  std::vector<std::shared_ptr<EncoderEvent>> events;
  // The codes are compared for error events only; for other kinds, major and minor are ignored.
  // Asking for an error without codes therefore matches just an error with 0 and 0.
  bool Has(int32_t kind, int32_t major = 0, int32_t minor = 0) const {
    for (auto& e : events)
      if (e->kind == kind && (kind != kEncoderEventError || (e->major == major && e->minor == minor))) return true;
    return false;
  }
};

class RecordingStat : public StatManager {
 public:
  // Keeps the id and a copy of the string parameters, and drops the remaining arguments.
  int64_t Stat(int32_t id, const std::map<std::string, std::string>& params, int32_t, const std::vector<int32_t>&,
               const std::vector<StatTag>&, std::string*) override {
    reports.push_back({id, params});
    return 1;
  }
  std::vector<std::pair<int32_t, std::map<std::string, std::string>>> reports;
};

using Opts = std::map<std::string, std::string>;

// Wires the encoder to the fakes. The hooks and the clock capture this, so a Fixture must stay at
// its address and cannot be copied or moved while its encoder lives.
struct Fixture {
  explicit Fixture(const Opts& opts = {}) {
    VideoCodecFormat format;
    format.type = 3;
    format.options = opts;
    SoftH264CoreApi api;
    api.create = [this](CKestH264SVCEncoder** out) {
      // A scripted creation failure returns before a core exists, so core stays null and the out
      // pointer is not written.
      if (create_result) return create_result;
      core = new RecordingCore();
      // The result is passed on here because InitEncode creates the core itself; a test has no
      // core to script before that call.
      core->init_result = next_init_result;
      core->clock = &now;
      *out = core;
      return 0;
    };
    // Clearing the pointer lets a test see that the wrapper has destroyed its core.
    api.destroy = [this](CKestH264SVCEncoder* c) { delete c; core = nullptr; };
    encoder.reset(new SoftH264Encoder(format, api, [this] { return now; }));
    encoder->RegisterEncodeCompleteCallback(&callback);
    SetGlobalStatManager(&stat);
  }
  ~Fixture() {
    // The encoder goes first, while the core hooks, callback and statistics sink it may still use
    // are alive. The global pointer is then cleared, as it would otherwise outlive stat.
    encoder.reset();
    SetGlobalStatManager(nullptr);
  }
  // The settings most tests start from. Rates are in kilobits, so 2000 reaches the core as
  // 2000000, and a gop of 2 at 30 fps becomes an intra period of 60.
  static VideoEncoderCodecConfig Recording() {
    VideoEncoderCodecConfig c;
    c.format.type = 3;
    c.format.profile = 2;
    c.width = 720;
    c.height = 1280;
    c.sb_kbps = 2000;
    c.maxb_kbps = 4000;
    c.fps = 30;
    c.gop = 2;
    return c;
  }
  std::shared_ptr<RawVideoFrame> Frame(int w = 720, int h = 1280) {
    const int32_t lines[4] = {w, w / 2, w / 2, 0};
    // One full-size plane and two quarter-size planes: 720 x 1280 x 3 / 2 is 1382400 bytes. Width
    // and height should be even for the halved lines to fit.
    int32_t size = w * h * 3 / 2;
    auto f = std::make_shared<RawVideoFrame>(static_cast<uint8_t*>(calloc(size, 1)), size, lines, w, h, 0, 0);
    f->timestamp_ms = now;
    return f;
  }
  // Milliseconds, read by the encoder through its clock. It advances only when a test adds to it
  // or when the core charges encode_cost.
  int64_t now = 10000;
  int32_t create_result = 0;
  int32_t next_init_result = 0;
  RecordingCore* core = nullptr;
  RecordingCallback callback;
  RecordingStat stat;
  std::unique_ptr<SoftH264Encoder> encoder;
};

TEST(SoftH264EncoderTest, RecordingFillAndStartOptions) {
  Fixture fx;
  ASSERT_EQ(0, fx.encoder->InitEncode(Fixture::Recording(), 2));
  const SEncodingParamExt& p = fx.core->init_param;
  EXPECT_EQ(720, p.iPicWidth);
  EXPECT_EQ(1280, p.iPicHeight);
  EXPECT_EQ(2000000, p.iTargetBitrate);
  EXPECT_EQ(4000000, p.iMaxBitrate);
  EXPECT_EQ(2000000, p.sSpatialLayers[0].iSpatialBitrate);
  EXPECT_EQ(4000000, p.sSpatialLayers[0].iMaxSpatialBitrate);
  EXPECT_FLOAT_EQ(30.f, p.fMaxFrameRate);
  EXPECT_EQ(60u, p.uiIntraPeriod);
  EXPECT_EQ(1, p.iRCMode);
  EXPECT_EQ(1, p.iTemporalLayerNum);
  EXPECT_EQ(1, p.iSpatialLayerNum);
  // The record handed to initialisation says 77, while the profile that counts follows as a
  // separate option, checked below as 66.
  EXPECT_EQ(77, p.sSpatialLayers[0].uiProfileIdc);
  EXPECT_EQ(41, p.sSpatialLayers[0].uiLevelIdc);
  EXPECT_EQ(2, p.sSpatialLayers[0].uiVideoFormatIdc);
  EXPECT_EQ(6, p.sSpatialLayers[0].uiMatrixCoeffs);
  // Profile index 2 is Baseline, which cannot carry CABAC.
  EXPECT_EQ(0, p.iEntropyCodingModeFlag);
  EXPECT_EQ(51, p.iMaxQp);  // the core's default stays
  // The wrapper keeps a range of its own, which at this point differs from the 51 left in the
  // core's record.
  EXPECT_EQ(22, fx.encoder->min_qp());
  EXPECT_EQ(34, fx.encoder->max_qp());
  EXPECT_EQ(66, fx.core->Last<SoftH264LayerValue>(ENCODER_OPTION_PROFILE).value);
  EXPECT_EQ(23, fx.core->Last<int32_t>(ENCODER_OPTION_DATAFORMAT));
  EXPECT_EQ(4, fx.core->Last<int32_t>(ENCODER_OPTION_LOG_LEVEL));
  EXPECT_EQ(1000, fx.core->Last<int32_t>(ENCODER_OPTION_STATISTICS_LOG_INTERVAL));
  EXPECT_EQ(-1, fx.core->Last<int32_t>(ENCODER_OPTION_PRESET));
  // A successful start gives exactly one report, under id 20202; a rejected one uses 20203, as the
  // settings error test shows.
  ASSERT_EQ(1u, fx.stat.reports.size());
  EXPECT_EQ(20202, fx.stat.reports[0].first);
  auto& m = fx.stat.reports[0].second;
  EXPECT_EQ("SoftH264", m.at("imp_name_"));
  EXPECT_EQ("2", m.at("biz_type"));
  EXPECT_EQ("0", m.at("manufacturer"));
  EXPECT_EQ("0", m.at("res"));
  EXPECT_TRUE(m.count("width"));
  EXPECT_TRUE(fx.callback.Has(kEncoderEventInitResult));

  // The first frame re-sizes from 128 x 128 and force-standard widens the QP range.
  ASSERT_EQ(0, fx.encoder->Encode(fx.Frame(), kEncodeKeyFrame));
  auto qps = fx.core->Find(ENCODER_OPTION_MINMAX_QP);
  // Exactly two ranges have been sent by now, and their order matters: 22 to 34 first, then 1 to
  // 51.
  ASSERT_EQ(2u, qps.size());
  SoftH264QpRange first{}, second{};
  memcpy(&first, qps[0]->bytes.data(), sizeof first);
  memcpy(&second, qps[1]->bytes.data(), sizeof second);
  EXPECT_EQ(22, first.min_qp);
  EXPECT_EQ(34, first.max_qp);
  EXPECT_EQ(1, second.min_qp);
  EXPECT_EQ(51, second.max_qp);
  EXPECT_TRUE(fx.callback.Has(kEncoderEventReconfigured));
  for (const auto& e : fx.callback.events) {
    EXPECT_EQ("SoftH264", e->text);
    auto* event = dynamic_cast<SoftH264EncoderEvent*>(e.get());
    // The cast must succeed before values is read, so this has to be an assertion that stops the
    // test.
    ASSERT_NE(nullptr, event);
    if (e->kind == kEncoderEventReconfigured) {
      // The old size comes before the new one: 128 x 128, then 720 x 1280.
      EXPECT_EQ((std::vector<int64_t>{1, 128, 128, 720, 1280, 0, 0}), event->values);
    }
    if (e->kind == kEncoderEventInitResult) {
      // The start reports 128 x 128 although the core was given 720 x 1280. That is why the first
      // frame counts as a size change.
      EXPECT_EQ((std::vector<int64_t>{0, 0, 128, 128}), event->values);
    }
  }
}

TEST(SoftH264EncoderTest, HighProfileKeepsCabacAndKeyIntervals) {
  // The unit of gop depends on the business type: with type 2, 2 x 30 fps gives 60, and with type
  // 0, 2000 x 30 / 1000 gives 60 as well. The infinite option turns the interval into 0. Profile
  // index 4 gives 100, while 3, 0 and 6 give 77.
  struct Case {
    std::map<std::string, std::string> opts;
    int32_t biz;
    uint32_t gop;
    int32_t profile;
    int32_t interval;
    int32_t profile_idc;
  } cases[] = {
      {{}, 2, 2, 4, 60, 100},
      {{{"h264_infinite_gop", "true"}}, 2, 2, 4, 0, 100},
      {{}, 0, 2000, 3, 60, 77},
      {{}, 2, 2, 0, 60, 77},
      {{}, 2, 2, 6, 60, 77},
  };
  for (const auto& c : cases) {
    // Format options are taken at construction, so each case needs a fresh fixture.
    Fixture fx(c.opts);
    auto config = Fixture::Recording();
    config.gop = c.gop;
    config.format.profile = c.profile;
    ASSERT_EQ(0, fx.encoder->InitEncode(config, c.biz));
    EXPECT_EQ(c.interval, fx.encoder->key_frame_interval());
    EXPECT_EQ(c.profile_idc, fx.core->Last<SoftH264LayerValue>(ENCODER_OPTION_PROFILE).value);
    EXPECT_EQ(1, fx.core->init_param.iEntropyCodingModeFlag);
  }
}

TEST(SoftH264EncoderTest, SettingErrorsAndCoreFailuresAreReported) {
  // The field number selects which setting is spoiled: the type, the frame rate or the width. Each
  // has its own minor code, while InitEncode answers -4 for all three.
  struct Case {
    int field;
    int32_t minor;
  } cases[] = {{0, -1}, {1, -2}, {2, -3}};
  for (const auto& c : cases) {
    Fixture fx;
    auto config = Fixture::Recording();
    if (c.field == 0) config.format.type = 4;
    if (c.field == 1) config.fps = 0;
    if (c.field == 2) config.width = 0;
    EXPECT_EQ(-4, fx.encoder->InitEncode(config, 2));
    EXPECT_TRUE(fx.callback.Has(kEncoderEventError, -12101001, c.minor));
    ASSERT_EQ(1u, fx.stat.reports.size());
    EXPECT_EQ(20203, fx.stat.reports[0].first);
    EXPECT_EQ(std::to_string(c.minor), fx.stat.reports[0].second.at("minor_err"));
    // The same text is expected when the format type stays 3, so this entry is not the codec type
    // from the settings.
    EXPECT_EQ("4", fx.stat.reports[0].second.at("type"));
  }
  {
    Fixture fx;
    fx.create_result = 9;
    EXPECT_EQ(-1, fx.encoder->InitEncode(Fixture::Recording(), 2));
    // The core's own result, here 9, is passed through as the minor code, and the major code tells
    // which step failed.
    EXPECT_TRUE(fx.callback.Has(kEncoderEventError, -12101002, 9));
  }
  {
    Fixture fx;
    fx.next_init_result = 5;
    EXPECT_EQ(-1, fx.encoder->InitEncode(Fixture::Recording(), 2));
    EXPECT_TRUE(fx.callback.Has(kEncoderEventError, -12101003, 5));
    // A core that refuses to initialise is destroyed within InitEncode, so the Encode below finds
    // none and answers -7.
    EXPECT_EQ(nullptr, fx.core);
    EXPECT_EQ(-7, fx.encoder->Encode(fx.Frame(), 1));
  }
  {
    Fixture fx;
    ASSERT_EQ(0, fx.encoder->InitEncode(Fixture::Recording(), 2));
    fx.core->encode_result = 3;
    EXPECT_EQ(-1, fx.encoder->Encode(fx.Frame(), 1));
    EXPECT_TRUE(fx.callback.Has(kEncoderEventError, -12101004, 3));
    fx.core->encode_result = 0;
    // The core reports success again here, so the negative length itself has to be caught. It is
    // passed on as the minor code.
    fx.core->lengths[1] = -2;
    EXPECT_EQ(-1, fx.encoder->Encode(fx.Frame(), 1));
    EXPECT_TRUE(fx.callback.Has(kEncoderEventError, SoftH264Encoder::kErrNalLength, -2));
    fx.core->uninit_result = 4;
    // A failing uninitialise is reported as an event, yet Release still answers 0 and announces
    // the destruction.
    EXPECT_EQ(0, fx.encoder->Release());
    EXPECT_TRUE(fx.callback.Has(kEncoderEventError, SoftH264Encoder::kErrUninit, 4));
    EXPECT_TRUE(fx.callback.Has(kEncoderEventDestroyed));
  }
}

TEST(SoftH264EncoderTest, PackingStampingAndKeyFrameGating) {
  Fixture fx(Opts{{"ssrc", "1234"}});
  ASSERT_EQ(0, fx.encoder->InitEncode(Fixture::Recording(), 2));
  // The highest 15-bit value. The next picture must wrap to 0 rather than become 32768.
  fx.encoder->set_picture_id(32767);
  auto frame = fx.Frame();
  frame->pts_us = 777;
  frame->user_data[0] = 9;
  ASSERT_EQ(0, fx.encoder->Encode(frame, kEncodeKeyFrame));
  ASSERT_EQ(1u, fx.callback.frames.size());
  auto& out = *fx.callback.frames[0];
  EXPECT_EQ(11, out.size);
  EXPECT_EQ(0, memcmp(out.Data(), fx.core->bitstream, 11));
  EXPECT_EQ(0, out.picture_id);
  EXPECT_EQ(1, out.key_frame);
  EXPECT_EQ(1, out.frame_type);
  EXPECT_EQ(27, out.qp);
  // The core answered temporal layer 0, so the 3 on this frame is put there by the wrapper.
  EXPECT_EQ(3, out.temporal_id);
  // The number is parsed from the text option given to the fixture.
  EXPECT_EQ(1234, out.ssrc);
  EXPECT_EQ(777, out.pts_us);
  EXPECT_EQ(9, out.user_data[0]);
  EXPECT_EQ(3, out.codec_type);
  EXPECT_TRUE(fx.callback.Has(kEncoderEventFirstFrame));
  EXPECT_EQ(1, fx.core->forced);

  // The first key frame is not a recorded one; the next is, and gates requests for 600 ms.
  fx.now += 100;
  fx.encoder->Encode(fx.Frame(), kEncodeKeyFrame);
  EXPECT_EQ(2, fx.core->forced);
  // The recorded key frame was at 10100, so this request at 10600 is only 500 ms later and is not
  // forced. The one at 10800 is 700 ms later and passes.
  fx.now += 500;
  fx.encoder->Encode(fx.Frame(), kEncodeKeyFrame);
  EXPECT_EQ(2, fx.core->forced);
  fx.now += 200;
  fx.encoder->Encode(fx.Frame(), kEncodeKeyFrame);
  EXPECT_EQ(3, fx.core->forced);

  // A delta frame carries its reference distance; request 0 encodes nothing.
  fx.core->frame_type = 3;
  fx.encoder->Encode(fx.Frame(), kEncodeNormalFrame);
  EXPECT_EQ(2, fx.callback.frames.back()->reference_distance);
  // The count is taken first, so that request 0 can be shown to leave the core uncalled.
  const int64_t handed = fx.encoder->frames_to_core();
  EXPECT_EQ(0, fx.encoder->Encode(fx.Frame(), 0));
  EXPECT_EQ(handed, fx.encoder->frames_to_core());

  // A skipped picture answers 1 and delivers nothing.
  const size_t delivered = fx.callback.frames.size();
  fx.core->frame_type = 4;
  fx.core->lengths[0] = fx.core->lengths[1] = 0;
  EXPECT_EQ(1, fx.encoder->Encode(fx.Frame(), kEncodeNormalFrame));
  EXPECT_EQ(delivered, fx.callback.frames.size());
}

TEST(SoftH264EncoderTest, RatesPropertiesAndControls) {
  Fixture fx(Opts{{"stream_label", "kyvern_video_screen_share"}});
  // Without a core there is nothing to set, and the call answers -7 as Encode does.
  EXPECT_EQ(-7, fx.encoder->SetRates(1, 1));
  ASSERT_EQ(0, fx.encoder->InitEncode(Fixture::Recording(), 2));
  EXPECT_EQ(-4, fx.encoder->SetRates(0, 30));
  EXPECT_EQ(0, fx.encoder->SetRates(5000000, 30));
  // The request of 5000000 is cut to the maximum from the settings, 4000 kbps.
  EXPECT_EQ(4000000, fx.core->Last<SoftH264LayerValue>(ENCODER_OPTION_BITRATE).value);
  auto q = std::make_shared<EncoderParam>(kEncoderPropertyWidthAlignment);
  fx.encoder->QueryProperty(q);
  EXPECT_EQ(2, q->value);
  q = std::make_shared<EncoderParam>(kEncoderPropertyImplName);
  fx.encoder->QueryProperty(q);
  EXPECT_EQ("SoftH264", q->text);

  // Control kind 1 on the screen-share stream clears IBC and re-initialises the core.
  auto c = std::make_shared<EncoderParam>(1);
  // Earlier steps may have sent the whole record already, so only the increase is compared.
  const size_t reinits = fx.core->Find(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT).size();
  EXPECT_EQ(0, fx.encoder->HandleControlMessage(c));
  EXPECT_EQ(1u, fx.core->Find(ENCODER_OPTION_NS_SCC).size());
  EXPECT_EQ(reinits + 1, fx.core->Find(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT).size());

  // Kind 0 packs a QP range into the value.
  c = std::make_shared<EncoderParam>(0);
  // The low byte is the minimum and the next byte the maximum: 20 + 40 x 256 = 10496 - 236 =
  // 10260.
  c->value = 20 | (40 << 8);
  fx.encoder->HandleControlMessage(c);
  EXPECT_EQ(20, fx.core->Last<SoftH264QpRange>(ENCODER_OPTION_MINMAX_QP).min_qp);
  EXPECT_EQ(40, fx.core->Last<SoftH264QpRange>(ENCODER_OPTION_MINMAX_QP).max_qp);
}

TEST(SoftH264EncoderTest, FeedbackWordsAreDecoded) {
  Fixture fx;
  ASSERT_EQ(0, fx.encoder->InitEncode(Fixture::Recording(), 2));
  auto f = fx.Frame();
  f->feedback_present = true;
  f->feedback_count = 2;
  // The type sits in the low bits, the IDR picture id from bit 16 and the frame number from bit
  // 32.
  f->feedback[0] = 4 | (int64_t{77} << 16) | (int64_t{5} << 32);               // marking, type 4
  f->feedback[1] = (int64_t{1} << 47) | 0xfffe | (int64_t{12} << 16) | (int64_t{3} << 40);  // recovery
  // Request 0 encodes nothing, yet the feedback on the frame is still handed to the core.
  fx.encoder->Encode(f, 0);
  auto mark = fx.core->Last<LtrMarkingFeedback>(ENCODER_OPTION_LTR_FEEDBACK);
  EXPECT_EQ(4, mark.uiFeedbackType);
  EXPECT_EQ(77u, mark.uiIDRPicId);
  EXPECT_EQ(5, mark.iLTRFrameNum);
  auto rec = fx.core->Last<LtrRecoveryRequest>(ENCODER_OPTION_LTR_RECOVERY);
  EXPECT_EQ(1, rec.uiFeedbackType);
  // The low 16 bits are read as a signed number, so 0xfffe becomes -2.
  EXPECT_EQ(-2, rec.iLastCorrectFrameNum);
  EXPECT_EQ(12u, rec.uiIDRPicId);
  EXPECT_EQ(3, rec.iCurrentFrameNum);
  EXPECT_EQ(1, rec.bIDRFrameAllowed);
  // Type 3 notes the time only.
  f->feedback_count = 1;
  f->feedback[0] = 3;
  fx.encoder->Encode(f, 0);
  // Still the one marking from the first call, so nothing was forwarded for type 3.
  EXPECT_EQ(1u, fx.core->Find(ENCODER_OPTION_LTR_FEEDBACK).size());
}


// Sends the option block as a control message. The tests call it before InitEncode, so the wrapper
// has to keep the block until a core exists.
void SetOptions(Fixture& fx, const SoftH264OptionBlock& block) {
  auto param = std::make_shared<SoftH264OptionParam>();
  param->block = block;
  fx.encoder->HandleControlMessage(param);
}

TEST(SoftH264EncoderTest, RealTimeFills) {
  {
    // Screen content with two slices and the core's own thread choice.
    Fixture fx;
    auto config = Fixture::Recording();
    config.content_type = 1;
    config.threads = 4;
    ASSERT_EQ(0, fx.encoder->InitEncode(config, 0));
    const SEncodingParamExt& p = fx.core->init_param;
    EXPECT_EQ(1, p.iUsageType);
    EXPECT_EQ(1u, p.sSpatialLayers[0].sSliceArgument.uiSliceMode);
    EXPECT_EQ(2u, p.sSpatialLayers[0].sSliceArgument.uiSliceNum);
    EXPECT_EQ(0, p.iMultipleThreadIdc);
    EXPECT_EQ(3, p.iTemporalLayerNum);
    EXPECT_EQ(26, p.iMinQp);
    EXPECT_EQ(34, p.iMaxQp);
    // Unlike the other two business types, this fill starts the core at 128 and not at the 720
    // from the settings.
    EXPECT_EQ(128, p.iPicWidth);
    EXPECT_TRUE(p.bSameTlQpRange);
    EXPECT_EQ(2, fx.core->Last<int32_t>(ENCODER_OPTION_PRESET));
  }
  {
    Fixture fx;
    SoftH264OptionBlock block;
    block.fast_qp = 1;
    block.maxqp_level = 2;
    SetOptions(fx, block);
    auto config = Fixture::Recording();
    config.format.profile = 3;
    ASSERT_EQ(0, fx.encoder->InitEncode(config, 0));
    EXPECT_EQ(33, fx.core->init_param.iMaxQp);
    EXPECT_EQ(22, fx.core->init_param.iMinQp);
    EXPECT_EQ(1, fx.core->init_param.iEntropyCodingModeFlag);
    EXPECT_EQ(0, fx.core->init_param.iUsageType);
  }
}

TEST(SoftH264EncoderTest, BusinessTypeOneFill) {
  struct Case {
    int32_t content_type;
    int32_t min_qp, max_qp;  // the wrapper's range after InitEncode
  };
  // Camera content takes the first row of the QP table; other content the settings' range.
  for (const Case& c : {Case{0, 22, 34}, Case{1, 12, 40}}) {
    Fixture fx;
    auto config = Fixture::Recording();
    config.format.profile = 3;  // Main, which carries CABAC
    config.content_type = c.content_type;
    // Values unlike the 22 to 34 of the table, so the checks at the end can tell which source the
    // wrapper used.
    config.format.min_qp = 12;
    config.format.max_qp = 40;
    ASSERT_EQ(0, fx.encoder->InitEncode(config, 1));
    const SEncodingParamExt& p = fx.core->init_param;
    const SSpatialLayerParam& l0 = p.sSpatialLayers[0];
    // Content type 1 does not change the usage type here, whereas the real-time fill turns it into
    // 1.
    EXPECT_EQ(0, p.iUsageType);
    EXPECT_EQ(720, p.iPicWidth);
    EXPECT_EQ(1280, p.iPicHeight);
    EXPECT_EQ(720, l0.iVideoWidth);
    EXPECT_EQ(1280, l0.iVideoHeight);
    EXPECT_EQ(2000000, p.iTargetBitrate);
    EXPECT_EQ(4000000, p.iMaxBitrate);
    EXPECT_EQ(2000000, l0.iSpatialBitrate);
    EXPECT_EQ(4000000, l0.iMaxSpatialBitrate);
    EXPECT_FLOAT_EQ(30.f, p.fMaxFrameRate);
    EXPECT_FLOAT_EQ(30.f, l0.fFrameRate);
    EXPECT_EQ(1, p.iRCMode);
    EXPECT_EQ(1, p.iTemporalLayerNum);
    EXPECT_EQ(1, p.iSpatialLayerNum);
    EXPECT_EQ(60u, p.uiIntraPeriod);  // gop 2 s at 30 fps
    EXPECT_FALSE(p.bSimulcastAVC);
    EXPECT_EQ(1, p.iEntropyCodingModeFlag);
    EXPECT_FALSE(p.bEnableFrameSkip);
    // The core gets 15 to 40 in both cases; only the wrapper's own range depends on the content
    // type.
    EXPECT_EQ(40, p.iMaxQp);
    EXPECT_EQ(15, p.iMinQp);
    EXPECT_TRUE(p.bSCCOpt);
    EXPECT_EQ(0, p.iTLWIdx);
    EXPECT_FALSE(p.bCalcPSNR);
    EXPECT_FALSE(p.bEnableIBC);
    EXPECT_FALSE(p.bEnableLongTermReference);
    EXPECT_EQ(0, p.iLoopFilterDisableIdc);
    EXPECT_FALSE(p.bEnableDenoise);
    EXPECT_FALSE(p.bEnableBackgroundDetection);
    EXPECT_FALSE(p.bEnableSceneChangeDetect);
    EXPECT_EQ(1, p.iPreset);
    EXPECT_FALSE(p.bTrellisISlice);
    EXPECT_EQ(77, l0.uiProfileIdc);
    EXPECT_EQ(0u, l0.sSliceArgument.uiSliceMode);
    EXPECT_EQ(1u, l0.sSliceArgument.uiSliceNum);
    // The level and the colour description keep the core's defaults.
    EXPECT_EQ(0, l0.uiLevelIdc);
    EXPECT_EQ(0, l0.uiVideoFormatIdc);
    EXPECT_EQ(0, l0.uiMatrixCoeffs);
    EXPECT_EQ(c.min_qp, fx.encoder->min_qp()) << c.content_type;
    EXPECT_EQ(c.max_qp, fx.encoder->max_qp()) << c.content_type;
    EXPECT_EQ("1", fx.stat.reports.at(0).second.at("biz_type"));
  }
}

TEST(SoftH264EncoderTest, ResolutionChangeFollowsCabacBySize) {
  Fixture fx;
  SoftH264OptionBlock block;
  block.cabac_by_size = 1;
  SetOptions(fx, block);
  auto config = Fixture::Recording();
  config.format.profile = 4;
  ASSERT_EQ(0, fx.encoder->InitEncode(config, 2));
  fx.encoder->Encode(fx.Frame(1280, 720), kEncodeKeyFrame);
  EXPECT_EQ(1u, fx.core->Find(ENCODER_OPTION_RESOLUTION_CHANGE).size());
  // Counted after the first resize, so the difference below belongs to the 1920 x 1080 frame
  // alone.
  const size_t reinits = fx.core->Find(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT).size();
  fx.encoder->Encode(fx.Frame(1920, 1080), kEncodeNormalFrame);
  // CABAC goes off above 1300: a rebuild (sent twice, the layer count put back) instead of the
  // in-place change.
  EXPECT_EQ(1u, fx.core->Find(ENCODER_OPTION_RESOLUTION_CHANGE).size());
  EXPECT_EQ(reinits + 2, fx.core->Find(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT).size());
  EXPECT_EQ(0, fx.core->current.iEntropyCodingModeFlag);
  EXPECT_EQ(1920, fx.core->last_picture.iPicWidth);

  // A refused in-place change rebuilds too.
  fx.core->resolution_result = 1;
  fx.encoder->Encode(fx.Frame(1280, 720), kEncodeNormalFrame);
  // 1280 is below the 1300 limit again, so the rebuilt record has CABAC back on.
  EXPECT_EQ(1, fx.core->current.iEntropyCodingModeFlag);
}

TEST(SoftH264EncoderTest, RapidKeyFrameQpLimit) {
  Fixture fx;
  SoftH264OptionBlock block;
  block.limit_rapid_key_qp = 1;
  SetOptions(fx, block);
  ASSERT_EQ(0, fx.encoder->InitEncode(Fixture::Recording(), 2));
  fx.encoder->Encode(fx.Frame(), kEncodeKeyFrame);
  fx.now += 700;
  fx.encoder->Encode(fx.Frame(), kEncodeKeyFrame);  // the first recorded key frame
  const size_t before = fx.core->Find(ENCODER_OPTION_MINMAX_QP).size();
  // The step must exceed the 600 ms gate, or the request would not be forced. The two recorded key
  // frames fall at 10700 and 11400.
  fx.now += 700;
  fx.encoder->Encode(fx.Frame(), kEncodeKeyFrame);
  auto qps = fx.core->Find(ENCODER_OPTION_MINMAX_QP);
  // Two more sends are expected around the one picture: the tighter range before it and the normal
  // one after it. The assertion also guards the indexing below.
  ASSERT_EQ(before + 2, qps.size());
  SoftH264QpRange limit{}, restored{};
  memcpy(&limit, qps[before]->bytes.data(), sizeof limit);
  memcpy(&restored, qps[before + 1]->bytes.data(), sizeof restored);
  EXPECT_EQ(35, limit.min_qp);
  EXPECT_EQ(51, limit.max_qp);
  EXPECT_EQ(fx.encoder->min_qp(), restored.min_qp);
  EXPECT_EQ(fx.encoder->max_qp(), restored.max_qp);
}

TEST(SoftH264EncoderTest, LoadRulesStepThePreset) {
  Fixture fx;
  SoftH264OptionBlock block;
  block.preset_table = 1;
  SetOptions(fx, block);
  ASSERT_EQ(0, fx.encoder->InitEncode(Fixture::Recording(), 2));
  fx.encoder->Encode(fx.Frame(640, 360), kEncodeKeyFrame);
  EXPECT_EQ(1, fx.encoder->param().iPreset);  // 640 x 360 is the table's middle band
  // 50 ms per picture at 30 fps is 1500 per mille: too slow, so after 2 x 30 slow pictures the
  // preset steps down (the first picture below still sees the key frame's cost of 0).
  fx.core->encode_cost = 50;
  for (int i = 0; i < 60; ++i) fx.encoder->Encode(fx.Frame(640, 360), kEncodeNormalFrame);
  EXPECT_EQ(1, fx.encoder->param().iPreset);
  fx.encoder->Encode(fx.Frame(640, 360), kEncodeNormalFrame);
  EXPECT_EQ(0, fx.encoder->param().iPreset);
}

TEST(SoftH264EncoderTest, FactoryMakesTheWrapper) {
  VideoCodecFormat format;
  format.type = 3;
  // The caller owns what the function returns, hence the unique_ptr.
  std::unique_ptr<VideoEncoder> encoder(CreateSoftH264Encoder(format));
  ASSERT_NE(nullptr, encoder);
  EXPECT_EQ(0, encoder->ImplementationConstant());
}

TEST(SoftH264EncoderTest, LibraryCoreAcceptsTheRecordingFill) {
  VideoCodecFormat format;
  format.type = 3;
  // No hooks are passed, so the encoder makes the library's core and uses its own clock.
  SoftH264Encoder encoder(format);
  RecordingCallback callback;
  encoder.RegisterEncodeCompleteCallback(&callback);
  auto config = Fixture::Recording();
  config.width = 320;
  config.height = 240;
  ASSERT_EQ(0, encoder.InitEncode(config, 2));
  const int32_t lines[4] = {320, 160, 160, 0};
  const int32_t size = 320 * 240 * 3 / 2;
  for (int i = 0; i < 3; ++i) {
    auto frame = std::make_shared<RawVideoFrame>(static_cast<uint8_t*>(calloc(size, 1)), size, lines, 320, 240, 0, 0);
    const int32_t rc = encoder.Encode(frame, i == 0 ? kEncodeKeyFrame : kEncodeNormalFrame);
    // An answer of 1 means that the rate control skipped the picture, which is not an error.
    EXPECT_TRUE(rc == 0 || rc == 1) << rc;
  }
  EXPECT_FALSE(callback.Has(kEncoderEventError, 0, 0));
  // Has matches one pair of codes only, so this loop is what rules out errors with other codes,
  // and it prints those it finds.
  for (const auto& e : callback.events) EXPECT_NE(kEncoderEventError, e->kind) << e->major << " " << e->minor;
  EXPECT_EQ(0, encoder.Release());
}

// Entropy coding and profile agree in the stream the library's real core writes for the
// recording fill, at a small size and at the recording's own 720x1280: the settings' profile
// index 2 is Baseline, which cannot carry CABAC, so every PPS is CAVLC (a Baseline profile never
// carries CABAC), and FFmpeg decodes every picture without error.
TEST(SoftH264EncoderTest, RecordingStreamIsConformant) {
  for (const auto& size : {std::make_pair(320, 240), std::make_pair(720, 1280)}) {
    const int32_t w = size.first, h = size.second;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    VideoCodecFormat format;
    format.type = 3;
    SoftH264Encoder encoder(format);
    RecordingCallback callback;
    encoder.RegisterEncodeCompleteCallback(&callback);
    auto config = Fixture::Recording();
    config.width = w;
    config.height = h;
    ASSERT_EQ(0, encoder.InitEncode(config, 2));
    const int32_t lines[4] = {w, w / 2, w / 2, 0};
    const int32_t bytes = w * h * 3 / 2;
    const int frames = 5;
    for (int i = 0; i < frames; ++i) {
      auto* pixels = static_cast<uint8_t*>(malloc(bytes));
      // A repeating ramp that shifts by 13 with each picture, so successive pictures differ and
      // the core has some detail to code.
      for (int32_t n = 0; n < bytes; ++n) pixels[n] = static_cast<uint8_t>((n * 7 + i * 13) & 0xff);
      auto frame = std::make_shared<RawVideoFrame>(pixels, bytes, lines, w, h, 0, i * 40000);
      // The result is not checked because a skipped picture is acceptable; the frame count at the
      // end is compared with what was delivered.
      encoder.Encode(frame, i == 0 ? kEncodeKeyFrame : kEncodeNormalFrame);
    }
    EXPECT_EQ(0, encoder.Release());
    std::string stream;
    // The delivered frames are joined in order, without a container, to form the raw stream that
    // the tools read.
    for (const auto& f : callback.frames) stream.append(reinterpret_cast<const char*>(f->Data()), f->size);
    ASSERT_FALSE(stream.empty());
    base_test::TempDir dir;
    ASSERT_TRUE(base_test::WriteBytes(dir.File("out.h264"), stream));
    int status = 0;
    const std::string profile = base_test::Run("ffprobe -v error -select_streams v -show_entries stream=profile -of csv=p=0 '" +
                                               dir.File("out.h264") + "'", &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(profile == "Constrained Baseline\n" || profile == "Baseline\n" || profile == "Main\n") << profile;
    // FFmpeg logs to the error stream, so it is merged into the output for grep to see.
    const std::string trace = base_test::Run("ffmpeg -nostdin -loglevel verbose -i '" + dir.File("out.h264") +
                                             "' -c copy -bsf:v trace_headers -f null - 2>&1 | grep entropy_coding_mode_flag");
    // An empty trace would let the next check pass without a single parameter set having been
    // looked at.
    ASSERT_FALSE(trace.empty());
    // trace_headers prints "entropy_coding_mode_flag   0 = 0" style lines: the value ends the line.
    EXPECT_EQ(trace.find("= 1"), std::string::npos) << trace;
    const std::string errors = base_test::Run("ffmpeg -nostdin -v error -i '" + dir.File("out.h264") + "' -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
    // At this log level FFmpeg prints errors only, so empty output means that each picture decoded
    // without complaint.
    EXPECT_EQ(errors, "");
    const std::string count = base_test::Run("ffprobe -v error -count_frames -select_streams v -show_entries "
                                             "stream=nb_read_frames -of csv=p=0 '" + dir.File("out.h264") + "'", &status);
    // Compared with the delivered frames, not with the five fed in, since the core may skip some.
    EXPECT_EQ(count, std::to_string(callback.frames.size()) + "\n");
  }
}

}  // namespace
