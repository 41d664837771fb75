// Bit-level dead code elimination: which bits of each temporary defined by a
// bit-precise instruction are ever read, and the masks, shifts and element
// moves that then change no read bit.
#ifndef ZOR_OPT_BITDCE_H
#define ZOR_OPT_BITDCE_H

#include "ir/cfg.h"

struct DEAD_BITS_STATE_TAG;

void EliminateDeadBits(ZOR_STATE *psState);
// Adds live bits to a temporary; a change queues its definition.
void MarkRegBitsLive(ZOR_STATE *psState, struct DEAD_BITS_STATE_TAG *psData, ZEL_UINT32 uRegNum, ZEL_UINT32 uBits);
// Propagates the live bits of an instruction's result to its sources and old values.
void MarkInstSourcesLive(ZOR_STATE *psState, struct DEAD_BITS_STATE_TAG *psData, INST *psInst,
                         ZEL_UINT32 uLiveBitsInDest);
void MarkSwitchSelectorLive(ZOR_STATE *psState, CODEBLOCK *psBlock, struct DEAD_BITS_STATE_TAG *psData);
// Opcodes whose result bits each depend on known source bits.
ZEL_BOOL IsBitPreciseOpcode(IOPCODE eOpcode);

#endif // ZOR_OPT_BITDCE_H
