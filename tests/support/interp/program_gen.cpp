/*
 * Builds random structured functions from a seed and can turn one into the state's main program. A
 * generator grows code at the end of one current block, region by region, and takes operands from
 * a scope list of registers whose definitions dominate that block. Branch arms and loop bodies
 * drop their own values from the list when they end and hand on a hash of them through a phi, so
 * their work still reaches the outputs. The random numbers come from one sequence, so adding,
 * removing or reordering a draw changes what follows it. The later functions replace parameters
 * with fixed registers, which needs the function to be complete.
 */
#include "support/interp/program_gen.h"

#include <vector>

#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"
#include "ir/vreg.h"
#include "support/ir_builder.h"
#include "support/usedef_check.h"

namespace {

// The buffer generated loads and stores touch: the high address word is 2,
// the low word a multiple of 4 below 64.
const ZEL_UINT64 GEN_BUFFER_BASE = 0x200000000ULL;
// Must stay a power of two: Memory makes its address mask from this size minus one.
const ZEL_UINT32 GEN_BUFFER_BYTES = 64;

// Holds the state of one function under construction. Emit appends to psCur, and the region
// methods move psCur to the block where code continues after them, so a caller must read psCur
// again after calling Region.
class Generator {
public:
	Generator(ZOR_STATE *psStateIn, HarnessRng &sRngIn, const ProgramGenOptions &sOptionsIn)
	    : psState(psStateIn), B(psStateIn), sRng(sRngIn), sOptions(sOptionsIn)
	{
	}

	FUNC *Build(ZEL_UINT32 uInputs, ZEL_UINT32 uOutputs, ZEL_UINT32 uRegions);

private:
	ZOR_STATE *psState;
	IrBuilder B;
	// A reference, because a callee's generator in CallSite draws from the same sequence as its
	// caller.
	HarnessRng &sRng;
	ProgramGenOptions sOptions;
	FUNC *psFunc = nullptr;
	CODEBLOCK *psCur = nullptr;
	// Temporaries defined in blocks that dominate the current one.
	std::vector<ARG> asScope;

	ARG NewTemp()
	{
		ARG sArg;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, B.Temp(), &sArg);
		return sArg;
	}
	ARG Imm(ZEL_UINT32 uValue)
	{
		ARG sArg;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
		return sArg;
	}
	// Needs a non-empty scope. Build ensures this by defining a constant when the function has no
	// inputs, and the region methods never shrink the scope below the size they found.
	ARG PickValue() { return asScope[sRng.Below(static_cast<ZEL_UINT32>(asScope.size()))]; }
	// A value or, now and then, an immediate.
	ARG Pick()
	{
		if (sRng.Chance(20)) {
			const std::vector<ZEL_UINT32> &auEdges = HarnessEdgeValues();
			return Imm(sRng.Chance(50) ? sRng.Below(9) : auEdges[sRng.Below(static_cast<ZEL_UINT32>(auEdges.size()))]);
		}
		return PickValue();
	}

	// Appends to psCur but leaves the scope alone. Helper values such as addresses, shifted hashes
	// and the loop increment are emitted this way so that later picks cannot choose them.
	INST *Emit(IOPCODE eOpcode, const std::vector<ARG> &asDests, const std::vector<ARG> &asSrcs)
	{
		INST *psInst = B.Inst(eOpcode);
		SetDestCount(psState, psInst, static_cast<ZEL_UINT32>(asDests.size()));
		// The count is only raised. An opcode created with more arguments than given here keeps
		// the extra ones, and the caller has to deal with them, as RandomInst does for source 1 of
		// IFRCP and IFSQRT.
		if (psInst->uArgumentCount < asSrcs.size()) {
			SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(asSrcs.size()));
		}
		for (ZEL_UINT32 uDest = 0; uDest < asDests.size(); uDest++) {
			SetDestFromArg(psState, psInst, uDest, &asDests[uDest]);
		}
		for (ZEL_UINT32 uSrc = 0; uSrc < asSrcs.size(); uSrc++) {
			SetSrcFromArg(psState, psInst, uSrc, &asSrcs[uSrc]);
		}
		AppendInst(psState, psCur, psInst);
		return psInst;
	}
	// A new value, put in scope.
	ARG Def(IOPCODE eOpcode, const std::vector<ARG> &asSrcs, INST **ppsInst = nullptr)
	{
		ARG sDest = NewTemp();
		INST *psInst = Emit(eOpcode, {sDest}, asSrcs);
		// Hands back the instruction, already appended, so that the caller can still set its test
		// type, modifiers or predicate.
		if (ppsInst != nullptr) {
			*ppsInst = psInst;
		}
		asScope.push_back(sDest);
		return sDest;
	}

	void Region(ZEL_UINT32 uDepth);
	void RandomInst();
	void Diamond(ZEL_UINT32 uDepth);
	void Loop(ZEL_UINT32 uDepth);
	void CallSite();
	void Memory();
	ZEL_UINT32 RandomPredicate();
	ZEL_UINT32 RangePredicate();
	ARG Fold(size_t uFrom);
};

