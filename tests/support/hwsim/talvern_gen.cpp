// The generator of Talvern compute programs for the end-to-end comparison.
#include "support/hwsim/talvern_gen.h"

#include <cstring>

#include "support/interp/harness.h"

using namespace tv;

namespace {

const ZEL_UINT64 kOutputBase = 0x100000000ULL;
const ZEL_UINT64 kInputBase = 0x200000000ULL;
const ZEL_UINT32 kInstanceBytes = 64;
const ZEL_UINT32 kInputBytes = 256;
// The highest element offset of a load: each instance's base lies within
// the first 64 bytes of the input buffer.
const ZEL_UINT32 kLoadOffsets = 48;

// Registers: integers (U32 views) r0-r3, floats r4-r6, the instance number
// r8, the address pairs of the output (r12 high, r13 this instance's low
// word) and input (r14, r15) buffers, a store address r16; from r20, per
// function and nesting level, a loop counter, a loop limit, a scratch value
// and a switch selector. A function called inside a loop has registers of
// its own, so that its loop cannot restart the caller's count.
const ZEL_UINT32 kIntRegs = 4;
const ZEL_UINT32 kFloatFirst = 4;
const ZEL_UINT32 kFloatRegs = 3;
const ZEL_UINT32 kInstanceReg = 8;
const ZEL_UINT32 kOutHigh = 12;
const ZEL_UINT32 kOutLow = 13;
const ZEL_UINT32 kInHigh = 14;
const ZEL_UINT32 kInLow = 15;
const ZEL_UINT32 kAddress = 16;
// The index of array accesses.
const ZEL_UINT32 kArrayIndex = 17;
// The indexable array: vectors of four dwords, every one written at the start.
const ZEL_UINT32 kArrayVecs = 8;
const ZEL_UINT32 kLevelRegBase = 20;
enum LevelReg { LEVEL_COUNTER, LEVEL_LIMIT, LEVEL_SCRATCH, LEVEL_SELECTOR, LEVEL_REGS };
// Output slots (words of an instance's 64 bytes): the registers at the end,
// then one slot per store site, reused round robin.
const ZEL_UINT32 kDumpSlots = kIntRegs + kFloatRegs;
const ZEL_UINT32 kSlots = kInstanceBytes / 4;

// Constant buffer 0: the two buffer addresses (words 0-3), small integers
// (c1), any integers (c2), floats (c3, c4).
const ZEL_UINT32 kConstWords = 20;
const float kFloatValues[] = {0.5f, 1.0f, 1.5f, 2.0f, 3.0f, -0.5f, -2.5f, 4.25f};

INPUT_REGISTER IntReg(ZEL_UINT32 uReg, ZEL_UINT32 eFormat = TV_REGFORMAT_U32)
{
	return R(uReg, "xxxx", eFormat);
}
INPUT_REGISTER IntDst(ZEL_UINT32 uReg, ZEL_UINT32 eFormat = TV_REGFORMAT_U32)
{
	return RDst(uReg, 1, eFormat);
}
INPUT_REGISTER FloatReg(ZEL_UINT32 uReg, const char *pszSwiz = "xxxx")
{
	return R(uReg, pszSwiz);
}
INPUT_REGISTER FloatDst(ZEL_UINT32 uReg)
{
	return RDst(uReg, 1);
}
// Word uWord of constant buffer 0, in every channel.
INPUT_REGISTER ConstWord(ZEL_UINT32 uWord, ZEL_UINT32 eFormat = TV_REGFORMAT_U32)
{
	static const char *const s_apszSwiz[4] = {"xxxx", "yyyy", "zzzz", "wwww"};
	return Src(TVREG_TYPE_CONST, uWord / 4, s_apszSwiz[uWord % 4], eFormat);
}

class Generator {
public:
	Generator(ZEL_UINT64 uSeed, const TalvernGenOptions &sOptionsIn, Program &sProgramIn)
	    : sRng(uSeed), sOptions(sOptionsIn), p(sProgramIn)
	{
	}

