// The end-to-end harness: the interpreter's run of the converted program
// against the simulator's run of the compiled one.
#include "support/hwsim/end_to_end.h"

#include <cstring>
#include <sstream>

#include "backend/hw_program.h"
#include "driver/compile_entry.h"
#include "driver/early_passes.h"
#include "ir/fixed_reg.h"
#include "support/front_end_harness.h"
#include "support/interp/interp.h"
#include "support/interp/ir_print.h"
#include "support/reg_check.h"
#include "support/talvern_builder.h"

const char *EndToEndOutcomeName(EndToEndOutcome eOutcome)
{
	switch (eOutcome) {
	case EndToEndOutcome::Same:
		return "same";
	case EndToEndOutcome::Different:
		return "different";
	case EndToEndOutcome::Skipped:
		return "skipped";
	case EndToEndOutcome::NoCode:
		return "no code";
	}
	return "?";
}

namespace {

// Multiplies the interpreter's step limit: the default of 200000 becomes 1600000 for the
// simulator.
const ZEL_UINT64 kHwStepsPerInterpStep = 8;

// Passed through the void pointer of ForAllFixedRegs. It owns nothing, so both objects must
// outlive that call.
struct SpecialsData {
	Interp *psInterp;
	const std::vector<std::map<ZEL_UINT32, ZEL_UINT32>> *pamSpecials;
};

// The special registers of the main program are fixed inputs bound to
// temporaries: each instance's values go there.
void SetSpecialInput(ZOR_STATE *, FIXED_REG *psFixedReg, void *pvData)
{
	const SpecialsData *psData = static_cast<const SpecialsData *>(pvData);
	// Skips fixed registers of the other program, those that are not inputs, those of another
	// register type and those that belong to a register array.
	if (psFixedReg->eProgram != PROGRAM_MAIN || psFixedReg->eLocation != FIXED_REG_LOCATION_INPUT ||
	    psFixedReg->sPReg.uType != ZOR_REGTYPE_SPECIAL_REGISTER || psFixedReg->uRegArrayIdx != ZOR_UNDEF) {
		return;
	}
	for (ZEL_UINT32 uInstance = 0; uInstance < psData->psInterp->InstanceCount() &&
	                                uInstance < psData->pamSpecials->size();
	     uInstance++) {
		const std::map<ZEL_UINT32, ZEL_UINT32> &mSpecials = (*psData->pamSpecials)[uInstance];
		// Hardware numbers run on from sPReg while the temporaries are listed one by one: for
		// number 32 and a count of 2, register 33 goes to auVRegNum[1].
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			auto sIt = mSpecials.find(psFixedReg->sPReg.uNumber + uReg);
			// A register the inputs do not give is left unset, just as RunHwRecord leaves it on
			// the simulator's side.
			if (sIt != mSpecials.end()) {
				psData->psInterp->SetReg(uInstance, psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg], sIt->second);
			}
		}
	}
}

// Must run while the converted program still exists, so ConvertProgram calls it back. Everything
// the comparison needs later is copied into *psRun, as the interpreter is gone on return.
void RunInterpreter(ZOR_STATE *psState, const EndToEndInputs &sInputs, ConvertedRun *psRun)
{
	Interp sInterp(psState, sInputs.uInstances);
	for (const auto &sConst : sInputs.sDriver.mConstBuffers) {
		sInterp.SetConstBuffer(sConst.first, sConst.second);
	}
	// Added in the same order as in RunHwRecord, so that a buffer has the same number on both
	// sides.
	for (const auto &sBuffer : sInputs.sDriver.asBuffers) {
		sInterp.AddBuffer(sBuffer.first, sBuffer.second);
	}
	SpecialsData sData = {&sInterp, &sInputs.sDriver.amSpecials};
	ForAllFixedRegs(psState, SetSpecialInput, &sData);
	sInterp.SetStepLimit(sInputs.sDriver.uStepLimit);
	psRun->sResult = sInterp.Run(psState->psMainFirstFragment);
	// The converted program is freed when this returns: keep the faulting
	// instruction as text.
	if (psRun->sResult.psInst != nullptr) {
		psRun->sResult.sMessage += " [at " + PrintInst(psRun->sResult.psInst) + "]";
		// Cleared so that no one follows it into the freed program; the text added above replaces
		// it.
		psRun->sResult.psInst = nullptr;
	}
	psRun->asBuffers = sInterp.asBuffers;
	for (ZEL_UINT32 uInstance = 0; uInstance < sInputs.uInstances; uInstance++) {
		psRun->abReturned.push_back(sInterp.Returned(uInstance));
	}
}

