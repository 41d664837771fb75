/*
 * Answers whether a register may stand in a given source or destination slot of an instruction,
 * and rewrites instructions whose registers do not fit. A question is packed into a BANK_QUERY and
 * sent by opcode to a rule; rules that rest on a hardware limit go through CheckBankForSlot, which
 * asks the slot's limit function for the largest number of the register's bank. Temporaries have
 * no number yet, so they are asked about by type, without a limit pointer. GetArgStatus tells a
 * wrong type from a wrong number, and LegaliseIndexedArgs uses that to move an out-of-reach number
 * into the index operand. The index it leaves may be an immediate the slot refuses, so immediates
 * have to be made legal after it, as LegaliseImmediateSources does.
 */
#include "ir/bank_rules.h"

#include "base/state_flags.h"
#include "ir/arg_precolour.h"
#include "ir/bank_fix.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/group_bitwise.h"
#include "ir/hw_moves.h"
#include "ir/inst_copy.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/test_type.h"

// The limit sets the rules rely on, as the assembler's slot kinds.
#define LIMITS_A HWASM_SLOT_KIND_34
// The value indexes g_apfnHwAsmSlotMaxOffset, so a set stands for one limit function: given a
// bank, it returns the largest register number the slot can encode, or -1 when the slot does not
// take that bank.
#define LIMITS_B HWASM_SLOT_KIND_31
#define LIMITS_C HWASM_SLOT_KIND_30
#define LIMITS_D HWASM_SLOT_KIND_29
#define LIMITS_E HWASM_SLOT_KIND_24
#define LIMITS_F HWASM_SLOT_KIND_35
#define LIMITS_G HWASM_SLOT_KIND_26
#define LIMITS_H HWASM_SLOT_KIND_6
#define LIMITS_I HWASM_SLOT_KIND_33
#define LIMITS_J HWASM_SLOT_KIND_13
#define LIMITS_K HWASM_SLOT_KIND_10
#define LIMITS_L HWASM_SLOT_KIND_16
#define LIMITS_M HWASM_SLOT_KIND_5
#define LIMITS_N HWASM_SLOT_KIND_21
#define LIMITS_O HWASM_SLOT_KIND_22
#define LIMITS_P HWASM_SLOT_KIND_9
#define LIMITS_Q HWASM_SLOT_KIND_8
#define LIMITS_R HWASM_SLOT_KIND_7
#define LIMITS_S HWASM_SLOT_KIND_17
#define LIMITS_T HWASM_SLOT_KIND_18
#define LIMITS_U HWASM_SLOT_KIND_12
#define LIMITS_V HWASM_SLOT_KIND_2
#define LIMITS_W HWASM_SLOT_KIND_11
#define LIMITS_X HWASM_SLOT_KIND_23
#define LIMITS_Y HWASM_SLOT_KIND_25
#define LIMITS_Z HWASM_SLOT_KIND_28
#define LIMITS_AA HWASM_SLOT_KIND_32
#define LIMITS_AB HWASM_SLOT_KIND_27
#define LIMITS_AC HWASM_SLOT_KIND_14

// Operand layouts the legalisation relies on.
#define AF32_MASKSOURCE_ARGINDEX 1U
#define PROGPACK_DATA_START_ARG 1U
// Counts source 0 as well, so the data sources are 1 to 4.
#define PROGPACK_ARG_COUNT 5U
#define GTA_STATE_IMAGE_OFFSET_ARG_INDEX 5U
#define PSB_BLEND_ARG_POUT_OUTDEP 6U
#define DOT_INTRIN_NUM_PRODUCTS 2U
// The second operands follow source 0 and 2 + uLength sources of the first group. With uLength 4
// they start at source 7 and, at two per element, end at source 14.
#define DOT_INTRIN_ARG_B_START(uLength) (3U + (uLength))
#define IDXRW_INDEX_ARGINDEX 1U
#define IDXRW_OPERAND_ARGINDEX 2U
#define IDXRW_NEWINDEX_DESTIDX 1U
#define IDXRW_TEST_DESTIDX 2U
#define LDST_INDEX_ARGINDEX 5U
// Stored data runs from this source to the last one, so the number of data registers is the
// argument count minus 12.
#define ST_DATA_START_ARGINDEX 12U
#define LMATOM_DESTLM_DESTIDX 0U
#define LMATOM_SRCLM_SRCIDX 0U
#define LMATOM_INDEX_ARGINDEX 1U
#define LMATOM_OP_CMPXCHG 11U
#define MEMATOM_OP_CMPXCHG 11U
// Test operations of indexed moves with their own comparison value.
#define ISA_MOV_TST_OP_FIRST_WITH_OPERAND 3U
// Operations 0 to 2 compare with zero and 3 to 8 with the operand source. The table in
// SplitIdxRWTest has one entry for each and must keep this order.
#define ISA_MOV_TST_OP_COUNT 9U

// One question to the rules: a register, and where to put its limit.
typedef struct BANK_QUERY_TAG {
	// The hardware register type, which for a pre-coloured argument may differ from the type the
	// argument itself has.
	ZEL_UINT32 eType;
	// ANY_REG_NUMBER asks about the type alone: whether some register of it would fit.
	ZEL_UINT32 uNumber;
	// May be null when the caller wants a yes or no. It has to be null for a temporary, which has
	// no numbered limit to report.
	ZEL_UINT32 *puMax;
} BANK_QUERY;

// Gives the bank number the slot limit functions expect. Types outside the list, among them
// predicates, temporaries and unused arguments, give ISA_REGISTER_BANK_NONE, which
// CheckBankForSlot refuses; a rule that wants to accept a predicate or an unused argument must
// therefore do so before it asks for limits.
ZEL_UINT32 GetRegTypeHwBank(ZEL_UINT32 eType)
{
	switch (eType) {
	case ZOR_REGTYPE_INTERNAL: return 1;
	case ZOR_REGTYPE_SLOT: return 2;
	case ZOR_REGTYPE_PIXEL_OUTPUT: return 3;
	case ZOR_REGTYPE_HWTEMP: return 4;
	case ZOR_REGTYPE_VERTEX_INPUT: return 5;
	case ZOR_REGTYPE_COEFFICIENT: return 6;
	case ZOR_REGTYPE_SHARED: return 7;
	case ZOR_REGTYPE_HWCONST: return 8;
	case ZOR_REGTYPE_LOCAL_MEM: return 9;
	case ZOR_REGTYPE_SPECIAL_REGISTER: return 10;
	case ZOR_REGTYPE_EMC: return 11;
	case ZOR_REGTYPE_IMMEDIATE: return ISA_REGISTER_BANK_IMM;
	default: return ISA_REGISTER_BANK_NONE;
	}
}

// The core test behind the limit sets. uGroupOffset is the position of the register in a run whose
// first register is what the slot encodes, so the range shifts with it. With a slot limit of 127
// and an offset of 2, registers 2 to 129 fit: 129 - 2 is 127, while 1 would put the start of the
// run below zero.
ZEL_BOOL CheckBankForSlot(ZOR_STATE *psState, PFN_HWASM_SLOT_MAX_OFFSET pfSlotLimit, ZEL_UINT32 uGroupOffset,
                          ZEL_UINT32 eType, ZEL_UINT32 uNumber, ZEL_UINT32 *puMaxHwRegNumber)
{
	if (eType == ZOR_REGTYPE_TEMP) {
		// A temporary is judged before allocation, so a number or a request for a limit would have
		// no meaning here.
		ZOR_ASSERT_TEXT(uNumber == ANY_REG_NUMBER, "uMaxHwRegNumber == ANY_REG_NUMBER");
		ZOR_ASSERT(puMaxHwRegNumber == NULL);
		// The banks allocation may give a temporary, in the order it tries them.
		static const ZEL_UINT32 auTempBanks[] = {1, 2, 4, 5};
		for (ZEL_UINT32 uBank : auTempBanks) {
			// With internal registers barred from allocation, a slot that takes bank 1 and none of
			// the other three must refuse temporaries, or allocation would have no bank left for
			// them.
			if (uBank == 1 && (psState->uCompilerFlags2 & TV2_NO_INTERNALREGS_ALLOC) != 0) {
				continue;
			}
			// One usable bank is enough. The answer says that a place exists, not that whichever
			// bank allocation picks will do.
			if (pfSlotLimit(uBank) != -1) {
				return ZEL_TRUE;
			}
		}
		return ZEL_FALSE;
	}
	// A value that was not written can be read from anywhere, so it fits any slot that reaches
	// this function. Code that must treat such values differently, like EmitMoveFromSrc, has to
	// test for them first.
	if (eType == ZOR_REGTYPE_UNINITIALIZED) {
		if (puMaxHwRegNumber != nullptr) {
			*puMaxHwRegNumber = 0;
		}
		return ZEL_TRUE;
	}
	ZEL_UINT32 uBank = GetRegTypeHwBank(eType);
	if (uBank == ISA_REGISTER_BANK_NONE) {
		return ZEL_FALSE;
	}
	ZEL_INT32 iMaxOffset = pfSlotLimit(uBank);
	// This test must come before the conversion to unsigned below, where -1 would become the
	// largest possible limit.
	if (iMaxOffset == -1) {
		return ZEL_FALSE;
	}
	ZOR_ASSERT(iMaxOffset >= 0);
	ZEL_UINT32 uMaxOffset = static_cast<ZEL_UINT32>(iMaxOffset);
	if (puMaxHwRegNumber != nullptr) {
		// Catches unsigned wrap-around of the sum, which would report a tiny limit for a large
		// one.
		ZOR_ASSERT((uMaxOffset + uGroupOffset) >= uMaxOffset);
		*puMaxHwRegNumber = uGroupOffset + uMaxOffset;
	}
	// The type fits and there is no number to compare. The limit has already been written, so a
	// caller can ask with ANY_REG_NUMBER to learn how far the slot reaches.
	if (uNumber == ANY_REG_NUMBER) {
		return ZEL_TRUE;
	}
	// Keeps the subtraction below from wrapping: number 1 at offset 2 would otherwise become a
	// huge value instead of being refused as a run that starts before register 0.
	if (uNumber < uGroupOffset) {
		return ZEL_FALSE;
	}
	return (uNumber - uGroupOffset) <= uMaxOffset ? ZEL_TRUE : ZEL_FALSE;
}

/*
 * Rule helpers. Each answers for one query and, when it accepts, writes the
 * limit the caller asked for.
 */

static ZEL_BOOL Accept(const BANK_QUERY *psQuery, ZEL_UINT32 uLimit)
{
	// Writing the limit is tied to accepting, so a rule that refuses through a plain return leaves
	// the caller's variable as it was.
	if (psQuery->puMax != nullptr) {
		*psQuery->puMax = uLimit;
	}
	return ZEL_TRUE;
}

// Asks the limit set eSet about the query. uGroupOffset is the register's place in its run, and 0
// for a slot that stands alone.
static ZEL_BOOL Limits(ZOR_STATE *psState, const BANK_QUERY *psQuery, HWASM_SLOT_KIND eSet, ZEL_UINT32 uGroupOffset)
{
	return CheckBankForSlot(psState, g_apfnHwAsmSlotMaxOffset[eSet], uGroupOffset, psQuery->eType, psQuery->uNumber,
	                        psQuery->puMax);
}

static ZEL_BOOL IsType(const BANK_QUERY *psQuery, ZEL_UINT32 eType)
{
	return psQuery->eType == eType ? ZEL_TRUE : ZEL_FALSE;
}

// A register of the type whose number is at most uMax (any number fits the question).
static ZEL_BOOL TypeUpTo(const BANK_QUERY *psQuery, ZEL_UINT32 eType, ZEL_UINT32 uMax)
{
	if (psQuery->eType != eType) {
		return ZEL_FALSE;
	}
	// The comparison has to skip ANY_REG_NUMBER, which stands for no particular register and must
	// not be measured against uMax.
	if (psQuery->uNumber != ANY_REG_NUMBER && psQuery->uNumber > uMax) {
		return ZEL_FALSE;
	}
	return Accept(psQuery, uMax);
}

// Accepts by type and ignores the number. uLimit is what a caller asking for a limit gets back;
// rules whose type has no useful largest number pass ZOR_UNDEF.
static ZEL_BOOL OnlyType(const BANK_QUERY *psQuery, ZEL_UINT32 eType, ZEL_UINT32 uLimit)
{
	return IsType(psQuery, eType) ? Accept(psQuery, uLimit) : ZEL_FALSE;
}

static ZEL_BOOL PredicateOnly(const BANK_QUERY *psQuery)
{
	return OnlyType(psQuery, ZOR_REGTYPE_PREDICATE, ZOR_UNDEF);
}

static ZEL_BOOL UnusedOnly(const BANK_QUERY *psQuery)
{
	return OnlyType(psQuery, ZOR_REGTYPE_UNUSEDSOURCE, ZOR_UNDEF);
}

static ZEL_BOOL ImmediateOrPredicate(const BANK_QUERY *psQuery)
{
	if (IsType(psQuery, ZOR_REGTYPE_IMMEDIATE) || IsType(psQuery, ZOR_REGTYPE_PREDICATE)) {
		return Accept(psQuery, ZOR_UNDEF);
	}
	return ZEL_FALSE;
}

// Accepts the unused type of both directions because source rules and destination rules share this
// helper.
static ZEL_BOOL PredicateOrUnused(const BANK_QUERY *psQuery)
{
	if (IsType(psQuery, ZOR_REGTYPE_PREDICATE) || IsType(psQuery, ZOR_REGTYPE_UNUSEDSOURCE) ||
	    IsType(psQuery, ZOR_REGTYPE_UNUSEDDEST)) {
		return Accept(psQuery, ZOR_UNDEF);
	}
	return ZEL_FALSE;
}

// An unused source has no hardware bank and Limits would refuse it, so optional slots must accept
// it here first.
static ZEL_BOOL UnusedOr(ZOR_STATE *psState, const BANK_QUERY *psQuery, HWASM_SLOT_KIND eSet, ZEL_UINT32 uGroupOffset)
{
	if (IsType(psQuery, ZOR_REGTYPE_UNUSEDSOURCE)) {
		return Accept(psQuery, ZOR_UNDEF);
	}
	return Limits(psState, psQuery, eSet, uGroupOffset);
}

