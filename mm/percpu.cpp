// The per-CPU allocator: objects replicated once per possible CPU, every
// copy at the same offset from its CPU's base.
//
// Memory comes in chunks, each a set of equal units (one per possible CPU);
// an allocation takes the same range in every unit. The first chunk holds
// the static per-CPU data and is set up at start-up, fully populated and
// never given back; later chunks are congruent kernel virtual areas whose
// pages are allocated and mapped only when used.
//
// Inside a chunk: one allocation bit per 4 bytes, a boundary bitmap marking
// where each allocation starts (and the bit after its end), and per page a
// hint record (largest free region, a second-best region before it, the free
// runs at both edges, the first free bit) plus one summary for the chunk.
// Hints of the pages an allocation or free touches are rebuilt from the
// bitmap, so they are always exact; the fit search walks them page by page
// and only then looks at the bitmap.
//
// Chunks sit on slot lists by their largest free region; the to-depopulate
// list holds isolated chunks whose empty pages the balance work gives back.
//
// Locking: `percpu_lock` (interrupts off) guards the lists, maps, hints and
// counters. `percpu_alloc_mutex` serialises sleeping allocations, chunk
// creation and destruction, population and the balance work.
// Allocations without __GFP_DIRECT_RECLAIM only use populated pages and
// never take the mutex. The balance work has no workqueue to run on: a
// request for it is remembered and it runs at the end of the next sleeping
// allocation (or from percpu_balance_flush).
#include "internal.h"
#include <asm/pgtable_areas.h>
#include <vorix/bitmap.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/find.h>
#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/percpu.h>
#include <vorix/slab.h>
#include <vorix/vmalloc.h>

