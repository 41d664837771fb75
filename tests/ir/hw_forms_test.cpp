// Hardware-form records: the float operand masks, the fused float operation's
// queries, the integer format table and the conversion tables of the
// hardware move with their decoding.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ir/hw_forms.h"
#include "ir/hw_moves.h"
#include "ir/operand.h"
#include "support/ir_fixture.h"
#include "support/zor_test.h"

namespace {

// Compares table rows and query answers with values written out by hand, so a changed entry shows
// up under its format, component or operation number. Fixture tests on the float operation take an
// IFOP from NewFOP with its slots unused, fill in one slot or field at a time and watch the
// answers change. Tests without an instruction read the global tables directly or call through
// InternalCode, which hands back the error code. Two tests repeat the same list of single-element
// formats, and those lists have to stay equal.
class HwFormsTest : public IrBuilderTest {
protected:
	// Returns an IFOP with uDests destinations, in which every destination and source is marked
	// unused. A query then answers only for what the test sets afterwards. The destination count
	// is set first so that the slots exist when they are written.
	INST *NewFOP(ZEL_UINT32 uDests)
	{
		INST *psInst = nullptr;
		Ok([&] {
			psInst = B.Inst(IFOP);
			SetDestCount(psState, psInst, uDests);
			for (ZEL_UINT32 uDest = 0; uDest < uDests; uDest++) {
				SetDest(psState, psInst, uDest, ZOR_REGTYPE_UNUSEDDEST, 0);
			}
			for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
				SetSrcUnused(psState, psInst, uArg);
			}
		});
		return psInst;
	}
};

// Runs fnBody on a state of its own and returns the code that Run reports. The state is gone on
// return, so the body must copy its answer into a captured variable.
ZEL_UINT32 InternalCode(const std::function<void(ZOR_STATE *)> &fnBody)
{
	TestState sState;
	return sState.Run([&] { fnBody(sState.psState); });
}

TEST(FloatChannelMaskTest, EveryFormatAndComponent)
{
	struct Case {
		ZEL_UINT32 eFormat;
		ZEL_UINT32 uComponent;
		// ~0U: an internal error.
		ZEL_UINT32 uMask;
	};
	// A mask has one bit for each of the four bytes and is at most 15, so ~0U can stand for an
	// expected error.
	const ZEL_UINT32 ERR = ~0U;
	const Case asCases[] = {
	    {FLOAT_FMT_F16, FLOAT_COMPONENT_WHOLE_REG, 15}, {FLOAT_FMT_F16, 0, 3},    {FLOAT_FMT_F16, 1, 12},
	    {FLOAT_FMT_F16, 2, ERR},                        {FLOAT_FMT_F32, 0, 15},   {FLOAT_FMT_F32, 7, 15},
	    {FLOAT_FMT_UNORM8, 0, 1},                       {FLOAT_FMT_UNORM8, 1, 2}, {FLOAT_FMT_UNORM8, 2, 4},
	    {FLOAT_FMT_UNORM8, 3, 8},                       {FLOAT_FMT_UNORM8, 4, ERR}, {FLOAT_FMT_BYTES16, 0, 3},
	    {FLOAT_FMT_BYTES16, 1, 6},                      {FLOAT_FMT_BYTES16, 2, 12}, {FLOAT_FMT_BYTES16, 3, ERR},
	    {0, 0, ERR},                                    {5, 0, ERR},
	};
	// For F16 and UNORM8 the component counts whole elements, but for BYTES16 it is the first
	// byte. F16 component 1 covers bytes 2 and 3, 4 + 8 = 12, while BYTES16 component 1 covers
	// bytes 1 and 2, 2 + 4 = 6. F32 ignores the component, so 7 still gives 15.
	for (const Case &sCase : asCases) {
		SCOPED_TRACE("format " + std::to_string(sCase.eFormat) + " component " + std::to_string(sCase.uComponent));
		ZEL_UINT32 uMask = 0;
		ZEL_UINT32 uCode = InternalCode(
		    [&](ZOR_STATE *psState) { uMask = GetFloatSrcChannelMask(psState, sCase.eFormat, sCase.uComponent); });
		if (sCase.uMask == ERR) {
			EXPECT_EQ(uCode, TV_ERR_INTERNAL);
		} else {
			EXPECT_EQ(uCode, TV_OK);
			EXPECT_EQ(uMask, sCase.uMask);
		}
	}
}

