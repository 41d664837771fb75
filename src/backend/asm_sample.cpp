// Translations into the texture sampler (ISA_SMP), the special-function
// unit (ISA_SFU) and texture address generation (ISA_GTA).
#include "backend/asm.h"

#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/srcmod.h"

#define SMP_COORD_ARGINDEX 0U
#define SMP_STATE_FIRST_ARGINDEX 14U
#define SMP_LOD_ARGINDEX 18U

// Fills the sSMPInst part of the record: condition and sync state first, then the operands, then
// the control fields taken from the instruction's SMP_PARAMS. The coordinates, source 0, go to
// OPND0 and the result, destination 0, goes to OPND1.
void EncodeSample(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                  ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const SMP_PARAMS *psParams = psIn->u.psSmp;
	EncodeConditionAndSync(psState, psIn, &psRecord->sInst, EncodeExecutionCondition(psState, psIn));
	ISA_SMP_INST *psSMP = &psRecord->sInst.u.sSMPInst;
	EncodeSrcOperand(psState, psIn, SMP_COORD_ARGINDEX, &psSMP->OPND0_REG);
	// Sources 14 to 17 map in order onto SRC0 to SRC3, so source 16 lands in SRC2. They pass
	// through EncodeSrcIfPresent because an instruction may lack some of them.
	ISA_OPERAND *apsState[] = {&psSMP->SRC0_REG, &psSMP->SRC1_REG, &psSMP->SRC2_REG, &psSMP->SRC3_REG};
	for (ZEL_UINT32 u = 0; u < 4U; u++) {
		EncodeSrcIfPresent(psState, psIn, SMP_STATE_FIRST_ARGINDEX + u, apsState[u]);
	}
	EncodeDestOperand(psState, psIn, 0, &psSMP->OPND1_REG);

	psSMP->CTL0 = GetEncodeRow(psState, psIn)->uValue;
	// Counts are stored less one, so 1 to 4 channels become 0 to 3. A count of 0 would wrap
	// around, which the assertion rules out.
	ZOR_ASSERT(psParams->uChannelCount >= 1U && psParams->uChannelCount <= 4U);
	psSMP->CTL2 = psParams->uChannelCount - 1U;
	// By return-data kind 0 to 4.
	static const ZEL_UINT32 s_auReturnData[] = {3, 1, 0, 2, 4};
	// The kind indexes the table directly and so must be 0 to 4; kind 0 encodes as 3 and kind 2 as
	// 0.
	ZOR_ASSERT(psParams->eReturnData < sizeof(s_auReturnData) / sizeof(s_auReturnData[0]));
	psSMP->CTL1 = s_auReturnData[psParams->eReturnData];
	ZOR_ASSERT(psParams->uCoordCount >= 1U && psParams->uCoordCount <= 3U);
	psSMP->CTL3 = psParams->uCoordCount - 1U;
	psSMP->VAL0 = psParams->uWord16;
	psSMP->VAL1 = psParams->uWord29;
	psSMP->VAL2 = psParams->bProjected;
	psSMP->VAL3 = psParams->uWord1;
	psSMP->VAL4 = psParams->uWord11;
	psSMP->VAL6 = psParams->uWord9;
	psSMP->VAL7 = psParams->uWord14;
	psSMP->VAL8 = psParams->bArrayIndex;
	psSMP->VAL9 = psParams->uWord12;
	psSMP->VAL10 = psParams->uWord26;
	psSMP->VAL11 = psParams->uWord15;
	// The fifth source starts out empty with VAL5 at 0, and opcodes other than the two below leave
	// it that way.
	SetNoOperand(&psSMP->SRC4_REG);
	psSMP->VAL5 = 0;
	if (psIn->eOpcode == ISMPBIAS || psIn->eOpcode == ISMPLOD) {
		if (IsSrcPresent(psIn, SMP_LOD_ARGINDEX)) {
			EncodeSrcOperand(psState, psIn, SMP_LOD_ARGINDEX, &psSMP->SRC4_REG);
		} else {
			// ISMPBIAS or ISMPLOD without source 18 keeps SRC4 empty and marks the missing operand
			// through VAL5.
			psSMP->VAL5 = 1;
		}
	}
	EncodeCacheMode(psState, psIn, &psSMP->CTL4, &psSMP->CTL5);
	psSMP->VAL13 = EncodeCachePersistence(psState, psIn);
}

#define AF32_MASKSOURCE_ARGINDEX 1U

