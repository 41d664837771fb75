// Inputs and outputs of vertex-generating shaders: the input fixed registers
// made with the main function, the output layout (which output lands in which
// register), output operands, geometry emits and the output fixed register
// made once the program is converted.
#include "api/talvern.h"
#include "base/state_flags.h"
#include "frontend/convert_program.h"
#include "frontend/converters.h"
#include "frontend/input_program.h"
#include "frontend/operand_helpers.h"
#include "frontend/shader_io_helpers.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

// The set is an array of 32-bit words with one bit per output, so output 37 is bit 5 of word 1.
// The result is exactly 0 or 1, which OutputPosition relies on when it adds results up. Nothing
// here bounds uOut: the caller must keep it inside the set.
static ZEL_BOOL InSet(const ZEL_UINT32 *auSet, ZEL_UINT32 uOut)
{
	return (auSet[uOut / 32] >> (uOut % 32)) & 1U;
}

/*
 * Inputs.
 */

void CreateVertexInputFixedRegs(ZOR_STATE *psState)
{
	// Each shader type keeps its input table in its own state structure, so the switch first picks
	// the table and the scalar count, and the code after it works on either. GetVertexInputArg
	// later looks operands up in the same table.
	ZEL_UINT32 eShaderType = psState->psSAOffsets->eShaderType;
	FIXED_REG **apsTable;
	ZEL_UINT32 uCount;
	switch (eShaderType) {
	case ZOR_SHADERTYPE_VERTEX: {
		VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
		apsTable = psVS->apsInputFixedReg;
		// The product is taken in 64 bits so that a huge register count cannot wrap below the
		// limit: 0x40000000 registers would give 0 scalars in 32 bits.
		ZEL_UINT64 uScalars = 4ULL * psState->uInputVIRegisterCount;
		if (uScalars > ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Too many vertex input registers.");
		}
		uCount = static_cast<ZEL_UINT32>(uScalars);
		psVS->uInputScalarCount = uCount;
		break;
	}
	case ZOR_SHADERTYPE_COMPUTE:
		apsTable = psState->sShader.psCS->apsInputFixedReg;
		// Compute and context switch programs take the full table whatever the program declares;
		// GetVertexInputArg still holds operands to uInputVIRegisterCount.
		uCount = ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS;
		psState->sShader.psCS->uInputScalarCount = uCount;
		break;
	case ZOR_SHADERTYPE_CTXSWITCH:
		apsTable = psState->sShader.psFixedArray->apsInputFixedReg;
		uCount = ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS;
		psState->sShader.psFixedArray->uInputScalarCount = uCount;
		break;
	default:
		ZOR_UNREACHABLE();
	}
	// The whole table is cleared, not just the first uCount entries, because GetVertexInputArg
	// takes a null entry to mean that the input does not exist.
	for (ZEL_UINT32 i = 0; i < ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS; i++) {
		apsTable[i] = nullptr;
	}
	// The parameter block gives no indexed input ranges: every scalar is a temporary.
	CreateInputFixedRegRange(psState, PROGRAM_MAIN, apsTable, 0, uCount, ZEL_FALSE);
	// Under TV_NOENDFLAG each vertex input also gets an output fixed register with the same
	// register type and number, bound to the same virtual register. The input's value therefore
	// counts as an output of the main program in the place where it arrived.
	if (eShaderType == ZOR_SHADERTYPE_VERTEX && (psState->uCompilerFlags & TV_NOENDFLAG) != 0) {
		VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
		for (ZEL_UINT32 i = 0; i < uCount; i++) {
			const FIXED_REG *psInput = apsTable[i];
			FIXED_REG *psTwin = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, psInput->sPReg.uType,
			                                   psInput->sPReg.uNumber, psInput->uConsecutiveRegsCount);
			BindFixedRegVRegs(psState, psTwin, psInput->uVRegType, psInput->auVRegNum[0], psInput->uRegArrayIdx);
			psVS->apsInputTwinFixedReg[i] = psTwin;
		}
	}
}

