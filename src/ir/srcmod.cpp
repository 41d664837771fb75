// Source modifiers: where each instruction type keeps them, how two combine
// into one, which opcodes accept which, and their effect on a constant.
#include "ir/srcmod.h"

#include <cmath>

#include "ir/inst.h"
#include "ir/inst_copy.h"
#include "ir/inst_types.h"
#include "ir/operand.h"

// The returned pointer leads into the instruction's own parameter record, so a write through it
// changes the instruction even though psInst is const; the setters below work that way. The
// descriptor's type picks which record is looked at, so the opcode must be the one the record was
// set up for.
SRC_MOD *GetSourceModifier(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArgIdx)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	switch (g_psInstDesc[psInst->eOpcode].eType) {
	case ZOR_INST_TYPE_FLOAT:
	case ZOR_INST_TYPE_INT32MOD:
		ZOR_ASSERT(uArgIdx < MAX_MODIFIER_SOURCES);
		return &psInst->u.psModifier->asSrcMod[uArgIdx];
	case ZOR_INST_TYPE_INT8ALU:
	case ZOR_INST_TYPE_INT16ALU:
		ZOR_ASSERT(uArgIdx < MAX_MODIFIER_SOURCES);
		return &psInst->u.psInt816->asSrcMod[uArgIdx];
	case ZOR_INST_TYPE_FLTCOMPARE:
		// Asking about source 2 or higher of a float compare is allowed and gives NULL, where the
		// types above assert.
		return uArgIdx < MAX_FLTCOMPARE_MODIFIER_SOURCES ? &psInst->u.psFltCompare->asSrcMod[uArgIdx] : nullptr;
	case ZOR_INST_TYPE_SINCOS:
		return uArgIdx == 0 ? &psInst->u.psSinCos->sAF32.sSrcMod : nullptr;
	case ZOR_INST_TYPE_AF32:
		return uArgIdx == 0 ? &psInst->u.psAF32->sSrcMod : nullptr;
	default:
		return nullptr;
	}
}

// Clears the component select and the clamp along with the other flags. It is stricter than
// GetSourceModifier for the two types with a single record: a source other than 0 asserts here,
// where the lookup gives NULL.
void ResetSourceModifier(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArgIdx)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	switch (g_psInstDesc[psInst->eOpcode].eType) {
	case ZOR_INST_TYPE_FLOAT:
	case ZOR_INST_TYPE_INT32MOD:
		ZOR_ASSERT_TEXT(uArgIdx < MAX_MODIFIER_SOURCES, "uArgIdx < ARRAY_SIZE(psInst->u.psModifier->asSrcMod)");
		ClearSourceModifier(&psInst->u.psModifier->asSrcMod[uArgIdx]);
		break;
	case ZOR_INST_TYPE_INT8ALU:
	case ZOR_INST_TYPE_INT16ALU:
		ZOR_ASSERT_TEXT(uArgIdx < MAX_MODIFIER_SOURCES, "uArgIdx < ARRAY_SIZE(psInst->u.psInt816->asSrcMod)");
		ClearSourceModifier(&psInst->u.psInt816->asSrcMod[uArgIdx]);
		break;
	case ZOR_INST_TYPE_SINCOS:
		ZOR_ASSERT(uArgIdx == 0);
		ClearSourceModifier(&psInst->u.psSinCos->sAF32.sSrcMod);
		break;
	case ZOR_INST_TYPE_AF32:
		ZOR_ASSERT(uArgIdx == 0);
		ClearSourceModifier(&psInst->u.psAF32->sSrcMod);
		break;
	default:
		// Float-compare modifiers and types without modifiers stay as they are.
		break;
	}
}

/* Queries and single flags. */

