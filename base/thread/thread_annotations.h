// Annotations for clang's thread-safety analysis (-Wthread-safety); empty for other compilers.
#pragma once

#if defined(__clang__)
// The double parentheses are part of the attribute syntax; x may carry its own argument list, as
// capability("mutex") does.
#define PXNE_THREAD_ANNOTATION(x) __attribute__((x))
#else
// Annotated code compiles unchanged here, but wrong locking draws no warning.
#define PXNE_THREAD_ANNOTATION(x)
#endif

#define PXNE_CAPABILITY(name) PXNE_THREAD_ANNOTATION(capability(name))
#define PXNE_SCOPED_CAPABILITY PXNE_THREAD_ANNOTATION(scoped_lockable)
#define PXNE_GUARDED_BY(x) PXNE_THREAD_ANNOTATION(guarded_by(x))
// Covers the data a pointer leads to; the pointer itself needs PXNE_GUARDED_BY.
#define PXNE_PT_GUARDED_BY(x) PXNE_THREAD_ANNOTATION(pt_guarded_by(x))
#define PXNE_ACQUIRED_BEFORE(...) PXNE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define PXNE_ACQUIRED_AFTER(...) PXNE_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define PXNE_REQUIRES(...) PXNE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define PXNE_ACQUIRE(...) PXNE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define PXNE_RELEASE(...) PXNE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The first argument is the return value that means the lock was taken.
#define PXNE_TRY_ACQUIRE(...) PXNE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define PXNE_EXCLUDES(...) PXNE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// Makes no run-time check; the analysis just takes the lock as held.
#define PXNE_ASSERT_CAPABILITY(x) PXNE_THREAD_ANNOTATION(assert_capability(x))
#define PXNE_RETURN_CAPABILITY(x) PXNE_THREAD_ANNOTATION(lock_returned(x))
#define PXNE_NO_THREAD_SAFETY_ANALYSIS PXNE_THREAD_ANNOTATION(no_thread_safety_analysis)
