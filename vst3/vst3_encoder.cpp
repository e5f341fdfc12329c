// SPDX-License-Identifier: Zlib
// The VST3 entry points, the factory of the module's two classes (the
// encoder and its monitor, vst3_monitor.cpp) and the encoder's thin
// COM-style shell over VST3_ENCODER. One object is the component, its audio
// processor and its edit controller (a host finds no separate controller
// class and asks the component for IEditController), as an effect without an
// editor is usually made.
#include "vst3_encoder.h"
#include "vst3_monitor.h"
#include "vst3_shell.h"
#include "vst3_support.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vstspeaker.h>

using namespace Steinberg;
using namespace Steinberg::Vst;

// The identifiers of the VST interfaces the plug-in offers (the core ones are
// defined in the interfaces' own coreiids.cpp).
namespace Steinberg::Vst {
// Each line defines an interface's iid, and this file is the one place for these four, as a second
// definition would clash at link time.
DEF_CLASS_IID(IComponent)
DEF_CLASS_IID(IAudioProcessor)
DEF_CLASS_IID(IEditController)
DEF_CLASS_IID(IProcessContextRequirements)
} // namespace Steinberg::Vst

// The stream's channel order is the Cine layout's: a host hands channel i of
// the 6.1 bus as STREAM_CHANNEL i.
namespace {

// A speaker's channel index within an arrangement: the speakers below it.
constexpr int speaker_index(SpeakerArrangement arrangement, Speaker speaker) {
    // A speaker is a single bit, so subtracting one gives a mask of the bits below it, and
    // counting what the arrangement has under that mask gives the channel index. For kSpeakerC,
    // bit 2, the mask is 3; L and R fall under it, so the index is 2.
    return std::popcount(arrangement & (speaker - 1));
}

} // namespace

// process_block copies channel pointers by index with no remapping table, so these checks stop the
// build if the speaker order and the STREAM_ constants ever disagree.
static_assert(speaker_index(SpeakerArr::k61Cine, kSpeakerL) == STREAM_FRONT_LEFT);
static_assert(speaker_index(SpeakerArr::k61Cine, kSpeakerR) == STREAM_FRONT_RIGHT);
static_assert(speaker_index(SpeakerArr::k61Cine, kSpeakerC) == STREAM_CENTER);
static_assert(speaker_index(SpeakerArr::k61Cine, kSpeakerLfe) == STREAM_LFE);
static_assert(speaker_index(SpeakerArr::k61Cine, kSpeakerLs) == STREAM_BACK_LEFT);
static_assert(speaker_index(SpeakerArr::k61Cine, kSpeakerRs) == STREAM_BACK_RIGHT);
static_assert(speaker_index(SpeakerArr::k61Cine, kSpeakerCs) == STREAM_BACK_CENTER);
// The count must match too: process_block refuses an input bus that doesn't have exactly
// STREAM_CHANNELS channels.
static_assert(std::popcount(SpeakerArr::k61Cine) == STREAM_CHANNELS);

// --- The state bytes -------------------------------------------------------

void write_vst3_state(bool bypass, unsigned char* bytes) {
    // Four bytes are copied without the literal's terminating zero. The fields sit at offsets 0, 4
    // and 8 and fill the 12 bytes of VST3_STATE_SIZE, so another field needs a new size and
    // version.
    std::memcpy(bytes, "ZAV3", 4);
    put_u32(bytes + 4, VST3_STATE_VERSION);
    put_u32(bytes + 8, bypass ? 1u : 0u);
}

bool read_vst3_state(const unsigned char* bytes, std::int32_t size, bool& bypass) {
    // The size is tested first, and the short circuit keeps the later reads inside a buffer that
    // may hold fewer bytes. A switch word above 1 is refused, not taken as on.
    if (size != VST3_STATE_SIZE || std::memcmp(bytes, "ZAV3", 4) != 0 ||
        get_u32(bytes + 4) != VST3_STATE_VERSION || get_u32(bytes + 8) > 1)
        return false;
    // Assigned only once every test has passed, so the caller's value survives a failed read.
    bypass = get_u32(bytes + 8) == 1;
    return true;
}

// --- Processing ------------------------------------------------------------

