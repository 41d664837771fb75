// The per-shader-type part of the compiler state.
#ifndef ZOR_IR_SHADER_STATE_H
#define ZOR_IR_SHADER_STATE_H

#include "ir/inst.h"

#define ZOR_MAX_SHADER_OUTPUTS 256U
#define DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL 8U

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
	// written and read (bit 4 x output + channel, modulo 32); which colour
	// outputs were written; and whether the stencil reference is.
	ZEL_UINT32 uPixelOutputVRegBase;
	ZEL_UINT32 uHwPixelOutputTempReg;
	ZEL_UINT32 uOutputWrittenMask;
	ZEL_UINT32 uOutputReadMask;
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
	// The output registers as one fixed register (NULL without one), their
	// count, and the vector array they form (ZOR_UNDEF until there is one).
	struct FIXED_REG_TAG *psVSOutFixedReg;
	ZEL_UINT32 uVertexShaderNumOutputs;
	ZEL_UINT32 uVertexShaderOutputsArrayIdx;
} VERTEXSHADER_STATE;

typedef struct HULLSHADER_STATE_TAG {
	ZEL_UINT32 uReserved;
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
	// Local-memory placement: one past the highest dword used, the start of
	// the variable-length region (ZOR_UNDEF until placed), and the per-group
	// copy of the regions that did not fit.
	ZEL_UINT32 uLocalMemHighestDword;
	ZEL_UINT32 uCoeffVarRegionStart;
	ZEL_UINT32 uSpillSizeInDwords;
	ZEL_UINT32 bSpillBufferIsVariableLength;
} COMPUTESHADER_STATE;

// Shader type 6 and the context-switch shader: the index of their fixed array.
typedef struct FIXED_ARRAY_SHADER_STATE_TAG {
	ZEL_UINT32 uArrayIdx;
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
