// Flags of the run-queue operations, shared by the core and every class.
#pragma once

namespace vorix {
// Enqueue.
constexpr int ENQ_WAKEUP = 0x01;
constexpr int ENQ_RESTORE = 0x02;
constexpr int ENQ_MOVE = 0x04;
constexpr int ENQ_NOCLOCK = 0x08;
constexpr int ENQ_HEAD = 0x10;
constexpr int ENQ_REPLENISH = 0x20;
constexpr int ENQ_MIGRATED = 0x40;
constexpr int ENQ_INITIAL = 0x80;
// Dequeue.
constexpr int DEQ_SLEEP = 0x01;
constexpr int DEQ_SAVE = 0x02;
constexpr int DEQ_MOVE = 0x04;
constexpr int DEQ_NOCLOCK = 0x08;
// Wake-up.
constexpr int WAKE_EXEC = 0x02;
constexpr int WAKE_FORK = 0x04;
constexpr int WAKE_TRY = 0x08;
constexpr int WAKE_SYNC = 0x10;
constexpr int WAKE_MIGRATED = 0x20;
constexpr int WAKE_THIS_CPU = 0x40;
} // namespace vorix
