#include "logger/producer/log_producer_clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "base/time/time_util.h"

namespace {

LogProducerClock g_system_clock;
std::atomic<LogProducerClock*> g_clock{&g_system_clock};

}  // namespace

int64_t LogProducerClock::NowMs() { return static_cast<int64_t>(TimeUtil::NowMs(0)); }

void LogProducerClock::SleepMs(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

LogProducerClock* log_producer_clock() { return g_clock.load(std::memory_order_acquire); }

void log_producer_set_clock(LogProducerClock* clock) {
  g_clock.store(clock ? clock : &g_system_clock, std::memory_order_release);
}
