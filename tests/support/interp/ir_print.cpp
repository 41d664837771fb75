/*
 * Turns intermediate code into text for reports and changes none of it. PrintFunc walks the blocks
 * and hands each instruction to PrintInst, which prints destinations through PrintArg and sources
 * through PrintSrc, where the source modifiers are added. Each level returns a finished string, so
 * a single instruction or operand can be printed alone as well.
 */
#include "support/interp/ir_print.h"

#include <sstream>

#include "ir/inst_types.h"
#include "support/interp/interp.h"
#include "support/interp/interp_ops.h"

std::string PrintArg(const ARG &sArg)
{
	std::ostringstream sOut;
	switch (sArg.uType) {
	case ZOR_REGTYPE_TEMP:
		sOut << "r" << sArg.uNumber;
		break;
	case ZOR_REGTYPE_PREDICATE:
		sOut << "p" << sArg.uNumber;
		break;
	case ZOR_REGTYPE_IMMEDIATE:
		// The hex setting sticks to the stream, but the stream is local to this call, so numbers
		// the callers print stay decimal.
		sOut << "#0x" << std::hex << sArg.uNumber;
		break;
	case ZOR_REGTYPE_HWCONST:
		sOut << "hc" << sArg.uNumber;
		break;
	case ZOR_REGTYPE_REGARRAY:
		sOut << "a" << sArg.uNumber << "[" << sArg.uArrayOffset << "]";
		break;
	case ZOR_REGTYPE_WHOLEARRAY:
		sOut << "a" << sArg.uNumber << "[*]";
		break;
	case ZOR_REGTYPE_UNUSEDSOURCE:
	case ZOR_REGTYPE_UNUSEDDEST:
		sOut << "_";
		break;
	case ZOR_REGTYPE_DUMMY:
		sOut << "-";
		break;
	case ZOR_REGTYPE_UNINITIALIZED:
		sOut << "undef";
		break;
	case ZOR_REGTYPE_SPECIAL_REGISTER:
		sOut << "sr" << sArg.uNumber;
		break;
	default:
		// An operand type without a letter of its own still prints its type and number, so two
		// such operands can be told apart in a report.
		sOut << "t" << sArg.uType << ":" << sArg.uNumber;
		break;
	}
	return sOut.str();
}

// Wraps the operand text from the inside out in the order InterpApplyFloatMod applies the
// modifiers, so the nesting shows the order of evaluation. Component 1 of r2 with absolute value
// and negate becomes "-|r2.c1|".
static std::string PrintSrc(const INST *psInst, ZEL_UINT32 uArg)
{
	std::string sText = PrintArg(psInst->asArg[uArg]);
	const SRC_MOD *psMod = InterpSrcMod(psInst, uArg);
	if (psMod == nullptr) {
		return sText;
	}
	if (psMod->uComponent != 0) {
		sText += ".c" + std::to_string(psMod->uComponent);
	}
	if (psMod->bFlr) {
		sText = "flr(" + sText + ")";
	}
	if (psMod->bAbsolute) {
		sText = "|" + sText + "|";
	}
	if (psMod->bClamp) {
		sText = "sat(" + sText + ")";
	}
	if (psMod->bNegate) {
		sText = "-" + sText;
	}
	return sText;
}

// Indexed by the test type. The bound 9 in PrintInst is the length of this table, so a new name
// needs both changed.
static const char *const g_apszTestNames[] = {"?", "GT", "GTE", "EQ", "LT", "LTE", "NEQ", "NOT_GTE", "NOT_LT"};

