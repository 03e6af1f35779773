// DES and Triple DES: published known answers, weak and semi-weak keys,
// degenerate triple keys, length checks, and random keys and blocks
// against OpenSSL's DES-EDE3 (single DES is EDE3 with three equal keys).
#include <gtest/gtest.h>
#include <crypto/des.h>
#include <vorix/errno.h>
#include "oracle.h"
#include <cstring>
#include <random>

using namespace vorix;
using oracle::hex;

namespace {
std::vector<u8> ede3(bool enc, const u8 *key24, const u8 *in, size_t len)
{
	return oracle::cipher(EVP_des_ede3_ecb(), enc, key24, nullptr, in, len);
}
} // namespace

TEST(Des, KnownAnswers)
{
	des_ctx ctx;
	auto key = hex("133457799bbcdff1");
	ASSERT_EQ(des_expand_key(&ctx, key.data(), 8), 0);
	auto pt = hex("0123456789abcdef");
	u8 ct[8], back[8];
	des_encrypt(&ctx, ct, pt.data());
	EXPECT_EQ(std::vector<u8>(ct, ct + 8), hex("85e813540f0ab405"));
	des_decrypt(&ctx, back, ct);
	EXPECT_EQ(std::vector<u8>(back, back + 8), pt);

	// NIST SP 800-67 example (with its "qufck").
	des3_ede_ctx c3;
	auto k3 = hex("0123456789abcdef23456789abcdef01456789abcdef0123");
	ASSERT_EQ(des3_ede_expand_key(&c3, k3.data(), 24), 0);
	const char *msg = "The qufck brown fox jump";
	std::vector<u8> out(24);
	for (int i = 0; i < 3; i++)
		des3_ede_encrypt(&c3, out.data() + 8 * i, reinterpret_cast<const u8 *>(msg) + 8 * i);
	EXPECT_EQ(out, hex("a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"));
	for (int i = 0; i < 3; i++)
		des3_ede_decrypt(&c3, out.data() + 8 * i, out.data() + 8 * i);
	EXPECT_EQ(memcmp(out.data(), msg, 24), 0);
}

TEST(Des, RandomKeysAndBlocksMatchOpenSsl)
{
	std::mt19937 rng(15);
	for (int round = 0; round < 200; round++) {
		u8 key[24], blk[8];
		for (auto &b : key)
			b = (u8)rng();
		for (auto &b : blk)
			b = (u8)rng();
		u8 single[24];
		for (int i = 0; i < 3; i++)
			memcpy(single + 8 * i, key, 8);

		des_ctx ctx;
		des_expand_key(&ctx, key, 8);
		u8 out[8];
		des_encrypt(&ctx, out, blk);
		ASSERT_EQ(std::vector<u8>(out, out + 8), ede3(true, single, blk, 8));
		des_decrypt(&ctx, out, blk);
		ASSERT_EQ(std::vector<u8>(out, out + 8), ede3(false, single, blk, 8));

		des3_ede_ctx c3;
		ASSERT_EQ(des3_ede_expand_key(&c3, key, 24), 0);
		des3_ede_encrypt(&c3, out, blk);
		ASSERT_EQ(std::vector<u8>(out, out + 8), ede3(true, key, blk, 8));
		des3_ede_decrypt(&c3, out, blk);
		ASSERT_EQ(std::vector<u8>(out, out + 8), ede3(false, key, blk, 8));
		// In place.
		auto want = ede3(true, key, blk, 8);
		des3_ede_encrypt(&c3, blk, blk);
		ASSERT_EQ(std::vector<u8>(blk, blk + 8), want);
	}
}

