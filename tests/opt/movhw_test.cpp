// Hardware moves: lowering into IMOVHW and the unpack table over every form
// the front end accepts, folding chained moves, merging unpacks of one
// register, bursts, and the four steps together on generated programs of
// indexed and plain moves, judged by the interpreter.
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "ir/emit.h"
#include "ir/hw_moves.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/memdeps.h"
#include "ir/vec_array.h"
#include "model/interp_fixture.h"
#include "opt/movhw.h"
#include "support/front_end_harness.h"
#include "support/interp/harness.h"
#include "support/ir_check.h"
#include "support/talvern_builder.h"

namespace {

// Checks four steps over hardware moves by building short instruction sequences, running a step on
// them and reading back the instructions left in the block. ConvertToMOVHW lowers one instruction
// in place, FoldMOVHWConversion works from the second move of a chain, and MergeMOVHWPairs and
// FormMOVHWBursts take a whole block. The fixture tests share one state and two register arrays,
// and build inside Ok; calls that must fail go through S.Run, which returns the error code. The
// table of unpack cases and the front-end test use states of their own. At the end MoveProgram
// generates random blocks, and the steps run over them in the order lower, fold, merge, burst,
// with results compared before and after.
class MovHwTest : public InterpTest {
protected:
	// Numbers of two register arrays of 8 elements, so offsets passed to Elem must stay below 8.
	// Having two lets a test tell a load's base from a store's target when it compares operands.
	ZEL_UINT32 uArrayA = 0;
	ZEL_UINT32 uArrayB = 0;

	void SetUp() override
	{
		InterpTest::SetUp();
		Ok([&] {
			uArrayA = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, ZOR_REGTYPE_TEMP, 8);
			uArrayB = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, ZOR_REGTYPE_TEMP, 8);
		});
	}

	ARG Elem(ZEL_UINT32 uArray, ZEL_UINT32 uOffset)
	{
		ARG sArg;
		InitArrayArg(psState, uArray, uOffset, &sArg);
		return sArg;
	}

	// An IMOVHW appended to psBlock: conversion word, destinations, data
	// sources, the index (an unused source when none).
	INST *MovHw(CODEBLOCK *psBlock, ZEL_UINT32 uWord, const std::vector<ARG> &asDests, const std::vector<ARG> &asSrcs,
	            ZEL_UINT32 eIndexType = MOVHW_INDEX_NONE, const ARG *psIndex = nullptr)
	{
		INST *psInst = B.Append(psBlock, IMOVHW);
		// The burst count follows the destinations, while the number of data sources is taken from
		// asSrcs on its own. The two may differ: an unpack can write two array elements from a
		// single packed register.
		ZEL_UINT32 uCount = static_cast<ZEL_UINT32>(asDests.size());
		SetDestCount(psState, psInst, uCount);
		SetArgumentCount(psState, psInst, MOVHW_DATA_START_ARGINDEX + static_cast<ZEL_UINT32>(asSrcs.size()));
		MOVHW_PARAMS *psParams = psInst->u.psMovHw;
		psParams->uBurstCount = uCount;
		psParams->eIndexType = eIndexType;
		// Only an indexed move has a copy size here. A plain one starts as ZOR_UNDEF, which is how
		// ChainedMovesFoldIntoOne can tell that a fold brought the size over together with the
		// index.
		psParams->uCopySizeInBytes = eIndexType == MOVHW_INDEX_NONE ? ZOR_UNDEF : LONG_SIZE;
		// The word is kept twice, split in the parameters and whole as source 0, and both must
		// agree. The low half is the format and the high half the swizzle: 0x0002005A splits into
		// format 90 and swizzle 2.
		psParams->eConversion = uWord & 0xFFFFU;
		psParams->uSwizzle = uWord >> 16;
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, uWord);
		if (psIndex != nullptr) {
			SetSrcFromArg(psState, psInst, 1, psIndex);
		} else {
			SetSrcUnused(psState, psInst, 1);
		}
		SetSrcUnused(psState, psInst, 2);
		for (ZEL_UINT32 uDest = 0; uDest < uCount; uDest++) {
			SetDestFromArg(psState, psInst, uDest, &asDests[uDest]);
		}
		for (ZEL_UINT32 uSrc = 0; uSrc < asSrcs.size(); uSrc++) {
			SetSrcFromArg(psState, psInst, MOVHW_DATA_START_ARGINDEX + uSrc, &asSrcs[uSrc]);
		}
		return psInst;
	}

	// A function of one block with uInputs inputs and no outputs.
	FUNC *Func(ZEL_UINT32 uInputs, std::vector<ZEL_UINT32> *pauIn)
	{
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = B.Func();
			*pauIn = B.Params(psFunc, true, uInputs);
		});
		return psFunc;
	}

	static bool Same(const ARG &sA, const ARG &sB) { return EqualArgs(&sA, &sB) != 0; }

	static ZEL_UINT32 Count(const CODEBLOCK *psBlock, IOPCODE eOpcode)
	{
		ZEL_UINT32 uCount = 0;
		for (INST *psInst : BlockInsts(psBlock)) {
			uCount += psInst->eOpcode == eOpcode ? 1U : 0U;
		}
		return uCount;
	}
};

