/*
 * Builds single instructions from short operand text, runs them through translation, assembly and
 * decoding, and compares the result with expected field text. ExpectFields drives the whole path:
 * MakeFixed appends the instruction, applies the row's fixup and adds a fence, Encode collects the
 * outcome of each stage, and CheckFields compares the decoded fields. SetUp must have run first,
 * because instructions are appended to the block it creates. Bad operand letters are reported as
 * test failures, while wrong fields come back as text.
 */
#include "asm_fixture.h"

#include <cstring>
#include <sstream>

#include "hw/hw_tables.h"
#include "ir/operand.h"

void AsmTest::SetUp()
{
	// Points at a fixture member, so a test can still change the compile parameters before it
	// encodes.
	psState->psSAOffsets = &sParams;
	Ok([&] {
		psFunc = B.Func(2);
		psBlock = B.Block(psFunc, 0);
		B.Uncond(psBlock, B.Block(psFunc, 1));
	});
}

namespace {

// Splits on whitespace. A '-' counts as a token and so keeps its slot, while null and "" give no
// operands at all.
std::vector<std::string> Tokens(const char *psz)
{
	std::vector<std::string> asTokens;
	std::istringstream sIn(psz == nullptr ? "" : psz);
	std::string sToken;
	while (sIn >> sToken) {
		asTokens.push_back(sToken);
	}
	return asTokens;
}

// bDest matters only for '-', because unused destinations and unused sources have different types.
ZEL_UINT32 TypeOfLetter(char c, bool bDest)
{
	switch (c) {
	case 'T': return ZOR_REGTYPE_HWTEMP;
	case 'S': return ZOR_REGTYPE_SHARED;
	case 'I': return ZOR_REGTYPE_IMMEDIATE;
	case 'C': return ZOR_REGTYPE_HWCONST;
	case 'X': return ZOR_REGTYPE_SLOT;
	case 'N': return ZOR_REGTYPE_INTERNAL;
	case 'V': return ZOR_REGTYPE_VERTEX_INPUT;
	case 'K': return ZOR_REGTYPE_COEFFICIENT;
	case 'O': return ZOR_REGTYPE_PIXEL_OUTPUT;
	case 'P': return ZOR_REGTYPE_PREDICATE;
	case 'E': return ZOR_REGTYPE_EMC;
	case 'L': return ZOR_REGTYPE_LOCAL_MEM;
	case 'R': return ZOR_REGTYPE_SPECIAL_REGISTER;
	case '-': return bDest ? ZOR_REGTYPE_UNUSEDDEST : ZOR_REGTYPE_UNUSEDSOURCE;
	// Records the failure without stopping the test, so a valid type has to be returned as well.
	default: ADD_FAILURE() << "no register type " << c; return ZOR_REGTYPE_UNUSEDSOURCE;
	}
}

} // namespace

void AsmTest::SetArg(ARG *psArg, const std::string &sToken)
{
	SetHwArg(psArg, sToken);
}

void SetHwArg(ARG *psArg, const std::string &sToken)
{
	// Base 0 accepts decimal and 0x numbers; a lone '-' or letter gives 0. The token must not be
	// empty, since its first character is read below.
	ZEL_UINT32 uNumber = sToken.size() > 1 ? static_cast<ZEL_UINT32>(std::stoul(sToken.substr(1), nullptr, 0)) : 0;
	psArg->uType = TypeOfLetter(sToken[0], false);
	psArg->uNumber = uNumber;
	psArg->psRegister = nullptr;
	psArg->uArrayOffset = 0;
}

INST *AppendHwInst(ZOR_STATE *psState, CODEBLOCK *psBlock, IOPCODE eOpcode, const char *pszDests, const char *pszSrcs)
{
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcode(psState, psInst, eOpcode);
	std::vector<std::string> asDests = Tokens(pszDests);
	std::vector<std::string> asSrcs = Tokens(pszSrcs);
	// Both counts are set before the loops below write the slots by index.
	SetDestCount(psState, psInst, static_cast<ZEL_UINT32>(asDests.size()));
	SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(asSrcs.size()));
	// Hardware registers have no use/def chains: the slots are written directly.
	for (size_t u = 0; u < asDests.size(); u++) {
		SetHwArg(&psInst->asDest[u], asDests[u]);
		// SetHwArg types every token as a source, so the type is set again; this changes the
		// result only for '-'.
		psInst->asDest[u].uType = TypeOfLetter(asDests[u][0], true);
	}
	for (size_t u = 0; u < asSrcs.size(); u++) {
		SetHwArg(&psInst->asArg[u], asSrcs[u]);
	}
	AppendInst(psState, psBlock, psInst);
	return psInst;
}

INST *AsmTest::Make(IOPCODE eOpcode, const char *pszDests, const char *pszSrcs)
{
	INST *psInst = nullptr;
	Ok([&] { psInst = AppendHwInst(psState, psBlock, eOpcode, pszDests, pszSrcs); });
	return psInst;
}

