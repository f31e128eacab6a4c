/*
 * Turns the catalogue records into a tree of juce::var objects and prints it as JSON text. The
 * work nests as the data does: the root collects packs, each pack its elements, and each element
 * its renders. DynamicObject keeps properties in the order they were set, so the order of the
 * setProperty calls is the order of keys in the output.
 */
#include "library/CatalogueJson.h"

#include "json/JsonWriter.h"

#include <juce_core/juce_core.h>

namespace alc
{
namespace
{
    // The explicit length means the conversion does not depend on a terminating NUL. An empty
    // string stays an empty JSON string, unlike an absent optional.
    juce::var text (const std::string& utf8) { return juce::String::fromUTF8 (utf8.data(), (int) utf8.size()); }

    // A void var is printed as null, so the key is still present in the object when there is no
    // value.
    juce::var optionalText (const std::optional<std::string>& utf8) { return utf8 ? text (*utf8) : juce::var(); }

    juce::var elementObject (const LibraryElement& element)
    {
        // Static, so the names are looked up in JUCE's string pool once and not again for each
        // element.
        static const juce::Identifier name ("name"), category ("category"), subcategory ("subcategory"), key ("key"),
            bpm ("bpm"), device ("device"), hasProjectFolder ("hasProjectFolder"), alcPath ("alcPath"),
            renders ("renders");

        auto* renderObject = new juce::DynamicObject();
        // JSON keys must be strings, so the tempo is converted to text. Properties follow the
        // iteration order of renders, and an element without renders gets an empty object.
        for (const auto& [tempo, path] : element.renders)
            renderObject->setProperty (juce::String (tempo), text (path));

        auto* object = new juce::DynamicObject();
        object->setProperty (name, text (element.name));
        object->setProperty (category, text (element.category));
        object->setProperty (subcategory, text (element.subcategory));
        object->setProperty (key, optionalText (element.key));
        object->setProperty (bpm, element.bpm);
        object->setProperty (device, text (element.device));
        object->setProperty (hasProjectFolder, element.hasProjectFolder);
        object->setProperty (alcPath, text (element.alcPath));
        object->setProperty (renders, juce::var (renderObject));
        // The var takes a counted reference to the raw pointer, so the object is freed with the
        // last var that holds it.
        return juce::var (object);
    }

    juce::var packObject (const LibraryPack& pack)
    {
        static const juce::Identifier id ("id"), name ("name"), key ("key"), bpm ("bpm"), version ("version"),
            author ("author"), checkedBy ("checkedBy"), genre ("genre"), coverPath ("coverPath"), elements ("elements");

        juce::Array<juce::var> elementList;
        elementList.ensureStorageAllocated ((int) pack.elements.size());
        for (const auto& element : pack.elements)
            elementList.add (elementObject (element));

        auto* object = new juce::DynamicObject();
        object->setProperty (id, text (pack.id));
        object->setProperty (name, text (pack.name));
        object->setProperty (key, optionalText (pack.key));
        object->setProperty (bpm, pack.bpm);
        object->setProperty (version, text (pack.version));
        object->setProperty (author, text (pack.author));
        object->setProperty (checkedBy, text (pack.checkedBy));
        object->setProperty (genre, text (pack.genre));
        object->setProperty (coverPath, text (pack.coverPath));
        // Moving hands the list to the var without copying every element entry.
        object->setProperty (elements, std::move (elementList));
        return juce::var (object);
    }
} // namespace

std::string buildCatalogueJson (const LibraryCatalogue& catalogue)
{
    juce::Array<juce::var> packList;
    packList.ensureStorageAllocated ((int) catalogue.packs.size());
    for (const auto& pack : catalogue.packs)
        packList.add (packObject (pack));

    auto* root = new juce::DynamicObject();
    root->setProperty ("rootPath", text (catalogue.rootPath));
    root->setProperty ("packs", std::move (packList));
    // The temporary var owns the whole tree and releases it after the text has been made.
    return json::toText (juce::var (root), false).toStdString();
}
} // namespace alc
