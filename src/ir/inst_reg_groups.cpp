/*
 * Turns an instruction into runs of source or destination operands that need consecutive
 * registers. The two Get functions reset the caller's list, branch on the opcode and append start,
 * count and kind entries: fixed layouts come from the constant tables, variable lengths from the
 * operand count or the opcode's parameter record. That record and the operands must therefore be
 * filled in before groups are requested. The ForEach functions build the list on the stack and
 * pass its entries to a callback in list order.
 */
#include "ir/inst_reg_groups.h"

#include "ir/inst_query.h"
#include "ir/inst_types.h"

namespace {

#define PROGPACK_DATA_START_ARG 1U

// Atomic operations that read two data registers, and local-memory atomics
// without a data source.
constexpr ZEL_UINT32 ATOMIC_OP_TWO_DATA_REGS = 11U;
constexpr ZEL_UINT32 LMATOM_OP_NO_DATA_A = 16U;
constexpr ZEL_UINT32 LMATOM_OP_NO_DATA_B = 17U;
constexpr ZEL_UINT32 LMATOM_OP_NO_DATA_C = 19U;

// Address pair, burst words, then the start-address triple.
constexpr INST_REG_GROUP g_asLoadSrcGroups[] = {
	{0, 2, 1}, {8, 3, 2}, {2, 1, 0}, {3, 1, 0}, {4, 1, 0}, {5, 1, 0}, {6, 1, 0}, {7, 1, 0},
};
// Sources 2 and 3 form the pair of kind 1, sources 8 to 10 the triple of kind 2. With the data
// from source 12 on, a store makes at most ten groups, which fits the limit of 11.
constexpr INST_REG_GROUP g_asStoreSrcGroups[] = {
	{0, 1, 0}, {1, 1, 0}, {7, 1, 0}, {2, 2, 1}, {4, 1, 0}, {5, 1, 0}, {6, 1, 0}, {8, 3, 2},
};
constexpr INST_REG_GROUP g_asIdfSrcGroups[] = {{0, 2, 1}, {2, 1, 0}};
// The single sources behind the sample data. The callback sees them in this order, so 16 comes
// before 15.
constexpr INST_REG_GROUP g_asSmpTailSrcGroups[] = {{14, 1, 0}, {16, 1, 0}, {15, 1, 0}, {17, 1, 0}, {18, 1, 0}};
constexpr INST_REG_GROUP g_asGroup14TailSrcGroups[] = {{4, 1, 0}, {5, 1, 0}};
constexpr INST_REG_GROUP g_asIterationTailSrcGroups[] = {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
constexpr INST_REG_GROUP g_asGroup14DestGroups[] = {{0, 2, 0}, {2, 1, 0}};

void AddGroup(ZOR_STATE *psState, INST_REG_GROUPS *psGroups, ZEL_UINT32 uStart, ZEL_UINT32 uCount, ZEL_UINT32 uKind)
{
	// asGroups has a fixed size, so the check must come before the count moves on.
	ZOR_ASSERT(psGroups->uCount < ZOR_MAXIMUM_REGISTER_GROUP_COUNT);
	INST_REG_GROUP *psGroup = &psGroups->asGroups[psGroups->uCount++];
	psGroup->uStart = uStart;
	psGroup->uCount = uCount;
	psGroup->uKind = uKind;
}

template <size_t N>
void AddGroups(ZOR_STATE *psState, INST_REG_GROUPS *psGroups, const INST_REG_GROUP (&asGroups)[N])
{
	for (const INST_REG_GROUP &sGroup : asGroups) {
		AddGroup(psState, psGroups, sGroup.uStart, sGroup.uCount, sGroup.uKind);
	}
}

void ForEachRegGroup(ZOR_STATE *psState, INST *psInst, ZEL_BOOL bDest, PFN_REG_GROUP_CALLBACK pfCallback,
                     void *pvUserData)
{
	// Needs no initial value: both Get functions set uCount to 0 before they add anything.
	INST_REG_GROUPS sGroups;
	ZEL_UINT32 uOperandCount;
	if (bDest) {
		GetDestRegGroups(psState, psInst, &sGroups);
		uOperandCount = psInst->uDestCount;
	} else {
		GetSrcRegGroups(psState, psInst, &sGroups);
		uOperandCount = GetArgumentCount(psInst);
	}

	// Once a single group exists, operands outside the groups get no callback. Source 11 of a
	// store is such an operand.
	if (sGroups.uCount > 0) {
		for (ZEL_UINT32 uGroup = 0; uGroup < sGroups.uCount; uGroup++) {
			pfCallback(psState, psInst, bDest, &sGroups.asGroups[uGroup], pvUserData);
		}
		return;
	}
	for (ZEL_UINT32 uOperand = 0; uOperand < uOperandCount; uOperand++) {
		INST_REG_GROUP sSingle = {uOperand, 1, 0};
		pfCallback(psState, psInst, bDest, &sSingle, pvUserData);
	}
}

} // namespace

void AddSrcRegGroup(ZOR_STATE *psState, const ARG *pasArgs, ZEL_UINT32 uStart, ZEL_UINT32 uCount, ZEL_UINT32 uKind,
                    INST_REG_GROUPS *psGroups)
{
	// Trims from the end only. Used, unused, used keeps a count of 3, while used, unused, unused
	// shrinks to 1.
	while (uCount > 0 && pasArgs[uStart + uCount - 1].uType == ZOR_REGTYPE_UNUSEDSOURCE) {
		uCount--;
	}
	if (uCount > 0) {
		AddGroup(psState, psGroups, uStart, uCount, uKind);
	}
}

void GetSrcRegGroups(ZOR_STATE *psState, const INST *psInst, INST_REG_GROUPS *psGroups)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	ZEL_UINT32 uArgCount = GetArgumentCount(psInst);
	psGroups->uCount = 0;

