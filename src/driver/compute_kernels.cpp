// Compiling the kernels of a compute program one after another with the
// ordinary compile entry, and releasing a compute program.
#include <cstdio>
#include <cstdlib>

#include "api/talvern.h"
#include "driver/tvir.h"

namespace {

// Output records belong to the program; their arrays to the context that compiled them.
void ReleaseOutputRecords(TALVERN_COMPUTE_PROGRAM *psProgram, const TALVERN_CONTEXT *psContext)
{
	if (psProgram->psKernels == nullptr) {
		return;
	}
	for (ZEL_UINT32 uKernel = 0; uKernel < psProgram->uNumKernels; uKernel++) {
		TALVERN_KERNEL &sKernel = psProgram->psKernels[uKernel];
		if (sKernel.psHw != nullptr) {
			QXRCleanupTalvernHw(psContext, sKernel.psHw);
			std::free(sKernel.psHw);
			sKernel.psHw = nullptr;
		}
	}
}

// The name bounded by its length: a name need not be terminated.
void PrintCompileFailure(const TALVERN_KERNEL &sKernel)
{
	const char *pszName = sKernel.pszName != nullptr ? sKernel.pszName : "";
	int iLength = sKernel.pszName == nullptr ? 0 : sKernel.uNameLength > 0x7FFFFFFFU ? 0x7FFFFFFF : static_cast<int>(sKernel.uNameLength);
	std::fprintf(stderr, "ZOR: Failed to compile talvern %.*s.\n", iLength, pszName);
}

} // namespace

extern "C" TALVERN_EXPORT ZEL_UINT32 QXRTalvernCompileKernels(TALVERN_COMPUTE_PROGRAM *psProgram,
                                                              TALVERN_CONTEXT *psContext)
{
	if (psContext == nullptr) {
		std::fputs("User needs to create a context for backend compiler.", stderr);
		return 0;
	}
	if (psProgram == nullptr || psProgram->psParams == nullptr ||
	    (psProgram->uNumKernels != 0 && psProgram->psKernels == nullptr)) {
		std::fputs("Invalid compute program.\n", stderr);
		return 0;
	}
	// Records of an earlier call were made from an older block and would be lost.
	ReleaseOutputRecords(psProgram, psContext);

	TALVERN_COMPILE_PARAMS *psParams = psProgram->psParams;
	TALVERN_INDEXABLE_TEMP_SIZE asArraySizes[2] = {{0, 0}, {1, 0}};
	TALVERN_INDEXABLE_TEMP_SIZE *psCallerArraySizes = psParams->psIndexableTempArraySizes;
	const ZEL_UINT32 uCallerArrayCount = psParams->uIndexableTempArrayCount;
	psParams->uCompilerFlags |= TV_KERNEL_COMPILE;
	psParams->psIndexableTempArraySizes = asArraySizes;
	psParams->uIndexableTempArrayCount = 2;
	psProgram->uInRegisterConstantOffsetCopy = psParams->uInRegisterConstantOffset;

	ZEL_UINT32 bAllCompiled = 1;
	for (ZEL_UINT32 uKernel = 0; uKernel < psProgram->uNumKernels; uKernel++) {
		TALVERN_KERNEL &sKernel = psProgram->psKernels[uKernel];
		TALVERN_HW *psHw = static_cast<TALVERN_HW *>(std::calloc(1, sizeof(TALVERN_HW)));
		if (psHw == nullptr) {
			std::fputs("Out of memory.\n", stderr);
			bAllCompiled = 0;
			break;
		}
		TALVERN_CONST_BUFFER_DESC &sBuffer1 = psParams->asConstBuffDesc[1];
		sBuffer1.uNumRanges = sKernel.uNumConstRanges;
		sBuffer1.asRanges = sKernel.psConstRanges;
		if (sKernel.uNumConstRanges != 0) {
			psParams->uCompilerFlags |= TV_USE_CONSTBUFFER_DESCS;
		}
		asArraySizes[0].uSize = sKernel.auIndexableTempArraySizes[0];
		asArraySizes[1].uSize = sKernel.auIndexableTempArraySizes[1];
		const TALVERN_STATIC_CONSTS sStaticConsts = {sKernel.uNumStaticConsts, sKernel.puStaticConstValid,
		                                             sKernel.puStaticConstValues};

		if (QXRTalvernCompileToHw(psContext, sKernel.psFirstInst, &sStaticConsts, psParams, psHw) != TV_OK) {
			PrintCompileFailure(sKernel);
			std::free(psHw);
			bAllCompiled = 0;
			break;
		}
		sKernel.psHw = psHw;
	}

	// The table lives on this frame: the block must not keep pointing at it.
	psParams->psIndexableTempArraySizes = psCallerArraySizes;
	psParams->uIndexableTempArrayCount = uCallerArrayCount;
	return bAllCompiled;
}

extern "C" TALVERN_EXPORT void QXRTalvernFreeComputeProgram(TALVERN_COMPUTE_PROGRAM *psProgram,
                                                            const TALVERN_CONTEXT *psContext)
{
	if (psProgram == nullptr) {
		return;
	}
	ReleaseOutputRecords(psProgram, psContext);
	FreeComputeProgramParts(&g_sTvirProcessHeap, psProgram);
}
