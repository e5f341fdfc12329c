// SPDX-License-Identifier: Zlib
// A VST3 host of the project's own, doing what every host does: load the
// module from its bundle, call its entry, read the factory, create the
// component, initialize it with a host context, set the bus arrangements,
// set up processing, activate, process, save and restore state, deactivate,
// terminate and unload. Every output sample is compared with the committed
// vector output, natively and (the same source built for Windows) with the
// Windows bundle under Wine.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fp_environment.h"
#include "fp_test_environments.h"
#include "matrix_decoder.h"
#include "mix_block.h"
#include "separation.h"
#include "vector_file.h"
#include "vst3_encoder.h"
#include "vst3_monitor.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Steinberg::Vst {
DEF_CLASS_IID(IComponent)
DEF_CLASS_IID(IAudioProcessor)
DEF_CLASS_IID(IEditController)
DEF_CLASS_IID(IHostApplication)
} // namespace Steinberg::Vst

namespace {

// Index of the first element where the two differ (bit for bit), or their
// common size.
std::size_t first_difference(const std::vector<float>& a, const std::vector<float>& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && std::memcmp(&a[i], &b[i], sizeof a[i]) == 0)
        ++i;
    return i;
}

// --- What the host hands the plug-in ----------------------------------------

// The host context initialize receives.
class HostApplication final : public IHostApplication {
  public:
    tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
        QUERY_INTERFACE(interface_id, obj, FUnknown::iid, IHostApplication)
        QUERY_INTERFACE(interface_id, obj, IHostApplication::iid, IHostApplication)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API getName(String128 name) override {
        const char text[] = "zavostrel test host";
        for (std::size_t i = 0; i < sizeof text; ++i)
            name[i] = static_cast<TChar>(text[i]);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override {
        *obj = nullptr;
        return kResultFalse;
    }
};

// A stream in memory, for getState and setState.
class MemoryStream final : public IBStream {
  public:
    std::vector<unsigned char> bytes;
    std::size_t at = 0;

    tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
        QUERY_INTERFACE(interface_id, obj, FUnknown::iid, IBStream)
        QUERY_INTERFACE(interface_id, obj, IBStream::iid, IBStream)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API read(void* buffer, int32 count, int32* done) override {
        const std::size_t n = std::min(bytes.size() - at, static_cast<std::size_t>(count));
        if (n > 0)
            std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        if (done != nullptr)
            *done = static_cast<int32>(n);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 count, int32* done) override {
        if (bytes.size() < at + count)
            bytes.resize(at + count);
        std::memcpy(bytes.data() + at, buffer, count);
        at += count;
        if (done != nullptr)
            *done = count;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? at : bytes.size();
        at = static_cast<std::size_t>(base + pos);
        if (result != nullptr)
            *result = static_cast<int64>(at);
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* pos) override {
        *pos = static_cast<int64>(at);
        return kResultOk;
    }
};

// A block's parameter changes, as a host gives them in and takes them out:
// any number of queues, one a parameter.
class Changes final : public IParameterChanges {
  public:
    class Queue final : public IParamValueQueue {
      public:
        ParamID id = 0;
        std::vector<std::pair<int32, ParamValue>> points;

        tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
            *obj = nullptr;
            return kNoInterface;
        }
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
        ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
        tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override {
            if (index < 0 || index >= getPointCount())
                return kResultFalse;
            offset = points[index].first;
            value = points[index].second;
            return kResultOk;
        }
        tresult PLUGIN_API addPoint(int32 offset, ParamValue value, int32& index) override {
            index = getPointCount();
            points.emplace_back(offset, value);
            return kResultOk;
        }
    };
    std::vector<Queue> queues;

    Changes() { queues.reserve(8); }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override {
        return index >= 0 && index < getParameterCount() ? &queues[index] : nullptr;
    }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override {
        for (index = 0; index < getParameterCount(); ++index)
            if (queues[index].id == id)
                return &queues[index];
        queues.emplace_back();
        queues.back().id = id;
        return &queues.back();
    }
    // A point of a parameter's, in its queue (made on its first point).
    void add(ParamID id, int32 offset, ParamValue value) {
        int32 index = 0;
        addParameterData(id, index)->addPoint(offset, value, index);
    }
    // The last value of a parameter's points, or -1.
    ParamValue last(ParamID id) const {
        for (const Queue& q : queues)
            if (q.id == id && !q.points.empty())
                return q.points.back().second;
        return -1.0;
    }
};

HostApplication host_context;

// --- The module ---------------------------------------------------------------

using FACTORY_ENTRY = IPluginFactory*(PLUGIN_API*)();

std::string bundle_path() {
    const char* chosen = std::getenv("ZAV_TEST_VST3_BUNDLE");
    return chosen != nullptr && *chosen != '\0' ? chosen : ZAV_VST3_BUNDLE;
}

// The bundle's moduleinfo.json, or nothing if it cannot be read.
std::string module_info() {
    std::FILE* file =
        std::fopen((bundle_path() + "/Contents/Resources/moduleinfo.json").c_str(), "rb");
    if (file == nullptr)
        return {};
    std::string json(1 << 16, '\0');
    json.resize(std::fread(json.data(), 1, json.size(), file));
    std::fclose(file);
    return json;
}

