// In-kernel tests of the memory core ("ktest=mm"): all of memory at every
// order through the direct map or local high-memory mappings, kmalloc(0),
// a 16 MiB vmalloc, kmalloc/kfree storms, kfree of foreign memory, and
// the fast-path microbenchmarks in TSC cycles.
#include "slab.h"
#include <vorix/preempt.h>
#include <vorix/highmem.h>
#include <vorix/ktest.h>
#include <vorix/percpu.h>
#include <vorix/vmalloc.h>

namespace vorix {
namespace {
inline u64 rdtsc()
{
	u32 lo, hi;
	asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return ((u64)hi << 32) | lo;
}

void drain_all() { pcp_drain_local(nullptr); }

void all_memory_at_every_order(ktest *t)
{
	drain_all();
	unsigned long before = nr_free_pages();
	const gfp_t gfp = GFP_HIGHUSER | __GFP_MEMALLOC | __GFP_NOWARN;
	for (unsigned int order = 0; order <= MAX_ORDER; order++) {
		LIST_HEAD(got);
		unsigned long blocks = 0, bad = 0, high = 0;
		while (page *p = alloc_pages(gfp, order)) {
			list_add(&p->lru, &got);
			blocks++;
			// Every frame at order 0; the first and last frame of each block
			// above (the frames between were all checked at order 0).
			for (unsigned long i = 0; i < (1ul << order); i += i || order == 0 ? 1 : (1ul << order) - 1) {
				page *f = p + i;
				unsigned long *w = (unsigned long *)kmap_local_page(f);
				high += PageHighMem(f);
				w[0] = page_pfn(f);
				w[1023] = ~page_pfn(f);
				kunmap_local(w);
			}
		}
		// Every frame still holds its own pattern: no frame was handed out twice.
		list_head *pos;
		list_for_each(pos, &got) {
			page *p = list_entry(pos, page, lru);
			for (unsigned long i = 0; i < (1ul << order); i += i || order == 0 ? 1 : (1ul << order) - 1) {
				page *f = p + i;
				unsigned long *w = (unsigned long *)kmap_local_page(f);
				bad += w[0] != page_pfn(f) || w[1023] != ~page_pfn(f);
				kunmap_local(w);
			}
		}
		KTEST_EXPECT(t, bad == 0);
		KTEST_EXPECT(t, blocks > 0);
		while (!list_empty(&got)) {
			page *p = list_entry(got.next, page, lru);
			list_del(&p->lru);
			__free_pages(p, order);
		}
		drain_all();
		KTEST_EXPECT(t, nr_free_pages() == before);
		printk(KERN_INFO "mm: order %u: %lu blocks (%lu high-memory frames), free %lu of %lu\n", order,
		       blocks, high, nr_free_pages(), before);
	}
}

void kmalloc_zero_is_the_special_pointer(ktest *t)
{
	void *p = kmalloc(0, GFP_KERNEL);
	KTEST_EXPECT(t, p == ZERO_SIZE_PTR);
	KTEST_EXPECT(t, (unsigned long)p == 16);
	KTEST_EXPECT(t, ksize(p) == 0);
	kfree(p);
}

void vmalloc_16m_written_and_verified(ktest *t)
{
	const unsigned long size = 16ul << 20;
	drain_all();
	unsigned long before = nr_free_pages();
	u32 *v = (u32 *)vmalloc(size);
	KTEST_EXPECT(t, v != nullptr);
	if (!v)
		return;
	KTEST_EXPECT(t, is_vmalloc_addr(v));
	for (unsigned long i = 0; i < size / 4; i += 16)
		v[i] = i * 2654435761u;
	unsigned long bad = 0;
	for (unsigned long i = 0; i < size / 4; i += 16)
		bad += v[i] != i * 2654435761u;
	// Each page is the frame the page table says.
	for (unsigned long off = 0; off < size; off += PAGE_SIZE) {
		page *p = vmalloc_to_page((char *)v + off);
		u32 *w = (u32 *)kmap_local_page(p);
		bad += w[0] != (off / 4) * 2654435761u;
		kunmap_local(w);
	}
	KTEST_EXPECT(t, bad == 0);
	vfree(v);
	drain_all();
	KTEST_EXPECT(t, nr_free_pages() >= before - 8); // page tables stay
}

void in_use_counts(unsigned long *out, int max)
{
	int i = 0;
	list_head *pos;
	list_for_each(pos, &slab_cache_list) {
		kmem_cache *s = list_entry(pos, kmem_cache, cache_link);
		slab_flush_cpu(s, 0);
		slab_info info;
		slab_get_info(s, &info);
		if (i < max)
			out[i++] = info.active_objs;
	}
}

void kmalloc_storms_leave_counts(ktest *t)
{
	static unsigned long before[128], after[128];
	static void *live[4096];
	in_use_counts(before, 128);
	u32 seed = 12345;
	auto rnd = [&seed]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
	unsigned int n = 0;
	for (int round = 0; round < 40000; round++) {
		if (n < 4096 && (n == 0 || rnd() % 3)) {
			size_t size = 1 + rnd() % (rnd() % 8 ? 512 : 12000);
			void *p = kmalloc(size, GFP_KERNEL);
			KTEST_EXPECT(t, p != nullptr);
			if (!p)
				break;
			__builtin_memset(p, 0x5a, size);
			live[n++] = p;
		} else {
			unsigned int i = rnd() % n;
			kfree(live[i]);
			live[i] = live[--n];
		}
	}
	while (n)
		kfree(live[--n]);
	in_use_counts(after, 128);
	bool same = true;
	for (int i = 0; i < 128; i++)
		same &= before[i] == after[i];
	KTEST_EXPECT(t, same);
}

void kfree_of_foreign_memory_is_refused(ktest *t)
{
	drain_all();
	page *pg = alloc_pages(GFP_KERNEL, 0);
	char *obj = (char *)kmalloc(64, GFP_KERNEL);
	drain_all();
	unsigned long before = nr_free_pages();
	int local;
	kfree(page_address(pg)); // a page no one kmalloc'ed
	kfree(obj + 4);          // inside an object
	kfree(&local);           // not in the direct map
	drain_all();
	KTEST_EXPECT(t, nr_free_pages() == before);
	KTEST_EXPECT(t, page_ref_count(pg) == 1);
	kfree(obj);
	__free_pages(pg, 0);
}

// A kfree'd object's old bytes: cleared at once with init_on_free (all
// but the link word, which goes when the object is handed out again),
// cleared on the way out with init_on_alloc, and back unchanged when
// neither switch is on.
void kmalloc_objects_follow_init_switches(ktest *t)
{
	const kmem_cache *s = kmalloc_caches[KMALLOC_NORMAL][6];
	const u32 link = s->free_pointer_offset;
	KTEST_EXPECT(t, s->object_size == 64 && link + 4 <= 64);
	auto stale = [link](const u8 *o, bool skip_link) {
		unsigned int n = 0;
		for (u32 i = 0; i < 64; i++)
			n += o[i] == 0xa5 && !(skip_link && i >= link && i < link + 4);
		return n;
	};
	u8 *p = (u8 *)kmalloc(64, GFP_KERNEL);
	KTEST_EXPECT(t, p != nullptr);
	if (!p)
		return;
	__builtin_memset(p, 0xa5, 64);
	kfree(p);
	KTEST_EXPECT(t, stale(p, true) == (init_on_free ? 0u : 60u));
	u8 *q = (u8 *)kmalloc(64, GFP_KERNEL);
	KTEST_EXPECT(t, q == p);
	unsigned int left = stale(q, false);
	KTEST_EXPECT(t, (init_on_alloc || init_on_free) ? left == 0 : left >= 60);
	kfree(q);
}

void percpu_objects_per_cpu(ktest *t)
{
	int *a = (int *)__alloc_percpu(sizeof(int), 4);
	char *b = (char *)__alloc_percpu(1, 1);
	u64 *c = (u64 *)__alloc_percpu(sizeof(u64), 64);
	KTEST_EXPECT(t, a && b && c);
	if (!a || !b || !c)
		return;
	KTEST_EXPECT(t, ((unsigned long)per_cpu_ptr(c, 0) & 63) == 0);
	KTEST_EXPECT(t, (char *)b - (char *)a == 4); // one byte takes 4, at a 4-byte boundary
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		KTEST_EXPECT(t, *per_cpu_ptr(a, cpu) == 0 && *per_cpu_ptr(c, cpu) == 0);
		*per_cpu_ptr(a, cpu) = cpu + 1;
	}
	preempt_disable();
	KTEST_EXPECT(t, *this_cpu_ptr(a) == (int)smp_processor_id() + 1);
	preempt_enable();
	free_percpu(b);
	char *b2 = (char *)__alloc_percpu(1, 1);
	KTEST_EXPECT(t, b2 == b); // the freed slot is found again
	KTEST_EXPECT(t, __alloc_percpu_gfp(32769, 4, GFP_KERNEL | __GFP_NOWARN) == nullptr);
	KTEST_EXPECT(t, __alloc_percpu_gfp(16, 8192, GFP_KERNEL | __GFP_NOWARN) == nullptr);
	KTEST_EXPECT(t, __alloc_percpu_gfp(16, 12, GFP_KERNEL | __GFP_NOWARN) == nullptr);
	free_percpu(a);
	free_percpu(b2);
	free_percpu(c);
	free_percpu(nullptr);
}

DEFINE_PER_CPU(int, percpu_probe);

// More per-CPU memory than the first chunk holds: new chunks on kernel
// virtual areas, every CPU's copy written and read back, and after the
// frees the first chunk's free bytes and the chunk count come back (the
// balance work keeps at most one spare free chunk).
void percpu_beyond_first_chunk(ktest *t)
{
	constexpr int N = 96;
	constexpr size_t SIZE = 2048;
	static void *objs[N];
	unsigned long can = 0, probe = (unsigned long)per_cpu_ptr(&percpu_probe, 0);
	KTEST_EXPECT(t, percpu_address_is_static(probe, &can) && can == probe);
	KTEST_EXPECT(t, (percpu_addr_to_phys((void *)probe) & ~PAGE_MASK) == (probe & ~PAGE_MASK));
	percpu_balance_flush();
	percpu_stats before, peak, after;
	percpu_stats_get(&before);
	for (int round = 0; round < 2; round++) {
		bool ok = true;
		for (int i = 0; i < N; i++) {
			objs[i] = __alloc_percpu(SIZE, 64);
			ok = ok && objs[i] && !((unsigned long)objs[i] & 63);
			if (!objs[i])
				break;
			for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
				u8 *p = (u8 *)per_cpu_ptr(objs[i], cpu);
				for (size_t b = 0; b < SIZE; b++)
					ok = ok && !p[b];
				__builtin_memset(p, i + 1 + cpu, SIZE);
			}
		}
		KTEST_EXPECT(t, ok);
		if (!ok)
			return;
		percpu_stats_get(&peak);
		KTEST_EXPECT(t, peak.nr_chunks >= before.nr_chunks + 3); // 192 KiB over 28 KiB
		for (int i = 0; i < N; i++)
			for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
				u8 *p = (u8 *)per_cpu_ptr(objs[i], cpu);
				for (size_t b = 0; b < SIZE; b++)
					ok = ok && p[b] == (u8)(i + 1 + cpu);
			}
		KTEST_EXPECT(t, ok);
		void *last = per_cpu_ptr(objs[N - 1], 0);
		KTEST_EXPECT(t, percpu_addr_to_phys(last) == (vmalloc_to_pfn(last) << PAGE_SHIFT) +
								  ((unsigned long)last & ~PAGE_MASK));
		KTEST_EXPECT(t, !percpu_address_is_static((unsigned long)last, nullptr));
		for (int i = 0; i < N; i++)
			free_percpu(objs[i]);
		percpu_balance_flush();
		percpu_stats_get(&after);
		unsigned long spare = after.nr_chunks - before.nr_chunks;
		KTEST_EXPECT(t, after.nr_chunks >= before.nr_chunks && spare <= 1);
		KTEST_EXPECT(t, after.free_bytes == before.free_bytes + spare * peak.unit_size);
	}
}

