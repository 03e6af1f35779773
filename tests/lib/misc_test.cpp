// SipHash and HalfSipHash, constant-time comparison and XOR, Base64,
// UUIDs, UCS-2 and BCD.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>

#include <vorix/base64.h>
#include <vorix/bcd.h>
#include <vorix/crypto_util.h>
#include <vorix/errno.h>
#include <vorix/siphash.h>
#include <vorix/ucs2_string.h>
#include <vorix/uuid.h>

namespace v = vorix;
using v::u8;
using v::u32;
using v::u64;

TEST(Siphash, ReferenceVectors)
{
	// Key 00..0f, message 00..len-1 (the published SipHash-2-4 vectors).
	static const u64 vectors[] = {0x726fdb47dd0e0e31ull, 0x74f839c593dc67fdull, 0x0d6c8009d9a94f5aull,
				      0x85676696d7fb7e2dull, 0xcf2794e0277187b7ull, 0x18765564cd99a68dull,
				      0xcbc9466e58fee3ceull, 0xab0200f58b01d137ull, 0x93f5f5799a932462ull};
	v::siphash_key key = {{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull}};
	u8 msg[64];
	for (int i = 0; i < 64; i++)
		msg[i] = i;
	for (unsigned len = 0; len < sizeof(vectors) / sizeof(vectors[0]); len++)
		EXPECT_EQ(v::siphash(msg, len, &key), vectors[len]) << len;
	EXPECT_EQ(v::siphash(msg, 15, &key), 0xa129ca6149be45e5ull);
}

TEST(Siphash, FixedLengthFormsEqualTheByteString)
{
	std::mt19937 rng(167);
	for (int iter = 0; iter < 200; iter++) {
		v::siphash_key key = {{(u64)rng() << 32 | rng(), (u64)rng() << 32 | rng()}};
		v::hsiphash_key hkey = {{(u32)rng(), (u32)rng()}};
		u8 buf[40];
		for (auto &c : buf)
			c = rng();
		u64 w[4];
		u32 h[4];
		memcpy(w, buf, 32);
		memcpy(h, buf, 16);
		EXPECT_EQ(v::siphash_1u64(w[0], &key), v::siphash(buf, 8, &key));
		EXPECT_EQ(v::siphash_2u64(w[0], w[1], &key), v::siphash(buf, 16, &key));
		EXPECT_EQ(v::siphash_3u64(w[0], w[1], w[2], &key), v::siphash(buf, 24, &key));
		EXPECT_EQ(v::siphash_4u64(w[0], w[1], w[2], w[3], &key), v::siphash(buf, 32, &key));
		EXPECT_EQ(v::siphash_1u32(h[0], &key), v::siphash(buf, 4, &key));
		EXPECT_EQ(v::siphash_3u32(h[0], h[1], h[2], &key), v::siphash(buf, 12, &key));
		EXPECT_EQ(v::hsiphash_1u32(h[0], &hkey), v::hsiphash(buf, 4, &hkey));
		EXPECT_EQ(v::hsiphash_2u32(h[0], h[1], &hkey), v::hsiphash(buf, 8, &hkey));
		EXPECT_EQ(v::hsiphash_3u32(h[0], h[1], h[2], &hkey), v::hsiphash(buf, 12, &hkey));
		EXPECT_EQ(v::hsiphash_4u32(h[0], h[1], h[2], h[3], &hkey), v::hsiphash(buf, 16, &hkey));
		// Alignment does not matter; tails and lengths do.
		u8 shifted[48];
		for (int off = 1; off < 4; off++) {
			memcpy(shifted + off, buf, 40);
			for (size_t len : {3u, 4u, 5u, 7u, 8u, 9u, 40u}) {
				EXPECT_EQ(v::siphash(shifted + off, len, &key), v::siphash(buf, len, &key));
				EXPECT_EQ(v::hsiphash(shifted + off, len, &hkey), v::hsiphash(buf, len, &hkey));
			}
		}
		EXPECT_NE(v::siphash(buf, 7, &key), v::siphash(buf, 8, &key));
		EXPECT_NE(v::hsiphash(buf, 3, &hkey), v::hsiphash(buf, 4, &hkey));
	}
	// The length enters modulo 256: 257 zero bytes end in a word with 1
	// in its top byte, unlike 1 zero byte (which has the same tail bytes).
	u8 zeros[257] = {};
	v::siphash_key key = {{1, 2}};
	EXPECT_NE(v::siphash(zeros, 257, &key), v::siphash(zeros, 1, &key));
}

