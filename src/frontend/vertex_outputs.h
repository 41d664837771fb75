// Vertex and geometry output writes: each output value reaches the output
// array through an explicit write placed after it is computed.
#ifndef ZOR_FRONTEND_VERTEX_OUTPUTS_H
#define ZOR_FRONTEND_VERTEX_OUTPUTS_H

#include "ir/cfg.h"
#include "ir/fixed_reg.h"

// A write of psValue to the output array at uConstOffset (plus psDynOffset
// when given): after psInsertAfter, or at the start of psBlock without one.
INST *InsertOutputWriteAfter(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInsertAfter, const ARG *psValue,
                             ZEL_UINT32 uArrayIdx, ZEL_UINT32 uConstOffset, const ARG *psDynOffset);
// Which temporary each block of the main program leaves in the output being
// placed; made on the first output written from a PHI.
typedef struct VS_OUTPUT_BLOCK_STATES_TAG {
	ZEL_UINT32 *auBlockState;
	ZEL_UINT32 uNumBlocks;
} VS_OUTPUT_BLOCK_STATES;

// Vertex and domain shaders: the write of output register uRegIdx of psVSOut.
void PlaceVertexOutputWrite(ZOR_STATE *psState, FIXED_REG *psVSOut, ZEL_UINT32 uRegIdx,
                            VS_OUTPUT_BLOCK_STATES *psStates);
void FreeVertexOutputBlockStates(ZOR_STATE *psState, VS_OUTPUT_BLOCK_STATES *psStates);
// Geometry shaders: writes before each emit, which then reads and redefines
// the whole output array.
void ConvertVertexOutputArray(ZOR_STATE *psState);

#endif // ZOR_FRONTEND_VERTEX_OUTPUTS_H
