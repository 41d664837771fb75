// Test model of the driver around a compiled program: it reads a TALVERN_HW
// output record, fills the shared registers from the record's
// register-constant entries, gives every instance its special registers,
// places the memory buffers and the constant buffers in the simulator's
// flat memory, runs the secondary update program once and then the main
// program from its entry offset.
//
// A register-constant entry is modelled when its load format's name fixes
// its meaning: F32 (0, a constant-buffer word), a literal (1), a buffer's
// base-address halves (2), its size in bytes or dwords (5, source offsets 0
// and 4) and the halves of the private scratch area's base address (3,
// source offsets 0 and 32). Every other format, and memory-constant tables,
// are refused by name. Constant buffers lie at HWSIM_CONST_BUFFER_BASE +
// buffer x HWSIM_CONST_BUFFER_STRIDE.
//
// A record that asks for private memory (uMemorySizeInBytes) gets a scratch
// area of that many bytes per core for HWSIM_SCRATCH_CORES cores at
// HWSIM_SCRATCH_BASE, its bytes undefined until written, after the memory
// and constant buffers. The instances are dealt over the cores in turn:
// instance i runs on core i mod HWSIM_SCRATCH_CORES (special register 58) in
// slot i div HWSIM_SCRATCH_CORES (the low 15 bits of special register 32),
// unless the inputs give those registers.
#ifndef ZOR_TESTS_SUPPORT_HWSIM_DRIVER_MODEL_H
#define ZOR_TESTS_SUPPORT_HWSIM_DRIVER_MODEL_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/talvern.h"
#include "support/hwsim/hwsim.h"

#define HWSIM_CONST_BUFFER_BASE 0xC0000000ULL
#define HWSIM_CONST_BUFFER_STRIDE 0x10000ULL
#define HWSIM_SCRATCH_BASE 0x400000000ULL
#define HWSIM_SCRATCH_CORES 2U
// The special registers of the scratch area: the instance slot in its core
// (low 15 bits) and the core.
#define HWSIM_SPECIAL_INSTANCE_SLOT 32U
#define HWSIM_SPECIAL_CORE 58U

// What the driver gives one run of a program.
struct HwSimDriverInputs {
	// Constant buffers by number, as 32-bit words.
	std::map<ZEL_UINT32, std::vector<ZEL_UINT32>> mConstBuffers;
	// Memory buffers: base address and bytes.
	std::vector<std::pair<ZEL_UINT64, std::vector<ZEL_UINT8>>> asBuffers;
	// Per instance: special register number -> value.
	std::vector<std::map<ZEL_UINT32, ZEL_UINT32>> amSpecials;
	ZEL_UINT64 uStepLimit = 200000;
};

struct HwSimDriverRun {
	HwSimResult sResult;
	// Which program stopped the run: "secondary" or "main" ("" before either ran).
	std::string sProgram;
	// Decoded listings of both programs, for reports.
	std::string sListing;
};

// Runs the record on sSim (whose instance count the caller chose); the
// memory buffers become sSim's buffers 0, 1 ... in the order given.
HwSimDriverRun RunHwRecord(HwSim &sSim, const TALVERN_HW &sHw, const HwSimDriverInputs &sInputs);

#endif // ZOR_TESTS_SUPPORT_HWSIM_DRIVER_MODEL_H
