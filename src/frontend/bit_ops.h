// Bitwise and bit-field operations, the 64-bit shift, rotate and top-bit
// scan on register pairs, and the geometry and tessellation shaders' reads of
// input vertices and control points.
#ifndef ZOR_FRONTEND_BIT_OPS_H
#define ZOR_FRONTEND_BIT_OPS_H

#include "frontend/convert_sequence.h"

void ConvertBitOp(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertFindTopBit64(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertRotate64(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertShift64(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);

// An IMOV of psSrc into channel uChan of psDest, then its destination modifiers.
void EmitMoveToInputDest(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_REGISTER *psDest, ZEL_UINT32 uChan,
                         const ARG *psSrc);

// The address of a geometry input vertex: asOut[0] its element (a byte
// address unless bBaseOnly), asOut[1] the immediate 0.
void GetGSVertexInputBase(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *asOut, const ARG *psVertexNum,
                          ZEL_BOOL bBaseOnly);
// Every written channel of psDest from element uElemOffset + channel of the
// input vertices' array at psIndex (in dwords, or a byte address).
void ReadGSVertexInputs(ZOR_STATE *psState, INPUT_CONV *psInputConv, const ARG *psIndex, ZEL_BOOL bIndexInDwords,
                        ZEL_UINT32 uElemOffset, const INPUT_REGISTER *psDest);
void ConvertLoadVI(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertMovVI(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertGetVIBase(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertGetCPBase(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertGetCP(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertGetCP2(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
// SETOCP and SETOCP2: stores to the hull shader's output control points.
void ConvertSetOutputControlPoint(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);

// Whether the opcode is one of the bit operations ConvertBitOp takes.
ZEL_BOOL IsInputBitOp(ZEL_INT32 eOpCode);

#endif // ZOR_FRONTEND_BIT_OPS_H
