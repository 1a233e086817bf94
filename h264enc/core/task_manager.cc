/*
 * Codes the slices of a picture in parallel on the shared thread pool. Setup builds, for each
 * layer, a list of slice tasks and a list of macroblock map tasks, which are kept and run again
 * for picture after picture until Teardown. For each layer PrepareLayer must come first: it
 * selects the list that RunTasks uses and refreshes the macroblock map if the slice layout
 * changed. A run queues the whole list and blocks the encoding thread until each task has reported
 * done or dropped. Slice tasks borrow a buffer slot while they run and merge their errors into
 * iEncoderError of the context.
 */
#include "h264enc/core/task_manager.h"

#include <sys/time.h>

#include <initializer_list>
#include <new>

#include "h264enc/common/encoder_log.h"
#include "h264enc/core/encoder_context.h"

namespace h264enc {

namespace {

// The cast comes before the multiplication so that it is done in 64 bits; in 32 bits it would
// overflow after 2147 seconds.
int64_t NowMicroseconds() {
  timeval t;
  gettimeofday(&t, nullptr);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
}

// Picture counter of the layer being coded, used here for log lines only.
int32_t CodingIndex(const EncoderContext* pCtx) {
  return pCtx->pSvcParam->asLayerState[pCtx->uiDependencyId].iCodingCounter;
}

}  // namespace

// ---- SliceBufferSlots

int32_t SliceBufferSlots::Claim() {
  // Finding a free slot and marking it happen under one lock, so two workers cannot get the same
  // buffer. Claim does not wait: with all slots taken it returns -1 and the caller has to fail.
  EncLockGuard g(m_cLock);
  for (int32_t i = 0; i < kSliceBufferSlots; ++i) {
    if (!m_abInUse[i]) {
      m_abInUse[i] = true;
      return i;
    }
  }
  return -1;
}

void SliceBufferSlots::Give(int32_t iIdx) {
  // An index out of range is ignored, so the -1 of a failed claim can be given back without harm.
  if (iIdx < 0 || iIdx >= kSliceBufferSlots) return;
  EncLockGuard g(m_cLock);
  m_abInUse[iIdx] = false;
}

// The answer is a snapshot: another worker may claim or return the slot as soon as the lock is
// released.
bool SliceBufferSlots::InUse(int32_t iIdx) {
  if (iIdx < 0 || iIdx >= kSliceBufferSlots) return false;
  EncLockGuard g(m_cLock);
  return m_abInUse[iIdx];
}

// ---- slice tasks

CKestSliceEncodingTask::CKestSliceEncodingTask(EncTaskManager* pManager, EncoderContext* pCtx,
                                               int32_t iSliceIdx)
    : EncTask(pManager), m_pManager(pManager), m_pCtx(pCtx), m_iSliceIdx(iSliceIdx) {}

// Runs init, coding and finish in this order on a worker thread. FinishTask is skipped when
// InitTask fails, so a failing InitTask must leave no buffer claimed; after a coding error
// FinishTask still runs and returns the buffer.
int32_t CKestSliceEncodingTask::Perform() {
  m_iResult = InitTask();
  if (m_iResult != ENC_RETURN_SUCCESS) {
    // A slice that never ran must fail its picture, not vanish from it.
    m_pManager->NoteError(m_iResult);
    return m_iResult;
  }
  m_iResult = ExecuteTask();
  FinishTask();
  return m_iResult;
}

int32_t CKestSliceEncodingTask::InitTask() {
  // The NAL fields are copied at each run and not in the constructor, because the task object
  // outlives the picture and these values change between pictures.
  m_eNalType = m_pCtx->eNalType;
  m_eNalPriority = m_pCtx->eNalPriority;
  m_bNeedPrefixNal = m_pCtx->bNeedPrefixNal;
  m_iThreadIdx = m_pManager->BufferSlots().Claim();
  EncoderLog(&m_pCtx->sLogCtx, LOG_LEVEL_DEBUG, "[MT] CKestSliceEncodingTask()InitTask for m_iSliceIdx %d, lock thread %d",
             m_iSliceIdx, m_iThreadIdx);
  // More slices running at once than there are slots ends here: the slice is not retried, and
  // Perform records the error for the picture.
  if (m_iThreadIdx < 0) {
    EncoderLog(&m_pCtx->sLogCtx, LOG_LEVEL_WARNING,
               "[MT] CKestSliceEncodingTask InitTask(), Cannot find available thread for m_iSliceIdx = %d", m_iSliceIdx);
    return ENC_RETURN_UNEXPECTED;
  }
  if (m_pManager->SliceCoder() == nullptr) {
    // The claimed buffer goes back, or after four such failures no slice could claim one.
    m_pManager->BufferSlots().Give(m_iThreadIdx);
    m_iThreadIdx = -1;
    return ENC_RETURN_UNEXPECTED;
  }
  return ENC_RETURN_SUCCESS;
}

int32_t CKestSliceEncodingTask::ExecuteTask() {
  // The task is reused, so without this reset a failed slice could be logged with the size of an
  // earlier picture.
  m_iSliceSize = 0;
  // The claimed slot doubles as the thread index, which gives each running slice its own buffer.
  // InitTask has already ruled out a null coder.
  const int32_t iRet = m_pManager->SliceCoder()(m_pCtx, m_iThreadIdx, m_iSliceIdx, &m_iSliceSize);
  if (iRet != ENC_RETURN_SUCCESS) {
    EncoderLog(&m_pCtx->sLogCtx, LOG_LEVEL_WARNING,
               "[MT] CKestSliceEncodingTask ExecuteTask(), WriteSliceBs not successful: coding_idx %d, um_iSliceIdx %d",
               CodingIndex(m_pCtx), m_iSliceIdx);
    return iRet;
  }
  // Only P_SLICE is logged as 'P'; every other slice type shows as 'I'.
  EncoderLog(&m_pCtx->sLogCtx, LOG_LEVEL_DETAIL, "@pSlice=%-6d sliceType:%c idc:%d size:%-6d", m_iSliceIdx,
             m_pCtx->eSliceType == P_SLICE ? 'P' : 'I', m_eNalPriority, m_iSliceSize);
  return ENC_RETURN_SUCCESS;
}

// Relies on Perform having stored m_iResult first. The slot is returned before anything else,
// whatever the result, so that a waiting slice can claim it.
void CKestSliceEncodingTask::FinishTask() {
  m_pManager->BufferSlots().Give(m_iThreadIdx);
  EncoderLog(&m_pCtx->sLogCtx, LOG_LEVEL_DEBUG, "[MT] CKestSliceEncodingTask()FinishTask for m_iSliceIdx %d, unlock thread %d",
             m_iSliceIdx, m_iThreadIdx);
  if (m_iResult != ENC_RETURN_SUCCESS) m_pManager->NoteError(m_iResult);
}

int32_t CKestLoadBalancingSlicingEncodingTask::InitTask() {
  const int32_t iRet = CKestSliceEncodingTask::InitTask();
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  // The clock starts after the base class has claimed a buffer, so a failed claim leaves no new
  // start time and the claim itself is not measured.
  m_iStartTime = NowMicroseconds();
  EncoderLog(&m_pCtx->sLogCtx, LOG_LEVEL_DEBUG, "[MT] CKestLoadBalancingSlicingEncodingTask()InitTask for m_iSliceIdx %d at time=%ld",
             m_iSliceIdx, static_cast<long>(m_iStartTime));
  return ENC_RETURN_SUCCESS;
}

void CKestLoadBalancingSlicingEncodingTask::FinishTask() {
  CKestSliceEncodingTask::FinishTask();
  // Microseconds in 32 bits, enough for about 4294 seconds. The base class finishes first, so the
  // time includes returning the buffer.
  m_uiConsumeTime = static_cast<uint32_t>(NowMicroseconds() - m_iStartTime);
  const DqLayer* pLayer = m_pCtx->pCurDqLayer;
  // The tables are read for the log line alone, so when they are absent or too short the line
  // shows 0 and the task still succeeds.
  const bool bTables = pLayer != nullptr && pLayer->pFirstMbIdxOfSlice != nullptr &&
                       pLayer->pCountMbNumInSlice != nullptr && m_iSliceIdx < pLayer->iMaxSliceNum;
  EncoderLog(&m_pCtx->sLogCtx, LOG_LEVEL_DEBUG,
             "[MT] CKestLoadBalancingSlicingEncodingTask()FinishTask, coding_idx %d, um_iSliceIdx %d, uiSliceConsumeTime %d, "
             "m_iSliceSize %d, iFirstMbInSlice %d, count_num_mb_in_slice %d at time=%ld",
             CodingIndex(m_pCtx), m_iSliceIdx, static_cast<int32_t>(m_uiConsumeTime), m_iSliceSize,
             bTables ? pLayer->pFirstMbIdxOfSlice[m_iSliceIdx] : 0, bTables ? pLayer->pCountMbNumInSlice[m_iSliceIdx] : 0,
             static_cast<long>(m_iStartTime + m_uiConsumeTime));
}

// Rewrites slice number and neighbour availability for the macroblocks of one slice, which go
// stale when the slice layout changes.
int32_t EncMbMapTask::Perform() {
  DqLayer* pLayer = m_pCtx->pCurDqLayer;
  if (pLayer == nullptr || pLayer->sMbDataP == nullptr || pLayer->pFirstMbIdxOfSlice == nullptr ||
      pLayer->pCountMbNumInSlice == nullptr || m_iSliceIdx >= pLayer->iMaxSliceNum) {
    return ENC_RETURN_UNEXPECTED;
  }
  const int32_t iFirst = pLayer->pFirstMbIdxOfSlice[m_iSliceIdx];
  const int32_t iTotal = pLayer->iMbWidth * pLayer->iMbHeight;
  // Two limits end the walk: the slice's macroblock count, and a next index outside the picture.
  // The second keeps a count larger than the chain from writing past the macroblock array.
  for (int32_t i = 0, xy = iFirst; i < pLayer->pCountMbNumInSlice[m_iSliceIdx] && xy >= 0 && xy < iTotal; ++i) {
    MbInfo& sMb = pLayer->sMbDataP[xy];
    sMb.uiSliceIdc = GetMbSliceNo(pLayer, xy);
    sMb.uiNeighborAvail = MbNeighbourAvail(pLayer, xy);
    xy = GetNextMbOfSlice(pLayer, xy);
  }
  return ENC_RETURN_SUCCESS;
}

// ---- EncTaskManager

EncTaskManager::EncTaskManager() {
  // Allocation failures cannot be returned from a constructor, so they stay behind as null
  // pointers, which Setup checks.
  for (int32_t i = 0; i < kTaskLayers; ++i) {
    m_apSliceTasks[i] = new (std::nothrow) EncPtrList(true);
    m_apMapTasks[i] = new (std::nothrow) EncPtrList(true);
  }
  EncSemaphoreCreate(&m_hDone, "EncTaskManager");
  EncMutexInit(&m_hDoneMutex);
}

EncTaskManager::~EncTaskManager() { Teardown(); }

// Any failure returns with part of the state built; the caller must then delete the manager, whose
// destructor frees that part.
int32_t EncTaskManager::Setup(EncoderContext* pCtx) {
  m_pCtx = pCtx;
  m_iThreadCount = pCtx->pSvcParam->iMultipleThreadIdc;
  // A refused thread count is only a warning: the work goes on with the number of threads the pool
  // already has.
  if (EncThreadPool::SetThreadCount(m_iThreadCount) != 0) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING, "Set Thread Num to %d did not succeed, current thread num in use: %d",
               m_iThreadCount, EncThreadPool::ThreadCount());
  }
  m_pPool = EncThreadPool::Acquire();
  if (m_pPool == nullptr) return ENC_RETURN_MEMALLOCERR;
  if (m_hDone == nullptr) return ENC_RETURN_MEMALLOCERR;
  int32_t iRet = 0;
  for (int32_t i = 0; i < kTaskLayers; ++i) {
    if (m_apSliceTasks[i] == nullptr || m_apMapTasks[i] == nullptr) return ENC_RETURN_MEMALLOCERR;
    m_apTaskList[kSliceEncodingTask][i] = m_apSliceTasks[i];
    m_apTaskList[kMbMapUpdateTask][i] = m_apMapTasks[i];
    // Results are OR-ed, so the remaining layers are still built after a failure and the failure
    // is not lost; success is 0.
    iRet |= BuildTasks(pCtx, i);
  }
  return iRet;
}