void AsmTest::SetRequiredFence(INST *psInst)
{
	// The table starts at opcode 1, so opcode 0 must not get here.
	ZEL_UINT32 uGroup = g_asEncodeTable[psInst->eOpcode - 1U].uGroup;
	if (uGroup == ISA_MOV || uGroup == ISA_DMA || uGroup == ISA_EMIT || uGroup == ISA_SMP || uGroup == ISA_SFU ||
	    uGroup == ISA_GTA) {
		// A deschedule fence: every group may set one.
		psInst->sSetFence.eType = 2;
		psInst->sSetFence.uNum = 0;
	}
}

INST *AsmTest::MakeFixed(IOPCODE eOpcode, const char *pszDests, const char *pszSrcs, const FIXUP &pfFixup)
{
	INST *psInst = Make(eOpcode, pszDests, pszSrcs);
	if (pfFixup) {
		Ok([&] { pfFixup(psState, psInst); });
	}
	// Runs after the fixup, so in the groups that need a fence it replaces one the fixup has set.
	SetRequiredFence(psInst);
	return psInst;
}

void AsmTest::ExpectFields(const FieldCase &sCase)
{
	Encoded sEnc = Encode(MakeFixed(sCase.eOpcode, sCase.pszDests, sCase.pszSrcs, sCase.pfFixup));
	// A failed ASSERT returns from this function, which keeps the later checks from reading a
	// record that was never assembled.
	ASSERT_EQ(sEnc.uCode, TV_OK) << sEnc.sPrinted;
	ASSERT_EQ(sEnc.uAsmError, WELKOASM_ERROR_SUCCESS);
	EXPECT_EQ(sEnc.sRoundTrip, "");
	EXPECT_EQ(CheckFields(sEnc.sDecoded, sCase.pszExpect), "");
}

void PrintTo(const FieldCase &sCase, std::ostream *psOut)
{
	*psOut << sCase.pszName;
}

Encoded AsmTest::Encode(const INST *psInst, const LAYOUT_STATE *psLayout)
{
	Encoded sOut;
	// A nonzero fill makes a field that the translation leaves unwritten stand out instead of
	// passing as 0.
	std::memset(&sOut.sRecord, 0xCD, sizeof(sOut.sRecord));
	AbortResult sResult = Guarded([&] { EncodeInstruction(psState, psLayout, psInst, &sOut.sRecord); });
	sOut.uCode = sResult.uCode;
	sOut.sPrinted = sResult.sPrinted;
	if (sOut.uCode != TV_OK) {
		return sOut;
	}
	sOut.iCount = HwAsm_EncodeInstToDwords(&sOut.sRecord, sOut.auWords, &sOut.uAsmError);
	// With no words there is nothing to decode and sRoundTrip stays empty, so callers must check
	// uAsmError too.
	if (sOut.iCount > 0) {
		DecodedInst sDecoded = DecodeInst(sOut.auWords, static_cast<ZEL_UINT32>(sOut.iCount));
		sOut.sDecoded = sDecoded.sInst;
		sOut.sRoundTrip = sDecoded.bOk ? CompareInsts(sOut.sRecord.sInst, sDecoded.sInst, sDecoded.uForm) : sDecoded.sWhy;
	}
	return sOut;
}

std::string CheckFields(const ISA_INST &sInst, const std::string &sExpect)
{
	std::ostringstream sDiff;
	for (const std::string &sItem : Tokens(sExpect.c_str())) {
		size_t uEq = sItem.find('=');
		std::string sName = sItem.substr(0, uEq);
		std::string sValue = sItem.substr(uEq + 1);
		const HWASM_FIELD *psField = FindField(sInst.uInstType, sName.c_str());
		if (psField == nullptr) {
			sDiff << sName << ": no such field; ";
			continue;
		}
		size_t uColon = sValue.find(':');
		// Base 0 lets expectations mix decimal and hex, such as LOGIC_TABLE=0xAAAA.
		ZEL_UINT32 uWant = static_cast<ZEL_UINT32>(std::stoul(sValue.substr(0, uColon), nullptr, 0));
		ZEL_UINT32 uHave = HwAsm_GetWord(&sInst, psField->uWord);
		if (uHave != uWant) {
			sDiff << sName << " is " << uHave << ", expected " << uWant << "; ";
		}
		if (uColon != std::string::npos) {
			ZEL_UINT32 uWantOffset = static_cast<ZEL_UINT32>(std::stoul(sValue.substr(uColon + 1), nullptr, 0));
			// The offset of a register is the word after its bank: for SRC0_REG=4:2 the field's
			// word must hold 4 and the next one 2.
			ZEL_UINT32 uHaveOffset = HwAsm_GetWord(&sInst, psField->uWord + 1);
			if (uHaveOffset != uWantOffset) {
				sDiff << sName << " offset is " << uHaveOffset << ", expected " << uWantOffset << "; ";
			}
		}
	}
	return sDiff.str();
}
