/*
 * Checks that a lowered function does what its original did. The original runs once per instance,
 * alone, and leaves a trace of instructions with their values; the lowered function then runs for
 * all instances in lock step in MaskInterp, where one counter per instance (auEmc) decides who
 * takes part: 0 is enabled, anything else is disabled. Run sends counter instructions to RunCnd,
 * executes the others for enabled instances, and lets ChooseSucc pick one successor for the whole
 * group. Compare then matches traces and outputs per instance, and the first difference becomes
 * the report.
 */
#include "support/interp/mask_interp.h"

#include <algorithm>
#include <sstream>

#include "ir/inst_types.h"
#include "ir/vec_array.h"
#include "support/interp/emc_model.h"
#include "support/interp/harness.h"
#include "support/interp/interp_ops.h"
#include "support/interp/ir_print.h"

// Trace keys are built for every instruction of every instance: plain
// string appends, not streams, keep the interpreter fast enough for
// thousands of programs.
static void AppendValue(std::string &sOut, const InterpValue &sValue)
{
	// The digits come out lowest first and are appended in reverse. The loop body runs at least
	// once, so 0 gives "0", and the largest 32-bit value has ten digits, which fit the buffer. An
	// undefined value becomes "?", which matches no number.
	if (sValue.bDefined) {
		char achDigits[12];
		ZEL_UINT32 uLen = 0;
		ZEL_UINT32 uBits = sValue.uBits;
		do {
			achDigits[uLen++] = static_cast<char>('0' + uBits % 10U);
			uBits /= 10U;
		} while (uBits != 0);
		while (uLen > 0) {
			sOut += achDigits[--uLen];
		}
	} else {
		sOut += '?';
	}
}

// These operand kinds have no single value to read; the trace shows "_" in their place, so operand
// positions still line up.
static bool ReadableArg(const ARG &sArg)
{
	switch (sArg.uType) {
	case ZOR_REGTYPE_DUMMY:
	case ZOR_REGTYPE_UNUSEDSOURCE:
	case ZOR_REGTYPE_UNUSEDDEST:
	case ZOR_REGTYPE_WHOLEARRAY:
		return false;
	default:
		return true;
	}
}

// Starts the key with the opcode, the predicate's value and the source values. Register numbers
// stay out of it, so code that was moved to other registers still matches. This has to run before
// the instruction executes, because a destination may overwrite a source. With MaskTraceAfter, an
// instruction that turns 2 and 3 into 5 gives its name followed by "2,3 -> 5".
void MaskTraceBefore(Interp &sInterp, ZEL_UINT32 uInstance, const INST *psInst, MaskTraceEntry *psEntry)
{
	std::string &sOut = psEntry->sKey;
	sOut.clear();
	sOut += InterpOpcodeName(psInst->eOpcode);
	sOut += ' ';
	if (psInst->sPredSrc.uType != ZOR_REGTYPE_DUMMY && ReadableArg(psInst->sPredSrc)) {
		sOut += "if ";
		AppendValue(sOut, InterpReadArg(sInterp, uInstance, psInst, psInst->sPredSrc));
		sOut += ' ';
	}
	for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
		if (uArg != 0) {
			sOut += ',';
		}
		if (ReadableArg(psInst->asArg[uArg])) {
			AppendValue(sOut, InterpReadArg(sInterp, uInstance, psInst, psInst->asArg[uArg]));
		} else {
			sOut += '_';
		}
	}
	psEntry->psInst = psInst;
}

// Completes the key that MaskTraceBefore began in the same entry. The results are read back from
// the destinations, so the key shows what the registers hold after the instruction.
void MaskTraceAfter(Interp &sInterp, ZEL_UINT32 uInstance, const INST *psInst, MaskTraceEntry *psEntry)
{
	std::string &sOut = psEntry->sKey;
	sOut += " ->";
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		sOut += uDest == 0 ? ' ' : ',';
		const ARG &sDest = psInst->asDest[uDest];
		if (ReadableArg(sDest) && sDest.uType != ZOR_REGTYPE_IMMEDIATE) {
			AppendValue(sOut, InterpReadArg(sInterp, uInstance, psInst, sDest));
		} else {
			sOut += '_';
		}
	}
}

// Decides whether an instruction belongs in the comparison. With a set of original registers, an
// instruction whose destinations all lie outside it is taken for the lowering's own bookkeeping
// and left out. An instruction without destinations is kept, since nothing tells it apart, and an
// empty set keeps everything.
bool MaskInterp::IsTraced(const INST *psInst) const
{
	if (asOriginalRegs.empty() || psInst->uDestCount == 0) {
		return true;
	}
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		const ARG &sDest = psInst->asDest[uDest];
		if (asOriginalRegs.count({sDest.uType, sDest.uNumber}) != 0) {
			return true;
		}
	}
	return false;
}

MaskInterp::MaskInterp(ZOR_STATE *psState, ZEL_UINT32 uInstanceCount)
    : sValues(psState, uInstanceCount), auEmc(uInstanceCount, 0), aasTrace(uInstanceCount)
{
}

std::vector<bool> MaskInterp::Enabled() const
{
	std::vector<bool> abEnabled(auEmc.size());
	for (size_t uInstance = 0; uInstance < auEmc.size(); uInstance++) {
		abEnabled[uInstance] = auEmc[uInstance] == 0;
	}
	return abEnabled;
}