// Lowers three loads of 4, 2 and 1 bytes and one store in place, then checks that index,
// alignment, cache level, memory dependency and array operand all came through the change of
// opcode.
TEST_F(MovHwTest, IndexedAccessesBecomeIndexedMoves)
{
	std::vector<ZEL_UINT32> auIn;
	FUNC *psFunc = Func(2, &auIn);
	CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
	INST *apsInsts[4] = {};
	Ok([&] {
		ARG sIndex = Temp(auIn[0]);
		ARG sBase = Elem(uArrayA, 1);
		ARG sT = Temp(B.Temp());
		// The size selects the move format. Alignment, cache level and the dependency on buffer 5
		// are set before the conversion so that the checks below can find them again in the new
		// parameters.
		for (ZEL_UINT32 uSize : {4U, 2U, 1U}) {
			INST *psLoad = EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sT, &sBase, &sIndex);
			psLoad->u.psIdxRW->uCopySizeInBytes = uSize;
			psLoad->u.psIdxRW->uIndexAlignment = 2;
			psLoad->u.psIdxRW->sCacheDetails.eLevel = 2;
			AddMemDep(psState, psLoad, LDST_BUFFER_TYPE_LOCALM, 5);
			// Size 4 goes to slot 0, while sizes 2 and 1 go to the slots of their own number,
			// which leaves slot 3 for the store. The slots therefore hold 4, 1 and 2 bytes, the
			// order aeFormat lists them in.
			apsInsts[uSize == 4 ? 0 : uSize] = psLoad;
			// A new temporary for the next load, because the state is in SSA form and a register
			// may be written only once.
			sT = Temp(B.Temp());
		}
		ARG sData = Temp(auIn[1]);
		ARG sElem = Elem(uArrayB, 0);
		// The store's copy size is left as EmitIndexedLoadStore sets it, and the expected format
		// for it is the 32-bit move.
		apsInsts[3] = EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXSTORE, &sElem, &sData, &sIndex);
		for (INST *psInst : apsInsts) {
			ConvertToMOVHW(psState, psInst, nullptr);
		}
	});
	const ZEL_UINT32 aeFormat[] = {MOVHW_CONV_FMT_MOV32, MOVHW_CONV_FMT_MOV8, MOVHW_CONV_FMT_MOV16, MOVHW_CONV_FMT_MOV32};
	for (ZEL_UINT32 uInst = 0; uInst < 4; uInst++) {
		const INST *psInst = apsInsts[uInst];
		const MOVHW_PARAMS *psParams = psInst->u.psMovHw;
		SCOPED_TRACE(uInst);
		EXPECT_EQ(psInst->eOpcode, IMOVHW);
		EXPECT_EQ(psInst->uDestCount, 1U);
		EXPECT_EQ(psParams->uBurstCount, 1U);
		EXPECT_EQ(psInst->asArg[MOVHW_CONV_ARGINDEX].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_IMMEDIATE));
		EXPECT_EQ(psInst->asArg[MOVHW_CONV_ARGINDEX].uNumber, aeFormat[uInst]);
		EXPECT_EQ(psParams->eConversion, aeFormat[uInst]);
		EXPECT_EQ(psParams->uSwizzle, 0U);
		EXPECT_EQ(psInst->asArg[MOVHW_INDEX_ARGINDEX].uNumber, auIn[0]);
		EXPECT_EQ(psInst->asArg[MOVHW_UNUSED_ARGINDEX].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_UNUSEDSOURCE));
		// The index type names the side that is indexed. The loads index their source, so the
		// array operand is the first data source; the store indexes its destination, so the array
		// operand is there instead.
		if (uInst < 3) {
			EXPECT_EQ(psParams->eIndexType, MOVHW_INDEX_SRC);
			EXPECT_EQ(psParams->uIndexAlignment, 2U);
			EXPECT_EQ(psParams->sCacheDetails.eLevel, 2U);
			ASSERT_EQ(psParams->sMemDeps.uCount, 1U);
			EXPECT_EQ(psParams->sMemDeps.asBuffers[0].uBufferNum, 5U);
			EXPECT_TRUE(Same(psInst->asArg[MOVHW_DATA_START_ARGINDEX], Elem(uArrayA, 1)));
		} else {
			EXPECT_EQ(psParams->eIndexType, MOVHW_INDEX_DST);
			EXPECT_TRUE(Same(psInst->asDest[0], Elem(uArrayB, 0)));
		}
	}
	EXPECT_EQ(CheckUseDefChains(psState), "");
}

// An access that also operates on its index has to stay an IIDXLOAD without raising an error,
// whereas a plain access of a size that has no move format is an internal error.
TEST_F(MovHwTest, OnlyPlainIndexedAccessesAreLowered)
{
	std::vector<ZEL_UINT32> auIn;
	FUNC *psFunc = Func(1, &auIn);
	INST *psLoad = nullptr;
	Ok([&] {
		ARG sT = Temp(B.Temp());
		ARG sBase = Elem(uArrayA, 0);
		ARG sIndex = Temp(auIn[0]);
		psLoad = EmitIndexedLoadStore(psState, psFunc->sCfg.psEntry, nullptr, nullptr, IIDXLOAD, &sT, &sBase, &sIndex);
		psLoad->u.psIdxRW->eIdxOperation = ISA_MOV_IDX_OP_ADD;
		ConvertToMOVHW(psState, psLoad, nullptr);
	});
	EXPECT_EQ(psLoad->eOpcode, IIDXLOAD);
	// The index operation is put back to none first. Otherwise the conversion would leave the
	// instruction alone, as it did above, and never come to the size of 3 bytes.
	Ok([&] {
		psLoad->u.psIdxRW->eIdxOperation = ISA_MOV_IDX_OP_NONE;
		psLoad->u.psIdxRW->uCopySizeInBytes = 3;
	});
	EXPECT_EQ(S.Run([&] { ConvertToMOVHW(psState, psLoad, nullptr); }), TV_ERR_INTERNAL);
}

