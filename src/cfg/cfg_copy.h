// Copies of code: one block's instructions, or a whole graph appended to
// another graph. In SSA form every register the copy defines is replaced by a
// fresh one, and the copy's own uses follow.
#ifndef ZOR_CFG_CFG_COPY_H
#define ZOR_CFG_CFG_COPY_H

#include "ir/cfg.h"

struct TREE_MAP_TAG;

// Filled by CopyCfgInto for a copied function; released with FreeFuncInOutRemap.
typedef struct FUNC_INOUT_REMAP_TAG {
	// Per input of the source function: the register that stands for it in the copy.
	ZEL_UINT32 *auInput;
	// Per output: the register that carries the output value in the copy.
	ZEL_UINT32 *auOutput;
	ZEL_UINT32 uNumInputs;
	ZEL_UINT32 uNumOutputs;
} FUNC_INOUT_REMAP;

void FreeFuncInOutRemap(ZOR_STATE *psState, FUNC_INOUT_REMAP *psRemap);

// Appends copies of psSrcBlock's instructions (and of its nested graph) to psNewBlock.
void CopyBlockContents(ZOR_STATE *psState, CODEBLOCK *psNewBlock, const CODEBLOCK *psSrcBlock);

// Appends a copy of every block of psSrcCfg to psDestCfg, in order, with the
// same edges among them. psSrcFunc and psRemap may be NULL; copying a whole
// function into a caller passes both.
void CopyCfgInto(ZOR_STATE *psState, CFG *psSrcCfg, CFG *psDestCfg, FUNC *psSrcFunc, FUNC_INOUT_REMAP *psRemap,
                 CODEBLOCK **ppsNewEntry, CODEBLOCK **ppsNewExit);

// Rewrites the records of psChain that lie in blocks of psDestCfg from
// uFirstNewBlock on to psNewArg; a function-output use of psSrcFunc updates
// auOutput instead.
void RenameUsesInCopy(ZOR_STATE *psState, USEDEF_CHAIN *psChain, const ARG *psNewArg, CFG *psDestCfg,
                      ZEL_UINT32 uFirstNewBlock, FUNC *psSrcFunc, ZEL_UINT32 *auOutput);

// Makes room for uExtra more blocks at once, so that appending many blocks to
// a finished graph does not grow the array one entry at a time.
void ReserveCfgBlocks(ZOR_STATE *psState, CFG *psCfg, ZEL_UINT32 uExtra);

#endif // ZOR_CFG_CFG_COPY_H
