// Constant-buffer loads: promotion into driver-loaded shared registers within
// the budget, lowering of the rest into memory fetches, and the refusals of
// hostile parameter blocks and programs.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/pool_alloc.h"
#include "data/tree_map.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/vec_array.h"
#include "regalloc/const_promote.h"
#include "regalloc/pending_passes.h"
#include "regalloc/reg_group_setup.h"
#include "ir/reg_groups.h"
#include "support/interp/const_driver_model.h"
#include "support/interp/harness.h"
#include "support/ir_block_fixture.h"
#include "support/ir_check.h"
#include "support/shared_layout_check.h"

namespace {

// The byte-offset source of an ILD.
constexpr ZEL_UINT32 kLoadOffsetArg = 2;

// The parameter block, declared ranges and no-remap flags a test sets up.
struct ConstSetup {
	TALVERN_COMPILE_PARAMS sParams;
	std::vector<TALVERN_CONST_RANGE> asArrayRanges;
	std::vector<ZEL_UINT32> aauNoRemap[TV_CONSTBUFFERID_COUNT];

	ConstSetup()
	{
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.uTempRegisterLimit = 64;
		sParams.uCompilerFlags = TV_USE_CONSTBUFFER_DESCS;
		sParams.uCompilerFlags2 = TV2_NEVERSPILL;
		for (TALVERN_CONST_BUFFER_DESC &sDesc : sParams.asConstBuffDesc) {
			sDesc.auBufferWords[TV_CONSTBUFFERDESC_SIZE_IN_DWORDS] = ZOR_UNDEF;
			sDesc.auBufferWords[TV_CONSTBUFFERDESC_BASE_ADDRESS_OFFSET] = ZOR_UNDEF;
			sDesc.auBufferWords[TV_CONSTBUFFERDESC_SIZE_OFFSET] = ZOR_UNDEF;
		}
	}
	ZEL_UINT32 &Word(ZEL_UINT32 uBuffer, ZEL_UINT32 uWord) { return sParams.asConstBuffDesc[uBuffer].auBufferWords[uWord]; }
};

// Guarded: the state's side of a setup (flags, budget, copies of the ranges).
void ApplySetup(ZOR_STATE *psState, ConstSetup &sSetup, ZEL_UINT32 uBudget,
                const std::vector<std::pair<ZEL_UINT32, std::vector<TALVERN_CONST_RANGE>>> &asDeclared)
{
	if (!sSetup.asArrayRanges.empty()) {
		sSetup.sParams.uNumConstBufferArrayRanges = static_cast<ZEL_UINT32>(sSetup.asArrayRanges.size());
		sSetup.sParams.asConstBufferArrayRanges = sSetup.asArrayRanges.data();
	}
	psState->psSAOffsets = &sSetup.sParams;
	psState->uCompilerFlags = sSetup.sParams.uCompilerFlags;
	psState->uCompilerFlags2 = sSetup.sParams.uCompilerFlags2;
	psState->sConstCalcProg.uInRegisterConstantLimit = uBudget;
	psState->sConstCalcProg.uUndefConstsBuffer = ZOR_DEFAULT_UNDEF_CONSTS_BUFFER;
	if (psState->apsProgram[PROGRAM_MAIN] == nullptr) {
		psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
	}
	if (psState->apsProgram[PROGRAM_SECONDARY] == nullptr) {
		psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(psState);
	}
	for (ZOR_EXPLICIT_CONST_BUFFER &sExplicit : psState->asExplicitConstBuffer) {
		sExplicit = ZOR_EXPLICIT_CONST_BUFFER{};
		sExplicit.uMinOffset = ZOR_UNDEF;
		sExplicit.uRegArrayIdx = ZOR_UNDEF;
	}
	for (const auto &sDeclared : asDeclared) {
		ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[sDeclared.first];
		const ZEL_UINT32 uCount = static_cast<ZEL_UINT32>(sDeclared.second.size());
		psBuffer->uNumRanges = uCount;
		psBuffer->asRanges = ZorAllocArray<TALVERN_CONST_RANGE>(psState, uCount);
		std::memcpy(psBuffer->asRanges, sDeclared.second.data(), uCount * sizeof(TALVERN_CONST_RANGE));
		std::vector<ZEL_UINT32> &auNoRemap = sSetup.aauNoRemap[sDeclared.first];
		auNoRemap.resize(uCount, 0U);
		psBuffer->pvRangeData = auNoRemap.data();
	}
}

// Guarded: what the pass and the setup leave beside the program.
void ReleaseConstState(ZOR_STATE *psState)
{
	for (ZOR_CONST_BUFFER &sBuffer : psState->asConstantBuffer) {
		if (sBuffer.asRanges != nullptr) {
			ZorFree(psState, &sBuffer.asRanges, ZorArraySize(psState, sBuffer.uNumRanges, sizeof(TALVERN_CONST_RANGE)));
		}
		sBuffer.uNumRanges = 0;
	}
	if (psState->sConstCalcProg.psInRegisterConstSharedRegister != nullptr) {
		TreeMapDestroy(psState, psState->sConstCalcProg.psInRegisterConstSharedRegister);
		psState->sConstCalcProg.psInRegisterConstSharedRegister = nullptr;
	}
	ReleaseInRegisterConstants(psState);
}

ARG Imm(ZOR_STATE *psState, ZEL_UINT32 uValue) { return MakeImmediateArg(psState, uValue); }

ARG TempArg(ZOR_STATE *psState, ZEL_UINT32 uTemp)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &sArg);
	return sArg;
}

// An ILOADCONST as the front end makes it; guarded.
INST *EmitLoad(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uDest, const ARG &sBuffer, ZEL_UINT32 uOffset,
               const ARG &sDynOff, ZEL_UINT32 uStride, ZEL_UINT32 uStaticPart = 0)
{
	ARG sDest = TempArg(psState, uDest);
	ARG sOffset = Imm(psState, uOffset);
	INST *psLoad = EmitInst3Src(psState, psBlock, nullptr, nullptr, ILOADCONST, &sDest, &sBuffer, &sOffset, &sDynOff);
	psLoad->u.psLoadConst->eFormat = TALVERN_CONST_FORMAT_F32;
	psLoad->u.psLoadConst->uRelativeStrideInBytes = uStride;
	psLoad->u.psLoadConst->uIndexStaticPart = uStaticPart;
	psLoad->u.psLoadConst->uStaticOffset = uOffset;
	return psLoad;
}

