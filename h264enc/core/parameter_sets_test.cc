// Parameter sets as FFmpeg's parser reads them, and their ids under each id strategy over many
// IDR pictures and re-initialisations. FFmpeg is the judge: every expected value comes from the
// settings, never from the encoder's own records.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "h264enc/core/bitstream_test_util.h"
#include "h264enc/core/encoder_context.h"
#include "h264enc/core/encoder_test_util.h"
#include "h264enc/core/frame_routines.h"
#include "h264enc/core/h264_encoder.h"
#include "h264enc/core/paraset_strategy.h"

namespace {

using h264enc::EncoderContext;
using h264enc::SEncodingParamExt;
using h264enc::SKestSvcCodingParam;
using h264enc_test::CapturingLogger;
using h264enc_test::RbspReader;
using h264enc_test::TracedUnit;

// Picture-level and layer 0 settings are written as pairs, so size, rate and bitrate agree between
// them. Callers change single fields on the returned copy, and a test that changes the width alone
// must change it in both places.
SEncodingParamExt Camera(int32_t iWidth, int32_t iHeight, float fRate = 30, int32_t iBitrate = 2000000) {
  SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  e.iPicWidth = iWidth;
  e.iPicHeight = iHeight;
  e.iTargetBitrate = iBitrate;
  e.fMaxFrameRate = fRate;
  e.sSpatialLayers[0].iVideoWidth = iWidth;
  e.sSpatialLayers[0].iVideoHeight = iHeight;
  e.sSpatialLayers[0].fFrameRate = fRate;
  e.sSpatialLayers[0].iSpatialBitrate = iBitrate;
  return e;
}

// Two spatial layers: half size below, full size on top.
SEncodingParamExt TwoLayers(bool bSimulcast) {
  // Both sizes are multiples of 16 (20x11 and 40x22 macroblocks), so neither layer needs cropping.
  // The layer bitrates of 500000 and 1500000 add up to the 2000000 that Camera sets as the target
  // for the whole stream.
  SEncodingParamExt e = Camera(640, 352);
  e.iSpatialLayerNum = 2;
  e.bSimulcastAVC = bSimulcast;
  e.sSpatialLayers[0].iVideoWidth = 320;
  e.sSpatialLayers[0].iVideoHeight = 176;
  e.sSpatialLayers[0].iSpatialBitrate = 500000;
  // The copy comes after layer 0 is complete, so layer 1 inherits its frame rate and remaining
  // defaults. Only the size and bitrate are then overwritten.
  e.sSpatialLayers[1] = e.sSpatialLayers[0];
  e.sSpatialLayers[1].iVideoWidth = 640;
  e.sSpatialLayers[1].iVideoHeight = 352;
  e.sSpatialLayers[1].iSpatialBitrate = 1500000;
  return e;
}

// Flattens an output record into one Annex B byte string. Within a layer entry the NAL units lie
// back to back, so their lengths alone locate them.
std::vector<uint8_t> Concat(const h264enc::SFrameOutputInfo& sFbi) {
  std::vector<uint8_t> aBytes;
  for (int32_t l = 0; l < sFbi.iLayerNum; ++l) {
    const h264enc::SLayerOutputInfo& s = sFbi.asLayerOutput[l];
    // The read position starts again from each entry's own buffer pointer, so entries need not
    // follow each other in memory.
    const uint8_t* p = s.pBsBuf;
    for (int32_t k = 0; k < s.iNalCount; ++k) {
      aBytes.insert(aBytes.end(), p, p + s.pNalLengthInByte[k]);
      p += s.pNalLengthInByte[k];
    }
  }
  return aBytes;
}

#if !defined(PXNE_H264ENC_NO_TOOLS)
// The units trace_headers reads from the bytes, which must all be parameter sets it accepts.
std::vector<TracedUnit> Trace(const std::vector<uint8_t>& aBytes, std::string* pLog) {
  // The directory object stays alive until the traced units have been built, because locals are
  // destroyed only after the return value is ready.
  h264enc_test::TempDir sDir;
  const std::string sPath = sDir.Path() + "/ps.264";
  EXPECT_TRUE(h264enc_test::WriteFile(sPath, aBytes));
  return h264enc_test::TraceHeaders(sPath, pLog);
}

// Lines in which the parser complained about a unit.
std::string TraceProblems(const std::string& sLog) {
  std::string sProblems;
  size_t uiPos = 0;
  while (uiPos < sLog.size()) {
    size_t uiEnd = sLog.find('\n', uiPos);
    // A last line without a newline runs to the end of the log. The position then becomes size +
    // 1, which ends the loop.
    if (uiEnd == std::string::npos) uiEnd = sLog.size();
    const std::string sLine = sLog.substr(uiPos, uiEnd - uiPos);
    uiPos = uiEnd + 1;
    // The prefix is exactly 15 characters long, trailing space included. The words lack their
    // first letter so that both "Error" and "error" match, without folding the case of the line.
    // Lines from other parts of the tool are ignored.
    if (sLine.compare(0, 15, "[trace_headers ") == 0 &&
        (sLine.find("rror") != std::string::npos || sLine.find("ailed") != std::string::npos ||
         sLine.find("nvalid") != std::string::npos)) {
      sProblems += sLine + "\n";
    }
  }
  return sProblems;
}

// Keeps the units in stream order, which the id checks rely on when they pair the k-th SPS with
// the k-th PPS.
std::vector<TracedUnit> OfKind(const std::vector<TracedUnit>& a, const std::string& sKind) {
  std::vector<TracedUnit> r;
  for (const TracedUnit& u : a) {
    if (u.sKind == sKind) r.push_back(u);
  }
  return r;
}

// These must equal the headings FFmpeg prints for the two unit types, since OfKind and ReadIds
// compare them for exact equality.
const char kSps[] = "Sequence Parameter Set";
const char kPps[] = "Picture Parameter Set";

// An encoder whose warnings land in sCapture, so a failed initialisation can print its reason. The
// encoder holds the address of sCapture, so an object of this type must stay where it was
// constructed.
struct LoggedEncoder {
  LoggedEncoder() {
    h264enc::CKestH264SVCEncoder* p = nullptr;
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(h264enc::CreateH264Encoder(&p), 0);
    pEncoder.reset(p);
    int32_t iLevel = h264enc::LOG_LEVEL_WARNING;
    h264enc::EncoderLogCallback pfSink = h264enc_test::LogCapture::Sink;
    void* pContext = &sCapture;
    // Each option is passed by address, even when its value is itself a pointer. The callback goes
    // in last, so the level and the context are already set when the sink is installed.
    p->SetOption(h264enc::ENCODER_OPTION_LOG_LEVEL, &iLevel);
    p->SetOption(h264enc::ENCODER_OPTION_LOG_CONTEXT, &pContext);
    p->SetOption(h264enc::ENCODER_OPTION_TRACE_CALLBACK, &pfSink);
  }
  // Declared before pEncoder, and therefore destroyed after it: messages logged while the encoder
  // is torn down still have a live sink.
  h264enc_test::LogCapture sCapture;
  // The deleter is given here with a null pointer, so the reset() in the constructor only has to
  // supply the object.
  std::unique_ptr<h264enc::CKestH264SVCEncoder, void (*)(h264enc::CKestH264SVCEncoder*)> pEncoder{
      nullptr, h264enc::DestroyH264Encoder};
};

// Fields of the SPS and PPS for camera and screen layers at several sizes, read back by FFmpeg.
struct FieldCase {
  // Also used as the SCOPED_TRACE text, so it should tell the reader which case failed.
  const char* pName;
  SEncodingParamExt sParam;
  // Expected SPS fields (name, value) and PPS fields.
  std::vector<std::pair<const char*, int64_t>> aSps;
  // Only the listed fields are compared. An empty list still leaves the general checks of
  // FieldsAsFfmpegReadsThem in force.
  std::vector<std::pair<const char*, int64_t>> aPps;
};

// Expected values are worked out by hand from the settings. Sizes appear in macroblocks minus one,
// and crop offsets count units of two luma samples because the chroma is 4:2:0.
std::vector<FieldCase> FieldCases() {
  std::vector<FieldCase> a;
  // 1080 rows need 68 macroblock rows, or 1088 lines. The 8 extra lines are cropped as 8 / 2 = 4
  // units. At 30 fps the 120 x 68 macroblocks make 244800 per second, just under what level 4
  // allows.
  a.push_back({"1080p camera: cropped to 1080, level 4", Camera(1920, 1080),
               {{"profile_idc", 66}, {"constraint_set0_flag", 1}, {"constraint_set1_flag", 1},
                {"constraint_set2_flag", 0}, {"constraint_set3_flag", 0}, {"level_idc", 40},
                {"seq_parameter_set_id", 0}, {"log2_max_frame_num_minus4", 11},
                {"pic_order_cnt_type", 0}, {"log2_max_pic_order_cnt_lsb_minus4", 12},
                {"max_num_ref_frames", 1}, {"gaps_in_frame_num_allowed_flag", 0},
                {"pic_width_in_mbs_minus1", 119}, {"pic_height_in_map_units_minus1", 67},
                {"frame_mbs_only_flag", 1}, {"direct_8x8_inference_flag", 0},
                {"frame_cropping_flag", 1}, {"frame_crop_left_offset", 0},
                {"frame_crop_right_offset", 0}, {"frame_crop_top_offset", 0},
                {"frame_crop_bottom_offset", 4}, {"vui_parameters_present_flag", 1},
                {"aspect_ratio_info_present_flag", 0}, {"overscan_info_present_flag", 0},
                {"video_signal_type_present_flag", 0}, {"chroma_loc_info_present_flag", 0},
                {"timing_info_present_flag", 0}, {"nal_hrd_parameters_present_flag", 0},
                {"vcl_hrd_parameters_present_flag", 0}, {"pic_struct_present_flag", 0},
                {"bitstream_restriction_flag", 1}, {"motion_vectors_over_pic_boundaries_flag", 1},
                {"max_bytes_per_pic_denom", 0}, {"max_bits_per_mb_denom", 0},
                {"log2_max_mv_length_horizontal", 16}, {"log2_max_mv_length_vertical", 16},
                {"max_num_reorder_frames", 0}, {"max_dec_frame_buffering", 1}},
               {{"pic_parameter_set_id", 0}, {"seq_parameter_set_id", 0},
                {"entropy_coding_mode_flag", 0}, {"bottom_field_pic_order_in_frame_present_flag", 0},
                {"num_slice_groups_minus1", 0}, {"num_ref_idx_l0_default_active_minus1", 0},
                {"num_ref_idx_l1_default_active_minus1", 0}, {"weighted_pred_flag", 0},
                {"weighted_bipred_idc", 0}, {"pic_init_qp_minus26", 0}, {"pic_init_qs_minus26", 0},
                {"chroma_qp_index_offset", 0}, {"deblocking_filter_control_present_flag", 1},
                {"constrained_intra_pred_flag", 0}, {"redundant_pic_cnt_present_flag", 0}}});
  // Sits exactly on the level 1 limits: 11 x 9 macroblocks at 15 fps are 1485 per second, and the
  // bitrate is 64000. A little more of either would need a higher level, as the 100000 bit/s rows
  // of LevelSelection show.
  a.push_back({"QCIF at 15 fps and 64 kb/s: level 1, no cropping", Camera(176, 144, 15, 64000),
               {{"level_idc", 10}, {"pic_width_in_mbs_minus1", 10},
                {"pic_height_in_map_units_minus1", 8}, {"frame_cropping_flag", 0}},
               {}});
  // Another case on a limit: 80 x 45 macroblocks at 30 fps give 108000 per second, the most level
  // 3.1 permits. 720 is 45 x 16, so no cropping is written.
  a.push_back({"720p camera: level 3.1", Camera(1280, 720),
               {{"level_idc", 31}, {"pic_width_in_mbs_minus1", 79},
                {"pic_height_in_map_units_minus1", 44}, {"frame_cropping_flag", 0}},
               {}});
  // 1281 and 721 round up to 81 and 46 macroblocks. Crop units cannot express an odd size, so the
  // visible picture is 1280x720: (1296 - 1280) / 2 = 8 on the right and (736 - 720) / 2 = 8 at the
  // bottom.
  a.push_back({"odd size: coded 1296x736, cropped to 1280x720", Camera(1281, 721),
               {{"pic_width_in_mbs_minus1", 80}, {"pic_height_in_map_units_minus1", 45},
                {"frame_cropping_flag", 1}, {"frame_crop_right_offset", 8},
                {"frame_crop_bottom_offset", 8}},
               {}});
  {
    SEncodingParamExt e = Camera(640, 480);
    // A reference into e, so the settings below must be made before push_back copies e into the
    // case.
    h264enc::SSpatialLayerParam& l = e.sSpatialLayers[0];
    l.bSignalTypePresent = true;
    l.uiVideoFormatIdc = 1;
    l.bFullRangeFlag = true;
    l.bColourDescPresent = true;
    l.uiColourPrimaries = 1;
    l.uiTransferChars = 1;
    l.uiMatrixCoeffs = 1;
    l.bAspectRatioInfo = true;
    // 255 is the extended value, the only one for which the SPS carries an explicit width and
    // height. That is why sar_width and sar_height are expected here.
    l.iAspectRatioIdc = 255;
    l.uiSarWidth = 4;
    l.uiSarHeight = 3;
    a.push_back({"VUI: signal type, colour description, extended SAR", e,
                 {{"aspect_ratio_info_present_flag", 1}, {"aspect_ratio_idc", 255},
                  {"sar_width", 4}, {"sar_height", 3}, {"video_signal_type_present_flag", 1},
                  {"video_format", 1}, {"video_full_range_flag", 1},
                  {"colour_description_present_flag", 1}, {"colour_primaries", 1},
                  {"transfer_characteristics", 1}, {"matrix_coefficients", 1}},
                 {}});
  }
  {
    SEncodingParamExt e = Camera(640, 480);
    e.sSpatialLayers[0].bAspectRatioInfo = true;
    // A value below 255 names a predefined ratio, and the syntax then has no width and height. If
    // they were written anyway, a parser would take their bits for the flags that follow.
    e.sSpatialLayers[0].iAspectRatioIdc = 1;
    a.push_back({"aspect ratio idc below 255 carries no SAR", e,
                 {{"aspect_ratio_info_present_flag", 1}, {"aspect_ratio_idc", 1}}, {}});
  }
  {
    SEncodingParamExt e = Camera(1280, 720);
    e.iEntropyCodingModeFlag = 1;
    e.bTrans8x8 = true;
    // A single setting feeds both chroma offsets: the PPS extension that carries the 8x8 transform
    // flag also holds a second offset, and both are expected to be -2.
    e.iChromaQpOffset = -2;
    a.push_back({"High profile: chroma format block, CABAC and 8x8 transform in the PPS", e,
                 {{"profile_idc", 100}, {"constraint_set0_flag", 0}, {"constraint_set1_flag", 0},
                  {"chroma_format_idc", 1}, {"bit_depth_luma_minus8", 0},
                  {"bit_depth_chroma_minus8", 0}, {"qpprime_y_zero_transform_bypass_flag", 0},
                  {"seq_scaling_matrix_present_flag", 0}},
                 {{"entropy_coding_mode_flag", 1}, {"transform_8x8_mode_flag", 1},
                  {"pic_scaling_matrix_present_flag", 0}, {"chroma_qp_index_offset", -2},
                  {"second_chroma_qp_index_offset", -2}}});
  }
  {
    SEncodingParamExt e = Camera(1280, 720);
    // Same size as the 720p camera case, so the expected macroblock counts are the same and only
    // the usage type differs.
    e.iUsageType = h264enc::USAGE_SCREEN_REALTIME;
    a.push_back({"screen layer", e,
                 {{"profile_idc", 66}, {"pic_width_in_mbs_minus1", 79},
                  {"pic_height_in_map_units_minus1", 44}, {"frame_cropping_flag", 0},
                  {"vui_parameters_present_flag", 1}},
                 {{"entropy_coding_mode_flag", 0}}});
  }
  return a;
}

TEST(ParameterSetsTest, FieldsAsFfmpegReadsThem) {
  for (const FieldCase& c : FieldCases()) {
    SCOPED_TRACE(c.pName);
    // A new encoder for each case, so ids start at 0 again and the captured log belongs to this
    // case alone.
    LoggedEncoder enc;
    ASSERT_EQ(enc.pEncoder->InitializeExt(&c.sParam), 0) << enc.sCapture.All();
    h264enc::SFrameOutputInfo sFbi;
    memset(&sFbi, 0, sizeof(sFbi));
    ASSERT_EQ(enc.pEncoder->WriteParameterSets(&sFbi), 0);
    // The SPS and the PPS are expected together in a single layer entry, not in one entry each.
    EXPECT_EQ(sFbi.iLayerNum, 1);
    EXPECT_EQ(sFbi.asLayerOutput[0].uiLayerKind, 0);
    std::string sLog;
    const std::vector<TracedUnit> aUnits = Trace(Concat(sFbi), &sLog);
    const std::vector<TracedUnit> aSps = OfKind(aUnits, kSps);
    const std::vector<TracedUnit> aPps = OfKind(aUnits, kPps);
    // These counts must hold before element 0 is read below, hence ASSERT. It ends the whole test,
    // so later cases do not run after such a failure.
    ASSERT_EQ(aSps.size(), 1u) << sLog;
    ASSERT_EQ(aPps.size(), 1u) << sLog;
    EXPECT_EQ(aSps[0]["nal_ref_idc"], 3);
    EXPECT_EQ(aPps[0]["nal_ref_idc"], 3);
    for (const auto& f : c.aSps) EXPECT_EQ(aSps[0][f.first], f.second) << f.first;
    for (const auto& f : c.aPps) EXPECT_EQ(aPps[0][f.first], f.second) << f.first;
    // Presence is tested separately from value, because a field that should be absent cannot be
    // told from its value alone. Of the profiles used in these cases, only 100 has the chroma
    // format block.
    EXPECT_EQ(aSps[0].Has("chroma_format_idc"), aSps[0]["profile_idc"] == 100);
    EXPECT_EQ(aPps[0].Has("transform_8x8_mode_flag"), c.sParam.bTrans8x8);
    EXPECT_EQ(TraceProblems(sLog), "");
  }
}
#endif  // !PXNE_H264ENC_NO_TOOLS

// The levels Table A-1 gives small and large layers, and the level 1b rule.
TEST(ParameterSetsTest, LevelSelection) {
  struct Case {
    int32_t iWidth, iHeight;
    float fRate;
    int32_t iBitrate, iProfile, iConfiguredLevel, iRefs;
    int32_t iLevel;
    bool bSet3;
    int32_t iWrittenBack;
  };
  // A bitrate of 0 leaves the choice to size and rate. 100000 bit/s is too much for level 1 but
  // fits 1b, which has two spellings depending on the profile. In the last row 256 x 144
  // macroblocks at 60 fps are 2211840 per second, beyond every level in the table, so the result
  // stays at 51.
  const Case aCases[] = {
      {176, 144, 15, 0, 66, 0, 1, 10, false, 10},
      {176, 144, 15, 100000, 66, 0, 1, 11, true, 9},   // 1b as level 1.1 with constraint_set3
      {176, 144, 15, 100000, 100, 0, 1, 9, false, 9},  // High profile writes 1b as 9
      {176, 144, 15, 0, 66, 30, 1, 30, false, 30},     // a higher configured level stays
      {1280, 720, 30, 0, 66, 20, 1, 31, false, 31},    // a lower one is replaced
      {4096, 2304, 60, 0, 66, 0, 4, 51, false, 51},    // nothing fits
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(std::to_string(c.iWidth) + "x" + std::to_string(c.iBitrate) + " p" +
                 std::to_string(c.iProfile));
    // Built anew for each row, since InitSps changes the level in the layer it is given. The
    // value-initialisation leaves every field not set below at zero.
    h264enc::SSpatialLayerParam sLayer = {};
    sLayer.iVideoWidth = c.iWidth;
    sLayer.iVideoHeight = c.iHeight;
    sLayer.fFrameRate = c.fRate;
    sLayer.iSpatialBitrate = c.iBitrate;
    sLayer.uiProfileIdc = c.iProfile;
    sLayer.uiLevelIdc = c.iConfiguredLevel;
    h264enc::SLayerCodingState sState = {};
    sState.iUnalignedWidth = c.iWidth;
    sState.iUnalignedHeight = c.iHeight;
    sState.fOutputFrameRate = c.fRate;
    h264enc::SpsRecord sSps;
    // Fills the SPS record and also updates the layer's own level. In the 720p row the layer goes
    // in with 20 and comes out with 31, like the SPS.
    h264enc::InitSps(&sSps, &sLayer, &sState, c.iRefs, 0, true, 1, false);
    EXPECT_EQ(sSps.uiLevelIdc, c.iLevel);
    EXPECT_EQ(sSps.bConstraintSet3, c.bSet3);
    EXPECT_EQ(sLayer.uiLevelIdc, c.iWrittenBack == 9 && c.bSet3 ? 11 : c.iLevel);
    // Every width and height in the table is a multiple of 16, so no row needs cropping.
    EXPECT_EQ(sSps.bFrameCropping, false);
  }
}

TEST(ParameterSetsTest, InitPpsRefusesMissingRecords) {
  h264enc::PpsRecord sPps;
  // A recognisable non-zero pattern, so that even a write of zero into the record would show up in
  // the memcmp.
  memset(&sPps, 0x5A, sizeof(sPps));
  const h264enc::PpsRecord sBefore = sPps;
  EXPECT_EQ(h264enc::InitPps(nullptr, nullptr, nullptr, 0, true, false, false, false, 0), 1);
  // Here the target exists but the records it would be filled from do not. The call has to fail
  // before it touches the target.
  EXPECT_EQ(h264enc::InitPps(&sPps, nullptr, nullptr, 0, true, false, false, false, 0), 1);
  EXPECT_EQ(memcmp(&sPps, &sBefore, sizeof(sPps)), 0);
}

// ---- Id strategies over many IDR pictures and re-initialisations ----

struct Context {
  // Builds an encoder context directly, below the public interface, so tests can inspect its
  // tables. Sets from an earlier context can be passed in pExisting. A constructor cannot use
  // ASSERT, so the result is kept in iRet, and a test must check it for 0 before it follows p.
  explicit Context(const SEncodingParamExt& e, const h264enc::ExistingParameterSets* pExisting = nullptr) {
    h264enc::FillDefaultCodingParam(&sParam);
    h264enc::ParamExtTranslate(&sParam, e);
    // The -1 is replaced before the context is initialised, so the parameters handed on hold a
    // definite reference count of 1.
    if (sParam.iNumRefFrame == -1) sParam.iNumRefFrame = 1;
    iRet = h264enc::KestInitEncoderExt(&p, &sParam, sLog.Header(), pExisting);
  }
  // Runs whether or not initialisation succeeded. The log and the parameters are still alive at
  // this point, because members are destroyed only after the destructor body.
  ~Context() { h264enc::KestUninitEncoderExt(&p); }
  // Follows p without a check, so it may be called only once iRet is known to be 0. The context
  // keeps ownership of the strategy.
  h264enc::ParameterSetStrategy* Strategy() const { return p->pParametersetStrategy; }

