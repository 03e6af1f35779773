// Slab caches and kmalloc: the cache registry, object layout and slab
// order, allocation and freeing (per-CPU fast paths, CPU partial chains,
// node partial lists), flushing, shrinking and shutdown, and the kmalloc
// size classes.
//
// Locking: `slab_registry_lock` guards `slab_cache_list` and creation and
// destruction. A node's `partial_lock` (interrupts off) guards its lists.
// A CPU's state is changed by that CPU only: the fast paths with one 64-bit
// compare-exchange of (freelist, transaction id), everything else with
// interrupts off. A slab's (freelist, counters) pair changes by a 64-bit
// compare-exchange.
//
// The CPU pair's compare-exchange carries no bus lock: only its own CPU
// writes the pair, either from the interrupted code or from an interrupt
// handler that runs to completion on top of it, and an interrupt is taken
// between instructions, never inside one. The transaction id makes the
// exchange fail when such an interrupt used the pair between the reads and
// the exchange. Nothing can move the running code to another CPU between
// reading `cpu_state` and the exchange (there is no preemption in these
// paths); code that adds preemption must keep it off around them or use
// the locked form.
#include "slab.h"
#include <vorix/bitops.h>
#include <vorix/err.h>
#include <vorix/panic.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/stackdepot.h>
#include <vorix/vmstat.h>

