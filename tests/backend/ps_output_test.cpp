// Pixel shader outputs: the ordering flag, final writes of outputs that no
// instruction can write directly, reads of the previous contents moved before
// the writes that overwrite them, pass-through outputs, combined pairs, the
// last write, and that the output registers keep their final values.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "backend/pout_rw.h"
#include "backend/ps_output.h"
#include "base/state_flags.h"
#include "cfg/dominators.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/arg_precolour.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/shader_state.h"
#include "ir/usedef.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "support/interp/interp.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"

namespace {

const ZEL_UINT32 kRegs = 4;
const ZEL_UINT32 kInstances = 4;

class PixelOutputTest : public IrBuilderTest {
protected:
	TALVERN_COMPILE_PARAMS sParams;
	FUNC *psMain = nullptr;
	FIXED_REG *psIn = nullptr;
	FIXED_REG *psOut = nullptr;
	std::deque<ARG> asImms;

	void SetUp() override
	{
		IrBuilderTest::SetUp();
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.eShaderType = ZOR_SHADERTYPE_PIXEL;
		Ok([&] {
			psState->psSAOffsets = &sParams;
			B.SetCodeGenerated();
			EnableUseDefInfo(psState, true);
			CreateShaderState(psState);
			psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
		});
	}
	void ReleaseExtra() override
	{
		FreeShaderState(psState);
		psState->psSAOffsets = nullptr;
	}

	const ARG *Imm(ZEL_UINT32 uValue)
	{
		ARG sArg;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
		asImms.push_back(sArg);
		return &asImms.back();
	}

