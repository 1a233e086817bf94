// Long-term references of camera content: the IDR and later pictures marked by memory-management
// operations, confirmed by the receiver's feedback and used for recovery; FFmpeg decodes every
// picture to the reconstruction.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "h264enc/core/bitstream_test_util.h"
#include "h264enc/core/encoding_test_util.h"

namespace {

using h264enc_test::EncodeStream;
using h264enc_test::StreamOptions;
using h264enc_test::StreamResult;
using h264enc_test::TempDir;

// The fields of every slice header in order, as "name=value" (repeated names kept).
std::vector<std::vector<std::string>> SliceFields(const TempDir& sDir, std::string* pLog) {
  h264enc_test::TraceHeaders(sDir.Path() + "/out.264", pLog);
  std::vector<std::vector<std::string>> a;
  size_t uiPos = 0;
  while (uiPos < pLog->size()) {
    size_t uiEnd = pLog->find('\n', uiPos);
    if (uiEnd == std::string::npos) uiEnd = pLog->size();
    const std::string sLine = pLog->substr(uiPos, uiEnd - uiPos);
    uiPos = uiEnd + 1;
    if (sLine.compare(0, 15, "[trace_headers ") != 0) continue;
    const size_t uiBody = sLine.find("] ");
    if (uiBody == std::string::npos) continue;
    const std::string sBody = sLine.substr(uiBody + 2);
    if (sBody.empty()) continue;
    if (sBody[0] < '0' || sBody[0] > '9') {
      if (sBody.find("Slice") != std::string::npos) a.emplace_back();
      continue;
    }
    char aName[256], aBits[256];
    long long iValue = 0, iBitPos = 0;
    if (!a.empty() && sscanf(sBody.c_str(), "%lld %255s %255s = %lld", &iBitPos, aName, aBits, &iValue) == 4) {
      a.back().push_back(std::string(aName) + "=" + std::to_string(iValue));
    }
  }
  return a;
}

// The fields of one slice from the first with the given prefix on.
std::vector<std::string> From(const std::vector<std::string>& a, const std::string& sFirst, size_t n) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].compare(0, sFirst.size(), sFirst) == 0) {
      return std::vector<std::string>(a.begin() + i, a.begin() + std::min(a.size(), i + n));
    }
  }
  return {};
}

TEST(LongTermReferenceTest, MarkingFeedbackAndRecovery) {
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.iLoopFilterDisableIdc = 0;
  o.bEnableLongTermReference = true;
  o.iLtrMarkPeriod = 4;
  o.fBeforePicture = [](h264enc::CKestH264SVCEncoder* p, int32_t i) {
    if (i == 4) {
      // Picture 1 (frame number 1) arrived.
      h264enc::SLTRMarkingFeedback f = {4, 1, 1, 0};
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_LTR_FEEDBACK, &f), 0);
      // A feedback of another IDR period is ignored.
      h264enc::SLTRMarkingFeedback g = {4, 7, 3, 0};
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_LTR_FEEDBACK, &g), 0);
    }
    if (i == 8) {
      h264enc::SLTRRecoverRequest r = {1, 1, 0, 1, 0, 0, true};
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_LTR_RECOVERY, &r), 0);
    }
  };
  const StreamResult r = EncodeStream(sDir, "testsrc2", 64, 48, 28, 14, o);
  ASSERT_TRUE(r.bOk);
  for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
  ASSERT_EQ(r.aIdrPicIds.size(), 14u);
  EXPECT_EQ(r.aIdrPicIds[0], 1);
  for (size_t i = 1; i < r.aFrameTypes.size(); ++i) EXPECT_EQ(r.aFrameTypes[i], h264enc::videoFrameTypePred) << i;
  std::vector<bool> aRecovery(14, false);
  aRecovery[8] = true;
  EXPECT_EQ(r.aLtrRecovery, aRecovery);

  std::string sLog;
  const std::vector<std::vector<std::string>> a = SliceFields(sDir, &sLog);
  ASSERT_EQ(a.size(), 14u) << sLog;
  EXPECT_EQ(From(a[0], "long_term_reference_flag", 1), (std::vector<std::string>{"long_term_reference_flag=1"}));
  // Picture 1: room for two long-term indices, then itself at index 1.
  EXPECT_EQ(From(a[1], "adaptive_ref_pic_marking_mode_flag", 6),
            (std::vector<std::string>{"adaptive_ref_pic_marking_mode_flag=1", "memory_management_control_operation=4",
                                      "max_long_term_frame_idx_plus1=2", "memory_management_control_operation=6",
                                      "long_term_frame_idx=1", "memory_management_control_operation=0"}));
  // Picture 2 has no short-term reference left and names the long-term one.
  EXPECT_EQ(From(a[2], "modification_of_pic_nums_idc", 3),
            (std::vector<std::string>{"modification_of_pic_nums_idc=2", "long_term_pic_num=1",
                                      "modification_of_pic_nums_idc=3"}));
  // Once picture 1 is confirmed, the next mark comes a period later at index 0 and frees the
  // short-term picture before it.
  for (int32_t i : {3, 4, 5}) {
    EXPECT_EQ(From(a[i], "adaptive_ref_pic_marking_mode_flag", 1),
              (std::vector<std::string>{"adaptive_ref_pic_marking_mode_flag=0"}))
        << i;
  }
  EXPECT_EQ(From(a[6], "adaptive_ref_pic_marking_mode_flag", 8),
            (std::vector<std::string>{"adaptive_ref_pic_marking_mode_flag=1", "memory_management_control_operation=4",
                                      "max_long_term_frame_idx_plus1=2", "memory_management_control_operation=1",
                                      "difference_of_pic_nums_minus1=0", "memory_management_control_operation=6",
                                      "long_term_frame_idx=0", "memory_management_control_operation=0"}));
  // The recovery picture predicts from the confirmed picture 1.
  EXPECT_EQ(From(a[8], "modification_of_pic_nums_idc", 2),
            (std::vector<std::string>{"modification_of_pic_nums_idc=2", "long_term_pic_num=1"}));
  EXPECT_EQ(From(a[9], "modification_of_pic_nums_idc", 1), std::vector<std::string>{});
  h264enc_test::ExpectDriftFree(sDir, r);
}

