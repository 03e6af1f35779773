// The object allocator over the fake physical memory: layout and slab
// sizing, the kmalloc size classes, merging, storms that must leave every
// count where it started, and kfree of memory the allocator does not own.
#include <gtest/gtest.h>
#include "printk.h"
#include <map>
#include <random>
#include <string>
#include <vector>
#include "../../mm/slab.h"
#include "fake_memory.h"
#include <vorix/stackdepot.h>

using namespace vorix;

namespace {
struct Slab : ::testing::Test {
	vorix_test::FakeMemory mem;
	void SetUp() override
	{
		mem.boot(8192, 4096);
		slab_allocator_init();
	}
};

kmem_cache *cache_named(const char *name)
{
	list_head *pos;
	list_for_each(pos, &slab_cache_list) {
		kmem_cache *s = list_entry(pos, kmem_cache, cache_link);
		if (std::string(s->name) == name)
			return s;
	}
	return nullptr;
}

const char *cache_of(const void *p)
{
	page *h = compound_head(kaddr_page(p));
	return PageSlab(h) ? ((slab *)h)->owner_cache->name : "(pages)";
}

// Every cache's objects in use, with CPU state flushed to the node.
std::map<std::string, unsigned long> in_use()
{
	std::map<std::string, unsigned long> m;
	list_head *pos;
	list_for_each(pos, &slab_cache_list) {
		kmem_cache *s = list_entry(pos, kmem_cache, cache_link);
		slab_flush_cpu(s, 0);
		slab_info info;
		slab_get_info(s, &info);
		m[s->name] = info.active_objs;
	}
	return m;
}

void shrink_all()
{
	list_head *pos;
	list_for_each(pos, &slab_cache_list)
		slab_cache_shrink(list_entry(pos, kmem_cache, cache_link));
	pcp_drain_local(nullptr);
}
} // namespace

TEST_F(Slab, TwentyFourByteCacheLayout)
{
	kmem_cache *s = slab_cache_create("t24", 24, 0, 0, nullptr);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->free_pointer_offset, 12u);
	EXPECT_EQ(s->align, 8u);
	EXPECT_EQ(s->object_stride, 24u);
	EXPECT_EQ(layout_order(s->layout), 0u);
	EXPECT_EQ(layout_objects(s->layout), 170u);
	EXPECT_EQ(s->min_partial, 5ul);
	EXPECT_EQ(s->cpu_partial, 120u);
	EXPECT_EQ(s->cpu_partial_slab_limit, 2u);
	// Objects are handed out one stride apart within a slab.
	void *a = slab_cache_alloc(s, GFP_KERNEL), *b = slab_cache_alloc(s, GFP_KERNEL);
	EXPECT_EQ((char *)b - (char *)a, 24);
	slab_cache_free(s, a);
	slab_cache_free(s, b);
	slab_cache_destroy(s);
	EXPECT_EQ(cache_named("t24"), nullptr);
}

TEST_F(Slab, ConstructedStateSurvivesAFree)
{
	auto ctor = [](void *p) { memset(p, 0x5c, 20); };
	kmem_cache *s = slab_cache_create("ctor20", 20, 0, 0, ctor);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->free_pointer_offset, 20u); // after the object
	EXPECT_EQ(s->object_stride, 24u);
	unsigned char *o = (unsigned char *)slab_cache_alloc(s, GFP_KERNEL);
	slab_cache_free(s, o);
	unsigned char *again = (unsigned char *)slab_cache_alloc(s, GFP_KERNEL);
	ASSERT_EQ(again, o);
	for (int i = 0; i < 20; i++)
		EXPECT_EQ(again[i], 0x5c);
	slab_cache_free(s, again);
	slab_cache_destroy(s);
}

