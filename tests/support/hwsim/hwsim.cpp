// The simulator's engine: decoding a code buffer, the register file, the
// group's program counter, execution conditions, and the fences.
#include "support/hwsim/hwsim.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "hw/hw_const.h"
#include "hw/hw_pipes.h"
#include "hw/hw_tables.h"
#include "support/hw_decoder.h"
#include "support/hwsim/hwsim_exec.h"

// Cuts a buffer of machine words into instructions and runs them for a group of instances that
// share one program counter. Load fills the program, and Run then looks up one instruction per
// step, applies its stall waits, gives it an issue number and lets the function of its group
// execute through a HwSimExec. That object queues register and P0 writes, which Commit checks
// against pending issues and applies before the fence is set and the deschedule waits act.
// Register cells, per-pipe watermarks and fence setters are tied together by issue numbers.
// Simulation faults are thrown as HwSimFault and become the result in Run.
const char *HwSimOutcomeName(HwSimOutcome eOutcome)
{
	switch (eOutcome) {
	case HwSimOutcome::Ok:
		return "ok";
	case HwSimOutcome::NotModelled:
		return "not modelled";
	case HwSimOutcome::Finding:
		return "finding";
	case HwSimOutcome::Undefined:
		return "undefined behaviour";
	case HwSimOutcome::StepLimit:
		return "step limit";
	}
	return "?";
}

std::string HwSimResult::Describe() const
{
	std::ostringstream sOut;
	sOut << HwSimOutcomeName(eOutcome);
	if (!Ok()) {
		sOut << " in instance " << uInstance << ": " << sMessage;
		if (uAddress != HWSIM_NO_ADDRESS) {
			sOut << " [at word " << uAddress << "]";
		}
	}
	return sOut.str();
}

// Does not return. Callers depend on that: Run, for one, dereferences the instruction pointer
// right after the branch that reports it as null.
void HwSimFail(HwSimOutcome eOutcome, const std::string &sMessage, ZEL_UINT32 uInstance)
{
	throw HwSimFault{eOutcome, sMessage, uInstance};
}

// Copying the bytes instead of casting a pointer keeps the reinterpretation valid under the
// aliasing rules. The bits 0x3F800000 give 1.0f, and HwSimFloatBits is the inverse.
float HwSimBitsFloat(ZEL_UINT32 uBits)
{
	float fValue;
	std::memcpy(&fValue, &uBits, sizeof(fValue));
	return fValue;
}

ZEL_UINT32 HwSimFloatBits(float fValue)
{
	ZEL_UINT32 uBits;
	std::memcpy(&uBits, &fValue, sizeof(uBits));
	return uBits;
}

// Codes 1 and 2 are an AND, 3 and 4 an OR, and the even ones invert P0 first. With a false test
// and a true P0, code 3 gives true and code 4 gives false. Code 0 and codes above 4 ignore P0.
bool HwSimCombineWithP0(ZEL_UINT32 uCombine, bool bTest, bool bP0)
{
	switch (uCombine) {
	case 1:
		return bTest && bP0;
	case 2:
		return bTest && !bP0;
	case 3:
		return bTest || bP0;
	case 4:
		return bTest || !bP0;
	default:
		return bTest;
	}
}

// ---------------------------------------------------------------------------
// Code buffers.

std::string HwSimProgram::Load(const ZEL_UINT32 *puWords, ZEL_UINT32 uWordCount)
{
	// Both tables are reset, so one program object can be loaded again. When Load returns an
	// error, the instructions cut before the failure stay in place and WordCount still reports the
	// whole buffer.
	asInsts.clear();
	aiInstAt.assign(uWordCount, -1);
	ZEL_UINT32 uAddress = 0;
	while (uAddress < uWordCount) {
		ZEL_UINT32 uLength = 1;
		while ((puWords[uAddress + uLength - 1] & HWASM_LAST_DWORD_BIT) == 0U) {
			// Checked before uLength grows, so the loop condition never reads a word past the
			// buffer. With five words and an instruction starting at word 4 that lacks its end
			// bit, 4 + 1 equals 5 and Load stops here.
			if (uLength == HWASM_MAX_DWORDS || uAddress + uLength == uWordCount) {
				return "the instruction at word " + std::to_string(uAddress) + " does not end";
			}
			uLength++;
		}
		DecodedInst sDecoded = DecodeInst(puWords + uAddress, uLength);
		if (!sDecoded.bOk) {
			return "the words at " + std::to_string(uAddress) + " decode to nothing: " + sDecoded.sWhy;
		}
		// The group semantics rely on every field lying in its range.
		ZEL_UINT32 uError = HwAsm_CheckFields(&sDecoded.sInst);
		// The constraint check runs only once the field check has passed, so uError keeps the
		// first failure.
		if (uError == WELKOASM_ERROR_SUCCESS) {
			uError = HwAsm_CheckConstraints(&sDecoded.sInst);
		}
		if (uError != WELKOASM_ERROR_SUCCESS) {
			return "the words at " + std::to_string(uAddress) + " decode to an instruction the assembler refuses (" +
			       std::to_string(uError) + "): " + HwSimFormatInst(sDecoded.sInst);
		}
		HwSimInst sInst;
		sInst.uAddress = uAddress;
		sInst.uLength = uLength;
		sInst.sInst = sDecoded.sInst;
		sInst.uForm = sDecoded.uForm;
		// Only the first word of an instruction gets an index; its other words keep -1. A two-word
		// instruction followed by a one-word one gives 0, -1, 1, which is how At recognises a jump
		// into the middle.
		aiInstAt[uAddress] = static_cast<ZEL_INT32>(asInsts.size());
		asInsts.push_back(sInst);
		uAddress += uLength;
	}
	return "";
}

