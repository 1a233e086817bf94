// The one log call of the conference engine, its mixer, channels, resampler and fades: a
// printf-style text of at most 2048 bytes handed to a process-wide callback.
#pragma once

// Receives the formatted text (with its own trailing newline, when the format has one).
using ConfLogCallback = void (*)(const char* text);

// The default callback writes to the Android log with priority 2 (verbose) and tag "infor".
void ConfLogDefaultCallback(const char* text);

// nullptr restores the default. Any thread.
void ConfLogSetCallback(ConfLogCallback callback);

void ConfLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
