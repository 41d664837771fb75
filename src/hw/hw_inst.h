// The hardware instruction record (ISA_INST), its sixteen instruction groups
// and the assembler's entry points. The assembler never aborts and never
// allocates: every failure comes back as a WELKOASM_ERROR_* code, and callers
// decide what a failure means for them.
#ifndef ZOR_HW_HW_INST_H
#define ZOR_HW_HW_INST_H

#include <cstddef>

#include "api/talvern.h"

// Instruction groups (ISA_INST::uInstType).
typedef enum ISA_INST_TYPE_TAG {
	ISA_FOP = 0,
	ISA_UDOT8 = 1,
	ISA_INT = 2,
	ISA_BIT = 3,
	ISA_MOV = 4,
	ISA_ITR = 5,
	ISA_DMA = 6,
	ISA_EMIT = 7,
	ISA_POUTW = 8,
	ISA_POUTR = 9,
	ISA_SMP = 10,
	ISA_SFU = 11,
	ISA_CTRL = 12,
	ISA_CND = 13,
	ISA_GTA = 14,
	ISA_LMATOM = 15,
	ISA_INST_TYPE_COUNT = 16
} ISA_INST_TYPE;

// Operand banks. Banks 1 to 11, 13 and 14 are hardware register banks; which
// of them a slot accepts, and up to which offset, is in hw_limits.h.
typedef enum ISA_REGISTER_BANK_TAG {
	ISA_REGISTER_BANK_NONE = 0,
	ISA_REGISTER_BANK_IMM = 12,
	ISA_REGISTER_BANK_COUNT = 15
} ISA_REGISTER_BANK;

// Branch conditions of ISA_CTRL: always; where the execution predicate is
// true in some instance, or in none; where predicate 0 is true in some
// instance (for other operations: per instance), false in every one, true
// in every one.
#define ISA_BCC_ALWAYS 0U
#define ISA_BCC_T_ANYPET 1U
#define ISA_BCC_F_ALLPET 2U
#define ISA_BCC_P0_TRUE 4U
#define ISA_BCC_P0_FALSE 5U
#define ISA_BCC_P0_ALL_TRUE 6U
// Slot registers, which hold return addresses and jump-table bases.
#define DVQ_FEATURE_ZOR_SLOT_REGS 4U
// Control operation of ISA_CTRL that loads IMM32 into DST_REG.
#define ISA_CTRL_OP_LIMM 6U

// The longest encoding of any instruction, in 32-bit words.
#define HWASM_MAX_DWORDS 4U

// Results of the assembler.
#define WELKOASM_ERROR_SUCCESS 0U
// The form tried does not fit the instruction; only used while choosing.
#define WELKOASM_ERROR_FORM_NOT_APPLICABLE 2U
// No encoding form fits (also a length request above HWASM_MAX_DWORDS).
#define WELKOASM_ERROR_NO_FORM 5U
// 100 to 377: one code per field of every group, rising in record order
// (hw_tables.cpp); 378 to 415: rules across fields, below.
#define WELKOASM_ERROR_FIRST_FIELD 100U
#define WELKOASM_ERROR_LAST_FIELD 377U
#define WELKOASM_ERROR_NO_SYNC_FIELDS 378U
#define WELKOASM_ERROR_CTRL_DESCHED_WAIT 380U
#define WELKOASM_ERROR_WAIT_ON_OWN_STALL 381U
#define WELKOASM_ERROR_DMA_SHARED_BASE_ODD 382U
#define WELKOASM_ERROR_LMATOM_PRED 384U
#define WELKOASM_ERROR_CTRL_BCC 385U
#define WELKOASM_ERROR_DMA_DATA_SIZE 388U
#define WELKOASM_ERROR_DMA_BURST 389U
#define WELKOASM_ERROR_DMA_SRC4 390U
#define WELKOASM_ERROR_STALL_NOT_ALLOWED 391U
#define WELKOASM_ERROR_EMIT_PRED 392U
#define WELKOASM_ERROR_CTRL_LINK 393U
#define WELKOASM_ERROR_TWO_INTERNAL_DESTS 394U
#define WELKOASM_ERROR_POUTW_SRC1_ALIGN 395U
#define WELKOASM_ERROR_POUTW_SRC1_BANK 396U
#define WELKOASM_ERROR_FENCE_REQUIRED 397U
#define WELKOASM_ERROR_EMIT_SRC0_BANK 398U
#define WELKOASM_ERROR_FOP_HALF 399U
#define WELKOASM_ERROR_DMA_SRC5_SHARED_ALIGN 400U
#define WELKOASM_ERROR_DMA_SRC5_SLOT 401U
#define WELKOASM_ERROR_BRANCH_OFFSET 402U
#define WELKOASM_ERROR_POUTW_SRC0_BANK 404U
#define WELKOASM_ERROR_POUTW_SRC0_ALIGN 405U
#define WELKOASM_ERROR_UPPER_PAIR_DEST 406U
#define WELKOASM_ERROR_DMA_TEXEL_BASE 407U
#define WELKOASM_ERROR_DMA_TILED_OFFSET 408U
#define WELKOASM_ERROR_SMP_SRC01_BANKS 409U
#define WELKOASM_ERROR_SMP_SRC23_BANKS 410U
#define WELKOASM_ERROR_GTA_SRC_BANKS 411U
#define WELKOASM_ERROR_MOV_FIELDS 415U

