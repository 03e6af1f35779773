// Processor-choice helpers over processor bitmaps. The per-CPU "last
// distributed" word is read and written without locking: it only spreads
// work, a lost update picks a neighbouring CPU.
#include <vorix/bug.h>
#include <vorix/find.h>
#include <vorix/percpu.h>
#include <vorix/smp_lite.h>

namespace vorix {
namespace {
DEFINE_PER_CPU(unsigned int, distribute_prev);

// The next set bit at or after offset, wrapping to the bits below it.
template <typename F>
unsigned long next_wrap(F find, unsigned long size, unsigned long offset)
{
	unsigned long bit = find(size, offset);
	if (bit < size || offset == 0)
		return bit;
	bit = find(offset, 0);
	return bit < offset ? bit : size;
}

unsigned int distribute(unsigned long next)
{
	if (next < nr_cpu_ids)
		this_cpu_write(distribute_prev, (unsigned int)next);
	return (unsigned int)next;
}
} // namespace

unsigned int cpumask_any_distribute(const cpumask *mask)
{
	const unsigned long *srcp = mask->bits;
	unsigned int prev = this_cpu_read(distribute_prev);
	return distribute(next_wrap([&](unsigned long size, unsigned long off) { return _find_next_bit(srcp, size, off); },
				    nr_cpu_ids, prev + 1));
}

unsigned int cpumask_any_and_distribute(const cpumask *m1, const cpumask *m2)
{
	const unsigned long *src1p = m1->bits, *src2p = m2->bits;
	unsigned int prev = this_cpu_read(distribute_prev);
	return distribute(next_wrap(
		[&](unsigned long size, unsigned long off) { return _find_next_and_bit(src1p, src2p, size, off); },
		nr_cpu_ids, prev + 1));
}

unsigned int cpumask_next_wrap(int n, const cpumask *mask, int start, bool wrap)
{
	for (;;) {
		unsigned int next = cpumask_next(n, mask);
		if (wrap && n < start && next >= (unsigned int)start)
			return nr_cpu_ids;
		if (next >= nr_cpu_ids) {
			wrap = true;
			n = -1;
			continue;
		}
		return next;
	}
}

unsigned int cpumask_local_spread(unsigned int i, int node)
{
	i %= num_online_cpus();
	unsigned int cpu = (unsigned int)__find_nth_bit(cpu_online_mask->bits, nr_cpu_ids, i);
	WARN_ON(cpu >= nr_cpu_ids);
	return cpu;
}
} // namespace vorix
