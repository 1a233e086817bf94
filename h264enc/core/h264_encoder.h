// The software H.264 encoder's one object, created and destroyed by two free functions. One
// caller thread at a time; only log lines may come from the slice worker threads.
#pragma once

#include <stdint.h>

#include "h264enc/common/codec_app_def.h"

namespace h264enc {

struct EncoderContext;
struct EncoderLogger;
struct SKestSvcCodingParam;

class CKestH264SVCEncoder {
 public:
  CKestH264SVCEncoder();

  // The virtual slots in order; the destructor takes two.
  virtual int32_t Initialize(const SEncodingParamBase* pParam);
  virtual int32_t InitializeExt(const SEncodingParamExt* pParam);
  virtual int32_t FillDefaultParams(SEncodingParamExt* pParam);
  virtual int32_t Uninitialize();
  virtual int32_t EncodeFrame(const SInputPicture* pSrcPic, SFrameOutputInfo* pFbi);
  virtual int32_t WriteParameterSets(SFrameOutputInfo* pFbi);
  virtual int32_t ForceIntraFrame(bool bIDR, int32_t iLayerId);
  virtual int32_t SetOption(uint32_t eOptionId, void* pOption);
  virtual int32_t GetOption(uint32_t eOptionId, void* pOption);
  virtual ~CKestH264SVCEncoder();
  virtual int32_t EncodeFrameInternal(const SInputPicture* pSrcPic, SFrameOutputInfo* pFbi);
  // The coding state (null before initialisation), for tests that follow it between pictures.
  const EncoderContext* Context() const { return m_pEncContext; }

  CKestH264SVCEncoder(const CKestH264SVCEncoder&) = delete;
  CKestH264SVCEncoder& operator=(const CKestH264SVCEncoder&) = delete;

 private:
  int32_t InitializeInternal(SKestSvcCodingParam* pCfg);
  // Options of a running encoder, and the whole-record ones.
  int32_t SetRunningOption(uint32_t eOptionId, void* pOption);
  int32_t SetRecordOption(bool bExt, void* pOption);
  void LogParamInfo(const SEncodingParamExt& sParam) const;

  EncoderContext* m_pEncContext = nullptr;
  EncoderLogger* m_pLogger = nullptr;
  int32_t m_iPicWidth = 0;
  int32_t m_iPicHeight = 0;
  int32_t m_iCspInternal = 0;
  bool m_bInitialFlag = false;
};

// Stores a new encoder through ppEncoder; returns 0 (1 for a null pointer or no memory).
int32_t CreateH264Encoder(CKestH264SVCEncoder** ppEncoder);
// Null is ignored.
void DestroyH264Encoder(CKestH264SVCEncoder* pEncoder);

}  // namespace h264enc
