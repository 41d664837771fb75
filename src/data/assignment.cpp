#include "data/assignment.h"

#include <cstddef>

#include "base/pool_alloc.h"

// Number of n-word working arrays carved from the one block a solve allocates.
#define ASSIGNMENT_ARRAY_COUNT 10U

static ZEL_UINT32 Weight(const ASSIGNMENT_STATE *psAssign, ZEL_UINT32 uRow, ZEL_UINT32 uCol)
{
	return psAssign->auWeights[static_cast<size_t>(uRow) * psAssign->uSize + uCol];
}

// Label sums wrap like the 32-bit weights they are compared with, so outsized
// weights can cost optimality but never termination.
static ZEL_UINT32 LabelSum(const ASSIGNMENT_STATE *psAssign, ZEL_UINT32 uRow, ZEL_UINT32 uCol)
{
	return static_cast<ZEL_UINT32>(psAssign->aiRowLabel[uRow]) + static_cast<ZEL_UINT32>(psAssign->aiColLabel[uCol]);
}

static ZEL_BOOL IsTight(const ASSIGNMENT_STATE *psAssign, ZEL_UINT32 uRow, ZEL_UINT32 uCol)
{
	return Weight(psAssign, uRow, uCol) == LabelSum(psAssign, uRow, uCol) ? ZEL_TRUE : ZEL_FALSE;
}

static ZEL_INT32 PairSlack(const ASSIGNMENT_STATE *psAssign, ZEL_UINT32 uRow, ZEL_UINT32 uCol)
{
	return static_cast<ZEL_INT32>(LabelSum(psAssign, uRow, uCol) - Weight(psAssign, uRow, uCol));
}

static ZEL_INT32 AddToLabel(ZEL_INT32 iLabel, ZEL_INT32 iDelta)
{
	return static_cast<ZEL_INT32>(static_cast<ZEL_UINT32>(iLabel) + static_cast<ZEL_UINT32>(iDelta));
}

void AssignmentAddRowToTree(ASSIGNMENT_STATE *psAssign, ZEL_UINT32 uRow, ZEL_UINT32 uPredRow)
{
	psAssign->abRowInTree[uRow] = ZEL_TRUE;
	psAssign->auRowPred[uRow] = uPredRow;
	for (ZEL_UINT32 uCol = 0; uCol < psAssign->uSize; uCol++) {
		ZEL_INT32 iSlack = PairSlack(psAssign, uRow, uCol);
		// Strictly smaller only: on equal slack the earlier tree row stays the source.
		if (iSlack < psAssign->aiSlack[uCol]) {
			psAssign->aiSlack[uCol] = iSlack;
			psAssign->auSlackRow[uCol] = uRow;
		}
	}
}

// A matched column joins the tree; its row follows below uPredRow.
static void AddColumnToTree(ASSIGNMENT_STATE *psAssign, ZEL_UINT32 uCol, ZEL_UINT32 uPredRow)
{
	ZEL_UINT32 uRow = psAssign->auColMatch[uCol];
	psAssign->abColInTree[uCol] = ZEL_TRUE;
	// A matched row outside the root is only ever in the tree with its column,
	// so this always holds; the test keeps the queue within n entries regardless.
	if (!psAssign->abRowInTree[uRow]) {
		psAssign->auQueue[psAssign->uQueueTail++] = uRow;
		AssignmentAddRowToTree(psAssign, uRow, uPredRow);
	}
}

// Flips the alternating path ending at (uRow, uCol) back to the root.
static void Augment(ASSIGNMENT_STATE *psAssign, ZEL_UINT32 uRow, ZEL_UINT32 uCol)
{
	while (uRow != ASSIGNMENT_ROOT) {
		ZEL_UINT32 uOldCol = psAssign->auRowMatch[uRow];
		psAssign->auColMatch[uCol] = uRow;
		psAssign->auRowMatch[uRow] = uCol;
		uRow = psAssign->auRowPred[uRow];
		uCol = uOldCol;
	}
}

