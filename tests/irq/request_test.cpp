// Requesting and freeing handlers: the sharing rules, one-shot bits, the
// first handler starting the line and the last one shutting it down.
#include "irq_fixture.h"
#include <atomic>
#include <vorix/percpu.h>

namespace vorix {
namespace {
int calls;
irq_result_t claim(int, void *)
{
	calls++;
	return IRQ_CLAIMED;
}

struct IrqRequest : IrqLine {
	void SetUp() override
	{
		IrqLine::SetUp();
		chip.startup = [](irq_data *) -> unsigned int {
			testchip::note('S');
			return 0;
		};
		chip.shutdown = [](irq_data *) { testchip::note('D'); };
		use(handle_fasteoi_irq);
		calls = 0;
	}
};

TEST_F(IrqRequest, SharingTable)
{
	int a, b;
	const unsigned long S = IRQ_FLAG_SHARED;
	struct Case {
		const char *what;
		unsigned long first, second;
		int expect;
		bool message;
	} cases[] = {
		{ "both shared, same trigger", S | IRQ_TYPE_EDGE_RISING, S | IRQ_TYPE_EDGE_RISING, 0, false },
		{ "second without a trigger takes the line's", S | IRQ_TYPE_EDGE_RISING, S, 0, false },
		{ "trigger mismatch", S | IRQ_TYPE_EDGE_RISING, S | IRQ_TYPE_EDGE_FALLING, -EBUSY, true },
		{ "expected mismatch is quiet", S | IRQ_TYPE_LEVEL_HIGH, S | IRQ_FLAG_PROBE_SHARED | IRQ_TYPE_LEVEL_LOW,
		  -EBUSY, false },
		{ "first not shared", 0, S, -EBUSY, true },
		{ "second not shared", S, 0, -EBUSY, true },
		{ "one-shot disagreement", S | IRQ_FLAG_ONESHOT, S, -EBUSY, true },
		{ "per-CPU disagreement", S, S | IRQ_FLAG_PERCPU, -EBUSY, true },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		desc->common.state &= ~(IRQ_STATE_TRIGGER_MASK | IRQ_STATE_TRIGGER_SET);
		vorix_shim::printk_log().clear();
		ASSERT_EQ(request_irq(irq, claim, c.first, "first", &a), 0);
		EXPECT_EQ(request_irq(irq, claim, c.second, "second", &b), c.expect);
		EXPECT_EQ(vorix_shim::printk_log().find("genirq: Flags mismatch irq") != std::string::npos, c.message);
		if (c.expect == 0) {
			EXPECT_STREQ(free_irq(irq, &b), "second");
		}
		EXPECT_STREQ(free_irq(irq, &a), "first");
		EXPECT_EQ(desc->action, nullptr);
	}
}

TEST_F(IrqRequest, ThirtyThirdOneShotSharerIsRefused)
{
	int cookies[33];
	unsigned long seen = 0;
	for (int i = 0; i < 32; i++) {
		ASSERT_EQ(request_irq(irq, claim, IRQ_FLAG_SHARED | IRQ_FLAG_ONESHOT, "os", &cookies[i]), 0) << i;
	}
	for (irq_action *a = desc->action; a; a = a->next) {
		EXPECT_EQ(seen & a->oneshot_bit, 0u);
		seen |= a->oneshot_bit;
	}
	EXPECT_EQ(seen, ~0UL);
	vorix_shim::printk_log().clear();
	EXPECT_EQ(request_irq(irq, claim, IRQ_FLAG_SHARED | IRQ_FLAG_ONESHOT, "os", &cookies[32]), -EBUSY);
	EXPECT_EQ(vorix_shim::printk_log().find("genirq"), std::string::npos) << "no message";
	// A freed bit is handed out again.
	free_irq(irq, &cookies[5]);
	ASSERT_EQ(request_irq(irq, claim, IRQ_FLAG_SHARED | IRQ_FLAG_ONESHOT, "os", &cookies[32]), 0);
	seen = 0;
	for (irq_action *a = desc->action; a; a = a->next)
		seen |= a->oneshot_bit;
	EXPECT_EQ(seen, ~0UL);
	for (int i = 0; i < 33; i++)
		if (i != 5)
			free_irq(irq, &cookies[i]);
	EXPECT_EQ(desc->action, nullptr);
}

TEST_F(IrqRequest, RefusedRequests)
{
	int a;
	EXPECT_EQ(request_irq(IRQ_NOTCONNECTED, claim, 0, "x", &a), -ENOTCONN);
	EXPECT_EQ(request_irq(irq, claim, IRQ_FLAG_SHARED, "x", nullptr), -EINVAL);
	EXPECT_EQ(request_irq(irq, claim, IRQ_FLAG_SHARED | IRQ_FLAG_NO_AUTOEN, "x", &a), -EINVAL);
	EXPECT_EQ(request_irq(irq, claim, IRQ_FLAG_COND_SUSPEND, "x", &a), -EINVAL);
	EXPECT_EQ(request_irq(irq, claim, IRQ_FLAG_SHARED | IRQ_FLAG_COND_SUSPEND | IRQ_FLAG_NO_SUSPEND, "x", &a),
		  -EINVAL);
	EXPECT_EQ(request_threaded_irq(irq, nullptr, nullptr, 0, "x", &a), -EINVAL);
	EXPECT_EQ(request_irq(0x7ffffff0, claim, 0, "x", &a), -EINVAL);
	irq_set_status_flags(irq, IRQ_NOREQUEST);
	EXPECT_EQ(request_irq(irq, claim, 0, "x", &a), -EINVAL);
	EXPECT_FALSE(irq_line_can_be_requested(irq, 0));
	irq_clear_status_flags(irq, IRQ_NOREQUEST);
	irq_set_chip(irq, nullptr);
	EXPECT_EQ(desc->irq_data.chip, &irq_chip_none);
	EXPECT_EQ(request_irq(irq, claim, 0, "x", &a), -ENOSYS);
	EXPECT_EQ(desc->action, nullptr);
}

TEST_F(IrqRequest, FirstHandlerStartsTheLineLastShutsItDown)
{
	int a, b;
	ASSERT_EQ(request_irq(irq, claim, IRQ_FLAG_SHARED, "a", &a), 0);
	EXPECT_EQ(testchip::log, "S");
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_TRUE(desc->common.state & (IRQ_STATE_STARTED | IRQ_STATE_ACTIVATED));
	EXPECT_FALSE(desc->common.state & (IRQ_STATE_DISABLED | IRQ_STATE_MASKED));
	ASSERT_EQ(request_irq(irq, claim, IRQ_FLAG_SHARED, "b", &b), 0);
	EXPECT_TRUE(irq_has_action(irq));
	fire();
	EXPECT_EQ(calls, 2);
	free_irq(irq, &a);
	EXPECT_EQ(testchip::log, "SE");
	fire();
	EXPECT_EQ(calls, 3);
	free_irq(irq, &b);
	EXPECT_EQ(testchip::log, "SEED");
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_FALSE(desc->common.state & (IRQ_STATE_STARTED | IRQ_STATE_ACTIVATED));
	EXPECT_FALSE(irq_has_action(irq));
}

TEST_F(IrqRequest, NoAutoEnableWaitsForOneEnable)
{
	int a;
	ASSERT_EQ(request_irq(irq, claim, IRQ_FLAG_NO_AUTOEN, "a", &a), 0);
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_EQ(testchip::log, "");
	enable_irq(irq);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_EQ(testchip::log, "S");
	// A further enable is unbalanced: a warning, nothing else.
	long warns = vorix_shim::warn_count();
	enable_irq(irq);
	EXPECT_EQ(vorix_shim::warn_count(), warns + 1);
	EXPECT_NE(vorix_shim::last_warning().find("Unbalanced enable for IRQ"), std::string::npos);
	EXPECT_EQ(desc->depth, 0u);
	free_irq(irq, &a);
}

TEST_F(IrqRequest, FreeWithUnknownCookieWarnsAndKeepsTheActions)
{
	int a, stranger;
	ASSERT_EQ(request_irq(irq, claim, IRQ_FLAG_SHARED, "a", &a), 0);
	long warns = vorix_shim::warn_count();
	EXPECT_EQ(free_irq(irq, &stranger), nullptr);
	EXPECT_EQ(vorix_shim::warn_count(), warns + 1);
	EXPECT_NE(vorix_shim::last_warning().find("Trying to free already-free IRQ"), std::string::npos);
	ASSERT_NE(desc->action, nullptr);
	EXPECT_EQ(desc->action->dev_id, &a);
	EXPECT_STREQ(free_irq(irq, &a), "a");
}

TEST_F(IrqRequest, AnyContextRequestReportsWhichKindItGot)
{
	int a;
	EXPECT_EQ(request_any_context_irq(irq, claim, 0, "plain", &a), 0);
	EXPECT_EQ(desc->action->handler, claim);
	free_irq(irq, &a);
	irq_set_status_flags(irq, IRQ_IN_PARENT_THREAD);
	EXPECT_EQ(request_any_context_irq(irq, claim, IRQ_FLAG_ONESHOT, "nested", &a), 1);
	EXPECT_EQ(desc->action->thread_handler, claim);
	EXPECT_EQ(desc->action->handler, irq_nested_line_guard_handler);
	handle_nested_irq(irq);
	EXPECT_EQ(calls, 1);
	free_irq(irq, &a);
}

TEST_F(IrqRequest, WakeUpNestsAndChipsWithoutWakeCallSucceed)
{
	chip.flags = CHIP_NO_WAKE_CALL;
	EXPECT_EQ(irq_set_irq_wake(irq, 1), 0);
	EXPECT_EQ(irq_set_irq_wake(irq, 1), 0);
	EXPECT_TRUE(desc->common.state & IRQ_STATE_WAKEUP);
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_TRUE(desc->common.state & IRQ_STATE_WAKEUP);
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_FALSE(desc->common.state & IRQ_STATE_WAKEUP);
	chip.flags = 0;
	EXPECT_EQ(irq_set_irq_wake(irq, 1), -ENXIO) << "no set_wake";
	EXPECT_EQ(desc->wake_nesting, 0u);
}

TEST_F(IrqRequest, AffinityChangeTheChipRefusesWithBusyIsDeferred)
{
	cpumask one = { { 1 } };
	chip.set_affinity = [](irq_data *, const cpumask *, bool) { return -EBUSY; };
	irq_set_status_flags(irq, IRQ_MOVE_IN_PROCESS);
	EXPECT_EQ(irq_set_affinity(irq, &one), 0);
	EXPECT_TRUE(desc->common.state & IRQ_STATE_MOVE_PENDING);
	EXPECT_EQ(desc->deferred_affinity.bits[0], 1u);
	desc->common.state &= ~IRQ_STATE_MOVE_PENDING;
	EXPECT_EQ(irq_force_affinity(irq, &one), -EBUSY);
	cpumask offline = { { 0 } };
	chip.set_affinity = testchip::set_affinity;
	EXPECT_EQ(irq_set_affinity(irq, &offline), -EINVAL) << "no online CPU in the mask";
	EXPECT_EQ(irq_set_affinity(irq, &one), 0);
	EXPECT_EQ(desc->common.affinity.bits[0], 1u);
	EXPECT_EQ(desc->common.effective_affinity.bits[0], 1u);
}
} // namespace
} // namespace vorix