ZEL_BOOL HasAnySourceModifier(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArgIdx)
{
	ZOR_ASSERT(uArgIdx < GetArgumentCount(psInst));
	const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArgIdx);
	return (psMod != nullptr && IsSourceModifierUsed(psMod)) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL InstHasAnySourceModifier(ZOR_STATE *psState, const INST *psInst)
{
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		if (HasAnySourceModifier(psState, psInst, uArg)) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Negate and clamp do not count here, so a false answer does not mean that the source is
// unmodified.
ZEL_BOOL HasAbsoluteOrFloorModifier(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArgIdx)
{
	ZOR_ASSERT(uArgIdx < GetArgumentCount(psInst));
	const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArgIdx);
	return (psMod != nullptr && (psMod->bAbsolute || psMod->bFlr)) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL GetNegateModifier(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArgIdx)
{
	const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArgIdx);
	return psMod != nullptr ? psMod->bNegate : ZEL_FALSE;
}

ZEL_BOOL GetAbsoluteModifier(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArgIdx)
{
	const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArgIdx);
	return psMod != nullptr ? psMod->bAbsolute : ZEL_FALSE;
}

ZEL_BOOL GetFloorModifier(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArgIdx)
{
	const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArgIdx);
	return psMod != nullptr ? psMod->bFlr : ZEL_FALSE;
}

void SetNegateModifier(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArgIdx, ZEL_BOOL bValue)
{
	SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArgIdx);
	ZOR_ASSERT(psMod != NULL);
	psMod->bNegate = bValue;
}

void SetAbsoluteModifier(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArgIdx, ZEL_BOOL bValue)
{
	SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArgIdx);
	ZOR_ASSERT(psMod != NULL);
	psMod->bAbsolute = bValue;
}

void SetFloorModifier(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArgIdx, ZEL_BOOL bValue)
{
	SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArgIdx);
	ZOR_ASSERT(psMod != NULL);
	psMod->bFlr = bValue;
}

// The flags are whole words in which any nonzero value means set, so the new value is chosen by a
// test; flipping bits would turn 2 into another nonzero value.
void InvertNegateModifier(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArgIdx)
{
	SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArgIdx);
	ZOR_ASSERT(psMod != NULL);
	psMod->bNegate = psMod->bNegate ? ZEL_FALSE : ZEL_TRUE;
}

void SetNegateModifierIfAny(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArgIdx, ZEL_BOOL bValue)
{
	SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArgIdx);
	if (psMod != nullptr) {
		psMod->bNegate = bValue;
	}
}

// The record holding a component select: float compares keep none.
static SRC_MOD *GetComponentRecord(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArgIdx)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	switch (g_psInstDesc[psInst->eOpcode].eType) {
	case ZOR_INST_TYPE_FLOAT:
	case ZOR_INST_TYPE_INT8ALU:
	case ZOR_INST_TYPE_INT16ALU:
	case ZOR_INST_TYPE_INT32MOD:
	case ZOR_INST_TYPE_SINCOS:
	case ZOR_INST_TYPE_AF32:
		return GetSourceModifier(psState, psInst, uArgIdx);
	// This catches the float compares, whose records GetSourceModifier would return, so that a
	// select reads as 0 there and is not written.
	default:
		return nullptr;
	}
}

ZEL_UINT32 GetSourceComponent(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArgIdx)
{
	const SRC_MOD *psMod = GetComponentRecord(psState, psInst, uArgIdx);
	return psMod != nullptr ? psMod->uComponent : 0U;
}

void SetSourceComponent(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArgIdx, ZEL_UINT32 uComponent)
{
	SRC_MOD *psMod = GetComponentRecord(psState, psInst, uArgIdx);
	if (psMod != nullptr) {
		psMod->uComponent = uComponent;
	} else {
		// Without a record only component 0 can be expressed; a nonzero select would be lost, so
		// it asserts.
		ZOR_ASSERT(uComponent == 0);
	}
}

void SetSourceModifier(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArgIdx, const SRC_MOD *psMod)
{
	SRC_MOD *psTempSrcMod = GetSourceModifier(psState, psInst, uArgIdx);
	ZOR_ASSERT(psTempSrcMod != NULL);
	*psTempSrcMod = *psMod;
}

