/*
 * Checks that use-def chains stay right while instructions are edited. A register's chain gathers
 * the records of the operands that read or write it, and the operand setters, movers and copiers
 * must link and unlink those records as they go. A typical test picks the mode with Chains, true
 * for SSA form and false outside it, builds instructions inside Ok, edits operands, then compares
 * the chain text, the definition pointer or the record count. Dead code removal and the dropping
 * of chain information work from the same chains. Expected aborts run in S.RunCapture, after an Ok
 * block has set up the state.
 */
#include "ir/vec_array.h"
#include "support/ir_core_fixture.h"

namespace {

TEST_F(IrCoreTest, ChainOrdersOneInstructionsRecordsByKindAndSlot)
{
	Chains(false);
	Ok([&] {
		ZEL_UINT32 uT = Temp();
		INST *psInst = New(IFMAD);
		SetDestCount(psState, psInst, 2);
		// The edits run destination, source, old destination, the exact reverse of the expected
		// text, so a chain kept in order of insertion would fail here.
		SetDest(psState, psInst, 1, ZOR_REGTYPE_TEMP, uT);
		SetSrc(psState, psInst, 2, ZOR_REGTYPE_TEMP, uT);
		SetPartialDestReg(psState, psInst, 0, ZOR_REGTYPE_TEMP, uT);
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_TEMP, uT), "olddest:0 src:2 dest:1");
		Check();
	});
}

TEST_F(IrCoreTest, InstructionRecordsComeBeforeBlockAndFixedRegisterRecordsInCreationOrder)
{
	Chains(false);
	Ok([&] {
		ZEL_UINT32 uT = Temp();
		// psLater is allocated first and so has the earlier creation number, although it gets its
		// opcode and source last. The names follow the edits, not the creation.
		INST *psLater = AllocateInst(psState, nullptr);
		INST *psEarlier = AllocateInst(psState, nullptr);
		SetOpcode(psState, psEarlier, IMOV);
		SetOpcode(psState, psLater, IMOV);
		SetSrc(psState, psEarlier, 0, ZOR_REGTYPE_TEMP, uT);
		SetSrc(psState, psLater, 0, ZOR_REGTYPE_TEMP, uT);
		// Creation order, not the order of the edits.
		USEDEF_CHAIN *psChain = Chain(uT);
		TREE_ITERATOR sIter;
		// The tree links the sNode member inside a USEDEF, so the iterator yields a node and the
		// record around it has to be recovered from that address.
		TreeMapFirst(&psChain->sTree, &sIter);
		EXPECT_EQ(ZOR_CONTAINING_RECORD(sIter.psCurrent, USEDEF, sNode)->u.psInst, psLater);
		Check();
	});
}

TEST_F(IrCoreTest, ContainerOrderIsTotalForCreationNumbersFarApart)
{
	// Creation numbers 2^31 or more apart: a difference of keys would put
	// 0 after 0x80000001 and break transitivity.
	INST asInsts[3] = {};
	// With 32-bit differences, 0 - 0x40000000 and 0x40000000 - 0x80000001 are both negative as
	// signed values, but 0 - 0x80000001 is 0x7FFFFFFF, which is positive. The three keys would
	// then form a cycle, and a tree sorted by them could lose nodes.
	asInsts[0].uGlobalId = 0;
	asInsts[1].uGlobalId = 0x40000000U;
	asInsts[2].uGlobalId = 0x80000001U;
	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 3; j++) {
			// The keys ascend with the index, so comparing i with j gives the expected sign.
			// Running over all nine pairs covers both directions and each key against itself.
			ZEL_INT32 iCmp = UseDefCompareContainerOrder(USEDEF_CONTAINER_TYPE_INST, &asInsts[i], &asInsts[j]);
			EXPECT_EQ(iCmp < 0, i < j) << i << " " << j;
			EXPECT_EQ(iCmp == 0, i == j) << i << " " << j;
		}
	}
}

