/*
 * Gives each shader output an explicit IEMIT163 write into the output array, placed where its
 * value becomes known. For vertex shaders, PlaceVertexOutputWrite handles one output register per
 * call, going from its temporary to the definition and, when that is a PHI, on to the definitions
 * of the operands. The block states passed to it are made at the first such PHI and shared by
 * later calls, so the main program's block list must stay unchanged until
 * FreeVertexOutputBlockStates. For geometry shaders, ConvertVertexOutputArray places writes ahead
 * of the emits and then makes the emits read and redefine the array.
 */
#include "frontend/vertex_outputs.h"

#include "base/pool_alloc.h"
#include "cfg/cleanup.h"
#include "cfg/dominators.h"
#include "data/stack.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "ir/usedef.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"

// Register type of the hardware output array.
#define VS_OUTPUT_REGTYPE 7U

INST *InsertOutputWriteAfter(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInsertAfter, const ARG *psValue,
                             ZEL_UINT32 uArrayIdx, ZEL_UINT32 uConstOffset, const ARG *psDynOffset)
{
	CODEBLOCK *psInsertBlock = psBlock;
	INST *psInsertBefore;
	if (psInsertAfter != nullptr) {
		ZOR_ASSERT(psInsertAfter->psBlock == psInsertBlock);
		psInsertBefore = GetNextInst(psInsertAfter);
		// Nothing may be written inside a block with a call or flagged instruction, so the write
		// moves to the start of its only successor. On the PHI path PrepareMainForPhiWrites has
		// split that edge, so the successor is not shared with other paths.
		if (BlockHasCallOrFlaggedInst(psState, psInsertBlock)) {
			ZOR_ASSERT(psInsertBlock->eType == CBTYPE_UNCOND);
			ZOR_ASSERT(psInsertBlock->uNumSuccs == 1);
			psInsertBlock = psInsertBlock->asSuccs[0].psDest;
			psInsertBefore = GetFirstInst(psInsertBlock);
		}
	} else {
		psInsertBefore = GetFirstInst(psInsertBlock);
	}

	ARG sOffset;
	// The offset operand is an immediate, the dynamic offset itself, or their sum. The sum needs a
	// new temporary, whose add is emitted first so that it precedes the write using it.
	if (psDynOffset == nullptr) {
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uConstOffset, &sOffset);
	} else if (uConstOffset == 0) {
		sOffset = *psDynOffset;
	} else {
		ARG sConst;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uConstOffset, &sConst);
		sOffset = MakeNewTempArg(psState);
		EmitInst2Src(psState, psInsertBlock, psInsertAfter, psInsertBefore, IUADD16, &sOffset, psDynOffset, &sConst);
	}
	INST *psWrite =
	    EmitInst2Src(psState, psInsertBlock, psInsertAfter, psInsertBefore, IEMIT163, nullptr, psValue, &sOffset);
	// A constant offset names the one element written. A dynamic one may hit any element, so the
	// whole array is recorded as the destination.
	if (psDynOffset == nullptr) {
		SetArrayDest(psState, psWrite, 0, uArrayIdx, uConstOffset);
	} else {
		SetWholeArrayDest(psState, psWrite, 0, uArrayIdx);
	}
	return psWrite;
}

