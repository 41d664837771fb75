// The driver model: register constants into shared registers, special
// registers per instance, buffers into memory, then the secondary program
// once and the main program.
#include "support/hwsim/driver_model.h"

#include <cstring>

namespace {

// The load formats of register-constant entries.
struct LoadFormatRow {
	// Shown in a message only when bModelled is false, where it names the format that is refused.
	const char *pszName;
	bool bModelled;
};

// Indexed by eSrcFormat, so a row's position is its format number and rows must not be reordered.
// Format 11 and above have no row and are refused by number.
const LoadFormatRow g_asLoadFormats[] = {
	/* 0 */ {"a constant-buffer word (F32)", true},
	/* 1 */ {"a literal", true},
	/* 2 */ {"a buffer's base address", true},
	/* 3 */ {"the scratch area's base address", true},
	/* 4 */ {"load format 4", false},
	/* 5 */ {"a buffer's size", true},
	/* 6 */ {"load format 6", false},
	/* 7 */ {"load format 7", false},
	/* 8 */ {"load format 8", false},
	/* 9 */ {"load format 9", false},
	/* 10 */ {"load format 10", false},
};

// A default-constructed value means nothing was refused, which is how FillSharedRegisters reports
// success.
struct Refusal {
	HwSimOutcome eOutcome = HwSimOutcome::Ok;
	std::string sWhy;
	bool Refused() const { return eOutcome != HwSimOutcome::Ok; }
};

Refusal Refuse(HwSimOutcome eOutcome, const std::string &sWhy)
{
	return Refusal{eOutcome, sWhy};
}

// Keeps the words in the host's byte order. The empty check keeps memcpy from being handed the
// null data pointer that an empty vector may have.
std::vector<ZEL_UINT8> BufferBytes(const std::vector<ZEL_UINT32> &auWords)
{
	std::vector<ZEL_UINT8> abBytes(auWords.size() * 4);
	if (!auWords.empty()) {
		std::memcpy(abBytes.data(), auWords.data(), abBytes.size());
	}
	return abBytes;
}

// The value of one register of an entry (uIndex counts its registers), or
// false when the driver has nothing to put there.
bool EntryValue(const CONST_LOAD_ENTRY &sEntry, ZEL_UINT32 uIndex, const HwSimDriverInputs &sInputs,
                ZEL_UINT32 *puValue)
{
	// Relies on FillSharedRegisters having refused unmodelled formats first: the default branch
	// treats whatever reaches it as format 5.
	switch (sEntry.eSrcFormat) {
	case 0: {
		auto sIt = sInputs.mConstBuffers.find(sEntry.auSrc[1]);
		// The low 16 bits of auSrc[0] give the first dword and auSrc[1] the buffer. With auSrc[0]
		// = 0x00010002, register 1 of the entry reads dword 3.
		ZEL_UINT32 uDword = (sEntry.auSrc[0] & 0xFFFFU) + uIndex;
		if (sIt == sInputs.mConstBuffers.end() || uDword >= sIt->second.size()) {
			return false;
		}
		*puValue = sIt->second[uDword];
		return true;
	}
	case 1:
		*puValue = sEntry.auSrc[0];
		return true;
	case 2: {
		// Buffer 2 lies at 0xC0000000 + 2 x 0x10000 = 0xC0020000, so its low half is 0xC0020000
		// and its high half, chosen by offset 32, is 0.
		ZEL_UINT64 uAddress = HWSIM_CONST_BUFFER_BASE + static_cast<ZEL_UINT64>(sEntry.auSrc[0]) * HWSIM_CONST_BUFFER_STRIDE;
		*puValue = static_cast<ZEL_UINT32>(sEntry.auSrc[1] == 32 ? uAddress >> 32 : uAddress);
		// The address is computed even for a buffer that was not given; the false result then
		// tells the caller to ignore it.
		return sInputs.mConstBuffers.count(sEntry.auSrc[0]) != 0;
	}
	// With the base at 0x400000000 the high half is 4 and the low half 0.
	case 3:
		*puValue = static_cast<ZEL_UINT32>(sEntry.auSrc[1] == 32 ? HWSIM_SCRATCH_BASE >> 32 : HWSIM_SCRATCH_BASE);
		return true;
	// Format 5. Here the buffer number is in auSrc[0], not in auSrc[1] as for format 0.
	default: {
		auto sIt = sInputs.mConstBuffers.find(sEntry.auSrc[0]);
		if (sIt == sInputs.mConstBuffers.end()) {
			return false;
		}
		// A buffer of 6 words yields 6 for source offset 4 (dwords) and 24 for source offset 0
		// (bytes).
		ZEL_UINT32 uDwords = static_cast<ZEL_UINT32>(sIt->second.size());
		*puValue = sEntry.auSrc[1] == 4 ? uDwords : 4 * uDwords;
		return true;
	}
	}
}

// Checks each entry before writing its registers. A refusal can come after earlier entries were
// written, so the caller must not run the programs after one.
Refusal FillSharedRegisters(HwSim &sSim, const TALVERN_HW &sHw, const HwSimDriverInputs &sInputs)
{
	if (sHw.uConstBufferSetCount == 0) {
		return Refusal();
	}
	if (sHw.psConstBufferSets == nullptr) {
		return Refuse(HwSimOutcome::Finding, "constant-buffer sets counted but missing");
	}
	if (sHw.uConstBufferSetCount > 1) {
		return Refuse(HwSimOutcome::NotModelled, "more than one constant-buffer set");
	}
	const TALVERN_CONST_BUFFER_SET &sSet = sHw.psConstBufferSets[0];
	for (ZEL_UINT32 uList = 0; uList < TV_CONST_BUFFER_MAP_COUNT; uList++) {
		const TALVERN_CONST_BUFFER_MAP &sMap = sSet.asBuffers[uList];
		if (sMap.uMemConstCount != 0) {
			return Refuse(HwSimOutcome::NotModelled, "memory-constant tables");
		}
		if (sMap.uRegConstCount != 0 && sMap.psRegConsts == nullptr) {
			return Refuse(HwSimOutcome::Finding, "register constants counted but missing");
		}
		for (ZEL_UINT32 uEntry = 0; uEntry < sMap.uRegConstCount; uEntry++) {
			const CONST_LOAD_ENTRY &sEntry = sMap.psRegConsts[uEntry];
			// The range test comes first so that the table is not read past its last row. The
			// message repeats it to choose between the row's name and the bare number.
			if (sEntry.eSrcFormat >= sizeof(g_asLoadFormats) / sizeof(g_asLoadFormats[0]) ||
			    !g_asLoadFormats[sEntry.eSrcFormat].bModelled) {
				return Refuse(HwSimOutcome::NotModelled,
				              std::string("register constants of ") +
				                  (sEntry.eSrcFormat < sizeof(g_asLoadFormats) / sizeof(g_asLoadFormats[0])
				                       ? g_asLoadFormats[sEntry.eSrcFormat].pszName
				                       : "load format " + std::to_string(sEntry.eSrcFormat)));
			}
			if (sEntry.eSrcFormat == 5 && sEntry.auSrc[1] != 0 && sEntry.auSrc[1] != 4) {
				return Refuse(HwSimOutcome::NotModelled, "size word " + std::to_string(sEntry.auSrc[1]) + " of a buffer");
			}
			if (sEntry.eSrcFormat == 3 && sEntry.auSrc[1] != 0 && sEntry.auSrc[1] != 32) {
				return Refuse(HwSimOutcome::NotModelled,
				              "offset " + std::to_string(sEntry.auSrc[1]) + " into the scratch area's base address");
			}
			// Constant-buffer words may fill a run of registers, one dword each; the other formats
			// yield a single value, so their count must be 1.
			if (sEntry.uCount == 0 || (sEntry.eSrcFormat != 0 && sEntry.uCount != 1)) {
				return Refuse(HwSimOutcome::Finding, "a register constant of count " + std::to_string(sEntry.uCount));
			}
			for (ZEL_UINT32 uIndex = 0; uIndex < sEntry.uCount; uIndex++) {
				// Summed in 64 bits so that a large offset cannot wrap back into range: 0xFFFFFFFF
				// + 1 would be register 0 in 32 bits.
				ZEL_UINT64 uRegister = static_cast<ZEL_UINT64>(sSet.uInRegisterConstantOffset) + sEntry.uDest + uIndex;
				if (uRegister >= HWSIM_SHARED) {
					return Refuse(HwSimOutcome::Finding, "a register constant past the shared registers");
				}
				ZEL_UINT32 uValue;
				// An entry without a value is not a refusal: its register is simply not written
				// here.
				if (EntryValue(sEntry, uIndex, sInputs, &uValue)) {
					// The simulator addresses registers by instance, so a shared value has to be
					// stored once for every instance.
					for (ZEL_UINT32 uInstance = 0; uInstance < sSim.InstanceCount(); uInstance++) {
						sSim.SetReg(uInstance, HWSIM_BANK_SHARED, static_cast<ZEL_UINT32>(uRegister), uValue);
					}
				}
			}
		}
	}
	return Refusal();
}

// A code buffer of the record: "" or why it cannot be loaded.
std::string LoadCode(HwSimProgram *psProgram, const ZEL_UINT32 *puCode, ZEL_UINT32 uSizeInBytes, const char *pszName)
{
	// A size of 0 passes even with a null pointer, which lets a record come without secondary
	// code.
	if (uSizeInBytes % 4 != 0) {
		return std::string("the ") + pszName + " code size is not a whole number of words";
	}
	if (uSizeInBytes != 0 && puCode == nullptr) {
		return std::string("the ") + pszName + " code is missing";
	}
	std::string sWhy = psProgram->Load(puCode, uSizeInBytes / 4);
	return sWhy.empty() ? sWhy : std::string("the ") + pszName + " code: " + sWhy;
}

// Fresh memory: every byte undefined until the program writes it.
void PlaceScratchArea(HwSim &sSim, const TALVERN_HW &sHw, const HwSimDriverInputs &sInputs)
{
	// One area per core, back to back: 64 bytes per core make a buffer of 128. The size is widened
	// before the multiplication so that it cannot wrap in 32 bits.
	ZEL_UINT32 uBuffer = sSim.AddBuffer(
	    HWSIM_SCRATCH_BASE, std::vector<ZEL_UINT8>(static_cast<size_t>(sHw.uMemorySizeInBytes) * HWSIM_SCRATCH_CORES, 0));
	HwSimBuffer &sScratch = sSim.asBuffers[uBuffer];
	sScratch.abDefined.assign(sScratch.abDefined.size(), false);
	for (ZEL_UINT32 uInstance = 0; uInstance < sSim.InstanceCount(); uInstance++) {
		// Either register given for an instance keeps both from being set here, so inputs that
		// choose a placement should give the pair.
		const bool bGiven = uInstance < sInputs.amSpecials.size() &&
		                    (sInputs.amSpecials[uInstance].count(HWSIM_SPECIAL_INSTANCE_SLOT) != 0 ||
		                     sInputs.amSpecials[uInstance].count(HWSIM_SPECIAL_CORE) != 0);
		if (!bGiven) {
			// Instance 5 gets slot 5 / 2 = 2 on core 5 % 2 = 1.
			sSim.SetReg(uInstance, HWSIM_BANK_SPECIAL, HWSIM_SPECIAL_INSTANCE_SLOT, uInstance / HWSIM_SCRATCH_CORES);
			sSim.SetReg(uInstance, HWSIM_BANK_SPECIAL, HWSIM_SPECIAL_CORE, uInstance % HWSIM_SCRATCH_CORES);
		}
	}
}

} // namespace

