// The part of the zlib interface the decompressor calls, declared here so that
// the boot image includes no host header. Layout of the 32-bit stream record
// as the library expects it (checked by its size argument at initialisation).
#pragma once
#include <stdint.h>

extern "C" {
struct z_stream {
	const uint8_t *next_in;
	unsigned avail_in;
	unsigned long total_in;
	uint8_t *next_out;
	unsigned avail_out;
	unsigned long total_out;
	const char *msg;
	void *state;
	void *(*zalloc)(void *opaque, unsigned items, unsigned size);
	void (*zfree)(void *opaque, void *address);
	void *opaque;
	int data_type;
	unsigned long adler;
	unsigned long reserved;
};
static_assert(sizeof(z_stream) == 56, "zlib stream record");

int inflateInit2_(z_stream *strm, int window_bits, const char *version, int stream_size);
int inflate(z_stream *strm, int flush);
int inflateEnd(z_stream *strm);
unsigned long crc32(unsigned long crc, const uint8_t *buf, unsigned len);
}

namespace vorix::boot {
constexpr int Z_OK = 0, Z_STREAM_END = 1, Z_BUF_ERROR = -5;
constexpr int Z_FINISH = 4;
// The library checks only the major version.
constexpr const char ZLIB_ABI_VERSION[] = "1.2.13";
} // namespace vorix::boot
