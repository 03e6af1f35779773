// Host stand-ins for the per-CPU allocator's start-up services: the first
// chunk's maps from the C library, and a stop that ends the test program.
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <vorix/percpu.h>

// The host per-CPU template: every DEFINE_PER_CPU of the program.
extern "C" char __start_vorix_percpu[] __attribute__((weak));
extern "C" char __stop_vorix_percpu[] __attribute__((weak));

namespace vorix {
// Copies of the template for CPUs 1 and up, so that per_cpu() on the host
// reaches a separate copy per CPU as in the kernel. The template may hold
// instrumented globals: it is copied without the sanitizer's checks.
__attribute__((no_sanitize("address"))) bool host_percpu_areas_setup()
{
	static bool done;
	if (done)
		return true;
	done = true;
	size_t size = __stop_vorix_percpu - __start_vorix_percpu;
	if (!__start_vorix_percpu || !size)
		return true;
	for (unsigned int cpu = 1; cpu < NR_CPUS; cpu++) {
		char *area = static_cast<char *>(aligned_alloc(64, (size + 63) & ~size_t(63)));
		for (size_t i = 0; i < size; i++)
			area[i] = __start_vorix_percpu[i];
		__per_cpu_offset[cpu] = reinterpret_cast<unsigned long>(area) -
					reinterpret_cast<unsigned long>(__start_vorix_percpu);
	}
	return true;
}

void *percpu_early_zalloc(size_t bytes, const char *) { return calloc(1, bytes); }
[[noreturn]] void percpu_stop_system()
{
	fprintf(stderr, "percpu: system stopped\n");
	abort();
}
} // namespace vorix
