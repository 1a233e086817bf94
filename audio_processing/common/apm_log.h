// Log lines of the voice-processing module: one process-wide sink, installed by the app.
#pragma once

#include <stddef.h>

#include "audio_processing/vantor_apm.h"

// Formats "[VantorApm]: (file: line) " and the message into one 2048-byte line (longer text is
// cut) and hands it to the sink. Any thread; the sink pointer is read atomically.
void ApmLog(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Hands text to the sink as it stands.
void ApmLogRaw(const char* text, size_t length);

// Installs the sink; null restores the default (standard output).
void ApmSetLogSink(VantorApLogSink sink);

#define APM_LOG(...) ApmLog(__FILE_NAME__, __LINE__, __VA_ARGS__)