static void PlaceOutputWriteAfterDef(ZOR_STATE *psState, INST *psDefInst, ZEL_UINT32 uDefDestIdx,
                                     ZEL_UINT32 uArrayIdx, ZEL_UINT32 uOffset)
{
	ZOR_ASSERT(psDefInst->eOpcode != IIDXSTORE);
	ZOR_ASSERT(uDefDestIdx < psDefInst->uDestCount);
	const ARG *psOldDest = psDefInst->apsOldDest != nullptr ? psDefInst->apsOldDest[uDefDestIdx] : nullptr;
	ZEL_BOOL bPredicated = !NoPredicate(psState, psDefInst);
	ARG sValue = psDefInst->asDest[uDefDestIdx];
	// A move is bypassed and its source written directly. That is wrong for a predicated move with
	// an old destination, whose result may be the old value, so there the destination itself is
	// written.
	if (psDefInst->eOpcode == IMOV && (!bPredicated || psOldDest == nullptr)) {
		ZOR_ASSERT(uDefDestIdx == 0);
		sValue = psDefInst->asArg[0];
	}
	INST *psWrite = InsertOutputWriteAfter(psState, psDefInst->psBlock, psDefInst, &sValue, uArrayIdx, uOffset, nullptr);
	// Without an old destination the result has no value when the predicate fails, so the write
	// runs under the same predicate. With one, the result is defined either way and the write is
	// unconditional.
	if (bPredicated && psOldDest == nullptr) {
		CopyPredicate(psState, psWrite, psDefInst);
	}
}

/* Writes for values joined by a PHI */

#define UVSW_BLOCKSTATE_UNUSED 0xFFFFFFFFU
// The block writes a value that is not a temporary.
#define UVSW_BLOCKSTATE_NOT_TEMP 0xFFFFFFFEU

// Writes after a call land in its block's single successor, and writes at the
// end of a predecessor must not run on another path: split those edges once.
static void PrepareMainForPhiWrites(ZOR_STATE *psState, VS_OUTPUT_BLOCK_STATES *psStates)
{
	CFG *psCfg = &psState->psMainLastFragment->sCfg;
	CleanupCfg(psState, psCfg, nullptr, nullptr);
	// The count is taken before splitting, so the loop does not visit the blocks it adds.
	ZEL_UINT32 uOldNumBlocks = psCfg->uNumBlocks;
	for (ZEL_UINT32 uBlock = 0; uBlock < uOldNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		if (BlockHasCallOrFlaggedInst(psState, psBlock)) {
			ZOR_ASSERT(psBlock->uNumSuccs == 1);
			SplitPredEdge(psState, psBlock->asSuccs[0].psDest, psBlock->asSuccs[0].uDestIdx);
		}
	}
	// Counted again, so that blocks added by the first loop are looked at too.
	uOldNumBlocks = psCfg->uNumBlocks;
	for (ZEL_UINT32 uBlock = 0; uBlock < uOldNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		if (psBlock->uNumPreds < 2) {
			continue;
		}
		for (ZEL_UINT32 uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
			// Only an edge from a block with several successors to one with several predecessors
			// needs a split. Afterwards a write at the end of a PHI's predecessor runs on that
			// path alone, which PlaceOutputWritesForPhi asserts.
			if (psBlock->asPreds[uPred].psDest->uNumSuccs > 1) {
				SplitPredEdge(psState, psBlock, uPred);
			}
		}
	}
	// Dominators and the state array come last because splitting adds blocks, and both must cover
	// the final list. The states are left unset here: PlaceVertexOutputWrite resets them for each
	// output.
	CalcDominators(psState, psCfg);
	psStates->uNumBlocks = psCfg->uNumBlocks;
	psStates->auBlockState = ZorAllocArray<ZEL_UINT32>(psState, psStates->uNumBlocks);
}

void FreeVertexOutputBlockStates(ZOR_STATE *psState, VS_OUTPUT_BLOCK_STATES *psStates)
{
	// The array is null when no output came from a PHI. The count gives the size to free, so it is
	// cleared only afterwards.
	if (psStates->auBlockState != nullptr) {
		ZorFree(psState, &psStates->auBlockState, ZorArraySize(psState, psStates->uNumBlocks, sizeof(ZEL_UINT32)));
	}
	psStates->uNumBlocks = 0;
}

