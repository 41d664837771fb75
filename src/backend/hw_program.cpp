// The output program builder.
#include "backend/hw_program.h"

#include <algorithm>
#include <cstring>

#include "backend/asm.h"
#include "backend/finalise.h"
#include "backend/layout.h"
#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/source_line_costs.h"
#include "cfg/walk.h"
#include "hw/hw_inst.h"
#include "ir/in_reg_const.h"
#include "ir/inst_types.h"
#include "ir/saprog_result.h"
#include "ir/scratch_area.h"
#include "ir/shader_state.h"

namespace {

// Buffer room per instruction and per block: an instruction encodes to at
// most four words, a label to none.
constexpr ZEL_UINT64 HW_BYTES_PER_RECORD = HWASM_MAX_DWORDS * LONG_SIZE;
// Required alignment, in bytes, of the main and coefficient-update entry offsets; LayoutPrograms
// asserts it.
constexpr ZEL_UINT32 DVQ_PDSINST_DOUT_FIELDS_DOUTU_EXE_OFF_ALIGNSIZE = 4U;
// The count of temporaries shared by all samples must be a multiple of this; SetTemporaryCounts
// asserts it.
constexpr ZEL_UINT32 DVQ_ZORINST_PHAS_COMMON_TEMP_ALLOCATION_GRANULARITY = 4U;
// Upper limit of the channel count recorded for a sampler, and the count charged for an IGROUP14
// that counts its sampler.
constexpr ZEL_UINT32 CHANS_PER_REGISTER = 4U;
// Width of one sampler's field in auSamplerChannels, which puts eight samplers in a 32-bit word.
constexpr ZEL_UINT32 SAMPLER_CHANNEL_BITS = 4U;
// Iterated input components: ZOR_MAXIMUM_VARYINGS x VECTOR_LENGTH.
constexpr ZEL_UINT64 ZOR_ITERATED_INPUT_COMPONENTS = 256U;
// A merged iteration covers at most four components, the size of the source group it must stay in.
constexpr ZEL_UINT32 ITERATION_MERGE_MAX_COUNT = 4U;
// Bounds the inputs joined to the first one. Inputs with at least one component reach the
// component limit sooner, so this bound matters for inputs whose count is 0, which would otherwise
// join without end.
constexpr ZEL_UINT32 ITERATION_MERGE_MAX_JOINED = 4U;
// Costs stop at the largest 32-bit value and do not wrap around to a small one.
constexpr ZEL_UINT64 LINE_COST_SATURATED = 0xFFFFFFFFU;
// A call count of -1 means "not computed": counts stop just below it.
constexpr ZEL_UINT64 CALL_COUNT_SATURATED = 0xFFFFFFFEU;
// Largest destination offset that MapMemoryConstants may hand to an entry.
constexpr ZEL_UINT32 MEM_CONST_DEST_LIMIT = 0xFFFFU;

// uHwFlags bits and the state flags they report.
#define HW_FLAG_DISCARD 0x1U
#define HW_FLAG_DEPTH_OUTPUT 0x2U
#define HW_FLAG_COVERAGE_MASK_OUTPUT 0x4U
#define HW_FLAG_GS_INSTANCE_READ 0x8U
#define HW_FLAG_PRIMITIVE_ID_READ 0x10U
#define HW_FLAG_STATE_0x100 0x20U
#define HW_FLAG_PHASE_PLACED 0x40U
#define HW_FLAG_PROGRAM_END 0x80U
#define HW_FLAG_LOCAL_MEMORY_SPILLED 0x100U
#define HW_FLAG_WARNING_PRINTED 0x200U
#define HW_FLAG_NEEDS_FEEDBACK 0x400U
#define HW_FLAG_EMPTY_MAIN_PROGRAM 0x10000U
#define HW_FLAG_QUADDERIV_PLACED 0x20000U
#define HW_FLAG_MSAA_OUTPUTS_UNMERGED 0x40000U
#define HW_FLAG_FIRST_PHASE 0x80000U
#define HW_FLAG_SAMPLES 0x100000U
#define HW_FLAG_MEMORY_BARRIERS 0x200000U

// A state flag no pass sets yet; the output record reports it.
#define ZOR_FLAGS_REPORTED_0x100 0x100U

// One row copies one state bit to one output bit. ComputeHwFlags tests uStateBit in the chosen
// state word and sets uHwBit when it is there, so the two bit positions are independent.
typedef struct HW_FLAG_ROW_TAG {
	// 0: uFlags, 1: uFlags2.
	ZEL_UINT32 uWord;
	ZEL_UINT32 uStateBit;
	ZEL_UINT32 uHwBit;
} HW_FLAG_ROW;

// Output bits that do not mirror a single bit of uFlags or uFlags2 have no row: program end,
// printed warning, first phase, samples and memory barriers are worked out in ComputeHwFlags.
const HW_FLAG_ROW g_asHwFlagRows[] = {
    {0, ZOR_FLAGS_PS_DISCARD, HW_FLAG_DISCARD},
    {0, ZOR_FLAGS_PS_DEPTH_OUTPUT, HW_FLAG_DEPTH_OUTPUT},
    {0, ZOR_FLAGS_PS_COVERAGE_MASK_OUTPUT, HW_FLAG_COVERAGE_MASK_OUTPUT},
    {0, ZOR_FLAGS_REPORTED_0x100, HW_FLAG_STATE_0x100},
    {0, ZOR_FLAGS_PHASE_PLACED, HW_FLAG_PHASE_PLACED},
    {0, ZOR_FLAGS_QUADDERIV_PLACED, HW_FLAG_QUADDERIV_PLACED},
    {1, ZOR_FLAGS2_GS_INSTANCE_READ, HW_FLAG_GS_INSTANCE_READ},
    {1, ZOR_FLAGS2_PRIMITIVE_ID_READ, HW_FLAG_PRIMITIVE_ID_READ},
    {1, ZOR_FLAGS2_LOCAL_MEMORY_SPILLED, HW_FLAG_LOCAL_MEMORY_SPILLED},
    {1, ZOR_FLAGS2_EMPTY_MAIN_PROGRAM, HW_FLAG_EMPTY_MAIN_PROGRAM},
    {1, ZOR_FLAGS2_PS_NEEDS_FEEDBACK, HW_FLAG_NEEDS_FEEDBACK},
    {1, ZOR_FLAGS2_MSAA_OUTPUTS_UNMERGED, HW_FLAG_MSAA_OUTPUTS_UNMERGED},
};

// Where each word of a mapping entry comes from, per source format.
typedef enum LOAD_WORD_TAG : ZEL_UINT32 {
	LOAD_WORD_ZERO,
	LOAD_WORD_SRC,
	// The source value again, but asserted to fit in 16 bits.
	LOAD_WORD_SRC_LOW16,
	LOAD_WORD_BUFFER,
	LOAD_WORD_ALL_ONES,
} LOAD_WORD;

// Says whether a load format may be used and which value goes into each of the entry's two source
// words; aeWords[0] fills auSrc[0] and aeWords[1] fills auSrc[1].
typedef struct LOAD_FORMAT_ROW_TAG {
	ZEL_BOOL bValid;
	LOAD_WORD aeWords[2];
} LOAD_FORMAT_ROW;

// The row index is the load format's number, so rows must not be reordered. For source 20 in
// buffer 3, format 0 gives the words 20 and 3, format 2 gives 3 and 20, and format 1 gives 20 and
// 0. Formats 6 to 9 use neither the source nor the buffer.
const LOAD_FORMAT_ROW g_asLoadFormats[TALVERN_CONST_FORMAT_COUNT] = {
    /* 0 F32 */ {ZEL_TRUE, {LOAD_WORD_SRC_LOW16, LOAD_WORD_BUFFER}},
    /* 1 literal */ {ZEL_TRUE, {LOAD_WORD_SRC, LOAD_WORD_ZERO}},
    /* 2 */ {ZEL_TRUE, {LOAD_WORD_BUFFER, LOAD_WORD_SRC}},
    /* 3 */ {ZEL_TRUE, {LOAD_WORD_ALL_ONES, LOAD_WORD_SRC}},
    /* 4 */ {ZEL_FALSE, {LOAD_WORD_ZERO, LOAD_WORD_ZERO}},
    /* 5 */ {ZEL_TRUE, {LOAD_WORD_BUFFER, LOAD_WORD_SRC}},
    /* 6 */ {ZEL_TRUE, {LOAD_WORD_ZERO, LOAD_WORD_ZERO}},
    /* 7 */ {ZEL_TRUE, {LOAD_WORD_ZERO, LOAD_WORD_ZERO}},
    /* 8 */ {ZEL_TRUE, {LOAD_WORD_ZERO, LOAD_WORD_ZERO}},
    /* 9 */ {ZEL_TRUE, {LOAD_WORD_ZERO, LOAD_WORD_ZERO}},
    /* 10 */ {ZEL_TRUE, {LOAD_WORD_ALL_ONES, LOAD_WORD_SRC}},
};

// In-register constant format (INREGISTER_CONST_FORMAT_*) -> load format.
#define NO_LOAD_FORMAT ZOR_UNDEF
// Indexed by the in-register format's number. For example, index 4 gives load format 5 and index
// 13 gives 10. The positions holding NO_LOAD_FORMAT are refused by ConstFormatToLoadFormat.
const ZEL_UINT32 g_auConstLoadFormat[] = {
    TALVERN_CONST_FORMAT_NONE, 0, 1, 2, 5, 3, 4, 6, 7, NO_LOAD_FORMAT, NO_LOAD_FORMAT, NO_LOAD_FORMAT, 8, 10, 9,
};

} // namespace

/*
 * Services of the builder.
 */

void CountBlockInsts(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvCount)
{
	(void)psState;
	*static_cast<ZEL_UINT64 *>(pvCount) += psBlock->uInstCount;
}

// Two checks guard the lookup: the format must lie inside the table, and its entry must name a
// load format. A format added to the in-register list needs an entry here before a constant of
// that kind can be mapped.
ZEL_UINT32 ConstFormatToLoadFormat(ZOR_STATE *psState, ZEL_UINT32 eFormat)
{
	ZOR_ASSERT(eFormat < sizeof(g_auConstLoadFormat) / sizeof(g_auConstLoadFormat[0]));
	ZOR_ASSERT(g_auConstLoadFormat[eFormat] != NO_LOAD_FORMAT);
	return g_auConstLoadFormat[eFormat];
}

