/*
 * Turns one block of scanned coefficients into CAVLC bits. WriteResidualBlockCavlc picks a token
 * column from the neighbour count, has the block split into levels and zero runs from the highest
 * frequency down, and then emits token, signs, levels, zero total and runs in that order. The
 * pieces pass through a small accumulator to the caller's BitWriter. The code tables are constant,
 * so what one block leaves for the next is the writer's position, and blocks must be written in
 * stream order.
 */
#include "h264enc/core/cavlc_writer.h"

#include "h264enc/dsp/function_table.h"

namespace h264enc {

namespace {

// A code word from its bit string, so the tables read like the standard's.
constexpr VlcCode B(const char* s) {
  uint16_t v = 0;
  uint8_t n = 0;
  while (*s != 0) {
    // Leading zeros vanish from the value and survive only in the length: "00011" becomes value 3,
    // length 5. Strings may have at most 16 digits, or the first ones fall out of the 16-bit
    // value.
    v = static_cast<uint16_t>(v * 2 + (*s - '0'));
    ++n;
    ++s;
  }
  return VlcCode{v, n};
}
// Fills the slots where trailing ones would exceed the total. Its zero length adds no bits, so
// reaching one by a wrong index drops a code silently.
constexpr VlcCode X{0, 0};

}  // namespace

// The chroma DC column lists totals 0 to 4 only; its remaining rows are zero-initialised and have
// length 0 like X.
const VlcCode kCoeffToken[5][17][4] = {
    {
        {B("1"), X, X, X},
        {B("000101"), B("01"), X, X},
        {B("00000111"), B("000100"), B("001"), X},
        {B("000000111"), B("00000110"), B("0000101"), B("00011")},
        {B("0000000111"), B("000000110"), B("00000101"), B("000011")},
        {B("00000000111"), B("0000000110"), B("000000101"), B("0000100")},
        {B("0000000001111"), B("00000000110"), B("0000000101"), B("00000100")},
        {B("0000000001011"), B("0000000001110"), B("00000000101"), B("000000100")},
        {B("0000000001000"), B("0000000001010"), B("0000000001101"), B("0000000100")},
        {B("00000000001111"), B("00000000001110"), B("0000000001001"), B("00000000100")},
        {B("00000000001011"), B("00000000001010"), B("00000000001101"), B("0000000001100")},
        {B("000000000001111"), B("000000000001110"), B("00000000001001"), B("00000000001100")},
        {B("000000000001011"), B("000000000001010"), B("000000000001101"), B("00000000001000")},
        {B("0000000000001111"), B("000000000000001"), B("000000000001001"), B("000000000001100")},
        {B("0000000000001011"), B("0000000000001110"), B("0000000000001101"), B("000000000001000")},
        {B("0000000000000111"), B("0000000000001010"), B("0000000000001001"), B("0000000000001100")},
        {B("0000000000000100"), B("0000000000000110"), B("0000000000000101"), B("0000000000001000")},
    },
    {
        {B("11"), X, X, X},
        {B("001011"), B("10"), X, X},
        {B("000111"), B("00111"), B("011"), X},
        {B("0000111"), B("001010"), B("001001"), B("0101")},
        {B("00000111"), B("000110"), B("000101"), B("0100")},
        {B("00000100"), B("0000110"), B("0000101"), B("00110")},
        {B("000000111"), B("00000110"), B("00000101"), B("001000")},
        {B("00000001111"), B("000000110"), B("000000101"), B("000100")},
        {B("00000001011"), B("00000001110"), B("00000001101"), B("0000100")},
        {B("000000001111"), B("00000001010"), B("00000001001"), B("000000100")},
        {B("000000001011"), B("000000001110"), B("000000001101"), B("00000001100")},
        {B("000000001000"), B("000000001010"), B("000000001001"), B("00000001000")},
        {B("0000000001111"), B("0000000001110"), B("0000000001101"), B("000000001100")},
        {B("0000000001011"), B("0000000001010"), B("0000000001001"), B("0000000001100")},
        {B("0000000000111"), B("00000000001011"), B("0000000000110"), B("0000000001000")},
        {B("00000000001001"), B("00000000001000"), B("00000000001010"), B("0000000000001")},
        {B("00000000000111"), B("00000000000110"), B("00000000000101"), B("00000000000100")},
    },
    {
        {B("1111"), X, X, X},
        {B("001111"), B("1110"), X, X},
        {B("001011"), B("01111"), B("1101"), X},
        {B("001000"), B("01100"), B("01110"), B("1100")},
        {B("0001111"), B("01010"), B("01011"), B("1011")},
        {B("0001011"), B("01000"), B("01001"), B("1010")},
        {B("0001001"), B("001110"), B("001101"), B("1001")},
        {B("0001000"), B("001010"), B("001001"), B("1000")},
        {B("00001111"), B("0001110"), B("0001101"), B("01101")},
        {B("00001011"), B("00001110"), B("0001010"), B("001100")},
        {B("000001111"), B("00001010"), B("00001101"), B("0001100")},
        {B("000001011"), B("000001110"), B("00001001"), B("00001100")},
        {B("000001000"), B("000001010"), B("000001101"), B("00001000")},
        {B("0000001101"), B("000000111"), B("000001001"), B("000001100")},
        {B("0000001001"), B("0000001100"), B("0000001011"), B("0000001010")},
        {B("0000000101"), B("0000001000"), B("0000000111"), B("0000000110")},
        {B("0000000001"), B("0000000100"), B("0000000011"), B("0000000010")},
    },
    // nC >= 8: six bits, (total - 1) << 2 | trailing ones; no coefficients is 000011.
    {
        {B("000011"), X, X, X},
        {B("000000"), B("000001"), X, X},
        {B("000100"), B("000101"), B("000110"), X},
        {B("001000"), B("001001"), B("001010"), B("001011")},
        {B("001100"), B("001101"), B("001110"), B("001111")},
        {B("010000"), B("010001"), B("010010"), B("010011")},
        {B("010100"), B("010101"), B("010110"), B("010111")},
        {B("011000"), B("011001"), B("011010"), B("011011")},
        {B("011100"), B("011101"), B("011110"), B("011111")},
        {B("100000"), B("100001"), B("100010"), B("100011")},
        {B("100100"), B("100101"), B("100110"), B("100111")},
        {B("101000"), B("101001"), B("101010"), B("101011")},
        {B("101100"), B("101101"), B("101110"), B("101111")},
        {B("110000"), B("110001"), B("110010"), B("110011")},
        {B("110100"), B("110101"), B("110110"), B("110111")},
        {B("111000"), B("111001"), B("111010"), B("111011")},
        {B("111100"), B("111101"), B("111110"), B("111111")},
    },
    // Chroma DC of 4:2:0.
    {
        {B("01"), X, X, X},
        {B("000111"), B("1"), X, X},
        {B("000100"), B("000110"), B("001"), X},
        {B("000011"), B("0000011"), B("0000010"), B("000101")},
        {B("000010"), B("00000011"), B("00000010"), B("0000000")},
    },
};

// Row n has 17 - n codes, since n coefficients leave at most 16 - n zeros. Row 0 is empty because
// a block without coefficients ends after its token, and a full block of 16 needs no row.
const VlcCode kTotalZeros[16][16] = {
    {},
    {B("1"), B("011"), B("010"), B("0011"), B("0010"), B("00011"), B("00010"), B("000011"),
     B("000010"), B("0000011"), B("0000010"), B("00000011"), B("00000010"), B("000000011"),
     B("000000010"), B("000000001")},
    {B("111"), B("110"), B("101"), B("100"), B("011"), B("0101"), B("0100"), B("0011"), B("0010"),
     B("00011"), B("00010"), B("000011"), B("000010"), B("000001"), B("000000")},
    {B("0101"), B("111"), B("110"), B("101"), B("0100"), B("0011"), B("100"), B("011"), B("0010"),
     B("00011"), B("00010"), B("000001"), B("00001"), B("000000")},
    {B("00011"), B("111"), B("0101"), B("0100"), B("110"), B("101"), B("100"), B("0011"), B("011"),
     B("0010"), B("00010"), B("00001"), B("00000")},
    {B("0101"), B("0100"), B("0011"), B("111"), B("110"), B("101"), B("100"), B("011"), B("0010"),
     B("00001"), B("0001"), B("00000")},
    {B("000001"), B("00001"), B("111"), B("110"), B("101"), B("100"), B("011"), B("010"), B("0001"),
     B("001"), B("000000")},
    {B("000001"), B("00001"), B("101"), B("100"), B("011"), B("11"), B("010"), B("0001"), B("001"),
     B("000000")},
    {B("000001"), B("0001"), B("00001"), B("011"), B("11"), B("10"), B("010"), B("001"),
     B("000000")},
    {B("000001"), B("000000"), B("0001"), B("11"), B("10"), B("001"), B("01"), B("00001")},
    {B("00001"), B("00000"), B("001"), B("11"), B("10"), B("01"), B("0001")},
    {B("0000"), B("0001"), B("001"), B("010"), B("1"), B("011")},
    {B("0000"), B("0001"), B("01"), B("1"), B("001")},
    {B("000"), B("001"), B("1"), B("01")},
    {B("00"), B("01"), B("1")},
    {B("0"), B("1")},
};

const VlcCode kTotalZerosChromaDc[4][4] = {
    {},
    {B("1"), B("01"), B("001"), B("000")},
    {B("1"), B("01"), B("00")},
    {B("1"), B("0")},
};

// Rows 1 to 6 have one code more than the zeros left, as a run cannot exceed them. Row 7 serves 7
// and above, hence its 15 entries.
const VlcCode kRunBefore[8][15] = {
    {},
    {B("1"), B("0")},
    {B("1"), B("01"), B("00")},
    {B("11"), B("10"), B("01"), B("00")},
    {B("11"), B("10"), B("01"), B("001"), B("000")},
    {B("11"), B("10"), B("011"), B("010"), B("001"), B("000")},
    {B("11"), B("000"), B("001"), B("011"), B("010"), B("101"), B("100")},
    {B("111"), B("110"), B("101"), B("100"), B("011"), B("010"), B("001"), B("0001"), B("00001"),
     B("000001"), B("0000001"), B("00000001"), B("000000001"), B("0000000001"),
     B("00000000001")},
};

// Any negative count selects chroma DC, so that test must come first; otherwise -1 would fall into
// column 0.
int32_t CoeffTokenColumn(int32_t iNc) {
  if (iNc < 0) return 4;
  if (iNc < 2) return 0;
  if (iNc < 4) return 1;
  if (iNc < 8) return 2;
  return 3;
}

int32_t CountNonZero(const int16_t* pCoeff, int32_t iCount) {
  int32_t n = 0;
  for (int32_t i = 0; i < iCount; ++i) n += pCoeff[i] != 0;
  return n;
}

namespace {

// The bits of one block gather here and go to the writer 32 at a time, so a block costs a few
// writer calls instead of one per syntax element. Pieces are at most 28 bits, so 64 bits hold the
// pending ones.
struct BlockBits {
  BitWriter* w;
  // Only the low iCount bits are pending. Bits already sent stay above them until later shifts
  // push them out.
  uint64_t uiAcc;
  int32_t iCount;

