// Host stand-ins for the page-frame services of the data-movement library
// (see include/vorix/mm_lite.h). All weak: the page allocator's own host
// build replaces them when it is linked.
#include <atomic>
#include <mutex>
#include "data.h"
#include <cstdlib>
#include <cstring>
#include <vorix/bitmap.h>
#include <vorix/mm_lite.h>
#include <vorix/checksum.h>
#include <vorix/errno.h>
#include <vorix/uaccess.h>
#include <vorix/user_pages.h>
#include "shim.h"
#include "uaccess.h"

namespace vorix_shim {
// The fake user memory's fault ranges (tests/shim/uaccess.cpp).
bool user_byte_faults(const void *p);
} // namespace vorix_shim

namespace vorix {
__attribute__((weak)) page *mem_map;
__attribute__((weak)) unsigned long max_mapnr;
__attribute__((weak)) unsigned long host_direct_map_base;
} // namespace vorix

namespace vorix_shim {
namespace {
int local_depth;
std::atomic<long> in_use;
long pins;
unsigned long used_map[BITS_TO_LONGS(data_arena_pages)];
} // namespace
std::mutex arena_lock;

vorix::page *data_arena()
{
	if (!vorix::mem_map) {
		// Below 0xC0000000, so that the arena is user memory as well:
		// user pages handed out by reference or pin have page records.
		void *mem = user_arena_map(data_arena_user_base, data_arena_pages * 4096);
		if (!mem)
			std::abort();
		vorix::mem_map = static_cast<vorix::page *>(std::calloc(data_arena_pages, sizeof(vorix::page)));
		vorix::max_mapnr = data_arena_pages;
		vorix::host_direct_map_base = (unsigned long)mem;
	}
	return vorix::mem_map;
}
int kmap_local_depth() { return local_depth; }
long pinned_pages() { return pins; }
long arena_pages_in_use() { return in_use; }
} // namespace vorix_shim

namespace vorix {
__attribute__((weak)) bool PageHighMem(const page *p) { return (p->flags >> ZONES_PGSHIFT) == 2; }
__attribute__((weak)) void *page_address(const page *p) { return lowmem_page_address(p); }
__attribute__((weak)) void *kmap(page *p) { return lowmem_page_address(p); }
__attribute__((weak)) void kunmap(page *p) {}
__attribute__((weak)) void *kmap_local_page(page *p)
{
	vorix_shim::local_depth++;
	return lowmem_page_address(p);
}
__attribute__((weak)) void kunmap_local(const void *addr)
{
	if (--vorix_shim::local_depth < 0)
		std::abort();
}

__attribute__((weak)) page *__alloc_pages(gfp_t gfp, unsigned int order, int nid, void *nodemask)
{
	vorix_shim::data_arena();
	if (vorix_shim::allocation_should_fail())
		return nullptr;
	int pos;
	{
		// Tests of concurrent structures allocate from several threads.
		std::lock_guard<std::mutex> guard(vorix_shim::arena_lock);
		pos = bitmap_find_free_region(vorix_shim::used_map, vorix_shim::data_arena_pages, (int)order);
		if (pos < 0)
			return nullptr;
		vorix_shim::in_use += 1L << order;
	}
	page *p = &mem_map[pos];
	if (gfp & __GFP_ZERO)
		std::memset(lowmem_page_address(p), 0, 4096UL << order);
	return p;
}

__attribute__((weak)) void __free_pages(page *p, unsigned int order)
{
	std::lock_guard<std::mutex> guard(vorix_shim::arena_lock);
	bitmap_release_region(vorix_shim::used_map, (unsigned int)page_pfn(p), (int)order);
	vorix_shim::in_use -= 1L << order;
}

__attribute__((weak)) unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	page *p = __alloc_pages(gfp, order, 0, nullptr);
	return p ? (unsigned long)lowmem_page_address(p) : 0;
}

__attribute__((weak)) void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		__free_pages(kaddr_page((void *)addr), order);
}
} // namespace vorix

