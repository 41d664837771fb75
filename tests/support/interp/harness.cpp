/*
 * Checks that a pass keeps a program's meaning by interpreting the program before and after it on
 * the same inputs. CheckPassKeepsMeaning makes the inputs and finishes all the runs before the
 * pass first, because the pass changes the program in place; it then runs the pass under a guard,
 * repeats the trials that were fully defined, and stops at the first difference. What a run leaves
 * is copied into a TrialRecord, with instructions kept as text, so that it outlives both the
 * interpreter and the pass. Inputs depend only on the case, its seed and the trial number, so a
 * reported failure can be replayed.
 */
#include "support/interp/harness.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "ir/fixed_reg.h"
#include "support/interp/ir_print.h"
#include "support/ir_builder.h"
#include "support/ir_check.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

// One splitmix64 step: the state moves on by an odd constant, so it takes 2^64 calls to come
// round, and the shifts and multiplications mix a copy of it. The state itself is never mixed, so
// a seed of 0 works as well as another.
ZEL_UINT64 HarnessRng::Next()
{
	uState += 0x9E3779B97F4A7C15ULL;
	ZEL_UINT64 uZ = uState;
	uZ = (uZ ^ (uZ >> 30)) * 0xBF58476D1CE4E5B9ULL;
	uZ = (uZ ^ (uZ >> 27)) * 0x94D049BB133111EBULL;
	return uZ ^ (uZ >> 31);
}

// The length of this table is also the number of edge trials in MakeInputs, so adding or moving an
// entry changes the inputs that a given seed and trial produce.
const std::vector<ZEL_UINT32> &HarnessEdgeValues()
{
	static const std::vector<ZEL_UINT32> s_auEdges = {
		0x7FC00000U, // quiet NaN
		0xFFC00000U, // negative quiet NaN
		0x7F800001U, // NaN with a payload
		0x00000000U, // +0
		0x80000000U, // -0, the smallest integer
		0x7F800000U, // +inf
		0xFF800000U, // -inf
		0x00000001U, // smallest denormal
		0x807FFFFFU, // largest negative denormal
		0xFFFFFFFFU, // all ones, -1
		0x7FFFFFFFU, // largest integer
		0x3F800000U, // 1.0
		0xBF800000U, // -1.0
		0x00000002U,
		0x0000001FU,
		0x3F000000U, // 0.5
	};
	return s_auEdges;
}

namespace {

// The inputs of one trial, kept so that the runs before and after the pass get identical values.
struct TrialInputs {
	// [instance][input]
	std::vector<std::vector<ZEL_UINT32>> aauInputs;
	// [instance][register]: first the case's input registers, then, with bIspReads, the stencil
	// value and the depth value.
	std::vector<std::vector<ZEL_UINT32>> aauRegs;
	// Memory and constant buffers follow the order of the case's lists and are shared by all
	// instances.
	std::vector<std::vector<ZEL_UINT8>> aabBuffers;
	std::vector<std::vector<ZEL_UINT32>> aauConstBuffers;
};

// A value with the text of the instruction that wrote it. The text is taken right after the run,
// since the pass may change or remove the instruction that sValue.psWriter points to; do not
// follow that pointer later.
struct Recorded {
	InterpValue sValue;
	std::string sWriter;
};

// A copy of everything Compare looks at, taken before RunTrial's interpreter goes away.
struct TrialRecord {
	InterpOutcome eOutcome = InterpOutcome::Ok;
	std::string sResult;
	std::vector<std::vector<Recorded>> aasOutputs;
	std::vector<std::vector<Recorded>> aasRegs;
	std::vector<bool> abReturned;
	std::vector<InterpBuffer> asBuffers;
	// Per buffer and byte, the text of the instruction that stored it.
	std::vector<std::vector<std::string>> aasByteWriters;
};

// Mixes edge values, integers from 0 to 16, ordinary floats and raw bits, since purely random bits
// would rarely hit small numbers or special cases.
ZEL_UINT32 RandomValue(HarnessRng &sRng)
{
	const std::vector<ZEL_UINT32> &auEdges = HarnessEdgeValues();
	switch (sRng.Below(4)) {
	case 0:
		return auEdges[sRng.Below(static_cast<ZEL_UINT32>(auEdges.size()))];
	case 1:
		return sRng.Below(17);
	case 2: {
		// An ordinary float between -8 and 8.
		float fValue = (static_cast<float>(sRng.Below(1 << 16)) / 4096.0f) - 8.0f;
		// The draw is a multiple of 1/4096: 49152 gives 12 - 8 = 4.0, and the largest, 65535,
		// stays just below 8.
		return InterpFloatBits(fValue);
	}
	default:
		return static_cast<ZEL_UINT32>(sRng.Next());
	}
}

// The registers of the main program's fixed registers at a location, in list order.
std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> MainFixedRegs(ZOR_STATE *psState, ZEL_UINT32 eLocation)
{
	// Flattens the list, so a register's position serves as its input or output number: an entry
	// of two registers followed by one of a single register gives numbers 0, 1 and 2. RunTrial and
	// Compare match the runs by these numbers, so a pass may renumber the registers but must keep
	// their count and order.
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asRegs;
	const FIXED_REG_LIST *psList = psState->apsProgram[PROGRAM_MAIN];
	for (const ZOR_LIST_ENTRY *psEntry = psList != nullptr ? psList->sList.psHead : nullptr; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		if (psFixedReg->eLocation != eLocation) {
			continue;
		}
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			asRegs.emplace_back(psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg]);
		}
	}
	return asRegs;
}