	// A main function and the two accumulation registers bound to the same
	// temporaries, as the front end leaves them.
	void MainWithOutputs(ZEL_UINT32 uBlocks)
	{
		psMain = B.Func(uBlocks, "main");
		psMain->eProgram = PROGRAM_MAIN;
		psState->psMainFirstFragment = psMain;
		psState->psMainLastFragment = psMain;
		const ZEL_UINT32 uBase = GetNextTempRegisters(psState, kRegs);
		psOut = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_PIXEL_OUTPUT, 0, kRegs);
		psIn = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_PIXEL_OUTPUT, 0, kRegs);
		for (FIXED_REG *psFixedReg : {psOut, psIn}) {
			psFixedReg->uVRegType = ZOR_REGTYPE_TEMP;
			for (ZEL_UINT32 uReg = 0; uReg < kRegs; uReg++) {
				psFixedReg->auVRegNum[uReg] = uBase + uReg;
				if (psFixedReg == psIn) {
					UseDefSetFixedRegDef(psState, psFixedReg, uReg);
				} else {
					UseDefSetFixedRegUse(psState, psFixedReg, uReg);
				}
			}
		}
		psState->sShader.psPS->psOutAccumBufferFixedReg = psOut;
		psState->sShader.psPS->psInAccumBufferFixedReg = psIn;
	}
	CODEBLOCK *Block(ZEL_UINT32 uIdx) { return B.Block(psMain, uIdx); }
	// Drops the program and its registers for the next case.
	void Reset()
	{
		B.ReleaseAll();
		EnableUseDefInfo(psState, true);
		psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
	}

	ARG Input(ZEL_UINT32 uReg)
	{
		ARG sArg;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, psIn->auVRegNum[uReg], &sArg);
		return sArg;
	}
	INST *Emit(CODEBLOCK *psBlock, IOPCODE eOpcode, const ARG *psSrc0, const ARG *psSrc1 = nullptr)
	{
		ARG sDest = MakeNewTempArg(psState);
		return psSrc1 != nullptr ? EmitInst2Src(psState, psBlock, nullptr, nullptr, eOpcode, &sDest, psSrc0, psSrc1)
		                         : EmitInst1Src(psState, psBlock, nullptr, nullptr, eOpcode, &sDest, psSrc0);
	}
	// Output register uReg becomes psDef's destination.
	void SetOutput(ZEL_UINT32 uReg, INST *psDef) { UseDefReplaceUse(psState, &psOut->asVRegUseDef[uReg], &psDef->asDest[0]); }
	INST *Write(CODEBLOCK *psBlock, ZEL_UINT32 uReg, const ARG *psValue)
	{
		INST *psWrite = Emit(psBlock, IPOUTWRITE, psValue);
		SetOutput(uReg, psWrite);
		return psWrite;
	}
	INST *Read(CODEBLOCK *psBlock, ZEL_UINT32 uReg)
	{
		ARG sInput = Input(uReg);
		return Emit(psBlock, IPOUTREAD, &sInput);
	}
	// Binds the accumulation registers' temporaries as the register-group
	// step does. Inputs first: with outputs first, an unwritten output among
	// written ones leaves its input register chained to a written output's
	// register, and the input's own chain is refused.
	void GroupAccumulationRegs()
	{
		if (psState->psRegGroupIndex == nullptr) {
			CreateRegisterGroupIndex(psState);
		}
		SetupFixedVRegGroups(psState, psIn);
		SetupFixedVRegGroups(psState, psOut);
	}
	void Fix()
	{
		CalcDominators(psState, &psMain->sCfg);
		CalcLoopHeaders(psState, &psMain->sCfg);
		GroupAccumulationRegs();
		FixPixelShaderOutputs(psState);
		ExpectBindingsFollowTheFixedRegisters();
	}
	// Every register the accumulation registers name is bound to its tile
	// register (through either of the two), and no replaced one still is.
	void ExpectBindingsFollowTheFixedRegisters()
	{
		std::vector<ZEL_UINT32> auNamed;
		for (const FIXED_REG *psFixedReg : {psOut, psIn}) {
			for (ZEL_UINT32 uReg = 0; uReg < kRegs; uReg++) {
				SCOPED_TRACE(std::string(psFixedReg == psOut ? "output " : "input ") + std::to_string(uReg));
				const REGISTER_GROUP *psNode = FindRegisterGroup(psState, psFixedReg->auVRegNum[uReg]);
				ASSERT_NE(psNode, nullptr);
				EXPECT_TRUE(psNode->psFixedReg == psOut || psNode->psFixedReg == psIn);
				EXPECT_EQ(psNode->uFixedRegOffset, uReg);
				ARG sArg;
				InitInstArg(psState, ZOR_REGTYPE_TEMP, psFixedReg->auVRegNum[uReg], &sArg);
				EXPECT_EQ(GetArgPrecolouredRegister(psState, &sArg, nullptr), ZOR_REGTYPE_PIXEL_OUTPUT);
				auNamed.push_back(psFixedReg->auVRegNum[uReg]);
			}
		}
		for (const ZOR_LIST_ENTRY *psEntry = psState->psRegGroupIndex->sHeadList.psHead; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			for (const REGISTER_GROUP *psNode = REGISTER_GROUP_FROM_HEAD_ENTRY(psEntry); psNode != nullptr;
			     psNode = psNode->psNext) {
				if (std::find(auNamed.begin(), auNamed.end(), psNode->uRegister) == auNamed.end()) {
					EXPECT_EQ(psNode->psFixedReg, nullptr) << "register " << psNode->uRegister;
					EXPECT_NE(GetVRegister(psState, ZOR_REGTYPE_TEMP, psNode->uRegister)->sValidHwRegisterMask &
					              ~(1U << ZOR_REGTYPE_PIXEL_OUTPUT),
					          0U)
					    << "register " << psNode->uRegister;
				}
			}
		}
	}

	// The final values of the output registers per instance, with the
	// input registers holding 100 * (instance + 1) + register.
	std::vector<InterpValue> RunOutputs()
	{
		Interp sInterp(psState, kInstances);
		for (ZEL_UINT32 uInstance = 0; uInstance < kInstances; uInstance++) {
			for (ZEL_UINT32 uReg = 0; uReg < kRegs; uReg++) {
				sInterp.SetReg(uInstance, psIn->uVRegType, psIn->auVRegNum[uReg], 100 * (uInstance + 1) + uReg);
			}
		}
		InterpResult sResult = sInterp.Run(psMain);
		EXPECT_TRUE(sResult.Ok()) << sResult.Describe();
		std::vector<InterpValue> asValues;
		for (ZEL_UINT32 uInstance = 0; uInstance < kInstances; uInstance++) {
			for (ZEL_UINT32 uReg = 0; uReg < kRegs; uReg++) {
				asValues.push_back(sInterp.Reg(uInstance, psOut->uVRegType, psOut->auVRegNum[uReg]));
			}
		}
		return asValues;
	}
	// Runs the pass between two runs and compares what the outputs hold.
	void FixKeepsOutputs()
	{
		CalcDominators(psState, &psMain->sCfg);
		CalcLoopHeaders(psState, &psMain->sCfg);
		std::vector<InterpValue> asBefore = RunOutputs();
		Fix();
		std::vector<InterpValue> asAfter = RunOutputs();
		ASSERT_EQ(asBefore.size(), asAfter.size());
		for (size_t u = 0; u < asBefore.size(); u++) {
			SCOPED_TRACE("instance " + std::to_string(u / kRegs) + " register " + std::to_string(u % kRegs));
			EXPECT_EQ(asAfter[u].bDefined, asBefore[u].bDefined);
			EXPECT_EQ(asAfter[u].uBits, asBefore[u].uBits);
		}
		EXPECT_IR_VALID(psState);
	}
	INST *OutputDef(ZEL_UINT32 uReg)
	{
		const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psOut->auVRegNum[uReg]);
		return psChain != nullptr ? UseDefChainGetDefInst(psChain, nullptr) : nullptr;
	}
};