TEST_F(Slab, OrdersForLargeAndImpossibleObjects)
{
	kmem_cache *big = slab_cache_create("big", 40000, 0, 0, nullptr);
	ASSERT_NE(big, nullptr);
	EXPECT_GE(layout_objects(big->layout), 1u);
	EXPECT_LE(layout_order(big->layout), (unsigned)MAX_ORDER);
	slab_cache_destroy(big);
	vorix_shim::printk_clear();
	EXPECT_EQ(slab_cache_create("huge", 5u << 20, 0, 0, nullptr), nullptr);
	EXPECT_NE(vorix_shim::printk_log().find("kmem_cache_create_usercopy(huge) failed with error -22"), std::string::npos);
	EXPECT_EQ(slab_cache_create("kf", 64, 0, SLAB_SKIP_KFENCE, nullptr), nullptr);
}

TEST_F(Slab, CompatibleCreationsMerge)
{
	kmem_cache *a = slab_cache_create("m-a", 40, 0, 0, nullptr);
	kmem_cache *b = slab_cache_create("m-b", 40, 0, 0, nullptr);
	EXPECT_EQ(a, b);
	EXPECT_EQ(a->refcount, 2);
	// A size that rounds up to the same stride shares; one that stays
	// more than 3 bytes below a stride does not.
	kmem_cache *h = slab_cache_create("m-h", 48, 0, SLAB_HWCACHE_ALIGN, nullptr);
	EXPECT_EQ(h->object_stride, 64u);
	kmem_cache *c = slab_cache_create("m-c", 56, 0, 0, nullptr);
	EXPECT_NE(c, h);
	kmem_cache *d = slab_cache_create("m-d", 62, 0, 0, nullptr);
	EXPECT_EQ(d, h);
	slab_cache_destroy(d);
	slab_cache_destroy(h);
	slab_cache_destroy(b);
	EXPECT_EQ(a->refcount, 1);
	EXPECT_NE(cache_named("m-a"), nullptr);
	slab_cache_destroy(a);
	slab_cache_destroy(c);
	EXPECT_EQ(cache_named("m-a"), nullptr);
}

TEST_F(Slab, KmallocSizeClasses)
{
	struct {
		size_t size;
		unsigned int index;
	} table[] = {{1, 3},   {8, 3},    {9, 4},    {16, 4},   {17, 5},    {32, 5},    {33, 6},
		     {64, 6},  {65, 1},   {96, 1},   {97, 7},   {128, 7},   {129, 2},   {192, 2},
		     {193, 8}, {256, 8},  {257, 9},  {1024, 10}, {1025, 11}, {4097, 13}, {8192, 13}};
	for (auto &t : table)
		EXPECT_EQ(kmalloc_index(t.size), t.index) << t.size;
	EXPECT_STREQ(kmalloc_class_name(KMALLOC_NORMAL, 1), "kmalloc-96");
	EXPECT_STREQ(kmalloc_class_name(KMALLOC_NORMAL, 13), "kmalloc-8k");
	EXPECT_STREQ(kmalloc_class_name(KMALLOC_RECLAIM, 10), "kmalloc-rcl-1k");
	EXPECT_STREQ(kmalloc_class_name(KMALLOC_DMA, 7), "dma-kmalloc-128");
	EXPECT_STREQ(kmalloc_class_name(KMALLOC_CGROUP, 2), "kmalloc-cg-192");

	struct {
		size_t size;
		gfp_t gfp;
		const char *cache;
	} where[] = {{65, GFP_KERNEL, "kmalloc-96"},
		     {129, GFP_KERNEL, "kmalloc-192"},
		     {193, GFP_KERNEL, "kmalloc-256"},
		     {8192, GFP_KERNEL, "kmalloc-8k"},
		     {100, GFP_KERNEL | GFP_DMA | __GFP_RECLAIMABLE, "dma-kmalloc-128"},
		     {100, GFP_KERNEL | __GFP_RECLAIMABLE, "kmalloc-rcl-128"}};
	for (auto &w : where) {
		void *p = slab_kmalloc(w.size, w.gfp);
		ASSERT_NE(p, nullptr);
		EXPECT_STREQ(cache_of(p), w.cache) << w.size;
		slab_kfree(p);
	}
	// Above the largest class: whole pages.
	pcp_drain_local(nullptr);
	unsigned long before = nr_free_pages();
	void *big = slab_kmalloc(8193, GFP_KERNEL);
	ASSERT_NE(big, nullptr);
	EXPECT_STREQ(cache_of(big), "(pages)");
	EXPECT_EQ(compound_order(kaddr_page(big)), 2u);
	EXPECT_EQ(slab_ksize(big), 16384u);
	slab_kfree(big);
	pcp_drain_local(nullptr);
	EXPECT_EQ(nr_free_pages(), before);

	EXPECT_EQ(kmalloc_size_roundup(100), 128u);
	EXPECT_EQ(kmalloc_size_roundup(10000), 16384u);
}

