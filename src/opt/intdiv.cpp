/*
 * Replaces integer divide-and-remainder instructions with simpler arithmetic. The 8- and 16-bit
 * forms become straight-line code around a float reciprocal, while the 32- and 64-bit forms split
 * their block and build a small flow graph that tests for a zero divisor and a small dividend
 * before the general case. The signed wide forms divide magnitudes through the unsigned expansion
 * and restore the signs afterwards. ExpandIntegerDivisions drives this from a table, shares one
 * map of divisor reciprocals among the unsigned 32-bit divisions, and tidies the changed graphs at
 * the end.
 */
#include "opt/intdiv.h"

#include <cstdint>

#include "cfg/cleanup.h"
#include "data/tree_map.h"
#include "ir/dwarf_hooks.h"
#include "ir/emit.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/int64_sequences.h"
#include "ir/operand.h"
#include "ir/shared_reg_budget.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"
#include "ir/usedef.h"
#include "ir/usedef_query.h"

// F32 bit patterns.
#define FLOAT_BITS_ONE 0x3F800000U
// 0.01 and -0.01: lifts an exact quotient clear of the rounding of the reciprocal.
#define FLOAT_BITS_QUOTIENT_BIAS 0x3C23D70AU
#define FLOAT_BITS_NEG_QUOTIENT_BIAS 0xBC23D70AU

// Newton steps from the first guess to a reciprocal, and the corrections of
// a quotient read through it (the reciprocal may be one below the floor).
#define RECIPROCAL_STEPS 5U
#define RECIPROCAL_CORRECTIONS 2U

// Columns are indexed by the opcode's distance from IUDIVMOD8, and the same number goes to the
// unpack and the pack as their format, so columns cannot be reordered on their own. 255, 127,
// 65535 and 32767 are the largest values of the types in that column order.
const ZEL_UINT32 g_auNarrowDivParams[NARROW_DIV_PARAM_COUNT][NARROW_DIV_VARIANT_COUNT] = {
    {IUCOMPMASK8, IICOMPMASK8, IUCOMPMASK16, IICOMPMASK16},
    {255U, 127U, 65535U, 32767U},
    {IUMAD8, IIMAD8, IUMAD16, IIMAD16},
    {0U, 1U, 0U, 1U},
};

// An index past uDestCount counts as unused, so callers can ask about a remainder or a high word
// that the instruction does not carry.
static ZEL_BOOL IsDestUsed(const INST *psInst, ZEL_UINT32 uDest)
{
	return (uDest < psInst->uDestCount && psInst->asDest[uDest].uType != ZOR_REGTYPE_UNUSEDDEST) ? ZEL_TRUE
	                                                                                             : ZEL_FALSE;
}

// dest = src0 + src1, with the negate modifier on source 1 when bSubtract.
static void EmitAdd32(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPos, INST *psBefore, const ARG *psDest,
                      const ARG *psSrc0, const ARG *psSrc1, ZEL_BOOL bSubtract)
{
	INST *psAdd = EmitInst2Src(psState, psBlock, psSrcPos, psBefore, IUADD32, psDest, psSrc0, psSrc1);
	if (bSubtract) {
		SetNegateModifier(psState, psAdd, 1, ZEL_TRUE);
	}
}

// src0 x src1 + src2 with the negate modifier on source uNegatedSrc (ZOR_UNDEF: none).
static INST *EmitMad(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPos, INST *psBefore, IOPCODE eOpcode,
                     const ARG *psDest, const ARG *psSrc0, const ARG *psSrc1, const ARG *psSrc2, ZEL_UINT32 uNegatedSrc)
{
	INST *psMad = EmitInst3Src(psState, psBlock, psSrcPos, psBefore, eOpcode, psDest, psSrc0, psSrc1, psSrc2);
	if (uNegatedSrc != ZOR_UNDEF) {
		SetNegateModifier(psState, psMad, uNegatedSrc, ZEL_TRUE);
	}
	return psMad;
}

// The null insertion position appends to psBlock, which is how the branchy expansions build their
// new blocks in execution order.
static ARG EmitTestToPredicate(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPos, IOPCODE eOpcode,
                               TEST_TYPE eTest, const ARG *psSrc0, const ARG *psSrc1)
{
	ARG sPred;
	EmitTestToNewPredicate(psState, psBlock, psSrcPos, nullptr, eOpcode, &sPred, eTest, psSrc0, psSrc1);
	return sPred;
}

// psNear only tells which graph the block joins. The caller has to give the block its successor.
static CODEBLOCK *NewBlock(ZOR_STATE *psState, const CODEBLOCK *psNear)
{
	return AllocateBlock(psState, psNear->psOwner);
}

/*
 * The reciprocal map.
 */

ZEL_UINT32 GetDivisorReciprocal(const TREE_MAP *psReciprocalMap, ZEL_UINT32 uDivisorTemp)
{
	TREE_MAP_UINT_ELEMENT sKey = {uDivisorTemp, nullptr};
	const TREE_MAP_UINT_ELEMENT *psElem =
	    static_cast<const TREE_MAP_UINT_ELEMENT *>(TreeMapGet(psReciprocalMap, &sKey));
	// Absence is judged by the element and not by its value, because temporary number 0 is stored
	// as a null pvValue.
	if (psElem == nullptr) {
		return ZOR_UNDEF;
	}
	return static_cast<ZEL_UINT32>(reinterpret_cast<std::uintptr_t>(psElem->pvValue));
}

// The temporary's number is stored in the pointer itself, so nothing lies behind it that would
// have to be freed with the map.
void SetDivisorReciprocal(ZOR_STATE *psState, TREE_MAP *psReciprocalMap, ZEL_UINT32 uDivisorTemp,
                          ZEL_UINT32 uReciprocalTemp)
{
	TreeMapSetUInt(psState, psReciprocalMap, uDivisorTemp,
	               reinterpret_cast<void *>(static_cast<std::uintptr_t>(uReciprocalTemp)));
}

/*
 * 8- and 16-bit division through a float reciprocal.
 */