HwSimDriverRun RunHwRecord(HwSim &sSim, const TALVERN_HW &sHw, const HwSimDriverInputs &sInputs)
{
	HwSimDriverRun sRun;
	sSim.SetStepLimit(sInputs.uStepLimit);
	for (ZEL_UINT32 uInstance = 0; uInstance < sSim.InstanceCount() && uInstance < sInputs.amSpecials.size(); uInstance++) {
		for (const auto &sSpecial : sInputs.amSpecials[uInstance]) {
			sSim.SetReg(uInstance, HWSIM_BANK_SPECIAL, sSpecial.first, sSpecial.second);
		}
	}
	// Added before any other buffer so that their numbers match their order in the inputs; the
	// end-to-end comparison looks them up by number.
	for (const auto &sBuffer : sInputs.asBuffers) {
		sSim.AddBuffer(sBuffer.first, sBuffer.second);
	}
	for (const auto &sConst : sInputs.mConstBuffers) {
		sSim.AddBuffer(HWSIM_CONST_BUFFER_BASE + static_cast<ZEL_UINT64>(sConst.first) * HWSIM_CONST_BUFFER_STRIDE,
		               BufferBytes(sConst.second));
	}
	if (sHw.uMemorySizeInBytes != 0) {
		PlaceScratchArea(sSim, sHw, sInputs);
	}
	Refusal sRefusal = FillSharedRegisters(sSim, sHw, sInputs);
	// sProgram is still empty here, which tells the caller that the record was at fault and not a
	// program's run.
	if (sRefusal.Refused()) {
		sRun.sResult.eOutcome = sRefusal.eOutcome;
		sRun.sResult.sMessage = sRefusal.sWhy;
		return sRun;
	}
	HwSimProgram sSecondary;
	HwSimProgram sMain;
	std::string sWhy = LoadCode(&sSecondary, sHw.puSecondaryCode, sHw.uSecondaryCodeSizeInBytes, "secondary");
	if (sWhy.empty()) {
		sWhy = LoadCode(&sMain, sHw.puMainCode, sHw.uMainCodeSizeInBytes, "main");
	}
	// The offset must be below the size, so an empty main program is refused too: offset 0 is not
	// below size 0.
	if (sWhy.empty() && (sHw.uMainEntryOffsetInBytes % 4 != 0 || sHw.uMainEntryOffsetInBytes >= sHw.uMainCodeSizeInBytes)) {
		sWhy = "the main entry offset " + std::to_string(sHw.uMainEntryOffsetInBytes) + " lies outside the code";
	}
	if (!sWhy.empty()) {
		sRun.sResult.eOutcome = HwSimOutcome::Finding;
		sRun.sResult.sMessage = sWhy;
		return sRun;
	}
	// Built before either program runs, so that a failed run still has its listing.
	sRun.sListing = "secondary:\n" + sSecondary.Listing() + "main (entry at word " +
	                std::to_string(sHw.uMainEntryOffsetInBytes / 4) + "):\n" + sMain.Listing();
	// Runs on the same simulator as the main program, which therefore starts from the registers
	// and memory this run leaves. A failure here ends the run with sProgram still naming this
	// program.
	if (sSecondary.WordCount() != 0) {
		sRun.sProgram = "secondary";
		sRun.sResult = sSim.Run(sSecondary, 0);
		if (!sRun.sResult.Ok()) {
			return sRun;
		}
	}
	sRun.sProgram = "main";
	sRun.sResult = sSim.Run(sMain, sHw.uMainEntryOffsetInBytes / 4);
	return sRun;
}