// The destination twin of UnusedOr: an unwanted result is accepted before the bank test, which
// would refuse it for having no bank.
static ZEL_BOOL UnusedDestOr(ZOR_STATE *psState, const BANK_QUERY *psQuery, HWASM_SLOT_KIND eSet,
                             ZEL_UINT32 uGroupOffset)
{
	if (IsType(psQuery, ZOR_REGTYPE_UNUSEDDEST)) {
		return Accept(psQuery, ZOR_UNDEF);
	}
	return Limits(psState, psQuery, eSet, uGroupOffset);
}

// Temporaries and the registers they are allocated in directly.
static ZEL_BOOL IsTempLike(ZEL_UINT32 eType)
{
	return (eType == ZOR_REGTYPE_TEMP || eType == ZOR_REGTYPE_VERTEX_INPUT || eType == ZOR_REGTYPE_HWTEMP) ? ZEL_TRUE
	                                                                                                       : ZEL_FALSE;
}

// Narrows a limit set to registers a temporary may live in. The set alone might also take other
// banks, such as shared registers, which the instructions using this helper do not accept.
static ZEL_BOOL TempLikeOnly(ZOR_STATE *psState, const BANK_QUERY *psQuery, HWASM_SLOT_KIND eSet,
                             ZEL_UINT32 uGroupOffset)
{
	if (!IsTempLike(psQuery->eType)) {
		return ZEL_FALSE;
	}
	return Limits(psState, psQuery, eSet, uGroupOffset);
}

// A run of shared registers that must start at uGroupOffset plus a multiple
// of uStride: the number must sit on the stride, and the limit is rounded down
// onto it.
static ZEL_BOOL SharedOnStride(ZOR_STATE *psState, const BANK_QUERY *psQuery, HWASM_SLOT_KIND eSet,
                               ZEL_UINT32 uGroupOffset, ZEL_UINT32 uStride)
{
	ZEL_UINT32 uMaxHwRegNumber = 0;
	BANK_QUERY sQuery = *psQuery;
	// The limit goes to a local first, because it may still be rounded and the stride may yet
	// refuse the register. The caller's variable is written on success alone.
	sQuery.puMax = psQuery->puMax != nullptr ? &uMaxHwRegNumber : nullptr;
	if (!Limits(psState, &sQuery, eSet, uGroupOffset)) {
		return ZEL_FALSE;
	}
	// The stride binds shared registers only; a temporary or another bank keeps the plain answer
	// of the limit set.
	if (psQuery->eType == ZOR_REGTYPE_SHARED) {
		// The distance is measured from the register's place in the run. At offset 1 and stride 2,
		// register 3 passes since 3 - 1 is even, and register 4 is refused. The comparison with
		// uGroupOffset comes first so that the subtraction cannot wrap.
		if (psQuery->uNumber != ANY_REG_NUMBER &&
		    (psQuery->uNumber < uGroupOffset || ((psQuery->uNumber - uGroupOffset) % uStride) != 0)) {
			return ZEL_FALSE;
		}
		if (psQuery->puMax != nullptr) {
			ZOR_ASSERT(uMaxHwRegNumber >= uGroupOffset);
			// Rounds down to a register that passes the test above. At offset 1 and stride 2, a
			// limit of 128 gives 1 + (127 / 2) * 2 = 127. Without this a caller could be told a
			// limit that is itself refused.
			uMaxHwRegNumber = uGroupOffset + ((uMaxHwRegNumber - uGroupOffset) / uStride) * uStride;
		}
	}
	if (psQuery->puMax != nullptr) {
		*psQuery->puMax = uMaxHwRegNumber;
	}
	return ZEL_TRUE;
}

// One register of a memory address pair.
static ZEL_BOOL CheckAddressArg(ZOR_STATE *psState, const INST *psInst, const BANK_QUERY *psQuery,
                                ZEL_UINT32 uGroupOffset)
{
	// A texel store is narrower than the limit set: its address has to sit in a temporary or in a
	// register temporaries are allocated in.
	if (psInst->eOpcode == IST_TEXEL && !IsTempLike(psQuery->eType)) {
		return ZEL_FALSE;
	}
	// With stride 2, a shared address pair has its first half on an even number and its second on
	// the odd number after it.
	return SharedOnStride(psState, psQuery, LIMITS_P, uGroupOffset, 2);
}

// One register of a burst's run.
static ZEL_BOOL CheckBurstGroupArg(ZOR_STATE *psState, const BANK_QUERY *psQuery, ZEL_UINT32 uGroupOffset)
{
	if (IsType(psQuery, ZOR_REGTYPE_UNUSEDSOURCE)) {
		return Accept(psQuery, ZOR_UNDEF);
	}
	// A shared run must start on a multiple of four; its later registers are measured from that
	// start through uGroupOffset.
	return SharedOnStride(psState, psQuery, LIMITS_R, uGroupOffset, 4);
}

// The dynamic offset of a memory access.
static ZEL_BOOL CheckAddressOffsetArg(ZOR_STATE *psState, const INST *psInst, const BANK_QUERY *psQuery)
{
	if (psInst->eOpcode == ISTTILED && !IsTempLike(psQuery->eType)) {
		return ZEL_FALSE;
	}
	// The one immediate offset taken is 0. Another value has to come from a register, so a caller
	// that builds a constant offset must expect it to be refused here.
	if (IsType(psQuery, ZOR_REGTYPE_IMMEDIATE)) {
		return TypeUpTo(psQuery, ZOR_REGTYPE_IMMEDIATE, 0);
	}
	return Limits(psState, psQuery, LIMITS_K, 0);
}

// The temporary case writes no limit, which is sound because CanUseSrcWithLimit asserts that a
// question about a temporary comes without a limit pointer.
static ZEL_BOOL CheckSlotOrUnusedArg(const BANK_QUERY *psQuery)
{
	switch (psQuery->eType) {
	case ZOR_REGTYPE_SLOT:
		return TypeUpTo(psQuery, ZOR_REGTYPE_SLOT, 4);
	case ZOR_REGTYPE_UNUSEDSOURCE:
		return Accept(psQuery, ZOR_UNDEF);
	case ZOR_REGTYPE_TEMP:
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

// The burst length (in bytes) of a memory access.
static ZEL_BOOL CheckStoreBurstArg(ZOR_STATE *psState, const INST *psInst, const BANK_QUERY *psQuery)
{
	// A tiled store takes exactly 4 or 8. The limit reported for an unknown number is 8, yet the
	// numbers between the two are refused, so a value picked from the limit has to be asked about
	// again.
	if (psInst->eOpcode == ISTTILED) {
		if (!IsType(psQuery, ZOR_REGTYPE_IMMEDIATE)) {
			return ZEL_FALSE;
		}
		if (psQuery->uNumber == ANY_REG_NUMBER) {
			return Accept(psQuery, 8);
		}
		if (psQuery->uNumber == 4 || psQuery->uNumber == 8) {
			return Accept(psQuery, psQuery->uNumber);
		}
		return ZEL_FALSE;
	}
	if (psInst->eOpcode == IST_TEXEL) {
		return UnusedOnly(psQuery);
	}
	// The largest burst is encoded apart from the immediate field.
	if (IsType(psQuery, ZOR_REGTYPE_IMMEDIATE) && psQuery->uNumber == 2048) {
		return Accept(psQuery, 2048);
	}
	// Both burst slots have the limits of set J.
	return Limits(psState, psQuery, LIMITS_J, 0);
}

// Takes the slot number and no instruction, which lets CheckBankForIndexedSlot ask the same
// question before an instruction exists.
static ZEL_BOOL CheckGroupBitwiseArg(ZOR_STATE *psState, ZEL_UINT32 uArg, const BANK_QUERY *psQuery)
{
	switch (uArg) {
	case 0:
	case 1:
		return Limits(psState, psQuery, LIMITS_B, 0);
	case 2:
		return Limits(psState, psQuery, LIMITS_G, 0);
	case 3:
		return Limits(psState, psQuery, LIMITS_D, 0);
	case 4:
		return PredicateOrUnused(psQuery);
	default:
		ZOR_UNREACHABLE();
	}
}

// Opcodes without slot rules: every register, up to the largest number of its type.
static ZEL_BOOL AnyRegister(ZOR_STATE *psState, const BANK_QUERY *psQuery)
{
	// Without a limit pointer each type and number is accepted. With one, the register is still
	// accepted and its number is not compared; a caller that cares has to compare it with the
	// limit.
	if (psQuery->puMax == nullptr) {
		return ZEL_TRUE;
	}
	ZEL_UINT32 uLimit;
	switch (psQuery->eType) {
	case ZOR_REGTYPE_VERTEX_INPUT: uLimit = 127; break;
	case ZOR_REGTYPE_COEFFICIENT: uLimit = 395; break;
	case ZOR_REGTYPE_SHARED: uLimit = 5119; break;
	case ZOR_REGTYPE_HWCONST: uLimit = 127; break;
	case ZOR_REGTYPE_SPECIAL_REGISTER: uLimit = 59; break;
	case ZOR_REGTYPE_INTERNAL: uLimit = 1; break;
	case ZOR_REGTYPE_SLOT: uLimit = 3; break;
	case ZOR_REGTYPE_HWTEMP: uLimit = 255; break;
	case ZOR_REGTYPE_LOCAL_MEM: uLimit = 7167; break;
	case ZOR_REGTYPE_PIXEL_OUTPUT:
	case ZOR_REGTYPE_IMMEDIATE: uLimit = ZOR_UNDEF; break;
	case ZOR_REGTYPE_PREDICATE:
	case ZOR_REGTYPE_EMC: uLimit = 0; break;
	case ZOR_REGTYPE_UNUSEDSOURCE:
	case ZOR_REGTYPE_UNUSEDDEST: uLimit = 0xFFFFFFFEU; break;
	// A type missing from this table is an internal error, but one that shows up only when a limit
	// is asked for.
	default: ZOR_UNREACHABLE();
	}
	return Accept(psQuery, uLimit);
}

// These opcodes share the four-source layout of CheckCndSrc. The ICNDEND kind has two sources and
// other meanings for them, so it is handled in the main switch and must not be added here.
static ZEL_BOOL IsCndFamilySrcOpcode(IOPCODE eOpcode)
{
	switch (eOpcode) {
	case ICNDST:
	case ICNDEF:
	case ICNDSM:
	case ICNDLT:
	case ICNDSTSWITCH:
	case ICNDSMSWITCH:
	case ICNDSTLOOP:
	case ICNDEFLOOP:
	case ICNDSMDISCARD:
	case ICNDSTDISCARD:
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

/*
 * Source rules of the opcodes whose slots are more than a limit set.
 */

static ZEL_BOOL CheckLdSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, const BANK_QUERY *psQuery)
{
	switch (uArg) {
	case 0:
	case 1:
		// The source number doubles as the position in the address pair, since the pair starts at
		// source 0.
		return CheckAddressArg(psState, psInst, psQuery, uArg);
	case 2:
		return CheckAddressOffsetArg(psState, psInst, psQuery);
	case 3:
		return CheckStoreBurstArg(psState, psInst, psQuery);
	case 4:
	case 7:
		return Limits(psState, psQuery, LIMITS_J, 0);
	case 5:
		return CheckSlotOrUnusedArg(psQuery);
	case 6:
		return UnusedOnly(psQuery);
	case 8:
	case 9:
	case 10:
		// Sources 8 to 10 form one run, so the position in it is counted from source 8.
		return CheckBurstGroupArg(psState, psQuery, uArg - 8);
	case 11:
		if (IsType(psQuery, ZOR_REGTYPE_IMMEDIATE) || IsType(psQuery, ZOR_REGTYPE_UNUSEDSOURCE)) {
			return Accept(psQuery, ZOR_UNDEF);
		}
		return ZEL_FALSE;
	default:
		ZOR_UNREACHABLE();
	}
}

// Flat loads do not use the address rules of ILD: the address goes through a plain limit set
// without the stride on shared registers.
static ZEL_BOOL CheckFlatLdSrc(ZOR_STATE *psState, ZEL_UINT32 uArg, const BANK_QUERY *psQuery)
{
	switch (uArg) {
	case 0:
	case 1:
		return Limits(psState, psQuery, LIMITS_E, 0);
	case 2:
		return UnusedOr(psState, psQuery, LIMITS_K, 0);
	case 3:
	case 4:
	case 7:
		return Limits(psState, psQuery, LIMITS_J, 0);
	case 5:
		// A type other than the unused one trips the assertion instead of getting a refusal, so
		// this source must not be probed with several types, as GetSrcRegTypeMask does.
		ZOR_ASSERT_TEXT(psQuery->eType == ZOR_REGTYPE_UNUSEDSOURCE, "eType == ZOR_REGTYPE_UNUSEDSOURCE");
		return Accept(psQuery, ZOR_UNDEF);
	case 6:
		return PredicateOrUnused(psQuery);
	case 8:
	case 9:
	case 10:
		return CheckBurstGroupArg(psState, psQuery, uArg - 8);
	default:
		ZOR_UNREACHABLE();
	}
}

// Covers plain, flat, moved-local, moved-private, tiled and texel stores, which share one
// numbering of sources. The variants differ in which sources must be unused and in the address
// rule, so the opcode is tested again inside several cases.
static ZEL_BOOL CheckStoreSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, const BANK_QUERY *psQuery)
{
	IOPCODE eOpcode = psInst->eOpcode;
	ZOR_ASSERT(psInst->eOpcode == IST || psInst->eOpcode == ISTFLAT || psInst->eOpcode == ISTFLATGLOBAL ||
	           psInst->eOpcode == ISTMOVLOCAL || psInst->eOpcode == ISTMOVPRIVATE || psInst->eOpcode == ISTTILED ||
	           psInst->eOpcode == IST_TEXEL);
	ZEL_BOOL bTiledOrTexel = (eOpcode == ISTTILED || eOpcode == IST_TEXEL) ? ZEL_TRUE : ZEL_FALSE;
	switch (uArg) {
	case 0:
		return CheckStoreBurstArg(psState, psInst, psQuery);
	case 1:
		// Tiled stores accept just the immediate 1 here, texel stores demand an unused source, and
		// the remaining kinds follow a limit set.
		if (eOpcode == ISTTILED) {
			if (IsType(psQuery, ZOR_REGTYPE_IMMEDIATE) &&
			    (psQuery->uNumber == 1 || psQuery->uNumber == ANY_REG_NUMBER)) {
				return Accept(psQuery, 1);
			}
			return ZEL_FALSE;
		}
		if (eOpcode == IST_TEXEL) {
			return UnusedOnly(psQuery);
		}
		return Limits(psState, psQuery, LIMITS_J, 0);
	case 2:
	case 3:
		// Flat and moved stores skip the stride of shared address pairs and follow set E instead.
		// The position uArg - 2 makes source 3 the register after source 2.
		if (eOpcode == IST || bTiledOrTexel) {
			return CheckAddressArg(psState, psInst, psQuery, uArg - 2);
		}
		return Limits(psState, psQuery, LIMITS_E, uArg - 2);
	case 4:
		return CheckAddressOffsetArg(psState, psInst, psQuery);
	case 5:
		return CheckSlotOrUnusedArg(psQuery);
	case 6:
		return PredicateOrUnused(psQuery);
	case 7:
		return bTiledOrTexel ? UnusedOnly(psQuery) : Limits(psState, psQuery, LIMITS_J, 0);
	case 8:
	case 9:
	case 10:
		return CheckBurstGroupArg(psState, psQuery, uArg - 8);
	case 11:
		if (IsType(psQuery, ZOR_REGTYPE_IMMEDIATE) || IsType(psQuery, ZOR_REGTYPE_UNUSEDSOURCE)) {
			return Accept(psQuery, ZOR_UNDEF);
		}
		return ZEL_FALSE;
	default:
		// Every source from 12 up is stored data and one run: source 14 is at position 2 and must
		// be two registers above the start. ST_DATA_START_ARGINDEX also serves
		// LegaliseIndexedArgs, so both must agree on it.
		return Limits(psState, psQuery, LIMITS_L, uArg - ST_DATA_START_ARGINDEX);
	}
}

// Source 0 is a conversion word, 1 the index, 2 an optional source, and the rest are one run of
// data.
static ZEL_BOOL CheckMovHwSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, const BANK_QUERY *psQuery)
{
	switch (uArg) {
	case 0:
		// An immediate is judged by whether it decodes for this instruction, not by its size. The
		// null argument says the decoded form is not wanted.
		if (IsType(psQuery, ZOR_REGTYPE_IMMEDIATE)) {
			if (psQuery->uNumber != ANY_REG_NUMBER &&
			    !DecodeMOVConvWord(psState, psInst, psQuery->uNumber, nullptr)) {
				return ZEL_FALSE;
			}
			// There is no largest word, since validity is not a range, so the number asked about
			// is handed back as the limit.
			return Accept(psQuery, psQuery->uNumber);
		}
		return Limits(psState, psQuery, LIMITS_O, 0);
	case 1:
		return Limits(psState, psQuery, LIMITS_E, 0);
	case 2:
		return UnusedOr(psState, psQuery, LIMITS_N, 0);
	default:
		// Positions are counted from MOVHW_DATA_START_ARGINDEX, because the data registers are
		// consecutive and the slot encodes the first of them.
		return Limits(psState, psQuery, LIMITS_F, uArg - MOVHW_DATA_START_ARGINDEX);
	}
}

static ZEL_BOOL CheckIterationSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, const BANK_QUERY *psQuery)
{
	switch (uArg) {
	case 0:
	case 1:
		return UnusedOr(psState, psQuery, LIMITS_S, 0);
	case 2:
		return UnusedOr(psState, psQuery, LIMITS_M, 0);
	case 3:
		return IsType(psQuery, ZOR_REGTYPE_UNUSEDSOURCE) ? Accept(psQuery, ZOR_UNDEF)
		                                                 : OnlyType(psQuery, ZOR_REGTYPE_WCACHE, ZOR_UNDEF);
	case 4:
		return IsType(psQuery, ZOR_REGTYPE_UNUSEDSOURCE) ? Accept(psQuery, ZOR_UNDEF)
		                                                 : OnlyType(psQuery, ZOR_REGTYPE_POSITION, ZOR_UNDEF);
	case 5:
	case 6:
	case 7:
		// Sources 5 to 7 belong to IFITERATIONP alone and form a run of their own. Sources 8 to 10
		// are a second run under the same limits, each counted from its own start.
		ZOR_ASSERT(psInst->eOpcode == IFITERATIONP);
		return Limits(psState, psQuery, LIMITS_T, uArg - 5);
	case 8:
	case 9:
	case 10:
		return Limits(psState, psQuery, LIMITS_T, uArg - 8);
	default:
		ZOR_UNREACHABLE();
	}
}