// The operand's uNum counts registers of four scalars and uChannel picks one of them, so register
// 3 channel 2 is table entry 14. bLoad only selects whether a fault is reported as a bad source or
// a bad destination.
void GetVertexInputArg(ZOR_STATE *psState, INPUT_CONV *, CODEBLOCK *, ARG *psArgOut, const INPUT_REGISTER *psOperand,
                       ZEL_UINT32 uChannel, ZEL_BOOL bLoad)
{
	ZEL_UINT32 uCode = bLoad ? TV_ERR_INVALID_SRC_REG : TV_ERR_INVALID_DST_REG;
	FIXED_REG *const *apsTable;
	switch (psState->psSAOffsets->eShaderType) {
	case ZOR_SHADERTYPE_VERTEX:
		apsTable = psState->sShader.psVS->apsInputFixedReg;
		break;
	case ZOR_SHADERTYPE_COMPUTE:
		apsTable = psState->sShader.psCS->apsInputFixedReg;
		break;
	case ZOR_SHADERTYPE_CTXSWITCH:
		apsTable = psState->sShader.psFixedArray->apsInputFixedReg;
		break;
	default:
		ZOR_USER_ERROR(uCode, "No vertex inputs in this shader type.");
	}
	ZEL_UINT64 uScalar = uChannel + 4ULL * psOperand->uNum;
	// The order of the tests matters: the table bound comes first, so the entry is read only at a
	// valid index. The 64-bit uScalar keeps a large uNum from wrapping into range.
	if (uScalar >= ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS || psOperand->uNum >= psState->uInputVIRegisterCount ||
	    apsTable[uScalar] == nullptr) {
		ZOR_USER_ERROR(uCode, "uInputOffset < ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS");
	}
	if (psOperand->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		// Only inputs in indexed ranges sit in an array; the parameter block gives none.
		ZOR_USER_ERROR(uCode, "Vertex inputs are not indexable.");
	}
	const FIXED_REG *psInput = apsTable[uScalar];
	ZOR_ASSERT(psInput->uConsecutiveRegsCount == 1);
	InitArgFromFixedReg(psState, psInput, 0, psArgOut);
}

/*
 * Outputs.
 */

void SetupShaderOutputs(ZOR_STATE *psState)
{
	// The defaults are stored before the early return below, so that later code finds zero outputs
	// and no array instead of stale values.
	VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	InitEmptyArg(&psVS->sRedirectIndex);
	psVS->uOutputArrayIdx = ZOR_UNDEF;
	psVS->uOutputRegBase = ZOR_UNDEF;
	psVS->uNumOutputs = 0;
	psVS->uVertexShaderOutputRegCount = 0;
	if (psState->uCompilerFlags & TV_REDIRECTVSOUTPUTS) {
		// The parameter block has no redirect stride word, so no caller can use redirection.
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Redirected vertex outputs are not supported.");
	}
	// No output registers are reserved in this mode. GetShaderOutputArg then sends outputs to
	// scratch temporaries, and FinishShaderOutputs finds a count of zero for a vertex shader and
	// makes no fixed register.
	if (psState->uCompilerFlags & TV_NOENDFLAG) {
		return;
	}
	// One past the highest live output. With outputs 0, 1 and 5 live, uNumOutputs ends as 3 and
	// uHighest as 6.
	ZEL_UINT32 uHighest = 0;
	for (ZEL_UINT32 uOut = 0; uOut < ZOR_MAX_GS_OUTPUTS; uOut++) {
		if (InSet(psState->auShaderOutputsLive, uOut)) {
			psVS->uNumOutputs++;
			uHighest = uOut + 1;
		}
	}
	// Renaming sorts outputs by their varying flags, which the parameter block
	// does not carry: the outputs keep their packed order.
	ZEL_BOOL bUnpacked = psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_GEOMETRY ||
	                     (psState->uCompilerFlags2 & TV2_UNPACKED_VSOUTPUTS) != 0;
	// An unpacked layout keeps the gaps, so the register offset equals the output number and the
	// example above needs 6 registers; a packed one needs 3. OutputPosition must choose between
	// the layouts by the same condition.
	psVS->uVertexShaderOutputRegCount = bUnpacked ? uHighest : psVS->uNumOutputs;
	ZEL_UINT32 uCount = psVS->uVertexShaderOutputRegCount;
	// Outputs reached through a dynamic index have to sit in one register array. The base register
	// is taken from that array, so FinishShaderOutputs can bind either form in the same way.
	if (psState->uFlags & ZOR_FLAGS_INDEXED_OUTPUTS) {
		psVS->uOutputArrayIdx = AddVecArrayReg(psState, 4, ZOR_UNDEF, ZOR_REGTYPE_TEMP, uCount);
		psVS->uOutputRegBase = psState->apsVecArrayReg[psVS->uOutputArrayIdx]->uBaseReg;
	} else {
		psVS->uOutputRegBase = GetNextTempRegisters(psState, uCount);
	}
}

