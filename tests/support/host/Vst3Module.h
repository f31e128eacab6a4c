#pragma once

#include "support/host/Vst3Sdk.h"

#include <filesystem>
#include <memory>
#include <string>

namespace testing_support
{
class Vst3Instance;

// A VST 3 bundle's module driven through the SDK's interfaces alone, as a DAW
// that is not built on JUCE hosts it: the library is opened, entered and asked
// for its factory. It stays mapped for the rest of the process, as the other
// host tests' modules do.
class Vst3Module
{
public:
    explicit Vst3Module (const std::filesystem::path& bundle);
    ~Vst3Module();

    // Empty when the module loaded; otherwise why it did not.
    const std::string& getLoadError() const { return loadError; }
    bool isLoaded() const { return factory != nullptr; }

    // A new instance (component and controller, connected), or null.
    std::unique_ptr<Vst3Instance> createInstance();

private:
    std::string loadError;
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::TUID audioClass {};

    Vst3Module (const Vst3Module&) = delete;
    Vst3Module& operator= (const Vst3Module&) = delete;
};

// One plug-in instance: the component and its edit controller, initialised
// and connected to each other directly. Destroying it disconnects, terminates
// and releases both, as a DAW removing the plug-in does.
class Vst3Instance
{
public:
    Vst3Instance (Steinberg::Vst::IComponent* component, Steinberg::Vst::IEditController* controller);
    ~Vst3Instance();

    Steinberg::Vst::IComponent& getComponent() { return *component; }
    Steinberg::Vst::IEditController& getController() { return *controller; }

private:
    Steinberg::Vst::IComponent* component;
    Steinberg::Vst::IEditController* controller;
    Steinberg::Vst::IConnectionPoint* componentConnection = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerConnection = nullptr;

    Vst3Instance (const Vst3Instance&) = delete;
    Vst3Instance& operator= (const Vst3Instance&) = delete;
};
} // namespace testing_support
