// A text of a given length whose bytes are never written, so that its pages are never taken: for a value
// too long to store, refused by its length alone.
#pragma once
#include <cstddef>
#include <string>

namespace zrdata_support {
std::string UnwrittenText(size_t ASize);
} // namespace zrdata_support