TEST_F(PixelOutputTest, OrderingFlagFollowsReadsOfPreviousContentsTileLoadsAndFeedback)
{
	struct Case {
		const char *pszName;
		ZEL_UINT32 uKind;
		bool bExpected;
	};
	const Case asCases[] = {{"every output written, nothing read", 0, false},
	                        {"an input register read", 1, true},
	                        {"a load from the tile buffer", 2, true},
	                        {"a load from another buffer", 3, false},
	                        {"feedback under the discard-inhibit flag", 4, true}};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		Ok([&] {
			psState->uFlags2 &= ~ZOR_FLAGS2_PS_ORDERED;
			psState->uCompilerFlags2 = sCase.uKind == 4 ? TV2_DISCARD_INHIBIT_FEEDBACK : 0;
			MainWithOutputs(1);
			for (ZEL_UINT32 uReg = 0; uReg < kRegs; uReg++) {
				Write(Block(0), uReg, Imm(uReg));
			}
			if (sCase.uKind == 1) {
				Read(Block(0), 2);
			} else if (sCase.uKind == 2 || sCase.uKind == 3) {
				INST *psLoad = CreateLoadStoreInst(psState, nullptr, ILD);
				AppendInst(psState, Block(0), psLoad);
				AddMemDepAny(psState, psLoad, sCase.uKind == 2 ? 5U : 6U);
			} else if (sCase.uKind == 4) {
				B.Append(Block(0), IISPFEEDBACK);
			}
			Fix();
			EXPECT_EQ((psState->uFlags2 & ZOR_FLAGS2_PS_ORDERED) != 0, sCase.bExpected);
			Reset();
		});
	}
}

