// Bitwise-unit sources over their four slots: every combination of the slots
// the instruction allows each source, with sources some slots refuse.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "ir/bank_fix.h"
#include "ir/bank_rules.h"
#include "ir/bitwise_slots.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/usedef_query.h"
#include "support/ir_block_fixture.h"

namespace {

// Feeds four fixed sources, two shared registers and two temporaries, to a bitwise instruction
// under many combinations of allowed slot masks, and checks where AssignBitwiseSourcesToSlots puts
// them. A combination is used when HasPerfectMatching finds distinct slots for its masks. The same
// helper, run again on the masks cut down to what the register banks accept, predicts whether
// moves are needed. The result is then read back from the instruction's arguments and, through the
// use-def information, from the moves placed in the block. The block is emptied after each case,
// so cases don't see each other's instructions.
class BitwiseSlotsTest : public IrBlockTest {};

// Whether the sources can take distinct slots, each one of its mask.
bool HasPerfectMatching(const std::array<ZEL_UINT32, 4> &auMasks)
{
	// Must start in ascending order: next_permutation returns false on wrapping back to it, so the
	// loop tries all 24 orders. Masks {1, 1, 4, 8} fail, because sources 0 and 1 both accept slot
	// 0 alone.
	std::array<ZEL_UINT32, 4> auSlots = {0, 1, 2, 3};
	do {
		bool bAll = true;
		for (ZEL_UINT32 uSrc = 0; uSrc < 4; uSrc++) {
			bAll = bAll && ((auMasks[uSrc] >> auSlots[uSrc]) & 1U) != 0;
		}
		if (bAll) {
			return true;
		}
	} while (std::next_permutation(auSlots.begin(), auSlots.end()));
	return false;
}

TEST_F(BitwiseSlotsTest, EveryCombinationOfAllowedSlotsEndsLegalAndMovesOnlyWhenNoPermutationSuffices)
{
	ZEL_UINT32 uWithMoves = 0;
	ZEL_UINT32 uPermuted = 0;
	Ok([&] {
		// The read-back below finds a move through the definition of the temporary in a slot,
		// which needs use-def information.
		EnableUseDefInfo(psState, true);
		FUNC *psFunc = B.Func(1);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		// Sources 0 and 1 are shared registers (refused by slots 2 and 3), 2 and 3 temporaries.
		std::array<ARG, 4> asSrcs;
		for (ZEL_UINT32 uSrc = 0; uSrc < 4; uSrc++) {
			asSrcs[uSrc] = uSrc < 2 ? Arg(ZOR_REGTYPE_SHARED, 20 + uSrc) : Arg(ZOR_REGTYPE_TEMP, Temp());
		}
		for (ZEL_UINT32 uCombo = 0; uCombo < 15 * 15 * 15 * 15; uCombo += kSeedStride) {
			std::array<ZEL_UINT32, 4> auAllowed;
			for (ZEL_UINT32 uSrc = 0, uRest = uCombo; uSrc < 4; uSrc++, uRest /= 15) {
				// Each base-15 digit of uCombo plus one is a mask from 1 to 15, so no source is
				// left without a slot. uCombo 16 has digits 1, 1, 0, 0 and gives masks 2, 2, 1, 1,
				// which the matching test skips.
				auAllowed[uSrc] = 1 + uRest % 15;
			}
			// Selection only makes instructions whose sources have distinct slots.
			if (!HasPerfectMatching(auAllowed)) {
				continue;
			}
			INST *psInst = B.Append(psBlock, IGROUPBITWISE);
			ARG sDest = Arg(ZOR_REGTYPE_TEMP, Temp());
			SetDestFromArg(psState, psInst, 0, &sDest);
			std::array<ZEL_UINT32, 4> auLegal;
			for (ZEL_UINT32 uSrc = 0; uSrc < 4; uSrc++) {
				SetSrcFromArg(psState, psInst, uSrc, &asSrcs[uSrc]);
				ZEL_UINT32 uBanks = 0;
				for (ZEL_UINT32 uSlot = 0; uSlot < 4; uSlot++) {
					uBanks |= (uSrc >= 2 || CanUseSrc(psState, psInst, uSlot, ZOR_REGTYPE_SHARED, 20 + uSrc)) ? 1U << uSlot
					                                                                                          : 0U;
				}
				// If slots 2 and 3 refuse shared registers, source 0 with allowed mask 4 ends with
				// legal mask 0, so no permutation can serve it and a move is expected.
				auLegal[uSrc] = auAllowed[uSrc] & uBanks;
			}
			GROUPBITWISE_PARAMS *psParams = psInst->u.psGroupBitwise;
			// One stage names its source by slot number, so it must be rewritten when source 2
			// changes slot; the other stages name none.
			psParams->sMSK_MLB_A.uSrc = 2;
			psParams->sMSK_MLB_B.uSrc = ZOR_UNDEF;
			psParams->sSH_C.uSrc = ZOR_UNDEF;
			psParams->sSH_E.uSrc = ZOR_UNDEF;
			psParams->uLUT_F = ZOR_UNDEF;

			ZEL_UINT32 uInstsBefore = psBlock->uInstCount;
			TREE_MAP *psMap = BankFix_CreateMoveMap(psState);
			AssignBitwiseSourcesToSlots(psState, psMap, psInst, auAllowed.data());
			BankFix_FreeMoveMap(psState, psMap);

			std::string sCase = std::to_string(auAllowed[0]) + " " + std::to_string(auAllowed[1]) + " " +
			                    std::to_string(auAllowed[2]) + " " + std::to_string(auAllowed[3]);
			ZEL_UINT32 uMoves = psBlock->uInstCount - uInstsBefore;
			if (HasPerfectMatching(auLegal)) {
				EXPECT_EQ(uMoves, 0U) << sCase;
			} else {
				EXPECT_GT(uMoves, 0U) << sCase;
			}
			// Every source value sits in an allowed, legal slot, read directly
			// or through the move made for it.
			for (ZEL_UINT32 uSrc = 0; uSrc < 4; uSrc++) {
				ZEL_UINT32 uSlotFound = ZOR_UNDEF;
				for (ZEL_UINT32 uSlot = 0; uSlot < 4; uSlot++) {
					const ARG *psArg = &psInst->asArg[uSlot];
					bool bSame = psArg->uType == asSrcs[uSrc].uType && psArg->uNumber == asSrcs[uSrc].uNumber;
					// A temporary that isn't the source itself may be the result of a move, so its
					// defining instruction in this block is compared with the source instead.
					if (!bSame && psArg->uType == ZOR_REGTYPE_TEMP) {
						const INST *psDef = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, psArg->uNumber, nullptr);
						bSame = psDef != nullptr && psDef->psBlock == psBlock && psDef != psInst &&
						        psDef->asArg[0].uType == asSrcs[uSrc].uType &&
						        psDef->asArg[0].uNumber == asSrcs[uSrc].uNumber;
					}
					uSlotFound = bSame ? uSlot : uSlotFound;
				}
				ASSERT_NE(uSlotFound, ZOR_UNDEF) << sCase << ": source " << uSrc << " lost";
				EXPECT_NE((auAllowed[uSrc] >> uSlotFound) & 1U, 0U) << sCase << ": source " << uSrc;
				EXPECT_TRUE(CanUseSrcArg(psState, psInst, uSlotFound, &psInst->asArg[uSlotFound])) << sCase;
				if (uSrc == 2) {
					EXPECT_EQ(psParams->sMSK_MLB_A.uSrc, uSlotFound) << sCase << ": a stage follows its source";
				}
			}
			uWithMoves += uMoves > 0 ? 1U : 0U;
			// Source 2 leaving slot 2 without a move shows that a pure permutation took place.
			uPermuted += uMoves == 0 && psInst->asArg[2].uNumber != asSrcs[2].uNumber ? 1U : 0U;
			while (GetFirstInst(psBlock) != nullptr) {
				RemoveAndFreeInst(psState, GetFirstInst(psBlock));
			}
		}
	});
	// Both outcomes must have occurred, or the checks in the loop could pass without testing one
	// of them.
	EXPECT_GT(uWithMoves, 0U);
	EXPECT_GT(uPermuted, 0U);
}

} // namespace
