// Register event points: the text of the read_msr / write_msr / rdpmc
// events and the rule that a CPU that is not online reports nothing.
#include <gtest/gtest.h>
#include <asm/msr.h>
#include <vorix/smp.h>
#include <string>
#include <vector>
#include "data.h"

using namespace vorix;

namespace {
std::vector<std::string> events;

void probe(const char *event, u32 reg, u64 val, int failed)
{
	char line[64];
	msr_trace_format(line, sizeof(line), reg, val, failed);
	events.push_back(std::string(event) + ": " + line);
}

TEST(MsrTrace, EventTextAndOnlineRule)
{
	events.clear();
	cpumask saved = __cpu_online_mask;
	unsigned int saved_cpu = vorix::host_cpu_number;
	msr_trace_probe = probe;
	vorix::host_cpu_number = 0;
	do_trace_read_msr(0x1b, 0xfee00900, 0);
	do_trace_write_msr(0x6e1, 1ULL << 32, -EIO);
	do_trace_rdpmc(0x40000000, 0xffffffffffffffffULL, 0);
	// A CPU on its way up or down is not online: no event.
	vorix::host_cpu_number = 3;
	cpumask_clear_cpu(3, &__cpu_online_mask);
	do_trace_read_msr(0x10, 1, 0);
	msr_trace_probe = nullptr;
	do_trace_read_msr(0x10, 2, 0);
	__cpu_online_mask = saved;
	vorix::host_cpu_number = saved_cpu;
	EXPECT_EQ(events, (std::vector<std::string>{ "read_msr: 1b, value fee00900",
						     "write_msr: 6e1, value 100000000 #GP",
						     "rdpmc: 40000000, value ffffffffffffffff" }));
}
} // namespace
