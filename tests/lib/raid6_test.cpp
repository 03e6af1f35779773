// RAID-6: tables, P and Q of every integer member against a slow
// byte-wise reference, read-modify-write through xor_syndrome, recovery of
// every pair of lost blocks (and of one data block with P), and the
// start-up selection with its reports.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>
#include "crypto_shim.h"
#include "printk.h"
#include <vorix/jiffies.h>
#include <vorix/preempt.h>
#include <vorix/raid/pq.h>

using namespace vorix;

namespace {
u8 mul2(u8 v) { return (u8)((v << 1) ^ ((v & 0x80) ? 0x1d : 0)); }

struct Stripe {
	int disks;
	size_t bytes;
	std::vector<std::vector<u8>> blocks;
	std::vector<void *> ptrs;
	Stripe(int d, size_t b, std::mt19937 &rng) : disks(d), bytes(b), blocks(d, std::vector<u8>(b)), ptrs(d)
	{
		for (int i = 0; i < d - 2; i++)
			for (auto &x : blocks[i])
				x = (u8)rng();
		for (int i = 0; i < d; i++)
			ptrs[i] = blocks[i].data();
	}
	// Slow reference: P = XOR of data, Q by Horner's rule byte by byte.
	std::pair<std::vector<u8>, std::vector<u8>> reference() const
	{
		std::vector<u8> p(bytes, 0), q(bytes, 0);
		for (size_t i = 0; i < bytes; i++) {
			u8 qq = 0, pp = 0;
			for (int z = disks - 3; z >= 0; z--) {
				qq = mul2(qq) ^ blocks[z][i];
				pp ^= blocks[z][i];
			}
			p[i] = pp;
			q[i] = qq;
		}
		return {p, q};
	}
};

const raid6_calls *members[] = {&raid6_intx1, &raid6_intx2, &raid6_intx4, &raid6_intx8};
} // namespace

TEST(Raid6, Tables)
{
	EXPECT_EQ(raid6_gfexp[255], 0);
	EXPECT_EQ(raid6_gflog[0], 255);
	EXPECT_EQ(raid6_gfinv[0], 0);
	EXPECT_EQ(raid6_gfexi[0], 0);
	for (int a = 1; a < 256; a++) {
		EXPECT_EQ(raid6_gfmul[a][raid6_gfinv[a]], 1) << a;
		EXPECT_EQ(raid6_gfexp[raid6_gflog[a]], a);
	}
	EXPECT_EQ(raid6_gfmul[0x80][2], 0x1d);
	for (int c : {0, 1, 2, 0x53, 0xff})
		for (int x = 0; x < 256; x++)
			ASSERT_EQ(raid6_vgfmul[c][x & 15] ^ raid6_vgfmul[c][16 + (x >> 4)], raid6_gfmul[c][x]);
	for (u8 b : raid6_empty_zero_page)
		ASSERT_EQ(b, 0);
}

TEST(Raid6, EveryMemberMatchesTheSlowReference)
{
	std::mt19937 rng(20);
	for (int disks : {4, 5, 8, 16}) {
		Stripe s(disks, 4096, rng);
		auto [p, q] = s.reference();
		for (auto *m : members) {
			std::fill(s.blocks[disks - 2].begin(), s.blocks[disks - 2].end(), 0xEE);
			std::fill(s.blocks[disks - 1].begin(), s.blocks[disks - 1].end(), 0xEE);
			m->gen_syndrome(disks, s.bytes, s.ptrs.data());
			EXPECT_EQ(s.blocks[disks - 2], p) << m->name << " " << disks;
			EXPECT_EQ(s.blocks[disks - 1], q) << m->name << " " << disks;
		}
	}
	// Two data blocks: Q = D0 + {02} D1; 0x80 in D1 contributes 0x1d.
	std::mt19937 r2(21);
	Stripe s(4, 32, r2);
	std::fill(s.blocks[0].begin(), s.blocks[0].end(), 0);
	std::fill(s.blocks[1].begin(), s.blocks[1].end(), 0);
	s.blocks[1][0] = 0x80;
	s.blocks[1][1] = 0x01;
	raid6_intx8.gen_syndrome(4, 32, s.ptrs.data());
	EXPECT_EQ(s.blocks[3][0], 0x1d);
	EXPECT_EQ(s.blocks[3][1], 0x02);
	EXPECT_EQ(s.blocks[2][0], 0x80);
}

