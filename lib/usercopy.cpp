// Checked user-memory access (interface in vorix/uaccess.h).
//
// The copies check the user range, then hand the bytes to the x86 copy
// primitive; a partial copy from user space zero-fills what it could not
// copy, so the caller never sees stale kernel data. The string scanners
// read user memory a 32-bit word at a time and find a zero byte with
// (w - 0x01010101) & ~w & 0x80808080; a word that faults because it reaches
// into an unmapped page past the string's end falls back to bytes.
#include <vorix/uaccess.h>
#include <vorix/errno.h>
#include <vorix/string.h>

namespace vorix {
namespace {
constexpr u32 ONES = 0x01010101u, HIGHS = 0x80808080u;
inline u32 has_zero(u32 w) { return (w - ONES) & ~w & HIGHS; }
// The bytes before the first zero byte, the rest cleared.
inline u32 zero_bytemask(u32 d) { return ((d - 1) & ~d) >> 7; }
// Index 0..3 of the first zero byte, from the byte mask.
inline unsigned int zero_index(u32 mask) { return (((s32)(mask + 0x00FF0001u)) >> 23) & mask; }
} // namespace

unsigned long _copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (!user_range_ok(to, n))
		return n;
	return __copy_user_ll(to, from, n);
}

unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n)
{
	unsigned long res = n;
	if (user_range_ok(from, n)) {
		barrier_nospec();
		res = __copy_user_ll(to, from, n);
	}
	if (res)
		memset(static_cast<char *>(to) + (n - res), 0, res);
	return res;
}

int check_zeroed_user(const void __user *from, size_t size)
{
	if (!size)
		return 1;
	unsigned int align = (uintptr_t)from & 3;
	size += align;
	from = static_cast<const char *>(from) - align;
	if (!user_range_ok(from, size))
		return -EFAULT;

	u32 val;
	if (__get_user_word_nocheck(&val, from))
		return -EFAULT;
	if (align)
		val &= ~0u << (8 * align);
	while (size > 4) {
		if (val)
			return 0;
		from = static_cast<const char *>(from) + 4;
		size -= 4;
		if (__get_user_word_nocheck(&val, from))
			return -EFAULT;
	}
	if (size < 4)
		val &= ~(~0u << (8 * size));
	return val == 0;
}

long strncpy_from_user(char *dst, const char __user *src, long count)
{
	if (count <= 0)
		return 0;
	unsigned long addr = (unsigned long)src;
	if (addr >= TASK_SIZE)
		return -EFAULT;
	unsigned long max = TASK_SIZE - addr;
	if ((unsigned long)count < max)
		max = count;

	long res = 0;
	while (max >= 4) {
		u32 c;
		// A word that faults may reach past the string's end into an
		// unmapped page: finish byte by byte from here.
		if (__get_user_word_nocheck(&c, src + res))
			break;
		u32 d = has_zero(c);
		if (d) {
			u32 mask = zero_bytemask(d);
			u32 w = c & mask;
			memcpy(dst + res, &w, 4);
			return res + zero_index(mask);
		}
		memcpy(dst + res, &c, 4);
		res += 4;
		max -= 4;
	}
	while (max) {
		u8 c;
		if (__get_user_byte_nocheck(&c, src + res))
			return -EFAULT;
		dst[res] = c;
		if (!c)
			return res;
		res++;
		max--;
	}
	// No terminator within count bytes is a full copy; running into the
	// end of user space first is a fault.
	if (res >= count)
		return res;
	return -EFAULT;
}

long strnlen_user(const char __user *src, long count)
{
	unsigned long addr = (unsigned long)src;
	if (count <= 0 || addr >= TASK_SIZE)
		return 0;
	unsigned long max = TASK_SIZE - addr;
	if ((unsigned long)count < max)
		max = count;

	unsigned int align = addr & 3;
	const char __user *base = src - align;
	unsigned long last = (max + align - 1) & ~3ul;
	for (unsigned long off = 0;; off += 4) {
		u32 c;
		if (__get_user_word_nocheck(&c, base + off))
			return 0;
		// Bytes before the string must never count as a terminator.
		if (off == 0 && align)
			c |= ~(~0u << (8 * align));
		u32 d = has_zero(c);
		if (d)
			return off - align + zero_index(zero_bytemask(d)) + 1;
		if (off == last)
			break;
	}
	unsigned long seen = last + 4 - align;
	if (seen >= (unsigned long)count)
		return count + 1;
	return 0;
}
} // namespace vorix
