/*
 * Checks how a translated parameter record is corrected or refused, and how the slice-thread count
 * is then worked out from it. Record builds a record from the caller's defaults plus a case's
 * edit, RunCases validates it with a fresh capturing logger, and the result code, the logged text
 * and the corrected fields are compared in turn. GetMultipleThreadIdc is exercised last and needs
 * a record that has already passed ParamValidationExt, since it works on the corrected slice
 * settings. The picture sizes are chosen for their macroblock counts, so changing one changes the
 * expected slice numbers with it.
 */
#include "h264enc/core/param_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "h264enc/core/encoder_test_util.h"
#include "h264enc/dsp/cpu_features.h"

using h264enc::SKestSvcCodingParam;
using h264enc_test::CapturingLogger;

namespace {

// A caller's record with a picture size and bit rate set, translated.
SKestSvcCodingParam Record(int32_t iWidth, int32_t iHeight,
                           const std::function<void(h264enc::SEncodingParamExt&)>& fnEdit = {}) {
  // Defaults come first and the case's edit last, so an edit can override even the size, bit rate
  // or frame rate set here; the case without a target bit rate depends on that by setting it back
  // to 0.
  h264enc::SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  e.iPicWidth = iWidth;
  e.iPicHeight = iHeight;
  e.iTargetBitrate = 1000000;
  e.fMaxFrameRate = 30;
  // An empty std::function tests false; calling it would throw std::bad_function_call, so callers
  // that want plain defaults can leave the argument out.
  if (fnEdit) fnEdit(e);
  SKestSvcCodingParam p;
  // The destination is filled before the translation, so that the caller's values land on top of
  // the defaults and not the other way round.
  h264enc::FillDefaultCodingParam(&p);
  h264enc::ParamExtTranslate(&p, e);
  return p;
}

// One row of a validation table. The edit runs on the caller's record before translation, whereas
// the check sees the translated record after validation, so the two take different types.
struct Case {
  const char* pName;
  std::function<void(h264enc::SEncodingParamExt&)> fnEdit;
  int32_t iResult;
  const char* pLog;  // a line that must appear, or null
  // May be left empty, as the refused cases do, since a record that fails has no corrected state
  // worth comparing.
  std::function<void(const SKestSvcCodingParam&)> fnCheck;
};

// Validates one record per case at a shared picture size. Expectations are non-fatal, so a failing
// case does not hide the ones after it, and its check still runs.
void RunCases(int32_t iWidth, int32_t iHeight, const std::vector<Case>& asCases) {
  for (const Case& c : asCases) {
    // Failures inside the loop all report the same source position; the trace adds the case name
    // that tells them apart.
    SCOPED_TRACE(c.pName);
    // Logger and record are made anew for each case: a line captured earlier could otherwise
    // satisfy a later case, and corrections would carry over.
    CapturingLogger sLog;
    SKestSvcCodingParam p = Record(iWidth, iHeight, c.fnEdit);
    EXPECT_EQ(h264enc::ParamValidationExt(sLog.Header(), &p), c.iResult) << sLog.sCapture.All();
    if (c.pLog != nullptr) {
      EXPECT_TRUE(sLog.sCapture.Has(c.pLog)) << sLog.sCapture.All();
    }
    if (c.fnCheck) c.fnCheck(p);
  }
}

}  // namespace

TEST(ParamValidationTest, LevelTableFollowsTableA1) {
  // Fatal on purpose: the loop below indexes three local arrays of 17 entries, and a larger table
  // would read past their ends.
  ASSERT_EQ(h264enc::kLevelCount, 17);
  // Compared by index, so the row order is part of the check. Level 1b, written as 9, sits between
  // 10 and 11 because its bit rate of 128 lies between 64 and 192; sorting by idc would break the
  // rising order of rates.
  const int32_t kIdc[] = {10, 9, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52};
  const uint32_t kMaxBr[] = {64,    128,   192,   384,   768,   2000,  4000,   4000,  10000,
                             14000, 20000, 20000, 50000, 50000, 135000, 240000, 240000};
  // Frame sizes in macroblocks: 1280x720 is 80 x 45 = 3600, exactly what level 3.1 holds.
  const uint32_t kMaxFs[] = {99,   99,   396,  396,  396,  396,   792,   1620, 1620,
                             3600, 5120, 8192, 8192, 8704, 22080, 36864, 36864};
  for (int i = 0; i < h264enc::kLevelCount; ++i) {
    EXPECT_EQ(h264enc::g_ksLevelLimits[i].uiLevelIdc, kIdc[i]);
    EXPECT_EQ(h264enc::g_ksLevelLimits[i].uiMaxBR, kMaxBr[i]) << kIdc[i];
    EXPECT_EQ(h264enc::g_ksLevelLimits[i].uiMaxFS, kMaxFs[i]) << kIdc[i];
    EXPECT_TRUE(h264enc::IsKnownLevelIdc(kIdc[i]));
  }
  // Quarter samples: -2048 is 512 whole rows upwards, and the 255 of level 1 is 63.75 rows
  // downwards.
  EXPECT_EQ(h264enc::FindLevelLimits(31)->iMinVmv, -2048);
  EXPECT_EQ(h264enc::FindLevelLimits(10)->iMaxVmv, 255);
  // In macroblocks, enough for 12 pictures of 352x288, as 4752 / 396 = 12.
  EXPECT_EQ(h264enc::FindLevelLimits(21)->uiMaxDPBMbs, 4752u);
  EXPECT_EQ(h264enc::FindLevelLimits(33)->uiLevelIdc, 52);  // absent: level 5.2's entry
  // FindLevelLimits hands back an entry even for a level without a row, so it cannot tell a caller
  // whether the level exists; IsKnownLevelIdc is the question to ask first. 0, the unspecified
  // level, counts as unknown too.
  EXPECT_FALSE(h264enc::IsKnownLevelIdc(0));
  EXPECT_FALSE(h264enc::IsKnownLevelIdc(33));
}