// True when the condition's truth equals the sense's truth: condition 5 with sense 1 passes, and
// so does condition 0 with sense 0. Argument 1 is the condition and argument 2 the sense, which
// must be an immediate because its number is used directly.
bool MaskInterp::Test(ZEL_UINT32 uInstance, const INST *psInst)
{
	if (psInst->uArgumentCount < 3) {
		InterpFail(InterpOutcome::BadProgram, "a conditional counter instruction without condition and sense", psInst);
	}
	const ARG &sCond = psInst->asArg[1];
	const ARG &sSense = psInst->asArg[2];
	if (sSense.uType != ZOR_REGTYPE_IMMEDIATE) {
		InterpFail(InterpOutcome::BadProgram, "a sense that is not an immediate", psInst);
	}
	InterpValue sValue;
	switch (sCond.uType) {
	case ZOR_REGTYPE_IMMEDIATE:
		sValue = InterpValue::Of(sCond.uNumber);
		break;
	case ZOR_REGTYPE_PREDICATE:
	case ZOR_REGTYPE_IFEXITPRED:
		sValue = InterpReadArg(sValues, uInstance, psInst, sCond);
		break;
	default:
		InterpFail(InterpOutcome::BadProgram, "a condition of register type " + std::to_string(sCond.uType), psInst);
	}
	if (!sValue.bDefined) {
		// A disabled instance may have skipped the instruction that computes its condition, so an
		// undefined value there counts as a failed test. For an enabled instance it is a fault.
		if (auEmc[uInstance] != 0) {
			return false;
		}
		InterpFail(InterpOutcome::Undefined, "a counter instruction on an undefined condition", psInst);
	}
	return (sValue.uBits != 0) == (sSense.uNumber != 0);
}

// The save keeps each counter in its temporary and restarts: enabled
// instances at 0, disabled ones at the disabled value. The restore gives a
// disabled instance its saved counter back; an enabled one keeps its
// current counter, with the break and return markers 3 and 4 turned into
// the break and return values.
void MaskInterp::RunSaveRestore(const INST *psInst)
{
	const bool bReset = psInst->eOpcode == IRESETEMC;
	const ZEL_UINT32 uArgs = bReset ? 6U : 9U;
	if (psInst->uArgumentCount != uArgs || psInst->uDestCount < (bReset ? 2U : 1U)) {
		InterpFail(InterpOutcome::BadProgram, "a counter save or restore with the wrong operands", psInst);
	}
	// The range covers argument 1 of a save and arguments 2 to 4 of a restore. The loop over the
	// instances uses the numbers of arguments 1, 3 and 4 as plain values, which would be register
	// numbers if they were not immediates.
	const ZEL_UINT32 uDisabledArg = bReset ? 1U : 2U;
	for (ZEL_UINT32 uArg = uDisabledArg; uArg < (bReset ? 2U : 5U); uArg++) {
		if (psInst->asArg[uArg].uType != ZOR_REGTYPE_IMMEDIATE) {
			InterpFail(InterpOutcome::BadProgram, "a counter save or restore value that is not immediate", psInst);
		}
	}
	if (!bCounterSet) {
		InterpFail(InterpOutcome::BadProgram, "the counter is read before it is set", psInst);
	}
	for (ZEL_UINT32 uInstance = 0; uInstance < auEmc.size(); uInstance++) {
		ZEL_UINT32 &uEmc = auEmc[uInstance];
		if (bReset) {
			// The old counter must be written out before it is replaced. With a disabled value of
			// 1, a counter of 2 is saved as 2 and restarts at 1, and the matching restore brings
			// back 2.
			InterpWriteArg(sValues, uInstance, psInst, psInst->asDest[1], InterpValue::Of(uEmc));
			uEmc = uEmc != 0 ? psInst->asArg[1].uNumber : 0U;
			continue;
		}
		InterpValue sSaved = InterpReadArg(sValues, uInstance, psInst, psInst->asArg[1]);
		// A save writes a defined value for each instance, enabled or not, so an undefined one
		// here means that no save reached this temporary. That makes it a broken program and not
		// an undefined input.
		if (!sSaved.bDefined) {
			InterpFail(InterpOutcome::BadProgram, "a counter restore without its save", psInst);
		}
		// A non-zero saved counter marks an instance that was already disabled at the save;
		// whatever its counter did since is dropped. With a saved 0, a current counter other than
		// 3 or 4 stays as it is.
		if (sSaved.uBits != 0) {
			uEmc = sSaved.uBits;
		} else if (uEmc == 3) {
			uEmc = psInst->asArg[3].uNumber;
		} else if (uEmc == 4) {
			uEmc = psInst->asArg[4].uNumber;
		}
	}
}

