// Writes valid hardware binaries into the directory given as the argument.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/talvern.h"

namespace {

bool WriteSeed(const std::string &sPath, const TALVERN_HW &sHw)
{
	std::vector<unsigned char> vBinary(QXRTalvernWriteHWBinary(nullptr, &sHw));
	QXRTalvernWriteHWBinary(vBinary.data(), &sHw);
	FILE *psFile = std::fopen(sPath.c_str(), "wb");
	if (psFile == nullptr) {
		return false;
	}
	bool bOk = std::fwrite(vBinary.data(), 1, vBinary.size(), psFile) == vBinary.size();
	return std::fclose(psFile) == 0 && bOk;
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
	if (iArgs != 2) {
		std::fprintf(stderr, "usage: %s corpus-directory\n", ppszArgs[0]);
		return 2;
	}
	const std::string sDir = ppszArgs[1];

	// The smallest binary: a head and no set.
	TALVERN_HW sHw;
	std::memset(&sHw, 0, sizeof(sHw));
	bool bOk = WriteSeed(sDir + "/empty", sHw);

	// Every part present; arrays left out are written as zeros.
	static TALVERN_CONST_BUFFER_SET asSets[2];
	static CONST_LOAD_ENTRY asLoads[3] = {{{1, 2}, 3, 4, 1}, {{5, 6}, 7, 8, 1}, {{9, 10}, 11, 0, 4}};
	asSets[0].asBuffers[0].uRegConstCount = 2;
	asSets[0].asBuffers[0].psRegConsts = asLoads;
	asSets[1].asBuffers[40].uMemConstCount = 1;
	asSets[1].asBuffers[40].psMemConsts = &asLoads[2];
	sHw.uIterationCount = 2;
	sHw.uMainCodeSizeInBytes = 16;
	sHw.uSecondaryCodeSizeInBytes = 8;
	sHw.uDebugImageSize = 3;
	sHw.uConstBufferSetCount = 2;
	sHw.psConstBufferSets = asSets;
	sHw.uOPTDWD_ISPCFB_Count = 1;
	sHw.uExtraEntryCount = 1;
	bOk = WriteSeed(sDir + "/full", sHw) && bOk;
	return bOk ? 0 : 1;
}
