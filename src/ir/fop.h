// Fused float operations: which source modifiers and formats an IFOP slot
// takes, and the builders that make an IFOP from scratch or from the plain
// float instruction it replaces.
#ifndef ZOR_IR_FOP_H
#define ZOR_IR_FOP_H

#include "ir/hw_forms.h"

// Per ALU source: bit 0 negate, 1 absolute, 2 floor, 3 clamp, 4 format F32,
// 5 format F16, 6 format 3, 7 format 4.
extern const ZEL_UINT32 g_auFOP_SrcModsSupported[FOP_ALU_SOURCE_COUNT];

// What an IFOP slot would read: a float format and a modifier.
typedef struct FOP_SRC_FORMAT_AND_MOD_TAG {
	ZEL_UINT32 eFormat;
	SRC_MOD sMod;
} FOP_SRC_FORMAT_AND_MOD;

ZEL_BOOL IsFOPSrcModSupported(ZOR_STATE *psState, IOPCODE eOpcode, ZEL_UINT32 uSrc,
                              const FOP_SRC_FORMAT_AND_MOD *psFormatAndMod);

// A move of psSrc (read in eSrcFormat, and when that is F16 its half
// uSrcComponent) into F16 half uDestComponent of psDest; in no block.
INST *CreateFOPInst(ZOR_STATE *psState, const ARG *psDest, ZEL_UINT32 uDestComponent, const ARG *psSrc,
                    ZEL_UINT32 eSrcFormat, ZEL_UINT32 uSrcComponent);

// Replaces psIn (a float operation, compare, select, F16 pack or F16 unpack)
// by the equivalent IFOP, inserted where psIn was; psIn is freed.
INST *ConvertToFOP(ZOR_STATE *psState, INST *psIn);
// Pass callback: ConvertToFOP, except that an unpack from anything but
// F16F16 is left alone.
void ConvertToFOPCallback(ZOR_STATE *psState, INST *psInst, void *pvUserData);

// The select stage that gives an IMOVC (test(a, b) ? c : d) from asArg
// {a, b, c, d}; FOP_MOVC_UNDEF when there is none.
ZEL_UINT32 GetMovcFOPForm(ZOR_STATE *psState, IOPCODE eOpcode, const ARG *asArg);
// As GetMovcFOPForm for an IMOVC instruction, also with its modifiers: a
// select of a compared source cannot pass it on unmodified when the
// compare reads it through a modifier.
ZEL_UINT32 GetInstMovcFOPForm(ZOR_STATE *psState, const INST *psInst);

#endif // ZOR_IR_FOP_H
