// A typical log line through the formatting engine against the host C
// library's snprintf of the equivalent standard format ("%pe" becomes the
// error name as "%s", "%*ph" four "%02x" conversions).
#include <benchmark/benchmark.h>
#include <cstdio>
#include "shim/shim.cpp"
#include "shim/slab.cpp"
#include "shim/text.cpp"
#include "lib/ctype.cpp"
#include "lib/errname.cpp"
#include "lib/hexdump.cpp"
#include "lib/siphash.cpp"
#include "lib/math/div64.cpp"
#include "lib/kasprintf.cpp"
#include "lib/kasprintf_const.cpp"
#include "lib/string_helpers.cpp"
#include "lib/vsprintf.cpp"
#include "lib/vsprintf_ptr.cpp"
#include "lib/vsprintf_net.cpp"
#include "lib/string.cpp"

// A benchmark never reaches a warning site; if it does, stop loudly.
extern "C" void __bug_trap_direct() { __builtin_trap(); }
namespace vorix {
int printk(const char *, ...) { __builtin_trap(); }
void __warn_printk(const char *, ...) { __builtin_trap(); }
} // namespace vorix

namespace {
const unsigned char bytes[4] = {0xde, 0xad, 0xbe, 0xef};

void BM_vsnprintf_vorix(benchmark::State &st)
{
	char buf[128];
	for (auto _ : st) {
		int n = vorix::snprintf(buf, sizeof(buf), "%s: %d %lu %pe %*ph", "eth0", -42, 123456789ul,
					vorix::ERR_PTR(-ENOENT), 4, bytes);
		benchmark::DoNotOptimize(n);
		benchmark::ClobberMemory();
	}
}

void BM_snprintf_glibc(benchmark::State &st)
{
	char buf[128];
	int (*volatile fn)(char *, size_t, const char *, ...) = ::snprintf;
	for (auto _ : st) {
		int n = fn(buf, sizeof(buf), "%s: %d %lu %s %02x %02x %02x %02x", "eth0", -42, 123456789ul,
			   "-ENOENT", bytes[0], bytes[1], bytes[2], bytes[3]);
		benchmark::DoNotOptimize(n);
		benchmark::ClobberMemory();
	}
}

// The same line with standard conversions only, through both.
void BM_standard_vorix(benchmark::State &st)
{
	char buf[128];
	for (auto _ : st) {
		int n = vorix::snprintf(buf, sizeof(buf), "%s: %d %lu %s %02x %02x %02x %02x", "eth0", -42,
					123456789ul, "-ENOENT", bytes[0], bytes[1], bytes[2], bytes[3]);
		benchmark::DoNotOptimize(n);
		benchmark::ClobberMemory();
	}
}
} // namespace

BENCHMARK(BM_vsnprintf_vorix);
BENCHMARK(BM_snprintf_glibc);
BENCHMARK(BM_standard_vorix);
BENCHMARK_MAIN();