// Takes a camera record with nothing but size, rate and frame rate given, and checks what
// validation fills in. Other tests change one setting against this baseline.
TEST(ParamValidationTest, CameraDefaultsAreCompleted) {
  CapturingLogger sLog;
  SKestSvcCodingParam p = Record(1280, 720);
  ASSERT_EQ(h264enc::ParamValidationExt(sLog.Header(), &p), 0) << sLog.sCapture.All();
  EXPECT_TRUE(sLog.sCapture.Has("Warning:Change QP Range from(0,51) to (12,42)"));
  EXPECT_EQ(p.iMinQp, 12);
  EXPECT_EQ(p.iMaxQp, 42);
  EXPECT_FALSE(p.bMdLocalSad);
  EXPECT_EQ(p.iNumRefFrame, 1);
  EXPECT_EQ(p.iMaxNumRefFrame, 1);
  EXPECT_EQ(p.sSpatialLayers[0].uiProfileIdc, 66);
  // 240000 units of 1200 bits per second make 288000000, the same as the level 5.2 entry that
  // FindLevelLimits falls back on; the product still fits an int32_t.
  EXPECT_EQ(p.sSpatialLayers[0].iMaxSpatialBitrate, 240000 * 1200);
  EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceNum, 1u);
  // A single slice has no size limit to keep, so the constraint from the caller's defaults is
  // cleared rather than left beside a mode that does not use it.
  EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceSizeConstraint, 0u);
  // The flag follows the requested thread count, and the defaults ask for one thread; ThreadCount
  // covers the other requests.
  EXPECT_FALSE(p.bParallelDeblock);
}

