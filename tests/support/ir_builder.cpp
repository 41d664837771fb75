/*
 * Builds small control-flow graphs, instructions and parameter lists through the IR's own calls,
 * and takes them apart again when a test ends. Func creates a function with its blocks, Cond and
 * Switch link the blocks, and Inst with the helpers based on it fills them. All of this hangs off
 * one ZOR_STATE, whose function list FreeAllFuncs and ReleaseAll walk later. The free functions at
 * the end only read the graph and return copies or counts to compare against.
 */
#include "support/ir_builder.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "ir/reg_groups.h"
#include "ir/dwarf_hooks.h"
#include "ir/fixed_reg.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "support/usedef_check.h"

void IrBuilder::SetCodeGenerated(bool bOn)
{
	if (bOn) {
		psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	} else {
		psState->uFlags &= ~ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	}
}

FUNC *IrBuilder::Func(ZEL_UINT32 uBlocks, const char *pchDesc)
{
	FUNC *psFunc = CreateFunction(psState, pchDesc);
	// A single block keeps the kind CreateFunction gave it. With three, the loop adds blocks 1 and
	// 2, the entry's kind is cleared to undefined so that the test can link it, and block 2
	// becomes the exit.
	if (uBlocks > 1) {
		CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
		for (ZEL_UINT32 uBlock = 1; uBlock < uBlocks; uBlock++) {
			NewBlock(psFunc);
		}
		ClearBlockType(psState, psEntry);
		SetBlockType(psEntry, CBTYPE_UNDEFINED);
		SetExitBlock(psState, Block(psFunc, uBlocks - 1));
	}
	return psFunc;
}

void IrBuilder::Cond(CODEBLOCK *psFrom, CODEBLOCK *psTrue, CODEBLOCK *psFalse, ZEL_UINT32 uPred)
{
	SetBlockConditional(psState, psFrom, uPred, psTrue, psFalse, ZEL_FALSE);
}

void IrBuilder::Switch(CODEBLOCK *psFrom, const std::vector<CODEBLOCK *> &apsSuccs)
{
	// The list needs at least one successor, because the case count is its size minus one in
	// unsigned arithmetic. Four successors give cases 0, 1 and 2 to successors 0, 1 and 2, and
	// successor 3 is the default.
	ZEL_UINT32 uNumSuccs = static_cast<ZEL_UINT32>(apsSuccs.size());
	ZEL_UINT32 uNumCases = uNumSuccs - 1;
	ZEL_UINT32 *auValues = uNumCases > 0 ? ZorAllocArray<ZEL_UINT32>(psState, uNumCases) : nullptr;
	ZEL_UINT32 *auSuccs = uNumCases > 0 ? ZorAllocArray<ZEL_UINT32>(psState, uNumCases) : nullptr;
	for (ZEL_UINT32 uCase = 0; uCase < uNumCases; uCase++) {
		auValues[uCase] = uCase;
		auSuccs[uCase] = uCase;
	}
	// An immediate selector means that no register has to be defined before the switch.
	ARG sSelector;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sSelector);
	SetBlockSwitch(psState, psFrom, uNumSuccs, apsSuccs.data(), &sSelector, ZOR_UNDEF, ZEL_FALSE, uNumSuccs - 1,
	               uNumCases, auValues, auSuccs);
}

ZEL_UINT32 IrBuilder::Temp()
{
	return GetNextTempRegister(psState);
}

