// Hull and domain shaders: their shared state, the prologue that finds the
// patch in memory, the hull shader's tessellation-factor epilogue and the
// patch-constant loads and stores.
#ifndef ZOR_FRONTEND_TESSELLATION_H
#define ZOR_FRONTEND_TESSELLATION_H

#include "frontend/convert_sequence.h"
#include "ir/cfg.h"
#include "ir/patch_const.h"
#include "ir/shader_state.h"

// Buffer types of tessellation memory: domain-shader patch constants and control points.
#define LDST_BUFFER_TYPE_DOMAIN_PATCH_CONSTANT 1U
#define LDST_BUFFER_TYPE_CONTROL_POINT 6U
// The driver constant buffer of the patch layout.
#define ZOR_TESSELLATION_CONST_BUFFER 23U
// Channels of the domain location: u, v and the third coordinate.
#define ZOR_TESS_DOMAIN_LOCATION_MAX_CHAN_COUNT 3U

// The hull state of a hull shader, or the hull part of a domain shader's state.
HULLSHADER_STATE *GetTessellationState(ZOR_STATE *psState);

// A 4-byte load into (or store of) psValue at the address pair plus
// uByteOffset plus psDynOffset bytes, depending on eBufferType.
INST *EmitTessLoadStore(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bLoad, ZEL_UINT32 uByteOffset,
                        const ARG *psValue, const ARG *psAddressPair, const ARG *psDynOffset, ZEL_UINT32 eBufferType);
// Writes patch-constant dword uDword as tessellation factor uFactor at the end of psBlock.
INST *EmitTessFactorWrite(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uFactor, ZEL_UINT32 uDword);

// Control points. With bOutput (hull shaders) asOut[0] is the element index of
// the control point in the output array (times 4 with bScaleBy4) and asOut[1]
// is undefined; otherwise asOut is the control point's address in memory.
void ComputeControlPointAddress(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *asOut, ZEL_BOOL bOutput,
                                const INPUT_REGISTER *psControlPoint, ZEL_BOOL bScaleBy4);
// Loads psValue (a new temporary) from, or stores it to, dword uDwordOffset
// of the output array at psIndex >> 2 (bIndexed), or of the memory at the
// address pair psIndex.
void ConvertControlPointOutputAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *psValue, ZEL_BOOL bIndexed,
                                     const ARG *psIndex, ZEL_UINT32 uDwordOffset, ZEL_BOOL bLoad);
// Dword uDwordOffset of data register psData of control point psControlPoint.
void ConvertControlPointAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *psValue, ZEL_BOOL bOutput,
                               const INPUT_REGISTER *psControlPoint, const INPUT_REGISTER *psData,
                               ZEL_UINT32 uDwordOffset, ZEL_BOOL bLoad);
// The base of a control point as a byte address pair (input control points)
// or a byte index and an undefined word (output control points).
void GetControlPointBase(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bOutput,
                         const INPUT_REGISTER *psControlPoint, ARG *asOut);
// Channel uChan of data register psData of a control point, into a new temporary.
void ReadControlPoint(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bOutput, const INPUT_REGISTER *psControlPoint,
                      const INPUT_REGISTER *psData, ZEL_UINT32 uChan, ARG *psArgOut);
// Dword uChan from a base GetControlPointBase made, into a new temporary.
void ReadControlPointData(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bOutput, const ARG *asBase,
                          ZEL_UINT32 uChan, ARG *psArgOut);

#endif // ZOR_FRONTEND_TESSELLATION_H
