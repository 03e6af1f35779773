// Hexadecimal conversion and the kernel's hex-dump line format.
#pragma once
#include <vorix/types.h>

namespace vorix {
int hex_to_bin(unsigned char ch);
char *bin2hex(char *dst, const void *src, size_t count);
int hex2bin(u8 *dst, const char *src, size_t count);

enum {
	DUMP_PREFIX_NONE = 0,
	DUMP_PREFIX_ADDRESS = 1,
	DUMP_PREFIX_OFFSET = 2,
};
#define HEXDUMP_PREFIX_NONE ::vorix::DUMP_PREFIX_NONE
#define HEXDUMP_PREFIX_ADDRESS ::vorix::DUMP_PREFIX_ADDRESS
#define HEXDUMP_PREFIX_OFFSET ::vorix::DUMP_PREFIX_OFFSET

int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii);
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii);
} // namespace vorix