// An output written in a loop cannot be the loop's write: a final write at
// the end of the program takes the output register.
TEST_F(PixelOutputTest, OutputWrittenInALoopGetsAFinalWrite)
{
	Ok([&] {
		MainWithOutputs(2);
		CODEBLOCK *psLoop = B.NewBlock(psMain);
		B.Uncond(Block(0), psLoop);
		ARG sCounter = MakeNewTempArg(psState);
		INST *psPhi = EmitPhiInst(psState, psLoop, nullptr, &sCounter);
		INST *psNext = Emit(psLoop, IUADD32, &sCounter, Imm(1));
		INST *psTest = nullptr;
		ARG sPred;
		psTest = EmitTestToNewPredicate(psState, psLoop, nullptr, nullptr, IUCOMP32, &sPred, TEST_TYPE_LT,
		                                &psNext->asDest[0], Imm(3));
		(void)psTest;
		INST *psWrite = Write(psLoop, 0, &psNext->asDest[0]);
		B.Cond(psLoop, psLoop, Block(1), sPred.uNumber);
		SetPhiArgForEdge(psState, psPhi, Block(0), 0, Imm(0));
		SetPhiArgForEdge(psState, psPhi, psLoop, 0, &psNext->asDest[0]);
		for (ZEL_UINT32 uReg = 1; uReg < kRegs; uReg++) {
			Write(Block(0), uReg, Imm(uReg));
		}
		FixKeepsOutputs();
		// The loop's write became a plain move; the last block writes the output.
		EXPECT_EQ(psWrite->eOpcode, IMOV);
		INST *psFinal = OutputDef(0);
		ASSERT_NE(psFinal, nullptr);
		EXPECT_EQ(psFinal->eOpcode, IPOUTWRITE);
		EXPECT_EQ(psFinal->psBlock, Block(1));
		EXPECT_EQ(psFinal->asArg[0].uNumber, psWrite->asDest[0].uNumber);
		// The linked run of outputs moves together: each gets its final write
		// there, and one of those is the last.
		ZEL_UINT32 uLast = 0;
		for (INST *psInst = GetFirstInst(Block(1)); psInst != nullptr; psInst = GetNextInst(psInst)) {
			EXPECT_EQ(psInst->eOpcode, IPOUTWRITE);
			uLast += psInst->u.psPOutWrite->bLast ? 1U : 0U;
		}
		EXPECT_EQ(uLast, 1U);
		for (ZEL_UINT32 uReg = 1; uReg < kRegs; uReg++) {
			EXPECT_EQ(OutputDef(uReg)->psBlock, Block(1));
		}
	});
}

// Only the linked run around the register moves: written outputs 0 and 1
// form one, the unwritten 2 and 3 stay in the input registers' run.
TEST_F(PixelOutputTest, AFinalWriteMovesOnlyTheLinkedRunAroundTheRegister)
{
	Ok([&] {
		MainWithOutputs(1);
		ARG sPred = MakeNewPredicateArg(psState);
		EmitInst1Src(psState, Block(0), nullptr, nullptr, IMOVPRED, &sPred, Imm(1));
		INST *psPredicated = Write(Block(0), 0, Imm(5));
		SetPredSrc(psState, psPredicated, sPred.uNumber, ZEL_FALSE);
		Write(Block(0), 1, Imm(6));
		const ZEL_UINT32 auBefore[] = {psOut->auVRegNum[0], psOut->auVRegNum[1], psOut->auVRegNum[2],
		                               psOut->auVRegNum[3]};
		Fix();
		EXPECT_NE(psOut->auVRegNum[0], auBefore[0]);
		EXPECT_NE(psOut->auVRegNum[1], auBefore[1]);
		EXPECT_EQ(psOut->auVRegNum[2], auBefore[2]);
		EXPECT_EQ(psOut->auVRegNum[3], auBefore[3]);
		EXPECT_EQ(OutputDef(2), nullptr);
		EXPECT_EQ(psPredicated->eOpcode, IMOV);
	});
}

// The input and output registers are one physical register each: a read
// after a write of the same output is moved before that write.
TEST_F(PixelOutputTest, ReadAfterAWriteOfTheSameOutputIsReadBeforeTheWrite)
{
	Ok([&] {
		MainWithOutputs(2);
		B.Uncond(Block(0), Block(1));
		INST *psWrite = Write(Block(0), 1, Imm(7));
		INST *psRead = Read(Block(1), 1);
		INST *psSum = Emit(Block(1), IUADD32, &psRead->asDest[0], Imm(1));
		Write(Block(1), 2, &psSum->asDest[0]);
		const ZEL_UINT32 uOldInput = psIn->auVRegNum[1];
		FixKeepsOutputs();
		EXPECT_NE(psIn->auVRegNum[1], uOldInput);
		// The new reads of the linked run of inputs sit right before the write,
		// one of them filling the old register from the new one.
		bool bFound = false;
		for (INST *psEarly = GetPrevInst(psWrite); psEarly != nullptr; psEarly = GetPrevInst(psEarly)) {
			EXPECT_EQ(psEarly->eOpcode, IPOUTREAD);
			for (ZEL_UINT32 uDest = 0; uDest < psEarly->uDestCount; uDest++) {
				if (psEarly->asDest[uDest].uNumber == uOldInput) {
					bFound = true;
					EXPECT_EQ(psEarly->asArg[uDest].uNumber, psIn->auVRegNum[1]);
				}
			}
		}
		EXPECT_TRUE(bFound);
		EXPECT_EQ(psRead->eOpcode, IMOV);
	});
}