static ZEL_BOOL CheckPsbBlendSrc(ZOR_STATE *psState, ZEL_UINT32 uArg, const BANK_QUERY *psQuery)
{
	switch (uArg) {
	case 0:
	case 1:
		return TempLikeOnly(psState, psQuery, LIMITS_P, uArg);
	case 2:
	case 3: {
		if (IsType(psQuery, ZOR_REGTYPE_UNUSEDSOURCE)) {
			return Accept(psQuery, ZOR_UNDEF);
		}
		// Sources 2 and 3 are neighbours, so subtracting the position turns either one into the
		// start of the run, and both are tested on that start.
		ZEL_UINT32 uSrcOffset = uArg - 2;
		ZEL_UINT32 uMaxHwRegNumber = 0;
		BANK_QUERY sQuery = *psQuery;
		// As in SharedOnStride, the limit is collected locally because it may still be lowered
		// before the caller sees it.
		sQuery.puMax = psQuery->puMax != nullptr ? &uMaxHwRegNumber : nullptr;
		if (!Limits(psState, &sQuery, LIMITS_R, uSrcOffset)) {
			return ZEL_FALSE;
		}
		if (psQuery->eType == ZOR_REGTYPE_SHARED) {
			// The blend reads a run of three from each group of four.
			if (psQuery->uNumber != ANY_REG_NUMBER &&
			    (psQuery->uNumber < uSrcOffset || ((psQuery->uNumber - uSrcOffset) % 4) == 3)) {
				return ZEL_FALSE;
			}
			if (psQuery->puMax != nullptr) {
				ZOR_ASSERT(uMaxHwRegNumber >= uSrcOffset);
				// A limit that falls on the refused place is moved down by one, to a register that
				// passes. At offset 1 a limit of 128 gives 127 % 4 = 3, so 127 is reported.
				if (((uMaxHwRegNumber - uSrcOffset) % 4) == 3) {
					uMaxHwRegNumber--;
				}
			}
		}
		return psQuery->puMax != nullptr ? Accept(psQuery, uMaxHwRegNumber) : ZEL_TRUE;
	}
	case 4:
	case 5:
		return Limits(psState, psQuery, LIMITS_W, uArg - 4);
	default:
		ZOR_ASSERT_TEXT(uArg == PSB_BLEND_ARG_POUT_OUTDEP, "uSrc == PSB_BLEND_ARG_POUT_OUTDEP");
		return Accept(psQuery, ZOR_UNDEF);
	}
}

// The expected sources depend on the operation: some operations take no operand, and the
// compare-exchange one takes two.
static ZEL_BOOL CheckLocalMemoryAtomicSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg,
                                          const BANK_QUERY *psQuery)
{
	ZEL_UINT32 eOperation = psInst->u.psLMAtom->eOperation;
	switch (uArg) {
	case 0:
		return Limits(psState, psQuery, LIMITS_V, 0);
	case 1:
		// An immediate index is legal only as 0. LegaliseIndexedArgs can leave a larger one here
		// when it moves an array offset into the index; that source is then refused and still has
		// to be made legal.
		if (IsType(psQuery, ZOR_REGTYPE_IMMEDIATE)) {
			return TypeUpTo(psQuery, ZOR_REGTYPE_IMMEDIATE, 0);
		}
		return UnusedOr(psState, psQuery, LIMITS_K, 0);
	case 2:
		// These operations have no operand, so a register here is refused even if the limit set
		// would take it.
		if (eOperation == 16 || eOperation == 17 || eOperation == 19) {
			return UnusedOnly(psQuery);
		}
		return Limits(psState, psQuery, LIMITS_K, 0);
	case 3:
		// The second compare-exchange operand sits at position 1, directly after the register of
		// source 2. Other operations must leave it unused.
		return eOperation == LMATOM_OP_CMPXCHG ? Limits(psState, psQuery, LIMITS_K, 1) : UnusedOnly(psQuery);
	default:
		// Sources past the fourth exist on the barrier form alone. They name memory and are not
		// encoded with a number, hence no real limit.
		ZOR_ASSERT(psInst->eOpcode == ILMATOM_BARRIER);
		if (IsType(psQuery, ZOR_REGTYPE_LOCAL_MEM) || IsType(psQuery, ZOR_REGTYPE_WHOLEARRAY)) {
			return Accept(psQuery, ZOR_UNDEF);
		}
		return ZEL_FALSE;
	}
}

// The layout depends on the element count. With a count of 4, source 0 has its own set, 1 to 6 use
// set A, and 7 to 14 are the second operands, which may also come from local memory.
static ZEL_BOOL CheckDotIntrinsicSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg,
                                     const BANK_QUERY *psQuery)
{
	ZEL_UINT32 uLength = psInst->u.psDot_Intrin->uCount;
	if (uArg == 0) {
		return Limits(psState, psQuery, LIMITS_E, 0);
	}
	if (uArg < DOT_INTRIN_ARG_B_START(uLength)) {
		return Limits(psState, psQuery, LIMITS_A, 0);
	}
	ZOR_ASSERT(uArg >= DOT_INTRIN_ARG_B_START(uLength) &&
	           uArg < (DOT_INTRIN_ARG_B_START(uLength) + uLength * DOT_INTRIN_NUM_PRODUCTS));
	// Local memory is judged by set F here, whereas sources of the first group go to set A
	// whatever their type.
	if (IsType(psQuery, ZOR_REGTYPE_LOCAL_MEM)) {
		return Limits(psState, psQuery, LIMITS_F, 0);
	}
	return Limits(psState, psQuery, LIMITS_A, 0);
}

// The two operands in sources 3 and 4 are a run: the compare-exchange operation reads both, and
// other operations must leave source 4 unused.
static ZEL_BOOL CheckMemAtomicSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, const BANK_QUERY *psQuery)
{
	switch (uArg) {
	case 0:
	case 1:
		return CheckAddressArg(psState, psInst, psQuery, uArg);
	case 2:
		return CheckAddressOffsetArg(psState, psInst, psQuery);
	case 3:
		return Limits(psState, psQuery, LIMITS_L, 0);
	case 4:
		if (psInst->u.psMemAtomic->eOperation == MEMATOM_OP_CMPXCHG) {
			return Limits(psState, psQuery, LIMITS_L, 1);
		}
		return UnusedOnly(psQuery);
	case 5:
	case 6:
	case 7:
		return UnusedOr(psState, psQuery, LIMITS_R, uArg - 5);
	default:
		ZOR_UNREACHABLE();
	}
}

static ZEL_BOOL CheckSampleSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, const BANK_QUERY *psQuery)
{
	static_assert(SMP_DATA_ARG_START == 0, "sample data starts at source 0");
	ZEL_UINT32 uDataSize = psInst->u.psSmp->uDataSize;
	// The data comes first and is one run. This test precedes the switch because the size varies
	// between instructions, while the sources after it have fixed numbers.
	if (uArg < uDataSize) {
		return Limits(psState, psQuery, LIMITS_K, uArg);
	}
	switch (uArg) {
	case 14:
	case 16:
		return Limits(psState, psQuery, LIMITS_P, 0);
	case 15:
	case 17:
		return Limits(psState, psQuery, LIMITS_Q, 0);
	case 18:
		return Limits(psState, psQuery, LIMITS_R, 0);
	default:
		// Getting here means a source that is neither data nor one of 14 to 18, for instance
		// source 9 with a data size of 4, so the assertion fails by design. Callers must not ask
		// about such gaps.
		ZOR_ASSERT_TEXT(uArg < uDataSize,
		                "IN_RANGE_UINT32(uArg, SMP_DATA_ARG_START, SMP_DATA_ARG_START + psInst->u.psSmp->uDataSize)");
		return ZEL_FALSE;
	}
}

// Which sources are read depends on the instruction's parameters: source 1 with coverage or
// stencil, source 2 with depth. Without them the slot must be unused, so changing a parameter
// means setting the matching source too.
static ZEL_BOOL CheckFeedbackSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, const BANK_QUERY *psQuery)
{
	const ISPFEEDBACK_PARAMS *psParams = psInst->u.psISPFeedback;
	switch (uArg) {
	case 0:
		return PredicateOnly(psQuery);
	case 1:
		if (psParams->bCoverage != 0 || psParams->bStencil != 0) {
			return Limits(psState, psQuery, LIMITS_K, 0);
		}
		return UnusedOnly(psQuery);
	case 2:
		return psParams->bDepth != 0 ? Limits(psState, psQuery, LIMITS_K, 0) : UnusedOnly(psQuery);
	default:
		// IISPCFB has just the first three sources. The extra ones of IISPFEEDBACK carry no bank
		// rule and are accepted as they are.
		ZOR_ASSERT(psInst->eOpcode == IISPFEEDBACK);
		return Accept(psQuery, ZOR_UNDEF);
	}
}

static ZEL_BOOL CheckCndSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, const BANK_QUERY *psQuery)
{
	switch (uArg) {
	case 0:
		return TypeUpTo(psQuery, ZOR_REGTYPE_EMC, 0);
	case 1:
		return ImmediateOrPredicate(psQuery);
	case 2:
		return TypeUpTo(psQuery, ZOR_REGTYPE_IMMEDIATE, 1);
	case 3: {
		IOPCODE eOpcode = psInst->eOpcode;
		// The three ICNDSM opcodes take values up to 2047 in this source; the rest of the family
		// stops at 6.
		ZEL_UINT32 uMax = (eOpcode == ICNDSM || eOpcode == ICNDSMDISCARD || eOpcode == ICNDSMSWITCH) ? 2047U : 6U;
		return TypeUpTo(psQuery, ZOR_REGTYPE_IMMEDIATE, uMax);
	}
	default:
		ZOR_UNREACHABLE();
	}
}

