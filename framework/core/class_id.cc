#include "framework/core/class_id.h"

#include <atomic>

namespace {
std::atomic<int64_t> g_class_id_counter{0};
}  // namespace

int64_t ClassIdCounter::Next() { return ++g_class_id_counter; }
