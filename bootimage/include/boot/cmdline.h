// Option finders over the boot command line, shared by the 16-bit set-up and
// the decompressor.
//
// Interface:
//   boot_find_option(read, limit, name, buf, size)  value of the last "name=value"
//   boot_find_option_bool(read, limit, word)        1-based position of the first
//                                                   whole word, or 0
// `read(i)` returns byte i of the command line; the caller decides how to reach
// it (a flat pointer in 32-bit code, a segment in real mode). The scan stops at
// the terminating zero or after `limit` bytes. Separators are every byte up to
// and including the space. Header-only and free of globals so that real-mode
// code can use it as well.
#pragma once
#include <stdint.h>

namespace vorix::boot {

inline bool boot_cmdline_space(uint8_t c)
{
	return c <= ' ';
}

// Copies the value of the last occurrence of `name=value` into `buf` (at most
// size - 1 bytes, always zero-terminated when size is non-zero). Returns the
// full length of that value, or -1 when the option is absent.
template <typename Read>
int boot_find_option(Read &&read, uint32_t limit, const char *name, char *buf, int size)
{
	enum { word_start, word_cmp, word_skip, copy_value } state = word_start;
	const char *opt = name;
	int len = -1;
	char *out = buf;

	for (uint32_t i = 0; i < limit; i++) {
		uint8_t c = read(i);
		if (!c)
			break;
		switch (state) {
		case word_start:
			if (boot_cmdline_space(c))
				break;
			state = word_cmp;
			opt = name;
			[[fallthrough]];
		case word_cmp:
			if (c == '=' && !*opt) {
				len = 0;
				out = buf;
				state = copy_value;
			} else if (boot_cmdline_space(c)) {
				state = word_start;
			} else if (c != (uint8_t)*opt++) {
				state = word_skip;
			}
			break;
		case word_skip:
			if (boot_cmdline_space(c))
				state = word_start;
			break;
		case copy_value:
			if (boot_cmdline_space(c)) {
				state = word_start;
			} else {
				if (len < size - 1)
					*out++ = (char)c;
				len++;
			}
			break;
		}
	}
	if (size > 0)
		*out = '\0';
	return len;
}

// Returns the 1-based position of the first occurrence of `word` as a whole
// word (followed by a separator or the end of the line), or 0.
template <typename Read>
int boot_find_option_bool(Read &&read, uint32_t limit, const char *word)
{
	enum { word_start, word_cmp, word_skip } state = word_start;
	const char *opt = word;
	uint32_t start = 0;

	for (uint32_t i = 0; i < limit; i++) {
		uint8_t c = read(i);
		if (!c)
			break;
		switch (state) {
		case word_start:
			if (boot_cmdline_space(c))
				break;
			state = word_cmp;
			opt = word;
			start = i + 1;
			[[fallthrough]];
		case word_cmp:
			if (!*opt) {
				if (boot_cmdline_space(c))
					return (int)start;
				state = word_skip;
			} else if (boot_cmdline_space(c)) {
				state = word_start;
			} else if (c != (uint8_t)*opt++) {
				state = word_skip;
			}
			break;
		case word_skip:
			if (boot_cmdline_space(c))
				state = word_start;
			break;
		}
	}
	if (state == word_cmp && !*opt)
		return (int)start;
	return 0;
}

// The scan limit for a command line at physical address `addr`: what one
// real-mode segment can reach from it.
inline uint32_t boot_cmdline_limit(uint32_t addr)
{
	return 0x10000 - (addr & 15);
}

} // namespace vorix::boot
