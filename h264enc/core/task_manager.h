// The slice tasks of one encoder and the manager that hands a layer's tasks to the shared worker
// pool and blocks the encoding thread until every one of them has finished or been cancelled.
// Set-up, PrepareLayer, RunTasks and teardown run on the encoding thread; the tasks on workers.
#pragma once

#include <stdint.h>

#include <atomic>

#include "h264enc/common/thread_pool.h"

namespace h264enc {

struct EncoderContext;

constexpr int32_t kTaskLayers = 4;
constexpr int32_t kSliceBufferSlots = 4;

enum EEncTaskKind : int32_t {
  kSliceEncodingTask = 0,
  kMbMapUpdateTask = 1,
};

// Codes one slice into the slice record that the buffer index and slice index pick; 0 or an
// internal result code. Reached from the worker that runs the slice's task.
typedef int32_t (*SliceCoderFunc)(EncoderContext* pCtx, int32_t iThreadIdx, int32_t iSliceIdx,
                                  int32_t* pSliceSize);

// The four slice buffers that slices of one layer claim while they are coded.
class SliceBufferSlots {
 public:
  // The index of the slot claimed, or -1 when all are in use.
  int32_t Claim();
  void Give(int32_t iIdx);
  bool InUse(int32_t iIdx);

 private:
  EncLock m_cLock;
  bool m_abInUse[kSliceBufferSlots] = {};
};

class EncTaskManager;

class CKestSliceEncodingTask : public EncTask {
 public:
  CKestSliceEncodingTask(EncTaskManager* pManager, EncoderContext* pCtx, int32_t iSliceIdx);
  int32_t Perform() override;
  int32_t Kind() const override { return kSliceEncodingTask; }

  virtual int32_t InitTask();
  virtual int32_t ExecuteTask();
  virtual void FinishTask();

  int32_t SliceIdx() const { return m_iSliceIdx; }
  int32_t ThreadIdx() const { return m_iThreadIdx; }

 protected:
  EncTaskManager* m_pManager;
  EncoderContext* m_pCtx;
  int32_t m_eNalType = 0;
  int32_t m_eNalPriority = 0;
  bool m_bNeedPrefixNal = false;
  int32_t m_iSliceIdx;
  int32_t m_iSliceSize = 0;
  int32_t m_iThreadIdx = -1;
};

// Also measures how long its slice took, for moving slice boundaries between threads.
class CKestLoadBalancingSlicingEncodingTask : public CKestSliceEncodingTask {
 public:
  using CKestSliceEncodingTask::CKestSliceEncodingTask;
  int32_t InitTask() override;
  void FinishTask() override;
  uint32_t ConsumeTime() const { return m_uiConsumeTime; }

 protected:
  int64_t m_iStartTime = 0;
  uint32_t m_uiConsumeTime = 0;
};

// One task per partition of a size-limited layer.
class CKestConstrainedSizeSlicingEncodingTask : public CKestLoadBalancingSlicingEncodingTask {
 public:
  using CKestLoadBalancingSlicingEncodingTask::CKestLoadBalancingSlicingEncodingTask;
};

// Refreshes the neighbour map of one slice after the slice layout changed.
class EncMbMapTask : public EncTask {
 public:
  EncMbMapTask(EncTaskSink* pSink, EncoderContext* pCtx, int32_t iSliceIdx)
      : EncTask(pSink), m_pCtx(pCtx), m_iSliceIdx(iSliceIdx) {}
  int32_t Perform() override;
  int32_t Kind() const override { return kMbMapUpdateTask; }

 private:
  EncoderContext* m_pCtx;
  int32_t m_iSliceIdx;
};

class EncTaskManager : public EncTaskSink {
 public:
  EncTaskManager();
  ~EncTaskManager() override;
  EncTaskManager(const EncTaskManager&) = delete;
  EncTaskManager& operator=(const EncTaskManager&) = delete;

  virtual int32_t Setup(EncoderContext* pCtx);
  virtual void Teardown();
  virtual int32_t PrepareLayer(int32_t iLayer);
  // 0 once every task of the layer has reported; 4 when one of them could not be run.
  virtual int32_t RunTasks(int32_t iKind);
  virtual int32_t PoolThreadCount();
  int32_t NoteTaskDone(EncTask* pTask) override;
  int32_t NoteTaskDropped(EncTask* pTask) override;
  virtual int32_t BuildTasks(EncoderContext* pCtx, int32_t iLayer);

  int32_t TaskCount(int32_t iLayer) const { return m_aiTaskCount[iLayer]; }
  EncTask* Task(int32_t iKind, int32_t iLayer, int32_t i) const;

  // The routine the slice tasks code with; null until slices can be coded on workers.
  void SetSliceCoder(SliceCoderFunc pfCoder) { m_pfSliceCoder = pfCoder; }
  SliceCoderFunc SliceCoder() const { return m_pfSliceCoder; }
  SliceBufferSlots& BufferSlots() { return m_cSlots; }
  // ORs a task's failure into the context's error word.
  void NoteError(int32_t iError);
  // Whether the layer's slice layout changed since its map tasks last ran.
  void SetLayoutChanged(int32_t iLayer, bool bChanged) { m_abLayoutChanged[iLayer] = bChanged; }

 protected:
  int32_t RunTaskList(EncPtrList* pList);

  EncoderContext* m_pCtx = nullptr;
  EncThreadPool* m_pPool = nullptr;
  EncPtrList* m_apTaskList[2][kTaskLayers] = {};
  EncPtrList* m_apSliceTasks[kTaskLayers] = {};
  EncPtrList* m_apMapTasks[kTaskLayers] = {};
  int32_t m_aiTaskCount[kTaskLayers] = {};
  std::atomic<int32_t> m_iWaitCount{0};
  std::atomic<int32_t> m_iDropped{0};
  EncSemaphore m_hDone = nullptr;
  EncMutex m_hDoneMutex;
  EncLock m_cWaitLock;
  EncLock m_cErrorLock;
  int32_t m_iThreadCount = 0;
  int32_t m_iCurLayer = 0;
  bool m_abLayoutChanged[kTaskLayers] = {};
  SliceCoderFunc m_pfSliceCoder = nullptr;
  SliceBufferSlots m_cSlots;
};

// Null for a null context or when the pool cannot be set up.
EncTaskManager* CreateTaskManager(EncoderContext* pCtx);
void DestroyTaskManager(EncTaskManager** ppManager);

}  // namespace h264enc
