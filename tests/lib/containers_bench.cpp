// XArray and red-black tree speed against std::map of the same data.
// Memory per entry is reported as a counter ("bytes/entry").
#include <benchmark/benchmark.h>
#include <map>
#include <random>
#include <vector>
#include "shim/shim.cpp"
#include "shim/slab.cpp"
#include "shim/containers.cpp"
#include "lib/rbtree.cpp"
#include "lib/xarray.cpp"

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
			(double)radix_tree_node_cachep->live * sizeof(radix_tree_node) / idx.size();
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
} // namespace

BENCHMARK(BM_XArrayStore)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapStore)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XArrayLoad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapLoad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RbtreeInsertErase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapInsertErase)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
