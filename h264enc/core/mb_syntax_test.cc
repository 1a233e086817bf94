// The macroblock syntax entry and the run/level entry, through the routine table: decided
// macroblock records in, bits out.
#include "h264enc/core/mb_syntax.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "h264enc/core/encoding_test_util.h"
#include "h264enc/core/entropy_state.h"
#include "h264enc/dsp/function_table.h"

namespace {

using h264enc::MbSyntaxRecord;
using h264enc::VlcCode;
using namespace h264enc::mbcoder;

std::string Code(const VlcCode& c) {
  std::string s;
  for (int32_t i = c.uiLength - 1; i >= 0; --i) s += ((c.uiCode >> i) & 1) != 0 ? '1' : '0';
  return s;
}

std::string Ue(uint32_t v) {
  std::string s;
  const uint32_t x = v + 1;
  int32_t n = 0;
  while ((x >> (n + 1)) != 0) ++n;
  s.append(static_cast<size_t>(n), '0');
  for (int32_t i = n; i >= 0; --i) s += ((x >> i) & 1) != 0 ? '1' : '0';
  return s;
}

std::string Se(int32_t v) { return Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }

// A picture of two macroblocks side by side, coded through the table of one entropy mode.
struct SliceFixture {
  explicit SliceFixture(int32_t iSliceType, size_t uBufBytes = 4096) : aBuf(uBufBytes, 0), aNz(2 * kNzPerMb, 0) {
    memset(&sTable, 0, sizeof(sTable));
    h264enc::SetEntropyCodingFuncs(&sTable, 0, 0);
    memset(&sPlanes, 0, sizeof(sPlanes));
    sPlanes.iMbWidth = 2;
    sPlanes.iMbHeight = 1;
    sPlanes.iSliceType = iSliceType;
    h264enc::InitBitWriter(&sWriter, aBuf.data(), static_cast<int32_t>(aBuf.size()));
    c.reset(new MbCoder());
    c->p = &sPlanes;
    c->f = &sTable;
    c->w = &sWriter;
    c->pNz = aNz.data();
    c->iSliceType = iSliceType;
    c->iFirstMb = 0;
    c->iPrevQp = 26;
    c->iActiveRefs = iSliceType == 0 ? 1 : 0;
  }

  // The record of macroblock iMbXY: kind and pattern, no levels, no vector differences.
  MbSyntaxRecord* Mb(int32_t iMbXY, uint32_t uiKind, uint8_t uiCbp = 0, int32_t iQp = 26) {
    sMb = std::unique_ptr<MbSyntaxRecord>(new MbSyntaxRecord());
    sMb->iMbX = iMbXY % 2;
    sMb->iMbY = 0;
    sMb->iMbXY = iMbXY;
    sMb->uiMbKind = uiKind;
    sMb->uiCodedPattern = uiCbp;
    sMb->bMay8x8 = true;
    sMb->iQp = iQp;
    InterChoice& ch = sMb->sChoice;
    ch.iKind = uiKind == kMbKindP16x8 ? 1 : uiKind == kMbKindP8x16 ? 2 : uiKind == kMbKindP8x8 ? 3 : 0;
    ch.iCount = ch.iKind == 0 ? 1 : (ch.iKind == 3 ? 4 : 2);
    for (InterPart& p : ch.aPart) p = InterPart{0, 0, 4, 4, {0, 0}, {0, 0}};
    return sMb.get();
  }

  int32_t Write(MbSyntaxRecord* pMb) { return sTable.MbSyntaxWrite[0](c.get(), pMb); }

  std::string Written() {
    const int32_t n = h264enc::BitPosition(&sWriter);
    h264enc::BitWriter w = sWriter;
    h264enc::FlushBits(&w);
    std::string s;
    for (int32_t i = 0; i < n; ++i) s += ((aBuf[i / 8] >> (7 - i % 8)) & 1) != 0 ? '1' : '0';
    return s;
  }