namespace vorix {
kmem_cache *kmalloc_caches[NR_KMALLOC_KINDS][KMALLOC_SHIFT_HIGH + 1];
LIST_HEAD(slab_cache_list);
int slab_boot_state;
bool slab_merge_disabled;
unsigned int slub_min_order;
unsigned int slub_max_order = 3;
unsigned int slub_min_objects;
unsigned int slab_nr_cpus = 1;

namespace {
DEFINE_SPINLOCK(slab_registry_lock);

kmem_cache boot_kmem_cache, boot_kmem_cache_node;
kmem_cache *kmem_cache_cache = &boot_kmem_cache;
kmem_cache *kmem_cache_node_cache = &boot_kmem_cache_node;
slab_cpu_state boot_cpu_states[2 + NR_KMALLOC_KINDS * (KMALLOC_SHIFT_HIGH + 1)][NR_CPUS];
unsigned int boot_cpu_states_used;

size_t mm_strlen(const char *s)
{
	size_t n = 0;
	while (s[n])
		n++;
	return n;
}

// Transaction ids step by the CPU count rounded up to a power of two.
constexpr unsigned long TID_STEP = NR_CPUS;

// Callers keep the task on its CPU (preemption or interrupts off).
inline slab_cpu_state *this_state(kmem_cache *s) { return &s->cpu_state[smp_processor_id()]; }

inline void *get_fp(const kmem_cache *s, void *obj) { return *(void **)((char *)obj + s->free_pointer_offset); }
inline void set_fp(const kmem_cache *s, void *obj, void *next)
{
	*(void **)((char *)obj + s->free_pointer_offset) = next;
}

inline u64 pair_make(void *fl, unsigned long tid) { return ((u64)tid << 32) | (u32)(unsigned long)fl; }
inline bool cmpxchg64(u64 *p, u64 old, u64 nw)
{
#ifdef __VORIX_HOST__
	return __atomic_compare_exchange_n(p, &old, nw, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
#else
	bool ok;
	asm volatile("lock; cmpxchg8b %1; sete %0"
		     : "=q"(ok), "+m"(*p), "+A"(old)
		     : "b"((u32)nw), "c"((u32)(nw >> 32))
		     : "memory", "cc");
	return ok;
#endif
}

// The local CPU's (freelist, transaction id) pair: from (old_fl, old_tid)
// to (new_fl, new_tid), without the bus lock (see the file comment).
__always_inline bool cpu_pair_cmpxchg(slab_cpu_state *c, void *old_fl, unsigned long old_tid, void *new_fl,
				      unsigned long new_tid)
{
#ifdef __VORIX_HOST__
	return cmpxchg64(&c->pair, pair_make(old_fl, old_tid), pair_make(new_fl, new_tid));
#else
	bool ok;
	asm volatile("cmpxchg8b %[pair]"
		     : "=@ccz"(ok), [pair] "+m"(c->pair), "+a"(old_fl), "+d"(old_tid)
		     : "b"(new_fl), "c"(new_tid)
		     : "memory");
	return ok;
#endif
}

// Slab counters: bits 0-15 in use, 16-30 object count, 31 CPU-owned.
inline u32 c_inuse(u32 c) { return c & 0xffff; }
inline u32 c_objects(u32 c) { return (c >> 16) & 0x7fff; }
inline bool c_frozen(u32 c) { return c >> 31; }
inline u32 c_make(u32 inuse, u32 objects, bool frozen) { return inuse | (objects << 16) | ((u32)frozen << 31); }

inline void *fc_freelist(u64 v) { return (void *)(unsigned long)(u32)v; }
inline u32 fc_counters(u64 v) { return v >> 32; }
inline u64 fc_make(void *fl, u32 c) { return ((u64)c << 32) | (u32)(unsigned long)fl; }
// Two plain loads: a torn pair only makes the following compare-exchange
// fail and retry.
inline u64 fc_read(slab *sl)
{
	const volatile u32 *w = (const volatile u32 *)&sl->freelist_counters;
	u32 lo = w[0];
	u32 hi = w[1];
	return ((u64)hi << 32) | lo;
}
inline bool fc_cmpxchg(slab *sl, u64 old, u64 nw) { return cmpxchg64(&sl->freelist_counters, old, nw); }

inline void *slab_address(const slab *sl) { return lowmem_page_address((const page *)sl); }
inline unsigned int slab_order(const slab *sl)
{
	return PageHead((const page *)sl) ? compound_order((const page *)sl) : 0;
}

inline slab *virt_to_slab(const void *p)
{
	page *h = compound_head(kaddr_page(p));
	return PageSlab(h) ? (slab *)h : nullptr;
}

u32 div_hi(u32 hi, u32 d)
{
#ifdef __VORIX_HOST__
	return ((u64)hi << 32) / d;
#else
	u32 q, r;
	asm("divl %4" : "=a"(q), "=d"(r) : "a"(0u), "d"(hi), "rm"(d));
	return q;
#endif
}

void reciprocal_set(kmem_cache *s, u32 d)
{
	int l = d > 1 ? 32 - __builtin_clz(d - 1) : 0;
	u32 hi = (u32)((1ull << l) - d);
	s->stride_reciprocal.m = div_hi(hi, d) + 1;
	s->stride_reciprocal.sh1 = l < 1 ? l : 1;
	s->stride_reciprocal.sh2 = l > 1 ? l - 1 : 0;
}

inline u32 reciprocal_divide(u32 a, const kmem_cache *s)
{
	u32 t = ((u64)a * s->stride_reciprocal.m) >> 32;
	return (t + ((a - t) >> s->stride_reciprocal.sh1)) >> s->stride_reciprocal.sh2;
}

inline long atomic_add(long *p, long v) { return __atomic_add_fetch(p, v, __ATOMIC_RELAXED); }


unsigned int order_for_bytes(unsigned long bytes)
{
	unsigned int o = 0;
	while ((PAGE_SIZE << o) < bytes)
		o++;
	return o;
}
} // namespace

// ---- layout ----

unsigned int slab_align(u32 flags, unsigned int align, unsigned int size)
{
	if (flags & SLAB_HWCACHE_ALIGN) {
		unsigned int r = SLAB_CACHE_LINE;
		while (size <= r / 2)
			r /= 2;
		if (r > align)
			align = r;
	}
	if (align < 8)
		align = 8;
	return (align + 3) & ~3u;
}

namespace {
unsigned int slab_order_try(unsigned int size, unsigned int objects, unsigned int max_order, unsigned int fraction)
{
	unsigned int min_order = slub_min_order;
	if ((PAGE_SIZE << min_order) / size > 32767)
		return order_for_bytes((unsigned long)size * 32767) - 1;
	unsigned int start = order_for_bytes((unsigned long)objects * size);
	if (start < min_order)
		start = min_order;
	for (unsigned int order = start; order <= max_order; order++) {
		unsigned long slab_size = PAGE_SIZE << order;
		if (slab_size % size <= slab_size / fraction)
			return order;
	}
	return max_order + 1;
}
} // namespace

unsigned int slab_calculate_order(unsigned int size)
{
	unsigned int min_objects = slub_min_objects;
	unsigned int max_order = slub_max_order > MAX_ORDER ? MAX_ORDER : slub_max_order;
	if (!min_objects) {
		unsigned int n = slab_nr_cpus;
		min_objects = 4 * ((32 - __builtin_clz(n)) + 1);
	}
	unsigned int max_objects = (PAGE_SIZE << max_order) / size;
	if (min_objects > max_objects)
		min_objects = max_objects;
	while (min_objects > 1) {
		for (unsigned int fraction = 16; fraction >= 4; fraction /= 2) {
			unsigned int order = slab_order_try(size, min_objects, max_order, fraction);
			if (order <= max_order)
				return order;
		}
		min_objects--;
	}
	unsigned int order = slab_order_try(size, 1, max_order, 1);
	if (order <= max_order)
		return order;
	order = slab_order_try(size, 1, MAX_ORDER, 1);
	if (order <= MAX_ORDER)
		return order;
	return ~0u;
}

int slab_calculate_sizes(kmem_cache *s)
{
	u32 flags = s->flags;
	unsigned int size = (s->object_size + 3) & ~3u;
	if ((flags & SLAB_POISON) && !(flags & SLAB_DESTROY_BY_RCU) && !s->ctor)
		s->flags |= SLAB_POISON_OBJECT;
	else
		s->flags &= ~SLAB_POISON_OBJECT;
	if ((flags & SLAB_RED_ZONE) && size == s->object_size)
		size += 4;
	s->metadata_offset = size;
	bool outside = (flags & SLAB_DESTROY_BY_RCU) || (flags & SLAB_POISON) ||
		       ((flags & SLAB_RED_ZONE) && s->object_size < 4) || s->ctor;
	if (outside) {
		s->free_pointer_offset = size;
		size += 4;
	} else
		s->free_pointer_offset = (s->object_size / 2) & ~3u;
	if (flags & SLAB_STORE_USER) {
		size += 40;
		if (flags & SLAB_KMALLOC_CACHE)
			size += 4;
	}
	s->left_redzone = 0;
	if (flags & SLAB_RED_ZONE) {
		size += 4;
		s->left_redzone = (4 + s->align - 1) & ~(s->align - 1);
		size += s->left_redzone;
	}
	s->object_stride = (size + s->align - 1) & ~(s->align - 1);
	reciprocal_set(s, s->object_stride);
	unsigned int order = slab_calculate_order(s->object_stride);
	if (order == ~0u)
		return 0;
	s->slab_gfp = 0;
	if (order)
		s->slab_gfp |= __GFP_COMP;
	if (flags & SLAB_CACHE_DMA)
		s->slab_gfp |= GFP_DMA;
	if (flags & SLAB_CACHE_DMA32)
		s->slab_gfp |= __GFP_DMA32;
	if (flags & SLAB_RECLAIM_ACCOUNT)
		s->slab_gfp |= __GFP_RECLAIMABLE;
	unsigned int objs = (PAGE_SIZE << order) / s->object_stride;
	s->layout = (order << 16) | objs;
	unsigned int min_order = order_for_bytes(s->object_stride);
	s->min_layout = (min_order << 16) | ((PAGE_SIZE << min_order) / s->object_stride);
	return objs != 0;
}

// ---- slabs ----

namespace {
slab *slab_new(kmem_cache *s, gfp_t gfp)
{
	gfp = (gfp & 0x3bece0u & gfp_allowed_flags) | s->slab_gfp;
	unsigned int order = layout_order(s->layout);
	gfp_t first = (gfp | __GFP_NOWARN | __GFP_NORETRY) & ~__GFP_NOFAIL;
	unsigned int min_order = layout_order(s->min_layout);
	if ((gfp & __GFP_DIRECT_RECLAIM) && order > min_order)
		first = (first | __GFP_NOMEMALLOC) & ~__GFP_RECLAIM;
	u32 layout = s->layout;
	page *p = alloc_pages(first, order);
	if (!p && order != min_order) {
		layout = s->min_layout;
		p = alloc_pages(min_order ? gfp | __GFP_COMP : gfp & ~__GFP_COMP, min_order);
	}
	if (!p)
		return nullptr;
	slab *sl = (slab *)p;
	set_page_flag(p, PG_slab);
	if ((unsigned long)p->lru.next & 2)
		set_page_flag(p, PG_active); // taken from the emergency reserves
	unsigned int objects = layout_objects(layout);
	mod_node_page_state((s->flags & SLAB_RECLAIM_ACCOUNT) ? NR_SLAB_RECLAIMABLE_B : NR_SLAB_UNRECLAIMABLE_B,
			    PAGE_SIZE << layout_order(layout));
	sl->owner_cache = s;
	char *start = (char *)slab_address(sl) + s->left_redzone;
	for (unsigned int i = 0; i < objects; i++) {
		char *obj = start + i * s->object_stride;
		if (s->ctor)
			s->ctor(obj);
		set_fp(s, obj, i + 1 < objects ? obj + s->object_stride : nullptr);
	}
	sl->freelist_counters = fc_make(start, c_make(0, objects, false));
	return sl;
}

void slab_free_pages(kmem_cache *s, slab *sl)
{
	page *p = (page *)sl;
	unsigned int order = slab_order(sl);
	clear_page_flag(p, PG_active);
	p->mapping = nullptr;
	sl->owner_cache = nullptr;
	sl->freelist_counters = 0;
	clear_page_flag(p, PG_slab);
	p->lru.next = p->lru.prev = nullptr;
	p->memcg_binding = 0;
	mod_node_page_state((s->flags & SLAB_RECLAIM_ACCOUNT) ? NR_SLAB_RECLAIMABLE_B : NR_SLAB_UNRECLAIMABLE_B,
			    -(long)(PAGE_SIZE << order));
	__free_pages(p, order);
}

void slab_free_rcu(rcu_head *head)
{
	slab *sl = container_of(head, slab, rcu_link);
	slab_free_pages(sl->owner_cache, sl);
}

// Readers of a grace-period cache may still look at objects of a slab
// that just emptied: its pages keep their type until the period is over.
void slab_release(kmem_cache *s, slab *sl)
{
	if (s->flags & SLAB_DESTROY_BY_RCU)
		call_rcu(&sl->rcu_link, slab_free_rcu);
	else
		slab_free_pages(s, sl);
}

void slab_discard(kmem_cache *s, slab *sl)
{
	kmem_cache_node *n = s->node_part;
	atomic_add(&n->slab_count, -1);
	atomic_add(&n->total_objects, -(long)c_objects(fc_counters(fc_read(sl))));
	slab_release(s, sl);
}

inline void add_partial(kmem_cache_node *n, slab *sl, bool tail)
{
	if (tail)
		list_add_tail(&sl->partial_link, &n->partial_list);
	else
		list_add(&sl->partial_link, &n->partial_list);
	n->partial_count++;
}

inline void remove_partial(kmem_cache_node *n, slab *sl)
{
	list_del(&sl->partial_link);
	n->partial_count--;
}

void slab_unfreeze_partials(kmem_cache *s, slab *chain)
{
	kmem_cache_node *n = s->node_part;
	slab *discard = nullptr;
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&n->partial_lock);
	while (chain) {
		slab *sl = chain;
		chain = sl->next_partial;
		u64 old, nw;
		do {
			old = fc_read(sl);
			u32 c = fc_counters(old);
			nw = fc_make(fc_freelist(old), c_make(c_inuse(c), c_objects(c), false));
		} while (!fc_cmpxchg(sl, old, nw));
		if (!c_inuse(fc_counters(nw)) && n->partial_count >= s->min_partial) {
			sl->next_partial = discard;
			discard = sl;
		} else
			add_partial(n, sl, true);
	}
	spin_unlock(&n->partial_lock);
	local_irq_restore(flags);
	while (discard) {
		slab *sl = discard;
		discard = sl->next_partial;
		slab_discard(s, sl);
	}
}

// Pushes a frozen slab on this CPU's chain; with drain, a full chain is
// moved to the node first. Interrupts must be off.
void slab_put_cpu_partial(kmem_cache *s, slab *sl, bool drain)
{
	slab_cpu_state *c = this_state(s);
	slab *old = c->cpu_partial_list;
	slab *set_aside = nullptr;
	int count = 0;
	if (old) {
		if (drain && (u32)old->partial_slabs_left >= s->cpu_partial_slab_limit) {
			set_aside = old;
			old = nullptr;
		} else
			count = old->partial_slabs_left;
	}
	sl->partial_slabs_left = count + 1;
	sl->next_partial = old;
	c->cpu_partial_list = sl;
	if (set_aside)
		slab_unfreeze_partials(s, set_aside);
}

// Gives a frozen slab back to the node with the detached CPU freelist.
void slab_deactivate(kmem_cache *s, slab *sl, void *freelist)
{
	kmem_cache_node *n = s->node_part;
	bool tail = fc_freelist(fc_read(sl)) != nullptr;
	unsigned int count = 0;
	void *last = nullptr;
	for (void *o = freelist; o; o = get_fp(s, o)) {
		last = o;
		count++;
	}
	for (;;) {
		u64 old = fc_read(sl);
		u32 c = fc_counters(old);
		u32 inuse = c_inuse(c) - count;
		void *fl = fc_freelist(old);
		if (last) {
			set_fp(s, last, fl);
			fl = freelist;
		}
		u64 nw = fc_make(fl, c_make(inuse, c_objects(c), false));
		bool discard = !inuse && n->partial_count >= s->min_partial;
		bool partial = !discard && fl;
		unsigned long flags = 0;
		if (partial) {
			local_irq_save(flags);
			spin_lock(&n->partial_lock);
		}
		if (!fc_cmpxchg(sl, old, nw)) {
			if (partial) {
				spin_unlock(&n->partial_lock);
				local_irq_restore(flags);
			}
			continue;
		}
		if (partial) {
			add_partial(n, sl, tail);
			spin_unlock(&n->partial_lock);
			local_irq_restore(flags);
		} else if (discard)
			slab_discard(s, sl);
		return;
	}
}

// Takes a slab's whole freelist for a CPU; null when the slab is full.
void *slab_take_freelist(slab *sl)
{
	u64 old, nw;
	void *fl;
	do {
		old = fc_read(sl);
		u32 c = fc_counters(old);
		fl = fc_freelist(old);
		nw = fc_make(nullptr, c_make(c_objects(c), c_objects(c), fl != nullptr));
	} while (!fc_cmpxchg(sl, old, nw));
	return fl;
}

slab *slab_get_partial(kmem_cache *s, void **freelist)
{
	kmem_cache_node *n = s->node_part;
	if (!READ_ONCE(n->partial_count))
		return nullptr;
	slab *first = nullptr;
	unsigned int pushed = 0;
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&n->partial_lock);
	list_head *pos, *tmp;
	list_for_each_safe(pos, tmp, &n->partial_list) {
		slab *sl = list_entry(pos, slab, partial_link);
		u64 old = fc_read(sl);
		u32 c = fc_counters(old);
		u64 nw;
		if (!first)
			nw = fc_make(nullptr, c_make(c_objects(c), c_objects(c), true));
		else
			nw = fc_make(fc_freelist(old), c_make(c_inuse(c), c_objects(c), true));
		if (!fc_cmpxchg(sl, old, nw))
			break;
		remove_partial(n, sl);
		if (!first) {
			first = sl;
			*freelist = fc_freelist(old);
			if (!s->cpu_partial)
				break;
		} else {
			slab_put_cpu_partial(s, sl, false);
			if (++pushed > s->cpu_partial_slab_limit / 2)
				break;
		}
	}
	spin_unlock(&n->partial_lock);
	local_irq_restore(flags);
	return first;
}

void slab_out_of_memory(kmem_cache *s, gfp_t gfp)
{
	if (gfp & __GFP_NOWARN)
		return;
	printk(KERN_WARNING "SLUB: Unable to allocate memory on node %d, gfp=%#x(%pGg)\n", -1, gfp, &gfp);
	printk(KERN_WARNING "  cache: %s, object size: %u, buffer size: %u, default order: %u, min order: %u\n",
	       s->name, s->object_size, s->object_stride, layout_order(s->layout), layout_order(s->min_layout));
	printk(KERN_WARNING "  node %d: slabs: %ld, objs: %ld, free: %ld\n", 0, s->node_part->slab_count,
	       s->node_part->total_objects, 0l);
}

// The slow path, with interrupts off on the current CPU.
void *slab_alloc_slow(kmem_cache *s, gfp_t gfp, slab_cpu_state *c, unsigned long irqflags)
{
	slab *sl;
	void *obj;
redo:
	sl = c->active_slab;
	if (sl) {
		obj = c->cpu_freelist;
		if (!obj) {
			obj = slab_take_freelist(sl);
			if (!obj) {
				c->active_slab = nullptr;
				c->transaction_id += TID_STEP;
				goto partials;
			}
		}
		goto load;
	}
partials:
	if (c->cpu_partial_list) {
		sl = c->cpu_partial_list;
		c->cpu_partial_list = sl->next_partial;
		if (c->cpu_partial_list)
			c->cpu_partial_list->partial_slabs_left = sl->partial_slabs_left - 1;
		c->active_slab = sl;
		c->cpu_freelist = nullptr;
		goto redo;
	}
	sl = slab_get_partial(s, &obj);
	if (!sl) {
		// A sleeping page allocation must not run with interrupts off (when
		// the caller had them on).
		bool blocking = (gfp & __GFP_DIRECT_RECLAIM) && !irqs_disabled_flags(irqflags);
		if (blocking)
			local_irq_enable();
		sl = slab_new(s, gfp);
		if (blocking) {
			local_irq_disable();
			// The task may have moved while interrupts were on.
			c = this_state(s);
		}
		if (!sl) {
			slab_out_of_memory(s, gfp);
			return nullptr;
		}
		obj = slab_take_freelist(sl);
		atomic_add(&s->node_part->slab_count, 1);
		atomic_add(&s->node_part->total_objects, c_objects(fc_counters(fc_read(sl))));
	}
	if (c->active_slab) {
		// Something else became active meanwhile (an interrupt).
		slab *other = c->active_slab;
		void *fl = c->cpu_freelist;
		c->active_slab = nullptr;
		c->cpu_freelist = nullptr;
		slab_deactivate(s, other, fl);
	}
	c->active_slab = sl;
load:
	c->cpu_freelist = get_fp(s, obj);
	c->transaction_id += TID_STEP;
	return obj;
}

// Caches whose free objects keep their contents: constructed state,
// objects that readers may still reach until a grace period has passed,
// and poisoned objects that the checks read back.
inline bool slab_keeps_contents(const kmem_cache *s)
{
	return s->ctor || (s->flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON));
}

