// Pixel shader outputs: the output registers written by instructions that
// can write them, the previous contents read before any write overwrites
// them, pairs of writes and reads combined and the last write marked.
#ifndef ZOR_BACKEND_PS_OUTPUT_H
#define ZOR_BACKEND_PS_OUTPUT_H

#include "cfg/walk.h"
#include "ir/cfg.h"

// IPSB_BLEND parameter word that marks the last output write.
#define PSBBLEND_LAST_WRITE_WORD 14U

void FixPixelShaderOutputs(ZOR_STATE *psState);

// Whether psBlock runs after the depth/discard feedback.
ZEL_BOOL BlockFollowsFeedback(ZOR_STATE *psState, const CODEBLOCK *psBlock);

// Register uReg of the output (or, with bInput, the input) accumulation
// registers and the run bound with it get new temporaries bound to the
// fixed register: the old ones become ordinary temporaries, read from the
// input before psPoint or written to the output after it.
void ReplaceAccumulationRegs(ZOR_STATE *psState, ZEL_UINT32 uReg, ZEL_BOOL bInput, const CFG_POINT *psPoint);

// Whether output register uReg is defined by an instruction of psBlock before
// psInst (anywhere in the block when psInst is NULL).
ZEL_BOOL IsOutputDefinedBefore(ZOR_STATE *psState, const FIXED_REG *psPOutReg, const CODEBLOCK *psBlock,
                               const INST *psInst, ZEL_UINT32 uReg);

#endif // ZOR_BACKEND_PS_OUTPUT_H
