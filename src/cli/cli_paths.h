// Paths as the converter puts them together and takes them apart.
#pragma once

#include <string>

// Whether the name's extension is extension (".zbm"), in any case.
bool EndsInExtension(const std::string& name, const std::string& extension);
// name in folder: with a separator between them unless folder is empty or
// ends with one.
std::string Joined(const std::string& folder, const std::string& name);
