// Surface descriptions and their placement into output registers and
// tile-buffer chunks.
#include "driver/rt_setup.h"

#include <algorithm>
#include <cstring>

#include "ir/pack_format.h"

namespace {

constexpr ZEL_UINT32 TILE_BUFFER_SIZE = 0x400000U;
// Length of the word list that ComputeRenderTargetChecksum hashes for each resource. The assertion
// below breaks the build when the structure changes size, as a reminder to extend that list.
constexpr ZEL_UINT32 RESOURCE_WORDS = 12U;
static_assert(sizeof(TALVERN_MRT_RESOURCE) == RESOURCE_WORDS * sizeof(ZEL_UINT32), "a resource is twelve words");

// Rotates so that the high bits re-enter at the bottom instead of being lost: 0x80000001 becomes
// 0x00000030.
ZEL_UINT32 RotateLeft5(ZEL_UINT32 uValue)
{
	return (uValue << 5) | (uValue >> 27);
}

// The size class a pack format implies; formats without one leave it as it is.
void SetSizeClass(ZEL_UINT32 ePackFormat, TALVERN_MRT_DESC *psDesc)
{
	switch (ePackFormat) {
	case TV_PCK_FORMAT_U8888:
	case TV_PCK_FORMAT_S8888:
		psDesc->ui32SizeClass = 1;
		break;
	case TV_PCK_FORMAT_U1616:
	case TV_PCK_FORMAT_S1616:
	case TV_PCK_FORMAT_F111110:
	case TV_PCK_FORMAT_F16F16:
		psDesc->ui32SizeClass = 2;
		break;
	// Leaves the caller's value in ui32SizeClass, so that field has to be set beforehand if it
	// matters.
	case TV_PCK_FORMAT_COVMASK:
		break;
	default:
		psDesc->ui32SizeClass = 4;
		break;
	}
}

// The codes are not in order of channel count: 2 means four channels, 3 means two and 4 means
// three. Codes outside 1 to 4 also give four.
ZEL_UINT32 ChannelsOfCode(ZEL_UINT32 uChannelCode)
{
	switch (uChannelCode) {
	case 1:
		return 1;
	case 2:
		return 4;
	case 3:
		return 2;
	case 4:
		return 3;
	default:
		return 4;
	}
}

void FreeSetup(const TALVERN_CONTEXT *psContext, TALVERN_RT_SETUP *psSetup)
{
	// The array pointer lives inside the setup, so the array goes first. It is null for a setup
	// without surfaces or when its allocation failed.
	if (psSetup->psResources != nullptr) {
		psContext->pfnFree(psContext->pvAllocHandle, psSetup->psResources);
	}
	psContext->pfnFree(psContext->pvAllocHandle, psSetup);
}

} // namespace

// Negative means psA is placed first. Higher priority wins, then the larger size, since big
// surfaces are harder to fit later. A full tie returns 0, and the caller's stable sort keeps the
// array order.
int CompareRenderTargets(const TALVERN_MRT_RESOURCE *psA, const TALVERN_MRT_RESOURCE *psB)
{
	if (psA->sMRTDesc.ui32Priority != psB->sMRTDesc.ui32Priority) {
		return psA->sMRTDesc.ui32Priority > psB->sMRTDesc.ui32Priority ? -1 : 1;
	}
	if (psA->ui32IntermediateSizeInBytes != psB->ui32IntermediateSizeInBytes) {
		return psA->ui32IntermediateSizeInBytes > psB->ui32IntermediateSizeInBytes ? -1 : 1;
	}
	return 0;
}