// The pointer refers to an element of asInsts, so it is valid only until the next Load.
const HwSimInst *HwSimProgram::At(ZEL_UINT32 uAddress) const
{
	if (uAddress >= aiInstAt.size() || aiInstAt[uAddress] < 0) {
		return nullptr;
	}
	return &asInsts[static_cast<size_t>(aiInstAt[uAddress])];
}

std::string HwSimFormatInst(const ISA_INST &sInst)
{
	// The type indexes the group table below, so an unknown one is reported by number alone.
	if (sInst.uInstType >= ISA_INST_TYPE_COUNT) {
		return "group " + std::to_string(sInst.uInstType);
	}
	const HWASM_GROUP &sGroup = g_asHwAsmGroups[sInst.uInstType];
	ISA_INST sInitial;
	HwAsm_InitISAInst(&sInitial, sInst.uInstType);
	std::ostringstream sOut;
	sOut << sGroup.pszName;
	for (ZEL_UINT32 uField = 0; uField < sGroup.uFieldCount; uField++) {
		const HWASM_FIELD &sField = sGroup.psFields[uField];
		// Operands and fences take two consecutive words, for an operand its bank and then its
		// offset. Both words are compared with the initial instruction, so a change in either one
		// gets the field printed.
		bool bPair = sField.eKind == HWASM_FIELD_KIND_OPERAND || sField.eKind == HWASM_FIELD_KIND_FENCE;
		ZEL_UINT32 uFirst = HwAsm_GetWord(&sInst, sField.uWord);
		ZEL_UINT32 uSecond = bPair ? HwAsm_GetWord(&sInst, sField.uWord + 1) : 0;
		if (uFirst == HwAsm_GetWord(&sInitial, sField.uWord) &&
		    (!bPair || uSecond == HwAsm_GetWord(&sInitial, sField.uWord + 1))) {
			continue;
		}
		sOut << " " << sField.pszName << "=";
		if (sField.eKind == HWASM_FIELD_KIND_OPERAND) {
			sOut << (uFirst == ISA_REGISTER_BANK_IMM ? "#" : HwSimRegName(uFirst, uSecond));
			if (uFirst == ISA_REGISTER_BANK_IMM) {
				sOut << uSecond;
			}
		} else if (bPair) {
			sOut << "{" << uFirst << "," << uSecond << "}";
		} else {
			sOut << uFirst;
		}
	}
	return sOut.str();
}

std::string HwSimProgram::Listing() const
{
	std::ostringstream sOut;
	for (const HwSimInst &sInst : asInsts) {
		sOut << sInst.uAddress << ": " << HwSimFormatInst(sInst.sInst) << "\n";
	}
	return sOut.str();
}

// The prefix table is indexed by bank number, so its order must follow the numbering: bank 4 with
// offset 7 reads r7. Banks outside the table are spelled out with their number instead of being
// looked up.
std::string HwSimRegName(ZEL_UINT32 eBank, ZEL_UINT32 uOffset)
{
	static const char *const s_apszPrefix[ISA_REGISTER_BANK_COUNT] = {
	    "-", "i", "sl", "o", "r", "in", "cf", "sh", "hw", "b9_", "sr", "emc", "#", "up", "b14_"};
	std::string sPrefix = eBank < ISA_REGISTER_BANK_COUNT ? s_apszPrefix[eBank] : "bank" + std::to_string(eBank) + "_";
	return sPrefix + std::to_string(uOffset);
}