// A list of limit sets per argument; an argument beyond the list is an
// internal error.
static ZEL_BOOL CheckSetsPerArg(ZOR_STATE *psState, ZEL_UINT32 uArg, const BANK_QUERY *psQuery,
                                const HWASM_SLOT_KIND *aeSets, ZEL_UINT32 uCount)
{
	// The list length is the number of sources the opcode can have, so a caller that asks past it
	// has the wrong layout in mind.
	if (uArg >= uCount) {
		ZOR_UNREACHABLE();
	}
	return Limits(psState, psQuery, aeSets[uArg], 0);
}

// Expands to a return, so code after it in the same case is not reached. It expects psState, uArg
// and sQuery in scope. The sets are given in source order, and each source is judged at position
// 0, so it does not suit registers that form a run.
#define SETS_PER_ARG(...)                                                                                        \
	do {                                                                                                         \
		static const HWASM_SLOT_KIND aeSets[] = {__VA_ARGS__};                                                   \
		return CheckSetsPerArg(psState, uArg, &sQuery, aeSets,                                                   \
		                       static_cast<ZEL_UINT32>(sizeof(aeSets) / sizeof(aeSets[0])));                      \
	} while (0)

// The one entry for source rules: it packs the question and hands it on by opcode. The limit is
// written when the answer is yes; after a refusal the caller must not rely on it. Opcodes missing
// from the switch fall through to AnyRegister, so a new opcode with slot limits needs a case here.
ZEL_BOOL CanUseSrcWithLimit(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, ZEL_UINT32 eType,
                            ZEL_UINT32 uNumber, ZEL_UINT32 *puMaxHwRegNumber)
{
	if (eType == ZOR_REGTYPE_TEMP) {
		ZOR_ASSERT_TEXT(uNumber == ANY_REG_NUMBER, "uMaxHwRegNumber == ANY_REG_NUMBER");
		ZOR_ASSERT(puMaxHwRegNumber == NULL);
	}
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	const BANK_QUERY sQuery = {eType, uNumber, puMaxHwRegNumber};
	IOPCODE eOpcode = psInst->eOpcode;

	// Tested ahead of the switch so that the ten opcodes listed in IsCndFamilySrcOpcode need no
	// labels in it.
	if (IsCndFamilySrcOpcode(eOpcode)) {
		return CheckCndSrc(psState, psInst, uArg, &sQuery);
	}

	switch (eOpcode) {
	case IMOV:
	case ISELECT_FIRST_VALID:
	case ISWITCHVALUE:
		ZOR_ASSERT(uArg == 0);
		return Limits(psState, &sQuery, LIMITS_A, 0);

	case IPOUTWRITE:
		if (uArg == 1 && IsType(&sQuery, ZOR_REGTYPE_UNUSEDSOURCE)) {
			return Accept(&sQuery, ZOR_UNDEF);
		}
		// Sources 0 and 1 are a register pair that has to be temporary-like. Later sources have no
		// rule.
		if (uArg <= 1) {
			return TempLikeOnly(psState, &sQuery, LIMITS_P, uArg);
		}
		return Accept(&sQuery, ZOR_UNDEF);

	case IPOUTREAD:
		ZOR_ASSERT(GetArgumentCount(psInst) <= 2);
		ZOR_ASSERT(uArg < GetArgumentCount(psInst));
		return Limits(psState, &sQuery, LIMITS_W, uArg);

	case IMOVPRED:
		return ImmediateOrPredicate(&sQuery);

	case IELEMMOV:
		SETS_PER_ARG(LIMITS_B, LIMITS_D);

	case IFFLUSHDENORM:
	case IFADD:
	case IFMUL:
	case IFMAD:
	case IUDOT8:
		SETS_PER_ARG(LIMITS_A, LIMITS_A, LIMITS_A);

	case IMOVLOAD:
		switch (uArg) {
		case 0: {
			// The hardware adds the index to register 0 of the bank.
			BANK_QUERY sBase = sQuery;
			// A temporary has to keep ANY_REG_NUMBER, as CheckBankForSlot asserts. Other types are
			// asked about as register 0 whatever their number, so a register beyond direct reach
			// passes here; EmitMoveFromSrc relies on this for its last resort.
			if (eType != ZOR_REGTYPE_TEMP) {
				sBase.uNumber = 0;
			}
			return Limits(psState, &sBase, LIMITS_F, 0);
		}
		case 1:
			return Limits(psState, &sQuery, LIMITS_E, 0);
		case 2:
			return Limits(psState, &sQuery, LIMITS_X, 0);
		default:
			ZOR_UNREACHABLE();
		}

	case IIDXLOAD:
	case IIDXSTORE:
		// Unlike IMOVLOAD, the real number of source 0 counts here. That is what makes an array
		// with a large offset fail, and LegaliseIndexedArgs then moves the offset into source 1.
		SETS_PER_ARG(LIMITS_F, LIMITS_E, LIMITS_X);

	case IDIRECTLOAD:
	case ILMREAD:
	case ILMWRITE:
	case IEXECPRED183:
	case IEXECPRED184:
		ZOR_ASSERT(uArg == 0);
		return Limits(psState, &sQuery, LIMITS_F, 0);

	case IBROADCAST:
	case IBROADCAST_SAFE:
		switch (uArg) {
		case 0:
			return Limits(psState, &sQuery, LIMITS_A, 0);
		case 1:
			return PredicateOnly(&sQuery);
		case 2:
			// The third source exists on the safe form alone.
			ZOR_ASSERT(psInst->eOpcode == IBROADCAST_SAFE);
			return Limits(psState, &sQuery, LIMITS_A, 0);
		default:
			ZOR_UNREACHABLE();
		}

	case IFMOV:
	case IFSAT01:
		return Limits(psState, &sQuery, LIMITS_A, 0);

	case ILIMM:
		return OnlyType(&sQuery, ZOR_REGTYPE_IMMEDIATE, ZOR_UNDEF);

	case IMOV_BIT:
	case IREADSPECIAL:
	case IUMOV8:
	case IIMOV8:
	case IUMOV16:
	case IIMOV16:
	case IREV:
	case ILASTSETBIT_D3D:
	case ILASTSETBIT_S:
	case ILASTSETBIT:
	case ICOUNTBITS:
	case IUNORM8_TO_F16:
		ZOR_ASSERT(uArg == 0);
		return Limits(psState, &sQuery, LIMITS_B, 0);

	case IFCOMP:
		SETS_PER_ARG(LIMITS_A, LIMITS_A);

	case IFFRC:
		ZOR_ASSERT(uArg == 0);
		return Limits(psState, &sQuery, LIMITS_A, 0);

	case IOP257:
		return Limits(psState, &sQuery, LIMITS_B, 0);

	case IUADD8:
	case IIADD8:
	case IUADD16:
	case IIADD16:
	case IUADD32:
	case IIADD32:
	case IUMIN8:
	case IUMIN16:
	case IUMIN32:
	case IIMIN8:
	case IIMIN16:
	case IIMIN32:
	case IUMAX8:
	case IUMAX16:
	case IUMAX32:
	case IIMAX8:
	case IIMAX16:
	case IIMAX32:
	case IUCOMPMASK8:
	case IUCOMPMASK16:
	case IUCOMPMASK32:
	case IICOMPMASK8:
	case IICOMPMASK16:
	case IICOMPMASK32:
	case IUCOMP8:
	case IUCOMP16:
	case IUCOMP32:
	case IICOMP8:
	case IICOMP16:
	case IICOMP32:
	case IOP250:
	case IBITOP121:
	case IBITOP137:
	case ISHL:
	case ISHR:
	case IASR:
	case IASR16:
	case IASR8:
	case IROL8:
		SETS_PER_ARG(LIMITS_B, LIMITS_B);

	case IUMUL8:
	case IUMAD8:
	case IIMUL8:
	case IIMAD8:
	case IUMUL16:
	case IUMAD16:
	case IIMUL16:
	case IIMAD16:
		SETS_PER_ARG(LIMITS_B, LIMITS_C, LIMITS_B);

	case IFRCP:
	case IFRSQ:
	case IFLOG:
	case IFLOG_HP:
	case IFEXP:
	case IFSQRT:
	case IFGCMP:
	case IFGEXP:
	case IFSIN:
	case IFCOS:
	case IFATANHP:
		if (uArg != 0) {
			ZOR_ASSERT(uArg == AF32_MASKSOURCE_ARGINDEX);
		}
		return Limits(psState, &sQuery, LIMITS_H, 0);

	// The derivative-style opcodes here take temporary-like registers and nothing else, even where
	// set A would allow more.
	case IFDSX:
	case IFDSY:
	case IFDSX_FINE:
	case IFDSY_FINE:
	case IFDSX_ALT:
	case IFDSY_ALT:
		return TempLikeOnly(psState, &sQuery, LIMITS_A, 0);

	case ILD:
		return CheckLdSrc(psState, psInst, uArg, &sQuery);

	case ILDFLAT:
	case ILDFLATGLOBAL:
	case ILDMOVLOCAL:
	case ILDMOVPRIVATE:
		return CheckFlatLdSrc(psState, uArg, &sQuery);

	case IST:
	case ISTFLAT:
	case ISTFLATGLOBAL:
	case ISTMOVLOCAL:
	case ISTMOVPRIVATE:
	case ISTTILED:
	case IST_TEXEL:
		return CheckStoreSrc(psState, psInst, uArg, &sQuery);

	case IIDF:
		switch (uArg) {
		case 0:
		case 1:
			return CheckAddressArg(psState, psInst, &sQuery, uArg);
		case 2:
			return CheckAddressOffsetArg(psState, psInst, &sQuery);
		default:
			ZOR_UNREACHABLE();
		}

	case IPHAS:
		ZOR_ASSERT(uArg == 0);
		return Limits(psState, &sQuery, LIMITS_M, 0);
	case IPCRESTORE:
		return Limits(psState, &sQuery, LIMITS_M, 0);

	case IPCKF16F32:
		switch (uArg) {
		case 0:
			return UnusedOr(psState, &sQuery, LIMITS_I, 0);
		case 1:
			return Limits(psState, &sQuery, LIMITS_A, 0);
		default:
			ZOR_UNREACHABLE();
		}

	case IPCK:
		// The sources are one consecutive run from source 0, so the source number serves as the
		// position.
		return Limits(psState, &sQuery, LIMITS_F, uArg);

	case IMOVHW:
		return CheckMovHwSrc(psState, psInst, uArg, &sQuery);

	case IPROGPACK:
		if (uArg == 0) {
			return Limits(psState, &sQuery, LIMITS_O, 0);
		}
		ZOR_ASSERT(uArg >= PROGPACK_DATA_START_ARG && uArg < PROGPACK_ARG_COUNT);
		return Limits(psState, &sQuery, LIMITS_F, uArg - PROGPACK_DATA_START_ARG);

	case ISMP:
	case ISMPBIAS:
	case ISMPLOD:
	case ISMPGRAD:
		return CheckSampleSrc(psState, psInst, uArg, &sQuery);

	case IGROUP14:
		// The first uWord0 sources hold data and form a run. Sources from there to 3 must be
		// unused, and sources 4 and 5 have fixed places after them.
		if (uArg < psInst->u.psGroup14->uWord0) {
			return Limits(psState, &sQuery, LIMITS_K, uArg);
		}
		if (uArg < 4) {
			return UnusedOnly(&sQuery);
		}
		if (uArg == 4) {
			return Limits(psState, &sQuery, LIMITS_P, 0);
		}
		ZOR_ASSERT(uArg == GTA_STATE_IMAGE_OFFSET_ARG_INDEX);
		return Limits(psState, &sQuery, LIMITS_Q, 0);

	case IASRMLB:
		SETS_PER_ARG(LIMITS_B, LIMITS_G, LIMITS_B);

	case IROL:
	case IROL16:
		SETS_PER_ARG(LIMITS_D, LIMITS_B);

	case ICPS:
	case IAND:
	case IXOR:
	case IOR:
	case IBITOP126:
	case IBITOP127:
	case IBITOP128:
	case INOT:
		switch (uArg) {
		case 0:
			return Limits(psState, &sQuery, LIMITS_B, 0);
		case 1:
			ZOR_ASSERT(psInst->eOpcode != INOT);
			return Limits(psState, &sQuery, LIMITS_B, 0);
		case 2:
			ZOR_ASSERT(psInst->eOpcode == ICPS);
			return PredicateOnly(&sQuery);
		default:
			ZOR_UNREACHABLE();
		}

	case IUBFE:
	case IIBFE:
		SETS_PER_ARG(LIMITS_G, LIMITS_B, LIMITS_B);

	case IBFI:
		SETS_PER_ARG(LIMITS_B, LIMITS_G, LIMITS_B, LIMITS_D);

	case IPCSAVE:
		return OnlyType(&sQuery, ZOR_REGTYPE_RETURN_ADDRESS, 0);

	case IMOVC_I8:
	case IMOVC_U8:
	case IMOVC_I32:
	case IMOVC_U32:
	case IMOVC_I16:
	case IMOVC_U16:
		SETS_PER_ARG(LIMITS_B, LIMITS_B, LIMITS_C, LIMITS_D);

	case IMOVC_PRED:
		switch (uArg) {
		case 0:
			return PredicateOnly(&sQuery);
		case 1:
		case 2:
			return Limits(psState, &sQuery, LIMITS_A, 0);
		default:
			ZOR_UNREACHABLE();
		}

	case IPREDCOMBINE:
		switch (uArg) {
		case 0:
			// A predicate has no bank and the limit set would refuse it, so it is accepted on its
			// own path. A general register goes through the set.
			return IsType(&sQuery, ZOR_REGTYPE_PREDICATE) ? Accept(&sQuery, ZOR_UNDEF)
			                                              : Limits(psState, &sQuery, LIMITS_B, 0);
		case 1:
			return PredicateOnly(&sQuery);
		default:
			ZOR_UNREACHABLE();
		}

	case IEMIT:
		return OnlyType(&sQuery, ZOR_REGTYPE_VSOUTPUT, ZOR_UNDEF);

	case IFITERATION:
	case IFITERATIONP:
		return CheckIterationSrc(psState, psInst, uArg, &sQuery);

	case IEMIT163:
	case IISP243:
		switch (uArg) {
		case 0:
			return Limits(psState, &sQuery, LIMITS_P, 0);
		case 1:
			// The emit form takes fewer types than set U might allow. This only rules types out;
			// what is left must still pass the number test of the set.
			if (psInst->eOpcode == IEMIT163 && !IsType(&sQuery, ZOR_REGTYPE_SLOT) &&
			    !IsType(&sQuery, ZOR_REGTYPE_TEMP) && !IsType(&sQuery, ZOR_REGTYPE_SHARED) &&
			    !IsType(&sQuery, ZOR_REGTYPE_IMMEDIATE)) {
				return ZEL_FALSE;
			}
			return Limits(psState, &sQuery, LIMITS_U, 0);
		default:
			ZOR_UNREACHABLE();
		}

	case IADD64:
	case IUADD6432:
	case ISADD6432:
	case IUMOV32:
	case IUMUL32:
	case IUMAD32:
	case IIMOV32:
	case IIMUL32:
	case IIMAD32:
	case IMOV64:
	case IUMADD64:
	case ISMADD64:
	case ICOMP231:
	case ICOMP235:
		SETS_PER_ARG(LIMITS_B, LIMITS_C, LIMITS_B, LIMITS_D);

	case IINTHW:
		// Taken out before the list because a predicate or an unused source cannot be expressed as
		// a limit set.
		if (uArg == 4) {
			return PredicateOrUnused(&sQuery);
		}
		SETS_PER_ARG(LIMITS_B, LIMITS_B, LIMITS_C, LIMITS_D);

	case ICOMPMASK221:
	case ICOMPMASK226:
		SETS_PER_ARG(LIMITS_B, LIMITS_C);

	case IISPFEEDBACK:
	case IISPCFB:
		return CheckFeedbackSrc(psState, psInst, uArg, &sQuery);

	case IISP_READ_STENCIL:
	case IISP_READ_DEPTH:
		switch (uArg) {
		case 0:
			return PredicateOnly(&sQuery);
		case 1:
			return IsType(&sQuery, ZOR_REGTYPE_UNUSEDSOURCE) ? Accept(&sQuery, ZOR_UNDEF)
			                                                 : OnlyType(&sQuery, ZOR_REGTYPE_POSITION, ZOR_UNDEF);
		default:
			ZOR_UNREACHABLE();
		}

	case ICNDEND:
	case ICNDEND_NOEMIT:
	case ICNDLPCSWITCH:
	case ICNDENDSWITCH:
	case ICNDENDFUNC:
		switch (uArg) {
		case 0:
			return TypeUpTo(&sQuery, ZOR_REGTYPE_EMC, 0);
		case 1:
			return TypeUpTo(&sQuery, ZOR_REGTYPE_IMMEDIATE, 6);
		default:
			ZOR_UNREACHABLE();
		}

	case ILOCK:
	case IRELEASE:
		return TypeUpTo(&sQuery, ZOR_REGTYPE_IMMEDIATE, 15);

	case ILFENCE:
		if (IsType(&sQuery, ZOR_REGTYPE_LOCAL_MEM) || IsType(&sQuery, ZOR_REGTYPE_WHOLEARRAY)) {
			return Accept(&sQuery, ZOR_UNDEF);
		}
		return ZEL_FALSE;

	case IMEMATOM:
		return CheckMemAtomicSrc(psState, psInst, uArg, &sQuery);

	case IOP213:
		switch (uArg) {
		case 0:
			return Limits(psState, &sQuery, LIMITS_A, 0);
		case 1:
			// Shared registers alone qualify. Before numbers are assigned any of them is accepted
			// and the limit of 0 tells the caller where it must end up; afterwards a number other
			// than 0 is refused.
			if (!IsType(&sQuery, ZOR_REGTYPE_SHARED)) {
				return ZEL_FALSE;
			}
			// Once shared registers have their numbers only the first will do.
			if ((psState->uFlags & ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS) != 0 && uNumber != 0 &&
			    uNumber != ANY_REG_NUMBER) {
				return ZEL_FALSE;
			}
			return Accept(&sQuery, 0);
		default:
			ZOR_UNREACHABLE();
		}

	case ILMATOM:
	case ILMATOM_BARRIER:
		return CheckLocalMemoryAtomicSrc(psState, psInst, uArg, &sQuery);

	case IFOP:
		if (uArg == 4) {
			return PredicateOrUnused(&sQuery);
		}
		SETS_PER_ARG(LIMITS_A, LIMITS_A, LIMITS_A, LIMITS_I);

	case IPSB_BLEND:
		return CheckPsbBlendSrc(psState, uArg, &sQuery);

	case IGROUPBITWISE:
		return CheckGroupBitwiseArg(psState, uArg, &sQuery);

	case IDOT_INTRIN:
		return CheckDotIntrinsicSrc(psState, psInst, uArg, &sQuery);

	default:
		// The same fallback as for destinations: no slot rule is known for the opcode, so nothing
		// is refused.
		return AnyRegister(psState, &sQuery);
	}
}

