// Vector allocation over the interrupt core's matrix on four online CPUs
// with a local APIC of plain memory: moves keep the old vector until the
// interrupt was seen on the new CPU and the old CPU's request register is
// idle (a second move meanwhile is -EBUSY), a move away from a CPU that
// went offline frees at once, managed lines need an online CPU, and
// without an IO-APIC the ISA vectors go to nobody else.
#include <gtest/gtest.h>
#include <asm/hw_irq.h>
#include <asm/irq_vectors.h>
#include <vorix/errno.h>
#include <vorix/percpu.h>
#include "arch/x86/apic_fixture.h"
#include "shim/printk.h"
#include <asm/io_apic.h>

using namespace vorix;
using apic_fixture::Machine;

namespace {
irq_descriptor *const DESC = reinterpret_cast<irq_descriptor *>(0x1000);

struct VectorSpace : ::testing::Test {
	Machine machine;
	cpumask saved_online = __cpu_online_mask;
	unsigned int saved_cpu = host_cpu_number;
	bool no_ioapic = false;

	void SetUp() override
	{
		__cpu_online_mask.bits[0] = 0xf;
		host_cpu_number = 0;
		for (unsigned int cpu = 0; cpu < 4; cpu++)
			for (unsigned int v = 0; v < NR_VECTORS; v++)
				x86_vector_table(cpu)[v] = VECTOR_UNUSED;
		ASSERT_EQ(vector_space_init(), 0);
		// The PIC's vectors are taken while the boot CPU runs alone.
		if (no_ioapic) {
			ioapic_reset_for_tests();
			vector_reserve_legacy_pic();
		}
		for (unsigned int cpu = 1; cpu < 4; cpu++) {
			host_cpu_number = cpu;
			vector_cpu_online(cpu);
		}
		host_cpu_number = 0;
		vorix_shim::printk_clear();
	}
	void TearDown() override
	{
		__cpu_online_mask = saved_online;
		host_cpu_number = saved_cpu;
	}
	static cpumask only(unsigned int cpu) { return cpumask{ { 1ul << cpu } }; }
	void set_irr(unsigned int cpu_vector, bool on)
	{
		u32 &w = machine.reg(APIC_IRR + (cpu_vector / 32) * 0x10);
		w = on ? w | (1u << (cpu_vector % 32)) : w & ~(1u << (cpu_vector % 32));
	}
};

TEST_F(VectorSpace, MoveIsBusyUntilCleanedUp)
{
	vector_data vd;
	vector_data_init(&vd, 40, DESC);
	ASSERT_EQ(vector_activate(&vd, false, false), 0);
	u32 first = vd.vector, from = vd.cpu;
	EXPECT_GE(first, 0x20u);
	EXPECT_LT(first, 0xecu);
	EXPECT_EQ(x86_vector_table(from)[first], DESC);

	// A mask that holds the current CPU changes nothing.
	cpumask all = { { 0xf } };
	EXPECT_EQ(vector_set_affinity(&vd, &all), 0);
	EXPECT_EQ(vd.vector, first);
	EXPECT_FALSE(vd.moving);

	unsigned int to = (from + 1) % 4, third = (from + 2) % 4;
	cpumask m = only(to);
	ASSERT_EQ(vector_set_affinity(&vd, &m), 0);
	EXPECT_TRUE(vd.moving);
	EXPECT_EQ(vd.cpu, to);
	EXPECT_EQ(vd.prev_vector, first);
	EXPECT_EQ(x86_vector_table(to)[vd.vector], DESC);
	cpumask m3 = only(third);
	EXPECT_EQ(vector_set_affinity(&vd, &m3), -EBUSY);

	// Seen on the new CPU: the old vector waits on the old CPU's list,
	// and a move is still refused.
	host_cpu_number = third;
	vector_complete_move(&vd);
	EXPECT_TRUE(vd.moving);
	host_cpu_number = to;
	vector_complete_move(&vd);
	EXPECT_FALSE(vd.moving);
	EXPECT_EQ(vector_set_affinity(&vd, &m3), -EBUSY);

	// Still pending in the old APIC: kept, with one warning.
	host_cpu_number = from;
	set_irr(first, true);
	vector_cleanup_run();
	EXPECT_EQ(vd.prev_vector, first);
	EXPECT_NE(vorix_shim::printk_log_plain().find("Moved interrupt pending in old target APIC"), std::string::npos);
	set_irr(first, false);
	vector_cleanup_run();
	EXPECT_EQ(vd.prev_vector, 0u);
	EXPECT_EQ(x86_vector_table(from)[first], VECTOR_UNUSED);
	host_cpu_number = 0;
	EXPECT_EQ(vector_set_affinity(&vd, &m3), 0);
	EXPECT_EQ(vd.cpu, third);
	vector_free(&vd);
	EXPECT_EQ(x86_vector_table(third)[vd.hw_vector], VECTOR_SHUTDOWN);
}

TEST_F(VectorSpace, OldCpuOfflineFreesAtOnce)
{
	vector_data vd;
	vector_data_init(&vd, 41, DESC);
	ASSERT_EQ(vector_activate(&vd, false, false), 0);
	unsigned int from = vd.cpu, to = (from + 1) % 4;
	u32 old = vd.vector;
	cpumask m = only(to);
	ASSERT_EQ(vector_set_affinity(&vd, &m), 0);
	cpumask_clear_cpu(from, &__cpu_online_mask);
	host_cpu_number = to;
	vector_complete_move(&vd);
	char line[80];
	snprintf(line, sizeof(line), "IRQ 41 schedule cleanup for offline CPU %u", from);
	EXPECT_NE(vorix_shim::printk_log_plain().find(line), std::string::npos);
	EXPECT_EQ(vd.prev_vector, 0u);
	EXPECT_EQ(x86_vector_table(from)[old], VECTOR_UNUSED);
}

TEST_F(VectorSpace, ManagedLineNeedsAnOnlineCpu)
{
	vector_data vd;
	vector_data_init(&vd, 42, DESC);
	vd.affinity = only(5);
	vd.is_managed = true;
	EXPECT_EQ(vector_activate(&vd, false, false), -EINVAL);
	EXPECT_NE(vorix_shim::printk_log_plain().find("Managed startup for irq 42, but no CPU"), std::string::npos);

	// Reserved lines point at the placeholder until really started.
	vector_data r;
	vector_data_init(&r, 43, DESC);
	vector_reserve_line(&r);
	EXPECT_EQ(r.hw_vector, (u32)MANAGED_IRQ_SHUTDOWN_VECTOR);
	ASSERT_EQ(vector_activate(&r, false, false), 0);
	EXPECT_FALSE(r.has_reserved);
	EXPECT_NE(r.vector, 0u);
	vector_free(&r);
}

struct PicVectorSpace : VectorSpace {
	void SetUp() override
	{
		no_ioapic = true;
		VectorSpace::SetUp();
	}
};

TEST_F(PicVectorSpace, IsaVectorsStayThePics)
{
	cpumask m = only(0);
	for (int i = 0; i < 300; i++) {
		vector_data vd;
		vector_data_init(&vd, 100 + i, DESC);
		vd.affinity = m;
		if (vector_activate(&vd, false, false) != 0)
			break;
		EXPECT_FALSE(vd.vector >= 0x30 && vd.vector <= 0x3f) << vd.vector;
	}
}
} // namespace