// ---------------------------------------------------------------------------
// State.

HwSim::HwSim(ZEL_UINT32 uInstanceCount)
    : asInstances(uInstanceCount), asIssues(1, Issue{0, 0}), auDeliveredUpTo(HW_PIPE_COUNT, 0),
      aauFenceSetters(HWSIM_FENCE_COUNT, std::vector<ZEL_UINT32>(HW_PIPE_COUNT, 0))
{
}

// Shares the lookup of the const overload. Casting the const away is legal because this overload
// is only called on a simulator that is not const.
HwSim::Cell *HwSim::FindCell(ZEL_UINT32 uInstance, ZEL_UINT32 eBank, ZEL_UINT32 uOffset)
{
	return const_cast<Cell *>(static_cast<const HwSim *>(this)->FindCell(uInstance, eBank, uOffset));
}

// Shared and slot registers ignore the instance and give every instance the same cell, and Commit
// uses that pointer to notice several writes to one group register. The instance is still looked
// up first, so a bad index throws std::out_of_range even for the group banks.
const HwSim::Cell *HwSim::FindCell(ZEL_UINT32 uInstance, ZEL_UINT32 eBank, ZEL_UINT32 uOffset) const
{
	const Instance &sInstance = asInstances.at(uInstance);
	switch (eBank) {
	case HWSIM_BANK_INTERNAL:
		return uOffset < HWSIM_INTERNALS ? &sInstance.asInternals[uOffset] : nullptr;
	case HWSIM_BANK_SLOT:
		return uOffset < HWSIM_SLOTS ? &asSlots[uOffset] : nullptr;
	case HWSIM_BANK_TEMP:
		return uOffset < HWSIM_TEMPS ? &sInstance.asTemps[uOffset] : nullptr;
	case HWSIM_BANK_INPUT:
		return uOffset < HWSIM_INPUTS ? &sInstance.asInputs[uOffset] : nullptr;
	case HWSIM_BANK_SHARED:
		return uOffset < HWSIM_SHARED ? &asShared[uOffset] : nullptr;
	case HWSIM_BANK_SPECIAL:
		return uOffset < HWSIM_SPECIALS ? &sInstance.asSpecials[uOffset] : nullptr;
	default:
		return nullptr;
	}
}

// A register the model does not keep is silently ignored. The value counts as fully defined, while
// any pending writer or readers recorded in the cell stay as they are.
void HwSim::SetReg(ZEL_UINT32 uInstance, ZEL_UINT32 eBank, ZEL_UINT32 uOffset, ZEL_UINT32 uBits)
{
	Cell *psCell = FindCell(uInstance, eBank, uOffset);
	if (psCell != nullptr) {
		psCell->sValue = HwSimValue::Of(uBits);
	}
}

void HwSim::SetP0(ZEL_UINT32 uInstance, bool bValue)
{
	asInstances.at(uInstance).bP0 = bValue;
	asInstances.at(uInstance).bP0Defined = true;
}

// Returns the stored value without any fence check, so a result no wait has delivered is visible
// here. A register the model does not keep comes back with no byte defined.
HwSimValue HwSim::Reg(ZEL_UINT32 uInstance, ZEL_UINT32 eBank, ZEL_UINT32 uOffset) const
{
	const Cell *psCell = FindCell(uInstance, eBank, uOffset);
	return psCell != nullptr ? psCell->sValue : HwSimValue();
}

ZEL_INT32 HwSim::P0(ZEL_UINT32 uInstance) const
{
	const Instance &sInstance = asInstances.at(uInstance);
	return sInstance.bP0Defined ? (sInstance.bP0 ? 1 : 0) : -1;
}

ZEL_UINT32 HwSim::AddBuffer(ZEL_UINT64 uBase, const std::vector<ZEL_UINT8> &abBytes)
{
	HwSimBuffer sBuffer;
	sBuffer.uBase = uBase;
	sBuffer.abBytes = abBytes;
	sBuffer.abDefined.assign(abBytes.size(), true);
	// Appending may move the existing buffers, so a pointer from FindBuffer must not be kept
	// across this call.
	asBuffers.push_back(sBuffer);
	return static_cast<ZEL_UINT32>(asBuffers.size() - 1);
}

