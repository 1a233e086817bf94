/*
 * Checks the NAL unit lists and their Annex B encapsulation, mostly byte for byte. Record and
 * Encode drive EncodeNal alone on a test's payload; FrameOutput wires raw buffer, unit list and
 * frame buffer together for AddPrefixNal and WriteFillerNal, and slice containers are built by
 * hand. Some refusal cases compare prefilled output buffers to show that nothing was written. Of
 * the bare result numbers, 1 means too little destination room, 4 bad arguments or a full list,
 * and 32 no raw or list room for filler.
 */
#include "h264enc/core/nal_unit.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "h264enc/common/codec_def.h"

using h264enc::NalHeaderExt;
using h264enc::NalUnitRecord;

namespace {

using Bytes = std::vector<uint8_t>;

// The record borrows the vector's storage, so the vector must outlive it and must not be resized
// meanwhile. iStartOffset stays 0, since EncodeNal reads through pPayload alone.
NalUnitRecord Record(Bytes* pPayload, int32_t iType, uint8_t uiRefIdc) {
  NalUnitRecord r = {};
  r.pPayload = pPayload->data();
  r.iPayloadSize = static_cast<int32_t>(pPayload->size());
  r.nalRefIdc = uiRefIdc;
  r.nalUnitType = iType;
  return r;
}

Bytes Encode(const NalUnitRecord& r, const NalHeaderExt* pExt, int32_t* pResult = nullptr) {
  // EncodeNal asks for at most 1.5 times the payload plus 12 bytes, so this size keeps lack of
  // room from being the cause of a failure.
  Bytes aOut(64 + r.iPayloadSize * 2, 0xEE);
  int32_t iLen = -1;
  const int32_t iRet =
      h264enc::EncodeNal(&r, pExt, static_cast<int32_t>(aOut.size()), aOut.data(), &iLen);
  if (pResult) *pResult = iRet;
  aOut.resize(iRet == 0 ? iLen : 0);
  return aOut;
}

// A frame-level container over owned buffers.
struct FrameOutput {
  // sOut and sFrameBs point into this object's own vectors, so a copy would still write to the
  // original's buffers.
  explicit FrameOutput(int32_t iRawBytes = 256, int32_t iNals = 4, int32_t iFrameBytes = 512)
      : aRaw(iRawBytes), aList(iNals), aLen(iNals), aFrame(iFrameBytes, 0xEE) {
    sOut = {};
    sOut.pBsBuffer = aRaw.data();
    sOut.uiBufferSize = static_cast<uint32_t>(aRaw.size());
    h264enc::InitBitWriter(&sOut.sBitWriter, aRaw.data(), iRawBytes);
    sOut.sNalList = aList.data();
    sOut.pNalLen = aLen.data();
    sOut.iNalCapacity = iNals;
    sFrameBs = {aFrame.data(), iFrameBytes, 0};
  }
  Bytes Frame() const { return Bytes(aFrame.begin(), aFrame.begin() + sFrameBs.iFrameBsPos); }

  Bytes aRaw;
  std::vector<NalUnitRecord> aList;
  std::vector<int32_t> aLen;
  Bytes aFrame;
  h264enc::SKestEncoderOutput sOut;
  h264enc::FrameBitstream sFrameBs;
};

}  // namespace

// The table includes a byte just above the escaped range (04), runs where the zero count restarts
// after an escape, and an empty payload.
TEST(NalUnitTest, EmulationPrevention) {
  const struct {
    Bytes aPayload;
    Bytes aEscaped;
  } kCases[] = {
      {{0x00, 0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x00, 0x01}},
      {{0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}},
      {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00, 0x00}},
      {{0x65, 0x00, 0x00}, {0x65, 0x00, 0x00}},  // nothing appended after a trailing 00 00
      {{0x00, 0x00, 0x02, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x03, 0x03}},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x00}},
      {{0x00, 0x01, 0x00, 0x00, 0xFF}, {0x00, 0x01, 0x00, 0x00, 0xFF}},
      {{}, {}},
  };
  for (const auto& c : kCases) {
    Bytes aPayload = c.aPayload;
    const Bytes aOut = Encode(Record(&aPayload, h264enc::NAL_UNIT_CODED_SLICE, 2), nullptr);
    Bytes aExpected = {0x00, 0x00, 0x00, 0x01, 0x41};
    aExpected.insert(aExpected.end(), c.aEscaped.begin(), c.aEscaped.end());
    EXPECT_EQ(aOut, aExpected);
  }
}