  CapturingLogger sLog{h264enc::LOG_LEVEL_DETAIL};
  SKestSvcCodingParam sParam;
  EncoderContext* p = nullptr;
  // Starts as a failure value, so 0 can only come from KestInitEncoderExt.
  int32_t iRet = -1;
};

// What the frame loop writes in front of an IDR picture, by strategy.
std::vector<uint8_t> IdrParameterSets(EncoderContext* pCtx) {
  // Writes the sets for one IDR picture and returns a copy of the bytes. The copy matters, because
  // the next call starts again at the front of the same output buffer, while the context's id
  // state moves on from call to call.
  h264enc::SFrameOutputInfo sFbi;
  memset(&sFbi, 0, sizeof(sFbi));
  h264enc::SKestEncoderOutput* pOut = pCtx->pOut;
  // The bit writer, the NAL and layer indices and the buffer position are rewound together. If one
  // kept its old value, the lengths and offsets would no longer describe the bytes written in this
  // call.
  h264enc::InitBitWriter(&pOut->sBitWriter, pOut->pBsBuffer, static_cast<int32_t>(pOut->uiBufferSize));
  pOut->iCurNalIndex = 0;
  pOut->iLayerIndex = 0;
  pCtx->iPosBsBuffer = 0;
  h264enc::SLayerOutputInfo* pCursor = &sFbi.asLayerOutput[0];
  // Only the first entry is prepared here. The writers receive the address of the cursor, so they
  // can move it on to further entries.
  pCursor->pBsBuf = pCtx->pFrameBs;
  pCursor->pNalLengthInByte = pOut->pNalLen;
  int32_t iLayers = 0;
  int32_t iSize = 0;
  const SKestSvcCodingParam& s = *pCtx->pSvcParam;
  int32_t iRet = 0;
  // The listing bit is tested first, so a simulcast stream with a listing strategy goes through
  // the listed writer and not through the per-layer loop.
  if ((s.eSpsPpsIdStrategy & h264enc::SPS_LISTING) != 0) {
    iRet = h264enc::WriteSavcParasetListed(pCtx, s.iSpatialLayerNum, &pCursor, &iLayers, &iSize,
                                           h264enc::videoFrameTypeIDR);
  } else if (s.bSimulcastAVC) {
    for (int32_t d = 0; d < s.iSpatialLayerNum && iRet == 0; ++d) {
      iRet = h264enc::WriteSavcParaset(pCtx, d, &pCursor, &iLayers, &iSize, h264enc::videoFrameTypeIDR);
      // The per-layer path advances the IDR picture id here, by hand. After a call to the listed
      // writer the id has already moved, as ListedLayerEntriesOverflowFails checks.
      ++pCtx->pSvcParam->asLayerState[d].uiIdrPicId;
    }
  } else {
    iRet = h264enc::WriteAllParameterSets(pCtx, s.iSpatialLayerNum, &pCursor, &iLayers, &iSize,
                                          h264enc::videoFrameTypeIDR);
  }
  EXPECT_EQ(iRet, 0);
  sFbi.iLayerNum = iLayers;
  std::vector<uint8_t> a = Concat(sFbi);
  // Three independent counts must agree: the bytes collected through the NAL lengths, the size the
  // writer reports, and the position in the frame buffer.
  EXPECT_EQ(static_cast<int32_t>(a.size()), iSize);
  EXPECT_EQ(iSize, pCtx->iPosBsBuffer);
  return a;
}

// A listing state carried from one context to the next, as a parameter change does.
struct Carried {
  // The state travels in two steps. sExisting goes to the constructor of the next Context, while
  // the offsets and the id list are put back by RestoreInto once that context is initialised.
  h264enc::ExistingParameterSets sExisting;
  h264enc::ParaSetOffsets sOffsets;
  h264enc::PpsIdList sIdList;
  void SaveFrom(const Context& c) {
    // Clears all three records, so nothing from an earlier save remains. This works only while the
    // struct holds plain data, without virtual functions or owning members. The source context
    // must still be alive during the call.
    memset(this, 0, sizeof(*this));
    c.Strategy()->SaveState(&sOffsets, &sIdList, c.p, &sExisting);
  }
  void RestoreInto(const Context& c) const { c.Strategy()->RestoreState(&sOffsets, &sIdList); }
};

TEST(ParameterSetIdTest, NeededCountsAndUnknownStrategies) {
  struct Case {
    int32_t iStrategy;
    bool bSimulcast;
    int32_t iLayers;
    uint32_t uiSps, uiSubset, uiPps;
  };
  // Without simulcast, layers above the first use subset SPS: three layers need one SPS and two
  // subset SPS. With simulcast every layer has an ordinary SPS, so the subset count is 0 and two
  // listed layers need 2 x 32 = 64. Strategy 4 gets the same counts as CONSTANT_ID.
  const Case aCases[] = {
      {h264enc::CONSTANT_ID, false, 1, 1, 0, 2},   {h264enc::INCREASING_ID, false, 1, 1, 0, 2},
      {h264enc::INCREASING_ID, true, 2, 2, 0, 6},  {h264enc::CONSTANT_ID, false, 3, 1, 2, 4},
      {h264enc::SPS_LISTING, false, 1, 32, 32, 1}, {h264enc::SPS_LISTING_AND_PPS_INCREASING, true, 2, 64, 0, 2},
      {h264enc::SPS_PPS_LISTING, false, 1, 32, 32, 57}, {4, false, 1, 1, 0, 2},
  };
  for (const Case& c : aCases) {
    std::unique_ptr<h264enc::ParameterSetStrategy> p(
        h264enc::CreateParameterSetStrategy(c.iStrategy, c.bSimulcast, c.iLayers));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->NeededSpsCount(), c.uiSps) << c.iStrategy;
    EXPECT_EQ(p->NeededSubsetSpsCount(), c.uiSubset) << c.iStrategy;
    EXPECT_EQ(p->NeededPpsCount(), c.uiPps) << c.iStrategy;
    EXPECT_EQ(p->NeededParameterSetCount(), c.uiSps + c.uiSubset + c.uiPps);
  }
  // A value outside the known strategies still yields an object, and it reports itself as
  // CONSTANT_ID.
  std::unique_ptr<h264enc::ParameterSetStrategy> p(h264enc::CreateParameterSetStrategy(5, false, 1));
  EXPECT_EQ(p->Strategy(), h264enc::CONSTANT_ID);
}

