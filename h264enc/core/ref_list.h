// The reference strategies of a layer. Camera: list 0 holds at most the newest short-term
// reference, every reference picture joins the short-term list once coded, and the next picture
// is reconstructed into a pool picture that no reference holds. Screen content with scene
// long-term references keeps every reference as a long-term picture at its index instead.
#pragma once

#include <stdint.h>

#include "h264enc/core/encoder_context.h"

namespace h264enc {

// A picture back to unused.
void ResetRefPicture(SPicture* pPic);
// Empties the short-term list and resets the pool; the next buffer is the first pool picture.
void ClearRefList(SRefList* pList);
// List 0 for the picture: I slices clear the list and need nothing; P slices take the newest
// short-term reference that is in use with a valid POC. false when a P slice finds none.
// A P picture of temporal id t takes the newest reference of temporal id t or lower.
bool KestBuildRefList(SRefList* pList, bool bIntra, SPicture** ppRef, uint8_t uiTemporalId = 0);
// After a reference picture is coded (its borders already expanded): it becomes the newest
// short-term reference with its frame number and POC; a P picture of temporal id 0 keeps only it;
// then the next
// buffer is prepared. false without a list or pool.
// Only a P picture of temporal id 0 drops the older references.
bool KestUpdateRefList(EncoderContext* pCtx, SRefList* pList, SPicture* pRec, bool bIntra,
                       int32_t iFrameNum, int32_t iPoc, uint8_t uiTemporalId = 0);
// Long-term references of camera content (with bEnableLongTermReference), on the current layer.
// Before the list: whether the picture is marked as long-term, and the memory-management
// operations of its slices.
void MarkPictureCamera(EncoderContext* pCtx, SRefList* pList, bool bIntra, uint8_t uiTemporalId, int32_t iFrameNum);
// The confirmed long-term reference a recovery (or self-confirming marking) picture uses; null
// when the short-term rule applies.
SPicture* LtrReference(EncoderContext* pCtx, SRefList* pList, uint8_t uiTemporalId);
// After a reference picture joined the short-term list: marking, feedback and expiry.
void UpdateLtrAfterCoding(EncoderContext* pCtx, SRefList* pList, bool bIntra, uint8_t uiTemporalId,
                          int32_t iFrameNum);

// How a layer's references are kept, fixed when the encoder is initialised: camera content;
// screen content that keeps its source pictures by the short-term list; screen content over a
// lossless link whose every reference is a long-term one, scene long-term references among them.
enum ERefStrategy : uint8_t {
  kRefStrategyCamera = 0,
  kRefStrategyScreen = 1,
  kRefStrategyScreenSceneLtr = 2,
};
ERefStrategy NewReferenceStrategy(const SKestSvcCodingParam& p);

// Scene long-term strategy, before the list: the long-term index the picture is stored at (a
// scene one in turn among the scene indices, else an empty slot or the oldest picture of the
// busiest temporal id) and the memory-management operations of its slices.
void KestMarkPicScreen(EncoderContext* pCtx, SRefList* pList, uint8_t uiTemporalId, int32_t iFrameNum);
// Scene long-term strategy: list 0 from pre-processing's reference choice. I slices clear the
// lists and the long-term state. *ppRefSrc is the kept source picture of the choice (may be null).
// false when a P slice finds no reference.
bool KestBuildRefListScreen(EncoderContext* pCtx, SRefList* pList, bool bIntra, uint8_t uiTemporalId,
                            int32_t iFrameNum, int32_t iPoc, SPicture** ppRef, SPicture** ppRefSrc);
// Scene long-term strategy, after a reference picture is coded: it is stored at its long-term
// index (replacing the picture there), then the next buffer is prepared. The index is left in
// the layer's iMarkLtrIndex for the kept source pictures. false without a list or pool.
bool UpdateListsScreen(EncoderContext* pCtx, SRefList* pList, SPicture* pRec, bool bIntra, int32_t iFrameNum,
                       int32_t iPoc, uint8_t uiTemporalId);
// Scene long-term strategy: whether a scene change makes the picture an IDR one; when it does
// not, the picture is a P picture marked as a scene long-term reference.
bool SceneChangeNeedsIdr(const EncoderContext* pCtx, bool bSceneChangeCounts);

// The first of the pool pictures that no reference holds, else the oldest short-term reference,
// reset (which should never happen).
void PrepareNextBuffer(EncoderContext* pCtx, SRefList* pList);

}  // namespace h264enc
