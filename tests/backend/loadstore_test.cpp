// Final load and store forms, run on the interpreter before and after: bounds
// checks, register-array bursts and flat addresses; and the shapes of the
// flat-access forms.
#include <functional>
#include <string>
#include <vector>

#include "backend/loadstore.h"
#include "ir/emit.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vec_array.h"
#include "support/interp/harness.h"
#include "support/interp/ir_print.h"
#include "support/ir_block_fixture.h"

namespace {

// Each test builds a small IR function, applies one load/store rewrite to it, and then checks what
// it computes, what shape it has, or which abort it raises. The tests of meaning pass the function
// and a rewrite callback to Check, which has the harness interpret it before and after. They keep
// a pointer to the built instruction, so the rewrite and the later checks act on the same one. The
// shape tests call the rewrite directly and walk the neighbouring instructions and blocks.
// Functions are built in the fixture's shared compiler state, so looping tests free them before
// the next case.
constexpr ZEL_UINT64 kBufferBase = 0x1000;
constexpr ZEL_UINT32 kBufferBytes = 64;

// Shared helpers for building operands and accesses in psState. Op2 and Const append to the given
// block at once, so the order of the calls is the order of the instructions. NewAccess leaves its
// instruction out of any block, and the caller appends it once its operands are set.
class LoadStoreTest : public IrBlockTest {
public:
	ARG Imm(ZEL_UINT32 uValue)
	{
		ARG sArg;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
		return sArg;
	}
	ARG Tmp(ZEL_UINT32 uNumber) { return Arg(ZOR_REGTYPE_TEMP, uNumber); }

	// dest = src op immediate, appended.
	ARG Op2(CODEBLOCK *psBlock, IOPCODE eOpcode, const ARG &sSrc, ZEL_UINT32 uImm)
	{
		ARG sDest = Tmp(Temp());
		ARG sImm = Imm(uImm);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, eOpcode, &sDest, &sSrc, &sImm);
		return sDest;
	}

	// Puts a constant in a temporary through a move, so the instruction that uses it has a
	// register operand and not an immediate. The burst tests rely on this to hide a count from the
	// rewrite.
	ARG Const(CODEBLOCK *psBlock, ZEL_UINT32 uValue)
	{
		ARG sDest = Tmp(Temp());
		ARG sImm = Imm(uValue);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &sImm);
		return sDest;
	}

	// Marks every source as unused first, so a test sets just the slots its case needs and the
	// rest read as absent. An access whose range slots stay unused therefore has no range to
	// check.
	INST *NewAccess(IOPCODE eOpcode)
	{
		INST *psInst = B.Inst(eOpcode);
		for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
			SetSrcUnused(psState, psInst, uArg);
		}
		return psInst;
	}

	// Runs fnPass between two interpretations of psFunc over the same kind of inputs and reports
	// whether they agree. Callers also require uTrialsCompared to be above zero, since a report
	// with no compared trial would prove nothing.
	HarnessReport Check(FUNC *psFunc, const std::vector<std::pair<ZEL_UINT64, ZEL_UINT32>> &asBuffers,
	                    const std::function<void(ZOR_STATE *)> &fnPass, ZEL_UINT32 uTrials = 24)
	{
		HarnessCase sCase;
		sCase.psMain = psFunc;
		sCase.asBuffers = asBuffers;
		sCase.uTrials = uTrials;
		return CheckPassKeepsMeaning(psState, sCase, fnPass);
	}

	static void LowerAll(ZOR_STATE *psPassState, IOPCODE eOpcode)
	{
		ForAllInstsWithOpcode(
		    psPassState, eOpcode, [](ZOR_STATE *psS, INST *psInst, void *) { LowerLoadStoreInst(psS, psInst); },
		    nullptr);
	}
};

/* Bounds-checked accesses */

struct BoundsCase {
	const char *pszName;
	IOPCODE eOpcode;
	// 0 unpredicated, 1 on the predicate, 2 on its negation.
	ZEL_UINT32 ePred;
	// A predicated load keeps its old value.
	bool bKeep;
	// The offset is a register (else the immediate 0).
	bool bOffset;
};