  std::vector<uint8_t> aBuf;
  std::vector<int8_t> aNz;
  h264enc::SKestFuncPtrList sTable;
  h264enc::IntraPlanes sPlanes;
  h264enc::BitWriter sWriter;
  std::unique_ptr<MbCoder> c;
  std::unique_ptr<MbSyntaxRecord> sMb;
};

TEST(MbSyntaxTest, TableEntriesFollowTheEntropyMode) {
  h264enc::SKestFuncPtrList t;
  memset(&t, 0, sizeof(t));
  h264enc::SetEntropyCodingFuncs(&t, 0, 0);
  EXPECT_EQ(t.MbSyntaxWrite[0], &h264enc::WriteMbCavlc);
  EXPECT_EQ(t.RunLevelExtract[0], &h264enc::RunLevelExtract);
  h264enc::SetEntropyCodingFuncs(&t, 0, 1);
  EXPECT_EQ(t.MbSyntaxWrite[0], &h264enc::WriteMbCabac);
  EXPECT_EQ(t.RunLevelExtract[0], &h264enc::RunLevelExtract);
}

TEST(MbSyntaxTest, RunLevelExtractFromTheLastIndexDown) {
  const struct {
    const char* pName;
    int16_t aiCoeff[16];
    int32_t iLastIndex;
    std::vector<int32_t> aiLevels, aiRuns;
    int32_t iTotalZeros;
  } kCases[] = {
      {"empty", {}, 15, {}, {}, 0},
      {"dc only", {5}, 15, {5}, {0}, 0},
      {"runs between and below", {0, 3, 0, 0, -1, 0, 1}, 15, {1, -1, 3}, {1, 2, 1}, 4},
      // A value beyond the last index is not part of the block (AC blocks end at 14).
      {"beyond the last index", {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 14, {2}, {1}, 1},
      {"chroma dc", {0, 0, 1, -2}, 3, {-2, 1}, {0, 2}, 2},
  };
  h264enc::SKestFuncPtrList t;
  memset(&t, 0, sizeof(t));
  h264enc::SetEntropyCodingFuncs(&t, 0, 0);
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.pName);
    int32_t aiRun[16], aiLevel[16], iTotal = -1;
    const int32_t iZeros = t.RunLevelExtract[0](k.aiCoeff, aiRun, aiLevel, &iTotal, k.iLastIndex);
    EXPECT_EQ(iZeros, k.iTotalZeros);
    ASSERT_EQ(iTotal, static_cast<int32_t>(k.aiLevels.size()));
    EXPECT_EQ(std::vector<int32_t>(aiLevel, aiLevel + iTotal), k.aiLevels);
    EXPECT_EQ(std::vector<int32_t>(aiRun, aiRun + iTotal), k.aiRuns);
  }
}

TEST(MbSyntaxTest, CavlcLevelCodesAndTheEscapeLimit) {
  const struct {
    const char* pName;
    int16_t aiCoeff[16];
    int32_t iRet;
  } kCases[] = {
      // Three trailing ones, then +1 coded with levelCode 0 (no reduction): prefix "1".
      {"+1 after three trailing ones", {1, 1, 1, 1}, 0},
      // Suffix length 0: level -1033 has levelCode 2063, 2048 above the escape base.
      {"escape 2047 at suffix length 0", {1033}, 0},
      {"escape 2048 at suffix length 0", {-1033}, h264enc::kCavlcOverflow},
      // Eleven levels start at suffix length 1, the highest-frequency one first: 1040 codes
      // 2 x 1040 - 2 - 2 = 2076 (escape 2046), -1040 2077 (2047), 1041 2078 (2048).
      {"escape 2046 at suffix length 1", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1040}, 0},
      {"escape 2047 at suffix length 1", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, -1040}, 0},
      {"escape 2048 at suffix length 1", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1041}, h264enc::kCavlcOverflow},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.pName);
    uint8_t aBuf[256] = {};
    h264enc::BitWriter w;
    h264enc::InitBitWriter(&w, aBuf, sizeof(aBuf));
    EXPECT_EQ(h264enc::WriteResidualBlockCavlc(nullptr, k.aiCoeff, 15, true, h264enc::kResidualLuma4x4, 0, &w), k.iRet);
  }
  // +1 after three trailing ones: coeff_token(4, 3), signs 000, level "1", total_zeros(4, 0).
  uint8_t aBuf[16] = {};
  h264enc::BitWriter w;
  h264enc::InitBitWriter(&w, aBuf, sizeof(aBuf));
  const int16_t aiFour[16] = {1, 1, 1, 1};
  ASSERT_EQ(h264enc::WriteResidualBlockCavlc(nullptr, aiFour, 15, true, h264enc::kResidualLuma4x4, 0, &w), 0);
  const std::string sWant =
      Code(h264enc::kCoeffToken[0][4][3]) + "000" + "1" + Code(h264enc::kTotalZeros[4][0]);
  const int32_t n = h264enc::BitPosition(&w);
  h264enc::FlushBits(&w);
  std::string sGot;
  for (int32_t i = 0; i < n; ++i) sGot += ((aBuf[i / 8] >> (7 - i % 8)) & 1) != 0 ? '1' : '0';
  EXPECT_EQ(sGot, sWant);
}

