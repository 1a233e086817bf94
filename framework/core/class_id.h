// Class ids for the kind-of test: taken once per class, at first use, from one process-wide
// counter, so ids start at 1 and are unique within the process (not across runs).
#pragma once

#include <stdint.h>

class ClassIdCounter {
 public:
  // The next id (atomic pre-increment).
  static int64_t Next();
};

// Defines Class::TypeId() over the counter.
#define PXNE_DEFINE_TYPE_ID(Class)                    \
  int64_t Class::TypeId() {                           \
    static const int64_t id = ClassIdCounter::Next(); \
    return id;                                        \
  }
