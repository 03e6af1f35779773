// I/O cookies and their accessors, word copies, signatures and the logical
// port registry.
#include <gtest/gtest.h>
#include <string>
#include <vorix/errno.h>
#include <vorix/iomap.h>
#include <vorix/logic_pio.h>
#include <vorix/printk.h>
#include "data.h"
#include "printk.h"

using namespace vorix;

TEST(Iomap, CookiesChooseTheAccessAndBadOnesAreReportedTenTimes)
{
	void *p = ioport_map(0x3F8, 8);
	EXPECT_EQ((unsigned long)p, 0x103F8u);
	EXPECT_EQ(ioport_map(0x10000, 1), nullptr);
	vorix_shim::host_ports[0x3F8] = 0x5A;
	vorix_shim::host_ports[0x3F9] = 0x12;
	EXPECT_EQ(ioread8(p), 0x5Au);
	EXPECT_EQ(ioread16(p), 0x125Au);
	EXPECT_EQ(ioread16be(p), 0x5A12u);
	iowrite32be(0x11223344, p);
	EXPECT_EQ(vorix_shim::host_ports[0x3F8], 0x11);
	EXPECT_EQ(ioread32(p), 0x44332211u);
	u8 buf[4];
	ioread8_rep(p, buf, 4);
	EXPECT_EQ(buf[3], 0x11);
	iowrite16_rep(p, "\x01\x02\x03\x04", 2);
	EXPECT_EQ(ioread16(p), 0x0403u);

	// Memory-mapped registers.
	alignas(4) static unsigned char reg[8] = {0x12, 0x34, 0x56, 0x78};
	EXPECT_EQ(ioread16be(reg), 0x1234u);
	EXPECT_EQ(ioread32(reg), 0x78563412u);
	iowrite16(0xBEEF, reg + 4);
	EXPECT_EQ(reg[4], 0xEF);
	u32 words[2];
	ioread32_rep(reg, words, 2);
	EXPECT_EQ(words[1], 0x78563412u) << "the same register, twice";
	ioread32_rep(reg, words, 0);

	vorix_shim::printk_clear();
	unsigned long reads = vorix_shim::host_port_reads;
	for (int k = 0; k < 11; k++)
		EXPECT_EQ(ioread32((void *)0x10000), 0xFFFFFFFFu);
	EXPECT_EQ(vorix_shim::host_port_reads, reads);
	const std::string &log = vorix_shim::printk_log();
	std::string line = KERN_ERR "Bad IO access at port 0x10000 (return inl(port))\n";
	int n = 0;
	for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
		n++;
	EXPECT_EQ(n, 10);
	EXPECT_EQ(ioread8((void *)0x500), 0xFFu);
	iowrite8(1, (void *)0x500);
}

TEST(Iomap, WordCopiesAndSignatures)
{
	u32 src[3] = {1, 2, 3}, dst[6] = {};
	__iowrite32_copy(dst, src, 3);
	EXPECT_EQ(dst[2], 3u);
	u32 src64[4] = {7, 8, 9, 10};
	__iowrite64_copy(dst + 2, src64, 2);
	EXPECT_EQ(dst[2], 7u);
	EXPECT_EQ(dst[5], 10u);
	dst[2] = 3;
	u32 back[3];
	__ioread32_copy(back, dst, 3);
	EXPECT_EQ(back[1], 2u);
	const unsigned char rom[] = {0x55, 0xAA, 0x10};
	EXPECT_EQ(check_signature(rom, (const unsigned char *)"\x55\xAA", 2), 1);
	EXPECT_EQ(check_signature(rom, (const unsigned char *)"\x55\xAB", 2), 0);
	EXPECT_EQ(check_signature(rom, (const unsigned char *)"", 0), 1);
}

namespace {
u32 host_in(void *, unsigned long, size_t) { return 0; }
void host_out(void *, unsigned long, u32, size_t) {}
const logic_pio_host_ops ops = {host_in, host_out, nullptr, nullptr};
} // namespace

