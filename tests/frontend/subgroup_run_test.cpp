// Converted subgroup operations run on the interpreter for a group of eight
// lanes with random active masks, against a direct model of each operation
// over the active lanes: ballots, broadcasts, shuffles, reductions and scans
// at 32 and 64 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "api/talvern.h"
#include "frontend/operand_helpers.h"
#include "ir/fixed_reg.h"
#include "ir/vreg.h"
#include "support/front_end_harness.h"
#include "support/interp/interp.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

// Checks converted subgroup programs by their results, lane by lane. MakeRun draws an active mask
// and the lanes' inputs, the test builds a one-operation program around them, and RunGroup
// converts it, interprets it and copies the chosen channels back into the same GroupRun. The test
// then works out the expected bits from the inputs and compares. Outputs are stored by position
// among the active lanes while inputs are stored by lane number, so a comparison goes through
// auActive to get from one to the other. sError has to be found empty before the outputs are read.
const ZEL_UINT32 kLanes = 8;

// One run: the active lanes, each lane's input registers (r0.x, r3.x, r5.x)
// and what each active lane holds afterwards in the read channels.
struct GroupRun {
	// Lane numbers in ascending order. A position in this list is also the lane's index inside the
	// interpreter and the first index of aasOut.
	std::vector<ZEL_UINT32> auActive;
	// These hold kLanes entries, inactive lanes included, so a lane number indexes them directly.
	std::vector<ZEL_UINT32> auValue, auIndex, auHigh; // by lane
	// Stays empty on success. After a failure aasOut may have no rows, so the tests assert on this
	// first.
	std::string sError;
	// [active lane position][read channel]
	std::vector<std::vector<InterpValue>> aasOut;
};

// Reads are 4 x register + channel of input temporaries.
void RunGroup(Program &p, GroupRun &sRun, const std::vector<ZEL_UINT32> &auReads)
{
	// The interpreter needs the converted state, which is handed to the callback, so the run and
	// the copying of its results both happen in there.
	TestContext sContext;
	ConvertResult sConv =
	    ConvertProgram(sContext, FrontEndParams(ZOR_SHADERTYPE_COMPUTE), p.First(), nullptr, [&](ZOR_STATE *psState) {
		    ARG sOwn;
		    // Special register 14 lives in a fixed register of the main program. It is looked up
		    // once here and then loaded with each lane's own number.
		    GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 14, PROGRAM_MAIN, &sOwn, ZEL_FALSE);
		    ZEL_UINT32 uCount = static_cast<ZEL_UINT32>(sRun.auActive.size());
		    // Inactive lanes are left out of the interpreter altogether. With the mask 0x20 it
		    // runs a single instance, at position 0, which stands for lane 5.
		    Interp sInterp(psState, uCount);
		    for (ZEL_UINT32 u = 0; u < uCount; u++) {
			    ZEL_UINT32 uLane = sRun.auActive[u];
			    sInterp.SetLane(u, uLane);
			    sInterp.SetReg(u, sOwn.uType, sOwn.uNumber, uLane);
			    // Only the registers the program names exist.
			    const std::pair<ZEL_UINT32, ZEL_UINT32> asInputs[] = {
			        {0, sRun.auValue[uLane]}, {3, sRun.auIndex[uLane]}, {5, sRun.auHigh[uLane]}};
			    for (const auto &sInput : asInputs) {
				    // A ballot program names just r0 and r1, so r3 and r5 would have no register
				    // to set. Inputs go to channel x alone, which is why the programs read them
				    // with the swizzle xxxx.
				    if (sInput.first < psState->uInputTempRegisterCount) {
					    sInterp.SetReg(u, ZOR_REGTYPE_TEMP, GetInputTempRegister(psState, sInput.first, 0),
					                   sInput.second);
				    }
			    }
		    }
		    InterpResult sRes = sInterp.Run(psState->psMainFirstFragment);
		    // This return leaves the callback, not RunGroup, so the checks on the conversion
		    // result below still run.
		    if (!sRes.Ok()) {
			    sRun.sError = sRes.Describe();
			    return;
		    }
		    for (ZEL_UINT32 u = 0; u < uCount; u++) {
			    std::vector<InterpValue> asOut;
			    for (ZEL_UINT32 uReg : auReads) {
				    // Read 4 is r1.x, 7 is r1.w and 8 is r2.x.
				    asOut.push_back(sInterp.Reg(u, ZOR_REGTYPE_TEMP, GetInputTempRegister(psState, uReg / 4, uReg % 4)));
			    }
			    sRun.aasOut.push_back(asOut);
		    }
	    });
	// A failed conversion replaces whatever error text is there, while an IR report is kept only
	// when nothing else went wrong before it.
	if (sConv.uCode != TV_OK) {
		sRun.sError = "code " + std::to_string(sConv.uCode) + ": " + sConv.sPrinted;
	} else if (!sConv.sIrReport.empty() && sRun.sError.empty()) {
		sRun.sError = "IR: " + sConv.sIrReport;
	}
}