void PackRenderTargets(ZEL_UINT32 uCount, TALVERN_MRT_RESOURCE *const *apsSorted, ZEL_UINT32 eDest,
                       ZEL_UINT32 uChunk, ZEL_UINT32 uRegCount, ZEL_UINT32 *puPlaced, ZEL_UINT32 *puRegsUsed,
                       ZEL_UINT32 *puReserved)
{
	// One bit per byte of the span.
	const ZEL_UINT32 uSpanBytes = 4U * std::min(uRegCount, RT_SETUP_OUTPUT_REGISTERS);
	// Reserved registers are taken from the front of the span. What exceeds one span is handed
	// back through puReserved for the next call to take off.
	ZEL_UINT32 uReserved = *puReserved;
	ZEL_UINT32 uRegsUsed = std::min(uReserved, RT_SETUP_OUTPUT_REGISTERS);
	ZEL_UINT32 uReservedBytes;
	if (uReserved < RT_SETUP_OUTPUT_REGISTERS) {
		uReservedBytes = 4U * uReserved;
		uReserved = 0;
	} else {
		uReservedBytes = 4U * RT_SETUP_OUTPUT_REGISTERS;
		uReserved -= RT_SETUP_OUTPUT_REGISTERS;
	}
	// A chunk narrower than the reservation is simply full.
	uReservedBytes = std::min(uReservedBytes, uSpanBytes);
	// Three reserved registers are 12 bytes and give the mask 0xFFF, so no surface can start below
	// offset 12.
	ZEL_UINT64 uUsed = (1ULL << uReservedBytes) - 1U;

	ZEL_UINT32 uPlaced = 0;
	for (ZEL_UINT32 i = 0; i < uCount; i++) {
		TALVERN_MRT_RESOURCE *psResource = apsSorted[i];
		// Surfaces placed by an earlier call are skipped, so the same sorted list can be passed
		// again for each chunk.
		if (psResource->eRenderTargetDest != TV_RT_NOT_PLACED) {
			continue;
		}
		// Signed: a surface wider than the span has no offset at all.
		const ZEL_INT64 iSize = psResource->ui32IntermediateSizeInBytes;
		// Sizes 8 and 16 start on 8-byte boundaries. With bytes 0 to 3 taken, an 8-byte surface
		// goes to offset 8, and the gap at 4 stays open for a smaller surface later in the list.
		const ZEL_INT64 iStep = (iSize == 8 || iSize == 16) ? 8 : 4;
		for (ZEL_INT64 iOffset = 0; iOffset <= static_cast<ZEL_INT64>(uSpanBytes) - iSize; iOffset += iStep) {
			// An empty surface has a zero mask, so it fits at offset 0 and takes no bytes.
			const ZEL_UINT64 uMask = ((1ULL << iSize) - 1U) << iOffset;
			if ((uUsed & uMask) != 0U) {
				continue;
			}
			const ZEL_UINT32 uOffset = static_cast<ZEL_UINT32>(iOffset);
			psResource->eRenderTargetDest = eDest;
			if (eDest == TV_RT_OUTPUT_REGISTERS) {
				psResource->u.sOutputRegisters.ui32RegisterIndex = uOffset / 4U;
				// Offsets advance in steps of 4 or 8, so a surface starts at the beginning of a
				// register.
				psResource->u.sOutputRegisters.ui32StartByteOffset = 0;
			} else {
				psResource->u.sTileBuffer.ui32ChunkIndex = uChunk;
				psResource->u.sTileBuffer.ui32RegisterOffset = uOffset / 4U;
			}
			uUsed |= uMask;
			// Rounds the end up to whole registers: 6 bytes at offset 4 end at 10, and (10 + 3) /
			// 4 = 3 registers.
			uRegsUsed = std::max(uRegsUsed, (uOffset + static_cast<ZEL_UINT32>(iSize) + 3U) / 4U);
			uPlaced++;
			break;
		}
	}

	*puReserved = uReserved;
	*puPlaced = uPlaced;
	if (puRegsUsed != nullptr) {
		*puRegsUsed = uRegsUsed;
	}
}

// Chains rotate and xor over the header counts and then each resource, so the order of the
// surfaces matters. The union is hashed through its tile-buffer form for both kinds of placement.
ZEL_UINT32 ComputeRenderTargetChecksum(const TALVERN_RT_SETUP *psSetup)
{
	ZEL_UINT32 uHash = psSetup->ui32NumOutputRegisters ^ RotateLeft5(psSetup->ui32NumRenderTargets);
	uHash = psSetup->ui32NumTileBufferChunks ^ RotateLeft5(uHash);
	for (ZEL_UINT32 uRT = 0; uRT < psSetup->ui32NumRenderTargets; uRT++) {
		const TALVERN_MRT_RESOURCE *psResource = &psSetup->psResources[uRT];
		const TALVERN_MRT_DESC *psDesc = &psResource->sMRTDesc;
		const ZEL_UINT32 auWords[RESOURCE_WORDS] = {
		    psDesc->ui32IntermediateSizeInBytes, psDesc->ui32SizeClass,
		    psDesc->auChannelMask[0],            psDesc->auChannelMask[1],
		    psDesc->auChannelMask[2],            psDesc->auChannelMask[3],
		    psDesc->ui32Priority,                psDesc->ui32StoreCount,
		    psResource->eRenderTargetDest,       psResource->ui32IntermediateSizeInBytes,
		    psResource->u.sTileBuffer.ui32ChunkIndex, psResource->u.sTileBuffer.ui32RegisterOffset,
		};
		for (ZEL_UINT32 uWord : auWords) {
			uHash = uWord ^ RotateLeft5(uHash);
		}
	}
	// Setups that differ only in how the end-of-tile program addresses memory are not equal.
	return psSetup->bUserFlagClear ^ RotateLeft5(uHash);
}