namespace vorix {
// Start-up memory for the first chunk's maps (zeroed; stops the system on
// failure), and the stop for an inconsistent layout: the start-up code's.
void *percpu_early_zalloc(size_t bytes, const char *who);
[[noreturn]] void percpu_stop_system();

namespace {
constexpr int BLOCK_BITS = PAGE_SIZE / 4; // one page of 4-byte units
constexpr size_t PCPU_MIN_UNIT_SIZE = 32768;
constexpr size_t PERCPU_DYNAMIC_EARLY_SIZE = 20480;
constexpr int EMPTY_POP_PAGES_LOW = 2, EMPTY_POP_PAGES_HIGH = 4;
constexpr int SLOT_FAIL_THRESHOLD = 3;
constexpr int MAX_SLOTS = 40;

struct percpu_block_hint {
	int scan_len, scan_start;
	int contig_len, contig_start;
	int left_free, right_free;
	int first_free;
	int nr_bits;
};

struct percpu_chunk {
	list_head list;
	int free_bytes;
	percpu_block_hint summary;
	unsigned long *bound_bits;
	unsigned long base;
	unsigned long *alloc_bits;
	percpu_block_hint *block_hints;
	vm_struct **vm_areas;
	bool immutable, isolated;
	int start_offset, end_offset;
	int nr_pages, nr_populated, nr_empty_populated;
	unsigned long *populated;
};

DEFINE_SPINLOCK(percpu_lock);
DEFINE_MUTEX(percpu_alloc_mutex);

list_head percpu_slots[MAX_SLOTS];
int percpu_nr_slots, percpu_sidelined_slot, percpu_free_slot, percpu_to_depopulate_slot;
int percpu_empty_pages, percpu_populated_pages;
bool percpu_atomic_failed;
percpu_chunk *percpu_first_chunk, *percpu_reserved_chunk;

size_t percpu_unit_size, percpu_atom_size;
int percpu_unit_pages, percpu_nr_units, percpu_nr_groups;
unsigned long percpu_unit_offsets[NR_CPUS];
int percpu_unit_map[NR_CPUS];
unsigned long percpu_group_offsets[NR_CPUS];
size_t percpu_group_sizes[NR_CPUS];
unsigned int percpu_low_unit_cpu, percpu_high_unit_cpu;
unsigned long percpu_base_addr;
const char *percpu_static_start;
size_t percpu_static_size;

bool percpu_can_grow;	     // chunk creation and the balance work may run
bool percpu_balance_pending; // the balance work was asked for
int percpu_warnings_left = 10;
page **percpu_populate_array; // one chunk's worth of page pointers, kept

inline int map_bits(const percpu_chunk *c) { return c->nr_pages * BLOCK_BITS; }
inline int align_up(int v, int a) { return (v + a - 1) & ~(a - 1); }
inline int trailing_zeros(int v) { return v ? __builtin_ctz(v) : 32; }

inline unsigned long lock_percpu()
{
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&percpu_lock);
	return flags;
}
inline void unlock_percpu(unsigned long flags)
{
	spin_unlock(&percpu_lock);
	local_irq_restore(flags);
}

// Address of page `page_idx` of `cpu`'s unit in a chunk.
inline unsigned long chunk_addr(const percpu_chunk *c, unsigned int cpu, int page_idx)
{
	return c->base + percpu_unit_offsets[cpu] + ((unsigned long)page_idx << PAGE_SHIFT);
}

// ---- hints ----

// Exact hints of bits [start, start + nbits) of the map: the first free
// bit, the free runs at both edges, the largest free region (on equal
// length the start with more trailing zero bits) and the largest one
// before it (on equal length the later one).
void hint_scan(const percpu_chunk *c, percpu_block_hint *h, int start, int nbits)
{
	const unsigned long *map = c->alloc_bits;
	int end = start + nbits;
	*h = {};
	h->nr_bits = nbits;
	h->first_free = nbits;
	for (int pass = 0; pass < 2; pass++) {
		for (int pos = start; pos < end;) {
			int rs = _find_next_zero_bit(map, end, pos);
			if (rs >= end)
				break;
			int re = _find_next_bit(map, end, rs);
			int s = rs - start, len = re - rs;
			pos = re;
			if (pass) {
				if (s < h->contig_start && len >= h->scan_len)
					h->scan_len = len, h->scan_start = s;
				continue;
			}
			if (h->first_free == nbits)
				h->first_free = s;
			if (s == 0)
				h->left_free = len;
			if (re == end)
				h->right_free = len;
			if (len > h->contig_len ||
			    (len == h->contig_len && h->contig_start && trailing_zeros(s) > trailing_zeros(h->contig_start)))
				h->contig_len = len, h->contig_start = s;
		}
		if (!h->contig_len)
			break;
	}
}

inline bool block_empty(const percpu_chunk *c, int i) { return c->block_hints[i].contig_len == BLOCK_BITS; }
inline bool block_empty_populated(const percpu_chunk *c, int i)
{
	return test_bit(i, c->populated) && block_empty(c, i);
}
inline bool counts_globally(const percpu_chunk *c) { return !c->isolated && c != percpu_reserved_chunk; }

void update_empty_pages(percpu_chunk *c, int delta)
{
	c->nr_empty_populated += delta;
	if (counts_globally(c))
		percpu_empty_pages += delta;
}

// Rebuilds the hints of blocks [first, last] and the summary; counts the
// pages that became or stopped being empty.
void hints_rebuild(percpu_chunk *c, int first, int last)
{
	int delta = 0;
	for (int i = first; i <= last; i++) {
		bool was = block_empty_populated(c, i);
		hint_scan(c, &c->block_hints[i], i * BLOCK_BITS, BLOCK_BITS);
		delta += (int)block_empty_populated(c, i) - (int)was;
	}
	if (delta)
		update_empty_pages(c, delta);
	hint_scan(c, &c->summary, 0, map_bits(c));
}

// ---- slots ----

inline int size_to_slot(int size)
{
	if ((size_t)size == percpu_unit_size)
		return percpu_free_slot;
	int s = fls(size) - 3;
	return s < 1 ? 1 : s;
}

int chunk_slot(const percpu_chunk *c)
{
	if (c->free_bytes < 4 || !c->summary.contig_len)
		return 0;
	return size_to_slot(c->summary.contig_len * 4);
}

void chunk_relocate(percpu_chunk *c, int oslot)
{
	if (c == percpu_reserved_chunk || c->isolated)
		return;
	int nslot = chunk_slot(c);
	if (oslot == nslot)
		return;
	if (nslot < oslot)
		list_move(&c->list, &percpu_slots[nslot]);
	else
		list_move_tail(&c->list, &percpu_slots[nslot]);
}

void isolate_chunk(percpu_chunk *c)
{
	if (!c->isolated) {
		c->isolated = true;
		percpu_empty_pages -= c->nr_empty_populated;
	}
	list_move(&c->list, &percpu_slots[percpu_to_depopulate_slot]);
}

void reintegrate_chunk(percpu_chunk *c)
{
	if (!c->isolated)
		return;
	c->isolated = false;
	percpu_empty_pages += c->nr_empty_populated;
	list_move_tail(&c->list, &percpu_slots[chunk_slot(c)]);
}

// ---- fit search and areas ----

// The next candidate region at or after *bit_off for `bits` bits at
// `align` bits, from the block hints; false at the end of the map.
bool next_fit_region(const percpu_chunk *c, int bits, int align, int *bit_off, int *region_bits)
{
	int nr_blocks = c->nr_pages;
	int i = *bit_off / BLOCK_BITS, block_off = *bit_off % BLOCK_BITS;
	int run_start = 0, run = 0; // a free run carried across blocks
	for (; i < nr_blocks; i++, block_off = 0) {
		const percpu_block_hint *h = &c->block_hints[i];
		int base = i * BLOCK_BITS;
		if (run) {
			run += h->left_free;
			int a = align_up(run_start, align);
			if (a + bits <= run_start + run) {
				*bit_off = run_start;
				*region_bits = a + bits - run_start;
				return true;
			}
			if (h->left_free == BLOCK_BITS)
				continue;
			run = 0;
		}
		// The block's largest region, from where the search may start.
		int cs = h->contig_start, ce = h->contig_start + h->contig_len;
		if (h->contig_len && ce > block_off) {
			int from = cs > block_off ? cs : block_off;
			int a = align_up(base + from, align) - base;
			if (a + bits <= ce) {
				int search = (h->scan_len && h->scan_start < cs && h->scan_len < bits)
						     ? h->scan_start + h->scan_len
						     : h->first_free;
				if (search < block_off)
					search = block_off;
				*bit_off = base + search;
				*region_bits = a + bits - search;
				return true;
			}
		}
		// The run at the block's end, taken at once or carried on.
		if (h->right_free) {
			int rs = BLOCK_BITS - h->right_free;
			if (rs < block_off)
				rs = block_off;
			int a = align_up(base + rs, align) - base;
			if (a + bits <= BLOCK_BITS) {
				*bit_off = base + rs;
				*region_bits = a + bits - rs;
				return true;
			}
			run_start = base + rs;
			run = BLOCK_BITS - rs;
		}
	}
	return false;
}

// First bit of a region that can hold the request, or -1.
int percpu_block_fit(const percpu_chunk *c, int bits, int align, bool pop_only)
{
	const percpu_block_hint *s = &c->summary;
	int a = align_up(s->contig_start, align) - s->contig_start;
	if (a + bits > s->contig_len)
		return -1;
	int pos = (s->scan_len && s->contig_start > s->scan_start && bits > s->scan_len)
			  ? s->scan_start + s->scan_len
			  : s->first_free;
	int region;
	while (pos < map_bits(c) && next_fit_region(c, bits, align, &pos, &region)) {
		if (!pop_only)
			return pos;
		int rs = pos / BLOCK_BITS, re = (pos + region + BLOCK_BITS - 1) / BLOCK_BITS;
		int hole = _find_next_zero_bit(c->populated, re, rs);
		if (hole >= re)
			return pos;
		pos = (hole + 1) * BLOCK_BITS;
	}
	return -1;
}

// Takes `bits` bits at `align` bits at or after `start`; the offset in
// bytes or -1.
int percpu_area_alloc(percpu_chunk *c, int bits, int align, int start)
{
	int end = start + bits + BLOCK_BITS;
	if (end > map_bits(c))
		end = map_bits(c);
	int pos = start, bit = -1;
	while (pos < end) {
		int z = _find_next_zero_bit(c->alloc_bits, end, pos);
		int a = align_up(z, align);
		if (z >= end || a + bits > end)
			break;
		int busy = _find_next_bit(c->alloc_bits, a + bits, a);
		if (busy >= a + bits) {
			bit = a;
			break;
		}
		pos = busy + 1;
	}
	if (bit < 0)
		return -1;
	int oslot = chunk_slot(c);
	bitmap_set(c->alloc_bits, bit, bits);
	__set_bit(bit, c->bound_bits);
	bitmap_clear(c->bound_bits, bit + 1, bits - 1);
	__set_bit(bit + bits, c->bound_bits);
	c->free_bytes -= bits * 4;
	hints_rebuild(c, bit / BLOCK_BITS, (bit + bits - 1) / BLOCK_BITS);
	chunk_relocate(c, oslot);
	return bit * 4;
}

// Frees the area at `off`; its size in bytes, or 0 when no area starts
// there.
int percpu_area_free(percpu_chunk *c, int off)
{
	int bit = off / 4;
	if (off < 0 || (off & 3) || bit >= map_bits(c) || !test_bit(bit, c->bound_bits) ||
	    !test_bit(bit, c->alloc_bits))
		return 0;
	int end = _find_next_bit(c->bound_bits, map_bits(c) + 1, bit + 1);
	int oslot = chunk_slot(c);
	bitmap_clear(c->alloc_bits, bit, end - bit);
	c->free_bytes += (end - bit) * 4;
	hints_rebuild(c, bit / BLOCK_BITS, (end - 1) / BLOCK_BITS);
	chunk_relocate(c, oslot);
	return (end - bit) * 4;
}

// ---- chunks ----

void *mem_zalloc(size_t size)
{
	if (size <= PAGE_SIZE)
		return kzalloc(size, GFP_KERNEL);
	return vzalloc(size);
}
void mem_free(void *p, size_t size)
{
	if (size <= PAGE_SIZE)
		kfree(p);
	else
		vfree(p);
}

void init_hint(percpu_block_hint *h, int nbits)
{
	*h = {};
	h->contig_len = h->left_free = h->right_free = h->nr_bits = nbits;
}

void chunk_free_maps(percpu_chunk *c)
{
	int nbits = map_bits(c);
	mem_free(c->alloc_bits, BITS_TO_LONGS(nbits) * sizeof(long));
	mem_free(c->bound_bits, BITS_TO_LONGS(nbits + 1) * sizeof(long));
	mem_free(c->block_hints, c->nr_pages * sizeof(percpu_block_hint));
	mem_free(c->populated, BITS_TO_LONGS(c->nr_pages) * sizeof(long));
	mem_free(c, sizeof(*c));
}

percpu_chunk *percpu_create_chunk()
{
	percpu_chunk *c = (percpu_chunk *)mem_zalloc(sizeof(*c));
	if (!c)
		return nullptr;
	INIT_LIST_HEAD(&c->list);
	c->nr_pages = percpu_unit_pages;
	int nbits = map_bits(c);
	c->alloc_bits = (unsigned long *)mem_zalloc(BITS_TO_LONGS(nbits) * sizeof(long));
	c->bound_bits = (unsigned long *)mem_zalloc(BITS_TO_LONGS(nbits + 1) * sizeof(long));
	c->block_hints = (percpu_block_hint *)mem_zalloc(c->nr_pages * sizeof(percpu_block_hint));
	c->populated = (unsigned long *)mem_zalloc(BITS_TO_LONGS(c->nr_pages) * sizeof(long));
	if (!c->alloc_bits || !c->bound_bits || !c->block_hints || !c->populated) {
		chunk_free_maps(c);
		return nullptr;
	}
	for (int i = 0; i < c->nr_pages; i++)
		init_hint(&c->block_hints[i], BLOCK_BITS);
	init_hint(&c->summary, nbits);
	c->free_bytes = percpu_unit_size;
	c->vm_areas = vmap_get_congruent_areas(percpu_group_offsets, percpu_group_sizes, percpu_nr_groups,
					       percpu_atom_size);
	if (!c->vm_areas) {
		chunk_free_maps(c);
		return nullptr;
	}
	c->base = (unsigned long)c->vm_areas[0]->addr - percpu_group_offsets[0];
	return c;
}

void percpu_destroy_chunk(percpu_chunk *c)
{
	if (c->vm_areas)
		vmap_free_congruent_areas(c->vm_areas, percpu_nr_groups);
	chunk_free_maps(c);
}

void free_page_array(int page_start, int page_end)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		for (int i = page_start; i < page_end; i++) {
			page **slot = &percpu_populate_array[percpu_unit_map[cpu] * percpu_unit_pages + i];
			if (*slot)
				__free_pages(*slot, 0);
			*slot = nullptr;
		}
}

