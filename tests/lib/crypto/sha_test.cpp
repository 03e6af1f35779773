// SHA-1, SHA-224 and SHA-256: FIPS 180-4 example digests, padding
// boundaries and piecewise feeding, against OpenSSL.
#include <gtest/gtest.h>
#include <crypto/sha1.h>
#include <crypto/sha2.h>
#include <vorix/unaligned.h>
#include "oracle.h"
#include <cstring>
#include <random>

using namespace vorix;
using oracle::hex;

namespace {
std::vector<u8> vsha256(const void *p, size_t len)
{
	std::vector<u8> out(32);
	sha256(static_cast<const u8 *>(p), len, out.data());
	return out;
}

// SHA-1 of a message through the block transform with our own padding.
std::vector<u8> sha1_padded(const u8 *p, size_t len, u32 *workspace)
{
	u32 digest[5];
	sha1_init(digest);
	std::vector<u8> m(p, p + len);
	m.push_back(0x80);
	while (m.size() % 64 != 56)
		m.push_back(0);
	for (int i = 7; i >= 0; i--)
		m.push_back((u8)(((u64)len * 8) >> (8 * i)));
	for (size_t off = 0; off < m.size(); off += 64)
		sha1_transform(digest, reinterpret_cast<const char *>(m.data() + off), workspace);
	std::vector<u8> out(20);
	for (int i = 0; i < 5; i++)
		put_unaligned_be32(digest[i], out.data() + 4 * i);
	return out;
}

bool all_zero(const void *p, size_t n)
{
	const u8 *b = static_cast<const u8 *>(p);
	for (size_t i = 0; i < n; i++)
		if (b[i])
			return false;
	return true;
}
} // namespace

TEST(Sha256, FipsExamples)
{
	EXPECT_EQ(vsha256("", 0), hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
	EXPECT_EQ(vsha256("abc", 3), hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
	const char *two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
	EXPECT_EQ(vsha256(two, strlen(two)),
		  hex("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"));

	sha256_state st;
	u8 out[32];
	sha256_init(&st);
	sha256_final(&st, out);
	EXPECT_EQ(std::vector<u8>(out, out + 32), vsha256("", 0));

	u8 out224[28];
	sha224_init(&st);
	sha224_final(&st, out224);
	EXPECT_EQ(std::vector<u8>(out224, out224 + 28),
		  hex("d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"));
	sha224_init(&st);
	sha256_update(&st, reinterpret_cast<const u8 *>("abc"), 3);
	sha224_final(&st, out224);
	EXPECT_EQ(std::vector<u8>(out224, out224 + 28),
		  hex("23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"));
}

// Every length up to 300 (all padding boundaries: 55, 56, 63, 64, 65 ...),
// one-shot and incremental SHA-256 and SHA-224 against OpenSSL.
TEST(Sha256, MatchesOpenSslForEveryLengthUpTo300)
{
	std::mt19937 rng(5);
	std::vector<u8> data(300);
	for (auto &b : data)
		b = (u8)rng();
	for (size_t len = 0; len <= 300; len++) {
		SCOPED_TRACE(len);
		auto want = oracle::digest(EVP_sha256(), data.data(), len);
		ASSERT_EQ(vsha256(data.data(), len), want);
		sha256_state st;
		u8 out[32];
		sha256_init(&st);
		sha256_update(&st, data.data(), len);
		sha256_final(&st, out);
		ASSERT_EQ(std::vector<u8>(out, out + 32), want);
		ASSERT_TRUE(all_zero(&st, sizeof(st)));

		u8 out224[28];
		sha224_init(&st);
		sha256_update(&st, data.data(), len);
		sha224_final(&st, out224);
		ASSERT_EQ(std::vector<u8>(out224, out224 + 28), oracle::digest(EVP_sha224(), data.data(), len));
		ASSERT_TRUE(all_zero(&st, sizeof(st)));
	}
}

TEST(Sha256, PiecewiseFeedingGivesTheSameDigest)
{
	std::mt19937 rng(6);
	std::vector<u8> data(1000);
	for (auto &b : data)
		b = (u8)rng();
	auto want = vsha256(data.data(), data.size());
	for (size_t piece : {1, 63, 64, 65, 7}) {
		sha256_state st;
		sha256_init(&st);
		for (size_t off = 0; off < data.size(); off += piece)
			sha256_update(&st, data.data() + off, std::min(piece, data.size() - off));
		u8 out[32];
		sha256_final(&st, out);
		EXPECT_EQ(std::vector<u8>(out, out + 32), want) << "piece " << piece;
	}
	// Mixed piece sizes, including empty updates.
	sha256_state st;
	sha256_init(&st);
	size_t off = 0;
	for (size_t i = 0; off < data.size(); i++) {
		size_t n = std::min<size_t>(rng() % 130, data.size() - off);
		sha256_update(&st, data.data() + off, n);
		off += n;
	}
	u8 out[32];
	sha256_final(&st, out);
	EXPECT_EQ(std::vector<u8>(out, out + 32), want);
}

TEST(Sha1, TransformGivesStandardDigestsWithCallerPadding)
{
	u32 workspace[SHA1_WORKSPACE_WORDS] = {};
	EXPECT_EQ(sha1_padded(reinterpret_cast<const u8 *>("abc"), 3, workspace),
		  hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
	EXPECT_FALSE(all_zero(workspace, sizeof(workspace)));
	EXPECT_EQ(sha1_padded(nullptr, 0, workspace), hex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));

	std::mt19937 rng(7);
	std::vector<u8> data(500);
	for (auto &b : data)
		b = (u8)rng();
	for (size_t len : {1, 55, 56, 63, 64, 65, 200, 500})
		EXPECT_EQ(sha1_padded(data.data(), len, workspace), oracle::digest(EVP_sha1(), data.data(), len))
			<< len;
}
