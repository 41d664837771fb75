/*
 * Maps dwords of the private scratch area to byte offsets and emits the code that finds an
 * instance's own share of it. The offset formula also drives burst splitting, where the step
 * between two bursts is the difference of their offsets. A single emitter builds the address at a
 * chosen insertion point, and the main-program variant calls it at the start of the entry block.
 */
#include "ir/scratch_area.h"

#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/inst_types.h"
#include "ir/operand.h"

ZEL_UINT64 ScratchDwordOffsetInBytes(ZEL_UINT32 uPrefixInDwords, ZEL_UINT64 uDword, ZEL_UINT32 uBlockSizeInDwords)
{
	const ZEL_UINT64 uBlock = uBlockSizeInDwords;
	// With blocks of 4 and no prefix, dword 5 is dword 1 of block 1: 4 x (1 + 4 x 32768) = 524292.
	return LONG_SIZE * (static_cast<ZEL_UINT64>(uPrefixInDwords) + uDword % uBlock +
	                    (uDword / uBlock) * uBlock * SCRATCH_AREA_INSTANCE_SLOTS);
}

ZEL_UINT64 ScratchAreaSizeInBytes(ZEL_UINT64 uSizeInDwords, ZEL_UINT32 uPrefixInDwords)
{
	// The prefix counts once per core, not once per slot.
	return LONG_SIZE * (uSizeInDwords * SCRATCH_AREA_INSTANCE_SLOTS + uPrefixInDwords);
}

ZEL_UINT32 SplitScratchBursts(ZOR_STATE *psState, ZEL_UINT64 uFirstDword, ZEL_UINT32 uCount,
                              ZEL_UINT32 uBlockSizeInDwords, SCRATCH_BURST *asBursts, ZEL_UINT32 uMax)
{
	ZOR_ASSERT(uBlockSizeInDwords == 1 || uBlockSizeInDwords == 4);
	ZEL_UINT32 uBursts = 0;
	ZEL_UINT64 uDword = uFirstDword;
	ZEL_UINT32 uLeft = uCount;
	while (uLeft > 0) {
		ZOR_ASSERT(uBursts < uMax);
		// From dword 6, 7 dwords in blocks of 4 become bursts of 2, 4 and 1, with advances of 0,
		// 524280 and 524288 bytes. The advance leaves the prefix at 0 because it would cancel out
		// in the difference.
		const ZEL_UINT32 uInBlock = uBlockSizeInDwords - static_cast<ZEL_UINT32>(uDword % uBlockSizeInDwords);
		SCRATCH_BURST *psBurst = &asBursts[uBursts];
		psBurst->uFirstDword = static_cast<ZEL_UINT32>(uDword);
		psBurst->uCount = uLeft < uInBlock ? uLeft : uInBlock;
		// The address moves from the previous burst's first dword to this one's.
		psBurst->uAdvanceInBytes =
		    uBursts == 0 ? 0 : ScratchDwordOffsetInBytes(0, uDword, uBlockSizeInDwords) -
		                           ScratchDwordOffsetInBytes(0, asBursts[uBursts - 1].uFirstDword, uBlockSizeInDwords);
		uDword += psBurst->uCount;
		uLeft -= psBurst->uCount;
		uBursts++;
	}
	return uBursts;
}

static void TakeSrcPosition(INST *psInst, const INST *psSrcPosInst)
{
	// EmitMulAdd64 is given no source instruction, so the position is copied in afterwards; with
	// null the new instruction keeps what it has.
	if (psSrcPosInst != nullptr) {
		psInst->sSrcPosition = psSrcPosInst->sSrcPosition;
	}
}

void EmitScratchAddressAt(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psBefore,
                          ZEL_UINT32 eProgram, const ARG *psAddressPair, const ARG *psBasePair,
                          ZEL_UINT32 uStrideInBytes, INST **apsInsts)
{
	ZOR_ASSERT_TEXT(psState->psScratchSizeConst != NULL, "psState->psPerCoreScratchAreaSizeInBytes != NULL");
	ARG sCore;
	GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 58, eProgram, &sCore, ZEL_FALSE);
	ARG sCoreSize;
	GetInRegisterConstArg(psState, psState->psScratchSizeConst, &sCoreSize);
	ARG asCoreBase[2];
	MakeNewTempArgPair(psState, asCoreBase);
	apsInsts[0] = EmitMulAdd64(psState, psBlock, psBefore, asCoreBase, &sCore, &sCoreSize, psBasePair, ZEL_FALSE);
	TakeSrcPosition(apsInsts[0], psSrcPosInst);

	ARG sInstanceId;
	GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 32, eProgram, &sInstanceId, ZEL_FALSE);
	ARG sMask;
	// The slot count is a power of two, so the AND with 32767 acts as a remainder: instance 32769
	// gets slot 1.
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, SCRATCH_AREA_INSTANCE_SLOTS - 1U, &sMask);
	ARG sSlot = MakeNewTempArg(psState);
	apsInsts[1] = EmitInst2Src(psState, psBlock, psSrcPosInst, psBefore, IAND, &sSlot, &sInstanceId, &sMask);
	ARG sStride;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uStrideInBytes, &sStride);
	// Reads asCoreBase, so it has to come after the first multiply-add.
	apsInsts[2] = EmitMulAdd64(psState, psBlock, psBefore, psAddressPair, &sSlot, &sStride, asCoreBase, ZEL_FALSE);
	TakeSrcPosition(apsInsts[2], psSrcPosInst);
}

void EmitScratchAddress(ZOR_STATE *psState, const ARG *psAddressPair, const ARG *psBasePair,
                        ZEL_UINT32 uInstanceStrideInDwords)
{
	CODEBLOCK *psEntry = psState->psMainFirstFragment->sCfg.psEntry;
	INST *apsInsts[SCRATCH_ADDRESS_INST_COUNT];
	EmitScratchAddressAt(psState, psEntry, nullptr, GetFirstInst(psEntry), PROGRAM_MAIN, psAddressPair, psBasePair,
	                     uInstanceStrideInDwords * LONG_SIZE, apsInsts);
}