// Allocates and maps pages [rs, re) of every unit; 0 or -ENOMEM. Under
// percpu_alloc_mutex, not percpu_lock.
int percpu_populate_chunk(percpu_chunk *c, int rs, int re, gfp_t gfp)
{
	if (!percpu_populate_array) {
		percpu_populate_array =
			(page **)mem_zalloc(percpu_nr_units * percpu_unit_pages * sizeof(page *));
		if (!percpu_populate_array)
			return -ENOMEM;
	}
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		for (int i = rs; i < re; i++) {
			page *p = alloc_pages(gfp | __GFP_HIGHMEM, 0);
			if (!p) {
				free_page_array(rs, re);
				return -ENOMEM;
			}
			percpu_populate_array[percpu_unit_map[cpu] * percpu_unit_pages + i] = p;
		}
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		page **pages = &percpu_populate_array[percpu_unit_map[cpu] * percpu_unit_pages + rs];
		if (vmalloc_map_pages(chunk_addr(c, cpu, rs), chunk_addr(c, cpu, re), PAGE_KERNEL, pages)) {
			for (unsigned int done = 0; done <= cpu; done++)
				vmalloc_unmap_range(chunk_addr(c, done, rs), chunk_addr(c, done, re));
			flush_tlb_kernel_range_all(chunk_addr(c, percpu_low_unit_cpu, rs),
						   chunk_addr(c, percpu_high_unit_cpu, re));
			free_page_array(rs, re);
			return -ENOMEM;
		}
	}
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		for (int i = rs; i < re; i++) {
			page **slot = &percpu_populate_array[percpu_unit_map[cpu] * percpu_unit_pages + i];
			(*slot)->index = (unsigned long)c;
			*slot = nullptr;
		}
	return 0;
}

