// Hardware-form instructions (IFOP, IINTHW, IGROUPBITWISE, IPSB_BLEND): the
// value codes of their parameter records, their operand slots, the integer
// pipeline's format and operation tables, and the small queries that
// selection, allocation and translation share. The records themselves are
// in ir/inst_types.h; the hardware move's tables are in ir/hw_moves.h.
#ifndef ZOR_IR_HW_FORMS_H
#define ZOR_IR_HW_FORMS_H

#include "ir/inst_types.h"

/*
 * Fused float operation (IFOP).
 */

// Source slots: the ALU sources 0-2, the kept half of a partial F16 write and
// the predicate read by FOP_OP_PMOVC and the test combines.
#define FOP_MASKDEST_SOURCE_IDX 3U
#define FOP_PREDICATE_SOURCE_IDX 4U
#define FOP_SOURCE_COUNT 5U
// Destination slots: the main result, the second destination (a routed ALU
// source) and the test result, which must be predicate 0 at encoding.
#define FOP_DST0_DEST_IDX 0U
#define FOP_DST1_DEST_IDX 1U
#define FOP_PREDICATE_DEST_IDX 2U

// eOp. s0, s1, s2 are the ALU sources after their modifiers.
#define FOP_OP_NONE 0U
#define FOP_OP_FMAD 1U // s0 x s1 + s2
#define FOP_OP_FMUL 2U // s0 x s1
#define FOP_OP_FADD 3U // s0 + s2
#define FOP_OP_FMOV 4U // s2
#define FOP_OP_FFRC 5U // fraction of s0
#define FOP_OP_PMOVC 6U // predicate ? s2 : s0
#define FOP_OP_FTEST 7U // no main result; tests s0 against s2
#define FOP_OP_FMOVC 8U // the select stage's choice after testing s0 against s2
#define FOP_OP_COUNT 9U

// eTestOp0: 1-7 test the ALU result and go with operations 1-6; 8-15
// compare s0 with s2 and go with FOP_OP_FTEST and FOP_OP_FMOVC.
#define FOP_TEST_UNUSED 0U
#define FOP_TEST_ZERO 1U
#define FOP_TEST_NAN 2U
#define FOP_TEST_INF 3U
#define FOP_TEST_GTZ 4U
#define FOP_TEST_GEZ 5U
#define FOP_TEST_LEZ 6U
#define FOP_TEST_LTZ 7U
#define FOP_TEST_EQ 8U
// The compare of TEST_TYPE_NOT_GTE (minimum) and TEST_TYPE_NOT_LT (maximum).
#define FOP_TEST_MINCMP 9U
#define FOP_TEST_MAXCMP 10U
#define FOP_TEST_GT 11U
#define FOP_TEST_GE 12U
#define FOP_TEST_LE 13U
#define FOP_TEST_LT 14U
#define FOP_TEST_NE 15U
#define FOP_TEST_COUNT 16U
// The first test that compares two sources.
#define FOP_TEST_FIRST_COMPARE FOP_TEST_EQ

// eTestOp1: how the test result combines with the predicate source.
#define ISA_FOP_TST_OP1_TST 0U
#define ISA_FOP_TST_OP1_XOR_TST 1U
#define ISA_FOP_TST_OP1_AND_TST 2U
#define ISA_FOP_TST_OP1_OR_TST 3U
#define ISA_FOP_TST_OP1_COUNT 4U

// eMovc: the select stage of FOP_OP_FMOVC.
#define FOP_MOVC_UNDEF 0U
#define FOP_MOVC_ONE_ZERO 1U // test ? 1.0 : 0.0
#define FOP_MOVC_ZERO_ONE 2U // test ? 0.0 : 1.0
#define FOP_MOVC_SRC2_SRC0 3U // test ? s2 : s0
#define FOP_MOVC_SRC0_SRC2 4U // test ? s0 : s2
#define FOP_MOVC_COUNT 5U

// Float operand formats beyond FLOAT_FMT_F16 and FLOAT_FMT_F32: one byte
// chosen by the component, and 16 bits starting at byte 0, 1 or 2.
#define FLOAT_FMT_UNORM8 3U
#define FLOAT_FMT_BYTES16 4U
// An F16 component that names the whole register.
#define FLOAT_COMPONENT_WHOLE_REG 0xFFFFFFFFU

