// Internal consistency checks. A failed check is a programming error: it reports to the log sink
// and ends the process, so every input from outside is validated before it can reach one.
#pragma once

#include <stdint.h>

[[noreturn]] void ApmCheckFailed(const char* file, int line, const char* condition, const char* values);
// " (a vs. b)" for a failed comparison.
[[noreturn]] void ApmCheckOpFailed(const char* file, int line, const char* condition, long long a, long long b);

#define APM_CHECK(cond) \
  do {                  \
    if (!(cond)) ApmCheckFailed(__FILE__, __LINE__, #cond, nullptr); \
  } while (0)

#define APM_CHECK_OP(a, op, b)                                                                        \
  do {                                                                                                \
    long long apm_check_a = static_cast<long long>(a);                                                \
    long long apm_check_b = static_cast<long long>(b);                                                \
    if (!(apm_check_a op apm_check_b)) ApmCheckOpFailed(__FILE__, __LINE__, #a " " #op " " #b, apm_check_a, apm_check_b); \
  } while (0)

#define APM_CHECK_EQ(a, b) APM_CHECK_OP(a, ==, b)
#define APM_CHECK_GE(a, b) APM_CHECK_OP(a, >=, b)
#define APM_CHECK_GT(a, b) APM_CHECK_OP(a, >, b)
#define APM_CHECK_LE(a, b) APM_CHECK_OP(a, <=, b)
