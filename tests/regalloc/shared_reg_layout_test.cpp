// The shared-register layout judged by the layout checker: results numbered
// once in the caller's range, chains consecutive and aligned, constants that
// one instruction reads together in one block of four.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "execpred/switch_pred.h"
#include "ir/arg_precolour.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/saprog_result.h"
#include "ir/shared_reg_budget.h"
#include "ir/vec_array.h"
#include "regalloc/pending_passes.h"
#include "support/ir_block_fixture.h"
#include "support/shared_layout_check.h"

namespace {

class SharedRegLayoutTest : public IrBlockTest {
protected:
	TALVERN_COMPILE_PARAMS sParams;
	FUNC *psFunc = nullptr;

	void Setup(ZEL_UINT32 uOffset, ZEL_UINT32 uLimit)
	{
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.uInRegisterConstantOffset = uOffset;
		sParams.uInRegisterConstantLimit = uLimit;
		psState->psSAOffsets = &sParams;
		ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
		psConstCalc->uInRegisterConstantLimit = uLimit;
		psConstCalc->uNextSharedRegisterHardwareNum = uOffset;
		psConstCalc->uUndefConstsBuffer = ZOR_DEFAULT_UNDEF_CONSTS_BUFFER;
		psState->uNumFreeSharedRegisters = 512U - uOffset;
		Chains(true);
		Ok([&] {
			psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
			psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(psState);
			CreateRegisterGroupIndex(psState);
			psFunc = B.Func();
		});
	}

	void ReleaseExtra() override { ReleaseInRegisterConstants(psState); }

	// Must run guarded.
	DRIVER_CONST *Const(ZEL_UINT32 uNum, ZEL_UINT32 uBuffer = 3)
	{
		DRIVER_CONST *psConst;
		AddInRegisterConstant(psState, uNum, INREGISTER_CONST_FORMAT_BUFFER_WORD, uBuffer, ZOR_UNDEF, ZOR_UNDEF,
		                      ZOR_UNDEF, &psConst, nullptr);
		return psConst;
	}

	ARG ConstArg(const DRIVER_CONST *psConst)
	{
		ARG sArg;
		GetInRegisterConstArg(psState, psConst, &sArg);
		return sArg;
	}

	// An ALU instruction of the main program reading the two constants. Must run guarded.
	INST *ReadTogether(const DRIVER_CONST *psA, const DRIVER_CONST *psB)
	{
		INST *psInst = B.Append(B.Block(psFunc, 0), IFADD);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, Temp());
		ARG sA = ConstArg(psA);
		ARG sB = ConstArg(psB);
		SetSrcFromArg(psState, psInst, 0, &sA);
		SetSrcFromArg(psState, psInst, 1, &sB);
		return psInst;
	}

	ZEL_UINT32 Hw(const DRIVER_CONST *psConst) { return SharedRegOfConst(psConst); }

	// A switch with two cases lowered through a jump table, whose table the
	// layout makes through the hook the driver installs. Must run guarded.
	CODEBLOCK *ExecPredSwitch()
	{
		FUNC *psSwitchFunc = B.Func(4);
		CODEBLOCK *psSwitch = B.Block(psSwitchFunc, 0);
		B.Switch(psSwitch, {B.Block(psSwitchFunc, 1), B.Block(psSwitchFunc, 2), B.Block(psSwitchFunc, 3)});
		B.Uncond(B.Block(psSwitchFunc, 1), B.Block(psSwitchFunc, 3));
		B.Uncond(B.Block(psSwitchFunc, 2), B.Block(psSwitchFunc, 3));
		psSwitch->u.sSwitch.bExecPred = ZEL_TRUE;
		psState->pfnAllocSwitchJumpTableConsts = AllocSwitchJumpTableConsts;
		return psSwitch;
	}