// A register operand: the bank and the register number inside it, or the
// value itself when the bank is ISA_REGISTER_BANK_IMM.
typedef struct ISA_OPERAND_TAG {
	ZEL_UINT32 eBank;
	ZEL_UINT32 uOffset;
} ISA_OPERAND;

// The fence an instruction sets.
#define ISA_FENCE_SET_STALL 0U   // stall fence counter uNumber (0..1)
#define ISA_FENCE_SET_DESCHED 1U // deschedule fence uNumber (0..2)
#define ISA_FENCE_SET_NONE 2U    // nothing; uNumber 0

typedef struct ISA_FENCE_SET_TAG {
	ZEL_UINT32 eMode;
	ZEL_UINT32 uNumber;
} ISA_FENCE_SET;

// One record per group, one 32-bit word per field, in the hardware's field
// order. Every group but ISA_CTRL begins with the execution condition and the
// three synchronisation fields.
typedef struct ISA_FOP_INST_TAG {
	ZEL_UINT32 PRED; // word 1
	ISA_FENCE_SET FENCE_SET; // words 2-3
	ZEL_UINT32 DESCHED_WAIT; // word 4
	ZEL_UINT32 STALL_WAIT; // word 5
	ISA_OPERAND DST0_REG; // words 6-7
	ISA_OPERAND DST1_REG; // words 8-9
	ZEL_UINT32 DST0_HALF; // word 10
	ZEL_UINT32 SAT; // word 11
	ZEL_UINT32 DST1_SRC; // word 12
	ISA_OPERAND SRC0_REG; // words 13-14
	ZEL_UINT32 SRC0_HALF; // word 15
	ZEL_UINT32 SRC0_ABS; // word 16
	ZEL_UINT32 SRC0_NEG; // word 17
	ISA_OPERAND SRC1_REG; // words 18-19
	ZEL_UINT32 SRC1_HALF; // word 20
	ZEL_UINT32 SRC1_ABS; // word 21
	ZEL_UINT32 SRC1_NEG; // word 22
	ISA_OPERAND SRC2_REG; // words 23-24
	ZEL_UINT32 SRC2_HALF; // word 25
	ZEL_UINT32 SRC2_ABS; // word 26
	ZEL_UINT32 SRC2_NEG; // word 27
	ZEL_UINT32 SRC2_FLR; // word 28
	ZEL_UINT32 OP; // word 29
	ZEL_UINT32 TST; // word 30
	ZEL_UINT32 TST_OP1; // word 31
} ISA_FOP_INST;
static_assert(sizeof(ISA_FOP_INST) == 31 * sizeof(ZEL_UINT32), "ISA_FOP field words");