// Applies one counter instruction to all instances together, disabled ones included, since their
// counters must move too. The conditions are tested first against the counters as they stand, then
// EmcStep makes the step, and a loop test last writes its predicate.
void MaskInterp::RunCnd(const INST *psInst)
{
	ZEL_UINT32 uCount = static_cast<ZEL_UINT32>(auEmc.size());
	if (psInst->eOpcode == IRESETEMC || psInst->eOpcode == IRESTOREEMC) {
		RunSaveRestore(psInst);
		return;
	}
	if (psInst->eOpcode == IBREAK || psInst->eOpcode == ICONTINUE || psInst->eOpcode == IRETURN) {
		InterpFail(InterpOutcome::BadProgram, "a jump left unlowered", psInst);
	}
	// An instruction with this flag leaves the counters alone. A loop test must still deliver its
	// predicate, because the block's branch reads it.
	if (GetInstFlag(psInst, INST_NOEMIT)) {
		if (psInst->eOpcode == ICNDLT) {
			// A static loop: its predicate is the plain loop condition.
			for (ZEL_UINT32 uInstance = 0; uInstance < uCount; uInstance++) {
				// A passed test means leaving the loop, hence the negation. Each instance gets its
				// own answer here, and UniformValue later fails the run if enabled instances
				// disagree.
				bool bAgain = !Test(uInstance, psInst);
				InterpWriteArg(sValues, uInstance, psInst, psInst->asDest[1], InterpValue::Of(bAgain ? 1 : 0));
			}
		}
		return;
	}
	EmcClass eClass = EmcClassOf(psInst->eOpcode);
	if (eClass == EmcClass::None) {
		return;
	}
	bool bNoSource = g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_CND && psInst->u.psCnd != nullptr &&
	                 psInst->u.psCnd->bNoEMCSource != 0;
	// These forms do not depend on an earlier counter, so all instances become enabled and the
	// counter counts as set. This comes before the tests, so an undefined condition is then a
	// fault in whichever instance has it.
	if (eClass == EmcClass::Init || (eClass == EmcClass::Start && bNoSource)) {
		std::fill(auEmc.begin(), auEmc.end(), 0U);
		bCounterSet = true;
	} else if (!bCounterSet) {
		InterpFail(InterpOutcome::BadProgram, "the counter is read before it is set", psInst);
	}
	std::vector<bool> abTest(uCount, false);
	// The other classes carry no condition that is read here; their entries stay false.
	if (eClass == EmcClass::Start || eClass == EmcClass::Else || eClass == EmcClass::SetMask ||
	    eClass == EmcClass::LoopTest) {
		for (ZEL_UINT32 uInstance = 0; uInstance < uCount; uInstance++) {
			abTest[uInstance] = Test(uInstance, psInst);
		}
	}
	ZEL_UINT32 uAdjust = EmcAdjustOf(psInst);
	// Setting the mask and starting a conditional may leave the step undefined, and the discard
	// level then takes its place. Any other class needs a real step.
	if (uAdjust == ZOR_UNDEF) {
		if (eClass != EmcClass::SetMask && eClass != EmcClass::Start) {
			InterpFail(InterpOutcome::BadProgram, "an undefined step", psInst);
		}
		uAdjust = MASK_INTERP_DISCARD_LEVEL;
	}
	bool bLimitSet = false;
	ZEL_UINT32 uLimit = 0;
	// The union member psCnd belongs to this instruction type, so the type is checked before the
	// pointer is read. Without it the step runs with no limit on the source counter.
	if (g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_CND && psInst->u.psCnd != nullptr) {
		bLimitSet = psInst->u.psCnd->bSrcLimitSet != 0;
		uLimit = psInst->u.psCnd->uSrcLimit;
	}
	bool bAgain = EmcStep(eClass, uAdjust, abTest, auEmc, bLimitSet, uLimit);
	if (eClass == EmcClass::LoopTest) {
		if (psInst->uDestCount < 2) {
			InterpFail(InterpOutcome::BadProgram, "a loop test without its predicate", psInst);
		}
		// The step gives one answer for the whole group, so the loop predicate is the same in each
		// instance, disabled ones too, and the branch on it is uniform.
		for (ZEL_UINT32 uInstance = 0; uInstance < uCount; uInstance++) {
			InterpWriteArg(sValues, uInstance, psInst, psInst->asDest[1], InterpValue::Of(bAgain ? 1 : 0));
		}
	}
}

// Returns the value that a real branch goes by, which has to be the same for all instances that
// count. With counters {0, 1, 0} and values {1, 0, 1} the result is 1, because the middle instance
// is disabled; values {1, 0, 0} fail the run.
ZEL_UINT32 MaskInterp::UniformValue(const CODEBLOCK *psBlock, const ARG &sArg, const char *pszWhat)
{
	// With no instance enabled the code still has to go somewhere, so all instances are asked and
	// undefined values are passed over: counters {1, 1} with values {undefined, 4} give 4. Defined
	// values must still agree.
	bool bAnyEnabled = EmcAnyEnabled(auEmc);
	bool bFound = false;
	ZEL_UINT32 uValue = 0;
	for (ZEL_UINT32 uInstance = 0; uInstance < auEmc.size(); uInstance++) {
		if (bAnyEnabled && auEmc[uInstance] != 0) {
			continue;
		}
		InterpValue sValue = InterpReadArg(sValues, uInstance, nullptr, sArg);
		if (!sValue.bDefined) {
			if (bAnyEnabled) {
				InterpFail(InterpOutcome::Undefined,
				           std::string("a real branch on an undefined ") + pszWhat + " in block " +
				               std::to_string(psBlock->uIdx));
			}
			continue;
		}
		if (bFound && sValue.uBits != uValue) {
			InterpFail(InterpOutcome::BadProgram, std::string("a real branch on a ") + pszWhat +
			                                          " that differs between instances, in block " +
			                                          std::to_string(psBlock->uIdx));
		}
		bFound = true;
		uValue = sValue.uBits;
	}
	if (!bFound) {
		// Reached when no instance is enabled and none has a defined value, as an enabled instance
		// has either supplied a value or failed already.
		InterpFail(InterpOutcome::Undefined,
		           std::string("a real branch on an undefined ") + pszWhat + " in block " + std::to_string(psBlock->uIdx));
	}
	return uValue;
}

// True for a switch on the execution predicate that has a jump table. Its selector then holds a
// case address loaded from that table and not a case value, so FillJumpTables and SwitchSucc must
// both decide by this test.
static bool SelectsThroughTable(const CODEBLOCK *psBlock)
{
	return psBlock->eType == CBTYPE_SWITCH && psBlock->u.sSwitch.bExecPred &&
	       psBlock->u.sSwitch.sSH.uSwitchConstArrayIdx != ZOR_UNDEF;
}

