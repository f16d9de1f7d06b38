#pragma once
// Path text helpers shared by File, Directory and Filesystem.
#include <string>
#include <vector>

namespace KyPlatform {
namespace detail {

// The current directory with "/" separators and a final "/"; "" when it cannot be read.
std::string currentDirectory();

// The normalisation of File and Directory paths; "" for text that is not UTF-8.
std::string normalisePath(std::string path, bool directory);

// ASCII case-insensitive comparison.
int compareNoCase(const std::string& a, const std::string& b);

struct DirEntry {
  std::string name;
  bool folder = false;  // a folder, or a link to one
  bool link = false;    // a symbolic link
  bool regular = false; // a regular file, or a link to one
};

// Entries of a folder (path with a final "/"), ascending by name, without "." and "..";
// names that are not UTF-8 are skipped unless `anyName` (a File cannot hold them, but a
// byte-wise copy must not lose them). False when the folder cannot be read.
bool listFolder(const std::string& folder, std::vector<DirEntry>& out, bool anyName = false);

}  // namespace detail
}  // namespace KyPlatform
