/*
 * Chooses, for each coefficient of a residual block, between its plain level and one less, by
 * dynamic programming over eight classes of CABAC level context. TrellisQuantBlock walks from the
 * last non-zero level back to scan index 0, keeping one cheapest path per class, each with its own
 * adapted copy of the level contexts. Bits are priced from tables built once on first use, and
 * chosen levels are recorded as back-linked history entries. At the end the best path is compared
 * with coding nothing, and the winner is written over the input levels.
 */
#include "h264enc/core/trellis_quant.h"

#include <string.h>

#include "h264enc/core/cabac_encoder.h"

namespace h264enc {

// Even entries price the more probable bin and odd ones the less probable, because the XOR with
// the bin clears the low bit when bin and valMPS agree. At pStateIdx 0 both cost 256, exactly one
// bit.
const uint16_t kCabacBinCost[128] = {
    7,   1469, 7,   1449, 8,   1430, 8,   1411, 9,   1392, 9,   1372, 10,  1353, 10,  1334, 11,  1315, 11,  1295,
    12,  1276, 12,  1257, 13,  1238, 14,  1218, 15,  1199, 15,  1180, 16,  1161, 17,  1141, 18,  1122, 19,  1103,
    20,  1084, 21,  1064, 22,  1045, 24,  1026, 25,  1007, 26,  987,  28,  968,  29,  949,  31,  930,  33,  910,
    35,  891,  37,  872,  39,  853,  41,  833,  43,  814,  46,  795,  48,  776,  51,  756,  54,  737,  57,  718,
    60,  699,  64,  679,  68,  660,  72,  641,  76,  622,  80,  602,  85,  583,  90,  564,  96,  545,  102, 525,
    108, 506, 115, 487, 122, 468, 130, 448, 139, 429, 148, 410, 157, 391, 168, 371, 180, 352, 192, 333,
    206, 314, 221, 295, 238, 275, 256, 256};

// Grows with QP, doubling about every three steps: row 0 has 46, 92 and 185 at QP 0, 3 and 6.
const int32_t kTrellisLambda2[2][52] = {
    {46,      58,      73,      92,      117,     147,     185,     233,     294,     370,     466,
     587,     740,     932,     1174,    1480,    1864,    2349,    2959,    3728,    4697,    5918,
     7457,    9395,    11837,   14914,   18790,   23674,   29828,   37581,   47349,   59656,   75163,
     94699,   119313,  150326,  189399,  238627,  300652,  378798,  477255,  601304,  757596,  954511,
     1202608, 1515192, 1909022, 2405217, 3030384, 3818045, 4810435, 6060769},
    {27,      34,      43,      54,      68,      86,      108,     136,     172,     216,     273,
     343,     433,     545,     687,     865,     1090,    1374,    1731,    2180,    2747,    3461,
     4361,    5494,    6922,    8721,    10988,   13844,   17442,   21976,   27688,   34885,   43953,
     55377,   69771,   87906,   110755,  139543,  175813,  221511,  279087,  351627,  443023,  558174,
     703255,  886046,  1116348, 1406511, 1772093, 2232697, 2813022, 3544186}};

// The weight depends only on whether row and column are even or odd: 800 for both even, 320 for
// mixed, 128 for both odd.
const uint16_t kTrellisWeight4x4[16] = {800, 320, 800, 320, 320, 128, 320, 128,
                                        800, 320, 800, 320, 320, 128, 320, 128};

namespace {

struct CostTables {
  uint8_t aNext[128][2];  // state after coding bin b, in the search's form
  uint16_t aUnaryCost[15][128];
  uint8_t aUnaryNext[15][128];
  uint16_t aWeight8x8[64];
  CostTables() {
    for (int32_t s = 0; s < 128; ++s) {
      const int32_t p = 63 - (s >> 1), v = s & 1;
      for (int32_t b = 0; b < 2; ++b) {
        int32_t np = 0, nv = v;
        if (b == v) {
          np = kCabacTransIdxMps[p];
        } else {
          np = kCabacTransIdxLps[p];
          // A less probable bin at state 0 swaps which value is the more probable one; at other
          // states only the index moves.
          if (p == 0) nv = 1 - v;
        }
        aNext[s][b] = static_cast<uint8_t>(2 * (63 - np) + nv);
      }
    }
    // p is the level minus one, capped at 14. The first prefix bin uses another context and is
    // priced by the caller, so the sum starts with the sign's 256 and adds p - 1 ones. The largest
    // sum, 256 + 13 x 1469 = 19353, fits 16 bits.
    for (int32_t p = 0; p < 15; ++p) {
      for (int32_t s0 = 0; s0 < 128; ++s0) {
        int32_t s = s0, c = 256;
        for (int32_t i = 0; i + 1 < p; ++i) {
          c += kCabacBinCost[s ^ 1];
          s = aNext[s][1];
        }
        // A prefix of 14 is the longest, so it has no closing zero; p = 0 has no bins in this
        // context at all.
        if (p >= 1 && p <= 13) {
          c += kCabacBinCost[s];
          s = aNext[s][0];
        }
        aUnaryCost[p][s0] = static_cast<uint16_t>(c);
        aUnaryNext[p][s0] = static_cast<uint8_t>(s);
      }
    }
    static const uint16_t kW[3][3] = {{256, 227, 410}, {227, 201, 363}, {410, 363, 656}};
    for (int32_t i = 0; i < 64; ++i) {
      const int32_t r = i >> 3, c = i & 7;
      // Indices 0 and 4 fall in class 0, odd ones in class 1, 2 and 6 in class 2. Raster 10 is row
      // 1, column 2, so its weight is kW[1][2] = 363.
      auto Cls = [](int32_t x) { return (x & 3) == 0 ? 0 : ((x & 1) != 0 ? 1 : 2); };
      aWeight8x8[i] = kW[Cls(r)][Cls(c)];
    }
  }
};

const CostTables& Tables() {
  static const CostTables t;
  return t;
}

// Context offsets by block category, added to the bases 105, 166 and 227 in TrellisQuantBlock.
// Category 5 lies in a separate range, for example 105 + 297 = 402.
const int32_t kSigOffset[6] = {0, 15, 29, 44, 47, 297};
const int32_t kLastOffset[6] = {0, 15, 29, 44, 47, 251};
const int32_t kLevelOffset[6] = {0, 10, 20, 30, 39, 199};
const uint8_t kSig8x8[63] = {0,  1,  2,  3,  4,  5,  5,  4,  4,  3,  3,  4,  4,  4,  5,  5,  4,  4,  4,  4,  3,
                             3,  6,  7,  7,  7,  8,  9,  10, 9,  8,  7,  7,  6,  11, 12, 13, 11, 6,  7,  8,  9,
                             14, 10, 9,  8,  6,  11, 12, 13, 11, 6,  9,  14, 10, 9,  11, 12, 13, 11, 14, 10, 12};
const uint8_t kLast8x8[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                              3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};

// Classes: 0 nothing coded, 1..3 one, two, three or more ones, 4..7 one .. four or more above 1.
const uint8_t kAfterOne[8] = {1, 2, 3, 3, 4, 5, 6, 7};
// Once a level above 1 is coded the class never returns to 1..3, since kAfterOne leaves classes
// 4..7 unchanged.
const uint8_t kAfterMore[8] = {4, 4, 4, 4, 5, 6, 7, 7};
// Context of the first level bin by class: 1 before any level, rising to 4 with the count of ones,
// and 0 once a level above 1 has been coded.
const uint8_t kFirstInc[8] = {1, 2, 3, 4, 0, 0, 0, 0};

constexpr uint64_t kUnreachable = ~0ull;

struct Node {
  uint64_t uiScore;
  int32_t iHistory;
  uint8_t aState[10];  // the category's level contexts, in the search's form
};

// One chosen level on a path, linked to the entry for the next higher scan index; iPrev is -1
// where the path starts.
struct History {
  int16_t iLevel;
  int16_t iPrev;
};

// Length of the order-0 Exp-Golomb suffix. For v = 2, v + 1 = 3 gives n = 1 and so 3 bits.
int32_t ExpGolombBits(uint32_t v) {
  int32_t n = 0;
  while ((v + 1) >> (n + 1) != 0) ++n;
  return 2 * n + 1;
}

}  // namespace

void InitCabacCostTables() { (void)Tables(); }

uint16_t UnaryCost(int32_t p, int32_t s) { return Tables().aUnaryCost[p][s]; }
uint8_t UnaryNextState(int32_t p, int32_t s) { return Tables().aUnaryNext[p][s]; }
const uint16_t* TrellisWeight8x8() { return Tables().aWeight8x8; }

int32_t TrellisQuantBlock(const TrellisBlock& b) {
  const CostTables& t = Tables();
  int32_t iLast = -1;
  for (int32_t k = b.iCount - 1; k >= 0; --k) {
    if (b.pLevel[b.pScan[b.iFirst + k]] != 0) {
      iLast = k;
      break;
    }
  }
  if (iLast < 0) return 0;
  const int32_t iSig = 105 + kSigOffset[b.iCat], iLastCtx = 166 + kLastOffset[b.iCat];
  const int32_t iLevelCtx = 227 + kLevelOffset[b.iCat];
  const int32_t iGreater = b.bChromaDc ? 8 : 9;
  const uint8_t kFurtherInc[8] = {5, 5, 5, 5, 6, 7, 8, static_cast<uint8_t>(iGreater)};
  // Flipping the six state bits turns 2 x pStateIdx + valMPS into the search's form: state 20 with
  // MPS 0 is 40, and 40 ^ 126 = 86 = 2 x (63 - 20).
  auto St = [&](int32_t iCtx) { return static_cast<uint8_t>(b.pStates[iCtx] ^ 126); };

  Node aNode[8];
  for (Node& n : aNode) {
    n.uiScore = kUnreachable;
    n.iHistory = -1;
  }
  // Every path starts from this same score, so it does not affect comparisons, and it stays
  // distinct from kUnreachable.
  aNode[0].uiScore = 1ull << 60;
  for (int32_t k = 0; k < 10; ++k) aNode[0].aState[k] = St(iLevelCtx + k);
  History aHist[64 * 16 + 1];  // at most two candidates from each of eight nodes per position
  int32_t iHist = 0;

  // CABAC codes levels from the last to the first, so the context of each level depends on those
  // at higher scan indices. Going backwards means that they are already decided.
  for (int32_t k = iLast; k >= 0; --k) {
    const int32_t iPos = b.pScan[b.iFirst + k];
    const int32_t q = b.pLevel[iPos] < 0 ? -b.pLevel[iPos] : b.pLevel[iPos];
    const int32_t c = b.pCoeff[iPos] < 0 ? -b.pCoeff[iPos] : b.pCoeff[iPos];
    // Flag costs at this position; the last possible position codes neither flag.
    int32_t z = 0, n = 0, tl = 0;
    if (k < b.iCount - 1) {
      const int32_t si = b.iCat == 5 ? kSig8x8[k] : (b.bChromaDc ? (k < 2 ? k : 2) : k);
      const int32_t li = b.iCat == 5 ? kLast8x8[k] : (b.bChromaDc ? (k < 2 ? k : 2) : k);
      // Flag states come from the slice's contexts and are not adapted along a path, unlike the
      // level contexts in each node.
      const uint8_t s = St(iSig + si), l = St(iLastCtx + li);
      z = kCabacBinCost[s];
      n = kCabacBinCost[s ^ 1] + kCabacBinCost[l];
      tl = kCabacBinCost[s ^ 1] + kCabacBinCost[l ^ 1];
    }
    // Bits are in 1/256 units, so dividing by 16 makes one whole bit cost 16 x iLambda2.
    const uint64_t uiZero = static_cast<uint64_t>(b.iLambda2) * static_cast<uint64_t>(z) / 16;
    Node aNew[8];
    for (Node& x : aNew) x.uiScore = kUnreachable;
    const int64_t w = b.pWeight[iPos];
    // A zero level is never raised: q = 0 tries only 0, while q = 3 tries 2 and 3.
    for (int32_t L = q - 1 < 0 ? 0 : q - 1; L <= q; ++L) {
      // With pRecon = 5120 and L = 3, r = (15360 + 128) >> 8 = 60; a coefficient of 61 then adds 1
      // x w.
      const int64_t r = (static_cast<int64_t>(b.pRecon[iPos]) * L + 128) >> 8;
      const uint64_t uiDist = static_cast<uint64_t>((c - r) * (c - r) * w);
      for (int32_t j = 0; j < 8; ++j) {
        const Node& src = aNode[j];
        if (src.uiScore == kUnreachable) continue;
        int32_t iTarget = j;
        uint64_t uiCost = 0;
        Node cand = src;
        if (L == 0) {
          // Nothing coded after this yet costs nothing; else a zero significance flag.
          uiCost = j == 0 ? 0 : uiZero;
        } else {
          // Leaving node 0 means this is the last coded coefficient in scan order, so it pays for
          // the last flag being set.
          int32_t iBits = j == 0 ? tl : n;
          const int32_t iFirst = kFirstInc[j], iFurther = kFurtherInc[j];
          const uint8_t s1 = src.aState[iFirst];
          if (L == 1) {
            iTarget = kAfterOne[j];
            iBits += kCabacBinCost[s1] + 256;
            cand.aState[iFirst] = t.aNext[s1][0];
          } else {
            iTarget = kAfterMore[j];
            const int32_t p = L - 1 < 14 ? L - 1 : 14;
            const uint8_t s2 = src.aState[iFurther];
            iBits += kCabacBinCost[s1 ^ 1] + t.aUnaryCost[p][s2];
            // L = 15 already uses the full prefix of 14 ones and adds a suffix of value 0, one
            // bit.
            if (L >= 15) iBits += 256 * ExpGolombBits(static_cast<uint32_t>(L - 15));
            cand.aState[iFirst] = t.aNext[s1][1];
            cand.aState[iFurther] = t.aUnaryNext[p][s2];
          }
          uiCost = static_cast<uint64_t>(b.iLambda2) * static_cast<uint64_t>(iBits) / 16;
        }
        // Node 0 keeps no history: nothing is coded yet.
        cand.uiScore = src.uiScore + uiDist + uiCost;
        // A tie keeps the earlier candidate, and as the lower level is tried first, it wins ties.
        if (cand.uiScore >= aNew[iTarget].uiScore) continue;
        if (iTarget != 0) {
          aHist[iHist].iLevel = static_cast<int16_t>(L);
          aHist[iHist].iPrev = static_cast<int16_t>(src.iHistory);
          // Entries are never reused, even when a better candidate replaces this one, so the array
          // must hold all 2 x 8 x 64 possible additions.
          cand.iHistory = iHist++;
        }
        aNew[iTarget] = cand;
      }
    }
    memcpy(aNode, aNew, sizeof(aNode));
  }
  int32_t iBest = -1;
  for (int32_t j = 1; j < 8; ++j) {
    if (aNode[j].uiScore != kUnreachable && (iBest < 0 || aNode[j].uiScore < aNode[iBest].uiScore)) iBest = j;
  }
  // Node 0 holds the pure error of an all-zero block. It also wins a tie, so a block is kept only
  // when coding it is strictly cheaper.
  if (iBest < 0 || aNode[0].uiScore <= aNode[iBest].uiScore) {
    for (int32_t k = 0; k <= iLast; ++k) b.pLevel[b.pScan[b.iFirst + k]] = 0;
    return 0;
  }
  // The history runs from position 0 (newest) back to iLast.
  int32_t h = aNode[iBest].iHistory;
  for (int32_t k = 0; k <= iLast; ++k) {
    const int32_t iPos = b.pScan[b.iFirst + k];
    // When the chain ends before iLast, the higher positions were dropped by the path and are
    // written as zero.
    const int32_t L = h >= 0 ? aHist[h].iLevel : 0;
    b.pLevel[iPos] = static_cast<int16_t>(b.pCoeff[iPos] < 0 ? -L : L);
    if (h >= 0) h = aHist[h].iPrev;
  }
  return 1;
}

}  // namespace h264enc
