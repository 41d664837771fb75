// The per-instruction register-group set-up: copies of sources that cannot
// join a run, copies reused by a later run of the block, destinations given
// new registers, instructions that place their own destinations, and pixel
// blends the hardware cannot place.
#include <algorithm>
#include <vector>

#include "frontend/pixel_blend.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "regalloc/reg_group_setup.h"
#include "support/ir_builder.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

class InstGroupsTest : public IrBuilderTest {
protected:
	TALVERN_COMPILE_PARAMS sParams{};
	FUNC *psFunc = nullptr;
	CODEBLOCK *psBlock = nullptr;

	virtual bool Ssa() const { return true; }

	void SetUp() override
	{
		sParams.uTempRegisterLimit = 64;
		Ok([&] {
			psState->psSAOffsets = &sParams;
			B.SetCodeGenerated();
			EnableUseDefInfo(psState, Ssa());
			psFunc = B.Func(1, "MAIN");
			psFunc->eProgram = PROGRAM_MAIN;
			psBlock = psFunc->sCfg.psEntry;
			CreateRegisterGroupIndex(psState);
		});
	}

	ARG Temp() { return ARG{ZOR_REGTYPE_TEMP, GetNextTempRegister(psState), nullptr, 0}; }

	// A temporary defined by a move of an immediate at the block's end.
	ARG Defined(ZEL_UINT32 uValue)
	{
		ARG sTemp = Temp();
		INST *psMove = B.Append(psBlock, IMOV);
		SetDestFromArg(psState, psMove, 0, &sTemp);
		SetSrc(psState, psMove, 0, ZOR_REGTYPE_IMMEDIATE, uValue);
		return sTemp;
	}

	// A pack of the sources into as many destinations as asDests holds.
	INST *Pack(const std::vector<ARG> &asSrcs, const std::vector<ARG> &asDests)
	{
		INST *psPack = B.Append(psBlock, IPCK);
		SetDestCount(psState, psPack, static_cast<ZEL_UINT32>(asDests.size()));
		for (ZEL_UINT32 uDest = 0; uDest < asDests.size(); uDest++) {
			SetDestFromArg(psState, psPack, uDest, &asDests[uDest]);
		}
		SetArgumentCount(psState, psPack, static_cast<ZEL_UINT32>(asSrcs.size()));
		psPack->u.psPckTo->uChanCount = static_cast<ZEL_UINT32>(asSrcs.size());
		for (ZEL_UINT32 uArg = 0; uArg < asSrcs.size(); uArg++) {
			SetSrcFromArg(psState, psPack, uArg, &asSrcs[uArg]);
		}
		return psPack;
	}

	std::vector<IOPCODE> Opcodes()
	{
		std::vector<IOPCODE> aeOpcodes;
		for (INST *psInst : BlockInsts(psBlock)) {
			aeOpcodes.push_back(psInst->eOpcode);
		}
		return aeOpcodes;
	}

	const REGISTER_GROUP *Node(const ARG &sArg) { return FindRegisterGroup(psState, sArg.uNumber); }

	void Walk() { SetupInstRegisterGroups(psState, psBlock, nullptr); }

	// A and B read as a run after A has been made to lead a chain with C:
	// the run needs a copy of A. Returns A, B and the run's pack.
	INST *RunOverAChainedSource(ARG *psA, ARG *psB)
	{
		*psA = Defined(1);
		*psB = Defined(2);
		ARG sC = Defined(3);
		Pack({*psA, sC}, {Temp()});
		return Pack({*psA, *psB}, {Temp()});
	}
};

TEST_F(InstGroupsTest, ARunNamingATemporaryTwiceCopiesTheRepeat)
{
	Ok([&] {
		ARG sValue = Defined(5);
		INST *psPack = Pack({sValue, sValue}, {Temp()});
		Walk();
		ASSERT_EQ(Opcodes(), (std::vector<IOPCODE>{IMOV, IMOV, IPCK}));
		INST *psCopy = GetPrevInst(psPack);
		EXPECT_TRUE(psCopy->asArg[0].uType == ZOR_REGTYPE_TEMP && psCopy->asArg[0].uNumber == sValue.uNumber);
		EXPECT_EQ(psPack->asArg[0].uNumber, sValue.uNumber);
		EXPECT_EQ(psPack->asArg[1].uNumber, psCopy->asDest[0].uNumber);
		EXPECT_EQ(Node(psPack->asArg[1])->psPrev, Node(sValue));
		EXPECT_EQ(Node(sValue)->ePriority, REG_GROUP_PRI_MANDATORY);
		EXPECT_EQ(CheckIrWithRegisterGroups(psState), "");
	});
}