const IOPCODE g_aeIntBinary[] = {IUADD32, IIADD32, IUMUL32, IIMUL32, IAND,  IOR,    IXOR,
                                 ISHL,    ISHR,    IASR,    IUMIN32, IIMAX32, IUADD16, IIADD8};
const IOPCODE g_aeIntUnary[] = {INOT, ICOUNTBITS, ILASTSETBIT, IREV, IUMOV16, IIMOV32};

// The table size N is deduced from the array, so a table can grow or shrink without a change to
// the draw.
template <typename T, size_t N>
T PickFrom(HarnessRng &sRng, const T (&aeTable)[N])
{
	return aeTable[sRng.Below(static_cast<ZEL_UINT32>(N))];
}

// The second test runs where the first holds and keeps the first's result
// elsewhere, so together they check 0 <= x <= 1 or 0 < x < 1.
ZEL_UINT32 Generator::RangePredicate()
{
	struct Pair {
		TEST_TYPE eFirst;
		ZEL_UINT32 uFirst;
		TEST_TYPE eSecond;
		ZEL_UINT32 uSecond;
	};
	// The bits of 1.0 as a 32-bit float. Immediates carry raw bits, and the other bound, 0, has
	// the same bits as an integer and as a float.
	const ZEL_UINT32 uOne = 0x3F800000U;
	const Pair asPairs[] = {{TEST_TYPE_LTE, uOne, TEST_TYPE_GTE, 0},
	                        {TEST_TYPE_GTE, 0, TEST_TYPE_LTE, uOne},
	                        {TEST_TYPE_LT, uOne, TEST_TYPE_GT, 0},
	                        {TEST_TYPE_GT, 0, TEST_TYPE_LT, uOne}};
	// Two pairs include the bounds and two exclude them, each with either the upper or the lower
	// bound tested first.
	const Pair &sPair = asPairs[sRng.Below(4)];
	ARG sX = PickValue();
	ARG asPreds[2];
	INST *apsTests[2];
	for (ZEL_UINT32 uTest = 0; uTest < 2; uTest++) {
		InitInstArg(psState, ZOR_REGTYPE_PREDICATE, GetNextPredicateRegister(psState), &asPreds[uTest]);
		apsTests[uTest] = Emit(IFCOMP, {asPreds[uTest]}, {sX, Imm(uTest == 0 ? sPair.uFirst : sPair.uSecond)});
		SetInstTestType(psState, apsTests[uTest], uTest == 0 ? sPair.eFirst : sPair.eSecond);
		SetInstFlag(apsTests[uTest], INST_LOW_PRECISION, ZEL_TRUE);
	}
	// The second test runs only if the first predicate is true; otherwise its destination takes
	// the first predicate's value, which is then false. With the first pair, x = 2.0 fails x <= 1,
	// the second test is skipped and the result is false; x = -1.0 passes the first and fails x >=
	// 0; x = 0.5 passes both.
	SetPredSrc(psState, apsTests[1], asPreds[0].uNumber, ZEL_FALSE);
	SetPartialDest(psState, apsTests[1], 0, &asPreds[0]);
	return asPreds[1].uNumber;
}

ZEL_UINT32 Generator::RandomPredicate()
{
	// The draw comes last in the condition, so with either option off nothing is drawn here and
	// the sequence goes on unchanged.
	if (sOptions.bRangeTests && sOptions.bFloat && sRng.Chance(25)) {
		return RangePredicate();
	}
	ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
	ARG sPred;
	InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uPred, &sPred);
	bool bFloat = sOptions.bFloat && sRng.Chance(30);
	IOPCODE eOpcode = bFloat ? IFCOMP : (sRng.Chance(50) ? IUCOMP32 : IICOMP32);
	INST *psTest = Emit(eOpcode, {sPred}, {PickValue(), Pick()});
	// Test type 0 is never chosen. Integer compares get types 1 to 6, float compares 1 to 8; the
	// conditional moves in RandomInst keep to the same two ranges.
	SetInstTestType(psState, psTest, static_cast<TEST_TYPE>(1 + sRng.Below(bFloat ? 8 : 6)));
	return uPred;
}

