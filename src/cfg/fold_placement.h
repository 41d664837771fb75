// Where two instructions may be merged into one, and the merge itself.
#ifndef ZOR_CFG_FOLD_PLACEMENT_H
#define ZOR_CFG_FOLD_PLACEMENT_H

#include "ir/cfg.h"
#include "ir/inst.h"

typedef enum FOLD_MODE_TAG : ZEL_UINT32 {
	// The two instructions cannot be merged.
	FOLD_MODE_NONE = 0,
	// The merged instruction takes the second instruction's place.
	FOLD_MODE_FIRST_FORWARD = 1,
	// The merged instruction stays where the first one is.
	FOLD_MODE_SECOND_BACKWARD = 2,
} FOLD_MODE;

// psFirst stands before psSecond; both are in blocks.
FOLD_MODE GetInstFoldMode(ZOR_STATE *psState, INST *psFirst, INST *psSecond);
// Puts psFirst where the mode says and deletes psSecond.
void ApplyInstFold(ZOR_STATE *psState, INST *psFirst, INST *psSecond, FOLD_MODE eFoldMode);

#endif // ZOR_CFG_FOLD_PLACEMENT_H
