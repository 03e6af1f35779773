// Controls of the kernel-log area's host stand-ins.
#pragma once

namespace vorix_shim {
// What slab_is_available() answers (string parameters are copied when true).
extern bool slab_available;
extern int machine_restarts;
} // namespace vorix_shim

namespace vorix {
// Fresh log and console state for each test.
void printk_reset_for_test();
void panic_reset_for_test();
void calibrate_reset_for_test();
} // namespace vorix
