// Program liveness: live sets of blocks across calls, the needed branches and
// calls the solve finds, and the incremental operations.
#include <algorithm>
#include <string>

#include "cfg/liveness.h"
#include "cfg/program_fixture.h"
#include "ir/in_reg_const.h"
#include "ir/inst_types.h"
#include "ir/reg_groups.h"
#include "ir/saprog_result.h"
#include "ir/vec_array.h"

namespace {

// ProgramTest supplies the main function, its outputs and sLiveness, with bLiveness telling
// whether sLiveness currently holds a result. A test that creates or frees the result itself must
// therefore keep the flag in step.
class LivenessTest : public ProgramTest {};

using Regs = std::vector<ZEL_UINT32>;

TEST_F(LivenessTest, StraightCodeNeedsOnlyWhatReachesTheOutputs)
{
	Ok([&] {
		Main(1);
		ZEL_UINT32 t0 = Temp(), t1 = Temp(), t2 = Temp(), t3 = Temp();
		CODEBLOCK *psB0 = Blk(psMain, 0);
		INST *psI1 = Op(psB0, IUADD32, {T(t1)}, {T(t0), Imm(1)});
		INST *psI2 = Op(psB0, IUADD32, {T(t2)}, {T(t1), T(t1)});
		// t3 is never read, so this result is dead, and its read of t0 would not keep t0 live by
		// itself. t0 is live into the block because of the chain t0 -> t1 -> t2.
		INST *psI3 = Op(psB0, IUADD32, {T(t3)}, {T(t0), Imm(5)});
		Outputs({T(t2)});
		Liveness();
		EXPECT_EQ(LiveIn(psB0), Regs{t0});
		EXPECT_EQ(LiveOut(psB0), Regs{t2});
		// A single block has no choice of successor to preserve, yet it is useful because it
		// computes t2.
		EXPECT_FALSE(Record(psB0)->bBranchNeeded);
		EXPECT_TRUE(psI1->abDestLive[0]);
		EXPECT_TRUE(psI2->abDestLive[0]);
		EXPECT_FALSE(psI3->abDestLive[0]);
		EXPECT_TRUE(Record(psB0)->bUseful);
	});
}

TEST_F(LivenessTest, PhiArgumentsAreLiveOnTheirEdgesOnlyWhenThePhiIs)
{
	// With the PHI dead, the output is t0 instead, so that something is still live through both
	// arms.
	for (bool bPhiRead : {false, true}) {
		SCOPED_TRACE(bPhiRead ? "PHI read" : "PHI dead");
		Ok([&] {
			// 0 -> {1, 2} -> 3 -> 4 (exit); 3 joins t1 and t2 in a PHI.
			Main(5);
			ZEL_UINT32 t0 = Temp(), t1 = Temp(), t2 = Temp();
			ZEL_UINT32 uPred = Test(Blk(psMain, 0), t0);
			B.Cond(Blk(psMain, 0), Blk(psMain, 1), Blk(psMain, 2), uPred);
			Op(Blk(psMain, 1), IMOV, {T(t1)}, {Imm(1)});
			Op(Blk(psMain, 2), IMOV, {T(t2)}, {Imm(2)});
			// The edge from block 1 comes first, so t1 is PHI source 0 and t2 is source 1.
			B.Uncond(Blk(psMain, 1), Blk(psMain, 3));
			B.Uncond(Blk(psMain, 2), Blk(psMain, 3));
			B.Uncond(Blk(psMain, 3), Blk(psMain, 4));
			INST *psPhi = B.Phi(Blk(psMain, 3), {0, 0});
			SetSrc(psState, psPhi, 0, ZOR_REGTYPE_TEMP, t1);
			SetSrc(psState, psPhi, 1, ZOR_REGTYPE_TEMP, t2);
			Outputs({bPhiRead ? psPhi->asDest[0] : T(t0)});
			Liveness();
			EXPECT_EQ(psPhi->abDestLive[0] != 0, bPhiRead);
			// A PHI source is live only at the end of its own predecessor: t1 after block 1 but
			// not after block 2, and t2 the other way round.
			EXPECT_EQ(LiveOut(Blk(psMain, 1)), bPhiRead ? Regs{t1} : Regs{t0});
			EXPECT_EQ(LiveOut(Blk(psMain, 2)), bPhiRead ? Regs{t2} : Regs{t0});
			// Which arm ran matters only for a live PHI.
			EXPECT_EQ(Record(Blk(psMain, 0))->bBranchNeeded != 0, bPhiRead);
			// The set is the same for different reasons: with a live PHI t0 feeds the test of the
			// needed branch, with a dead one it is itself the output.
			EXPECT_EQ(LiveIn(Blk(psMain, 0)), Regs{t0});
			if (bPhiRead) {
				EXPECT_EQ(CheckLiveness(psState, &sLiveness), "");
			}
			// The sets describe blocks of this round's functions, so they are freed before the
			// functions, and the flag is cleared so that the next round starts without a result.
			FreeProgramLiveness(psState, &sLiveness);
			bLiveness = false;
			B.FreeAllFuncs();
		});
	}
}

// On the execution mask the if-start skips into the else part past the
// else-start, an edge the block does not have: what the else part reads is
// live at the if-start's end all the same, and not after the then part. A
// break in the then part leaves a marker block (nothing emitted) between
// both and the else-start; the skip still reaches the else part.
TEST_F(LivenessTest, TheSkipIntoTheElsePartCarriesWhatItReads)
{
	for (bool bMarker : {false, true}) {
		SCOPED_TRACE(bMarker ? "break marker before the else-start" : "skip straight to the else-start");
		Ok([&] {
			// 0 -> 1; 1: ICNDST -> {2, J}; 2: t1 = 7 -> J; E: ICNDEF -> {E+1, E+2};
			// E+1: t1 = t0 + 1 -> E+2; E+2 exit. J is E = 3, or 3: ICNDBRKMARK -> E = 4.
			const ZEL_UINT32 uElseStart = bMarker ? 4 : 3;
			// The else-start, the else part and the exit follow the first three blocks, and the
			// marker takes one more, giving 6 or 7 blocks. Without the marker psJoin and
			// psElseStart are the same block.
			Main(uElseStart + 3);
			CODEBLOCK *psJoin = Blk(psMain, 3);
			CODEBLOCK *psElseStart = Blk(psMain, uElseStart);
			CODEBLOCK *psElse = Blk(psMain, uElseStart + 1);
			CODEBLOCK *psExit = Blk(psMain, uElseStart + 2);
			ZEL_UINT32 t0 = Temp(), t1 = Temp();
			ZEL_UINT32 uPred = Test(Blk(psMain, 0), t0);
			B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
			SetSrc(psState, B.Append(Blk(psMain, 1), ICNDST), 2, ZOR_REGTYPE_IMMEDIATE, 0);
			B.Cond(Blk(psMain, 1), Blk(psMain, 2), psJoin, uPred);
			Op(Blk(psMain, 2), IMOV, {T(t1)}, {Imm(7)});
			B.Uncond(Blk(psMain, 2), psJoin);
			if (bMarker) {
				// The marker is flagged as not emitted, so it stands between the blocks in the
				// graph without stopping the skip.
				SetInstFlag(B.Append(psJoin, ICNDBRKMARK), INST_NOEMIT, ZEL_TRUE);
				B.Uncond(psJoin, psElseStart);
			}
			B.Append(psElseStart, ICNDEF);
			B.Cond(psElseStart, psElse, psExit, uPred);
			Op(psElse, IUADD32, {T(t1)}, {T(t0), Imm(1)});
			B.Uncond(psElse, psExit);
			Outputs({T(t1)});
			Liveness();
			// Only the presence of t0 is checked; the other registers in the sets are left open.
			auto Has = [](const Regs &sRegs, ZEL_UINT32 uReg) {
				return std::find(sRegs.begin(), sRegs.end(), uReg) != sRegs.end();
			};
			EXPECT_TRUE(Has(LiveOut(Blk(psMain, 1)), t0)) << "live out of the if-start";
			// Carrying live sets back along the block edges alone would put t0 here too, since the
			// then part leads to the else-start. But the then part never goes on into the else
			// part, so t0 would occupy a register for nothing.
			EXPECT_FALSE(Has(LiveOut(Blk(psMain, 2)), t0)) << "live out of the then part";
			FreeProgramLiveness(psState, &sLiveness);
			bLiveness = false;
			B.FreeAllFuncs();
		});
	}
}

TEST_F(LivenessTest, ASelfLoopKeepsItsPhiDestinationLiveAtItsEnd)
{
	Ok([&] {
		// 0 -> 1; 1 -> {1, 2}; 2 exit. 1: p = PHI(t0, q); q = p + 1.
		Main(3);
		ZEL_UINT32 t0 = Temp(), q = Temp();
		// The entry edge is added first, so PHI source 0 is the initial t0 and source 1 is q from
		// the loop's own end.
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		INST *psPhi = B.Phi(Blk(psMain, 1), {0, 0});
		Op(Blk(psMain, 1), IUADD32, {T(q)}, {psPhi->asDest[0], Imm(1)});
		ZEL_UINT32 uPred = Test(Blk(psMain, 1), q);
		B.Cond(Blk(psMain, 1), Blk(psMain, 1), Blk(psMain, 2), uPred);
		SetSrc(psState, psPhi, 0, ZOR_REGTYPE_TEMP, t0);
		SetSrc(psState, psPhi, 1, ZOR_REGTYPE_TEMP, q);
		Outputs({T(q)});
		Liveness();
		ZEL_UINT32 p = psPhi->asDest[0].uNumber;
		// q is read by the PHI on the back edge and by the outputs. p is read only by the addition
		// earlier in the block, yet it belongs to the set at the end because the block is its own
		// successor.
		EXPECT_EQ(LiveOut(Blk(psMain, 1)), (Regs{q, p}));
		// The entry sees only its own PHI source, not the q of the back edge.
		EXPECT_EQ(LiveOut(Blk(psMain, 0)), Regs{t0});
		// The branch decides how often q is incremented, and q is the output.
		EXPECT_TRUE(Record(Blk(psMain, 1))->bBranchNeeded);
		EXPECT_EQ(CheckLiveness(psState, &sLiveness), "");
	});
}

TEST_F(LivenessTest, AnIndexedReadKeepsEveryElementOfTheArrayLive)
{
	Ok([&] {
		Main(1);
		CODEBLOCK *psB0 = Blk(psMain, 0);
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4);
		std::vector<INST *> apsWrites;
		// Each element is written separately, so each write has a live flag of its own to check.
		for (ZEL_UINT32 uElem = 0; uElem < 4; uElem++) {
			ARG sElem;
			InitArrayArg(psState, uArray, uElem, &sElem);
			apsWrites.push_back(Op(psB0, IMOV, {sElem}, {Imm(uElem)}));
		}
		ZEL_UINT32 t0 = Temp(), t1 = Temp();
		ARG sBase;
		InitArrayArg(psState, uArray, 0, &sBase);
		// The index is t0, whose value is unknown here, so the load may read any of the four
		// elements and none of the writes can be dropped.
		INST *psLoad = Op(psB0, IIDXLOAD, {T(t1)}, {sBase, T(t0), Imm(0)});
		psLoad->u.psIdxRW->uCopySizeInBytes = 4;
		psLoad->u.psIdxRW->uIndexAlignment = 1;
		Outputs({T(t1)});
		Liveness();
		for (INST *psWrite : apsWrites) {
			EXPECT_TRUE(psWrite->abDestLive[0]);
		}
		// The elements are all written before the load, so only the index has to come from
		// outside.
		EXPECT_EQ(LiveIn(psB0), Regs{t0});
		EXPECT_EQ(CheckLiveness(psState, &sLiveness), "");
	});
}

