// The interpreter's pack, unpack and element opcodes, with the conversions
// between floats, halves and fixed-point channels.
#include <cmath>

#include "interp_fixture.h"

namespace {

// Checks conversions bit by bit through tables of cases, each with a name, an opcode, source bits,
// expected result bits and an optional setup function, which CheckOps runs. Pack and Unpack make
// those setup functions: they capture their arguments by value, so the returned function can fill
// in the instruction's parameters after the helper has returned.
class InterpPackTest : public InterpTest {
protected:
	std::function<void(INST *)> Pack(ZEL_UINT32 uFormat, ZEL_UINT32 uChannels, ZEL_UINT32 uNormalise,
	                                 ZEL_UINT32 uRound)
	{
		return [=](INST *psInst) {
			psInst->u.psPckTo->uParam0 = uFormat;
			psInst->u.psPckTo->uChanCount = uChannels;
			psInst->u.psPckTo->uParam2 = uNormalise;
			psInst->u.psPckTo->uParam3 = uRound;
		};
	}

	std::function<void(INST *)> Unpack(ZEL_UINT32 uFormat, ZEL_UINT32 uElement, ZEL_UINT32 uNormalise)
	{
		return [=](INST *psInst) {
			psInst->u.psUnpck->eSrcFormat = uFormat;
			psInst->u.psUnpck->uParam0 = uElement;
			psInst->u.psUnpck->uParam1 = uNormalise;
		};
	}
};

const ZEL_UINT32 TRUNCATE = 1;
const ZEL_UINT32 NEAREST = 0;

TEST_F(InterpPackTest, PacksFloatsIntoFormats)
{
	// The first source lands in the lowest bits. For U8888, 0.5 x 255 = 127.5 becomes 0x80 rounded
	// and 0x7F truncated, and 2.0 is clamped to 0xFF. For S1616, -1.0 becomes -32767, which is
	// 0x8001. 65520 lies halfway between the largest half, 65504, and 65536, so rounding gives
	// infinity and truncation gives 0x7BFF.
	std::vector<OpCase> asCases = {
		{"U8888 normalised, rounded", IPCK, {F(1.0f), F(0.5f), F(0.0f), F(2.0f)}, {0xFF0080FFU},
		 Pack(0, 4, 1, NEAREST)},
		{"U8888 normalised, truncated", IPCK, {F(1.0f), F(0.5f), F(0.0f), F(2.0f)}, {0xFF007FFFU},
		 Pack(0, 4, 1, TRUNCATE)},
		{"S8888 integer channel rounds half away from zero", IPCK, {F(-0.5f)}, {0xFF}, Pack(1, 1, 0, NEAREST)},
		{"S1616 two channels", IPCK, {F(-1.0f), F(1.0f)}, {0x7FFF8001U}, Pack(3, 2, 1, NEAREST)},
		{"U1010102 spans the word", IPCK, {F(1.0f), F(0.0f), F(0.0f), F(1.0f)}, {0xC00003FFU},
		 Pack(6, 4, 1, NEAREST)},
		{"F16F16 rounds 65520 to infinity", IPCK, {F(65520.0f)}, {0x7C00}, Pack(9, 1, 0, NEAREST)},
		{"F16F16 truncates 65520 to the largest half", IPCK, {F(65520.0f)}, {0x7BFF}, Pack(9, 1, 0, TRUNCATE)},
		{"F16F16 of 65519 rounds down", IPCK, {F(65519.0f)}, {0x7BFF}, Pack(9, 1, 0, NEAREST)},
		{"F16F16 of a half denormal", IPCK, {F(std::ldexp(1.0f, -24))}, {0x0001}, Pack(9, 1, 0, NEAREST)},
		{"S32 truncates toward zero", IPCK, {F(-1.5f)}, {0xFFFFFFFFU}, Pack(5, 1, 0, TRUNCATE)},
		{"S32 saturates", IPCK, {F(3e9f)}, {0x7FFFFFFFU}, Pack(5, 1, 0, TRUNCATE)},
		{"U32 of a NaN is 0", IPCK, {0x7FC00000U}, {0}, Pack(4, 1, 0, TRUNCATE)},
		{"U32 of an integer needs no rounding", IPCK, {F(7.0f)}, {7}, Pack(4, 1, 0, NEAREST)},
	};
	CheckOps(asCases);
	// Whether U32 rounds or truncates 1.5 is open.
	OpRun sRun = RunOp(IPCK, {F(1.5f)}, 1, Pack(4, 1, 0, NEAREST));
	// The run must still complete, with the doubt recorded under this text; neither 1 nor 2 is
	// demanded as the result.
	EXPECT_RAN(sRun);
	EXPECT_TRUE(sRun.Open("IPCK: a U32 or S32 pack of a fraction"));
}

TEST_F(InterpPackTest, UnpacksFormatsIntoFloats)
{
	// The element number counts from the low end: element 1 of 0xFFFF0000 is 0xFFFF, read as -1
	// and left unscaled. The two 16-bit opcodes take the low half and differ in how they fill the
	// high half: zeros, or copies of bit 15.
	std::vector<OpCase> asCases = {
		// 0xFFFFFFFF converts to 2^32 in single precision before the division.
		{"U32 normalised", IUNPCK, {0xFFFFFFFFU}, {F(1.0f)}, Unpack(4, 0, 1)},
		{"S1616 element 1", IUNPCK, {0xFFFF0000U}, {F(-1.0f)}, Unpack(3, 1, 0)},
		{"U8888 element 2 normalised", IUNPCK, {0x00FF0000U}, {F(1.0f)}, Unpack(0, 2, 1)},
		{"F16F16 element 1", IUNPCK, {0x3C000000U}, {F(1.0f)}, Unpack(9, 1, 0)},
		{"F16F16 half denormal", IUNPCK, {0x0001}, {F(std::ldexp(1.0f, -24))}, Unpack(9, 0, 0)},
		{"F16F16 negative infinity", IUNPCK, {0xFC00}, {0xFF800000U}, Unpack(9, 0, 0)},
		{"16 bits unsigned", IUNPCKU32U16, {0xFFFF8000U}, {0x8000}, nullptr},
		{"16 bits signed", IUNPCKS32S16, {0x8000}, {0xFFFF8000U}, nullptr},
	};
	CheckOps(asCases);
}

TEST_F(InterpPackTest, MaskedHalfPackAndElementMove)
{
	// In the half packs source 0 supplies the half that is kept and source 1 the float to convert.
	std::vector<OpCase> asCases = {
		{"1.0 into the high half", IPCKF16F32, {0x1234ABCDU, F(1.0f)}, {0x3C00ABCDU},
		 [](INST *psInst) { psInst->u.psPckMask->uDestElem = 1; }},
		{"-2.0 into the low half", IPCKF16F32, {0x1234ABCDU, F(-2.0f)}, {0x1234C000U},
		 [](INST *psInst) { psInst->u.psPckMask->uDestElem = 0; }},
		{"bytes 1 and 2 from source 0", IELEMMOV, {0xAABBCCDDU, 0x11223344U}, {0x11BBCC44U},
		 [](INST *psInst) {
			 // Bytes 1 and 2 of source 0 are CC and BB; bytes 0 and 3 come from source 1 as 44 and
			 // 11, giving 0x11BBCC44.
			 psInst->u.psElemMov->uElemStartInBytes = 1;
			 psInst->u.psElemMov->uElemSizeInBytes = 2;
		 }},
	};
	CheckOps(asCases);
}

} // namespace
