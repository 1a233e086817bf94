// Owning pointer to an intrusively counted object (AddRef/Release): the one the stream-log
// helpers define.
#pragma once

#include "base/rtc/rtc_time.h"

template <typename T>
using ScopedRefPtr = RtcScopedRef<T>;