std::vector<ZEL_UINT32> IrBuilder::Params(FUNC *psFunc, bool bInputs, ZEL_UINT32 uCount)
{
	FUNC_PARAMS *psParams = bInputs ? &psFunc->sIn : &psFunc->sOut;
	// The arrays below are allocated afresh, so a second call for the same side would drop the
	// first set.
	ZOR_ASSERT(psParams->uCount == 0);
	std::vector<ZEL_UINT32> auTemps;
	if (uCount == 0) {
		return auTemps;
	}
	psParams->uCount = uCount;
	psParams->asArray = ZorAllocArray<ARG>(psState, uCount);
	psParams->asArrayUseDef = ZorAllocArray<USEDEF>(psState, uCount);
	psParams->auChanMask = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	psParams->apsDbgData = ZorAllocArray<SRC_DEF_SET_ENTRY *>(psState, uCount);
	for (ZEL_UINT32 i = 0; i < uCount; i++) {
		ZEL_UINT32 uTemp = Temp();
		auTemps.push_back(uTemp);
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &psParams->asArray[i]);
		psParams->auChanMask[i] = 15;
		psParams->apsDbgData[i] = nullptr;
		USEDEF *psRecord = &psParams->asArrayUseDef[i];
		// The record gets its type and index before it is linked to the register: an input counts
		// as a definition, an output as a use, and i is its place in the list.
		std::memset(psRecord, 0, sizeof(*psRecord));
		UseDefInitRecord(psRecord, psFunc, bInputs ? DEF_TYPE_FUNCINPUT : USE_TYPE_FUNCOUTPUT, i);
		UseDefAddUseForReg(psState, ZOR_REGTYPE_TEMP, uTemp, psRecord);
	}
	return auTemps;
}

INST *IrBuilder::Inst(IOPCODE eOpcode)
{
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcode(psState, psInst, eOpcode);
	return psInst;
}

INST *IrBuilder::Append(CODEBLOCK *psBlock, IOPCODE eOpcode)
{
	INST *psInst = Inst(eOpcode);
	AppendInst(psState, psBlock, psInst);
	return psInst;
}

INST *IrBuilder::Mov(CODEBLOCK *psBlock, ZEL_UINT32 uImmediate)
{
	// The move is complete before it is appended. A test finds the number of the new temporary in
	// asDest[0].
	INST *psInst = Inst(IMOV);
	SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, Temp());
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, uImmediate);
	AppendInst(psState, psBlock, psInst);
	return psInst;
}

INST *IrBuilder::Phi(CODEBLOCK *psBlock, const std::vector<ZEL_UINT32> &auArgs)
{
	INST *psInst = Inst(IPHI);
	// Argument i belongs to predecessor i, so the block needs as many incoming edges as auArgs has
	// values, or CheckBlockInsts reports the PHI.
	SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(auArgs.size()));
	SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, Temp());
	for (size_t uArg = 0; uArg < auArgs.size(); uArg++) {
		SetSrc(psState, psInst, static_cast<ZEL_UINT32>(uArg), ZOR_REGTYPE_IMMEDIATE, auArgs[uArg]);
	}
	PrependInst(psState, psBlock, psInst);
	return psInst;
}

INST *IrBuilder::Call(CODEBLOCK *psBlock, FUNC *psTarget)
{
	INST *psInst = Inst(ICALL);
	SetCallTarget(psState, psInst, psTarget);
	AppendInst(psState, psBlock, psInst);
	return psInst;
}

void IrBuilder::FreeAllFuncs()
{
	// Freeing a caller frees its calls, which may free callees as well, so
	// the walk starts again from the head each time.
	for (;;) {
		// Takes the first function that has no call site left. If A calls B, B is passed over
		// until A and its call are gone. The loop ends when no such function is found, which
		// covers the empty list.
		ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead;
		while (psEntry != nullptr && FUNC_FROM_LIST_ENTRY(psEntry)->psCallSiteHead != nullptr) {
			psEntry = psEntry->psNext;
		}
		if (psEntry == nullptr) {
			break;
		}
		FreeFunction(psState, FUNC_FROM_LIST_ENTRY(psEntry));
	}
}

