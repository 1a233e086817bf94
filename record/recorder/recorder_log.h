// The recorder's log lines: the SDK's log module, a tag per component.
#pragma once

#include "base/log/zel_log.h"

#define RECORDER_LOG(level, tag, ...) ZEL_LOG((level), kZelLogModuleSdk, (tag), __VA_ARGS__)
