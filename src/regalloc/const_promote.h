// Constant-buffer loads: promotion into driver-loaded shared registers and
// lowering of the rest into memory fetches. The two call each other: the
// promotion lowers what it does not place, and the lowering reads the
// promotion's ranges.
#ifndef ZOR_REGALLOC_CONST_PROMOTE_H
#define ZOR_REGALLOC_CONST_PROMOTE_H

#include "ir/cfg.h"

struct TREE_MAP_TAG;
struct DRIVER_CONST_TAG;

// One declared offset range of one buffer range that loads fall into.
typedef struct CP_RANGE_TAG {
	// Buffer numbers, end exclusive.
	ZEL_UINT32 uBufferStart;
	ZEL_UINT32 uBufferEnd;
	// Index into the first buffer's declared ranges.
	ZEL_UINT32 uRangeIdx;
	ZEL_UINT32 eFormat;
	// First and last dword.
	ZEL_UINT32 uRangeStart;
	ZEL_UINT32 uRangeLast;
	ZEL_UINT32 uSize;
	ZEL_UINT32 bNoRemap;
	ZEL_UINT32 bHasDynamicLoads;
	ZEL_UINT32 uNumLoads;
	// Creation order: ties of the candidate order.
	ZEL_UINT32 uSeq;
	// Still a candidate for promotion as a whole.
	ZEL_UINT32 bCandidate;
	struct CP_LOAD_TAG *psLoadHead;
	struct CP_LOAD_TAG *psLoadTail;
} CP_RANGE;

// A group of static loads of one dword of one buffer.
typedef struct CP_GROUP_TAG {
	ZEL_UINT32 uBuffer;
	ZEL_UINT32 uOffset;
	// Loads not yet rewritten.
	ZEL_UINT32 uNumLoads;
	ZEL_UINT32 bCandidate;
	struct CP_LOAD_TAG *psLoadHead;
	struct CP_LOAD_TAG *psLoadTail;
} CP_GROUP;

typedef struct CP_LOAD_TAG {
	INST *psInst;
	CP_RANGE *psRange;
	CP_GROUP *psGroup;
	struct CP_LOAD_TAG *psRangeNext;
	struct CP_LOAD_TAG *psGroupNext;
	ZEL_UINT32 bRewritten;
} CP_LOAD;

// The pass's working state; everything in it is freed before the pass returns.
typedef struct CP_STATE_TAG {
	// Buffer-number ranges selected at run time, by their first buffer.
	TALVERN_CONST_RANGE asDynRange[TV_CONSTBUFFERID_COUNT];
	ZEL_UINT32 abDynRange[TV_CONSTBUFFERID_COUNT];
	// Per dynamic range (by first buffer): one past the highest dword a load
	// with an immediate dynamic offset reads.
	ZEL_UINT32 auDynRangeReach[TV_CONSTBUFFERID_COUNT];
	ZEL_UINT32 bDynamicallyIndexedConstantBuffers;
	// Buffers an ILOADCONST reads.
	ZEL_UINT32 abReferenced[TV_CONSTBUFFERID_COUNT];
	// uGlobalId -> CP_RANGE.
	struct TREE_MAP_TAG *psInstRangeMap;
	// (buffer-range start, declared range) -> CP_RANGE, and every range in creation order.
	struct TREE_MAP_TAG *psRangeMap;
	CP_RANGE **apsRanges;
	ZEL_UINT32 uNumRanges;
	ZEL_UINT32 uRangesAlloc;
	// (buffer, dword) -> CP_GROUP, and the groups in that order once listed.
	struct TREE_MAP_TAG *psGroupMap;
	CP_GROUP **apsGroups;
	ZEL_UINT32 uNumGroups;
	// Every load record, for freeing.
	CP_LOAD **apsLoads;
	ZEL_UINT32 uNumLoads;
	ZEL_UINT32 uLoadsAlloc;
	// Moves made by rewriting loads, to be propagated into their uses.
	INST **apsMoves;
	ZEL_UINT32 uNumMoves;
	ZEL_UINT32 uMovesAlloc;
	// Per buffer: its declared ranges as disjoint pieces (the first range
	// holding each dword), and its loaded ranges as disjoint pieces.
	struct CP_PIECES_TAG *asDeclared;
	struct TREE_MAP_TAG *apsLoadedPieces[TV_CONSTBUFFERID_COUNT];
} CP_STATE;

// The declared range (index into the buffer's ranges) holding uDword, or ZOR_UNDEF.
ZEL_UINT32 CPFindDeclaredRange(const CP_STATE *psCPState, ZEL_UINT32 uBuffer, ZEL_UINT32 uDword);
// The range record of a load, or NULL.
CP_RANGE *CPGetLoadRange(const CP_STATE *psCPState, const INST *psLoad);

// Appends uCount dwords from uStart to the buffer's loaded ranges; refuses a
// table the mapping's 16-bit offsets cannot hold.
void AddConstBufferLoadedRange(ZOR_STATE *psState, CP_STATE *psCPState, ZEL_UINT32 uBuffer, ZEL_UINT32 uStart,
                               ZEL_UINT32 eFormat, ZEL_UINT32 uCount);
// The dword offset of uDword in the buffer's compacted copy, or ZOR_UNDEF.
ZEL_UINT32 FindConstBufferLoadedOffset(const CP_STATE *psCPState, ZEL_UINT32 uBuffer, ZEL_UINT32 uDword);

// The buffer's size constant with uNum (0 bytes, 4 dwords, 2 the third
// word), made when missing and the budget allows.
ZEL_BOOL FindBufferRangeConst(ZOR_STATE *psState, ZEL_UINT32 uBuffer, ZEL_UINT32 uNum,
                              struct DRIVER_CONST_TAG **ppsConst);

// Replaces one ILOADCONST by its memory fetch.
void LowerConstLoadToMemory(ZOR_STATE *psState, CP_STATE *psCPState, INST *psLoad);
// The element distance from constant A to constant B of one register array.
ZEL_UINT32 GetConstArrayStride(ZOR_STATE *psState, const struct DRIVER_CONST_TAG *psConstA,
                               const struct DRIVER_CONST_TAG *psConstB);

void PromoteConstantBufferLoads(ZOR_STATE *psState);

#endif // ZOR_REGALLOC_CONST_PROMOTE_H