ZEL_BOOL CanUseSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, ZEL_UINT32 eType, ZEL_UINT32 uNumber)
{
	return CanUseSrcWithLimit(psState, psInst, uArg, eType, uNumber, nullptr);
}

// Judges an argument by the hardware register it has been fixed to, if it has one, and not by its
// own type. A temporary bound to a hardware register is thus tested with that register's bank and
// number.
ZEL_BOOL CanUseSrcArg(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, const ARG *psArg)
{
	ZEL_UINT32 uNumber;
	ZEL_UINT32 eType = GetArgPrecolouredRegister(psState, psArg, &uNumber);
	return CanUseSrcWithLimit(psState, psInst, uArg, eType, uNumber, nullptr);
}

// Answers for a slot of the group bitwise layout when there is no instruction to pass. uSlot must
// be 0 to 4, the range CheckGroupBitwiseArg knows.
ZEL_BOOL CheckBankForIndexedSlot(ZOR_STATE *psState, ZEL_UINT32 uSlot, ZEL_UINT32 eType, ZEL_UINT32 uNumber,
                                 ZEL_UINT32 *puMaxHwRegNumber)
{
	if (eType == ZOR_REGTYPE_TEMP) {
		ZOR_ASSERT_TEXT(uNumber == ANY_REG_NUMBER, "uMaxHwRegNumber == ANY_REG_NUMBER");
		ZOR_ASSERT(puMaxHwRegNumber == NULL);
	}
	const BANK_QUERY sQuery = {eType, uNumber, puMaxHwRegNumber};
	return CheckGroupBitwiseArg(psState, uSlot, &sQuery);
}

/*
 * Destinations.
 */

// Shared registers are written only by the secondary program, or by a
// context-switch shader, which saves and restores them.
static ZEL_BOOL IsSharedDestAllowed(const ZOR_STATE *psState, const INST *psInst)
{
	const CODEBLOCK *psBlock = psInst->psBlock;
	// An instruction not yet placed in a block, or in a block without an owner, cannot be tied to
	// a program, so it gets the benefit of the doubt. The same question may be answered
	// differently once it is inserted.
	if (psBlock == nullptr || psBlock->psOwner == nullptr) {
		return ZEL_TRUE;
	}
	// Membership is decided by the owning function being the constant calculation program itself.
	if (psState->psConstCalcProg != nullptr && psBlock->psOwner->psFunc == psState->psConstCalcProg) {
		return ZEL_TRUE;
	}
	if (psState->psSAOffsets != nullptr && psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_CTXSWITCH) {
		return ZEL_TRUE;
	}
	return ZEL_FALSE;
}

// The count is checked first, so it may be asked about a destination the instruction does not
// have. IUDOT8 and IFOP use it to see whether their second result is wanted.
static ZEL_BOOL IsUsedDest(const INST *psInst, ZEL_UINT32 uDestIdx)
{
	return (uDestIdx < psInst->uDestCount && psInst->asDest[uDestIdx].uType != ZOR_REGTYPE_UNUSEDDEST) ? ZEL_TRUE
	                                                                                                 : ZEL_FALSE;
}

// The counterpart of SETS_PER_ARG: it returns from the function and reads psState, uDestIdx and
// sQuery from the scope around it. An index beyond the list is an internal error.
#define DEST_SETS_PER_IDX(...)                                                                                   \
	do {                                                                                                         \
		static const HWASM_SLOT_KIND aeSets[] = {__VA_ARGS__};                                                   \
		return CheckSetsPerArg(psState, uDestIdx, &sQuery, aeSets,                                               \
		                       static_cast<ZEL_UINT32>(sizeof(aeSets) / sizeof(aeSets[0])));                      \
	} while (0)

