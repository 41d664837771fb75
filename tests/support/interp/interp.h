// Test model: an interpreter of the intermediate code for a small group of
// instances. It runs a function's graph (blocks, PHIs, calls, conditions and
// switches) with registers per instance and byte buffers shared by the group,
// and says by name what it does not model instead of guessing.
//
// It reads instructions, blocks and the constant tables; it never calls a
// pass, so it can judge what the passes do.
#ifndef ZOR_TESTS_SUPPORT_INTERP_INTERP_H
#define ZOR_TESTS_SUPPORT_INTERP_INTERP_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ir/cfg.h"

// One register of one instance: 32 bits, or no defined value (never written,
// written from an undefined source, or an IUNINIT). A predicate holds 0 or 1.
struct InterpValue {
	ZEL_UINT32 uBits = 0;
	bool bDefined = false;
	// The instruction that wrote the value, for reports; NULL for inputs.
	const INST *psWriter = nullptr;

	static InterpValue Of(ZEL_UINT32 uBits)
	{
		InterpValue sValue;
		sValue.uBits = uBits;
		sValue.bDefined = true;
		return sValue;
	}
};

enum class InterpOutcome {
	Ok,
	// The program uses an opcode or form the model leaves out; the message
	// names it.
	NotModelled,
	// The program's behaviour is undefined for these inputs: a branch on an
	// undefined value, an access outside every buffer, a store of an undefined
	// address.
	Undefined,
	// The intermediate code breaks a rule the model relies on: a read of an
	// unused source, a PHI without an argument for the edge taken, a call
	// whose operands do not match its target.
	BadProgram,
	// More instructions ran than the step limit allows (an endless loop).
	StepLimit,
};

const char *InterpOutcomeName(InterpOutcome eOutcome);

struct InterpResult {
	InterpOutcome eOutcome = InterpOutcome::Ok;
	std::string sMessage;
	// Where it stopped, when an instruction was at fault, and in which instance.
	const INST *psInst = nullptr;
	ZEL_UINT32 uInstance = 0;

	bool Ok() const { return eOutcome == InterpOutcome::Ok; }
	// Outcome, instance, message and the instruction, on one line.
	std::string Describe() const;
};

// A byte buffer of memory at a 64-bit address; every byte knows whether it
// holds a defined value and which instruction stored it last.
struct InterpBuffer {
	ZEL_UINT64 uBase = 0;
	std::vector<ZEL_UINT8> abBytes;
	std::vector<bool> abDefined;
	std::vector<const INST *> apsWriter;
};

// Storage keys: a register (type, number), an element of a register array
// (array, offset), an element of an indexable temporary array (array,
// component).
inline ZEL_UINT64 InterpKey(ZEL_UINT32 uHigh, ZEL_UINT32 uLow)
{
	return (static_cast<ZEL_UINT64>(uHigh) << 32) | uLow;
}

struct InterpFrame {
	const FUNC *psFunc = nullptr;
	const CODEBLOCK *psBlock = nullptr;
	// Next instruction to run; NULL at the end of the block.
	const INST *psNext = nullptr;
	// The ICALL that entered the function; NULL for the function run.
	const INST *psCall = nullptr;
};

// Where an instance waits for the rest of its group: an instruction that
// reads other instances, or a condition with a group operation.
struct InterpSyncPoint {
	const INST *psInst = nullptr;
	const CODEBLOCK *psCondBlock = nullptr;
	bool Waiting() const { return psInst != nullptr || psCondBlock != nullptr; }
};