// A receiver that reports the marking of picture 1 as failed: the encoder drops that picture,
// marks the next one a period later at the same index, and, with no confirmed picture left,
// answers a recovery request with an IDR picture.
TEST(LongTermReferenceTest, FailedMarkingIsMarkedAgain) {
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.iLoopFilterDisableIdc = 0;
  o.bEnableLongTermReference = true;
  o.iLtrMarkPeriod = 4;
  h264enc_test::LogCapture sLog;
  o.pLog = &sLog;
  o.fBeforePicture = [](h264enc::CKestH264SVCEncoder* p, int32_t i) {
    if (i == 3) {
      h264enc::SLTRMarkingFeedback f = {5, 1, 1, 0};
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_LTR_FEEDBACK, &f), 0);
    }
    if (i == 8) {
      h264enc::SLTRRecoverRequest r = {1, 1, 0, 1, 0, 0, true};
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_LTR_RECOVERY, &r), 0);
    }
  };
  const StreamResult r = EncodeStream(sDir, "testsrc2", 64, 48, 28, 10, o);
  ASSERT_TRUE(r.bOk);
  for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
  const int32_t I = h264enc::videoFrameTypeIDR, P = h264enc::videoFrameTypePred;
  EXPECT_EQ(r.aFrameTypes, (std::vector<int32_t>{I, P, P, P, P, P, P, P, I, P}));
  EXPECT_TRUE(sLog.Has("LTR_MARKING_FAILED"));
  EXPECT_TRUE(sLog.Has("no confirmed-ltr can be used"));
  std::string sTrace;
  const std::vector<std::vector<std::string>> a = SliceFields(sDir, &sTrace);
  ASSERT_EQ(a.size(), 10u) << sTrace;
  for (int32_t i : {2, 3, 4, 5}) {
    EXPECT_EQ(From(a[i], "adaptive_ref_pic_marking_mode_flag", 1),
              (std::vector<std::string>{"adaptive_ref_pic_marking_mode_flag=0"}))
        << i;
  }
  EXPECT_EQ(From(a[6], "adaptive_ref_pic_marking_mode_flag", 8),
            (std::vector<std::string>{"adaptive_ref_pic_marking_mode_flag=1", "memory_management_control_operation=4",
                                      "max_long_term_frame_idx_plus1=2", "memory_management_control_operation=1",
                                      "difference_of_pic_nums_minus1=0", "memory_management_control_operation=6",
                                      "long_term_frame_idx=1", "memory_management_control_operation=0"}));
  h264enc_test::ExpectDriftFree(sDir, r);
}

// Without a confirmed picture a recovery request asks for an IDR picture when it may.
TEST(LongTermReferenceTest, RecoveryWithoutConfirmedPictureForcesIdr) {
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.bEnableLongTermReference = true;
  o.fBeforePicture = [](h264enc::CKestH264SVCEncoder* p, int32_t i) {
    if (i == 3) {
      h264enc::SLTRRecoverRequest r = {1, 1, 0, 1, 0, 0, false};
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_LTR_RECOVERY, &r), 0);
    }
    if (i == 5) {
      h264enc::SLTRRecoverRequest r = {1, 1, 0, 1, 0, 0, true};
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_LTR_RECOVERY, &r), 0);
    }
  };
  const StreamResult r = EncodeStream(sDir, "testsrc2", 64, 48, 28, 7, o);
  ASSERT_TRUE(r.bOk);
  const int32_t I = h264enc::videoFrameTypeIDR, P = h264enc::videoFrameTypePred;
  EXPECT_EQ(r.aFrameTypes, (std::vector<int32_t>{I, P, P, P, P, I, P}));
  h264enc_test::ExpectDriftFree(sDir, r);
}

}  // namespace