TEST_F(Slab, ZeroSizeAndNull)
{
	void *z = slab_kmalloc(0, GFP_KERNEL);
	EXPECT_EQ(z, ZERO_SIZE_PTR);
	EXPECT_EQ((unsigned long)z, 16ul);
	EXPECT_EQ(slab_ksize(z), 0u);
	vorix_shim::printk_clear();
	slab_kfree(z);
	slab_kfree(nullptr);
	EXPECT_EQ(vorix_shim::printk_log(), "");
	EXPECT_EQ(slab_kmalloc(64u << 20, GFP_KERNEL | __GFP_NOWARN), nullptr);
}

TEST_F(Slab, KreallocKeepsOrMoves)
{
	char *p = (char *)slab_kmalloc(100, GFP_KERNEL);
	memset(p, 'x', 100);
	EXPECT_EQ(slab_krealloc(p, 50, GFP_KERNEL | __GFP_ZERO), p);
	EXPECT_EQ(p[49], 'x');
	EXPECT_EQ(p[50], 0);
	EXPECT_EQ(p[127], 0);
	char *q = (char *)slab_krealloc(p, 1000, GFP_KERNEL);
	ASSERT_NE(q, p);
	EXPECT_EQ(q[0], 'x');
	EXPECT_STREQ(cache_of(q), "kmalloc-1k");
	EXPECT_EQ(slab_krealloc(q, 0, GFP_KERNEL), ZERO_SIZE_PTR);
}

TEST_F(Slab, StormsLeaveTheCountsWhereTheyStarted)
{
	shrink_all();
	auto start = in_use();
	unsigned long free_start = nr_free_pages();
	std::mt19937 rng(7);
	std::vector<void *> live;
	for (int round = 0; round < 20000; round++) {
		if (live.empty() || rng() % 3) {
			size_t size = 1 + rng() % (rng() % 8 ? 512 : 12000);
			void *p = slab_kmalloc(size, GFP_KERNEL);
			ASSERT_NE(p, nullptr);
			memset(p, 0xa5, size);
			live.push_back(p);
		} else {
			size_t i = rng() % live.size();
			slab_kfree(live[i]);
			live[i] = live.back();
			live.pop_back();
		}
	}
	for (void *p : live)
		slab_kfree(p);
	EXPECT_EQ(in_use(), start);
	shrink_all();
	EXPECT_EQ(nr_free_pages(), free_start);
}

TEST_F(Slab, FreedObjectsAreReusedAndSlabsReturnWhenEmpty)
{
	kmem_cache *s = slab_cache_create("reuse", 256, 0, 0, nullptr);
	unsigned int per = layout_objects(s->layout);
	std::vector<void *> objs;
	for (unsigned int i = 0; i < per * 12; i++)
		objs.push_back(slab_cache_alloc(s, GFP_KERNEL));
	slab_info info;
	slab_flush_cpu(s, 0);
	slab_get_info(s, &info);
	EXPECT_EQ(info.num_slabs, 12ul);
	EXPECT_EQ(info.active_objs, per * 12ul);
	// Bulk free in interleaved order.
	slab_cache_free_bulk(s, objs.size(), objs.data());
	slab_flush_cpu(s, 0);
	slab_get_info(s, &info);
	EXPECT_EQ(info.active_objs, 0ul);
	EXPECT_LE(info.num_slabs, s->min_partial + 1); // empty slabs beyond min_partial went back
	EXPECT_EQ(slab_cache_shrink(s), 0);
	slab_cache_destroy(s);
}

