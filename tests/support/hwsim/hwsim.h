// Test model: a simulator of encoded hardware programs. It cuts a code buffer
// into instructions with the test decoder, runs them for a group of
// instances in lock step (one program counter, the execution-mask counters
// deciding who takes part) and says by name what it does not model instead
// of guessing. It reads the machine words and the assembler's tables only;
// it never calls the translation or any other pass, so it can judge them.
//
// State. Per instance: temporaries (bank 4), inputs (5), internal registers
// (1), special registers (10, given by the caller), predicate P0 and the
// execution-mask counter. Per group: shared registers (7) and slot registers
// (2). Bank 8 reads the hardware constant table, bank 12 is the immediate.
// Every byte of a register or of memory knows whether it is defined.
//
// Where the fields leave the hardware's behaviour open, the model takes
// these choices (each keeps a difference visible rather than hiding it):
// - PRED 0 runs every instance, 1 the enabled ones (counter 0), 2 and 3 the
//   enabled ones whose P0 is false or true. ISA_CTRL reads its BCC the same
//   way for a load immediate (0 all, 1 enabled, 4 enabled with P0 true).
// - A group condition (a branch on P0, the any-enabled branch) looks at the
//   enabled instances, or at all of them when none is enabled (the mask
//   interpreter's choice). BCC 1 and 2: some or no instance enabled; BCC 4,
//   5 and 6: P0 true in some, in none and in every instance looked at.
// - A register of the group written by several instances with different
//   values holds undefined bytes; P0 and the counter are never fenced.
// - ISA_FOP: FMAD whose fused and separately rounded results differ gives an
//   undefined result; arithmetic results that are NaN are the canonical NaN
//   and denormal results become zero of the same sign (the float opcodes
//   that translate one for one into these operations say so); FMOV, PMOVC
//   and the selects copy bits, their absolute value and negate acting on the
//   sign bit; a test of an ALU result looks at the value after saturation;
//   FMOVC leaves P0 undefined (its TST_OP1 selects, so nothing says what it
//   writes there); the second destination takes the raw register of its
//   source, and is refused for a half or a modified source; with DST1_SRC 3
//   it takes the result as the first destination does (refused for a half
//   result and for a test, which writes none).
// - ISA_INT: elements that RESULT_MASK leaves out keep their old bytes; a
//   result narrower than 32 bits takes the bytes above it from the register
//   of the BYPASS0 slot (how the upper part is written from zero); the
//   bypasses route the raw register; a test compares in the signedness of
//   the result format, after saturation; an element select past bit 31
//   reads undefined bits; a 64-bit source takes its high word from the
//   register of the partner slot (0 with 2, 1 with 3).
// - ISA_BIT: the mask stage's "A one-bits starting at bit B" with A + B
//   above 32 is undefined; the test of the result writes P0 only when VAL2
//   is set, and with a test enabled but VAL2 clear P0 becomes undefined.
// - ISA_CTRL: the counted loop (OP 2) decrements its slot and continues
//   while the old count lies in 1..0x7FFFFFFF and the BCC holds; a count
//   above that is undefined (the two readings of the loop test differ
//   there). Link and jump addresses are in 32-bit words.
// - ISA_CND: the counter classes of CTL0 run through emc_model; the loop
//   test (CTL0 3) writes its "runs again" answer into P0 of every instance
//   (the mask interpreter's choice); a counter above 2047 is a finding.
// - Fences, as the fence checker models them: a result is pending until a
//   wait on the fence its instruction set delivers it; delivering one
//   delivers every earlier result of the same pipe; the in-order pipe needs
//   no fence towards a reader of its own pipe; a write after a pending write
//   of another pipe (or of a pipe whose writes complete out of order), and
//   a write of a register that a pending instruction of another pipe reads,
//   are findings, as is any read of a pending result. Memory accesses act
//   in program order. Stall waits act before the instruction issues,
//   deschedule waits after.
#ifndef ZOR_TESTS_SUPPORT_HWSIM_HWSIM_H
#define ZOR_TESTS_SUPPORT_HWSIM_HWSIM_H

#include <array>
#include <map>
#include <string>
#include <vector>

#include "hw/hw_inst.h"

// 32 bits and which of their bytes hold a defined value (bit i: byte i).
struct HwSimValue {
	ZEL_UINT32 uBits = 0;
	ZEL_UINT32 uDefined = 0;

