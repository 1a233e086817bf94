/*
 * Turns a layer's settings into H.264 parameter-set records, serializes those records bit by bit,
 * and places the resulting NAL units in the frame bitstream. Records are built first, with the
 * level search running inside the SPS build; the NAL writers then take them from the context's
 * arrays by index. SPS, subset SPS and PPS units share one helper that opens, fills, closes and
 * encodes a unit at pCtx->iPosBsBuffer. That position, the current layer entry and the id strategy
 * are shared state, so call order fixes the stream order. An SPS goes out before the PPS that
 * refers to it.
 */
#include "h264enc/core/parameter_sets.h"

#include <string.h>

#include "h264enc/core/encoder_context.h"
#include "h264enc/core/param_validation.h"
#include "h264enc/core/paraset_strategy.h"

namespace h264enc {

namespace {

constexpr int32_t kLevel1bIdc = LEVEL_1_B;

// Tells whether the profile's SPS carries the chroma format, bit depth and scaling fields right
// after its id. A decoder decides this from profile_idc alone, so a wrong answer here shifts every
// later field of the SPS.
bool HasChromaFormatBlock(int32_t iProfile) {
  switch (iProfile) {
    case 100:
    case 110:
    case 122:
    case 144:
    case 244:
    case 44:
    case 83:
    case 86:
      return true;
    default:
      return false;
  }
}

// The first level whose limits hold the layer; 51 when none does.
int32_t FindLevel(const SpsRecord& sSps, const SSpatialLayerParam& sLayer,
                  const SLayerCodingState* pState, bool* pConstraintSet3) {
  const uint32_t uiW = static_cast<uint32_t>(sSps.iMbWidth);
  const uint32_t uiH = static_cast<uint32_t>(sSps.iMbHeight);
  const uint32_t uiMbs = uiW * uiH;
  // The layer state's output rate takes precedence over the configured rate when a state is given.
  const float fRate = pState != nullptr ? pState->fOutputFrameRate : sLayer.fFrameRate;
  // The product is truncated to whole macroblocks per second: 176x144 is 11 x 9 = 99 macroblocks,
  // and at 7.5 fps 742.5 becomes 742.
  const uint32_t uiMbps = static_cast<uint32_t>(static_cast<float>(uiMbs) * fRate);
  const uint32_t uiRefs = static_cast<uint32_t>(sSps.iNumRefFrames);
  // The first entry that passes all the checks wins, so the order of g_ksLevelLimits decides which
  // level is chosen.
  for (int32_t i = 0; i < kLevelCount; ++i) {
    const SLevelLimits& l = g_ksLevelLimits[i];
    if (l.uiMaxMBPS < uiMbps || l.uiMaxFS < uiMbs) continue;
    // The standard caps each picture dimension at sqrt(8 * MaxFS) macroblocks; comparing squares
    // avoids the root. With MaxFS 99 the bound is 792, so 28 macroblocks (784) pass and 29 (841)
    // do not, which rejects very long or tall pictures whose area alone would fit.
    if (8 * l.uiMaxFS < uiW * uiW || 8 * l.uiMaxFS < uiH * uiH) continue;
    // The reference frames must fit the decoded picture buffer, counted in macroblocks: 3600
    // macroblocks with 4 references need 14400.
    if (l.uiMaxDPBMbs < uiMbs * uiRefs) continue;
    // A bitrate of 0 means there is no rate to check. The limit is widened to 64 bits before the
    // multiplication so that high levels cannot overflow.
    if (sLayer.iSpatialBitrate != 0 &&
        static_cast<int64_t>(l.uiMaxBR) * kBitRateUnit < sLayer.iSpatialBitrate) {
      continue;
    }
    // For these profiles level 1b has no level_idc of its own: it is signalled as level 1.1 with
    // constraint_set3_flag set. Other profiles fall through and return the table's 1b value with
    // the flag left alone.
    if (l.uiLevelIdc == kLevel1bIdc &&
        (sSps.uiProfileIdc == 66 || sSps.uiProfileIdc == 77 || sSps.uiProfileIdc == 88)) {
      *pConstraintSet3 = true;
      return LEVEL_1_1;
    }
    return l.uiLevelIdc;
  }
  return LEVEL_5_1;
}

// Writes the VUI fields in the order the syntax demands. Each presence flag written as 0 removes
// its whole group, so turning one on also means writing the fields it announces at that very
// place.
void WriteVui(const SpsRecord& s, BitWriter* w) {
  WriteOneBit(w, s.bAspectRatioPresent);
  if (s.bAspectRatioPresent) {
    WriteBits(w, 8, s.uiAspectRatioIdc);
    // Only 255 is followed by an explicit width and height; any other value refers to a predefined
    // ratio, and extra bits here would be read as the next flags.
    if (s.uiAspectRatioIdc == 255) {
      WriteBits(w, 16, s.uiSarWidth);
      WriteBits(w, 16, s.uiSarHeight);
    }
  }
  WriteOneBit(w, 0);  // overscan_info_present_flag
  WriteOneBit(w, s.bSignalTypePresent);
  if (s.bSignalTypePresent) {
    WriteBits(w, 3, s.uiVideoFormat);
    WriteOneBit(w, s.bFullRange);
    WriteOneBit(w, s.bColourDescPresent);
    if (s.bColourDescPresent) {
      WriteBits(w, 8, s.uiColourPrimaries);
      WriteBits(w, 8, s.uiTransferChars);
      WriteBits(w, 8, s.uiMatrixCoeffs);
    }
  }
  WriteOneBit(w, 0);  // chroma_loc_info_present_flag
  WriteOneBit(w, 0);  // timing_info_present_flag
  WriteOneBit(w, 0);  // nal_hrd_parameters_present_flag
  WriteOneBit(w, 0);  // vcl_hrd_parameters_present_flag
  WriteOneBit(w, 0);  // pic_struct_present_flag
  WriteOneBit(w, 1);  // bitstream_restriction_flag
  WriteOneBit(w, 1);  // motion_vectors_over_pic_boundaries_flag
  // Zero in this field and the next means that no limit is declared.
  WriteUe(w, 0);      // max_bytes_per_pic_denom
  WriteUe(w, 0);      // max_bits_per_mb_denom
  WriteUe(w, 16);     // log2_max_mv_length_horizontal
  WriteUe(w, 16);     // log2_max_mv_length_vertical
  // Zero reordering tells the decoder that output order equals decoding order, so it need not hold
  // pictures back.
  WriteUe(w, 0);      // max_num_reorder_frames
  // This is max_dec_frame_buffering, the last field of the restriction group; it announces just as
  // many frames as the SPS has reference frames.
  WriteUe(w, static_cast<uint32_t>(s.iNumRefFrames));
}

// Returns the delta to add to a record's id in the bitstream. A missing table or an id beyond the
// table gives 0, so the id is then written unchanged.
int32_t IdOffset(const int32_t* pIdOffsets, uint32_t uiId) {
  return pIdOffsets != nullptr && uiId < static_cast<uint32_t>(kIdOffsetCount) ? pIdOffsets[uiId] : 0;
}

// Writes the part that a plain and a subset SPS have in common, up to the cropping fields. The
// caller must go on with vui_parameters_present_flag and finish with the trailing bits.
void WriteSpsCommon(const SpsRecord& s, BitWriter* w, const int32_t* pIdOffsets) {
  WriteBits(w, 8, s.uiProfileIdc);
  WriteOneBit(w, s.bConstraintSet0);
  WriteOneBit(w, s.bConstraintSet1);
  WriteOneBit(w, s.bConstraintSet2);
  WriteOneBit(w, s.bConstraintSet3);
  // Four zero bits complete the byte begun by the four constraint flags, so that level_idc starts
  // on a byte boundary.
  WriteBits(w, 4, 0);
  WriteBits(w, 8, s.uiLevelIdc);
  // The sum is formed in 64 bits because the offset is signed while the id is not; id 3 with
  // offset 2 is written as 5. The result must not be negative, since the cast would turn it into a
  // huge id.
  WriteUe(w, static_cast<uint32_t>(static_cast<int64_t>(s.uiSpsId) + IdOffset(pIdOffsets, s.uiSpsId)));
  if (HasChromaFormatBlock(s.uiProfileIdc)) {
    // The value 1 stands for 4:2:0, which is also what the halved crop offsets from InitSps rely
    // on.
    WriteUe(w, 1);      // chroma_format_idc
    WriteUe(w, 0);      // bit_depth_luma_minus8
    WriteUe(w, 0);      // bit_depth_chroma_minus8
    WriteOneBit(w, 0);  // qpprime_y_zero_transform_bypass_flag
    WriteOneBit(w, 0);  // seq_scaling_matrix_present_flag
  }
  // The syntax stores this length and the POC length below minus 4, so both must be at least 4.
  // The constants 15 and 16 set by InitSps are written as 11 and 12.
  WriteUe(w, static_cast<uint32_t>(s.iLog2MaxFrameNum - 4));
  WriteUe(w, 0);  // pic_order_cnt_type
  WriteUe(w, static_cast<uint32_t>(s.iLog2MaxPocLsb - 4));
  WriteUe(w, static_cast<uint32_t>(s.iNumRefFrames));
  WriteOneBit(w, s.bGapsInFrameNumAllowed);
  // Sizes are coded minus 1, so 120 x 68 macroblocks become 119 and 67. The height can be given
  // directly in macroblock rows because frame_mbs_only_flag is 1; a size of 0 would wrap.
  WriteUe(w, static_cast<uint32_t>(s.iMbWidth - 1));
  WriteUe(w, static_cast<uint32_t>(s.iMbHeight - 1));
  WriteOneBit(w, 1);  // frame_mbs_only_flag
  WriteOneBit(w, 0);  // direct_8x8_inference_flag
  WriteOneBit(w, s.bFrameCropping);
  if (s.bFrameCropping) {
    WriteUe(w, static_cast<uint32_t>(s.iCropLeft));
    WriteUe(w, static_cast<uint32_t>(s.iCropRight));
    WriteUe(w, static_cast<uint32_t>(s.iCropTop));
    WriteUe(w, static_cast<uint32_t>(s.iCropBottom));
  }
}

// Opens a NAL unit in the frame output, lets pfWrite fill it and encodes it at the frame
// bitstream's position.
template <typename WriteBody>
int32_t WriteParameterSetNal(EncoderContext* pCtx, int32_t iNalType, int32_t* pSize,
                             WriteBody pfWrite) {
  // The size is cleared before any check, so a caller that passes pSize reads 0 after every
  // failure.
  if (pSize != nullptr) *pSize = 0;
  if (pCtx == nullptr || pCtx->pOut == nullptr || pSize == nullptr) return ENC_RETURN_UNEXPECTED;
  SKestEncoderOutput* pOut = pCtx->pOut;
  int32_t iRet = BeginNal(pOut, iNalType, 3);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  pfWrite(&pOut->sBitWriter);
  // The overflow test comes before the unit is closed, so a truncated payload is not encoded into
  // the frame bitstream.
  if (BitWriterOverflowed(&pOut->sBitWriter)) return ENC_RETURN_MEMOVERFLOWFOUND;
  EndNal(pOut);
  int32_t iLen = 0;
  // The unit just closed is taken from the entry before iCurNalIndex, hence EndNal has to come
  // first. The encoder gets only the space left behind iPosBsBuffer.
  iRet = EncodeNal(&pOut->sNalList[pOut->iCurNalIndex - 1], nullptr,
                   pCtx->iFrameBsCapacity - pCtx->iPosBsBuffer, pCtx->pFrameBs + pCtx->iPosBsBuffer,
                   &iLen);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  // The position moves only after a successful encode, and by the encoded length, so the next unit
  // follows without a gap.
  pCtx->iPosBsBuffer += iLen;
  *pSize = iLen;
  return ENC_RETURN_SUCCESS;
}

// Fills the current layer entry with one parameter-set unit group and moves the cursor on.
void CloseParameterSetLayer(EncoderContext* pCtx, SLayerOutputInfo** ppLayerInfo, int32_t iDid,
                            int32_t iNalCount, int32_t iFrameType) {
  // The caller must have stored the NAL lengths in this entry already; its bitstream and length
  // pointers come from the previous close or from the caller.
  SLayerOutputInfo* pInfo = *ppLayerInfo;
  pInfo->uiSpatialId = static_cast<uint8_t>(iDid);
  pInfo->uiTemporalId = 0;
  pInfo->uiQualityId = 0;
  pInfo->uiLayerKind = 0;
  pInfo->iSubSeqId = 0;
  pInfo->iNalCount = iNalCount;
  pInfo->eFrameCodingType = iFrameType;
  // Prepares the following entry, so the array needs one entry beyond the last one closed. Its
  // data starts at the current bitstream position and its lengths follow this entry's: after 2
  // units the pointer is 2 elements further on. This must therefore run after the units are
  // written.
  SLayerOutputInfo* pNext = pInfo + 1;
  pNext->pBsBuf = pCtx->pFrameBs + pCtx->iPosBsBuffer;
  pNext->pNalLengthInByte = pInfo->pNalLengthInByte + iNalCount;
  ++pCtx->pOut->iLayerIndex;
  *ppLayerInfo = pNext;
}

}  // namespace

// Fills the whole record and may raise pLayer->uiLevelIdc. pState may be null: the frame rate then
// comes from pLayer and no cropping is set up.
void InitSps(SpsRecord* pSps, SSpatialLayerParam* pLayer, const SLayerCodingState* pState,
             int32_t iNumRefFrames, uint32_t uiSpsId, bool bCropping, int32_t iDependencyLayerCount,
             bool bBaseLayer) {
  // Clearing first gives the fields not assigned below, such as the left and top crop, a value of
  // 0.
  memset(pSps, 0, sizeof(*pSps));
  pSps->uiSpsId = uiSpsId;
  // Rounds up to whole macroblocks: a height of 1080 gives (1080 + 15) >> 4 = 68, which is 1088
  // coded lines.
  pSps->iMbWidth = static_cast<int16_t>((pLayer->iVideoWidth + 15) >> 4);
  pSps->iMbHeight = static_cast<int16_t>((pLayer->iVideoHeight + 15) >> 4);
  pSps->iLog2MaxFrameNum = kLog2MaxFrameNum;
  pSps->iLog2MaxPocLsb = kLog2MaxPocLsb;
  pSps->iNumRefFrames = static_cast<int16_t>(iNumRefFrames);

  if (bCropping && pState != nullptr) {
    const int32_t iCodedW = pSps->iMbWidth << 4;
    const int32_t iCodedH = pSps->iMbHeight << 4;
    // A source larger than the coded picture would give negative crop offsets, so cropping is
    // switched off in that case.
    if (iCodedH < pState->iUnalignedHeight || iCodedW < pState->iUnalignedWidth) {
      pSps->bFrameCropping = false;
    } else {
      // Crop offsets count in steps of two luma samples for 4:2:0 frames, so an odd size is first
      // rounded down to even. For 1080 lines in 1088 the bottom offset is (1088 - 1080) / 2 = 4; a
      // width of 853 is treated as 852, which in 864 coded columns gives 6.
      const int32_t iW = pState->iUnalignedWidth & ~1;
      const int32_t iH = pState->iUnalignedHeight & ~1;
      pSps->iCropRight = static_cast<int16_t>((iCodedW - iW) / 2);
      pSps->iCropBottom = static_cast<int16_t>((iCodedH - iH) / 2);
      // The flag is set only if something is really cut off; 1280x720 is already aligned and needs
      // no crop fields.
      pSps->bFrameCropping = iW < iCodedW || iH < iCodedH;
    }
  }

  pSps->uiProfileIdc = static_cast<uint8_t>(pLayer->uiProfileIdc != 0 ? pLayer->uiProfileIdc : 66);
  pSps->bConstraintSet0 = pLayer->uiProfileIdc == 66;
  pSps->bConstraintSet1 = pLayer->uiProfileIdc <= 77;
  pSps->bConstraintSet2 = iDependencyLayerCount > 1 && bBaseLayer;

  bool bSet3 = false;
  // The search reads the size, the reference count and the profile from the record, so these must
  // be set before this call.
  const int32_t iLevel = FindLevel(*pSps, *pLayer, pState, &bSet3);
  pSps->bConstraintSet3 = bSet3;
  // A level of 0 or one below the level found is replaced, while a higher configured level is
  // kept. As the result is stored in the layer, a later call with the same layer starts from it.
  if (pLayer->uiLevelIdc == 0 || pLayer->uiLevelIdc < iLevel) pLayer->uiLevelIdc = iLevel;
  pSps->uiLevelIdc = static_cast<uint8_t>(pLayer->uiLevelIdc);

  // Gaps are ruled out only for a single dependency layer with a single reference frame; any other
  // combination sets the flag.
  pSps->bGapsInFrameNumAllowed = !(iDependencyLayerCount == 1 && iNumRefFrames == 1);
  pSps->bVuiPresent = true;
  pSps->bAspectRatioPresent = pLayer->bAspectRatioInfo;
  pSps->uiAspectRatioIdc = static_cast<uint32_t>(pLayer->iAspectRatioIdc);
  pSps->uiSarWidth = pLayer->uiSarWidth;
  pSps->uiSarHeight = pLayer->uiSarHeight;
  pSps->bSignalTypePresent = pLayer->bSignalTypePresent;
  pSps->uiVideoFormat = pLayer->uiVideoFormatIdc;
  pSps->bFullRange = pLayer->bFullRangeFlag;
  pSps->bColourDescPresent = pLayer->bColourDescPresent;
  pSps->uiColourPrimaries = pLayer->uiColourPrimaries;
  pSps->uiTransferChars = pLayer->uiTransferChars;
  pSps->uiMatrixCoeffs = pLayer->uiMatrixCoeffs;
}

// Builds the embedded SPS through InitSps and then sets the scalable extension fields. Passing
// false for the base layer keeps constraint set 2 clear, and the layer's level may be raised here
// just as for a plain SPS.
void InitSubsetSps(SubsetSpsRecord* pSubset, SSpatialLayerParam* pLayer,
                   const SLayerCodingState* pState, int32_t iNumRefFrames, uint32_t uiSpsId,
                   bool bCropping, int32_t iDependencyLayerCount) {
  memset(pSubset, 0, sizeof(*pSubset));
  InitSps(&pSubset->sSps, pLayer, pState, iNumRefFrames, uiSpsId, bCropping,
          iDependencyLayerCount, false);
  pSubset->sSps.uiProfileIdc = static_cast<uint8_t>(pLayer->uiProfileIdc);
  pSubset->uiExtendedSpatialScalability = 0;
  pSubset->bSeqTcoeffLevelPred = false;
  pSubset->bAdaptiveTcoeffLevelPred = false;
  pSubset->bSliceHeaderRestriction = true;
}

// Links the PPS to the SPS that bUseSubset selects and assigns every field, so the record need not
// be cleared beforehand. It is not enough that one of the two SPS records exists: the selected one
// must be there, or 1 is returned before anything is written.
int32_t InitPps(PpsRecord* pPps, const SpsRecord* pSps, const SubsetSpsRecord* pSubset,
                uint32_t uiPpsId, bool bDeblockingControl, bool bUseSubset, bool bEntropyCoding,
                bool bTransform8x8, int32_t iChromaQpOffset) {
  if (pPps == nullptr || (pSps == nullptr && pSubset == nullptr)) return 1;
  if (bUseSubset && pSubset == nullptr) return 1;
  if (!bUseSubset && pSps == nullptr) return 1;
  pPps->uiSpsId = bUseSubset ? pSubset->sSps.uiSpsId : pSps->uiSpsId;
  pPps->uiPpsId = uiPpsId;
  // WritePps codes both start values relative to 26, so these defaults cost the shortest code, 0.
  pPps->iPicInitQp = 26;
  pPps->iPicInitQs = 26;
  pPps->iChromaQpIndexOffset = static_cast<int8_t>(iChromaQpOffset);
  pPps->bEntropyCodingMode = bEntropyCoding;
  pPps->bDeblockingFilterControlPresent = bDeblockingControl;
  pPps->bTransform8x8Mode = bTransform8x8;
  return 0;
}

// The id is deliberately not part of the comparison, so records stored under different ids can
// still match. A new field that has to keep two records apart must be added here.
bool SameSps(const SpsRecord& a, const SpsRecord& b) {
  return a.iMbWidth == b.iMbWidth && a.iMbHeight == b.iMbHeight &&
         a.iLog2MaxFrameNum == b.iLog2MaxFrameNum && a.iLog2MaxPocLsb == b.iLog2MaxPocLsb &&
         a.iNumRefFrames == b.iNumRefFrames && a.bFrameCropping == b.bFrameCropping &&
         a.iCropLeft == b.iCropLeft && a.iCropRight == b.iCropRight && a.iCropTop == b.iCropTop &&
         a.iCropBottom == b.iCropBottom && a.uiProfileIdc == b.uiProfileIdc &&
         a.uiLevelIdc == b.uiLevelIdc && a.bConstraintSet0 == b.bConstraintSet0 &&
         a.bConstraintSet1 == b.bConstraintSet1 && a.bConstraintSet2 == b.bConstraintSet2 &&
         a.bConstraintSet3 == b.bConstraintSet3;
}

bool SameSubsetSps(const SubsetSpsRecord& a, const SubsetSpsRecord& b) {
  return SameSps(a.sSps, b.sSps) && a.uiExtendedSpatialScalability == b.uiExtendedSpatialScalability &&
         a.bSeqTcoeffLevelPred == b.bSeqTcoeffLevelPred &&
         a.bAdaptiveTcoeffLevelPred == b.bAdaptiveTcoeffLevelPred &&
         a.bSliceHeaderRestriction == b.bSliceHeaderRestriction;
}

void WriteSps(const SpsRecord& sSps, BitWriter* pWriter, const int32_t* pIdOffsets) {
  WriteSpsCommon(sSps, pWriter, pIdOffsets);
  WriteOneBit(pWriter, 1);  // vui_parameters_present_flag
  WriteVui(sSps, pWriter);
  WriteTrailingBits(pWriter);
}

// Writes the common part without VUI, so the VUI fields held in the record do not reach the
// stream, and then adds the scalable extension if the profile has one.
void WriteSubsetSps(const SubsetSpsRecord& sSubset, BitWriter* w, const int32_t* pIdOffsets) {
  const SpsRecord& s = sSubset.sSps;
  WriteSpsCommon(s, w, pIdOffsets);
  WriteOneBit(w, 0);  // vui_parameters_present_flag
  // The decoder expects the extension only for the two scalable profiles; with any other profile
  // the next bit after the VUI flag is already additional_extension2_flag.
  if (s.uiProfileIdc == PRO_SCALABLE_BASELINE || s.uiProfileIdc == PRO_SCALABLE_HIGH) {
    WriteOneBit(w, 1);  // inter_layer_deblocking_filter_control_present_flag
    WriteBits(w, 2, sSubset.uiExtendedSpatialScalability);
    WriteOneBit(w, 0);  // chroma_phase_x_plus1_flag
    WriteBits(w, 2, 1);  // chroma_phase_y_plus1
    // Only value 1 carries the reference layer's phase and its four offsets in the SPS.
    // InitSubsetSps sets 0, so records it built skip this block.
    if (sSubset.uiExtendedSpatialScalability == 1) {
      WriteOneBit(w, 0);   // seq_ref_layer_chroma_phase_x_plus1_flag
      WriteBits(w, 2, 1);  // seq_ref_layer_chroma_phase_y_plus1
      for (int i = 0; i < 4; ++i) WriteSe(w, 0);
    }
    WriteOneBit(w, sSubset.bSeqTcoeffLevelPred);
    // The adaptive flag exists in the syntax only when level prediction is on; writing it
    // regardless would shift the bits that follow.
    if (sSubset.bSeqTcoeffLevelPred) WriteOneBit(w, sSubset.bAdaptiveTcoeffLevelPred);
    WriteOneBit(w, sSubset.bSliceHeaderRestriction);
    WriteOneBit(w, 0);  // svc_vui_parameters_present_flag
  }
  WriteOneBit(w, 0);  // additional_extension2_flag
  WriteTrailingBits(w);
}

// Both ids are shifted by the strategy, or written as stored when there is none. The SPS id
// written here must equal the one written in the SPS itself, otherwise the decoder cannot resolve
// the reference; its offset is looked up by PPS id and SPS id together.
void WritePps(const PpsRecord& p, BitWriter* w, const ParameterSetStrategy* pStrategy) {
  const int32_t iPpsOffset = pStrategy != nullptr ? pStrategy->PpsIdOffset(p.uiPpsId) : 0;
  const int32_t iSpsOffset =
      pStrategy != nullptr ? pStrategy->SpsIdOffset(p.uiPpsId, p.uiSpsId) : 0;
  WriteUe(w, static_cast<uint32_t>(static_cast<int64_t>(p.uiPpsId) + iPpsOffset));
  WriteUe(w, static_cast<uint32_t>(static_cast<int64_t>(p.uiSpsId) + iSpsOffset));
  WriteOneBit(w, p.bEntropyCodingMode);
  WriteOneBit(w, 0);  // bottom_field_pic_order_in_frame_present_flag
  WriteUe(w, 0);      // num_slice_groups_minus1
  WriteUe(w, 0);      // num_ref_idx_l0_default_active_minus1
  WriteUe(w, 0);      // num_ref_idx_l1_default_active_minus1
  WriteOneBit(w, 0);  // weighted_pred_flag
  WriteBits(w, 2, 0);  // weighted_bipred_idc
  // The syntax element is the difference from 26, so a stored value of 30 would be written as 4.
  WriteSe(w, p.iPicInitQp - 26);
  WriteSe(w, p.iPicInitQs - 26);
  WriteSe(w, p.iChromaQpIndexOffset);
  WriteOneBit(w, p.bDeblockingFilterControlPresent);
  WriteOneBit(w, 0);  // constrained_intra_pred_flag
  WriteOneBit(w, 0);  // redundant_pic_cnt_present_flag
  // These fields are an optional tail that a decoder recognizes by data remaining before the
  // trailing bits. Without 8x8 transform the tail is left out entirely.
  if (p.bTransform8x8Mode) {
    WriteOneBit(w, 1);  // transform_8x8_mode_flag
    WriteOneBit(w, 0);  // pic_scaling_matrix_present_flag
    // This is the offset for the second chroma component. It repeats the first one, the value a
    // decoder would infer if the tail were absent.
    WriteSe(w, p.iChromaQpIndexOffset);
  }
  WriteTrailingBits(w);
}

// iSpsIndex is a position in pCtx->pSpsArray, not an SPS id. A bad index clears *pSize and writes
// nothing.
int32_t WriteSpsNal(EncoderContext* pCtx, int32_t iSpsIndex, int32_t* pSize) {
  if (pCtx == nullptr || pCtx->pSpsArray == nullptr || iSpsIndex < 0 ||
      iSpsIndex >= pCtx->iSpsNum || pCtx->pFuncList == nullptr) {
    if (pSize != nullptr) *pSize = 0;
    return ENC_RETURN_UNEXPECTED;
  }
  const ParameterSetStrategy* pStrategy = pCtx->pParametersetStrategy;
  const int32_t* pOffsets = pStrategy != nullptr ? pStrategy->SpsIdOffsetList(PARA_SET_TYPE_AVCSPS) : nullptr;
  const SpsRecord& sSps = pCtx->pSpsArray[iSpsIndex];
  // The lambda runs before this call returns, so capturing the record and the offsets by reference
  // is enough.
  return WriteParameterSetNal(pCtx, NAL_UNIT_SPS, pSize,
                              [&](BitWriter* w) { WriteSps(sSps, w, pOffsets); });
}

// Works like WriteSpsNal on the subset array, but asks the strategy for the subset table, since
// the two kinds have separate id offsets.
int32_t WriteSubsetSpsNal(EncoderContext* pCtx, int32_t iSubsetIndex, int32_t* pSize) {
  if (pCtx == nullptr || pCtx->pSubsetArray == nullptr || iSubsetIndex < 0 ||
      iSubsetIndex >= pCtx->iSubsetSpsNum || pCtx->pFuncList == nullptr) {
    if (pSize != nullptr) *pSize = 0;
    return ENC_RETURN_UNEXPECTED;
  }
  const ParameterSetStrategy* pStrategy = pCtx->pParametersetStrategy;
  const int32_t* pOffsets =
      pStrategy != nullptr ? pStrategy->SpsIdOffsetList(PARA_SET_TYPE_SUBSETSPS) : nullptr;
  const SubsetSpsRecord& sSubset = pCtx->pSubsetArray[iSubsetIndex];
  return WriteParameterSetNal(pCtx, NAL_UNIT_SUBSET_SPS, pSize,
                              [&](BitWriter* w) { WriteSubsetSps(sSubset, w, pOffsets); });
}

// Hands the strategy itself to WritePps instead of an offset table, because a PPS needs offsets
// for two ids.
int32_t WritePpsNal(EncoderContext* pCtx, int32_t iPpsIndex, int32_t* pSize) {
  if (pCtx == nullptr || pCtx->pPPSArray == nullptr || iPpsIndex < 0 ||
      iPpsIndex >= pCtx->iPpsNum || pCtx->pFuncList == nullptr) {
    if (pSize != nullptr) *pSize = 0;
    return ENC_RETURN_UNEXPECTED;
  }
  const ParameterSetStrategy* pStrategy = pCtx->pParametersetStrategy;
  const PpsRecord& sPps = pCtx->pPPSArray[iPpsIndex];
  return WriteParameterSetNal(pCtx, NAL_UNIT_PPS, pSize,
                              [&](BitWriter* w) { WritePps(sPps, w, pStrategy); });
}

// Writes one SPS and one PPS, each as a layer entry of its own, so *ppLayerInfo and *pLayerNum
// advance by two. *pFrameSize grows only on success; a failure on the PPS leaves the SPS in the
// bitstream and its entry closed.
int32_t WriteSavcParaset(EncoderContext* pCtx, int32_t iDid, SLayerOutputInfo** ppLayerInfo,
                         int32_t* pLayerNum, int32_t* pFrameSize, int32_t iFrameType) {
  if (pCtx == nullptr || ppLayerInfo == nullptr || *ppLayerInfo == nullptr || pLayerNum == nullptr ||
      pFrameSize == nullptr || pCtx->pFuncList == nullptr) {
    return ENC_RETURN_UNEXPECTED;
  }
  ParameterSetStrategy* pStrategy = pCtx->pParametersetStrategy;
  // iDid is used as index into both the SPS and the PPS array, so it has to be in range for both.
  if (iDid < 0 || iDid >= pCtx->iSpsNum || iDid >= pCtx->iPpsNum) return ENC_RETURN_UNEXPECTED;
  if (pStrategy != nullptr) pStrategy->RecordWritten(pCtx->pSpsArray[iDid].uiSpsId, PARA_SET_TYPE_AVCSPS);
  int32_t iSpsSize = 0;
  int32_t iRet = WriteSpsNal(pCtx, iDid, &iSpsSize);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  (*ppLayerInfo)->pNalLengthInByte[0] = iSpsSize;
  CloseParameterSetLayer(pCtx, ppLayerInfo, iDid, 1, iFrameType);
  ++*pLayerNum;

  // From here *ppLayerInfo is the entry prepared by the close above, so the PPS length goes into
  // that entry's first slot.
  if (pStrategy != nullptr) pStrategy->RecordWritten(pCtx->pPPSArray[iDid].uiPpsId, PARA_SET_TYPE_PPS);
  int32_t iPpsSize = 0;
  iRet = WritePpsNal(pCtx, iDid, &iPpsSize);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  (*ppLayerInfo)->pNalLengthInByte[0] = iPpsSize;
  CloseParameterSetLayer(pCtx, ppLayerInfo, iDid, 1, iFrameType);
  ++*pLayerNum;

  if (*pLayerNum > MAX_LAYER_NUM_OF_FRAME) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
               "WriteSavcParaset(), iLayerNum(%d) > MAX_LAYER_NUM_OF_FRAME(%d)!", *pLayerNum,
               MAX_LAYER_NUM_OF_FRAME);
    return ENC_RETURN_MEMALLOCERR;
  }
  *pFrameSize += iSpsSize + iPpsSize;
  return ENC_RETURN_SUCCESS;
}

