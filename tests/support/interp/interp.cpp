// The interpreter's engine: instances, control flow, PHIs, calls,
// predication and the lock-step points where a group meets.
#include "support/interp/interp.h"

#include <cstdint>
#include <cstring>
#include <sstream>

#include "ir/inst_types.h"
#include "ir/vec_array.h"
#include "hw/hw_const.h"
#include "support/interp/interp_ops.h"
#include "support/interp/ir_print.h"

// Runs the intermediate code of a function in several instances that share byte buffers, and turns
// a stop into a result with an outcome, message and place. Run resets each instance's control
// state, then alternates two phases: Advance carries each instance on alone until it is done or
// waits, and RunGroupStep evaluates one meeting and releases its members. Operands go through
// InterpReadArg and InterpWriteArg, where storage that was never written reads as undefined
// instead of failing. Failures are thrown by InterpFail from any depth and caught in Run. Inputs
// and buffers have to be set before Run, and registers and memory outlive it, so results can be
// read afterwards.
const char *InterpOutcomeName(InterpOutcome eOutcome)
{
	switch (eOutcome) {
	case InterpOutcome::Ok:
		return "ok";
	case InterpOutcome::NotModelled:
		return "not modelled";
	case InterpOutcome::Undefined:
		return "undefined behaviour";
	case InterpOutcome::BadProgram:
		return "bad program";
	case InterpOutcome::StepLimit:
		return "step limit";
	}
	return "?";
}

std::string InterpResult::Describe() const
{
	std::ostringstream sOut;
	sOut << InterpOutcomeName(eOutcome);
	// A successful result prints as the bare outcome name, since its instance number and message
	// carry nothing.
	if (!Ok()) {
		sOut << " in instance " << uInstance << ": " << sMessage;
		if (psInst != nullptr) {
			sOut << " [at " << PrintInst(psInst) << "]";
		}
	}
	return sOut.str();
}

void InterpFail(InterpOutcome eOutcome, const std::string &sMessage, const INST *psInst)
{
	// Run catches this and converts it; a caller that gets here outside Run has to catch
	// InterpFault itself.
	throw InterpFault{eOutcome, sMessage, psInst};
}

ZEL_UINT32 InterpFloatBits(float fValue)
{
	// Copying the bytes keeps the exact pattern, including the sign of zero: 1.0f gives 0x3F800000
	// and -0.0f gives 0x80000000.
	ZEL_UINT32 uBits;
	std::memcpy(&uBits, &fValue, sizeof(uBits));
	return uBits;
}

float InterpBitsFloat(ZEL_UINT32 uBits)
{
	float fValue;
	std::memcpy(&fValue, &uBits, sizeof(fValue));
	return fValue;
}

// The number of instances is fixed here, and the state is kept as a pointer, so it must outlive
// the interpreter.
Interp::Interp(ZOR_STATE *psStateIn, ZEL_UINT32 uInstanceCount) : psState(psStateIn), asInstances(uInstanceCount) {}

void Interp::SetInput(ZEL_UINT32 uInstance, ZEL_UINT32 uInput, ZEL_UINT32 uBits)
{
	InterpInstance &sInstance = asInstances.at(uInstance);
	// Both vectors grow together so that one index fits both. Setting input 3 first leaves 0 to 2
	// present but not marked as set, and Run hands those to the function as undefined.
	if (sInstance.auInputs.size() <= uInput) {
		sInstance.auInputs.resize(uInput + 1);
		sInstance.abInputSet.resize(uInput + 1);
	}
	sInstance.auInputs[uInput] = uBits;
	sInstance.abInputSet[uInput] = true;
}

void Interp::SetInputF(ZEL_UINT32 uInstance, ZEL_UINT32 uInput, float fValue)
{
	SetInput(uInstance, uInput, InterpFloatBits(fValue));
}

// Takes effect at once, but Run writes the function's input registers when it starts, so a value
// put here into one of those is overwritten; SetInput is the way to set them.
void Interp::SetReg(ZEL_UINT32 uInstance, ZEL_UINT32 uType, ZEL_UINT32 uNumber, ZEL_UINT32 uBits)
{
	asInstances.at(uInstance).mRegs[InterpKey(uType, uNumber)] = InterpValue::Of(uBits);
}

// For an array in local memory the value lands in the group's single copy, so setting the same
// element for two instances keeps only the later value.
void Interp::SetArrayReg(ZEL_UINT32 uInstance, ZEL_UINT32 uArray, ZEL_UINT32 uOffset, ZEL_UINT32 uBits)
{
	ArrayElements(uInstance, uArray)[InterpKey(uArray, uOffset)] = InterpValue::Of(uBits);
}

