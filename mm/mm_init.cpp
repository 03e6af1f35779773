// Zone set-up, watermarks and reserves, the hand-over of start-up memory to
// the buddy allocator, and the memory reports (summary line, Mem-Info,
// si_meminfo, dump_page).
//
// Set-up runs single-threaded during start-up. The watermark computation
// takes each zone's lock so that it can run again later (tunable writes).
#include "internal.h"
#include <vorix/highmem.h>
#include <vorix/memblock.h>
#include <vorix/vmalloc.h>
#include <vorix/vmstat.h>
#include <vorix/hex.h>

namespace vorix {
namespace {
unsigned long isqrt(unsigned long x)
{
	unsigned long r = 0, bit = 1ul << 30;
	while (bit > x)
		bit >>= 2;
	while (bit) {
		if (x >= r + bit) {
			x -= r + bit;
			r = (r >> 1) + bit;
		} else
			r >>= 1;
		bit >>= 2;
	}
	return r;
}

unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn)
{
	unsigned long present = 0;
	u64 i;
	phys_addr_t s, e;
	for_each_mem_range(i, &s, &e) {
		unsigned long rs = (s + PAGE_SIZE - 1) >> PAGE_SHIFT, re = e >> PAGE_SHIFT;
		if (rs < start_pfn)
			rs = start_pfn;
		if (re > end_pfn)
			re = end_pfn;
		if (re > rs)
			present += re - rs;
	}
	return (end_pfn - start_pfn) - present;
}

void print_range(const char *fmt, unsigned long start_pfn, unsigned long end_pfn)
{
	printk(fmt, (unsigned long long)start_pfn << PAGE_SHIFT, ((unsigned long long)end_pfn << PAGE_SHIFT) - 1);
}
} // namespace

unsigned long nr_kernel_pages, nr_all_pages;

