// For tests: the non-standard slice header fields read as the paired decoder reads them (the
// coded size that resolution-change coding repeats in P slices, the last-slice field of sample
// adaptive offset), the whole slice header up to the slice data, and the removal of the size
// fields from CAVLC slices so that a standard decoder can check the rest of such a stream.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "h264enc/core/bitstream_test_util.h"

namespace h264enc_test {

struct RccSize {
  int32_t iMbWidth = 0, iMbHeight = 0;
  bool bCrop = false;
  int32_t aiCrop[4] = {0, 0, 0, 0};  // left, right, top, bottom
  bool operator==(const RccSize& o) const {
    return iMbWidth == o.iMbWidth && iMbHeight == o.iMbHeight && bCrop == o.bCrop && aiCrop[0] == o.aiCrop[0] &&
           aiCrop[1] == o.aiCrop[1] && aiCrop[2] == o.aiCrop[2] && aiCrop[3] == o.aiCrop[3];
  }
  std::string Text() const {
    std::string s = std::to_string(iMbWidth) + "x" + std::to_string(iMbHeight) + " mbs";
    if (bCrop) {
      s += " crop " + std::to_string(aiCrop[0]) + "," + std::to_string(aiCrop[1]) + "," + std::to_string(aiCrop[2]) +
           "," + std::to_string(aiCrop[3]);
    }
    return s;
  }
};

inline RccSize ReadRccSize(RbspReader* r) {
  RccSize s;
  s.iMbWidth = static_cast<int32_t>(r->Ue()) + 1;
  s.iMbHeight = static_cast<int32_t>(r->Ue()) + 1;
  s.bCrop = r->U(1) != 0;
  if (s.bCrop) {
    for (int32_t& v : s.aiCrop) v = static_cast<int32_t>(r->Ue());
  }
  return s;
}

// The last-slice field, then for other slices the macroblock count less one in the bits that the
// remaining count less one needs. The field's value; *pCount the slice's macroblocks.
inline int32_t ReadNsSaoExtent(RbspReader* r, int32_t iFirstMb, int32_t iMbCount, int32_t* pCount) {
  const int32_t iLast = static_cast<int32_t>(r->U(1));
  if (iLast != 0) {
    *pCount = iMbCount - iFirstMb;
    return iLast;
  }
  const uint32_t uiRest = static_cast<uint32_t>(iMbCount - iFirstMb - 1);
  int32_t n = 0;
  while (n < 32 && (uiRest >> n) != 0) ++n;
  *pCount = static_cast<int32_t>(r->U(n)) + 1;
  return iLast;
}

// What the slice header depends on, from the parameter sets and the encoder's switches.
struct HeaderContext {
  int32_t iLog2MaxFrameNum = 4;
  int32_t iLog2MaxPocLsb = 4;
  bool bDeblockingControl = true;
  bool bCabac = false;
  int32_t iPicInitQp = 26;
  int32_t iMbCount = 0;
  bool bRcc = false;
  bool bNsSao = false;
};

struct SliceHeaderRead {
  int32_t iFirstMb = -1, iSliceType = -1, iPpsId = -1;
  bool bHasRcc = false;
  RccSize sRcc;
  int32_t iFrameNum = 0, iPocLsb = 0;
  int32_t iSaoLast = -1;      // the last-slice field, -1 when absent
  int32_t iSaoCount = 0;      // the macroblock count when not last
  int32_t iSliceQp = 0;
  int32_t iCabacInitIdc = 0;
  size_t uiDataByte = 0;      // where the CABAC slice data starts in the RBSP
  bool bOk = false;
};

// Reads a slice header (a NAL unit with its header byte, emulation prevention in place).
inline SliceHeaderRead ReadSliceHeader(const std::vector<uint8_t>& aNal, const HeaderContext& c, RbspReader* pR) {
  SliceHeaderRead h;
  RbspReader& r = *pR;
  const int32_t iRefIdc = (aNal[0] >> 5) & 3, iType = aNal[0] & 31;
  const bool bIdr = iType == 5;
  h.iFirstMb = static_cast<int32_t>(r.Ue());
  h.iSliceType = static_cast<int32_t>(r.Ue()) % 5;
  const bool bP = h.iSliceType == 0;
  h.iPpsId = static_cast<int32_t>(r.Ue());
  if (c.bRcc && bP) {
    h.bHasRcc = true;
    h.sRcc = ReadRccSize(&r);
  }
  h.iFrameNum = static_cast<int32_t>(r.U(c.iLog2MaxFrameNum));
  if (bIdr) r.Ue();
  h.iPocLsb = static_cast<int32_t>(r.U(c.iLog2MaxPocLsb));
  if (c.bNsSao) h.iSaoLast = ReadNsSaoExtent(&r, h.iFirstMb, c.iMbCount, &h.iSaoCount);
  if (bP) {
    if (r.U(1) != 0) r.Ue();  // num_ref_idx_active_override
    if (r.U(1) != 0) {       // ref_pic_list_modification
      for (int32_t k = 0; k < 34; ++k) {
        const uint32_t uiIdc = r.Ue();
        if (uiIdc == 3) break;
        r.Ue();
      }
    }
  }
  if (iRefIdc != 0) {
    if (bIdr) {
      r.U(1);
      r.U(1);
    } else if (r.U(1) != 0) {
      for (int32_t k = 0; k < 66; ++k) {
        const uint32_t uiOp = r.Ue();
        if (uiOp == 0) break;
        r.Ue();
        if (uiOp == 3) r.Ue();
      }
    }
  }
  if (c.bCabac && bP) h.iCabacInitIdc = static_cast<int32_t>(r.Ue());
  h.iSliceQp = c.iPicInitQp + r.Se();
  if (c.bDeblockingControl && r.Ue() != 1) {
    r.Se();
    r.Se();
  }
  if (c.bCabac) {
    size_t b = r.BitPosition();
    bool bOnes = true;
    while (b % 8 != 0) {
      bOnes = bOnes && r.U(1) == 1;  // cabac_alignment_one_bit
      ++b;
    }
    if (!bOnes) return h;
    h.uiDataByte = b / 8;
  }
  h.bOk = !r.Overran();
  return h;
}

// RBSP bits back into a NAL unit with emulation prevention.
inline std::vector<uint8_t> ToNal(uint8_t uiHeader, const std::vector<uint8_t>& aRbsp) {
  std::vector<uint8_t> a(1, uiHeader);
  int32_t iZeros = 0;
  for (uint8_t v : aRbsp) {
    if (iZeros == 2 && v <= 3) {
      a.push_back(3);
      iZeros = 0;
    }
    a.push_back(v);
    iZeros = v == 0 ? iZeros + 1 : 0;
  }
  return a;
}

// A CAVLC P slice without its size fields (the fields sit right after the PPS id); other units
// as they are. *pSize gets the fields; false when the unit had none.
inline bool StripRccFields(const std::vector<uint8_t>& aNal, std::vector<uint8_t>* pOut, RccSize* pSize) {
  *pOut = aNal;
  const int32_t iType = aNal.empty() ? 0 : aNal[0] & 31;
  if (iType != 1 && iType != 5) return false;
  RbspReader r(aNal);
  const uint32_t uiFirst = r.Ue(), uiSliceType = r.Ue(), uiPps = r.Ue();
  if (uiSliceType % 5 != 0) return false;
  *pSize = ReadRccSize(&r);
  // The rest, without the stop bit and its padding.
  std::vector<uint8_t> aBits;
  auto Put = [&](uint32_t v, int32_t n) {
    for (int32_t k = n - 1; k >= 0; --k) aBits.push_back(static_cast<uint8_t>((v >> k) & 1));
  };
  auto PutUe = [&](uint32_t v) {
    int32_t n = 0;
    while (((v + 1) >> (n + 1)) != 0) ++n;
    Put(0, n);
    Put(v + 1, n + 1);
  };
  PutUe(uiFirst);
  PutUe(uiSliceType);
  PutUe(uiPps);
  const std::vector<uint8_t>& aRbsp = r.Bytes();
  size_t uiEnd = aRbsp.size() * 8;
  while (uiEnd > 0 && ((aRbsp[(uiEnd - 1) / 8] >> (7 - (uiEnd - 1) % 8)) & 1) == 0) --uiEnd;
  for (size_t b = r.BitPosition(); b + 1 < uiEnd; ++b) aBits.push_back((aRbsp[b / 8] >> (7 - b % 8)) & 1);
  aBits.push_back(1);
  while (aBits.size() % 8 != 0) aBits.push_back(0);
  std::vector<uint8_t> aOut(aBits.size() / 8, 0);
  for (size_t b = 0; b < aBits.size(); ++b) aOut[b / 8] = static_cast<uint8_t>(aOut[b / 8] | (aBits[b] << (7 - b % 8)));
  *pOut = ToNal(aNal[0], aOut);
  return true;
}

// An Annex B stream of CAVLC slices with the size fields taken out of every P slice; the fields
// in order.
inline std::vector<uint8_t> StripRccStream(const std::vector<uint8_t>& aStream, std::vector<RccSize>* pSizes) {
  std::vector<uint8_t> aOut;
  for (const std::vector<uint8_t>& aNal : SplitAnnexB(aStream.data(), aStream.size())) {
    std::vector<uint8_t> aPlain;
    RccSize s;
    if (StripRccFields(aNal, &aPlain, &s) && pSizes != nullptr) pSizes->push_back(s);
    const uint8_t kStart[4] = {0, 0, 0, 1};
    aOut.insert(aOut.end(), kStart, kStart + 4);
    aOut.insert(aOut.end(), aPlain.begin(), aPlain.end());
  }
  return aOut;
}

}  // namespace h264enc_test