TEST(ParameterSetIdTest, IncreasingRuleWrapsAt32And57) {
  std::unique_ptr<h264enc::ParameterSetStrategy> p(
      h264enc::CreateParameterSetStrategy(h264enc::INCREASING_ID, false, 1));
  // 70 steps pass both wrap points. The first recorded set gets offset 0, not 1. At k = 32 the SPS
  // offset returns to 0 while the PPS offset is 32; at k = 57 the PPS offset returns to 0 while
  // the SPS offset is 57 - 32 = 25.
  for (int32_t k = 0; k < 70; ++k) {
    p->RecordWritten(0, h264enc::PARA_SET_TYPE_AVCSPS);
    EXPECT_EQ(p->SpsIdOffsetList(h264enc::PARA_SET_TYPE_AVCSPS)[0], k % 32);
    p->RecordWritten(0, h264enc::PARA_SET_TYPE_PPS);
    EXPECT_EQ(p->PpsIdOffset(0), k % 57);
    EXPECT_EQ(p->SpsIdOffset(0, 0), k % 32);
  }
  std::unique_ptr<h264enc::ParameterSetStrategy> c(
      h264enc::CreateParameterSetStrategy(h264enc::CONSTANT_ID, false, 1));
  // Under constant ids, recording a written set must leave every offset at 0.
  c->RecordWritten(0, h264enc::PARA_SET_TYPE_AVCSPS);
  c->RecordWritten(0, h264enc::PARA_SET_TYPE_PPS);
  EXPECT_EQ(c->PpsIdOffset(0), 0);
  EXPECT_EQ(c->SpsIdOffset(0, 0), 0);
  EXPECT_EQ(c->SpsIdOffsetList(h264enc::PARA_SET_TYPE_AVCSPS)[0], 0);
}