void free_area_init(const unsigned long *zone_start, const unsigned long *zone_end)
{
	pglist_data *pgdat = &contig_page_data;
	printk(KERN_INFO "Zone ranges:\n");
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE)
			continue;
		printk(KERN_INFO "  %-8s ", zone_names[i]);
		if (zone_start[i] == zone_end[i])
			printk(KERN_CONT "empty\n");
		else
			print_range(KERN_CONT "[mem %#018Lx-%#018Lx]\n", zone_start[i], zone_end[i]);
	}
	printk(KERN_INFO "Movable zone start for each node\n");
	printk(KERN_INFO "Early memory node ranges\n");
	u64 it;
	phys_addr_t s, e;
	for_each_mem_range(it, &s, &e)
		printk(KERN_INFO "  node %3d: [mem %#018Lx-%#018Lx]\n", 0, (unsigned long long)s,
		       (unsigned long long)e - 1);

	unsigned long node_start = zone_start[0], node_end = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++)
		if (zone_end[i] > node_end)
			node_end = zone_end[i];
	pgdat->node_start_pfn = node_start;
	pgdat->node_spanned_pages = node_end - node_start;
	print_range(KERN_INFO "Initmem setup node 0 [mem %#018Lx-%#018Lx]\n", node_start, node_end);

	// The memory map covers whole page blocks.
	unsigned long map_start = node_start & ~(pageblock_nr_pages - 1);
	unsigned long map_end = (node_end + pageblock_nr_pages - 1) & ~(pageblock_nr_pages - 1);
	unsigned long map_bytes = (map_end - map_start) * sizeof(page);
	page *map = (page *)memblock_alloc(map_bytes, PAGE_SIZE);
	if (!map) {
		printk(KERN_EMERG "Failed to allocate %ld bytes for node %d memory map\n", (long)map_bytes, 0);
		for (;;)
			asm volatile("" ::: "memory");
	}
	mem_map = map - map_start;
	max_mapnr = map_end;

	unsigned long present_total = 0;
	nr_kernel_pages = nr_all_pages = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &pgdat->node_zones[i];
		z->node = pgdat;
		z->name = zone_names[i];
		spin_lock_init(&z->zone_lock);
		for (auto &a : z->area) {
			for (auto &l : a.free_list)
				INIT_LIST_HEAD(&l);
			a.nr_free = 0;
		}
		z->start_pfn = zone_start[i];
		z->spanned_pages = zone_end[i] - zone_start[i];
		if (!z->spanned_pages) {
			z->present = 0;
			z->managed = 0;
			continue;
		}
		unsigned long absent = absent_pages_in_range(zone_start[i], zone_end[i]);
		z->present = z->spanned_pages - absent;
		present_total += z->present;
		if (absent)
			printk(KERN_INFO "On node %d, zone %s: %lld pages in unavailable ranges\n", 0, z->name,
			       (long long)absent);
		long managed = z->present;
		if (i != ZONE_HIGHMEM) {
			long memmap_pages = (z->spanned_pages * sizeof(page) + PAGE_SIZE - 1) >> PAGE_SHIFT;
			if (memmap_pages > managed)
				printk(KERN_WARNING "  %s zone: %lu memmap pages exceeds freesize %lu\n", z->name,
				       (unsigned long)memmap_pages, (unsigned long)managed);
			else
				managed -= memmap_pages;
		}
		z->managed = managed;
		if (i != ZONE_HIGHMEM)
			nr_kernel_pages += managed;
		nr_all_pages += managed;
		unsigned long blocks = ((z->start_pfn & (pageblock_nr_pages - 1)) + z->spanned_pages +
					pageblock_nr_pages - 1) >> pageblock_order;
		unsigned long bytes = ((blocks * 4 + 31) / 32) * 4;
		z->pageblock_bits = (unsigned long *)memblock_alloc(bytes, 64);
		if (!z->pageblock_bits) {
			printk(KERN_EMERG "Failed to allocate %ld bytes for zone %s pageblock flags on node %d\n",
			       (long)bytes, z->name, 0);
			for (;;)
				asm volatile("" ::: "memory");
		}
		z->initialized = true;
		zone_pcp_boot(z);
	}
	pgdat->node_present_pages = present_total;

	// Every record: its zone, one reference, unmapped, reserved until the
	// start-up allocator hands the frame over.
	for (unsigned long pfn = map_start; pfn < map_end; pfn++) {
		page *p = pfn_page(pfn);
		int zi = ZONE_DMA;
		for (int i = 0; i < MAX_NR_ZONES; i++)
			if (pfn >= zone_start[i] && pfn < zone_end[i])
				zi = i;
		if (pfn >= node_end)
			zi = zone_end[ZONE_HIGHMEM] > zone_start[ZONE_HIGHMEM] ? ZONE_HIGHMEM : ZONE_NORMAL;
		__builtin_memset(p, 0, sizeof(*p));
		p->flags = ((unsigned long)zi << ZONES_PGSHIFT) | (1ul << PG_reserved);
		set_page_count(p, 1);
		p->mapcount = -1;
		INIT_LIST_HEAD(&p->lru);
	}
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &pgdat->node_zones[i];
		for (unsigned long pfn = z->start_pfn; pfn < z->start_pfn + z->spanned_pages; pfn++)
			if (!(pfn & (pageblock_nr_pages - 1)) || pfn == z->start_pfn)
				pageblock_set_migratetype(pfn_page(pfn), MIGRATE_MOVABLE);
	}
}

void zonelists_build_all()
{
	pglist_data *pgdat = &contig_page_data;
	int n = 0;
	for (int i = MAX_NR_ZONES - 1; i >= 0; i--) {
		zone *z = &pgdat->node_zones[i];
		if (populated_zone(z))
			pgdat->zonelist[n++] = {z, i};
	}
	pgdat->zonelist[n] = {nullptr, 0};
	unsigned long total = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &pgdat->node_zones[i];
		long size = z->managed - (long)high_wmark_pages(z);
		if (size > 0)
			total += size;
	}
	mobility_grouping_disabled = total < pageblock_nr_pages * MIGRATE_TYPES;
	printk(KERN_INFO "Built %u zonelists, mobility grouping %s.  Total pages: %ld\n", 1u,
	       mobility_grouping_disabled ? "off" : "on", (long)total);
}

