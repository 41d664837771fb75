// Register types of operands: one numbering shared by the whole compiler.
// Masks over register types use bit t for type t.
#ifndef ZOR_IR_REGTYPE_H
#define ZOR_IR_REGTYPE_H

#include "api/talvern.h"

typedef enum ZOR_REGTYPE_TAG : ZEL_UINT32 {
	ZOR_REGTYPE_TEMP = 0,
	ZOR_REGTYPE_VERTEX_INPUT = 1,
	ZOR_REGTYPE_COEFFICIENT = 2,
	ZOR_REGTYPE_SHARED = 3,
	ZOR_REGTYPE_PIXEL_OUTPUT = 4,
	ZOR_REGTYPE_HWCONST = 5,
	ZOR_REGTYPE_SPECIAL_REGISTER = 6,
	// The output registers of vertex-generating shaders.
	ZOR_REGTYPE_VSOUTPUT = 7,
	ZOR_REGTYPE_INTERNAL = 8,
	ZOR_REGTYPE_SLOT = 9,
	ZOR_REGTYPE_HWTEMP = 10,
	ZOR_REGTYPE_LOCAL_MEM = 11,
	ZOR_REGTYPE_IMMEDIATE = 12,
	ZOR_REGTYPE_PREDICATE = 13,
	ZOR_REGTYPE_DUMMY = 14,
	ZOR_REGTYPE_REGARRAY = 15,
	ZOR_REGTYPE_UNUSEDSOURCE = 16,
	ZOR_REGTYPE_UNUSEDDEST = 17,
	ZOR_REGTYPE_NOINDEX = 18,
	ZOR_REGTYPE_UNINITIALIZED = 19,
	ZOR_REGTYPE_EXECPRED = 20,
	ZOR_REGTYPE_WHOLEARRAY = 21,
	ZOR_REGTYPE_EMC = 22,
	// The return-address register that subroutines save and restore.
	ZOR_REGTYPE_RETURN_ADDRESS = 23,
	ZOR_REGTYPE_IFEXITPRED = 24,
	// The iteration unit's W cache.
	ZOR_REGTYPE_WCACHE = 25,
	// The pixel position register of pixel shaders.
	ZOR_REGTYPE_POSITION = 26,
	ZOR_REGTYPE_MAXIMUM = 28,
} ZOR_REGTYPE;

// The register type of a fixed register whose virtual registers are not chosen yet.
#define ZOR_REGTYPE_FIXEDREG_UNSET 29U

// The predicate number that means "no predicate".
#define ZOR_PREDREG_NONE 0xFFFFFFFFU

inline ZEL_BOOL IsTempOrPredRegType(ZEL_UINT32 uType)
{
	return (uType == ZOR_REGTYPE_TEMP || uType == ZOR_REGTYPE_PREDICATE) ? ZEL_TRUE : ZEL_FALSE;
}

#endif // ZOR_IR_REGTYPE_H
