// AES: FIPS 197 appendix C vectors, key-length checks, in-place operation
// and random keys and blocks against OpenSSL's ECB.
#include <gtest/gtest.h>
#include <crypto/aes.h>
#include <vorix/errno.h>
#include "oracle.h"
#include <cstring>
#include <random>

using namespace vorix;
using oracle::hex;

TEST(Aes, Fips197AppendixC)
{
	struct {
		const char *key, *ct;
	} cases[] = {
		{"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
		{"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
		{"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
		 "8ea2b7ca516745bfeafc49904b496089"},
	};
	auto pt = hex("00112233445566778899aabbccddeeff");
	for (auto &c : cases) {
		auto key = hex(c.key);
		aes_ctx ctx;
		ASSERT_EQ(aes_expandkey(&ctx, key.data(), key.size()), 0);
		EXPECT_EQ(ctx.key_length, key.size());
		u8 out[16], back[16];
		aes_encrypt(&ctx, out, pt.data());
		EXPECT_EQ(std::vector<u8>(out, out + 16), hex(c.ct)) << c.key;
		aes_decrypt(&ctx, back, out);
		EXPECT_EQ(std::vector<u8>(back, back + 16), pt) << c.key;
	}
}

TEST(Aes, WrongKeyLengthsAreRefusedAndLeaveTheContext)
{
	u8 key[33] = {};
	aes_ctx ctx;
	memset(&ctx, 0x5a, sizeof(ctx));
	aes_ctx before = ctx;
	for (unsigned int len : {0u, 15u, 17u, 20u, 33u}) {
		EXPECT_EQ(aes_expandkey(&ctx, key, len), -EINVAL) << len;
		EXPECT_EQ(memcmp(&ctx, &before, sizeof(ctx)), 0) << len;
	}
}

TEST(Aes, InPlaceEqualsSeparateBuffers)
{
	std::mt19937 rng(8);
	u8 key[32], blk[16], sep[16];
	for (auto &b : key)
		b = (u8)rng();
	for (auto &b : blk)
		b = (u8)rng();
	aes_ctx ctx;
	ASSERT_EQ(aes_expandkey(&ctx, key, 32), 0);
	aes_encrypt(&ctx, sep, blk);
	aes_encrypt(&ctx, blk, blk);
	EXPECT_EQ(memcmp(sep, blk, 16), 0);
	aes_decrypt(&ctx, sep, blk);
	aes_decrypt(&ctx, blk, blk);
	EXPECT_EQ(memcmp(sep, blk, 16), 0);
}

TEST(Aes, RandomKeysAndBlocksMatchOpenSsl)
{
	std::mt19937 rng(9);
	const EVP_CIPHER *ecb[] = {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()};
	for (int round = 0; round < 300; round++) {
		unsigned int klen = 16 + 8 * (round % 3);
		std::vector<u8> key(klen), blk(16);
		for (auto &b : key)
			b = (u8)rng();
		for (auto &b : blk)
			b = (u8)rng();
		aes_ctx ctx;
		ASSERT_EQ(aes_expandkey(&ctx, key.data(), klen), 0);
		u8 ct[16], pt[16];
		aes_encrypt(&ctx, ct, blk.data());
		ASSERT_EQ(std::vector<u8>(ct, ct + 16), oracle::cipher(ecb[round % 3], true, key.data(), nullptr, blk.data(), 16));
		aes_decrypt(&ctx, pt, blk.data());
		ASSERT_EQ(std::vector<u8>(pt, pt + 16), oracle::cipher(ecb[round % 3], false, key.data(), nullptr, blk.data(), 16));
	}
}
