// The encoder's worker threads: a thin layer over POSIX threads, mutexes and semaphores, and the
// one process-wide pool (a dispatcher and 1 to 4 workers) that every encoder's slice tasks share.
// Acquire, Release, SetThreadCount and Queue may be called from any encoder's thread.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include <atomic>

namespace h264enc {

typedef pthread_mutex_t EncMutex;
typedef pthread_t EncThreadHandle;
typedef sem_t* EncSemaphore;

int32_t EncMutexInit(EncMutex* pMutex);
int32_t EncMutexLock(EncMutex* pMutex);
int32_t EncMutexUnlock(EncMutex* pMutex);
int32_t EncMutexDestroy(EncMutex* pMutex);

typedef void* (*EncThreadRoutine)(void*);
// 0 or the POSIX error.
int32_t EncThreadCreate(EncThreadHandle* pHandle, EncThreadRoutine pRoutine, void* pArg);
int32_t EncThreadSetName(const char* pName);
int32_t EncThreadJoin(EncThreadHandle hThread);

// An unnamed process-private semaphore at 0; on failure *pSem is null and the result -1 or the
// initialisation's error. The name is not used.
int32_t EncSemaphoreCreate(EncSemaphore* pSem, const char* pName);
int32_t EncSemaphoreDestroy(EncSemaphore* pSem, const char* pName);
// Counts the counter down and posts once it reaches 0 or below. The mutex is not used.
int32_t EncSemaphoreSignal(EncSemaphore hSem, EncMutex* pMutex, std::atomic<int32_t>* pCounter);
// One wait; the mutex and the counter are not used.
int32_t EncSemaphoreWait(EncSemaphore hSem, EncMutex* pMutex, std::atomic<int32_t>* pCounter);
void EncSleep(uint32_t uiMilliseconds);

class EncLock {
 public:
  EncLock() { EncMutexInit(&m_hMutex); }
  virtual ~EncLock() { EncMutexDestroy(&m_hMutex); }
  EncLock(const EncLock&) = delete;
  EncLock& operator=(const EncLock&) = delete;
  void Lock() { EncMutexLock(&m_hMutex); }
  void Unlock() { EncMutexUnlock(&m_hMutex); }

 private:
  EncMutex m_hMutex;
};

class EncLockGuard {
 public:
  explicit EncLockGuard(EncLock& rLock) : m_rLock(rLock) { m_rLock.Lock(); }
  ~EncLockGuard() { m_rLock.Unlock(); }
  EncLockGuard(const EncLockGuard&) = delete;
  EncLockGuard& operator=(const EncLockGuard&) = delete;

 private:
  EncLock& m_rLock;
};

// An ordered list of pointers in one node array from the system allocator (50 at the first
// insertion, doubled when full). No lock of its own. A failed insertion leaves the list as it was.
class EncPtrList {
 public:
  explicit EncPtrList(bool bNoDuplicates) : m_bNoDuplicates(bNoDuplicates) {}
  ~EncPtrList();
  EncPtrList(const EncPtrList&) = delete;
  EncPtrList& operator=(const EncPtrList&) = delete;

  bool PushBack(void* p);  // false without memory, or for a duplicate in the non-duplicating form
  void* PopFront();        // null when empty
  bool Contains(const void* p) const;
  bool Erase(const void* p);
  void* At(int32_t i) const;  // null out of range
  int32_t Size() const { return m_iSize; }

 private:
  struct Node {
    void* p;
    int32_t iPrev;
    int32_t iNext;
  };
  int32_t Find(const void* p) const;
  bool Grow();

  bool m_bNoDuplicates;
  Node* m_pNodes = nullptr;
  int32_t m_iCapacity = 0;
  int32_t m_iSize = 0;
  int32_t m_iHead = -1;
  int32_t m_iTail = -1;
  int32_t m_iFree = -1;  // free nodes chained through iNext
};

class EncTaskSink;

class EncTask {
 public:
  explicit EncTask(EncTaskSink* pSink) : m_pSink(pSink) {}
  virtual ~EncTask() = default;
  virtual int32_t Perform() = 0;
  virtual int32_t Kind() const = 0;
  EncTaskSink* Sink() const { return m_pSink; }