namespace vorix {
namespace {
struct seen_notify {
	irq_affinity_notify_record rec;
	std::atomic<int> notified{ 0 }, released{ 0 };
	unsigned long last_mask = 0;
};
void on_notify(irq_affinity_notify_record *r, const cpumask *m)
{
	auto *s = container_of(r, seen_notify, rec);
	s->last_mask = m->bits[0];
	s->notified++;
}
void on_release(irq_affinity_notify_record *r) { container_of(r, seen_notify, rec)->released++; }

TEST_F(IrqRequest, AffinityNotifierRunsFromWorkAndIsReleasedOnReplacement)
{
	seen_notify a, b;
	for (seen_notify *s : { &a, &b }) {
		s->rec.notify = on_notify;
		s->rec.release = on_release;
	}
	ASSERT_EQ(irq_set_affinity_notifier(irq, &a.rec), 0);
	cpumask two = { { 2 } };
	ASSERT_EQ(irq_set_affinity(irq, &two), 0);
	flush_work(&a.rec.work);
	EXPECT_EQ(a.notified, 1);
	EXPECT_EQ(a.last_mask, 2u);
	EXPECT_EQ(a.released, 0);
	ASSERT_EQ(irq_set_affinity_notifier(irq, &b.rec), 0);
	EXPECT_EQ(a.released, 1) << "the replaced record's last reference went";
	ASSERT_EQ(irq_set_affinity_notifier(irq, nullptr), 0);
	EXPECT_EQ(b.released, 1);
	EXPECT_EQ(b.notified, 0);
}

int chained_runs;
void chained_flow(irq_descriptor *) { chained_runs++; }
void replacing_flow(irq_descriptor *) {}
int replacing_set_type(irq_data *d, unsigned int)
{
	testchip::note('T');
	irq_data_to_desc(d)->handle_irq = replacing_flow;
	return 0;
}

TEST_F(IrqRequest, ChainedHandlerStartsTheLineAndSurvivesSetType)
{
	chip.set_type = replacing_set_type;
	desc->common.state |= IRQ_TYPE_LEVEL_HIGH;
	int data;
	irq_set_chained_handler_and_data(irq, chained_flow, &data);
	EXPECT_EQ(testchip::log, "TS") << "trigger before start-up";
	EXPECT_EQ(desc->handle_irq, chained_flow);
	EXPECT_EQ(desc->common.flow_data, &data);
	EXPECT_EQ(desc->action, &irq_chained_action);
	EXPECT_TRUE(desc->settings & IRQ_NOREQUEST);
	chained_runs = 0;
	fire();
	EXPECT_EQ(chained_runs, 1);
	int a;
	EXPECT_EQ(request_irq(irq, claim, 0, "x", &a), -EINVAL) << "the cascade owns the line";
	irq_set_chained_handler_and_data(irq, nullptr, nullptr);
	EXPECT_EQ(desc->action, nullptr);
	EXPECT_EQ(desc->handle_irq, handle_bad_irq);
}

void *cookies[8];
int cookie_hits[8];
irq_result_t per_cpu_handler(int, void *cookie)
{
	(*static_cast<int *>(cookie))++;
	return IRQ_CLAIMED;
}

TEST_F(IrqRequest, PerCpuCookieLineRunsWithThisCpusCookieAndReportsSpuriousOnce)
{
	use(handle_percpu_cookie_irq);
	ASSERT_EQ(irq_set_percpu_cookie(irq), 0);
	for (int i = 0; i < 8; i++) {
		cookies[i] = &cookie_hits[i];
		cookie_hits[i] = 0;
	}
	// Without an action: disabled on this CPU, reported once system-wide.
	desc->percpu_enabled_cpus->bits[0] = 0x3;
	vorix_shim::printk_log().clear();
	fire();
	host_cpu_number = 1;
	fire();
	host_cpu_number = 0;
	EXPECT_EQ(desc->percpu_enabled_cpus->bits[0], 0u);
	const std::string &log = vorix_shim::printk_log();
	size_t at = log.find("and unmasked percpu IRQ");
	EXPECT_NE(at, std::string::npos);
	EXPECT_EQ(log.find("percpu IRQ", at + 20), std::string::npos);

	EXPECT_EQ(request_irq(irq, claim, 0, "x", cookies), -EINVAL) << "per-CPU lines take the per-CPU request";
	ASSERT_EQ(__request_percpu_irq(irq, per_cpu_handler, 0, "pc", cookies), 0);
	EXPECT_FALSE(irq_percpu_is_enabled(irq));
	enable_percpu_irq(irq, IRQ_TYPE_NONE);
	EXPECT_TRUE(irq_percpu_is_enabled(irq));
	host_cpu_number = 1;
	fire();
	fire();
	host_cpu_number = 0;
	fire();
	EXPECT_EQ(cookie_hits[0], 1);
	EXPECT_EQ(cookie_hits[1], 2);
	EXPECT_EQ(irq_total_count(irq), 5u) << "per-CPU lines sum their CPUs";
	long warns = vorix_shim::warn_count();
	free_percpu_irq(irq, cookies);
	EXPECT_EQ(vorix_shim::warn_count(), warns + 1) << "still enabled on CPU0";
	disable_percpu_irq(irq);
	free_percpu_irq(irq, cookies);
	EXPECT_EQ(desc->action, nullptr);
}
} // namespace
} // namespace vorix

