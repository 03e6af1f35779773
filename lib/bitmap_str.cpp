// Text forms of bitmaps: the hexadecimal mask ("1,00000000": 32-bit groups,
// most significant first) and the range list ("0-3,8,10-15:2/4"), parsed and
// printed. Printing goes through the format engine's "%*pb" and "%*pbl".
//
// The mask parser reads backwards from the end of the text, one group per
// word; the list parser clears the map and sets region after region (regions
// set before a failing one stay set).
#include <vorix/bitmap.h>
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/hex.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include <vorix/err.h>

namespace vorix {
namespace {
inline bool region_sep(char c) { return isspace(c) || c == ','; }
inline bool text_end(char c) { return c == '\0' || c == '\n'; }

// Reads one 32-bit group ending at text[*pos], backwards; *pos ends on the
// character before it (-1 at the start of the text).
int read_group_reverse(const char *text, int *pos, u32 *out)
{
	u32 val = 0;
	int i = *pos;
	for (int shift = 0; shift < 32; shift += 4) {
		int c = hex_to_bin((unsigned char)text[i--]);
		if (c < 0)
			return -EINVAL;
		val |= (u32)c << shift;
		if (i < 0 || region_sep(text[i]))
			goto out;
	}
	if (hex_to_bin((unsigned char)text[i--]) >= 0)
		return -EOVERFLOW;
out:
	*out = val;
	*pos = i;
	return 0;
}
} // namespace

int bitmap_parse(const char *buf, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	unsigned int len = 0;
	while (len < buflen && buf[len] && buf[len] != '\n')
		len++;
	int pos = (int)len - 1;
	int chunks = (int)BITS_TO_LONGS((unsigned int)nmaskbits);
	int filled = 0;

	for (;;) {
		while (pos >= 0 && region_sep(buf[pos]))
			pos--;
		if (pos < 0)
			break;
		if (filled == chunks)
			return -EOVERFLOW;
		u32 word;
		int err = read_group_reverse(buf, &pos, &word);
		if (err)
			return err;
		maskp[filled++] = word;
	}
	unsigned int unset_bit = (unsigned int)filled * 32;
	if (unset_bit < (unsigned int)nmaskbits) {
		__bitmap_clear(maskp, unset_bit, nmaskbits - (int)unset_bit);
		return 0;
	}
	if (_find_next_bit(maskp, unset_bit, (unsigned long)nmaskbits) != unset_bit)
		return -EOVERFLOW;
	return 0;
}

namespace {
struct region {
	unsigned int start, end, used, group_len, nbits;
};

// "N" or a decimal number below 2^32.
const char *read_number(const char *s, unsigned int *num, unsigned int lastbit, int *err)
{
	if (*s == 'N') {
		*num = lastbit;
		return s + 1;
	}
	u64 n = 0;
	bool overflow = false;
	const char *p = s;
	for (; isdigit(*p); p++) {
		n = n * 10 + (unsigned)(*p - '0');
		if (n > 0xFFFFFFFFULL)
			overflow = true;
	}
	if (p == s)
		*err = -EINVAL;
	else if (overflow)
		*err = -EOVERFLOW;
	*num = (unsigned int)n;
	return p;
}

bool region_end(char c) { return region_sep(c) || text_end(c); }

// Parses one region at s; returns the character after it or sets *err.
const char *parse_region(const char *s, region *r, int *err)
{
	unsigned int lastbit = r->nbits - 1;
	if (!strncasecmp(s, "all", 3)) {
		r->start = 0;
		r->end = lastbit;
		s += 3;
	} else {
		s = read_number(s, &r->start, lastbit, err);
		if (*err)
			return s;
		if (*s == '-') {
			s = read_number(s + 1, &r->end, lastbit, err);
			if (*err)
				return s;
		} else if (region_end(*s)) {
			r->end = r->start;
		} else {
			*err = -EINVAL;
			return s;
		}
	}
	if (*s == ':') {
		s = read_number(s + 1, &r->used, lastbit, err);
		if (*err)
			return s;
		if (*s != '/') {
			*err = -EINVAL;
			return s;
		}
		s = read_number(s + 1, &r->group_len, lastbit, err);
		if (*err)
			return s;
	} else {
		r->used = r->group_len = r->end + 1;
	}
	if (!region_end(*s))
		*err = -EINVAL;
	return s;
}
} // namespace

int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits)
{
	bitmap_zero(maskp, (unsigned int)nmaskbits);
	if (!buf)
		return 0;
	region r = {};
	r.nbits = (unsigned int)nmaskbits;
	for (;;) {
		while (region_sep(*buf))
			buf++;
		if (!*buf)
			return 0;
		int err = 0;
		buf = parse_region(buf, &r, &err);
		if (err)
			return err;
		if (r.end < r.start || r.group_len == 0)
			return -EINVAL;
		if (r.group_len < r.used)
			return -EINVAL;
		if (r.end >= r.nbits)
			return -ERANGE;
		for (u64 s = r.start; s <= r.end; s += r.group_len) {
			u64 n = r.end - s + 1;
			__bitmap_set(maskp, (unsigned int)s, (int)(n < r.used ? n : r.used));
		}
		if (text_end(*buf))
			return 0;
	}
}