TEST_F(HwFormsTest, WriteQueriesLookAtTheirDestinations)
{
	INST *psShort = NewFOP(1);
	INST *psFull = NewFOP(3);
	Ok([&] {
		EXPECT_FALSE(FOP_WritesMainDest(psState, psShort));
		// psShort has a single destination, so this query and the next ask about slots it does not
		// have. They must answer no instead of reading past the count.
		EXPECT_FALSE(FOP_WritesSecondDest(psState, psShort));
		EXPECT_FALSE(FOP_WritesPredicate(psState, psShort));
		SetDest(psState, psShort, 0, ZOR_REGTYPE_TEMP, B.Temp());
		psShort->u.psFOP->eOp = FOP_OP_FMOV;
		EXPECT_TRUE(FOP_WritesMainDest(psState, psShort));
		// A pure test writes no main result whatever its destination holds.
		psShort->u.psFOP->eOp = FOP_OP_FTEST;
		EXPECT_FALSE(FOP_WritesMainDest(psState, psShort));

		SetDest(psState, psFull, 1, ZOR_REGTYPE_TEMP, B.Temp());
		EXPECT_TRUE(FOP_WritesSecondDest(psState, psFull));
		EXPECT_FALSE(FOP_WritesPredicate(psState, psFull));
		SetDest(psState, psFull, 2, ZOR_REGTYPE_PREDICATE, 0);
		EXPECT_TRUE(FOP_WritesPredicate(psState, psFull));
	});
}

TEST_F(HwFormsTest, LiveMasksFollowFormatsAndTheWrittenHalf)
{
	INST *psInst = NewFOP(1);
	Ok([&] {
		FOP_PARAMS *psFOP = psInst->u.psFOP;
		psFOP->eDestFormat = FLOAT_FMT_F16;
		psFOP->uDestComponent = 1;
		EXPECT_EQ(FOP_GetDestWriteMask(psState, psInst), 12U);
		for (ZEL_UINT32 uArg = 0; uArg < FOP_SOURCE_COUNT; uArg++) {
			// Checked just before the slot is filled: an unused source needs no bytes, whatever
			// its format record says.
			EXPECT_EQ(FOP_GetSrcLiveMask(psState, psInst, uArg), 0U) << "unused source " << uArg;
			SetSrc(psState, psInst, uArg, ZOR_REGTYPE_TEMP, B.Temp());
		}
		psFOP->asSrc[0].eFormat = FLOAT_FMT_F16;
		psFOP->asSrc[0].uComponent = 0;
		psFOP->asSrc[1].eFormat = FLOAT_FMT_F16;
		psFOP->asSrc[1].uComponent = FLOAT_COMPONENT_WHOLE_REG;
		EXPECT_EQ(FOP_GetSrcLiveMask(psState, psInst, 0), 3U);
		EXPECT_EQ(FOP_GetSrcLiveMask(psState, psInst, 1), 15U);
		// Source 2 was given no format here and is answered as a full register.
		EXPECT_EQ(FOP_GetSrcLiveMask(psState, psInst, 2), 15U);
		// The kept half is the one the result does not write.
		EXPECT_EQ(FOP_GetSrcLiveMask(psState, psInst, FOP_MASKDEST_SOURCE_IDX), 3U);
		EXPECT_EQ(FOP_GetSrcLiveMask(psState, psInst, FOP_PREDICATE_SOURCE_IDX), 15U);
		psFOP->eDestFormat = FLOAT_FMT_F32;
		// An F32 result overwrites all four bytes, so nothing of the old value is live although
		// the slot still holds a register.
		EXPECT_EQ(FOP_GetSrcLiveMask(psState, psInst, FOP_MASKDEST_SOURCE_IDX), 0U);
	});
	// FOP_SOURCE_COUNT is one past the last slot, the first index that must be refused.
	EXPECT_EQ(S.Run([&] { FOP_GetSrcLiveMask(psState, psInst, FOP_SOURCE_COUNT); }), TV_ERR_INTERNAL);
}

