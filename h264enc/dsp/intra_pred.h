// Intra predictor kernels: the prediction of a 16x16 luma, 4x4 luma or 8x8 chroma block from the
// reconstructed samples around it, one routine per mode, written as a packed block (row stride
// 16, 4 or 8). pRef points at the block's own top-left sample in the reconstruction; the row
// above, the column to the left and (for the modes that use it) the corner and the four samples
// above and to the right are read from there. The variants for missing neighbours never read
// the side that is missing, so mode decision picks them by availability.
#pragma once

#include <stdint.h>

namespace h264enc {

typedef void (*IntraPredFunc)(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);

// Modes in table order.
enum EIntra16x16Pred : int32_t {
  I16_PRED_V = 0,
  I16_PRED_H = 1,
  I16_PRED_DC = 2,
  I16_PRED_PLANE = 3,
  I16_PRED_DC_LEFT = 4,
  I16_PRED_DC_TOP = 5,
  I16_PRED_DC_128 = 6,
  I16_PRED_COUNT = 7,
};

enum EIntra4x4Pred : int32_t {
  I4_PRED_V = 0,
  I4_PRED_H = 1,
  I4_PRED_DC = 2,
  I4_PRED_DDL = 3,
  I4_PRED_DDR = 4,
  I4_PRED_VR = 5,
  I4_PRED_HD = 6,
  I4_PRED_VL = 7,
  I4_PRED_HU = 8,
  I4_PRED_DC_LEFT = 9,
  I4_PRED_DC_TOP = 10,
  I4_PRED_DC_128 = 11,
  I4_PRED_DDL_TOP = 12,  // diagonal down-left without the top-right samples
  I4_PRED_VL_TOP = 13,   // vertical-left without the top-right samples
  I4_PRED_COUNT = 14,
};

enum EIntraChromaPred : int32_t {
  C_PRED_DC = 0,
  C_PRED_H = 1,
  C_PRED_V = 2,
  C_PRED_PLANE = 3,
  C_PRED_DC_LEFT = 4,
  C_PRED_DC_TOP = 5,
  C_PRED_DC_128 = 6,
  C_PRED_COUNT = 7,
};

// The portable forms, in mode order.
extern const IntraPredFunc kIntra16x16PredC[I16_PRED_COUNT];
extern const IntraPredFunc kIntra4x4PredC[I4_PRED_COUNT];
extern const IntraPredFunc kIntraChromaPredC[C_PRED_COUNT];

// The portable forms one by one, as the tables hold them.
void Pred16x16VC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred16x16HC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred16x16DcC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred16x16PlaneC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred16x16DcLeftC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred16x16DcTopC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred16x16Dc128C(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred4x4VC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred4x4HC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred4x4DcC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred4x4DdlC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred4x4DdrC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred4x4VrC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred4x4HdC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred4x4VlC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred4x4HuC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred4x4DcLeftC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred4x4DcTopC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred4x4Dc128C(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred4x4DdlTopC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void Pred4x4VlTopC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void PredChromaDcC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void PredChromaHC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void PredChromaVC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void PredChromaPlaneC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void PredChromaDcLeftC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void PredChromaDcTopC(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);
void PredChromaDc128C(uint8_t* pPred, const uint8_t* pRef, int32_t iStride);

// The portable 4x4 predictions of iCount table entries at once, aaPred[k] for piEntries[k], each
// equal to its entry's portable form: the edge is loaded and filtered once for all of them, and
// only the sides some entry reads are loaded.
void Pred4x4ManyC(const uint8_t* pRef, int32_t iStride, const int32_t* piEntries, int32_t iCount,
                  uint8_t (*aaPred)[16]);

// The one value of the 16x16 DC prediction from the neighbours the block has, as its DC
// entries fill it.
int32_t Pred16x16DcValue(const uint8_t* pRef, int32_t iStride, bool bLeft, bool bTop);

#if defined(__aarch64__)
// Replaces the entries that have NEON forms: all but 16x16 DC 128, 4x4 vertical, diagonal
// down-right, DC left and DC 128, and chroma DC left and DC 128.
void InstallIntraPredictorsNeon(IntraPredFunc* p16x16, IntraPredFunc* p4x4, IntraPredFunc* pChroma);
#endif

}  // namespace h264enc
