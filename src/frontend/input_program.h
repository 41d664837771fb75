// The Talvern input program as the front end reads it: the opcode descriptor
// table and the classification of value formats. The records and their
// enumerations are public (api/talvern.h).
#ifndef ZOR_FRONTEND_INPUT_PROGRAM_H
#define ZOR_FRONTEND_INPUT_PROGRAM_H

#include "api/talvern.h"
#include "base/state.h"

// Destination and source counts and the name of every input opcode, indexed by eOpCode.
extern const INPUT_INST_DESC g_asInputInstDesc[TVOP_MAXIMUM];

// How the converters treat a value format (eFormat).
typedef struct INPUT_REGFORMAT_DESC_TAG {
	// Width for integer conversion; 0 for C10 and the formats without a name.
	ZEL_UINT32 uIntBitWidth;
	ZEL_BOOL bSigned;
	// Goes to the float converters.
	ZEL_BOOL bFloat;
	// Float family below 32 bits.
	ZEL_BOOL bLowPrecision;
} INPUT_REGFORMAT_DESC;

extern const INPUT_REGFORMAT_DESC g_asInputRegFormatDesc[TV_REGFORMAT_COUNT];

// The descriptor of an instruction's opcode. eOpCode comes from the caller:
// anything outside 0..TVOP_MAXIMUM-1 (-1 after QXRTalvernInitInst among
// them) is refused as the caller's mistake.
const INPUT_INST_DESC *GetInputInstDesc(ZOR_STATE *psState, ZEL_INT32 eOpCode);

// Output range uRange of the parameter block (psShaderOutputRanges holds
// uNumShaderOutputRanges records).
inline const TALVERN_SHADER_OUTPUT_RANGE *GetShaderOutputRange(const TALVERN_COMPILE_PARAMS *psParams,
                                                               ZEL_UINT32 uRange)
{
	return &static_cast<const TALVERN_SHADER_OUTPUT_RANGE *>(psParams->psShaderOutputRanges)[uRange];
}

#endif // ZOR_FRONTEND_INPUT_PROGRAM_H
