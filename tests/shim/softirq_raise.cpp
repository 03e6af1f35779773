// Host stand-ins for raising and registering softirqs where the interrupt
// layer's own code is not linked: raises are counted per softirq.
#include "containers.h"
#include <vorix/interrupt.h>

namespace vorix_shim {
unsigned int softirq_raised[vorix::NR_SOFTIRQS];
}

namespace vorix {
__attribute__((weak)) void softirq_raise_irqsave(unsigned int nr) { vorix_shim::softirq_raised[nr]++; }
__attribute__((weak)) void softirq_register_handler(unsigned int, void (*)(softirq_vector_entry *)) {}
} // namespace vorix
