// Fixture for the simulator's tests: hardware programs written as ISA_INST
// records, assembled with the assembler's entry points (branches resolved by
// label), then run on the simulator.
#ifndef ZOR_TESTS_MODEL_HWSIM_FIXTURE_H
#define ZOR_TESTS_MODEL_HWSIM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/hwsim/hwsim.h"

inline ISA_OPERAND R(ZEL_UINT32 uOffset) { return ISA_OPERAND{HWSIM_BANK_TEMP, uOffset}; }
inline ISA_OPERAND Imm(ZEL_UINT32 uValue) { return ISA_OPERAND{ISA_REGISTER_BANK_IMM, uValue}; }
inline ISA_OPERAND Hw(ZEL_UINT32 uIndex) { return ISA_OPERAND{HWSIM_BANK_HWCONST, uIndex}; }
inline ISA_OPERAND Sh(ZEL_UINT32 uOffset) { return ISA_OPERAND{HWSIM_BANK_SHARED, uOffset}; }
inline ISA_OPERAND Sl(ZEL_UINT32 uOffset) { return ISA_OPERAND{HWSIM_BANK_SLOT, uOffset}; }
inline ISA_OPERAND In(ZEL_UINT32 uOffset) { return ISA_OPERAND{HWSIM_BANK_INTERNAL, uOffset}; }
inline ISA_OPERAND Sr(ZEL_UINT32 uOffset) { return ISA_OPERAND{HWSIM_BANK_SPECIAL, uOffset}; }
inline ISA_OPERAND None() { return ISA_OPERAND{ISA_REGISTER_BANK_NONE, 0}; }

inline ZEL_UINT32 F(float fValue)
{
	ZEL_UINT32 uBits;
	std::memcpy(&uBits, &fValue, sizeof(uBits));
	return uBits;
}

// A fresh instruction of the group that waits for nothing. Groups that must
// set a fence set deschedule fence 0 and wait on it themselves (a
// synchronous instruction); the others set nothing.
inline ISA_INST Inst(ZEL_UINT32 uGroup)
{
	ISA_INST sInst;
	HwAsm_InitISAInst(&sInst, uGroup);
	bool bMustSet = uGroup == ISA_MOV || uGroup == ISA_DMA;
	EXPECT_TRUE(HwAsm_SetSyncFields(&sInst, 0, bMustSet ? 1U : 0U, bMustSet ? 2U : 0U, 0));
	return sInst;
}

inline ISA_INST EndInst()
{
	ISA_INST sInst = Inst(ISA_CTRL);
	sInst.u.sCTRLInst.OP = 12;
	return sInst;
}

// The instruction with other synchronisation fields: stall and deschedule
// wait masks, the kind of fence it sets (0 none, 1 stall, 2 deschedule)
// and its number.
inline ISA_INST Synced(ISA_INST sInst, ZEL_UINT32 uStallWait, ZEL_UINT32 uDeschedWait, ZEL_UINT32 eSetKind,
                       ZEL_UINT32 uSetNumber)
{
	EXPECT_TRUE(HwAsm_SetSyncFields(&sInst, uStallWait, uDeschedWait, eSetKind, uSetNumber));
	return sInst;
}

// A 32-bit unsigned integer operation (ALU_OP 0 adds slots 0 and 1, 1
// multiplies slots 0 and 2, 3 moves slot 0) into one register.
inline ISA_INST IntOp(ZEL_UINT32 uOp, ISA_OPERAND sDst, ISA_OPERAND sSrc0, ISA_OPERAND sSrc1 = Hw(0),
                      ISA_OPERAND sSrc2 = Hw(0))
{
	ISA_INST sInst = Inst(ISA_INT);
	ISA_INT_INST &s = sInst.u.sINTInst;
	s.ALU_OP = uOp;
	s.DST0_REG = sDst;
	s.DST1_REG = None();
	s.SRC0_REG = sSrc0;
	s.SRC1_REG = sSrc1;
	s.SRC2_REG = sSrc2;
	s.SRC3_REG = Hw(0);
	s.SRC0_FMT = s.SRC1_FMT = s.SRC2_FMT = s.RES_FMT = 4;
	s.RESULT_MASK = 1;
	return sInst;
}

// A float move of a whole register.
inline ISA_INST FMovInst(ISA_OPERAND sDst, ISA_OPERAND sSrc)
{
	ISA_INST sInst = Inst(ISA_FOP);
	ISA_FOP_INST &s = sInst.u.sFOPInst;
	s.OP = 8;
	s.DST0_REG = sDst;
	s.DST1_REG = None();
	s.DST0_HALF = s.SRC2_HALF = 2;
	s.SRC2_REG = sSrc;
	return sInst;
}

// A value (passed through truth-table input 0) shifted by an amount in
// source 0: SHIFT_OP 1 left, 2 right, 3 arithmetic right, 4 that of the low half.
inline ISA_INST BitShiftInst(ISA_OPERAND sDst, ISA_OPERAND sAmount, ISA_OPERAND sValue, ZEL_UINT32 uShift)
{
	ISA_INST sInst = Inst(ISA_BIT);
	ISA_BIT_INST &s = sInst.u.sBITInst;
	s.DST0_REG = sDst;
	s.SRC0_REG = sAmount;
	s.SRC1_REG = sValue;
	s.CTL1 = 4;
	s.CTL2 = 1;
	s.LOGIC_TABLE = 0xAAAA;
	s.SHIFT_OP = uShift;
	return sInst;
}