void totalreserve_recompute()
{
	unsigned long reserve_pages = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &contig_page_data.node_zones[i];
		long max = 0;
		for (int j = i; j < MAX_NR_ZONES; j++)
			if (z->lowmem_reserve[j] > max)
				max = z->lowmem_reserve[j];
		max += high_wmark_pages(z);
		if (max > z->managed)
			max = z->managed;
		reserve_pages += max;
	}
	contig_page_data.totalreserve_pages = reserve_pages;
	totalreserve_pages = reserve_pages;
}

void lowmem_reserve_recompute()
{
	zone *zones = contig_page_data.node_zones;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &zones[i];
		long managed_sum = 0;
		for (int j = 0; j < MAX_NR_ZONES; j++)
			if (j <= i)
				z->lowmem_reserve[j] = 0;
		for (int j = i + 1; j < MAX_NR_ZONES; j++) {
			managed_sum += zones[j].managed;
			bool clear = !lowmem_reserve_ratio[i] || !managed_zone(z);
			z->lowmem_reserve[j] = clear ? 0 : managed_sum / lowmem_reserve_ratio[i];
		}
	}
	totalreserve_recompute();
}

void watermarks_recompute()
{
	unsigned long pages_min = min_free_kbytes >> (PAGE_SHIFT - 10);
	unsigned long lowmem = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++)
		if (i != ZONE_HIGHMEM && i != ZONE_MOVABLE)
			lowmem += contig_page_data.node_zones[i].managed;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &contig_page_data.node_zones[i];
		unsigned long flags;
		local_irq_save(flags);
		spin_lock(&z->zone_lock);
		unsigned long managed = z->managed;
		unsigned long share = lowmem ? mul_div(pages_min, managed, lowmem) : 0;
		if (i == ZONE_HIGHMEM || i == ZONE_MOVABLE) {
			unsigned long m = managed / 1024;
			z->watermark[WMARK_MIN] = m < 32 ? 32 : (m > 128 ? 128 : m);
		} else
			z->watermark[WMARK_MIN] = share;
		unsigned long a = share / 4, b = mul_div(managed, watermark_scale_factor, 10000);
		unsigned long step = a > b ? a : b;
		z->watermark_boost = 0;
		z->watermark[WMARK_LOW] = z->watermark[WMARK_MIN] + step;
		z->watermark[WMARK_HIGH] = z->watermark[WMARK_MIN] + 2 * step;
		z->watermark[WMARK_PROMO] = z->watermark[WMARK_MIN] + 3 * step;
		spin_unlock(&z->zone_lock);
		local_irq_restore(flags);
	}
	totalreserve_recompute();
	for (auto &z : contig_page_data.node_zones)
		if (populated_zone(&z) && z.pcp_lists)
			pcp_limits_update(&z, 0);
}

void min_free_kbytes_recompute()
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE >> 10);
	unsigned long v = isqrt(lowmem_kbytes * 16);
	if (v < 128)
		v = 128;
	if (v > 262144)
		v = 262144;
	min_free_kbytes = v;
}

void memblock_free_all()
{
	for (auto &z : contig_page_data.node_zones)
		z.managed = 0;
	_totalram_pages = 0;
	totalhigh_pages = 0;
	u64 i;
	phys_addr_t s, e;
	for_each_free_mem_range(i, MEMBLOCK_NONE, &s, &e) {
		unsigned long pfn = (s + PAGE_SIZE - 1) >> PAGE_SHIFT;
		unsigned long end = e >> PAGE_SHIFT;
		if (end > max_pfn)
			end = max_pfn;
		while (pfn < end) {
			// The largest aligned block that stays inside the range and
			// inside one zone.
			zone *z = page_zone(pfn_page(pfn));
			unsigned long zend = z->start_pfn + z->spanned_pages;
			unsigned long lim = end < zend ? end : zend;
			unsigned int order = pfn ? __builtin_ctzl(pfn) : MAX_ORDER;
			if (order > MAX_ORDER)
				order = MAX_ORDER;
			while (pfn + (1ul << order) > lim)
				order--;
			boot_block_release(pfn_page(pfn), pfn, order);
			pfn += 1ul << order;
		}
	}
}