static ZEL_UINT32 SwitchSucc(const CODEBLOCK *psBlock, ZEL_UINT32 uSelector)
{
	if (SelectsThroughTable(psBlock)) {
		// The selector is the address of a case.
		ZEL_UINT32 uSucc = uSelector - MASK_INTERP_CASE_ADDRESS;
		// The subtraction is unsigned and wraps for a selector below the base address, so the
		// selector itself is compared with the base as well as the resulting index with the
		// successor count.
		if (uSelector < MASK_INTERP_CASE_ADDRESS || uSucc >= psBlock->uNumSuccs) {
			InterpFail(InterpOutcome::BadProgram, "a jump to address " + std::to_string(uSelector) +
			                                          ", no case of block " + std::to_string(psBlock->uIdx));
		}
		return uSucc;
	}
	const CODEBLOCK_SWITCH &sSwitch = psBlock->u.sSwitch;
	// Here the selector is a plain value: the first case with that value wins, and the default
	// serves the rest. Run checks the returned index against the block's successors.
	for (ZEL_UINT32 uCase = 0; uCase < sSwitch.uNumCases; uCase++) {
		if (sSwitch.auCaseValues[uCase] == uSelector) {
			return sSwitch.auCaseSuccs[uCase];
		}
	}
	return sSwitch.uDefaultSucc;
}

// Picks the one successor that all instances follow, whether enabled or not. For a switch loop it
// also disables instances, so it must be called exactly once when a block is left.
ZEL_UINT32 MaskInterp::ChooseSucc(const CODEBLOCK *psBlock)
{
	switch (psBlock->eType) {
	case CBTYPE_UNCOND:
		return 0;
	case CBTYPE_EXECPRED_COND:
		if (psBlock->uNumSuccs != 3) {
			InterpFail(InterpOutcome::BadProgram, "a lowered jump without three successors in block " +
			                                          std::to_string(psBlock->uIdx));
		}
		// Successor 0 continues while someone is enabled and successor 2 is for an empty group;
		// successor 1 is not chosen here.
		return EmcAnyEnabled(auEmc) ? 0 : 2;
	case CBTYPE_COND: {
		const ARG &sPred = psBlock->u.sCond.sPredSrc;
		if (sPred.uType == ZOR_REGTYPE_EXECPRED) {
			return EmcAnyEnabled(auEmc) ? 0 : 1;
		}
		if (sPred.uType != ZOR_REGTYPE_PREDICATE && sPred.uType != ZOR_REGTYPE_IFEXITPRED) {
			InterpFail(InterpOutcome::NotModelled, "a condition on register type " + std::to_string(sPred.uType));
		}
		ZEL_UINT32 eGroupOp = psBlock->u.sCond.eGroupOp;
		if (eGroupOp == SHADER_GROUP_OP_NONE) {
			return UniformValue(psBlock, sPred, "predicate") != 0 ? 0 : 1;
		}
		ZEL_UINT32 uTrue = 0;
		ZEL_UINT32 uEnabled = 0;
		// Disabled instances have no vote: both the count of true predicates and the count they
		// are compared with cover enabled instances alone.
		for (ZEL_UINT32 uInstance = 0; uInstance < auEmc.size(); uInstance++) {
			if (auEmc[uInstance] != 0) {
				continue;
			}
			InterpValue sValue = InterpReadArg(sValues, uInstance, nullptr, sPred);
			if (!sValue.bDefined) {
				InterpFail(InterpOutcome::Undefined, "a group branch on an undefined predicate");
			}
			uEnabled++;
			uTrue += sValue.uBits != 0 ? 1 : 0;
		}
		// With three enabled instances and one true predicate, ANY and NOTEQUAL are taken while
		// ALL and EQUAL are not. With nobody enabled both counts are 0, so ALL and EQUAL are
		// taken.
		bool bTaken = false;
		switch (eGroupOp) {
		case SHADER_GROUP_OP_ANY: bTaken = uTrue > 0; break;
		case SHADER_GROUP_OP_ALL: bTaken = uTrue == uEnabled; break;
		case SHADER_GROUP_OP_EQUAL: bTaken = uTrue == 0 || uTrue == uEnabled; break;
		case SHADER_GROUP_OP_NOTEQUAL: bTaken = uTrue != 0 && uTrue != uEnabled; break;
		default: InterpFail(InterpOutcome::NotModelled, "group operation " + std::to_string(eGroupOp));
		}
		return bTaken ? 0 : 1;
	}
	case CBTYPE_SWITCH: {
		const INST *psFirst = GetFirstInst(psBlock);
		const ARG &sSelector = psBlock->u.sSwitch.sArg;
		// Without the leading switch-loop instruction nothing brings the block round again for
		// other selectors, so all enabled instances must agree on one.
		if (psFirst == nullptr || psFirst->eOpcode != ICNDSETLSWITCH) {
			return SwitchSucc(psBlock, UniformValue(psBlock, sSelector, "selector"));
		}
		// One trip of a switch loop serves the selector of the first enabled
		// instance; the others with another selector wait one level down.
		ZEL_UINT32 uFirst = ZOR_UNDEF;
		for (ZEL_UINT32 uInstance = 0; uInstance < auEmc.size() && uFirst == ZOR_UNDEF; uInstance++) {
			if (auEmc[uInstance] == 0) {
				uFirst = uInstance;
			}
		}
		// Nobody is left to serve, so the default successor is followed.
		if (uFirst == ZOR_UNDEF) {
			return psBlock->u.sSwitch.uDefaultSucc;
		}
		InterpValue sChosen = InterpReadArg(sValues, uFirst, nullptr, sSelector);
		if (!sChosen.bDefined) {
			InterpFail(InterpOutcome::Undefined, "a switch on an undefined selector");
		}
		// Selectors {7, 9, 7} with all enabled serve 7 on this trip: instance 1 gets counter 1,
		// and instances 0 and 2 go on. Where selectors are table addresses, two case values with
		// the same successor compare equal and are served together.
		for (ZEL_UINT32 uInstance = 0; uInstance < auEmc.size(); uInstance++) {
			if (auEmc[uInstance] != 0) {
				continue;
			}
			InterpValue sValue = InterpReadArg(sValues, uInstance, nullptr, sSelector);
			if (!sValue.bDefined) {
				InterpFail(InterpOutcome::Undefined, "a switch on an undefined selector");
			}
			if (sValue.uBits != sChosen.uBits) {
				auEmc[uInstance] = 1;
			}
		}
		return SwitchSucc(psBlock, sChosen.uBits);
	}
	default:
		InterpFail(InterpOutcome::NotModelled, "a block of kind " + std::to_string(psBlock->eType));
	}
}

