// Clang thread-safety annotations; empty for other compilers.
#pragma once

#if defined(__clang__)
#define KVR_THREAD_ANNOTATION(x) __attribute__((x))
#else
// Expanding to nothing keeps the attributes away from compilers that may not know them.
#define KVR_THREAD_ANNOTATION(x)
#endif

#define KVR_CAPABILITY(x) KVR_THREAD_ANNOTATION(capability(x))
#define KVR_GUARDED_BY(x) KVR_THREAD_ANNOTATION(guarded_by(x))
// The caller must hold the capability on entry and still holds it on return; with KVR_EXCLUDES it
// must not hold it.
#define KVR_REQUIRES(...) KVR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KVR_ACQUIRE(...) KVR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KVR_RELEASE(...) KVR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KVR_EXCLUDES(...) KVR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KVR_SCOPED_CAPABILITY KVR_THREAD_ANNOTATION(scoped_lockable)
#define KVR_NO_THREAD_SAFETY_ANALYSIS KVR_THREAD_ANNOTATION(no_thread_safety_analysis)