inline bool slab_fp_outside(const kmem_cache *s) { return s->free_pointer_offset >= s->metadata_offset; }

// A freed object with init_on_free: nothing of its old contents may
// outlive the free, neither in the object nor in the slot behind the free
// pointer's word. The free pointer is written afterwards.
__attribute__((noinline)) void slab_clear_freed(kmem_cache *s, void *obj)
{
	if (slab_keeps_contents(s))
		return;
	__builtin_memset(obj, 0, s->object_size);
	u32 from = s->metadata_offset + (slab_fp_outside(s) ? 4 : 0);
	u32 to = s->object_stride - s->left_redzone;
	if (to > from)
		__builtin_memset((char *)obj + from, 0, to - from);
}

inline void slab_prepare_free(kmem_cache *s, void *obj)
{
	if (unlikely(init_on_free))
		slab_clear_freed(s, obj);
}

// An object on its way out: the link word a cleared object still holds,
// then zeroing for __GFP_ZERO or init_on_alloc.
__attribute__((noinline)) void slab_init_allocated(kmem_cache *s, void *obj, gfp_t gfp)
{
	if (init_on_free && !slab_keeps_contents(s) && !slab_fp_outside(s))
		set_fp(s, obj, nullptr);
	bool zero = gfp & __GFP_ZERO;
	if (init_on_alloc)
		zero = !s->ctor && (!(s->flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON)) || zero);
	if (zero)
		__builtin_memset(obj, 0, s->object_size);
}

