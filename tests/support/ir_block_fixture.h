// Fixture for instruction services that need blocks: chains on, a builder,
// and a teardown that checks the chains and the graphs and frees everything.
#ifndef ZOR_TESTS_SUPPORT_IR_BLOCK_FIXTURE_H
#define ZOR_TESTS_SUPPORT_IR_BLOCK_FIXTURE_H

#include <functional>
#include <string>

#include "base/state_flags.h"
#include "cfg/dominators.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

class IrBlockTest : public IrBuilderTest {
protected:
	void SetUp() override { B.SetCodeGenerated(); }

	void TearDown() override
	{
		if (!S.bAborted) {
			EXPECT_IR_VALID(psState);
		}
		IrBuilderTest::TearDown();
	}

	void Chains(bool bSSA)
	{
		Ok([&] { EnableUseDefInfo(psState, bSSA); });
	}

	ZEL_UINT32 Temp() { return GetNextTempRegister(psState); }
	ZEL_UINT32 Pred() { return GetNextPredicateRegister(psState); }

	USEDEF_CHAIN *Chain(ZEL_UINT32 uType, ZEL_UINT32 uNumber) { return GetRegisterUseDefChain(psState, uType, uNumber); }

	// Must run guarded.
	ARG Arg(ZEL_UINT32 uType, ZEL_UINT32 uNumber)
	{
		ARG sArg;
		InitInstArg(psState, uType, uNumber, &sArg);
		return sArg;
	}

	// The text of the internal error a body ends with ("" for one without text).
	std::string Abort(const std::function<void()> &fnBody) { return InternalErrorText(S.RunCapture(fnBody)); }
};

#endif // ZOR_TESTS_SUPPORT_IR_BLOCK_FIXTURE_H
