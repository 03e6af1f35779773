// The 8259 pair on a fake port space that records every write and answers
// reads like the chips: the mask register reads back, the command port
// gives the request or in-service register as the last OCW3 selected.
#include <gtest/gtest.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <utility>
#include <vector>
#include "shim/printk.h"

using namespace vorix;

namespace {
struct Chip {
	u8 imr = 0, irr = 0, isr = 0;
	bool read_isr = false;
} chips[2];
std::vector<std::pair<u16, u8>> writes;
bool imr_sticks = true;

Chip *chip_of(u16 port)
{
	if (port == 0x20 || port == 0x21)
		return &chips[0];
	if (port == 0xa0 || port == 0xa1)
		return &chips[1];
	return nullptr;
}
} // namespace

namespace vorix {
u32 host_port_in(u16 port, int)
{
	Chip *c = chip_of(port);
	if (!c)
		return 0;
	if (port & 1)
		return imr_sticks ? c->imr : 0xff;
	return c->read_isr ? c->isr : c->irr;
}

void host_port_out(u32 v, u16 port, int)
{
	if (port == 0x80)
		return;
	writes.emplace_back(port, (u8)v);
	Chip *c = chip_of(port);
	if (!c)
		return;
	if (port & 1)
		c->imr = (u8)v;
	else if (v == 0x0a || v == 0x0b)
		c->read_isr = v == 0x0b;
}
} // namespace vorix

namespace {
using W = std::vector<std::pair<u16, u8>>;

struct Pic {
	Pic()
	{
		chips[0] = chips[1] = Chip{};
		writes.clear();
		imr_sticks = true;
		pic_cached_mask = 0xffff;
		pic_spurious_seen = 0;
		x86_irq_err_count = 0;
		firmware_pcat_compatible = false;
		legacy_pic = &default_legacy_pic;
	}
};

TEST(I8259, InitWordsAndAutoEoi)
{
	Pic p;
	pic_cached_mask = 0xfefb; // the cascade and line 8 open
	legacy_pic->pic_init(0);
	EXPECT_EQ(writes, (W{ { 0x21, 0xff }, { 0x20, 0x11 }, { 0x21, 0x30 }, { 0x21, 0x04 }, { 0x21, 0x01 },
			      { 0xa0, 0x11 }, { 0xa1, 0x38 }, { 0xa1, 0x02 }, { 0xa1, 0x01 },
			      { 0x21, 0xfb }, { 0xa1, 0xfe } }));
	EXPECT_EQ(legacy_pic->pic_mask_ack, pic_mask_ack_line);

	// Automatic EOI: ICW4 0x03 to the master only, and mask-and-ack is a
	// plain mask (no EOI byte).
	writes.clear();
	legacy_pic->pic_init(1);
	EXPECT_EQ(writes[4], (std::pair<u16, u8>{ 0x21, 0x03 }));
	EXPECT_EQ(writes[8], (std::pair<u16, u8>{ 0xa1, 0x01 }));
	writes.clear();
	legacy_pic->pic_mask_ack(2);
	EXPECT_EQ(writes, (W{ { 0x21, 0xff } }));
	legacy_pic->pic_init(0);
}

TEST(I8259, MaskUnmaskAndAcknowledge)
{
	Pic p;
	legacy_pic->pic_unmask(2);
	legacy_pic->pic_unmask(8);
	legacy_pic->pic_unmask(3);
	EXPECT_EQ(pic_cached_mask, 0xfef3);
	EXPECT_EQ(writes, (W{ { 0x21, 0xfb }, { 0xa1, 0xfe }, { 0x21, 0xf3 } }));

	// A master line: masked, then its specific EOI; a slave line also
	// ends the cascade line on the master.
	writes.clear();
	legacy_pic->pic_mask_ack(3);
	EXPECT_EQ(writes, (W{ { 0x21, 0xfb }, { 0x20, 0x63 } }));
	writes.clear();
	legacy_pic->pic_mask_ack(8);
	EXPECT_EQ(writes, (W{ { 0xa1, 0xff }, { 0xa0, 0x60 }, { 0x20, 0x62 } }));
	EXPECT_EQ(x86_irq_err_count, 0u);

	writes.clear();
	legacy_pic->pic_mask_all();
	legacy_pic->pic_restore_mask();
	EXPECT_EQ(writes, (W{ { 0x21, 0xff }, { 0xa1, 0xff }, { 0x21, 0xfb }, { 0xa1, 0xff } }));

	chips[1].irr = 0x40;
	EXPECT_NE(legacy_pic->pic_irq_pending(14), 0);
	EXPECT_EQ(legacy_pic->pic_irq_pending(13), 0);
}

TEST(I8259, SpuriousIrq7ReportedOnceCountedTwice)
{
	Pic p;
	legacy_pic->pic_unmask(7);
	legacy_pic->pic_mask_ack(7); // a real one: the line is masked now
	vorix_shim::printk_clear();
	for (int i = 0; i < 2; i++) {
		writes.clear();
		// Masked and not in service: spurious, acknowledged all the same.
		legacy_pic->pic_mask_ack(7);
		EXPECT_EQ(writes, (W{ { 0x20, 0x0b }, { 0x20, 0x0a }, { 0x21, 0xff }, { 0x20, 0x67 } }));
	}
	EXPECT_EQ(vorix_shim::printk_log_plain(), "spurious 8259A interrupt: IRQ7.\n");
	EXPECT_EQ(x86_irq_err_count, 2u);

	// In service while masked: a real interrupt, not counted.
	chips[0].isr = 0x80;
	legacy_pic->pic_mask_ack(7);
	EXPECT_EQ(x86_irq_err_count, 2u);
}

TEST(I8259, ProbeFallsBackToNullPic)
{
	Pic p;
	EXPECT_EQ(legacy_pic->pic_probe(), 16);
	EXPECT_EQ(legacy_pic, &default_legacy_pic);

	imr_sticks = false;
	vorix_shim::printk_clear();
	EXPECT_EQ(legacy_pic->pic_probe(), 0);
	EXPECT_EQ(legacy_pic, &null_legacy_pic);
	EXPECT_NE(vorix_shim::printk_log_plain().find("Using NULL legacy PIC"), std::string::npos);
	writes.clear();
	legacy_pic->pic_unmask(4);
	legacy_pic->pic_init(0);
	EXPECT_TRUE(writes.empty());

	// Firmware that says PC/AT compatible is believed without probing.
	legacy_pic = &default_legacy_pic;
	firmware_pcat_compatible = true;
	EXPECT_EQ(legacy_pic->pic_probe(), 16);
	legacy_pic = &default_legacy_pic;
	firmware_pcat_compatible = false;
}
} // namespace