int32_t EncTaskManager::BuildTasks(EncoderContext* pCtx, int32_t iLayer) {
  const SKestSvcCodingParam* pParam = pCtx->pSvcParam;
  const SSliceArgumentParam& sArg = pParam->sSpatialLayers[iLayer].sSliceArgument;
  const bool bSizeLimited = sArg.uiSliceMode == SM_SIZELIMITED_SLICE;
  // In size-limited mode the number of slices is not known before coding, so there is one task per
  // active thread; otherwise one per slice. A count of 0 builds nothing, and running that layer
  // succeeds at once.
  const int32_t n = bSizeLimited ? pCtx->iActiveThreadsNum : static_cast<int32_t>(sArg.uiSliceNum);
  // Stored before the loop, because Teardown frees tasks only for layers with a count above 0. If
  // the third of four allocations fails, the first two are still freed.
  m_aiTaskCount[iLayer] = n;
  for (int32_t i = 0; i < n; ++i) {
    EncTask* pMap = new (std::nothrow) EncMbMapTask(this, pCtx, i);
    // A list owns a task only once PushBack has succeeded; until then it is deleted here, and
    // deleting null does nothing.
    if (pMap == nullptr || !m_apMapTasks[iLayer]->PushBack(pMap)) {
      delete pMap;
      return ENC_RETURN_MEMALLOCERR;
    }
    EncTask* pSlice;
    if (bSizeLimited) {
      pSlice = new (std::nothrow) CKestConstrainedSizeSlicingEncodingTask(this, pCtx, i);
    } else if (pParam->bLoadBalancing) {
      pSlice = new (std::nothrow) CKestLoadBalancingSlicingEncodingTask(this, pCtx, i);
    } else {
      pSlice = new (std::nothrow) CKestSliceEncodingTask(this, pCtx, i);
    }
    if (pSlice == nullptr || !m_apSliceTasks[iLayer]->PushBack(pSlice)) {
      delete pSlice;
      return ENC_RETURN_MEMALLOCERR;
    }
  }
  return ENC_RETURN_SUCCESS;
}