// One rule per row at 1280x720, 30 frames and 1000000 bits per second. Rows expecting 0 are
// corrections made in place, rows expecting 2 are invalid settings, and 16 marks rates that do not
// fit together or an unusable reference count.
TEST(ParamValidationTest, RecordRules) {
  using E = h264enc::SEncodingParamExt;
  using P = SKestSvcCodingParam;
  RunCases(1280, 720, {
      {"usage 2 fails", [](E& e) { e.iUsageType = 2; }, 2,
       "Error:ParamValidationExt(),Invalid usage type = 2", {}},
      {"screen content with two layers fails",
       [](E& e) {
         e.iUsageType = 1;
         e.iSpatialLayerNum = 2;
         e.sSpatialLayers[0].iVideoWidth = 640;
         e.sSpatialLayers[0].iVideoHeight = 360;
         e.sSpatialLayers[1].iVideoWidth = 1280;
         e.sSpatialLayers[1].iVideoHeight = 720;
         // Constant ids, because a listing strategy on several scalable layers is corrected and
         // logged on its own account and would blur what this row tests.
         e.eSpsPpsIdStrategy = 0;
       },
       2, "ParamValidation(),Invalid the number of Spatial layer(2)for screen content", {}},
      {"screen content gets scene change detection",
       [](E& e) {
         // Usage type 1 is screen content. The detection is switched off beforehand so that its
         // return to true can be put down to validation.
         e.iUsageType = 1;
         e.bEnableSceneChangeDetect = false;
       },
       0, "Info:ParamValidation(), screen change detection should be turned on",
       [](const P& p) {
         EXPECT_TRUE(p.bEnableSceneChangeDetect);
         EXPECT_FALSE(p.bEnableBackgroundDetection);
         EXPECT_FALSE(p.bMdLocalSad);
         // The default range 0..51 narrows by content under rate control: 12..42 for camera,
         // 26..35 for plain screen content and 8..35 once bSCCOpt is set.
         EXPECT_EQ(p.iMinQp, 26);
         EXPECT_EQ(p.iMaxQp, 35);
       }},
      {"screen content optimisations: QP 8..35, low complexity, no 8x8 transform",
       [](E& e) {
         e.iUsageType = 1;
         e.bSCCOpt = true;
         // Complexity and transform are both set against the optimisations, so one row shows two
         // corrections; the log is matched for the transform alone.
         e.iComplexityMode = 2;
         e.bTrans8x8 = true;
       },
       0, "Warning:ParamValidation(), transform 8x8 should be equal to 0",
       [](const P& p) {
         EXPECT_EQ(p.iMinQp, 8);
         EXPECT_EQ(p.iMaxQp, 35);
         EXPECT_EQ(p.iComplexityMode, 0);
         EXPECT_FALSE(p.bTrans8x8);
       }},
      {"screen content with a listing strategy gets constant ids",
       [](E& e) {
         e.iUsageType = 1;
         e.eSpsPpsIdStrategy = 6;
       },
       0, "with iUsageType (1) not supported! eSpsPpsIdStrategy adjusted to CONSTANT_ID",
       [](const P& p) { EXPECT_EQ(p.eSpsPpsIdStrategy, 0); }},
      {"loop filter beta offset 7 fails", [](E& e) { e.iLoopFilterBetaOffset = 7; }, 2,
       "Invalid iLoopFilterDisableIdc(0) or iLoopFilterAlphaC0Offset(0) or "
       "iLoopFilterBetaOffset(7)!",
       {}},
      {"loop filter idc 3 fails", [](E& e) { e.iLoopFilterDisableIdc = 3; }, 2, nullptr, {}},
      {"chroma QP offset 13 becomes 0", [](E& e) { e.iChromaQpOffset = 13; }, 0,
       "change iChromaQpOffset to 0", [](const P& p) { EXPECT_EQ(p.iChromaQpOffset, 0); }},
      {"chroma QP offset -12 stays", [](E& e) { e.iChromaQpOffset = -12; }, 0, nullptr,
       [](const P& p) { EXPECT_EQ(p.iChromaQpOffset, -12); }},
      {"output 20 of input 30 is corrected to 30",
       [](E& e) { e.sSpatialLayers[0].fFrameRate = 20; }, 0,
       "AUTO CORRECT: Invalid settings in input frame rate(30.000000) and output frame "
       "rate(20.000000) of layer #0",
       [](const P& p) {
         // The rate is held twice, in the layer state and in the layer's parameters. Both must be
         // corrected, or later code would work at 20 or 30 depending on which copy it reads.
         EXPECT_EQ(p.asLayerState[0].fOutputFrameRate, 30.0f);
         EXPECT_EQ(p.sSpatialLayers[0].fFrameRate, 30.0f);
       }},
      {"rate control mode 4 fails", [](E& e) { e.iRCMode = 4; }, 2,
       "ParamValidation(),Invalid iRCMode = 4", {}},
      {"no target bit rate fails under rate control", [](E& e) { e.iTargetBitrate = 0; }, 16,
       "Invalid bitrate settings in total configure, bitrate= 0", {}},
      {"rate control off needs no bit rate and keeps the QP range",
       [](E& e) {
         // -1 switches rate control off. The same zero bit rate is refused with 16 in the row
         // before, and the QP range is left at 0..51 instead of being narrowed.
         e.iRCMode = -1;
         e.iTargetBitrate = 0;
       },
       0, nullptr,
       [](const P& p) {
         EXPECT_EQ(p.iMinQp, 0);
         EXPECT_EQ(p.iMaxQp, 51);
       }},
      {"a layer bit rate below the frame rate fails",
       [](E& e) { e.sSpatialLayers[0].iSpatialBitrate = 20; }, 16,
       "Invalid bitrate settings in layer 0, bitrate= 20 at FrameRate(30.000000)", {}},
      {"layer bit rates above the total fail",
       [](E& e) { e.sSpatialLayers[0].iSpatialBitrate = 2000000; }, 16,
       "the sum of each layer bitrate(2000000) is larger than total bitrate setting(1000000)", {}},
      {"a maximum below the layer rate fails",
       [](E& e) { e.sSpatialLayers[0].iMaxSpatialBitrate = 500000; }, 16,
       "MaxSpatialBitrate (500000) should be larger than SpatialBitrate (1000000)", {}},
      {"a maximum equal to the layer rate passes with a note",
       [](E& e) { e.sSpatialLayers[0].iMaxSpatialBitrate = 1000000; }, 0,
       "Info:Setting MaxSpatialBitrate (1000000) the same at SpatialBitrate (1000000)", {}},
      {"no maximum at level 3.1 takes the level's",
       [](E& e) { e.sSpatialLayers[0].uiLevelIdc = 31; }, 0,
       "set iMaxSpatialBitrate to 16800000 from level (31)",
       [](const P& p) { EXPECT_EQ(p.sSpatialLayers[0].iMaxSpatialBitrate, 14000 * 1200); }},
      {"a maximum above the level raises the level",
       [](E& e) {
         // Level 3.1 allows 14000 x 1200 = 16800000, less than the 20000000 asked for. Level 3.2
         // allows 20000 x 1200 = 24000000, so the level moves up one row and the caller's maximum
         // is kept.
         e.sSpatialLayers[0].uiLevelIdc = 31;
         e.sSpatialLayers[0].iMaxSpatialBitrate = 20000000;
       },
       0, "LevelIdc is changed from (31) to (32) according to the iMaxSpatialBitrate(20000000)",
       [](const P& p) { EXPECT_EQ(p.sSpatialLayers[0].uiLevelIdc, 32); }},
      {"an unknown level becomes unspecified", [](E& e) { e.sSpatialLayers[0].uiLevelIdc = 33; },
       0, nullptr, [](const P& p) { EXPECT_EQ(p.sSpatialLayers[0].uiLevelIdc, 0); }},
      {"an unsupported base profile becomes unspecified, then Baseline",
       [](E& e) { e.sSpatialLayers[0].uiProfileIdc = 88; }, 0,
       "Warning:layerId(0) doesn't support profile(88), change to UNSPECIFIC profile",
       [](const P& p) { EXPECT_EQ(p.sSpatialLayers[0].uiProfileIdc, 66); }},
      {"the 8x8 transform asks for High",
       [](E& e) {
         e.bTrans8x8 = true;
         // Main is named explicitly to show that the transform overrides a stated profile: 8x8
         // transforms exist from High (100) upwards.
         e.sSpatialLayers[0].uiProfileIdc = 77;
       },
       0, "layerId(0) using transform 8x8, change to high profile",
       [](const P& p) { EXPECT_EQ(p.sSpatialLayers[0].uiProfileIdc, 100); }},
      {"Baseline with CABAC codes CAVLC",
       [](E& e) {
         e.iEntropyCodingModeFlag = 1;
         // An explicit Baseline wins over the entropy flag, because Baseline has no CABAC. In the
         // next row no profile is named, so the flag wins and the profile becomes High.
         e.sSpatialLayers[0].uiProfileIdc = 66;
       },
       0, "layerId(0) Profile is baseline, Change CABAC to CAVLC",
       [](const P& p) { EXPECT_EQ(p.iEntropyCodingModeFlag, 0); }},
      {"CABAC without a profile is High", [](E& e) { e.iEntropyCodingModeFlag = 1; }, 0, nullptr,
       [](const P& p) {
         EXPECT_EQ(p.sSpatialLayers[0].uiProfileIdc, 100);
         EXPECT_EQ(p.iEntropyCodingModeFlag, 1);
       }},
      {"trellis needs CABAC", [](E& e) { e.bTrellis = e.bTrellisISlice = true; }, 0,
       "RDOQ only support cabac encoding mode",
       [](const P& p) {
         // The defaults code CAVLC, so both trellis flags are dropped; the entropy mode is not
         // switched to suit them, unlike for non-standard SAO below.
         EXPECT_FALSE(p.bTrellis);
         EXPECT_FALSE(p.bTrellisISlice);
       }},
      {"intra block copy is for screen content", [](E& e) { e.bEnableIBC = true; }, 0,
       "bEnableIBC are not supported yet for camera mode",
       [](const P& p) { EXPECT_FALSE(p.bEnableIBC); }},
      {"non-standard SAO turns CABAC on", [](E& e) { e.bEnableNsSao = true; }, 0,
       "iEntropyCodingModeFlag should be turned on for non standard SAO",
       [](const P& p) { EXPECT_EQ(p.iEntropyCodingModeFlag, 1); }},
      {"sub-pixel refinement outside 1..7 becomes 1", [](E& e) { e.iSubPelRefine = 9; }, 0,
       "change iSubPelRefine to 1", [](const P& p) { EXPECT_EQ(p.iSubPelRefine, 1); }},
      {"low complexity refines to one level", [](E& e) { e.iSubPelRefine = 4; }, 0,
       "In LOW_COMPLEXITY Mode, iSubPelRefine set equal to 1",
       [](const P& p) { EXPECT_EQ(p.iSubPelRefine, 1); }},
      {"mid complexity keeps its refinement",
       [](E& e) {
         e.iSubPelRefine = 4;
         // Without this line the default low complexity would bring the 4 down to 1, as the row
         // before shows.
         e.iComplexityMode = 1;
       },
       0, nullptr, [](const P& p) { EXPECT_EQ(p.iSubPelRefine, 4); }},
      {"temporal-layer weight index 2 becomes 0", [](E& e) { e.iTLWIdx = 2; }, 0,
       "Error:ParamValidation(), iTLWIdx!=0 && !=1, auto set to 0!",
       [](const P& p) { EXPECT_EQ(p.iTLWIdx, 0); }},
      {"encoder-initiated LTR needs LTR", [](E& e) { e.bEncInitiativeLTR = true; }, 0,
       "auto disable bEncInitiativeLTR!", [](const P& p) { EXPECT_FALSE(p.bEncInitiativeLTR); }},
      {"memory optimisation turns the analyses off",
       [](E& e) {
         e.bEnablePreMemOpt = true;
         // Set so that the clearing of the flag is visible in the check.
         e.bIsLosslessLink = true;
       },
       0, "is not supported for bEnablePreMemOpt, auto turned off",
       [](const P& p) {
         EXPECT_FALSE(p.bEnableBackgroundDetection);
         EXPECT_FALSE(p.bEnableSceneChangeDetect);
         EXPECT_FALSE(p.bIsLosslessLink);
       }},
      {"the local SAD stays with everything that needs it off",
       [](E& e) {
         // The counterpart of CameraDefaultsAreCompleted, where the local SAD ends up off: with
         // these two analyses disabled it survives validation.
         e.bEnableBackgroundDetection = false;
         e.bEnableAdaptiveQuant = false;
       },
       0, nullptr, [](const P& p) { EXPECT_TRUE(p.bMdLocalSad); }},
      {"long-term references on camera content need three pictures",
       [](E& e) { e.bEnableLongTermReference = true; }, 0, nullptr,
       [](const P& p) {
         // Two long-term pictures and the one that the plain structure needs: 2 + 1 = 3.
         EXPECT_EQ(p.iLTRRefNum, 2);
         EXPECT_EQ(p.iNumRefFrame, 3);
       }},
      {"no reference picture is refused", [](E& e) { e.iNumRefFrame = 0; }, 16,
       "Error:KestCheckRefFrameLimitation failed", {}},
      {"more than 16 reference pictures are capped", [](E& e) { e.iNumRefFrame = 1000; }, 0,
       "iMaxNumRefFrame(1000) exceeds the 16 reference pictures a stream may hold, capped",
       [](const P& p) {
         // The cap applies to the maximum. The count in use is worked out from the coding
         // structure, which needs one picture here, so asking for more does not raise it.
         EXPECT_EQ(p.iMaxNumRefFrame, 16);
         EXPECT_EQ(p.iNumRefFrame, 1);
       }},
      {"a size limit with single slices may be missed", [](E& e) { e.uiMaxNalSize = 1200; }, 0,
       "current layer 0 uiSliceMode (0) settings may not fulfill MaxNalSize = 1200", {}},
  });
}

