// Move grouping: a move (IMOV or IMOV_BIT) merges with an earlier move or
// foldable ALU instruction of its block into one instruction with two
// results: an IINTHW or IFOP double move, or an IFOP or IUDOT8 whose second
// destination takes a source or the result. The first run works on virtual
// registers during colouring and restricts the destinations' pools; the
// second works on hardware registers after colouring.
#ifndef ZOR_REGALLOC_GROUPMOVES_H
#define ZOR_REGALLOC_GROUPMOVES_H

#include "regalloc/regalloc_state.h"

// Instructions the conflict search looks back over: fewer merges, never a
// walk over the whole block per move.
#define GROUPMOVES_SEARCH_MAX_INSTS 64U

typedef enum GROUPMOVES_KIND_TAG : ZEL_UINT32 {
	GROUPMOVES_KIND_INTHW_DOUBLE = 0,
	GROUPMOVES_KIND_FOP_DOUBLE = 1,
	GROUPMOVES_KIND_ALU_COPY = 2,
	GROUPMOVES_KIND_INTHW_CONSECUTIVE = 3,
} GROUPMOVES_KIND;

typedef struct GROUPMOVES_CONTEXT_TAG {
	// The allocator's state in the first run; NULL in the second.
	REGALLOC_STATE *psRegState;
	ZEL_UINT32 bAllocating;
	ZEL_UINT32 bChanged;
} GROUPMOVES_CONTEXT;

// Block function; pvContext: GROUPMOVES_CONTEXT.
void GroupMoves_ProcessBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext);

// An IUDOT8 with one used destination, or an IFOP that leaves its second
// destination unused.
ZEL_BOOL IsFoldableALU(ZOR_STATE *psState, const INST *psInst);

#endif // ZOR_REGALLOC_GROUPMOVES_H