// A register index of 0 to uMask from an input; guarded.
ARG MaskedIndex(ZOR_STATE *psState, CODEBLOCK *psBlock, IrBuilder &B, ZEL_UINT32 uInput, ZEL_UINT32 uMask)
{
	ARG sIndex = TempArg(psState, B.Temp());
	ARG sIn = TempArg(psState, uInput);
	ARG sMask = Imm(psState, uMask);
	EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sIndex, &sIn, &sMask);
	return sIndex;
}

class ConstPromoteTest : public IrBlockTest {
protected:
	ConstSetup sSetup;
	FUNC *psFunc = nullptr;
	CODEBLOCK *psBlock = nullptr;
	std::vector<ZEL_UINT32> auIn;
	std::vector<ZEL_UINT32> auOut;

	void SetUp() override
	{
		IrBlockTest::SetUp();
		Chains(true);
	}

	void ReleaseExtra() override { ReleaseConstState(psState); }

	// The program: uInputs inputs, uOutputs outputs, one block.
	void Program(ZEL_UINT32 uInputs, ZEL_UINT32 uOutputs, ZEL_UINT32 uBudget,
	             const std::vector<std::pair<ZEL_UINT32, std::vector<TALVERN_CONST_RANGE>>> &asDeclared = {})
	{
		Ok([&] {
			ApplySetup(psState, sSetup, uBudget, asDeclared);
			psFunc = B.Func();
			auIn = B.Params(psFunc, true, uInputs);
			auOut = B.Params(psFunc, false, uOutputs);
			psBlock = psFunc->sCfg.psEntry;
		});
	}

	INST *Load(ZEL_UINT32 uOut, ZEL_UINT32 uBuffer, ZEL_UINT32 uOffset)
	{
		INST *psLoad = nullptr;
		Ok([&] {
			psLoad = EmitLoad(psState, psBlock, auOut[uOut], Imm(psState, uBuffer), uOffset, Imm(psState, 0), ZOR_UNDEF);
		});
		return psLoad;
	}

	ZEL_UINT32 Count(IOPCODE eOpcode) { return CountInstsWithOpcode(psState, eOpcode); }

	AbortResult Promote()
	{
		return S.RunCapture([&] { PromoteConstantBufferLoads(psState); });
	}

	std::vector<const DRIVER_CONST *> Consts(ZEL_UINT32 eFormat)
	{
		std::vector<const DRIVER_CONST *> apsConsts;
		for (const ZOR_LIST_ENTRY *psEntry = psState->sConstCalcProg.sInRegisterConstList.psHead; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			if (DRIVER_CONST_FROM_ENTRY(psEntry)->eFormat == eFormat) {
				apsConsts.push_back(DRIVER_CONST_FROM_ENTRY(psEntry));
			}
		}
		return apsConsts;
	}

	// The memory fetches in block order.
	std::vector<INST *> Fetches()
	{
		std::vector<INST *> apsFetches;
		for (INST *psInst : BlockInsts(psBlock)) {
			if (psInst->eOpcode == ILD) {
				apsFetches.push_back(psInst);
			}
		}
		return apsFetches;
	}

	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> LoadedRanges(ZEL_UINT32 uBuffer)
	{
		std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asRanges;
		for (const ZOR_LIST_ENTRY *psEntry = psState->asConstantBuffer[uBuffer].sMemConstList.psHead;
		     psEntry != nullptr; psEntry = psEntry->psNext) {
			asRanges.emplace_back(MEM_CONST_LOAD_FROM_ENTRY(psEntry)->uSrc, MEM_CONST_LOAD_FROM_ENTRY(psEntry)->uCount);
		}
		return asRanges;
	}

	HarnessReport Meaning(const std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> &asConstBuffers)
	{
		HarnessCase sCase;
		sCase.psMain = psFunc;
		sCase.uTrials = 12;
		sCase.asConstBuffers = asConstBuffers;
		sCase.fnPrepare = ConstDriverPrepare;
		return CheckPassKeepsMeaning(psState, sCase, [](ZOR_STATE *psS) { PromoteConstantBufferLoads(psS); });
	}
};

/*
 * Refusals.
 */

struct HostileCase {
	const char *pszName;
	ZEL_UINT32 uCode;
	const char *pszText;
	// Checked before anything changes: the program keeps its loads.
	bool bBeforeChanges;
	std::function<void(ConstSetup &)> fnSetup;
	std::vector<std::pair<ZEL_UINT32, std::vector<TALVERN_CONST_RANGE>>> asDeclared;
	ZEL_UINT32 uBudget;
	// Emits the loads (guarded) into psBlock writing outputs from auOut.
	std::function<void(ZOR_STATE *, CODEBLOCK *, IrBuilder &, const std::vector<ZEL_UINT32> &,
	                   const std::vector<ZEL_UINT32> &)>
	    fnLoads;
};

void StaticLoad(ZOR_STATE *psState, CODEBLOCK *psBlock, IrBuilder &, const std::vector<ZEL_UINT32> &,
                const std::vector<ZEL_UINT32> &auOut)
{
	EmitLoad(psState, psBlock, auOut[0], Imm(psState, 3), 5, Imm(psState, 0), ZOR_UNDEF);
}

void RunTimeBufferLoad(ZOR_STATE *psState, CODEBLOCK *psBlock, IrBuilder &B, const std::vector<ZEL_UINT32> &auIn,
                       const std::vector<ZEL_UINT32> &auOut)
{
	EmitLoad(psState, psBlock, auOut[0], MaskedIndex(psState, psBlock, B, auIn[0], 1), 5, Imm(psState, 0), ZOR_UNDEF);
}

// A setup with GLSL and these buffer array ranges.
std::function<void(ConstSetup &)> ArrayRanges(const std::vector<TALVERN_CONST_RANGE> &asRanges)
{
	return [asRanges](ConstSetup &s) {
		s.sParams.uCompilerFlags |= TV_GLSL;
		s.asArrayRanges = asRanges;
	};
}