// An emptied slab of a grace-period cache keeps its pages, and its
// objects' memory keeps its type, until the grace period is over.
TEST_F(Slab, GracePeriodCachesReturnSlabsAfterTheGracePeriod)
{
	kmem_cache *s = slab_cache_create("rcu-objs", 256, 0, SLAB_DESTROY_BY_RCU, nullptr);
	ASSERT_NE(s, nullptr);
	unsigned int per = layout_objects(s->layout), order = layout_order(s->layout);
	const unsigned int slabs = s->min_partial + 3;
	std::vector<void *> objs;
	for (unsigned int i = 0; i < per * slabs; i++) {
		objs.push_back(slab_cache_alloc(s, GFP_KERNEL));
		ASSERT_NE(objs.back(), nullptr);
		memset(objs.back(), 0x3c, 256);
	}
	rcu_barrier();
	pcp_drain_local(nullptr);
	unsigned long before = nr_free_pages();
	for (void *o : objs)
		slab_cache_free(s, o);
	EXPECT_EQ(slab_cache_shrink(s), 0);
	slab_info info;
	slab_get_info(s, &info);
	EXPECT_EQ(info.num_slabs, 0ul);
	pcp_drain_local(nullptr);
	EXPECT_EQ(nr_free_pages(), before);
	EXPECT_TRUE(PageSlab(compound_head(kaddr_page(objs[0]))));
	EXPECT_EQ(((unsigned char *)objs[0])[0], 0x3c);
	rcu_barrier();
	pcp_drain_local(nullptr);
	EXPECT_EQ(nr_free_pages(), before + (slabs << order));
	EXPECT_FALSE(PageSlab(compound_head(kaddr_page(objs[0]))));
	slab_cache_destroy(s);
}

// A CPU that went away leaves its active slab and its partial chain: the
// teardown hands both back to the node, so the counts see their free
// objects again.
TEST_F(Slab, DeadCpuStateGoesBackToTheNode)
{
	kmem_cache *s = slab_cache_create("dead-cpu", 64, 0, 0, nullptr);
	ASSERT_NE(s, nullptr);
	unsigned int per = layout_objects(s->layout);
	std::vector<void *> objs;
	for (unsigned int i = 0; i < per + 1; i++)
		objs.push_back(slab_cache_alloc(s, GFP_KERNEL));
	// The first slab is full and off every list: a free freezes it onto
	// the CPU's partial chain; the second is the active slab.
	slab_cache_free(s, objs[0]);
	slab_cpu_state *here = &s->cpu_state[0], *gone = &s->cpu_state[1];
	ASSERT_TRUE(here->active_slab && here->cpu_partial_list);
	// As if CPU 1 had done all of it.
	std::swap(here->active_slab, gone->active_slab);
	std::swap(here->cpu_freelist, gone->cpu_freelist);
	std::swap(here->cpu_partial_list, gone->cpu_partial_list);
	EXPECT_EQ(slab_cpu_dead(1), 0);
	EXPECT_TRUE(!gone->active_slab && !gone->cpu_freelist && !gone->cpu_partial_list);
	slab_info info;
	slab_get_info(s, &info);
	EXPECT_EQ(info.num_slabs, 2ul);
	EXPECT_EQ(info.active_objs, (unsigned long)per);
	for (size_t i = 1; i < objs.size(); i++)
		slab_cache_free(s, objs[i]);
	slab_cache_destroy(s);
	EXPECT_EQ(cache_named("dead-cpu"), nullptr);
}

// kmem_dump_obj's line for a pointer into an object: the cache, the slot,
// the red zone in front of the object, the offset into it and the size;
// with stored users also the allocating caller and both stacks.
// Stored users name their stacks through the depot, so creating such a
// cache makes the depot's table when nothing has yet.
TEST_F(Slab, StoreUserCachePreparesTheStackDepot)
{
	stack_depot_test_reset();
	unsigned long stack[] = {0xc1001000, 0xc1002000};
	EXPECT_EQ(stack_depot_save(stack, 2, GFP_KERNEL), 0u);
	kmem_cache *plain = slab_cache_create("nouser", 40, 0, 0, nullptr);
	EXPECT_EQ(stack_depot_save(stack, 2, GFP_KERNEL), 0u);
	kmem_cache *user = slab_cache_create("withuser", 40, 0, SLAB_STORE_USER, nullptr);
	ASSERT_TRUE(plain && user);
	EXPECT_NE(stack_depot_save(stack, 2, GFP_KERNEL), 0u);
	slab_cache_destroy(user);
	slab_cache_destroy(plain);
	// The depot's memory comes from this test's arena.
	stack_depot_test_reset();
}

