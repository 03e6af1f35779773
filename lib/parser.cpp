// The token matcher: a string is matched against a table of patterns
// written like "uid=%u"; up to three conversions per pattern are recorded
// as substrings for the match_* extractors. Also the '*'/'?' wildcard
// matcher. Works in place on the caller's string.
#include <vorix/parser.h>
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/kstrtox.h>
#include <vorix/slab.h>
#include <vorix/string.h>

namespace vorix {
namespace {
constexpr size_t NUMBER_BUF_LEN = 24;

bool match_one(char *s, const char *p, match_substring args[])
{
	int argc = 0;
	if (!p)
		return true;
	for (;;) {
		int len = -1;
		const char *meta = strchr(p, '%');
		if (!meta)
			return strcmp(p, s) == 0;
		if (strncmp(p, s, meta - p))
			return false;
		s += meta - p;
		p = meta + 1;

		if (isdigit(*p)) {
			char *after;
			len = (int)simple_strtoul(p, &after, 10);
			p = after;
		} else if (*p == '%') {
			if (*s++ != '%')
				return false;
			p++;
			continue;
		}
		if (argc >= MAX_OPT_ARGS)
			return false;

		args[argc].from = s;
		switch (*p++) {
		case 's': {
			size_t str_len = strlen(s);
			if (str_len == 0)
				return false;
			if (len == -1 || (size_t)len > str_len)
				len = (int)str_len;
			args[argc].to = s + len;
			break;
		}
		case 'd':
			simple_strtol(s, &args[argc].to, 0);
			goto num;
		case 'u':
			simple_strtoul(s, &args[argc].to, 0);
			goto num;
		case 'o':
			simple_strtoul(s, &args[argc].to, 8);
			goto num;
		case 'x':
			simple_strtoul(s, &args[argc].to, 16);
		num:
			if (args[argc].to == args[argc].from)
				return false;
			break;
		default:
			return false;
		}
		s = args[argc].to;
		argc++;
	}
}

int match_number(match_substring *s, int *result, int base)
{
	char buf[NUMBER_BUF_LEN];
	if (match_strlcpy(buf, s, NUMBER_BUF_LEN) >= NUMBER_BUF_LEN)
		return -ERANGE;
	char *endp;
	long val = simple_strtol(buf, &endp, base);
	if (endp == buf)
		return -EINVAL;
	*result = (int)val;
	return 0;
}
} // namespace

int match_token(char *s, const match_table_entry *table, match_substring args[])
{
	const match_table_entry *p;
	for (p = table; !match_one(s, p->pattern, args); p++)
		;
	return p->token;
}

size_t match_strlcpy(char *dest, const match_substring *src, size_t size)
{
	size_t ret = src->to - src->from;
	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dest, src->from, len);
		dest[len] = '\0';
	}
	return ret;
}

char *match_strdup(const match_substring *s)
{
	size_t len = s->to - s->from;
	char *p = static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));
	if (p) {
		memcpy(p, s->from, len);
		p[len] = '\0';
	}
	return p;
}

int match_int(match_substring *s, int *result) { return match_number(s, result, 0); }
int match_octal(match_substring *s, int *result) { return match_number(s, result, 8); }
int match_hex(match_substring *s, int *result) { return match_number(s, result, 16); }

int match_uint(match_substring *s, unsigned int *result)
{
	char buf[NUMBER_BUF_LEN];
	if (match_strlcpy(buf, s, NUMBER_BUF_LEN) >= NUMBER_BUF_LEN)
		return -ERANGE;
	return kstrtouint(buf, 10, result);
}

int match_u64(match_substring *s, u64 *result)
{
	char buf[NUMBER_BUF_LEN];
	if (match_strlcpy(buf, s, NUMBER_BUF_LEN) >= NUMBER_BUF_LEN)
		return -ERANGE;
	return kstrtou64(buf, 0, result);
}

bool match_wildcard(const char *pattern, const char *str)
{
	const char *s = str;
	const char *p = pattern;
	bool star = false;
	while (*s) {
		switch (*p) {
		case '?':
			s++;
			p++;
			break;
		case '*':
			star = true;
			str = s;
			if (!*++p)
				return true;
			pattern = p;
			break;
		default:
			if (*s == *p) {
				s++;
				p++;
			} else {
				if (!star)
					return false;
				str++;
				s = str;
				p = pattern;
			}
			break;
		}
	}
	if (*p == '*')
		++p;
	return !*p;
}
} // namespace vorix
