// Loads and stores of memory buffers, flat loads and stores, flat addresses,
// and the shared pieces of memory conversion.
#include "frontend/memory_access.h"

#include "frontend/converters.h"
#include "frontend/dest_operand.h"
#include "frontend/local_memory.h"
#include "frontend/memory_flags.h"
#include "frontend/operand_helpers.h"
#include "frontend/source_operand.h"
#include "ir/emit.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "ir/vreg.h"

// Immediate counts of the memory opcodes stay below this.
#define MAX_IMMEDIATE_COUNT 0xFFFFU
// Flat addresses of local memory have this bit in their high word.
#define FLAT_ADDRESS_LOCAL_BIT 0x20000U

// Sets no sources itself and puts the instruction in no block, so the caller must still fill in
// the address and data and append it.
INST *CreateStoreInst(ZOR_STATE *psState, const INPUT_INST *psInputInst)
{
	INST *psInst = CreateLoadStoreInst(psState, nullptr, IST);
	AddMemDepAny(psState, psInst, 6);
	// The stores below put their data in source 12 onwards, so 14 sources leave slots 12 and 13
	// for data, which matches the 8 bytes set next: two dwords.
	SetArgumentCount(psState, psInst, 14);
	SetMemLoadStoreDataSize(psState, psInst, 8);
	ApplyStoreCacheFlags(psState, psInputInst, psInst);
	return psInst;
}

void GetUniformIndex(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psOperand, ARG *psResult)
{
	// Without a relative index the result is still initialised, as an unused source, so the caller
	// can pass it on whichever path was taken.
	if (psOperand->eRelativeIndex == TVREG_RELATIVEINDEX_NONE) {
		InitInstArg(psState, ZOR_REGTYPE_UNUSEDSOURCE, 0, psResult);
		return;
	}
	ARG sIndex;
	GetRelativeIndexInDwords(psState, psBlock, psOperand, &sIndex);
	*psResult = MakeNewTempArg(psState);
	// The selected value goes into a fresh temporary; the register that supplied the index keeps
	// its own value.
	EmitInst1Src(psState, psBlock, nullptr, nullptr, ISELECT_FIRST_VALID, psResult, &sIndex);
}

// The operand slots are fixed: destination 0 and source 0 are the address, destination 1 the old
// value, source 1 the offset, source 2 the data and source 3 the compare value. The operation
// number decides which of the last three roles are filled, and a slot without a value is
// explicitly marked unused, so the instruction has the same shape for each operation.
INST *EmitLocalMemoryAtomic(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uOperation,
                            const ATOMIC_MODIFIERS *psAtomicMods, const ARG *psResult, const ARG *psAddress,
                            const ARG *psOffset, const ARG *psData, const ARG *psCompare)
{
	ZOR_ASSERT_TEXT(psAtomicMods->eBufferType == LDST_BUFFER_TYPE_LOCALM,
	                "psAtomicMods->eBufferType == LDST_BUFFER_TYPE_LOCALM");
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psInst, ILMATOM, 2);
	SetDestFromArg(psState, psInst, 0, psAddress);
	SetSrcFromArg(psState, psInst, 0, psAddress);
	SetSrcFromArg(psState, psInst, 1, psOffset);

	ZEL_BOOL bResult = psResult != nullptr ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bData = ZEL_TRUE;
	ZEL_BOOL bCompare = ZEL_FALSE;
	// Compare-exchange is the one operation that reads psCompare, so the argument may be null for
	// the others.
	if (uOperation == LMATOM_OP_CMPXCHG) {
		ZOR_ASSERT(psCompare != NULL);
		bCompare = ZEL_TRUE;
	} else if (uOperation >= LMATOM_OP_ANDNR && uOperation <= LMATOM_OP_XORNR) {
		// Operations 13 to 15 are forms of 8 to 10 that return nothing. Subtracting 13 and adding
		// 8 turns 15 into 10, LMATOM_OP_XOR. The old value is dropped even if the caller passed
		// psResult, so code that needs it must use 8 to 10.
		uOperation = uOperation - LMATOM_OP_ANDNR + LMATOM_OP_AND;
		bResult = ZEL_FALSE;
	} else if (uOperation >= 16 && uOperation <= 19) {
		// Operations 16 to 19 work without a data operand, so psData is not looked at and may be
		// null. The number itself is stored unchanged.
		bData = ZEL_FALSE;
	}
	psInst->u.psLMAtom->eOperation = uOperation;
	if (bResult) {
		SetDestFromArg(psState, psInst, 1, psResult);
	} else {
		SetDestUnused(psState, psInst, 1);
	}
	if (bData) {
		ZOR_ASSERT(psData != NULL);
		SetSrcFromArg(psState, psInst, 2, psData);
	} else {
		SetSrcUnused(psState, psInst, 2);
	}
	if (bCompare) {
		SetSrcFromArg(psState, psInst, 3, psCompare);
	} else {
		SetSrcUnused(psState, psInst, 3);
	}

	// The dependency widens with the level. Levels 0 and 1 tie the atomic to the region in uIndex,
	// 2 to 4 to any local-memory buffer, and 5 upwards also to any buffer of type 6, so that
	// accesses outside local memory are ordered against it too.
	if (psAtomicMods->eLevel < 2) {
		AddMemDep(psState, psInst, LDST_BUFFER_TYPE_LOCALM, psAtomicMods->uIndex);
	} else {
		AddMemDepAny(psState, psInst, LDST_BUFFER_TYPE_LOCALM);
		if (psAtomicMods->eLevel > 4) {
			AddMemDepAny(psState, psInst, 6);
		}
	}
	AppendInst(psState, psBlock, psInst);
	return psInst;
}