// Every random choice is made in its own statement: the order in which a
// call's arguments are evaluated differs between compilers.
void Generator::RandomInst()
{
	INST *psInst = nullptr;
	IOPCODE eOpcode;
	// Cases 0 to 6 are the integer ones and 7 to 11 need bFloat, with 11 landing in the default. A
	// new integer case must therefore be numbered before the float cases, and both limits
	// adjusted.
	switch (sRng.Below(sOptions.bFloat ? 12 : 7)) {
	case 0: {
		if (sRng.Chance(50)) {
			// A subtraction of two values.
			const IOPCODE aeSubs[] = {IUADD32, IIADD32, IFADD};
			// IFADD stands last in the table so that a limit of 2 leaves it out when floats are
			// off.
			eOpcode = aeSubs[sRng.Below(sOptions.bFloat ? 3 : 2)];
			// Two picks in one braced list are still drawn in a fixed order, because the language
			// evaluates the elements of such a list from left to right.
			Def(eOpcode, {PickValue(), PickValue()}, &psInst);
			SetNegateModifier(psState, psInst, 1, ZEL_TRUE);
			break;
		}
		eOpcode = PickFrom(sRng, g_aeIntBinary);
		ARG sDest = NewTemp();
		std::vector<ARG> asDests = {sDest};
		// Now and then the high word or carry as well.
		if ((eOpcode == IUADD32 || eOpcode == IIADD32 || eOpcode == IUMUL32) && sRng.Chance(20)) {
			asDests.push_back(NewTemp());
		}
		psInst = Emit(eOpcode, asDests, {PickValue(), Pick()});
		// Emit was used because the number of destinations varies, so the results are put in scope
		// by hand. The optional second one becomes an ordinary value for later picks.
		asScope.insert(asScope.end(), asDests.begin(), asDests.end());
		if ((eOpcode == IUADD32 || eOpcode == IIADD32) && sRng.Chance(40)) {
			// A subtraction.
			SetNegateModifier(psState, psInst, 1, ZEL_TRUE);
		}
		break;
	}
	case 1:
		eOpcode = PickFrom(sRng, g_aeIntUnary);
		Def(eOpcode, {PickValue()});
		break;
	case 2:
		if (sRng.Chance(50)) {
			Def(IUMAD32, {PickValue(), Pick(), Pick()});
		} else {
			eOpcode = sRng.Chance(50) ? IUBFE : IIBFE;
			Def(eOpcode, {Imm(sRng.Below(33)), Imm(sRng.Below(32)), PickValue()});
		}
		break;
	case 3:
		eOpcode = sRng.Chance(50) ? IMOVC_U32 : IMOVC_I32;
		Def(eOpcode, {PickValue(), Pick(), Pick(), Pick()}, &psInst);
		SetInstTestType(psState, psInst, static_cast<TEST_TYPE>(1 + sRng.Below(6)));
		break;
	case 4: {
		// A predicated move whose false case keeps an older value.
		ZEL_UINT32 uPred = RandomPredicate();
		// Picked before Def puts the new register in scope; afterwards the pick could return the
		// move's own destination as its older value.
		ARG sOld = PickValue();
		Def(IMOV, {Pick()}, &psInst);
		SetPredSrc(psState, psInst, uPred, sRng.Chance(50) ? ZEL_TRUE : ZEL_FALSE);
		SetPartialDest(psState, psInst, 0, &sOld);
		break;
	}
	case 5: {
		ARG sUnused;
		InitInstArg(psState, ZOR_REGTYPE_UNUSEDDEST, 0, &sUnused);
		ARG sResult = NewTemp();
		bool bQuotient = sRng.Chance(50);
		eOpcode = sRng.Chance(50) ? IUDIVMOD32 : IIDIVMOD32;
		ARG sDividend = PickValue();
		ARG sDivisor = Pick();
		if (eOpcode == IIDIVMOD32) {
			// A signed division of a negative value by zero has no defined
			// result; an odd divisor is never zero.
			ARG sOdd = NewTemp();
			Emit(IOR, {sOdd}, {sDivisor, Imm(1)});
			sDivisor = sOdd;
		}
		// Only one of the two results is kept, and the other destination is marked unused. The
		// signed form divides by the picked value with its lowest bit set, so 0 becomes 1 and 6
		// becomes 7; the unsigned form takes the divisor as picked, zero included.
		Emit(eOpcode, {bQuotient ? sResult : sUnused, bQuotient ? sUnused : sResult}, {sDividend, sDivisor});
		asScope.push_back(sResult);
		break;
	}
	case 6:
		eOpcode = sRng.Chance(50) ? IUCOMPMASK32 : IICOMPMASK32;
		Def(eOpcode, {PickValue(), Pick()}, &psInst);
		SetInstTestType(psState, psInst, static_cast<TEST_TYPE>(1 + sRng.Below(6)));
		break;
	case 7: {
		// No IFMIN or IFMAX: their result is open for a NaN, which would leave
		// much of the program undefined.
		const IOPCODE aeOps[] = {IFADD, IFMUL, IFSAT01};
		eOpcode = PickFrom(sRng, aeOps);
		if (eOpcode == IFSAT01) {
			Def(eOpcode, {PickValue()}, &psInst);
			break;
		}
		Def(eOpcode, {PickValue(), Pick()}, &psInst);
		if (eOpcode == IFADD && sRng.Chance(40)) {
			SetNegateModifier(psState, psInst, 1, ZEL_TRUE);
		}
		break;
	}
	case 8:
		Def(IFMAD, {PickValue(), Pick(), Pick()});
		break;
	case 9: {
		const IOPCODE aeOps[] = {IFMOV, IFFRC, IFTRC, IFCEIL};
		eOpcode = PickFrom(sRng, aeOps);
		Def(eOpcode, {PickValue()}, &psInst);
		if (eOpcode != IFCEIL) {
			// The four flags are drawn independently, so they can also occur together on the one
			// source.
			SRC_MOD sMod = {};
			sMod.bNegate = sRng.Chance(40);
			sMod.bAbsolute = sRng.Chance(30);
			sMod.bFlr = sRng.Chance(20);
			sMod.bClamp = sRng.Chance(20);
			SetSourceModifier(psState, psInst, 0, &sMod);
		}
		break;
	}
	case 10:
		eOpcode = sRng.Chance(50) ? IFRCP : IFSQRT;
		Def(eOpcode, {PickValue()}, &psInst);
		// Emit filled only source 0 of these opcodes, so the second source has to be marked unused
		// explicitly.
		SetSrcUnused(psState, psInst, 1);
		break;
	default:
		if (sRng.Chance(50)) {
			Def(IMOVC, {PickValue(), Pick(), Pick(), Pick()}, &psInst);
			SetInstTestType(psState, psInst, static_cast<TEST_TYPE>(1 + sRng.Below(8)));
		} else {
			// A float through a half and back.
			ARG sPacked = Def(IPCK, {PickValue()}, &psInst);
			psInst->u.psPckTo->uParam0 = 9;
			// The packed value stays in scope next to the unpacked one, so later integer
			// instructions can work on its bits. The format number must be the same in the pack
			// and the unpack.
			psInst->u.psPckTo->uParam3 = sRng.Below(2);
			Def(IUNPCK, {sPacked}, &psInst);
			psInst->u.psUnpck->eSrcFormat = 9;
		}
		break;
	}
}