	switch (psInst->eOpcode) {
	case IPOUTWRITE: {
		ZOR_ASSERT(uArgCount > 0);
		// The first two sources share a run and the others stand alone: four sources give {0, 2},
		// {2, 1} and {3, 1}.
		ZEL_UINT32 uFirstCount = uArgCount < 2 ? uArgCount : 2;
		AddGroup(psState, psGroups, 0, uFirstCount, 0);
		for (ZEL_UINT32 uArg = uFirstCount; uArg < uArgCount; uArg++) {
			AddGroup(psState, psGroups, uArg, 1, 0);
		}
		break;
	}
	case IPOUTREAD: {
		ZEL_UINT32 uDataSrcCount = uArgCount;
		ZOR_ASSERT(uDataSrcCount == 1 || uDataSrcCount == 2);
		AddGroup(psState, psGroups, 0, uDataSrcCount, 0);
		break;
	}
	case ILD:
	case ILDFLAT:
	case ILDFLATGLOBAL:
	case ILDMOVLOCAL:
	case ILDMOVPRIVATE:
		AddGroups(psState, psGroups, g_asLoadSrcGroups);
		break;
	case IST:
	case ISTFLAT:
	case ISTFLATGLOBAL:
	case ISTMOVLOCAL:
	case ISTMOVPRIVATE:
	case ISTTILED:
	case IST_TEXEL: {
		ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_LDST);
		// The data starts at source 12; a store without it is malformed.
		ZOR_ASSERT(uArgCount >= 12);
		AddGroups(psState, psGroups, g_asStoreSrcGroups);
		// With 16 sources, 4 remain and form one run from source 12. While the burst length is
		// undefined there must be exactly two, and they may be placed apart.
		ZEL_UINT32 uRemainingArgumentCount = uArgCount - 12;
		if (psInst->u.psLdSt->uBurstLengthInBytes == ZOR_UNDEF) {
			ZOR_ASSERT(uRemainingArgumentCount == 2);
			AddGroup(psState, psGroups, 12, 1, 0);
			AddGroup(psState, psGroups, 13, 1, 0);
		} else {
			AddGroup(psState, psGroups, 12, uRemainingArgumentCount, 0);
		}
		break;
	}
	case IIDF:
		AddGroups(psState, psGroups, g_asIdfSrcGroups);
		break;
	case IPCK:
		ZOR_ASSERT(GetArgumentCount(psInst) == psInst->u.psPckTo->uChanCount);
		AddGroup(psState, psGroups, 0, psInst->u.psPckTo->uChanCount, 0);
		break;
	case IMOVHW:
		AddGroup(psState, psGroups, 0, 1, 0);
		AddGroup(psState, psGroups, 1, 1, 0);
		ZOR_ASSERT(uArgCount >= 3);
		// An unused source 2 gets no group, but the run behind it still starts at source 3.
		if (psInst->asArg[2].uType != ZOR_REGTYPE_UNUSEDSOURCE) {
			AddGroup(psState, psGroups, 2, 1, 0);
		}
		AddGroup(psState, psGroups, 3, uArgCount - 3, 0);
		break;
	case IPROGPACK: {
		ZEL_UINT32 uChanCount = psInst->u.psPackCount->uCount;
		ZOR_ASSERT(GetArgumentCount(psInst) == (PROGPACK_DATA_START_ARG + uChanCount));
		AddGroup(psState, psGroups, 0, 1, 0);
		AddGroup(psState, psGroups, PROGPACK_DATA_START_ARG, uChanCount, 0);
		break;
	}
	case ISMP:
	case ISMPBIAS:
	case ISMPLOD:
	case ISMPGRAD:
		// The run length comes from the record, not from the source count, so uDataSize must match
		// the data sources in place.
		AddGroup(psState, psGroups, SMP_DATA_ARG_START, psInst->u.psSmp->uDataSize, 0);
		AddGroups(psState, psGroups, g_asSmpTailSrcGroups);
		break;
	case IGROUP14:
		AddGroup(psState, psGroups, 0, psInst->u.psGroup14->uWord0, 0);
		AddGroups(psState, psGroups, g_asGroup14TailSrcGroups);
		break;
	case IFITERATION:
	case IFITERATIONP:
		// Three sources per repeat: uRepeat 1 covers sources 8 to 10, uRepeat 2 covers 8 to 13.
		AddGroup(psState, psGroups, 8, 3 * psInst->u.psIteration->uRepeat, 0);
		if (psInst->eOpcode == IFITERATIONP) {
			AddGroup(psState, psGroups, 5, 3, 0);
		}
		AddGroups(psState, psGroups, g_asIterationTailSrcGroups);
		break;
	case IMEMATOM:
		AddGroup(psState, psGroups, 0, 2, 1);
		AddGroup(psState, psGroups, 2, 1, 0);
		// Operation 11 needs sources 3 and 4 side by side; for the others source 3 is the only
		// data.
		AddGroup(psState, psGroups, 3, psInst->u.psMemAtomic->eOperation == ATOMIC_OP_TWO_DATA_REGS ? 2U : 1U, 0);
		if (uArgCount > 5) {
			AddGroup(psState, psGroups, 5, 3, 2);
		}
		break;
	case ILMATOM:
	case ILMATOM_BARRIER: {
		ZEL_UINT32 eOperation = psInst->u.psLMAtom->eOperation;
		AddGroup(psState, psGroups, 0, 1, 0);
		AddGroup(psState, psGroups, 1, 1, 0);
		if (eOperation != LMATOM_OP_NO_DATA_A && eOperation != LMATOM_OP_NO_DATA_B &&
		    eOperation != LMATOM_OP_NO_DATA_C) {
			AddGroup(psState, psGroups, 2, eOperation == ATOMIC_OP_TWO_DATA_REGS ? 2U : 1U, 0);
		}
		break;
	}
	case IPSB_BLEND:
		ZOR_ASSERT(uArgCount >= 6);
		// The trimming matters here: with source 1 unused the first run is {0, 1}, and a pair that
		// is unused altogether adds no group.
		AddSrcRegGroup(psState, psInst->asArg, 0, 2, 0, psGroups);
		AddSrcRegGroup(psState, psInst->asArg, 2, 2, 2, psGroups);
		AddSrcRegGroup(psState, psInst->asArg, 4, 2, 0, psGroups);
		break;
	default:
		break;
	}
}

