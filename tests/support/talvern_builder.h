// Test-only builder of Talvern input programs: a program is a few lines of
// Add calls with operand helpers, linked on First().
#ifndef ZOR_TESTS_SUPPORT_TALVERN_BUILDER_H
#define ZOR_TESTS_SUPPORT_TALVERN_BUILDER_H

#include <deque>
#include <initializer_list>
#include <string>

#include "api/talvern.h"

namespace tv {

// Swizzle from text such as "xyzw", "yyyy" or "x10h" (1, 0, h = 0.5, 2 = 2.0).
ZEL_UINT16 Swiz(const char *pszSwiz);

// Destinations.
INPUT_REGISTER Dst(ZEL_UINT32 eType, ZEL_UINT32 uNum, ZEL_UINT32 uMask = 0xF, ZEL_UINT32 eFormat = TV_REGFORMAT_F32);
inline INPUT_REGISTER RDst(ZEL_UINT32 uNum, ZEL_UINT32 uMask = 0xF, ZEL_UINT32 eFormat = TV_REGFORMAT_F32)
{
	return Dst(TVREG_TYPE_TEMP, uNum, uMask, eFormat);
}
inline INPUT_REGISTER PDst(ZEL_UINT32 uNum, ZEL_UINT32 uMask = 0x1)
{
	return Dst(TVREG_TYPE_PREDICATE, uNum, uMask, TV_REGFORMAT_F32);
}

// Sources.
INPUT_REGISTER Src(ZEL_UINT32 eType, ZEL_UINT32 uNum, const char *pszSwiz = "xyzw",
                   ZEL_UINT32 eFormat = TV_REGFORMAT_F32);
inline INPUT_REGISTER R(ZEL_UINT32 uNum, const char *pszSwiz = "xyzw", ZEL_UINT32 eFormat = TV_REGFORMAT_F32)
{
	return Src(TVREG_TYPE_TEMP, uNum, pszSwiz, eFormat);
}
inline INPUT_REGISTER P(ZEL_UINT32 uNum, const char *pszSwiz = "xxxx")
{
	return Src(TVREG_TYPE_PREDICATE, uNum, pszSwiz);
}
inline INPUT_REGISTER C(ZEL_UINT32 uNum, ZEL_UINT32 uBuffer = 0, const char *pszSwiz = "xyzw")
{
	INPUT_REGISTER s = Src(TVREG_TYPE_CONST, uNum, pszSwiz);
	s.uArrayTag = uBuffer;
	return s;
}
INPUT_REGISTER Imm(ZEL_UINT32 uValue, ZEL_UINT32 eFormat = TV_REGFORMAT_U32);
INPUT_REGISTER ImmF(float fValue);
INPUT_REGISTER Label(ZEL_UINT32 uLabel);
INPUT_REGISTER CompOp(ZEL_UINT32 uOp);
inline INPUT_REGISTER Fixed(ZEL_UINT32 uNum)
{
	return Src(TVREG_TYPE_FIXEDCONST, uNum);
}
// The operand relatively indexed: by an address-register channel, or with
// TVREG_RELATIVEINDEX_REGISTER by channel byChan of temporary uIndexReg.
INPUT_REGISTER Indexed(INPUT_REGISTER s, ZEL_UINT32 eIndex, ZEL_UINT32 uIndexReg = 0, ZEL_UINT8 byChan = 0);
INPUT_REGISTER Neg(INPUT_REGISTER s);
INPUT_REGISTER Abs(INPUT_REGISTER s);
INPUT_REGISTER Mod(INPUT_REGISTER s, ZEL_UINT8 byMod);

// The predicate word of input predicate uNum in channel mode uMode.
inline ZEL_UINT32 Pred(ZEL_UINT32 uNum, ZEL_UINT32 uMode = 4, bool bNegate = false)
{
	return (bNegate ? 0x80000000U : 0U) | (uMode << 28) | uNum;
}

class Program {
public:
	// Appends an instruction; line numbers count from 1 in order.
	INPUT_INST &Add(ZEL_INT32 eOpCode, const INPUT_REGISTER &sDest = INPUT_REGISTER{},
	                std::initializer_list<INPUT_REGISTER> asSrcs = {});
	INPUT_INST &Add(ZEL_INT32 eOpCode, std::initializer_list<INPUT_REGISTER> asSrcs)
	{
		return Add(eOpCode, INPUT_REGISTER{}, asSrcs);
	}
	// LABEL n (the main function's label is 0xFFFFFFFF).
	Program &Func(ZEL_UINT32 uLabel = 0xFFFFFFFFU);
	Program &Op(ZEL_INT32 eOpCode)
	{
		Add(eOpCode);
		return *this;
	}
	// The list linked in order; NULL when empty.
	INPUT_INST *First();
	size_t Size() const { return asInsts.size(); }

private:
	std::deque<INPUT_INST> asInsts;
};

// One instruction as text, such as "ADD r1.xy, r2.yyyy, -fc1" (for expansion tests).
std::string FormatInst(const INPUT_INST *psInst);
// Every instruction from psFirst, one per line.
std::string FormatList(const INPUT_INST *psFirst);

} // namespace tv

#endif // ZOR_TESTS_SUPPORT_TALVERN_BUILDER_H
