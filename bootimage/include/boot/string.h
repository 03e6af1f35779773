// The few string and number routines the boot code carries for itself,
// shared by the 16-bit set-up and the decompressor (header-only, no globals).
//
//   boot_strncmp(a, b, n)                 compare at most n bytes
//   simple_strtoull(s, &end, base)        base 0: "0x" hex, "0" octal, else decimal;
//                                         base 16 accepts an optional "0x"
#pragma once
#include <stdint.h>

namespace vorix::boot {

inline int boot_strncmp(const char *a, const char *b, unsigned n)
{
	for (; n; n--, a++, b++) {
		if (*a != *b)
			return (uint8_t)*a < (uint8_t)*b ? -1 : 1;
		if (!*a)
			break;
	}
	return 0;
}

inline unsigned boot_hexval(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c |= 0x20;
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return 16;
}

inline unsigned long long simple_strtoull(const char *s, const char **end, unsigned base)
{
	unsigned long long v = 0;

	if (base == 0) {
		if (s[0] == '0' && (s[1] | 0x20) == 'x' && boot_hexval(s[2]) < 16)
			base = 16;
		else if (s[0] == '0')
			base = 8;
		else
			base = 10;
	}
	if (base == 16 && s[0] == '0' && (s[1] | 0x20) == 'x' && boot_hexval(s[2]) < 16)
		s += 2;
	for (;;) {
		unsigned d = boot_hexval(*s);
		if (d >= base)
			break;
		v = v * base + d;
		s++;
	}
	if (end)
		*end = s;
	return v;
}

} // namespace vorix::boot
