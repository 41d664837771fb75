// Small services the shader input and output conversions share: the
// interleaved dot product, discard feedback, the pixel output-buffer special
// registers, runs of input fixed registers, the sources of an emit, a scaled
// temporary at the start of the main program and the driver-constant load.
#ifndef ZOR_FRONTEND_SHADER_IO_HELPERS_H
#define ZOR_FRONTEND_SHADER_IO_HELPERS_H

#include "frontend/convert_sequence.h"

struct FIXED_REG_TAG;

// Appends to psBlock the feedback instruction of a discard predicated on
// psPredArg and links psBlock to psSucc (through a no-return block when a
// discard ends the program).
void EmitCoverageFeedback(ZOR_STATE *psState, const ARG *psPredArg, CODEBLOCK *psBlock, CODEBLOCK *psSucc);
// The special register of output buffer uBufferOffset (below 8) in one of two banks.
void GetPixelOutputBufferSpecialReg(ZOR_STATE *psState, ZEL_BOOL bFirstBank, ZEL_UINT32 uBufferOffset,
                                    ARG *psArgOut);
// One input fixed register per number uStart .. uEnd - 1, each backed by a
// new temporary or by consecutive elements of one new vector array.
void CreateInputFixedRegRange(ZOR_STATE *psState, ZEL_UINT32 eProgram, struct FIXED_REG_TAG **apsFixedRegs,
                              ZEL_UINT32 uStart, ZEL_UINT32 uEnd, ZEL_BOOL bUseArray);
// Sources 1.. of an emit: the output registers of the members of the
// 132-bit mask, placed at auSrcIdx[i] + 1 (or i + 1 when auSrcIdx is NULL).
void SetSourcesFromOutputMask(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uNumOutputs, const ZEL_UINT32 *auMask,
                              const ZEL_UINT32 *auSrcIdx);
// IUMUL16 of psSrcArg by uMultiplier into a new temporary at the start of the main program.
ZEL_UINT32 EmitScaledParamTemp(ZOR_STATE *psState, const ARG *psSrcArg, ZEL_UINT32 uMultiplier);
// The sort comparator of u32 values, smaller first.
ZEL_INT32 CompareUInt32(const void *pvA, const void *pvB);

// Binds registers uBase + i (or the array's elements from offset 0 when
// uArray is not ZOR_UNDEF) of type uVRegType to the fixed register and links
// them as its definitions (input) or uses (output).
void BindFixedRegVRegs(ZOR_STATE *psState, struct FIXED_REG_TAG *psFixedReg, ZEL_UINT32 uVRegType, ZEL_UINT32 uBase,
                       ZEL_UINT32 uArray);

// Loads dword uDword of driver constant buffer uBuffer, plus psIndex x
// uStride bytes when psIndex is given, into a new temporary before psBefore
// (appended when NULL).
void LoadDriverConstant(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, ZEL_UINT32 uBuffer,
                        ZEL_UINT32 uDword, const ARG *psIndex, ZEL_UINT32 uStride, ARG *psResult);

#endif // ZOR_FRONTEND_SHADER_IO_HELPERS_H