// Unmaps and frees pages [rs, re) of every unit; the caller flushes.
void percpu_depopulate_chunk(percpu_chunk *c, int rs, int re)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		for (int i = rs; i < re; i++) {
			page *p = vmalloc_to_page((void *)chunk_addr(c, cpu, i));
			if (p)
				__free_pages(p, 0);
		}
		vmalloc_unmap_range(chunk_addr(c, cpu, rs), chunk_addr(c, cpu, re));
	}
}

// Counters after population (pages become populated; the empty ones count
// as empty populated pages) and depopulation (only empty pages go).
void chunk_populated(percpu_chunk *c, int rs, int re)
{
	int empty = 0;
	for (int i = rs; i < re; i++)
		empty += block_empty(c, i);
	bitmap_set(c->populated, rs, re - rs);
	c->nr_populated += re - rs;
	percpu_populated_pages += re - rs;
	update_empty_pages(c, empty);
}
void chunk_depopulated(percpu_chunk *c, int rs, int re)
{
	bitmap_clear(c->populated, rs, re - rs);
	c->nr_populated -= re - rs;
	percpu_populated_pages -= re - rs;
	update_empty_pages(c, -(re - rs));
}

void flush_chunk_range(percpu_chunk *c, int rs, int re)
{
	flush_tlb_kernel_range_all(chunk_addr(c, percpu_low_unit_cpu, rs), chunk_addr(c, percpu_high_unit_cpu, re));
}

// Depopulates every populated page of an entirely free chunk and
// destroys it. Under percpu_alloc_mutex; the chunk is off every list.
void depopulate_and_destroy(percpu_chunk *c)
{
	int rs = 0;
	while (rs < c->nr_pages) {
		rs = _find_next_bit(c->populated, c->nr_pages, rs);
		if (rs >= c->nr_pages)
			break;
		int re = _find_next_zero_bit(c->populated, c->nr_pages, rs);
		percpu_depopulate_chunk(c, rs, re);
		flush_chunk_range(c, rs, re);
		unsigned long flags = lock_percpu();
		chunk_depopulated(c, rs, re);
		unlock_percpu(flags);
		rs = re;
	}
	percpu_destroy_chunk(c);
}

// ---- balance work ----