// Grows an alternating tree from uRoot until an augmenting path matches it.
static void RunPhase(ZOR_STATE *psState, ASSIGNMENT_STATE *psAssign, ZEL_UINT32 uRoot)
{
	ZEL_UINT32 uSize = psAssign->uSize;

	for (ZEL_UINT32 u = 0; u < uSize; u++) {
		psAssign->abRowInTree[u] = ZEL_FALSE;
		psAssign->abColInTree[u] = ZEL_FALSE;
		psAssign->auRowPred[u] = ZOR_UNDEF;
	}
	psAssign->uQueueHead = 0;
	psAssign->uQueueTail = 0;
	psAssign->auQueue[psAssign->uQueueTail++] = uRoot;
	psAssign->abRowInTree[uRoot] = ZEL_TRUE;
	psAssign->auRowPred[uRoot] = ASSIGNMENT_ROOT;
	for (ZEL_UINT32 uCol = 0; uCol < uSize; uCol++) {
		psAssign->aiSlack[uCol] = PairSlack(psAssign, uRoot, uCol);
		psAssign->auSlackRow[uCol] = uRoot;
	}

	for (;;) {
		while (psAssign->uQueueHead < psAssign->uQueueTail) {
			ZEL_UINT32 uRow = psAssign->auQueue[psAssign->uQueueHead++];
			for (ZEL_UINT32 uCol = 0; uCol < uSize; uCol++) {
				if (psAssign->abColInTree[uCol] || !IsTight(psAssign, uRow, uCol)) {
					continue;
				}
				if (psAssign->auColMatch[uCol] == ZOR_UNDEF) {
					Augment(psAssign, uRow, uCol);
					return;
				}
				AddColumnToTree(psAssign, uCol, uRow);
			}
		}

		// No tight edge leaves the tree: move the labels by the smallest slack.
		// The tree holds one more row than columns, so some column is outside.
		ZEL_BOOL bFound = ZEL_FALSE;
		ZEL_INT32 iDelta = 0;
		for (ZEL_UINT32 uCol = 0; uCol < uSize; uCol++) {
			if (!psAssign->abColInTree[uCol] && (!bFound || psAssign->aiSlack[uCol] < iDelta)) {
				iDelta = psAssign->aiSlack[uCol];
				bFound = ZEL_TRUE;
			}
		}
		ZOR_ASSERT(bFound);
		ZEL_INT32 iNegDelta = static_cast<ZEL_INT32>(0U - static_cast<ZEL_UINT32>(iDelta));
		for (ZEL_UINT32 u = 0; u < uSize; u++) {
			if (psAssign->abRowInTree[u]) {
				psAssign->aiRowLabel[u] = AddToLabel(psAssign->aiRowLabel[u], iNegDelta);
			}
			if (psAssign->abColInTree[u]) {
				psAssign->aiColLabel[u] = AddToLabel(psAssign->aiColLabel[u], iDelta);
			} else {
				psAssign->aiSlack[u] = AddToLabel(psAssign->aiSlack[u], iNegDelta);
			}
		}

		// Rows joining here can bring later columns to zero slack; those are
		// taken in this same walk.
		for (ZEL_UINT32 uCol = 0; uCol < uSize; uCol++) {
			if (psAssign->abColInTree[uCol] || psAssign->aiSlack[uCol] != 0) {
				continue;
			}
			if (psAssign->auColMatch[uCol] == ZOR_UNDEF) {
				Augment(psAssign, psAssign->auSlackRow[uCol], uCol);
				return;
			}
			AddColumnToTree(psAssign, uCol, psAssign->auSlackRow[uCol]);
		}
	}
}

void SolveMaxWeightAssignment(ZOR_STATE *psState, const ASSIGNMENT_MATRIX *psMatrix, ZEL_UINT32 *auResult)
{
	ZEL_UINT32 uSize = psMatrix->uSize;
	if (uSize == 0) {
		return;
	}

	ZEL_UINT32 uBlockSize = ZorArraySize(psState, uSize, ASSIGNMENT_ARRAY_COUNT * static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));
	ZEL_UINT32 *puBlock = static_cast<ZEL_UINT32 *>(ZorAlloc(psState, uBlockSize));

	ASSIGNMENT_STATE sAssign;
	sAssign.uSize = uSize;
	sAssign.auWeights = psMatrix->auWeights;
	sAssign.aiRowLabel = reinterpret_cast<ZEL_INT32 *>(puBlock);
	sAssign.auRowMatch = puBlock + 1U * uSize;
	sAssign.abRowInTree = puBlock + 2U * uSize;
	sAssign.aiColLabel = reinterpret_cast<ZEL_INT32 *>(puBlock + 3U * uSize);
	sAssign.auColMatch = puBlock + 4U * uSize;
	sAssign.abColInTree = puBlock + 5U * uSize;
	sAssign.auQueue = puBlock + 6U * uSize;
	sAssign.aiSlack = reinterpret_cast<ZEL_INT32 *>(puBlock + 7U * uSize);
	sAssign.auSlackRow = puBlock + 8U * uSize;
	sAssign.auRowPred = puBlock + 9U * uSize;
	sAssign.uQueueHead = 0;
	sAssign.uQueueTail = 0;

	for (ZEL_UINT32 uRow = 0; uRow < uSize; uRow++) {
		ZEL_UINT32 uMax = 0;
		for (ZEL_UINT32 uCol = 0; uCol < uSize; uCol++) {
			ZEL_UINT32 uWeight = Weight(&sAssign, uRow, uCol);
			if (uWeight > uMax) {
				uMax = uWeight;
			}
		}
		sAssign.aiRowLabel[uRow] = static_cast<ZEL_INT32>(uMax);
		sAssign.auRowMatch[uRow] = ZOR_UNDEF;
		sAssign.aiColLabel[uRow] = 0;
		sAssign.auColMatch[uRow] = ZOR_UNDEF;
	}

	// Greedy start on the tight pairs saves a phase for every row it matches.
	ZEL_UINT32 uMatched = 0;
	for (ZEL_UINT32 uRow = 0; uRow < uSize; uRow++) {
		for (ZEL_UINT32 uCol = 0; uCol < uSize; uCol++) {
			if (sAssign.auColMatch[uCol] == ZOR_UNDEF && IsTight(&sAssign, uRow, uCol)) {
				sAssign.auRowMatch[uRow] = uCol;
				sAssign.auColMatch[uCol] = uRow;
				uMatched++;
				break;
			}
		}
	}

	// Each phase matches its root and keeps every earlier row matched.
	ZEL_UINT32 uRoot = 0;
	while (uMatched < uSize) {
		while (sAssign.auRowMatch[uRoot] != ZOR_UNDEF) {
			uRoot++;
		}
		RunPhase(psState, &sAssign, uRoot);
		uMatched++;
	}

	for (ZEL_UINT32 uRow = 0; uRow < uSize; uRow++) {
		ZEL_UINT32 uCol = sAssign.auRowMatch[uRow];
		auResult[uRow] = Weight(&sAssign, uRow, uCol) != 0 ? uCol : ZOR_UNDEF;
	}

	ZorFree(psState, &puBlock, uBlockSize);
}
