// Sequence buffer: a caller-owned byte buffer that text is appended to
// piece by piece, with one sticky overflow state (len = size + 1) instead
// of per-call error handling. Appends return 0, or -1 once the buffer has
// overflowed. One writer at a time; no allocation, no sleeping.
#pragma once
#include <stdarg.h>
#include <vorix/compiler.h>
#include <vorix/types.h>
#include <vorix/uaccess.h>

namespace vorix {
struct seq_buf {
	char *buffer;
	size_t size;
	size_t len;
};

inline void seq_buf_clear(seq_buf *s) { s->len = 0; }
inline void seq_buf_init(seq_buf *s, char *buf, size_t size)
{
	s->buffer = buf;
	s->size = size;
	seq_buf_clear(s);
}
inline bool seq_buf_has_overflowed(const seq_buf *s) { return s->len > s->size; }
inline void seq_buf_set_overflow(seq_buf *s) { s->len = s->size + 1; }
// The bytes of text in use.
inline size_t seq_buf_used(const seq_buf *s) { return s->len < s->size ? s->len : s->size; }

int seq_buf_printf(seq_buf *s, const char *fmt, ...) __printf(2, 3);
int seq_buf_vformat(seq_buf *s, const char *fmt, va_list args) __printf(2, 0);
int seq_buf_bformat(seq_buf *s, const char *fmt, const u32 *binary);
int seq_buf_add_string(seq_buf *s, const char *str);
int seq_buf_add_char(seq_buf *s, unsigned char c);
int seq_buf_add_mem(seq_buf *s, const void *mem, size_t len);
int seq_buf_add_hex(seq_buf *s, const void *mem, size_t len);
int seq_buf_hex_dump(seq_buf *s, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		     const void *buf, size_t len, bool ascii);
int seq_buf_copy_to_user(seq_buf *s, char __user *ubuf, size_t start, int cnt);
void seq_buf_do_printk(seq_buf *s, const char *lvl);
} // namespace vorix
