// BLAKE2s: RFC 7693 values, the published keyed test vectors, piecewise
// feeding and digest lengths against OpenSSL (BLAKE2s-256 and BLAKE2SMAC).
#include <gtest/gtest.h>
#include <crypto/blake2s.h>
#include "oracle.h"
#include <openssl/core_names.h>
#include <cstring>
#include <random>

using namespace vorix;
using oracle::hex;

namespace {
std::vector<u8> b2s(const u8 *in, size_t len, size_t outlen = 32, const u8 *key = nullptr, size_t keylen = 0)
{
	blake2s_state st;
	if (keylen)
		blake2s_init_key(&st, outlen, key, keylen);
	else
		blake2s_init(&st, outlen);
	blake2s_update(&st, in, len);
	std::vector<u8> out(outlen);
	blake2s_final(&st, out.data());
	return out;
}

std::vector<u8> openssl_mac(const u8 *key, size_t keylen, const u8 *in, size_t len, size_t outlen)
{
	EVP_MAC *mac = EVP_MAC_fetch(nullptr, "BLAKE2SMAC", nullptr);
	EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
	OSSL_PARAM params[2];
	size_t sz = outlen;
	params[0] = OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &sz);
	params[1] = OSSL_PARAM_construct_end();
	std::vector<u8> out(outlen);
	size_t n = 0;
	if (!EVP_MAC_init(ctx, key, keylen, params) || !EVP_MAC_update(ctx, in, len) ||
	    !EVP_MAC_final(ctx, out.data(), &n, outlen))
		out.clear();
	EVP_MAC_CTX_free(ctx);
	EVP_MAC_free(mac);
	return out;
}
} // namespace

TEST(Blake2s, Rfc7693Values)
{
	EXPECT_EQ(b2s(reinterpret_cast<const u8 *>("abc"), 3),
		  hex("508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"));
	EXPECT_EQ(b2s(nullptr, 0), hex("69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9"));
}

TEST(Blake2s, PublishedKeyedVectors)
{
	u8 key[32], in[256];
	for (int i = 0; i < 32; i++)
		key[i] = (u8)i;
	for (int i = 0; i < 256; i++)
		in[i] = (u8)i;
	// The first entries of the reference keyed test-vector file.
	EXPECT_EQ(b2s(in, 0, 32, key, 32), hex("48a8997da407876b3d79c0d92325ad3b89cbb754d86ab71aee047ad345fd2c49"));
	EXPECT_EQ(b2s(in, 1, 32, key, 32), hex("40d15fee7c328830166ac3f918650f807e7e01e177258cdc0a39b11f598066f1"));
	for (size_t len = 0; len <= 256; len++)
		ASSERT_EQ(b2s(in, len, 32, key, 32), openssl_mac(key, 32, in, len, 32)) << len;
}

TEST(Blake2s, EmptyKeyedMessageCompressesTheKeyBlockAtFinal)
{
	u8 key[32] = {7};
	blake2s_state st;
	blake2s_init_key(&st, 32, key, 32);
	blake2s_update(&st, nullptr, 0);
	EXPECT_EQ(st.buflen, 64u);
	EXPECT_EQ(st.t[0], 0u);
	u8 out[32];
	blake2s_final(&st, out);
	EXPECT_EQ(std::vector<u8>(out, out + 32), openssl_mac(key, 32, nullptr, 0, 32));
}

TEST(Blake2s, FullBlockIsHeldBackForFinal)
{
	u8 in[64];
	for (int i = 0; i < 64; i++)
		in[i] = (u8)(3 * i);
	blake2s_state st;
	blake2s_init(&st, 32);
	blake2s_update(&st, in, 64);
	EXPECT_EQ(st.buflen, 64u);
	EXPECT_EQ(st.t[0], 0u);
	u8 out[32];
	blake2s_final(&st, out);
	EXPECT_EQ(std::vector<u8>(out, out + 32), oracle::digest(EVP_blake2s256(), in, 64));
	blake2s_state zero = {};
	EXPECT_EQ(memcmp(&st, &zero, sizeof(st)), 0);
}

TEST(Blake2s, PiecewiseFeedingAndLengthsMatchOpenSsl)
{
	std::mt19937 rng(11);
	std::vector<u8> data(1000);
	for (auto &b : data)
		b = (u8)rng();
	for (size_t len : {0, 1, 63, 64, 65, 128, 129, 1000})
		EXPECT_EQ(b2s(data.data(), len), oracle::digest(EVP_blake2s256(), data.data(), len)) << len;
	auto want = b2s(data.data(), data.size());
	for (size_t piece : {64, 1, 63, 72}) {
		blake2s_state st;
		blake2s_init(&st, 32);
		for (size_t off = 0; off < data.size(); off += piece)
			blake2s_update(&st, data.data() + off, std::min(piece, data.size() - off));
		u8 out[32];
		blake2s_final(&st, out);
		EXPECT_EQ(std::vector<u8>(out, out + 32), want) << piece;
	}
	// Short digests and keys: the parameter block carries both lengths.
	for (size_t outlen : {1, 16, 20, 31})
		for (size_t keylen : {1, 16, 32})
			EXPECT_EQ(b2s(data.data(), 100, outlen, data.data() + 500, keylen),
				  openssl_mac(data.data() + 500, keylen, data.data(), 100, outlen))
				<< outlen << " " << keylen;
}
