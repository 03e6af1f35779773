// CRC-16, CRC-32 (both orders) and CRC-32C: check values, zlib as an oracle
// for CRC-32, bitwise references for the others, alignment independence and
// the shift/combine identity over random splits.
#include <gtest/gtest.h>
#include <vorix/crc16.h>
#include <vorix/crc32.h>
#include <zlib.h>
#include <random>
#include <vector>

using namespace vorix;

namespace {
u32 ref_reflected(u32 crc, const u8 *p, size_t len, u32 poly)
{
	while (len--) {
		crc ^= *p++;
		for (int k = 0; k < 8; k++)
			crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
	}
	return crc;
}

u32 ref_be(u32 crc, const u8 *p, size_t len)
{
	while (len--) {
		crc ^= (u32)*p++ << 24;
		for (int k = 0; k < 8; k++)
			crc = (crc << 1) ^ ((crc & 0x80000000u) ? 0x04C11DB7u : 0);
	}
	return crc;
}

std::vector<u8> random_bytes(std::mt19937 &rng, size_t n)
{
	std::vector<u8> v(n);
	for (auto &b : v)
		b = (u8)rng();
	return v;
}

const u8 digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
} // namespace

TEST(Crc, CheckValuesOfTheNineDigits)
{
	EXPECT_EQ(~crc32_le(~0u, digits, 9), 0xCBF43926u);
	EXPECT_EQ(~__crc32c_le(~0u, digits, 9), 0xE3069283u);
	EXPECT_EQ(~crc32_be(~0u, digits, 9), 0xFC891918u);
	EXPECT_EQ(crc16(0, digits, 9), 0xBB3D);
	EXPECT_EQ(crc16_table[1], 0xC0C1);
	EXPECT_EQ(crc16_table[128], 0xA001);
}

TEST(Crc, ZeroLengthLeavesTheRegister)
{
	const u32 v = 0x12345678;
	EXPECT_EQ(crc32_le(v, digits, 0), v);
	EXPECT_EQ(__crc32c_le(v, digits, 0), v);
	EXPECT_EQ(crc32_be(v, digits, 0), v);
	EXPECT_EQ(crc16(0x1234, digits, 0), 0x1234);
	EXPECT_EQ(crc32_le_shift(v, 0), v);
	EXPECT_EQ(__crc32c_le_shift(v, 0), v);
}

// Every length from 0 to 300 at every start offset 0..15: aligning head,
// 16-byte steps (up to eighteen of them) and every tail length, against zlib
// (CRC-32) and the bitwise references.
TEST(Crc, MatchesOraclesForAllLengthsAndAlignments)
{
	std::mt19937 rng(1);
	std::vector<u8> buf = random_bytes(rng, 320);
	for (size_t off = 0; off < 16; off++) {
		for (size_t len = 0; len <= 300; len++) {
			const u8 *p = buf.data() + off;
			u32 seed = rng();
			SCOPED_TRACE(testing::Message() << "off " << off << " len " << len);
			ASSERT_EQ(crc32_le(seed, p, len), ~(u32)crc32(~seed, p, len));
			ASSERT_EQ(crc32_le(seed, p, len), ref_reflected(seed, p, len, 0xEDB88320u));
			ASSERT_EQ(__crc32c_le(seed, p, len), ref_reflected(seed, p, len, 0x82F63B78u));
			ASSERT_EQ(crc32_be(seed, p, len), ref_be(seed, p, len));
			u16 s16 = (u16)seed;
			ASSERT_EQ(crc16(s16, p, len), (u16)ref_reflected(s16, p, len, 0xA001));
		}
	}
}

TEST(Crc, SameBytesAtEveryOffsetGiveTheSameCrc)
{
	std::mt19937 rng(2);
	std::vector<u8> data = random_bytes(rng, 4099);
	u32 want = crc32_le(~0u, data.data(), data.size());
	u32 want_c = __crc32c_le(~0u, data.data(), data.size());
	u32 want_be = crc32_be(~0u, data.data(), data.size());
	std::vector<u8> buf(data.size() + 8);
	for (size_t off = 0; off < 8; off++) {
		std::copy(data.begin(), data.end(), buf.begin() + off);
		EXPECT_EQ(crc32_le(~0u, buf.data() + off, data.size()), want);
		EXPECT_EQ(__crc32c_le(~0u, buf.data() + off, data.size()), want_c);
		EXPECT_EQ(crc32_be(~0u, buf.data() + off, data.size()), want_be);
	}
	EXPECT_EQ(~want, (u32)crc32(0, data.data(), data.size()));
}

TEST(Crc, ShiftEqualsFeedingZeros)
{
	std::vector<u8> zeros(1000, 0);
	for (size_t n : {1, 2, 3, 4, 5, 7, 8, 63, 64, 999, 1000}) {
		EXPECT_EQ(crc32_le_shift(0xDEADBEEF, n), crc32_le(0xDEADBEEF, zeros.data(), n)) << n;
		EXPECT_EQ(__crc32c_le_shift(0xDEADBEEF, n), __crc32c_le(0xDEADBEEF, zeros.data(), n)) << n;
	}
}

// crc(A ++ B) from seed s == shift(crc(A) from s, |B|) ^ crc(B) from 0, for
// random splits; lengths of B below 4 use only the bit loop.
TEST(Crc, CombineOverRandomSplits)
{
	std::mt19937 rng(3);
	std::vector<u8> data = random_bytes(rng, 3000);
	for (int round = 0; round < 300; round++) {
		size_t total = rng() % data.size();
		size_t split = round < 8 ? total - std::min<size_t>(total, (size_t)round % 4)
					 : (total ? rng() % (total + 1) : 0);
		size_t lb = total - split;
		u32 seed = rng();
		const u8 *a = data.data(), *b = data.data() + split;
		SCOPED_TRACE(testing::Message() << "split " << split << " lb " << lb);
		ASSERT_EQ(crc32_le_combine(crc32_le(seed, a, split), crc32_le(0, b, lb), lb),
			  crc32_le(seed, a, total));
		ASSERT_EQ(__crc32c_le_combine(__crc32c_le(seed, a, split), __crc32c_le(0, b, lb), lb),
			  __crc32c_le(seed, a, total));
		// zlib's own combine agrees (its values carry the inversions).
		ASSERT_EQ(crc32_combine(crc32(0, a, split), crc32(0, b, lb), lb), crc32(0, a, total));
	}
}

TEST(Crc, Crc32cThroughTheHashEqualsTheLibraryFunction)
{
	ASSERT_EQ(libcrc32c_mod_init(), 0);
	std::mt19937 rng(4);
	std::vector<u8> data = random_bytes(rng, 1000);
	for (size_t len : {0, 1, 9, 1000}) {
		u32 seed = rng();
		EXPECT_EQ(crc32c(seed, data.data(), len), __crc32c_le(seed, data.data(), len));
	}
	EXPECT_EQ(~crc32c(~0u, digits, 9), 0xE3069283u);
}