TEST_F(MovHwTest, UnpacksAndLocalMemoryMovesBecomeConvertingMoves)
{
	struct Case {
		ZEL_UINT32 eSrcFormat;
		ZEL_UINT32 uParam0;
		ZEL_UINT32 uParam1;
		ZEL_UINT32 uParam2;
		// ~0U: an internal error.
		ZEL_UINT32 eFormat;
	};
	const ZEL_UINT32 ERR = ~0U;
	const Case asCases[] = {
	    {10, 0, 0, 0, 0},   {0, 3, 0, 0, 90},  {0, 1, 1, 0, 95}, {4, 0, 0, 1, 85}, {4, 0, 0, 0, 84},
	    {4, 0, 1, 0, ERR},  {11, 0, 0, 0, ERR}, {14, 0, 0, 0, ERR}, {9, 1, 0, 0, 6},  {2, 1, 1, 1, 93},
	    {0, 4, 0, 0, ERR},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE("format " + std::to_string(sCase.eSrcFormat) + " params " + std::to_string(sCase.uParam0) +
		             std::to_string(sCase.uParam1) + std::to_string(sCase.uParam2));
		// A separate state per row, since some rows end in an internal error and must not disturb
		// the fixture's state or the rows after them.
		TestState sState;
		ZOR_STATE *psS = sState.psState;
		INST *psInst = nullptr;
		ZEL_UINT32 uCode = sState.Run([&] {
			IrBuilder sBuilder(psS);
			FUNC *psFunc = sBuilder.Func();
			psInst = sBuilder.Append(psFunc->sCfg.psEntry, IUNPCK);
			SetDest(psS, psInst, 0, ZOR_REGTYPE_TEMP, sBuilder.Temp());
			SetSrc(psS, psInst, 0, ZOR_REGTYPE_TEMP, sBuilder.Temp());
			psInst->u.psUnpck->eSrcFormat = sCase.eSrcFormat;
			psInst->u.psUnpck->uParam0 = sCase.uParam0;
			psInst->u.psUnpck->uParam1 = sCase.uParam1;
			psInst->u.psUnpck->uParam2 = sCase.uParam2;
			ConvertToMOVHW(psS, psInst, nullptr);
			sBuilder.ReleaseAll();
		});
		if (sCase.eFormat == ERR) {
			EXPECT_EQ(uCode, TV_ERR_INTERNAL);
		} else {
			EXPECT_EQ(uCode, TV_OK);
		}
	}
	// The word of a kept case: format in the low half, the element above.
	std::vector<ZEL_UINT32> auIn;
	FUNC *psFunc = Func(1, &auIn);
	INST *psUnpack = nullptr;
	INST *psRead = nullptr;
	Ok([&] {
		psUnpack = B.Append(psFunc->sCfg.psEntry, IUNPCK);
		SetDest(psState, psUnpack, 0, ZOR_REGTYPE_TEMP, B.Temp());
		SetSrc(psState, psUnpack, 0, ZOR_REGTYPE_TEMP, auIn[0]);
		psUnpack->u.psUnpck->eSrcFormat = 0;
		psUnpack->u.psUnpck->uParam0 = 2;
		ConvertToMOVHW(psState, psUnpack, nullptr);
		// A local memory read carries no unpack parameters; what matters is that its dependency
		// and its memory operand survive as the move's own.
		ARG sLocal;
		InitInstArg(psState, ZOR_REGTYPE_LOCAL_MEM, 7, &sLocal);
		ARG sT = Temp(B.Temp());
		psRead = EmitInst1Src(psState, psFunc->sCfg.psEntry, nullptr, nullptr, ILMREAD, &sT, &sLocal);
		AddMemDep(psState, psRead, LDST_BUFFER_TYPE_LOCALM, 1);
		ConvertToMOVHW(psState, psRead, nullptr);
	});
	// Source format 0 becomes conversion 90, which is 0x5A, and uParam0 = 2 selects the element,
	// so the word is (2 << 16) | 0x5A.
	EXPECT_EQ(psUnpack->asArg[MOVHW_CONV_ARGINDEX].uNumber, 0x0002005AU);
	EXPECT_EQ(psUnpack->u.psMovHw->uSwizzle, 2U);
	EXPECT_EQ(psUnpack->asArg[MOVHW_INDEX_ARGINDEX].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_UNUSEDSOURCE));
	EXPECT_EQ(psRead->eOpcode, IMOVHW);
	EXPECT_EQ(psRead->u.psMovHw->sMemDeps.uCount, 1U);
	EXPECT_EQ(psRead->asArg[MOVHW_DATA_START_ARGINDEX].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_LOCAL_MEM));
	INST *psOther = nullptr;
	// An opcode with no lowering at all is an internal error, unlike the indexed load with an
	// index operation, which is passed over quietly.
	Ok([&] { psOther = B.Append(psFunc->sCfg.psEntry, IFMOV); });
	EXPECT_EQ(S.Run([&] { ConvertToMOVHW(psState, psOther, nullptr); }), TV_ERR_INTERNAL);
}

// Every unpack the front end makes from an input program, and every blend
// output format, either lowers or is refused with a user code.
TEST(MovHwFrontEndTest, EveryAcceptedUnpackLowers)
{
	using namespace tv;
	// Handed to ConvertProgram, so that ConvertToMOVHW meets the unpacks exactly as the front end
	// made them and not ones built by hand.
	auto fnLower = [](ZOR_STATE *psState) {
		ForAllInstsWithOpcode(psState, IUNPCK, ConvertToMOVHW, nullptr);
	};
	ZEL_UINT32 uLowered = 0;
	// The bound is inclusive, so one value past the last format is tried as well. With two values
	// each for the other two operands, a format gives four programs.
	for (ZEL_UINT32 eFormat = 0; eFormat <= TV_PCK_FORMAT_COUNT; eFormat++) {
		for (ZEL_UINT32 uNormalise : {0U, 1U}) {
			for (ZEL_UINT32 uOnePerDword : {0U, 1U}) {
				Program p;
				p.Func();
				p.Add(TVOP_UNPACKF32, RDst(1, 0xF),
				      {Src(TVREG_TYPE_TEMP, 0, "xyzw", TV_REGFORMAT_U32), Imm(eFormat), Imm(uNormalise),
				       Imm(uOnePerDword)});
				p.Op(TVOP_RET);
				TestContext sContext;
				ConvertResult sResult = ConvertProgram(sContext, FrontEndParams(), p.First(), nullptr, fnLower);
				std::string sCase = "format " + std::to_string(eFormat) + " normalise " + std::to_string(uNormalise);
				// A refusal with another error code is accepted here. Only an internal error
				// fails, since that would mean the front end let through an unpack that the
				// lowering cannot handle.
				EXPECT_NE(sResult.uCode, TV_ERR_INTERNAL) << sCase << sResult.sPrinted;
				uLowered += sResult.uCode == TV_OK ? 1U : 0U;
			}
		}
	}
	// Without a lower limit the loop would also pass if the front end refused all the programs.
	// Forty is as many as ten formats give when all four of their combinations lower.
	EXPECT_GE(uLowered, 40U);
	for (ZEL_UINT32 eFormat = 0; eFormat < TV_PCK_FORMAT_COUNT; eFormat++) {
		Program p;
		p.Func();
		// Destination colour times source alpha: the output is read back.
		ZEL_UINT32 uWord = 0 | (0 << 3) | ((1U << 3) << 6) | ((1U << 3) << 10) | (2U << 14) | (2U << 18);
		p.Add(TVOP_PIXEL_BLEND, RDst(0, 0xF), {C(0, 0), C(1, 0), Src(TVREG_TYPE_TEMP, 0, "xyzw", TV_REGFORMAT_U32),
		                                      Imm(uWord), Imm(eFormat)});
		p.Op(TVOP_RET);
		TestContext sContext;
		ConvertResult sResult =
		    ConvertProgram(sContext, FrontEndParams(ZOR_SHADERTYPE_PIXEL), p.First(), nullptr, fnLower);
		EXPECT_NE(sResult.uCode, TV_ERR_INTERNAL) << "blend format " << eFormat << sResult.sPrinted;
	}
}