INST *LoadConstantDword(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, ZEL_UINT32 uBufferNum,
                        ZEL_UINT32 uDwordOffset, const ARG *psDynIndex, ZEL_UINT32 uExtraValue, ARG *psResult)
{
	ARG sBuffer, sNoIndex;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uBufferNum, &sBuffer);
	// EmitConstantLoad is handed an index in both cases, an immediate 0 standing for none.
	// sNoIndex lives on this stack frame, so psDynIndex may point to it just for the duration of
	// the call.
	if (psDynIndex == nullptr) {
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sNoIndex);
		psDynIndex = &sNoIndex;
	}
	return EmitConstantLoad(psState, psBlock, psBefore, uDwordOffset, &sBuffer, psDynIndex, LONG_SIZE, psResult,
	                        uExtraValue);
}

/*
 * Local-memory arrays as operands of a fence.
 */

// Calls fnVisit for every register array that holds local memory, each once:
// flat-addressed regions share one array; regions in memory have none.
template <typename VISIT>
static void ForEachLocalMemoryArray(ZOR_STATE *psState, VISIT fnVisit)
{
	const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	// With a region count of zero in psSAOffsets, local memory is a single array recorded on the
	// compute state, and asLocalMem is not consulted.
	if (psState->psSAOffsets->uLocalMemoryCount == 0) {
		ZOR_ASSERT(psCS->uLocalMemArrayIdx != ZOR_UNDEF);
		fnVisit(psCS->uLocalMemArrayIdx);
		return;
	}
	ZEL_BOOL bFlatVisited = ZEL_FALSE;
	for (ZEL_UINT32 uRegion = 0; uRegion < psCS->uLocalMemCount; uRegion++) {
		const COMPUTE_LOCAL_MEM *psLocalMem = &psCS->asLocalMem[uRegion];
		if (psLocalMem->eLocation == LOCAL_MEMORY_LOCATION_MEMORY) {
			continue;
		}
		ZOR_ASSERT_TEXT(psLocalMem->eLocation == LOCAL_MEMORY_LOCATION_UNASSIGNED ||
		                    psLocalMem->eLocation == LOCAL_MEMORY_LOCATION_LOCAL,
		                "psLocalMem->eLocation == LOCAL_MEMORY_LOCATION_MEMORY");
		// Regions that are flat addressed, not flat and flat again give two visits: the first for
		// the shared array, the second for the plain region, while the third is skipped. With a
		// single region no duplicate can arise, so the flag is left alone.
		if (psLocalMem->bFlatAddressed && psCS->uLocalMemCount > 1) {
			if (bFlatVisited) {
				continue;
			}
			bFlatVisited = ZEL_TRUE;
		}
		ZOR_ASSERT(psLocalMem->uArrayIdx != ZOR_UNDEF);
		fnVisit(psLocalMem->uArrayIdx);
	}
}