// Rules that depend on how layers relate: the reference count that a temporal structure needs, the
// order of spatial sizes, and the different ids and profiles of scalable and simulcast layers.
TEST(ParamValidationTest, TemporalAndLayerStructure) {
  using E = h264enc::SEncodingParamExt;
  using P = SKestSvcCodingParam;
  RunCases(1280, 720, {
      {"four temporal layers need four reference pictures",
       [](E& e) { e.iTemporalLayerNum = 4; }, 0, nullptr,
       [](const P& p) {
         // Each temporal layer beyond the first doubles the group of pictures, so four layers give
         // 2 x 2 x 2 = 8.
         EXPECT_EQ(p.uiGopSize, 8u);
         EXPECT_EQ(p.iNumRefFrame, 4);
       }},
      {"intra period 1 needs one", [](E& e) {
         e.iTemporalLayerNum = 1;
         // Every picture is intra and predicts from no other, yet the count stays at 1 and does
         // not drop to 0.
         e.uiIntraPeriod = 1;
       },
       0, nullptr, [](const P& p) { EXPECT_EQ(p.iNumRefFrame, 1); }},
      {"a lower layer larger than the one above fails",
       [](E& e) {
         e.iSpatialLayerNum = 2;
         e.eSpsPpsIdStrategy = 0;
         e.sSpatialLayers[0].iVideoWidth = 1280;
         e.sSpatialLayers[0].iVideoHeight = 720;
         // 400000 + 400000 = 800000 stays below the total of 1000000, so the bit-rate rules cannot
         // be what refuses this record; they would give 16, not 2.
         e.sSpatialLayers[0].iSpatialBitrate = 400000;
         e.sSpatialLayers[1].iVideoWidth = 640;
         // The heights match, so the width alone, 1280 below 640, breaks the order.
         e.sSpatialLayers[1].iVideoHeight = 720;
         e.sSpatialLayers[1].iSpatialBitrate = 400000;
       },
       2, "ParamValidation,Invalid resolution layer(1) resolution(1280 x 720) should be less "
          "than the upper spatial layer resolution(640 x 720)",
       {}},
      {"scalable layers without simulcast use no listing and scalable profiles",
       [](E& e) {
         e.iSpatialLayerNum = 2;
         e.eSpsPpsIdStrategy = 2;
         e.sSpatialLayers[0].iVideoWidth = 640;
         e.sSpatialLayers[0].iVideoHeight = 368;
         e.sSpatialLayers[0].iSpatialBitrate = 300000;
         e.sSpatialLayers[1].iVideoWidth = 1280;
         e.sSpatialLayers[1].iVideoHeight = 720;
         e.sSpatialLayers[1].iSpatialBitrate = 600000;
         // Plain Baseline is asked of the upper layer and becomes 83, Scalable Baseline. Layer 0
         // keeps 66, so that a decoder without the scalable extension can still read the base
         // layer.
         e.sSpatialLayers[1].uiProfileIdc = 66;
       },
       0, "eSpsPpsIdStrategy setting (2) with multiple svc SpatialLayers (2) not supported!",
       [](const P& p) {
         EXPECT_EQ(p.eSpsPpsIdStrategy, 0);
         EXPECT_EQ(p.sSpatialLayers[0].uiProfileIdc, 66);
         EXPECT_EQ(p.sSpatialLayers[1].uiProfileIdc, 83);
       }},
      {"simulcast drops prefix units and listing",
       [](E& e) {
         e.iSpatialLayerNum = 2;
         e.bSimulcastAVC = true;
         e.bPrefixNalAddingCtrl = true;
         e.eSpsPpsIdStrategy = 3;
         e.sSpatialLayers[0].iVideoWidth = 640;
         e.sSpatialLayers[0].iVideoHeight = 368;
         e.sSpatialLayers[0].iSpatialBitrate = 300000;
         e.sSpatialLayers[1].iVideoWidth = 1280;
         e.sSpatialLayers[1].iVideoHeight = 720;
         e.sSpatialLayers[1].iSpatialBitrate = 600000;
       },
       0, "bSimulcastAVC(1) is not compatible with bPrefixNalAddingCtrl(1) true",
       [](const P& p) {
         // Under simulcast a listing strategy falls back to 1, whereas the scalable row before
         // fell back to 0.
         EXPECT_EQ(p.eSpsPpsIdStrategy, 1);
         EXPECT_FALSE(p.bPrefixNalAddingCtrl);
         // Simulcast layers are separate plain streams, so the upper one gets Baseline and not the
         // scalable profile.
         EXPECT_EQ(p.sSpatialLayers[1].uiProfileIdc, 66);
       }},
  });
}