TEST(ParameterSetIdTest, ExpandedPpsListRows) {
  // Two PPS before the expansion: rows 0, 2, 4, ... and 1, 3, 5, ...
  SEncodingParamExt e = Camera(320, 240);
  e.eSpsPpsIdStrategy = h264enc::SPS_PPS_LISTING;
  Carried sCarry;
  {
    Context a(e);
    ASSERT_EQ(a.iRet, 0);
    // Saved inside the block, because the context is gone at its end. From here on only sCarry
    // knows the 320x240 sets.
    sCarry.SaveFrom(a);
  }
  Context b(Camera(640, 480), nullptr);
  SEncodingParamExt e2 = Camera(640, 480);
  e2.eSpsPpsIdStrategy = h264enc::SPS_PPS_LISTING;
  // The carried list holds the 320x240 SPS. 640x480 matches none of it, so it is appended as SPS 1
  // with PPS 1, which the checks below confirm before the expansion.
  Context c(e2, &sCarry.sExisting);
  ASSERT_EQ(c.iRet, 0);
  sCarry.RestoreInto(c);
  ASSERT_EQ(c.p->iPpsNum, 2);
  ASSERT_EQ(c.p->iSpsNum, 2);
  EXPECT_EQ(c.p->pDqIdcMap[0].iSpsId, 1);
  EXPECT_EQ(c.p->pDqIdcMap[0].iPpsId, 1);
  // Grows the list from two PPS to all 57 ids. The checks above it must come first, since they
  // describe the state before the expansion.
  c.Strategy()->ExpandPpsList(c.p);
  EXPECT_EQ(c.p->iPpsNum, 57);
  // The step between periods equals the number of PPS before the expansion. For p = 3 the two rows
  // give 6 and 7; for p = 28 they give 56 and, after the wrap, 0.
  for (uint32_t p = 0; p < 57; ++p) {
    EXPECT_EQ(c.Strategy()->CurrentPpsId(0, p), (2 * p) % 57);
    EXPECT_EQ(c.Strategy()->CurrentPpsId(1, p), (2 * p + 1) % 57);
  }
  for (int32_t s = 0; s < 57; ++s) {
    EXPECT_EQ(c.p->pPPSArray[s].uiPpsId, static_cast<uint32_t>(s));
    EXPECT_EQ(c.p->pPPSArray[s].uiSpsId, static_cast<uint32_t>(s % 2));
  }
}