namespace vorix {
__attribute__((weak)) __wsum csum_partial(const void *buff, int len, __wsum sum)
{
	const unsigned char *p = static_cast<const unsigned char *>(buff);
	u64 s = sum;
	int k = 0;
	for (; k + 1 < len; k += 2)
		s += (u32)(p[k] | (p[k + 1] << 8));
	if (k < len)
		s += p[k];
	while (s >> 32)
		s = (s & 0xFFFFFFFFu) + (s >> 32);
	return (__wsum)s;
}

__attribute__((weak)) __wsum csum_partial_copy_generic(const void *src, void *dst, int len)
{
	if (__copy_user_ll(dst, src, (unsigned long)len))
		return 0;
	return csum_partial(dst, len, 0xFFFFFFFFu);
}

__attribute__((weak)) long copy_to_user_nofault(void __user *dst, const void *src, size_t size)
{
	if (!user_range_ok(dst, size))
		return -EFAULT;
	for (size_t k = 0; k < size; k++)
		if (vorix_shim::user_byte_faults((char *)dst + k))
			return -EFAULT;
	std::memcpy(dst, src, size);
	return 0;
}

__attribute__((weak)) unsigned long __copy_from_user_ll_nocache_nozero(void *to, const void __user *from,
									unsigned long n)
{
	return __copy_user_ll(to, from, n);
}

namespace {
size_t fault_in(const char __user *uaddr, size_t size)
{
	if (!user_range_ok(uaddr, size))
		return size;
	for (size_t k = 0; k < size; k++)
		if (vorix_shim::user_byte_faults(uaddr + k))
			return size - k;
	return 0;
}

int take_user_pages(unsigned long start, int nr_pages, page **pages, bool pin)
{
	unsigned long base = vorix_shim::data_arena_user_base;
	int k = 0;
	for (; k < nr_pages; k++) {
		unsigned long a = start + (unsigned long)k * PAGE_SIZE;
		if (a < base || a >= base + vorix_shim::data_arena_pages * PAGE_SIZE ||
		    vorix_shim::user_byte_faults((void *)a))
			break;
		pages[k] = kaddr_page((void *)a);
		page_ref_get(pages[k]);
		if (pin)
			vorix_shim::pins++;
	}
	return k ? k : -EFAULT;
}
} // namespace

__attribute__((weak)) size_t fault_in_readable(const char __user *uaddr, size_t size) { return fault_in(uaddr, size); }
__attribute__((weak)) size_t fault_in_safe_writeable(const char __user *uaddr, size_t size)
{
	return fault_in(uaddr, size);
}
__attribute__((weak)) int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, page **pages)
{
	return take_user_pages(start, nr_pages, pages, false);
}
__attribute__((weak)) int pin_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, page **pages)
{
	return take_user_pages(start, nr_pages, pages, true);
}
__attribute__((weak)) void unpin_user_page(page *p)
{
	__atomic_fetch_sub(&p->_refcount, 1, __ATOMIC_RELAXED);
	vorix_shim::pins--;
}
} // namespace vorix

namespace vorix {
// The tick counter, moved by the tests that need time.
__attribute__((weak)) volatile unsigned long jiffies;
} // namespace vorix

// Port space and read-copy-update for the hosts of the I/O accessors and the
// logical port registry (weak: the containers' RCU stand-ins win).
#include <asm/io.h>
#include <vorix/rcupdate.h>

namespace vorix_shim {
unsigned char host_ports[0x10000];
unsigned long host_port_reads;
} // namespace vorix_shim

namespace vorix {
__attribute__((weak)) u32 host_port_in(u16 port, int width)
{
	vorix_shim::host_port_reads++;
	u32 v = 0;
	for (int k = 0; k < width; k++)
		v |= (u32)vorix_shim::host_ports[(u16)(port + k)] << (8 * k);
	return v;
}
__attribute__((weak)) void host_port_out(u32 v, u16 port, int width)
{
	for (int k = 0; k < width; k++)
		vorix_shim::host_ports[(u16)(port + k)] = (u8)(v >> (8 * k));
}
__attribute__((weak)) void iounmap(volatile void *addr) {}
__attribute__((weak)) void __rcu_read_lock() {}
__attribute__((weak)) void __rcu_read_unlock() {}
__attribute__((weak)) void synchronize_rcu() {}
// Without readers a grace period has always passed: callbacks run at once.
__attribute__((weak)) void call_rcu(rcu_head *head, rcu_callback_t func)
{
	head->func = func;
	func(head);
}
__attribute__((weak)) void rcu_barrier() {}
} // namespace vorix

// Processors for the per-CPU code: all eight possible and online (tests
// set the masks they need).
#include <vorix/smp_lite.h>

namespace vorix {
__attribute__((weak)) cpumask __cpu_possible_mask = {{0xFF}};
__attribute__((weak)) cpumask __cpu_present_mask = {{0xFF}};
__attribute__((weak)) cpumask __cpu_online_mask = {{0xFF}};
__attribute__((weak)) cpumask __cpu_dying_mask = {{0}};
__attribute__((weak)) unsigned int nr_cpu_ids = 8;
} // namespace vorix


namespace vorix {
__attribute__((weak)) unsigned long get_zeroed_page(gfp_t gfp) { return __get_free_pages(gfp | __GFP_ZERO, 0); }
} // namespace vorix
