// Conversion of input instructions with an integer destination: 8-, 16-,
// 32- and 64-bit arithmetic, comparisons, division, minimum and maximum,
// moves with width or float conversion, integer packing; and the integer
// building blocks other converters share (width conversion, bit-field
// extraction, modifier moves, the ALU emitters, compares into predicates).
#ifndef ZOR_FRONTEND_INTEGER_CONVERT_H
#define ZOR_FRONTEND_INTEGER_CONVERT_H

#include "frontend/convert_sequence.h"
#include "ir/srcmod.h"

// Bit width and signedness of an integer format; false for other formats.
ZEL_BOOL GetIntFormatInfo(ZEL_UINT32 eFormat, ZEL_UINT32 *puWidth, ZEL_BOOL *pbSigned);

void ConvertIntegerALU(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);
void ConvertPackUnpackInt(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);

// psDest = psSrc (eSrcFormat, the field at the byte offset) in eDestFormat.
CODEBLOCK *EmitIntWidthConversion(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredNum, ZEL_BOOL bPredNeg,
                                  ZEL_UINT32 eDestFormat, const ARG *psDest, ZEL_UINT32 eSrcFormat, const ARG *psSrc,
                                  ZEL_UINT32 uByteOffset, ZEL_BOOL bSaturate);
// The uWidth-bit field at uByteOffset of psSrc, sign-extended when bSigned.
void EmitBitFieldExtract(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, ZEL_BOOL bSigned, ZEL_UINT32 uWidth,
                         const ARG *psSrc, ZEL_UINT32 uByteOffset, const ARG *psDest);

// An input negate or absolute value applied by a move into a new temporary.
void EmitIntNegateMove(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psArg, ZEL_UINT32 eFormat, ARG *psResult);
void EmitIntAbsMove(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psArg, ZEL_UINT32 eFormat, ARG *psResult);

// One 32-bit ADD/ADD2, MUL/MUL2, MAD/MAD2 or MOV (kinds are the input
// opcodes). psDest may be NULL (unused); psDest2 NULL gives one destination.
INST *EmitInt32ALU(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_INT32 eKind, const ARG *psDest, ZEL_UINT32 uPredNum,
                   ZEL_BOOL bPredNeg, const ARG *psDest2, const ARG *asSrc, const SRC_MOD *asMod, ZEL_BOOL bSigned,
                   ZEL_BOOL bSaturate, const INST *psSrcPosInst);
// The same at 16 or 8 bits by eFormat (one destination).
INST *EmitInt16Or8ALU(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_INT32 eKind, const ARG *psDest, ZEL_UINT32 uPredNum,
                      ZEL_BOOL bPredNeg, const ARG *asSrc, const SRC_MOD *asMod, ZEL_UINT32 eFormat,
                      ZEL_BOOL bSignedOverride, ZEL_BOOL bSaturate);

// A source channel with its absolute value and negation applied by moves.
void ConvertIntSourceChannel(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource, ZEL_UINT32 uChan,
                             ARG *psResult, ZEL_UINT32 eFormat);
void SetSrcWithModifiers(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArg, const ARG *psArg, ZEL_BOOL bNegate,
                         ZEL_BOOL bAbsolute);

// Integer compares of channel uChan into predicate uPredDest, one per width.
typedef void (*PFN_INT_COMPARE_TO_PREDICATE)(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uPredDest,
                                             ZEL_UINT32 uCompKind, const INPUT_REGISTER *psSrc1,
                                             const INPUT_REGISTER *psSrc2, ZEL_UINT32 uChan, ZEL_UINT32 uPredNum,
                                             ZEL_BOOL bPredNeg);
// Indexed by 0 (32 bits), 1 (16 bits), 2 (8 bits).
extern const PFN_INT_COMPARE_TO_PREDICATE g_apfnConvertIntCompareToPredicate[3];

// The expansion of IUNPCKU32U16 and IUNPCKS32S16 into a 16-bit field extraction.
void LowerUnpack16Inst(ZOR_STATE *psState, INST *psInst);

#endif // ZOR_FRONTEND_INTEGER_CONVERT_H
