// Lock-step interpreter of lowered code: a group of instances shares one
// position in the program, and the execution-mask counters (emc_model)
// decide which of them take part. An instance runs an ordinary instruction,
// and so writes, only while its counter is 0. Values come from the
// per-instance interpreter (Interp), so every opcode means the same here as
// in a direct run.
//
// CheckLoweringKeepsMeaning compares, instance by instance, the trace of
// ordinary instructions (opcode, source and result values) and the outputs
// of a lock-step run of the lowered function with a direct run of the
// original structured function, one instance at a time. It never calls the
// lowering.
//
// Where the counter rules leave a choice, the interpreter takes this one:
//   - an instruction's test is (condition != 0) == (sense != 0); an
//     instruction without condition (ends, the switch loop) has a false test;
//     a disabled instance's undefined condition does not matter;
//   - a CND instruction with INST_NOEMIT does nothing, except that an
//     ICNDLT writes its predicate as condition != sense (a static loop);
//   - a live ICNDLT writes its predicate, in every instance, as "the loop
//     runs again" (EmcStep's answer), so its COND block branches uniformly;
//   - a set-mask or start with the step ZOR_UNDEF (a discard whose level is
//     not yet fixed) disables for good (MASK_INTERP_DISCARD_LEVEL);
//   - a SWITCH block led by ICNDSETLSWITCH takes the selector of the first
//     enabled instance (the default successor when none is enabled); the
//     enabled instances with another selector get counter 1 (what the
//     predication stage's ICNDSMSWITCH does);
//   - a switch block with bExecPred and a table (sSH) selects on a case
//     address read from that jump table (an ICNDSETLSWITCH leading it must
//     name the same register array): the run starts
//     with each table filled as code layout would (entry i: the case of the
//     smallest value + i, else the default; the last entry: the default),
//     the address of successor k being MASK_INTERP_CASE_ADDRESS + k; any
//     other address is a jump to nowhere (BadProgram);
//   - a COND or SWITCH block on a real predicate or selector must see one
//     value among the enabled instances (among all when none is enabled); a
//     group operation looks at the enabled instances only;
//   - with bRequireCounterInit, the counters hold no value at the start: a
//     CND instruction other than IINITEMC or a start that does not read the
//     incoming counter (bNoEMCSource, every instance then counts as enabled)
//     must not come first;
//   - an instruction that writes only registers the original function never
//     names (exit selectors, delayed-region flags and their tests: the
//     lowering's own bookkeeping) runs but is left out of the trace;
//   - IRESETEMC and IRESTOREEMC act on every instance, enabled or not, as
//     their expansion does;
//   - PHIs, calls and unlowered jumps (IBREAK, ICONTINUE, IRETURN) are
//     refused as NotModelled or BadProgram.
#ifndef ZOR_TESTS_SUPPORT_INTERP_MASK_INTERP_H
#define ZOR_TESTS_SUPPORT_INTERP_MASK_INTERP_H

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/interp/interp.h"

#define MASK_INTERP_DISCARD_LEVEL 0x40000000U
#define MASK_INTERP_CASE_ADDRESS 0xA0000000U
#define MASK_INTERP_NO_CASE_ADDRESS 0xDEAD0000U

// One ordinary instruction run by one instance. sKey holds what is
// compared: the opcode and the values read and written, never the register
// numbers, so that renamed or copied code compares equal.
struct MaskTraceEntry {
	std::string sKey;
	const INST *psInst = nullptr;
};

// Records, through the interpreter's trace hook, the trace of every
// instance of a direct run.
void MaskTraceBefore(Interp &sInterp, ZEL_UINT32 uInstance, const INST *psInst, MaskTraceEntry *psEntry);
void MaskTraceAfter(Interp &sInterp, ZEL_UINT32 uInstance, const INST *psInst, MaskTraceEntry *psEntry);

class MaskInterp {
public:
	MaskInterp(ZOR_STATE *psState, ZEL_UINT32 uInstanceCount);

	// Registers and memory of every instance; set inputs on it before Run.
	Interp sValues;
	std::vector<ZEL_UINT32> auEmc;
	std::vector<std::vector<MaskTraceEntry>> aasTrace;
	// Blocks the group may enter before the run stops.
	ZEL_UINT64 uBlockLimit = 200000;
	bool bRequireCounterInit = false;
	// Registers {type, number} of the original; empty: trace everything.
	std::set<std::pair<ZEL_UINT32, ZEL_UINT32>> asOriginalRegs;

	InterpResult Run(const FUNC *psLowered);
	InterpValue Output(ZEL_UINT32 uInstance, ZEL_UINT32 uOutput) const { return sValues.Output(uInstance, uOutput); }

private:
	bool bCounterSet = true;
	bool IsTraced(const INST *psInst) const;
	std::vector<bool> Enabled() const;
	void FillJumpTables(const FUNC *psLowered);
	void RunCnd(const INST *psInst);
	void RunSaveRestore(const INST *psInst);
	bool Test(ZEL_UINT32 uInstance, const INST *psInst);
	ZEL_UINT32 ChooseSucc(const CODEBLOCK *psBlock);
	ZEL_UINT32 UniformValue(const CODEBLOCK *psBlock, const ARG &sArg, const char *pszWhat);
};

// Inputs of one instance of one trial: input i of the function.
typedef std::function<std::vector<ZEL_UINT32>(ZEL_UINT64 uSeed, ZEL_UINT32 uInstance, ZEL_UINT32 uInputs)>
	MaskInputMaker;

// Small values (most below 16, so that compares against small constants
// diverge between instances) and now and then any 32-bit value.
std::vector<ZEL_UINT32> MaskDefaultInputs(ZEL_UINT64 uSeed, ZEL_UINT32 uInstance, ZEL_UINT32 uInputs);

struct MaskCheckOptions {
	ZEL_UINT32 uInstances = 8;
	MaskInputMaker fnInputs = MaskDefaultInputs;
	ZEL_UINT64 uStepLimit = 100000;
	bool bRequireCounterInit = false;
};

struct MaskReport {
	bool bSame = true;
	ZEL_UINT32 uTrialsCompared = 0;
	// Trials whose direct run failed (undefined behaviour, step limit).
	ZEL_UINT32 uTrialsSkipped = 0;
	// The first difference: seed, instance, inputs, the two instructions, and
	// both functions.
	std::string sText;
};

// One trial per seed: each instance's inputs from fnInputs, a direct run of
// psOriginal per instance, a lock-step run of psLowered.
MaskReport CheckLoweringKeepsMeaning(ZOR_STATE *psState, const FUNC *psOriginal, const FUNC *psLowered,
                                     const std::vector<ZEL_UINT64> &auSeeds,
                                     const MaskCheckOptions &sOptions = MaskCheckOptions());

// The same for a lowering done in place: the direct runs of every seed are
// made first, then fnLower runs (under the state's abort guard; a non-zero
// code is reported), then the lock-step runs of the changed function.
MaskReport CheckLoweringKeepsMeaningInPlace(ZOR_STATE *psState, FUNC *psFunc,
                                            const std::function<void(ZOR_STATE *)> &fnLower,
                                            const std::vector<ZEL_UINT64> &auSeeds,
                                            const MaskCheckOptions &sOptions = MaskCheckOptions());

#endif // ZOR_TESTS_SUPPORT_INTERP_MASK_INTERP_H
