// Assembly of a laid-out program with branch resolution, on two shapes with
// one record in ten a branch: nested loops (an exit branch forward and a
// back edge per loop, loops nested two to a parent) and a chain of forward
// branches each jumping over the next eight. Every branch waits on a
// condition, so it grows past its provisional one word and the branches
// spanning it are re-encoded. Reports time and peak memory per record.
#include <cstring>
#include <vector>

#include "backend/layout.h"
#include "base/pool_alloc.h"
#include "driver/hw_binary.h"
#include "ir/cfg.h"
#include "support/bench_state.h"

namespace {

#define OP_NOP 10U
#define OP_BRANCH 0U

// The records of one program, described before they are made.
struct RecordShape {
	ZEL_UINT32 eKind;
	ZEL_UINT32 uLabel;
};

struct ProgramShape {
	std::vector<RecordShape> as;
	ZEL_UINT32 uLabels = 0;
	ZEL_UINT32 NewLabel() { return uLabels++; }
	void Inst(int iCount)
	{
		for (int i = 0; i < iCount; i++) {
			as.push_back({ISA_INST_RECORD_INST, 0});
		}
	}
};

// Loop k holds 14 instructions, then loops 2k+1 and 2k+2 when they exist.
void NestedLoop(ProgramShape *psShape, int k, int iLoops)
{
	ZEL_UINT32 uStart = psShape->NewLabel();
	ZEL_UINT32 uEnd = psShape->NewLabel();
	psShape->as.push_back({ISA_INST_RECORD_LABEL, uStart});
	psShape->as.push_back({ISA_INST_RECORD_BRANCH, uEnd});
	psShape->Inst(14);
	for (int iChild = 2 * k + 1; iChild <= 2 * k + 2 && iChild < iLoops; iChild++) {
		NestedLoop(psShape, iChild, iLoops);
	}
	psShape->as.push_back({ISA_INST_RECORD_BRANCH, uStart});
	psShape->as.push_back({ISA_INST_RECORD_LABEL, uEnd});
}

ProgramShape NestedLoops(int n)
{
	ProgramShape sShape;
	NestedLoop(&sShape, 0, n / 19);
	return sShape;
}

// Branch i jumps to label i + 8; labels sit between the runs of instructions.
ProgramShape ForwardChain(int n)
{
	ProgramShape sShape;
	const int iBranches = n / 10;
	for (int i = 0; i < iBranches; i++) {
		sShape.as.push_back({ISA_INST_RECORD_LABEL, static_cast<ZEL_UINT32>(i)});
		sShape.as.push_back({ISA_INST_RECORD_BRANCH, static_cast<ZEL_UINT32>(i + 8 < iBranches ? i + 8 : iBranches - 1)});
		sShape.Inst(8);
	}
	sShape.uLabels = static_cast<ZEL_UINT32>(iBranches);
	return sShape;
}

void BM_AssembleLayout(benchmark::State &sState)
{
	const int iShape = static_cast<int>(sState.range(0));
	const int n = static_cast<int>(sState.range(1));
	sState.SetLabel(iShape == 0 ? "nested_loops" : "forward_chain");
	const ProgramShape sShape = iShape == 0 ? NestedLoops(n) : ForwardChain(n);
	std::vector<ZEL_UINT32> auCode(4 * sShape.as.size() + 4);
	size_t uPeak = 0;
	for (auto _ : sState) {
		sState.PauseTiming();
		BenchState sBench;
		ZOR_STATE *psState = sBench.psState;
		TALVERN_HW sHw;
		std::memset(&sHw, 0, sizeof(sHw));
		LAYOUT_STATE sLayout;
		LAYOUT_PROGRAM sProg;
		std::memset(&sProg, 0, sizeof(sProg));
		sProg.puCode = auCode.data();
		sProg.uBufferSize = static_cast<ZEL_UINT32>(4 * auCode.size());
		sBench.ResetPeak();
		if (!sBench.Run(sState, [&] {
			    INST *psNop = AllocateInst(psState, nullptr);
			    SetOpcode(psState, psNop, INOP);
			    InitLayoutState(psState, &sLayout, &sHw);
			    ZorFreeArray(psState, &sLayout.auLabels, sLayout.uLabelCount);
			    sLayout.uLabelCount = sShape.uLabels;
			    sLayout.auLabels = ZorAllocArray<ZEL_UINT32>(psState, sShape.uLabels);
			    std::memset(sLayout.auLabels, 0xFF, sShape.uLabels * sizeof(ZEL_UINT32));
			    sLayout.psProg = &sProg;
			    for (const RecordShape &sRecordShape : sShape.as) {
				    if (sRecordShape.eKind == ISA_INST_RECORD_LABEL) {
					    AppendLabelRecord(psState, &sLayout, sRecordShape.uLabel, nullptr);
					    continue;
				    }
				    ISA_INST_RECORD *psRecord = ZorAllocType<ISA_INST_RECORD>(psState);
				    HwAsm_InitInst(psRecord, ISA_CTRL);
				    psRecord->psSource = psNop;
				    if (sRecordShape.eKind == ISA_INST_RECORD_BRANCH) {
					    psRecord->eKind = ISA_INST_RECORD_BRANCH;
					    psRecord->uLabel = sRecordShape.uLabel;
					    psRecord->sInst.u.sCTRLInst.OP = OP_BRANCH;
					    psRecord->sInst.u.sCTRLInst.BCC = ISA_BCC_T_ANYPET;
				    } else {
					    psRecord->sInst.u.sCTRLInst.OP = OP_NOP;
				    }
				    psRecord->psPrev = sProg.psLastRecord;
				    (sProg.psLastRecord != nullptr ? sProg.psLastRecord->psNext : sProg.psFirstRecord) = psRecord;
				    sProg.psLastRecord = psRecord;
			    }
		    })) {
			return;
		}
		sState.ResumeTiming();
		if (!sBench.Run(sState, [&] { AssembleLayout(psState, &sLayout, &sProg); })) {
			return;
		}
		sState.PauseTiming();
		uPeak = sBench.PeakSinceReset();
		FreeHwArrays(sBench.psContext->pvAllocHandle, sBench.psContext->pfnFree, &sHw);
		sState.ResumeTiming();
	}
	ReportPerElement(sState, static_cast<double>(sShape.as.size()), uPeak);
}

void Sizes(benchmark::internal::Benchmark *psBench)
{
	for (long lShape : {0L, 1L}) {
		for (long lSize : BenchSizes()) {
			psBench->Args({lShape, lSize});
		}
	}
}

} // namespace

BENCHMARK(BM_AssembleLayout)->Apply(Sizes)->Unit(benchmark::kMillisecond);
