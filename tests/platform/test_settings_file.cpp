// The settings-file format: keys as written, value names ending at the first "=", edits that keep
// everything else of the file.
#include "platform/settings_file.h"

#include <gtest/gtest.h>

using pelorin::platform::SettingsFile;

namespace {

// Parsed afresh by each lookup case below. The sample uses CRLF line ends and has a comment line,
// one section written with a trailing backslash, and a later lowercase repeat of another section.
// It also has an empty value, an empty name and a line without "=". "Last Used Path O" appears in
// two sections that name the same key, so a lookup must return the first occurrence,
// "/home/user/files/".
const char* const kSample =
    "; kept by the administrator\r\n"
    "[SOFTWARE\\ZazudArer\\Pelorin\\PKCS #11 DLL]\r\n"
    "DLL=libsofthsm2.so\r\n"
    "ALL_DLL=dll=a.so,typeDesc=A;dll=b.so\r\n"
    "\r\n"
    "[SOFTWARE\\ZazudArer\\Pelorin]\r\n"
    "Last Used Path O=/home/user/files/\r\n"
    "Empty=\r\n"
    "=default value\r\n"
    "stray line without equals\r\n"
    "\r\n"
    "[SOFTWARE\\ZazudArer\\Pelorin\\]\r\n"
    "File=with trailing backslash\r\n"
    "[software\\zazudarer\\pelorin]\r\n"
    "Last Used Path O=second occurrence\r\n"
    "Later=only in the repeated key\r\n";

// One lookup case: the key path and value name to ask for, and the stored text the lookup should
// return.
struct Lookup {
    const char* key;
    const char* name;
    const char* expected;  // nullptr: not found
};

class SettingsFileLookup : public testing::TestWithParam<Lookup> {};

// Every case parses kSample anew, so no case depends on another's result.
TEST_P(SettingsFileLookup, FindsValueAsStored) {
    const Lookup& c = GetParam();
    auto found = SettingsFile::parse(kSample).value(c.key, c.name);
    if (c.expected) {
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, c.expected);
    } else {
        // The streamed message is evaluated only when the expectation fails, that is when found
        // holds a value, so dereferencing it there is defined.
        EXPECT_FALSE(found.has_value()) << *found;
    }
}

// Key paths and value names compare without regard to case ("last used path o" finds "Last Used
// Path O"). A name must match whole, not as a prefix. A line without "=" holds no value. A parent
// key does not see its subkey's values. An empty key path finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileLookup,
    testing::Values(
        Lookup{"SOFTWARE\\ZazudArer\\Pelorin\\PKCS #11 DLL", "DLL", "libsofthsm2.so"},
        // The name ends at the first "=", so the value keeps its own.
        Lookup{"SOFTWARE\\ZazudArer\\Pelorin\\PKCS #11 DLL", "ALL_DLL", "dll=a.so,typeDesc=A;dll=b.so"},
        Lookup{"SOFTWARE\\ZazudArer\\Pelorin", "Last Used Path O", "/home/user/files/"},
        Lookup{"software\\ZAZUDARER\\pelorin", "last used path o", "/home/user/files/"},
        Lookup{"SOFTWARE\\ZazudArer\\Pelorin", "Empty", ""},
        Lookup{"SOFTWARE\\ZazudArer\\Pelorin", "", "default value"},
        Lookup{"SOFTWARE\\ZazudArer\\Pelorin", "Later", "only in the repeated key"},
        // With or without a trailing backslash, a key path names the same key: its sections are one, and
        // the first occurrence of a value counts, whichever way its section was written.
        Lookup{"SOFTWARE\\ZazudArer\\Pelorin\\", "File", "with trailing backslash"},
        Lookup{"SOFTWARE\\ZazudArer\\Pelorin", "File", "with trailing backslash"},
        Lookup{"SOFTWARE\\ZazudArer\\Pelorin\\", "Last Used Path O", "/home/user/files/"},
        Lookup{"software\\zazudarer\\pelorin\\", "Later", "only in the repeated key"},
        Lookup{"SOFTWARE\\ZazudArer\\Pelorin\\PKCS #11 DLL\\", "DLL", "libsofthsm2.so"},
        // Only one trailing backslash is the key's own; a key path does not end in an empty part.
        Lookup{"SOFTWARE\\ZazudArer\\Pelorin\\\\", "File", nullptr},
        Lookup{"SOFTWARE\\ZazudArer\\Pelorin", "Last Used Path", nullptr},
        Lookup{"SOFTWARE\\ZazudArer\\Pelorin", "stray line without equals", nullptr},
        Lookup{"SOFTWARE\\ZazudArer", "DLL", nullptr},
        Lookup{"", "DLL", nullptr}));