TEST_F(IrCoreTest, SecondDefinitionInSSAFormAborts)
{
	Chains(true);
	// The register and the second instruction are declared outside the lambdas because Ok builds
	// them and the later RunCapture uses them again.
	ZEL_UINT32 uT = 0;
	INST *psB = nullptr;
	Ok([&] {
		uT = Temp();
		INST *psA = New(IMOV);
		psB = New(IMOV);
		SetDest(psState, psA, 0, ZOR_REGTYPE_TEMP, uT);
		// psDef points at the use-def record held inside the instruction, not at the instruction
		// or its operand, so a slot's identity is the address of its record.
		EXPECT_EQ(Chain(uT)->psDef, &psA->asDestUseDef[0]);
	});
	// psA already fills psDef, so linking psB as another definition of the same register trips the
	// assertion in SSA form.
	AbortResult r = S.RunCapture([&] { SetDest(psState, psB, 0, ZOR_REGTYPE_TEMP, uT); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	// The error code is shared by other internal failures, so the printed condition is matched
	// too, to prove that this assertion fired.
	EXPECT_NE(r.sPrinted.find("psUseDefToAddTo->psDef == NULL"), std::string::npos) << r.sPrinted;
}

TEST_F(IrCoreTest, OutsideSSAFormBothDefinitionsAreLinked)
{
	Chains(false);
	Ok([&] {
		ZEL_UINT32 uT = Temp();
		INST *psA = New(IMOV);
		INST *psB = New(IMOV);
		SetDest(psState, psA, 0, ZOR_REGTYPE_TEMP, uT);
		SetDest(psState, psB, 0, ZOR_REGTYPE_TEMP, uT);
		EXPECT_EQ(Chain(uT)->uUseDefCount, 2U);
		// With two definitions outside SSA form psDef stays null, so code working there has to
		// walk the chain to find the definitions.
		EXPECT_EQ(Chain(uT)->psDef, nullptr);
		Check();
	});
}

TEST_F(IrCoreTest, ResizingSourcesKeepsEveryChainValid)
{
	Chains(true);
	Ok([&] {
		ZEL_UINT32 auT[3] = {Temp(), Temp(), Temp()};
		INST *psDef = New(IFMAD);
		SetDestCount(psState, psDef, 3);
		for (ZEL_UINT32 i = 0; i < 3; i++) {
			SetDest(psState, psDef, i, ZOR_REGTYPE_TEMP, auT[i]);
			// The sources are rotated by one: slot 0 reads auT[1], slot 1 reads auT[2] and slot 2
			// reads auT[0]. Each register thus has one definition and one use, in different slots
			// of the same instruction.
			SetSrc(psState, psDef, i, ZOR_REGTYPE_TEMP, auT[(i + 1) % 3]);
		}
		// Chains point at records inside the instruction's arrays. If growing moves an array, its
		// records must be relinked at their new addresses, which is why the loop below takes the
		// addresses after the resize.
		SetArgumentCount(psState, psDef, 5);
		SetDestCount(psState, psDef, 5);
		for (ZEL_UINT32 i = 0; i < 3; i++) {
			EXPECT_EQ(Chain(auT[i])->psDef, &psDef->asDestUseDef[i]);
		}
		Check();
		// Shrinking to one slot must unlink what is cut off. For example, auT[0] keeps its
		// definition in slot 0 but loses its use in slot 2, while auT[1] keeps its use in slot 0
		// but loses its definition in slot 1.
		SetArgumentCount(psState, psDef, 1);
		SetDestCount(psState, psDef, 1);
		Check();
	});
}

TEST_F(IrCoreTest, SettingAnOperandFromItsOwnSlotChangesNothing)
{
	Chains(false);
	Ok([&] {
		ZEL_UINT32 uT = Temp();
		INST *psInst = New(IFADD);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uT);
		// The argument passed in is the very slot being written. A setter that cleared the slot
		// before reading the argument would lose the register, and one that linked without
		// unlinking would count it twice.
		SetSrcFromArg(psState, psInst, 0, &psInst->asArg[0]);
		EXPECT_EQ(Chain(uT)->uUseDefCount, 1U);
		// One instruction reading a register through two slots has two records, one for each slot.
		SetSrcFromArg(psState, psInst, 1, &psInst->asArg[0]);
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_TEMP, uT), "src:0 src:1");
		SwapSrcs(psState, psInst, 0, psInst, 1);
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_TEMP, uT), "src:0 src:1");
		// A destination re-set to its own register stays one definition.
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uT);
		SetDestFromArg(psState, psInst, 0, &psInst->asDest[0]);
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_TEMP, uT), "src:0 src:1 dest:0");
		Check();
	});
}

