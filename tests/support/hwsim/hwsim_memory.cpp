// ISA_MOV (plain and indexed moves of formats 0-2) and ISA_DMA (loads,
// stores and atomics on the flat byte memory, in program order; barriers do
// nothing for one group).
#include <cstdio>

#include "support/hwsim/hwsim_exec.h"

namespace {

// The plain formats of the move unit: bytes moved per register.
const ZEL_UINT32 g_auMovFormatBytes[3] = {4, 2, 1};

// Hands back the operand's offset, which holds the value itself in the immediate bank. Callers use
// the result at once, so NotModelled must not return.
ZEL_UINT32 ImmediateField(HwSimExec &sExec, const ISA_OPERAND &sOperand, const char *pszField)
{
	if (sOperand.eBank != ISA_REGISTER_BANK_IMM) {
		sExec.NotModelled(std::string(pszField) + " in a register");
	}
	return sOperand.uOffset;
}

// Registers in a bank, for the bound check of indexed moves. A bank not listed counts as empty, so
// an indexed access to it fails whatever the index.
ZEL_UINT32 BankSize(ZEL_UINT32 eBank)
{
	switch (eBank) {
	case HWSIM_BANK_INTERNAL:
		return HWSIM_INTERNALS;
	case HWSIM_BANK_SLOT:
		return HWSIM_SLOTS;
	case HWSIM_BANK_TEMP:
		return HWSIM_TEMPS;
	case HWSIM_BANK_INPUT:
		return HWSIM_INPUTS;
	case HWSIM_BANK_SHARED:
		return HWSIM_SHARED;
	default:
		return 0;
	}
}

// A byte position in a bank: register uByte / 4, byte uByte % 4.
struct BytePlace {
	ZEL_UINT32 eBank;
	// Kept in 64 bits so that a full 32-bit index times the unit, added to the base, cannot wrap
	// and slip under the bank limit.
	ZEL_UINT64 uByte;
};

} // namespace