// Inputs: 0 the address index, 1 the predicate, 2 the range size, 3 a kept
// value, 4 data. The buffer runs over 4 to 35 bytes from its start, so some
// accesses lie outside it.
FUNC *BuildBoundedAccess(LoadStoreTest &t, ZOR_STATE *psState, IrBuilder &B, const BoundsCase &sCase, INST **ppsAccess)
{
	FUNC *psFunc = B.Func();
	std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 5);
	// A store produces no register result, so its function has no output and its effect shows only
	// in the buffer.
	std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, sCase.eOpcode == IST ? 0 : 1);
	CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
	// The index is cut to 0 to 7, so the address is the buffer start plus 0 to 28 bytes. With the
	// register offset of 4 the last byte touched is 35, still inside the 64-byte buffer. An access
	// outside its range thus still hits real memory, and a missing check shows up as a changed
	// result.
	ARG sIndex = t.Op2(psBlock, IAND, t.Tmp(auIn[0]), 7);
	ARG sLow = t.Tmp(B.Temp());
	ARG sFour = t.Imm(4), sBase = t.Imm(static_cast<ZEL_UINT32>(kBufferBase));
	EmitInst3Src(psState, psBlock, nullptr, nullptr, IUMAD32, &sLow, &sIndex, &sFour, &sBase);
	ARG sStart = t.Const(psBlock, static_cast<ZEL_UINT32>(kBufferBase));
	// The size is (input 2 & 31) + 4, which gives 4 to 35 bytes. As it comes from an input it can
	// differ between instances, so this is not the uniform range that the lowering leaves alone.
	ARG sSize = t.Op2(psBlock, IUADD32, t.Op2(psBlock, IAND, t.Tmp(auIn[2]), 31), 4);
	ARG sPredBit = t.Op2(psBlock, IAND, t.Tmp(auIn[1]), 1);
	ARG sPred;
	ARG sZero = t.Imm(0);
	// The predicate is true when the low bit of input 1 is 0, so input 1 = 0 runs a plainly
	// predicated access and skips a negated one.
	EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, IUCOMP32, &sPred, TEST_TYPE_EQ, &sPredBit, &sZero);
	// Input 0 also drives the offset: bit 2 of it gives 0 or 4. Index 5, for example, reads byte
	// 20 plus 4, so byte 24. A check that ignored the offset would accept some accesses that end
	// past the range.
	ARG sOffset = sCase.bOffset ? t.Op2(psBlock, IAND, t.Tmp(auIn[0]), 4) : sZero;

	INST *psInst = t.NewAccess(sCase.eOpcode);
	// A store has its address pair in sources 2 and 3, while a load and an atomic have it in 0 and
	// 1.
	ZEL_UINT32 uAddress = sCase.eOpcode == IST ? 2 : 0;
	SetSrcFromArg(psState, psInst, uAddress, &sLow);
	// The address is a low and a high word. The buffer base fits in 32 bits, so the high word is
	// zero, as it is for the range start below.
	SetSrc(psState, psInst, uAddress + 1, ZOR_REGTYPE_IMMEDIATE, 0);
	SetSrcFromArg(psState, psInst, GetMemDynOffsetArgIdx(psInst), &sOffset);
	// An atomic has another operand layout: its data is source 3, and it takes no data size here.
	// A store's data is source 12.
	if (sCase.eOpcode == IMEMATOM) {
		SetArgumentCount(psState, psInst, 8);
		psInst->u.psMemAtomic->eOperation = 1;
		ARG sData = t.Tmp(auIn[4]);
		SetSrcFromArg(psState, psInst, 3, &sData);
		SetSrcUnused(psState, psInst, 4);
		AddMemDepAny(psState, psInst, 6);
	} else {
		SetMemLoadStoreDataSize(psState, psInst, 4);
		if (sCase.eOpcode == IST) {
			ARG sData = t.Tmp(auIn[4]);
			SetSrcFromArg(psState, psInst, 12, &sData);
		}
	}
	ARG asStart[2] = {sStart, sZero};
	SetMemStartAddrSrcs(psState, psInst, asStart);
	SetMemBufferSizeSrc(psState, psInst, &sSize);
	if (sCase.eOpcode != IST) {
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, auOut[0]);
		if (sCase.bKeep) {
			ARG sKept = t.Tmp(auIn[3]);
			// Names the value the destination holds when the predicate stops the load. This
			// differs from a load that runs but falls outside its range, which gives 0.
			SetPartialDest(psState, psInst, 0, &sKept);
		}
	}
	if (sCase.ePred != 0) {
		SetPredSrc(psState, psInst, sPred.uNumber, sCase.ePred == 2 ? ZEL_TRUE : ZEL_FALSE);
	}
	AppendInst(psState, psBlock, psInst);
	*ppsAccess = psInst;
	return psFunc;
}

const BoundsCase g_asBoundsCases[] = {
    {"load", ILD, 0, false, false},
    {"load at an offset", ILD, 0, false, true},
    {"predicated load", ILD, 1, false, false},
    {"negated load keeping its value", ILD, 2, true, true},
    {"load keeping its value", ILD, 1, true, false},
    {"store", IST, 0, false, false},
    {"predicated store at an offset", IST, 1, false, true},
    {"negated store", IST, 2, false, false},
    {"atomic", IMEMATOM, 0, false, false},
    {"negated atomic at an offset", IMEMATOM, 2, false, true},
    {"predicated atomic keeping its value", IMEMATOM, 1, true, false},
};

