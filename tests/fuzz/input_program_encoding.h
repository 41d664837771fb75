// How the input-program fuzz target reads bytes as a Talvern program, so
// that most inputs are near-valid programs: a two-byte header, then records
// of kRecordSize bytes, one instruction each. Unless the header asks for the
// raw form, the records' control flow is repaired into a well-formed program
// (constructs closed in order, every function ending with RET, calls only to
// later functions, jumps only to blocks of their own function), so that
// mutations reach the passes after conversion rather than stop at its
// structural checks. The seed writer uses the same encoding.
#ifndef ZOR_TESTS_FUZZ_INPUT_PROGRAM_ENCODING_H
#define ZOR_TESTS_FUZZ_INPUT_PROGRAM_ENCODING_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/talvern.h"

namespace fuzz {

const size_t kHeaderSize = 2;
const size_t kRecordSize = 13;
const size_t kMaxRecords = 4096;

// Header byte 1.
const uint8_t kFlagMainLabel = 0x1;
const uint8_t kFlagFinalRet = 0x2;
const uint8_t kFlagGlsl = 0x4;
const uint8_t kFlagRegisterMap = 0x8;
// Both bits set: the records stand as they are, the two flags above decide
// the main label and the final RET. One input in four.
const uint8_t kFlagsRaw = 0x30;

inline bool IsRaw(uint8_t byFlags)
{
	return (byFlags & kFlagsRaw) == kFlagsRaw;
}
// Operand fields may take any value (out-of-range types, formats, masks,
// modifiers, opcodes and counts); without it they stay in the ranges
// validation accepts, so that one wild field does not end every program.
const uint8_t kFlagWild = 0x40;

// Opcodes a record's first byte below kRawOpcode picks from.
const ZEL_INT32 kOpcodes[] = {
	TVOP_LABEL, TVOP_RET, TVOP_CALL, TVOP_CALLNZBIT, TVOP_IFNZBIT, TVOP_IFP, TVOP_ELSE, TVOP_ENDIF, TVOP_GLSLLOOP,
	TVOP_GLSLSTATICLOOP, TVOP_GLSLENDLOOP, TVOP_GLSLLOOPTAIL, TVOP_GLSLCONTINUE, TVOP_BREAK, TVOP_BREAKNZBIT,
	TVOP_CONTINUENZBIT, TVOP_RETNZBIT, TVOP_SWITCH, TVOP_CASE, TVOP_DEFAULT, TVOP_ENDSWITCH, TVOP_JUMP, TVOP_BRANCH,
	TVOP_BLOCK, TVOP_TRIGGER, TVOP_NOP, TVOP_MOV, TVOP_ADD, TVOP_RNE, TVOP_LIT, TVOP_SGN, TVOP_UBFE_GLSL,
	TVOP_BFI_GLSL, TVOP_M4X4, TVOP_DST, TVOP_SETP, TVOP_MEMLD, TVOP_LOCALCOPY, TVOP_EMIT, TVOP_IFC, TVOP_BREAKP,
	TVOP_LD, TVOP_REINTERP, TVOP_MOVA_TRC, TVOP_INTERLEAVED_DOT, TVOP_FLAT_MEMST,
};
const uint8_t kRawOpcode = 240;

const ZEL_UINT32 kDestTypes[8] = {TVREG_TYPE_TEMP,   TVREG_TYPE_TEMP,        TVREG_TYPE_PREDICATE, TVREG_TYPE_OUTPUT,
                                  TVREG_TYPE_PIXELOUTPUT, TVREG_TYPE_ADDRESS, TVREG_TYPE_GLOBAL, 0xFF};
const ZEL_UINT32 kSrcTypes[8] = {TVREG_TYPE_TEMP,       TVREG_TYPE_TEMP,      TVREG_TYPE_CONST, TVREG_TYPE_IMMEDIATE,
                                 TVREG_TYPE_FIXEDCONST, TVREG_TYPE_PREDICATE, TVREG_TYPE_MISC,  0xFF};
const ZEL_UINT16 kSwizzles[8] = {TVREG_SWIZ_NONE, 0, 0x249, 0x492, 0x6DB, 0x0A5, 0xFFF, 0xB6D};
// Destination formats without the wild flag.
const ZEL_UINT32 kTameFormats[8] = {TV_REGFORMAT_F32, TV_REGFORMAT_F32, TV_REGFORMAT_F32, TV_REGFORMAT_F32,
                                    TV_REGFORMAT_F16, TV_REGFORMAT_C10, TV_REGFORMAT_I32, TV_REGFORMAT_U32};
const ZEL_UINT32 kTameRelativeIndex[6] = {TVREG_RELATIVEINDEX_NONE, TVREG_RELATIVEINDEX_A0X, TVREG_RELATIVEINDEX_A0Y,
                                          TVREG_RELATIVEINDEX_A0Z,  TVREG_RELATIVEINDEX_A0W, TVREG_RELATIVEINDEX_REGISTER};

// Sources that must be small immediates (counts), per opcode.
struct COUNT_SOURCES {
	ZEL_INT32 eOpCode;
	ZEL_UINT32 uFirst;
	ZEL_UINT32 uLast;
};
const COUNT_SOURCES kCountSources[] = {
	{TVOP_MEMLD, 4, 4},    {TVOP_MEMST, 2, 2},           {TVOP_LOCALCOPY, 2, 2}, {TVOP_FLAT_MEMLD, 2, 2},
	{TVOP_FLAT_MEMST, 2, 2}, {TVOP_INTERLEAVED_DOT, 3, 3}, {TVOP_2DLOAD, 2, 3},
};

inline bool IsLabelOpcode(ZEL_INT32 eOpCode)
{
	return eOpCode == TVOP_LABEL || eOpCode == TVOP_CALL || eOpCode == TVOP_JUMP || eOpCode == TVOP_BLOCK;
}

inline INPUT_REGISTER DecodeSource(uint8_t byA, uint8_t byB, bool bWild)
{
	INPUT_REGISTER s;
	std::memset(&s, 0, sizeof(s));
	ZEL_UINT32 eType = kSrcTypes[byA & 7];
	s.eType = eType != 0xFF ? eType : bWild ? (byB & 31U) : TVREG_TYPE_TEMP;
	s.uNum = (bWild && (byB >> 3) == 31) ? 0xFFFFU : (byB & 7U);
	if (!bWild && s.eType == TVREG_TYPE_FIXEDCONST) {
		s.uNum &= 3U;
	}
	s.u.uSwiz = kSwizzles[(byA >> 3) & 7];
	if ((byA >> 6) == 3) {
		// Transforms 5 to 7 are refused.
		s.byMod = static_cast<ZEL_UINT8>(bWild ? (byB & 0x1F) : ((byB & 0x18) | ((byB & 7) % 5)));
	} else if ((byA >> 6) == 2) {
		s.byMod = TVREG_SOURCE_NEGATE;
	}
	s.eFormat = (byB & 0x80) ? TV_REGFORMAT_U32 : TV_REGFORMAT_F32;
	if ((byA >> 6) == 1) {
		s.eRelativeIndex = bWild ? (byB & 7U) : kTameRelativeIndex[byB % 6];
		s.eIndexRegType = TVREG_TYPE_TEMP;
		s.byIndexRegChan = byB >> 5;
	}
	return s;
}

// Keeps the operands of a record that the wild flag does not allow in the
// forms validation accepts: counts as small immediates, predicate tests on
// predicate registers.
inline void TameOperands(INPUT_INST *psInst, uint8_t byCount)
{
	for (const COUNT_SOURCES &sCount : kCountSources) {
		if (sCount.eOpCode != psInst->eOpCode) {
			continue;
		}
		for (ZEL_UINT32 uSrc = sCount.uFirst; uSrc <= sCount.uLast; uSrc++) {
			psInst->asSrc[uSrc].eType = TVREG_TYPE_IMMEDIATE;
			// Most counts are 1, which every burst form takes.
			psInst->asSrc[uSrc].uNum = (byCount & 4U) ? 1U + (byCount & 3U) : 1U;
			psInst->asSrc[uSrc].eRelativeIndex = TVREG_RELATIVEINDEX_NONE;
		}
	}
	if (psInst->eOpCode == TVOP_IFP || psInst->eOpCode == TVOP_BREAKP) {
		psInst->asSrc[0].eType = TVREG_TYPE_PREDICATE;
	}
}

// Repairs the control flow of a decoded program whose first instruction is
// the main function's label; see the head of this file.
class StructureRepair {
public:
	explicit StructureRepair(const std::vector<INPUT_INST> &asIn)
	{
		std::memset(&m_sBlank, 0, sizeof(m_sBlank));
		m_sBlank.eOpCode = TVOP_NOP;
		// Function k > 0 starts at the k-th LABEL after the main one; each
		// function's blocks are numbered in order.
		m_auBlocks.push_back(0);
		for (size_t i = 1; i < asIn.size(); i++) {
			if (asIn[i].eOpCode == TVOP_LABEL) {
				m_auBlocks.push_back(0);
			} else if (asIn[i].eOpCode == TVOP_BLOCK) {
				m_auBlocks.back()++;
			}
		}
		m_asOut.push_back(asIn[0]);
		for (size_t i = 1; i < asIn.size(); i++) {
			Add(asIn[i]);
		}
		EndFunction();
	}