// Random active masks (never empty) and inputs; the first trials fix the
// all-active and single-lane masks.
GroupRun MakeRun(std::mt19937 &sGen, ZEL_UINT32 uTrial)
{
	GroupRun s;
	// Trials 0 and 1 do not draw from the generator for the mask: they take all eight lanes and
	// lane 5 alone. Later trials use the low eight bits of a draw.
	ZEL_UINT32 uMask = uTrial == 0 ? 0xFFU : uTrial == 1 ? 0x20U : (sGen() & 0xFFU);
	if (uMask == 0) {
		// Replaces an empty mask by lanes 0 and 7. The broadcast test takes a remainder by the
		// number of active lanes, so that number must not be zero.
		uMask = 0x81U;
	}
	for (ZEL_UINT32 uLane = 0; uLane < kLanes; uLane++) {
		if ((uMask >> uLane) & 1U) {
			s.auActive.push_back(uLane);
		}
		// Small values now and then, so products and sums stay readable.
		ZEL_UINT32 uValue = static_cast<ZEL_UINT32>(sGen());
		// A second draw decides, one time in four, to reduce the value to 0 to 6. This also gives
		// ballots some zero inputs, which random 32-bit words would hardly ever do.
		s.auValue.push_back((sGen() & 3U) == 0 ? uValue % 7U : uValue);
		// Indices stay in 0 to 7. Added to or subtracted from a lane number they can still leave
		// the group, which the shuffle test allows for.
		s.auIndex.push_back(static_cast<ZEL_UINT32>(sGen() % kLanes));
		s.auHigh.push_back(static_cast<ZEL_UINT32>(sGen()));
	}
	return s;
}

// Accepts lane numbers beyond the group and answers false for them, so callers may pass a computed
// target without a range check.
bool IsActive(const GroupRun &s, ZEL_UINT32 uLane)
{
	for (ZEL_UINT32 u : s.auActive) {
		if (u == uLane) {
			return true;
		}
	}
	return false;
}

// Reinterprets the bits as a float through memcpy, since reading them through a cast pointer would
// break the aliasing rules. B is the inverse.
float F(ZEL_UINT32 u)
{
	float f;
	std::memcpy(&f, &u, 4);
	return f;
}
ZEL_UINT32 B(float f)
{
	ZEL_UINT32 u;
	std::memcpy(&u, &f, 4);
	return u;
}

// Must stay above 2 for random masks to be tried at all, because trials 0 and 1 use the fixed
// ones. Here trials 2 to 5 are random.
const ZEL_UINT32 kTrials = 6;

// All active lanes must see the same mask, in x, with y, z and w zero. If lanes 0 and 7 are active
// with values 5 and 0, x is 1.
TEST(SubgroupRun, BallotSetsTheBitsOfActiveLanesWithNonZeroValues)
{
	std::mt19937 sGen(11);
	for (ZEL_UINT32 uTrial = 0; uTrial < kTrials; uTrial++) {
		GroupRun s = MakeRun(sGen, uTrial);
		Program p;
		p.Func();
		p.Add(TVOP_SUBGROUP_BALLOT, RDst(1, 0xF, TV_REGFORMAT_U32), {R(0, "xxxx", TV_REGFORMAT_U32)});
		p.Op(TVOP_RET);
		RunGroup(p, s, {4, 5, 6, 7});
		ASSERT_EQ(s.sError, "") << "trial " << uTrial;
		ZEL_UINT32 uExpected = 0;
		for (ZEL_UINT32 uLane : s.auActive) {
			// The bit is chosen by the real lane number, not by the position in auActive.
			uExpected |= s.auValue[uLane] != 0 ? 1U << uLane : 0U;
		}
		for (size_t u = 0; u < s.auActive.size(); u++) {
			for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
				ASSERT_TRUE(s.aasOut[u][uChan].bDefined);
				EXPECT_EQ(s.aasOut[u][uChan].uBits, uChan == 0 ? uExpected : 0U) << "trial " << uTrial;
			}
		}
	}
}