TEST(ParameterSetIdTest, ThirtyThirdDistinctSpsRestartsTheList) {
  Carried sCarry;
  bool bHave = false;
  for (int32_t k = 0; k < 33; ++k) {
    // Each width is one macroblock more than the last, from 64 up to 576, so no SPS equals an
    // earlier one and every pass has to add an entry.
    SEncodingParamExt e = Camera(64 + 16 * k, 64);
    e.eSpsPpsIdStrategy = h264enc::SPS_LISTING;
    Context c(e, bHave ? &sCarry.sExisting : nullptr);
    ASSERT_EQ(c.iRet, 0) << k;
    if (bHave) sCarry.RestoreInto(c);
    // Entries 0 to 31 fill the list. The 33rd SPS, at k = 32, finds it full, so the list starts
    // over with this SPS as id 0 and a count of 1.
    const int32_t iExpected = k < 32 ? k : 0;
    EXPECT_EQ(c.p->pDqIdcMap[0].iSpsId, iExpected) << k;
    EXPECT_EQ(c.p->iSpsNum, k < 32 ? k + 1 : 1) << k;
    // Must happen before the end of the pass, where c is destroyed. The next pass builds its
    // context from this state.
    sCarry.SaveFrom(c);
    bHave = true;
  }
}

#if !defined(PXNE_H264ENC_NO_TOOLS)
// Per strategy: the SPS ids, and each PPS's (id, SPS id), in stream order over many IDRs.
struct IdStream {
  std::vector<int64_t> aSpsIds;
  std::vector<std::pair<int64_t, int64_t>> aPps;
  // In macroblocks, and parallel to aSpsIds: entry i of both comes from the same SPS.
  std::vector<int64_t> aSpsWidths;
};