unsigned long mem_init_code, mem_init_rwdata, mem_init_rodata, mem_init_init, mem_init_bss;

// Section sizes for the summary. A section laid out inside another is
// counted once: its size comes off the enclosing one (when that is larger).
void mem_init_sizes_set(const image_sections &s)
{
	unsigned long code = s.etext - s.text, data = s.edata - s.sdata, ro = s.end_rodata - s.start_rodata;
	unsigned long init_data = s.init_end - s.init_begin, init_code = s.einittext - s.sinittext;
	auto adj = [](unsigned long start, unsigned long end, unsigned long &size, unsigned long pos,
		      unsigned long amount) {
		if (start <= pos && pos < end && size > amount)
			size -= amount;
	};
	adj(s.init_begin, s.init_end, init_data, s.sinittext, init_code);
	adj(s.text, s.etext, code, s.sinittext, init_code);
	adj(s.sdata, s.edata, data, s.init_begin, init_data);
	adj(s.text, s.etext, code, s.start_rodata, ro);
	adj(s.sdata, s.edata, data, s.start_rodata, ro);
	mem_init_code = code;
	mem_init_rwdata = data;
	mem_init_rodata = ro;
	mem_init_init = init_data + init_code;
	mem_init_bss = s.bss_stop - s.bss_start;
}

void mem_init_print_info()
{
	unsigned long physpages = contig_page_data.node_present_pages;
	long reserved = (long)physpages - _totalram_pages;
	printk(KERN_INFO "Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata, %luK init, "
			 "%luK bss, %luK reserved, %luK cma-reserved, %luK highmem)\n",
	       nr_free_pages() << (PAGE_SHIFT - 10), physpages << (PAGE_SHIFT - 10), mem_init_code >> 10,
	       mem_init_rwdata >> 10, mem_init_rodata >> 10, mem_init_init >> 10, mem_init_bss >> 10,
	       (unsigned long)reserved << (PAGE_SHIFT - 10), 0ul,
	       (unsigned long)totalhigh_pages << (PAGE_SHIFT - 10));
}

void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
			      int scale, int flags, unsigned int *hash_shift, unsigned int *hash_mask,
			      unsigned long low_limit, unsigned long high_limit)
{
	if (!numentries) {
		numentries = (nr_kernel_pages + 255) & ~255ul;
		if (scale > PAGE_SHIFT)
			numentries >>= (scale - PAGE_SHIFT);
		else
			numentries <<= (PAGE_SHIFT - scale);
		if (numentries * bucketsize < PAGE_SIZE)
			numentries = PAGE_SIZE / bucketsize;
	}
	unsigned long pow = 1;
	while (pow < numentries && pow < (1ul << 31))
		pow <<= 1;
	numentries = pow;
	unsigned long max = high_limit;
	if (!max)
		max = mul_div(nr_all_pages, PAGE_SIZE / 16, bucketsize);
	if (max > (1ul << 31))
		max = 1ul << 31;
	if (numentries < low_limit)
		numentries = low_limit;
	if (numentries > max)
		numentries = max;
	unsigned int log2qty = 31 - __builtin_clz(numentries);
	void *table = nullptr;
	unsigned long size;
	bool virt = false;
	do {
		size = bucketsize << log2qty;
		if (flags & HASH_EARLY) {
			table = memblock_alloc(size, SMP_CACHE_BYTES); // start-up memory comes zeroed
		} else {
			gfp_t gfp = GFP_ATOMIC | ((flags & HASH_ZERO) ? __GFP_ZERO : 0);
			virt = get_order(size) > MAX_ORDER;
			table = virt ? __vmalloc(size, gfp) : alloc_pages_exact(size, gfp);
		}
	} while (!table && size > PAGE_SIZE && --log2qty);
	if (!table) {
		printk(KERN_EMERG "Failed to allocate %s hash table\n", tablename);
		for (;;)
			asm volatile("" ::: "memory");
	}
	printk(KERN_INFO "%s hash table entries: %ld (order: %d, %lu bytes, %s)\n", tablename, 1l << log2qty,
	       (int)get_order(size), size, virt ? "vmalloc" : "linear");
	if (hash_shift)
		*hash_shift = log2qty;
	if (hash_mask)
		*hash_mask = (1u << log2qty) - 1;
	return table;
}