// What code layout does for a switch led by ICNDSETLSWITCH with a table: entry
// i holds the address of the case for the smallest value + i (the default's
// when no case has that value), the last entry the default's.
void MaskInterp::FillJumpTables(const FUNC *psLowered)
{
	const CFG *psCfg = &psLowered->sCfg;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		const INST *psFirst = GetFirstInst(psBlock);
		if (!SelectsThroughTable(psBlock)) {
			continue;
		}
		const CODEBLOCK_SWITCH &sSwitch = psBlock->u.sSwitch;
		ZEL_UINT32 uArray = sSwitch.sSH.uSwitchConstArrayIdx;
		// The instruction and the block both name the table, and the table is filled by the
		// block's number. If they differed, the code would read an array that was not filled.
		if (psFirst != nullptr && psFirst->eOpcode == ICNDSETLSWITCH &&
		    (psFirst->uArgumentCount < 2 || psFirst->asArg[1].uType != ZOR_REGTYPE_REGARRAY ||
		     psFirst->asArg[1].uNumber != uArray)) {
			InterpFail(InterpOutcome::BadProgram, "a switch loop that does not name its block's table", psFirst);
		}
		if (sSwitch.uNumCases == 0) {
			InterpFail(InterpOutcome::BadProgram, "a jump table without cases");
		}
		ZEL_UINT32 uMin = *std::min_element(sSwitch.auCaseValues, sSwitch.auCaseValues + sSwitch.uNumCases);
		ZEL_UINT32 uMax = *std::max_element(sSwitch.auCaseValues, sSwitch.auCaseValues + sSwitch.uNumCases);
		// Cases 3, 5 and 6 need 6 - 3 + 2 = 5 entries: one for each value from 3 to 6, and the
		// last for the default. Entry 1, for the missing value 4, holds the default's address too.
		// The sum is made in 64 bits because the span of 32-bit values plus 2 can overflow 32
		// bits.
		ZEL_UINT64 uEntries = static_cast<ZEL_UINT64>(uMax) - uMin + 2;
		ZOR_STATE *psState = sValues.psState;
		// The size check stands before the table is built, so a huge span between cases is refused
		// before memory is taken for it.
		if (uArray >= psState->uNumVecArrayRegs || psState->apsVecArrayReg[uArray] == nullptr ||
		    psState->apsVecArrayReg[uArray]->uRegs < uEntries) {
			InterpFail(InterpOutcome::BadProgram, "a jump table smaller than its cases' span", psFirst);
		}
		ZEL_UINT32 uDefaultAddress = sSwitch.uDefaultSucc == ZOR_UNDEF ? MASK_INTERP_NO_CASE_ADDRESS
		                                                                 : MASK_INTERP_CASE_ADDRESS + sSwitch.uDefaultSucc;
		std::vector<ZEL_UINT32> auTable(static_cast<size_t>(uEntries), uDefaultAddress);
		for (ZEL_UINT32 uCase = 0; uCase < sSwitch.uNumCases; uCase++) {
			auTable[sSwitch.auCaseValues[uCase] - uMin] = MASK_INTERP_CASE_ADDRESS + sSwitch.auCaseSuccs[uCase];
		}
		// Array registers belong to an instance, so each one gets its own copy of the table.
		for (InterpInstance &sInstance : sValues.asInstances) {
			for (ZEL_UINT32 uEntry = 0; uEntry < auTable.size(); uEntry++) {
				sInstance.mArrayRegs[InterpKey(uArray, uEntry)] = InterpValue::Of(auTable[uEntry]);
			}
		}
	}
}