TEST_F(LoadStoreTest, BoundsCheckedAccessesKeepTheirMeaning)
{
	for (const BoundsCase &sCase : g_asBoundsCases) {
		SCOPED_TRACE(sCase.pszName);
		FUNC *psFunc = nullptr;
		INST *psAccess = nullptr;
		Ok([&] { psFunc = BuildBoundedAccess(*this, psState, B, sCase, &psAccess); });
		// Read before the rewrite, because the rewrite has to merge its range test into the
		// predicate without turning its sense round.
		ZEL_BOOL bNegate = GetInstFlag(psAccess, INST_PRED_NEG);
		HarnessReport sReport = Check(psFunc, {{kBufferBase, kBufferBytes}}, [&](ZOR_STATE *psPassState) {
			EXPECT_TRUE(LowerLoadStoreInst(psPassState, psAccess));
		});
		EXPECT_TRUE(sReport.bSame) << sReport.sText;
		EXPECT_GT(sReport.uTrialsCompared, 0U);
		// The range is gone and the predicate keeps its sense.
		EXPECT_EQ(psAccess->asArg[GetMemStartAddrArgIdx(psAccess)].uType, ZOR_REGTYPE_UNUSEDSOURCE);
		EXPECT_EQ(psAccess->asArg[GetMemBufferSizeArgIdx(psAccess)].uType, ZOR_REGTYPE_UNUSEDSOURCE);
		// This holds for the unpredicated cases too: the range test itself becomes their
		// predicate.
		EXPECT_EQ(psAccess->sPredSrc.uType, ZOR_REGTYPE_PREDICATE);
		EXPECT_EQ(GetInstFlag(psAccess, INST_PRED_NEG), bNegate);
		Ok([&] { B.FreeAllFuncs(); });
	}
}

// After the rewrite, an access outside its range: a load gives 0 or the
// value it keeps, a store and an atomic leave memory alone.
TEST_F(LoadStoreTest, OutOfRangeAccessesAreSuppressed)
{
	struct Case {
		BoundsCase sAccess;
		// Input 1: 0 makes the predicate true.
		ZEL_UINT32 uPredInput;
		// What the output holds: 0, or the kept value (input 3).
		bool bKeptValue;
	};
	const Case asCases[] = {
	    {{"load", ILD, 0, false, false}, 0, false},
	    {{"predicated load, predicate true", ILD, 1, true, false}, 0, false},
	    {{"predicated load, predicate false", ILD, 1, true, false}, 1, true},
	    {{"negated load, predicate false", ILD, 2, true, false}, 0, true},
	    {{"store", IST, 0, false, false}, 0, false},
	    {{"atomic", IMEMATOM, 0, false, false}, 0, false},
	    {{"negated atomic, runs", IMEMATOM, 2, false, false}, 1, false},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.sAccess.pszName);
		FUNC *psFunc = nullptr;
		INST *psAccess = nullptr;
		Ok([&] {
			// The rewrite runs while the function is built, so the interpreter sees only the
			// rewritten form. The expected values are absolute and not a comparison with the form
			// before.
			psFunc = BuildBoundedAccess(*this, psState, B, sCase.sAccess, &psAccess);
			LowerLoadStoreInst(psState, psAccess);
		});
		Interp sInterp(psState, 1);
		// The fill makes a load that slips through return 0x5A5A5A5A, which can be mistaken
		// neither for 0 nor for the kept 0xCAFE.
		std::vector<ZEL_UINT8> abMemory(kBufferBytes, 0x5A);
		sInterp.AddBuffer(kBufferBase, abMemory);
		// Address index 7 (byte 28) against a range of 4 bytes.
		const ZEL_UINT32 auInputs[] = {7, sCase.uPredInput, 0, 0xCAFE, 9};
		for (ZEL_UINT32 uInput = 0; uInput < 5; uInput++) {
			sInterp.SetInput(0, uInput, auInputs[uInput]);
		}
		InterpResult sResult = sInterp.Run(psFunc);
		ASSERT_TRUE(sResult.Ok()) << sResult.Describe() << PrintFunc(psFunc);
		if (sCase.sAccess.eOpcode != IST) {
			InterpValue sOut = sInterp.Output(0, 0);
			ASSERT_TRUE(sOut.bDefined);
			EXPECT_EQ(sOut.uBits, sCase.bKeptValue ? 0xCAFEU : 0U);
		}
		// Compared for loads as well as for stores and atomics: no case may change a byte.
		EXPECT_EQ(sInterp.Buffer(0).abBytes, abMemory);
		Ok([&] { B.FreeAllFuncs(); });
	}
}