// Lines before the first bracketed header belong to no section, not even the one with the empty
// key path. hasKey ignores case, and a value line is never taken for a key.
TEST(SettingsFile, ValuesBeforeAnyKeyBelongToNone) {
    SettingsFile file = SettingsFile::parse("DLL=x\n[k]\nother=y\n");
    EXPECT_FALSE(file.value("k", "DLL").has_value());
    EXPECT_FALSE(file.value("", "DLL").has_value());
    EXPECT_TRUE(file.hasKey("K"));
    EXPECT_FALSE(file.hasKey("DLL=x"));
}

// The name is found as "A" although asked for as "a". Only the text after "=" is rewritten, and
// the new value may itself hold "=". The A under "[other]" stays 9, so the edit stays inside its
// own key.
TEST(SettingsFile, ReplacingKeepsEveryOtherLine) {
    SettingsFile file = SettingsFile::parse("; note\n[k]\nA=1\nB=2\n\n[other]\nA=9\n");
    ASSERT_TRUE(file.setValue("K", "a", "new=value"));
    EXPECT_EQ(file.text(), "; note\n[k]\nA=new=value\nB=2\n\n[other]\nA=9\n");
}

// The new line goes after the key's last value and before the blank line that separates sections,
// not at the end of the file.
TEST(SettingsFile, NewValueJoinsTheEndOfItsKey) {
    SettingsFile file = SettingsFile::parse("[k]\nA=1\n\n[other]\nA=9\n");
    ASSERT_TRUE(file.setValue("k", "B", "2"));
    EXPECT_EQ(file.text(), "[k]\nA=1\nB=2\n\n[other]\nA=9\n");
}

// The starts are an empty text, a text ending in a newline, and one without a final newline. In
// the last, the new section must not join "A=1"'s line, which the reparse checks by reading A back
// as "1".
TEST(SettingsFile, NewKeyIsAppended) {
    for (const char* start : {"", "[k]\nA=1\n", "[k]\nA=1"}) {
        SettingsFile file = SettingsFile::parse(start);
        ASSERT_TRUE(file.setValue("SOFTWARE\\New Key\\", "Last Used Path O", "/x/"));
        SettingsFile again = SettingsFile::parse(file.text());
        EXPECT_EQ(again.value("SOFTWARE\\New Key\\", "Last Used Path O"), "/x/") << start;
        if (*start) {
            EXPECT_EQ(again.value("k", "A"), "1") << start;
        }
    }
    // The exact text: a blank line, then the new header, then the value.
    EXPECT_EQ([] {
        SettingsFile f = SettingsFile::parse("[k]\nA=1\n");
        f.setValue("n", "B", "2");
        return f.text();
    }(), "[k]\nA=1\n\n[n]\nB=2\n");
}

// Replaced and inserted lines take CRLF like the rest of the file. In odd, stripping one CR leaves
// "[k]\r", which is not a header, and the text still round-trips unchanged.
TEST(SettingsFile, CrLfFileKeepsItsLineEnds) {
    SettingsFile file = SettingsFile::parse("[k]\r\nA=1\r\n\r\n[m]\r\nC=3\r\n");
    ASSERT_TRUE(file.setValue("k", "A", "2"));
    ASSERT_TRUE(file.setValue("k", "B", "x"));
    EXPECT_EQ(file.text(), "[k]\r\nA=2\r\nB=x\r\n\r\n[m]\r\nC=3\r\n");
    // Only one CR belongs to the line end; a second one is part of what the line says.
    SettingsFile odd = SettingsFile::parse("[k]\r\r\nA=1\n");
    EXPECT_FALSE(odd.hasKey("k"));
    EXPECT_EQ(SettingsFile::parse(odd.text()).text(), odd.text());
}

// Refused cases: an empty key, a newline in the key, a CR in the name, a newline in the value, "="
// in the name (it would end the name early), a bracketed name (it would read as a header), and a
// NUL in the value. Every refusal leaves the text as parsed.
TEST(SettingsFile, RefusesWhatCannotBeOneLine) {
    struct Case {
        std::string key, name, value;
    };
    const Case refused[] = {
        {"", "A", "1"},          {"k\n", "A", "1"},       {"k", "A\r", "1"},
        {"k", "A", "1\n[x]"},    {"k", "A=B", "1"},       {"k", "[A]", "1"},
        {"k", "A", std::string("1\0", 2)},
    };
    for (const Case& c : refused) {
        SettingsFile file = SettingsFile::parse("[k]\nA=old\n");
        EXPECT_FALSE(file.setValue(c.key, c.name, c.value)) << c.key << "|" << c.name << "|" << c.value;
        EXPECT_EQ(file.text(), "[k]\nA=old\n");
    }
    // A default-constructed file starts empty. An empty name is accepted, and the value may hold
    // "=", "[" and "]" since only the name ends at the first "=".
    SettingsFile file;
    EXPECT_TRUE(file.setValue("k", "", "value with = and ] and [ inside"));
    EXPECT_EQ(SettingsFile::parse(file.text()).value("k", ""), "value with = and ] and [ inside");
}

}  // namespace