	// An explicit-range buffer's dwords as promotion leaves them: one
	// register array, one constant per element in dword order, joined as one
	// run. Must run guarded.
	std::vector<DRIVER_CONST *> ExplicitRange(ZEL_UINT32 uExplicit, ZEL_UINT32 uFirstDword, ZEL_UINT32 uCount)
	{
		ZOR_EXPLICIT_CONST_BUFFER *psExplicit = &psState->asExplicitConstBuffer[uExplicit];
		psExplicit->uRegArrayIdx =
		    AddVecArrayReg(psState, ARRAY_TYPE_EXPLICIT_SECATTR, ZOR_UNDEF, ZOR_REGTYPE_TEMP, uCount);
		psExplicit->uMinOffset = uFirstDword;
		psExplicit->uMaxOffset = uFirstDword + uCount - 1U;
		std::vector<DRIVER_CONST *> apsConsts;
		for (ZEL_UINT32 i = 0; i < uCount; i++) {
			DRIVER_CONST *psConst;
			AddInRegisterConstant(psState, uFirstDword + i, INREGISTER_CONST_FORMAT_EXPLICIT,
			                      ZOR_EXPLICIT_RANGE_FIRST_BUFFER + uExplicit, ZOR_UNDEF, psExplicit->uRegArrayIdx, i,
			                      &psConst, nullptr);
			AppendToListFixItrs(&psExplicit->sConstList, &psConst->sExplicitEntry);
			if (!apsConsts.empty()) {
				JoinSharedRegGroups(psState, apsConsts.back(), psConst);
			}
			apsConsts.push_back(psConst);
		}
		return apsConsts;
	}

	// A two-channel pack of the elements of an array. Must run guarded.
	INST *PackElements(ZEL_UINT32 uArrayIdx, ZEL_UINT32 uFirst, ZEL_UINT32 uSecond)
	{
		INST *psPack = B.Append(B.Block(psFunc, 0), IPCK);
		psPack->u.psPckTo->uChanCount = 2;
		SetArgumentCount(psState, psPack, 2);
		SetDest(psState, psPack, 0, ZOR_REGTYPE_TEMP, Temp());
		const ZEL_UINT32 auElems[] = {uFirst, uSecond};
		for (ZEL_UINT32 i = 0; i < 2; i++) {
			ARG sElem;
			InitArrayArg(psState, uArrayIdx, auElems[i], &sElem);
			SetSrcFromArg(psState, psPack, i, &sElem);
		}
		return psPack;
	}

	// The constants in numbering order, as the uNum each holds (ZOR_UNDEF for padding).
	std::vector<ZEL_UINT32> ConstNums()
	{
		std::vector<ZEL_UINT32> auNums;
		for (const ZOR_LIST_ENTRY *psEntry = psState->sConstCalcProg.sInRegisterConstList.psHead; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			auNums.push_back(DRIVER_CONST_FROM_ENTRY(psEntry)->uNum);
		}
		return auNums;
	}
};

TEST_F(SharedRegLayoutTest, ConstantsReadTogetherShareABlockOfFour)
{
	Setup(4, 64);
	std::vector<DRIVER_CONST *> apsConsts;
	Ok([&] {
		for (ZEL_UINT32 i = 0; i < 8; i++) {
			apsConsts.push_back(Const(i));
		}
		// Pairs B-C, D-E, F-G and the first with the last: in creation order
		// the first and the last would land four blocks apart.
		ReadTogether(apsConsts[1], apsConsts[2]);
		ReadTogether(apsConsts[3], apsConsts[4]);
		ReadTogether(apsConsts[5], apsConsts[6]);
		ReadTogether(apsConsts[0], apsConsts[7]);
		AssignSharedRegisterLayout(psState);
	});
	EXPECT_EQ(CheckSharedLayout(psState, true), "");
	const ZEL_UINT32 auPairs[][2] = {{1, 2}, {3, 4}, {5, 6}, {0, 7}};
	for (const auto &auPair : auPairs) {
		EXPECT_EQ(Hw(apsConsts[auPair[0]]) / 4U, Hw(apsConsts[auPair[1]]) / 4U)
		    << "constants " << auPair[0] << " and " << auPair[1];
	}
	EXPECT_TRUE(psState->uFlags & ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS);
	EXPECT_TRUE(psState->sConstCalcProg.bUndefConstsBufferInUse);
	EXPECT_EQ(psState->sConstCalcProg.uNextSharedRegisterHardwareNum, 12U);
}

struct PaddingCase {
	ZEL_UINT32 uLimit;
	std::vector<ZEL_UINT32> auExpected; // uNum of each constant in numbering order
	ZEL_UINT32 uFirstOfChain;
};