TEST(NalUnitTest, HeaderAndExtensionBytes) {
  Bytes aPayload = {0xAB};
  const Bytes aSps = Encode(Record(&aPayload, h264enc::NAL_UNIT_SPS, 3), nullptr);
  EXPECT_EQ(aSps, (Bytes{0x00, 0x00, 0x00, 0x01, 0x67, 0xAB}));

  // Dependency 2 and temporal 3 differ, so swapped fields would show. The header byte is 1 << 5 |
  // 20 = 0x34.
  const NalHeaderExt sExt = {1, 2, 3, 1};
  const Bytes aSlice = Encode(Record(&aPayload, h264enc::NAL_UNIT_CODED_SLICE_EXT, 1), &sExt);
  // svc_extension_flag 1, idr 1, priority 0 | no_inter_layer_pred 1, dependency 2, quality 0 |
  // temporal 3, use_ref_base 0, discardable 1, output 1, reserved 3.
  EXPECT_EQ(aSlice, (Bytes{0x00, 0x00, 0x00, 0x01, 0x34, 0xC0, 0xA0, 0x6F, 0xAB}));

  int32_t iResult = 0;
  Encode(Record(&aPayload, h264enc::NAL_UNIT_PREFIX, 1), nullptr, &iResult);
  EXPECT_EQ(iResult, h264enc::ENC_RETURN_UNEXPECTED);  // an extension type needs its header
}

// The destination must hold needed + needed / 2 bytes, whatever the payload turns into.
TEST(NalUnitTest, CapacityRuleAtItsBoundary) {
  Bytes aPayload(10, 0x11);
  const NalUnitRecord r = Record(&aPayload, h264enc::NAL_UNIT_CODED_SLICE_IDR, 3);
  const int32_t iNeeded = 4 + 10 + 1;
  Bytes aOut(64, 0xEE);
  int32_t iLen = -1;
  // 15 / 2 rounds down to 7, so 22 bytes pass and 21 do not, even though this payload needs no
  // escapes and fills just 15: the rule looks at the worst case before encoding.
  EXPECT_EQ(h264enc::EncodeNal(&r, nullptr, iNeeded + iNeeded / 2, aOut.data(), &iLen), 0);
  EXPECT_EQ(iLen, 15);
  aOut.assign(64, 0xEE);
  EXPECT_EQ(h264enc::EncodeNal(&r, nullptr, iNeeded + iNeeded / 2 - 1, aOut.data(), &iLen), 1);
  EXPECT_EQ(iLen, 0);
  EXPECT_EQ(aOut, Bytes(64, 0xEE));  // nothing written

  const NalHeaderExt sExt = {0, 0, 0, 0};
  const NalUnitRecord rExt = Record(&aPayload, h264enc::NAL_UNIT_CODED_SLICE_EXT, 3);
  const int32_t iNeededExt = 4 + 3 + 10 + 1;
  EXPECT_EQ(h264enc::EncodeNal(&rExt, &sExt, iNeededExt + iNeededExt / 2, aOut.data(), &iLen), 0);
  EXPECT_EQ(h264enc::EncodeNal(&rExt, &sExt, iNeededExt + iNeededExt / 2 - 1, aOut.data(), &iLen),
            1);

  NalUnitRecord rBad = r;
  // These sizes make the needed length 0, -1 and far below zero. The record still points at ten
  // real bytes, so they must be refused before the copy loop.
  for (int32_t iSize : {-5, -6, INT32_MIN}) {
    rBad.iPayloadSize = iSize;
    EXPECT_EQ(h264enc::EncodeNal(&rBad, nullptr, 1 << 20, aOut.data(), &iLen), 4) << iSize;
  }
  rBad.iPayloadSize = INT32_MAX;  // needed + needed / 2 must not wrap around
  EXPECT_EQ(h264enc::EncodeNal(&rBad, nullptr, INT32_MAX, aOut.data(), &iLen), 1);
}