// Residual blocks of every size written back to back into one writer, so codes straddle the
// writer's words at every offset, against the bit strings built one syntax element at a time.
// The AC blocks carry a stray value in their unused 16th place, which must not be coded.
TEST(MbSyntaxTest, CavlcBlocksMatchTheirCodesElementByElement) {
  // One block as the code tables spell it; empty when a level needs more than the escape.
  auto Reference = [](const int16_t* p, int32_t iLast, int32_t iCat, int32_t iNc) {
    std::vector<int32_t> aiLevel, aiRun;
    int32_t iRun = 0, iZeros = 0;
    int32_t i = iLast;
    while (i >= 0 && p[i] == 0) --i;
    for (; i >= 0; --i) {
      if (p[i] == 0) {
        ++iRun;
        continue;
      }
      if (!aiLevel.empty()) aiRun.push_back(iRun);
      iZeros += iRun;
      iRun = 0;
      aiLevel.push_back(p[i]);
    }
    if (!aiLevel.empty()) aiRun.push_back(iRun);
    iZeros += aiLevel.empty() ? 0 : iRun;
    const int32_t n = static_cast<int32_t>(aiLevel.size());
    int32_t t1 = 0;
    while (t1 < n && t1 < 3 && (aiLevel[t1] == 1 || aiLevel[t1] == -1)) ++t1;
    std::string s = Code(h264enc::kCoeffToken[h264enc::CoeffTokenColumn(iNc)][n][t1]);
    for (int32_t k = 0; k < t1; ++k) s += aiLevel[k] < 0 ? '1' : '0';
    int32_t iSuffix = n > 10 && t1 < 3 ? 1 : 0;
    for (int32_t k = t1; k < n; ++k) {
      const int32_t v = aiLevel[k];
      int32_t c = v > 0 ? 2 * v - 2 : -2 * v - 1;
      if (k == t1 && t1 < 3) c -= 2;
      auto Bits = [](int32_t x, int32_t iLen) {
        std::string b;
        for (int32_t j = iLen - 1; j >= 0; --j) b += ((x >> j) & 1) != 0 ? '1' : '0';
        return b;
      };
      if (iSuffix == 0 && c < 14) {
        s += std::string(static_cast<size_t>(c), '0') + "1";
      } else if (iSuffix == 0 && c < 30) {
        s += std::string(14, '0') + "1" + Bits(c - 14, 4);
      } else if (iSuffix > 0 && (c >> iSuffix) < 15) {
        s += std::string(static_cast<size_t>(c >> iSuffix), '0') + "1" + Bits(c, iSuffix);
      } else {
        const int32_t e = c - (15 << iSuffix) - (iSuffix == 0 ? 15 : 0);
        if (e < 0 || e > (iSuffix == 0 ? 2047 - 15 : 2047)) return std::string();
        s += std::string(15, '0') + "1" + Bits(e, 12);
      }
      if (iSuffix == 0) iSuffix = 1;
      if ((v < 0 ? -v : v) > (3 << (iSuffix - 1)) && iSuffix < 6) ++iSuffix;
    }
    if (n > 0 && n < iLast + 1) {
      s += Code(iCat == h264enc::kResidualChromaDc ? h264enc::kTotalZerosChromaDc[n][iZeros]
                                                   : h264enc::kTotalZeros[n][iZeros]);
    }
    int32_t iLeft = iZeros;
    for (int32_t k = 0; k + 1 < n && iLeft > 0; ++k) {
      s += Code(h264enc::kRunBefore[iLeft > 7 ? 7 : iLeft][aiRun[k]]);
      iLeft -= aiRun[k];
    }
    return s;
  };
  h264enc::SKestFuncPtrList t;
  memset(&t, 0, sizeof(t));
  h264enc::InitFunctionTable(&t, 0);
  h264enc::SetEntropyCodingFuncs(&t, 0, 0);
  std::vector<uint8_t> aBuf(1 << 16, 0);
  h264enc::BitWriter w;
  h264enc::InitBitWriter(&w, aBuf.data(), static_cast<int32_t>(aBuf.size()));
  std::string sWant;
  uint32_t uiSeed = 12345;
  auto Next = [&]() {
    uiSeed = uiSeed * 1664525u + 1013904223u;
    return uiSeed >> 8;
  };
  const struct {
    int32_t iLast, iCat, iNc;
  } kKinds[] = {
      {15, h264enc::kResidualLuma4x4, 0}, {15, h264enc::kResidualLuma4x4, 3}, {15, h264enc::kResidualLumaDc, 5},
      {15, h264enc::kResidualLuma4x4, 9}, {14, h264enc::kResidualLumaAc, 1}, {14, h264enc::kResidualChromaAc, 6},
      {3, h264enc::kResidualChromaDc, -1},
  };
  int32_t iOverflows = 0;
  for (int32_t iBlock = 0; iBlock < 3000; ++iBlock) {
    const auto& k = kKinds[Next() % 7];
    int16_t ai[16] = {};
    // Sparse to full, small levels mostly, now and then ones that take the escape or pass it.
    const uint32_t uiDensity = Next() % 17;
    for (int32_t i = 0; i <= k.iLast; ++i) {
      if (Next() % 16 >= uiDensity) continue;
      const uint32_t r = Next() % 64;
      int32_t v = r < 40 ? 1 : r < 56 ? 2 + static_cast<int32_t>(Next() % 6) : r < 62 ? static_cast<int32_t>(Next() % 300)
                                                                                     : static_cast<int32_t>(Next() % 2300);
      ai[i] = static_cast<int16_t>((Next() & 1) != 0 ? -v : v);
    }
    if (k.iLast == 14) ai[15] = static_cast<int16_t>(Next() % 5);
    if (Next() % 5 == 0) {
      const int32_t iBits = 1 + static_cast<int32_t>(Next() % 31);
      const uint32_t uiValue = Next();
      h264enc::WriteBits(&w, iBits, uiValue);
      for (int32_t j = iBits - 1; j >= 0; --j) sWant += ((uiValue >> j) & 1) != 0 ? '1' : '0';
    }
    const std::string s = Reference(ai, k.iLast, k.iCat, k.iNc);
    // The writer's state after an overflow is of no use: start the rest from a clean writer.
    const h264enc::BitWriter sBefore = w;
    const int32_t iRet = h264enc::WriteResidualBlockCavlc(&t, ai, k.iLast, true, k.iCat, k.iNc, &w);
    if (s.empty()) {
      ++iOverflows;
      EXPECT_EQ(iRet, h264enc::kCavlcOverflow) << "block " << iBlock;
      w = sBefore;
      continue;
    }
    ASSERT_EQ(iRet, 0) << "block " << iBlock;
    sWant += s;
  }
  EXPECT_GT(iOverflows, 0);
  ASSERT_EQ(h264enc::BitPosition(&w), static_cast<int32_t>(sWant.size()));
  h264enc::FlushBits(&w);
  ASSERT_FALSE(h264enc::BitWriterOverflowed(&w));
  std::string sGot;
  for (size_t i = 0; i < sWant.size(); ++i) sGot += ((aBuf[i / 8] >> (7 - i % 8)) & 1) != 0 ? '1' : '0';
  EXPECT_EQ(sGot, sWant);
}

