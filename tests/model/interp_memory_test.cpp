// The interpreter's memory opcodes: loads and stores at 64-bit addresses,
// constant buffers, register arrays, indexable temporary arrays and atomics.
#include "ir/atomics.h"
#include "ir/emit.h"
#include "ir/vec_array.h"
#include "interp_fixture.h"

namespace {

// Builds small functions around memory opcodes, runs them on the interpreter and compares outputs,
// buffer words and array registers with values worked out by hand. A function is built inside Ok
// first; buffers, constant buffers and inputs are then set on an Interp before Run. The tests also
// check which accesses must end as Undefined or NotModelled instead of giving a value. BASE has
// bits in both halves, 0x40 low and 1 high, so an address that lost its high word would miss the
// buffer.
const ZEL_UINT64 BASE = 0x100000040ULL;

class InterpMemoryTest : public InterpTest {
protected:
	// Lays each word out with its low byte first, so 0x11223344 becomes 44 33 22 11.
	std::vector<ZEL_UINT8> Bytes(const std::vector<ZEL_UINT32> &auWords)
	{
		std::vector<ZEL_UINT8> abBytes;
		for (ZEL_UINT32 uWord : auWords) {
			for (ZEL_UINT32 uByte = 0; uByte < 4; uByte++) {
				abBytes.push_back(static_cast<ZEL_UINT8>(uWord >> (8 * uByte)));
			}
		}
		return abBytes;
	}

	// Inputs: address low, address high, two data words. The program stores
	// the data words at address + 4 and loads three words from the address.
	FUNC *StoreThenLoad(INST **ppsStore = nullptr)
	{
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = B.Func();
			std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 4);
			std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 3);
			CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
			// Both instructions use this pair, low word first, and differ in the constant offset:
			// 4 for the store and 0 for the load. The ranges overlap, so the load returns one old
			// word followed by the two stored ones.
			ARG asAddress[2] = {Temp(auIn[0]), Temp(auIn[1])};
			INST *psStore = EmitLoadStore(psState, psBlock, nullptr, nullptr, ZEL_FALSE, 0, 2, 4, asAddress, 4,
			                              ZOR_SIGNEDNESS_SIGNED | ZOR_SIGNEDNESS_UNSIGNED, nullptr, 1,
			                              ZOR_SIGNEDNESS_UNSIGNED);
			// The data words are put in sources 12 and 13 after the call, so the store is
			// incomplete until both are set.
			SetSrc(psState, psStore, 12, ZOR_REGTYPE_TEMP, auIn[2]);
			SetSrc(psState, psStore, 13, ZOR_REGTYPE_TEMP, auIn[3]);
			INST *psLoad = EmitLoadStore(psState, psBlock, nullptr, nullptr, ZEL_TRUE, 0, 3, 4, asAddress, 0,
			                             ZOR_SIGNEDNESS_SIGNED | ZOR_SIGNEDNESS_UNSIGNED, nullptr, 1,
			                             ZOR_SIGNEDNESS_UNSIGNED);
			for (ZEL_UINT32 uDest = 0; uDest < 3; uDest++) {
				SetDest(psState, psLoad, uDest, ZOR_REGTYPE_TEMP, auOut[uDest]);
			}
			if (ppsStore != nullptr) {
				*ppsStore = psStore;
			}
		});
		return psFunc;
	}
};

TEST_F(InterpMemoryTest, StoresAndLoadsAtTheAddressPairPlusOffset)
{
	INST *psStore = nullptr;
	FUNC *psFunc = StoreThenLoad(&psStore);
	Interp sInterp(psState, 1);
	ZEL_UINT32 uBuffer = sInterp.AddBuffer(BASE, Bytes({0x11111111U, 0x22222222U, 0x33333333U, 0x44444444U}));
	for (ZEL_UINT32 uIn = 0; uIn < 4; uIn++) {
		// 0x40 and 1 make up BASE, so the store covers BASE + 4 to BASE + 11: words 1 and 2
		// change, words 0 and 3 keep their contents.
		sInterp.SetInput(0, uIn, std::vector<ZEL_UINT32>{0x40, 1, 0xAAAAAAAAU, 0xBBBBBBBBU}[uIn]);
	}
	InterpResult sResult = sInterp.Run(psFunc);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	EXPECT_EQ(sInterp.Output(0, 0).uBits, 0x11111111U);
	EXPECT_EQ(sInterp.Output(0, 1).uBits, 0xAAAAAAAAU);
	EXPECT_EQ(sInterp.Output(0, 2).uBits, 0xBBBBBBBBU);
	// The buffer keeps the store, little-endian, and who made it.
	EXPECT_EQ(sInterp.Word(BASE + 8).uBits, 0xBBBBBBBBU);
	EXPECT_EQ(sInterp.Word(BASE + 12).uBits, 0x44444444U);
	EXPECT_EQ(sInterp.Buffer(uBuffer).abBytes[4], 0xAAU);
	EXPECT_EQ(sInterp.Word(BASE + 4).psWriter, psStore);
}