// Walks the arrays twice, first to count them and then to fill the slots. Both walks must visit
// the same arrays in the same order, otherwise slots would stay unset or be written past the
// counts. With three arrays, uFirstDest 1 and uFirstSrc 2, the instruction gets 4 destinations and
// 5 sources, and the arrays take destinations 1 to 3 and sources 2 to 4.
void AttachLocalMemoryArrays(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uFirstDest, ZEL_UINT32 uFirstSrc)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_COMPUTE) {
		return;
	}
	ZEL_UINT32 uArrays = 0;
	ForEachLocalMemoryArray(psState, [&](ZEL_UINT32) { uArrays++; });
	// The operand counts are raised before the second walk because that walk writes into the new
	// slots. Operands below uFirstDest and uFirstSrc remain the caller's business.
	SetDestCount(psState, psInst, uFirstDest + uArrays);
	SetArgumentCount(psState, psInst, uFirstSrc + uArrays);
	ZEL_UINT32 uSlot = 0;
	ForEachLocalMemoryArray(psState, [&](ZEL_UINT32 uArray) {
		SetWholeArrayDest(psState, psInst, uFirstDest + uSlot, uArray);
		SetWholeArraySrc(psState, psInst, uFirstSrc + uSlot, uArray);
		uSlot++;
	});
}

/*
 * Operand checks shared by the converters.
 */

static ZEL_UINT32 RequireImmediateSource(ZOR_STATE *psState, const INPUT_REGISTER *psSrc, const char *pszCheck)
{
	// An immediate operand carries its value in uNum, while for other types uNum is a register
	// number. Returning it without this test would turn a register number into a count or an
	// offset.
	if (psSrc->eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, pszCheck);
	}
	return psSrc->uNum;
}

// Bytes of one element of a memory value format; 0 for formats memory access refuses.
static ZEL_UINT32 MemoryElementSize(ZEL_UINT32 eFormat)
{
	switch (eFormat) {
	case TV_REGFORMAT_F32:
	case TV_REGFORMAT_I32:
	case TV_REGFORMAT_U32:
		return 4;
	case TV_REGFORMAT_F16:
	case TV_REGFORMAT_I16:
	case TV_REGFORMAT_U16:
		return 2;
	case TV_REGFORMAT_I8_UN:
	case TV_REGFORMAT_U8_UN:
		return 1;
	default:
		return 0;
	}
}

// Gives the element size in bytes and refuses runs of small elements: one U16 gives 2, two U16 are
// an error, and 20 U32 give 4. The splitting in ConvertMemLoad depends on this, since its fixed
// step of 64 bytes holds for dword elements.
static ZEL_UINT32 RequireElementSize(ZOR_STATE *psState, ZEL_UINT32 eFormat, ZEL_UINT32 uCount)
{
	ZEL_UINT32 uSize = MemoryElementSize(eFormat);
	if (uSize == 0) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "Unsupported memory element format.");
	}
	if (uSize != LONG_SIZE && uCount != 1) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "uItemSizeInBytes == LONG_SIZE || uBurstSizeInPrims == 1");
	}
	return uSize;
}

// The address pair of a memory opcode: low word from source 1, high from source 0.
static void ConvertAddressPair(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInputInst, ARG *psPair)
{
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[1], 0, &psPair[0], ZEL_FALSE, nullptr);
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], 0, &psPair[1], ZEL_FALSE, nullptr);
}

// Operands of the optional range check, converted once and then put on each access of a split load
// or store. When bPresent is false the other fields are uninitialised and must not be read.
typedef struct RANGE_CHECK_TAG {
	ZEL_BOOL bPresent;
	ARG asStart[2];
	ARG sSize;
	ZEL_UINT32 uBufferNum;
} RANGE_CHECK;