TEST_F(InstGroupsTest, ALaterRunReadsTheCopiesMadeForAnEarlierOne)
{
	Ok([&] {
		ARG sA;
		ARG sB;
		INST *psFirst = RunOverAChainedSource(&sA, &sB);
		INST *psSecond = Pack({sA, sB}, {Temp()});
		Walk();
		// One copy of A, made for the first run, read by both.
		EXPECT_EQ(Opcodes(), (std::vector<IOPCODE>{IMOV, IMOV, IMOV, IPCK, IMOV, IPCK, IPCK}));
		EXPECT_NE(psFirst->asArg[0].uNumber, sA.uNumber);
		EXPECT_EQ(psSecond->asArg[0].uNumber, psFirst->asArg[0].uNumber);
		EXPECT_EQ(psSecond->asArg[1].uNumber, sB.uNumber);
		EXPECT_EQ(CheckIrWithRegisterGroups(psState), "");
	});
}

// Outside SSA form a register may take a new value between two runs.
class NonSsaInstGroupsTest : public InstGroupsTest {
protected:
	bool Ssa() const override { return false; }
};

TEST_F(NonSsaInstGroupsTest, ARedefinedSourceIsCopiedAgain)
{
	Ok([&] {
		ARG sA;
		ARG sB;
		INST *psFirst = RunOverAChainedSource(&sA, &sB);
		INST *psRedefine = B.Append(psBlock, IMOV);
		SetDestFromArg(psState, psRedefine, 0, &sA);
		SetSrc(psState, psRedefine, 0, ZOR_REGTYPE_IMMEDIATE, 9);
		INST *psSecond = Pack({sA, sB}, {Temp()});
		Walk();
		EXPECT_NE(psSecond->asArg[0].uNumber, psFirst->asArg[0].uNumber);
		bool bCopiedAfter = false;
		for (INST *psInst = GetNextInst(psRedefine); psInst != psSecond; psInst = GetNextInst(psInst)) {
			bCopiedAfter = bCopiedAfter || (psInst->eOpcode == IMOV && psInst->asArg[0].uNumber == sA.uNumber &&
			                                psInst->asDest[0].uNumber == psSecond->asArg[0].uNumber);
		}
		EXPECT_TRUE(bCopiedAfter);
	});
}

TEST_F(InstGroupsTest, DestinationsThatCannotJoinGetNewRegistersAndMoves)
{
	Ok([&] {
		ARG sUsed = Temp();
		ARG sDead = Temp();
		ARG sOther = Temp();
		// The first destination already leads another chain.
		ARG asOtherRun[] = {sUsed, sOther};
		MakeArgsConsecutive(psState, asOtherRun, 2, REG_GROUP_PRI_MANDATORY, 0);
		INST *psPack = Pack({Defined(1), Defined(2)}, {sUsed, sDead});
		psPack->abDestLive[1] = ZEL_FALSE;
		Walk();
		ASSERT_EQ(Opcodes(), (std::vector<IOPCODE>{IMOV, IMOV, IPCK, IMOV}));
		INST *psMove = GetNextInst(psPack);
		EXPECT_EQ(psMove->asDest[0].uNumber, sUsed.uNumber);
		EXPECT_EQ(psMove->asArg[0].uNumber, psPack->asDest[0].uNumber);
		EXPECT_NE(psPack->asDest[1].uNumber, sDead.uNumber);
		EXPECT_EQ(Node(psPack->asDest[1])->psPrev, Node(psPack->asDest[0]));
	});
}

TEST_F(InstGroupsTest, AnInstructionPlacingItsOwnDestinationsKeepsThemButNotItsSources)
{
	Ok([&] {
		ARG sUsed = Temp();
		ARG sOther = Temp();
		ARG asOtherRun[] = {sUsed, sOther};
		MakeArgsConsecutive(psState, asOtherRun, 2, REG_GROUP_PRI_MANDATORY, 0);
		ARG sValue = Defined(5);
		INST *psPack = Pack({sValue, sValue}, {sUsed, Temp()});
		SetInstFlag(psPack, INST_NO_DEST_REG_GROUPS, ZEL_TRUE);
		Walk();
		EXPECT_EQ(psPack->asDest[0].uNumber, sUsed.uNumber);
		EXPECT_EQ(GetNextInst(psPack), nullptr);
		EXPECT_NE(psPack->asArg[1].uNumber, sValue.uNumber);
	});
}