void ExpandNarrowDivide(ZOR_STATE *psState, INST *psDivideInst)
{
	// This range test and the subtraction below rely on the narrow divide opcodes being
	// consecutive.
	if (psDivideInst->eOpcode < IUDIVMOD8 || psDivideInst->eOpcode > IIDIVMOD16) {
		ZOR_UNREACHABLE();
	}
	ZEL_UINT32 uVariant = psDivideInst->eOpcode - IUDIVMOD8;
	CODEBLOCK *psBlock = psDivideInst->psBlock;
	INST *psBefore = psDivideInst;
	const ARG sA = psDivideInst->asArg[0];
	const ARG sB = psDivideInst->asArg[1];
	ARG sZero = MakeImmediateArg(psState, 0);

	ARG sZeroDivisor = MakeNewTempArg(psState);
	INST *psMask = EmitInst2Src(psState, psBlock, psDivideInst, psBefore,
	                            static_cast<IOPCODE>(g_auNarrowDivParams[NARROW_DIV_COMPMASK_OP][uVariant]),
	                            &sZeroDivisor, &sB, &sZero);
	// The mask is read at the very end, by the select that replaces the remainder when the divisor
	// is zero.
	SetInstTestType(psState, psMask, TEST_TYPE_EQ);

	// The pack format of each variant has its number.
	ARG sFloatA = MakeNewTempArg(psState);
	ARG sFloatB = MakeNewTempArg(psState);
	// Integers of at most 16 bits convert to F32 exactly, so the reciprocal is the first step that
	// can round.
	INST *psUnpack = EmitInst1Src(psState, psBlock, psDivideInst, psBefore, IUNPCK, &sFloatA, &sA);
	SetUNPCKSrcFormat(psState, psUnpack, uVariant);
	psUnpack = EmitInst1Src(psState, psBlock, psDivideInst, psBefore, IUNPCK, &sFloatB, &sB);
	SetUNPCKSrcFormat(psState, psUnpack, uVariant);
	ARG sReciprocal = MakeNewTempArg(psState);
	EmitInst1Src(psState, psBlock, psDivideInst, psBefore, IFRCP, &sReciprocal, &sFloatB);

	// The bias goes onto the dividend and so raises the quotient by 0.01 / b. For 6 / 3 a product
	// of 1.9999999 would truncate to 1, while 6.01 / 3 is about 2.003 and gives 2. It cannot lift
	// an inexact quotient over the next integer, which is at least 1 / b away: 5.01 / 3 is 1.67
	// and still gives 1.
	ARG sBiased = MakeNewTempArg(psState);
	ARG sBias = MakeImmediateArg(psState, FLOAT_BITS_QUOTIENT_BIAS);
	if (g_auNarrowDivParams[NARROW_DIV_SIGNED][uVariant] != 0) {
		// The bias points away from zero; the pack truncates towards it.
		ARG sUp = MakeNewTempArg(psState);
		INST *psUp = EmitInst2Src(psState, psBlock, psDivideInst, psBefore, IFADD, &sUp, &sFloatA, &sBias);
		SetAbsoluteModifier(psState, psUp, 0, ZEL_TRUE);
		ARG sDown = MakeNewTempArg(psState);
		ARG sNegBias = MakeImmediateArg(psState, FLOAT_BITS_NEG_QUOTIENT_BIAS);
		INST *psDown = EmitInst2Src(psState, psBlock, psDivideInst, psBefore, IFADD, &sDown, &sFloatA, &sNegBias);
		// Absolute value and negation together read source 0 as -|a|, so for a negative dividend
		// the sum is a - 0.01.
		SetAbsoluteModifier(psState, psDown, 0, ZEL_TRUE);
		SetNegateModifier(psState, psDown, 0, ZEL_TRUE);
		// The integer select can test the bits of a float here because both formats keep the sign
		// in the top bit. For -7 / 2 it picks -7.01, the product is about -3.505 and truncation
		// gives -3.
		EmitTestInst(psState, psBlock, psDivideInst, psBefore, IMOVC_I32, &sBiased, &sFloatA, &sUp, &sDown,
		             TEST_TYPE_GTE);
	} else {
		EmitInst2Src(psState, psBlock, psDivideInst, psBefore, IFADD, &sBiased, &sFloatA, &sBias);
	}
	ARG sFloatQuotient = MakeNewTempArg(psState);
	EmitInst2Src(psState, psBlock, psDivideInst, psBefore, IFMUL, &sFloatQuotient, &sReciprocal, &sBiased);
	ARG sQuotient = MakeNewTempArg(psState);
	INST *psPack = EmitInst1Src(psState, psBlock, psDivideInst, psBefore, IPCK, &sQuotient, &sFloatQuotient);
	SetPCKTOChanCount(psState, psPack, 1);
	SetPCKTOParam0(psState, psPack, uVariant);
	SetPCKTOParam2(psState, psPack, 0);
	SetPCKTOParam3(psState, psPack, 1);

	// The quotient was packed into a temporary of its own because the remainder below needs it
	// even when destination 0 is unused.
	if (IsDestUsed(psDivideInst, 0)) {
		INST *psMove = EmitInst1Src(psState, psBlock, psDivideInst, psBefore, IMOV, nullptr, &sQuotient);
		MoveDestAndCopyPredicate(psState, psMove, psDivideInst, 0);
	}
	if (IsDestUsed(psDivideInst, 1)) {
		ARG sRemainder = MakeNewTempArg(psState);
		// Computes a - q x b at the operand width. For -7 / 2 this is -7 - (-3 x 2) = -1, so the
		// remainder carries the dividend's sign.
		EmitMad(psState, psBlock, psDivideInst, psBefore,
		        static_cast<IOPCODE>(g_auNarrowDivParams[NARROW_DIV_MAD_OP][uVariant]), &sRemainder, &sQuotient, &sB,
		        &sA, 0);
		ARG sZeroRemainder = MakeImmediateArg(psState, g_auNarrowDivParams[NARROW_DIV_ZERO_REMAINDER][uVariant]);
		// With b = 0 the multiply-add would just return the dividend, so the table's value is
		// selected in its place.
		INST *psSelect = EmitTestInst(psState, psBlock, psDivideInst, psBefore, IMOVC_I32, nullptr, &sZeroDivisor,
		                              &sZeroRemainder, &sRemainder, TEST_TYPE_NEQ);
		MoveDestAndCopyPredicate(psState, psSelect, psDivideInst, 1);
	}
	// The divide served as the insertion point and the source of the destinations, so it can be
	// freed only now.
	RemoveAndFreeInst(psState, psDivideInst);
}

/*
 * The branchy forms: the block is split before the divide; the tests and the
 * general case run in new blocks that meet at a join block, whose PHIs give
 * the results to moves that take over the divide's destinations.
 */

#define DIVIDE_MAX_RESULTS 4U
// Divisor zero, dividend below the divisor, the general case.
#define DIVIDE_MAX_ARRIVALS 3U

// Carries one expansion from BeginBranchyDivide to FinishBranchyDivide. Arrivals are merely
// recorded in between; their edges to the join are made at the end.
typedef struct BRANCHY_DIVIDE_TAG {
	INST *psDivide;
	CODEBLOCK *psJoin;
	// Also the next free slot of the two arrays below. ArriveAtJoin does not check it, so an
	// expansion with another way out needs a larger DIVIDE_MAX_ARRIVALS.
	ZEL_UINT32 uArrivalCount;
	CODEBLOCK *apsArrivalBlock[DIVIDE_MAX_ARRIVALS];
	// Indexed by arrival, then by destination number of the divide. Entries from uDestCount on are
	// left unset.
	ARG aasArrivalValue[DIVIDE_MAX_ARRIVALS][DIVIDE_MAX_RESULTS];
} BRANCHY_DIVIDE;

// The 32- and 64-bit divides run unpredicated, with at most their results.
static void CheckBranchyDivide(ZOR_STATE *psState, const INST *psDivideInst, ZEL_BOOL bWide)
{
	ZOR_ASSERT_TEXT(NoPredicate(psState, psDivideInst), "NoPredicate(psState, psDivideInst)");
	if (bWide) {
		ZOR_ASSERT_TEXT(psDivideInst->uDestCount <= 4, "psDivideInst->uDestCount <= 4");
	} else {
		ZOR_ASSERT_TEXT(psDivideInst->uDestCount <= 2, "psDivideInst->uDestCount <= 2");
	}
}

// Returns the first block of the expansion.
static CODEBLOCK *BeginBranchyDivide(ZOR_STATE *psState, INST *psDivideInst, ZEL_BOOL bWide, BRANCHY_DIVIDE *psDiv)
{
	CheckBranchyDivide(psState, psDivideInst, bWide);
	psDiv->psDivide = psDivideInst;
	psDiv->uArrivalCount = 0;
	CODEBLOCK *psAfter = psDivideInst->psBlock;
	CFG *psCfg = psAfter->psOwner;
	// The divide stays in psAfter and what preceded it ends up in psBefore. Control then runs from
	// psBefore through the expansion's blocks and psJoin to psAfter.
	CODEBLOCK *psBefore = SplitBlock(psState, psAfter, SPLIT_POS_BEFORE_INST, psDivideInst);
	// If the divide stood in the entry block, the graph must now be entered at the first half, or
	// the code ahead of the divide would be skipped.
	if (psCfg->psEntry == psAfter) {
		psCfg->psEntry = psBefore;
	}
	CODEBLOCK *psFirst = NewBlock(psState, psAfter);
	SetBlockUnconditional(psState, psBefore, psFirst);
	psDiv->psJoin = NewBlock(psState, psAfter);
	SetBlockUnconditional(psState, psDiv->psJoin, psAfter);
	return psFirst;
}

// psBlock leaves the expansion with the results asValues (by destination).
static void ArriveAtJoin(BRANCHY_DIVIDE *psDiv, CODEBLOCK *psBlock, const ARG *asValues)
{
	ZEL_UINT32 uArrival = psDiv->uArrivalCount++;
	psDiv->apsArrivalBlock[uArrival] = psBlock;
	for (ZEL_UINT32 uResult = 0; uResult < psDiv->psDivide->uDestCount; uResult++) {
		psDiv->aasArrivalValue[uArrival][uResult] = asValues[uResult];
	}
}

// Edges come first, because a PHI argument is attached to an edge and each arrival must already
// lead to the join. A used destination then gets a PHI in the join and a move in front of the
// divide; an unused one gets neither.
static void FinishBranchyDivide(ZOR_STATE *psState, BRANCHY_DIVIDE *psDiv)
{
	INST *psDivide = psDiv->psDivide;
	CODEBLOCK *psAfter = psDivide->psBlock;
	for (ZEL_UINT32 uArrival = 0; uArrival < psDiv->uArrivalCount; uArrival++) {
		SetBlockUnconditional(psState, psDiv->apsArrivalBlock[uArrival], psDiv->psJoin);
	}
	for (ZEL_UINT32 uResult = 0; uResult < psDivide->uDestCount; uResult++) {
		if (!IsDestUsed(psDivide, uResult)) {
			continue;
		}
		ARG sResult = MakeNewTempArg(psState);
		INST *psPhi = EmitPhiInst(psState, psDiv->psJoin, psDivide, &sResult);
		for (ZEL_UINT32 uArrival = 0; uArrival < psDiv->uArrivalCount; uArrival++) {
			// An arriving block leaves unconditionally, so its edge to the join is successor 0.
			SetPhiArgForEdge(psState, psPhi, psDiv->apsArrivalBlock[uArrival], 0,
			                 &psDiv->aasArrivalValue[uArrival][uResult]);
		}
		INST *psMove = EmitInst1Src(psState, psAfter, psDivide, psDivide, IMOV, nullptr, &sResult);
		MoveDestAndCopyPredicate(psState, psMove, psDivide, uResult);
	}
	RemoveAndFreeInst(psState, psDivide);
}