// A range whose start and size are the same in every instance is left to
// the hardware; an atomic made without a range has nothing to check.
TEST_F(LoadStoreTest, UniformRangesAndAtomicsWithoutRangesAreLeftAlone)
{
	Ok([&] {
		FUNC *psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		INST *psLoad = NewAccess(ILD);
		SetMemLoadStoreDataSize(psState, psLoad, 4);
		SetDest(psState, psLoad, 0, ZOR_REGTYPE_TEMP, Temp());
		// Start and size are immediates, so they are the same in every instance.
		ARG asStart[2] = {Imm(0x1000), Imm(0)};
		SetMemStartAddrSrcs(psState, psLoad, asStart);
		ARG sSize = Imm(16);
		SetMemBufferSizeSrc(psState, psLoad, &sSize);
		AppendInst(psState, psBlock, psLoad);
		INST *psAtomic = NewAccess(IMEMATOM);
		SetDest(psState, psAtomic, 0, ZOR_REGTYPE_TEMP, Temp());
		AppendInst(psState, psBlock, psAtomic);
		EXPECT_FALSE(LowerLoadStoreInst(psState, psLoad));
		EXPECT_FALSE(LowerLoadStoreInst(psState, psAtomic));
		// Two instructions in the block show that no range test was added beside the two accesses.
		EXPECT_EQ(BlockInsts(psBlock).size(), 2U);
	});
}

/* Register-array bursts */

constexpr ZEL_UINT64 kArraySource = 0x10000;
// The two buffers start 0x10000 apart and are 0x2200 bytes long, so they do not overlap. Each has
// room for the largest burst, 6001 bytes, with the 16-byte offset.
constexpr ZEL_UINT64 kArrayTarget = 0x20000;
constexpr ZEL_UINT32 kArrayBytes = 0x2200;
constexpr ZEL_UINT32 kArrayRegs = 0x900;

// Fills a register array from one buffer with a burst of the count, stores
// it to another with a burst of the same count, and returns elements around
// every 2048-byte boundary. A count of ZOR_UNDEF is a register holding
// uRunTime.
FUNC *BuildArrayBursts(LoadStoreTest &t, ZOR_STATE *psState, IrBuilder &B, ZEL_UINT32 uCount, ZEL_UINT32 uRunTime,
                       bool bOffsets, std::vector<INST *> *papsBursts)
{
	ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_SHARED, kArrayRegs);
	FUNC *psFunc = B.Func();
	// The bursts start at element 1, and an element is 4 bytes. Byte 2048 of a burst is therefore
	// element 1 + 512 = 513, and byte 4096 is element 1025, where a second and a third piece would
	// begin. Element 0 lies before the burst, and 2047 lies past even the 6001-byte one, which
	// ends in element 1501, so both show writes that stray.
	const std::vector<ZEL_UINT32> auReads = {0, 1, 511, 512, 513, 1023, 1024, 1025, 1026, 2047};
	std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, static_cast<ZEL_UINT32>(auReads.size()));
	CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
	// A run-time count goes through a register, so the rewrite must handle it without knowing its
	// value.
	ARG sCount = uCount == ZOR_UNDEF ? t.Const(psBlock, uRunTime) : t.Imm(uCount);
	ARG sOffset = bOffsets ? t.Const(psBlock, 16) : t.Imm(0);
	ARG sIndex = t.Imm(bOffsets ? 8 : 0);
	// The load comes first, because the store writes out what the load put in the array.
	for (bool bLoad : {true, false}) {
		INST *psInst = t.NewAccess(bLoad ? ILD : IST);
		ZEL_UINT32 uAddress = bLoad ? 0 : 2;
		// The burst count is source 3 of a load and source 0 of a store, and the check of the
		// remaining counts below uses the same positions.
		ZEL_UINT32 uBurst = bLoad ? 3 : 0;
		SetSrc(psState, psInst, uAddress, ZOR_REGTYPE_IMMEDIATE,
		       static_cast<ZEL_UINT32>(bLoad ? kArraySource : kArrayTarget));
		SetSrc(psState, psInst, uAddress + 1, ZOR_REGTYPE_IMMEDIATE, 0);
		SetSrcFromArg(psState, psInst, GetMemDynOffsetArgIdx(psInst), &sOffset);
		SetSrcFromArg(psState, psInst, uBurst, &sCount);
		SetSrc(psState, psInst, uBurst + 1, ZOR_REGTYPE_IMMEDIATE, 1);
		SetSrcFromArg(psState, psInst, 5, &sIndex);
		psInst->u.psLdSt->uBurstLengthInBytes = ZOR_UNDEF;
		if (bLoad) {
			SetDestCount(psState, psInst, 2);
			// The first operand gives element 1 as the start. The second names the whole array,
			// because the burst covers a run of elements and not just that one.
			SetArrayDest(psState, psInst, 0, uArray, 1);
			SetWholeArrayDest(psState, psInst, 1, uArray);
		} else {
			SetArgumentCount(psState, psInst, 14);
			SetArraySrc(psState, psInst, 12, uArray, 1);
			SetWholeArraySrc(psState, psInst, 13, uArray);
		}
		AddMemDepAny(psState, psInst, 6);
		AppendInst(psState, psBlock, psInst);
		papsBursts->push_back(psInst);
	}
	for (size_t uRead = 0; uRead < auReads.size(); uRead++) {
		INST *psMove = B.Append(psBlock, IMOV);
		SetDest(psState, psMove, 0, ZOR_REGTYPE_TEMP, auOut[uRead]);
		SetArraySrc(psState, psMove, 0, uArray, auReads[uRead]);
	}
	return psFunc;
}

