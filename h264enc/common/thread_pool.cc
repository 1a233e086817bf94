/*
 * Runs tasks on a process-wide, reference-counted pool of worker threads. The first Acquire builds
 * the pool and starts its workers and its own thread; the last Release stops them. Queue gives a
 * task straight to an idle worker or appends it to the waiting list, from which Dispatch hands it
 * to a free worker. The worker performs it and tells the task's sink, and a task that cannot be
 * handed over is reported to the sink as dropped. The waiting, idle and busy lists each have a
 * lock, and no thread holds two of these at once.
 */
#include "h264enc/common/thread_pool.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <new>

namespace h264enc {

int32_t EncMutexInit(EncMutex* pMutex) { return pthread_mutex_init(pMutex, nullptr); }
int32_t EncMutexLock(EncMutex* pMutex) { return pthread_mutex_lock(pMutex); }
int32_t EncMutexUnlock(EncMutex* pMutex) { return pthread_mutex_unlock(pMutex); }
int32_t EncMutexDestroy(EncMutex* pMutex) { return pthread_mutex_destroy(pMutex); }

int32_t EncThreadCreate(EncThreadHandle* pHandle, EncThreadRoutine pRoutine, void* pArg) {
  pthread_attr_t sAttr;
  int32_t iRet = pthread_attr_init(&sAttr);
  if (iRet != 0) return iRet;
  iRet = pthread_create(pHandle, &sAttr, pRoutine, pArg);
  pthread_attr_destroy(&sAttr);
  return iRet;
}

// PR_SET_NAME names the calling thread, so this has to run on the thread it is meant for; Linux
// keeps at most 15 characters.
int32_t EncThreadSetName(const char* pName) {
  prctl(PR_SET_NAME, pName);
  return 0;
}

int32_t EncThreadJoin(EncThreadHandle hThread) { return pthread_join(hThread, nullptr); }

int32_t EncSemaphoreCreate(EncSemaphore* pSem, const char* /*pName*/) {
  sem_t* p = static_cast<sem_t*>(malloc(sizeof(sem_t)));
  if (p == nullptr) {
    *pSem = nullptr;
    return -1;
  }
  if (sem_init(p, 0, 0) != 0) {
    // Saved before free, which may change errno.
    const int32_t iErr = errno;
    free(p);
    *pSem = nullptr;
    return iErr;
  }
  *pSem = p;
  return 0;
}

int32_t EncSemaphoreDestroy(EncSemaphore* pSem, const char* /*pName*/) {
  if (*pSem == nullptr) return 0;
  const int32_t iRet = sem_destroy(*pSem);
  free(*pSem);
  *pSem = nullptr;
  return iRet;
}

int32_t EncSemaphoreSignal(EncSemaphore hSem, EncMutex* /*pMutex*/, std::atomic<int32_t>* pCounter) {
  // A counter at 1 goes to 0 and posts, and a further signal at 0 gives -1 and posts too; only a
  // counter that stays above 0 holds the post back.
  const int32_t iLeft = pCounter->fetch_sub(1) - 1;
  if (iLeft <= 0 && hSem != nullptr) return sem_post(hSem);
  return 0;
}

int32_t EncSemaphoreWait(EncSemaphore hSem, EncMutex* /*pMutex*/, std::atomic<int32_t>* /*pCounter*/) {
  int32_t iRet;
  // A signal handler can interrupt sem_wait; retrying keeps that from being taken for a post.
  do {
    iRet = sem_wait(hSem);
  } while (iRet != 0 && errno == EINTR);
  return iRet;
}

void EncSleep(uint32_t uiMilliseconds) { usleep(uiMilliseconds * 1000); }

// ---- EncPtrList

namespace {
constexpr int32_t kInitialListCapacity = 50;
}

EncPtrList::~EncPtrList() { free(m_pNodes); }

// Moves the list to an array of twice the size, 50 nodes at first, and chains the unused nodes
// into the free list. PushBack calls it only when that free list is empty. A failed malloc leaves
// the old array in place.
bool EncPtrList::Grow() {
  const int32_t iNew = m_iCapacity == 0 ? kInitialListCapacity : m_iCapacity * 2;
  Node* pNew = static_cast<Node*>(malloc(sizeof(Node) * static_cast<size_t>(iNew)));
  if (pNew == nullptr) return false;
  // Copied in list order, so that the new array is compact.
  int32_t n = 0;
  for (int32_t i = m_iHead; i >= 0; i = m_pNodes[i].iNext, ++n) {
    pNew[n].p = m_pNodes[i].p;
    pNew[n].iPrev = n - 1;
    pNew[n].iNext = n + 1;
  }
  if (n > 0) pNew[n - 1].iNext = -1;
  for (int32_t i = n; i < iNew; ++i) pNew[i].iNext = i + 1 < iNew ? i + 1 : -1;
  free(m_pNodes);
  m_pNodes = pNew;
  m_iCapacity = iNew;
  m_iHead = n > 0 ? 0 : -1;
  m_iTail = n - 1;
  m_iFree = n < iNew ? n : -1;
  return true;
}

int32_t EncPtrList::Find(const void* p) const {
  for (int32_t i = m_iHead; i >= 0; i = m_pNodes[i].iNext) {
    if (m_pNodes[i].p == p) return i;
  }
  return -1;
}

bool EncPtrList::PushBack(void* p) {
  if (m_bNoDuplicates && Find(p) >= 0) return false;
  if (m_iFree < 0 && !Grow()) return false;
  const int32_t i = m_iFree;
  m_iFree = m_pNodes[i].iNext;
  m_pNodes[i].p = p;
  m_pNodes[i].iPrev = m_iTail;
  m_pNodes[i].iNext = -1;
  if (m_iTail >= 0) {
    m_pNodes[m_iTail].iNext = i;
  } else {
    m_iHead = i;
  }
  m_iTail = i;
  ++m_iSize;
  return true;
}

bool EncPtrList::Erase(const void* p) {
  const int32_t i = Find(p);
  if (i < 0) return false;
  Node& n = m_pNodes[i];
  if (n.iPrev >= 0) {
    m_pNodes[n.iPrev].iNext = n.iNext;
  } else {
    m_iHead = n.iNext;
  }
  if (n.iNext >= 0) {
    m_pNodes[n.iNext].iPrev = n.iPrev;
  } else {
    m_iTail = n.iPrev;
  }
  n.iNext = m_iFree;
  m_iFree = i;
  --m_iSize;
  return true;
}

void* EncPtrList::PopFront() {
  if (m_iHead < 0) return nullptr;
  void* p = m_pNodes[m_iHead].p;
  // Erase removes the first match, and the head is the first node it looks at, so this holds with
  // duplicates too.
  Erase(p);
  return p;
}

bool EncPtrList::Contains(const void* p) const { return Find(p) >= 0; }

// Walks k links from the head; a negative k or one past the end gives null.
void* EncPtrList::At(int32_t k) const {
  int32_t i = m_iHead;
  for (int32_t n = 0; i >= 0 && n < k; ++n) i = m_pNodes[i].iNext;
  return k >= 0 && i >= 0 ? m_pNodes[i].p : nullptr;
}

// ---- EncThread

EncThread::EncThread() {
  EncMutexInit(&m_hMutex);
  EncSemaphoreCreate(&m_hSem, "EncThread");
}

EncThread::~EncThread() {
  // The thread must be joined before the semaphore and mutex it uses are destroyed.
  Stop();
  EncSemaphoreDestroy(&m_hSem, "EncThread");
  EncMutexDestroy(&m_hMutex);
}

bool EncThread::IsRunning() {
  EncLockGuard g(m_cStatusLock);
  return m_bRunning;
}

void* EncThread::ThreadRoutine(void* pArg) {
  EncThread* pThis = static_cast<EncThread*>(pArg);
  {
    EncLockGuard g(pThis->m_cStatusLock);
    // Set on the new thread itself; Start polls for it before it returns.
    pThis->m_bRunning = true;
  }
  pThis->Run();
  return nullptr;
}

int32_t EncThread::Start() {
  if (m_hSem == nullptr) return -1;
  if (IsRunning()) return 0;
  {
    EncLockGuard g(m_cStatusLock);
    // Cleared before the thread exists, as a flag left over from an earlier Stop would end the new
    // thread at its first wake.
    m_bEnd = false;
  }
  const int32_t iRet = EncThreadCreate(&m_hThread, &EncThread::ThreadRoutine, this);
  if (iRet != 0) return iRet;
  while (!IsRunning()) EncSleep(1);
  return 0;
}

void EncThread::Run() {
  for (;;) {
    EncSemaphoreWait(m_hSem, &m_hMutex, &m_iWakeCount);
    {
      EncLockGuard g(m_cStatusLock);
      // The end flag is looked at after each wake and before the work, so a running Work is
      // finished first and Stop's signal then ends the loop.
      if (m_bEnd) break;
    }
    // Back to 1 before Work, so that counts from earlier signals do not add up and a signal during
    // the work still posts.
    m_iWakeCount.store(1);
    Work();
  }
  EncLockGuard g(m_cStatusLock);
  m_bRunning = false;
}

void EncThread::Signal() { EncSemaphoreSignal(m_hSem, &m_hMutex, &m_iWakeCount); }

void EncThread::Stop() {
  if (!IsRunning()) return;
  {
    EncLockGuard g(m_cStatusLock);
    // Set before the signal; otherwise the thread could wake, see no end and wait again while the
    // join blocks.
    m_bEnd = true;
  }
  Signal();
  EncThreadJoin(m_hThread);
}

// ---- CKestTaskThread

CKestTaskThread::CKestTaskThread(EncThreadPool* pSink)
    : m_pSink(pSink), m_uiId(reinterpret_cast<uintptr_t>(this)) {}

// The thread must be gone before the object stops being a CKestTaskThread.
CKestTaskThread::~CKestTaskThread() { Stop(); }

void CKestTaskThread::Run() {
  EncThreadSetName("CKestTaskThread");
  EncThread::Run();
}

int32_t CKestTaskThread::AssignTask(EncTask* pTask) {
  // Work holds this lock for a whole task and enters the worker in the idle list before it clears
  // m_pTask. A worker picked in that gap makes this call wait here; without the lock Work would
  // wipe the new task.
  EncLockGuard g(m_cTaskLock);
  if (!IsRunning()) return -1;
  EncMutexLock(&m_hMutex);
  m_pTask = pTask;
  EncMutexUnlock(&m_hMutex);
  Signal();
  return 0;
}

void CKestTaskThread::Work() {
  EncLockGuard g(m_cTaskLock);
  EncMutexLock(&m_hMutex);
  EncTask* pTask = m_pTask;
  EncMutexUnlock(&m_hMutex);
  if (m_pSink != nullptr) m_pSink->WorkerStarted(this, pTask);
  if (pTask != nullptr) pTask->Perform();
  if (m_pSink != nullptr) m_pSink->WorkerFinished(this, pTask);
  EncMutexLock(&m_hMutex);
  m_pTask = nullptr;
  EncMutexUnlock(&m_hMutex);
}

// ---- EncThreadPool

namespace {

pthread_mutex_t g_hSetupLock = PTHREAD_MUTEX_INITIALIZER;
EncThreadPool* g_pPool = nullptr;   // under g_hSetupLock
int32_t g_iPoolRefCount = 0;       // under g_hSetupLock
int32_t g_iPoolThreadCount = 4;    // under g_hSetupLock

class SetupLockGuard {
 public:
  SetupLockGuard() { pthread_mutex_lock(&g_hSetupLock); }
  ~SetupLockGuard() { pthread_mutex_unlock(&g_hSetupLock); }
};

}  // namespace

// The count is read when the pool is built, so a change is refused with -1 while the pool is held;
// values below 1 become 1.
int32_t EncThreadPool::SetThreadCount(int32_t n) {
  SetupLockGuard g;
  if (g_iPoolRefCount != 0) return -1;
  g_iPoolThreadCount = n < 1 ? 1 : n;
  return 0;
}

int32_t EncThreadPool::ThreadCount() {
  SetupLockGuard g;
  return g_iPoolThreadCount;
}

EncThreadPool* EncThreadPool::Acquire() {
  SetupLockGuard g;
  if (g_pPool == nullptr) {
    g_pPool = new (std::nothrow) EncThreadPool();
    if (g_pPool == nullptr) return nullptr;
  }
  if (g_iPoolRefCount == 0 && g_pPool->Setup() != 0) {
    // A pool whose workers still run is left alive rather than freed under them.
    if (g_pPool->Teardown() == 0) delete g_pPool;
    g_pPool = nullptr;
    return nullptr;
  }
  ++g_iPoolRefCount;
  return g_pPool;
}

// Pairs with one successful Acquire. The last call waits for running tasks with the setup lock
// held, so an Acquire on another thread blocks until then.
void EncThreadPool::Release() {
  SetupLockGuard g;
  if (g_iPoolRefCount <= 0 || g_pPool == nullptr) return;
  if (--g_iPoolRefCount != 0) return;
  g_pPool->StopAll();
  // Never free a pool whose workers still run: it is forgotten instead, and the next Acquire
  // builds a fresh one.
  if (g_pPool->Teardown() == 0) delete g_pPool;
  g_pPool = nullptr;
}

EncThreadPool::~EncThreadPool() {
  Teardown();
  Stop();
}

int32_t EncThreadPool::CreateWorker() {
  CKestTaskThread* pWorker = new (std::nothrow) CKestTaskThread(this);
  if (pWorker == nullptr) return -1;
  if (pWorker->Start() != 0) {
    delete pWorker;
    return -1;
  }
  EncLockGuard g(m_cIdleLock);
  if (!m_pIdleWorkers->PushBack(pWorker)) {
    delete pWorker;
    return -1;
  }
  ++m_iWorkers;
  return 0;
}

// On failure the lists and workers built so far stay for Teardown, which Acquire calls next. The
// pool's own thread starts last, when the workers are already on the idle list.
int32_t EncThreadPool::Setup() {
  EncLockGuard g(m_cPoolLock);
  m_pWaitingTasks = new (std::nothrow) EncPtrList(true);
  m_pIdleWorkers = new (std::nothrow) EncPtrList(true);
  m_pBusyWorkers = new (std::nothrow) EncPtrList(false);
  if (m_pWaitingTasks == nullptr || m_pIdleWorkers == nullptr || m_pBusyWorkers == nullptr) return -1;
  m_iWorkers = 0;  // the workers that did start, so that a failed set-up stops exactly those
  for (int32_t i = 0; i < g_iPoolThreadCount; ++i) {
    if (CreateWorker() != 0) return -1;
  }
  return Start() == 0 ? 0 : -1;
}

void EncThreadPool::Drop(EncTask* pTask) {
  if (pTask != nullptr && pTask->Sink() != nullptr) pTask->Sink()->NoteTaskDropped(pTask);
}

CKestTaskThread* EncThreadPool::TakeIdleWorker() {
  EncLockGuard g(m_cIdleLock);
  return static_cast<CKestTaskThread*>(m_pIdleWorkers->PopFront());
}

int32_t EncThreadPool::WaitingTaskCount() {
  EncLockGuard w(m_cWaitingLock);
  return m_pWaitingTasks == nullptr ? 0 : m_pWaitingTasks->Size();
}

int32_t EncThreadPool::Queue(EncTask* pTask) {
  EncLockGuard g(m_cPoolLock);
  if (m_pWaitingTasks == nullptr) {
    Drop(pTask);
    return -1;
  }
  bool bNoneWaiting;
  {
    EncLockGuard w(m_cWaitingLock);
    bNoneWaiting = m_pWaitingTasks->Size() == 0;
  }
  // Only an empty queue lets a task go straight to a worker; otherwise it would overtake the tasks
  // already waiting.
  if (bNoneWaiting) {
    CKestTaskThread* pWorker = TakeIdleWorker();
    if (pWorker != nullptr) {
      if (pWorker->AssignTask(pTask) == 0) return 0;
      // The worker is gone; the task is counted off rather than left for nobody.
      Drop(pTask);
      return -1;
    }
  }
  bool bAdded;
  {
    EncLockGuard w(m_cWaitingLock);
    // False when the task is already waiting, as this list refuses duplicates, or when the list
    // cannot grow.
    bAdded = m_pWaitingTasks->PushBack(pTask);
  }
  if (!bAdded) {
    Drop(pTask);
    return -1;
  }
  // A worker may have turned idle and signalled before the task was in the list; this signal makes
  // up for that.
  Signal();
  return 0;
}

void EncThreadPool::Dispatch() {
  for (;;) {
    {
      EncLockGuard w(m_cWaitingLock);
      if (m_pWaitingTasks == nullptr || m_pWaitingTasks->Size() == 0) return;
    }
    // The worker is taken before the task, so a task leaves the queue only when there is a worker
    // to give it to.
    CKestTaskThread* pWorker = TakeIdleWorker();
    if (pWorker == nullptr) return;
    EncTask* pTask;
    {
      EncLockGuard w(m_cWaitingLock);
      pTask = static_cast<EncTask*>(m_pWaitingTasks->PopFront());
    }
    // The queue can run empty between the two locks, for example through StopAll, so the worker
    // goes back unused.
    if (pTask == nullptr) {
      EncLockGuard i(m_cIdleLock);
      m_pIdleWorkers->PushBack(pWorker);
      return;
    }
    if (pWorker->AssignTask(pTask) != 0) Drop(pTask);
  }
}

int32_t EncThreadPool::WorkerStarted(CKestTaskThread* pWorker, EncTask* /*pTask*/) {
  EncLockGuard g(m_cBusyLock);
  m_pBusyWorkers->PushBack(pWorker);
  return 0;
}

int32_t EncThreadPool::WorkerFinished(CKestTaskThread* pWorker, EncTask* pTask) {
  // Idle before it stops being busy, so that StopAll never sees it on neither list.
  {
    EncLockGuard g(m_cIdleLock);
    m_pIdleWorkers->PushBack(pWorker);
  }
  {
    EncLockGuard g(m_cBusyLock);
    m_pBusyWorkers->Erase(pWorker);
  }
  // The sink is told after the worker has left the busy list, so StopAll may return a moment
  // earlier; Teardown still joins the worker before deleting it.
  if (pTask != nullptr && pTask->Sink() != nullptr) pTask->Sink()->NoteTaskDone(pTask);
  Signal();
  return 0;
}

int32_t EncThreadPool::StopAll() {
  if (m_pWaitingTasks == nullptr) return 0;
  // Taken off under the lock, told outside it: a sink takes its own lock.
  for (;;) {
    EncTask* pTask;
    {
      EncLockGuard w(m_cWaitingLock);
      pTask = static_cast<EncTask*>(m_pWaitingTasks->PopFront());
    }
    if (pTask == nullptr) break;
    Drop(pTask);
  }
  for (;;) {
    {
      EncLockGuard b(m_cBusyLock);
      if (m_pBusyWorkers->Size() == 0) break;
    }
    EncSleep(10);
  }
  EncLockGuard i(m_cIdleLock);
  // A worker taken from the idle list but not yet on the busy one makes the count short, say 3 of
  // 4; the -1 then keeps the pool from being freed under it.
  return m_pIdleWorkers->Size() == m_iWorkers ? 0 : -1;
}

int32_t EncThreadPool::Teardown() {
  EncLockGuard g(m_cPoolLock);
  if (m_pWaitingTasks == nullptr && m_pIdleWorkers == nullptr && m_pBusyWorkers == nullptr) {
    Stop();
    return 0;
  }
  // With a list missing, Setup gave up before it created workers, so there are none to stop.
  if (m_pWaitingTasks != nullptr && m_pIdleWorkers != nullptr && m_pBusyWorkers != nullptr) {
    const int32_t iRet = StopAll();
    if (iRet != 0) return iRet;
    EncLockGuard i(m_cIdleLock);
    while (CKestTaskThread* pWorker = static_cast<CKestTaskThread*>(m_pIdleWorkers->PopFront())) {
      pWorker->Stop();
      delete pWorker;
    }
  }
  // The workers were joined above and the pool's own thread ends here, so no thread of the pool
  // can still reach the lists deleted next.
  Stop();
  delete m_pWaitingTasks;
  delete m_pIdleWorkers;
  delete m_pBusyWorkers;
  m_pWaitingTasks = nullptr;
  m_pIdleWorkers = nullptr;
  m_pBusyWorkers = nullptr;
  m_iWorkers = 0;
  return 0;
}

}  // namespace h264enc