TEST(Des, WeakAndSemiWeakKeys)
{
	const char *weak[] = {
		"0101010101010101", "fefefefefefefefe", "e0e0e0e0f1f1f1f1", "1f1f1f1f0e0e0e0e",
		"011f011f010e010e", "1f011f010e010e01", "01e001e001f101f1", "e001e001f101f101",
		"01fe01fe01fe01fe", "fe01fe01fe01fe01", "1fe01fe00ef10ef1", "e01fe01ff10ef10e",
		"1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e", "e0fee0fef1fef1fe", "fee0fee0fef1fef1",
		"0000000000000000", "ffffffffffffffff", // parity bits play no part
	};
	des_ctx ctx;
	for (const char *k : weak) {
		auto key = hex(k);
		EXPECT_EQ(des_expand_key(&ctx, key.data(), 8), -ENOKEY) << k;
		// The schedule is written all the same.
		u8 out[8], zero[8] = {};
		des_encrypt(&ctx, out, zero);
		u8 k3[24];
		for (int i = 0; i < 3; i++)
			memcpy(k3 + 8 * i, key.data(), 8);
		EXPECT_EQ(std::vector<u8>(out, out + 8), ede3(true, k3, zero, 8)) << k;
	}
	// One key bit (not a parity bit) away from a weak key.
	auto near = hex("0101010101010103");
	EXPECT_EQ(des_expand_key(&ctx, near.data(), 8), 0);
	// Halves that repeat with a period of four bits are accepted.
	auto period4 = hex("0e0e0e0e0e0e0e0e");
	EXPECT_EQ(des_expand_key(&ctx, period4.data(), 8), 0);
}

TEST(Des, WrongLengthsLeaveTheContext)
{
	u8 key[32] = {1, 2, 3};
	des_ctx ctx;
	memset(&ctx, 0x77, sizeof(ctx));
	des_ctx before = ctx;
	EXPECT_EQ(des_expand_key(&ctx, key, 7), -EINVAL);
	EXPECT_EQ(des_expand_key(&ctx, key, 9), -EINVAL);
	EXPECT_EQ(memcmp(&ctx, &before, sizeof(ctx)), 0);

	des3_ede_ctx c3;
	memset(&c3, 0x77, sizeof(c3));
	des3_ede_ctx before3 = c3;
	EXPECT_EQ(des3_ede_expand_key(&c3, key, 16), -EINVAL);
	EXPECT_EQ(des3_ede_expand_key(&c3, key, 32), -EINVAL);
	EXPECT_EQ(memcmp(&c3, &before3, sizeof(c3)), 0);
}

TEST(Des, DegenerateTripleKeys)
{
	auto k1 = hex("0123456789abcdef"), k2 = hex("23456789abcdef01"), k3 = hex("456789abcdef0123");
	auto cat = [](std::vector<u8> a, const std::vector<u8> &b, const std::vector<u8> &c) {
		a.insert(a.end(), b.begin(), b.end());
		a.insert(a.end(), c.begin(), c.end());
		return a;
	};
	auto pt = hex("4e6f772069732074");
	des3_ede_ctx c3;
	u8 out[8];

	// K1 = K2: refused but usable, and equal to single DES under K3.
	auto key = cat(k1, k1, k3);
	EXPECT_EQ(des3_ede_expand_key(&c3, key.data(), 24), -ENOKEY);
	des3_ede_encrypt(&c3, out, pt.data());
	des_ctx single;
	des_expand_key(&single, k3.data(), 8);
	u8 want[8];
	des_encrypt(&single, want, pt.data());
	EXPECT_EQ(memcmp(out, want, 8), 0);

	key = cat(k1, k2, k2);
	EXPECT_EQ(des3_ede_expand_key(&c3, key.data(), 24), -ENOKEY);
	key = cat(k1, k1, k1);
	EXPECT_EQ(des3_ede_expand_key(&c3, key.data(), 24), -ENOKEY);
	key = cat(k1, k2, k1); // two-key Triple DES
	EXPECT_EQ(des3_ede_expand_key(&c3, key.data(), 24), 0);
	auto k1p = k1;
	k1p[0] ^= 1; // differs from K1 in a parity bit only
	key = cat(k1, k1p, k3);
	EXPECT_EQ(des3_ede_expand_key(&c3, key.data(), 24), 0);
	key = cat(hex("0101010101010101"), k2, k3); // a weak K1 alone
	EXPECT_EQ(des3_ede_expand_key(&c3, key.data(), 24), 0);
}