typedef struct ISA_UDOT8_INST_TAG {
	ZEL_UINT32 PRED; // word 1
	ISA_FENCE_SET FENCE_SET; // words 2-3
	ZEL_UINT32 DESCHED_WAIT; // word 4
	ZEL_UINT32 STALL_WAIT; // word 5
	ISA_OPERAND DST0_REG; // words 6-7
	ISA_OPERAND DST1_REG; // words 8-9
	ZEL_UINT32 MODE; // word 10
	ISA_OPERAND SRC0_REG; // words 11-12
	ISA_OPERAND SRC1_REG; // words 13-14
	ISA_OPERAND SRC2_REG; // words 15-16
} ISA_UDOT8_INST;
static_assert(sizeof(ISA_UDOT8_INST) == 16 * sizeof(ZEL_UINT32), "ISA_UDOT8 field words");

typedef struct ISA_INT_INST_TAG {
	ZEL_UINT32 PRED; // word 1
	ISA_FENCE_SET FENCE_SET; // words 2-3
	ZEL_UINT32 DESCHED_WAIT; // word 4
	ZEL_UINT32 STALL_WAIT; // word 5
	ISA_OPERAND DST0_REG; // words 6-7
	ISA_OPERAND DST1_REG; // words 8-9
	ISA_OPERAND SRC0_REG; // words 10-11
	ZEL_UINT32 SRC0_FMT; // word 12
	ZEL_UINT32 SRC0_SEL; // word 13
	ZEL_UINT32 SRC0_ABS; // word 14
	ZEL_UINT32 SRC0_NEG; // word 15
	ISA_OPERAND SRC1_REG; // words 16-17
	ZEL_UINT32 SRC1_FMT; // word 18
	ZEL_UINT32 SRC1_SEL; // word 19
	ZEL_UINT32 SRC1_ABS; // word 20
	ZEL_UINT32 SRC1_NEG; // word 21
	ISA_OPERAND SRC2_REG; // words 22-23
	ZEL_UINT32 SRC2_FMT; // word 24
	ZEL_UINT32 SRC2_SEL; // word 25
	ZEL_UINT32 SRC2_ABS; // word 26
	ZEL_UINT32 SRC2_NEG; // word 27
	ISA_OPERAND SRC3_REG; // words 28-29
	ZEL_UINT32 SRC3_FMT; // word 30
	ZEL_UINT32 ALU_OP; // word 31
	ZEL_UINT32 AUX; // word 32
	ZEL_UINT32 DEST_MOD; // word 33
	ZEL_UINT32 TST_RHS; // word 34
	ZEL_UINT32 TST_RHS_SEL; // word 35
	ZEL_UINT32 TST_OP; // word 36
	ZEL_UINT32 PRED_COMBINE; // word 37
	ZEL_UINT32 PDST; // word 38
	ZEL_UINT32 BYPASS0; // word 39
	ZEL_UINT32 BYPASS1; // word 40
	ZEL_UINT32 RES_FMT; // word 41
	ZEL_UINT32 RESULT_MASK; // word 42
	ZEL_UINT32 MOVC; // word 43
} ISA_INT_INST;
static_assert(sizeof(ISA_INT_INST) == 43 * sizeof(ZEL_UINT32), "ISA_INT field words");

typedef struct ISA_BIT_INST_TAG {
	ZEL_UINT32 PRED; // word 1
	ISA_FENCE_SET FENCE_SET; // words 2-3
	ZEL_UINT32 DESCHED_WAIT; // word 4
	ZEL_UINT32 STALL_WAIT; // word 5
	ISA_OPERAND DST0_REG; // words 6-7
	ISA_OPERAND DST1_REG; // words 8-9
	ISA_OPERAND SRC0_REG; // words 10-11
	ISA_OPERAND SRC1_REG; // words 12-13
	ISA_OPERAND SRC2_REG; // words 14-15
	ISA_OPERAND SRC3_REG; // words 16-17
	ZEL_UINT32 CTL0; // word 18
	ZEL_UINT32 CTL1; // word 19
	ZEL_UINT32 CTL2; // word 20
	ZEL_UINT32 CTL3; // word 21
	ZEL_UINT32 CTL4; // word 22
	ZEL_UINT32 CTL5; // word 23
	ZEL_UINT32 CTL6; // word 24
	ZEL_UINT32 VAL0; // word 25
	ZEL_UINT32 LOGIC_TABLE; // word 26
	ZEL_UINT32 CTL7; // word 27
	ZEL_UINT32 CTL8; // word 28
	ZEL_UINT32 SHIFT_OP; // word 29
	ZEL_UINT32 CTL10; // word 30
	ZEL_UINT32 CTL11; // word 31
	ZEL_UINT32 CTL12; // word 32
	ZEL_UINT32 VAL2; // word 33
} ISA_BIT_INST;
static_assert(sizeof(ISA_BIT_INST) == 33 * sizeof(ZEL_UINT32), "ISA_BIT field words");

