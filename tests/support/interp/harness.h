// Pass-equivalence harness: runs a function on random and edge inputs before
// and after a pass and reports the first difference with the instruction
// that produced it.
//
// A difference is a value that is defined before the pass and not the same
// after it (an output of the function, a register asked for, a byte of a
// buffer), an instance that returns before and not after, or a run that
// fails after the pass. Values undefined before the pass may become anything.
#ifndef ZOR_TESTS_SUPPORT_INTERP_HARNESS_H
#define ZOR_TESTS_SUPPORT_INTERP_HARNESS_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/interp/interp.h"

struct HarnessCase {
	FUNC *psMain = nullptr;
	ZEL_UINT32 uInstances = 4;
	// Input sets; the first ones take the edge values, the rest are random.
	ZEL_UINT32 uTrials = 24;
	ZEL_UINT64 uSeed = 1;
	// Buffers of memory (base address, size in bytes) filled with random
	// bytes, the same before and after.
	std::vector<std::pair<ZEL_UINT64, ZEL_UINT32>> asBuffers;
	// Constant buffers (number, words) filled with random words.
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asConstBuffers;
	// Registers (type, number) given random values per instance, and
	// registers compared after the run besides the function's outputs.
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asInputRegs;
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asObservedRegs;
	// The depth and stencil of each instance's pixel (IISP_READ_DEPTH,
	// IISP_READ_STENCIL) are random.
	bool bIspReads = false;
	// The function is the main program: its inputs and outputs are the main
	// program's input and output fixed registers, looked up at each run, so
	// that a pass may rename them.
	bool bFixedRegIO = false;
	ZEL_UINT64 uStepLimit = 100000;
	// Above 0, outputs and observed registers that are both floats may differ
	// by this relative amount, and results beyond the range where rounding
	// order decides between overflow, underflow and a number are not
	// compared: for passes allowed to reorder float arithmetic.
	double dFloatRelTolerance = 0.0;
	// Called on every run, before and after the pass, once the inputs and
	// buffers are set: what the driver sets up around the program (the
	// driver-loaded constants, the constant buffers' memory).
	std::function<void(ZOR_STATE *, Interp &)> fnPrepare;
};

struct HarnessReport {
	// No difference found on any input set that could be compared.
	bool bSame = true;
	ZEL_UINT32 uTrialsCompared = 0;
	// Input sets whose run before the pass had undefined behaviour.
	ZEL_UINT32 uTrialsSkipped = 0;
	// The first difference, or why nothing could be compared, with the seed,
	// the inputs and the program before and after the pass.
	std::string sText;
};

// Changes the program; runs under the state's abort guard.
typedef std::function<void(ZOR_STATE *)> HarnessPass;

// The edge values every harness tries first: NaNs, signed zeros, infinities,
// denormals, the smallest integer, all ones and a few ordinary values.
const std::vector<ZEL_UINT32> &HarnessEdgeValues();

HarnessReport CheckPassKeepsMeaning(ZOR_STATE *psState, const HarnessCase &sCase, const HarnessPass &fnPass);

class IrBuilder;

// CheckPassKeepsMeaning on a fresh state with use/def chains in SSA form:
// fnBuild makes the program (blocks keep predecessor arrays) and gives its
// case; afterwards the code is checked and everything released.
struct FreshStateCheck {
	// TV_OK unless something aborted.
	ZEL_UINT32 uCode = 0;
	HarnessReport sReport;
	// The invariant checker's report on the code after the pass.
	std::string sIrReport;
};
// Runs fnBody guarded on a fresh state with use/def chains in SSA form, then
// releases what the builder made; returns TV_OK or the abort code.
ZEL_UINT32 RunOnFreshIrState(const std::function<void(ZOR_STATE *, IrBuilder &)> &fnBody);
FreshStateCheck CheckPassOnFreshState(const std::function<HarnessCase(ZOR_STATE *, IrBuilder &)> &fnBuild,
                                      const HarnessPass &fnPass);

// A small deterministic generator (SplitMix64), the same on every host.
class HarnessRng {
public:
	explicit HarnessRng(ZEL_UINT64 uSeed) : uState(uSeed) {}
	ZEL_UINT64 Next();
	// 0 to uBound - 1.
	ZEL_UINT32 Below(ZEL_UINT32 uBound) { return static_cast<ZEL_UINT32>(Next() % uBound); }
	bool Chance(ZEL_UINT32 uPercent) { return Below(100) < uPercent; }

private:
	ZEL_UINT64 uState;
};

#endif // ZOR_TESTS_SUPPORT_INTERP_HARNESS_H
