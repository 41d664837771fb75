// Indexable temporary arrays: index folding, bounds, and lowering of the
// accesses to registers, to undefined values and (layout only) to memory.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/pass_pipeline.h"
#include "frontend/converters.h"
#include "frontend/temp_arrays.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/inst_types.h"
#include "ir/vec_array.h"
#include "support/interp/harness.h"
#include "support/ir_block_fixture.h"

namespace {

// Exercises the passes that turn indexable temporary arrays into registers, driver constants or
// scratch memory. Arrays makes the array records, Access appends loads and stores and keeps their
// counts in those records, and LowerAll runs the passes over the result. Arrays has to come before
// Access, which updates the record of the array it names. The tests then count the remaining
// opcodes, inspect the records and constants, or compare the program's outputs before and after.
// Records that a pass has released are null in the table, so tests look for that too.
class TempArrayTest : public IrBlockTest {
protected:
	// A member rather than a local, because the state keeps a pointer to it for the whole test.
	TALVERN_COMPILE_PARAMS sParams;

	void SetUp() override
	{
		// Has to run first, since the lines below already use psState.
		IrBlockTest::SetUp();
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.uTempRegisterLimit = 64;
		psState->psSAOffsets = &sParams;
	}

	void ReleaseExtra() override
	{
		ReleaseInRegisterConstants(psState);
		// The table is null in a test that never called Arrays. Single entries may be null too,
		// where lowering or the test itself released the record.
		if (psState->apsTempVecArray != nullptr) {
			for (ZEL_UINT32 i = 0; i < psState->uIndexableTempArrayCount; i++) {
				ZorFree(psState, &psState->apsTempVecArray[i], sizeof(TEMP_VEC_ARRAY));
			}
			// The size is worked out from the current array count, so that count must still be the
			// one the table was allocated with.
			ZorFree(psState, &psState->apsTempVecArray,
			        ZorArraySize(psState, psState->uIndexableTempArrayCount, sizeof(TEMP_VEC_ARRAY *)));
		}
	}

	// Records as the operand converters leave them (guarded).
	void Arrays(const std::vector<ZEL_UINT32> &auSizes)
	{
		ZEL_UINT32 uCount = static_cast<ZEL_UINT32>(auSizes.size());
		psState->uIndexableTempArrayCount = uCount;
		psState->apsTempVecArray = ZorAllocArray<TEMP_VEC_ARRAY *>(psState, uCount);
		for (ZEL_UINT32 i = 0; i < uCount; i++) {
			// The load and store counts in the record start at zero, and Access raises them.
			TEMP_VEC_ARRAY *psArray = ZorAllocType<TEMP_VEC_ARRAY>(psState);
			*psArray = TEMP_VEC_ARRAY{i, auSizes[i], auSizes[i], 0, 0, ZOR_UNDEF, ZEL_TRUE, ZEL_FALSE, 0, 0};
			psState->apsTempVecArray[i] = psArray;
		}
	}

