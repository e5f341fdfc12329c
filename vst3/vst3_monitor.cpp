// SPDX-License-Identifier: Zlib
// The monitor's VST3 shell over VST3_MONITOR: one object is the component,
// its audio processor and its edit controller, as the encoder's is.
#include "vst3_monitor.h"

#include <bit>
#include <cstdio>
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

#include "fp_environment.h"
#include "vst3_shell.h"
#include "vst3_support.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

// The output arrangements' channels are the decoder's, in its order.
static_assert(std::popcount(SpeakerArr::k61Cine) == MONITOR_6_1);
// Together with the 6.1 check, this lets plugin.layout serve both as the choice of layout and as
// the number of output channels.
static_assert(std::popcount(SpeakerArr::k51) == MONITOR_5_1);
// The 6.1 speakers below Cs are exactly the 5.1 set, so 5.1 is the first six channels of 6.1 and a
// channel index means the same speaker in both.
static_assert((SpeakerArr::k61Cine & (kSpeakerCs - 1)) == SpeakerArr::k51);
static_assert(SpeakerArr::k51 ==
              (kSpeakerL | kSpeakerR | kSpeakerC | kSpeakerLfe | kSpeakerLs | kSpeakerRs));

// --- The state bytes -------------------------------------------------------

void write_vst3_monitor_state(bool bypass, bool passive, unsigned char* bytes) {
    // The tag differs from the encoder's "ZAV3", so neither class accepts the other's state. The
    // fields at 0, 4, 8 and 12 make 16 bytes.
    std::memcpy(bytes, "ZAVM", 4);
    put_u32(bytes + 4, VST3_MONITOR_STATE_VERSION);
    put_u32(bytes + 8, bypass ? 1u : 0u);
    put_u32(bytes + 12, passive ? 1u : 0u);
}

bool read_vst3_monitor_state(const unsigned char* bytes, std::int32_t size, bool& bypass,
                             bool& passive) {
    // Size comes first to keep the reads in bounds, and both switch words are checked before
    // either result is assigned, so a bad state never sets just one switch.
    if (size != VST3_MONITOR_STATE_SIZE || std::memcmp(bytes, "ZAVM", 4) != 0 ||
        get_u32(bytes + 4) != VST3_MONITOR_STATE_VERSION || get_u32(bytes + 8) > 1 ||
        get_u32(bytes + 12) > 1)
        return false;
    bypass = get_u32(bytes + 8) == 1;
    passive = get_u32(bytes + 12) == 1;
    return true;
}

// --- Processing ------------------------------------------------------------

namespace {

// One switch's points in a block's changes, and the next one to take.
struct SWITCH_POINTS {
    // The defaults describe a switch without changes: with a count of zero, next_offset never
    // touches the null queue.
    IParamValueQueue* queue = nullptr;
    int32 count = 0;
    int32 next = 0;
};

// Called once per switch and block. The returned cursor starts at the first point and is moved on
// by next_offset and process_block.
SWITCH_POINTS switch_points(IParameterChanges* changes, ParamID id) {
    SWITCH_POINTS points;
    if (changes == nullptr)
        return points;
    const int32 count = changes->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (queue != nullptr && queue->getParameterId() == id) {
            points.queue = queue;
            // The first queue with the identifier wins; a null queue is passed over.
            points.count = queue->getPointCount();
            return points;
        }
    }
    return points;
}

// The offset of the next point, clamped to [from, frames], with its value;
// -1 when none is left.
int32 next_offset(SWITCH_POINTS& points, int32 from, int32 frames, ParamValue& value) {
    // Only unreadable points are stepped over here. A readable one stays current, so asking again
    // gives the same point until process_block applies it and moves next on.
    for (; points.next < points.count; ++points.next) {
        int32 offset = 0;
        // With from at 100 and 512 frames, an offset of 50 becomes 100 and one of 600 becomes 512,
        // so process_block never moves backwards or past the buffers.
        if (points.queue->getPoint(points.next, offset, value) == kResultOk)
            return offset < from ? from : (offset > frames ? frames : offset);
    }
    // No clash with a real offset, since from is never below zero.
    return -1;
}

