// Binary printf: vbin_printf packs a format's arguments into a record of
// 32-bit words at the event; bstr_printf formats the record later into the
// text vsnprintf would have produced. Values are stored in format order,
// each aligned to its own size (at most 4); strings and the '%p' forms that
// dereference their pointer are captured as text at packing time.
//
// Packing never fails: what does not fit is left out, and the returned
// word count (which always covers every byte, terminators of captured text
// included) tells the caller how large the record must be.
#include <vorix/sprintf.h>
#include <vorix/bug.h>
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/limits.h>
#include <vorix/string.h>
#include "printf_internal.h"

namespace vorix {
namespace {
template <typename T>
T *align_up(T *p, size_t a)
{
	return reinterpret_cast<T *>(((uintptr_t)p + a - 1) & ~(uintptr_t)(a - 1));
}

struct packer {
	char *str;
	char *end;

	// Stores the value (of the given size) only when it fits completely.
	void save(u64 value, size_t size)
	{
		str = align_up(str, size < 4 ? size : 4);
		if (str + size <= end)
			__builtin_memcpy(str, &value, size); // little-endian: low bytes first
		str += size;
	}
};

struct reader {
	const char *args;

	u64 get(size_t size)
	{
		args = align_up(args, size < 4 ? size : 4);
		u64 v = 0;
		__builtin_memcpy(&v, args, size);
		args += size;
		return v;
	}
};

__always_inline char *put_char(char *buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	return buf + 1;
}

const char *pointer_marker(const void *p)
{
	if (!p)
		return "(null)";
	if ((unsigned long)p < 4096 || IS_ERR_VALUE(p))
		return "(efault)";
	return nullptr;
}
} // namespace

int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args)
{
	fmt_spec spec = {};
	packer pk{reinterpret_cast<char *>(bin_buf), reinterpret_cast<char *>(bin_buf + size)};

	while (*fmt) {
		int read = printf_decode_spec(fmt, &spec);
		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE:
		case FORMAT_TYPE_PERCENT_CHAR:
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		case FORMAT_TYPE_WIDTH:
		case FORMAT_TYPE_PRECISION: {
			int width = va_arg(args, int);
			pk.save((u32)width, 4);
			// A captured pointer form is formatted now and needs it.
			if (*fmt == 'p')
				printf_set_field_width(&spec, width);
			break;
		}
		case FORMAT_TYPE_CHAR:
			pk.save((u8)va_arg(args, int), 1);
			break;
		case FORMAT_TYPE_STR: {
			const char *s = va_arg(args, const char *);
			if (const char *marker = pointer_marker(s))
				s = marker;
			size_t len = strlen(s) + 1;
			if (pk.str + len < pk.end)
				memcpy(pk.str, s, len);
			pk.str += len;
			break;
		}
		case FORMAT_TYPE_PTR:
			if (printf_ptr_deferred(fmt)) {
				pk.save((unsigned long)va_arg(args, void *), 4);
			} else {
				pk.str = printf_pointer(fmt, pk.str, pk.end, va_arg(args, void *), spec);
				// The terminator is counted even where it does not fit,
				// so the returned size always covers the whole text.
				if (pk.str < pk.end)
					*pk.str = '\0';
				else if (size)
					pk.end[-1] = '\0';
				pk.str++;
			}
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_LONG_LONG:
			pk.save(va_arg(args, unsigned long long), 8);
			break;
		case FORMAT_TYPE_UBYTE:
		case FORMAT_TYPE_BYTE:
			pk.save((u8)va_arg(args, int), 1);
			break;
		case FORMAT_TYPE_USHORT:
		case FORMAT_TYPE_SHORT:
			pk.save((u16)va_arg(args, int), 2);
			break;
		default: // int, long, size and pointer difference: 32 bits
			pk.save(va_arg(args, unsigned int), 4);
			break;
		}
	}
out:
	return (int)((align_up(pk.str, 4) - reinterpret_cast<char *>(bin_buf)) / 4);
}

int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int ret = vbin_printf(bin_buf, size, fmt, args);
	va_end(args);
	return ret;
}

int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf)
{
	fmt_spec spec = {};
	reader rd{reinterpret_cast<const char *>(bin_buf)};

	if (WARN_ONCE(size > INT_MAX, "bstr_printf: size %zu too large\n", size))
		return 0;
	char *str = buf;
	if ((uintptr_t)buf + size < (uintptr_t)buf)
		size = ~(uintptr_t)0 - (uintptr_t)buf;
	char *end = buf + size;

	while (*fmt) {
		const char *old_fmt = fmt;
		int read = printf_decode_spec(fmt, &spec);
		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE: {
			int copy = read;
			if (str < end) {
				if (copy > end - str)
					copy = (int)(end - str);
				memcpy(str, old_fmt, copy);
			}
			str += read;
			break;
		}
		case FORMAT_TYPE_WIDTH:
			printf_set_field_width(&spec, (int)(u32)rd.get(4));
			break;
		case FORMAT_TYPE_PRECISION:
			printf_set_precision(&spec, (int)(u32)rd.get(4));
			break;
		case FORMAT_TYPE_CHAR: {
			if (!(spec.flags & LEFT)) {
				while (--spec.field_width > 0)
					str = put_char(str, end, ' ');
			}
			str = put_char(str, end, (char)rd.get(1));
			while (--spec.field_width > 0)
				str = put_char(str, end, ' ');
			break;
		}
		case FORMAT_TYPE_STR: {
			const char *s = rd.args;
			rd.args += strlen(s) + 1;
			str = printf_string(str, end, s, spec);
			break;
		}
		case FORMAT_TYPE_PTR:
			if (printf_ptr_deferred(fmt)) {
				str = printf_pointer(fmt, str, end, (void *)(unsigned long)rd.get(4), spec);
			} else {
				// Captured text: copied as it is, the record always
				// advancing past it.
				size_t len = strlen(rd.args);
				if (str < end) {
					size_t copy = len;
					if (copy > (size_t)(end - str))
						copy = end - str;
					memcpy(str, rd.args, copy);
				}
				str += len;
				rd.args += len + 1;
			}
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			str = put_char(str, end, '%');
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		default: {
			u64 num;
			switch (spec.type) {
			case FORMAT_TYPE_LONG_LONG: num = rd.get(8); break;
			case FORMAT_TYPE_ULONG:
			case FORMAT_TYPE_UINT: num = (u32)rd.get(4); break;
			case FORMAT_TYPE_LONG:
			case FORMAT_TYPE_INT:
			case FORMAT_TYPE_PTRDIFF: num = (s64)(s32)rd.get(4); break;
			case FORMAT_TYPE_SIZE_T:
				num = (spec.flags & SIGN) ? (u64)(s64)(s32)rd.get(4) : (u32)rd.get(4);
				break;
			case FORMAT_TYPE_UBYTE: num = (u8)rd.get(1); break;
			case FORMAT_TYPE_BYTE: num = (s64)(s8)rd.get(1); break;
			case FORMAT_TYPE_USHORT: num = (u16)rd.get(2); break;
			case FORMAT_TYPE_SHORT: num = (s64)(s16)rd.get(2); break;
			default: num = (u32)rd.get(4); break;
			}
			str = printf_number(str, end, num, spec);
		}
		}
	}
out:
	if (size > 0) {
		if (str < end)
			*str = '\0';
		else
			end[-1] = '\0';
	}
	return (int)(str - buf);
}
} // namespace vorix