	// An access with an immediate index (uIndexTemp ZOR_UNDEF) or a register one.
	INST *Access(CODEBLOCK *psBlock, bool bLoad, ZEL_UINT32 uArray, ZEL_UINT32 uOffset, ZEL_UINT32 uStride,
	             ZEL_UINT32 uIndexTemp, ZEL_UINT32 uValueTemp, ZEL_UINT32 uImmIndex = 0)
	{
		INST *psInst = B.Append(psBlock, bLoad ? ILDARR : ISTARR);
		psInst->u.psLdStArray->uArrayNum = uArray;
		psInst->u.psLdStArray->uElemOffsetInComponents = uOffset;
		// The component reached is index * stride + offset. Index 2 with stride 4 and offset 2 is
		// component 10, and with stride 0 the offset alone decides.
		psInst->u.psLdStArray->uRelativeStrideInComponents = uStride;
		if (uIndexTemp == ZOR_UNDEF) {
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, uImmIndex);
		} else {
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uIndexTemp);
		}
		TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uArray];
		// A load writes the value temporary as its destination, while a store reads it as source
		// 1, after the index in source 0.
		if (bLoad) {
			SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uValueTemp);
			// The instructions are appended by hand, so the record's counts must be raised by hand
			// too, or they would no longer match the code.
			psArray->uLoads++;
		} else {
			SetSrc(psState, psInst, 1, ZOR_REGTYPE_TEMP, uValueTemp);
			psArray->uStores++;
		}
		// Returned so that a test can replace the stored temporary, for instance by an immediate.
		return psInst;
	}

	// The pipeline's array steps, in its order.
	void LowerAll()
	{
		// Folding runs before the marking, so an index that folds to a constant no longer counts
		// as a dynamic one.
		ForAllInstsWithOpcode(psState, ILDARR, FoldTempArrayConstIndex, nullptr);
		ForAllInstsWithOpcode(psState, ISTARR, FoldTempArrayConstIndex, nullptr);
		ForAllInstsWithOpcode(psState, ILDARR, MarkTempArrayDynamicIndex, nullptr);
		ForAllInstsWithOpcode(psState, ISTARR, MarkTempArrayDynamicIndex, nullptr);
		PlaceTempArraysInRegisters(psState);
		PromoteConstantTempArrays(psState);
		// Deals with the arrays that did not get registers. What is left for the steps below are
		// accesses to arrays held in registers.
		LowerTempArraysToMemory(psState);
		// Bounds come before the lowering to registers, because an offset out of range is reset to
		// 0 here and the lowering then uses the corrected one.
		ForAllInstsWithOpcode(psState, ILDARR, CheckTempArrayBounds, nullptr);
		ForAllInstsWithOpcode(psState, ISTARR, CheckTempArrayBounds, nullptr);
		ForAllInstsWithOpcode(psState, ILDARR, LowerTempArrayAccessToRegs, nullptr);
		ForAllInstsWithOpcode(psState, ISTARR, LowerTempArrayAccessToRegs, nullptr);
	}

	ZEL_UINT32 Count(IOPCODE eOpcode) { return CountInstsWithOpcode(psState, eOpcode); }
};

// Stores at a register index (stride 4) and an immediate one folded from a
// hardware-constant-like immediate index; loads at both kinds. Run before and
// after lowering to registers: the same outputs.
TEST_F(TempArrayTest, RegisterArrayKeepsMeaningWithBothIndexKinds)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		Arrays({16});
		// 32 is more than the 16 components of the array, so it is placed in registers and not in
		// memory.
		psState->uArrayRegisterBudget = 32;
		psFunc = B.Func();
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 4);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 3);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		// Index in 0..3 whatever the input.
		ZEL_UINT32 uIndex = Temp();
		ARG sIdx = Arg(ZOR_REGTYPE_TEMP, uIndex), sIn0 = Arg(ZOR_REGTYPE_TEMP, auIn[0]), sMask;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 3, &sMask);
		// Keeps the index in 0 to 3, so the components reached are 1, 5, 9 and 13, inside the
		// array for random inputs as well.
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sIdx, &sIn0, &sMask);
		Access(psBlock, false, 0, 1, 4, uIndex, auIn[1]);
		Access(psBlock, false, 0, 2, 4, ZOR_UNDEF, auIn[2], 2); // component 10
		Access(psBlock, true, 0, 1, 4, uIndex, auOut[0]);
		Access(psBlock, true, 0, 2, 4, ZOR_UNDEF, auOut[1], 2);
		// Offset 10 with stride 0 names the same component as index 2 with stride 4 and offset 2,
		// so the second and third outputs must be equal.
		Access(psBlock, true, 0, 10, 0, ZOR_UNDEF, auOut[2]);
	});
	HarnessCase sCase;
	sCase.psMain = psFunc;
	HarnessReport sReport = CheckPassKeepsMeaning(psState, sCase, [&](ZOR_STATE *) { LowerAll(); });
	EXPECT_TRUE(sReport.bSame) << sReport.sText;
	// Without a compared trial, bSame alone would prove nothing.
	EXPECT_GT(sReport.uTrialsCompared, 0U) << sReport.sText;
	EXPECT_EQ(Count(ILDARR) + Count(ISTARR), 0U);
	// Just the access with a register index needs an indexed load. The two at constant indices
	// become direct reads.
	EXPECT_EQ(Count(IIDXLOAD), 1U);
	EXPECT_EQ(Count(IIDXSTORE), 1U);
	// Stride 4 scales the index once per indexed access.
	EXPECT_EQ(Count(IUMUL16), 2U);
	EXPECT_FALSE(psState->apsTempVecArray[0]->bConstIndexed);
}