struct InterpInstance {
	std::map<ZEL_UINT64, InterpValue> mRegs;
	std::map<ZEL_UINT64, InterpValue> mArrayRegs;
	std::map<ZEL_UINT64, InterpValue> mTempArrays;
	// What the ISP holds for the instance's pixel, by read opcode.
	std::map<ZEL_UINT32, InterpValue> mIspReads;
	std::vector<ZEL_UINT32> auInputs;
	std::vector<bool> abInputSet;
	std::vector<InterpFrame> asStack;
	// The outputs of the function run, taken when it returns.
	std::vector<InterpValue> asOutputs;
	bool bDone = false;
	// Left the function through its exit (not through a block without return).
	bool bReturned = false;
	// A conditional feedback (IISPCFB) discarded the instance: it stops
	// where it is, and its outputs are what its registers held then.
	bool bDiscarded = false;
	ZEL_UINT64 uSteps = 0;
	// Static (uniform) branches left so far: the lock-step pass an instance
	// is in. Instances that skip a divergent block inside a uniform loop run
	// ahead to a later pass and wait there for the others.
	ZEL_UINT64 uStaticPasses = 0;
	InterpSyncPoint sWait;
};

class Interp {
public:
	Interp(ZOR_STATE *psStateIn, ZEL_UINT32 uInstanceCount);

	ZEL_UINT32 InstanceCount() const { return static_cast<ZEL_UINT32>(asInstances.size()); }

	// Inputs, set before Run.
	// Input uInput of the function run (its sIn register).
	void SetInput(ZEL_UINT32 uInstance, ZEL_UINT32 uInput, ZEL_UINT32 uBits);
	void SetInputF(ZEL_UINT32 uInstance, ZEL_UINT32 uInput, float fValue);
	// Any register by type and number: special registers, shared registers,
	// fixed inputs.
	void SetReg(ZEL_UINT32 uInstance, ZEL_UINT32 uType, ZEL_UINT32 uNumber, ZEL_UINT32 uBits);
	void SetArrayReg(ZEL_UINT32 uInstance, ZEL_UINT32 uArray, ZEL_UINT32 uOffset, ZEL_UINT32 uBits);
	void SetTempArray(ZEL_UINT32 uInstance, ZEL_UINT32 uArray, ZEL_UINT32 uComponent, ZEL_UINT32 uBits);
	// The value IISP_READ_DEPTH or IISP_READ_STENCIL gives the instance
	// (undefined when not set).
	void SetIspRead(ZEL_UINT32 uInstance, IOPCODE eReadOpcode, ZEL_UINT32 uBits)
	{
		asInstances.at(uInstance).mIspReads[eReadOpcode] = InterpValue::Of(uBits);
	}
	// Memory shared by the group; returns the buffer's index. Buffers must
	// not overlap.
	ZEL_UINT32 AddBuffer(ZEL_UINT64 uBase, const std::vector<ZEL_UINT8> &abBytes);
	// A constant buffer read by ILOADCONST, by its number.
	void SetConstBuffer(ZEL_UINT32 uBuffer, const std::vector<ZEL_UINT32> &auWords);
	// The lane of each instance in its slot, for the lane exchanges
	// (IFDSX_ALT, IFDSY_ALT); by default the instance number.
	void SetLane(ZEL_UINT32 uInstance, ZEL_UINT32 uLane)
	{
		for (size_t u = auLanes.size(); u < asInstances.size(); u++) {
			auLanes.push_back(static_cast<ZEL_UINT32>(u));
		}
		auLanes[uInstance] = uLane;
	}
	ZEL_UINT32 Lane(ZEL_UINT32 uInstance) const { return uInstance < auLanes.size() ? auLanes[uInstance] : uInstance; }
	// Instructions one instance may run before the run stops.
	void SetStepLimit(ZEL_UINT64 uLimit) { uStepLimit = uLimit; }

	// Runs psFunc in every instance. A second run starts from the registers
	// and memory the first left.
	InterpResult Run(const FUNC *psFunc);