TEST(SubgroupRun, BroadcastOverTheSlotAndEveryClusterSize)
{
	std::mt19937 sGen(12);
	// Clusters of 2 to 64 take turns in a uniform loop, one cluster per pass.
	for (ZEL_UINT32 uCluster : {0U, 1U, 2U, 4U, 8U, 16U, 32U, 64U}) {
		for (ZEL_UINT32 uTrial = 0; uTrial < kTrials; uTrial++) {
			SCOPED_TRACE(testing::Message() << "cluster " << uCluster << " trial " << uTrial);
			GroupRun s = MakeRun(sGen, uTrial);
			// Cluster size 0 stands for the whole slot of 128 lanes, so the group of eight falls
			// into one cluster.
			ZEL_UINT32 uSize = uCluster == 0 ? 128 : uCluster;
			// The index is uniform and within the cluster; clusters wider than
			// the lanes take an active lane, so that a value is given.
			ZEL_UINT32 uIndex =
			    uSize >= kLanes ? s.auActive[sGen() % s.auActive.size()] : static_cast<ZEL_UINT32>(sGen() % uSize);
			// Inactive lanes get the index as well, which keeps it uniform however the mask fell.
			std::fill(s.auIndex.begin(), s.auIndex.end(), uIndex);
			Program p;
			p.Func();
			p.Add(TVOP_SUBGROUP_BROADCAST, RDst(1, 0x1, TV_REGFORMAT_U32),
			      {R(0, "xxxx", TV_REGFORMAT_U32), R(3, "xxxx", TV_REGFORMAT_U32), Imm(uCluster)});
			p.Op(TVOP_RET);
			RunGroup(p, s, {4});
			ASSERT_EQ(s.sError, "");
			for (size_t u = 0; u < s.auActive.size(); u++) {
				ZEL_UINT32 uLane = s.auActive[u];
				// The integer division finds the start of the lane's own cluster. With clusters of
				// 4 and index 1, lane 6 reads from 6 / 4 * 4 + 1 = 5.
				ZEL_UINT32 uTarget = uLane / uSize * uSize + uIndex;
				if (!IsActive(s, uTarget)) {
					// No lane gives a value: the result is not described.
					continue;
				}
				ASSERT_TRUE(s.aasOut[u][0].bDefined) << "lane " << uLane;
				EXPECT_EQ(s.aasOut[u][0].uBits, s.auValue[uTarget]) << "lane " << uLane;
			}
		}
	}
}

TEST(SubgroupRun, ShuffleByEveryMode)
{
	std::mt19937 sGen(13);
	for (ZEL_UINT32 uMode = 0; uMode < 4; uMode++) {
		for (ZEL_UINT32 uTrial = 0; uTrial < kTrials; uTrial++) {
			SCOPED_TRACE(testing::Message() << "mode " << uMode << " trial " << uTrial);
			GroupRun s = MakeRun(sGen, uTrial);
			Program p;
			p.Func();
			p.Add(TVOP_SUBGROUP_SHUFFLE, RDst(1, 0x1, TV_REGFORMAT_U32),
			      {R(0, "xxxx", TV_REGFORMAT_U32), R(3, "xxxx", TV_REGFORMAT_U32), Imm(uMode)});
			p.Op(TVOP_RET);
			RunGroup(p, s, {4});
			ASSERT_EQ(s.sError, "");
			for (size_t u = 0; u < s.auActive.size(); u++) {
				ZEL_UINT32 uLane = s.auActive[u];
				ZEL_UINT32 uS = s.auIndex[uLane];
				// Mode 0 takes the index as the target lane, mode 1 XORs it with the lane number,
				// mode 2 subtracts it and mode 3 adds it. The subtraction is unsigned: lane 2 with
				// index 5 wraps to 0xFFFFFFFD, which the test below then skips as outside the
				// slot.
				ZEL_UINT32 uTarget = uMode == 0 ? uS : uMode == 1 ? uLane ^ uS : uMode == 2 ? uLane - uS : uLane + uS;
				if (uTarget >= 128) {
					// A target outside the slot gives no described value.
					continue;
				}
				// Unlike a broadcast, a shuffle from an inactive lane inside the slot has a
				// described result, zero. Lane 7 plus index 7 gives target 14, where no lane runs,
				// so 0 is expected.
				ZEL_UINT32 uExpected = IsActive(s, uTarget) ? s.auValue[uTarget] : 0U;
				ASSERT_TRUE(s.aasOut[u][0].bDefined) << "lane " << uLane;
				EXPECT_EQ(s.aasOut[u][0].uBits, uExpected) << "lane " << uLane << " target " << uTarget;
			}
		}
	}
	// XOR with the immediates 1 and 2 exchange lanes without a loop.
	for (ZEL_UINT32 uS : {1U, 2U}) {
		// Trial 0 has all eight lanes active, so the partner of each lane exists and no activity
		// check is needed below.
		GroupRun s = MakeRun(sGen, 0);
		Program p;
		p.Func();
		p.Add(TVOP_SUBGROUP_SHUFFLE, RDst(1, 0x1, TV_REGFORMAT_U32), {R(0, "xxxx", TV_REGFORMAT_U32), Imm(uS), Imm(1)});
		p.Op(TVOP_RET);
		RunGroup(p, s, {4});
		ASSERT_EQ(s.sError, "");
		for (size_t u = 0; u < s.auActive.size(); u++) {
			EXPECT_EQ(s.aasOut[u][0].uBits, s.auValue[s.auActive[u] ^ uS]) << "xor " << uS << " lane " << u;
		}
	}
}

