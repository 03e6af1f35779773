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
#include <vorix/ctype.h>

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

// Stores c when the position is below end; always advances.
__always_inline char *printf_put_char(char *buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	return buf + 1;
}

int printf_decode_spec(const char *fmt, fmt_spec *spec);
// A string known to be dereferenceable, under precision and width.
char *printf_string_nocheck(char *buf, char *end, const char *s, fmt_spec spec);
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

// The one formatting loop. It decodes the format piece by piece, takes
// each argument from an argument source and hands it to a sink:
//
//   source: width() (also precision), chr(), str(), number(spec),
//     pointer(), and captured_pointer(fmt), the text of a '%p' form that
//     was formatted before (null when the pointer itself is to be had);
//   sink: literal(text, len), width(int), chr(c, spec), str(s, spec),
//     number(value, spec), pointer(fmt, ptr, spec), text(captured),
//     percent().
//
// vsnprintf reads a va_list into text, vbin_printf a va_list into a binary
// record, bstr_printf a binary record into text.
template <typename Source, typename Sink>
__always_inline void printf_format(const char *fmt, Source &src, Sink &out)
{
	fmt_spec spec = {};
	while (*fmt) {
		const char *piece = fmt;
		int read = printf_decode_spec(fmt, &spec);
		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE:
			out.literal(piece, read);
			break;
		case FORMAT_TYPE_WIDTH: {
			int width = src.width();
			out.width(width);
			printf_set_field_width(&spec, width);
			break;
		}
		case FORMAT_TYPE_PRECISION: {
			int precision = src.width();
			out.width(precision);
			printf_set_precision(&spec, precision);
			break;
		}
		case FORMAT_TYPE_CHAR:
			out.chr(src.chr(), spec);
			break;
		case FORMAT_TYPE_STR:
			out.str(src.str(), spec);
			break;
		case FORMAT_TYPE_PTR:
			if (const char *captured = src.captured_pointer(fmt))
				out.text(captured);
			else
				out.pointer(fmt, src.pointer(), spec);
			// The extension letters after 'p' belong to the pointer.
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			out.percent();
			break;
		case FORMAT_TYPE_INVALID:
			return;
		default:
			out.number(src.number(spec), spec);
			break;
		}
	}
}

// Arguments from a va_list.
struct va_arg_source {
	va_list *args;

	int width() { return va_arg(*args, int); }
	char chr() { return (char)(unsigned char)va_arg(*args, int); }
	const char *str() { return va_arg(*args, const char *); }
	void *pointer() { return va_arg(*args, void *); }
	const char *captured_pointer(const char *) { return nullptr; }
	u64 number(fmt_spec spec)
	{
		switch (spec.type) {
		case FORMAT_TYPE_LONG_LONG: return va_arg(*args, long long);
		case FORMAT_TYPE_ULONG: return va_arg(*args, unsigned long);
		case FORMAT_TYPE_LONG: return (s64)va_arg(*args, long);
		case FORMAT_TYPE_SIZE_T:
			if (spec.flags & SIGN)
				return (s64)va_arg(*args, ssize_t);
			return va_arg(*args, size_t);
		case FORMAT_TYPE_PTRDIFF: return (s64)va_arg(*args, ptrdiff_t);
		case FORMAT_TYPE_UBYTE: return (unsigned char)va_arg(*args, int);
		case FORMAT_TYPE_BYTE: return (s64)(signed char)va_arg(*args, int);
		case FORMAT_TYPE_USHORT: return (unsigned short)va_arg(*args, int);
		case FORMAT_TYPE_SHORT: return (s64)(short)va_arg(*args, int);
		case FORMAT_TYPE_INT: return (s64)va_arg(*args, int);
		default: return va_arg(*args, unsigned int);
		}
	}
};

// Text into [pos, end), counting what does not fit.
struct text_sink {
	char *pos;
	char *end;

	void literal(const char *s, size_t len)
	{
		if (pos < end)
			__builtin_memcpy(pos, s, len < (size_t)(end - pos) ? len : (size_t)(end - pos));
		pos += len;
	}
	void width(int) {}
	void chr(char c, fmt_spec spec)
	{
		if (!(spec.flags & LEFT)) {
			while (--spec.field_width > 0)
				pos = printf_put_char(pos, end, ' ');
		}
		pos = printf_put_char(pos, end, c);
		while (--spec.field_width > 0)
			pos = printf_put_char(pos, end, ' ');
	}
	void str(const char *s, fmt_spec spec) { pos = printf_string(pos, end, s, spec); }
	void number(u64 num, fmt_spec spec) { pos = printf_number(pos, end, num, spec); }
	void pointer(const char *fmt, void *ptr, fmt_spec spec) { pos = printf_pointer(fmt, pos, end, ptr, spec); }
	void text(const char *s) { literal(s, __builtin_strlen(s)); }
	void percent() { pos = printf_put_char(pos, end, '%'); }
	// Terminates within the buffer; returns the length the text needs.
	int finish(char *buf, size_t size)
	{
		if (size > 0) {
			if (pos < end)
				*pos = '\0';
			else
				end[-1] = '\0';
		}
		return (int)(pos - buf);
	}
};

// The IPv4/IPv6/MAC/UUID forms (vsprintf_net.cpp).
char *printf_ip_addr(const char *fmt, char *buf, char *end, const void *ptr, fmt_spec spec);
char *printf_mac(const char *fmt, char *buf, char *end, const u8 *addr, fmt_spec spec);
char *printf_uuid(const char *fmt, char *buf, char *end, const u8 *addr, fmt_spec spec);
} // namespace vorix