  // uiCode must have no bits set above uiLength, or the OR would damage pieces already gathered.
  // At most 31 bits wait between calls. With 30 pending, a 5-bit piece makes 35: the upper 32 go
  // out and 3 remain.
  void Put(uint32_t uiLength, uint32_t uiCode) {
    uiAcc = (uiAcc << uiLength) | uiCode;
    iCount += static_cast<int32_t>(uiLength);
    if (iCount >= 32) {
      iCount -= 32;
      WriteBits(w, 32, static_cast<uint32_t>(uiAcc >> iCount));
    }
  }
  void Put(const VlcCode& c) { Put(c.uiLength, c.uiCode); }
  // Needed on each way out once something was put, or up to 31 bits would never reach the writer.
  void Flush() {
    if (iCount > 0) WriteBits(w, iCount, static_cast<uint32_t>(uiAcc));
    iCount = 0;
  }
};

}  // namespace

// Builds a bit mask of the non-zero positions, then jumps from one set bit to the next lower one.
// Coefficients 0, 3, 0, 0, -1 give levels -1, 3 and runs 2, 1, and the result is 3, the zeros
// below the highest level. The mask limits iLastIndex to 31; a negative one counts as an empty
// block.
int32_t RunLevelExtract(const int16_t* pCoeff, int32_t* pRuns, int32_t* pLevels, int32_t* pTotal, int32_t iLastIndex) {
  uint32_t uiMask = 0;
  for (int32_t i = 0; i <= iLastIndex; ++i) uiMask |= static_cast<uint32_t>(pCoeff[i] != 0) << i;
  // Must leave here: __builtin_clz is undefined for 0. The run and level arrays stay untouched.
  if (uiMask == 0) {
    *pTotal = 0;
    return 0;
  }
  // From the highest non-zero position down; the run of each level is the gap to the next lower
  // one, and the last level's run is every position below it.
  int32_t i = 31 - __builtin_clz(uiMask);
  const int32_t iTop = i;
  int32_t iTotal = 0;
  for (;;) {
    pLevels[iTotal] = pCoeff[i];
    uiMask &= ~(1u << i);
    if (uiMask == 0) {
      pRuns[iTotal++] = i;
      break;
    }
    const int32_t j = 31 - __builtin_clz(uiMask);
    pRuns[iTotal++] = i - j - 1;
    i = j;
  }
  *pTotal = iTotal;
  return iTop + 1 - iTotal;
}

// Worked example: 0, 3, 0, 0, -1 and eleven zeros with nC 0 have two levels, one of them a
// trailing one. The output is token 000100, sign 1, level 001, total zeros 100 and run 01. For
// chroma DC, iCategory 3 and a negative iNc must come together, because one picks the total-zeros
// table and the other the token column.
int32_t WriteResidualBlockCavlc(const SKestFuncPtrList* pFuncs, const int16_t* pCoeff, int32_t iLastIndex,
                                bool bCompute, int32_t iCategory, int32_t iNc, BitWriter* w) {
  const int32_t iColumn = CoeffTokenColumn(iNc);
  if (!bCompute) {
    const VlcCode& c = kCoeffToken[iColumn][0][0];
    WriteBits(w, c.uiLength, c.uiCode);
    return 0;
  }
  // Levels and the zero runs in front of them, highest frequency first.
  int32_t aiLevel[16];
  int32_t aiRun[16];
  int32_t iTotal = 0;
  // Blocks of 15 and 16 values sit in 16-value arrays: the table's kernel finds where their levels
  // end, so the extraction scans only up to there. The values above are zeros either way.
  int32_t iScanLast = iLastIndex;
  if (iLastIndex >= 14 && pFuncs != nullptr && pFuncs->LastIndex16Second[0] != nullptr) {
    const int32_t iEnd = pFuncs->LastIndex16Second[0](pCoeff);
    // Caps the kernel's answer, so a 15-value block never takes in the sixteenth array slot.
    if (iEnd < iScanLast) iScanLast = iEnd;
  }
  const RunLevelExtractFunc pfExtract =
      pFuncs != nullptr && pFuncs->RunLevelExtract[0] != nullptr ? pFuncs->RunLevelExtract[0] : RunLevelExtract;
  // A negative end skips the extraction, which is why iTotal starts at 0.
  const int32_t iTotalZeros = iScanLast < 0 ? 0 : pfExtract(pCoeff, aiRun, aiLevel, &iTotal, iScanLast);
  const int32_t iCount = iLastIndex + 1;
  int32_t iTrailingOnes = 0;
  uint32_t uiSigns = 0;
  // Stops at three or at the first other level. Levels 1, -1, 1, 1 give three trailing ones with
  // signs 010, and the fourth 1 is coded as an ordinary level.
  while (iTrailingOnes < iTotal && iTrailingOnes < 3 &&
         (aiLevel[iTrailingOnes] == 1 || aiLevel[iTrailingOnes] == -1)) {
    uiSigns = (uiSigns << 1) | (aiLevel[iTrailingOnes] < 0 ? 1u : 0u);
    ++iTrailingOnes;
  }
  const VlcCode& sToken = kCoeffToken[iColumn][iTotal][iTrailingOnes];
  if (iTotal == 0) {
    WriteBits(w, sToken.uiLength, sToken.uiCode);
    return 0;
  }
  BlockBits b{w, 0, 0};
  // coeff_token and the trailing-one signs: at most 16 + 3 bits.
  b.Put(sToken.uiLength + static_cast<uint32_t>(iTrailingOnes),
        (static_cast<uint32_t>(sToken.uiCode) << iTrailingOnes) | uiSigns);

  // Nothing in the stream announces this choice: a decoder derives it from the token, so both
  // sides must use the same rule.
  int32_t iSuffixLength = iTotal > 10 && iTrailingOnes < 3 ? 1 : 0;
  for (int32_t i = iTrailingOnes; i < iTotal; ++i) {
    const int32_t iLevel = aiLevel[i];
    // Interleaves the signs: 1, -1, 2, -2 become 0, 1, 2, 3.
    int32_t iLevelCode = iLevel > 0 ? 2 * iLevel - 2 : -2 * iLevel - 1;
    // With fewer than three trailing ones this level cannot be 1 or -1, or the loop above would
    // have counted it. Codes 0 and 1 are therefore free and the rest move down by two: level 3
    // goes from 4 to 2.
    if (i == iTrailingOnes && iTrailingOnes < 3) iLevelCode -= 2;
    // level_prefix zeros, its one, then the suffix: one piece of at most 28 bits.
    if (iSuffixLength == 0 && iLevelCode < 14) {
      b.Put(static_cast<uint32_t>(iLevelCode + 1), 1);
    } else if (iSuffixLength == 0 && iLevelCode < 30) {
      // Codes 14 to 29: fourteen zeros, the one, and a 4-bit suffix, so code 20 carries suffix 6.
      b.Put(19, (1u << 4) | static_cast<uint32_t>(iLevelCode - 14));
    } else if (iSuffixLength > 0 && (iLevelCode >> iSuffixLength) < 15) {
      // With suffix length 2, code 9 splits into prefix 2 and suffix 1, written 00101.
      const uint32_t uiPrefix = static_cast<uint32_t>(iLevelCode >> iSuffixLength);
      b.Put(uiPrefix + 1 + static_cast<uint32_t>(iSuffixLength),
            (1u << iSuffixLength) | static_cast<uint32_t>(iLevelCode & ((1 << iSuffixLength) - 1)));
    } else {
      // The 12-bit escape reaches 2047 above the prefix's base, whatever the suffix length.
      const int32_t iEscape = iLevelCode - (15 << iSuffixLength);
      if (iEscape < 0 || iEscape > 2047) {
        // Part of the block is in the writer by now, so the caller cannot keep this output as a
        // complete block.
        b.Flush();
        return kCavlcOverflow;
      }
      // Fifteen zeros, the one and 12 bits. Without a suffix length the 19-bit form already covers
      // codes up to 29, so the further 15 comes off and code 30 starts at 0.
      b.Put(28, (1u << 12) | (static_cast<uint32_t>(iSuffixLength == 0 ? iEscape - 15 : iEscape) & 0xfffu));
    }
    if (iSuffixLength == 0) iSuffixLength = 1;
    const int32_t iAbs = iLevel < 0 ? -iLevel : iLevel;
    // Runs after the step from 0 to 1, so a first level of 4 moves the length straight to 2. The
    // limits are 3, 6, 12, 24 and 48 for lengths 1 to 5. A decoder adapts by the same order of
    // steps.
    if (iAbs > (3 << (iSuffixLength - 1)) && iSuffixLength < 6) ++iSuffixLength;
  }

  // A full block has no zeros, which the token already tells, and the tables have no row for it.
  if (iTotal < iCount) {
    b.Put(iCategory == 3 ? kTotalZerosChromaDc[iTotal][iTotalZeros] : kTotalZeros[iTotal][iTotalZeros]);
  }
  int32_t iZerosLeft = iTotalZeros;
  // The lowest level's run is never written, being whatever zeros remain. Once none are left the
  // other runs must be 0, so the loop ends early.
  for (int32_t i = 0; i < iTotal - 1 && iZerosLeft > 0; ++i) {
    b.Put(kRunBefore[iZerosLeft > 7 ? 7 : iZerosLeft][aiRun[i]]);
    iZerosLeft -= aiRun[i];
  }
  b.Flush();
  return 0;
}

}  // namespace h264enc
