// The NaN-squash query: which temporaries some consumer sees the bits of, and
// which may hold a NaN other than the canonical one.
#include <functional>
#include <string>
#include <vector>

#include "ir/cfg.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/nan_squash.h"
#include "support/ir_block_fixture.h"

namespace {

// Holds one program and one psSets at a time. The first query fills psSets from the program as it
// then stands, so a test has to finish building before it asks, and has to free the sets before it
// builds another program.
class NaNSquashTest : public IrBlockTest {
protected:
	NANSQUASH_SETS *psSets = nullptr;
	// Set by Diamond or by the case itself, and used afterwards to find blocks by number.
	FUNC *psFunc = nullptr;

	void SetUp() override
	{
		IrBlockTest::SetUp();
		Chains(true);
	}

	void ReleaseExtra() override { FreeNaNSquashSets(psState, &psSets); }

	ARG T(ZEL_UINT32 uTemp) { return Arg(ZOR_REGTYPE_TEMP, uTemp); }
	ARG I(ZEL_UINT32 uValue) { return Arg(ZOR_REGTYPE_IMMEDIATE, uValue); }

	// An instruction writing a new temporary (none when bDest is false) from
	// the sources, appended to psBlock; its result is *puDest.
	INST *Emit(CODEBLOCK *psBlock, IOPCODE eOpcode, const std::vector<ARG> &asSrcs, ZEL_UINT32 *puDest = nullptr)
	{
		INST *psInst = B.Inst(eOpcode);
		// The count comes from the source list and not from the opcode's default, so a case names
		// just the operands that matter to it.
		SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(asSrcs.size()));
		for (size_t uArg = 0; uArg < asSrcs.size(); uArg++) {
			SetSrcFromArg(psState, psInst, static_cast<ZEL_UINT32>(uArg), &asSrcs[uArg]);
		}
		if (puDest != nullptr) {
			*puDest = Temp();
			// With a null puDest no destination is set here, which suits instructions that are
			// wanted for their reads alone and lets a case set one of another register type later.
			SetDestCount(psState, psInst, 1);
			SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, *puDest);
		}
		AppendInst(psState, psBlock, psInst);
		return psInst;
	}

	ZEL_UINT32 Value(CODEBLOCK *psBlock, ZEL_UINT32 uImmediate = 0x3F800000U)
	{
		// The default immediate 0x3F800000 is 1.0 as an F32. What counts for the tests is that a
		// move defines the temporary, not float arithmetic.
		ZEL_UINT32 uTemp;
		Emit(psBlock, IMOV, {I(uImmediate)}, &uTemp);
		return uTemp;
	}

	// Diamond 0 -> {1, 2} -> 3 whose join block starts with a PHI of one
	// value from each arm; returns the PHI.
	INST *Diamond(ZEL_UINT32 *puLeft, ZEL_UINT32 *puRight)
	{
		psFunc = B.Func(4, "MAIN");
		B.Cond(B.Block(psFunc, 0), B.Block(psFunc, 1), B.Block(psFunc, 2));
		B.Uncond(B.Block(psFunc, 1), B.Block(psFunc, 3));
		B.Uncond(B.Block(psFunc, 2), B.Block(psFunc, 3));
		*puLeft = Value(B.Block(psFunc, 1));
		*puRight = Value(B.Block(psFunc, 2));
		// The two zeros are placeholders that give the PHI its two sources. Source 0 then becomes
		// the value from block 1 and source 1 the one from block 2, the order in which their edges
		// to the join were made.
		INST *psPhi = B.Phi(B.Block(psFunc, 3), {0, 0});
		SetSrc(psState, psPhi, 0, ZOR_REGTYPE_TEMP, *puLeft);
		SetSrc(psState, psPhi, 1, ZOR_REGTYPE_TEMP, *puRight);
		return psPhi;
	}

	bool Unneeded(ZEL_UINT32 uTemp)
	{
		// Starting from false means that a query which does not complete reads as "bits are seen".
		// True says that no consumer sees the bits of uTemp.
		bool b = false;
		Ok([&] {
			ARG sArg = T(uTemp);
			b = IsNaNSquashUnneeded(psState, &psSets, &sArg) != ZEL_FALSE;
		});
		return b;
	}
};