TEST(NalUnitTest, PrefixUnitsByteForByte) {
  const NalHeaderExt sExt = {1, 0, 0, 0};
  {
    FrameOutput f;
    int32_t aiLayerLen[4] = {};
    int32_t iIndex = 0;
    int32_t iSize = -1;
    ASSERT_EQ(h264enc::AddPrefixNal(&f.sOut, &f.sFrameBs, sExt, aiLayerLen, &iIndex,
                                    h264enc::NAL_UNIT_CODED_SLICE_IDR, 0, &iSize),
              0);
    EXPECT_EQ(f.Frame(), (Bytes{0x00, 0x00, 0x00, 0x01, 0x0E, 0xC0, 0x80, 0x07}));
    EXPECT_EQ(iSize, 8);
    EXPECT_EQ(aiLayerLen[0], 8);
    EXPECT_EQ(iIndex, 1);
    EXPECT_EQ(f.sOut.iCurNalIndex, 1);
    EXPECT_EQ(f.sOut.sNalList[0].iPayloadSize, 0);
  }
  {
    FrameOutput f;
    int32_t aiLayerLen[4] = {};
    // The layer index is independent of the raw list's, so the length lands in slot 2 while the
    // unit takes list entry 0.
    int32_t iIndex = 2;
    int32_t iSize = -1;
    ASSERT_EQ(h264enc::AddPrefixNal(&f.sOut, &f.sFrameBs, sExt, aiLayerLen, &iIndex,
                                    h264enc::NAL_UNIT_CODED_SLICE_IDR, 3, &iSize),
              0);
    // 0x6E is 3 << 5 | 14, and the final 0x20 is two 0 flags, the stop bit and five padding zeros.
    EXPECT_EQ(f.Frame(), (Bytes{0x00, 0x00, 0x00, 0x01, 0x6E, 0xC0, 0x80, 0x07, 0x20}));
    EXPECT_EQ(iSize, 9);
    EXPECT_EQ(aiLayerLen[2], 9);
    EXPECT_EQ(iIndex, 3);
  }
}

TEST(NalUnitTest, FillerUnitsByteForByte) {
  FrameOutput f;
  // A nonzero start shows the size accumulating: 3 filler bytes add 4 + 1 + 3 + 1 = 9, and a count
  // of 0 still adds 6 because the stop byte remains.
  int32_t iSize = 5;
  ASSERT_EQ(h264enc::WriteFillerNal(&f.sOut, &f.sFrameBs, 3, &iSize), 0);
  ASSERT_EQ(h264enc::WriteFillerNal(&f.sOut, &f.sFrameBs, 0, &iSize), 0);
  EXPECT_EQ(f.Frame(), (Bytes{0x00, 0x00, 0x00, 0x01, 0x0C, 0xFF, 0xFF, 0xFF, 0x80,  //
                              0x00, 0x00, 0x00, 0x01, 0x0C, 0x80}));
  EXPECT_EQ(iSize, 5 + 9 + 6);
  EXPECT_EQ(f.sOut.iCurNalIndex, 2);
}

TEST(NalUnitTest, FillerThatDoesNotFitIsRefused) {
  // 4 raw bytes hold 3 filler bytes and the stop bit's byte, not one more.
  FrameOutput f(4, 4, 64);
  int32_t iSize = 0;
  EXPECT_EQ(h264enc::WriteFillerNal(&f.sOut, &f.sFrameBs, 4, &iSize), 32);
  EXPECT_EQ(f.sOut.iCurNalIndex, 0);
  EXPECT_EQ(f.sFrameBs.iFrameBsPos, 0);
  // The refusal left the writer untouched, so the largest count that fits still succeeds in the
  // same buffer.
  EXPECT_EQ(h264enc::WriteFillerNal(&f.sOut, &f.sFrameBs, 3, &iSize), 0);
  EXPECT_EQ(iSize, 9);
  // The raw buffer is now full, yet the negative count gives 4, not 32, because arguments are
  // checked before room.
  EXPECT_EQ(h264enc::WriteFillerNal(&f.sOut, &f.sFrameBs, -1, &iSize), 4);

  FrameOutput full(256, 1, 64);
  ASSERT_EQ(h264enc::WriteFillerNal(&full.sOut, &full.sFrameBs, 1, &iSize), 0);
  EXPECT_EQ(h264enc::WriteFillerNal(&full.sOut, &full.sFrameBs, 1, &iSize), 32);  // list full

  // The frame bitstream too small for the encapsulated unit: EncodeNal's 1 comes back.
  FrameOutput small(256, 4, 10);
  // Eight filler bytes and the stop byte make a unit of 14, and with the margin 21, against 10
  // available.
  EXPECT_EQ(h264enc::WriteFillerNal(&small.sOut, &small.sFrameBs, 8, &iSize), 1);
  EXPECT_EQ(small.sFrameBs.iFrameBsPos, 0);
}

