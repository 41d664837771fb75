// The end-of-tile program. It needs no compiler state: instructions go
// straight from ISA_INST records through the assembler into a buffer from the
// context's allocator.
#include "driver/end_of_tile.h"

#include <algorithm>
#include <cstring>

namespace {

// Load-immediate writes the slot registers; the stores read output registers.
constexpr ZEL_UINT32 TEMP_BANK = 2U;
constexpr ZEL_UINT32 OUTPUT_BANK = 3U;

// Set kinds of HwAsm_SetSyncFields.
constexpr ZEL_UINT32 SYNC_SET_NONE = 0U;
constexpr ZEL_UINT32 SYNC_SET_STALL = 1U;
constexpr ZEL_UINT32 SYNC_SET_DESCHED = 2U;

// The write-back's size field: its largest direct value, and the size that
// wraps to 0 in units of 1024.
constexpr ZEL_UINT64 CHUNK_SIZE_DIRECT_MAX = 2047U;
// 0x1FFFFF / 1024 rounds down to 2047, so a scaled size still fits the direct range. 0x200000 /
// 1024 would be 2048, one too many, and is written as 0.
constexpr ZEL_UINT64 CHUNK_SIZE_UNITS_MAX = 0x1FFFFFU;
constexpr ZEL_UINT64 CHUNK_SIZE_WRAP = 0x200000U;
constexpr ZEL_UINT64 CHUNK_SIZE_UNIT = 1024U;

// One surface to store: its chunk (0 output registers, c + 1 tile-buffer
// chunk c), its first destination record and its resource.
struct EOT_ENTRY {
	ZEL_UINT32 uChunk;
	ZEL_UINT32 uDestOffset;
	const TALVERN_MRT_RESOURCE *psResource;
};

ISA_OPERAND Operand(ZEL_UINT32 eBank, ZEL_UINT32 uOffset)
{
	ISA_OPERAND sOperand;
	sOperand.eBank = eBank;
	sOperand.uOffset = uOffset;
	return sOperand;
}

// Clears the whole record first, so fields a caller does not set are zero when it is encoded.
void InitRecord(ISA_INST_RECORD *psRecord, ZEL_UINT32 uInstType)
{
	std::memset(psRecord, 0, sizeof(*psRecord));
	HwAsm_InitInst(psRecord, uInstType);
}

// A count of 0 means one store. Ordering, capacity and emission all go through this function, so
// they agree on the number.
ZEL_UINT32 StoreCount(const TALVERN_MRT_RESOURCE *psResource)
{
	return psResource->sMRTDesc.ui32StoreCount == 0 ? 1U : psResource->sMRTDesc.ui32StoreCount;
}

// Temporaries are handed out in ascending order. Callers release them by putting back the
// uNextTemp they saved before, so they must be released in reverse order of use.
ZEL_BOOL NewTemp(EOT_STATE *psEot, ZEL_UINT32 *puTemp)
{
	if (psEot->uNextTemp >= EOT_TEMP_COUNT) {
		return ZEL_FALSE;
	}
	*puTemp = psEot->uNextTemp++;
	return ZEL_TRUE;
}

// Drops what is known about the registers, so the next LoadImmediate emits its instruction even
// for a value loaded before.
void ForgetTemps(EOT_STATE *psEot)
{
	std::fill(psEot->abTempValid, psEot->abTempValid + EOT_TEMP_COUNT, ZEL_FALSE);
}

// The next of the two slots, alternately from 0; it is pending until a store
// or a write-back waits on it.
ZEL_UINT32 TakeSlot(EOT_STATE *psEot)
{
	// A last slot of 0 gives 1; slot 1 and EOT_NO_SLOT both give 0.
	const ZEL_INT32 iSlot = psEot->iLastSlot == 0 ? 1 : 0;
	psEot->iLastSlot = iSlot;
	psEot->iPendingSlot = iSlot;
	return static_cast<ZEL_UINT32>(iSlot);
}

// The stall-wait mask that consumes the pending slot.
ZEL_UINT32 ConsumePendingSlot(EOT_STATE *psEot)
{
	// Reading the slot also clears it, so a slot is waited on once through this path. Slot 1 gives
	// the mask 2, and no pending slot gives 0.
	const ZEL_INT32 iSlot = psEot->iPendingSlot;
	psEot->iPendingSlot = EOT_NO_SLOT;
	return iSlot == EOT_NO_SLOT ? 0U : 1U << iSlot;
}

ZEL_BOOL EmitControl(EOT_STATE *psEot, ZEL_UINT32 uOp, ZEL_UINT32 uMarkerFlag)
{
	ISA_INST_RECORD sRecord;
	InitRecord(&sRecord, ISA_CTRL);
	sRecord.sInst.u.sCTRLInst.OP = uOp;
	// CTL1 carries the flag for markers alone; for other operations uMarkerFlag is ignored.
	if (uOp == EOT_CTRL_OP_MARKER) {
		sRecord.sInst.u.sCTRLInst.CTL1 = uMarkerFlag;
	}
	return HwAsm_SetSyncFields(&sRecord.sInst, 0, 0, SYNC_SET_NONE, 0) && EotEmitInst(psEot, &sRecord);
}

ZEL_BOOL EmitWait(EOT_STATE *psEot)
{
	return EmitControl(psEot, EOT_CTRL_OP_WAIT, 0);
}

// Skipped when the temporary is known to hold the value already.
ZEL_BOOL LoadImmediate(EOT_STATE *psEot, ZEL_UINT32 uTemp, ZEL_UINT32 uValue)
{
	// Temporary numbers are reused from store to store, so consecutive stores with the same
	// address word skip the load. This holds as long as any other write to a temporary clears its
	// valid flag, as the address add does.
	if (psEot->abTempValid[uTemp] && psEot->auTempValue[uTemp] == uValue) {
		return ZEL_TRUE;
	}
	// Recorded before the instruction is emitted. A failed emission abandons the whole program, so
	// the entry cannot be relied on wrongly afterwards.
	psEot->abTempValid[uTemp] = ZEL_TRUE;
	psEot->auTempValue[uTemp] = uValue;

	ISA_INST_RECORD sRecord;
	InitRecord(&sRecord, ISA_CTRL);
	ISA_CTRL_INST *psCtrl = &sRecord.sInst.u.sCTRLInst;
	psCtrl->OP = ISA_CTRL_OP_LIMM;
	psCtrl->IMM32 = uValue;
	psCtrl->DST_REG = Operand(TEMP_BANK, uTemp);
	return HwAsm_SetSyncFields(&sRecord.sInst, 0, 0, SYNC_SET_NONE, 0) && EotEmitInst(psEot, &sRecord);
}

// Brings tile-buffer chunk uChunk into the output registers: read, wait, and
// write back from the chunk's base.
ZEL_BOOL EmitChunkTransfer(EOT_STATE *psEot, const TALVERN_RT_SETUP *psSetup, ZEL_UINT32 uChunk)
{
	const ZEL_UINT64 uChunkBytes =
	    static_cast<ZEL_UINT64>(psSetup->ui32NumOutputRegisters) * (psEot->psDests->uMode > 1 ? 2048U : 1024U);
	// Four registers with uMode 1 give 4 * 4 * 1024 = 16384, which is written as 16 units. With
	// uMode 2, 256 registers give exactly 0x200000 and are written as 0 units; any more are
	// refused. The arithmetic is 64-bit, so a huge register count cannot wrap into the valid
	// range.
	const ZEL_UINT64 uSizeField = 4U * uChunkBytes;
	ZEL_UINT32 uSize;
	ZEL_UINT32 bInUnits;
	if (uSizeField <= CHUNK_SIZE_DIRECT_MAX) {
		uSize = static_cast<ZEL_UINT32>(uSizeField);
		bInUnits = ZEL_FALSE;
	} else if (uSizeField <= CHUNK_SIZE_UNITS_MAX) {
		uSize = static_cast<ZEL_UINT32>(uSizeField / CHUNK_SIZE_UNIT);
		bInUnits = ZEL_TRUE;
	} else if (uSizeField == CHUNK_SIZE_WRAP) {
		uSize = 0;
		bInUnits = ZEL_TRUE;
	} else {
		return ZEL_FALSE;
	}

	// Restored at the end, so the store that follows can use the same temporaries again.
	const ZEL_UINT32 uFirstTemp = psEot->uNextTemp;
	const ZEL_UINT64 uBase = psEot->psDests->aui64ChunkBase[uChunk];
	ZEL_UINT32 uLowTemp, uHighTemp;
	if (!NewTemp(psEot, &uLowTemp) || !NewTemp(psEot, &uHighTemp) ||
	    !LoadImmediate(psEot, uLowTemp, static_cast<ZEL_UINT32>(uBase)) ||
	    !LoadImmediate(psEot, uHighTemp, static_cast<ZEL_UINT32>(uBase >> 32))) {
		return ZEL_FALSE;
	}

	ISA_INST_RECORD sRead;
	InitRecord(&sRead, ISA_BIT);
	// Must be read before TakeSlot replaces it. The read waits on the last slot taken, even if a
	// store has already waited on it.
	const ZEL_INT32 iPrevSlot = psEot->iLastSlot;
	const ZEL_UINT32 uSlot = TakeSlot(psEot);
	const ZEL_UINT32 uWaitPrev = iPrevSlot == EOT_NO_SLOT ? 0U : 1U << iPrevSlot;
	if (!HwAsm_SetSyncFields(&sRead.sInst, uWaitPrev, 0, SYNC_SET_STALL, uSlot) || !EotEmitInst(psEot, &sRead)) {
		return ZEL_FALSE;
	}
	// Goes back to 0 after the write-back, so transfers do not overlap and the peak is 1 if any
	// chunk was brought in and 0 otherwise.
	psEot->uTransfers = 1;
	psEot->uPeakTransfers = std::max(psEot->uPeakTransfers, psEot->uTransfers);

	if (!EmitWait(psEot)) {
		return ZEL_FALSE;
	}

	ISA_INST_RECORD sWriteBack;
	InitRecord(&sWriteBack, ISA_DMA);
	ISA_DMA_INST *psDMA = &sWriteBack.sInst.u.sDMAInst;
	psDMA->SRC1_REG = Operand(TEMP_BANK, uLowTemp);
	psDMA->SRC2_REG = Operand(TEMP_BANK, uHighTemp);
	psDMA->SRC3_REG = Operand(ISA_REGISTER_BANK_IMM, uSize);
	psDMA->CTL1 = bInUnits;
	// The pending slot is the one the read took above, since the wait in between takes none. The
	// write-back therefore waits for the data of the read.
	if (!HwAsm_SetSyncFields(&sWriteBack.sInst, ConsumePendingSlot(psEot), 0, SYNC_SET_DESCHED, 0) ||
	    !EotEmitInst(psEot, &sWriteBack)) {
		return ZEL_FALSE;
	}
	psEot->uTransfers = 0;
	psEot->uNextTemp = uFirstTemp;
	return ZEL_TRUE;
}

// Stores one surface (psResource NULL: output register 0) to the destination
// records from uDestOffset on, one record per store.
ZEL_BOOL EmitStoreSequence(EOT_STATE *psEot, const TALVERN_RT_SETUP *psSetup, const TALVERN_MRT_RESOURCE *psResource,
                           ZEL_UINT32 uDestOffset, ZEL_BOOL bSkipFirstWait, ZEL_BOOL bLastEntry)
{
	const TALVERN_EOT_DESTS *psDests = psEot->psDests;
	ZEL_UINT32 uStores = 1;
	ZEL_UINT32 uBaseReg = 0;
	if (psResource != nullptr) {
		uStores = StoreCount(psResource);
		uBaseReg = psResource->eRenderTargetDest == TV_RT_OUTPUT_REGISTERS
		               ? psResource->u.sOutputRegisters.ui32RegisterIndex
		               : psResource->u.sTileBuffer.ui32RegisterOffset;
	}
	// The register offset is written into the address only if there is a setup and its
	// bUserFlagClear is 0.
	const ZEL_BOOL bOffsetInAddress = psSetup != nullptr && psSetup->bUserFlagClear == 0;

	for (ZEL_UINT32 uStore = 0; uStore < uStores; uStore++) {
		// Added in 64 bits, so a large offset cannot wrap round and pass the range check.
		const ZEL_UINT64 uRecord = static_cast<ZEL_UINT64>(uDestOffset) + uStore;
		if (uRecord >= TALVERN_MAX_OUT_SURFACES) {
			return ZEL_FALSE;
		}
		const TALVERN_EOT_DEST *psDest = &psDests->asDests[uRecord];
		// With two or three stores the first one reads the register after the base. From base 4,
		// three stores read registers 5, 4 and 4, while one store or four stores read register 4
		// throughout.
		const bool bFirstOfTwoOrThree = uStore == 0 && (uStores == 2 || uStores == 3);
		const ZEL_UINT64 uRegOffset64 = static_cast<ZEL_UINT64>(uBaseReg) + (bFirstOfTwoOrThree ? 1U : 0U);
		if (uRegOffset64 > 0xFFFFFFFFU) {
			return ZEL_FALSE;
		}
		const ZEL_UINT32 uRegOffset = static_cast<ZEL_UINT32>(uRegOffset64);
		const ZEL_UINT32 uFirstTemp = psEot->uNextTemp;

		ISA_OPERAND sValue = Operand(ISA_REGISTER_BANK_NONE, 0);
		if (psDest->bAddValue) {
			ZEL_UINT32 uTemp;
			if (!NewTemp(psEot, &uTemp) || !LoadImmediate(psEot, uTemp, psDest->uValue)) {
				return ZEL_FALSE;
			}
			sValue = Operand(TEMP_BANK, uTemp);
		}

		ISA_OPERAND asAddress[3];
		for (ZEL_UINT32 uWord = 0; uWord < 3; uWord++) {
			ZEL_UINT32 uValue = psDest->auAddress[uWord];
			// Replaces just the offset field of the second address word; the other bits keep the
			// value from the destination record.
			if (uWord == 1 && bOffsetInAddress) {
				uValue = (uValue & ~(EOT_REG_OFFSET_MASK << EOT_REG_OFFSET_SHIFT)) |
				         ((uRegOffset & EOT_REG_OFFSET_MASK) << EOT_REG_OFFSET_SHIFT);
			}
			if (psDests->bAddressImmediate) {
				asAddress[uWord] = Operand(ISA_REGISTER_BANK_IMM, uValue);
			} else {
				ZEL_UINT32 uTemp;
				if (!NewTemp(psEot, &uTemp) || !LoadImmediate(psEot, uTemp, uValue)) {
					return ZEL_FALSE;
				}
				asAddress[uWord] = Operand(TEMP_BANK, uTemp);
			}
		}

		if (psDest->bAddValue) {
			// A 64-bit add of the value to the first two address words, in place.
			ISA_INST_RECORD sAdjust;
			InitRecord(&sAdjust, ISA_INT);
			ISA_INT_INST *psInt = &sAdjust.sInst.u.sINTInst;
			psInt->DST0_REG = asAddress[0];
			psInt->DST1_REG = asAddress[1];
			psInt->SRC0_REG = asAddress[0];
			psInt->SRC1_REG = asAddress[1];
			psInt->SRC2_REG = sValue;
			// Takes a slot that the store below waits on, so the store does not use the address
			// before the add has finished. Without an add, no slot is pending here and the store's
			// mask is 0.
			if (!HwAsm_SetSyncFields(&sAdjust.sInst, 0, 0, SYNC_SET_STALL, TakeSlot(psEot)) ||
			    !EotEmitInst(psEot, &sAdjust)) {
				return ZEL_FALSE;
			}
			// The add has overwritten these registers. If they still counted as holding the loaded
			// words, a later store with the same address would skip its loads and start from the
			// adjusted one.
			for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
				if (asAddress[uWord].eBank == TEMP_BANK) {
					psEot->abTempValid[asAddress[uWord].uOffset] = ZEL_FALSE;
				}
			}
		}

		// The caller drops the wait for the first store alone; the stores after it in the sequence
		// each get one.
		if (!(uStore == 0 && bSkipFirstWait) && !EmitWait(psEot)) {
			return ZEL_FALSE;
		}

		ISA_INST_RECORD sStore;
		InitRecord(&sStore, ISA_POUTW);
		ISA_POUTW_INST *psPOut = &sStore.sInst.u.sPOUTWInst;
		psPOut->CTL0 = EOT_POUTW_OP_STORE;
		psPOut->SRC0_REG = asAddress[0];
		psPOut->SRC1_REG = Operand(ISA_REGISTER_BANK_NONE, 0);
		psPOut->OPND0_REG = Operand(OUTPUT_BANK, uRegOffset);
		// Set on a single store of the whole program: the last store of the last entry.
		psPOut->VAL2 = (bLastEntry && uStore + 1U == uStores) ? 1U : 0U;
		psPOut->VAL3 = psDest->bFlag ? 0U : 1U;
		if (!HwAsm_SetSyncFields(&sStore.sInst, ConsumePendingSlot(psEot), 0, SYNC_SET_NONE, 0) ||
		    !EotEmitInst(psEot, &sStore)) {
			return ZEL_FALSE;
		}
		// Lets the next store put its words in the same temporaries, where LoadImmediate can skip
		// those that have not changed.
		psEot->uNextTemp = uFirstTemp;
	}
	ForgetTemps(psEot);
	return ZEL_TRUE;
}