bool Interp::IsLocalMemoryArray(ZEL_UINT32 uArray) const
{
	// The range test comes first because the array number is used as an index right after it. An
	// unknown array counts as not local, so its elements live with the instance.
	if (uArray >= psState->uNumVecArrayRegs || psState->apsVecArrayReg == nullptr ||
	    psState->apsVecArrayReg[uArray] == nullptr) {
		return false;
	}
	ZEL_UINT32 eType = psState->apsVecArrayReg[uArray]->eArrayType;
	return eType == ARRAY_TYPE_LOCAL_MEMORY || eType == ARRAY_TYPE_LOCAL_MEMORY_UNORDERED;
}

std::map<ZEL_UINT64, InterpValue> &Interp::ArrayElements(ZEL_UINT32 uInstance, ZEL_UINT32 uArray)
{
	// Reads and writes of array elements have to agree on this choice; ArrayReg repeats it because
	// it is const and cannot call this method.
	return IsLocalMemoryArray(uArray) ? mLocalMemory : asInstances.at(uInstance).mArrayRegs;
}

void Interp::SetTempArray(ZEL_UINT32 uInstance, ZEL_UINT32 uArray, ZEL_UINT32 uComponent, ZEL_UINT32 uBits)
{
	asInstances.at(uInstance).mTempArrays[InterpKey(uArray, uComponent)] = InterpValue::Of(uBits);
}

ZEL_UINT32 Interp::AddBuffer(ZEL_UINT64 uBase, const std::vector<ZEL_UINT8> &abBytes)
{
	// The three vectors run in parallel, one entry per byte. Initial bytes count as defined and
	// have no writer, which tells them apart from bytes an instruction stored.
	InterpBuffer sBuffer;
	sBuffer.uBase = uBase;
	sBuffer.abBytes = abBytes;
	sBuffer.abDefined.assign(abBytes.size(), true);
	sBuffer.apsWriter.assign(abBytes.size(), nullptr);
	// Growing the vector may move the buffers, so a pointer from FindBuffer must not be kept
	// across this call.
	asBuffers.push_back(sBuffer);
	return static_cast<ZEL_UINT32>(asBuffers.size() - 1);
}

void Interp::SetConstBuffer(ZEL_UINT32 uBuffer, const std::vector<ZEL_UINT32> &auWords)
{
	mConstBuffers[uBuffer] = auWords;
}

InterpBuffer *Interp::FindBuffer(ZEL_UINT64 uAddress, ZEL_UINT32 uSize, ZEL_UINT32 *puOffset)
{
	for (InterpBuffer &sBuffer : asBuffers) {
		// The test subtracts instead of forming uAddress + uSize, which could wrap at the top of
		// the address space. With base 0x1000 and 16 bytes, a 4-byte access at 0x100E has offset
		// 14 and only 2 bytes left, so it does not match. An access that runs from one buffer into
		// the next matches neither.
		if (uAddress >= sBuffer.uBase && uAddress - sBuffer.uBase <= sBuffer.abBytes.size() &&
		    sBuffer.abBytes.size() - (uAddress - sBuffer.uBase) >= uSize) {
			*puOffset = static_cast<ZEL_UINT32>(uAddress - sBuffer.uBase);
			return &sBuffer;
		}
	}
	return nullptr;
}

InterpValue Interp::Word(ZEL_UINT64 uAddress) const
{
	ZEL_UINT32 uOffset;
	// FindBuffer is not const because it hands out a buffer that can be changed; this method only
	// reads from it.
	InterpBuffer *psBuffer = const_cast<Interp *>(this)->FindBuffer(uAddress, 4, &uOffset);
	InterpValue sValue;
	if (psBuffer == nullptr) {
		return sValue;
	}
	sValue.bDefined = true;
	for (ZEL_UINT32 uByte = 0; uByte < 4; uByte++) {
		// The lowest address holds the lowest byte: 78 56 34 12 in memory reads as 0x12345678.
		sValue.uBits |= static_cast<ZEL_UINT32>(psBuffer->abBytes[uOffset + uByte]) << (8 * uByte);
		sValue.bDefined = sValue.bDefined && psBuffer->abDefined[uOffset + uByte];
		// When different instructions stored parts of the word, the one behind the highest address
		// that has a writer is named.
		if (psBuffer->apsWriter[uOffset + uByte] != nullptr) {
			sValue.psWriter = psBuffer->apsWriter[uOffset + uByte];
		}
	}
	return sValue;
}

InterpValue Interp::Output(ZEL_UINT32 uInstance, ZEL_UINT32 uOutput) const
{
	const InterpInstance &sInstance = asInstances.at(uInstance);
	// An instance that never returned, for example one that ended in a block without return, has
	// no outputs, so each one asked for is undefined.
	return uOutput < sInstance.asOutputs.size() ? sInstance.asOutputs[uOutput] : InterpValue();
}

ZEL_UINT32 Interp::OutputCount() const
{
	return psRunFunc == nullptr ? 0 : psRunFunc->sOut.uCount;
}

