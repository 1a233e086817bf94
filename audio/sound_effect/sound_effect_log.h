// Log lines of the sound-effect module: "[VantorAem]: (file: line) " and the text, handed to a
// replaceable callback (by default printed with printf).
#pragma once

using SoundEffectLogCallback = void (*)(const char* line);

// nullptr restores the default.
void SoundEffect_SetLogCallback(SoundEffectLogCallback callback);
void SoundEffectLog(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

#define SE_LOG(...) SoundEffectLog(__FILE__, __LINE__, __VA_ARGS__)
