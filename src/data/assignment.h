// Maximum-weight one-to-one pairing of rows with columns (Hungarian method
// with vertex labels and slacks, O(n^3)).
#ifndef ZOR_DATA_ASSIGNMENT_H
#define ZOR_DATA_ASSIGNMENT_H

#include "base/state.h"

// A square weight matrix owned by the caller: row r, column c at r * uSize + c.
typedef struct ASSIGNMENT_MATRIX_TAG {
	ZEL_UINT32 uSize;
	const ZEL_UINT32 *auWeights;
} ASSIGNMENT_MATRIX;

// Marks the root of the alternating tree in auRowPred.
#define ASSIGNMENT_ROOT 0xFFFFFFFEU

// Working record of one solve. Labels and slacks are signed; matches and
// predecessors use ZOR_UNDEF for "none".
typedef struct ASSIGNMENT_STATE_TAG {
	ZEL_UINT32 uSize;
	const ZEL_UINT32 *auWeights;
	ZEL_INT32 *aiRowLabel;
	ZEL_UINT32 *auRowMatch;
	ZEL_UINT32 *abRowInTree;
	ZEL_INT32 *aiColLabel;
	ZEL_UINT32 *auColMatch;
	ZEL_UINT32 *abColInTree;
	ZEL_UINT32 *auQueue;
	ZEL_UINT32 uQueueHead;
	ZEL_UINT32 uQueueTail;
	ZEL_INT32 *aiSlack;
	ZEL_UINT32 *auSlackRow;
	ZEL_UINT32 *auRowPred;
} ASSIGNMENT_STATE;

// Fills auResult[r] with the column paired with row r, or ZOR_UNDEF when that
// pair has weight 0 (a zero-weight pairing counts as none). Ties go to the
// lowest row and column numbers. The matrix is left unchanged; n = 0 writes
// nothing.
void SolveMaxWeightAssignment(ZOR_STATE *psState, const ASSIGNMENT_MATRIX *psMatrix, ZEL_UINT32 *auResult);

// Puts uRow into the alternating tree below uPredRow and lowers each column's
// slack where uRow gives a smaller one, recording uRow as its source.
void AssignmentAddRowToTree(ASSIGNMENT_STATE *psAssign, ZEL_UINT32 uRow, ZEL_UINT32 uPredRow);

#endif // ZOR_DATA_ASSIGNMENT_H