static InterpValue Lookup(const std::map<ZEL_UINT64, InterpValue> &mMap, ZEL_UINT64 uKey)
{
	// Uses find rather than the subscript operator, which would insert an entry for each register
	// merely looked at and cannot be used on a const map.
	auto sIt = mMap.find(uKey);
	return sIt == mMap.end() ? InterpValue() : sIt->second;
}

InterpValue Interp::Reg(ZEL_UINT32 uInstance, ZEL_UINT32 uType, ZEL_UINT32 uNumber) const
{
	return Lookup(asInstances.at(uInstance).mRegs, InterpKey(uType, uNumber));
}

InterpValue Interp::ArrayReg(ZEL_UINT32 uInstance, ZEL_UINT32 uArray, ZEL_UINT32 uOffset) const
{
	return Lookup(IsLocalMemoryArray(uArray) ? mLocalMemory : asInstances.at(uInstance).mArrayRegs,
	              InterpKey(uArray, uOffset));
}

InterpValue Interp::TempArray(ZEL_UINT32 uInstance, ZEL_UINT32 uArray, ZEL_UINT32 uComponent) const
{
	return Lookup(asInstances.at(uInstance).mTempArrays, InterpKey(uArray, uComponent));
}

// psInst serves only to name the culprit in a failure and may be null, as it is for conditions,
// switch selectors and function outputs. An undefined value is returned, not rejected; the caller
// decides whether that matters.
InterpValue InterpReadArg(Interp &sInterp, ZEL_UINT32 uInstance, const INST *psInst, const ARG &sArg)
{
	InterpInstance &sInstance = sInterp.asInstances[uInstance];
	switch (sArg.uType) {
	case ZOR_REGTYPE_IMMEDIATE:
		return InterpValue::Of(sArg.uNumber);
	case ZOR_REGTYPE_HWCONST:
		if (sArg.uNumber >= ISA_C_ECOUNT) {
			InterpFail(InterpOutcome::BadProgram, "hardware constant " + std::to_string(sArg.uNumber) + " out of range",
			           psInst);
		}
		return InterpValue::Of(g_auHwConstants[sArg.uNumber]);
	case ZOR_REGTYPE_UNINITIALIZED:
		return InterpValue();
	case ZOR_REGTYPE_DUMMY:
	case ZOR_REGTYPE_UNUSEDSOURCE:
	case ZOR_REGTYPE_UNUSEDDEST:
		// InterpFail does not return, so this case cannot fall through into the next one.
		InterpFail(InterpOutcome::BadProgram, "reads an empty or unused operand", psInst);
	case ZOR_REGTYPE_REGARRAY:
		return Lookup(sInterp.ArrayElements(uInstance, sArg.uNumber), InterpKey(sArg.uNumber, sArg.uArrayOffset));
	case ZOR_REGTYPE_WHOLEARRAY:
		InterpFail(InterpOutcome::NotModelled, "a whole-array operand", psInst);
	default:
		return Lookup(sInstance.mRegs, InterpKey(sArg.uType, sArg.uNumber));
	}
}

// Stores the value as given, with its writer and its defined flag, so copying an undefined value
// makes the destination undefined. Writes to an unused or empty destination are dropped, while the
// matching reads in InterpReadArg fail.
void InterpWriteArg(Interp &sInterp, ZEL_UINT32 uInstance, const INST *psInst, const ARG &sArg,
                    const InterpValue &sValue)
{
	InterpInstance &sInstance = sInterp.asInstances[uInstance];
	switch (sArg.uType) {
	case ZOR_REGTYPE_UNUSEDDEST:
	case ZOR_REGTYPE_DUMMY:
		return;
	case ZOR_REGTYPE_IMMEDIATE:
	case ZOR_REGTYPE_HWCONST:
	case ZOR_REGTYPE_UNINITIALIZED:
	case ZOR_REGTYPE_UNUSEDSOURCE:
		InterpFail(InterpOutcome::BadProgram, "writes a constant or unused operand", psInst);
	case ZOR_REGTYPE_REGARRAY:
		sInterp.ArrayElements(uInstance, sArg.uNumber)[InterpKey(sArg.uNumber, sArg.uArrayOffset)] = sValue;
		return;
	case ZOR_REGTYPE_WHOLEARRAY:
		InterpFail(InterpOutcome::NotModelled, "a whole-array operand", psInst);
	default:
		sInstance.mRegs[InterpKey(sArg.uType, sArg.uNumber)] = sValue;
		return;
	}
}

// A value with a new writer.
static InterpValue WrittenBy(InterpValue sValue, const INST *psWriter)
{
	sValue.psWriter = psWriter;
	return sValue;
}

