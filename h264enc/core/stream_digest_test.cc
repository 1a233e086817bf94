// Digests of the one-thread streams of a matrix of coding settings, so that a change meant to
// leave the coding alone can show it left every stream byte for byte as it was
// (scripts/h264enc_stream_digests.sh records and compares them). Runs only when
// H264ENC_STREAM_DIGESTS names the file to write; each stream is also checked to decode to
// the reconstruction and, where it has slices to share out, not to depend on the thread count.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "h264enc/core/encoding_test_util.h"

namespace {

using h264enc::CKestH264SVCEncoder;
using h264enc_test::EncodeStream;
using h264enc_test::ExpectDriftFree;
using h264enc_test::ReadAll;
using h264enc_test::RunCommand;
using h264enc_test::StreamOptions;
using h264enc_test::StreamResult;
using h264enc_test::TempDir;

struct DigestCase {
  std::string sName;
  int32_t iEntropy;
  const char* pSource;
  int32_t w, h, iFrames;
  bool bThreads;     // also coded on four threads, which must give the same bytes
  bool bDriftCheck;  // a standard decoder follows the whole stream
  std::function<void(StreamOptions*)> fSet;
};

StreamOptions Base(int32_t iEntropy) {
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.iLoopFilterDisableIdc = 0;
  o.iEntropyCodingModeFlag = iEntropy;
  o.uiProfileIdc = iEntropy != 0 ? 100 : 0;
  return o;
}

std::vector<DigestCase> Cases() {
  std::vector<DigestCase> a;
  for (int32_t iEntropy : {0, 1}) {
    const std::string e = iEntropy != 0 ? "cabac" : "cavlc";
    auto add = [&](const std::string& sName, const char* pSource, int32_t w, int32_t h, int32_t iFrames,
                   bool bThreads, bool bDrift, std::function<void(StreamOptions*)> f) {
      a.push_back({e + "_" + sName, iEntropy, pSource, w, h, iFrames, bThreads, bDrift, std::move(f)});
    };
    add("single", "pan", 320, 240, 6, false, true, [](StreamOptions*) {});
    add("intra_only", "testsrc2", 176, 144, 3, false, true, [](StreamOptions* o) {
      o->uiIntraPeriod = 1;
      o->iLoopFilterDisableIdc = 1;
    });
    // Several threads filter inside slices (idc 0 becomes 2), so only idc 1 and 2 streams can be
    // compared across thread counts.
    add("fixed4", "pan", 320, 240, 5, false, true, [](StreamOptions* o) {
      o->uiSliceMode = h264enc::SM_FIXEDSLCNUM_SLICE;
      o->uiSliceNum = 4;
    });
    add("fixed4_lf2", "pan", 320, 240, 5, true, true, [](StreamOptions* o) {
      o->uiSliceMode = h264enc::SM_FIXEDSLCNUM_SLICE;
      o->uiSliceNum = 4;
      o->iLoopFilterDisableIdc = 2;
    });
    add("raster_rows", "pan", 320, 240, 5, true, true, [](StreamOptions* o) {
      o->iLoopFilterDisableIdc = 2;
      o->uiSliceMode = h264enc::SM_RASTER_SLICE;
      o->aSliceMbNum = {0};
    });
    // Size-limited slices are cut per thread partition, so their layout follows the thread count.
    add("size_limited", "pan", 320, 240, 5, false, true, [](StreamOptions* o) {
      o->iLoopFilterDisableIdc = 2;
      o->uiSliceMode = h264enc::SM_SIZELIMITED_SLICE;
      o->uiSliceSizeConstraint = 1200;
    });
    add("temporal3", "pan", 320, 240, 8, false, true, [](StreamOptions* o) { o->iTemporalLayerNum = 3; });
    add("ltr", "pan", 320, 240, 8, false, true, [](StreamOptions* o) {
      o->bEnableLongTermReference = true;
      o->iLtrMarkPeriod = 3;
    });
    add("subparts_qpel", "pan", 320, 240, 5, false, true, [](StreamOptions* o) {
      o->bSubPartitions = true;
      o->iSubPelRefine = 2;
      o->iComplexityMode = 2;
    });
    add("screen", "pan", 320, 240, 6, false, true, [](StreamOptions* o) {
      o->iUsageType = 1;
      o->iComplexityMode = 0;
    });
    add("rc_recording", "pan", 320, 240, 10, false, true, [](StreamOptions* o) {
      o->iRCMode = h264enc::RC_BITRATE_MODE;
      o->iBitrate = 400000;
      o->bEnableFrameSkip = false;
    });
    add("rc_skip_slices", "pan", 320, 240, 10, true, true, [](StreamOptions* o) {
      o->iLoopFilterDisableIdc = 2;
      o->iRCMode = h264enc::RC_BITRATE_MODE;
      o->iBitrate = 150000;
      o->uiSliceMode = h264enc::SM_FIXEDSLCNUM_SLICE;
      o->uiSliceNum = 4;
    });
    add("size_change", "testsrc2", 320, 192, 8, false, false, [](StreamOptions* o) {
      // In place, from the scaled references (resolution-change coding with new parameter set ids).
      o->fBeforePicture = [](CKestH264SVCEncoder* p, int32_t i) {
        if (i == 0) {
          int32_t iStrategy = h264enc::INCREASING_ID;
          EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_PARASET_ID_STRATEGY, &iStrategy), 0);
          bool bOn = true;
          EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_NS_RCC, &bOn), 0);
        }
        if (i != 4) return;
        h264enc::SPictureSize s = {160, 96};
        EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_RESOLUTION_CHANGE, &s), 0);
      };
    });
    if (iEntropy != 0) {
      add("trans8x8_trellis", "pan", 320, 240, 5, false, true, [](StreamOptions* o) {
        o->bTrans8x8 = true;
        o->bTrellis = true;
      });
      add("screen_ibc_sao", "pan", 192, 128, 5, false, false, [](StreamOptions* o) {
        o->iUsageType = 1;
        o->bEnableIBC = true;
        o->bEnableNsSao = true;
        o->bSCCOpt = true;
      });
    }
  }
  return a;
}