class SharedRegPaddingTest : public SharedRegLayoutTest, public ::testing::WithParamInterface<PaddingCase> {};

// Next free register 5; a chain of two aligned to two registers.
TEST_P(SharedRegPaddingTest, AlignedChainsGetPaddingWhileTheBudgetHoldsIt)
{
	const PaddingCase &c = GetParam();
	Setup(5, c.uLimit);
	DRIVER_CONST *psA = nullptr;
	Ok([&] {
		psA = Const(10);
		DRIVER_CONST *psB = Const(11);
		JoinSharedRegGroups(psState, psA, psB);
		SetGroupAlignment(psState, FindRegisterGroup(psState, ConstArg(psA).uNumber), 1);
		AssignSharedRegisterLayout(psState);
	});
	EXPECT_EQ(CheckSharedLayout(psState, c.uLimit == 3), "");
	EXPECT_EQ(ConstNums(), c.auExpected);
	EXPECT_EQ(Hw(psA), c.uFirstOfChain);
	if (c.auExpected[0] == ZOR_UNDEF) {
		const DRIVER_CONST *psPad = DRIVER_CONST_FROM_ENTRY(psState->sConstCalcProg.sInRegisterConstList.psHead);
		EXPECT_EQ(psPad->eFormat, INREGISTER_CONST_FORMAT_NOT_FILLED) << "the driver need not fill padding";
		EXPECT_EQ(psPad->uSrcBuffer, ZOR_DRIVER_CONSTS_BUFFER);
	}
}

INSTANTIATE_TEST_SUITE_P(Budgets, SharedRegPaddingTest,
                         ::testing::Values(PaddingCase{3, {ZOR_UNDEF, 10, 11}, 6}, // room for one padding register
                                           PaddingCase{2, {10, 11}, 5}));          // none: the chain stays unaligned

// The secondary program's own results come first, the chain whose start
// needs no padding before the other.
TEST_F(SharedRegLayoutTest, CalcResultsAreNumberedLeastPaddingFirst)
{
	Setup(5, 64);
	ZEL_UINT32 uChainA = 0;
	ZEL_UINT32 uChainB = 0;
	ZEL_UINT32 uSingle = 0;
	DRIVER_CONST *psConst = nullptr;
	Ok([&] {
		uChainA = NewCalcResultReg(psState);
		uChainB = NewCalcResultReg(psState);
		uSingle = NewCalcResultReg(psState);
		REGISTER_GROUP *psA = FindRegisterGroup(psState, uChainA);
		ASSERT_TRUE(AddRegisterGroupLink(psState, uChainA, psA, uChainB, FindRegisterGroup(psState, uChainB), ZEL_FALSE,
		                                 REG_GROUP_PRI_MANDATORY));
		SetGroupAlignment(psState, psA, 1);
		psConst = Const(3);
		AssignSharedRegisterLayout(psState);
	});
	EXPECT_EQ(CheckSharedLayout(psState, true), "");
	auto HwOfTemp = [&](ZEL_UINT32 uTemp) {
		ARG sArg;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &sArg);
		ZEL_UINT32 uHw;
		EXPECT_EQ(GetArgPrecolouredRegister(psState, &sArg, &uHw), ZOR_REGTYPE_SHARED);
		return uHw;
	};
	EXPECT_EQ(HwOfTemp(uSingle), 5U);
	EXPECT_EQ(HwOfTemp(uChainA), 6U);
	EXPECT_EQ(HwOfTemp(uChainB), 7U);
	EXPECT_EQ(Hw(psConst), 8U);
}

struct ListOrderCase {
	ZEL_UINT32 uOffset;
	std::vector<ZEL_UINT32> auExpected; // uNum of each constant in numbering order
};

class SharedRegListOrderTest : public SharedRegLayoutTest, public ::testing::WithParamInterface<ListOrderCase> {};

