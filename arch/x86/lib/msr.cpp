// The model-specific register event points: read_msr, write_msr and
// rdpmc. The inline accessors call them only while a probe is installed;
// a CPU that is not online (starting or going down) reports nothing.
#include <asm/msr.h>
#include <vorix/smp.h>
#include <vorix/sprintf.h>

namespace vorix {
msr_trace_probe_t msr_trace_probe;

namespace {
void fire(const char *event, u32 reg, u64 val, int failed)
{
	msr_trace_probe_t probe = READ_ONCE(msr_trace_probe);
	// Any CPU a task can move to is online, so a preemptible caller's
	// answer holds even if it moves right after the read.
	if (probe && cpu_online(raw_smp_processor_id()))
		probe(event, reg, val, failed);
}
} // namespace

void do_trace_read_msr(u32 reg, u64 val, int failed) { fire("read_msr", reg, val, failed); }
void do_trace_write_msr(u32 reg, u64 val, int failed) { fire("write_msr", reg, val, failed); }
void do_trace_rdpmc(u32 counter, u64 val, int failed) { fire("rdpmc", counter, val, failed); }

int msr_trace_format(char *buf, unsigned long size, u32 reg, u64 val, int failed)
{
	return snprintf(buf, size, "%x, value %llx%s", reg, (unsigned long long)val, failed ? " #GP" : "");
}
} // namespace vorix