// The operation's test result goes to destination 2.
ZEL_BOOL FOP_WritesPredicate(ZOR_STATE *psState, const INST *psInst);
// The instruction overwrites hardware predicate 0 though no destination
// names it: no predicate may stay in predicate 0 across it.
ZEL_BOOL InstClobbersHwPredicate(const INST *psInst);
ZEL_BOOL FOP_WritesSecondDest(ZOR_STATE *psState, const INST *psInst);
ZEL_BOOL FOP_WritesMainDest(ZOR_STATE *psState, const INST *psInst);
// Bytes of destination 0 an IFOP writes.
ZEL_UINT32 FOP_GetDestWriteMask(ZOR_STATE *psState, const INST *psInst);
// Bytes of source uArg an IFOP reads: the ALU sources by their formats, the
// kept half by what the main result leaves, the predicate whole.
ZEL_UINT32 FOP_GetSrcLiveMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg);
// Bytes of a register a float operand of format eFormat reads or writes.
ZEL_UINT32 GetFloatSrcChannelMask(ZOR_STATE *psState, ZEL_UINT32 eFormat, ZEL_UINT32 uComponent);

/*
 * Integer pipeline instruction (IINTHW).
 */

#define PIP_ALU_SOURCE_COUNT 4U
#define INTHW_SOURCE0 0U
#define INTHW_SOURCE1 1U
#define INTHW_PREDICATE_SRCIDX 4U
#define INTHW_D0_DESTIDX 0U
#define INTHW_D1_DESTIDX 1U
#define INTHW_PREDICATE_DESTIDX 2U
#define INTHW_OPCODE_COUNT 5U

// eMOVC: the output select.
#define ISA_INT_MOVC_NONE 0U
#define ISA_INT_MOVC_TB1B0 1U // test ? bypass 1 : bypass 0
#define ISA_INT_MOVC_TRB 2U // test ? ALU result : bypass 0
#define ISA_INT_MOVC_PB1B0 3U // predicate ? bypass 1 : bypass 0
#define ISA_INT_MOVC_PRB 4U // predicate ? ALU result : bypass 0

// Indices of g_asFormat.
#define INTHW_FORMAT_U8 0U
#define INTHW_FORMAT_I8 1U
#define INTHW_FORMAT_U16 2U
#define INTHW_FORMAT_I16 3U
#define INTHW_FORMAT_U32 4U
#define INTHW_FORMAT_I32 5U
#define INTHW_FORMAT_U64 6U
#define INTHW_FORMAT_I64 7U
#define INTHW_FORMAT_COUNT 8U

typedef struct INTHW_FORMAT_DESC_TAG {
	ZEL_UINT32 uBitWidth;
	ZEL_UINT32 bSigned;
	// The unsigned format of the same width.
	ZEL_UINT32 eUnsignedFormat;
} INTHW_FORMAT_DESC;

extern const INTHW_FORMAT_DESC g_asFormat[INTHW_FORMAT_COUNT];

#define INTHW_MAX_OP_INPUTS 3U

// The inputs of one ALU operation and the source slots they are read from;
// MAD computes a x b + c with a in slot 0, b in slot 2 and c in slot 1.
typedef struct INTHW_OP_DESC_TAG {
	ZEL_UINT32 uInputCount;
	// Bit i: slot i is read.
	ZEL_UINT32 uSlotMask;
	ZEL_UINT32 auInputSlot[INTHW_MAX_OP_INPUTS];
} INTHW_OP_DESC;

extern const INTHW_OP_DESC g_asIntHwOpDesc[INTHW_OPCODE_COUNT];

// The slot holding the high word of a 64-bit source in slot uSlot (0-3).
ZEL_UINT32 GetIntHwHighWordSlot(ZOR_STATE *psState, ZEL_UINT32 uSlot);

/*
 * Pixel blend (IPSB_BLEND): the source groups of its seven arguments.
 */

#define PSB_BLEND_MAXIMUM_GROUP_COUNT 2U
#define PSB_BLEND_ARG_SRC 0U
#define PSB_BLEND_ARG_CONST 2U
#define PSB_BLEND_ARG_POUT 4U
#define PSB_BLEND_ARG_POUT_OUTDEP 6U

#endif // ZOR_IR_HW_FORMS_H
