/*
 * Cuts, joins and completes paths as plain text; only the current folder and the home folder are
 * asked of the system. When either is unknown, the text comes back unchanged instead of an error.
 */
#include "Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ulvenar {

std::string FileNamePart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderPart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ChangeExtension(const std::string& path, const std::string& extension) {
  const auto nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  const auto dot = path.rfind('.');
  // A dot in a folder name must not count: in "/a.b/c" the dot is at 2 and the name starts at 5,
  // so the extension is appended.
  if (dot == std::string::npos || dot < nameStart) return path + extension;
  return path.substr(0, dot) + extension;
}

std::string TrimControlAndSpace(const std::string& text) {
  // Without the cast, bytes above 127 would be negative where char is signed, and UTF-8 letters at
  // the ends would be trimmed.
  const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string WithTrailingSlash(const std::string& folder) {
  if (!folder.empty() && folder.back() == '/') return folder;
  return folder + "/";
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::string folder(4096, '\0');
  // Only a buffer that is too small is worth another try, with twice the room: 4096, then 8192.
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return path;
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  return WithTrailingSlash(folder) + path;
}

std::string ExpandHomeFolder(const std::string& text) {
  if (text != "~" && text.rfind("~/", 0) != 0) return text;
  std::string home;
  if (const char* fromEnvironment = std::getenv("HOME"); fromEnvironment != nullptr && *fromEnvironment != '\0') {
    home = fromEnvironment;
  } else if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
    home = user->pw_dir;
  }
  // Tested before the slash is dropped, since a home of "/" becomes empty there on purpose.
  if (home.empty()) return text;
  // "~/x" under a home of "/" is "/x", not "//x".
  if (text.size() > 1 && home.back() == '/') home.pop_back();
  return home + text.substr(1);
}

}  // namespace ulvenar