// Whether every block from psFrom up the dominator tree to psTo holds uTemp
// or nothing; with bClaim they all take uTemp.
static ZEL_BOOL WalkDominatorPath(ZOR_STATE *psState, ZEL_UINT32 *auBlockState, CODEBLOCK *psFrom, const CODEBLOCK *psTo,
                                  ZEL_UINT32 uTemp, ZEL_BOOL bClaim)
{
	// psTo must dominate psFrom; otherwise the climb runs off the top of the tree into the
	// assertion below.
	for (CODEBLOCK *psBlock = psFrom;; psBlock = psBlock->sDomNode.psParent) {
		// The definition of a value dominates every path it reaches.
		ZOR_ASSERT(psBlock != NULL);
		ZEL_UINT32 *puState = &auBlockState[psBlock->uIdx];
		// A conflict ends the walk at once. With bClaim set, blocks passed before it would stay
		// claimed, so callers first walk without claiming or start from states that are all
		// unused.
		if (*puState != UVSW_BLOCKSTATE_UNUSED && *puState != uTemp) {
			return ZEL_FALSE;
		}
		if (bClaim) {
			*puState = uTemp;
		}
		if (psBlock == psTo) {
			return ZEL_TRUE;
		}
	}
}

// Tries to put each operand's write right after its definition, which works if no other value
// holds a block between there and the predecessor. Say t6 and t7 are both defined in block 1 and
// reach the PHI through blocks 2 and 3. The walk for t6 claims 2 and 1 and writes after its
// definition; the walk for t7 meets block 1 already taken, so t7 is written at the end of block 3.
static void PlaceOutputWritesForPhi(ZOR_STATE *psState, INST *psFirstPhi, ZEL_UINT32 uArrayIdx, ZEL_UINT32 uOffset,
                                    ZEL_UINT32 *auBlockState)
{
	// PHIs feeding PHIs go on an explicit stack: their chains can be as long as the program.
	ZOR_STACK *psPhis = ZorStackCreate(psState, sizeof(INST *));
	ZorStackPush(psState, psPhis, &psFirstPhi);
	while (!ZorStackEmpty(psPhis)) {
		INST *psPhiInst = *static_cast<INST **>(ZorStackTop(psPhis));
		ZorStackPop(psState, psPhis);
		CODEBLOCK *psPhiBlock = psPhiInst->psBlock;
		ZOR_ASSERT_TEXT(GetArgumentCount(psPhiInst) == psPhiBlock->uNumPreds,
		                "uArgumentCount == psPhiInst->psBlock->uNumPreds");
		for (ZEL_UINT32 uArg = 0; uArg < psPhiBlock->uNumPreds; uArg++) {
			CODEBLOCK *psPredBlock = psPhiBlock->asPreds[uArg].psDest;
			ZOR_ASSERT(psPredBlock->uNumSuccs == 1);
			const ARG *psArg = &psPhiInst->asArg[uArg];
			// An uninitialized operand leaves the output undefined on that path, so no write is
			// needed.
			if (psArg->uType == ZOR_REGTYPE_UNINITIALIZED) {
				continue;
			}
			// Values other than temporaries share one marker that never counts as unused.
			ZEL_UINT32 uTemp = psArg->uType == ZOR_REGTYPE_TEMP ? psArg->uNumber : UVSW_BLOCKSTATE_NOT_TEMP;
			if (psArg->uType == ZOR_REGTYPE_TEMP) {
				USEDEF_CHAIN *psSrcUseDefChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psArg->uNumber);
				ZOR_ASSERT(psSrcUseDefChain != NULL);
				const USEDEF *psDef = psSrcUseDefChain->psDef;
				if (psDef != nullptr && psDef->eType == DEF_TYPE_INST) {
					INST *psDefInst = psDef->u.psInst;
					CODEBLOCK *psDefBlock = psDefInst->psBlock;
					if (psDefBlock->psOwner->psFunc == psState->psMainLastFragment) {
						// A definition whose block already holds the value has its write.
						ZEL_UINT32 uOldState = auBlockState[psDefBlock->uIdx];
						if (WalkDominatorPath(psState, auBlockState, psPredBlock, psDefBlock, uTemp, ZEL_FALSE)) {
							ZEL_BOOL bRet =
							    WalkDominatorPath(psState, auBlockState, psPredBlock, psDefBlock, uTemp, ZEL_TRUE);
							ZOR_ASSERT(bRet);
							if (uOldState == uTemp) {
								continue;
							}
							if (psDefInst->eOpcode == IPHI) {
								ZOR_ASSERT(psDef->uLocation == 0);
								// The inner PHI gets no write of its own; its operands are handled
								// in a later round. Its block now holds its value, so meeting it
								// again through a loop does not push it twice.
								ZorStackPush(psState, psPhis, &psDefInst);
							} else if (psDefInst->eOpcode == ICALL) {
								ZOR_ASSERT(psDefBlock->eType == CBTYPE_UNCOND);
								ZOR_ASSERT(psDefBlock->uNumSuccs == 1);
								InsertOutputWriteAfter(psState, psDefBlock->asSuccs[0].psDest, nullptr, psArg,
								                       uArrayIdx, uOffset, nullptr);
							} else {
								ZOR_ASSERT(psDef->uLocation < psDefInst->uDestCount);
								PlaceOutputWriteAfterDef(psState, psDefInst, psDef->uLocation, uArrayIdx, uOffset);
							}
							continue;
						}
					} else {
						ZOR_ASSERT(psDefBlock->psOwner->psFunc == psState->psConstCalcProg);
					}
				}
			}
			// The value is not ours to follow, or another value already holds a block on the way: write it
			// at the end of this path.
			ZOR_ASSERT(auBlockState[psPredBlock->uIdx] == UVSW_BLOCKSTATE_UNUSED);
			// Marking the block keeps later walks from carrying a different value through it.
			auBlockState[psPredBlock->uIdx] = uTemp;
			InsertOutputWriteAfter(psState, psPredBlock, GetLastInst(psPredBlock), psArg, uArrayIdx, uOffset, nullptr);
		}
	}
	ZorStackDelete(psState, psPhis);
}