bool contains(const char *hay, const char *needle)
{
	for (; *hay; hay++) {
		const char *h = hay, *n = needle;
		while (*n && *h == *n)
			h++, n++;
		if (!*n)
			return true;
	}
	return false;
}

void slabinfo_lists_every_cache(ktest *t)
{
	static char buf[16384];
	size_t n = slabinfo_show(buf, sizeof(buf));
	KTEST_EXPECT(t, n > 0 && n < sizeof(buf) - 1);
	KTEST_EXPECT(t, contains(buf, "slabinfo - version: 2.1\n# name            <active_objs>"));
	KTEST_EXPECT(t, contains(buf, "\nkmalloc-64 "));
	KTEST_EXPECT(t, contains(buf, "\nkmem_cache_node "));
	KTEST_EXPECT(t, contains(buf, " : tunables    0    0    0 : slabdata "));
}

// Cycles of n loop steps of `body`: the best of several rounds, so that a
// busy emulator host disturbs the figures less. The first call warms the
// caches, the per-CPU lists and the emulator's translations.
template <typename F>
unsigned long cycles_for(unsigned int n, F body)
{
	body();
	u64 best = ~0ull;
	for (int round = 0; round < 8; round++) {
		u64 t0 = rdtsc();
		for (unsigned int i = 0; i < n; i++)
			body();
		u64 t1 = rdtsc();
		if (t1 - t0 < best)
			best = t1 - t0;
	}
	return best < ~0ul ? (unsigned long)best : ~0ul;
}

