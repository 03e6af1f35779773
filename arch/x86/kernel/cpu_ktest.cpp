// In-kernel checks of the boot processor's identification against the
// processor itself: the record agrees with CPUID, the processor
// information block is complete, and the vulnerability reports claim only
// what this kernel does.
#include <asm/cpufeature.h>
#include <asm/cpuinfo.h>
#include <asm/segment.h>
#include <asm/speculation_ctrl.h>
#include <vorix/bug.h>
#include <vorix/ktest.h>
#include <vorix/printk.h>
#include <vorix/string.h>
#include <vorix/utsname.h>

extern "C" vorix::u64 x86_cpu0_gdt[GDT_ENTRIES];

namespace vorix {
namespace {
void record_matches_cpuid(ktest *t)
{
	u32 a, b, c, d;
	asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1), "c"(0));
	KTEST_EXPECT(t, boot_cpu_data.family == x86_family(a));
	KTEST_EXPECT(t, boot_cpu_data.model == x86_model(a));
	KTEST_EXPECT(t, boot_cpu_data.stepping == (a & 0xf));
	// Word 0 is leaf 1 EDX less what errata and options took away.
	KTEST_EXPECT(t, (boot_cpu_data.caps[0] & ~d) == 0);
	KTEST_EXPECT(t, (boot_cpu_data.caps[0] & 0x11) == (d & 0x11));	// fpu, tsc
	KTEST_EXPECT(t, (boot_cpu_data.caps[0] & cpu_caps_forced_clear[0]) == 0);
	KTEST_EXPECT(t, boot_cpu_has(X86_FEATURE_CPUID) && boot_cpu_has(X86_FEATURE_ALWAYS));
	KTEST_EXPECT(t, !boot_cpu_has(X86_FEATURE_PCID) && !boot_cpu_has(X86_FEATURE_LA57));
	KTEST_EXPECT(t, boot_cpu_data.model_name[0] != ' ' && boot_cpu_data.model_name[0] != '\0');
	// Every processor this kernel runs on (it uses cmov) is family 6 or
	// later, which uname reports as i686.
	KTEST_EXPECT(t, x86_family(a) >= 6 && !strcmp(init_utsname()->machine, "i686"));
}

// With SMEP on, a CR4 write without it is undone with one warning.
void pinned_cr4_bits_stay(ktest *t)
{
	unsigned long cr4;
	asm volatile("movl %%cr4, %0" : "=r"(cr4));
	KTEST_EXPECT(t, cr4 == cr4_read_shadow());
	KTEST_EXPECT(t, cr4_pinning_on);
	KTEST_EXPECT(t, !!(cr4 & X86_CR4_SMEP) == boot_cpu_has(X86_FEATURE_SMEP));
	KTEST_EXPECT(t, !!(cr4 & X86_CR4_SMAP) == boot_cpu_has(X86_FEATURE_SMAP));
	if (!(cr4 & X86_CR4_SMEP))
		return;
	unsigned long warn_before = tainted_mask;
	cr4_write_pinned(cr4 & ~X86_CR4_SMEP);
	unsigned long now;
	asm volatile("movl %%cr4, %0" : "=r"(now));
	KTEST_EXPECT(t, now & X86_CR4_SMEP);
	KTEST_EXPECT(t, (tainted_mask & (1UL << TAINT_WARN)) && !(warn_before & (1UL << TAINT_WARN)));
}

// Clearing CR0.WP after pinning is undone at once: kernel writes to
// read-only pages must keep faulting.
void cr0_write_protect_stays(ktest *t)
{
	unsigned long cr0;
	asm volatile("movl %%cr0, %0" : "=r"(cr0));
	KTEST_EXPECT(t, cr0 & X86_CR0_WP);
	KTEST_EXPECT(t, cr4_pinning_on);
	native_write_cr0(cr0 & ~X86_CR0_WP);
	unsigned long now;
	asm volatile("movl %%cr0, %0" : "=r"(now));
	KTEST_EXPECT(t, now == cr0);
}

unsigned long lsl_cpunumber()
{
	unsigned long v = ~0ul;
	asm volatile("lsl %1, %0" : "+r"(v) : "r"((unsigned long)__CPUNUMBER_SEG));
	return v;
}

unsigned long rdtscp_aux()
{
	unsigned long lo, hi, aux;
	asm volatile("rdtscp" : "=a"(lo), "=d"(hi), "=c"(aux));
	return aux;
}

