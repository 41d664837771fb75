// Hostile and broken programs: each is refused with its user code and
// message, nothing is left allocated, and no check becomes an internal error.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/front_end_harness.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

// Feeds a table of small malformed programs to ConvertProgram, one test instance for each row, and
// checks the code and the message that come back. A row holds a builder function, not a finished
// program, so its instructions are created only when its test runs, in a Program and context of
// its own. InMain supplies the surrounding function for rows that are about a single instruction
// or construct, while rows about function layout build the whole list themselves. What a row
// cannot express, such as a cyclic list or odd compile parameters, has a separate test after the
// table.
struct HOSTILE_CASE {
	const char *pszName;
	std::function<void(Program &)> fnBuild;
	ZEL_UINT32 uCode;
	const char *pszMessage;
	// Rows that leave this out run as vertex programs. The rows on pixel outputs and on the
	// coefficient update function depend on that, because they expect a refusal for not being a
	// pixel or compute program; the KILLP rows ask for the pixel type.
	ZEL_UINT32 eShaderType = ZOR_SHADERTYPE_VERTEX;
};

// A main function around the body: LABEL -1, body, RET.
std::function<void(Program &)> InMain(std::function<void(Program &)> fnBody)
{
	// The body is captured by copy because the returned function outlives this call: the table
	// stores it and the test runs it later.
	return [fnBody](Program &p) {
		p.Func();
		fnBody(p);
		p.Op(TVOP_RET);
	};
}

// Changes its own copy of the operand and returns it, so the call can be nested in an operand
// list. The index register is r0, a temporary. Neither eIndex nor byChan is checked here, which
// lets rows pass values out of range, such as channel 4 when w is 3.
INPUT_REGISTER WithRelIndex(INPUT_REGISTER s, ZEL_UINT32 eIndex, ZEL_UINT8 byChan = 0)
{
	s.eRelativeIndex = eIndex;
	s.eIndexRegType = TVREG_TYPE_TEMP;
	s.uIndexRegNum = 0;
	s.byIndexRegChan = byChan;
	return s;
}

