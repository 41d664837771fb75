// Test model of the driver around a program's constants: before the program
// runs it lays out each constant buffer in memory (the compacted copy that
// the buffer's loaded ranges describe, else the whole buffer), writes the
// base addresses and sizes the explicit-range buffers must hold, and fills
// the register of every driver-loaded constant from its record.
//
// It reads the records the passes leave (constant list, loaded ranges,
// buffer descriptions); it never calls the code it judges.
#ifndef ZOR_TESTS_SUPPORT_INTERP_CONST_DRIVER_MODEL_H
#define ZOR_TESTS_SUPPORT_INTERP_CONST_DRIVER_MODEL_H

#include "support/interp/interp.h"

// Where the model puts buffer b: a high word that is not 0, so that a lost
// high word shows.
ZEL_UINT64 ConstDriverBufferBase(ZEL_UINT32 uBuffer);
// The scratch area's base.
#define CONST_DRIVER_SCRATCH_BASE 0x7700000000ULL

// Writes the words of the explicit-range buffers that describe the other
// buffers' bases and sizes (from the parameter block); call before the run
// both before and after the pass, since code may read those words directly.
void ConstDriverDescribeBuffers(ZOR_STATE *psState, Interp &sInterp);

// Lays out the buffers' memory and fills the driver-loaded constants.
void ConstDriverPrepare(ZOR_STATE *psState, Interp &sInterp);

#endif // ZOR_TESTS_SUPPORT_INTERP_CONST_DRIVER_MODEL_H
