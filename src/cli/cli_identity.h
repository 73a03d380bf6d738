// Which file a path names, as the file system tells files apart: links
// and spellings (./a, a//b) come to one identity, and names are compared
// as the folder compares them.
// Platform code: cli_identity_posix.cpp or cli_identity_win32.cpp.
#pragma once

#include <string>

// The identity of the file or folder at path, links followed: its device
// and inode (POSIX), or its volume and file index (Windows). False when it
// cannot be had (nothing there, no access).
bool FileIdentity(const std::string& path, std::string* identity);

// Whether the folder, which exists, takes names that differ only in case
// for one name. Windows: yes. POSIX: asked of the folder (an entry looked
// up with its letters' case swapped, or else a probe file made and
// removed); yes when it cannot tell, so that two outputs are never taken
// for two files when they may be one.
bool FolderFoldsCase(const std::string& folder);

// name as a folder that folds case compares it: the same text for two
// names it takes for one.
std::string FoldedName(const std::string& name);