EncTask* EncTaskManager::Task(int32_t iKind, int32_t iLayer, int32_t i) const {
  if (iKind < 0 || iKind > 1 || iLayer < 0 || iLayer >= kTaskLayers) return nullptr;
  const EncPtrList* pList = iKind == kSliceEncodingTask ? m_apSliceTasks[iLayer] : m_apMapTasks[iLayer];
  return pList != nullptr ? static_cast<EncTask*>(pList->At(i)) : nullptr;
}

// Waits for the map tasks, so slice coding that starts afterwards sees the new map. Without a
// layout change only the current layer is set.
int32_t EncTaskManager::PrepareLayer(int32_t iLayer) {
  m_iCurLayer = iLayer;
  if (m_abLayoutChanged[iLayer]) {
    m_abLayoutChanged[iLayer] = false;
    return RunTaskList(m_apTaskList[kMbMapUpdateTask][iLayer]);
  }
  return ENC_RETURN_SUCCESS;
}

int32_t EncTaskManager::RunTasks(int32_t iKind) {
  if (iKind < 0 || iKind > 1) return ENC_RETURN_UNEXPECTED;
  return RunTaskList(m_apTaskList[iKind][m_iCurLayer]);
}

int32_t EncTaskManager::RunTaskList(EncPtrList* pList) {
  const int32_t n = m_aiTaskCount[m_iCurLayer];
  // Both counters are set before the first task is queued: a worker can report while the loop is
  // still queuing, and a later store would wipe out that report and leave the wait without an end.
  // The manager has one pair of counters, so only one list can run at a time.
  m_iWaitCount.store(n);
  m_iDropped.store(0);
  if (n == 0) return ENC_RETURN_SUCCESS;
  if (pList == nullptr || m_pPool == nullptr) return ENC_RETURN_UNEXPECTED;
  // A task the pool refuses is reported dropped at once, so the wait below always ends.
  for (int32_t i = 0; i < n; ++i) m_pPool->Queue(static_cast<EncTask*>(pList->At(i)));
  EncSemaphoreWait(m_hDone, &m_hDoneMutex, &m_iWaitCount);
  // With 4 tasks of which one was dropped, the wait still ends after 4 reports, but a slice is
  // missing, so the run fails and the error is recorded.
  if (m_iDropped.load() == 0) return ENC_RETURN_SUCCESS;
  NoteError(ENC_RETURN_UNEXPECTED);
  return ENC_RETURN_UNEXPECTED;
}

