// Escaping, unescaping, quoting and size text (interface in
// vorix/string_helpers.h).
//
// string_escape_mem never writes past its destination size but always
// returns the full escaped length, so callers can measure first and then
// allocate. The duplicators allocate with the caller's flags.
#include <vorix/string_helpers.h>
#include <vorix/bug.h>
#include <vorix/ctype.h>
#include <vorix/hex.h>
#include <vorix/math64.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace vorix {
void string_get_size(u64 size, u64 blk_size, string_size_units units, char *buf, int len)
{
	static const char *const units_10[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
	static const char *const units_2[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
	static const char *const *const units_str[] = {units_10, units_2};
	static const unsigned int divisor[] = {1000, 1024};
	static const unsigned int rounding[] = {500, 50, 5};
	int i = 0, j;
	u32 remainder = 0, sf_cap;
	char tmp[8];
	const char *unit;

	tmp[0] = '\0';
	if (blk_size == 0)
		size = 0;
	if (size == 0)
		goto out;

	while (blk_size >> 32) {
		do_div(blk_size, divisor[units]);
		i++;
	}
	while (size >> 32) {
		do_div(size, divisor[units]);
		i++;
	}
	size *= blk_size;
	while (size >= divisor[units]) {
		remainder = do_div(size, divisor[units]);
		i++;
	}

	// Three significant digits: two fraction digits below 10, one below 100.
	sf_cap = (u32)size;
	for (j = 0; sf_cap * 10 < 1000; j++)
		sf_cap *= 10;
	if (units == STRING_UNITS_2) {
		remainder *= 1000;
		remainder >>= 10;
	}
	remainder += rounding[j];
	if (remainder >= 1000) {
		remainder -= 1000;
		size += 1;
	}
	if (j) {
		snprintf(tmp, sizeof(tmp), ".%03u", remainder);
		tmp[j + 1] = '\0';
	}
out:
	if (i >= (int)ARRAY_SIZE(units_2))
		unit = "UNK";
	else
		unit = units_str[units][i];
	snprintf(buf, len, "%u%s %s", (u32)size, tmp, unit);
}

namespace {
bool unescape_space(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	switch (*q) {
	case 'n': *p = '\n'; break;
	case 'r': *p = '\r'; break;
	case 't': *p = '\t'; break;
	case 'v': *p = '\v'; break;
	case 'f': *p = '\f'; break;
	default: return false;
	}
	*dst += 1;
	*src += 1;
	return true;
}

bool unescape_octal(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	if (!isodigit(*q))
		return false;
	u8 num = *q++ - '0';
	while (num < 32 && isodigit(*q) && (q - *src < 3)) {
		num <<= 3;
		num += *q++ - '0';
	}
	*p = num;
	*dst += 1;
	*src = q;
	return true;
}

bool unescape_hex(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	if (*q++ != 'x')
		return false;
	int digit = hex_to_bin(*q++);
	if (digit < 0)
		return false;
	u8 num = digit;
	digit = hex_to_bin(*q);
	if (digit >= 0) {
		q++;
		num = (num << 4) | digit;
	}
	*p = num;
	*dst += 1;
	*src = q;
	return true;
}

bool unescape_special(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	switch (*q) {
	case '\"': *p = '\"'; break;
	case '\\': *p = '\\'; break;
	case 'a': *p = '\a'; break;
	case 'e': *p = '\e'; break;
	default: return false;
	}
	*dst += 1;
	*src += 1;
	return true;
}
} // namespace

int string_unescape(char *src, char *dst, size_t size, unsigned int flags)
{
	char *out = dst;
	if (!size)
		return 0;
	// One byte of room stays for the terminator; a sequence is decoded
	// only while two more remain.
	while (*src && --size) {
		if (src[0] == '\\' && src[1] != '\0' && size > 1) {
			src++;
			size--;
			if (flags & STR_UNESC_SPACE && unescape_space(&src, &out))
				continue;
			if (flags & STR_UNESC_OCTAL && unescape_octal(&src, &out))
				continue;
			if (flags & STR_UNESC_HEX && unescape_hex(&src, &out))
				continue;
			if (flags & STR_UNESC_SPECIAL && unescape_special(&src, &out))
				continue;
			*out++ = '\\';
		}
		*out++ = *src++;
	}
	*out = '\0';
	return (int)(out - dst);
}

namespace {
struct escape_out {
	char *p;
	char *end;
	void put(char c)
	{
		if (p < end)
			*p = c;
		++p;
	}
};

bool escape_space(unsigned char c, escape_out &o)
{
	char to;
	switch (c) {
	case '\n': to = 'n'; break;
	case '\r': to = 'r'; break;
	case '\t': to = 't'; break;
	case '\v': to = 'v'; break;
	case '\f': to = 'f'; break;
	default: return false;
	}
	o.put('\\');
	o.put(to);
	return true;
}

bool escape_special(unsigned char c, escape_out &o)
{
	char to;
	switch (c) {
	case '\\': to = '\\'; break;
	case '\a': to = 'a'; break;
	case '\e': to = 'e'; break;
	case '"': to = '"'; break;
	default: return false;
	}
	o.put('\\');
	o.put(to);
	return true;
}
} // namespace

int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only)
{
	// An output area that would wrap ends at the top of the address space.
	char *end = (uintptr_t)dst + osz < (uintptr_t)dst ? (char *)~(uintptr_t)0 : dst + osz;
	escape_out o{dst, end};
	bool is_dict = only && *only;
	bool is_append = flags & STR_ESC_APPEND;

	while (isz--) {
		unsigned char c = *src++;
		bool in_dict = is_dict && c && strchr(only, c);

		if (is_dict && !is_append && !in_dict) {
			o.put(c);
			continue;
		}
		if (!(is_append && in_dict)) {
			if ((flags & STR_ESC_NAP) && isascii(c) && isprint(c)) {
				o.put(c);
				continue;
			}
			if ((flags & STR_ESC_NP) && isprint(c)) {
				o.put(c);
				continue;
			}
			if ((flags & STR_ESC_NA) && isascii(c)) {
				o.put(c);
				continue;
			}
		}
		if ((flags & STR_ESC_SPACE) && escape_space(c, o))
			continue;
		if ((flags & STR_ESC_SPECIAL) && escape_special(c, o))
			continue;
		if ((flags & STR_ESC_NUL) && c == 0) {
			o.put('\\');
			o.put('0');
			continue;
		}
		if (flags & STR_ESC_OCTAL) {
			o.put('\\');
			o.put('0' + ((c >> 6) & 07));
			o.put('0' + ((c >> 3) & 07));
			o.put('0' + (c & 07));
			continue;
		}
		if (flags & STR_ESC_HEX) {
			static const char hex[] = "0123456789abcdef";
			o.put('\\');
			o.put('x');
			o.put(hex[c >> 4]);
			o.put(hex[c & 15]);
			continue;
		}
		o.put(c);
	}
	return (int)(o.p - dst);
}

char *kstrdup_quotable(const char *src, gfp_t gfp)
{
	const unsigned int flags = STR_ESC_HEX;
	const char esc[] = "\f\n\r\t\v\a\e\\\"";
	if (!src)
		return nullptr;
	size_t slen = strlen(src);
	size_t dlen = string_escape_mem(src, slen, nullptr, 0, flags, esc);
	char *dst = static_cast<char *>(kmalloc(dlen + 1, gfp));
	if (!dst)
		return nullptr;
	WARN_ON((size_t)string_escape_mem(src, slen, dst, dlen, flags, esc) != dlen);
	dst[dlen] = '\0';
	return dst;
}

char *kstrdup_and_replace(const char *src, char old, char new_, gfp_t gfp)
{
	if (!src)
		return nullptr;
	size_t len = strlen(src) + 1;
	char *dst = static_cast<char *>(kmalloc(len, gfp));
	if (!dst)
		return nullptr;
	memcpy(dst, src, len);
	return strreplace(dst, old, new_);
}

char **kasprintf_strarray(gfp_t gfp, const char *prefix, size_t n)
{
	size_t slots;
	if (__builtin_add_overflow(n, 1, &slots))
		return nullptr;
	char **names = static_cast<char **>(kcalloc(slots, sizeof(char *), gfp));
	if (!names)
		return nullptr;
	for (size_t i = 0; i < n; i++) {
		names[i] = kasprintf(gfp, "%s-%zu", prefix, i);
		if (!names[i]) {
			kfree_strarray(names, i);
			return nullptr;
		}
	}
	return names;
}

void kfree_strarray(char **array, size_t n)
{
	if (!array)
		return;
	for (size_t i = 0; i < n; i++)
		kfree(array[i]);
	kfree(array);
}
} // namespace vorix