// Zero of either sign counts as silence and a NaN doesn't; an empty range is silent.
bool silent(const float* samples, int32 count) {
    for (int32 i = 0; i < count; ++i)
        if (samples[i] != 0.0f)
            return false;
    return true;
}

// The display's values at the block's last frame, to the host.
void report_steering(const VST3_MONITOR& plugin, ProcessData& data) {
    // The host needn't supply a place for output changes; the display values are then dropped for
    // this block.
    if (data.outputParameterChanges == nullptr)
        return;
    const MONITOR_STEERING steering = monitor_steering(plugin.monitor);
    // Offsets count from zero, so a block of 512 frames reports at 511.
    const int32 at = data.numSamples > 0 ? data.numSamples - 1 : 0;
    // Values travel to the host normalized. The angle is mapped from -180 to 180 degrees onto 0 to
    // 1, so 0 degrees is sent as 0.5 and 90 as 0.75; plain_value undoes this. The dominance is
    // sent as it stands.
    const struct {
        ParamID id;
        ParamValue value;
    } values[] = {{VST3_MONITOR_DIRECTION, (steering.angle + 180.0) / 360.0},
                  {VST3_MONITOR_DOMINANCE, steering.dominance}};
    for (const auto& v : values) {
        int32 index = 0;
        // The host may decline a queue, and that value is then skipped. Afterwards index only
        // receives the new point's position.
        IParamValueQueue* queue = data.outputParameterChanges->addParameterData(v.id, index);
        if (queue != nullptr)
            queue->addPoint(at, v.value, index);
    }
}

// One block: the frames between the switches' changes each in the state the
// host set for them, the decoder running through all of them.
tresult process_block(VST3_MONITOR& plugin, ProcessData& data) {
    // Two switches can change within a block, so their point lists are merged: each pass decodes
    // up to the nearest change of either, then applies it. The decoder keeps its state from pass
    // to pass.
    const int32 frames = data.numSamples;
    const bool audio = frames > 0 && data.numInputs > 0 && data.numOutputs > 0;
    // The output must have the channel count agreed in setBusArrangements, because the loops below
    // index the host's channel pointers up to plugin.layout. Without audio the checks are skipped
    // and the switches still follow their points.
    if (audio &&
        (data.symbolicSampleSize != kSample32 || data.inputs[0].numChannels != 2 ||
         data.outputs[0].numChannels != plugin.layout ||
         data.inputs[0].channelBuffers32 == nullptr || data.outputs[0].channelBuffers32 == nullptr))
        return kResultFalse;
    SWITCH_POINTS bypass_points = switch_points(data.inputParameterChanges, VST3_MONITOR_BYPASS);
    SWITCH_POINTS passive_points = switch_points(data.inputParameterChanges, VST3_MONITOR_PASSIVE);
    bool bypass = plugin.bypass.load(std::memory_order_relaxed) != 0;
    bool passive = plugin.passive.load(std::memory_order_relaxed) != 0;
    // Declared outside the loop, so one scope spans all the run_monitor calls of the block and
    // ends when the function returns.
    ENCODER_FP_SCOPE fp;
    // The loop ends because each pass either breaks or moves at least one cursor on. With 512
    // frames, bypass at 100 and passive at 300, it decodes 0 to 100, 100 to 300 and 300 to 512.
    for (int32 done = 0;;) {
        // The frames up to the next change of either switch, in the state so
        // far; then that change.
        ParamValue bypass_value = 0.0, passive_value = 0.0;
        // Both cursors are asked again on each pass with done as the lower limit, so a point that
        // waited in the last pass is found again here.
        const int32 bypass_at = next_offset(bypass_points, done, frames, bypass_value);
        const int32 passive_at = next_offset(passive_points, done, frames, passive_value);
        // The nearer of the two offsets, the remaining one if a switch has no points left, or the
        // block's end if neither has.
        const int32 until = bypass_at < 0    ? (passive_at < 0 ? frames : passive_at)
                            : passive_at < 0 ? bypass_at
                                             : (bypass_at < passive_at ? bypass_at : passive_at);
        // Changes on the same frame, or at frame 0, leave nothing to decode between them.
        if (audio && until > done) {
            float* out[DECODED_CHANNELS];
            // Only the first plugin.layout pointers are set; the layout is passed along with them
            // so that the rest need not be read.
            for (int c = 0; c < plugin.layout; ++c)
                out[c] = data.outputs[0].channelBuffers32[c] + done;
            run_monitor(plugin.monitor, data.inputs[0].channelBuffers32[0] + done,
                        data.inputs[0].channelBuffers32[1] + done, out, plugin.layout,
                        passive ? DECODE_PASSIVE : DECODE_ACTIVE, bypass, until - done);
        }
        // Moves on even without audio, so that a call that only carries parameters works through
        // its points in the same way.
        done = until;
        // Both lists are empty, so the pass just made was the block's tail and there is no change
        // left to apply.
        if (bypass_at < 0 && passive_at < 0)
            break;
        // A switch whose point lies later keeps it for a coming pass. If both points fall on the
        // same frame, both are applied now. An empty list's -1 can't match, as until is never
        // negative.
        if (bypass_at == until) {
            bypass = switched_on(bypass_value);
            ++bypass_points.next;
        }
        if (passive_at == until) {
            passive = switched_on(passive_value);
            ++passive_points.next;
        }
    }
    // Kept for the next block and for getState. The flags are independent values that guard no
    // other data, so relaxed order is enough.
    plugin.bypass.store(bypass ? 1u : 0u, std::memory_order_relaxed);
    plugin.passive.store(passive ? 1u : 0u, std::memory_order_relaxed);
    if (audio) {
        // One bit per output channel: if only channel 3 is silent, the flags are 8. The shifted
        // one is 64 bits wide to match the type of the host's field.
        std::uint64_t flags = 0;
        for (int c = 0; c < plugin.layout; ++c)
            if (silent(data.outputs[0].channelBuffers32[c], frames))
                flags |= std::uint64_t{1} << c;
        data.outputs[0].silenceFlags = flags;
        // Sent after the last span is decoded, so the steering is that of the block's end; a call
        // without audio reports nothing.
        report_steering(plugin, data);
    }
    return kResultOk;
}