// Each case builds a program and names temporaries whose bits are seen
// ("observed") and temporaries whose bits are not.
TEST_F(NaNSquashTest, ObservedTemporaries)
{
	// fnBuild makes the whole program and fills two lists, seen temporaries first and unseen ones
	// second. A parameter left unnamed in a case is a list that stays empty.
	struct Case {
		const char *pszName;
		std::function<void(std::vector<ZEL_UINT32> &, std::vector<ZEL_UINT32> &)> fnBuild;
	};
	const Case asCases[] = {
	    {"float arithmetic sees no NaN bits",
	     [this](std::vector<ZEL_UINT32> &, std::vector<ZEL_UINT32> &auUnseen) {
		     CODEBLOCK *psBlock = (psFunc = B.Func(1, "MAIN"))->sCfg.psEntry;
		     ZEL_UINT32 uA = Value(psBlock), uSum, uProduct;
		     // Each reader of uA and uSum is float arithmetic. Nothing reads uProduct, and a
		     // temporary without readers counts as unseen as well.
		     Emit(psBlock, IFADD, {T(uA), T(uA)}, &uSum);
		     Emit(psBlock, IFMUL, {T(uSum), T(uA)}, &uProduct);
		     auUnseen = {uA, uSum, uProduct};
	     }},
	    {"a store sees its data",
	     [this](std::vector<ZEL_UINT32> &auSeen, std::vector<ZEL_UINT32> &) {
		     CODEBLOCK *psBlock = (psFunc = B.Func(1, "MAIN"))->sCfg.psEntry;
		     ZEL_UINT32 uA = Value(psBlock);
		     INST *psStore = B.Append(psBlock, IST);
		     // The stored data is source 12, the last of the thirteen sources that a store has by
		     // default.
		     SetSrc(psState, psStore, 12, ZOR_REGTYPE_TEMP, uA);
		     auSeen = {uA};
	     }},
	    {"a PHI feeding an integer comparison passes it every source",
	     [this](std::vector<ZEL_UINT32> &auSeen, std::vector<ZEL_UINT32> &) {
		     ZEL_UINT32 uLeft, uRight;
		     INST *psPhi = Diamond(&uLeft, &uRight);
		     // The comparison needs no destination, as its reads are what matters. Being seen
		     // travels backwards, from the comparison to the PHI's result and from there to the
		     // values of both arms.
		     Emit(B.Block(psFunc, 3), IUCOMP32, {T(psPhi->asDest[0].uNumber), I(0)});
		     auSeen = {psPhi->asDest[0].uNumber, uLeft, uRight};
	     }},
	    {"a PHI feeding float arithmetic passes nothing",
	     [this](std::vector<ZEL_UINT32> &, std::vector<ZEL_UINT32> &auUnseen) {
		     ZEL_UINT32 uLeft, uRight, uSum;
		     INST *psPhi = Diamond(&uLeft, &uRight);
		     Emit(B.Block(psFunc, 3), IFADD, {T(psPhi->asDest[0].uNumber), I(0)}, &uSum);
		     auUnseen = {psPhi->asDest[0].uNumber, uLeft, uRight};
	     }},
	    {"an integer select sees what it compares, not what it selects",
	     [this](std::vector<ZEL_UINT32> &auSeen, std::vector<ZEL_UINT32> &auUnseen) {
		     CODEBLOCK *psBlock = (psFunc = B.Func(1, "MAIN"))->sCfg.psEntry;
		     ZEL_UINT32 au[4], uResult;
		     for (ZEL_UINT32 &u : au) {
			     u = Value(psBlock);
		     }
		     // Sources 0 and 1 are the compared pair, sources 2 and 3 the values chosen between.
		     // Nothing reads uResult, so it passes nothing back to au[2] and au[3].
		     Emit(psBlock, IMOVC_I32, {T(au[0]), T(au[1]), T(au[2]), T(au[3])}, &uResult);
		     auSeen = {au[0], au[1]};
		     auUnseen = {au[2], au[3], uResult};
	     }},
	    {"a seen integer select passes on what it selects",
	     [this](std::vector<ZEL_UINT32> &auSeen, std::vector<ZEL_UINT32> &) {
		     CODEBLOCK *psBlock = (psFunc = B.Func(1, "MAIN"))->sCfg.psEntry;
		     ZEL_UINT32 au[4], uResult;
		     for (ZEL_UINT32 &u : au) {
			     u = Value(psBlock);
		     }
		     Emit(psBlock, IMOVC_I32, {T(au[0]), T(au[1]), T(au[2]), T(au[3])}, &uResult);
		     // This reader of uResult is the one difference from the case before it, and it is
		     // enough to turn au[2], au[3] and uResult from unseen to seen.
		     Emit(psBlock, IUCOMP32, {T(uResult), I(0)});
		     auSeen = {au[0], au[1], au[2], au[3], uResult};
	     }},
	    {"a select into a predicate sees every source",
	     [this](std::vector<ZEL_UINT32> &auSeen, std::vector<ZEL_UINT32> &) {
		     CODEBLOCK *psBlock = (psFunc = B.Func(1, "MAIN"))->sCfg.psEntry;
		     ZEL_UINT32 au[4];
		     for (ZEL_UINT32 &u : au) {
			     u = Value(psBlock);
		     }
		     // Emitted without a destination so that a predicate can be set as one. The result is
		     // then no temporary whose own readers could decide about au[2] and au[3], and they
		     // count as seen outright.
		     INST *psSelect = Emit(psBlock, IMOVC_I32, {T(au[0]), T(au[1]), T(au[2]), T(au[3])});
		     SetDestCount(psState, psSelect, 1);
		     SetDest(psState, psSelect, 0, ZOR_REGTYPE_PREDICATE, Pred());
		     auSeen = {au[0], au[1], au[2], au[3]};
	     }},
	    {"a packing to F16 sees only its first source",
	     [this](std::vector<ZEL_UINT32> &auSeen, std::vector<ZEL_UINT32> &auUnseen) {
		     CODEBLOCK *psBlock = (psFunc = B.Func(1, "MAIN"))->sCfg.psEntry;
		     ZEL_UINT32 uA = Value(psBlock), uB = Value(psBlock), uPacked;
		     Emit(psBlock, IPCKF16F32, {T(uA), T(uB)}, &uPacked);
		     auSeen = {uA};
		     auUnseen = {uB};
	     }},
	    {"complex maths of F32 sources sees no NaN bits, of F16 sources it does",
	     [this](std::vector<ZEL_UINT32> &auSeen, std::vector<ZEL_UINT32> &auUnseen) {
		     CODEBLOCK *psBlock = (psFunc = B.Func(1, "MAIN"))->sCfg.psEntry;
		     ZEL_UINT32 uA = Value(psBlock), uB = Value(psBlock), uR1, uR2;
		     Emit(psBlock, IFRCP, {T(uA), I(0)}, &uR1);
		     INST *psF16 = Emit(psBlock, IFRCP, {T(uB), I(0)}, &uR2);
		     // The two reciprocals are alike but for this format, which lives in the instruction's
		     // record and not in the opcode table. An answer taken from the opcode alone would
		     // treat uA and uB the same.
		     GetAF32Params(psState, psF16)->eSrcFormat = FLOAT_FMT_F16;
		     auSeen = {uB};
		     auUnseen = {uA};
	     }},
	    {"function outputs, switch selectors and main outputs are seen, and so are their old values",
	     [this](std::vector<ZEL_UINT32> &auSeen, std::vector<ZEL_UINT32> &auUnseen) {
		     psFunc = B.Func(3, "MAIN");
		     CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
		     B.Switch(psEntry, {B.Block(psFunc, 1), B.Block(psFunc, 2)});
		     B.Uncond(B.Block(psFunc, 1), B.Block(psFunc, 2));
		     ZEL_UINT32 uSelector = Value(psEntry), uOld = Value(psEntry), uUnseenOld = Value(psEntry), uOut, uSum;
		     ARG sSelector = T(uSelector);
		     // The selector belongs to the block and not to an instruction, so a walk over
		     // instruction sources alone would miss it.
		     SetBlockSourceArg(psState, psEntry, &sSelector);
		     // A stored partial write, and a partial write only float arithmetic reads.
		     INST *psPartial = Emit(psEntry, IMOV, {I(1)}, &uOut);
		     // uOld is the value that shows through where the partial write leaves the destination
		     // alone. It is seen because its result is: the store sees uOut, and uOut passes that
		     // on to uOld.
		     SetPartialDestReg(psState, psPartial, 0, ZOR_REGTYPE_TEMP, uOld);
		     INST *psStore = B.Append(B.Block(psFunc, 2), IST);
		     SetSrc(psState, psStore, 12, ZOR_REGTYPE_TEMP, uOut);
		     INST *psUnseen = Emit(psEntry, IFADD, {I(1), I(2)}, &uSum);
		     // The counterpart of uOld: the multiplication is the sole reader of uSum, so neither
		     // uSum nor the old value behind it is seen.
		     SetPartialDestReg(psState, psUnseen, 0, ZOR_REGTYPE_TEMP, uUnseenOld);
		     Emit(psEntry, IFMUL, {T(uSum), T(uSum)}, nullptr);
		     std::vector<ZEL_UINT32> auOutputs = B.Params(psFunc, false, 1);
		     // A register of the main program's output fixed register.
		     ZEL_UINT32 uFixed = Value(B.Block(psFunc, 2));
		     psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
		     FIXED_REG *psOutput =
		         CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_PIXEL_OUTPUT, 0, 1);
		     psOutput->uVRegType = ZOR_REGTYPE_TEMP;
		     // No instruction reads uFixed, so its place in the main program's output register is
		     // what makes it seen.
		     psOutput->auVRegNum[0] = uFixed;
		     auSeen = {uSelector, auOutputs[0], uFixed, uOut, uOld};
		     auUnseen = {uSum, uUnseenOld};
	     }},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		std::vector<ZEL_UINT32> auSeen, auUnseen;
		// The program has to be complete before the loops below, because the first query fixes the
		// sets for the rest of the case.
		Ok([&] { c.fnBuild(auSeen, auUnseen); });
		for (ZEL_UINT32 uTemp : auSeen) {
			EXPECT_FALSE(Unneeded(uTemp)) << "temporary " << uTemp;
		}
		for (ZEL_UINT32 uTemp : auUnseen) {
			EXPECT_TRUE(Unneeded(uTemp)) << "temporary " << uTemp;
		}
		Ok([&] {
			// Sets left over from this case would answer for the temporaries of the next one, so
			// they go along with the program.
			FreeNaNSquashSets(psState, &psSets);
			B.ReleaseAll();
		});
		Chains(true);
	}
}