// A PHI at the start of psBlock, its argument for the single edge from each
// block of apsFrom set from asArgs.
static void EmitPhiFrom(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPos, const ARG *psDest,
                        CODEBLOCK *const *apsFrom, const ARG *asArgs, ZEL_UINT32 uCount)
{
	// The edges into psBlock must exist before this call: the successor index is found by
	// searching for psBlock, and the assert fires when a block does not lead there.
	INST *psPhi = EmitPhiInst(psState, psBlock, psSrcPos, psDest);
	for (ZEL_UINT32 u = 0; u < uCount; u++) {
		ZEL_UINT32 uEdge = 0;
		while (uEdge < apsFrom[u]->uNumSuccs && apsFrom[u]->asSuccs[uEdge].psDest != psBlock) {
			uEdge++;
		}
		ZOR_ASSERT(uEdge < apsFrom[u]->uNumSuccs);
		SetPhiArgForEdge(psState, psPhi, apsFrom[u], uEdge, &asArgs[u]);
	}
}

// The loop counter of the shift-and-subtract loop: s as F32.
static ARG EmitRoundCounter(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPos, const ARG *psShift)
{
	// The shift count is below 64, so its conversion and the repeated subtraction of 1.0 are
	// exact, and the counter hits 0.0 precisely after s rounds.
	ARG sCounter = MakeNewTempArg(psState);
	INST *psUnpack = EmitInst1Src(psState, psBlock, psSrcPos, nullptr, IUNPCK, &sCounter, psShift);
	SetUNPCKSrcFormat(psState, psUnpack, TV_PCK_FORMAT_U32);
	return sCounter;
}

// C' = C - 1.0.
static void EmitCountDown(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPos, const ARG *psNext,
                          const ARG *psCounter)
{
	ARG sOne = MakeImmediateArg(psState, FLOAT_BITS_ONE);
	INST *psSub = EmitInst2Src(psState, psBlock, psSrcPos, nullptr, IFADD, psNext, &sOne, psCounter);
	SetNegateModifier(psState, psSub, 0, ZEL_TRUE);
}

/*
 * 32 bits.
 */

void EmitDivisorReciprocal(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, const ARG *psDivisor,
                           const ARG *psDest)
{
	// Approximates 2^32 / b from below by Newton's method. The first guess is 1 shifted left by
	// the divisor's leading zeros, which puts b x between 2^31 and 2^32. For b = 3 the guess is
	// 2^30 with a relative error of 1/4, and the steps bring that to 1/16, 1/256 and so on.
	ARG sLeadingZeros = MakeNewTempArg(psState);
	EmitInst1Src(psState, psBlock, psSrcPosInst, nullptr, ILASTSETBIT_D3D, &sLeadingZeros, psDivisor);
	ARG sOne = MakeImmediateArg(psState, 1);
	ARG sZero = MakeImmediateArg(psState, 0);
	ARG sX = MakeNewTempArg(psState);
	EmitInst2Src(psState, psBlock, psSrcPosInst, nullptr, ISHL, &sX, &sOne, &sLeadingZeros);
	ARG sMinusB = MakeNewTempArg(psState);
	// Holding 0 - b modulo 2^32 lets a plain 32-bit multiply by x yield 2^32 - b x. That value
	// fits a word because b x is at least 2^31.
	EmitAdd32(psState, psBlock, psSrcPosInst, nullptr, &sMinusB, &sZero, psDivisor, ZEL_TRUE);
	// Five steps are just enough: the worst guess is off by 1/2, for a power of two, and squaring
	// that five times gives 2^-32. For b = 1 the values are 0x80000000, 0xC0000000, 0xF0000000,
	// 0xFF000000, 0xFFFF0000 and finally 0xFFFFFFFF, one below the 2^32 that does not fit.
	for (ZEL_UINT32 uStep = 0; uStep < RECIPROCAL_STEPS; uStep++) {
		// x + x (2^32 - b x) / 2^32: the error squares each step.
		ARG sError = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, psSrcPosInst, nullptr, IUMUL32, &sError, &sMinusB, &sX);
		ARG sCorrection = MakeNewTempArg(psState);
		EmitMulHigh32(psState, psBlock, psSrcPosInst, nullptr, ZEL_FALSE, &sCorrection, &sX, &sError);
		// Only the last step writes psDest, so the destination has a single definition.
		ARG sNext = uStep + 1 == RECIPROCAL_STEPS ? *psDest : MakeNewTempArg(psState);
		EmitAdd32(psState, psBlock, psSrcPosInst, nullptr, &sNext, &sX, &sCorrection, ZEL_FALSE);
		sX = sNext;
	}
}

// The reciprocal of the divisor when the secondary program computes the
// divisor and has or can make one; ZOR_UNDEF otherwise.
static ZEL_UINT32 FindOrMakeReciprocal(ZOR_STATE *psState, const INST *psDivideInst, TREE_MAP *psReciprocalMap)
{
	const ARG *psB = &psDivideInst->asArg[1];
	// A null map is how a caller declines the reciprocal form. A divide inside the secondary
	// program is left out as well, because the reciprocal is computed at that program's end, after
	// the divide.
	if (psReciprocalMap == nullptr || (psState->uCompilerFlags & TV_EXTRACTCONSTANTCALCS) == 0 ||
	    psDivideInst->psBlock->psOwner->psFunc->eProgram == PROGRAM_SECONDARY || psB->uType != ZOR_REGTYPE_TEMP) {
		return ZOR_UNDEF;
	}
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psB->uNumber);
	if (psChain == nullptr || !IsConstCalcDef(psState, psChain)) {
		return ZOR_UNDEF;
	}
	// The map is searched before a register is claimed, so several divisions by one temporary
	// share a single reciprocal.
	ZEL_UINT32 uReciprocal = GetDivisorReciprocal(psReciprocalMap, psB->uNumber);
	if (uReciprocal != ZOR_UNDEF) {
		return uReciprocal;
	}
	ARG sZSharedRegister;
	// The claim can fail; the caller then falls back to the shift-and-subtract loop.
	if (!SHAdd_TryNewResultReg(psState, &sZSharedRegister)) {
		return ZOR_UNDEF;
	}
	ZOR_ASSERT_TEXT(sZSharedRegister.uType == ZOR_REGTYPE_TEMP, "sZSharedRegister.uType == ZOR_REGTYPE_TEMP");
	FUNC *psSecondary = GetProgramFunction(psState, PROGRAM_SECONDARY);
	ZOR_ASSERT(psSecondary != nullptr);
	// The code is appended at the exit block, where the divisor has been computed. It runs for a
	// zero divisor too, but the value is not read then, as ExpandUnsignedDivide32 branches away
	// before its general case.
	EmitDivisorReciprocal(psState, psSecondary->sCfg.psExit, psDivideInst, psB, &sZSharedRegister);
	SetDivisorReciprocal(psState, psReciprocalMap, psB->uNumber, sZSharedRegister.uNumber);
	return sZSharedRegister.uNumber;
}

// q = mulhi(a, R) is at most two below a / b: two rounds of r >= b ? (r - b, q + 1).
static void EmitReciprocalDivide(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPos, const ARG *psA,
                                 const ARG *psB, ZEL_UINT32 uReciprocal, ARG *asResults)
{
	ARG sReciprocal;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uReciprocal, &sReciprocal);
	ARG sQuotient = MakeNewTempArg(psState);
	EmitMulHigh32(psState, psBlock, psSrcPos, nullptr, ZEL_FALSE, &sQuotient, psA, &sReciprocal);
	ARG sRemainder = MakeNewTempArg(psState);
	// The remainder a - b x q cannot go below zero, because the estimate q does not exceed the
	// true quotient.
	EmitMad(psState, psBlock, psSrcPos, nullptr, IUMAD32, &sRemainder, psB, &sQuotient, psA, 0);
	ARG sOne = MakeImmediateArg(psState, 1);
	// For 9 / 3 with a reciprocal of 0x55555555 the estimate is q = 2 and r = 3. The first round
	// makes that q = 3 and r = 0, and the second changes nothing. One predicate picks both new
	// values, so a = q x b + r holds after each round.
	for (ZEL_UINT32 uRound = 0; uRound < RECIPROCAL_CORRECTIONS; uRound++) {
		ARG sOver = EmitTestToPredicate(psState, psBlock, psSrcPos, IUCOMP32, TEST_TYPE_GTE, &sRemainder, psB);
		ARG sLess = MakeNewTempArg(psState);
		EmitAdd32(psState, psBlock, psSrcPos, nullptr, &sLess, &sRemainder, psB, ZEL_TRUE);
		ARG sMore = MakeNewTempArg(psState);
		EmitAdd32(psState, psBlock, psSrcPos, nullptr, &sMore, &sQuotient, &sOne, ZEL_FALSE);
		ARG sNewRemainder = MakeNewTempArg(psState);
		EmitInst3Src(psState, psBlock, psSrcPos, nullptr, IMOVC_PRED, &sNewRemainder, &sOver, &sLess, &sRemainder);
		ARG sNewQuotient = MakeNewTempArg(psState);
		EmitInst3Src(psState, psBlock, psSrcPos, nullptr, IMOVC_PRED, &sNewQuotient, &sOver, &sMore, &sQuotient);
		sRemainder = sNewRemainder;
		sQuotient = sNewQuotient;
	}
	asResults[0] = sQuotient;
	asResults[1] = sRemainder;
}

