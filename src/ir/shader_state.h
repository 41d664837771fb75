// The per-shader-type part of the compiler state.
#ifndef ZOR_IR_SHADER_STATE_H
#define ZOR_IR_SHADER_STATE_H

#include "ir/inst.h"

#define ZOR_MAX_SHADER_OUTPUTS 256U
#define DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL 8U
// Outputs of vertex-generating shaders, one per scalar.
#define ZOR_MAX_GS_OUTPUTS 132U
#define ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS 128U
#define DVQ_ZOR_COEFFICIENT_SET_SIZE 3U
#define TV_GS_MAX_STREAM_COUNT 4U

struct FIXED_REG_TAG;

// Pixel-input iteration kinds.
#define TALVERN_ITERATION_TYPE_VARYING 0U
#define TALVERN_ITERATION_TYPE_VARYING1 1U
#define TALVERN_ITERATION_TYPE_MISC 2U
#define TALVERN_ITERATION_TYPE_DEPTH 3U
#define TALVERN_ITERATION_TYPE_PRIMITIVE_ID 4U
#define TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD 5U
#define TALVERN_ITERATION_TYPE_W 6U

#define PIXELSHADER_INPUT_FLAG_PART_OF_ARRAY 2U

// One pixel-shader input: a run of coefficient sets read by iterations.
typedef struct PIXELSHADER_INPUT_TAG {
	ZEL_UINT32 eIterationType;
	// First coefficient register / 3 once coefficients are allocated; ZOR_UNDEF before.
	ZEL_UINT32 uCoeffSetIndex;
	ZEL_UINT32 uSrcStart;
	ZEL_UINT32 uCoeffSetCount;
	ZEL_UINT32 uFlags;
	struct FIXED_REG_TAG *psFixedReg;
	ZOR_LIST_ENTRY sListEntry;
} PIXELSHADER_INPUT;
#define PIXELSHADER_INPUT_FROM_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, PIXELSHADER_INPUT, sListEntry)

// Pixel inputs read through one vector-array register, so they can be indexed.
typedef struct TEXCOORD_ARRAY_TAG {
	// ZOR_UNDEF once dissolved.
	ZEL_UINT32 uRegArrayIdx;
	PIXELSHADER_INPUT **apsElements;
	ZEL_UINT32 uArrayLengthInCoeffSets;
} TEXCOORD_ARRAY;

struct FIXED_REG_TAG;

typedef struct PIXELSHADER_STATE_TAG {
	ZEL_UINT32 uInputCount;
	ZOR_LIST sInputList;
	ARG sDiscardPred;
	ARG sStencilOutput;
	ARG sZOutput;
	ARG sCoverageMaskOutput;
	// One bit per output register whose writes need no overlap check.
	ZEL_UINT32 uOutputRegsNoOverlapCheck;

	// Pixel outputs as the front end converts them: 64 temporaries for colour
	// outputs 0-15 (four channels each) and 8 backing the output registers,
	// both ZOR_UNDEF until the entry set-up makes them; which channels were
	// written and read (bit 4 x output + channel); which colour
	// outputs were written; and whether the stencil reference is.
	ZEL_UINT32 uPixelOutputVRegBase;
	ZEL_UINT32 uHwPixelOutputTempReg;
	ZEL_UINT64 uOutputWrittenMask;
	ZEL_UINT64 uOutputReadMask;
	ZEL_UINT32 uOutputRegsWrittenMask;
	ZEL_UINT32 bWritesStencilOutput;
	// Which phase runs the main program, per program kind (1 pixel rate,
	// 2 sample rate with a pixel-rate part, 3 sample rate throughout).
	ZEL_UINT32 auPhaseMode[2];
	// The link-in registers of the pixel program, and the pixel-output
	// registers, as fixed registers; NULL when the program has none.
	struct FIXED_REG_TAG *psPixelLinkInFixedReg;
	struct FIXED_REG_TAG *psPixelOutputFixedReg;
	// The fixed-function blend the program may fold in; NULL without one.
	void *pvBlendState;

	// Fixed registers of the output-buffer registers, the link registers and the position.
	struct FIXED_REG_TAG *psInAccumBufferFixedReg;
	struct FIXED_REG_TAG *psOutAccumBufferFixedReg;
	struct FIXED_REG_TAG *psPixelLinkOutFixedReg;
	struct FIXED_REG_TAG *psPositionFixedReg;
	// Link registers: 4 per register from uPSLinkVRegStartNum, in array
	// uPSLinkRegArrayIdx when they are indexed (else ZOR_UNDEF).
	ZEL_UINT32 uPSLinkVRegStartNum;
	ZEL_UINT32 uPSLinkRegArrayIdx;
	ZEL_UINT32 eMSAAFirstPhaseMode;
	ZEL_UINT32 eMSAASecondPhaseMode;
	// The pixel inputs (sInputList, uInputCount of them) and the inputs held in arrays.
	ZEL_UINT32 uTexCoordArrayCount;
	TEXCOORD_ARRAY *asTexCoordArrays;
	// Coefficient registers the inputs take, once allocated.
	ZEL_UINT32 uCoeffRegCount;
	// What input packing leaves for the output record: the word it reports
	// with a non-empty iteration list, and the link-in and link-out registers
	// used (a bit per register) with their counts.
	ZEL_UINT32 uIterationWord;
	ZEL_UINT32 uLinkInRegCount;
	ZEL_UINT32 auLinkInRegistersUsed[8];
	ZEL_UINT32 uLinkOutRegCount;
	ZEL_UINT32 auLinkOutRegistersUsed[8];
} PIXELSHADER_STATE;

