/* Stands in for the platform's eglPresentationTimeANDROID in tests: a library whose soname is
   the one the EGL context opens, recording each (surface, time) it is given. */
#include <stdint.h>

#define PTS_SHIM_CAPACITY 256

static void* g_surfaces[PTS_SHIM_CAPACITY];
static int64_t g_times[PTS_SHIM_CAPACITY];
static int g_count;

__attribute__((visibility("default"))) unsigned int eglPresentationTimeANDROID(void* display, void* surface,
                                                                                int64_t time_ns) {
  (void)display;
  if (g_count < PTS_SHIM_CAPACITY) {
    g_surfaces[g_count] = surface;
    g_times[g_count] = time_ns;
    ++g_count;
  }
  return 1;
}

__attribute__((visibility("default"))) int PtsShimCount(void) { return g_count; }

__attribute__((visibility("default"))) void PtsShimRecord(int index, void** surface, int64_t* time_ns) {
  *surface = g_surfaces[index];
  *time_ns = g_times[index];
}