// A hash of every value put in scope from uFrom on, so that all of them reach
// what uses the result. Each step is (acc ^ (acc >> 15)) x K + value: a plain
// XOR or multiply-add would cancel values that depend on each other, such as
// x and ~x, or two values differing only in the sign bit.
ARG Generator::Fold(size_t uFrom)
{
	// Nothing was added, as with an empty else arm: an older value stands in, which needs no new
	// instruction. A single added value is likewise returned as it is.
	if (uFrom >= asScope.size()) {
		return PickValue();
	}
	ARG sAcc = asScope[uFrom];
	size_t uEnd = asScope.size();
	for (size_t uIdx = uFrom + 1; uIdx < uEnd; uIdx++) {
		// The shift brings high bits down before the multiply, which on its own only carries
		// differences upwards. For acc = 0x80000000 the shifted value is 0x10000 and the mixed one
		// 0x80010000, so the sign bit also affects the product from bit 16 up.
		ARG sShifted = NewTemp(), sMixed = NewTemp(), sNext = NewTemp();
		Emit(ISHR, {sShifted}, {sAcc, Imm(15)});
		Emit(IXOR, {sMixed}, {sAcc, sShifted});
		Emit(IUMAD32, {sNext}, {sMixed, Imm(0x9E3779B1U), asScope[uIdx]});
		sAcc = sNext;
	}
	return sAcc;
}