/* Folding. */

TEST_F(MovHwTest, ChainedMovesFoldIntoOne)
{
	std::vector<ZEL_UINT32> auIn;
	FUNC *psFunc = Func(2, &auIn);
	CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
	INST *psLoad = nullptr;
	INST *psMove = nullptr;
	INST *psStore = nullptr;
	ARG sIndex;
	Ok([&] {
		sIndex = Temp(auIn[0]);
		ARG sT1 = Temp(B.Temp());
		ARG sT2 = Temp(B.Temp());
		// The chain is T1 = A[2 + index], T2 = T1, B[0 + 1] = T2. The dependency sits on the load
		// alone, so finding it on the plain move later proves that the fold carried it over.
		psLoad = MovHw(psBlock, 0, {sT1}, {Elem(uArrayA, 2)}, MOVHW_INDEX_SRC, &sIndex);
		AddMemDep(psState, psLoad, LDST_BUFFER_TYPE_LOCALM, 3);
		psMove = MovHw(psBlock, 0, {sT2}, {sT1});
		ARG sJ = Imm(1);
		psStore = MovHw(psBlock, 0, {Elem(uArrayB, 0)}, {sT2}, MOVHW_INDEX_DST, &sJ);
		// The fold is called on the reading move, which takes over the operands of the move that
		// defines its source. The defining move then leaves the block, so psLoad must not be used
		// after this call.
		FoldMOVHWConversion(psState, psMove, nullptr);
	});
	// The plain move took the indexed load's source, index and memory.
	std::vector<INST *> apsInsts = BlockInsts(psBlock);
	ASSERT_EQ(apsInsts.size(), 2U);
	EXPECT_EQ(apsInsts[0], psMove);
	EXPECT_EQ(psMove->u.psMovHw->eIndexType, MOVHW_INDEX_SRC);
	EXPECT_EQ(psMove->u.psMovHw->uCopySizeInBytes, LONG_SIZE);
	EXPECT_TRUE(EqualArgs(&psMove->asArg[MOVHW_INDEX_ARGINDEX], &sIndex));
	EXPECT_TRUE(Same(psMove->asArg[MOVHW_DATA_START_ARGINDEX], Elem(uArrayA, 2)));
	EXPECT_EQ(psMove->u.psMovHw->sMemDeps.uCount, 1U);
	// Both indexed: the store keeps reading the move.
	Ok([&] { FoldMOVHWConversion(psState, psStore, nullptr); });
	// The store would need a destination index while the move already has a source index, and an
	// instruction has a single index type and a single index operand. Nothing folds and both stay.
	EXPECT_EQ(BlockInsts(psBlock).size(), 2U);
	EXPECT_EQ(CheckUseDefChains(psState), "");
}

TEST_F(MovHwTest, FoldsKeepOneConversionOfTheRightWidth)
{
	struct Case {
		const char *pszName;
		// The suffix F marks the first move, which writes the temporary, and M the second, which
		// reads it. The fold is asked of M and, where it happens, leaves only M in the block.
		ZEL_UINT32 uWordF;
		ZEL_UINT32 eIndexF;
		ZEL_UINT32 uWordM;
		ZEL_UINT32 eIndexM;
		bool bFolds;
	};
	const Case asCases[] = {
	    {"two plain moves", 0, MOVHW_INDEX_NONE, 0, MOVHW_INDEX_NONE, true},
	    {"two conversions", 90, MOVHW_INDEX_NONE, 7, MOVHW_INDEX_NONE, false},
	    // An unpack into 32-bit values stored by index: the indexed side is 32 bits.
	    {"unpack, then an indexed store", 90, MOVHW_INDEX_NONE, 0, MOVHW_INDEX_DST, true},
	    // A pack stored by index has packed fields on the indexed side.
	    {"pack, then an indexed store", 7, MOVHW_INDEX_NONE, 0, MOVHW_INDEX_DST, false},
	    // An indexed load then a pack: the load's side is 32-bit values.
	    {"indexed load, then a pack", 0, MOVHW_INDEX_SRC, 7, MOVHW_INDEX_NONE, true},
	    {"indexed load, then an unpack", 0, MOVHW_INDEX_SRC, 90, MOVHW_INDEX_NONE, false},
	    {"indexed load, then a 16-bit move", 0, MOVHW_INDEX_SRC, 1, MOVHW_INDEX_NONE, false},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		std::vector<ZEL_UINT32> auIn;
		FUNC *psFunc = Func(1, &auIn);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		INST *psM = nullptr;
		Ok([&] {
			ARG sIndex = Temp(auIn[0]);
			ARG sT = Temp(B.Temp());
			ARG sFromSrc = sCase.eIndexF == MOVHW_INDEX_SRC ? Elem(uArrayA, 0) : Temp(B.Temp());
			MovHw(psBlock, sCase.uWordF, {sT}, {sFromSrc}, sCase.eIndexF,
			      sCase.eIndexF != MOVHW_INDEX_NONE ? &sIndex : nullptr);
			ARG sDest = sCase.eIndexM == MOVHW_INDEX_DST ? Elem(uArrayB, 0) : Temp(B.Temp());
			psM = MovHw(psBlock, sCase.uWordM, {sDest}, {sT}, sCase.eIndexM,
			            sCase.eIndexM != MOVHW_INDEX_NONE ? &sIndex : nullptr);
			FoldMOVHWConversion(psState, psM, nullptr);
		});
		EXPECT_EQ(BlockInsts(psBlock).size(), sCase.bFolds ? 1U : 2U);
		if (sCase.bFolds) {
			// Combining the words with OR works because at least one of them is 0 in each row that
			// folds: 90 with 0 gives 90, and 0 with 7 gives 7. Two real conversions are a row that
			// must not fold.
			EXPECT_EQ(psM->asArg[MOVHW_CONV_ARGINDEX].uNumber, sCase.uWordF | sCase.uWordM);
		}
	}
}

