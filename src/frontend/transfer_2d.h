// Two-dimensional block transfers (TVOP_2DLOAD, TVOP_2DSTORE) between memory
// and temporaries, compute local memory or context-switch shared registers,
// and the context-switch register copies (TVOP_CSLOAD, TVOP_CSSTORE).
#ifndef ZOR_FRONTEND_TRANSFER_2D_H
#define ZOR_FRONTEND_TRANSFER_2D_H

#include "frontend/convert_sequence.h"

// Rows one access moves at most, and the largest row length in bytes.
#define DMA2D_MAX_ROWS 2048U
#define DMA2D_MAX_ROW_BYTES 2048U

// The register side of a transfer: temporaries written through the input
// destination, or a run of an array (local memory or shared registers)
// starting at uElement.
typedef struct DMA2D_TARGET_TAG {
	const INPUT_REGISTER *psOperand;
	ZEL_BOOL bArray;
	ZEL_UINT32 uArray;
	ZEL_UINT32 uElement;
} DMA2D_TARGET;

// asSrc: address low and high word, row length in bytes, row count, row
// stride in bytes. Emits the transfer from psBlock on and returns the block
// in which conversion continues.
CODEBLOCK *ConvertDMA2D(ZOR_STATE *psState, INPUT_CONV *psInputConv, CODEBLOCK *psBlock,
                        const INPUT_INST *psInputInst, const ARG *asSrc, const DMA2D_TARGET *psTarget, ZEL_BOOL bLoad);

#endif // ZOR_FRONTEND_TRANSFER_2D_H
