// Block and string routines against the host C library: memcpy, memset,
// memmove (forward, and backward over an overlap) and strlen on 16 B,
// 256 B, 4 KiB and 64 KiB.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>
#include "lib/ctype.cpp"
#include "lib/string.cpp"

// A benchmark never reaches a warning site; if it does, stop loudly.
extern "C" void __bug_trap_direct() { __builtin_trap(); }
namespace vorix {
int printk(const char *, ...) { __builtin_trap(); }
void __warn_printk(const char *, ...) { __builtin_trap(); }
} // namespace vorix

namespace {
const std::vector<long> sizes = {16, 256, 4096, 65536};

struct buffers {
	std::vector<char> src, dst;
	explicit buffers(size_t n) : src(n + 64, 'a'), dst(n + 64, 'b') { src[n] = '\0'; }
};

void BM_memcpy_vorix(benchmark::State &st)
{
	buffers b(st.range(0));
	for (auto _ : st) {
		vorix::memcpy(b.dst.data(), b.src.data(), st.range(0));
		benchmark::ClobberMemory();
	}
	st.SetBytesProcessed(st.iterations() * st.range(0));
}
void BM_memcpy_glibc(benchmark::State &st)
{
	buffers b(st.range(0));
	void *(*volatile fn)(void *, const void *, size_t) = ::memcpy;
	for (auto _ : st) {
		fn(b.dst.data(), b.src.data(), st.range(0));
		benchmark::ClobberMemory();
	}
	st.SetBytesProcessed(st.iterations() * st.range(0));
}
void BM_memset_vorix(benchmark::State &st)
{
	buffers b(st.range(0));
	for (auto _ : st) {
		vorix::memset(b.dst.data(), 1, st.range(0));
		benchmark::ClobberMemory();
	}
	st.SetBytesProcessed(st.iterations() * st.range(0));
}
void BM_memset_glibc(benchmark::State &st)
{
	buffers b(st.range(0));
	void *(*volatile fn)(void *, int, size_t) = ::memset;
	for (auto _ : st) {
		fn(b.dst.data(), 1, st.range(0));
		benchmark::ClobberMemory();
	}
	st.SetBytesProcessed(st.iterations() * st.range(0));
}
// Overlapping move up by 8 bytes: the backward direction.
void BM_memmove_vorix(benchmark::State &st)
{
	buffers b(st.range(0));
	for (auto _ : st) {
		vorix::memmove(b.src.data() + 8, b.src.data(), st.range(0));
		benchmark::ClobberMemory();
	}
	st.SetBytesProcessed(st.iterations() * st.range(0));
}
void BM_memmove_glibc(benchmark::State &st)
{
	buffers b(st.range(0));
	void *(*volatile fn)(void *, const void *, size_t) = ::memmove;
	for (auto _ : st) {
		fn(b.src.data() + 8, b.src.data(), st.range(0));
		benchmark::ClobberMemory();
	}
	st.SetBytesProcessed(st.iterations() * st.range(0));
}
// Overlapping move down by 8 bytes: the forward direction.
void BM_memmove_down_vorix(benchmark::State &st)
{
	buffers b(st.range(0));
	for (auto _ : st) {
		vorix::memmove(b.src.data(), b.src.data() + 8, st.range(0));
		benchmark::ClobberMemory();
	}
	st.SetBytesProcessed(st.iterations() * st.range(0));
}
void BM_memmove_down_glibc(benchmark::State &st)
{
	buffers b(st.range(0));
	void *(*volatile fn)(void *, const void *, size_t) = ::memmove;
	for (auto _ : st) {
		fn(b.src.data(), b.src.data() + 8, st.range(0));
		benchmark::ClobberMemory();
	}
	st.SetBytesProcessed(st.iterations() * st.range(0));
}
void BM_strlen_vorix(benchmark::State &st)
{
	buffers b(st.range(0));
	for (auto _ : st) {
		benchmark::DoNotOptimize(vorix::strlen(b.src.data()));
		benchmark::ClobberMemory();
	}
	st.SetBytesProcessed(st.iterations() * st.range(0));
}
void BM_strlen_glibc(benchmark::State &st)
{
	buffers b(st.range(0));
	size_t (*volatile fn)(const char *) = ::strlen;
	for (auto _ : st) {
		benchmark::DoNotOptimize(fn(b.src.data()));
		benchmark::ClobberMemory();
	}
	st.SetBytesProcessed(st.iterations() * st.range(0));
}
} // namespace

#define SIZES ->Arg(16)->Arg(256)->Arg(4096)->Arg(65536)
BENCHMARK(BM_memcpy_vorix) SIZES;
BENCHMARK(BM_memcpy_glibc) SIZES;
BENCHMARK(BM_memset_vorix) SIZES;
BENCHMARK(BM_memset_glibc) SIZES;
BENCHMARK(BM_memmove_vorix) SIZES;
BENCHMARK(BM_memmove_glibc) SIZES;
BENCHMARK(BM_memmove_down_vorix) SIZES;
BENCHMARK(BM_memmove_down_glibc) SIZES;
BENCHMARK(BM_strlen_vorix) SIZES;
BENCHMARK(BM_strlen_glibc) SIZES;
BENCHMARK_MAIN();
