// The compile's conversion and early passes: the input program becomes
// intermediate code in normalised graphs, in SSA form, simplified once,
// and is handed to the pass pipeline.
#ifndef ZOR_DRIVER_EARLY_PASSES_H
#define ZOR_DRIVER_EARLY_PASSES_H

#include "ir/cfg.h"

// Runs the early passes and then RunPassPipeline. Returns TV_OK.
ZEL_UINT32 CompileIntermediateProgram(ZOR_STATE *psState, const INPUT_INST *psInputProgram);

// Whether the driver step of that name runs: asks the state's test hook, if any.
ZEL_BOOL DriverStepRuns(ZOR_STATE *psState, const char *pszStep);

// Steps written out in the driver, callable on their own.
// Functions ordered by conversion depth (the secondary program last); the
// uncalled ones without a description are freed.
void OrderFunctions(ZOR_STATE *psState);
// Block callback: a predicated write keeps the register's old value.
void AddPredicatedOldDestCallback(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);
// Every function whose entry has predecessors gets a new, empty entry.
void InsertEntryBlocks(ZOR_STATE *psState);
// The marked samples of the program are replaced by filter emulation.
void EmulateTextureFilters(ZOR_STATE *psState);
// Every loop of the function gets a single entry edge.
void FixLoopEntries(ZOR_STATE *psState, FUNC *psFunc);
// PHI arguments that come from a block ending in a killing feedback become
// undefined unless a sample or memory access reads them.
void CleanupFeedbackPhis(ZOR_STATE *psState);

#endif // ZOR_DRIVER_EARLY_PASSES_H
