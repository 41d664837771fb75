// The iteration unit's W cache: a perspective-correct iteration may keep the
// reciprocal W it computed, and later iterations at the same sample position
// read it instead of iterating W again. Which iterations write and which read
// the cache is decided over the whole program, across calls.
#ifndef ZOR_OPT_ITERATION_WCACHE_H
#define ZOR_OPT_ITERATION_WCACHE_H

#include "ir/cfg.h"

// What the cache holds, or what the code after a point wants it to hold.
typedef enum WCACHE_STATE_TAG : ZEL_UINT32 {
	WCACHED_UNINITIALIZED = 0,
	// Nothing usable.
	WCACHED_NONE = 1,
	// W for sample mode 0, 1 or 2.
	WCACHED_MODE0 = 2,
	WCACHED_MODE1 = 3,
	WCACHED_MODE2 = 4,
	// Different or several values meet.
	WCACHED_CONFLICT = 5,
} WCACHE_STATE;

// IFITERATIONP eWCacheMode: iterates its own W, also writes it to the cache,
// or reads W from the cache.
#define ITERATION_WCACHE_MODE_OWN 1U
#define ITERATION_WCACHE_MODE_WRITE 2U
#define ITERATION_WCACHE_MODE_READ 3U

// Source of an IFITERATIONP that names the cache when it reads it.
#define ITERATION_WCACHE_SRC 3U

// Runs after register allocation.
void ComputeIterationWriteCache(ZOR_STATE *psState);

#endif // ZOR_OPT_ITERATION_WCACHE_H