// The surfaces to store, by chunk and then in the asked order, each with the
// destination records of its place in the asked order. ZEL_FALSE when
// the order list or the setup does not describe a program the destinations
// can take.
ZEL_BOOL OrderEntries(const TALVERN_RT_SETUP *psSetup, const ZEL_UINT32 *puOrderList,
                      EOT_ENTRY asEntries[TALVERN_MAX_OUT_SURFACES], ZEL_UINT32 *puEntryCount)
{
	const ZEL_UINT32 uNumRTs = psSetup->ui32NumRenderTargets;
	if (uNumRTs > TALVERN_MAX_OUT_SURFACES || (uNumRTs != 0 && psSetup->psResources == nullptr)) {
		return ZEL_FALSE;
	}
	// Element 0 of the order list is the count and the indices follow, so {2, 3, 0} asks for
	// target 3 and then target 0. Without a list all targets are taken in their own order.
	const ZEL_UINT32 uAsked = puOrderList != nullptr ? puOrderList[0] : uNumRTs;
	if (uAsked > TALVERN_MAX_OUT_SURFACES) {
		return ZEL_FALSE;
	}

	ZEL_UINT32 uCount = 0;
	// Each store takes its own destination record, in the asked order: where
	// a surface's stores go does not depend on the chunk it is emitted with.
	ZEL_UINT32 uDestOffset = 0;
	for (ZEL_UINT32 uPos = 0; uPos < uAsked; uPos++) {
		const ZEL_UINT32 uIndex = puOrderList != nullptr ? puOrderList[1 + uPos] : uPos;
		if (uIndex >= uNumRTs) {
			return ZEL_FALSE;
		}
		const TALVERN_MRT_RESOURCE *psResource = &psSetup->psResources[uIndex];
		const ZEL_UINT32 uStores = StoreCount(psResource);
		// uDestOffset does not exceed the maximum, so the subtraction cannot go below zero,
		// whereas adding first could overflow for a large store count.
		if (uStores > TALVERN_MAX_OUT_SURFACES - uDestOffset) {
			return ZEL_FALSE;
		}
		const ZEL_UINT32 uEntryDestOffset = uDestOffset;
		uDestOffset += uStores;
		ZEL_UINT32 uChunk;
		if (psResource->eRenderTargetDest == TV_RT_OUTPUT_REGISTERS) {
			uChunk = 0;
		} else if (psResource->eRenderTargetDest == TV_RT_MEMORY &&
		           psResource->u.sTileBuffer.ui32ChunkIndex < psSetup->ui32NumTileBufferChunks) {
			// Checked apart from the setup's own chunk count, because EmitChunkTransfer uses the
			// index to look up the chunk's base address.
			if (psResource->u.sTileBuffer.ui32ChunkIndex >= TALVERN_EOT_MAX_CHUNKS) {
				return ZEL_FALSE;
			}
			uChunk = psResource->u.sTileBuffer.ui32ChunkIndex + 1U;
		} else {
			// Belongs to no chunk: the count check below refuses the order.
			continue;
		}
		// Insertion by chunk keeps the asked order within a chunk.
		ZEL_UINT32 uAt = uCount;
		// Surfaces asked for with chunk values 2, 0, 1, 0 and one store each are emitted as 0, 0,
		// 1, 2, and their destination records are 1, 3, 2, 0. The strict comparison keeps equal
		// chunks in order.
		while (uAt > 0 && asEntries[uAt - 1].uChunk > uChunk) {
			asEntries[uAt] = asEntries[uAt - 1];
			uAt--;
		}
		asEntries[uAt] = EOT_ENTRY{uChunk, uEntryDestOffset, psResource};
		uCount++;
	}
	if (uCount != uAsked) {
		return ZEL_FALSE;
	}
	*puEntryCount = uCount;
	return ZEL_TRUE;
}