// The start address is channels 0 and 1 of source 5, the size is source 6 and the buffer number is
// source 7. Those sources are read just when the flag is set, so an instruction without it may
// leave them unfilled.
static void ConvertRangeCheck(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInputInst,
                              RANGE_CHECK *psRange)
{
	psRange->bPresent = (psInputInst->uMemoryFlags & TV_MEMFLAG_RANGE_CHECK) != 0 ? ZEL_TRUE : ZEL_FALSE;
	if (!psRange->bPresent) {
		return;
	}
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[5], 0, &psRange->asStart[0], ZEL_FALSE, nullptr);
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[5], 1, &psRange->asStart[1], ZEL_FALSE, nullptr);
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[6], 0, &psRange->sSize, ZEL_FALSE, nullptr);
	psRange->uBufferNum = RequireImmediateSource(psState, &psInputInst->asSrc[7], "Buffer number must be immediate.");
}

static void ApplyRangeCheck(ZOR_STATE *psState, INST *psInst, const RANGE_CHECK *psRange)
{
	if (!psRange->bPresent) {
		return;
	}
	SetMemStartAddrSrcs(psState, psInst, psRange->asStart);
	SetMemBufferSizeSrc(psState, psInst, &psRange->sSize);
	// The call is kept outside the assertion so that the buffer number is still set in builds
	// where assertions expand to nothing.
	ZEL_BOOL bSet = SetMemBufferNum(psState, psInst, psRange->uBufferNum);
	ZOR_ASSERT(bSet);
}

// Mask 0xC gives channel 2. An empty mask gives 0, the same answer as a mask that starts at the
// first channel.
static ZEL_UINT32 LowestChannel(ZEL_UINT32 uMask)
{
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if ((uMask >> uChan) & 1U) {
			return uChan;
		}
	}
	return 0;
}

// Element k of a run that starts at channel uFirst of psReg: register
// uNum + (uFirst + k) / 4, channel (uFirst + k) % 4. The register scan has
// sized the input registers for the run.
static ZEL_UINT32 RunElementRegister(const INPUT_REGISTER *psReg, ZEL_UINT32 uFirst, ZEL_UINT32 uElement,
                                     INPUT_REGISTER *psOut)
{
	// The sum is made in 64 bits so that a large element number cannot wrap. Starting at channel
	// 2, element 3 is position 5, which is the next register's channel 1. The copy keeps format
	// and modifiers of psReg; uNum alone is changed.
	ZEL_UINT64 uPos = static_cast<ZEL_UINT64>(uFirst) + uElement;
	*psOut = *psReg;
	psOut->uNum = static_cast<ZEL_UINT32>(psReg->uNum + uPos / 4);
	return static_cast<ZEL_UINT32>(uPos % 4);
}

/*
 * TVOP_MEMLD and TVOP_MEMST.
 */