TEST_F(ConstPromoteTest, HostileParameterBlocksAndProgramsAreRefusedWithTheirCodes)
{
	const TALVERN_CONST_RANGE sR = {0, 8};
	const std::vector<HostileCase> asCases = {
	    {"overlapping buffer array ranges", TV_ERR_GENERIC, "Constant buffer array ranges are missing or overlap.", true,
	     ArrayRanges({{0, 4}, {3, 6}}),
	     {}, 16, StaticLoad},
	    {"empty buffer array range", TV_ERR_GENERIC,
	     "A constant buffer array range is empty or ends past the last buffer.", true,
	     ArrayRanges({{2, 2}}),
	     {}, 16, StaticLoad},
	    {"buffer array range past buffer 40", TV_ERR_GENERIC,
	     "A constant buffer array range is empty or ends past the last buffer.", true,
	     ArrayRanges({{36, 41}}),
	     {}, 16, StaticLoad},
	    {"more buffer array ranges than buffers", TV_ERR_GENERIC,
	     "Constant buffer array ranges are missing or overlap.", true,
	     ArrayRanges(std::vector<TALVERN_CONST_RANGE>(41, TALVERN_CONST_RANGE{0, 1})),
	     {}, 16, StaticLoad},
	    {"buffer array range over the explicit-range buffers", TV_ERR_GENERIC,
	     "A constant buffer array range holds an explicit-range buffer.", true,
	     ArrayRanges({{29, 33}}),
	     {}, 16, StaticLoad},
	    {"base-range buffer above 7", TV_ERR_GENERIC, "The base-range buffer of a constant buffer is above 7.", true,
	     [](ConstSetup &s) {
		     s.Word(3, TV_CONSTBUFFERDESC_EXPLICIT_BASE_RANGE) = 1;
		     s.Word(3, TV_CONSTBUFFERDESC_BASE_RANGE_BUFFER) = 8;
		     s.Word(3, TV_CONSTBUFFERDESC_BASE_ADDRESS_OFFSET) = 0;
	     },
	     {}, 16, StaticLoad},
	    {"base address offset whose bytes pass 32 bits", TV_ERR_GENERIC,
	     "The base address or size offset of a constant buffer is out of range.", true,
	     [](ConstSetup &s) {
		     s.Word(3, TV_CONSTBUFFERDESC_EXPLICIT_BASE_RANGE) = 1;
		     s.Word(3, TV_CONSTBUFFERDESC_BASE_ADDRESS_OFFSET) = 0x3FFFFFFFU;
	     },
	     {}, 16, StaticLoad},
	    {"range-checked explicit buffer without a size", TV_ERR_GENERIC,
	     "A range-checked buffer with an explicit base range has no size.", true,
	     [](ConstSetup &s) {
		     s.sParams.uCompilerFlags |= TV_CONSTBUFFER_RANGE_CHECK;
		     s.Word(3, TV_CONSTBUFFERDESC_EXPLICIT_BASE_RANGE) = 1;
		     s.Word(3, TV_CONSTBUFFERDESC_BASE_ADDRESS_OFFSET) = 4;
	     },
	     {}, 16, StaticLoad},
	    {"run-time indexed buffers with unevenly placed bases", TV_ERR_GENERIC,
	     "Buffers indexed at run time do not keep their base addresses at one stride.", true,
	     [](ConstSetup &s) {
		     for (ZEL_UINT32 uBuffer = 0; uBuffer < 14; uBuffer++) {
			     s.Word(uBuffer, TV_CONSTBUFFERDESC_EXPLICIT_BASE_RANGE) = 1;
			     s.Word(uBuffer, TV_CONSTBUFFERDESC_BASE_ADDRESS_OFFSET) = 2 * uBuffer + (uBuffer == 5 ? 1 : 0);
		     }
	     },
	     {}, 16, RunTimeBufferLoad},
	    {"declared range that does not start below its end", TV_ERR_GENERIC,
	     "A declared constant range does not start below its end.", true, [](ConstSetup &) {},
	     {{3, {{4, 8}, {9, 9}}}}, 16, StaticLoad},
	    {"budget without room for a base address", TV_ERR_GENERIC,
	     "Too few in-register constants for the constant-buffer base addresses.", true, [](ConstSetup &) {}, {}, 1,
	     StaticLoad},
	    {"immediate dynamic offset of 6-byte stride", TV_ERR_INVALID_PROG,
	     "A constant's dynamic offset times its stride is not a multiple of 4.", true, [](ConstSetup &) {}, {}, 16,
	     [](ZOR_STATE *psState, CODEBLOCK *psBlock, IrBuilder &, const std::vector<ZEL_UINT32> &,
	        const std::vector<ZEL_UINT32> &auOut) {
		     EmitLoad(psState, psBlock, auOut[0], Imm(psState, 3), 5, Imm(psState, 1), 6);
	     }},
	    {"static offset whose bytes pass 32 bits", TV_ERR_INVALID_PROG, "A constant load's offset is out of range.",
	     true, [](ConstSetup &) {}, {}, 16,
	     [](ZOR_STATE *psState, CODEBLOCK *psBlock, IrBuilder &, const std::vector<ZEL_UINT32> &,
	        const std::vector<ZEL_UINT32> &auOut) {
		     EmitLoad(psState, psBlock, auOut[0], Imm(psState, 3), 0x3FFFFFFFU, Imm(psState, 2), 4);
	     }},
	    {"run-time buffer index whose static part is in no range", TV_ERR_INVALID_PROG,
	     "A run-time constant buffer index lies in no buffer range.", true, [](ConstSetup &) {}, {}, 16,
	     [](ZOR_STATE *psState, CODEBLOCK *psBlock, IrBuilder &B, const std::vector<ZEL_UINT32> &auIn,
	        const std::vector<ZEL_UINT32> &auOut) {
		     EmitLoad(psState, psBlock, auOut[0], MaskedIndex(psState, psBlock, B, auIn[0], 1), 5, Imm(psState, 0),
		              ZOR_UNDEF, 14);
	     }},
	    {"static buffer 40", TV_ERR_INVALID_PROG, "A constant load names a buffer beyond the last.", true,
	     [](ConstSetup &) {}, {}, 16,
	     [](ZOR_STATE *psState, CODEBLOCK *psBlock, IrBuilder &, const std::vector<ZEL_UINT32> &,
	        const std::vector<ZEL_UINT32> &auOut) {
		     EmitLoad(psState, psBlock, auOut[0], Imm(psState, 38), 5, Imm(psState, 0), ZOR_UNDEF, 2);
	     }},
	    {"run-time offset outside every declared range of a compacted buffer", TV_ERR_INVALID_PROG,
	     "A constant read at a run-time offset lies in no declared range of its buffer.", true, [](ConstSetup &) {},
	     {{3, {sR}}}, 16,
	     [](ZOR_STATE *psState, CODEBLOCK *psBlock, IrBuilder &B, const std::vector<ZEL_UINT32> &auIn,
	        const std::vector<ZEL_UINT32> &auOut) {
		     EmitLoad(psState, psBlock, auOut[0], Imm(psState, 3), 9, MaskedIndex(psState, psBlock, B, auIn[0], 3), 4);
	     }},
	    {"a load left for memory under NEVER_SPILL_CONSTANT_BUFFERS", TV_ERR_INVALID_PROG,
	     "This program isn't allowed to load constants from memory", false,
	     [](ConstSetup &s) { s.sParams.uCompilerFlags2 |= TV2_NEVER_SPILL_CONSTANT_BUFFERS; }, {}, 0, StaticLoad},
	    {"loaded dwords beyond the mapping table's 16-bit offsets", TV_ERR_GENERIC,
	     "Too many constant-buffer dwords for the constant mapping table.", false, [](ConstSetup &) {}, {}, 2,
	     [](ZOR_STATE *psState, CODEBLOCK *psBlock, IrBuilder &, const std::vector<ZEL_UINT32> &,
	        const std::vector<ZEL_UINT32> &auOut) {
		     EmitLoad(psState, psBlock, auOut[0], Imm(psState, 3), 0x10000U, Imm(psState, 0), ZOR_UNDEF);
	     }},
	};
	for (const HostileCase &c : asCases) {
		TestState sState;
		ZOR_STATE *psS = sState.psState;
		ConstSetup sLocal;
		c.fnSetup(sLocal);
		ZEL_UINT32 uLoadsBefore = 0;
		AbortResult sResult = sState.RunCapture([&] {
			IrBuilder sB(psS);
			sB.SetCodeGenerated();
			EnableUseDefInfo(psS, true);
			ApplySetup(psS, sLocal, c.uBudget, c.asDeclared);
			FUNC *psF = sB.Func();
			std::vector<ZEL_UINT32> auI = sB.Params(psF, true, 1);
			std::vector<ZEL_UINT32> auO = sB.Params(psF, false, 1);
			c.fnLoads(psS, psF->sCfg.psEntry, sB, auI, auO);
			uLoadsBefore = CountInstsWithOpcode(psS, ILOADCONST);
			PromoteConstantBufferLoads(psS);
		});
		EXPECT_EQ(sResult.uCode, c.uCode) << c.pszName << ": " << sResult.sPrinted;
		EXPECT_NE(sResult.sPrinted.find(c.pszText), std::string::npos) << c.pszName << ": " << sResult.sPrinted;
		if (c.bBeforeChanges) {
			EXPECT_EQ(CountInstsWithOpcode(psS, ILOADCONST), uLoadsBefore) << c.pszName;
			EXPECT_EQ(psS->sConstCalcProg.uInRegisterConstantCount, 0U) << c.pszName;
			EXPECT_EQ(psS->sConstCalcProg.psInRegisterConstSharedRegister, nullptr) << c.pszName;
		}
	}
}