// Frees the chunks of the free slot but its first (only those without
// empty populated pages when `empty_only`).
void balance_free(bool empty_only)
{
	list_head to_free;
	INIT_LIST_HEAD(&to_free);
	unsigned long flags = lock_percpu();
	list_head *head = &percpu_slots[percpu_free_slot], *it, *n;
	bool first = true;
	for (it = head->next, n = it->next; it != head; it = n, n = it->next) {
		percpu_chunk *c = list_entry(it, percpu_chunk, list);
		if (first) {
			first = false;
			continue;
		}
		if (c->immutable || (empty_only && c->nr_empty_populated))
			continue;
		list_move(&c->list, &to_free);
	}
	unlock_percpu(flags);
	while (!list_empty(&to_free)) {
		percpu_chunk *c = list_entry(to_free.next, percpu_chunk, list);
		list_del_init(&c->list);
		depopulate_and_destroy(c);
	}
}

// Gives back the empty pages of the chunks waiting on the to-depopulate
// list, last page first, while the system has enough empty pages.
void balance_reclaim()
{
	unsigned long flags = lock_percpu();
	list_head *head = &percpu_slots[percpu_to_depopulate_slot];
	while (!list_empty(head)) {
		percpu_chunk *c = list_entry(head->next, percpu_chunk, list);
		bool reintegrate = false;
		int flush_start = c->nr_pages, flush_end = 0;
		for (int i = c->nr_pages - 1; i >= 0 && c->nr_empty_populated; i--) {
			if (percpu_empty_pages < EMPTY_POP_PAGES_HIGH) {
				reintegrate = true;
				break;
			}
			if (!block_empty_populated(c, i))
				continue;
			int end = i + 1;
			while (i > 0 && block_empty_populated(c, i - 1))
				i--;
			unlock_percpu(flags);
			percpu_depopulate_chunk(c, i, end);
			flags = lock_percpu();
			chunk_depopulated(c, i, end);
			if (i < flush_start)
				flush_start = i;
			if (end > flush_end)
				flush_end = end;
		}
		if (flush_start < flush_end) {
			unlock_percpu(flags);
			flush_chunk_range(c, flush_start, flush_end);
			flags = lock_percpu();
		}
		if (reintegrate || c->free_bytes == (int)percpu_unit_size)
			reintegrate_chunk(c);
		else
			list_move_tail(&c->list, &percpu_slots[percpu_sidelined_slot]);
	}
	unlock_percpu(flags);
}