void ConvertMemLoad(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// Splits a run of elements into loads of at most 16, which share the address pair and differ
	// in static offset and destinations. Conversion of the shared operands stays ahead of the
	// loop, so that the accesses use the same arguments.
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG asAddress[2];
	ConvertAddressPair(psState, psBlock, psInputInst, asAddress);
	// The offset counts elements, not bytes, and is signed: 0xFFFFFFFE means -2, which is -8 bytes
	// for a 4-byte format.
	ZEL_INT32 iElemOffset = static_cast<ZEL_INT32>(
	    RequireImmediateSource(psState, &psInputInst->asSrc[2], "Static offset must be immediate."));
	ZEL_UINT32 eBufferType = GetAddressSpaceBufferType(psState, &psInputInst->asSrc[3]);
	ZEL_UINT32 uCount = RequireImmediateSource(psState, &psInputInst->asSrc[4], "Element count must be immediate.");
	if (uCount == 0 || uCount >= MAX_IMMEDIATE_COUNT) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "(uBurstSize != 0) && (uBurstSize < 0xFFFF)");
	}
	RANGE_CHECK sRange;
	ConvertRangeCheck(psState, psBlock, psInputInst, &sRange);
	ZEL_UINT32 uSize = RequireElementSize(psState, psInputInst->sDest.eFormat, uCount);

	// Every access's offset must be representable as the 32-bit offset the
	// hardware adds.
	ZEL_INT64 iFirstByte = static_cast<ZEL_INT64>(iElemOffset) * uSize;
	// Offset at which the last access starts. 64 is 16 dwords of 4 bytes; smaller elements come
	// one at a time, so for them the added term is 0. A count of 40 gives 39 / 16 = 2, hence 128
	// bytes past the first access. The 64-bit arithmetic lets the test below see an overflow
	// instead of a wrapped value.
	ZEL_INT64 iLastByte = iFirstByte + 64LL * ((uCount - 1) / MAX_LOAD_BURST_SIZE);
	if (iFirstByte < INT32_MIN || iLastByte > INT32_MAX) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Memory load offset out of range.");
	}

	// The run begins at the lowest written channel and then continues through consecutive
	// channels, so gaps in the mask are not skipped.
	ZEL_UINT32 uFirstChan = LowestChannel(psInputInst->sDest.u.byMask);
	// Rounds up, so 40 elements need 3 accesses, of 16, 16 and 8 elements.
	ZEL_UINT32 uAccessCount = (uCount + MAX_LOAD_BURST_SIZE - 1) / MAX_LOAD_BURST_SIZE;
	for (ZEL_UINT32 uAccess = 0; uAccess < uAccessCount; uAccess++) {
		ZEL_UINT32 uFirstElem = uAccess * MAX_LOAD_BURST_SIZE;
		ZEL_UINT32 uElems = uCount - uFirstElem < MAX_LOAD_BURST_SIZE ? uCount - uFirstElem : MAX_LOAD_BURST_SIZE;
		ZEL_INT64 iByte = iFirstByte + 64LL * uAccess;
		// Done inside the loop and ahead of EmitLoadStore, so each piece of a split load gets its
		// own barrier before it.
		if ((psInputInst->uMemoryFlags & TV_MEMFLAG_PERSIST_3) != 0) {
			InsertMemBarrierBefore(psState, psBlock, eBufferType, nullptr);
		}
		// A negative offset travels as its 32-bit pattern, so it has to be tagged signed: -8
		// becomes 0xFFFFFFF8, which would otherwise be taken as a large positive offset.
		INST *psLoad = EmitLoadStore(psState, psBlock, nullptr, nullptr, ZEL_TRUE, 0, uElems, uSize, asAddress,
		                             static_cast<ZEL_UINT32>(iByte),
		                             iByte < 0 ? ZOR_SIGNEDNESS_SIGNED : ZOR_SIGNEDNESS_UNSIGNED, nullptr, 0,
		                             ZOR_SIGNEDNESS_UNKNOWN);
		for (ZEL_UINT32 uElem = 0; uElem < uElems; uElem++) {
			INPUT_REGISTER sReg;
			// The element number counts from the start of the whole run, not of this access. With
			// first channel 1, the first element of the second access is position 17: four
			// registers on, channel 1.
			ZEL_UINT32 uChan = RunElementRegister(&psInputInst->sDest, uFirstChan, uFirstElem + uElem, &sReg);
			ARG sDest;
			ConvertInputDestChannel(psState, psInputConv, &sReg, uChan, &sDest);
			SetDestFromArg(psState, psLoad, uElem, &sDest);
		}
		AddMemDepAny(psState, psLoad, eBufferType);
		ApplyLoadCacheFlags(psState, psInputInst, psLoad);
		psLoad->u.psLdSt->uWord7 = (psInputInst->uMemoryFlags & TV_MEMFLAG_ACCESS_FLAG) != 0 ? 1U : 0U;
		ApplyRangeCheck(psState, psLoad, &sRange);
		// The same predicate goes on each piece, so the split load takes effect or is skipped as a
		// whole.
		SetInstPredicateFromInput(psState, psLoad, psInputInst->uPredicate, 0);
	}
}