TEST_F(LoadStoreTest, RegisterArrayBurstsSplitAboveTheEncodableCount)
{
	struct Case {
		ZEL_UINT32 uCount;
		ZEL_UINT32 uRunTime;
		bool bOffsets;
		bool bSplit;
	};
	// 2048 is the largest count left whole and 2049 the smallest one split. 4096 divides evenly
	// into two pieces, 4097 leaves one byte over, and 6001 is 2048 + 2048 + 1905. A register count
	// is split even when it holds 100, because its value is not known to the rewrite.
	const Case asCases[] = {
	    {2047, 0, false, false}, {2048, 0, true, false}, {2049, 0, false, true}, {4096, 0, true, true},
	    {4097, 0, false, true},  {ZOR_UNDEF, 100, true, true}, {ZOR_UNDEF, 2048, false, true},
	    {ZOR_UNDEF, 6001, true, true},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE("count " + std::to_string(sCase.uCount) + " run time " + std::to_string(sCase.uRunTime));
		FUNC *psFunc = nullptr;
		std::vector<INST *> apsBursts;
		Ok([&] {
			psFunc = BuildArrayBursts(*this, psState, B, sCase.uCount, sCase.uRunTime, sCase.bOffsets, &apsBursts);
		});
		HarnessReport sReport =
		    Check(psFunc, {{kArraySource, kArrayBytes}, {kArrayTarget, kArrayBytes}},
		          [&](ZOR_STATE *psPassState) {
			          for (INST *psBurst : apsBursts) {
				          EXPECT_EQ(SplitRegArrayLoadStore(psPassState, psBurst), sCase.bSplit);
			          }
		          },
		          4);
		EXPECT_TRUE(sReport.bSame) << sReport.sText;
		EXPECT_GT(sReport.uTrialsCompared, 0U);
		// Every access left encodes its count: an immediate at most 2048, or
		// one the run-time test keeps there.
		for (IOPCODE eOpcode : {ILD, IST}) {
			// Walks the state's list of all instructions with this opcode, so pieces made by the
			// split are checked along with the bursts built above.
			for (ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[eOpcode].psHead; psEntry != nullptr;
			     psEntry = psEntry->psNext) {
				const INST *psInst = INST_FROM_OPCODE_ENTRY(psEntry);
				const ARG &sCount = psInst->asArg[eOpcode == ILD ? 3 : 0];
				if (sCount.uType == ZOR_REGTYPE_IMMEDIATE) {
					EXPECT_LE(sCount.uNumber, 2048U);
				}
			}
		}
		// The array register was added to the state and not to the function, so the tests that
		// loop over arrays use ReleaseAll here and not FreeAllFuncs.
		Ok([&] { B.ReleaseAll(); });
	}
}

/* Flat addresses and flat accesses */

class FlatAddressTest : public LoadStoreTest {
protected:
	ZEL_UINT32 LocalArray(ZEL_UINT32 uBase)
	{
		// uBase counts registers, not bytes: element n of the array lies at byte 4 * (uBase + n)
		// of local memory.
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, ZOR_UNDEF, ZOR_REGTYPE_LOCAL_MEM, 64);
		psState->apsVecArrayReg[uArray]->uBaseReg = uBase;
		return uArray;
	}

	// out0, out1 = the flat address of element uElement (+ input 0 & 63 when
	// bDynamic) of an array starting at uBase, under a predicate when bPred.
	FUNC *Build(ZEL_UINT32 uBase, ZEL_UINT32 uElement, bool bDynamic, ZEL_UINT32 uImmOffset, bool bPred,
	            INST **ppsInst)
	{
		ZEL_UINT32 uArray = LocalArray(uBase);
		FUNC *psFunc = B.Func();
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 3);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 2);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		// The offset counts elements, like uElement. With base 100, element 5 and offset 9 the
		// address is byte 4 * 114 = 456 of local memory.
		ARG sOffset = bDynamic ? Op2(psBlock, IAND, Tmp(auIn[0]), 63) : Imm(uImmOffset);
		INST *psInst = B.Inst(IMKFLATADRS);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 1);
		SetArraySrc(psState, psInst, 1, uArray, uElement);
		SetSrcFromArg(psState, psInst, 2, &sOffset);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, auOut[0]);
		SetDest(psState, psInst, 1, ZOR_REGTYPE_TEMP, auOut[1]);
		if (bPred) {
			ARG sBit = Op2(psBlock, IAND, Tmp(auIn[1]), 1);
			ARG sPred, sZero = Imm(0);
			EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, IUCOMP32, &sPred, TEST_TYPE_EQ, &sBit, &sZero);
			SetPredSrc(psState, psInst, sPred.uNumber, ZEL_FALSE);
			ARG sKept = Tmp(auIn[2]);
			// Both destinations keep the same input, so a predicate that is false leaves out0 and
			// out1 equal to input 2.
			SetPartialDest(psState, psInst, 0, &sKept);
			SetPartialDest(psState, psInst, 1, &sKept);
		}
		AppendInst(psState, psBlock, psInst);
		*ppsInst = psInst;
		return psFunc;
	}
};