TEST_F(Slab, DumpObjDescribesTheObject)
{
	ASSERT_EQ(stack_depot_init(), 0);
	kmem_cache *plain = slab_cache_create("dump100", 100, 0, 0, nullptr);
	kmem_cache *rz = slab_cache_create("dumprz", 32, 8, SLAB_RED_ZONE, nullptr);
	kmem_cache *user = slab_cache_create("dumpuser", 48, 0, SLAB_STORE_USER, nullptr);
	ASSERT_TRUE(plain && rz && user);
	char *a = (char *)slab_cache_alloc(plain, GFP_KERNEL);
	char *b = (char *)slab_cache_alloc(rz, GFP_KERNEL);
	char *c = (char *)slab_cache_alloc(user, GFP_KERNEL);
	// The records a cache storing its users keeps behind the object.
	unsigned long alloc_stack[] = {0xc1001000, 0xc1002000}, free_stack[] = {0xc1003000};
	u32 *track = (u32 *)(c + user->metadata_offset);
	track[0] = 0xc1000040;
	track[1] = stack_depot_save(alloc_stack, 2, GFP_KERNEL);
	track[6] = stack_depot_save(free_stack, 1, GFP_KERNEL);
	ASSERT_TRUE(track[1] && track[6]);
	auto dump = [](const void *p) {
		vorix_shim::printk_clear();
		bool ok = slab_dump_obj(p);
		// The text without the level and continuation marks.
		std::string text;
		const std::string log = vorix_shim::printk_log();
		for (size_t i = 0; i < log.size(); i++) {
			if (log[i] == '\x01')
				i++;
			else
				text += log[i];
		}
		return std::make_pair(ok, text);
	};
	char start[32];
	snprintf(start, sizeof(start), " start %08lx", (unsigned long)a);
	auto r = dump(a + 10);
	EXPECT_TRUE(r.first);
	EXPECT_EQ(r.second, std::string(" slab dump100") + start + " pointer offset 10 size 100\n");
	r = dump(b);
	ASSERT_EQ(rz->left_redzone, 8u);
	snprintf(start, sizeof(start), " start %08lx", (unsigned long)b - 8);
	EXPECT_EQ(r.second, std::string(" slab dumprz") + start + " data offset 8 pointer offset 0 size 32\n");
	r = dump(c + 47);
	EXPECT_NE(r.second.find(" pointer offset 47 size 48 allocated at "), std::string::npos) << r.second;
	size_t free_at = r.second.find(" Free path:\n");
	ASSERT_NE(free_at, std::string::npos) << r.second;
	auto count = [](const std::string &s, const char *what) {
		size_t n = 0;
		for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
			n++;
		return n;
	};
	EXPECT_EQ(count(r.second.substr(0, free_at), "\n    "), 2u); // the allocation stack
	EXPECT_EQ(count(r.second.substr(free_at), "\n    "), 1u);
	// Nothing to describe: no slab object there.
	int on_stack;
	void *large = slab_kmalloc(3 * PAGE_SIZE, GFP_KERNEL);
	for (const void *p : {(const void *)16, (const void *)&on_stack, (const void *)large})
		EXPECT_FALSE(dump(p).first) << p;
	slab_kfree(large);
	slab_cache_free(plain, a);
	slab_cache_free(rz, b);
	slab_cache_free(user, c);
	slab_cache_destroy(plain);
	slab_cache_destroy(rz);
	slab_cache_destroy(user);
}