// Gives the output's offset from uOutputRegBase, or ZOR_UNDEF when it has no register, which
// GetShaderOutputArg turns into a scratch temporary.
static ZEL_UINT32 OutputPosition(ZOR_STATE *psState, const INPUT_REGISTER *psOperand, ZEL_UINT32 uOut)
{
	ZEL_BOOL bPacked = psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_GEOMETRY &&
	                   (psState->uCompilerFlags2 & TV2_UNPACKED_VSOUTPUTS) == 0;
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_GEOMETRY &&
	    psOperand->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		// An entry is four words: first output, end (exclusive), and the packed position of the
		// first output are the ones read here. With the entry 8, 12, 3, output 10 is at 5 when
		// packed and at 10 when unpacked. The first range that holds the output wins.
		for (ZEL_UINT32 uRange = 0; uRange < psState->uAccessedOutputRangeCount; uRange++) {
			const ZEL_UINT32 *puEntry = &psState->auAccessedOutputRanges[4 * uRange];
			if (uOut >= puEntry[0] && uOut < puEntry[1]) {
				return uOut - puEntry[0] + (bPacked ? puEntry[2] : puEntry[0]);
			}
		}
		return ZOR_UNDEF;
	}
	if (!InSet(psState->auShaderOutputsUsed, uOut)) {
		return ZOR_UNDEF;
	}
	if (!bPacked) {
		return uOut;
	}
	// The packed position is the number of live outputs below this one: with 0, 2 and 5 live,
	// output 5 is at position 2. It counts over the same live set that SetupShaderOutputs sized
	// the registers from.
	ZEL_UINT32 uPos = 0;
	for (ZEL_UINT32 i = 0; i < uOut; i++) {
		uPos += InSet(psState->auShaderOutputsLive, i);
	}
	return uPos;
}

