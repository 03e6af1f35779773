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

// The size a number of this type takes in the record.
size_t number_size(fmt_spec spec)
{
	switch (spec.type) {
	case FORMAT_TYPE_LONG_LONG: return 8;
	case FORMAT_TYPE_UBYTE:
	case FORMAT_TYPE_BYTE: return 1;
	case FORMAT_TYPE_USHORT:
	case FORMAT_TYPE_SHORT: return 2;
	default: return 4; // int, long, size and pointer difference
	}
}

const char *pointer_marker(const void *p)
{
	if (!p)
		return "(null)";
	if ((unsigned long)p < 4096 || IS_ERR_VALUE(p))
		return "(efault)";
	return nullptr;
}

// Packs arguments into the record; what does not fit is left out, but
// counted.
struct record_sink {
	char *pos;
	char *end;
	size_t size;

	// Stores the value (of the given size) only when it fits completely.
	void save(u64 value, size_t n)
	{
		pos = align_up(pos, n < 4 ? n : 4);
		if (pos + n <= end)
			__builtin_memcpy(pos, &value, n); // little-endian: low bytes first
		pos += n;
	}
	void capture(const char *s)
	{
		size_t len = strlen(s) + 1;
		if (pos + len < end)
			memcpy(pos, s, len);
		pos += len;
	}
	void literal(const char *, size_t) {}
	void width(int w) { save((u32)w, 4); }
	void chr(char c, fmt_spec) { save((u8)c, 1); }
	void str(const char *s, fmt_spec)
	{
		const char *marker = pointer_marker(s);
		capture(marker ? marker : s);
	}
	void number(u64 num, fmt_spec spec) { save(num, number_size(spec)); }
	void pointer(const char *fmt, void *ptr, fmt_spec spec)
	{
		if (printf_ptr_deferred(fmt)) {
			save((unsigned long)ptr, 4);
			return;
		}
		// Formatted now; the terminator is counted even where it does
		// not fit, so the returned size always covers the whole text.
		pos = printf_pointer(fmt, pos, end, ptr, spec);
		if (pos < end)
			*pos = '\0';
		else if (size)
			end[-1] = '\0';
		pos++;
	}
	void text(const char *s) { capture(s); }
	void percent() {}
};

// Arguments from a record that vbin_printf packed.
struct record_source {
	const char *args;

	u64 get(size_t n)
	{
		args = align_up(args, n < 4 ? n : 4);
		u64 v = 0;
		__builtin_memcpy(&v, args, n);
		args += n;
		return v;
	}
	int width() { return (int)(u32)get(4); }
	char chr() { return (char)get(1); }
	const char *str()
	{
		const char *s = args;
		args += strlen(s) + 1;
		return s;
	}
	void *pointer() { return (void *)(unsigned long)get(4); }
	// Forms other than the deferred ones were captured as text.
	const char *captured_pointer(const char *fmt)
	{
		if (printf_ptr_deferred(fmt))
			return nullptr;
		return str();
	}
	u64 number(fmt_spec spec)
	{
		u64 v = get(number_size(spec));
		switch (spec.type) {
		case FORMAT_TYPE_LONG:
		case FORMAT_TYPE_INT:
		case FORMAT_TYPE_PTRDIFF: return (s64)(s32)v;
		case FORMAT_TYPE_SIZE_T: return (spec.flags & SIGN) ? (u64)(s64)(s32)v : v;
		case FORMAT_TYPE_BYTE: return (s64)(s8)v;
		case FORMAT_TYPE_SHORT: return (s64)(s16)v;
		default: return v;
		}
	}
};
} // namespace

int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args)
{
	va_arg_source src{&args};
	record_sink out{reinterpret_cast<char *>(bin_buf), reinterpret_cast<char *>(bin_buf + size), size};
	printf_format(fmt, src, out);
	return (int)((align_up(out.pos, 4) - reinterpret_cast<char *>(bin_buf)) / 4);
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
	if (WARN_ONCE(size > INT_MAX, "bstr_printf: size %zu too large\n", size))
		return 0;
	if ((uintptr_t)buf + size < (uintptr_t)buf)
		size = ~(uintptr_t)0 - (uintptr_t)buf;
	record_source src{reinterpret_cast<const char *>(bin_buf)};
	text_sink out{buf, buf + size};
	printf_format(fmt, src, out);
	return out.finish(buf, size);
}
} // namespace vorix
