#pragma once

#include "preview/PreviewEngine.h"
#include "renders/RenderSource.h"

#include <functional>
#include <map>
#include <string>

namespace alc
{
// From a track's renders and a tempo to a render playing: selects the render
// for hostBpm, loads it from source and installs it in engine unless a newer
// job came meanwhile; a host that changes its rate during the load gets it
// converted again (a few times at most). True when a render was installed;
// otherwise source's lastLoadFailure says why. With keepAside, a render
// installed at another tempo than hostBpm is also copied there (for the
// stretch that keeps its pitch); it is left empty otherwise. Job thread.
bool loadAndInstall (RenderSource& source,
                     PreviewEngine& engine,
                     const std::map<int, std::string>& trackRenders,
                     double hostBpm,
                     const std::function<bool()>& cancelled,
                     LoadedRender* keepAside = nullptr);
} // namespace alc