// The scratch constants' list goes first, unless few enough registers are in
// use for the driver's own values to go last.
TEST_P(SharedRegListOrderTest, ScratchConstantsPlaceTheirListByTheRegistersInUse)
{
	const ListOrderCase &c = GetParam();
	Setup(c.uOffset, 64);
	Ok([&] {
		Const(77);
		EnsureScratchConstants(psState);
		JoinSharedRegGroups(psState, psState->apsTempBaseConst[0], psState->apsTempBaseConst[1]);
		AssignSharedRegisterLayout(psState);
	});
	EXPECT_EQ(CheckSharedLayout(psState, true), "");
	EXPECT_EQ(ConstNums(), c.auExpected);
	EXPECT_EQ(Hw(psState->apsTempBaseConst[0]) % 2U, 0U) << "the 64-bit base is an aligned pair";
}

INSTANTIATE_TEST_SUITE_P(Offsets, SharedRegListOrderTest,
                         ::testing::Values(ListOrderCase{300, {0, 32, ZOR_UNDEF, 77}},
                                           ListOrderCase{4, {77, ZOR_UNDEF, 0, 32}}));

TEST_F(SharedRegLayoutTest, ConstantsBeyondTheCallersLimitAreRefusedWithAUserCode)
{
	// The texture-state base pair is made whatever the budget.
	Setup(4, 1);
	Ok([&] {
		Const(1);
		Const(2);
	});
	AbortResult r = S.RunCapture([&] { AssignSharedRegisterLayout(psState); });
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("uInRegisterConstantLimit"), std::string::npos) << r.sPrinted;
}

// Two constants a pack reads in the wrong order cannot be one run of shared
// registers: they are copied into a run of temporaries first.
TEST_F(SharedRegLayoutTest, RunsOfSharedSourcesOutOfOrderAreCopiedIntoConsecutiveTemporaries)
{
	Setup(4, 64);
	DRIVER_CONST *psA = nullptr;
	DRIVER_CONST *psB = nullptr;
	INST *psPack = nullptr;
	Ok([&] {
		psA = Const(1);
		psB = Const(2);
		JoinSharedRegGroups(psState, psA, psB);
		psPack = B.Append(B.Block(psFunc, 0), IPCK);
		psPack->u.psPckTo->uChanCount = 2;
		SetArgumentCount(psState, psPack, 2);
		SetDest(psState, psPack, 0, ZOR_REGTYPE_TEMP, Temp());
		ARG sA = ConstArg(psA);
		ARG sB = ConstArg(psB);
		SetSrcFromArg(psState, psPack, 0, &sB);
		SetSrcFromArg(psState, psPack, 1, &sA);
		AssignSharedRegisterLayout(psState);
	});
	EXPECT_EQ(CheckSharedLayout(psState, true), "");
	std::vector<INST *> apsInsts = BlockInsts(B.Block(psFunc, 0));
	ASSERT_EQ(apsInsts.size(), 3U);
	EXPECT_EQ(apsInsts[2], psPack);
	const DRIVER_CONST *apsExpected[2] = {psB, psA};
	for (ZEL_UINT32 i = 0; i < 2; i++) {
		SCOPED_TRACE(i);
		ASSERT_EQ(psPack->asArg[i].uType, ZOR_REGTYPE_TEMP);
		const INST *psMove = apsInsts[i];
		EXPECT_EQ(psMove->asDest[0].uNumber, psPack->asArg[i].uNumber);
		EXPECT_EQ(psMove->asArg[0].uNumber, ConstArg(apsExpected[i]).uNumber);
	}
	const REGISTER_GROUP *psFirst = FindRegisterGroup(psState, psPack->asArg[0].uNumber);
	ASSERT_NE(psFirst, nullptr);
	ASSERT_NE(psFirst->psNext, nullptr);
	EXPECT_EQ(psFirst->psNext->uRegister, psPack->asArg[1].uNumber);
}

// A switch lowered through a jump table gets its table when the layout
// begins, through the hook the driver installs, as one run of registers; a
// table past the budget sends the switch back to compares.
TEST_F(SharedRegLayoutTest, SwitchJumpTablesAreMadeAndLaidOutAsOneRun)
{
	Setup(4, 8);
	CODEBLOCK *psSwitch = nullptr;
	Ok([&] {
		psSwitch = ExecPredSwitch();
		AssignSharedRegisterLayout(psState);
	});
	ASSERT_TRUE(psSwitch->u.sSwitch.bExecPred);
	const CODEBLOCK_SWITCH_SH &sSH = psSwitch->u.sSwitch.sSH;
	ASSERT_EQ(sSH.uSuccAddrConstRegCount, 3U) << "two cases: their span and the entry for other selectors";
	EXPECT_EQ(CheckSharedLayout(psState, true), "");
	for (ZEL_UINT32 i = 0; i < sSH.uSuccAddrConstRegCount; i++) {
		EXPECT_EQ(Hw(sSH.apsSuccAddrConstReg[i]), Hw(sSH.apsSuccAddrConstReg[0]) + i);
	}
}

