// Number texts to integers.
//
// The strict family (kstrto*) takes the whole text as one number, one
// trailing line feed allowed: -EINVAL for junk, -ERANGE for a value that
// does not fit; the result is written only on success. The unchecked
// family (simple_strto*) parses a prefix, reports where it stopped and never
// fails. Both share the radix detector and digit accumulator below.
#pragma once
#include <vorix/compiler.h>
#include <vorix/types.h>
#include <vorix/uaccess.h>

namespace vorix {
// The accumulator's result: characters consumed in the low 31 bits, and
// this bit when the value overflowed 64 bits.
constexpr unsigned int KSTRTOX_OVERFLOW = 1u << 31;

const char *parse_integer_radix(const char *s, unsigned int *base);
unsigned int parse_integer_digits_limit(const char *s, unsigned int base, u64 *res, size_t max_chars);
unsigned int parse_integer_digits(const char *s, unsigned int base, u64 *res);

[[nodiscard]] int kstrtoull(const char *s, unsigned int base, unsigned long long *res);
[[nodiscard]] int kstrtoll(const char *s, unsigned int base, long long *res);
[[nodiscard]] int _kstrtoul(const char *s, unsigned int base, unsigned long *res);
[[nodiscard]] int _kstrtol(const char *s, unsigned int base, long *res);
[[nodiscard]] int kstrtouint(const char *s, unsigned int base, unsigned int *res);
[[nodiscard]] int kstrtoint(const char *s, unsigned int base, int *res);
[[nodiscard]] int kstrtou16(const char *s, unsigned int base, u16 *res);
[[nodiscard]] int kstrtos16(const char *s, unsigned int base, s16 *res);
[[nodiscard]] int kstrtou8(const char *s, unsigned int base, u8 *res);
[[nodiscard]] int kstrtos8(const char *s, unsigned int base, s8 *res);
[[nodiscard]] int kstrtobool(const char *s, bool *res);
[[nodiscard]] inline int kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return _kstrtoul(s, base, res);
}
[[nodiscard]] inline int kstrtol(const char *s, unsigned int base, long *res)
{
	return _kstrtol(s, base, res);
}
[[nodiscard]] inline int kstrtou64(const char *s, unsigned int base, u64 *res)
{
	return kstrtoull(s, base, reinterpret_cast<unsigned long long *>(res));
}
[[nodiscard]] inline int kstrtos64(const char *s, unsigned int base, s64 *res)
{
	return kstrtoll(s, base, reinterpret_cast<long long *>(res));
}
[[nodiscard]] inline int kstrtou32(const char *s, unsigned int base, u32 *res)
{
	return kstrtouint(s, base, res);
}
[[nodiscard]] inline int kstrtos32(const char *s, unsigned int base, s32 *res)
{
	return kstrtoint(s, base, res);
}

// From user memory: the text must fit the form's buffer (the target's bit
// count plus 2 bytes; 3 for booleans), else -EINVAL; -EFAULT on a fault.
[[nodiscard]] int kstrtoull_from_user(const char __user *s, size_t count, unsigned int base, unsigned long long *res);
[[nodiscard]] int kstrtoll_from_user(const char __user *s, size_t count, unsigned int base, long long *res);
[[nodiscard]] int kstrtoul_from_user(const char __user *s, size_t count, unsigned int base, unsigned long *res);
[[nodiscard]] int kstrtol_from_user(const char __user *s, size_t count, unsigned int base, long *res);
[[nodiscard]] int kstrtouint_from_user(const char __user *s, size_t count, unsigned int base, unsigned int *res);
[[nodiscard]] int kstrtoint_from_user(const char __user *s, size_t count, unsigned int base, int *res);
[[nodiscard]] int kstrtou16_from_user(const char __user *s, size_t count, unsigned int base, u16 *res);
[[nodiscard]] int kstrtos16_from_user(const char __user *s, size_t count, unsigned int base, s16 *res);
[[nodiscard]] int kstrtou8_from_user(const char __user *s, size_t count, unsigned int base, u8 *res);
[[nodiscard]] int kstrtos8_from_user(const char __user *s, size_t count, unsigned int base, s8 *res);
[[nodiscard]] int kstrtobool_from_user(const char __user *s, size_t count, bool *res);

unsigned long long simple_strtoull_limit(const char *cp, size_t max_chars, char **endp, unsigned int base);
unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long long simple_strtoll(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);
} // namespace vorix
