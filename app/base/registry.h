// The program's settings, read and written as registry values (all strings) in the two settings
// files that stand for HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE.
#pragma once

#include <string>

namespace pelorin::shell {

enum class RegRoot { CurrentUser, LocalMachine };

// Keys and values of the program. The container writer's key really ends in a backslash.
inline constexpr const char* kRegKeyProgram = "SOFTWARE\\ZazudArer\\Pelorin";
inline constexpr const char* kRegKeyModules = "SOFTWARE\\ZazudArer\\Pelorin\\PKCS #11 DLL";
inline constexpr const char* kRegKeyContainer = "SOFTWARE\\ZazudArer\\Pelorin\\";
inline constexpr const char* kRegValueModule = "DLL";
inline constexpr const char* kRegValueAllModules = "ALL_DLL";
inline constexpr const char* kRegValueOutputFolder = "FileSignOutDir";
inline constexpr const char* kRegValueLastUsedPath = "Last Used Path O";
inline constexpr const char* kRegValueFile = "File";
inline constexpr const char* kDefaultAllModules = "dll=acpkcs211.dll,type=sc,typeDesc=Smart card,vendor=";

// 0 on success, else the registry's error code (2 when the file, key or value is missing); the text
// is left unchanged on failure.
int ReadRegString(RegRoot root, const std::string& key, const std::string& valueName, std::string& text);

// 0 on success, else the registry's error code.
int WriteRegString(RegRoot root, const std::string& key, const std::string& valueName, const std::string& text);

// The user's value, or the machine's when reading the user's fails: the order of every value that
// both roots may hold. Returns the machine read's code when both fail.
int ReadRegStringUserFirst(const std::string& key, const std::string& valueName, std::string& text);

}  // namespace pelorin::shell
