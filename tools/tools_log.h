// The tools' log lines (thumbnails, stitcher, transcoder): the SDK's log module, a tag per component.
#pragma once

#include "base/log/zel_log.h"

#define TOOLS_LOG(level, tag, ...) ZEL_LOG((level), kZelLogModuleSdk, (tag), __VA_ARGS__)