struct HULLSHADER_STATE_TAG;

typedef struct VERTEXSHADER_STATE_TAG {
	ARG asOutputArgs[3];
	ZEL_UINT32 auOutputRemap[ZOR_MAX_SHADER_OUTPUTS];
	ZEL_UINT32 auOutputWidths[ZOR_MAX_SHADER_OUTPUTS];
	void *pvOutputData;
	// Some vertex word of the parameter block is set.
	ZEL_UINT32 bVertexWordsUsed;
	// Domain shaders hang their hull state here.
	struct HULLSHADER_STATE_TAG *psHull;
	// Geometry shaders: the vector array holding the instance outputs
	// (ZOR_UNDEF without one) and the instance count worked out from it.
	ZEL_UINT32 uGSIArray;
	ZEL_UINT32 uGSInstanceCount;

	// Shader outputs: the redirect index (empty unless outputs are
	// redirected), the array of the outputs (ZOR_UNDEF when they are
	// temporaries), their first register and count, the live output count,
	// the output fixed register, the rename table (packed position -> slot)
	// and per output its slot and its scratch temporary (ZOR_UNDEF until made).
	ARG sRedirectIndex;
	ZEL_UINT32 uOutputArrayIdx;
	ZEL_UINT32 uOutputRegBase;
	ZEL_UINT32 uVertexShaderOutputRegCount;
	ZEL_UINT32 uNumOutputs;
	struct FIXED_REG_TAG *psOutputFixedReg;
	ZEL_UINT32 *auOutputRename;
	ZEL_UINT32 uOutputRenameCount;
	ZEL_UINT32 auOutputSlot[ZOR_MAX_GS_OUTPUTS];
	ZEL_UINT32 auOutputScratchTemp[ZOR_MAX_GS_OUTPUTS];
	// The temporary of EmitScaledParamTemp.
	ZEL_UINT32 uScaledParamTemp;
	// Vertex inputs: one fixed register per scalar, their count, and the
	// output twins made under NOENDFLAG.
	struct FIXED_REG_TAG *apsInputFixedReg[ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS];
	struct FIXED_REG_TAG *apsInputTwinFixedReg[ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS];
	ZEL_UINT32 uInputScalarCount;
	// Input packing: the inputs used (a bit each) and how many input registers remain.
	ZEL_UINT32 auVertexInputsUsed[ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS / 32U];
	ZEL_UINT32 uNumInputsUsed;
	// Geometry shaders: the input base and instance temporaries.
	ZEL_UINT32 uGSInputBaseTemp;
	ZEL_UINT32 uGSInstanceTemp;
	// Geometry shaders: the array of the input vertices' data (ZOR_UNDEF until read).
	ZEL_UINT32 uGSVertexInputArray;
	// What input packing and the stage set-up leave for the output record:
	// the vertex words and input map, and for geometry shaders a word and
	// the output register count of each stream (uStreamCount of them).
	ZEL_UINT64 aui64VertexWords[2];
	TALVERN_VERTEX_INPUT_MAP_ENTRY asVertexInputMap[32];
	ZEL_UINT32 uGSWord;
	ZEL_UINT32 uStreamCount;
	ZEL_UINT32 auStreamOutputRegCounts[TV_GS_MAX_STREAM_COUNT];
} VERTEXSHADER_STATE;

