// Register-bank rules: which registers each source and destination slot of an
// instruction can address once it is encoded, up to which register number,
// and the rewrites that make an operand fit its slot.
#ifndef ZOR_IR_BANK_RULES_H
#define ZOR_IR_BANK_RULES_H

#include "hw/hw_limits.h"
#include "ir/inst.h"

struct CODEBLOCK_TAG;
struct TREE_MAP_TAG;

// Asks about every register number of a type at once.
#define ANY_REG_NUMBER 0xFFFFFFFFU

// How far an operand is from fitting its slot.
typedef enum ARG_STATUS_TAG : ZEL_UINT32 {
	ARG_STATUS_VALID = 0,
	// The type fits the slot, the number does not.
	ARG_STATUS_WRONG_NUMBER = 1,
	// Not even register 0 of the type fits.
	ARG_STATUS_INVALID = 2,
} ARG_STATUS;

// The hardware bank a register type is encoded in, or ISA_REGISTER_BANK_NONE.
ZEL_UINT32 GetRegTypeHwBank(ZEL_UINT32 eType);

// Whether a register fits a slot whose limits pfSlotLimit gives, the run it
// belongs to starting at register uGroupOffset. With puMaxHwRegNumber the
// largest usable number is written when it fits (-1: no limit).
ZEL_BOOL CheckBankForSlot(ZOR_STATE *psState, PFN_HWASM_SLOT_MAX_OFFSET pfSlotLimit, ZEL_UINT32 uGroupOffset,
                          ZEL_UINT32 eType, ZEL_UINT32 uNumber, ZEL_UINT32 *puMaxHwRegNumber);

// Sources. A temporary is asked with ANY_REG_NUMBER and no limit.
ZEL_BOOL CanUseSrcWithLimit(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, ZEL_UINT32 eType,
                            ZEL_UINT32 uNumber, ZEL_UINT32 *puMaxHwRegNumber);
ZEL_BOOL CanUseSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, ZEL_UINT32 eType, ZEL_UINT32 uNumber);
// The operand resolved to the register it will occupy.
ZEL_BOOL CanUseSrcArg(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, const ARG *psArg);

// Destinations: eArgType is the operand's own type, eHwType the type it will occupy.
ZEL_BOOL CanUseDest(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx, ZEL_UINT32 eArgType,
                    ZEL_UINT32 eHwType, ZEL_UINT32 uNumber, ZEL_UINT32 *puMaxHwRegNumber);
ZEL_BOOL CanUseDestArg(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx, const ARG *psArg);

ARG_STATUS GetArgStatus(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uIdx, ZEL_BOOL bDest);

// Bit t set for each register type t the slot accepts with some number.
ZEL_UINT32 GetSrcRegTypeMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg);
ZEL_UINT32 GetDestRegTypeMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx);

// Whether source slot uSlot (0 to 4) of a grouped bitwise instruction accepts
// the register.
ZEL_BOOL CheckBankForIndexedSlot(ZOR_STATE *psState, ZEL_UINT32 uSlot, ZEL_UINT32 eType, ZEL_UINT32 uNumber,
                                 ZEL_UINT32 *puMaxHwRegNumber);

// Bank assignment's first step: immediates and hardware constants that their
// slots refuse become a hardware constant, a shared register or a register.
void LegaliseImmediateSources(ZOR_STATE *psState, INST *psInst, struct TREE_MAP_TAG *psBankFixState);

// A move of psSrc into psDest whose opcode suits the register psSrc occupies.
INST *EmitMoveFromSrc(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst,
                      INST *psInsertBefore, const ARG *psDest, const ARG *psSrc);
// A move of psSrc into psDest whose opcode suits the register psDest occupies.
INST *EmitMoveToDest(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst,
                     INST *psInsertBefore, const ARG *psDest, const ARG *psSrc);

// Makes an indexed access whose register-array or hardware-register operand
// is out of its slot's reach address it through the index instead.
void LegaliseIndexedArgs(ZOR_STATE *psState, INST *psInst);

#endif // ZOR_IR_BANK_RULES_H