TEST_F(SharedRegLayoutTest, SwitchJumpTablesPastTheBudgetGoBackToCompares)
{
	Setup(4, 2);
	CODEBLOCK *psSwitch = nullptr;
	Ok([&] {
		psSwitch = ExecPredSwitch();
		AssignSharedRegisterLayout(psState);
	});
	EXPECT_FALSE(psSwitch->u.sSwitch.bExecPred);
	EXPECT_EQ(psState->sConstCalcProg.uInRegisterConstantCount, 0U);
}

// An explicit-range buffer's dwords keep one run of registers in dword order
// for the driver, and one read as memory keeps its base address in a pair:
// the layout records where both start.
TEST_F(SharedRegLayoutTest, ExplicitRangeRunsAndBasePairsAreRecordedForTheDriver)
{
	Setup(5, 64);
	std::vector<DRIVER_CONST *> apsRun;
	DRIVER_CONST *apsBase[2] = {};
	Ok([&] {
		DRIVER_CONST *psSingle = Const(1);
		apsRun = ExplicitRange(0, 6, 3);
		// Buffer 33 is read from memory through its base pair.
		psState->asExplicitConstBuffer[2].bNeedsBaseConsts = ZEL_TRUE;
		for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
			AddInRegisterConstant(psState, uWord * 32U, INREGISTER_CONST_FORMAT_BUFFER_BASE, 33, ZOR_UNDEF, ZOR_UNDEF,
			                      ZOR_UNDEF, &apsBase[uWord], nullptr);
			psState->asConstantBuffer[33].apsBaseConst[uWord] = apsBase[uWord];
		}
		JoinSharedRegGroups(psState, apsBase[0], apsBase[1]);
		ReadTogether(psSingle, apsBase[1]);
		AssignSharedRegisterLayout(psState);
	});
	EXPECT_EQ(CheckSharedLayout(psState, true), "");
	const ZOR_EXPLICIT_CONST_BUFFER *asExplicit = psState->asExplicitConstBuffer;
	for (ZEL_UINT32 i = 0; i < apsRun.size(); i++) {
		EXPECT_EQ(Hw(apsRun[i]), asExplicit[0].uExplicitConstStartOffset + i) << "dword " << 6 + i;
	}
	EXPECT_EQ(asExplicit[0].uBaseAddressRegister, ZOR_UNDEF);
	EXPECT_EQ(asExplicit[2].uExplicitConstStartOffset, ZOR_UNDEF);
	EXPECT_EQ(asExplicit[2].uBaseAddressRegister, Hw(apsBase[0]));
	EXPECT_EQ(Hw(apsBase[1]), Hw(apsBase[0]) + 1U);
	for (ZEL_UINT32 uExplicit : {1U, 3U, 7U}) {
		EXPECT_EQ(asExplicit[uExplicit].uExplicitConstStartOffset, ZOR_UNDEF) << uExplicit;
		EXPECT_EQ(asExplicit[uExplicit].uBaseAddressRegister, ZOR_UNDEF) << uExplicit;
	}

	// The checker sees a record that does not match the registers.
	psState->asExplicitConstBuffer[0].uExplicitConstStartOffset++;
	psState->asExplicitConstBuffer[2].uBaseAddressRegister = ZOR_UNDEF;
	const std::string sFound = CheckSharedLayout(psState, true);
	EXPECT_NE(sFound.find("explicit-range buffer 31 does not record the register of its first constant"),
	          std::string::npos)
	    << sFound;
	EXPECT_NE(sFound.find("explicit-range buffer 33 does not have its base address in the recorded register pair"),
	          std::string::npos)
	    << sFound;
}

struct ExplicitReaderCase {
	const char *pszName;
	ZEL_UINT32 auElems[2];
	bool bCopied;
};

