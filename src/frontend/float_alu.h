// The one-to-one float conversions (the float ALU table), comparisons into
// predicates, SETB booleans, the selects CMP and MOVCBIT, broadcasts and
// SAVEMASK and the result moves of texture loads.
#ifndef ZOR_FRONTEND_FLOAT_ALU_H
#define ZOR_FRONTEND_FLOAT_ALU_H

#include "frontend/convert_sequence.h"
#include "ir/srcmod.h"

// Whether ConvertFloatALU has a row for the opcode.
ZEL_BOOL IsFloatALUOpcode(ZEL_INT32 eOpCode);
void ConvertFloatALU(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);

// Puts each recorded modifier on its argument where the opcode takes it,
// else through an IFMOV into a new temporary.
void ApplyInstSourceModifiers(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInst, const SRC_MOD *asSrcMod,
                              ZEL_BOOL bLowPrecision);
// IFSIN or IFCOS of psSrc into temporary uDestTemp.
INST *EmitSinCos(ZOR_STATE *psState, IOPCODE eOpcode, CODEBLOCK *psBlock, ZEL_UINT32 uDestTemp, const ARG *psSrc,
                 const SRC_MOD *psSrcMod, ZEL_BOOL bLowPrecision);

void ConvertSetPredicate(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertSelect(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertBroadcast(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertSaveMask(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
// TVOP_LD .. TVOP_LD2DMS: the sample, then the moves of its results into the
// destination; the conversion continues in the block after the sample.
void ConvertTextureLoad(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);

// F16 or C10.
inline ZEL_BOOL IsLowPrecisionFormat(ZEL_UINT32 eFormat)
{
	return (eFormat == TV_REGFORMAT_F16 || eFormat == TV_REGFORMAT_C10) ? ZEL_TRUE : ZEL_FALSE;
}

#endif // ZOR_FRONTEND_FLOAT_ALU_H
