// MakeDrop: a WM_DROPFILES block (ANSI names) of the names given.
#include "support/win32_drop.h"

#include <shlobj.h>

#include <cstring>

// Sizes the block in one pass over the names and fills it in a second, then returns the memory
// handle, not the locked pointer, as the drop.
HDROP MakeDrop(const std::vector<std::string>& names) {
  // This extra byte stays zero from GMEM_ZEROINIT and closes the list.
  size_t bytes = sizeof(DROPFILES) + 1;
  for (const std::string& n : names) bytes += n.size() + 1;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = FALSE;
  char* p = reinterpret_cast<char*>(header) + sizeof(DROPFILES);
  for (const std::string& n : names) {
    std::memcpy(p, n.c_str(), n.size() + 1);
    p += n.size() + 1;
  }
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}
