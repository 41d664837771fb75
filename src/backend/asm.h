// Translation of intermediate instructions into hardware instruction
// records. Every instruction that reaches the hardware is in its final form
// here (hardware registers, legal banks, fences attached), so each rule the
// translation checks is a contract with the earlier passes: a broken one is
// an internal error.
//
// One table row per opcode gives the hardware group, the translation and the
// per-opcode values it stores; EncodeInstruction initialises the record for
// the row's group and calls the translation.
#ifndef ZOR_BACKEND_ASM_H
#define ZOR_BACKEND_ASM_H

#include "hw/hw_inst.h"
#include "ir/inst.h"
#include "ir/srcmod.h"

struct LAYOUT_STATE_TAG;

// Translates psIn into psRecord: HwAsm_InitInst clears the record's head, so
// the caller links the record after this call. psLayout gives the block
// labels of branch targets and may be NULL for any other instruction (the
// output builder re-translates ILOAD_PHAS_OFFSET into a scratch record).
void EncodeInstruction(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                       ISA_INST_RECORD *psRecord);

// A translation: psRecord holds an instruction that HwAsm_InitInst gave the
// row's group.
typedef void (*PFN_ENCODE_INST)(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                                ISA_INST_RECORD *psRecord);

// Rows of opcodes that earlier passes replace.
#define ENCODE_GROUP_LOWERED 0xFFFFFFFFU

typedef struct ENCODE_ROW_TAG {
	ZEL_UINT32 uGroup;
	PFN_ENCODE_INST pfEncode;
	// What the translation stores for this opcode (an operation or a recipe).
	ZEL_UINT32 uValue;
	ZEL_UINT32 uAux;
} ENCODE_ROW;

// Recipes of the ISA_BIT rows (the row's uValue; the row's uAux is the
// operation the recipe leaves open).
#define BIT_RECIPE_BIT_MOVE 0U
#define BIT_RECIPE_SHIFT 1U
#define BIT_RECIPE_SHIFT_ASR8 2U
#define BIT_RECIPE_SHIFT_ASRMLB 3U
#define BIT_RECIPE_ROTATE8 4U
#define BIT_RECIPE_ROTATE16 5U
#define BIT_RECIPE_CPS 6U
#define BIT_RECIPE_121 7U
#define BIT_RECIPE_REV 8U
#define BIT_RECIPE_LOGIC 9U
#define BIT_RECIPE_LOGIC_NOT 10U
#define BIT_RECIPE_BFE 11U
#define BIT_RECIPE_SCAN 12U
#define BIT_RECIPE_BFI 13U
#define BIT_RECIPE_137 14U

// Kinds of the ISA_INT compare and select rows (uAux); uValue is the format.
#define INTCMP_MIN 0U
#define INTCMP_MAX 1U
#define INTCMP_MOVC_SIGNED 2U
#define INTCMP_MOVC_UNSIGNED 3U
#define INTCMP_MASK_UNSIGNED 4U
#define INTCMP_MASK_SIGNED 5U
#define INTCMP_MASK64 6U
#define INTCMP_PRED 7U
#define INTCMP_PRED_SELECT 8U

// Where an execution-mask instruction takes its adjust value (uAux).
#define CND_ADJUST_NONE 0U
#define CND_ADJUST_ARG1 1U
#define CND_ADJUST_ARG3 2U
#define CND_ADJUST_ARG3_VAL7 3U

// Opcodes 1 to 254, at index opcode - 1.
#define ENCODE_TABLE_SIZE 254U
extern const ENCODE_ROW g_asEncodeTable[ENCODE_TABLE_SIZE];

// The row of psIn's opcode; an opcode outside 1..254 is an internal error.
const ENCODE_ROW *GetEncodeRow(ZOR_STATE *psState, const INST *psIn);

/*
 * Operands.
 */

// Register type and number to a bank and offset (an immediate's value is the
// offset); a type without a bank is an internal error.
void EncodeRegisterOperand(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber, ISA_OPERAND *psOperand);

void SetOperand(ISA_OPERAND *psOperand, ZEL_UINT32 eBank, ZEL_UINT32 uOffset);
void SetNoOperand(ISA_OPERAND *psOperand);
void SetImmediateOperand(ISA_OPERAND *psOperand, ZEL_UINT32 uValue);
// Hardware constant register 0, which holds 0.
void SetHwConstZero(ISA_OPERAND *psOperand);
// The hardware constant register holding uValue, which must exist.
void SetHwConstOperand(ZOR_STATE *psState, ISA_OPERAND *psOperand, ZEL_UINT32 uValue);