typedef struct ISA_MOV_INST_TAG {
	ZEL_UINT32 PRED; // word 1
	ISA_FENCE_SET FENCE_SET; // words 2-3
	ZEL_UINT32 DESCHED_WAIT; // word 4
	ZEL_UINT32 STALL_WAIT; // word 5
	ISA_OPERAND SRC0_REG; // words 6-7
	ISA_OPERAND DST0_REG; // words 8-9
	ZEL_UINT32 CTL0; // word 10
	ZEL_UINT32 CTL1; // word 11
	ISA_OPERAND OPND0_REG; // words 12-13
	ZEL_UINT32 VAL0; // word 14
	ZEL_UINT32 CTL2; // word 15
	ISA_OPERAND SRC1_REG; // words 16-17
	ISA_OPERAND SRC2_REG; // words 18-19
	ISA_OPERAND SRC3_REG; // words 20-21
	ZEL_UINT32 CTL3; // word 22
	ZEL_UINT32 VAL1; // word 23
} ISA_MOV_INST;
static_assert(sizeof(ISA_MOV_INST) == 23 * sizeof(ZEL_UINT32), "ISA_MOV field words");

typedef struct ISA_ITR_INST_TAG {
	ZEL_UINT32 PRED; // word 1
	ISA_FENCE_SET FENCE_SET; // words 2-3
	ZEL_UINT32 DESCHED_WAIT; // word 4
	ZEL_UINT32 STALL_WAIT; // word 5
	ISA_OPERAND SRC0_REG; // words 6-7
	ISA_OPERAND SRC1_REG; // words 8-9
	ISA_OPERAND OPND0_REG; // words 10-11
	ISA_OPERAND SRC2_REG; // words 12-13
	ZEL_UINT32 CTL0; // word 14
	ISA_OPERAND OPND1_REG; // words 15-16
	ZEL_UINT32 VAL0; // word 17
	ZEL_UINT32 CTL1; // word 18
	ZEL_UINT32 VAL1; // word 19
	ZEL_UINT32 VAL2; // word 20
	ZEL_UINT32 VAL3; // word 21
	ISA_OPERAND SRC3_REG; // words 22-23
	ISA_OPERAND OPND2_REG; // words 24-25
} ISA_ITR_INST;
static_assert(sizeof(ISA_ITR_INST) == 25 * sizeof(ZEL_UINT32), "ISA_ITR field words");

typedef struct ISA_DMA_INST_TAG {
	ZEL_UINT32 PRED; // word 1
	ISA_FENCE_SET FENCE_SET; // words 2-3
	ZEL_UINT32 DESCHED_WAIT; // word 4
	ZEL_UINT32 STALL_WAIT; // word 5
	ZEL_UINT32 CTL0; // word 6
	ZEL_UINT32 CTL1; // word 7
	ZEL_UINT32 CTL2; // word 8
	ISA_OPERAND SRC0_REG; // words 9-10
	ISA_OPERAND SRC1_REG; // words 11-12
	ISA_OPERAND SRC2_REG; // words 13-14
	ISA_OPERAND OPND0_REG; // words 15-16
	ISA_OPERAND DST0_REG; // words 17-18
	ISA_OPERAND BL_Y; // words 19-20
	ISA_OPERAND SRC3_REG; // words 21-22
	ISA_OPERAND SRC4_REG; // words 23-24
	ZEL_UINT32 VAL0; // word 25
	ISA_OPERAND SRC5_REG; // words 26-27
	ZEL_UINT32 CTL3; // word 28
	ZEL_UINT32 CTL4; // word 29
	ZEL_UINT32 VAL1; // word 30
	ZEL_UINT32 VAL2; // word 31
} ISA_DMA_INST;
static_assert(sizeof(ISA_DMA_INST) == 31 * sizeof(ZEL_UINT32), "ISA_DMA field words");