// The CAVLC macroblock layer of the cases the slice loop meets, each as one table entry.
TEST(MbSyntaxTest, CavlcMacroblockLayer) {
  struct Case {
    const char* pName;
    int32_t iSliceType;
    int32_t iActiveRefs;
    // Fills the records and writes them; returns the expected bits.
    std::string (*pfRun)(SliceFixture* f);
  };
  const Case kCases[] = {
      {"skips before a coded macroblock write one run", 0, 1,
       [](SliceFixture* f) {
         for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(f->Write(f->Mb(0, kMbKindSkip)), 0);
         EXPECT_EQ(f->Written(), "");
         EXPECT_EQ(f->Write(f->Mb(1, kMbKindP16x16)), 0);
         EXPECT_EQ(f->Write(f->Mb(1, kMbKindP16x16)), 0);
         return Ue(3) + Ue(0) + Se(0) + Se(0) + Ue(0) + Ue(0) + Ue(0) + Se(0) + Se(0) + Ue(0);
       }},
      {"I slices write no skip run", 2, 0,
       [](SliceFixture* f) {
         MbSyntaxRecord* m = f->Mb(0, kMbKindI16x16, 0);
         m->iI16x16Mode = 2;
         m->uiChromaMode = 0;
         EXPECT_EQ(f->Write(m), 0);
         // I_16x16_2_0_0, chroma DC mode, mb_qp_delta, an empty DC block at nC 0.
         return Ue(3) + Ue(0) + Se(0) + Code(h264enc::kCoeffToken[0][0][0]);
       }},
      {"P8x8 with references 0 is P_8x8ref0 without ref_idx", 0, 2,
       [](SliceFixture* f) {
         MbSyntaxRecord* m = f->Mb(0, kMbKindP8x8);
         m->sChoice.aiSub[0] = 0;
         m->sChoice.aiSub[1] = 1;
         m->sChoice.aiSub[2] = 2;
         m->sChoice.aiSub[3] = 3;
         m->sChoice.iCount = 1 + 2 + 2 + 4;
         m->sChoice.aPart[1].sMv = {3, -2};
         EXPECT_EQ(f->Write(m), 0);
         std::string s = Ue(0) + Ue(4) + Ue(0) + Ue(1) + Ue(2) + Ue(3);
         for (int32_t i = 0; i < 9; ++i) s += i == 1 ? Se(3) + Se(-2) : Se(0) + Se(0);
         return s + Ue(0);
       }},
      {"P8x8 with a reference 1 of two writes te(v) per 8x8", 0, 2,
       [](SliceFixture* f) {
         MbSyntaxRecord* m = f->Mb(0, kMbKindP8x8);
         m->aiRef[1] = 1;
         m->aiRef[3] = 1;
         EXPECT_EQ(f->Write(m), 0);
         std::string s = Ue(0) + Ue(3) + Ue(0) + Ue(0) + Ue(0) + Ue(0) + "1010";
         for (int32_t i = 0; i < 4; ++i) s += Se(0) + Se(0);
         return s + Ue(0);
       }},
      {"P16x8 with two references: ref_idx 1 is the bit 0, ref_idx 0 the bit 1", 0, 2,
       [](SliceFixture* f) {
         MbSyntaxRecord* m = f->Mb(0, kMbKindP16x8);
         m->aiRef[0] = m->aiRef[1] = 1;
         m->sChoice.aPart[0].sMv = {4, 0};
         m->sChoice.aPart[0].sMvp = {1, 0};
         m->sChoice.aPart[1].sMv = {0, -5};
         EXPECT_EQ(f->Write(m), 0);
         return Ue(0) + Ue(1) + "01" + Se(3) + Se(0) + Se(0) + Se(-5) + Ue(0);
       }},
      {"one reference writes no ref_idx", 0, 1,
       [](SliceFixture* f) {
         EXPECT_EQ(f->Write(f->Mb(0, kMbKindP8x16)), 0);
         return Ue(0) + Ue(2) + Se(0) + Se(0) + Se(0) + Se(0) + Ue(0);
       }},
      {"P16x16 with pattern 0 writes no mb_qp_delta and keeps the running QP", 0, 1,
       [](SliceFixture* f) {
         MbSyntaxRecord* m = f->Mb(0, kMbKindP16x16, 0, 40);
         EXPECT_EQ(f->Write(m), 0);
         EXPECT_EQ(m->uiQpY, 26);
         EXPECT_EQ(m->uiQpC, h264enc::ChromaQp(26, 0));
         EXPECT_EQ(f->c->iPrevQp, 26);
         return Ue(0) + Ue(0) + Se(0) + Se(0) + Ue(0);
       }},
      {"chroma pattern 1 writes the two DC blocks only", 0, 1,
       [](SliceFixture* f) {
         MbSyntaxRecord* m = f->Mb(0, kMbKindP16x16, 0x10, 30);
         m->aiChromaDc[0][0] = 1;
         for (auto& plane : m->aiChromaAc) {
           for (auto& block : plane) block[0] = 5;  // not part of the macroblock's syntax
         }
         EXPECT_EQ(f->Write(m), 0);
         EXPECT_EQ(m->uiQpY, 30);
         EXPECT_EQ(f->c->iPrevQp, 30);
         return Ue(0) + Ue(0) + Se(0) + Se(0) + Ue(1) + Se(4) + Code(h264enc::kCoeffToken[4][1][1]) + "0" +
                Code(h264enc::kTotalZerosChromaDc[1][0]) + Code(h264enc::kCoeffToken[4][0][0]);
       }},
      {"a residual level beyond the escape fails the macroblock with 64", 0, 1,
       [](SliceFixture* f) {
         MbSyntaxRecord* m = f->Mb(0, kMbKindP16x16, 0x01);
         m->aiLuma[0][0] = -1033;
         f->aNz[0] = 1;
         EXPECT_EQ(f->Write(m), h264enc::kCavlcOverflow);
         return std::string();  // what was written is left to the caller's restore
       }},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.pName);
    SliceFixture f(k.iSliceType);
    f.c->iActiveRefs = k.iActiveRefs;
    const std::string sWant = k.pfRun(&f);
    if (!sWant.empty()) {
      EXPECT_EQ(f.Written(), sWant);
    }
  }
}