 protected:
  EncTaskSink* m_pSink;
  int32_t m_iResult = 0;
};

// How a task's owner learns that the task ran or was cancelled. Called on a worker, the
// dispatcher, or the thread that queued or released.
class EncTaskSink {
 public:
  virtual ~EncTaskSink() = default;
  virtual int32_t NoteTaskDone(EncTask* pTask) = 0;
  virtual int32_t NoteTaskDropped(EncTask* pTask) = 0;
};

// A thread that sleeps on its wake semaphore and runs Work on each wake-up until stopped.
class EncThread {
 public:
  EncThread();
  virtual ~EncThread();
  EncThread(const EncThread&) = delete;
  EncThread& operator=(const EncThread&) = delete;

  virtual void Run();
  virtual void Work() = 0;
  // -1 without a semaphore, the creation error, or 0 once the thread runs.
  virtual int32_t Start();
  virtual void Stop();

  bool IsRunning();

 protected:
  void Signal();
  EncMutex m_hMutex;  // guards the hand-over of a task

 private:
  static void* ThreadRoutine(void* pArg);

  EncThreadHandle m_hThread{};
  EncSemaphore m_hSem = nullptr;
  EncLock m_cStatusLock;
  bool m_bRunning = false;  // under m_cStatusLock
  bool m_bEnd = false;      // under m_cStatusLock
  // Every wake-up resets it from the woken thread while others count it down.
  std::atomic<int32_t> m_iWakeCount{1};
};

class EncThreadPool;

class CKestTaskThread : public EncThread {
 public:
  explicit CKestTaskThread(EncThreadPool* pSink);
  ~CKestTaskThread() override;
  // -1 when the thread does not run, else 0 with the task handed over.
  int32_t AssignTask(EncTask* pTask);
  void Run() override;
  void Work() override;
  uintptr_t Id() const { return m_uiId; }

 private:
  EncLock m_cTaskLock;
  EncThreadPool* m_pSink;
  EncTask* m_pTask = nullptr;  // under m_hMutex and m_cTaskLock
  uintptr_t m_uiId;
};

class EncThreadPool : public EncThread {
 public:
  // 0, or -1 while a pool is referenced; a count below 1 becomes 1.
  static int32_t SetThreadCount(int32_t n);
  static int32_t ThreadCount();
  // The shared pool with one more reference, or null when it cannot be set up.
  static EncThreadPool* Acquire();
  static void Release();

  // 0 with the task run or waiting; -1 when it cannot be queued, after its sink has been told
  // it is dropped (so that a waiter counting on it does not wait forever).
  int32_t Queue(EncTask* pTask);
  // Tasks queued for a worker and not yet taken.
  int32_t WaitingTaskCount();

  void Work() override { Dispatch(); }
  virtual int32_t WorkerStarted(CKestTaskThread* pWorker, EncTask* pTask);
  virtual int32_t WorkerFinished(CKestTaskThread* pWorker, EncTask* pTask);

  ~EncThreadPool() override;

 private:
  // Tests reach the lists to hold a worker back, the one way a teardown can fail.
  friend class EncThreadPoolTestPeer;
  EncThreadPool() = default;
  int32_t Setup();
  int32_t Teardown();
  int32_t StopAll();
  void Dispatch();
  int32_t CreateWorker();
  CKestTaskThread* TakeIdleWorker();
  void Drop(EncTask* pTask);

  EncPtrList* m_pWaitingTasks = nullptr;
  EncPtrList* m_pIdleWorkers = nullptr;
  EncPtrList* m_pBusyWorkers = nullptr;
  EncLock m_cPoolLock;
  EncLock m_cWaitingLock;
  EncLock m_cIdleLock;
  EncLock m_cBusyLock;
  int32_t m_iWorkers = 0;  // the count the pool was set up with
};

}  // namespace h264enc
