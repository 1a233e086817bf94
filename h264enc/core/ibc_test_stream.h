// Streams with intra block copy for the screen tests: their inputs, their coding through the
// encoder, and their pictures read back through the block-copy reader.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264enc/core/cabac_encoder.h"
#include "h264enc/core/cabac_ibc_reader.h"
#include "h264enc/core/cabac_test_decoder.h"
#include "h264enc/core/encoding_test_util.h"
#include "h264enc/core/extension_test_reader.h"

namespace h264enc_test {

// The header fields that the slice header depends on, from FFmpeg's reading of the parameter sets.
inline HeaderContext ParameterSets(const TempDir& d, const std::vector<std::vector<uint8_t>>& aNals,
                                          bool* pTransform8x8 = nullptr) {
  std::vector<uint8_t> a;
  for (const std::vector<uint8_t>& n : aNals) {
    if ((n[0] & 31) != 7 && (n[0] & 31) != 8) continue;
    a.insert(a.end(), {0, 0, 0, 1});
    a.insert(a.end(), n.begin(), n.end());
  }
  EXPECT_TRUE(WriteFile(d.Path() + "/ps.264", a));
  std::string sLog;
  HeaderContext c;
  for (const TracedUnit& u : TraceHeaders(d.Path() + "/ps.264", &sLog)) {
    if (u.Has("log2_max_frame_num_minus4")) {
      c.iLog2MaxFrameNum = static_cast<int32_t>(u["log2_max_frame_num_minus4"]) + 4;
      EXPECT_EQ(u["pic_order_cnt_type"], 0);
      c.iLog2MaxPocLsb = static_cast<int32_t>(u["log2_max_pic_order_cnt_lsb_minus4"]) + 4;
      c.iMbCount = static_cast<int32_t>((u["pic_width_in_mbs_minus1"] + 1) * (u["pic_height_in_map_units_minus1"] + 1));
    }
    if (u.Has("pic_init_qp_minus26")) {
      c.iPicInitQp = static_cast<int32_t>(u["pic_init_qp_minus26"]) + 26;
      c.bDeblockingControl = u["deblocking_filter_control_present_flag"] != 0;
      c.bCabac = u["entropy_coding_mode_flag"] != 0;
      if (pTransform8x8 != nullptr) *pTransform8x8 = u.Has("transform_8x8_mode_flag") && u["transform_8x8_mode_flag"] != 0;
    }
  }
  EXPECT_GT(c.iMbCount, 0) << sLog;
  return c;
}

// dir/in.yuv: a 52x36 text-like tile repeated 4 x 4 times (208x144), so that most macroblocks
// find their samples again to the left or above.
// With bNoise every sample is disturbed, so copies leave residuals.
inline void MakeTiledPage(const TempDir& d, int32_t iFrames, bool bNoise) {
  int iStatus = 0;
  const std::string p = d.Path() + "/";
  std::string sOut = RunCommand(
      "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i \"cellauto=s=52x36:rule=110:full=1:random_seed=5:"
      "ratio=0.3,format=rgb24\" -frames:v 1 -y '" + p + "tile.png' 2>&1",
      &iStatus);
  ASSERT_EQ(iStatus, 0) << sOut;
  sOut = RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -loop 1 -i '" + p +
                        "tile.png' -filter_complex \"[0]split=4[a][b][c][d];[a][b][c][d]hstack=inputs=4,split=4[e][f]"
                        "[g][h];[e][f][g][h]vstack=inputs=4,format=yuv420p" +
                        std::string(bNoise ? ",noise=alls=6:allf=u" : "") + "\" -frames:v " +
                        std::to_string(iFrames) + " -f rawvideo -y '" + p + "in.yuv' 2>&1",
                    &iStatus);
  ASSERT_EQ(iStatus, 0) << sOut;
}