// The expected count covers units of every kind, so a lost or extra unit is reported even if the
// remaining ids look right. The checks here do not stop the caller, which must test the list sizes
// before it indexes them.
IdStream ReadIds(const std::vector<uint8_t>& aBytes, size_t uiExpectedUnits) {
  std::string sLog;
  const std::vector<TracedUnit> aUnits = Trace(aBytes, &sLog);
  // The log of many pictures is long, so a failure prints only its first 4000 characters.
  EXPECT_EQ(aUnits.size(), uiExpectedUnits) << sLog.substr(0, 4000);
  EXPECT_EQ(TraceProblems(sLog), "");
  IdStream s;
  for (const TracedUnit& u : aUnits) {
    if (u.sKind == kSps) {
      s.aSpsIds.push_back(u["seq_parameter_set_id"]);
      s.aSpsWidths.push_back(u["pic_width_in_mbs_minus1"] + 1);
    } else if (u.sKind == kPps) {
      s.aPps.push_back({u["pic_parameter_set_id"], u["seq_parameter_set_id"]});
    }
  }
  return s;
}

TEST(ParameterSetIdTest, ConstantIdsOverManyIdrs) {
  SEncodingParamExt e = Camera(320, 240);
  e.eSpsPpsIdStrategy = h264enc::CONSTANT_ID;
  Context c(e);
  ASSERT_EQ(c.iRet, 0);
  std::vector<uint8_t> a;
  // 40 pictures go past the 32 SPS ids, so an id that crept up would show. Each picture has one
  // SPS and one PPS, which gives the 80 units expected below.
  for (int32_t k = 0; k < 40; ++k) {
    const std::vector<uint8_t> b = IdrParameterSets(c.p);
    a.insert(a.end(), b.begin(), b.end());
  }
  const IdStream s = ReadIds(a, 80);
  for (int64_t id : s.aSpsIds) EXPECT_EQ(id, 0);
  for (const auto& p : s.aPps) EXPECT_EQ(p, std::make_pair(int64_t{0}, int64_t{0}));
}

TEST(ParameterSetIdTest, IncreasingIdsWrapOverManyIdrs) {
  SEncodingParamExt e = Camera(320, 240);
  e.eSpsPpsIdStrategy = h264enc::INCREASING_ID;
  Context c(e);
  ASSERT_EQ(c.iRet, 0);
  std::vector<uint8_t> a;
  // More than 57, so both id ranges wrap within the stream. From k = 32 on, the SPS and PPS ids of
  // a picture differ, which is what makes the pairing check below meaningful.
  const int32_t n = 60;
  for (int32_t k = 0; k < n; ++k) {
    const std::vector<uint8_t> b = IdrParameterSets(c.p);
    a.insert(a.end(), b.begin(), b.end());
  }
  const IdStream s = ReadIds(a, 2 * n);
  ASSERT_EQ(s.aSpsIds.size(), static_cast<size_t>(n));
  ASSERT_EQ(s.aPps.size(), static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    EXPECT_EQ(s.aSpsIds[k], k % 32) << k;
    EXPECT_EQ(s.aPps[k].first, k % 57) << k;
    EXPECT_EQ(s.aPps[k].second, s.aSpsIds[k]) << k;  // each PPS names the SPS written with it
  }
}

TEST(ParameterSetIdTest, SimulcastLayersKeepTheirOwnSetsUnderIncreasingIds) {
  // The strategy is left as FillDefaultParams sets it; the ids expected below are those of the
  // increasing rule.
  Context c(TwoLayers(true));
  ASSERT_EQ(c.iRet, 0);
  EXPECT_EQ(c.p->pDqIdcMap[1].iSpsId, 1);
  EXPECT_EQ(c.p->pDqIdcMap[1].iPpsId, 1);
  std::vector<uint8_t> a;
  const int32_t n = 20;
  for (int32_t k = 0; k < n; ++k) {
    const std::vector<uint8_t> b = IdrParameterSets(c.p);
    a.insert(a.end(), b.begin(), b.end());
  }
  // Four units per picture, an SPS and a PPS for each of the two layers. Picture k uses ids 2k and
  // 2k + 1, so the 40 SPS wrap at picture 16 while the 40 PPS stay below 57.
  const IdStream s = ReadIds(a, 4 * n);
  ASSERT_EQ(s.aSpsIds.size(), static_cast<size_t>(2 * n));
  for (int32_t k = 0; k < 2 * n; ++k) {
    EXPECT_EQ(s.aSpsIds[k], k % 32) << k;
    // Even entries belong to the 320-wide layer (20 macroblocks), odd ones to the 640-wide layer
    // (40).
    EXPECT_EQ(s.aSpsWidths[k], k % 2 == 0 ? 20 : 40) << k;
    EXPECT_EQ(s.aPps[k].first, k % 57) << k;
    EXPECT_EQ(s.aPps[k].second, s.aSpsIds[k]) << k;
  }
  // The parameter-set call of the interface writes both layers' SPS too.
  h264enc::SFrameOutputInfo sFbi;
  memset(&sFbi, 0, sizeof(sFbi));
  // Uses the same context after 20 pictures, so the ids have moved on. The checks below therefore
  // compare them with each other and not with fixed numbers.
  ASSERT_EQ(h264enc::WriteParameterSetsToOutput(c.p, &sFbi), 0);
  EXPECT_EQ(sFbi.asLayerOutput[0].iNalCount, c.p->iSpsNum + c.p->iPpsNum);
  const IdStream t = ReadIds(Concat(sFbi), 4);
  ASSERT_EQ(t.aSpsWidths.size(), 2u);
  EXPECT_EQ(t.aSpsWidths[0], 20);
  EXPECT_EQ(t.aSpsWidths[1], 40);
  EXPECT_NE(t.aSpsIds[0], t.aSpsIds[1]);
  EXPECT_EQ(t.aPps[0].second, t.aSpsIds[0]);
  EXPECT_EQ(t.aPps[1].second, t.aSpsIds[1]);
}

