/* A C99 caller of the public interface through the shared library. */
#include "api/talvern.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Drives the public interface from C and exits with 1 at the first check that fails. main compares
   the parameter block's layout, creates one context with the counting callbacks, lends it to the
   checks that need one, and destroys it last. Alloc raises g_iLive and Free lowers it, so the
   count must be back at zero once the context is gone. The checks run in a fixed order, and each
   prints its own message and returns 0 on failure. */
static int g_iLive;

static void *Alloc(void *pvHandle, ZEL_UINT32 uSize)
{
	(void)pvHandle;
	g_iLive++;
	return malloc(uSize);
}

static void Free(void *pvHandle, void *pvBlock)
{
	(void)pvHandle;
	g_iLive--;
	free(pvBlock);
}

static void Print(void *pvHandle, const char *pszFormat, ...)
{
	va_list vaArgs;
	(void)pvHandle;
	va_start(vaArgs, pszFormat);
	vfprintf(stderr, pszFormat, vaArgs);
	va_end(vaArgs);
}

static int InputServices(TALVERN_CONTEXT *psContext)
{
	INPUT_INST sInst;
	const INPUT_INST_DESC *psDesc;
	TALVERN_PIXEL_BLEND sBlend;
	INPUT_REGISTER sReg;

	/* Sizes and offsets as the C compiler sees them have to match before a record is passed
	   across, because the library fills these records through plain pointers. */
	if (sizeof(INPUT_INST) != 776 || sizeof(INPUT_REGISTER) != 48 || offsetof(INPUT_INST, psNext) != 728) {
		fprintf(stderr, "input instruction layout differs in C\n");
		return 0;
	}
	QXRTalvernInitInst(psContext, &sInst);
	psDesc = QXRTalvernGetInputInstDesc(TVOP_TRACE_RAY);
	/* A freshly initialised instruction carries opcode -1, which has no descriptor. psDesc is
	   tested for null before its fields are read. */
	if (sInst.eOpCode != -1 || QXRTalvernGetInputInstDesc(sInst.eOpCode) != NULL || psDesc == NULL ||
	    psDesc->uNumSrcArgs != TV_MAX_INPUT_SRC_ARGS || strcmp(psDesc->pszName, "TRACE_RAY") != 0) {
		fprintf(stderr, "input instruction services failed\n");
		return 0;
	}
	/* 0x3FFFFF sets all 22 bits of the blend word, so the three-bit factor type reads 7 and the
	   decoder returns 1. The encoder must then rebuild the same word as an immediate. */
	if (QXRTalvernDecodePixelBlend(0x3FFFFFU, &sBlend) != 1 || sBlend.sDestAlphaFactor.eType != 7 ||
	    QXRTalvernEncodePixelBlendParams(&sReg, &sBlend) != &sReg || sReg.uNum != 0x3FFFFFU ||
	    sReg.eType != TVREG_TYPE_IMMEDIATE || sReg.u.uSwiz != TVREG_SWIZ_NONE) {
		fprintf(stderr, "pixel blend round trip failed\n");
		return 0;
	}
	if (QXRTalvernPixToPackFormat(90, 0) != 0x3012003BU) {
		fprintf(stderr, "wrong pack format\n");
		return 0;
	}
	return 1;
}