TEST_F(HwFormsTest, QueriesRefuseOtherInstructions)
{
	INST *psMov = nullptr;
	Ok([&] { psMov = B.Inst(IFMOV); });
	// The queries depend on the IFOP record, which a plain move does not carry, so each must check
	// the opcode before it reads anything.
	EXPECT_EQ(S.Run([&] { FOP_WritesMainDest(psState, psMov); }), TV_ERR_INTERNAL);
	EXPECT_EQ(S.Run([&] { FOP_GetDestWriteMask(psState, psMov); }), TV_ERR_INTERNAL);
	EXPECT_EQ(S.Run([&] { FOP_GetSrcLiveMask(psState, psMov, 0); }), TV_ERR_INTERNAL);
}

TEST(IntHwFormatTest, UnsignedPartnersKeepTheWidth)
{
	for (ZEL_UINT32 eFormat = 0; eFormat < INTHW_FORMAT_COUNT; eFormat++) {
		const INTHW_FORMAT_DESC &sDesc = g_asFormat[eFormat];
		// Formats come in pairs of one width, unsigned first. Format 3 has 8 << 1 = 16 bits and is
		// signed, and its partner must be an unsigned format of 16 bits.
		EXPECT_EQ(sDesc.uBitWidth, 8U << (eFormat / 2)) << eFormat;
		EXPECT_EQ(sDesc.bSigned, eFormat % 2) << eFormat;
		const INTHW_FORMAT_DESC &sUnsigned = g_asFormat[sDesc.eUnsignedFormat];
		EXPECT_EQ(sUnsigned.bSigned, 0U) << eFormat;
		EXPECT_EQ(sUnsigned.uBitWidth, sDesc.uBitWidth) << eFormat;
	}
	// Every input of an operation is a slot the operation reads, once.
	for (ZEL_UINT32 eOp = 0; eOp < INTHW_OPCODE_COUNT; eOp++) {
		const INTHW_OP_DESC &sOp = g_asIntHwOpDesc[eOp];
		// uSeen gathers the slots as bits, so the order of the inputs does not matter: slots 0 and
		// 2 give 1 + 4 = 5.
		ZEL_UINT32 uSeen = 0;
		for (ZEL_UINT32 uInput = 0; uInput < sOp.uInputCount; uInput++) {
			uSeen |= 1U << sOp.auInputSlot[uInput];
		}
		EXPECT_EQ(uSeen, sOp.uSlotMask) << eOp;
	}
}

// The rows that unpack, pack and move one element, listed as the hardware's
// conversion set gives them rather than derived from the table.
std::set<ZEL_UINT32> Rows(std::initializer_list<std::pair<ZEL_UINT32, ZEL_UINT32>> asRanges,
                          std::initializer_list<ZEL_UINT32> auExcept)
{
	std::set<ZEL_UINT32> sRows;
	for (const auto &sRange : asRanges) {
		// Both ends belong to a range. For the unpack list, {3, 6} and {60, 95} give 4 + 36 rows,
		// and the five exceptions leave 35.
		for (ZEL_UINT32 u = sRange.first; u <= sRange.second; u++) {
			sRows.insert(u);
		}
	}
	for (ZEL_UINT32 u : auExcept) {
		sRows.erase(u);
	}
	return sRows;
}