// Single gate for load formats: one that is out of range, or whose row is marked invalid such as
// format 4, stops here before its words are used.
static const LOAD_FORMAT_ROW *GetLoadFormatRow(ZOR_STATE *psState, ZEL_UINT32 eSrcFormat)
{
	ZOR_ASSERT_TEXT(eSrcFormat < TALVERN_CONST_FORMAT_COUNT && g_asLoadFormats[eSrcFormat].bValid,
	                "eSrcFormat == TALVERN_CONST_FORMAT_F32");
	return &g_asLoadFormats[eSrcFormat];
}

ZEL_UINT32 ConstLoadEntryCount(ZOR_STATE *psState, ZEL_UINT32 eSrcFormat)
{
	// Called for its check alone; the row is not needed. The result of 1 has to agree with
	// WriteConstLoadEntry, which fills one entry per call, because MapMemoryConstants sizes its
	// array with this number.
	GetLoadFormatRow(psState, eSrcFormat);
	return 1;
}

// Returns the position after the entry written, so callers chain the calls and finally compare the
// pointer with the end of their array. The caller guarantees that psEntry lies inside that array.
CONST_LOAD_ENTRY *WriteConstLoadEntry(ZOR_STATE *psState, ZEL_UINT32 uDest, ZEL_UINT32 uBuffer, ZEL_UINT32 uSrc,
                                      ZEL_UINT32 eSrcFormat, ZEL_UINT32 uCount, CONST_LOAD_ENTRY *psEntry)
{
	const LOAD_FORMAT_ROW *psRow = GetLoadFormatRow(psState, eSrcFormat);
	// A run of several dwords in one entry is possible for F32 only. Other formats need one entry
	// per dword, each with a count of 1.
	ZOR_ASSERT_TEXT(eSrcFormat == TALVERN_CONST_FORMAT_F32 || uCount == 1,
	                "eSrcFormat == TALVERN_CONST_FORMAT_F32 || uCount == 1");
	for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
		ZEL_UINT32 uValue = 0;
		// The row picks a value for each word: with LOAD_WORD_BUFFER the buffer number is stored,
		// with LOAD_WORD_ALL_ONES neither argument is.
		switch (psRow->aeWords[uWord]) {
		case LOAD_WORD_ZERO: uValue = 0; break;
		case LOAD_WORD_SRC: uValue = uSrc; break;
		case LOAD_WORD_SRC_LOW16:
			// A 16-bit field is refused a value it cannot hold rather than cut.
			ZOR_ASSERT(uSrc <= 0xFFFFU);
			uValue = uSrc;
			break;
		case LOAD_WORD_BUFFER: uValue = uBuffer; break;
		case LOAD_WORD_ALL_ONES: uValue = 0xFFFFFFFFU; break;
		}
		psEntry->auSrc[uWord] = uValue;
	}
	psEntry->uDest = uDest;
	psEntry->eSrcFormat = eSrcFormat;
	psEntry->uCount = uCount;
	return psEntry + 1;
}

// Stand-in: the reaching definitions, line program rows and debug image of the debug information
static void RequireNoDebugTables(ZOR_STATE *psState)
{
	// LayoutPrograms checks this before anything is placed and GenerateHwProgram checks it twice
	// more, so the record's debug image stays empty.
	ZOR_ASSERT(psState->psDwarfState == NULL);
}

// A zero-filled array from the context, which the output record owns.
template <typename T>
static T *AllocHwArray(ZOR_STATE *psState, ZEL_UINT64 uCount, const char *pszFailure)
{
	// Zero elements give nullptr without calling the allocator. A null array in the record
	// therefore goes with a count of 0 and is no failure.
	if (uCount == 0U) {
		return nullptr;
	}
	const ZEL_UINT64 uBytes = uCount * sizeof(T);
	// The division undoes the multiplication and exposes a product that wrapped in 64 bits. The
	// second test is needed because the context's allocator takes a 32-bit size.
	if (uBytes / sizeof(T) != uCount || uBytes > 0xFFFFFFFFULL) {
		ZOR_USER_ERROR(TV_ERR_NO_MEMORY, pszFailure);
	}
	TALVERN_CONTEXT *psContext = psState->psContext;
	// The memory comes from the context's allocator and not from the compile's pool that
	// ZorAllocArray uses, since the record outlives the working arrays.
	void *pvArray = psContext->pfnAlloc(psContext->pvAllocHandle, static_cast<ZEL_UINT32>(uBytes));
	if (pvArray == nullptr) {
		ZOR_USER_ERROR(TV_ERR_NO_MEMORY, pszFailure);
	}
	std::memset(pvArray, 0, static_cast<size_t>(uBytes));
	return static_cast<T *>(pvArray);
}

/*
 * Code buffers and layout.
 */

static ZEL_UINT64 FuncRecordCount(ZOR_STATE *psState, FUNC *psFunc)
{
	// Each block counts as one record for its label in addition to its instructions: 3 blocks with
	// 10 instructions together give 13 records.
	ZEL_UINT64 uCount = psFunc->sCfg.uNumBlocks;
	DoOnCfgBlocks(psState, &psFunc->sCfg, nullptr, CountBlockInsts, ZEL_TRUE, &uCount);
	return uCount;
}

// Turns records into the largest size they can encode to. The product is formed in 64 bits so that
// a program too big for a 32-bit size is reported and not given a buffer that is too small.
static ZEL_UINT32 CodeBufferBytes(ZOR_STATE *psState, ZEL_UINT64 uRecords, const char *pszFailure)
{
	const ZEL_UINT64 uBytes = uRecords * HW_BYTES_PER_RECORD;
	if (uBytes > 0xFFFFFFFFULL) {
		ZOR_USER_ERROR(TV_ERR_NO_MEMORY, pszFailure);
	}
	return static_cast<ZEL_UINT32>(uBytes);
}

static void AllocCodeBuffers(ZOR_STATE *psState, TALVERN_HW *psHw, LAYOUT_PROGRAM *psMain, LAYOUT_PROGRAM *psSecondary)
{
	static const char s_szMainFailure[] = "Failed to alloc space for ZOR code";
	static const char s_szSecondaryFailure[] = "Failed to alloc space for SA-update ZOR code";
	ZEL_UINT64 uMainRecords = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		// All functions but the constant program share the main buffer, including called functions
		// and the coefficient-update program. The size is an upper bound taken from the present
		// instruction counts, so instructions added after this point have no room reserved.
		if (psFunc != psState->psConstCalcProg) {
			uMainRecords += FuncRecordCount(psState, psFunc);
		}
	}
	psMain->uBufferSize = CodeBufferBytes(psState, uMainRecords, s_szMainFailure);
	psHw->puMainCode = AllocHwArray<ZEL_UINT32>(psState, psMain->uBufferSize / LONG_SIZE, s_szMainFailure);
	psMain->puCode = psHw->puMainCode;

	FUNC *psSecondaryFunc = psState->psConstCalcProg;
	// Without a constant program, or with an empty one, puCode stays null. LayoutPrograms takes
	// that null as the sign to skip the secondary program.
	if (psSecondaryFunc != nullptr && !IsEmptyProgram(psSecondaryFunc)) {
		psSecondary->uBufferSize =
		    CodeBufferBytes(psState, FuncRecordCount(psState, psSecondaryFunc), s_szSecondaryFailure);
		psHw->puSecondaryCode =
		    AllocHwArray<ZEL_UINT32>(psState, psSecondary->uBufferSize / LONG_SIZE, s_szSecondaryFailure);
		// The working program and the output record point at the same buffer, so what the layout
		// assembles is already in its final place.
		psSecondary->puCode = psHw->puSecondaryCode;
	}
}

static void RaiseSamplerChannels(ZOR_STATE *psState, TALVERN_HW *psHw, ZEL_UINT32 uSamplerIdx,
                                 ZEL_UINT32 uChannelsRead)
{
	// A count above 4 is refused; the four-bit field could hold it, but a sampler read returns no
	// more channels than a register has.
	ZOR_ASSERT_TEXT(uChannelsRead <= CHANS_PER_REGISTER, "uChannelsRead <= CHANS_PER_REGISTER");
	ZEL_UINT32 uFirst = uSamplerIdx;
	ZEL_UINT32 uLast = uSamplerIdx;
	// Sampler -1: any sampler may be read.
	if (uSamplerIdx == ZOR_UNDEF) {
		uFirst = 0;
		uLast = TV_MAX_SAMPLERS - 1U;
	}
	ZOR_ASSERT_TEXT(uLast < TV_MAX_SAMPLERS, "uSamplerIdx < TV_MAX_SAMPLERS");
	for (ZEL_UINT32 uSampler = uFirst; uSampler <= uLast; uSampler++) {
		// Finds the sampler's field: sampler 9 starts at bit 36, which is word 1, shift 4.
		const ZEL_UINT32 uBit = uSampler * SAMPLER_CHANNEL_BITS;
		ZEL_UINT32 *puWord = &psHw->auSamplerChannels[uBit / 32U];
		const ZEL_UINT32 uShift = uBit % 32U;
		// The field keeps the largest count seen. A later read of fewer channels changes nothing,
		// so the order in which instructions are visited does not matter.
		if (((*puWord >> uShift) & 0xFU) < uChannelsRead) {
			*puWord = (*puWord & ~(0xFU << uShift)) | (uChannelsRead << uShift);
		}
	}
}

static void SamplerChannelsCallback(ZOR_STATE *psState, INST *psInst, void *pvHw)
{
	TALVERN_HW *psHw = static_cast<TALVERN_HW *>(pvHw);
	// IGROUP14 keeps its data in a different parameter record from the sample instructions, so the
	// opcode must be tested before u is read. It counts as a read of all four channels, and only
	// when bCountSampler is set.
	if (psInst->eOpcode == IGROUP14) {
		const GROUP14_PARAMS *psParams = psInst->u.psGroup14;
		if (psParams->bCountSampler != 0U) {
			RaiseSamplerChannels(psState, psHw, psParams->uSamplerIndex, CHANS_PER_REGISTER);
		}
		return;
	}
	const SMP_PARAMS *psParams = psInst->u.psSmp;
	RaiseSamplerChannels(psState, psHw, psParams->uTextureNum, psParams->uChannelCount);
}