// Shift-and-subtract for a >= b > 0, starting in psGeneral; returns the block
// that leaves with the quotient and remainder in asResults.
static CODEBLOCK *EmitShiftSubtractDivide32(ZOR_STATE *psState, CODEBLOCK *psGeneral, const INST *psSrcPos,
                                            const ARG *psA, const ARG *psB, ARG *asResults)
{
	// The top quotient bit is settled ahead of the loop and the s lower ones inside it. For 100 /
	// 7 the top bits 6 and 2 give s = 4 and d = 112, which does not fit, so R0 = 100 and Q0 = 0.
	// For 100 / 3, s = 5 and d = 96 fits, so R0 = 4 and Q0 = 32.
	ARG sZero = MakeImmediateArg(psState, 0);
	ARG sOne = MakeImmediateArg(psState, 1);
	ARG sTwo = MakeImmediateArg(psState, 2);

	// s = top bit of a - top bit of b; d = b << s has a's top bit.
	ARG sTopA = MakeNewTempArg(psState);
	ARG sTopB = MakeNewTempArg(psState);
	EmitInst1Src(psState, psGeneral, psSrcPos, nullptr, ILASTSETBIT, &sTopA, psA);
	EmitInst1Src(psState, psGeneral, psSrcPos, nullptr, ILASTSETBIT, &sTopB, psB);
	ARG sShift = MakeNewTempArg(psState);
	// Multiplying by 1 and negating source 2 makes this a subtraction. The precondition a >= b
	// keeps the result from going negative, which the shifts by s depend on.
	EmitMad(psState, psGeneral, psSrcPos, nullptr, IUMAD32, &sShift, &sTopA, &sOne, &sTopB, 2);
	ARG sD = MakeNewTempArg(psState);
	EmitInst2Src(psState, psGeneral, psSrcPos, nullptr, ISHL, &sD, psB, &sShift);
	ARG sFits = EmitTestToPredicate(psState, psGeneral, psSrcPos, IUCOMP32, TEST_TYPE_GTE, psA, &sD);
	CODEBLOCK *psFitsBlock = NewBlock(psState, psGeneral);
	CODEBLOCK *psNoFitBlock = NewBlock(psState, psGeneral);
	// The block for a set predicate comes first and the one for a clear predicate second; the
	// calls below follow the same order.
	SetBlockConditional(psState, psGeneral, sFits.uNumber, psFitsBlock, psNoFitBlock, ZEL_FALSE);

	ARG sFitRemainder = MakeNewTempArg(psState);
	EmitAdd32(psState, psFitsBlock, psSrcPos, nullptr, &sFitRemainder, psA, &sD, ZEL_TRUE);
	ARG sFitQuotient = MakeNewTempArg(psState);
	EmitInst2Src(psState, psFitsBlock, psSrcPos, nullptr, ISHL, &sFitQuotient, &sOne, &sShift);
	CODEBLOCK *psFirstBit = NewBlock(psState, psGeneral);
	SetBlockUnconditional(psState, psFitsBlock, psFirstBit);
	// psNoFitBlock stays empty and merely carries the values a and 0 into the two PHIs.
	SetBlockUnconditional(psState, psNoFitBlock, psFirstBit);
	CODEBLOCK *apsFirstBitPreds[2] = {psFitsBlock, psNoFitBlock};
	ARG sR0 = MakeNewTempArg(psState);
	ARG sQ0 = MakeNewTempArg(psState);
	ARG asR0Args[2] = {sFitRemainder, *psA};
	ARG asQ0Args[2] = {sFitQuotient, sZero};
	EmitPhiFrom(psState, psFirstBit, psSrcPos, &sR0, apsFirstBitPreds, asR0Args, 2);
	EmitPhiFrom(psState, psFirstBit, psSrcPos, &sQ0, apsFirstBitPreds, asQ0Args, 2);
	// With s = 0 the quotient is complete already: 7 / 5 has d = 5, Q0 = 1 and R0 = 2. The loop
	// must be bypassed then, because it decrements its counter before testing it and would step
	// from 0.0 to -1.0 without meeting zero.
	ARG sMoreBits = EmitTestToPredicate(psState, psFirstBit, psSrcPos, IUCOMP32, TEST_TYPE_NEQ, &sShift, &sZero);
	CODEBLOCK *psLoopSetup = NewBlock(psState, psGeneral);
	CODEBLOCK *psNoLoop = NewBlock(psState, psGeneral);
	SetBlockConditional(psState, psFirstBit, sMoreBits.uNumber, psLoopSetup, psNoLoop, ZEL_FALSE);

	// u = d / 2; w = 2u - 1; the counter runs from s down to 0.0.
	ARG sU = MakeNewTempArg(psState);
	// Since s is at least 1 on this path, d is even and halving it loses nothing.
	EmitInst2Src(psState, psLoopSetup, psSrcPos, nullptr, ISHR, &sU, &sD, &sOne);
	ARG sCounter0 = EmitRoundCounter(psState, psLoopSetup, psSrcPos, &sShift);
	ARG sW = MakeNewTempArg(psState);
	EmitMad(psState, psLoopSetup, psSrcPos, nullptr, IUMAD32, &sW, &sTwo, &sU, &sOne, 2);
	CODEBLOCK *psLoop = NewBlock(psState, psGeneral);
	SetBlockUnconditional(psState, psLoopSetup, psLoop);

	// Each round doubles R and, when R >= u, subtracts 2u - 1: the bit leaving
	// the remainder part enters the low bits as a quotient bit.
	ARG sR = MakeNewTempArg(psState);
	ARG sCounter = MakeNewTempArg(psState);
	// The PHIs start without arguments, because the values and the edge of the next round exist
	// only once the loop body and its branch have been built.
	INST *psRPhi = EmitPhiInst(psState, psLoop, psSrcPos, &sR);
	INST *psCounterPhi = EmitPhiInst(psState, psLoop, psSrcPos, &sCounter);
	ARG sTake = MakeNewTempArg(psState);
	// R stays below 2u from round to round. If R < u, then 2R < 2u; otherwise R is at most 2u - 1,
	// and 2R - (2u - 1) is again at most 2u - 1.
	INST *psTake = EmitInst2Src(psState, psLoop, psSrcPos, nullptr, IUCOMPMASK32, &sTake, &sR, &sU);
	SetInstTestType(psState, psTake, TEST_TYPE_GTE);
	ARG sSubtrahend = MakeNewTempArg(psState);
	EmitTestInst(psState, psLoop, psSrcPos, nullptr, IMOVC_I32, &sSubtrahend, &sTake, &sW, &sZero, TEST_TYPE_NEQ);
	ARG sNextR = MakeNewTempArg(psState);
	ARG sHigh = MakeNewTempArg(psState);
	// For 100 / 7 with u = 56 and w = 111, R runs 100, 89, 67, 23, 46: three rounds subtract and
	// the last one only doubles.
	INST *psStep = EmitMad(psState, psLoop, psSrcPos, nullptr, IUMAD32, &sNextR, &sR, &sTwo, &sSubtrahend, 2);
	SetDestCount(psState, psStep, 2);
	SetDestFromArg(psState, psStep, 1, &sHigh);
	ARG sNextCounter = MakeNewTempArg(psState);
	EmitCountDown(psState, psLoop, psSrcPos, &sNextCounter, &sCounter);
	// 2R - c always fits 32 bits, so the high word is 0: +0.0 once the counter reaches it.
	ARG sDone = EmitTestToPredicate(psState, psLoop, psSrcPos, IFCOMP, TEST_TYPE_EQ, &sHigh, &sNextCounter);
	CODEBLOCK *psLoopExit = NewBlock(psState, psGeneral);
	// The exit is successor 0 and the way back successor 1, and the PHI arguments below use these
	// numbers.
	SetBlockConditional(psState, psLoop, sDone.uNumber, psLoopExit, psLoop, ZEL_FALSE);
	SetPhiArgForEdge(psState, psRPhi, psLoopSetup, 0, &sR0);
	SetPhiArgForEdge(psState, psRPhi, psLoop, 1, &sNextR);
	SetPhiArgForEdge(psState, psCounterPhi, psLoopSetup, 0, &sCounter0);
	SetPhiArgForEdge(psState, psCounterPhi, psLoop, 1, &sNextCounter);

	// Remainder R' >> s; quotient Q0 plus the low s bits of R'.
	ARG sSum = MakeNewTempArg(psState);
	// For 100 / 7, R' = 46 and s = 4: the remainder is 46 >> 4 = 2 and the quotient 0 + 46 - (2 <<
	// 4) = 14. The sum may wrap past 32 bits, but the subtraction wraps it back.
	EmitAdd32(psState, psLoopExit, psSrcPos, nullptr, &sSum, &sQ0, &sNextR, ZEL_FALSE);
	ARG sLoopRemainder = MakeNewTempArg(psState);
	EmitInst2Src(psState, psLoopExit, psSrcPos, nullptr, ISHR, &sLoopRemainder, &sNextR, &sShift);
	ARG sRemainderBits = MakeNewTempArg(psState);
	EmitInst2Src(psState, psLoopExit, psSrcPos, nullptr, ISHL, &sRemainderBits, &sLoopRemainder, &sShift);
	ARG sLoopQuotient = MakeNewTempArg(psState);
	EmitAdd32(psState, psLoopExit, psSrcPos, nullptr, &sLoopQuotient, &sSum, &sRemainderBits, ZEL_TRUE);

	// This block gets no successor here; FinishBranchyDivide links it to the join.
	CODEBLOCK *psEnd = NewBlock(psState, psGeneral);
	SetBlockUnconditional(psState, psLoopExit, psEnd);
	SetBlockUnconditional(psState, psNoLoop, psEnd);
	CODEBLOCK *apsEndPreds[2] = {psLoopExit, psNoLoop};
	ARG asQuotientArgs[2] = {sLoopQuotient, sQ0};
	ARG asRemainderArgs[2] = {sLoopRemainder, sR0};
	asResults[0] = MakeNewTempArg(psState);
	asResults[1] = MakeNewTempArg(psState);
	EmitPhiFrom(psState, psEnd, psSrcPos, &asResults[0], apsEndPreds, asQuotientArgs, 2);
	EmitPhiFrom(psState, psEnd, psSrcPos, &asResults[1], apsEndPreds, asRemainderArgs, 2);
	return psEnd;
}