TEST_F(LivenessTest, ABlockMadeAfterTheComputationHasNoSets)
{
	CODEBLOCK *psNew = nullptr;
	Ok([&] {
		Main(1);
		Outputs({});
		Liveness();
		psNew = B.NewBlock(psMain);
	});
	// With ZEL_FALSE as the last argument neither lookup makes the missing entry: each aborts, and
	// the failed condition is compared to show which check stopped it.
	EXPECT_EQ(Abort([&] { DceGetBlockLiveSet(psState, &sLiveness, psNew, ZEL_FALSE); }), "psSets != NULL");
	EXPECT_EQ(Abort([&] { DceGetBlockLiveInfo(psState, &sLiveness, psNew, ZEL_FALSE); }), "bCreate");
	bLiveness = false;
}

TEST_F(LivenessTest, ACalleeRunsWithWhatIsLiveAfterEachOfItsCalls)
{
	Ok([&] {
		// F: x = y + 1; z = 7. A reads x after its call of F, B reads z after
		// its own. Main calls A then B.
		ZEL_UINT32 x = Temp(), y = Temp(), z = Temp(), ra = Temp(), rb = Temp();
		FUNC *psF = B.Func(1);
		Op(Blk(psF, 0), IUADD32, {T(x)}, {T(y), Imm(1)});
		Op(Blk(psF, 0), IMOV, {T(z)}, {Imm(7)});
		// Each caller has the call in a block of its own and the read in the block after it, so
		// what is live after the call differs between A and B.
		auto fnCaller = [&](ZEL_UINT32 uRead, ZEL_UINT32 uResult) {
			FUNC *psCaller = B.Func(3);
			B.Uncond(Blk(psCaller, 0), Blk(psCaller, 1));
			CallWith(Blk(psCaller, 1), psF, {}, {});
			B.Uncond(Blk(psCaller, 1), Blk(psCaller, 2));
			Op(Blk(psCaller, 2), IMOV, {T(uResult)}, {T(uRead)});
			return psCaller;
		};
		FUNC *psA = fnCaller(x, ra);
		FUNC *psB = fnCaller(z, rb);
		Main(5);
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		CallWith(Blk(psMain, 1), psA, {}, {});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		CallWith(Blk(psMain, 2), psB, {}, {});
		B.Uncond(Blk(psMain, 2), Blk(psMain, 3));
		B.Uncond(Blk(psMain, 3), Blk(psMain, 4));
		Outputs({T(ra), T(rb)});
		Liveness();
		// F needs y for A's sake. B's call of F runs the same body, so y is
		// live before that call too, though B was solved before A.
		auto fnCallBlock = [&](FUNC *psCaller) {
			// The call sites of F are linked from psCallSiteHead. A and B each call F once, so the
			// owner of the block identifies the call.
			for (INST *psCall = psF->psCallSiteHead; psCall != nullptr; psCall = psCall->u.psCall->psNextCallSite) {
				if (psCall->psBlock->psOwner->psFunc == psCaller) {
					return psCall->psBlock;
				}
			}
			return static_cast<CODEBLOCK *>(nullptr);
		};
		// ra was written by A and is still needed by the outputs, so it passes across B's call. x
		// and z are missing because F writes them.
		EXPECT_EQ(LiveIn(fnCallBlock(psB)), (Regs{y, ra}));
		// A writes ra only after its call, so ra is not live yet.
		EXPECT_EQ(LiveIn(fnCallBlock(psA)), Regs{y});
		// Nothing in the program writes y, so it is live all the way back to main's entry.
		EXPECT_EQ(LiveIn(psMain->sCfg.psEntry), Regs{y});
		// Live after F: what either caller reads, and what passes through it.
		EXPECT_EQ(LiveOut(psF->sCfg.psExit), (Regs{x, y, z, ra}));
		EXPECT_EQ(CheckLiveness(psState, &sLiveness), "");
	});
}