void PlaceVertexOutputWrite(ZOR_STATE *psState, FIXED_REG *psVSOut, ZEL_UINT32 uRegIdx,
                            VS_OUTPUT_BLOCK_STATES *psStates)
{
	const VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	ZEL_UINT32 uArrayIdx = psVS->uOutputArrayIdx;
	ZEL_UINT32 uTemp = psVSOut->auVRegNum[uRegIdx];
	USEDEF_CHAIN *psTempUseDefChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uTemp);
	ZOR_ASSERT(psTempUseDefChain != NULL);
	const USEDEF *psDef = psTempUseDefChain->psDef;
	// An output that is never defined, here or through IUNINIT below, gets no write.
	if (psDef == nullptr) {
		return;
	}
	FUNC *psMain = psState->psMainLastFragment;
	ARG sValue;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &sValue);
	// A value not defined by an instruction has no definition to follow, so it is written at the
	// start of the main program.
	if (psDef->eType != DEF_TYPE_INST) {
		InsertOutputWriteAfter(psState, psMain->sCfg.psEntry, nullptr, &sValue, uArrayIdx, uRegIdx, nullptr);
		return;
	}
	INST *psDefInst = psDef->u.psInst;
	if (psDefInst->eOpcode == IUNINIT) {
		return;
	}
	// The definition lies outside the main program, so there is no place in it to write after; the
	// end of the exit block serves instead.
	if (psState->psConstCalcProg != nullptr && psDefInst->psBlock->psOwner->psFunc == psState->psConstCalcProg) {
		CODEBLOCK *psExit = psMain->sCfg.psExit;
		InsertOutputWriteAfter(psState, psExit, GetLastInst(psExit), &sValue, uArrayIdx, uRegIdx, nullptr);
		return;
	}
	ZOR_ASSERT(psDefInst->psBlock->psOwner->psFunc == psState->psMainLastFragment);
	if (psDefInst->eOpcode != IPHI) {
		PlaceOutputWriteAfterDef(psState, psDefInst, psDef->uLocation, uArrayIdx, uRegIdx);
		return;
	}

	CFG *psCfg = &psMain->sCfg;
	if (psStates->auBlockState == nullptr) {
		PrepareMainForPhiWrites(psState, psStates);
	}
	ZEL_UINT32 uNumBlocks = psStates->uNumBlocks;
	ZOR_ASSERT(uNumBlocks == psCfg->uNumBlocks);
	// The states describe a single output, so those left by the previous one are wiped.
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		psStates->auBlockState[uBlock] = UVSW_BLOCKSTATE_UNUSED;
	}
	// The PHI's own value reaches the exit: no path below it needs another write.
	ZEL_BOOL bRet = WalkDominatorPath(psState, psStates->auBlockState, psCfg->psExit, psDefInst->psBlock, uTemp, ZEL_TRUE);
	// The claim cannot meet a conflict, since all states were reset just above.
	ZOR_ASSERT(bRet);
	PlaceOutputWritesForPhi(psState, psDefInst, uArrayIdx, uRegIdx, psStates->auBlockState);
	ZOR_ASSERT(uNumBlocks == psState->psMainLastFragment->sCfg.uNumBlocks);
}