	void Build();

private:
	enum Kind {
		INT_ARITH,
		BITWISE,
		MOVE,
		FLOAT_ARITH,
		LOAD,
		STORE,
		IF,
		LOOP,
		SWITCH,
		CALL,
		MINMAX,
		CEIL,
		SELECT,
		ARRAY_LOAD,
		ARRAY_STORE,
		KIND_COUNT
	};

	HarnessRng sRng;
	const TalvernGenOptions &sOptions;
	Program &p;
	ZEL_UINT32 uNextSlot = kDumpSlots;
	// The function being generated: 0 main, k the function with label k.
	ZEL_UINT32 uFunction = 0;

	ZEL_UINT32 Pick(ZEL_UINT32 uBound) { return sRng.Below(uBound); }
	ZEL_UINT32 AnyIntReg() { return Pick(kIntRegs); }
	ZEL_UINT32 AnyFloatReg() { return kFloatFirst + Pick(kFloatRegs); }
	ZEL_UINT32 LevelRegister(ZEL_UINT32 uDepth, LevelReg eRole) const
	{
		return kLevelRegBase + LEVEL_REGS * (uFunction * (sOptions.uMaxDepth + 1) + uDepth) + eRole;
	}

	INPUT_REGISTER IntOperand(ZEL_UINT32 eFormat);
	INPUT_REGISTER FloatOperand();
	void Statements(ZEL_UINT32 uDepth, ZEL_UINT32 uCount);
	void Statement(ZEL_UINT32 uDepth);
	void IntArith();
	void Bitwise();
	void Move();
	void FloatArith();
	void Load();
	void Store(const INPUT_REGISTER &sData, ZEL_UINT32 uSlot);
	void If(ZEL_UINT32 uDepth);
	void Loop(ZEL_UINT32 uDepth);
	void Switch(ZEL_UINT32 uDepth);
	void MinMax();
	void Select();
	INPUT_REGISTER ArrayElement(bool bDest);
};

INPUT_REGISTER Generator::IntOperand(ZEL_UINT32 eFormat)
{
	switch (Pick(6)) {
	case 0:
		return IntReg(kInstanceReg, eFormat);
	case 1:
		return ConstWord(4 + Pick(8), eFormat);
	case 2:
		return Imm(Pick(2) ? Pick(16) : static_cast<ZEL_UINT32>(sRng.Next()), eFormat);
	default:
		return IntReg(AnyIntReg(), eFormat);
	}
}

// A float register or constant; swizzle selectors give 1.0, 0.5 and 2.0.
INPUT_REGISTER Generator::FloatOperand()
{
	switch (Pick(6)) {
	case 0:
		return ConstWord(12 + Pick(8), TV_REGFORMAT_F32);
	case 1:
		return FloatReg(AnyFloatReg(), Pick(2) ? "1111" : "hhhh");
	default: {
		INPUT_REGISTER s = FloatReg(AnyFloatReg());
		return Pick(4) == 0 ? Neg(s) : s;
	}
	}
}

void Generator::IntArith()
{
	static const ZEL_INT32 s_aeOps[] = {TVOP_ADD, TVOP_SUB, TVOP_MUL, TVOP_MAD};
	ZEL_INT32 eOp = s_aeOps[Pick(4)];
	ZEL_UINT32 eFormat = Pick(2) ? TV_REGFORMAT_U32 : TV_REGFORMAT_I32;
	INPUT_REGISTER sDst = IntDst(AnyIntReg(), eFormat);
	if (eOp == TVOP_MAD) {
		p.Add(eOp, sDst, {IntOperand(eFormat), IntOperand(eFormat), IntOperand(eFormat)});
	} else {
		p.Add(eOp, sDst, {IntOperand(eFormat), IntOperand(eFormat)});
	}
}

void Generator::Bitwise()
{
	static const ZEL_INT32 s_aeOps[] = {TVOP_AND, TVOP_OR, TVOP_XOR, TVOP_SHL, TVOP_SHR, TVOP_ASR, TVOP_NOT};
	ZEL_INT32 eOp = s_aeOps[Pick(7)];
	ZEL_UINT32 eFormat = eOp == TVOP_ASR ? TV_REGFORMAT_I32 : TV_REGFORMAT_U32;
	INPUT_REGISTER sDst = IntDst(AnyIntReg(), eFormat);
	if (eOp == TVOP_NOT) {
		p.Add(eOp, sDst, {IntOperand(eFormat)});
	} else {
		p.Add(eOp, sDst, {IntOperand(eFormat), IntOperand(eFormat)});
	}
}

void Generator::Move()
{
	if (sOptions.bFloat && Pick(2)) {
		INPUT_REGISTER sSrc = FloatReg(AnyFloatReg());
		p.Add(TVOP_MOV, FloatDst(AnyFloatReg()), {Pick(3) == 0 ? Abs(sSrc) : sSrc});
	} else {
		p.Add(TVOP_MOV, IntDst(AnyIntReg()), {IntOperand(TV_REGFORMAT_U32)});
	}
}

// Products are exact (a factor is a power of two), so a multiply-add gives
// the same value whether or not its product is rounded.
void Generator::FloatArith()
{
	INPUT_REGISTER sDst = FloatDst(AnyFloatReg());
	switch (Pick(6)) {
	case 0:
		p.Add(TVOP_ADD, sDst, {FloatOperand(), FloatOperand()});
		break;
	case 1:
		p.Add(TVOP_SUB, sDst, {FloatOperand(), FloatOperand()});
		break;
	case 2:
		p.Add(TVOP_MUL, sDst, {FloatOperand(), FloatReg(AnyFloatReg(), Pick(3) == 0 ? "2222" : "hhhh")});
		break;
	case 3:
		p.Add(TVOP_MAD, sDst, {FloatOperand(), FloatReg(AnyFloatReg(), Pick(3) == 0 ? "2222" : "hhhh"), FloatOperand()});
		break;
	case 4:
		p.Add(TVOP_FRC, sDst, {FloatOperand()});
		break;
	default:
		p.Add(TVOP_FLR, sDst, {FloatOperand()});
		break;
	}
}

void Generator::Load()
{
	p.Add(TVOP_MEMLD, IntDst(AnyIntReg()),
	      {IntReg(kInHigh), IntReg(kInLow), Imm(Pick(kLoadOffsets)), Imm(0), Imm(1)});
}

void Generator::Store(const INPUT_REGISTER &sData, ZEL_UINT32 uSlot)
{
	p.Add(TVOP_ADD, IntDst(kAddress), {IntReg(kOutLow), Imm(4 * uSlot)});
	p.Add(TVOP_MEMST, {IntReg(kOutHigh), IntReg(kAddress), Imm(1), Imm(0), sData});
}

void Generator::If(ZEL_UINT32 uDepth)
{
	bool bUniform = sOptions.bUniformIfs && (!sOptions.bDivergentIfs || Pick(2));
	if (bUniform) {
		p.Add(TVOP_IFC, {ConstWord(4 + Pick(4)), CompOp(1 + Pick(6)), Imm(Pick(10))});
	} else if (sOptions.bFloat && Pick(3) == 0) {
		p.Add(TVOP_IFC, {FloatReg(AnyFloatReg()), CompOp(1 + Pick(6)), FloatOperand()});
	} else if (Pick(3) == 0) {
		p.Add(TVOP_IFNZBIT, {IntReg(AnyIntReg())});
	} else {
		ZEL_UINT32 uReg = Pick(2) ? kInstanceReg : AnyIntReg();
		p.Add(TVOP_IFC, {IntReg(uReg), CompOp(1 + Pick(6)), Imm(Pick(8))});
	}
	Statements(uDepth + 1, 1 + Pick(sOptions.uStatements));
	if (Pick(2)) {
		p.Op(TVOP_ELSE);
		Statements(uDepth + 1, 1 + Pick(sOptions.uStatements));
	}
	p.Op(TVOP_ENDIF);
}

// The counter rises first on every trip, so neither a continue nor a break
// can make the loop endless; the limit is uniform or the instance's own.
void Generator::Loop(ZEL_UINT32 uDepth)
{
	ZEL_UINT32 uCounter = LevelRegister(uDepth, LEVEL_COUNTER);
	ZEL_UINT32 uLimit = LevelRegister(uDepth, LEVEL_LIMIT);
	ZEL_UINT32 uScratch = LevelRegister(uDepth, LEVEL_SCRATCH);
	p.Add(TVOP_MOV, IntDst(uCounter), {Imm(0)});
	if (sOptions.bDivergentIfs && Pick(2)) {
		p.Add(TVOP_AND, IntDst(uLimit), {IntReg(kInstanceReg), Imm(3)});
	} else {
		p.Add(TVOP_MOV, IntDst(uLimit), {Imm(Pick(4))});
	}
	p.Op(TVOP_GLSLLOOP);
	p.Add(TVOP_ADD, IntDst(uCounter), {IntReg(uCounter), Imm(1)});
	p.Add(TVOP_BREAKC, {IntReg(uCounter), CompOp(1), IntReg(uLimit)});
	Statements(uDepth + 1, 1 + Pick(sOptions.uStatements));
	switch (Pick(3)) {
	case 0:
		p.Add(TVOP_AND, IntDst(uScratch), {IntReg(Pick(2) ? uCounter : AnyIntReg()), Imm(1)});
		p.Add(TVOP_CONTINUENZBIT, {IntReg(uScratch)});
		break;
	case 1:
		p.Add(TVOP_BREAKC, {IntReg(AnyIntReg()), CompOp(2), Imm(Pick(4))});
		break;
	default:
		break;
	}
	Statements(uDepth + 1, Pick(sOptions.uStatements));
	p.Op(TVOP_GLSLENDLOOP);
}

void Generator::Switch(ZEL_UINT32 uDepth)
{
	static const ZEL_UINT32 s_auDense[] = {0, 1, 2, 3};
	static const ZEL_UINT32 s_auSparse[] = {1, 6, 13};
	bool bDense = Pick(2) != 0;
	ZEL_UINT32 uSelector = LevelRegister(uDepth, LEVEL_SELECTOR);
	ZEL_UINT32 uFrom = Pick(2) ? kInstanceReg : AnyIntReg();
	p.Add(TVOP_AND, IntDst(uSelector), {IntReg(uFrom), Imm(bDense ? 3 : 15)});
	p.Add(TVOP_SWITCH, {IntReg(uSelector)});
	const ZEL_UINT32 *puCases = bDense ? s_auDense : s_auSparse;
	ZEL_UINT32 uCases = bDense ? 4 : 3;
	for (ZEL_UINT32 uCase = 0; uCase < uCases; uCase++) {
		if (Pick(3) == 0 && uCase + 1 < uCases) {
			// Two cases sharing one body.
			p.Add(TVOP_CASE, {Imm(puCases[uCase++])});
		}
		p.Add(TVOP_CASE, {Imm(puCases[uCase])});
		Statements(uDepth + 1, 1 + Pick(sOptions.uStatements));
		p.Op(TVOP_BREAK);
	}
	if (Pick(2)) {
		p.Op(TVOP_DEFAULT);
		Statements(uDepth + 1, 1 + Pick(sOptions.uStatements));
		p.Op(TVOP_BREAK);
	}
	p.Op(TVOP_ENDSWITCH);
}

// A float minimum or maximum takes one nonzero constant, so that zeros of
// both signs, whose result is left open, never meet.
void Generator::MinMax()
{
	ZEL_INT32 eOp = Pick(2) ? TVOP_MIN : TVOP_MAX;
	if (sOptions.bFloat && Pick(2)) {
		INPUT_REGISTER sConst = ConstWord(12 + Pick(8), TV_REGFORMAT_F32);
		INPUT_REGISTER sOther = FloatOperand();
		if (Pick(2)) {
			p.Add(eOp, FloatDst(AnyFloatReg()), {sConst, sOther});
		} else {
			p.Add(eOp, FloatDst(AnyFloatReg()), {sOther, sConst});
		}
	} else {
		ZEL_UINT32 eFormat = Pick(2) ? TV_REGFORMAT_U32 : TV_REGFORMAT_I32;
		p.Add(eOp, IntDst(AnyIntReg(), eFormat), {IntOperand(eFormat), IntOperand(eFormat)});
	}
}

// A float select on the sign of its first source (a negated one too), or a
// select of integers on a non-zero word.
void Generator::Select()
{
	if (sOptions.bFloat && Pick(2)) {
		INPUT_REGISTER sTest = FloatOperand();
		p.Add(TVOP_CMP, FloatDst(AnyFloatReg()), {Pick(3) == 0 ? Neg(sTest) : sTest, FloatOperand(), FloatOperand()});
	} else {
		p.Add(TVOP_MOVCBIT, IntDst(AnyIntReg()),
		      {IntReg(Pick(2) ? kInstanceReg : AnyIntReg()), IntOperand(TV_REGFORMAT_U32), IntOperand(TV_REGFORMAT_U32)});
	}
}

// Channel c of vector v of the array, with v a constant or r17 set here to
// a value masked into the array.
INPUT_REGISTER Generator::ArrayElement(bool bDest)
{
	static const char *const s_apszSwiz[4] = {"xxxx", "yyyy", "zzzz", "wwww"};
	ZEL_UINT32 uChan = Pick(4);
	ZEL_UINT32 uVec = Pick(kArrayVecs);
	bool bIndexed = Pick(4) != 0;
	if (bIndexed) {
		p.Add(TVOP_AND, IntDst(kArrayIndex), {Pick(2) ? IntReg(kInstanceReg) : IntOperand(TV_REGFORMAT_U32),
		                                       Imm(kArrayVecs - 1)});
		uVec = 0;
	}
	INPUT_REGISTER s = bDest ? Dst(TVREG_TYPE_INDEXABLETEMP, uVec, 1U << uChan, TV_REGFORMAT_U32)
	                         : Src(TVREG_TYPE_INDEXABLETEMP, uVec, s_apszSwiz[uChan], TV_REGFORMAT_U32);
	return bIndexed ? Indexed(s, TVREG_RELATIVEINDEX_REGISTER, kArrayIndex) : s;
}

void Generator::Statement(ZEL_UINT32 uDepth)
{
	Kind aeKinds[KIND_COUNT];
	ZEL_UINT32 uKinds = 0;
	bool bNest = uDepth < sOptions.uMaxDepth;
	if (sOptions.bInteger) {
		aeKinds[uKinds++] = INT_ARITH;
	}
	if (sOptions.bBitwise) {
		aeKinds[uKinds++] = BITWISE;
	}
	aeKinds[uKinds++] = MOVE;
	aeKinds[uKinds++] = STORE;
	if (sOptions.bFloat) {
		aeKinds[uKinds++] = FLOAT_ARITH;
	}
	if (sOptions.bLoads) {
		aeKinds[uKinds++] = LOAD;
	}
	if (bNest && (sOptions.bUniformIfs || sOptions.bDivergentIfs)) {
		aeKinds[uKinds++] = IF;
	}
	if (bNest && sOptions.bLoops) {
		aeKinds[uKinds++] = LOOP;
	}
	if (bNest && sOptions.bSwitches) {
		aeKinds[uKinds++] = SWITCH;
	}
	if (sOptions.bCalls && uFunction < sOptions.uFunctions) {
		aeKinds[uKinds++] = CALL;
	}
	if (sOptions.bMinMax) {
		aeKinds[uKinds++] = MINMAX;
	}
	if (sOptions.bCeil && sOptions.bFloat) {
		aeKinds[uKinds++] = CEIL;
	}
	if (sOptions.bSelects) {
		aeKinds[uKinds++] = SELECT;
	}
	if (sOptions.bIndexedArrays) {
		aeKinds[uKinds++] = ARRAY_LOAD;
		aeKinds[uKinds++] = ARRAY_STORE;
	}
	switch (aeKinds[Pick(uKinds)]) {
	case INT_ARITH:
		IntArith();
		break;
	case BITWISE:
		Bitwise();
		break;
	case MOVE:
		Move();
		break;
	case FLOAT_ARITH:
		FloatArith();
		break;
	case LOAD:
		Load();
		break;
	case STORE:
		Store(sOptions.bFloat && Pick(2) ? FloatReg(AnyFloatReg()) : IntReg(AnyIntReg()), uNextSlot);
		uNextSlot = uNextSlot + 1 < kSlots ? uNextSlot + 1 : kDumpSlots;
		break;
	case IF:
		If(uDepth);
		break;
	case LOOP:
		Loop(uDepth);
		break;
	case SWITCH:
		Switch(uDepth);
		break;
	case CALL:
		// Only functions after this one, so that no call recurses.
		p.Add(TVOP_CALL, {Label(uFunction + 1 + Pick(sOptions.uFunctions - uFunction))});
		break;
	case MINMAX:
		MinMax();
		break;
	case CEIL:
		p.Add(TVOP_CEIL, FloatDst(AnyFloatReg()), {FloatOperand()});
		break;
	case SELECT:
		Select();
		break;
	case ARRAY_LOAD: {
		INPUT_REGISTER sElement = ArrayElement(false);
		p.Add(TVOP_MOV, IntDst(AnyIntReg()), {sElement});
		break;
	}
	case ARRAY_STORE: {
		INPUT_REGISTER sValue = IntOperand(TV_REGFORMAT_U32);
		p.Add(TVOP_MOV, ArrayElement(true), {sValue});
		break;
	}
	case KIND_COUNT:
		break;
	}
}

void Generator::Statements(ZEL_UINT32 uDepth, ZEL_UINT32 uCount)
{
	for (ZEL_UINT32 u = 0; u < uCount; u++) {
		Statement(uDepth);
	}
}

void Generator::Build()
{
	p.Func();
	p.Add(TVOP_MOV, IntDst(kInstanceReg), {Src(TVREG_TYPE_MISC, 8, "xxxx", TV_REGFORMAT_U32)});
	p.Add(TVOP_MOV, IntDst(kOutHigh), {ConstWord(1)});
	p.Add(TVOP_MAD, IntDst(kOutLow), {IntReg(kInstanceReg), Imm(kInstanceBytes), ConstWord(0)});
	p.Add(TVOP_MOV, IntDst(kInHigh), {ConstWord(3)});
	p.Add(TVOP_AND, IntDst(kInLow), {IntReg(kInstanceReg), Imm(15)});
	p.Add(TVOP_MAD, IntDst(kInLow), {IntReg(kInLow), Imm(4), ConstWord(2)});
	for (ZEL_UINT32 uReg = 0; uReg < kIntRegs; uReg++) {
		p.Add(uReg % 2 == 0 ? TVOP_ADD : TVOP_XOR, IntDst(uReg), {ConstWord(4 + 2 * uReg), IntReg(kInstanceReg)});
	}
	for (ZEL_UINT32 uReg = 0; uReg < kFloatRegs; uReg++) {
		p.Add(TVOP_MOV, FloatDst(kFloatFirst + uReg), {ConstWord(12 + 3 * uReg, TV_REGFORMAT_F32)});
	}
	for (ZEL_UINT32 uVec = 0; sOptions.bIndexedArrays && uVec < kArrayVecs; uVec++) {
		p.Add(TVOP_ADD, Dst(TVREG_TYPE_INDEXABLETEMP, uVec, 0xF, TV_REGFORMAT_U32),
		      {IntReg(kInstanceReg, TV_REGFORMAT_U32), Imm(16 * uVec)});
	}
	Statements(0, sOptions.uStatements + Pick(sOptions.uStatements));
	for (ZEL_UINT32 uReg = 0; uReg < kIntRegs; uReg++) {
		Store(IntReg(uReg), uReg);
	}
	for (ZEL_UINT32 uReg = 0; uReg < kFloatRegs; uReg++) {
		Store(FloatReg(kFloatFirst + uReg), kIntRegs + uReg);
	}
	p.Op(TVOP_RET);
	for (uFunction = 1; sOptions.bCalls && uFunction <= sOptions.uFunctions; uFunction++) {
		p.Func(uFunction);
		Statements(sOptions.uMaxDepth > 0 ? sOptions.uMaxDepth - 1 : 0, 1 + Pick(sOptions.uStatements));
		p.Op(TVOP_RET);
	}
}

} // namespace