static void CountSamplerChannels(ZOR_STATE *psState, TALVERN_HW *psHw)
{
	static const IOPCODE s_aeSamplers[] = {ISMP, ISMPGRAD, ISMPBIAS, ISMPLOD, IGROUP14};
	// The fields must start at 0 because RaiseSamplerChannels compares with what is already there.
	std::memset(psHw->auSamplerChannels, 0, sizeof(psHw->auSamplerChannels));
	ForAllInstsWithOpcodes(psState, sizeof(s_aeSamplers) / sizeof(s_aeSamplers[0]), s_aeSamplers,
	                       SamplerChannelsCallback, psHw);
}

static void LayoutFunction(ZOR_STATE *psState, LAYOUT_STATE *psLayout, FUNC *psFunc)
{
	// Blocks are placed in the same LayoutBlockOrder that FixLayoutOrder applied.
	// AddBlockEndBranches left out branches on the strength of that order, so a different one here
	// would let blocks fall through to the wrong successor.
	DoOnCfgBlocks(psState, &psFunc->sCfg, LayoutBlockOrder, LayoutBlock, ZEL_TRUE, psLayout);
}

// The four programs are compared by pointer; one that does not exist is null and matches no
// function.
static ZEL_BOOL IsProgramFragment(ZOR_STATE *psState, const FUNC *psFunc)
{
	return (psFunc == psState->psMainFirstFragment || psFunc == psState->psMainLastFragment ||
	        psFunc == psState->psCoeffUpdateProg || psFunc == psState->psConstCalcProg)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Called functions, the most recently created first, then the main
// program's fragments and the coefficient-update program.
static void LayoutMainProgram(ZOR_STATE *psState, LAYOUT_STATE *psLayout, LAYOUT_PROGRAM *psMain)
{
	psLayout->psProg = psMain;
	ZEL_UINT32 uCalled = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		// The same test is used for counting here and for filling below. If the two ever differed,
		// the fill could run past the array.
		uCalled += (psFunc->pchDesc == nullptr && !IsProgramFragment(psState, psFunc)) ? 1U : 0U;
	}
	FUNC **apsCalled = ZorAllocArray<FUNC *>(psState, uCalled);
	ZEL_UINT32 uFill = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		if (psFunc->pchDesc == nullptr && !IsProgramFragment(psState, psFunc)) {
			apsCalled[uFill++] = psFunc;
		}
	}
	// Labels are given out at creation.
	std::sort(apsCalled, apsCalled + uCalled, [](const FUNC *psA, const FUNC *psB) { return psA->uLabel > psB->uLabel; });
	// The order follows the labels and not the list: called functions with labels 2, 7 and 4 are
	// laid out as 7, 4, 2.
	for (ZEL_UINT32 i = 0; i < uCalled; i++) {
		LayoutFunction(psState, psLayout, apsCalled[i]);
	}
	ZorFreeArray(psState, &apsCalled, uCalled);

	ZOR_ASSERT(psState->psMainFirstFragment != NULL && psState->psMainLastFragment != NULL);
	LayoutFunction(psState, psLayout, psState->psMainFirstFragment);
	// With a single fragment both pointers name the same function, which must not be laid out
	// twice.
	if (psState->psMainLastFragment != psState->psMainFirstFragment) {
		LayoutFunction(psState, psLayout, psState->psMainLastFragment);
	}
	if (psState->psCoeffUpdateProg != nullptr) {
		// Under TV_NOENDFLAG, AppendProgramEnds returns before giving this program its end, so the
		// two may not occur together.
		ZOR_ASSERT((psState->uCompilerFlags & TV_NOENDFLAG) == 0);
		LayoutFunction(psState, psLayout, psState->psCoeffUpdateProg);
	}
	// Assembly starts once all the functions of this program have been laid out.
	AssembleLayout(psState, psLayout, psMain);
}

static ZEL_UINT32 BlockAddressInWords(ZOR_STATE *psState, const LAYOUT_STATE *psLayout, const CODEBLOCK *psBlock)
{
	return BlockAddress(psState, psLayout, psBlock) / LONG_SIZE;
}

// The entries of a switch's table hold branch offsets from the jump, in words.
static void FillJumpTable(ZOR_STATE *psState, const LAYOUT_STATE *psLayout, const JUMP_TABLE_ENTRY *psJump)
{
	const CODEBLOCK *psBlock = psJump->psBlock;
	// Only a switch whose bExecPred is set is expected to have recorded a jump here.
	ZOR_ASSERT(psBlock != NULL && psBlock->eType == CBTYPE_SWITCH && psBlock->u.sSwitch.bExecPred);
	const ZEL_UINT32 uJumpOffsetInBytes = psJump->uAddressInBytes;
	ZOR_ASSERT_TEXT((uJumpOffsetInBytes % LONG_SIZE) == 0, "(uJumpOffsetInBytes % LONG_SIZE) == 0");
	// The jump's own address is the origin of every entry. Addresses count in bytes and entries in
	// words, which is why the alignment is checked first.
	const ZEL_UINT32 uJump = uJumpOffsetInBytes / LONG_SIZE;
	const CODEBLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
	const CODEBLOCK_SWITCH_SH *psTable = &psSwitch->sSH;
	ZOR_ASSERT(psTable->uSuccAddrConstRegCount != 0 && psTable->apsSuccAddrConstReg != NULL);
	// Values no case names go to the default; without one no value reaches
	// them, and they go to the first successor.
	const ZEL_UINT32 uDefault = psSwitch->uDefaultSucc != ZOR_UNDEF ? psSwitch->uDefaultSucc : 0U;
	ZOR_ASSERT(uDefault < psBlock->uNumSuccs);
	// The difference is unsigned and wraps for a target before the jump: a jump at word 20 and a
	// target at word 12 give 0xFFFFFFF8, which is -8 in two's complement.
	const ZEL_UINT32 uDefaultOffset = BlockAddressInWords(psState, psLayout, psBlock->asSuccs[uDefault].psDest) - uJump;
	// All entries are first set to the default, then the cases overwrite their own. The format
	// changes to a literal at the same time, so BuildConstantMapping, which runs later, reads a
	// finished number in uNum. The assertion also catches an entry that is filled twice.
	for (ZEL_UINT32 uEntry = 0; uEntry < psTable->uSuccAddrConstRegCount; uEntry++) {
		DRIVER_CONST *psConst = psTable->apsSuccAddrConstReg[uEntry];
		ZOR_ASSERT_TEXT(psConst->eFormat == INREGISTER_CONST_FORMAT_JUMP_TABLE_ENTRY,
		                "psConst->eFormat == INREGISTER_CONST_FORMAT_JUMP_TABLE_ENTRY");
		psConst->eFormat = INREGISTER_CONST_FORMAT_LITERAL;
		psConst->uNum = uDefaultOffset;
	}
	for (ZEL_UINT32 uCase = 0; uCase < psSwitch->uNumCases; uCase++) {
		// Cases are sorted: the first value is the smallest.
		const ZEL_UINT32 uEntry = psSwitch->auCaseValues[uCase] - psSwitch->auCaseValues[0];
		// The last entry is never a case and keeps the default. Cases 5, 6 and 9 use entries 0, 1
		// and 4, entries 2 and 3 stay at the default, and the table must have at least 6 entries.
		ZOR_ASSERT(uEntry < psTable->uSuccAddrConstRegCount - 1U);
		const ZEL_UINT32 uSucc = psSwitch->auCaseSuccs[uCase];
		ZOR_ASSERT(uSucc < psBlock->uNumSuccs);
		psTable->apsSuccAddrConstReg[uEntry]->uNum =
		    BlockAddressInWords(psState, psLayout, psBlock->asSuccs[uSucc].psDest) - uJump;
	}
}

// The load before the phase change gets the distance to the sample-rate
// fragment, patched in place at the length it was laid out with.
static void PatchPhaseLoad(ZOR_STATE *psState, const LAYOUT_STATE *psLayout, const TALVERN_HW *psHw, INST *psPhas)
{
	ZOR_ASSERT(g_psInstDesc[psPhas->eOpcode].eType == ZOR_INST_TYPE_PHAS);
	INST *psLoad = psPhas->u.psPhas->psLoadInst;
	// The load and the phase change must refer to each other. A load paired with another phase
	// change would receive the wrong distance.
	ZOR_ASSERT(psLoad != NULL && psLoad->eOpcode == ILOAD_PHAS_OFFSET && psLoad->u.psLoadPHASOffset->psPHASInst == psPhas);
	ZOR_ASSERT((psState->uFlags2 & ZOR_FLAGS2_SPLITCALC) != 0);
	const FUNC *psLast = psState->psMainLastFragment;
	ZOR_ASSERT(psLast != psState->psMainFirstFragment && psLast->eProgram == PROGRAM_MAIN_SAMPLERATE);
	// The layout must have met both instructions and noted their places; ZOR_UNDEF means that it
	// did not.
	ZOR_ASSERT(psLayout->uPHASOffsetInBytes != ZOR_UNDEF && psLayout->uLoadPHASOffsetInBytes != ZOR_UNDEF &&
	           psLayout->uLoadPHASLengthInBytes != ZOR_UNDEF);
	const ZEL_UINT32 uPHASAddressInDwords = psLayout->uPHASOffsetInBytes / LONG_SIZE;
	const ZEL_UINT32 uNextPhaseAddressInDwords = BlockAddressInWords(psState, psLayout, psLast->sCfg.psEntry);
	// The fragment has to lie after the phase change, otherwise the unsigned distance would wrap.
	// LayoutMainProgram provides for this by placing the last fragment behind the first.
	ZOR_ASSERT_TEXT(uNextPhaseAddressInDwords > uPHASAddressInDwords,
	                "uNextPhaseAddressInDwords > uPHASAddressInDwords");

	ISA_INST_RECORD sRecord;
	std::memset(&sRecord, 0, sizeof(sRecord));
	// The instruction is encoded again from its intermediate form, since its first encoding was
	// made before the distance was known.
	EncodeInstruction(psState, nullptr, psLoad, &sRecord);
	ZOR_ASSERT(sRecord.sInst.uInstType == ISA_CTRL && sRecord.sInst.u.sCTRLInst.OP == ISA_CTRL_OP_LIMM);
	// With the phase change at word 16 and the fragment at word 40, the immediate becomes 24.
	sRecord.sInst.u.sCTRLInst.IMM32 = uNextPhaseAddressInDwords - uPHASAddressInDwords;
	// The hint asks for the length, in words, that the load took in the layout. A shorter or
	// longer form would shift or overwrite the code that follows it.
	sRecord.uFormHint = psLayout->uLoadPHASLengthInBytes / LONG_SIZE;
	// Encoded aside first: the patch must take exactly the room it was given.
	ZEL_UINT32 auWords[HWASM_MAX_DWORDS];
	ZEL_UINT32 uError = WELKOASM_ERROR_SUCCESS;
	const ZEL_INT32 iOutSizeInDwords = HwAsm_EncodeInstToDwords(&sRecord, auWords, &uError);
	ZOR_ASSERT_TEXT(uError == WELKOASM_ERROR_SUCCESS, "uAsmError == WELKOASM_ERROR_SUCCESS");
	ZOR_ASSERT_TEXT(iOutSizeInDwords > 0 && static_cast<ZEL_UINT32>(iOutSizeInDwords) * LONG_SIZE ==
	                                            psLayout->uLoadPHASLengthInBytes,
	                "(uOutSizeInDwords * LONG_SIZE) == psLayout->uLoadPHASLengthInBytes");
	// Both offset and length lie within the assembled code, checked in 64 bits before anything is
	// copied. uMainCodeSizeInBytes must already be set by then.
	ZOR_ASSERT(static_cast<ZEL_UINT64>(psLayout->uLoadPHASOffsetInBytes) + psLayout->uLoadPHASLengthInBytes <=
	           psHw->uMainCodeSizeInBytes);
	std::memcpy(&psHw->puMainCode[psLayout->uLoadPHASOffsetInBytes / LONG_SIZE], auWords,
	            psLayout->uLoadPHASLengthInBytes);
}