/*
 * Promotion within the budget.
 */

// Two loads of dword 5 and one of dword 7 with one register left after the
// base address: dword 5 (more loads) goes into a register, dword 7 to memory.
TEST_F(ConstPromoteTest, TheMostLoadedDwordTakesTheLastRegister)
{
	Program(1, 3, 3);
	Load(0, 0, 5);
	Load(1, 0, 5);
	Load(2, 0, 7);
	AbortResult r = Promote();
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	std::vector<const DRIVER_CONST *> apsWords = Consts(INREGISTER_CONST_FORMAT_BUFFER_WORD);
	ASSERT_EQ(apsWords.size(), 1U);
	EXPECT_EQ(apsWords[0]->uNum, 5U);
	EXPECT_EQ(apsWords[0]->uSrcBuffer, 0U);
	EXPECT_EQ(Count(ILOADCONST), 0U);
	std::vector<INST *> apsFetches = Fetches();
	ASSERT_EQ(apsFetches.size(), 1U);
	// Buffer 0 is compacted: dword 7 is the first dword of its copy.
	EXPECT_TRUE(IsImmediateSrcValue(psState, &apsFetches[0]->asArg[kLoadOffsetArg], 0));
	EXPECT_EQ(LoadedRanges(0), (std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>>{{7, 1}}));
	EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 3U);
}

// An immediate dynamic offset of 3 at an 8-byte stride is 6 dwords more of
// static offset: the load becomes the constant of dword 10.
TEST_F(ConstPromoteTest, ImmediateDynamicOffsetBecomesStatic)
{
	Program(1, 1, 4);
	Ok([&] { EmitLoad(psState, psBlock, auOut[0], Imm(psState, 0), 4, Imm(psState, 3), 8); });
	ASSERT_EQ(Promote().uCode, TV_OK);
	std::vector<const DRIVER_CONST *> apsWords = Consts(INREGISTER_CONST_FORMAT_BUFFER_WORD);
	ASSERT_EQ(apsWords.size(), 1U);
	EXPECT_EQ(apsWords[0]->uNum, 10U);
}

// A no-remap range of 20 dwords with 10 loads and 16 registers left stays in
// memory whole; its loads are not promoted one by one either.
TEST_F(ConstPromoteTest, NoRemapRangeTooLargeStaysInMemory)
{
	sSetup.aauNoRemap[0] = {1};
	Program(1, 10, 18, {{0, {{0, 20}}}});
	for (ZEL_UINT32 uLoad = 0; uLoad < 10; uLoad++) {
		Load(uLoad, 0, uLoad);
	}
	ASSERT_EQ(Promote().uCode, TV_OK);
	EXPECT_TRUE(Consts(INREGISTER_CONST_FORMAT_BUFFER_WORD).empty());
	EXPECT_EQ(Fetches().size(), 10U);
	// The first fetch brings the whole range into the compacted copy.
	EXPECT_EQ(LoadedRanges(0), (std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>>{{0, 20}}));
}

