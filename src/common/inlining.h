// SPDX-License-Identifier: MIT
// Inlining hints where the compiler's own choice costs: the element reads of
// the bit reader belong in their callers (a call per element would cost more
// than the read), rarely taken paths stay out of the loops they sit in, and
// a flattened function takes in every call it makes that the compiler can
// see (with link-time optimisation, across files too) down to the ones
// marked ZQPS_NOINLINE.
#ifndef ZQPS_INLINING_H
#define ZQPS_INLINING_H

#if defined(__GNUC__)
#define ZQPS_ALWAYS_INLINE inline __attribute__((always_inline))
#define ZQPS_NOINLINE __attribute__((noinline))
#define ZQPS_FLATTEN __attribute__((flatten))
#else
#define ZQPS_ALWAYS_INLINE inline
#define ZQPS_NOINLINE
#define ZQPS_FLATTEN
#endif

#endif