InterpResult MaskInterp::Run(const FUNC *psLowered)
{
	InterpResult sResult;
	ZEL_UINT32 uCount = static_cast<ZEL_UINT32>(auEmc.size());
	// Unless the caller demands an explicit start, the counter counts as set from the beginning,
	// with the 0 that each instance is given below.
	bCounterSet = !bRequireCounterInit;
	try {
		for (ZEL_UINT32 uInstance = 0; uInstance < uCount; uInstance++) {
			InterpInstance &sInstance = sValues.asInstances[uInstance];
			for (ZEL_UINT32 uInput = 0; uInput < psLowered->sIn.uCount; uInput++) {
				InterpValue sValue;
				if (uInput < sInstance.abInputSet.size() && sInstance.abInputSet[uInput]) {
					sValue = InterpValue::Of(sInstance.auInputs[uInput]);
				}
				// An input that was not set is still written, as a default InterpValue, so its
				// register does not keep an older value.
				InterpWriteArg(sValues, uInstance, nullptr, psLowered->sIn.asArray[uInput], sValue);
			}
			auEmc[uInstance] = 0;
			aasTrace[uInstance].clear();
		}
		// The tables must be in place before the first block runs, since the lowered code loads
		// its case addresses from them.
		FillJumpTables(psLowered);
		const CODEBLOCK *psBlock = psLowered->sCfg.psEntry;
		for (ZEL_UINT64 uBlocks = 0;; uBlocks++) {
			// A loop whose counters never let it end would run forever; the limit turns it into an
			// outcome that can be reported.
			if (uBlocks > uBlockLimit) {
				InterpFail(InterpOutcome::StepLimit, "more than " + std::to_string(uBlockLimit) + " blocks entered");
			}
			if ((psBlock->uFlags & ZOR_CODEBLOCK_NESTED_CFG) != 0) {
				InterpFail(InterpOutcome::NotModelled, "a block holding a nested graph");
			}
			for (const INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
				// The opcode indexes both the descriptor table and the evaluation table below, so
				// its range is checked first.
				if (psInst->eOpcode >= IOPCODE_MAX) {
					InterpFail(InterpOutcome::BadProgram, "opcode out of range", psInst);
				}
				// Counter instructions are taken out before any instance is skipped, because
				// disabled instances need their counters stepped too. They are not traced.
				if ((g_psInstDesc[psInst->eOpcode].uFlags2 & DESC_FLAGS2_EXECPRED) != 0) {
					RunCnd(psInst);
					continue;
				}
				if (psInst->eOpcode == IPHI) {
					InterpFail(InterpOutcome::NotModelled, "a PHI in lowered code", psInst);
				}
				if (psInst->eOpcode == ICALL) {
					InterpFail(InterpOutcome::NotModelled, "a call in lowered code", psInst);
				}
				// The result for one instance can depend on the others, so the enabled instances
				// are evaluated in one call. An empty group is left out altogether.
				if (g_asInterpOps[psInst->eOpcode].bGroup) {
					std::vector<ZEL_UINT32> auGroup;
					for (ZEL_UINT32 uInstance = 0; uInstance < uCount; uInstance++) {
						if (auEmc[uInstance] == 0) {
							auGroup.push_back(uInstance);
						}
					}
					if (!auGroup.empty()) {
						InterpEvalGroupInst(sValues, psInst, auGroup);
					}
					continue;
				}
				const bool bTraced = IsTraced(psInst);
				for (ZEL_UINT32 uInstance = 0; uInstance < uCount; uInstance++) {
					if (auEmc[uInstance] != 0) {
						continue;
					}
					// An untraced instruction still has to run, since later code may use its
					// result.
					if (!bTraced) {
						InterpExecuteInst(sValues, uInstance, psInst);
						continue;
					}
					MaskTraceEntry sEntry;
					MaskTraceBefore(sValues, uInstance, psInst, &sEntry);
					InterpExecuteInst(sValues, uInstance, psInst);
					MaskTraceAfter(sValues, uInstance, psInst, &sEntry);
					aasTrace[uInstance].push_back(sEntry);
				}
			}
			if (psBlock->eType == CBTYPE_EXIT || psBlock->eType == CBTYPE_NORETURN) {
				break;
			}
			ZEL_UINT32 uSucc = ChooseSucc(psBlock);
			if (uSucc >= psBlock->uNumSuccs) {
				InterpFail(InterpOutcome::BadProgram,
				           "block " + std::to_string(psBlock->uIdx) + " lacks successor " + std::to_string(uSucc));
			}
			psBlock = psBlock->asSuccs[uSucc].psDest;
		}
		// By the end all instances have reached the same block, so outputs are read for each,
		// including those whose counter is not 0. bReturned tells a normal exit from a block that
		// does not return.
		for (ZEL_UINT32 uInstance = 0; uInstance < uCount; uInstance++) {
			InterpInstance &sInstance = sValues.asInstances[uInstance];
			sInstance.asOutputs.clear();
			for (ZEL_UINT32 uOutput = 0; uOutput < psLowered->sOut.uCount; uOutput++) {
				sInstance.asOutputs.push_back(
				    InterpReadArg(sValues, uInstance, nullptr, psLowered->sOut.asArray[uOutput]));
			}
			sInstance.bDone = true;
			sInstance.bReturned = psBlock->eType == CBTYPE_EXIT;
		}
		sValues.psRunFunc = psLowered;
	} catch (const InterpFault &sFault) {
		// A fault raised anywhere in the run ends up here as the result. The traces recorded so
		// far stay, but the outputs were not collected.
		sResult.eOutcome = sFault.eOutcome;
		sResult.sMessage = sFault.sMessage;
		sResult.psInst = sFault.psInst;
	}
	return sResult;
}

std::vector<ZEL_UINT32> MaskDefaultInputs(ZEL_UINT64 uSeed, ZEL_UINT32 uInstance, ZEL_UINT32 uInputs)
{
	// The instance factor is odd and the arithmetic wraps at 64 bits, so two instances of one seed
	// never share a start value, and a seed named in a report can be run again.
	HarnessRng sRng(uSeed * 0x9E3779B97F4A7C15ULL + uInstance * 0x632BE59BD9B4E019ULL + 1);
	std::vector<ZEL_UINT32> auInputs;
	for (ZEL_UINT32 uInput = 0; uInput < uInputs; uInput++) {
		auInputs.push_back(sRng.Chance(85) ? sRng.Below(16) : static_cast<ZEL_UINT32>(sRng.Next()));
	}
	return auInputs;
}

