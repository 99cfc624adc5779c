#pragma once

// Clang's thread-safety annotations, checked by clang-tidy (-Wthread-safety,
// see scripts/clang_tidy.sh); other compilers ignore them. They state in the
// code what the comments used to: which mutex guards which member.

#if defined(__clang__)
#define GAVELRY_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define GAVELRY_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) GAVELRY_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY GAVELRY_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) GAVELRY_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) GAVELRY_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) GAVELRY_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) GAVELRY_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) GAVELRY_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