// Steps 5 to 12: both programs laid out and assembled, jump tables and the
// phase load patched, entry offsets, sizes and counts stored.
static void LayoutPrograms(ZOR_STATE *psState, TALVERN_HW *psHw, LAYOUT_PROGRAM *psMain,
                           LAYOUT_PROGRAM *psSecondary)
{
	// One layout state serves both programs, so block addresses and recorded jumps of the main
	// program are still at hand after the secondary one has been placed.
	LAYOUT_STATE sLayout;
	InitLayoutState(psState, &sLayout, psHw);
	RequireNoDebugTables(psState);
	LayoutMainProgram(psState, &sLayout, psMain);
	// The size is stored right after assembly because PatchPhaseLoad checks its copy against it.
	psHw->uMainCodeSizeInBytes = psMain->uSizeInBytes;
	psHw->uMainInstCount = psMain->uInstCount;

	FUNC *psSecondaryFunc = psState->psConstCalcProg;
	// Without a secondary buffer this step is skipped, and the sizes, the count and the entry
	// offset keep the zeros they were initialised with.
	if (psSecondary->puCode != nullptr) {
		// From here on the layout places code in the secondary program, so the main program must
		// be complete.
		sLayout.psProg = psSecondary;
		LayoutFunction(psState, &sLayout, psSecondaryFunc);
		AssembleLayout(psState, &sLayout, psSecondary);
		psSecondary->uEntryOffsetInBytes = BlockAddress(psState, &sLayout, psSecondaryFunc->sCfg.psEntry);
		psHw->uSecondaryCodeSizeInBytes = psSecondary->uSizeInBytes;
		psHw->uSecondaryInstCount = psSecondary->uInstCount;
	}

	// Switches of either program may have recorded a jump, so the tables are filled once both have
	// been laid out.
	for (const JUMP_TABLE_ENTRY *psJump = sLayout.psJumpTableHead; psJump != nullptr; psJump = psJump->psNext) {
		FillJumpTable(psState, &sLayout, psJump);
	}

	psMain->uEntryOffsetInBytes = BlockAddress(psState, &sLayout, psState->psMainFirstFragment->sCfg.psEntry);
	// ZOR_UNDEF tells the reader of the record that there is no coefficient-update program; 0
	// would be a valid offset.
	psMain->uCoeffUpdateEntryOffsetInBytes =
	    psState->psCoeffUpdateProg != nullptr ? BlockAddress(psState, &sLayout, psState->psCoeffUpdateProg->sCfg.psEntry)
	                                          : ZOR_UNDEF;

	// Each phase change in the opcode's list has its load patched; without one the loop does
	// nothing.
	for (ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[IPHAS].psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		PatchPhaseLoad(psState, &sLayout, psHw, INST_FROM_OPCODE_ENTRY(psEntry));
	}

	// Block addresses come from the layout state, so all the offsets above have to be read before
	// it is freed.
	FreeLayoutState(psState, &sLayout);
	ZOR_ASSERT_TEXT((psMain->uEntryOffsetInBytes % DVQ_PDSINST_DOUT_FIELDS_DOUTU_EXE_OFF_ALIGNSIZE) == 0,
	                "(sMainProg.uEntryOffsetInBytes % DVQ_PDSINST_DOUT_FIELDS_DOUTU_EXE_OFF_ALIGNSIZE) == 0");
	ZOR_ASSERT(psMain->uCoeffUpdateEntryOffsetInBytes == ZOR_UNDEF ||
	           (psMain->uCoeffUpdateEntryOffsetInBytes % DVQ_PDSINST_DOUT_FIELDS_DOUTU_EXE_OFF_ALIGNSIZE) == 0);
	// The constant program must start at the first byte of its buffer.
	ZOR_ASSERT_TEXT(psSecondary->uEntryOffsetInBytes == 0, "sConstCalcProg.uEntryOffsetInBytes == 0");
	psHw->uMainEntryOffsetInBytes = psMain->uEntryOffsetInBytes;
	psHw->uCoeffUpdateEntryOffsetInBytes = psMain->uCoeffUpdateEntryOffsetInBytes;
}

/*
 * Iterations and shader words.
 */

static ZEL_BOOL IsMergeableIterationType(ZEL_UINT32 eType)
{
	// Other iteration types always form an entry of their own in ForMergedIterations.
	return (eType == TALVERN_ITERATION_TYPE_VARYING || eType == TALVERN_ITERATION_TYPE_VARYING1 ||
	        eType == TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// The input that continues psPrev's source and destination runs within
// psFirst's group of four, or NULL. Merging is done on the output only: the
// inputs stay as the state holds them.
static const PIXELSHADER_INPUT *NextJoiningInput(const PIXELSHADER_INPUT *psFirst, const PIXELSHADER_INPUT *psPrev,
                                                 ZEL_UINT64 uMergedCount, ZEL_UINT32 uJoined)
{
	// Ends the group at the join limit or at the end of the list. Only the direct neighbour is
	// looked at, so two inputs that would fit together but are separated by another one are not
	// merged.
	if (uJoined >= ITERATION_MERGE_MAX_JOINED || psPrev->sListEntry.psNext == nullptr) {
		return nullptr;
	}
	const PIXELSHADER_INPUT *psNext = PIXELSHADER_INPUT_FROM_ENTRY(psPrev->sListEntry.psNext);
	// All conditions must hold. Take a first input with source 4, coefficient set 10 and count 2:
	// a next one with source 6, set 12 and count 1 joins and makes 3 components. One with source 8
	// does not, because 8 / 4 is 2 while 4 / 4 is 1. The sums are 64-bit so that a wrapped value
	// cannot pass as a continuation.
	const ZEL_BOOL bJoins =
	    (psNext->eIterationType == psFirst->eIterationType && psNext->uFlags == psFirst->uFlags &&
	     psNext->uSrcStart / 4U == psFirst->uSrcStart / 4U &&
	     static_cast<ZEL_UINT64>(psPrev->uSrcStart) + psPrev->uCoeffSetCount == psNext->uSrcStart &&
	     static_cast<ZEL_UINT64>(psPrev->uCoeffSetIndex) + psPrev->uCoeffSetCount == psNext->uCoeffSetIndex &&
	     uMergedCount + psNext->uCoeffSetCount <= ITERATION_MERGE_MAX_COUNT)
	        ? ZEL_TRUE
	        : ZEL_FALSE;
	return bJoins ? psNext : nullptr;
}

// Walks the merged iteration list: fnEntry gets each entry's first input
// and its merged count. Returns the entry count.
template <typename F>
static ZEL_UINT32 ForMergedIterations(const PIXELSHADER_STATE *psPS, F &&fnEntry)
{
	// The walk changes nothing in the list, so two walks over the same state give the same
	// entries. BuildIterationList depends on that when it counts first and fills afterwards.
	ZEL_UINT32 uEntries = 0;
	const ZOR_LIST_ENTRY *psEntry = psPS->sInputList.psHead;
	while (psEntry != nullptr) {
		const PIXELSHADER_INPUT *psFirst = PIXELSHADER_INPUT_FROM_ENTRY(psEntry);
		const PIXELSHADER_INPUT *psLast = psFirst;
		ZEL_UINT64 uCount = psFirst->uCoeffSetCount;
		if (IsMergeableIterationType(psFirst->eIterationType)) {
			ZEL_UINT32 uJoined = 0;
			// Each joined input becomes the new last one, and the next candidate has to continue
			// from it, while type, flags and source group are still compared with the first.
			for (const PIXELSHADER_INPUT *psNext; (psNext = NextJoiningInput(psFirst, psLast, uCount, uJoined)) != nullptr;
			     uJoined++) {
				uCount += psNext->uCoeffSetCount;
				psLast = psNext;
			}
		}
		fnEntry(psFirst, uCount);
		uEntries++;
		// Continues after the last joined input, so no input appears in two entries.
		psEntry = psLast->sListEntry.psNext;
	}
	return uEntries;
}

static void BuildIterationList(ZOR_STATE *psState, TALVERN_HW *psHw)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_PIXEL || psState->sShader.psPS->sInputList.psHead == nullptr) {
		return;
	}
	const PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	// The first walk does nothing per entry and only yields the array size; the second fills the
	// array.
	const ZEL_UINT32 uEntries = ForMergedIterations(psPS, [](const PIXELSHADER_INPUT *, ZEL_UINT64) {});
	psHw->psIterations = AllocHwArray<TALVERN_ITERATION>(psState, uEntries, "Error creating iteration list");
	psHw->uIterationCount = uEntries;
	TALVERN_ITERATION *psOut = psHw->psIterations;
	ForMergedIterations(psPS, [&](const PIXELSHADER_INPUT *psFirst, ZEL_UINT64 uCount) {
		// A merged point sprite entry must begin at component 0, so a run that starts later is
		// refused.
		ZOR_ASSERT(psFirst->eIterationType != TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD || psFirst->uSrcStart == 0);
		*psOut++ = TALVERN_ITERATION{psFirst->eIterationType, psFirst->uCoeffSetIndex, psFirst->uSrcStart,
		                             static_cast<ZEL_UINT32>(uCount)};
	});
}

