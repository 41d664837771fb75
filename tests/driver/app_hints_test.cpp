/*
 * Feeds strings to ParseAppHintValue and checks that decimal, negative decimal and 0x hexadecimal
 * numbers that fit 32 bits are accepted, and other text is refused.
 */
#include "driver/app_hints.h"

#include <gtest/gtest.h>

namespace {

TEST(AppHintValues, WellFormedNumbersOnly)
{
	struct {
		const char *pszText;
		bool bValid;
		ZEL_UINT32 uValue;
	} asCases[] = {
	    {"0", true, 0},           {"64", true, 64},          {"4294967295", true, 0xFFFFFFFFU},
	    {"0x10", true, 16},       {"0XfF", true, 255},       {"0xFFFFFFFF", true, 0xFFFFFFFFU},
	    {"-1", true, 0xFFFFFFFFU}, {"-2147483648", true, 0x80000000U},
	    {nullptr, false, 0},      {"", false, 0},           {"-", false, 0},
	    {"0x", false, 0},         {"4294967296", false, 0}, {"0x100000000", false, 0},
	    {"-2147483649", false, 0}, {"12a", false, 0},        {" 1", false, 0},
	    {"+1", false, 0},         {"0x-1", false, 0},       {"-0x1", false, 0},
	};
	for (auto &c : asCases) {
		// The sentinel shows whether the parser wrote: "12a" must leave 0xDEADBEEF in place, while
		// "-1" must store its two's complement, 0xFFFFFFFF.
		ZEL_UINT32 uValue = 0xDEADBEEFU;
		EXPECT_EQ(ParseAppHintValue(c.pszText, &uValue), c.bValid ? 1U : 0U) << (c.pszText ? c.pszText : "(null)");
		EXPECT_EQ(uValue, c.bValid ? c.uValue : 0xDEADBEEFU) << (c.pszText ? c.pszText : "(null)");
	}
}

} // namespace
