// Sequence buffers (interface in vorix/seq_buf.h). A size of 0 is a
// caller error: every append warns, then fails like any append that does
// not fit.
#include <vorix/seq_buf.h>
#include <vorix/bug.h>
#include <vorix/hex.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include "printf_internal.h"

namespace vorix {
namespace {
bool can_fit(const seq_buf *s, size_t len) { return s->len + len <= s->size; }
} // namespace

int seq_buf_vformat(seq_buf *s, const char *fmt, va_list args)
{
	WARN_ON(s->size == 0);
	if (s->len < s->size) {
		int len = vsnprintf(s->buffer + s->len, s->size - s->len, fmt, args);
		// The output and its terminator must both fit.
		if (s->len + len < s->size) {
			s->len += len;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_printf(seq_buf *s, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int ret = seq_buf_vformat(s, fmt, ap);
	va_end(ap);
	return ret;
}

int seq_buf_bformat(seq_buf *s, const char *fmt, const u32 *binary)
{
	WARN_ON(s->size == 0);
	if (s->len < s->size) {
		int ret = bstr_printf(s->buffer + s->len, s->size - s->len, fmt, binary);
		if (s->len + ret < s->size) {
			s->len += ret;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_add_string(seq_buf *s, const char *str)
{
	size_t len = strlen(str);
	WARN_ON(s->size == 0);
	// The terminator must fit too; the next append overwrites it.
	if (can_fit(s, len + 1)) {
		memcpy(s->buffer + s->len, str, len + 1);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_add_char(seq_buf *s, unsigned char c)
{
	WARN_ON(s->size == 0);
	if (can_fit(s, 1)) {
		s->buffer[s->len++] = c;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_add_mem(seq_buf *s, const void *mem, size_t len)
{
	WARN_ON(s->size == 0);
	if (can_fit(s, len)) {
		memcpy(s->buffer + s->len, mem, len);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_add_hex(seq_buf *s, const void *mem, size_t len)
{
	constexpr size_t MAX_MEMHEX_BYTES = 8;
	char hex[MAX_MEMHEX_BYTES * 2 + 1];
	const u8 *data = static_cast<const u8 *>(mem);
	WARN_ON(s->size == 0);
	while (len) {
		size_t group = len < MAX_MEMHEX_BYTES ? len : MAX_MEMHEX_BYTES;
		size_t j = 0;
		// The group as a little-endian value: last byte first.
		for (size_t i = group; i-- > 0;)
			j = hex_byte_pack(hex + j, data[i]) - hex;
		hex[j++] = ' ';
		seq_buf_add_mem(s, hex, j);
		if (seq_buf_has_overflowed(s))
			return -1;
		len -= group;
		data += group;
	}
	return 0;
}

int seq_buf_hex_dump(seq_buf *s, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		     const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = static_cast<const u8 *>(buf);
	char linebuf[32 * 3 + 2 + 32 + 1];
	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	for (size_t i = 0; i < len; i += rowsize) {
		size_t linelen = len - i < (size_t)rowsize ? len - i : (size_t)rowsize;
		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf), ascii);
		int ret;
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			ret = seq_buf_printf(s, "%s%p: %s\n", prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			ret = seq_buf_printf(s, "%s%.8x: %s\n", prefix_str, (unsigned int)i, linebuf);
			break;
		default:
			ret = seq_buf_printf(s, "%s%s\n", prefix_str, linebuf);
			break;
		}
		if (ret)
			return ret;
	}
	return 0;
}

void seq_buf_do_printk(seq_buf *s, const char *lvl)
{
	if (s->size == 0 || s->len == 0)
		return;
	// Terminate inside the buffer; a full buffer loses its last byte.
	if (s->len < s->size)
		s->buffer[s->len] = '\0';
	else
		s->buffer[s->size - 1] = '\0';
	const char *start = s->buffer;
	const char *lf;
	while ((lf = strchr(start, '\n'))) {
		int len = (int)(lf - start + 1);
		printk("%s%.*s", lvl, len, start);
		start = ++lf;
	}
	if (start < s->buffer + s->len && *start)
		printk("%s%s\n", lvl, start);
}
} // namespace vorix