static void SetBitRange(ZOR_STATE *psState, ZEL_UINT32 *auBits, ZEL_UINT64 uBitCount, ZEL_UINT32 uFirst,
                        ZEL_UINT32 uCount)
{
	// The range is checked in 64 bits before the loop, which keeps both the bit index and the loop
	// bound from wrapping. A range from bit 30 with count 4 sets bits 30 and 31 of word 0 and bits
	// 0 and 1 of word 1.
	ZOR_ASSERT(static_cast<ZEL_UINT64>(uFirst) + uCount <= uBitCount);
	for (ZEL_UINT32 uBit = uFirst; uBit < uFirst + uCount; uBit++) {
		auBits[uBit / 32U] |= 1U << (uBit % 32U);
	}
}

static void SetShaderWords(ZOR_STATE *psState, TALVERN_HW *psHw)
{
	switch (psState->psSAOffsets->eShaderType) {
	case ZOR_SHADERTYPE_PIXEL:
		// Reads the merged list, so BuildIterationList must have run. Only entries of type VARYING
		// mark their components; the other types appear in the list but not in this mask.
		for (ZEL_UINT32 i = 0; i < psHw->uIterationCount; i++) {
			const TALVERN_ITERATION *psIteration = &psHw->psIterations[i];
			if (psIteration->eIterationType == TALVERN_ITERATION_TYPE_VARYING) {
				SetBitRange(psState, psHw->auIteratedInputs, ZOR_ITERATED_INPUT_COMPONENTS, psIteration->uSrcStart,
				            psIteration->uCount);
			}
		}
		// The word is reported as 0 when there are no iterations, whatever the state holds.
		psHw->auShaderWords[0] = psHw->uIterationCount != 0 ? psState->sShader.psPS->uIterationWord : 0U;
		break;
	case ZOR_SHADERTYPE_COMPUTE:
		psHw->auShaderWords[0] = psState->sShader.psCS->uWord0;
		psHw->auShaderWords[1] = psState->sShader.psCS->uWord1;
		psHw->uComputeWord = psState->sShader.psCS->uWord2;
		break;
	default:
		break;
	}
}

// The private scratch area of every instance, and the local memory before it.
static void SetMemorySize(ZOR_STATE *psState, TALVERN_HW *psHw)
{
	static const char s_szTooLarge[] = "Private memory too large.";
	const ZEL_UINT64 uScratchDwords = psState->uPrivateScratchAreaSizeInDwords;
	// The total includes the prefix. It is computed in 64 bits and refused when it does not fit
	// the record's 32-bit field.
	const ZEL_UINT64 uBytes = ScratchAreaSizeInBytes(uScratchDwords, psState->uPrivateScratchPrefixInDwords);
	if (uBytes > 0xFFFFFFFFULL) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, s_szTooLarge);
	}
	psHw->uMemorySizeInBytes = static_cast<ZEL_UINT32>(uBytes);
	DRIVER_CONST *psSizeConst = psState->psScratchSizeConst;
	if (psSizeConst != nullptr) {
		// The constant was created without a value and is completed here once, without the prefix.
		// It must become a literal before BuildConstantMapping converts its format into a mapping
		// entry.
		ZOR_ASSERT(psSizeConst->eFormat == INREGISTER_CONST_FORMAT_UNDEF);
		const ZEL_UINT64 uScratchBytes = ScratchAreaSizeInBytes(uScratchDwords, 0);
		if (uScratchBytes > 0xFFFFFFFFULL) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, s_szTooLarge);
		}
		psSizeConst->eFormat = INREGISTER_CONST_FORMAT_LITERAL;
		psSizeConst->uNum = static_cast<ZEL_UINT32>(uScratchBytes);
	}
}

static void SetOutputRegisterCount(ZOR_STATE *psState, TALVERN_HW *psHw)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	if (IsVertexGeneratorShader(psState)) {
		const VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
		// With more than one stream, stream 0 reports the main count and stream n goes to position
		// n - 1 of the extra counts, so stream 1 is found at index 0.
		if (psParams->eShaderType == ZOR_SHADERTYPE_GEOMETRY && psVS->uStreamCount > 1U) {
			psHw->uOutputRegisterCount = psVS->auStreamOutputRegCounts[0];
			for (ZEL_UINT32 uStream = 1; uStream < TV_GS_MAX_STREAM_COUNT; uStream++) {
				psHw->auExtraOutputRegisterCounts[uStream - 1U] = psVS->auStreamOutputRegCounts[uStream];
			}
		} else {
			psHw->uOutputRegisterCount = psVS->uVertexShaderOutputRegCount;
		}
		return;
	}
	const TALVERN_RT_SETUP *psMRT = psParams->psMRTSetup;
	// A pixel shader without a render-target setup, like the other shader types that get this far,
	// keeps the count of 0 from the cleared record.
	if (psParams->eShaderType != ZOR_SHADERTYPE_PIXEL || psMRT == nullptr) {
		return;
	}
	ZEL_UINT64 uCount = 0;
	for (ZEL_UINT32 uTarget = 0; uTarget < psMRT->ui32NumRenderTargets; uTarget++) {
		const TALVERN_MRT_RESOURCE *psTarget = &psMRT->psResources[uTarget];
		if (psTarget->eRenderTargetDest != TV_RT_OUTPUT_REGISTERS) {
			continue;
		}
		// Registers up to and including the last one the target occupies.
		const ZEL_UINT64 uEndByte =
		    static_cast<ZEL_UINT64>(psTarget->u.sOutputRegisters.ui32StartByteOffset) + psTarget->ui32IntermediateSizeInBytes;
		// The byte end is rounded up to whole registers. With four-byte registers, a target at
		// register 2 with start byte 4 and size 8 ends at byte 12, which is 3 registers, so the
		// count is 5. The maximum is taken rather than a sum, so targets may share registers and
		// gaps are included.
		uCount = std::max(uCount, psTarget->u.sOutputRegisters.ui32RegisterIndex + (uEndByte + LONG_SIZE - 1U) / LONG_SIZE);
	}
	ZOR_ASSERT_TEXT(uCount <= psMRT->ui32NumOutputRegisters, "psHw->uOutputRegisterCount <= psMRT->ui32NumOutputRegisters");
	psHw->uOutputRegisterCount = static_cast<ZEL_UINT32>(uCount);
}

/*
 * Constant-buffer mapping.
 */

// The lists of the explicit-range buffers, which describe their registers
// from the shared-register layout's record rather than per constant.
static ZEL_BOOL IsExplicitRangeConstList(ZEL_UINT32 uList)
{
	// Both bounds belong to the range. MapExplicitRangeList subtracts the first bound to find the
	// buffer's layout record.
	return (uList >= ZOR_EXPLICIT_RANGE_FIRST_BUFFER && uList <= ZOR_EXPLICIT_RANGE_LAST_BUFFER) ? ZEL_TRUE : ZEL_FALSE;
}

static void MapMemoryConstants(ZOR_STATE *psState, const ZOR_CONST_BUFFER *psBuffer, ZEL_UINT32 uBuffer,
                               TALVERN_CONST_BUFFER_MAP *psMap)
{
	// The first pass counts entries and the second writes them. Both derive the number of entries
	// from bPerDword in the same way, and the final assertion compares the results.
	ZEL_UINT64 uEntries = 0;
	for (const ZOR_LIST_ENTRY *psEntry = psBuffer->sMemConstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const MEM_CONST_LOAD *psLoad = MEM_CONST_LOAD_FROM_ENTRY(psEntry);
		uEntries += static_cast<ZEL_UINT64>(ConstLoadEntryCount(psState, psLoad->eSrcFormat)) *
		            (psLoad->bPerDword ? psLoad->uCount : 1U);
	}
	ZOR_ASSERT(uEntries <= 0xFFFFFFFFULL);
	psMap->psMemConsts = AllocHwArray<CONST_LOAD_ENTRY>(psState, uEntries, "Error creating memory constant mapping table");
	psMap->uMemConstCount = static_cast<ZEL_UINT32>(uEntries);
	CONST_LOAD_ENTRY *psNextEntry = psMap->psMemConsts;
	// Destinations are handed out without gaps in list order. A per-dword load of 3 followed by a
	// plain load of 2 gives entries at 0, 1 and 2 with count 1 each and one at 3 with count 2,
	// which makes 4 entries. Changing the list's order would change where constants land.
	ZEL_UINT64 uDest = 0;
	for (const ZOR_LIST_ENTRY *psEntry = psBuffer->sMemConstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const MEM_CONST_LOAD *psLoad = MEM_CONST_LOAD_FROM_ENTRY(psEntry);
		// A range kept as one node may still give each dword an entry.
		const ZEL_UINT32 uEntriesOfLoad = psLoad->bPerDword ? psLoad->uCount : 1U;
		const ZEL_UINT32 uCountPerEntry = psLoad->bPerDword ? 1U : psLoad->uCount;
		for (ZEL_UINT32 uEntry = 0; uEntry < uEntriesOfLoad; uEntry++) {
			// The destination offset is a 16-bit field: refused rather than cut.
			ZOR_ASSERT(uDest <= MEM_CONST_DEST_LIMIT);
			psNextEntry = WriteConstLoadEntry(psState, static_cast<ZEL_UINT32>(uDest), uBuffer, psLoad->uSrc + uEntry,
			                                  psLoad->eSrcFormat, uCountPerEntry, psNextEntry);
			uDest += uCountPerEntry;
		}
	}
	ZOR_ASSERT(psNextEntry == psMap->psMemConsts + psMap->uMemConstCount);
	psMap->auBufferWords[0] = psBuffer->auMapWords[0];
	psMap->auBufferWords[1] = psBuffer->auMapWords[1];
}

