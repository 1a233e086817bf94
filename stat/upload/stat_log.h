// The statistics library's diagnostic lines: only when the channel's enableLog is on.
#pragma once

#include "base/log/zel_stat_log.h"