typedef struct ISA_EMIT_INST_TAG {
	ZEL_UINT32 PRED; // word 1
	ISA_FENCE_SET FENCE_SET; // words 2-3
	ZEL_UINT32 DESCHED_WAIT; // word 4
	ZEL_UINT32 STALL_WAIT; // word 5
	ZEL_UINT32 CTL0; // word 6
	ZEL_UINT32 VAL0; // word 7
	ISA_OPERAND SRC0_REG; // words 8-9
	ISA_OPERAND SRC1_REG; // words 10-11
	ISA_OPERAND OPND0_REG; // words 12-13
	ZEL_UINT32 VAL1; // word 14
	ZEL_UINT32 VAL2; // word 15
} ISA_EMIT_INST;
static_assert(sizeof(ISA_EMIT_INST) == 15 * sizeof(ZEL_UINT32), "ISA_EMIT field words");

typedef struct ISA_POUTW_INST_TAG {
	ZEL_UINT32 PRED; // word 1
	ISA_FENCE_SET FENCE_SET; // words 2-3
	ZEL_UINT32 DESCHED_WAIT; // word 4
	ZEL_UINT32 STALL_WAIT; // word 5
	ZEL_UINT32 CTL0; // word 6
	ISA_OPERAND SRC0_REG; // words 7-8
	ISA_OPERAND SRC1_REG; // words 9-10
	ISA_OPERAND OPND0_REG; // words 11-12
	ZEL_UINT32 VAL0; // word 13
	ZEL_UINT32 VAL1; // word 14
	ZEL_UINT32 CTL1; // word 15
	ZEL_UINT32 CTL2; // word 16
	ZEL_UINT32 CTL3; // word 17
	ZEL_UINT32 CTL4; // word 18
	ZEL_UINT32 CTL5; // word 19
	ZEL_UINT32 CTL6; // word 20
	ZEL_UINT32 CTL7; // word 21
	ZEL_UINT32 CTL8; // word 22
	ZEL_UINT32 CTL9; // word 23
	ZEL_UINT32 VAL2; // word 24
	ZEL_UINT32 VAL3; // word 25
} ISA_POUTW_INST;
static_assert(sizeof(ISA_POUTW_INST) == 25 * sizeof(ZEL_UINT32), "ISA_POUTW field words");

typedef struct ISA_POUTR_INST_TAG {
	ZEL_UINT32 PRED; // word 1
	ISA_FENCE_SET FENCE_SET; // words 2-3
	ZEL_UINT32 DESCHED_WAIT; // word 4
	ZEL_UINT32 STALL_WAIT; // word 5
	ISA_OPERAND OPND0_REG; // words 6-7
	ISA_OPERAND OPND1_REG; // words 8-9
	ZEL_UINT32 VAL0; // word 10
} ISA_POUTR_INST;
static_assert(sizeof(ISA_POUTR_INST) == 10 * sizeof(ZEL_UINT32), "ISA_POUTR field words");

