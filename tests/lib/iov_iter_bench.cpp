// The iterator's copies against a plain memcpy loop over the same bytes
// (kernel segments: the walk's own cost; user pieces use the x86 copy
// routine, which is measured with it), and the word-wise bit search
// against a byte-scan loop over a 64 Kbit map.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>
#include <vorix/find.h>
#include <vorix/uio.h>
#include <vorix/string.h>

namespace {
constexpr size_t SEG = 4096;

struct Buffers {
	std::vector<char> flat;
	std::vector<std::vector<char>> segs;
	std::vector<vorix::kvec> kv;
	explicit Buffers(size_t n) : flat(n * SEG, 1), segs(n, std::vector<char>(SEG, 2))
	{
		for (auto &s : segs)
			kv.push_back({s.data(), SEG});
	}
};

void BM_memcpy_loop(benchmark::State &state)
{
	Buffers b((size_t)state.range(0));
	for (auto _ : state) {
		for (size_t k = 0; k < b.segs.size(); k++)
			memcpy(b.segs[k].data(), b.flat.data() + k * SEG, SEG);
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed((int64_t)state.iterations() * state.range(0) * SEG);
}

void BM_copy_to_iter(benchmark::State &state)
{
	Buffers b((size_t)state.range(0));
	for (auto _ : state) {
		vorix::iov_iter it;
		vorix::iov_iter_kvec(&it, ITER_DEST, b.kv.data(), b.kv.size(), b.flat.size());
		benchmark::DoNotOptimize(vorix::_copy_to_iter(b.flat.data(), b.flat.size(), &it));
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed((int64_t)state.iterations() * state.range(0) * SEG);
}

void BM_copy_from_iter(benchmark::State &state)
{
	Buffers b((size_t)state.range(0));
	for (auto _ : state) {
		vorix::iov_iter it;
		vorix::iov_iter_kvec(&it, ITER_SOURCE, b.kv.data(), b.kv.size(), b.flat.size());
		benchmark::DoNotOptimize(vorix::_copy_from_iter(b.flat.data(), b.flat.size(), &it));
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed((int64_t)state.iterations() * state.range(0) * SEG);
}

// 64 Kbit map with one set bit near the end: the search crosses the map.
constexpr unsigned long BITS = 65536;
std::vector<unsigned long> sparse_map()
{
	std::vector<unsigned long> m(BITS / 32, 0);
	m[BITS / 32 - 3] = 1UL << 7;
	return m;
}

void BM_find_next_bit(benchmark::State &state)
{
	auto m = sparse_map();
	for (auto _ : state) {
		benchmark::DoNotOptimize(m.data());
		benchmark::DoNotOptimize(vorix::_find_next_bit(m.data(), BITS, 0));
	}
}

__attribute__((noinline)) unsigned long byte_scan(const unsigned char *p, unsigned long bits)
{
	for (unsigned long k = 0; k < bits / 8; k++)
		if (p[k])
			return k * 8 + (unsigned long)__builtin_ctz(p[k]);
	return bits;
}

void BM_byte_scan(benchmark::State &state)
{
	auto m = sparse_map();
	for (auto _ : state) {
		benchmark::DoNotOptimize(m.data());
		benchmark::DoNotOptimize(byte_scan(reinterpret_cast<const unsigned char *>(m.data()), BITS));
	}
}
} // namespace

BENCHMARK(BM_memcpy_loop)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(BM_copy_to_iter)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(BM_copy_from_iter)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(BM_find_next_bit);
BENCHMARK(BM_byte_scan);
BENCHMARK_MAIN();
