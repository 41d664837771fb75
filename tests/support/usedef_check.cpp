/*
 * Checks that two views of register usage agree: the ordered tree of records hanging off each
 * register, and the record slots embedded in each instruction. CheckUseDefChains first walks the
 * trees through CheckChain, which catches records that should not be there, then walks the
 * per-opcode instruction lists through CheckSlot, which catches operands whose record is missing
 * from its chain. Both report a fault as text and use the empty string for success.
 * EnableUseDefInfo sets up the tables and flags the tracking depends on, and ReleaseInstCore takes
 * everything down, instructions before the registers they refer to.
 */
#include "support/usedef_check.h"

#include <sstream>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

void EnableUseDefInfo(ZOR_STATE *psState, bool bSSA)
{
	CreateRegisterTables(psState);
	psState->uFlags2 |= ZOR_FLAGS2_TEMP_USE_DEF_INFO_VALID | ZOR_FLAGS2_PRED_USE_DEF_INFO_VALID;
	if (bSSA) {
		psState->uFlags2 |= ZOR_FLAGS2_SSA_FORM;
	}
}

static const char *KindName(ZEL_UINT32 eType)
{
	switch (eType) {
	case USE_TYPE_OLDDEST:
		return "olddest";
	case USE_TYPE_SRC:
		return "src";
	case USE_TYPE_PREDICATE:
		return "pred";
	case USE_TYPE_FIXEDREG:
		return "fixeduse";
	case USE_TYPE_FUNCOUTPUT:
		return "funcout";
	case USE_TYPE_SWITCH:
		return "switch";
	case USE_TYPE_COND:
		return "cond";
	case USE_TYPE_BRLT:
		return "brltuse";
	case DEF_TYPE_INST:
		return "dest";
	case DEF_TYPE_FIXEDREG:
		return "fixeddef";
	case DEF_TYPE_FUNCINPUT:
		return "funcin";
	case DEF_TYPE_BRLT:
		return "brltdef";
	default:
		return "?";
	}
}

// An existing chain without records gives an empty string, which keeps it distinct from a register
// that has no chain at all.
std::string DescribeChain(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber)
{
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, uType, uNumber);
	if (psChain == nullptr) {
		return "(no chain)";
	}
	std::ostringstream s;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *ps = ZOR_CONTAINING_RECORD(sIter.psCurrent, USEDEF, sNode);
		// The stream position is 0 until something is written, so the separator goes between items
		// and never in front of the first.
		if (s.tellp() > 0) {
			s << ' ';
		}
		s << KindName(ps->eType) << ':' << ps->uLocation;
	}
	return s.str();
}

// The register a chain belongs to, as the operand type that names it.
static bool ArgNamesChain(const ARG *psArg, const USEDEF_CHAIN *psChain)
{
	const VREGISTER *psReg = psChain->psRegister;
	// An array's chain collects operands of two types, indexed access and whole-array access, so
	// either type matches as long as the array number agrees. Other registers need the exact type
	// and number.
	if (psReg->eType == ZOR_REGTYPE_REGARRAY) {
		return (psArg->uType == ZOR_REGTYPE_REGARRAY || psArg->uType == ZOR_REGTYPE_WHOLEARRAY) &&
		       psArg->uNumber == psReg->uNumber;
	}
	return psArg->uType == psReg->eType && psArg->uNumber == psReg->uNumber;
}

// Returns at the first fault. The walk tests each record by itself and against its predecessor;
// the totals it gathers are compared with the chain's own bookkeeping afterwards.
static std::string CheckChain(ZOR_STATE *psState, USEDEF_CHAIN *psChain)
{
	std::ostringstream s;
	ZEL_UINT32 uCount = 0;
	ZEL_UINT32 uDefs = 0;
	const USEDEF *psPrev = nullptr;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		const USEDEF *ps = ZOR_CONTAINING_RECORD(sIter.psCurrent, USEDEF, sNode);
		uCount++;
		if (ps->psUseDefChain != psChain) {
			return "record in a tree it does not name";
		}
		// Equal keys fail as well as descending ones, so a duplicate record is reported here too.
		if (psPrev != nullptr && UseDefCompare(nullptr, &psPrev->sNode, &ps->sNode) >= 0) {
			return "records out of order";
		}
		psPrev = ps;
		if (UseDefIsDef(ps->eType)) {
			uDefs++;
		}
		// The instruction pointer is a union member, so it is read only for record kinds that
		// belong to an instruction.
		if (UseDefIsInstUseDef(ps->eType)) {
			const INST *psInst = ps->u.psInst;
			const ARG *psArg = nullptr;
			switch (ps->eType) {
			case USE_TYPE_SRC:
				// The location is compared with the argument count before it is used as an index.
				// An out-of-range location leaves psArg null, which is reported below as naming
				// another register.
				psArg = ps->uLocation < psInst->uArgumentCount ? &psInst->asArg[ps->uLocation] : nullptr;
				// Compares addresses: a source record must be the very element embedded in the
				// instruction at its location, not an equal copy elsewhere.
				if (psArg != nullptr && &psInst->asArgUseDef[ps->uLocation] != ps) {
					return "source record not in its slot";
				}
				break;
			case USE_TYPE_OLDDEST:
				psArg = ps->uLocation < psInst->uDestCount ? psInst->apsOldDest[ps->uLocation] : nullptr;
				break;
			case USE_TYPE_PREDICATE:
				// An instruction has a single predicate operand, so the location is not used to
				// find it.
				psArg = &psInst->sPredSrc;
				break;
			default:
				psArg = ps->uLocation < psInst->uDestCount ? &psInst->asDest[ps->uLocation] : nullptr;
				break;
			}
			if (psArg == nullptr || !ArgNamesChain(psArg, psChain)) {
				s << "record " << KindName(ps->eType) << ':' << ps->uLocation << " of instruction "
				  << psInst->uGlobalId << " names another register";
				return s.str();
			}
		}
	}
	if (uCount != psChain->uUseDefCount) {
		s << "count " << psChain->uUseDefCount << " but " << uCount << " records";
		return s.str();
	}
	// Vector arrays are left out of the single-definition rule, so their chains may hold several
	// definitions even in SSA form. For temporaries and predicates, two definition records fail,
	// one requires psDef to point into this chain, and none requires psDef to be null.
	if ((psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) && IsTempOrPredRegType(psChain->psRegister->eType)) {
		if (uDefs > 1) {
			return "several definitions in SSA form";
		}
		if (uDefs == 1 && (psChain->psDef == nullptr || psChain->psDef->psUseDefChain != psChain)) {
			return "psDef does not name the definition";
		}
		if (uDefs == 0 && psChain->psDef != nullptr) {
			return "psDef without a definition";
		}
	}
	return "";
}