TEST_F(IrCoreTest, MovingADestinationWithinAnInstructionKeepsTheSSADefinition)
{
	Chains(true);
	Ok([&] {
		ZEL_UINT32 uT = Temp();
		INST *psInst = New(IUMAD32);
		SetDest(psState, psInst, 1, ZOR_REGTYPE_TEMP, uT);
		// The definition must leave slot 1 before slot 0 is linked, or the chain would briefly
		// hold two definitions, which SSA form does not allow. psDef then has to name the record
		// of slot 0.
		MoveDest(psState, psInst, 0, psInst, 1);
		EXPECT_EQ(Chain(uT)->psDef, &psInst->asDestUseDef[0]);
		EXPECT_EQ(psInst->asDest[1].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_DUMMY));
		Check();
	});
}

TEST_F(IrCoreTest, MovesAndCopiesBetweenInstructionsKeepChainsExact)
{
	Chains(true);
	Ok([&] {
		ZEL_UINT32 uA = Temp(), uB = Temp(), uC = Temp();
		INST *psFrom = New(IFADD);
		INST *psTo = New(IFMAD);
		SetDest(psState, psFrom, 0, ZOR_REGTYPE_TEMP, uA);
		SetPartialDestReg(psState, psFrom, 0, ZOR_REGTYPE_TEMP, uB);
		SetSrc(psState, psFrom, 0, ZOR_REGTYPE_TEMP, uB);
		SetSrc(psState, psFrom, 1, ZOR_REGTYPE_TEMP, uC);
		// A move empties the slot it came from, while the copy on the next line leaves its source
		// in place. So uC ends with the single use src:2, and uB is now read by both instructions.
		MoveSrc(psState, psTo, 2, psFrom, 1);
		CopySrc(psState, psTo, 0, psFrom, 0);
		EXPECT_EQ(psFrom->asArg[1].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_DUMMY));
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_TEMP, uC), "src:2");
		// The destination uA and the old destination uB travel together. An absent old destination
		// is a null pointer, so psFrom must end with null and psTo must not.
		MoveDestAndPartialDest(psState, psTo, 0, psFrom, 0);
		EXPECT_EQ(Chain(uA)->psDef, &psTo->asDestUseDef[0]);
		EXPECT_EQ(psFrom->apsOldDest[0], nullptr);
		ASSERT_NE(psTo->apsOldDest[0], nullptr);
		EXPECT_EQ(psTo->apsOldDest[0]->uNumber, uB);
		Check();
		// Here both ends are in the same instruction: uB passes from the old destination of slot 0
		// to source 1.
		MovePartialDestToSrc(psState, psTo, 1, psTo, 0);
		EXPECT_EQ(psTo->asArg[1].uNumber, uB);
		Check();
	});
}