__attribute__((noinline)) void *slab_alloc_slow_irqoff(kmem_cache *s, gfp_t gfp)
{
	unsigned long flags;
	local_irq_save(flags);
	void *obj = slab_alloc_slow(s, gfp & gfp_allowed_flags, this_state(s), flags);
	local_irq_restore(flags);
	if (obj)
		slab_init_allocated(s, obj, gfp);
	return obj;
}

__always_inline void *slab_alloc(kmem_cache *s, gfp_t gfp, size_t)
{
	for (;;) {
		// The pair is reached through a pointer: the task must not move
		// between finding it and exchanging it.
		preempt_disable();
		slab_cpu_state *c = this_state(s);
		unsigned long tid = READ_ONCE(c->transaction_id);
		barrier();
		void *obj = READ_ONCE(c->cpu_freelist);
		slab *active = READ_ONCE(c->active_slab);
		if (unlikely(either(!obj, !active))) {
			preempt_enable();
			return slab_alloc_slow_irqoff(s, gfp);
		}
		void *next = get_fp(s, obj);
		bool done = cpu_pair_cmpxchg(c, obj, tid, next, tid + TID_STEP);
		preempt_enable();
		if (likely(done)) {
			// gfp_allowed_flags never takes __GFP_ZERO away.
			if (unlikely(either(gfp & __GFP_ZERO, either(init_on_alloc, init_on_free))))
				slab_init_allocated(s, obj, gfp);
			return obj;
		}
	}
}

void slab_free_slow(kmem_cache *s, slab *sl, void *head, void *tail, unsigned int cnt)
{
	kmem_cache_node *n = s->node_part;
	unsigned long flags = 0;
	bool locked = false, froze = false;
	void *prior;
	u32 c, nc;
	for (;;) {
		if (locked) {
			spin_unlock(&n->partial_lock);
			local_irq_restore(flags);
			locked = false;
		}
		u64 old = fc_read(sl);
		prior = fc_freelist(old);
		c = fc_counters(old);
		set_fp(s, tail, prior);
		u32 inuse = c_inuse(c) - cnt;
		bool frozen = c_frozen(c);
		froze = false;
		if (!frozen && (!inuse || !prior)) {
			if (s->cpu_partial && !prior) {
				frozen = true;
				froze = true;
			} else {
				local_irq_save(flags);
				spin_lock(&n->partial_lock);
				locked = true;
			}
		}
		nc = c_make(inuse, c_objects(c), frozen);
		if (fc_cmpxchg(sl, old, fc_make(head, nc)))
			break;
	}
	if (!locked) {
		if (froze) {
			unsigned long f;
			local_irq_save(f);
			slab_put_cpu_partial(s, sl, true);
			local_irq_restore(f);
		}
		return;
	}
	if (!c_inuse(nc) && n->partial_count >= s->min_partial) {
		if (prior)
			remove_partial(n, sl);
		spin_unlock(&n->partial_lock);
		local_irq_restore(flags);
		slab_discard(s, sl);
		return;
	}
	if (!prior)
		add_partial(n, sl, true); // was full and off every list
	spin_unlock(&n->partial_lock);
	local_irq_restore(flags);
}

__always_inline void slab_free(kmem_cache *s, slab *sl, void *head, void *tail, unsigned int cnt)
{
	for (;;) {
		preempt_disable();
		slab_cpu_state *c = this_state(s);
		unsigned long tid = READ_ONCE(c->transaction_id);
		barrier();
		if (unlikely(sl != READ_ONCE(c->active_slab))) {
			preempt_enable();
			slab_free_slow(s, sl, head, tail, cnt);
			return;
		}
		void *fl = READ_ONCE(c->cpu_freelist);
		set_fp(s, tail, fl);
		bool done = cpu_pair_cmpxchg(c, fl, tid, head, tid + TID_STEP);
		preempt_enable();
		if (likely(done))
			return;
	}
}

// The object start for a pointer into a slab, or null when the pointer is
// not the start of an object slot.
inline bool slab_object_start(kmem_cache *s, slab *sl, const void *p)
{
	// A pointer below the first slot wraps to a huge offset, whose slot
	// number is past the object count: one comparison covers both.
	u32 off = (unsigned long)p - (unsigned long)slab_address(sl) - s->left_redzone;
	u32 idx = reciprocal_divide(off, s);
	u32 counters = ((const volatile u32 *)&sl->freelist_counters)[1];
	return !either(idx * s->object_stride != off, idx >= c_objects(counters));
}
} // namespace

void *slab_cache_alloc(kmem_cache *s, gfp_t gfp) { return slab_alloc(s, gfp, 0); }

void slab_cache_free(kmem_cache *s, void *obj)
{
	if (!obj)
		return;
	slab *sl = virt_to_slab(obj);
	if (WARN_ONCE(!sl, "%s: Object is not a Slab page!\n", "virt_to_cache"))
		return;
	if (sl->owner_cache != s) {
		WARN(true, "%s: Wrong slab cache. %s but object is from %s\n", "cache_from_obj", s->name,
			sl->owner_cache->name);
		s = sl->owner_cache;
	}
	slab_prepare_free(s, obj);
	slab_free(s, sl, obj, obj, 1);
}

int slab_cache_alloc_bulk(kmem_cache *s, gfp_t gfp, size_t nr, void **p)
{
	for (size_t i = 0; i < nr; i++) {
		p[i] = slab_alloc(s, gfp, 0);
		if (!p[i]) {
			slab_cache_free_bulk(s, i, p);
			return 0;
		}
	}
	return nr;
}

