#include "library/LocalContentProvider.h"

namespace alc
{
LocalContentProvider::LocalContentProvider (const std::string& rootPathToUse) : rootPath (rootPathToUse) {}
} // namespace alc