HwSimBuffer *HwSim::FindBuffer(ZEL_UINT64 uAddress, ZEL_UINT32 uSize, ZEL_UINT32 *puOffset)
{
	for (HwSimBuffer &sBuffer : asBuffers) {
		// The subtraction comes after the lower-bound test and no end address is formed, so
		// nothing wraps near the top of the address space. With base 0x100 and 16 bytes, an access
		// of 4 bytes at 0x10C leaves 16 - 12 = 4 and fits, while 8 bytes there do not. An empty
		// access just past the last byte also matches.
		if (uAddress >= sBuffer.uBase && uAddress - sBuffer.uBase <= sBuffer.abBytes.size() &&
		    sBuffer.abBytes.size() - (uAddress - sBuffer.uBase) >= uSize) {
			*puOffset = static_cast<ZEL_UINT32>(uAddress - sBuffer.uBase);
			return &sBuffer;
		}
	}
	return nullptr;
}

// ---------------------------------------------------------------------------
// Fences. A pipe signals its fences in issue order, so delivering an issue
// delivers every earlier issue of its pipe: one watermark per pipe.

bool HwSim::Delivered(ZEL_UINT32 uIssue) const
{
	// Issue numbers rise across all pipes, but each one is compared only with the mark of its own
	// pipe. If a pipe issued 3 and 7, a mark of 7 covers both and says nothing about issue 5 of
	// another pipe.
	return uIssue == 0 || uIssue <= auDeliveredUpTo[asIssues[uIssue].uPipe];
}

void HwSim::Deliver(ZEL_UINT32 uIssue)
{
	ZEL_UINT32 &uMark = auDeliveredUpTo[asIssues[uIssue].uPipe];
	// The maximum keeps the mark from moving back when a wait on another fence delivers an older
	// issue later.
	uMark = std::max(uMark, uIssue);
}

// Bit n of the mask stands for fence uFirstFence + n. The mask must not reach past the fence
// table, because the sum is used as an index unchecked.
void HwSim::WaitFences(ZEL_UINT32 uFirstFence, ZEL_UINT32 uMask)
{
	for (ZEL_UINT32 uBit = 0; uMask >> uBit != 0; uBit++) {
		if (((uMask >> uBit) & 1U) == 0) {
			continue;
		}
		// One fence can be set from several pipes, and a wait delivers the latest setter of each.
		// Clearing the entry means a second wait has nothing to deliver until the fence is set
		// again.
		for (ZEL_UINT32 &uSetter : aauFenceSetters[uFirstFence + uBit]) {
			if (uSetter != 0) {
				Deliver(uSetter);
				uSetter = 0;
			}
		}
	}
}

// ---------------------------------------------------------------------------
// One instruction.

HwSimExec::HwSimExec(HwSim &sSimIn, const HwSimProgram &sProgramIn, const HwSimInst &sInstIn, ZEL_UINT32 uPipeIn,
                     ZEL_UINT32 uIssueIn)
    : sSim(sSimIn), sProgram(sProgramIn), sInst(sInstIn), sIsa(sInstIn.sInst), uPipe(uPipeIn), uIssue(uIssueIn),
      uNextPc(sInstIn.uAddress + sInstIn.uLength)
{
}

void HwSimExec::NotModelled(const std::string &sWhat) const
{
	HwSimFail(HwSimOutcome::NotModelled, std::string(g_asHwAsmGroups[sIsa.uInstType].pszName) + ": " + sWhat);
}

void HwSimExec::Fail(HwSimOutcome eOutcome, const std::string &sWhat, ZEL_UINT32 uInstance) const
{
	HwSimFail(eOutcome, std::string(g_asHwAsmGroups[sIsa.uInstType].pszName) + ": " + sWhat, uInstance);
}

// Ends the run when P0 is undefined, so callers should ask only for instances whose P0 really
// decides something.
bool HwSimExec::P0(ZEL_UINT32 uInstance)
{
	const HwSim::Instance &sInstance = sSim.asInstances[uInstance];
	if (!sInstance.bP0Defined) {
		Fail(HwSimOutcome::Undefined, "reads an undefined P0", uInstance);
	}
	return sInstance.bP0;
}

std::vector<bool> HwSimExec::Running(ZEL_UINT32 uPred)
{
	std::vector<bool> abRun(Instances(), false);
	for (ZEL_UINT32 uInstance = 0; uInstance < Instances(); uInstance++) {
		if (uPred == 0) {
			abRun[uInstance] = true;
		} else if (Enabled(uInstance)) {
			// P0 is read only for enabled instances and only when the predicate depends on it, so
			// a masked-out instance with an undefined P0 causes no fault. For predicate 2 the
			// right side is false, so instances with a false P0 run; for 3 those with a true one
			// do.
			abRun[uInstance] = uPred == 1 || P0(uInstance) == (uPred == 3);
		}
	}
	return abRun;
}