void Generator::Diamond(ZEL_UINT32 uDepth)
{
	ZEL_UINT32 uPred = RandomPredicate();
	CODEBLOCK *psThen = B.NewBlock(psFunc);
	CODEBLOCK *psElse = B.NewBlock(psFunc);
	CODEBLOCK *psJoin = B.NewBlock(psFunc);
	B.Cond(psCur, psThen, psElse, uPred);
	// Everything added beyond this size belongs to one arm. It does not dominate the other arm or
	// the join, so the scope is cut back to this size after each arm.
	size_t uSave = asScope.size();
	ARG asArm[2];
	CODEBLOCK *apsArmEnd[2];
	CODEBLOCK *apsArmStart[2] = {psThen, psElse};
	for (ZEL_UINT32 uArm = 0; uArm < 2; uArm++) {
		psCur = apsArmStart[uArm];
		// The else arm is empty now and then.
		if (uArm == 0 || sRng.Chance(70)) {
			Region(uDepth + 1);
		}
		// Folded before the scope is cut back, and while psCur is still the arm's last block, so
		// the hash is computed inside the arm.
		asArm[uArm] = Fold(uSave);
		// A nested diamond or loop leaves psCur in a different block from the one the arm started
		// in. The edge to the join and the phi argument must both use this last block.
		apsArmEnd[uArm] = psCur;
		asScope.resize(uSave);
	}
	B.Uncond(apsArmEnd[0], psJoin);
	B.Uncond(apsArmEnd[1], psJoin);
	psCur = psJoin;
	ARG sMerged = NewTemp();
	// Made after both edges to the join, since each argument is attached to the edge from one
	// arm's end.
	INST *psPhi = EmitPhiInst(psState, psJoin, nullptr, &sMerged);
	SetPhiArgForEdge(psState, psPhi, apsArmEnd[0], 0, &asArm[0]);
	SetPhiArgForEdge(psState, psPhi, apsArmEnd[1], 0, &asArm[1]);
	asScope.push_back(sMerged);
}

void Generator::Loop(ZEL_UINT32 uDepth)
{
	CODEBLOCK *psPre = psCur;
	// A trip count of 0 to 4, or 0 to 3 by instance.
	ARG sTrip = Imm(sRng.Below(5));
	if (sRng.Chance(60)) {
		sTrip = NewTemp();
		Emit(IAND, {sTrip}, {PickValue(), Imm(3)});
	}
	// Picked while the scope holds only values from before the loop, because it enters the
	// header's phi along the edge from psPre.
	ARG sInit = PickValue();
	CODEBLOCK *psHeader = B.NewBlock(psFunc);
	CODEBLOCK *psBody = B.NewBlock(psFunc);
	CODEBLOCK *psExit = B.NewBlock(psFunc);
	// The registers are allotted now because the header's test and the body read them before the
	// phis that define them can be completed.
	ARG sI = NewTemp(), sAcc = NewTemp(), sINext = NewTemp();
	B.Uncond(psPre, psHeader);

	psCur = psHeader;
	ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
	ARG sPred;
	InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uPred, &sPred);
	// The test comes before the body, so a trip count of 0 skips it and sAcc stays at sInit. With
	// a trip count of 3 the body runs for sI = 0, 1 and 2.
	INST *psTest = Emit(IUCOMP32, {sPred}, {sI, sTrip});
	SetInstTestType(psState, psTest, TEST_TYPE_LT);
	B.Cond(psHeader, psBody, psExit, uPred);

	size_t uSave = asScope.size();
	asScope.push_back(sI);
	asScope.push_back(sAcc);
	psCur = psBody;
	Region(uDepth + 1);
	// sI and sAcc sit at the start of this range, so the next accumulator depends on the counter,
	// on the previous accumulator and on what the body left in scope.
	ARG sAccNext = Fold(uSave);
	Emit(IUADD32, {sINext}, {sI, Imm(1)});
	CODEBLOCK *psBodyEnd = psCur;
	B.Uncond(psBodyEnd, psHeader);
	// The body's values must not be used after the loop, since the body may not have run at all.
	asScope.resize(uSave);

	// The phis come last because one argument of each belongs to the back edge, whose source block
	// is known only once the body is built.
	INST *psPhiI = EmitPhiInst(psState, psHeader, nullptr, &sI);
	INST *psPhiAcc = EmitPhiInst(psState, psHeader, nullptr, &sAcc);
	ARG sZero = Imm(0);
	SetPhiArgForEdge(psState, psPhiI, psPre, 0, &sZero);
	SetPhiArgForEdge(psState, psPhiI, psBodyEnd, 0, &sINext);
	SetPhiArgForEdge(psState, psPhiAcc, psPre, 0, &sInit);
	SetPhiArgForEdge(psState, psPhiAcc, psBodyEnd, 0, &sAccNext);

	psCur = psExit;
	// Both are defined in the header, which dominates the exit, so they remain usable. After the
	// loop sI equals the trip count and sAcc holds the last accumulated hash.
	asScope.push_back(sI);
	asScope.push_back(sAcc);
}

