// Source modifiers: negate, absolute value, floor, clamp and component select,
// kept per modifier-bearing source in the instruction's parameter record.
#ifndef ZOR_IR_SRCMOD_H
#define ZOR_IR_SRCMOD_H

#include "base/state.h"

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

// Negate, absolute, floor or clamp set; the component select does not count.
inline ZEL_BOOL IsSourceModifierUsed(const SRC_MOD *psMod)
{
	return (psMod->bNegate || psMod->bAbsolute || psMod->bFlr || psMod->bClamp) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL HasAnySourceModifier(ZOR_STATE *psState, const struct INST_TAG *psInst, ZEL_UINT32 uArgIdx);
ZEL_BOOL InstHasAnySourceModifier(ZOR_STATE *psState, const struct INST_TAG *psInst);
ZEL_BOOL HasAbsoluteOrFloorModifier(ZOR_STATE *psState, const struct INST_TAG *psInst, ZEL_UINT32 uArgIdx);

// One flag each; 0 when the source keeps no modifier.
ZEL_BOOL GetNegateModifier(ZOR_STATE *psState, const struct INST_TAG *psInst, ZEL_UINT32 uArgIdx);
ZEL_BOOL GetAbsoluteModifier(ZOR_STATE *psState, const struct INST_TAG *psInst, ZEL_UINT32 uArgIdx);
ZEL_BOOL GetFloorModifier(ZOR_STATE *psState, const struct INST_TAG *psInst, ZEL_UINT32 uArgIdx);
// The source must keep a modifier.
void SetNegateModifier(ZOR_STATE *psState, struct INST_TAG *psInst, ZEL_UINT32 uArgIdx, ZEL_BOOL bValue);
void SetAbsoluteModifier(ZOR_STATE *psState, struct INST_TAG *psInst, ZEL_UINT32 uArgIdx, ZEL_BOOL bValue);
void SetFloorModifier(ZOR_STATE *psState, struct INST_TAG *psInst, ZEL_UINT32 uArgIdx, ZEL_BOOL bValue);
void InvertNegateModifier(ZOR_STATE *psState, struct INST_TAG *psInst, ZEL_UINT32 uArgIdx);
// Sets negate only where the source keeps a modifier.
void SetNegateModifierIfAny(ZOR_STATE *psState, struct INST_TAG *psInst, ZEL_UINT32 uArgIdx, ZEL_BOOL bValue);

ZEL_UINT32 GetSourceComponent(ZOR_STATE *psState, const struct INST_TAG *psInst, ZEL_UINT32 uArgIdx);
void SetSourceComponent(ZOR_STATE *psState, struct INST_TAG *psInst, ZEL_UINT32 uArgIdx, ZEL_UINT32 uComponent);
void SetSourceModifier(ZOR_STATE *psState, struct INST_TAG *psInst, ZEL_UINT32 uArgIdx, const SRC_MOD *psMod);

ZEL_BOOL EqualSourceModifiers(ZOR_STATE *psState, const struct INST_TAG *psInst1, ZEL_UINT32 uArg1,
                              const struct INST_TAG *psInst2, ZEL_UINT32 uArg2);
ZEL_BOOL EqualSrcsAndModifiers(ZOR_STATE *psState, const struct INST_TAG *psInst1, ZEL_UINT32 uInst1SrcIdx,
                               const struct INST_TAG *psInst2, ZEL_UINT32 uInst2SrcIdx);

// Whether applying psFirst to a value already read through psSecond is one
// modifier; psOut, when given, receives it. Either may be NULL (no modifier).
ZEL_BOOL CombineSourceModifiers(const SRC_MOD *psFirst, const SRC_MOD *psSecond, SRC_MOD *psOut);
ZEL_BOOL CanApplySourceModifier(ZOR_STATE *psState, const struct INST_TAG *psInst, ZEL_UINT32 uArg,
                                const SRC_MOD *psMod, SRC_MOD *psOut);
void ApplySourceModifier(ZOR_STATE *psState, struct INST_TAG *psInst, ZEL_UINT32 uArg, const SRC_MOD *psMod);

// Whether the opcode accepts the asked-for modifiers on source uArg.
ZEL_BOOL IsSourceModifierSupported(ZOR_STATE *psState, const struct INST_TAG *psInst, ZEL_UINT32 uArg,
                                   ZEL_BOOL bNegate, ZEL_BOOL bAbsolute, ZEL_BOOL bFloor, ZEL_UINT32 uComponent);

ZEL_FLOAT ApplyFloatSourceModifiers(const SRC_MOD *psMod, ZEL_FLOAT fValue);
ZEL_FLOAT ApplySourceModifierToValue(ZOR_STATE *psState, const struct INST_TAG *psInst, ZEL_UINT32 uArg,
                                     ZEL_FLOAT fValue);

void MoveSrcAndModifier(ZOR_STATE *psState, struct INST_TAG *psDestInst, ZEL_UINT32 uDestArgIdx,
                        struct INST_TAG *psSrcInst, ZEL_UINT32 uSrcArgIdx);
void CopySrcAndModifier(ZOR_STATE *psState, struct INST_TAG *psDestInst, ZEL_UINT32 uDestArgIdx,
                        const struct INST_TAG *psSrcInst, ZEL_UINT32 uSrcArgIdx);
void SwapSrcsAndModifiers(ZOR_STATE *psState, struct INST_TAG *psInst, ZEL_UINT32 uSrc1Idx, ZEL_UINT32 uSrc2Idx);
void CommuteSrc01(ZOR_STATE *psState, struct INST_TAG *psInst);

void SetDestModFlag(ZOR_STATE *psState, struct INST_TAG *psInst);
ZEL_BOOL GetDestModFlag(ZOR_STATE *psState, const struct INST_TAG *psInst);

#endif // ZOR_IR_SRCMOD_H