// The move unit's operands, by the limits of their slots: SRC0_REG the data
// (it alone reaches coefficients and the counter), OPND0_REG the index
// (a temporary or an immediate offset), SRC1_REG the index modifier,
// SRC2_REG the conversion format (below 96, at most 255) and SRC3_REG the
// burst count (below 64, at most 63).
void HwSimExecuteMov(HwSimExec &sExec)
{
	const ISA_MOV_INST &s = sExec.sIsa.u.sMOVInst;
	if (s.VAL0 != 0) {
		sExec.NotModelled("a move through memory");
	}
	if (s.CTL2 != 0 || s.VAL1 != 0) {
		sExec.NotModelled("an index update or a test");
	}
	if (s.CTL0 != 0) {
		sExec.NotModelled("a coefficient component");
	}
	ZEL_UINT32 uFormat = ImmediateField(sExec, s.SRC2_REG, "the conversion format");
	// This check also guards the lookup in g_auMovFormatBytes, which has three entries.
	if (uFormat > 2) {
		sExec.NotModelled("conversion format " + std::to_string(uFormat) + " (element formats are left open)");
	}
	ZEL_UINT32 uBurst = ImmediateField(sExec, s.SRC3_REG, "the burst count");
	if (ImmediateField(sExec, s.SRC1_REG, "the index modifier") != 0) {
		sExec.NotModelled("an index modifier");
	}
	// Bursts are limited to format 0, so each step covers one whole register and the sub-register
	// formats move a single unit.
	if (uBurst < 1 || uBurst > 4 || (uBurst > 1 && uFormat != 0)) {
		sExec.NotModelled("a burst of " + std::to_string(uBurst) + " in format " + std::to_string(uFormat));
	}
	// 0 is no index, 1 indexes the source and 2 the destination.
	if (s.CTL1 > 2) {
		sExec.NotModelled("index kind " + std::to_string(s.CTL1));
	}
	ZEL_UINT32 uUnit = g_auMovFormatBytes[uFormat];
	std::vector<bool> abRun = sExec.Running(s.PRED);
	for (ZEL_UINT32 uInstance = 0; uInstance < sExec.Instances(); uInstance++) {
		if (!abRun[uInstance]) {
			continue;
		}
		ZEL_UINT64 uIndex = 0;
		// The index is read once per instance, before the burst writes anything, so a burst that
		// overwrites its own index register still uses the old value.
		if (s.CTL1 != 0) {
			HwSimValue sIndex = sExec.Read(uInstance, s.OPND0_REG, "OPND0_REG");
			if (!sIndex.Defined()) {
				sExec.Fail(HwSimOutcome::Undefined, "an indexed move with an undefined index", uInstance);
			}
			uIndex = sIndex.uBits;
		}
		for (ZEL_UINT32 uReg = 0; uReg < uBurst; uReg++) {
			BytePlace sFrom{s.SRC0_REG.eBank, 4ULL * s.SRC0_REG.uOffset + static_cast<ZEL_UINT64>(uReg) * uUnit};
			BytePlace sTo{s.DST0_REG.eBank, 4ULL * s.DST0_REG.uOffset + static_cast<ZEL_UINT64>(uReg) * uUnit};
			// Without an index this refers to the destination, but the test below then leaves it
			// alone.
			BytePlace &sIndexed = s.CTL1 == 1 ? sFrom : sTo;
			if (s.CTL1 != 0) {
				// The index counts units of the format, not registers. In format 1 (2 bytes),
				// register 5 with index 3 gives byte 20 + 6 = 26, which is register 6, byte 2.
				sIndexed.uByte += uIndex * uUnit;
				// Compares the end of the unit, not its start, with the bank's size in bytes. Only
				// the indexed side is checked here.
				if (sIndexed.uByte + uUnit > 4ULL * BankSize(sIndexed.eBank)) {
					sExec.Fail(HwSimOutcome::Undefined, "an indexed move past its register bank", uInstance);
				}
			}
			// Each register of a burst is read and written before the next one is read; this order
			// matters when source and destination ranges overlap.
			HwSimValue sValue =
			    sExec.ReadReg(uInstance, sFrom.eBank, static_cast<ZEL_UINT32>(sFrom.uByte / 4), "SRC0_REG");
			ZEL_UINT32 uFromByte = static_cast<ZEL_UINT32>(sFrom.uByte % 4);
			ZEL_UINT32 uToByte = static_cast<ZEL_UINT32>(sTo.uByte % 4);
			// One bit per byte moved: 0xF, 0x3 or 0x1 for units of 4, 2 or 1.
			ZEL_UINT32 uUnitMask = (1U << uUnit) - 1U;
			HwSimValue sMoved;
			// From byte 2 to byte 1 this shifts right by 16, then left by 8. Neighbouring source
			// bytes may remain in uBits; the byte mask given to WriteReg marks the ones that
			// count.
			sMoved.uBits = (sValue.uBits >> (8 * uFromByte)) << (8 * uToByte);
			// Definedness travels with the data, one bit per byte, so copying an undefined byte is
			// not in itself a failure here.
			sMoved.uDefined = ((sValue.uDefined >> uFromByte) & uUnitMask) << uToByte;
			sExec.WriteReg(uInstance, sTo.eBank, static_cast<ZEL_UINT32>(sTo.uByte / 4), sMoved, uUnitMask << uToByte,
			               "DST0_REG");
		}
	}
}

// ---------------------------------------------------------------------------
// Memory.