// Constant element 10 of an 8-element register array: a warning and element 0.
TEST_F(TempArrayTest, ConstantAccessPastTheArrayWarnsAndReadsElementZero)
{
	INST *psMove = nullptr;
	// Run with capture because the printed warning is part of what is checked. It is only a
	// warning, so the code must still be TV_OK.
	AbortResult r = S.RunCapture([&] {
		psState->uCompilerFlags2 |= TV2_ERRORCHECK_UNINITIALISED_TEMPS;
		Arrays({8});
		FUNC *psFunc = B.Func();
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		Access(psBlock, false, 0, 3, 0, ZOR_UNDEF, auIn[0]);
		// Index 2 * stride 4 + offset 2 gives component 10, past the 8 that exist.
		Access(psBlock, true, 0, 2, 4, ZOR_UNDEF, auOut[0], 2);
		LowerAll();
		// The load was appended last, so whatever replaced it is now the last instruction of the
		// block.
		psMove = GetLastInst(psBlock);
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_NE(r.sPrinted.find("array out-of-bounds access (at offset 10) for array 0, setting offset to 0"),
	          std::string::npos)
	    << r.sPrinted;
	ASSERT_EQ(psMove->eOpcode, IMOV);
	EXPECT_EQ(psMove->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_REGARRAY));
	EXPECT_EQ(psMove->asArg[0].uArrayOffset, 0U);
}

// An array nobody reads loses its stores; an empty one reads undefined
// values and its stores vanish.
TEST_F(TempArrayTest, OnlyStoredAndEmptyArraysLeaveNoAccesses)
{
	Ok([&] {
		// Array 0 gets a store but no load, and array 1 has no elements at all.
		Arrays({4, 0});
		FUNC *psFunc = B.Func();
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 2);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		Access(psBlock, false, 0, 0, 1, auIn[0], auIn[1]);
		Access(psBlock, false, 1, 0, 1, auIn[0], auIn[1]);
		Access(psBlock, true, 1, 0, 1, auIn[0], auOut[0]);
		LowerAll();
	});
	EXPECT_EQ(Count(ILDARR) + Count(ISTARR) + Count(IIDXLOAD) + Count(IIDXSTORE), 0U);
	// Comes from the load of the empty array, whose result still needs a definition.
	EXPECT_EQ(Count(IUNINIT), 1U);
	EXPECT_EQ(psState->apsTempVecArray[0], nullptr);
}

// Arrays left out of registers go to scratch memory: blocks of four dwords,
// or single dwords on a four-dword boundary for a stride not a multiple of
// four, each block interleaved over 32768 instances.
TEST_F(TempArrayTest, ArraysOverTheBudgetBecomeScratchAccesses)
{
	Ok([&] {
		Arrays({5, 3});
		// Smaller than either array, so both of them go to memory.
		psState->uArrayRegisterBudget = 2;
		psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
		psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(psState);
		FUNC *psFunc = B.Func();
		psState->psMainFirstFragment = psFunc;
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 2);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 3);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		Access(psBlock, false, 0, 0, 4, auIn[0], auIn[1]);
		Access(psBlock, true, 0, 0, 4, auIn[0], auOut[0]);
		// Stride 3 can land on any dword, so this array cannot use blocks of four and gets single
		// dwords.
		Access(psBlock, false, 1, 0, 3, auIn[0], auIn[1]);
		Access(psBlock, true, 1, 0, 3, auIn[0], auOut[1]);
		Access(psBlock, true, 0, 1, 4, ZOR_UNDEF, auOut[2], 1); // component 5
		LowerAll();
	});
	const TEMP_VEC_ARRAY *psA = psState->apsTempVecArray[0];
	const TEMP_VEC_ARRAY *psB = psState->apsTempVecArray[1];
	EXPECT_FALSE(psA->bInRegs);
	EXPECT_EQ(psA->uBlockSizeInDwords, 4U);
	EXPECT_EQ(psA->uScratchOffsetInDwords, 0U);
	EXPECT_EQ(psB->uBlockSizeInDwords, 1U);
	// Array 0 has 5 dwords, which round up to two blocks of four, so array 1 starts at dword 8.
	// Its 3 dwords round up to 4, which makes the area 12 dwords.
	EXPECT_EQ(psB->uScratchOffsetInDwords, 8U);
	EXPECT_EQ(psState->uPrivateScratchAreaSizeInDwords, 12U);
	EXPECT_EQ(Count(ILDARR) + Count(ISTARR), 0U);
	EXPECT_EQ(Count(ILD), 3U);
	EXPECT_EQ(Count(IST), 2U);
	ASSERT_NE(psState->psScratchSizeConst, nullptr);
	ASSERT_NE(psState->apsTempBaseConst[1], nullptr);
	// The base constant is in bytes: dword 8 times 4.
	EXPECT_EQ(psState->apsTempBaseConst[1]->uNum, 32U);

	// Static byte offsets: array 1 element 0 is dword 8 of single-dword
	// blocks, array 0 component 5 is dword 1 of block 1.
	std::vector<ZEL_UINT32> auImmediates;
	// The static offset may end up in any of these instructions, depending on how the address is
	// put together, so their immediates are gathered into one list.
	for (IOPCODE eOpcode : {ILD, IST, IUADD32, IUMAD32, ILIMM}) {
		// The callback is a plain function pointer, so the lambda cannot capture and reaches the
		// list through pvData.
		ForAllInstsWithOpcode(
		    psState, eOpcode,
		    [](ZOR_STATE *, INST *psInst, void *pvData) {
			    for (ZEL_UINT32 i = 0; i < psInst->uArgumentCount; i++) {
				    if (psInst->asArg[i].uType == ZOR_REGTYPE_IMMEDIATE) {
					    static_cast<std::vector<ZEL_UINT32> *>(pvData)->push_back(psInst->asArg[i].uNumber);
				    }
			    }
		    },
		    &auImmediates);
	}
	auto Has = [&](ZEL_UINT32 uValue) {
		return std::find(auImmediates.begin(), auImmediates.end(), uValue) != auImmediates.end();
	};
	// 4 bytes * 8 dwords * 32768 instances = 0x100000.
	EXPECT_TRUE(Has(4U * 8U * 0x8000U));
	// Component 5 is dword 1 of block 1. Block 1 starts after 4 dwords for each of 32768
	// instances, so the byte offset is 4 * (1 + 131072) = 524292.
	EXPECT_TRUE(Has(4U * (1U + 4U * 0x8000U)));
}