void slab_cache_free_bulk(kmem_cache *s, size_t nr, void **p)
{
	// Objects of one slab are chained and freed together.
	while (nr) {
		void *o = p[--nr];
		slab *sl = virt_to_slab(o);
		if (!sl) {
			slab_kfree(o);
			continue;
		}
		kmem_cache *c = s ? s : sl->owner_cache;
		if (c != sl->owner_cache) {
			WARN(true, "%s: Wrong slab cache. %s but object is from %s\n", "cache_from_obj", c->name,
				sl->owner_cache->name);
			c = sl->owner_cache;
		}
		void *head = o, *tail = o;
		unsigned int cnt = 1, lookahead = 3;
		slab_prepare_free(c, o);
		set_fp(c, o, nullptr);
		for (size_t i = nr; i-- > 0;) {
			if (virt_to_slab(p[i]) == sl) {
				slab_prepare_free(c, p[i]);
				set_fp(c, p[i], head);
				head = p[i];
				cnt++;
				p[i] = p[--nr];
				continue;
			}
			if (!--lookahead)
				break;
		}
		slab_free(c, sl, head, tail, cnt);
	}
}

void slab_flush_cpu(kmem_cache *s, int cpu)
{
	slab_cpu_state *c = &s->cpu_state[cpu];
	unsigned long flags;
	local_irq_save(flags);
	slab *sl = c->active_slab;
	void *fl = c->cpu_freelist;
	c->active_slab = nullptr;
	c->cpu_freelist = nullptr;
	c->transaction_id += TID_STEP;
	slab *chain = c->cpu_partial_list;
	c->cpu_partial_list = nullptr;
	local_irq_restore(flags);
	if (sl)
		slab_deactivate(s, sl, fl);
	if (chain)
		slab_unfreeze_partials(s, chain);
}

// A CPU that went away cannot flush its own records: its active slabs and
// partial chains go back to the nodes from here.
int slab_cpu_dead(unsigned int cpu)
{
	spin_lock(&slab_registry_lock);
	list_head *pos;
	list_for_each(pos, &slab_cache_list)
		slab_flush_cpu(list_entry(pos, kmem_cache, cache_link), cpu);
	spin_unlock(&slab_registry_lock);
	return 0;
}

namespace {
void slab_flush_all(kmem_cache *s)
{
	for (unsigned int cpu = 0; cpu < slab_nr_cpus; cpu++)
		slab_flush_cpu(s, cpu);
}
} // namespace

int slab_cache_shrink(kmem_cache *s)
{
	slab_flush_all(s);
	kmem_cache_node *n = s->node_part;
	list_head buckets[33], discard;
	for (auto &b : buckets)
		INIT_LIST_HEAD(&b);
	INIT_LIST_HEAD(&discard);
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&n->partial_lock);
	list_head *pos, *tmp;
	list_for_each_safe(pos, tmp, &n->partial_list) {
		slab *sl = list_entry(pos, slab, partial_link);
		u32 c = fc_counters(fc_read(sl));
		unsigned int free = c_objects(c) - c_inuse(c);
		if (!c_inuse(c)) {
			remove_partial(n, sl);
			list_add(&sl->partial_link, &discard);
			atomic_add(&n->slab_count, -1);
			atomic_add(&n->total_objects, -(long)c_objects(c));
		} else if (free <= 32)
			list_move(&sl->partial_link, &buckets[free]);
	}
	for (int k = 32; k >= 1; k--) {
		// Splice bucket k to the head: the fullest slabs end up first.
		while (!list_empty(&buckets[k]))
			list_move(buckets[k].prev, &n->partial_list);
	}
	spin_unlock(&n->partial_lock);
	local_irq_restore(flags);
	while (!list_empty(&discard)) {
		slab *sl = list_entry(discard.next, slab, partial_link);
		list_del(&sl->partial_link);
		slab_release(s, sl);
	}
	return n->slab_count ? 1 : 0;
}

namespace {
// Free objects of the slab being reported; slab_registry_lock, held
// across shutdown, guards it (no allocation under the node lock).
unsigned long shutdown_free_map[(0x7fff + BITS_PER_LONG) / BITS_PER_LONG];

// A slab that still has objects at shutdown: the slab error, then every
// object still allocated with its offset into the slab.
void slab_report_remaining(kmem_cache *s, slab *sl)
{
	u64 v = fc_read(sl);
	u32 c = fc_counters(v);
	char *start = (char *)slab_address(sl);
	printk(KERN_ERR "=============================================================================\n");
	printk(KERN_ERR "BUG %s (%s): Objects remaining in %s on __kmem_cache_shutdown()\n", s->name,
	       taint_status_string(), s->name);
	printk(KERN_ERR "-----------------------------------------------------------------------------\n\n");
	printk(KERN_ERR "Slab 0x%p objects=%u used=%u fp=0x%p flags=%pGp\n", sl, c_objects(c), c_inuse(c),
	       fc_freelist(v), &sl->flags);
	dump_stack();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
	unsigned int objects = c_objects(c);
	__builtin_memset(shutdown_free_map, 0, (objects + BITS_PER_LONG - 1) / BITS_PER_LONG * sizeof(long));
	unsigned int steps = 0;
	for (char *o = (char *)fc_freelist(v); o && steps < objects; o = (char *)get_fp(s, o), steps++) {
		unsigned int idx = reciprocal_divide(o - start - s->left_redzone, s);
		if (idx >= objects)
			break; // a corrupted chain: what is left shows as allocated
		shutdown_free_map[idx / BITS_PER_LONG] |= 1ul << (idx % BITS_PER_LONG);
	}
	for (unsigned int i = 0; i < objects; i++) {
		if (shutdown_free_map[i / BITS_PER_LONG] & (1ul << (i % BITS_PER_LONG)))
			continue;
		char *o = start + s->left_redzone + i * s->object_stride;
		printk(KERN_ERR "Object 0x%p @offset=%tu\n", o, o - start);
	}
}

int slab_shutdown(kmem_cache *s)
{
	slab_flush_all(s);
	kmem_cache_node *n = s->node_part;
	list_head discard;
	INIT_LIST_HEAD(&discard);
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&n->partial_lock);
	list_head *pos, *tmp;
	list_for_each_safe(pos, tmp, &n->partial_list) {
		slab *sl = list_entry(pos, slab, partial_link);
		if (!c_inuse(fc_counters(fc_read(sl)))) {
			remove_partial(n, sl);
			list_add(&sl->partial_link, &discard);
		} else
			slab_report_remaining(s, sl);
	}
	spin_unlock(&n->partial_lock);
	local_irq_restore(flags);
	while (!list_empty(&discard)) {
		slab *sl = list_entry(discard.next, slab, partial_link);
		list_del(&sl->partial_link);
		slab_discard(s, sl);
	}
	return (n->partial_count || n->slab_count) ? 1 : 0;
}

slab_cpu_state *cpu_states_alloc()
{
	if (slab_boot_state < 3) {
		if (boot_cpu_states_used >= ARRAY_SIZE(boot_cpu_states))
			return nullptr;
		return boot_cpu_states[boot_cpu_states_used++];
	}
	return (slab_cpu_state *)slab_kmalloc(sizeof(slab_cpu_state) * NR_CPUS, GFP_KERNEL | __GFP_ZERO);
}

bool cpu_states_static(const slab_cpu_state *c)
{
	return c >= boot_cpu_states[0] && c < boot_cpu_states[0] + ARRAY_SIZE(boot_cpu_states) * NR_CPUS;
}

void node_init(kmem_cache_node *n)
{
	spin_lock_init(&n->partial_lock);
	n->partial_count = 0;
	INIT_LIST_HEAD(&n->partial_list);
	n->slab_count = 0;
	n->total_objects = 0;
	INIT_LIST_HEAD(&n->full_list);
}
} // namespace

