// Hull and domain shaders: their shared state, the prologue that finds the
// patch in memory, the hull shader's tessellation-factor epilogue and the
// patch-constant loads and stores.
#ifndef ZOR_FRONTEND_TESSELLATION_H
#define ZOR_FRONTEND_TESSELLATION_H

#include "ir/cfg.h"
#include "ir/shader_state.h"

// Buffer types of tessellation memory: domain-shader patch constants and control points.
#define LDST_BUFFER_TYPE_DOMAIN_PATCH_CONSTANT 1U
#define LDST_BUFFER_TYPE_CONTROL_POINT 6U
// The driver constant buffer of the patch layout.
#define ZOR_TESSELLATION_CONST_BUFFER 23U

// The hull state of a hull shader, or the hull part of a domain shader's state.
HULLSHADER_STATE *GetTessellationState(ZOR_STATE *psState);

// A 4-byte load into (or store of) psValue at the address pair plus
// uByteOffset plus psDynOffset bytes, depending on eBufferType.
INST *EmitTessLoadStore(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bLoad, ZEL_UINT32 uByteOffset,
                        const ARG *psValue, const ARG *psAddressPair, const ARG *psDynOffset, ZEL_UINT32 eBufferType);
// Writes patch-constant dword uDword as tessellation factor uFactor at the end of psBlock.
INST *EmitTessFactorWrite(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uFactor, ZEL_UINT32 uDword);

#endif // ZOR_FRONTEND_TESSELLATION_H