// Unlike vertex inputs, uNum here counts single scalars, so the channel is simply added to it. The
// result is a scratch temporary, an array element or a plain temporary, depending on the layout.
void GetShaderOutputArg(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *psArgOut, const INPUT_REGISTER *psOperand,
                        ZEL_UINT32 uChannel, ZEL_BOOL bLoad)
{
	ZEL_UINT32 uCode = bLoad ? TV_ERR_INVALID_SRC_REG : TV_ERR_INVALID_DST_REG;
	if (!IsVertexGeneratorShader(psState)) {
		ZOR_USER_ERROR(uCode, "IsVertexGeneratorShader(psState)");
	}
	// Widened before the addition: uNum 0xFFFFFFFF with channel 1 would otherwise wrap to output 0
	// and pass the limit.
	ZEL_UINT64 uIndex = uChannel + static_cast<ZEL_UINT64>(psOperand->uNum);
	if (uIndex >= ZOR_MAX_GS_OUTPUTS) {
		ZOR_USER_ERROR(uCode, "uOutputIndex < ZOR_MAX_GS_OUTPUTS");
	}
	ZEL_UINT32 uOut = static_cast<ZEL_UINT32>(uIndex);
	VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	ZEL_UINT32 uPos = (psState->uCompilerFlags & TV_NOENDFLAG) ? ZOR_UNDEF : OutputPosition(psState, psOperand, uOut);
	if (uPos == ZOR_UNDEF) {
		// Writes to outputs nobody reads land in a scratch temporary.
		if (psVS->auOutputScratchTemp[uOut] == ZOR_UNDEF) {
			// The scratch register is made at the first access and kept per output, so later
			// accesses to the same output meet the same temporary.
			psVS->auOutputScratchTemp[uOut] = GetNextTempRegisters(psState, 1);
		}
		InitInstArg(psState, ZOR_REGTYPE_TEMP, psVS->auOutputScratchTemp[uOut], psArgOut);
		return;
	}
	ZOR_ASSERT(uPos < psVS->uVertexShaderOutputRegCount);
	// Once the outputs live in an array, operands with a constant index go through it as well,
	// because the array is their only home.
	if (psState->uFlags & ZOR_FLAGS_INDEXED_OUTPUTS) {
		AccessRegisterArrayElement(psState, psBlock, bLoad, psOperand, psVS->uOutputArrayIdx, uPos, nullptr, psArgOut);
		return;
	}
	if (psOperand->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		ZOR_USER_ERROR(uCode, "Indexed outputs need an output range.");
	}
	InitInstArg(psState, ZOR_REGTYPE_TEMP, psVS->uOutputRegBase + uPos, psArgOut);
}

// Only the operation and stream are filled in here; the output values are attached by
// FinishShaderOutputs, once the program is converted. The block is returned unchanged for the
// caller to continue in.
CODEBLOCK *EmitGSEmitInst(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInputInst, ZEL_UINT32 uKind,
                          ZEL_BOOL bStream)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_GEOMETRY) {
		ZOR_USER_ERROR(TV_ERR_INVALID_OPCODE, "Vertices are emitted by geometry shaders only.");
	}
	ZEL_UINT32 uStream = ZOR_UNDEF;
	if (bStream) {
		// The operand is checked first, so a malformed stream number gets its own source error
		// before streams are refused altogether.
		const INPUT_REGISTER *psStream = &psInputInst->asSrc[0];
		if (psStream->eType != TVREG_TYPE_IMMEDIATE) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psStream->eType == TVREG_TYPE_IMMEDIATE");
		}
		if (psStream->uNum >= TV_GS_MAX_STREAM_COUNT) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psStream->uNum < TV_GS_MAX_STREAM_COUNT");
		}
		// The parameter block has no per-stream output sets, so output streams cannot be laid out.
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Geometry output streams are not supported.");
	}
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcode(psState, psInst, IEMIT);
	psInst->u.psEmit->eOperation = uKind;
	psInst->u.psEmit->uStream = uStream;
	AppendInst(psState, psBlock, psInst);
	return psBlock;
}

