// End-of-tile programs, read back with the assembler's test decoder and run
// on a small model of the registers they touch.
#include "driver/end_of_tile.h"

#include <cstring>
#include <string>
#include <vector>

#include "support/hw_decoder.h"
#include "driver/rt_setup.h"
#include "support/zor_test.h"

namespace {

// One store as the model sees it at the moment it is issued. Interpret fills it from the decoded
// instruction and ExpectedRun from the placement of a surface, so both sides can be compared field
// by field.
struct Store {
	ZEL_UINT32 uRegOffset;
	ZEL_UINT32 auAddress[3];
	bool bLast;
	// True when the instruction's VAL3 is zero: the encoding is the inverse of the record's bFlag.
	bool bFlag;
	// True only when the instruction directly before the store is a wait.
	bool bAfterWait;
};

// One chunk write-back. uBase is joined from two temporaries, while uSize is the immediate in the
// instruction; with bInUnits set it counts blocks of 1024 bytes, so 32 means 32768 bytes.
struct Transfer {
	ZEL_UINT64 uBase;
	ZEL_UINT32 uSize;
	ZEL_UINT32 bInUnits;
};

// What a program does: one letter per instruction (L load, W wait, ( and )
// the markers, E end, R chunk read, B write-back, A address adjustment, S
// store), the stores and the chunk transfers.
struct EotRun {
	std::string sKinds;
	std::vector<Store> asStores;
	std::vector<Transfer> asTransfers;
};

// Puts all fields of a store into one line, so that a single comparison covers them and a mismatch
// prints both stores in full.
std::string StoreText(const Store &s)
{
	char acText[160];
	std::snprintf(acText, sizeof(acText), "reg %u addr %08x %08x %08x last %d flag %d after-wait %d", s.uRegOffset,
	              s.auAddress[0], s.auAddress[1], s.auAddress[2], s.bLast, s.bFlag, s.bAfterWait);
	return acText;
}

// Decodes the program and runs it on the four temporaries, checking on the
// way that every operand is one the program may use and that stores and
// write-backs wait on the slot the instruction before them set.
EotRun Interpret(const TALVERN_EOT_PROGRAM &sProgram)
{
	EotRun sRun;
	ZEL_UINT32 auTemp[EOT_TEMP_COUNT] = {};
	// Marks the temporaries that have been loaded. auTemp starts at zero, so without these marks a
	// read before a load would pass for a loaded zero.
	bool abKnown[EOT_TEMP_COUNT] = {};
	// iPending is the slot that was set and not yet waited on, or -1. iLastSlot outlives the wait,
	// because the alternation check needs the previous number even after it has been consumed.
	int iPending = -1;
	int iLastSlot = -1;
	// Reads one temporary. The EXPECT macros record a failure but do not stop, so a bad operand
	// returns 0 here before it can index past the arrays.
	auto Temp = [&](const ISA_OPERAND &sOp, const char *pszWhat) -> ZEL_UINT32 {
		EXPECT_EQ(sOp.eBank, 2U) << pszWhat;
		EXPECT_LT(sOp.uOffset, EOT_TEMP_COUNT) << pszWhat;
		if (sOp.eBank != 2U || sOp.uOffset >= EOT_TEMP_COUNT) {
			return 0;
		}
		EXPECT_TRUE(abKnown[sOp.uOffset]) << pszWhat << " reads temporary " << sOp.uOffset << " before a load";
		return auTemp[sOp.uOffset];
	};
	auto TakeSlot = [&](const ISA_FENCE_SET &sFence, const char *pszWhat) {
		EXPECT_EQ(sFence.eMode, ISA_FENCE_SET_STALL) << pszWhat;
		// The first slot must be 0, since iLastSlot starts at -1; after that the numbers run 1, 0,
		// 1 and so on.
		EXPECT_EQ(static_cast<int>(sFence.uNumber), iLastSlot == 0 ? 1 : 0) << pszWhat << " slots alternate";
		// Takes over the number that was found, not the one expected, so the wait that follows is
		// checked against the slot the program really set.
		iLastSlot = static_cast<int>(sFence.uNumber);
		iPending = iLastSlot;
	};
	auto ConsumeSlot = [&](ZEL_UINT32 uStallWait, const char *pszWhat) {
		// The wait field is a bit mask: slot 0 gives 1, slot 1 gives 2, and nothing pending must
		// give 0. A needless wait therefore fails as much as a forgotten one.
		EXPECT_EQ(uStallWait, iPending < 0 ? 0U : 1U << iPending) << pszWhat << " waits on the pending slot";
		iPending = -1;
	};

	const ZEL_UINT32 uWords = sProgram.uCodeSizeInBytes / 4U;
	ZEL_UINT32 uInsts = 0;
	for (ZEL_UINT32 uPos = 0; uPos < uWords;) {
		// Bit 31 marks the last word of an instruction. If word uPos has it clear and the next
		// word has it set, the loop stops with a length of 2.
		ZEL_UINT32 uLength = 1;
		while (uPos + uLength <= uWords && (sProgram.puCode[uPos + uLength - 1] & 0x80000000U) == 0U) {
			uLength++;
		}
		DecodedInst sDec = DecodeInst(&sProgram.puCode[uPos], uLength);
		if (!sDec.bOk) {
			// Leaves at once, so the instruction count and the closing checks below are skipped
			// and the caller gets only what was decoded up to here.
			ADD_FAILURE() << "instruction " << uInsts << " does not decode: " << sDec.sWhy;
			return sRun;
		}
		uPos += uLength;
		uInsts++;
		// Runs before the current letter is appended, so the end instruction itself passes and
		// anything after it fails.
		EXPECT_EQ(sRun.sKinds.find('E'), std::string::npos) << "code after the end";

		const ISA_INST &sInst = sDec.sInst;
		switch (sInst.uInstType) {
		case ISA_CTRL: {
			const ISA_CTRL_INST &s = sInst.u.sCTRLInst;
			// Control instructions must not wait on a slot, and they leave iPending alone. In the
			// sequence RWB the slot set by R thus survives W and is consumed by B.
			EXPECT_EQ(s.STALL_WAIT, 0U);
			EXPECT_EQ(s.DESCHED_WAIT, 0U);
			if (s.OP == ISA_CTRL_OP_LIMM) {
				EXPECT_EQ(s.DST_REG.eBank, 2U);
				EXPECT_LT(s.DST_REG.uOffset, EOT_TEMP_COUNT);
				// The range check above does not stop the run, so the modulo keeps the write
				// inside the array when the offset is too large.
				auTemp[s.DST_REG.uOffset % EOT_TEMP_COUNT] = s.IMM32;
				abKnown[s.DST_REG.uOffset % EOT_TEMP_COUNT] = true;
				sRun.sKinds += 'L';
			} else if (s.OP == EOT_CTRL_OP_WAIT) {
				sRun.sKinds += 'W';
			} else if (s.OP == EOT_CTRL_OP_MARKER) {
				sRun.sKinds += s.CTL1 == 0 ? '(' : ')';
			} else if (s.OP == EOT_CTRL_OP_END) {
				sRun.sKinds += 'E';
			} else {
				ADD_FAILURE() << "control operation " << s.OP;
			}
			break;
		}
		case ISA_BIT:
			// A chunk read is checked only for the slot it sets; the write-back after it has to
			// wait on that slot.
			TakeSlot(sInst.u.sBITInst.FENCE_SET, "chunk read");
			sRun.sKinds += 'R';
			break;
		case ISA_DMA: {
			const ISA_DMA_INST &s = sInst.u.sDMAInst;
			ConsumeSlot(s.STALL_WAIT, "write-back");
			EXPECT_EQ(s.SRC3_REG.eBank, static_cast<ZEL_UINT32>(ISA_REGISTER_BANK_IMM));
			// The high half is widened before the shift, because shifting a 32-bit value by 32 is
			// undefined.
			const ZEL_UINT64 uBase = Temp(s.SRC1_REG, "base low") | (static_cast<ZEL_UINT64>(Temp(s.SRC2_REG, "base high")) << 32);
			sRun.asTransfers.push_back(Transfer{uBase, s.SRC3_REG.uOffset, s.CTL1});
			sRun.sKinds += 'B';
			break;
		}
		case ISA_INT: {
			const ISA_INT_INST &s = sInst.u.sINTInst;
			TakeSlot(s.FENCE_SET, "address adjustment");
			// The adjustment works in place: each result must go to the temporary its address half
			// came from, since the store that follows reads the address there.
			EXPECT_EQ(s.DST0_REG.uOffset, s.SRC0_REG.uOffset);
			EXPECT_EQ(s.DST1_REG.uOffset, s.SRC1_REG.uOffset);
			const ZEL_UINT64 uAddress =
			    Temp(s.SRC0_REG, "address low") | (static_cast<ZEL_UINT64>(Temp(s.SRC1_REG, "address high")) << 32);
			// Added in 64 bits so that a carry reaches the high word: 0xFFFFFF00 + 0x200 leaves
			// 0x00000100 in the low word and raises the high word by one. The third address word
			// takes no part.
			const ZEL_UINT64 uSum = uAddress + Temp(s.SRC2_REG, "added value");
			// The values are thrown away; the two calls only check that the destinations are
			// temporaries in range that were loaded earlier.
			Temp(s.DST0_REG, "adjusted low");
			Temp(s.DST1_REG, "adjusted high");
			auTemp[s.DST0_REG.uOffset % EOT_TEMP_COUNT] = static_cast<ZEL_UINT32>(uSum);
			auTemp[s.DST1_REG.uOffset % EOT_TEMP_COUNT] = static_cast<ZEL_UINT32>(uSum >> 32);
			sRun.sKinds += 'A';
			break;
		}
		case ISA_POUTW: {
			const ISA_POUTW_INST &s = sInst.u.sPOUTWInst;
			// Needs the slot of an address adjustment when one came before, and a zero mask when
			// the address was only loaded.
			ConsumeSlot(s.STALL_WAIT, "store");
			EXPECT_EQ(s.CTL0, EOT_POUTW_OP_STORE);
			EXPECT_EQ(s.OPND0_REG.eBank, 3U);
			EXPECT_LE(s.SRC0_REG.uOffset + 2U, EOT_TEMP_COUNT - 1U) << "the address is three temporaries";
			Store sStore;
			sStore.uRegOffset = s.OPND0_REG.uOffset;
			// The instruction names just the first temporary; the other two address words are the
			// ones right after it, and each is checked and read in turn.
			for (ZEL_UINT32 k = 0; k < 3; k++) {
				ISA_OPERAND sWord = s.SRC0_REG;
				sWord.uOffset += k;
				sStore.auAddress[k] = Temp(sWord, "address");
			}
			sStore.bLast = s.VAL2 != 0;
			sStore.bFlag = s.VAL3 == 0;
			// The empty test comes first because back() on an empty string is undefined. The
			// store's own letter is appended later, so back() is still the previous instruction.
			sStore.bAfterWait = !sRun.sKinds.empty() && sRun.sKinds.back() == 'W';
			sRun.asStores.push_back(sStore);
			sRun.sKinds += 'S';
			break;
		}
		default:
			ADD_FAILURE() << "instruction group " << sInst.uInstType;
			return sRun;
		}
	}
	EXPECT_EQ(uInsts, sProgram.uNumInsts);
	EXPECT_FALSE(sRun.sKinds.empty());
	// EXPECT_FALSE lets an empty program through to here, so back() needs its own guard.
	if (!sRun.sKinds.empty()) {
		EXPECT_EQ(sRun.sKinds.back(), 'E');
	}
	return sRun;
}

// Destination records whose words all differ, with address bits 23-27 set so
// that replacing them shows.
TALVERN_EOT_DESTS MakeDests(bool bAddValue)
{
	TALVERN_EOT_DESTS sDests;
	std::memset(&sDests, 0, sizeof(sDests));
	for (ZEL_UINT32 r = 0; r < TALVERN_MAX_OUT_SURFACES; r++) {
		TALVERN_EOT_DEST &sDest = sDests.asDests[r];
		sDest.auAddress[0] = 0xFFFFFF00U + r; // an added value carries into word 1
		// 0x0F800000 is bits 23 to 27 all set. The record number sits far below them, at bit 8 and
		// up, so word 1 still tells which record a store used after those bits are replaced.
		sDest.auAddress[1] = 0x0F800000U | (0x100U * r);
		sDest.auAddress[2] = 0xC0000000U + r;
		sDest.bAddValue = bAddValue;
		// The value differs per record too. Record 5 gives 0xFFFFFF05 + 0x205, which leaves
		// 0x0000010A and a carry.
		sDest.uValue = 0x200U + r;
		// Sets the flag on records 0, 3, 6 and so on, so a store that takes its neighbour's record
		// often shows a wrong flag as well.
		sDest.bFlag = r % 3 == 0;
	}
	for (ZEL_UINT32 c = 0; c < TALVERN_EOT_MAX_CHUNKS; c++) {
		// The bases lie 64 KiB apart and have a nonzero high word, so a program that dropped the
		// upper half would give a wrong base. Chunk 1 is at 0xA00010040.
		sDests.aui64ChunkBase[c] = 0x0000000A00000000ULL + 0x10000ULL * c + 0x40;
	}
	return sDests;
}

// The address a store of record r must use.
void ExpectedAddress(const TALVERN_EOT_DESTS &sDests, ZEL_UINT32 r, ZEL_UINT32 uRegOffset, bool bOffsetInAddress,
                     ZEL_UINT32 auOut[3])
{
	const TALVERN_EOT_DEST &sDest = sDests.asDests[r];
	auOut[0] = sDest.auAddress[0];
	auOut[1] = sDest.auAddress[1];
	auOut[2] = sDest.auAddress[2];
	// The register number is put in first and the value is added to the result. Record 3 with
	// register 3 turns word 1 from 0x0F800300 into 0x01800300; adding 0x203 to 0xFFFFFF03 then
	// leaves 0x00000106 and makes word 1 0x01800301.
	if (bOffsetInAddress) {
		// Only five bits are available, so the register number is cut to 0 to 31.
		auOut[1] = (auOut[1] & ~(0x1FU << 23)) | ((uRegOffset & 0x1FU) << 23);
	}
	if (sDest.bAddValue) {
		const ZEL_UINT64 uSum = (auOut[0] | (static_cast<ZEL_UINT64>(auOut[1]) << 32)) + sDest.uValue;
		auOut[0] = static_cast<ZEL_UINT32>(uSum);
		auOut[1] = static_cast<ZEL_UINT32>(uSum >> 32);
	}
}

// A store count of zero stands for one store, so a zeroed descriptor still takes one destination
// record.
ZEL_UINT32 StoreCountOf(const TALVERN_MRT_RESOURCE &sRes)
{
	return sRes.sMRTDesc.ui32StoreCount == 0 ? 1U : sRes.sMRTDesc.ui32StoreCount;
}

// Stores and transfers of a setup, from the placement of each surface: the
// surfaces in output registers first, then chunk by chunk, each group in the
// asked order. A surface's destination records follow the stores of the
// surfaces before it in the asked order, wherever those are emitted.
EotRun ExpectedRun(const TALVERN_RT_SETUP &sSetup, const std::vector<ZEL_UINT32> &auOrder, const TALVERN_EOT_DESTS &sDests)
{
	// A surface with its place in the emission order. uChunk is 0 for output registers and the
	// chunk index plus one for memory, which leaves 0 free for the group that comes first.
	struct Entry {
		ZEL_UINT32 uChunk;
		const TALVERN_MRT_RESOURCE *psRes;
		ZEL_UINT32 uFirstRecord;
	};
	std::vector<Entry> asEntries;
	// Pass 0 collects the output register surfaces and pass k those of chunk k - 1, hence the
	// inclusive bound.
	for (ZEL_UINT32 uChunk = 0; uChunk <= sSetup.ui32NumTileBufferChunks; uChunk++) {
		// Restarts in each pass, because a surface's records depend on the whole asked order and
		// not on its group.
		ZEL_UINT32 uFirstRecord = 0;
		for (ZEL_UINT32 uIndex : auOrder) {
			const TALVERN_MRT_RESOURCE &sRes = sSetup.psResources[uIndex];
			const bool bHere = uChunk == 0 ? sRes.eRenderTargetDest == TV_RT_OUTPUT_REGISTERS
			                               : sRes.eRenderTargetDest == TV_RT_MEMORY &&
			                                     sRes.u.sTileBuffer.ui32ChunkIndex == uChunk - 1;
			if (bHere) {
				asEntries.push_back(Entry{uChunk, &sRes, uFirstRecord});
			}
			// Counts surfaces that belong to another pass as well. Store counts 2, 3 and 0 in
			// asked order give first records 0, 2 and 5 in whichever pass each surface is picked
			// up.
			uFirstRecord += StoreCountOf(sRes);
		}
	}
	EotRun sRun;
	for (size_t e = 0; e < asEntries.size(); e++) {
		ZEL_UINT32 uRecord = asEntries[e].uFirstRecord;
		const TALVERN_MRT_RESOURCE &sRes = *asEntries[e].psRes;
		// The first store of the program has no earlier store to wait for.
		bool bFirstWaitSkipped = e == 0;
		// A transfer is due only where the chunk changes from the entry before. Entries are
		// grouped by chunk, so surfaces that share one get a single transfer ahead of the first of
		// them.
		if (asEntries[e].uChunk != 0 && (e == 0 || asEntries[e].uChunk != asEntries[e - 1].uChunk)) {
			// With 8 output registers and uMode 0 this is 4 x 8 x 1024 = 32768 bytes, expected as
			// 32 units; a uMode above 1 doubles it to 64.
			const ZEL_UINT64 uSize = 4ULL * sSetup.ui32NumOutputRegisters * (sDests.uMode > 1 ? 2048U : 1024U);
			sRun.asTransfers.push_back(Transfer{sDests.aui64ChunkBase[asEntries[e].uChunk - 1],
			                                    static_cast<ZEL_UINT32>(uSize / 1024U), 1});
			// The wait of a transfer sits between its read and its write-back, so the first store
			// after it has none of its own.
			bFirstWaitSkipped = true;
		}
		const ZEL_UINT32 uStores = StoreCountOf(sRes);
		const ZEL_UINT32 uBase = sRes.u.sOutputRegisters.ui32RegisterIndex;
		const ZEL_UINT32 uBaseReg = sRes.eRenderTargetDest == TV_RT_OUTPUT_REGISTERS ? uBase
		                                                                            : sRes.u.sTileBuffer.ui32RegisterOffset;
		for (ZEL_UINT32 i = 0; i < uStores; i++, uRecord++) {
			Store sStore;
			// With two or three stores the first one uses the register after the base and the rest
			// use the base: base 2 with three stores gives 3, 2, 2. Other counts stay on the base
			// throughout.
			sStore.uRegOffset = uBaseReg + ((i == 0 && (uStores == 2 || uStores == 3)) ? 1U : 0U);
			// The register number goes into the address only when bUserFlagClear is zero;
			// otherwise bits 23 to 27 keep the record's own value.
			ExpectedAddress(sDests, uRecord, sStore.uRegOffset, sSetup.bUserFlagClear == 0, sStore.auAddress);
			// Only the final store of the final entry in emission order is marked last, even if
			// its surface was asked for first.
			sStore.bLast = e + 1 == asEntries.size() && i + 1 == uStores;
			sStore.bFlag = sDests.asDests[uRecord].bFlag != 0;
			sStore.bAfterWait = !(i == 0 && bFirstWaitSkipped);
			sRun.asStores.push_back(sStore);
		}
	}
	return sRun;
}

void ExpectSameStores(const EotRun &sActual, const EotRun &sExpected)
{
	// A failed ASSERT returns from this helper only, which keeps the loop in bounds; the calling
	// test goes on. The instruction letters are printed for context and not compared.
	ASSERT_EQ(sActual.asStores.size(), sExpected.asStores.size()) << sActual.sKinds;
	for (size_t i = 0; i < sExpected.asStores.size(); i++) {
		EXPECT_EQ(StoreText(sActual.asStores[i]), StoreText(sExpected.asStores[i])) << "store " << i;
	}
	ASSERT_EQ(sActual.asTransfers.size(), sExpected.asTransfers.size()) << sActual.sKinds;
	for (size_t i = 0; i < sExpected.asTransfers.size(); i++) {
		EXPECT_EQ(sActual.asTransfers[i].uBase, sExpected.asTransfers[i].uBase) << "transfer " << i;
		EXPECT_EQ(sActual.asTransfers[i].uSize, sExpected.asTransfers[i].uSize) << "transfer " << i;
		EXPECT_EQ(sActual.asTransfers[i].bInUnits, sExpected.asTransfers[i].bInUnits) << "transfer " << i;
	}
}

// Describes a surface by its size and store count alone. The default count of 0 means one store,
// as in StoreCountOf.
TALVERN_MRT_DESC Desc(ZEL_UINT32 uSize, ZEL_UINT32 uStores = 0)
{
	TALVERN_MRT_DESC sDesc;
	std::memset(&sDesc, 0, sizeof(sDesc));
	sDesc.ui32IntermediateSizeInBytes = uSize;
	sDesc.ui32StoreCount = uStores;
	return sDesc;
}

// Holds one program and the setups a test creates, and frees them at the end. It also keeps the
// number of blocks the context and the setups account for, so a refused call can be checked for
// leaks.
class EndOfTileTest : public ::testing::Test {
protected:
	TestContext C;
	// Reads C, so it must stay declared after it: members are initialised in the order of
	// declaration.
	size_t uContextBlocks = C.sAlloc.Outstanding();
	// Starts empty, because the destructor cleans it up even in a test that generated nothing.
	TALVERN_EOT_PROGRAM sProgram = {};
	std::vector<TALVERN_RT_SETUP *> apsSetups;
	size_t uSetupBlocks = 0;