void InterpExecuteInst(Interp &sInterp, ZEL_UINT32 uInstance, const INST *psInst)
{
	// The opcode indexes the table unchecked; Advance has already rejected opcodes out of range,
	// and any other caller must do the same.
	const InterpOpRow &sRow = g_asInterpOps[psInst->eOpcode];
	if (sRow.pfEval == nullptr) {
		InterpFail(InterpOutcome::NotModelled, std::string(sRow.pszName) + ": " + sRow.pszNote, psInst);
	}

	bool bRun = true;
	// An empty predicate operand means the instruction runs unconditionally.
	if (psInst->sPredSrc.uType != ZOR_REGTYPE_DUMMY) {
		if (psInst->sPredSrc.uType != ZOR_REGTYPE_PREDICATE) {
			InterpFail(InterpOutcome::NotModelled,
			           "a predicate of register type " + std::to_string(psInst->sPredSrc.uType), psInst);
		}
		InterpValue sPred = InterpReadArg(sInterp, uInstance, psInst, psInst->sPredSrc);
		if (!sPred.bDefined) {
			// It is unknown whether the instruction ran. Registers can express that by becoming
			// undefined, but a store or other side effect cannot be half done, so the run stops.
			if ((g_psInstDesc[psInst->eOpcode].uFlags & (DESC_FLAGS_SIDEEFFECTS | DESC_FLAGS_MEMSTORE)) != 0) {
				InterpFail(InterpOutcome::Undefined, "side effect under an undefined predicate", psInst);
			}
			for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
				InterpWriteArg(sInterp, uInstance, psInst, psInst->asDest[uDest], WrittenBy(InterpValue(), psInst));
			}
			return;
		}
		// The negate flag inverts the test: a predicate of 1 with the flag set gives true != true,
		// so the instruction is skipped.
		bRun = (sPred.uBits != 0) != (GetInstFlag(psInst, INST_PRED_NEG) != 0);
	}
	if (!bRun) {
		// A write that does not happen keeps the old value: the named one in
		// SSA form, else whatever the register held.
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			if (psInst->apsOldDest[uDest] != nullptr) {
				// The old value is copied with its original writer, so a report names the
				// instruction that really produced it and not the skipped one.
				InterpValue sOld = InterpReadArg(sInterp, uInstance, psInst, *psInst->apsOldDest[uDest]);
				InterpWriteArg(sInterp, uInstance, psInst, psInst->asDest[uDest], sOld);
			}
		}
		return;
	}

	InterpExec sExec(sInterp, uInstance, psInst, sRow);
	// The evaluation gathers results in sExec, and they reach the registers only below. A
	// destination that is also a source is therefore still read with its old value.
	sRow.pfEval(sExec);
	// The result is left open for the values met, so each destination becomes undefined, whatever
	// the evaluation gathered.
	if (sExec.bOpenResult) {
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			InterpWriteArg(sInterp, uInstance, psInst, psInst->asDest[uDest], WrittenBy(InterpValue(), psInst));
		}
		return;
	}
	std::vector<bool> abWritten(psInst->uDestCount, false);
	// The results are checked in full before the first is written, so a mismatch stops the run
	// without a partly updated set of destinations.
	for (auto &sResult : sExec.asResults) {
		if (sResult.first >= psInst->uDestCount) {
			InterpFail(InterpOutcome::BadProgram, "the operation has more results than destinations", psInst);
		}
		abWritten[sResult.first] = true;
	}
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		ZEL_UINT32 uType = psInst->asDest[uDest].uType;
		// A destination in use that got no result would silently keep a stale value, so it is
		// reported, unless the evaluation declares that it does its own writes.
		if (!sExec.bOwnWrites && !abWritten[uDest] && uType != ZOR_REGTYPE_UNUSEDDEST && uType != ZOR_REGTYPE_DUMMY) {
			InterpFail(InterpOutcome::NotModelled, "destination " + std::to_string(uDest) + " of " + sRow.pszName,
			           psInst);
		}
	}
	for (auto &sResult : sExec.asResults) {
		InterpValue sValue = WrittenBy(sResult.second, psInst);
		// One undefined source taints every result gathered here, even where the bits happen to be
		// known.
		if (sExec.bUndefinedRead) {
			sValue.bDefined = false;
		}
		InterpWriteArg(sInterp, uInstance, psInst, psInst->asDest[sResult.first], sValue);
	}
}

static const INST *FirstInst(const CODEBLOCK *psBlock)
{
	return GetFirstInst(psBlock);
}