TEST(ParameterSetIdTest, SpsListingFindsEarlierSetsAfterReinitialisation) {
  Carried sCarry;
  std::vector<uint8_t> a;
  // The height stays at 240, so the width alone decides whether an SPS is already listed. 640, 320
  // and 480 are new on first sight and get ids 0, 1 and 2; the repeated 640 and 320 must find
  // theirs again.
  const int32_t aWidths[] = {640, 320, 640, 480, 320};
  const int32_t aIndex[] = {0, 1, 0, 2, 1};
  size_t uiUnits = 0;
  for (int32_t k = 0; k < 5; ++k) {
    SEncodingParamExt e = Camera(aWidths[k], 240);
    e.eSpsPpsIdStrategy = h264enc::SPS_LISTING;
    Context c(e, k > 0 ? &sCarry.sExisting : nullptr);
    ASSERT_EQ(c.iRet, 0);
    if (k > 0) sCarry.RestoreInto(c);
    EXPECT_EQ(c.p->pDqIdcMap[0].iSpsId, aIndex[k]) << k;
    EXPECT_EQ(c.p->pPPSArray[0].uiSpsId, static_cast<uint32_t>(aIndex[k]));
    for (int32_t i = 0; i < 3; ++i) {
      const std::vector<uint8_t> b = IdrParameterSets(c.p);
      a.insert(a.end(), b.begin(), b.end());
      // Read from the context for each picture, because the whole list is written each time and it
      // grows as new sizes appear.
      uiUnits += static_cast<size_t>(c.p->iSpsNum + c.p->iPpsNum);
    }
    sCarry.SaveFrom(c);
  }
  const IdStream s = ReadIds(a, uiUnits);
  // Every listed SPS keeps its id and size whenever it is written.
  for (size_t i = 0; i < s.aSpsIds.size(); ++i) {
    const int64_t id = s.aSpsIds[i];
    ASSERT_GE(id, 0);
    ASSERT_LT(id, 3);
    // By id the widths are 40, 20 and 30 macroblocks.
    EXPECT_EQ(s.aSpsWidths[i], (id == 0 ? 640 : id == 1 ? 320 : 480) / 16);
  }
  // The last run is 320 wide, so its PPS 0 must name SPS 1 and not the most recently added SPS 2.
  EXPECT_EQ(s.aPps.back(), std::make_pair(int64_t{0}, int64_t{1}));
}

// SPS listing with increasing PPS ids: the listed SPS keep their ids, which every PPS names.
TEST(ParameterSetIdTest, SpsListingWithIncreasingPpsIds) {
  SEncodingParamExt e = Camera(320, 240);
  e.eSpsPpsIdStrategy = h264enc::SPS_LISTING_AND_PPS_INCREASING;
  Carried sCarry;
  std::vector<uint8_t> a;
  size_t uiUnits = 0;
  const int32_t aWidths[] = {320, 640, 320};
  for (int32_t k = 0; k < 3; ++k) {
    SEncodingParamExt ek = e;
    ek.iPicWidth = aWidths[k];
    // The layer width has to follow the picture width, since the two are separate settings.
    ek.sSpatialLayers[0].iVideoWidth = aWidths[k];
    Context c(ek, k > 0 ? &sCarry.sExisting : nullptr);
    ASSERT_EQ(c.iRet, 0);
    if (k > 0) sCarry.RestoreInto(c);
    for (int32_t i = 0; i < 30; ++i) {
      const std::vector<uint8_t> b = IdrParameterSets(c.p);
      a.insert(a.end(), b.begin(), b.end());
      uiUnits += static_cast<size_t>(c.p->iSpsNum + c.p->iPpsNum);
    }
    sCarry.SaveFrom(c);
  }
  const IdStream s = ReadIds(a, uiUnits);
  for (size_t i = 0; i < s.aSpsIds.size(); ++i) {
    // 320 was seen first and has id 0, 640 has id 1. The third run returns to 320 and must not add
    // another entry.
    EXPECT_EQ(s.aSpsWidths[i], s.aSpsIds[i] == 0 ? 20 : 40) << i;
  }
  // In front of IDR pictures the listed sets are written as they are.
  ASSERT_EQ(s.aPps.size(), 90u);
  for (size_t k = 0; k < s.aPps.size(); ++k) {
    // Three runs of 30 pictures with one PPS each. k / 30 is the run, and only the middle one, k =
    // 30 to 59, uses the 640-wide SPS 1.
    EXPECT_EQ(s.aPps[k].first, 0) << k;
    EXPECT_EQ(s.aPps[k].second, (k / 30) == 1 ? 1 : 0) << k;
  }
  // The parameter-set call moves the PPS id on each time; the SPS ids stay.
  Context c(e, &sCarry.sExisting);
  ASSERT_EQ(c.iRet, 0);
  sCarry.RestoreInto(c);
  std::vector<uint8_t> b;
  for (int32_t i = 0; i < 60; ++i) {
    h264enc::SFrameOutputInfo sFbi;
    memset(&sFbi, 0, sizeof(sFbi));
    ASSERT_EQ(h264enc::WriteParameterSetsToOutput(c.p, &sFbi), 0);
    const std::vector<uint8_t> d = Concat(sFbi);
    b.insert(b.end(), d.begin(), d.end());
  }
  // Each call writes the two listed SPS and one PPS, hence three units. 60 calls are enough to
  // pass the wrap of the PPS id at 57.
  const IdStream t = ReadIds(b, 60 * 3);
  ASSERT_EQ(t.aPps.size(), 60u);
  for (size_t k = 0; k < 60; ++k) {
    EXPECT_EQ(t.aPps[k].first, static_cast<int64_t>(k % 57)) << k;
    EXPECT_EQ(t.aPps[k].second, 0) << k;
    // The SPS come in pairs per call, so call k owns entries 2k and 2k + 1.
    EXPECT_EQ(t.aSpsIds[2 * k], 0);
    EXPECT_EQ(t.aSpsIds[2 * k + 1], 1);
  }
}

TEST(ParameterSetIdTest, SpsAndPpsListingUsesADifferentPpsEachIdrPeriod) {
  SEncodingParamExt e = Camera(320, 240);
  e.eSpsPpsIdStrategy = h264enc::SPS_PPS_LISTING;
  Context c(e);
  ASSERT_EQ(c.iRet, 0);
  const std::vector<uint8_t> a = IdrParameterSets(c.p);
  // A single IDR picture already carries one SPS and all 57 PPS, so later periods can switch PPS
  // without announcing a new one.
  const IdStream s = ReadIds(a, 1 + 57);
  ASSERT_EQ(s.aPps.size(), 57u);
  for (int64_t k = 0; k < 57; ++k) EXPECT_EQ(s.aPps[k], std::make_pair(k, int64_t{0}));
  // The slice of IDR period u names PPS (u mod 57).
  c.p->uiDependencyId = 0;
  // No frame is encoded here, so the layer and the NAL type are set by hand before the layer is
  // prepared.
  c.p->eNalType = h264enc::NAL_UNIT_CODED_SLICE_IDR;
  // The picture id runs one ahead of the PPS: 1 selects PPS 0, 57 selects 56, and 58 wraps back to
  // 0.
  for (uint16_t uiIdr : {1, 2, 3, 57, 58}) {
    c.p->pSvcParam->asLayerState[0].uiIdrPicId = uiIdr;
    h264enc::PrepareCurrentLayer(c.p);
    EXPECT_EQ(c.p->ppDqLayerList[0]->ppSliceInLayer[0]->sSliceHeader.uiPpsId, (uiIdr - 1u) % 57u);
  }
}
#endif  // !PXNE_H264ENC_NO_TOOLS

