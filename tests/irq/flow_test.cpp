// Flow handlers on a recording chip: the order of chip operations, what
// happens to an interrupt that arrives while the line cannot run, and the
// action loop's combination of results.
#include "irq_fixture.h"

namespace vorix {
namespace {
int calls;
irq_result_t count_claim(int, void *)
{
	calls++;
	return IRQ_CLAIMED;
}

irq_descriptor *current_desc;
// The first run sees a second edge arrive as if on another CPU: the flow
// handler is entered again while this one runs with the lock dropped.
irq_result_t edge_arrives_meanwhile(int, void *)
{
	if (calls++ == 0) {
		handle_edge_irq(current_desc);
		EXPECT_TRUE(current_desc->internal_state & IRQS_PENDING);
	}
	return IRQ_CLAIMED;
}

using IrqFlow = IrqLine;

TEST_F(IrqFlow, EdgeArrivingMidHandlingIsReplayedOnce)
{
	use(handle_edge_irq);
	calls = 0;
	current_desc = desc;
	ASSERT_EQ(request_irq(irq, edge_arrives_meanwhile, 0, "edge", nullptr), 0);
	testchip::log.clear();
	fire();
	EXPECT_EQ(calls, 2);
	// Ack, the second CPU masks and acks, the replay unmasks first.
	EXPECT_EQ(testchip::log, "AMAU");
	EXPECT_FALSE(desc->internal_state & IRQS_PENDING);
	EXPECT_FALSE(desc->common.state & (IRQ_STATE_MASKED | IRQ_STATE_INPROGRESS));
	EXPECT_EQ(irq_total_count(irq), 1u) << "the replay is the same interrupt's loop, counted once";
	free_irq(irq, nullptr);
}

TEST_F(IrqFlow, DisabledFasteoiLineIsLeftMaskedAndPendingThenReplayedOnEnable)
{
	use(handle_fasteoi_irq);
	calls = 0;
	ASSERT_EQ(request_irq(irq, count_claim, 0, "fasteoi", nullptr), 0);
	disable_irq_nosync(irq);
	testchip::log.clear();
	fire();
	EXPECT_EQ(calls, 0);
	EXPECT_EQ(testchip::log, "ME") << "lazy disable masks when it fires, and the EOI still goes out";
	EXPECT_TRUE(desc->internal_state & IRQS_PENDING);
	EXPECT_TRUE(desc->common.state & IRQ_STATE_MASKED);

	// Enabling replays it through the controller.
	testchip::log.clear();
	testchip::retrigger_result = 1;
	enable_irq(irq);
	EXPECT_EQ(testchip::log, "UR");
	EXPECT_TRUE(desc->internal_state & IRQS_REPLAY);
	EXPECT_FALSE(desc->internal_state & IRQS_PENDING);
	fire();
	EXPECT_EQ(calls, 1);
	EXPECT_FALSE(desc->internal_state & IRQS_REPLAY) << "delivered";
	free_irq(irq, nullptr);
}

TEST_F(IrqFlow, EoiOnlyIfHandledChipGetsNoEoiForADisabledLine)
{
	chip.flags = CHIP_EOI_ONLY_IF_HANDLED;
	use(handle_fasteoi_irq);
	ASSERT_EQ(request_irq(irq, count_claim, 0, "fasteoi", nullptr), 0);
	disable_irq(irq);
	testchip::log.clear();
	fire();
	EXPECT_EQ(testchip::log, "M");
	free_irq(irq, nullptr);
}

TEST_F(IrqFlow, SoftwareResendRunsTheFlowHandlerFromTheTasklet)
{
	chip.retrigger = nullptr;
	use(handle_edge_irq);
	calls = 0;
	ASSERT_EQ(request_irq(irq, count_claim, 0, "edge", nullptr), 0);
	disable_irq(irq);
	disable_irq(irq);
	fire();
	EXPECT_EQ(calls, 0);
	enable_irq(irq);
	EXPECT_TRUE(desc->common.state & IRQ_STATE_DISABLED) << "two disables need two enables";
	enable_irq(irq);
	EXPECT_EQ(softirq_pending_mask(), 1u << TASKLET_SOFTIRQ);
	EXPECT_TRUE(desc->internal_state & IRQS_REPLAY);
	run_softirqs();
	EXPECT_EQ(calls, 1);
	EXPECT_FALSE(desc->internal_state & IRQS_REPLAY);
	free_irq(irq, nullptr);
}

TEST_F(IrqFlow, LevelLineIsMaskedAroundHandlersAndNeverResent)
{
	use(handle_level_irq);
	calls = 0;
	ASSERT_EQ(request_irq(irq, count_claim, IRQ_TYPE_LEVEL_HIGH, "level", nullptr), 0);
	EXPECT_TRUE(desc->settings & IRQ_LEVEL);
	EXPECT_TRUE(desc->common.state & IRQ_STATE_LEVEL);
	testchip::log.clear();
	fire();
	EXPECT_EQ(testchip::log, "MAU");
	EXPECT_EQ(calls, 1);

	desc->internal_state |= IRQS_PENDING;
	EXPECT_EQ(irq_check_resend(desc, false), -EINVAL);
	EXPECT_FALSE(desc->internal_state & IRQS_PENDING);

	// An edge type afterwards clears both level bits.
	EXPECT_EQ(irq_set_irq_type(irq, IRQ_TYPE_EDGE_RISING), 0);
	EXPECT_FALSE(desc->settings & IRQ_LEVEL);
	EXPECT_FALSE(desc->common.state & IRQ_STATE_LEVEL);
	free_irq(irq, nullptr);
}

irq_result_t wake_without_thread(int, void *) { return IRQ_WAKE_THREAD; }

TEST_F(IrqFlow, WakeThreadWithoutThreadFunctionWarnsOncePerAction)
{
	use(handle_simple_irq);
	ASSERT_EQ(request_irq(irq, wake_without_thread, 0, "lonely", nullptr), 0);
	for (int i = 0; i < 3; i++)
		fire();
	const std::string &log = vorix_shim::printk_log();
	std::string msg = "returned IRQ_WAKE_THREAD but no thread function available.";
	size_t at = log.find(msg);
	ASSERT_NE(at, std::string::npos);
	EXPECT_EQ(log.find(msg, at + 1), std::string::npos);
	free_irq(irq, nullptr);
}

TEST_F(IrqFlow, LineWithoutActionOrHandlerCountsAsBad)
{
	EXPECT_EQ(desc->handle_irq, handle_bad_irq);
	fire();
	EXPECT_NE(vorix_shim::printk_log().find("->handle_irq():"), std::string::npos);
	EXPECT_EQ(irq_total_count(irq), 1u);
	EXPECT_EQ(generic_handle_irq(0x7ffffff0), -EINVAL);
}

TEST_F(IrqFlow, EnforcedHardIrqContextRefusesThreadCallers)
{
	use(handle_simple_irq);
	calls = 0;
	ASSERT_EQ(request_irq(irq, count_claim, 0, "hard", nullptr), 0);
	desc->common.state |= IRQ_STATE_ENFORCE_IRQ_CONTEXT;
	EXPECT_EQ(generic_handle_irq(irq), -EPERM);
	EXPECT_EQ(calls, 0);
	irqctx_enter_hardirq();
	EXPECT_EQ(generic_handle_irq(irq), 0);
	irqctx_exit_hardirq();
	EXPECT_EQ(calls, 1);
	free_irq(irq, nullptr);
}

TEST_F(IrqFlow, ChipWithMaskDuringSetTypeIsMaskedAroundIt)
{
	chip.flags = CHIP_MASK_DURING_SET_TYPE;
	use(handle_edge_irq);
	ASSERT_EQ(request_irq(irq, count_claim, 0, "t", nullptr), 0);
	testchip::log.clear();
	EXPECT_EQ(irq_set_irq_type(irq, IRQ_TYPE_EDGE_FALLING), 0);
	EXPECT_EQ(testchip::log, "MTU");
	EXPECT_EQ(desc->common.state & IRQ_STATE_TRIGGER_MASK, (u32)IRQ_TYPE_EDGE_FALLING);
	free_irq(irq, nullptr);
}

TEST_F(IrqFlow, ModifyStatusTouchesOnlyChangeableBits)
{
	irq_modify_status(irq, 0, IRQ_NOSPURIOUSCHECK | 0xf0 | IRQ_LEVEL | IRQ_NOPROBE);
	EXPECT_EQ(desc->settings, (u32)(IRQ_LEVEL | IRQ_NOPROBE));
	EXPECT_TRUE(desc->common.state & IRQ_STATE_LEVEL);
	desc->settings |= IRQ_NOSPURIOUSCHECK;
	irq_modify_status(irq, IRQ_NOSPURIOUSCHECK | IRQ_LEVEL, 0);
	EXPECT_EQ(desc->settings, (u32)(IRQ_NOPROBE | IRQ_NOSPURIOUSCHECK));
	EXPECT_FALSE(desc->common.state & IRQ_STATE_LEVEL);
}
} // namespace
} // namespace vorix
