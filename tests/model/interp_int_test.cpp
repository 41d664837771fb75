// The interpreter's integer opcodes: the 8-, 16-, 32- and 64-bit families,
// tests and selects, division and bit operations, on hand-computed values.
#include "interp_fixture.h"

namespace {

// Checks integer opcodes one instruction at a time against results computed by hand. Most tests
// fill a table of OpCase rows, with a name, opcode, source words, expected destination words and
// an optional change to the instruction, and hand it to CheckOps. Cases that must not give a plain
// result go through RunOp instead, and the test then looks at the outcome or at the open question
// the run recorded. Values wider than 32 bits are spread over several words, low word first.
class InterpIntTest : public InterpTest {};

TEST_F(InterpIntTest, ThirtyTwoBitArithmeticWithHighWords)
{
	// With two destinations the low word comes first: 0xFFFFFFFF squared is 0xFFFFFFFE00000001,
	// giving 1 and 0xFFFFFFFE. Adding another 0xFFFFFFFF in the multiply-add gives exactly
	// 0xFFFFFFFF00000000, the largest case, which still fits. Rows that list one word leave the
	// high word out.
	std::vector<OpCase> asCases = {
		{"unsigned add carries into the second destination", IUADD32, {0xFFFFFFFFU, 1}, {0, 1}, nullptr},
		{"signed add gives the sign-extended high word", IIADD32, {0xFFFFFFFFU, 0xFFFFFFFFU}, {0xFFFFFFFEU, 0xFFFFFFFFU},
		 nullptr},
		{"unsigned product", IUMUL32, {0xFFFFFFFFU, 0xFFFFFFFFU}, {1, 0xFFFFFFFEU}, nullptr},
		{"signed product", IIMUL32, {0xFFFFFFFEU, 3}, {0xFFFFFFFAU, 0xFFFFFFFFU}, nullptr},
		{"unsigned multiply-add", IUMAD32, {0xFFFFFFFFU, 0xFFFFFFFFU, 0xFFFFFFFFU}, {0, 0xFFFFFFFFU}, nullptr},
		{"subtraction by the negate modifier", IUADD32, {5, 7}, {0xFFFFFFFEU}, Negate(1)},
		{"signed move sign-extends into the high word", IIMOV32, {0x80000000U}, {0x80000000U, 0xFFFFFFFFU}, nullptr},
		{"absolute value of a signed source", IIMOV32, {0xFFFFFFF9U}, {7}, [this](INST *psInst) {
			 // Read as signed, 0xFFFFFFF9 is -7, so the result is 7.
			 SetAbsoluteModifier(psState, psInst, 0, ZEL_TRUE);
		 }},
		{"absolute value is ignored on an unsigned source", IUMOV32, {0xFFFFFFF9U}, {0xFFFFFFF9U}, [this](INST *psInst) {
			 // The same bits as in the signed case, but the modifier has no effect on an unsigned
			 // type and they pass unchanged.
			 SetAbsoluteModifier(psState, psInst, 0, ZEL_TRUE);
		 }},
		{"signed saturation", IIADD32, {0x7FFFFFFFU, 1}, {0x7FFFFFFFU}, Saturate()},
		{"unsigned saturation", IUADD32, {0xFFFFFFFFU, 2}, {0xFFFFFFFFU}, Saturate()},
	};
	CheckOps(asCases);
}

TEST_F(InterpIntTest, NarrowArithmeticMasksAndSelectsComponents)
{
	std::vector<OpCase> asCases = {
		{"8-bit add wraps within the byte", IUADD8, {0xFF, 1}, {0}, nullptr},
		{"component 2 selects the third byte", IUADD8, {0x00FE0000U, 1}, {0xFF}, [this](INST *psInst) {
			 // Components count from the low byte, so component 2 of 0x00FE0000 is 0xFE, and
			 // adding 1 gives 0xFF.
			 SetSourceComponent(psState, psInst, 0, 2);
		 }},
		{"signed 8-bit saturation", IIADD8, {0x7F, 1}, {0x7F}, Saturate()},
		{"signed 8-bit sources are sign-extended", IIMUL8, {0xFF, 0xFF}, {1}, nullptr},
		// LOGP's exponent step: 3 + (-127) in 16 bits.
		{"16-bit subtraction", IIADD16, {3, 127}, {0xFF84}, Negate(1)},
		{"16-bit move cuts to the low half", IUMOV16, {0x12345678U}, {0x5678}, nullptr},
		{"16-bit multiply-add", IUMAD16, {0x100, 0x100, 5}, {5}, nullptr},
	};
	CheckOps(asCases);

	// An unsigned saturation of a negative result is not described: the
	// result is open.
	OpRun sRun = RunOp(IUADD8, {1, 2}, 1, [this](INST *psInst) {
		SetNegateModifier(psState, psInst, 1, ZEL_TRUE);
		SetDestModFlag(psState, psInst);
	});
	// An open result is not a failed run: the program runs to its end, and the doubt is recorded
	// beside the value, where Open finds it by its text.
	EXPECT_RAN(sRun);
	EXPECT_TRUE(sRun.Open("IUADD8: an unsigned saturation"));
}

TEST_F(InterpIntTest, MinimumMaximumAndDivision)
{
	// Division returns the quotient first and the remainder second. -7 / 2 gives -3 and -1, so the
	// remainder takes the sign of the dividend. The 64-bit forms return four words, quotient pair
	// then remainder pair: -10 / 3 gives -3 and -1. The smallest value by -1 has a quotient of
	// 2^31, which does not fit and wraps to 0x80000000.
	std::vector<OpCase> asCases = {
		{"signed 8-bit minimum", IIMIN8, {0x80, 0x01}, {0x80}, nullptr},
		{"unsigned 8-bit minimum", IUMIN8, {0x80, 0x01}, {0x01}, nullptr},
		{"signed 32-bit maximum", IIMAX32, {0xFFFFFFFFU, 0}, {0}, nullptr},
		{"unsigned 16-bit maximum cuts first", IUMAX16, {0x10001U, 2}, {2}, nullptr},
		{"unsigned division", IUDIVMOD32, {7, 2}, {3, 1}, nullptr},
		{"unsigned division by zero", IUDIVMOD32, {7, 0}, {0xFFFFFFFFU, 0xFFFFFFFFU}, nullptr},
		{"signed division truncates", IIDIVMOD32, {0xFFFFFFF9U, 2}, {0xFFFFFFFDU, 0xFFFFFFFFU}, nullptr},
		{"smallest by -1", IIDIVMOD32, {0x80000000U, 0xFFFFFFFFU}, {0x80000000U, 0}, nullptr},
		{"signed 8-bit division by zero", IIDIVMOD8, {5, 0}, {127, 127}, nullptr},
		{"64-bit unsigned division", IOP244, {10, 0, 3, 0}, {3, 0, 1, 0}, nullptr},
		{"64-bit signed division", IOP245, {0xFFFFFFF6U, 0xFFFFFFFFU, 3, 0},
		 {0xFFFFFFFDU, 0xFFFFFFFFU, 0xFFFFFFFFU, 0xFFFFFFFFU}, nullptr},
	};
	CheckOps(asCases);
	// Whether a negative 8-bit quotient is masked is not described.
	OpRun sRun = RunOp(IIDIVMOD8, {0xF9, 2}, 2);
	EXPECT_RAN(sRun);
	EXPECT_TRUE(sRun.Open("IIDIVMOD8: whether a negative result"));
	EXPECT_TRUE(RunOp(IOP244, {1, 0, 0, 0}, 4).Open("IOP244: a division by zero"));
	// Only a negative dividend is open here; the table above has a fixed result for 5 / 0 in 8
	// bits.
	EXPECT_TRUE(RunOp(IIDIVMOD32, {0xFFFFFFF9U, 0}, 2).Open("IIDIVMOD32: a signed division by zero of a negative"));
	// 0x8000 counts as negative only because the operand is read as 16 bits.
	EXPECT_TRUE(RunOp(IIDIVMOD16, {0x8000U, 0}, 2).Open("IIDIVMOD16: a signed division by zero of a negative"));
}

TEST_F(InterpIntTest, SixtyFourBitPairs)
{
	// Operands take two sources each, so Negate(3) acts on the high word of the second operand and
	// turns 5 + 7 into 5 - 7 = -2. In the compares {0, 1} is 2^32, greater than 0xFFFFFFFF, though
	// its low word is smaller. Mask forms answer with 0xFFFFFFFF, the others with 1.
	std::vector<OpCase> asCases = {
		// The modifier of a 64-bit operand sits on its high word.
		{"64-bit subtraction", IADD64, {5, 0, 7, 0}, {0xFFFFFFFEU, 0xFFFFFFFFU}, Negate(3)},
		{"64-bit absolute value", IADD64, {0xFFFFFFFBU, 0xFFFFFFFFU, 0, 0}, {5, 0}, [this](INST *psInst) {
			 // Source 1 is the high word of the first operand, -5, so the whole pair becomes 5.
			 SetAbsoluteModifier(psState, psInst, 1, ZEL_TRUE);
		 }},
		{"64 + unsigned 32", IUADD6432, {0xFFFFFFFFU, 0, 1}, {0, 1}, nullptr},
		{"64 + signed 32", ISADD6432, {0, 0, 0xFFFFFFFFU}, {0xFFFFFFFFU, 0xFFFFFFFFU}, nullptr},
		{"unsigned 32 x 32 + 64", IUMADD64, {0xFFFFFFFFU, 0xFFFFFFFFU, 1, 0}, {2, 0xFFFFFFFEU}, nullptr},
		{"signed 32 x 32 + 64", ISMADD64, {0xFFFFFFFFU, 2, 0, 0}, {0xFFFFFFFEU, 0xFFFFFFFFU}, nullptr},
		{"unsigned compare mask", ICOMPMASK220, {0, 1, 0xFFFFFFFFU, 0}, {0xFFFFFFFFU}, Test(TEST_TYPE_GT)},
		{"signed compare mask", ICOMPMASK225, {0, 0xFFFFFFFFU, 0, 0}, {0xFFFFFFFFU}, Test(TEST_TYPE_LT)},
		{"unsigned compare", ICOMP231, {0, 1, 0xFFFFFFFFU, 0}, {1}, Test(TEST_TYPE_GT)},
		{"signed compare", ICOMP235, {0, 0xFFFFFFFFU, 0, 0}, {0}, Test(TEST_TYPE_GTE)},
		{"unsigned mask against zero", ICOMPMASK221, {0, 1}, {0xFFFFFFFFU}, Test(TEST_TYPE_GT)},
		{"signed mask against zero", ICOMPMASK226, {0, 0x80000000U}, {0}, Test(TEST_TYPE_GTE)},
	};
	CheckOps(asCases);
	// The same subtraction as the first row, but with the modifier on source 2, a low word. It
	// must be refused rather than negate half of the value.
	OpRun sRun = RunOp(IADD64, {5, 0, 7, 0}, 2, Negate(2));
	EXPECT_EQ(sRun.sResult.eOutcome, InterpOutcome::NotModelled) << "a modifier on a low word";
}

TEST_F(InterpIntTest, TestsAndSelects)
{
	// The selects return the first choice when the test holds: 2 >= 3 fails and gives 20, while
	// 0x8000 read as 16 bits is -32768, below 0, and gives 10. The value select works alike, with
	// 0 taking the second choice.
	std::vector<OpCase> asCases = {
		{"unsigned less than", IUCOMP32, {0xFFFFFFFFU, 1}, {0}, Test(TEST_TYPE_LT)},
		{"signed less than", IICOMP32, {0xFFFFFFFFU, 1}, {1}, Test(TEST_TYPE_LT)},
		{"signed 8-bit greater than", IICOMP8, {0x80, 0x7F}, {0}, Test(TEST_TYPE_GT)},
		{"16-bit equality cuts the operands", IUCOMPMASK16, {0x1FFFFU, 0xFFFF}, {0xFFFFFFFFU}, Test(TEST_TYPE_EQ)},
		{"signed mask not equal", IICOMPMASK32, {3, 3}, {0}, Test(TEST_TYPE_NEQ)},
		{"integer select", IMOVC_U32, {2, 3, 10, 20}, {20}, Test(TEST_TYPE_GTE)},
		{"signed 16-bit select", IMOVC_I16, {0x8000, 0, 10, 20}, {10}, Test(TEST_TYPE_LT)},
		{"predicate select on a value", IMOVC_PRED, {0, 10, 20}, {20}, nullptr},
	};
	CheckOps(asCases);
}

// Value sources: the first tested by word 2, the second against zero and
// negated by word 1; combined by word 0.
TEST_F(InterpIntTest, PredicateCombinationOfValues)
{
	// Builds the setup function for one row. It copies the three words, because it is called after
	// Words has returned.
	auto Words = [this](ZEL_UINT32 uMode, ZEL_UINT32 uNegate, ZEL_UINT32 uTest) {
		return [=](INST *psInst) {
			// Mode 1 is AND, 2 is OR and 3 is exclusive OR.
			psInst->u.psPredCombine->uWord0 = uMode;
			psInst->u.psPredCombine->uWord1 = uNegate;
			// With 2 the first source counts when it is not zero, with 1 when it is zero. For {3,
			// 5} under AND this makes the difference between 1 and 0.
			psInst->u.psPredCombine->uWord2 = uTest;
		};
	};
	std::vector<OpCase> asCases = {
		{"and of two non-zero values", IPREDCOMBINE, {3, 5}, {1}, Words(1, 0, 2)},
		{"the first counts when zero", IPREDCOMBINE, {3, 5}, {0}, Words(1, 0, 1)},
		{"or with the second negated", IPREDCOMBINE, {0, 5}, {0}, Words(2, 1, 2)},
		{"exclusive or", IPREDCOMBINE, {7, 0}, {1}, Words(3, 0, 2)},
	};
	CheckOps(asCases);
	// Mode 4 is not among the combinations handled, so the run must say so instead of returning a
	// value.
	EXPECT_EQ(RunOp(IPREDCOMBINE, {1, 1}, 1, Words(4, 0, 2)).sResult.eOutcome, InterpOutcome::NotModelled);
}

TEST_F(InterpIntTest, BitOperations)
{
	// The field opcodes take width, offset and value: 8 bits from bit 4 of 0x1234 are 0x23. A
	// 16-bit field at bit 24 would end at bit 40, so it becomes an arithmetic shift by 24.
	// ILASTSETBIT counts from bit 0, while the D3D form counts down from bit 31. The signed form
	// finds the highest bit that differs from the sign: 30 for 0x80000000.
	std::vector<OpCase> asCases = {
		{"shift amounts are taken modulo 32", ISHL, {1, 33}, {2}, nullptr},
		{"logical right shift", ISHR, {0x80000000U, 31}, {1}, nullptr},
		{"arithmetic right shift", IASR, {0x80000000U, 4}, {0xF8000000U}, nullptr},
		{"16-bit arithmetic shift sign-extends the low half", IASR16, {0x8000, 1}, {0xFFFFC000U}, nullptr},
		{"8-bit arithmetic shift by 0 still sign-extends", IASR8, {0x80, 0}, {0xFFFFFF80U}, nullptr},
		{"and", IAND, {0xF0F0, 0xFF00}, {0xF000}, nullptr},
		{"or", IOR, {0xF0F0, 0x0F00}, {0xFFF0}, nullptr},
		{"xor", IXOR, {0xF0F0, 0xFF00}, {0x0FF0}, nullptr},
		{"not", INOT, {0}, {0xFFFFFFFFU}, nullptr},
		{"bit reverse", IREV, {1}, {0x80000000U}, nullptr},
		{"count bits", ICOUNTBITS, {0xF0F1}, {9}, nullptr},
		{"leading zeros of 1", ILASTSETBIT_D3D, {1}, {31}, nullptr},
		{"leading zeros of 0", ILASTSETBIT_D3D, {0}, {0xFFFFFFFFU}, nullptr},
		{"highest set bit", ILASTSETBIT, {0x10}, {4}, nullptr},
		{"signed highest bit of -1", ILASTSETBIT_S, {0xFFFFFFFFU}, {0}, nullptr},
		{"signed highest bit of the smallest value", ILASTSETBIT_S, {0x80000000U}, {30}, nullptr},
		{"unsigned field", IUBFE, {8, 4, 0x1234}, {0x23}, nullptr},
		{"signed field", IIBFE, {4, 4, 0xF0}, {0xFFFFFFFFU}, nullptr},
		{"a field past bit 31 is a shift", IIBFE, {16, 24, 0x80000000U}, {0xFFFFFF80U}, nullptr},
		{"a field of 0 bits", IUBFE, {0, 4, 0xFF}, {0}, nullptr},
	};
	CheckOps(asCases);
}

} // namespace
