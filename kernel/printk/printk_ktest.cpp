// In-kernel checks of the log after a real start-up: the records the boot
// wrote, and the console list after the boot console handed over.
#include "printk_ringbuffer.h"
#include <vorix/console.h>
#include <vorix/ktest.h>
#include <vorix/string.h>

namespace vorix {
extern printk_ringbuffer *prb;

namespace {
unsigned int records_containing(const char *text)
{
	char buf[1024];
	printk_info info;
	prb_record_view r;
	unsigned int n = 0;
	for (u64 seq = prb_oldest_seq(prb);; seq = info.seq + 1) {
		prb_record_view_init(&r, &info, buf, sizeof(buf) - 1);
		if (!prb_record_read(prb, seq, &r))
			break;
		buf[info.text_len < sizeof(buf) - 1 ? info.text_len : sizeof(buf) - 1] = 0;
		if (strstr(buf, text))
			n++;
	}
	return n;
}

void boot_records(ktest *t)
{
	KTEST_EXPECT(t, records_containing("Vorix version") == 1);
	KTEST_EXPECT(t, records_containing("Kernel command line: ") == 1);
	KTEST_EXPECT(t, prb_oldest_seq(prb) == 0);
	KTEST_EXPECT(t, prb_upcoming_seq(prb) > 2);
}

void consoles_after_handover(ktest *t)
{
	for (console *c = console_list; c; c = c->next) {
		KTEST_EXPECT(t, !(c->flags & CON_BOOT));
		KTEST_EXPECT(t, c->seq == prb_upcoming_seq(prb));
	}
	KTEST_EXPECT(t, console_list && (console_list->flags & CON_CONSDEV));
}
} // namespace

KTEST_SUITE(klog, { "boot_records", boot_records }, { "consoles_after_handover", consoles_after_handover });
} // namespace vorix