TEST_F(LivenessTest, ACallWhoseCalleeWritesNothingLiveIsNotNeeded)
{
	Ok([&] {
		ZEL_UINT32 x = Temp(), t0 = Temp();
		FUNC *psF = B.Func(1);
		Op(Blk(psF, 0), IMOV, {T(x)}, {Imm(3)});
		Main(3);
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		INST *psCall = CallWith(Blk(psMain, 1), psF, {}, {});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		Op(Blk(psMain, 0), IMOV, {T(t0)}, {Imm(1)});
		Outputs({T(t0)});
		Liveness();
		// The live set of the call block holds t0, while F writes only x, so the call has no
		// effect that anyone reads.
		EXPECT_FALSE(IsCallNeeded(psState, &sLiveness, psCall, DceGetBlockLiveSet(psState, &sLiveness, Blk(psMain, 1),
		                                                                          ZEL_TRUE)));
		// The block contains nothing but that call, so it is not useful either.
		EXPECT_FALSE(Record(Blk(psMain, 1))->bUseful);
	});
}

TEST_F(LivenessTest, ADeepCallChainIsSolvedWithoutDeepRecursion)
{
	const int iDepth = 3000;
	// Both variables live outside the blocks of code below, because the checks run after the solve
	// in a separate one.
	ZEL_UINT32 t = 0;
	FUNC *psInner = nullptr;
	Ok([&] {
		// f_k calls f_(k+1); the innermost writes t from u; main reads t.
		t = Temp();
		ZEL_UINT32 u = Temp();
		psInner = B.Func(1);
		Op(Blk(psInner, 0), IUADD32, {T(t)}, {T(u), Imm(1)});
		FUNC *psNext = psInner;
		for (int k = 0; k < iDepth; k++) {
			FUNC *psFunc = B.Func(3);
			B.Uncond(Blk(psFunc, 0), Blk(psFunc, 1));
			CallWith(Blk(psFunc, 1), psNext, {}, {});
			B.Uncond(Blk(psFunc, 1), Blk(psFunc, 2));
			psNext = psFunc;
		}
		Main(3);
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		CallWith(Blk(psMain, 1), psNext, {}, {});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		Outputs({T(t)});
	});
	// The functions are built beforehand, so the small stack limits the solve alone; one recursion
	// per call level would need 3000 frames.
	RunOnSmallStack([&] { Ok([&] { Liveness(); }); });
	Ok([&] {
		// t has to travel from main's outputs down through every level to the innermost function.
		EXPECT_EQ(LiveOut(psInner->sCfg.psExit), Regs{t});
		// The one register live into main is u, which only the innermost function reads; t is
		// written there before it is read.
		EXPECT_EQ(LiveIn(Blk(psMain, 0)).size(), 1U);
	});
}

