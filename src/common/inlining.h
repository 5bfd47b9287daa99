// Inlining hints where the compiler's own choice costs: the element reads of
// the bit reader belong in their callers (a call per element would cost more
// than the read), and rarely taken paths stay out of the loops they sit in.
#ifndef ZQPS_INLINING_H
#define ZQPS_INLINING_H

#if defined(__GNUC__)
#define ZQPS_ALWAYS_INLINE inline __attribute__((always_inline))
#define ZQPS_NOINLINE __attribute__((noinline))
#else
#define ZQPS_ALWAYS_INLINE inline
#define ZQPS_NOINLINE
#endif

#endif