	std::vector<INPUT_INST> m_asOut;

private:
	enum Kind { kIf, kLoop, kSwitch };
	struct Frame {
		Kind eKind;
		bool bSecondPart; // ELSE, loop tail or DEFAULT seen
		ZEL_UINT32 uCases;
	};

	INPUT_INST m_sBlank;
	std::vector<ZEL_UINT32> m_auBlocks;
	std::vector<Frame> m_asFrames;
	size_t m_uFunc = 0;
	ZEL_UINT32 m_uBlocksMade = 0;

	static ZEL_UINT32 FuncLabel(size_t uFunc) { return static_cast<ZEL_UINT32>(uFunc - 1); }
	static ZEL_UINT32 BlockLabel(ZEL_UINT32 uBlock) { return 0x1000U + uBlock; }

	void Emit(const INPUT_INST &s) { m_asOut.push_back(s); }

	void EmitOp(ZEL_INT32 eOpCode)
	{
		INPUT_INST s = m_sBlank;
		s.eOpCode = eOpCode;
		Emit(s);
	}

	bool Inside(Kind eKind, Kind eOther) const
	{
		for (const Frame &sFrame : m_asFrames) {
			if (sFrame.eKind == eKind || sFrame.eKind == eOther) {
				return true;
			}
		}
		return false;
	}