// --- The parameters --------------------------------------------------------

struct PARAMETER {
    const char* title;
    const char* short_title;
    const char* units;
    // 1 for a two-state switch, 0 for a continuous value.
    int32 step_count;
    ParamValue default_value;
    int32 flags;
};

// A row's index is its parameter identifier, since getParameterInfo hands the index out as the id.
// The rows must therefore stay in the order of the VST3_MONITOR_ constants. The direction's
// default of 0.5 is 0 degrees.
constexpr PARAMETER parameters[VST3_MONITOR_PARAMS] = {
    {"Bypass", "Bypass", "", 1, 0.0, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass},
    {"Passive", "Passive", "", 1, 0.0, ParameterInfo::kCanAutomate},
    {"Steering direction", "Direction", "deg", 0, 0.5, ParameterInfo::kIsReadOnly},
    {"Steering dominance", "Dominance", "", 0, 0.0, ParameterInfo::kIsReadOnly},
};

// A parameter's plain value: a switch's 0 or 1, the direction's degrees, the
// dominance itself.
ParamValue plain_value(ParamID id, ParamValue normalized) {
    if (id == VST3_MONITOR_BYPASS || id == VST3_MONITOR_PASSIVE)
        return switched_on(normalized) ? 1.0 : 0.0;
    // 0 gives -180 degrees, 0.5 gives 0 and 0.75 gives 90, the reverse of what report_steering
    // sends.
    if (id == VST3_MONITOR_DIRECTION)
        return normalized * 360.0 - 180.0;
    return normalized;
}

// The inverse of plain_value: 90 degrees gives 270 / 360, or 0.75. Switches are snapped to 0 or 1
// in both directions.
ParamValue normalized_value(ParamID id, ParamValue plain) {
    if (id == VST3_MONITOR_BYPASS || id == VST3_MONITOR_PASSIVE)
        return switched_on(plain) ? 1.0 : 0.0;
    if (id == VST3_MONITOR_DIRECTION)
        return (plain + 180.0) / 360.0;
    return plain;
}

// --- The plug-in object ----------------------------------------------------