// Both sources must keep a record. The component select and the clamp count too, and the words are
// compared as they are, so two flags that are both set but hold different nonzero values differ.
ZEL_BOOL EqualSourceModifiers(ZOR_STATE *psState, const INST *psInst1, ZEL_UINT32 uArg1, const INST *psInst2,
                              ZEL_UINT32 uArg2)
{
	const SRC_MOD *psMod1 = GetSourceModifier(psState, psInst1, uArg1);
	const SRC_MOD *psMod2 = GetSourceModifier(psState, psInst2, uArg2);
	ZOR_ASSERT(psMod1 != NULL);
	ZOR_ASSERT(psMod2 != NULL);
	return (psMod1->bNegate == psMod2->bNegate && psMod1->bAbsolute == psMod2->bAbsolute &&
	        psMod1->bFlr == psMod2->bFlr && psMod1->uComponent == psMod2->uComponent &&
	        psMod1->bClamp == psMod2->bClamp)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

ZEL_BOOL EqualSrcsAndModifiers(ZOR_STATE *psState, const INST *psInst1, ZEL_UINT32 uInst1SrcIdx, const INST *psInst2,
                               ZEL_UINT32 uInst2SrcIdx)
{
	ZOR_ASSERT(uInst1SrcIdx < GetArgumentCount(psInst1));
	ZOR_ASSERT(uInst2SrcIdx < GetArgumentCount(psInst2));
	if (!EqualArgs(&psInst1->asArg[uInst1SrcIdx], &psInst2->asArg[uInst2SrcIdx])) {
		return ZEL_FALSE;
	}
	return EqualSourceModifiers(psState, psInst1, uInst1SrcIdx, psInst2, uInst2SrcIdx);
}

/* Combining modifiers. */

// A modifier as a 4-bit code; the component select takes no part.
#define SRCMOD_CODE_ABSOLUTE 0x1U
#define SRCMOD_CODE_CLAMP 0x2U
#define SRCMOD_CODE_NEGATE 0x4U
#define SRCMOD_CODE_FLOOR 0x8U
#define SRCMOD_CODE_COUNT 16U
#define XX (-1)

// Row: the modifier being applied (to the value first); column: the one the
// source already has (applied to the result). XX: no single modifier does
// both. A floor comes first in a modifier, so an existing floor takes no
// negate or absolute value from below it: floor(-x) is not -floor(x).
static const signed char g_aiCombinedSourceModifier[SRCMOD_CODE_COUNT][SRCMOD_CODE_COUNT] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {1, 1, 3, 3, 5, 5, 7, 7, XX, XX, XX, XX, XX, XX, XX, XX},
    {2, XX, 2, XX, 6, XX, 6, XX, 10, XX, 10, XX, 14, XX, 14, XX},
    {3, XX, 3, XX, 7, XX, 7, XX, XX, XX, XX, XX, XX, XX, XX, XX},
    {4, 1, XX, 3, 0, 5, XX, 7, XX, XX, XX, XX, XX, XX, XX, XX},
    {5, 1, XX, 3, 1, 5, XX, 7, XX, XX, XX, XX, XX, XX, XX, XX},
    {6, XX, XX, XX, 2, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX},
    {7, XX, XX, XX, 3, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX, XX},
    {8, XX, XX, XX, XX, XX, XX, XX, 8, XX, XX, XX, XX, XX, XX, XX},
    {9, 9, XX, XX, XX, XX, XX, XX, 9, 9, XX, XX, XX, XX, XX, XX},
    {10, XX, XX, XX, XX, XX, XX, XX, 10, XX, XX, XX, XX, XX, XX, XX},
    {11, XX, XX, XX, XX, XX, XX, XX, 11, XX, XX, XX, XX, XX, XX, XX},
    {12, XX, XX, XX, XX, XX, XX, XX, 12, XX, XX, XX, XX, XX, XX, XX},
    {13, XX, XX, XX, XX, XX, XX, XX, 13, XX, XX, XX, XX, XX, XX, XX},
    {14, XX, XX, XX, XX, XX, XX, XX, 14, XX, XX, XX, XX, XX, XX, XX},
    {15, XX, XX, XX, XX, XX, XX, XX, 15, XX, XX, XX, XX, XX, XX, XX},
};
#undef XX

