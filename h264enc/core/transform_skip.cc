#include "h264enc/core/transform_skip.h"

#include <stdlib.h>

#include "h264enc/core/cabac_encoder.h"
#include "h264enc/core/intra_coder.h"
#include "h264enc/dsp/pixel_kernels.h"

namespace h264enc {

namespace {

// The coding order of a turned block.
const uint8_t kTsScan4x4[16] = {0, 1, 4, 5, 8, 2, 6, 3, 9, 12, 13, 10, 7, 11, 14, 15};

// The two earlier positions whose significance picks the context of position p (1..15).
const uint8_t kTsSigPair[16][2] = {{0, 0}, {0, 0}, {0, 1}, {1, 2},  {2, 3},   {1, 3},   {3, 5},   {5, 6},
                                   {3, 4}, {4, 8}, {8, 9}, {6, 8}, {6, 7}, {11, 12}, {10, 11}, {13, 14}};

}  // namespace

void TsUnscan4x4(int16_t aiOut[16], const int16_t aiIn[16]) {
  for (int32_t i = 0; i < 16; ++i) aiOut[kTsScan4x4[i]] = aiIn[i];
}

void WriteResidualTsCabac(CabacEncoder* c, int32_t iCbfCtx, bool bFlagCoded, const int16_t aiValue[16]) {
  int32_t iLast = -1;
  for (int32_t i = 0; i < 16; ++i) {
    if (aiValue[i] != 0) iLast = i;
  }
  c->EncodeDecision(iCbfCtx, iLast >= 0 ? 1 : 0);
  if (iLast < 0) return;
  if (bFlagCoded) c->EncodeDecision(kTsCtxFlag, 1);
  bool bAny = false;
  for (int32_t p = 0; p < 16; ++p) {
    const bool bSig = aiValue[p] != 0;
    // The last position's flag is implied when nothing before it was significant.
    if (p == 15 && !bAny) break;
    const int32_t iCtx = p == 0 ? kTsCtxSig + 1
                                : kTsCtxSig + (aiValue[kTsSigPair[p][0]] != 0) + (aiValue[kTsSigPair[p][1]] != 0);
    c->EncodeDecision(iCtx, bSig ? 1 : 0);
    bAny = bAny || bSig;
  }
  for (int32_t p = iLast; p >= 0; --p) {
    if (aiValue[p] == 0) continue;
    const int32_t a = abs(aiValue[p]) - 1;
    for (int32_t i = 0; i < 14; ++i) {
      if (i == a) {
        c->EncodeDecision(kTsCtxLevel + i, 0);
        break;
      }
      c->EncodeDecision(kTsCtxLevel + i, 1);
    }
    if (a >= 14) c->EncodeExpGolombBypass(2, static_cast<uint32_t>(a + 1 - 15));
    // The sign has a context while the block's flag is set.
    c->EncodeDecision(kTsCtxSign, aiValue[p] < 0 ? 1 : 0);
  }
}

void IbcMvdToCode(int32_t iDx, int32_t iDy, int32_t* pCodedX, int32_t* pCodedY, int32_t* pStoredX,
                  int32_t* pStoredY) {
  *pCodedX = iDx >> 2;
  *pCodedY = iDy >> 2;
  *pStoredX = *pCodedX * 4;
  *pStoredY = *pCodedY * 4;
}

bool IbcSkipVectorUsable(int32_t iMvX, int32_t iMvY, int32_t iWindowMinY, int32_t* pRoundedX,
                         int32_t* pRoundedY) {
  if (iMvY < 4 * iWindowMinY) return false;
  // The whole-sample part is checked and used, so the block used is the block checked.
  const int32_t x = iMvX >> 2, y = iMvY >> 2;
  if (!((x <= -16 && y <= 0) || y <= -16)) return false;
  *pRoundedX = x * 4;
  *pRoundedY = y * 4;
  return true;
}

void IbcPredictorNeighbour(bool bNeighbourRefersToCurrent, int32_t iMvX, int32_t iMvY, int32_t* pX, int32_t* pY) {
  *pX = bNeighbourRefersToCurrent ? iMvX : -64;
  *pY = bNeighbourRefersToCurrent ? iMvY : -64;
}

}  // namespace h264enc
