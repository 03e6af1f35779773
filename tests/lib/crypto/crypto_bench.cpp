// Checksums and ciphers beside their oracles: CRC-32 against zlib on 4 KiB,
// SHA-256 on 4 KiB and AES-128 single blocks against OpenSSL, and the
// ChaCha20 block against OpenSSL's ChaCha20 keystream (per 64 bytes).
// Run with OPENSSL_ia32cap=0 to keep OpenSSL on its generic code.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/aes.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>
#include <vector>
#include <crypto/aes.h>
#include <crypto/chacha.h>
#include <crypto/sha2.h>
#include <vorix/crc32.h>



namespace {
std::vector<unsigned char> page(size_t n = 4096)
{
	std::vector<unsigned char> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = (unsigned char)(i * 131 + 7);
	return v;
}

void BM_crc32_le_4k(benchmark::State &s)
{
	auto buf = page();
	for (auto _ : s)
		benchmark::DoNotOptimize(vorix::crc32_le(~0u, buf.data(), buf.size()));
	s.SetBytesProcessed(s.iterations() * buf.size());
}
BENCHMARK(BM_crc32_le_4k);

void BM_zlib_crc32_4k(benchmark::State &s)
{
	auto buf = page();
	for (auto _ : s)
		benchmark::DoNotOptimize(crc32(0, buf.data(), buf.size()));
	s.SetBytesProcessed(s.iterations() * buf.size());
}
BENCHMARK(BM_zlib_crc32_4k);

void BM_sha256_4k(benchmark::State &s)
{
	auto buf = page();
	unsigned char out[32];
	for (auto _ : s) {
		vorix::sha256(buf.data(), buf.size(), out);
		benchmark::DoNotOptimize(out);
	}
	s.SetBytesProcessed(s.iterations() * buf.size());
}
BENCHMARK(BM_sha256_4k);

void BM_openssl_sha256_4k(benchmark::State &s)
{
	auto buf = page();
	unsigned char out[32];
	for (auto _ : s) {
		SHA256(buf.data(), buf.size(), out);
		benchmark::DoNotOptimize(out);
	}
	s.SetBytesProcessed(s.iterations() * buf.size());
}
BENCHMARK(BM_openssl_sha256_4k);

void BM_aes128_encrypt_block(benchmark::State &s)
{
	auto key = page(16);
	vorix::aes_ctx ctx;
	vorix::aes_expandkey(&ctx, key.data(), 16);
	unsigned char blk[16] = {1, 2, 3};
	for (auto _ : s) {
		vorix::aes_encrypt(&ctx, blk, blk);
		benchmark::DoNotOptimize(blk);
	}
	s.SetBytesProcessed(s.iterations() * 16);
}
BENCHMARK(BM_aes128_encrypt_block);

void BM_openssl_aes128_encrypt_block(benchmark::State &s)
{
	auto key = page(16);
	AES_KEY k;
	AES_set_encrypt_key(key.data(), 128, &k);
	unsigned char blk[16] = {1, 2, 3};
	for (auto _ : s) {
		AES_encrypt(blk, blk, &k);
		benchmark::DoNotOptimize(blk);
	}
	s.SetBytesProcessed(s.iterations() * 16);
}
BENCHMARK(BM_openssl_aes128_encrypt_block);

void BM_aes128_decrypt_block(benchmark::State &s)
{
	auto key = page(16);
	vorix::aes_ctx ctx;
	vorix::aes_expandkey(&ctx, key.data(), 16);
	unsigned char blk[16] = {1, 2, 3};
	for (auto _ : s) {
		vorix::aes_decrypt(&ctx, blk, blk);
		benchmark::DoNotOptimize(blk);
	}
	s.SetBytesProcessed(s.iterations() * 16);
}
BENCHMARK(BM_aes128_decrypt_block);

void BM_openssl_aes128_decrypt_block(benchmark::State &s)
{
	auto key = page(16);
	AES_KEY k;
	AES_set_decrypt_key(key.data(), 128, &k);
	unsigned char blk[16] = {1, 2, 3};
	for (auto _ : s) {
		AES_decrypt(blk, blk, &k);
		benchmark::DoNotOptimize(blk);
	}
	s.SetBytesProcessed(s.iterations() * 16);
}
BENCHMARK(BM_openssl_aes128_decrypt_block);

void BM_chacha20_block(benchmark::State &s)
{
	vorix::u32 st[16];
	vorix::chacha_init_consts(st);
	for (int i = 4; i < 16; i++)
		st[i] = i * 0x01020304u;
	unsigned char out[64];
	for (auto _ : s) {
		vorix::chacha_block_generic(st, out, 20);
		benchmark::DoNotOptimize(out);
	}
	s.SetBytesProcessed(s.iterations() * 64);
}
BENCHMARK(BM_chacha20_block);

// OpenSSL has no single-block call: its keystream over 4 KiB, per byte.
void BM_openssl_chacha20_4k(benchmark::State &s)
{
	auto key = page(32);
	unsigned char iv[16] = {};
	auto in = page();
	std::vector<unsigned char> out(in.size());
	EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
	EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv);
	int n;
	for (auto _ : s) {
		EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), (int)in.size());
		benchmark::DoNotOptimize(out.data());
	}
	EVP_CIPHER_CTX_free(ctx);
	s.SetBytesProcessed(s.iterations() * in.size());
}
BENCHMARK(BM_openssl_chacha20_4k);
} // namespace

BENCHMARK_MAIN();
