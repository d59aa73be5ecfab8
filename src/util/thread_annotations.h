// Clang thread-safety annotations; empty on other compilers. Checked by the clang-tsa preset.
#pragma once

#if defined(__clang__)
// Every macro below expands through this one, so this branch alone decides whether annotations
// reach the compiler.
#define CORE_TSA(x) __attribute__((x))
#else
#define CORE_TSA(x)
#endif

#define CAPABILITY(x) CORE_TSA(capability(x))
#define SCOPED_CAPABILITY CORE_TSA(scoped_lockable)
#define GUARDED_BY(x) CORE_TSA(guarded_by(x))
// Protects the pointed-to data; the pointer itself may be read without the lock.
#define PT_GUARDED_BY(x) CORE_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) CORE_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) CORE_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) CORE_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) CORE_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) CORE_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) CORE_TSA(release_capability(__VA_ARGS__))
// The first argument is the return value that means the lock was taken, e.g. TRY_ACQUIRE(true).
#define TRY_ACQUIRE(...) CORE_TSA(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) CORE_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS CORE_TSA(no_thread_safety_analysis)
