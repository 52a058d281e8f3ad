// The listing of an archive resource, from the bytes its caller reads: the
// entries in archive order with their sizes, read in pieces, and each way
// the resource can fail to be read.
#include <gtest/gtest.h>

#include <cstring>  // std::memcpy

#include "archive/archive_list.h"
#include "archive/archive_writer.h"
#include "payload/archive_format.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/files.h"
#include "tests/support/label_name.h"
#include "tests/support/scratch.h"

namespace {

using namespace tovras_test;

class archive_list : public scratch_test {
protected:
    // Answers the resource that the writer makes of `files`, (name, content) pairs.
    std::string resource_of(const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<tovras::archive_entry> entries;
        for (size_t i = 0; i < files.size(); ++i) {
            const std::filesystem::path source = dir / "src" / std::to_string(i);
            write_file(source, files[i].second);
            entries.push_back({files[i].first, source});
        }
        tovras::archive_settings settings;
        settings.level = 1;
        const std::filesystem::path archive = dir / "archive.bin";
        EXPECT_EQ(outcome(tovras::write_archive_file(entries, settings, archive)), "");
        return read_file(archive);
    }

    // Lists `resource` through a reader that fails from byte `fail_from` on;
    // answers the outcome, the entries it reported go to `listed`.
    std::string list(const std::string& resource, std::string& listed, tovras::archive_totals& totals,
                     uint64_t fail_from = UINT64_MAX) {
        const tovras::resource_reader read = [&](uint64_t offset, void* out, size_t count) {
            if (offset > resource.size() || count > resource.size() - offset || offset + count > fail_from)
                return false;
            std::memcpy(out, resource.data() + offset, count);
            return true;
        };
        return outcome(tovras::list_archive(
            read, resource.size(),
            [&](const std::string& name, uint64_t size) { listed += name + " " + std::to_string(size) + "\n"; },
            totals));
    }
};

TEST_F(archive_list, gives_every_entry_in_archive_order_across_pieces_of_the_resource) {
    // More than one piece of the resource, so that records straddle reads.
    const std::string big = sample_bytes(5 * 1024 * 1024, 9);
    const std::string resource = resource_of(
        {{"main.dll", "MZ"}, {"empty.txt", ""}, {"data\\big.bin", big}, {"donn\xC3\xA9" "es\\\xF0\x9D\x84\x9E", "x"}});
    ASSERT_GT(resource.size(), 1u << 20);
    std::string listed;
    tovras::archive_totals totals;
    ASSERT_EQ(list(resource, listed, totals), "");
    EXPECT_EQ(listed, "main.dll 2\nempty.txt 0\ndata\\big.bin " + std::to_string(big.size()) +
                          "\ndonn\xC3\xA9" "es\\\xF0\x9D\x84\x9E 1\n");
    EXPECT_EQ(totals.files, 4u);
    EXPECT_EQ(totals.bytes, 2 + big.size() + 1);
    EXPECT_EQ(totals.archive_bytes, resource.size());
}

struct refusal_case {
    const char* label;
    std::string (*resource)(const std::string& good);  // made from a good resource
    uint64_t fail_from;                                  // where reads begin to fail
    std::string outcome;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.label; }

class archive_list_refusal : public archive_list, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(archive_list_refusal, says_why_the_resource_cannot_be_listed) {
    const refusal_case& c = GetParam();
    const std::string good = resource_of({{"main.dll", sample_bytes(6 * 1024 * 1024, 4)}, {"b.txt", "b"}});
    ASSERT_GT(good.size(), (1u << 20) + archive_signature_size + 1) << "two pieces at least";
    const std::string resource = c.resource(good);
    std::string listed;
    tovras::archive_totals totals;
    EXPECT_EQ(list(resource, listed, totals, c.fail_from), c.outcome);
    EXPECT_EQ(totals.archive_bytes, resource.size());
}

std::string unchanged(const std::string& good) { return good; }

std::string other_signature(const std::string& good) {
    std::string resource = good;
    resource[archive_signature_size - 1] ^= 0x20;
    return resource;
}

std::string shorter_than_the_signature(const std::string& good) { return good.substr(0, archive_signature_size - 1); }

// Cut inside the frame's header, and before the first block's header.
std::string cut_in_the_frame_header(const std::string& good) { return good.substr(0, archive_signature_size + 2); }
std::string cut_before_the_first_block(const std::string& good) {
    return good.substr(0, archive_signature_size + archive_frame_header_size + 1);
}

const std::string no_signature =
    std::string("damaged: fault at offset 0 of the archive: it does not start with the signature ") + archive_signature;

INSTANTIATE_TEST_SUITE_P(
    cases, archive_list_refusal,
    ::testing::Values(
        refusal_case{"other_signature", other_signature, UINT64_MAX, no_signature},
        refusal_case{"shorter_than_the_signature", shorter_than_the_signature, UINT64_MAX, no_signature},
        refusal_case{"cut_in_the_frame_header", cut_in_the_frame_header, UINT64_MAX,
                     "damaged: fault at offset 3 of the archive: it ends inside the frame header"},
        refusal_case{"cut_before_the_first_block", cut_before_the_first_block, UINT64_MAX,
                     "damaged: fault at offset 9 of the archive: the archive ends before the header of block 1"},
        refusal_case{"unreadable_signature", unchanged, 0, "input: cannot be read"},
        // The reader reads the frame block by block: a read past 1 MiB fails.
        refusal_case{"unreadable_past_a_mebibyte", unchanged, (1u << 20) + archive_signature_size + 1,
                     "input: cannot be read"}),
    label_name());

}  // namespace
