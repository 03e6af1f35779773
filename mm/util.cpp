// Memory utilities (see vorix/mm_util.h) and overcommit accounting.
//
// The committed-pages count is one atomic counter until per-CPU counters
// exist; the policy settings are plain words read without a lock.
#include <vorix/sched.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/mm.h>
#include <vorix/mm_util.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/slab.h>
#include <vorix/vmalloc.h>

namespace vorix {
int sysctl_overcommit_memory = OVERCOMMIT_GUESS;
int sysctl_overcommit_ratio = 50;
unsigned long sysctl_overcommit_kbytes;
unsigned long sysctl_user_reserve_kbytes = 131072;
unsigned long sysctl_admin_reserve_kbytes = 8192;
long total_swap_pages;

namespace {
long committed_pages;
ratelimit_state enough_memory_rs =
	RATELIMIT_STATE_INIT(enough_memory_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

size_t str_len(const char *s, size_t max)
{
	size_t n = 0;
	while (n < max && s[n])
		n++;
	return n;
}
} // namespace

char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = str_len(s, ~(size_t)0) + 1;
	char *d = (char *)kmalloc(len, gfp);
	if (d)
		__builtin_memcpy(d, s, len);
	return d;
}

const char *kstrdup_const(const char *s, gfp_t gfp)
{
	return is_kernel_rodata((unsigned long)s) ? s : kstrdup(s, gfp);
}

void kfree_const(const void *p)
{
	if (!is_kernel_rodata((unsigned long)p))
		kfree(p);
}

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = str_len(s, max);
	char *d = (char *)kmalloc(len + 1, gfp);
	if (d) {
		__builtin_memcpy(d, s, len);
		d[len] = 0;
	}
	return d;
}

void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *d = kmalloc(len, gfp);
	if (d)
		__builtin_memcpy(d, src, len);
	return d;
}

char *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	if (!s)
		return nullptr;
	char *d = (char *)kmalloc(len + 1, gfp);
	if (d) {
		__builtin_memcpy(d, s, len);
		d[len] = 0;
	}
	return d;
}

void *kmemdup_array(const void *src, size_t element_size, size_t count, gfp_t gfp)
{
	size_t bytes;
	if (__builtin_mul_overflow(element_size, count, &bytes))
		bytes = ~(size_t)0;
	return kmemdup(src, bytes, gfp);
}

void *kvmalloc_node(size_t size, gfp_t gfp, int node)
{
	gfp_t kmalloc_gfp = gfp;
	if (size > PAGE_SIZE) {
		kmalloc_gfp |= __GFP_NOWARN;
		if (!(kmalloc_gfp & __GFP_RETRY_MAYFAIL))
			kmalloc_gfp |= __GFP_NORETRY;
		kmalloc_gfp &= ~__GFP_NOFAIL;
	}
	void *p = kmalloc(size, kmalloc_gfp);
	if (p || size <= PAGE_SIZE)
		return p;
	if (!(gfp & __GFP_DIRECT_RECLAIM))
		return nullptr;
	if (size > 0x7fffffffu) {
		WARN_ON_ONCE(!(gfp & __GFP_NOWARN));
		return nullptr;
	}
	return vmalloc_area_alloc_core(size, 1, (unsigned long)high_memory + (8ul << 20), 0xfeffe000ul, gfp,
				       0x163, VM_F_ALLOW_HUGE, node, __builtin_return_address(0));
}

void kvfree(const void *addr)
{
	if (is_vmalloc_addr(addr))
		vfree(addr);
	else
		kfree(addr);
}

void kvfree_sensitive(const void *addr, size_t len)
{
	if ((unsigned long)addr > 16) {
		__builtin_memset((void *)addr, 0, len);
		asm volatile("" ::"r"(addr) : "memory");
		kvfree(addr);
	}
}

void *kvrealloc(const void *p, size_t old_size, size_t new_size, gfp_t gfp)
{
	if (new_size <= old_size)
		return (void *)p;
	void *n = kvmalloc(new_size, gfp);
	if (!n)
		return nullptr;
	if (p)
		__builtin_memcpy(n, p, old_size);
	kvfree(p);
	return n;
}

void *kvmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *d = kvmalloc(len, gfp);
	if (d)
		__builtin_memcpy(d, src, len);
	return d;
}

void *__vmalloc_array(size_t n, size_t size, gfp_t gfp)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return __vmalloc(bytes, gfp);
}
void *vmalloc_array(size_t n, size_t size) { return __vmalloc_array(n, size, GFP_KERNEL); }
void *__vcalloc(size_t n, size_t size, gfp_t gfp) { return __vmalloc_array(n, size, gfp | __GFP_ZERO); }
void *vcalloc(size_t n, size_t size) { return __vcalloc(n, size, GFP_KERNEL); }

void mem_dump_obj(void *object)
{
	const char *type;
	if (is_vmalloc_addr(object))
		type = "vmalloc memory";
	else if (virt_addr_valid(object))
		type = "non-slab/vmalloc memory";
	else if (!object)
		type = "NULL pointer";
	else if (object == ZERO_SIZE_PTR)
		type = "zero-size pointer";
	else
		type = "non-paged memory";
	printk(KERN_CONT " %s\n", type);
}

unsigned long commit_limit()
{
	unsigned long allowed;
	if (sysctl_overcommit_kbytes)
		allowed = sysctl_overcommit_kbytes >> (PAGE_SHIFT - 10);
	else
		allowed = (unsigned long)_totalram_pages * sysctl_overcommit_ratio / 100;
	return allowed + total_swap_pages;
}

unsigned long vm_memory_committed()
{
	long v = __atomic_load_n(&committed_pages, __ATOMIC_RELAXED);
	return v < 0 ? 0 : v;
}

void vm_unacct_memory(long pages) { __atomic_fetch_sub(&committed_pages, pages, __ATOMIC_RELAXED); }

int __vm_enough_memory(unsigned long mm_total_vm, long pages, bool cap_sys_admin)
{
	long committed = __atomic_add_fetch(&committed_pages, pages, __ATOMIC_RELAXED);
	if (sysctl_overcommit_memory == OVERCOMMIT_ALWAYS)
		return 0;
	if (sysctl_overcommit_memory == OVERCOMMIT_GUESS) {
		if (pages <= _totalram_pages + total_swap_pages)
			return 0;
	} else {
		long allowed = commit_limit();
		if (!cap_sys_admin)
			allowed -= sysctl_admin_reserve_kbytes >> (PAGE_SHIFT - 10);
		if (mm_total_vm) {
			long reserve = sysctl_user_reserve_kbytes >> (PAGE_SHIFT - 10);
			long share = mm_total_vm / 32;
			allowed -= share < reserve ? share : reserve;
		}
		if (committed < allowed)
			return 0;
	}
	if (__ratelimit(&enough_memory_rs))
		printk(KERN_WARNING "%s: pid: %d, comm: %s, not enough memory for the allocation\n",
		       "__vm_enough_memory", task_pid_nr(current), current->comm);
	vm_unacct_memory(pages);
	return -ENOMEM;
}
} // namespace vorix