#ifdef _WIN32
void* open_module(const std::string& bundle, std::string& error) {
    std::string path = bundle + "/" ZAV_VST3_BINARY;
    std::replace(path.begin(), path.end(), '/', '\\');
    void* module = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (module == nullptr)
        error = path + ": LoadLibrary error " + std::to_string(GetLastError());
    return module;
}
void* entry(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
bool call_module_entry(void* module) {
    auto init = reinterpret_cast<bool (*)()>(entry(module, "InitDll"));
    return init != nullptr && init();
}
bool call_module_exit(void* module) {
    auto exit = reinterpret_cast<bool (*)()>(entry(module, "ExitDll"));
    return exit != nullptr && exit();
}
void close_module(void* module) {
    FreeLibrary(static_cast<HMODULE>(module));
}
#else
void* open_module(const std::string& bundle, std::string& error) {
    const std::string path = bundle + "/" ZAV_VST3_BINARY;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        error = dlerror();
    return module;
}
void* entry(void* module, const char* name) {
    return dlsym(module, name);
}
bool call_module_entry(void* module) {
    auto init = reinterpret_cast<bool (*)(void*)>(entry(module, "ModuleEntry"));
    return init != nullptr && init(module);
}
bool call_module_exit(void* module) {
    auto exit = reinterpret_cast<bool (*)()>(entry(module, "ModuleExit"));
    return exit != nullptr && exit();
}
void close_module(void* module) {
    dlclose(module);
}
#endif

// The module, loaded and entered once; its factory and the vector input.
struct MODULE {
    void* handle = nullptr;
    IPluginFactory* factory = nullptr;
    TUID cid = {};
    TUID monitor_cid = {};
    std::vector<float> planes[STREAM_CHANNELS];
    std::vector<std::int16_t> committed; // vectors/mix_output.raw, interleaved
    std::vector<float> left, right;      // the encoder's float results for the planes
};

class Vst3Host : public testing::Test {
  protected:
    // The shared state, built by the first test that runs. A failure there
    // fails that test (gtest would only skip the tests of a failed
    // SetUpTestSuite, and ctest count them as passed).
    void SetUp() override {
        if (!ready) {
            prepare();
            ready = !HasFailure();
        }
        ASSERT_TRUE(ready);
    }

    static void prepare() {
        std::string error;
        module.handle = open_module(bundle_path(), error);
        ASSERT_NE(module.handle, nullptr) << error;
        ASSERT_TRUE(call_module_entry(module.handle));
        auto get_factory =
            reinterpret_cast<FACTORY_ENTRY>(entry(module.handle, "GetPluginFactory"));
        ASSERT_NE(get_factory, nullptr);
        module.factory = get_factory();
        ASSERT_NE(module.factory, nullptr);
        ASSERT_EQ(module.factory->countClasses(), 2);
        PClassInfo info;
        ASSERT_EQ(module.factory->getClassInfo(0, &info), kResultOk);
        std::memcpy(module.cid, info.cid, sizeof(TUID));
        ASSERT_EQ(module.factory->getClassInfo(1, &info), kResultOk);
        std::memcpy(module.monitor_cid, info.cid, sizeof(TUID));

        // The vector input as float planes (x = s * 2^-26, exact in single),
        // and the frame loop's float results for the mix samples they stand
        // for, straight through encode_frame.
        const std::vector<std::int32_t> input =
            read_vector_file<std::int32_t>("mix_input.raw", VECTOR_FRAMES * STREAM_CHANNELS);
        ASSERT_FALSE(input.empty());
        module.committed = read_vector_file<std::int16_t>("mix_output.raw", 2 * VECTOR_FRAMES);
        ASSERT_FALSE(module.committed.empty());
        std::vector<std::int32_t> split[4];
        split[0].resize(2 * VECTOR_FRAMES);
        split[1].resize(2 * VECTOR_FRAMES);
        split[2].resize(2 * VECTOR_FRAMES);
        split[3].resize(VECTOR_FRAMES);
        for (int c = 0; c < STREAM_CHANNELS; ++c)
            module.planes[c].resize(VECTOR_FRAMES);
        for (std::int64_t i = 0; i < VECTOR_FRAMES; ++i)
            for (int c = 0; c < STREAM_CHANNELS; ++c)
                module.planes[c][i] = static_cast<float>(input[STREAM_CHANNELS * i + c]) * 0x1p-26f;
        split_stream(input.data(), static_cast<std::int32_t>(VECTOR_FRAMES), split[0].data(),
                     split[1].data(), split[2].data(), split[3].data());
        module.left.resize(VECTOR_FRAMES);
        module.right.resize(VECTOR_FRAMES);
        ENCODER_INSTANCE reference;
        init_instance(reference);
        {
            ENCODER_FP_SCOPE fp;
            encode_mix_block_float_reference(
                reference.context,
                {split[0].data(), split[1].data(), split[2].data(), split[3].data()},
                static_cast<std::int32_t>(VECTOR_FRAMES), module.left.data(), module.right.data());
        }
    }

    // Each suite (the encoder's, the monitor's) loads the module afresh and
    // unloads it at its end, as a host that rescans does.
    static void TearDownTestSuite() {
        if (module.handle != nullptr) {
            EXPECT_TRUE(call_module_exit(module.handle));
            close_module(module.handle);
        }
        module = MODULE{};
        ready = false;
    }

    // One created and initialized plug-in with its three interfaces.
    struct PLUGIN {
        IComponent* component = nullptr;
        IAudioProcessor* processor = nullptr;
        IEditController* controller = nullptr;
    };

    // An instance of the class cid, initialized, with its three interfaces.
    static PLUGIN create_class(const TUID& cid) {
        PLUGIN p;
        void* obj = nullptr;
        EXPECT_EQ(module.factory->createInstance(cid, IComponent::iid, &obj), kResultOk);
        p.component = static_cast<IComponent*>(obj);
        if (p.component == nullptr)
            return p;
        EXPECT_EQ(p.component->initialize(&host_context), kResultOk);
        EXPECT_EQ(p.component->queryInterface(IAudioProcessor::iid, &obj), kResultOk);
        p.processor = static_cast<IAudioProcessor*>(obj);
        EXPECT_EQ(p.component->queryInterface(IEditController::iid, &obj), kResultOk);
        p.controller = static_cast<IEditController*>(obj);
        return p;
    }

    static PLUGIN create() {
        PLUGIN p = create_class(module.cid);
        // No separate controller class: the component is its own.
        TUID controller_cid;
        if (p.component != nullptr) {
            EXPECT_NE(p.component->getControllerClassId(controller_cid), kResultOk);
        }
        return p;
    }

    // The arrangements, setupProcessing and activation of a created plug-in,
    // as a host prepares one for playback.
    static PLUGIN prepare_for_playback(PLUGIN p, SpeakerArrangement in, SpeakerArrangement out,
                                       double rate, std::int32_t max_block) {
        EXPECT_EQ(p.processor->setBusArrangements(&in, 1, &out, 1), kResultTrue);
        ProcessSetup setup{kRealtime, kSample32, max_block, rate};
        EXPECT_EQ(p.processor->setupProcessing(setup), kResultOk);
        EXPECT_EQ(p.component->activateBus(kAudio, kInput, 0, true), kResultTrue);
        EXPECT_EQ(p.component->activateBus(kAudio, kOutput, 0, true), kResultTrue);
        EXPECT_EQ(p.component->setActive(true), kResultOk);
        EXPECT_EQ(p.processor->setProcessing(true), kResultOk);
        return p;
    }

    // The encoder created and prepared for playback.
    static PLUGIN start(double rate = 48000.0, std::int32_t max_block = 4096) {
        return prepare_for_playback(create(), SpeakerArr::k61Cine, SpeakerArr::kStereo, rate,
                                    max_block);
    }

    static void stop(PLUGIN& p) {
        EXPECT_EQ(p.processor->setProcessing(false), kResultOk);
        EXPECT_EQ(p.component->setActive(false), kResultOk);
        EXPECT_EQ(p.component->terminate(), kResultOk);
        p.controller->release();
        p.processor->release();
        EXPECT_EQ(p.component->release(), 0u);
    }

    // One process call over frames [first, first + count) of the planes into
    // left and right (the same frames), with the given bypass points.
    // in_place: the outputs are the front pair's own buffers, as a host that
    // processes in place gives them.
    static tresult process(PLUGIN& p, std::vector<float> planes[STREAM_CHANNELS],
                           std::int64_t first, std::int32_t count, std::vector<float>& left,
                           std::vector<float>& right, Changes* changes = nullptr,
                           std::uint64_t* silence = nullptr) {
        float* in[STREAM_CHANNELS];
        for (int c = 0; c < STREAM_CHANNELS; ++c)
            in[c] = planes[c].data() + first;
        float* out[2] = {left.data() + first, right.data() + first};
        return process_buffers(p, in, STREAM_CHANNELS, out, 2, count, changes, nullptr, silence);
    }

    // One process call of count frames from in_channels buffers into
    // out_channels buffers, with the given parameter changes each way; the
    // output's silence flags to silence.
    static tresult process_buffers(PLUGIN& p, float** in, std::int32_t in_channels, float** out,
                                   std::int32_t out_channels, std::int32_t count,
                                   IParameterChanges* in_changes, IParameterChanges* out_changes,
                                   std::uint64_t* silence = nullptr) {
        AudioBusBuffers input, output;
        input.numChannels = in_channels;
        input.channelBuffers32 = in;
        output.numChannels = out_channels;
        output.channelBuffers32 = out;
        output.silenceFlags = 0x5A5A;
        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = count;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        data.inputParameterChanges = in_changes;
        data.outputParameterChanges = out_changes;
        const tresult result = p.processor->process(data);
        if (silence != nullptr)
            *silence = output.silenceFlags;
        return result;
    }

    static inline MODULE module;
    static inline bool ready = false;
};

std::string utf16_to_ascii(const TChar* text) {
    std::string out;
    for (; *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

TEST_F(Vst3Host, FactoryAndModuleInfoDescribeTheEncoder) {
    PFactoryInfo factory_info;
    ASSERT_EQ(module.factory->getFactoryInfo(&factory_info), kResultOk);
    EXPECT_STREQ(factory_info.vendor, "zavostrel");
    EXPECT_NE(factory_info.flags & PFactoryInfo::kUnicode, 0);
    FUnknown* unknown = module.factory;
    void* obj = nullptr;
    ASSERT_EQ(unknown->queryInterface(IPluginFactory2::iid, &obj), kResultOk);
    PClassInfo2 info;
    ASSERT_EQ(static_cast<IPluginFactory2*>(obj)->getClassInfo2(0, &info), kResultOk);
    EXPECT_STREQ(info.category, kVstAudioEffectClass);
    EXPECT_STREQ(info.name, "Ostrel Halvane 6.1 Matrix Filter");
    EXPECT_STREQ(info.subCategories, "Fx|Spatial");
    EXPECT_STREQ(info.version, ZAV_VERSION);
    PClassInfo past;
    EXPECT_EQ(module.factory->getClassInfo(2, &past), kInvalidArgument);

    // moduleinfo.json names the same class: its identifier,
    // name, version, sub-categories and SDK version.
    const std::string json = module_info();
    ASSERT_FALSE(json.empty());
    // (The identifier's text is its four words, whatever the byte order of
    // the TUID on the system.)
    char cid[33];
    FUID::fromTUID(info.cid).toString(cid);
    for (const std::string& field :
         {"\"CID\": \"" + std::string(cid) + "\"", "\"Name\": \"" + std::string(info.name) + "\"",
          "\"Version\": \"" + std::string(info.version) + "\"",
          "\"SDKVersion\": \"" + std::string(info.sdkVersion) + "\"",
          std::string("\"Sub Categories\": [\n        \"Fx\",\n        \"Spatial\"\n      ]"),
          std::string("\"Category\": \"Audio Module Class\"")})
        EXPECT_NE(json.find(field), std::string::npos) << field;

    // Another class identifier creates nothing.
    TUID other = {};
    EXPECT_NE(module.factory->createInstance(other, IComponent::iid, &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
}

TEST_F(Vst3Host, OffersOneCineBusInAndStereoOutAndRefusesOthers) {
    PLUGIN p = create();
    EXPECT_EQ(p.component->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(p.component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(p.component->getBusCount(kEvent, kInput), 0);
    BusInfo bus;
    ASSERT_EQ(p.component->getBusInfo(kAudio, kInput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 7);
    EXPECT_EQ(bus.busType, kMain);
    ASSERT_EQ(p.component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 2);
    EXPECT_NE(p.component->getBusInfo(kAudio, kInput, 1, bus), kResultOk);
    SpeakerArrangement arrangement = 0;
    ASSERT_EQ(p.processor->getBusArrangement(kInput, 0, arrangement), kResultOk);
    EXPECT_EQ(arrangement, SpeakerArr::k61Cine);
    ASSERT_EQ(p.processor->getBusArrangement(kOutput, 0, arrangement), kResultOk);
    EXPECT_EQ(arrangement, SpeakerArr::kStereo);

    struct CASE {
        const char* name;
        std::vector<SpeakerArrangement> in, out;
        tresult result;
    } cases[] = {
        {"6.1 Cine to stereo", {SpeakerArr::k61Cine}, {SpeakerArr::kStereo}, kResultTrue},
        {"6.1 Music", {SpeakerArr::k61Music}, {SpeakerArr::kStereo}, kResultFalse},
        {"5.1", {SpeakerArr::k51}, {SpeakerArr::kStereo}, kResultFalse},
        {"7.1", {SpeakerArr::k71Cine}, {SpeakerArr::kStereo}, kResultFalse},
        {"mono out", {SpeakerArr::k61Cine}, {SpeakerArr::kMono}, kResultFalse},
        {"two inputs",
         {SpeakerArr::k61Cine, SpeakerArr::kStereo},
         {SpeakerArr::kStereo},
         kResultFalse},
        {"no output", {SpeakerArr::k61Cine}, {}, kResultFalse},
    };
    for (CASE& c : cases)
        EXPECT_EQ(p.processor->setBusArrangements(c.in.data(), static_cast<int32>(c.in.size()),
                                                  c.out.data(), static_cast<int32>(c.out.size())),
                  c.result)
            << c.name;

    EXPECT_EQ(p.processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(p.processor->canProcessSampleSize(kSample64), kResultFalse);
    ProcessSetup setup{kRealtime, kSample64, 512, 48000.0};
    EXPECT_NE(p.processor->setupProcessing(setup), kResultOk);
    EXPECT_EQ(p.processor->getLatencySamples(), 0u);
    EXPECT_EQ(p.processor->getTailSamples(), kNoTail);

    // The one parameter: the bypass switch, as hosts look for it.
    ASSERT_EQ(p.controller->getParameterCount(), 1);
    ParameterInfo param;
    ASSERT_EQ(p.controller->getParameterInfo(0, param), kResultOk);
    EXPECT_EQ(param.id, VST3_PARAM_BYPASS);
    EXPECT_EQ(param.stepCount, 1);
    EXPECT_EQ(param.defaultNormalizedValue, 0.0);
    EXPECT_NE(param.flags & ParameterInfo::kIsBypass, 0);
    EXPECT_NE(param.flags & ParameterInfo::kCanAutomate, 0);
    EXPECT_EQ(utf16_to_ascii(param.title), "Bypass");
    String128 text;
    ASSERT_EQ(p.controller->getParamStringByValue(VST3_PARAM_BYPASS, 1.0, text), kResultOk);
    ParamValue value = 0.5;
    ASSERT_EQ(p.controller->getParamValueByString(VST3_PARAM_BYPASS, text, value), kResultOk);
    EXPECT_EQ(value, 1.0);
    // No editor.
    EXPECT_EQ(p.controller->createView(ViewType::kEditor), nullptr);
    stop(p);
}

// Processing in random block sizes, 0 frames among them, gives the encoder's
// float results, which round to the committed vector output; the silence
// flags say which outputs are all zero.
TEST_F(Vst3Host, ProcessesTheVectorAtRandomBlockSizes) {
    PLUGIN p = start();
    std::vector<float> left(VECTOR_FRAMES), right(VECTOR_FRAMES);
    std::mt19937 random(20270103);
    std::uniform_int_distribution<std::int32_t> size(0, 4096);
    int zero_blocks = 0;
    for (std::int64_t done = 0; done < VECTOR_FRAMES;) {
        std::int32_t n = random() % 8 == 0 ? 0 : size(random);
        n = static_cast<std::int32_t>(std::min<std::int64_t>(n, VECTOR_FRAMES - done));
        zero_blocks += n == 0;
        std::uint64_t silence = 0;
        ASSERT_EQ(process(p, module.planes, done, n, left, right, nullptr, &silence), kResultOk);
        if (n > 0) {
            const bool left_zero = std::all_of(left.begin() + done, left.begin() + done + n,
                                               [](float x) { return x == 0.0f; });
            const bool right_zero = std::all_of(right.begin() + done, right.begin() + done + n,
                                                [](float x) { return x == 0.0f; });
            EXPECT_EQ(silence, (left_zero ? 1u : 0u) | (right_zero ? 2u : 0u)) << done;
        }
        done += n;
    }
    EXPECT_GT(zero_blocks, 0);
    stop(p);
    EXPECT_EQ(first_difference(left, module.left), left.size());
    EXPECT_EQ(first_difference(right, module.right), right.size());
    std::size_t rounded_equal = 0;
    while (rounded_equal < left.size() &&
           output_sample(left[rounded_equal]) == module.committed[2 * rounded_equal] &&
           output_sample(right[rounded_equal]) == module.committed[2 * rounded_equal + 1])
        ++rounded_equal;
    EXPECT_EQ(rounded_equal, left.size()) << "first frame differing from mix_output.raw";
}

// The bypass switch changed at sample offsets inside blocks: from each
// change on, the outputs are the front left and right inputs unchanged
// (bypassed) or the stream that never stopped encoding. In place, as many
// hosts process, too: the outputs written over the front pair's buffers.
TEST_F(Vst3Host, BypassTakesEffectAtItsSampleAndTheStreamRunsOn) {
    for (const bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "separate buffers");
        std::vector<float> planes[STREAM_CHANNELS];
        for (int c = 0; c < STREAM_CHANNELS; ++c)
            planes[c] = module.planes[c];
        std::vector<float> separate_left(VECTOR_FRAMES), separate_right(VECTOR_FRAMES);
        std::vector<float>& left = in_place ? planes[STREAM_FRONT_LEFT] : separate_left;
        std::vector<float>& right = in_place ? planes[STREAM_FRONT_RIGHT] : separate_right;
        std::vector<bool> bypassed(VECTOR_FRAMES);
        PLUGIN p = start();
        std::mt19937 random(in_place ? 7 : 11);
        bool state = false;
        for (std::int64_t done = 0; done < VECTOR_FRAMES;) {
            const std::int32_t n = static_cast<std::int32_t>(
                std::min<std::int64_t>(1 + random() % 3000, VECTOR_FRAMES - done));
            // Up to three changes at increasing offsets (one may repeat the
            // state, one may sit at the block's first sample).
            Changes changes;
            std::vector<std::pair<std::int32_t, ParamValue>> points;
            std::int32_t offset = 0;
            for (int k = static_cast<int>(random() % 4); k > 0; --k) {
                offset += static_cast<std::int32_t>(random() % (n / 2 + 1));
                if (offset >= n)
                    break;
                const ParamValue value =
                    random() % 3 == 0 ? (state ? 1.0 : 0.0) : (state ? 0.0 : 1.0);
                points.emplace_back(offset, value);
                changes.add(VST3_PARAM_BYPASS, offset, value);
            }
            std::int32_t next = 0;
            for (std::int32_t i = 0; i < n; ++i) {
                while (next < static_cast<std::int32_t>(points.size()) && points[next].first == i)
                    state = points[next++].second >= 0.5;
                bypassed[done + i] = state;
            }
            ASSERT_EQ(process(p, planes, done, n, left, right, &changes), kResultOk);
            done += n;
        }
        stop(p);
        std::int64_t wrong = 0, count = 0;
        for (std::int64_t i = 0; i < VECTOR_FRAMES; ++i) {
            const float want_left =
                bypassed[i] ? module.planes[STREAM_FRONT_LEFT][i] : module.left[i];
            const float want_right =
                bypassed[i] ? module.planes[STREAM_FRONT_RIGHT][i] : module.right[i];
            wrong += std::memcmp(&left[i], &want_left, 4) != 0 ||
                     std::memcmp(&right[i], &want_right, 4) != 0;
            count += bypassed[i];
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(count, VECTOR_FRAMES / 5);
        EXPECT_LT(count, VECTOR_FRAMES * 4 / 5);
    }
}

// A bypassed plug-in passes silence as exact silence and flags it; a block of
// 0 frames carries a change of the switch all the same.
TEST_F(Vst3Host, ZeroFrameBlocksCarryTheSwitchAndSilenceIsFlagged) {
    PLUGIN p = start();
    std::vector<float> zeros[STREAM_CHANNELS];
    for (int c = 0; c < STREAM_CHANNELS; ++c)
        zeros[c] = c == STREAM_FRONT_LEFT || c == STREAM_FRONT_RIGHT
                       ? std::vector<float>(512, 0.0f)
                       : std::vector<float>(512, 0.25f);
    std::vector<float> left(512, 1.0f), right(512, 1.0f);
    Changes on;
    on.add(VST3_PARAM_BYPASS, 0, 1.0);
    ASSERT_EQ(process(p, zeros, 0, 0, left, right, &on), kResultOk);
    std::uint64_t silence = 0;
    ASSERT_EQ(process(p, zeros, 0, 512, left, right, nullptr, &silence), kResultOk);
    EXPECT_EQ(silence, 3u);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float x) { return x == 0.0f; }));
    // Switched off, the other channels come through the encoder.
    Changes off;
    off.add(VST3_PARAM_BYPASS, 0, 0.0);
    ASSERT_EQ(process(p, zeros, 0, 512, left, right, &off, &silence), kResultOk);
    EXPECT_EQ(silence, 0u);
    // A block with any other layout of buffers is refused.
    std::vector<float> dummy(512);
    AudioBusBuffers input, output;
    float* in[6];
    for (float*& x : in)
        x = dummy.data();
    float* out[2] = {left.data(), right.data()};
    input.numChannels = 6;
    input.channelBuffers32 = in;
    output.numChannels = 2;
    output.channelBuffers32 = out;
    ProcessData data;
    data.numSamples = 512;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    EXPECT_NE(p.processor->process(data), kResultOk);
    stop(p);
}

// getState and setState: a second instance given the first one's state is
// bypassed as the first was, and says so through its controller; bytes that
// are not such a state are refused and change nothing.
TEST_F(Vst3Host, StateRoundTrip) {
    PLUGIN a = start();
    std::vector<float> left(VECTOR_FRAMES), right(VECTOR_FRAMES);
    Changes on;
    on.add(VST3_PARAM_BYPASS, 100, 1.0);
    ASSERT_EQ(process(a, module.planes, 0, 1000, left, right, &on), kResultOk);
    MemoryStream saved;
    ASSERT_EQ(a.component->getState(&saved), kResultOk);
    EXPECT_EQ(saved.bytes.size(), static_cast<std::size_t>(VST3_STATE_SIZE));
    stop(a);

    PLUGIN b = create();
    EXPECT_EQ(b.controller->getParamNormalized(VST3_PARAM_BYPASS), 0.0);
    saved.at = 0;
    ASSERT_EQ(b.component->setState(&saved), kResultOk);
    saved.at = 0;
    ASSERT_EQ(b.controller->setComponentState(&saved), kResultOk);
    EXPECT_EQ(b.controller->getParamNormalized(VST3_PARAM_BYPASS), 1.0);
    MemoryStream again;
    ASSERT_EQ(b.component->getState(&again), kResultOk);
    EXPECT_EQ(again.bytes, saved.bytes);

    const std::vector<unsigned char> bad[] = {
        {},
        std::vector<unsigned char>(saved.bytes.begin(), saved.bytes.end() - 1),
        [&] {
            auto v = saved.bytes;
            v.push_back(0);
            return v;
        }(),
        [&] {
            auto v = saved.bytes;
            v[0] = 'X';
            return v;
        }(),
        [&] {
            auto v = saved.bytes;
            v[4] = 2;
            return v;
        }(),
        [&] {
            auto v = saved.bytes;
            v[8] = 2;
            return v;
        }(),
    };
    for (const std::vector<unsigned char>& bytes : bad) {
        MemoryStream stream;
        stream.bytes = bytes;
        EXPECT_EQ(b.component->setState(&stream), kResultFalse) << bytes.size();
    }
    EXPECT_EQ(b.component->setState(nullptr), kResultFalse);

    // Started after the restore: bypassed from its first sample.
    SpeakerArrangement in = SpeakerArr::k61Cine, out = SpeakerArr::kStereo;
    ASSERT_EQ(b.processor->setBusArrangements(&in, 1, &out, 1), kResultTrue);
    ASSERT_EQ(b.component->setActive(true), kResultOk);
    ASSERT_EQ(process(b, module.planes, 0, 1000, left, right), kResultOk);
    EXPECT_EQ(first_difference(std::vector<float>(left.begin(), left.begin() + 1000),
                               std::vector<float>(module.planes[STREAM_FRONT_LEFT].begin(),
                                                  module.planes[STREAM_FRONT_LEFT].begin() + 1000)),
              1000u);
    stop(b);
}

// (At another sample rate too: the plug-in does not read it.)
TEST_F(Vst3Host, SetActiveStartsTheStreamAfresh) {
    PLUGIN p = start(96000.0);
    std::vector<float> left(VECTOR_FRAMES), right(VECTOR_FRAMES);
    for (std::int64_t done = 0; done < 30000; done += 1000)
        ASSERT_EQ(process(p, module.planes, done, 1000, left, right), kResultOk);
    ASSERT_EQ(p.processor->setProcessing(false), kResultOk);
    ASSERT_EQ(p.component->setActive(false), kResultOk);
    ASSERT_EQ(p.component->setActive(true), kResultOk);
    ASSERT_EQ(p.processor->setProcessing(true), kResultOk);
    for (std::int64_t done = 0; done < VECTOR_FRAMES; done += 4000)
        ASSERT_EQ(process(p, module.planes, done, 4000, left, right), kResultOk);
    stop(p);
    EXPECT_EQ(first_difference(left, module.left), left.size());
    EXPECT_EQ(first_difference(right, module.right), right.size());
}

// A host may process with its own rounding mode, flush-to-zero or unmasked
// exceptions: the same floats in each, and the host's environment handed back
// exactly. The input is the vector at 0.3 of its level, whose samples mostly
// fall between the mixer's steps, so that the conversion rounds too.
TEST_F(Vst3Host, ProcessGivesTheSameOutputInEveryHostEnvironment) {
    std::vector<float> quieter[STREAM_CHANNELS];
    for (int c = 0; c < STREAM_CHANNELS; ++c)
        for (float x : module.planes[c])
            quieter[c].push_back(0.3f * x);
    const auto render_in = [&](const FP_TEST_ENVIRONMENT& e) {
        PLUGIN p = start();
        std::vector<float> left(VECTOR_FRAMES), right(VECTOR_FRAMES);
        for (std::int64_t done = 0; done < VECTOR_FRAMES; done += 4000) {
            tresult result = kResultFalse;
            const FP_TEST_ENVIRONMENT after =
                call_in(e, [&] { result = process(p, quieter, done, 4000, left, right); });
            EXPECT_EQ(result, kResultOk);
            EXPECT_EQ(after, e) << "left behind after frame " << done;
        }
        stop(p);
        return std::make_pair(left, right);
    };
    const auto reference = render_in(DEFAULT_FP_ENVIRONMENT);
    for (const FP_TEST_ENVIRONMENT& e : HOST_FP_ENVIRONMENTS) {
        SCOPED_TRACE(e.name);
        const auto out = render_in(e);
        EXPECT_EQ(first_difference(out.first, reference.first), reference.first.size());
        EXPECT_EQ(first_difference(out.second, reference.second), reference.second.size());
    }
}

// --- The monitor ---------------------------------------------------------------

class Vst3Monitor : public Vst3Host {
  protected:
    static PLUGIN create_monitor() { return create_class(module.monitor_cid); }

    static PLUGIN start_monitor(SpeakerArrangement out) {
        return prepare_for_playback(create_monitor(), SpeakerArr::kStereo, out, 48000.0, 4096);
    }

    // One process call over frames [first, first + count) of left and right
    // into the layout's outputs (the same frames).
    static tresult process_monitor(PLUGIN& p, std::vector<float>& left, std::vector<float>& right,
                                   std::vector<float>* outputs, std::int32_t layout,
                                   std::int64_t first, std::int32_t count,
                                   Changes* in_changes = nullptr, Changes* out_changes = nullptr) {
        float* in[2] = {left.data() + first, right.data() + first};
        float* out[DECODED_CHANNELS];
        for (int c = 0; c < layout; ++c)
            out[c] = outputs[c].data() + first;
        return process_buffers(p, in, 2, out, layout, count, in_changes, out_changes);
    }

    // What the monitor must give for stereo with the switches of each frame:
    // decode_block, frame by frame in the frame's mode (its output does not
    // depend on block sizes), for 5.1 the back centre added to back left and
    // right at 0.71, and the bypass's dry signal (the input DECODER_LATENCY
    // frames before on the front pair, silence elsewhere) faded against it, a
    // step of 1 / MONITOR_FADE a frame toward the frame's setting.
    static std::vector<float> reference(const std::vector<float>& left,
                                        const std::vector<float>& right,
                                        const std::vector<bool>& bypassed,
                                        const std::vector<bool>& passive, std::int32_t layout) {
        static MATRIX_DECODER decoder;
        init_decoder(decoder, DECODE_ACTIVE);
        std::vector<float> out;
        int fade = MONITOR_FADE;
        for (std::size_t i = 0; i < left.size(); ++i) {
            decoder.mode = passive[i] ? DECODE_PASSIVE : DECODE_ACTIVE;
            const float in[2] = {left[i], right[i]};
            float frame[DECODED_CHANNELS];
            decode_block(decoder, in, frame, 1);
            fade += bypassed[i] ? (fade > 0 ? -1 : 0) : (fade < MONITOR_FADE ? 1 : 0);
            const float wet = static_cast<float>(fade) / MONITOR_FADE;
            if (layout == MONITOR_5_1) {
                frame[DECODED_BACK_LEFT] += 0.71f * frame[DECODED_BACK_CENTER];
                frame[DECODED_BACK_RIGHT] += 0.71f * frame[DECODED_BACK_CENTER];
            }
            const std::int64_t from = static_cast<std::int64_t>(i) - DECODER_LATENCY;
            for (int c = 0; c < layout; ++c) {
                float dry = 0.0f;
                if (from >= 0 && c == DECODED_FRONT_LEFT)
                    dry = left[from];
                if (from >= 0 && c == DECODED_FRONT_RIGHT)
                    dry = right[from];
                out.push_back(wet * frame[c] + (1.0f - wet) * dry);
            }
        }
        return out;
    }
};

TEST_F(Vst3Monitor, OffersStereoInAnd61Or51OutWithItsLatencyAndParameters) {
    PClassInfo2 info;
    void* obj = nullptr;
    ASSERT_EQ(static_cast<FUnknown*>(module.factory)->queryInterface(IPluginFactory2::iid, &obj),
              kResultOk);
    ASSERT_EQ(static_cast<IPluginFactory2*>(obj)->getClassInfo2(1, &info), kResultOk);
    EXPECT_STREQ(info.name, "Ostrel Halvane 6.1 Matrix Monitor");
    EXPECT_STREQ(info.category, kVstAudioEffectClass);
    EXPECT_STREQ(info.subCategories, "Fx|Spatial");
    char cid[33];
    FUID::fromTUID(info.cid).toString(cid);
    EXPECT_STREQ(cid, ZAV_VST3_MONITOR_CID_TEXT);
    const std::string json = module_info();
    ASSERT_FALSE(json.empty());
    const std::size_t entry = json.find("\"CID\": \"" + std::string(cid) + "\"");
    ASSERT_NE(entry, std::string::npos);
    EXPECT_EQ(json.find("\"Name\": \"Ostrel Halvane 6.1 Matrix Monitor\""),
              json.find("\"Name\": ", entry));

    PLUGIN p = create_monitor();
    BusInfo bus;
    ASSERT_EQ(p.component->getBusInfo(kAudio, kInput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 2);
    ASSERT_EQ(p.component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 7);
    SpeakerArrangement arrangement = 0;
    ASSERT_EQ(p.processor->getBusArrangement(kOutput, 0, arrangement), kResultOk);
    EXPECT_EQ(arrangement, SpeakerArr::k61Cine);
    struct CASE {
        const char* name;
        std::vector<SpeakerArrangement> in, out;
        tresult result;
        int32 channels; // of the output bus afterwards
    } cases[] = {
        {"stereo to 5.1", {SpeakerArr::kStereo}, {SpeakerArr::k51}, kResultTrue, 6},
        {"stereo to 6.1 Music", {SpeakerArr::kStereo}, {SpeakerArr::k61Music}, kResultFalse, 6},
        {"stereo to 7.1", {SpeakerArr::kStereo}, {SpeakerArr::k71Cine}, kResultFalse, 6},
        {"stereo to 6.1 Cine", {SpeakerArr::kStereo}, {SpeakerArr::k61Cine}, kResultTrue, 7},
        {"mono in", {SpeakerArr::kMono}, {SpeakerArr::k61Cine}, kResultFalse, 7},
        {"no output", {SpeakerArr::kStereo}, {}, kResultFalse, 7},
    };
    for (CASE& c : cases) {
        EXPECT_EQ(p.processor->setBusArrangements(c.in.data(), static_cast<int32>(c.in.size()),
                                                  c.out.data(), static_cast<int32>(c.out.size())),
                  c.result)
            << c.name;
        ASSERT_EQ(p.component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
        EXPECT_EQ(bus.channelCount, c.channels) << c.name;
    }
    EXPECT_EQ(p.processor->getLatencySamples(), 1023u);
    EXPECT_EQ(p.processor->canProcessSampleSize(kSample64), kResultFalse);

    // Bypass (the host's), the passive switch, and the display's two values,
    // read-only.
    const struct {
        const char* title;
        int32 steps;
        int32 flags;
    } params[] = {
        {"Bypass", 1, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass},
        {"Passive", 1, ParameterInfo::kCanAutomate},
        {"Steering direction", 0, ParameterInfo::kIsReadOnly},
        {"Steering dominance", 0, ParameterInfo::kIsReadOnly},
    };
    ASSERT_EQ(p.controller->getParameterCount(), 4);
    for (int32 i = 0; i < 4; ++i) {
        ParameterInfo param;
        ASSERT_EQ(p.controller->getParameterInfo(i, param), kResultOk);
        EXPECT_EQ(param.id, static_cast<ParamID>(i));
        EXPECT_EQ(utf16_to_ascii(param.title), params[i].title);
        EXPECT_EQ(param.stepCount, params[i].steps) << i;
        EXPECT_EQ(param.flags, params[i].flags) << i;
    }
    String128 text;
    ASSERT_EQ(p.controller->getParamStringByValue(VST3_MONITOR_DIRECTION, 70.0 / 360.0, text),
              kResultOk);
    EXPECT_EQ(utf16_to_ascii(text), "-110");
    EXPECT_EQ(p.controller->normalizedParamToPlain(VST3_MONITOR_DIRECTION, 0.75), 90.0);
    ParameterInfo past;
    EXPECT_EQ(p.controller->getParameterInfo(4, past), kInvalidArgument);
    stop(p);
}

// Random block sizes (0 frames among them) with both switches changed at
// random offsets inside blocks, in each layout and with the front pair's
// outputs written over the inputs' buffers: the library's decode with each
// frame's switches, bit for bit; the silence flags say which outputs are all
// zero.
TEST_F(Vst3Monitor, GivesTheDecodeAtAnyBlockSizeWithSwitchesAtTheirSamples) {
    const struct {
        const char* name;
        SpeakerArrangement arrangement;
        std::int32_t layout;
        bool in_place;
    } cases[] = {{"6.1", SpeakerArr::k61Cine, MONITOR_6_1, false},
                 {"5.1", SpeakerArr::k51, MONITOR_5_1, false},
                 {"6.1 in place", SpeakerArr::k61Cine, MONITOR_6_1, true}};
    const std::int64_t frames = VECTOR_FRAMES;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> left = module.left, right = module.right;
        std::vector<float> outputs[DECODED_CHANNELS];
        for (auto& o : outputs)
            o.assign(frames, -1.0f);
        std::vector<bool> bypassed(frames), passive(frames);
        PLUGIN p = start_monitor(c.arrangement);
        std::mt19937 random(c.layout * 31 + c.in_place);
        bool state[2] = {false, false};
        int zero_blocks = 0;
        for (std::int64_t done = 0; done < frames;) {
            std::int32_t n = random() % 8 == 0 ? 0 : static_cast<std::int32_t>(random() % 4097);
            n = static_cast<std::int32_t>(std::min<std::int64_t>(n, frames - done));
            zero_blocks += n == 0;
            Changes changes;
            for (ParamID id : {VST3_MONITOR_BYPASS, VST3_MONITOR_PASSIVE}) {
                if (random() % 3 != 0)
                    continue;
                int32 index = 0;
                IParamValueQueue* queue = changes.addParameterData(id, index);
                std::int32_t offset = 0;
                for (int k = 1 + static_cast<int>(random() % 2); k > 0; --k) {
                    offset += static_cast<std::int32_t>(random() % (n / 2 + 1));
                    queue->addPoint(offset, random() % 2 == 0 ? 1.0 : 0.0, index);
                }
            }
            for (std::int32_t i = 0; i <= n; ++i) {
                for (const Changes::Queue& q : changes.queues)
                    for (const auto& point : q.points)
                        if (std::min(point.first, n) == i)
                            state[q.id] = point.second >= 0.5;
                if (i < n) {
                    bypassed[done + i] = state[VST3_MONITOR_BYPASS];
                    passive[done + i] = state[VST3_MONITOR_PASSIVE];
                }
            }
            if (c.in_place) {
                // The block's input in the front pair's output buffers.
                std::copy(left.begin() + done, left.begin() + done + n,
                          outputs[DECODED_FRONT_LEFT].begin() + done);
                std::copy(right.begin() + done, right.begin() + done + n,
                          outputs[DECODED_FRONT_RIGHT].begin() + done);
            }
            std::vector<float>& l = c.in_place ? outputs[DECODED_FRONT_LEFT] : left;
            std::vector<float>& r = c.in_place ? outputs[DECODED_FRONT_RIGHT] : right;
            ASSERT_EQ(process_monitor(p, l, r, outputs, c.layout, done, n, &changes), kResultOk);
            done += n;
        }
        EXPECT_GT(zero_blocks, 0);
        stop(p);
        const std::vector<float> want =
            reference(module.left, module.right, bypassed, passive, c.layout);
        std::int64_t wrong = 0, first_wrong = -1;
        for (std::int64_t i = 0; i < frames; ++i)
            for (int ch = 0; ch < c.layout; ++ch)
                if (std::memcmp(&outputs[ch][i], &want[i * c.layout + ch], 4) != 0) {
                    if (first_wrong < 0)
                        first_wrong = i * c.layout + ch;
                    ++wrong;
                }
        EXPECT_EQ(wrong, 0) << "first at frame " << first_wrong / c.layout << " channel "
                            << first_wrong % c.layout;
        const auto count = [&](const std::vector<bool>& v) {
            return std::count(v.begin(), v.end(), true);
        };
        EXPECT_GT(count(bypassed), frames / 10);
        EXPECT_LT(count(bypassed), frames * 9 / 10);
        EXPECT_GT(count(passive), frames / 10);
        EXPECT_LT(count(passive), frames * 9 / 10);
    }
}

// The display's two read-only parameters, sent at the last frame of every
// block: a back left stem reads as back left (-110 degrees, all of it from
// there), a centre stem as ahead, in either layout.
TEST_F(Vst3Monitor, DisplaysWhereTheStemWasPanned) {
    constexpr std::int32_t frames = 24000;
    const struct {
        int channel;
        double angle;
    } stems[] = {{ZAVOSTREL_BACK_LEFT, -110.0}, {ZAVOSTREL_CENTER, 0.0}};
    for (const auto& stem : stems)
        for (const SpeakerArrangement arrangement : {SpeakerArr::k61Cine, SpeakerArr::k51}) {
            SCOPED_TRACE(testing::Message() << "stem " << stem.channel << ", "
                                            << std::popcount(arrangement) << " outputs");
            std::vector<float> channels[7];
            channels[stem.channel] = band_noise(frames, 5u, 0.1);
            const std::vector<float> stereo = encode_channels(channels, frames);
            std::vector<float> left(frames), right(frames), outputs[DECODED_CHANNELS];
            for (std::int32_t i = 0; i < frames; ++i) {
                left[i] = stereo[2 * i];
                right[i] = stereo[2 * i + 1];
            }
            for (auto& o : outputs)
                o.resize(frames);
            const std::int32_t layout = std::popcount(arrangement);
            PLUGIN p = start_monitor(arrangement);
            Changes reported;
            for (std::int64_t done = 0; done < frames; done += 3000) {
                reported.queues.clear();
                ASSERT_EQ(process_monitor(p, left, right, outputs, layout, done, 3000, nullptr,
                                          &reported),
                          kResultOk);
            }
            ASSERT_EQ(reported.queues.size(), 2u);
            for (const Changes::Queue& q : reported.queues) {
                ASSERT_EQ(q.points.size(), 1u);
                EXPECT_EQ(q.points[0].first, 2999);
            }
            EXPECT_NEAR(p.controller->normalizedParamToPlain(VST3_MONITOR_DIRECTION,
                                                             reported.last(VST3_MONITOR_DIRECTION)),
                        stem.angle, 1.0);
            EXPECT_GT(reported.last(VST3_MONITOR_DOMINANCE), 0.99);
            stop(p);
        }
}

// getState and setState: the switches go into a second instance and its
// controller; bytes that are not such a state are refused.
TEST_F(Vst3Monitor, StateRoundTrip) {
    PLUGIN a = start_monitor(SpeakerArr::k61Cine);
    std::vector<float> left = module.left, right = module.right, outputs[DECODED_CHANNELS];
    for (auto& o : outputs)
        o.resize(1000);
    Changes on;
    int32 index = 0;
    on.addParameterData(VST3_MONITOR_BYPASS, index)->addPoint(10, 1.0, index);
    on.addParameterData(VST3_MONITOR_PASSIVE, index)->addPoint(900, 1.0, index);
    ASSERT_EQ(process_monitor(a, left, right, outputs, MONITOR_6_1, 0, 1000, &on), kResultOk);
    MemoryStream saved;
    ASSERT_EQ(a.component->getState(&saved), kResultOk);
    const unsigned char want[VST3_MONITOR_STATE_SIZE] = {'Z', 'A', 'V', 'M', 1, 0, 0, 0,
                                                         1,   0,   0,   0,   1, 0, 0, 0};
    ASSERT_EQ(saved.bytes, std::vector<unsigned char>(want, want + sizeof want));
    stop(a);

    PLUGIN b = create_monitor();
    saved.at = 0;
    ASSERT_EQ(b.component->setState(&saved), kResultOk);
    saved.at = 0;
    ASSERT_EQ(b.controller->setComponentState(&saved), kResultOk);
    EXPECT_EQ(b.controller->getParamNormalized(VST3_MONITOR_BYPASS), 1.0);
    EXPECT_EQ(b.controller->getParamNormalized(VST3_MONITOR_PASSIVE), 1.0);
    MemoryStream again;
    ASSERT_EQ(b.component->getState(&again), kResultOk);
    EXPECT_EQ(again.bytes, saved.bytes);
    for (const std::size_t at : {0u, 4u, 8u, 12u}) {
        MemoryStream bad;
        bad.bytes = saved.bytes;
        bad.bytes[at] = 2;
        EXPECT_EQ(b.component->setState(&bad), kResultFalse) << at;
    }
    MemoryStream longer;
    longer.bytes = saved.bytes;
    longer.bytes.push_back(0);
    EXPECT_EQ(b.component->setState(&longer), kResultFalse);
    stop(b);
}

} // namespace
