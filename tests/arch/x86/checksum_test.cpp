// Internet checksum over buffers of every alignment and length against a
// plain 16-bit reference, and the 64-bit atomics' corner cases.
#include <gtest/gtest.h>
#include <asm/checksum.h>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace vorix;

namespace {
u16 fold(u32 s)
{
	s = (s & 0xffff) + (s >> 16);
	s = (s & 0xffff) + (s >> 16);
	return (u16)s;
}

// Little-endian 16-bit words, starting at the buffer's first byte.
u16 reference(const u8 *p, int len, u32 seed)
{
	u64 s = seed;
	for (int i = 0; i + 1 < len; i += 2)
		s += p[i] | p[i + 1] << 8;
	if (len & 1)
		s += p[len - 1];
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (u16)s;
}

TEST(Checksum, EveryAlignmentAndLengthMatchesTheReference)
{
	std::mt19937 rng(7);
	alignas(16) u8 buf[600];
	for (auto &b : buf)
		b = (u8)rng();
	for (int off = 0; off < 8; off++) {
		for (int len = 0; len < 300; len++) {
			u32 seed = len * 977u;
			u32 got = csum_partial(buf + off, len, seed);
			u16 want = reference(buf + off, len, seed);
			// An odd start sums byte-swapped words: the folded sum is the
			// swap of the even-start sum, and the final rotation undoes it.
			EXPECT_EQ(fold(got), want) << "off " << off << " len " << len;
		}
	}
}

TEST(Checksum, OddAndEvenAddressesFoldAlike)
{
	alignas(8) u8 a[64], b[65];
	for (int i = 0; i < 64; i++)
		a[i] = b[i + 1] = (u8)(i * 37 + 1);
	for (int len : { 1, 2, 3, 5, 63, 64 })
		EXPECT_EQ(fold(csum_partial(a, len, 0)), fold(csum_partial(b + 1, len, 0))) << len;
	// One byte at an odd address ends in bits 16-23 after two rotations.
	EXPECT_EQ(csum_partial(b + 1, 1, 0), (u32)b[1] << 16);
	EXPECT_EQ(csum_partial(a, 0, 0x1234), 0x1234u);
	EXPECT_EQ(csum_partial(b + 1, 0, 0x1234), 0x1234u);
}

TEST(Checksum, CopyingFormSumsFromAllOnes)
{
	u8 src[67], dst[67];
	for (int i = 0; i < 67; i++)
		src[i] = (u8)(i * 13 + 5);
	EXPECT_EQ(csum_partial_copy_generic(src, dst, 0), 0xffffffffu);
	for (int len = 1; len <= 67; len++) {
		memset(dst, 0, sizeof(dst));
		u32 s = csum_partial_copy_generic(src, dst, len);
		EXPECT_EQ(memcmp(src, dst, len), 0);
		EXPECT_NE(s, 0u);
		EXPECT_EQ(fold(s), fold(csum_partial(src, len, 0xffffffff))) << len;
	}
}

TEST(Atomic64, Operations)
{
	atomic64 v{};
	atomic64_set_cx8(&v, 0x100000000ULL);
	EXPECT_EQ(atomic64_read_cx8(&v), 0x100000000ULL);
	EXPECT_EQ(atomic64_dec_return_cx8(&v), 0xffffffffULL);
	EXPECT_EQ(atomic64_inc_return_cx8(&v), 0x100000000ULL);
	EXPECT_EQ(atomic64_add_return_cx8(-0x100000001LL, &v), ~0ULL);
	EXPECT_EQ(atomic64_xchg_cx8(&v, 5), ~0ULL);
	EXPECT_EQ(atomic64_sub_return_cx8(7, &v), (u64)-2);

	atomic64 z{};
	EXPECT_EQ(atomic64_dec_if_positive_cx8(&z), -1);
	EXPECT_EQ(atomic64_read_cx8(&z), 0u);
	EXPECT_EQ(atomic64_inc_not_zero_cx8(&z), 0);
	atomic64_set_cx8(&z, 1);
	EXPECT_EQ(atomic64_dec_if_positive_cx8(&z), 0);
	EXPECT_EQ(atomic64_read_cx8(&z), 0u);

	// Only the low halves match the unless value: it still adds.
	atomic64 u{};
	atomic64_set_cx8(&u, 0x200000007ULL);
	EXPECT_EQ(atomic64_add_unless_cx8(&u, 3, 7), 1);
	EXPECT_EQ(atomic64_read_cx8(&u), 0x20000000aULL);
	EXPECT_EQ(atomic64_add_unless_cx8(&u, 3, 0x20000000aLL), 0);
	EXPECT_EQ(atomic64_read_cx8(&u), 0x20000000aULL);
}

TEST(Atomic64, PerCpuExchange)
{
	u64 var = 0x1122334455667788ULL, cur = 0;
	EXPECT_FALSE(percpu_cmpxchg8b_emulated(&var, 0x1122334400000000ULL, 1, &cur));
	EXPECT_EQ(cur, 0x1122334455667788ULL);
	EXPECT_TRUE(percpu_cmpxchg8b_emulated(&var, 0x1122334455667788ULL, 9, &cur));
	EXPECT_EQ(var, 9u);
}
} // namespace