// F's source changes between the two: M moves up to F when it can, else
// nothing happens.
TEST_F(MovHwTest, FoldMovesUpWhenTheSourceChangesInBetween)
{
	// The block reads T = A[3], then A[3] = value, then dest = T. If M simply took A[3] as its
	// source where it stands, it would read the new value, so it has to move in front of the
	// overwrite. In the blocked run an instruction in between reads dest, and moving M above it
	// would change what that one sees.
	for (bool bBlocked : {false, true}) {
		SCOPED_TRACE(bBlocked ? "blocked" : "moves up");
		std::vector<ZEL_UINT32> auIn;
		FUNC *psFunc = Func(1, &auIn);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		INST *psF = nullptr;
		INST *psM = nullptr;
		ARG sDest;
		Ok([&] {
			ARG sT = Temp(B.Temp());
			psF = MovHw(psBlock, 0, {sT}, {Elem(uArrayA, 3)});
			ARG sValue = Temp(auIn[0]);
			// The array element is overwritten.
			MovHw(psBlock, 0, {Elem(uArrayA, 3)}, {sValue});
			sDest = Temp(B.Temp());
			if (bBlocked) {
				// Something in between reads what M writes.
				psState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
				ARG sUse = Temp(B.Temp());
				EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sUse, &sDest);
			}
			psM = MovHw(psBlock, 0, {sDest}, {sT});
			FoldMOVHWConversion(psState, psM, nullptr);
		});
		std::vector<INST *> apsInsts = BlockInsts(psBlock);
		if (bBlocked) {
			// Blocked, all four instructions remain: F, the overwrite, the read of dest, and M. In
			// the other run F is gone and M stands ahead of the overwrite.
			EXPECT_EQ(apsInsts.size(), 4U);
			EXPECT_EQ(apsInsts[0], psF);
		} else {
			ASSERT_EQ(apsInsts.size(), 2U);
			EXPECT_EQ(apsInsts[0], psM);
			EXPECT_TRUE(Same(psM->asArg[MOVHW_DATA_START_ARGINDEX], Elem(uArrayA, 3)));
		}
	}
}

/* Merging unpacks. */

TEST_F(MovHwTest, UnpacksOfOneRegisterMerge)
{
	const ZEL_UINT32 UNPACK_U8 = 90;
	std::vector<ZEL_UINT32> auIn;
	FUNC *psFunc = Func(1, &auIn);
	CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
	INST *psA = nullptr;
	Ok([&] {
		ARG sPacked = Temp(auIn[0]);
		// Elements 2 into B[2], then 0 and 1 into B[0], B[1].
		psA = MovHw(psBlock, MakeMOVConvWord(UNPACK_U8, 0x2), {Elem(uArrayB, 2)}, {sPacked});
		// This only reads the packed register, so it must not keep the unpacks on either side of
		// it from merging.
		ARG sOther = Temp(B.Temp());
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sOther, &sPacked);
		// A swizzle holds one element per hex digit, the lowest digit for the first destination:
		// 0x10 puts element 0 in B[0] and element 1 in B[1].
		MovHw(psBlock, MakeMOVConvWord(UNPACK_U8, 0x10), {Elem(uArrayB, 0), Elem(uArrayB, 1)}, {sPacked});
		// Another register is not merged.
		MovHw(psBlock, MakeMOVConvWord(UNPACK_U8, 0x3), {Elem(uArrayB, 3)}, {Temp(B.Temp())});
		MergeMOVHWPairs(psState, psBlock, nullptr);
	});
	// One merged unpack and the one from the other register. The merged one is still the first
	// instruction, psA.
	EXPECT_EQ(Count(psBlock, IMOVHW), 2U);
	ASSERT_EQ(psA->uDestCount, 3U);
	EXPECT_EQ(psA->u.psMovHw->uBurstCount, 3U);
	// The destinations end up in register order, although B[2] was written first, and the digits
	// are reordered with them: 0x2 and 0x10 become 0x210, so B[n] still receives element n.
	EXPECT_EQ(psA->asArg[MOVHW_CONV_ARGINDEX].uNumber, MakeMOVConvWord(UNPACK_U8, 0x210));
	EXPECT_EQ(psA->u.psMovHw->uSwizzle, 0x210U);
	for (ZEL_UINT32 uDest = 0; uDest < 3; uDest++) {
		EXPECT_TRUE(Same(psA->asDest[uDest], Elem(uArrayB, uDest))) << uDest;
	}
	ZEL_UINT32 eFormat = 0;
	// The combined word must still decode as a valid conversion for an instruction with three
	// destinations.
	Ok([&] { EXPECT_TRUE(DecodeMOVConvWord(psState, psA, psA->asArg[0].uNumber, &eFormat)); });
	EXPECT_EQ(CheckUseDefChains(psState), "");
}