TEST_F(LivenessTest, UnreadCalculatedResultsAreDroppedAndTheSecondaryExitKeepsItsOutputs)
{
	Ok([&] {
		Main(1);
		ZEL_UINT32 t0 = Temp(), uRead = Temp(), uUnread = Temp();
		Op(Blk(psMain, 0), IMOV, {T(t0)}, {T(uRead)});
		Outputs({T(t0)});
		// Both results are of the same kind and differ only in that main reads uRead and never
		// uUnread.
		CreateSAProgResult(psState, uRead, SAPROG_RESULT_TYPE_CALC, ZEL_FALSE, ZOR_UNDEF, 0);
		CreateSAProgResult(psState, uUnread, SAPROG_RESULT_TYPE_CALC, ZEL_FALSE, ZOR_UNDEF, 0);
		EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 2U);
		Liveness();
		EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 1U);
		EXPECT_EQ(psState->sConstCalcProg.uNumResults, 1U);
		EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 1U);
		// What the secondary program leaves behind is exactly what main still needs at its start,
		// so the two sets match.
		EXPECT_EQ(LiveOut(psState->psConstCalcProg->sCfg.psExit), Regs{uRead});
		EXPECT_EQ(LiveIn(Blk(psMain, 0)), Regs{uRead});
		ReleaseInRegisterConstants(psState);
	});
}

