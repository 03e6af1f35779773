// Frequency sampling from the APERF/MPERF counters: each processor's tick
// records how far both counters advanced; the ratio scales the TSC
// frequency. A sample older than 20 ticks is stale, and then the cpufreq
// value (or the TSC frequency) is reported instead. Samples are written
// only by their own processor; readers retry on the sequence counter.
#include <asm/cpufeature.h>
#include <asm/cpuinfo.h>
#include <asm/irq_stack.h>
#include <vorix/math64.h>
#include <vorix/percpu.h>

namespace vorix {
freq_sources freq_src;

namespace {
struct freq_sample {
	volatile u32 seq;
	unsigned long last_update;
	u64 acnt, mcnt;
	u64 aperf, mperf;
};
DEFINE_PER_CPU(freq_sample, samples);
constexpr u32 MSR_MPERF = 0xe7, MSR_APERF = 0xe8;
constexpr unsigned long STALE_TICKS = 20;

unsigned int fallback_khz(unsigned int cpu)
{
	unsigned int khz = freq_src.cpufreq_khz ? freq_src.cpufreq_khz(cpu) : 0;
	return khz ? khz : freq_src.tsc_khz;
}
} // namespace

void freq_sample_init(unsigned int cpu)
{
	if (!boot_cpu_has(X86_FEATURE_APERFMPERF))
		return;
	cpu_hw.read_msr(MSR_APERF, &per_cpu(samples, cpu).aperf);
	cpu_hw.read_msr(MSR_MPERF, &per_cpu(samples, cpu).mperf);
}

void freq_sample_tick(unsigned int cpu)
{
	if (!boot_cpu_has(X86_FEATURE_APERFMPERF) || !freq_src.ticks)
		return;
	freq_sample &s = per_cpu(samples, cpu);
	u64 aperf = 0, mperf = 0;
	cpu_hw.read_msr(MSR_APERF, &aperf);
	cpu_hw.read_msr(MSR_MPERF, &mperf);
	u64 acnt = aperf - s.aperf, mcnt = mperf - s.mperf;
	s.aperf = aperf;
	s.mperf = mperf;
	__atomic_add_fetch(&s.seq, 1, __ATOMIC_RELEASE);
	s.last_update = (unsigned long)freq_src.ticks();
	s.acnt = acnt;
	s.mcnt = mcnt;
	__atomic_add_fetch(&s.seq, 1, __ATOMIC_RELEASE);
}

unsigned int freq_get_on_cpu(unsigned int cpu)
{
	if (!boot_cpu_has(X86_FEATURE_APERFMPERF) || !freq_src.ticks)
		return fallback_khz(cpu);
	const freq_sample &s = per_cpu(samples, cpu);
	unsigned long last;
	u64 acnt, mcnt;
	u32 seq;
	do {
		seq = __atomic_load_n(&s.seq, __ATOMIC_ACQUIRE);
		last = s.last_update;
		acnt = s.acnt;
		mcnt = s.mcnt;
	} while ((seq & 1) || seq != __atomic_load_n(&s.seq, __ATOMIC_ACQUIRE));
	if (!mcnt || (unsigned long)freq_src.ticks() - last > STALE_TICKS)
		return fallback_khz(cpu);
	return (unsigned int)div64_u64((u64)freq_src.tsc_khz * acnt, mcnt);
}
} // namespace vorix