/* Geometry shaders */

typedef struct GS_OUTPUT_DATA_TAG {
	// The array that ConvertVertexOutputArray has just added, passed to the callbacks run on each
	// emit.
	ZEL_UINT32 uArrayIdx;
} GS_OUTPUT_DATA;

static void PlaceEmitWrites(ZOR_STATE *psState, INST *psEmitInst, void *pvUserData)
{
	const GS_OUTPUT_DATA *psData = static_cast<const GS_OUTPUT_DATA *>(pvUserData);
	const VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	ZEL_UINT32 eOperation = psEmitInst->u.psEmit->eOperation;
	if (eOperation != EMIT_OPERATION_EMIT && eOperation != EMIT_OPERATION_EMIT_THEN_CUT) {
		ZOR_ASSERT(psEmitInst->u.psEmit->eOperation == EMIT_OPERATION_CUT);
		return;
	}
	// Argument 0 is not an output value: argument 3 goes to array element 2. This is why the count
	// may exceed the number of output registers by one.
	ZEL_UINT32 uArgCount = GetArgumentCount(psEmitInst);
	ZOR_ASSERT(uArgCount >= 1);
	ZOR_ASSERT_TEXT(uArgCount <= (psVS->uVertexShaderOutputRegCount + 1), "uArgCount <= (psVS->uVertexShaderNumOutputs + 1)");

	// Finds the nearest earlier emit in the same block, or null if there is none.
	INST *psEarlierEmit = GetPrevInst(psEmitInst);
	while (psEarlierEmit != nullptr && psEarlierEmit->eOpcode != IEMIT) {
		psEarlierEmit = GetPrevInst(psEarlierEmit);
	}
	CODEBLOCK *psBlock = psEmitInst->psBlock;
	for (ZEL_UINT32 uArg = 1; uArg < uArgCount; uArg++) {
		ARG sValue = psEmitInst->asArg[uArg];
		if (sValue.uType == ZOR_REGTYPE_UNINITIALIZED) {
			continue;
		}
		INST *psDefInst = nullptr;
		if (sValue.uType == ZOR_REGTYPE_TEMP) {
			const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, sValue.uNumber);
			if (psChain == nullptr || psChain->psDef == nullptr) {
				continue;
			}
			if (psChain->psDef->eType == DEF_TYPE_INST) {
				psDefInst = psChain->psDef->u.psInst;
			}
		}
		INST *psWrite;
		// A write may follow its definition only if no other emit lies between it and this one, as
		// that emit would read the new value too early. In the order t1, emit A, t2, emit B, where
		// B takes both, t2 is written after its definition but t1 only just before B.
		if (psDefInst != nullptr && psDefInst->psBlock == psBlock &&
		    (psEarlierEmit == nullptr || InstIsBefore(psState, psEarlierEmit, psDefInst))) {
			psWrite = InsertOutputWriteAfter(psState, psBlock, psDefInst, &sValue, psData->uArrayIdx, uArg - 1,
			                                 nullptr);
		} else {
			ARG sOffset;
			InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uArg - 1, &sOffset);
			psWrite = EmitInst2Src(psState, psBlock, psEmitInst, psEmitInst, IEMIT163, nullptr, &sValue, &sOffset);
			SetArrayDest(psState, psWrite, 0, psData->uArrayIdx, uArg - 1);
		}
		(void)psWrite;
	}
}