	~EndOfTileTest() override
	{
		// The program and the setups are released in the destructor's body, while C and its
		// allocator still exist; the members are destroyed only afterwards.
		QXRTalvernCleanupEndOfTileProgram(C.psContext, &sProgram);
		for (TALVERN_RT_SETUP *psSetup : apsSetups) {
			QXRTalvernDestroyRenderTargetSetup(C.psContext, psSetup);
		}
	}

	TALVERN_RT_SETUP *MakeSetup(const std::vector<TALVERN_MRT_DESC> &asDescs, ZEL_UINT32 uUserFlag = 0,
	                        ZEL_UINT32 uReserved = 0)
	{
		const size_t uBefore = C.sAlloc.Outstanding();
		// The library takes the reserved registers before the user flag, the reverse of this
		// helper's own parameters.
		TALVERN_RT_SETUP *psSetup = QXRTalvernCreateRenderTargetSetup(
		    C.psContext, asDescs.data(), static_cast<ZEL_UINT32>(asDescs.size()), uReserved, uUserFlag);
		EXPECT_NE(psSetup, nullptr);
		apsSetups.push_back(psSetup);
		// Adds the blocks this setup holds to the baseline, so that ExpectRefused does not count
		// them as leaked.
		uSetupBlocks += C.sAlloc.Outstanding() - uBefore;
		return psSetup;
	}

