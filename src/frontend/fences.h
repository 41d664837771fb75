// Fences and cache control: memory barriers on the memory kinds an input
// fence names, ordered by the instruction's C11 level and scope.
#ifndef ZOR_FRONTEND_FENCES_H
#define ZOR_FRONTEND_FENCES_H

#include "frontend/convert_sequence.h"

// Fence-kind bits of an input fence's memory flags.
#define FENCE_KIND_LOCAL 0x400000U
#define FENCE_KIND_GLOBAL 0x800000U
#define FENCE_KIND_IMAGE 0x1000000U

#endif // ZOR_FRONTEND_FENCES_H