TEST(CryptoUtil, MemneqAndXor)
{
	u8 a[40], b[40];
	for (int i = 0; i < 40; i++)
		a[i] = b[i] = i * 7;
	EXPECT_EQ(v::__crypto_memneq(a, b, 0), 0u);
	for (size_t size : {1u, 2u, 3u, 5u, 6u, 7u, 15u, 16u, 17u, 40u}) {
		EXPECT_EQ(v::__crypto_memneq(a, b, size), 0u) << size;
		b[size - 1] ^= 0x80;
		EXPECT_NE(v::__crypto_memneq(a, b, size), 0u) << size;
		b[size - 1] ^= 0x80;
		b[0] ^= 1;
		EXPECT_NE(v::__crypto_memneq(a, b, size), 0u) << size;
		b[0] ^= 1;
	}
	// The 16-byte path agrees with the general one on every single-bit change.
	for (int bit = 0; bit < 128; bit++) {
		b[bit / 8] ^= 1 << (bit % 8);
		EXPECT_NE(v::__crypto_memneq(a, b, 16), 0u) << bit;
		EXPECT_NE(v::__crypto_memneq(a, b, 17), 0u) << bit;
		b[bit / 8] ^= 1 << (bit % 8);
	}

	for (unsigned len : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u, 33u}) {
		u8 x[40], y[40], out[41], inplace[40];
		for (int i = 0; i < 40; i++) {
			x[i] = i * 13 + 1;
			y[i] = i * 29 + 5;
		}
		memset(out, 0xAA, sizeof(out));
		v::__crypto_xor(out, x, y, len);
		for (unsigned i = 0; i < len; i++)
			ASSERT_EQ(out[i], x[i] ^ y[i]) << len;
		EXPECT_EQ(out[len], 0xAA);
		memcpy(inplace, x, 40);
		v::crypto_xor(inplace, y, len);
		EXPECT_EQ(0, memcmp(inplace, out, len));
	}
}

