// Runs of operands against register groups: the edge cases of the check and
// its replace mask, non-temporary runs, slots and register-type masks, and the
// property that what the check allows can be linked.
#include <string>
#include <vector>

#include "ir/arg_precolour.h"
#include "ir/bank_rules.h"
#include "ir/consecutive_args.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "support/interp/harness.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

class ConsecutiveArgsTest : public IrBuilderTest {
protected:
	TALVERN_COMPILE_PARAMS sParams{};

	void SetUp() override
	{
		sParams.uTempRegisterLimit = 64;
		Ok([&] {
			psState->psSAOffsets = &sParams;
			EnableUseDefInfo(psState, false);
			CreateRegisterGroupIndex(psState);
		});
	}

	ARG Temp() { return ARG{ZOR_REGTYPE_TEMP, GetNextTempRegister(psState), nullptr, 0}; }
	ARG Imm(ZEL_UINT32 uValue) { return ARG{ZOR_REGTYPE_IMMEDIATE, uValue, nullptr, 0}; }

	// A chain of uCount new temporaries.
	std::vector<ARG> Chain(ZEL_UINT32 uCount)
	{
		std::vector<ARG> asChain;
		for (ZEL_UINT32 i = 0; i < uCount; i++) {
			asChain.push_back(Temp());
		}
		MakeArgsConsecutive(psState, asChain.data(), uCount, REG_GROUP_PRI_MANDATORY, 0);
		return asChain;
	}

	// The check's answer and replace mask.
	std::pair<bool, ZEL_UINT32> Check(const std::vector<ARG> &asRun, ZEL_UINT32 uAlignLog2)
	{
		ZEL_UINT32 auMask[2] = {~0U, ~0U};
		bool bYes = CheckArgsAgainstRegisterGroups(psState, static_cast<ZEL_UINT32>(asRun.size()), asRun.data(),
		                                           uAlignLog2, auMask) != 0;
		bool bNoMask = CheckArgsAgainstRegisterGroups(psState, static_cast<ZEL_UINT32>(asRun.size()), asRun.data(),
		                                              uAlignLog2, nullptr) != 0;
		EXPECT_EQ(bYes, bNoMask) << "the mask changes the answer";
		return {bYes, auMask[0]};
	}
};

TEST_F(ConsecutiveArgsTest, RunsAgainstTheGroupsAsTheyStand)
{
	Ok([&] {
		// One temporary twice: never consecutive; the second copy is marked.
		ARG sTemp = Temp();
		EXPECT_EQ(Check({sTemp, sTemp}, 0), std::make_pair(false, 0x2U));
		// An immediate and a temporary: only the immediate is marked.
		EXPECT_EQ(Check({Imm(7), Temp()}, 0), std::make_pair(false, 0x1U));
		// Fresh temporaries are free to be aligned.
		EXPECT_EQ(Check({Temp(), Temp(), Temp()}, 2), std::make_pair(true, 0U));
		// A chain taken in order, and from its middle.
		std::vector<ARG> asChain = Chain(4);
		EXPECT_EQ(Check({asChain[1], asChain[2]}, 0), std::make_pair(true, 0U));
		// The run's alignment puts asChain[1] where position 1 cannot be.
		EXPECT_EQ(Check({asChain[1], asChain[2]}, 1).first, false);
		// Out of order: the second's predecessor is another register; both
		// the chain before it and it are to be copied.
		EXPECT_EQ(Check({asChain[2], asChain[1]}, 0).first, false);
		EXPECT_NE(Check({asChain[2], asChain[1]}, 0).second & 0x2U, 0U);
		// A chain whose head is aligned to 4 with the run's first register at
		// position 3 fails at argument 0.
		SetGroupAlignment(psState, FindRegisterGroup(psState, asChain[0].uNumber), 2);
		EXPECT_EQ(Check({asChain[3], Temp()}, 0), std::make_pair(false, 0x1U));
	});
}