typedef struct ISA_SMP_INST_TAG {
	ZEL_UINT32 PRED; // word 1
	ISA_FENCE_SET FENCE_SET; // words 2-3
	ZEL_UINT32 DESCHED_WAIT; // word 4
	ZEL_UINT32 STALL_WAIT; // word 5
	ZEL_UINT32 VAL0; // word 6
	ISA_OPERAND OPND0_REG; // words 7-8
	ZEL_UINT32 VAL1; // word 9
	ISA_OPERAND SRC0_REG; // words 10-11
	ISA_OPERAND SRC1_REG; // words 12-13
	ISA_OPERAND SRC2_REG; // words 14-15
	ISA_OPERAND SRC3_REG; // words 16-17
	ISA_OPERAND SRC4_REG; // words 18-19
	ISA_OPERAND OPND1_REG; // words 20-21
	ZEL_UINT32 CTL0; // word 22
	ZEL_UINT32 CTL1; // word 23
	ZEL_UINT32 CTL2; // word 24
	ZEL_UINT32 VAL2; // word 25
	ZEL_UINT32 VAL3; // word 26
	ZEL_UINT32 VAL4; // word 27
	ZEL_UINT32 VAL5; // word 28
	ZEL_UINT32 VAL6; // word 29
	ZEL_UINT32 VAL7; // word 30
	ZEL_UINT32 VAL8; // word 31
	ZEL_UINT32 VAL9; // word 32
	ZEL_UINT32 VAL10; // word 33
	ZEL_UINT32 VAL11; // word 34
	ZEL_UINT32 CTL3; // word 35
	ZEL_UINT32 CTL4; // word 36
	ZEL_UINT32 CTL5; // word 37
	ZEL_UINT32 VAL12; // word 38
	ZEL_UINT32 VAL13; // word 39
} ISA_SMP_INST;
static_assert(sizeof(ISA_SMP_INST) == 39 * sizeof(ZEL_UINT32), "ISA_SMP field words");

typedef struct ISA_SFU_INST_TAG {
	ZEL_UINT32 PRED; // word 1
	ISA_FENCE_SET FENCE_SET; // words 2-3
	ZEL_UINT32 DESCHED_WAIT; // word 4
	ZEL_UINT32 STALL_WAIT; // word 5
	ISA_OPERAND OPND0_REG; // words 6-7
	ZEL_UINT32 CTL0; // word 8
	ISA_OPERAND OPND1_REG; // words 9-10
	ZEL_UINT32 CTL1; // word 11
	ZEL_UINT32 CTL2; // word 12
	ZEL_UINT32 VAL0; // word 13
	ZEL_UINT32 VAL1; // word 14
	ZEL_UINT32 CTL3; // word 15
} ISA_SFU_INST;
static_assert(sizeof(ISA_SFU_INST) == 15 * sizeof(ZEL_UINT32), "ISA_SFU field words");

typedef struct ISA_CTRL_INST_TAG {
	ZEL_UINT32 BCC; // word 1
	ZEL_UINT32 DESCHED_WAIT; // word 2
	ZEL_UINT32 STALL_WAIT; // word 3
	ZEL_UINT32 OP; // word 4
	ZEL_UINT32 IMM32; // word 5
	ISA_OPERAND DST_REG; // words 6-7
	ZEL_UINT32 LINK; // word 8
	ZEL_UINT32 VAL2; // word 9
	ZEL_UINT32 VAL3; // word 10
	ZEL_UINT32 VAL4; // word 11
	ZEL_UINT32 CTL1; // word 12
	ZEL_UINT32 CTL2; // word 13
	ZEL_UINT32 CTL3; // word 14
	ZEL_UINT32 VAL5; // word 15
	ZEL_UINT32 VAL6; // word 16
} ISA_CTRL_INST;
static_assert(sizeof(ISA_CTRL_INST) == 16 * sizeof(ZEL_UINT32), "ISA_CTRL field words");

typedef struct ISA_CND_INST_TAG {
	ZEL_UINT32 PRED; // word 1
	ISA_FENCE_SET FENCE_SET; // words 2-3
	ZEL_UINT32 DESCHED_WAIT; // word 4
	ZEL_UINT32 STALL_WAIT; // word 5
	ZEL_UINT32 CTL0; // word 6
	ZEL_UINT32 CTL1; // word 7
	ZEL_UINT32 VAL0; // word 8
	ZEL_UINT32 VAL1; // word 9
	ZEL_UINT32 VAL2; // word 10
	ZEL_UINT32 VAL3; // word 11
	ZEL_UINT32 VAL4; // word 12
	ZEL_UINT32 VAL5; // word 13
	ZEL_UINT32 VAL6; // word 14
	ZEL_UINT32 VAL7; // word 15
} ISA_CND_INST;
static_assert(sizeof(ISA_CND_INST) == 15 * sizeof(ZEL_UINT32), "ISA_CND field words");

