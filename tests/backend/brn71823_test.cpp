// The memory-atomic erratum workaround: atomics on image memory whose
// address may differ in bit 26 run in the two arms of a branch on it.
#include <string>
#include <vector>

#include "backend/brn71823.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vreg.h"
#include "support/interp/harness.h"
#include "support/interp/ir_print.h"
#include "support/ir_block_fixture.h"

namespace {

// Builds small functions with one or two image-memory atomics, runs ApplyBRN71823 on them and
// checks what came out. Address forms the address pair from the inputs, Atomic appends the atomic
// that uses it, and Count and the block count show whether the pass split it. The first test also
// compares meaning through the harness, while the second looks at block counts alone. Cases share
// one psState, so each frees its functions before the next is built.
constexpr ZEL_UINT64 kLowBuffer = 0x1000;
// Bit 58 of the 64-bit address is bit 26 of its high word (58 - 32), so the two buffers differ in
// exactly the bit the workaround branches on.
constexpr ZEL_UINT64 kHighBuffer = (1ULL << 58) | 0x1000;

class Brn71823Test : public IrBlockTest {
protected:
	void SetUp() override
	{
		IrBlockTest::SetUp();
		Chains(true);
	}

	ARG Imm(ZEL_UINT32 uValue)
	{
		ARG sArg;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
		return sArg;
	}

	ARG Op2(CODEBLOCK *psBlock, IOPCODE eOpcode, const ARG &sSrc, const ARG &sOther)
	{
		ARG sDest = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, eOpcode, &sDest, &sSrc, &sOther);
		return sDest;
	}

	// An atomic add (or xor) on the pair, on memory of the buffer type.
	INST *Atomic(CODEBLOCK *psBlock, const ARG *asAddress, const ARG &sData, const ARG *psDest, ZEL_UINT32 eBufferType,
	             ZEL_UINT32 eOperation = 1)
	{
		// Sources 0 and 1 are the low and high address words, 2 is a zero immediate, 3 the data
		// and 4 unused.
		INST *psAtomic = B.Inst(IMEMATOM);
		psAtomic->u.psMemAtomic->eOperation = eOperation;
		SetSrcFromArg(psState, psAtomic, 0, &asAddress[0]);
		SetSrcFromArg(psState, psAtomic, 1, &asAddress[1]);
		SetSrc(psState, psAtomic, 2, ZOR_REGTYPE_IMMEDIATE, 0);
		SetSrcFromArg(psState, psAtomic, 3, &sData);
		SetSrcUnused(psState, psAtomic, 4);
		if (psDest != nullptr) {
			SetDestFromArg(psState, psAtomic, 0, psDest);
		} else {
			// The destination slot stays in place and is only marked unused; the pass asserts a
			// destination count of one.
			SetDestUnused(psState, psAtomic, 0);
		}
		// The buffer type given here is what the second test varies to put an atomic on or off
		// image memory.
		AddMemDepAny(psState, psAtomic, eBufferType);
		AppendInst(psState, psBlock, psAtomic);
		return psAtomic;
	}

	// Inputs: 0 picks bit 26 of the high word, 1 the dword, 2 the data.
	void Address(CODEBLOCK *psBlock, const std::vector<ZEL_UINT32> &auIn, ARG *asAddress)
	{
		// Keeps every input inside the harness buffers. With inputs 1 and 2 the high word is 1 <<
		// 26 and the low word 2 * 4 + 0x1000 = 0x1008, which is the third dword of the high
		// buffer.
		ARG sBit = Op2(psBlock, IAND, Arg(ZOR_REGTYPE_TEMP, auIn[0]), Imm(1));
		asAddress[1] = Op2(psBlock, ISHL, sBit, Imm(26));
		ARG sIndex = Op2(psBlock, IAND, Arg(ZOR_REGTYPE_TEMP, auIn[1]), Imm(3));
		asAddress[0] = MakeNewTempArg(psState);
		ARG sFour = Imm(4), sBase = Imm(static_cast<ZEL_UINT32>(kLowBuffer));
		EmitInst3Src(psState, psBlock, nullptr, nullptr, IUMAD32, &asAddress[0], &sIndex, &sFour, &sBase);
	}

	ZEL_UINT32 Count(IOPCODE eOpcode)
	{
		// Walks the state's list for the opcode, not one function's blocks, so instructions left
		// by an earlier case would be counted too.
		ZEL_UINT32 uCount = 0;
		for (ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[eOpcode].psHead; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			uCount++;
		}
		return uCount;
	}
};