TEST_F(ConsecutiveArgsTest, AChainMustFitTheTemporariesUnlessItIsBound)
{
	Ok([&] {
		sParams.uTempRegisterLimit = 3;
		std::vector<ARG> asRun = {Temp(), Temp(), Temp()};
		EXPECT_TRUE(CheckArgsAgainstRegisterGroups(psState, 3, asRun.data(), 0, nullptr)) << "exactly the limit fits";
		sParams.uTempRegisterLimit = 2;
		EXPECT_FALSE(CheckArgsAgainstRegisterGroups(psState, 3, asRun.data(), 0, nullptr));
		// The run's chain counts whole: two before it, one after.
		std::vector<ARG> asChain = Chain(5);
		sParams.uTempRegisterLimit = 4;
		EXPECT_FALSE(CheckArgsAgainstRegisterGroups(psState, 2, &asChain[2], 0, nullptr));
		sParams.uTempRegisterLimit = 5;
		EXPECT_TRUE(CheckArgsAgainstRegisterGroups(psState, 2, &asChain[2], 0, nullptr));
		// Bound to a fixed register, the run lives in its registers instead.
		FIXED_REG sFixed{};
		sFixed.sPReg = {ZOR_REGTYPE_SHARED, ZOR_UNDEF};
		sFixed.uConsecutiveRegsCount = 2;
		std::vector<ARG> asBound = {Temp(), Temp()};
		for (ZEL_UINT32 i = 0; i < 2; i++) {
			REGISTER_GROUP *psNode = GetOrCreateRegisterGroup(psState, asBound[i].uNumber);
			psNode->psFixedReg = &sFixed;
			psNode->uFixedRegOffset = i;
		}
		sParams.uTempRegisterLimit = 1;
		EXPECT_TRUE(CheckArgsAgainstRegisterGroups(psState, 2, asBound.data(), 0, nullptr));
		// No run at all fits while there are temporaries.
		EXPECT_TRUE(CheckArgsAgainstRegisterGroups(psState, 0, asBound.data(), 0, nullptr));
		sParams.uTempRegisterLimit = 0;
		EXPECT_FALSE(CheckArgsAgainstRegisterGroups(psState, 0, asBound.data(), 0, nullptr));
	});
}

TEST_F(ConsecutiveArgsTest, NonTemporaryRunsAreConsecutiveByNumber)
{
	struct Case {
		std::vector<ARG> asRun;
		ZEL_UINT32 uAlignLog2;
		bool bExpected;
	};
	const Case asCases[] = {
	    {{{ZOR_REGTYPE_SHARED, 4, nullptr, 0}, {ZOR_REGTYPE_SHARED, 5, nullptr, 0}}, 1, true},
	    {{{ZOR_REGTYPE_SHARED, 5, nullptr, 0}, {ZOR_REGTYPE_SHARED, 6, nullptr, 0}}, 1, false},
	    {{{ZOR_REGTYPE_SHARED, 5, nullptr, 0}, {ZOR_REGTYPE_SHARED, 6, nullptr, 0}}, 0, true},
	    {{{ZOR_REGTYPE_COEFFICIENT, 5, nullptr, 0}, {ZOR_REGTYPE_COEFFICIENT, 6, nullptr, 0}}, 1, true},
	    {{{ZOR_REGTYPE_SHARED, 5, nullptr, 0}, {ZOR_REGTYPE_COEFFICIENT, 6, nullptr, 0}}, 0, false},
	    {{{ZOR_REGTYPE_IMMEDIATE, 5, nullptr, 0}, {ZOR_REGTYPE_IMMEDIATE, 6, nullptr, 0}}, 0, false},
	    {{{ZOR_REGTYPE_HWCONST, 5, nullptr, 0}}, 0, true},
	    {{{ZOR_REGTYPE_SHARED, 7, nullptr, 0}, {ZOR_REGTYPE_UNUSEDSOURCE, 0, nullptr, 0}}, 0, false},
	    {{{ZOR_REGTYPE_UNUSEDSOURCE, 0, nullptr, 0}, {ZOR_REGTYPE_UNUSEDSOURCE, 0, nullptr, 0}}, 0, true},
	    {{{ZOR_REGTYPE_REGARRAY, 1, nullptr, 2}, {ZOR_REGTYPE_REGARRAY, 1, nullptr, 3}}, 1, true},
	    {{{ZOR_REGTYPE_REGARRAY, 1, nullptr, 3}, {ZOR_REGTYPE_REGARRAY, 1, nullptr, 4}}, 1, false},
	    {{{ZOR_REGTYPE_REGARRAY, 1, nullptr, 3}, {ZOR_REGTYPE_REGARRAY, 2, nullptr, 4}}, 0, false},
	    {{{ZOR_REGTYPE_SHARED, 0xFFFFFFFFU, nullptr, 0}, {ZOR_REGTYPE_SHARED, 0, nullptr, 0}}, 0, false},
	};
	Ok([&] {
		for (const Case &sCase : asCases) {
			EXPECT_EQ(CanNonTempArgsBeConsecutive(psState, sCase.asRun.data(),
			                                      static_cast<ZEL_UINT32>(sCase.asRun.size()), sCase.uAlignLog2) != 0,
			          sCase.bExpected)
			    << sCase.asRun[0].uType << ":" << sCase.asRun[0].uNumber << " align " << sCase.uAlignLog2;
		}
	});
}