TEST_F(MovHwTest, UnpackMergesStopWhereTheyMust)
{
	const ZEL_UINT32 UNPACK_U8 = 90;
	struct Case {
		const char *pszName;
		// Between the two unpacks: 0 nothing, 1 a read of C's destination,
		// 2 a redefinition of the packed register, 3 300 unrelated moves.
		ZEL_UINT32 eBetween;
		bool bMerges;
	};
	const Case asCases[] = {{"adjacent", 0, true},
	                        {"C's destination read in between", 1, false},
	                        {"the packed register redefined", 2, false},
	                        {"beyond the scan", 3, false}};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		std::vector<ZEL_UINT32> auIn;
		FUNC *psFunc = Func(1, &auIn);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		Ok([&] {
			// SSA form is switched off because the case that redefines the packed register writes
			// a temporary which already has a definition as the function's input.
			psState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
			ARG sPacked = Temp(auIn[0]);
			// The second unpack, C, joins this one, so its read of the packed register and its
			// write of B[1] take effect earlier than before. A read of B[1] in between would then
			// see the new value, and after a redefinition C would unpack the old contents.
			MovHw(psBlock, MakeMOVConvWord(UNPACK_U8, 0x0), {Elem(uArrayB, 0)}, {sPacked});
			if (sCase.eBetween == 1) {
				ARG sUse = Temp(B.Temp());
				ARG sElem = Elem(uArrayB, 1);
				EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sUse, &sElem);
			} else if (sCase.eBetween == 2) {
				ARG sNew = Imm(5);
				EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sPacked, &sNew);
			} else if (sCase.eBetween == 3) {
				for (ZEL_UINT32 uInst = 0; uInst < 300; uInst++) {
					ARG sT = Temp(B.Temp());
					ARG sOne = Imm(uInst);
					EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sT, &sOne);
				}
			}
			MovHw(psBlock, MakeMOVConvWord(UNPACK_U8, 0x1), {Elem(uArrayB, 1)}, {sPacked});
			MergeMOVHWPairs(psState, psBlock, nullptr);
		});
		EXPECT_EQ(Count(psBlock, IMOVHW), sCase.bMerges ? 1U : 2U);
	}
}

/* Bursts. */

TEST_F(MovHwTest, ConsecutiveMovesFormBursts)
{
	struct Case {
		const char *pszName;
		std::vector<ZEL_UINT32> auIndices;
		// Moves left in the block.
		ZEL_UINT32 uMoves;
	};
	const Case asCases[] = {
	    {"offsets 4 and 5", {4, 5}, 1},
	    {"offsets 4 and 6", {4, 6}, 2},
	    // A fifth single-register move does not join a burst of four.
	    {"five in a row", {0, 1, 2, 3, 4}, 2},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		std::vector<ZEL_UINT32> auIn;
		FUNC *psFunc = Func(0, &auIn);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		INST *psFirst = nullptr;
		Ok([&] {
			for (ZEL_UINT32 uMove = 0; uMove < sCase.auIndices.size(); uMove++) {
				ARG sIndex = Imm(sCase.auIndices[uMove]);
				INST *psMove = MovHw(psBlock, 0, {Elem(uArrayB, uMove)}, {Elem(uArrayA, 0)}, MOVHW_INDEX_SRC, &sIndex);
				// Later moves are appended to the first of a burst, so this is the instruction to
				// examine afterwards.
				psFirst = psFirst == nullptr ? psMove : psFirst;
			}
			FormMOVHWBursts(psState, psBlock, nullptr);
		});
		EXPECT_EQ(Count(psBlock, IMOVHW), sCase.uMoves);
		// Offsets 4 and 6 form no burst and have nothing more to check. For five moves the first
		// must have grown to four registers, with the fifth left on its own.
		if (sCase.uMoves == 1 || sCase.auIndices.size() == 5) {
			ZEL_UINT32 uCount = sCase.uMoves == 1 ? 2U : 4U;
			ASSERT_EQ(psFirst->u.psMovHw->uBurstCount, uCount);
			ASSERT_EQ(GetArgumentCount(psFirst), MOVHW_DATA_START_ARGINDEX + uCount);
			// The moves differ in their index before and in their array offset after. A[0] with
			// index 5 becomes A[1] under the shared index 4, which names the same element.
			for (ZEL_UINT32 uReg = 0; uReg < uCount; uReg++) {
				// The loads read A[0] + index + register.
				EXPECT_TRUE(Same(psFirst->asArg[MOVHW_DATA_START_ARGINDEX + uReg], Elem(uArrayA, uReg)));
				EXPECT_TRUE(Same(psFirst->asDest[uReg], Elem(uArrayB, uReg)));
			}
		}
	}
}

TEST_F(MovHwTest, BurstAppendRefusals)
{
	std::vector<ZEL_UINT32> auIn;
	FUNC *psFunc = Func(2, &auIn);
	CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
	Ok([&] {
		ARG sT = Temp(auIn[0]);
		INST *psB = MovHw(psBlock, 0, {Elem(uArrayB, 0)}, {Elem(uArrayA, 0)});
		// Reads B's result.
		INST *psReads = MovHw(psBlock, 0, {Elem(uArrayB, 1)}, {Elem(uArrayB, 0)});
		// Another conversion.
		INST *psConverts = MovHw(psBlock, 85, {Elem(uArrayB, 1)}, {Elem(uArrayA, 1)});
		// Not consecutive.
		INST *psApart = MovHw(psBlock, 0, {Elem(uArrayB, 2)}, {Elem(uArrayA, 1)});
		// Under another predicate.
		INST *psPredicated = MovHw(psBlock, 0, {Elem(uArrayB, 1)}, {Elem(uArrayA, 1)});
		SetPredSrc(psState, psPredicated, GetNextPredicateRegister(psState), ZEL_FALSE);
		// The same operands as the predicated move, without the predicate. Its success shows that
		// the predicate alone was the reason for that refusal.
		INST *psJoins = MovHw(psBlock, 0, {Elem(uArrayB, 1)}, {Elem(uArrayA, 1)});
		EXPECT_TRUE(IsMOVHWBurstCandidate(psState, psB));
		// The refusals come before the one append that succeeds, because that append makes psB
		// longer and the others are meant to be tried against a single register, with B[1] and
		// A[1] as the next in line.
		EXPECT_FALSE(AppendToMOVHWBurst(psState, psB, psReads));
		EXPECT_FALSE(AppendToMOVHWBurst(psState, psB, psConverts));
		EXPECT_FALSE(AppendToMOVHWBurst(psState, psB, psApart));
		EXPECT_FALSE(AppendToMOVHWBurst(psState, psB, psPredicated));
		EXPECT_TRUE(AppendToMOVHWBurst(psState, psB, psJoins));
		// 16- and 8-bit moves and conversions of several elements start no burst.
		EXPECT_FALSE(IsMOVHWBurstCandidate(psState, MovHw(psBlock, 1, {Temp(B.Temp())}, {sT})));
		EXPECT_FALSE(IsMOVHWBurstCandidate(psState, MovHw(psBlock, 90, {Temp(B.Temp())}, {sT})));
		EXPECT_TRUE(IsMOVHWBurstCandidate(psState, MovHw(psBlock, 84, {Temp(B.Temp())}, {sT})));
	});
	INST *psMov = nullptr;
	Ok([&] { psMov = B.Append(psBlock, IMOV); });
	EXPECT_EQ(S.Run([&] { AppendToMOVHWBurst(psState, psMov, psMov); }), TV_ERR_INTERNAL);
}

