// The bank's files end to end: made by make_bank_files.sh (openssl and zip), the user's key on a
// SoftHSM2 token, the trust files in a program folder of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "bank_test_support.h"
#include "bankfile/bank_file.h"
#include "bankfile/bank_file_texts.h"
#include "container/byte_stream.h"
#include "cryptoki/app_context.h"
#include "cryptoki/token_objects.h"

namespace fs = std::filesystem;
namespace pcn = pelorin::container;
using banktest::Reporting;
namespace bank_text = pelorin::container::bank_text;
using pcn::BankFileStatus;
using pelorin::platform::MessageIcon;
using testsupport::readFile;

namespace {

testsupport::Bytes ReadAll(pcn::ByteStream& stream) {
    testsupport::Bytes bytes(static_cast<std::size_t>(std::max<std::int64_t>(stream.size(), 0)));
    std::size_t got = 0;
    if (!stream.seek(0) || !stream.read(bytes.data(), bytes.size(), got)) return {};
    bytes.resize(got);
    return bytes;
}

const std::string kCardLabel = "Pelorin Test Card";

class BankFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!banktest::HaveBankFiles(why)) GTEST_SKIP() << why;
        if (!fs::exists(BANK_SOFTHSM_CONF) || !fs::exists(BANK_SOFTHSM_MODULE))
            GTEST_SKIP() << "no SoftHSM2 token (softhsm2 missing?)";
        banktest::UseOwnTokenStore(tokenStore_.path().string());
        ASSERT_TRUE(card_.open(BANK_SOFTHSM_MODULE, kCardLabel, loggedIn(), why)) << why;
    }
    virtual bool loggedIn() const { return true; }

    // Runs ProcessBankFile on a copy of the bank's file in a folder of its own, so that the output
    // (which goes beside the input for "_txt" names) and the input never mix with other tests.
    std::string run(const std::string& name, Reporting reporting = Reporting::MessageBoxes,
                    const std::string& trust = "") {
        if (!trust.empty()) useTrust(trust);
        const std::string input = inbox() + name;
        if (fs::exists(banktest::BankFile(name))) fs::copy_file(banktest::BankFile(name), input);
        process(input, folders_->outputDir(), reporting);
        return input;
    }
    // One run as the program makes it; its outcome joins outcomes_.
    const pcn::BankFileOutcome& process(const std::string& input, const std::string& outputFolder,
                                        Reporting reporting) {
        const auto reporter = banktest::MakeReporter(reporting, context_);
        outcomes_.push_back(pcn::ProcessBankFile(context_, input, outputFolder, *reporter));
        return outcomes_.back();
    }
    const pcn::BankFileOutcome& outcome() const { return outcomes_.back(); }
    // Folders made afresh; the old ones go first, so that the new ones are not made inside them.
    void useTrust(const std::string& trust) {
        folders_.reset();
        folders_ = std::make_unique<banktest::RunFolders>(context_, trust);
    }
    std::string inbox() {
        const std::string dir = folders_->programDir() + "../inbox/";
        fs::create_directories(dir);
        return dir;
    }
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folders_->outputDir()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // The token store outlives the context, which finalises the module when it goes.
    testsupport::TempDir tokenStore_;
    pelorin::AppContext context_;
    banktest::CardOnModule card_{context_};
    std::unique_ptr<banktest::RunFolders> folders_ = std::make_unique<banktest::RunFolders>(context_);
    banktest::Messages messages_{context_};
    // What each run of the test came to, in order.
    std::vector<pcn::BankFileOutcome> outcomes_;
};

// ---- Files that verify: the written file equals the bank's original bytes.

struct GoodFile {
    const char* input;
    const char* output;    // name in the output folder
    const char* original;  // the carried file as the bank had it
};

void PrintTo(const GoodFile& file, std::ostream* os) { *os << file.input; }

class GoodBankFiles : public BankFileTest, public testing::WithParamInterface<GoodFile> {};

TEST_P(GoodBankFiles, VerifyAndWriteTheOriginal) {
    const GoodFile& file = GetParam();
    const std::string input = run(file.input);
    const std::string output = folders_->outputDir() + file.output;
    ASSERT_EQ(messages_.texts(),
              std::vector<std::string>{"Datoteka: " + input + " je ISPRAVNO potpisana ! [Izlaz:" + output + "]"});
    EXPECT_EQ(messages_.all()[0].icon, MessageIcon::Information);
    EXPECT_EQ(outcome().status, BankFileStatus::VerifiedAndWritten);
    EXPECT_EQ(outcome().message, messages_.texts()[0]);
    EXPECT_EQ(outcome().icon, MessageIcon::Information);
    EXPECT_EQ(outcome().outputPath, output);
    EXPECT_EQ(readFile(output), readFile(banktest::BankFile(file.original)));
    EXPECT_EQ(outputs(), std::vector<std::string>{file.output});
    // Nothing of the run stays in the temporary folder: no copy, no plain text, no entry of an archive.
    EXPECT_TRUE(folders_->tempEntries().empty()) << testing::PrintToString(folders_->tempEntries());
}

