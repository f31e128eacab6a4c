// Request paths from the web view: a response body never comes from a file
// outside the UI root (not through "..", escapes, absolute paths or links),
// and a decoded path is well-formed UTF-8.

#include "FuzzSupport.h"
#include "core/Utf8.h"
#include "web/ContainedFile.h"
#include "web/WebResourceProvider.h"

#include <glib.h>

namespace
{
// Plants a small UI folder once below the isolated home, with marker files outside it and symbolic
// links that lead both out of it and back in. Every well-formed input is then tried as a path on
// percentDecodePath, findContainedFile and the provider in turn, all against that same tree. Files
// outside the root hold the marker text and files inside do not, so the marker in an answer tells
// where its bytes came from.
constexpr const char* secretMarker = "SECRET-OUTSIDE-THE-UI-ROOT";

std::filesystem::path real (const juce::File& file)
{
    // canonical follows links and dot segments, so callers compare where a file really lies. A
    // path that cannot be resolved comes back empty, which startsWith refuses for a non-empty
    // prefix.
    std::error_code error;
    auto path = std::filesystem::canonical (file.getFullPathName().toStdString(), error);
    return error ? std::filesystem::path() : path;
}

struct Bundle
{
    juce::File root;
    std::filesystem::path realRoot;
    std::unique_ptr<WebResourceProvider> provider;

    Bundle()
    {
        const juce::File base (fuzzing::isolatedHome().string());
        root = base.getChildFile ("bundle/Contents/Resources/ui");

        for (const auto* name : { "index.html", "app.js", "assets/style.css", "caf\xc3\xa9 \xf0\x9f\x98\x80.js" })
        {
            root.getChildFile (juce::CharPointer_UTF8 (name)).getParentDirectory().createDirectory();
            root.getChildFile (juce::CharPointer_UTF8 (name)).replaceWithText ("inside");
        }

        // Where climbing out would land, and links that lead there.
        for (const auto& outside : { base.getChildFile ("secret.txt"),
                                     base.getChildFile ("bundle/Contents/secret.txt"),
                                     base.getChildFile ("bundle/Contents/Resources/secret.txt"),
                                     base.getChildFile ("outside/secret.txt") })
        {
            outside.getParentDirectory().createDirectory();
            outside.replaceWithText (secretMarker);
        }

        // The object is the link's target and the argument is the link to make; true replaces a
        // link left by an earlier run.
        base.getChildFile ("secret.txt").createSymbolicLink (root.getChildFile ("link-out.txt"), true);
        base.getChildFile ("outside").createSymbolicLink (root.getChildFile ("linkdir"), true);
        root.getChildFile ("app.js").createSymbolicLink (root.getChildFile ("link-in.js"), true);

        realRoot = real (root);
        // The callback captures this, so the Bundle must stay at its address as long as the
        // provider lives.
        provider = std::make_unique<WebResourceProvider> (WebResourceProvider::Sources {}, [this] { return root; });
    }
};

bool startsWith (const std::filesystem::path& path, const std::filesystem::path& prefix)
{
    // Compares whole components, not characters: /a/ui2/x does not start with /a/ui, because "ui2"
    // differs from "ui".
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p)
        if (p == path.end() || *p != *q)
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const Bundle bundle;
    const std::string bytes (reinterpret_cast<const char*> (data), size);

    // Paths arrive as text read from the helper's JSON: UTF-8 without NUL.
    if (! alc::utf8::isWellFormed (bytes.data(), bytes.size()) || bytes.find ('\0') != std::string::npos)
        return 0;

    const auto path = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    if (juce::String decoded; alc::percentDecodePath (path, decoded))
    {
        const auto utf8 = decoded.toStdString();
        fuzzing::require (g_utf8_validate (utf8.data(), (gssize) utf8.size(), nullptr),
                          "a decoded path is well-formed UTF-8");
    }

    // An empty File means nothing was found. The link to app.js may be found, since its real path
    // is inside the root.
    if (const auto file = alc::findContainedFile (bundle.root, path); file != juce::File())
        fuzzing::require (startsWith (real (file), bundle.realRoot), "a found file lies inside the UI root");

    if (const auto answer = (*bundle.provider) (path))
    {
        const std::string body (reinterpret_cast<const char*> (answer->data.data()), answer->data.size());
        fuzzing::require (body.find (secretMarker) == std::string::npos,
                          "a response body never comes from a file outside the UI root");
    }

    return 0;
}