// eHwType and uNumber describe the hardware register and decide nearly everything. eArgType is the
// type of the argument itself and matters for whole arrays, which the hardware type does not show.
// Two checks that hold for all opcodes come before the switch, so they also bind opcodes that end
// in AnyRegister.
ZEL_BOOL CanUseDest(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx, ZEL_UINT32 eArgType,
                    ZEL_UINT32 eHwType, ZEL_UINT32 uNumber, ZEL_UINT32 *puMaxHwRegNumber)
{
	ZOR_ASSERT(psInst != NULL);
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	const BANK_QUERY sQuery = {eHwType, uNumber, puMaxHwRegNumber};
	IOPCODE eOpcode = psInst->eOpcode;

	if (eHwType == ZOR_REGTYPE_VSOUTPUT) {
		return (eOpcode == IEMIT163 || eOpcode == IEMIT) ? Accept(&sQuery, ZOR_UNDEF) : ZEL_FALSE;
	}
	// Must precede the switch, since the limit sets know which slot can encode a shared register
	// but not which program is allowed to write one.
	if (eHwType == ZOR_REGTYPE_SHARED && !IsSharedDestAllowed(psState, psInst)) {
		return ZEL_FALSE;
	}

	switch (eOpcode) {
	case IOP213:
		ZOR_ASSERT(uDestIdx == 0);
		return Limits(psState, &sQuery, LIMITS_I, 0);
	case IMOV:
	case IFFRC:
	case IDOT_INTRIN:
		return Limits(psState, &sQuery, LIMITS_I, 0);

	case IPOUTWRITE:
	case IPOUTREAD:
		ZOR_ASSERT(psInst->uDestCount == 1 || psInst->uDestCount == 2);
		ZOR_ASSERT(uDestIdx < psInst->uDestCount);
		// The write goes to the output register and the read to an ordinary one, hence two
		// different sets. Up to two destinations form a run counted by uDestIdx.
		return Limits(psState, &sQuery, eOpcode == IPOUTWRITE ? LIMITS_W : LIMITS_K, uDestIdx);

	case IPHI:
		ZOR_ASSERT(uDestIdx == 0);
		ZOR_ASSERT(puMaxHwRegNumber == NULL);
		// A phi has no hardware encoding, so only the kind of value counts. There is no limit to
		// report, which the assertion above makes a precondition.
		return (IsType(&sQuery, ZOR_REGTYPE_TEMP) || IsType(&sQuery, ZOR_REGTYPE_PREDICATE)) ? ZEL_TRUE : ZEL_FALSE;

	case IFFLUSHDENORM:
	case IFMOV:
	case IFADD:
	case IFMUL:
	case IFMAD:
	case IMOVC:
	case IFSAT01:
	case IMOVC_PRED:
		DEST_SETS_PER_IDX(LIMITS_I);

	case IMOVLOAD:
	case IIDXLOAD:
	case IIDXSTORE:
		switch (uDestIdx) {
		// Destination 0 is the data or the array, 1 the advanced index and 2 the result of the
		// test. SplitIdxRWAdd and SplitIdxRWTest take the last two over into separate
		// instructions.
		case 0:
			return Limits(psState, &sQuery, LIMITS_Y, 0);
		case 1:
			return UnusedDestOr(psState, &sQuery, LIMITS_E, 0);
		case 2:
			return PredicateOnly(&sQuery);
		default:
			ZOR_UNREACHABLE();
		}

	case IDIRECTLOAD:
	case ILMREAD:
	case ILMWRITE:
		ZOR_ASSERT(uDestIdx == 0);
		return Limits(psState, &sQuery, LIMITS_Y, 0);
	case IPCK:
	case IUNPCK:
	case IMOVHW:
	case IPROGPACK:
	case IEXECPRED183:
	case IEXECPRED184:
		return Limits(psState, &sQuery, LIMITS_Y, 0);

	case ISELECT_FIRST_VALID:
	case IBROADCAST:
	case IBROADCAST_SAFE:
		ZOR_ASSERT(uDestIdx == 0);
		return TypeUpTo(&sQuery, ZOR_REGTYPE_SLOT, 3);

	case ISWITCHVALUE:
		ZOR_ASSERT(uDestIdx == 0);
		if (!IsType(&sQuery, ZOR_REGTYPE_SLOT)) {
			return ZEL_FALSE;
		}
		return Limits(psState, &sQuery, LIMITS_I, 0);

	case ILIMM:
	case IPCSAVE:
		return Limits(psState, &sQuery, LIMITS_M, 0);

	case IREADSPECIAL:
		ZOR_ASSERT(uDestIdx == 0);
		return Limits(psState, &sQuery, LIMITS_Z, 0);
	case IELEMMOV:
	case ISHL:
	case ISHR:
	case IASR:
	case IASR16:
	case IASR8:
	case IASRMLB:
	case IROL:
	case IROL16:
	case IROL8:
	case ICPS:
	case IBITOP121:
	case IREV:
	case IAND:
	case IXOR:
	case IOR:
	case IBITOP126:
	case IBITOP127:
	case IBITOP128:
	case INOT:
	case IUBFE:
	case IIBFE:
	case IBFI:
	case IBITOP137:
	case IMOV_BIT:
		return Limits(psState, &sQuery, LIMITS_Z, uDestIdx);

	case IUADD8:
	case IUMUL8:
	case IUMAD8:
	case IIADD8:
	case IIMUL8:
	case IIMAD8:
	case IUMOV16:
	case IUADD16:
	case IUMUL16:
	case IUMAD16:
	case IIMOV16:
	case IIADD16:
	case IIMUL16:
	case IIMAD16:
	case IUMIN8:
	case IUMIN16:
	case IIMIN8:
	case IIMIN16:
	case IUMAX8:
	case IUMAX16:
	case IIMAX8:
	case IIMAX16:
	case IMOVC_I8:
	case IMOVC_U8:
	case IMOVC_I32:
	case IMOVC_U32:
	case IMOVC_I16:
	case IMOVC_U16:
	case IUCOMPMASK8:
	case IICOMPMASK8:
	case IUCOMPMASK32:
	case ICOMPMASK220:
	case IICOMPMASK32:
	case ICOMPMASK225:
		DEST_SETS_PER_IDX(LIMITS_Z);

	case IUDOT8:
		switch (uDestIdx) {
		case 0:
			// The internal register holds the second result.
			if (IsType(&sQuery, ZOR_REGTYPE_INTERNAL) && IsUsedDest(psInst, 1)) {
				return ZEL_FALSE;
			}
			return Limits(psState, &sQuery, LIMITS_I, 0);
		case 1:
			return UnusedDestOr(psState, &sQuery, LIMITS_AA, 0);
		default:
			ZOR_UNREACHABLE();
		}

	case IUMIN32:
	case IIMIN32:
	case IUMAX32:
	case IIMAX32:
	case IADD64:
	case IUADD6432:
	case ISADD6432:
	case IUMOV32:
	case IUADD32:
	case IUMUL32:
	case IUMAD32:
	case IIMOV32:
	case IIADD32:
	case IIMUL32:
	case IIMAD32:
	case IMOV64:
	case IUMADD64:
	case ISMADD64:
		// The second destination is the other half or extra result and has its own set. It is not
		// the neighbour of the first, so both are judged at position 0.
		DEST_SETS_PER_IDX(LIMITS_Z, LIMITS_AB);

	case IFRCP:
	case IFRSQ:
	case IFLOG:
	case IFLOG_HP:
	case IFEXP:
	case IFSQRT:
	case IFGCMP:
	case IFGEXP:
	case IFSIN:
	case IFCOS:
	case IFATANHP:
		ZOR_ASSERT(uDestIdx == 0);
		// A slot register is refused as result when the mask source is in use. Adding that source
		// to an instruction can thus make a destination illegal that was legal before.
		if (IsType(&sQuery, ZOR_REGTYPE_SLOT) && GetArgumentCount(psInst) > AF32_MASKSOURCE_ARGINDEX &&
		    psInst->asArg[AF32_MASKSOURCE_ARGINDEX].uType != ZOR_REGTYPE_UNUSEDSOURCE) {
			return ZEL_FALSE;
		}
		return Limits(psState, &sQuery, LIMITS_H, 0);

	case ILD:
	case ILDFLAT:
	case ILDFLATGLOBAL:
	case ILDMOVLOCAL:
	case ILDMOVPRIVATE:
		// Has to come before the ordinary test, because the second destination is not a register
		// that gets loaded. eArgType is asked since the hardware type cannot tell a whole array.
		if (uDestIdx == 1 && psInst->uDestCount == 2 && psInst->asDest[1].uType == ZOR_REGTYPE_WHOLEARRAY) {
			// A whole-array load names the array it reads in its second destination.
			return eArgType == ZOR_REGTYPE_WHOLEARRAY ? Accept(&sQuery, ZOR_UNDEF) : ZEL_FALSE;
		}
		// Refused by hand, whatever set AC says about the bank of pixel outputs.
		if (IsType(&sQuery, ZOR_REGTYPE_PIXEL_OUTPUT)) {
			return ZEL_FALSE;
		}
		return Limits(psState, &sQuery, LIMITS_AC, uDestIdx);

	case IPCKF16F32:
		ZOR_ASSERT(uDestIdx == 0);
		if (IsType(&sQuery, ZOR_REGTYPE_SLOT)) {
			return ZEL_FALSE;
		}
		return Limits(psState, &sQuery, LIMITS_I, 0);

	case ISMP:
	case ISMPBIAS:
	case ISMPLOD:
	case ISMPGRAD:
	case IFITERATION:
	case IFITERATIONP:
		return Limits(psState, &sQuery, LIMITS_K, uDestIdx);

	case IGROUP14:
		switch (uDestIdx) {
		case 0:
		case 1:
			return Limits(psState, &sQuery, LIMITS_K, uDestIdx);
		case 2:
			return PredicateOnly(&sQuery);
		default:
			ZOR_UNREACHABLE();
		}

	case ILASTSETBIT_D3D:
	case ILASTSETBIT_S:
	case ILASTSETBIT:
	case ICOUNTBITS:
		return Limits(psState, &sQuery, LIMITS_AB, uDestIdx);

	case IPCRESTORE:
		return OnlyType(&sQuery, ZOR_REGTYPE_RETURN_ADDRESS, 0);

	case IPREDCOMBINE:
	case IUCOMP8:
	case IUCOMP16:
	case IUCOMP32:
	case ICOMP231:
	case IICOMP8:
	case IICOMP16:
	case IICOMP32:
	case ICOMP235:
		ZOR_ASSERT(uDestIdx == 0);
		return PredicateOnly(&sQuery);

	case IISP_READ_STENCIL:
	case IISP_READ_DEPTH:
		DEST_SETS_PER_IDX(LIMITS_K);

	case IMEMATOM:
		return UnusedDestOr(psState, &sQuery, LIMITS_AC, 0);

	case ILMATOM:
	case ILMATOM_BARRIER:
		switch (uDestIdx) {
		case 0:
			return Limits(psState, &sQuery, LIMITS_V, 0);
		case 1:
			return UnusedDestOr(psState, &sQuery, LIMITS_K, 0);
		case 2:
			ZOR_ASSERT(eOpcode == ILMATOM_BARRIER);
			// Local memory is recognised by its hardware type and a whole array by the argument's
			// own type, so both have to be looked at.
			if (IsType(&sQuery, ZOR_REGTYPE_LOCAL_MEM) || eArgType == ZOR_REGTYPE_WHOLEARRAY) {
				return Accept(&sQuery, ZOR_UNDEF);
			}
			return ZEL_FALSE;
		default:
			ZOR_UNREACHABLE();
		}

	case IINTHW:
		// Here neither half may be unused, unlike the narrower results below, and uDestIdx makes
		// destination 1 the register after destination 0.
		if (uDestIdx <= 1 && psInst->u.psIntHw->b64BitDest != 0) {
			// Both halves of a 64-bit result are written, as one register pair.
			return TempLikeOnly(psState, &sQuery, LIMITS_Z, uDestIdx);
		}
		switch (uDestIdx) {
		case 0:
			return UnusedDestOr(psState, &sQuery, LIMITS_Z, 0);
		case 1:
			return UnusedDestOr(psState, &sQuery, LIMITS_AB, 0);
		case 2:
			return PredicateOrUnused(&sQuery);
		default:
			ZOR_UNREACHABLE();
		}

	case IOP250:
		ZOR_ASSERT(uDestIdx == 0);
		return UnusedDestOr(psState, &sQuery, LIMITS_Z, 0);

	case IUNORM8_TO_F16:
		switch (uDestIdx) {
		case 0:
			return UnusedDestOr(psState, &sQuery, LIMITS_Z, 0);
		case 1:
			return UnusedDestOr(psState, &sQuery, LIMITS_AB, 0);
		default:
			ZOR_UNREACHABLE();
		}

	case IFOP:
		switch (uDestIdx) {
		case 0:
			// The refusal depends on the destination format, so switching an instruction to F16
			// requires asking about its destination again.
			if (IsType(&sQuery, ZOR_REGTYPE_SLOT) && psInst->u.psFOP->eDestFormat == FLOAT_FMT_F16) {
				return ZEL_FALSE;
			}
			// The same clash as for IUDOT8: the internal register is needed by the second result
			// when that one is used.
			if (IsType(&sQuery, ZOR_REGTYPE_INTERNAL) && IsUsedDest(psInst, 1)) {
				return ZEL_FALSE;
			}
			return Limits(psState, &sQuery, LIMITS_I, 0);
		case 1:
			return Limits(psState, &sQuery, LIMITS_AA, 0);
		case 2:
			return PredicateOrUnused(&sQuery);
		default:
			ZOR_UNREACHABLE();
		}

	case IPSB_BLEND:
		return Limits(psState, &sQuery, LIMITS_W, 0);

	default:
		return AnyRegister(psState, &sQuery);
	}
}

// Passes both the argument's own type and the hardware register it is fixed to, because the
// whole-array rules need the first and the limit sets the second.
ZEL_BOOL CanUseDestArg(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx, const ARG *psArg)
{
	ZEL_UINT32 uNumber;
	ZEL_UINT32 eHwType = GetArgPrecolouredRegister(psState, psArg, &uNumber);
	return CanUseDest(psState, psInst, uDestIdx, psArg->uType, eHwType, uNumber, nullptr);
}

// Splits a refusal in two: INVALID means the slot does not take the register type, WRONG_NUMBER
// that it takes the type but cannot reach this number. The second can be cured by indexing, the
// first needs a move through another register.
ARG_STATUS GetArgStatus(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uIdx, ZEL_BOOL bDest)
{
	const ARG *psArg;
	if (bDest) {
		ZOR_ASSERT(uIdx < psInst->uDestCount);
		psArg = &psInst->asDest[uIdx];
	} else {
		ZOR_ASSERT(uIdx < GetArgumentCount(psInst));
		psArg = &psInst->asArg[uIdx];
	}
	ZEL_UINT32 uNumber;
	ZEL_UINT32 eHwType = GetArgPrecolouredRegister(psState, psArg, &uNumber);
	ZEL_BOOL bFits = bDest ? CanUseDest(psState, psInst, uIdx, psArg->uType, eHwType, uNumber, nullptr)
	                       : CanUseSrc(psState, psInst, uIdx, eHwType, uNumber);
	if (bFits) {
		return ARG_STATUS_VALID;
	}
	// A register without a number yet fits by type alone, which was just refused.
	if (uNumber == ANY_REG_NUMBER) {
		return ARG_STATUS_INVALID;
	}
	// Asks again with number 0. A shared register 200 in a slot that reaches 127 fails first and
	// passes as 0, giving WRONG_NUMBER. For a later register of a run, 0 lies below its position
	// and is refused as well, so the question is useful for the first register of a run.
	ZEL_BOOL bTypeFits = bDest ? CanUseDest(psState, psInst, uIdx, psArg->uType, eHwType, 0, nullptr)
	                           : CanUseSrc(psState, psInst, uIdx, eHwType, 0);
	return bTypeFits ? ARG_STATUS_WRONG_NUMBER : ARG_STATUS_INVALID;
}

// Builds a mask with one bit per hardware type the source takes at some number. Predicates and
// unused sources are not probed and so do not show in the mask; the type values must stay below 32
// for the shift.
ZEL_UINT32 GetSrcRegTypeMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	static const ZEL_UINT32 aeHwTypes[] = {
		ZOR_REGTYPE_INTERNAL,  ZOR_REGTYPE_SLOT,      ZOR_REGTYPE_PIXEL_OUTPUT,     ZOR_REGTYPE_HWTEMP,
		ZOR_REGTYPE_VERTEX_INPUT, ZOR_REGTYPE_SHARED, ZOR_REGTYPE_HWCONST,          ZOR_REGTYPE_SPECIAL_REGISTER,
		ZOR_REGTYPE_IMMEDIATE, ZOR_REGTYPE_COEFFICIENT, ZOR_REGTYPE_EMC,            ZOR_REGTYPE_LOCAL_MEM,
	};
	ZEL_UINT32 uMask = 0;
	for (ZEL_UINT32 eType : aeHwTypes) {
		if (CanUseSrc(psState, psInst, uArg, eType, ANY_REG_NUMBER)) {
			uMask |= 1U << eType;
		}
	}
	return uMask;
}

ZEL_UINT32 GetDestRegTypeMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx)
{
	ZEL_UINT32 uMask = 0;
	// Walks the whole range of types, unlike the source mask, so temporaries, predicates and
	// unused destinations can show up in the result as well.
	for (ZEL_UINT32 eType = 1; eType < ZOR_REGTYPE_MAXIMUM; eType++) {
		// Skipped because CheckBankForSlot accepts it for any slot, which would set its bit
		// without telling anything about the slot.
		if (eType == ZOR_REGTYPE_UNINITIALIZED) {
			continue;
		}
		// The argument type is given as a temporary, so the rules for whole arrays do not match
		// and add nothing to the mask.
		if (CanUseDest(psState, psInst, uDestIdx, ZOR_REGTYPE_TEMP, eType, ANY_REG_NUMBER, nullptr)) {
			uMask |= 1U << eType;
		}
	}
	return uMask;
}

// Makes constant sources fit their slots and leaves other registers alone. The fixes run from
// cheapest to dearest, and a successful one ends the work on that source. psBankFixState is the
// move map, which lets the last fix reuse a move made earlier in the function.
void LegaliseImmediateSources(ZOR_STATE *psState, INST *psInst, struct TREE_MAP_TAG *psBankFixState)
{
	// These two go to their own routine, which looks at the instruction as a whole instead of one
	// source at a time.
	if (psInst->eOpcode == IINTHW || psInst->eOpcode == IGROUPBITWISE) {
		LegaliseBitwiseImmediates(psState, psBankFixState, psInst);
		return;
	}
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		const ARG *psArg = &psInst->asArg[uArg];
		// Hardware constants are included because a slot may refuse their bank just as it may
		// refuse an immediate.
		if (psArg->uType != ZOR_REGTYPE_IMMEDIATE && psArg->uType != ZOR_REGTYPE_HWCONST) {
			continue;
		}
		if (CanUseSrcArg(psState, psInst, uArg, psArg)) {
			continue;
		}
		// Slot and source are the same number here, since no sources are exchanged. ZEL_FALSE asks
		// for the replacement to be carried out, not just tested, so a true result means the
		// instruction has changed.
		if (ReplaceImmWithHwConst(psState, psInst, uArg, uArg, ZEL_FALSE)) {
			continue;
		}
		if (ReplaceConstWithSharedReg(psState, psInst, uArg, uArg, ZEL_FALSE)) {
			continue;
		}
		// The last resort. It costs an instruction and a register, unless the map has a move that
		// can serve.
		BankFix_MoveSourceToReg(psState, psBankFixState, psInst, uArg);
	}
}

/*
 * Moves that pick their opcode from the registers they connect.
 */