std::string Md5(const std::string& sPath) {
  int iStatus = 0;
  const std::string s = RunCommand("md5sum '" + sPath + "'", &iStatus);
  EXPECT_EQ(iStatus, 0);
  return s.substr(0, s.find(' '));
}

TEST(StreamDigestTest, OneThreadStreamsOfTheMatrix) {
  const char* pOut = getenv("H264ENC_STREAM_DIGESTS");
  if (pOut == nullptr || *pOut == 0) GTEST_SKIP() << "H264ENC_STREAM_DIGESTS names no file";
  std::string sLines;
  for (const DigestCase& c : Cases()) {
    SCOPED_TRACE(c.sName);
    std::vector<uint8_t> aFirst;
    for (int32_t iThreads : {1, 4}) {
      if (iThreads != 1 && !c.bThreads) break;
      TempDir sDir;
      StreamOptions o = Base(c.iEntropy);
      c.fSet(&o);
      o.iThreads = iThreads;
      const StreamResult r = EncodeStream(sDir, c.pSource, c.w, c.h, 26, c.iFrames, o);
      ASSERT_TRUE(r.bOk);
      for (int32_t iRet : r.aResults) EXPECT_EQ(iRet, 0);
      if (c.bDriftCheck) ExpectDriftFree(sDir, r);
      const std::vector<uint8_t> aStream = ReadAll(sDir.Path() + "/out.264");
      if (iThreads == 1) {
        aFirst = aStream;
        sLines += Md5(sDir.Path() + "/out.264") + "  " + c.sName + "\n";
      } else {
        EXPECT_TRUE(aStream == aFirst) << "four threads give other bytes";
      }
    }
  }
  FILE* f = fopen(pOut, "w");
  ASSERT_NE(f, nullptr);
  fputs(sLines.c_str(), f);
  fclose(f);
}

}  // namespace