ZEL_BOOL EmitProgram(EOT_STATE *psEot, const TALVERN_RT_SETUP *psSetup, const EOT_ENTRY *asEntries,
                     ZEL_UINT32 uEntryCount)
{
	// Without a setup the program is one store of output register 0 to destination record 0, then
	// the end, with no markers.
	if (psSetup == nullptr) {
		return EmitStoreSequence(psEot, nullptr, nullptr, 0, ZEL_TRUE, ZEL_TRUE) &&
		       EmitControl(psEot, EOT_CTRL_OP_END, 0);
	}
	const ZEL_BOOL bMarkers = uEntryCount >= 2;
	if (bMarkers && !EmitControl(psEot, EOT_CTRL_OP_MARKER, 0)) {
		return ZEL_FALSE;
	}
	for (ZEL_UINT32 uEntry = 0; uEntry < uEntryCount; uEntry++) {
		const EOT_ENTRY *psEntry = &asEntries[uEntry];
		ZEL_BOOL bSkipWait = uEntry == 0;
		// The entries are sorted by chunk, so comparing with the previous entry brings each chunk
		// in once, just before its first store.
		if (psEntry->uChunk != 0 && (uEntry == 0 || psEntry->uChunk != asEntries[uEntry - 1].uChunk)) {
			if (!EmitChunkTransfer(psEot, psSetup, psEntry->uChunk - 1U)) {
				return ZEL_FALSE;
			}
			// The first store after a transfer goes without its own wait, as does the first store
			// of the program.
			bSkipWait = ZEL_TRUE;
		}
		if (!EmitStoreSequence(psEot, psSetup, psEntry->psResource, psEntry->uDestOffset, bSkipWait,
		                       uEntry + 1U == uEntryCount)) {
			return ZEL_FALSE;
		}
	}
	if (bMarkers && !EmitControl(psEot, EOT_CTRL_OP_MARKER, 1)) {
		return ZEL_FALSE;
	}
	return EmitControl(psEot, EOT_CTRL_OP_END, 0);
}

} // namespace