// Splits like ConvertMemLoad, but in dwords and without a static offset operand. The source order
// differs too: the count is source 2 and the data source 4, where a load has its static offset and
// its count.
void ConvertMemStore(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG asAddress[2];
	ConvertAddressPair(psState, psBlock, psInputInst, asAddress);
	ZEL_UINT32 uCount = RequireImmediateSource(psState, &psInputInst->asSrc[2], "Element count must be immediate.");
	if (uCount == 0) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "uBurstSizeInPrims > 0");
	}
	ZEL_UINT32 eBufferType = GetAddressSpaceBufferType(psState, &psInputInst->asSrc[3]);
	const INPUT_REGISTER *psData = &psInputInst->asSrc[4];
	ZEL_UINT32 uSize = RequireElementSize(psState, psData->eFormat, uCount);
	RANGE_CHECK sRange;
	ConvertRangeCheck(psState, psBlock, psInputInst, &sRange);

	// Rounds the byte count up to whole dwords, so a single 2-byte element still occupies one
	// dword source: (2 + 3) / 4 = 1. Twenty 4-byte elements make 20 dwords, stored as 16 and 4.
	ZEL_UINT64 uDwords = (static_cast<ZEL_UINT64>(uCount) * uSize + 3) / 4;
	// The low three bits of the swizzle select the channel of the first component. Values above 3
	// select something other than a register channel, from which no run of registers can continue.
	ZEL_UINT32 uFirstChan = psData->u.uSwiz & 7U;
	if (uFirstChan > 3) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Stored data must start at a register channel.");
	}
	// The swizzle has already been used to find the first channel. It is cleared in this copy so
	// that the channels computed for the run are not mapped through it a second time.
	INPUT_REGISTER sIdentity = *psData;
	sIdentity.u.uSwiz = TVREG_SWIZ_NONE;
	for (ZEL_UINT64 uFirst = 0; uFirst < uDwords; uFirst += MAX_LOAD_BURST_SIZE) {
		ZEL_UINT32 uDwordsNow = static_cast<ZEL_UINT32>(
		    uDwords - uFirst < MAX_LOAD_BURST_SIZE ? uDwords - uFirst : MAX_LOAD_BURST_SIZE);
		ARG asValue[MAX_LOAD_BURST_SIZE];
		for (ZEL_UINT32 uDword = 0; uDword < uDwordsNow; uDword++) {
			INPUT_REGISTER sReg;
			ZEL_UINT32 uChan =
			    RunElementRegister(&sIdentity, uFirstChan, static_cast<ZEL_UINT32>(uFirst) + uDword, &sReg);
			// Values are converted before the store is emitted, so that whatever the conversion
			// adds to the block comes ahead of the store that reads it.
			ConvertSourceChannel(psState, psBlock, &sReg, uChan, &asValue[uDword], ZEL_FALSE, nullptr);
		}
		INST *psStore = EmitLoadStore(psState, psBlock, nullptr, nullptr, ZEL_FALSE, 0, uDwordsNow, LONG_SIZE,
		                              asAddress, static_cast<ZEL_UINT32>(uFirst * LONG_SIZE),
		                              ZOR_SIGNEDNESS_UNSIGNED, nullptr, 0, ZOR_SIGNEDNESS_UNKNOWN);
		// The store was emitted with dword-sized data; an element of 1 or 2 bytes narrows it here,
		// or bytes beyond the element would be overwritten too. Such a store is a single piece at
		// offset 0.
		if (uSize != LONG_SIZE) {
			SetMemLoadStoreDataSize(psState, psStore, uSize);
		}
		for (ZEL_UINT32 uDword = 0; uDword < uDwordsNow; uDword++) {
			SetSrcFromArg(psState, psStore, 12 + uDword, &asValue[uDword]);
		}
		AddMemDepAny(psState, psStore, eBufferType);
		ApplyStoreCacheFlags(psState, psInputInst, psStore);
		psStore->u.psLdSt->uWord7 = (psInputInst->uMemoryFlags & TV_MEMFLAG_ACCESS_FLAG) != 0 ? 1U : 0U;
		psStore->u.psLdSt->uWord8 = (psInputInst->uMemoryFlags & TV_MEMFLAG_STORE_FLAG) != 0 ? 1U : 0U;
		ApplyRangeCheck(psState, psStore, &sRange);
		SetInstPredicateFromInput(psState, psStore, psInputInst->uPredicate, 0);
	}
}

/*
 * Flat loads and stores: the address already holds every offset.
 */