	Frame *Top(Kind eKind) { return !m_asFrames.empty() && m_asFrames.back().eKind == eKind ? &m_asFrames.back() : nullptr; }

	void EndFunction()
	{
		while (!m_asFrames.empty()) {
			Kind eKind = m_asFrames.back().eKind;
			EmitOp(eKind == kIf ? TVOP_ENDIF : eKind == kLoop ? TVOP_GLSLENDLOOP : TVOP_ENDSWITCH);
			m_asFrames.pop_back();
		}
		if (m_asOut.back().eOpCode != TVOP_RET || m_asOut.back().uPredicate != TV_PRED_NONE) {
			EmitOp(TVOP_RET);
		}
	}

	// Makes the operand name the label.
	static void SetLabel(INPUT_REGISTER *psSrc, ZEL_UINT32 uLabel)
	{
		psSrc->eType = TVREG_TYPE_LABEL;
		psSrc->uNum = uLabel;
	}

	void Add(INPUT_INST s)
	{
		Frame *psTop;
		switch (s.eOpCode) {
		case TVOP_LABEL:
			EndFunction();
			m_uFunc++;
			m_uBlocksMade = 0;
			SetLabel(&s.asSrc[0], FuncLabel(m_uFunc));
			Emit(s);
			return;
		case TVOP_CALL:
		case TVOP_CALLNZBIT: {
			// Only later functions: no call can recurse.
			size_t uLater = m_auBlocks.size() - 1 - m_uFunc;
			if (uLater == 0) {
				break;
			}
			SetLabel(&s.asSrc[0], FuncLabel(m_uFunc + 1 + s.asSrc[0].uNum % uLater));
			s.uPredicate = TV_PRED_NONE;
			Emit(s);
			return;
		}
		case TVOP_BLOCK:
			SetLabel(&s.asSrc[0], BlockLabel(m_uBlocksMade++));
			Emit(s);
			return;
		case TVOP_JUMP:
		case TVOP_BRANCH: {
			ZEL_UINT32 uBlocks = m_auBlocks[m_uFunc];
			if (uBlocks == 0) {
				break;
			}
			for (size_t uSrc = s.eOpCode == TVOP_JUMP ? 0 : 1; uSrc < (s.eOpCode == TVOP_JUMP ? 1U : 3U); uSrc++) {
				SetLabel(&s.asSrc[uSrc], BlockLabel(s.asSrc[uSrc].uNum % uBlocks));
			}
			Emit(s);
			return;
		}
		case TVOP_IFC:
		case TVOP_IFP:
		case TVOP_IFNZBIT:
			m_asFrames.push_back(Frame{kIf, false, 0});
			Emit(s);
			return;
		case TVOP_GLSLLOOP:
		case TVOP_GLSLSTATICLOOP:
			m_asFrames.push_back(Frame{kLoop, false, 0});
			Emit(s);
			return;
		case TVOP_SWITCH:
			m_asFrames.push_back(Frame{kSwitch, false, 0});
			Emit(s);
			return;
		case TVOP_ELSE:
		case TVOP_GLSLLOOPTAIL:
		case TVOP_DEFAULT:
			psTop = Top(s.eOpCode == TVOP_ELSE ? kIf : s.eOpCode == TVOP_DEFAULT ? kSwitch : kLoop);
			if (psTop == nullptr || psTop->bSecondPart) {
				break;
			}
			psTop->bSecondPart = true;
			Emit(s);
			return;
		case TVOP_CASE:
			psTop = Top(kSwitch);
			if (psTop == nullptr) {
				break;
			}
			s.asSrc[0].eType = TVREG_TYPE_IMMEDIATE;
			s.asSrc[0].uNum = psTop->uCases++;
			Emit(s);
			return;
		case TVOP_ENDIF:
		case TVOP_GLSLENDLOOP:
		case TVOP_ENDSWITCH:
			if (Top(s.eOpCode == TVOP_ENDIF ? kIf : s.eOpCode == TVOP_GLSLENDLOOP ? kLoop : kSwitch) == nullptr) {
				break;
			}
			m_asFrames.pop_back();
			Emit(s);
			return;
		case TVOP_BREAK:
		case TVOP_BREAKC:
		case TVOP_BREAKP:
		case TVOP_BREAKNZBIT:
			if (!Inside(kLoop, kSwitch)) {
				break;
			}
			Emit(s);
			return;
		case TVOP_GLSLCONTINUE:
		case TVOP_CONTINUENZBIT:
			if (!Inside(kLoop, kLoop)) {
				break;
			}
			Emit(s);
			return;
		default:
			Emit(s);
			return;
		}
		// What cannot stand here keeps its place as a NOP.
		INPUT_INST sNop = m_sBlank;
		sNop.sSrcPosition = s.sSrcPosition;
		Emit(sNop);
	}
};

// Appends the program the bytes describe to asInsts (linked afterwards by the caller).
inline void DecodeProgram(const uint8_t *pbyData, size_t uSize, std::vector<INPUT_INST> *pasInsts)
{
	std::vector<INPUT_INST> &asInsts = *pasInsts;
	INPUT_INST sBlank;
	std::memset(&sBlank, 0, sizeof(sBlank));
	uint8_t byFlags = uSize > 1 ? pbyData[1] : 0;
	const bool bRaw = IsRaw(byFlags);
	const bool bWild = (byFlags & kFlagWild) != 0;
	// The target's shader type: pixel outputs are written by pixel shaders only.
	const bool bPixel = uSize > 0 && pbyData[0] % 8U == ZOR_SHADERTYPE_PIXEL;
	if (!bRaw || (byFlags & kFlagMainLabel)) {
		INPUT_INST s = sBlank;
		s.eOpCode = TVOP_LABEL;
		s.asSrc[0].eType = TVREG_TYPE_LABEL;
		s.asSrc[0].uNum = 0xFFFFFFFFU;
		asInsts.push_back(s);
	}
	size_t uRecords = uSize > kHeaderSize ? (uSize - kHeaderSize) / kRecordSize : 0;
	if (uRecords > kMaxRecords) {
		uRecords = kMaxRecords;
	}
	for (size_t uRec = 0; uRec < uRecords; uRec++) {
		const uint8_t *pb = pbyData + kHeaderSize + uRec * kRecordSize;
		INPUT_INST s = sBlank;
		const ZEL_UINT32 uRawOpcode = static_cast<ZEL_UINT32>(pb[1]) << 8 | pb[2];
		if (pb[0] < kRawOpcode) {
			s.eOpCode = kOpcodes[pb[0] % (sizeof(kOpcodes) / sizeof(kOpcodes[0]))];
		} else {
			s.eOpCode = bWild ? static_cast<ZEL_INT32>(uRawOpcode) - 1 : static_cast<ZEL_INT32>(uRawOpcode % TVOP_MAXIMUM);
		}
		ZEL_UINT32 eDestType = kDestTypes[pb[1] & 7];
		if (!bWild && (eDestType == 0xFF || eDestType == TVREG_TYPE_GLOBAL ||
		               (eDestType == TVREG_TYPE_PIXELOUTPUT && !bPixel))) {
			eDestType = TVREG_TYPE_TEMP;
		}
		s.sDest.eType = eDestType == 0xFF ? pb[2] & 31U : eDestType;
		s.sDest.u.byMask = static_cast<ZEL_UINT8>(bWild ? (pb[1] >> 3) : ((pb[1] >> 3) & 0xF));
		s.sDest.uNum = (bWild && pb[2] == 0xFF) ? 0xFFFFFFFFU : (pb[2] & 7U);
		s.sDest.eFormat = bWild ? (pb[3] & 0xFU) : kTameFormats[pb[3] & 7];
		s.sDest.byMod = static_cast<ZEL_UINT8>((pb[3] & 0x80) ? ((pb[3] >> 4) & (bWild ? 7 : 3)) : 0);
		for (size_t uSrc = 0; uSrc < 4; uSrc++) {
			s.asSrc[uSrc] = DecodeSource(pb[4 + 2 * uSrc], pb[5 + 2 * uSrc], bWild);
		}
		if (!bWild) {
			TameOperands(&s, pb[11]);
		}
		if (IsLabelOpcode(s.eOpCode) || s.eOpCode == TVOP_BRANCH) {
			for (size_t uSrc = 0; uSrc < 3; uSrc++) {
				if (s.eOpCode == TVOP_BRANCH && uSrc == 0) {
					continue;
				}
				s.asSrc[uSrc].eType = TVREG_TYPE_LABEL;
				s.asSrc[uSrc].uNum = (pb[5 + 2 * uSrc] & 0x40) ? 0xFFFFFFFFU : (pb[5 + 2 * uSrc] & 3U);
			}
		}
		if (pb[12] & 0x80) {
			s.uPredicate = (static_cast<ZEL_UINT32>(pb[12] & 0x70) << 24) | (pb[12] & 3U) |
			               ((pb[12] & 0x8) ? 0x80000000U : 0U);
		}
		s.sSrcPosition.uSrcLine = static_cast<ZEL_INT32>(uRec);
		asInsts.push_back(s);
	}
	if (!bRaw) {
		asInsts = StructureRepair(asInsts).m_asOut;
	} else if (byFlags & kFlagFinalRet) {
		INPUT_INST s = sBlank;
		s.eOpCode = TVOP_RET;
		asInsts.push_back(s);
	}
}

} // namespace fuzz

#endif // ZOR_TESTS_FUZZ_INPUT_PROGRAM_ENCODING_H