// Any nonzero flag sets its bit, so negate with absolute gives 4 + 1 = 5. A NULL modifier gets 0,
// the same as one with no flag set, and row 0 and column 0 of the table return the other side
// unchanged.
static ZEL_UINT32 SourceModifierCode(const SRC_MOD *psMod)
{
	if (psMod == nullptr) {
		return 0;
	}
	return (psMod->bAbsolute ? SRCMOD_CODE_ABSOLUTE : 0U) | (psMod->bClamp ? SRCMOD_CODE_CLAMP : 0U) |
	       (psMod->bNegate ? SRCMOD_CODE_NEGATE : 0U) | (psMod->bFlr ? SRCMOD_CODE_FLOOR : 0U);
}

// Order matters. With negate first and absolute second, row 4, column 1 gives 1, as |-x| is |x|;
// the other way round, row 1, column 4 gives 5, which is -|x|. Two negates give 0 and cancel. A
// negate below a clamp gives no code, because a modifier clamps before it negates.
ZEL_BOOL CombineSourceModifiers(const SRC_MOD *psFirst, const SRC_MOD *psSecond, SRC_MOD *psOut)
{
	int iCombined = g_aiCombinedSourceModifier[SourceModifierCode(psFirst)][SourceModifierCode(psSecond)];
	if (iCombined < 0) {
		return ZEL_FALSE;
	}
	// On failure psOut is left as it was; passing NULL asks only whether the two combine.
	if (psOut != nullptr) {
		ZEL_UINT32 uCode = static_cast<ZEL_UINT32>(iCombined);
		// The select is that of psSecond, the modifier already on the source; one in psFirst does
		// not reach psOut.
		psOut->uComponent = psSecond != nullptr ? psSecond->uComponent : 0U;
		psOut->bAbsolute = (uCode & SRCMOD_CODE_ABSOLUTE) ? ZEL_TRUE : ZEL_FALSE;
		psOut->bClamp = (uCode & SRCMOD_CODE_CLAMP) ? ZEL_TRUE : ZEL_FALSE;
		psOut->bNegate = (uCode & SRCMOD_CODE_NEGATE) ? ZEL_TRUE : ZEL_FALSE;
		psOut->bFlr = (uCode & SRCMOD_CODE_FLOOR) ? ZEL_TRUE : ZEL_FALSE;
	}
	return ZEL_TRUE;
}

// Leaves the instruction alone and answers only whether the two modifiers merge into one record.
// Whether the opcode accepts the merged result is a separate question for
// IsSourceModifierSupported.
ZEL_BOOL CanApplySourceModifier(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, const SRC_MOD *psMod,
                                SRC_MOD *psOut)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	switch (g_psInstDesc[psInst->eOpcode].eType) {
	case ZOR_INST_TYPE_FLOAT:
	case ZOR_INST_TYPE_INT8ALU:
	case ZOR_INST_TYPE_INT16ALU:
	case ZOR_INST_TYPE_INT32MOD:
	case ZOR_INST_TYPE_FLTCOMPARE:
	case ZOR_INST_TYPE_SINCOS:
	case ZOR_INST_TYPE_AF32: {
		// A source without a record has nowhere to keep a modifier.
		const SRC_MOD *psExisting = GetSourceModifier(psState, psInst, uArg);
		if (psExisting == nullptr) {
			return ZEL_FALSE;
		}
		return CombineSourceModifiers(psMod, psExisting, psOut);
	}
	default:
		return ZEL_FALSE;
	}
}