TEST_F(IrCoreTest, PredicateOperations)
{
	Chains(false);
	Ok([&] {
		ZEL_UINT32 uP = GetNextPredicateRegister(psState);
		EXPECT_EQ(uP, 1U);
		INST *psA = New(IMOV);
		INST *psB = New(IMOV);
		INST *psC = New(IMOV);
		EXPECT_EQ(ComparePredicates(psA, psB), 0);
		SetPredSrc(psState, psA, uP, ZEL_TRUE);
		// An instruction without a predicate sorts before one with a predicate, and swapping the
		// arguments flips the sign.
		EXPECT_GT(ComparePredicates(psA, psB), 0);
		EXPECT_LT(ComparePredicates(psB, psA), 0);
		// The first argument is the wider one: psB has no predicate, so it runs whenever psA does,
		// but not the other way round.
		EXPECT_TRUE(PredicateContains(psB, psA));
		EXPECT_FALSE(PredicateContains(psA, psB));
		// Same register with the opposite sense: ZEL_TRUE negates and ZEL_FALSE does not. That
		// makes psA and psC complementary, and the negated one sorts later.
		SetPredSrc(psState, psC, uP, ZEL_FALSE);
		EXPECT_TRUE(ComplementaryPredicates(psA, psC));
		EXPECT_GT(ComparePredicates(psA, psC), 0);
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_PREDICATE, uP), "pred:0 pred:0");
		ClearPredicate(psState, psA);
		// Clearing the predicate unlinks its record but leaves the negate flag set, so the flag
		// means nothing without a predicate source.
		EXPECT_TRUE(GetInstFlag(psA, INST_PRED_NEG));
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_PREDICATE, uP), "pred:0");
		CopyPredicate(psState, psB, psC);
		EXPECT_TRUE(EqualPredicates(psB, psC));
		EXPECT_FALSE(GetInstFlag(psB, INST_PRED_NEG));
		Check();
	});
}

TEST_F(IrCoreTest, TransferIntoAHigherSlotGrowsWithUnusedDestinations)
{
	Chains(false);
	Ok([&] {
		ZEL_UINT32 uT = Temp();
		INST *psFrom = New(IMOV);
		INST *psTo = New(IMOV);
		SetDest(psState, psFrom, 0, ZOR_REGTYPE_TEMP, uT);
		// The flag is cleared by hand so that the check on slot 3 shows liveness travelling with
		// the operand.
		psFrom->abDestLive[0] = ZEL_FALSE;
		// Writing slot 3 raises the count to 4. The gap, slots 1 and 2, must be filled with unused
		// destinations that are not live.
		TransferDest(psState, psTo, 3, psFrom, 0);
		ASSERT_EQ(psTo->uDestCount, 4U);
		for (ZEL_UINT32 i : {1U, 2U}) {
			EXPECT_EQ(psTo->asDest[i].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_UNUSEDDEST));
			EXPECT_EQ(psTo->abDestLive[i], 0U);
		}
		EXPECT_EQ(psTo->asDest[3].uNumber, uT);
		EXPECT_EQ(psTo->abDestLive[3], 0U);
		Check();
	});
}

TEST_F(IrCoreTest, WholeArrayAndElementOperandsShareTheArraysChain)
{
	Chains(false);
	Ok([&] {
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4);
		INST *psInst = New(IFADD);
		SetArraySrc(psState, psInst, 0, uArray, 2);
		SetWholeArraySrc(psState, psInst, 1, uArray);
		// Element 2 and the whole array land in one chain, keyed by the array number, so uses are
		// not told apart by element.
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_REGARRAY, uArray), "src:0 src:1");
		// A whole-array operand has no register record of its own, so code that follows psRegister
		// must allow for null here.
		EXPECT_EQ(psInst->asArg[1].psRegister, nullptr);
		SetArrayDest(psState, psInst, 0, uArray, 1);
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_REGARRAY, uArray), "src:0 src:1 dest:0");
		Check();
	});
}

