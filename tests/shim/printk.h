// Host capture of printk output.
#pragma once
#include <string>

namespace vorix_shim {
// Everything printed since the last clear, level markers included.
std::string &printk_log();
void printk_clear();
} // namespace vorix_shim