void ConvertFlatMemLoad(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// Emits exactly one load, so the burst is limited to 16 elements instead of being split. The
	// address pair is complete, hence the static offset of 0 and no range check.
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG asAddress[2];
	ConvertAddressPair(psState, psBlock, psInputInst, asAddress);
	ZEL_UINT32 uBurst = RequireImmediateSource(psState, &psInputInst->asSrc[2],
	                                           "psTVInst->asSrc[2].eType == TVREG_TYPE_IMMEDIATE");
	if (uBurst == 0 || uBurst > MAX_LOAD_BURST_SIZE) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "(uBurstSize != 0) && (uBurstSize <= MAX_LOAD_BURST_SIZE)");
	}
	ZEL_UINT32 uSize = MemoryElementSize(psInputInst->sDest.eFormat);
	if (uSize == 0) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "Unsupported memory element format.");
	}
	if (uSize != LONG_SIZE && uBurst != 1) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "uBurstSize == 1");
	}
	INST *psLoad = EmitLoadStore(psState, psBlock, nullptr, nullptr, ZEL_TRUE, 1, uBurst, uSize, asAddress, 0,
	                             ZOR_SIGNEDNESS_UNSIGNED, nullptr, 0, ZOR_SIGNEDNESS_UNKNOWN);
	for (ZEL_UINT32 uElem = 0; uElem < uBurst; uElem++) {
		INPUT_REGISTER sReg;
		// The run starts at channel 0 of the destination register, so element 5 lands in the next
		// register's channel 1.
		ZEL_UINT32 uChan = RunElementRegister(&psInputInst->sDest, 0, uElem, &sReg);
		ARG sDest;
		ConvertInputDestChannel(psState, psInputConv, &sReg, uChan, &sDest);
		SetDestFromArg(psState, psLoad, uElem, &sDest);
	}
	SetInstPredicateFromInput(psState, psLoad, psInputInst->uPredicate, 0);
	// A flat address may point into local memory or elsewhere, and which one is not known here.
	// Both dependencies are needed to keep the load in order with accesses of either kind.
	AddMemDepAny(psState, psLoad, LDST_BUFFER_TYPE_LOCALM);
	AddMemDepAny(psState, psLoad, 6);
	ApplyLoadCacheFlags(psState, psInputInst, psLoad);
}

// Counterpart of ConvertFlatMemLoad with the data in source 3. It accepts bursts of 1 to 15
// elements and passes the element size straight to EmitLoadStore, so no later narrowing is needed.
void ConvertFlatMemStore(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG asAddress[2];
	ConvertAddressPair(psState, psBlock, psInputInst, asAddress);
	ZEL_UINT32 uBurst = RequireImmediateSource(psState, &psInputInst->asSrc[2],
	                                           "psTVInst->asSrc[2].eType == TVREG_TYPE_IMMEDIATE");
	if (uBurst == 0 || uBurst >= MAX_LOAD_BURST_SIZE) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "(uBurstSize != 0) && (uBurstSize < MAX_LOAD_BURST_SIZE)");
	}
	const INPUT_REGISTER *psData = &psInputInst->asSrc[3];
	ZEL_UINT32 uSize = MemoryElementSize(psData->eFormat);
	if (uSize == 0) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Unsupported memory element format.");
	}
	if (uSize != LONG_SIZE && uBurst != 1) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "uBurstSize == 1");
	}
	ARG asValue[MAX_LOAD_BURST_SIZE];
	INPUT_REGISTER sIdentity = *psData;
	sIdentity.u.uSwiz = TVREG_SWIZ_NONE;
	for (ZEL_UINT32 uElem = 0; uElem < uBurst; uElem++) {
		INPUT_REGISTER sReg;
		ZEL_UINT32 uChan = RunElementRegister(&sIdentity, 0, uElem, &sReg);
		ConvertSourceChannel(psState, psBlock, &sReg, uChan, &asValue[uElem], ZEL_FALSE, nullptr);
	}
	INST *psStore = EmitLoadStore(psState, psBlock, nullptr, nullptr, ZEL_FALSE, 1, uBurst, uSize, asAddress, 0,
	                              ZOR_SIGNEDNESS_UNSIGNED, nullptr, 0, ZOR_SIGNEDNESS_UNKNOWN);
	for (ZEL_UINT32 uElem = 0; uElem < uBurst; uElem++) {
		SetSrcFromArg(psState, psStore, 12 + uElem, &asValue[uElem]);
	}
	SetInstPredicateFromInput(psState, psStore, psInputInst->uPredicate, 0);
	AddMemDepAny(psState, psStore, LDST_BUFFER_TYPE_LOCALM);
	AddMemDepAny(psState, psStore, 6);
	// Only the memory order: the load cache flags would give a store the
	// loads' default cache mode and persistence.
	SetC11MemoryOrder(psState, psInputInst, psStore);
}

/*
 * Flat addresses.
 */

