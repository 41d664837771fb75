#include "backend/pending_passes.h"

#include <cstring>

#include "base/pool_alloc.h"

// Stand-in: the denormal-free analysis (no temporary is known to be free of denormals)
void ComputeDenormFreeTemps(ZOR_STATE *psState, DENORM_FREE_TEMPS *psTemps)
{
	psTemps->uNumTemps = psState->uNumRegisters;
	psTemps->auTemps = ZorAllocBitArray(psState, psTemps->uNumTemps);
}

// Stand-in: the denormal test of a source
ZEL_BOOL FlushDenormSource(ZOR_STATE *psState, const DENORM_FREE_TEMPS *psTemps, INST *psInst, ZEL_UINT32 uSrc,
                           ZEL_BOOL bFlush)
{
	(void)psTemps;
	(void)psInst;
	(void)uSrc;
	(void)bFlush;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: hardware loop counters
void FormLoopCounter(ZOR_STATE *psState, CODEBLOCK *psLoopHeader)
{
	(void)psState;
	(void)psLoopHeader;
}

// Stand-in: the late operation expansions
static void ExpandOperation(ZOR_STATE *psState, INST *psInst)
{
	(void)psInst;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

const EXPAND_OP g_asExpandOpsTable[EXPAND_OPS_TABLE_COUNT] = {
    {IUNPCKU32U16, ExpandOperation, 0}, {IUNPCKS32S16, ExpandOperation, 0}, {IFCEIL, ExpandOperation, 0},
    {ISHADERGROUP, ExpandOperation, 0}, {IFITERATION, ExpandOperation, 0},  {IFITERATIONP, ExpandOperation, 0},
    {ICOMPMASK220, ExpandOperation, 0}, {ICOMPMASK225, ExpandOperation, 0}, {IFMAX, ExpandOperation, 0},
    {IFMIN, ExpandOperation, 0},        {IMOVC, ExpandOperation, 0},        {IFCOMPBOOL, ExpandOperation, 0},
    {IFDSX, ExpandOperation, 0},        {IFDSY, ExpandOperation, 0},
};

// Stand-in: the expansion of opcode 255
void ExpandNormalise3(ZOR_STATE *psState, INST *psInst)
{
	(void)psInst;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: the expansion of IFPOW
void ExpandFPOW(ZOR_STATE *psState, INST *psInst)
{
	(void)psInst;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: the pixel-output fix-up
void FixPixelShaderOutputs(ZOR_STATE *psState)
{
	if (AnyFuncHasCode(psState)) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}