// A range read at a run-time offset becomes an indexed register array when
// it fits, and wins a tie against a single dword; the program keeps its
// meaning with and without range checking.
class IndexedRangeTest : public ConstPromoteTest, public ::testing::WithParamInterface<bool> {};

TEST_P(IndexedRangeTest, BecomesRegisterArrayAndKeepsMeaning)
{
	const bool bRangeCheck = GetParam();
	if (bRangeCheck) {
		sSetup.sParams.uCompilerFlags |= TV_CONSTBUFFER_RANGE_CHECK;
		sSetup.Word(0, TV_CONSTBUFFERDESC_SIZE_IN_DWORDS) = 32;
	}
	Program(1, 3, 2 + 9 + 1, {{0, {{4, 12}}}});
	Ok([&] {
		EmitLoad(psState, psBlock, auOut[0], Imm(psState, 0), 4, MaskedIndex(psState, psBlock, B, auIn[0], 7), 4);
		EmitLoad(psState, psBlock, auOut[1], Imm(psState, 0), 6, Imm(psState, 0), ZOR_UNDEF);
		EmitLoad(psState, psBlock, auOut[2], Imm(psState, 0), 20, Imm(psState, 0), ZOR_UNDEF);
	});
	HarnessReport sReport = Meaning({{0, 32}});
	EXPECT_TRUE(sReport.bSame) << sReport.sText;
	EXPECT_EQ(Count(IIDXLOAD), 1U);
	// The index reaches 7, inside the 8 values; under range checking it is
	// still bounded by the literal 0 after them, which an index past the
	// values reads as the checked fetch would read 0.
	EXPECT_EQ(Count(IUMIN32), bRangeCheck ? 1U : 0U);
	EXPECT_EQ(Fetches().size(), 0U);
	EXPECT_EQ(Consts(INREGISTER_CONST_FORMAT_BUFFER_BASE).size(), 0U);
}

INSTANTIATE_TEST_SUITE_P(RangeCheck, IndexedRangeTest, ::testing::Bool());

/*
 * Lowering to memory.
 */

// Loaded ranges {4, 2} and {10, 1}: dword 10 sits at byte 8 of the copy; a
// later dword 7 is appended and sits at byte 12.
TEST_F(ConstPromoteTest, CompactedOffsetsFollowTheLoadedRanges)
{
	Program(1, 1, 2);
	Ok([&] {
		CP_STATE sCP;
		std::memset(&sCP, 0, sizeof(sCP));
		AddConstBufferLoadedRange(psState, &sCP, 5, 4, TALVERN_CONST_FORMAT_F32, 2);
		AddConstBufferLoadedRange(psState, &sCP, 5, 10, TALVERN_CONST_FORMAT_F32, 1);
		EXPECT_EQ(FindConstBufferLoadedOffset(&sCP, 5, 10), 2U);
		EXPECT_EQ(FindConstBufferLoadedOffset(&sCP, 5, 7), ZOR_UNDEF);
		AddConstBufferLoadedRange(psState, &sCP, 5, 7, TALVERN_CONST_FORMAT_F32, 1);
		EXPECT_EQ(FindConstBufferLoadedOffset(&sCP, 5, 7), 3U);
		// A range over dwords already held keeps their first place.
		AddConstBufferLoadedRange(psState, &sCP, 5, 3, TALVERN_CONST_FORMAT_F32, 9);
		EXPECT_EQ(FindConstBufferLoadedOffset(&sCP, 5, 4), 0U);
		EXPECT_EQ(FindConstBufferLoadedOffset(&sCP, 5, 3), 4U);
		EXPECT_EQ(FindConstBufferLoadedOffset(&sCP, 5, 8), 9U);
		EXPECT_EQ(FindConstBufferLoadedOffset(&sCP, 5, 11), 12U);
		EXPECT_EQ(psState->asConstantBuffer[5].uLoadedSize, 13U);
		// Without GLSL each dword gets a mapping entry of its own.
		EXPECT_EQ(psState->asConstantBuffer[5].uNumLoadedRanges, 13U);
		TreeMapDestroy(psState, sCP.apsLoadedPieces[5]);
	});
}

// Under NOCONSTREMAP nothing is compacted: the fetch uses the plain dword
// offset and records how far the buffer is read. A register offset without a
// range reads the whole buffer.
TEST_F(ConstPromoteTest, UncompactedBuffersUsePlainOffsets)
{
	sSetup.sParams.uCompilerFlags |= TV_NOCONSTREMAP;
	Program(1, 2, 4);
	Ok([&] {
		EmitLoad(psState, psBlock, auOut[0], Imm(psState, 2), 9, Imm(psState, 0), ZOR_UNDEF);
		EmitLoad(psState, psBlock, auOut[1], Imm(psState, 3), 1, MaskedIndex(psState, psBlock, B, auIn[0], 3), 16);
	});
	ASSERT_EQ(Promote().uCode, TV_OK);
	std::vector<INST *> apsFetches = Fetches();
	ASSERT_EQ(apsFetches.size(), 2U);
	EXPECT_TRUE(IsImmediateSrcValue(psState, &apsFetches[0]->asArg[kLoadOffsetArg], 36));
	EXPECT_TRUE(LoadedRanges(2).empty());
	EXPECT_EQ(psState->asConstantBuffer[2].uLoadedSize, 10U);
	EXPECT_EQ(psState->asConstantBuffer[3].uLoadedSize, ZOR_UNDEF);
}