void ExpandUnsignedDivide32(ZOR_STATE *psState, INST *psDivideInst, TREE_MAP *psReciprocalMap,
                            ZEL_UINT32 uZeroDivisorResult)
{
	// Tests for a zero divisor first and for a < b second, so that the general case starts with a
	// >= b > 0. Shift-and-subtract needs that: zero has no top bit, and a smaller dividend could
	// make the shift negative.
	BRANCHY_DIVIDE sDiv;
	CODEBLOCK *psTest = BeginBranchyDivide(psState, psDivideInst, ZEL_FALSE, &sDiv);
	const ARG sA = psDivideInst->asArg[0];
	const ARG sB = psDivideInst->asArg[1];
	ARG sZero = MakeImmediateArg(psState, 0);

	ARG sZeroDivisor = EmitTestToPredicate(psState, psTest, psDivideInst, IUCOMP32, TEST_TYPE_EQ, &sB, &sZero);
	CODEBLOCK *psZeroBlock = NewBlock(psState, psTest);
	CODEBLOCK *psRange = NewBlock(psState, psTest);
	SetBlockConditional(psState, psTest, sZeroDivisor.uNumber, psZeroBlock, psRange, ZEL_FALSE);
	ARG sZeroResult = MakeImmediateArg(psState, uZeroDivisorResult);
	ARG asZeroResults[2] = {sZeroResult, sZeroResult};
	ArriveAtJoin(&sDiv, psZeroBlock, asZeroResults);

	ARG sSmall = EmitTestToPredicate(psState, psRange, psDivideInst, IUCOMP32, TEST_TYPE_LT, &sA, &sB);
	CODEBLOCK *psSmallBlock = NewBlock(psState, psTest);
	CODEBLOCK *psGeneral = NewBlock(psState, psTest);
	SetBlockConditional(psState, psRange, sSmall.uNumber, psSmallBlock, psGeneral, ZEL_FALSE);
	// A dividend below the divisor is its own remainder: 5 / 9 gives quotient 0 and remainder 5.
	ARG asSmallResults[2] = {sZero, sA};
	ArriveAtJoin(&sDiv, psSmallBlock, asSmallResults);

	ARG asResults[2];
	ZEL_UINT32 uReciprocal = FindOrMakeReciprocal(psState, psDivideInst, psReciprocalMap);
	// The reciprocal form is straight-line code and ends where it began, while the loop form ends
	// in a later block. The arrival must name the block in which the results are available.
	CODEBLOCK *psEnd = psGeneral;
	if (uReciprocal != ZOR_UNDEF) {
		EmitReciprocalDivide(psState, psGeneral, psDivideInst, &sA, &sB, uReciprocal, asResults);
	} else {
		psEnd = EmitShiftSubtractDivide32(psState, psGeneral, psDivideInst, &sA, &sB, asResults);
	}
	ArriveAtJoin(&sDiv, psEnd, asResults);
	FinishBranchyDivide(psState, &sDiv);
}

// Gives psDest the value itself when psTestSrc is zero or positive as a signed integer, and its
// negation otherwise. The code goes in front of psDivideInst under that instruction's predicate.
// Test and value are separate because a quotient's sign comes from both operands and not from the
// unsigned result.
void NegateIfNegative(ZOR_STATE *psState, INST *psDivideInst, const ARG *psDest, const ARG *psTestSrc,
                      const ARG *psValue)
{
	CODEBLOCK *psBlock = psDivideInst->psBlock;
	ARG sNegated = MakeNewTempArg(psState);
	INST *psNegate = EmitInst1Src(psState, psBlock, psDivideInst, psDivideInst, IIMOV32, &sNegated, psValue);
	SetNegateModifier(psState, psNegate, 0, ZEL_TRUE);
	CopyPredicate(psState, psNegate, psDivideInst);
	INST *psSelect = EmitTestInst(psState, psBlock, psDivideInst, psDivideInst, IMOVC_I32, psDest, psTestSrc,
	                              psValue, &sNegated, TEST_TYPE_GTE);
	CopyPredicate(psState, psSelect, psDivideInst);
}

// The pair form of NegateIfNegative. psTestSrc is a single word whose top bit decides, so callers
// pass a high word or the XOR of two high words.
void NegateInt64IfNegative(ZOR_STATE *psState, INST *psDivideInst, const ARG *psDestPair, const ARG *psTestSrc,
                           const ARG *psValuePair)
{
	CODEBLOCK *psBlock = psDivideInst->psBlock;
	ZEL_UINT32 uPredNum;
	ZEL_BOOL bPredNeg;
	GetPredicate(psDivideInst, &uPredNum, &bPredNeg);
	// The negation is a 64-bit addition of zero, so that the borrow crosses between the words.
	// Negating the words one by one would turn (1, 0) into (0xFFFFFFFF, 0), while -1 is
	// (0xFFFFFFFF, 0xFFFFFFFF).
	ARG asSrc[4] = {psValuePair[0], psValuePair[1], MakeImmediateArg(psState, 0), MakeImmediateArg(psState, 0)};
	SRC_MOD asMod[4];
	for (SRC_MOD &sMod : asMod) {
		ClearSourceModifier(&sMod);
	}
	asMod[1].bNegate = ZEL_TRUE;
	ARG asNegated[2];
	InitEmptyArg(&asNegated[0]);
	InitEmptyArg(&asNegated[1]);
	EmitInt64AddInst(psState, psBlock, psDivideInst, psDivideInst, ZOR_INT64_ADD_64, asNegated, uPredNum, bPredNeg,
	                 asSrc, asMod, ZEL_FALSE);
	// Both words are chosen by the same test. The first select writes psDestPair[0] before the
	// second reads the test word and the high value word, so neither of these may share its
	// register.
	for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
		INST *psSelect = EmitTestInst(psState, psBlock, psDivideInst, psDivideInst, IMOVC_I32, &psDestPair[uWord],
		                              psTestSrc, &psValuePair[uWord], &asNegated[uWord], TEST_TYPE_GTE);
		CopyPredicate(psState, psSelect, psDivideInst);
	}
}

// The divide's used destinations, taken off it with their debug data; the
// rest stay empty (type ZOR_REGTYPE_UNUSEDDEST).
typedef struct TAKEN_DESTS_TAG {
	ZEL_UINT32 uCount;
	ARG asDest[DIVIDE_MAX_RESULTS];
	SRC_DEF_SET_ENTRY *apsDbgData[DIVIDE_MAX_RESULTS];
} TAKEN_DESTS;

// Takes the destinations away while the divide stays in place as insertion point and source of the
// operands. Without this, the selects emitted ahead of it would define registers that the divide
// still defines.
static void TakeDests(ZOR_STATE *psState, INST *psDivideInst, TAKEN_DESTS *psTaken)
{
	psTaken->uCount = psDivideInst->uDestCount;
	for (ZEL_UINT32 uDest = 0; uDest < DIVIDE_MAX_RESULTS; uDest++) {
		InitInstArg(psState, ZOR_REGTYPE_UNUSEDDEST, 0, &psTaken->asDest[uDest]);
		psTaken->apsDbgData[uDest] = nullptr;
		if (!IsDestUsed(psDivideInst, uDest)) {
			continue;
		}
		psTaken->asDest[uDest] = psDivideInst->asDest[uDest];
		if (psDivideInst->apsDestDbgData != nullptr) {
			psTaken->apsDbgData[uDest] = psDivideInst->apsDestDbgData[uDest];
			// The pointer moves rather than being shared, so the divide no longer refers to the
			// data when it is freed.
			psDivideInst->apsDestDbgData[uDest] = nullptr;
		}
		SetDestUnused(psState, psDivideInst, uDest);
	}
}

// Must run after the selects have been emitted, since the data is handed to the instructions that
// now define these registers.
static void GiveDbgDataToDefs(ZOR_STATE *psState, TAKEN_DESTS *psTaken)
{
	for (ZEL_UINT32 uDest = 0; uDest < psTaken->uCount; uDest++) {
		if (psTaken->asDest[uDest].uType != ZOR_REGTYPE_UNUSEDDEST) {
			DwarfTransferDbgDataToDefs(psState, &psTaken->asDest[uDest], &psTaken->apsDbgData[uDest], 1);
		}
	}
}