INST *EmitMoveFromSrc(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                      const ARG *psDest, const ARG *psSrc)
{
	ZEL_UINT32 uHwRegisterNumber;
	// The opcode follows from the hardware register behind psSrc. Predicates, pixel outputs,
	// immediates and unwritten values have opcodes of their own and are settled first; after that
	// the slots are tried in turn, from the plain move to an indexed load that reaches any number.
	ZEL_UINT32 eHwType = GetArgPrecolouredRegister(psState, psSrc, &uHwRegisterNumber);

	if (psDest->uType == ZOR_REGTYPE_PREDICATE) {
		// A predicate the program reads before writing it may hold anything: false.
		if (eHwType == ZOR_REGTYPE_UNINITIALIZED) {
			INST *psMove = EmitInst0Src(psState, psBlock, psSrcPosInst, psInsertBefore, IMOVPRED, psDest);
			SetSrc(psState, psMove, 0, ZOR_REGTYPE_IMMEDIATE, 0);
			return psMove;
		}
		// A predicate cannot be loaded straight from a general register here; the caller must pass
		// a predicate or an immediate.
		ZOR_ASSERT(eHwType == ZOR_REGTYPE_PREDICATE || eHwType == ZOR_REGTYPE_IMMEDIATE);
		return EmitInst1Src(psState, psBlock, psSrcPosInst, psInsertBefore, IMOVPRED, psDest, psSrc);
	}
	if (eHwType == ZOR_REGTYPE_PIXEL_OUTPUT) {
		return EmitInst1Src(psState, psBlock, psSrcPosInst, psInsertBefore, IPOUTREAD, psDest, psSrc);
	}
	if (eHwType == ZOR_REGTYPE_IMMEDIATE) {
		INST *psMove = EmitInst0Src(psState, psBlock, psSrcPosInst, psInsertBefore, IMOV, psDest);
		SetSrcToImmediate(psState, psMove, 0, psSrc->uNumber);
		return psMove;
	}
	ZOR_ASSERT(eHwType != ZOR_REGTYPE_PREDICATE);
	// Must precede the limit tests: CheckBankForSlot accepts an uninitialised register in any
	// slot, so the first of them would emit an IMOV from a register that does not exist.
	if (eHwType == ZOR_REGTYPE_UNINITIALIZED) {
		return EmitInst0Src(psState, psBlock, psSrcPosInst, psInsertBefore, IUNINIT, psDest);
	}

	if (CheckBankForSlot(psState, g_apfnHwAsmSlotMaxOffset[LIMITS_A], 0, eHwType, uHwRegisterNumber, nullptr)) {
		return EmitInst1Src(psState, psBlock, psSrcPosInst, psInsertBefore, IMOV, psDest, psSrc);
	}
	// Some banks or numbers are out of reach for IMOV but not for the bitwise move, so this is
	// still a single direct instruction.
	if (CheckBankForSlot(psState, g_apfnHwAsmSlotMaxOffset[LIMITS_B], 0, eHwType, uHwRegisterNumber, nullptr)) {
		return EmitInst1Src(psState, psBlock, psSrcPosInst, psInsertBefore, IMOV_BIT, psDest, psSrc);
	}
	ZEL_BOOL bDirect =
	    CheckBankForSlot(psState, g_apfnHwAsmSlotMaxOffset[LIMITS_F], 0, eHwType, uHwRegisterNumber, nullptr);
	if (eHwType == ZOR_REGTYPE_LOCAL_MEM) {
		// Local memory has its own read opcode, though it is held to the same set F as the direct
		// load below.
		if (bDirect) {
			return EmitInst1Src(psState, psBlock, psSrcPosInst, psInsertBefore, ILMREAD, psDest, psSrc);
		}
		// Out of the direct slot's reach: index from the start of the array.
		ARG sBaseSrc = *psSrc;
		ZOR_ASSERT(sBaseSrc.uType == ZOR_REGTYPE_REGARRAY);
		// The offset leaves the base and comes back as the index: element 300 becomes offset 0
		// with index 300. The base is a copy, so the caller's argument stays as it was.
		sBaseSrc.uArrayOffset = 0;
		INST *psLoad =
		    EmitIndexedLoadStore(psState, psBlock, psSrcPosInst, psInsertBefore, IIDXLOAD, psDest, &sBaseSrc, nullptr);
		SetSrcToImmediate(psState, psLoad, IDXRW_INDEX_ARGINDEX, psSrc->uArrayOffset);
		return psLoad;
	}
	if (bDirect) {
		return EmitInst1Src(psState, psBlock, psSrcPosInst, psInsertBefore, IDIRECTLOAD, psDest, psSrc);
	}
	// The load adds its index to register 0 of the source's bank.
	ZOR_ASSERT(uHwRegisterNumber != ANY_REG_NUMBER);
	INST *psLoad = EmitInst0Src(psState, psBlock, psSrcPosInst, psInsertBefore, IMOVLOAD, psDest);
	// This opcode has three destinations: the value, an advanced index and a test result. The last
	// two are not wanted here but must exist and be marked unused.
	SetDestCount(psState, psLoad, 3);
	SetDestUnused(psState, psLoad, 1);
	SetDestUnused(psState, psLoad, 2);
	SetSrcFromArg(psState, psLoad, 0, psSrc);
	// The register number travels as the index. Coefficient register 390 is read with index 390,
	// and CanUseSrcWithLimit judges source 0 of this opcode as register 0, so its own number does
	// not make it illegal.
	SetSrcToImmediate(psState, psLoad, 1, uHwRegisterNumber);
	SetSrcUnused(psState, psLoad, 2);
	return psLoad;
}

// The mirror of EmitMoveFromSrc, choosing by the hardware register behind psDest. Sets I, Z and Y
// are the destination limits CanUseDest applies to IMOV, IMOV_BIT and the direct stores, so the
// opcode picked is one whose destination rule accepts the register.
INST *EmitMoveToDest(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                     const ARG *psDest, const ARG *psSrc)
{
	ZEL_UINT32 uHwRegisterNumber;
	ZEL_UINT32 eHwType = GetArgPrecolouredRegister(psState, psDest, &uHwRegisterNumber);

	if (eHwType == ZOR_REGTYPE_PIXEL_OUTPUT) {
		return EmitInst1Src(psState, psBlock, psSrcPosInst, psInsertBefore, IPOUTWRITE, psDest, psSrc);
	}
	if (CheckBankForSlot(psState, g_apfnHwAsmSlotMaxOffset[LIMITS_I], 0, eHwType, uHwRegisterNumber, nullptr)) {
		return EmitInst1Src(psState, psBlock, psSrcPosInst, psInsertBefore, IMOV, psDest, psSrc);
	}
	if (CheckBankForSlot(psState, g_apfnHwAsmSlotMaxOffset[LIMITS_Z], 0, eHwType, uHwRegisterNumber, nullptr)) {
		return EmitInst1Src(psState, psBlock, psSrcPosInst, psInsertBefore, IMOV_BIT, psDest, psSrc);
	}
	if (CheckBankForSlot(psState, g_apfnHwAsmSlotMaxOffset[LIMITS_Y], 0, eHwType, uHwRegisterNumber, nullptr)) {
		IOPCODE eOpcode = eHwType == ZOR_REGTYPE_LOCAL_MEM ? ILMWRITE : IDIRECTLOAD;
		return EmitInst1Src(psState, psBlock, psSrcPosInst, psInsertBefore, eOpcode, psDest, psSrc);
	}
	// Predicates have no bank, so the three limit tests above refuse them and they arrive here.
	// This check has to stay before the indexed store, whose assertions they would fail.
	if (eHwType == ZOR_REGTYPE_PREDICATE) {
		return EmitInst1Src(psState, psBlock, psSrcPosInst, psInsertBefore, IMOVPRED, psDest, psSrc);
	}

	// Out of every direct slot's reach: store through an index.
	ARG sBaseDest = *psDest;
	ZEL_UINT32 uIndex;
	// For an array, the offset moves from the base to the index. The argument is a copy, so psDest
	// is not altered.
	if (sBaseDest.uType == ZOR_REGTYPE_REGARRAY) {
		uIndex = sBaseDest.uArrayOffset;
		sBaseDest.uArrayOffset = 0;
	} else {
		ZOR_ASSERT(sBaseDest.uType != ZOR_REGTYPE_TEMP);
		ZOR_ASSERT(eHwType == ZOR_REGTYPE_SHARED || eHwType == ZOR_REGTYPE_COEFFICIENT);
		ZOR_ASSERT(uHwRegisterNumber != ANY_REG_NUMBER);
		// A plain register is rebuilt as register 0 of its type with its number as the index:
		// shared register 600 becomes shared register 0 with index 600.
		InitInstArg(psState, eHwType, 0, &sBaseDest);
		uIndex = uHwRegisterNumber;
	}
	INST *psStore =
	    EmitIndexedLoadStore(psState, psBlock, psSrcPosInst, psInsertBefore, IIDXSTORE, &sBaseDest, psSrc, nullptr);
	SetSrcToImmediate(psState, psStore, IDXRW_INDEX_ARGINDEX, uIndex);
	return psStore;
}

/*
 * Indexed accesses whose operand is out of reach.
 */

// The test that an indexed move's test operation performs, as its own instruction.
static void SplitIdxRWTest(ZOR_STATE *psState, INST *psInst)
{
	// Indexed by the test operation: entries 0 to 2 compare with zero, 3 to 8 with the operand.
	// Operation 1 is thus "greater than zero" and operation 4 "greater than the operand".
	static const TEST_TYPE aeTestTypes[ISA_MOV_TST_OP_COUNT] = {
		TEST_TYPE_EQ, TEST_TYPE_GT, TEST_TYPE_GTE, TEST_TYPE_EQ, TEST_TYPE_GT,
		TEST_TYPE_GTE, TEST_TYPE_NEQ, TEST_TYPE_LT, TEST_TYPE_LTE,
	};
	IDXRW_PARAMS *psParams = psInst->u.psIdxRW;
	ZEL_UINT32 eTestOperation = psParams->eTestOperation;
	// The caller filters out ISA_MOV_TST_OP_ECOUNT, which marks a move without a test and has no
	// entry in the table.
	ZOR_ASSERT(eTestOperation < ISA_MOV_TST_OP_COUNT);

	INST *psTest = AllocateInst(psState, psInst);
	SetOpcode(psState, psTest, IUCOMP16);
	// The test must be skipped whenever the move is, or it would overwrite the result in a case
	// where the original instruction left it alone.
	CopyPredicate(psState, psTest, psInst);
	// Hands the result and its partial destination to the new instruction. The old destination is
	// then marked unused, so that the value keeps a single writer.
	MoveDestAndPartialDest(psState, psTest, 0, psInst, IDXRW_TEST_DESTIDX);
	SetDestUnused(psState, psInst, IDXRW_TEST_DESTIDX);

	// Without an advance the test looks at the index as it stands; with one it looks at the index
	// after the advance.
	if (psParams->eIdxOperation == ISA_MOV_IDX_OP_NONE) {
		CopySrc(psState, psTest, 0, psInst, IDXRW_INDEX_ARGINDEX);
	} else {
		// The test reads the advanced index, which therefore needs a register.
		if (psInst->asDest[IDXRW_NEWINDEX_DESTIDX].uType == ZOR_REGTYPE_UNUSEDDEST) {
			ARG sNewIndex;
			MakeNewTempArgLike(psState, &psInst->asArg[IDXRW_INDEX_ARGINDEX], &sNewIndex);
			// The new register is written by the move for now. SplitIdxRWAdd later takes this
			// destination over to the add, and the test goes on reading the same register.
			SetDestFromArg(psState, psInst, IDXRW_NEWINDEX_DESTIDX, &sNewIndex);
		}
		SetSrcFromArg(psState, psTest, 0, &psInst->asDest[IDXRW_NEWINDEX_DESTIDX]);
	}
	if (eTestOperation < ISA_MOV_TST_OP_FIRST_WITH_OPERAND) {
		ARG sZero;
		InitHwConstOrImmediateArg(psState, 0, &sZero);
		SetSrcFromArg(psState, psTest, 1, &sZero);
	} else {
		// Copied, not moved: the add may need the same operand, and the caller clears it once both
		// have had it.
		CopySrc(psState, psTest, 1, psInst, IDXRW_OPERAND_ARGINDEX);
	}
	SetInstTestType(psState, psTest, aeTestTypes[eTestOperation]);
	// Goes directly behind the move. When an add is split off afterwards it is inserted at the
	// same place, which puts it between the move and this test, so the test reads an index already
	// advanced.
	InsertInstAfter(psState, psInst->psBlock, psTest, psInst);
	psParams->eTestOperation = ISA_MOV_TST_OP_ECOUNT;
}

// The index advance of an indexed move, as its own instruction.
static void SplitIdxRWAdd(ZOR_STATE *psState, INST *psInst)
{
	IDXRW_PARAMS *psParams = psInst->u.psIdxRW;
	// Addition is the one index operation known here; another one would need its own opcode.
	ZOR_ASSERT(psInst->u.psIdxRW->eIdxOperation == ISA_MOV_IDX_OP_ADD);

	INST *psAdd = AllocateInst(psState, psInst);
	SetOpcode(psState, psAdd, IUADD16);
	// Keeps the index unchanged when the move is skipped, as it was before the split.
	CopyPredicate(psState, psAdd, psInst);
	MoveDestAndPartialDest(psState, psAdd, 0, psInst, IDXRW_NEWINDEX_DESTIDX);
	SetDestUnused(psState, psInst, IDXRW_NEWINDEX_DESTIDX);
	// Takes the index before LegaliseIndexedArgs adds the array offset to it, so the advance works
	// on the program's own index and not on the displaced one.
	CopySrc(psState, psAdd, 0, psInst, IDXRW_INDEX_ARGINDEX);
	CopySrc(psState, psAdd, 1, psInst, IDXRW_OPERAND_ARGINDEX);
	InsertInstAfter(psState, psInst->psBlock, psAdd, psInst);
	psParams->eIdxOperation = ISA_MOV_IDX_OP_NONE;
}