// Read-modify-write: remove old data with xor_syndrome, write the new,
// add it; the result equals a fresh syndrome. Applying the same block
// twice restores P and Q.
TEST(Raid6, XorSyndromeUpdatesAndUndoes)
{
	std::mt19937 rng(22);
	for (auto *m : members) {
		Stripe s(8, 4096, rng);
		m->gen_syndrome(8, s.bytes, s.ptrs.data());
		auto p0 = s.blocks[6], q0 = s.blocks[7];
		for (int k : {0, 3, 5}) {
			m->xor_syndrome(8, k, k, s.bytes, s.ptrs.data());
			m->xor_syndrome(8, k, k, s.bytes, s.ptrs.data());
			EXPECT_EQ(s.blocks[6], p0);
			EXPECT_EQ(s.blocks[7], q0);
		}
		// Replace blocks 2..4.
		m->xor_syndrome(8, 2, 4, s.bytes, s.ptrs.data());
		for (int z = 2; z <= 4; z++)
			for (auto &x : s.blocks[z])
				x = (u8)rng();
		m->xor_syndrome(8, 2, 4, s.bytes, s.ptrs.data());
		auto [p, q] = s.reference();
		EXPECT_EQ(s.blocks[6], p) << m->name;
		EXPECT_EQ(s.blocks[7], q) << m->name;
	}
}

TEST(Raid6, RecoveryOfEveryPairOfLostBlocks)
{
	raid6_call = raid6_intx4;
	std::mt19937 rng(23);
	for (int disks : {4, 6, 10}) {
		Stripe s(disks, 512, rng);
		raid6_call.gen_syndrome(disks, s.bytes, s.ptrs.data());
		const auto saved = s.blocks;
		const auto ptrs = s.ptrs;
		for (int a = 0; a < disks - 2; a++) {
			for (int b = a + 1; b < disks - 2; b++) {
				std::fill(s.blocks[a].begin(), s.blocks[a].end(), 0x5A);
				std::fill(s.blocks[b].begin(), s.blocks[b].end(), 0xA5);
				raid6_recov_intx1.data2(disks, s.bytes, a, b, s.ptrs.data());
				ASSERT_EQ(s.blocks, saved) << disks << ": " << a << "," << b;
				ASSERT_EQ(s.ptrs, ptrs);
			}
			std::fill(s.blocks[a].begin(), s.blocks[a].end(), 0x11);
			std::fill(s.blocks[disks - 2].begin(), s.blocks[disks - 2].end(), 0x22);
			raid6_recov_intx1.datap(disks, s.bytes, a, s.ptrs.data());
			ASSERT_EQ(s.blocks, saved) << disks << ": " << a << ",P";
			ASSERT_EQ(s.ptrs, ptrs);
		}
	}
	// Lost blocks that were zero come back as zeros.
	Stripe z(6, 64, rng);
	std::fill(z.blocks[1].begin(), z.blocks[1].end(), 0);
	std::fill(z.blocks[2].begin(), z.blocks[2].end(), 0);
	raid6_call.gen_syndrome(6, 64, z.ptrs.data());
	std::fill(z.blocks[1].begin(), z.blocks[1].end(), 0xFF);
	std::fill(z.blocks[2].begin(), z.blocks[2].end(), 0xFF);
	raid6_recov_intx1.data2(6, 64, 1, 2, z.ptrs.data());
	EXPECT_EQ(z.blocks[1], std::vector<u8>(64, 0));
	EXPECT_EQ(z.blocks[2], std::vector<u8>(64, 0));
}

TEST(Raid6, SelectionTimesTheMembersAndPublishesTheChoice)
{
	std::atomic<bool> stop{false};
	std::thread ticker([&] {
		while (!stop) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
			jiffies = jiffies + 1;
		}
	});
	vorix_shim::printk_clear();
	int ret = raid6_select_algo();
	stop = true;
	ticker.join();
	ASSERT_EQ(ret, 0);
	EXPECT_EQ(preempt_count(), 0); // every timed run re-enabled it
	const std::string &log = vorix_shim::printk_log();
	for (auto *m : members)
		EXPECT_NE(log.find(std::string("raid6: ") + m->name), std::string::npos) << m->name;
	EXPECT_NE(log.find("raid6: using algorithm int32x"), std::string::npos);
	EXPECT_NE(log.find("rmw enabled"), std::string::npos);
	EXPECT_NE(log.find("raid6: using intx1 recovery algorithm"), std::string::npos);
	ASSERT_NE(raid6_call.gen_syndrome, nullptr);
	EXPECT_EQ(raid6_2data_recov, raid6_recov_intx1.data2);
	EXPECT_EQ(raid6_datap_recov, raid6_recov_intx1.datap);
}