// Appends one encoded instruction. On failure the code, its size and the instruction count are
// unchanged, and the callers pass the failure straight up.
ZEL_BOOL EotEmitInst(EOT_STATE *psEot, const ISA_INST_RECORD *psRecord)
{
	TALVERN_EOT_PROGRAM *psProgram = psEot->psProgram;
	if (psProgram->uNumInsts >= psEot->uCapacity) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 auWords[HWASM_MAX_DWORDS];
	ZEL_UINT32 uError = WELKOASM_ERROR_SUCCESS;
	const ZEL_INT32 iCount = HwAsm_EncodeInstToDwords(psRecord, auWords, &uError);
	// The signed test comes first, so a negative count is refused before the cast would turn it
	// into a large number.
	if (iCount <= 0 || uError != WELKOASM_ERROR_SUCCESS || static_cast<ZEL_UINT32>(iCount) > HWASM_MAX_DWORDS) {
		return ZEL_FALSE;
	}
	// Room for HWASM_MAX_DWORDS words per instruction, so the words fit.
	std::memcpy(psProgram->puCode + psProgram->uCodeSizeInBytes / 4U, auWords,
	            static_cast<size_t>(iCount) * sizeof(ZEL_UINT32));
	psProgram->uCodeSizeInBytes += static_cast<ZEL_UINT32>(iCount) * 4U;
	psProgram->uNumInsts++;
	return ZEL_TRUE;
}

