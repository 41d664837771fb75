// Test-only builder of functions, blocks, edges and instructions, so that
// fixtures stay a few lines long. Every call must run under the state's abort
// guard (inside Ok or S.Run).
#ifndef ZOR_TESTS_SUPPORT_IR_BUILDER_H
#define ZOR_TESTS_SUPPORT_IR_BUILDER_H

#include <vector>

#include "ir/cfg.h"

class IrBuilder {
public:
	explicit IrBuilder(ZOR_STATE *psStateIn) : psState(psStateIn) {}

	ZOR_STATE *psState;

	// Marks the front end as finished: from then on every block keeps a
	// predecessor array.
	void SetCodeGenerated(bool bOn = true);

	// A new function with uBlocks blocks: block 0 is the entry and the last
	// one the exit; blocks in between have no kind until the test links them.
	FUNC *Func(ZEL_UINT32 uBlocks = 1, const char *pchDesc = nullptr);
	CODEBLOCK *Block(const FUNC *psFunc, ZEL_UINT32 uIdx) const { return psFunc->sCfg.apsAllBlocks[uIdx]; }
	CODEBLOCK *NewBlock(FUNC *psFunc) { return AllocateBlock(psState, &psFunc->sCfg); }

	void Uncond(CODEBLOCK *psFrom, CODEBLOCK *psTo) { SetBlockUnconditional(psState, psFrom, psTo); }
	// Branches on predicate uPred (a number, no register record needed).
	void Cond(CODEBLOCK *psFrom, CODEBLOCK *psTrue, CODEBLOCK *psFalse, ZEL_UINT32 uPred = 0);
	// Case i (value i) goes to successor i; the last successor is the default.
	void Switch(CODEBLOCK *psFrom, const std::vector<CODEBLOCK *> &apsSuccs);

	ZEL_UINT32 Temp();
	// Gives the function uCount new temporaries as its inputs or outputs and
	// returns their numbers; the function must have none yet.
	std::vector<ZEL_UINT32> Params(FUNC *psFunc, bool bInputs, ZEL_UINT32 uCount);
	// An instruction with the opcode, in no block.
	INST *Inst(IOPCODE eOpcode);
	INST *Append(CODEBLOCK *psBlock, IOPCODE eOpcode);
	// IMOV of an immediate into a temporary, appended.
	INST *Mov(CODEBLOCK *psBlock, ZEL_UINT32 uImmediate);
	// IPHI with one immediate argument per value, put at the block's start.
	INST *Phi(CODEBLOCK *psBlock, const std::vector<ZEL_UINT32> &auArgs);
	// ICALL of psTarget, appended.
	INST *Call(CODEBLOCK *psBlock, FUNC *psTarget);

	// Frees every function of the state, callers before their callees.
	void FreeAllFuncs();
	// Frees every function, every program's fixed registers with their lists,
	// and then the instruction core's records (instructions in no block,
	// vector arrays, register tables), so that nothing stays in the pools.
	void ReleaseAll();
};

// Views for assertions.
std::vector<INST *> BlockInsts(const CODEBLOCK *psBlock);
// Destinations and sources of virtual temporary type in every function.
ZEL_UINT32 CountTempOperands(ZOR_STATE *psState);
// The value source uArg holds: its immediate, or the immediate that a load
// of an immediate earlier in the block writes into it; ZOR_UNDEF otherwise.
ZEL_UINT32 ImmediateSourceValue(const INST *psInst, ZEL_UINT32 uArg);
std::vector<CODEBLOCK *> BlockSuccs(const CODEBLOCK *psBlock);
std::vector<CODEBLOCK *> BlockPreds(const CODEBLOCK *psBlock);
// The immediate values of an instruction's sources.
std::vector<ZEL_UINT32> SrcValues(const INST *psInst);

#endif // ZOR_TESTS_SUPPORT_IR_BUILDER_H