void Generator::CallSite()
{
	ProgramGenOptions sCalleeOptions = sOptions;
	// Build starts its regions at depth 0, where calls are allowed, so leaving this on would let
	// callees generate callees of their own.
	sCalleeOptions.bCalls = false;
	sCalleeOptions.bMemory = false;
	sCalleeOptions.uMaxDepth = 1;
	ZEL_UINT32 uInputs = 1 + sRng.Below(3);
	ZEL_UINT32 uOutputs = 1 + sRng.Below(2);
	// The callee gets its own scope and current block, so it cannot name the caller's registers;
	// values pass only through the arguments and results.
	Generator sCallee(psState, sRng, sCalleeOptions);
	FUNC *psCallee = sCallee.Build(uInputs, uOutputs, 2);

	// The call has a block to itself.
	CODEBLOCK *psCallBlock = B.NewBlock(psFunc);
	CODEBLOCK *psNext = B.NewBlock(psFunc);
	B.Uncond(psCur, psCallBlock);
	INST *psCall = B.Call(psCallBlock, psCallee);
	SetArgumentCount(psState, psCall, uInputs);
	SetDestCount(psState, psCall, uOutputs);
	for (ZEL_UINT32 uIn = 0; uIn < uInputs; uIn++) {
		ARG sSrc = Pick();
		SetSrcFromArg(psState, psCall, uIn, &sSrc);
	}
	// Results enter the scope only after the arguments have been picked, so the call cannot read
	// its own results.
	for (ZEL_UINT32 uOut = 0; uOut < uOutputs; uOut++) {
		ARG sDest = NewTemp();
		SetDestFromArg(psState, psCall, uOut, &sDest);
		asScope.push_back(sDest);
	}
	B.Uncond(psCallBlock, psNext);
	psCur = psNext;
}

void Generator::Memory()
{
	ARG asAddress[2] = {NewTemp(), Imm(static_cast<ZEL_UINT32>(GEN_BUFFER_BASE >> 32))};
	// The mask is 63 & ~3 = 60, which gives offsets 0, 4, up to 60, so a four-byte access ends
	// within the 64 bytes. A picked value of 77 becomes offset 12.
	Emit(IAND, {asAddress[0]}, {PickValue(), Imm((GEN_BUFFER_BYTES - 1) & ~3U)});
	bool bLoad = sRng.Chance(50);
	INST *psAccess = EmitLoadStore(psState, psCur, nullptr, nullptr, bLoad ? ZEL_TRUE : ZEL_FALSE, 0, 1, LONG_SIZE,
	                               asAddress, 0, ZOR_SIGNEDNESS_SIGNED | ZOR_SIGNEDNESS_UNSIGNED, nullptr, 1,
	                               ZOR_SIGNEDNESS_UNSIGNED);
	if (bLoad) {
		ARG sDest = NewTemp();
		SetDestFromArg(psState, psAccess, 0, &sDest);
		asScope.push_back(sDest);
	} else {
		ARG sData = PickValue();
		SetSrcFromArg(psState, psAccess, 12, &sData);
	}
}

// Adds one piece of code at psCur. Nesting ends because Diamond and Loop are entered only below
// uMaxDepth and pass on a depth one higher. A kind that is switched off or too deep becomes a run
// of one to four plain instructions, so a region is never empty. Calls appear only at depth 0,
// outside arms and loop bodies.
void Generator::Region(ZEL_UINT32 uDepth)
{
	bool bNest = uDepth < sOptions.uMaxDepth;
	ZEL_UINT32 uKind = sRng.Below(10);
	if (uKind == 0 && bNest && sOptions.bDiamonds) {
		Diamond(uDepth);
	} else if (uKind == 1 && bNest && sOptions.bLoops) {
		Loop(uDepth);
	} else if (uKind == 2 && sOptions.bCalls && uDepth == 0) {
		CallSite();
	} else if (uKind == 3 && sOptions.bMemory) {
		Memory();
	} else {
		ZEL_UINT32 uCount = 1 + sRng.Below(4);
		for (ZEL_UINT32 uInst = 0; uInst < uCount; uInst++) {
			RandomInst();
		}
	}
}

