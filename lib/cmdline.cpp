// Boot-parameter helpers: integer lists with ranges ("1,3-5,7"), sizes with
// binary suffixes ("64k"), cutting the next name=value off a command line,
// and membership in a comma-separated list. They work in place and never
// allocate, except parse_int_array_user.
#include <vorix/parser.h>
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/kstrtox.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/string_helpers.h>

namespace vorix {
int get_option(char **str, int *pint)
{
	char *cur = *str;
	int value;
	if (!cur || !*cur)
		return 0;
	if (*cur == '-')
		value = -(int)simple_strtoull(++cur, str, 0);
	else
		value = (int)simple_strtoull(cur, str, 0);
	if (pint)
		*pint = value;
	if (cur == *str)
		return 0;
	if (**str == ',') {
		(*str)++;
		return 2;
	}
	if (**str == '-')
		return 3;
	return 1;
}

char *get_options(const char *str, int nints, int *ints)
{
	bool counting = nints == 0;
	char *cur = const_cast<char *>(str);
	int i = 1;
	while (i < nints || counting) {
		int *pint = counting ? ints : ints + i;
		int res = get_option(&cur, pint);
		if (res == 0)
			break;
		if (res == 3) {
			// A range lower-upper: lower .. upper - 1 here, upper as
			// the next value.
			int lower = *pint;
			cur++;
			long long upper = simple_strtol(cur, nullptr, 0);
			if (upper < lower)
				break;
			long long count = upper - lower;
			if (!counting) {
				if (count > nints - i)
					count = nints - i;
				for (int k = 0; k < count; k++)
					ints[i + k] = lower + k;
			}
			i += (int)count;
			continue;
		}
		i++;
		if (res == 1)
			break;
	}
	ints[0] = i - 1;
	return cur;
}

unsigned long long memparse(const char *ptr, char **retptr)
{
	char *endptr;
	unsigned long long ret = simple_strtoull(ptr, &endptr, 0);
	switch (*endptr) {
	case 'E': case 'e':
		ret <<= 10;
		[[fallthrough]];
	case 'P': case 'p':
		ret <<= 10;
		[[fallthrough]];
	case 'T': case 't':
		ret <<= 10;
		[[fallthrough]];
	case 'G': case 'g':
		ret <<= 10;
		[[fallthrough]];
	case 'M': case 'm':
		ret <<= 10;
		[[fallthrough]];
	case 'K': case 'k':
		ret <<= 10;
		endptr++;
		[[fallthrough]];
	default:
		break;
	}
	if (retptr)
		*retptr = endptr;
	return ret;
}

char *next_arg(char *args, char **param, char **val)
{
	unsigned int i, equals = 0;
	bool in_quote = false, quoted = false;

	if (*args == '"') {
		args++;
		in_quote = true;
		quoted = true;
	}
	for (i = 0; args[i]; i++) {
		if (isspace(args[i]) && !in_quote)
			break;
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		args[equals] = '\0';
		*val = args + equals + 1;
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';

	if (args[i]) {
		args[i] = '\0';
		args += i + 1;
	} else {
		args += i;
	}
	return skip_spaces(args);
}

bool option_in_list(const char *list, const char *option)
{
	size_t len = strlen(option);
	while (*list) {
		if (!strncmp(list, option, len)) {
			list += len;
			if (!*list || *list == ',')
				return true;
		}
		while (*list && *list != ',')
			list++;
		if (*list == ',')
			list++;
	}
	return false;
}

int parse_int_array_user(const char __user *from, size_t count, int **array)
{
	// The text is copied and terminated; a count that cannot be
	// terminated is refused before any allocation.
	if (count == (size_t)-1)
		return -EINVAL;
	char *buf = static_cast<char *>(kmalloc(count + 1, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	int ret = 0;
	if (copy_from_user(buf, from, count)) {
		ret = -EFAULT;
		goto out;
	}
	buf[count] = '\0';
	{
		int nints;
		get_options(buf, 0, &nints);
		if (!nints) {
			ret = -ENOENT;
			goto out;
		}
		int *ints = static_cast<int *>(kcalloc(nints + 1, sizeof(*ints), GFP_KERNEL));
		if (!ints) {
			ret = -ENOMEM;
			goto out;
		}
		get_options(buf, nints + 1, ints);
		*array = ints;
	}
out:
	kfree(buf);
	return ret;
}
} // namespace vorix
