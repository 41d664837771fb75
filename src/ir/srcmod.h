// Source modifiers: negate, absolute value, floor, clamp and component select,
// kept per modifier-bearing source in the instruction's parameter record.
#ifndef ZOR_IR_SRCMOD_H
#define ZOR_IR_SRCMOD_H

#include "zor/state.h"

struct INST_TAG;

typedef struct SRC_MOD_TAG {
	ZEL_UINT32 bNegate;
	ZEL_UINT32 bAbsolute;
	ZEL_UINT32 bFlr;
	ZEL_UINT32 uComponent;
	ZEL_UINT32 bClamp;
} SRC_MOD;

#define MAX_MODIFIER_SOURCES 4U
#define MAX_FLTCOMPARE_MODIFIER_SOURCES 2U

inline void ClearSourceModifier(SRC_MOD *psMod)
{
	psMod->bNegate = 0;
	psMod->bAbsolute = 0;
	psMod->bFlr = 0;
	psMod->uComponent = 0;
	psMod->bClamp = 0;
}

// The modifier record of source uArgIdx, or NULL when its type keeps none.
SRC_MOD *GetSourceModifier(ZOR_STATE *psState, const struct INST_TAG *psInst, ZEL_UINT32 uArgIdx);

// Clears source uArgIdx's modifier for the types that keep one per source.
void ResetSourceModifier(ZOR_STATE *psState, struct INST_TAG *psInst, ZEL_UINT32 uArgIdx);

// Flips the negate flag of a source that has a modifier record.
void InvertNegateModifier(ZOR_STATE *psState, struct INST_TAG *psInst, ZEL_UINT32 uArgIdx);

#endif // ZOR_IR_SRCMOD_H
