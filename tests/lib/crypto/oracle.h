// Independent implementations the crypto tests compare against: OpenSSL's
// EVP interfaces, wrapped for one-shot use, and small helpers.
#pragma once
#include <openssl/evp.h>
#include <cstdint>
#include <string>
#include <vector>

namespace oracle {
inline std::vector<uint8_t> digest(const EVP_MD *md, const void *p, size_t len)
{
	std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
	unsigned int n = 0;
	if (!EVP_Digest(p, len, out.data(), &n, md, nullptr))
		n = 0;
	out.resize(n);
	return out;
}

// One call of an unpadded block cipher or stream cipher over len bytes.
inline std::vector<uint8_t> cipher(const EVP_CIPHER *c, bool enc, const uint8_t *key, const uint8_t *iv,
				   const uint8_t *in, size_t len)
{
	std::vector<uint8_t> out(len + 64);
	EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
	int n = 0, m = 0;
	EVP_CipherInit_ex(ctx, c, nullptr, key, iv, enc);
	EVP_CIPHER_CTX_set_padding(ctx, 0);
	EVP_CipherUpdate(ctx, out.data(), &n, in, (int)len);
	EVP_CipherFinal_ex(ctx, out.data() + n, &m);
	EVP_CIPHER_CTX_free(ctx);
	out.resize(n + m);
	return out;
}

inline std::vector<uint8_t> hex(const std::string &s)
{
	std::vector<uint8_t> v;
	for (size_t i = 0; i + 1 < s.size(); i += 2)
		v.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
	return v;
}
} // namespace oracle