TEST_F(FlatAddressTest, FlatAddressesOfLocalMemoryKeepTheirMeaning)
{
	struct Case {
		const char *pszName;
		bool bDynamic;
		ZEL_UINT32 uImmOffset;
		bool bPred;
	};
	const Case asCases[] = {
	    {"immediate offset", false, 9, false},
	    {"register offset", true, 0, false},
	    {"predicated, register offset", true, 0, true},
	    {"predicated, immediate offset", false, 3, true},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		FUNC *psFunc = nullptr;
		INST *psInst = nullptr;
		Ok([&] { psFunc = Build(100, 5, sCase.bDynamic, sCase.uImmOffset, sCase.bPred, &psInst); });
		HarnessReport sReport = Check(psFunc, {}, [&](ZOR_STATE *psPassState) { LowerMakeFlatAddress(psPassState, psInst); });
		EXPECT_TRUE(sReport.bSame) << sReport.sText;
		EXPECT_GT(sReport.uTrialsCompared, 0U);
		// The rewrite must replace the instruction and not just add to it, so none with this
		// opcode may be left in the state.
		EXPECT_EQ(psState->asOpcodeInstList[IMKFLATADRS].psHead, nullptr);
		Ok([&] { B.ReleaseAll(); });
	}
}

// An address past local memory: refused when it is known, kept inside
// local memory (never reaching the global range) when it is computed.
TEST_F(FlatAddressTest, KnownAddressPastLocalMemoryIsRefused)
{
	INST *psInst = nullptr;
	// 0x3FF0 + 5 + 11 = 0x4000 registers, or byte 0x10000, the first one past the 64 KiB of local
	// memory. An offset of 10 would still name the last register.
	Ok([&] { Build(0x3FF0, 5, false, 11, false, &psInst); });
	// The rewrite is expected to abort, so it runs under RunCapture, apart from the building step,
	// which must succeed.
	AbortResult sRefused = S.RunCapture([&] { LowerMakeFlatAddress(psState, psInst); });
	EXPECT_EQ(sRefused.uCode, TV_ERR_INVALID_SRC_REG);
	EXPECT_NE(sRefused.sPrinted.find("A flat address lies beyond local memory."), std::string::npos);
}

TEST_F(FlatAddressTest, ComputedAddressesNeverBecomeGlobal)
{
	INST *psInst = nullptr;
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = Build(0x3FC0, 5, true, 0, false, &psInst);
		LowerMakeFlatAddress(psState, psInst);
	});
	// Index 58 reaches the last register, 0x3FC0 + 5 + 58 = 0x3FFF, and index 59 is the first one
	// past it. The values test both sides of that edge.
	for (ZEL_UINT32 uIndex : {0U, 58U, 59U, 63U}) {
		Interp sInterp(psState, 1);
		sInterp.SetInput(0, 0, uIndex);
		sInterp.SetInput(0, 1, 0);
		sInterp.SetInput(0, 2, 0);
		ASSERT_TRUE(sInterp.Run(psFunc).Ok());
		ZEL_UINT32 uBytes = 4U * (0x3FC0U + 5U + uIndex);
		// Local memory fills flat addresses 0x10000 to 0x1FFFF, and the low 16 bits wrap. Index 58
		// gives 0x1FFFC, while 59 gives byte 0x10000, which wraps to flat address 0x10000. Without
		// the wrap it would carry into 0x20000, where the global range starts.
		EXPECT_EQ(sInterp.Output(0, 0).uBits, (1U << 16) | (uBytes & 0xFFFFU));
		EXPECT_EQ(sInterp.Output(0, 1).uBits, sInterp.Output(0, 0).uBits);
	}
	Ok([&] { B.ReleaseAll(); });
}

