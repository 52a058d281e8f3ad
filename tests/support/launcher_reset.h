// The launcher's process-wide state set back to process start, for every
// program that runs the launcher's logic more than once: the unit tests,
// the fuzzer and the stress test.
#pragma once

namespace tovras_test {

// Frees what a previous run left on the heap (the directory table's copies,
// the decoder, the output window), then zeroes the state record, the argument
// vector, the role and the reader's flag. The fake world is left as it is:
// reset it after this, so that the frees do not show in its calls.
void reset_launcher_state();

}  // namespace tovras_test
