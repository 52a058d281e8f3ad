// A long temporary directory: where GetTempPathW cannot give it (more than
// MAX_PATH - 2 units) the variable it reads is taken, and a directory too
// long for the paths below it goes in its short form; where neither form
// will do, the Expansion failure's line names the variable. Whole runs on
// the fake world, whose GetTempPathW reads TMP, TEMP and USERPROFILE as
// the system's does.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "launcher/run_sequence.h"
#include "paths/temp_folder.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

const std::u16string start_time = u"133537590000000000";  // the fake's system time

// An absolute path of exactly `units` units: folders of up to 99 units
// below C:\Deep.
std::u16string path_of(size_t units, char16_t letter) {
    std::u16string path = u"C:\\Deep";
    while (path.size() + 1 < units) {
        path += u'\\';
        path += std::u16string(std::min<size_t>(99, units - path.size()), letter);
    }
    if (path.size() < units) path += letter;
    return path;
}

const std::u16string short_form = u"C:\\DEEP~1\\DDDDDD~1\\DDDDDD~1";

// A directory that exists, with the short form the system gives for it.
void directory(const std::u16string& path, const std::u16string& short_path) {
    world().directories.insert(path);
    world().directories.insert(short_path);
    world().short_paths[path] = short_path;
}

void variable(const std::u16string& name, const std::u16string& value) { world().environment[name] = value; }

struct temp_case {
    const char* label;
    std::function<void()> setup;
    std::u16string directory;  // where the unpack directory is made; empty: the run is refused
    std::string note = "";     // the refused run's addition to the Expansion failure's line
};

void PrintTo(const temp_case& c, std::ostream* os) { *os << c.label; }

class long_temporary_directory : public ::testing::TestWithParam<temp_case> {};

TEST_P(long_temporary_directory, runs_below_the_form_that_fits_or_is_refused_naming_the_variable) {
    const temp_case& c = GetParam();
    use_archive({{u"main.dll", "MZ"}});
    c.setup();
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    if (!c.directory.empty()) {
        ASSERT_FALSE(outcome.exited) << outcome.stderr_text;
        EXPECT_EQ(world().directory_security.count(c.directory + u"\\onefile_4120_" + start_time), 1u);
        EXPECT_EQ(world().directory_security.size(), 1u);
        return;
    }
    EXPECT_TRUE(outcome.exited);
    EXPECT_TRUE(outcome.quick);
    EXPECT_EQ(outcome.stderr_text, "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME}'" + c.note + ".\n");
    EXPECT_TRUE(calls_named("CreateDirectoryW").empty());
    EXPECT_TRUE(calls_named("CreateFileW").empty());
}

const size_t most_long = temp_long_form_units;

// The variable `name` holding `value`, a directory that exists with
// `short_path` for its short form.
std::function<void()> existing(const std::u16string& name, const std::u16string& value,
                               const std::u16string& short_path = short_form) {
    return [=] {
        directory(value, short_path);
        variable(name, value);
    };
}

// The variable `name` holding `value`, which names nothing that exists.
std::function<void()> missing(const std::u16string& name, const std::u16string& value) {
    return [=] { variable(name, value); };
}

INSTANTIATE_TEST_SUITE_P(
    cases, long_temporary_directory,
    ::testing::Values(
        // GetTempPathW still gives 258 units, too long for the paths below.
        temp_case{"tmp_of_258_units", existing(u"TMP", path_of(258, u'd')), short_form},
        // From 259 units on the call fails; the variable is read instead.
        temp_case{"tmp_of_259_units", existing(u"TMP", path_of(259, u'd')), short_form},
        temp_case{"tmp_of_300_units", existing(u"TMP", path_of(300, u'd')), short_form},
        temp_case{"tmp_of_300_units_and_trailing_backslashes",
                  [] {
                      directory(path_of(300, u'd'), short_form);
                      variable(u"TMP", path_of(300, u'd') + u"\\\\");
                  },
                  short_form},
        temp_case{"tmp_unset_takes_temp", existing(u"TEMP", path_of(300, u'e')), short_form},
        temp_case{"tmp_empty_takes_temp",
                  [] {
                      existing(u"TEMP", path_of(300, u'e'))();
                      variable(u"TMP", u"");
                  },
                  short_form},
        temp_case{"tmp_and_temp_unset_take_userprofile", existing(u"USERPROFILE", path_of(300, u'u')), short_form},
        // The long form up to the limit, whatever short form there is.
        temp_case{"long_form_at_the_limit", existing(u"TMP", path_of(most_long, u'd')), path_of(most_long, u'd')},
        temp_case{"long_form_one_past_the_limit", existing(u"TMP", path_of(most_long + 1, u'd')), short_form},
        temp_case{"short_form_at_the_limit", existing(u"TMP", path_of(300, u'd'), path_of(most_long, u's')),
                  path_of(most_long, u's')},
        // What GetTempPathW gives stays as it is when it has no short form
        // within the limit: such a directory has always been used.
        temp_case{"long_from_the_call_without_a_shorter_form",
                  existing(u"TMP", path_of(230, u'd'), path_of(230, u'd')), path_of(230, u'd')},
        temp_case{"short_form_one_past_the_limit",
                  existing(u"TMP", path_of(300, u'd'), path_of(most_long + 1, u's')), u"",
                  " (TMP is 300 units long; its short form does not fit)"},
        // A directory that does not exist has no short form.
        temp_case{"no_short_form", missing(u"TMP", path_of(300, u'd')), u"",
                  " (TMP is 300 units long; it has no short form)"},
        // The first variable set counts, as for the call: TEMP is not tried.
        temp_case{"tmp_first_whatever_temp_holds",
                  [] {
                      missing(u"TMP", path_of(300, u'd'))();
                      variable(u"TEMP", u"C:\\Users\\user1\\AppData\\Local\\Temp");
                  },
                  u"", " (TMP is 300 units long; it has no short form)"},
        temp_case{"temp_without_a_short_form", missing(u"TEMP", path_of(400, u'e')), u"",
                  " (TEMP is 400 units long; it has no short form)"},
        // Never made absolute against the current directory.
        temp_case{"relative_tmp", missing(u"TMP", u"Temp\\" + std::u16string(295, u'r')), u"",
                  " (TMP is 300 units long; it is not an absolute path)"},
        // Nothing set: the call's own answer, here too long, and no variable to name.
        temp_case{"no_variable", [] { world().temp_path = path_of(300, u'w') + u"\\"; }, u""}),
    label_name());

}  // namespace