// The shared register a driver-loaded constant lands in.
static ZEL_UINT32 ConstSharedRegister(ZOR_STATE *psState, const DRIVER_CONST *psConst)
{
	// A constant may have a fixed register on the way in, on the way out, or both. A missing one
	// is replaced by the other, so the comparison below matters when both exist: they must name
	// the same register.
	const SAPROG_RESULT *psResult = psConst->psResult;
	ZOR_ASSERT(psResult != NULL && (psResult->psOutFixedReg != NULL || psResult->psInFixedReg != NULL));
	const FIXED_REG *psOut = psResult->psOutFixedReg != nullptr ? psResult->psOutFixedReg : psResult->psInFixedReg;
	const FIXED_REG *psIn = psResult->psInFixedReg != nullptr ? psResult->psInFixedReg : psResult->psOutFixedReg;
	ZOR_ASSERT(psOut->sPReg.uType == psIn->sPReg.uType && psOut->sPReg.uNumber == psIn->sPReg.uNumber);
	return psOut->sPReg.uNumber;
}

// Jump-table layout constants get no mapping entry. The counting pass in BuildConstantMapping and
// the writing pass in MapRegisterConstants share this test so that their numbers agree.
static ZEL_BOOL IsMappedRegisterConst(const DRIVER_CONST *psConst)
{
	return psConst->eFormat != INREGISTER_CONST_FORMAT_JUMP_TABLE_LAYOUT ? ZEL_TRUE : ZEL_FALSE;
}

// uCount must be the number of constants that pass the filter below for this list. It sizes the
// array, and the assertions check it before each write and again at the end.
static void MapRegisterConstants(ZOR_STATE *psState, ZEL_UINT32 uList, ZEL_UINT32 uCount, ZEL_UINT32 uOffset,
                                 TALVERN_CONST_BUFFER_MAP *psMap, TALVERN_HW *psHw)
{
	psMap->psRegConsts = AllocHwArray<CONST_LOAD_ENTRY>(psState, uCount, "Error creating register constant mapping table");
	psMap->uRegConstCount = uCount;
	CONST_LOAD_ENTRY *psNextEntry = psMap->psRegConsts;
	for (const ZOR_LIST_ENTRY *psEntry = psState->sConstCalcProg.sInRegisterConstList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const DRIVER_CONST *psConst = DRIVER_CONST_FROM_ENTRY(psEntry);
		if (!IsMappedRegisterConst(psConst) || GetBufferListForSharedRegister(psState, psConst) != uList) {
			continue;
		}
		const ZEL_UINT32 uRegister = ConstSharedRegister(psState, psConst);
		ZOR_ASSERT(uRegister >= uOffset);
		ZOR_ASSERT(psNextEntry < psMap->psRegConsts + uCount);
		// The entry's destination is relative to the start of the in-register constants: shared
		// register 12 with an offset of 8 is stored as 4.
		psNextEntry = WriteConstLoadEntry(psState, uRegister - uOffset, psConst->uSrcBuffer, psConst->uNum,
		                                  ConstFormatToLoadFormat(psState, psConst->eFormat), 1, psNextEntry);
	}
	ZOR_ASSERT(psNextEntry == psMap->psRegConsts + uCount);
	// Adds to a total over all lists, so the field must be 0 before the first one.
	psHw->uInRegisterConstCount += uCount;
}

// An explicit-range buffer's entries: the run of its constants, which the
// driver loads in dword order from the first register, and, when the buffer
// is read from memory, the register pair of its base address.
static void MapExplicitRangeList(ZOR_STATE *psState, ZEL_UINT32 uList, ZEL_UINT32 uOffset,
                                 TALVERN_CONST_BUFFER_MAP *psMap, TALVERN_HW *psHw)
{
	const ZOR_EXPLICIT_CONST_BUFFER *psLayout = &psState->asExplicitConstBuffer[uList - ZOR_EXPLICIT_RANGE_FIRST_BUFFER];
	DRIVER_CONST *const *apsBase = psState->asConstantBuffer[uList].apsBaseConst;
	const DRIVER_CONST *psFirst =
	    psLayout->sConstList.psHead != nullptr ? DRIVER_CONST_FROM_EXPLICIT_ENTRY(psLayout->sConstList.psHead) : nullptr;
	// The pair is written only when the layout asks for it and the first base constant exists. The
	// second one is then required, as the loop below asserts.
	const ZEL_BOOL bBase = psLayout->bNeedsBaseConsts && apsBase[0] != nullptr ? ZEL_TRUE : ZEL_FALSE;
	// One entry for the run, however long it is, and one for each word of the base address, so at
	// most 3.
	const ZEL_UINT32 uCount = (psFirst != nullptr ? 1U : 0U) + (bBase ? 2U : 0U);
	if (uCount == 0) {
		return;
	}
	// An F32 entry holds its source in 16 bits, which WriteConstLoadEntry asserts. The size
	// depends on the shader, so it is reported here as a user error first.
	if (psFirst != nullptr && psFirst->uNum > 0xFFFFU) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Too many constant-buffer dwords for the constant mapping table.");
	}
	psMap->psRegConsts = AllocHwArray<CONST_LOAD_ENTRY>(psState, uCount, "Error creating register constant mapping table");
	psMap->uRegConstCount = uCount;
	CONST_LOAD_ENTRY *psNextEntry = psMap->psRegConsts;
	if (psFirst != nullptr) {
		// The run's length is the number of nodes in the list, and its start is the source of the
		// first node.
		ZEL_UINT32 uRunLength = 0;
		for (const ZOR_LIST_ENTRY *psEntry = psLayout->sConstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			uRunLength++;
		}
		const ZEL_UINT32 uStart = psLayout->uExplicitConstStartOffset;
		ZOR_ASSERT(uStart != ZOR_UNDEF && uStart >= uOffset);
		psNextEntry = WriteConstLoadEntry(psState, uStart - uOffset, uList, psFirst->uNum, TALVERN_CONST_FORMAT_F32,
		                                  uRunLength, psNextEntry);
	}
	if (bBase) {
		const ZEL_UINT32 uBase = psLayout->uBaseAddressRegister;
		ZOR_ASSERT(uBase != ZOR_UNDEF && uBase >= uOffset);
		for (ZEL_UINT32 uWord = 0; uWord < 2U; uWord++) {
			const DRIVER_CONST *psConst = apsBase[uWord];
			// The two words of the address must sit in neighbouring shared registers, in order.
			ZOR_ASSERT(psConst != NULL && ConstSharedRegister(psState, psConst) == uBase + uWord);
			psNextEntry = WriteConstLoadEntry(psState, uBase + uWord - uOffset, uList, psConst->uNum,
			                                  ConstFormatToLoadFormat(psState, psConst->eFormat), 1, psNextEntry);
		}
	}
	ZOR_ASSERT(psNextEntry == psMap->psRegConsts + uCount);
	psHw->uInRegisterConstCount += uCount;
}

static void BuildConstantMapping(ZOR_STATE *psState, TALVERN_HW *psHw)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	// A limit of 0 means there is no room for in-register constants, and the offset is then
	// ZOR_UNDEF. The mapping functions assert that each register is at least the offset, so a
	// constant that exists all the same is stopped there.
	const ZEL_UINT32 uOffset = psParams->uInRegisterConstantLimit != 0 ? psParams->uInRegisterConstantOffset : ZOR_UNDEF;
	psHw->psConstBufferSets = AllocHwArray<TALVERN_CONST_BUFFER_SET>(psState, 1, "Error creating a set of constant buffers");
	psHw->uConstBufferSetCount = 1;
	TALVERN_CONST_BUFFER_SET *psSet = &psHw->psConstBufferSets[0];
	psSet->uInRegisterConstantOffset = uOffset;
	psSet->uConstSharedRegCount = psState->sConstCalcProg.uConstSharedRegCount;
	psHw->uInRegisterConstantOffset = uOffset;

	// Counts the constants of each buffer list in one pass, so that MapRegisterConstants can
	// allocate an array of the exact size.
	ZEL_UINT32 auRegConsts[ZOR_CONSTBUFFERID_COUNT] = {};
	for (const ZOR_LIST_ENTRY *psEntry = psState->sConstCalcProg.sInRegisterConstList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const DRIVER_CONST *psConst = DRIVER_CONST_FROM_ENTRY(psEntry);
		if (IsMappedRegisterConst(psConst)) {
			auRegConsts[GetBufferListForSharedRegister(psState, psConst)]++;
		}
	}
	for (ZEL_UINT32 uList = 0; uList < TV_CONST_BUFFER_MAP_COUNT; uList++) {
		TALVERN_CONST_BUFFER_MAP *psMap = &psSet->asBuffers[uList];
		// Explicit-range lists are handled entirely by their own function; the count gathered for
		// them above is not used.
		if (IsExplicitRangeConstList(uList)) {
			MapExplicitRangeList(psState, uList, uOffset, psMap, psHw);
			continue;
		}
		// Lists past the real constant buffers have no memory constants and receive register
		// constants only.
		if (uList < TV_CONSTBUFFERID_COUNT) {
			MapMemoryConstants(psState, &psState->asConstantBuffer[uList], uList, psMap);
		}
		MapRegisterConstants(psState, uList, auRegConsts[uList], uOffset, psMap, psHw);
	}
}

/*
 * Flags, register maps and counts.
 */