extern "C" TALVERN_EXPORT ZEL_UINT32 QXRTalvernCreateMRTDesc(ZEL_UINT32 ui32Priority, ZEL_UINT32 ui32SizeInBytes,
                                                             ZEL_INT32 iPackFormat, ZEL_UINT32 ui32StoreCount,
                                                             ZEL_UINT32 uChannelCode, TALVERN_MRT_DESC *psDesc)
{
	// A zero result means failure. Later failures return after some fields have been written, so
	// the description is usable only when 1 comes back.
	if (psDesc == nullptr) {
		return 0;
	}
	psDesc->ui32IntermediateSizeInBytes = ui32SizeInBytes;
	psDesc->ui32Priority = ui32Priority;
	psDesc->ui32StoreCount = ui32StoreCount;
	// With no format the mask covers all 128 bits, and ui32SizeClass is not written.
	if (iPackFormat == -1) {
		for (ZEL_UINT32 &uWord : psDesc->auChannelMask) {
			uWord = 0xFFFFFFFFU;
		}
		return 1;
	}
	// The range check protects the index into g_asPackFormatDesc.
	if (iPackFormat < 0 || iPackFormat >= static_cast<ZEL_INT32>(TV_PCK_FORMAT_COUNT)) {
		return 0;
	}
	const ZEL_UINT32 ePackFormat = static_cast<ZEL_UINT32>(iPackFormat);
	const PACK_FORMAT_DESC *psFormat = &g_asPackFormatDesc[ePackFormat];
	SetSizeClass(ePackFormat, psDesc);

	std::memset(psDesc->auChannelMask, 0, sizeof(psDesc->auChannelMask));
	// Channels lie side by side from bit 0 and may straddle a word; four
	// channels of at most 32 bits stay inside the 128-bit mask.
	const ZEL_UINT32 uChannels = ChannelsOfCode(uChannelCode);
	ZEL_UINT32 uFirstBit = 0;
	for (ZEL_UINT32 uChan = 0; uChan < uChannels; uChan++) {
		const ZEL_INT32 iWidth = psFormat->aiChannelWidth[uChan];
		// The channel code asks for more channels than the format has, so the combination is
		// refused.
		if (iWidth <= 0) {
			return 0;
		}
		// Three channels of 16 bits, for example, fill bits 0 to 47: all of word 0 and the low
		// half of word 1.
		for (ZEL_UINT32 uBit = uFirstBit; uBit < uFirstBit + static_cast<ZEL_UINT32>(iWidth); uBit++) {
			psDesc->auChannelMask[uBit / 32U] |= 1U << (uBit % 32U);
		}
		uFirstBit += static_cast<ZEL_UINT32>(iWidth);
	}
	return 1;
}