// An indexed load or store without an index advance or test leaves those
// two destinations unused: a register there would switch the writes on.
TEST_F(InstGroupsTest, UnusedDestinationsOfAnIndexedAccessStayUnused)
{
	for (IOPCODE eOpcode : {IIDXLOAD, IIDXSTORE}) {
		SCOPED_TRACE(eOpcode == IIDXLOAD ? "IIDXLOAD" : "IIDXSTORE");
		Ok([&] {
			const ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4);
			ARG sElement;
			InitArrayArg(psState, uArray, 0, &sElement);
			ARG sIndex = Defined(1);
			ARG sValue = eOpcode == IIDXLOAD ? Temp() : Defined(7);
			INST *psAccess = EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, eOpcode,
			                                      eOpcode == IIDXLOAD ? &sValue : &sElement,
			                                      eOpcode == IIDXLOAD ? &sElement : &sValue, &sIndex);
			Walk();
			ASSERT_EQ(psAccess->uDestCount, 3U);
			EXPECT_EQ(psAccess->asDest[1].uType, ZOR_REGTYPE_UNUSEDDEST);
			EXPECT_EQ(psAccess->asDest[2].uType, ZOR_REGTYPE_UNUSEDDEST);
			EXPECT_EQ(GetNextInst(psAccess), nullptr);
		});
	}
}

// A blend whose output sits in pixel-output registers the blend unit cannot
// pair is replaced by its arithmetic.
class BlendGroupsTest : public InstGroupsTest {
protected:
	FIXED_REG *psOutputs = nullptr;

	INST *Blend(ZEL_UINT32 uFirstOutput)
	{
		psState->pfnEmitBlendEquation = EmitBlendEquation;
		psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
		psOutputs = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_PIXEL_OUTPUT,
		                           uFirstOutput, 2);
		psOutputs->uVRegType = ZOR_REGTYPE_TEMP;
		ARG asColour[2] = {Defined(0x3C003C00U), Defined(0x3C003C00U)};
		INST *psBlend = B.Append(psBlock, IPSB_BLEND);
		SetDestCount(psState, psBlend, 2);
		SetArgumentCount(psState, psBlend, 7);
		for (ZEL_UINT32 uArg = 0; uArg < 7; uArg++) {
			SetSrcUnused(psState, psBlend, uArg);
		}
		for (ZEL_UINT32 uReg = 0; uReg < 2; uReg++) {
			ARG sOut = Temp();
			psOutputs->auVRegNum[uReg] = sOut.uNumber;
			SetDestFromArg(psState, psBlend, uReg, &sOut);
			UseDefSetFixedRegUse(psState, psOutputs, uReg);
			SetSrcFromArg(psState, psBlend, uReg, &asColour[uReg]);
		}
		SetupFixedVRegGroups(psState, psOutputs);
		ZEL_UINT32 *puWords = psBlend->u.psPSBBlend->auWords;
		puWords[1] = 1; // F16F16 render target
		puWords[2] = 0; // add
		puWords[3] = 0;
		puWords[4] = 1; // source factor one, destination factor zero
		puWords[8] = 0;
		puWords[12] = 4;
		return psBlend;
	}
};

TEST_F(BlendGroupsTest, ABlendAtOutputsZeroAndOneIsKept)
{
	Ok([&] {
		INST *psBlend = Blend(0);
		Walk();
		EXPECT_EQ(psBlend->eOpcode, IPSB_BLEND);
		EXPECT_EQ(BlockInsts(psBlock).back(), psBlend);
	});
}

TEST_F(BlendGroupsTest, FourF16ChannelsAtAnOddOutputAreExpanded)
{
	Ok([&] {
		Blend(1);
		Walk();
		std::vector<IOPCODE> aeOpcodes = Opcodes();
		EXPECT_EQ(std::count(aeOpcodes.begin(), aeOpcodes.end(), IPSB_BLEND), 0);
		EXPECT_GT(aeOpcodes.size(), 2U);
		// The outputs are written by the arithmetic.
		for (ZEL_UINT32 uReg = 0; uReg < 2; uReg++) {
			EXPECT_NE(GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psOutputs->auVRegNum[uReg])->psDef, nullptr);
		}
		EXPECT_IR_VALID(psState);
	});
}

} // namespace