	static HwSimValue Of(ZEL_UINT32 uBits) { return HwSimValue{uBits, 0xFU}; }
	bool Defined() const { return uDefined == 0xFU; }
	bool operator==(const HwSimValue &s) const { return uBits == s.uBits && uDefined == s.uDefined; }
};

enum class HwSimOutcome {
	Ok,
	// An instruction or form the model leaves out; the message names it.
	NotModelled,
	// The program is wrong whatever its inputs: a fence missing, a branch
	// into the middle of an instruction, words that decode to nothing.
	Finding,
	// An undefined value decides control flow, an address or an index, or an
	// access lies outside every buffer.
	Undefined,
	// More instructions issued than the limit allows.
	StepLimit,
};

const char *HwSimOutcomeName(HwSimOutcome eOutcome);

struct HwSimResult {
	HwSimOutcome eOutcome = HwSimOutcome::Ok;
	std::string sMessage;
	// The word address of the instruction at fault (HWSIM_NO_ADDRESS when
	// none) and the instance, when one is to blame.
	ZEL_UINT32 uAddress = 0xFFFFFFFFU;
	ZEL_UINT32 uInstance = 0;

	bool Ok() const { return eOutcome == HwSimOutcome::Ok; }
	std::string Describe() const;
};

#define HWSIM_NO_ADDRESS 0xFFFFFFFFU

// Bank sizes of the register file.
#define HWSIM_TEMPS 256U
#define HWSIM_INPUTS 128U
#define HWSIM_INTERNALS 8U
#define HWSIM_SPECIALS 60U
#define HWSIM_SHARED 512U
#define HWSIM_SLOTS 16U
#define HWSIM_EMC_LIMIT 2047U

// One instruction of a code buffer.
struct HwSimInst {
	ZEL_UINT32 uAddress = 0; // in 32-bit words
	ZEL_UINT32 uLength = 0;
	ISA_INST sInst = {};
	ZEL_UINT32 uForm = 0;
};

// A code buffer cut into instructions, mapped by word address.
class HwSimProgram {
public:
	// Cuts the words (bit 31 ends an instruction) and decodes each; "" or the
	// finding that stops it (an instruction that does not end, words that
	// decode to nothing).
	std::string Load(const ZEL_UINT32 *puWords, ZEL_UINT32 uWordCount);

	// The instruction starting at the word, or NULL (inside one, or past the
	// end).
	const HwSimInst *At(ZEL_UINT32 uAddress) const;
	ZEL_UINT32 WordCount() const { return static_cast<ZEL_UINT32>(aiInstAt.size()); }
	const std::vector<HwSimInst> &Insts() const { return asInsts; }

	// One line per instruction: address, group and the fields that differ
	// from the group's initial values.
	std::string Listing() const;

private:
	std::vector<HwSimInst> asInsts;
	// Per word: the index of the instruction starting there, or -1.
	std::vector<ZEL_INT32> aiInstAt;
};

// One instruction's text for reports.
std::string HwSimFormatInst(const ISA_INST &sInst);

// Flat byte memory made of buffers; an access must lie inside one buffer.
struct HwSimBuffer {
	ZEL_UINT64 uBase = 0;
	std::vector<ZEL_UINT8> abBytes;
	std::vector<bool> abDefined;
};

// Register banks the simulator keeps.
#define HWSIM_BANK_INTERNAL 1U
#define HWSIM_BANK_SLOT 2U
#define HWSIM_BANK_TEMP 4U
#define HWSIM_BANK_INPUT 5U
#define HWSIM_BANK_SHARED 7U
#define HWSIM_BANK_HWCONST 8U
#define HWSIM_BANK_SPECIAL 10U
#define HWSIM_BANK_EMC 11U
#define HWSIM_BANK_UPPER_PAIR 13U

class HwSimExec;

class HwSim {
public:
	explicit HwSim(ZEL_UINT32 uInstanceCount);

	ZEL_UINT32 InstanceCount() const { return static_cast<ZEL_UINT32>(asInstances.size()); }

