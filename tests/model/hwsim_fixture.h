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

inline ISA_OPERAND R(ZEL_UINT32 uOffset)
{
	return ISA_OPERAND{HWSIM_BANK_TEMP, uOffset};
}
inline ISA_OPERAND Imm(ZEL_UINT32 uValue)
{
	return ISA_OPERAND{ISA_REGISTER_BANK_IMM, uValue};
}
inline ISA_OPERAND Hw(ZEL_UINT32 uIndex)
{
	return ISA_OPERAND{HWSIM_BANK_HWCONST, uIndex};
}
inline ISA_OPERAND Sh(ZEL_UINT32 uOffset)
{
	return ISA_OPERAND{HWSIM_BANK_SHARED, uOffset};
}
inline ISA_OPERAND Sl(ZEL_UINT32 uOffset)
{
	return ISA_OPERAND{HWSIM_BANK_SLOT, uOffset};
}
inline ISA_OPERAND In(ZEL_UINT32 uOffset)
{
	return ISA_OPERAND{HWSIM_BANK_INTERNAL, uOffset};
}
inline ISA_OPERAND Sr(ZEL_UINT32 uOffset)
{
	return ISA_OPERAND{HWSIM_BANK_SPECIAL, uOffset};
}
inline ISA_OPERAND None()
{
	return ISA_OPERAND{ISA_REGISTER_BANK_NONE, 0};
}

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
