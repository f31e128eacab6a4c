/*
 * Settles the base address anew on each call and strips all trailing slashes, so that a path can
 * be appended; an empty environment variable counts as unset.
 */
#include "bridge/CatalogueAddress.h"

#ifndef ZARNU_CATALOGUE_URL
#error "ZARNU_CATALOGUE_URL is set by cmake/Catalogue.cmake"
#endif

namespace alc
{
juce::String catalogueBaseUrl()
{
#if ZARNU_CATALOGUE_URL_FROM_ENVIRONMENT
    if (const auto* fromEnvironment = std::getenv ("ZARNU_CATALOGUE_URL");
        fromEnvironment != nullptr && *fromEnvironment != 0)
        return juce::String::fromUTF8 (fromEnvironment).trimCharactersAtEnd ("/");
#endif
    return juce::String (ZARNU_CATALOGUE_URL).trimCharactersAtEnd ("/");
}
} // namespace alc