// dir/in.yuv, 208x144: over the top 48 rows two bands of a page that move apart (3 samples right,
// 2 left per picture, the border inside a macroblock row); below them a tile of 52x24 repeated
// 4 x 4 times, a new tile in every picture, so that only the picture itself predicts it.
inline void MakeMovingBandsAboveNewTiles(const TempDir& d, int32_t iFrames) {
  int iStatus = 0;
  const std::string p = d.Path() + "/";
  std::string sOut = RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i \"cellauto=s=400x48:rule=30:"
                                "full=1:random_seed=3:ratio=0.3,format=rgb24\" -frames:v 1 -y '" +
                                    p + "top.png' 2>&1",
                                &iStatus);
  ASSERT_EQ(iStatus, 0) << sOut;
  sOut = RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -loop 1 -i '" + p +
                        "top.png' -f lavfi -i \"cellauto=s=52x24:rule=110:full=1:random_seed=5:ratio=0.3\" "
                        "-filter_complex \"[1]select='not(mod(n,30))',setpts=N/25/TB,format=rgb24,split=4[a][b][c][d];"
                        "[a][b][c][d]hstack=inputs=4,split=4[e][f][g][h];[e][f][g][h]vstack=inputs=4[t];"
                        "[0]format=rgb24,setpts=N/25/TB,split[u][v];[u]crop=208:24:'3*n':0[b1];"
                        "[v]crop=208:24:'100-2*n':24[b2];[b1][b2]vstack[s];[s][t]vstack,format=yuv420p\" -frames:v " +
                        std::to_string(iFrames) + " -f rawvideo -y '" + p + "in.yuv' 2>&1",
                    &iStatus);
  ASSERT_EQ(iStatus, 0) << sOut;
}

using Reader = CabacIbcSliceReader;

// One picture of a stream with block copies, read through the block-copy reader.
struct IbcPicture {
  bool bP = false;
  std::vector<Reader::Mb> aMbs;
  std::vector<int32_t> aiSliceTopY;  // per macroblock: the first sample row of its slice
};

// Every picture of d/out.264 (coded with block copies, no offsets); every slice must read to its
// end.
inline void ReadIbcPictures(const TempDir& d, int32_t w, int32_t h, std::vector<IbcPicture>* pPictures) {
  const std::vector<uint8_t> aStream = ReadAll(d.Path() + "/out.264");
  const std::vector<std::vector<uint8_t>> aNals = SplitAnnexB(aStream.data(), aStream.size());
  bool bTransform8x8 = false;
  const HeaderContext c = ParameterSets(d, aNals, &bTransform8x8);
  ASSERT_TRUE(c.bCabac);
  auto IsSlice = [](const std::vector<uint8_t>& n) { return (n[0] & 31) == 5 || (n[0] & 31) == 1; };
  for (const std::vector<uint8_t>& aNal : aNals) {
    if (!IsSlice(aNal)) continue;
    RbspReader rd(aNal);
    const SliceHeaderRead s = ReadSliceHeader(aNal, c, &rd);
    ASSERT_TRUE(s.bOk);
    const bool bP = s.iSliceType == 0;
    if (s.iFirstMb == 0) {
      pPictures->emplace_back();
      pPictures->back().bP = bP;
      pPictures->back().aMbs.resize(static_cast<size_t>(c.iMbCount));
      pPictures->back().aiSliceTopY.resize(static_cast<size_t>(c.iMbCount));
    }
    ASSERT_FALSE(pPictures->empty());
    ASSERT_EQ(bP, pPictures->back().bP);
    const std::vector<uint8_t>& aRbsp = rd.Bytes();
    CabacBinDecoder dec(aRbsp.data() + s.uiDataByte, aRbsp.size() - s.uiDataByte,
                                      h264enc::CabacInitialStates(bP ? 1 + s.iCabacInitIdc : 0, s.iSliceQp, false));
    Reader mbs(&dec, w / 16, h / 16, s.iSliceQp, bP, bTransform8x8);
    // The slice ends where the next one of the picture begins, or at the picture's end.
    int32_t iLast = c.iMbCount - 1;
    for (const std::vector<uint8_t>& aNext : aNals) {
      if (!IsSlice(aNext) || &aNext <= &aNal) continue;
      RbspReader rn(aNext);
      const SliceHeaderRead sn = ReadSliceHeader(aNext, c, &rn);
      if (sn.iFirstMb > s.iFirstMb) iLast = sn.iFirstMb - 1;
      break;
    }
    ASSERT_TRUE(mbs.ReadMbs(s.iFirstMb, iLast)) << "picture " << pPictures->size() - 1 << " slice at "
                                                << s.iFirstMb << " stopped at " << mbs.FailedAt();
    EXPECT_FALSE(dec.ReadPastEnd());
    for (int32_t m = s.iFirstMb; m <= iLast; ++m) {
      pPictures->back().aMbs[static_cast<size_t>(m)] = mbs.At(m);
      pPictures->back().aiSliceTopY[static_cast<size_t>(m)] = (s.iFirstMb / (w / 16)) * 16;
    }
  }
}