namespace {

// What one instance did in a direct run of the original.
struct DirectRun {
	InterpResult sResult;
	std::vector<ZEL_UINT32> auInputs;
	std::vector<MaskTraceEntry> asTrace;
	// Filled when the run succeeded; empty otherwise.
	std::vector<InterpValue> asOutputs;
};

std::vector<DirectRun> RunDirect(ZOR_STATE *psState, const FUNC *psOriginal, ZEL_UINT64 uSeed,
                                 const MaskCheckOptions &sOptions)
{
	// The vector gets its full size at once, so the reference to an element taken in the loop
	// stays valid while the trace callback writes through it.
	std::vector<DirectRun> asRuns(sOptions.uInstances);
	for (ZEL_UINT32 uInstance = 0; uInstance < sOptions.uInstances; uInstance++) {
		DirectRun &sRun = asRuns[uInstance];
		sRun.auInputs = sOptions.fnInputs(uSeed, uInstance, psOriginal->sIn.uCount);
		// Each instance has an interpreter of its own, so its path through the original cannot be
		// influenced by the others.
		Interp sInterp(psState, 1);
		sInterp.SetStepLimit(sOptions.uStepLimit);
		for (ZEL_UINT32 uInput = 0; uInput < sRun.auInputs.size(); uInput++) {
			sInterp.SetInput(0, uInput, sRun.auInputs[uInput]);
		}
		// One entry serves both callbacks: the call before an instruction fills the first half,
		// and the call after it adds the results and stores a copy.
		MaskTraceEntry sEntry;
		sInterp.fnTrace = [&](ZEL_UINT32 uIdx, const INST *psInst, bool bAfter) {
			if (!bAfter) {
				MaskTraceBefore(sInterp, uIdx, psInst, &sEntry);
			} else {
				MaskTraceAfter(sInterp, uIdx, psInst, &sEntry);
				sRun.asTrace.push_back(sEntry);
			}
		};
		sRun.sResult = sInterp.Run(psOriginal);
		if (sRun.sResult.Ok()) {
			for (ZEL_UINT32 uOutput = 0; uOutput < psOriginal->sOut.uCount; uOutput++) {
				sRun.asOutputs.push_back(sInterp.Output(0, uOutput));
			}
		}
	}
	return asRuns;
}

std::string InputsText(const std::vector<ZEL_UINT32> &auInputs)
{
	std::ostringstream sOut;
	sOut << "inputs {";
	for (size_t uInput = 0; uInput < auInputs.size(); uInput++) {
		sOut << (uInput == 0 ? "" : ", ") << auInputs[uInput];
	}
	sOut << "}";
	return sOut.str();
}

std::string EntryText(const std::vector<MaskTraceEntry> &asTrace, size_t uStep)
{
	if (uStep >= asTrace.size()) {
		return "(nothing: the trace ends)";
	}
	return PrintInst(asTrace[uStep].psInst) + "   [" + asTrace[uStep].sKey + "]";
}

// The first difference between the direct runs and the lock-step run, or "".
std::string Compare(const std::vector<DirectRun> &asDirect, const MaskInterp &sMask, const FUNC *psLowered)
{
	for (ZEL_UINT32 uInstance = 0; uInstance < asDirect.size(); uInstance++) {
		const DirectRun &sRun = asDirect[uInstance];
		const std::vector<MaskTraceEntry> &asLowered = sMask.aasTrace[uInstance];
		std::ostringstream sOut;
		sOut << "instance " << uInstance << " (" << InputsText(sRun.auInputs) << "): ";
		// Going by the longer trace makes a missing or an extra instruction at the end count as a
		// difference.
		size_t uSteps = std::max(sRun.asTrace.size(), asLowered.size());
		for (size_t uStep = 0; uStep < uSteps; uStep++) {
			bool bSame = uStep < sRun.asTrace.size() && uStep < asLowered.size() &&
			             sRun.asTrace[uStep].sKey == asLowered[uStep].sKey;
			if (!bSame) {
				sOut << "instruction " << uStep << " differs\n    original ran " << EntryText(sRun.asTrace, uStep)
				     << "\n    lowered ran  " << EntryText(asLowered, uStep);
				return sOut.str();
			}
		}
		for (ZEL_UINT32 uOutput = 0; uOutput < sRun.asOutputs.size() && uOutput < psLowered->sOut.uCount; uOutput++) {
			InterpValue sBefore = sRun.asOutputs[uOutput];
			InterpValue sAfter = sMask.Output(uInstance, uOutput);
			// An output that is undefined in the original may become anything, but a defined one
			// must keep its bits: undefined to 7 passes, 7 to undefined does not. The trace is
			// stricter, as "?" there must meet "?".
			if (sBefore.bDefined && (!sAfter.bDefined || sAfter.uBits != sBefore.uBits)) {
				sOut << "output " << uOutput << " is " << sBefore.uBits << " in the original and ";
				if (sAfter.bDefined) {
					sOut << sAfter.uBits;
				} else {
					sOut << "undefined";
				}
				sOut << " after lowering";
				return sOut.str();
			}
		}
	}
	return "";
}

// Collects what IsTraced needs: type and number of each register the original writes. The outputs
// are added because an output may be a register that no instruction writes.
std::set<std::pair<ZEL_UINT32, ZEL_UINT32>> OriginalRegs(const FUNC *psOriginal)
{
	std::set<std::pair<ZEL_UINT32, ZEL_UINT32>> asRegs;
	const CFG *psCfg = &psOriginal->sCfg;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		for (const INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
		     psInst = GetNextInst(psInst)) {
			for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
				asRegs.insert({psInst->asDest[uDest].uType, psInst->asDest[uDest].uNumber});
			}
		}
	}
	for (ZEL_UINT32 uOutput = 0; uOutput < psOriginal->sOut.uCount; uOutput++) {
		asRegs.insert({psOriginal->sOut.asArray[uOutput].uType, psOriginal->sOut.asArray[uOutput].uNumber});
	}
	return asRegs;
}