TEST_F(LivenessTest, AnUnreadResultIsKeptOnlyWhenItsGroupHasANeighbour)
{
	Ok([&] {
		Main(1);
		ZEL_UINT32 t0 = Temp(), uAlone = Temp(), uLinked = Temp(), uNeighbour = Temp();
		// Main reads neither uAlone nor uLinked, so reading cannot be what keeps either of them.
		Op(Blk(psMain, 0), IMOV, {T(t0)}, {T(t0)});
		Outputs({T(t0)});
		CreateSAProgResult(psState, uAlone, SAPROG_RESULT_TYPE_CALC, ZEL_FALSE, ZOR_UNDEF, 0);
		CreateSAProgResult(psState, uLinked, SAPROG_RESULT_TYPE_CALC, ZEL_FALSE, ZOR_UNDEF, 0);
		CreateRegisterGroupIndex(psState);
		// uAlone gets a group but no link, which shows that having a group is not enough to keep a
		// result.
		GetOrCreateRegisterGroup(psState, uAlone);
		ASSERT_TRUE(AddRegisterGroupLink(psState, uLinked, nullptr, uNeighbour, nullptr, ZEL_FALSE, REG_GROUP_PRI_LOW));
		Liveness();
		// The head of the list is dereferenced next, so the test has to stop here if the list does
		// not hold exactly one result.
		ASSERT_EQ(psState->sConstCalcProg.uNumResults, 1U);
		const SAPROG_RESULT *psKept = ZOR_CONTAINING_RECORD(psState->sConstCalcProg.sResultList.psHead, SAPROG_RESULT,
		                                                    sListEntry);
		EXPECT_EQ(GetSAProgResultRegNum(psState, psKept), uLinked);
		ReleaseInRegisterConstants(psState);
		FreeRegisterGroupIndex(psState);
	});
}

