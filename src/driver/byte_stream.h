// Little-endian byte streams for the records with a fixed binary layout (the
// hardware binary, "TVIR" images). A record is visited field by field by one
// routine templated on the stream, so that writer and reader cannot drift
// apart; both streams offer the same calls.
#ifndef ZOR_DRIVER_BYTE_STREAM_H
#define ZOR_DRIVER_BYTE_STREAM_H

#include <cstddef>
#include <cstring>

#include "api/talvern.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records that share storage are stored as their bytes");

constexpr ZEL_UINT64 LE_POINTER_BYTES = 8;

inline ZEL_UINT32 LoadLEWord(const ZEL_UINT8 *pby)
{
	return static_cast<ZEL_UINT32>(pby[0]) | (static_cast<ZEL_UINT32>(pby[1]) << 8) |
	       (static_cast<ZEL_UINT32>(pby[2]) << 16) | (static_cast<ZEL_UINT32>(pby[3]) << 24);
}

// Writes into pbyDest, or only measures when it is NULL. The first write past
// uCapacity sets bOverrun and nothing more is written or counted.
struct LE_WRITER {
	ZEL_UINT8 *pbyDest;
	ZEL_UINT64 uCapacity;
	ZEL_UINT64 uPos;
	bool bOverrun;

	// NULL pvSrc writes zeros.
	void Bytes(const void *pvSrc, ZEL_UINT64 uBytes)
	{
		if (bOverrun || uBytes > uCapacity - uPos) {
			bOverrun = true;
			return;
		}
		if (pbyDest != nullptr && uBytes != 0) {
			if (pvSrc != nullptr) {
				std::memcpy(pbyDest + uPos, pvSrc, static_cast<size_t>(uBytes));
			} else {
				std::memset(pbyDest + uPos, 0, static_cast<size_t>(uBytes));
			}
		}
		uPos += uBytes;
	}

	void Pad(ZEL_UINT64 uBytes) { Bytes(nullptr, uBytes); }

	// No address leaves the process: a pointer's place holds zeros.
	template <typename T>
	void Pointer(T *const &)
	{
		Pad(LE_POINTER_BYTES);
	}

	void Byte(const ZEL_UINT8 &uValue) { Bytes(&uValue, 1); }

	void Half(const ZEL_UINT16 &uValue)
	{
		const ZEL_UINT8 abyLE[2] = {static_cast<ZEL_UINT8>(uValue), static_cast<ZEL_UINT8>(uValue >> 8)};
		Bytes(abyLE, sizeof(abyLE));
	}

	template <typename T>
	void Word(const T &uValue)
	{
		static_assert(sizeof(T) == 4, "a word");
		ZEL_UINT32 uBits;
		std::memcpy(&uBits, &uValue, sizeof(uBits));
		const ZEL_UINT8 abyLE[4] = {static_cast<ZEL_UINT8>(uBits), static_cast<ZEL_UINT8>(uBits >> 8),
		                            static_cast<ZEL_UINT8>(uBits >> 16), static_cast<ZEL_UINT8>(uBits >> 24)};
		Bytes(abyLE, sizeof(abyLE));
	}

	void Long(const ZEL_UINT64 &uValue)
	{
		Word(static_cast<ZEL_UINT32>(uValue));
		Word(static_cast<ZEL_UINT32>(uValue >> 32));
	}

	// A field whose members share storage, as its bytes.
	template <typename T>
	void Raw(const T &sValue)
	{
		Bytes(&sValue, sizeof(T));
	}
};

// Reads [uPos, uEnd) of pbySrc. The first read past the end sets bFailed and
// reads nothing further; what it would have read stays zero.
struct LE_READER {
	const ZEL_UINT8 *pbySrc;
	ZEL_UINT64 uEnd;
	ZEL_UINT64 uPos;
	bool bFailed;

	bool Has(ZEL_UINT64 uBytes)
	{
		if (bFailed || uBytes > uEnd - uPos) {
			bFailed = true;
			return false;
		}
		return true;
	}

	void Bytes(void *pvDest, ZEL_UINT64 uBytes)
	{
		if (!Has(uBytes)) {
			return;
		}
		if (uBytes != 0) {
			std::memcpy(pvDest, pbySrc + uPos, static_cast<size_t>(uBytes));
		}
		uPos += uBytes;
	}

	void Pad(ZEL_UINT64 uBytes)
	{
		if (Has(uBytes)) {
			uPos += uBytes;
		}
	}

	// Whatever a stream holds in a pointer's place is meaningless here.
	template <typename T>
	void Pointer(T *&psField)
	{
		Pad(LE_POINTER_BYTES);
		psField = nullptr;
	}

	void Byte(ZEL_UINT8 &uValue)
	{
		uValue = 0;
		Bytes(&uValue, 1);
	}

	void Half(ZEL_UINT16 &uValue)
	{
		ZEL_UINT8 abyLE[2] = {0, 0};
		Bytes(abyLE, sizeof(abyLE));
		uValue = static_cast<ZEL_UINT16>(abyLE[0] | (abyLE[1] << 8));
	}

	template <typename T>
	void Word(T &uValue)
	{
		static_assert(sizeof(T) == 4, "a word");
		ZEL_UINT8 abyLE[4] = {0, 0, 0, 0};
		Bytes(abyLE, sizeof(abyLE));
		ZEL_UINT32 uBits = LoadLEWord(abyLE);
		std::memcpy(&uValue, &uBits, sizeof(uBits));
	}

	void Long(ZEL_UINT64 &uValue)
	{
		ZEL_UINT32 uLow = 0;
		ZEL_UINT32 uHigh = 0;
		Word(uLow);
		Word(uHigh);
		uValue = (static_cast<ZEL_UINT64>(uHigh) << 32) | uLow;
	}

	template <typename T>
	void Raw(T &sValue)
	{
		Bytes(&sValue, sizeof(T));
	}
};

template <typename IO, typename W, size_t N>
void VisitWords(IO &sIO, W (&auWords)[N])
{
	for (W &uWord : auWords) {
		sIO.Word(uWord);
	}
}

#endif // ZOR_DRIVER_BYTE_STREAM_H
