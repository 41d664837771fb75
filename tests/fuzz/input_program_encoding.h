// How the input-program fuzz target reads bytes as a Talvern program, so
// that most inputs are near-valid programs: a two-byte header, then records
// of kRecordSize bytes, one instruction each. The seed writer uses the same
// encoding.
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

inline bool IsLabelOpcode(ZEL_INT32 eOpCode)
{
	return eOpCode == TVOP_LABEL || eOpCode == TVOP_CALL || eOpCode == TVOP_JUMP || eOpCode == TVOP_BLOCK;
}

inline INPUT_REGISTER DecodeSource(uint8_t byA, uint8_t byB)
{
	INPUT_REGISTER s;
	std::memset(&s, 0, sizeof(s));
	ZEL_UINT32 eType = kSrcTypes[byA & 7];
	s.eType = eType == 0xFF ? (byB & 31U) : eType;
	s.uNum = (byB >> 3) == 31 ? 0xFFFFU : (byB & 7U);
	s.u.uSwiz = kSwizzles[(byA >> 3) & 7];
	s.byMod = static_cast<ZEL_UINT8>(byA >> 6 == 3 ? (byB & 0x1F) : (byA >> 6) == 2 ? TVREG_SOURCE_NEGATE : 0);
	s.eFormat = (byB & 0x80) ? TV_REGFORMAT_U32 : TV_REGFORMAT_F32;
	if ((byA >> 6) == 1) {
		s.eRelativeIndex = byB & 7U;
		s.eIndexRegType = TVREG_TYPE_TEMP;
		s.byIndexRegChan = byB >> 5;
	}
	return s;
}

// Appends the program the bytes describe to asInsts (linked afterwards by the caller).
inline void DecodeProgram(const uint8_t *pbyData, size_t uSize, std::vector<INPUT_INST> *pasInsts)
{
	std::vector<INPUT_INST> &asInsts = *pasInsts;
	INPUT_INST sBlank;
	std::memset(&sBlank, 0, sizeof(sBlank));
	uint8_t byFlags = uSize > 1 ? pbyData[1] : 0;
	if (byFlags & kFlagMainLabel) {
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
		if (pb[0] < kRawOpcode) {
			s.eOpCode = kOpcodes[pb[0] % (sizeof(kOpcodes) / sizeof(kOpcodes[0]))];
		} else {
			s.eOpCode = static_cast<ZEL_INT32>((static_cast<ZEL_UINT32>(pb[1]) << 8 | pb[2])) - 1;
		}
		ZEL_UINT32 eDestType = kDestTypes[pb[1] & 7];
		s.sDest.eType = eDestType == 0xFF ? pb[2] & 31U : eDestType;
		s.sDest.u.byMask = static_cast<ZEL_UINT8>(pb[1] >> 3);
		s.sDest.uNum = pb[2] == 0xFF ? 0xFFFFFFFFU : (pb[2] & 7U);
		s.sDest.eFormat = pb[3] & 0xFU;
		s.sDest.byMod = static_cast<ZEL_UINT8>((pb[3] & 0x80) ? ((pb[3] >> 4) & 7) : 0);
		for (size_t uSrc = 0; uSrc < 4; uSrc++) {
			s.asSrc[uSrc] = DecodeSource(pb[4 + 2 * uSrc], pb[5 + 2 * uSrc]);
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
	if (byFlags & kFlagFinalRet) {
		INPUT_INST s = sBlank;
		s.eOpCode = TVOP_RET;
		asInsts.push_back(s);
	}
}

} // namespace fuzz

#endif // ZOR_TESTS_FUZZ_INPUT_PROGRAM_ENCODING_H