TEST_F(LivenessTest, ReplacingARegisterWithOrWithoutTheMapGivesTheSameSets)
{
	for (bool bMap : {false, true}) {
		SCOPED_TRACE(bMap ? "map" : "no map");
		Ok([&] {
			Main(4);
			ZEL_UINT32 t0 = Temp(), t1 = Temp(), t2 = Temp();
			ZEL_UINT32 uPred = Test(Blk(psMain, 0), t0);
			B.Cond(Blk(psMain, 0), Blk(psMain, 1), Blk(psMain, 2), uPred);
			Op(Blk(psMain, 1), IUADD32, {T(t1)}, {T(t0), Imm(1)});
			B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
			Op(Blk(psMain, 2), IUADD32, {T(t2)}, {T(t0), Imm(2)});
			B.Uncond(Blk(psMain, 2), Blk(psMain, 3));
			Outputs({T(t2)});
			// The result is created directly, since the test has to choose whether the register
			// map is built.
			CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, bMap ? ZEL_TRUE : ZEL_FALSE);
			bLiveness = true;
			// The register is made after the solve, so no set can contain it yet.
			ZEL_UINT32 uNew = Temp();
			ARG sA = T(t0);
			ARG sB = T(uNew);
			// Only the sets are changed; the instructions still read t0. The results are therefore
			// compared with expected sets and not recomputed.
			ReplaceRegInLiveSets(psState, &sLiveness, &sA, &sB);
			EXPECT_EQ(LiveIn(Blk(psMain, 0)), Regs{uNew});
			EXPECT_EQ(LiveOut(Blk(psMain, 1)), Regs{uNew});
			EXPECT_EQ(LiveIn(Blk(psMain, 2)), Regs{uNew});
			// Sets without the replaced register stay as they were.
			EXPECT_EQ(LiveOut(Blk(psMain, 2)), Regs{t2});
			// The new register is in the map from now on.
			ARG sC = T(Temp());
			// Replacing the new register in turn works with the map only if the first replacement
			// entered it there.
			ReplaceRegInLiveSets(psState, &sLiveness, &sB, &sC);
			EXPECT_EQ(LiveIn(Blk(psMain, 2)), Regs{sC.uNumber});
			FreeProgramLiveness(psState, &sLiveness);
			bLiveness = false;
			B.FreeAllFuncs();
		});
	}
}

TEST_F(LivenessTest, AnInstructionAddedToACallBlockGetsABlockOfItsOwnWithCorrectSets)
{
	Ok([&] {
		ZEL_UINT32 x = Temp(), t0 = Temp(), t1 = Temp();
		FUNC *psF = B.Func(1);
		Op(Blk(psF, 0), IUADD32, {T(x)}, {T(t0), Imm(3)});
		Main(3);
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		CallWith(Blk(psMain, 1), psF, {}, {});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		// t1 has no definition yet, so the first solve finds it live from the start of main; the
		// inserted instruction is what ends that.
		Outputs({T(x), T(t1)});
		Liveness();
		// With a null block the instruction is built but belongs to no block until it is inserted.
		INST *psDef = Op(nullptr, IMOV, {T(t1)}, {Imm(9)});
		InsertInstBeforeKeepLiveness(psState, &sLiveness, nullptr, GetFirstInst(Blk(psMain, 1)), psDef);
		CODEBLOCK *psNew = psDef->psBlock;
		// The call keeps its block to itself, so the new instruction must land in another one.
		ASSERT_NE(psNew, Blk(psMain, 1));
		// t1 is defined in the new block and x is written by F, so only F's input t0 is needed
		// from before.
		EXPECT_EQ(LiveIn(psNew), Regs{t0});
		EXPECT_EQ(LiveOut(psNew), (Regs{t0, t1}));
		EXPECT_EQ(LiveIn(Blk(psMain, 1)), (Regs{t0, t1}));
		EXPECT_EQ(CheckLiveness(psState, &sLiveness), "");
		// Recomputing from scratch agrees.
		Liveness();
		EXPECT_EQ(LiveIn(psNew), Regs{t0});
		EXPECT_EQ(LiveOut(psNew), (Regs{t0, t1}));
	});
}

