// Stream-log lines of the framework at a given line of the calling file.
#pragma once

#include "base/rtc/rtc_log.h"

#define FW_RTC_LOG(sev, line)                        \
  !((sev) >= RtcLogCallSiteMinSeverity()) ? (void)0 \
                                          : RtcLogVoidify() & RtcLogMessage(__FILE_NAME__, (line), (sev)).stream()