// Writes the SPS groups of all spatial layers first, then the PPS groups, giving two layer entries
// per spatial layer. With 3 spatial layers, 2 SPS and 3 PPS that makes 6 entries and 3 * 2 + 3 * 3
// = 15 units.
int32_t WriteSavcParasetListed(EncoderContext* pCtx, int32_t iSpatialNum,
                               SLayerOutputInfo** ppLayerInfo, int32_t* pLayerNum,
                               int32_t* pFrameSize, int32_t iFrameType) {
  if (pCtx == nullptr || ppLayerInfo == nullptr || *ppLayerInfo == nullptr || pLayerNum == nullptr ||
      pFrameSize == nullptr || pCtx->pFuncList == nullptr) {
    return ENC_RETURN_UNEXPECTED;
  }
  int32_t iTotal = 0;
  for (int32_t i = 0; i < iSpatialNum; ++i) {
    if (iFrameType == videoFrameTypeIDR) {
      // An IDR picture gets a new idr_pic_id so that consecutive IDR pictures can be told apart.
      // The 16-bit value wraps from 65535 to 0, which matches the range of the syntax element.
      uint16_t& uiIdr = pCtx->pSvcParam->asLayerState[i].uiIdrPicId;
      uiIdr = static_cast<uint16_t>(uiIdr + 1);
    }
    // Each layer entry's list must stay inside the frame's length array.
    int32_t* pLens = (*ppLayerInfo)->pNalLengthInByte;
    for (int32_t k = 0; k < pCtx->iSpsNum; ++k) {
      int32_t iSize = 0;
      const int32_t iRet = WriteSpsNal(pCtx, k, &iSize);
      if (iRet != ENC_RETURN_SUCCESS) return iRet;
      pLens[k] = iSize;
      iTotal += iSize;
    }
    CloseParameterSetLayer(pCtx, ppLayerInfo, i, pCtx->iSpsNum, iFrameType);
    ++*pLayerNum;
  }
  ParameterSetStrategy* pStrategy = pCtx->pParametersetStrategy;
  // The list is expanded after the SPS groups and before iPpsNum is read, so the loop below covers
  // the list as this call leaves it.
  if (pStrategy != nullptr) pStrategy->ExpandPpsList(pCtx);
  for (int32_t i = 0; i < iSpatialNum; ++i) {
    int32_t* pLens = (*ppLayerInfo)->pNalLengthInByte;
    for (int32_t k = 0; k < pCtx->iPpsNum; ++k) {
      int32_t iSize = 0;
      const int32_t iRet = WritePpsNal(pCtx, k, &iSize);
      if (iRet != ENC_RETURN_SUCCESS) return iRet;
      pLens[k] = iSize;
      iTotal += iSize;
    }
    CloseParameterSetLayer(pCtx, ppLayerInfo, i, pCtx->iPpsNum, iFrameType);
    ++*pLayerNum;
  }
  if (*pLayerNum > MAX_LAYER_NUM_OF_FRAME) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
               "WriteSavcParaset(), iLayerNum(%d) > MAX_LAYER_NUM_OF_FRAME(%d)!", *pLayerNum,
               MAX_LAYER_NUM_OF_FRAME);
    return ENC_RETURN_UNEXPECTED;
  }
  *pFrameSize += iTotal;
  return ENC_RETURN_SUCCESS;
}