std::vector<bool> HwSimExec::GroupView() const
{
	std::vector<bool> abView(Instances(), false);
	bool bAny = false;
	for (ZEL_UINT32 uInstance = 0; uInstance < Instances(); uInstance++) {
		abView[uInstance] = Enabled(uInstance);
		bAny = bAny || abView[uInstance];
	}
	// Without this fallback, a condition over some, none or every instance would be decided on an
	// empty set whenever the whole group is masked out.
	if (!bAny) {
		abView.assign(Instances(), true);
	}
	return abView;
}

HwSimValue HwSimExec::Read(ZEL_UINT32 uInstance, const ISA_OPERAND &sOperand, const char *pszField)
{
	switch (sOperand.eBank) {
	case ISA_REGISTER_BANK_NONE:
		// Fail throws, so control does not fall through into the immediate case.
		Fail(HwSimOutcome::Finding, std::string("reads the empty operand ") + pszField, uInstance);
	case ISA_REGISTER_BANK_IMM:
		return HwSimValue::Of(sOperand.uOffset);
	case HWSIM_BANK_HWCONST:
		// Guards the index into the constant table.
		if (sOperand.uOffset >= ISA_C_ECOUNT) {
			Fail(HwSimOutcome::Finding, "hardware constant " + std::to_string(sOperand.uOffset), uInstance);
		}
		return HwSimValue::Of(g_auHwConstants[sOperand.uOffset]);
	default:
		return ReadReg(uInstance, sOperand.eBank, sOperand.uOffset, pszField);
	}
}

HwSimValue HwSimExec::ReadReg(ZEL_UINT32 uInstance, ZEL_UINT32 eBank, ZEL_UINT32 uOffset, const char *pszField)
{
	HwSim::Cell *psCell = sSim.FindCell(uInstance, eBank, uOffset);
	if (psCell == nullptr) {
		NotModelled(std::string(pszField) + " reads register " + HwSimRegName(eBank, uOffset));
	}
	if (!sSim.Delivered(psCell->uWriter)) {
		const HwSim::Issue &sWriter = sSim.asIssues[psCell->uWriter];
		// A pending result may be read without a fence only if its writer went to the reader's own
		// pipe and that pipe is in order. The same pipe alone is not enough.
		bool bInOrder = sWriter.uPipe == uPipe && g_asPipeDesc[uPipe].bInOrder != 0;
		if (!bInOrder) {
			Fail(HwSimOutcome::Finding,
			     std::string(pszField) + " reads " + HwSimRegName(eBank, uOffset) +
			         " before the fence of the instruction at word " + std::to_string(sWriter.uAddress) + " delivers it",
			     uInstance);
		}
	}
	// Control instructions run with issue 0, which means "none" and could not be tracked as a
	// reader. For the others, the cell is remembered so that Commit can register the read.
	if (uIssue != 0) {
		apsRead.push_back(psCell);
	}
	return psCell->sValue;
}

void HwSimExec::Write(ZEL_UINT32 uInstance, const ISA_OPERAND &sOperand, const HwSimValue &sValue,
                      ZEL_UINT32 uByteMask, const char *pszField)
{
	// An empty destination simply drops the result, whereas Read treats an empty source as a
	// finding.
	if (sOperand.eBank == ISA_REGISTER_BANK_NONE) {
		return;
	}
	WriteReg(uInstance, sOperand.eBank, sOperand.uOffset, sValue, uByteMask, pszField);
}

void HwSimExec::WriteReg(ZEL_UINT32 uInstance, ZEL_UINT32 eBank, ZEL_UINT32 uOffset, const HwSimValue &sValue,
                         ZEL_UINT32 uByteMask, const char *pszField)
{
	// Special registers have cells and can be read, but they are refused as destinations. Banks
	// without cells, such as the constants, are refused by the lookup.
	if (eBank == HWSIM_BANK_SPECIAL || sSim.FindCell(uInstance, eBank, uOffset) == nullptr) {
		NotModelled(std::string(pszField) + " writes register " + HwSimRegName(eBank, uOffset));
	}
	// The write is only queued, so reads made for later instances of the same instruction still
	// see the old value. A fault thrown before Commit leaves the registers unchanged.
	asWrites.push_back(PendingWrite{uInstance, eBank, uOffset, sValue, uByteMask, pszField});
}

void HwSimExec::WriteP0(ZEL_UINT32 uInstance, bool bValue, bool bDefined)
{
	asP0Writes.push_back(PendingP0{uInstance, bValue, bDefined});
}

