// XArray and red-black tree speed against std::map of the same data.
// Memory per entry is reported as a counter ("bytes/entry").
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <random>
#include <vector>
#include <vorix/radix-tree.h>
#include <vorix/slab.h>
#include <vorix/rbtree.h>
#include <vorix/maple_tree.h>
#include <vorix/xarray.h>
#include "shim/containers.h"
#include "shim/shim.h"


using namespace vorix;

namespace {
constexpr unsigned long N = 1000000;

std::vector<unsigned long> make_indexes(bool dense)
{
	std::vector<unsigned long> v(N);
	std::mt19937 rng(1);
	for (unsigned long i = 0; i < N; i++)
		v[i] = dense ? i : rng();
	return v;
}

const std::vector<unsigned long> &indexes(bool dense)
{
	static std::vector<unsigned long> d = make_indexes(true), s = make_indexes(false);
	return dense ? d : s;
}

// Lookup order: shuffled, so neither container gets a free sequential walk.
const std::vector<unsigned long> &probe_order(bool dense)
{
	static std::vector<unsigned long> d, s;
	auto &v = dense ? d : s;
	if (v.empty()) {
		v = indexes(dense);
		std::shuffle(v.begin(), v.end(), std::mt19937(2));
	}
	return v;
}

void BM_XArrayStore(benchmark::State &state)
{
	radix_tree_init();
	bool dense = state.range(0);
	auto &idx = indexes(dense);
	for (auto _ : state) {
		xarray xa;
		xa_init(&xa);
		for (unsigned long i : idx)
			xa_store(&xa, i, xa_mk_value(i & 0xFFFFFF), GFP_KERNEL);
		state.PauseTiming();
		state.counters["bytes/entry"] =
			(double)vorix_shim::cache_live_objects(radix_tree_node_cachep) * sizeof(radix_tree_node) / idx.size();
		xa_destroy(&xa);
		vorix_shim::rcu_grace_period();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * idx.size());
}

void BM_XArrayLoad(benchmark::State &state)
{
	radix_tree_init();
	bool dense = state.range(0);
	xarray xa;
	xa_init(&xa);
	for (unsigned long i : indexes(dense))
		xa_store(&xa, i, xa_mk_value(i & 0xFFFFFF), GFP_KERNEL);
	auto &probe = probe_order(dense);
	for (auto _ : state) {
		for (unsigned long i : probe)
			benchmark::DoNotOptimize(xa_load(&xa, i));
	}
	state.SetItemsProcessed(state.iterations() * probe.size());
	xa_destroy(&xa);
	vorix_shim::rcu_grace_period();
}

void BM_StdMapStore(benchmark::State &state)
{
	auto &idx = indexes(state.range(0));
	for (auto _ : state) {
		std::map<unsigned long, void *> m;
		for (unsigned long i : idx)
			m[i] = xa_mk_value(i & 0xFFFFFF);
		state.PauseTiming();
		// A node is the tree header (16 bytes), the pair (8), rounded up by
		// malloc to 32 on i386.
		state.counters["bytes/entry"] = 32;
		m.clear();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * idx.size());
}

void BM_StdMapLoad(benchmark::State &state)
{
	bool dense = state.range(0);
	std::map<unsigned long, void *> m;
	for (unsigned long i : indexes(dense))
		m[i] = xa_mk_value(i & 0xFFFFFF);
	auto &probe = probe_order(dense);
	for (auto _ : state) {
		for (unsigned long i : probe)
			benchmark::DoNotOptimize(m.find(i)->second);
	}
	state.SetItemsProcessed(state.iterations() * probe.size());
}

struct rb_item {
	rb_node node;
	unsigned long key;
};

void BM_RbtreeInsertErase(benchmark::State &state)
{
	auto &idx = indexes(false);
	std::vector<rb_item> items(idx.size());
	for (size_t i = 0; i < idx.size(); i++)
		items[i].key = idx[i];
	for (auto _ : state) {
		rb_root root = RB_ROOT;
		for (auto &it : items)
			rb_add(&it.node, &root, [](const rb_node *a, const rb_node *b) {
				return rb_entry(a, rb_item, node)->key < rb_entry(b, rb_item, node)->key;
			});
		for (auto &it : items)
			rb_erase(&it.node, &root);
	}
	state.SetItemsProcessed(state.iterations() * items.size());
	state.counters["bytes/entry"] = sizeof(rb_node);
}

void BM_StdMapInsertErase(benchmark::State &state)
{
	auto &idx = indexes(false);
	for (auto _ : state) {
		std::multimap<unsigned long, void *> m;
		std::vector<std::multimap<unsigned long, void *>::iterator> its;
		its.reserve(idx.size());
		for (unsigned long i : idx)
			its.push_back(m.emplace(i, nullptr));
		for (auto &it : its)
			m.erase(it);
	}
	state.SetItemsProcessed(state.iterations() * idx.size());
}
// 100k ranges [10 i, 10 i + 9] laid out as a bulk load would leave them:
// full leaves of 32 ranges, interior nodes of up to 32 children.
constexpr u32 NRANGES = 100000;
long maple_nodes;

unsigned long maple_layout(maple_tree *mt, std::vector<std::pair<u32, void *>> items, maple_type type)
{
	std::vector<std::pair<u32, void *>> up;
	for (size_t i = 0; i < items.size(); i += 32) {
		auto *n = static_cast<maple_node *>(kmem_cache_zalloc(maple_node_cache, GFP_KERNEL));
		maple_nodes++;
		size_t cnt = std::min<size_t>(32, items.size() - i);
		for (size_t j = 0; j < cnt; j++) {
			n->mr.slot[j] = items[i + j].second;
			if (j < 31)
				n->mr.pivot[j] = items[i + j].first;
			if (type != MAPLE_NODE_LEAF)
				maple_ref_node((unsigned long)items[i + j].second)->parent = maple_parent_word(n, j);
		}
		if (cnt < 32)
			maple_set_meta(n, type, cnt - 1, 0);
		up.emplace_back(items[i + cnt - 1].first, (void *)maple_mk_ref(n, type));
	}
	if (up.size() == 1) {
		maple_ref_node((unsigned long)up[0].second)->parent = maple_root_parent_word(mt);
		return (unsigned long)up[0].second;
	}
	return maple_layout(mt, up, MAPLE_NODE_RANGE);
}

void BM_MapleLoad(benchmark::State &state)
{
	maple_tree_init();
	maple_tree mt;
	mt_init(&mt);
	std::vector<std::pair<u32, void *>> items;
	for (u32 i = 0; i < NRANGES; i++)
		items.emplace_back(i == NRANGES - 1 ? MAPLE_MAX_INDEX : 10 * i + 9, xa_mk_value(i));
	maple_nodes = 0;
	mt.root = (void *)(maple_layout(&mt, items, MAPLE_NODE_LEAF) | MAPLE_ROOT_BIT);
	std::vector<u32> probe(NRANGES);
	std::mt19937 rng(3);
	for (auto &p : probe)
		p = rng() % (10 * NRANGES);
	for (auto _ : state)
		for (u32 i : probe)
			benchmark::DoNotOptimize(mtree_load(&mt, i));
	state.SetItemsProcessed(state.iterations() * probe.size());
	state.counters["bytes/entry"] = (double)maple_nodes * sizeof(maple_node) / NRANGES;
	mtree_destroy(&mt);
}

void BM_MapleStore(benchmark::State &state)
{
	maple_tree_init();
	std::vector<u32> order(NRANGES);
	for (u32 i = 0; i < NRANGES; i++)
		order[i] = i;
	if (state.range(0))
		std::shuffle(order.begin(), order.end(), std::mt19937(4));
	for (auto _ : state) {
		maple_tree mt;
		mt_init(&mt);
		long base = vorix_shim::cache_live_objects(maple_node_cache);
		for (u32 i : order)
			mtree_store_range(&mt, 10 * i, 10 * i + 4, xa_mk_value(i), GFP_KERNEL);
		state.PauseTiming();
		// Lookups in the tree the stores built, against the hand-laid one.
		std::mt19937 rng(3);
		auto t0 = std::chrono::steady_clock::now();
		for (u32 k = 0; k < NRANGES; k++)
			benchmark::DoNotOptimize(mtree_load(&mt, rng() % (10 * NRANGES)));
		auto t1 = std::chrono::steady_clock::now();
		state.counters["stored_tree_loads/s"] =
			NRANGES / std::chrono::duration<double>(t1 - t0).count();
		state.counters["bytes/entry"] =
			(double)(vorix_shim::cache_live_objects(maple_node_cache) - base) * sizeof(maple_node) / NRANGES;
		mtree_destroy(&mt);
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * NRANGES);
}

void BM_StdMapRangeStore(benchmark::State &state)
{
	std::vector<u32> order(NRANGES);
	for (u32 i = 0; i < NRANGES; i++)
		order[i] = i;
	if (state.range(0))
		std::shuffle(order.begin(), order.end(), std::mt19937(4));
	for (auto _ : state) {
		std::map<u32, std::pair<u32, void *>> m;
		for (u32 i : order)
			m[10 * i + 4] = {10 * i, xa_mk_value(i)};
		state.PauseTiming();
		m.clear();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * NRANGES);
}

void BM_StdMapRangeLoad(benchmark::State &state)
{
	std::map<u32, void *> m; // keyed by the range's last index
	for (u32 i = 0; i < NRANGES; i++)
		m[i == NRANGES - 1 ? MAPLE_MAX_INDEX : 10 * i + 9] = xa_mk_value(i);
	std::vector<u32> probe(NRANGES);
	std::mt19937 rng(3);
	for (auto &p : probe)
		p = rng() % (10 * NRANGES);
	for (auto _ : state)
		for (u32 i : probe)
			benchmark::DoNotOptimize(m.lower_bound(i)->second);
	state.SetItemsProcessed(state.iterations() * probe.size());
	state.counters["bytes/entry"] = 32;
}
} // namespace

BENCHMARK(BM_MapleLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapRangeLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapleStore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapRangeStore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XArrayStore)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapStore)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XArrayLoad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapLoad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RbtreeInsertErase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapInsertErase)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