TEST_F(Slab, DestroyWithObjectsLeftKeepsTheCache)
{
	kmem_cache *s = slab_cache_create("leak", 100, 0, 0, nullptr);
	void *o[3];
	for (void *&x : o)
		x = slab_cache_alloc(s, GFP_KERNEL);
	slab_cache_free(s, o[1]);
	vorix_shim::printk_clear();
	slab_cache_destroy(s);
	std::string log = vorix_shim::printk_log();
	EXPECT_NE(log.find("Slab cache still has objects"), std::string::npos);
	EXPECT_NE(cache_named("leak"), nullptr);
	// The slab error, then one line per object still allocated.
	EXPECT_NE(log.find("BUG leak ("), std::string::npos) << log;
	EXPECT_NE(log.find("): Objects remaining in leak on __kmem_cache_shutdown()\n"), std::string::npos);
	char slab_line[64];
	snprintf(slab_line, sizeof(slab_line), "objects=%u used=2 fp=0x", layout_objects(s->layout));
	EXPECT_NE(log.find(slab_line), std::string::npos);
	std::vector<std::string> objects;
	for (size_t at = log.find("Object 0x"); at != std::string::npos; at = log.find("Object 0x", at + 1))
		objects.push_back(log.substr(log.find(" @", at), log.find('\n', at) - log.find(" @", at)));
	std::vector<std::string> want = {" @offset=0", " @offset=" + std::to_string(2 * s->object_stride)};
	EXPECT_EQ(objects, want);
	slab_cache_free(s, o[0]);
	slab_cache_free(s, o[2]);
}

// init_on_free clears a freed object and the slot behind the free
// pointer's word on every free path; the link word itself is cleared when
// the object is handed out again. init_on_alloc zeroes what is handed out.
// Caches whose objects keep their contents (constructor, grace-period
// freeing) are left alone by both.
TEST_F(Slab, InitSwitchesClearObjects)
{
	struct Switches {
		bool alloc, free;
		~Switches() { init_on_alloc = alloc, init_on_free = free; }
	} saved{init_on_alloc, init_on_free};
	kmem_cache *s = slab_cache_create("clr20", 20, 0, 0, nullptr);
	ASSERT_NE(s, nullptr);
	ASSERT_EQ(s->free_pointer_offset, 8u);
	ASSERT_EQ(s->object_stride, 24u); // 4 bytes of padding after the object
	enum { BY_CACHE, BY_KFREE, BY_BULK };
	auto fill = [](void *o, size_t n) { memset(o, 0xa5, n); };
	auto nonzero = [](const void *o, size_t from, size_t to) {
		size_t n = 0;
		for (size_t i = from; i < to; i++)
			n += ((const u8 *)o)[i] != 0;
		return n;
	};

	init_on_alloc = false;
	init_on_free = true;
	for (int how : {BY_CACHE, BY_KFREE, BY_BULK}) {
		void *o[2] = {slab_cache_alloc(s, GFP_KERNEL), slab_cache_alloc(s, GFP_KERNEL)};
		ASSERT_TRUE(o[0] && o[1]);
		fill(o[0], 24), fill(o[1], 24);
		if (how == BY_BULK)
			slab_cache_free_bulk(s, 2, o);
		else
			for (void *x : o)
				how == BY_CACHE ? slab_cache_free(s, x) : slab_kfree(x);
		for (void *x : o) {
			// Everything but the link word, padding included.
			EXPECT_EQ(nonzero(x, 0, 8) + nonzero(x, 12, 24), 0u) << how;
		}
		void *again[2] = {slab_cache_alloc(s, GFP_KERNEL), slab_cache_alloc(s, GFP_KERNEL)};
		for (void *x : again) {
			EXPECT_TRUE(x == o[0] || x == o[1]);
			EXPECT_EQ(nonzero(x, 0, 24), 0u) << how;
		}
		slab_cache_free_bulk(s, 2, again);
	}

	init_on_free = false;
	init_on_alloc = true;
	void *o = slab_cache_alloc(s, GFP_KERNEL);
	fill(o, 20);
	slab_cache_free(s, o);
	EXPECT_EQ(nonzero(o, 0, 8) + nonzero(o, 12, 20), 16u); // no clearing on free
	void *again = slab_cache_alloc(s, GFP_KERNEL);
	ASSERT_EQ(again, o);
	EXPECT_EQ(nonzero(again, 0, 20), 0u);
	slab_cache_free(s, again);
	slab_cache_destroy(s);

	// Kept contents: a constructor's state, and objects freed after a
	// grace period, unless the caller asks for zeroes.
	init_on_free = true;
	kmem_cache *ctor = slab_cache_create("clr-ctor", 20, 0, 0, [](void *p) { memset(p, 0x5c, 20); });
	kmem_cache *rcu = slab_cache_create("clr-rcu", 20, 0, SLAB_DESTROY_BY_RCU, nullptr);
	for (kmem_cache *k : {ctor, rcu}) {
		ASSERT_NE(k, nullptr);
		void *x = slab_cache_alloc(k, GFP_KERNEL);
		memset(x, 0x5c, 20);
		slab_cache_free(k, x);
		void *y = slab_cache_alloc(k, GFP_KERNEL);
		ASSERT_EQ(y, x);
		EXPECT_EQ(nonzero(y, 0, 20), 20u) << k->name;
		slab_cache_free(k, y);
	}
	void *z = slab_cache_alloc(rcu, GFP_KERNEL | __GFP_ZERO);
	EXPECT_EQ(nonzero(z, 0, 20), 0u);
	slab_cache_free(rcu, z);
	slab_cache_destroy(ctor);
	slab_cache_destroy(rcu);
}