/* The four steps on generated programs. */

// Programs of one block over two register arrays: stores of the inputs,
// indexed and plain loads and stores with immediate and register indices,
// copies, and runs of consecutive moves; every array element is hashed into
// the output at the end.
class MoveProgram {
public:
	MoveProgram(ZOR_STATE *psStateIn, IrBuilder &sBuilder, ZEL_UINT64 uSeed) : psState(psStateIn), B(sBuilder), sRng(uSeed)
	{
	}

	// Draws on the generator in a fixed order, so a seed gives the same program again. The arrays
	// are filled first, then twelve random steps run, and at the end all 24 elements are folded
	// into one output, so a wrong element anywhere can show in the result.
	FUNC *Build()
	{
		auArrays[0] = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, ZOR_REGTYPE_TEMP, ARRAY_SIZE);
		auArrays[1] = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, ZOR_REGTYPE_TEMP, ARRAY_SIZE);
		psFunc = B.Func();
		psBlock = psFunc->sCfg.psEntry;
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 3);
		ZEL_UINT32 uOut = B.Params(psFunc, false, 1)[0];
		for (ZEL_UINT32 uIn : auIn) {
			asValues.push_back(Arg(ZOR_REGTYPE_TEMP, uIn));
		}
		// An index of 0 to 3 from the first input.
		sIndex = NewTemp();
		ARG sThree = Arg(ZOR_REGTYPE_IMMEDIATE, 3);
		// Keeping the low two bits bounds the index for any input value, which is what Index
		// relies on when it chooses a base.
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sIndex, &asValues[0], &sThree);
		for (ZEL_UINT32 uArray = 0; uArray < 2; uArray++) {
			for (ZEL_UINT32 uElem = 0; uElem < ARRAY_SIZE; uElem++) {
				// All elements get a value before the random steps, so that no load reads an
				// unwritten register. The array number shifts the choice: with three inputs,
				// element 4 holds input 1 in the first array and input 2 in the second.
				Store(uArray, uElem, asValues[(uElem + uArray) % asValues.size()]);
			}
		}
		for (ZEL_UINT32 uStep = 0; uStep < 12; uStep++) {
			Step();
		}
		ARG sAcc = asValues[0];
		for (ZEL_UINT32 uArray = 0; uArray < 2; uArray++) {
			for (ZEL_UINT32 uElem = 0; uElem < ARRAY_SIZE; uElem++) {
				ARG sElem;
				InitArrayArg(psState, auArrays[uArray], uElem, &sElem);
				ARG sMixed = NewTemp();
				ARG sNext = NewTemp();
				ARG sShift = Arg(ZOR_REGTYPE_IMMEDIATE, 7);
				ARG sMul = Arg(ZOR_REGTYPE_IMMEDIATE, 0x9E3779B1U);
				// Rotating and multiplying the running value before adding an element makes the
				// result depend on the order of the elements. A plain sum would not notice two
				// that were swapped.
				EmitInst2Src(psState, psBlock, nullptr, nullptr, IROL, &sMixed, &sAcc, &sShift);
				EmitInst3Src(psState, psBlock, nullptr, nullptr, IUMAD32, &sNext, &sMixed, &sMul, &sElem);
				sAcc = sNext;
			}
		}
		ARG sOutArg = Arg(ZOR_REGTYPE_TEMP, uOut);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sOutArg, &sAcc);
		return psFunc;
	}