TEST_F(PixelOutputTest, ReadBeforeEveryWriteStays)
{
	Ok([&] {
		MainWithOutputs(1);
		INST *psRead = Read(Block(0), 1);
		Write(Block(0), 1, &psRead->asDest[0]);
		const ZEL_UINT32 uOldInput = psIn->auVRegNum[1];
		FixKeepsOutputs();
		EXPECT_EQ(psIn->auVRegNum[1], uOldInput);
		EXPECT_EQ(psRead->eOpcode, IPOUTREAD);
	});
}

// The search goes back through predecessors, loops included: a read in a
// loop after a block that writes the output is moved before that write.
TEST_F(PixelOutputTest, ReadInALoopAfterAWriteIsMovedBeforeTheWrite)
{
	Ok([&] {
		MainWithOutputs(2);
		CODEBLOCK *psLoop = B.NewBlock(psMain);
		CODEBLOCK *psAfter = B.NewBlock(psMain);
		INST *psWrite = Write(Block(0), 0, Imm(50));
		B.Uncond(Block(0), psLoop);
		ARG sCounter = MakeNewTempArg(psState);
		ARG sAcc = MakeNewTempArg(psState);
		INST *psPhi = EmitPhiInst(psState, psLoop, nullptr, &sCounter);
		INST *psAccPhi = EmitPhiInst(psState, psLoop, nullptr, &sAcc);
		INST *psRead = Read(psLoop, 0);
		INST *psSum = Emit(psLoop, IUADD32, &psRead->asDest[0], &sAcc);
		INST *psNext = Emit(psLoop, IUADD32, &sCounter, Imm(1));
		ARG sPred;
		EmitTestToNewPredicate(psState, psLoop, nullptr, nullptr, IUCOMP32, &sPred, TEST_TYPE_LT, &psNext->asDest[0],
		                       Imm(2));
		B.Cond(psLoop, psLoop, psAfter, sPred.uNumber);
		INST *psOut1 = Write(psAfter, 1, &psSum->asDest[0]);
		B.Uncond(psAfter, Block(1));
		SetPhiArgForEdge(psState, psPhi, Block(0), 0, Imm(0));
		SetPhiArgForEdge(psState, psPhi, psLoop, 0, &psNext->asDest[0]);
		SetPhiArgForEdge(psState, psAccPhi, Block(0), 0, Imm(0));
		SetPhiArgForEdge(psState, psAccPhi, psLoop, 0, &psSum->asDest[0]);
		FixKeepsOutputs();
		EXPECT_EQ(psRead->eOpcode, IMOV);
		EXPECT_EQ(GetPrevInst(psWrite)->eOpcode, IPOUTREAD);
		EXPECT_EQ(psOut1->eOpcode, IPOUTWRITE);
	});
}