class SharedRegExplicitReaderTest : public SharedRegLayoutTest,
                                    public ::testing::WithParamInterface<ExplicitReaderCase> {};

// A pair of sources read as one run of registers from an explicit-range
// buffer's array stays when its elements are in order and is copied into
// consecutive temporaries otherwise.
TEST_P(SharedRegExplicitReaderTest, ReadersOfExplicitRangeArraysAreRechecked)
{
	const ExplicitReaderCase &c = GetParam();
	Setup(4, 64);
	std::vector<DRIVER_CONST *> apsRun;
	INST *psPack = nullptr;
	Ok([&] {
		apsRun = ExplicitRange(1, 0, 3);
		psPack = PackElements(psState->asExplicitConstBuffer[1].uRegArrayIdx, c.auElems[0], c.auElems[1]);
		AssignSharedRegisterLayout(psState);
	});
	EXPECT_EQ(CheckSharedLayout(psState, true), "");
	std::vector<INST *> apsInsts = BlockInsts(B.Block(psFunc, 0));
	if (!c.bCopied) {
		ASSERT_EQ(apsInsts.size(), 1U);
		for (ZEL_UINT32 i = 0; i < 2; i++) {
			EXPECT_EQ(psPack->asArg[i].uType, ZOR_REGTYPE_REGARRAY);
		}
		return;
	}
	ASSERT_EQ(apsInsts.size(), 3U);
	EXPECT_EQ(apsInsts[2], psPack);
	for (ZEL_UINT32 i = 0; i < 2; i++) {
		SCOPED_TRACE(i);
		ASSERT_EQ(psPack->asArg[i].uType, ZOR_REGTYPE_TEMP);
		EXPECT_EQ(apsInsts[i]->asDest[0].uNumber, psPack->asArg[i].uNumber);
		ZEL_UINT32 uHw;
		EXPECT_EQ(GetArgPrecolouredRegister(psState, &apsInsts[i]->asArg[0], &uHw), ZOR_REGTYPE_SHARED);
		EXPECT_EQ(uHw, Hw(apsRun[c.auElems[i]]));
	}
	const REGISTER_GROUP *psFirst = FindRegisterGroup(psState, psPack->asArg[0].uNumber);
	ASSERT_NE(psFirst, nullptr);
	ASSERT_NE(psFirst->psNext, nullptr);
	EXPECT_EQ(psFirst->psNext->uRegister, psPack->asArg[1].uNumber);
}

INSTANTIATE_TEST_SUITE_P(Orders, SharedRegExplicitReaderTest,
                         ::testing::Values(ExplicitReaderCase{"InOrder", {1, 2}, false},
                                           ExplicitReaderCase{"Reversed", {2, 1}, true},
                                           ExplicitReaderCase{"Gap", {0, 2}, true}),
                         [](const ::testing::TestParamInfo<ExplicitReaderCase> &i) { return i.param.pszName; });

class SharedRegLayoutSweepTest : public SharedRegLayoutTest, public ::testing::WithParamInterface<int> {};

