// Host stand-in for the architecture's switch to the softirq stack: host
// threads have one stack, so the body runs where it is.
namespace vorix {
void x86_softirq_on_irq_stack(void (*body)(void *), void *arg) { body(arg); }
} // namespace vorix
