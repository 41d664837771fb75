// The execution pipes of a shader core: how each one delivers its results,
// which decides where fences are needed between dependent instructions.
#ifndef ZOR_HW_HW_PIPES_H
#define ZOR_HW_HW_PIPES_H

#include "base/state.h"

// Pipes are numbered as the intermediate code's INST_PIPE values.
#define HW_PIPE_COUNT 21U

typedef struct PIPE_DESC_TAG {
	// Results come back in issue order: a dependent of the same pipe needs no fence.
	ZEL_UINT32 bInOrder;
	ZEL_UINT32 uWord1;
	// Two writes of the pipe may complete out of order, so a write after a
	// write inside the pipe still needs a fence.
	ZEL_UINT32 bWritesOutOfOrder;
	// Every instruction of the pipe must set a fence, even one nothing waits on.
	ZEL_UINT32 bAlwaysAttachFence;
} PIPE_DESC;

extern const PIPE_DESC g_asPipeDesc[HW_PIPE_COUNT];

#endif // ZOR_HW_HW_PIPES_H