// A new unsigned divide before psDivideInst with uDestCount destinations;
// destination uDest is a new temporary (returned in asDest) where abWanted is set.
static INST *EmitUnsignedDivide(ZOR_STATE *psState, INST *psDivideInst, IOPCODE eOpcode, ZEL_UINT32 uDestCount,
                                const ZEL_BOOL *abWanted, const ARG *asSrc, ARG *asDest)
{
	// Elements of asDest are written only where abWanted is set, so callers must not read the
	// others. asSrc has to hold as many arguments as the new opcode takes.
	INST *psNew = AllocateInst(psState, psDivideInst);
	SetOpcodeAndDestCount(psState, psNew, eOpcode, uDestCount);
	for (ZEL_UINT32 uDest = 0; uDest < uDestCount; uDest++) {
		if (abWanted[uDest]) {
			asDest[uDest] = MakeNewTempArg(psState);
			SetDestFromArg(psState, psNew, uDest, &asDest[uDest]);
		} else {
			SetDestUnused(psState, psNew, uDest);
		}
	}
	for (ZEL_UINT32 uSrc = 0; uSrc < psNew->uArgumentCount; uSrc++) {
		SetSrcFromArg(psState, psNew, uSrc, &asSrc[uSrc]);
	}
	InsertInstBefore(psState, psDivideInst->psBlock, psNew, psDivideInst);
	return psNew;
}

// Divides the magnitudes and then restores the signs: -7 / 2 becomes 7 / 2 with results 3 and 1,
// which turn into -3 and -1. The unsigned divide is first emitted as one instruction and expanded
// last, when the code that reads its results already stands behind it.
void ExpandSignedDivide32(ZOR_STATE *psState, INST *psDivideInst)
{
	CheckBranchyDivide(psState, psDivideInst, ZEL_FALSE);
	CODEBLOCK *psBlock = psDivideInst->psBlock;
	TAKEN_DESTS sTaken;
	TakeDests(psState, psDivideInst, &sTaken);
	const ARG sA = psDivideInst->asArg[0];
	const ARG sB = psDivideInst->asArg[1];
	ARG asAbs[2];
	for (ZEL_UINT32 uSrc = 0; uSrc < 2; uSrc++) {
		asAbs[uSrc] = MakeNewTempArg(psState);
		INST *psAbs = EmitInst1Src(psState, psBlock, psDivideInst, psDivideInst, IIMOV32, &asAbs[uSrc],
		                           &psDivideInst->asArg[uSrc]);
		SetAbsoluteModifier(psState, psAbs, 0, ZEL_TRUE);
	}
	ZEL_BOOL abUsed[2] = {sTaken.asDest[0].uType != ZOR_REGTYPE_UNUSEDDEST,
	                      sTaken.asDest[1].uType != ZOR_REGTYPE_UNUSEDDEST};
	ARG asUnsigned[2];
	INST *psUnsigned = EmitUnsignedDivide(psState, psDivideInst, IUDIVMOD32, 2, abUsed, asAbs, asUnsigned);
	if (abUsed[0]) {
		ARG sSign = MakeNewTempArg(psState);
		// The top bit of a ^ b is set exactly when the signs differ, and that bit is what
		// NegateIfNegative tests. The other bits do not matter.
		EmitInst2Src(psState, psBlock, psDivideInst, psDivideInst, IXOR, &sSign, &sA, &sB);
		NegateIfNegative(psState, psDivideInst, &sTaken.asDest[0], &sSign, &asUnsigned[0]);
	}
	if (abUsed[1]) {
		// The remainder takes the dividend's sign.
		NegateIfNegative(psState, psDivideInst, &sTaken.asDest[1], &sA, &asUnsigned[1]);
	}
	GiveDbgDataToDefs(psState, &sTaken);
	RemoveAndFreeInst(psState, psDivideInst);
	// A new main-program temporary divides: no reciprocal applies.
	ExpandUnsignedDivide32(psState, psUnsigned, nullptr, 0x7FFFFFFFU);
}

/*
 * 64 bits, on (low, high) pairs.
 */

static void EmptyPair(ARG *asPair)
{
	// An empty destination leaves it to the 64-bit helper to supply the register, which the caller
	// then reads from the same array.
	InitEmptyArg(&asPair[0]);
	InitEmptyArg(&asPair[1]);
}

// The sources are laid out as a low, a high, b low, b high, the order that the compare and the
// addition in this file use as well.
static void EmitSub64(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPos, ARG *asDest, const ARG *asA,
                      const ARG *asB)
{
	ARG asSrc[4] = {asA[0], asA[1], asB[0], asB[1]};
	EmptyPair(asDest);
	EmitInt64Sub(psState, psBlock, psSrcPos, asDest, ZOR_PREDREG_NONE, ZEL_FALSE, asSrc, nullptr);
}

// x 2: the low 64 bits of the product.
static void EmitDouble64(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPos, ARG *asDest, const ARG *asA)
{
	ARG asSrc[4] = {asA[0], asA[1], MakeImmediateArg(psState, 2), MakeImmediateArg(psState, 0)};
	EmptyPair(asDest);
	EmitInt64Mul(psState, psBlock, psSrcPos, asDest, ZOR_PREDREG_NONE, ZEL_FALSE, asSrc, nullptr, ZEL_FALSE);
}

// Allocates both result words itself, so asDest is output only and needs no emptying beforehand.
static void EmitShift64(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPos, IOPCODE eShiftOp, ARG *asDest,
                        const ARG *asValue, const ARG *psAmount)
{
	asDest[0] = MakeNewTempArg(psState);
	asDest[1] = MakeNewTempArg(psState);
	EmitInt64Shift(psState, psBlock, psSrcPos, nullptr, eShiftOp, eShiftOp == ISHL ? ISHR : ISHL, &asDest[0],
	               &asDest[1], &asValue[0], &asValue[1], psAmount);
}

// All ones when the unsigned 64-bit test of a against b holds, else 0.
static ARG EmitMask64(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPos, TEST_TYPE eTest, const ARG *asA,
                      const ARG *asB)
{
	ARG asSrc[4] = {asA[0], asA[1], asB[0], asB[1]};
	ARG sMask = MakeNewTempArg(psState);
	EmitInt64Compare(psState, psBlock, psSrcPos, &sMask, asSrc, eTest, ZEL_FALSE);
	return sMask;
}

// A predicate set when the unsigned 64-bit test of a against b holds.
static ARG EmitTest64(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPos, TEST_TYPE eTest, const ARG *asA,
                      const ARG *asB)
{
	ARG sMask = EmitMask64(psState, psBlock, psSrcPos, eTest, asA, asB);
	ARG sZero = MakeImmediateArg(psState, 0);
	return EmitTestToPredicate(psState, psBlock, psSrcPos, IUCOMP32, TEST_TYPE_NEQ, &sMask, &sZero);
}

