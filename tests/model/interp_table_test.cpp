// The interpreter's opcode table: each row sits at its opcode, and every
// opcode the front end emits for arithmetic, comparisons, selects,
// conversions and memory has an evaluation.
#include <gtest/gtest.h>

#include <string>

#include "support/interp/interp_ops.h"

namespace {

TEST(InterpTableTest, RowsSitAtTheirOpcodeAndSayWhyWhenLeftOut)
{
	for (ZEL_UINT32 eOpcode = 0; eOpcode < IOPCODE_MAX; eOpcode++) {
		const InterpOpRow &sRow = g_asInterpOps[eOpcode];
		EXPECT_EQ(static_cast<ZEL_UINT32>(sRow.eOpcode), eOpcode) << sRow.pszName;
		EXPECT_EQ(sRow.pfEval == nullptr, sRow.pszNote != nullptr) << sRow.pszName;
	}
	EXPECT_STREQ(InterpOpcodeName(IUMAD32), "IUMAD32");
	EXPECT_STREQ(InterpOpcodeName(IOPCODE_MAX), "IOPCODE?");
}

TEST(InterpTableTest, CoversTheFrontEndsArithmeticAndMemoryOpcodes)
{
	const IOPCODE aeEmitted[] = {
		// Moves, selects and tests.
		IMOV, IMOVPRED, IMOVC, IMOVC_I32, IMOVC_U32, IMOVC_I16, IMOVC_U16, IMOVC_I8, IMOVC_U8, IFCOMP, IFCOMPBOOL,
		IUCOMP8, IUCOMP16, IUCOMP32, IICOMP8, IICOMP16, IICOMP32, IUCOMPMASK8, IUCOMPMASK16, IUCOMPMASK32,
		IICOMPMASK8, IICOMPMASK16, IICOMPMASK32, ICOMPMASK220, ICOMPMASK225,
		// Float arithmetic.
		IFMOV, IFADD, IFMUL, IFMAD, IFFRC, IFMIN, IFMAX, IFTRC, IFCEIL, IFRCP, IFRSQ, IFEXP, IFLOG, IFLOG_HP, IFSQRT,
		IFGCMP, IFGEXP, IFSIN, IFCOS, IFPOW,
		// Integer arithmetic, 8 to 64 bits.
		IUADD8, IIADD8, IUMUL8, IIMUL8, IUMAD8, IIMAD8, IUADD16, IIADD16, IUMUL16, IIMUL16, IUMAD16, IIMAD16,
		IUMOV32, IIMOV32, IUADD32, IIADD32, IUMUL32, IIMUL32, IUMAD32, IIMAD32, IUMIN8, IUMIN16, IUMIN32, IIMIN8,
		IIMIN16, IIMIN32, IUMAX8, IUMAX16, IUMAX32, IIMAX8, IIMAX16, IIMAX32, IUDIVMOD8, IUDIVMOD16, IUDIVMOD32,
		IIDIVMOD8, IIDIVMOD16, IIDIVMOD32, IOP244, IOP245, IADD64, IUADD6432, ISADD6432, IUMADD64, ISMADD64,
		// Bit operations.
		IAND, IOR, IXOR, INOT, ISHL, ISHR, IASR, IASR16, IASR8, ILASTSETBIT, ILASTSETBIT_S, ILASTSETBIT_D3D,
		ICOUNTBITS, IREV, IUBFE, IIBFE,
		// Conversions and packing.
		IPCK, IUNPCK, IPCKF16F32, IUNPCKU32U16, IUNPCKS32S16,
		// Memory.
		ILD, IST, ILDFLAT, ISTFLAT, ILOADCONST, IIDXLOAD, IIDXSTORE, ILDARR, ISTARR, IMEMATOM, IMEMBARRIER, IIDF,
		ILOCK, IRELEASE,
	};
	for (IOPCODE eOpcode : aeEmitted) {
		EXPECT_TRUE(InterpModelsOpcode(eOpcode)) << InterpOpcodeName(eOpcode) << ": " << InterpWhyNotModelled(eOpcode);
	}
}

} // namespace