// A row should break one rule and be complete otherwise, or an earlier check may answer with a
// different message. Many values sit just beyond a limit: mask 0x1F has a fifth bit where x to w
// need four, and a 4x4 matrix starting at register 0xFFFE would take its rows up to 0x10001.
const HOSTILE_CASE g_asHostileCases[] = {
	{"OpcodeLeftByInitInst", InMain([](Program &p) { p.Add(-1); }), TV_ERR_INVALID_OPCODE, "Invalid opcode."},
	{"OpcodePastTheTable", InMain([](Program &p) { p.Add(TVOP_MAXIMUM); }), TV_ERR_INVALID_OPCODE,
	 "Invalid opcode."},
	{"DestMaskBeyondW", InMain([](Program &p) { p.Add(TVOP_MOV, RDst(0, 0x1F), {R(1)}); }), TV_ERR_INVALID_DST_REG,
	 "Invalid destination register."},
	{"DestOfAComparisonType",
	 InMain([](Program &p) { p.Add(TVOP_MOV, Dst(TVREG_TYPE_COMPOP, 0), {R(1)}); }), TV_ERR_INVALID_DST_REG,
	 "Invalid destination register."},
	{"DestFormatPastTheTable", InMain([](Program &p) { p.Add(TVOP_MOV, RDst(0, 0xF, 12), {R(1)}); }),
	 TV_ERR_INVALID_DST_REG, "Invalid destination register."},
	{"DestRelativeIndexFive",
	 InMain([](Program &p) { p.Add(TVOP_MOV, WithRelIndex(Dst(TVREG_TYPE_OUTPUT, 0), 5), {R(1)}); }),
	 TV_ERR_INVALID_DST_REG, "Invalid destination register."},
	{"DestClampFour",
	 InMain([](Program &p) {
		 // The modifier byte is set by hand to hold a value of 4 in its low half; the next row
		 // puts 8 in the high half, as 0x80 >> 4 is 8.
		 INPUT_REGISTER d = RDst(0);
		 d.byMod = 0x04;
		 p.Add(TVOP_MOV, d, {R(1)});
	 }),
	 TV_ERR_INVALID_DST_MOD, "Invalid destination modifier."},
	{"DestScaleEight",
	 InMain([](Program &p) {
		 INPUT_REGISTER d = RDst(0);
		 d.byMod = 0x80;
		 p.Add(TVOP_MOV, d, {R(1)});
	 }),
	 TV_ERR_INVALID_DST_MOD, "Invalid destination modifier."},
	{"TempNumberThatWouldWrap", InMain([](Program &p) { p.Add(TVOP_MOV, RDst(0xFFFFFFFFU), {R(1)}); }),
	 TV_ERR_INVALID_DST_REG, "Destination register number out of range."},
	{"LoadWiderThanTheRegisterSpace",
	 InMain([](Program &p) {
		 // The start register and the count have to be judged together. From 0xFFF0 only 16
		 // registers, or 64 channels, remain below 0x10000, far fewer than the 0x1000 asked for.
		 p.Add(TVOP_MEMLD, RDst(0xFFF0, 0x2), {R(0), R(0), R(0), R(0), Imm(0x1000), R(0), R(0), R(0)});
	 }),
	 TV_ERR_INVALID_DST_REG, "Destination register number out of range."},
	{"PixelOutputOutsidePixelShaders",
	 InMain([](Program &p) { p.Add(TVOP_MOV, Dst(TVREG_TYPE_PIXELOUTPUT, 0), {R(1)}); }), TV_ERR_INVALID_DST_REG,
	 "Invalid pixel output register."},
	{"OutputPastTheLastOutput",
	 InMain([](Program &p) { p.Add(TVOP_MOV, Dst(TVREG_TYPE_OUTPUT, 255, 0x2), {R(1)}); }), TV_ERR_INVALID_DST_REG,
	 "Output register number out of range."},
	{"SourceOfAnUnnamedType", InMain([](Program &p) { p.Add(TVOP_MOV, RDst(0), {Src(16, 0)}); }),
	 TV_ERR_INVALID_SRC_REG, "Invalid source register."},
	{"IndexRegisterChannelFour",
	 InMain([](Program &p) { p.Add(TVOP_MOV, RDst(0), {WithRelIndex(C(0), TVREG_RELATIVEINDEX_REGISTER, 4)}); }),
	 TV_ERR_INVALID_SRC_REG, "Invalid source register."},
	{"SourceTransformFive", InMain([](Program &p) { p.Add(TVOP_MOV, RDst(0), {Mod(R(1), 5)}); }),
	 TV_ERR_INVALID_SRC_MOD, "Invalid source modifier."},
	{"SourceTransformSeven", InMain([](Program &p) { p.Add(TVOP_MOV, RDst(0), {Mod(R(1), 0x17)}); }),
	 TV_ERR_INVALID_SRC_MOD, "Invalid source modifier."},
	{"FixedConstantFour", InMain([](Program &p) { p.Add(TVOP_MOV, RDst(0), {Fixed(4)}); }), TV_ERR_INVALID_SRC_REG,
	 "Source register out of range."},
	{"ConstantBufferForty", InMain([](Program &p) { p.Add(TVOP_MOV, RDst(0), {C(0, 40)}); }),
	 TV_ERR_INVALID_SRC_REG, "Source register out of range."},
	{"GlobalRegisterFour", InMain([](Program &p) { p.Add(TVOP_MOV, RDst(0), {Src(TVREG_TYPE_GLOBAL, 4)}); }),
	 TV_ERR_INVALID_SRC_REG, "Source register out of range."},
	{"UnknownSpecialValue", InMain([](Program &p) { p.Add(TVOP_MOV, RDst(0), {Src(TVREG_TYPE_MISC, 20)}); }),
	 TV_ERR_INVALID_SRC_REG, "Source register out of range."},
	{"MatrixRowsPastTheRegisterSpace", InMain([](Program &p) { p.Add(TVOP_M4X4, RDst(0), {R(0), R(0xFFFE)}); }),
	 TV_ERR_INVALID_SRC_REG, "Source register out of range."},
	{"PredicateRegisterOutOfRange",
	 InMain([](Program &p) { p.Add(TVOP_MOV, RDst(0), {R(1)}).uPredicate = Pred(0x0FFFFFFF); }),
	 TV_ERR_INVALID_SRC_REG, "Predicate register out of range."},
	{"CallOfANonLabel", InMain([](Program &p) { p.Add(TVOP_CALL, {R(0)}); }), TV_ERR_INVALID_PROG_STRUCT,
	 "Invalid label operand."},
	{"PredicatedCall", InMain([](Program &p) { p.Add(TVOP_CALL, {Label(1)}).uPredicate = Pred(0); }),
	 TV_ERR_INVALID_PROG_STRUCT, "CALL can't be predicated."},
	{"JumpToTheLabelOfEveryUnlabelledBlock", InMain([](Program &p) { p.Add(TVOP_JUMP, {Label(0xFFFFFFFFU)}); }),
	 TV_ERR_INVALID_PROG_STRUCT, "Invalid label operand."},
	{"LoadCountNotImmediate",
	 InMain([](Program &p) { p.Add(TVOP_MEMLD, RDst(0), {R(0), R(0), R(0), R(0), R(1), R(0), R(0), R(0)}); }),
	 TV_ERR_INVALID_SRC_REG, "Count source must be a small immediate."},
	{"InterleavedDotOnAConstantSelector",
	 InMain([](Program &p) { p.Add(TVOP_INTERLEAVED_DOT, RDst(0), {R(0, "1yzw"), R(1), R(2), Imm(2)}); }),
	 TV_ERR_INVALID_SRC_REG, "INTERLEAVED_DOT needs register channels."},
	// Its results go to x and y whatever the mask, so the destination is checked all the same.
	{"InterleavedDotIntoAComparisonWithoutMask",
	 InMain([](Program &p) { p.Add(TVOP_INTERLEAVED_DOT, Dst(TVREG_TYPE_COMPOP, 0, 0), {R(0), R(1), R(2), Imm(2)}); }),
	 TV_ERR_INVALID_DST_REG, "Invalid destination register."},
	{"IfOnATemporary", InMain([](Program &p) {
		 // The IF is closed properly, which leaves the operand type as the only reason to refuse
		 // it.
		 p.Add(TVOP_IFP, {R(0)});
		 p.Op(TVOP_ENDIF);
	 }),
	 TV_ERR_INVALID_SRC_REG, "IFP and BREAKP test a predicate register."},
	// Structure.
	{"NoMainFunction", [](Program &p) { p.Func(3).Op(TVOP_RET); }, TV_ERR_INVALID_PROG_STRUCT,
	 "Call to undefined label"},
	{"CallOfAnUndefinedLabel", InMain([](Program &p) { p.Add(TVOP_CALL, {Label(9)}); }), TV_ERR_INVALID_PROG_STRUCT,
	 "Call to undefined label"},
	{"BreakOutsideALoop", InMain([](Program &p) { p.Op(TVOP_BREAK); }), TV_ERR_INVALID_PROG_STRUCT,
	 "BREAK outside a loop or switch."},
	{"ConditionalBreakOutsideALoop", InMain([](Program &p) { p.Add(TVOP_BREAKNZBIT, {R(0)}); }),
	 TV_ERR_INVALID_PROG_STRUCT, "BREAK outside a loop or switch."},
	{"ContinueOutsideALoop", InMain([](Program &p) { p.Op(TVOP_GLSLCONTINUE); }), TV_ERR_INVALID_PROG_STRUCT,
	 "CONTINUE outside a loop."},
	{"ContinueInASwitchOutsideALoop", InMain([](Program &p) {
		 // BREAK would be allowed inside this switch, but CONTINUE needs a loop around it, and a
		 // switch does not count as one.
		 p.Add(TVOP_SWITCH, {R(0)});
		 p.Op(TVOP_DEFAULT).Op(TVOP_GLSLCONTINUE).Op(TVOP_ENDSWITCH);
	 }),
	 TV_ERR_INVALID_PROG_STRUCT, "CONTINUE outside a loop."},
	{"IfReachingTheEndOfTheList",
	 [](Program &p) {
		 // RET is the last instruction, so the list runs out while the IF is still open.
		 p.Func();
		 p.Add(TVOP_IFNZBIT, {R(0)});
		 p.Op(TVOP_RET);
	 },
	 TV_ERR_INVALID_PROG_STRUCT, "IF without ENDIF."},
	{"IfEndedByALoopTerminator", InMain([](Program &p) {
		 // Both terminators are present but crossed: the IF opened inside the loop meets the end
		 // of the loop before its own ENDIF.
		 p.Op(TVOP_GLSLLOOP);
		 p.Add(TVOP_IFNZBIT, {R(0)});
		 p.Op(TVOP_GLSLENDLOOP).Op(TVOP_ENDIF);
	 }),
	 TV_ERR_INVALID_PROG_STRUCT, "IF without ENDIF."},
	{"ElseEndedByALabel",
	 [](Program &p) {
		 // The label of the second function arrives while the ELSE part is open. A construct may
		 // not reach into the next function to find its end.
		 p.Func();
		 p.Add(TVOP_IFNZBIT, {R(0)});
		 p.Op(TVOP_ELSE).Op(TVOP_RET);
		 p.Func(2).Op(TVOP_RET);
	 },
	 TV_ERR_INVALID_PROG_STRUCT, "IF without ENDIF."},
	{"LoopReachingTheEndOfTheList",
	 [](Program &p) {
		 // An unfinished loop is reported with TV_ERR_GENERIC, unlike an unfinished IF or SWITCH,
		 // which give TV_ERR_INVALID_PROG_STRUCT.
		 p.Func();
		 p.Op(TVOP_GLSLLOOP).Op(TVOP_RET);
	 },
	 TV_ERR_GENERIC, "No loop terminator."},
	{"LoopEndedByAnEndif", InMain([](Program &p) { p.Op(TVOP_GLSLLOOP).Op(TVOP_ENDIF); }),
	 TV_ERR_INVALID_PROG_STRUCT, "Loop ended by another construct's terminator."},
	{"SwitchEndedByAnEndif", InMain([](Program &p) {
		 // ENDIF ends a construct, but not this one, so the switch counts as unfinished.
		 p.Add(TVOP_SWITCH, {R(0)});
		 p.Op(TVOP_DEFAULT).Op(TVOP_ENDIF);
	 }),
	 TV_ERR_INVALID_PROG_STRUCT, "SWITCH without ENDSWITCH."},
	{"SwitchEndedByALoopEnd", InMain([](Program &p) {
		 // There is an open loop that the loop end could match, but the switch inside it has to be
		 // closed first.
		 p.Op(TVOP_GLSLLOOP);
		 p.Add(TVOP_SWITCH, {R(0)});
		 p.Op(TVOP_DEFAULT).Op(TVOP_GLSLENDLOOP).Op(TVOP_ENDSWITCH);
	 }),
	 TV_ERR_INVALID_PROG_STRUCT, "SWITCH without ENDSWITCH."},
	{"SwitchReachingTheEndOfTheList",
	 [](Program &p) {
		 // The list ends inside a CASE, so reaching RET does not close the switch.
		 p.Func();
		 p.Add(TVOP_SWITCH, {R(0)});
		 p.Add(TVOP_CASE, {Imm(1)});
		 p.Op(TVOP_RET);
	 },
	 TV_ERR_INVALID_PROG_STRUCT, "SWITCH without ENDSWITCH."},
	{"DuplicateCase", InMain([](Program &p) {
		 // Case values must be unique across the whole switch, so the BREAK between the two fives
		 // makes no difference.
		 p.Add(TVOP_SWITCH, {R(0, "xyzw", TV_REGFORMAT_U32)});
		 p.Add(TVOP_CASE, {Imm(5)});
		 p.Op(TVOP_BREAK);
		 p.Add(TVOP_CASE, {Imm(5)});
		 p.Op(TVOP_ENDSWITCH);
	 }),
	 TV_ERR_INVALID_PROG_STRUCT, "Duplicate case label"},
	{"SecondDefault", InMain([](Program &p) {
		 // The first DEFAULT is finished by a BREAK, and a second one is refused all the same.
		 p.Add(TVOP_SWITCH, {R(0)});
		 p.Op(TVOP_DEFAULT).Op(TVOP_BREAK).Op(TVOP_DEFAULT).Op(TVOP_ENDSWITCH);
	 }),
	 TV_ERR_INVALID_PROG_STRUCT, "Second DEFAULT in a switch."},
	{"CaseValueNotConstant", InMain([](Program &p) {
		 // The value to match must be known at conversion time, so a register cannot serve as a
		 // CASE label.
		 p.Add(TVOP_SWITCH, {R(0)});
		 p.Add(TVOP_CASE, {R(1)});
		 p.Op(TVOP_ENDSWITCH);
	 }),
	 TV_ERR_INVALID_SRC_REG, "CASE value is not a constant."},
	{"JumpToAnUndefinedLabel", InMain([](Program &p) { p.Add(TVOP_JUMP, {Label(7)}); }),
	 TV_ERR_INVALID_PROG_STRUCT, "Jump to undefined label"},
	{"BranchToAnUndefinedLabel", InMain([](Program &p) {
		 // Label 1 is defined and label 2 is not; one missing target is enough to refuse the
		 // branch.
		 p.Add(TVOP_BRANCH, {R(0), Label(1), Label(2)});
		 p.Add(TVOP_BLOCK, {Label(1)});
	 }),
	 TV_ERR_INVALID_PROG_STRUCT, "Jump to undefined label"},
	{"LabelDefinedTwice", InMain([](Program &p) {
		 // The two blocks are otherwise empty, so the repeated label number alone causes the
		 // refusal.
		 p.Add(TVOP_BLOCK, {Label(1)});
		 p.Add(TVOP_BLOCK, {Label(1)});
	 }),
	 TV_ERR_INVALID_PROG_STRUCT, "Label defined twice."},
	{"RecursiveCall",
	 [](Program &p) {
		 // Main calls 1, 1 calls 2 and 2 calls 1 again. The cycle runs through two functions and
		 // leaves main out, so looking only for functions that call themselves or main would miss
		 // it.
		 p.Func();
		 p.Add(TVOP_CALL, {Label(1)});
		 p.Op(TVOP_RET);
		 p.Func(1);
		 p.Add(TVOP_CALL, {Label(2)});
		 p.Op(TVOP_RET);
		 p.Func(2);
		 p.Add(TVOP_CALL, {Label(1)});
		 p.Op(TVOP_RET);
	 },
	 TV_ERR_INVALID_PROG_STRUCT, "Recursive call."},
	{"FunctionWithoutReturn", [](Program &p) { p.Func().Op(TVOP_NOP); }, TV_ERR_INVALID_PROG_STRUCT,
	 "Function doesn't end with RET."},
	{"StrayEndif", InMain([](Program &p) { p.Op(TVOP_ENDIF); }), TV_ERR_INVALID_PROG_STRUCT,
	 "Control-flow terminator without its construct."},
	{"CoefficientUpdateOutsideCompute",
	 [](Program &p) {
		 // Main is complete, so only the second function can be refused. Its label, 0xFFFFFFFD, is
		 // -3 in 32 bits and marks the coefficient update function.
		 p.Func().Op(TVOP_RET);
		 p.Func(0xFFFFFFFDU).Op(TVOP_RET);
	 },
	 TV_ERR_INVALID_PROG, "Only compute programs have a coefficient update function."},
	{"ReinterpretBetweenFloats",
	 InMain([](Program &p) { p.Add(TVOP_REINTERP, RDst(0), {R(1)}); }), TV_ERR_INVALID_SRC_REG,
	 "REINTERP needs one float and one 32-bit integer operand."},
	{"DestinationFormatWithoutConverter", InMain([](Program &p) { p.Add(TVOP_MOV, RDst(0, 0xF, 8), {R(1)}); }),
	 TV_ERR_INVALID_DST_REG, "Unsupported destination format."},
	// Comparison operators are 1 to 6 (KILLP adds 7, always, and 8, never)
	// on every path that reads one.
	{"SetpFloatOperatorZero", InMain([](Program &p) { p.Add(TVOP_SETP, PDst(0), {R(0), CompOp(0), R(1)}); }),
	 TV_ERR_INVALID_SRC_REG, "Invalid comparison operator."},
	{"SetpFloatOperatorSeven", InMain([](Program &p) { p.Add(TVOP_SETP, PDst(0), {R(0), CompOp(7), R(1)}); }),
	 TV_ERR_INVALID_SRC_REG, "Invalid comparison operator."},
	{"SetpInt32OperatorHuge",
	 InMain([](Program &p) {
		 // The largest 32-bit value reads as -1 when taken as signed, so it must be refused
		 // whichever way the range is compared.
		 p.Add(TVOP_SETP, PDst(0),
		       {R(0, "xyzw", TV_REGFORMAT_I32), CompOp(0xFFFFFFFFU), R(1, "xyzw", TV_REGFORMAT_I32)});
	 }),
	 TV_ERR_INVALID_SRC_REG, "Invalid comparison operator."},
	{"SetpInt16OperatorZero",
	 InMain([](Program &p) {
		 // Both sources are 16-bit, which leads the comparison down a different path from the
		 // float and 32-bit rows; the operator needs checking there too.
		 p.Add(TVOP_SETP, PDst(0), {R(0, "xyzw", TV_REGFORMAT_U16), CompOp(0), R(1, "xyzw", TV_REGFORMAT_U16)});
	 }),
	 TV_ERR_INVALID_SRC_REG, "Invalid comparison operator."},
	{"SetpInt8OperatorSeven",
	 InMain([](Program &p) {
		 // The same check for 8-bit sources, this time with 7, the first value above the range.
		 p.Add(TVOP_SETP, PDst(0),
		       {R(0, "xyzw", TV_REGFORMAT_I8_UN), CompOp(7), R(1, "xyzw", TV_REGFORMAT_I8_UN)});
	 }),
	 TV_ERR_INVALID_SRC_REG, "Invalid comparison operator."},
	{"IfcOperatorZero", InMain([](Program &p) {
		 // ENDIF closes the construct, so the operator is what gets refused and not the structure.
		 p.Add(TVOP_IFC, {R(0), CompOp(0), R(1)});
		 p.Op(TVOP_ENDIF);
	 }),
	 TV_ERR_INVALID_SRC_REG, "Invalid comparison operator."},
	{"BreakcOperatorSeven", InMain([](Program &p) {
		 // The loop is needed: without it the row would end in the message for a BREAK outside a
		 // loop.
		 p.Op(TVOP_GLSLLOOP);
		 p.Add(TVOP_BREAKC, {R(0, "xyzw", TV_REGFORMAT_I32), CompOp(7), R(1, "xyzw", TV_REGFORMAT_I32)});
		 p.Op(TVOP_GLSLENDLOOP);
	 }),
	 TV_ERR_INVALID_SRC_REG, "Invalid comparison operator."},
	{"KillpOperatorZero", InMain([](Program &p) { p.Add(TVOP_KILLP, {R(0), R(1), CompOp(0)}); }),
	 TV_ERR_INVALID_SRC_REG, "Invalid comparison operator.", ZOR_SHADERTYPE_PIXEL},
	{"KillpOperatorNine", InMain([](Program &p) { p.Add(TVOP_KILLP, {R(0), R(1), CompOp(9)}); }),
	 TV_ERR_INVALID_SRC_REG, "Invalid comparison operator.", ZOR_SHADERTYPE_PIXEL},
	{"OpcodeWithoutDestinationOrConverter", InMain([](Program &p) { p.Add(TVOP_TRACE_RAY); }),
	 TV_ERR_INVALID_OPCODE, "Opcode not supported."},
	// Five sources and an integer destination: no integer converter takes it.
	{"PixelBlendIntoAnInteger",
	 InMain([](Program &p) { p.Add(TVOP_PIXEL_BLEND, RDst(0, 0xF, TV_REGFORMAT_U32), {R(0), R(0), R(0), R(1), R(0)}); }),
	 TV_ERR_INVALID_OPCODE, "Opcode not supported with an integer destination."},
};