int slab_cache_open(kmem_cache *s, u32 flags)
{
	s->flags = flags;
	if (!slab_calculate_sizes(s))
		return -EINVAL;
	if (!(s->flags & (SLAB_SANITY_CHECKS | SLAB_STORE_USER | SLAB_TRACE)))
		s->flags |= SLAB_DOUBLE_CMPXCHG;
	unsigned int lg = 31 - __builtin_clz(s->object_stride);
	unsigned long mp = lg / 2;
	s->min_partial = mp < 5 ? 5 : (mp > 10 ? 10 : mp);
	if (s->object_stride >= PAGE_SIZE)
		s->cpu_partial = 6;
	else if (s->object_stride >= 1024)
		s->cpu_partial = 24;
	else if (s->object_stride >= 256)
		s->cpu_partial = 52;
	else
		s->cpu_partial = 120;
	unsigned int per = layout_objects(s->layout);
	s->cpu_partial_slab_limit = (2 * s->cpu_partial + per - 1) / per;
	s->cpu_state = cpu_states_alloc();
	if (!s->cpu_state)
		return -EINVAL;
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		s->cpu_state[cpu] = {};
		s->cpu_state[cpu].transaction_id = cpu;
	}
	if (slab_boot_state == 0) {
		// The node cache's own node record comes out of its first slab.
		slab *sl = slab_new(s, GFP_NOWAIT);
		if (!sl)
			return -EINVAL;
		u64 v = fc_read(sl);
		kmem_cache_node *n = (kmem_cache_node *)fc_freelist(v);
		sl->freelist_counters = fc_make(get_fp(s, n), c_make(1, c_objects(fc_counters(v)), false));
		node_init(n);
		s->node_part = n;
		n->slab_count = 1;
		n->total_objects = c_objects(fc_counters(v));
		add_partial(n, sl, false);
		return 0;
	}
	kmem_cache_node *n = (kmem_cache_node *)slab_alloc(kmem_cache_node_cache, GFP_KERNEL, 0);
	if (!n)
		return -EINVAL;
	node_init(n);
	s->node_part = n;
	return 0;
}

namespace {
void cache_release(kmem_cache *s)
{
	if (s->cpu_state && !cpu_states_static(s->cpu_state))
		slab_kfree(s->cpu_state);
	if (s->node_part)
		slab_cache_free(kmem_cache_node_cache, s->node_part);
	s->node_part = nullptr;
}

kmem_cache *find_mergeable(unsigned int size, unsigned int align, u32 flags, void (*ctor)(void *))
{
	if (slab_merge_disabled || ctor)
		return nullptr;
	unsigned int s1 = (size + 3) & ~3u;
	unsigned int a = slab_align(flags, align, s1);
	unsigned int s2 = (s1 + a - 1) & ~(a - 1);
	if (flags & SLAB_NEVER_MERGE_SET)
		return nullptr;
	list_head *pos;
	for (pos = slab_cache_list.prev; pos != &slab_cache_list; pos = pos->prev) {
		kmem_cache *k = list_entry(pos, kmem_cache, cache_link);
		if ((k->flags & SLAB_NEVER_MERGE_SET) || k->ctor || k->refcount < 0)
			continue;
		if (k->object_stride < s2 || ((flags ^ k->flags) & SLAB_MERGE_SAME_SET))
			continue;
		if (k->object_stride % a || k->object_stride - s2 > 3)
			continue;
		return k;
	}
	return nullptr;
}

char *name_copy(const char *name)
{
	size_t len = mm_strlen(name) + 1;
	char *c = (char *)slab_kmalloc(len, GFP_KERNEL);
	if (c)
		__builtin_memcpy(c, name, len);
	return c;
}
} // namespace

kmem_cache *slab_cache_create(const char *name, unsigned int size, unsigned int align, u32 flags,
			      void (*ctor)(void *))
{
	int err = 0;
	kmem_cache *s = nullptr;
	// Stored users name their stacks through the depot; its table may
	// have to be allocated, which sleeps, so before the registry lock.
	if (flags & SLAB_STORE_USER)
		stack_depot_init();
	spin_lock(&slab_registry_lock);
	if (flags & ~SLAB_ACCEPTED_FLAGS) {
		err = -EINVAL;
		goto out;
	}
	flags &= SLAB_KEPT_FLAGS;
	s = find_mergeable(size, align, flags, ctor);
	if (s) {
		s->refcount++;
		if (size > s->object_size)
			s->object_size = size;
		if (((size + 3) & ~3u) > s->metadata_offset)
			s->metadata_offset = (size + 3) & ~3u;
		goto out;
	}
	{
		char *copy = name_copy(name);
		if (!copy) {
			err = -ENOMEM;
			goto out;
		}
		s = (kmem_cache *)slab_alloc(kmem_cache_cache, GFP_KERNEL | __GFP_ZERO, sizeof(kmem_cache));
		if (!s) {
			slab_kfree(copy);
			err = -ENOMEM;
			goto out;
		}
		s->name = copy;
		s->object_stride = s->object_size = size;
		s->align = slab_align(flags, align, size);
		s->ctor = ctor;
		err = slab_cache_open(s, flags);
		if (err) {
			cache_release(s);
			slab_cache_free(kmem_cache_cache, s);
			slab_kfree(copy);
			s = nullptr;
			goto out;
		}
		s->refcount = 1;
		list_add(&s->cache_link, &slab_cache_list);
	}
out:
	spin_unlock(&slab_registry_lock);
	if (err) {
		if (flags & SLAB_PANIC_ON_FAILURE) {
			printk(KERN_EMERG "%s: Failed to create slab '%s'. Error %d\n", "kmem_cache_create_usercopy",
			       name, err);
			for (;;)
				asm volatile("" ::: "memory");
		}
		printk(KERN_WARNING "%s(%s) failed with error %d\n", "kmem_cache_create_usercopy", name, err);
		return nullptr;
	}
	return s;
}

void slab_cache_destroy(kmem_cache *s)
{
	if (!s)
		return;
	spin_lock(&slab_registry_lock);
	if (--s->refcount > 0) {
		spin_unlock(&slab_registry_lock);
		return;
	}
	if (slab_shutdown(s)) {
		spin_unlock(&slab_registry_lock);
		WARN(true, "%s %s: Slab cache still has objects when called from %pS", "kmem_cache_destroy",
			s->name, __builtin_return_address(0));
		return;
	}
	list_del(&s->cache_link);
	spin_unlock(&slab_registry_lock);
	// Slabs still waiting for their grace period name this cache.
	if (s->flags & SLAB_DESTROY_BY_RCU)
		rcu_barrier();
	// There is no sysfs object yet whose release would free the record:
	// release it here.
	cache_release(s);
	slab_kfree(s->name);
	slab_cache_free(kmem_cache_cache, s);
}

void slab_get_info(kmem_cache *s, slab_info *info)
{
	kmem_cache_node *n = s->node_part;
	unsigned long free = 0;
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&n->partial_lock);
	list_head *pos;
	list_for_each(pos, &n->partial_list) {
		slab *sl = list_entry(pos, slab, partial_link);
		u32 c = fc_counters(fc_read(sl));
		free += c_objects(c) - c_inuse(c);
	}
	spin_unlock(&n->partial_lock);
	local_irq_restore(flags);
	info->num_slabs = info->active_slabs = n->slab_count;
	info->num_objs = n->total_objects;
	info->active_objs = n->total_objects - free;
	info->objects_per_slab = layout_objects(s->layout);
	info->cache_order = layout_order(s->layout);
}

// ---- object information ----

