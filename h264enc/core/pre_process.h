// Pre-processing: the encoder's own source pictures, kept per spatial layer in a small ring
// whose older pictures are the analysis references, and the video-processing framework every
// analysis of a picture goes through. The camera ring holds the temporal window: the current
// picture sits in its last slot and is swapped, after coding, into the slot of its temporal
// id, where the next picture of a lower temporal id finds its reference. Screen content codes
// from slot 0. Caller's thread only.
#pragma once

#include <stdint.h>

#include "h264enc/analysis/vp_framework.h"

namespace h264enc {

struct EncoderContext;
struct SInputPicture;
struct SKestSvcCodingParam;
struct SPicture;
class PreProcessScreen;

constexpr int32_t kPreProcessLayers = 4;
constexpr int32_t kPreProcessSlots = 17;  // 16 references and the current picture

class PreProcess {
 public:
  explicit PreProcess(EncoderContext* pCtx) : encoderContext(pCtx) {}
  virtual ~PreProcess();
  PreProcess(const PreProcess&) = delete;
  PreProcess& operator=(const PreProcess&) = delete;

  // The source picture the current input is placed in for layer d.
  virtual SPicture* GetLayerSourcePicture(int32_t d) = 0;
  // 0 similar scene, 1 medium change, 2 large change.
  virtual int32_t SceneChangeDetect(SPicture* pCur, SPicture* pRef) = 0;
  // The screen variant, or null.
  virtual PreProcessScreen* AsScreen() { return nullptr; }

  VpFramework* vpInterface = nullptr;  // owned; made with the first input picture
  EncoderContext* encoderContext;
  // The input at its own size when it is scaled down to the top layer; made on first use.
  SPicture* scaledPicture = nullptr;  // owned
  uint8_t layersInTemporal[kPreProcessLayers] = {};
  SPicture* lastPictures[kPreProcessLayers][2] = {};  // [0] the previous picture, [1] the current
  bool initDone = false;
  uint8_t pictureCount[kPreProcessLayers] = {};
  SPicture* sourcePictures[kPreProcessLayers][kPreProcessSlots] = {};  // owned
  int32_t availableRefCount = 0;
  // Whether the layer's ring holds a coded picture since its pictures were allocated: until then
  // a picture is analysed against itself.
  bool abRefCoded[kPreProcessLayers] = {};
};

class PreProcessCamera : public PreProcess {
 public:
  explicit PreProcessCamera(EncoderContext* pCtx) : PreProcess(pCtx) {}
  SPicture* GetLayerSourcePicture(int32_t d) override;
  int32_t SceneChangeDetect(SPicture* pCur, SPicture* pRef) override;
};

// Screen content keeps, behind the current picture in slot 0 of layer 0, up to sixteen earlier
// source pictures; each picture is compared with them to choose its reference.
class PreProcessScreen : public PreProcess {
 public:
  explicit PreProcessScreen(EncoderContext* pCtx) : PreProcess(pCtx) {}
  SPicture* GetLayerSourcePicture(int32_t d) override;
  // Chooses the best kept picture (and the best scene long-term one) for pCur into the context's
  // analysis record; pRef is not used. 2 when there is nothing to choose from (logged as an
  // error when no kept picture qualifies), else 0: a screen scene change alone never asks for an
  // intra picture.
  int32_t SceneChangeDetect(SPicture* pCur, SPicture* pRef) override;
  PreProcessScreen* AsScreen() override { return this; }
  // The kept source picture of candidate i (of the scene long-term choice when bSceneLtr) into
  // *ppPic (null when there is none); its long-term index, or -1.
  int32_t GetScreenRefSrcPicture(int32_t i, bool bSceneLtr, SPicture** ppPic);
  // Static-block map of pCur against pRef into pStaticMap; the comparison's result code.
  int32_t VpProcessPicturePair(uint8_t* pStaticMap, SPicture* pRef, SPicture* pCur);
  // After a reference picture of layer d was coded: the kept list moves on by the short-term
  // references (pShortRefs, newest first).
  void UpdateSrcRefListScreen(SPicture* pCurPicture, int32_t d, SPicture* const* pShortRefs, int32_t iShortRefCount);
  // The same with scene long-term references: the kept pictures follow the long-term list, the
  // current one going to the slot of its long-term index iMarkIdx.
  void UpdateSrcRefList(SPicture* pCurPicture, int32_t d, int32_t iMarkIdx, SPicture* const* pLongRefs);
};

// The screen variant for usage type 1, else the camera one; null without memory.
PreProcess* NewPreProcess(EncoderContext* pCtx);
// The rings of every spatial layer at the layer's coded size; 1 when a picture cannot be had.
int32_t AllocSrcPictures(EncoderContext* pCtx, const SKestSvcCodingParam* pParam);
void FreeSrcPictures(EncoderContext* pCtx);
// The input into every spatial layer's source picture (the top one copied or scaled from the
// input, each lower one scaled from the layer above); the number of layers to code, or -1 with
// the reason in the context's error code.
int32_t BuildSpatialPicList(EncoderContext* pCtx, const SInputPicture* pSrcPic);
// Statistics, background detection and adaptive quantisation of layer d's current picture (the
// context's current layer), for the slice type the context holds.
void PreprocessAnalyzeLayer(EncoderContext* pCtx, int32_t d);
// Rate control's complexity of pCur against pRef (a P slice's first reference, else null).
void PreprocessComplexityAnalysis(EncoderContext* pCtx, SPicture* pCur, const SPicture* pRef, int32_t d,
                                  bool bBackground);
// Makes the framework on the first picture (the feature word of the context); false without it.
bool PreProcessFramework(EncoderContext* pCtx);
// Scene change of the top layer's new source picture, as the picture is taken in: sets the
// analysis record's period flag, level and flag (and, for screen content, its reference choice).
void PreprocessSceneChange(EncoderContext* pCtx);
// Screen content, after a reference picture of layer d was coded into pRec: its source picture
// takes the reconstruction's reference state and the kept list moves on: by the short-term list,
// or, with iLtrIdx (the long-term index the picture was stored at), by the long-term list.
void PreprocessScreenCoded(EncoderContext* pCtx, const SPicture* pRec, int32_t d, int32_t iLtrIdx = -1);
// After layer d was coded at temporal id t: the ring turns; 1 asks the loop for an IDR picture.
int32_t UpdateSrcPicList(EncoderContext* pCtx, const SKestSvcCodingParam* pParam, int32_t iTemporalId, int32_t d);
// Camera analysis reference of layer d for its current coding position, or null before a coded
// picture.
SPicture* CameraAnalysisReference(EncoderContext* pCtx, int32_t d);
// The ring slot that holds layer d's current source picture (the input is written there).
SPicture** LayerSourceSlot(EncoderContext* pCtx, int32_t d);

}  // namespace h264enc
