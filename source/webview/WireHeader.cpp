#include "webview/WireHeader.h"

#include "json/JsonWriter.h"

namespace alc::wire
{
juce::String header (const juce::String& type, std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("type", type);
    for (const auto& [key, value] : fields)
        object->setProperty (key, value);
    return json::toText (juce::var (object.release()), true);
}
} // namespace alc::wire
