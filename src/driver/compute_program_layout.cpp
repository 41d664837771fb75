// Callers build kernel records with their own headers, and images store the
// record's fields at these offsets: its layout must never drift.
#include <cstddef>

#include "api/talvern.h"

// Checks kernel fields at compile time and uses the field's name as the error message.
#define PIN(field, offset) static_assert(offsetof(TALVERN_KERNEL, field) == (offset), #field)

PIN(uKernelWord, 0);
PIN(uNameLength, 4);
PIN(pszName, 8);
PIN(uNumTableA, 16);
PIN(abyKernelData, 24);
PIN(psTableA, 40);
// Two 32-bit sizes fill the 8 bytes up to abyAttributes. QXRTalvernCompileKernels copies them into
// its two-entry array table.
PIN(auIndexableTempArraySizes, 48);
PIN(abyAttributes, 56);
PIN(uNumTableB, 76);
PIN(psTableB, 80);
PIN(uNumBuffers, 88);
PIN(psBuffers, 96);
PIN(uNumStaticConsts, 104);
PIN(puStaticConstValid, 112);
PIN(puStaticConstValues, 120);
PIN(uNumConstRanges, 128);
PIN(psConstRanges, 136);
PIN(psFirstInst, 144);
PIN(psHw, 152);
// The psHw pointer at 152 ends the record at 160, the step from one kernel to the next in the
// array.
static_assert(sizeof(TALVERN_KERNEL) == 160, "kernel record size");

// Bytes 104 to 127 are the static-constant table the compile entry takes.
static_assert(offsetof(TALVERN_KERNEL, puStaticConstValid) - offsetof(TALVERN_KERNEL, uNumStaticConsts) ==
                  offsetof(TALVERN_STATIC_CONSTS, puKnown),
              "validity words");
// Here 120 - 104 = 16, so puValues must lie 16 bytes into TALVERN_STATIC_CONSTS. Moving a field in
// either type alone breaks the match.
static_assert(offsetof(TALVERN_KERNEL, puStaticConstValues) - offsetof(TALVERN_KERNEL, uNumStaticConsts) ==
                  offsetof(TALVERN_STATIC_CONSTS, puValues),
              "values");

static_assert(sizeof(TALVERN_KERNEL_TABLE_ENTRY) == 12, "table entry");
static_assert(sizeof(TALVERN_KERNEL_BUFFER) == 16, "buffer record");
static_assert(offsetof(TALVERN_KERNEL_BUFFER, pvData) == 8, "buffer data pointer");
static_assert(sizeof(TALVERN_CONST_RANGE) == 8, "range");

static_assert(offsetof(TALVERN_COMPUTE_PROGRAM, uNumKernels) == 8, "kernel count");
static_assert(offsetof(TALVERN_COMPUTE_PROGRAM, psKernels) == 16, "kernels");
static_assert(offsetof(TALVERN_COMPUTE_PROGRAM, psParams) == 24, "parameter block");

static_assert(offsetof(INPUT_INST, psNext) == 728 && offsetof(INPUT_INST, psPrev) == 736, "instruction links");
// Pins the sum of the outer and the nested offset, so a change inside TALVERN_SRC_POSITION is
// caught here as well as one in INPUT_INST.
static_assert(offsetof(INPUT_INST, sSrcPosition) + offsetof(TALVERN_SRC_POSITION, pvSrcAux) == 760,
              "source-position pointer");
static_assert(sizeof(INPUT_INST) == 776, "instruction size");
