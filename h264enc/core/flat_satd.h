// The 4x4 SATD of a 16x16 source against its flat intra predictions (vertical, horizontal, DC)
// from one transform of the source. The Hadamard transform is linear, so H(src - pred) is
// H(src) - H(pred), and a flat prediction's transform is zero outside one row, one column or
// one coefficient of each block: only those coefficients are costed again per prediction.
#pragma once

#include <stdint.h>

namespace h264enc {

class FlatSatd16x16 {
 public:
  // Transforms the source, 16x16 samples at stride 16; before the costs.
  void Transform(const uint8_t* pSrc);

  // The SATD (the table's 16x16 value) against a prediction whose rows all equal pRow[0..15]
  // (vertical), whose columns all equal the column at pColumn, iStride apart (horizontal), or a
  // prediction of stride 16 whose 4x4 blocks are each one value (DC). Only that row or column is
  // read, so it may be the edge the prediction comes from.
  int32_t Vertical(const uint8_t* pRow) const;
  int32_t Horizontal(const uint8_t* pColumn, int32_t iStride = 16) const;
  int32_t Dc(const uint8_t* pPred) const;
  // The same against a prediction that is one value throughout.
  int32_t DcValue(int32_t iValue) const;

 private:
  int32_t iHalfSum_ = 0;  // the sum of every coefficient's magnitude, halved
  int32_t iRowSum_ = 0;   // the magnitudes of aRow_, of aCol_ and of the blocks' first coefficients
  int32_t iColSum_ = 0;
  int32_t iDcSum_ = 0;
  int16_t aRow_[4][16];  // [block row][4 * block column + horizontal sequency], vertical sequency 0
  int16_t aCol_[64];     // [4 * (4 * block row + vertical sequency) + block column], horizontal sequency 0
};

}  // namespace h264enc