// The subset SPS of a second, non-simulcast layer, read by a test-side parser (FFmpeg does not
// trace type 15).
TEST(ParameterSetsTest, SubsetSpsOfTheEnhancementLayer) {
  Context c(TwoLayers(false));
  ASSERT_EQ(c.iRet, 0);
  EXPECT_EQ(c.p->iSpsNum, 1);
  EXPECT_EQ(c.p->iSubsetSpsNum, 1);
  EXPECT_EQ(c.p->iPpsNum, 2);
  EXPECT_EQ(c.p->pDqIdcMap[0].iPpsId, 0);
  EXPECT_EQ(c.p->pDqIdcMap[0].iSpsId, 0);
  EXPECT_EQ(c.p->pDqIdcMap[1].iPpsId, 1);
  // Both layers use SPS id 0 without a clash, because SPS and subset SPS are numbered separately.
  EXPECT_EQ(c.p->pDqIdcMap[1].iSpsId, 0);
  EXPECT_EQ(c.p->pDqIdcMap[1].uiSpatialId, 1);
  const std::vector<uint8_t> a = IdrParameterSets(c.p);
  const auto aNals = h264enc_test::SplitAnnexB(a.data(), a.size());
  ASSERT_EQ(aNals.size(), 4u);
  // The low five bits of the first byte are the NAL type: 7 for SPS, 15 for subset SPS, 8 for PPS.
  // The bits above them hold nal_ref_idc, so 0x6F splits into 3 and 15.
  EXPECT_EQ(aNals[0][0] & 0x1F, 7);
  EXPECT_EQ(aNals[1][0] & 0x1F, 15);
  EXPECT_EQ(aNals[1][0] >> 5, 3);
  EXPECT_EQ(aNals[2][0] & 0x1F, 8);
  EXPECT_EQ(aNals[3][0] & 0x1F, 8);

  // Every read consumes bits, so the order below is the syntax itself. Reads whose result is not
  // checked must stay, or all later fields would be read from the wrong position.
  RbspReader r(aNals[1]);
  EXPECT_EQ(r.U(8), 83u);  // profile_idc: scalable baseline
  EXPECT_EQ(r.U(4), 0u);   // constraint_set0..3: the layer's configured profile is 83
  EXPECT_EQ(r.U(4), 0u);
  r.U(8);                  // level_idc
  EXPECT_EQ(r.Ue(), 0u);   // seq_parameter_set_id
  EXPECT_EQ(r.Ue(), 1u);   // chroma_format_idc
  EXPECT_EQ(r.Ue(), 0u);
  EXPECT_EQ(r.Ue(), 0u);
  EXPECT_EQ(r.U(2), 0u);   // no transform bypass, no scaling matrix
  EXPECT_EQ(r.Ue(), 11u);  // log2_max_frame_num_minus4
  EXPECT_EQ(r.Ue(), 0u);   // pic_order_cnt_type
  EXPECT_EQ(r.Ue(), 12u);
  r.Ue();                  // max_num_ref_frames
  EXPECT_EQ(r.U(1), 1u);   // gaps allowed with two layers
  EXPECT_EQ(r.Ue(), 39u);  // 640 / 16 - 1
  EXPECT_EQ(r.Ue(), 21u);  // 352 / 16 - 1
  EXPECT_EQ(r.U(1), 1u);   // frame_mbs_only_flag
  EXPECT_EQ(r.U(1), 0u);   // direct_8x8_inference_flag
  EXPECT_EQ(r.U(1), 0u);   // no cropping
  EXPECT_EQ(r.U(1), 0u);   // no VUI
  EXPECT_EQ(r.U(1), 1u);   // inter_layer_deblocking_filter_control_present_flag
  EXPECT_EQ(r.U(2), 0u);   // extended_spatial_scalability_idc
  EXPECT_EQ(r.U(1), 0u);   // chroma_phase_x_plus1_flag
  EXPECT_EQ(r.U(2), 1u);   // chroma_phase_y_plus1
  EXPECT_EQ(r.U(1), 0u);   // seq_tcoeff_level_prediction_flag
  EXPECT_EQ(r.U(1), 1u);   // slice_header_restriction_flag
  EXPECT_EQ(r.U(1), 0u);   // svc_vui_parameters_present_flag
  EXPECT_EQ(r.U(1), 0u);   // additional_extension2_flag
  // Ending exactly at the trailing bits shows that no field is missing or extra, which the single
  // values could not prove.
  EXPECT_TRUE(r.AtTrailingBits());
  EXPECT_FALSE(r.Overran());

  // Both PPS: the second names the subset SPS.
  RbspReader p1(aNals[3]);
  // The first value is the PPS id, the second the SPS id it refers to.
  EXPECT_EQ(p1.Ue(), 1u);
  EXPECT_EQ(p1.Ue(), 0u);
  // The base SPS says it is the base of a scalable stream.
  RbspReader s0(aNals[0]);
  EXPECT_EQ(s0.U(8), 66u);
  // Binary 1110: the fourth flag is clear. The single-layer 1080p case expects constraint_set2 to
  // be 0, so the third flag is what differs for a base layer.
  EXPECT_EQ(s0.U(4), 0xEu);  // constraint_set0, 1 and 2
}

TEST(ParameterSetsTest, ListedLayerEntriesOverflowFails) {
  SEncodingParamExt e = Camera(320, 240);
  e.eSpsPpsIdStrategy = h264enc::SPS_LISTING;
  Context c(e);
  ASSERT_EQ(c.iRet, 0);
  h264enc::SFrameOutputInfo sFbi;
  memset(&sFbi, 0, sizeof(sFbi));
  // The cursor starts at the first entry although the count below claims 127 are used. Only the
  // count is near the limit, so the entries written still lie inside the array.
  h264enc::SLayerOutputInfo* pCursor = &sFbi.asLayerOutput[0];
  pCursor->pBsBuf = c.p->pFrameBs;
  pCursor->pNalLengthInByte = c.p->pOut->pNalLen;
  int32_t iLayers = 127;  // two more entries pass the limit of 128
  int32_t iSize = 0;
  // The listed writer adds two entries, so 127 becomes 129, the number that appears in the logged
  // message.
  EXPECT_EQ(h264enc::WriteSavcParasetListed(c.p, 1, &pCursor, &iLayers, &iSize,
                                            h264enc::videoFrameTypeIDR),
            h264enc::ENC_RETURN_UNEXPECTED);
  // A failed call reports no bytes to the caller, yet the IDR picture id checked below has already
  // advanced.
  EXPECT_EQ(iSize, 0);
  EXPECT_TRUE(c.sLog.sCapture.Has("WriteSavcParaset(), iLayerNum(129) > MAX_LAYER_NUM_OF_FRAME(128)!"));
  EXPECT_EQ(c.p->pSvcParam->asLayerState[0].uiIdrPicId, 1);
}

}  // namespace