ZEL_UINT32 InputCount(ZOR_STATE *psState, const HarnessCase &sCase)
{
	return sCase.bFixedRegIO ? static_cast<ZEL_UINT32>(MainFixedRegs(psState, FIXED_REG_LOCATION_INPUT).size())
	                         : sCase.psMain->sIn.uCount;
}

TrialInputs MakeInputs(ZOR_STATE *psState, const HarnessCase &sCase, ZEL_UINT32 uTrial)
{
	// Each trial gets its own generator, so it can be rebuilt without running the earlier ones:
	// seed 2, trial 5 is seeded with 2000011.
	HarnessRng sRng(sCase.uSeed * 1000003ULL + uTrial);
	const std::vector<ZEL_UINT32> &auEdges = HarnessEdgeValues();
	ZEL_UINT32 uEdgeCount = static_cast<ZEL_UINT32>(auEdges.size());
	// The first trials walk every input through every edge value.
	bool bEdgeTrial = uTrial < uEdgeCount;
	TrialInputs sInputs;
	for (ZEL_UINT32 uInstance = 0; uInstance < sCase.uInstances; uInstance++) {
		std::vector<ZEL_UINT32> auInputs;
		for (ZEL_UINT32 uInput = 0; uInput < InputCount(psState, sCase); uInput++) {
			// The offsets give neighbouring inputs and instances different values: trial 5,
			// instance 1, input 2 takes entry (5 + 3 + 14) % 16 = 6, negative infinity. Two given
			// inputs stay the same distance apart in the table throughout, so other pairings come
			// only from the random trials.
			auInputs.push_back(bEdgeTrial ? auEdges[(uTrial + 3 * uInstance + 7 * uInput) % uEdgeCount]
			                              : RandomValue(sRng));
		}
		sInputs.aauInputs.push_back(auInputs);
		std::vector<ZEL_UINT32> auRegs;
		// The ISP reads' values follow the input registers'.
		size_t uRegCount = sCase.asInputRegs.size() + (sCase.bIspReads ? 2U : 0U);
		for (size_t uReg = 0; uReg < uRegCount; uReg++) {
			// Registers, like the buffers below, are random even in the edge trials.
			auRegs.push_back(RandomValue(sRng));
		}
		sInputs.aauRegs.push_back(auRegs);
	}
	for (const auto &sBuffer : sCase.asBuffers) {
		std::vector<ZEL_UINT8> abBytes;
		for (ZEL_UINT32 uByte = 0; uByte < sBuffer.second; uByte += 4) {
			ZEL_UINT32 uWord = RandomValue(sRng);
			// Cuts the last word short when the size is no multiple of 4: 6 bytes take one whole
			// word and the low two bytes of the next.
			for (ZEL_UINT32 uIdx = 0; uIdx < 4 && uByte + uIdx < sBuffer.second; uIdx++) {
				abBytes.push_back(static_cast<ZEL_UINT8>(uWord >> (8 * uIdx)));
			}
		}
		sInputs.aabBuffers.push_back(abBytes);
	}
	for (const auto &sConst : sCase.asConstBuffers) {
		std::vector<ZEL_UINT32> auWords;
		for (ZEL_UINT32 uWord = 0; uWord < sConst.second; uWord++) {
			auWords.push_back(RandomValue(sRng));
		}
		sInputs.aauConstBuffers.push_back(auWords);
	}
	return sInputs;
}