// A run-time buffer index is offset by the static part and bounded into its
// range: to the zero entry (3 of 3 buffers) under range checking. Buffer 24
// is never range-checked and asks for no size.
TEST_F(ConstPromoteTest, RunTimeBufferIndexIsBoundedAndKeepsMeaning)
{
	sSetup.sParams.uCompilerFlags |= TV_GLSL | TV_CONSTBUFFER_RANGE_CHECK;
	sSetup.asArrayRanges = {{2, 5}};
	for (ZEL_UINT32 uBuffer = 2; uBuffer < 5; uBuffer++) {
		sSetup.Word(uBuffer, TV_CONSTBUFFERDESC_SIZE_IN_DWORDS) = 16;
	}
	Program(1, 2, 2 * 4 + 4 + 2);
	Ok([&] {
		EmitLoad(psState, psBlock, auOut[0], MaskedIndex(psState, psBlock, B, auIn[0], 1), 6, Imm(psState, 0),
		         ZOR_UNDEF, 3);
		EmitLoad(psState, psBlock, auOut[1], Imm(psState, 24), 1, Imm(psState, 0), ZOR_UNDEF);
	});
	HarnessReport sReport = Meaning({{2, 16}, {3, 16}, {4, 16}, {24, 16}});
	EXPECT_TRUE(sReport.bSame) << sReport.sText;
	std::vector<INST *> apsMins;
	for (INST *psInst : BlockInsts(psBlock)) {
		if (psInst->eOpcode == IUMIN32) {
			apsMins.push_back(psInst);
		}
	}
	ASSERT_EQ(apsMins.size(), 1U);
	EXPECT_TRUE(IsImmediateSrcValue(psState, &apsMins[0]->asArg[1], 3));
	EXPECT_EQ(Count(IUADD32), 1U);
	for (const DRIVER_CONST *psSize : Consts(INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE)) {
		EXPECT_NE(psSize->uSrcBuffer, 24U);
	}
}

/*
 * Explicit-range buffers.
 */

// Buffer 5 keeps its base address (dwords 2 and 3) and size (dword 4) in
// buffer 31. With room for the span, buffer 31's dwords 0 to 4 become one
// run of explicit constants that its own loads read and buffer 5's fetch
// takes its base from; without room, buffer 31 is read from memory through a
// base pair that the register-group step keeps consecutive.
class ExplicitRangeTest : public ConstPromoteTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ExplicitRangeTest, BaseAddressesComeFromTheExplicitBufferAndKeepMeaning)
{
	const bool bFits = GetParam();
	sSetup.sParams.uCompilerFlags |= TV_CONSTBUFFER_RANGE_CHECK;
	sSetup.Word(5, TV_CONSTBUFFERDESC_EXPLICIT_BASE_RANGE) = 1;
	sSetup.Word(5, TV_CONSTBUFFERDESC_BASE_RANGE_BUFFER) = 0;
	sSetup.Word(5, TV_CONSTBUFFERDESC_BASE_ADDRESS_OFFSET) = 2;
	sSetup.Word(5, TV_CONSTBUFFERDESC_SIZE_OFFSET) = 4;
	Program(1, 2, bFits ? 7 : 2);
	Load(0, 5, 3);
	Load(1, 31, 0);
	HarnessReport sReport = Meaning({{5, 16}, {31, 8}});
	EXPECT_TRUE(sReport.bSame) << sReport.sText;
	const ZOR_EXPLICIT_CONST_BUFFER *psExplicit = &psState->asExplicitConstBuffer[0];
	const ZOR_CONST_BUFFER *psBuffer5 = &psState->asConstantBuffer[5];
	EXPECT_TRUE(psBuffer5->bExplicitConst);
	if (bFits) {
		std::vector<ZEL_UINT32> auNums;
		for (const ZOR_LIST_ENTRY *psEntry = psExplicit->sConstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			auNums.push_back(DRIVER_CONST_FROM_EXPLICIT_ENTRY(psEntry)->uNum);
		}
		EXPECT_EQ(auNums, (std::vector<ZEL_UINT32>{0, 1, 2, 3, 4}));
		ASSERT_NE(psBuffer5->apsBaseConst[0], nullptr);
		EXPECT_EQ(psBuffer5->apsBaseConst[0]->uNum, 2U);
		ASSERT_NE(psBuffer5->psExplicitConstRange, nullptr);
		EXPECT_EQ(psBuffer5->psExplicitConstRange->uNum, 4U);
		EXPECT_FALSE(psExplicit->bNeedsBaseConsts);
		// Only buffer 5 is fetched; the read of buffer 31 became a register read.
		EXPECT_EQ(Fetches().size(), 1U);
	} else {
		EXPECT_TRUE(psExplicit->bNeedsBaseConsts);
		EXPECT_TRUE(psBuffer5->bBaseAddressInMemory);
		// Buffer 5's base pair and size, its dword, and buffer 31's dword.
		EXPECT_EQ(Fetches().size(), 5U);
		Ok([&] { SetupRegisterGroups(psState); });
		const DRIVER_CONST *const *apsBase = psState->asConstantBuffer[31].apsBaseConst;
		ASSERT_NE(apsBase[0], nullptr);
		ASSERT_NE(apsBase[1], nullptr);
		ARG sLow;
		ARG sHigh;
		Ok([&] {
			GetInRegisterConstArg(psState, apsBase[0], &sLow);
			GetInRegisterConstArg(psState, apsBase[1], &sHigh);
		});
		const REGISTER_GROUP *psLow = FindRegisterGroup(psState, sLow.uNumber);
		ASSERT_NE(psLow, nullptr);
		ASSERT_NE(psLow->psNext, nullptr);
		EXPECT_EQ(psLow->psNext->uRegister, sHigh.uNumber);
	}
}