TEST(MbSyntaxTest, CavlcMacroblockNeedsRoomForTheNext) {
  // 801 bytes must be left after the macroblock; P16x16 without residual takes 5 bits.
  const struct {
    size_t uBytes;
    int32_t iRet;
  } kCases[] = {{802, 0}, {801, h264enc::kCavlcOverflow}, {4096, 0}};
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.uBytes);
    SliceFixture f(0, k.uBytes);
    EXPECT_EQ(f.Write(f.Mb(0, kMbKindP16x16)), k.iRet);
  }
}

// The CABAC entry leaves each macroblock's record for its neighbours' contexts.
TEST(MbSyntaxTest, CabacRecordsForTheNeighbours) {
  SliceFixture f(0);
  h264enc::SetEntropyCodingFuncs(&f.sTable, 0, 1);
  h264enc::CabacEncoder sCoder;
  h264enc::LoadCabacContexts(&sCoder, false, 0, 26, false);
  sCoder.Init(f.aBuf.data(), f.aBuf.data() + f.aBuf.size());
  std::vector<h264enc::CabacMbState> aStates(2);
  f.c->pCabac = &sCoder;
  f.c->pCabacMbs = aStates.data();

  // P8x8: a 4x8 pair in the first 8x8 block, each difference over its column's two 4x4 blocks.
  MbSyntaxRecord* m = f.Mb(0, kMbKindP8x8, 0, 30);
  InterChoice& ch = m->sChoice;
  ch.aiSub[0] = 2;
  ch.aiSub[1] = ch.aiSub[2] = ch.aiSub[3] = 0;
  ch.iCount = 5;
  ch.aPart[0] = InterPart{0, 0, 1, 2, {5, -3}, {1, 1}};
  ch.aPart[1] = InterPart{1, 0, 1, 2, {-2, 7}, {0, 0}};
  ch.aPart[2] = InterPart{2, 0, 2, 2, {0, 0}, {0, 0}};
  ch.aPart[3] = InterPart{0, 2, 2, 2, {0, 0}, {0, 0}};
  ch.aPart[4] = InterPart{2, 2, 2, 2, {1, 0}, {0, 0}};
  f.c->iLastQpDelta = 3;
  EXPECT_EQ(f.Write(m), 0);
  const h264enc::CabacMbState& s = aStates[0];
  EXPECT_EQ(s.uiKind, h264enc::kCabacMbInter);
  const int16_t kStored[16][2] = {{4, -4}, {-2, 7}, {0, 0}, {0, 0}, {4, -4}, {-2, 7}, {0, 0}, {0, 0},
                                  {0, 0},  {0, 0},  {1, 0}, {1, 0}, {0, 0},  {0, 0},  {1, 0}, {1, 0}};
  EXPECT_EQ(memcmp(s.aiMvd, kStored, sizeof(kStored)), 0);
  // Pattern 0: no mb_qp_delta, the running QP stays and the next delta's context starts over.
  EXPECT_EQ(m->uiQpY, 26);
  EXPECT_EQ(f.c->iPrevQp, 26);
  EXPECT_EQ(f.c->iLastQpDelta, 0);

  // A skip clears what its neighbours read: differences, pattern, DC flags.
  aStates[1].uiCbp = 0x2F;
  aStates[1].uiDcCoded = 7;
  aStates[1].aiMvd[3][0] = 9;
  EXPECT_EQ(f.Write(f.Mb(1, kMbKindSkip)), 0);
  EXPECT_EQ(aStates[1].uiKind, h264enc::kCabacMbSkip);
  EXPECT_EQ(aStates[1].uiCbp, 0);
  EXPECT_EQ(aStates[1].uiDcCoded, 0);
  EXPECT_EQ(aStates[1].aiMvd[3][0], 0);
}