TEST_F(ConsecutiveArgsTest, SlotsAndRegisterTypeMasksOfARun)
{
	Ok([&] {
		// Temporaries in one chain take the slot's types together.
		INST *psPack = AllocateInst(psState, nullptr);
		SetOpcode(psState, psPack, IPCK);
		SetArgumentCount(psState, psPack, 2);
		psPack->u.psPckTo->uChanCount = 2;
		std::vector<ARG> asChain = Chain(3);
		SetSrcFromArg(psState, psPack, 0, &asChain[0]);
		SetSrcFromArg(psState, psPack, 1, &asChain[1]);
		ZEL_UINT32 uSlotMask = GetSrcRegTypeMask(psState, psPack, 0);
		ASSERT_NE(uSlotMask & VREG_INITIAL_HW_MASK, 0U);
		EXPECT_TRUE(CanConsecutiveArgsUseSlot(psState, psPack, ZEL_FALSE, 0, 2, &psPack->asArg[0]));
		RestrictArgValidHwRegMask(psState, psPack, ZEL_FALSE, 0, 2);
		for (const ARG &sArg : asChain) {
			EXPECT_EQ(GetVRegister(psState, ZOR_REGTYPE_TEMP, sArg.uNumber)->sValidHwRegisterMask,
			          uSlotMask & VREG_INITIAL_HW_MASK);
		}
		// A run with numbers must name consecutive registers of one type.
		ARG asHw[2] = {{ZOR_REGTYPE_SHARED, 8, nullptr, 0}, {ZOR_REGTYPE_SHARED, 9, nullptr, 0}};
		ZEL_UINT32 uFirst;
		EXPECT_EQ(GetArgsRegTypeMask(psState, 2, asHw, &uFirst), 1U << ZOR_REGTYPE_SHARED);
		EXPECT_EQ(uFirst, 8U);
		FreeInst(psState, psPack);
	});
	ARG asGap[2] = {{ZOR_REGTYPE_SHARED, 8, nullptr, 0}, {ZOR_REGTYPE_SHARED, 10, nullptr, 0}};
	AbortResult sResult = S.RunCapture([&] { GetArgsRegTypeMask(psState, 2, asGap, nullptr); });
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(sResult.sPrinted.find("uGroupHwRegNumber == (uFirstHwRegNumber + uGroup)"), std::string::npos);
}

TEST_F(ConsecutiveArgsTest, ThePrecolouredRegisterOfABoundArrayElement)
{
	Ok([&] {
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4);
		FIXED_REG sFixed{};
		sFixed.sPReg = {ZOR_REGTYPE_VERTEX_INPUT, 8};
		sFixed.uConsecutiveRegsCount = 4;
		REGISTER_GROUP *psBase = GetOrCreateRegisterGroup(psState, psState->apsVecArrayReg[uArray]->uBaseReg);
		psBase->psFixedReg = &sFixed;
		psBase->uFixedRegOffset = 0;
		ARG sThird = {ZOR_REGTYPE_REGARRAY, uArray, nullptr, 2};
		ZEL_UINT32 uHwNum = 0;
		EXPECT_EQ(GetArgPrecolouredRegister(psState, &sThird, &uHwNum), ZOR_REGTYPE_VERTEX_INPUT);
		EXPECT_EQ(uHwNum, 10U);
		ARG sLoose = Temp();
		EXPECT_EQ(GetArgPrecolouredRegister(psState, &sLoose, &uHwNum), ZOR_REGTYPE_TEMP);
		EXPECT_EQ(uHwNum, ZOR_UNDEF);
	});
}