private:
	static const ZEL_UINT32 ARRAY_SIZE = 12;
	ZOR_STATE *psState;
	IrBuilder &B;
	HarnessRng sRng;
	FUNC *psFunc = nullptr;
	CODEBLOCK *psBlock = nullptr;
	ZEL_UINT32 auArrays[2] = {0, 0};
	// Temporaries that already have a value. It starts with the three inputs and only grows, so it
	// is never empty when a step picks from it, and entry 0 stays the first input.
	std::vector<ARG> asValues;
	ARG sIndex;

	ARG Arg(ZEL_UINT32 uType, ZEL_UINT32 uNumber)
	{
		ARG sArg;
		InitInstArg(psState, uType, uNumber, &sArg);
		return sArg;
	}
	ARG NewTemp() { return Arg(ZOR_REGTYPE_TEMP, B.Temp()); }
	ARG Base(ZEL_UINT32 uArray, ZEL_UINT32 uOffset)
	{
		ARG sArg;
		InitArrayArg(psState, auArrays[uArray], uOffset, &sArg);
		return sArg;
	}
	// An immediate index, or the 0-3 register with a base that keeps it inside.
	ARG Index(ZEL_UINT32 *puBase, ZEL_UINT32 uRoom)
	{
		if (sRng.Chance(50)) {
			*puBase = sRng.Below(ARRAY_SIZE - uRoom - 3);
			// With uRoom 0 the base is at most 8, so the register's largest value, 3, reaches
			// element 11, the last of the 12.
			return sIndex;
		}
		*puBase = sRng.Below(3);
		// The immediate is limited by what the base leaves: for base 2 and uRoom 0 it is at most
		// 9, again ending at element 11.
		return Arg(ZOR_REGTYPE_IMMEDIATE, sRng.Below(ARRAY_SIZE - uRoom - *puBase));
	}
	void Store(ZEL_UINT32 uArray, ZEL_UINT32 uElem, const ARG &sValue)
	{
		ARG sDest = Base(uArray, uElem);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &sValue);
	}
	ARG Load(ZEL_UINT32 uArray, ZEL_UINT32 uRoom)
	{
		ZEL_UINT32 uBase = 0;
		// Index has to run before Base, since it also picks the base offset and writes it to
		// uBase.
		ARG sIdx = Index(&uBase, uRoom);
		ARG sBase = Base(uArray, uBase);
		ARG sDest = NewTemp();
		EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sDest, &sBase, &sIdx);
		return sDest;
	}
	void Step()
	{
		switch (sRng.Below(5)) {
		case 0:
			asValues.push_back(Load(sRng.Below(2), 0));
			break;
		case 1: {
			ZEL_UINT32 uBase = 0;
			ARG sIdx = Index(&uBase, 0);
			ARG sDest = Base(sRng.Below(2), uBase);
			ARG sValue = asValues[sRng.Below(static_cast<ZEL_UINT32>(asValues.size()))];
			EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXSTORE, &sDest, &sValue, &sIdx);
			break;
		}
		case 2: {
			// A plain hardware move of a loaded value, as earlier lowering left it.
			ARG sDest = NewTemp();
			// The operand counts are left as Append makes them: one destination and, after the
			// conversion word and two unused sources, the value as source 3. When that value came
			// from an indexed load, the pair is a chain for the fold.
			INST *psMove = B.Append(psBlock, IMOVHW);
			SetSrc(psState, psMove, 0, ZOR_REGTYPE_IMMEDIATE, 0);
			SetSrcUnused(psState, psMove, 1);
			SetSrcUnused(psState, psMove, 2);
			ARG sValue = asValues[sRng.Below(static_cast<ZEL_UINT32>(asValues.size()))];
			SetSrcFromArg(psState, psMove, 3, &sValue);
			SetDestFromArg(psState, psMove, 0, &sDest);
			asValues.push_back(sDest);
			break;
		}
		case 3: {
			// Consecutive loads by immediate index into consecutive elements.
			ZEL_UINT32 uRun = 2 + sRng.Below(4);
			ZEL_UINT32 uFrom = sRng.Below(2);
			// A run has 2 to 5 moves. For 5, the first element is at most 6 and the last at most
			// 10, inside the array. Five is also more than a burst of four holds, so splitting a
			// run is exercised too.
			ZEL_UINT32 uFirst = sRng.Below(ARRAY_SIZE - uRun);
			ZEL_UINT32 uDestFirst = sRng.Below(ARRAY_SIZE - uRun);
			for (ZEL_UINT32 uReg = 0; uReg < uRun; uReg++) {
				// The destination is in the other array, so no load of the run overwrites an
				// element that a later one still has to read.
				ARG sDest = Base(1 - uFrom, uDestFirst + uReg);
				ARG sBase = Base(uFrom, 0);
				ARG sIdx = Arg(ZOR_REGTYPE_IMMEDIATE, uFirst + uReg);
				EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sDest, &sBase, &sIdx);
			}
			break;
		}
		default: {
			// Consecutive stores of inputs into consecutive elements.
			ZEL_UINT32 uRun = 2 + sRng.Below(3);
			ZEL_UINT32 uArray = sRng.Below(2);
			ZEL_UINT32 uFirst = sRng.Below(ARRAY_SIZE - uRun);
			for (ZEL_UINT32 uReg = 0; uReg < uRun; uReg++) {
				ARG sDest = Base(uArray, 0);
				ARG sIdx = Arg(ZOR_REGTYPE_IMMEDIATE, uFirst + uReg);
				// Picked from the whole pool, so loaded and copied values turn up as well as
				// inputs, and neighbouring stores need not have neighbouring sources.
				ARG sValue = asValues[sRng.Below(static_cast<ZEL_UINT32>(asValues.size()))];
				EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXSTORE, &sDest, &sValue, &sIdx);
			}
			break;
		}
		}
	}
};

TEST(MovHwEquivalenceTest, GeneratedMoveProgramsKeepTheirMeaning)
{
	// Of these opcodes MoveProgram emits only the two indexed ones. Its plain IMOV stores are not
	// listed and stay as they are.
	static const IOPCODE s_aeLowered[] = {ILMREAD, ILMWRITE, IUNPCK, IIDXLOAD, IIDXSTORE};
	ZEL_UINT32 uMovesBefore = 0;
	ZEL_UINT32 uMovesAfter = 0;
	auto fnCountMoves = [](const CODEBLOCK *psBlock) {
		ZEL_UINT32 uCount = 0;
		for (INST *psInst : BlockInsts(psBlock)) {
			uCount += psInst->eOpcode == IMOVHW ? 1U : 0U;
		}
		return uCount;
	};
	for (ZEL_UINT64 uSeed = 1; uSeed <= 40; uSeed += kSeedStride) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		// Set by the callback that builds the program and read by the one that runs the steps. One
		// block is enough, since MoveProgram puts everything into the entry block.
		CODEBLOCK *psBlock = nullptr;
		FreshStateCheck sCheck = CheckPassOnFreshState(
		    [&](ZOR_STATE *psState, IrBuilder &sBuilder) {
			    MoveProgram sProgram(psState, sBuilder, uSeed);
			    HarnessCase sCase;
			    sCase.psMain = sProgram.Build();
			    sCase.uSeed = uSeed;
			    sCase.uTrials = 20;
			    psBlock = sCase.psMain->sCfg.psEntry;
			    return sCase;
		    },
		    [&](ZOR_STATE *psState) {
			    for (IOPCODE eOpcode : s_aeLowered) {
				    ForAllInstsWithOpcode(psState, eOpcode, ConvertToMOVHW, nullptr);
			    }
			    // Counted after the lowering, so the comparison at the end measures only what
			    // folding, merging and bursts remove, not the moves that lowering adds.
			    uMovesBefore += fnCountMoves(psBlock);
			    ForAllInstsWithOpcode(psState, IMOVHW, FoldMOVHWConversion, nullptr);
			    MergeMOVHWPairs(psState, psBlock, nullptr);
			    FormMOVHWBursts(psState, psBlock, nullptr);
			    uMovesAfter += fnCountMoves(psBlock);
		    });
		ASSERT_EQ(sCheck.uCode, TV_OK);
		EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
		// A report of equal results means nothing if no trial could be compared, so at least one
		// must have been.
		EXPECT_GT(sCheck.sReport.uTrialsCompared, 0U);
		EXPECT_EQ(sCheck.sIrReport, "");
	}
	// The folds and bursts must have something to do.
	EXPECT_LT(uMovesAfter * 4, uMovesBefore * 3);
}

} // namespace
