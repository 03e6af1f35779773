// Descriptors outside the generic layer's table, for in-kernel tests that
// put their own flow handler behind a vector: only the flow handler and
// its data are set.
#pragma once
#include <vorix/irqdesc.h>

namespace vorix {
inline irq_descriptor x86_static_desc(irq_flow_handler_t handle, void *data)
{
	irq_descriptor d{};
	d.handle_irq = handle;
	d.common.flow_data = data;
	return d;
}
} // namespace vorix