// A CAVLC macroblock without room for the next is coded again 2 QPs higher while its QP is at
// most 49; above that the slice fails with 64.
TEST(MbSyntaxTest, CavlcOverflowRetriesTwoQpsHigher) {
  const int32_t w = 16, h = 16;
  h264enc_test::NoisePlanes sNoise(w, h, 7);
  h264enc::IntraPlanes& p = sNoise.sPlanes;
  p.iMbWidth = 1;
  p.iMbHeight = 1;
  p.iSliceType = 2;
  // The macroblock's bits at a QP, with room to spare.
  auto Encode = [&](int32_t iBytes, int32_t iQp, int64_t* pQp, int32_t* pBits) {
    std::vector<uint8_t> aBuf(static_cast<size_t>(iBytes) + 64, 0x5A);
    h264enc::BitWriter sWriter;
    h264enc::InitBitWriter(&sWriter, aBuf.data(), iBytes);
    const int32_t iRet = h264enc::EncodeIntraSliceData(&sWriter, p, iQp, 0, pQp);
    if (pBits != nullptr) *pBits = h264enc::BitPosition(&sWriter);
    for (size_t i = static_cast<size_t>(iBytes); i < aBuf.size(); ++i) EXPECT_EQ(aBuf[i], 0x5A) << i;
    return iRet;
  };
  int64_t iQp = 0;
  int32_t iBits48 = 0, iBits50 = 0;
  ASSERT_EQ(Encode(1 << 14, 48, &iQp, &iBits48), 0);
  ASSERT_EQ(Encode(1 << 14, 50, &iQp, &iBits50), 0);
  ASSERT_GT(iBits48 / 8, iBits50 / 8 + 1) << "the noise must cost fewer bytes at QP 50";
  // Exactly 801 bytes left after the macroblock at QP 50 coded from a running QP of 48: its
  // mb_qp_delta of 2 takes 4 bits more than the 0 above.
  const int32_t iTight = 801 + (iBits50 + 4 + 7) / 8;
  EXPECT_EQ(Encode(iTight, 48, &iQp, nullptr), 0);
  EXPECT_EQ(iQp, 50);
  EXPECT_EQ(Encode(iTight - 1, 48, &iQp, nullptr), h264enc::kCavlcOverflow);
  EXPECT_EQ(Encode(801 + (iBits50 + 7) / 8 - 1, 50, &iQp, nullptr), h264enc::kCavlcOverflow);
}

}  // namespace