namespace {

// CTL0 of ISA_DMA.
const ZEL_UINT32 DMA_STORE = 4;
const ZEL_UINT32 DMA_LOAD = 5;
const ZEL_UINT32 DMA_ATOMIC = 6;
const ZEL_UINT32 DMA_IDF = 8;
// Also the highest barrier code: HwSimExecuteDma takes every CTL0 up to this value as a barrier.
const ZEL_UINT32 DMA_BARRIER_NONE = 3;

std::string Hex(ZEL_UINT64 uValue)
{
	char acText[24];
	std::snprintf(acText, sizeof(acText), "0x%llx", static_cast<unsigned long long>(uValue));
	return acText;
}

// The atomic operations of CTL2: 0 ADD, 1 SUB, 2 XCHG, 3 CMPXCHG, 4 UMIN,
// 5 IMIN, 6 UMAX, 7 IMAX, 8 AND, 9 OR, 10 XOR.
ZEL_UINT32 AtomicResult(ZEL_UINT32 uOp, ZEL_UINT32 uOld, ZEL_UINT32 uData)
{
	// Signed views for IMIN and IMAX. With 0xFFFFFFFF and 1, UMIN gives 1 but IMIN gives
	// 0xFFFFFFFF.
	ZEL_INT32 iOld = static_cast<ZEL_INT32>(uOld);
	ZEL_INT32 iData = static_cast<ZEL_INT32>(uData);
	switch (uOp) {
	case 0:
		return uOld + uData;
	case 1:
		return uOld - uData;
	case 2:
		return uData;
	case 4:
		return uOld < uData ? uOld : uData;
	case 5:
		return static_cast<ZEL_UINT32>(iOld < iData ? iOld : iData);
	case 6:
		return uOld > uData ? uOld : uData;
	case 7:
		return static_cast<ZEL_UINT32>(iOld > iData ? iOld : iData);
	case 8:
		return uOld & uData;
	case 9:
		return uOld | uData;
	// Stands for XOR alone, because HwSimExecuteDma turns away 3 and everything above 10 first.
	default:
		return uOld ^ uData;
	}
}

// The 64-bit address: the register pair of the base plus the offset.
ZEL_UINT64 Address(HwSimExec &sExec, ZEL_UINT32 uInstance, const ISA_DMA_INST &s)
{
	if (s.SRC2_REG.eBank == ISA_REGISTER_BANK_NONE || s.SRC2_REG.eBank == ISA_REGISTER_BANK_IMM) {
		sExec.NotModelled("an access without a base address register pair");
	}
	// The low word is in the named register and the high word in the next one.
	HwSimValue sLow = sExec.ReadReg(uInstance, s.SRC2_REG.eBank, s.SRC2_REG.uOffset, "SRC2_REG");
	HwSimValue sHigh = sExec.ReadReg(uInstance, s.SRC2_REG.eBank, s.SRC2_REG.uOffset + 1, "SRC2_REG");
	HwSimValue sOffset = HwSimValue::Of(0);
	if (s.OPND0_REG.eBank != ISA_REGISTER_BANK_NONE) {
		sOffset = sExec.Read(uInstance, s.OPND0_REG, "OPND0_REG");
	}
	if (!sLow.Defined() || !sHigh.Defined() || !sOffset.Defined()) {
		sExec.Fail(HwSimOutcome::Undefined, "an access at an undefined address", uInstance);
	}
	// Below bit 31, sign and zero extension agree, so the plain addition holds under either
	// reading.
	if ((sOffset.uBits & 0x80000000U) != 0) {
		sExec.NotModelled("an offset with bit 31 set: whether the offset is sign-extended is not described");
	}
	// Added in 64 bits so that a carry reaches the high word: high 1, low 0xFFFFFFF0 and offset
	// 0x20 give 0x200000010.
	return ((static_cast<ZEL_UINT64>(sHigh.uBits) << 32) | sLow.uBits) + sOffset.uBits;
}

// Looks up the whole range at once and leaves its start within the buffer in puOffset. Callers use
// the pointer untested, so Fail must not return.
HwSimBuffer *Access(HwSimExec &sExec, ZEL_UINT32 uInstance, ZEL_UINT64 uAddress, ZEL_UINT32 uBytes,
                    ZEL_UINT32 *puOffset)
{
	HwSimBuffer *psBuffer = sExec.sSim.FindBuffer(uAddress, uBytes, puOffset);
	if (psBuffer == nullptr) {
		sExec.Fail(HwSimOutcome::Undefined,
		           "an access of " + std::to_string(uBytes) + " bytes at " + Hex(uAddress) + " outside every buffer",
		           uInstance);
	}
	return psBuffer;
}

// Builds the word in little-endian order: bytes 78 56 34 12 (hex) give 0x12345678. Undefined bytes
// are passed on as clear bits in uDefined rather than reported.
HwSimValue LoadWord(const HwSimBuffer &sBuffer, ZEL_UINT32 uOffset)
{
	HwSimValue sValue;
	for (ZEL_UINT32 uByte = 0; uByte < 4; uByte++) {
		sValue.uBits |= static_cast<ZEL_UINT32>(sBuffer.abBytes[uOffset + uByte]) << (8 * uByte);
		sValue.uDefined |= (sBuffer.abDefined[uOffset + uByte] ? 1U : 0U) << uByte;
	}
	return sValue;
}

// The inverse of LoadWord. Storing an undefined byte makes that byte of memory undefined, even if
// it was defined before.
void StoreWord(HwSimBuffer &sBuffer, ZEL_UINT32 uOffset, const HwSimValue &sValue)
{
	for (ZEL_UINT32 uByte = 0; uByte < 4; uByte++) {
		sBuffer.abBytes[uOffset + uByte] = static_cast<ZEL_UINT8>(sValue.uBits >> (8 * uByte));
		sBuffer.abDefined[uOffset + uByte] = ((sValue.uDefined >> uByte) & 1U) != 0;
	}
}

// A burst: uRows rows of uRowBytes bytes, uStride bytes apart, into or from
// consecutive registers.
struct Burst {
	ZEL_UINT32 uRowBytes;
	ZEL_UINT32 uRows;
	ZEL_UINT32 uStride;
};

Burst ReadBurst(HwSimExec &sExec, const ISA_DMA_INST &s)
{
	Burst sBurst;
	sBurst.uRowBytes = ImmediateField(sExec, s.SRC3_REG, "the data size");
	// A size field of 0 encodes 2048 bytes.
	if (sBurst.uRowBytes == 0) {
		sBurst.uRowBytes = 2048;
	}
	sBurst.uRows = ImmediateField(sExec, s.BL_Y, "the burst length");
	// A single row needs no stride, so SRC4_REG is then not even required to be an immediate.
	sBurst.uStride = sBurst.uRows == 1 ? 0 : ImmediateField(sExec, s.SRC4_REG, "the row stride");
	// Rows are moved as whole words, hence the multiple of 4.
	if (sBurst.uRowBytes % 4 != 0 || sBurst.uRows == 0) {
		sExec.NotModelled("an access of " + std::to_string(sBurst.uRowBytes) + " bytes in " +
		                  std::to_string(sBurst.uRows) + " rows");
	}
	return sBurst;
}

} // namespace

