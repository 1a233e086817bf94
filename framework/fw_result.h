// Result codes of the plugin framework and its task queues.
#pragma once

#include <stdint.h>

// Invalid argument: an empty plugin, item or message, a target id 0, or an idle task on a queue
// without a thread of its own.
constexpr int32_t kFwErrInvalidArg = static_cast<int32_t>(0x80000066u);
// The message centre's code for an empty plugin or message.
constexpr int32_t kFwErrNoPlugin = static_cast<int32_t>(0x80000102u);
// Missing target or message centre; also what a stopped queue or dispatcher answers.
constexpr int32_t kFwErrNoTarget = static_cast<int32_t>(0x800003e9u);
// Nothing registered under the given link, loop or timer.
constexpr int32_t kFwErrNotFound = static_cast<int32_t>(0x800003eau);
// A queue refused a task: lane full, or its thread object no longer takes queues.
constexpr int32_t kFwErrRefused = -1;