// An array written only with constants at constant indices of the main
// program and read with a register index becomes a driver-constant array;
// elements never stored hold 0. A store of a register value keeps the array.
TEST_F(TempArrayTest, ConstantStoredArrayBecomesDriverConstants)
{
	Ok([&] {
		Arrays({8, 4});
		psState->sConstCalcProg.uInRegisterConstantLimit = 64;
		// Large enough for both arrays, so array 0 becomes constants because of what is stored in
		// it and not for want of registers.
		psState->uArrayRegisterBudget = 64;
		psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
		psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(psState);
		FUNC *psFunc = B.Func();
		psState->psMainFirstFragment = psFunc;
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 2);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 4);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		INST *psStore = Access(psBlock, false, 0, 0, 1, ZOR_UNDEF, auIn[1], 1);
		// Replaces the temporary set by Access, which makes this a store of the constant 111 to
		// component 1.
		SetSrc(psState, psStore, 1, ZOR_REGTYPE_IMMEDIATE, 111);
		psStore = Access(psBlock, false, 0, 3, 1, ZOR_UNDEF, auIn[1], 0);
		SetSrc(psState, psStore, 1, ZOR_REGTYPE_IMMEDIATE, 333);
		Access(psBlock, true, 0, 0, 1, auIn[0], auOut[0]);
		Access(psBlock, true, 0, 3, 1, ZOR_UNDEF, auOut[1]);
		// Component 6 is never stored, so this load has to give 0.
		Access(psBlock, true, 0, 6, 1, ZOR_UNDEF, auOut[2]);
		// The value comes from a register, which is enough to keep array 1 out of the constants
		// although its index is constant.
		Access(psBlock, false, 1, 0, 1, ZOR_UNDEF, auIn[1]);
		Access(psBlock, true, 1, 0, 1, auIn[0], auOut[3]);
		LowerAll();
	});
	EXPECT_EQ(psState->apsTempVecArray[0], nullptr);
	ASSERT_NE(psState->apsTempVecArray[1], nullptr);
	EXPECT_EQ(Count(ILDARR) + Count(ISTARR), 0U);
	// One indexed load from the constants, one from array 1, one indexed store.
	EXPECT_EQ(Count(IIDXLOAD), 2U);
	// The one store left, into array 1, has a constant index and becomes a direct write.
	EXPECT_EQ(Count(IIDXSTORE), 0U);

	std::vector<ZEL_UINT32> auValues;
	for (ZOR_LIST_ENTRY *psEntry = psState->sConstCalcProg.sInRegisterConstList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const DRIVER_CONST *psConst = DRIVER_CONST_FROM_ENTRY(psEntry);
		EXPECT_EQ(psConst->eFormat, INREGISTER_CONST_FORMAT_LITERAL);
		auValues.push_back(psConst->uNum);
	}
	// The constants stand in element order, with zeros in the gaps between the stored elements 1
	// and 3 and after them.
	EXPECT_EQ(auValues, (std::vector<ZEL_UINT32>{0, 111, 0, 333, 0, 0, 0, 0}));

	// Constant-index loads became moves of the stored value, or 0.
	std::vector<ZEL_UINT32> auMoved;
	ForAllInstsWithOpcode(
	    psState, IMOV,
	    [](ZOR_STATE *, INST *psInst, void *pvData) {
		    if (psInst->asArg[0].uType == ZOR_REGTYPE_IMMEDIATE) {
			    static_cast<std::vector<ZEL_UINT32> *>(pvData)->push_back(psInst->asArg[0].uNumber);
		    }
	    },
	    &auMoved);
	// In program order: component 3 gives 333, the unstored component 6 gives 0.
	EXPECT_EQ(auMoved, (std::vector<ZEL_UINT32>{333, 0}));
}