// The same programs through the register groups and the shared-register
// layout: buffer 31's dwords end up one run in dword order, or its base
// address one pair, where the layout records them for the output builder.
TEST_P(ExplicitRangeTest, PromotedExplicitRangesAreLaidOutForTheDriver)
{
	const bool bFits = GetParam();
	sSetup.Word(5, TV_CONSTBUFFERDESC_EXPLICIT_BASE_RANGE) = 1;
	sSetup.Word(5, TV_CONSTBUFFERDESC_BASE_RANGE_BUFFER) = 0;
	sSetup.Word(5, TV_CONSTBUFFERDESC_BASE_ADDRESS_OFFSET) = 4;
	sSetup.Word(5, TV_CONSTBUFFERDESC_SIZE_OFFSET) = ZOR_UNDEF;
	sSetup.sParams.uInRegisterConstantOffset = 3;
	Program(1, 3, bFits ? 8 : 3);
	sSetup.sParams.uInRegisterConstantLimit = psState->sConstCalcProg.uInRegisterConstantLimit;
	Load(0, 5, 3);
	Load(1, 31, 1);
	Load(2, 31, 2);
	ASSERT_EQ(Promote().uCode, TV_OK);
	Ok([&] {
		psState->sConstCalcProg.uNextSharedRegisterHardwareNum = 3;
		psState->uNumFreeSharedRegisters = 512U - 3U;
		SetupRegisterGroups(psState);
		AssignSharedRegisterLayout(psState);
	});
	EXPECT_EQ(CheckSharedLayout(psState, false), "");
	const ZOR_EXPLICIT_CONST_BUFFER *psExplicit = &psState->asExplicitConstBuffer[0];
	const DRIVER_CONST *const *apsBase = psState->asConstantBuffer[31].apsBaseConst;
	if (bFits) {
		// Dwords 1 to 5: the two loads and buffer 5's base pair.
		std::vector<ZEL_UINT32> auHw;
		for (const ZOR_LIST_ENTRY *psEntry = psExplicit->sConstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			auHw.push_back(SharedRegOfConst(DRIVER_CONST_FROM_EXPLICIT_ENTRY(psEntry)));
		}
		ASSERT_EQ(auHw.size(), 5U);
		for (ZEL_UINT32 i = 0; i < auHw.size(); i++) {
			EXPECT_EQ(auHw[i], psExplicit->uExplicitConstStartOffset + i);
		}
		EXPECT_EQ(psExplicit->uBaseAddressRegister, ZOR_UNDEF);
		EXPECT_EQ(apsBase[0], nullptr) << "a buffer in registers needs no base pair";
	} else {
		EXPECT_EQ(psExplicit->uExplicitConstStartOffset, ZOR_UNDEF);
		ASSERT_NE(apsBase[0], nullptr);
		EXPECT_EQ(psExplicit->uBaseAddressRegister, SharedRegOfConst(apsBase[0]));
		EXPECT_EQ(SharedRegOfConst(apsBase[1]), psExplicit->uBaseAddressRegister + 1U);
	}
}

INSTANTIATE_TEST_SUITE_P(Budget, ExplicitRangeTest, ::testing::Bool());

// Buffer 5's description keeps its base in buffer 31, but nothing reads
// buffer 5: buffer 31's span does not fit, yet nothing fetches from it, so it
// leaves no base pair for the register groups and the layout to join.
TEST_F(ConstPromoteTest, AnExplicitRangeBufferThatOnlyAnUnreadDescriptionNamesNeedsNoBasePair)
{
	sSetup.Word(5, TV_CONSTBUFFERDESC_EXPLICIT_BASE_RANGE) = 1;
	sSetup.Word(5, TV_CONSTBUFFERDESC_BASE_RANGE_BUFFER) = 0;
	sSetup.Word(5, TV_CONSTBUFFERDESC_BASE_ADDRESS_OFFSET) = 40;
	sSetup.sParams.uInRegisterConstantOffset = 0;
	Program(1, 1, 4);
	sSetup.sParams.uInRegisterConstantLimit = 4;
	Load(0, 3, 3);
	ASSERT_EQ(Promote().uCode, TV_OK);
	EXPECT_FALSE(psState->asExplicitConstBuffer[0].bNeedsBaseConsts);
	EXPECT_EQ(psState->asConstantBuffer[31].apsBaseConst[0], nullptr);
	Ok([&] {
		psState->uNumFreeSharedRegisters = 512U;
		SetupRegisterGroups(psState);
		AssignSharedRegisterLayout(psState);
	});
	EXPECT_EQ(CheckSharedLayout(psState, false), "");
	EXPECT_EQ(psState->asExplicitConstBuffer[0].uBaseAddressRegister, ZOR_UNDEF);
}

/*
 * Random programs against the interpreter and the driver model.
 */

struct GenConfig {
	ZEL_UINT64 uSeed;
	ZEL_UINT32 uExtraBudget;
	bool bRangeCheck;
	bool bNoRemapFlag;
	bool bGLSL;
	// Buffer 2 keeps its base (and size) in explicit-range buffer 31, which
	// the program reads too.
	bool bExplicit;
};