// Encodes an operation with a single source: source 0 goes to OPND1 and destination 0 to OPND0. A
// second source has no place in this encoding, so its absence is asserted.
void EncodeSpecialFunction(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                           ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const AF32_PARAMS *psParams = GetAF32ParamsConst(psState, psIn);
	EncodeConditionAndSync(psState, psIn, &psRecord->sInst, EncodeExecutionCondition(psState, psIn));
	ISA_SFU_INST *psSFU = &psRecord->sInst.u.sSFUInst;
	EncodeDestOperand(psState, psIn, 0, &psSFU->OPND0_REG);
	EncodeSrcOperand(psState, psIn, 0, &psSFU->OPND1_REG);
	ZOR_ASSERT(!IsSrcPresent(psIn, AF32_MASKSOURCE_ARGINDEX));

	// The destination format and element are words 6 and 7 of the record.
	switch (psParams->uWord6) {
	case FLOAT_FMT_F16:
		psSFU->CTL0 = 1;
		break;
	case FLOAT_FMT_F32:
		ZOR_ASSERT(psParams->uWord7 == 0U);
		psSFU->CTL0 = 0;
		break;
	default:
		ZOR_UNREACHABLE();
	}
	const SRC_MOD *psMod = GetSourceModifier(psState, psIn, 0);
	ZOR_ASSERT(psMod != NULL);
	// The unit negates and takes the absolute value only.
	ZOR_ASSERT(!psMod->bClamp && !psMod->bFlr);
	psSFU->VAL1 = psMod->bNegate ? 1U : 0U;
	psSFU->VAL0 = psMod->bAbsolute ? 1U : 0U;
	switch (GetAF32SrcFormat(psState, psIn)) {
	case FLOAT_FMT_F16:
		psSFU->CTL1 = 1;
		ZOR_ASSERT(psMod->uComponent == 0U || psMod->uComponent == 2U);
		// Component 0 or 2 is halved into the selector 0 or 1. An odd component would be rounded
		// away by the division, hence the assertion before it.
		psSFU->CTL2 = psMod->uComponent / 2U;
		break;
	case FLOAT_FMT_F32:
		psSFU->CTL1 = 0;
		ZOR_ASSERT(psMod->uComponent == 0U);
		break;
	default:
		ZOR_UNREACHABLE();
	}
	const ENCODE_ROW *psRow = GetEncodeRow(psState, psIn);
	psSFU->CTL3 = psRow->uValue;
	// The encoding row carries two values for sine and cosine; a first parameter of 0 selects uAux
	// in place of uValue.
	if ((psIn->eOpcode == IFSIN || psIn->eOpcode == IFCOS) && GetSINCOSParam0(psState, psIn) == 0U) {
		psSFU->CTL3 = psRow->uAux;
	}
}

#define GTA_ADDRESS_ARGINDEX 0U
#define GTA_STATE_ARGINDEX 4U
#define GTA_IMAGE_OFFSET_ARGINDEX 5U
#define GTA_OOBPRED_DEST_INDEX 2U

void EncodeTextureAddressRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                             ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const GROUP14_PARAMS *psParams = psIn->u.psGroup14;
	EncodeConditionAndSync(psState, psIn, &psRecord->sInst, EncodeExecutionCondition(psState, psIn));
	ISA_GTA_INST *psGTA = &psRecord->sInst.u.sGTAInst;
	EncodeDestOperand(psState, psIn, 0, &psGTA->OPND0_REG);
	EncodeSrcOperand(psState, psIn, GTA_STATE_ARGINDEX, &psGTA->SRC0_REG);
	EncodeSrcOperand(psState, psIn, GTA_IMAGE_OFFSET_ARGINDEX, &psGTA->SRC1_REG);
	// Destination 2 is read next, so the instruction must carry at least three destinations even
	// when the third is no predicate.
	ZOR_ASSERT(psIn->uDestCount > GTA_OOBPRED_DEST_INDEX);
	const ARG *psOOB = &psIn->asDest[GTA_OOBPRED_DEST_INDEX];
	if (psOOB->uType == ZOR_REGTYPE_PREDICATE) {
		CheckPredicateRegister0(psState, psOOB);
		psGTA->VAL0 = 1;
	} else {
		psGTA->VAL0 = 0;
	}
	// VAL2 is set from a count of 2 and VAL1 from a count of 3, so a count of 3 sets both. A
	// nonzero uWord4 sets VAL1 whatever the count.
	psGTA->VAL1 = (psParams->uWord4 != 0U || psParams->uCount > 2U) ? 1U : 0U;
	psGTA->VAL2 = psParams->uCount > 1U ? 1U : 0U;
	psGTA->VAL4 = psParams->uWord5;
	EncodeSrcOperand(psState, psIn, GTA_ADDRESS_ARGINDEX, &psGTA->OPND1_REG);
}