static ZEL_UINT32 ComputeHwFlags(ZOR_STATE *psState)
{
	ZEL_UINT32 uHwFlags = 0;
	for (const HW_FLAG_ROW &sRow : g_asHwFlagRows) {
		const ZEL_UINT32 uWord = sRow.uWord == 0 ? psState->uFlags : psState->uFlags2;
		uHwFlags |= (uWord & sRow.uStateBit) != 0 ? sRow.uHwBit : 0U;
	}
	// The sense is reversed here: the output bit reports that an end is present, the compile flag
	// that it is absent.
	uHwFlags |= (psState->uCompilerFlags & TV_NOENDFLAG) == 0 ? HW_FLAG_PROGRAM_END : 0U;
	uHwFlags |= psState->bWarningPrinted ? HW_FLAG_WARNING_PRINTED : 0U;
	uHwFlags |= (psState->uCompilerFlags2 & TV2_FIRST_PHASE) != 0 ? HW_FLAG_FIRST_PHASE : 0U;
	static const IOPCODE s_aeSamples[] = {ISMP, ISMPBIAS, ISMPLOD, ISMPGRAD, IGROUP14};
	// The bit is set for an IGROUP14 whether or not bCountSampler is set, so it can be on while
	// all the sampler channel fields are 0.
	for (IOPCODE eOpcode : s_aeSamples) {
		uHwFlags |= AnyInstWithOpcode(psState, eOpcode) ? HW_FLAG_SAMPLES : 0U;
	}
	uHwFlags |= AnyInstWithOpcode(psState, IMEMBARRIER) ? HW_FLAG_MEMORY_BARRIERS : 0U;
	return uHwFlags;
}

// uRegCount bits of auFrom, the words past them cleared.
static void CopyRegisterBits(ZOR_STATE *psState, ZEL_UINT32 *auTo, ZEL_UINT32 uWords, const ZEL_UINT32 *auFrom,
                             ZEL_UINT32 uRegCount)
{
	// The caller's register count must fit the target. Whole words are copied: 40 registers take 2
	// words, and the upper 24 bits of the second are passed on as they stand in the source.
	ZOR_ASSERT(uRegCount <= uWords * 32U);
	const ZEL_UINT32 uUsedWords = (uRegCount + 31U) / 32U;
	for (ZEL_UINT32 uWord = 0; uWord < uWords; uWord++) {
		auTo[uWord] = uWord < uUsedWords ? auFrom[uWord] : 0U;
	}
}

static void CopyRegisterUsage(ZOR_STATE *psState, TALVERN_HW *psHw)
{
	switch (psState->psSAOffsets->eShaderType) {
	case ZOR_SHADERTYPE_VERTEX: {
		const VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
		psHw->u.auVertexWords[0] = psVS->aui64VertexWords[0];
		psHw->u.auVertexWords[1] = psVS->aui64VertexWords[1];
		// The state's input map is reported under either packing flag. Without them each entry is
		// written as ZOR_UNDEF, because the zeros of the cleared record would read as a mapping to
		// input 0.
		const ZEL_BOOL bPacked = (psState->uCompilerFlags2 & (TV2_PACK_VERTEX_INPUTS | TV2_PROCESS_VI_USE_AND_PACK)) != 0;
		for (ZEL_UINT32 i = 0; i < sizeof(psHw->asVertexInputMap) / sizeof(psHw->asVertexInputMap[0]); i++) {
			psHw->asVertexInputMap[i] = bPacked ? psVS->asVertexInputMap[i] : TALVERN_VERTEX_INPUT_MAP_ENTRY{ZOR_UNDEF, 0, {}};
		}
		break;
	}
	case ZOR_SHADERTYPE_COMPUTE: {
		const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
		// The target has four words of 32 bits, so 128 registers at most; the link masks below
		// have eight words and hold 256.
		ZOR_ASSERT_TEXT(psCS->uCount <= 32U * 4U, "uRegCount <= ARRAY_SIZE(psHw->auInputRegistersUsed)");
		CopyRegisterBits(psState, psHw->u.auInputRegistersUsed, 4, psCS->auInputRegistersUsed, psCS->uCount);
		break;
	}
	case ZOR_SHADERTYPE_PIXEL: {
		const PIXELSHADER_STATE *psPS = psState->sShader.psPS;
		ZOR_ASSERT_TEXT(psPS->uLinkInRegCount <= 32U * 8U && psPS->uLinkOutRegCount <= 32U * 8U,
		                "uRegCount <= ARRAY_SIZE(psHw->auLinkInRegistersUsed)");
		CopyRegisterBits(psState, psHw->auLinkInRegistersUsed, 8, psPS->auLinkInRegistersUsed, psPS->uLinkInRegCount);
		CopyRegisterBits(psState, psHw->auLinkOutRegistersUsed, 8, psPS->auLinkOutRegistersUsed, psPS->uLinkOutRegCount);
		break;
	}
	default:
		break;
	}
}

static void SetTemporaryCounts(ZOR_STATE *psState, TALVERN_HW *psHw)
{
	const ZOR_HW_REGS *psHWRegs = &psState->sHWRegs;
	psHw->uSecondaryTemporaryRegisterCount = psHWRegs->auHwTempCount[PROGRAM_SECONDARY];
	psHw->uCoeffUpdateTemporaryRegisterCount = psHWRegs->auHwTempCount[PROGRAM_LOCAL_MEMORY_UPDATE];
	const ZEL_UINT32 uMainCount = psHWRegs->auHwTempCount[PROGRAM_MAIN];
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	// No phase runs per sample here, so the main program's count is the answer. uPerPixelTempCount
	// then keeps the ZOR_UNDEF that GenerateHwProgram stored before the call.
	if (psParams->eShaderType != ZOR_SHADERTYPE_PIXEL ||
	    psState->sShader.psPS->eMSAASecondPhaseMode == ZOR_MSAA_MODE_PIXEL) {
		psHw->uTemporaryRegisterCount = uMainCount;
		return;
	}
	// The last phase runs per sample: the common temporaries once, the rest
	// once per sample.
	const ZEL_UINT32 uPerPixelTempCount = psHWRegs->uNumCommonTemporaryRegisters;
	ZOR_ASSERT_TEXT((uPerPixelTempCount % DVQ_ZORINST_PHAS_COMMON_TEMP_ALLOCATION_GRANULARITY) == 0,
	                "(uPerPixelTempCount % DVQ_ZORINST_PHAS_COMMON_TEMP_ALLOCATION_GRANULARITY) == 0");
	const ZEL_UINT32 uSampleRateCount = psHWRegs->auHwTempCount[PROGRAM_MAIN_SAMPLERATE];
	ZOR_ASSERT_TEXT(uSampleRateCount >= uPerPixelTempCount,
	                "psState->sHWRegs.uSampleRateTemporaryRegisterCount >= uPerPixelTempCount");
	const ZEL_UINT64 uSamples = psParams->uSampleCount;
	ZOR_ASSERT(uSamples != 0);
	// With 8 common temporaries, 20 in the sample-rate phase and 4 samples, this gives 8 + 12 * 4
	// = 56. The assertion above keeps the difference from wrapping.
	ZEL_UINT64 uTotal = uPerPixelTempCount + (uSampleRateCount - static_cast<ZEL_UINT64>(uPerPixelTempCount)) * uSamples;
	// The earlier phase uses the same registers, so the total may not be below its need.
	uTotal = std::max(uTotal, static_cast<ZEL_UINT64>(uMainCount));
	// Rounds the part after the common temporaries up to a multiple of the sample count, so that
	// each sample gets the same share. If the main count were 61, the remaining 53 would become 56
	// and the total 64; the 56 of the example above stays as it is.
	uTotal = uPerPixelTempCount + (uTotal - uPerPixelTempCount + uSamples - 1U) / uSamples * uSamples;
	if (uTotal > 0xFFFFFFFFULL) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Too many temporaries for the sample count (uSampleCount).");
	}
	psHw->uPerPixelTempCount = uPerPixelTempCount;
	psHw->uTemporaryRegisterCount = static_cast<ZEL_UINT32>(uTotal);
}

static void SetPhaseModes(ZOR_STATE *psState, TALVERN_HW *psHw)
{
	if (psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL) {
		psHw->eFirstPhaseMode = psState->sShader.psPS->eMSAAFirstPhaseMode;
		psHw->eLastPhaseMode = psState->sShader.psPS->eMSAASecondPhaseMode;
		psHw->uSampleCount = psState->psSAOffsets->uSampleCount;
	} else {
		// ZOR_UNDEF marks the sample count as meaningless outside pixel shaders, and the phase
		// modes stay 0 there.
		psHw->uSampleCount = ZOR_UNDEF;
	}
}

/*
 * Source-line costs.
 */

static ZEL_UINT32 SaturatingAdd(ZEL_UINT64 uA, ZEL_UINT64 uB, ZEL_UINT64 uLimit)
{
	// Both operands come from 32-bit counters, so the 64-bit sum cannot wrap before it is cut to
	// the limit.
	return static_cast<ZEL_UINT32>(std::min(uA + uB, uLimit));
}

// Per function in function-list order: how often it runs per run of the program.
static void ComputeCallCounts(ZOR_STATE *psState, CALL_COUNTS *psCallCounts)
{
	ZEL_UINT32 uFuncs;
	// Callers come first, so the counts of all callers are final when a function sums them. In
	// another order, a caller's entry would be read before it was written.
	FUNC **apsOrder = OrderFunctionsCallersFirst(psState, &uFuncs);
	const ZEL_UINT32 uLabels = psState->uMaxLabel;
	ZEL_UINT32 *auByLabel = ZorAllocArray<ZEL_UINT32>(psState, uLabels);
	for (ZEL_UINT32 uPos = 0; uPos < uFuncs; uPos++) {
		const FUNC *psFunc = apsOrder[uPos];
		// A function without call sites runs once. Otherwise each call site adds its caller's
		// count: if the main program calls f twice, f gets 2, and if f calls g at three sites, g
		// gets 6.
		ZEL_UINT32 uCount = 1;
		if (psFunc->psCallSiteHead != nullptr) {
			uCount = 0;
			for (const INST *psCall = psFunc->psCallSiteHead; psCall != nullptr; psCall = psCall->u.psCall->psNextCallSite) {
				uCount = SaturatingAdd(uCount, auByLabel[psCall->psBlock->psOwner->psFunc->uLabel], CALL_COUNT_SATURATED);
			}
		}
		auByLabel[psFunc->uLabel] = uCount;
	}
	psCallCounts->uFuncCount = uFuncs;
	psCallCounts->puCallCounts = ZorAllocArray<ZEL_UINT32>(psState, uFuncs);
	// The result is indexed by position in the function list and not by label or call order, so
	// the counts are copied over in a second walk. The list must not change while the counts are
	// in use.
	ZEL_UINT32 uPos = 0;
	for (const ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		psCallCounts->puCallCounts[uPos++] = auByLabel[FUNC_FROM_LIST_ENTRY(psEntry)->uLabel];
	}
	ZorFreeArray(psState, &auByLabel, uLabels);
	ZorFreeArray(psState, &apsOrder, uFuncs);
}

