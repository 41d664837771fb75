// Layout of a program's hardware records: block labels, the translation of
// every instruction into a record, assembly with branches sized from their
// shortest encoding up until no branch grows, and the walk over the placed
// code that records labels, line records and the positions the output record
// needs.
#ifndef ZOR_BACKEND_LAYOUT_H
#define ZOR_BACKEND_LAYOUT_H

#include "hw/hw_inst.h"
#include "ir/cfg.h"

// One program laid out into one code buffer.
typedef struct LAYOUT_PROGRAM_TAG {
	// Bytes of puCode.
	ZEL_UINT32 uBufferSize;
	ZEL_UINT32 *puCode;
	ZEL_UINT32 uInstCount;
	ZEL_UINT32 uSizeInBytes;
	ISA_INST_RECORD *psFirstRecord;
	ISA_INST_RECORD *psLastRecord;
	ZEL_UINT32 uEntryOffsetInBytes;
	ZEL_UINT32 uCoeffUpdateEntryOffsetInBytes;
} LAYOUT_PROGRAM;

// The allocator of assembly's working arrays: a realloc routine (NULL old
// block: a new one; new size 0: free) with its user data.
typedef void *(*PFN_LAYOUT_REALLOC)(void *pvUserData, void *pvOld, ZEL_UINT32 uNewSize, ZEL_UINT32 uOldSize);

typedef struct LAYOUT_ALLOC_HANDLER_TAG {
	PFN_LAYOUT_REALLOC pfRealloc;
	void *pvUserData;
} LAYOUT_ALLOC_HANDLER;

// A jump through a table placed by the layout, in address order.
typedef struct JUMP_TABLE_ENTRY_TAG {
	CODEBLOCK *psBlock;
	ZEL_UINT32 uAddressInBytes;
	struct JUMP_TABLE_ENTRY_TAG *psNext;
} JUMP_TABLE_ENTRY;

typedef struct LAYOUT_STATE_TAG {
	// Per function label (below uMaxLabel): the function's first layout label.
	ZEL_UINT32 *auLabelBase;
	ZEL_UINT32 uLabelBaseCount;
	// The program being laid out.
	LAYOUT_PROGRAM *psProg;
	LAYOUT_ALLOC_HANDLER sAllocHandler;
	ZOR_STATE *psState;
	ZEL_UINT32 uLabelCount;
	// ZOR_UNDEF until the instructions are placed.
	ZEL_UINT32 uPHASOffsetInBytes;
	ZEL_UINT32 uLoadPHASOffsetInBytes;
	ZEL_UINT32 uLoadPHASLengthInBytes;
	TALVERN_HW *psHw;
	ZEL_UINT32 uCFBCount;
	JUMP_TABLE_ENTRY *psJumpTableHead;
	JUMP_TABLE_ENTRY *psJumpTableTail;
	// Per label its address in 32-bit words, ZOR_UNDEF until placed.
	ZEL_UINT32 *auLabels;
} LAYOUT_STATE;

// Gives every function its labels (two per block), in the order of the
// state's function list, and sets up an empty layout for psHw.
void InitLayoutState(ZOR_STATE *psState, LAYOUT_STATE *psLayout, TALVERN_HW *psHw);
// Releases the label tables and the jump-table list.
void FreeLayoutState(ZOR_STATE *psState, LAYOUT_STATE *psLayout);
// The layout's allocator: the compiler state's, the layout as user data.
void *ReallocLayoutSlots(void *pvLayout, void *pvOld, ZEL_UINT32 uNewSize, ZEL_UINT32 uOldSize);

// Block callback (pvLayout the LAYOUT_STATE) for the layout block order: the
// block's start label, a translated record per instruction, its end label.
void LayoutBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvLayout);
// Appends a label record to the program being laid out.
void AppendLabelRecord(ZOR_STATE *psState, LAYOUT_STATE *psLayout, ZEL_UINT32 uLabel, void *psSource);
ZEL_UINT32 BlockStartLabel(ZOR_STATE *psState, const LAYOUT_STATE *psLayout, const CODEBLOCK *psBlock);
// The byte address of a placed block.
ZEL_UINT32 BlockAddress(ZOR_STATE *psState, const LAYOUT_STATE *psLayout, const CODEBLOCK *psBlock);

// Encodes, sizes, resolves and copies psProg's records into its code buffer,
// then frees them; sets uSizeInBytes.
void AssembleLayout(ZOR_STATE *psState, LAYOUT_STATE *psLayout, LAYOUT_PROGRAM *psProg);

// One record during assembly.
typedef struct LAYOUT_SLOT_TAG {
	ISA_INST_RECORD *psRecord;
	// Size in 32-bit words: 0 for a label.
	ZEL_UINT32 uSize;
	ZEL_UINT32 auWords[HWASM_MAX_DWORDS];
	// A branch's target label slot; ZOR_UNDEF otherwise.
	ZEL_UINT32 uTarget;
	// Branches before this slot (a branch's own number among the branches).
	ZEL_UINT32 uBranchesBefore;
} LAYOUT_SLOT;

// The slots of a program with running sums of their sizes, so that the
// distance between two slots costs a logarithm of the count.
typedef struct LAYOUT_SLOTS_TAG {
	LAYOUT_SLOT *asSlots;
	ZEL_UINT32 uCount;
	// Fenwick tree over the slot sizes (entry i covers a run ending at slot i - 1).
	ZEL_UINT64 *auSizeSums;
} LAYOUT_SLOTS;

// Sets a slot's size and keeps the running sums.
void LayoutSlots_SetSize(LAYOUT_SLOTS *psSlots, ZEL_UINT32 uSlot, ZEL_UINT32 uSize);
// Words of the slots before uSlot.
ZEL_UINT64 LayoutSlots_Address(const LAYOUT_SLOTS *psSlots, ZEL_UINT32 uSlot);

// Encodes branch slot uSlot with its current offset, at least uFormHint words
// long, into the slot's words and size: WELKOASM_ERROR_BRANCH_OFFSET when the
// target is out of reach, else the assembler's result.
ZEL_UINT32 HwAsm_EncodeBranch(LAYOUT_SLOTS *psSlots, ZEL_UINT32 uSlot, ZEL_UINT32 uFormHint);

// The walk over the placed code: a label gets its address; an instruction a
// line record and whatever its opcode places (phase, jump table, feedback).
void ProcessPlacedRecord(LAYOUT_STATE *psLayout, ISA_INST_RECORD *psRecord, ZEL_UINT32 uAddressInDwords,
                         ZEL_UINT32 uSizeInDwords);

#endif // ZOR_BACKEND_LAYOUT_H