GeneratedTalvern GenerateTalvernProgram(ZEL_UINT64 uSeed, const TalvernGenOptions &sOptions, ZEL_UINT32 uInstances)
{
	GeneratedTalvern sGenerated;
	sGenerated.uSeed = uSeed;
	Generator sGenerator(uSeed, sOptions, sGenerated.sProgram);
	sGenerator.Build();

	HarnessRng sRng(uSeed ^ 0x5EEDF00DULL);
	EndToEndInputs &sInputs = sGenerated.sInputs;
	sInputs.uInstances = uInstances;
	sInputs.uSeed = uSeed;
	if (sOptions.bIndexedArrays) {
		sInputs.asTempArrays = {{0, 4 * kArrayVecs}};
	}
	std::vector<ZEL_UINT32> auConsts(kConstWords);
	auConsts[0] = static_cast<ZEL_UINT32>(kOutputBase);
	auConsts[1] = static_cast<ZEL_UINT32>(kOutputBase >> 32);
	auConsts[2] = static_cast<ZEL_UINT32>(kInputBase);
	auConsts[3] = static_cast<ZEL_UINT32>(kInputBase >> 32);
	for (ZEL_UINT32 uWord = 4; uWord < 8; uWord++) {
		auConsts[uWord] = sRng.Below(10);
	}
	for (ZEL_UINT32 uWord = 8; uWord < 12; uWord++) {
		auConsts[uWord] = static_cast<ZEL_UINT32>(sRng.Next());
	}
	for (ZEL_UINT32 uWord = 12; uWord < kConstWords; uWord++) {
		float fValue = kFloatValues[sRng.Below(sizeof(kFloatValues) / sizeof(kFloatValues[0]))];
		std::memcpy(&auConsts[uWord], &fValue, sizeof(fValue));
	}
	sInputs.sDriver.mConstBuffers[0] = auConsts;
	sInputs.sDriver.asBuffers.emplace_back(kOutputBase, std::vector<ZEL_UINT8>(uInstances * kInstanceBytes, 0));
	std::vector<ZEL_UINT8> abInput(kInputBytes);
	for (ZEL_UINT8 &byValue : abInput) {
		byValue = static_cast<ZEL_UINT8>(sRng.Next());
	}
	sInputs.sDriver.asBuffers.emplace_back(kInputBase, abInput);
	for (ZEL_UINT32 uInstance = 0; uInstance < uInstances; uInstance++) {
		sInputs.sDriver.amSpecials.push_back({{TALVERN_GEN_INSTANCE_SPECIAL, uInstance}});
	}
	return sGenerated;
}
