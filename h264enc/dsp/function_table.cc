/*
 * Fills the encoder's routine table from a word of processor feature bits. InitFunctionTable runs
 * the installers one after another over the same caller-owned table, and each writes its own group
 * of entries. The installers defined here start from the portable C routines; in 64-bit ARM
 * builds, those given the feature word then replace some of them with NEON versions when its NEON
 * bit is set. An entry with no NEON version therefore keeps its C routine. PortableFunctionTable
 * sends a feature word of 0 down the same path and shares one resulting table across the process.
 */
#include "h264enc/dsp/function_table.h"

#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/intra_cost.h"
#include "h264enc/dsp/pixel_kernels.h"
#include "h264enc/dsp/transform_quant.h"

namespace h264enc {

#if defined(__aarch64__)
namespace {

// Every installer tests exactly this bit.
bool HasNeon(uint32_t uiCpuFeatures) { return (uiCpuFeatures & kCpuFeatureNeon) != 0; }

}  // namespace
#endif

// The routine is chosen once into a local and then stored in every ZeroBytes slot, so the three
// slots can't differ after this call.
void InstallZeroBytes(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures) {
  ZeroBytesFunc pfZero = ZeroBytesC;
#if defined(__aarch64__)
  if (HasNeon(uiCpuFeatures)) pfZero = ZeroBytesNeon;
#endif
  (void)uiCpuFeatures;
  for (ZeroBytesFunc& f : pFuncList->ZeroBytes) f = pfZero;
}

// Both chroma slots get the same routine. They are separate entries, so a change to one must be
// repeated for the other if they are to stay alike.
void InstallBorderExpanders(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures) {
  pFuncList->ExpandLumaBorder[0] = ExpandLumaBorderC;
  pFuncList->ExpandChromaBorder[0] = ExpandChromaBorderC;
  pFuncList->ExpandChromaBorder[1] = ExpandChromaBorderC;
#if defined(__aarch64__)
  if (HasNeon(uiCpuFeatures)) {
    pFuncList->ExpandLumaBorder[0] = ExpandLumaBorderNeon;
    pFuncList->ExpandChromaBorder[0] = ExpandChromaBorderNeon;
    pFuncList->ExpandChromaBorder[1] = ExpandChromaBorderNeon;
  }
#endif
  (void)uiCpuFeatures;
}

void InitDspFuncs(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures) {
  SKestFuncPtrList& f = *pFuncList;
  f.Ssd4x4[0] = Ssd4x4C;
  // Only four of the seven sizes are written. The 16x8, 8x16 and 4x4 slots keep what the table
  // held before, which is null in a zeroed table.
  f.Ssd4x4Blocks[BLOCK_16x16] = Ssd4x4BlocksC<16, 16>;
  f.Ssd4x4Blocks[BLOCK_8x8] = Ssd4x4BlocksC<8, 8>;
  f.Ssd4x4Blocks[BLOCK_8x4] = Ssd4x4BlocksC<8, 4>;
  f.Ssd4x4Blocks[BLOCK_4x8] = Ssd4x4BlocksC<4, 8>;
// Ties one table index to one width and height across five groups, so an index can't get
// mismatched sizes. For example, (BLOCK_8x4, 8, 4) stores SadC<8, 4> in Sad[5] and SatdC<8, 4> in
// Satd[5].
#define H264ENC_SET_SIZE(idx, W, H)      \
  f.Sad[idx] = SadC<W, H>;               \
  f.SadCross[idx] = SadCrossC<W, H>;     \
  f.SadX3[idx] = SadX3C<W, H>;           \
  f.SadX4[idx] = SadX4C<W, H>;          \
  f.Satd[idx] = SatdC<W, H>;
  H264ENC_SET_SIZE(BLOCK_16x16, 16, 16)
  H264ENC_SET_SIZE(BLOCK_16x8, 16, 8)
  H264ENC_SET_SIZE(BLOCK_8x16, 8, 16)
  H264ENC_SET_SIZE(BLOCK_8x8, 8, 8)
  H264ENC_SET_SIZE(BLOCK_4x4, 4, 4)
  H264ENC_SET_SIZE(BLOCK_8x4, 8, 4)
  H264ENC_SET_SIZE(BLOCK_4x8, 4, 8)
#undef H264ENC_SET_SIZE
  f.Sa8d[BLOCK_16x16] = Sa8d16x16C;
  f.Satd4x4Many[0] = Satd4x4ManyC;
  f.SadQuarters16x16[0] = SadQuarters16x16C;
  // The intra cost entries exist in NEON form only.
  f.Intra4x4CostSatd[0] = nullptr;
  // Without the NEON bit these entries stay null, and that includes the table from
  // PortableFunctionTable. A caller has to test the entry before calling through it.
  f.Intra16x16CostSatd[0] = nullptr;
  f.Intra16x16CostSad[0] = nullptr;
  f.IntraChromaCostSatd[0] = nullptr;
  f.IntraChromaCostSad[0] = nullptr;
#if defined(__aarch64__)
  if (HasNeon(uiCpuFeatures)) {
#define H264ENC_SET_NEON(idx, W, H)        \
  f.Sad[idx] = SadNeon<W, H>;              \
  f.SadCross[idx] = SadCrossNeon<W, H>;    \
  f.Satd[idx] = SatdNeon<W, H>;
    // Five sizes are replaced here. BLOCK_8x4 and BLOCK_4x8 are left out, so Sad, SadCross and
    // Satd still run the C versions for those two even with NEON.
    H264ENC_SET_NEON(BLOCK_16x16, 16, 16)
    H264ENC_SET_NEON(BLOCK_16x8, 16, 8)
    H264ENC_SET_NEON(BLOCK_8x16, 8, 16)
    H264ENC_SET_NEON(BLOCK_8x8, 8, 8)
    H264ENC_SET_NEON(BLOCK_4x4, 4, 4)
#undef H264ENC_SET_NEON
    f.Sa8d[BLOCK_16x16] = Sa8d16x16Neon;
    f.Satd4x4Many[0] = Satd4x4ManyNeon;
    // The three- and four-reference SADs have NEON versions for all seven sizes, including the 8x4
    // and 4x8 that the macro above leaves out, so they are assigned one by one.
    f.SadX3[BLOCK_16x16] = SadX3Neon<16, 16>;
    f.SadX3[BLOCK_16x8] = SadX3Neon<16, 8>;
    f.SadX3[BLOCK_8x16] = SadX3Neon<8, 16>;
    f.SadX3[BLOCK_8x8] = SadX3Neon<8, 8>;
    f.SadX3[BLOCK_4x4] = SadX3Neon<4, 4>;
    f.SadX3[BLOCK_8x4] = SadX3Neon<8, 4>;
    f.SadX3[BLOCK_4x8] = SadX3Neon<4, 8>;
    f.SadX4[BLOCK_16x16] = SadX4Neon<16, 16>;
    f.SadX4[BLOCK_16x8] = SadX4Neon<16, 8>;
    f.SadX4[BLOCK_8x16] = SadX4Neon<8, 16>;
    f.SadX4[BLOCK_8x8] = SadX4Neon<8, 8>;
    f.SadX4[BLOCK_4x4] = SadX4Neon<4, 4>;
    f.SadX4[BLOCK_8x4] = SadX4Neon<8, 4>;
    f.SadX4[BLOCK_4x8] = SadX4Neon<4, 8>;
    f.SadQuarters16x16[0] = SadQuarters16x16Neon;
    f.Intra4x4CostSatd[0] = Intra4x4CostSatdNeon;
    f.Intra16x16CostSatd[0] = Intra16x16CostSatdNeon;
    f.Intra16x16CostSad[0] = Intra16x16CostSadNeon;
    f.IntraChromaCostSatd[0] = IntraChromaCostSatdNeon;
    f.IntraChromaCostSad[0] = IntraChromaCostSadNeon;
  }
#endif
  (void)uiCpuFeatures;
}

// Takes no feature word: these entries get the C routines on every processor.
void InstallVaaHooks(SKestFuncPtrList* pFuncList) {
  pFuncList->Mb4x4MeanVariance[0] = Mb4x4MeanVarianceC;
  pFuncList->QuadrantPattern[0] = QuadrantPatternC;
  pFuncList->MbMvFill[0] = MbMvFillC;
}

// The slots do not follow EBlockSize. Slot 2 is 8x8, 3 is 16x8 and 4 is 8x16, while BLOCK_8x8 is
// 3, so indexing BlockCopy with BLOCK_8x8 would copy 16x8 samples. Slots 0 and 1 are both 16x16.
void InstallBlockCopies(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures) {
  BlockCopyFunc* p = pFuncList->BlockCopy;
  p[0] = CopyBlockC<16, 16>;
  p[1] = CopyBlockC<16, 16>;
  p[2] = CopyBlockC<8, 8>;
  p[3] = CopyBlockC<16, 8>;
  p[4] = CopyBlockC<8, 16>;
  p[5] = CopyBlockC<4, 4>;
  p[6] = CopyBlockC<8, 4>;
  p[7] = CopyBlockC<4, 8>;
#if defined(__aarch64__)
  if (HasNeon(uiCpuFeatures)) {
    p[0] = CopyBlockNeon<16, 16>;
    // Slot 1 gets its own 16x16 routine here, so slots 0 and 1 differ only with NEON. Slots 5 to
    // 7, the 4x4, 8x4 and 4x8 copies, keep the C versions.
    p[1] = Copy16x16Neon64;
    p[2] = CopyBlockNeon<8, 8>;
    p[3] = CopyBlockNeon<16, 8>;
    p[4] = CopyBlockNeon<8, 16>;
  }
#endif
  (void)uiCpuFeatures;
}

// Also installs the block copies, so a caller that runs this needs no separate InstallBlockCopies
// call.
void InstallTransformKernels(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures) {
  InstallBlockCopies(pFuncList, uiCpuFeatures);
  SKestFuncPtrList& f = *pFuncList;
  f.TsResidual4x4[0] = TsResidual4x4C;
  f.ResidualNxN[0] = ResidualNxNC;
  f.Fdct4x4[0] = Fdct4x4C;
  f.Fdct4x4Quad[0] = Fdct4x4QuadC;
  f.Fdct8x8Quad[0] = Fdct8x8QuadC;
  f.SingleCoeffCost4x4[0] = SingleCoeffCost4x4C;
  f.SingleCoeffCost8x8[0] = SingleCoeffCost8x8C;
  f.ZigzagScan4x4[0] = ZigzagScan4x4C;
  f.ZigzagScan4x4Col[0] = ZigzagScan4x4ColC;
  f.TsScan4x4[0] = TsScan4x4C;
  f.ZigzagScanAc4x4Col[0] = ZigzagScanAc4x4ColC;
  f.ZigzagScan8x8Col[0] = ZigzagScan8x8ColC;
  f.LastIndex16[0] = LastIndex16C;
  f.LastIndexAc[0] = LastIndexAcC;
  // Starts out equal to LastIndex16, but only this second entry is replaced under NEON.
  // LastIndex16 itself stays on the C routine, so the two entries are not interchangeable when
  // comparing speed or testing a kernel.
  f.LastIndex16Second[0] = LastIndex16C;
  f.LastIndex4[0] = LastIndex4C;
  f.LastIndexAcSecond[0] = LastIndexAcC;
  f.LastIndex64[0] = LastIndex64C;
  f.TsQuant4x4[0] = TsQuant4x4C;
  f.QuantBlock4x4[0] = QuantBlock4x4C;
  f.QuantQuad4x4[0] = QuantQuad4x4C;
  f.QuantFlat16[0] = QuantFlat16C;
  f.QuantFlat4[0] = QuantFlat4C;
  f.QuantQuad4x4Max[0] = QuantQuad4x4MaxC;
  f.ChromaDcTransformQuant[0] = ChromaDcTransformQuantC;
  f.ChromaDcHasLevel[0] = ChromaDcHasLevelC;
  f.QuantBlock8x8[0] = QuantBlock8x8C;
  f.LumaDcTransform[0] = LumaDcTransformC;
  f.CountNonZero16[0] = CountNonZero16C;
#if defined(__aarch64__)
  if (HasNeon(uiCpuFeatures)) {
    f.Fdct4x4[0] = Fdct4x4Neon;
    f.Fdct4x4Quad[0] = Fdct4x4QuadNeon;
    f.Fdct8x8Quad[0] = Fdct8x8QuadNeon;
    f.SingleCoeffCost8x8[0] = SingleCoeffCost8x8Neon;
    f.ZigzagScan8x8Col[0] = ZigzagScan8x8ColNeon;
    f.LastIndex16Second[0] = LastIndex16Neon;
    f.LastIndex64[0] = LastIndex64Neon;
    f.QuantBlock4x4[0] = QuantBlock4x4Neon;
    f.QuantQuad4x4[0] = QuantQuad4x4Neon;
    f.QuantFlat16[0] = QuantFlat16Neon;
    f.QuantQuad4x4Max[0] = QuantQuad4x4MaxNeon;
    f.ChromaDcTransformQuant[0] = ChromaDcTransformQuantNeon;
    f.ChromaDcHasLevel[0] = ChromaDcHasLevelNeon;
    f.QuantBlock8x8[0] = QuantBlock8x8Neon;
    f.LumaDcTransform[0] = LumaDcTransformNeon;
    f.CountNonZero16[0] = CountNonZero16Neon;
  }
#endif
}

void InstallReconKernels(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures) {
  SKestFuncPtrList& f = *pFuncList;
  f.TsDequant4x4[0] = TsDequant4x4C;
  f.DequantBlock4x4[0] = DequantBlock4x4C;
  f.DequantQuad4x4[0] = DequantQuad4x4C;
  f.DequantBlock8x8[0] = DequantBlock8x8C;
  f.LumaDcDequantInverse[0] = LumaDcDequantInverseC;
  f.Idct4x4QuadRecon[0] = Idct4x4QuadReconC;
  f.Idct4x4Recon[0] = Idct4x4ReconC;
  // Written as null on purpose, with no NEON replacement below, so nothing may call through it.
  f.ReconSpare[0] = nullptr;
  f.TsRecon4x4[0] = TsRecon4x4C;
  f.DcOnlyRecon16x16[0] = DcOnlyRecon16x16C;
  f.Idct8x8Recon[0] = Idct8x8ReconC;
  f.Idct8x8QuadRecon[0] = Idct8x8QuadReconC;
#if defined(__aarch64__)
  if (HasNeon(uiCpuFeatures)) {
    f.DequantBlock4x4[0] = DequantBlock4x4Neon;
    f.DequantQuad4x4[0] = DequantQuad4x4Neon;
    f.DequantBlock8x8[0] = DequantBlock8x8Neon;
    f.LumaDcDequantInverse[0] = LumaDcDequantInverseNeon;
    f.Idct4x4QuadRecon[0] = Idct4x4QuadReconNeon;
    f.Idct4x4Recon[0] = Idct4x4ReconNeon;
    f.DcOnlyRecon16x16[0] = DcOnlyRecon16x16Neon;
    f.Idct8x8Recon[0] = Idct8x8ReconNeon;
    f.Idct8x8QuadRecon[0] = Idct8x8QuadReconNeon;
  }
#endif
  (void)uiCpuFeatures;
}

void InitFunctionTable(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures) {
  // The installers dereference the table without a check of their own, so this test guards those
  // called from here; a null table is silently ignored.
  if (pFuncList == nullptr) return;
  InstallZeroBytes(pFuncList, uiCpuFeatures);
  InstallBorderExpanders(pFuncList, uiCpuFeatures);
  InstallIntraPredictors(pFuncList, uiCpuFeatures);
  InitDspFuncs(pFuncList, uiCpuFeatures);
  InstallVaaHooks(pFuncList);
  InitMcFuncs(pFuncList, uiCpuFeatures);
  InstallTransformKernels(pFuncList, uiCpuFeatures);
  InstallReconKernels(pFuncList, uiCpuFeatures);
  InstallDeblockingKernels(pFuncList, uiCpuFeatures);
}

// The inner table has static storage, so it starts zeroed as InitFunctionTable requires and stays
// valid until the process ends. Initialisation of the static pointer runs the lambda once, even if
// several threads arrive together. Callers share the table and get it as const, so entries must
// not be re-pointed through it.
const SKestFuncPtrList* PortableFunctionTable() {
  static const SKestFuncPtrList* const s_pTable = []() {
    static SKestFuncPtrList sTable;
    // With 0 the NEON test, 0 & kCpuFeatureNeon, is false whatever the processor supports, so the
    // C routines remain.
    InitFunctionTable(&sTable, 0);
    return &sTable;
  }();
  return s_pTable;
}

}  // namespace h264enc