struct ArithCase {
	const char *pszName;
	ZEL_INT32 eOp;
	ZEL_UINT32 eFormat;
	// The start value of the model's accumulator, as a bit pattern. An exclusive scan returns it
	// unchanged for the first active lane of a cluster.
	ZEL_UINT64 uIdentity;
	// The 32-bit cases take and return words zero-extended to 64 bits, so one signature serves
	// both tables.
	ZEL_UINT64 (*pfnCombine)(ZEL_UINT64 uAcc, ZEL_UINT64 uValue);
};

ZEL_INT64 S64(ZEL_UINT64 u)
{
	return static_cast<ZEL_INT64>(u);
}
// Drops the high half before the sign is applied, so 0xFFFFFFFF compares as -1.
ZEL_INT32 S32(ZEL_UINT64 u)
{
	return static_cast<ZEL_INT32>(static_cast<ZEL_UINT32>(u));
}
ZEL_UINT32 U32(ZEL_UINT64 u)
{
	return static_cast<ZEL_UINT32>(u);
}

// Float identities are bit patterns: 0 is positive zero and 0xFF800000 is minus infinity. The low
// 32 bits of a product do not depend on signedness, so the signed multiply can be modelled on
// unsigned values.
const ArithCase kArith32[] = {
    {"add u32", TVOP_SUBGROUP_ADD, TV_REGFORMAT_U32, 0, [](ZEL_UINT64 a, ZEL_UINT64 b) -> ZEL_UINT64 { return U32(a + b); }},
    {"mul i32", TVOP_SUBGROUP_MUL, TV_REGFORMAT_I32, 1, [](ZEL_UINT64 a, ZEL_UINT64 b) -> ZEL_UINT64 { return U32(a * b); }},
    {"min i32", TVOP_SUBGROUP_MIN, TV_REGFORMAT_I32, 0x7FFFFFFF,
     [](ZEL_UINT64 a, ZEL_UINT64 b) -> ZEL_UINT64 { return S32(a) < S32(b) ? U32(a) : U32(b); }},
    {"min u32", TVOP_SUBGROUP_MIN, TV_REGFORMAT_U32, 0xFFFFFFFF,
     [](ZEL_UINT64 a, ZEL_UINT64 b) -> ZEL_UINT64 { return U32(a) < U32(b) ? U32(a) : U32(b); }},
    {"max i32", TVOP_SUBGROUP_MAX, TV_REGFORMAT_I32, 0x80000000,
     [](ZEL_UINT64 a, ZEL_UINT64 b) -> ZEL_UINT64 { return S32(a) > S32(b) ? U32(a) : U32(b); }},
    {"max u32", TVOP_SUBGROUP_MAX, TV_REGFORMAT_U32, 0,
     [](ZEL_UINT64 a, ZEL_UINT64 b) -> ZEL_UINT64 { return U32(a) > U32(b) ? U32(a) : U32(b); }},
    {"and", TVOP_SUBGROUP_AND, TV_REGFORMAT_U32, 0xFFFFFFFF, [](ZEL_UINT64 a, ZEL_UINT64 b) -> ZEL_UINT64 { return a & b; }},
    {"or", TVOP_SUBGROUP_OR, TV_REGFORMAT_U32, 0, [](ZEL_UINT64 a, ZEL_UINT64 b) -> ZEL_UINT64 { return a | b; }},
    {"xor", TVOP_SUBGROUP_XOR, TV_REGFORMAT_I32, 0, [](ZEL_UINT64 a, ZEL_UINT64 b) -> ZEL_UINT64 { return a ^ b; }},
    {"add f32", TVOP_SUBGROUP_ADD, TV_REGFORMAT_F32, 0,
     [](ZEL_UINT64 a, ZEL_UINT64 b) -> ZEL_UINT64 { return B(F(U32(a)) + F(U32(b))); }},
    {"max f32", TVOP_SUBGROUP_MAX, TV_REGFORMAT_F32, 0xFF800000,
     [](ZEL_UINT64 a, ZEL_UINT64 b) -> ZEL_UINT64 { return F(U32(a)) >= F(U32(b)) ? a : b; }},
};