// Keeps a few empty pages populated for allocations that cannot sleep.
void balance_populate()
{
	int target;
	unsigned long flags = lock_percpu();
	if (percpu_atomic_failed) {
		target = EMPTY_POP_PAGES_HIGH;
		percpu_atomic_failed = false;
	} else {
		target = EMPTY_POP_PAGES_HIGH - percpu_empty_pages;
		if (target < 0)
			target = 0;
	}
	for (;;) {
		percpu_chunk *chunk = nullptr;
		for (int slot = size_to_slot(PAGE_SIZE); slot <= percpu_free_slot && !chunk; slot++) {
			list_head *it;
			list_for_each(it, &percpu_slots[slot]) {
				percpu_chunk *c = list_entry(it, percpu_chunk, list);
				if (c->nr_populated < c->nr_pages) {
					chunk = c;
					break;
				}
			}
		}
		if (!target)
			break;
		if (chunk) {
			int rs = 0;
			while (target && rs < chunk->nr_pages) {
				rs = _find_next_zero_bit(chunk->populated, chunk->nr_pages, rs);
				if (rs >= chunk->nr_pages)
					break;
				int re = _find_next_bit(chunk->populated, chunk->nr_pages, rs);
				if (re - rs > target)
					re = rs + target;
				unlock_percpu(flags);
				int err = percpu_populate_chunk(chunk, rs, re, GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
				flags = lock_percpu();
				if (err) {
					target = 0;
					break;
				}
				chunk_populated(chunk, rs, re);
				target -= re - rs;
				rs = re;
			}
			continue;
		}
		unlock_percpu(flags);
		percpu_chunk *c = percpu_create_chunk();
		flags = lock_percpu();
		if (!c)
			break;
		list_add_tail(&c->list, &percpu_slots[chunk_slot(c)]);
	}
	unlock_percpu(flags);
}

void percpu_balance_work()
{
	mutex_lock(&percpu_alloc_mutex);
	percpu_balance_pending = false;
	balance_free(false);
	balance_reclaim();
	balance_populate();
	balance_free(true);
	mutex_unlock(&percpu_alloc_mutex);
}

inline void schedule_balance() { percpu_balance_pending = true; }

void percpu_fail(size_t size, size_t align, bool atomic, bool warn, const char *why)
{
	if (!warn || percpu_warnings_left <= 0)
		return;
	printk(KERN_WARNING "percpu: allocation failed, size=%zu align=%zu atomic=%d, %s\n", size, align, atomic,
	       why);
	if (!atomic)
		dump_stack();
	if (!--percpu_warnings_left)
		printk(KERN_INFO "percpu: limit reached, disable warning\n");
}

// Zeroes one CPU's copy of a new area.
void zero_copy(const percpu_chunk *c, unsigned long addr, size_t size)
{
#ifdef __VORIX_HOST__
	// Host tests map chunk pages only in a table of the shim: write
	// through the page records.
	if (c->vm_areas) {
		while (size) {
			size_t n = PAGE_SIZE - (addr & ~PAGE_MASK);
			if (n > size)
				n = size;
			__builtin_memset((char *)page_address(vmalloc_to_page((void *)addr)) + (addr & ~PAGE_MASK), 0,
					 n);
			addr += n;
			size -= n;
		}
		return;
	}
#endif
	__builtin_memset((void *)addr, 0, size);
}

inline void *chunk_ptr(const percpu_chunk *c, int off)
{
	// base + off is unit 0's copy; the static template's link address
	// lies as far below the first chunk's base.
	return (void *)(c->base + off - (percpu_base_addr - (unsigned long)percpu_static_start));
}

bool addr_in_chunk(const percpu_chunk *c, unsigned long addr)
{
	unsigned long start = c->base + c->start_offset;
	unsigned long end = c->base + ((unsigned long)c->nr_pages << PAGE_SHIFT) - c->end_offset;
	return addr >= start && addr < end;
}

percpu_chunk *chunk_of(unsigned long addr)
{
	if (percpu_first_chunk && addr_in_chunk(percpu_first_chunk, addr))
		return percpu_first_chunk;
	if (percpu_reserved_chunk && addr_in_chunk(percpu_reserved_chunk, addr))
		return percpu_reserved_chunk;
	// Other chunks: the page record of the boot CPU's copy.
	page *p = vmalloc_to_page((void *)(addr + percpu_unit_offsets[0]));
	return p ? (percpu_chunk *)p->index : nullptr;
}

void *percpu_alloc(size_t size, size_t align, bool reserved, gfp_t gfp)
{
	gfp_t page_gfp = gfp & (GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
	bool atomic = !(gfp & __GFP_DIRECT_RECLAIM);
	bool warn = !(gfp & __GFP_NOWARN);
	if (align < 4)
		align = 4;
	size = (size + 3) & ~(size_t)3;
	if (!size || size > PCPU_MIN_UNIT_SIZE || align > PAGE_SIZE || (align & (align - 1))) {
		WARN(warn, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}
	int bits = size / 4, align_bits = align / 4;
	if (!atomic)
		mutex_lock(&percpu_alloc_mutex);
	unsigned long flags = lock_percpu();
	const char *why = nullptr;
	percpu_chunk *chunk = nullptr;
	int off = -1;
	if (reserved && percpu_reserved_chunk) {
		chunk = percpu_reserved_chunk;
		int bit = percpu_block_fit(chunk, bits, align_bits, atomic);
		if (bit >= 0)
			off = percpu_area_alloc(chunk, bits, align_bits, bit);
		if (off < 0)
			why = "alloc from reserved chunk failed";
	} else {
		for (;;) {
			for (int slot = size_to_slot(size); slot <= percpu_free_slot && off < 0; slot++) {
				list_head *head = &percpu_slots[slot], *it, *n;
				for (it = head->next, n = it->next; it != head; it = n, n = it->next) {
					chunk = list_entry(it, percpu_chunk, list);
					int bit = percpu_block_fit(chunk, bits, align_bits, atomic);
					if (bit < 0) {
						if (slot < SLOT_FAIL_THRESHOLD)
							list_move(&chunk->list, &percpu_slots[0]);
						continue;
					}
					off = percpu_area_alloc(chunk, bits, align_bits, bit);
					if (off >= 0) {
						reintegrate_chunk(chunk);
						break;
					}
				}
			}
			if (off >= 0)
				break;
			if (atomic) {
				why = "atomic alloc failed, no space left";
				break;
			}
			if (!list_empty(&percpu_slots[percpu_free_slot])) {
				why = "failed to allocate new chunk"; // a whole free chunk did not fit either
				break;
			}
			unlock_percpu(flags);
			percpu_chunk *c = percpu_can_grow ? percpu_create_chunk() : nullptr;
			flags = lock_percpu();
			if (!c) {
				why = "failed to allocate new chunk";
				break;
			}
			list_add_tail(&c->list, &percpu_slots[chunk_slot(c)]);
		}
	}
	unlock_percpu(flags);

	if (off >= 0 && !atomic) {
		// Populate the pages the area covers.
		int ps = off / PAGE_SIZE, pe = (off + size + PAGE_SIZE - 1) / PAGE_SIZE;
		for (int rs = ps; rs < pe;) {
			rs = _find_next_zero_bit(chunk->populated, pe, rs);
			if (rs >= pe)
				break;
			int re = _find_next_bit(chunk->populated, pe, rs);
			if (percpu_populate_chunk(chunk, rs, re, page_gfp)) {
				flags = lock_percpu();
				percpu_area_free(chunk, off);
				unlock_percpu(flags);
				off = -1;
				why = "failed to populate";
				break;
			}
			flags = lock_percpu();
			chunk_populated(chunk, rs, re);
			unlock_percpu(flags);
			rs = re;
		}
	}

	if (off < 0) {
		percpu_fail(size, align, atomic, warn, why);
		if (atomic) {
			flags = lock_percpu();
			percpu_atomic_failed = true;
			unlock_percpu(flags);
			schedule_balance();
		} else {
			mutex_unlock(&percpu_alloc_mutex);
		}
		return nullptr;
	}
	if (percpu_empty_pages < EMPTY_POP_PAGES_LOW)
		schedule_balance();
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		zero_copy(chunk, chunk->base + percpu_unit_offsets[cpu] + off, size);
	if (!atomic) {
		mutex_unlock(&percpu_alloc_mutex);
		if (percpu_balance_pending && percpu_can_grow)
			percpu_balance_work();
	}
	return chunk_ptr(chunk, off);
}
} // namespace

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp) { return percpu_alloc(size, align, false, gfp); }
void *__alloc_percpu(size_t size, size_t align) { return percpu_alloc(size, align, false, GFP_KERNEL); }
void *percpu_alloc_reserved(size_t size, size_t align) { return percpu_alloc(size, align, true, GFP_KERNEL); }

void free_percpu(void *ptr)
{
	if (!ptr)
		return;
	unsigned long addr = (unsigned long)ptr + (percpu_base_addr - (unsigned long)percpu_static_start);
	unsigned long flags = lock_percpu();
	percpu_chunk *c = chunk_of(addr);
	int size = c ? percpu_area_free(c, addr - c->base) : 0;
	if (!size) {
		unlock_percpu(flags);
		WARN(true, "percpu: free of %p, which no allocation starts at\n", ptr);
		return;
	}
	bool need_balance = false;
	if (!c->isolated && c->free_bytes == (int)percpu_unit_size) {
		list_head *it;
		list_for_each(it, &percpu_slots[percpu_free_slot])
			if (list_entry(it, percpu_chunk, list) != c) {
				need_balance = true;
				break;
			}
	} else if (c != percpu_first_chunk && c != percpu_reserved_chunk &&
		   ((c->isolated && c->nr_empty_populated) ||
		    (percpu_empty_pages > EMPTY_POP_PAGES_HIGH + c->nr_empty_populated &&
		     c->nr_empty_populated >= c->nr_pages / 4))) {
		isolate_chunk(c);
		need_balance = true;
	}
	unlock_percpu(flags);
	if (need_balance)
		schedule_balance();
}

void percpu_balance_enable() { percpu_can_grow = true; }

unsigned long percpu_cpu_unit_address(unsigned int cpu) { return percpu_base_addr + percpu_unit_offsets[cpu]; }

void percpu_balance_flush()
{
	if (percpu_balance_pending && percpu_can_grow)
		percpu_balance_work();
}

void percpu_stats_get(percpu_stats *st)
{
	*st = {};
	unsigned long flags = lock_percpu();
	for (int slot = 0; slot < percpu_nr_slots; slot++) {
		list_head *it;
		list_for_each(it, &percpu_slots[slot]) {
			st->nr_chunks++;
			st->free_bytes += list_entry(it, percpu_chunk, list)->free_bytes;
		}
	}
	st->unit_size = percpu_unit_size;
	st->empty_pages = percpu_empty_pages;
	st->populated_pages = percpu_populated_pages;
	st->atomic_failed = percpu_atomic_failed;
	unlock_percpu(flags);
}

bool percpu_address_is_static(unsigned long addr, unsigned long *can_addr)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		unsigned long start = (unsigned long)percpu_static_start + __per_cpu_offset[cpu];
		if (addr >= start && addr < start + percpu_static_size) {
			if (can_addr)
				*can_addr = addr - __per_cpu_offset[cpu] + __per_cpu_offset[0];
			return true;
		}
	}
	return false;
}

