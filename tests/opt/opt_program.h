// A function under construction for the pass tests of this folder: inputs,
// outputs, blocks, instructions with any operand counts, PHIs by edge.
#ifndef ZOR_TESTS_OPT_OPT_PROGRAM_H
#define ZOR_TESTS_OPT_OPT_PROGRAM_H

#include <utility>
#include <vector>

#include "ir/emit.h"
#include "ir/inst_copy.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vreg.h"
#include "support/interp/harness.h"
#include "support/ir_builder.h"

// Builds one function step by step; emitted instructions go to the end of the given block, so the
// order of the calls is the program order. The inputs and outputs hold temp register numbers made
// in the constructor. The state and the builder are borrowed and must outlive this object.
struct OptProgram {
	ZOR_STATE *psState;
	IrBuilder &B;
	FUNC *psFunc = nullptr;
	std::vector<ZEL_UINT32> auIn;
	std::vector<ZEL_UINT32> auOut;

	OptProgram(ZOR_STATE *psStateIn, IrBuilder &sBuilder, ZEL_UINT32 uBlocks, ZEL_UINT32 uInputs, ZEL_UINT32 uOutputs)
	    : psState(psStateIn), B(sBuilder)
	{
		psFunc = B.Func(uBlocks);
		auIn = B.Params(psFunc, true, uInputs);
		auOut = B.Params(psFunc, false, uOutputs);
	}
	CODEBLOCK *Block(ZEL_UINT32 uIdx) { return B.Block(psFunc, uIdx); }
	ARG Arg(ZEL_UINT32 uType, ZEL_UINT32 uNumber)
	{
		ARG sArg;
		InitInstArg(psState, uType, uNumber, &sArg);
		return sArg;
	}
	ARG Temp(ZEL_UINT32 uNumber) { return Arg(ZOR_REGTYPE_TEMP, uNumber); }
	ARG In(ZEL_UINT32 uIdx) { return Temp(auIn[uIdx]); }
	ARG Out(ZEL_UINT32 uIdx) { return Temp(auOut[uIdx]); }
	ARG New() { return Temp(B.Temp()); }
	// Both counts are set from the vector sizes before any operand is written, so each index used
	// below lies within the counts the instruction declares. The instruction joins the block only
	// once its operands are complete.
	INST *Emit(CODEBLOCK *psBlock, IOPCODE eOpcode, const std::vector<ARG> &asDests, const std::vector<ARG> &asSrcs)
	{
		INST *psInst = B.Inst(eOpcode);
		SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(asSrcs.size()));
		SetDestCount(psState, psInst, static_cast<ZEL_UINT32>(asDests.size()));
		for (ZEL_UINT32 uDest = 0; uDest < asDests.size(); uDest++) {
			SetDestFromArg(psState, psInst, uDest, &asDests[uDest]);
		}
		for (ZEL_UINT32 uSrc = 0; uSrc < asSrcs.size(); uSrc++) {
			SetSrcFromArg(psState, psInst, uSrc, &asSrcs[uSrc]);
		}
		AppendInst(psState, psBlock, psInst);
		return psInst;
	}
	// The comparison is chosen by the test type, set after the instruction is emitted; the caller
	// gets the predicate's number, not an ARG.
	ZEL_UINT32 Less(CODEBLOCK *psBlock, const ARG &sA, const ARG &sB)
	{
		ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		INST *psTest = Emit(psBlock, IUCOMP32, {Arg(ZOR_REGTYPE_PREDICATE, uPred)}, {sA, sB});
		SetInstTestType(psState, psTest, TEST_TYPE_LT);
		return uPred;
	}
	// Arguments are placed by searching each predecessor's successor list, so the branches into
	// the block must exist before this call. A listed block without an edge to it adds nothing.
	void Phi(CODEBLOCK *psBlock, const ARG &sDest, const std::vector<std::pair<CODEBLOCK *, ARG>> &asArgs)
	{
		INST *psPhi = EmitPhiInst(psState, psBlock, nullptr, &sDest);
		for (const auto &sArg : asArgs) {
			for (ZEL_UINT32 uSucc = 0; uSucc < sArg.first->uNumSuccs; uSucc++) {
				// There is no break, because one predecessor can reach the block twice: if both
				// successors 0 and 1 lead here, both edges get the same argument.
				if (sArg.first->asSuccs[uSucc].psDest == psBlock) {
					SetPhiArgForEdge(psState, psPhi, sArg.first, uSucc, &sArg.second);
				}
			}
		}
	}
	// Instructions of the opcode in the block.
	ZEL_UINT32 Count(CODEBLOCK *psBlock, IOPCODE eOpcode)
	{
		ZEL_UINT32 uCount = 0;
		for (INST *psInst : BlockInsts(psBlock)) {
			uCount += psInst->eOpcode == eOpcode ? 1U : 0U;
		}
		return uCount;
	}
	HarnessCase Case()
	{
		HarnessCase sCase;
		sCase.psMain = psFunc;
		return sCase;
	}
};

#endif // ZOR_TESTS_OPT_OPT_PROGRAM_H