// The merge must be possible, which CanApplySourceModifier tells beforehand. Applying a negate to
// a source that already has one clears the flag, and the source's component select survives.
void ApplySourceModifier(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArg, const SRC_MOD *psMod)
{
	SRC_MOD *psExistingSourceMod = GetSourceModifier(psState, psInst, uArg);
	ZOR_ASSERT(psExistingSourceMod != NULL);
	SRC_MOD sCombined;
	ZEL_BOOL bRet = CombineSourceModifiers(psMod, psExistingSourceMod, &sCombined);
	ZOR_ASSERT(bRet);
	*psExistingSourceMod = sCombined;
}

/* Which opcodes accept which modifiers. */

#define SRCMOD_MASK_ABSOLUTE 0x01U
// These bits differ from the SRCMOD_CODE ones: negate is 0x2 here and 0x4 there, floor 0x4 here
// and 0x8 there, so the two kinds of value must not be mixed. The clamp has no bit in these masks.
#define SRCMOD_MASK_NEGATE 0x02U
#define SRCMOD_MASK_FLOOR 0x04U
// Component n is bit 3 + n, so components 1 to 3 are 0x10, 0x20 and 0x40. The mask 0x73 therefore
// accepts all three with absolute and negate, but no floor.
#define SRCMOD_MASK_COMPONENT_SHIFT 3U

#define SRCMOD_MASK_MAX_SOURCES 3U

typedef struct SRCMOD_SUPPORT_TAG {
	ZEL_UINT32 uModCount;
	ZEL_UINT32 auMasks[SRCMOD_MASK_MAX_SOURCES];
} SRCMOD_SUPPORT;

static const SRCMOD_SUPPORT g_sNoSourceModifiers = {0, {0, 0, 0}};
static const SRCMOD_SUPPORT g_sFMovModifiers = {1, {0x7, 0, 0}};
// Both sources take absolute and negate (0x3), but only source 1 takes a floor as well (0x7).
static const SRCMOD_SUPPORT g_sFAddModifiers = {2, {0x3, 0x7, 0}};
static const SRCMOD_SUPPORT g_sFPowModifiers = {2, {0x3, 0x3, 0}};
static const SRCMOD_SUPPORT g_sFMulMadModifiers = {3, {0x3, 0x3, 0x7}};
static const SRCMOD_SUPPORT g_sOneSourceModifiers = {1, {0x3, 0, 0}};
static const SRCMOD_SUPPORT g_sIntMovModifiers = {1, {0x73, 0, 0}};
static const SRCMOD_SUPPORT g_sIntTwoSourceModifiers = {2, {0x73, 0x73, 0}};
static const SRCMOD_SUPPORT g_sIntMadModifiers = {3, {0x73, 0x73, 0x73}};
static const SRCMOD_SUPPORT g_sInt3264Modifiers = {3, {0x3, 0x3, 0x3}};

// The result is never NULL: an opcode with no entry gets the record with a count of 0.
static const SRCMOD_SUPPORT *GetSourceModifierSupport(IOPCODE eOpcode)
{
	switch (eOpcode) {
	case IFMOV:
		return &g_sFMovModifiers;
	case IFADD:
		return &g_sFAddModifiers;
	case IFPOW:
		return &g_sFPowModifiers;
	case IFMUL:
	case IFMAD:
		return &g_sFMulMadModifiers;
	case IFFRC:
	case IFRCP:
	case IFRSQ:
	case IFLOG:
	case IFLOG_HP:
	case IFEXP:
	case IFSQRT:
	case IFGCMP:
	case IFGEXP:
	case IFSIN:
	case IFCOS:
	case IFATANHP:
		return &g_sOneSourceModifiers;
	case IUMOV8:
	case IIMOV8:
	case IUMOV16:
	case IIMOV16:
		return &g_sIntMovModifiers;
	case IUADD8:
	case IUMUL8:
	case IIADD8:
	case IIMUL8:
	case IUADD16:
	case IUMUL16:
	case IIADD16:
	case IIMUL16:
		return &g_sIntTwoSourceModifiers;
	case IUMAD8:
	case IIMAD8:
	case IUMAD16:
	case IIMAD16:
		return &g_sIntMadModifiers;
	default:
		// This relies on the order of the opcode enum: an opcode placed between IADD64 and
		// ISMADD64 gets these masks without a case of its own.
		if (eOpcode >= IADD64 && eOpcode <= ISMADD64) {
			return &g_sInt3264Modifiers;
		}
		return &g_sNoSourceModifiers;
	}
}

