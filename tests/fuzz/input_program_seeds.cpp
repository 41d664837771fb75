// Writes a few encoded programs to start the input-program corpus from: each
// is a valid program of one control-flow form.
#include <cstdio>
#include <string>
#include <vector>

#include "input_program_encoding.h"

namespace {

// The encoding holds an opcode as its position in fuzz::kOpcodes, found here by a linear search.
// An opcode that the table lacks gives 0, the same answer as for the first entry.
size_t OpcodeIndex(ZEL_INT32 eOpCode)
{
	for (size_t i = 0; i < sizeof(fuzz::kOpcodes) / sizeof(fuzz::kOpcodes[0]); i++) {
		if (fuzz::kOpcodes[i] == eOpCode) {
			return i;
		}
	}
	return 0;
}

// A record: the opcode, a temporary destination r0.xyzw and temporary sources r1.
void Record(std::vector<uint8_t> *pabyOut, ZEL_INT32 eOpCode, uint8_t byLabel = 1)
{
	// The index must fit the single opcode byte. byLabel is repeated at bytes 5, 7, 9 and 11, so
	// with the default of 1 a jump and its block carry the same number.
	uint8_t ab[fuzz::kRecordSize] = {static_cast<uint8_t>(OpcodeIndex(eOpCode)), 0x78, 0, 0, 0, byLabel, 0, byLabel,
	                                 0, byLabel, 0, byLabel, 0};
	pabyOut->insert(pabyOut->end(), ab, ab + sizeof(ab));
}

} // namespace

int main(int iArgs, char **apszArgs)
{
	if (iArgs != 2) {
		std::fprintf(stderr, "usage: %s corpus-directory\n", apszArgs[0]);
		return 1;
	}
	std::vector<std::vector<ZEL_INT32>> aaeForms = {
	    {TVOP_TRIGGER},
	    {TVOP_IFNZBIT, TVOP_TRIGGER, TVOP_ELSE, TVOP_NOP, TVOP_ENDIF},
	    {TVOP_GLSLLOOP, TVOP_BREAKNZBIT, TVOP_TRIGGER, TVOP_GLSLLOOPTAIL, TVOP_NOP, TVOP_GLSLENDLOOP},
	    {TVOP_SWITCH, TVOP_CASE, TVOP_TRIGGER, TVOP_BREAK, TVOP_DEFAULT, TVOP_ENDSWITCH},
	    {TVOP_CALL, TVOP_RET, TVOP_LABEL, TVOP_TRIGGER},
	    {TVOP_JUMP, TVOP_BLOCK, TVOP_TRIGGER},
	    {TVOP_RNE, TVOP_LIT, TVOP_SGN, TVOP_M4X4, TVOP_DST, TVOP_MOV},
	};
	// Seven forms by three shader types give 21 files, from seed_0_0 to seed_6_3.
	for (size_t uForm = 0; uForm < aaeForms.size(); uForm++) {
		for (uint8_t byShader : {0, 1, 3}) {
			// Two header bytes come before the records: the fuzz target takes the shader type from
			// byte 0, modulo 8, and the flags from byte 1.
			std::vector<uint8_t> aby = {byShader, fuzz::kFlagMainLabel | fuzz::kFlagFinalRet};
			for (ZEL_INT32 eOpCode : aaeForms[uForm]) {
				Record(&aby, eOpCode);
			}
			std::string sPath = std::string(apszArgs[1]) + "/seed_" + std::to_string(uForm) + "_" +
			                    std::to_string(byShader);
			FILE *psFile = std::fopen(sPath.c_str(), "wb");
			if (psFile == nullptr) {
				return 1;
			}
			std::fwrite(aby.data(), 1, aby.size(), psFile);
			std::fclose(psFile);
		}
	}
	return 0;
}