class Monitor final : public PluginShell<Monitor> {
  public:
    Monitor() {
        init_monitor(plugin.monitor);
        // 6.1 holds until the host agrees on another arrangement, so the bus queries have a valid
        // answer from the start.
        plugin.layout = MONITOR_6_1;
        plugin.bypass.store(0);
        plugin.passive.store(0);
        // The controller's values start from the same table that getParameterInfo reports, so the
        // two can't drift apart.
        for (int p = 0; p < VST3_MONITOR_PARAMS; ++p)
            plugin.controller[p] = parameters[p].default_value;
        plugin.references.store(1);
    }

    // IComponent
    tresult PLUGIN_API setActive(TBool state) override {
        // Starting afresh happens on activation alone; the layout and the switches are left as
        // they were.
        if (state)
            init_monitor(plugin.monitor);
        return kResultOk;
    }
    // The component's state, which the controller reads as well.
    tresult PLUGIN_API setState(IBStream* stream) override {
        // Locals take the values first, so a refused stream changes neither switch. This sets the
        // processor's side; setComponentState reads the same layout for the controller.
        bool bypass = false, passive = false;
        if (!read_state(stream, bypass, passive))
            return kResultFalse;
        plugin.bypass.store(bypass ? 1u : 0u, std::memory_order_relaxed);
        plugin.passive.store(passive ? 1u : 0u, std::memory_order_relaxed);
        return kResultOk;
    }
    tresult PLUGIN_API getState(IBStream* stream) override {
        unsigned char bytes[VST3_MONITOR_STATE_SIZE];
        // The processor's switches are saved as the last block or setState left them. The steering
        // values describe passing audio and aren't part of the state.
        write_vst3_monitor_state(plugin.bypass.load(std::memory_order_relaxed) != 0,
                                 plugin.passive.load(std::memory_order_relaxed) != 0, bytes);
        return write_state_bytes(stream, bytes, VST3_MONITOR_STATE_SIZE) ? kResultOk : kResultFalse;
    }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 input_count,
                                          SpeakerArrangement* outputs,
                                          int32 output_count) override {
        // The counts are tested before the arrays are read. A refused request leaves the current
        // layout in place, so getBusArrangement still reports the one in force.
        if (input_count != 1 || output_count != 1 || inputs[0] != SpeakerArr::kStereo ||
            (outputs[0] != SpeakerArr::k61Cine && outputs[0] != SpeakerArr::k51))
            return kResultFalse;
        // This one value decides the channel count process_block demands, the bus name and the
        // reported arrangement.
        plugin.layout = outputs[0] == SpeakerArr::k51 ? MONITOR_5_1 : MONITOR_6_1;
        return kResultTrue;
    }
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index,
                                         SpeakerArrangement& arrangement) override {
        if (index != 0 || (dir != kInput && dir != kOutput))
            return kInvalidArgument;
        arrangement = dir == kInput                  ? SpeakerArr::kStereo
                      : plugin.layout == MONITOR_5_1 ? SpeakerArr::k51
                                                     : SpeakerArr::k61Cine;
        return kResultOk;
    }
    // The same figure for either layout and any switch setting, so automating a switch never
    // changes the latency the host compensates for.
    uint32 PLUGIN_API getLatencySamples() override { return DECODER_LATENCY; }
    tresult PLUGIN_API process(ProcessData& data) override { return process_block(plugin, data); }
    // After the input stops, the output runs on for the latency and one
    // more window's overlap.
    uint32 PLUGIN_API getTailSamples() override { return 2 * DECODER_LATENCY; }

    // IEditController
    tresult PLUGIN_API setComponentState(IBStream* stream) override {
        bool bypass = false, passive = false;
        if (!read_state(stream, bypass, passive))
            return kResultFalse;
        // Only the two switches are restored; the direction and dominance entries keep what the
        // host last set.
        plugin.controller[VST3_MONITOR_BYPASS] = bypass ? 1.0 : 0.0;
        plugin.controller[VST3_MONITOR_PASSIVE] = passive ? 1.0 : 0.0;
        return kResultOk;
    }
    int32 PLUGIN_API getParameterCount() override { return VST3_MONITOR_PARAMS; }
    tresult PLUGIN_API getParameterInfo(int32 index, ParameterInfo& info) override {
        if (index < 0 || index >= VST3_MONITOR_PARAMS)
            return kInvalidArgument;
        const PARAMETER& p = parameters[index];
        info.id = static_cast<ParamID>(index);
        copy_text(info.title, p.title);
        copy_text(info.shortTitle, p.short_title);
        copy_text(info.units, p.units);
        info.stepCount = p.step_count;
        info.defaultNormalizedValue = p.default_value;
        info.unitId = kRootUnitId;
        info.flags = p.flags;
        return kResultOk;
    }
    tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue value,
                                             String128 text) override {
        // ParamID is unsigned, so the upper bound alone keeps the identifier within the table.
        if (id >= static_cast<ParamID>(VST3_MONITOR_PARAMS))
            return kInvalidArgument;
        if (id == VST3_MONITOR_BYPASS || id == VST3_MONITOR_PASSIVE) {
            copy_text(text, switched_on(value) ? "On" : "Off");
            return kResultOk;
        }
        char digits[32];
        // The direction is shown in whole degrees and the dominance with two decimals: 0.75 reads
        // "90" for the one and "0.75" for the other. The unit isn't added, as getParameterInfo
        // supplies it.
        std::snprintf(digits, sizeof digits, id == VST3_MONITOR_DIRECTION ? "%.0f" : "%.2f",
                      plain_value(id, value));
        copy_text(text, digits);
        return kResultOk;
    }
    tresult PLUGIN_API getParamValueByString(ParamID id, TChar* text, ParamValue& value) override {
        // Text can set the switches only. A known display parameter gives kResultFalse, while an
        // unknown identifier or null text gives kInvalidArgument.
        if ((id != VST3_MONITOR_BYPASS && id != VST3_MONITOR_PASSIVE) || text == nullptr)
            return id < static_cast<ParamID>(VST3_MONITOR_PARAMS) && text != nullptr
                       ? kResultFalse
                       : kInvalidArgument;
        return switch_from_text(text, value) ? kResultOk : kResultFalse;
    }
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID id, ParamValue value) override {
        return plain_value(id, value);
    }
    ParamValue PLUGIN_API plainParamToNormalized(ParamID id, ParamValue value) override {
        return normalized_value(id, value);
    }
    ParamValue PLUGIN_API getParamNormalized(ParamID id) override {
        // The identifier indexes the array directly, so an unknown one is answered with 0.0 before
        // it can reach it.
        return id < static_cast<ParamID>(VST3_MONITOR_PARAMS) ? plugin.controller[id] : 0.0;
    }
    // The host hands the controller the switches it set and the display's
    // values the processor sent.
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override {
        // Written as a negated range test so that a NaN, which fails every comparison, is refused
        // as well.
        if (id >= static_cast<ParamID>(VST3_MONITOR_PARAMS) || !(value >= 0.0 && value <= 1.0))
            return kInvalidArgument;
        // Switches are snapped to 0 or 1, and the display's values are stored as they came, still
        // normalized. None of this reaches process_block, which takes the switches from the
        // block's changes.
        plugin.controller[id] = id == VST3_MONITOR_BYPASS || id == VST3_MONITOR_PASSIVE
                                    ? normalized_value(id, value)
                                    : value;
        return kResultOk;
    }

  private:
    friend class PluginShell<Monitor>;

    // Not static, unlike the encoder's, because the output's width follows the agreed layout.
    int32 bus_channels(BusDirection dir) const { return dir == kInput ? 2 : plugin.layout; }
    const char* bus_name(BusDirection dir) const {
        return dir == kInput                  ? "Matrix-encoded stereo input"
               : plugin.layout == MONITOR_5_1 ? "Decoded 5.1 output"
                                              : "Decoded 6.1 output";
    }

    static bool read_state(IBStream* stream, bool& bypass, bool& passive) {
        // The spare byte lets a stream longer than 16 bytes show up as 17 and fail the size test.
        unsigned char bytes[VST3_MONITOR_STATE_SIZE + 1];
        int32 got = 0;
        return read_state_bytes(stream, bytes, sizeof bytes, got) &&
               read_vst3_monitor_state(bytes, got, bypass, passive);
    }

    VST3_MONITOR plugin;
};

} // namespace

// Monitor is local to this file, so the factory creates it through this function, which passes on
// the result and the interface pointer unchanged.
tresult vst3_create_monitor(FIDString interface_id, void** obj) {
    return create_instance<Monitor>(interface_id, obj);
}