// Source uArg, which must exist.
const ARG *EncodeSrcArg(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg);
ZEL_BOOL IsSrcPresent(const INST *psIn, ZEL_UINT32 uArg);
ZEL_BOOL IsDestPresent(const INST *psIn, ZEL_UINT32 uDest);

// Source uArg into the slot; it must be present.
void EncodeSrcOperand(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg, ISA_OPERAND *psOperand);
// As EncodeSrcOperand; an absent source leaves the slot as it is.
void EncodeSrcIfPresent(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg, ISA_OPERAND *psOperand);
// As EncodeSrcOperand; an absent source empties the slot.
void EncodeSrcOrNone(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg, ISA_OPERAND *psOperand);
// Destination uDest into the slot; an absent one empties it.
void EncodeDestOperand(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uDest, ISA_OPERAND *psOperand);

// The hardware reads and writes predicates through predicate register 0 only.
ZEL_BOOL IsPredicateRegister0(const ARG *psArg);
void CheckPredicateRegister0(ZOR_STATE *psState, const ARG *psArg);

/*
 * Execution condition and synchronisation.
 */

#define ISA_PRED_ALWAYS 0U
#define ISA_PRED_EXEC_MASK 1U
#define ISA_PRED_P0_FALSE 2U
#define ISA_PRED_P0_TRUE 3U

// 0 always, 1 under the execution mask, 2 or 3 under predicate register 0.
ZEL_UINT32 EncodeExecutionCondition(ZOR_STATE *psState, const INST *psIn);
// IBROADCAST: the predicate is its source 1 and the instruction has none.
ZEL_UINT32 EncodePredicatedMoveCondition(ZOR_STATE *psState, const INST *psIn);
// Condition 0 for instructions whose group runs them whatever the mask: one
// that carries a predicate would lose it, so it is refused.
ZEL_UINT32 EncodeAlwaysCondition(ZOR_STATE *psState, const INST *psIn);
void CopyInstSyncFields(ZOR_STATE *psState, const INST *psIn, ISA_INST *psISAInst);
// PRED (every group but ISA_CTRL) and the synchronisation fields.
void EncodeConditionAndSync(ZOR_STATE *psState, const INST *psIn, ISA_INST *psISAInst, ZEL_UINT32 uCondition);

/*
 * Float sources (ISA_FOP).
 */

// Sources constant 0, destinations none, no test.
void InitFloatInst(ISA_FOP_INST *psFOP);
void EncodeFloatSource(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArgIdx, ISA_FOP_INST *psFOP,
                       ZEL_UINT32 uSlot);
// Whole 32-bit value, with the modifier's absolute and negate (slot 2 also
// floor); psSrcMod NULL: none.
void EncodeFloatSourceModifier(ZOR_STATE *psState, ISA_FOP_INST *psFOP, ZEL_UINT32 uSlot, const SRC_MOD *psSrcMod);

/*
 * Moves (ISA_MOV). The moved register, the index register and the three
 * immediates of the move unit sit in SRC0_REG, OPND0_REG, SRC1_REG, SRC2_REG
 * and SRC3_REG.
 */

#define DVQ_ZOR_COEFFICIENT_SET_SIZE 3U

// psDest into DST0_REG and psSrc into SRC0_REG; a coefficient n is written as
// its set n / 3 and CTL0 takes the component n % 3. psDest may be NULL.
void EncodeCoefficientOperands(ZOR_STATE *psState, const ARG *psDestArg, const ARG *psSrcArg, ISA_MOV_INST *psMOV);
// EncodeCoefficientOperands with destination 0 and source uSrcArg.
void EncodeMovedOperands(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uSrcArg, ISA_MOV_INST *psMOV);
void EncodeMoveInst(ZOR_STATE *psState, const INST *psIn, ISA_INST_RECORD *psRecord, const ARG *psSrcArg);

/*
 * Translations. In-place rows share one translation per kind of row; the
 * class translations handle a whole instruction class.
 */

// ISA_FOP
void EncodeFloatMoveRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                        ISA_INST_RECORD *psRecord);
void EncodeFloatArithRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                         ISA_INST_RECORD *psRecord);
void EncodeFloatUnaryRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                         ISA_INST_RECORD *psRecord);
void EncodeFloatCompareRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                           ISA_INST_RECORD *psRecord);
void EncodePredicateMoveRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                            ISA_INST_RECORD *psRecord);
void EncodePackHalfRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                       ISA_INST_RECORD *psRecord);
void EncodePredicateSelectRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                              ISA_INST_RECORD *psRecord);
void EncodeFOP(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
               ISA_INST_RECORD *psRecord);