static int HardwareBinary(TALVERN_CONTEXT *psContext)
{
	TALVERN_HW sHw;
	TALVERN_HW sRead;
	TALVERN_HW sShort;
	unsigned char *pbyBinary;
	ZEL_UINT32 uSize;
	int bOk;

	if (sizeof(TALVERN_HW) != 2344 || offsetof(TALVERN_HW, psExtraEntries) != 2336) {
		fprintf(stderr, "output record layout differs in C\n");
		return 0;
	}
	/* All three records start zeroed, so the cleanups and the check on sShort have defined
	   contents wherever the chain of conditions stops. */
	memset(&sHw, 0, sizeof(sHw));
	memset(&sRead, 0, sizeof(sRead));
	memset(&sShort, 0, sizeof(sShort));
	sHw.uMainCodeSizeInBytes = 8;
	/* Taken through Alloc, so that the count balances when QXRCleanupTalvernHw gives the block
	   back through the context. */
	sHw.puMainCode = Alloc(NULL, 8);
	sHw.puMainCode[0] = 0xCAFEF00DU;
	sHw.puMainCode[1] = 7;
	/* A null destination only asks for the size; the second call, with a buffer, must report the
	   same number. */
	uSize = QXRTalvernWriteHWBinary(NULL, &sHw);
	pbyBinary = malloc(uSize);
	/* The eight code bytes are the two words set above. Offering one byte less than the full size
	   must return 0 and leave sShort without a code array. */
	bOk = pbyBinary != NULL && uSize == TALVERN_HW_HEAD_SIZE + 8 + 4 && QXRTalvernWriteHWBinary(pbyBinary, &sHw) == uSize &&
	      QXRTalvernReadHWBinaryEx(psContext, pbyBinary, uSize, &sRead) == uSize && sRead.puMainCode[0] == 0xCAFEF00DU &&
	      QXRTalvernReadHWBinaryEx(psContext, pbyBinary, uSize - 1, &sShort) == 0 && sShort.puMainCode == NULL;
	/* Both cleanups come before the verdict, so a failed comparison still releases the arrays. The
	   check below also wants puMainCode reset to null. */
	QXRCleanupTalvernHw(psContext, &sRead);
	QXRCleanupTalvernHw(psContext, &sHw);
	free(pbyBinary);
	if (!bOk || sHw.puMainCode != NULL) {
		fprintf(stderr, "hardware binary round trip failed\n");
		return 0;
	}
	return 1;
}

/* Refusals that must not hand the caller anything to free: a context without
 * a free callback, and a compile refused early on a record full of garbage. */
static int Refusals(TALVERN_CONTEXT *psContext, TALVERN_COMPILE_PARAMS *psParams)
{
	TALVERN_HW sHw;
	/* psParams belongs to main, so the original type is kept here and put back after the refused
	   compile. */
	ZEL_UINT32 eShaderType = psParams->eShaderType;

	if (QXRTalvernCreateContext(NULL, Alloc, NULL, NULL, Print, NULL, NULL, NULL) != NULL) {
		fprintf(stderr, "a context without a free callback was accepted\n");
		return 0;
	}
	/* The fill makes every pointer in the record non-null garbage, which the cleanup would try to
	   free if the refused compile had not reset it. */
	memset(&sHw, 0x5A, sizeof(sHw));
	psParams->eShaderType = 8;
	if (QXRTalvernCompileToHw(psContext, NULL, NULL, psParams, &sHw) != TV_ERR_GENERIC) {
		fprintf(stderr, "shader type 8 was accepted\n");
		return 0;
	}
	psParams->eShaderType = eShaderType;
	/* Frees nothing: the refused compile left no arrays behind. */
	QXRCleanupTalvernHw(psContext, &sHw);
	/* Filled again because the first refusal has already reset the record, and this one tests a
	   different reason for refusing. */
	memset(&sHw, 0x5A, sizeof(sHw));
	if (QXRTalvernCompileToHw(psContext, NULL, NULL, NULL, &sHw) != TV_ERR_GENERIC) {
		fprintf(stderr, "a missing parameter block was accepted\n");
		return 0;
	}
	QXRCleanupTalvernHw(psContext, &sHw);
	return 1;
}

static int RenderTargets(TALVERN_CONTEXT *psContext)
{
	TALVERN_MRT_DESC asDescs[2];
	TALVERN_RT_SETUP *psSetup;
	TALVERN_EOT_DESTS sDests;
	TALVERN_EOT_PROGRAM sProgram;
	int bOk;

	if (sizeof(TALVERN_MRT_RESOURCE) != 48 || sizeof(TALVERN_EOT_DEST) != 32 || sizeof(TALVERN_EOT_DESTS) != 648 ||
	    offsetof(TALVERN_EOT_DESTS, aui64ChunkBase) != 520 || offsetof(TALVERN_EOT_PROGRAM, uNumTransferSlots) != 16) {
		fprintf(stderr, "render-target record layout differs in C\n");
		return 0;
	}
	memset(asDescs, 0, sizeof(asDescs));
	memset(&sDests, 0, sizeof(sDests));
	bOk = QXRTalvernCreateMRTDesc(0, 4, TV_PCK_FORMAT_U8888, 1, 0, &asDescs[0]) == 1 &&
	      QXRTalvernCreateMRTDesc(0, 32, -1, 1, 0, &asDescs[1]) == 1;
	/* Called even if a descriptor was refused; bOk carries the earlier result along, and the setup
	   is destroyed on every path. */
	psSetup = QXRTalvernCreateRenderTargetSetup(psContext, asDescs, 2, 0, 0);
	bOk = bOk && psSetup != NULL && psSetup->ui32NumTileBufferChunks == 1 &&
	      psSetup->ui32TileBufferSize == QXRTalvernGetTileBufferSize() &&
	      QXRTalvernGenerateEndOfTileProgram(psContext, psSetup, NULL, &sDests, &sProgram) == TV_OK &&
	      sProgram.uNumTransferSlots == 1 && sProgram.puCode != NULL;
	QXRTalvernCleanupEndOfTileProgram(psContext, &sProgram);
	QXRTalvernDestroyRenderTargetSetup(psContext, psSetup);
	/* puCode is looked at twice: it must be set after generation and null again after cleanup. */
	if (!bOk || sProgram.puCode != NULL) {
		fprintf(stderr, "render-target setup or end-of-tile program failed\n");
		return 0;
	}
	return 1;
}