// The answer comes from the opcode's masks; modifiers already on the source are not looked at, and
// there is no way to ask about a clamp. For IFADD a floor on source 0 fails, as 0x3 & 0x4 is 0,
// while on source 1 it passes, as 0x7 & 0x4 is not.
ZEL_BOOL IsSourceModifierSupported(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, ZEL_BOOL bNegate,
                                   ZEL_BOOL bAbsolute, ZEL_BOOL bFloor, ZEL_UINT32 uComponent)
{
	if (!bNegate && !bAbsolute && !bFloor && uComponent == 0) {
		return ZEL_TRUE;
	}
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	const SRCMOD_SUPPORT *psSupport = GetSourceModifierSupport(psInst->eOpcode);
	if (psSupport->uModCount == 0) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uModCount = psSupport->uModCount;
	// The 64-bit add keeps its second operand's modifier on source 3, past
	// the table: nothing more is put there.
	if (uArg >= uModCount && uArg < GetArgumentCount(psInst)) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT(uArg < uModCount);
	// Each modifier asked for needs its own bit, and one missing bit refuses the whole request.
	// Component 2 tests 1 << 5, or 0x20, which 0x73 has and 0x7 lacks.
	ZEL_UINT32 uMask = psSupport->auMasks[uArg];
	if (bAbsolute && (uMask & SRCMOD_MASK_ABSOLUTE) == 0) {
		return ZEL_FALSE;
	}
	if (bNegate && (uMask & SRCMOD_MASK_NEGATE) == 0) {
		return ZEL_FALSE;
	}
	if (bFloor && (uMask & SRCMOD_MASK_FLOOR) == 0) {
		return ZEL_FALSE;
	}
	// Components 1 to 3 are bits 4 to 6; no caller asks for more.
	if (uComponent != 0 && (uComponent > 3 || (uMask & (1U << (SRCMOD_MASK_COMPONENT_SHIFT + uComponent))) == 0)) {
		return ZEL_FALSE;
	}
	return ZEL_TRUE;
}

/* Constants. */

ZEL_FLOAT ApplyFloatSourceModifiers(const SRC_MOD *psMod, ZEL_FLOAT fValue)
{
	// The order is floor, absolute, clamp, negate, the one the combining table is built on. With
	// all four set, -1.5 becomes -2, 2, 1 and at last -1. With floor and negate, 1.5 gives -1;
	// negating first would give -2. The component select plays no part.
	if (psMod->bFlr) {
		fValue = std::floor(fValue);
	}
	// The magnitude, as the hardware's absolute clears the sign bit: -0.0
	// gives +0.0.
	if (psMod->bAbsolute) {
		fValue = std::fabs(fValue);
	}
	if (psMod->bClamp) {
		// The clamp comes before the negate, so a negative value clamps to a zero
		// of the negate's sign. NaN fails both tests and passes unchanged.
		if (fValue < 0.0f) {
			return psMod->bNegate ? -0.0f : 0.0f;
		}
		if (fValue > 1.0f) {
			fValue = 1.0f;
		}
	}
	if (psMod->bNegate) {
		fValue = -fValue;
	}
	return fValue;
}

ZEL_FLOAT ApplySourceModifierToValue(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, ZEL_FLOAT fValue)
{
	const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArg);
	return psMod != nullptr ? ApplyFloatSourceModifiers(psMod, fValue) : fValue;
}

/* Moving and copying sources with their modifiers. */