// Widens one bit per byte to eight: mask 0x5 becomes 0x00FF00FF. Bits above the low four are
// ignored.
ZEL_UINT32 HwSimByteBits(ZEL_UINT32 uByteMask)
{
	ZEL_UINT32 uBits = 0;
	for (ZEL_UINT32 uByte = 0; uByte < 4; uByte++) {
		if ((uByteMask >> uByte) & 1U) {
			uBits |= 0xFFU << (8 * uByte);
		}
	}
	return uBits;
}

void HwSimExec::Commit()
{
	// A register of the group takes one value. A slot takes the value of the
	// first enabled instance that writes it (a select of the first valid
	// value is a plain move into a slot); instances that disagree on a shared
	// register leave the bytes they disagree on undefined.
	std::map<HwSim::Cell *, HwSimValue> mGroupValues;
	std::vector<HwSim::Cell *> apsWritten;
	for (const PendingWrite &sWrite : asWrites) {
		HwSim::Cell *psCell = sSim.FindCell(sWrite.uInstance, sWrite.eBank, sWrite.uOffset);
		bool bGroupReg = sWrite.eBank == HWSIM_BANK_SHARED || sWrite.eBank == HWSIM_BANK_SLOT;
		// The hazard checks look at the state before this instruction, so they run once per cell,
		// at its first queued write. Further writes to it, from other instances or to other bytes,
		// belong to the same issue.
		if (std::find(apsWritten.begin(), apsWritten.end(), psCell) == apsWritten.end()) {
			apsWritten.push_back(psCell);
			if (!sSim.Delivered(psCell->uWriter)) {
				const HwSim::Issue &sEarlier = sSim.asIssues[psCell->uWriter];
				// Overtaking an undelivered write is accepted only within one pipe whose writes
				// complete in order. A control instruction has issue 0 and no place in that order,
				// so it must find the cell delivered.
				bool bOrdered = sEarlier.uPipe == uPipe && uIssue != 0 && g_asPipeDesc[uPipe].bWritesOutOfOrder == 0;
				if (!bOrdered) {
					Fail(HwSimOutcome::Finding,
					     std::string(sWrite.pszField) + " writes " + HwSimRegName(sWrite.eBank, sWrite.uOffset) +
					         " while the write of the instruction at word " + std::to_string(sEarlier.uAddress) +
					         " is pending",
					     sWrite.uInstance);
				}
			}
			for (const auto &sReader : psCell->asReaders) {
				// Reads from the writer's own pipe do not block it. If issue 5 reads a register in
				// one pipe and issue 6 writes it from another with no wait between them, the write
				// is a finding.
				if (sReader.first != uPipe && sReader.second != uIssue && !sSim.Delivered(sReader.second)) {
					Fail(HwSimOutcome::Finding,
					     std::string(sWrite.pszField) + " writes " + HwSimRegName(sWrite.eBank, sWrite.uOffset) +
					         " while the instruction at word " + std::to_string(sSim.asIssues[sReader.second].uAddress) +
					         " may still read it",
					     sWrite.uInstance);
				}
			}
		}
		ZEL_UINT32 uBits = HwSimByteBits(sWrite.uMask);
		HwSimValue sNew;
		// Bytes outside the mask keep their old content: 0xAABBCCDD written over 0x11223344 with
		// mask 0x3 gives 0x1122CCDD. The defined flags hold one bit per byte, so the next line
		// uses the mask itself rather than its widened form.
		sNew.uBits = (psCell->sValue.uBits & ~uBits) | (sWrite.sValue.uBits & uBits);
		sNew.uDefined = (psCell->sValue.uDefined & ~sWrite.uMask) | (sWrite.sValue.uDefined & sWrite.uMask);
		if (bGroupReg) {
			auto sIt = mGroupValues.find(psCell);
			// First here means first in the queue, so the slot rule relies on the group functions
			// queuing their writes in ascending instance order.
			if (sIt != mGroupValues.end() && sWrite.eBank == HWSIM_BANK_SLOT) {
				continue;
			}
			if (sIt != mGroupValues.end()) {
				for (ZEL_UINT32 uByte = 0; uByte < 4; uByte++) {
					ZEL_UINT32 uByteMaskBits = 0xFFU << (8 * uByte);
					if (((sWrite.uMask >> uByte) & 1U) != 0 && (sIt->second.uBits & uByteMaskBits) != (sNew.uBits & uByteMaskBits)) {
						sNew.uDefined &= ~(1U << uByte);
					}
				}
			}
			mGroupValues[psCell] = sNew;
		}
		psCell->sValue = sNew;
	}
	for (HwSim::Cell *psCell : apsWritten) {
		// A control instruction stores 0 here, so its writes count as delivered at once and need
		// no fence.
		psCell->uWriter = uIssue;
	}
	for (HwSim::Cell *psCell : apsRead) {
		std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> &asReaders = psCell->asReaders;
		// Drops the entry of this pipe, which the newer issue supersedes because delivering it
		// delivers the older one too, along with entries already delivered. The list therefore
		// holds at most one entry per pipe, and a cell read twice by one instruction is still
		// listed once.
		asReaders.erase(std::remove_if(asReaders.begin(), asReaders.end(),
		                               [&](const std::pair<ZEL_UINT32, ZEL_UINT32> &s) {
			                               return s.first == uPipe || sSim.Delivered(s.second);
		                               }),
		                asReaders.end());
		asReaders.emplace_back(uPipe, uIssue);
	}
	// Entries apply in queue order, so the last one for an instance wins.
	for (const PendingP0 &sP0 : asP0Writes) {
		HwSim::Instance &sInstance = sSim.asInstances[sP0.uInstance];
		sInstance.bP0 = sP0.bValue;
		sInstance.bP0Defined = sP0.bDefined;
	}
}

