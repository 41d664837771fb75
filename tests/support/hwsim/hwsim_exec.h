// The simulator's group table: one row per instruction group with its
// semantics, and the operand access, fences and control the rows share.
// Private to the simulator.
#ifndef ZOR_TESTS_SUPPORT_HWSIM_HWSIM_EXEC_H
#define ZOR_TESTS_SUPPORT_HWSIM_HWSIM_EXEC_H

#include <string>
#include <vector>

#include "support/hwsim/hwsim.h"

// Rows of the pipe table (g_asPipeDesc) that the groups issue into.
#define HWSIM_PIPE_FALU 0U
#define HWSIM_PIPE_IALU 1U
#define HWSIM_PIPE_MOV 2U
#define HWSIM_PIPE_MOV_SLOT 3U
#define HWSIM_PIPE_ITR 4U
#define HWSIM_PIPE_LOAD 5U
#define HWSIM_PIPE_STORE 6U
#define HWSIM_PIPE_LOAD_ALT 7U
#define HWSIM_PIPE_MEMBARRIER 8U
#define HWSIM_PIPE_MEMBARRIER_ORDERED 9U
#define HWSIM_PIPE_SMP 10U
#define HWSIM_PIPE_SFU 12U
#define HWSIM_PIPE_SFU_SLOT 13U
#define HWSIM_PIPE_CONTROL 14U
#define HWSIM_PIPE_CND 15U
#define HWSIM_PIPE_GTA 16U
#define HWSIM_PIPE_EMIT 17U
#define HWSIM_PIPE_LMATOM 18U
#define HWSIM_PIPE_POUTR 19U
#define HWSIM_PIPE_POUT 20U

// Thrown by the engine and the group semantics, turned into a HwSimResult by
// Run.
struct HwSimFault {
	HwSimOutcome eOutcome;
	std::string sMessage;
	ZEL_UINT32 uInstance;
};

[[noreturn]] void HwSimFail(HwSimOutcome eOutcome, const std::string &sMessage, ZEL_UINT32 uInstance = 0);

// One instruction issued for the group.
class HwSimExec {
public:
	HwSimExec(HwSim &sSimIn, const HwSimProgram &sProgramIn, const HwSimInst &sInstIn, ZEL_UINT32 uPipeIn,
	          ZEL_UINT32 uIssueIn);

	HwSim &sSim;
	const HwSimProgram &sProgram;
	const HwSimInst &sInst;
	const ISA_INST &sIsa;
	ZEL_UINT32 uPipe;
	// 0 for a control instruction, whose writes are never pending.
	ZEL_UINT32 uIssue;
	// Where the group goes next: the next instruction unless a branch says
	// otherwise; bEnd after END.
	ZEL_UINT32 uNextPc;
	bool bEnd = false;

	ZEL_UINT32 Instances() const { return sSim.InstanceCount(); }
	bool Enabled(ZEL_UINT32 uInstance) const { return sSim.asInstances[uInstance].uEmc == 0; }
	// The instances an execution condition (PRED 0-3) runs; P0 undefined in
	// an enabled instance that the condition asks about is undefined
	// behaviour.
	std::vector<bool> Running(ZEL_UINT32 uPred);
	// P0 of one instance; undefined is undefined behaviour.
	bool P0(ZEL_UINT32 uInstance);
	// The instances a group condition looks at: the enabled ones, or all
	// when none is enabled.
	std::vector<bool> GroupView() const;

	// An operand's value in one instance: a register (checked against
	// pending results), a hardware constant or an immediate. Bank 0 is a
	// field left empty: refused, the caller should not read it.
	HwSimValue Read(ZEL_UINT32 uInstance, const ISA_OPERAND &sOperand, const char *pszField);
	HwSimValue ReadReg(ZEL_UINT32 uInstance, ZEL_UINT32 eBank, ZEL_UINT32 uOffset, const char *pszField);
	// Queues a write of the bytes in uByteMask; writes apply once every
	// instance has been evaluated. Bank 0 writes nothing.
	void Write(ZEL_UINT32 uInstance, const ISA_OPERAND &sOperand, const HwSimValue &sValue,
	           ZEL_UINT32 uByteMask = 0xFU, const char *pszField = "destination");
	void WriteReg(ZEL_UINT32 uInstance, ZEL_UINT32 eBank, ZEL_UINT32 uOffset, const HwSimValue &sValue,
	              ZEL_UINT32 uByteMask, const char *pszField);
	// Queues P0 of one instance (bDefined false: undefined).
	void WriteP0(ZEL_UINT32 uInstance, bool bValue, bool bDefined = true);

	[[noreturn]] void NotModelled(const std::string &sWhat) const;
	[[noreturn]] void Fail(HwSimOutcome eOutcome, const std::string &sWhat, ZEL_UINT32 uInstance = 0) const;

	// Applies the queued writes; called by the engine.
	void Commit();

private:
	struct PendingWrite {
		ZEL_UINT32 uInstance;
		ZEL_UINT32 eBank;
		ZEL_UINT32 uOffset;
		HwSimValue sValue;
		ZEL_UINT32 uMask;
		const char *pszField;
	};
	struct PendingP0 {
		ZEL_UINT32 uInstance;
		bool bValue;
		bool bDefined;
	};
	std::vector<PendingWrite> asWrites;
	std::vector<PendingP0> asP0Writes;
	std::vector<HwSim::Cell *> apsRead;
};

// A register's name for reports: "r3", "sh12", "sl1", "i2", "sr4" ...
std::string HwSimRegName(ZEL_UINT32 eBank, ZEL_UINT32 uOffset);

typedef void (*PFN_HWSIM_EXECUTE)(HwSimExec &sExec);
typedef ZEL_UINT32 (*PFN_HWSIM_PIPE)(const ISA_INST &sInst);

struct HwSimGroupRow {
	// NULL: not modelled, for the reason in pszWhyNot.
	PFN_HWSIM_EXECUTE pfExecute;
	PFN_HWSIM_PIPE pfPipe;
	const char *pszWhyNot;
};

extern const HwSimGroupRow g_asHwSimGroups[ISA_INST_TYPE_COUNT];

// The semantics of the modelled groups, one file each.
void HwSimExecuteFop(HwSimExec &sExec);
void HwSimExecuteInt(HwSimExec &sExec);
void HwSimExecuteBit(HwSimExec &sExec);
void HwSimExecuteMov(HwSimExec &sExec);
void HwSimExecuteDma(HwSimExec &sExec);
void HwSimExecuteCtrl(HwSimExec &sExec);
void HwSimExecuteCnd(HwSimExec &sExec);
ZEL_UINT32 HwSimDmaPipe(const ISA_INST &sInst);

// The bits of the bytes set in a byte mask (bit i: byte i).
ZEL_UINT32 HwSimByteBits(ZEL_UINT32 uByteMask);

// A test combined with P0 as the integer and bitwise units do it: 0 the test
// alone, 1 AND P0, 2 AND NOT P0, 3 OR P0, 4 OR NOT P0.
bool HwSimCombineWithP0(ZEL_UINT32 uCombine, bool bTest, bool bP0);

// Float bits.
float HwSimBitsFloat(ZEL_UINT32 uBits);
ZEL_UINT32 HwSimFloatBits(float fValue);

#endif // ZOR_TESTS_SUPPORT_HWSIM_HWSIM_EXEC_H
