// Whole compiles through QXRTalvernCompileToHw of generated compute
// programs of 10^3 to 10^5 input instructions: straight-line arithmetic,
// branchy code (an IF around every few instructions) and loop nests.
// Reports time and peak memory per input instruction: what users feel.
// While passes are still missing a compile ends at the first one its
// program needs; the label gives the result code, and the figures cover
// what the compile does up to there.
#include <cstring>
#include <string>
#include <vector>

#include "support/bench_state.h"

namespace {

INPUT_REGISTER Temp(ZEL_UINT32 uNum, bool bDest)
{
	INPUT_REGISTER s;
	std::memset(&s, 0, sizeof(s));
	s.eType = TVREG_TYPE_TEMP;
	s.uNum = uNum;
	s.eFormat = TV_REGFORMAT_F32;
	if (bDest) {
		s.u.byMask = 0xF;
	} else {
		// xyzw: component n reads n.
		s.u.uSwiz = static_cast<ZEL_UINT16>(0 | (1 << 3) | (2 << 6) | (3 << 9));
	}
	return s;
}

INPUT_REGISTER LabelOf(ZEL_UINT32 uLabel)
{
	INPUT_REGISTER s;
	std::memset(&s, 0, sizeof(s));
	s.eType = TVREG_TYPE_LABEL;
	s.uNum = uLabel;
	return s;
}

class ProgramWriter {
public:
	std::vector<INPUT_INST> asInsts;

	INPUT_INST &Add(ZEL_INT32 eOpCode)
	{
		INPUT_INST sInst;
		std::memset(&sInst, 0, sizeof(sInst));
		sInst.eOpCode = eOpCode;
		sInst.sSrcPosition.uSrcLine = static_cast<ZEL_INT32>(asInsts.size() + 1U);
		asInsts.push_back(sInst);
		return asInsts.back();
	}
	void Arith(ZEL_UINT32 uSeed)
	{
		INPUT_INST &sInst = Add((uSeed & 1U) != 0 ? TVOP_ADD : TVOP_MUL);
		sInst.sDest = Temp(uSeed % 8U, true);
		sInst.asSrc[0] = Temp((uSeed >> 3) % 8U, false);
		sInst.asSrc[1] = Temp((uSeed >> 6) % 8U, false);
	}
	// Links the records in order.
	const INPUT_INST *First()
	{
		for (size_t i = 0; i < asInsts.size(); i++) {
			asInsts[i].psNext = i + 1 < asInsts.size() ? &asInsts[i + 1] : nullptr;
			asInsts[i].psPrev = i > 0 ? &asInsts[i - 1] : nullptr;
		}
		return asInsts.empty() ? nullptr : &asInsts[0];
	}
};

enum ProgramShape { SHAPE_STRAIGHT = 0, SHAPE_BRANCHY = 1, SHAPE_LOOPS = 2 };

// About uInsts input instructions in the main function of a compute program.
void WriteProgram(ProgramWriter *psOut, ProgramShape eShape, ZEL_UINT32 uInsts)
{
	psOut->Add(TVOP_LABEL).asSrc[0] = LabelOf(0xFFFFFFFFU);
	ZEL_UINT32 uSeed = 1;
	ZEL_UINT32 uOpenLoops = 0;
	while (psOut->asInsts.size() + 2U * uOpenLoops + 1U < uInsts) {
		uSeed = uSeed * 1664525U + 1013904223U;
		const ZEL_UINT32 uPick = (uSeed >> 24) % 16U;
		if (eShape == SHAPE_BRANCHY && uPick == 0) {
			// IF r.x != 0 { two instructions } ENDIF
			psOut->Add(TVOP_IFNZBIT).asSrc[0] = Temp(uSeed % 8U, false);
			psOut->Arith(uSeed >> 4);
			psOut->Arith(uSeed >> 9);
			psOut->Add(TVOP_ENDIF);
		} else if (eShape == SHAPE_LOOPS && uPick == 0 && uOpenLoops < 4) {
			psOut->Add(TVOP_GLSLLOOP);
			psOut->Add(TVOP_BREAKNZBIT).asSrc[0] = Temp(uSeed % 8U, false);
			uOpenLoops++;
		} else if (eShape == SHAPE_LOOPS && uPick == 1 && uOpenLoops != 0) {
			psOut->Add(TVOP_GLSLENDLOOP);
			uOpenLoops--;
		} else {
			psOut->Arith(uSeed >> 3);
		}
	}
	for (; uOpenLoops != 0; uOpenLoops--) {
		psOut->Add(TVOP_GLSLENDLOOP);
	}
	psOut->Add(TVOP_RET);
}

// range(0): shape; range(1): input instructions.
void BM_CompileToHw(benchmark::State &sState)
{
	const ProgramShape eShape = static_cast<ProgramShape>(sState.range(0));
	ProgramWriter sProgram;
	WriteProgram(&sProgram, eShape, static_cast<ZEL_UINT32>(sState.range(1)));
	const INPUT_INST *psFirst = sProgram.First();
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.eShaderType = ZOR_SHADERTYPE_COMPUTE;
	sParams.eMSAAMode = ZOR_MSAA_MODE_PIXEL;
	sParams.uSampleCount = 1;
	sParams.uTempRegisterLimit = 64;
	size_t uPeak = 0;
	ZEL_UINT32 uCode = TV_OK;
	for (auto _ : sState) {
		sState.PauseTiming();
		BenchState sBench;
		TALVERN_HW sHw;
		std::memset(&sHw, 0, sizeof(sHw));
		sBench.ResetPeak();
		sState.ResumeTiming();
		uCode = QXRTalvernCompileToHw(sBench.psContext, psFirst, nullptr, &sParams, &sHw);
		sState.PauseTiming();
		uPeak = sBench.PeakSinceReset();
		QXRCleanupTalvernHw(sBench.psContext, &sHw);
		sState.ResumeTiming();
	}
	static const char *const s_apszShapes[] = {"straight", "branchy", "loops"};
	sState.SetLabel(std::string(s_apszShapes[eShape]) + ", result " + std::to_string(uCode));
	ReportPerElement(sState, static_cast<double>(sProgram.asInsts.size()), uPeak);
}

void Sizes(benchmark::internal::Benchmark *psBench)
{
	for (long lShape : {0L, 1L, 2L}) {
		for (long l : BenchSizes()) {
			psBench->Args({lShape, l});
		}
	}
}

BENCHMARK(BM_CompileToHw)->Apply(Sizes)->Unit(benchmark::kMillisecond);

} // namespace