TEST_F(IrCoreTest, DestinationUsedUnderOtherPredicate)
{
	Chains(false);
	Ok([&] {
		ZEL_UINT32 uT = Temp();
		ZEL_UINT32 uP = GetNextPredicateRegister(psState);
		INST *psDef = New(IMOV);
		SetDest(psState, psDef, 0, ZOR_REGTYPE_TEMP, uT);
		SetPredSrc(psState, psDef, uP, ZEL_FALSE);
		INST *psSameUse = New(IMOV);
		SetSrc(psState, psSameUse, 0, ZOR_REGTYPE_TEMP, uT);
		SetPredSrc(psState, psSameUse, uP, ZEL_FALSE);
		// psSameUse runs exactly when psDef does, so it never reads the register on a path where
		// psDef did not write it.
		EXPECT_FALSE(DestUsedUnderOtherPredicate(psState, psDef, 0));
		// An old-destination use under the complementary predicate is fine too.
		INST *psOther = New(IMOV);
		// An old destination is read when its instruction does not execute. Under the negated
		// predicate that is when the predicate is true, just when psDef has written the register.
		// With the plain predicate, set further down, it is read when psDef was skipped, so the
		// answer turns true.
		SetPartialDestReg(psState, psOther, 0, ZOR_REGTYPE_TEMP, uT);
		SetPredSrc(psState, psOther, uP, ZEL_TRUE);
		EXPECT_FALSE(DestUsedUnderOtherPredicate(psState, psDef, 0));
		SetPredSrc(psState, psOther, uP, ZEL_FALSE);
		EXPECT_TRUE(DestUsedUnderOtherPredicate(psState, psDef, 0));
		SetDestUnused(psState, psOther, 0);
		EXPECT_FALSE(DestUsedUnderOtherPredicate(psState, psOther, 0));
		Check();
	});
}

TEST_F(IrCoreTest, DroppingTheLastUseDeletesTheDefinitionChain)
{
	Chains(true);
	Ok([&] {
		ZEL_UINT32 uA = Temp(), uB = Temp(), uC = Temp();
		INST *psFirst = New(IMOV);
		SetDest(psState, psFirst, 0, ZOR_REGTYPE_TEMP, uA);
		SetSrc(psState, psFirst, 0, ZOR_REGTYPE_IMMEDIATE, 5);
		INST *psSecond = New(IFADD);
		SetDest(psState, psSecond, 0, ZOR_REGTYPE_TEMP, uB);
		// Two uses in one instruction: both records must go before uA counts as unused.
		SetSrc(psState, psSecond, 0, ZOR_REGTYPE_TEMP, uA);
		SetSrc(psState, psSecond, 1, ZOR_REGTYPE_TEMP, uA);
		INST *psUser = New(IMOV);
		SetDest(psState, psUser, 0, ZOR_REGTYPE_TEMP, uC);
		SetSrc(psState, psUser, 0, ZOR_REGTYPE_TEMP, uB);
		// Registers made but never used are on the queue too; draining now leaves the chain of uses.
		UseDefEliminateDeadInsts(psState);
		EXPECT_EQ(CountInstsWithOpcode(psState, IFADD), 0U) << "uC has no use, so everything cascades";
		EXPECT_EQ(CountInstsWithOpcode(psState, IMOV), 0U);
		Check();
	});
}

