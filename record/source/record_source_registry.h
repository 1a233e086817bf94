// The live record sources by Java handle. A handle is the source's address, but it is never
// dereferenced unchecked: natives find the source here, and a stale or forged handle finds
// nothing. A source found stays alive for the caller even if another thread destroys it.
#pragma once

#include <jni.h>

#include <memory>

#include "record/source/record_source.h"

namespace RecordSourceRegistry {
// Takes the source; returns its handle.
jlong Add(std::shared_ptr<RecordBaseSource> source);
// Empty for 0, a destroyed source or any value that was never a handle.
std::shared_ptr<RecordBaseSource> Find(jlong handle);
// False when the handle was not live.
bool Remove(jlong handle);
size_t Count();
}  // namespace RecordSourceRegistry