	// Inputs, set before Run. Registers of one instance (temporaries,
	// inputs, internal and special registers) and of the group (shared,
	// slot); the bank decides which.
	void SetReg(ZEL_UINT32 uInstance, ZEL_UINT32 eBank, ZEL_UINT32 uOffset, ZEL_UINT32 uBits);
	void SetP0(ZEL_UINT32 uInstance, bool bValue);
	void SetEmc(ZEL_UINT32 uInstance, ZEL_UINT32 uCounter) { asInstances.at(uInstance).uEmc = uCounter; }
	// Memory of the group; returns the buffer's index. Buffers must not overlap.
	ZEL_UINT32 AddBuffer(ZEL_UINT64 uBase, const std::vector<ZEL_UINT8> &abBytes);
	void SetStepLimit(ZEL_UINT64 uLimit) { uStepLimit = uLimit; }

	// Runs from the word address until an END. A second run (the main
	// program after the secondary one) starts from the state the first left.
	HwSimResult Run(const HwSimProgram &sProgram, ZEL_UINT32 uEntry);

	// Results.
	HwSimValue Reg(ZEL_UINT32 uInstance, ZEL_UINT32 eBank, ZEL_UINT32 uOffset) const;
	// P0: 0, 1, or -1 when undefined.
	ZEL_INT32 P0(ZEL_UINT32 uInstance) const;
	ZEL_UINT32 Emc(ZEL_UINT32 uInstance) const { return asInstances.at(uInstance).uEmc; }
	const HwSimBuffer &Buffer(ZEL_UINT32 uIndex) const { return asBuffers.at(uIndex); }
	ZEL_UINT32 BufferCount() const { return static_cast<ZEL_UINT32>(asBuffers.size()); }
	ZEL_UINT64 Issued() const { return uIssued; }

	// The engine's parts that the group semantics use.
	struct Cell {
		HwSimValue sValue;
		// Issue number of the pending write (0: none).
		ZEL_UINT32 uWriter = 0;
		// Latest issue per pipe that reads the register and may still be
		// reading it.
		std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asReaders;
	};
	struct Instance {
		std::array<Cell, HWSIM_TEMPS> asTemps;
		std::array<Cell, HWSIM_INPUTS> asInputs;
		std::array<Cell, HWSIM_INTERNALS> asInternals;
		std::array<Cell, HWSIM_SPECIALS> asSpecials;
		bool bP0 = false;
		bool bP0Defined = false;
		ZEL_UINT32 uEmc = 0;
	};
	// The register cell, or NULL when the bank is not one the model keeps or
	// the offset is past it.
	Cell *FindCell(ZEL_UINT32 uInstance, ZEL_UINT32 eBank, ZEL_UINT32 uOffset);
	const Cell *FindCell(ZEL_UINT32 uInstance, ZEL_UINT32 eBank, ZEL_UINT32 uOffset) const;
	// The buffer that holds [uAddress, uAddress + uSize), or NULL.
	HwSimBuffer *FindBuffer(ZEL_UINT64 uAddress, ZEL_UINT32 uSize, ZEL_UINT32 *puOffset);

	std::vector<Instance> asInstances;
	std::array<Cell, HWSIM_SHARED> asShared;
	std::array<Cell, HWSIM_SLOTS> asSlots;
	std::vector<HwSimBuffer> asBuffers;

private:
	friend class HwSimExec;
	struct Issue {
		ZEL_UINT32 uPipe;
		ZEL_UINT32 uAddress;
	};
	bool Delivered(ZEL_UINT32 uIssue) const;
	void Deliver(ZEL_UINT32 uIssue);
	void WaitFences(ZEL_UINT32 uFirstFence, ZEL_UINT32 uMask);

	ZEL_UINT64 uStepLimit = 200000;
	ZEL_UINT64 uIssued = 0;
	// Issue 0 stands for "none".
	std::vector<Issue> asIssues;
	std::vector<ZEL_UINT32> auDeliveredUpTo;
	// Per fence (stall counters 0-1, then deschedule fences 0-2) and pipe,
	// the latest issue that set it and waits to be delivered.
	std::vector<std::vector<ZEL_UINT32>> aauFenceSetters;
};

// The fence numbering of HwSim: stall counters first, then deschedule fences.
#define HWSIM_FENCE_STALL0 0U
#define HWSIM_FENCE_DESCHED0 2U
#define HWSIM_FENCE_COUNT 5U

#endif // ZOR_TESTS_SUPPORT_HWSIM_HWSIM_H