std::string PrintInst(const INST *psInst)
{
	std::ostringstream sOut;
	sOut << InterpOpcodeName(psInst->eOpcode);
	// The range test comes before the descriptor lookup, so a bad opcode still prints. The type
	// also decides which member of the union u may be read: the invalid type matches no branch
	// below, and its pointer stays untouched.
	ZOR_INST_TYPE eType = psInst->eOpcode < IOPCODE_MAX ? g_psInstDesc[psInst->eOpcode].eType : ZOR_INST_TYPE_INVALID;
	if (eType == ZOR_INST_TYPE_INTCOMPARE && psInst->u.psIntCompare != nullptr) {
		ZEL_UINT32 eTest = psInst->u.psIntCompare->eTestType;
		sOut << "." << (eTest < 9 ? g_apszTestNames[eTest] : "?");
	} else if (eType == ZOR_INST_TYPE_FLTCOMPARE && psInst->u.psFltCompare != nullptr) {
		ZEL_UINT32 eTest = psInst->u.psFltCompare->eTestType;
		sOut << "." << (eTest < 9 ? g_apszTestNames[eTest] : "?");
	} else if ((eType == ZOR_INST_TYPE_FLOAT || eType == ZOR_INST_TYPE_INT8ALU || eType == ZOR_INST_TYPE_INT16ALU ||
	            eType == ZOR_INST_TYPE_INT32MOD) &&
	           psInst->u.psModifier != nullptr && psInst->u.psModifier->bDestMod) {
		sOut << ".sat";
	}
	if (psInst->eOpcode == ICALL && psInst->u.psCall != nullptr && psInst->u.psCall->psTarget != nullptr) {
		sOut << " f" << psInst->u.psCall->psTarget->uLabel;
	}
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		sOut << (uDest == 0 ? " " : ", ") << PrintArg(psInst->asDest[uDest]);
		if (psInst->apsOldDest != nullptr && psInst->apsOldDest[uDest] != nullptr) {
			sOut << "(old " << PrintArg(*psInst->apsOldDest[uDest]) << ")";
		}
	}
	if (psInst->uArgumentCount > 0) {
		sOut << " <-";
	}
	for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
		sOut << (uArg == 0 ? " " : ", ") << PrintSrc(psInst, uArg);
	}
	// A dummy predicate operand means that the instruction is unconditional.
	if (psInst->sPredSrc.uType != ZOR_REGTYPE_DUMMY) {
		sOut << " if " << (GetInstFlag(psInst, INST_PRED_NEG) ? "!" : "") << PrintArg(psInst->sPredSrc);
	}
	return sOut.str();
}

static const char *BlockKindName(ZEL_UINT32 eType)
{
	switch (eType) {
	case CBTYPE_EXIT:
		return "exit";
	case CBTYPE_UNCOND:
		return "uncond";
	case CBTYPE_COND:
		return "cond";
	case CBTYPE_SWITCH:
		return "switch";
	case CBTYPE_EXECPRED_COND:
		return "execpred";
	case CBTYPE_NORETURN:
		return "noreturn";
	case CBTYPE_BRLT:
		return "brlt";
	default:
		return "none";
	}
}

std::string PrintFunc(const FUNC *psFunc)
{
	std::ostringstream sOut;
	sOut << "func f" << psFunc->uLabel << " (";
	for (ZEL_UINT32 uIn = 0; uIn < psFunc->sIn.uCount; uIn++) {
		sOut << (uIn == 0 ? "" : ", ") << PrintArg(psFunc->sIn.asArray[uIn]);
	}
	sOut << ") -> (";
	for (ZEL_UINT32 uOut = 0; uOut < psFunc->sOut.uCount; uOut++) {
		sOut << (uOut == 0 ? "" : ", ") << PrintArg(psFunc->sOut.asArray[uOut]);
	}
	sOut << ")\n";
	const CFG *psCfg = &psFunc->sCfg;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		sOut << " b" << psBlock->uIdx << (psBlock == psCfg->psEntry ? " (entry)" : "") << " " << BlockKindName(psBlock->eType);
		if (psBlock->eType == CBTYPE_COND) {
			sOut << " " << PrintArg(psBlock->u.sCond.sPredSrc);
			if (psBlock->u.sCond.eGroupOp != 0) {
				sOut << " group" << psBlock->u.sCond.eGroupOp;
			}
		} else if (psBlock->eType == CBTYPE_SWITCH) {
			sOut << " " << PrintArg(psBlock->u.sSwitch.sArg);
		}
		if (psBlock->uNumSuccs > 0) {
			sOut << " ->";
			// Successors appear in their array order, which is the order of the indices that the
			// interpreter's ChooseSucc returns: for a plain conditional block the first is taken
			// when the predicate is true, the second when it is false.
			for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
				sOut << " b" << psBlock->asSuccs[uSucc].psDest->uIdx;
			}
		}
		sOut << "\n";
		for (const INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
			sOut << "   " << PrintInst(psInst) << "\n";
		}
	}
	return sOut.str();
}