// What the check allows can be linked as it stands; with its mask, after the
// marked operands are copied.
TEST_F(ConsecutiveArgsTest, AllowedRunsLinkAndMarkedRunsLinkOnceCopied)
{
	ZEL_UINT32 uAllowed = 0;
	ZEL_UINT32 uCopied = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 300; uSeed++) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		HarnessRng sRng(uSeed);
		std::vector<ARG> asTemps;
		FIXED_REG asFixed[2] = {};
		std::vector<ARG> asRun;
		ZEL_UINT32 uAlignLog2 = sRng.Below(3);
		ZEL_UINT32 auMask[1] = {0};
		bool bYes = false;
		Ok([&] {
			FreeRegisterGroupIndex(psState);
			CreateRegisterGroupIndex(psState);
			for (int i = 0; i < 10; i++) {
				asTemps.push_back(Temp());
			}
			// Random chains of random priorities and alignments; a few bound registers.
			asFixed[0].sPReg = {ZOR_REGTYPE_SHARED, ZOR_UNDEF};
			asFixed[0].uConsecutiveRegsCount = 2;
			asFixed[1].sPReg = {ZOR_REGTYPE_SHARED, 4};
			asFixed[1].uConsecutiveRegsCount = 1;
			for (int iLink = 0; iLink < 8; iLink++) {
				const ARG &sA = asTemps[sRng.Below(10)];
				const ARG &sB = asTemps[sRng.Below(10)];
				AddRegisterGroupLink(psState, sA.uNumber, FindRegisterGroup(psState, sA.uNumber), sB.uNumber,
				                     FindRegisterGroup(psState, sB.uNumber), ZEL_TRUE, 1 + sRng.Below(3));
			}
			if (sRng.Chance(30)) {
				REGISTER_GROUP *psNode = FindRegisterGroup(psState, asTemps[sRng.Below(10)].uNumber);
				if (psNode != nullptr) {
					SetGroupAlignment(psState, psNode, 1 + sRng.Below(2));
				}
			}
			if (sRng.Chance(30)) {
				REGISTER_GROUP *psNode = GetOrCreateRegisterGroup(psState, asTemps[sRng.Below(10)].uNumber);
				psNode->psFixedReg = &asFixed[sRng.Below(2)];
				psNode->uFixedRegOffset = psNode->psFixedReg->uConsecutiveRegsCount - 1;
			}
			ZEL_UINT32 uCount = 1 + sRng.Below(4);
			for (ZEL_UINT32 i = 0; i < uCount; i++) {
				asRun.push_back(sRng.Chance(10) ? Imm(i) : asTemps[sRng.Below(10)]);
			}
			bYes = CheckArgsAgainstRegisterGroups(psState, uCount, asRun.data(), uAlignLog2, auMask) != 0;
		});
		AbortResult sResult = S.RunCapture([&] {
			if (!bYes) {
				// Every marked operand becomes a copy in a new temporary.
				for (ZEL_UINT32 i = 0; i < asRun.size(); i++) {
					if ((auMask[0] >> i) & 1U) {
						asRun[i] = Temp();
					}
				}
			}
			MakeArgsConsecutive(psState, asRun.data(), static_cast<ZEL_UINT32>(asRun.size()),
			                    REG_GROUP_PRI_MANDATORY, 0);
		});
		ASSERT_EQ(sResult.uCode, TV_OK) << (bYes ? "allowed" : "copied") << " run: " << sResult.sPrinted;
		S.bAborted = false;
		(bYes ? uAllowed : uCopied)++;
		Ok([&] {
			for (size_t i = 1; i < asRun.size(); i++) {
				EXPECT_EQ(FindRegisterGroup(psState, asRun[i].uNumber)->psPrev,
				          FindRegisterGroup(psState, asRun[i - 1].uNumber));
			}
		});
	}
	// Both sides of the property are exercised.
	EXPECT_GT(uAllowed, 50U);
	EXPECT_GT(uCopied, 50U);
}

} // namespace