std::string WriterText(const INST *psWriter)
{
	return psWriter == nullptr ? std::string() : PrintInst(psWriter);
}

TrialRecord RunTrial(ZOR_STATE *psState, const HarnessCase &sCase, const TrialInputs &sInputs)
{
	// A new interpreter for each run, so that no register or memory carries over from another
	// trial.
	Interp sInterp(psState, sCase.uInstances);
	sInterp.SetStepLimit(sCase.uStepLimit);
	// Looked up again in each run, because the pass may have moved an input to another register;
	// the values are matched by position.
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asInputRegs = MainFixedRegs(psState, FIXED_REG_LOCATION_INPUT);
	for (ZEL_UINT32 uInstance = 0; uInstance < sCase.uInstances; uInstance++) {
		for (ZEL_UINT32 uInput = 0; uInput < sInputs.aauInputs[uInstance].size(); uInput++) {
			if (sCase.bFixedRegIO) {
				sInterp.SetReg(uInstance, asInputRegs[uInput].first, asInputRegs[uInput].second,
				               sInputs.aauInputs[uInstance][uInput]);
			} else {
				sInterp.SetInput(uInstance, uInput, sInputs.aauInputs[uInstance][uInput]);
			}
		}
		for (size_t uReg = 0; uReg < sCase.asInputRegs.size(); uReg++) {
			sInterp.SetReg(uInstance, sCase.asInputRegs[uReg].first, sCase.asInputRegs[uReg].second,
			               sInputs.aauRegs[uInstance][uReg]);
		}
		if (sCase.bIspReads) {
			size_t uFirst = sCase.asInputRegs.size();
			sInterp.SetIspRead(uInstance, IISP_READ_STENCIL, sInputs.aauRegs[uInstance][uFirst]);
			sInterp.SetIspRead(uInstance, IISP_READ_DEPTH, sInputs.aauRegs[uInstance][uFirst + 1]);
		}
	}
	for (size_t uBuffer = 0; uBuffer < sCase.asBuffers.size(); uBuffer++) {
		sInterp.AddBuffer(sCase.asBuffers[uBuffer].first, sInputs.aabBuffers[uBuffer]);
	}
	for (size_t uConst = 0; uConst < sCase.asConstBuffers.size(); uConst++) {
		sInterp.SetConstBuffer(sCase.asConstBuffers[uConst].first, sInputs.aauConstBuffers[uConst]);
	}
	if (sCase.fnPrepare) {
		// The hook comes after the buffers and constants are set, since one like
		// ConstDriverPrepare reads the constant words, and before the run that needs its
		// registers.
		sCase.fnPrepare(psState, sInterp);
	}
	InterpResult sResult = sInterp.Run(sCase.psMain);
	TrialRecord sRecord;
	sRecord.eOutcome = sResult.eOutcome;
	sRecord.sResult = sResult.Describe();
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asOutputRegs = MainFixedRegs(psState, FIXED_REG_LOCATION_OUTPUT);
	for (ZEL_UINT32 uInstance = 0; uInstance < sCase.uInstances; uInstance++) {
		std::vector<Recorded> asOutputs;
		if (sCase.bFixedRegIO) {
			for (const auto &sReg : asOutputRegs) {
				InterpValue sValue = sInterp.Reg(uInstance, sReg.first, sReg.second);
				asOutputs.push_back({sValue, WriterText(sValue.psWriter)});
			}
		}
		// Declared outputs are read only when fixed registers do not carry the results, so
		// aasOutputs holds one kind and its index is the output number.
		for (ZEL_UINT32 uOutput = 0; !sCase.bFixedRegIO && uOutput < sCase.psMain->sOut.uCount; uOutput++) {
			InterpValue sValue = sInterp.Output(uInstance, uOutput);
			asOutputs.push_back({sValue, WriterText(sValue.psWriter)});
		}
		sRecord.aasOutputs.push_back(asOutputs);
		std::vector<Recorded> asRegs;
		for (const auto &sReg : sCase.asObservedRegs) {
			InterpValue sValue = sInterp.Reg(uInstance, sReg.first, sReg.second);
			asRegs.push_back({sValue, WriterText(sValue.psWriter)});
		}
		sRecord.aasRegs.push_back(asRegs);
		sRecord.abReturned.push_back(sInterp.Returned(uInstance));
	}
	for (ZEL_UINT32 uBuffer = 0; uBuffer < sInterp.BufferCount(); uBuffer++) {
		const InterpBuffer &sBuffer = sInterp.Buffer(uBuffer);
		sRecord.asBuffers.push_back(sBuffer);
		std::vector<std::string> asWriters;
		// A store usually covers several bytes with the same writer, so each instruction is
		// printed once per buffer.
		std::map<const INST *, std::string> mTexts;
		for (const INST *psWriter : sBuffer.apsWriter) {
			if (psWriter != nullptr && mTexts.count(psWriter) == 0) {
				mTexts[psWriter] = PrintInst(psWriter);
			}
			asWriters.push_back(psWriter == nullptr ? std::string() : mTexts[psWriter]);
		}
		sRecord.aasByteWriters.push_back(asWriters);
	}
	return sRecord;
}