void MoveSrcAndModifier(ZOR_STATE *psState, INST *psDestInst, ZEL_UINT32 uDestArgIdx, INST *psSrcInst,
                        ZEL_UINT32 uSrcArgIdx)
{
	ZOR_ASSERT(uDestArgIdx < GetArgumentCount(psDestInst));
	ZOR_ASSERT(uSrcArgIdx < GetArgumentCount(psSrcInst));
	MoveSrc(psState, psDestInst, uDestArgIdx, psSrcInst, uSrcArgIdx);
	ZOR_ASSERT(psDestInst->eOpcode < IOPCODE_MAX);
	ZOR_ASSERT(psSrcInst->eOpcode < IOPCODE_MAX);
	ZOR_INST_TYPE eDestType = g_psInstDesc[psDestInst->eOpcode].eType;
	ZOR_ASSERT(eDestType == g_psInstDesc[psSrcInst->eOpcode].eType);
	switch (eDestType) {
	case ZOR_INST_TYPE_INT8ALU:
	case ZOR_INST_TYPE_INT16ALU:
	case ZOR_INST_TYPE_INT32MOD: {
		ZOR_ASSERT(uSrcArgIdx < MAX_MODIFIER_SOURCES);
		// The destination's record is looked up with its own bound check.
		SRC_MOD *psDestMod = GetSourceModifier(psState, psDestInst, uDestArgIdx);
		*psDestMod = *GetSourceModifier(psState, psSrcInst, uSrcArgIdx);
		break;
	}
	// Float instructions end here as well: this function handles the three integer types, while
	// CopySrcAndModifier takes whatever keeps a modifier on both sides.
	default:
		ZOR_UNREACHABLE();
	}
}

// The two instructions may differ in type as long as each keeps a modifier for its source. The
// destination's old modifier is overwritten, not combined, and the source instruction is left
// unchanged.
void CopySrcAndModifier(ZOR_STATE *psState, INST *psDestInst, ZEL_UINT32 uDestArgIdx, const INST *psSrcInst,
                        ZEL_UINT32 uSrcArgIdx)
{
	ZOR_ASSERT(uDestArgIdx < GetArgumentCount(psDestInst));
	ZOR_ASSERT(uSrcArgIdx < GetArgumentCount(psSrcInst));
	SetSrcFromArg(psState, psDestInst, uDestArgIdx, &psSrcInst->asArg[uSrcArgIdx]);
	const SRC_MOD *psSrcModifier = GetSourceModifier(psState, psSrcInst, uSrcArgIdx);
	SRC_MOD *psDestModifier = GetSourceModifier(psState, psDestInst, uDestArgIdx);
	ZOR_ASSERT(psSrcModifier != NULL);
	ZOR_ASSERT(psDestModifier != NULL);
	*psDestModifier = *psSrcModifier;
}

template <typename T>
static void SwapValues(T *psA, T *psB)
{
	T sSaved = *psA;
	*psA = *psB;
	*psB = sSaved;
}

