/*
 * Settles which register pools a value may be coloured from, and rewrites the code where its
 * references cannot agree. For a chain of grouped temporaries, RegAlloc_SetupAltSets intersects
 * the pools the references accept, and a non-empty result becomes the nodes' pool flags. An empty
 * one splits the chain into sets of fresh temporaries with one pool mask per set, and moves placed
 * after the definitions keep the sets equal. RegAlloc_FitArrayPools does not split an array: it
 * derives one mask from the indexed and fixed references and routes misfits through temporaries.
 * Both return whether they changed code.
 */
#include "base/pool_alloc.h"
#include "ir/bank_rules.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/opcode.h"
#include "ir/operand.h"
#include "ir/reg_access.h"
#include "ir/vec_array.h"
#include "ir/operand.h"
#include "ir/regtype.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"
#include "regalloc/regalloc_state.h"

// Pool types as bits, allocable and bound ones alike.
#define ALL_POOLS_MASK 0x7fffU
// Bits 2 and 3. ChainPoolRequirement clears them for programs other than the secondary one.
#define SHARED_POOLS_MASK 0xcU
// Bound on the sets one chain may split into; AssignToAltSet asserts it before filling a new entry
// of asSets.
#define MAX_ALT_SETS 5U
// Bits 0 and 1, taken out of an array's mask once one of its references in the program uses an
// index.
#define INDEXED_EXCLUDED_POOLS 0x3U
// Members of one chain handled here; a longer chain keeps its conflict.
#define MAX_ALT_MEMBERS 64U

typedef struct ALT_SET_TAG {
	// Intersection of the pools wanted by the references placed here so far. It only shrinks and
	// stays non-zero, because a reference joins a set only when the two masks overlap.
	ZEL_UINT32 uPoolMask;
	// auTemp[k] stands in for auMember[k] of the split chain, so the same index must be used on
	// both sides.
	ZEL_UINT32 auTemp[MAX_ALT_MEMBERS];
	// Set once a fixed register refers to one of these temporaries; a set of several members must
	// then be coloured consecutively.
	ZEL_BOOL bFixedReg;
} ALT_SET;

typedef struct ALT_SETS_TAG {
	ZEL_UINT32 uCount;
	ALT_SET asSets[MAX_ALT_SETS];
	ZEL_UINT32 uMembers;
	// Temporary numbers in group order. The index is also the member's register offset from the
	// head of the chain, which is how ChainPoolRequirement passes it to the mask queries.
	ZEL_UINT32 auMember[MAX_ALT_MEMBERS];
	// True only while every member is uniform. A single member that varies by instance closes pool
	// bit 0 to the whole chain.
	ZEL_BOOL bUniform;
	// Pools some member's register record refuses.
	ZEL_UINT32 uRevokedPools;
} ALT_SETS;

static ARG TempArgOf(ZOR_STATE *psState, ZEL_UINT32 uTemp)
{
	ARG sArg = {};
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &sArg);
	return sArg;
}