// For minimum and maximum the format picks how the pair of words is compared: I32 as one signed
// 64-bit number, U32 as an unsigned one. The pattern ~0 is thus -1 in the first case and the
// largest value in the second.
const ArithCase kArith64[] = {
    {"add64", TVOP_SUBGROUP_ADD64, TV_REGFORMAT_I32, 0, [](ZEL_UINT64 a, ZEL_UINT64 b) { return a + b; }},
    {"mul64", TVOP_SUBGROUP_MUL64, TV_REGFORMAT_U32, 1, [](ZEL_UINT64 a, ZEL_UINT64 b) { return a * b; }},
    {"min64 signed", TVOP_SUBGROUP_MIN64, TV_REGFORMAT_I32, 0x7FFFFFFFFFFFFFFFULL,
     [](ZEL_UINT64 a, ZEL_UINT64 b) { return S64(a) < S64(b) ? a : b; }},
    {"min64 unsigned", TVOP_SUBGROUP_MIN64, TV_REGFORMAT_U32, ~0ULL, [](ZEL_UINT64 a, ZEL_UINT64 b) { return a < b ? a : b; }},
    {"max64 signed", TVOP_SUBGROUP_MAX64, TV_REGFORMAT_I32, 0x8000000000000000ULL,
     [](ZEL_UINT64 a, ZEL_UINT64 b) { return S64(a) > S64(b) ? a : b; }},
    {"max64 unsigned", TVOP_SUBGROUP_MAX64, TV_REGFORMAT_U32, 0, [](ZEL_UINT64 a, ZEL_UINT64 b) { return a > b ? a : b; }},
    {"and64", TVOP_SUBGROUP_AND64, TV_REGFORMAT_U32, ~0ULL, [](ZEL_UINT64 a, ZEL_UINT64 b) { return a & b; }},
    {"or64", TVOP_SUBGROUP_OR64, TV_REGFORMAT_U32, 0, [](ZEL_UINT64 a, ZEL_UINT64 b) { return a | b; }},
    {"xor64", TVOP_SUBGROUP_XOR64, TV_REGFORMAT_U32, 0, [](ZEL_UINT64 a, ZEL_UINT64 b) { return a ^ b; }},
};

// The model: lanes of the cluster, in lane order, combined from the
// identity: all of them (mode 0), up to and including the lane (1), or
// before it (2).
ZEL_UINT64 Model(const ArithCase &t, const GroupRun &s, ZEL_UINT32 uLane, ZEL_UINT32 uMode, ZEL_UINT32 uCluster,
                 bool b64)
{
	ZEL_UINT32 uSize = uCluster == 0 ? 128 : uCluster;
	ZEL_UINT64 uAcc = t.uIdentity;
	for (ZEL_UINT32 uOther : s.auActive) {
		// With clusters of 4 and lanes 0 to 7 active, lane 6 in mode 2 combines lanes 4 and 5, and
		// in mode 1 also itself.
		if (uOther / uSize != uLane / uSize || (uMode == 1 && uOther > uLane) || (uMode == 2 && uOther >= uLane)) {
			continue;
		}
		ZEL_UINT64 uValue = b64 ? (static_cast<ZEL_UINT64>(s.auHigh[uOther]) << 32) | s.auValue[uOther]
		                        : s.auValue[uOther];
		uAcc = t.pfnCombine(uAcc, uValue);
	}
	return uAcc;
}

