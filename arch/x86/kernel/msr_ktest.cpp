// In-kernel checks of model-specific register access through cross-CPU
// calls: the calling CPU runs the access directly, a CPU that is not
// online gives -ENXIO and zero outputs, and the register events report
// each access with its fault state.
#include <asm/msr.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/preempt.h>
#include <vorix/percpu.h>
#include <vorix/smp.h>
#include <vorix/string.h>

namespace vorix {
namespace {
// Writes with high bits set fault under the emulator (reads never do).
constexpr u32 MSR_IA32_PKRS = 0x6e1;

// The local MSR reads must see the same CPU the per-CPU calls address.
void remote_reads_and_writes(ktest *t)
{
	preempt_disable();
	unsigned int self = smp_processor_id();
	u32 l = 1, h = 1, ll, lh;
	rdmsr(MSR_IA32_SYSENTER_CS, ll, lh);
	KTEST_EXPECT(t, rdmsr_on_cpu(self, MSR_IA32_SYSENTER_CS, &l, &h) == 0);
	KTEST_EXPECT(t, l == ll && h == lh);
	u64 q = 0;
	KTEST_EXPECT(t, rdmsrl_safe_on_cpu(self, MSR_IA32_SYSENTER_CS, &q) == 0 && q == ((u64)lh << 32 | ll));

	// Absent CPUs: the call's error and zero outputs, for every form.
	static const unsigned int absent[] = { 1, 7, 100 };
	for (unsigned int cpu : absent) {
		l = h = 0x55;
		KTEST_EXPECT(t, rdmsr_on_cpu(cpu, MSR_IA32_SYSENTER_CS, &l, &h) == -ENXIO);
		KTEST_EXPECT(t, l == 0 && h == 0);
		l = h = 0x55;
		KTEST_EXPECT(t, rdmsr_safe_on_cpu(cpu, MSR_IA32_SYSENTER_CS, &l, &h) == -ENXIO);
		KTEST_EXPECT(t, l == 0 && h == 0);
		q = 5;
		KTEST_EXPECT(t, rdmsrl_on_cpu(cpu, MSR_IA32_SYSENTER_CS, &q) == -ENXIO && q == 0);
		KTEST_EXPECT(t, wrmsrl_on_cpu(cpu, MSR_IA32_SYSENTER_ESP, 0x1234) == -ENXIO);
		KTEST_EXPECT(t, wrmsr_safe_on_cpu(cpu, MSR_IA32_PKRS, 0, 1) == -ENXIO);
		u32 regs[8] = { 0, MSR_IA32_SYSENTER_CS, 0, 0, 0, 0, 0, 0 };
		KTEST_EXPECT(t, rdmsr_safe_regs_on_cpu(cpu, regs) == -ENXIO);
	}

	// A safe write that faults here gives the write's own error.
	KTEST_EXPECT(t, wrmsr_safe_on_cpu(self, MSR_IA32_PKRS, 0, 1) == -EIO);
	KTEST_EXPECT(t, wrmsrl_safe_on_cpu(self, MSR_IA32_PKRS, 1ULL << 32) == -EIO);
	u32 regs[8] = { 0, MSR_IA32_PKRS, 1, 0, 0, 0, 0, 0 };
	KTEST_EXPECT(t, wrmsr_safe_regs_on_cpu(self, regs) == -EIO);
	u32 rregs[8] = { 0, MSR_IA32_SYSENTER_CS, 0, 0, 0, 0, 0, 0 };
	KTEST_EXPECT(t, rdmsr_safe_regs_on_cpu(self, rregs) == 0 && rregs[0] == ll && rregs[2] == lh);

	// A write on this CPU is seen by a later local read.
	u64 saved;
	rdmsrl(MSR_IA32_SYSENTER_ESP, saved);
	KTEST_EXPECT(t, wrmsr_on_cpu(self, MSR_IA32_SYSENTER_ESP, 0xc0ffee00, 0) == 0);
	u64 now;
	rdmsrl(MSR_IA32_SYSENTER_ESP, now);
	KTEST_EXPECT(t, now == 0xc0ffee00);
	wrmsrl(MSR_IA32_SYSENTER_ESP, saved);
	preempt_enable();
}

void mask_forms_use_each_cpus_entry(ktest *t)
{
	msr *msrs = msrs_alloc();
	KTEST_EXPECT(t, msrs != nullptr);
	if (!msrs)
		return;
	preempt_disable();
	unsigned int self = smp_processor_id();
	u64 saved;
	rdmsrl(MSR_IA32_SYSENTER_ESP, saved);
	cpumask only_self = {}, none = {};
	cpumask_set_cpu(self, &only_self);
	*per_cpu_ptr(msrs, self) = { 0xbadc0de0, 0 };
	wrmsr_on_cpus(&only_self, MSR_IA32_SYSENTER_ESP, msrs);
	u64 now;
	rdmsrl(MSR_IA32_SYSENTER_ESP, now);
	KTEST_EXPECT(t, now == 0xbadc0de0);

	// A mask without this CPU touches nothing here.
	*per_cpu_ptr(msrs, self) = { 0x11111110, 0 };
	wrmsr_on_cpus(&none, MSR_IA32_SYSENTER_ESP, msrs);
	rdmsrl(MSR_IA32_SYSENTER_ESP, now);
	KTEST_EXPECT(t, now == 0xbadc0de0);

	*per_cpu_ptr(msrs, self) = { 0, 0 };
	rdmsr_on_cpus(&only_self, MSR_IA32_SYSENTER_ESP, msrs);
	KTEST_EXPECT(t, per_cpu_ptr(msrs, self)->l == 0xbadc0de0);
	wrmsrl(MSR_IA32_SYSENTER_ESP, saved);
	wbinvd_on_cpu(self);
	preempt_enable();
	msrs_free(msrs);
	wbinvd_on_all_cpus();
}

struct trace_record {
	const char *event;
	u32 reg;
	u64 val;
	int failed;
};
trace_record seen[8];
int nseen;

void record_probe(const char *event, u32 reg, u64 val, int failed)
{
	if (nseen < 8)
		seen[nseen++] = { event, reg, val, failed };
}

void events_report_each_access(ktest *t)
{
	u64 v;
	nseen = 0;
	msr_trace_probe = record_probe;
	int rd = rdmsrl_safe(MSR_IA32_SYSENTER_CS, &v);
	int wr = wrmsr_safe(MSR_IA32_PKRS, 0, 1);
	int remote = wrmsr_safe_on_cpu(raw_smp_processor_id(), MSR_IA32_PKRS, 2, 3);
	msr_trace_probe = nullptr;
	u64 after;
	rdmsrl_safe(MSR_IA32_SYSENTER_CS, &after);
	KTEST_EXPECT(t, rd == 0 && wr == -EIO && remote == -EIO);
	KTEST_EXPECT(t, nseen == 3);
	if (nseen != 3)
		return;
	KTEST_EXPECT(t, !strcmp(seen[0].event, "read_msr") && seen[0].reg == MSR_IA32_SYSENTER_CS &&
				seen[0].val == v && !seen[0].failed);
	KTEST_EXPECT(t, !strcmp(seen[1].event, "write_msr") && seen[1].reg == MSR_IA32_PKRS &&
				seen[1].val == 1ULL << 32 && seen[1].failed);
	KTEST_EXPECT(t, !strcmp(seen[2].event, "write_msr") && seen[2].val == (3ULL << 32 | 2) && seen[2].failed);
	char line[64];
	msr_trace_format(line, sizeof(line), seen[1].reg, seen[1].val, seen[1].failed);
	KTEST_EXPECT(t, !strcmp(line, "6e1, value 100000000 #GP"));
}
} // namespace

KTEST_SUITE(msr, { "remote_reads_and_writes", remote_reads_and_writes },
	    { "mask_forms_use_each_cpus_entry", mask_forms_use_each_cpus_entry },
	    { "events_report_each_access", events_report_each_access });
} // namespace vorix