int32_t EncTaskManager::NoteTaskDone(EncTask* /*pTask*/) {
  // The lock is held across the whole signal so that Teardown, by taking it once, can wait for a
  // worker still inside.
  EncLockGuard g(m_cWaitLock);
  EncSemaphoreSignal(m_hDone, &m_hDoneMutex, &m_iWaitCount);
  return 0;
}

int32_t EncTaskManager::NoteTaskDropped(EncTask* /*pTask*/) {
  EncLockGuard g(m_cWaitLock);
  // Counted before the signal, because the encoding thread reads m_iDropped as soon as its wait
  // ends.
  m_iDropped.fetch_add(1);
  EncSemaphoreSignal(m_hDone, &m_hDoneMutex, &m_iWaitCount);
  return 0;
}

void EncTaskManager::NoteError(int32_t iError) {
  if (m_pCtx == nullptr) return;
  EncLockGuard g(m_cErrorLock);
  // OR-ed under the lock because several workers can fail at the same time; no error overwrites
  // another.
  m_pCtx->iEncoderError |= iError;
}

int32_t EncTaskManager::PoolThreadCount() { return EncThreadPool::ThreadCount(); }

void EncTaskManager::Teardown() {
  // The pool goes first: when this was its last holder, tasks still waiting are cancelled
  // before they are freed.
  if (m_pPool != nullptr) {
    // Cleared so that a second Teardown does not release the pool reference again.
    m_pPool = nullptr;
    EncThreadPool::Release();
  }
  // A worker that released the encoding thread may still be leaving NoteTaskDone.
  { EncLockGuard g(m_cWaitLock); }
  for (int32_t i = 0; i < kTaskLayers; ++i) {
    // The lists are drained until empty and not by count, since a failed build may have pushed
    // fewer tasks than the count says.
    if (m_aiTaskCount[i] > 0) {
      for (EncPtrList* pList : {m_apSliceTasks[i], m_apMapTasks[i]}) {
        if (pList == nullptr) continue;
        while (EncTask* pTask = static_cast<EncTask*>(pList->PopFront())) delete pTask;
      }
      m_aiTaskCount[i] = 0;
    }
    // m_apTaskList holds second pointers to the lists deleted below, so they are cleared with
    // them.
    m_apTaskList[kSliceEncodingTask][i] = nullptr;
    m_apTaskList[kMbMapUpdateTask][i] = nullptr;
    delete m_apSliceTasks[i];
    delete m_apMapTasks[i];
    m_apSliceTasks[i] = nullptr;
    m_apMapTasks[i] = nullptr;
  }
  // Destroyed last, since a reporting worker uses the semaphore and its mutex until it has left
  // the wait lock taken above.
  if (m_hDone != nullptr) {
    EncSemaphoreDestroy(&m_hDone, "EncTaskManager");
    EncMutexDestroy(&m_hDoneMutex);
  }
}

// Returns null for a missing context or parameter set and for any failed setup, so the caller
// never gets a half-built manager.
EncTaskManager* CreateTaskManager(EncoderContext* pCtx) {
  if (pCtx == nullptr || pCtx->pSvcParam == nullptr) return nullptr;
  EncTaskManager* pManager = new (std::nothrow) EncTaskManager();
  if (pManager == nullptr) return nullptr;
  if (pManager->Setup(pCtx) != ENC_RETURN_SUCCESS) {
    delete pManager;  // tears down once; the pool reference goes back once
    return nullptr;
  }
  return pManager;
}

// Accepts a null manager too, and clears the caller's pointer, so calling it twice is harmless.
void DestroyTaskManager(EncTaskManager** ppManager) {
  if (ppManager == nullptr) return;
  delete *ppManager;
  *ppManager = nullptr;
}

}  // namespace h264enc