InterpResult Interp::Run(const FUNC *psFunc)
{
	// Remembered because OutputCount and Discard need the function that was run, not the one on
	// top of a call stack.
	psRunFunc = psFunc;
	InterpResult sResult;
	// Follows the instance being worked on, so the handler below can name it when a failure is
	// thrown deep inside a call.
	ZEL_UINT32 uCurrent = 0;
	try {
		for (ZEL_UINT32 uInstance = 0; uInstance < InstanceCount(); uInstance++) {
			uCurrent = uInstance;
			InterpInstance &sInstance = asInstances[uInstance];
			// Only control state is reset. Registers, arrays and memory stay, which lets a second
			// run continue from the first.
			sInstance.asStack.clear();
			sInstance.asOutputs.clear();
			sInstance.bDone = false;
			sInstance.bReturned = false;
			sInstance.bDiscarded = false;
			sInstance.uSteps = 0;
			sInstance.uStaticPasses = 0;
			sInstance.sWait = InterpSyncPoint();
			// Inputs that were not set are written too, as undefined, so that the function cannot
			// pick up what an earlier run left in those registers.
			for (ZEL_UINT32 uInput = 0; uInput < psFunc->sIn.uCount; uInput++) {
				InterpValue sValue;
				if (uInput < sInstance.abInputSet.size() && sInstance.abInputSet[uInput]) {
					sValue = InterpValue::Of(sInstance.auInputs[uInput]);
				}
				InterpWriteArg(*this, uInstance, nullptr, psFunc->sIn.asArray[uInput], sValue);
			}
			InterpFrame sFrame;
			sFrame.psFunc = psFunc;
			sFrame.psBlock = psFunc->sCfg.psEntry;
			sFrame.psNext = FirstInst(sFrame.psBlock);
			sInstance.asStack.push_back(sFrame);
		}
		for (;;) {
			bool bAllDone = true;
			for (ZEL_UINT32 uInstance = 0; uInstance < InstanceCount(); uInstance++) {
				uCurrent = uInstance;
				// Returns at once for an instance that is done or still waiting for a later pass,
				// so calling it for each one in every round is harmless.
				Advance(uInstance);
				bAllDone = bAllDone && asInstances[uInstance].bDone;
			}
			if (bAllDone) {
				break;
			}
			uCurrent = 0;
			// A failure in the group step is reported under the lowest-numbered waiting instance,
			// even if another member caused it.
			for (ZEL_UINT32 uInstance = 0; uInstance < InstanceCount(); uInstance++) {
				if (asInstances[uInstance].sWait.Waiting()) {
					uCurrent = uInstance;
					break;
				}
			}
			// After the loop above, an instance that is not done must be waiting, so there is a
			// group to release and the next round makes progress.
			RunGroupStep();
		}
	} catch (const InterpFault &sFault) {
		// Only InterpFault is turned into a result; other exceptions pass through to the caller.
		sResult.eOutcome = sFault.eOutcome;
		sResult.sMessage = sFault.sMessage;
		sResult.psInst = sFault.psInst;
		sResult.uInstance = uCurrent;
	}
	return sResult;
}

void Interp::Advance(ZEL_UINT32 uInstance)
{
	InterpInstance &sInstance = asInstances[uInstance];
	while (!sInstance.bDone && !sInstance.sWait.Waiting()) {
		// Fetched anew in each round because calls, returns and discards change the stack and can
		// leave an older reference dangling.
		InterpFrame &sFrame = sInstance.asStack.back();
		if (sFrame.psNext == nullptr) {
			LeaveBlock(uInstance, sFrame);
			continue;
		}
		const INST *psInst = sFrame.psNext;
		// Moved on before the instruction runs, so that an instance resumes behind a call or a
		// meeting without further bookkeeping.
		sFrame.psNext = GetNextInst(psInst);
		// With a limit of 3 the third instruction still runs and the fourth fails. PHIs stepped
		// over and calls count as well.
		if (++sInstance.uSteps > uStepLimit) {
			InterpFail(InterpOutcome::StepLimit, "more than " + std::to_string(uStepLimit) + " instructions", psInst);
		}
		// Must come before the table lookup below, which uses the opcode as an index.
		if (psInst->eOpcode >= IOPCODE_MAX) {
			InterpFail(InterpOutcome::BadProgram, "opcode out of range", psInst);
		}
		if (psInst->eOpcode == IPHI) {
			// PHIs were evaluated together on entry to the block.
			continue;
		}
		if (psInst->eOpcode == ICALL) {
			Call(uInstance, psInst);
			continue;
		}
		if (g_asInterpOps[psInst->eOpcode].bGroup) {
			// The instruction is not run here; RunGroupStep evaluates it for the whole group and
			// clears the wait.
			sInstance.sWait.psInst = psInst;
			return;
		}
		if (fnTrace) {
			fnTrace(uInstance, psInst, false);
		}
		InterpExecuteInst(*this, uInstance, psInst);
		if (fnTrace) {
			fnTrace(uInstance, psInst, true);
		}
		// The evaluation can only raise the flag; taking the outputs and ending the instance
		// happens here, after its writes and the trace call.
		if (sInstance.bDiscarded) {
			Discard(uInstance);
		}
	}
}

