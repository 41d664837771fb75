// Writes valid "TVIR" images into the directory given as the argument.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/talvern.h"

namespace {

bool WriteSeed(const std::string &sPath, const TALVERN_COMPUTE_PROGRAM &sProgram)
{
	ZEL_UINT32 uSize = 0;
	void *pvImage = QXRTalvernSerialise(&sProgram, &uSize);
	if (pvImage == nullptr) {
		return false;
	}
	FILE *psFile = std::fopen(sPath.c_str(), "wb");
	bool bOk = psFile != nullptr && std::fwrite(pvImage, 1, uSize, psFile) == uSize;
	// fclose stands before bOk in the condition so that the file is closed after a short write
	// too. A failed close also fails the seed, since buffered bytes may be written only then.
	bOk = psFile != nullptr && std::fclose(psFile) == 0 && bOk;
	// The image belongs to the caller and is freed even when the file did not open.
	std::free(pvImage);
	return bOk;
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
	if (iArgs != 2) {
		std::fprintf(stderr, "usage: %s corpus-directory\n", ppszArgs[0]);
		return 2;
	}
	const std::string sDir = ppszArgs[1];

	// Static storage starts zeroed, so only the members set below differ from zero; the automatic
	// sProgram needs its memset for the same state.
	static TALVERN_COMPILE_PARAMS sParams;
	sParams.eShaderType = ZOR_SHADERTYPE_COMPUTE;
	sParams.uCompilerFlags = TV_OPENCL;
	sParams.asConstBuffDesc[3].uNumRanges = 2;
	TALVERN_COMPUTE_PROGRAM sProgram;
	std::memset(&sProgram, 0, sizeof(sProgram));
	sProgram.uProgramWord = 0x600DF00DU;
	sProgram.psParams = &sParams;

	// The smallest image: the header and the block.
	bool bOk = WriteSeed(sDir + "/no_kernels", sProgram);

	// Every part of a kernel present, with two validity words; a second
	// kernel with a name only and no instructions.
	static char acName[] = {'m', 'a', 'i', 'n'};
	static TALVERN_KERNEL_TABLE_ENTRY asTableA[2] = {{{1, 2, 3}}, {{4, 5, 6}}};
	static TALVERN_KERNEL_TABLE_ENTRY asTableB[1] = {{{7, 8, 9}}};
	static ZEL_UINT8 abyData[5] = {1, 2, 3, 4, 5};
	// The second buffer covers the empty case: size 0 with a null data pointer.
	static TALVERN_KERNEL_BUFFER asBuffers[2] = {{0, 5, abyData}, {1, 0, nullptr}};
	static TALVERN_CONST_RANGE asRanges[2] = {{0, 4}, {8, 12}};
	static ZEL_UINT32 auValid[2] = {0xF, 0x1};
	// 33 values are one more than a 32-bit word has bits, hence the two words in auValid.
	static ZEL_UINT32 auValues[33];
	static INPUT_INST asInsts[2];
	asInsts[0].eOpCode = TVOP_ADD;
	// The list ends at the second instruction, whose psNext stays null from static initialisation.
	asInsts[0].psNext = &asInsts[1];
	asInsts[1].eOpCode = TVOP_MUL;
	asInsts[1].sSrcPosition.uSrcLine = 12;
	static TALVERN_KERNEL asKernels[2];
	// acName has no terminating zero, so the length of 4 is what bounds the name. The second
	// kernel shares the array with length 1 and is named "m".
	asKernels[0].uNameLength = sizeof(acName);
	asKernels[0].pszName = acName;
	asKernels[0].uNumTableA = 2;
	asKernels[0].psTableA = asTableA;
	asKernels[0].abyAttributes[0] = 0xA1;
	asKernels[0].uNumTableB = 1;
	asKernels[0].psTableB = asTableB;
	asKernels[0].uNumBuffers = 2;
	asKernels[0].psBuffers = asBuffers;
	asKernels[0].uNumStaticConsts = 33;
	asKernels[0].puStaticConstValid = auValid;
	asKernels[0].puStaticConstValues = auValues;
	asKernels[0].uNumConstRanges = 2;
	asKernels[0].psConstRanges = asRanges;
	asKernels[0].psFirstInst = asInsts;
	asKernels[1].uNameLength = 1;
	asKernels[1].pszName = acName;
	sProgram.uNumKernels = 2;
	sProgram.psKernels = asKernels;
	// WriteSeed is the left operand so that this seed is written even if the first one failed.
	bOk = WriteSeed(sDir + "/two_kernels", sProgram) && bOk;
	return bOk ? 0 : 1;
}