namespace {
// The allocation and free records behind the free pointer's area of a
// cache that stores its users.
struct slab_track {
	u32 caller;
	u32 handle;
	s32 cpu;
	s32 pid;
	u32 when;
};
static_assert(sizeof(slab_track) == 20, "tracking record");

void stack_from_depot(void **out, depot_stack_handle_t handle)
{
	unsigned long *entries;
	unsigned int n = handle ? stack_depot_fetch(handle, &entries) : 0;
	for (unsigned int i = 0; i < n && i < 16; i++)
		out[i] = (void *)entries[i];
}
} // namespace

void slab_object_info_fill(slab_object_info *info, void *object, slab *sl)
{
	*info = {};
	kmem_cache *s = sl->owner_cache;
	info->ptr = object;
	info->sl = sl;
	info->cache = s;
	char *base = (char *)slab_address(sl);
	char *objp = (char *)object - s->left_redzone;
	u32 idx = reciprocal_divide(objp - base, s);
	char *slot = base + idx * s->object_stride;
	info->start = slot;
	info->data_offset = (char *)object - objp;
	unsigned long end = (unsigned long)base + c_objects(fc_counters(fc_read(sl))) * s->object_stride;
	if (WARN_ON_ONCE(slot < base || (unsigned long)slot >= end || (slot - base) % s->object_stride))
		return;
	if (!(s->flags & SLAB_STORE_USER))
		return;
	const slab_track *t = (const slab_track *)(slot + s->left_redzone + s->metadata_offset +
						   (slab_fp_outside(s) ? 4 : 0));
	info->alloc_caller = (void *)(unsigned long)t[0].caller;
	stack_from_depot(info->alloc_stack, t[0].handle);
	stack_from_depot(info->free_stack, t[1].handle);
}

bool slab_dump_obj(const void *p)
{
	if ((unsigned long)p < PAGE_SIZE || !virt_addr_valid(p))
		return false;
	slab *sl = virt_to_slab(p);
	if (!sl)
		return false;
	slab_object_info info;
	slab_object_info_fill(&info, (void *)p, sl);
	kmem_cache *s = info.cache;
	if (s && s->name)
		pr_cont(" slab%s %s", "", s->name);
	else
		pr_cont(" slab%s", "");
	if (info.start)
		pr_cont(" start %px", info.start);
	if (info.data_offset)
		pr_cont(" data offset %lu", info.data_offset);
	if (info.start)
		pr_cont(" pointer offset %lu", (unsigned long)((const char *)p - (char *)info.start - info.data_offset));
	if (s && s->object_size)
		pr_cont(" size %u", s->object_size);
	if (info.alloc_caller)
		pr_cont(" allocated at %pS\n", info.alloc_caller);
	else
		pr_cont("\n");
	for (void *e : info.alloc_stack) {
		if (!e)
			break;
		printk(KERN_INFO "    %pS\n", e);
	}
	for (unsigned int i = 0; i < 16 && info.free_stack[i]; i++) {
		if (!i)
			pr_cont(" Free path:\n");
		printk(KERN_INFO "    %pS\n", info.free_stack[i]);
	}
	return true;
}

// ---- kmalloc ----

namespace {
const u8 size_index_table[24] = {3, 4, 5, 5, 6, 6, 6, 6, 1, 1, 1, 1, 7, 7, 7, 7, 2, 2, 2, 2, 2, 2, 2, 2};
const char *const kmalloc_suffix[KMALLOC_SHIFT_HIGH + 1] = {"0",   "96",  "192", "8",  "16", "32", "64",
							     "128", "256", "512", "1k", "2k", "4k", "8k"};
const char *const kmalloc_prefix[NR_KMALLOC_KINDS] = {"kmalloc-", "kmalloc-rcl-", "dma-kmalloc-", "kmalloc-cg-"};
const u32 kmalloc_kind_flags[NR_KMALLOC_KINDS] = {SLAB_UNMERGEABLE, SLAB_RECLAIM_ACCOUNT, SLAB_CACHE_DMA,
						  SLAB_MEMCG_ACCOUNT};
char kmalloc_names[NR_KMALLOC_KINDS][KMALLOC_SHIFT_HIGH + 1][20];
kmem_cache kmalloc_records[NR_KMALLOC_KINDS][KMALLOC_SHIFT_HIGH + 1];

inline unsigned int kmalloc_size(unsigned int idx) { return idx == 1 ? 96 : idx == 2 ? 192 : 1u << idx; }

inline int kmalloc_kind_of(gfp_t gfp)
{
	if (likely(!(gfp & (__GFP_DMA | __GFP_RECLAIMABLE | __GFP_ACCOUNT))))
		return KMALLOC_NORMAL;
	if (gfp & __GFP_DMA)
		return KMALLOC_DMA;
	if (gfp & __GFP_RECLAIMABLE)
		return KMALLOC_RECLAIM;
	return KMALLOC_CGROUP;
}

void boot_cache_setup(kmem_cache *s, const char *name, unsigned int size, u32 flags)
{
	s->name = name;
	s->object_size = s->object_stride = size;
	unsigned int align = 8;
	if (!(size & (size - 1)) && size > 8)
		align = size;
	s->align = slab_align(flags, align, size);
	int err = slab_cache_open(s, flags);
	if (err) {
		printk(KERN_EMERG "Creation of kmalloc slab %s size=%u failed. Reason %d\n", name, size, err);
		for (;;)
			asm volatile("" ::: "memory");
	}
	s->refcount = -1;
}

void kmalloc_create_class(unsigned int idx, int kind)
{
	char *n = kmalloc_names[kind][idx];
	const char *p = kmalloc_prefix[kind];
	size_t l = 0;
	for (; *p; p++)
		n[l++] = *p;
	for (p = kmalloc_suffix[idx]; *p; p++)
		n[l++] = *p;
	n[l] = 0;
	kmem_cache *s = &kmalloc_records[kind][idx];
	boot_cache_setup(s, n, kmalloc_size(idx), kmalloc_kind_flags[kind] | SLAB_KMALLOC_CACHE);
	list_add(&s->cache_link, &slab_cache_list);
	s->refcount = 1;
	kmalloc_caches[kind][idx] = s;
}
} // namespace

const char *kmalloc_class_name(int kind, unsigned int index) { return kmalloc_names[kind][index]; }

unsigned int kmalloc_index(size_t size)
{
	if (!size)
		return 0;
	if (size <= 192)
		return size_index_table[(size - 1) / 8];
	if (size > KMALLOC_MAX_CACHE_SIZE)
		return ~0u;
	return 32 - __builtin_clz(size - 1);
}

namespace {
inline kmem_cache *kmalloc_cache_for(size_t size, gfp_t gfp)
{
	if (likely(size && size <= 192))
		return kmalloc_caches[kmalloc_kind_of(gfp)][size_index_table[(size - 1) / 8]];
	return kmalloc_class_for(size, gfp);
}
} // namespace

kmem_cache *kmalloc_class_for(size_t size, gfp_t gfp)
{
	if (!size)
		return (kmem_cache *)ZERO_SIZE_PTR;
	unsigned int idx = kmalloc_index(size);
	if (idx == ~0u) {
		WARN_ON_ONCE(true);
		return nullptr;
	}
	return kmalloc_caches[kmalloc_kind_of(gfp)][idx];
}

