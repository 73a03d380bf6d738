// Checks on the image record shared by the tests.
#pragma once

#include <string>

#include "image/image_record.h"

// The record holds no image: depth 0 and no surface, bitmap, palette or
// pixel storage. note goes with each failure (a case's name).
void ExpectNoImage(const ImageRecord& record, const std::string& note = "");
