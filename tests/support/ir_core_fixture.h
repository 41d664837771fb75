// Fixture for instruction-core tests: a state with chains turned on, short
// constructors, and a teardown that frees everything and checks the pools.
#ifndef ZOR_TESTS_SUPPORT_IR_CORE_FIXTURE_H
#define ZOR_TESTS_SUPPORT_IR_CORE_FIXTURE_H

#include "base/state_flags.h"
#include "ir/inst.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

class IrCoreTest : public PooledStateTest {
protected:
	void TearDown() override
	{
		if (!S.bAborted) {
			EXPECT_EQ(CheckUseDefChains(psState), "");
			Ok([&] { ReleaseInstCore(psState); });
		}
		PooledStateTest::TearDown();
	}

	// Chains on; every later test step runs guarded.
	void Chains(bool bSSA)
	{
		Ok([&] { EnableUseDefInfo(psState, bSSA); });
	}

	INST *New(IOPCODE eOpcode)
	{
		INST *psInst = AllocateInst(psState, nullptr);
		SetOpcode(psState, psInst, eOpcode);
		return psInst;
	}

	ZEL_UINT32 Temp() { return GetNextTempRegister(psState); }

	USEDEF_CHAIN *Chain(ZEL_UINT32 uTemp) { return GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uTemp); }

	// Asserts the chains are consistent at this point.
	void Check() { EXPECT_EQ(CheckUseDefChains(psState), ""); }
};

#endif // ZOR_TESTS_SUPPORT_IR_CORE_FIXTURE_H