TEST_F(TempArrayTest, AccessesOfMissingArraysAreInternalErrors)
{
	struct Case {
		const char *pszName;
		ZEL_UINT32 uArray;
		PFN_INST_CALLBACK pfnPass;
		// The text of the failed condition, which is what the internal error reports.
		const char *pszText;
	};
	const Case asCases[] = {
	    {"number past the table", 5, MarkTempArrayDynamicIndex,
	     "psInst->u.psLdStArray->uArrayNum < psState->uIndexableTempArrayCount"},
	    {"freed record", 1, LowerTempArrayAccessToRegs,
	     "psState->apsTempVecArray[psInst->u.psLdStArray->uArrayNum]"},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		INST *psInst = nullptr;
		Ok([&] {
			// The table is built for the first case and kept for the second. Freeing record 1
			// leaves a null entry within the table's range, so the two cases meet different
			// checks.
			if (psState->apsTempVecArray == nullptr) {
				Arrays({4, 4});
				ZorFree(psState, &psState->apsTempVecArray[1], sizeof(TEMP_VEC_ARRAY));
			}
			FUNC *psFunc = B.Func();
			std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
			// Appended directly and not through Access, which would itself look up the record that
			// is missing here.
			psInst = B.Append(psFunc->sCfg.psEntry, ISTARR);
			psInst->u.psLdStArray->uArrayNum = sCase.uArray;
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, auIn[0]);
			SetSrc(psState, psInst, 1, ZOR_REGTYPE_TEMP, auIn[0]);
		});
		EXPECT_EQ(Abort([&] { sCase.pfnPass(psState, psInst, nullptr); }), sCase.pszText);
		// Clears the mark left by the expected abort, so that the next case starts from a usable
		// state.
		S.bAborted = false;
	}
}

// An operand naming a tag the parameter block does not list is the caller's
// mistake, reported against the operand's side.
TEST_F(TempArrayTest, UndeclaredArrayTagIsAnOperandError)
{
	TALVERN_INDEXABLE_TEMP_SIZE asSizes[1] = {{7, 4}};
	sParams.psIndexableTempArraySizes = asSizes;
	struct Case {
		const char *pszName;
		ZEL_UINT32 uTag;
		ZEL_BOOL bLoad;
		ZEL_UINT32 uCode;
	};
	const Case asCases[] = {
	    {"undeclared load", 8, ZEL_TRUE, TV_ERR_INVALID_SRC_REG},
	    {"undeclared store", 8, ZEL_FALSE, TV_ERR_INVALID_DST_REG},
	    {"declared load", 7, ZEL_TRUE, TV_OK},
	};
	CODEBLOCK *psBlock = nullptr;
	Ok([&] {
		Arrays({4});
		// Ties record 0 to the tag 7 listed above, so the declared case finds its array.
		psState->apsTempVecArray[0]->uArrayTag = 7;
		psBlock = B.Func()->sCfg.psEntry;
	});
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		INPUT_REGISTER sOperand;
		std::memset(&sOperand, 0, sizeof(sOperand));
		sOperand.uArrayTag = sCase.uTag;
		ARG sArg;
		// The side of the operand picks the error code: tag 8 is a bad source for a load and a bad
		// destination for a store.
		AbortResult r = S.RunCapture(
		    [&] { ConvertTempArrayAccess(psState, psBlock, sCase.bLoad, &sOperand, 0, &sArg); });
		EXPECT_EQ(r.uCode, sCase.uCode) << r.sPrinted;
		S.bAborted = false;
	}
}

} // namespace
