#include "h264enc/dsp/deblocking.h"

#include <stdlib.h>
#include <string.h>

#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/function_table.h"

namespace h264enc {

const uint8_t kAlphaTable[52] = {0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,
                                 0,  0,  0,  4,  4,  5,  6,  7,   8,   9,   10,  12,  13,
                                 15, 17, 20, 22, 25, 28, 32, 36,  40,  45,  50,  56,  63,
                                 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
const uint8_t kBetaTable[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,
                                2, 3, 3, 3, 3, 4, 4, 4, 6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
                                11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
const int8_t kTc0Table[52][4] = {
    {-1, 0, 0, 0},   {-1, 0, 0, 0},   {-1, 0, 0, 0},   {-1, 0, 0, 0},  {-1, 0, 0, 0},
    {-1, 0, 0, 0},   {-1, 0, 0, 0},   {-1, 0, 0, 0},   {-1, 0, 0, 0},  {-1, 0, 0, 0},
    {-1, 0, 0, 0},   {-1, 0, 0, 0},   {-1, 0, 0, 0},   {-1, 0, 0, 0},  {-1, 0, 0, 0},
    {-1, 0, 0, 0},   {-1, 0, 0, 0},   {-1, 0, 0, 1},   {-1, 0, 0, 1},  {-1, 0, 0, 1},
    {-1, 0, 0, 1},   {-1, 0, 1, 1},   {-1, 0, 1, 1},   {-1, 1, 1, 1},  {-1, 1, 1, 1},
    {-1, 1, 1, 1},   {-1, 1, 1, 1},   {-1, 1, 1, 2},   {-1, 1, 1, 2},  {-1, 1, 1, 2},
    {-1, 1, 1, 2},   {-1, 1, 2, 3},   {-1, 1, 2, 3},   {-1, 2, 2, 3},  {-1, 2, 2, 4},
    {-1, 2, 3, 4},   {-1, 2, 3, 4},   {-1, 3, 3, 5},   {-1, 3, 4, 6},  {-1, 3, 4, 6},
    {-1, 4, 5, 7},   {-1, 4, 5, 8},   {-1, 4, 6, 9},   {-1, 5, 7, 10}, {-1, 6, 8, 11},
    {-1, 6, 8, 13},  {-1, 7, 10, 14}, {-1, 8, 11, 16}, {-1, 9, 12, 18}, {-1, 10, 13, 20},
    {-1, 11, 15, 23}, {-1, 13, 17, 25}};

namespace {

inline int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : (v > hi ? hi : v); }

// 1 when the two 4x4 blocks' 8x8 references differ or a vector component differs by 4 or more.
inline bool MotionDiffers(const DeblockMbInfo& a, int32_t ia, const DeblockMbInfo& b, int32_t ib) {
  const int32_t ra = a.aiRef[((ia >> 3) << 1) | ((ia & 3) >> 1)];
  const int32_t rb = b.aiRef[((ib >> 3) << 1) | ((ib & 3) >> 1)];
  return ra != rb || abs(a.aiMv[ia][0] - b.aiMv[ib][0]) >= 4 || abs(a.aiMv[ia][1] - b.aiMv[ib][1]) >= 4;
}

// Edge strength of two adjacent inter blocks whose counts may still be raw.
inline uint8_t PairStrength(const DeblockMbInfo& a, int32_t ia, const DeblockMbInfo& b, int32_t ib,
                            bool bMotion) {
  if (a.aiNz[ia] != 0 || b.aiNz[ib] != 0) return 2;
  return bMotion && MotionDiffers(a, ia, b, ib) ? 1 : 0;
}

// The thresholds of one quantiser and its row of tC0 by strength; bOn when alpha and beta both
// let some line through.
struct EdgeSetup {
  int32_t iAlpha;
  int32_t iBeta;
  const int8_t* pTc0;
  bool bOn;
};

inline EdgeSetup SetUpEdge(int32_t iQpAv, const FilterParams& p) {
  EdgeSetup s;
  const int32_t iIndexA = Clip3(0, 51, iQpAv + p.iOffsetA);
  const int32_t iIndexB = Clip3(0, 51, iQpAv + p.iOffsetB);
  s.iAlpha = kAlphaTable[iIndexA];
  s.iBeta = kBetaTable[iIndexB];
  s.pTc0 = kTc0Table[iIndexA];
  s.bOn = s.iAlpha != 0 && s.iBeta != 0;
  return s;
}

// One luma and chroma edge with strengths aiBs[4] (bChroma: whether a chroma edge goes with it).
inline void FilterEdge(const SKestFuncPtrList* f, bool bVertical, uint8_t* pY, uint8_t* pCb, uint8_t* pCr,
                       int32_t iStrideY, int32_t iStrideC, const uint8_t aiBs[4], const EdgeSetup& sY,
                       const EdgeSetup& sC, bool bChroma) {
  uint32_t uiAny;
  memcpy(&uiAny, aiBs, sizeof(uiAny));
  if (uiAny == 0) return;
  if (aiBs[0] == 4) {
    if (sY.bOn) {
      (bVertical ? f->DeblockLumaEq4Ver[0] : f->DeblockLumaEq4Hor[0])(pY, iStrideY, sY.iAlpha, sY.iBeta);
    }
    if (bChroma && sC.bOn) {
      (bVertical ? f->DeblockChromaEq4Ver[0] : f->DeblockChromaEq4Hor[0])(pCb, pCr, iStrideC, sC.iAlpha, sC.iBeta);
    }
    return;
  }
  if (sY.bOn) {
    int8_t aiTc0[4];
    for (int32_t k = 0; k < 4; ++k) aiTc0[k] = sY.pTc0[aiBs[k]];
    (bVertical ? f->DeblockLumaLt4Ver[0] : f->DeblockLumaLt4Hor[0])(pY, iStrideY, sY.iAlpha, sY.iBeta, aiTc0);
  }
  if (bChroma && sC.bOn) {
    int8_t aiTc[4];
    for (int32_t k = 0; k < 4; ++k) aiTc[k] = static_cast<int8_t>(sC.pTc0[aiBs[k]] + 1);
    (bVertical ? f->DeblockChromaLt4Ver[0] : f->DeblockChromaLt4Hor[0])(pCb, pCr, iStrideC, sC.iAlpha, sC.iBeta, aiTc);
  }
}

// The lane filters' terms, each taken back to 16 bits as soon as it is formed so that no lane
// widens to 32 bits, and their tests as all-ones masks.
inline int16_t S16(int32_t v) { return static_cast<int16_t>(v); }
inline int16_t Abs16(int16_t v) { return static_cast<int16_t>(v < 0 ? -v : v); }
inline int16_t Clip16(int16_t lo, int16_t hi, int16_t v) {
  const int16_t u = v > lo ? v : lo;
  return u < hi ? u : hi;
}
inline int16_t Mask16(bool bTest) { return static_cast<int16_t>(bTest ? -1 : 0); }
// The test every filter of a line starts with: the step across the edge below alpha, the steps
// beside it below beta.
inline int16_t EdgeMask16(int16_t p1, int16_t p0, int16_t q0, int16_t q1, int16_t a, int16_t b) {
  return S16(Mask16(Abs16(S16(p0 - q0)) < a) & Mask16(Abs16(S16(p1 - p0)) < b) & Mask16(Abs16(S16(q1 - q0)) < b));
}

// The four segments' values times iSign, each over n (2 or 4) lanes, as one word of four lanes a
// segment or two: the values repeat within a word, so that it reads the same in either byte
// order. Luma's negated bounds come from here: a negation in its lanes was widened to 32 bits.
inline void SpreadTc(const int8_t aiTc[4], int32_t iSign, int32_t n, int16_t* pLanes) {
  for (int32_t k = 0; k < 4; ++k) {
    const uint64_t v = static_cast<uint16_t>(iSign * aiTc[k]) * 0x0001000100010001ull;
    memcpy(pLanes + n * k, &v, static_cast<size_t>(n) * sizeof(int16_t));
  }
}

// The 16 lines across an edge as vectors: r holds p2 p1 p0 q0 q1 q2 and o receives p1 p0 q0 q1,
// each with one lane per line. Every lane is filtered and the result kept where the tests pass,
// with the tests as all-ones masks so that no branch splits the lanes. Samples and filter terms
// fit 16 bits.
inline bool FilterLumaLt4Lanes(const uint8_t r[6][16], int32_t iAlpha, int32_t iBeta, const int8_t aiTc0[4],
                               uint8_t o[4][16]) {
  const int16_t a = static_cast<int16_t>(iAlpha), b = static_cast<int16_t>(iBeta);
  int16_t aiTc[16], aiNegTc[16];
  SpreadTc(aiTc0, 1, 4, aiTc);
  SpreadTc(aiTc0, -1, 4, aiNegTc);
  // The edge test first over all lines: where none passes, nothing is computed or stored.
  int16_t aiOn[16];
  int16_t iAny = 0;
  for (int32_t i = 0; i < 16; ++i) {
    aiOn[i] = S16(Mask16(aiTc[i] >= 0) & EdgeMask16(r[1][i], r[2][i], r[3][i], r[4][i], a, b));
    iAny = S16(iAny | aiOn[i]);
  }
  if (iAny == 0) return false;
  for (int32_t i = 0; i < 16; ++i) {
    const int16_t p2 = r[0][i], p1 = r[1][i], p0 = r[2][i], q0 = r[3][i], q1 = r[4][i], q2 = r[5][i];
    const int16_t tc0 = aiTc[i], ntc0 = aiNegTc[i];
    const int16_t on = aiOn[i];
    const int16_t ap = Mask16(Abs16(S16(p2 - p0)) < b), aq = Mask16(Abs16(S16(q2 - q0)) < b);
    const int16_t tc = S16(tc0 - ap - aq), ntc = S16(ntc0 + ap + aq);
    const int16_t d = Clip16(ntc, tc, S16(S16((q0 - p0) * 4 + (p1 - q1) + 4) >> 3));
    const int16_t m = S16((p0 + q0 + 1) >> 1);
    const int16_t np1 = S16(p1 + Clip16(ntc0, tc0, S16(S16(p2 + m - 2 * p1) >> 1)));
    const int16_t nq1 = S16(q1 + Clip16(ntc0, tc0, S16(S16(q2 + m - 2 * q1) >> 1)));
    const int16_t np0 = Clip16(0, 255, S16(p0 + d)), nq0 = Clip16(0, 255, S16(q0 - d));
    const int16_t onp = S16(on & ap), onq = S16(on & aq);
    o[0][i] = static_cast<uint8_t>((np1 & onp) | (p1 & ~onp));
    o[1][i] = static_cast<uint8_t>((np0 & on) | (p0 & ~on));
    o[2][i] = static_cast<uint8_t>((nq0 & on) | (q0 & ~on));
    o[3][i] = static_cast<uint8_t>((nq1 & onq) | (q1 & ~onq));
  }
  return true;
}

// Both chroma planes' eight lines across an edge as one 16-lane vector (Cb then Cr): r holds
// p1 p0 q0 q1 and o receives p0 q0. aiTc holds tC0 + 1 per segment of two lines, 0 leaving the
// pair alone. Masks in place of branches, as for luma.
inline bool FilterChromaLt4Lanes(const uint8_t r[4][16], int32_t iAlpha, int32_t iBeta, const int8_t aiTc[4],
                                 uint8_t o[2][16]) {
  const int16_t a = static_cast<int16_t>(iAlpha), b = static_cast<int16_t>(iBeta);
  int16_t aiT[16];
  SpreadTc(aiTc, 1, 2, aiT);
  memcpy(aiT + 8, aiT, 8 * sizeof(aiT[0]));
  int16_t aiOn[16];
  int16_t iAny = 0;
  for (int32_t i = 0; i < 16; ++i) {
    aiOn[i] = S16(Mask16(aiT[i] > 0) & EdgeMask16(r[0][i], r[1][i], r[2][i], r[3][i], a, b));
    iAny = S16(iAny | aiOn[i]);
  }
  if (iAny == 0) return false;
  for (int32_t i = 0; i < 16; ++i) {
    const int16_t p1 = r[0][i], p0 = r[1][i], q0 = r[2][i], q1 = r[3][i];
    const int16_t tc = aiT[i];
    const int16_t on = aiOn[i];
    const int16_t d = Clip16(S16(-tc), tc, S16(S16((q0 - p0) * 4 + (p1 - q1) + 4) >> 3));
    const int16_t np0 = Clip16(0, 255, S16(p0 + d)), nq0 = Clip16(0, 255, S16(q0 - d));
    o[0][i] = static_cast<uint8_t>((np0 & on) | (p0 & ~on));
    o[1][i] = static_cast<uint8_t>((nq0 & on) | (q0 & ~on));
  }
  return true;
}

// The strong luma filter over the 16 lines across an edge: r holds p3 p2 p1 p0 q0 q1 q2 q3 and o
// receives p2 p1 p0 q0 q1 q2, one lane per line, masks in place of branches.
inline bool FilterLumaEq4Lanes(const uint8_t r[8][16], int32_t iAlpha, int32_t iBeta, uint8_t o[6][16]) {
  const int16_t a = static_cast<int16_t>(iAlpha), b = static_cast<int16_t>(iBeta);
  const int16_t iStrongBelow = static_cast<int16_t>((iAlpha >> 2) + 2);
  const auto Pick = [](int16_t m, int16_t v, int16_t w) { return static_cast<uint8_t>((v & m) | (w & ~m)); };
  int16_t aiOn[16];
  int16_t iAny = 0;
  for (int32_t i = 0; i < 16; ++i) {
    aiOn[i] = EdgeMask16(r[2][i], r[3][i], r[4][i], r[5][i], a, b);
    iAny = S16(iAny | aiOn[i]);
  }
  if (iAny == 0) return false;
  for (int32_t i = 0; i < 16; ++i) {
    const int16_t p3 = r[0][i], p2 = r[1][i], p1 = r[2][i], p0 = r[3][i];
    const int16_t q0 = r[4][i], q1 = r[5][i], q2 = r[6][i], q3 = r[7][i];
    const int16_t on = aiOn[i];
    const int16_t strong = Mask16(Abs16(S16(p0 - q0)) < iStrongBelow);
    const int16_t ap = S16(on & strong & Mask16(Abs16(S16(p2 - p0)) < b));
    const int16_t aq = S16(on & strong & Mask16(Abs16(S16(q2 - q0)) < b));
    const int16_t np0 = Pick(ap, S16((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3), S16((2 * p1 + p0 + q1 + 2) >> 2));
    const int16_t nq0 = Pick(aq, S16((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3), S16((2 * q1 + q0 + p1 + 2) >> 2));
    o[0][i] = Pick(ap, S16((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3), p2);
    o[1][i] = Pick(ap, S16((p2 + p1 + p0 + q0 + 2) >> 2), p1);
    o[2][i] = Pick(on, np0, p0);
    o[3][i] = Pick(on, nq0, q0);
    o[4][i] = Pick(aq, S16((p0 + q0 + q1 + q2 + 2) >> 2), q1);
    o[5][i] = Pick(aq, S16((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3), q2);
  }
  return true;
}

// The strong chroma filter over both planes' eight lines (Cb then Cr): r holds p1 p0 q0 q1, o
// receives p0 q0.
inline bool FilterChromaEq4Lanes(const uint8_t r[4][16], int32_t iAlpha, int32_t iBeta, uint8_t o[2][16]) {
  const int16_t a = static_cast<int16_t>(iAlpha), b = static_cast<int16_t>(iBeta);
  int16_t aiOn[16];
  int16_t iAny = 0;
  for (int32_t i = 0; i < 16; ++i) {
    aiOn[i] = EdgeMask16(r[0][i], r[1][i], r[2][i], r[3][i], a, b);
    iAny = S16(iAny | aiOn[i]);
  }
  if (iAny == 0) return false;
  for (int32_t i = 0; i < 16; ++i) {
    const int16_t p1 = r[0][i], p0 = r[1][i], q0 = r[2][i], q1 = r[3][i];
    const int16_t on = aiOn[i];
    o[0][i] = static_cast<uint8_t>((S16((2 * p1 + p0 + q1 + 2) >> 2) & on) | (p0 & ~on));
    o[1][i] = static_cast<uint8_t>((S16((2 * q1 + q0 + p1 + 2) >> 2) & on) | (q0 & ~on));
  }
  return true;
}

// Words of eight samples with sample k at bits 8k whatever the byte order, so that the word
// transpose below moves the same samples on every target.
inline uint64_t LoadWord(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof(v));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}
inline void StoreWord(uint8_t* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  memcpy(p, &v, sizeof(v));
}
// The first four or two samples of a word.
inline void StoreSamples4(uint8_t* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const uint32_t w = static_cast<uint32_t>(v);
  memcpy(p, &w, sizeof(w));
#else
  for (int32_t k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
#endif
}
inline void StoreSamples2(uint8_t* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const uint16_t w = static_cast<uint16_t>(v);
  memcpy(p, &w, sizeof(w));
#else
  for (int32_t k = 0; k < 2; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
#endif
}

// Swaps the blocks of s bits that lie off the diagonal of the pair (a, b).
inline void SwapOffDiagonal(uint64_t& a, uint64_t& b, int32_t s, uint64_t uiMask) {
  const uint64_t t = ((a >> s) ^ b) & uiMask;
  b ^= t;
  a ^= t << s;
}
// An 8x8 block of samples, word k its row k, transposed in place: the rows across a vertical
// edge become the lanes of the vector filters in twelve word swaps, not 64 sample moves.
inline void Transpose8x8(uint64_t x[8]) {
  for (int32_t i = 0; i < 4; ++i) SwapOffDiagonal(x[i], x[i + 4], 32, 0x00000000FFFFFFFFull);
  for (int32_t j = 0; j < 4; ++j) SwapOffDiagonal(x[j + (j & 2)], x[j + (j & 2) + 2], 16, 0x0000FFFF0000FFFFull);
  for (int32_t i = 0; i < 8; i += 2) SwapOffDiagonal(x[i], x[i + 1], 8, 0x00FF00FF00FF00FFull);
}

// The 16 rows of eight samples from p (one per stride) as eight lane vectors: r[k][i] = row i's
// sample k.
inline void GatherRows8(const uint8_t* p, int32_t iStride, uint8_t r[8][16]) {
  for (int32_t h = 0; h < 2; ++h) {
    uint64_t x[8];
    for (int32_t i = 0; i < 8; ++i) x[i] = LoadWord(p + (8 * h + i) * iStride);
    Transpose8x8(x);
    for (int32_t k = 0; k < 8; ++k) StoreWord(r[k] + 8 * h, x[k]);
  }
}
// Four words of eight lanes back to eight rows of four samples: two of the transpose's three
// steps suffice, word k then holding row k in its low half and row k + 4 in its high one.
inline void LanesToRows4(uint64_t x[4]) {
  SwapOffDiagonal(x[0], x[1], 8, 0x00FF00FF00FF00FFull);
  SwapOffDiagonal(x[2], x[3], 8, 0x00FF00FF00FF00FFull);
  SwapOffDiagonal(x[0], x[2], 16, 0x0000FFFF0000FFFFull);
  SwapOffDiagonal(x[1], x[3], 16, 0x0000FFFF0000FFFFull);
}
// Lane vectors o[0..3] back to the 16 rows from p: row i gets o[0][i] .. o[3][i].
inline void ScatterRows4(uint8_t* p, int32_t iStride, const uint8_t o[][16]) {
  for (int32_t h = 0; h < 2; ++h) {
    uint64_t x[4];
    for (int32_t k = 0; k < 4; ++k) x[k] = LoadWord(o[k] + 8 * h);
    LanesToRows4(x);
    for (int32_t k = 0; k < 4; ++k) {
      StoreSamples4(p + (8 * h + k) * iStride, x[k]);
      StoreSamples4(p + (8 * h + k + 4) * iStride, x[k] >> 32);
    }
  }
}
// The same for two: one step, word k then holding rows k, k + 2, k + 4 and k + 6.
inline void ScatterRows2(uint8_t* p, int32_t iStride, const uint8_t o[][16]) {
  for (int32_t h = 0; h < 2; ++h) {
    uint64_t x[2] = {LoadWord(o[0] + 8 * h), LoadWord(o[1] + 8 * h)};
    SwapOffDiagonal(x[0], x[1], 8, 0x00FF00FF00FF00FFull);
    for (int32_t i = 0; i < 8; ++i) StoreSamples2(p + (8 * h + i) * iStride, x[i & 1] >> (16 * (i >> 1)));
  }
}

// Both chroma planes' lines across a horizontal edge: r gets p1 p0 q0 q1 rows, o (p0 q0) is
// written back.
inline void GatherChromaRows(const uint8_t* pCb, const uint8_t* pCr, int32_t iStride, uint8_t r[4][16]) {
  for (int32_t k = 0; k < 4; ++k) {
    memcpy(r[k], pCb + (k - 2) * iStride, 8);
    memcpy(r[k] + 8, pCr + (k - 2) * iStride, 8);
  }
}
inline void ScatterChromaRows(uint8_t* pCb, uint8_t* pCr, int32_t iStride, const uint8_t o[2][16]) {
  for (int32_t k = 0; k < 2; ++k) {
    memcpy(pCb + (k - 1) * iStride, o[k], 8);
    memcpy(pCr + (k - 1) * iStride, o[k] + 8, 8);
  }
}
// Across a vertical edge: one word per row holds its four Cb samples then its four Cr ones, so a
// single transpose gathers both planes.
inline void GatherChromaColumns(const uint8_t* pCb, const uint8_t* pCr, int32_t iStride, uint8_t r[4][16]) {
  uint64_t x[8];
  for (int32_t i = 0; i < 8; ++i) {
    uint8_t aRow[8];
    memcpy(aRow, pCb + i * iStride - 2, 4);
    memcpy(aRow + 4, pCr + i * iStride - 2, 4);
    x[i] = LoadWord(aRow);
  }
  Transpose8x8(x);
  for (int32_t k = 0; k < 4; ++k) {
    StoreWord(r[k], x[k]);
    StoreWord(r[k] + 8, x[k + 4]);
  }
}
inline void ScatterChromaColumns(uint8_t* pCb, uint8_t* pCr, int32_t iStride, const uint8_t o[2][16]) {
  // Words 0, 1 hold the Cb lanes of p0 and q0, words 2, 3 the Cr ones: row i comes back as its
  // Cb p0 q0 then its Cr p0 q0.
  uint64_t x[4] = {LoadWord(o[0]), LoadWord(o[1]), LoadWord(o[0] + 8), LoadWord(o[1] + 8)};
  LanesToRows4(x);
  for (int32_t i = 0; i < 8; ++i) {
    const uint64_t v = x[i & 3] >> (32 * (i >> 2));
    StoreSamples2(pCb + i * iStride - 1, v);
    StoreSamples2(pCr + i * iStride - 1, v >> 16);
  }
}

}  // namespace

// Across a horizontal edge the lines are the columns: each row of 16 samples is one vector.
void DeblockLumaLt4HorC(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta, const int8_t aiTc0[4]) {
  uint8_t r[6][16];  // p2 p1 p0 q0 q1 q2
  for (int32_t k = 0; k < 6; ++k) memcpy(r[k], pPix + (k - 3) * iStride, 16);
  uint8_t o[4][16];  // p1 p0 q0 q1
  if (!FilterLumaLt4Lanes(r, iAlpha, iBeta, aiTc0, o)) return;
  for (int32_t k = 0; k < 4; ++k) memcpy(pPix + (k - 2) * iStride, o[k], 16);
}
void DeblockLumaEq4HorC(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta) {
  uint8_t r[8][16];  // p3 .. q3
  for (int32_t k = 0; k < 8; ++k) memcpy(r[k], pPix + (k - 4) * iStride, 16);
  uint8_t o[6][16];  // p2 .. q2
  if (!FilterLumaEq4Lanes(r, iAlpha, iBeta, o)) return;
  for (int32_t k = 0; k < 6; ++k) memcpy(pPix + (k - 3) * iStride, o[k], 16);
}
// Across a vertical edge the lines are the rows: each row's eight samples p3 .. q3 are gathered
// into the same vectors as above by a transpose, and the changed ones scattered back, so that both
// directions run the vector form.
void DeblockLumaLt4VerC(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta, const int8_t aiTc0[4]) {
  uint8_t r[8][16];  // p3 .. q3
  GatherRows8(pPix - 4, iStride, r);
  uint8_t o[4][16];  // p1 p0 q0 q1
  if (!FilterLumaLt4Lanes(r + 1, iAlpha, iBeta, aiTc0, o)) return;
  ScatterRows4(pPix - 2, iStride, o);
}
void DeblockLumaEq4VerC(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta) {
  uint8_t r[8][16];  // p3 .. q3
  GatherRows8(pPix - 4, iStride, r);
  uint8_t o[6][16];  // p2 .. q2
  if (!FilterLumaEq4Lanes(r, iAlpha, iBeta, o)) return;
  ScatterRows4(pPix - 3, iStride, o);
  ScatterRows2(pPix + 1, iStride, o + 4);
}
void DeblockChromaLt4HorC(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha, int32_t iBeta, const int8_t aiTc[4]) {
  uint8_t r[4][16], o[2][16];
  GatherChromaRows(pCb, pCr, iStride, r);
  if (FilterChromaLt4Lanes(r, iAlpha, iBeta, aiTc, o)) ScatterChromaRows(pCb, pCr, iStride, o);
}
void DeblockChromaEq4HorC(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha, int32_t iBeta) {
  uint8_t r[4][16], o[2][16];
  GatherChromaRows(pCb, pCr, iStride, r);
  if (FilterChromaEq4Lanes(r, iAlpha, iBeta, o)) ScatterChromaRows(pCb, pCr, iStride, o);
}
void DeblockChromaLt4VerC(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha, int32_t iBeta, const int8_t aiTc[4]) {
  uint8_t r[4][16], o[2][16];
  GatherChromaColumns(pCb, pCr, iStride, r);
  if (FilterChromaLt4Lanes(r, iAlpha, iBeta, aiTc, o)) ScatterChromaColumns(pCb, pCr, iStride, o);
}
void DeblockChromaEq4VerC(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha, int32_t iBeta) {
  uint8_t r[4][16], o[2][16];
  GatherChromaColumns(pCb, pCr, iStride, r);
  if (FilterChromaEq4Lanes(r, iAlpha, iBeta, o)) ScatterChromaColumns(pCb, pCr, iStride, o);
}

void NzcToFlagsC(int8_t aiNz[24]) {
  for (int32_t i = 0; i < 24; ++i) aiNz[i] = aiNz[i] != 0 ? 1 : 0;
}

void ComputeBoundaryStrength(DeblockMbInfo* pMb, const DeblockMbInfo* pLeft,
                             const DeblockMbInfo* pTop, uint8_t aStrength[32]) {
  memset(aStrength, 0, 32);
  const DeblockMbInfo& m = *pMb;
  // Macroblock edges.
  for (int32_t k = 0; k < 4; ++k) {
    if (pLeft != nullptr) {
      aStrength[k] = pLeft->uiKind == kDbIntra ? 4 : PairStrength(m, 4 * k, *pLeft, 4 * k + 3, true);
    }
    if (pTop != nullptr) {
      aStrength[16 + k] = pTop->uiKind == kDbIntra ? 4 : PairStrength(m, k, *pTop, 12 + k, true);
    }
  }
  if (m.uiKind == kDbSkip) return;
  NzcToFlagsC(pMb->aiNz);
  const bool bMotion = m.uiKind != kDbInter16x16;
  // With 0/1 flags "either block coded" is an OR, and a row of four is one word; the motion
  // comparison is made only for the segments with no coded block.
  uint32_t auiRow[4];
  memcpy(auiRow, m.aiNz, sizeof(auiRow));
  for (int32_t e = 1; e < 4; ++e) {
    if (m.bUse8x8 && e != 2) continue;
    const uint32_t uiHor = (auiRow[e] | auiRow[e - 1]) * 2;
    uint8_t aHor[4], aVer[4];
    memcpy(aHor, &uiHor, sizeof(aHor));
    for (int32_t k = 0; k < 4; ++k) aVer[k] = static_cast<uint8_t>((m.aiNz[4 * k + e] | m.aiNz[4 * k + e - 1]) * 2);
    if (bMotion) {
      for (int32_t k = 0; k < 4; ++k) {
        if (aVer[k] == 0 && MotionDiffers(m, 4 * k + e, m, 4 * k + e - 1)) aVer[k] = 1;
        if (aHor[k] == 0 && MotionDiffers(m, 4 * e + k, m, 4 * (e - 1) + k)) aHor[k] = 1;
      }
    }
    memcpy(aStrength + 4 * e, aVer, sizeof(aVer));
    memcpy(aStrength + 16 + 4 * e, aHor, sizeof(aHor));
  }
}

void DeblockMb(const SKestFuncPtrList* pFuncs, DeblockMbInfo* pMbs, int32_t iMbXY,
               const FilterParams& p) {
  DeblockMbInfo* pMb = pMbs + iMbXY;
  const int32_t iMbX = iMbXY % p.iMbWidth;
  const int32_t iMbY = iMbXY / p.iMbWidth;
  const DeblockMbInfo* pLeft = iMbX > 0 ? pMb - 1 : nullptr;
  const DeblockMbInfo* pTop = iMbY > 0 ? pMb - p.iMbWidth : nullptr;
  if (p.iSelector == 1) {
    if (pLeft != nullptr && pLeft->uiSliceIdc != pMb->uiSliceIdc) pLeft = nullptr;
    if (pTop != nullptr && pTop->uiSliceIdc != pMb->uiSliceIdc) pTop = nullptr;
  }
  uint8_t aBs[32];
  if (pMb->uiKind == kDbIntra) {
    memset(aBs, 3, sizeof(aBs));
    memset(aBs, pLeft != nullptr ? 4 : 0, 4);
    memset(aBs + 16, pTop != nullptr ? 4 : 0, 4);
  } else {
    if (pMb->bUse8x8) {
      for (int32_t q = 0; q < 4; ++q) {
        const int32_t b0 = (q >> 1) * 8 + (q & 1) * 2;
        const int8_t v = pMb->aiNz[b0] | pMb->aiNz[b0 + 1] | pMb->aiNz[b0 + 4] | pMb->aiNz[b0 + 5];
        pMb->aiNz[b0] = pMb->aiNz[b0 + 1] = pMb->aiNz[b0 + 4] = pMb->aiNz[b0 + 5] = v;
      }
    }
    pFuncs->BoundaryStrength[0](pMb, pLeft, pTop, aBs);
  }
  const int32_t iQpY = pMb->uiQpY, iQpC = pMb->uiQpC;
  // The inner edges share the macroblock's own quantisers, the outer ones average them with the
  // neighbour's: each set of thresholds is looked up once.
  const EdgeSetup sInnerY = SetUpEdge(iQpY, p), sInnerC = SetUpEdge(iQpC, p);
  EdgeSetup sLeftY = sInnerY, sLeftC = sInnerC, sTopY = sInnerY, sTopC = sInnerC;
  if (pLeft != nullptr) {
    sLeftY = SetUpEdge((iQpY + pLeft->uiQpY + 1) >> 1, p);
    sLeftC = SetUpEdge((iQpC + pLeft->uiQpC + 1) >> 1, p);
  }
  if (pTop != nullptr) {
    sTopY = SetUpEdge((iQpY + pTop->uiQpY + 1) >> 1, p);
    sTopC = SetUpEdge((iQpC + pTop->uiQpC + 1) >> 1, p);
  }
  // Vertical edges, left to right, then horizontal ones, top to bottom.
  for (int32_t e = pLeft != nullptr ? 0 : 1; e < 4; ++e) {
    FilterEdge(pFuncs, true, p.pY + 4 * e, p.pCb + 2 * e, p.pCr + 2 * e, p.iStrideY, p.iStrideC,
               aBs + 4 * e, e == 0 ? sLeftY : sInnerY, e == 0 ? sLeftC : sInnerC, (e & 1) == 0);
  }
  for (int32_t e = pTop != nullptr ? 0 : 1; e < 4; ++e) {
    FilterEdge(pFuncs, false, p.pY + 4 * e * p.iStrideY, p.pCb + 2 * e * p.iStrideC,
               p.pCr + 2 * e * p.iStrideC, p.iStrideY, p.iStrideC, aBs + 16 + 4 * e,
               e == 0 ? sTopY : sInnerY, e == 0 ? sTopC : sInnerC, (e & 1) == 0);
  }
}

void DeblockPictureMbs(const SKestFuncPtrList* pFuncs, const DeblockPictureArgs& a) {
  DeblockSlice(pFuncs, a, 0, a.iMbWidth * a.iMbHeight - 1);
}

void DeblockSlice(const SKestFuncPtrList* pFuncs, const DeblockPictureArgs& a, int32_t iFirstMb, int32_t iLastMb) {
  if (a.iDisableIdc == 1 || a.pMbs == nullptr || a.iMbWidth <= 0) return;
  if (iFirstMb < 0) iFirstMb = 0;
  if (iLastMb > a.iMbWidth * a.iMbHeight - 1) iLastMb = a.iMbWidth * a.iMbHeight - 1;
  FilterParams p;
  p.iStrideY = a.iStride[0];
  p.iStrideC = a.iStride[1];
  p.iMbWidth = a.iMbWidth;
  p.iOffsetA = static_cast<int8_t>(2 * a.iAlphaOffset);
  p.iOffsetB = static_cast<int8_t>(2 * a.iBetaOffset);
  p.iSelector = a.iDisableIdc == 2 ? 1 : 0;
  for (int32_t m = iFirstMb; m <= iLastMb; ++m) {
    const int32_t x = m % a.iMbWidth, y = m / a.iMbWidth;
    p.pY = a.pPlane[0] + static_cast<intptr_t>(16 * y) * a.iStride[0] + 16 * x;
    p.pCb = a.pPlane[1] + static_cast<intptr_t>(8 * y) * a.iStride[1] + 8 * x;
    p.pCr = a.pPlane[2] + static_cast<intptr_t>(8 * y) * a.iStride[2] + 8 * x;
    DeblockMb(pFuncs, a.pMbs, m, p);
  }
}

void DeblockNothing(const SKestFuncPtrList*, const DeblockPictureArgs&, int32_t, int32_t) {}

namespace {

inline int32_t SaoSign(int32_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
inline uint8_t SaoClip(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void SaoEdgeRowsC(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride, int32_t iWidth,
                  int32_t iRows, const int8_t* pOffsets) {
  for (int32_t y = 0; y < iRows; ++y) {
    const uint8_t* s = pSrc + static_cast<intptr_t>(y) * iSrcStride;
    uint8_t* d = pDst + static_cast<intptr_t>(y) * iDstStride;
    for (int32_t x = 1; x < iWidth - 1; ++x) {
      d[x] = SaoClip(s[x] + pOffsets[2 + SaoSign(s[x] - s[x - 1]) + SaoSign(s[x] - s[x + 1])]);
    }
  }
}

void SaoEdgeColumnsC(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride, int32_t iWidth,
                     int32_t iRows, const int8_t* pOffsets) {
  for (int32_t y = 0; y < iRows; ++y) {
    const uint8_t* s = pSrc + static_cast<intptr_t>(y) * iSrcStride;
    uint8_t* d = pDst + static_cast<intptr_t>(y) * iDstStride;
    for (int32_t x = 0; x < iWidth; ++x) {
      d[x] = SaoClip(s[x] + pOffsets[2 + SaoSign(s[x] - s[x - iSrcStride]) + SaoSign(s[x] - s[x + iSrcStride])]);
    }
  }
}

void SaoBandC(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride, int32_t iWidth,
              int32_t iRows, const int8_t* pOffsets) {
  for (int32_t y = 0; y < iRows; ++y) {
    const uint8_t* s = pSrc + static_cast<intptr_t>(y) * iSrcStride;
    uint8_t* d = pDst + static_cast<intptr_t>(y) * iDstStride;
    for (int32_t x = 0; x < iWidth; ++x) d[x] = SaoClip(s[x] + pOffsets[s[x] >> 3]);
  }
}

void SaoSignRowC(int8_t* pSigns, const uint8_t* pA, const uint8_t* pB, int32_t iCount) {
  for (int32_t i = 0; i < iCount; ++i) pSigns[i] = static_cast<int8_t>(SaoSign(pB[i] - pA[i]));
}

namespace {

// Columns per pass of the portable edge statistics: one unit row.
constexpr int32_t kSaoStatsSpan = 64;

}  // namespace

void SaoStatsEdgeRowsC(const uint8_t* pRec, int32_t iRecStride, const int16_t* pDiff, int32_t iDiffStride,
                       int32_t iWidth, int32_t iRows, int32_t* pSum, int32_t* pCount) {
  // s[i] = sign(r[x] - r[x - 1]), so sign(r[x] - r[x + 1]) = -s[i + 1].
  int8_t s[kSaoStatsSpan + 1];
  for (int32_t y = 0; y < iRows; ++y) {
    const uint8_t* r = pRec + static_cast<intptr_t>(y) * iRecStride;
    const int16_t* d = pDiff + static_cast<intptr_t>(y) * iDiffStride;
    for (int32_t x0 = 0; x0 < iWidth; x0 += kSaoStatsSpan) {
      const int32_t n = iWidth - x0 < kSaoStatsSpan ? iWidth - x0 : kSaoStatsSpan;
      SaoSignRowC(s, r + x0 - 1, r + x0, n + 1);
      for (int32_t i = 0; i < n; ++i) {
        const int32_t k = 2 + s[i] - s[i + 1];
        pSum[k] += d[x0 + i];
        ++pCount[k];
      }
    }
  }
}

void SaoStatsEdgeColumnsC(const uint8_t* pRec, int32_t iRecStride, const int16_t* pDiff, int32_t iDiffStride,
                          int32_t iWidth, int32_t iRows, int32_t* pSum, int32_t* pCount) {
  // The signs towards the row below are, negated, those towards the row above of the next row.
  int8_t aUp[kSaoStatsSpan], aDown[kSaoStatsSpan];
  for (int32_t x0 = 0; x0 < iWidth; x0 += kSaoStatsSpan) {
    const int32_t n = iWidth - x0 < kSaoStatsSpan ? iWidth - x0 : kSaoStatsSpan;
    SaoSignRowC(aUp, pRec + x0 - iRecStride, pRec + x0, n);
    for (int32_t y = 0; y < iRows; ++y) {
      const uint8_t* r = pRec + static_cast<intptr_t>(y) * iRecStride + x0;
      const int16_t* d = pDiff + static_cast<intptr_t>(y) * iDiffStride + x0;
      SaoSignRowC(aDown, r, r + iRecStride, n);
      for (int32_t i = 0; i < n; ++i) {
        const int32_t k = 2 + aUp[i] - aDown[i];
        pSum[k] += d[i];
        ++pCount[k];
      }
      memcpy(aUp, aDown, static_cast<size_t>(n));
    }
  }
}

void SaoStatsBandC(const uint8_t* pRec, int32_t iRecStride, const int16_t* pDiff, int32_t iDiffStride,
                   int32_t iWidth, int32_t iRows, int32_t* pSum, int32_t* pCount) {
  for (int32_t y = 0; y < iRows; ++y) {
    const uint8_t* r = pRec + static_cast<intptr_t>(y) * iRecStride;
    const int16_t* d = pDiff + static_cast<intptr_t>(y) * iDiffStride;
    for (int32_t x = 0; x < iWidth; ++x) {
      pSum[r[x] >> 3] += d[x];
      ++pCount[r[x] >> 3];
    }
  }
}

void InstallDeblockingKernels(SKestFuncPtrList* f, uint32_t uiCpuFeatures) {
  f->SaoStatistics[0] = SaoStatsEdgeRowsC;
  f->SaoStatistics[1] = SaoStatsBandC;
  f->SaoStatistics[2] = SaoStatsEdgeColumnsC;
  f->SaoSignRow[0] = SaoSignRowC;
  f->SaoApply[0] = SaoEdgeRowsC;
  f->SaoApply[1] = SaoEdgeColumnsC;
  f->SaoApply[2] = SaoEdgeColumnsC;
  f->SaoApply[3] = SaoBandC;
  f->DeblockLumaLt4Hor[0] = DeblockLumaLt4HorC;
  f->DeblockLumaEq4Hor[0] = DeblockLumaEq4HorC;
  f->DeblockLumaLt4Ver[0] = DeblockLumaLt4VerC;
  f->DeblockLumaEq4Ver[0] = DeblockLumaEq4VerC;
  f->DeblockChromaLt4Hor[0] = DeblockChromaLt4HorC;
  f->DeblockChromaEq4Hor[0] = DeblockChromaEq4HorC;
  f->DeblockChromaLt4Ver[0] = DeblockChromaLt4VerC;
  f->DeblockChromaEq4Ver[0] = DeblockChromaEq4VerC;
  f->BoundaryStrength[0] = ComputeBoundaryStrength;
  f->NzcToFlags[0] = NzcToFlagsC;
#if defined(__aarch64__)
  if ((uiCpuFeatures & kCpuFeatureNeon) != 0) {
    f->DeblockLumaLt4Hor[0] = DeblockLumaLt4HorNeon;
    f->DeblockLumaEq4Hor[0] = DeblockLumaEq4HorNeon;
    f->DeblockLumaLt4Ver[0] = DeblockLumaLt4VerNeon;
    f->DeblockLumaEq4Ver[0] = DeblockLumaEq4VerNeon;
    f->DeblockChromaLt4Hor[0] = DeblockChromaLt4HorNeon;
    f->DeblockChromaEq4Hor[0] = DeblockChromaEq4HorNeon;
    f->DeblockChromaLt4Ver[0] = DeblockChromaLt4VerNeon;
    f->DeblockChromaEq4Ver[0] = DeblockChromaEq4VerNeon;
    f->NzcToFlags[0] = NzcToFlagsNeon;
    f->SaoApply[0] = SaoEdgeRowsNeon;
    f->SaoApply[1] = SaoEdgeColumnsNeon;
    f->SaoApply[2] = SaoEdgeColumnsNeon;
    f->SaoApply[3] = SaoBandNeon;
    f->SaoStatistics[0] = SaoStatsEdgeRowsNeon;
    f->SaoStatistics[2] = SaoStatsEdgeColumnsNeon;
  }
#endif
  (void)uiCpuFeatures;
}

}  // namespace h264enc