// The processor number as user code will read it: the segment limit and,
// where the processor has it, RDTSCP's auxiliary value.
void processor_number_readable(ktest *t)
{
	KTEST_EXPECT(t, lsl_cpunumber() == 0);
	if (boot_cpu_has(X86_FEATURE_RDTSCP))
		KTEST_EXPECT(t, rdtscp_aux() == 0);
	cpu_setup_exception_handling(37, x86_cpu0_gdt);
	KTEST_EXPECT(t, lsl_cpunumber() == 37);
	if (boot_cpu_has(X86_FEATURE_RDTSCP))
		KTEST_EXPECT(t, rdtscp_aux() == 37);
	cpu_setup_exception_handling(0, x86_cpu0_gdt);
	KTEST_EXPECT(t, lsl_cpunumber() == 0);
	printk(KERN_INFO "cpu number via lsl%s\n", boot_cpu_has(X86_FEATURE_RDTSCP) ? " and rdtscp" : "");
}

// On Intel the topology fields follow the leaf the processor offers.
void topology_matches_cpuid(ktest *t)
{
	u32 leaf = xtopology_leaf(&boot_cpu_data);
	if (boot_cpu_data.vendor != X86_VENDOR_INTEL)
		return;
	KTEST_EXPECT(t, !!leaf == boot_cpu_has(X86_FEATURE_XTOPOLOGY));
	KTEST_EXPECT(t, boot_cpu_data.max_cores >= 1 && smp_num_siblings >= 1);
	if (leaf) {
		u32 a, b, c, d;
		asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(0));
		KTEST_EXPECT(t, boot_cpu_data.initial_apicid == (d & 0xffff));
		KTEST_EXPECT(t, boot_cpu_data.package_id == 0 && boot_cpu_data.core_id == 0);
	}
	printk(KERN_INFO "cpu topology: %s, %u cores, %u threads per core\n", leaf ? "extended" : "legacy",
	       boot_cpu_data.max_cores, smp_num_siblings);
}

void cpuinfo_block_is_complete(ktest *t)
{
	static char buf[4096];
	size_t len = cpuinfo_show(&boot_cpu_data, buf, sizeof(buf));
	KTEST_EXPECT(t, len > 0 && len < sizeof(buf) - 1);
	KTEST_EXPECT(t, strstr(buf, "flags\t\t: fpu ") != nullptr);
	KTEST_EXPECT(t, strstr(buf, boot_cpu_data.model_name) != nullptr);
	KTEST_EXPECT(t, len >= 2 && buf[len - 1] == '\n' && buf[len - 2] == '\n');
}

void reports_claim_nothing_undone(ktest *t)
{
	// The entry code clears the buffers on its way back to user mode
	// exactly when the selection chose to.
	KTEST_EXPECT(t, x86_clear_buffers_on_user_return == boot_cpu_has(X86_FEATURE_CLEAR_CPU_BUF));
	char buf[256];
	for (const char *f : cpu_vuln_files) {
		int n = cpu_vuln_report(f, buf, sizeof(buf));
		KTEST_EXPECT(t, n > 0 && buf[n - 1] == '\n');
		printk(KERN_INFO "vulnerability %s: %s", f, buf);
		// Enhanced IBRS, store-bypass disable, microcode controls and the
		// entry code's buffer clearing are the only defences this kernel
		// can carry out.
		if (strstr(buf, "Mitigation: Clear"))
			KTEST_EXPECT(t, x86_clear_buffers_on_user_return);
		else if (strstr(buf, "Mitigation"))
			KTEST_EXPECT(t, strstr(buf, "Enhanced") || strstr(buf, "Microcode") ||
					       strstr(buf, "AVX disabled") ||
					       strstr(buf, "Speculative Store Bypass disabled\n"));
	}
}
} // namespace

KTEST_SUITE(cpu, { "record_matches_cpuid", record_matches_cpuid },
	    { "cpuinfo_block_is_complete", cpuinfo_block_is_complete },
	    { "pinned_cr4_bits_stay", pinned_cr4_bits_stay },
	    { "cr0_write_protect_stays", cr0_write_protect_stays },
	    { "processor_number_readable", processor_number_readable },
	    { "topology_matches_cpuid", topology_matches_cpuid },
	    { "reports_claim_nothing_undone", reports_claim_nothing_undone });
} // namespace vorix
