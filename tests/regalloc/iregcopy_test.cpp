// Internal-register copies: reads of a value an earlier IFOP computes or
// reads take a copy from the IFOP's second destination, only while an
// internal register stays free from the copy to the read, and the block
// computes the same.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "cfg/liveness.h"
#include "cfg/walk.h"
#include "ir/fop.h"
#include "ir/hw_forms.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "regalloc/iregcopy.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/ir_builder.h"

namespace {

// Colours every temporary with a hardware temporary of its own number (never
// an internal register) and runs the pass over every block.
// Temporaries listed in asInternal are coloured to those internal registers.
void RunIRegCopy(ZOR_STATE *psState, ZEL_UINT32 uNumIRegs, const std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> &asInternal,
                 ZEL_UINT32 *pbChanged)
{
	PROGRAM_LIVENESS sLiveness;
	CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, ZEL_FALSE);
	// Both slots point at the one liveness object built above, so it is created once and freed
	// once, after the register state that was built from it.
	PROGRAM_LIVENESS *apsLiveness[2] = {&sLiveness, &sLiveness};
	REGALLOC_STATE *psRegState = nullptr;
	RegAlloc_BuildRegState(psState, &psRegState, PROGRAM_MAIN, apsLiveness, ZEL_FALSE);
	for (ZEL_UINT32 uTemp = 0; uTemp < psState->uNumRegisters; uTemp++) {
		RegAlloc_Node(psRegState, RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, uTemp))->sColour =
		    COLOUR{COLOUR_TYPE_TEMP, uTemp};
	}
	// This has to follow the loop above. Each pair replaces the hardware-temporary colour just
	// given, and in the other order the loop would wipe the internal colours out.
	for (const auto &sPair : asInternal) {
		RegAlloc_Node(psRegState, RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, sPair.first))->sColour =
		    COLOUR{COLOUR_TYPE_INTERNAL, sPair.second};
	}
	// The last field starts at 0 and is the pass's way of reporting a change. It is copied out
	// once the walk over the main program's blocks has ended.
	IREGCOPY_CONTEXT sContext = {psRegState, uNumIRegs, 0};
	DoOnProgramFuncs(psState, nullptr, IRegCopy_ProcessBlock, &sContext, PROGRAM_MAIN);
	*pbChanged = sContext.bChanged;
	RegAlloc_FreeRegState(psState, &psRegState, ZEL_TRUE);
	FreeProgramLiveness(psState, &sLiveness);
}

// uDest = eOpcode(uSrc0, uSrc1) as an IFOP; registers by type and number.
INST *EmitFop(IrBuilder &B, CODEBLOCK *psBlock, IOPCODE eOpcode, ARG sDest, ARG sSrc0, ARG sSrc1)
{
	ZOR_STATE *psState = B.psState;
	INST *psInst = B.Append(psBlock, eOpcode);
	SetDestFromArg(psState, psInst, 0, &sDest);
	SetSrcFromArg(psState, psInst, 0, &sSrc0);
	SetSrcFromArg(psState, psInst, 1, &sSrc1);
	// Callers must keep the instruction that ConvertToFOP returns, not the one appended above,
	// because the tests later read u.psFOP through it.
	return ConvertToFOP(psState, psInst);
}

ARG Reg(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber)
{
	ARG sArg;
	InitInstArg(psState, uType, uNumber, &sArg);
	return sArg;
}

// uDest = eOpcode(uSrc0, uSrc1) on temporaries.
INST *TempFop(IrBuilder &B, CODEBLOCK *psBlock, IOPCODE eOpcode, ZEL_UINT32 uDest, ZEL_UINT32 uSrc0, ZEL_UINT32 uSrc1)
{
	return EmitFop(B, psBlock, eOpcode, Reg(B.psState, ZOR_REGTYPE_TEMP, uDest), Reg(B.psState, ZOR_REGTYPE_TEMP, uSrc0),
	               Reg(B.psState, ZOR_REGTYPE_TEMP, uSrc1));
}

// One row of the table: a block builder and what the watched IFOP must look like after the pass.
// The builder also lists, through pasInternal, the temporaries it wants coloured to internal
// registers, as pairs of temporary and register number.
struct IRegCase {
	const char *pszName;
	ZEL_UINT32 uNumIRegs;
	// Builds the block from inputs a, b, c and output r; returns the IFOP
	// to watch.
	std::function<INST *(IrBuilder &, CODEBLOCK *, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uC, ZEL_UINT32 uR,
	                     std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> *pasInternal)>
	    fnBuild;
	// Expected internal register of the copy at the returned IFOP (ZOR_UNDEF:
	// it gets none) and its selector.
	ZEL_UINT32 uIReg;
	// Compared with the IFOP's uSecondDestSrc. In the cases below 0 goes with a copy of source 0
	// and 3 with a copy of the IFOP's own result.
	ZEL_UINT32 uSelector;
	// Reads expected to name that internal register afterwards.
	ZEL_UINT32 uRedirected;
};

