// The input's memory flags on intermediate accesses: C11 memory order and
// scope, cache mode and persistence, and the buffer type an address space
// labels its memory dependencies with.
#ifndef ZOR_FRONTEND_MEMORY_FLAGS_H
#define ZOR_FRONTEND_MEMORY_FLAGS_H

#include "api/talvern.h"
#include "base/state.h"
#include "ir/inst.h"

// Bits of INPUT_INST::uMemoryFlags.
#define TV_MEMFLAG_PERSIST_1 0x1U
#define TV_MEMFLAG_PERSIST_2 0x2U
#define TV_MEMFLAG_PERSIST_3 0x4U
#define TV_MEMFLAG_C11_LEVEL_SHIFT 4U
#define TV_MEMFLAG_C11_LEVEL_MASK 0x1F0U
#define TV_MEMFLAG_C11_SCOPE_SHIFT 9U
#define TV_MEMFLAG_C11_SCOPE_MASK 0x3E00U
#define TV_MEMFLAG_CACHE_MODE_MASK 0xFC000U
#define TV_MEMFLAG_NO_PIXEL_GUARD 0x200000U
#define TV_MEMFLAG_ACCESS_FLAG 0x2000000U
#define TV_MEMFLAG_STORE_FLAG 0x4000000U
#define TV_MEMFLAG_RANGE_CHECK 0x8000000U

// Address spaces of the memory opcodes' address-space source.
#define TALVERN_ADDRESS_SPACE_PRIVATE 0U
#define TALVERN_ADDRESS_SPACE_GLOBAL 1U
#define TALVERN_ADDRESS_SPACE_LOCAL 2U
#define TALVERN_ADDRESS_SPACE_CONSTANT 3U

// Level and scope (1..5, or 0 for none) of the instruction's flags. Two level
// bits, two scope bits or a scope without a level are refused.
void GetC11MemoryOrder(ZOR_STATE *psState, const INPUT_INST *psInputInst, ZEL_UINT32 *peLevel, ZEL_UINT32 *peScope);
// Writes level and scope into psInst's cache details; a level needs a scope.
void SetC11MemoryOrder(ZOR_STATE *psState, const INPUT_INST *psInputInst, INST *psInst);
// Memory order, cache mode (with the default dependencies a mode brings) and
// cache persistence of a load, respectively a buffer store.
void ApplyLoadCacheFlags(ZOR_STATE *psState, const INPUT_INST *psInputInst, INST *psInst);
void ApplyStoreCacheFlags(ZOR_STATE *psState, const INPUT_INST *psInputInst, INST *psInst);
// The memory-dependency buffer type of an immediate address-space source.
ZEL_UINT32 GetAddressSpaceBufferType(ZOR_STATE *psState, const INPUT_REGISTER *psASpaceSrc);

#endif // ZOR_FRONTEND_MEMORY_FLAGS_H
