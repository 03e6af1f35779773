// Formatted input: a reduced scanf (no floating point, no '%p', character
// sets without ranges). Returns the number of conversions stored; scanning
// stops at the first mismatch or malformed format. No allocation, no locks.
#include <vorix/sprintf.h>
#include <vorix/ctype.h>
#include <vorix/kstrtox.h>
#include <vorix/limits.h>
#include <vorix/string.h>

namespace vorix {
namespace {
int skip_atoi(const char **s)
{
	int i = 0;
	do {
		i = i * 10 + *((*s)++) - '0';
	} while (isdigit(**s));
	return i;
}

unsigned long long strntoull(const char *cp, char **endp, unsigned int base, size_t max_chars)
{
	return simple_strtoull_limit(cp, max_chars, endp, base);
}

long long strntoll(const char *cp, char **endp, unsigned int base, size_t max_chars)
{
	// The '-' is one of the max_chars characters.
	if (*cp == '-' && max_chars > 0)
		return -strntoull(cp + 1, endp, base, max_chars - 1);
	return strntoull(cp, endp, base, max_chars);
}

struct charset {
	u32 bits[8];
	void set(u8 c) { bits[c / 32] |= 1u << (c % 32); }
	bool test(u8 c) const { return bits[c / 32] >> (c % 32) & 1; }
};
} // namespace

int vsscanf(const char *buf, const char *fmt, va_list args)
{
	const char *str = buf;
	char *next;
	int num = 0;

	while (*fmt) {
		// White space in the format matches any (also none) in the text.
		if (isspace(*fmt)) {
			fmt = skip_spaces(++fmt);
			str = skip_spaces(str);
		}
		if (*fmt != '%' && *fmt) {
			if (*fmt++ != *str++)
				break;
			continue;
		}
		if (!*fmt)
			break;
		++fmt;

		if (*fmt == '*') {
			if (!*str)
				break;
			while (!isspace(*fmt) && *fmt != '%' && *fmt) {
				// Skipping a character set is not supported.
				if (*fmt++ == '[')
					return num;
			}
			while (!isspace(*str) && *str)
				str++;
			continue;
		}

		s16 field_width = -1;
		if (isdigit(*fmt)) {
			field_width = (s16)skip_atoi(&fmt);
			if (field_width <= 0)
				break;
		}

		int qualifier = -1;
		if (*fmt == 'h' || _tolower(*fmt) == 'l' || *fmt == 'z') {
			qualifier = *fmt++;
			if (qualifier == *fmt) {
				if (qualifier == 'h') {
					qualifier = 'H';
					fmt++;
				} else if (qualifier == 'l') {
					qualifier = 'L';
					fmt++;
				}
			}
		}
		if (!*fmt)
			break;
		if (*fmt == 'n') {
			*va_arg(args, int *) = (int)(str - buf);
			++fmt;
			continue;
		}
		if (!*str)
			break;

		unsigned int base = 10;
		bool is_sign = false;
		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = 1;
			do {
				*s++ = *str++;
			} while (--field_width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = INT16_MAX;
			str = skip_spaces(str);
			while (*str && !isspace(*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case '[': {
			char *s = va_arg(args, char *);
			charset set = {};
			unsigned int len = 0;
			bool negate = *fmt == '^';
			if (field_width == -1)
				return num;
			if (negate)
				++fmt;
			for (; *fmt && *fmt != ']'; ++fmt, ++len)
				set.set((u8)*fmt);
			if (!*fmt || !len)
				return num;
			++fmt;
			if (negate) {
				for (u32 &w : set.bits)
					w = ~w;
				set.bits[0] &= ~1u; // the terminator is never a member
			}
			if (!set.test((u8)*str))
				return num;
			while (set.test((u8)*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			++num;
			continue;
		}
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			[[fallthrough]];
		case 'd':
			is_sign = true;
			[[fallthrough]];
		case 'u':
			break;
		case '%':
			if (*str++ != '%')
				return num;
			continue;
		default:
			return num;
		}

		str = skip_spaces(str);
		char digit = *str;
		if (is_sign && digit == '-') {
			if (field_width == 1)
				break;
			digit = *(str + 1);
		}
		if (!digit || (base == 16 && !isxdigit(digit)) || (base == 10 && !isdigit(digit)) ||
		    (base == 8 && !isodigit(digit)) || (base == 0 && !isdigit(digit)))
			break;

		size_t max = field_width >= 0 ? (size_t)field_width : INT_MAX;
		long long sval = 0;
		unsigned long long uval = 0;
		if (is_sign)
			sval = strntoll(str, &next, base, max);
		else
			uval = strntoull(str, &next, base, max);

		switch (qualifier) {
		case 'H':
			if (is_sign)
				*va_arg(args, signed char *) = (signed char)sval;
			else
				*va_arg(args, unsigned char *) = (unsigned char)uval;
			break;
		case 'h':
			if (is_sign)
				*va_arg(args, short *) = (short)sval;
			else
				*va_arg(args, unsigned short *) = (unsigned short)uval;
			break;
		case 'l':
			if (is_sign)
				*va_arg(args, long *) = (long)sval;
			else
				*va_arg(args, unsigned long *) = (unsigned long)uval;
			break;
		case 'L':
			if (is_sign)
				*va_arg(args, long long *) = sval;
			else
				*va_arg(args, unsigned long long *) = uval;
			break;
		case 'z':
			*va_arg(args, size_t *) = is_sign ? (size_t)sval : (size_t)uval;
			break;
		default:
			if (is_sign)
				*va_arg(args, int *) = (int)sval;
			else
				*va_arg(args, unsigned int *) = (unsigned int)uval;
			break;
		}
		num++;
		if (!next)
			break;
		str = next;
	}
	return num;
}

int sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsscanf(buf, fmt, args);
	va_end(args);
	return i;
}
} // namespace vorix