typedef struct ISA_GTA_INST_TAG {
	ZEL_UINT32 PRED; // word 1
	ISA_FENCE_SET FENCE_SET; // words 2-3
	ZEL_UINT32 DESCHED_WAIT; // word 4
	ZEL_UINT32 STALL_WAIT; // word 5
	ISA_OPERAND OPND0_REG; // words 6-7
	ISA_OPERAND SRC0_REG; // words 8-9
	ISA_OPERAND SRC1_REG; // words 10-11
	ZEL_UINT32 VAL0; // word 12
	ZEL_UINT32 VAL1; // word 13
	ZEL_UINT32 VAL2; // word 14
	ZEL_UINT32 VAL3; // word 15
	ZEL_UINT32 VAL4; // word 16
	ISA_OPERAND OPND1_REG; // words 17-18
} ISA_GTA_INST;
static_assert(sizeof(ISA_GTA_INST) == 18 * sizeof(ZEL_UINT32), "ISA_GTA field words");

typedef struct ISA_LMATOM_INST_TAG {
	ZEL_UINT32 PRED; // word 1
	ISA_FENCE_SET FENCE_SET; // words 2-3
	ZEL_UINT32 DESCHED_WAIT; // word 4
	ZEL_UINT32 STALL_WAIT; // word 5
	ISA_OPERAND OPND0_REG; // words 6-7
	ISA_OPERAND OPND1_REG; // words 8-9
	ISA_OPERAND OPND2_REG; // words 10-11
	ISA_OPERAND OPND3_REG; // words 12-13
	ZEL_UINT32 VAL0; // word 14
	ZEL_UINT32 CTL0; // word 15
	ZEL_UINT32 CTL1; // word 16
} ISA_LMATOM_INST;
static_assert(sizeof(ISA_LMATOM_INST) == 16 * sizeof(ZEL_UINT32), "ISA_LMATOM field words");

// The longest group (ISA_INT) has 43 field words.
#define ISA_INST_FIELD_WORDS 43U

typedef struct ISA_INST_TAG {
	ZEL_UINT32 uInstType;
	union {
		ISA_FOP_INST sFOPInst;
		ISA_UDOT8_INST sUDOT8Inst;
		ISA_INT_INST sINTInst;
		ISA_BIT_INST sBITInst;
		ISA_MOV_INST sMOVInst;
		ISA_ITR_INST sITRInst;
		ISA_DMA_INST sDMAInst;
		ISA_EMIT_INST sEMITInst;
		ISA_POUTW_INST sPOUTWInst;
		ISA_POUTR_INST sPOUTRInst;
		ISA_SMP_INST sSMPInst;
		ISA_SFU_INST sSFUInst;
		ISA_CTRL_INST sCTRLInst;
		ISA_CND_INST sCNDInst;
		ISA_GTA_INST sGTAInst;
		ISA_LMATOM_INST sLMATOMInst;
	} u;
} ISA_INST;
static_assert(sizeof(ISA_INST) == (1U + ISA_INST_FIELD_WORDS) * sizeof(ZEL_UINT32), "ISA_INST is a run of words");

// The ISA_INST word that holds a field, e.g. ISA_FIELD_WORD(FOP, SRC0_REG).
#define ISA_FIELD_WORD(GROUP, FIELD) (offsetof(ISA_INST, u.s##GROUP##Inst.FIELD) / sizeof(ZEL_UINT32))

// Kinds of layout record.
#define ISA_INST_RECORD_INST 0U
#define ISA_INST_RECORD_LABEL 1U
#define ISA_INST_RECORD_BRANCH 2U

// One entry of a program's layout: an instruction, a label or a branch to a
// label, with the length the encoding must at least take.
typedef struct ISA_INST_RECORD_TAG {
	ZEL_UINT32 eKind;
	ZEL_UINT32 uLabel;
	struct ISA_INST_RECORD_TAG *psPrev;
	struct ISA_INST_RECORD_TAG *psNext;
	ISA_INST sInst;
	void *psSource;
	ZEL_UINT32 uFormHint;
} ISA_INST_RECORD;

