// Cutting a command string into an argument vector. One allocation holds
// the copy of the string (kept in the entry just before the first
// argument), a second the vector, which a null pointer ends.
#include <vorix/parser.h>
#include <vorix/ctype.h>
#include <vorix/slab.h>
#include <vorix/string.h>

namespace vorix {
namespace {
constexpr size_t ARGV_COPY_MAX = (4u << 20) - 1;

int count_argc(const char *str)
{
	int count = 0;
	for (bool was_space = true; *str; str++) {
		if (isspace(*str)) {
			was_space = true;
		} else if (was_space) {
			was_space = false;
			count++;
		}
	}
	return count;
}
} // namespace

char **argv_split(gfp_t gfp, const char *str, int *argcp)
{
	size_t len = strnlen(str, ARGV_COPY_MAX);
	char *argv_str = static_cast<char *>(kmalloc(len + 1, gfp));
	if (!argv_str)
		return nullptr;
	memcpy(argv_str, str, len);
	argv_str[len] = '\0';

	int argc = count_argc(argv_str);
	char **argv = static_cast<char **>(kmalloc_array((size_t)argc + 2, sizeof(*argv), gfp));
	if (!argv) {
		kfree(argv_str);
		return nullptr;
	}
	*argv = argv_str;
	char **argv_ret = ++argv;
	for (bool was_space = true; *argv_str; argv_str++) {
		if (isspace(*argv_str)) {
			was_space = true;
			*argv_str = '\0';
		} else if (was_space) {
			was_space = false;
			*argv++ = argv_str;
		}
	}
	*argv = nullptr;
	if (argcp)
		*argcp = argc;
	return argv_ret;
}

void argv_free(char **argv)
{
	argv--;
	kfree(argv[0]);
	kfree(argv);
}
} // namespace vorix