// An instruction outside a block, or in a block whose owner has no function, counts as belonging
// to no program instead of being dereferenced further.
static ZEL_BOOL InstInProgram(const INST *psInst, ZEL_UINT32 eProgram)
{
	const CODEBLOCK *psBlock = psInst->psBlock;
	return psBlock != nullptr && psBlock->psOwner != nullptr && psBlock->psOwner->psFunc != nullptr &&
	               psBlock->psOwner->psFunc->eProgram == eProgram
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// The sample-rate program also sees the fixed registers of the main program; the reverse does not
// hold.
static ZEL_BOOL FixedRegInProgram(const REGALLOC_STATE *psRegState, const FIXED_REG *psFixedReg)
{
	return psFixedReg->eProgram == psRegState->eProgram ||
	               (psRegState->eProgram == PROGRAM_MAIN_SAMPLERATE && psFixedReg->eProgram == PROGRAM_MAIN)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// The pool of the register a fixed register binds at uReg - uGroupOffset.
static ZEL_UINT32 GetFixedRegPoolBit(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, const FIXED_REG *psFixedReg,
                                     ZEL_UINT32 uReg, ZEL_UINT32 uGroupOffset)
{
	// The lookup works on colours, not hardware numbers, since pools are defined over colours.
	// With a first colour of 8, uReg 2 and uGroupOffset 5 the result is the pool of colour 5.
	const COLOUR sFirst = RegAlloc_HwRegToColour(psState, psState->uNumCommonTemporaryRegisters, psFixedReg->sPReg.uType,
	                                             psFixedReg->sPReg.uNumber);
	// Summed in 64 bits so that the check cannot itself wrap; the subtraction below would
	// underflow if the offset were larger than the sum.
	ZOR_ASSERT(static_cast<ZEL_UINT64>(sFirst.uNum) + uReg >= uGroupOffset);
	const COLOUR sColour = {sFirst.eType, sFirst.uNum + uReg - uGroupOffset};
	return 1U << RegAlloc_GetColourPool(psRegState, sColour);
}

// The pools every reference of the chain allows, or 0 when two of them meet in no pool.
static ZEL_UINT32 ChainPoolRequirement(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, const ALT_SETS *psSets,
                                       ZEL_BOOL *pbSkip)
{
	// Example: a chain that varies by instance starts at 0x7ffe, and outside the secondary program
	// drops to 0x7ff2. A uniform one starts there at 0x7ff3.
	ZEL_UINT32 uStart = psSets->bUniform ? ALL_POOLS_MASK : ALL_POOLS_MASK & ~1U;
	if (psRegState->eProgram != PROGRAM_SECONDARY) {
		uStart &= ~SHARED_POOLS_MASK;
	}
	ZEL_UINT32 uRunning = uStart;
	for (ZEL_UINT32 uMember = 0; uMember < psSets->uMembers; uMember++) {
		// Two masks are kept per member. uP0 asks what the member's references accept when it is
		// taken on its own at offset 0, uPk what they accept when it sits uMember registers after
		// the head. For the head both are the same.
		ZEL_UINT32 uP0 = uStart;
		ZEL_UINT32 uPk = uStart;
		const ARG sArg = TempArgOf(psState, psSets->auMember[uMember]);
		TREE_ITERATOR sIter;
		for (UseDefGetUseIterator(psState, &sArg, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
			const USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
			switch (psRef->eType) {
			case USE_TYPE_SRC:
				// References from other programs put no limit on this allocation.
				if (InstInProgram(psRef->u.psInst, psRegState->eProgram)) {
					uP0 &= RegAlloc_GetSrcPoolMask(psState, psRegState, psRef->u.psInst, psRef->uLocation, 0);
					uPk &= RegAlloc_GetSrcPoolMask(psState, psRegState, psRef->u.psInst, psRef->uLocation, uMember);
				}
				break;
			case DEF_TYPE_INST:
				if (InstInProgram(psRef->u.psInst, psRegState->eProgram)) {
					uP0 &= RegAlloc_GetDestPoolMask(psState, psRegState, psRef->u.psInst, psRef->uLocation, 0);
					uPk &= RegAlloc_GetDestPoolMask(psState, psRegState, psRef->u.psInst, psRef->uLocation, uMember);
				}
				break;
			case USE_TYPE_FIXEDREG:
			case DEF_TYPE_FIXEDREG:
				if (FixedRegInProgram(psRegState, psRef->u.psFixedReg)) {
					const ZEL_UINT32 uBit = GetFixedRegPoolBit(psState, psRegState, psRef->u.psFixedReg, 0, 0);
					uP0 &= uBit;
					// Only the head carries the fixed register's pool into the chain mask; later
					// members leave uPk as it is, because the chain is coloured from its head.
					uPk &= uMember == 0 ? uBit : ALL_POOLS_MASK;
				}
				break;
			case USE_TYPE_SWITCH:
				// A switch selector can be read from pool bit 0 alone.
				uP0 &= 1U;
				uPk &= 1U;
				break;
			case USE_TYPE_FUNCOUTPUT:
			case DEF_TYPE_FUNCINPUT:
				// Parameters of a called function are not split.
				*pbSkip = ZEL_TRUE;
				break;
			default:
				break;
			}
		}
		uRunning &= uPk;
		// The member's own references already disagree, so looking at further members cannot
		// rescue the chain and the caller has to split it.
		if (uP0 == 0) {
			return 0;
		}
	}
	return uRunning;
}

// Finds the set for one reference by first fit and returns its index. Example: wanting 0xc opens
// set 0; wanting 0x6 next narrows it to 0x4; wanting 0x2 then overlaps nothing and opens set 1.
// The outcome therefore depends on the order in which references arrive.
static ZEL_UINT32 AssignToAltSet(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ALT_SETS *psSets, ZEL_UINT32 uWanted)
{
	if (!psSets->bUniform) {
		uWanted &= ~1U;
	}
	if (uWanted == 0 && psRegState->asColourConfig[COLOUR_TYPE_INTERNAL].uMaxAvailRegs == 0) {
		// A slot that only an internal register can serve for a value that varies by instance.
		ZOR_USER_ERROR(TV_ERR_GENERIC, "An instruction needs an internal register, which NO_INTERNALREGS_ALLOC leaves out.");
	}
	ZOR_ASSERT(uWanted != 0);
	for (ZEL_UINT32 uSet = 0; uSet < psSets->uCount; uSet++) {
		if ((psSets->asSets[uSet].uPoolMask & uWanted) != 0) {
			// Narrowing is what keeps earlier references valid: a colour from the remaining pools
			// suits them as well as the new one.
			psSets->asSets[uSet].uPoolMask &= uWanted;
			return uSet;
		}
	}
	ZOR_ASSERT(psSets->uCount < MAX_ALT_SETS);
	ALT_SET *psSet = &psSets->asSets[psSets->uCount];
	psSet->uPoolMask = uWanted;
	psSet->bFixedReg = ZEL_FALSE;
	// A new set receives a temporary for every member at once, even though one reference asked for
	// it, so that later references of the other members can join the same set.
	for (ZEL_UINT32 uMember = 0; uMember < psSets->uMembers; uMember++) {
		const ARG sNew = psSets->bUniform ? MakeNewUniformTempArg(psState) : MakeNewTempArg(psState);
		if (psSets->bUniform) {
			SetRegisterSlotValid(&sNew, ZEL_TRUE);
		}
		// A value that must not be spilled stays so in its replacement; without this the spill
		// step could pick the new temporary.
		if (BitVectorTree_GetBit(&psRegState->sNoSpillRegs, psSets->auMember[uMember]) != 0) {
			BitVectorTree_SetBit(psState, &psRegState->sNoSpillRegs, sNew.uNumber, 1);
		}
		psSet->auTemp[uMember] = sNew.uNumber;
	}
	return psSets->uCount++;
}

static void BindFixedRegToTemp(ZOR_STATE *psState, FIXED_REG *psFixedReg, ZEL_UINT32 uReg)
{
	// Without a group index there is no group to record the binding in.
	if (psState->psRegGroupIndex == nullptr) {
		return;
	}
	// Looks the group up through auVRegNum, so the reference has to be replaced before this runs;
	// otherwise the old temporary's group would be bound again.
	REGISTER_GROUP *psGroup = GetOrCreateRegisterGroup(psState, psFixedReg->auVRegNum[uReg]);
	ZOR_ASSERT(psGroup->psFixedReg == nullptr || (psGroup->psFixedReg == psFixedReg && psGroup->uFixedRegOffset == uReg));
	psGroup->psFixedReg = psFixedReg;
	psGroup->uFixedRegOffset = uReg;
}

// Moves every reference of the chain to the set whose pools suit it.
static void SplitIntoSets(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ALT_SETS *psSets)
{
	for (ZEL_UINT32 uMember = 0; uMember < psSets->uMembers; uMember++) {
		const ARG sArg = TempArgOf(psState, psSets->auMember[uMember]);
		TREE_ITERATOR sIter;
		for (UseDefGetUseIterator(psState, &sArg, &sIter); sIter.psCurrent != nullptr;) {
			USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
			// Advance before the reference is replaced, because the replacement takes its node out
			// of the tree being walked.
			TreeMapNext(&sIter);
			ZEL_UINT32 uWanted;
			FIXED_REG *psFixedReg = nullptr;
			switch (g_aeUseDefContainerType[psRef->eType]) {
			case USEDEF_CONTAINER_TYPE_BLOCK:
				ZOR_ASSERT(psRef->eType == USE_TYPE_SWITCH);
				uWanted = 1U;
				break;
			case USEDEF_CONTAINER_TYPE_FIXEDREG: {
				psFixedReg = psRef->u.psFixedReg;
				ZOR_ASSERT(psRef->uLocation < psFixedReg->uConsecutiveRegsCount);
				uWanted = GetFixedRegPoolBit(psState, psRegState, psFixedReg, psRef->uLocation, 0);
				REGISTER_GROUP *psGroup = FindRegisterGroup(psState, psSets->auMember[uMember]);
				// The old temporary loses its binding here and the new one gains it in
				// BindFixedRegToTemp, so the fixed register is not claimed by two groups.
				if (psGroup != nullptr && psGroup->psFixedReg == psFixedReg) {
					psGroup->psFixedReg = nullptr;
					psGroup->uFixedRegOffset = ZOR_UNDEF;
				}
				break;
			}
			case USEDEF_CONTAINER_TYPE_INST: {
				INST *psInst = psRef->u.psInst;
				if (!InstInProgram(psInst, psRegState->eProgram)) {
					ZOR_ASSERT(psRegState->eProgram == PROGRAM_SECONDARY);
					// References from other programs to a secondary value stay on the original
					// temporary. Elsewhere such a reference is not expected, hence the assert.
					continue;
				}
				uWanted = psRef->eType == USE_TYPE_SRC
				              ? RegAlloc_GetSrcPoolMask(psState, psRegState, psInst, psRef->uLocation, 0)
				              : RegAlloc_GetDestPoolMask(psState, psRegState, psInst, psRef->uLocation, 0);
				// Instruction slots may report pools that this allocation has switched off, so
				// they are masked. Fixed registers and switch selectors keep their one pool.
				uWanted &= psRegState->uDefaultPoolFlags;
				// The flag will mark the copies made by CopyBetweenSets. A stale one on an IMOV
				// would make that step miss a real definition.
				SetInstFlag(psInst, INST_RESERVED7, ZEL_FALSE);
				break;
			}
			default:
				ZOR_UNREACHABLE();
			}
			const ZEL_UINT32 uSet = AssignToAltSet(psState, psRegState, psSets, uWanted);
			if (psFixedReg != nullptr) {
				psSets->asSets[uSet].bFixedReg = ZEL_TRUE;
			}
			const ARG sTo = TempArgOf(psState, psSets->asSets[uSet].auTemp[uMember]);
			UseDefReplaceUse(psState, psRef, &sTo);
			if (psFixedReg != nullptr) {
				BindFixedRegToTemp(psState, psFixedReg, psRef->uLocation);
			}
		}
	}
	// A fixed register covers consecutive hardware registers, so the temporaries of a set bound to
	// one must stay adjacent. Sets without a fixed register are left ungrouped, which gives the
	// allocator more freedom.
	for (ZEL_UINT32 uSet = 0; uSet < psSets->uCount && psSets->uMembers > 1; uSet++) {
		if (psSets->asSets[uSet].bFixedReg) {
			ARG asArgs[MAX_ALT_MEMBERS];
			for (ZEL_UINT32 uMember = 0; uMember < psSets->uMembers; uMember++) {
				asArgs[uMember] = TempArgOf(psState, psSets->asSets[uSet].auTemp[uMember]);
			}
			MakeArgsConsecutive(psState, asArgs, psSets->uMembers, REG_GROUP_PRI_MANDATORY, 0);
		}
	}
}

// Where values that arrive in input registers are first available: the first fragment for the main
// program, the last fragment for the sample-rate one, and otherwise the program's own function.
static CODEBLOCK *ProgramEntryBlock(ZOR_STATE *psState, ZEL_UINT32 eProgram)
{
	FUNC *psFunc = eProgram == PROGRAM_MAIN ? psState->psMainFirstFragment
	               : eProgram == PROGRAM_MAIN_SAMPLERATE ? psState->psMainLastFragment
	                                                      : GetProgramFunction(psState, eProgram);
	ZOR_ASSERT(psFunc != nullptr);
	return psFunc->sCfg.psEntry;
}

// After every definition of a set's temporary, copies into the other sets keep them equal.
static void CopyBetweenSets(ZOR_STATE *psState, REGALLOC_STATE *psRegState, const ALT_SETS *psSets)
{
	for (ZEL_UINT32 uSet = 0; uSet < psSets->uCount; uSet++) {
		// Members run from last to first because each copy goes directly behind the definition. If
		// one instruction defines members 0 and 1, the copy of 1 is placed first and that of 0
		// then lands ahead of it, so the copies end in member order.
		for (ZEL_UINT32 uMember = psSets->uMembers; uMember-- > 0;) {
			const ARG sFrom = TempArgOf(psState, psSets->asSets[uSet].auTemp[uMember]);
			TREE_ITERATOR sIter;
			for (UseDefGetUseIterator(psState, &sFrom, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
				const USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
				CODEBLOCK *psBlock;
				INST *psBefore;
				const INST *psPosInst = nullptr;
				if (psRef->eType == DEF_TYPE_INST) {
					INST *psDef = psRef->u.psInst;
					// Skips the copies made by this function. Without the mark, a copy into set 1
					// would count as a definition there and be copied back into set 0.
					if (psDef->eOpcode == IMOV && GetInstFlag(psDef, INST_RESERVED7)) {
						continue;
					}
					psBlock = psDef->psBlock;
					psBefore = GetNextInst(psDef);
					psPosInst = psDef;
				} else if (psRef->eType == DEF_TYPE_FIXEDREG &&
				           psRef->u.psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT) {
					// An input register has no defining instruction, so its value is copied at the
					// top of the entry block, ahead of code that may read the other sets.
					psBlock = ProgramEntryBlock(psState, psRegState->eProgram);
					psBefore = GetFirstInst(psBlock);
				} else {
					// Uses need no copy. This also passes over the source references that the new
					// moves add to the chain during the walk.
					continue;
				}
				// One definition in a chain of three sets yields two moves, one for each of the
				// other sets.
				for (ZEL_UINT32 uOther = 0; uOther < psSets->uCount; uOther++) {
					if (uOther == uSet) {
						continue;
					}
					const ARG sTo = TempArgOf(psState, psSets->asSets[uOther].auTemp[uMember]);
					INST *psMove = EmitMoveToDest(psState, psBlock, psPosInst, psBefore, &sTo, &sFrom);
					SetInstFlag(psMove, INST_RESERVED7, ZEL_TRUE);
				}
			}
		}
	}
}

// The flag is borrowed for the split of a single chain, so it is taken off the definitions of the
// sets' temporaries once the copies are in place.
static void ClearCopyMarks(const ALT_SETS *psSets, ZOR_STATE *psState)
{
	for (ZEL_UINT32 uSet = 0; uSet < psSets->uCount; uSet++) {
		for (ZEL_UINT32 uMember = 0; uMember < psSets->uMembers; uMember++) {
			const ARG sArg = TempArgOf(psState, psSets->asSets[uSet].auTemp[uMember]);
			TREE_ITERATOR sIter;
			for (UseDefGetUseIterator(psState, &sArg, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
				const USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
				if (psRef->eType == DEF_TYPE_INST) {
					SetInstFlag(psRef->u.psInst, INST_RESERVED7, ZEL_FALSE);
				}
			}
		}
	}
}

// An immediate is the same in every instance: loaded into a uniform
// temporary it may use a slot register, and only the copy after it needs
// the chain's pools.
static void LoadImmediatesIntoUniformTemps(ZOR_STATE *psState, const ALT_SETS *psSets)
{
	for (ZEL_UINT32 uMember = 0; uMember < psSets->uMembers; uMember++) {
		const ARG sArg = TempArgOf(psState, psSets->auMember[uMember]);
		TREE_ITERATOR sIter;
		for (UseDefGetUseIterator(psState, &sArg, &sIter); sIter.psCurrent != nullptr;) {
			USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
			TreeMapNext(&sIter);
			// The moves added below also define the chain, but they are not ILIMM and so are not
			// picked up again.
			if (psRef->eType != DEF_TYPE_INST || psRef->uLocation != 0 || psRef->u.psInst->eOpcode != ILIMM) {
				continue;
			}
			INST *psLoad = psRef->u.psInst;
			const ARG sUniform = MakeNewUniformTempArg(psState);
			// Redirect the load first, then let the move define the member. SplitIntoSets later
			// sees the move as an ordinary definition with its own pool mask.
			UseDefReplaceUse(psState, psRef, &sUniform);
			INST *psMove = EmitMoveToDest(psState, psLoad->psBlock, psLoad, GetNextInst(psLoad), &sArg, &sUniform);
			// A predicated load leaves the member untouched when the predicate is false, and the
			// move that now writes the member has to do the same.
			CopyPredicate(psState, psMove, psLoad);
			if (psLoad->apsOldDest != nullptr && psLoad->apsOldDest[0] != nullptr) {
				// The old value belongs with the write to the member, so it moves from the load to
				// the copy.
				MovePartialDest(psState, psMove, 0, psLoad, 0);
			}
		}
	}
}

// psDef names the one definition only in SSA form; allocation runs after it.
static ZEL_BOOL ChainHasDef(const USEDEF_CHAIN *psChain)
{
	if (psChain->psDef != nullptr) {
		return ZEL_TRUE;
	}
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		if (UseDefIsDef(UseDefFromTreeNode(sIter.psCurrent)->eType)) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Gives each chain a common pool mask or splits it. A true result means that instructions and
// temporaries were added, so state computed from the previous code no longer matches.
ZEL_BOOL RegAlloc_SetupAltSets(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	ZEL_BOOL bChanged = ZEL_FALSE;
	// Read once: the temporaries that splitting adds get higher numbers and are not visited in
	// this call.
	const ZEL_UINT32 uTemps = psState->uNumRegisters;
	for (ZEL_UINT32 uTemp = 0; uTemp < uTemps; uTemp++) {
		const ZEL_UINT32 uNode = psRegState->uTempStart + uTemp;
		const ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
		const REGISTER_GROUP *psGroup = RegAlloc_GetNodeGroup(psRegState, uNode);
		const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uTemp);
		// Chains are handled from their head, so a temporary with a predecessor is left to the
		// head's turn. Unused nodes, non-allocable ones and temporaries without a definition are
		// passed over too.
		if ((psGroup != nullptr && psGroup->psPrev != nullptr) || (psNode->auFlags & NODE_FLAG_USED) == 0 ||
		    (psNode->auFlags & NODE_FLAG_NONALLOC) != 0 || psChain == nullptr || !ChainHasDef(psChain)) {
			continue;
		}
		ALT_SETS sSets = {};
		sSets.bUniform = ZEL_TRUE;
		for (ZEL_UINT32 uMember = RegAlloc_GroupIterInit(psRegState, uNode); uMember != ZOR_UNDEF;
		     uMember = RegAlloc_GroupIterNext(psRegState, uMember)) {
			// Tested before a member is added, so a chain of exactly 64 is still handled. The 65th
			// resets the count to zero, which turns into bSkip below.
			if (sSets.uMembers == MAX_ALT_MEMBERS) {
				sSets.uMembers = 0;
				break;
			}
			const ZEL_UINT32 uMemberTemp = uMember - psRegState->uTempStart;
			sSets.auMember[sSets.uMembers++] = uMemberTemp;
			const ARG sArg = TempArgOf(psState, uMemberTemp);
			sSets.bUniform = sSets.bUniform && sArg.psRegister != nullptr && IsUniformRegister(&sArg) ? ZEL_TRUE : ZEL_FALSE;
			sSets.uRevokedPools |= RegAlloc_RevokedPools(psState, uMemberTemp);
		}
		ZEL_BOOL bSkip = sSets.uMembers == 0 ? ZEL_TRUE : ZEL_FALSE;
		ZEL_UINT32 uPools = bSkip ? 0 : ChainPoolRequirement(psState, psRegState, &sSets, &bSkip);
		if (bSkip) {
			continue;
		}
		if (uPools != 0) {
			// A register that gave up slot or internal registers (the spill step
			// takes them from values that may live elsewhere) keeps out of them.
			for (const REVOCABLE_POOL &sRow : g_asRevocablePools) {
				// Revoked pools are dropped only if another pool remains. With a row mask of 0x1,
				// allowed pools 0x3 become 0x2, while 0x1 alone is kept because an empty mask
				// would leave no colour.
				if ((sSets.uRevokedPools & sRow.uPoolMask) != 0 && (uPools & ~sRow.uPoolMask) != 0) {
					uPools &= ~sRow.uPoolMask;
				}
			}
			// All members get the same mask, reduced to the allocable pools, the low
			// POOL_TYPE_ALLOCABLE_COUNT bits.
			for (ZEL_UINT32 uMember = 0; uMember < sSets.uMembers; uMember++) {
				RegAlloc_Node(psRegState, psRegState->uTempStart + sSets.auMember[uMember])->uPoolFlags =
				    uPools & ((1U << POOL_TYPE_ALLOCABLE_COUNT) - 1);
			}
			continue;
		}
		// Has to come before the split, so that the loads have left the chain by the time its
		// references are sorted into sets.
		if (!sSets.bUniform) {
			LoadImmediatesIntoUniformTemps(psState, &sSets);
		}
		REGISTER_GROUP *psMutableGroup = RegAlloc_GetNodeGroup(psRegState, uNode);
		if (psMutableGroup != nullptr) {
			RegAlloc_DropWeakGroupLink(psState, psMutableGroup);
		}
		// The order is fixed: references move to their sets, then the definitions found there are
		// copied across, and last the marks that told copies from definitions are cleared.
		SplitIntoSets(psState, psRegState, &sSets);
		CopyBetweenSets(psState, psRegState, &sSets);
		ClearCopyMarks(&sSets, psState);
		bChanged = ZEL_TRUE;
	}
	return bChanged;
}

/* Vector arrays: one pool for the whole array. */

// The pools an instruction reference's own slot reaches, without an index.
static ZEL_UINT32 InstRefPools(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, const USEDEF *psRef)
{
	// An old-destination use is queried like a destination, since its location is a destination
	// index.
	return psRef->eType == USE_TYPE_SRC
	           ? RegAlloc_GetSrcPoolMask(psState, psRegState, psRef->u.psInst, psRef->uLocation, 0)
	           : RegAlloc_GetDestPoolMask(psState, psRegState, psRef->u.psInst, psRef->uLocation, 0);
}

static ZEL_BOOL IsIndexedInstRef(ZOR_STATE *psState, const USEDEF *psRef)
{
	return psRef->eType == USE_TYPE_SRC ? IsSrcIndexed(psState, psRef->u.psInst, psRef->uLocation)
	                                    : IsDestIndexed(psState, psRef->u.psInst, psRef->uLocation);
}

static ZEL_BOOL IsInstRef(const USEDEF *psRef)
{
	return psRef->eType == USE_TYPE_SRC || psRef->eType == USE_TYPE_OLDDEST || psRef->eType == DEF_TYPE_INST
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// The pools that every indexed access and fixed register of the array allows.
static ZEL_UINT32 ArrayPoolMask(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, VEC_ARRAY_REG *psArray,
                                ZEL_UINT32 uArray)
{
	// Direct references do not narrow this mask; RegAlloc_FitArrayPools routes those that fall
	// outside it. Indexed ones cannot be tied to a single element, so they limit the whole array.
	ZEL_UINT32 uMask = psRegState->uDefaultPoolFlags;
	TREE_ITERATOR sIter;
	for (UseDefGetArrayUseIterator(psArray, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
		if (IsInstRef(psRef)) {
			if (InstInProgram(psRef->u.psInst, psRegState->eProgram) && IsIndexedInstRef(psState, psRef)) {
				// The build takes slot and internal registers from every element an index reaches.
				uMask &= InstRefPools(psState, psRegState, psRef) & ~INDEXED_EXCLUDED_POOLS;
			}
		} else if (psRef->eType == USE_TYPE_FIXEDREG || psRef->eType == DEF_TYPE_FIXEDREG) {
			const FIXED_REG *psFixedReg = psRef->u.psFixedReg;
			if (FixedRegInProgram(psRegState, psFixedReg)) {
				ZOR_ASSERT(psFixedReg->uRegArrayIdx == uArray);
				// The pool where the array's first element then lies.
				uMask &= GetFixedRegPoolBit(psState, psRegState, psFixedReg, psRef->uLocation,
				                            psRef->uLocation + psFixedReg->uRegArrayOffset);
			}
		}
	}
	// There is no fallback for an array whose indexed and fixed references share no pool.
	ZOR_ASSERT(uMask != 0);
	return uMask;
}

// Whether a reference reads or writes the element in a register the array cannot be in.
static ZEL_BOOL MustRouteRef(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, const USEDEF *psRef,
                             ZEL_UINT32 uMask)
{
	if (IsInstRef(psRef)) {
		// A direct reference needs a detour only when its slot and the array have no pool in
		// common; one shared pool is enough to leave it alone.
		return InstInProgram(psRef->u.psInst, psRegState->eProgram) && !IsIndexedInstRef(psState, psRef) &&
		               (InstRefPools(psState, psRegState, psRef) & uMask) == 0
		           ? ZEL_TRUE
		           : ZEL_FALSE;
	}
	switch (psRef->eType) {
	case USE_TYPE_SWITCH:
		// The selector needs pool bit 0, so it is routed exactly when the array's mask lacks that
		// bit.
		return UseDefGetRefProgram(psRef) == psRegState->eProgram && (uMask & 1U) == 0 ? ZEL_TRUE : ZEL_FALSE;
	case USE_TYPE_FIXEDREG:
	case DEF_TYPE_FIXEDREG:
		// Already part of the array's mask.
		return ZEL_FALSE;
	default:
		ZOR_UNREACHABLE();
	}
}

// The element goes through a new temporary that the reference's slot can reach.
static void RouteRef(ZOR_STATE *psState, USEDEF *psRef)
{
	// Copied by value, because replacing the reference below overwrites the operand this points
	// to.
	const ARG sElement = *UseDefGetArg(psState, psRef);
	// Uniform like the array, so that a slot register stays open to it.
	ARG sTemp;
	MakeNewTempArgLike(psState, &sElement, &sTemp);
	if (psRef->eType == USE_TYPE_SWITCH) {
		CODEBLOCK *psBlock = psRef->u.psBlock;
		// The selector is read at the end of the block, so the move goes behind its last
		// instruction.
		EmitMoveFromSrc(psState, psBlock, GetLastInst(psBlock), nullptr, &sTemp, &sElement);
		UseDefReplaceUse(psState, psRef, &sTemp);
		return;
	}
	INST *psInst = psRef->u.psInst;
	const ZEL_UINT32 uLocation = psRef->uLocation;
	if (psRef->eType != DEF_TYPE_INST) {
		EmitMoveFromSrc(psState, psInst->psBlock, psInst, psInst, &sTemp, &sElement);
		UseDefReplaceUse(psState, psRef, &sTemp);
		return;
	}
	// A partial write of the element itself keeps its other bytes in the temporary.
	ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uLocation] : nullptr;
	const ZEL_BOOL bOldIsElement = psOld != nullptr && EqualArgs(psOld, &sElement) ? ZEL_TRUE : ZEL_FALSE;
	UseDefReplaceUse(psState, psRef, &sTemp);
	INST *psMoveOut = EmitMoveToDest(psState, psInst->psBlock, psInst, GetNextInst(psInst), &sElement, &sTemp);
	if (bOldIsElement) {
		// The temporary is loaded with the element beforehand, so the bytes not written, or a
		// write that the predicate holds back, carry the old value through to the copy out.
		EmitMoveFromSrc(psState, psInst->psBlock, psInst, psInst, &sTemp, &sElement);
		// The record stays: a routing still to come may hold it.
		UseDefReplaceUse(psState, psInst->apsOldDestUseDef[uLocation], &sTemp);
	} else if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE && psOld == nullptr) {
		// Where the write does not happen, neither may the copy.
		CopyPredicate(psState, psMoveOut, psInst);
	}
}

// Picks one pool mask per array of temporaries and detours the references that cannot live with
// it. Returns whether moves were added.
ZEL_BOOL RegAlloc_FitArrayPools(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	ZEL_BOOL bChanged = ZEL_FALSE;
	for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
		VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
		if (psArray == nullptr || psArray->uRegType != ZOR_REGTYPE_TEMP || psArray->uRegs == 0 ||
		    psArray->eArrayType == ARRAY_TYPE_DRIVER_CONSTS ||
		    (RegAlloc_Node(psRegState, RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psArray->uBaseReg))->auFlags &
		     NODE_FLAG_NONALLOC) != 0) {
			continue;
		}
		const ZEL_UINT32 uMask = ArrayPoolMask(psState, psRegState, psArray, uArray);
		// Only arrays of the normal kind have their element nodes narrowed; for the other kinds
		// the mask still decides which references are routed.
		if (psArray->eArrayType == ARRAY_TYPE_NORMAL) {
			for (ZEL_UINT32 uReg = 0; uReg < psArray->uRegs; uReg++) {
				RegAlloc_Node(psRegState, RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psArray->uBaseReg + uReg))
				    ->uPoolFlags &= uMask;
			}
		}
		// Collected first: the copies add references to the chain being walked.
		const ZEL_UINT32 uRefs = psArray->sArrayVReg.sUseDefChain.uUseDefCount;
		USEDEF **apsRoute = ZorAllocArray<USEDEF *>(psState, uRefs == 0 ? 1 : uRefs);
		ZEL_UINT32 uRoute = 0;
		TREE_ITERATOR sIter;
		for (UseDefGetArrayUseIterator(psArray, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
			USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
			if (MustRouteRef(psState, psRegState, psRef, uMask)) {
				ZOR_ASSERT(uRoute < uRefs);
				apsRoute[uRoute++] = psRef;
			}
		}
		// Definitions first: one that takes its element's old value along leaves no old-value use behind.
		for (ZEL_UINT32 uPass = 0; uPass < 2; uPass++) {
			for (ZEL_UINT32 uIdx = 0; uIdx < uRoute; uIdx++) {
				USEDEF *psRef = apsRoute[uIdx];
				// Pass 0 takes the definitions, pass 1 the rest. Routing a partial write also
				// moves its old-value use to the temporary, so that record now hangs on another
				// chain and must not be routed a second time.
				if ((psRef->eType == DEF_TYPE_INST) != (uPass == 0) || psRef->psUseDefChain != &psArray->sArrayVReg.sUseDefChain) {
					continue;
				}
				RouteRef(psState, psRef);
				bChanged = ZEL_TRUE;
			}
		}
		ZorFreeArray(psState, &apsRoute, uRefs == 0 ? 1 : uRefs);
	}
	return bChanged;
}