	// Results.
	InterpValue Output(ZEL_UINT32 uInstance, ZEL_UINT32 uOutput) const;
	ZEL_UINT32 OutputCount() const;
	InterpValue Reg(ZEL_UINT32 uInstance, ZEL_UINT32 uType, ZEL_UINT32 uNumber) const;
	InterpValue ArrayReg(ZEL_UINT32 uInstance, ZEL_UINT32 uArray, ZEL_UINT32 uOffset) const;
	InterpValue TempArray(ZEL_UINT32 uInstance, ZEL_UINT32 uArray, ZEL_UINT32 uComponent) const;
	const InterpBuffer &Buffer(ZEL_UINT32 uIndex) const { return asBuffers[uIndex]; }
	ZEL_UINT32 BufferCount() const { return static_cast<ZEL_UINT32>(asBuffers.size()); }
	// The 32-bit word at a byte address (defined only when all four bytes are).
	InterpValue Word(ZEL_UINT64 uAddress) const;
	bool Returned(ZEL_UINT32 uInstance) const { return asInstances[uInstance].bReturned; }
	bool Discarded(ZEL_UINT32 uInstance) const { return asInstances[uInstance].bDiscarded; }

	// The engine's parts that the opcode evaluations use.
	ZOR_STATE *psState;
	std::vector<InterpInstance> asInstances;
	std::vector<InterpBuffer> asBuffers;
	std::map<ZEL_UINT32, std::vector<ZEL_UINT32>> mConstBuffers;
	// Elements of the arrays kept in local memory (array, offset): one copy
	// that the whole group reads and writes.
	std::map<ZEL_UINT64, InterpValue> mLocalMemory;
	// Results the descriptions leave open for the values met ("IFMIN: a NaN
	// ..."), with how often: those destinations became undefined.
	std::map<std::string, ZEL_UINT32> mOpenResults;
	ZEL_UINT64 uStepLimit = 1000000;
	std::vector<ZEL_UINT32> auLanes;
	// Called around every ordinary instruction an instance runs (not PHIs,
	// calls or cross-instance instructions): before it, then after it.
	std::function<void(ZEL_UINT32 uInstance, const INST *psInst, bool bAfter)> fnTrace;
	// Filled by Run, for the outputs.
	const FUNC *psRunFunc = nullptr;

	// Where an instance's elements of a register array live: the group's
	// local memory for arrays kept there, else the instance's own registers.
	std::map<ZEL_UINT64, InterpValue> &ArrayElements(ZEL_UINT32 uInstance, ZEL_UINT32 uArray);
	bool IsLocalMemoryArray(ZEL_UINT32 uArray) const;

	// The buffer that holds [uAddress, uAddress + uSize), or NULL.
	InterpBuffer *FindBuffer(ZEL_UINT64 uAddress, ZEL_UINT32 uSize, ZEL_UINT32 *puOffset);

private:
	void Advance(ZEL_UINT32 uInstance);
	void RunGroupStep();
	void LeaveBlock(ZEL_UINT32 uInstance, InterpFrame &sFrame);
	void EnterBlock(ZEL_UINT32 uInstance, InterpFrame &sFrame, const CODEBLOCK *psFrom, ZEL_UINT32 uSucc);
	void Return(ZEL_UINT32 uInstance);
	void Discard(ZEL_UINT32 uInstance);
	void Call(ZEL_UINT32 uInstance, const INST *psCall);
};

// The text of an interpreter failure; thrown by the engine and the opcode
// evaluations and turned into an InterpResult by Run.
struct InterpFault {
	InterpOutcome eOutcome;
	std::string sMessage;
	const INST *psInst;
};

// Runs one ordinary instruction (not a PHI, call or cross-instance
// instruction) in one instance: its predicate, its evaluation, its writes.
void InterpExecuteInst(Interp &sInterp, ZEL_UINT32 uInstance, const INST *psInst);

[[noreturn]] void InterpFail(InterpOutcome eOutcome, const std::string &sMessage, const INST *psInst = nullptr);

// Opcode names, for reports ("IOPCODE?" beyond the table).
const char *InterpOpcodeName(ZEL_UINT32 eOpcode);
// Whether the interpreter evaluates the opcode, and if not, why.
bool InterpModelsOpcode(IOPCODE eOpcode);
const char *InterpWhyNotModelled(IOPCODE eOpcode);

// Float bits.
ZEL_UINT32 InterpFloatBits(float fValue);
float InterpBitsFloat(ZEL_UINT32 uBits);

#endif // ZOR_TESTS_SUPPORT_INTERP_INTERP_H