phys_addr_t percpu_addr_to_phys(void *addr)
{
	unsigned long a = (unsigned long)addr;
	if (!is_vmalloc_addr(addr))
		return __pa(a);
	return (vmalloc_to_pfn(addr) << PAGE_SHIFT) + (a & ~PAGE_MASK);
}

unsigned long percpu_pages_count() { return (unsigned long)percpu_populated_pages * percpu_nr_units; }

// ---- the first chunk ----

namespace {
[[noreturn]] void setup_failed(const percpu_layout *ai, const char *why)
{
	printk(KERN_EMERG "percpu: failed to initialize, %s\n", why);
	unsigned long possible = nr_cpu_ids >= 32 ? ~0ul : (1ul << nr_cpu_ids) - 1;
	printk(KERN_EMERG "percpu: cpu_possible_mask=%*pb\n", (int)nr_cpu_ids, &possible);
	percpu_layout_dump(KERN_EMERG, ai);
	percpu_stop_system();
}

percpu_chunk *pcpu_alloc_first_chunk(unsigned long start, int size)
{
	percpu_chunk *c = (percpu_chunk *)percpu_early_zalloc(sizeof(*c), __func__);
	INIT_LIST_HEAD(&c->list);
	c->base = start & PAGE_MASK;
	c->start_offset = start & ~PAGE_MASK;
	c->nr_pages = (c->start_offset + size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	c->end_offset = (c->nr_pages << PAGE_SHIFT) - c->start_offset - size;
	int nbits = map_bits(c);
	c->alloc_bits = (unsigned long *)percpu_early_zalloc(BITS_TO_LONGS(nbits) * sizeof(long), __func__);
	c->bound_bits = (unsigned long *)percpu_early_zalloc(BITS_TO_LONGS(nbits + 1) * sizeof(long), __func__);
	c->block_hints =
		(percpu_block_hint *)percpu_early_zalloc(c->nr_pages * sizeof(percpu_block_hint), __func__);
	c->populated = (unsigned long *)percpu_early_zalloc(BITS_TO_LONGS(c->nr_pages) * sizeof(long), __func__);
	c->immutable = true;
	bitmap_set(c->populated, 0, c->nr_pages);
	c->nr_populated = c->nr_pages;
	c->free_bytes = size;
	// The unmanaged start and end are taken, each as one area.
	if (c->start_offset) {
		bitmap_set(c->alloc_bits, 0, c->start_offset / 4);
		__set_bit(0, c->bound_bits);
		__set_bit(c->start_offset / 4, c->bound_bits);
	}
	if (c->end_offset) {
		int e = nbits - c->end_offset / 4;
		bitmap_set(c->alloc_bits, e, c->end_offset / 4);
		__set_bit(e, c->bound_bits);
		__set_bit(nbits, c->bound_bits);
	}
	// Every page counts as populated-empty until the hints say otherwise.
	c->nr_empty_populated = 0;
	for (int i = 0; i < c->nr_pages; i++)
		hint_scan(c, &c->block_hints[i], i * BLOCK_BITS, BLOCK_BITS);
	for (int i = 0; i < c->nr_pages; i++)
		c->nr_empty_populated += block_empty(c, i);
	hint_scan(c, &c->summary, 0, nbits);
	return c;
}
} // namespace

void pcpu_setup_first_chunk(const percpu_layout *ai, unsigned long base, const char *static_start)
{
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	if (ai->nr_groups <= 0)
		setup_failed(ai, "ai->nr_groups <= 0");
	if (!ai->static_size)
		setup_failed(ai, "!ai->static_size");
	if ((unsigned long)static_start & ~PAGE_MASK)
		setup_failed(ai, "!PAGE_ALIGNED(__per_cpu_start)");
	if (!base || (base & ~PAGE_MASK))
		setup_failed(ai, "!base_addr || offset_in_page(base_addr)");
	if (ai->unit_size < size_sum)
		setup_failed(ai, "ai->unit_size < size_sum");
	if (ai->unit_size & ~PAGE_MASK)
		setup_failed(ai, "offset_in_page(ai->unit_size)");
	if (ai->unit_size < PCPU_MIN_UNIT_SIZE)
		setup_failed(ai, "ai->unit_size < PCPU_MIN_UNIT_SIZE");
	if (ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE)
		setup_failed(ai, "ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE");
	if (ai->reserved_size & 3)
		setup_failed(ai, "!IS_ALIGNED(ai->reserved_size, PCPU_MIN_ALLOC_SIZE)");

	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		percpu_unit_map[cpu] = -1;
	int unit = 0;
	bool have_unit = false;
	unsigned long low = ~0ul, high = 0;
	for (int g = 0; g < ai->nr_groups; g++) {
		const percpu_group_info *gi = &ai->groups[g];
		percpu_group_offsets[g] = gi->base_offset;
		percpu_group_sizes[g] = gi->nr_units * ai->unit_size;
		for (int i = 0; i < gi->nr_units; i++, unit++) {
			unsigned int cpu = gi->cpu_map[i];
			if (cpu == NR_CPUS)
				continue;
			if (cpu >= nr_cpu_ids)
				setup_failed(ai, "cpu >= nr_cpu_ids");
			if (percpu_unit_map[cpu] != -1)
				setup_failed(ai, "unit_map[cpu] != UINT_MAX");
			percpu_unit_map[cpu] = unit;
			percpu_unit_offsets[cpu] = gi->base_offset + i * ai->unit_size;
			if (!have_unit || percpu_unit_offsets[cpu] < low)
				low = percpu_unit_offsets[cpu], percpu_low_unit_cpu = cpu;
			if (!have_unit || percpu_unit_offsets[cpu] > high)
				high = percpu_unit_offsets[cpu], percpu_high_unit_cpu = cpu;
			have_unit = true;
		}
	}
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (percpu_unit_map[cpu] == -1)
			setup_failed(ai, "cpu without a unit");
	percpu_nr_units = unit;
	percpu_nr_groups = ai->nr_groups;
	percpu_unit_size = ai->unit_size;
	percpu_unit_pages = ai->unit_size >> PAGE_SHIFT;
	percpu_atom_size = ai->atom_size;
	percpu_base_addr = base;
	percpu_static_start = static_start;
	percpu_static_size = ai->static_size;
	percpu_layout_dump(KERN_DEBUG, ai);

	int s_u = fls(ai->unit_size) - 3;
	if (s_u < 1)
		s_u = 1;
	percpu_sidelined_slot = s_u + 1;
	percpu_free_slot = s_u + 2;
	percpu_to_depopulate_slot = s_u + 3;
	percpu_nr_slots = s_u + 4;
	if (percpu_nr_slots > MAX_SLOTS)
		setup_failed(ai, "too many slots");
	for (int i = 0; i < percpu_nr_slots; i++)
		INIT_LIST_HEAD(&percpu_slots[i]);
	percpu_empty_pages = percpu_populated_pages = 0;
	percpu_atomic_failed = percpu_balance_pending = false;
	percpu_warnings_left = 10;
	percpu_reserved_chunk = nullptr;
	percpu_populate_array = nullptr;

	unsigned long start = base + ai->static_size;
	unsigned long aligned = (start + 3) & ~3ul;
	int size = ai->dyn_size - (aligned - start);
	if (ai->reserved_size) {
		percpu_reserved_chunk = pcpu_alloc_first_chunk(aligned, ai->reserved_size);
		aligned += ai->reserved_size;
	}
	percpu_first_chunk = pcpu_alloc_first_chunk(aligned, size);
	percpu_empty_pages = percpu_first_chunk->nr_empty_populated;
	list_add_tail(&percpu_first_chunk->list, &percpu_slots[chunk_slot(percpu_first_chunk)]);
	percpu_populated_pages += (size_sum + PAGE_SIZE - 1) >> PAGE_SHIFT;
}
} // namespace vorix
