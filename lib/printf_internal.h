// Internals of the formatting engine shared by the pointer extensions, the
// binary printf and the address forms. Not for use outside lib/.
//
// Every routine that takes an output position and an end stores a byte only
// while the position is below end and advances the position for every byte
// it would have written, so that position - start is the needed length.
#pragma once
#include <stdarg.h>
#include <vorix/types.h>
#include <vorix/compiler.h>

namespace vorix {
// One decoded piece of a format; the field widths are the engine's limits.
struct fmt_spec {
	unsigned int type : 8;
	signed int field_width : 24;
	unsigned int flags : 8;
	unsigned int base : 8;
	signed int precision : 16;
} __packed;
static_assert(sizeof(fmt_spec) == 8);

#define FIELD_WIDTH_MAX ((1 << 23) - 1)
#define PRECISION_MAX ((1 << 15) - 1)

enum fmt_flag : unsigned int {
	SIGN = 0x01,    // signed conversion
	LEFT = 0x02,    // '-'
	PLUS = 0x04,    // '+'
	SPACE = 0x08,   // ' '
	ZEROPAD = 0x10, // '0'
	SMALL = 0x20,   // lower-case digits and prefix
	SPECIAL = 0x40, // '#'
};

enum fmt_type : unsigned int {
	FORMAT_TYPE_NONE, // literal text
	FORMAT_TYPE_WIDTH,
	FORMAT_TYPE_PRECISION,
	FORMAT_TYPE_CHAR,
	FORMAT_TYPE_STR,
	FORMAT_TYPE_PTR,
	FORMAT_TYPE_PERCENT_CHAR,
	FORMAT_TYPE_INVALID,
	FORMAT_TYPE_LONG_LONG,
	FORMAT_TYPE_ULONG,
	FORMAT_TYPE_LONG,
	FORMAT_TYPE_UBYTE,
	FORMAT_TYPE_BYTE,
	FORMAT_TYPE_USHORT,
	FORMAT_TYPE_SHORT,
	FORMAT_TYPE_UINT,
	FORMAT_TYPE_INT,
	FORMAT_TYPE_SIZE_T,
	FORMAT_TYPE_PTRDIFF,
};

extern const char hex_asc[];       // "0123456789abcdef"
extern const char hex_asc_upper[]; // "0123456789ABCDEF"
inline char hex_asc_lo(u8 x) { return hex_asc[x & 0x0f]; }
inline char hex_asc_hi(u8 x) { return hex_asc[(x & 0xf0) >> 4]; }
inline char *hex_byte_pack(char *buf, u8 byte)
{
	*buf++ = hex_asc_hi(byte);
	*buf++ = hex_asc_lo(byte);
	return buf;
}
inline char *hex_byte_pack_upper(char *buf, u8 byte)
{
	*buf++ = hex_asc_upper[(byte & 0xf0) >> 4];
	*buf++ = hex_asc_upper[byte & 0x0f];
	return buf;
}

int printf_decode_spec(const char *fmt, fmt_spec *spec);
char *printf_number(char *buf, char *end, u64 num, fmt_spec spec);
char *printf_string(char *buf, char *end, const char *s, fmt_spec spec);
char *printf_error_string(char *buf, char *end, const char *s, fmt_spec spec);
char *printf_widen(char *buf, int n, char *end, fmt_spec spec);
char *printf_hex_fixed(char *buf, char *end, unsigned long long num, int size);
char *printf_pointer(const char *fmt, char *buf, char *end, void *ptr, fmt_spec spec);
// Writes the decimal digits of n, least significant first; returns the end.
char *put_decimal(char *buf, u64 n);
// Same for n < 10^8 (used for short fields such as address bytes).
char *put_decimal_trunc8(char *buf, u32 n);

// True when a pointer may be dereferenced (not null, not in the first page,
// not an error value); otherwise prints the marker and updates *buf.
bool printf_check_pointer(char **buf, char *end, const void *ptr, fmt_spec spec);

// Range checks of '*' arguments, with their once-per-boot warnings.
void printf_set_field_width(fmt_spec *spec, int width);
void printf_set_precision(fmt_spec *spec, int prec);

// Whether the pointer extension after 'p' is formatted only when a binary
// record is read (bin printf keeps the pointer itself for these).
bool printf_ptr_deferred(const char *fmt);

// The IPv4/IPv6/MAC/UUID forms (vsprintf_net.cpp).
char *printf_ip_addr(const char *fmt, char *buf, char *end, const void *ptr, fmt_spec spec);
char *printf_mac(const char *fmt, char *buf, char *end, const u8 *addr, fmt_spec spec);
char *printf_uuid(const char *fmt, char *buf, char *end, const u8 *addr, fmt_spec spec);
} // namespace vorix
