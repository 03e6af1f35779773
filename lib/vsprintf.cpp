// The formatting engine: vsnprintf and its family (interface in
// vorix/sprintf.h, internals in printf_internal.h).
//
// A format is decoded piece by piece into a fmt_spec (printf_decode_spec);
// the main loop fetches each argument and hands it to a converter. Output is
// bounded: every converter stores only below `end` but counts everything,
// so the result is the length the complete text needs. Decimal conversion
// never divides 64-bit values (the processor has no such instruction): it
// multiplies by reciprocals and rebuilds large values in base 10^4.
//
// Re-entrant; the only state is the once-per-boot warning flags, which a
// race may at worst report twice.
#include <vorix/sprintf.h>
#include <vorix/bug.h>
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/string.h>
#include <vorix/limits.h>
#include "printf_internal.h"

namespace vorix {
const char hex_asc[] = "0123456789abcdef";
const char hex_asc_upper[] = "0123456789ABCDEF";

namespace {
// Digit pairs "00".."99", stored so that one little-endian 16-bit store
// writes the pair in reverse (units first), the order digits are produced.
constexpr u16 pair(int v) { return (u16)((('0' + v / 10) << 8) | ('0' + v % 10)); }
struct decpair_table {
	u16 v[100];
	constexpr decpair_table() : v()
	{
		for (int i = 0; i < 100; i++)
			v[i] = pair(i);
	}
};
constexpr decpair_table decpair;

__always_inline void put_pair(char *buf, unsigned int v)
{
	u16 p = decpair.v[v];
	__builtin_memcpy(buf, &p, 2);
}

// Exactly four digits of r < 10^4.
__always_inline char *put_dec_full4(char *buf, unsigned int r)
{
	unsigned int q = (r * 0x147b) >> 19; // r / 100 for r < 43699
	put_pair(buf, r - 100 * q);
	put_pair(buf + 2, q);
	return buf + 4;
}

// Four digits of x mod 10^4 (x < 2^32); returns x / 10^4.
__always_inline unsigned int put_dec_helper4(char *buf, unsigned int x)
{
	unsigned int q = (unsigned int)((x * (u64)0x346DC5D7) >> 43);
	put_dec_full4(buf, x - q * 10000);
	return q;
}
} // namespace

char *put_decimal_trunc8(char *buf, u32 r)
{
	unsigned int q;
	if (r < 100)
		goto out_r;
	q = (unsigned int)((r * (u64)0x28f5c29) >> 32); // r / 100 for r < 10^8
	put_pair(buf, r - 100 * q);
	buf += 2;
	if (q < 100)
		goto out_q;
	r = (unsigned int)((q * (u64)0x28f5c29) >> 32);
	put_pair(buf, q - 100 * r);
	buf += 2;
	if (r < 100)
		goto out_r;
	q = (r * 0x147b) >> 19;
	put_pair(buf, r - 100 * q);
	buf += 2;
out_q:
	r = q;
out_r:
	put_pair(buf, r);
	return buf + (r < 10 ? 1 : 2);
}

char *put_decimal(char *buf, u64 n)
{
	if (n < 100 * 1000 * 1000)
		return put_decimal_trunc8(buf, (u32)n);

	// n = q3·2^48 + q2·2^32 + q1·2^16 + q0, rebuilt in base 10^4 from
	// 2^16 = 6·10^4 + 5536, 2^32 = 42·10^8 + 9496·10^4 + 7296 and
	// 2^48 = 281·10^12 + 4749·10^8 + 7671·10^4 + 656.
	u32 q0 = (u32)n & 0xffff, q1 = (u32)n >> 16;
	u32 h = (u32)(n >> 32);
	u32 q2 = h & 0xffff, q3 = h >> 16;

	u32 q = 656 * q3 + 7296 * q2 + 5536 * q1 + q0;
	q = put_dec_helper4(buf, q);
	q += 7671 * q3 + 9496 * q2 + 6 * q1;
	q = put_dec_helper4(buf + 4, q);
	q += 4749 * q3 + 42 * q2;
	q = put_dec_helper4(buf + 8, q);
	q += 281 * q3;
	buf += 12;
	if (q)
		return put_decimal_trunc8(buf, q);
	while (buf[-1] == '0')
		--buf;
	return buf;
}

int num_to_decimal_text(char *buf, int size, u64 num, unsigned int width)
{
	char tmp[sizeof(num) * 3];
	int len = (int)(put_decimal(tmp, num) - tmp);
	if (len > size || width > (unsigned int)size)
		return 0;
	int pad = 0;
	if (width > (unsigned int)len)
		pad = (int)width - len;
	for (int i = 0; i < pad; i++)
		buf[i] = ' ';
	for (int i = 0; i < len; i++)
		buf[pad + i] = tmp[len - i - 1];
	return len + pad;
}

namespace {
__always_inline char *put_char(char *buf, char *end, char c) { return printf_put_char(buf, end, c); }
} // namespace

char *printf_number(char *buf, char *end, u64 num, fmt_spec spec)
{
	char tmp[3 * sizeof(num)] __aligned(2);
	char sign = 0;
	char locase = (spec.flags & SMALL);
	bool need_pfx = (spec.flags & SPECIAL) && spec.base != 10;
	bool is_zero = num == 0;
	int field_width = spec.field_width;
	int precision = spec.precision;
	int i;

	if (spec.flags & LEFT)
		spec.flags &= ~ZEROPAD;
	if (spec.flags & SIGN) {
		if ((s64)num < 0) {
			sign = '-';
			num = -num;
			field_width--;
		} else if (spec.flags & PLUS) {
			sign = '+';
			field_width--;
		} else if (spec.flags & SPACE) {
			sign = ' ';
			field_width--;
		}
	}
	if (need_pfx) {
		if (spec.base == 16)
			field_width -= 2;
		else if (!is_zero)
			field_width--;
	}

	i = 0;
	if (num < spec.base) {
		tmp[i++] = hex_asc_upper[num] | locase;
	} else if (spec.base != 10) {
		int mask = spec.base - 1;
		int shift = spec.base == 16 ? 4 : 3;
		do {
			tmp[i++] = hex_asc_upper[((u8)num) & mask] | locase;
			num >>= shift;
		} while (num);
	} else {
		i = (int)(put_decimal(tmp, num) - tmp);
	}

	if (i > precision)
		precision = i;
	field_width -= precision;
	if (!(spec.flags & (ZEROPAD | LEFT))) {
		while (--field_width >= 0)
			buf = put_char(buf, end, ' ');
	}
	if (sign)
		buf = put_char(buf, end, sign);
	if (need_pfx) {
		if (spec.base == 16 || !is_zero)
			buf = put_char(buf, end, '0');
		if (spec.base == 16)
			buf = put_char(buf, end, 'X' | locase);
	}
	if (!(spec.flags & LEFT)) {
		char c = (spec.flags & ZEROPAD) ? '0' : ' ';
		while (--field_width >= 0)
			buf = put_char(buf, end, c);
	}
	while (i <= --precision)
		buf = put_char(buf, end, '0');
	while (--i >= 0)
		buf = put_char(buf, end, tmp[i]);
	while (--field_width >= 0)
		buf = put_char(buf, end, ' ');
	return buf;
}

char *printf_hex_fixed(char *buf, char *end, unsigned long long num, int size)
{
	fmt_spec spec;
	spec.type = FORMAT_TYPE_PTR;
	spec.field_width = 2 + 2 * size;
	spec.flags = SPECIAL | SMALL | ZEROPAD;
	spec.base = 16;
	spec.precision = -1;
	return printf_number(buf, end, num, spec);
}

namespace {
// Shifts the len bytes at buf right by spaces and fills the gap with
// spaces, keeping only what fits before end.
void move_right(char *buf, char *end, unsigned int len, unsigned int spaces)
{
	if (buf >= end)
		return;
	size_t size = end - buf;
	if (size <= spaces) {
		memset(buf, ' ', size);
		return;
	}
	if (len) {
		if (len > size - spaces)
			len = size - spaces;
		memmove(buf + spaces, buf, len);
	}
	memset(buf, ' ', spaces);
}

} // namespace

char *printf_string_nocheck(char *buf, char *end, const char *s, fmt_spec spec)
{
	int len = 0;
	unsigned int lim = (unsigned int)spec.precision;
	while (lim--) {
		char c = *s++;
		if (!c)
			break;
		buf = put_char(buf, end, c);
		++len;
	}
	return printf_widen(buf, len, end, spec);
}

char *printf_widen(char *buf, int n, char *end, fmt_spec spec)
{
	if (n >= spec.field_width)
		return buf;
	unsigned int spaces = spec.field_width - n;
	if (!(spec.flags & LEFT)) {
		move_right(buf - n, end, n, spaces);
		return buf + spaces;
	}
	while (spaces--)
		buf = put_char(buf, end, ' ');
	return buf;
}

char *printf_error_string(char *buf, char *end, const char *s, fmt_spec spec)
{
	if (spec.precision == -1)
		spec.precision = 8;
	return printf_string_nocheck(buf, end, s, spec);
}

bool printf_check_pointer(char **buf, char *end, const void *ptr, fmt_spec spec)
{
	if (!ptr) {
		*buf = printf_error_string(*buf, end, "(null)", spec);
		return false;
	}
	if ((unsigned long)ptr < 4096 || IS_ERR_VALUE(ptr)) {
		*buf = printf_error_string(*buf, end, "(efault)", spec);
		return false;
	}
	return true;
}

char *printf_string(char *buf, char *end, const char *s, fmt_spec spec)
{
	if (!printf_check_pointer(&buf, end, s, spec))
		return buf;
	return printf_string_nocheck(buf, end, s, spec);
}

namespace {
// Wraps (rather than overflowing) on absurdly long digit strings; the
// caller's range checks see the wrapped value.
int skip_atoi(const char **s)
{
	unsigned int i = 0;
	do {
		i = i * 10 + (unsigned int)(*((*s)++) - '0');
	} while (isdigit(**s));
	return (int)i;
}
} // namespace

int printf_decode_spec(const char *fmt, fmt_spec *spec)
{
	const char *start = fmt;
	char qualifier;

	if (spec->type == FORMAT_TYPE_WIDTH) {
		if (spec->field_width < 0) {
			spec->field_width = -spec->field_width;
			spec->flags |= LEFT;
		}
		spec->type = FORMAT_TYPE_NONE;
		goto precision;
	}
	if (spec->type == FORMAT_TYPE_PRECISION) {
		if (spec->precision < 0)
			spec->precision = 0;
		spec->type = FORMAT_TYPE_NONE;
		goto qualifier;
	}

	spec->type = FORMAT_TYPE_NONE;
	for (; *fmt; ++fmt)
		if (*fmt == '%')
			break;
	if (fmt != start || !*fmt)
		return (int)(fmt - start);

	spec->flags = 0;
	for (;;) {
		++fmt; // skips the '%' the first time, then each flag
		bool found = true;
		switch (*fmt) {
		case '-': spec->flags |= LEFT; break;
		case '+': spec->flags |= PLUS; break;
		case ' ': spec->flags |= SPACE; break;
		case '#': spec->flags |= SPECIAL; break;
		case '0': spec->flags |= ZEROPAD; break;
		default: found = false;
		}
		if (!found)
			break;
	}

	spec->field_width = -1;
	if (isdigit(*fmt)) {
		spec->field_width = skip_atoi(&fmt);
	} else if (*fmt == '*') {
		spec->type = FORMAT_TYPE_WIDTH;
		return (int)(++fmt - start);
	}

precision:
	spec->precision = -1;
	if (*fmt == '.') {
		++fmt;
		if (isdigit(*fmt)) {
			spec->precision = skip_atoi(&fmt);
			if (spec->precision < 0)
				spec->precision = 0;
		} else if (*fmt == '*') {
			spec->type = FORMAT_TYPE_PRECISION;
			return (int)(++fmt - start);
		}
	}

qualifier:
	qualifier = 0;
	if (*fmt == 'h' || _tolower(*fmt) == 'l' || *fmt == 'z' || *fmt == 't') {
		qualifier = *fmt++;
		if (qualifier == *fmt) {
			if (qualifier == 'l') {
				qualifier = 'L';
				++fmt;
			} else if (qualifier == 'h') {
				qualifier = 'H';
				++fmt;
			}
		}
	}

	spec->base = 10;
	switch (*fmt) {
	case 'c':
		spec->type = FORMAT_TYPE_CHAR;
		return (int)(++fmt - start);
	case 's':
		spec->type = FORMAT_TYPE_STR;
		return (int)(++fmt - start);
	case 'p':
		spec->type = FORMAT_TYPE_PTR;
		return (int)(++fmt - start);
	case '%':
		spec->type = FORMAT_TYPE_PERCENT_CHAR;
		return (int)(++fmt - start);
	case 'o':
		spec->base = 8;
		break;
	case 'x':
		spec->flags |= SMALL;
		[[fallthrough]];
	case 'X':
		spec->base = 16;
		break;
	case 'd':
	case 'i':
		spec->flags |= SIGN;
		break;
	case 'u':
		break;
	default:
		WARN_ONCE(1, "Please remove unsupported %%%c in format string\n", *fmt);
		spec->type = FORMAT_TYPE_INVALID;
		return (int)(fmt - start);
	}

	bool sign = spec->flags & SIGN;
	switch (qualifier) {
	case 'L': spec->type = FORMAT_TYPE_LONG_LONG; break;
	case 'l': spec->type = sign ? FORMAT_TYPE_LONG : FORMAT_TYPE_ULONG; break;
	case 'z': spec->type = FORMAT_TYPE_SIZE_T; break;
	case 't': spec->type = FORMAT_TYPE_PTRDIFF; break;
	case 'H': spec->type = sign ? FORMAT_TYPE_BYTE : FORMAT_TYPE_UBYTE; break;
	case 'h': spec->type = sign ? FORMAT_TYPE_SHORT : FORMAT_TYPE_USHORT; break;
	default: spec->type = sign ? FORMAT_TYPE_INT : FORMAT_TYPE_UINT; break;
	}
	return (int)(++fmt - start);
}

void printf_set_field_width(fmt_spec *spec, int width)
{
	spec->field_width = width;
	if (WARN_ONCE(spec->field_width != width, "field width %d too large", width))
		spec->field_width = width < -FIELD_WIDTH_MAX ? -FIELD_WIDTH_MAX : FIELD_WIDTH_MAX;
}

void printf_set_precision(fmt_spec *spec, int prec)
{
	spec->precision = prec;
	if (WARN_ONCE(spec->precision != prec, "precision %d too large", prec))
		spec->precision = prec < 0 ? 0 : PRECISION_MAX;
}

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	if (WARN_ONCE(size > INT_MAX, "vsnprintf: size %zu too large\n", size))
		return 0;
	// A buffer that reaches the top of the address space ends there.
	if ((uintptr_t)buf + size < (uintptr_t)buf)
		size = ~(uintptr_t)0 - (uintptr_t)buf;
	va_arg_source src{&args};
	text_sink out{buf, buf + size};
	printf_format(fmt, src, out);
	return out.finish(buf, size);
}

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int i = vsnprintf(buf, size, fmt, args);
	if (likely((size_t)i < size))
		return i;
	if (size != 0)
		return (int)(size - 1);
	return 0;
}

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

int vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, INT_MAX, fmt, args);
}

int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsnprintf(buf, INT_MAX, fmt, args);
	va_end(args);
	return i;
}
} // namespace vorix