// The 64-bit parameter also makes a byte print as a number: 0x41, not the letter A.
std::string Hex(ZEL_UINT64 uValue)
{
	std::ostringstream sOut;
	sOut << "0x" << std::hex << uValue;
	return sOut.str();
}

// The first byte the interpreter left defined that the simulator did not
// leave the same, or "".
std::string FirstMemoryDifference(const ConvertedRun &sInterp, const HwSim &sSim)
{
	// Walks the interpreter's buffers, so the constant buffers and scratch area that the simulator
	// numbers after them are not compared.
	for (ZEL_UINT32 uBuffer = 0; uBuffer < sInterp.asBuffers.size(); uBuffer++) {
		const InterpBuffer &sExpected = sInterp.asBuffers[uBuffer];
		const HwSimBuffer &sActual = sSim.Buffer(uBuffer);
		for (size_t uByte = 0; uByte < sExpected.abBytes.size(); uByte++) {
			// The check goes one way: where the interpreter leaves a byte undefined, any result of
			// the simulator is accepted.
			if (!sExpected.abDefined[uByte]) {
				continue;
			}
			// A byte undefined in the simulator counts as a difference even if its stored value
			// happens to match.
			if (!sActual.abDefined[uByte] || sActual.abBytes[uByte] != sExpected.abBytes[uByte]) {
				std::ostringstream sOut;
				sOut << "buffer " << uBuffer << " byte " << uByte << " (address " << Hex(sExpected.uBase + uByte)
				     << "): the interpreter leaves " << Hex(sExpected.abBytes[uByte]) << ", the simulator "
				     << (sActual.abDefined[uByte] ? Hex(sActual.abBytes[uByte]) : std::string("an undefined byte"));
				return sOut.str();
			}
		}
	}
	return "";
}

// Builds reports: the text grows as the comparison goes.
struct Reporter {
	// Callers may fill the fields that Finish leaves alone, uCompileCode and uMemorySizeInBytes,
	// but must do so before Finish returns its copy.
	EndToEndReport sReport;
	std::ostringstream sText;

	Reporter(const INPUT_INST *psProgram, const EndToEndInputs &sInputs)
	{
		sText << "seed " << sInputs.uSeed << ", " << sInputs.uInstances << " instances, optimisation "
		      << (sInputs.bOptimise ? "on" : "off") << ", compile flags " << Hex(sInputs.uCompilerFlags) << " "
		      << Hex(sInputs.uCompilerFlags2) << "\nprogram:\n"
		      << tv::FormatList(psProgram);
	}
	EndToEndReport Finish(EndToEndOutcome eOutcome, const std::string &sReason)
	{
		sReport.eOutcome = eOutcome;
		sReport.sReason = sReason;
		sReport.sText = sText.str() + "\n" + EndToEndOutcomeName(eOutcome) + ": " + sReason + "\n";
		return sReport;
	}
};

// Whether the interpreter's side ends the comparison, with the report in
// *psReport.
bool InterpreterRefuses(const ConvertedRun &sRun, Reporter &sReporter, EndToEndReport *psReport)
{
	// Added before the checks so that a refusal's report shows the converted code as well.
	sReporter.sText << "converted:\n" << sRun.sConverted.sDump;
	// Comes first because the run's outcome is of use only once the conversion has succeeded.
	if (sRun.sConverted.uCode != TV_OK) {
		*psReport = sReporter.Finish(EndToEndOutcome::Skipped,
		                             "the front end refuses the program with " +
		                                 std::string(QXRTalvernGetErrorString(sRun.sConverted.uCode)) + ": " +
		                                 sRun.sConverted.sPrinted);
		return true;
	}
	switch (sRun.sResult.eOutcome) {
	case InterpOutcome::Ok:
		return false;
	// Counts as a difference, not a skip: the front end accepted the program but produced code the
	// interpreter finds invalid.
	case InterpOutcome::BadProgram:
		*psReport = sReporter.Finish(EndToEndOutcome::Different, "the converted program is bad: " + sRun.sResult.Describe());
		return true;
	default:
		*psReport = sReporter.Finish(EndToEndOutcome::Skipped, "the interpreter: " + sRun.sResult.Describe());
		return true;
	}
}

