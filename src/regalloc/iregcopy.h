// Internal-register copies: after colouring, reads of a temporary that an
// earlier IFOP of the block also reads or writes in the same format take a
// copy that the IFOP writes into a free internal register through its second
// destination.
#ifndef ZOR_REGALLOC_IREGCOPY_H
#define ZOR_REGALLOC_IREGCOPY_H

#include "regalloc/regalloc_state.h"

// Internal registers the live set can describe (eight to a word).
#define IREGCOPY_MAX_IREGS 32U
// Instructions a reader looks back over for a copy: fewer copies, never a
// walk over the whole block per read.
#define IREGCOPY_WINDOW_MAX_INSTS 64U

typedef struct IREG_LIVESET_TAG {
	// Internal registers with any live channel.
	ZEL_UINT32 uIRegCount;
	// Four channel bits per register, register r in word r / 8.
	ZEL_UINT32 auChans[IREGCOPY_MAX_IREGS / 8U];
} IREG_LIVESET;

typedef struct IREGCOPY_CONTEXT_TAG {
	REGALLOC_STATE *psRegState;
	ZEL_UINT32 uNumIRegs;
	ZEL_UINT32 bChanged;
} IREGCOPY_CONTEXT;

// Block function; pvContext: IREGCOPY_CONTEXT. The colouring's application
// runs it over every block of the program when uNumIRegs is not 0.
void IRegCopy_ProcessBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext);

// Whether an operand is an internal register (of that type, or a temporary
// coloured to one), and its number.
ZEL_BOOL IRegCopy_GetInternalReg(const IREGCOPY_CONTEXT *psContext, const ARG *psArg, ZEL_UINT32 *puNum);

// Sources tied to a destination: never redirected.
ZEL_BOOL IsLinkedSrc(const INST *psInst, ZEL_UINT32 uArg);

void IRegLiveSet_AddChans(IREG_LIVESET *psLiveSet, ZEL_UINT32 uReg, ZEL_UINT32 uMask);

#endif // ZOR_REGALLOC_IREGCOPY_H
