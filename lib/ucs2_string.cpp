// UCS-2 string lengths, comparison and conversion to UTF-8.
#include <vorix/ucs2_string.h>

namespace vorix {
size_t ucs2_strnlen(const ucs2_char *s, size_t maxlength)
{
	size_t length = 0;
	while (length < maxlength && s[length])
		length++;
	return length;
}

size_t ucs2_strlen(const ucs2_char *s) { return ucs2_strnlen(s, ~0ul); }

size_t ucs2_strsize(const ucs2_char *data, size_t maxlength)
{
	return ucs2_strnlen(data, maxlength / sizeof(ucs2_char)) * sizeof(ucs2_char);
}

int ucs2_strncmp(const ucs2_char *a, const ucs2_char *b, size_t len)
{
	for (size_t i = 0; i < len; i++) {
		if (a[i] < b[i])
			return -1;
		if (a[i] > b[i])
			return 1;
		if (!a[i])
			return 0;
	}
	return 0;
}

size_t ucs2_utf8size(const ucs2_char *src)
{
	size_t j = 0;
	for (size_t i = 0; src[i]; i++) {
		u16 c = src[i];
		if (c >= 0x800)
			j += 3;
		else if (c >= 0x80)
			j += 2;
		else
			j += 1;
	}
	return j;
}

size_t ucs2_as_utf8(u8 *dest, const ucs2_char *src, size_t maxlength)
{
	size_t j = 0;
	size_t limit = ucs2_strnlen(src, maxlength);
	if (maxlength == 0)
		return 0;
	for (size_t i = 0; maxlength && i < limit; i++) {
		u16 c = src[i];
		if (c >= 0x800) {
			if (maxlength < 3)
				break;
			maxlength -= 3;
			dest[j++] = 0xE0 | (c & 0xF000) >> 12;
			dest[j++] = 0x80 | (c & 0x0FC0) >> 6;
			dest[j++] = 0x80 | (c & 0x003F);
		} else if (c >= 0x80) {
			if (maxlength < 2)
				break;
			maxlength -= 2;
			dest[j++] = 0xC0 | (c & 0x7C0) >> 6;
			dest[j++] = 0x80 | (c & 0x03F);
		} else {
			maxlength -= 1;
			dest[j++] = c & 0x7F;
		}
	}
	if (maxlength)
		dest[j] = '\0';
	return j;
}

unsigned int _bcd2bin(unsigned char val) { return (val & 0x0f) + (val >> 4) * 10; }

unsigned char _bin2bcd(unsigned int val) { return (unsigned char)(((val / 10) << 4) + val % 10); }
} // namespace vorix
