// ChaCha and HChaCha: the RFC 8439 block test, the published HChaCha20
// vector, counter wrap, round counts and random states against OpenSSL's
// ChaCha20 keystream.
#include <gtest/gtest.h>
#include <crypto/chacha.h>
#include <vorix/unaligned.h>
#include "printk.h"
#include "oracle.h"
#include <cstring>
#include <random>

using namespace vorix;
using oracle::hex;

namespace {
void make_state(u32 *st, const u8 *key, u32 counter, const u8 *nonce12)
{
	chacha_init_consts(st);
	for (int i = 0; i < 8; i++)
		st[4 + i] = get_unaligned_le32(key + 4 * i);
	st[12] = counter;
	for (int i = 0; i < 3; i++)
		st[13 + i] = get_unaligned_le32(nonce12 + 4 * i);
}
} // namespace

TEST(ChaCha, Rfc8439BlockFunction)
{
	std::vector<u8> key(32);
	for (int i = 0; i < 32; i++)
		key[i] = (u8)i;
	auto nonce = hex("000000090000004a00000000");
	u32 st[16];
	make_state(st, key.data(), 1, nonce.data());
	u8 out[64];
	chacha_block_generic(st, out, 20);
	EXPECT_EQ(std::vector<u8>(out, out + 64),
		  hex("10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
		      "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"));
	EXPECT_EQ(st[12], 2u);
}

TEST(ChaCha, CounterWrapsWithoutCarry)
{
	u8 key[32] = {1, 2, 3}, nonce[12] = {4, 5, 6};
	u32 st[16];
	make_state(st, key, 0xFFFFFFFFu, nonce);
	u32 w13 = st[13];
	u8 out[64];
	chacha_block_generic(st, out, 20);
	EXPECT_EQ(st[12], 0u);
	EXPECT_EQ(st[13], w13);
	// The block was computed with counter 0xFFFFFFFF: OpenSSL agrees.
	u8 iv[16];
	put_unaligned_le32(0xFFFFFFFFu, iv);
	memcpy(iv + 4, nonce, 12);
	u8 zeros[64] = {};
	EXPECT_EQ(std::vector<u8>(out, out + 64), oracle::cipher(EVP_chacha20(), true, key, iv, zeros, 64));
}

TEST(ChaCha, HChaCha20PublishedVector)
{
	std::vector<u8> key(32);
	for (int i = 0; i < 32; i++)
		key[i] = (u8)i;
	auto nonce = hex("000000090000004a0000000031415927");
	u32 st[16];
	chacha_init_consts(st);
	for (int i = 0; i < 8; i++)
		st[4 + i] = get_unaligned_le32(key.data() + 4 * i);
	for (int i = 0; i < 4; i++)
		st[12 + i] = get_unaligned_le32(nonce.data() + 4 * i);
	u32 before[16];
	memcpy(before, st, sizeof(st));
	u32 out[8];
	hchacha_block_generic(st, out, 20);
	u8 bytes[32];
	for (int i = 0; i < 8; i++)
		put_unaligned_le32(out[i], bytes + 4 * i);
	EXPECT_EQ(std::vector<u8>(bytes, bytes + 32),
		  hex("82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc"));
	EXPECT_EQ(memcmp(before, st, sizeof(st)), 0);
}

TEST(ChaCha, RandomStatesMatchOpenSslKeystream)
{
	std::mt19937 rng(10);
	for (int round = 0; round < 100; round++) {
		u8 key[32], nonce[12];
		for (auto &b : key)
			b = (u8)rng();
		for (auto &b : nonce)
			b = (u8)rng();
		u32 counter = rng();
		u32 st[16];
		make_state(st, key, counter, nonce);
		u8 out[128];
		chacha_block_generic(st, out, 20);
		chacha_block_generic(st, out + 64, 20);
		u8 iv[16], zeros[128] = {};
		put_unaligned_le32(counter, iv);
		memcpy(iv + 4, nonce, 12);
		auto want = oracle::cipher(EVP_chacha20(), true, key, iv, zeros, 64);
		ASSERT_EQ(std::vector<u8>(out, out + 64), want);
	}
}

// 12 and 20 rounds differ; an unsupported count warns once and still runs
// double rounds (14 gives seven of them, 13 rounds up to the same).
TEST(ChaCha, RoundCounts)
{
	u8 key[32] = {9}, nonce[12] = {};
	u32 a[16], b[16];
	u8 o12[64], o20[64], o14[64], o13[64];
	make_state(a, key, 0, nonce);
	memcpy(b, a, sizeof(a));
	chacha_block_generic(a, o12, 12);
	memcpy(a, b, sizeof(a));
	chacha_block_generic(a, o20, 20);
	EXPECT_NE(memcmp(o12, o20, 64), 0);

	auto warnings = [] {
		const std::string &log = vorix_shim::printk_log();
		size_t n = 0;
		for (size_t at = log.find("WARNING"); at != std::string::npos; at = log.find("WARNING", at + 1))
			n++;
		return n;
	};
	vorix_shim::printk_clear();
	memcpy(a, b, sizeof(a));
	chacha_block_generic(a, o14, 14);
	EXPECT_EQ(warnings(), 1u);
	EXPECT_NE(vorix_shim::printk_log().find("chacha"), std::string::npos);
	memcpy(a, b, sizeof(a));
	chacha_block_generic(a, o13, 13);
	EXPECT_EQ(warnings(), 1u); // once only
	EXPECT_EQ(memcmp(o13, o14, 64), 0);
	EXPECT_NE(memcmp(o14, o12, 64), 0);
	EXPECT_NE(memcmp(o14, o20, 64), 0);
}