	EotRun Generate(const TALVERN_RT_SETUP *psSetup, const std::vector<ZEL_UINT32> &auOrder,
	             const TALVERN_EOT_DESTS &sDests)
	{
		std::vector<ZEL_UINT32> auList;
		// The list carries its own length in front: the order {9, 8} is passed as 2, 9, 8.
		auList.push_back(static_cast<ZEL_UINT32>(auOrder.size()));
		auList.insert(auList.end(), auOrder.begin(), auOrder.end());
		// Releases the previous program first, since the call below fills the same structure
		// again.
		QXRTalvernCleanupEndOfTileProgram(C.psContext, &sProgram);
		EXPECT_EQ(QXRTalvernGenerateEndOfTileProgram(C.psContext, psSetup, auList.data(), &sDests, &sProgram), TV_OK);
		return Interpret(sProgram);
	}

	// Fails unless the last call left no program and no block behind.
	void ExpectRefused(ZEL_UINT32 uResult, ZEL_UINT32 uExpected = TV_ERR_INTERNAL)
	{
		EXPECT_EQ(uResult, uExpected);
		EXPECT_EQ(sProgram.puCode, nullptr);
		EXPECT_EQ(sProgram.uCodeSizeInBytes, 0U);
		EXPECT_EQ(sProgram.uNumInsts, 0U);
		// The sum covers the context and the setups only, so a program from an earlier call must
		// have been cleaned up before the refused call is made.
		EXPECT_EQ(C.sAlloc.Outstanding(), uContextBlocks + uSetupBlocks);
	}
};

// Spells out the order that a null list stands for: 0, 1, 2 and so on up to the number of targets.
std::vector<ZEL_UINT32> ArrayOrder(const TALVERN_RT_SETUP *psSetup)
{
	std::vector<ZEL_UINT32> auOrder;
	for (ZEL_UINT32 i = 0; i < psSetup->ui32NumRenderTargets; i++) {
		auOrder.push_back(i);
	}
	return auOrder;
}

TEST_F(EndOfTileTest, WithoutSetupStoresOutputRegisterZeroToRecordZero)
{
	for (bool bAddValue : {false, true}) {
		SCOPED_TRACE(bAddValue);
		const TALVERN_EOT_DESTS sDests = MakeDests(bAddValue);
		QXRTalvernCleanupEndOfTileProgram(C.psContext, &sProgram);
		ASSERT_EQ(QXRTalvernGenerateEndOfTileProgram(C.psContext, nullptr, nullptr, &sDests, &sProgram), TV_OK);
		const EotRun sRun = Interpret(sProgram);
		// Three loads bring in the address words; with an added value a fourth load and the
		// adjustment come before the store.
		EXPECT_EQ(sRun.sKinds, bAddValue ? "LLLLASE" : "LLLSE");
		EXPECT_LE(sProgram.uNumInsts, EOT_NO_SETUP_CAPACITY);
		EXPECT_EQ(sProgram.uNumTransferSlots, 0U);
		EotRun sExpected;
		// The only store is also the last one and follows no wait. Its flag is true because
		// MakeDests sets it for record 0.
		Store sStore = {0, {}, true, true, false};
		// Passes false because bits 23 to 27 are left as they are when there is no setup.
		ExpectedAddress(sDests, 0, 0, false, sStore.auAddress);
		sExpected.asStores.push_back(sStore);
		ExpectSameStores(sRun, sExpected);
	}
}

TEST_F(EndOfTileTest, OneOutputRegisterSurfaceNeedsNoMarkersNorTransfer)
{
	const TALVERN_RT_SETUP *psSetup = MakeSetup({Desc(4)}, 1);
	const TALVERN_EOT_DESTS sDests = MakeDests(false);
	ASSERT_EQ(QXRTalvernGenerateEndOfTileProgram(C.psContext, psSetup, nullptr, &sDests, &sProgram), TV_OK);
	const EotRun sRun = Interpret(sProgram);
	EXPECT_EQ(sRun.sKinds, "LLLSE");
	EXPECT_EQ(sProgram.uNumTransferSlots, 0U);
	ExpectSameStores(sRun, ExpectedRun(*psSetup, {0}, sDests));
}

TEST_F(EndOfTileTest, RegistersFirstThenOneTransferPerChunk)
{
	// Nine surfaces: eight in output registers, the ninth in chunk 0.
	const TALVERN_RT_SETUP *psSetup = MakeSetup(std::vector<TALVERN_MRT_DESC>(9, Desc(4)));
	const TALVERN_EOT_DESTS sDests = MakeDests(false);
	// Surface 8 is asked for first and so takes record 0, although its chunk puts it last in the
	// program; surface 3 takes record 1 and is stored first.
	const EotRun sRun = Generate(psSetup, {8, 3, 0, 1, 2, 4, 5, 6, 7}, sDests);
	std::string sKinds = "(LLLS";
	for (int i = 0; i < 7; i++) {
		sKinds += "LLLWS";
	}
	// Two loads for the chunk base, the read, its wait and the write-back, then the chunk
	// surface's three loads and its store without a further wait.
	sKinds += "LLRWBLLLS)E";
	EXPECT_EQ(sRun.sKinds, sKinds);
	EXPECT_EQ(sProgram.uNumTransferSlots, 1U);
	ExpectSameStores(sRun, ExpectedRun(*psSetup, {8, 3, 0, 1, 2, 4, 5, 6, 7}, sDests));
	// Register 3 goes first among the registers, the chunk surface last.
	EXPECT_EQ(sRun.asStores.front().uRegOffset, 3U);
}

TEST_F(EndOfTileTest, TwoSurfacesOfOneChunkShareTheTransfer)
{
	const TALVERN_RT_SETUP *psSetup = MakeSetup(std::vector<TALVERN_MRT_DESC>(10, Desc(4)));
	// The case depends on both surfaces lying in chunk 0, so the placement is asserted before the
	// program is judged.
	ASSERT_EQ(psSetup->psResources[9].u.sTileBuffer.ui32ChunkIndex, 0U);
	const TALVERN_EOT_DESTS sDests = MakeDests(false);
	const EotRun sRun = Generate(psSetup, {9, 8}, sDests);
	// The second surface's first store waits; the first one's does not.
	EXPECT_EQ(sRun.sKinds, "(LLRWBLLLSLLLWS)E");
	ExpectSameStores(sRun, ExpectedRun(*psSetup, {9, 8}, sDests));
}

TEST_F(EndOfTileTest, StoreCountsTakeConsecutiveRecordsAndShiftTheFirstRegister)
{
	// Store counts 2, 3 and 4: the first store of the first two uses the next register.
	const TALVERN_RT_SETUP *psSetup = MakeSetup({Desc(8, 2), Desc(4, 3), Desc(4, 4)}, 1);
	ASSERT_EQ(psSetup->bUserFlagClear, 0U);
	const TALVERN_EOT_DESTS sDests = MakeDests(true);
	const EotRun sRun = Generate(psSetup, {0, 1, 2}, sDests);
	ASSERT_EQ(sRun.asStores.size(), 9U);
	// Written out by hand as a check on the rule in ExpectedRun. The bases are 0, 2 and 3: two
	// stores give 1, 0, three give 3, 2, 2, and four stay on 3.
	const ZEL_UINT32 auRegs[9] = {1, 0, 3, 2, 2, 3, 3, 3, 3};
	for (ZEL_UINT32 i = 0; i < 9; i++) {
		EXPECT_EQ(sRun.asStores[i].uRegOffset, auRegs[i]) << "store " << i;
	}
	ExpectSameStores(sRun, ExpectedRun(*psSetup, {0, 1, 2}, sDests));
}

// Emission groups surfaces by chunk, but each surface's records are those of
// its place in the asked order: records 0 and 1 go to the chunk surface that
// is asked first and stored last.
TEST_F(EndOfTileTest, RecordsFollowTheAskedOrderNotTheChunkGrouping)
{
	TALVERN_MRT_RESOURCE asRes[3];
	std::memset(asRes, 0, sizeof(asRes));
	asRes[0].eRenderTargetDest = TV_RT_MEMORY;
	asRes[0].sMRTDesc.ui32StoreCount = 2;
	asRes[0].u.sTileBuffer.ui32RegisterOffset = 4;
	asRes[1].eRenderTargetDest = TV_RT_OUTPUT_REGISTERS;
	asRes[1].sMRTDesc.ui32StoreCount = 3;
	asRes[1].u.sOutputRegisters.ui32RegisterIndex = 2;
	asRes[2].eRenderTargetDest = TV_RT_OUTPUT_REGISTERS;
	asRes[2].u.sOutputRegisters.ui32RegisterIndex = 6;
	// Lives on the stack and is not entered in apsSetups, so the fixture does not try to destroy
	// it. The memset leaves bUserFlagClear at zero, which puts register numbers into the
	// addresses.
	TALVERN_RT_SETUP sSetup;
	std::memset(&sSetup, 0, sizeof(sSetup));
	sSetup.ui32NumRenderTargets = 3;
	sSetup.ui32NumOutputRegisters = 8;
	sSetup.ui32NumTileBufferChunks = 1;
	sSetup.psResources = asRes;
	const TALVERN_EOT_DESTS sDests = MakeDests(false);

	struct Case {
		std::vector<ZEL_UINT32> auOrder;
		std::vector<ZEL_UINT32> auRecords; // of each store, in emission order
	};
	// In the first case surface 0 owns records 0 and 1, surface 1 records 2 to 4 and surface 2
	// record 5. The register surfaces 1 and 2 are emitted first, giving 2, 3, 4, 5, and the chunk
	// surface adds 0, 1.
	const Case asCases[] = {
	    {{0, 1, 2}, {2, 3, 4, 5, 0, 1}},
	    {{2, 0, 1}, {0, 3, 4, 5, 1, 2}},
	    {{0, 2}, {2, 0, 1}},
	};
	for (const Case &sCase : asCases) {
		// Builds a distinct label for each case: 30, 32 and 20.
		SCOPED_TRACE(sCase.auOrder.size() * 10 + sCase.auOrder[0]);
		const EotRun sRun = Generate(&sSetup, sCase.auOrder, sDests);
		ASSERT_EQ(sRun.asStores.size(), sCase.auRecords.size());
		for (size_t i = 0; i < sRun.asStores.size(); i++) {
			ZEL_UINT32 auAddress[3];
			ExpectedAddress(sDests, sCase.auRecords[i], sRun.asStores[i].uRegOffset, true, auAddress);
			// Word 1 holds 0x100 times the record number, so it is enough to identify the record.
			EXPECT_EQ(sRun.asStores[i].auAddress[1], auAddress[1]) << "store " << i;
			EXPECT_EQ(sRun.asStores[i].bFlag, sDests.asDests[sCase.auRecords[i]].bFlag != 0) << "store " << i;
		}
		ExpectSameStores(sRun, ExpectedRun(sSetup, sCase.auOrder, sDests));
	}

	// Without a list the array order decides the same way.
	QXRTalvernCleanupEndOfTileProgram(C.psContext, &sProgram);
	ASSERT_EQ(QXRTalvernGenerateEndOfTileProgram(C.psContext, &sSetup, nullptr, &sDests, &sProgram), TV_OK);
	ExpectSameStores(Interpret(sProgram), ExpectedRun(sSetup, {0, 1, 2}, sDests));
}

// Sixteen stores fill the destination records exactly; a seventeenth does not fit.
TEST_F(EndOfTileTest, SixteenStoresUseEveryRecord)
{
	const TALVERN_EOT_DESTS sDests = MakeDests(true);
	// 15 + 1 stores. With the order {1, 0} surface 1 takes record 0 and surface 0 records 1 to 15.
	const TALVERN_RT_SETUP *psFull = MakeSetup({Desc(4, 15), Desc(4, 1)});
	const EotRun sRun = Generate(psFull, {1, 0}, sDests);
	ASSERT_EQ(sRun.asStores.size(), 16U);
	ExpectSameStores(sRun, ExpectedRun(*psFull, {1, 0}, sDests));
	// An upper bound of 147 instructions for sixteen stores, which here also carry an added value.
	EXPECT_LE(sProgram.uNumInsts, 9U * 16U + 3U);

	// 15 + 2 stores are one more than the records hold.
	const TALVERN_RT_SETUP *psOver = MakeSetup({Desc(4, 15), Desc(4, 2)});
	QXRTalvernCleanupEndOfTileProgram(C.psContext, &sProgram);
	ExpectRefused(QXRTalvernGenerateEndOfTileProgram(C.psContext, psOver, nullptr, &sDests, &sProgram));
}

// The buffer takes exactly its capacity of instructions, each of the longest
// encoding, and refuses the next one without writing it.
TEST_F(EndOfTileTest, TheCodeBufferTakesExactlyItsCapacity)
{
	constexpr ZEL_UINT32 CAPACITY = 3;
	// One word longer than the capacity needs. The fill pattern shows whether anything was written
	// into that extra word.
	std::vector<ZEL_UINT32> auCode(CAPACITY * EOT_BYTES_PER_INST / 4U + 1U, 0xC0DEC0DEU);
	TALVERN_EOT_PROGRAM sBuffer = {};
	// The program borrows the vector's memory, so it must not go through the cleanup call.
	sBuffer.puCode = auCode.data();
	EOT_STATE sEot;
	std::memset(&sEot, 0, sizeof(sEot));
	sEot.uCapacity = CAPACITY;
	sEot.psProgram = &sBuffer;

	ISA_INST_RECORD sWait;
	std::memset(&sWait, 0, sizeof(sWait));
	HwAsm_InitInst(&sWait, ISA_CTRL);
	sWait.sInst.u.sCTRLInst.OP = EOT_CTRL_OP_WAIT;
	ASSERT_TRUE(HwAsm_SetSyncFields(&sWait.sInst, 0, 0, 0, 0));
	for (ZEL_UINT32 i = 0; i < CAPACITY; i++) {
		EXPECT_TRUE(EotEmitInst(&sEot, &sWait)) << i;
	}
	const ZEL_UINT32 uBytes = sBuffer.uCodeSizeInBytes;
	EXPECT_EQ(sBuffer.uNumInsts, CAPACITY);
	EXPECT_FALSE(EotEmitInst(&sEot, &sWait));
	EXPECT_EQ(sBuffer.uNumInsts, CAPACITY);
	EXPECT_EQ(sBuffer.uCodeSizeInBytes, uBytes);
	// Indexes the first word after the emitted code. When each instruction takes
	// EOT_BYTES_PER_INST bytes, that is the extra word at the end of the vector.
	EXPECT_EQ(auCode[uBytes / 4U], 0xC0DEC0DEU) << "nothing written past the last instruction";
}

TEST_F(EndOfTileTest, SameValueInTheSameTemporaryIsLoadedOnce)
{
	// Without bits replaced, two records with the same words need loads only for the first store.
	const TALVERN_RT_SETUP *psSetup = MakeSetup({Desc(4, 2)}, 0);
	TALVERN_EOT_DESTS sDests = MakeDests(false);
	sDests.asDests[1] = sDests.asDests[0];
	EotRun sRun = Generate(psSetup, {0}, sDests);
	EXPECT_EQ(sRun.sKinds, "LLLSWSE");
	ExpectSameStores(sRun, ExpectedRun(*psSetup, {0}, sDests));

	// The adjustment changes the first two address words: those are loaded
	// again, the added value and the third word are not.
	sDests = MakeDests(true);
	sDests.asDests[1] = sDests.asDests[0];
	sRun = Generate(psSetup, {0}, sDests);
	EXPECT_EQ(sRun.sKinds, "LLLLASLLAWSE");
	ExpectSameStores(sRun, ExpectedRun(*psSetup, {0}, sDests));
}

TEST_F(EndOfTileTest, EverySetupOfTheTableIsStoredWhereItLives)
{
	struct Case {
		const char *pszName;
		std::vector<TALVERN_MRT_DESC> asDescs;
		ZEL_UINT32 uReserved;
	};
	const Case asCases[] = {
	    {"one target", {Desc(4)}, 0},
	    {"every width", {Desc(4), Desc(8, 2), Desc(12, 3), Desc(16), Desc(32)}, 0},
	    {"spread over chunks", std::vector<TALVERN_MRT_DESC>(5, Desc(16)), 0},
	    {"a chunk per surface", std::vector<TALVERN_MRT_DESC>(16, Desc(32)), 0},
	    {"reserved registers", {Desc(4), Desc(8), Desc(4)}, 11},
	};
	for (const Case &sCase : asCases) {
		for (ZEL_UINT32 uUserFlag : {0U, 1U}) {
			// The two modes cover both size factors in ExpectedRun, 1024 and 2048.
			for (ZEL_UINT32 uMode : {0U, 2U}) {
				for (bool bAddValue : {false, true}) {
					SCOPED_TRACE(std::string(sCase.pszName) + " flag " + std::to_string(uUserFlag) + " mode " +
					             std::to_string(uMode) + " add " + std::to_string(bAddValue));
					const TALVERN_RT_SETUP *psSetup = MakeSetup(sCase.asDescs, uUserFlag, sCase.uReserved);
					TALVERN_EOT_DESTS sDests = MakeDests(bAddValue);
					sDests.uMode = uMode;
					const std::vector<ZEL_UINT32> auOrder = ArrayOrder(psSetup);
					const EotRun sRun = Generate(psSetup, auOrder, sDests);
					const EotRun sExpected = ExpectedRun(*psSetup, auOrder, sDests);
					ExpectSameStores(sRun, sExpected);
					// The markers depend on the number of targets in the setup: from two up, the
					// program must open and close with them.
					const bool bMarkers = psSetup->ui32NumRenderTargets >= 2;
					EXPECT_EQ(sRun.sKinds.front() == '(', bMarkers) << sRun.sKinds;
					EXPECT_EQ(sRun.sKinds.find(')') != std::string::npos, bMarkers) << sRun.sKinds;
					// The slot count is 1 as soon as there is a transfer, however many chunks are
					// written back.
					EXPECT_EQ(sProgram.uNumTransferSlots, sExpected.asTransfers.empty() ? 0U : 1U);
				}
			}
		}
	}
}

TEST_F(EndOfTileTest, ChunkSizeEncodings)
{
	struct Case {
		ZEL_UINT32 uOutputRegs;
		ZEL_UINT32 uMode;
		ZEL_UINT32 uResult;
		ZEL_UINT32 uSize;
		ZEL_UINT32 bInUnits;
	};
	const Case asCases[] = {
	    {0, 0, TV_OK, 0, 0},             // 0 bytes: direct
	    {2, 0, TV_OK, 8, 1},             // 4 x 2 KiB in units of 1 KiB
	    {8, 2, TV_OK, 64, 1},            // 4 x 16 KiB
	    {255, 2, TV_OK, 2040, 1},        // 0x1FE000: the largest that fits in units
	    {256, 2, TV_OK, 0, 1},           // exactly 0x200000 wraps to 0
	    {257, 2, TV_ERR_INTERNAL, 0, 0}, // too large for the field
	    {0x80000000U, 2, TV_ERR_INTERNAL, 0, 0},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.uOutputRegs);
		TALVERN_MRT_RESOURCE sRes;
		// Zeroing puts the surface in chunk 0 at register offset 0 with a single store.
		std::memset(&sRes, 0, sizeof(sRes));
		sRes.eRenderTargetDest = TV_RT_MEMORY;
		TALVERN_RT_SETUP sSetup;
		std::memset(&sSetup, 0, sizeof(sSetup));
		sSetup.ui32NumRenderTargets = 1;
		sSetup.ui32NumOutputRegisters = sCase.uOutputRegs;
		sSetup.ui32NumTileBufferChunks = 1;
		sSetup.psResources = &sRes;
		sSetup.bUserFlagClear = 1;
		TALVERN_EOT_DESTS sDests = MakeDests(false);
		sDests.uMode = sCase.uMode;
		QXRTalvernCleanupEndOfTileProgram(C.psContext, &sProgram);
		const ZEL_UINT32 uResult = QXRTalvernGenerateEndOfTileProgram(C.psContext, &sSetup, nullptr, &sDests, &sProgram);
		if (sCase.uResult != TV_OK) {
			ExpectRefused(uResult, sCase.uResult);
			// A refused size leaves no program to interpret, so the uSize and bInUnits of those
			// cases go unused.
			continue;
		}
		ASSERT_EQ(uResult, TV_OK);
		const EotRun sRun = Interpret(sProgram);
		// The sequence is the same for each size, because the size travels as an immediate and
		// needs no load of its own.
		EXPECT_EQ(sRun.sKinds, "LLRWBLLLSE");
		ASSERT_EQ(sRun.asTransfers.size(), 1U);
		EXPECT_EQ(sRun.asTransfers[0].uBase, sDests.aui64ChunkBase[0]);
		EXPECT_EQ(sRun.asTransfers[0].uSize, sCase.uSize);
		EXPECT_EQ(sRun.asTransfers[0].bInUnits, sCase.bInUnits);
	}
}