EndToEndReport CompareRun(const ConvertedRun &sInterp, const EndToEndInputs &sInputs, const TALVERN_HW &sHw,
                          Reporter &sReporter)
{
	// A fresh simulator for each comparison, so no registers or memory carry over from an earlier
	// one.
	HwSim sSim(sInputs.uInstances);
	// One Talvern instruction becomes several machine instructions, and spill
	// code adds its loads and stores: the machine gets more steps than the
	// interpreter before a run counts as endless.
	HwSimDriverInputs sDriver = sInputs.sDriver;
	// Changes the local copy; the interpreter was given the limit without the factor.
	sDriver.uStepLimit *= kHwStepsPerInterpStep;
	HwSimDriverRun sRun = RunHwRecord(sSim, sHw, sDriver);
	sReporter.sText << "hardware code:\n" << sRun.sListing;
	// Tested before Ok(), which fails for this outcome too and would turn a skip into a
	// difference.
	if (sRun.sResult.eOutcome == HwSimOutcome::NotModelled) {
		return sReporter.Finish(EndToEndOutcome::Skipped, "the simulator: " + sRun.sResult.Describe());
	}
	if (!sRun.sResult.Ok()) {
		// An empty sProgram means that RunHwRecord stopped before running anything, so the record
		// is named instead.
		return sReporter.Finish(EndToEndOutcome::Different,
		                        "the " + (sRun.sProgram.empty() ? std::string("record") : sRun.sProgram + " program") +
		                            ": " + sRun.sResult.Describe());
	}
	std::string sDifference = FirstMemoryDifference(sInterp, sSim);
	if (!sDifference.empty()) {
		return sReporter.Finish(EndToEndOutcome::Different, sDifference);
	}
	// Reached only when memory agrees, so a memory difference is reported ahead of an instance
	// that did not return.
	for (ZEL_UINT32 uInstance = 0; uInstance < sInputs.uInstances; uInstance++) {
		if (!sInterp.abReturned[uInstance]) {
			return sReporter.Finish(EndToEndOutcome::Different,
			                        "instance " + std::to_string(uInstance) + " does not return in the interpreter");
		}
	}
	return sReporter.Finish(EndToEndOutcome::Same, "");
}

} // namespace

// Starts from the front end's defaults and adds the inputs' settings. The result points into
// sInputs.asTempArrays, so sInputs must outlive it and that vector must not change meanwhile.
TALVERN_COMPILE_PARAMS EndToEndParams(const EndToEndInputs &sInputs)
{
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(sInputs.eShaderType);
	// Or-ed in so that flags already set by FrontEndParams stay set.
	sParams.uCompilerFlags |= sInputs.uCompilerFlags | TV_OPTIMISATION_LEVEL_VALID;
	sParams.uCompilerFlags2 |= sInputs.uCompilerFlags2;
	sParams.uOptimisationLevel = sInputs.bOptimise ? 3 : 0;
	// Room for constants in shared registers, so that both the register
	// constants and the loads from constant buffers take part.
	sParams.uInRegisterConstantLimit = 32;
	if (!sInputs.asTempArrays.empty()) {
		sParams.uIndexableTempArrayCount = static_cast<ZEL_UINT32>(sInputs.asTempArrays.size());
		sParams.psIndexableTempArraySizes = const_cast<TALVERN_INDEXABLE_TEMP_SIZE *>(sInputs.asTempArrays.data());
	}
	// 0 keeps the limit that FrontEndParams chose.
	if (sInputs.uTempRegisterLimit != 0) {
		sParams.uTempRegisterLimit = sInputs.uTempRegisterLimit;
	}
	return sParams;
}

// The callback fills sResult, asBuffers and abReturned during the conversion; sConverted is
// assigned when ConvertProgram returns. If its code is not TV_OK, the other members should not be
// relied on.
ConvertedRun RunConverted(const INPUT_INST *psProgram, const EndToEndInputs &sInputs)
{
	ConvertedRun sRun;
	TestContext sContext;
	sRun.sConverted = ConvertProgram(sContext, EndToEndParams(sInputs), psProgram, nullptr,
	                                 [&](ZOR_STATE *psState) { RunInterpreter(psState, sInputs, &sRun); });
	return sRun;
}