// Results by destination: quotient low, high, remainder low, high.
static CODEBLOCK *EmitShiftSubtractDivide64(ZOR_STATE *psState, CODEBLOCK *psGeneral, const INST *psDivideInst,
                                            const ARG *asA, const ARG *asB, ARG *asResults)
{
	// The algorithm of EmitShiftSubtractDivide32 on word pairs, with the same need for a >= b > 0.
	// For a = 2^32 and b = 3 the top bits 32 and 1 give s = 31 and d = 0x180000000, which does not
	// fit, so R0 = a, Q0 = 0 and 31 rounds follow.
	const INST *psSrcPos = psDivideInst;
	ARG sZero = MakeImmediateArg(psState, 0);
	ARG sOne = MakeImmediateArg(psState, 1);

	ARG sTopA = MakeNewTempArg(psState);
	ARG sTopB = MakeNewTempArg(psState);
	EmitInt64FindTopBit(psState, psGeneral, psSrcPos, &sTopA, &asA[0], &asA[1], ZOR_PREDREG_NONE, ZEL_FALSE);
	EmitInt64FindTopBit(psState, psGeneral, psSrcPos, &sTopB, &asB[0], &asB[1], ZOR_PREDREG_NONE, ZEL_FALSE);
	ARG sShift = MakeNewTempArg(psState);
	// Bit positions of a 64-bit value are at most 63, so the shift count needs one word only.
	EmitAdd32(psState, psGeneral, psSrcPos, nullptr, &sShift, &sTopA, &sTopB, ZEL_TRUE);
	ARG asD[2];
	EmitShift64(psState, psGeneral, psSrcPos, ISHL, asD, asB, &sShift);
	ARG sFits = EmitTest64(psState, psGeneral, psSrcPos, TEST_TYPE_GTE, asA, asD);
	CODEBLOCK *psFitsBlock = NewBlock(psState, psGeneral);
	CODEBLOCK *psNoFitBlock = NewBlock(psState, psGeneral);
	SetBlockConditional(psState, psGeneral, sFits.uNumber, psFitsBlock, psNoFitBlock, ZEL_FALSE);

	ARG asFitRemainder[2];
	EmitSub64(psState, psFitsBlock, psSrcPos, asFitRemainder, asA, asD);
	// The pair 1 serves twice: shifted by s it is the first quotient bit, and in the loop setup it
	// is subtracted to form w = 2u - 1.
	ARG asOne[2] = {sOne, sZero};
	ARG asFitQuotient[2];
	EmitShift64(psState, psFitsBlock, psSrcPos, ISHL, asFitQuotient, asOne, &sShift);
	CODEBLOCK *psFirstBit = NewBlock(psState, psGeneral);
	SetBlockUnconditional(psState, psFitsBlock, psFirstBit);
	SetBlockUnconditional(psState, psNoFitBlock, psFirstBit);
	CODEBLOCK *apsFirstBitPreds[2] = {psFitsBlock, psNoFitBlock};
	ARG asR0[2];
	ARG asQ0[2];
	// A PHI merges a single register, so each word gets its own, and both words must list the
	// predecessors in the same order.
	for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
		asR0[uWord] = MakeNewTempArg(psState);
		asQ0[uWord] = MakeNewTempArg(psState);
		ARG asR0Args[2] = {asFitRemainder[uWord], asA[uWord]};
		ARG asQ0Args[2] = {asFitQuotient[uWord], sZero};
		EmitPhiFrom(psState, psFirstBit, psSrcPos, &asR0[uWord], apsFirstBitPreds, asR0Args, 2);
		EmitPhiFrom(psState, psFirstBit, psSrcPos, &asQ0[uWord], apsFirstBitPreds, asQ0Args, 2);
	}
	// As in the 32-bit form, s = 0 has to bypass the loop, whose counter is tested only after a
	// decrement.
	ARG sMoreBits = EmitTestToPredicate(psState, psFirstBit, psSrcPos, IUCOMP32, TEST_TYPE_NEQ, &sShift, &sZero);
	CODEBLOCK *psLoopSetup = NewBlock(psState, psGeneral);
	CODEBLOCK *psNoLoop = NewBlock(psState, psGeneral);
	SetBlockConditional(psState, psFirstBit, sMoreBits.uNumber, psLoopSetup, psNoLoop, ZEL_FALSE);

	ARG asU[2];
	EmitShift64(psState, psLoopSetup, psSrcPos, ISHR, asU, asD, &sOne);
	ARG sCounter0 = EmitRoundCounter(psState, psLoopSetup, psSrcPos, &sShift);
	ARG asTwoU[2];
	EmitDouble64(psState, psLoopSetup, psSrcPos, asTwoU, asU);
	ARG asW[2];
	EmitSub64(psState, psLoopSetup, psSrcPos, asW, asTwoU, asOne);
	CODEBLOCK *psLoop = NewBlock(psState, psGeneral);
	SetBlockUnconditional(psState, psLoopSetup, psLoop);

	ARG asR[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
	ARG sCounter = MakeNewTempArg(psState);
	INST *apsRPhi[2];
	for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
		apsRPhi[uWord] = EmitPhiInst(psState, psLoop, psSrcPos, &asR[uWord]);
	}
	INST *psCounterPhi = EmitPhiInst(psState, psLoop, psSrcPos, &sCounter);
	// A mask serves better than a predicate here because it drives the two integer selects that
	// choose the words of w or zero.
	ARG sTake = EmitMask64(psState, psLoop, psSrcPos, TEST_TYPE_GTE, asR, asU);
	ARG asSubtrahend[2];
	for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
		asSubtrahend[uWord] = MakeNewTempArg(psState);
		EmitTestInst(psState, psLoop, psSrcPos, nullptr, IMOVC_I32, &asSubtrahend[uWord], &sTake, &asW[uWord],
		             &sZero, TEST_TYPE_NEQ);
	}
	ARG asTwoR[2];
	EmitDouble64(psState, psLoop, psSrcPos, asTwoR, asR);
	ARG asNextR[2];
	// With w subtracted when R >= u, the result stays below 2u, so the doubling of the next round
	// may drop a carry out of 64 bits and this subtraction still ends at the right value.
	EmitSub64(psState, psLoop, psSrcPos, asNextR, asTwoR, asSubtrahend);
	ARG sNextCounter = MakeNewTempArg(psState);
	EmitCountDown(psState, psLoop, psSrcPos, &sNextCounter, &sCounter);
	// The doubling gives no spare high word here, so the counter is compared with an immediate 0,
	// whose bits are also those of +0.0.
	ARG sDone = EmitTestToPredicate(psState, psLoop, psSrcPos, IFCOMP, TEST_TYPE_EQ, &sNextCounter, &sZero);
	CODEBLOCK *psLoopExit = NewBlock(psState, psGeneral);
	SetBlockConditional(psState, psLoop, sDone.uNumber, psLoopExit, psLoop, ZEL_FALSE);
	for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
		SetPhiArgForEdge(psState, apsRPhi[uWord], psLoopSetup, 0, &asR0[uWord]);
		SetPhiArgForEdge(psState, apsRPhi[uWord], psLoop, 1, &asNextR[uWord]);
	}
	SetPhiArgForEdge(psState, psCounterPhi, psLoopSetup, 0, &sCounter0);
	SetPhiArgForEdge(psState, psCounterPhi, psLoop, 1, &sNextCounter);

	ARG asLoopRemainder[2];
	// R' >> s is the remainder. Shifting it up again leaves zeros in the low s bits, so
	// subtracting that from Q0 + R' keeps just the quotient.
	EmitShift64(psState, psLoopExit, psSrcPos, ISHR, asLoopRemainder, asNextR, &sShift);
	ARG asRemainderBits[2];
	EmitShift64(psState, psLoopExit, psSrcPos, ISHL, asRemainderBits, asLoopRemainder, &sShift);
	ARG asLoopQuotient[2];
	if (IsDestUsed(psDivideInst, 1)) {
		ARG asSum[2];
		ARG asSumSrc[4] = {asQ0[0], asQ0[1], asNextR[0], asNextR[1]};
		EmptyPair(asSum);
		EmitInt64AddInst(psState, psLoopExit, psSrcPos, nullptr, ZOR_INT64_ADD_64, asSum, ZOR_PREDREG_NONE,
		                 ZEL_FALSE, asSumSrc, nullptr, ZEL_FALSE);
		EmitSub64(psState, psLoopExit, psSrcPos, asLoopQuotient, asSum, asRemainderBits);
	} else {
		// Only the low word is read: 32-bit arithmetic gives it.
		ARG sSum = MakeNewTempArg(psState);
		EmitAdd32(psState, psLoopExit, psSrcPos, nullptr, &sSum, &asQ0[0], &asNextR[0], ZEL_FALSE);
		asLoopQuotient[0] = MakeNewTempArg(psState);
		EmitAdd32(psState, psLoopExit, psSrcPos, nullptr, &asLoopQuotient[0], &sSum, &asRemainderBits[0], ZEL_TRUE);
		// Merely fills the slot: destination 1 is unused on this path, and the loop over the
		// results passes it by.
		asLoopQuotient[1] = sZero;
	}

	CODEBLOCK *psEnd = NewBlock(psState, psGeneral);
	SetBlockUnconditional(psState, psLoopExit, psEnd);
	SetBlockUnconditional(psState, psNoLoop, psEnd);
	CODEBLOCK *apsEndPreds[2] = {psLoopExit, psNoLoop};
	const ARG *apsLoopResults[DIVIDE_MAX_RESULTS] = {&asLoopQuotient[0], &asLoopQuotient[1], &asLoopRemainder[0],
	                                                 &asLoopRemainder[1]};
	const ARG *apsShortResults[DIVIDE_MAX_RESULTS] = {&asQ0[0], &asQ0[1], &asR0[0], &asR0[1]};
	// Only used destinations get a PHI; the others keep an empty entry. FinishBranchyDivide makes
	// the same IsDestUsed test, so it does not read the empty ones.
	for (ZEL_UINT32 uResult = 0; uResult < DIVIDE_MAX_RESULTS; uResult++) {
		InitEmptyArg(&asResults[uResult]);
		if (!IsDestUsed(psDivideInst, uResult)) {
			continue;
		}
		asResults[uResult] = MakeNewTempArg(psState);
		ARG asArgs[2] = {*apsLoopResults[uResult], *apsShortResults[uResult]};
		EmitPhiFrom(psState, psEnd, psSrcPos, &asResults[uResult], apsEndPreds, asArgs, 2);
	}
	return psEnd;
}

