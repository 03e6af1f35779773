// Vector matrix: CPU choice and its tie-breaks, managed reservations and
// their roll-back, and the global counters the CPU-offline check reads.
#include "containers.h"
#include "printk.h"
#include <gtest/gtest.h>
#include <vorix/errno.h>
#include <vorix/irq_matrix.h>
#include <vorix/percpu.h>
#include <vorix/slab.h>

namespace vorix {
namespace {
// Vectors 0x20..0xff allocatable; each online CPU brought up as itself.
struct Matrix : ::testing::Test {
	irqmatrix *m = nullptr;
	void SetUp() override
	{
		host_cpu_number = 0;
		m = irqmatrix_create(256, 0x20, 0x100);
		ASSERT_NE(m, nullptr);
	}
	void TearDown() override
	{
		host_cpu_number = 0;
		kfree(m->maps);
		kfree(m);
	}
	void online(unsigned int cpu)
	{
		host_cpu_number = cpu;
		irqmatrix_cpu_online(m);
		host_cpu_number = 0;
	}
	static cpumask mask(unsigned long bits) { return cpumask{ { bits } }; }
};

TEST_F(Matrix, CreateRefusesMoreThan256VectorsPerCpu)
{
	EXPECT_EQ(irqmatrix_create(257, 0, 257), nullptr);
}

TEST_F(Matrix, OrdinaryTiesGoToLowestCpuManagedTiesToHighest)
{
	online(0);
	online(1);
	online(2);
	unsigned int cpu = 99;
	cpumask m12 = mask(0b110);
	EXPECT_EQ(irqmatrix_alloc_vector(m, &m12, false, &cpu), 0x20);
	EXPECT_EQ(cpu, 1u);
	// CPU 1 now has one fewer available: CPU 2 wins the next one.
	EXPECT_EQ(irqmatrix_alloc_vector(m, &m12, false, &cpu), 0x20);
	EXPECT_EQ(cpu, 2u);

	cpumask all = mask(0b111);
	ASSERT_EQ(irqmatrix_reserve_managed_vectors(m, &all), 0);
	// The reservation went to the first free vector: 0x21 on CPUs 1 and 2.
	EXPECT_EQ(irqmatrix_alloc_managed_vector(m, &all, &cpu), 0x21);
	EXPECT_EQ(cpu, 2u) << "equal managed_in_use: highest CPU";
	// CPU 2 has its only reservation in use; the next tie is between 0 and 1.
	EXPECT_EQ(irqmatrix_alloc_managed_vector(m, &all, &cpu), 0x21);
	EXPECT_EQ(cpu, 1u);
}

TEST_F(Matrix, VectorsComeLowestFirstSkippingSystemAndManaged)
{
	irqmatrix_assign_system_vector(m, 0x21, false);
	online(0);
	unsigned int cpu;
	cpumask c0 = mask(1);
	ASSERT_EQ(irqmatrix_reserve_managed_vectors(m, &c0), 0); // takes 0x20
	EXPECT_EQ(irqmatrix_alloc_vector(m, &c0, false, &cpu), 0x22);
	EXPECT_EQ(irqmatrix_alloc_vector(m, &c0, false, &cpu), 0x23);
	// 224 in range, one system, one managed, two used.
	EXPECT_EQ(m->global_available, 224u - 1 - 1 - 2);
	EXPECT_EQ(m->total_allocated, 2u);
}

TEST_F(Matrix, EmptyMaskOfflineCpusAndFullColumns)
{
	online(0);
	unsigned int cpu;
	cpumask none = mask(0), c1 = mask(2), c0 = mask(1);
	EXPECT_EQ(irqmatrix_alloc_vector(m, &none, false, &cpu), -EINVAL);
	EXPECT_EQ(irqmatrix_alloc_managed_vector(m, &none, &cpu), -EINVAL);
	EXPECT_EQ(irqmatrix_alloc_vector(m, &c1, false, &cpu), -ENOSPC) << "CPU 1 is offline";
	for (int i = 0; i < 224; i++)
		ASSERT_EQ(irqmatrix_alloc_vector(m, &c0, false, &cpu), 0x20 + i);
	EXPECT_EQ(irqmatrix_alloc_vector(m, &c0, false, &cpu), -ENOSPC);
	EXPECT_EQ(irqmatrix_alloc_managed_vector(m, &c0, &cpu), -ENOSPC) << "nothing reserved";
}

TEST_F(Matrix, SecondOnlineKeepsTheFirstAvailableCount)
{
	online(1);
	unsigned int cpu;
	cpumask c1 = mask(2);
	ASSERT_EQ(irqmatrix_alloc_vector(m, &c1, false, &cpu), 0x20);
	EXPECT_EQ(m->maps[1].available, 223u);
	host_cpu_number = 1;
	irqmatrix_cpu_offline(m);
	EXPECT_EQ(m->global_available, 0u);
	EXPECT_EQ(m->online_maps, 0u);
	// A system vector assigned meanwhile does not recompute the column.
	irqmatrix_assign_system_vector(m, 0x30, false);
	irqmatrix_cpu_online(m);
	EXPECT_EQ(m->maps[1].available, 223u);
	EXPECT_EQ(m->global_available, 223u);
}

TEST_F(Matrix, ManagedReservationRollsBackWhenALaterCpuIsFull)
{
	online(0);
	online(1);
	online(2);
	unsigned int cpu;
	cpumask c2 = mask(4), three = mask(0b111);
	while (irqmatrix_alloc_vector(m, &c2, false, &cpu) >= 0)
		;
	unsigned int avl = m->global_available;
	EXPECT_EQ(irqmatrix_reserve_managed_vectors(m, &three), -ENOSPC);
	EXPECT_EQ(m->maps[0].managed, 0u);
	EXPECT_EQ(m->maps[1].managed, 0u);
	EXPECT_EQ(m->maps[0].managed_bits[1], 0u);
	EXPECT_EQ(m->global_available, avl);
}

TEST_F(Matrix, ReleasedManagedVectorStaysReservedAndIsReused)
{
	online(0);
	unsigned int cpu;
	cpumask c0 = mask(1);
	ASSERT_EQ(irqmatrix_reserve_managed_vectors(m, &c0), 0);
	ASSERT_EQ(irqmatrix_reserve_managed_vectors(m, &c0), 0);
	EXPECT_EQ(irqmatrix_alloc_managed_vector(m, &c0, &cpu), 0x20);
	EXPECT_EQ(irqmatrix_alloc_managed_vector(m, &c0, &cpu), 0x21);
	EXPECT_EQ(irqmatrix_allocated_count(m), 0u) << "managed vectors are not counted as movable";
	irqmatrix_release_vector(m, 0, 0x20, true);
	EXPECT_EQ(m->maps[0].managed, 2u);
	EXPECT_EQ(m->maps[0].managed_in_use, 1u);
	EXPECT_EQ(m->total_allocated, 1u);
	EXPECT_EQ(irqmatrix_alloc_managed_vector(m, &c0, &cpu), 0x20);
	// Removing a reservation takes one that is not in use: none left.
	long warns = vorix_shim::warn_count();
	irqmatrix_remove_managed_vectors(m, &c0);
	EXPECT_EQ(vorix_shim::warn_count(), warns + 1);
	EXPECT_EQ(m->maps[0].managed, 2u);
}

TEST_F(Matrix, ReleaseAndAssignOutOfRangeOrWrongStateChangeNothing)
{
	online(0);
	unsigned int cpu;
	cpumask c0 = mask(1);
	ASSERT_EQ(irqmatrix_alloc_vector(m, &c0, false, &cpu), 0x20);
	unsigned int avl = m->global_available;
	irqmatrix_release_vector(m, 0, 0x21, false); // not allocated
	irqmatrix_release_vector(m, 0, 0x10, false); // below the range
	irqmatrix_assign_vector(m, 0x20);	     // already allocated
	EXPECT_EQ(m->global_available, avl);
	EXPECT_EQ(m->maps[0].allocated, 1u);
	irqmatrix_assign_vector(m, 0x40);
	EXPECT_EQ(m->global_available, avl - 1);
	irqmatrix_release_vector(m, 0, 0x40, false);
	irqmatrix_release_vector(m, 0, 0x20, false);
	EXPECT_EQ(m->global_available, 224u);
	EXPECT_EQ(m->total_allocated, 0u);
}

TEST_F(Matrix, ReservationsAndTheGoingDownCount)
{
	online(0);
	online(1);
	unsigned int cpu;
	cpumask c1 = mask(2);
	irqmatrix_reserve_vector(m);
	EXPECT_EQ(irqmatrix_reserved_count(m), 1u);
	ASSERT_EQ(irqmatrix_alloc_vector(m, &c1, true, &cpu), 0x20);
	EXPECT_EQ(irqmatrix_reserved_count(m), 0u) << "the reservation is consumed";
	EXPECT_EQ(irqmatrix_available_count(m, false), 447u);
	host_cpu_number = 1;
	EXPECT_EQ(irqmatrix_available_count(m, true), 224u);
	EXPECT_EQ(irqmatrix_allocated_count(m), 1u);
	host_cpu_number = 0;

	// Reserving beyond what is available warns but still counts.
	irqmatrix *tiny = irqmatrix_create(4, 2, 4);
	ASSERT_NE(tiny, nullptr);
	irqmatrix_cpu_online(tiny);
	vorix_shim::printk_log().clear();
	irqmatrix_reserve_vector(tiny);
	irqmatrix_reserve_vector(tiny);
	EXPECT_EQ(vorix_shim::printk_log().find("exceeds"), std::string::npos);
	irqmatrix_reserve_vector(tiny);
	EXPECT_NE(vorix_shim::printk_log().find("Interrupt reservation exceeds available resources"), std::string::npos);
	EXPECT_EQ(irqmatrix_reserved_count(tiny), 3u);
	kfree(tiny->maps);
	kfree(tiny);
}
} // namespace
} // namespace vorix
