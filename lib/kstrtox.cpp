// Integer parsing (interface in vorix/kstrtox.h).
//
// One radix detector and one digit accumulator serve both the strict and
// the unchecked family. The accumulator tests for overflow only once the
// value has reached 2^60, and keeps going after an overflow so that its
// consumed count still covers every digit.
#include <vorix/kstrtox.h>
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/limits.h>
#include <vorix/math64.h>

namespace vorix {
const char *parse_integer_radix(const char *s, unsigned int *base)
{
	if (*base == 0) {
		if (s[0] == '0') {
			if (_tolower(s[1]) == 'x' && isxdigit(s[2]))
				*base = 16;
			else
				*base = 8;
		} else {
			*base = 10;
		}
	}
	if (*base == 16 && s[0] == '0' && _tolower(s[1]) == 'x')
		s += 2;
	return s;
}

unsigned int parse_integer_digits_limit(const char *s, unsigned int base, u64 *p, size_t max_chars)
{
	u64 res = 0;
	unsigned int rv = 0;
	while (max_chars--) {
		unsigned int c = (unsigned char)*s;
		unsigned int lc = c | 0x20;
		unsigned int val;
		if (c >= '0' && c <= '9')
			val = c - '0';
		else if (lc >= 'a' && lc <= 'f')
			val = lc - 'a' + 10;
		else
			break;
		if (val >= base)
			break;
		// Exact test only where overflow is possible at all.
		if (unlikely(res & (~0ull << 60))) {
			if (res > div64_u64(ULLONG_MAX - val, base))
				rv |= KSTRTOX_OVERFLOW;
		}
		res = res * base + val;
		rv++;
		s++;
	}
	*p = res;
	return rv;
}

unsigned int parse_integer_digits(const char *s, unsigned int base, u64 *p)
{
	return parse_integer_digits_limit(s, base, p, INT_MAX);
}

namespace {
int kstrtoull_core(const char *s, unsigned int base, unsigned long long *res)
{
	u64 tmp;
	s = parse_integer_radix(s, &base);
	unsigned int rv = parse_integer_digits(s, base, &tmp);
	if (rv & KSTRTOX_OVERFLOW)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = tmp;
	return 0;
}
} // namespace

int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	if (s[0] == '+')
		s++;
	return kstrtoull_core(s, base, res);
}

int kstrtoll(const char *s, unsigned int base, long long *res)
{
	unsigned long long tmp;
	int rv;
	if (s[0] == '-') {
		rv = kstrtoull_core(s + 1, base, &tmp);
		if (rv < 0)
			return rv;
		// The magnitude may be 2^63 at most.
		if ((long long)-tmp > 0)
			return -ERANGE;
		*res = -tmp;
	} else {
		rv = kstrtoull(s, base, &tmp);
		if (rv < 0)
			return rv;
		if ((long long)tmp < 0)
			return -ERANGE;
		*res = tmp;
	}
	return 0;
}

namespace {
template <typename T>
int kstrto_unsigned(const char *s, unsigned int base, T *res)
{
	unsigned long long tmp;
	int rv = kstrtoull(s, base, &tmp);
	if (rv < 0)
		return rv;
	if (tmp != (T)tmp)
		return -ERANGE;
	*res = (T)tmp;
	return 0;
}

template <typename T>
int kstrto_signed(const char *s, unsigned int base, T *res)
{
	long long tmp;
	int rv = kstrtoll(s, base, &tmp);
	if (rv < 0)
		return rv;
	if (tmp != (T)tmp)
		return -ERANGE;
	*res = (T)tmp;
	return 0;
}
} // namespace

int _kstrtoul(const char *s, unsigned int base, unsigned long *res) { return kstrto_unsigned(s, base, res); }
int _kstrtol(const char *s, unsigned int base, long *res) { return kstrto_signed(s, base, res); }
int kstrtouint(const char *s, unsigned int base, unsigned int *res) { return kstrto_unsigned(s, base, res); }
int kstrtoint(const char *s, unsigned int base, int *res) { return kstrto_signed(s, base, res); }
int kstrtou16(const char *s, unsigned int base, u16 *res) { return kstrto_unsigned(s, base, res); }
int kstrtos16(const char *s, unsigned int base, s16 *res) { return kstrto_signed(s, base, res); }
int kstrtou8(const char *s, unsigned int base, u8 *res) { return kstrto_unsigned(s, base, res); }
int kstrtos8(const char *s, unsigned int base, s8 *res) { return kstrto_signed(s, base, res); }

int kstrtobool(const char *s, bool *res)
{
	if (!s)
		return -EINVAL;
	switch (s[0]) {
	case 'y': case 'Y': case 't': case 'T': case '1':
		*res = true;
		return 0;
	case 'n': case 'N': case 'f': case 'F': case '0':
		*res = false;
		return 0;
	case 'o': case 'O':
		switch (s[1]) {
		case 'n': case 'N':
			*res = true;
			return 0;
		case 'f': case 'F':
			*res = false;
			return 0;
		}
		break;
	}
	return -EINVAL;
}

unsigned long long simple_strtoull_limit(const char *cp, size_t max_chars, char **endp, unsigned int base)
{
	const char *start = cp;
	unsigned long long result;
	cp = parse_integer_radix(cp, &base);
	size_t prefix_chars = cp - start;
	if (prefix_chars < max_chars) {
		u64 v;
		unsigned int rv = parse_integer_digits_limit(cp, base, &v, max_chars - prefix_chars);
		cp += rv & ~KSTRTOX_OVERFLOW;
		result = v;
	} else {
		// The field is too short for the prefix and a digit.
		cp = start + max_chars;
		result = 0;
	}
	if (endp)
		*endp = const_cast<char *>(cp);
	return result;
}

unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base)
{
	return simple_strtoull_limit(cp, INT_MAX, endp, base);
}

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return (unsigned long)simple_strtoull(cp, endp, base);
}

long long simple_strtoll(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return -simple_strtoull_limit(cp + 1, INT_MAX - 1, endp, base);
	return simple_strtoull(cp, endp, base);
}

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return (long)-simple_strtoull(cp + 1, endp, base);
	return (long)simple_strtoull(cp, endp, base);
}
} // namespace vorix
