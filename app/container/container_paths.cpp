/*
 * Splits a path at its last "/" and at the last "." after it, and builds the container name and
 * the extracted file's name from the pieces.
 */
#include "container/container_paths.h"

namespace pelorin::container {

SplitPath SplitFilePath(const std::string& path) {
    SplitPath split;
    std::string rest = path;
    // Only "/" separates folders. For "/a.b" the folder is empty but hasFolder is true, so
    // JoinFolder gives "/x".
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        split.hasFolder = true;
        split.folder = path.substr(0, slash);
        rest = path.substr(slash + 1);
    }
    // The last dot splits: "a.b.c" gives name "a.b" and extension "c", and ".rc" gives an empty
    // name.
    std::size_t dot = rest.rfind('.');
    if (dot == std::string::npos) {
        split.name = rest;
    } else {
        split.name = rest.substr(0, dot);
        split.extension = rest.substr(dot + 1);
    }
    return split;
}

std::string JoinFolder(const SplitPath& split, const std::string& fileName) {
    return split.hasFolder ? split.folder + "/" + fileName : fileName;
}

std::string ContainerPathFor(const std::string& path) {
    SplitPath split = SplitFilePath(path);
    return JoinFolder(split, split.name + ".sgn");
}

std::string ContentOutputName(const std::string& containerPath, const AskSavePath& askSavePath) {
    SplitPath split = SplitFilePath(containerPath);
    for (const char* type : {"txt", "xml"}) {
        // The test is a plain substring test, but the cut is at the last "_": "a_txt_v2" becomes
        // "a_txt.txt". "txt" is tried before "xml".
        if (split.name.find(std::string("_") + type) != std::string::npos) {
            std::string stem = split.name.substr(0, split.name.rfind('_'));
            return JoinFolder(split, stem + "." + type);
        }
    }
    if (!askSavePath) return {};
    return askSavePath(split.folder, split.name);
}

}  // namespace pelorin::container