std::string ValueText(const InterpValue &sValue, const std::string &sWriter)
{
	if (!sValue.bDefined) {
		return "undefined" + (sWriter.empty() ? std::string() : " (written by " + sWriter + ")");
	}
	char acText[64];
	// Shows the bits and their float reading, as in 0x3f800000 (1), since the type of the value is
	// not known here.
	std::snprintf(acText, sizeof(acText), "0x%08x (%g)", sValue.uBits, static_cast<double>(InterpBitsFloat(sValue.uBits)));
	return std::string(acText) + (sWriter.empty() ? std::string(" (an input)") : " (written by " + sWriter + ")");
}

std::string ProgramText(ZOR_STATE *psState)
{
	std::string sText;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		sText += PrintFunc(FUNC_FROM_LIST_ENTRY(psEntry));
	}
	return sText;
}

// Whether two 32-bit float results are within the relative tolerance, or
// either lies where a different rounding order may overflow or underflow.
bool FloatsClose(ZEL_UINT32 uA, ZEL_UINT32 uB, double dTolerance)
{
	float fA, fB;
	std::memcpy(&fA, &uA, sizeof(fA));
	std::memcpy(&fB, &uB, sizeof(fB));
	const double dA = fA;
	const double dB = fB;
	constexpr double dHuge = 1e30;
	constexpr double dTiny = 1e-30;
	// One side is enough: if either value is zero, tiny, huge, infinite or NaN, the pair counts as
	// close whatever the other holds.
	if (!std::isfinite(dA) || !std::isfinite(dB) || std::fabs(dA) > dHuge || std::fabs(dB) > dHuge ||
	    std::fabs(dA) < dTiny || std::fabs(dB) < dTiny) {
		return true;
	}
	// Relative to the larger magnitude: with a tolerance of 0.001, 1000 and 1000.5 are close, as
	// 0.5 is below 1.0005.
	return std::fabs(dA - dB) <= dTolerance * std::fmax(std::fabs(dA), std::fabs(dB));
}