// Writes SPS, subset SPS and PPS in that order, so a decoder knows each SPS before a PPS names it.
// Layer entries are not touched. The count and the total are set only on success, though pNalSizes
// may already be partly filled after a failure.
int32_t WriteParameterSetList(EncoderContext* pCtx, int32_t* pNalSizes, int32_t* pNalCount,
                              int32_t* pTotalSize) {
  if (pCtx == nullptr || pNalSizes == nullptr || pNalCount == nullptr || pTotalSize == nullptr ||
      pCtx->pFuncList == nullptr || pCtx->pParametersetStrategy == nullptr) {
    return ENC_RETURN_UNEXPECTED;
  }
  ParameterSetStrategy* pStrategy = pCtx->pParametersetStrategy;
  int32_t iCount = 0;
  int32_t iTotal = 0;
  // Keeps count and total in step with the stored sizes; there is no bounds check, so pNalSizes
  // must have room for the expanded PPS list too.
  auto Store = [&](int32_t iSize) {
    pNalSizes[iCount++] = iSize;
    iTotal += iSize;
  };
  for (int32_t i = 0; i < pCtx->iSpsNum; ++i) {
    pStrategy->RecordWritten(pCtx->pSpsArray[i].uiSpsId, PARA_SET_TYPE_AVCSPS);
    int32_t iSize = 0;
    // The strategy chooses the array index to write, which may differ from i; WriteSpsNal checks
    // its range.
    const int32_t iRet = WriteSpsNal(pCtx, pStrategy->SpsIndexToWrite(i), &iSize);
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
    Store(iSize);
  }
  for (int32_t j = 0; j < pCtx->iSubsetSpsNum; ++j) {
    pStrategy->RecordWritten(pCtx->pSubsetArray[j].sSps.uiSpsId, PARA_SET_TYPE_SUBSETSPS);
    int32_t iSize = 0;
    const int32_t iRet = WriteSubsetSpsNal(pCtx, j, &iSize);
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
    Store(iSize);
  }
  // This has to precede the PPS loop, whose bound is read from the context after the expansion.
  pStrategy->ExpandPpsList(pCtx);
  for (int32_t k = 0; k < pCtx->iPpsNum; ++k) {
    pStrategy->RecordWritten(pCtx->pPPSArray[k].uiPpsId, PARA_SET_TYPE_PPS);
    int32_t iSize = 0;
    const int32_t iRet = WritePpsNal(pCtx, k, &iSize);
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
    Store(iSize);
  }
  *pNalCount = iCount;
  *pTotalSize = iTotal;
  return ENC_RETURN_SUCCESS;
}

}  // namespace h264enc