// Runs the same tests as the 32-bit form in the same order, but its general case is the loop
// alone, with no reciprocal form.
void ExpandUnsignedDivide64(ZOR_STATE *psState, INST *psDivideInst)
{
	BRANCHY_DIVIDE sDiv;
	CODEBLOCK *psTest = BeginBranchyDivide(psState, psDivideInst, ZEL_TRUE, &sDiv);
	const ARG asA[2] = {psDivideInst->asArg[0], psDivideInst->asArg[1]};
	const ARG asB[2] = {psDivideInst->asArg[2], psDivideInst->asArg[3]};
	ARG sZero = MakeImmediateArg(psState, 0);

	ARG sEither = MakeNewTempArg(psState);
	// The OR of the two words is zero just when both are, so one 32-bit test covers the pair. A
	// divisor of 2^32 has a low word of 0 and a high word of 1 and correctly counts as nonzero.
	EmitInst2Src(psState, psTest, psDivideInst, nullptr, IOR, &sEither, &asB[0], &asB[1]);
	ARG sZeroDivisor = EmitTestToPredicate(psState, psTest, psDivideInst, IUCOMP32, TEST_TYPE_EQ, &sEither, &sZero);
	CODEBLOCK *psZeroBlock = NewBlock(psState, psTest);
	CODEBLOCK *psRange = NewBlock(psState, psTest);
	SetBlockConditional(psState, psTest, sZeroDivisor.uNumber, psZeroBlock, psRange, ZEL_FALSE);
	ARG sAllOnes = MakeImmediateArg(psState, 0xFFFFFFFFU);
	ARG asZeroResults[DIVIDE_MAX_RESULTS] = {sAllOnes, sAllOnes, sAllOnes, sAllOnes};
	ArriveAtJoin(&sDiv, psZeroBlock, asZeroResults);

	ARG sSmall = EmitTest64(psState, psRange, psDivideInst, TEST_TYPE_LT, asA, asB);
	CODEBLOCK *psSmallBlock = NewBlock(psState, psTest);
	CODEBLOCK *psGeneral = NewBlock(psState, psTest);
	SetBlockConditional(psState, psRange, sSmall.uNumber, psSmallBlock, psGeneral, ZEL_FALSE);
	// In destination order: a quotient of zero in two words, then the dividend as the remainder.
	ARG asSmallResults[DIVIDE_MAX_RESULTS] = {sZero, sZero, asA[0], asA[1]};
	ArriveAtJoin(&sDiv, psSmallBlock, asSmallResults);

	ARG asResults[DIVIDE_MAX_RESULTS];
	CODEBLOCK *psEnd = EmitShiftSubtractDivide64(psState, psGeneral, psDivideInst, asA, asB, asResults);
	ArriveAtJoin(&sDiv, psEnd, asResults);
	FinishBranchyDivide(psState, &sDiv);
}

// Works like ExpandSignedDivide32 on word pairs, with an IOP244 as the unsigned divide. Quotient
// and remainder are handled as whole pairs, even when one word of a pair is unused.
void ExpandSignedDivide64(ZOR_STATE *psState, INST *psDivideInst)
{
	CheckBranchyDivide(psState, psDivideInst, ZEL_TRUE);
	CODEBLOCK *psBlock = psDivideInst->psBlock;
	TAKEN_DESTS sTaken;
	TakeDests(psState, psDivideInst, &sTaken);
	const ARG asA[2] = {psDivideInst->asArg[0], psDivideInst->asArg[1]};
	const ARG asB[2] = {psDivideInst->asArg[2], psDivideInst->asArg[3]};
	ARG asAbs[4] = {MakeNewTempArg(psState), MakeNewTempArg(psState), MakeNewTempArg(psState), MakeNewTempArg(psState)};
	// The high word holds the sign of its pair, so it is the test for both words of the magnitude.
	NegateInt64IfNegative(psState, psDivideInst, &asAbs[0], &asA[1], asA);
	NegateInt64IfNegative(psState, psDivideInst, &asAbs[2], &asB[1], asB);
	// A negation reads both words of the pair it negates.
	ZEL_BOOL bQuotient = (sTaken.asDest[0].uType != ZOR_REGTYPE_UNUSEDDEST ||
	                      sTaken.asDest[1].uType != ZOR_REGTYPE_UNUSEDDEST)
	                         ? ZEL_TRUE
	                         : ZEL_FALSE;
	ZEL_BOOL bRemainder = (sTaken.asDest[2].uType != ZOR_REGTYPE_UNUSEDDEST ||
	                       sTaken.asDest[3].uType != ZOR_REGTYPE_UNUSEDDEST)
	                          ? ZEL_TRUE
	                          : ZEL_FALSE;
	// If destination 0 alone is used, the flags are set, set, clear, clear: the divide yields the
	// whole quotient and the loop below leaves out the remainder.
	ZEL_BOOL abWanted[DIVIDE_MAX_RESULTS] = {bQuotient, bQuotient, bRemainder, bRemainder};
	ARG asUnsigned[DIVIDE_MAX_RESULTS];
	INST *psUnsigned =
	    EmitUnsignedDivide(psState, psDivideInst, IOP244, DIVIDE_MAX_RESULTS, abWanted, asAbs, asUnsigned);
	for (ZEL_UINT32 uPair = 0; uPair < 2; uPair++) {
		// The two flags of a pair are equal, so the one for the low word speaks for both.
		if (!abWanted[2 * uPair]) {
			continue;
		}
		ARG asDest[2];
		for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
			const ARG *psTaken = &sTaken.asDest[2 * uPair + uWord];
			// An unused half still needs a register, because the selects write both words; a new
			// temporary takes the value and is not read again.
			asDest[uWord] = psTaken->uType != ZOR_REGTYPE_UNUSEDDEST ? *psTaken : MakeNewTempArg(psState);
		}
		// The quotient is negative when the signs differ, the remainder with the dividend.
		ARG sSign = asA[1];
		if (uPair == 0) {
			sSign = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, psDivideInst, psDivideInst, IXOR, &sSign, &asA[1], &asB[1]);
		}
		NegateInt64IfNegative(psState, psDivideInst, asDest, &sSign, &asUnsigned[2 * uPair]);
	}
	GiveDbgDataToDefs(psState, &sTaken);
	RemoveAndFreeInst(psState, psDivideInst);
	// The sign code stands behind psUnsigned, so the block split puts it after the join, where the
	// merged results are available.
	ExpandUnsignedDivide64(psState, psUnsigned);
}

/*
 * The table the pass pipeline walks.
 */

// The rows whose expansion reads no reciprocal.
template <void (*pfExpand)(ZOR_STATE *, INST *)>
static void ExpandWithoutMap(ZOR_STATE *psState, INST *psInst, TREE_MAP *psDivisorMap)
{
	(void)psDivisorMap;
	pfExpand(psState, psInst);
}

static void ExpandUnsignedDivide32Row(ZOR_STATE *psState, INST *psInst, TREE_MAP *psDivisorMap)
{
	// A zero divisor gives all ones for quotient and remainder, as in the 64-bit unsigned form.
	ExpandUnsignedDivide32(psState, psInst, psDivisorMap, 0xFFFFFFFFU);
}

// The signed wide rows create an unsigned divide and expand it on the spot, so they leave nothing
// for the unsigned rows and the order of the rows does not matter. A new opcode needs a row here
// and a matching INTDIV_EXPANSION_COUNT.
const INTDIV_EXPANSION g_asIntDivExpansions[INTDIV_EXPANSION_COUNT] = {
    {IOP244, ExpandWithoutMap<ExpandUnsignedDivide64>},
    {IOP245, ExpandWithoutMap<ExpandSignedDivide64>},
    {IUDIVMOD32, ExpandUnsignedDivide32Row},
    {IIDIVMOD32, ExpandWithoutMap<ExpandSignedDivide32>},
    {IUDIVMOD8, ExpandWithoutMap<ExpandNarrowDivide>},
    {IIDIVMOD8, ExpandWithoutMap<ExpandNarrowDivide>},
    {IUDIVMOD16, ExpandWithoutMap<ExpandNarrowDivide>},
    {IIDIVMOD16, ExpandWithoutMap<ExpandNarrowDivide>},
};

void ExpandIntegerDivisions(ZOR_STATE *psState)
{
	// The map lives for this one call, so a reciprocal is shared across the functions visited here
	// and forgotten afterwards.
	TREE_MAP *psDivisors = TreeMapCreateUInt(psState);
	ZEL_BOOL bExpanded = ZEL_FALSE;
	for (const INTDIV_EXPANSION &sRow : g_asIntDivExpansions) {
		LIST_ITERATOR sItr;
		for (ListItr_Init(&psState->asOpcodeInstList[sRow.eOpcode], &sItr); sItr.bValid; ListItr_Next(&sItr)) {
			if (sItr.psCurrent != nullptr) {
				// The expansion frees the instruction the iterator stands on, so psCurrent must
				// not be read after this call.
				sRow.pfExpand(psState, INST_FROM_OPCODE_ENTRY(sItr.psCurrent), psDivisors);
				bExpanded = ZEL_TRUE;
			}
		}
		ListItr_Finish(&sItr);
	}
	TreeMapDestroy(psState, psDivisors);
	// Once per graph after all its divisions: per division would walk a long
	// function once for each.
	if (bExpanded) {
		ZOR_LIST_ENTRY *psNext;
		for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psNext) {
			// The successor is fetched before the cleanup, so the walk does not depend on the
			// entry afterwards.
			psNext = psEntry->psNext;
			CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
			// Only graphs marked as changed are tidied; the narrow forms add no blocks, so a
			// function that holds nothing else may need no cleanup.
			if (psCfg->bChanged) {
				CleanupCfg(psState, psCfg, nullptr, nullptr);
			}
		}
	}
}
