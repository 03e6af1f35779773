// The strict integer parsers over text in user memory: copy into a stack
// buffer sized for the target, terminate, parse. A text longer than the
// buffer is refused (-EINVAL) rather than cut and parsed by its prefix,
// which would turn "40000000000" into a silent partial success. Booleans
// are the exception (below).
#include <vorix/kstrtox.h>
#include <vorix/errno.h>

namespace vorix {
namespace {
// N is the target's bit count plus 2 (3 for booleans).
template <size_t N, typename T, typename F>
int from_user(const char __user *s, size_t count, F parse, T *res)
{
	char buf[N + 1];
	if (count > N)
		return -EINVAL;
	if (copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = '\0';
	return parse(buf, res);
}
} // namespace

#define KSTRTO_FROM_USER(name, bits, type, parser) \
	int name(const char __user *s, size_t count, unsigned int base, type *res) \
	{ \
		return from_user<bits + 2>(s, count, [base](const char *b, type *r) { return parser(b, base, r); }, res); \
	}

KSTRTO_FROM_USER(kstrtoull_from_user, 64, unsigned long long, kstrtoull)
KSTRTO_FROM_USER(kstrtoll_from_user, 64, long long, kstrtoll)
KSTRTO_FROM_USER(kstrtoul_from_user, 32, unsigned long, kstrtoul)
KSTRTO_FROM_USER(kstrtol_from_user, 32, long, kstrtol)
KSTRTO_FROM_USER(kstrtouint_from_user, 32, unsigned int, kstrtouint)
KSTRTO_FROM_USER(kstrtoint_from_user, 32, int, kstrtoint)
KSTRTO_FROM_USER(kstrtou16_from_user, 16, u16, kstrtou16)
KSTRTO_FROM_USER(kstrtos16_from_user, 16, s16, kstrtos16)
KSTRTO_FROM_USER(kstrtou8_from_user, 8, u8, kstrtou8)
KSTRTO_FROM_USER(kstrtos8_from_user, 8, s8, kstrtos8)

// kstrtobool decides on the first two characters and ignores the rest by
// definition ("true\n" is true), so for booleans a longer text is cut.
int kstrtobool_from_user(const char __user *s, size_t count, bool *res)
{
	if (count > 3)
		count = 3;
	return from_user<3>(s, count, [](const char *b, bool *r) { return kstrtobool(b, r); }, res);
}
} // namespace vorix