// Adds uDelta (in index units) to the index source of psInst.
static void AddToIndex(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uIndexArg, ZEL_UINT32 uDelta)
{
	// Three cases, from free to costly: no index yet becomes the immediate uDelta, an immediate 3
	// with uDelta 8 becomes 11, and a register gets an add in front of the instruction. The
	// immediates are not checked against the slot here.
	const ARG *psIndex = &psInst->asArg[uIndexArg];
	if (psIndex->uType == ZOR_REGTYPE_UNUSEDSOURCE) {
		SetSrcToImmediate(psState, psInst, uIndexArg, uDelta);
		return;
	}
	if (psIndex->uType == ZOR_REGTYPE_IMMEDIATE) {
		SetSrcToImmediate(psState, psInst, uIndexArg, psIndex->uNumber + uDelta);
		return;
	}
	ARG sNewIndex;
	// The sum goes to a new temporary because other instructions may still read the old index,
	// which must keep its value.
	MakeNewTempArgLike(psState, psIndex, &sNewIndex);
	INST *psAdd =
	    EmitInst2Src(psState, psInst->psBlock, psInst, psInst, IUADD16, &sNewIndex, psIndex, nullptr);
	// The add runs under the same predicate as its one reader, so the new register is not needed
	// when it was not written.
	CopyPredicate(psState, psAdd, psInst);
	SetSrcToImmediate(psState, psAdd, 1, uDelta);
	SetSrcFromArg(psState, psInst, uIndexArg, &sNewIndex);
}

// Lets the code below treat a run of destinations and a run of sources alike. The pointer leads
// into the instruction, so what it points to changes when that argument is set.
static ARG *RunArg(INST *psInst, ZEL_BOOL bDest, ZEL_UINT32 uIdx)
{
	return bDest ? &psInst->asDest[uIdx] : &psInst->asArg[uIdx];
}

// Brings an array or register within reach by addressing it from 0 and adding the lost offset to
// the index operand. First the switch finds the run, the index source and the unit of the index,
// or returns when nothing is wrong; then a shared tail does the rewriting. The index has to be
// free to change, so the work an indexed move does on it is split off before.
void LegaliseIndexedArgs(ZOR_STATE *psState, INST *psInst)
{
	ZEL_BOOL bArrayIsDest;
	ZEL_UINT32 uArrayArg;
	ZEL_UINT32 uArrayArgCount;
	ZEL_UINT32 uIndexArg;
	ZEL_UINT32 uIndexUnitsInBytes;

	switch (psInst->eOpcode) {
	case IIDXLOAD:
	case IIDXSTORE:
		// The array is destination 0 of a store and source 0 of a load. The same index 0 is
		// therefore asked about, with the direction deciding which list is meant.
		bArrayIsDest = psInst->eOpcode == IIDXSTORE ? ZEL_TRUE : ZEL_FALSE;
		if (GetArgStatus(psState, psInst, 0, bArrayIsDest) == ARG_STATUS_VALID) {
			return;
		}
		uArrayArg = 0;
		uArrayArgCount = 1;
		uIndexArg = IDXRW_INDEX_ARGINDEX;
		// The index counts elements of the copy size, so the offset is later divided by it.
		uIndexUnitsInBytes = psInst->u.psIdxRW->uCopySizeInBytes;
		break;
	case ILD: {
		if (GetArgStatus(psState, psInst, 0, ZEL_TRUE) == ARG_STATUS_VALID) {
			return;
		}
		ZEL_BOOL bWholeArray = (psInst->uDestCount == 2 && psInst->asDest[1].uType == ZOR_REGTYPE_WHOLEARRAY)
		                           ? ZEL_TRUE
		                           : ZEL_FALSE;
		bArrayIsDest = ZEL_TRUE;
		uArrayArg = 0;
		// The second destination of a whole-array load only names the array and holds no data of
		// the run, so it must not be renumbered.
		uArrayArgCount = bWholeArray ? 1U : psInst->uDestCount;
		uIndexArg = LDST_INDEX_ARGINDEX;
		uIndexUnitsInBytes = 1;
		break;
	}
	case IST:
		// The count is tested first: a store without data sources has nothing to ask about. Then
		// only a number out of reach is handled; a register type the slot does not take is left
		// for others to fix.
		if (GetArgumentCount(psInst) <= ST_DATA_START_ARGINDEX ||
		    GetArgStatus(psState, psInst, ST_DATA_START_ARGINDEX, ZEL_FALSE) != ARG_STATUS_WRONG_NUMBER) {
			return;
		}
		bArrayIsDest = ZEL_FALSE;
		uArrayArg = ST_DATA_START_ARGINDEX;
		uArrayArgCount = GetArgumentCount(psInst) - ST_DATA_START_ARGINDEX;
		uIndexArg = LDST_INDEX_ARGINDEX;
		uIndexUnitsInBytes = 1;
		break;
	case IMOVHW: {
		const MOVHW_PARAMS *psParams = psInst->u.psMovHw;
		ZOR_ASSERT(GetArgumentCount(psInst) >= MOVHW_DATA_START_ARGINDEX);
		ARG_STATUS eDestStatus =
		    psInst->uDestCount > 0 ? GetArgStatus(psState, psInst, 0, ZEL_TRUE) : ARG_STATUS_VALID;
		// With the index already applied to the destination, its type must be right, as indexing
		// cannot change the type.
		ZOR_ASSERT(!(psParams->eIndexType == MOVHW_INDEX_DST && eDestStatus == ARG_STATUS_INVALID));
		// The instruction has one index, for either the destination or the source. It can be given
		// to the destination if it is free or already there; otherwise the source is examined.
		if (eDestStatus == ARG_STATUS_WRONG_NUMBER &&
		    (psParams->eIndexType == MOVHW_INDEX_NONE || psParams->eIndexType == MOVHW_INDEX_DST)) {
			bArrayIsDest = ZEL_TRUE;
			uArrayArg = 0;
			uArrayArgCount = psInst->uDestCount;
		} else {
			if (GetArgumentCount(psInst) == MOVHW_DATA_START_ARGINDEX) {
				return;
			}
			ARG_STATUS eSrcStatus = GetArgStatus(psState, psInst, MOVHW_DATA_START_ARGINDEX, ZEL_FALSE);
			ZOR_ASSERT(!(psParams->eIndexType == MOVHW_INDEX_SRC && eSrcStatus == ARG_STATUS_INVALID));
			// Nothing is done when the source is in reach, has the wrong type, or the index is
			// already spent on the destination.
			if (eSrcStatus != ARG_STATUS_WRONG_NUMBER ||
			    !(psParams->eIndexType == MOVHW_INDEX_NONE || psParams->eIndexType == MOVHW_INDEX_SRC)) {
				return;
			}
			bArrayIsDest = ZEL_FALSE;
			uArrayArg = MOVHW_DATA_START_ARGINDEX;
			uArrayArgCount = GetArgumentCount(psInst) - MOVHW_DATA_START_ARGINDEX;
		}
		uIndexArg = MOVHW_INDEX_ARGINDEX;
		uIndexUnitsInBytes = LONG_SIZE;
		break;
	}
	case ILMATOM:
	case ILMATOM_BARRIER:
		// The memory is named twice, as destination and as source. The source is the one judged
		// and the destination the one rewritten; the end of the function brings the source back in
		// line.
		ZOR_ASSERT(EqualArgs(&psInst->asDest[LMATOM_DESTLM_DESTIDX], &psInst->asArg[LMATOM_SRCLM_SRCIDX]));
		if (GetArgStatus(psState, psInst, LMATOM_SRCLM_SRCIDX, ZEL_FALSE) == ARG_STATUS_VALID) {
			return;
		}
		bArrayIsDest = ZEL_TRUE;
		uArrayArg = LMATOM_DESTLM_DESTIDX;
		uArrayArgCount = 1;
		uIndexArg = LMATOM_INDEX_ARGINDEX;
		uIndexUnitsInBytes = LONG_SIZE;
		break;
	default:
		return;
	}

	if (psInst->eOpcode == IIDXLOAD || psInst->eOpcode == IIDXSTORE) {
		// The index operations read the index as it is now, before the
		// operand's offset moves into it.
		IDXRW_PARAMS *psParams = psInst->u.psIdxRW;
		ZEL_BOOL bOperandUsed = ZEL_FALSE;
		// The test must be split before the add. It checks eIdxOperation to learn whether the
		// index advances, and SplitIdxRWAdd clears that field. Both are inserted right behind the
		// move, so this order gives move, add, test.
		if (psParams->eTestOperation != ISA_MOV_TST_OP_ECOUNT) {
			bOperandUsed = psParams->eTestOperation >= ISA_MOV_TST_OP_FIRST_WITH_OPERAND ? ZEL_TRUE : ZEL_FALSE;
			SplitIdxRWTest(psState, psInst);
		}
		if (psParams->eIdxOperation != ISA_MOV_IDX_OP_NONE) {
			bOperandUsed = ZEL_TRUE;
			SplitIdxRWAdd(psState, psInst);
		}
		// Cleared after both splits, since each copies the operand from here. It stays in place if
		// the move had only a test against zero or no extra work at all.
		if (bOperandUsed) {
			SetSrcUnused(psState, psInst, IDXRW_OPERAND_ARGINDEX);
		}
	}

	// Taken as a copy because the argument in the instruction is overwritten before the old value
	// is last used.
	ARG sReplaceArg = *RunArg(psInst, bArrayIsDest, uArrayArg);
	if (sReplaceArg.uType == ZOR_REGTYPE_TEMP) {
		// A temporary is out of reach only by its bank: go through a new one.
		ZOR_ASSERT(uArrayArgCount == 1);
		// A temporary cannot be indexed, so no index is expected here and none is added.
		ZOR_ASSERT(psInst->asArg[uIndexArg].uType == ZOR_REGTYPE_UNUSEDSOURCE);
		ARG sTemp;
		MakeNewTempArgLike(psState, &sReplaceArg, &sTemp);
		if (bArrayIsDest) {
			SetDestFromArg(psState, psInst, uArrayArg, &sTemp);
			// The instruction now writes the new temporary, and the move behind it carries the
			// value on to the original one.
			EmitMoveToDest(psState, psInst->psBlock, psInst, GetNextInst(psInst), &sReplaceArg, &sTemp);
		} else {
			// For a source the copy goes in front, so that the new temporary is filled before the
			// instruction reads it.
			EmitMoveFromSrc(psState, psInst->psBlock, psInst, psInst, &sTemp, &sReplaceArg);
			SetSrcFromArg(psState, psInst, uArrayArg, &sTemp);
		}
		return;
	}

	ARG sBase = sReplaceArg;
	ZEL_UINT32 uOffsetValueInDwords;
	if (sReplaceArg.uType == ZOR_REGTYPE_REGARRAY) {
		uOffsetValueInDwords = sReplaceArg.uArrayOffset;
		sBase.uArrayOffset = 0;
	} else {
		GetArgPrecolouredRegister(psState, &sReplaceArg, &uOffsetValueInDwords);
		// Holds for a register named directly. Its own number has to equal the hardware number,
		// since the index is added to that bank from 0.
		ZOR_ASSERT(sReplaceArg.uNumber == uOffsetValueInDwords);
		InitInstArg(psState, sReplaceArg.uType, 0, &sBase);
	}
	// Widened to 64 bits so the product cannot wrap before the division. For array offset 300 and
	// dwords of 4 bytes it is 1200.
	ZEL_UINT64 uOffsetValueInBytes = static_cast<ZEL_UINT64>(uOffsetValueInDwords) * LONG_SIZE;
	ZOR_ASSERT(uIndexUnitsInBytes != 0);
	// The offset must be a whole number of index units: 301 dwords are 1204 bytes, which an index
	// counting 8-byte units cannot express.
	ZOR_ASSERT((uOffsetValueInBytes % uIndexUnitsInBytes) == 0);
	// From 1200 bytes, a byte index grows by 1200, one that counts dwords by 300 and one for
	// 2-byte copies by 600. The index may end up an immediate that its slot refuses.
	AddToIndex(psState, psInst, uIndexArg, static_cast<ZEL_UINT32>(uOffsetValueInBytes / uIndexUnitsInBytes));

	// Renumbers the run from 0: registers 300, 301 and 302 become 0, 1 and 2 with 300 added
	// through the index. Just the first register's offset was read, so the run has to be
	// consecutive.
	for (ZEL_UINT32 uIdx = 0; uIdx < uArrayArgCount; uIdx++) {
		ZEL_UINT32 uArg = uArrayArg + uIdx;
		ARG sNew = sBase;
		if (sNew.uType == ZOR_REGTYPE_REGARRAY) {
			sNew.uArrayOffset = uIdx;
		} else {
			InitInstArg(psState, sBase.uType, uIdx, &sNew);
		}
		if (bArrayIsDest) {
			// A partial destination keeps the old contents in the same register, so it must move
			// with the destination. It is compared and replaced before the destination is, while
			// the two can still be matched.
			if (psInst->apsOldDest[uArg] != nullptr) {
				ZOR_ASSERT(EqualArgs(psInst->apsOldDest[uArg], &psInst->asDest[uArg]));
				SetPartialDest(psState, psInst, uArg, &sNew);
			}
			SetDestFromArg(psState, psInst, uArg, &sNew);
		} else {
			SetSrcFromArg(psState, psInst, uArg, &sNew);
		}
	}

	if (psInst->eOpcode == ILMATOM || psInst->eOpcode == ILMATOM_BARRIER) {
		ZOR_ASSERT(bArrayIsDest);
		ZOR_ASSERT(uArrayArgCount == 1);
		// Gives the source the same base as destination 0, which restores the equality asserted at
		// the start for the next time this runs.
		SetSrcFromArg(psState, psInst, LMATOM_SRCLM_SRCIDX, &sBase);
	} else if (psInst->eOpcode == IMOVHW) {
		MOVHW_PARAMS *psParams = psInst->u.psMovHw;
		// Records which side the index now applies to. An instruction that had no index before
		// would otherwise read or write register 0 of the run without the offset.
		if (bArrayIsDest) {
			ZOR_ASSERT(psParams->eIndexType == MOVHW_INDEX_DST || psParams->eIndexType == MOVHW_INDEX_NONE);
			psParams->eIndexType = MOVHW_INDEX_DST;
		} else {
			ZOR_ASSERT(psParams->eIndexType == MOVHW_INDEX_SRC || psParams->eIndexType == MOVHW_INDEX_NONE);
			psParams->eIndexType = MOVHW_INDEX_SRC;
		}
	}
}