void IrBuilder::ReleaseAll()
{
	// Group nodes point to fixed registers, so the index goes before those registers are deleted.
	FreeRegisterGroupIndex(psState);
	FreeAllFuncs();
	for (ZEL_UINT32 eProgram = 0; eProgram < ZOR_PROGRAM_COUNT; eProgram++) {
		FIXED_REG_LIST *psList = psState->apsProgram[eProgram];
		if (psList == nullptr) {
			continue;
		}
		// The head is read again on each round, since DeleteFixedReg takes the entry out of the
		// list.
		while (psList->sList.psHead != nullptr) {
			DeleteFixedReg(psState, FIXED_REG_FROM_ENTRY(psList->sList.psHead));
		}
		ZorFree(psState, &psState->apsProgram[eProgram], static_cast<ZEL_UINT32>(sizeof(FIXED_REG_LIST)));
	}
	ReleaseInstCore(psState);
}

std::vector<INST *> BlockInsts(const CODEBLOCK *psBlock)
{
	// The result is a snapshot in list order: instructions added later do not appear in it, and
	// the pointers still belong to the block.
	std::vector<INST *> apsInsts;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		apsInsts.push_back(psInst);
	}
	return apsInsts;
}

ZEL_UINT32 CountTempOperands(ZOR_STATE *psState)
{
	// Counts operands, not registers: an instruction that writes r1 and reads r2 twice adds 3.
	// Predicates, old destination values and function parameters are left out.
	ZEL_UINT32 uCount = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		for (ZEL_UINT32 uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
			for (const INST *psInst = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]); psInst != nullptr;
			     psInst = GetNextInst(psInst)) {
				for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
					uCount += psInst->asDest[uDest].uType == ZOR_REGTYPE_TEMP ? 1U : 0U;
				}
				for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
					uCount += psInst->asArg[uArg].uType == ZOR_REGTYPE_TEMP ? 1U : 0U;
				}
			}
		}
	}
	return uCount;
}

ZEL_UINT32 ImmediateSourceValue(const INST *psInst, ZEL_UINT32 uArg)
{
	const ARG &sArg = psInst->asArg[uArg];
	if (sArg.uType == ZOR_REGTYPE_IMMEDIATE) {
		return sArg.uNumber;
	}
	// The nearest earlier instruction whose first destination is this register decides. After
	// ILIMM of 12 into r7 a read of r7 gives 12, but with an IMOV into r7 in between it gives
	// ZOR_UNDEF, because the older value is overwritten.
	for (const INST *psPrev = GetPrevInst(psInst); psPrev != nullptr; psPrev = GetPrevInst(psPrev)) {
		if (psPrev->uDestCount > 0 && psPrev->asDest[0].uType == sArg.uType &&
		    psPrev->asDest[0].uNumber == sArg.uNumber) {
			return psPrev->eOpcode == ILIMM && psPrev->asArg[0].uType == ZOR_REGTYPE_IMMEDIATE ? psPrev->asArg[0].uNumber
			                                                                                  : ZOR_UNDEF;
		}
	}
	return ZOR_UNDEF;
}

std::vector<CODEBLOCK *> BlockSuccs(const CODEBLOCK *psBlock)
{
	// A successor reached over two edges is listed twice, in edge order.
	std::vector<CODEBLOCK *> apsSuccs;
	for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
		apsSuccs.push_back(psBlock->asSuccs[uSucc].psDest);
	}
	return apsSuccs;
}

std::vector<CODEBLOCK *> BlockPreds(const CODEBLOCK *psBlock)
{
	std::vector<CODEBLOCK *> apsPreds;
	// Before code generation is marked as done a block may count predecessors without having the
	// array; the result is then empty.
	for (ZEL_UINT32 uPred = 0; psBlock->asPreds != nullptr && uPred < psBlock->uNumPreds; uPred++) {
		apsPreds.push_back(psBlock->asPreds[uPred].psDest);
	}
	return apsPreds;
}

std::vector<ZEL_UINT32> SrcValues(const INST *psInst)
{
	// Copies uNumber whatever the operand's type, so a register source yields its register number.
	std::vector<ZEL_UINT32> auValues;
	for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
		auValues.push_back(psInst->asArg[uArg].uNumber);
	}
	return auValues;
}