TEST_F(EndOfTileTest, RefusesWhatItCannotStore)
{
	TALVERN_RT_SETUP *psFour = MakeSetup(std::vector<TALVERN_MRT_DESC>(4, Desc(4)));
	const TALVERN_EOT_DESTS sDests = MakeDests(false);
	// An empty list is passed as a null pointer, meaning array order. Otherwise the first element
	// must be the number of entries after it.
	auto GenerateList = [&](const TALVERN_RT_SETUP *psSetup, std::vector<ZEL_UINT32> auList,
	                        const TALVERN_EOT_DESTS &sUse) {
		QXRTalvernCleanupEndOfTileProgram(C.psContext, &sProgram);
		return QXRTalvernGenerateEndOfTileProgram(C.psContext, psSetup, auList.empty() ? nullptr : auList.data(),
		                                          &sUse, &sProgram);
	};
	{
		SCOPED_TRACE("order list names a resource the setup lacks");
		// Two entries, 0 and 4; the setup has only resources 0 to 3.
		ExpectRefused(GenerateList(psFour, {2, 0, 4}, sDests));
	}
	{
		SCOPED_TRACE("order list longer than sixteen");
		// A count of 17 followed by seventeen zeros. Each index is valid, so only the length can
		// cause the refusal.
		std::vector<ZEL_UINT32> auList(18, 0);
		auList[0] = 17;
		ExpectRefused(GenerateList(psFour, auList, sDests));
	}
	{
		SCOPED_TRACE("more than sixteen stores");
		const TALVERN_RT_SETUP *psMany = MakeSetup({Desc(4, 16), Desc(4, 1)});
		ExpectRefused(GenerateList(psMany, {}, sDests));
	}
	{
		SCOPED_TRACE("a chunk beyond the chunk bases");
		// Reserves so many registers that the one surface lands in the chunk just past the last
		// base, which the assertion below confirms.
		const TALVERN_RT_SETUP *psFar = MakeSetup({Desc(4)}, 0, 8 + 8 * TALVERN_EOT_MAX_CHUNKS);
		ASSERT_EQ(psFar->psResources[0].u.sTileBuffer.ui32ChunkIndex, TALVERN_EOT_MAX_CHUNKS);
		ExpectRefused(GenerateList(psFar, {}, sDests));
	}
	{
		SCOPED_TRACE("no store form takes an immediate address");
		TALVERN_EOT_DESTS sImmediate = MakeDests(false);
		sImmediate.bAddressImmediate = 1;
		ExpectRefused(GenerateList(psFour, {}, sImmediate));
		// The path without a setup has to refuse the immediate address too.
		ExpectRefused(GenerateList(nullptr, {}, sImmediate));
	}

	// Hand-made setups.
	TALVERN_MRT_RESOURCE asRes[17];
	std::memset(asRes, 0, sizeof(asRes));
	for (TALVERN_MRT_RESOURCE &sRes : asRes) {
		sRes.eRenderTargetDest = TV_RT_OUTPUT_REGISTERS;
	}
	TALVERN_RT_SETUP sSetup;
	std::memset(&sSetup, 0, sizeof(sSetup));
	sSetup.ui32NumRenderTargets = 2;
	sSetup.ui32NumOutputRegisters = 8;
	sSetup.psResources = asRes;
	// Shows that the hand-made setup is accepted as it stands, so each refusal below comes from
	// the one thing changed. The changes build on each other, which makes the order of the blocks
	// matter.
	ASSERT_EQ(GenerateList(&sSetup, {}, sDests), TV_OK);
	{
		SCOPED_TRACE("an unplaced resource");
		asRes[1].eRenderTargetDest = TV_RT_NOT_PLACED;
		ExpectRefused(GenerateList(&sSetup, {}, sDests));
		// Leaving it out of the order is fine.
		EXPECT_EQ(GenerateList(&sSetup, {1, 0}, sDests), TV_OK);
	}
	{
		SCOPED_TRACE("a chunk the setup does not have");
		asRes[1].eRenderTargetDest = TV_RT_MEMORY;
		asRes[1].u.sTileBuffer.ui32ChunkIndex = 0;
		// Chunk 0 is refused while the setup has no chunks; raising the number to one below makes
		// the same placement valid.
		ExpectRefused(GenerateList(&sSetup, {}, sDests));
		sSetup.ui32NumTileBufferChunks = 1;
		EXPECT_EQ(GenerateList(&sSetup, {}, sDests), TV_OK);
	}
	{
		SCOPED_TRACE("a register past the output registers");
		asRes[0].u.sOutputRegisters.ui32RegisterIndex = 32;
		ExpectRefused(GenerateList(&sSetup, {}, sDests));
		// With two stores the first uses the next register, and 0xFFFFFFFF + 1 wraps to 0. A check
		// on the sum alone would let this through.
		asRes[0].u.sOutputRegisters.ui32RegisterIndex = 0xFFFFFFFFU;
		asRes[0].sMRTDesc.ui32StoreCount = 2;
		ExpectRefused(GenerateList(&sSetup, {}, sDests));
		// Puts the resource back in order, so that the next block is refused for its own reason.
		asRes[0].u.sOutputRegisters.ui32RegisterIndex = 0;
		asRes[0].sMRTDesc.ui32StoreCount = 0;
	}
	{
		SCOPED_TRACE("more than sixteen targets, or none to read");
		sSetup.ui32NumRenderTargets = 17;
		// The order names only resource 0, which is valid, so the refusal comes from the number of
		// targets in the setup.
		ExpectRefused(GenerateList(&sSetup, {1, 0}, sDests));
		sSetup.ui32NumRenderTargets = 1;
		sSetup.psResources = nullptr;
		ExpectRefused(GenerateList(&sSetup, {}, sDests));
	}
}

