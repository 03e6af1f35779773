// GF(2^128) multiplication: GHASH known answers, an AES-GCM tag rebuilt
// from our GHASH against OpenSSL, every form against a bitwise reference,
// unit and zero, the wrap of x^127 times x, and allocation failure.
#include <gtest/gtest.h>
#include <crypto/aes.h>
#include <crypto/gf128mul.h>
#include "oracle.h"
#include "shim.h"
#include <vorix/slab.h>
#include <cstring>
#include <random>

using namespace vorix;
using oracle::hex;

namespace {
gf128_value val(const std::string &h)
{
	gf128_value v;
	auto b = hex(h);
	memcpy(v.b, b.data(), 16);
	return v;
}

std::vector<u8> vec(const gf128_value &v) { return std::vector<u8>(v.b, v.b + 16); }

gf128_value rnd(std::mt19937 &rng)
{
	gf128_value v;
	for (auto &b : v.b)
		b = (u8)rng();
	return v;
}

// Bit i of a value as coefficient of x^i in each order.
int coeff(const gf128_value &v, int i, char order)
{
	switch (order) {
	case 'l': return (v.b[i / 8] >> (7 - i % 8)) & 1; // lle
	case 'b': return (v.b[15 - i / 8] >> (i % 8)) & 1; // bbe
	default: return (v.b[i / 8] >> (i % 8)) & 1; // ble
	}
}

void set_coeff(gf128_value &v, int i, char order)
{
	switch (order) {
	case 'l': v.b[i / 8] |= (u8)(0x80 >> (i % 8)); break;
	case 'b': v.b[15 - i / 8] |= (u8)(1 << (i % 8)); break;
	default: v.b[i / 8] |= (u8)(1 << (i % 8)); break;
	}
}

// Schoolbook product of the two polynomials, reduced by x^128 = x^7+x^2+x+1.
gf128_value ref_mul(const gf128_value &a, const gf128_value &b, char order)
{
	int prod[255] = {};
	for (int i = 0; i < 128; i++)
		if (coeff(a, i, order))
			for (int j = 0; j < 128; j++)
				prod[i + j] ^= coeff(b, j, order);
	for (int d = 254; d >= 128; d--)
		if (prod[d]) {
			prod[d] = 0;
			prod[d - 128 + 7] ^= 1;
			prod[d - 128 + 2] ^= 1;
			prod[d - 128 + 1] ^= 1;
			prod[d - 128] ^= 1;
		}
	gf128_value r = {};
	for (int i = 0; i < 128; i++)
		if (prod[i])
			set_coeff(r, i, order);
	return r;
}

gf128_value ghash(const gf128_value &h, const std::vector<u8> &data, u64 bits_a, u64 bits_c)
{
	gf128_value y = {};
	for (size_t off = 0; off < data.size(); off += 16) {
		for (size_t i = 0; i < 16 && off + i < data.size(); i++)
			y.b[i] ^= data[off + i];
		gf128mul_lle(&y, &h);
	}
	for (int i = 0; i < 8; i++) {
		y.b[i] ^= (u8)(bits_a >> (56 - 8 * i));
		y.b[8 + i] ^= (u8)(bits_c >> (56 - 8 * i));
	}
	gf128mul_lle(&y, &h);
	return y;
}
} // namespace

// Test case 2 of the published GCM test vectors: H = AES_0(0), one zero block.
TEST(Gf128mul, GhashKnownAnswer)
{
	gf128_value h = val("66e94bd4ef8a2c3b884cfa59ca342b2e");
	auto c = hex("0388dace60b6a392f328c2b971b2fe78");
	EXPECT_EQ(vec(ghash(h, c, 0, 128)), hex("f38cbb1ad69223dcc3457ae5b6b0f885"));

	gf128_table_4k *t = gf128mul_init_4k_lle(&h);
	ASSERT_NE(t, nullptr);
	gf128_value y = val("0388dace60b6a392f328c2b971b2fe78");
	gf128mul_4k_lle(&y, t);
	y.b[15] ^= 0x80;
	gf128mul_4k_lle(&y, t);
	EXPECT_EQ(vec(y), hex("f38cbb1ad69223dcc3457ae5b6b0f885"));
	kfree_sensitive(t);
}

