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

class PreProcessScreen : public PreProcess {
 public:
  explicit PreProcessScreen(EncoderContext* pCtx) : PreProcess(pCtx) {}
  SPicture* GetLayerSourcePicture(int32_t d) override;
  // The screen reference choice compares the current picture with the kept ones; the frame loop
  // runs it with the picture's own analysis, so here it names no change.
  int32_t SceneChangeDetect(SPicture* pCur, SPicture* pRef) override;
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
// After layer d was coded at temporal id t: the ring turns; 1 asks the loop for an IDR picture.
int32_t UpdateSrcPicList(EncoderContext* pCtx, const SKestSvcCodingParam* pParam, int32_t iTemporalId, int32_t d);
// Camera analysis reference of layer d for its current coding position, or null before a coded
// picture.
SPicture* CameraAnalysisReference(EncoderContext* pCtx, int32_t d);
// The ring slot that holds layer d's current source picture (the input is written there).
SPicture** LayerSourceSlot(EncoderContext* pCtx, int32_t d);

}  // namespace h264enc
