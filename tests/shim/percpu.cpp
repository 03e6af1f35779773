// Host stand-ins for the per-CPU allocator's start-up services: the first
// chunk's maps from the C library, and a stop that ends the test program.
#include <cstdio>
#include <cstdlib>
#include <cstddef>

namespace vorix {
void *percpu_early_zalloc(size_t bytes, const char *) { return calloc(1, bytes); }
[[noreturn]] void percpu_stop_system()
{
	fprintf(stderr, "percpu: system stopped\n");
	abort();
}
} // namespace vorix