void GetDestRegGroups(ZOR_STATE *psState, const INST *psInst, INST_REG_GROUPS *psGroups)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	ZEL_UINT32 uDestCount = psInst->uDestCount;
	psGroups->uCount = 0;

	if (psInst->eOpcode == IGROUP14) {
		AddGroups(psState, psGroups, g_asGroup14DestGroups);
		return;
	}
	// Must be decided before the flag test further down, which could join the two destinations
	// into one run.
	if (psInst->eOpcode == ILD && IsWholeArrayLoad(psState, psInst)) {
		ZOR_ASSERT(psInst->uDestCount == 2);
		AddGroup(psState, psGroups, 0, 1, 0);
		AddGroup(psState, psGroups, 1, 1, 0);
		return;
	}
	if (psInst->eOpcode == IINTHW && psInst->u.psIntHw->b64BitDest != 0) {
		AddGroup(psState, psGroups, 0, 2, 0);
		for (ZEL_UINT32 uDest = 1; uDest < uDestCount; uDest++) {
			AddGroup(psState, psGroups, uDest, 1, 0);
		}
		return;
	}
	if (psInst->eOpcode == IPSB_BLEND) {
		ZOR_ASSERT(psInst->uDestCount >= 1);
		ZEL_UINT32 uFirstCount;
		// An unused destination 1 cuts the first run short. Four destinations then give {0, 1} and
		// {2, 2}, and with destination 1 in use {0, 2} and {2, 2}.
		if (uDestCount >= 2 && psInst->asDest[1].uType == ZOR_REGTYPE_UNUSEDDEST) {
			uFirstCount = 1;
		} else {
			uFirstCount = uDestCount < 2 ? uDestCount : 2;
		}
		AddGroup(psState, psGroups, 0, uFirstCount, 0);
		if (uDestCount > 2) {
			AddGroup(psState, psGroups, 2, uDestCount - 2, 0);
		}
		return;
	}

	// For the remaining opcodes it is all or nothing: one run over all destinations, or an empty
	// list, which makes ForEachDestRegGroup visit them one by one.
	ZEL_UINT32 uFlags = g_psInstDesc[psInst->eOpcode].uFlags;
	ZEL_BOOL bPixelOutput = psInst->eOpcode == IPOUTWRITE || psInst->eOpcode == IPOUTREAD;
	if ((uFlags & (DESC_FLAGS_TEXTURESAMPLE | DESC_FLAGS_DESTGROUP)) != 0 || psInst->eOpcode == IFITERATION ||
	    psInst->eOpcode == IFITERATIONP || bPixelOutput) {
		if (bPixelOutput) {
			ZOR_ASSERT(psInst->uDestCount == 1 || psInst->uDestCount == 2);
		}
		if (uDestCount > 0) {
			AddGroup(psState, psGroups, 0, uDestCount, 0);
		}
	}
}

void ForEachDestRegGroup(ZOR_STATE *psState, INST *psInst, PFN_REG_GROUP_CALLBACK pfCallback, void *pvUserData)
{
	ForEachRegGroup(psState, psInst, ZEL_TRUE, pfCallback, pvUserData);
}

void ForEachSrcRegGroup(ZOR_STATE *psState, INST *psInst, PFN_REG_GROUP_CALLBACK pfCallback, void *pvUserData)
{
	ForEachRegGroup(psState, psInst, ZEL_FALSE, pfCallback, pvUserData);
}
