// Host stand-ins for the x86 user-copy primitives: byte-wise copies that
// stop at the first byte of a range the test marked as faulting.
#include "uaccess.h"
#include <sys/mman.h>
#include <cstring>
#include <vector>
#include <vorix/errno.h>
#include <vorix/uaccess.h>

namespace vorix_shim {
namespace {
struct range {
	unsigned long start, end;
};
std::vector<range> &faults()
{
	static std::vector<range> f;
	return f;
}
} // namespace

void user_fault_add(const void *start, size_t len)
{
	faults().push_back({(unsigned long)start, (unsigned long)start + len});
}
void user_fault_clear() { faults().clear(); }

bool user_byte_faults(const void *p)
{
	unsigned long a = (unsigned long)p;
	for (auto &r : faults())
		if (a >= r.start && a < r.end)
			return true;
	return false;
}

void *user_arena_map(unsigned long addr, size_t len)
{
	void *p = mmap((void *)addr, len, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
	if (p == MAP_FAILED || p != (void *)addr)
		return nullptr;
	return p;
}
void user_arena_unmap(void *p, size_t len) { munmap(p, len); }
} // namespace vorix_shim

namespace vorix {
unsigned long __copy_user_ll(void *to, const void *from, unsigned long n)
{
	auto *d = static_cast<unsigned char *>(to);
	auto *s = static_cast<const unsigned char *>(from);
	for (unsigned long i = 0; i < n; i++) {
		if (vorix_shim::user_byte_faults(s + i) || vorix_shim::user_byte_faults(d + i))
			return n - i;
		d[i] = s[i];
	}
	return 0;
}

unsigned long clear_user(void __user *to, unsigned long n)
{
	if (!user_range_ok(to, n))
		return n;
	auto *d = static_cast<unsigned char *>(to);
	for (unsigned long i = 0; i < n; i++) {
		if (vorix_shim::user_byte_faults(d + i))
			return n - i;
		d[i] = 0;
	}
	return 0;
}

int __get_user_word_nocheck(u32 *val, const void __user *addr)
{
	auto *p = static_cast<const unsigned char *>(addr);
	for (int i = 0; i < 4; i++)
		if (vorix_shim::user_byte_faults(p + i))
			return -EFAULT;
	std::memcpy(val, p, 4);
	return 0;
}

int __get_user_byte_nocheck(u8 *val, const void __user *addr)
{
	if (vorix_shim::user_byte_faults(addr))
		return -EFAULT;
	*val = *static_cast<const unsigned char *>(addr);
	return 0;
}
} // namespace vorix