extern "C" TALVERN_EXPORT TALVERN_RT_SETUP *QXRTalvernCreateRenderTargetSetup(const TALVERN_CONTEXT *psContext,
                                                                              const TALVERN_MRT_DESC *pasDescs,
                                                                              ZEL_UINT32 uNumDescs,
                                                                              ZEL_UINT32 uNumReservedOutputRegs,
                                                                              ZEL_UINT32 uUserFlag)
{
	// Both callbacks are required up front, because a failed second allocation has to free the
	// first.
	if (psContext == nullptr || psContext->pfnAlloc == nullptr || psContext->pfnFree == nullptr) {
		return nullptr;
	}
	if (uNumDescs > TALVERN_MAX_OUT_SURFACES || (uNumDescs != 0 && pasDescs == nullptr)) {
		return nullptr;
	}
	for (ZEL_UINT32 uRT = 0; uRT < uNumDescs; uRT++) {
		// Bounding the size here is what lets the packing use 64-bit byte masks.
		if (pasDescs[uRT].ui32IntermediateSizeInBytes > RT_SETUP_MAX_SURFACE_BYTES) {
			return nullptr;
		}
	}

	auto *psSetup = static_cast<TALVERN_RT_SETUP *>(psContext->pfnAlloc(psContext->pvAllocHandle, sizeof(TALVERN_RT_SETUP)));
	if (psSetup == nullptr) {
		return nullptr;
	}
	// Clearing the block makes psResources null, which FreeSetup depends on if the next allocation
	// fails.
	std::memset(psSetup, 0, sizeof(*psSetup));
	psSetup->ui32NumRenderTargets = uNumDescs;
	if (uNumDescs != 0) {
		// At most 16 resources of 48 bytes: no overflow.
		const ZEL_UINT32 uBytes = uNumDescs * static_cast<ZEL_UINT32>(sizeof(TALVERN_MRT_RESOURCE));
		psSetup->psResources = static_cast<TALVERN_MRT_RESOURCE *>(psContext->pfnAlloc(psContext->pvAllocHandle, uBytes));
		if (psSetup->psResources == nullptr) {
			FreeSetup(psContext, psSetup);
			return nullptr;
		}
		std::memset(psSetup->psResources, 0, uBytes);
	}

	TALVERN_MRT_RESOURCE *apsSorted[TALVERN_MAX_OUT_SURFACES] = {};
	ZEL_UINT32 uLargestRegs = 0;
	for (ZEL_UINT32 uRT = 0; uRT < uNumDescs; uRT++) {
		TALVERN_MRT_RESOURCE *psResource = &psSetup->psResources[uRT];
		psResource->sMRTDesc = pasDescs[uRT];
		// PackRenderTargets considers only resources carrying this value, so it must be set before
		// the first call.
		psResource->eRenderTargetDest = TV_RT_NOT_PLACED;
		psResource->ui32IntermediateSizeInBytes = pasDescs[uRT].ui32IntermediateSizeInBytes;
		uLargestRegs = std::max(uLargestRegs, (psResource->ui32IntermediateSizeInBytes + 3U) / 4U);

		// Insertion sort: stable, so equal resources keep their array order.
		ZEL_UINT32 uPos = uRT;
		// Only a strictly positive comparison shifts an entry.
		while (uPos > 0 && CompareRenderTargets(apsSorted[uPos - 1], psResource) > 0) {
			apsSorted[uPos] = apsSorted[uPos - 1];
			uPos--;
		}
		apsSorted[uPos] = psResource;
	}

	ZEL_UINT32 uReserved = uNumReservedOutputRegs;
	ZEL_UINT32 uPlaced = 0;
	ZEL_UINT32 uRegsUsed = 0;
	// Output registers are tried first; whatever does not fit stays marked as not placed for the
	// chunk loop.
	PackRenderTargets(uNumDescs, apsSorted, TV_RT_OUTPUT_REGISTERS, 0, RT_SETUP_OUTPUT_REGISTERS, &uPlaced,
	                  &uRegsUsed, &uReserved);

	const ZEL_UINT32 uNeeded = std::max(uRegsUsed, uLargestRegs);
	// The smallest power of two that is at least 2 and covers the need: 5 registers give 8. This
	// width is also the span of each tile-buffer chunk.
	ZEL_UINT32 uOutputRegs = 2;
	while (uOutputRegs < uNeeded) {
		uOutputRegs *= 2U;
	}
	psSetup->ui32NumOutputRegisters = uOutputRegs;

	// Every surface fits an empty chunk (the chunk is at least as wide as the
	// widest surface), so this ends after at most one chunk per surface
	// beyond those the reservation fills.
	ZEL_UINT32 uChunk = 0;
	while (uPlaced < uNumDescs) {
		if (uReserved >= RT_SETUP_OUTPUT_REGISTERS) {
			// Each of these chunks would be wholly reserved and take nothing
			// (empty surfaces all went to the output registers): skip them at once.
			const ZEL_UINT32 uFullChunks = uReserved / RT_SETUP_OUTPUT_REGISTERS;
			uChunk += uFullChunks;
			uReserved -= uFullChunks * RT_SETUP_OUTPUT_REGISTERS;
			continue;
		}
		ZEL_UINT32 uPlacedHere = 0;
		// Each call gets a fresh, empty span apart from the remaining reservation, which shrinks
		// through uReserved.
		PackRenderTargets(uNumDescs, apsSorted, TV_RT_MEMORY, uChunk, uOutputRegs, &uPlacedHere, nullptr, &uReserved);
		uPlaced += uPlacedHere;
		uChunk++;
	}
	psSetup->ui32NumTileBufferChunks = uChunk;
	if (uNumDescs == 0) {
		psSetup->ui32NumTileBufferChunks = uReserved != 0 ? 1U : 0U;
	}

	// The flag is stored inverted: a zero argument gives 1.
	psSetup->bUserFlagClear = uUserFlag == 0 ? 1U : 0U;
	psSetup->ui32TileBufferSize = QXRTalvernGetTileBufferSize();
	// Computed last, since it reads the counts, the placements and the flag set above.
	psSetup->ui32Checksum = ComputeRenderTargetChecksum(psSetup);
	return psSetup;
}

// Accepts a null setup. The context must supply the allocator the setup was created with, because
// both blocks go back through its pfnFree.
extern "C" TALVERN_EXPORT void QXRTalvernDestroyRenderTargetSetup(const TALVERN_CONTEXT *psContext,
                                                                  TALVERN_RT_SETUP *psSetup)
{
	if (psContext == nullptr || psContext->pfnFree == nullptr || psSetup == nullptr) {
		return;
	}
	FreeSetup(psContext, psSetup);
}

extern "C" TALVERN_EXPORT ZEL_UINT32 QXRTalvernGetTileBufferSize(void)
{
	return TILE_BUFFER_SIZE;
}
