/*
 * Tests the parsing of module entries, which are ';'-separated lists of comma-separated key=value
 * fields. EntryField reads one field, BuildModuleList keeps only entries whose module loads,
 * substituting the generic acpkcs.dll for some card makers' names, and ChooserRowOfEntry turns an
 * entry into a chooser row. PreselectedEntry and ChoiceText cover choosing a module and turning
 * the chooser's result into an answer.
 */
#include <gtest/gtest.h>

#include "card_test_support.h"
#include "cryptoki/module_list.h"
#include "base/registry.h"

namespace pc = pelorin::cryptoki;

namespace {

struct FieldCase {
    const char* key;
    const char* entry;
    const char* value;
};

class EntryFieldTest : public testing::TestWithParam<FieldCase> {};

TEST_P(EntryFieldTest, Value) { EXPECT_EQ(pc::EntryField(GetParam().key, GetParam().entry), GetParam().value); }

// A key matches only as given or in all upper case; the value runs to the next comma, trimmed,
// taken from the first match, and is empty when absent. In the last case "typedesc=x" matches
// neither spelling, so "Y" is taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryFieldTest,
    testing::Values(FieldCase{"dll=", "dll=mod.dll", "mod.dll"},                        // no comma: all of it
                    FieldCase{"dll=", "dll= a b.dll ,type=sc", "a b.dll"},               // trimmed, inner blank kept
                    FieldCase{"dll=", "DLL=UPPER.DLL,type=sc", "UPPER.DLL"},             // the key in upper case
                    FieldCase{"dll=", "Dll=mixed.dll", ""},                              // only those two spellings
                    FieldCase{"dll=", "dll=first.dll,dll=second.dll", "first.dll"},      // first occurrence
                    FieldCase{"typeDesc=", "dll=a.dll,typeDesc=Smart card,vendor=", "Smart card"},
                    FieldCase{"vendor=", "dll=a.dll,typeDesc=Smart card,vendor=", ""},
                    FieldCase{"vendor=", "dll=a.dll", ""},
                    FieldCase{"typeDesc=", "typedesc=x,TYPEDESC=Y", "Y"}));

TEST(BuildModuleList, KeepsLoadableEntriesTrimmedAndInOrder) {
    // Trace: " dll=a.dll " is trimmed and kept, the blank entry is dropped, "typeDesc=No module"
    // has no dll field, and missing.dll does not load.
    const auto list = pc::BuildModuleList(" dll=a.dll ;   ;dll=b.dll,typeDesc=B;typeDesc=No module;dll=missing.dll");
    ASSERT_EQ(list, (pc::ModuleEntryList{"dll=a.dll", "dll=b.dll,typeDesc=B"}));
    EXPECT_EQ(pc::ChooserRowOfEntry(list[0]).device, "a.dll");
    // The device column takes typeDesc when present and otherwise the dll value.
    EXPECT_EQ(pc::ChooserRowOfEntry(list[1]).device, "B");
    // Linux modules carry no version resource, so an entry without a vendor shows none.
    EXPECT_EQ(pc::ChooserRowOfEntry(list[1]).vendor, "");
    EXPECT_EQ(pc::ChooserRowOfEntry("dll=a.dll,vendor=Velmo d.o.o.").vendor, "Velmo d.o.o.");
}

TEST(BuildModuleList, EmptyOrBlankTextGivesAnEmptyList) {
    // An earlier call with a loadable entry shows the empty results below do not depend on
    // previous calls.
    pc::BuildModuleList("dll=a.dll");
    EXPECT_TRUE(pc::BuildModuleList("").empty());
    EXPECT_TRUE(pc::BuildModuleList("   ").empty());
}

TEST(BuildModuleList, CardMakersModuleFallsBackToGenericName) {
    // Only acpkcs.dll exists beside the tests.
    EXPECT_EQ(pc::BuildModuleList("dll=ACPKCS211.DLL,typeDesc=Smart card"),
              (pc::ModuleEntryList{"dll=acpkcs.dll,typeDesc=Smart card"}));
    // The default list loads only through the fallback; its other fields stay unchanged.
    EXPECT_EQ(pc::BuildModuleList(pelorin::shell::kDefaultAllModules),
              (pc::ModuleEntryList{"dll=acpkcs.dll,type=sc,typeDesc=Smart card,vendor="}));
    EXPECT_EQ(pc::BuildModuleList("dll=acpkcs64.so"), (pc::ModuleEntryList{"dll=acpkcs.dll"}));
}

TEST(BuildModuleList, GenericNameItselfIsNotTriedTwice) {
    // "AcPkcs.dll" does not load (file names differ in case here) and is the generic name already.
    EXPECT_TRUE(pc::BuildModuleList("dll=AcPkcs.dll,typeDesc=X").empty());
    // other.dll is dropped rather than replaced, so the fallback does not apply to every name that
    // fails to load.
    EXPECT_TRUE(pc::BuildModuleList("dll=other.dll,typeDesc=X").empty());
}

TEST(BuildModuleList, ModuleByFullPath) {
    const std::string path = cardtest::StubModule("full_module.so");
    EXPECT_EQ(pc::BuildModuleList("dll=" + path + ",vendor=V"), (pc::ModuleEntryList{"dll=" + path + ",vendor=V"}));
}

TEST(ModuleChoice, PreselectionIgnoresLetterCase) {
    const pc::ModuleEntryList entries{"dll=b.dll", "dll=acpkcs211.dll,typeDesc=Smart card", "dll=ACPKCS211.dll"};
    // Matching ignores letter case and returns the first matching index (1, not 2); no match or an
    // empty name gives -1.
    EXPECT_EQ(pc::PreselectedEntry(entries, "ACPKCS211.dll"), 1);
    EXPECT_EQ(pc::PreselectedEntry(entries, "B.DLL"), 0);
    EXPECT_EQ(pc::PreselectedEntry(entries, "c.dll"), -1);
    EXPECT_EQ(pc::PreselectedEntry(entries, ""), -1);
}

TEST(ModuleChoice, ResultsMapToModuleGiveUpAndWithoutDevice) {
    // These texts are the answers ScriptedChooser plays in the binding tests: a module, "-" and
    // "".
    EXPECT_EQ(pc::ChoiceText(pc::ChooserResult::Select, "a.dll"), "a.dll");
    EXPECT_EQ(pc::ChoiceText(pc::ChooserResult::GiveUp, "a.dll"), "-");
    EXPECT_EQ(pc::ChoiceText(pc::ChooserResult::WithoutDevice, "a.dll"), "");
}

}  // namespace