static int ComputeProgram(void)
{
	TALVERN_COMPUTE_PROGRAM sProgram;
	TALVERN_COMPUTE_PROGRAM sRead;
	TALVERN_KERNEL sKernel;
	TALVERN_COMPILE_PARAMS *psParams;
	void *pvImage;
	ZEL_UINT32 uSize = 0;
	int bOk;

	if (sizeof(TALVERN_KERNEL) != 160 || offsetof(TALVERN_KERNEL, psHw) != 152 ||
	    offsetof(TALVERN_COMPUTE_PROGRAM, psKernels) != 16) {
		fprintf(stderr, "compute program layout differs in C\n");
		return 0;
	}
	psParams = calloc(1, sizeof(*psParams));
	memset(&sKernel, 0, sizeof(sKernel));
	/* The length leaves out the terminator, yet the name read back must be terminated for strcmp
	   to work. */
	sKernel.uNameLength = 2;
	sKernel.pszName = "k0";
	memset(&sProgram, 0, sizeof(sProgram));
	sProgram.uNumKernels = 1;
	sProgram.psKernels = &sKernel;
	sProgram.psParams = psParams;
	pvImage = QXRTalvernSerialise(&sProgram, &uSize);
	/* The expected size is 3448 bytes, of which 3232 equal the size of the parameter block and the
	   last 2 are the name "k0". */
	bOk = pvImage != NULL && uSize == 24 + 12 + 3232 + 178 + 2 && QXRTalvernDeserialiseBuffer(pvImage, uSize, &sRead) == 1 &&
	      sRead.uNumKernels == 1 && strcmp(sRead.psKernels[0].pszName, "k0") == 0;
	QXRTalvernFreeComputeProgram(&sRead, NULL);
	/* No context took part in making the image, so it goes back to the C heap instead of through
	   Free. */
	free(pvImage);
	free(psParams);
	if (!bOk || sRead.psKernels != NULL) {
		fprintf(stderr, "compute program round trip failed\n");
		return 0;
	}
	return 1;
}

int main(void)
{
	TALVERN_CONTEXT *psContext;
	TALVERN_COMPILE_PARAMS sParams;

	if (sizeof(TALVERN_COMPILE_PARAMS) != 3232 || offsetof(TALVERN_COMPILE_PARAMS, psDebugEntries) != 3168) {
		fprintf(stderr, "parameter block layout differs in C\n");
		return 1;
	}
	memset(&sParams, 0, sizeof(sParams));
	sParams.uCompilerFlags = TV_GLSL | TV_OPTIMISATION_LEVEL_VALID;
	sParams.uCompilerFlags2 = TV2_NEVERSPILL;

	psContext = QXRTalvernCreateContext(NULL, Alloc, Free, NULL, Print, NULL, NULL, NULL);
	if (psContext == NULL || psContext->bDisableFOPVectorisation != 1) {
		fprintf(stderr, "context creation failed\n");
		return 1;
	}
	if (strcmp(QXRTalvernGetErrorString(TV_ERR_NO_MEMORY), "TV_ERR_NO_MEMORY") != 0) {
		fprintf(stderr, "wrong error name\n");
		return 1;
	}
	/* The || chain stops at the first failing check, so later ones do not run after a failure. */
	if (!InputServices(psContext) || !HardwareBinary(psContext) || !Refusals(psContext, &sParams) ||
	    !RenderTargets(psContext) || !ComputeProgram()) {
		return 1;
	}
	QXRTalvernDestroyContext(psContext);
	/* Only meaningful after the context is destroyed, since the context's own memory is counted
	   too. */
	if (g_iLive != 0) {
		fprintf(stderr, "context memory not released\n");
		return 1;
	}
	return 0;
}