TEST_F(PixelOutputTest, OutputsZeroAndOneCombineIntoOneWriteAndOneAndTwoNever)
{
	Ok([&] {
		MainWithOutputs(1);
		// Values in consecutive registers of an array can take one write.
		const ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4);
		ARG asValue[4];
		for (ZEL_UINT32 uReg = 0; uReg < kRegs; uReg++) {
			InitArrayArg(psState, uArray, uReg, &asValue[uReg]);
		}
		// Outputs 1 and 2 hold consecutive values too, but only even/odd pairs combine.
		INST *psFirst = Write(Block(0), 0, &asValue[0]);
		Write(Block(0), 1, &asValue[1]);
		Write(Block(0), 2, &asValue[2]);
		Write(Block(0), 3, Imm(7));
		const ZEL_UINT32 uOut0 = psOut->auVRegNum[0];
		const ZEL_UINT32 uOut1 = psOut->auVRegNum[1];
		Fix();
		INST *psPair = OutputDef(0);
		EXPECT_EQ(psPair, OutputDef(1));
		ASSERT_EQ(psPair->uDestCount, 2U);
		EXPECT_EQ(psPair->asDest[0].uNumber, uOut0);
		EXPECT_EQ(psPair->asDest[1].uNumber, uOut1);
		EXPECT_EQ(psPair->asArg[0].uArrayOffset, 0U);
		EXPECT_EQ(psPair->asArg[1].uArrayOffset, 1U);
		EXPECT_EQ(psPair, psFirst);
		EXPECT_NE(OutputDef(1), OutputDef(2));
		EXPECT_NE(OutputDef(2), OutputDef(3));
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(PixelOutputTest, ReadsOfAnEvenOddPairCombineIntoOneRead)
{
	Ok([&] {
		MainWithOutputs(1);
		const ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4);
		INST *apsReads[2];
		for (ZEL_UINT32 uReg = 0; uReg < 2; uReg++) {
			ARG sInput = Input(uReg);
			ARG sElement;
			InitArrayArg(psState, uArray, uReg, &sElement);
			apsReads[uReg] = EmitInst1Src(psState, Block(0), nullptr, nullptr, IPOUTREAD, &sElement, &sInput);
		}
		// Values that cannot pair, so that only the reads combine.
		for (ZEL_UINT32 uReg = 0; uReg < kRegs; uReg++) {
			Write(Block(0), uReg, Imm(10 * uReg));
		}
		Fix();
		EXPECT_EQ(Block(0)->uInstCount, 5U);
		ASSERT_EQ(apsReads[0]->uDestCount, 2U);
		EXPECT_EQ(apsReads[0]->asDest[1].uArrayOffset, 1U);
		EXPECT_EQ(apsReads[0]->asArg[0].uNumber, psIn->auVRegNum[0]);
		EXPECT_EQ(apsReads[0]->asArg[1].uNumber, psIn->auVRegNum[1]);
	});
}

TEST_F(PixelOutputTest, LastWriteIsMarkedAndNothingWhenNoInstructionWrites)
{
	Ok([&] {
		MainWithOutputs(1);
		INST *psWrite = Write(Block(0), 2, Imm(4));
		Fix();
		EXPECT_TRUE(psWrite->u.psPOutWrite->bLast);
	});
	Ok([&] {
		Reset();
		MainWithOutputs(1);
		INST *psMove = Emit(Block(0), IPOUTWRITE, Imm(3));
		Fix();
		// Nothing defines an output: no write is the last, and a write to no
		// output register is a move.
		EXPECT_EQ(psMove->eOpcode, IMOV);
	});
}

// With multiple render targets and fast clears, outputs the program leaves
// alone are written back with their previous contents.
TEST_F(PixelOutputTest, UnwrittenOutputsPassThroughUnderMultipleRenderTargets)
{
	Ok([&] {
		psState->uCompilerFlags2 = TV2_MRT;
		MainWithOutputs(2);
		B.Uncond(Block(0), Block(1));
		Write(Block(0), 0, Imm(9));
		const ZEL_UINT32 uInput3 = psIn->auVRegNum[3];
		FixKeepsOutputs();
		INST *psPass = OutputDef(3);
		ASSERT_NE(psPass, nullptr);
		EXPECT_EQ(psPass->eOpcode, IPOUTWRITE);
		EXPECT_EQ(psPass->psBlock, Block(1));
		// The entry reads the input (reads of a pair may have become one).
		bool bRead = false;
		for (INST *psInst = GetFirstInst(Block(0)); psInst != nullptr && psInst->eOpcode == IPOUTREAD;
		     psInst = GetNextInst(psInst)) {
			for (ZEL_UINT32 uArg = 0; uArg < psInst->uDestCount; uArg++) {
				bRead = bRead || psInst->asArg[uArg].uNumber == uInput3;
			}
		}
		EXPECT_TRUE(bRead);
	});
	Ok([&] {
		Reset();
		psState->uCompilerFlags2 = TV2_MRT | TV2_NO_FAST_CLEARS;
		MainWithOutputs(1);
		Write(Block(0), 0, Imm(9));
		Fix();
		EXPECT_EQ(OutputDef(3), nullptr);
	});
}

// Reads, writes in branches and loops and unwritten outputs together: the
// output registers end with the values they had.
TEST_F(PixelOutputTest, OutputRegistersKeepTheirFinalValues)
{
	Ok([&] {
		MainWithOutputs(2);
		CODEBLOCK *psThen = B.NewBlock(psMain);
		CODEBLOCK *psJoin = B.NewBlock(psMain);
		INST *psRead0 = Read(Block(0), 0);
		INST *psRead3 = Read(Block(0), 3);
		INST *psOdd = Emit(Block(0), IAND, &psRead0->asDest[0], Imm(1));
		ARG sPred;
		EmitTestToNewPredicate(psState, Block(0), nullptr, nullptr, IUCOMP32, &sPred, TEST_TYPE_NEQ,
		                       &psOdd->asDest[0], Imm(0));
		B.Cond(Block(0), psThen, psJoin, sPred.uNumber);
		INST *psThenValue = Emit(psThen, IUADD32, &psRead3->asDest[0], Imm(10));
		B.Uncond(psThen, psJoin);
		ARG sMerged = MakeNewTempArg(psState);
		INST *psPhi = EmitPhiInst(psState, psJoin, nullptr, &sMerged);
		SetPhiArgForEdge(psState, psPhi, Block(0), 1, &psRead0->asDest[0]);
		SetPhiArgForEdge(psState, psPhi, psThen, 0, &psThenValue->asDest[0]);
		SetOutput(0, psPhi);
		Write(psJoin, 3, Imm(33));
		INST *psLate = Read(psJoin, 3);
		INST *psLateSum = Emit(psJoin, IUADD32, &psLate->asDest[0], &sMerged);
		Write(psJoin, 1, &psLateSum->asDest[0]);
		B.Uncond(psJoin, Block(1));
		FixKeepsOutputs();
	});
}

/* The pairing queries. */

TEST_F(PixelOutputTest, RedefinitionBetweenCountsOnlyStrictlyBetweenInOneBlock)
{
	Ok([&] {
		MainWithOutputs(2);
		B.Uncond(Block(0), Block(1));
		INST *psStart = Emit(Block(0), IMOV, Imm(1));
		INST *psRead = Read(Block(0), 1);
		INST *psEnd = Emit(Block(0), IMOV, Imm(2));
		INST *psOther = Emit(Block(1), IMOV, Imm(3));
		// A reference of register 1 between start and end, only a read.
		EXPECT_TRUE(IsRegRedefinedBetween(psState, psIn, 1, psStart, psEnd, ZEL_FALSE));
		EXPECT_FALSE(IsRegRedefinedBetween(psState, psIn, 1, psStart, psEnd, ZEL_TRUE));
		// The end itself reading it does not count.
		EXPECT_FALSE(IsRegRedefinedBetween(psState, psIn, 1, psStart, psRead, ZEL_FALSE));
		// Register 2 has no reference but its fixed-register definition.
		EXPECT_FALSE(IsRegRedefinedBetween(psState, psIn, 2, psStart, psEnd, ZEL_FALSE));
		// Different blocks are always separated.
		EXPECT_TRUE(IsRegRedefinedBetween(psState, psIn, 2, psStart, psOther, ZEL_FALSE));

		POUT_READ_USES sUses;
		CollectPOutReadUses(psState, GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psIn->auVRegNum[1]), &sUses);
		ASSERT_EQ(sUses.uCount, 1U);
		EXPECT_EQ(sUses.apsInsts[0], psRead);
		FreePOutReadUses(psState, &sUses);
	});
}

} // namespace
