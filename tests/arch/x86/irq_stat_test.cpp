// The architecture rows of /proc/interrupts and the /proc/stat total, and
// the small platform services: the ISA-hole test and the I/O delay port.
#include <gtest/gtest.h>
#include <asm/hw_irq.h>
#include <asm/platform.h>
#include <vorix/cpumask.h>
#include <vorix/percpu.h>
#include <sstream>
#include <vorix/seq_file.h>
#include <string>
#include <vector>

using namespace vorix;

namespace {
std::string rows()
{
	static char buf[4096];
	seq_file m = { buf, sizeof(buf), 0 };
	x86_show_interrupts(&m, 3);
	return std::string(buf, m.count);
}

TEST(IrqStat, RowsAndTotals)
{
	cpumask saved = __cpu_online_mask;
	__cpu_online_mask.bits[0] = 0x1;
	x86_irq_stat &s = per_cpu(irq_stat, 0);
	x86_irq_stat before = s;
	s = x86_irq_stat{};
	s.apic_irq_work_irqs = 7;
	s.irq_tlb_count = 100; // not part of the /proc/stat total
	s.irq_spurious_count = 2;
	x86_irq_err_count = 3;
	std::string r = rows();
	EXPECT_NE(r.find("IWI:          7   IRQ work interrupts\n"), std::string::npos) << r;
	EXPECT_NE(r.find("SPU:          2   Spurious interrupts\n"), std::string::npos);
	EXPECT_NE(r.find("ERR:          3\n"), std::string::npos);
	EXPECT_EQ(r.find("PLT:"), std::string::npos);
	EXPECT_EQ(r.find("HYP:"), std::string::npos);
	EXPECT_EQ(x86_cpu_irq_stat_total(0), 9u);
	EXPECT_EQ(x86_irq_stat_total(), 3u);

	// The platform row and its count appear with a platform callback.
	s.x86_platform_ipis = 5;
	EXPECT_EQ(x86_cpu_irq_stat_total(0), 9u);
	x86_platform_ipi_callback = [] {};
	EXPECT_NE(rows().find("PLT:          5   Platform interrupts\n"), std::string::npos);
	EXPECT_EQ(x86_cpu_irq_stat_total(0), 14u);
	x86_platform_ipi_callback = nullptr;

	// The rows come in their fixed order.
	std::vector<std::string> labels;
	std::istringstream in(r);
	for (std::string line; std::getline(in, line);)
		labels.push_back(line.substr(0, line.find(':')));
	EXPECT_EQ(labels, (std::vector<std::string>{ "NMI", "LOC", "SPU", "PMI", "IWI", "RTR", "RES", "CAL", "TLB",
						     "TRM", "THR", "DFR", "MCE", "MCP", "ERR", "MIS", "PIN", "NPI",
						     "PIW" }));
	s = before;
	x86_irq_err_count = 0;
	__cpu_online_mask = saved;
}

TEST(Platform, IsaHoleRange)
{
	EXPECT_TRUE(x86_is_isa_hole_range(0xa0000, 0x100000));
	EXPECT_FALSE(x86_is_isa_hole_range(0x9f000, 0xa1000));
	EXPECT_FALSE(x86_is_isa_hole_range(0xa0000, 0x100001));
	EXPECT_EQ(x86_platform.pat_range_untracked, x86_is_isa_hole_range);
}
} // namespace
