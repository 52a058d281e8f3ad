// The archive's signature: what the launcher accepts and what it refuses.
#include <gtest/gtest.h>

#include "launcher/run_sequence.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

// present tells a missing resource from an empty one; when it is false, bytes is not used.
struct signature_case {
    const char* label;
    bool present;
    std::string bytes;
    bool accepted;
};

void PrintTo(const signature_case& c, std::ostream* os) { *os << c.label; }

class signature : public ::testing::TestWithParam<signature_case> {};

TEST_P(signature, is_tested_before_anything_else_is_read) {
    const signature_case& c = GetParam();
    if (c.present) set_resource(c.bytes);
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    // An accepted signature need not lead to a successful run, since "JOR" alone has no payload
    // behind it. So only the absence of the header message and a first allocation are checked, not
    // the exit status.
    if (c.accepted) {
        // Past the signature the run goes on to open the reader.
        EXPECT_NE(outcome.stdout_text, "Error, couldn't find attached data header.\n") << c.label;
        EXPECT_FALSE(calls_named("malloc").empty());
    } else {
        EXPECT_TRUE(outcome.exited) << c.label;
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.stdout_text, "Error, couldn't find attached data header.\n");
        EXPECT_EQ(outcome.stderr_text, "");
        // Refused before the output window or the decoder exist.
        EXPECT_TRUE(calls_named("malloc").empty());
    }
}

// The refused inputs cover a proper prefix, each of the three bytes wrong in turn, and the right
// letters in the wrong case. "JOR" with nothing behind it shows that the test needs no more than
// three bytes.
INSTANTIATE_TEST_SUITE_P(
    cases, signature,
    ::testing::Values(signature_case{"absent", false, "", false}, signature_case{"empty", true, "", false},
                      signature_case{"two bytes", true, "JO", false},
                      signature_case{"exactly the signature", true, "JOR", true},
                      signature_case{"first byte wrong", true, "XOR\x28", false},
                      signature_case{"second byte wrong", true, "JXR\x28", false},
                      signature_case{"third byte wrong", true, "JOX\x28", false},
                      signature_case{"lower case", true, "jor\x28", false}),
    label_name());

TEST(run_sequence, registers_the_console_handler_before_testing_the_signature) {
    // A wrong signature makes the run end in exit(2), which gives the order checks below their
    // last point.
    set_resource("XYZ");
    run_on_fake_world([] { return run_launcher(); });
    const auto& calls = world().calls;
    // Gives the index of the first recorded call that starts with prefix, or -1 when there is
    // none.
    auto at = [&](const std::string& prefix) {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
        return -1L;
    };
    // Without this check a missing SizeofResource call, at -1, would pass the first comparison
    // below. The other two calls need no such guard: a -1 on the right-hand side makes its
    // comparison fail.
    ASSERT_GE(at("SizeofResource("), 0);
    EXPECT_LT(at("SizeofResource("), at("SetConsoleCtrlHandler(handler, TRUE)"));
    EXPECT_LT(at("SetConsoleCtrlHandler("), at("exit(2)"));
}

TEST(run_sequence, a_handler_that_cannot_be_registered_is_the_handler_failure) {
    // The signature is valid here, so the exit cannot come from refusing it. Both failures end
    // with status 2, and only the message tells them apart.
    set_resource("JOR");
    // The first registration fails with error 5; the expected message carries no error number.
    fail_call("SetConsoleCtrlHandler", 1, 5);
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stdout_text, "Error, failed to register signal handler.\n");
}

}  // namespace
