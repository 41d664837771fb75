/*
 * Builds input instruction lists in memory and prints them as text. The register helpers fill in a
 * zeroed record, and the modifiers take a register by value and return the changed copy, so calls
 * can be nested inside an Add. Add only stores instructions; First sets the list pointers between
 * them, so it has to be called after the last Add and before FormatList or any other walk along
 * psNext.
 */
#include "support/talvern_builder.h"

#include <cstring>
#include <sstream>

namespace tv {

// Packs 3 bits per channel, the first letter lowest: "xyzw" gives 0 + 8 + 128 + 1536 = 1672. A
// short string leaves the remaining channels at selector 0, so "y" means y, x, x, x and is not
// replicated. An unknown letter also selects x.
ZEL_UINT16 Swiz(const char *pszSwiz)
{
	ZEL_UINT32 uSwiz = 0;
	for (ZEL_UINT32 i = 0; i < 4 && pszSwiz[i] != '\0'; i++) {
		ZEL_UINT32 uSel = 0;
		switch (pszSwiz[i]) {
		case 'x': uSel = 0; break;
		case 'y': uSel = 1; break;
		case 'z': uSel = 2; break;
		case 'w': uSel = 3; break;
		case '1': uSel = 4; break;
		case '0': uSel = 5; break;
		case 'h': uSel = 6; break;
		case '2': uSel = 7; break;
		default: break;
		}
		uSwiz |= uSel << (3 * i);
	}
	return static_cast<ZEL_UINT16>(uSwiz);
}

static INPUT_REGISTER Blank()
{
	INPUT_REGISTER s;
	std::memset(&s, 0, sizeof(s));
	return s;
}

INPUT_REGISTER Dst(ZEL_UINT32 eType, ZEL_UINT32 uNum, ZEL_UINT32 uMask, ZEL_UINT32 eFormat)
{
	INPUT_REGISTER s = Blank();
	s.eType = eType;
	s.uNum = uNum;
	s.eFormat = eFormat;
	s.u.byMask = static_cast<ZEL_UINT8>(uMask);
	return s;
}

INPUT_REGISTER Src(ZEL_UINT32 eType, ZEL_UINT32 uNum, const char *pszSwiz, ZEL_UINT32 eFormat)
{
	INPUT_REGISTER s = Blank();
	s.eType = eType;
	s.uNum = uNum;
	s.eFormat = eFormat;
	s.u.uSwiz = Swiz(pszSwiz);
	return s;
}

INPUT_REGISTER Imm(ZEL_UINT32 uValue, ZEL_UINT32 eFormat)
{
	return Src(TVREG_TYPE_IMMEDIATE, uValue, "xyzw", eFormat);
}

INPUT_REGISTER ImmF(float fValue)
{
	// The bit pattern is copied, not converted, so 1.0 is stored and printed as 0x3f800000.
	ZEL_UINT32 uBits;
	std::memcpy(&uBits, &fValue, sizeof(uBits));
	return Src(TVREG_TYPE_IMMEDIATE, uBits, "xyzw", TV_REGFORMAT_F32);
}

INPUT_REGISTER Label(ZEL_UINT32 uLabel)
{
	return Src(TVREG_TYPE_LABEL, uLabel);
}

INPUT_REGISTER CompOp(ZEL_UINT32 uOp)
{
	return Src(TVREG_TYPE_COMPOP, uOp);
}

INPUT_REGISTER Indexed(INPUT_REGISTER s, ZEL_UINT32 eIndex, ZEL_UINT32 uIndexReg, ZEL_UINT8 byChan)
{
	// The index register is recorded as a temporary whatever eIndex is, but FormatReg prints it
	// only for TVREG_RELATIVEINDEX_REGISTER.
	s.eRelativeIndex = eIndex;
	s.eIndexRegType = TVREG_TYPE_TEMP;
	s.uIndexRegNum = uIndexReg;
	s.byIndexRegChan = byChan;
	return s;
}

INPUT_REGISTER Neg(INPUT_REGISTER s)
{
	// Toggling makes a second Neg cancel the first, whereas Abs sets its bit and can be repeated
	// without effect. Mod replaces all modifier bits, so it drops an earlier Neg or Abs.
	s.byMod = static_cast<ZEL_UINT8>(s.byMod ^ TVREG_SOURCE_NEGATE);
	return s;
}

INPUT_REGISTER Abs(INPUT_REGISTER s)
{
	s.byMod = static_cast<ZEL_UINT8>(s.byMod | TVREG_SOURCE_ABS);
	return s;
}

INPUT_REGISTER Mod(INPUT_REGISTER s, ZEL_UINT8 byMod)
{
	s.byMod = byMod;
	return s;
}

INPUT_INST &Program::Add(ZEL_INT32 eOpCode, const INPUT_REGISTER &sDest, std::initializer_list<INPUT_REGISTER> asSrcs)
{
	INPUT_INST sInst;
	std::memset(&sInst, 0, sizeof(sInst));
	sInst.eOpCode = eOpCode;
	sInst.sDest = sDest;
	ZEL_UINT32 uSrc = 0;
	for (const INPUT_REGISTER &s : asSrcs) {
		sInst.asSrc[uSrc++] = s;
	}
	// Taken before the push, so source lines count from 1 in the order of the Add calls.
	sInst.sSrcPosition.uSrcLine = static_cast<ZEL_INT32>(asInsts.size() + 1);
	asInsts.push_back(sInst);
	// This refers to the stored copy, so a caller can still set fields such as the predicate
	// through it.
	return asInsts.back();
}

Program &Program::Func(ZEL_UINT32 uLabel)
{
	Add(TVOP_LABEL, {Label(uLabel)});
	return *this;
}

INPUT_INST *Program::First()
{
	// Both pointers are rewritten on each call, so First can be called again after more Adds;
	// until then the new instructions are not reachable from the old list. An empty program gives
	// null.
	INPUT_INST *psPrev = nullptr;
	for (INPUT_INST &s : asInsts) {
		s.psPrev = psPrev;
		s.psNext = nullptr;
		if (psPrev != nullptr) {
			psPrev->psNext = &s;
		}
		psPrev = &s;
	}
	return asInsts.empty() ? nullptr : &asInsts.front();
}

static const char *TypePrefix(ZEL_UINT32 eType)
{
	switch (eType) {
	case TVREG_TYPE_TEMP: return "r";
	case TVREG_TYPE_CONST: return "c";
	case TVREG_TYPE_FIXEDCONST: return "fc";
	case TVREG_TYPE_PREDICATE: return "p";
	case TVREG_TYPE_IMMEDIATE: return "#";
	case TVREG_TYPE_COMPOP: return "op";
	case TVREG_TYPE_LABEL: return "L";
	case TVREG_TYPE_OUTPUT: return "o";
	case TVREG_TYPE_INDEXABLETEMP: return "x";
	default: return "t?";
	}
}

static std::string FormatReg(const INPUT_REGISTER &s, bool bDest)
{
	std::ostringstream os;
	if (!bDest) {
		if (s.byMod & TVREG_SOURCE_NEGATE) {
			os << "-";
		}
		if (s.byMod & TVREG_SOURCE_ABS) {
			os << "|";
		}
	}
	if (s.eType == TVREG_TYPE_IMMEDIATE) {
		os << "#0x" << std::hex << s.uNum << std::dec;
	} else {
		os << TypePrefix(s.eType) << s.uNum;
	}
	if (s.eRelativeIndex == TVREG_RELATIVEINDEX_REGISTER) {
		os << "[" << TypePrefix(s.eIndexRegType) << s.uIndexRegNum << "." << "xyzw"[s.byIndexRegChan & 3U] << "]";
	} else if (s.eRelativeIndex >= TVREG_RELATIVEINDEX_A0X && s.eRelativeIndex <= TVREG_RELATIVEINDEX_A0W) {
		// The subtraction relies on the A0X to A0W values being consecutive in x, y, z, w order.
		os << "[a0." << "xyzw"[s.eRelativeIndex - TVREG_RELATIVEINDEX_A0X] << "]";
	}
	if (s.eType == TVREG_TYPE_COMPOP || s.eType == TVREG_TYPE_LABEL) {
		return os.str();
	}
	if (bDest) {
		os << ".";
		for (ZEL_UINT32 i = 0; i < 4; i++) {
			if (s.u.byMask & (1U << i)) {
				os << "xyzw"[i];
			}
		}
	} else if (s.eType != TVREG_TYPE_IMMEDIATE && s.eType != TVREG_TYPE_FIXEDCONST && s.u.uSwiz != TVREG_SWIZ_NONE) {
		os << ".";
		for (ZEL_UINT32 i = 0; i < 4; i++) {
			// The letter order must match the selector numbers in Swiz, so that 1672 prints as
			// xyzw again.
			os << "xyzw10h2"[(s.u.uSwiz >> (3 * i)) & 7U];
		}
	}
	if (!bDest && (s.byMod & TVREG_SOURCE_ABS)) {
		os << "|";
	}
	return os.str();
}

std::string FormatInst(const INPUT_INST *psInst)
{
	const INPUT_INST_DESC *psDesc = QXRTalvernGetInputInstDesc(psInst->eOpCode);
	if (psDesc == nullptr) {
		return "?";
	}
	std::ostringstream os;
	os << psDesc->pszName;
	const char *pszSep = " ";
	if (psDesc->uNumDests > 0) {
		os << pszSep << FormatReg(psInst->sDest, true);
		pszSep = ", ";
	}
	for (ZEL_UINT32 i = 0; i < psDesc->uNumSrcArgs; i++) {
		os << pszSep << FormatReg(psInst->asSrc[i], false);
		pszSep = ", ";
	}
	// Bit 31 negates, bits 28 to 30 pick the channel letter and the low 28 bits hold the register
	// number. For 0xD0000001 the channel index is 5, so the text is " if !p1.y".
	if (psInst->uPredicate != TV_PRED_NONE) {
		os << " if " << ((psInst->uPredicate & 0x80000000U) ? "!" : "") << "p" << (psInst->uPredicate & 0x0FFFFFFFU)
		   << "." << "ncxxxyzw"[(psInst->uPredicate >> 28) & 7U];
	}
	return os.str();
}

std::string FormatList(const INPUT_INST *psFirst)
{
	std::string s;
	for (const INPUT_INST *ps = psFirst; ps != nullptr; ps = ps->psNext) {
		s += FormatInst(ps) + "\n";
	}
	return s;
}

} // namespace tv