// Encodes d/in.yuv (w x h, iFrames pictures) as screen content with block copies, CABAC, the
// loop filter off and o's other settings; out: the dump (the reconstruction before the filter)
// and the pictures read back.
inline void EncodeWithCopies(const TempDir& d, StreamOptions o, int32_t w, int32_t h, int32_t iQp, int32_t iFrames,
                      std::vector<uint8_t>* pDump, std::vector<IbcPicture>* pPictures) {
  o.iUsageType = 1;
  o.bKeepInput = true;
  o.iLoopFilterDisableIdc = 1;
  o.iEntropyCodingModeFlag = 1;
  o.bEnableIBC = true;
  const StreamResult r = EncodeStream(d, "", w, h, iQp, iFrames, o);
  ASSERT_TRUE(r.bOk);
  *pDump = ReadAll(d.Path() + "/rec0.yuv");
  ASSERT_EQ(pDump->size(), static_cast<size_t>(w) * h * 3 / 2 * iFrames);
  ReadIbcPictures(d, w, h, pPictures);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(pPictures->size(), static_cast<size_t>(iFrames));
}

// Macroblock m rebuilt along its read vectors with its read residual from the planes of a
// picture w wide (the reconstruction before the filter) equals that picture.
inline ::testing::AssertionResult RebuildsThePicture(const Reader::Mb& b, int32_t m, int32_t w,
                                              const uint8_t* const aPlanes[3]) {
  const int32_t iMbW = w / 16, x = (m % iMbW) * 16, y = (m / iMbW) * 16;
  uint8_t aOut[384];
  Reader::RebuildMb(b, m, iMbW, aPlanes, aOut);
  for (int32_t i = 0; i < 256; ++i) {
    if (aOut[i] != aPlanes[0][(y + i / 16) * w + x + i % 16]) {
      return ::testing::AssertionFailure() << "macroblock " << m << " kind " << b.iKind << " luma " << i;
    }
  }
  for (int32_t j = 0; j < 2; ++j) {
    for (int32_t i = 0; i < 64; ++i) {
      if (aOut[256 + 64 * j + i] != aPlanes[1 + j][(y / 2 + i / 8) * (w / 2) + x / 2 + i % 8]) {
        return ::testing::AssertionFailure() << "macroblock " << m << " kind " << b.iKind << " chroma " << j << " " << i;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Every 4x4 block of a copied macroblock m reads whole samples inside the picture, not above the
// slice's first row, from macroblocks coded before m: rows above m's row, or columns left of m in
// rows not below it.
inline ::testing::AssertionResult CopiesFromCodedArea(const CabacIbcSliceReader::Mb& b, int32_t m,
                                               int32_t iMbW, int32_t w, int32_t iSliceTopY) {
  const int32_t x = (m % iMbW) * 16, y = (m / iMbW) * 16;
  for (int32_t k = 0; k < 16; ++k) {
    const int32_t ox = (k & 3) * 4, oy = (k >> 2) * 4, mx = b.aiMv[k][0], my = b.aiMv[k][1];
    const int32_t vx = mx / 4, vy = my / 4;
    const bool bWhole = mx % 4 == 0 && my % 4 == 0;
    const bool bCoded = oy + vy + 4 <= 0 || (ox + vx + 4 <= 0 && oy + vy + 4 <= 16);
    const bool bInside = x + ox + vx >= 0 && x + ox + vx + 4 <= w && y + oy + vy >= iSliceTopY;
    if (!bWhole || !bCoded || !bInside) {
      return ::testing::AssertionFailure() << "macroblock " << m << " block " << k << " vector " << mx << "," << my;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace h264enc_test