// Where the synchronisation fields of an instruction live. psFenceSet is NULL
// for ISA_CTRL, which waits but sets no fence.
typedef struct ISA_SYNC_FIELDS_TAG {
	ZEL_UINT32 *puStallWait;
	ZEL_UINT32 *puDeschedWait;
	ISA_FENCE_SET *psFenceSet;
} ISA_SYNC_FIELDS;

// Clears the instruction and sets the initial values of the group: operands
// in their group's default banks with offset 0, every other field 0, and
// FENCE_SET {ISA_FENCE_SET_NONE, 0} -- except ISA_FOP, ISA_UDOT8, ISA_INT,
// ISA_POUTW and ISA_POUTR, which start with {ISA_FENCE_SET_STALL, 0}.
// That start value is deliberate: an ISA_POUTW or ISA_POUTR instruction is
// refused (WELKOASM_ERROR_STALL_NOT_ALLOWED), as is an ISA_MOV, ISA_DMA,
// ISA_EMIT, ISA_SMP, ISA_SFU or ISA_GTA one (WELKOASM_ERROR_FENCE_REQUIRED),
// until HwAsm_SetSyncFields gives it a fence it may set. A group outside
// 0..15 is stored with every field 0.
void HwAsm_InitISAInst(ISA_INST *psInst, ZEL_UINT32 uInstType);

// As HwAsm_InitISAInst for the record's instruction; also clears the record's
// kind, label, links and form hint.
void HwAsm_InitInst(ISA_INST_RECORD *psRecord, ZEL_UINT32 uInstType);

// Locates the synchronisation fields; ZEL_FALSE for a group outside 0..15.
ZEL_BOOL HwAsm_GetSyncFields(ISA_INST *psInst, ISA_SYNC_FIELDS *psFields);

// Stores STALL_WAIT (below 4), DESCHED_WAIT (below 8) and FENCE_SET by
// eSetKind: 0 sets nothing, 1 stall counter uSetNumber (at most 1), 2
// deschedule fence uSetNumber (at most 2); ISA_CTRL takes only kind 0. Returns
// ZEL_FALSE when a value is refused; fields stored before the refusal stay.
ZEL_BOOL HwAsm_SetSyncFields(ISA_INST *psInst, ZEL_UINT32 uStallWaitMask, ZEL_UINT32 uDeschedWaitMask,
                             ZEL_UINT32 eSetKind, ZEL_UINT32 uSetNumber);

// Range of every field on its own: 0 or the code of the first field out of
// range, in record order. A group outside 0..15 passes.
ZEL_UINT32 HwAsm_CheckFields(const ISA_INST *psInst);

// The rules across fields: 0 or the code of the first rule broken.
ZEL_UINT32 HwAsm_CheckConstraints(const ISA_INST *psInst);

// Encodes a checked instruction into 1 to 4 words at puDwords (room for
// HWASM_MAX_DWORDS), at least uHint words long. Returns the word count and
// stores WELKOASM_ERROR_SUCCESS, or returns 0 with WELKOASM_ERROR_NO_FORM.
ZEL_UINT32 HwAsm_Encode(const ISA_INST *psInst, ZEL_UINT32 uHint, ZEL_UINT32 *puDwords, ZEL_UINT32 *puError);

// Constraint check, field check, then HwAsm_Encode with uMinDwords. Returns
// the first non-zero code; on success the words and their count are stored.
ZEL_UINT32 HwAsm_EncodeInst(const ISA_INST *psInst, ZEL_UINT32 uMinDwords, ZEL_UINT32 *puDwords,
                            ZEL_UINT32 *puDwordCount);

// Field check, constraint check, then HwAsm_Encode with uHint. A failed check
// stores its code and returns -1; otherwise returns what HwAsm_Encode returns
// and stores its code.
ZEL_INT32 HwAsm_EncodeISAInstToDwords(const ISA_INST *psInst, ZEL_UINT32 uHint, ZEL_UINT32 *puDwords,
                                      ZEL_UINT32 *puError);

// HwAsm_EncodeISAInstToDwords on the record's instruction with its form hint.
ZEL_INT32 HwAsm_EncodeInstToDwords(const ISA_INST_RECORD *psRecord, ZEL_UINT32 *puDwords, ZEL_UINT32 *puError);

#endif // ZOR_HW_HW_INST_H