// ---- reports ----

bool PageHighMem(const page *p)
{
	int z = page_zonenum(p);
	return z == ZONE_HIGHMEM ||
	       (z == ZONE_MOVABLE && contig_page_data.node_zones[ZONE_MOVABLE].start_pfn >= max_low_pfn);
}

void *page_address(const page *p)
{
	if (!PageHighMem(p))
		return lowmem_page_address(p);
	return kmap_page_address(p);
}

void si_meminfo(sysinfo_mem *val)
{
	val->totalram = _totalram_pages;
	val->sharedram = global_node_page_state(NR_SHMEM);
	val->freeram = nr_free_pages();
	val->bufferram = 0;
	val->totalhigh = totalhigh_pages;
	val->freehigh = nr_free_highmem_pages();
	val->mem_unit = PAGE_SIZE;
}

long si_mem_available()
{
	unsigned long wmark_low = 0;
	for (auto &z : contig_page_data.node_zones)
		wmark_low += low_wmark_pages(&z);
	long available = (long)nr_free_pages() - (long)totalreserve_pages;
	// Half of the page cache and of the reclaimable kernel memory can go
	// without trouble, but never more than the low watermarks keep.
	long pagecache = global_node_page_state(NR_ACTIVE_FILE) + global_node_page_state(NR_INACTIVE_FILE);
	long half = pagecache / 2 < (long)wmark_low ? pagecache / 2 : (long)wmark_low;
	available += pagecache - half;
	long reclaimable = global_node_page_state(NR_SLAB_RECLAIMABLE_B) +
			   global_node_page_state(NR_KERNEL_MISC_RECLAIMABLE);
	half = reclaimable / 2 < (long)wmark_low ? reclaimable / 2 : (long)wmark_low;
	available += reclaimable - half;
	return available < 0 ? 0 : available;
}

void dump_page(const page *p, const char *reason)
{
	if (p->flags == ~0ul) {
		printk(KERN_WARNING "page:%p is uninitialized and poisoned", p);
	} else {
		const page *head = compound_head(p);
		bool lone = p < head || p - head >= 1024;
		if (lone)
			head = p;
		void *mapping = head->mapping;
		if ((unsigned long)mapping & 1)
			mapping = nullptr;
		else
			mapping = (void *)((unsigned long)mapping & ~3ul);
		bool compound = PageHead(head) && !lone;
		int mapcount = 0;
		if (!PageSlab(head)) {
			mapcount = p->mapcount + 1 < 0 ? 0 : p->mapcount + 1;
			if (compound)
				mapcount += (int)(long)head[1].tail_mapping + 1;
		}
		printk(KERN_WARNING "page:%p refcount:%d mapcount:%d mapping:%p index:%#lx pfn:%#lx\n", p,
		       page_ref_count(head), mapcount, mapping, p->index, page_pfn(p));
		if (compound)
			printk(KERN_WARNING "head:%p order:%u entire_mapcount:%d nr_pages_mapped:%d pincount:%d\n",
			       head, compound_order(head), (int)(long)head[1].tail_mapping + 1,
			       (int)(head[1].tail_index & 0x7fffff), (int)head[1].tail_private);
		if (head->memcg_binding)
			printk(KERN_WARNING "memcg:%lx\n", head->memcg_binding);
		printk(KERN_WARNING "%sflags: %pGp%s\n", ((unsigned long)head->mapping & 1) ? "anon " : "",
		       &head->flags, "");
		printk(KERN_WARNING "page_type: %pGt\n", &head->page_type);
		print_hex_dump(KERN_WARNING, "raw: ", DUMP_PREFIX_NONE, 32, 4, p, sizeof(page), false);
		if (head != p)
			print_hex_dump(KERN_WARNING, "head: ", DUMP_PREFIX_NONE, 32, 4, head, sizeof(page), false);
	}
	if (reason)
		printk(KERN_WARNING "page dumped because: %s\n", reason);
}