// Call it once per object: the scope is not cleared, so a second function would pick registers
// defined in the first.
FUNC *Generator::Build(ZEL_UINT32 uInputs, ZEL_UINT32 uOutputs, ZEL_UINT32 uRegions)
{
	psFunc = B.Func(2);
	// Block 1 is kept as the exit and block 0 is where generation starts; they are joined only at
	// the end, from whatever block psCur has reached.
	CODEBLOCK *psExitBlock = B.Block(psFunc, 1);
	psCur = B.Block(psFunc, 0);
	for (ZEL_UINT32 uTemp : B.Params(psFunc, true, uInputs)) {
		ARG sArg;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &sArg);
		asScope.push_back(sArg);
	}
	std::vector<ZEL_UINT32> auOutputs = B.Params(psFunc, false, uOutputs);
	if (asScope.empty()) {
		Def(IMOV, {Imm(sRng.Below(100))});
	}
	for (ZEL_UINT32 uRegion = 0; uRegion < uRegions; uRegion++) {
		Region(0);
	}
	for (ZEL_UINT32 uOut = 0; uOut < uOutputs; uOut++) {
		// The first output hashes the whole remaining scope, so a wrong value there is likely to
		// show in it. Further outputs copy one value each.
		ARG sValue = uOut == 0 ? Fold(0) : PickValue();
		ARG sOut;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, auOutputs[uOut], &sOut);
		Emit(IMOV, {sOut}, {sValue});
	}
	B.Uncond(psCur, psExitBlock);
	return psFunc;
}

} // namespace

// The harness seed is separate from the seed that generated the program, so one program can be run
// with several. The buffer is described only if the program was generated with memory accesses.
HarnessCase GeneratedProgram::HarnessCaseFor(ZEL_UINT64 uHarnessSeed) const
{
	HarnessCase sCase;
	sCase.psMain = psMain;
	sCase.uSeed = uHarnessSeed;
	if (uBufferBytes != 0) {
		sCase.asBuffers.emplace_back(uBufferBase, uBufferBytes);
	}
	return sCase;
}

GeneratedProgram GenerateProgram(ZOR_STATE *psState, ZEL_UINT64 uSeed, const ProgramGenOptions &sOptions)
{
	HarnessRng sRng(uSeed);
	Generator sGenerator(psState, sRng, sOptions);
	GeneratedProgram sProgram;
	sProgram.uSeed = uSeed;
	sProgram.psMain = sGenerator.Build(sOptions.uInputs, sOptions.uOutputs, sOptions.uRegions);
	if (sOptions.bMemory) {
		sProgram.uBufferBase = GEN_BUFFER_BASE;
		sProgram.uBufferBytes = GEN_BUFFER_BYTES;
	}
	return sProgram;
}

// The function's parameters of one kind as one fixed register of the main program.
static void ParamsToFixedReg(ZOR_STATE *psState, FUNC *psFunc, bool bInputs)
{
	FUNC_PARAMS *psParams = bInputs ? &psFunc->sIn : &psFunc->sOut;
	const ZEL_UINT32 uCount = psParams->uCount;
	if (uCount == 0) {
		return;
	}
	// The register numbers are copied out first, because the parameter entries holding them are
	// removed below.
	std::vector<ZEL_UINT32> auRegs;
	const ZEL_UINT32 uType = psParams->asArray[0].uType;
	for (ZEL_UINT32 i = 0; i < uCount; i++) {
		// A fixed register has a single uVRegType for all its elements, so parameters of mixed
		// types cannot share one.
		ZOR_ASSERT(psParams->asArray[i].uType == uType);
		auRegs.push_back(psParams->asArray[i].uNumber);
	}
	std::vector<ZEL_BOOL> abAll(uCount, ZEL_TRUE);
	RemoveFuncParameters(psState, psFunc, bInputs ? ZEL_TRUE : ZEL_FALSE, abAll.data());
	FIXED_REG *psFixedReg =
	    CreateFixedReg(psState, PROGRAM_MAIN, bInputs ? FIXED_REG_LOCATION_INPUT : FIXED_REG_LOCATION_OUTPUT,
	                   bInputs ? ZOR_REGTYPE_VERTEX_INPUT : ZOR_REGTYPE_PIXEL_OUTPUT, 0, uCount);
	psFixedReg->uVRegType = uType;
	for (ZEL_UINT32 i = 0; i < uCount; i++) {
		psFixedReg->auVRegNum[i] = auRegs[i];
		// The program start defines the inputs and the program end uses the outputs. The fixed
		// register takes over these roles from the removed parameters.
		if (bInputs) {
			UseDefSetFixedRegDef(psState, psFixedReg, i);
		} else {
			UseDefSetFixedRegUse(psState, psFixedReg, i);
		}
	}
}