namespace {

// The bypass parameter's queue in this block's changes, or null.
IParamValueQueue* bypass_queue(IParameterChanges* changes) {
    // A block may come without any changes; null then tells process_block that there are no
    // points.
    if (changes == nullptr)
        return nullptr;
    const int32 count = changes->getParameterCount();
    // The queues come in the host's order, so they are searched by identifier; the first match
    // wins.
    for (int32 i = 0; i < count; ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (queue != nullptr && queue->getParameterId() == VST3_PARAM_BYPASS)
            return queue;
    }
    return nullptr;
}

// Whether every sample of a channel is zero (either sign).
bool silent(const float* samples, int32 count) {
    // Negative zero compares equal to 0.0f and counts as silence, while a NaN compares unequal and
    // counts as sound. A count of zero gives true.
    for (int32 i = 0; i < count; ++i)
        if (samples[i] != 0.0f)
            return false;
    return true;
}

// One block: the frames between the switch's changes each in the state the
// host set for them, the encoder running through all of them.
tresult process_block(VST3_ENCODER& plugin, ProcessData& data) {
    // The switch's points cut the block into spans, and each span is encoded with one fixed bypass
    // state. The encoder and scratch carry on from span to span, so a cut doesn't restart the
    // stream.
    IParamValueQueue* queue = bypass_queue(data.inputParameterChanges);
    const int32 points = queue != nullptr ? queue->getPointCount() : 0;
    // The loop works on this local copy, and the member is written back once at the end.
    bool bypass = plugin.bypass.load(std::memory_order_relaxed) != 0;
    const int32 frames = data.numSamples;
    // A host may call with no frames or no buses just to deliver parameter changes. Then no buffer
    // is touched, but the points below are still applied.
    const bool audio = frames > 0 && data.numInputs > 0 && data.numOutputs > 0;
    // The bus layout matters only when there is audio. A mismatch returns before a sample is
    // written or the switch is changed.
    if (audio &&
        (data.symbolicSampleSize != kSample32 || data.inputs[0].numChannels != STREAM_CHANNELS ||
         data.outputs[0].numChannels != 2 || data.inputs[0].channelBuffers32 == nullptr ||
         data.outputs[0].channelBuffers32 == nullptr))
        return kResultFalse;
    const float* inputs[STREAM_CHANNELS];
    float* left = nullptr;
    float* right = nullptr;
    if (audio) {
        for (int c = 0; c < STREAM_CHANNELS; ++c)
            inputs[c] = data.inputs[0].channelBuffers32[c];
        left = data.outputs[0].channelBuffers32[0];
        right = data.outputs[0].channelBuffers32[1];
    }
    // Frames encoded so far. It never goes backwards, so no frame passes through the encoder
    // twice.
    int32 done = 0;
    // There is one pass more than there are points, for the frames after the last change. With 512
    // frames and points at 100 and 300, the passes encode 0 to 100, 100 to 300 and 300 to 512.
    for (int32 p = 0; p <= points; ++p) {
        // The frames up to the next change (or the end) in the state so far.
        int32 until = frames;
        ParamValue value = 0.0;
        if (p < points) {
            int32 offset = 0;
            // An unreadable point changes nothing, and its frames fall to the next pass because
            // done stays where it was.
            if (queue->getPoint(p, offset, value) != kResultOk)
                continue;
            // The offset is held between done and the block's end. With done at 100 and 512
            // frames, an offset of 50 becomes 100 and gives an empty span, and 900 becomes 512.
            until = offset < done ? done : (offset > frames ? frames : offset);
        }
        // Two points on the same frame leave an empty span between them; nothing is encoded for
        // it, and the later value wins.
        if (audio && until > done) {
            const float* part[STREAM_CHANNELS];
            for (int c = 0; c < STREAM_CHANNELS; ++c)
                part[c] = inputs[c] + done;
            encode_float_planes(plugin.encoder, plugin.scratch, part,
                                static_cast<std::uint32_t>(until - done), left + done, right + done,
                                bypass);
            done = until;
        }
        // Applied after the span is encoded, so the new state starts at the point's own frame and
        // not before it.
        if (p < points)
            bypass = switched_on(value);
    }
    // Relaxed order is enough because the flag stands alone: no other data is published through
    // it.
    plugin.bypass.store(bypass ? 1u : 0u, std::memory_order_relaxed);
    // Bit 0 stands for the left channel and bit 1 for the right, so 3 means both are silent. The
    // flags are assigned whole, which clears whatever the host left in them.
    if (audio)
        data.outputs[0].silenceFlags =
            (silent(left, frames) ? 1u : 0u) | (silent(right, frames) ? 2u : 0u);
    return kResultOk;
}

// --- The plug-in object ----------------------------------------------------

// INLINE_UID of the words the macro stands for.
#define ZAV_INLINE_UID(words) INLINE_UID(words)
// INLINE_UID takes four arguments, but the words arrive as one macro. The extra macro level
// expands them first, so that their commas split them into four.
constexpr TUID class_id = ZAV_INLINE_UID(ZAV_VST3_CID_WORDS);
constexpr TUID monitor_class_id = ZAV_INLINE_UID(ZAV_VST3_MONITOR_CID_WORDS);

class Encoder final : public PluginShell<Encoder> {
  public:
    Encoder() {
        // Every member that process or the controller reads gets its value here. The reference
        // count starts at one, so a new object already holds a reference for its creator.
        init_instance(plugin.encoder);
        plugin.bypass.store(0);
        plugin.controller_bypass = 0.0;
        plugin.references.store(1);
    }

