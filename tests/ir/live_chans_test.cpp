// The bytes of its sources an instruction reads and the bytes of an old
// destination it keeps.
#include <functional>
#include <string>
#include <vector>

#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/live_chans.h"
#include "ir/srcmod.h"
#include "support/ir_block_fixture.h"

namespace {

// Each test sets up an instruction through the block fixture and compares byte masks. In a mask,
// bit n stands for byte n of a 32-bit register, so 15 is the whole register and 8 its top byte
// alone.
class LiveChansTest : public IrBlockTest {};

// One row of the table: an opcode, the changes made to a fresh instruction of it, and the masks
// then expected.
struct ArgMaskCase {
	const char *pszName;
	IOPCODE eOpcode;
	// Fills in the instruction (in no block).
	std::function<void(ZOR_STATE *, INST *)> fnSetUp;
	// Expected mask for each source, starting at source 0. Its length also decides how many
	// sources are checked, so a source left out of the list goes untested.
	std::vector<ZEL_UINT32> auMasks;
};

void Imm(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArg, ZEL_UINT32 uValue)
{
	SetSrc(psState, psInst, uArg, ZOR_REGTYPE_IMMEDIATE, uValue);
}

TEST_F(LiveChansTest, SourceBytesByTypeAndOpcode)
{
	// Worked examples: 16711680 is 0x00FF0000, so the AND needs only byte 2 of source 0, mask 4. A
	// left shift by 24 pushes out all but byte 0, mask 1. For 8-bit operands component 3 gives 1
	// << 3 = 8; for 16-bit ones component 2 gives 3 << 2 = 12.
	const std::vector<ArgMaskCase> asCases = {
	    {"and keeps the bytes of an immediate mask", IAND,
	     [](ZOR_STATE *psState, INST *psInst) { Imm(psState, psInst, 1, 16711680U); }, {4U, 15U}},
	    {"shift left by 24 reads the low byte", ISHL,
	     [](ZOR_STATE *psState, INST *psInst) { Imm(psState, psInst, 1, 24U); }, {1U, 15U}},
	    {"shift right by 24 reads the high byte", ISHR,
	     [](ZOR_STATE *psState, INST *psInst) { Imm(psState, psInst, 1, 24U); }, {8U, 15U}},
	    {"shift by a register reads everything", ISHL, [](ZOR_STATE *, INST *) {}, {15U, 15U}},
	    {"8-bit operands by component", IUADD8,
	     [](ZOR_STATE *psState, INST *psInst) { SetSourceComponent(psState, psInst, 1, 3); }, {1U, 8U}},
	    {"16-bit operands by component", IUADD16,
	     [](ZOR_STATE *psState, INST *psInst) { SetSourceComponent(psState, psInst, 0, 2); }, {12U, 3U}},
	    {"element move", IELEMMOV,
	     [](ZOR_STATE *psState, INST *psInst) {
		     // The element covers bytes 1 and 2. Of the live mask 7, those two bytes (6) are
		     // expected from source 0 and the remaining byte 0 (1) from source 1.
		     psInst->u.psElemMov->uElemStartInBytes = 1;
		     psInst->u.psElemMov->uElemSizeInBytes = 2;
		     SetLiveBytesInDest(psState, psInst, 0, 7);
	     },
	     {6U, 1U}},
	    {"a store of six bytes reads two of its last source", IST,
	     [](ZOR_STATE *, INST *psInst) { psInst->u.psLdSt->uBurstLengthInBytes = 6; }, {}},
	    {"unpack of the second byte channel", IUNPCK,
	     [](ZOR_STATE *, INST *psInst) {
		     psInst->u.psUnpck->eSrcFormat = TV_PCK_FORMAT_U8888;
		     psInst->u.psUnpck->uParam0 = 1;
	     },
	     {2U}},
	    {"unpack of 32-bit data", IUNPCK,
	     [](ZOR_STATE *, INST *psInst) { psInst->u.psUnpck->eSrcFormat = TV_PCK_FORMAT_F32; }, {15U}},
	    {"8-bit compares read one byte", IUCOMP8, [](ZOR_STATE *, INST *) {}, {1U, 1U}},
	    {"a move reads what its destination keeps", IMOV,
	     [](ZOR_STATE *psState, INST *psInst) { SetLiveBytesInDest(psState, psInst, 0, 3); }, {3U}},
	    {"a PHI reads what its destination keeps", IPHI,
	     [](ZOR_STATE *psState, INST *psInst) {
		     // The PHI needs its two sources before they can be queried; both then get the
		     // destination's mask 12.
		     SetArgumentCount(psState, psInst, 2);
		     SetLiveBytesInDest(psState, psInst, 0, 12);
	     },
	     {12U, 12U}},
	    {"float arithmetic reads whole sources", IFADD, [](ZOR_STATE *, INST *) {}, {15U, 15U}},
	};
	for (const ArgMaskCase &sCase : asCases) {
		Ok([&] {
			INST *psInst = B.Inst(sCase.eOpcode);
			sCase.fnSetUp(psState, psInst);
			std::vector<ZEL_UINT32> auMasks = sCase.auMasks;
			// The store row has an empty list because the number of sources is taken from the
			// instruction itself. Six bytes are one full register plus two bytes, so the last
			// source expects 3 and those before it 15.
			if (sCase.eOpcode == IST) {
				auMasks.assign(psInst->uArgumentCount, 15U);
				auMasks.back() = 3U;
			}
			for (ZEL_UINT32 uArg = 0; uArg < auMasks.size(); uArg++) {
				EXPECT_EQ(GetLiveChansInArg(psState, psInst, uArg), auMasks[uArg]) << sCase.pszName << ", source " << uArg;
			}
			// The instruction was never put in a block, so the test frees it itself.
			FreeInst(psState, psInst);
		});
	}
}

TEST_F(LiveChansTest, BadOperandsOfFixedShapesAbort)
{
	// Declared outside the lambdas because the instructions are built in one, queried in the abort
	// checks and freed in another.
	INST *psAnd = nullptr;
	INST *psInt16 = nullptr;
	Ok([&] {
		psAnd = B.Inst(IAND);
		// A third source gives the AND an index 2 that exists on the instruction but that its
		// two-source rule rejects.
		SetArgumentCount(psState, psAnd, 3);
		psInt16 = B.Inst(IUADD16);
		// A 16-bit operand may start at component 0 or 2; component 1 has no entry in the mask
		// table.
		SetSourceComponent(psState, psInt16, 0, 1);
	});
	EXPECT_EQ(Abort([&] { GetLiveChansInArg(psState, psAnd, 2); }), "uArg < 2");
	EXPECT_EQ(Abort([&] { GetLiveChansInArg(psState, psInt16, 0); }),
	          "g_auComponentChanMask[uComponent] != ZOR_UNDEF");
	// Both aborts were expected, so the flag is cleared before the state is used again to free the
	// instructions.
	S.bAborted = false;
	Ok([&] {
		FreeInst(psState, psAnd);
		FreeInst(psState, psInt16);
	});
}

TEST_F(LiveChansTest, OnlyAnInstructionThatMayNotWriteKeepsItsOldValue)
{
	Ok([&] {
		INST *psInst = B.Inst(IFADD);
		ZEL_UINT32 uDest = Temp();
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uDest);
		// The old value is named as the same register as the destination. Even so, an
		// unconditional write replaces all of it, and the mask is 0.
		SetPartialDestReg(psState, psInst, 0, ZOR_REGTYPE_TEMP, uDest);
		EXPECT_EQ(GetLiveChansInOldDest(psState, psInst, 0), 0U);
		// Under a predicate the write may be skipped, so all four bytes of the old value must
		// survive.
		SetPredSrc(psState, psInst, Pred(), ZEL_FALSE);
		EXPECT_EQ(GetLiveChansInOldDest(psState, psInst, 0), 15U);
		ClearPredicate(psState, psInst);
		// With the predicate gone, this flag alone is enough to bring the mask back to 15.
		SetInstFlag(psInst, INST_ALWAYS_EXECUTE, ZEL_TRUE);
		EXPECT_EQ(GetLiveChansInOldDest(psState, psInst, 0), 15U);
		FreeInst(psState, psInst);
	});
}

TEST_F(LiveChansTest, CallSourcesReadWhatTheCalleeInputKeeps)
{
	Ok([&] {
		FUNC *psCaller = B.Func(1);
		FUNC *psCallee = B.Func(1);
		B.Params(psCallee, true, 2);
		// Only the callee's second input is narrowed, to its low two bytes. The call's source 1
		// must follow it while source 0 stays at 15, which shows that masks are matched by
		// position.
		psCallee->sIn.auChanMask[1] = 3;
		INST *psCall = B.Call(B.Block(psCaller, 0), psCallee);
		SetArgumentCount(psState, psCall, 2);
		EXPECT_EQ(GetLiveChansInArg(psState, psCall, 0), 15U);
		EXPECT_EQ(GetLiveChansInArg(psState, psCall, 1), 3U);
	});
}

} // namespace
