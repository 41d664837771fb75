// The late expansion table keeps what generated programs compute.
#include <string>

#include "driver/expand_ops_table.h"
#include "ir/emit.h"
#include "ir/inst.h"
#include "ir/operand.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/ir_builder.h"
#include "support/ir_check.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

// Rows 8 to 13 hand their opcodes to the fused float operations, which do
// not take part here.
const ZEL_UINT32 kRowsBuiltHere = 8;

// IFCEIL keeps the payload of a NaN it reads, where the moves it expands
// into give the canonical NaN: its sources are made canonical first, so that
// the comparison covers the values both define alike.
void CanonicalCeilSource(ZOR_STATE *psState, INST *psInst, void *)
{
	ARG sCanonical = MakeNewTempArg(psState);
	EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IFMOV, &sCanonical, &psInst->asArg[0]);
	SetSrcFromArg(psState, psInst, 0, &sCanonical);
}

void ExpandRow(ZOR_STATE *psState, INST *psInst, void *pvRow)
{
	static_cast<const EXPAND_OP *>(pvRow)->pfExpand(psState, psInst);
}

TEST(ExpandOpsTableTest, ExpansionsKeepWhatGeneratedProgramsCompute)
{
	ZEL_UINT32 uExpanded = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 40; uSeed += kSeedStride) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		TestState sState;
		ZOR_STATE *psState = sState.psState;
		HarnessReport sReport;
		ASSERT_EQ(sState.Run([&] {
			IrBuilder B(psState);
			B.SetCodeGenerated();
			EnableUseDefInfo(psState, true);
			ProgramGenOptions sOptions;
			sOptions.uRegions = 8;
			GeneratedProgram sProgram = GenerateProgram(psState, uSeed, sOptions);
			ForAllInstsWithOpcode(psState, IFCEIL, CanonicalCeilSource, nullptr);
			sReport = CheckPassKeepsMeaning(psState, sProgram.HarnessCaseFor(uSeed), [&](ZOR_STATE *psPassState) {
				for (ZEL_UINT32 uRow = 0; uRow < kRowsBuiltHere; uRow++) {
					const EXPAND_OP *psRow = &g_asExpandOpsTable[uRow];
					uExpanded += CountInstsWithOpcode(psPassState, static_cast<IOPCODE>(psRow->eOpcode));
					ForAllInstsWithOpcode(psPassState, static_cast<IOPCODE>(psRow->eOpcode), ExpandRow,
					                      const_cast<EXPAND_OP *>(psRow));
				}
			});
			EXPECT_IR_VALID(psState);
			B.ReleaseAll();
		}),
		          TV_OK);
		EXPECT_TRUE(sReport.bSame) << sReport.sText;
	}
	EXPECT_GT(uExpanded, 0U);
}

} // namespace
