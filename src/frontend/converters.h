// The converters and set-up steps of the rest of the front end that input
// conversion calls: per-kind instruction converters, the operand accessors of
// shader inputs, outputs and memories, and the shader-type set-up around the
// main function. Each group is built in a module of its own.
#ifndef ZOR_FRONTEND_CONVERTERS_H
#define ZOR_FRONTEND_CONVERTERS_H

#include "frontend/convert_sequence.h"

// Float, integer, comparison and pack conversions.
void ConvertFloatInstruction(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertIntegerInstruction(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertUnpack(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertPack(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
// MOVCB: constants of a buffer chosen at run time.
void ConvertMoveFromConstBuffer(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertFloatCompare(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredDest, ZEL_UINT32 uCompKind,
                         const INPUT_REGISTER *psSrc1, const INPUT_REGISTER *psSrc2, ZEL_UINT32 uChan,
                         ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg);
void EmitBitFieldExtractToTemp(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bSigned, ZEL_UINT32 uWidth,
                               const ARG *psSrc, ZEL_UINT32 uOffset, ARG *psArgOut);
// Integer compares of channel uChan into predicate uPredDest at 32, 16 and 8 bits.
void ConvertIntCompare32(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredDest, ZEL_UINT32 uCompKind,
                         const INPUT_REGISTER *psSrc1, const INPUT_REGISTER *psSrc2, ZEL_UINT32 uChan,
                         ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg);
void ConvertIntCompare16(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredDest, ZEL_UINT32 uCompKind,
                         const INPUT_REGISTER *psSrc1, const INPUT_REGISTER *psSrc2, ZEL_UINT32 uChan,
                         ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg);
void ConvertIntCompare8(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredDest, ZEL_UINT32 uCompKind,
                        const INPUT_REGISTER *psSrc1, const INPUT_REGISTER *psSrc2, ZEL_UINT32 uChan,
                        ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg);

// Memory, local memory and subgroup conversions.
void ConvertMemLoad(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertMemStore(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertFlatMemLoad(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertFlatMemStore(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertMakeFlatAddress(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertCSLoadStore(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertLocalCopy(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertSubgroupArith(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertSubgroupShuffle(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertSubgroupBroadcast(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertSubgroupBallot(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void Convert2DTransfer(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
// A local-memory operand channel read into (or written from) a new temporary.
INST *ConvertLocalMemoryAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *psArgOut, const INPUT_REGISTER *psOperand,
                               ZEL_UINT32 uChannel, ZEL_BOOL bLoad);
// A memory-buffer operand channel loaded into (or stored from) temporary uTempNum.
void ConvertMemoryBufferAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psOperand,
                               ZEL_UINT32 uChannel, ZEL_BOOL bLoad, ZEL_UINT32 uTempNum);
// The register array and element of a local-memory operand channel.
void GetLocalMemoryRegister(ZOR_STATE *psState, const INPUT_REGISTER *psOperand, ZEL_UINT32 uChannel,
                            ZEL_UINT32 *puArrayIdx, ZEL_UINT32 *puOffset);
// The 64-bit base address of a memory buffer in two new temporaries, low word first.
void GetMemoryBufferBase(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uBufferTag, ARG *psBasePair);

// Textures, images, atomics, fences and barriers.
void ConvertAtomicInstruction(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertInPixelLiveBlock(ZOR_STATE *psState, PFN_INPUT_CONVERTER pfnConvert, INPUT_CONV *psInputConv,
                             const INPUT_INST *psInputInst);
void ConvertFence(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertTexelInstruction(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertTempArrayAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bLoad, const INPUT_REGISTER *psOperand,
                            ZEL_UINT32 uChan, ARG *psArg);

// Shader inputs, outputs and stage set-up.
void ConvertInterleavedDot(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
CODEBLOCK *EmitGSEmitInst(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInputInst, ZEL_UINT32 uKind,
                          ZEL_BOOL bStream);
// A pixel input channel (iterated or flat) of types 1, 2 and 18, and MISC values read as pixel inputs.
void ConvertPixelInputChannel(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 eRegType,
                              const INPUT_REGISTER *psSource, ZEL_UINT32 uChannel, ARG *psArgOut);
void ReadFragmentPosition(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uChannel, ZEL_UINT32 uVariant,
                          ZEL_BOOL bLowPrecision, ARG *psArgOut);
void GetCoefficientArg(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bLoad, const INPUT_REGISTER *psOperand,
                       ZEL_UINT32 uCoeff, ARG *psArgOut);
void GetLinkRegisterArg(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psOperand, ZEL_UINT32 uChannel,
                        ZEL_BOOL bLoad, ARG *psArgOut);
void GetVertexInputArg(ZOR_STATE *psState, INPUT_CONV *psInputConv, CODEBLOCK *psBlock, ARG *psArgOut,
                       const INPUT_REGISTER *psOperand, ZEL_UINT32 uChannel, ZEL_BOOL bLoad);
void GetShaderOutputArg(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *psArgOut, const INPUT_REGISTER *psOperand,
                        ZEL_UINT32 uChannel, ZEL_BOOL bLoad);
void ConvertPatchConstantAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *psArg, const INPUT_REGISTER *psOperand,
                                ZEL_UINT32 uChan, ZEL_BOOL bLoad);
// An element of the context-switch program's shared-register array.
void GetSharedRegisterArg(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psOperand, ZEL_UINT32 uOffset,
                          ZEL_BOOL bLoad, ARG *psArgOut);
// The vector array holding the context-switch program's shared registers.
ZEL_UINT32 GetContextSwitchSharedArray(ZOR_STATE *psState);
// A special value of TVREG_TYPE_MISC that a shader-type state holds (primitive
// number, geometry instance, domain location).
void GetShaderStageMiscArg(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource,
                           ZEL_UINT32 uChannel, ARG *psArgOut);

void CreateVertexInputFixedRegs(ZOR_STATE *psState);
void CreateComputeInputFixedRegs(ZOR_STATE *psState, ZEL_BOOL bInArray);
void SetupShaderOutputs(ZOR_STATE *psState);
void FinishShaderOutputs(ZOR_STATE *psState);
void AssignUnsetFuncPrograms(ZOR_STATE *psState, ZEL_UINT32 eProgram);
void ExtendAccessedOutputRanges(ZOR_STATE *psState, ZEL_UINT32 *psDestSet, const ZEL_UINT32 *psSrcSet,
                                const ZEL_UINT32 *abAccessedShaderOutputRanges);
void SetUpComputeLocalMemory(ZOR_STATE *psState);
void MarkLocalMemoryFlatAddressed(ZOR_STATE *psState, ZEL_UINT32 uRegionTag);
void SetUpPixelShaderEntry(ZOR_STATE *psState, FUNC *psMain);
void FinishPixelShader(ZOR_STATE *psState);
void InitTessellationState(ZOR_STATE *psState);
void SetupTessellationShader(ZOR_STATE *psState);
// The geometry shader's two temporaries made with the main function.
void SetUpGeometryShaderEntry(ZOR_STATE *psState);

#endif // ZOR_FRONTEND_CONVERTERS_H