namespace vorix {
namespace {
TEST_F(IrqRequest, ManagedLineWithoutOnlineCpuStaysShutDown)
{
	cpumask saved = __cpu_online_mask;
	__cpu_online_mask.bits[0] = 0x1;
	desc->common.state |= IRQ_STATE_MANAGED;
	desc->common.affinity.bits[0] = 0x4; // CPU 2 only, offline
	int a;
	ASSERT_EQ(request_irq(irq, claim, 0, "managed", &a), 0) << "start-up still reports success";
	EXPECT_TRUE(desc->common.state & IRQ_STATE_MANAGED_SHUTDOWN);
	EXPECT_FALSE(desc->common.state & IRQ_STATE_STARTED);
	EXPECT_EQ(testchip::log, "");
	free_irq(irq, &a);

	desc->common.affinity.bits[0] = 0x5; // CPU 0 is online
	ASSERT_EQ(request_irq(irq, claim, 0, "managed", &a), 0);
	EXPECT_FALSE(desc->common.state & IRQ_STATE_MANAGED_SHUTDOWN);
	EXPECT_TRUE(desc->common.state & IRQ_STATE_STARTED);
	EXPECT_EQ(desc->common.effective_affinity.bits[0], 1u) << "programmed on the online part of its mask";
	free_irq(irq, &a);
	__cpu_online_mask = saved;
}

TEST_F(IrqRequest, DefaultAffinityFallsBackToOnlineCpus)
{
	cpumask saved = __cpu_online_mask, saved_default = irq_default_affinity;
	__cpu_online_mask.bits[0] = 0x6;
	irq_default_affinity.bits[0] = 0x1; // only an offline CPU
	int a;
	ASSERT_EQ(request_irq(irq, claim, 0, "dflt", &a), 0);
	EXPECT_EQ(desc->common.effective_affinity.bits[0], 0x6u);
	free_irq(irq, &a);
	irq_default_affinity.bits[0] = 0x3;
	ASSERT_EQ(request_irq(irq, claim, 0, "dflt", &a), 0);
	EXPECT_EQ(desc->common.effective_affinity.bits[0], 0x2u) << "default mask within the online CPUs";
	free_irq(irq, &a);
	__cpu_online_mask = saved;
	irq_default_affinity = saved_default;
}
} // namespace
} // namespace vorix