void mm_print_mem_info(unsigned int filter, void *nodemask, int max_zone_idx)
{
	printk("Mem-Info:\n");
	unsigned long free_pcp = 0;
	for (int i = 0; i <= max_zone_idx && i < MAX_NR_ZONES; i++) {
		zone *z = &contig_page_data.node_zones[i];
		if (populated_zone(z) && z->pcp_lists)
			free_pcp += z->pcp_lists[0].count;
	}
	printk("free:%lu free_pcp:%lu free_cma:%lu\n", nr_free_pages(), free_pcp, 0ul);
	for (int i = 0; i <= max_zone_idx && i < MAX_NR_ZONES; i++) {
		zone *z = &contig_page_data.node_zones[i];
		if (!populated_zone(z))
			continue;
		printk("%s free:%lukB boost:%lukB min:%lukB low:%lukB high:%lukB reserved_highatomic:%luKB "
		       "present:%lukB managed:%lukB\n",
		       z->name, zone_page_state(z, NR_FREE_PAGES) * 4, z->watermark_boost * 4, min_wmark_pages(z) * 4,
		       low_wmark_pages(z) * 4, high_wmark_pages(z) * 4, z->reserved_highatomic * 4, z->present * 4,
		       (unsigned long)z->managed * 4);
		printk("lowmem_reserve[]:");
		for (long r : z->lowmem_reserve)
			printk(KERN_CONT " %ld", r);
		printk(KERN_CONT "\n");
	}
	for (int i = 0; i <= max_zone_idx && i < MAX_NR_ZONES; i++) {
		zone *z = &contig_page_data.node_zones[i];
		if (!populated_zone(z))
			continue;
		unsigned long nr[NR_PAGE_ORDERS];
		unsigned char types[NR_PAGE_ORDERS];
		unsigned long total = 0;
		unsigned long flags;
		local_irq_save(flags);
		spin_lock(&z->zone_lock);
		for (int o = 0; o < NR_PAGE_ORDERS; o++) {
			nr[o] = z->area[o].nr_free;
			total += nr[o] << o;
			types[o] = 0;
			for (int t = 0; t < MIGRATE_TYPES; t++)
				if (!list_empty(&z->area[o].free_list[t]))
					types[o] |= 1 << t;
		}
		spin_unlock(&z->zone_lock);
		local_irq_restore(flags);
		printk("%s: ", z->name);
		for (int o = 0; o < NR_PAGE_ORDERS; o++) {
			printk(KERN_CONT "%lu*%lukB ", nr[o], 4ul << o);
			if (nr[o]) {
				char t[6];
				int n = 0;
				const char letters[] = "UMEH";
				for (int k = 0; k < MIGRATE_TYPES; k++)
					if (types[o] & (1 << k))
						t[n++] = letters[k];
				t[n] = 0;
				printk(KERN_CONT "(%s) ", t);
			}
		}
		printk(KERN_CONT "= %lukB\n", total * 4);
	}
	unsigned long ram = 0, high = 0, reserved = 0;
	for (auto &z : contig_page_data.node_zones) {
		if (!populated_zone(&z))
			continue;
		ram += z.present;
		if (zone_idx(&z) == ZONE_HIGHMEM)
			high += z.present;
		reserved += z.present - z.managed;
	}
	printk("%lu pages RAM\n", ram);
	printk("%lu pages HighMem/MovableOnly\n", high);
	printk("%lu pages reserved\n", reserved);
}
} // namespace vorix