    // IComponent
    tresult PLUGIN_API setActive(TBool state) override {
        // Only activation resets the encoder; deactivation leaves it as it is. The bypass switch
        // isn't part of the stream and keeps its value.
        if (state)
            init_instance(plugin.encoder);
        return kResultOk;
    }
    // The component's state, which the controller reads as well.
    tresult PLUGIN_API setState(IBStream* stream) override {
        // Read into a local first, so that a bad stream leaves both copies of the switch as they
        // were.
        bool bypass = false;
        if (!read_state(stream, bypass))
            return kResultFalse;
        // The processor and the controller keep separate copies of the switch, and both are set
        // from the one state.
        plugin.bypass.store(bypass ? 1u : 0u, std::memory_order_relaxed);
        plugin.controller_bypass = bypass ? 1.0 : 0.0;
        return kResultOk;
    }
    tresult PLUGIN_API getState(IBStream* stream) override {
        unsigned char bytes[VST3_STATE_SIZE];
        // What is saved is the processor's switch, not the controller's value, so automation that
        // process has applied is included.
        write_vst3_state(plugin.bypass.load(std::memory_order_relaxed) != 0, bytes);
        return write_state_bytes(stream, bytes, VST3_STATE_SIZE) ? kResultOk : kResultFalse;
    }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 input_count,
                                          SpeakerArrangement* outputs,
                                          int32 output_count) override {
        // The counts are tested before the arrays are indexed, so an empty list is never read. The
        // one accepted pair is also what getBusArrangement reports.
        const bool ours = input_count == 1 && output_count == 1 &&
                          inputs[0] == SpeakerArr::k61Cine && outputs[0] == SpeakerArr::kStereo;
        return ours ? kResultTrue : kResultFalse;
    }
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index,
                                         SpeakerArrangement& arrangement) override {
        if (index != 0 || (dir != kInput && dir != kOutput))
            return kInvalidArgument;
        arrangement = dir == kInput ? SpeakerArr::k61Cine : SpeakerArr::kStereo;
        return kResultOk;
    }
    uint32 PLUGIN_API getLatencySamples() override { return 0; }
    tresult PLUGIN_API process(ProcessData& data) override { return process_block(plugin, data); }
    uint32 PLUGIN_API getTailSamples() override { return kNoTail; }

    // IEditController
    tresult PLUGIN_API setComponentState(IBStream* stream) override {
        bool bypass = false;
        if (!read_state(stream, bypass))
            return kResultFalse;
        // The bytes are those setState takes, but only the controller's copy changes here.
        plugin.controller_bypass = bypass ? 1.0 : 0.0;
        return kResultOk;
    }
    int32 PLUGIN_API getParameterCount() override { return 1; }
    tresult PLUGIN_API getParameterInfo(int32 index, ParameterInfo& info) override {
        if (index != 0)
            return kInvalidArgument;
        info.id = VST3_PARAM_BYPASS;
        copy_text(info.title, "Bypass");
        copy_text(info.shortTitle, "Bypass");
        copy_text(info.units, "");
        // One step makes a two-state switch, in line with switched_on, which reduces each value to
        // on or off.
        info.stepCount = 1;
        info.defaultNormalizedValue = 0.0;
        info.unitId = kRootUnitId;
        info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
        return kResultOk;
    }
    tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue value,
                                             String128 text) override {
        if (id != VST3_PARAM_BYPASS)
            return kInvalidArgument;
        copy_text(text, switched_on(value) ? "On" : "Off");
        return kResultOk;
    }
    tresult PLUGIN_API getParamValueByString(ParamID id, TChar* text, ParamValue& value) override {
        if (id != VST3_PARAM_BYPASS || text == nullptr)
            return kInvalidArgument;
        return switch_from_text(text, value) ? kResultOk : kResultFalse;
    }
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID, ParamValue value) override {
        // Plain and normalized values are both 0 or 1 here, so the two conversions do the same and
        // needn't look at the identifier.
        return switched_on(value) ? 1.0 : 0.0;
    }
    ParamValue PLUGIN_API plainParamToNormalized(ParamID, ParamValue value) override {
        return switched_on(value) ? 1.0 : 0.0;
    }
    ParamValue PLUGIN_API getParamNormalized(ParamID id) override {
        return id == VST3_PARAM_BYPASS ? plugin.controller_bypass : 0.0;
    }
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override {
        if (id != VST3_PARAM_BYPASS)
            return kInvalidArgument;
        // Snapped to 0 or 1 so that the stored value is a clean switch state. process_block
        // doesn't read it: the processor's switch moves through the block's parameter changes or
        // setState.
        plugin.controller_bypass = switched_on(value) ? 1.0 : 0.0;
        return kResultOk;
    }

  private:
    // Gives the shell access to the private bus helpers and to plugin.
    friend class PluginShell<Encoder>;

    static int32 bus_channels(BusDirection dir) { return dir == kInput ? STREAM_CHANNELS : 2; }
    static const char* bus_name(BusDirection dir) {
        return dir == kInput ? "6.1 surround input" : "Matrix-encoded stereo output";
    }

    static bool read_state(IBStream* stream, bool& bypass) {
        // One byte more than the layout, so that a stream that is too long can show up as 13 bytes
        // and fail the size test in read_vst3_state.
        unsigned char bytes[VST3_STATE_SIZE + 1];
        int32 got = 0;
        return read_state_bytes(stream, bytes, sizeof bytes, got) &&
               read_vst3_state(bytes, got, bypass);
    }

    VST3_ENCODER plugin;
};

