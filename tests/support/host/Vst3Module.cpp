/*
 * Opens a VST 3 bundle's library and makes plug-in instances from its factory. The module's
 * constructor loads and enters the library, then looks for the first class in the audio effect
 * category; factory is set only when that succeeds, and createInstance() gives null without it. An
 * instance takes over the references to its component and controller, links the two and gives them
 * up in its destructor.
 */
#include "support/host/Vst3Module.h"

#include <cstring>

#include <dlfcn.h>

namespace testing_support
{
using namespace Steinberg;

namespace
{
    using ModuleEntryFunction = bool (*) (void*);
    using GetFactoryFunction = IPluginFactory* (*) ();

    // Gain.vst3 becomes Gain.vst3/Contents/x86_64-linux/Gain.so.
    std::filesystem::path moduleLibrary (const std::filesystem::path& bundle)
    {
        return bundle / "Contents" / "x86_64-linux" / (bundle.stem().string() + ".so");
    }

    // A successful query adds a reference that the caller has to release. A null object and a
    // refused interface both give null.
    template <typename Interface>
    Interface* queryOf (FUnknown* object)
    {
        void* result = nullptr;
        if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk)
            return nullptr;
        return static_cast<Interface*> (result);
    }
} // namespace

Vst3Module::Vst3Module (const std::filesystem::path& bundle)
{
    const auto library = moduleLibrary (bundle);
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of at its first call;
    // RTLD_LOCAL keeps the module's symbols from being used by libraries loaded later.
    auto* handle = dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        loadError = std::string ("dlopen failed: ") + dlerror();
        return;
    }

    auto enter = reinterpret_cast<ModuleEntryFunction> (dlsym (handle, "ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactoryFunction> (dlsym (handle, "GetPluginFactory"));
    // The module has to be entered before its factory is asked for, and the null checks come
    // before the call.
    if (enter == nullptr || getFactory == nullptr || ! enter (handle))
    {
        loadError = "the module has no usable ModuleEntry or GetPluginFactory: " + library.string();
        return;
    }

    auto* candidate = getFactory();
    for (int32 i = 0; candidate != nullptr && i < candidate->countClasses(); ++i)
    {
        PClassInfo info {};
        if (candidate->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            // Copied, because info lasts for this pass of the loop only, while createInstance()
            // needs the class id later.
            std::memcpy (audioClass, info.cid, sizeof (TUID));
            // The reference from getFactory() is kept here and released by the destructor; a
            // factory without a fitting class is released below.
            factory = candidate;
            return;
        }
    }

    loadError = "the module's factory offers no audio module class";
    if (candidate != nullptr)
        candidate->release();
}

Vst3Module::~Vst3Module()
{
    if (factory != nullptr)
        factory->release();
}

std::unique_ptr<Vst3Instance> Vst3Module::createInstance()
{
    if (factory == nullptr)
        return nullptr;

    void* component = nullptr;
    if (factory->createInstance (audioClass, Vst::IComponent::iid, &component) != kResultOk || component == nullptr)
        return nullptr;

    auto* audioComponent = static_cast<Vst::IComponent*> (component);
    TUID controllerClass {};
    void* controller = nullptr;
    // The order matters: the component is initialised before it names its controller's class, and
    // the first failing step skips the rest.
    if (audioComponent->initialize (nullptr) != kResultOk
        || audioComponent->getControllerClassId (controllerClass) != kResultOk
        || factory->createInstance (controllerClass, Vst::IEditController::iid, &controller) != kResultOk
        || controller == nullptr)
    {
        audioComponent->terminate();
        audioComponent->release();
        return nullptr;
    }

    auto* editController = static_cast<Vst::IEditController*> (controller);
    editController->initialize (nullptr);
    // From here on the instance owns both references.
    return std::make_unique<Vst3Instance> (audioComponent, editController);
}

Vst3Instance::Vst3Instance (Vst::IComponent* componentIn, Vst::IEditController* controllerIn)
    : component (componentIn), controller (controllerIn)
{
    // Connection points are optional. The two sides are linked only if both have one, but a single
    // one found is still a reference to release.
    componentConnection = queryOf<Vst::IConnectionPoint> (component);
    controllerConnection = queryOf<Vst::IConnectionPoint> (controller);
    if (componentConnection != nullptr && controllerConnection != nullptr)
    {
        componentConnection->connect (controllerConnection);
        controllerConnection->connect (componentConnection);
    }
}

Vst3Instance::~Vst3Instance()
{
    // Unlinked while both sides are still working, so that neither holds a peer that has been
    // terminated.
    if (componentConnection != nullptr && controllerConnection != nullptr)
    {
        componentConnection->disconnect (controllerConnection);
        controllerConnection->disconnect (componentConnection);
    }
    if (componentConnection != nullptr)
        componentConnection->release();
    if (controllerConnection != nullptr)
        controllerConnection->release();

    controller->terminate();
    component->terminate();
    controller->release();
    component->release();
}
} // namespace testing_support
