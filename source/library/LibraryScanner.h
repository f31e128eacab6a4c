#pragma once

#include "library/LibraryCatalogue.h"

#include <string>

namespace alc
{
// Walks the library folder once and catalogues its packs by the naming rules
// of LibraryNaming.h. Only folders are listed: no file is opened or sized.
// Symbolic links are followed only when they resolve to a place inside the
// root; names that are not UTF-8 are passed over. A missing or unreadable
// root gives no packs, an unreadable folder inside it contributes nothing.
// Listings are sorted byte-wise, so where several entries could serve (the
// first clip of an element folder, the cover image) the choice is the same
// on every machine.
LibraryCatalogue scanLibrary (const std::string& rootPath);
} // namespace alc