// GoogleTest registers the table under Table/HostileProgram, so the plain tests further down can
// use the bare suite name without clashing with this fixture.
class HostileProgram : public ::testing::TestWithParam<HOSTILE_CASE> {};

TEST_P(HostileProgram, IsRefusedWithItsCodeAndMessage)
{
	const HOSTILE_CASE &c = GetParam();
	// The Program stays in scope until the checks are done, because ConvertProgram is handed its
	// first instruction and follows the list from there.
	Program p;
	c.fnBuild(p);
	TestContext sContext;
	ConvertResult r = ConvertProgram(sContext, FrontEndParams(c.eShaderType), p.First());
	EXPECT_EQ(r.uCode, c.uCode) << r.sPrinted;
	// The printed line is expected to hold the text for the code, a colon and a space, then the
	// row's message. As this is a substring search, a row may give just the beginning of a longer
	// message.
	EXPECT_NE(r.sPrinted.find(std::string(QXRTalvernGetErrorString(c.uCode)) + ": " + c.pszMessage),
	          std::string::npos)
	    << r.sPrinted;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileProgram, ::testing::ValuesIn(g_asHostileCases),
                         [](const ::testing::TestParamInfo<HOSTILE_CASE> &sInfo) {
	                         // The names become part of the test names, so they must be unique and
	                         // made of letters, digits and underscores only.
	                         return std::string(sInfo.param.pszName);
                         });