TEST_F(InterpMemoryTest, AccessesOutsideEveryBufferAreUndefined)
{
	FUNC *psFunc = StoreThenLoad();
	Interp sInterp(psState, 1);
	sInterp.AddBuffer(BASE, Bytes({0, 0, 0}));
	// At address BASE + 4 the store covers bytes 8 to 15 of a 12-byte buffer.
	for (ZEL_UINT32 uIn = 0; uIn < 4; uIn++) {
		sInterp.SetInput(0, uIn, std::vector<ZEL_UINT32>{0x44, 1, 0, 0}[uIn]);
	}
	InterpResult sResult = sInterp.Run(psFunc);
	// The first stored word still fits in bytes 8 to 11 and the second does not; one word outside
	// is enough to make the run Undefined.
	EXPECT_EQ(sResult.eOutcome, InterpOutcome::Undefined) << sResult.Describe();
	EXPECT_NE(sResult.sMessage.find("outside every buffer"), std::string::npos) << sResult.sMessage;
}

TEST_F(InterpMemoryTest, ConstantLoadsUseTheIndexStride)
{
	// Dword offset 1 plus index 2 with a stride of 8 bytes: dword 5.
	FUNC *psFunc = OneInst(ILOADCONST, 3, 1, [](INST *psInst) { psInst->u.psLoadConst->uRelativeStrideInBytes = 8; });
	Interp sInterp(psState, 1);
	sInterp.SetConstBuffer(3, {10, 11, 12, 13, 14, 15, 16});
	// Source 0 names the constant buffer, source 1 the dword offset and source 2 the index: 1 + 2
	// x 8 / 4 = 5, where the buffer holds 15.
	sInterp.SetInput(0, 0, 3);
	sInterp.SetInput(0, 1, 1);
	sInterp.SetInput(0, 2, 2);
	InterpResult sResult = sInterp.Run(psFunc);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	EXPECT_EQ(sInterp.Output(0, 0).uBits, 15U);

	// Inputs 0 and 1 stay from the first run. 1 + 3 x 8 / 4 = 7 is one past the last of the seven
	// dwords.
	sInterp.SetInput(0, 2, 3);
	EXPECT_EQ(sInterp.Run(psFunc).eOutcome, InterpOutcome::Undefined) << "beyond the constant buffer";
}

TEST_F(InterpMemoryTest, IndexedRegisterArrayAccess)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, ZOR_REGTYPE_TEMP, 4);
		psFunc = B.Func();
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 3);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		// a[1 + in0] = in1; out = a[in2].
		ARG sElement, sData = Temp(auIn[1]), sIndex = Temp(auIn[0]);
		InitArrayArg(psState, uArray, 1, &sElement);
		EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXSTORE, &sElement, &sData, &sIndex);
		// sElement is set up again with constant element 0, so the load's position comes from in2
		// alone, while the store's was 1 + in0.
		InitArrayArg(psState, uArray, 0, &sElement);
		ARG sOut = Temp(auOut[0]);
		sIndex = Temp(auIn[2]);
		EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sOut, &sElement, &sIndex);
	});
	// The store goes to a[1 + 2] and the load reads a[3], so both reach the last element by
	// different routes.
	OpRun sRun = RunFunc(psFunc, {2, 77, 3});
	EXPECT_RAN(sRun);
	EXPECT_EQ(sRun.Dest(), 77U);
	sRun = RunFunc(psFunc, {3, 77, 3});
	EXPECT_EQ(sRun.sResult.eOutcome, InterpOutcome::Undefined) << "element 4 of four";
}

// Arrays kept in local memory are one copy for the whole group: the element
// the last instance wrote is what every instance finds; an ordinary array is
// each instance's own. A local-memory move of another array is not modelled.
TEST_F(InterpMemoryTest, LocalMemoryMovesShareTheElementAcrossTheGroup)
{
	for (ZEL_UINT32 eArrayType : {static_cast<ZEL_UINT32>(ARRAY_TYPE_LOCAL_MEMORY),
	                              static_cast<ZEL_UINT32>(ARRAY_TYPE_NORMAL)}) {
		SCOPED_TRACE(eArrayType);
		FUNC *psFunc = nullptr;
		ZEL_UINT32 uArray = 0;
		Ok([&] {
			B.ReleaseAll();
			EnableUseDefInfo(psState, true);
			uArray = AddVecArrayReg(psState, eArrayType, 0, ZOR_REGTYPE_TEMP, 2);
			psFunc = B.Func();
			std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
			std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
			CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
			// a[1] = in0; out = a[1].
			ARG sElement, sData = Temp(auIn[0]), sOut = Temp(auOut[0]);
			InitArrayArg(psState, uArray, 1, &sElement);
			EmitInst1Src(psState, psBlock, nullptr, nullptr, ILMWRITE, &sElement, &sData);
			EmitInst1Src(psState, psBlock, nullptr, nullptr, ILMREAD, &sOut, &sElement);
		});
		// Two instances with different inputs are needed to tell a shared element from a private
		// one.
		Interp sInterp(psState, 2);
		sInterp.SetInput(0, 0, 5);
		sInterp.SetInput(1, 0, 9);
		InterpResult sResult = sInterp.Run(psFunc);
		if (eArrayType == ARRAY_TYPE_NORMAL) {
			EXPECT_EQ(sResult.eOutcome, InterpOutcome::NotModelled) << sResult.Describe();
			continue;
		}
		ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
		// Each instance reads back its own value, as instance 0 reads the element before instance
		// 1 overwrites it. Afterwards both views of a[1] show 9, the later write.
		EXPECT_EQ(sInterp.Output(0, 0).uBits, 5U);
		EXPECT_EQ(sInterp.Output(1, 0).uBits, 9U);
		EXPECT_EQ(sInterp.ArrayReg(0, uArray, 1).uBits, 9U);
		EXPECT_EQ(sInterp.ArrayReg(1, uArray, 1).uBits, 9U);
		EXPECT_FALSE(sInterp.ArrayReg(0, uArray, 0).bDefined);
	}
}

