#pragma once

#include <string>

namespace alc
{
// The library folder provider: the user's folder of sample packs. It only
// remembers its root until the catalogue scanner lands on top of it.
class LocalContentProvider
{
public:
    explicit LocalContentProvider (const std::string& rootPathToUse);

    std::string getRootPath() const { return rootPath; }

private:
    std::string rootPath;
};
} // namespace alc