// The first difference of one trial, or "".
std::string Compare(const HarnessCase &sCase, const TrialRecord &sBefore, const TrialRecord &sAfter,
                    ZEL_UINT32 *puInstance)
{
	std::ostringstream sOut;
	// Only trials that ended Ok before the pass get here, so an undefined outcome now is a
	// difference too.
	if (sAfter.eOutcome != InterpOutcome::Ok) {
		*puInstance = 0;
		sOut << "the run after the pass failed: " << sAfter.sResult;
		return sOut.str();
	}
	for (ZEL_UINT32 uInstance = 0; uInstance < sCase.uInstances; uInstance++) {
		*puInstance = uInstance;
		if (sBefore.abReturned[uInstance] != sAfter.abReturned[uInstance]) {
			sOut << "the instance " << (sBefore.abReturned[uInstance] ? "returned before the pass and not after"
			                                                           : "returns only after the pass");
			return sOut.str();
		}
		// The rule is one-sided: a value undefined before the pass may become anything, but a
		// defined one must stay defined. Without a tolerance the bits must match, so +0 against
		// -0, or two NaNs with different payloads, count as a difference.
		auto fnDiffers = [&sCase](const Recorded &sA, const Recorded &sB) {
			if (!sA.sValue.bDefined) {
				return false;
			}
			if (!sB.sValue.bDefined) {
				return true;
			}
			if (sA.sValue.uBits == sB.sValue.uBits) {
				return false;
			}
			return sCase.dFloatRelTolerance <= 0.0 ||
			       !FloatsClose(sA.sValue.uBits, sB.sValue.uBits, sCase.dFloatRelTolerance);
		};
		for (size_t uOutput = 0; uOutput < sBefore.aasOutputs[uInstance].size(); uOutput++) {
			const Recorded &sA = sBefore.aasOutputs[uInstance][uOutput];
			const Recorded &sB = sAfter.aasOutputs[uInstance][uOutput];
			if (fnDiffers(sA, sB)) {
				sOut << "output " << uOutput << ": before " << ValueText(sA.sValue, sA.sWriter) << ", after "
				     << ValueText(sB.sValue, sB.sWriter);
				return sOut.str();
			}
		}
		for (size_t uReg = 0; uReg < sCase.asObservedRegs.size(); uReg++) {
			const Recorded &sA = sBefore.aasRegs[uInstance][uReg];
			const Recorded &sB = sAfter.aasRegs[uInstance][uReg];
			if (fnDiffers(sA, sB)) {
				// Built only so that PrintArg can name the register in the message.
				ARG sArg = {sCase.asObservedRegs[uReg].first, sCase.asObservedRegs[uReg].second, nullptr, 0};
				sOut << "register " << PrintArg(sArg) << ": before " << ValueText(sA.sValue, sA.sWriter) << ", after "
				     << ValueText(sB.sValue, sB.sWriter);
				return sOut.str();
			}
		}
	}
	*puInstance = 0;
	// Memory belongs to no single instance, so instance 0 is reported. Buffers are matched by
	// index over those of the run before, so the run after needs at least these, in the same
	// order.
	for (size_t uBuffer = 0; uBuffer < sBefore.asBuffers.size(); uBuffer++) {
		const InterpBuffer &sA = sBefore.asBuffers[uBuffer];
		const InterpBuffer &sB = sAfter.asBuffers[uBuffer];
		for (size_t uByte = 0; uByte < sA.abBytes.size(); uByte++) {
			// The same one-sided rule as for registers, but always exact: the float tolerance does
			// not apply to stored bytes.
			if (sA.abDefined[uByte] && (!sB.abDefined[uByte] || sA.abBytes[uByte] != sB.abBytes[uByte])) {
				char acAddress[32];
				std::snprintf(acAddress, sizeof(acAddress), "0x%llx",
				              static_cast<unsigned long long>(sA.uBase + uByte));
				const std::string &sWriterA = sBefore.aasByteWriters[uBuffer][uByte];
				const std::string &sWriterB = sAfter.aasByteWriters[uBuffer][uByte];
				sOut << "memory byte at " << acAddress << ": before 0x" << std::hex
				     << static_cast<ZEL_UINT32>(sA.abBytes[uByte])
				     << (sWriterA.empty() ? std::string(" (the input)") : " (stored by " + sWriterA + ")")
				     << ", after " << (sB.abDefined[uByte] ? "0x" : "undefined ")
				     << static_cast<ZEL_UINT32>(sB.abBytes[uByte]) << std::dec
				     << (sWriterB.empty() ? std::string(" (the input)") : " (stored by " + sWriterB + ")");
				return sOut.str();
			}
		}
	}
	return "";
}

// Lists the instance's main inputs only; register and buffer contents can be rebuilt from the seed
// and trial number in the report.
std::string InputsText(const TrialInputs &sInputs, ZEL_UINT32 uInstance)
{
	std::ostringstream sOut;
	sOut << "inputs of instance " << uInstance << ":";
	for (ZEL_UINT32 uValue : sInputs.aauInputs[uInstance]) {
		char acText[16];
		std::snprintf(acText, sizeof(acText), " 0x%08x", uValue);
		sOut << acText;
	}
	return sOut.str();
}

} // namespace

