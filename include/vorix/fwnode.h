// Firmware nodes: the handle through which a firmware description (or a
// name made up for a controller without one) is referred to.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct fwnode_handle;
struct fwnode_operations {
	const char *(*get_name)(const fwnode_handle *node);
};
enum : u32 {
	FWNODE_FLAG_INITIALIZED = 0x1, // a domain or device was created for it
};
struct fwnode_handle {
	const fwnode_operations *ops;
	u32 flags;
};
} // namespace vorix
