#pragma once

#include "library/LibraryCatalogue.h"

#include <string>

namespace alc
{
// The catalogue as one JSON object in juce::JSON's multi-line form: keys in
// the order of the records' fields, a missing key as null, each element's
// renders as an object keyed by tempo in ascending order.
std::string buildCatalogueJson (const LibraryCatalogue& catalogue);
} // namespace alc