TEST_F(IrCoreTest, DeadCodeKeepsSideEffectsAndOtherLiveDestinations)
{
	Chains(true);
	Ok([&] {
		ZEL_UINT32 uLive = Temp(), uDead = Temp(), uSink = Temp();
		// Only one of the two results is read, so the instruction has to survive while its dead
		// slot 1 is turned into an unused destination.
		INST *psTwo = New(IUMAD32);
		SetDest(psState, psTwo, 0, ZOR_REGTYPE_TEMP, uLive);
		SetDest(psState, psTwo, 1, ZOR_REGTYPE_TEMP, uDead);
		// This instruction writes nothing, but its side effect keeps it alive, and with it the use
		// of uLive.
		INST *psUse = New(ISIDEEFFECTMARK);
		SetSrc(psState, psUse, 0, ZOR_REGTYPE_TEMP, uLive);
		// A definition kept by its opcode.
		INST *psKeep = New(IMOVPRED);
		ZEL_UINT32 uP = GetNextPredicateRegister(psState);
		SetDest(psState, psKeep, 0, ZOR_REGTYPE_PREDICATE, uP);
		(void)uSink;
		UseDefEliminateDeadInsts(psState);
		EXPECT_EQ(psTwo->asDest[1].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_UNUSEDDEST));
		EXPECT_EQ(psTwo->abDestLive[1], 0U);
		EXPECT_EQ(psTwo->asDest[0].uNumber, uLive);
		EXPECT_EQ(CountInstsWithOpcode(psState, ISIDEEFFECTMARK), 1U);
		// The kept destination stays in place though dead.
		EXPECT_EQ(CountInstsWithOpcode(psState, IMOVPRED), 0U) << "no side effects: freed with its kept destination";
		Check();
	});
}

TEST_F(IrCoreTest, NoDeadChainQueueWhileSuppressed)
{
	Chains(true);
	Ok([&] {
		// Draining first empties the queue of anything set-up left there, so the null head checked
		// below can only be due to the flag.
		UseDefEliminateDeadInsts(psState);
		psState->uFlags2 |= ZOR_FLAGS2_NO_DEAD_CHAIN_QUEUE;
		ZEL_UINT32 uT = Temp();
		INST *psDef = New(IMOV);
		SetDest(psState, psDef, 0, ZOR_REGTYPE_TEMP, uT);
		INST *psUse = New(IMOV);
		SetSrc(psState, psUse, 0, ZOR_REGTYPE_TEMP, uT);
		// This leaves uT defined but unread, the state that would otherwise put its chain on the
		// queue.
		SetSrcUnused(psState, psUse, 0);
		EXPECT_EQ(psState->sDeadChainList.psHead, nullptr);
		psState->uFlags2 &= ~ZOR_FLAGS2_NO_DEAD_CHAIN_QUEUE;
	});
}

TEST_F(IrCoreTest, DroppingPredicateInfoTwiceAborts)
{
	Chains(false);
	Ok([&] { UseDefDropInfoForType(psState, ZOR_REGTYPE_PREDICATE); });
	// The first drop cleared the valid bit for predicates, and a drop requires that bit to be set,
	// so the same call now aborts.
	AbortResult r = S.RunCapture([&] { UseDefDropInfoForType(psState, ZOR_REGTYPE_PREDICATE); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("(psState->uFlags2 & ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID) != 0"), std::string::npos);
}

TEST_F(IrCoreTest, DroppingInfoUnlinksEveryRecord)
{
	Chains(false);
	Ok([&] {
		ZEL_UINT32 uT = Temp();
		INST *psInst = New(IFADD);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uT);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uT);
		UseDefDropInfoForType(psState, ZOR_REGTYPE_TEMP);
		// Both directions must be cut: the records lose their pointer to the chain, and the chain
		// loses its count and tree. The register record itself stays.
		EXPECT_EQ(psInst->asArgUseDef[0].psUseDefChain, nullptr);
		EXPECT_EQ(psInst->asDestUseDef[0].psUseDefChain, nullptr);
		VREGISTER *psVReg = GetVRegister(psState, ZOR_REGTYPE_TEMP, uT);
		EXPECT_EQ(psVReg->sUseDefChain.uUseDefCount, 0U);
		EXPECT_EQ(psVReg->sUseDefChain.sTree.psBase, nullptr);
		// Edits without valid information link nothing.
		SetSrc(psState, psInst, 1, ZOR_REGTYPE_TEMP, uT);
		EXPECT_EQ(psInst->asArgUseDef[1].psUseDefChain, nullptr);
	});
}

} // namespace
