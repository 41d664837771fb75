/*
 * Turns intermediate code into text that tests compare with expected output. DumpProgram hands the
 * functions to DumpFunc, which first numbers the blocks, then prints each block's instructions
 * through DumpBlockInsts and DumpInst, and last how the block ends. Operands go through DumpArg.
 * No state is kept between calls, so block names hold only within one function: B1 in two
 * functions means two unrelated blocks.
 */
#include "support/ir_dump.h"

#include <map>
#include <sstream>
#include <vector>

#include "ir/inst_types.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"

// Returns null for an opcode without a name here, and DumpInst then prints "op" and the number.
// Adding a name therefore changes the text of every test that prints that opcode.
static const char *OpcodeName(IOPCODE eOpcode)
{
	switch (eOpcode) {
	case IMOV: return "IMOV";
	case IMOVPRED: return "IMOVPRED";
	case IFMOV: return "IFMOV";
	case IFADD: return "IFADD";
	case IFMUL: return "IFMUL";
	case IFMAD: return "IFMAD";
	case IFMIN: return "IFMIN";
	case IFMAX: return "IFMAX";
	case IICOMP32: return "IICOMP32";
	case IUCOMP32: return "IUCOMP32";
	case ICALL: return "ICALL";
	case ITRIGGER: return "ITRIGGER";
	case ILOADCONST: return "ILOADCONST";
	case IUMUL16: return "IUMUL16";
	case IUADD16: return "IUADD16";
	case IIDXLOAD: return "IIDXLOAD";
	case IIDXSTORE: return "IIDXSTORE";
	case IREADSPECIAL: return "IREADSPECIAL";
	default: return nullptr;
	}
}

std::string DumpArg(const ARG *psArg)
{
	std::ostringstream os;
	switch (psArg->uType) {
	case ZOR_REGTYPE_TEMP: os << "r" << psArg->uNumber; break;
	case ZOR_REGTYPE_PREDICATE: os << "p" << psArg->uNumber; break;
	case ZOR_REGTYPE_IMMEDIATE: os << "#0x" << std::hex << psArg->uNumber << std::dec; break;
	case ZOR_REGTYPE_HWCONST: os << "hw" << psArg->uNumber; break;
	case ZOR_REGTYPE_SPECIAL_REGISTER: os << "sr" << psArg->uNumber; break;
	case ZOR_REGTYPE_REGARRAY: os << "arr" << psArg->uNumber << "[" << psArg->uArrayOffset << "]"; break;
	case ZOR_REGTYPE_DUMMY: os << "_"; break;
	case ZOR_REGTYPE_UNUSEDSOURCE: os << "-"; break;
	default: os << "t" << psArg->uType << ":" << psArg->uNumber; break;
	}
	return os.str();
}

// The enum value is the index, so the names must stay in the order of TEST_TYPE and the bound 9
// must match their count. The unsigned cast sends a negative value to "?" as well.
static const char *TestName(TEST_TYPE eTest)
{
	static const char *const apszNames[] = {"?", "gt", "ge", "eq", "lt", "le", "ne", "lt7", "ge8"};
	return static_cast<ZEL_UINT32>(eTest) < 9 ? apszNames[eTest] : "?";
}

// A predicated low precision add with one negated source reads "(!p0) IFADD.lp r1, r2, -r3". Old
// destinations are not part of the text.
std::string DumpInst(ZOR_STATE *psState, const INST *psInst)
{
	std::ostringstream os;
	if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE) {
		os << "(" << (GetInstFlag(psInst, INST_PRED_NEG) ? "!" : "") << "p" << psInst->sPredSrc.uNumber << ") ";
	}
	const char *pszName = OpcodeName(psInst->eOpcode);
	if (pszName != nullptr) {
		os << pszName;
	} else {
		os << "op" << static_cast<ZEL_UINT32>(psInst->eOpcode);
	}
	if (psInst->eOpcode == IICOMP32 || psInst->eOpcode == IUCOMP32) {
		os << "." << TestName(GetInstTestType(psState, psInst));
	}
	if (GetInstFlag(psInst, INST_LOW_PRECISION)) {
		os << ".lp";
	}
	if (GetInstFlag(psInst, INST_PRECISE0) || GetInstFlag(psInst, INST_PRECISE1)) {
		os << ".precise" << (GetInstFlag(psInst, INST_PRECISE0) ? "0" : "") << (GetInstFlag(psInst, INST_PRECISE1) ? "1" : "");
	}
	// Both operand loops share the separator, so an instruction without destinations still puts a
	// space, not a comma, before its first source.
	const char *pszSep = " ";
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		os << pszSep << DumpArg(&psInst->asDest[uDest]);
		pszSep = ", ";
	}
	for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
		const SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArg);
		std::string sArg = DumpArg(&psInst->asArg[uArg]);
		// The modifiers wrap from the inside out: floor, then absolute value, then negation. All
		// three on r4 give "-|flr(r4)|".
		if (psMod != nullptr && psMod->bFlr) {
			sArg = "flr(" + sArg + ")";
		}
		if (psMod != nullptr && psMod->bAbsolute) {
			sArg = "|" + sArg + "|";
		}
		if (psMod != nullptr && psMod->bNegate) {
			sArg = "-" + sArg;
		}
		os << pszSep << sArg;
		pszSep = ", ";
	}
	if (psInst->eOpcode == ICALL) {
		const FUNC *psTarget = psInst->u.psCall->psTarget;
		os << " L" << (psTarget != nullptr ? psTarget->uLabel : ZOR_UNDEF);
	}
	return os.str();
}

