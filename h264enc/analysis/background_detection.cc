// Background detection: a coarse per-macroblock verdict from the block statistics, refined
// against the neighbours, with luma and chroma checks along the edges.
#include <stdlib.h>
#include <string.h>

#include "h264enc/analysis/video_analysis.h"

namespace h264enc {

// Decides for each 16x16 unit whether it is background, meaning nearly unchanged from the
// reference. Process first flags units from their own statistics, then walks them again in raster
// order and corrects flags by their neighbours, asking LumaSaysForeground and ChromaFails in
// doubtful cases. Both passes share m_pUnits, which is kept between calls and grows when a larger
// picture arrives. The final flags go to the caller's map.
VpBackgroundDetector::~VpBackgroundDetector() { free(m_pUnits); }

namespace {

// The neighbour in direction k (0 left, 1 right, 2 top, 3 bottom), the unit itself at an edge.
int32_t Neighbour(int32_t i, int32_t j, int32_t U, int32_t V, int32_t k) {
  // A unit at an edge stands in for its missing neighbour, so a flagged corner unit already counts
  // two background neighbours.
  switch (k) {
    case 0:
      return j * U + (i > 0 ? i - 1 : i);
    case 1:
      return j * U + (i < U - 1 ? i + 1 : i);
    case 2:
      return (j > 0 ? j - 1 : j) * U + i;
    default:
      return (j < V - 1 ? j + 1 : j) * U + i;
  }
}

}  // namespace

// Compares the unit's largest difference with the largest among its foreground neighbours (F) and
// background neighbours (B). For iMad = 20 and iMinSubMad = 4, F = 17 is enough by itself; F = 14
// also says foreground provided B is below 10.
bool VpBackgroundDetector::LumaSaysForeground(int32_t i, int32_t j, int32_t U, int32_t V) const {
  const VpBackgroundUnit& u = m_pUnits[j * U + i];
  // The four 8x8 blocks differ by similar amounts, so no local change stands out.
  if (u.iMad <= 2 * u.iMinSubMad) return false;
  int32_t F = 0;
  int32_t B = 0;
  for (int32_t k = 0; k < 4; ++k) {
    const VpBackgroundUnit& n = m_pUnits[Neighbour(i, j, U, V, k)];
    if (n.iFlag != 0) {
      if (n.iMad > B) B = n.iMad;
    } else if (n.iMad > F) {
      F = n.iMad;
    }
  }
  if (F > 4 * u.iMinSubMad) return true;
  return u.iMad > 2 * B && u.iMad <= (3 * F) / 2;
}

// Looks at the unit's 8 chroma samples along each side that faces a foreground neighbour. The
// reference is addressed with the current picture's stride, so both must share one layout.
bool VpBackgroundDetector::ChromaFails(int32_t i, int32_t j, int32_t U, int32_t V, const VpPixelMap* pCur,
                                       const VpPixelMap* pRef) const {
  for (int32_t p = 2; p >= 1; --p) {  // V first, then U
    const uint8_t* c = pCur->pPixel[p];
    const uint8_t* r = pRef->pPixel[p];
    if (c == nullptr || r == nullptr) continue;
    const int32_t s = pCur->iStride[p];
    const intptr_t o = static_cast<intptr_t>(8 * j) * s + 8 * i;
    for (int32_t k = 0; k < 4; ++k) {
      if (m_pUnits[Neighbour(i, j, U, V, k)].iFlag != 0) continue;
      int32_t iSum = 0;
      for (int32_t t = 0; t < 8; ++t) {
        intptr_t q = 0;
        switch (k) {
          case 0:
            q = o + static_cast<intptr_t>(t) * s;
            break;
          case 1:
            q = o + static_cast<intptr_t>(t) * s + 7;
            break;
          case 2:
            q = o + t;
            break;
          default:
            q = o + 7 * static_cast<intptr_t>(s) + t;
            break;
        }
        // Signed differences let noise cancel while a uniform shift adds up: eight samples all off
        // by 5 give 40 and fail, alternating +5 and -5 give 0.
        iSum += c[q] - r[q];
      }
      if (abs(iSum) > 32) return true;
    }
  }
  return false;
}

int32_t VpBackgroundDetector::Process(int8_t* pMap, const VpStatistics* s, const VpPixelMap* pCur,
                                      const VpPixelMap* pRef) {
  if (pMap == nullptr || s == nullptr || pCur == nullptr || pRef == nullptr || s->pSad8x8 == nullptr ||
      s->pSumOfDiff8x8 == nullptr || s->pMad8x8 == nullptr) {
    return -2;
  }
  const int64_t iSamples = static_cast<int64_t>(pCur->iWidth) * pCur->iHeight;
  // Comparing samples is enough: a picture has at most one whole unit per 256 samples, and the
  // buffer was sized by rounding up.
  if (m_pUnits == nullptr || iSamples > m_iCapacitySamples) {
    const int64_t n = static_cast<int64_t>((pCur->iWidth + 15) / 16) * ((pCur->iHeight + 15) / 16);
    VpBackgroundUnit* p = static_cast<VpBackgroundUnit*>(calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(VpBackgroundUnit)));
    // The old buffer is freed after the new one exists, so a failed allocation leaves the detector
    // usable for sizes it already held.
    if (p == nullptr) return -2;
    free(m_pUnits);
    m_pUnits = p;
    m_iCapacitySamples = iSamples;
  }
  const int32_t U = pCur->iWidth / 16, V = pCur->iHeight / 16;
  const int32_t M = (pCur->iWidth + 15) / 16;
  // Coarse pass.
  for (int32_t j = 0; j < V; ++j) {
    for (int32_t i = 0; i < U; ++i) {
      const int32_t k = j * M + i;
      VpBackgroundUnit& u = m_pUnits[j * U + i];
      int32_t iSd = 0;
      u.iSad = 0;
      u.iMad = 0;
      u.iMinSubMad = 255;
      int32_t iMinSd = s->pSumOfDiff8x8[k][0], iMaxSd = iMinSd;
      for (int32_t b = 0; b < 4; ++b) {
        u.iSad += s->pSad8x8[k][b];
        iSd += s->pSumOfDiff8x8[k][b];
        const int32_t m = s->pMad8x8[k][b];
        if (m > u.iMad) u.iMad = m;
        if (m < u.iMinSubMad) u.iMinSubMad = m;
        if (s->pSumOfDiff8x8[k][b] < iMinSd) iMinSd = s->pSumOfDiff8x8[k][b];
        if (s->pSumOfDiff8x8[k][b] > iMaxSd) iMaxSd = s->pSumOfDiff8x8[k][b];
      }
      u.iSd = abs(iSd);
      u.iSubSdSpread = iMaxSd - iMinSd;
      u.iFlag = 0;
      // Each early continue leaves the unit as foreground; here a single sample differing by more
      // than 63 is enough.
      if (u.iMad > 63) continue;
      if (u.iSubSdSpread > u.iSad / 8 && u.iSubSdSpread > 128) continue;
      if (u.iSad > 1023) continue;
      if (u.iSad <= 128) {
        u.iFlag = 1;
      } else if (u.iSad <= 511) {
        // iSd near iSad means the samples moved in one direction, which is a real brightness
        // change and not noise. At iSad = 400 an iSd of 299 passes and 300 does not; above 511 the
        // limit tightens to below half.
        u.iFlag = u.iSd < (3 * u.iSad) / 4 ? 1 : 0;
      } else {
        u.iFlag = u.iSad > 2 * u.iSd ? 1 : 0;
      }
    }
  }
  // Refinement.
  for (int32_t j = 0; j < V; ++j) {
    for (int32_t i = 0; i < U; ++i) {
      // Flags change in place, so the left and top neighbours are already refined while the right
      // and bottom ones still hold the coarse verdict.
      VpBackgroundUnit& u = m_pUnits[j * U + i];
      int32_t n = 0;
      int32_t S = 0;
      for (int32_t k = 0; k < 4; ++k) {
        const VpBackgroundUnit& b = m_pUnits[Neighbour(i, j, U, V, k)];
        if (b.iFlag != 0) {
          ++n;
          S += b.iSad;
        }
      }
      // Units with iSad up to 128 keep their background flag whatever surrounds them, and so do
      // those with four background neighbours.
      if (u.iFlag != 0 && u.iSad > 128) {
        if (n == 2 || n == 3) {
          if (LumaSaysForeground(i, j, U, V)) {
            u.iFlag = 0;
          } else if (ChromaFails(i, j, U, V, pCur, pRef)) {
            u.iFlag = 0;
          }
        } else if (n < 2) {
          u.iFlag = 0;
        }
      } else if (u.iFlag == 0 && u.iSubSdSpread <= 128) {
        // Compares iSad with 1.5 times the average of the background neighbours without dividing:
        // n = 2 and S = 200 admit an iSad of up to 150. With n = 0 the test passes, but the pair
        // checks below then fail.
        if (u.iSad * n <= (3 * S) / 2) {
          if (n == 4) {
            u.iFlag = 1;
          } else {
            const bool bLr = m_pUnits[Neighbour(i, j, U, V, 0)].iFlag != 0 &&
                             m_pUnits[Neighbour(i, j, U, V, 1)].iFlag != 0;
            const bool bTb = m_pUnits[Neighbour(i, j, U, V, 2)].iFlag != 0 &&
                             m_pUnits[Neighbour(i, j, U, V, 3)].iFlag != 0;
            if ((bLr || bTb) && !LumaSaysForeground(i, j, U, V)) u.iFlag = 1;
          }
        }
      }
      // Looks again at the unit one row up, now that the unit below it is settled. The bounds
      // ensure that its top, left and right neighbours exist.
      if (j >= 2 && i >= 1 && i <= U - 2) {
        VpBackgroundUnit& a = m_pUnits[(j - 1) * U + i];
        if (a.iFlag != 0 && a.iSad > 128) {
          const int32_t iSum = m_pUnits[(j - 1) * U + i - 1].iFlag + m_pUnits[(j - 1) * U + i + 1].iFlag +
                               m_pUnits[(j - 2) * U + i].iFlag + u.iFlag;
          if (iSum <= 1) {
            a.iFlag = 0;
            // That row's map entry was written earlier, so it has to be cleared along with the
            // flag.
            pMap[(j - 1) * M + i] = 0;
          }
        }
      }
      pMap[j * M + i] = static_cast<int8_t>(u.iFlag);
    }
  }
  return 0;
}

}  // namespace h264enc