void *slab_kmalloc_large(size_t size, gfp_t gfp)
{
	unsigned int order = get_order(size);
	const gfp_t forbidden = __GFP_HIGHMEM | __GFP_DMA32 | 0xfc000000u;
	if (gfp & forbidden) {
		gfp_t bad = gfp & forbidden;
		gfp_t fixed = gfp & ~forbidden;
		printk(KERN_WARNING "Unexpected gfp: %#x (%pGg). Fixing up to gfp: %#x (%pGg). Fix your code!\n", bad,
		       &bad, fixed, &fixed);
		gfp = fixed;
	}
	page *p = alloc_pages(gfp | __GFP_COMP, order);
	if (!p)
		return nullptr;
	mod_node_page_state(NR_SLAB_UNRECLAIMABLE_B, PAGE_SIZE << order);
	return page_address(p);
}

namespace {
// Every request the fast road below leaves: size 0, large blocks, the
// special kinds, and classes that do not exist yet.
__attribute__((noinline)) void *kmalloc_other(size_t size, gfp_t gfp)
{
	if (size > KMALLOC_MAX_CACHE_SIZE)
		return slab_kmalloc_large(size, gfp);
	kmem_cache *s = kmalloc_cache_for(size, gfp);
	if (ZERO_OR_NULL_PTR(s))
		return s;
	return slab_alloc(s, gfp, size);
}

__always_inline void *kmalloc_fast(size_t size, gfp_t gfp)
{
	unsigned int idx;
	if (likely(size - 1 < 192))
		idx = size_index_table[(size - 1) / 8];
	else if (likely(size - 1 < KMALLOC_MAX_CACHE_SIZE))
		idx = 32 - __builtin_clz(size - 1);
	else
		return kmalloc_other(size, gfp);
	// The normal kind first; an unusual kind or a class that does not
	// exist yet is one test.
	kmem_cache *s = kmalloc_caches[KMALLOC_NORMAL][idx];
	if (unlikely(either(gfp & (__GFP_DMA | __GFP_RECLAIMABLE | __GFP_ACCOUNT), ZERO_OR_NULL_PTR(s))))
		return kmalloc_other(size, gfp);
	return slab_alloc(s, gfp, size);
}
} // namespace

void *slab_kmalloc(size_t size, gfp_t gfp) { return kmalloc_fast(size, gfp); }

namespace {
// Frees what is not a slab object: a large kmalloc block, or a pointer
// this layer never handed out (reported and left alone).
__attribute__((noinline)) void kfree_other(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	if (WARN_ONCE(!virt_addr_valid(p), "object pointer: 0x%p\n", p))
		return;
	page *h = compound_head(kaddr_page(p));
	if (PageSlab(h)) {
		WARN_ONCE(true, "object pointer: 0x%p\n", p);
		return;
	}
	unsigned int order = compound_order(h);
	if (WARN_ONCE(!PageHead(h) || !order || p != page_address(h) || !page_ref_count(h),
			 "object pointer: 0x%p\n", p))
		return;
	mod_node_page_state(NR_SLAB_UNRECLAIMABLE_B, -(long)(PAGE_SIZE << order));
	__free_pages(h, order);
}

__always_inline void kfree_fast(const void *p)
{
	// Null and ZERO_SIZE_PTR lie below the direct map, so the range test
	// sends them to kfree_other too.
	unsigned long off = (unsigned long)p - DIRECT_MAP_BASE;
	unsigned long pfn = off >> PAGE_SHIFT;
	if (unlikely(either(off >= (unsigned long)high_memory - DIRECT_MAP_BASE, pfn >= max_mapnr)))
		return kfree_other(p);
	page *h = compound_head(pfn_page(pfn));
	slab *sl = (slab *)h;
	// Only the start of an object slot of a slab is freed here.
	if (unlikely(!PageSlab(h) || !slab_object_start(sl->owner_cache, sl, p)))
		return kfree_other(p);
	slab_prepare_free(sl->owner_cache, (void *)p);
	slab_free(sl->owner_cache, sl, (void *)p, (void *)p, 1);
}
} // namespace

void slab_kfree(const void *p) { kfree_fast(p); }

#ifndef __VORIX_HOST__
// The kernel's kmalloc and kfree take the fast paths directly.
__hot void *kmalloc(size_t size, gfp_t flags) { return kmalloc_fast(size, flags); }
__hot void kfree(const void *p) { kfree_fast(p); }
#endif

size_t slab_ksize(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return 0;
	page *h = compound_head(kaddr_page(p));
	if (PageSlab(h)) {
		kmem_cache *s = ((slab *)h)->owner_cache;
		if (s->flags & (SLAB_RED_ZONE | SLAB_POISON))
			return s->object_size;
		if (s->flags & (SLAB_DESTROY_BY_RCU | SLAB_STORE_USER))
			return s->metadata_offset;
		return s->object_stride;
	}
	size_t sz = PAGE_SIZE << compound_order(h);
	if (WARN_ON_ONCE(sz <= KMALLOC_MAX_CACHE_SIZE || p != page_address(h)))
		return 0;
	return sz;
}

void *slab_krealloc(const void *p, size_t new_size, gfp_t gfp)
{
	if (!new_size) {
		slab_kfree(p);
		return ZERO_SIZE_PTR;
	}
	size_t ks = slab_ksize(p);
	if (ks >= new_size) {
		if (init_on_alloc || (gfp & __GFP_ZERO))
			__builtin_memset((char *)p + new_size, 0, ks - new_size);
		return (void *)p;
	}
	void *n = slab_kmalloc(new_size, gfp);
	if (!n)
		return nullptr;
	if (ks)
		__builtin_memcpy(n, p, ks);
	slab_kfree(p);
	return n;
}

size_t kmalloc_size_roundup(size_t size)
{
	if (size && size <= KMALLOC_MAX_CACHE_SIZE)
		return kmalloc_caches[KMALLOC_NORMAL][kmalloc_index(size)]->object_size;
	if (size > KMALLOC_MAX_CACHE_SIZE && size <= (4ul << 20))
		return PAGE_SIZE << get_order(size);
	return size;
}

// ---- start-up ----

void slab_allocator_init()
{
	INIT_LIST_HEAD(&slab_cache_list);
	for (auto &row : kmalloc_caches)
		for (auto &c : row)
			c = nullptr;
	boot_cpu_states_used = 0;
	slab_boot_state = 0;
	kmem_cache_node_cache = &boot_kmem_cache_node;
	kmem_cache_cache = &boot_kmem_cache;
	boot_kmem_cache_node = {};
	boot_kmem_cache = {};
	boot_cache_setup(kmem_cache_node_cache, "kmem_cache_node", sizeof(kmem_cache_node), SLAB_HWCACHE_ALIGN);
	slab_boot_state = 1;
	boot_cache_setup(kmem_cache_cache, "kmem_cache", sizeof(kmem_cache), SLAB_HWCACHE_ALIGN);
	// The two boot records stay static (no copy is needed: nothing frees
	// them), and join the list like every other cache.
	list_add(&kmem_cache_node_cache->cache_link, &slab_cache_list);
	list_add(&kmem_cache_cache->cache_link, &slab_cache_list);
	for (int kind = 0; kind < NR_KMALLOC_KINDS; kind++) {
		for (unsigned int idx = 3; idx <= KMALLOC_SHIFT_HIGH; idx++) {
			if (!kmalloc_caches[kind][idx])
				kmalloc_create_class(idx, kind);
			if (idx == 6 && !kmalloc_caches[kind][1])
				kmalloc_create_class(1, kind);
			if (idx == 7 && !kmalloc_caches[kind][2])
				kmalloc_create_class(2, kind);
		}
	}
	slab_boot_state = 3;
	printk(KERN_INFO "SLUB: HWalign=%d, Order=%u-%u, MinObjects=%u, CPUs=%u, Nodes=%u\n", SLAB_CACHE_LINE,
	       slub_min_order, slub_max_order, slub_min_objects, slab_nr_cpus, 1u);
}
} // namespace vorix