// A memory access (CTL0 4 store, 5 load, 6 atomic) of uBytes at the address
// pair from sBase, without offset, operands and data left empty.
inline ISA_INST DmaInst(ZEL_UINT32 uOp, ISA_OPERAND sBase, ZEL_UINT32 uBytes)
{
	ISA_INST sInst = Inst(ISA_DMA);
	ISA_DMA_INST &s = sInst.u.sDMAInst;
	s.CTL0 = uOp;
	s.SRC2_REG = sBase;
	s.OPND0_REG = s.SRC1_REG = s.SRC5_REG = s.DST0_REG = s.SRC0_REG = None();
	s.SRC3_REG = Imm(uBytes);
	s.BL_Y = Imm(1);
	s.SRC4_REG = uOp == 6 ? None() : Imm(1);
	return sInst;
}

// A program under construction: instructions and labels, assembled at the
// end. Branches take their IMM32 from their label and are encoded at the
// control group's longest length, so that addresses do not move.
class SimCode {
public:
	// Appends an instruction; returns its index.
	size_t Add(const ISA_INST &sInst)
	{
		asEntries.push_back(Entry{sInst, -1});
		return asEntries.size() - 1;
	}
	// Appends a branch (any ISA_CTRL operation) to a label.
	size_t Branch(const ISA_INST &sInst, int iLabel)
	{
		asEntries.push_back(Entry{sInst, iLabel});
		return asEntries.size() - 1;
	}
	// The label stands for the next instruction added.
	void Label(int iLabel) { mLabels[iLabel] = asEntries.size(); }

	// Encodes everything; addresses by index are in auAddress.
	std::vector<ZEL_UINT32> Assemble();
	std::vector<ZEL_UINT32> auAddress;

private:
	struct Entry {
		ISA_INST sInst;
		int iLabel;
	};
	std::vector<Entry> asEntries;
	std::map<int, size_t> mLabels;
};

inline std::vector<ZEL_UINT32> SimCode::Assemble()
{
	const ZEL_UINT32 kBranchWords = 3;
	auAddress.assign(asEntries.size() + 1, 0);
	std::vector<std::vector<ZEL_UINT32>> aauWords(asEntries.size());
	// Lengths first (branches at their fixed length), then the offsets.
	for (int iPass = 0; iPass < 2; iPass++) {
		ZEL_UINT32 uAddress = 0;
		for (size_t u = 0; u < asEntries.size(); u++) {
			ISA_INST sInst = asEntries[u].sInst;
			ZEL_UINT32 uHint = 0;
			if (asEntries[u].iLabel >= 0) {
				uHint = kBranchWords;
				ZEL_UINT32 uTarget = iPass == 0 ? 0 : auAddress.at(mLabels.at(asEntries[u].iLabel));
				bool bRelative = sInst.u.sCTRLInst.OP == 0 || sInst.u.sCTRLInst.OP == 2;
				sInst.u.sCTRLInst.IMM32 =
				    bRelative ? static_cast<ZEL_UINT32>(static_cast<ZEL_INT64>(uTarget) - uAddress) & 0x3FFFFFFFU : uTarget;
			}
			ZEL_UINT32 auDwords[HWASM_MAX_DWORDS];
			ZEL_UINT32 uCount = 0;
			ZEL_UINT32 uError = HwAsm_EncodeInst(&sInst, uHint, auDwords, &uCount);
			EXPECT_EQ(uError, WELKOASM_ERROR_SUCCESS) << "instruction " << u << ": " << HwSimFormatInst(sInst);
			if (uError != WELKOASM_ERROR_SUCCESS) {
				uCount = 0;
			}
			auAddress[u] = uAddress;
			aauWords[u].assign(auDwords, auDwords + uCount);
			uAddress += uCount;
		}
		auAddress[asEntries.size()] = uAddress;
	}
	std::vector<ZEL_UINT32> auWords;
	for (const std::vector<ZEL_UINT32> &auInst : aauWords) {
		auWords.insert(auWords.end(), auInst.begin(), auInst.end());
	}
	return auWords;
}

// Loads the code and runs it from word 0.
inline HwSimResult RunCode(HwSim &sSim, SimCode &sCode, HwSimProgram *psProgram = nullptr)
{
	HwSimProgram sProgram;
	std::vector<ZEL_UINT32> auWords = sCode.Assemble();
	std::string sLoad = sProgram.Load(auWords.data(), static_cast<ZEL_UINT32>(auWords.size()));
	EXPECT_EQ(sLoad, "");
	HwSimResult sResult = sSim.Run(sProgram, 0);
	if (psProgram != nullptr) {
		*psProgram = sProgram;
	}
	return sResult;
}

// One instruction followed by END.
inline HwSimResult RunOne(HwSim &sSim, const ISA_INST &sInst)
{
	SimCode sCode;
	sCode.Add(sInst);
	sCode.Add(EndInst());
	return RunCode(sSim, sCode);
}

#endif // ZOR_TESTS_MODEL_HWSIM_FIXTURE_H