TEST_F(LoadStoreTest, FlatAccessesTestTheirAddressAndSplitIntoAGlobalAndALocalForm)
{
	struct Case {
		IOPCODE eOpcode;
		ZEL_UINT32 uAddressSrc;
		IOPCODE eLocalOpcode;
		ZEL_UINT32 ePersistence;
		bool bBarrier;
	};
	// Only the load with persistence 3 expects a barrier. The store with the same setting and the
	// load with 0 expect none.
	const Case asCases[] = {
	    {ILDFLAT, 1, ILDMOVPACKED, 0, false},
	    {ILDFLAT, 1, ILDMOVPACKED, 3, true},
	    {ISTFLAT, 3, ISTMOVPACKED, 3, false},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(InterpOpcodeName(sCase.eOpcode));
		Ok([&] {
			FUNC *psFunc = B.Func();
			CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
			INST *psInst = NewAccess(sCase.eOpcode);
			ZEL_UINT32 uAddress = Temp();
			SetSrc(psState, psInst, sCase.uAddressSrc, ZOR_REGTYPE_TEMP, uAddress);
			// Eight bytes are two 32-bit registers, which is why the local form must have a pack
			// count of 2.
			SetMemLoadStoreDataSize(psState, psInst, 8);
			SetMemCachePersistence(psState, psInst, sCase.ePersistence);
			AppendInst(psState, psBlock, psInst);

			// This must come before SplitFlatAccess: it adds the address test and puts the
			// resulting predicate in source 6, which the split then uses to guard both forms.
			SetFlatAccessPredicate(psState, psInst);
			INST *psTest = GetPrevInst(psInst);
			ASSERT_EQ(psTest->eOpcode, IUCOMP32);
			EXPECT_EQ(GetInstTestType(psState, psTest), TEST_TYPE_GTE);
			EXPECT_EQ(psTest->asArg[0].uNumber, uAddress);
			// Addresses of 0x20000 and above are global, so a true test selects the global form.
			// The last local address, 0x1FFFF, fails it.
			EXPECT_EQ(SrcValues(psTest)[1], 0x20000U);
			// Taken as a copy and not a reference, so the checks after the split still compare
			// with the predicate as it was before it.
			const ARG sGlobal = psInst->asArg[6];
			EXPECT_EQ(sGlobal.uType, ZOR_REGTYPE_PREDICATE);
			EXPECT_EQ(sGlobal.uNumber, psTest->asDest[0].uNumber);

			SplitFlatAccess(psState, psInst);
			// The original instruction stays as the global form and the local one follows it. They
			// run on opposite senses of one predicate, so exactly one of them takes effect for a
			// given address.
			INST *psLocal = GetNextInst(psInst);
			ASSERT_NE(psLocal, nullptr);
			EXPECT_EQ(psLocal->eOpcode, sCase.eLocalOpcode);
			EXPECT_EQ(psLocal->u.psPackCount->uCount, 2U);
			EXPECT_EQ(psLocal->asArg[sCase.uAddressSrc].uNumber, uAddress);
			EXPECT_EQ(psInst->sPredSrc.uNumber, sGlobal.uNumber);
			EXPECT_FALSE(GetInstFlag(psInst, INST_PRED_NEG));
			EXPECT_EQ(psLocal->sPredSrc.uNumber, sGlobal.uNumber);
			EXPECT_TRUE(GetInstFlag(psLocal, INST_PRED_NEG));
			// The barrier belongs to the global access, so it stands directly before it and runs
			// on the same predicate. Without one, the instruction here is something else, such as
			// the address test.
			INST *psBefore = GetPrevInst(psInst);
			EXPECT_EQ(psBefore->eOpcode == IMEMBARRIER, sCase.bBarrier);
			if (sCase.bBarrier) {
				EXPECT_EQ(psBefore->sPredSrc.uNumber, sGlobal.uNumber);
			}
			B.FreeAllFuncs();
		});
	}
}