INSTANTIATE_TEST_SUITE_P(
    BankFiles, GoodBankFiles,
    testing::Values(GoodFile{"Izvod_txt.SGN", "Izvod.txt", "izvod.txt"},
                    GoodFile{"Izvod_xml.SGN", "Izvod.xml", "izvod.xml"},
                    GoodFile{"Paket_txt.SGN", "Paket.txt", "izvod.txt"},
                    GoodFile{"Izvod_txt.ENC", "Izvod.txt", "izvod.txt"},
                    GoodFile{"Paket_xml.ENC", "Paket.xml", "izvod.xml"}),
    [](const testing::TestParamInfo<GoodFile>& info) {
        std::string name = info.param.input;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// ---- Files that do not verify, with every message they give.

struct BadFile {
    const char* name;
    const char* input;
    const char* trust;  // "" for the real trust folder
    // The expected messages; "%s" stands for the input path. A text ending in "..." is a prefix.
    std::vector<std::string> texts;
    MessageIcon icon;
};

void PrintTo(const BadFile& file, std::ostream* os) { *os << file.input << " " << file.trust; }

std::string Expand(std::string text, const std::string& path) {
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, path);
    return text;
}

bool Matches(const std::string& expected, const std::string& actual) {
    if (expected.size() >= 3 && expected.compare(expected.size() - 3, 3, "...") == 0)
        return actual.compare(0, expected.size() - 3, expected, 0, expected.size() - 3) == 0;
    return expected == actual;
}

class BadBankFiles : public BankFileTest, public testing::WithParamInterface<BadFile> {};

TEST_P(BadBankFiles, ReportAndWriteNothing) {
    const BadFile& file = GetParam();
    const std::string input = run(file.input, Reporting::MessageBoxes, file.trust);
    const auto texts = messages_.texts();
    ASSERT_EQ(texts.size(), file.texts.size()) << testing::PrintToString(texts);
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_TRUE(Matches(Expand(file.texts[i], input), texts[i])) << texts[i];
    EXPECT_EQ(messages_.all().back().icon, file.icon);
    // The outcome is the last message shown, whether the run or a certificate check showed it.
    EXPECT_EQ(outcome().status, BankFileStatus::Failed);
    EXPECT_EQ(outcome().message, texts.back());
    EXPECT_EQ(outcome().icon, file.icon);
    EXPECT_TRUE(outcome().outputPath.empty());
    EXPECT_TRUE(outputs().empty());
    EXPECT_TRUE(folders_->tempEntries().empty()) << testing::PrintToString(folders_->tempEntries());
}

const std::string kNeispravno = bank_text::WronglySigned("%s");
const std::string kCertNotHex = bank_text::kCertificateNotHex;
const std::string kWrongCard = bank_text::WrongCard().box;
const std::string kNotSigned = bank_text::NotSigned("%s");
const std::string kBundleFailure = "Greška kod dohvata certifikata iz p7c datoteke. [Error Code=...";

INSTANTIATE_TEST_SUITE_P(
    BankFiles, BadBankFiles,
    testing::Values(
        BadFile{"FilePartAltered", "Promijenjen_txt.SGN", "", {kNeispravno}, MessageIcon::Error},
        BadFile{"CertificateNotTheBanks", "Korisnik_txt.SGN", "", {"Certifikati nisu usklađeni!"}, MessageIcon::Error},
        BadFile{"RootNotSelfSigned", "Izvod_txt.SGN", "cacert_not_self_signed",
                {"Greška provjere certifikata! [Error Code=..."}, MessageIcon::Error},
        BadFile{"ChainUnderAnotherRoot", "Izvod_txt.SGN", "cacert_other_root", {kBundleFailure}, MessageIcon::Error},
        BadFile{"ChainWithAWrongLink", "Izvod_txt.SGN", "cacert_wrong_link", {kBundleFailure}, MessageIcon::Error},
        // Every signature holds, but the certificates' uses do not: openssl refuses both chains too.
        BadFile{"BankKeyOnlyEnciphers", "Uporaba_txt.SGN", "cacert_uporaba", {pcn::bank_text::kBankKeyMayNotSign},
                MessageIcon::Error},
        BadFile{"IssuerIsNoCa", "NijeCa_txt.SGN", "cacert_nije_ca", {pcn::bank_text::kIssuerNotACa},
                MessageIcon::Error},
        BadFile{"CertificateBadHexPair", "HexCert_txt.SGN", "", {kCertNotHex}, MessageIcon::Error},
        BadFile{"CertificateLoneDigit", "NeparanCert_txt.SGN", "", {kCertNotHex}, MessageIcon::Error},
        // The library reads as far as a certificate's own length says: a cut one never reaches it.
        BadFile{"CertificateCut", "KrnjiCert_txt.SGN", "",
                {pelorin::cryptoki::NamedFunctionFailureText("X509ExtractRSAPublicKey", ERR_DER_LENGTH)},
                MessageIcon::Error},
        BadFile{"SignatureBadHexPair", "HexSign_txt.SGN", "",
                {bank_text::kSignatureNotHex}, MessageIcon::Error},
        // The signature block must be the 35-byte SHA-1 DigestInfo, every byte of it.
        BadFile{"BlockIsSha256DigestInfo", "Sha256_txt.SGN", "", {kNeispravno}, MessageIcon::Error},
        BadFile{"BlockIsTheBareDigest", "GoliSazetak_txt.SGN", "", {kNeispravno}, MessageIcon::Error},
        BadFile{"BlockHasAWrongPrefix", "KriviPrefiks_txt.SGN", "", {kNeispravno}, MessageIcon::Error},
        BadFile{"BlockLongerThanDigestInfo", "DugiBlok_txt.SGN", "", {kNeispravno}, MessageIcon::Error},
        BadFile{"EncryptedForAnotherCard", "Tudji_txt.ENC", "", {kWrongCard}, MessageIcon::Information},
        BadFile{"UnwrappedKeyTooShort", "Kratki_txt.ENC", "", {kWrongCard}, MessageIcon::Information},
        BadFile{"CiphertextNotWholeBlocks", "Krnji_txt.ENC", "", {bank_text::DecryptFailed(1).box},
                MessageIcon::Error},
        BadFile{"NeitherContainerNorArchive", "izvod.txt", "", {kNotSigned},
                MessageIcon::Error},
        // Archives refused whole before anything of them is written: no container among them.
        BadFile{"ArchiveBomb", "Bomba_txt.SGN", "", {kNotSigned}, MessageIcon::Error},
        BadFile{"EncryptedArchiveBomb", "Bomba_txt.ENC", "", {kNotSigned}, MessageIcon::Error},
        BadFile{"ArchiveOfTooManyEntries", "Mnogo_txt.SGN", "", {kNotSigned}, MessageIcon::Error},
        BadFile{"DecryptedArchiveThatFailsToUnpack", "Ostecen_txt.ENC", "",
                {bank_text::DecryptionFailed("%s")}, MessageIcon::Error},
        BadFile{"InputMissing", "Nema_txt.SGN", "",
                {bank_text::CannotOpenInput("%s")},
                MessageIcon::Error}),
    [](const testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

// ---- Preconditions: the trust files, the login.

TEST_F(BankFileTest, MissingTrustFileStopsBeforeTheInputIsOpened) {
    for (const char* trustFile : {"cacert/sgn.p7c", "cacert/RootCA.crt"}) {
        SCOPED_TRACE(trustFile);
        useTrust("");
        fs::remove(folders_->programDir() + trustFile);
        // The input does not exist: had it been opened, its failure would be reported too.
        const pcn::BankFileOutcome boxes = process(inbox() + "Nema_txt.ENC", folders_->outputDir(), Reporting::MessageBoxes);
        const pcn::BankFileOutcome logged = process(inbox() + "Nema_txt.ENC", folders_->outputDir(), Reporting::RunLog);
        const std::string path = folders_->programDir() + trustFile;
        ASSERT_EQ(messages_.texts(),
                  std::vector<std::string>{"Datoteka " + path + " se ne može pronaći u zadanom direktoriju !"});
        EXPECT_EQ(messages_.all()[0].icon, MessageIcon::Error);
        const auto lines = folders_->logLines();
        ASSERT_EQ(lines.size(), 1u);
        const banktest::LogRecord record = banktest::ParseLogRecord(lines[0]);
        EXPECT_EQ(record.sign, '-');
        EXPECT_EQ(record.text, "datoteka " + path + " se ne može pronaći u zadanom direktoriju");
        // Either way the outcome holds the message box's words.
        for (const pcn::BankFileOutcome& outcome : {boxes, logged}) {
            EXPECT_EQ(outcome.status, BankFileStatus::Failed);
            EXPECT_EQ(outcome.message, messages_.texts()[0]);
            EXPECT_EQ(outcome.icon, MessageIcon::Error);
        }
        messages_.clear();
    }
}

class NotLoggedIn : public BankFileTest {
protected:
    bool loggedIn() const override { return false; }
};

TEST_F(NotLoggedIn, NothingIsAttempted) {
    run("Izvod_txt.SGN", Reporting::MessageBoxes);
    ASSERT_EQ(messages_.texts(), std::vector<std::string>{"Korisnik nije prijavljen !"});
    EXPECT_EQ(messages_.all()[0].icon, MessageIcon::Warning);
    fs::remove(inbox() + "Izvod_txt.SGN");
    run("Izvod_txt.SGN", Reporting::RunLog);
    const auto lines = folders_->logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(banktest::ParseLogRecord(lines[0]).sign, '-');
    EXPECT_EQ(banktest::ParseLogRecord(lines[0]).text, "korisnik nije prijavljen");
    EXPECT_TRUE(outputs().empty());
    ASSERT_EQ(outcomes_.size(), 2u);
    for (const pcn::BankFileOutcome& outcome : outcomes_) {
        EXPECT_EQ(outcome.status, BankFileStatus::Failed);
        EXPECT_EQ(outcome.message, messages_.texts()[0]);
        EXPECT_EQ(outcome.icon, MessageIcon::Warning);
    }
    // A run puts back the message service it found: the test's recorder, or none at all.
    pelorin::platform::MessageService* const recorder = context_.messageService();
    ASSERT_NE(recorder, nullptr);
    fs::remove(inbox() + "Izvod_txt.SGN");
    run("Izvod_txt.SGN", Reporting::Nothing);
    EXPECT_EQ(context_.messageService(), recorder);
    context_.setMessageService(nullptr);
    fs::remove(inbox() + "Izvod_txt.SGN");
    run("Izvod_txt.SGN", Reporting::Nothing);
    EXPECT_EQ(context_.messageService(), nullptr);
    context_.setMessageService(recorder);
}

// ---- The run log and no report at all.

TEST_F(BankFileTest, RunLogModeRecordsTheOutcome) {
    const std::string good = run("Izvod_txt.ENC", Reporting::RunLog);
    const std::string bad = run("Promijenjen_txt.SGN", Reporting::RunLog);
    const std::string wrongCard = run("Tudji_txt.ENC", Reporting::RunLog);
    const std::string notTheBanks = run("Korisnik_txt.SGN", Reporting::RunLog);
    EXPECT_EQ(messages_.texts(), std::vector<std::string>{"Certifikati nisu usklađeni!"});  // shown in every mode

    const auto lines = folders_->logLines();
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    std::vector<banktest::LogRecord> records;
    for (const auto& line : lines) records.push_back(banktest::ParseLogRecord(line));
    const std::string output = folders_->outputDir() + "Izvod.txt";
    EXPECT_EQ(records[0].sign, '+');
    EXPECT_EQ(records[0].text, "Datoteka: " + good + " je ISPRAVNO potpisana ! [Izlaz:" + output + "]");
    EXPECT_TRUE(lines[0].ends_with(" [Izlaz:" + output + "]"));
    EXPECT_EQ(records[1].sign, '-');
    EXPECT_EQ(records[1].text, "Datoteka: " + bad + " je NEISPRAVNO potpisana !");
    EXPECT_EQ(records[2].sign, '-');
    EXPECT_EQ(records[2].text, "pokušaj dekripcije neodgovarajućom karticom");
    EXPECT_EQ(readFile(output), readFile(banktest::BankFile("izvod.txt")));

    // The outcomes hold the message box's words of what was logged, and of what was shown.
    ASSERT_EQ(outcomes_.size(), 4u);
    EXPECT_EQ(outcomes_[0].status, BankFileStatus::VerifiedAndWritten);
    EXPECT_EQ(outcomes_[0].message, records[0].text);
    EXPECT_EQ(outcomes_[0].outputPath, output);
    EXPECT_EQ(outcomes_[1].status, BankFileStatus::Failed);
    EXPECT_EQ(outcomes_[1].message, records[1].text);
    EXPECT_EQ(outcomes_[2].status, BankFileStatus::Failed);
    EXPECT_EQ(outcomes_[2].message, pcn::bank_text::WrongCard().box);
    EXPECT_EQ(outcomes_[3].status, BankFileStatus::Failed);
    EXPECT_EQ(outcomes_[3].message, messages_.texts()[0]);
}

TEST_F(BankFileTest, SilentModeWritesButSaysNothing) {
    const std::string good = run("Paket_xml.ENC", Reporting::Nothing);
    const std::string bad = run("Promijenjen_txt.SGN", Reporting::Nothing);
    run("Tudji_txt.ENC", Reporting::Nothing);
    EXPECT_TRUE(messages_.all().empty());
    EXPECT_TRUE(folders_->logLines().empty());
    EXPECT_EQ(readFile(folders_->outputDir() + "Paket.xml"), readFile(banktest::BankFile("izvod.xml")));

    // Unsaid, but the outcome still says what came of each run.
    const std::string output = folders_->outputDir() + "Paket.xml";
    ASSERT_EQ(outcomes_.size(), 3u);
    EXPECT_EQ(outcomes_[0].status, BankFileStatus::VerifiedAndWritten);
    EXPECT_EQ(outcomes_[0].message, pcn::bank_text::VerifiedAndWritten(good, output));
    EXPECT_EQ(outcomes_[0].outputPath, output);
    EXPECT_EQ(outcomes_[1].status, BankFileStatus::Failed);
    EXPECT_EQ(outcomes_[1].message, pcn::bank_text::WronglySigned(bad));
    EXPECT_EQ(outcomes_[2].status, BankFileStatus::Failed);
    EXPECT_EQ(outcomes_[2].message, pcn::bank_text::WrongCard().box);
}

// ---- The output: its name, the save dialog, and outputs that cannot be written.

TEST_F(BankFileTest, NameWithoutTypeAsksWhereToSave) {
    std::string askedFolder, askedName;
    context_.windows.askSavePath = [&](const std::string& folder, const std::string& name) {
        askedFolder = folder;
        askedName = name;
        return std::string("/anywhere/Odabrani izvod.txt");
    };
    const std::string input = run("Izvod.SGN");
    EXPECT_EQ(askedName, "Izvod");
    EXPECT_EQ(askedFolder + "/", inbox());
    // The chosen name goes into the output folder.
    const std::string output = folders_->outputDir() + "Odabrani izvod.txt";
    EXPECT_EQ(messages_.texts(),
              std::vector<std::string>{"Datoteka: " + input + " je ISPRAVNO potpisana ! [Izlaz:" + output + "]"});
    EXPECT_EQ(readFile(output), readFile(banktest::BankFile("izvod.txt")));
    EXPECT_EQ(outcome().status, BankFileStatus::VerifiedAndWritten);
    EXPECT_EQ(outcome().message, messages_.texts().at(0));
    EXPECT_EQ(outcome().outputPath, output);
}

TEST_F(BankFileTest, CancelledSaveDialogIsNoSuccess) {
    int asked = 0;
    context_.windows.askSavePath = [&](const std::string&, const std::string&) {
        ++asked;
        return std::string();
    };
    const std::string input = run("Izvod.SGN");
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(messages_.texts(), std::vector<std::string>{pcn::bank_text::VerifiedNotWritten(input)});
    EXPECT_EQ(messages_.texts()[0],
              "Datoteka: " + input + " je ISPRAVNO potpisana, ali sadržaj nije zapisan jer nije odabrana izlazna datoteka !");
    EXPECT_EQ(messages_.all()[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(outputs().empty());
    EXPECT_EQ(outcome().status, BankFileStatus::VerifiedNotWritten);
    EXPECT_EQ(outcome().message, messages_.texts()[0]);
    EXPECT_EQ(outcome().icon, MessageIcon::Warning);
    EXPECT_TRUE(outcome().outputPath.empty());

    // Without windows nobody is asked: the same, in the run log.
    context_.windows.askSavePath = nullptr;
    fs::remove(input);
    run("Izvod.SGN", Reporting::RunLog);
    const auto lines = folders_->logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(banktest::ParseLogRecord(lines[0]).sign, '-');
    EXPECT_EQ(banktest::ParseLogRecord(lines[0]).text, pcn::bank_text::VerifiedNotWritten(input));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(outcome().status, BankFileStatus::VerifiedNotWritten);
    EXPECT_EQ(outcome().message, pcn::bank_text::VerifiedNotWritten(input));
}

TEST_F(BankFileTest, UnwritableOutputIsNoSuccess) {
    const std::string input = inbox() + "Izvod_txt.SGN";
    fs::copy_file(banktest::BankFile("Izvod_txt.SGN"), input);
    const std::string missingFolder = folders_->outputDir() + "nema/";
    process(input, missingFolder, Reporting::MessageBoxes);
    EXPECT_TRUE(folders_->tempEntries().empty()) << testing::PrintToString(folders_->tempEntries());
    ASSERT_EQ(messages_.texts(),
              std::vector<std::string>{"Datoteka: " + input +
                                       " je ISPRAVNO potpisana, ali sadržaj nije moguće zapisati u datoteku " +
                                       missingFolder + "Izvod.txt !"});
    EXPECT_EQ(messages_.all()[0].icon, MessageIcon::Error);
    EXPECT_EQ(outcome().status, BankFileStatus::VerifiedNotWritten);
    EXPECT_EQ(outcome().message, messages_.texts()[0]);
    EXPECT_EQ(outcome().icon, MessageIcon::Error);
    EXPECT_TRUE(outcome().outputPath.empty());
}

TEST_F(BankFileTest, ExistingOutputIsOverwritten) {
    testsupport::writeFile(folders_->outputDir() + "Izvod.txt", std::string(100000, 'x'));
    run("Izvod_txt.SGN");
    EXPECT_EQ(readFile(folders_->outputDir() + "Izvod.txt"), readFile(banktest::BankFile("izvod.txt")));
    EXPECT_EQ(outcome().status, BankFileStatus::VerifiedAndWritten);
}

TEST_F(BankFileTest, OnlyBankFileNamesAreProcessed) {
    const std::string plain = inbox() + "Izvod_txt.dat";
    const std::string lower = inbox() + "Izvod_txt.sgn";
    fs::copy_file(banktest::BankFile("Izvod_txt.SGN"), plain);
    fs::copy_file(banktest::BankFile("Izvod_txt.SGN"), lower);
    const auto reporter = banktest::MakeReporter(Reporting::MessageBoxes, context_);
    const pcn::BankFileOutcome skipped = pcn::ProcessBankFileByName(context_, plain, folders_->outputDir(), *reporter);
    EXPECT_TRUE(messages_.all().empty());
    EXPECT_TRUE(outputs().empty());
    EXPECT_EQ(skipped.status, BankFileStatus::NotABankFile);
    EXPECT_TRUE(skipped.message.empty());
    const pcn::BankFileOutcome processed = pcn::ProcessBankFileByName(context_, lower, folders_->outputDir(), *reporter);
    EXPECT_EQ(messages_.all().size(), 1u);
    EXPECT_EQ(outputs(), std::vector<std::string>{"Izvod.txt"});
    EXPECT_EQ(processed.status, BankFileStatus::VerifiedAndWritten);
    ASSERT_FALSE(messages_.all().empty());
    EXPECT_EQ(processed.message, messages_.texts()[0]);
}

// ---- Decryption alone: the padding rule.

struct Padding {
    const char* file;
    std::size_t dropped;
};

void PrintTo(const Padding& padding, std::ostream* os) { *os << padding.file; }

class PaddingRule : public BankFileTest, public testing::WithParamInterface<Padding> {};

TEST_P(PaddingRule, LastByteOneToEightIsPadding) {
    pcn::FileStream input;
    ASSERT_TRUE(input.open(banktest::BankFile(std::string(GetParam().file) + ".ENC"), pcn::FileStream::Mode::Read));
    const auto reporter = banktest::MakeReporter(Reporting::MessageBoxes, context_);
    std::unique_ptr<pcn::DecryptedStream> plain =
        pcn::DecryptBankFile(context_, input, reporter.get(), folders_->tempDir());
    ASSERT_NE(plain, nullptr) << testing::PrintToString(messages_.texts());
    testsupport::Bytes expected = readFile(banktest::BankFile(std::string(GetParam().file) + ".plain"));
    expected.resize(expected.size() - GetParam().dropped);
    EXPECT_EQ(ReadAll(*plain), expected);
    EXPECT_TRUE(messages_.all().empty());
    // The plain text lies in a file of its own, readable by the owner alone, and goes with the stream.
    struct stat st {};
    ASSERT_EQ(::lstat(plain->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(plain->path().rfind(folders_->tempDir(), 0), 0u);
    plain.reset();
    EXPECT_TRUE(folders_->tempEntries().empty()) << testing::PrintToString(folders_->tempEntries());
}

INSTANTIATE_TEST_SUITE_P(BankFiles, PaddingRule,
                         testing::Values(Padding{"pad05", 5}, Padding{"pad00", 0}, Padding{"pad09", 0}),
                         [](const testing::TestParamInfo<Padding>& info) { return std::string(info.param.file); });

TEST_F(BankFileTest, DecryptionWithoutReportIsSilent) {
    pcn::FileStream input;
    ASSERT_TRUE(input.open(banktest::BankFile("Tudji_txt.ENC"), pcn::FileStream::Mode::Read));
    EXPECT_EQ(pcn::DecryptBankFile(context_, input, nullptr, folders_->tempDir()), nullptr);
    EXPECT_TRUE(messages_.all().empty());
    EXPECT_TRUE(folders_->tempEntries().empty()) << testing::PrintToString(folders_->tempEntries());
}

// ---- What another process can do to the files around a run.

// Writes bytes over the file in place, through the file the run may still hold open, as another
// process that may write it could.
void RewriteInPlace(const std::string& path, const testsupport::Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
}

// The carried file's name of a bank file named "<name>_txt...".
std::string CarriedName(const std::string& input) { return input.substr(0, input.find('_')) + ".txt"; }

// The original input is rewritten in place at the n-th time the run lets pending events run: before
// its signature is checked, between the hash and the extraction, and later. An archive or an encrypted
// file is read from the run's own copy, so the written file is always the signed one.
struct RewrittenCopy {
    const char* input;
    int step;
};

class InputRewritten : public BankFileTest, public testing::WithParamInterface<RewrittenCopy> {};

TEST_P(InputRewritten, OnlyTheSignedBytesAreWritten) {
    const std::string input = inbox() + GetParam().input;
    fs::copy_file(banktest::BankFile(GetParam().input), input);
    // Bytes in the middle changed: an archive's entry or the ciphertext, which the signature covers.
    testsupport::Bytes forged = readFile(input);
    ASSERT_GT(forged.size(), 64u);
    for (std::size_t i = 0; i < 16; ++i) forged[forged.size() / 2 + i] ^= 0x5A;
    int calls = 0;
    std::vector<std::string> copies;
    context_.windows.processPendingEvents = [&] {
        if (++calls == 1) {
            // The run's copy: in a folder of its own, readable by the owner alone.
            for (const auto& entry : fs::recursive_directory_iterator(folders_->tempDir())) {
                struct stat st {};
                ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << entry.path();
                if (!S_ISDIR(st.st_mode)) copies.push_back(entry.path());
            }
        }
        if (calls == GetParam().step) RewriteInPlace(input, forged);
    };
    process(input, folders_->outputDir(), Reporting::MessageBoxes);
    ASSERT_GE(calls, GetParam().step) << "the run let events run fewer times than the case needs";
    EXPECT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(input), forged) << "the input was rewritten";
    EXPECT_EQ(outcome().status, BankFileStatus::VerifiedAndWritten) << outcome().message;
    EXPECT_EQ(readFile(folders_->outputDir() + CarriedName(GetParam().input)), readFile(banktest::BankFile("izvod.txt")));
    EXPECT_TRUE(folders_->tempEntries().empty()) << testing::PrintToString(folders_->tempEntries());
}

INSTANTIATE_TEST_SUITE_P(BankFiles, InputRewritten,
                         testing::Values(RewrittenCopy{"Izvod_txt.ENC", 1}, RewrittenCopy{"Izvod_txt.ENC", 2},
                                         RewrittenCopy{"Izvod_txt.ENC", 3}, RewrittenCopy{"Izvod_txt.ENC", 4},
                                         RewrittenCopy{"Izvod_txt.ENC", 5}, RewrittenCopy{"Paket_txt.SGN", 1},
                                         RewrittenCopy{"Paket_txt.SGN", 2}, RewrittenCopy{"Paket_txt.SGN", 3},
                                         RewrittenCopy{"Paket_txt.SGN", 4}, RewrittenCopy{"Paket_txt.SGN", 5}),
                         [](const testing::TestParamInfo<RewrittenCopy>& info) {
                             return std::string(info.param.input).substr(0, 5) + "_" + std::to_string(info.param.step);
                         });

// A plain container is read once, with no copy: its carried file goes straight into a private work file
// in the output folder while the signed part is hashed, and takes its name only once that hash has
// verified. The input is rewritten in place (its carried file's first and last bytes changed) at the
// n-th time the run lets events run: before the pass, after each of its blocks of 1 MiB, after the
// hash, after the verification. Whatever was read before the rewrite is what is hashed and written, so
// the output is the bank's original when the pass had read the changed bytes already, and nothing at
// all (the file is not correctly signed) when it had not.
struct RewrittenPass {
    const char* input;
    const char* carried;
    int blocks;  // blocks of the pass: from the step after the last one, the rewrite comes too late
    int step;
};

class OnePassRewritten : public BankFileTest, public testing::WithParamInterface<RewrittenPass> {};

TEST_P(OnePassRewritten, TheOutputIsTheBanksOriginalOrNothing) {
    const RewrittenPass& c = GetParam();
    const std::string input = inbox() + c.input;
    fs::copy_file(banktest::BankFile(c.input), input);
    const testsupport::Bytes original = readFile(banktest::BankFile(c.carried));
    testsupport::Bytes forged = readFile(input);
    const std::string open = "<![CDATA[\r\n";
    const auto at = std::search(forged.begin(), forged.end(), open.begin(), open.end());
    ASSERT_NE(at, forged.end());
    const auto first = static_cast<std::size_t>(at - forged.begin()) + open.size();
    ASSERT_GT(original.size(), 10u);
    for (std::size_t i = 0; i < 5; ++i) {
        forged[first + i] ^= 0x20;
        forged[first + original.size() - 1 - i] ^= 0x20;
    }
    int calls = 0;
    std::vector<std::string> work;
    context_.windows.processPendingEvents = [&] {
        if (++calls == 1) {
            // No copy of the input anywhere; only the work file, readable by the owner alone.
            EXPECT_TRUE(folders_->tempEntries().empty()) << testing::PrintToString(folders_->tempEntries());
            for (const auto& entry : fs::directory_iterator(folders_->outputDir())) {
                struct stat st {};
                ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode)) << entry.path();
                EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
                work.push_back(entry.path());
            }
        }
        if (calls == c.step) RewriteInPlace(input, forged);
    };
    process(input, folders_->outputDir(), Reporting::MessageBoxes);
    ASSERT_GE(calls, c.step) << "the run let events run fewer times than the case needs";
    EXPECT_EQ(work.size(), 1u);
    EXPECT_EQ(readFile(input), forged) << "the input was rewritten";
    if (c.step > c.blocks) {
        EXPECT_EQ(outcome().status, BankFileStatus::VerifiedAndWritten) << outcome().message;
        EXPECT_EQ(outputs(), std::vector<std::string>{CarriedName(c.input)});
        EXPECT_TRUE(readFile(folders_->outputDir() + CarriedName(c.input)) == original) << "not the bank's original";
    } else {
        EXPECT_EQ(outcome().status, BankFileStatus::Failed);
        EXPECT_EQ(outcome().message, pcn::bank_text::WronglySigned(input));
        EXPECT_TRUE(outputs().empty()) << testing::PrintToString(outputs());
    }
    EXPECT_TRUE(folders_->tempEntries().empty()) << testing::PrintToString(folders_->tempEntries());
}

std::vector<RewrittenPass> OnePassCases() {
    std::vector<RewrittenPass> cases;
    for (int step = 1; step <= 4; ++step) cases.push_back({"Izvod_txt.SGN", "izvod.txt", 1, step});
    for (int step = 1; step <= 7; ++step) cases.push_back({"Dugi_txt.SGN", "dugi.bin", 4, step});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BankFiles, OnePassRewritten, testing::ValuesIn(OnePassCases()),
                         [](const testing::TestParamInfo<RewrittenPass>& info) {
                             return std::string(info.param.input).substr(0, 4) + "_" + std::to_string(info.param.step);
                         });

// A plain container changed between the reading of its layout and the pass so that the layout no
// longer holds: cut short while it is read, or its carried file's opening marker changed before the
// pass. The run fails with its own words and writes nothing.
TEST_F(BankFileTest, APlainContainerChangedUnderThePassWritesNothing) {
    struct Case {
        const char* name;
        int step;
        std::function<void(const std::string&)> change;
    };
    const Case cases[] = {
        {"cut after the first block", 2, [](const std::string& path) { fs::resize_file(path, 1024 * 1024 + 100); }},
        {"opening marker changed", 1,
         [](const std::string& path) {
             testsupport::Bytes bytes = readFile(path);
             const std::string open = "<![CDATA[";
             auto at = std::search(bytes.begin(), bytes.end(), open.begin(), open.end());
             ASSERT_NE(at, bytes.end());
             *(at + 3) = 'X';
             RewriteInPlace(path, bytes);
         }},
    };
    for (const Case& c : cases) {
        const std::string input = inbox() + "Dugi_txt.SGN";
        fs::remove(input);
        fs::copy_file(banktest::BankFile("Dugi_txt.SGN"), input);
        int calls = 0;
        context_.windows.processPendingEvents = [&] {
            if (++calls == c.step) c.change(input);
        };
        process(input, folders_->outputDir(), Reporting::MessageBoxes);
        EXPECT_EQ(outcome().status, BankFileStatus::Failed) << c.name;
        EXPECT_EQ(outcome().message, pcn::bank_text::InputChanged(input)) << c.name;
        EXPECT_TRUE(outputs().empty()) << c.name << testing::PrintToString(outputs());
    }
}

// Entries from a file (or a folder entry, for an empty source) under exactly the stored names given,
// by python3's zipfile, which stores a name like "a/." as it stands.
void MakeArchive(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string command =
        "python3 -c 'import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_STORED) as z:\n"
        "    for name, source in zip(sys.argv[2::2], sys.argv[3::2]):\n"
        "        z.writestr(zipfile.ZipInfo(name), open(source, \"rb\").read() if source else b\"\")\n' " +
        testsupport::shellQuote(archive);
    for (const auto& [name, source] : entries)
        command += " " + testsupport::shellQuote(name) + " " + testsupport::shellQuote(source);
    testsupport::runOrFail(command);
}

struct OddArchive {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;  // stored name, bank file ("" for a folder)
    bool verifies;  // otherwise the input cannot be opened
};

void PrintTo(const OddArchive& archive, std::ostream* os) { *os << archive.name; }

class OddArchives : public BankFileTest, public testing::WithParamInterface<OddArchive> {};

// The first entry is taken from where the extraction really put it, and an archive that cannot be
// extracted whole is not taken at all.
TEST_P(OddArchives, FirstEntryWhereItWasWritten) {
    if (!testsupport::haveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [name, source] : GetParam().entries)
        entries.emplace_back(name, source.empty() ? "" : banktest::BankFile(source));
    const std::string input = inbox() + "Paket_txt.SGN";
    MakeArchive(input, entries);
    if (std::string(GetParam().name) == "LaterEntryDamaged") {
        // The second entry's stored bytes changed: its checksum no longer holds.
        testsupport::Bytes bytes = readFile(input);
        const testsupport::Bytes second = readFile(banktest::BankFile("izvod.xml"));
        auto at = std::search(bytes.begin(), bytes.end(), second.begin(), second.begin() + 64);
        ASSERT_NE(at, bytes.end());
        *(at + 100) ^= 0x20;
        testsupport::writeFile(input, bytes);
    }
    process(input, folders_->outputDir(), Reporting::MessageBoxes);
    if (GetParam().verifies) {
        EXPECT_EQ(outcome().status, BankFileStatus::VerifiedAndWritten) << outcome().message;
        EXPECT_EQ(readFile(folders_->outputDir() + "Paket.txt"), readFile(banktest::BankFile("izvod.txt")));
    } else {
        EXPECT_EQ(messages_.texts(), std::vector<std::string>{pcn::bank_text::CannotOpenInput(input)});
        EXPECT_EQ(outcome().status, BankFileStatus::Failed);
        EXPECT_TRUE(outputs().empty());
    }
    EXPECT_TRUE(folders_->tempEntries().empty()) << testing::PrintToString(folders_->tempEntries());
}

INSTANTIATE_TEST_SUITE_P(
    BankFiles, OddArchives,
    testing::Values(OddArchive{"DotAfterTheName", {{"a/.", "Izvod_txt.SGN"}}, true},
                    OddArchive{"DotFolderBeforeTheName", {{"./b/./c", "Izvod_txt.SGN"}}, true},
                    OddArchive{"RenameTargetIsAFolder", {{"x", "Izvod_txt.SGN"}, {"xtmp/", ""}}, true},
                    OddArchive{"LaterEntryDamaged", {{"x", "Izvod_txt.SGN"}, {"y", "izvod.xml"}}, false}),
    [](const testing::TestParamInfo<OddArchive>& info) { return std::string(info.param.name); });

// A folder link planted in the temporary folder under the first entry's folder name, pointing at a
// folder outside: nothing there is renamed, written or removed.
TEST_F(BankFileTest, PlantedLinkInTheTemporaryFolderReachesNothingOutside) {
    if (!testsupport::haveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    const std::string outside = folders_->programDir() + "../outside/";
    fs::create_directories(outside);
    testsupport::writeFile(outside + "x", std::string("must stay"));
    fs::create_directory_symlink(outside, folders_->tempDir() + "sub");
    const std::string input = inbox() + "Paket_txt.SGN";
    MakeArchive(input, {{"sub/x", banktest::BankFile("Izvod_txt.SGN")}});

    process(input, folders_->outputDir(), Reporting::MessageBoxes);
    EXPECT_EQ(outcome().status, BankFileStatus::VerifiedAndWritten) << outcome().message;
    EXPECT_EQ(readFile(folders_->outputDir() + "Paket.txt"), readFile(banktest::BankFile("izvod.txt")));
    std::vector<std::string> outsideNames;
    for (const auto& entry : fs::directory_iterator(outside)) outsideNames.push_back(entry.path().filename());
    EXPECT_EQ(outsideNames, std::vector<std::string>{"x"});
    EXPECT_EQ(testsupport::readFile(outside + "x"), testsupport::Bytes({'m', 'u', 's', 't', ' ', 's', 't', 'a', 'y'}));
    // The planted link is not the run's: it stays, and it is all the temporary folder holds.
    std::vector<std::string> tempNames;
    for (const auto& entry : fs::directory_iterator(folders_->tempDir())) tempNames.push_back(entry.path().filename());
    EXPECT_EQ(tempNames, std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_symlink(folders_->tempDir() + "sub"));
}

// A link planted at the output's name, pointing outside the output folder: the output replaces the
// link and the file it pointed at stays as it was.
TEST_F(BankFileTest, LinkAtTheOutputNameIsReplacedNotWrittenThrough) {
    const std::string victim = folders_->programDir() + "../victim.txt";
    testsupport::writeFile(victim, std::string("must stay"));
    fs::create_symlink(victim, folders_->outputDir() + "Izvod.txt");
    run("Izvod_txt.SGN");
    EXPECT_EQ(outcome().status, BankFileStatus::VerifiedAndWritten) << outcome().message;
    EXPECT_FALSE(fs::is_symlink(folders_->outputDir() + "Izvod.txt"));
    EXPECT_TRUE(fs::is_regular_file(folders_->outputDir() + "Izvod.txt"));
    EXPECT_EQ(readFile(folders_->outputDir() + "Izvod.txt"), readFile(banktest::BankFile("izvod.txt")));
    EXPECT_EQ(readFile(victim), testsupport::Bytes({'m', 'u', 's', 't', ' ', 's', 't', 'a', 'y'}));
    EXPECT_EQ(outputs(), std::vector<std::string>{"Izvod.txt"});
}

// An input handed over open: only a regular file is read, and no more of it than its size at the
// opening. A pipe would block the run for ever and a file that keeps growing fill the disk; each is a
// failure of that input with its own words, and the temporary folder stays empty.
TEST_F(BankFileTest, AnOpenedInputIsReadOnlyAsARegularFileOfItsSize) {
    struct Case {
        const char* name;
        std::function<int()> open;
        std::string (*text)(const std::string&);
    };
    const std::string fifo = inbox() + "Cijev_txt.SGN";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"a pipe", [&] { return ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); },
         pcn::bank_text::InputNotARegularFile},
        {"a folder", [&] { return ::open(inbox().c_str(), O_RDONLY | O_CLOEXEC); }, pcn::bank_text::InputNotARegularFile},
        {"a device", [] { return ::open("/dev/zero", O_RDONLY | O_CLOEXEC); }, pcn::bank_text::InputNotARegularFile},
        // A regular file whose size says 0 but which gives bytes: it grew after it was opened.
        {"a growing file", [] { return ::open("/proc/self/status", O_RDONLY | O_CLOEXEC); },
         pcn::bank_text::InputChanged},
    };
    for (const Case& c : cases) {
        const int fd = c.open();
        ASSERT_GE(fd, 0) << c.name;
        const std::string path = inbox() + "Ulaz_txt.SGN";
        pcn::BankFileInput input;
        input.descriptor = fd;
        const auto reporter = banktest::MakeReporter(Reporting::MessageBoxes, context_);
        outcomes_.push_back(pcn::ProcessBankFile(context_, path, folders_->outputDir(), *reporter, input));
        ::close(fd);
        EXPECT_EQ(outcome().status, BankFileStatus::Failed) << c.name;
        EXPECT_EQ(outcome().message, c.text(path)) << c.name;
        EXPECT_TRUE(folders_->tempEntries().empty()) << c.name;
    }
    EXPECT_TRUE(outputs().empty());
}

// Outputs a run over many files wrote are never replaced by a later file's: that file fails with the
// output's name, and the first content stays. An output from before the runs is replaced as always.
TEST_F(BankFileTest, AnOutputWrittenByAnEarlierFileIsNotReplaced) {
    testsupport::writeFile(folders_->outputDir() + "Izvod.txt", std::string("from yesterday"));
    std::set<std::pair<std::uint64_t, std::uint64_t>> written;
    pcn::BankFileInput input;
    input.outputsWritten = &written;
    const auto reporter = banktest::MakeReporter(Reporting::MessageBoxes, context_);
    std::vector<std::string> inputs;
    for (const char* name : {"Izvod_txt.ENC", "Izvod_txt.SGN"}) {
        inputs.push_back(inbox() + name);
        fs::copy_file(banktest::BankFile(name), inputs.back());
        outcomes_.push_back(pcn::ProcessBankFile(context_, inputs.back(), folders_->outputDir(), *reporter, input));
    }
    const std::string output = folders_->outputDir() + "Izvod.txt";
    EXPECT_EQ(outcomes_[0].status, BankFileStatus::VerifiedAndWritten) << outcomes_[0].message;
    EXPECT_EQ(outcomes_[1].status, BankFileStatus::VerifiedNotWritten);
    EXPECT_EQ(outcomes_[1].message, pcn::bank_text::OutputTakenInThisRun(inputs[1], output));
    EXPECT_EQ(readFile(output), readFile(banktest::BankFile("izvod.txt")));
    EXPECT_EQ(written.size(), 1u);
}

// The carried file is never readable by more users than the input was: the input's read and write
// bits, less the umask.
TEST_F(BankFileTest, TheOutputIsNoWiderThanTheInput) {
    const mode_t saved = ::umask(022);
    struct Case {
        mode_t input;
        unsigned output;
    };
    for (const Case c : {Case{0600, 0600}, Case{0640, 0640}, Case{0666, 0644}, Case{0755, 0644}, Case{0400, 0400}}) {
        const std::string input = inbox() + "Izvod_txt.SGN";
        fs::remove(input);
        fs::remove(folders_->outputDir() + "Izvod.txt");
        fs::copy_file(banktest::BankFile("Izvod_txt.SGN"), input);
        ASSERT_EQ(::chmod(input.c_str(), c.input), 0);
        process(input, folders_->outputDir(), Reporting::MessageBoxes);
        EXPECT_EQ(outcome().status, BankFileStatus::VerifiedAndWritten) << outcome().message;
        struct stat st {};
        ASSERT_EQ(::stat((folders_->outputDir() + "Izvod.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.output) << std::oct << c.input;
    }
    ::umask(saved);
}

// A bank certificate past its end still verifies, so archived statements stay readable, but the
// message and the run-log record say when it expired.
TEST_F(BankFileTest, AnExpiredBankCertificateVerifiesAndSaysSo) {
    const std::string input = run("Istekao_txt.SGN", Reporting::RunLog, "cacert_istekao");
    const std::string output = folders_->outputDir() + "Istekao.txt";
    EXPECT_EQ(outcome().status, BankFileStatus::VerifiedAndWritten) << outcome().message;
    EXPECT_EQ(outcome().message, "Datoteka: " + input + " je ISPRAVNO potpisana ! [Izlaz:" + output +
                                     "] (certifikat banke istekao je 31.12.2001.)");
    const auto lines = folders_->logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(banktest::ParseLogRecord(lines[0]).text, outcome().message);
    EXPECT_EQ(readFile(output), readFile(banktest::BankFile("izvod.txt")));
}

// Another user who may write the temporary base renames the private folder away while a run works in
// it and puts a link in its place, leading through a run folder of the same name to the victim's
// home: the run goes on in its own folder, reached through its descriptor, and nothing is unpacked
// into the home.
TEST_F(BankFileTest, APrivateFolderSwappedDuringTheRunIsNeverFollowed) {
    if (!testsupport::haveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    const std::string home = folders_->programDir() + "../home/";
    const std::string attacker = folders_->programDir() + "../attacker/";
    fs::create_directories(home);
    fs::create_directories(attacker);
    const std::string input = inbox() + "Paket_txt.SGN";
    MakeArchive(input, {{"Izvod_txt.SGN", banktest::BankFile("Izvod_txt.SGN")}});
    const std::string privateFolder = folders_->tempDir().substr(0, folders_->tempDir().size() - 1);
    bool swapped = false;
    context_.windows.processPendingEvents = [&] {
        if (swapped) return;
        swapped = true;
        for (const auto& entry : fs::directory_iterator(privateFolder))
            fs::create_directory_symlink(home, attacker + entry.path().filename().string());
        fs::rename(privateFolder, privateFolder + ".moved");
        fs::create_directory_symlink(attacker, privateFolder);
    };
    process(input, folders_->outputDir(), Reporting::MessageBoxes);
    context_.windows.processPendingEvents = nullptr;
    ASSERT_TRUE(swapped);
    EXPECT_EQ(outcome().status, BankFileStatus::VerifiedAndWritten) << outcome().message;
    EXPECT_EQ(readFile(folders_->outputDir() + "Paket.txt"), readFile(banktest::BankFile("izvod.txt")));
    EXPECT_TRUE(fs::is_empty(home)) << "nothing reached the home through the planted links";
    EXPECT_TRUE(fs::is_empty(privateFolder + ".moved")) << "the run folder went with the run";
    fs::remove(privateFolder);
    fs::rename(privateFolder + ".moved", privateFolder);
}

}  // namespace