TEST_F(InterpMemoryTest, IndexableTemporaryArrays)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func();
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 3);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 2);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		// Array 2, component 1 + 4 x index.
		INST *psStore = B.Append(psBlock, ISTARR);
		psStore->u.psLdStArray->uArrayNum = 2;
		psStore->u.psLdStArray->uElemOffsetInComponents = 1;
		// The index is scaled by 4 and added to the offset: an index of 2 gives component 1 + 4 x
		// 2 = 9.
		psStore->u.psLdStArray->uRelativeStrideInComponents = 4;
		SetSrc(psState, psStore, 0, ZOR_REGTYPE_TEMP, auIn[0]);
		SetSrc(psState, psStore, 1, ZOR_REGTYPE_TEMP, auIn[1]);
		for (ZEL_UINT32 uOut = 0; uOut < 2; uOut++) {
			INST *psLoad = B.Append(psBlock, ILDARR);
			psLoad->u.psLdStArray->uArrayNum = 2;
			// With an index of 0 the constant offset alone picks the component: 9 for the first
			// load, 0 for the second.
			psLoad->u.psLdStArray->uElemOffsetInComponents = uOut == 0 ? 9 : 0;
			psLoad->u.psLdStArray->uRelativeStrideInComponents = 1;
			SetSrc(psState, psLoad, 0, ZOR_REGTYPE_TEMP, auIn[2]);
			SetDest(psState, psLoad, 0, ZOR_REGTYPE_TEMP, auOut[uOut]);
		}
	});
	// Stored at component 9, read at 9 + 0, and at 0 + 0, which was never written.
	OpRun sRun = RunFunc(psFunc, {2, 55, 0});
	EXPECT_RAN(sRun);
	EXPECT_EQ(sRun.Dest(0), 55U);
	EXPECT_FALSE(sRun.asDests[1].bDefined);
}

TEST_F(InterpMemoryTest, AtomicsReturnTheOldValue)
{
	// uData is the operand and uNewMemory the word expected at BASE afterwards; the returned value
	// is 10 in each case and needs no field.
	struct AtomicCase {
		ZEL_UINT32 eKind;
		ZEL_UINT32 uData;
		ZEL_UINT32 uNewMemory;
	};
	// Memory holds 10; kinds 1 add, 2 subtract, 5 signed minimum, 16 increment.
	const AtomicCase asCases[] = {{1, 5, 15}, {2, 5, 5}, {5, 0xFFFFFFFFU, 0xFFFFFFFFU}, {16, 0, 11}};
	// 0xFFFFFFFF is -1 to the signed minimum, so it replaces 10, where an unsigned comparison
	// would keep 10. The increment gives 11 with a data word of 0, so its step does not come from
	// the data.
	for (const AtomicCase &sCase : asCases) {
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = B.Func();
			std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 3);
			std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
			ARG asAddress[2] = {Temp(auIn[0]), Temp(auIn[1])};
			ARG sData = Temp(auIn[2]), sDest = Temp(auOut[0]);
			ATOMIC_MODS sMods = {};
			sMods.eBufferType = 6;
			EmitMemAtomic(psState, psFunc->sCfg.psEntry, nullptr, sCase.eKind, &sMods, &sDest, asAddress, nullptr,
			              nullptr, &sData, ZEL_FALSE, nullptr, nullptr);
		});
		// A new Interp and buffer for each case put 10 back in memory, so no case sees the result
		// of another.
		Interp sInterp(psState, 1);
		sInterp.AddBuffer(BASE, Bytes({10}));
		sInterp.SetInput(0, 0, static_cast<ZEL_UINT32>(BASE));
		sInterp.SetInput(0, 1, static_cast<ZEL_UINT32>(BASE >> 32));
		sInterp.SetInput(0, 2, sCase.uData);
		InterpResult sResult = sInterp.Run(psFunc);
		ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
		EXPECT_EQ(sInterp.Output(0, 0).uBits, 10U) << "kind " << sCase.eKind;
		EXPECT_EQ(sInterp.Word(BASE).uBits, sCase.uNewMemory) << "kind " << sCase.eKind;
	}
}

} // namespace