static ZEL_UINT32 RequireSingleChannel(ZOR_STATE *psState, const INPUT_REGISTER *psDest)
{
	// Clearing the lowest set bit must leave nothing: 4 & 3 is 0 and passes, 6 & 5 is 4 and is
	// refused. The limit of 8 keeps the bit within the four channels.
	ZEL_UINT32 uMask = psDest->u.byMask;
	if (uMask == 0 || (uMask & (uMask - 1)) != 0 || uMask > 8) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "A flat address is written to one channel of each destination.");
	}
	return GetSingleChannelIndex(psState, uMask);
}

// Writes the low word to sDest and the high word to sDest2. TVOP_MKFLAT_ADRS starts from a
// local-memory region and an offset and leaves the work to IMKFLATADRS; any other opcode arriving
// here already has an address pair and just gets the local bit added.
void ConvertMakeFlatAddress(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ZEL_UINT32 uLowChan = RequireSingleChannel(psState, &psInputInst->sDest);
	ZEL_UINT32 uHighChan = RequireSingleChannel(psState, &psInputInst->sDest2);
	if (psInputInst->eOpCode == TVOP_MKFLAT_ADRS) {
		if (psInputInst->asSrc[0].eType != TVREG_TYPE_IMMEDIATE) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psTVInst->asSrc[0].eType == TVREG_TYPE_IMMEDIATE");
		}
		if (psInputInst->asSrc[0].uNum != TALVERN_ADDRESS_SPACE_LOCAL) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psTVInst->asSrc[0].uNum == TALVERN_ADDRESS_SPACE_LOCAL");
		}
		if (psInputInst->asSrc[1].eType != TVREG_TYPE_IMMEDIATE) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "sLocalMemId.eType == TVREG_TYPE_IMMEDIATE");
		}
		// Rebuilds the immediate region number as a local-memory operand at element 0 with no
		// index, the form GetLocalMemoryRegister needs to find the region's array and its offset
		// there. The region number moves to uArrayTag, so uNum must be reset or it would count as
		// an element.
		INPUT_REGISTER sLocal = psInputInst->asSrc[1];
		sLocal.eType = TVREG_TYPE_LOCAL;
		sLocal.uArrayTag = psInputInst->asSrc[1].uNum;
		sLocal.uNum = 0;
		sLocal.eRelativeIndex = TVREG_RELATIVEINDEX_NONE;
		ZEL_UINT32 uArray, uOffset;
		GetLocalMemoryRegister(psState, &sLocal, 0, &uArray, &uOffset);
		INST *psInst = AllocateInst(psState, nullptr);
		SetOpcodeAndDestCount(psState, psInst, IMKFLATADRS, 2);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 1);
		SetArraySrc(psState, psInst, 1, uArray, uOffset);
		// IMKFLATADRS keeps no source modifiers: the offset goes in as a plain argument.
		ARG sOffsetArg;
		ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[2], 0, &sOffsetArg, ZEL_FALSE, nullptr);
		SetSrcFromArg(psState, psInst, 2, &sOffsetArg);
		ARG sHigh, sLow;
		ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest2, uHighChan, &sHigh);
		ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uLowChan, &sLow);
		// IMKFLATADRS has the high word as destination 0 and the low word as destination 1, the
		// reverse of sDest and sDest2.
		SetDestFromArg(psState, psInst, 0, &sHigh);
		SetDestFromArg(psState, psInst, 1, &sLow);
		AppendInst(psState, psBlock, psInst);
		return;
	}
	ARG sLowSrc, sHighSrc, sLow, sHigh, sBit;
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[1], 0, &sLowSrc, ZEL_FALSE, nullptr);
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], 0, &sHighSrc, ZEL_FALSE, nullptr);
	ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uLowChan, &sLow);
	EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sLow, &sLowSrc);
	ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest2, uHighChan, &sHigh);
	// The low word was copied unchanged; the bit belongs to the high word, where 0x1 becomes
	// 0x20001. With OR, a high word that already has the bit stays as it is, which an addition
	// would not ensure.
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, FLAT_ADDRESS_LOCAL_BIT, &sBit);
	EmitInst2Src(psState, psBlock, nullptr, nullptr, IOR, &sHigh, &sHighSrc, &sBit);
}