// The fixed-register lists, psFunc as the main program, and an empty
// secondary program when there is none.
static void SetUpMainProgram(ZOR_STATE *psState, FUNC *psFunc)
{
	// Lists and a secondary program that already exist are kept, so the state may have been partly
	// set up before.
	for (ZEL_UINT32 eProgram : {PROGRAM_MAIN, PROGRAM_SECONDARY}) {
		if (psState->apsProgram[eProgram] == nullptr) {
			psState->apsProgram[eProgram] = AllocFixedRegList(psState);
		}
	}
	psFunc->pchDesc = "MAIN";
	psFunc->eProgram = PROGRAM_MAIN;
	psState->psMainFirstFragment = psFunc;
	psState->psMainLastFragment = psFunc;
	if (psState->psConstCalcProg == nullptr) {
		FUNC *psSecondary = CreateFunction(psState, "SECONDARY UPDATE");
		psSecondary->eProgram = PROGRAM_SECONDARY;
		psState->psConstCalcProg = psSecondary;
	}
}

// The set-up goes first so that the main program's fixed-register list exists before registers are
// created for it.
void MakeMainProgram(ZOR_STATE *psState, FUNC *psFunc)
{
	SetUpMainProgram(psState, psFunc);
	ParamsToFixedReg(psState, psFunc, true);
	ParamsToFixedReg(psState, psFunc, false);
}

// Unlike MakeMainProgram, this leaves both parameter lists in place and adds a fixed register for
// the outputs only, naming the same registers as the output parameters. Without outputs no fixed
// register is made.
void MakeMainProgramKeepingParams(ZOR_STATE *psState, FUNC *psFunc)
{
	SetUpMainProgram(psState, psFunc);
	const ZEL_UINT32 uCount = psFunc->sOut.uCount;
	if (uCount == 0) {
		return;
	}
	FIXED_REG *psFixedReg =
	    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_PIXEL_OUTPUT, 0, uCount);
	psFixedReg->uVRegType = psFunc->sOut.asArray[0].uType;
	for (ZEL_UINT32 uOut = 0; uOut < uCount; uOut++) {
		ZOR_ASSERT(psFunc->sOut.asArray[uOut].uType == psFixedReg->uVRegType);
		psFixedReg->auVRegNum[uOut] = psFunc->sOut.asArray[uOut].uNumber;
		UseDefSetFixedRegUse(psState, psFixedReg, uOut);
	}
}

GeneratedProgram GenerateMainProgram(ZOR_STATE *psState, ZEL_UINT64 uSeed, bool bDiamonds)
{
	IrBuilder sBuilder(psState);
	sBuilder.SetCodeGenerated();
	// Turned on before any instruction is built, since MakeMainProgram later records the defs and
	// uses of the fixed registers.
	EnableUseDefInfo(psState, true);
	ProgramGenOptions sOptions;
	sOptions.uRegions = 6;
	sOptions.bCalls = false;
	sOptions.bDiamonds = bDiamonds;
	GeneratedProgram sProgram = GenerateProgram(psState, uSeed, sOptions);
	MakeMainProgram(psState, sProgram.psMain);
	return sProgram;
}

// Needs the main program's fixed-register list, so a main program must have been set up first.
// Outputs are left unbound. Each input register is placed from number 0, which suits the single
// one that MakeMainProgram creates.
void BindMainInputsToTemporaries(ZOR_STATE *psState)
{
	FIXED_REG_LIST *psList = psState->apsProgram[PROGRAM_MAIN];
	for (ZOR_LIST_ENTRY *psEntry = psList->sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT) {
			ModifyFixedRegPhysicalReg(psState, psFixedReg, ZOR_REGTYPE_HWTEMP, 0);
		}
	}
}