TEST_F(NaNSquashTest, TemporariesMadeAfterTheFirstQueryAreNotCovered)
{
	ZEL_UINT32 uOld = 0, uNew = 0;
	Ok([&] {
		psFunc = B.Func(1, "MAIN");
		uOld = Value(psFunc->sCfg.psEntry);
	});
	EXPECT_TRUE(Unneeded(uOld));
	Ok([&] { uNew = Value(psFunc->sCfg.psEntry); });
	// Nothing reads uNew, just as nothing reads uOld, yet the answer is the cautious one, since
	// the sets were built before uNew existed.
	EXPECT_FALSE(Unneeded(uNew));
	// The sets stay as the first query built them.
	EXPECT_TRUE(Unneeded(uOld));
}

TEST_F(NaNSquashTest, NonCanonicalNaNsFlowForwards)
{
	ZEL_UINT32 uCanonicalPhi = 0, uMixedPhi = 0, uNoDef = 0, uMove = 0, uSum = 0, uAfterMove = 0;
	Ok([&] {
		ZEL_UINT32 uLeft, uRight;
		INST *psPhi = Diamond(&uLeft, &uRight);
		CODEBLOCK *psJoin = B.Block(psFunc, 3);
		// Both arms' moves may make any NaN; the PHIs below read canonical values only.
		INST *psCanonical = B.Phi(psJoin, {0x7FC00000U, 0x3F800000U});
		// 0x7FC00001 is a NaN whose bits differ from the canonical 0x7FC00000, and one such source
		// is enough to mark the PHI. In the PHI above, 0x3F800000 is 1.0 and no NaN.
		INST *psMixed = B.Phi(psJoin, {0x7FC00000U, 0x7FC00001U});
		uCanonicalPhi = psCanonical->asDest[0].uNumber;
		uMixedPhi = psMixed->asDest[0].uNumber;
		uNoDef = Temp();
		// Both arms move 1.0, yet the result is expected to be marked: a move is judged by being a
		// move and not by its constant, whereas an immediate read directly by a PHI is judged by
		// its value.
		uMove = psPhi->asDest[0].uNumber;
		// Both sources may hold any NaN, so an unmarked uSum shows that the addition itself ends
		// the flow.
		Emit(psJoin, IFADD, {T(uNoDef), T(uMove)}, &uSum);
		Emit(psJoin, IMOV, {T(uSum)}, &uAfterMove);
		ARG sArg = T(uSum);
		// The answer is dropped. The call is made to build psSets, whose sMaybeNaN is read
		// directly below.
		IsNaNSquashUnneeded(psState, &psSets, &sArg);
	});
	auto MaybeNaN = [&](ZEL_UINT32 uTemp) { return BitVectorTree_GetBit(&psSets->sMaybeNaN, uTemp) != 0; };
	EXPECT_FALSE(MaybeNaN(uCanonicalPhi));
	EXPECT_TRUE(MaybeNaN(uMixedPhi));
	EXPECT_TRUE(MaybeNaN(uNoDef)) << "no defining instruction";
	EXPECT_TRUE(MaybeNaN(uMove)) << "a PHI of moved values";
	EXPECT_FALSE(MaybeNaN(uSum)) << "float arithmetic makes the canonical NaN";
	EXPECT_TRUE(MaybeNaN(uAfterMove)) << "a move is no float arithmetic";
	// The walk leaves its work-list marks clear.
	Ok([&] {
		for (ZEL_UINT32 uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
			for (INST *psInst = GetFirstInst(B.Block(psFunc, uBlock)); psInst != nullptr; psInst = GetNextInst(psInst)) {
				EXPECT_FALSE(GetInstFlag(psInst, INST_LOCAL0));
			}
		}
	});
}

} // namespace