TEST(HostileProgram, NextCycleIsRefusedAsTooLong)
{
	Program p;
	p.Func().Op(TVOP_NOP).Op(TVOP_RET);
	INPUT_INST *psFirst = p.First();
	// The list is label, NOP and RET, so the third instruction is RET, and its link is turned back
	// to the label. Adding an instruction above means adding a step here.
	psFirst->psNext->psNext->psNext = psFirst;
	TestContext sContext;
	ConvertResult r = ConvertProgram(sContext, FrontEndParams(), psFirst);
	// The list has no end, so the conversion can stop only by limiting how many instructions it
	// accepts.
	EXPECT_EQ(r.uCode, TV_ERR_TOO_MANY_INSTS) << r.sPrinted;
}

TEST(HostileProgram, OutputRangesWithoutTheirArray)
{
	Program p;
	p.Func().Op(TVOP_RET);
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams();
	// Announces two ranges while supplying no array for them. The program itself is valid, so only
	// the parameters can be the reason for the refusal.
	sParams.uNumShaderOutputRanges = 2;
	TestContext sContext;
	ConvertResult r = ConvertProgram(sContext, sParams, p.First());
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("Invalid shader output ranges."), std::string::npos);
}

TEST(HostileProgram, ASourceLineOfMinusOneIsAccepted)
{
	Program p;
	p.Func();
	// Unlike the other programs here, this one must convert: -1 is an allowed line number and not
	// a reason to refuse the instruction.
	p.Add(TVOP_TRIGGER).sSrcPosition.uSrcLine = -1;
	p.Op(TVOP_RET);
	TestContext sContext;
	ConvertResult r = ConvertProgram(sContext, FrontEndParams(), p.First());
	EXPECT_EQ(r.uCode, TV_OK) << r.sPrinted;
}

} // namespace