std::string DumpBlockInsts(ZOR_STATE *psState, const CODEBLOCK *psBlock)
{
	std::string s;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		s += "  " + DumpInst(psState, psInst) + "\n";
	}
	return s;
}

// Numbering must be finished before anything is printed, because a block may branch to one printed
// later, and Name would enter an unnumbered block in the map as 0.
std::string DumpFunc(ZOR_STATE *psState, const FUNC *psFunc)
{
	const CFG *psCfg = &psFunc->sCfg;
	std::map<const CODEBLOCK *, ZEL_UINT32> mNames;
	std::vector<const CODEBLOCK *> apsOrder;
	std::vector<const CODEBLOCK *> apsStack;
	if (psCfg->psEntry != nullptr) {
		apsStack.push_back(psCfg->psEntry);
	}
	while (!apsStack.empty()) {
		const CODEBLOCK *psBlock = apsStack.back();
		apsStack.pop_back();
		// A block can wait on the stack several times, once for each edge that leads to it; the
		// first pop numbers it and later ones are dropped.
		if (mNames.count(psBlock) != 0) {
			continue;
		}
		mNames[psBlock] = static_cast<ZEL_UINT32>(apsOrder.size());
		apsOrder.push_back(psBlock);
		// Pushing in reverse makes successor 0 come off the stack first, with all that it reaches.
		// In a diamond, successor 0 is B1, the join below it B2 and the other side B3.
		for (ZEL_UINT32 uSucc = psBlock->uNumSuccs; uSucc > 0; uSucc--) {
			apsStack.push_back(psBlock->asSuccs[uSucc - 1].psDest);
		}
	}
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		if (mNames.count(psBlock) == 0) {
			mNames[psBlock] = static_cast<ZEL_UINT32>(apsOrder.size());
			apsOrder.push_back(psBlock);
		}
	}
	std::ostringstream os;
	os << "func " << (psFunc->pchDesc != nullptr ? psFunc->pchDesc : "L" + std::to_string(psFunc->uLabel))
	   << " (nesting " << psFunc->uNestingLevel << ")\n";
	auto Name = [&](const CODEBLOCK *psBlock) { return "B" + std::to_string(mNames[psBlock]); };
	for (const CODEBLOCK *psBlock : apsOrder) {
		os << Name(psBlock) << ":\n" << DumpBlockInsts(psState, psBlock);
		switch (psBlock->eType) {
		case CBTYPE_EXIT:
			os << "  exit\n";
			break;
		case CBTYPE_UNCOND:
			os << "  -> " << Name(psBlock->asSuccs[0].psDest) << "\n";
			break;
		case CBTYPE_COND:
			os << "  ? " << (psBlock->bStatic ? "static " : "") << DumpArg(&psBlock->u.sCond.sPredSrc) << " "
			   << Name(psBlock->asSuccs[0].psDest) << " : " << Name(psBlock->asSuccs[1].psDest) << "\n";
			break;
		case CBTYPE_SWITCH: {
			const CODEBLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
			os << "  switch " << DumpArg(&psSwitch->sArg);
			// Cases name their successor by index, so several values may print the same block.
			for (ZEL_UINT32 uCase = 0; uCase < psSwitch->uNumCases; uCase++) {
				os << " " << psSwitch->auCaseValues[uCase] << ":"
				   << Name(psBlock->asSuccs[psSwitch->auCaseSuccs[uCase]].psDest);
			}
			os << " default:" << Name(psBlock->asSuccs[psSwitch->uDefaultSucc].psDest) << "\n";
			break;
		}
		default:
			os << "  (kind " << psBlock->eType << ")";
			for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
				os << (uSucc == 0 ? " -> " : ", ") << Name(psBlock->asSuccs[uSucc].psDest);
			}
			os << "\n";
			break;
		}
	}
	return os.str();
}

// Walks the list from its tail towards its head. The function in psConstCalcProg is skipped, so
// its code never shows in the text.
std::string DumpProgram(ZOR_STATE *psState)
{
	std::string s;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psTail; psEntry != nullptr; psEntry = psEntry->psPrev) {
		const FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		if (psFunc == psState->psConstCalcProg) {
			continue;
		}
		s += DumpFunc(psState, psFunc);
	}
	return s;
}
