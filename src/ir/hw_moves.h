// Hardware moves: the conversion word of IMOVHW.
#ifndef ZOR_IR_HW_MOVES_H
#define ZOR_IR_HW_MOVES_H

#include "ir/inst.h"

// Number of conversion formats; the low 16 bits of a conversion word.
#define MOVHW_CONV_FORMAT_COUNT 96U

// Whether uConvWord is a conversion psInst (an IMOVHW) can encode: a known
// format and, for a conversion of several elements, the identity swizzle on
// the registers the move writes. Gives the format through peFormat.
ZEL_BOOL DecodeMOVConvWord(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uConvWord, ZEL_UINT32 *peFormat);

#endif // ZOR_IR_HW_MOVES_H