// Slice modes by number: 0 is a single slice, 1 a fixed count, 2 a list of macroblock counts in
// raster order and 3 a limit in bytes. Rate control is on unless a row switches it off, and that
// changes how fixed slices are cut.
TEST(ParamValidationTest, SliceArguments) {
  using E = h264enc::SEncodingParamExt;
  using P = SKestSvcCodingParam;
  auto Mode = [](uint32_t uiMode, uint32_t uiNum) {
    // Captured by value, because the returned edit is stored in a Case and runs after the
    // parameters of Mode are gone; references would dangle.
    return [uiMode, uiNum](E& e) {
      e.sSpatialLayers[0].sSliceArgument.uiSliceMode = uiMode;
      e.sSpatialLayers[0].sSliceArgument.uiSliceNum = uiNum;
    };
  };
  auto SliceNum = [](uint32_t uiNum) {
    return [uiNum](const P& p) { EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceNum, uiNum); };
  };
  RunCases(1280, 720, {
      {"size-limited 1500 under a 1200 NAL limit ends at 1160",
       [](E& e) {
         e.sSpatialLayers[0].sSliceArgument.uiSliceMode = 3;
         e.sSpatialLayers[0].sSliceArgument.uiSliceSizeConstraint = 1500;
         e.uiMaxNalSize = 1200;
       },
       0, "uiSliceSizeConstraint = 1500 ,uiMaxNalsize = 1200, will take uiMaxNalsize!",
       [](const P& p) {
         // 1200 - 40 = 1160. The NAL limit replaces the larger 1500 and costs 20 bytes more than
         // the 20 taken off when there is no such limit.
         EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceSizeConstraint, 1160u);
       }},
      {"size-limited without a NAL limit loses 20 bytes", Mode(3, 0), 0, nullptr,
       [](const P& p) {
         // Mode leaves the constraint alone, so the caller's default of 1500 applies: 1500 - 20 =
         // 1480.
         EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceSizeConstraint, 1480u);
       }},
      {"size-limited at 400 bytes fails",
       [](E& e) {
         e.sSpatialLayers[0].sSliceArgument.uiSliceMode = 3;
         // The boundary itself: a slice limit has to exceed 400 bytes, the room kept for one
         // macroblock, so 400 is already refused.
         e.sSpatialLayers[0].sSliceArgument.uiSliceSizeConstraint = 400;
       },
       2, "invalid iSliceSize (400) settings!should be larger than  MAX_MACROBLOCK_SIZE_IN_BYTE(400)",
       {}},
      {"a NAL limit of 419 fails",
       [](E& e) {
         e.sSpatialLayers[0].sSliceArgument.uiSliceMode = 3;
         // 419 less 20 bytes leaves 399, which is under the 400 that one macroblock may take.
         e.uiMaxNalSize = 419;
       },
       2, "invalid uiMaxNalSize (419) settings!", {}},
      {"slice mode 5 fails", Mode(5, 1), 2, "invalid uiSliceMode (5) settings!", {}},
      {"four fixed slices under rate control: whole groups of macroblocks", Mode(1, 4), 0, nullptr,
       [](const P& p) {
         const auto& a = p.sSpatialLayers[0].sSliceArgument;
         EXPECT_EQ(a.uiSliceNum, 4u);
         // 1280x720 has 3600 macroblocks in rows of 80. An equal share of 900 would be 11.25 rows,
         // so three slices take 12 rows (960) each and the last gets the 9 rows left: 3600 - 2880
         // = 720.
         EXPECT_EQ(a.uiSliceMbNum[0], 960u);
         EXPECT_EQ(a.uiSliceMbNum[1], 960u);
         EXPECT_EQ(a.uiSliceMbNum[2], 960u);
         EXPECT_EQ(a.uiSliceMbNum[3], 720u);
         EXPECT_FALSE(p.bMdLocalSad);
       }},
      {"four fixed slices without rate control: equal shares",
       [Mode](E& e) {
         // The edit that Mode returns is called at once, so that rate control can be switched off
         // on top of it.
         Mode(1, 4)(e);
         e.iRCMode = -1;
       },
       0, nullptr,
       [](const P& p) {
         const auto& a = p.sSpatialLayers[0].sSliceArgument;
         // 3600 / 4 = 900. Without rate control a slice may end in the middle of a macroblock row.
         EXPECT_EQ(a.uiSliceMbNum[0], 900u);
         EXPECT_EQ(a.uiSliceMbNum[3], 900u);
       }},
      {"forty fixed slices are capped at 35",
       [Mode](E& e) {
         Mode(1, 40)(e);
         e.iRCMode = -1;
       },
       0, "uiSliceNum exceed MAX_SLICES_NUM! So setting slice num eqaul to MAX_SLICES_NUM(35)!",
       SliceNum(35)},
      {"one fixed slice is a single slice", Mode(1, 1), 0,
       "uiSliceNum(1) you set for SM_FIXEDSLCNUM_SLICE, now turn to SM_SINGLE_SLICE type!",
       [](const P& p) { EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceMode, 0u); }},
      {"a single-slice record is normalised",
       [](E& e) {
         // Leftovers that single-slice mode has no use for. They must come back as a count of 1
         // and a cleared list, so that the record does not contradict its own mode.
         e.sSpatialLayers[0].sSliceArgument.uiSliceNum = 7;
         e.sSpatialLayers[0].sSliceArgument.uiSliceMbNum[2] = 9;
       },
       0, nullptr,
       [](const P& p) {
         EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceNum, 1u);
         EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceMbNum[2], 0u);
       }},
  });
  // 720 rows are 45 macroblock rows: more than 35 slices.
  CapturingLogger sLog;
  // Mode 2 with an empty list asks for one slice per macroblock row, so the picture height alone
  // decides whether the cap is met.
  SKestSvcCodingParam p = Record(1280, 720, Mode(2, 0));
  EXPECT_EQ(h264enc::ParamValidationExt(sLog.Header(), &p), 2);
  EXPECT_TRUE(sLog.sCapture.Has("invalid uiSliceNum (45) settings more than MAX(35)!"));

  // 1080 is not a multiple of 16 and is coded as 1088 rows: 1088 / 16 = 68 slices.
  RunCases(1920, 1080, {
      {"1920x1088 raster rows: 68 rows fail", Mode(2, 0), 2,
       "invalid uiSliceNum (68) settings more than MAX(35)!", {}},
  });
  // 320x240 is 20 x 15 = 300 macroblocks, the total that the lists below fall short of or
  // overshoot.
  RunCases(320, 240, {
      {"raster rows within the cap", Mode(2, 0), 0, nullptr, SliceNum(15)},
      {"a raster list short of the picture gets the rest",
       [](E& e) {
         e.sSpatialLayers[0].sSliceArgument.uiSliceMode = 2;
         // 100 + 50 covers half of the 300 macroblocks, so a third slice is added for the other
         // 150.
         e.sSpatialLayers[0].sSliceArgument.uiSliceMbNum[0] = 100;
         e.sSpatialLayers[0].sSliceArgument.uiSliceMbNum[1] = 50;
       },
       0, "Error:ParamValidationExt(), WARNING: GOM based RC do not support SM_RASTER_SLICE!",
       [](const P& p) {
         const auto& a = p.sSpatialLayers[0].sSliceArgument;
         EXPECT_EQ(a.uiSliceNum, 3u);
         EXPECT_EQ(a.uiSliceMbNum[2], 150u);
       }},
      {"a raster list past the picture shrinks its last entry",
       [](E& e) {
         e.sSpatialLayers[0].sSliceArgument.uiSliceMode = 2;
         // 200 + 200 overshoots by 100, which is taken off the last entry, leaving 200 + 100 =
         // 300.
         e.sSpatialLayers[0].sSliceArgument.uiSliceMbNum[0] = 200;
         e.sSpatialLayers[0].sSliceArgument.uiSliceMbNum[1] = 200;
       },
       0, nullptr,
       [](const P& p) {
         const auto& a = p.sSpatialLayers[0].sSliceArgument;
         EXPECT_EQ(a.uiSliceNum, 2u);
         EXPECT_EQ(a.uiSliceMbNum[1], 100u);
       }},
      {"a raster list of one slice is a single slice",
       [](E& e) {
         e.sSpatialLayers[0].sSliceArgument.uiSliceMode = 2;
         // One entry larger than the picture covers all of it, so nothing is left for a second
         // slice.
         e.sSpatialLayers[0].sSliceArgument.uiSliceMbNum[0] = 500;
       },
       0, "pSlice setting for SM_RASTER_SLICE now turn to SM_SINGLE_SLICE!",
       [](const P& p) { EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceMode, 0u); }},
      {"35 raster entries short of the picture fail",
       [](E& e) {
         e.sSpatialLayers[0].sSliceArgument.uiSliceMode = 2;
         // The list is full with 35 of 300 macroblocks covered. There is no further entry to hold
         // the remaining 265, so this cannot be corrected as a shorter list is.
         for (uint32_t& n : e.sSpatialLayers[0].sSliceArgument.uiSliceMbNum) n = 1;
       },
       2, "invalid uiSliceMbNum (1) settings!", {}},
  });
  // 20 x 4 = 80 macroblocks have room for two slices under rate control; a request for four is
  // lowered, a request for two is left as it is.
  RunCases(320, 64, {
      {"four slices of 20x4 macroblocks become two under rate control", Mode(1, 4), 0,
       "So uiSliceNum is changed to 2!", SliceNum(2)},
      {"two slices stay", Mode(1, 2), 0, nullptr, SliceNum(2)},
  });
  // 20 x 3 = 60 macroblocks leave room for one slice, and a fixed-count layer reduced to one by
  // rate control is refused rather than turned into a single slice.
  RunCases(320, 48, {
      {"a picture of one group cannot be split under rate control", Mode(1, 2), 2,
       "unsupported setting with Resolution and uiSliceNum (1) combination  under RC on!", {}},
  });
  // 20 x 2 = 40 macroblocks is below the minimum for a slice. That turns the layer into a single
  // slice and passes, although the larger 320x48 picture fails.
  RunCases(320, 32, {
      {"40 macroblocks are one slice", Mode(1, 4), 0, "as CountMbNum less than MIN_NUM_MB_PER_SLICE!",
       [](const P& p) { EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceMode, 0u); }},
  });
  RunCases(16, 16, {
      {"a 16x16 picture is one slice", Mode(3, 0), 0, nullptr,
       [](const P& p) { EXPECT_EQ(p.sSpatialLayers[0].sSliceArgument.uiSliceMode, 0u); }},
  });
}