TEST(LogicPio, RegistryAssignsPortsAndTranslates)
{
	int o1, o2, o3, o4;
	auto *n1 = reinterpret_cast<fwnode_handle *>(&o1), *n2 = reinterpret_cast<fwnode_handle *>(&o2);
	auto *n3 = reinterpret_cast<fwnode_handle *>(&o3), *n4 = reinterpret_cast<fwnode_handle *>(&o4);
	logic_pio_range bad = {};
	EXPECT_EQ(logic_pio_range_register(&bad), -EINVAL);
	logic_pio_range nohost = {{}, n1, 0, 0, 16, LOGIC_PIO_INDIRECT, nullptr, nullptr};
	EXPECT_EQ(logic_pio_range_register(&nohost), -EINVAL);

	vorix_shim::printk_clear();
	logic_pio_range big = {{}, n1, 0xE0000000, 0, 0x20000, LOGIC_PIO_CPU_MMIO, nullptr, nullptr};
	ASSERT_EQ(logic_pio_range_register(&big), 0);
	EXPECT_EQ(big.length, 0x10000u);
	EXPECT_EQ(big.port_start, 0u);
	EXPECT_NE(vorix_shim::printk_log().find("LOGIC PIO: Requested IO range too big, new size set to 64K\n"),
		  std::string::npos);
	logic_pio_range second = {{}, n2, 0xF0000000, 0, 0x100, LOGIC_PIO_CPU_MMIO, nullptr, nullptr};
	EXPECT_EQ(logic_pio_range_register(&second), -E2BIG);
	logic_pio_range overlap = {{}, n2, 0xE0008000, 0, 0x100, LOGIC_PIO_CPU_MMIO, nullptr, nullptr};
	EXPECT_EQ(logic_pio_range_register(&overlap), -EFAULT);
	logic_pio_range dup = {{}, n1, 0, 0, 0x10, LOGIC_PIO_INDIRECT, nullptr, &ops};
	EXPECT_EQ(logic_pio_range_register(&dup), -EEXIST);

	logic_pio_range ind = {{}, n3, 0x1000, 0, 0x0, LOGIC_PIO_INDIRECT, nullptr, &ops};
	ind.length = 0;
	EXPECT_EQ(logic_pio_range_register(&ind), -EINVAL);
	logic_pio_range ind1 = {{}, n3, 0x1000, 0, 0x1, LOGIC_PIO_INDIRECT, nullptr, &ops};
	ASSERT_EQ(logic_pio_range_register(&ind1), 0);
	EXPECT_EQ(ind1.port_start, 0xFFFFu);
	logic_pio_range ind2 = {{}, n4, 0x1000, 0, 0x10, LOGIC_PIO_INDIRECT, nullptr, &ops};
	EXPECT_EQ(logic_pio_range_register(&ind2), -E2BIG);

	EXPECT_EQ(logic_pio_range_of(n3), &ind1);
	EXPECT_EQ(logic_pio_to_bus_address(0x10), 0xE0000010u);
	// The first range holding the port answers: the full 64K memory-mapped
	// range covers 0xFFFF too.
	EXPECT_EQ(logic_pio_to_bus_address(0xFFFF), 0xE000FFFFu);
	EXPECT_EQ(logic_pio_from_cpu_address(0xE0000020), 0x20u);
	EXPECT_EQ(logic_pio_from_bus_address(n3, 0x1000, 1), 0xFFFFu);
	vorix_shim::printk_clear();
	EXPECT_EQ(logic_pio_from_bus_address(n1, 0x1000, 1), ~0UL);
	EXPECT_EQ(logic_pio_from_bus_address(n3, 0x1000, 2), ~0UL);
	EXPECT_EQ(logic_pio_from_cpu_address(0x5000), ~0UL);
	const std::string &log = vorix_shim::printk_log();
	EXPECT_NE(log.find(KERN_ERR "LOGIC PIO: IO range not found or invalid\n"), std::string::npos);
	EXPECT_NE(log.find("cannot fit in IO range size"), std::string::npos);
	EXPECT_NE(log.find("not registered in io_range_list\n"), std::string::npos);

	logic_pio_range_unregister(&big);
	EXPECT_EQ(logic_pio_range_of(n1), nullptr);
	EXPECT_EQ(logic_pio_to_bus_address(0xFFFF), 0x1000u);
	logic_pio_range_unregister(&ind1);
	EXPECT_EQ(logic_pio_to_bus_address(0x10), ~0UL);
}
