// Host stand-ins for what the entry code owns in the kernel: the switch its
// return paths read to clear the processor's buffers.
#include <asm/speculation_ctrl.h>

vorix::u8 x86_clear_buffers_on_user_return;