// ---------------------------------------------------------------------------
// The group table.

// A move or special function that writes a slot register runs in the pipe
// beside its own.
static ZEL_UINT32 MovPipe(const ISA_INST &sInst)
{
	return sInst.u.sMOVInst.DST0_REG.eBank == HWSIM_BANK_SLOT ? HWSIM_PIPE_MOV_SLOT : HWSIM_PIPE_MOV;
}

static ZEL_UINT32 SfuPipe(const ISA_INST &sInst)
{
	return sInst.u.sSFUInst.OPND0_REG.eBank == HWSIM_BANK_SLOT ? HWSIM_PIPE_SFU_SLOT : HWSIM_PIPE_SFU;
}

// Gives pipes that do not depend on the operands the same signature as MovPipe and SfuPipe, so
// that each row of the group table can hold a plain function pointer.
#define FIXED_PIPE(NAME, PIPE)                                                                                         \
	static ZEL_UINT32 NAME(const ISA_INST &)                                                                          \
	{                                                                                                                  \
		return PIPE;                                                                                                   \
	}
FIXED_PIPE(FaluPipe, HWSIM_PIPE_FALU)
FIXED_PIPE(IaluPipe, HWSIM_PIPE_IALU)
FIXED_PIPE(ItrPipe, HWSIM_PIPE_ITR)
FIXED_PIPE(EmitPipe, HWSIM_PIPE_EMIT)
FIXED_PIPE(PoutPipe, HWSIM_PIPE_POUT)
FIXED_PIPE(PoutrPipe, HWSIM_PIPE_POUTR)
FIXED_PIPE(SmpPipe, HWSIM_PIPE_SMP)
FIXED_PIPE(ControlPipe, HWSIM_PIPE_CONTROL)
FIXED_PIPE(CndPipe, HWSIM_PIPE_CND)
FIXED_PIPE(GtaPipe, HWSIM_PIPE_GTA)
FIXED_PIPE(LmatomPipe, HWSIM_PIPE_LMATOM)
#undef FIXED_PIPE

const HwSimGroupRow g_asHwSimGroups[ISA_INST_TYPE_COUNT] = {
	/* ISA_FOP */ {HwSimExecuteFop, FaluPipe, nullptr},
	/* ISA_UDOT8 */ {nullptr, FaluPipe, "its MODE is not described"},
	/* ISA_INT */ {HwSimExecuteInt, IaluPipe, nullptr},
	/* ISA_BIT */ {HwSimExecuteBit, IaluPipe, nullptr},
	/* ISA_MOV */ {HwSimExecuteMov, MovPipe, nullptr},
	/* ISA_ITR */ {nullptr, ItrPipe, "iteration needs the rasteriser's planes"},
	/* ISA_DMA */ {HwSimExecuteDma, HwSimDmaPipe, nullptr},
	/* ISA_EMIT */ {nullptr, EmitPipe, "emitted primitives leave the shader"},
	/* ISA_POUTW */ {nullptr, PoutPipe, "tile-buffer formats are not described, only the blend codes"},
	/* ISA_POUTR */ {nullptr, PoutrPipe, "tile-buffer formats are not described"},
	/* ISA_SMP */ {nullptr, SmpPipe, "sampler state and filtering are not described"},
	/* ISA_SFU */ {nullptr, SfuPipe, "the precision of the special functions is not specified"},
	/* ISA_CTRL */ {HwSimExecuteCtrl, ControlPipe, nullptr},
	/* ISA_CND */ {HwSimExecuteCnd, CndPipe, nullptr},
	/* ISA_GTA */ {nullptr, GtaPipe, "sampler state and filtering are not described"},
	/* ISA_LMATOM */ {nullptr, LmatomPipe, "only its operation codes are given"},
};