// Builds a program of constant loads of every kind (static, repeated,
// indexed inside a declared range, immediate dynamic offsets, run-time
// buffers) and the budget the base addresses need plus uExtraBudget.
HarnessCase BuildGenerated(ZOR_STATE *psState, IrBuilder &B, ConstSetup &sSetup, const GenConfig &c)
{
	HarnessRng sRng(c.uSeed);
	if (c.bRangeCheck) {
		sSetup.sParams.uCompilerFlags |= TV_CONSTBUFFER_RANGE_CHECK;
	}
	if (c.bNoRemapFlag) {
		sSetup.sParams.uCompilerFlags |= TV_NOCONSTREMAP;
	}
	if (c.bGLSL) {
		sSetup.sParams.uCompilerFlags |= TV_GLSL;
		sSetup.asArrayRanges = {{0, 2}};
	}
	for (ZEL_UINT32 uBuffer = 0; uBuffer < 3; uBuffer++) {
		sSetup.Word(uBuffer, TV_CONSTBUFFERDESC_SIZE_IN_DWORDS) = 32;
	}
	if (c.bExplicit) {
		const ZEL_UINT32 uBaseAt = 2 + sRng.Below(4);
		sSetup.Word(2, TV_CONSTBUFFERDESC_EXPLICIT_BASE_RANGE) = 1;
		sSetup.Word(2, TV_CONSTBUFFERDESC_BASE_RANGE_BUFFER) = 0;
		sSetup.Word(2, TV_CONSTBUFFERDESC_BASE_ADDRESS_OFFSET) = uBaseAt;
		sSetup.Word(2, TV_CONSTBUFFERDESC_SIZE_OFFSET) = c.bRangeCheck ? uBaseAt + 2U : ZOR_UNDEF;
	}
	sSetup.aauNoRemap[0] = {0, sRng.Chance(50) ? 1U : 0U};
	const ZEL_UINT32 uLoads = 5 + sRng.Below(8);
	FUNC *psFunc = B.Func();
	// Buffers 0 and 1 alike: indexed together, they are looked up by the first.
	sSetup.aauNoRemap[1] = sSetup.aauNoRemap[0];
	ApplySetup(psState, sSetup, 0, {{0, {{4, 12}, {16, 24}}}, {1, {{4, 12}, {16, 24}}}});
	std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 2);
	std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, uLoads);
	CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
	bool abStatic[3] = {};
	bool bRunTime = false;
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asStatics;
	for (ZEL_UINT32 uLoad = 0; uLoad < uLoads; uLoad++) {
		ZEL_UINT32 uKind = sRng.Below(c.bExplicit ? 6 : 5);
		const ZEL_UINT32 uBuffer = sRng.Below(3);
		// Run-time buffers 0 to 13 would mix explicit and plain bases.
		if (uKind == 4 && c.bExplicit && !c.bGLSL) {
			uKind = 0;
		}
		if (uKind == 5) {
			EmitLoad(psState, psBlock, auOut[uLoad], Imm(psState, ZOR_EXPLICIT_RANGE_FIRST_BUFFER), sRng.Below(10),
			         Imm(psState, 0), ZOR_UNDEF);
		} else if (uKind == 0 || (uKind == 1 && asStatics.empty())) {
			const ZEL_UINT32 uOffset = sRng.Below(24);
			asStatics.emplace_back(uBuffer, uOffset);
			abStatic[uBuffer] = true;
			EmitLoad(psState, psBlock, auOut[uLoad], Imm(psState, uBuffer), uOffset, Imm(psState, 0), ZOR_UNDEF);
		} else if (uKind == 1) {
			const auto sRepeat = asStatics[sRng.Below(static_cast<ZEL_UINT32>(asStatics.size()))];
			EmitLoad(psState, psBlock, auOut[uLoad], Imm(psState, sRepeat.first), sRepeat.second, Imm(psState, 0),
			         ZOR_UNDEF);
		} else if (uKind == 2) {
			// Indexed inside a declared range of buffer 0 or 1.
			const ZEL_UINT32 uRangeBuffer = sRng.Below(2);
			const ZEL_UINT32 uStart = sRng.Chance(50) ? 4U : 16U;
			abStatic[uRangeBuffer] = true;
			EmitLoad(psState, psBlock, auOut[uLoad], Imm(psState, uRangeBuffer), uStart + sRng.Below(2),
			         MaskedIndex(psState, psBlock, B, auIn[sRng.Below(2)], 3), 4);
		} else if (uKind == 3) {
			abStatic[uBuffer] = true;
			EmitLoad(psState, psBlock, auOut[uLoad], Imm(psState, uBuffer), sRng.Below(12), Imm(psState, 1 + sRng.Below(2)),
			         sRng.Chance(50) ? 8U : 16U);
		} else {
			bRunTime = true;
			EmitLoad(psState, psBlock, auOut[uLoad], MaskedIndex(psState, psBlock, B, auIn[sRng.Below(2)], 1),
			         sRng.Below(8), Imm(psState, 0), ZOR_UNDEF);
		}
	}
	// What steps 7 to 9 must be able to make: buffer 31's base pair, never
	// one for buffer 2 when its base is in buffer 31.
	ZEL_UINT32 uMandatory = c.bExplicit ? 2U : 0U;
	if (c.bExplicit) {
		abStatic[2] = false;
	}
	const ZEL_UINT32 uCheck = c.bRangeCheck ? 1U : 0U;
	if (bRunTime) {
		const ZEL_UINT32 uIndexed = c.bGLSL ? 2U : 14U;
		uMandatory += (uIndexed + uCheck) * 2U + (uCheck != 0 ? uIndexed + 1U : 0U);
		for (ZEL_UINT32 uBuffer = uIndexed; uBuffer < 3; uBuffer++) {
			uMandatory += abStatic[uBuffer] ? 2U : 0U;
		}
	} else {
		for (bool bStatic : abStatic) {
			uMandatory += bStatic ? 2U : 0U;
		}
	}
	psState->sConstCalcProg.uInRegisterConstantLimit = uMandatory + c.uExtraBudget;

	HarnessCase sCase;
	sCase.psMain = psFunc;
	sCase.uTrials = 6;
	sCase.uSeed = c.uSeed;
	sCase.asConstBuffers = {{0, 32}, {1, 32}, {2, 32}};
	if (c.bExplicit) {
		sCase.asConstBuffers.emplace_back(ZOR_EXPLICIT_RANGE_FIRST_BUFFER, 16);
	}
	sCase.fnPrepare = ConstDriverPrepare;
	return sCase;
}

TEST(ConstPromoteGenerated, RandomProgramsKeepTheirMeaningAtEveryBudget)
{
	ZEL_UINT64 uSeed = 1;
	for (ZEL_UINT32 uBudget = 0; uBudget <= 8; uBudget++) {
		for (ZEL_UINT32 uFlags = 0; uFlags < 16; uFlags++) {
			GenConfig c = {uSeed++, uBudget, (uFlags & 1) != 0, (uFlags & 2) != 0, (uFlags & 4) != 0,
			               (uFlags & 8) != 0};
			ConstSetup sSetup;
			TestState sState;
			ZOR_STATE *psState = sState.psState;
			HarnessReport sReport;
			std::string sIrReport;
			std::string sLayoutReport;
			const ZEL_UINT32 uCode = sState.Run([&] {
				IrBuilder B(psState);
				B.SetCodeGenerated();
				EnableUseDefInfo(psState, true);
				HarnessCase sCase = BuildGenerated(psState, B, sSetup, c);
				sReport = CheckPassKeepsMeaning(psState, sCase, [](ZOR_STATE *psS) {
					PromoteConstantBufferLoads(psS);
					EXPECT_EQ(CountInstsWithOpcode(psS, ILOADCONST), 0U);
				});
				sIrReport = CheckIr(psState);
				// Then laid out as the pipeline does, from shared register 0.
				sSetup.sParams.uInRegisterConstantLimit = psState->sConstCalcProg.uInRegisterConstantLimit;
				psState->uNumFreeSharedRegisters = 512U;
				SetupRegisterGroups(psState);
				AssignSharedRegisterLayout(psState);
				sLayoutReport = CheckSharedLayout(psState, false);
				ReleaseConstState(psState);
				B.ReleaseAll();
			});
			const std::string sWhat = "seed " + std::to_string(c.uSeed) + " budget +" + std::to_string(uBudget) +
			                          " flags " + std::to_string(uFlags) + " " + sState.Alloc().sPrinted;
			EXPECT_EQ(uCode, TV_OK) << sWhat;
			EXPECT_TRUE(sReport.bSame) << sWhat << "\n" << sReport.sText;
			EXPECT_EQ(sIrReport, "") << sWhat;
			EXPECT_EQ(sLayoutReport, "") << sWhat;
		}
	}
}

} // namespace
