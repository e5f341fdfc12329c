// SPDX-License-Identifier: Zlib
// The COM-style shell the module's two classes share: one object is the
// component, its audio processor and its edit controller, with one audio bus
// each way, 32-bit samples only, no controller class, no editor and nothing
// read of the transport. PluginShell<CLASS> gives the FUnknown, IPluginBase
// and the common parts of the interfaces; CLASS keeps its buses' layouts,
// its parameters, state and process, and gives the shell (a friend) its
// plain record as a member named plugin with a field references (the
// reference count), and bus_channels(dir) and bus_name(dir), the main audio
// bus's channel count and name each way.
//
// An instance lives in storage from the C library (create_instance), as the
// LV2 plug-in's does, so that the module needs no C++ runtime of the host's;
// release gives it back there.
#pragma once

#include <cstdlib>
#include <new>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include "vst3_support.h"

template <class CLASS>
class PluginShell : public Steinberg::Vst::IComponent,
                    public Steinberg::Vst::IAudioProcessor,
                    public Steinberg::Vst::IEditController,
                    public Steinberg::Vst::IProcessContextRequirements {
  public:
    using tresult = Steinberg::tresult;
    using int32 = Steinberg::int32;
    using uint32 = Steinberg::uint32;

    // FUnknown
    tresult PLUGIN_API queryInterface(const Steinberg::TUID interface_id, void** obj) override {
        using namespace Steinberg;
        using namespace Steinberg::Vst;
        QUERY_INTERFACE(interface_id, obj, FUnknown::iid, IComponent)
        QUERY_INTERFACE(interface_id, obj, IPluginBase::iid, IComponent)
        QUERY_INTERFACE(interface_id, obj, IComponent::iid, IComponent)
        QUERY_INTERFACE(interface_id, obj, IAudioProcessor::iid, IAudioProcessor)
        QUERY_INTERFACE(interface_id, obj, IEditController::iid, IEditController)
        QUERY_INTERFACE(interface_id, obj, IProcessContextRequirements::iid,
                        IProcessContextRequirements)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++self().plugin.references; }
    uint32 PLUGIN_API release() override {
        CLASS& instance = self();
        const uint32 left = --instance.plugin.references;
        if (left == 0) {
            instance.~CLASS();
            std::free(&instance);
        }
        return left;
    }

    // IPluginBase, for the component and the controller alike.
    tresult PLUGIN_API initialize(Steinberg::FUnknown*) override { return Steinberg::kResultOk; }
    tresult PLUGIN_API terminate() override { return Steinberg::kResultOk; }

    // IComponent
    tresult PLUGIN_API getControllerClassId(Steinberg::TUID) override {
        return Steinberg::kResultFalse;
    }
    tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode) override {
        return Steinberg::kNotImplemented;
    }
    int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type,
                                 Steinberg::Vst::BusDirection) override {
        return type == Steinberg::Vst::kAudio ? 1 : 0;
    }
    tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                  int32 index, Steinberg::Vst::BusInfo& bus) override {
        using namespace Steinberg::Vst;
        if (type != kAudio || index != 0 || (dir != kInput && dir != kOutput))
            return Steinberg::kInvalidArgument;
        bus.mediaType = kAudio;
        bus.direction = dir;
        bus.channelCount = self().bus_channels(dir);
        copy_text(bus.name, self().bus_name(dir));
        bus.busType = kMain;
        bus.flags = BusInfo::kDefaultActive;
        return Steinberg::kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo&,
                                      Steinberg::Vst::RoutingInfo&) override {
        return Steinberg::kResultFalse;
    }
    tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection,
                                   int32 index, Steinberg::TBool) override {
        return type == Steinberg::Vst::kAudio && index == 0 ? Steinberg::kResultTrue
                                                            : Steinberg::kInvalidArgument;
    }

    // IAudioProcessor
    tresult PLUGIN_API canProcessSampleSize(int32 size) override {
        return size == Steinberg::Vst::kSample32 ? Steinberg::kResultTrue : Steinberg::kResultFalse;
    }
    tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override {
        return setup.symbolicSampleSize == Steinberg::Vst::kSample32 ? Steinberg::kResultOk
                                                                     : Steinberg::kResultFalse;
    }
    tresult PLUGIN_API setProcessing(Steinberg::TBool) override { return Steinberg::kResultOk; }

    // IProcessContextRequirements: nothing of the transport is read.
    uint32 PLUGIN_API getProcessContextRequirements() override { return 0; }

    // IEditController: the controller sends nothing to the host (the
    // switches are the host's), and there is no editor (the host's generic
    // view shows the parameters).
    tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler*) override {
        return Steinberg::kResultOk;
    }
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString) override { return nullptr; }

  private:
    CLASS& self() { return static_cast<CLASS&>(*this); }
};

// A new instance of CLASS, asked for its interface_id; the factory's part.
//   obj: out, the interface or null
template <class CLASS>
Steinberg::tresult create_instance(Steinberg::FIDString interface_id, void** obj) {
    void* storage = std::malloc(sizeof(CLASS));
    if (storage == nullptr)
        return Steinberg::kOutOfMemory;
    auto* instance = new (storage) CLASS;
    const Steinberg::tresult result = instance->queryInterface(interface_id, obj);
    instance->release();
    return result;
}

// Reads a saved state of up to capacity bytes; false if the stream gives
// none. A state longer than expected shows as got == capacity, so a caller
// asks for one byte more than its layout holds.
//   bytes: out, capacity bytes
//   got:   out, the bytes read
inline bool read_state_bytes(Steinberg::IBStream* stream, unsigned char* bytes,
                             Steinberg::int32 capacity, Steinberg::int32& got) {
    got = 0;
    return stream != nullptr && stream->read(bytes, capacity, &got) == Steinberg::kResultOk;
}

// Writes a saved state of size bytes; false unless the stream took them all.
inline bool write_state_bytes(Steinberg::IBStream* stream, const unsigned char* bytes,
                              Steinberg::int32 size) {
    Steinberg::int32 written = 0;
    return stream != nullptr &&
           stream->write(const_cast<unsigned char*>(bytes), size, &written) ==
               Steinberg::kResultOk &&
           written == size;
}