TEST(ConversionTableTest, PackAndUnpackRowsAreTheHardwaresLists)
{
	std::set<ZEL_UINT32> sUnpack, sPack;
	for (ZEL_UINT32 eFormat = 0; eFormat < MOVHW_CONV_FORMAT_COUNT; eFormat++) {
		const MOVHW_CONVERSION &sRow = g_asConversion[eFormat];
		EXPECT_LE(sRow.uMode, 2U) << eFormat;
		EXPECT_EQ(sRow.uReserved, 0U) << eFormat;
		// These values index the element format table, so a row outside its bounds stops the test.
		ASSERT_LT(sRow.eDestElemFormat, CONV_ELEM_FORMAT_COUNT) << eFormat;
		ASSERT_LT(sRow.eSrcElemFormat, CONV_ELEM_FORMAT_COUNT) << eFormat;
		if (sRow.eDestElemFormat == CONV_ELEM_FORMAT_DWORD) {
			sUnpack.insert(eFormat);
		}
		if (sRow.eSrcElemFormat == CONV_ELEM_FORMAT_DWORD) {
			sPack.insert(eFormat);
		}
	}
	// The two expected sets share no row, so no conversion may have DWORD on both sides. The plain
	// moves 0 to 2 are in neither set.
	EXPECT_EQ(sUnpack, Rows({{3, 6}, {60, 95}}, {68, 69, 86, 87, 88}));
	EXPECT_EQ(sPack, Rows({{7, 59}}, {9, 16}));
}

TEST(ConversionTableTest, ElementFormatsHaveTheirCountsAndWidths)
{
	struct Group {
		std::vector<ZEL_UINT32> auFormats;
		CONV_ELEMENT_FORMAT sDesc;
	};
	// Where elements have one fixed width, count times width fills the register: 1 * 32, 2 * 16 or
	// 4 * 8. Packed-field formats have no single width and hold ZOR_UNDEF there.
	const Group asGroups[] = {
	    {{0, 20, 23}, {0, 0, 0}},
	    {{13, 22, 24, 25}, {1, 0, 32}},
	    {{1, 6, 14, 18, 19, 26, 27, 37}, {2, 0, 16}},
	    {{7, 28}, {2, 1, ZOR_UNDEF}},
	    {{2, 3, 4, 11, 17, 21, 30, 34}, {3, 1, ZOR_UNDEF}},
	    {{5, 10, 12, 29, 32, 35, 36}, {4, 0, 8}},
	    {{15, 16, 31, 33}, {4, 1, ZOR_UNDEF}},
	    {{8, 9}, {6, 1, ZOR_UNDEF}},
	};
	std::set<ZEL_UINT32> sSeen;
	for (const Group &sGroup : asGroups) {
		for (ZEL_UINT32 eFormat : sGroup.auFormats) {
			const CONV_ELEMENT_FORMAT &sDesc = g_asConvElementFormat[eFormat];
			EXPECT_EQ(sDesc.uElementsPerReg, sGroup.sDesc.uElementsPerReg) << eFormat;
			EXPECT_EQ(sDesc.bPackedField, sGroup.sDesc.bPackedField) << eFormat;
			EXPECT_EQ(sDesc.uElementWidth, sGroup.sDesc.uElementWidth) << eFormat;
			sSeen.insert(eFormat);
		}
	}
	// The groups list 38 different formats, 0 to 37, so a format added to the table without a
	// place in a group fails here.
	EXPECT_EQ(sSeen.size(), static_cast<size_t>(CONV_ELEM_FORMAT_COUNT));
}

TEST(ConversionTableTest, SingleElementConversionsOverEveryFormat)
{
	// The plain moves, and the conversions between whole registers and the
	// one-element formats 13, 22 and 25.
	const std::set<ZEL_UINT32> sSingle = {0, 1, 2, 29, 30, 49, 50, 66, 67, 84, 85};
	// The bound is inclusive on purpose: the last round asks for one format past the table, which
	// must raise an internal error.
	for (ZEL_UINT32 eFormat = 0; eFormat <= MOVHW_CONV_FORMAT_COUNT; eFormat++) {
		ZEL_BOOL bSingle = ZEL_FALSE;
		ZEL_UINT32 uCode =
		    InternalCode([&](ZOR_STATE *psState) { bSingle = IsSingleElementConversion(psState, eFormat); });
		if (eFormat == MOVHW_CONV_FORMAT_COUNT) {
			EXPECT_EQ(uCode, TV_ERR_INTERNAL);
			continue;
		}
		EXPECT_EQ(uCode, TV_OK);
		EXPECT_EQ(bSingle != 0, sSingle.count(eFormat) != 0) << eFormat;
	}
}

