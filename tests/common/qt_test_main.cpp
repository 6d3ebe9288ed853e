// The main of the window tests: GoogleTest under a QApplication, on the offscreen platform unless
// CTest (or the caller) chose another. Listing the tests happens without CTest's environment.
//
// The windows remember folders and choices in the user's settings: unless a test names settings
// files of its own, the whole process writes to files in a folder of its own, never to the settings
// of the user who runs the tests.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string settings;
    if (std::getenv("PELORIN_USER_SETTINGS") == nullptr) {
        std::string pattern = (std::filesystem::temp_directory_path() / "pelorin-test-settings-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            settings = pattern;
            ::setenv("PELORIN_USER_SETTINGS", (settings + "/user.ini").c_str(), 1);
            ::setenv("PELORIN_MACHINE_SETTINGS", (settings + "/machine.ini").c_str(), 1);
        }
    }
    int status;
    {
        QApplication app(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    if (!settings.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(settings, ignored);
    }
    return status;
}