// Appending leaves the sets to the caller, except behind a call: the call
// moves into a block in front, the appended block's sets are what a new
// computation gives, and the call block needs at least as much as before.
TEST_F(LivenessTest, AnInstructionAppendedToACallBlockGetsItsOwnBlockWithCorrectSets)
{
	Ok([&] {
		// F: x = t0 + 3. Main: b0 -> b1 (call F) -> b2; the outputs read x and t1.
		ZEL_UINT32 x = Temp(), t0 = Temp(), t1 = Temp();
		FUNC *psF = B.Func(1);
		Op(Blk(psF, 0), IUADD32, {T(x)}, {T(t0), Imm(3)});
		Main(3);
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		INST *psCall = CallWith(Blk(psMain, 1), psF, {}, {});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		Outputs({T(x), T(t1)});
		Liveness();
		EXPECT_EQ(LiveIn(Blk(psMain, 1)), (Regs{t0, t1}));
		// Reading x ties the instruction to the call's result, so it has to end up behind the
		// call.
		INST *psDef = Op(nullptr, IUADD32, {T(t1)}, {T(x), Imm(5)});
		InsertInstAtEndKeepLiveness(psState, &sLiveness, nullptr, Blk(psMain, 1), psDef);
		CODEBLOCK *psCallBlock = psCall->psBlock;
		ASSERT_NE(psCallBlock, psDef->psBlock);
		// Copies are kept, because the solve below replaces the sets they are compared with.
		const Regs asIn = LiveIn(psDef->psBlock), asOut = LiveOut(psDef->psBlock);
		EXPECT_EQ(asIn, Regs{x});
		EXPECT_EQ(LiveOut(psCallBlock), Regs{x});
		// The old set {t0, t1} is kept and x is added. That is more than needed, as F writes x and
		// t1 is now defined behind the call, but nothing live is missing.
		EXPECT_EQ(LiveIn(psCallBlock), (Regs{x, t0, t1}));
		Liveness();
		EXPECT_EQ(LiveIn(psDef->psBlock), asIn);
		EXPECT_EQ(LiveOut(psDef->psBlock), asOut);
		// The new solve narrows the set to what F reads.
		EXPECT_EQ(LiveIn(psCallBlock), Regs{t0});
		EXPECT_EQ(CheckLiveness(psState, &sLiveness), "");
	});
}

TEST_F(LivenessTest, RegisterPressureIsTheLargestNumberLiveAtOnce)
{
	Ok([&] {
		Main(1);
		ZEL_UINT32 a = Temp(), b = Temp(), c = Temp(), d = Temp();
		CODEBLOCK *psB0 = Blk(psMain, 0);
		Op(psB0, IMOV, {T(a)}, {Imm(1)});
		Op(psB0, IMOV, {T(b)}, {Imm(2)});
		// After this move a, b and c are live together, which is the maximum of 3; the next
		// addition ends b as it starts d, so it does not raise the count.
		Op(psB0, IMOV, {T(c)}, {Imm(3)});
		Op(psB0, IUADD32, {T(d)}, {T(a), T(b)});
		Op(psB0, IUADD32, {T(d)}, {T(d), T(c)});
		ZEL_UINT32 uPred = Test(psB0, d);
		Op(psB0, IMOV, {T(a)}, {T(d)});
		// The predicate on this move is the only reader of uPred. Without it the test result would
		// be dead and no predicate would be counted.
		SetPredSrc(psState, GetLastInst(psB0), uPred, ZEL_FALSE);
		Outputs({T(a)});
		Liveness();
		// The second member names the registers to leave out, none here; the two zeros are the
		// maxima that the measurement raises.
		REG_PRESSURE sPressure = {&sLiveness, nullptr, 0, 0};
		MeasureBlockRegisterPressure(psState, psB0, &sPressure);
		EXPECT_EQ(sPressure.uMaxTemps, 3U);
		EXPECT_EQ(sPressure.uMaxPreds, 1U);
		// Registers left out of the count.
		REGISTER_LIVESET sFixed;
		LiveSet_Initialise(psState, &sFixed);
		LiveSet_SetRegister(psState, &sFixed, ZOR_REGTYPE_TEMP, c, 0);
		// With c left out, a and b are the most that count at once, so the same block gives 2.
		REG_PRESSURE sWithout = {&sLiveness, &sFixed, 0, 0};
		MeasureBlockRegisterPressure(psState, psB0, &sWithout);
		EXPECT_EQ(sWithout.uMaxTemps, 2U);
		LiveSet_Deinitialise(psState, &sFixed);
	});
}

} // namespace
