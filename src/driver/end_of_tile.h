// The end-of-tile program: hardware code, written straight through the
// assembler, that stores a shaded tile's surfaces to their render targets.
#ifndef ZOR_DRIVER_END_OF_TILE_H
#define ZOR_DRIVER_END_OF_TILE_H

#include "api/talvern.h"
#include "hw/hw_inst.h"

// Temporaries the program may hold at once: the added value and three address words.
#define EOT_TEMP_COUNT 4U

// Code buffer bytes per instruction: the longest encoding.
#define EOT_BYTES_PER_INST (HWASM_MAX_DWORDS * 4U)

// Instructions of a program without a render-target setup.
#define EOT_NO_SETUP_CAPACITY 10U

// Control operations of the program (ISA_CTRL OP); ISA_CTRL_OP_LIMM loads temporaries.
#define EOT_CTRL_OP_WAIT 8U
#define EOT_CTRL_OP_MARKER 9U
#define EOT_CTRL_OP_END 12U

// The store of output registers to memory (ISA_POUTW CTL0): the address is
// the run of three registers that starts at SRC0_REG.
#define EOT_POUTW_OP_STORE 2U

// Bits of the second address word that carry the register offset when the
// driver leaves it to the program.
#define EOT_REG_OFFSET_SHIFT 23U
#define EOT_REG_OFFSET_MASK 0x1FU

// No synchronisation slot is waiting to be consumed.
#define EOT_NO_SLOT (-1)

typedef struct EOT_STATE_TAG {
	// Instructions the code buffer has room for.
	ZEL_UINT32 uCapacity;
	TALVERN_EOT_PROGRAM *psProgram;
	const TALVERN_EOT_DESTS *psDests;
	ZEL_UINT32 uTransfers;
	ZEL_UINT32 uPeakTransfers;
	ZEL_UINT32 uNextTemp;
	// The slot set by the last instruction that took one and not yet waited
	// on, and the slot taken last (EOT_NO_SLOT before the first).
	ZEL_INT32 iPendingSlot;
	ZEL_INT32 iLastSlot;
	ZEL_UINT32 abTempValid[EOT_TEMP_COUNT];
	ZEL_UINT32 auTempValue[EOT_TEMP_COUNT];
} EOT_STATE;

// Encodes one instruction at the end of the code: ZEL_FALSE when the buffer
// is full or the instruction does not encode.
ZEL_BOOL EotEmitInst(EOT_STATE *psEot, const ISA_INST_RECORD *psRecord);

#endif // ZOR_DRIVER_END_OF_TILE_H