TEST_F(Slab, KfreeOfMemoryNotOwnedIsReportedAndLeftAlone)
{
	pcp_drain_local(nullptr);
	char *obj = (char *)slab_kmalloc(64, GFP_KERNEL);
	page *pg = alloc_pages(GFP_KERNEL, 0);        // a page no one kmalloc'ed
	page *pg2 = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);
	auto before = in_use();
	pcp_drain_local(nullptr);
	unsigned long free_before = nr_free_pages();
	int on_stack;
	// Each kind of refusal reports once per boot: this case is the file's
	// first to meet each kind, and the second pointer into a page that is
	// no block head is the one that stays quiet.
	struct {
		void *p;
		bool reported;
	} bad[] = {{obj + 8, true},
		   {page_address(pg), true},
		   {(char *)page_address(pg2) + PAGE_SIZE, false},
		   {&on_stack, true}};
	for (auto &b : bad) {
		vorix_shim::printk_clear();
		slab_kfree(b.p);
		std::string log = vorix_shim::printk_log();
		bool object_line = log.find("object pointer: 0x") != std::string::npos;
		bool warning = log.find("WARNING: CPU: 0 PID: 0 at ") != std::string::npos &&
			       log.find("mm/slab.cpp:") != std::string::npos;
		EXPECT_EQ(object_line, b.reported) << b.p << log;
		EXPECT_EQ(warning, b.reported) << b.p << log;
	}
	pcp_drain_local(nullptr);
	EXPECT_EQ(nr_free_pages(), free_before);
	EXPECT_EQ(in_use(), before);
	EXPECT_EQ(page_ref_count(pg), 1);
	// The real object still frees normally.
	slab_kfree(obj);
	__free_pages(pg, 0);
	__free_pages(pg2, 2);
}

TEST_F(Slab, KfreeInsideALeftRedZoneIsRefused)
{
	// The first slot of a slab starts after its left red zone: a pointer
	// between the slab's start and that slot is no object.
	kmem_cache *s = slab_cache_create("redzoned", 32, 8, SLAB_RED_ZONE, nullptr);
	ASSERT_NE(s, nullptr);
	ASSERT_GT(s->left_redzone, 0u);
	char *obj = (char *)slab_cache_alloc(s, GFP_KERNEL);
	ASSERT_NE(obj, nullptr);
	char *start = (char *)page_address(compound_head(kaddr_page(obj)));
	ASSERT_EQ(obj, start + s->left_redzone); // a fresh slab hands out its first slot first
	auto before = in_use();
	slab_kfree(start); // (reported once per boot: an earlier case may have used it up)
	slab_kfree(obj - 1);
	EXPECT_EQ(in_use(), before);
	slab_kfree(obj);
	EXPECT_EQ(in_use()["redzoned"], 0ul);
	slab_cache_destroy(s);
}