TEST_F(HwFormsTest, ConversionWordsDecodeByFormatBurstAndSwizzle)
{
	const std::set<ZEL_UINT32> sSingle = {0, 1, 2, 29, 30, 49, 50, 66, 67, 84, 85};
	INST *psMove = nullptr;
	Ok([&] { psMove = B.Inst(IMOVHW); });
	const ZEL_UINT32 auSwizzles[] = {0x3210, 0x0000, 0x0123, 0x3211, 0x1210, 0x3200, 0xF210, 0x7654};
	for (ZEL_UINT32 uBurst = 1; uBurst <= MOVHW_MAX_BURST_COUNT; uBurst++) {
		psMove->u.psMovHw->uBurstCount = uBurst;
		// Each register of the burst uses four bits of the swizzle, and the bits above them are
		// ignored. Swizzle 0x1210 matches the identity for bursts of 1 to 3, but a burst of 4
		// compares the top digit too, and 1 is not 3.
		ZEL_UINT32 uMask = (1U << (4 * uBurst)) - 1U;
		// Two formats past the table are included. Unlike IsSingleElementConversion, the decoder
		// must answer false for them without raising an error.
		for (ZEL_UINT32 eFormat = 0; eFormat < MOVHW_CONV_FORMAT_COUNT + 2; eFormat++) {
			for (ZEL_UINT32 uSwizzle : auSwizzles) {
				SCOPED_TRACE("burst " + std::to_string(uBurst) + " format " + std::to_string(eFormat) +
				             " swizzle " + std::to_string(uSwizzle));
				bool bSingle = sSingle.count(eFormat) != 0;
				if (bSingle && uSwizzle != 0) {
					// One element per register has no swizzle to give.
					TestState sState;
					EXPECT_EQ(sState.Run([&] {
						DecodeMOVConvWord(sState.psState, psMove, MakeMOVConvWord(eFormat, uSwizzle), nullptr);
					}),
					          TV_ERR_INTERNAL);
					continue;
				}
				// Starts as ZOR_UNDEF, which is also the value expected after a failed decode, so
				// a format leaking out of a refused word is noticed.
				ZEL_UINT32 eDecoded = ZOR_UNDEF;
				ZEL_BOOL bOk = ZEL_FALSE;
				Ok([&] { bOk = DecodeMOVConvWord(psState, psMove, MakeMOVConvWord(eFormat, uSwizzle), &eDecoded); });
				bool bExpected = eFormat < MOVHW_CONV_FORMAT_COUNT &&
				                 (bSingle || (uSwizzle & uMask) == (MOVHW_SWIZZLE_IDENTITY & uMask));
				EXPECT_EQ(bOk != 0, bExpected);
				EXPECT_EQ(eDecoded, bExpected ? eFormat : ZOR_UNDEF);
			}
		}
	}
	// The worked case: a one-register unpack with the identity swizzle.
	psMove->u.psMovHw->uBurstCount = 1;
	ZEL_UINT32 eDecoded = 0;
	Ok([&] {
		// The swizzle is in the upper 16 bits and the format in the lower ones, so this word holds
		// 0x3210 and 5. The next word holds format 0x60, which is 96 and past the last row, 95. It
		// also shows that the output pointer may be null.
		EXPECT_TRUE(DecodeMOVConvWord(psState, psMove, 0x32100005U, &eDecoded));
		EXPECT_FALSE(DecodeMOVConvWord(psState, psMove, 0x32100060U, nullptr));
	});
	EXPECT_EQ(eDecoded, 5U);
}

} // namespace