// Modifiers, and record fields that name a source by its index, have to move with the operands, or
// they would apply to the wrong value. Which fields those are depends on the type, hence the
// cases.
void SwapSrcsAndModifiers(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrc1Idx, ZEL_UINT32 uSrc2Idx)
{
	SwapSrcs(psState, psInst, uSrc1Idx, psInst, uSrc2Idx);
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	switch (g_psInstDesc[psInst->eOpcode].eType) {
	case ZOR_INST_TYPE_FLTCOMPARE:
		// The two indices must lie on the same side of 2, since a modifier swapped to a source
		// without a record would be lost. The test type is not touched, so a caller that swaps the
		// compared values of a less-than needs the type from SwapTestTypeOperands as well.
		if (uSrc1Idx < MAX_FLTCOMPARE_MODIFIER_SOURCES) {
			ZOR_ASSERT(uSrc2Idx < MAX_FLTCOMPARE_MODIFIER_SOURCES);
			SwapValues(&psInst->u.psFltCompare->asSrcMod[uSrc1Idx], &psInst->u.psFltCompare->asSrcMod[uSrc2Idx]);
		} else {
			ZOR_ASSERT(uSrc2Idx >= MAX_FLTCOMPARE_MODIFIER_SOURCES);
		}
		break;
	case ZOR_INST_TYPE_FLOAT:
	case ZOR_INST_TYPE_INT8ALU:
	case ZOR_INST_TYPE_INT16ALU:
	case ZOR_INST_TYPE_INT32MOD:
		ZOR_ASSERT(uSrc1Idx < MAX_MODIFIER_SOURCES);
		ZOR_ASSERT(uSrc2Idx < MAX_MODIFIER_SOURCES);
		SwapValues(&psInst->u.psModifier->asSrcMod[uSrc1Idx], &psInst->u.psModifier->asSrcMod[uSrc2Idx]);
		break;
	case ZOR_INST_TYPE_INTHW: {
		ZOR_ASSERT(uSrc1Idx < INTHW_SOURCE_COUNT);
		ZOR_ASSERT(uSrc2Idx < INTHW_SOURCE_COUNT);
		INTHW_PARAMS *psIntHw = psInst->u.psIntHw;
		SwapValues(&psIntHw->asSrcMod[uSrc1Idx], &psIntHw->asSrcMod[uSrc2Idx]);
		// The bypasses follow their sources.
		ZEL_UINT32 *apuBypass[] = {&psIntHw->uBypass0, &psIntHw->uBypass1};
		// Swapping sources 0 and 1 with bypasses 1 and 2 leaves them 0 and 2. The else keeps an
		// index just changed from being changed back.
		for (ZEL_UINT32 *puBypass : apuBypass) {
			if (*puBypass == uSrc1Idx) {
				*puBypass = uSrc2Idx;
			} else if (*puBypass == uSrc2Idx) {
				*puBypass = uSrc1Idx;
			}
		}
		break;
	}
	case ZOR_INST_TYPE_DOT8: {
		ZOR_ASSERT(uSrc1Idx < 2);
		ZOR_ASSERT(uSrc2Idx < 2);
		// Which source's product goes to the second destination.
		if (psInst->uDestCount > 1 && psInst->asDest[1].uType != ZOR_REGTYPE_UNUSEDDEST) {
			ZEL_UINT32 *puWord = &psInst->u.psDot8->uWord0;
			// With two sources the swap turns 0 into 1 and 1 into 0; another value stays.
			if (*puWord == 0) {
				*puWord = 1;
			} else if (*puWord == 1) {
				*puWord = 0;
			}
		}
		break;
	}
	default:
		break;
	}
}

void CommuteSrc01(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_SRC01COMMUTE);
	SwapSrcsAndModifiers(psState, psInst, 0, 1);
}

/* The destination modifier flag. */

void SetDestModFlag(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	switch (g_psInstDesc[psInst->eOpcode].eType) {
	case ZOR_INST_TYPE_FLOAT:
	case ZOR_INST_TYPE_INT8ALU:
	case ZOR_INST_TYPE_INT16ALU:
	case ZOR_INST_TYPE_INT32MOD:
		psInst->u.psModifier->bDestMod = ZEL_TRUE;
		break;
	// GetDestModFlag answers false for these types, but a request to set the flag cannot be met,
	// so it must not come here.
	default:
		ZOR_UNREACHABLE();
	}
}

// The types listed have to match those in SetDestModFlag, or a flag could be set and then read as
// false.
ZEL_BOOL GetDestModFlag(ZOR_STATE *psState, const INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	switch (g_psInstDesc[psInst->eOpcode].eType) {
	case ZOR_INST_TYPE_FLOAT:
	case ZOR_INST_TYPE_INT8ALU:
	case ZOR_INST_TYPE_INT16ALU:
	case ZOR_INST_TYPE_INT32MOD:
		return psInst->u.psModifier->bDestMod;
	default:
		return ZEL_FALSE;
	}
}
