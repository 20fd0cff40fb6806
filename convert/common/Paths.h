// Path pieces on text: the file-name part is what follows the last "/", the
// folder part is everything up to and including it.
#pragma once

#include <string>

namespace ulvenar {

std::string FileNamePart(const std::string& path);
std::string FolderPart(const std::string& path);

// Replaces the text from the last dot of the file-name part onwards by
// `extension`, or appends it when the name has no dot. No dot is inserted:
// ".jpg" brings its own, "temp.cr2" follows the stem directly.
std::string ChangeExtension(const std::string& path, const std::string& extension);

// Removes every leading and trailing character whose code is 32 or less.
std::string TrimControlAndSpace(const std::string& text);

// `folder` with "/" appended unless it already ends in one.
std::string WithTrailingSlash(const std::string& folder);

// "~" and "~/..." name the home folder, as the desktop's file choosers and
// every shell read them: $HOME (else the user's home in the password
// database) in place of the "~". Any other text, "~user" included, is
// returned as it is, and so is `text` when no home folder is known.
std::string ExpandHomeFolder(const std::string& text);

// `path` itself when it starts with "/"; otherwise the current folder + "/" +
// `path`, unchanged otherwise (no "." or ".." is resolved, no link followed).
// `path` itself when the current folder cannot be read.
std::string AbsolutePath(const std::string& path);

}  // namespace ulvenar