// The value of a COND block's predicate in one instance.
static bool CondValue(Interp &sInterp, ZEL_UINT32 uInstance, const CODEBLOCK *psBlock)
{
	const ARG &sPred = psBlock->u.sCond.sPredSrc;
	if (sPred.uType != ZOR_REGTYPE_PREDICATE) {
		InterpFail(InterpOutcome::NotModelled, "a condition on register type " + std::to_string(sPred.uType));
	}
	InterpValue sValue = InterpReadArg(sInterp, uInstance, nullptr, sPred);
	if (!sValue.bDefined) {
		InterpFail(InterpOutcome::Undefined, "a branch on an undefined predicate p" + std::to_string(sPred.uNumber));
	}
	// Any nonzero value counts as true, the same rule InterpExecuteInst applies to predicates.
	return sValue.uBits != 0;
}

// Called once a block's instructions have run out. It picks a successor and enters it, ends the
// instance or function, or leaves the instance waiting in the same block.
void Interp::LeaveBlock(ZEL_UINT32 uInstance, InterpFrame &sFrame)
{
	const CODEBLOCK *psBlock = sFrame.psBlock;
	if ((psBlock->uFlags & ZOR_CODEBLOCK_NESTED_CFG) != 0) {
		InterpFail(InterpOutcome::NotModelled, "a block holding a nested graph");
	}
	switch (psBlock->eType) {
	case CBTYPE_EXIT:
		Return(uInstance);
		return;
	case CBTYPE_UNCOND:
		EnterBlock(uInstance, sFrame, psBlock, 0);
		return;
	case CBTYPE_COND:
		// One instance cannot decide this alone. The frame stays at the end of the block until
		// RunGroupStep knows the group's answer and enters the successor.
		if (psBlock->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE) {
			asInstances[uInstance].sWait.psCondBlock = psBlock;
			return;
		}
		// Counted whichever way the branch goes, so instances that took different paths between
		// two static branches still agree on their pass number.
		if (psBlock->bStatic) {
			asInstances[uInstance].uStaticPasses++;
		}
		// Successor 0 is the true side and successor 1 the false side.
		EnterBlock(uInstance, sFrame, psBlock, CondValue(*this, uInstance, psBlock) ? 0 : 1);
		return;
	case CBTYPE_SWITCH: {
		const CODEBLOCK_SWITCH &sSwitch = psBlock->u.sSwitch;
		InterpValue sSelector = InterpReadArg(*this, uInstance, nullptr, sSwitch.sArg);
		if (!sSelector.bDefined) {
			InterpFail(InterpOutcome::Undefined, "a switch on an undefined value");
		}
		// The default stands unless a case matches, and the first match wins. A default that is no
		// valid successor index means the switch has none, which is an error only when no case
		// matches.
		ZEL_UINT32 uSucc = sSwitch.uDefaultSucc;
		for (ZEL_UINT32 uCase = 0; uCase < sSwitch.uNumCases; uCase++) {
			if (sSwitch.auCaseValues[uCase] == sSelector.uBits) {
				uSucc = sSwitch.auCaseSuccs[uCase];
				break;
			}
		}
		if (uSucc >= psBlock->uNumSuccs) {
			InterpFail(InterpOutcome::BadProgram, "a switch value without a case or default");
		}
		EnterBlock(uInstance, sFrame, psBlock, uSucc);
		return;
	}
	case CBTYPE_NORETURN:
		// The instance ends without bReturned and without outputs, which keeps it distinct from
		// one that left through the exit.
		asInstances[uInstance].bDone = true;
		return;
	default:
		InterpFail(InterpOutcome::NotModelled, "a block of kind " + std::to_string(psBlock->eType));
	}
}

// Moves a frame along one edge and carries out the PHIs of the destination for that edge.
// LeaveBlock uses it for an instance's own choice, RunGroupStep for a shared one.
void Interp::EnterBlock(ZEL_UINT32 uInstance, InterpFrame &sFrame, const CODEBLOCK *psFrom, ZEL_UINT32 uSucc)
{
	if (uSucc >= psFrom->uNumSuccs) {
		InterpFail(InterpOutcome::BadProgram, "a block without the successor its kind takes");
	}
	const CODEBLOCK *psTo = psFrom->asSuccs[uSucc].psDest;
	// The edge's position among the destination's predecessors, which is also the index of the PHI
	// argument to take. Two edges between the same blocks can thus supply different values.
	ZEL_UINT32 uPredIdx = psFrom->asSuccs[uSucc].uDestIdx;
	// Every PHI of the block reads before any writes.
	std::vector<std::pair<const INST *, InterpValue>> asPhis;
	// Scans the whole block, so PHIs are found even when they do not all stand at its start.
	for (const INST *psInst = FirstInst(psTo); psInst != nullptr; psInst = GetNextInst(psInst)) {
		if (psInst->eOpcode != IPHI) {
			continue;
		}
		if (uPredIdx >= psInst->uArgumentCount || psInst->uDestCount != 1) {
			InterpFail(InterpOutcome::BadProgram, "a PHI without an argument for the edge taken", psInst);
		}
		InterpValue sValue = InterpReadArg(*this, uInstance, psInst, psInst->asArg[uPredIdx]);
		asPhis.emplace_back(psInst, WrittenBy(sValue, psInst));
	}
	sFrame.psBlock = psTo;
	sFrame.psNext = FirstInst(psTo);
	// Writing in a second loop keeps PHIs that swap values right: with a = 1 and b = 2, a = PHI(b)
	// and b = PHI(a) give 2 and 1. Writing while reading would give 2 and 2.
	for (auto &sPhi : asPhis) {
		InterpWriteArg(*this, uInstance, sPhi.first, sPhi.first->asDest[0], sPhi.second);
	}
}