namespace {
// A NUL-terminated kernel copy of ulen bytes of user text, or an error
// pointer (-EFAULT, -ENOMEM).
char *dup_user_text(const char __user *ubuf, unsigned int ulen)
{
	char *buf = static_cast<char *>(kmalloc((size_t)ulen + 1, GFP_KERNEL));
	if (!buf)
		return static_cast<char *>(ERR_PTR(-ENOMEM));
	if (copy_from_user(buf, ubuf, ulen)) {
		kfree(buf);
		return static_cast<char *>(ERR_PTR(-EFAULT));
	}
	buf[ulen] = '\0';
	return buf;
}
} // namespace

int bitmap_parse_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	char *buf = dup_user_text(ubuf, ulen);
	if (IS_ERR(buf))
		return (int)PTR_ERR(buf);
	int ret = bitmap_parse(buf, 0xFFFFFFFFu, maskp, nmaskbits);
	kfree(buf);
	return ret;
}

int bitmap_parselist_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	char *buf = dup_user_text(ubuf, ulen);
	if (IS_ERR(buf))
		return (int)PTR_ERR(buf);
	int ret = bitmap_parselist(buf, maskp, nmaskbits);
	kfree(buf);
	return ret;
}

int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits)
{
	size_t len = 4096 - ((unsigned long)buf & 4095);
	return list ? scnprintf(buf, len, "%*pbl\n", nmaskbits, maskp)
		    : scnprintf(buf, len, "%*pb\n", nmaskbits, maskp);
}

namespace {
// The window [off, off + count) of the formatted text, its NUL included.
int print_window(char *buf, const char *data, loff_t off, size_t count)
{
	if (!data)
		return -ENOMEM;
	size_t size = strlen(data) + 1;
	int ret = 0;
	if (off < 0)
		ret = -EINVAL;
	else if ((u64)off < size && count) {
		size_t n = size - (size_t)off;
		if (n > count)
			n = count;
		__builtin_memcpy(buf, data + off, n);
		ret = (int)n;
	}
	kfree(data);
	return ret;
}
} // namespace

int bitmap_print_list_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, loff_t off,
			     size_t count)
{
	return print_window(buf, kasprintf(GFP_KERNEL, "%*pbl\n", nmaskbits, maskp), off, count);
}

int bitmap_print_bitmask_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, loff_t off,
				size_t count)
{
	return print_window(buf, kasprintf(GFP_KERNEL, "%*pb\n", nmaskbits, maskp), off, count);
}
} // namespace vorix
