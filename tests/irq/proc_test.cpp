// The /proc/interrupts rows: column widths, which lines are listed, and the
// chip, hardware-number, flow and handler parts.
#include "irq_fixture.h"
#include <vorix/irqdomain.h>
#include <vorix/percpu.h>
#include <vorix/seq_file.h>

namespace vorix {
namespace {
irq_result_t claim(int, void *) { return IRQ_CLAIMED; }

struct ProcInterrupts : IrqLine {
	char buf[8192];
	seq_file seq = { buf, sizeof(buf), 0 };
	cpumask saved_online;
	void SetUp() override
	{
		IrqLine::SetUp();
		saved_online = __cpu_online_mask;
		__cpu_online_mask.bits[0] = 0x3; // two online CPUs
	}
	void TearDown() override
	{
		__cpu_online_mask = saved_online;
		IrqLine::TearDown();
	}
	std::string row(unsigned int i)
	{
		seq.count = 0;
		irq_show_interrupts(&seq, i);
		return std::string(buf, seq.count);
	}
};

TEST_F(ProcInterrupts, HeaderWidthFollowsTheNumberOfLines)
{
	unsigned int saved = nr_irqs;
	struct {
		unsigned int nr;
		int prec;
	} cases[] = { { 16, 3 }, { 999, 3 }, { 1000, 4 }, { 2304, 4 }, { 100000, 6 } };
	for (auto c : cases) {
		nr_irqs = c.nr;
		std::string out = row(0);
		EXPECT_EQ(irq_proc_prec, c.prec) << c.nr;
		EXPECT_EQ(out.substr(0, (size_t)c.prec + 8 + 22), std::string((size_t)c.prec + 8, ' ') + "CPU0       CPU1       ")
			<< c.nr;
	}
	nr_irqs = saved;
	row(0);
}

TEST_F(ProcInterrupts, RowOfARequestedLine)
{
	int a, b;
	irq_domain *d = irq_domain_create_tree(nullptr, &irq_domain_simple_ops, nullptr);
	unsigned int line = irq_create_mapping(d, 9);
	irq_set_chip_and_handler_name(line, &chip, handle_simple_irq, "edge");
	ASSERT_EQ(request_irq(line, claim, IRQ_FLAG_SHARED, "rtc0", &a), 0);
	ASSERT_EQ(request_irq(line, claim, IRQ_FLAG_SHARED, "second", &b), 0);
	row(0);
	host_cpu_number = 1;
	generic_handle_irq(line);
	generic_handle_irq(line);
	host_cpu_number = 0;
	generic_handle_irq(line);
	char want[128];
	snprintf(want, sizeof(want), "%3u:          1          2      test   9-edge      rtc0, second\n", line);
	EXPECT_EQ(row(line), want);

	// Freed but counted: the row stays, without names.
	free_irq(line, &a);
	free_irq(line, &b);
	snprintf(want, sizeof(want), "%3u:          1          2      test   9-edge    \n", line);
	EXPECT_EQ(row(line), want);

	irq_set_status_flags(line, IRQ_NOT_LISTED);
	EXPECT_EQ(row(line), "");
	irq_dispose_mapping(line);
	irq_domain_remove(d);
}

TEST_F(ProcInterrupts, QuietLinesAreSkippedAndTheArchitectureEndsTheTable)
{
	use(handle_simple_irq);
	EXPECT_EQ(row(irq), "") << "no action, no counts";
	ASSERT_EQ(request_irq(irq, claim, 0, "idle", nullptr), 0);
	std::string r = row(irq);
	EXPECT_NE(r.find("test    "), std::string::npos);
	EXPECT_NE(r.find("  idle\n"), std::string::npos);
	free_irq(irq, nullptr);
	EXPECT_NE(row(nr_irqs).find("NMI:"), std::string::npos);
	EXPECT_EQ(row(nr_irqs + 1), "");
}
} // namespace
} // namespace vorix