// Reads the record without freeing it, so the caller still has to clean it up. Unlike
// CompareEndToEnd it does not check the shader type.
EndToEndReport CompareWithRecord(const INPUT_INST *psProgram, const EndToEndInputs &sInputs, const TALVERN_HW &sHw)
{
	Reporter sReporter(psProgram, sInputs);
	ConvertedRun sInterp = RunConverted(psProgram, sInputs);
	EndToEndReport sReport;
	if (InterpreterRefuses(sInterp, sReporter, &sReport)) {
		return sReport;
	}
	return CompareRun(sInterp, sInputs, sHw, sReporter);
}

// Runs the interpreter first, so a program it refuses is not compiled at all. Both sides take
// their parameters from EndToEndParams, which keeps the settings equal.
EndToEndReport CompareEndToEnd(const INPUT_INST *psProgram, const EndToEndInputs &sInputs)
{
	Reporter sReporter(psProgram, sInputs);
	if (sInputs.eShaderType != ZOR_SHADERTYPE_COMPUTE) {
		return sReporter.Finish(EndToEndOutcome::Skipped,
		                        "the outputs of shader type " + std::to_string(sInputs.eShaderType) + " are not modelled");
	}
	ConvertedRun sInterp = RunConverted(psProgram, sInputs);
	EndToEndReport sReport;
	if (InterpreterRefuses(sInterp, sReporter, &sReport)) {
		return sReport;
	}
	// A context separate from the one in RunConverted, so the text printed here comes from this
	// compile alone.
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = EndToEndParams(sInputs);
	TALVERN_HW sHw;
	std::memset(&sHw, 0, sizeof(sHw));
	ZEL_UINT32 uCode = QXRTalvernCompileToHw(sContext.psContext, psProgram, nullptr, &sParams, &sHw);
	// Stored straight in the reporter's report, so that each Finish below returns it.
	sReporter.sReport.uCompileCode = uCode;
	if (uCode != TV_OK) {
		return sReporter.Finish(EndToEndOutcome::NoCode, std::string("the compile returns ") +
		                                                     QXRTalvernGetErrorString(uCode) + ":" +
		                                                     sContext.sAlloc.sPrinted);
	}
	// Set before CompareRun, whose result is a copy of the reporter's report.
	sReporter.sReport.uMemorySizeInBytes = sHw.uMemorySizeInBytes;
	sReport = CompareRun(sInterp, sInputs, sHw, sReporter);
	// The record can go now: the report holds its own strings and no pointers into the code.
	QXRCleanupTalvernHw(sContext.psContext, &sHw);
	return sReport;
}

// Drives the compile stage by stage instead of through QXRTalvernCompileToHw, which leaves room to
// install the register check between set-up and compilation.
std::string CheckRegistersOfCompile(const INPUT_INST *psProgram, const EndToEndInputs &sInputs)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = EndToEndParams(sInputs);
	TALVERN_HW sHw;
	// Zeroed because the clean-up below runs even when GenerateHwProgram was not reached and has
	// filled in nothing.
	std::memset(&sHw, 0, sizeof(sHw));
	std::string sFindings;
	ZOR_STATE *psState = ZorCreateState(sContext.psContext);
	ZEL_UINT32 uResult = TV_OK;
	const ZEL_UINT32 uCode = ZorCallGuarded(psState, [&] {
		SetUpCompileState(psState, &sParams, nullptr);
		// Must follow the set-up and precede the compile. It keeps the address of sFindings, which
		// therefore has to outlive the guarded call.
		InstallRegisterColouringCheck(psState, &sFindings);
		uResult = CompileIntermediateProgram(psState, psProgram);
		if (uResult == TV_OK) {
			uResult = GenerateHwProgram(psState, &sHw);
		}
		TearDownCompileState(psState);
	});
	// uCode is the guarded call's own result, while an ordinary failure of a stage arrives in
	// uResult. Here the guarded code replaces uResult, so the single test further down covers
	// both.
	if (uCode != TV_OK) {
		ZorDropAllocationList(psState);
		uResult = uCode;
	}
	ZorDestroyState(psState);
	QXRCleanupTalvernHw(sContext.psContext, &sHw);
	// A failed compile takes precedence: its message is returned and findings gathered up to then
	// are dropped.
	if (uResult != TV_OK) {
		return std::string("the compile returns ") + QXRTalvernGetErrorString(uResult) + ":" + sContext.sAlloc.sPrinted;
	}
	return sFindings;
}