extern "C" TALVERN_EXPORT ZEL_UINT32 QXRTalvernGenerateEndOfTileProgram(const TALVERN_CONTEXT *psContext,
                                                                        const TALVERN_RT_SETUP *psSetup,
                                                                        const ZEL_UINT32 *puOrderList,
                                                                        const TALVERN_EOT_DESTS *psDests,
                                                                        TALVERN_EOT_PROGRAM *psProgram)
{
	// With these arguments missing nothing is written to psProgram. Past this point it is zeroed,
	// so a later failure leaves it empty.
	if (psContext == nullptr || psContext->pfnAlloc == nullptr || psContext->pfnFree == nullptr ||
	    psDests == nullptr || psProgram == nullptr) {
		return TV_ERR_GENERIC;
	}
	std::memset(psProgram, 0, sizeof(*psProgram));

	EOT_ENTRY asEntries[TALVERN_MAX_OUT_SURFACES];
	ZEL_UINT32 uEntryCount = 0;
	ZEL_UINT32 uCapacity = EOT_NO_SETUP_CAPACITY;
	if (psSetup != nullptr) {
		if (!OrderEntries(psSetup, puOrderList, asEntries, &uEntryCount)) {
			return TV_ERR_INTERNAL;
		}
		// Nine per store (the extra stores included), seven per chunk
		// transfer, the end, and the markers around two or more entries. At
		// most 16 stores and 16 transfers, so no overflow.
		ZEL_UINT32 uStores = 0;
		ZEL_UINT32 uTransfers = 0;
		for (ZEL_UINT32 uEntry = 0; uEntry < uEntryCount; uEntry++) {
			uStores += StoreCount(asEntries[uEntry].psResource);
			const ZEL_UINT32 uChunk = asEntries[uEntry].uChunk;
			// Must match the condition for a transfer in EmitProgram, or the buffer would be sized
			// for the wrong number of them.
			if (uChunk != 0 && (uEntry == 0 || uChunk != asEntries[uEntry - 1].uChunk)) {
				uTransfers++;
			}
		}
		// An upper bound: a store emits at most seven instructions (the value, three address
		// words, the add, the wait and the store), a transfer five. EotEmitInst checks against it,
		// so an added instruction that exceeds it makes generation fail and does not overrun the
		// buffer.
		uCapacity = 9U * uStores + 7U * uTransfers + 1U + (uEntryCount >= 2 ? 2U : 0U);
	}

	EOT_STATE sEot;
	// Zeroing marks all temporaries as unknown and starts them at 0. The two slot fields need
	// EOT_NO_SLOT instead and are set below.
	std::memset(&sEot, 0, sizeof(sEot));
	sEot.uCapacity = uCapacity;
	sEot.psProgram = psProgram;
	sEot.psDests = psDests;
	sEot.iPendingSlot = EOT_NO_SLOT;
	sEot.iLastSlot = EOT_NO_SLOT;

	psProgram->puCode =
	    static_cast<ZEL_UINT32 *>(psContext->pfnAlloc(psContext->pvAllocHandle, uCapacity * EOT_BYTES_PER_INST));
	if (psProgram->puCode == nullptr) {
		return TV_ERR_NO_MEMORY;
	}

	if (!EmitProgram(&sEot, psSetup, asEntries, uEntryCount)) {
		// The record is cleared after the free, so a caller that runs the clean-up after a failure
		// does not free the code twice.
		psContext->pfnFree(psContext->pvAllocHandle, psProgram->puCode);
		std::memset(psProgram, 0, sizeof(*psProgram));
		return TV_ERR_INTERNAL;
	}
	psProgram->uNumTransferSlots = sEot.uPeakTransfers;
	return TV_OK;
}

// Must be given a context whose pfnFree and pvAllocHandle match those the code was allocated with.
// The record is zeroed afterwards, so a second call finds no code and frees nothing.
extern "C" TALVERN_EXPORT void QXRTalvernCleanupEndOfTileProgram(const TALVERN_CONTEXT *psContext,
                                                                 TALVERN_EOT_PROGRAM *psProgram)
{
	if (psContext == nullptr || psContext->pfnFree == nullptr || psProgram == nullptr) {
		return;
	}
	if (psProgram->puCode != nullptr) {
		psContext->pfnFree(psContext->pvAllocHandle, psProgram->puCode);
	}
	std::memset(psProgram, 0, sizeof(*psProgram));
}