// Works from operand to chain, the reverse of CheckChain. A register with a chain requires a
// linked record unless SkipUseDefForArg exempts the operand; a register without a chain requires
// the record to be unlinked.
static std::string CheckSlot(ZOR_STATE *psState, const INST *psInst, const ARG *psArg, const USEDEF *psRecord,
                             const char *pszWhat)
{
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psArg->uType, psArg->uNumber);
	bool bSkipped = SkipUseDefForArg(psState, psInst->psBlock, psArg, nullptr) != 0;
	if (psChain != nullptr && !bSkipped && psRecord->psUseDefChain != psChain) {
		std::ostringstream s;
		s << pszWhat << " of instruction " << psInst->uGlobalId << " is not linked into its register's chain";
		return s.str();
	}
	if (psChain == nullptr && psRecord->psUseDefChain != nullptr) {
		std::ostringstream s;
		s << pszWhat << " of instruction " << psInst->uGlobalId << " is linked but its register has no chain";
		return s.str();
	}
	return "";
}

std::string CheckUseDefChains(ZOR_STATE *psState)
{
	std::string sFault;
	for (ZEL_UINT32 uType : {static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP), static_cast<ZEL_UINT32>(ZOR_REGTYPE_PREDICATE)}) {
		ZEL_UINT32 uEnd = uType == ZOR_REGTYPE_TEMP ? psState->uNumRegisters : psState->uNumPredicates;
		for (ZEL_UINT32 uReg = 0; uReg < uEnd; uReg++) {
			VREGISTER *psVReg = GetVRegister(psState, uType, uReg);
			// The result is assigned inside the condition so that the fault text is still at hand
			// to return. Numbers without a register record are passed over.
			if (psVReg != nullptr && !(sFault = CheckChain(psState, &psVReg->sUseDefChain)).empty()) {
				return sFault;
			}
		}
	}
	for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
		VREGISTER *psVReg = GetVecArrayRegister(psState, uArray);
		if (psVReg != nullptr && !(sFault = CheckChain(psState, &psVReg->sUseDefChain)).empty()) {
			return sFault;
		}
	}
	for (ZEL_UINT32 uOpcode = 0; uOpcode < IOPCODE_MAX; uOpcode++) {
		for (const ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[uOpcode].psHead; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			const INST *psInst = INST_FROM_OPCODE_ENTRY(psEntry);
			// The list index must equal the opcode stored in the instruction, so changing an
			// opcode without moving the instruction to the matching list shows up here.
			if (psInst->eOpcode != uOpcode) {
				return "instruction on another opcode's list";
			}
			for (ZEL_UINT32 i = 0; i < psInst->uArgumentCount; i++) {
				if (!(sFault = CheckSlot(psState, psInst, &psInst->asArg[i], &psInst->asArgUseDef[i], "source")).empty()) {
					return sFault;
				}
			}
			for (ZEL_UINT32 i = 0; i < psInst->uDestCount; i++) {
				if (!(sFault = CheckSlot(psState, psInst, &psInst->asDest[i], &psInst->asDestUseDef[i], "destination"))
				         .empty()) {
					return sFault;
				}
				// An old destination is optional, and its record is reached through a pointer, so
				// the slot is examined only when the operand exists.
				if (psInst->apsOldDest[i] != nullptr &&
				    !(sFault = CheckSlot(psState, psInst, psInst->apsOldDest[i], psInst->apsOldDestUseDef[i],
				                         "old destination"))
				         .empty()) {
					return sFault;
				}
			}
			if (!(sFault = CheckSlot(psState, psInst, &psInst->sPredSrc, &psInst->sPredSrcUseDef, "predicate")).empty()) {
				return sFault;
			}
		}
	}
	return "";
}

void ReleaseInstCore(ZOR_STATE *psState)
{
	for (ZEL_UINT32 uOpcode = 0; uOpcode < IOPCODE_MAX; uOpcode++) {
		// The head is read afresh on each pass because FreeInst takes the instruction off its
		// list; holding on to an entry across the call would leave a pointer into freed memory.
		while (psState->asOpcodeInstList[uOpcode].psHead != nullptr) {
			FreeInst(psState, INST_FROM_OPCODE_ENTRY(psState->asOpcodeInstList[uOpcode].psHead));
		}
	}
	for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
		FreeVecArrayReg(psState, uArray);
	}
	// The table's size is computed from the array count, so the count may be cleared only after
	// this call.
	ZorFree(psState, &psState->apsVecArrayReg, VecArrayTableSize(psState, psState->uNumVecArrayRegs));
	psState->uNumVecArrayRegs = 0;
	FreeRegisterTables(psState);
}