HarnessReport CheckPassKeepsMeaning(ZOR_STATE *psState, const HarnessCase &sCase, const HarnessPass &fnPass)
{
	HarnessReport sReport;
	std::vector<TrialInputs> asInputs;
	std::vector<TrialRecord> asBefore;
	for (ZEL_UINT32 uTrial = 0; uTrial < sCase.uTrials; uTrial++) {
		asInputs.push_back(MakeInputs(psState, sCase, uTrial));
		asBefore.push_back(RunTrial(psState, sCase, asInputs.back()));
	}
	// Printed now because ProgramText shows the state as it stands, and the pass is about to
	// change it.
	std::string sProgramBefore = ProgramText(psState);
	std::ostringstream sSeed;
	sSeed << "harness seed " << sCase.uSeed;

	for (const TrialRecord &sRecord : asBefore) {
		// An undefined run only drops its trial later; any other failure ends the check here,
		// before the pass has touched the program.
		if (sRecord.eOutcome != InterpOutcome::Ok && sRecord.eOutcome != InterpOutcome::Undefined) {
			sReport.bSame = false;
			sReport.sText = sSeed.str() + ": cannot check, the run before the pass failed: " + sRecord.sResult +
			                "\nProgram:\n" + sProgramBefore;
			return sReport;
		}
	}

	// The guard turns an abort inside the pass into a code, so that the report can still show the
	// program it was given.
	ZEL_UINT32 uCode = ZorCallGuarded(psState, [&] { fnPass(psState); });
	if (uCode != TV_OK) {
		sReport.bSame = false;
		sReport.sText = sSeed.str() + ": the pass aborted with code " + std::to_string(uCode) + "\nProgram before:\n" +
		                sProgramBefore;
		return sReport;
	}

	for (ZEL_UINT32 uTrial = 0; uTrial < sCase.uTrials; uTrial++) {
		if (asBefore[uTrial].eOutcome != InterpOutcome::Ok) {
			sReport.uTrialsSkipped++;
			continue;
		}
		TrialRecord sAfter = RunTrial(psState, sCase, asInputs[uTrial]);
		ZEL_UINT32 uInstance = 0;
		std::string sDifference = Compare(sCase, asBefore[uTrial], sAfter, &uInstance);
		if (!sDifference.empty()) {
			std::ostringstream sOut;
			sOut << "Difference after the pass (" << sSeed.str() << ", trial " << uTrial << ", instance " << uInstance
			     << "):\n  " << sDifference << "\n  " << InputsText(asInputs[uTrial], uInstance)
			     << "\nProgram before the pass:\n"
			     << sProgramBefore << "Program after the pass:\n"
			     << ProgramText(psState);
			sReport.bSame = false;
			sReport.sText = sOut.str();
			return sReport;
		}
		sReport.uTrialsCompared++;
	}
	// A check that compared nothing counts as a failure, or a case whose runs are all undefined
	// would pass unnoticed.
	if (sReport.uTrialsCompared == 0) {
		sReport.bSame = false;
		sReport.sText = sSeed.str() + ": no input set could be compared (every run before the pass was undefined)";
	}
	return sReport;
}

FreshStateCheck CheckPassOnFreshState(const std::function<HarnessCase(ZOR_STATE *, IrBuilder &)> &fnBuild,
                                      const HarnessPass &fnPass)
{
	FreshStateCheck sCheck;
	sCheck.uCode = RunOnFreshIrState([&](ZOR_STATE *psState, IrBuilder &sBuilder) {
		HarnessCase sCase = fnBuild(psState, sBuilder);
		// An abort of the pass shows up in sReport, not in uCode. If fnBuild does not finish, both
		// reports keep their initial values, so callers must look at uCode as well.
		sCheck.sReport = CheckPassKeepsMeaning(psState, sCase, fnPass);
		// Runs even when the meaning check found a difference, so both results are available.
		sCheck.sIrReport = CheckIr(psState);
	});
	return sCheck;
}

ZEL_UINT32 RunOnFreshIrState(const std::function<void(ZOR_STATE *, IrBuilder &)> &fnBody)
{
	TestState sState;
	ZOR_STATE *psState = sState.psState;
	return sState.Run([&] {
		IrBuilder sBuilder(psState);
		sBuilder.SetCodeGenerated();
		// Switched on before the body, so that use-def information is already enabled while the
		// body builds its program.
		EnableUseDefInfo(psState, true);
		fnBody(psState, sBuilder);
		// Done while psState is still alive: sState is declared outside the lambda and so outlives
		// the builder.
		sBuilder.ReleaseAll();
	});
}