// --- The factory -----------------------------------------------------------

constexpr char vendor[] = "zavostrel";
// The module's two classes: the encoder and its monitor.
struct CLASS {
    // A TUID is an array, so the row refers to the constant instead of copying it; the constants
    // have static storage and outlive the table.
    const TUID& cid;
    const char* name;
};
// A row's position is the class index that the host passes to getClassInfo and getClassInfo2.
const CLASS classes[] = {
    {class_id, "Ostrel Halvane 6.1 Matrix Filter"},
    {monitor_class_id, "Ostrel Halvane 6.1 Matrix Monitor"},
};
// Taken from the table, so a new row is announced by itself; createInstance still needs its own
// branch for it.
constexpr int32 class_count = sizeof classes / sizeof classes[0];

class Factory final : public IPluginFactory2 {
  public:
    // Each macro returns on a match, so the end is reached only for an unknown interface. All
    // three identifiers lead to the same IPluginFactory2 pointer, as the interfaces form one line
    // of inheritance.
    tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
        QUERY_INTERFACE(interface_id, obj, FUnknown::iid, IPluginFactory2)
        QUERY_INTERFACE(interface_id, obj, IPluginFactory::iid, IPluginFactory2)
        QUERY_INTERFACE(interface_id, obj, IPluginFactory2::iid, IPluginFactory2)
        *obj = nullptr;
        return kNoInterface;
    }
    // The factory lives as long as the module.
    uint32 PLUGIN_API addRef() override { return 1; }
    // The count is constant, so no number of releases can delete the static object.
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
        if (info == nullptr)
            return kInvalidArgument;
        *info = PFactoryInfo(vendor, "", "", PFactoryInfo::kUnicode);
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return class_count; }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
        // The index comes from the host and is checked at both ends before it reaches the table.
        if (index < 0 || index >= class_count || info == nullptr)
            return kInvalidArgument;
        *info = PClassInfo(classes[index].cid, PClassInfo::kManyInstances, kVstAudioEffectClass,
                           classes[index].name);
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
        if (index < 0 || index >= class_count || info == nullptr)
            return kInvalidArgument;
        *info = PClassInfo2(classes[index].cid, PClassInfo::kManyInstances, kVstAudioEffectClass,
                            classes[index].name, 0, PlugType::kFxSpatial, vendor, ZAV_VERSION,
                            kVstVersionString);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(FIDString cid, FIDString interface_id, void** obj) override {
        // Checked before anything else because the next step clears the result through this
        // pointer; later failures then leave the caller with null.
        if (obj == nullptr)
            return kInvalidArgument;
        *obj = nullptr;
        if (cid == nullptr || interface_id == nullptr)
            return kNoInterface;
        // The monitor's class is local to its own source file, so creation goes through that
        // file's function.
        if (FUnknownPrivate::iidEqual(cid, monitor_class_id))
            return vst3_create_monitor(interface_id, obj);
        if (!FUnknownPrivate::iidEqual(cid, class_id))
            return kNoInterface;
        return create_instance<Encoder>(interface_id, obj);
    }
};

Factory factory;

} // namespace

// --- The module's exports --------------------------------------------------

extern "C" {

SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory() {
    // Each call hands out the same object, and no reference is taken because its count is fixed.
    return &factory;
}

// Nothing to set up or tear down: the factory is static data.
#if SMTG_OS_WINDOWS
SMTG_EXPORT_SYMBOL bool InitDll() {
    return true;
}
SMTG_EXPORT_SYMBOL bool ExitDll() {
    return true;
}
#else
SMTG_EXPORT_SYMBOL bool ModuleEntry(void*) {
    return true;
}
SMTG_EXPORT_SYMBOL bool ModuleExit() {
    return true;
}
#endif
}