// Hull shaders, and the hull part of a domain shader's state.
typedef struct HULLSHADER_STATE_TAG {
	// Output control points (hull): array of 128 registers per control point; ZOR_UNDEF in domain shaders.
	ZEL_UINT32 uOutputCPArrayIdx;
	// The temporary bound to the input value fixed register.
	ZEL_UINT32 uInputValueTemp;
	// 3 in domain shaders, 0 in hull shaders.
	ZEL_UINT32 uKindWord;
	// Domain shaders: u, v and the third coordinate, and the hardware domain location.
	ZEL_UINT32 auDomainLocTemp[3];
	struct FIXED_REG_TAG *psDomainLocFixedReg;
	// The patch's base address, low word first.
	ARG asPatchBase[2];
	// Bound to hardware input 3 when the parameter block asks for it.
	ZEL_UINT32 uOptionalInputTemp;
} HULLSHADER_STATE;

// One local-memory region of a compute shader.
typedef struct COMPUTE_LOCAL_MEM_TAG {
	ZEL_UINT32 uArrayIdx;
	ZEL_UINT32 eLocation;
	ZEL_UINT32 uOffset;
	ZEL_UINT32 bFlatAddressed;
	ZEL_UINT32 uDwordOffset;
} COMPUTE_LOCAL_MEM;

typedef struct COMPUTESHADER_STATE_TAG {
	ZEL_UINT32 uCount;
	ZEL_UINT32 uWord0;
	ZEL_UINT32 uWord1;
	COMPUTE_LOCAL_MEM *asLocalMem;
	ZEL_UINT32 uLocalMemCount;
	void *pvReserved;
	ZEL_UINT32 uWord2;
	// The one local-memory array without regions, and the array the
	// flat-addressed regions share (ZOR_UNDEF when absent).
	ZEL_UINT32 uLocalMemArrayIdx;
	ZEL_UINT32 uFlatAddressLocalMemArrayIdx;
	// Some region is forced to memory with an undefined size.
	ZEL_UINT32 bUndefinedForcedRegion;
	// Input registers of the main and the local-memory-update programs.
	struct FIXED_REG_TAG *apsInputFixedReg[ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS];
	struct FIXED_REG_TAG *apsUpdateInputFixedReg[ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS];
	ZEL_UINT32 uInputScalarCount;
	// Local-memory placement: one past the highest dword used, the start of
	// the variable-length region (ZOR_UNDEF until placed), and the per-group
	// copy of the regions that did not fit (its size is kept for OpenCL only).
	ZEL_UINT32 uLocalMemHighestDword;
	ZEL_UINT32 uCoeffVarRegionStart;
	ZEL_UINT32 uSpillSizeInBytes;
	ZEL_UINT32 bSpillBufferIsVariableLength;
	// The input registers used, a bit each (uCount of them), for the output record.
	ZEL_UINT32 auInputRegistersUsed[4];
} COMPUTESHADER_STATE;

// Shader type 6 and the context-switch shader: the index of their fixed
// array; context-switch shaders also have input registers.
typedef struct FIXED_ARRAY_SHADER_STATE_TAG {
	ZEL_UINT32 uArrayIdx;
	struct FIXED_REG_TAG *apsInputFixedReg[ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS];
	ZEL_UINT32 uInputScalarCount;
} FIXED_ARRAY_SHADER_STATE;


void AllocVertexShaderState(ZOR_STATE *psState);
void FreeVertexShaderState(ZOR_STATE *psState);
void AllocHullShaderState(ZOR_STATE *psState);
void FreeHullShaderState(ZOR_STATE *psState);

// Vertex, geometry and domain shaders.
ZEL_BOOL IsVertexGeneratorShader(ZOR_STATE *psState);

// Builds and releases the state of the parameter block's shader type.
void CreateShaderState(ZOR_STATE *psState);
void FreeShaderState(ZOR_STATE *psState);

#endif // ZOR_IR_SHADER_STATE_H
