// In-kernel checks of the current-CPU seam: the per-CPU segment reaches
// this CPU's own area (not the template the areas were copied from), the
// one-instruction operations work at every width, and the lock calls move
// the preemption count by what they promise.
#include <vorix/bottom_half.h>
#include <vorix/ktest.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/spinlock.h>

namespace vorix {
namespace {
DEFINE_PER_CPU(u8, seam_byte);
DEFINE_PER_CPU(u16, seam_half);
DEFINE_PER_CPU(unsigned long, seam_word);
DEFINE_PER_CPU(void *, seam_ptr);

void segment_reaches_this_cpus_area(ktest *t)
{
	unsigned int cpu = raw_smp_processor_id();
	KTEST_EXPECT(t, cpu < nr_cpu_ids);
	KTEST_EXPECT(t, this_cpu_read(cpu_number) == cpu);
	KTEST_EXPECT(t, this_cpu_read(this_cpu_off) == __per_cpu_offset[cpu]);
	preempt_disable();
	KTEST_EXPECT(t, smp_processor_id() == cpu);
	KTEST_EXPECT(t, this_cpu_ptr(&seam_word) == per_cpu_ptr(&seam_word, cpu));
	preempt_enable();
	// The areas are not where the template was linked: a write through
	// %fs that landed in the template would not be seen here.
	KTEST_EXPECT(t, __per_cpu_offset[cpu] != 0);
	unsigned long tmpl = *(volatile unsigned long *)&seam_word;
	this_cpu_write(seam_word, ~tmpl);
	KTEST_EXPECT(t, per_cpu(seam_word, cpu) == ~tmpl);
	KTEST_EXPECT(t, *(volatile unsigned long *)&seam_word == tmpl);
	per_cpu(seam_ptr, cpu) = &seam_ptr;
	KTEST_EXPECT(t, this_cpu_read(seam_ptr) == &seam_ptr);
}

void operations_at_every_width(ktest *t)
{
	this_cpu_write(seam_byte, 0xfe);
	this_cpu_inc(seam_byte);
	KTEST_EXPECT(t, this_cpu_read(seam_byte) == 0xff);
	this_cpu_inc(seam_byte);
	KTEST_EXPECT(t, per_cpu(seam_byte, raw_smp_processor_id()) == 0);
	this_cpu_write(seam_half, 0x1234);
	this_cpu_add(seam_half, 0x1111);
	this_cpu_dec(seam_half);
	KTEST_EXPECT(t, this_cpu_read(seam_half) == 0x2344);
	this_cpu_write(seam_word, 5);
	this_cpu_sub(seam_word, 7);
	KTEST_EXPECT(t, this_cpu_read(seam_word) == (unsigned long)-2);
	preempt_disable();
	__this_cpu_write(seam_word, 40);
	__this_cpu_add(seam_word, 2);
	__this_cpu_inc(seam_word);
	KTEST_EXPECT(t, __this_cpu_read(seam_word) == 43);
	preempt_enable();
}

void locks_move_the_preemption_count(ktest *t)
{
	DEFINE_SPINLOCK(lock);
	int base = preempt_count();
	spin_lock(&lock);
	KTEST_EXPECT(t, preempt_count() == base + PREEMPT_OFFSET);
	KTEST_EXPECT(t, !spin_trylock(&lock));
	KTEST_EXPECT(t, preempt_count() == base + PREEMPT_OFFSET);
	spin_unlock(&lock);
	KTEST_EXPECT(t, preempt_count() == base);
	spin_lock_bh(&lock);
	KTEST_EXPECT(t, preempt_count() == base + SOFTIRQ_LOCK_OFFSET);
	spin_unlock_bh(&lock);
	local_bh_disable();
	KTEST_EXPECT(t, (preempt_count() & SOFTIRQ_MASK) == SOFTIRQ_DISABLE_OFFSET);
	local_bh_enable();
	KTEST_EXPECT(t, preempt_count() == base);
	unsigned long flags;
	spin_lock_irqsave(&lock, flags);
	KTEST_EXPECT(t, irqs_disabled());
	KTEST_EXPECT(t, preempt_count() == base + PREEMPT_OFFSET);
	spin_unlock_irqrestore(&lock, flags);
	KTEST_EXPECT(t, irqs_disabled() == irqs_disabled_flags(flags));
	KTEST_EXPECT(t, preempt_count() == base);
}

KTEST_SUITE(smp, { "segment_reaches_this_cpus_area", segment_reaches_this_cpus_area },
	    { "operations_at_every_width", operations_at_every_width },
	    { "locks_move_the_preemption_count", locks_move_the_preemption_count });
} // namespace
} // namespace vorix