// The hardware has one predicate register and the access reads the test of
// its address, so the access's own predicate becomes a branch around it.
TEST_F(LoadStoreTest, PredicatedFlatAccessesMoveUnderABranchOnTheirPredicate)
{
	struct Case {
		const char *pszName;
		IOPCODE eOpcode;
		bool bNegate;
		bool bKeep;
	};
	const Case asCases[] = {
	    {"load keeping its value", ILDFLAT, false, true},
	    {"negated load", ILDFLAT, true, false},
	    {"store", ISTFLAT, false, false},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		Ok([&] {
			FUNC *psFunc = B.Func();
			CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
			ARG sPred;
			ARG sAddress = Tmp(Temp()), sZero = Imm(0);
			EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, IUCOMP32, &sPred, TEST_TYPE_EQ, &sAddress, &sZero);
			INST *psInst = NewAccess(sCase.eOpcode);
			SetSrcFromArg(psState, psInst, sCase.eOpcode == ILDFLAT ? 1 : 3, &sAddress);
			SetMemLoadStoreDataSize(psState, psInst, 4);
			ZEL_UINT32 uDest = Temp(), uKept = Temp();
			if (sCase.eOpcode == ILDFLAT) {
				SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uDest);
				if (sCase.bKeep) {
					SetPartialDestReg(psState, psInst, 0, ZOR_REGTYPE_TEMP, uKept);
				}
			}
			SetPredSrc(psState, psInst, sPred.uNumber, sCase.bNegate ? ZEL_TRUE : ZEL_FALSE);
			AppendInst(psState, psBlock, psInst);

			SetFlatAccessPredicate(psState, psInst);
			// The access's own predicate is gone, while source 6 now holds the result of the
			// address test.
			EXPECT_TRUE(NoPredicate(psState, psInst));
			EXPECT_EQ(psInst->asArg[6].uType, ZOR_REGTYPE_PREDICATE);
			CODEBLOCK *psAccess = psInst->psBlock;
			ASSERT_EQ(psAccess->uNumPreds, 1U);
			ASSERT_EQ(psAccess->uNumSuccs, 1U);
			CODEBLOCK *psUpper = psAccess->asPreds[0].psDest;
			CODEBLOCK *psJoin = psAccess->asSuccs[0].psDest;
			ASSERT_EQ(psUpper->eType, CBTYPE_COND);
			EXPECT_EQ(psUpper->u.sCond.sPredSrc.uNumber, sPred.uNumber);
			// Successor 0 is taken when the predicate is true. A negated access must therefore
			// hang from successor 1, and the edge that skips it from successor 0.
			EXPECT_EQ(psUpper->asSuccs[sCase.bNegate ? 1 : 0].psDest, psAccess);
			EXPECT_EQ(psUpper->asSuccs[sCase.bNegate ? 0 : 1].psDest, psJoin);
			INST *psPhi = GetFirstInst(psJoin);
			if (sCase.eOpcode == ISTFLAT) {
				EXPECT_TRUE(psPhi == nullptr || psPhi->eOpcode != IPHI);
			} else {
				ASSERT_NE(psPhi, nullptr);
				ASSERT_EQ(psPhi->eOpcode, IPHI);
				EXPECT_EQ(psPhi->asDest[0].uNumber, uDest);
				// The phi takes over the original destination, so later readers of uDest need no
				// change. The access writes a new temporary, which keeps each register to a single
				// definition.
				EXPECT_NE(psInst->asDest[0].uNumber, uDest);
				// The kept value moves from the access to the phi. Inside its block the load is no
				// longer predicated, so it has no old value to keep.
				EXPECT_TRUE(psInst->apsOldDest == nullptr || psInst->apsOldDest[0] == nullptr);
				// uDestIdx is the position of an edge among the join block's predecessors, and the
				// phi's sources follow that order. Looking them up this way avoids assuming which
				// edge was connected first.
				const ARG &sFromUpper = psPhi->asArg[psUpper->asSuccs[sCase.bNegate ? 0 : 1].uDestIdx];
				const ARG &sFromAccess = psPhi->asArg[psAccess->asSuccs[0].uDestIdx];
				EXPECT_EQ(sFromAccess.uNumber, psInst->asDest[0].uNumber);
				if (sCase.bKeep) {
					EXPECT_EQ(sFromUpper.uType, ZOR_REGTYPE_TEMP);
					EXPECT_EQ(sFromUpper.uNumber, uKept);
				} else {
					// With no value to keep, the result on the skipped path is undefined, and the
					// phi says so instead of naming some register.
					EXPECT_EQ(sFromUpper.uType, ZOR_REGTYPE_UNINITIALIZED);
				}
			}
			B.FreeAllFuncs();
		});
	}
}

// Source 6 is where SetFlatAccessPredicate puts its result, so a predicate already there means
// that the step has run before. It must run once per access, and a second run aborts instead of
// adding another test.
TEST_F(LoadStoreTest, FlatAccessWithAPredicateAlreadyIsAnInternalError)
{
	INST *psInst = nullptr;
	Ok([&] {
		FUNC *psFunc = B.Func();
		psInst = NewAccess(ILDFLAT);
		SetSrc(psState, psInst, 6, ZOR_REGTYPE_PREDICATE, 1);
		AppendInst(psState, psFunc->sCfg.psEntry, psInst);
	});
	EXPECT_EQ(S.RunCapture([&] { SetFlatAccessPredicate(psState, psInst); }).uCode, TV_ERR_INTERNAL);
}

} // namespace