// Rounded a / b.
unsigned long ratio(unsigned long a, unsigned long b) { return b ? (a + b / 2) / b : 0; }

void fast_path_costs(ktest *t)
{
	const unsigned int n = 4000;
	static unsigned long sink[64];
	unsigned int k = 0;
	// The plain operation: one store through a volatile pointer (which the
	// compiler must keep), with its loop step, timed like the others.
	unsigned long plain = cycles_for(n, [&] {
		*(volatile unsigned long *)&sink[k & 63] = k;
		k++;
	});
	if (!plain)
		plain = 1;
	unsigned long km64 = cycles_for(n, [] { kfree(kmalloc(64, GFP_KERNEL)); });
	unsigned long km1k = cycles_for(n, [] { kfree(kmalloc(1024, GFP_KERNEL)); });
	unsigned long pg0 = cycles_for(n, [] { __free_pages(alloc_pages(GFP_KERNEL, 0), 0); });
	unsigned long pg3 = cycles_for(n, [] { __free_pages(alloc_pages(GFP_KERNEL, 3), 3); });
	// Tenths of a cycle for the plain operation: rounding it to whole
	// cycles would move every ratio by up to a sixth.
	unsigned long plain10 = ratio(plain * 10, n);
	printk(KERN_INFO "mm bench: plain memory op %lu.%lu cycles\n", plain10 / 10, plain10 % 10);
	printk(KERN_INFO "mm bench: kmalloc+kfree 64 B %lu cycles (%lu ops)\n", ratio(km64, n), ratio(km64, plain));
	printk(KERN_INFO "mm bench: kmalloc+kfree 1 KiB %lu cycles (%lu ops)\n", ratio(km1k, n), ratio(km1k, plain));
	printk(KERN_INFO "mm bench: alloc_pages+free order 0 %lu cycles (%lu ops)\n", ratio(pg0, n), ratio(pg0, plain));
	printk(KERN_INFO "mm bench: alloc_pages+free order 3 %lu cycles (%lu ops)\n", ratio(pg3, n), ratio(pg3, plain));
	KTEST_EXPECT(t, pg0 <= 60 * plain);
	KTEST_EXPECT(t, km64 <= 30 * plain);
}
} // namespace
} // namespace vorix

KTEST_SUITE(mm, {"all_memory_at_every_order", vorix::all_memory_at_every_order},
	    {"kmalloc_zero_is_the_special_pointer", vorix::kmalloc_zero_is_the_special_pointer},
	    {"vmalloc_16m_written_and_verified", vorix::vmalloc_16m_written_and_verified},
	    {"kmalloc_storms_leave_counts", vorix::kmalloc_storms_leave_counts},
	    {"kfree_of_foreign_memory_is_refused", vorix::kfree_of_foreign_memory_is_refused},
	    {"kmalloc_objects_follow_init_switches", vorix::kmalloc_objects_follow_init_switches},
	    {"percpu_objects_per_cpu", vorix::percpu_objects_per_cpu},
	    {"percpu_beyond_first_chunk", vorix::percpu_beyond_first_chunk},
	    {"slabinfo_lists_every_cache", vorix::slabinfo_lists_every_cache});

// The benchmarks apart, so that the functional suite's result does not
// depend on the speed of the emulator.
KTEST_SUITE(mm_bench, {"fast_path_costs", vorix::fast_path_costs});