TEST(NalUnitTest, ListsRefuseAUnitBeyondTheirCapacity) {
  FrameOutput f(64, 1, 64);
  EXPECT_EQ(h264enc::BeginNal(&f.sOut, h264enc::NAL_UNIT_SPS, 3), 0);
  h264enc::WriteBits(&f.sOut.sBitWriter, 8, 0x42);
  h264enc::EndNal(&f.sOut);
  EXPECT_EQ(f.sOut.sNalList[0].iPayloadSize, 1);
  EXPECT_EQ(h264enc::BeginNal(&f.sOut, h264enc::NAL_UNIT_PPS, 3), 4);

  uint8_t aRaw[32];
  h264enc::SliceBs sSlice = {};
  sSlice.pBsBuffer = aRaw;
  sSlice.uiBufferSize = sizeof(aRaw);
  h264enc::InitBitWriter(&sSlice.sBitWriter, aRaw, sizeof(aRaw));
  // Each unit is just a stop-bit byte, so unit i starts at offset i when every begin picks up
  // where the last end stopped.
  for (int i = 0; i < h264enc::kSliceBsNalCount; ++i) {
    ASSERT_EQ(h264enc::BeginNal(&sSlice, h264enc::NAL_UNIT_CODED_SLICE, 2), 0);
    h264enc::WriteTrailingBits(&sSlice.sBitWriter);
    h264enc::EndNal(&sSlice);
    EXPECT_EQ(sSlice.sNalList[i].iStartOffset, i);
    EXPECT_EQ(sSlice.sNalList[i].iPayloadSize, 1);
  }
  EXPECT_EQ(h264enc::BeginNal(&sSlice, h264enc::NAL_UNIT_CODED_SLICE, 2), 4);
}

// WriteSliceNals does not consume the list, so the same closed units are encoded again with less
// room. With 18 bytes the first unit takes 9 and leaves 9, but the second needs 7 + 3 = 10, so the
// call fails although the real output is 16.
TEST(NalUnitTest, SliceUnitsAreEncapsulatedOrTheSliceFails) {
  uint8_t aRaw[32];
  uint8_t aOut[64];
  h264enc::SliceBs sSlice = {};
  sSlice.pBsBuffer = aRaw;
  sSlice.uiBufferSize = sizeof(aRaw);
  sSlice.pBs = aOut;
  h264enc::InitBitWriter(&sSlice.sBitWriter, aRaw, sizeof(aRaw));
  const h264enc::NalHeaderExt sExt = {1, 0, 0, 0};
  ASSERT_EQ(h264enc::BeginNal(&sSlice, h264enc::NAL_UNIT_PREFIX, 3), 0);
  h264enc::WritePrefixNalPayload(&sSlice.sBitWriter, 3);
  h264enc::EndNal(&sSlice);
  ASSERT_EQ(h264enc::BeginNal(&sSlice, h264enc::NAL_UNIT_CODED_SLICE_IDR, 3), 0);
  h264enc::WriteBits(&sSlice.sBitWriter, 8, 0x88);
  h264enc::WriteTrailingBits(&sSlice.sBitWriter);
  h264enc::EndNal(&sSlice);
  int32_t iSize = -1;
  ASSERT_EQ(h264enc::WriteSliceNals(&sSlice, sExt, sizeof(aOut), &iSize), 0);
  EXPECT_EQ(sSlice.aiNalLen[0], 9);  // start code, header, extension, one payload byte
  // The IDR slice type takes no extension even though one is passed: 4 + 1 + 2 payload bytes.
  EXPECT_EQ(sSlice.aiNalLen[1], 7);
  EXPECT_EQ(iSize, 16);
  EXPECT_EQ(sSlice.iBsPos, 16);
  const uint8_t kSlice[] = {0, 0, 0, 1, 0x65, 0x88, 0x80};
  EXPECT_EQ(memcmp(aOut + 9, kSlice, sizeof(kSlice)), 0);

  // Too little room for the second unit: its encoder's code.
  EXPECT_EQ(h264enc::WriteSliceNals(&sSlice, sExt, 18, &iSize), 1);
  // A list claiming more units than it holds is corrupt: the slice fails and nothing is written.
  sSlice.iCurNalIndex = h264enc::kSliceBsNalCount + 1;
  memset(aOut, 0xAA, sizeof(aOut));
  EXPECT_EQ(h264enc::WriteSliceNals(&sSlice, sExt, sizeof(aOut), &iSize), 4);
  // The size is cleared before the list index is checked, hence 0 on this failure too.
  EXPECT_EQ(iSize, 0);
  EXPECT_EQ(aOut[0], 0xAA);
}