// The thread count is the smallest of the request, the slice count and 4; a request of 0 puts the
// processor's core count in place of the request.
TEST(ParamValidationTest, ThreadCount) {
  const int32_t iCores = h264enc::GetCpuCoreCount();
  // Mirrors the limits for an automatic count, so the expected value holds on whatever machine
  // runs the test: 8 cores give 4, and a count below 1 gives 1.
  const auto Clamp = [](int32_t n) { return n < 1 ? 1 : (n > 4 ? 4 : n); };
  const struct {
    uint16_t uiThreads;
    uint32_t uiMode;
    uint32_t uiSlices;
    int32_t iThreads;
    // Size-limited slices end where the coded bytes run out, so their number is not known in
    // advance and the cap of 35 is reported.
    int32_t iMaxSlices;
  } kCases[] = {
      {8, 0, 0, 1, 1},
      {8, 1, 4, 4, 4},
      {2, 1, 4, 2, 4},
      {3, 3, 0, 3, 35},
      {8, 3, 0, 4, 35},
      {0, 3, 0, Clamp(iCores), 35},
      {0, 0, 0, 1, 1},
  };
  for (const auto& c : kCases) {
    CapturingLogger sLog;
    SKestSvcCodingParam p = Record(1280, 720, [&c](h264enc::SEncodingParamExt& e) {
      e.iMultipleThreadIdc = c.uiThreads;
      e.sSpatialLayers[0].sSliceArgument.uiSliceMode = c.uiMode;
      e.sSpatialLayers[0].sSliceArgument.uiSliceNum = c.uiSlices;
      e.iRCMode = -1;
    });
    // Fatal, because the thread count is worked out from slice settings that validation has
    // corrected; a refused record would make the checks below meaningless.
    ASSERT_EQ(h264enc::ParamValidationExt(sLog.Header(), &p), 0) << sLog.sCapture.All();
    // Set from the request, not from the threads in the end: 8 requested on a single slice still
    // gives true, although one thread results.
    EXPECT_EQ(p.bParallelDeblock, c.uiThreads != 1);
    int32_t iMaxSlices = 1;
    int32_t iCacheLine = 0;
    // A start value that the call has to replace; a feature word left unwritten would still read
    // 99.
    uint32_t uiFeatures = 99;
    ASSERT_EQ(h264enc::GetMultipleThreadIdc(sLog.Header(), &p, &iMaxSlices, &iCacheLine, &uiFeatures),
              0);
    // The request is overwritten with the outcome, and it is this outcome that decides the loop
    // filter setting checked last: 8 threads asked for on one slice end as 1 and leave the filter
    // at 0.
    EXPECT_EQ(p.iMultipleThreadIdc, c.iThreads) << c.uiThreads << " " << c.uiMode;
    EXPECT_EQ(iMaxSlices, c.iMaxSlices) << c.uiThreads << " " << c.uiMode;
    EXPECT_EQ(iCacheLine, 16);
    EXPECT_EQ(uiFeatures, h264enc::DetectCpuFeatures(nullptr));
    // Several threads filter no slice edges.
    EXPECT_EQ(p.iLoopFilterDisableIdc, c.iThreads != 1 ? 2 : 0);
  }
}