// Chooses the pipe from the instruction alone, including operations that HwSimExecuteDma refuses.
// Whatever is neither load, atomic, IDF nor barrier falls to the store pipe.
ZEL_UINT32 HwSimDmaPipe(const ISA_INST &sInst)
{
	const ISA_DMA_INST &s = sInst.u.sDMAInst;
	switch (s.CTL0) {
	case DMA_LOAD:
		return s.CTL1 != 0 ? HWSIM_PIPE_LOAD_ALT : HWSIM_PIPE_LOAD;
	case DMA_ATOMIC:
	case DMA_IDF:
		return HWSIM_PIPE_LOAD;
	case 0:
	case 1:
	case 2:
		return HWSIM_PIPE_MEMBARRIER_ORDERED;
	case DMA_BARRIER_NONE:
		return HWSIM_PIPE_MEMBARRIER;
	default:
		return HWSIM_PIPE_STORE;
	}
}

void HwSimExecuteDma(HwSimExec &sExec)
{
	const ISA_DMA_INST &s = sExec.sIsa.u.sDMAInst;
	if (s.CTL0 <= DMA_BARRIER_NONE) {
		return;
	}
	if (s.CTL0 != DMA_STORE && s.CTL0 != DMA_LOAD && s.CTL0 != DMA_ATOMIC) {
		sExec.NotModelled(s.CTL0 == DMA_IDF ? std::string("IIDF")
		                                    : s.CTL0 == 9 || s.CTL0 == 10 ? "tiled and texel stores"
		                                                                  : "operation " + std::to_string(s.CTL0));
	}
	if (s.VAL0 != 0 || s.SRC1_REG.eBank != ISA_REGISTER_BANK_NONE || s.SRC5_REG.eBank != ISA_REGISTER_BANK_NONE) {
		sExec.NotModelled("a range-checked or flagged access");
	}
	if (s.CTL0 == DMA_ATOMIC && (s.CTL2 == 3 || s.CTL2 > 10)) {
		sExec.NotModelled(s.CTL2 == 3 ? "CMPXCHG (the order of its data and compare words is not described)"
		                              : "atomic operation " + std::to_string(s.CTL2));
	}
	// An atomic is one row of one word and skips ReadBurst, so its size field is checked
	// separately and 0 does not mean 2048 there.
	Burst sBurst = s.CTL0 == DMA_ATOMIC ? Burst{4, 1, 0} : ReadBurst(sExec, s);
	if (s.CTL0 == DMA_ATOMIC && ImmediateField(sExec, s.SRC3_REG, "the data size") != 4) {
		sExec.NotModelled("an atomic of another size than 4 bytes");
	}
	ZEL_UINT32 uRowWords = sBurst.uRowBytes / 4;
	std::vector<bool> abRun = sExec.Running(s.PRED);
	// Each instance finishes its whole access before the next starts. Three instances adding 1 to
	// the same word holding 0 therefore get back 0, 1 and 2.
	for (ZEL_UINT32 uInstance = 0; uInstance < sExec.Instances(); uInstance++) {
		if (!abRun[uInstance]) {
			continue;
		}
		// Computed once, ahead of the rows, so a load may overwrite its own base registers without
		// moving its later rows.
		ZEL_UINT64 uAddress = Address(sExec, uInstance, s);
		// Rows are looked up one by one: the gaps between them need not lie in a buffer, but
		// earlier rows have already been moved when a later one fails.
		for (ZEL_UINT32 uRow = 0; uRow < sBurst.uRows; uRow++) {
			ZEL_UINT32 uOffset;
			HwSimBuffer *psBuffer =
			    Access(sExec, uInstance, uAddress + static_cast<ZEL_UINT64>(uRow) * sBurst.uStride, sBurst.uRowBytes, &uOffset);
			for (ZEL_UINT32 uWord = 0; uWord < uRowWords; uWord++) {
				// Registers are packed without the stride's gaps: two rows of 8 bytes, 16 apart,
				// use registers 0-1 for bytes 0-7 and 2-3 for bytes 16-23.
				ZEL_UINT32 uReg = uRow * uRowWords + uWord;
				ZEL_UINT32 uAt = uOffset + 4 * uWord;
				if (s.CTL0 == DMA_LOAD) {
					sExec.WriteReg(uInstance, s.DST0_REG.eBank, s.DST0_REG.uOffset + uReg, LoadWord(*psBuffer, uAt),
					               0xFU, "DST0_REG");
				} else if (s.CTL0 == DMA_STORE) {
					StoreWord(*psBuffer, uAt,
					          sExec.ReadReg(uInstance, s.SRC0_REG.eBank, s.SRC0_REG.uOffset + uReg, "SRC0_REG"));
				} else {
					HwSimValue sOld = LoadWord(*psBuffer, uAt);
					HwSimValue sData = sExec.Read(uInstance, s.SRC0_REG, "SRC0_REG");
					HwSimValue sNew = HwSimValue::Of(AtomicResult(s.CTL2, sOld.uBits, sData.uBits));
					// An exchange ignores the old value, so only its data must be defined. The
					// other operations need both, and one undefined input byte makes the whole
					// result undefined.
					sNew.uDefined = (s.CTL2 == 2 || sOld.Defined()) && sData.Defined() ? 0xFU : 0U;
					StoreWord(*psBuffer, uAt, sNew);
					// The old word is returned with its own defined bits. Writing it last lets the
					// destination be the same register as the data.
					sExec.Write(uInstance, s.DST0_REG, sOld, 0xFU, "DST0_REG");
				}
			}
		}
	}
}