void FinishShaderOutputs(ZOR_STATE *psState)
{
	VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	if (psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_GEOMETRY) {
		// One temporary is threaded through the emits: each reads it as source 0 and writes it as
		// destination 0, which makes each emit depend on the chain's previous value and so fixes
		// their order.
		ARG sChain = MakeNewTempArg(psState);
		ARG sZero;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sZero);
		INST *psInit = AllocateInst(psState, nullptr);
		SetOpcode(psState, psInit, IMOV);
		SetDestFromArg(psState, psInit, 0, &sChain);
		SetSrcFromArg(psState, psInit, 0, &sZero);
		// The initial zero goes to the very start of the entry block, so the chain has a value on
		// whatever path reaches a first emit.
		PrependInst(psState, psState->psMainFirstFragment->sCfg.psEntry, psInit);
		for (ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[IEMIT].psHead; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			INST *psEmit = INST_FROM_OPCODE_ENTRY(psEntry);
			ZOR_ASSERT(psEmit->u.psEmit->uStream == ZOR_UNDEF);
			// Operation 2 gets the chain but no output values.
			if (psEmit->u.psEmit->eOperation != 2) {
				SetSourcesFromOutputMask(psState, psEmit, psVS->uNumOutputs, psState->auShaderOutputsLive, nullptr);
			}
			SetDestFromArg(psState, psEmit, 0, &sChain);
			SetSrcFromArg(psState, psEmit, 0, &sChain);
		}
		return;
	}
	ZEL_UINT32 uCount = psVS->uVertexShaderOutputRegCount;
	if (uCount == 0) {
		return;
	}
	// One fixed register covers all output registers from number 0 upwards; the array index passed
	// with it is ZOR_UNDEF when the outputs are plain temporaries.
	FIXED_REG *psOut =
	    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_VSOUTPUT, 0, uCount);
	BindFixedRegVRegs(psState, psOut, ZOR_REGTYPE_TEMP, psVS->uOutputRegBase, psVS->uOutputArrayIdx);
	psVS->psOutputFixedReg = psOut;
}

void SetUpGeometryShaderEntry(ZOR_STATE *psState)
{
	VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	psVS->uGSInputBaseTemp = GetNextTempRegister(psState);
	psVS->uGSInstanceTemp = GetNextTempRegister(psState);
}

void AssignUnsetFuncPrograms(ZOR_STATE *psState, ZEL_UINT32 eProgram)
{
	// Functions of the secondary and local memory update programs must have been assigned before
	// this runs, since whatever is still unassigned goes to eProgram. A function already given any
	// other program fails the assertion.
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		if (psFunc->eProgram == PROGRAM_UNASSIGNED) {
			psFunc->eProgram = eProgram;
		} else {
			ZOR_ASSERT(psFunc->eProgram == PROGRAM_SECONDARY || psFunc->eProgram == PROGRAM_LOCAL_MEMORY_UPDATE);
		}
	}
}

void ExtendAccessedOutputRanges(ZOR_STATE *psState, ZEL_UINT32 *psDestSet, const ZEL_UINT32 *psSrcSet,
                                const ZEL_UINT32 *abAccessedShaderOutputRanges)
{
	// Eight words hold 256 outputs, the bound that the range ends are clamped to below.
	for (ZEL_UINT32 uWord = 0; uWord < 8; uWord++) {
		psDestSet[uWord] = psSrcSet[uWord];
	}
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	if (!IsVertexGeneratorShader(psState) || psParams->uNumShaderOutputRanges == 0) {
		return;
	}
	// The flag array is needed only once there are ranges to look at, so a caller without ranges
	// may pass null.
	ZOR_ASSERT(abAccessedShaderOutputRanges != NULL);
	for (ZEL_UINT32 uRange = 0; uRange < psParams->uNumShaderOutputRanges; uRange++) {
		if (!abAccessedShaderOutputRanges[uRange]) {
			continue;
		}
		const TALVERN_SHADER_OUTPUT_RANGE *psRange = GetShaderOutputRange(psParams, uRange);
		// Outputs at and beyond the set's size are never members.
		ZEL_UINT32 uEnd = psRange->uEnd < 256U ? psRange->uEnd : 256U;
		ZEL_BOOL bHolds = ZEL_FALSE;
		// A range is added whole as soon as one of its outputs is in the source set: for the range
		// 4 to 8 with only output 5 set, outputs 4 to 7 all end up in the destination. The test
		// reads the source set, so with separate arrays a range added earlier does not pull in one
		// that overlaps it. An empty range finds nothing and adds nothing.
		for (ZEL_UINT32 uOut = psRange->uStart; uOut < uEnd && !bHolds; uOut++) {
			bHolds = (psSrcSet[uOut / 32] >> (uOut % 32)) & 1U;
		}
		for (ZEL_UINT32 uOut = psRange->uStart; bHolds && uOut < uEnd; uOut++) {
			psDestSet[uOut / 32] |= 1U << (uOut % 32);
		}
	}
}
