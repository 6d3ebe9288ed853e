// Path splitting and the names the container code derives from a path.
#pragma once

#include <functional>
#include <string>

namespace pelorin::container {

struct SplitPath {
    std::string folder;     // text before the last "/" (empty when there is none, or for "/name")
    std::string name;       // of the rest, the text before its last "."; all of it when it has none
    std::string extension;  // the text after that "."; empty when there is none
    bool hasFolder = false; // the path held a "/" at all, so "/name" stays at the root
};

SplitPath SplitFilePath(const std::string& path);

// folder + "/" + fileName, or fileName alone when the split path had no folder part, so that a bare
// name stays in the working folder instead of landing at the root.
std::string JoinFolder(const SplitPath& split, const std::string& fileName);

// The container written for a file: its folder, its name and ".sgn" (the extension is dropped).
std::string ContainerPathFor(const std::string& path);

// Asks the user where to save the extracted file: starts in folder, preset with suggestedName. Returns
// the chosen path, or the empty text when the user cancels. The windows supply the dialog.
using AskSavePath = std::function<std::string(const std::string& folder, const std::string& suggestedName)>;

// Where the file carried by a bank container goes. A name holding "_txt" (or else "_xml") is cut at its
// last "_" and gets ".txt" (".xml") in the container's folder: Izvod_txt.SGN gives Izvod.txt. Any
// other name asks the user; cancelling, or having no one to ask, gives the empty text.
std::string ContentOutputName(const std::string& containerPath, const AskSavePath& askSavePath);

}  // namespace pelorin::container