static void SetupEmitArgs(ZOR_STATE *psState, INST *psEmitInst, void *pvUserData)
{
	const GS_OUTPUT_DATA *psData = static_cast<const GS_OUTPUT_DATA *>(pvUserData);
	ZEL_UINT32 uOutputs = psState->sShader.psVS->uVertexShaderOutputRegCount;
	// Replaces the chain and the values set by FinishShaderOutputs with the array's elements.
	// Since each emit both reads and redefines them, writes for one vertex cannot drift across the
	// emit of another.
	SetArgumentCount(psState, psEmitInst, uOutputs);
	SetDestCount(psState, psEmitInst, uOutputs);
	for (ZEL_UINT32 uOutput = 0; uOutput < uOutputs; uOutput++) {
		SetArraySrc(psState, psEmitInst, uOutput, psData->uArrayIdx, uOutput);
		SetArrayDest(psState, psEmitInst, uOutput, psData->uArrayIdx, uOutput);
	}
}

static void SetupEmitOutputArguments(ZOR_STATE *psState, ZEL_UINT32 uArrayIdx)
{
	ZOR_ASSERT(psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_GEOMETRY);
	GS_OUTPUT_DATA sData = {uArrayIdx};
	ForAllInstsWithOpcode(psState, IEMIT, SetupEmitArgs, &sData);
}

void ConvertVertexOutputArray(ZOR_STATE *psState)
{
	VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	ZEL_UINT32 uArrayIdx = AddVecArrayReg(psState, ARRAY_TYPE_VERTEX_SHADER_OUTPUT, ZOR_UNDEF, VS_OUTPUT_REGTYPE,
	                                      psVS->uVertexShaderOutputRegCount);
	ZOR_ASSERT(uArrayIdx < psState->uNumVecArrayRegs);
	GS_OUTPUT_DATA sData = {uArrayIdx};
	// The writes have to be placed first: they are derived from the emit arguments that the next
	// call overwrites.
	ForAllInstsWithOpcode(psState, IEMIT, PlaceEmitWrites, &sData);
	SetupEmitOutputArguments(psState, uArrayIdx);

	// An array made for indexed outputs is no longer the output itself, only temporaries whose
	// values get copied, so it becomes a normal array. uOutputArrayIdx is switched after this
	// because it still names the old array here.
	if (psVS->uOutputArrayIdx != ZOR_UNDEF) {
		ZOR_ASSERT(psVS->uOutputArrayIdx < psState->uNumVecArrayRegs);
		VEC_ARRAY_REG *psOldVSOutArray = psState->apsVecArrayReg[psVS->uOutputArrayIdx];
		ZOR_ASSERT(psOldVSOutArray->eArrayType == ARRAY_TYPE_VERTEX_SHADER_OUTPUT);
		ZOR_ASSERT(psOldVSOutArray->uRegType == ZOR_REGTYPE_TEMP);
		psOldVSOutArray->uSourceArrayIdx = ZOR_UNDEF;
		psOldVSOutArray->eArrayType = ARRAY_TYPE_NORMAL;
		psOldVSOutArray->uPhaseClass = 0;
	}
	psVS->uOutputArrayIdx = uArrayIdx;
}