static void BuildLineCosts(ZOR_STATE *psState, TALVERN_HW *psHw)
{
	if ((psState->uCompilerFlags & TV_ENABLE_SOURCE_LINE_COSTS) == 0) {
		return;
	}
	static const char s_szFailure[] = "Failed to alloc space for source line cycle count table";
	const ZEL_UINT32 uTotalLines = psState->uTotalLines;
	// One counter per line from 0 to uTotalLines inclusive, hence the extra one. The sum is 64-bit
	// so that the largest line number is caught and does not wrap to 0.
	const ZEL_UINT64 uCounters = static_cast<ZEL_UINT64>(uTotalLines) + 1U;
	if (uCounters > 0xFFFFFFFFULL) {
		ZOR_USER_ERROR(TV_ERR_NO_MEMORY, s_szFailure);
	}
	CALL_COUNTS sCallCounts = {0, nullptr};
	// Without generated intermediate code the call counts stay empty, with a null array and a
	// length of 0.
	if ((psState->uFlags & ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED) != 0) {
		ComputeCallCounts(psState, &sCallCounts);
	}
	ZEL_UINT32 *auLineCosts = ZorAllocArray<ZEL_UINT32>(psState, static_cast<ZEL_UINT32>(uCounters));
	std::memset(auLineCosts, 0, static_cast<size_t>(uCounters) * sizeof(ZEL_UINT32));
	SRCPOS_COUNT_CONTEXT sContext = {nullptr, ZEL_TRUE, auLineCosts, &sCallCounts};
	DoOnAllFuncs(psState, nullptr, SrcPos_AccumulateBlockCounts, ZEL_TRUE, &sContext);

	// Starts at 1 for the shared first entry, which is written even when its cost is 0. Lines in
	// between get an entry only if they cost something.
	ZEL_UINT64 uEntries = 1;
	ZEL_UINT64 uTotalCost = 0;
	for (ZEL_UINT32 uLine = 0; uLine <= uTotalLines; uLine++) {
		uTotalCost = SaturatingAdd(uTotalCost, auLineCosts[uLine], LINE_COST_SATURATED);
		uEntries += (uLine != 0 && uLine != uTotalLines && auLineCosts[uLine] != 0) ? 1U : 0U;
	}
	psHw->psLineCosts = AllocHwArray<TALVERN_LINE_COST>(psState, uEntries, s_szFailure);
	psHw->uLineCostCount = static_cast<ZEL_UINT32>(uEntries);
	psHw->uTotalLineCost = static_cast<ZEL_UINT32>(uTotalCost);
	// Code without a line and the compiler's own code share the first entry.
	TALVERN_LINE_COST *psOut = psHw->psLineCosts;
	*psOut++ = TALVERN_LINE_COST{uTotalLines, SaturatingAdd(auLineCosts[0], auLineCosts[uTotalLines], LINE_COST_SATURATED)};
	// The condition is the same as in the counting loop above, so the number of entries written
	// matches the array.
	for (ZEL_UINT32 uLine = 1; uLine < uTotalLines; uLine++) {
		if (auLineCosts[uLine] != 0) {
			*psOut++ = TALVERN_LINE_COST{uLine, auLineCosts[uLine]};
		}
	}
	ZorFreeArray(psState, &auLineCosts, static_cast<ZEL_UINT32>(uCounters));
	ZorFreeArray(psState, &sCallCounts.puCallCounts, sCallCounts.uFuncCount);
}

/*
 * Outputs.
 */

// Entry n of the parameter block's 256-entry 16-bit output register table.
static ZEL_UINT16 OutputRegisterTableEntry(const TALVERN_COMPILE_PARAMS *psParams, ZEL_UINT32 uEntry)
{
	// Two entries share a word, the even one in the low half: entry 5 is the high half of word 2.
	return static_cast<ZEL_UINT16>(psParams->auOutputRegisterTable[uEntry / 2U] >> (16U * (uEntry % 2U)));
}

static void SetOutputMaps(ZOR_STATE *psState, TALVERN_HW *psHw)
{
	std::memcpy(psHw->auOutputMask, psState->auShaderOutputsUsed, sizeof(psHw->auOutputMask));
	// Filling with 0xFF bytes sets every remap word to all ones, so an output without a remap does
	// not read as being moved to position 0.
	std::memset(psHw->auOutputRemap, 0xFF, sizeof(psHw->auOutputRemap));
	std::memset(psHw->auOutputRemapValues, 0, sizeof(psHw->auOutputRemapValues));
	if ((psState->uCompilerFlags & TV_RENAMEVERTEXOUT) != 0 && IsVertexGeneratorShader(psState)) {
		const VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
		static_assert(ZOR_MAX_SHADER_OUTPUTS == sizeof(psHw->auOutputRemap) / sizeof(psHw->auOutputRemap[0]),
		              "one remap entry per output");
		for (ZEL_UINT32 uOut = 0; uOut < ZOR_MAX_SHADER_OUTPUTS; uOut++) {
			const ZEL_UINT32 uRemap = psVS->auOutputRemap[uOut];
			psHw->auOutputRemap[uOut] = uRemap;
			if (uRemap != ZOR_UNDEF) {
				ZOR_ASSERT(uRemap < ZOR_MAX_SHADER_OUTPUTS);
				// The value is stored under the new position but fetched under the old one. If
				// output 3 moves to 1, auOutputRemap[3] is 1 and auOutputRemapValues[1] holds
				// table entry 3.
				psHw->auOutputRemapValues[uRemap] = OutputRegisterTableEntry(psState->psSAOffsets, uOut);
			}
		}
	}
	// The state records are copied for every shader type, with or without renamed outputs.
	for (ZEL_UINT32 uRecord = 0; uRecord < ZOR_STATE_RECORD_COUNT; uRecord++) {
		psHw->asStateRecords[uRecord] = psState->asStateRecords[uRecord];
	}
}

// The steps build on one another, so their order matters. Failures leave through ZOR_USER_ERROR or
// an assertion, not through the return value, which is TV_OK at the one exit. The code must be
// final on entry: block ends explicit and blocks in layout order.
ZEL_UINT32 GenerateHwProgram(ZOR_STATE *psState, TALVERN_HW *psHw)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	// Every field is the compile's: nothing the caller left in the record stays.
	std::memset(psHw, 0, sizeof(*psHw));
	// Fields for which 0 would be a valid value are set to ZOR_UNDEF after the clearing, so they
	// can be told from real results.
	psHw->uOPTDWD_LastISPFeedbackOffsetInDwords = ZOR_UNDEF;
	psHw->eShaderType = psParams->eShaderType;

	// The array for the feedback offsets has to exist before the layout, which is handed the
	// record when its state is set up.
	const ZEL_UINT32 uFeedbackCount = CountInstsWithOpcode(psState, IISPCFB);
	psHw->puISPCFBOffsets = AllocHwArray<ZEL_UINT32>(psState, uFeedbackCount, "Failed to alloc space for ZOR code");
	psHw->uOPTDWD_ISPCFB_Count = uFeedbackCount;

	LAYOUT_PROGRAM sMainProg;
	LAYOUT_PROGRAM sConstCalcProg;
	// The cleared programs matter to LayoutPrograms: a null puCode there means no secondary
	// program, and its entry offset is asserted to be 0 even when it was never laid out.
	std::memset(&sMainProg, 0, sizeof(sMainProg));
	std::memset(&sConstCalcProg, 0, sizeof(sConstCalcProg));
	AllocCodeBuffers(psState, psHw, &sMainProg, &sConstCalcProg);
	CountSamplerChannels(psState, psHw);
	LayoutPrograms(psState, psHw, &sMainProg, &sConstCalcProg);

	// SetShaderWords reads the iteration list, so the list comes first. SetMemorySize completes
	// the scratch-size constant and the layout above completed the jump tables, both of which
	// BuildConstantMapping turns into entries further down.
	BuildIterationList(psState, psHw);
	SetShaderWords(psState, psHw);
	SetMemorySize(psState, psHw);
	SetOutputRegisterCount(psState, psHw);
	psHw->uGSWord = psParams->eShaderType == ZOR_SHADERTYPE_GEOMETRY ? psState->sShader.psVS->uGSWord : ZOR_UNDEF;
	// A default that SetTemporaryCounts replaces for pixel shaders with a per-sample phase; set
	// after that call, it would wipe out the result.
	psHw->uPerPixelTempCount = ZOR_UNDEF;
	psHw->uInputRegisterCount = psState->sHWRegs.uNumInputRegisters;
	BuildConstantMapping(psState, psHw);
	psHw->uConstSharedRegCount = psState->sConstCalcProg.uConstSharedRegCount;
	psHw->uHwFlags = ComputeHwFlags(psState);
	// The record keeps the pointer and not a copy, so the parameter block has to live as long as
	// the record is read.
	psHw->psSAOffsets = psParams;
	CopyRegisterUsage(psState, psHw);
	SetTemporaryCounts(psState, psHw);
	SetPhaseModes(psState, psHw);
	// The layout hung the line records on the record as it placed them.
	RequireNoDebugTables(psState);
	BuildLineCosts(psState, psHw);
	SetOutputMaps(psState, psHw);
	RequireNoDebugTables(psState);
	psHw->uDebugImageSize = 0;
	psHw->pvDebugImage = nullptr;
	// Set for pixel shaders only, even if the state flag is on for another shader type.
	psHw->bPhaseFlag = (psParams->eShaderType == ZOR_SHADERTYPE_PIXEL && (psState->uFlags2 & ZOR_FLAGS2_PS_ORDERED) != 0)
	                       ? 1U
	                       : 0U;
	return TV_OK;
}
