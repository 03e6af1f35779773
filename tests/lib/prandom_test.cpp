// The LFSR113 generator: seeding rules, ignored low bits, byte filling.
#include <gtest/gtest.h>
#include <vorix/prandom.h>

using namespace vorix;

namespace {
// One step of LFSR113 written out from the published recurrences.
u32 reference_step(u32 s[4])
{
	u32 b;
	b = ((s[0] << 6) ^ s[0]) >> 13;
	s[0] = ((s[0] & 4294967294U) << 18) ^ b;
	b = ((s[1] << 2) ^ s[1]) >> 27;
	s[1] = ((s[1] & 4294967288U) << 2) ^ b;
	b = ((s[2] << 13) ^ s[2]) >> 21;
	s[2] = ((s[2] & 4294967280U) << 7) ^ b;
	b = ((s[3] << 3) ^ s[3]) >> 12;
	s[3] = ((s[3] & 4294967168U) << 13) ^ b;
	return s[0] ^ s[1] ^ s[2] ^ s[3];
}
} // namespace

TEST(Prandom, MatchesTheRecurrenceAndIgnoresTheLowBits)
{
	prandom_state a = {12345, 67890, 13579, 24680};
	u32 ref[4] = {12345, 67890, 13579, 24680};
	for (int k = 0; k < 1000; k++)
		ASSERT_EQ(prandom_u32_state(&a), reference_step(ref));
	prandom_state x = {0x1000, 0x1000, 0x1000, 0x1000}, y = {0x1001, 0x1007, 0x100F, 0x107F};
	for (int k = 0; k < 100; k++)
		ASSERT_EQ(prandom_u32_state(&x), prandom_u32_state(&y));
}

TEST(Prandom, SeedingRaisesStuckComponents)
{
	struct {
		u32 in[4];
		u32 raised[4];
	} cases[] = {
		{{0, 7, 15, 127}, {2, 15, 31, 255}},
		{{1, 0, 0, 0}, {3, 8, 16, 128}},
		{{2, 8, 16, 128}, {2, 8, 16, 128}},
	};
	for (auto &c : cases) {
		prandom_state s, expect = {c.raised[0], c.raised[1], c.raised[2], c.raised[3]};
		prandom_seed_state_words(&s, c.in);
		for (int k = 0; k < 10; k++)
			prandom_u32_state(&expect);
		EXPECT_EQ(s.s1, expect.s1);
		EXPECT_EQ(s.s4, expect.s4);
	}
}

TEST(Prandom, BytesAreOutputsLittleEndian)
{
	prandom_state a = {111, 222, 333, 444}, b = a;
	unsigned char buf[12];
	memset(buf, 0xEE, sizeof(buf));
	prandom_bytes_state(&a, buf, 7);
	u32 v0 = prandom_u32_state(&b), v1 = prandom_u32_state(&b);
	EXPECT_EQ(memcmp(buf, &v0, 4), 0);
	EXPECT_EQ(memcmp(buf + 4, &v1, 3), 0);
	EXPECT_EQ(buf[7], 0xEE);
	EXPECT_EQ(a.s1, b.s1) << "advanced twice";
	prandom_state c = a;
	prandom_bytes_state(&a, buf, 0);
	EXPECT_EQ(a.s2, c.s2);
	unsigned char eight[8];
	prandom_bytes_state(&a, eight, 8);
	u32 w0 = prandom_u32_state(&c), w1 = prandom_u32_state(&c);
	EXPECT_EQ(memcmp(eight, &w0, 4), 0);
	EXPECT_EQ(memcmp(eight + 4, &w1, 4), 0);
}

TEST(Prandom, FullSeedingCoversEveryPossibleProcessor)
{
	prandom_state pcpu[8] = {};
	prandom_seed_full_state(pcpu);
	for (auto &s : pcpu) {
		// Seeded and warmed up: no component left stuck below its floor.
		EXPECT_GE(s.s1 | s.s2 | s.s3 | s.s4, 1u);
		EXPECT_NE(s.s1, 0u);
	}
	EXPECT_NE(pcpu[0].s1, pcpu[1].s1);
}