// ISA_UDOT8
void EncodeDot8Row(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                   ISA_INST_RECORD *psRecord);
// ISA_INT
void InitIntPipelineInst(ISA_INST_RECORD *psRecord);
void EncodeIntArithmetic(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                         ISA_INST_RECORD *psRecord);
void EncodeIntCompareMinMax(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                            ISA_INST_RECORD *psRecord);
void EncodeIntHw(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                 ISA_INST_RECORD *psRecord);
void EncodeInt64Row(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                    ISA_INST_RECORD *psRecord);
void EncodeIntOpRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                    ISA_INST_RECORD *psRecord);
// ISA_BIT
void EncodeBitRecipeRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                        ISA_INST_RECORD *psRecord);
void EncodeElementMoveRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                          ISA_INST_RECORD *psRecord);
void EncodePredCombine(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                       ISA_INST_RECORD *psRecord);
void EncodeGroupBitwise(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                        ISA_INST_RECORD *psRecord);
// ISA_MOV
void EncodeMoveRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                   ISA_INST_RECORD *psRecord);
void EncodeMoveUnitLoadRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                           ISA_INST_RECORD *psRecord);
void EncodeMoveUnitStoreRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                            ISA_INST_RECORD *psRecord);
void EncodePackRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                   ISA_INST_RECORD *psRecord);
void EncodeProgPackRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                       ISA_INST_RECORD *psRecord);
void EncodeMoveLoad(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                    ISA_INST_RECORD *psRecord);
void EncodeIndexedMove(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                       ISA_INST_RECORD *psRecord);
void EncodeMOVHW(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                 ISA_INST_RECORD *psRecord);
// ISA_ITR
void EncodeIteration(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                     ISA_INST_RECORD *psRecord);
// ISA_DMA
void EncodeDMABaseAddress(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg, ISA_DMA_INST *psDMA);
void EncodeDMAOffset(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg, ISA_DMA_INST *psDMA);
void EncodeCacheMode(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 *puCTL3, ZEL_UINT32 *puCTL4);
ZEL_UINT32 EncodeCachePersistence(ZOR_STATE *psState, const INST *psIn);
void EncodeLoad(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                ISA_INST_RECORD *psRecord);
void EncodeStore(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                 ISA_INST_RECORD *psRecord);
void EncodeMemAtomic(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                     ISA_INST_RECORD *psRecord);
void EncodeMemBarrierRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                         ISA_INST_RECORD *psRecord);
void EncodeDataFenceRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                        ISA_INST_RECORD *psRecord);
// ISA_EMIT
void EncodeEmit(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                ISA_INST_RECORD *psRecord);
void EncodeISPFeedback(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                       ISA_INST_RECORD *psRecord);
void EncodeEmitStreamRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                         ISA_INST_RECORD *psRecord);
void EncodeISPReadRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                      ISA_INST_RECORD *psRecord);
void EncodeTessWriteRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                        ISA_INST_RECORD *psRecord);
// ISA_POUTW, ISA_POUTR
void EncodePixelOutputWrite(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                            ISA_INST_RECORD *psRecord);
void EncodePixelBlend(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                      ISA_INST_RECORD *psRecord);
void EncodePixelOutputRead(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                           ISA_INST_RECORD *psRecord);
// ISA_SMP, ISA_SFU, ISA_GTA
void EncodeSample(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                  ISA_INST_RECORD *psRecord);
void EncodeSpecialFunction(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                           ISA_INST_RECORD *psRecord);
void EncodeTextureAddressRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                             ISA_INST_RECORD *psRecord);
// ISA_CTRL
void EncodeLoadImmediate(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                         ISA_INST_RECORD *psRecord);
void EncodePhaseRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                    ISA_INST_RECORD *psRecord);
void EncodeBranchRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                     ISA_INST_RECORD *psRecord);
void EncodeCallRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                   ISA_INST_RECORD *psRecord);
void EncodeJumpThroughRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                          ISA_INST_RECORD *psRecord);
void EncodeControlRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                      ISA_INST_RECORD *psRecord);
void EncodeOverlapWaitRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                          ISA_INST_RECORD *psRecord);
void EncodeMutexRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                    ISA_INST_RECORD *psRecord);
// ISA_CND
void EncodeConditional(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                       ISA_INST_RECORD *psRecord);
void EncodeCounterRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                      ISA_INST_RECORD *psRecord);
// ISA_LMATOM
void EncodeLocalMemAtomic(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                          ISA_INST_RECORD *psRecord);

#endif // ZOR_BACKEND_ASM_H