TEST_F(EndOfTileTest, ArgumentsAndAllocationFailures)
{
	const TALVERN_EOT_DESTS sDests = MakeDests(false);
	// A null context, null destinations and a null program are each refused on their own. The null
	// setup and null list in these calls are valid, as the first test shows.
	EXPECT_EQ(QXRTalvernGenerateEndOfTileProgram(nullptr, nullptr, nullptr, &sDests, &sProgram), TV_ERR_GENERIC);
	EXPECT_EQ(QXRTalvernGenerateEndOfTileProgram(C.psContext, nullptr, nullptr, nullptr, &sProgram), TV_ERR_GENERIC);
	EXPECT_EQ(QXRTalvernGenerateEndOfTileProgram(C.psContext, nullptr, nullptr, &sDests, nullptr), TV_ERR_GENERIC);

	const TALVERN_RT_SETUP *psSetup = MakeSetup(std::vector<TALVERN_MRT_DESC>(9, Desc(4)));
	// The cast gives both elements the same pointer type, which the braced list needs to deduce
	// one.
	for (const TALVERN_RT_SETUP *psUse : {static_cast<const TALVERN_RT_SETUP *>(nullptr), psSetup}) {
		// Resetting the count makes the failure hit the first allocation of the call itself and
		// not one made earlier for the context or the setup.
		C.sAlloc.uAllocCalls = 0;
		C.sAlloc.uFailAt = 1;
		ExpectRefused(QXRTalvernGenerateEndOfTileProgram(C.psContext, psUse, nullptr, &sDests, &sProgram),
		              TV_ERR_NO_MEMORY);
		// Turns the failure off again, so later allocations succeed.
		C.sAlloc.uFailAt = 0;
	}

	ASSERT_EQ(QXRTalvernGenerateEndOfTileProgram(C.psContext, psSetup, nullptr, &sDests, &sProgram), TV_OK);
	EXPECT_NE(sProgram.puCode, nullptr);
	QXRTalvernCleanupEndOfTileProgram(C.psContext, &sProgram);
	EXPECT_EQ(sProgram.puCode, nullptr);
	EXPECT_EQ(sProgram.uCodeSizeInBytes, 0U);
	EXPECT_EQ(C.sAlloc.Outstanding(), uContextBlocks + uSetupBlocks);
	// Cleans up a program that is already empty; the fixture's destructor then does so once more.
	QXRTalvernCleanupEndOfTileProgram(C.psContext, &sProgram);
}

} // namespace
