/*
 * Builds a frame's JSON header from a type and a list of fields; both public functions end in one
 * writer and differ only in whether they pass it a view id.
 */
#include "webview/WireHeader.h"

#include "json/JsonWriter.h"

namespace alc::wire
{
namespace
{
    juce::String write (const juce::String& type,
                        const juce::var& view,
                        std::initializer_list<std::pair<const char*, juce::var>> fields)
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("type", type);
        // A void view leaves the key out altogether, rather than writing it as null.
        if (! view.isVoid())
            object->setProperty ("view", view);
        for (const auto& [key, value] : fields)
            object->setProperty (key, value);
        // The var takes over the released object and frees it through its reference count.
        return json::toText (juce::var (object.release()), true);
    }
} // namespace

juce::String header (const juce::String& type, std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    return write (type, {}, fields);
}

juce::String viewHeader (const juce::String& type,
                         juce::int64 view,
                         std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    return write (type, view, fields);
}
} // namespace alc::wire