// Random mixes of computed results, single constants, chains of every
// alignment, an indexed constant array and the scratch constants, read
// together by random instructions: the checker finds every result numbered
// once, every chain consecutive and, with room for padding, aligned.
TEST_P(SharedRegLayoutSweepTest, RandomConstantSetsGetAValidLayout)
{
	std::mt19937 sRng(static_cast<unsigned>(GetParam()));
	auto Pick = [&](ZEL_UINT32 uBound) { return std::uniform_int_distribution<ZEL_UINT32>(0, uBound - 1U)(sRng); };
	const ZEL_UINT32 uOffset = Pick(12);
	const bool bRoomy = Pick(2) == 0;
	// Room for every padding register, or just enough for the constants.
	Setup(uOffset, 0);
	std::vector<ARG> asReadable;
	Ok([&] {
		const ZEL_UINT32 uCalcChains = Pick(3);
		for (ZEL_UINT32 c = 0; c < uCalcChains; c++) {
			const ZEL_UINT32 uLen = 1U + Pick(3);
			REGISTER_GROUP *psPrev = nullptr;
			for (ZEL_UINT32 i = 0; i < uLen; i++) {
				const ZEL_UINT32 uTemp = NewCalcResultReg(psState);
				REGISTER_GROUP *psNode = FindRegisterGroup(psState, uTemp);
				if (psPrev != nullptr) {
					ASSERT_TRUE(AddRegisterGroupLink(psState, psPrev->uRegister, psPrev, uTemp, psNode, ZEL_FALSE,
					                                 REG_GROUP_PRI_MANDATORY));
				} else {
					SetGroupAlignment(psState, psNode, Pick(3));
				}
				psPrev = psNode;
			}
		}
		const ZEL_UINT32 auBuffers[] = {3, 5, ZOR_DRIVER_CONSTS_BUFFER, ZOR_DEFAULT_UNDEF_CONSTS_BUFFER};
		const ZEL_UINT32 uChains = 1U + Pick(8);
		for (ZEL_UINT32 c = 0; c < uChains; c++) {
			const ZEL_UINT32 uLen = Pick(3) == 0 ? 2U + Pick(3) : 1U;
			const ZEL_UINT32 uBuffer = auBuffers[Pick(4)];
			DRIVER_CONST *psPrev = nullptr;
			DRIVER_CONST *psHead = nullptr;
			for (ZEL_UINT32 i = 0; i < uLen; i++) {
				DRIVER_CONST *psConst = Const(100U * c + i, uBuffer);
				asReadable.push_back(ConstArg(psConst));
				if (psPrev != nullptr) {
					JoinSharedRegGroups(psState, psPrev, psConst);
				} else {
					psHead = psConst;
				}
				psPrev = psConst;
			}
			if (uLen > 1U) {
				SetGroupAlignment(psState, FindRegisterGroup(psState, ConstArg(psHead).uNumber), Pick(3));
			}
		}
		if (Pick(2) == 0) {
			const ZEL_UINT32 uLen = 2U + Pick(5);
			EXPLICIT_CONST_ARRAY *psArray = AddExplicitConstArray(psState, INREGISTER_CONST_FORMAT_UNDEF,
			                                                      ZOR_DRIVER_CONSTS_BUFFER, uLen);
			const ZEL_UINT32 uBase = psState->apsVecArrayReg[psArray->uRegArrayIdx]->uBaseReg;
			DRIVER_CONST *psPrev = nullptr;
			for (ZEL_UINT32 i = 0; i < uLen; i++) {
				DRIVER_CONST *psConst;
				AddArrayInRegisterConstant(psState, i, INREGISTER_CONST_FORMAT_LITERAL, ZOR_DEFAULT_UNDEF_CONSTS_BUFFER,
				                           uBase + i, psArray, &psConst);
				if (psPrev != nullptr) {
					JoinSharedRegGroups(psState, psPrev, psConst);
				}
				psPrev = psConst;
				ARG sElem;
				InitArrayArg(psState, psArray->uRegArrayIdx, i, &sElem);
				asReadable.push_back(sElem);
			}
		}
		if (Pick(2) == 0) {
			EnsureScratchConstants(psState);
			JoinSharedRegGroups(psState, psState->apsTempBaseConst[0], psState->apsTempBaseConst[1]);
			SetGroupAlignment(psState, FindRegisterGroup(psState, ConstArg(psState->apsTempBaseConst[0]).uNumber), 1);
		}
		const ZEL_UINT32 uReaders = Pick(12);
		for (ZEL_UINT32 r = 0; r < uReaders; r++) {
			INST *psInst = B.Append(B.Block(psFunc, 0), Pick(2) == 0 ? IFADD : IFMAD);
			SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, Temp());
			for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
				const ARG &sArg = asReadable[Pick(static_cast<ZEL_UINT32>(asReadable.size()))];
				SetSrcFromArg(psState, psInst, uArg, &sArg);
			}
		}
		ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
		psConstCalc->uInRegisterConstantLimit = psConstCalc->uConstSharedRegCount + (bRoomy ? 64U : 0U);
		AssignSharedRegisterLayout(psState);
	});
	EXPECT_EQ(CheckSharedLayout(psState, bRoomy), "");
}

INSTANTIATE_TEST_SUITE_P(Seeds, SharedRegLayoutSweepTest, ::testing::Range(0, 60));

} // namespace
