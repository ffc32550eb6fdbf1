#pragma once

// Test hook of the local executable only: with VOKAR_TEST_HANG_LOOP_AFTER_MS
// set, the event loop blocks for good that many milliseconds after it starts,
// as a hung loop would (only SIGKILL ends the process then).
void armLoopHang();