void Interp::Return(ZEL_UINT32 uInstance)
{
	InterpInstance &sInstance = asInstances[uInstance];
	// Both pointers are copied out because the frame that holds them is popped before their last
	// use. psCall is null for the function that Run started.
	const FUNC *psFunc = sInstance.asStack.back().psFunc;
	const INST *psCall = sInstance.asStack.back().psCall;
	std::vector<InterpValue> asValues;
	for (ZEL_UINT32 uOutput = 0; uOutput < psFunc->sOut.uCount; uOutput++) {
		// The outputs are all read before a destination is written, since a call's destination may
		// be a register that holds a later output.
		asValues.push_back(InterpReadArg(*this, uInstance, psCall, psFunc->sOut.asArray[uOutput]));
	}
	sInstance.asStack.pop_back();
	if (sInstance.asStack.empty()) {
		sInstance.asOutputs = asValues;
		sInstance.bDone = true;
		sInstance.bReturned = true;
		return;
	}
	// Checked before the writes, which index the destinations by output number.
	if (psCall->uDestCount != psFunc->sOut.uCount) {
		InterpFail(InterpOutcome::BadProgram, "a call whose destinations do not match its target's outputs", psCall);
	}
	for (ZEL_UINT32 uOutput = 0; uOutput < psFunc->sOut.uCount; uOutput++) {
		// The value keeps the writer it had in the callee, so reports point at the instruction
		// that computed it, not at the call.
		InterpWriteArg(*this, uInstance, psCall, psCall->asDest[uOutput], asValues[uOutput]);
	}
}

// Ends an instance at any call depth. The outputs come from the function given to Run, even when
// the discard happened in a callee, and bReturned stays false.
void Interp::Discard(ZEL_UINT32 uInstance)
{
	InterpInstance &sInstance = asInstances[uInstance];
	sInstance.asOutputs.clear();
	for (ZEL_UINT32 uOutput = 0; uOutput < psRunFunc->sOut.uCount; uOutput++) {
		sInstance.asOutputs.push_back(InterpReadArg(*this, uInstance, nullptr, psRunFunc->sOut.asArray[uOutput]));
	}
	// Drops the frame that Advance still refers to; setting bDone ends its loop before the frame
	// is used again.
	sInstance.asStack.clear();
	sInstance.bDone = true;
}

void Interp::Call(ZEL_UINT32 uInstance, const INST *psCall)
{
	InterpInstance &sInstance = asInstances[uInstance];
	const FUNC *psTarget = psCall->u.psCall == nullptr ? nullptr : psCall->u.psCall->psTarget;
	if (psTarget == nullptr) {
		InterpFail(InterpOutcome::BadProgram, "a call without a target", psCall);
	}
	if (psCall->sPredSrc.uType != ZOR_REGTYPE_DUMMY) {
		InterpFail(InterpOutcome::BadProgram, "a predicated call", psCall);
	}
	// Registers belong to the instance and not to the frame, so a second activation of a function
	// would overwrite the registers of the first.
	for (const InterpFrame &sFrame : sInstance.asStack) {
		if (sFrame.psFunc == psTarget) {
			InterpFail(InterpOutcome::NotModelled, "a recursive call", psCall);
		}
	}
	if (psCall->uArgumentCount != psTarget->sIn.uCount) {
		InterpFail(InterpOutcome::BadProgram, "a call whose sources do not match its target's inputs", psCall);
	}
	// Arguments are all read before an input is written. If the target takes r1 and r2 and the
	// call passes r2 and r1, writing one by one would lose a value.
	std::vector<InterpValue> asValues;
	for (ZEL_UINT32 uArg = 0; uArg < psCall->uArgumentCount; uArg++) {
		asValues.push_back(InterpReadArg(*this, uInstance, psCall, psCall->asArg[uArg]));
	}
	InterpFrame sFrame;
	sFrame.psFunc = psTarget;
	sFrame.psBlock = psTarget->sCfg.psEntry;
	sFrame.psNext = FirstInst(sFrame.psBlock);
	sFrame.psCall = psCall;
	// The caller's frame already points behind the call, so popping this one is enough to resume
	// there. The push may move the frames, so references to them end here.
	sInstance.asStack.push_back(sFrame);
	for (ZEL_UINT32 uInput = 0; uInput < psTarget->sIn.uCount; uInput++) {
		InterpWriteArg(*this, uInstance, psCall, psTarget->sIn.asArray[uInput], asValues[uInput]);
	}
}