struct Trial {
	ZEL_UINT64 uSeed;
	std::vector<DirectRun> asDirect;
	// True when the direct run succeeded for all instances. One failure spoils the whole trial,
	// since the lock-step run needs all of them together.
	bool bUsable;
};

std::vector<Trial> RunAllDirect(ZOR_STATE *psState, const FUNC *psOriginal, const std::vector<ZEL_UINT64> &auSeeds,
                                const MaskCheckOptions &sOptions)
{
	std::vector<Trial> asTrials;
	for (ZEL_UINT64 uSeed : auSeeds) {
		Trial sTrial{uSeed, RunDirect(psState, psOriginal, uSeed, sOptions), true};
		for (const DirectRun &sRun : sTrial.asDirect) {
			sTrial.bUsable = sTrial.bUsable && sRun.sResult.Ok();
		}
		asTrials.push_back(std::move(sTrial));
	}
	return asTrials;
}

// Runs the lowered function once per usable trial and stops at the first difference. The original
// arrives as text because after an in-place lowering its code no longer exists in the old form.
MaskReport CompareTrials(ZOR_STATE *psState, const std::vector<Trial> &asTrials, const std::string &sOriginalText,
                         const std::set<std::pair<ZEL_UINT32, ZEL_UINT32>> &asOriginalRegs, const FUNC *psLowered,
                         const MaskCheckOptions &sOptions)
{
	MaskReport sReport;
	for (const Trial &sTrial : asTrials) {
		if (!sTrial.bUsable) {
			sReport.uTrialsSkipped++;
			continue;
		}
		// A new interpreter for each trial keeps registers and counters of one seed from reaching
		// the next.
		MaskInterp sMask(psState, sOptions.uInstances);
		sMask.bRequireCounterInit = sOptions.bRequireCounterInit;
		sMask.asOriginalRegs = asOriginalRegs;
		for (ZEL_UINT32 uInstance = 0; uInstance < sOptions.uInstances; uInstance++) {
			const std::vector<ZEL_UINT32> &auInputs = sTrial.asDirect[uInstance].auInputs;
			for (ZEL_UINT32 uInput = 0; uInput < auInputs.size(); uInput++) {
				sMask.sValues.SetInput(uInstance, uInput, auInputs[uInput]);
			}
		}
		InterpResult sResult = sMask.Run(psLowered);
		std::string sDifference;
		// The original ran through on these inputs, so a failure of the lowered code counts as a
		// changed meaning.
		if (!sResult.Ok()) {
			sDifference = "the lock-step run failed: " + sResult.Describe();
		} else {
			sDifference = Compare(sTrial.asDirect, sMask, psLowered);
		}
		if (!sDifference.empty()) {
			std::ostringstream sOut;
			sOut << "Lowering changed the meaning (seed " << sTrial.uSeed << "):\n  " << sDifference
			     << "\nOriginal:\n"
			     << sOriginalText << "Lowered:\n"
			     << PrintFunc(psLowered);
			sReport.bSame = false;
			sReport.sText = sOut.str();
			return sReport;
		}
		sReport.uTrialsCompared++;
	}
	// A check that compared nothing must not pass. The first failed direct run is added to explain
	// why; with an empty list of seeds there is none to add.
	if (sReport.uTrialsCompared == 0) {
		sReport.bSame = false;
		sReport.sText = "no trial could be compared: every direct run of the original failed";
		for (const Trial &sTrial : asTrials) {
			for (const DirectRun &sRun : sTrial.asDirect) {
				if (!sRun.sResult.Ok()) {
					sReport.sText += " (first: " + sRun.sResult.Describe() + ")";
					return sReport;
				}
			}
		}
	}
	return sReport;
}

} // namespace

MaskReport CheckLoweringKeepsMeaning(ZOR_STATE *psState, const FUNC *psOriginal, const FUNC *psLowered,
                                     const std::vector<ZEL_UINT64> &auSeeds, const MaskCheckOptions &sOptions)
{
	std::vector<Trial> asTrials = RunAllDirect(psState, psOriginal, auSeeds, sOptions);
	// The lowered function is a copy with registers of its own: the original's
	// register numbers cannot tell its bookkeeping apart, so it is all traced.
	return CompareTrials(psState, asTrials, PrintFunc(psOriginal), {}, psLowered, sOptions);
}

MaskReport CheckLoweringKeepsMeaningInPlace(ZOR_STATE *psState, FUNC *psFunc,
                                            const std::function<void(ZOR_STATE *)> &fnLower,
                                            const std::vector<ZEL_UINT64> &auSeeds, const MaskCheckOptions &sOptions)
{
	// The direct runs, the text and the register set must all be taken before fnLower is called,
	// because it rewrites psFunc itself.
	std::vector<Trial> asTrials = RunAllDirect(psState, psFunc, auSeeds, sOptions);
	std::string sOriginalText = PrintFunc(psFunc);
	const std::set<std::pair<ZEL_UINT32, ZEL_UINT32>> asOriginalRegs = OriginalRegs(psFunc);
	// The guarded call turns an abort inside the lowering into a code, so the report can still
	// show the original; the function is then not run.
	ZEL_UINT32 uCode = ZorCallGuarded(psState, [&] { fnLower(psState); });
	if (uCode != TV_OK) {
		MaskReport sReport;
		sReport.bSame = false;
		sReport.sText = "the lowering aborted with code " + std::to_string(uCode) + "\nOriginal:\n" + sOriginalText;
		return sReport;
	}
	return CompareTrials(psState, asTrials, sOriginalText, asOriginalRegs, psFunc, sOptions);
}