// Random AES-GCM with a 96-bit IV: tag = AES_K(J0) ^ GHASH_H(C), checked
// against OpenSSL's tag.
TEST(Gf128mul, GcmTagFromOurGhashMatchesOpenSsl)
{
	std::mt19937 rng(12);
	for (int round = 0; round < 20; round++) {
		u8 key[16], iv[12];
		for (auto &b : key)
			b = (u8)rng();
		for (auto &b : iv)
			b = (u8)rng();
		std::vector<u8> pt(rng() % 100);
		for (auto &b : pt)
			b = (u8)rng();

		EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
		std::vector<u8> ct(pt.size() + 16);
		int n = 0, m = 0;
		u8 tag[16];
		EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key, iv);
		EVP_EncryptUpdate(ctx, ct.data(), &n, pt.data(), (int)pt.size());
		EVP_EncryptFinal_ex(ctx, ct.data() + n, &m);
		EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
		EVP_CIPHER_CTX_free(ctx);
		ct.resize(pt.size());

		aes_ctx aes;
		ASSERT_EQ(aes_expandkey(&aes, key, 16), 0);
		gf128_value h = {}, j0 = {};
		aes_encrypt(&aes, h.b, h.b);
		memcpy(j0.b, iv, 12);
		j0.b[15] = 1;
		aes_encrypt(&aes, j0.b, j0.b);
		gf128_value s = ghash(h, ct, 0, ct.size() * 8);
		for (int i = 0; i < 16; i++)
			s.b[i] ^= j0.b[i];
		ASSERT_EQ(vec(s), std::vector<u8>(tag, tag + 16)) << round;
	}
}

TEST(Gf128mul, AllFormsMatchTheBitwiseReference)
{
	std::mt19937 rng(13);
	for (int round = 0; round < 20; round++) {
		gf128_value g = rnd(rng), a = rnd(rng);
		gf128_value want_l = ref_mul(a, g, 'l'), want_b = ref_mul(a, g, 'b');

		gf128_value r = a;
		gf128mul_lle(&r, &g);
		ASSERT_EQ(vec(r), vec(want_l));
		r = a;
		gf128mul_bbe(&r, &g);
		ASSERT_EQ(vec(r), vec(want_b));

		gf128_table_4k *tl = gf128mul_init_4k_lle(&g), *tb = gf128mul_init_4k_bbe(&g);
		gf128_table_64k *t64 = gf128mul_init_64k_bbe(&g);
		ASSERT_TRUE(tl && tb && t64);
		r = a;
		gf128mul_4k_lle(&r, tl);
		ASSERT_EQ(vec(r), vec(want_l));
		r = a;
		gf128mul_4k_bbe(&r, tb);
		ASSERT_EQ(vec(r), vec(want_b));
		r = a;
		gf128mul_64k_bbe(&r, t64);
		ASSERT_EQ(vec(r), vec(want_b));
		kfree_sensitive(tl);
		kfree_sensitive(tb);
		gf128mul_free_64k(t64);

		// x^8 in the ble order.
		gf128_value x8 = {};
		set_coeff(x8, 8, 'e');
		gf128mul_x8_ble(&r, &a);
		ASSERT_EQ(vec(r), vec(ref_mul(a, x8, 'e')));
	}
}

TEST(Gf128mul, UnitZeroAndWrapOfXTo127)
{
	std::mt19937 rng(14);
	gf128_value a = rnd(rng), zero = {};
	gf128_value one_l = val("80000000000000000000000000000000");
	gf128_value one_b = val("00000000000000000000000000000001");
	gf128_value r = a;
	gf128mul_lle(&r, &one_l);
	EXPECT_EQ(vec(r), vec(a));
	r = a;
	gf128mul_bbe(&r, &one_b);
	EXPECT_EQ(vec(r), vec(a));
	r = a;
	gf128mul_lle(&r, &zero);
	EXPECT_EQ(vec(r), vec(zero));
	r = a;
	gf128mul_bbe(&r, &zero);
	EXPECT_EQ(vec(r), vec(zero));

	// x^127 * x wraps into the reduction value.
	gf128_value x127_l = {}, x_l = {};
	set_coeff(x127_l, 127, 'l');
	set_coeff(x_l, 1, 'l');
	gf128mul_lle(&x127_l, &x_l);
	EXPECT_EQ(vec(x127_l), hex("e1000000000000000000000000000000"));
	gf128_value x127_b = {}, x_b = {};
	set_coeff(x127_b, 127, 'b');
	set_coeff(x_b, 1, 'b');
	gf128mul_bbe(&x127_b, &x_b);
	EXPECT_EQ(vec(x127_b), hex("00000000000000000000000000000087"));
	// ble: x^120 * x^8.
	gf128_value x120 = {};
	set_coeff(x120, 120, 'e');
	gf128mul_x8_ble(&r, &x120);
	EXPECT_EQ(vec(r), hex("87000000000000000000000000000000"));
}

TEST(Gf128mul, Init64kFailureOnAnyTableLeavesNothingAllocated)
{
	gf128_value g = val("0102030405060708090a0b0c0d0e0f10");
	for (int k = 0; k <= 16; k++) {
		vorix_shim::fail_allocations_after = k; // the array, then tables 1..16
		EXPECT_EQ(gf128mul_init_64k_bbe(&g), nullptr) << k;
		vorix_shim::fail_allocations_after = -1;
	}
	gf128_table_64k *t = gf128mul_init_64k_bbe(&g);
	ASSERT_NE(t, nullptr);
	gf128mul_free_64k(t);
	vorix_shim::fail_allocations_after = 0;
	EXPECT_EQ(gf128mul_init_4k_lle(&g), nullptr);
	EXPECT_EQ(gf128mul_init_4k_bbe(&g), nullptr);
	vorix_shim::fail_allocations_after = -1;
}
