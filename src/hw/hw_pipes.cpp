#include "hw/hw_pipes.h"

// Columns: bInOrder, uWord1, bWritesOutOfOrder, bAlwaysAttachFence.
const PIPE_DESC g_asPipeDesc[HW_PIPE_COUNT] = {
	/* FALU */ {1, 1, 0, 0},
	/* IALU */ {0, 1, 0, 0},
	/* MOV */ {0, 1, 0, 1},
	/* MOV_SLOT */ {0, 1, 0, 1},
	/* ITR */ {0, 1, 0, 0},
	/* LOAD */ {0, 1, 1, 1},
	/* STORE */ {0, 1, 0, 1},
	/* LOAD_ALT */ {0, 1, 1, 1},
	/* MEMBARRIER */ {0, 1, 1, 1},
	/* MEMBARRIER_ORDERED */ {0, 1, 1, 1},
	/* SMP */ {0, 1, 0, 1},
	/* RESERVED11 */ {0, 1, 0, 0},
	/* SFU */ {0, 1, 0, 1},
	/* SFU_SLOT */ {0, 1, 0, 1},
	/* CONTROL */ {0, 1, 0, 0},
	/* CND */ {0, 1, 0, 0},
	/* GTA */ {0, 1, 0, 1},
	/* EMIT */ {0, 1, 0, 1},
	/* LMATOM */ {0, 1, 0, 0},
	/* OP3 */ {0, 1, 0, 0},
	/* POUT */ {0, 1, 0, 0},
};