// ---------------------------------------------------------------------------
// The run.

HwSimResult HwSim::Run(const HwSimProgram &sProgram, ZEL_UINT32 uEntry)
{
	HwSimResult sResult;
	ZEL_UINT32 uPc = uEntry;
	try {
		for (;;) {
			// Recorded before the first check, so that any fault in this step is reported at this
			// address.
			sResult.uAddress = uPc;
			const HwSimInst *psInst = sProgram.At(uPc);
			if (psInst == nullptr) {
				HwSimFail(HwSimOutcome::Finding,
				          uPc < sProgram.WordCount() ? "control lands inside an instruction"
				                                     : "control runs past the end of the code");
			}
			// The count is not reset between runs, so a secondary program and the main program
			// after it share one limit. With a limit of 3, the fourth instruction stops the run,
			// and this is also what ends an endless loop.
			if (++uIssued > uStepLimit) {
				HwSimFail(HwSimOutcome::StepLimit, "more than " + std::to_string(uStepLimit) + " instructions issued");
			}
			ZEL_UINT32 uGroup = psInst->sInst.uInstType;
			const HwSimGroupRow &sRow = g_asHwSimGroups[uGroup];
			if (sRow.pfExecute == nullptr) {
				HwSimFail(HwSimOutcome::NotModelled, std::string(g_asHwAsmGroups[uGroup].pszName) + ": " + sRow.pszWhyNot);
			}
			// The sync fields come back as pointers and the program is const, so they are taken
			// from a copy. It has to live as long as sSync is used, down to the deschedule wait.
			ISA_INST sCopy = psInst->sInst;
			ISA_SYNC_FIELDS sSync;
			HwAsm_GetSyncFields(&sCopy, &sSync);
			ZEL_UINT32 uPipe = sRow.pfPipe(psInst->sInst);
			// Must precede execution: the reads and the commit below report a finding for any
			// register whose fence has not been delivered by then.
			WaitFences(HWSIM_FENCE_STALL0, *sSync.puStallWait);
			ZEL_UINT32 uIssue = 0;
			if (uGroup != ISA_CTRL) {
				// The number is the index of the entry appended next. The constructor already
				// placed an entry at index 0, so real issues start at 1.
				uIssue = static_cast<ZEL_UINT32>(asIssues.size());
				asIssues.push_back(Issue{uPipe, uPc});
			}
			HwSimExec sExec(*this, sProgram, *psInst, uPipe, uIssue);
			sRow.pfExecute(sExec);
			sExec.Commit();
			if (sSync.psFenceSet != nullptr && sSync.psFenceSet->eMode != ISA_FENCE_SET_NONE) {
				// Maps both kinds of fence to one index: stall counter 1 becomes 0 + 1 = 1, and
				// deschedule fence 1 becomes 2 + 1 = 3.
				ZEL_UINT32 uFence = (sSync.psFenceSet->eMode == ISA_FENCE_SET_STALL ? HWSIM_FENCE_STALL0
				                                                                    : HWSIM_FENCE_DESCHED0) +
				                    sSync.psFenceSet->uNumber;
				// Replacing an older setter from the same pipe loses nothing, since delivering the
				// newer issue moves the watermark past both.
				aauFenceSetters[uFence][uPipe] = uIssue;
			}
			// Comes after the fence is set, so an instruction can wait for its own result. It also
			// acts before the end test, so the waits of the last instruction still count.
			WaitFences(HWSIM_FENCE_DESCHED0, *sSync.puDeschedWait);
			if (sExec.bEnd) {
				break;
			}
			// This is the address after the instruction unless its execution replaced it.
			uPc = sExec.uNextPc;
		}
	} catch (const HwSimFault &sFault) {
		// Effects of earlier instructions remain in the simulator, and uAddress still names the
		// instruction that failed. Only HwSimFault is turned into a result; other exceptions, such
		// as std::out_of_range, pass through to the caller.
		sResult.eOutcome = sFault.eOutcome;
		sResult.sMessage = sFault.sMessage;
		sResult.uInstance = sFault.uInstance;
		return sResult;
	}
	// Until here the field held the address of the ending instruction, which is not at fault.
	sResult.uAddress = HWSIM_NO_ADDRESS;
	return sResult;
}