TEST(Base64, Rfc4648Vectors)
{
	struct {
		const char *plain, *coded;
	} cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
		     {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
	for (auto &c : cases) {
		char out[16];
		memset(out, 'X', sizeof(out));
		int n = v::base64_encode((const u8 *)c.plain, strlen(c.plain), out);
		EXPECT_EQ(std::string(out, n), c.coded);
		EXPECT_EQ(out[n], 'X');
		u8 back[16];
		n = v::base64_decode(c.coded, strlen(c.coded), back);
		EXPECT_EQ(std::string((char *)back, n), c.plain);
	}
	const u8 fbff[2] = {0xFB, 0xFF};
	char out[8];
	EXPECT_EQ(v::base64_encode(fbff, 2, out), 4);
	EXPECT_EQ(std::string(out, 4), "+/8=");
	EXPECT_EQ(v::base64_encode(fbff, -1, out), 0);
}

TEST(Base64, LenientPaddingStrictAlphabet)
{
	u8 out[16];
	for (const char *bad : {"Zm9v Yg==", "Zm9v\nYg", "Zm-v", "Zm_v"})
		EXPECT_EQ(v::base64_decode(bad, strlen(bad), out), -1) << bad;
	EXPECT_EQ(v::base64_decode("Zm\0v", 4, out), -1);
	EXPECT_EQ(v::base64_decode("====", 4, out), 0);
	EXPECT_EQ(v::base64_decode("Zg", 2, out), 1);
	EXPECT_EQ(v::base64_decode("Zg=", 3, out), 1);
	EXPECT_EQ(v::base64_decode("Zg===", 5, out), 1);
	EXPECT_EQ(v::base64_decode("Zm8=Zm8=", 8, out), 4);
	EXPECT_EQ(std::string((char *)out, 4), "fofo");
	EXPECT_EQ(v::base64_decode("Zh", 2, out), -1);   // non-zero leftover bits
	EXPECT_EQ(v::base64_decode("Zh==", 4, out), 1);  // pushed out by the padding
	EXPECT_EQ(v::base64_decode("A", 1, out), 0);
	EXPECT_EQ(v::base64_decode("B", 1, out), -1);
	EXPECT_EQ(v::base64_decode("Zm9v", 0, out), 0);
}

TEST(Uuid, ValidateParseGenerate)
{
	const char *text = "00112233-4455-6677-8899-aabbccddeeff";
	EXPECT_TRUE(v::uuid_is_valid(text));
	EXPECT_TRUE(v::uuid_is_valid("00112233-4455-6677-8899-AABBCCDDEEFFtrailing"));
	EXPECT_FALSE(v::uuid_is_valid("00112233-4455-6677-8899-aabbccddeef"));
	EXPECT_FALSE(v::uuid_is_valid("00112233-4455-6677-8899_aabbccddeeff"));
	EXPECT_FALSE(v::uuid_is_valid("0011223g-4455-6677-8899-aabbccddeeff"));
	v::uuid_t u;
	ASSERT_EQ(v::uuid_parse(text, &u), 0);
	const u8 want_u[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
			       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
	EXPECT_EQ(0, memcmp(u.b, want_u, 16));
	v::guid_t g;
	ASSERT_EQ(v::guid_parse("00112233-4455-6677-8899-AABBCCDDEEFF", &g), 0);
	const u8 want_g[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
			       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
	EXPECT_EQ(0, memcmp(g.b, want_g, 16));
	v::uuid_t untouched;
	memset(&untouched, 0x5a, sizeof(untouched));
	EXPECT_EQ(v::uuid_parse("00112233-4455-6677-8899-aabbccddee", &untouched), -EINVAL);
	EXPECT_EQ(untouched.b[0], 0x5a);

	for (int i = 0; i < 64; i++) {
		v::uuid_gen(&u);
		EXPECT_EQ(u.b[6] >> 4, 4);
		EXPECT_EQ(u.b[8] >> 6, 2);
		v::guid_gen(&g);
		EXPECT_EQ(g.b[7] >> 4, 4);
		EXPECT_EQ(g.b[8] >> 6, 2);
	}
}

TEST(Ucs2, LengthsCompareAndUtf8)
{
	const v::ucs2_char abc[] = {'a', 'b', 'c', 0};
	EXPECT_EQ(v::ucs2_strlen(abc), 3u);
	EXPECT_EQ(v::ucs2_strnlen(abc, 2), 2u);
	EXPECT_EQ(v::ucs2_strsize(abc, 5), 4u);
	EXPECT_EQ(v::ucs2_strsize(abc, 100), 6u);
	const v::ucs2_char ab[] = {'A', 'B', 0}, ac[] = {'A', 'C', 0}, a[] = {'A', 0};
	EXPECT_EQ(v::ucs2_strncmp(ab, ac, 1), 0);
	EXPECT_EQ(v::ucs2_strncmp(ab, ac, 2), -1);
	EXPECT_EQ(v::ucs2_strncmp(ac, ab, 2), 1);
	EXPECT_EQ(v::ucs2_strncmp(a, a, 5), 0);
	EXPECT_EQ(v::ucs2_strncmp(a, ab, 5), -1);
	EXPECT_EQ(v::ucs2_strncmp(ab, ac, 0), 0);

	const v::ucs2_char mixed[] = {0x41, 0xE9, 0x20AC, 0};
	EXPECT_EQ(v::ucs2_utf8size(mixed), 6u);
	u8 out[16];
	memset(out, 0xEE, sizeof(out));
	EXPECT_EQ(v::ucs2_as_utf8(out, mixed, 16), 6u);
	EXPECT_EQ(0, memcmp(out, "\x41\xC3\xA9\xE2\x82\xAC\0", 7));
	memset(out, 0xEE, sizeof(out));
	EXPECT_EQ(v::ucs2_as_utf8(out, mixed, 6), 6u);
	EXPECT_EQ(out[6], 0xEE);
	memset(out, 0xEE, sizeof(out));
	EXPECT_EQ(v::ucs2_as_utf8(out, mixed, 4), 3u);
	EXPECT_EQ(0, memcmp(out, "\x41\xC3\xA9\0", 4));
	memset(out, 0xEE, sizeof(out));
	EXPECT_EQ(v::ucs2_as_utf8(out, mixed, 0), 0u);
	EXPECT_EQ(out[0], 0xEE);
	const v::ucs2_char empty[] = {0};
	EXPECT_EQ(v::ucs2_as_utf8(out, empty, 3), 0u);
	EXPECT_EQ(out[0], 0);
}

TEST(Bcd, Conversions)
{
	EXPECT_EQ(v::_bcd2bin(0x59), 59u);
	EXPECT_EQ(v::_bin2bcd(59), 0x59);
	EXPECT_EQ(v::_bin2bcd(100), 0xA0);
	for (unsigned i = 0; i < 100; i++)
		EXPECT_EQ(v::_bcd2bin(v::_bin2bcd(i)), i);
}