TEST_F(Brn71823Test, AtomicsSplitOnAddressBit26KeepTheirMeaning)
{
	struct Case {
		const char *pszName;
		bool bResult;
		bool bTwo;
	};
	const Case asCases[] = {
	    {"result used", true, false},
	    {"result unused", false, false},
	    {"two atomics in one block", true, true},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = B.Func();
			std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 3);
			// Without a used result there are no output parameters, so auOut is empty and must not
			// be indexed.
			std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, sCase.bResult ? (sCase.bTwo ? 2 : 1) : 0);
			CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
			ARG asAddress[2];
			Address(psBlock, auIn, asAddress);
			ARG sData = Arg(ZOR_REGTYPE_TEMP, auIn[2]);
			ARG sOut0 = sCase.bResult ? Arg(ZOR_REGTYPE_TEMP, auOut[0]) : ARG{};
			Atomic(psBlock, asAddress, sData, sCase.bResult ? &sOut0 : nullptr, 7);
			if (sCase.bTwo) {
				ARG sOut1 = Arg(ZOR_REGTYPE_TEMP, auOut[1]);
				// Bits 4 to 7 of input 0 do not overlap bit 0, which picks the buffer, so this
				// data varies independently of the address.
				ARG sOther = Op2(psBlock, IAND, Arg(ZOR_REGTYPE_TEMP, auIn[0]), Imm(0xF0));
				Atomic(psBlock, asAddress, sOther, &sOut1, 7, 10);
			}
		});
		HarnessCase sHarness;
		sHarness.psMain = psFunc;
		// Sixteen bytes each: the index is masked to 0..3 and scaled by four, so the last dword
		// touched starts at offset 12.
		sHarness.asBuffers = {{kLowBuffer, 16}, {kHighBuffer, 16}};
		HarnessReport sReport = CheckPassKeepsMeaning(psState, sHarness, ApplyBRN71823);
		EXPECT_TRUE(sReport.bSame) << sReport.sText;
		// Without a compared trial, bSame would prove nothing.
		EXPECT_GT(sReport.uTrialsCompared, 0U);
		ZEL_UINT32 uAtomics = sCase.bTwo ? 2 : 1;
		// Each atomic ends up once in either arm. A used result also needs one PHI to join the
		// arms, and each split adds four blocks: one atomic gives 5 blocks, two give 9.
		EXPECT_EQ(Count(IMEMATOM), 2 * uAtomics) << PrintFunc(psFunc);
		EXPECT_EQ(Count(IPHI), sCase.bResult ? uAtomics : 0U) << PrintFunc(psFunc);
		EXPECT_EQ(psFunc->sCfg.uNumBlocks, 1 + 4 * uAtomics);
		Ok([&] { B.FreeAllFuncs(); });
	}
}

// Atomics the erratum cannot reach stay as they are: none on image memory,
// and one whose address is both results of one uniform address computation.
TEST_F(Brn71823Test, AtomicsTheErratumCannotReachAreLeftAlone)
{
	struct Case {
		const char *pszName;
		ZEL_UINT32 eBufferType;
		bool bFromGta;
		bool bUniformGta;
		bool bSplit;
	};
	const Case asCases[] = {
	    {"not on image memory", 6, false, false, false},
	    {"uniform address computation", 7, true, true, false},
	    {"address computation that differs per instance", 7, true, false, true},
	    {"address from arithmetic", 7, false, false, true},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = B.Func();
			std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 3);
			CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
			ARG asAddress[2];
			if (sCase.bFromGta) {
				INST *psGta = B.Inst(IGROUP14);
				SetDestCount(psState, psGta, 2);
				asAddress[0] = MakeNewTempArg(psState);
				asAddress[1] = MakeNewTempArg(psState);
				SetDestFromArg(psState, psGta, 0, &asAddress[0]);
				SetDestFromArg(psState, psGta, 1, &asAddress[1]);
				// With immediates in all sources the computation is uniform; putting input 0 in
				// source 5 is enough to make it differ per instance.
				for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psGta); uArg++) {
					SetSrc(psState, psGta, uArg, ZOR_REGTYPE_IMMEDIATE, uArg);
				}
				if (!sCase.bUniformGta) {
					SetSrc(psState, psGta, 5, ZOR_REGTYPE_TEMP, auIn[0]);
				}
				AppendInst(psState, psBlock, psGta);
			} else {
				Address(psBlock, auIn, asAddress);
			}
			Atomic(psBlock, asAddress, Arg(ZOR_REGTYPE_TEMP, auIn[2]), nullptr, sCase.eBufferType);
			ApplyBRN71823(psState);
		});
		// One split of a single block gives 1 + 4 = 5 blocks; an atomic left alone keeps the
		// function at 1.
		EXPECT_EQ(psFunc->sCfg.uNumBlocks, sCase.bSplit ? 5U : 1U) << PrintFunc(psFunc);
		Ok([&] { B.FreeAllFuncs(); });
	}
}

TEST_F(Brn71823Test, AnAffectedAtomicWithTwoDestinationsIsAnInternalError)
{
	Ok([&] {
		FUNC *psFunc = B.Func();
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 3);
		ARG asAddress[2];
		Address(psFunc->sCfg.psEntry, auIn, asAddress);
		INST *psAtomic = Atomic(psFunc->sCfg.psEntry, asAddress, Arg(ZOR_REGTYPE_TEMP, auIn[2]), nullptr, 7);
		// The address comes from arithmetic on image memory, so the pass does treat this atomic as
		// affected and reaches its check on the destination count.
		SetDestCount(psState, psAtomic, 2);
	});
	EXPECT_EQ(Abort([&] { ApplyBRN71823(psState); }), "psAtomic->uDestCount == 1");
}

} // namespace