// The first destination holds the reduction over the cluster in any mode, and the second holds the
// lane's own result, so the model is asked twice.
TEST(SubgroupRun, ReductionsAndScansAt32Bits)
{
	std::mt19937 sGen(14);
	for (const ArithCase &t : kArith32) {
		for (ZEL_UINT32 uMode = 0; uMode < 3; uMode++) {
			for (ZEL_UINT32 uCluster : {0U, 2U, 4U}) {
				for (ZEL_UINT32 uTrial = 0; uTrial < 3; uTrial++) {
					SCOPED_TRACE(testing::Message() << t.pszName << " mode " << uMode << " cluster " << uCluster
					                                << " trial " << uTrial);
					GroupRun s = MakeRun(sGen, uTrial);
					if (t.eFormat == TV_REGFORMAT_F32) {
						for (ZEL_UINT32 &uValue : s.auValue) {
							// Gives multiples of 1/8 from -125 to 125, with no NaN or infinity.
							// Sums of up to eight of them are exact in a float, so the order in
							// which the converted loop adds them cannot change the bits compared
							// below.
							uValue = B(static_cast<float>(static_cast<ZEL_INT32>(uValue % 2001U) - 1000) / 8.0f);
						}
					}
					Program p;
					p.Func();
					INPUT_INST &sInst = p.Add(t.eOp, RDst(1, 0x1, t.eFormat),
					                          {R(0, "xxxx", t.eFormat), Imm(uMode), Imm(32), Imm(uCluster)});
					sInst.sDest2 = RDst(2, 0x1, t.eFormat);
					p.Op(TVOP_RET);
					RunGroup(p, s, {4, 8});
					ASSERT_EQ(s.sError, "");
					for (size_t u = 0; u < s.auActive.size(); u++) {
						ZEL_UINT32 uLane = s.auActive[u];
						ASSERT_TRUE(s.aasOut[u][0].bDefined && s.aasOut[u][1].bDefined) << "lane " << uLane;
						EXPECT_EQ(s.aasOut[u][0].uBits, U32(Model(t, s, uLane, 0, uCluster, false)))
						    << "accumulator, lane " << uLane;
						EXPECT_EQ(s.aasOut[u][1].uBits, U32(Model(t, s, uLane, uMode, uCluster, false)))
						    << "per-instance result, lane " << uLane;
					}
				}
			}
		}
	}
}

// Here the two destinations are the low and high words of one result, and no separate accumulator
// is checked.
TEST(SubgroupRun, ReductionsAndScansAt64Bits)
{
	std::mt19937 sGen(15);
	for (const ArithCase &t : kArith64) {
		for (ZEL_UINT32 uMode = 0; uMode < 3; uMode++) {
			for (ZEL_UINT32 uCluster : {0U, 4U}) {
				for (ZEL_UINT32 uTrial = 0; uTrial < 3; uTrial++) {
					SCOPED_TRACE(testing::Message() << t.pszName << " mode " << uMode << " cluster " << uCluster
					                                << " trial " << uTrial);
					GroupRun s = MakeRun(sGen, uTrial);
					Program p;
					p.Func();
					// The value takes two sources, low word in r0.x and high word in r5.x, which
					// moves the mode, width and cluster size one source further than in the 32-bit
					// forms.
					INPUT_INST &sInst =
					    p.Add(t.eOp, RDst(1, 0x1, t.eFormat),
					          {R(0, "xxxx", t.eFormat), R(5, "xxxx", t.eFormat), Imm(uMode), Imm(64), Imm(uCluster)});
					sInst.sDest2 = RDst(2, 0x1, t.eFormat);
					p.Op(TVOP_RET);
					RunGroup(p, s, {4, 8});
					ASSERT_EQ(s.sError, "");
					for (size_t u = 0; u < s.auActive.size(); u++) {
						ZEL_UINT32 uLane = s.auActive[u];
						ZEL_UINT64 uExpected = Model(t, s, uLane, uMode, uCluster, true);
						ASSERT_TRUE(s.aasOut[u][0].bDefined && s.aasOut[u][1].bDefined) << "lane " << uLane;
						EXPECT_EQ(s.aasOut[u][0].uBits, U32(uExpected)) << "low word, lane " << uLane;
						EXPECT_EQ(s.aasOut[u][1].uBits, U32(uExpected >> 32)) << "high word, lane " << uLane;
					}
				}
			}
		}
	}
}

} // namespace