// Counts operands, not instructions, so an IFOP that reads the register twice adds 2. The check is
// on the operand's type, so a temporary that is merely coloured to an internal register does not
// count while its operand still says TEMP.
ZEL_UINT32 CountIRegReads(const FUNC *psFunc, ZEL_UINT32 uIReg)
{
	ZEL_UINT32 uCount = 0;
	for (ZEL_UINT32 uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
		for (const INST *psInst = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]); psInst != nullptr;
		     psInst = GetNextInst(psInst)) {
			for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
				uCount += (psInst->asArg[uArg].uType == ZOR_REGTYPE_INTERNAL && psInst->asArg[uArg].uNumber == uIReg &&
				           psInst->eOpcode == IFOP)
				              ? 1U
				              : 0U;
			}
		}
	}
	return uCount;
}

// Each case is built on a fresh state, run through the pass and inspected inside the pass
// callback. The findings go into locals there, and the expectations are checked after the harness
// has finished.
TEST(InternalRegisterCopies, ReadsTakeACopyWhereARegisterStaysFree)
{
	const std::vector<IRegCase> asCases = {
	    {"a result read twice: both reads take internal register 0", 2,
	     [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uC, ZEL_UINT32 uR,
	        std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> *) {
		     const ZEL_UINT32 uT = B.Temp();
		     const ZEL_UINT32 uX = B.Temp();
		     // uT is source 0 of both IFOPs that follow, which makes two redirected reads. The
		     // copied value is the result of this IFMUL, hence selector 3.
		     INST *psDef = TempFop(B, psBlock, IFMUL, uT, uA, uB);
		     TempFop(B, psBlock, IFADD, uX, uT, uC);
		     TempFop(B, psBlock, IFMUL, uR, uT, uX);
		     return psDef;
	     },
	     0, 3, 2},
	    {"a source read again: the earlier reader routes it", 2,
	     [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uC, ZEL_UINT32 uR,
	        std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> *) {
		     // The shared value is uA, an input with no defining IFOP in the block. The first
		     // IFMUL reads it as source 0, hence selector 0, and the second reads it as source 1,
		     // the one redirected read.
		     INST *psFirst = TempFop(B, psBlock, IFMUL, uR, uA, uB);
		     INST *psSecond = TempFop(B, psBlock, IFMUL, uR, uC, uA);
		     (void)psSecond;
		     return psFirst;
	     },
	     0, 0, 1},
	    {"an IFOP reading and writing one temporary: the copy is its result, not the old value", 2,
	     [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uC, ZEL_UINT32 uR,
	        std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> *) {
		     const ZEL_UINT32 uT = B.Temp();
		     TempFop(B, psBlock, IFMUL, uT, uA, uB);
		     // Three reads are redirected: uT here, from the first IFMUL's copy, and uT twice in
		     // the last IFMUL, from this IFOP's copy. Selector 3 on this IFOP tells the new sum
		     // from source 0, which is the old uT.
		     INST *psRedefine = TempFop(B, psBlock, IFADD, uT, uT, uC);
		     TempFop(B, psBlock, IFMUL, uR, uT, uT);
		     return psRedefine;
	     },
	     // The redefinition itself reads a copy from the first IFMUL.
	     0, 3, 3},
	    {"both internal registers read just before the window's winner: the copy still finds one free", 2,
	     [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uC, ZEL_UINT32 uR,
	        std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> *pasInternal) {
		     const ZEL_UINT32 uI0 = B.Temp();
		     const ZEL_UINT32 uI1 = B.Temp();
		     const ZEL_UINT32 uY = B.Temp();
		     const ZEL_UINT32 uZ = B.Temp();
		     pasInternal->push_back({uI0, 0});
		     pasInternal->push_back({uI1, 1});
		     // The three IFADDs ahead of the IFMUL leave uA alone, so the IFMUL is its first
		     // reader and has to route it. uI0 and uI1 are read for the last time by the IFADD
		     // just before, so both registers are free from the IFMUL on.
		     TempFop(B, psBlock, IFADD, uI0, uC, uC);
		     TempFop(B, psBlock, IFADD, uI1, uB, uC);
		     TempFop(B, psBlock, IFADD, uY, uI0, uI1);
		     INST *psReader = TempFop(B, psBlock, IFMUL, uZ, uA, uB);
		     TempFop(B, psBlock, IFADD, uR, uA, uY);
		     return psReader;
	     },
	     0, 0, 1},
	    {"internal register 0 busy in between: the copy takes internal register 1", 2,
	     [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uC, ZEL_UINT32 uR,
	        std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> *pasInternal) {
		     const ZEL_UINT32 uT = B.Temp();
		     const ZEL_UINT32 uI0 = B.Temp();
		     pasInternal->push_back({uI0, 0});
		     INST *psDef = TempFop(B, psBlock, IFMUL, uT, uA, uB);
		     // This write to internal register 0 falls between the definition of uT and its read.
		     // A copy placed there would be overwritten, which leaves register 1.
		     TempFop(B, psBlock, IFADD, uI0, uC, uC);
		     TempFop(B, psBlock, IFADD, uR, uI0, uT);
		     return psDef;
	     },
	     1, 3, 1},
	    {"both internal registers live across: the value gets no copy", 2,
	     [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32 uC, ZEL_UINT32 uR,
	        std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> *pasInternal) {
		     const ZEL_UINT32 uT = B.Temp();
		     const ZEL_UINT32 uX = B.Temp();
		     const ZEL_UINT32 uY = B.Temp();
		     const ZEL_UINT32 uI0 = B.Temp();
		     const ZEL_UINT32 uI1 = B.Temp();
		     pasInternal->push_back({uI0, 0});
		     pasInternal->push_back({uI1, 1});
		     TempFop(B, psBlock, IFADD, uI0, uC, uC);
		     TempFop(B, psBlock, IFADD, uI1, uA, uC);
		     // uI0 and uI1 are written before this IFOP and read after uX is computed, so neither
		     // register is free between the definition of uT and its read.
		     INST *psDef = TempFop(B, psBlock, IFMUL, uT, uA, uB);
		     TempFop(B, psBlock, IFADD, uX, uT, uC);
		     TempFop(B, psBlock, IFADD, uY, uI0, uI1);
		     TempFop(B, psBlock, IFADD, uR, uX, uY);
		     return psDef;
	     },
	     ZOR_UNDEF, 0, 0},
	    {"no internal registers: the pass does nothing", 0,
	     [](IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_UINT32, ZEL_UINT32 uR,
	        std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> *) {
		     const ZEL_UINT32 uT = B.Temp();
		     TempFop(B, psBlock, IFMUL, uT, uA, uB);
		     // uT is read twice here, the kind of read the first case redirects, so it is the
		     // count of 0 internal registers that holds the pass back.
		     TempFop(B, psBlock, IFMUL, uR, uT, uT);
		     return GetFirstInst(psBlock);
	     },
	     ZOR_UNDEF, 0, 0},
	};
	for (const IRegCase &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		FUNC *psMain = nullptr;
		INST *psExpected = nullptr;
		std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asInternal;
		ZEL_UINT32 bChanged = 0;
		ZEL_UINT32 uRedirected = 0;
		// These stay ZOR_UNDEF when the watched IFOP has no second destination. That satisfies the
		// case expecting no copy and fails the ones expecting one.
		ZEL_UINT32 uDest1Type = ZOR_UNDEF;
		ZEL_UINT32 uDest1Num = ZOR_UNDEF;
		ZEL_UINT32 uSelector = ZOR_UNDEF;
		TALVERN_COMPILE_PARAMS sParams;
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.uTempRegisterLimit = 128;
		sParams.uSampleCount = 1;
		FreshStateCheck sCheck = CheckPassOnFreshState(
		    [&](ZOR_STATE *psState, IrBuilder &B) {
			    // sParams is a local of this loop pass, so the state's pointer to it is cleared
			    // again at the end of the pass callback.
			    psState->psSAOffsets = &sParams;
			    // The blocks are not in SSA form: one case writes uR twice and another writes uT
			    // twice.
			    psState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
			    psMain = B.Func(1, "main");
			    const std::vector<ZEL_UINT32> auIn = B.Params(psMain, true, 3);
			    const std::vector<ZEL_UINT32> auOut = B.Params(psMain, false, 1);
			    psExpected = sCase.fnBuild(B, psMain->sCfg.psEntry, auIn[0], auIn[1], auIn[2], auOut[0], &asInternal);
			    MakeMainProgram(psState, psMain);
			    HarnessCase sHarness;
			    sHarness.psMain = psMain;
			    sHarness.bFixedRegIO = true;
			    return sHarness;
		    },
		    [&](ZOR_STATE *psState) {
			    RunIRegCopy(psState, sCase.uNumIRegs, asInternal, &bChanged);
			    uRedirected = CountIRegReads(psMain, sCase.uIReg);
			    // The second destination exists only if the count reaches past its index, so the
			    // count is tested before asDest is read.
			    if (psExpected != nullptr && psExpected->uDestCount > FOP_DST1_DEST_IDX) {
				    uDest1Type = psExpected->asDest[FOP_DST1_DEST_IDX].uType;
				    uDest1Num = psExpected->asDest[FOP_DST1_DEST_IDX].uNumber;
				    uSelector = psExpected->u.psFOP->uSecondDestSrc;
			    }
			    psState->psSAOffsets = nullptr;
		    });
		EXPECT_EQ(FreshCheckFailure(sCheck), "");
		// bChanged is checked just for a count of 0. Where both registers are busy, the
		// expectation covers the watched IFOP alone.
		if (sCase.uNumIRegs == 0) {
			EXPECT_EQ(bChanged, 0U);
		}
		if (sCase.uIReg == ZOR_UNDEF) {
			EXPECT_NE(uDest1Type, static_cast<ZEL_UINT32>(ZOR_REGTYPE_INTERNAL)) << "the watched IFOP got a copy";
		} else {
			EXPECT_EQ(uDest1Type, static_cast<ZEL_UINT32>(ZOR_REGTYPE_INTERNAL));
			EXPECT_EQ(uDest1Num, sCase.uIReg);
			EXPECT_EQ(uSelector, sCase.uSelector);
			EXPECT_EQ(uRedirected, sCase.uRedirected);
		}
	}
}

} // namespace