// The instances that wait in the earliest pass meet; they must wait at one
// point with the same calls on their stacks; the model does not order
// divergent meetings. Instances waiting in later passes go on waiting.
void Interp::RunGroupStep()
{
	std::vector<ZEL_UINT32> auGroup;
	// Starts at the maximum so that the first waiting instance lowers it. With instances waiting
	// in passes 2, 3 and 2, the first and third form the group and the second keeps waiting.
	ZEL_UINT64 uPass = UINT64_MAX;
	for (ZEL_UINT32 uInstance = 0; uInstance < InstanceCount(); uInstance++) {
		const InterpInstance &sInstance = asInstances[uInstance];
		if (!sInstance.bDone && sInstance.sWait.Waiting() && sInstance.uStaticPasses < uPass) {
			uPass = sInstance.uStaticPasses;
		}
	}
	for (ZEL_UINT32 uInstance = 0; uInstance < InstanceCount(); uInstance++) {
		const InterpInstance &sInstance = asInstances[uInstance];
		if (!sInstance.bDone && sInstance.sWait.Waiting() && sInstance.uStaticPasses == uPass) {
			auGroup.push_back(uInstance);
		}
	}
	if (auGroup.empty()) {
		return;
	}
	const InterpInstance &sFirst = asInstances[auGroup[0]];
	for (ZEL_UINT32 uInstance : auGroup) {
		const InterpInstance &sOther = asInstances[uInstance];
		bool bSame = sOther.sWait.psInst == sFirst.sWait.psInst &&
		             sOther.sWait.psCondBlock == sFirst.sWait.psCondBlock &&
		             sOther.asStack.size() == sFirst.asStack.size();
		for (size_t uFrame = 0; bSame && uFrame < sFirst.asStack.size(); uFrame++) {
			// The call sites are compared as well: the same instruction reached through two
			// different calls is not the same meeting.
			bSame = sOther.asStack[uFrame].psCall == sFirst.asStack[uFrame].psCall;
		}
		if (!bSame) {
			InterpFail(InterpOutcome::NotModelled, "instances that meet at different cross-instance points",
			           sFirst.sWait.psInst);
		}
	}
	// A copy is needed, because sFirst refers to an instance whose wait is cleared in the next
	// loop.
	InterpSyncPoint sPoint = sFirst.sWait;
	for (ZEL_UINT32 uInstance : auGroup) {
		asInstances[uInstance].sWait = InterpSyncPoint();
	}
	if (sPoint.psInst != nullptr) {
		InterpEvalGroupInst(*this, sPoint.psInst, auGroup);
		return;
	}
	// A condition over the group: every instance takes the same successor.
	const CODEBLOCK *psBlock = sPoint.psCondBlock;
	// Only members of this group vote; instances that are done or wait in a later pass have no
	// say. With 3 of 4 true, ANY and NOTEQUAL are taken while ALL and EQUAL are not.
	ZEL_UINT32 uTrue = 0;
	for (ZEL_UINT32 uInstance : auGroup) {
		uTrue += CondValue(*this, uInstance, psBlock) ? 1 : 0;
	}
	ZEL_UINT32 uCount = static_cast<ZEL_UINT32>(auGroup.size());
	bool bTaken;
	switch (psBlock->u.sCond.eGroupOp) {
	case SHADER_GROUP_OP_ANY:
		bTaken = uTrue > 0;
		break;
	case SHADER_GROUP_OP_ALL:
		bTaken = uTrue == uCount;
		break;
	case SHADER_GROUP_OP_EQUAL:
		bTaken = uTrue == 0 || uTrue == uCount;
		break;
	case SHADER_GROUP_OP_NOTEQUAL:
		bTaken = uTrue != 0 && uTrue != uCount;
		break;
	default:
		InterpFail(InterpOutcome::NotModelled,
		           "a condition with group operation " + std::to_string(psBlock->u.sCond.eGroupOp));
	}
	for (ZEL_UINT32 uInstance : auGroup) {
		// The successor is shared, but PHIs are evaluated per instance, so each one carries its
		// own values over the edge.
		EnterBlock(uInstance, asInstances[uInstance].asStack.back(), psBlock, bTaken ? 0 : 1);
	}
}
